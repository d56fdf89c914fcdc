// The face decoder turns head outputs into faces: whatever the floats (infinities and NaNs too),
// thresholds, image size and field of view, it must keep to its candidate array and give at most
// 16 faces, frame after frame. The input is the four bin tables, the image size, the thresholds,
// the field of view and the single-frame switch, then up to three frames of head output, each
// with its time code and sensitivity (zeros once the input runs out).

#include <cstdint>
#include <vector>

#include "camera/faces/detect/FwDetectorFdDecoder.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    constexpr uint32_t kBins = (kFdHeadWidth - 6) / 4;
    static float bins[4][kFdMaxBins];
    static std::vector<float> head(size_t{kFdCellRows} * kFdCellColumns * kFdHeadWidth);
    static std::vector<uint8_t> work(FwDetectorFdDecoder::kWorkBytes);
    in.Fill(bins, sizeof(bins));
    FwDetectorFdDecoder::Config config{in.Take<uint32_t>(),
                                       in.Take<uint32_t>(),
                                       216,
                                       256,
                                       in.Take<float>(),
                                       in.Take<float>(),
                                       in.Take<float>(),
                                       {4, 2, kBins, kBins, kBins, kBins}};
    const FwDetectorFdDecoder::Bins views{
        FwDetectorBuffer::Floats(bins[0], 1, kBins), FwDetectorBuffer::Floats(bins[1], 1, kBins),
        FwDetectorBuffer::Floats(bins[2], 1, kBins), FwDetectorBuffer::Floats(bins[3], 1, kBins)};
    const FwDetectorBuffer w{reinterpret_cast<uint64_t>(work.data()),
                             1,
                             uint32_t(work.size()),
                             uint32_t(work.size()),
                             kFwDetectorFormatU8,
                             1.0f,
                             0.0f};
    const sCIspFwDetectorFdFov fov{in.Take<float>(), in.Take<float>(), in.Take<float>()};
    FwDetectorFdDecoder decoder;
    if (!decoder.start(config, views, w, in.Take<uint8_t>() & 1, fov))
        return 0;
    for (uint32_t frame = 0; frame < 3 && !in.Empty(); ++frame) {
        in.Fill(head.data(), head.size() * sizeof(float));
        sCIspFwDetectorFDResults results{};
        float used = 0;
        const FwDetectorBuffer view =
            FwDetectorBuffer::Floats(head.data(), kFdCellRows, kFdCellColumns * kFdHeadWidth);
        const uint32_t time = in.Take<uint32_t>();
        const uint32_t sensitivity = in.Take<uint8_t>();
        if (decoder.process(view, time, sensitivity, results, used) &&
            results.faceCount > kFwDetectorMaxFaces)
            __builtin_trap();
    }
    return 0;
}
