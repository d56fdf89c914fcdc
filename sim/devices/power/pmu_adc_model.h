#pragma once

// The power-management unit's converter, as an SPMI slave in its first register layout: two
// sources that each convert a list of channels once a period, summing the conversions until the
// driver reads them and triggers a new sum, and raising their interrupt after each conversion
// while enabled. What the channels measure comes from the world.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/line.h"

namespace sim::power {

class PmuAdcModel {
public:
    // The raw value of a channel at a time.
    using Measure = std::function<int32_t(uint8_t channel, Time now)>;

    static constexpr uint16_t kCfg[2] = {0x2007, 0x2008};
    static constexpr uint16_t kList[2] = {0x2008, 0x207E};
    static constexpr uint16_t kData[2] = {0x2038, 0x20B0};
    static constexpr uint16_t kCount[2] = {0x2078, 0x20F0};
    static constexpr uint16_t kAck0 = 0x213A;
    static constexpr uint16_t kImask0 = 0x214E;
    static constexpr uint16_t kClear = 0x20F9;
    static constexpr uint32_t kRates[2][8] = {
        {1000, 1000, 2000, 4000, 8000, 16000, 32000, 64000},
        {128000, 128000, 256000, 512000, 1024000, 2048000, 4096000, 8192000},
    };

    PmuAdcModel(Clock& clock, Measure measure);

    // Status words as the SPMI controller gives them: 0, 0x80000014 for a parity error on a
    // read, 0x80000007 when a write is not acknowledged.
    uint32_t LongRead(uint16_t address, uint8_t* buffer, size_t length);
    uint32_t LongWrite(uint16_t address, const uint8_t* buffer, size_t length);

    uint8_t ReadRegister(uint16_t address);
    void WriteRegister(uint16_t address, uint8_t value);

    Line& interrupt(uint32_t source) { return lines_[source]; }
    bool running(uint32_t source) const { return running_[source]; }
    uint32_t conversions(uint32_t source) const { return total_[source]; }

    // Faults.
    // The next `reads` reads more fail their parity, after those still due.
    void ParityErrors(uint32_t reads) { parity_errors_ += reads; }
    // The next `writes` writes more go unacknowledged, after those still due.
    void NakWrites(uint32_t writes) { naks_ += writes; }
    uint32_t reads() const { return reads_; }

private:
    void Update(uint32_t source);
    void Convert(uint32_t source);
    uint32_t Period(uint32_t source) const;
    bool InterruptEnabled(uint32_t source) const;

    Clock& clock_;
    Measure measure_;
    std::array<uint8_t, 0x10000> registers_{};
    std::array<Line, 2> lines_;
    std::array<bool, 2> running_{};
    std::array<Clock::EventId, 2> events_{};
    std::array<uint32_t, 2> total_{};
    uint32_t parity_errors_ = 0;
    uint32_t naks_ = 0;
    uint32_t reads_ = 0;
};

}  // namespace sim::power
