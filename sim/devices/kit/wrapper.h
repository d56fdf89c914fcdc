#pragma once

// The processor wrapper's register block: the interrupt controller and the core-control
// registers of the coprocessor core (0x40 enable and two fields, 0x80 a second enable, 0x400 a
// mode bit, 0x80C bits set at every programming), which keep what is written.

#include <map>

#include "sim/devices/kit/interrupt_controller.h"

namespace sim::kit {

class ProcessorWrapper : public Device {
public:
    static constexpr uint64_t kSize = 0x4000;

    ProcessorWrapper(std::string name, Line& interrupt);

    InterruptController& controller() { return controller_; }
    // A core-control register as the firmware last wrote it; 0 before.
    uint32_t coreControl(uint64_t offset) const;

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    static bool IsCoreControl(uint64_t offset);

    InterruptController controller_;
    std::map<uint64_t, uint32_t> coreControl_;
};

}  // namespace sim::kit
