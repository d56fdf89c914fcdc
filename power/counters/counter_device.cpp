/*
 * Turns hardware registers into counter values: a caller gives a position, devices with several
 * counters pick their registers by its group and index, and the result goes out through value.
 * SavedCounter also carries totals across a power-down, so PowerDown has to run while the
 * registers still hold their counts and PowerUp once they can be read again. ClusterCounter needs
 * Start before Configure, because the power limit is worked out from the estimates that Start
 * leaves in estimates_.
 */
#include "power/counters/counter_device.h"

#include <algorithm>
#include <bit>

#include "platform/arithmetic.h"

namespace warden {

uint64_t ApplyScale(uint64_t reading, int32_t scale) {
    // Widening before the negation keeps INT32_MIN from overflowing.
    if (scale < 0)
        return reading * uint64_t(-int64_t{scale});
    return reading / uint64_t(scale ? scale : 10000);
}

// Separate reads can straddle a carry: at 0x1FFFFFFFF high reads 1, the count moves on to
// 0x200000000 and low reads 0, which would join to 0x100000000. The second high read then gives 2,
// so the loop starts over.
uint64_t ReadStable64(RegisterBlock block, uint64_t offset) {
    for (;;) {
        const uint32_t high = block.Read(Register32{offset + 4});
        const uint32_t low = block.Read(Register32{offset});
        if (block.Read(Register32{offset + 4}) == high)
            return uint64_t{high} << 32 | low;
    }
}

PLX_status PlainCounter::Read(uint64_t, uint64_t* value) {
    *value = ApplyScale(base_.Read(Register64{offset_}), scale_);
    return PLX_OK;
}

PLX_status StridedSumCounter::Read(uint64_t position, uint64_t* value) {
    const uint32_t index = CounterIndex(position);
    // offsets_ has seven slots and slot 0 is refused. The group is not checked, and a refused read
    // leaves value untouched.
    if (index < 1 || index > 6)
        return PLX_BAD_ARGUMENT;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count_; ++i)
        sum += base_.Read(Register64{offsets_[index] + uint64_t{i} * stride_});
    *value = sum;
    return PLX_OK;
}

PLX_status MultiBlockCounter::Read(uint64_t position, uint64_t* value) {
    const uint32_t group = CounterGroup(position), index = CounterIndex(position);
    if (group > 2 || index >= kMaxIndex)
        return PLX_BAD_ARGUMENT;
    const Register64 reg{uint64_t{index} * 8};
    if (group == 0) {
        *value = block0_.Read(reg) << Shift(index);
        return PLX_OK;
    }
    const Group& g = groups_[group - 1];
    // Also protects the shift below: bit_width(0) is 0, which would make the shift count -1.
    if (g.blocks.empty())
        return PLX_BAD_ARGUMENT;
    // A pin outside the span falls through to the sum, just as -1 does.
    if (g.pinned >= 0 && size_t(g.pinned) < g.blocks.size()) {
        *value = g.blocks[size_t(g.pinned)].Read(reg) << Shift(index);
        return PLX_OK;
    }
    uint64_t sum = 0;
    for (const RegisterBlock& block : g.blocks)
        sum += block.Read(reg) << Shift(index);
    *value = sum >> (std::bit_width(g.blocks.size()) - 1);  // k = log2 of the block count.
    return PLX_OK;
}

uint64_t SavedCounter::Raw(uint32_t i) const {
    const uint64_t offset = counters_[i].offset;
    switch (access_) {
    case kStable64:
        return ReadStable64(base_, offset);
    case kPlain64:
        return base_.Read(Register64{offset});
    case kPlain32:
    default:
        return base_.Read(Register32{offset});
    }
}

// Readings are saved already scaled, so Read can add them to scaled live ones. The bound of 2 is
// the size of saved_ and last_; further counters are ignored.
PLX_status SavedCounter::PowerDown(uint64_t) {
    for (uint32_t i = 0; i < counters_.size() && i < 2; ++i) {
        if (counters_[i].lost_on_power_down)
            saved_[i] += ApplyScale(Raw(i), scale_);
    }
    return PLX_OK;
}

PLX_status SavedCounter::PowerUp() {
    for (uint32_t i = 0; i < counters_.size() && i < 2; ++i) {
        const uint64_t reading = ApplyScale(Raw(i), scale_);
        // A reading below the last one seen means the counter restarted, so the old value moves
        // into saved_: last 900 and now 40 make a later read give 940. Flagged counters are left
        // out because PowerDown already added them, and adding again would count them twice.
        if (reading < last_[i] && !counters_[i].lost_on_power_down)
            saved_[i] += last_[i];
        last_[i] = reading;
    }
    return PLX_OK;
}

PLX_status SavedCounter::Read(uint64_t position, uint64_t* value) {
    const uint32_t group = CounterGroup(position);
    if (counters_.empty())
        return PLX_BAD_ARGUMENT;
    if (group == 1) {
        *value = saved_[0];
        return PLX_OK;
    }
    // With a single counter, group 2 falls through to the plain reading of counter 0.
    if (group == 2 && counters_.size() >= 2) {
        *value = ApplyScale(Raw(0), scale_) + ApplyScale(Raw(1), scale_) + saved_[0] + saved_[1];
        return PLX_OK;
    }
    const uint64_t reading = ApplyScale(Raw(0), scale_);
    // PowerUp compares against this value to notice a restart.
    last_[0] = reading;
    *value = reading + saved_[0];
    return PLX_OK;
}

PLX_status ThermalSensor::Read(uint64_t position, uint64_t* value) {
    const uint32_t group = CounterGroup(position), index = CounterIndex(position);
    if (group < 1 || group > 7 || !offsets_[group]) {
        *value = kNoReading;
        return PLX_BAD_ARGUMENT;
    }
    const uint64_t stride = group == 7 ? 0x4000 : 0x200;
    const uint32_t reading = base_.Read(Register32{offsets_[group] + stride * index});
    if (!(reading >> 31)) {
        *value = kNoReading;
        return kNotReady;
    }
    // Bit 14 is the sign of a 15-bit value. Shifting left by 17 brings it to bit 31, and the
    // arithmetic shift back copies it down.
    if (reading & (1u << 14))
        *value = uint64_t(int64_t(int32_t(reading << 17) >> 17));
    else
        *value = reading & 0x3FFF;
    return PLX_OK;
}

namespace {
constexpr uint64_t kStateConfig[2] = {0x60000, 0x50000};
constexpr uint64_t kEventCounters[2] = {0x18000, 0x24000};
constexpr uint64_t kLimitControl = 0x28400;
constexpr uint64_t kLimitLow = 0x28420;
constexpr uint64_t kLimitHigh = 0x28428;
}  // namespace

PLX_status ClusterCounter::Start() {
    // The first core that fails ends Start before any estimate or selector is written.
    for (CounterDevice* core : core_devices_) {
        if (PLX_status status = core->Start())
            return status;
    }
    // P(i) = (B + code x 3.125 mV) x k x f(i) x n, from each state's configuration register.
    const double b = layout_ == kFirstLayout ? 0.5 : 0.375;
    const double k = layout_ == kFirstLayout ? 1.3039680e-11 : 1.2641980e-11;
    for (uint32_t i = 0; i < kStates; ++i) {
        const uint64_t config = base_.Read(Register64{kStateConfig[layout_] + 32 * i});
        const double code = double(config >> 56);
        double frequency = 24000000.0;
        // Without bit 21 the state counts as 24 MHz. With it, bits 4-12 are the whole multiplier,
        // bits 14-16 add fifths, and bits 0-3 plus one divide.
        if (config & (1u << 21)) {
            frequency = (double((config >> 14) & 7) * 0.2 + double((config >> 4) & 0x1FF)) *
                        12000000.0 / double((config & 0xF) + 1);
        }
        double p = (b + code * 0.003125) * k * frequency * double(cores_);
        // This can take an estimate to zero or below, a case that Configure tests for.
        if (layout_ == kFirstLayout && cores_ == 2)
            p -= 8.365564;
        estimates_[i] = p;
    }
    ProgramSelectors();
    return PLX_OK;
}

void ClusterCounter::ProgramSelectors() {
    // Selector c lies 8 bytes after event counter c, in the same 16-byte steps that Read uses for
    // group 2.
    const uint64_t base = layout_ == kFirstLayout ? 0x18008 : 0x24008;
    for (uint32_t c = 0; c < kSelectors; ++c)
        base_.Write(Register32{base + 16 * c}, selectors_[c]);
}

PLX_status ClusterCounter::PowerUp() {
    ProgramSelectors();
    return PLX_OK;
}

PLX_status ClusterCounter::Configure(uint64_t position, uint64_t limit) {
    if (position != 0)
        return PLX_BAD_ARGUMENT;
    const uint64_t control = base_.Read(Register64{kLimitControl});
    // Bit 63 stays low while the two limit words change and goes high in the last write.
    base_.Write(Register64{kLimitControl}, control & ~(uint64_t{1} << 63));
    if (limit) {
        uint64_t bytes[2] = {};
        for (uint32_t i = 0; i < kStates; ++i) {
            // An estimate of zero or below takes 255 instead of dividing. Other quotients are
            // capped at 255 so that each fits its byte.
            const double per_state =
                estimates_[i] > 0 ? double(limit) / 1000.0 / estimates_[i] : 255;
            const uint64_t byte =
                per_state >= 255 ? 255 : platform::SaturateCast<uint64_t>(per_state);
            // One byte per state: state 9 goes to bits 8-15 of the second word.
            bytes[i / 8] |= byte << (8 * (i % 8));
        }
        base_.Write(Register64{kLimitLow}, bytes[0]);
        base_.Write(Register64{kLimitHigh}, bytes[1]);
    }
    base_.Write(Register64{kLimitControl}, control | (uint64_t{1} << 63));
    return PLX_OK;
}

PLX_status ClusterCounter::Read(uint64_t position, uint64_t* value) {
    const uint32_t group = CounterGroup(position), index = CounterIndex(position);
    switch (group) {
    case 0:
        *value = base_.Read(Register64{0x588 + 32 * uint64_t{index}});
        break;
    case 1:
        *value = base_.Read(Register64{0x5E8 + 32 * uint64_t{index}});
        break;
    case 2:
        *value = base_.Read(Register64{kEventCounters[layout_] + 16 * uint64_t{index}});
        break;
    // An unknown group reads as 0 with PLX_OK, where MultiBlockCounter and ThermalSensor return an
    // error.
    default:
        *value = 0;
        break;
    }
    return PLX_OK;
}

}  // namespace warden
