// The ISP's four general-purpose timers.
#pragma once

#include <array>
#include <memory>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

class IspTimers : public Device {
public:
    static constexpr unsigned kCount = 4;
    // The interrupt dispatcher also reads the status of two places that hold no timer.
    static constexpr uint64_t kSize = 6 * 0x20;

    explicit IspTimers(Clock& clock);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    Line& interrupt(unsigned timer) { return units_.at(timer).interrupt; }
    // An edge of an external source, which starts the timers that wait for it.
    void Trigger(unsigned source);

private:
    struct Unit {
        uint32_t config = 0;
        uint32_t target = 0;
        uint32_t enabledEvents = 0;
        uint32_t events = 0;
        bool enabled = false;
        Time start{};
        std::unique_ptr<Timer> expiry;
        Line interrupt;
    };

    static uint64_t Hertz(const Unit& unit);
    void Control(Unit& unit, uint32_t value);
    void Count(Unit& unit);
    void Expire(Unit& unit);

    Clock& clock_;
    std::array<Unit, kCount> units_;
};

}  // namespace sim::camera
