// The accelerometer's low-pass filter and its controller.

#include "sensorhub/framework/sensors/AccelFilter.h"

#include <climits>
#include <cstring>

#include "sensorhub/abi/axis_sample.h"

namespace {

// The three values add up to about 0.11982, the same as 1 plus the two values of kA, so a constant
// input passes with a gain of 1.
constexpr float kB[3] = {0.029954582f, 0.059909165f, 0.029954582f};
// These are the weights of the last and second last output; apply subtracts them, and the weight
// of the current output is an implied 1.
constexpr float kA[2] = {-1.4542435f, 0.57406193f};

constexpr uint8_t kFilteringAllowed = 1;
constexpr uint8_t kFilteringActive = 2;
constexpr uint8_t kRaiseToFilterInterval = 4;

}  // namespace

void AxisLowPassFilter::reset() {
    std::memset(x_, 0, sizeof x_);
    std::memset(y_, 0, sizeof y_);
    count_ = 0;
}

void AxisLowPassFilter::initLowPass() {
    order_ = 2;
    settle_ = 8;
    // The filters share these constants and own only their history, so resetting one axis leaves
    // the others alone.
    b_ = kB;
    a_ = kA;
    reset();
}

int32_t AxisLowPassFilter::apply(int32_t value) {
    // The count stops at 0xFFFFFFFE instead of wrapping, since a wrap to 0 would make deliver
    // treat a settled filter as a new one.
    if (count_ < 0xFFFFFFFE)
        ++count_;
    // Moves from the oldest end down, so each value is copied before it is overwritten.
    for (uint32_t i = 4; i > 0; --i)
        x_[i] = x_[i - 1];
    x_[0] = static_cast<float>(value) / 65536.0f;
    // Each product and sum is a float of its own, in the order of the formula.
    float y = 0;
    for (uint32_t i = 0; i <= order_; ++i)
        y = y + b_[i] * x_[i];
    // y_ still holds the earlier outputs here, y_[0] being the last one, so it must not shift
    // until this sum is done.
    for (uint32_t i = 0; i < order_; ++i)
        y = y - a_[i] * y_[i];
    for (uint32_t i = 3; i > 0; --i)
        y_[i] = y_[i - 1];
    y_[0] = y;
    // A double holds both int32 limits exactly, and the clamp comes before the cast because
    // converting an out-of-range value is undefined. A first input of 65536 after a reset gives
    // 0.029954582 * 65536, truncated to 1963.
    const double scaled = static_cast<double>(y) * 65536.0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

AccelFilterController::AccelFilterController(SensorMuxTable* table) : SensorController(table) {
    // 13 is 8 + 4 + 1: filtering is allowed and the interval may be raised, but filtering is not
    // active until resolvedInterval turns it on.
    options = 13;
    for (AxisLowPassFilter& f : filters)
        f.initLowPass();
}

void AccelFilterController::resetFilters() {
    for (AxisLowPassFilter& f : filters)
        f.reset();
}

uint32_t AccelFilterController::resolvedInterval() {
    uint32_t r = SensorController::resolvedInterval();
    if (!r)
        return 0;
    // With filterInterval at 1250, a resolved 5000 becomes 1250 while 1000 stays 1000. With this
    // option clear, 5000 is kept and the branch below turns filtering off.
    if ((options & kRaiseToFilterInterval) && r >= filterInterval)
        r = filterInterval;
    if (r <= filterInterval) {
        // History is dropped when filtering starts, so old samples don't leak into the new stream;
        // resolving again while it is active keeps the filters settled.
        if (!(options & kFilteringActive))
            resetFilters();
        options = static_cast<uint8_t>((options & ~kFilteringActive) |
                                       ((options & kFilteringAllowed) ? kFilteringActive : 0));
    } else {
        options = static_cast<uint8_t>(options & ~kFilteringActive);
    }
    return r;
}

void AccelFilterController::deliver(void* packet, SNXServiceRecord* record, bool eventChannel,
                                    uint32_t flags, SensorChainNode* chain) {
    // A chained packet is flattened here, so that the code below can read and rewrite the sample
    // as one contiguous block.
    alignas(8) uint8_t merged[256];
    if (chain) {
        const uint32_t size = packetSize(packet, chain);
        if (size > sizeof merged)
            SNX_panic_with_location("AccelFilterController", __LINE__, size);
        mergePacket(merged, size, packet, chain);
        packet = merged;
    }
    auto header = SNX_read<SNXSubPacketHeader>(packet);
    if (header.code != kCodeAccelSample) {
        void* list[1] = {packet};
        dispatch(list, 1, record, eventChannel, flags);
        return;
    }
    const uint32_t size = sizeof header + header.length;
    if (size > sizeof merged)
        SNX_panic_with_location("AccelFilterController", __LINE__, size);
    // Taken before the filters run, so the packet with the local code carries the unfiltered
    // values.
    alignas(8) uint8_t copy[256];
    std::memcpy(copy, packet, size);
    SNXSubPacketHeader h = header;
    h.code = kCodeLocalAccelSample;
    std::memcpy(copy, &h, sizeof h);
    auto* payload = static_cast<uint8_t*>(packet) + sizeof header;
    auto sample = SNX_read<AxisSamplePayload>(payload);
    if (sample.channel == 0 && owner && owner->unitMode == 2 && (options & kFilteringActive)) {
        sample.x = filters[0].apply(sample.x);
        sample.y = filters[1].apply(sample.y);
        sample.z = filters[2].apply(sample.z);
        // The filtered values replace the originals in packet, which is the caller's own buffer
        // when there was no chain.
        SNX_write(payload, sample);
        // While the filters settle, for the first 8 samples after a reset, only the unfiltered
        // copy goes out; the ninth is the first to be sent in both forms.
        if (filters[0].count() <= filters[0].settleCount()) {
            void* list[1] = {copy};
            dispatch(list, 1, record, eventChannel, flags);
            return;
        }
    }
    void* list[2] = {copy, packet};
    dispatch(list, 2, record, eventChannel, flags);
}
