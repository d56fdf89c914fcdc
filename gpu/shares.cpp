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
constexpr HostField<uint32_t> kShareFlags{0x48}, kShareGroups{0x4C}, kShareGroupBits{0x50};
constexpr HostField<uint16_t> kBaseWeight{0x54};
}  // namespace

uint64_t Raster::ReadUsage(uint32_t queue, uint32_t slot) {
    const uint64_t pair = PairOffset(port_.Current());
    gpu_.Write(Register64{gpu::kIndexBase + pair},
               (kUsageSource[queue] & ~7ull) | uint64_t{slot} << 48);
    const uint64_t value = gpu_.Read(Register64{gpu::kDataBase + pair});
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
    weightsProgrammed_ = true;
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
        gpu_.Write(gpu::kArbitrationApply, gpu_.Read(gpu::kArbitrationApply) | 0xE);
    }
    if (!reset && status_.Get(kShareFlags) == 0)
        ComputeShares();
}

}  // namespace raster
