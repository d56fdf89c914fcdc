// One MIPI CSI-2 receiver: the controller with its D-PHY, and the ISP's wrapper around it.
//
// The D-PHY's registers are written through the controller's serial test interface: on a falling
// test clock (0x30 bit 1) with test enable set (0x34 bit 16) the data byte is taken as the code;
// with it clear, the byte is the page when the code is 0, else the value of register
// (page << 8 | code). A test-clear pulse (0x30 bit 0) restarts the sequence. The wrapper is held
// in reset while 0x28 bit 16 is set, until it is switched on (0x00 bit 0). The wrapper's status
// words (0x0C, 0x1C) clear the bits written back; its line is high while an enabled status bit
// (0x10) is set.
#pragma once

#include <map>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

class MipiReceiver {
public:
    static constexpr uint64_t kControllerSize = 0x400;
    static constexpr uint64_t kWrapperSize = 0x2000;

    Device& controller() { return controller_; }
    Device& wrapper() { return wrapper_; }
    Line& interrupt() { return wrapper_.interrupt; }

    // Whether frames from a sensor would get through.
    bool receiving() const;
    unsigned laneCount() const;
    unsigned width() const;
    unsigned height() const;
    unsigned formatCode() const;
    // The D-PHY's registers, as written through its serial test interface.
    const std::map<uint16_t, uint8_t>& phyRegisters() const { return controller_.phy; }

    // Fault: a link error, with the bits of the wrapper's error status.
    void RaiseError(uint32_t errors);
    // Fault: an error that the wrapper's interrupt status reports in its own bit 0.
    void RaiseStatusError();

private:
    struct Controller : RegisterFile {
        Controller() : RegisterFile("mipi") {}
        uint32_t Read(uint64_t offset) override;
        void Write(uint64_t offset, uint32_t value) override;
        void TestControl(uint32_t value);

        std::map<uint16_t, uint8_t> phy;
        uint8_t page = 0;
        uint8_t code = 0;
        bool clock = false;
    };

    struct Wrapper : RegisterFile {
        Wrapper() : RegisterFile("mipi-wrapper") {}
        void Write(uint64_t offset, uint32_t value) override;
        void Raise(uint64_t offset, uint32_t bits);
        void Update();

        Line interrupt;
    };

    Controller controller_;
    Wrapper wrapper_;
};

}  // namespace sim::camera
