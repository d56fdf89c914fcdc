/*
 * Turns the lane wiring of each camera's link into a mask over the shared queues. A link's code
 * carries both the mask and the distance to the next run, so Chains needs one running shift to lay
 * the runs side by side. The wiring is read from the board's connectivity table at each call, and
 * no state is kept here.
 */
#include "camera/controller/generation/sif_queues.h"

#include <algorithm>
#include <iterator>

#include "camera/board/CSystemConfigurator.h"
#include "kfx/core/CLogger.h"

namespace sif_queues {

namespace {

// By the used lanes of the link, 1 to 4.
constexpr uint64_t kLaneCodes[] = {0x040000000000000F, 0x08000000000000FF, 0x0B000000000003FF,
                                   0x0F00000000003FFF};
constexpr uint64_t kNoLpdpCode = 0x0200000000000003;
// The camera whose interface shares the queues with a camera streaming alone.
constexpr size_t kPartner[] = {1, 0, 3, 2, 0, 2};

// A channel without connectivity gets code 0: its chain is empty, and it moves the next camera's
// run by nothing.
uint64_t CodeOfChannel(size_t channel) {
    const sConnectivity* link = CSystemConfigurator::ConnectivitiesGet(channel);
    return link ? CodeOf(*link) : 0;
}
int32_t SifOf(size_t channel) {
    const sConnectivity* link = CSystemConfigurator::ConnectivitiesGet(channel);
    return link ? link->SIF : -1;
}

}  // namespace

uint64_t CodeOf(const sConnectivity& link) {
    if (link.AUX == kNotWired)
        return kNoLpdpCode;
    const auto lanes = static_cast<size_t>(
        std::count_if(link.lanes.begin(), link.lanes.end(), [](int32_t l) { return l != -1; }));
    if (lanes < 1 || lanes > std::size(kLaneCodes)) {
        CLogger::Print("Not valid config, num of queues size %d\n", static_cast<int>(lanes));
        return 0;
    }
    return kLaneCodes[lanes - 1];
}

size_t Chains(std::span<const size_t> counted, size_t channel, std::span<sChain> out) {
    size_t n = 0;
    if (counted.size() >= 2 && counted.size() <= 4) {
        uint32_t shift = 0;
        for (size_t c : counted) {
            if (n == out.size())
                break;
            const uint64_t code = CodeOfChannel(c);
            // With two lanes, then three, the first chain is 0xFF and the second 0x3FF << 8 =
            // 0x3FF00. The test against 64 keeps the shift defined in C++.
            out[n++] = {SifOf(c), shift < 64 ? MaskOf(code) << shift : 0};
            shift += ShiftOf(code);
        }
        return n;
    }
    // Only none or one counted camera passes this line; both chains of the pair are written, so
    // `out` needs room for two.
    if (counted.size() > 4 || channel >= std::size(kPartner) || out.size() < 2)
        return 0;
    const uint64_t own = CodeOfChannel(channel);
    const size_t partner = kPartner[channel];
    out[n++] = {SifOf(channel), MaskOf(own)};
    const uint32_t shift = ShiftOf(own);
    out[n++] = {SifOf(partner), shift < 64 ? MaskOf(CodeOfChannel(partner)) << shift : 0};
    return n;
}

}  // namespace sif_queues
