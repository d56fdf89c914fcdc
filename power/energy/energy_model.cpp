#include "power/energy/energy_model.h"

#include <algorithm>
#include <cstring>

#include "power/counters/counter_device.h"
#include "power/port.h"

namespace warden {

uint64_t ReadEnergyCounter(RegisterBlock counters, uint8_t selector) {
    return ReadStable64(counters, selector == 255 ? 0 : uint64_t{selector} * 16);
}

void EnergyEntry::Init(const EnergyEntryConfig& config, std::span<const uint32_t> voltages) {
    config_ = &config;
    for (uint32_t j = 0; j < kMaxLevels; ++j) {
        const uint64_t v = j < voltages.size() ? voltages[j] : 0;
        // 722500 is 850 mV squared.
        x_[j] = v * v * config.static_coefficient / 722500;
        y_[j] = uint64_t{config.scale} * v * v * config.dynamic[j] / 1000000000;
    }
    Clear();
}

void EnergyEntry::Clear() {
    std::fill(std::begin(t_), std::end(t_), 0);
    std::fill(std::begin(a_), std::end(a_), 0);
    std::fill(std::begin(b_), std::end(b_), 0);
    started_ = false;
}

void EnergyEntry::Close(uint32_t j, uint64_t now, RegisterBlock counters, RegisterBlock states) {
    if (!config_)
        return;
    j = std::min<uint32_t>(j, kMaxLevels - 1);
    const bool has_a = config_->counter_a != 0, has_b = config_->counter_b != 0;
    const uint64_t reading_a = has_a ? ReadEnergyCounter(counters, config_->counter_a) : 0;
    const uint64_t reading_b = has_b ? ReadEnergyCounter(counters, config_->counter_b) : 0;
    if (!started_) {
        started_ = true;
        last_ = now;
        last_a_ = reading_a;
        last_b_ = reading_b;
        return;
    }
    const uint64_t t = now - last_;
    last_ = now;
    t_[j] += t;
    if (has_a) {
        a_[j] += std::min(reading_a - last_a_, t);
        last_a_ = reading_a;
    }
    if (has_b) {
        b_[j] += std::min(reading_b - last_b_, t);
        last_b_ = reading_b;
    } else if (!has_a) {
        if (config_->state_register) {
            const uint32_t state = states.Read(Register32{config_->state_register}) & 0xF;
            if (state == 4) {
                a_[j] += t;
                b_[j] += t;
            } else if (state == 15) {
                b_[j] += t;
            } else {
                a_[j] += t;
            }
        } else {
            b_[j] += t;
        }
    } else {
        b_[j] += t;
    }
}

uint64_t EnergyEntry::Energy() const {
    uint64_t dynamic = 0, fixed = 0;
    for (uint32_t j = 0; j < kMaxLevels; ++j) {
        const uint64_t us = t_[j] / kTicksPerMicrosecond, busy = a_[j] / kTicksPerMicrosecond;
        dynamic += (us > busy ? us - busy : 0) * y_[j];
        fixed += b_[j] / kTicksPerMicrosecond * x_[j];
    }
    return dynamic + fixed / 8;
}

uint32_t DramPowerTable::Word(uint32_t row, uint32_t offset) const {
    uint32_t value;
    std::memcpy(&value, bytes + 8 + 40 * row + offset - 8, 4);
    return value;
}

void DramPowerTable::SetWord(uint32_t row, uint32_t offset, uint32_t value) {
    std::memcpy(bytes + 8 + 40 * row + offset - 8, &value, 4);
}

void DramPowerTable::Convert() {
    for (uint32_t k = 0; k < 3; ++k) {
        auto w = [&](uint32_t offset) { return Word(k, offset); };
        auto set = [&](uint32_t offset, uint64_t value) { SetWord(k, offset, uint32_t(value)); };
        const uint64_t j = uint64_t{w(16)} << 4;
        set(16, j);
        set(44, uint64_t{w(44)} << 4);
        const uint64_t w44 = w(44);
        set(8, (uint64_t{w(8)} * 16 - j) / 4167);
        set(12, uint64_t{w(12)} << 4);
        set(24, uint64_t{w(24)} * 32 - j);
        auto scaled = [&](uint32_t offset) {
            return w44 ? ((((uint64_t{w(offset)} * 16 - j) << 20) / w44) >> 3) / 125 : 0;
        };
        set(28, scaled(28));
        set(32, scaled(32));
        set(36, uint64_t{w(36)} * 16 - j);
        set(40, uint64_t{w(40)} << 4);
    }
}

uint64_t DramEnergy(const DramPowerTable& table, uint32_t state, const DramDeltas& x, uint32_t n) {
    state = std::min<uint32_t>(state, 2);
    auto w = [&](uint32_t offset) { return uint64_t{table.Word(state, offset)}; };
    const uint64_t l = x.d[4] + x.busy;
    const uint64_t m = x.time > l + x.d[6] ? x.time - l - x.d[6] : 0;
    const uint64_t cas = x.d[2] ? (x.d[0] + x.d[1]) * x.d[3] * w(8) / x.d[2] >> 6 : 0;
    return ((x.d[0] * w(28) + x.d[1] * w(32) + m * w(24) + (x.d[6] + m) * w(36) / 6 +
             x.d[6] * w(12) + l * w(40)) *
                n +
            cas) >>
           20;
}

}  // namespace warden
