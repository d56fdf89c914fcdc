// How the GPU's execution resources are shared between the five data-master requesters (TA, 3D
// and three compute): the weights programmed at power-up, and the shares recomputed from each
// requester's recent use while they all have work.

#include "gpu/raster.h"
#include "gpu/registers.h"
#include "platform/arithmetic.h"

namespace raster {

using namespace abi;

namespace {
constexpr uint32_t kRequesters = 5;
// Per thread an index and a data register, so that threads never share an index.
constexpr uint64_t PairOffset(Producer p) {
    switch (p) {
    case Producer::kInterrupt:
        return 0xD0;
    case Producer::kSampler:
        return 0xC0;
    case Producer::kPower:
        return 0xA0;
    case Producer::kRecovery:
        return 0xB0;
    case Producer::kException:
        return 0xF0;
    default:
        return 0xE0;
    }
}
constexpr uint64_t kUsageSource[3] = {0x10968, 0x10980, 0x10998};
using status::kShareFlags;
constexpr HostField<uint32_t> kShareGroups{0x4C}, kShareGroupBits{0x50};
constexpr HostField<uint16_t> kBaseWeight{0x54};
constexpr HostField<uint32_t> kTogglePeriod[2] = {{0x08}, {0x10}};
constexpr HostField<uint32_t> kToggleMode{0x0C};
constexpr HostField<uint16_t> kToggleLowWeight{0x56}, kToggleHighWeight{0x58};
}  // namespace

uint64_t Raster::IndexedRead(uint64_t index) {
    const uint64_t pair = PairOffset(port_.Current());
    gpu_.Write(Register64{gpu::kIndexBase + pair}, index);
    return gpu_.Read(Register64{gpu::kDataBase + pair});
}

uint64_t Raster::ReadUsageRaw(uint32_t queue, uint32_t slot) {
    return IndexedRead((kUsageSource[queue] & ~7ull) | uint64_t{slot} << 48);
}

uint64_t Raster::ReadUsage(uint32_t queue, uint32_t slot) {
    const uint64_t value = ReadUsageRaw(queue, slot);
    uint64_t& last = usageLast_[queue][slot];
    const uint64_t delta = value >= last ? value - last : value;
    if (value != 0)
        last = value;
    return delta;
}

void Raster::ProgramWeights() {
    const uint64_t w = uint64_t{status_.Get(kBaseWeight)} << 8;
    const uint32_t flags = status_.Get(kShareFlags);
    if (flags != 0) {
        const uint32_t groups = status_.Get(kShareGroupBits), shares = status_.Get(kShareGroups);
        // Requester: its two group bits in S 0x50 and six share bits in S 0x4C.
        static constexpr uint32_t kGroupAt[kRequesters] = {0, 2, 4, 6, 8};
        static constexpr uint32_t kShareAt[kRequesters] = {0, 6, 12, 18, 24};
        for (uint32_t r = 0; r < kRequesters; r++)
            gpu_.Write(gpu::kArbitration[r],
                       w | ((groups >> kGroupAt[r]) & 3) | ((shares >> kShareAt[r]) & 0x3F) << 2);
        status_.Set(kShareFlags, 2u);
    } else {
        for (uint32_t r = 0; r < 3; r++)
            gpu_.Write(gpu::kArbitration[r], w + 23);
        gpu_.Write(gpu::kArbitration[3], w + 71);
        gpu_.Write(gpu::kArbitration[4], w + 27);
    }
    // Each requester belongs to the group of its register's two low bits.
    arbitrationMembers_.fill(0);
    for (uint32_t r = 0; r < kRequesters; r++) {
        arbitrationMembers_[gpu_.Read(gpu::kArbitration[r]) & 3] |= 1u << r;
        baseWeights_[r] = status_.Get(kBaseWeight);
    }
    weightsProgrammed_ = true;
}

// A group's requesters share it by their weights: requester 4 first, then 0 to 3, each taking its
// part of what the ones before it left.
void Raster::ProgramGroup(uint32_t group) {
    const uint32_t members = arbitrationMembers_[group & 3];
    const auto& weights = arbitrationWeights_[group & 3];
    uint32_t sum = 0;
    for (uint32_t r = 0; r < kRequesters; r++)
        if (members >> r & 1)
            sum += weights[r];
    static constexpr uint32_t kOrder[kRequesters] = {4, 0, 1, 2, 3};
    for (const uint32_t r : kOrder) {
        if (!(members >> r & 1))
            continue;
        const uint32_t share = platform::DivideOrZero(uint32_t{weights[r]} * 32, sum);
        const uint64_t old = gpu_.Read(gpu::kArbitration[r]);
        gpu_.Write(gpu::kArbitration[r], (old & ~0xFFull) | (group & 3) | (share & 0x3F) << 2);
        sum -= weights[r];
    }
}

// Each requester's share of the GPU, in 1/32, from its recent use: the least used gets the most.
void Raster::ComputeShares() {
    uint32_t value[kRequesters];
    bool any = false;
    for (uint32_t r = 0; r < kRequesters; r++) {
        const uint64_t requests = control_.Get(control::kPerPriority[r]);
        value[r] =
            requests != 0 ? static_cast<uint32_t>(usage_[r] & 0x1FFFFFFF) | r << 29 : 0x80000000u;
        any = any || requests != 0;
    }
    if (!any)
        return;
    uint32_t winner = 0;
    for (uint32_t r = 1; r < kRequesters; r++)
        if (value[r] < value[winner])
            winner = r;
    // With resource groups formed, the winner's base value drops.
    if (activeGroups_ != 0)
        baseWeights_[winner] = baseWeights_[winner] > 4096 ? baseWeights_[winner] - 4096 : 0;
    uint32_t weight[kRequesters];
    uint32_t sum = 0;
    for (uint32_t r = 0; r < kRequesters; r++) {
        const uint32_t behind = value[r] - value[winner];
        weight[r] =
            r == winner ? 640 : (value[r] != 0x80000000u && behind <= 640 ? 640 - behind : 0);
        sum += weight[r];
    }
    uint32_t given = 0;
    uint32_t share[kRequesters];
    for (uint32_t r = 0; r < kRequesters; r++) {
        share[r] = platform::DivideOrZero(weight[r] * 32, sum);
        given += share[r];
    }
    share[0] += 32 - given;  // The rounding remainder goes to the first.
    for (uint32_t r = 0; r < kRequesters; r++) {
        shares_[r] = share[r];
        const uint64_t old = gpu_.Read(gpu::kArbitration[r]);
        gpu_.Write(gpu::kArbitration[r], (old & ~0xFCull) | uint64_t{share[r] & 0x3F} << 2);
    }
    gpu_.Write(gpu::kArbitrationApply, gpu_.Read(gpu::kArbitrationApply) | 0x0001000100010001ull);
}

void Raster::ArbitrationChecks(uint32_t counter) {
    for (uint32_t t = 0; t < 2; t++) {
        const uint32_t period = status_.Get(kTogglePeriod[t]);
        if (period != 0 && counter % period == 0)
            ToggleArbitration(t);
    }
    // The host asks for its own weights.
    if (status_.Get(kShareFlags) == 1) {
        ProgramWeights();
        ApplyArbitration();
    }
    // Register override mode 1: every `value` checks, a stored weight pattern.
    if (status_.Get(status::kOverrideMode) == 1) {
        const uint32_t every = status_.Get(status::kOverrideValue);
        if (every != 0 && counter % every == 0)
            ApplyWeightPattern();
    }
}

void Raster::UpdateShares(bool reset) {
    if (Config32(config::kArbitration) & 1)
        return;
    shareCalls_++;
    uint64_t ta = 0, render = 0;
    for (uint32_t s = 0; s < 2; s++)
        ta += ReadUsage(0, s);
    for (uint32_t s = 0; s < 3; s++)
        render += ReadUsage(1, s);
    usage_[0] += ta / 3;
    usage_[1] += render / 5;
    for (uint32_t s = 0; s < 3; s++)
        usage_[2 + s] += ReadUsage(2, s) / 2;
    if (shareCalls_ % 6 == 0) {
        usage_.fill(0);
        baseWeights_.fill(status_.Get(kBaseWeight));
        gpu_.Write(gpu::kArbitrationApply, gpu_.Read(gpu::kArbitrationApply) | 0xE);
    }
    if (!reset && status_.Get(kShareFlags) == 0)
        ComputeShares();
}

// Ten stored patterns of the five requesters' weights, each summing to 60.
constexpr uint16_t kWeightPatterns[10][kRequesters] = {
    {12, 12, 12, 12, 12}, {4, 8, 12, 16, 20}, {16, 12, 8, 4, 20}, {4, 8, 12, 20, 16},
    {16, 12, 8, 20, 4},   {20, 12, 16, 8, 4}, {20, 12, 16, 4, 8}, {4, 10, 20, 16, 10},
    {4, 4, 8, 36, 8},     {4, 2, 30, 12, 12},
};

void Raster::SetWeight(uint32_t requester, uint16_t weight) {
    const uint64_t old = gpu_.Read(gpu::kArbitration[requester]);
    gpu_.Write(gpu::kArbitration[requester], (old & ~0xFFFF00ull) | uint64_t{weight} << 8);
}

void Raster::ApplyArbitration() {
    gpu_.Write(gpu::kArbitrationApply, gpu_.Read(gpu::kArbitrationApply) | 1);
}

// A toggle of the arbitration: the two-bit fields and the weights that the host's mode names take
// the toggle's new value.
void Raster::ToggleArbitration(uint32_t which) {
    const uint32_t value = toggles_[which] ^= 1;
    const uint32_t mode = status_.Get(kToggleMode);
    uint64_t control = gpu_.Read(gpu::kArbitrationControl);
    for (uint32_t k = 0; k < 3; k++)
        if (mode >> k & 1)
            control = (control & ~(3ull << (14 + 2 * k))) | uint64_t{value} << (14 + 2 * k);
    if (mode >> 3 & 1)
        control = (control & ~(3ull << 20)) | uint64_t{value} << 20;
    gpu_.Write(gpu::kArbitrationControl, control);
    // The 3D class block shows the host each toggle's value.
    classBlocks_[kType3d].Set<uint32_t>(classblock::kToggle[which & 1], value);
    const uint16_t high = status_.Get(kToggleHighWeight), low = status_.Get(kToggleLowWeight);
    if (const uint32_t chosen = (mode >> 4) & 7) {
        for (uint32_t r = 0; r < 3; r++)
            SetWeight(r, value && (chosen >> r & 1) ? high : low);
        SetWeight(3, low);
        SetWeight(4, low);
    }
    if (mode >> 7 & 1) {
        SetWeight(3, value ? high : low);
        for (uint32_t r = 0; r < 3; r++)
            SetWeight(r, low);
    }
    ApplyArbitration();
}

// One of the stored patterns, picked by the GPU's free-running counter, becomes the weights of one
// group, picked the same way.
void Raster::ApplyWeightPattern() {
    if (Config32(config::kArbitration) & 1)
        return;
    const uint64_t counter = ReadPair(gpu_, gpu::kCounterLow.offset, gpu::kCounterHigh.offset);
    const uint32_t low = static_cast<uint32_t>(counter),
                   high = static_cast<uint32_t>(counter >> 32);
    const uint32_t mixed = low ^ (high << 24 | low >> 8);
    const uint32_t pattern = mixed % 10, group = mixed & 3;
    for (uint32_t r = 0; r < kRequesters; r++)
        arbitrationWeights_[group][r] = kWeightPatterns[pattern][r];
    pattern_ = pattern;
    patternGroup_ = group;
    ProgramGroup(group);
    ApplyArbitration();
}

}  // namespace raster
