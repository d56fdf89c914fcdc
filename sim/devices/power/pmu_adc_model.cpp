/*
 * Emulates a two-source converter behind a file of byte registers, which LongRead and LongWrite
 * access one address at a time. Configuring a source to run starts a self-renewing event; each
 * Convert adds one measurement per listed channel to the sums, advances the count and may raise
 * the source's line. Register writes also restart the sums and lower the line.
 */
#include "sim/devices/power/pmu_adc_model.h"

#include <cstring>

#include "sim/core/failure.h"

namespace sim::power {

namespace {
constexpr uint32_t kParity = 0x80000014;
constexpr uint32_t kNak = 0x80000007;
constexpr uint8_t kEnd = 0xFF;
}  // namespace

PmuAdcModel::PmuAdcModel(Clock& clock, Measure measure)
    : clock_(clock), measure_(std::move(measure)) {}

uint32_t PmuAdcModel::LongRead(uint16_t address, uint8_t* buffer, size_t length) {
    ++reads_;
    // Each pending error spoils one read and is then used up.
    if (parity_errors_) {
        --parity_errors_;
        std::memset(buffer, 0xA5, length);  // What a corrupted frame leaves behind.
        return kParity;
    }
    for (size_t i = 0; i < length; ++i)
        buffer[i] = ReadRegister(uint16_t(address + i));
    return 0;
}

uint32_t PmuAdcModel::LongWrite(uint16_t address, const uint8_t* buffer, size_t length) {
    if (naks_) {
        --naks_;
        return kNak;
    }
    // Bytes are stored in ascending order, and the side effects of one run before the next is
    // stored.
    for (size_t i = 0; i < length; ++i)
        WriteRegister(uint16_t(address + i), buffer[i]);
    return 0;
}

uint8_t PmuAdcModel::ReadRegister(uint16_t address) {
    return registers_[address];
}

uint32_t PmuAdcModel::Period(uint32_t s) const {
    // Bits 4 to 6 select the rate: configuration 0x37 gives index 3.
    return kRates[s][(registers_[kCfg[s]] >> 4) & 7];
}

bool PmuAdcModel::InterruptEnabled(uint32_t s) const {
    return registers_[kCfg[s] + 0x74] == 1 && !(registers_[kImask0 + s] & 1);
}

void PmuAdcModel::WriteRegister(uint16_t address, uint8_t value) {
    // Stored before the side effects, because Update reads the configuration back from the
    // register file.
    registers_[address] = value;
    for (uint32_t s = 0; s < 2; ++s) {
        if (address == kCfg[s])
            Update(s);
        if (address == uint16_t(kCfg[s] + 0x75) && value == 1) {
            // A new sum starts.
            std::memset(&registers_[kData[s]], 0, 4 * 16);
            // The count restarts with the sums, so that sum / count remains a mean.
            std::memset(&registers_[kCount[s]], 0, 3);
        }
        if (address == kAck0 + s && value == 1)
            lines_[s].Lower();
        if (address == kImask0 + s && (value & 1))
            lines_[s].Lower();
    }
}

void PmuAdcModel::Update(uint32_t s) {
    const uint8_t cfg = registers_[kCfg[s]];
    // Needs bit 2 and at least one of bits 0 and 1: 0x05 runs, 0x03 and 0x04 do not.
    const bool run = (cfg & 0x03) && (cfg & 0x04);
    // Rewriting the configuration of a running source must not start a second chain of events.
    if (run == running_[s])
        return;
    running_[s] = run;
    if (run) {
        events_[s] = clock_.After(Microseconds(Period(s)), [this, s] { Convert(s); });
    } else {
        clock_.Cancel(events_[s]);
        events_[s] = 0;
    }
}

void PmuAdcModel::Convert(uint32_t s) {
    // Source 0's list starts where source 1's configuration register sits: as on the real part,
    // the driver programs the list before the configuration, so the two never clash.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint8_t channel = registers_[kList[s] + i];
        if (channel == kEnd)
            break;
        uint32_t sum;
        std::memcpy(&sum, &registers_[kData[s] + 4 * i], 4);
        sum += uint32_t(measure_(channel, clock_.now()));
        std::memcpy(&registers_[kData[s] + 4 * i], &sum, 4);
    }
    // Only three bytes are copied in, so the fourth must start at zero; on the way out it is
    // dropped, and 0xFFFFFF wraps to 0.
    uint32_t count = 0;
    std::memcpy(&count, &registers_[kCount[s]], 3);
    ++count;
    std::memcpy(&registers_[kCount[s]], &count, 3);
    ++total_[s];
    if (InterruptEnabled(s))
        lines_[s].Raise();
    // The period is read afresh each time, so a new rate applies from the conversion after next.
    events_[s] = clock_.After(Microseconds(Period(s)), [this, s] { Convert(s); });
}

}  // namespace sim::power
