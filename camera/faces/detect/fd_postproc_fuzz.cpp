// The face post-processing reads a configuration that comes with the face network and an output
// that the neural accelerator writes: whatever their sizes, groups, ranges and bytes, it must read
// only inside them and either refuse or give at most 16 faces. The input is the configuration's
// header fields, the output view's shape, then the output's bytes (zeros once they run out). The
// decoder alone is searched more widely by fd_decoder_fuzz.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    kfx::testing::Bytes in{data, size};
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
