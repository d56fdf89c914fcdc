// The face post-processing reads a configuration that comes with the face network and an output
// that the neural accelerator writes: whatever their sizes, groups, ranges and bytes, it must read
// only inside them and either refuse or give at most 16 faces. The input's first byte picks the
// path. Odd: the whole post-processing, with the configuration's header fields, the output view's
// shape, then the output's bytes (zeros once they run out). Even: the decoder alone, which is
// cheap enough to search widely, on head outputs of any floats (infinities and NaNs too) with any
// thresholds, image size and field of view, over a few frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/faces/detect/FwDetectorFdPostProc.h"
#include "camera/faces/detect/data/SyntheticFaceConfig.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

struct Fixture {
    std::unique_ptr<FwDetectorFdPostProcConfig> base =
        std::make_unique<FwDetectorFdPostProcConfig>();
    std::unique_ptr<FwDetectorFdPostProcConfig> config =
        std::make_unique<FwDetectorFdPostProcConfig>();
    std::unique_ptr<FwDetectorFdPostProcState> state =
        std::make_unique<FwDetectorFdPostProcState>();
    Fixture() { SyntheticFaceConfigFill(*base); }
};

void Decoder(kfx::testing::Bytes& in) {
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
        return;
    for (uint32_t frame = 0; frame < 3 && !in.Empty(); ++frame) {
        in.Fill(head.data(), head.size() * sizeof(float));
        sCIspFwDetectorFDResults results{};
        float used = 0;
        const FwDetectorBuffer view =
            FwDetectorBuffer::Floats(head.data(), kFdCellRows, kFdCellColumns * kFdHeadWidth);
        if (decoder.process(view, in.Take<uint32_t>(), in.Take<uint8_t>(), results, used) &&
            results.faceCount > kFwDetectorMaxFaces)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    kfx::testing::Bytes in{data, size};
    if ((in.Take<uint8_t>() & 1) == 0) {
        Decoder(in);
        return 0;
    }
    *f.config = *f.base;
    FwDetectorFdPostProcConfig& c = *f.config;
    c.fullWidth = in.Take<uint32_t>();
    c.fullHeight = in.Take<uint32_t>();
    c.ocDisabled = in.Take<uint8_t>();
    c.outputFormat = in.Take<uint8_t>();
    c.selectionThreshold = in.Take<float>();
    c.selectionThresholdHigh = in.Take<float>();
    c.candidateThreshold = in.Take<float>();
    c.rangeMin = in.Take<float>();
    c.rangeMax = in.Take<float>();
    for (uint32_t& g : c.groupSizes)
        g = in.Take<uint8_t>();
    const auto singleFrame = in.Take<uint8_t>();
    const sCIspFwDetectorFdFov fov{in.Take<float>(), in.Take<float>(), in.Take<float>()};
    const uint32_t rows = in.Take<uint16_t>();
    const uint32_t rowBytes = in.Take<uint8_t>();
    const uint32_t format = in.Take<uint8_t>();
    const uint32_t sensitivity = in.Take<uint8_t>();

    FwDetectorFdPostProcState& state = *f.state;
    FwDetectorFdPostProc post;
    if (!post.start(c, nullptr, state, singleFrame & 1, fov, 2))
        return 0;
    std::vector<uint8_t> net(size_t{rows} * rowBytes);
    if (!net.empty())
        in.Fill(net.data(), net.size());
    const FwDetectorBuffer view{
        reinterpret_cast<uint64_t>(net.data()), rows, kFdCellColumns, rowBytes, format, 1.0f, 0.0f};
    sCIspFwDetectorFDResults results{};
    for (uint64_t frame = 0; frame < 2; ++frame)
        if (post.process(view, frame * 33333, sensitivity, results) &&
            results.faceCount > kFwDetectorMaxFaces)
            __builtin_trap();
    post.stop();
    return 0;
}
