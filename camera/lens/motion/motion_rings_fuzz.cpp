// The coprocessor's rings are outside input: a peer writes their header, their items and the
// messages in them. Whatever they hold, every message read must be checked and decoded from
// inside itself. The first byte picks the ring's format (6: the older motion packets), the rest
// is the ring as it lies in memory.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/lens/motion/motion_record.h"
#include "camera/lens/motion/vgl_messages.h"
#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/os/heap.h"

namespace {

void EnsureHeap() {
    static bool ready = false;
    if (ready)
        return;
    static std::vector<uint8_t> region(1 << 20);
    _kfxHeapInit(region.data(), region.size());
    ready = true;
}

void Message(std::span<uint8_t> message, uint32_t version) {
    sVglDecoded d;
    if (VglDecode(message, version, &d) == eVglDecodeError::kNone) {
        const uint8_t* end = message.data() + message.size();
        if (d.payload && (d.payload < message.data() || d.payload + d.payloadBytes > end))
            std::abort();
        if (d.code == kVglMotionSample) {
            sMotionDataMeta record;
            MotionRecordFromSample({d.payload, d.payloadBytes}, 1, sMotionDataMeta::kKindDecoded,
                                   &record);
            MotionRecordFromSample({d.payload, d.payloadBytes}, 1, sMotionDataMeta::kKindRaw,
                                   &record);
        }
    }
    sVglAdapterHeader h;
    const std::span<const uint8_t> payload = VglAdapterPayload(message, &h);
    if (payload.data() && payload.data() + payload.size() > message.data() + message.size())
        std::abort();
    VglPingReply(message, 42);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    EnsureHeap();
    const uint32_t version = data[0] & 1 ? kVglNimbusRingVersion : 7;
    // The ring on the framework heap, so that a read past its end is caught.
    const size_t length = std::max<size_t>(size - 1, sizeof(sIOPRingHeader));
    auto* region = static_cast<uint8_t*>(_kfxMalloc(length));
    std::memset(region, 0, length);
    std::memcpy(region, data + 1, size - 1);
    reinterpret_cast<sIOPRingHeader*>(region)->version = version << 16;
    {
        CIOPRingBuffer reader("fuzz", nullptr, region, length, true, -1, 0, 0, 0, false, nullptr);
        reader.DbgLevelSet(0);
        uint8_t buffer[kVglMaxMessage];
        for (int n = 0; n < 64; n++) {
            size_t got = sizeof buffer;
            uint32_t v = 0;
            if (reader.ReadMessage(buffer, got, false, nullptr, nullptr, &v) != 0)
                break;
            if (got > sizeof buffer)
                std::abort();
            Message({buffer, got}, v);
        }
    }
    _kfxFree(region);
    return 0;
}
