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

    static constexpr uint32_t kClockHz = 24'000'000;

    explicit IspTimers(Clock& clock, uint32_t clockHz = kClockHz);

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
        bool counting = false;  // Enabled, and past its trigger if it waits for one.
        Time start{};
        std::unique_ptr<Timer> expiry;
        Line interrupt;
    };

    uint64_t Hertz(const Unit& unit) const;
    Time TicksToTime(const Unit& unit, uint64_t ticks) const;
    void Control(Unit& unit, uint32_t value);
    void Count(Unit& unit);
    void Expire(Unit& unit);
    void Update(Unit& unit);

    Clock& clock_;
    const uint32_t clockHz_;
    std::array<Unit, kCount> units_;
};

}  // namespace sim::camera
