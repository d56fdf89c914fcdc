// The attention, landmark/occlusion and camera-occlusion networks' outputs come from the
// accelerator, and the face they are read for from the face network: whatever their bytes (NaNs
// and infinities in float outputs too), the post-processing, the occlusion scoring and the user
// feedback must read only inside their buffers and keep to their records. The input is the
// platform, the landmark format, the face and the flags, then the two outputs, the occlusion
// output and a depth map.

#include <cstdint>
#include <vector>

#include "camera/faces/detect/ZidAttnAlgoContainer.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    static std::vector<uint8_t> attention(256), landmark(16 * 512), od(32 * 64), depth(256 * 448);
    const SysPlatformId platform = 1 + in.Take<uint8_t>() % 22;
    const bool floats = in.Take<uint8_t>() & 1;
    sCIspFwDetectorFace face{};
    face.valid = in.Take<uint8_t>() & 1;
    face.box = {in.Take<float>(), in.Take<float>(), in.Take<float>(), in.Take<float>()};
    face.score = in.Take<float>();
    face.orientation = in.Take<uint8_t>() % 6;
    face.pitch = in.Take<float>();
    face.yaw = in.Take<float>();
    face.distance = in.Take<float>();
    face.newTrack = in.Take<uint8_t>() & 1;
    const uint32_t flags = in.Take<uint8_t>() & 3;
    in.Fill(attention.data(), attention.size());
    in.Fill(landmark.data(), floats ? landmark.size() : 8192);
    in.Fill(od.data(), od.size());
    in.Fill(depth.data(), depth.size());

    ZidAttnAlgoContainer* c = ZidAttnAlgoContainer::build();
    CDcnAttnEbony::ControlBlock control{};
    control.singleFrameMode = in.Take<uint8_t>() & 1;
    if (c->initialize(platform, control) == 0) {
        FwDetectorMtPostProcConfig config = *c->postConfig;
        FwDetectorAdPreProcParams params = c->params;
        if (floats) {
            config.landmarkFormat = kFwDetectorFormatF32;
            params.landmarkOutputs[0] = {16, 128, 1, kFwDetectorFormatF32, 1.0f, 0.0f};
        }
        FwDetectorMtPostProcAdSimple post;
        if (post.start(config, params, nullptr, c->postState, platform)) {
            const FwDetectorMetaBuffer a{
                reinterpret_cast<uint64_t>(attention.data()), 256, {0, 0}, 1};
            const FwDetectorMetaBuffer l{
                reinterpret_cast<uint64_t>(landmark.data()), floats ? 16u * 512 : 8192u, {0, 0}, 1};
            sCIspFwDetectorADResults ad{};
            sCIspFwDetectorFace f = face;
            if (post.process(&a, &l, flags, 0, f, ad) && ad.engaged > 1)
                __builtin_trap();
            sCIspFwDetectorOdResults odResults{};
            const FwDetectorBuffer odView{
                reinterpret_cast<uint64_t>(od.data()), 32, 32, 64, 0, 1, 0};
            c->odPostProc->process(&odView, in.Take<uint32_t>(), odResults);
            if (odResults.score > 1.0f || odResults.score < -1.0f)
                __builtin_trap();
            const FwDetectorBuffer depthView{
                reinterpret_cast<uint64_t>(depth.data()), 256, 216, 448, 5, 1, 0};
            c->uxFeedback->process(&depthView, 0, in.Take<uint32_t>(), in.Take<uint8_t>() % 3, 0, f,
                                   odResults, ad);
        }
    }
    delete c;
    return 0;
}
