// The tracker's score maps come from the accelerator as 16-bit floats (infinities and NaNs too)
// and its detections from the detector: frame after frame, whatever they hold, the tracker must
// keep at most ten tracks, plan crops only inside the image, and refuse what comes out of order
// without losing its state. Each frame of the input: the number of detections and their boxes,
// then the score maps of the ten slots (zeros once the input runs out).

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/faces/scene/AcTrkNode.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    static std::vector<uint8_t> heap;
    if (heap.empty()) {
        heap.resize(size_t{8} << 20);
        _kfxHeapInit(heap.data(), heap.size());
    }
    const uint8_t variant = in.Take<uint8_t>() & 1;
    AcTrkHandle* handle = nullptr;
    static AcTrkNodeState state;
    if (AcTrkCreate(&handle, &variant, &state) != kAcOk)
        return 0;
    AcTrkParams params;
    AcTrkGetParams(handle, &params);
    std::vector<uint8_t> instance(params.instanceBatchBytes), exemplar(params.exemplarBatchBytes),
        kernel(params.kernelBatchBytes), score(params.scoreBatchBytes);
    const AcTrkNetBufferPointers pointers{{instance.data(), static_cast<uint32_t>(instance.size())},
                                          {exemplar.data(), static_cast<uint32_t>(exemplar.size())},
                                          {kernel.data(), static_cast<uint32_t>(kernel.size())},
                                          {score.data(), static_cast<uint32_t>(score.size())}};
    AcTrkStart(handle, &state);
    AcTrkDetUseLowThresholds(handle, in.Take<uint8_t>() & 1);
    AcTrkControl control{};
    control.originalWidth = 608;
    control.originalHeight = 448;
    control.pyramid = {
        0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{608, 608}, {304, 304}, {152, 152}}};
    static AcResult result;
    static AcTrkNetBuffers buffers;
    static AcTrkNetInputCropControls crops;
    for (int frame = 0; frame < 12 && !in.Empty(); ++frame) {
        result = {};
        const uint8_t count = in.Take<uint8_t>();
        AcTrkDetScheduleInfo info{};
        AcTrkGetDetScheduleInfo(handle, &state, &info);
        // Mostly detections only where the detector runs; sometimes out of turn.
        const bool give = info.runDetector || (count & 0x80);
        for (uint32_t i = 0; give && i < (count & 0x0F) && i < kAcMaxFaces; ++i) {
            AcFace& f = result.faces[result.faceCount++];
            f.category = in.Take<uint8_t>() % 8;
            f.x = in.Take<int16_t>();
            f.y = in.Take<int16_t>();
            f.w = in.Take<uint16_t>() % 700;
            f.h = in.Take<uint16_t>() % 700;
            f.score = in.Take<uint16_t>() % 1001;
            f.valid = 1;
        }
        control.trackAll = count & 0x40;
        control.restart = count & 0x20 ? 1 : 0;
        if (AcTrkPreProcess(handle, &control, &result, &state, &pointers, &crops, &buffers) !=
            kAcOk)
            continue;
        if (state.objectCount > kAcTrkMaxObjects)
            __builtin_trap();
        for (uint32_t s = 0; s < kAcTrkMaxObjects; ++s)
            if (crops.instance[s].enable &&
                (crops.instance[s].level > 2 || crops.instance[s].srcWidth > 608))
                __builtin_trap();
        in.Fill(score.data(), score.size());
        AcTrkPostProcess(handle, &control, &pointers, &state, &result);
        if (state.objectCount > kAcTrkMaxObjects || result.faceCount > kAcMaxFaces)
            __builtin_trap();
    }
    AcTrkDestroy(handle);
    return 0;
}
