// The detector and saliency outputs come from the accelerator: whatever bytes they hold, and
// whatever image size and output length the container hands in, post-processing must read only
// inside the outputs, keep to its candidate array and location stack, and give at most ten faces
// and ten objects. The input: image width and height, switches (low thresholds, region search,
// saliency map present, a shortened output), the fill of objectness, class, box and pose
// tensors, then patches {tensor, position, value, run length} to plant what passes the gates.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/faces/scene/AcDetNode.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    static AcDetHandle* handle = nullptr;
    static AcDetNodeState state{};
    static AcDetParams params{};
    static std::vector<uint8_t> bytes;
    static uint32_t offsets[kAcDetOutputs], sizes[kAcDetOutputs];
    static std::vector<uint8_t> map;
    if (handle == nullptr) {
        static std::vector<uint8_t> heap(size_t{16} << 20);
        _kfxHeapInit(heap.data(), heap.size());
        const int option = 0;
        AcDetCreate(&handle, &option, &state);
        AcDetGetParams(handle, &state, &params);
        uint32_t at = 0;
        for (uint32_t t = 0; t < kAcDetOutputs; ++t) {
            const AcNetOutputDesc& d = params.output[0][t];
            offsets[t] = at;
            sizes[t] = d.height * d.channels * RoundUp64(d.width);
            at += sizes[t];
        }
        bytes.resize(at);
        map.resize(56 * 128);
    }
    const uint32_t width = in.Take<uint16_t>(), height = in.Take<uint16_t>();
    const uint8_t flags = in.Take<uint8_t>();
    const uint32_t cut = in.Take<uint32_t>();
    uint8_t fill[4];
    in.Fill(fill, sizeof fill);
    for (uint32_t t = 0; t < kAcDetOutputs; ++t) {
        const uint8_t v = t >= 24 ? fill[0] : (t < 6 ? fill[1] : (t < 12 ? fill[2] : fill[3]));
        std::memset(bytes.data() + offsets[t], v, sizes[t]);
    }
    std::memset(map.data(), fill[0], map.size());
    while (!in.Empty()) {
        const uint8_t tensor = in.Take<uint8_t>() % (kAcDetOutputs + 1);
        const uint32_t position = in.Take<uint32_t>();
        const uint8_t value = in.Take<uint8_t>();
        const uint32_t run = 1 + in.Take<uint8_t>();
        uint8_t* base = tensor == kAcDetOutputs ? map.data() : bytes.data() + offsets[tensor];
        const uint32_t span =
            tensor == kAcDetOutputs ? static_cast<uint32_t>(map.size()) : sizes[tensor];
        const uint32_t start = position % span;
        std::memset(base + start, value, std::min(run, span - start));
    }
    AcDetUseLowThresholds(handle, flags & 1);
    AcDetSetRunSaliencyObjectDetection(handle, flags & 2);
    static uint32_t mapOffset = 0;
    AcDetNetOutputs outputs{};
    uint32_t length = static_cast<uint32_t>(bytes.size());
    if (flags & 8)
        length -= std::min(length, cut % 4096);
    outputs.net[0] = {bytes.data(), length, offsets, kAcDetOutputs};
    if (flags & 4)
        outputs.net[2] = {map.data(), static_cast<uint32_t>(map.size()), &mapOffset, 1};
    const AcDetControl control{width, height, 0};
    static AcResult result;
    const int32_t status = AcDetPostProcess(handle, &control, &outputs, &state, &result);
    if (status == kAcOk && (result.faceCount > kAcMaxFaces || result.objectCount > kAcMaxObjects ||
                            result.salientCount > 1 || result.mapWidth > 80))
        __builtin_trap();
    return 0;
}
