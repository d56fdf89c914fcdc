// The depth engine's frame path on board 172: the host marks a channel's frames for the depth
// engine, the flow hands each one the frame history marks to the depth processing, and the frame
// comes back to the host with the depth section of its block filled. The wide camera's frames take
// the path: their projector sub-mode is 0 (no pattern), and the depth processing fills the block as
// it does for a frame without one. So do the front infrared camera's, on channel 3; lit by the
// projector's dot pattern, they run the depth engine's job, the host's fitting answers, and the
// capture hears whether an object is too close.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/projector_commands.h"
#include "tests/lumen/lit_depth_stream.h"
#include "tests/lumen/structured_light_files.h"

namespace lumen_tests {
namespace {

constexpr uint32_t kDepthSection = static_cast<uint32_t>(eCISPMetaDataField::Depth);
constexpr uint32_t kCalibrationFile = 0xFF;

class CameraDepth : public FrameStream {
protected:
    void SetUp() override {
        StartFrames();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    }
    // A calibration whose third camera (the infrared one) has the given lens.
    void LoadCalibration(double pitch, double focal, double cx, double cy) {
        const auto at = static_cast<uint32_t>(host->Allocate(sizeof(sCIspCmdChKestrelCalibration)));
        const uint32_t m3 = at + offsetof(sCIspCmdChKestrelCalibration, model3);
        host->Write<double>(m3 + offsetof(sKestrelCameraModel, pitch), pitch);
        host->Write<double>(m3 + offsetof(sKestrelCameraModel, focalLength), focal);
        host->Write<double>(m3 + offsetof(sKestrelCameraModel, cx), cx);
        host->Write<double>(m3 + offsetof(sKestrelCameraModel, cy), cy);
        ASSERT_EQ(Ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, 0,
                      {{12, kCalibrationFile},
                       {16, at},
                       {20, static_cast<uint32_t>(sizeof(sCIspCmdChKestrelCalibration))}}),
                  0);
    }
    void SectionOn(uint32_t section) {
        ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, section | 1u << 16}}), 0);
    }
    // The channel's preview frames go to the depth engine.
    void DepthPreviewOn() { ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, 0, {{12, 1}}), 0); }
    void Stream(size_t count) {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        // The host's blocks: one 64-byte line a row.
        constexpr uint32_t kPoolRecordBytes = 156;
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kPoolRecordBytes, 0,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, kMetaBytes},
                       {0x90, 64},
                       {0x94, 1}}),
                  0);
        frames->SetKeepMetadata(true);
        GiveBuffers(4);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(count, sensor().FramePeriod() * 16));
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    }
    // The depth section of the last frame's block; false when the block has none.
    bool LastDepth(sCIspMetaDataSharedDepth& depth) {
        const auto& f = frames->frames().back();
        if (!f.hasMetadata)
            return false;
        const auto* section = HostSectionGet<sCIspMetaDataSharedDepth>(std::span(f.metadata));
        if (section == nullptr)
            return false;
        std::memcpy(&depth, section, sizeof depth);
        return true;
    }
};

TEST_P(CameraDepth, AFrameMarkedForTheDepthEngineComesBackWithItsDepthSection) {
    LoadCalibration(0.002, 2.5, 0.64, 0.48);
    SectionOn(kDepthSection);
    DepthPreviewOn();
    Stream(4);
    sCIspMetaDataSharedDepth depth;
    ASSERT_TRUE(LastDepth(depth)) << "the host switched the depth section on";
    EXPECT_EQ(depth.marker, 0x11007u);
    // The infrared camera's lens of the calibration, its principal point in pixels.
    const double focal = depth.focal3, cx = depth.centre3[0], cy = depth.centre3[1];
    EXPECT_EQ(focal, 2.5);
    EXPECT_DOUBLE_EQ(cx, 320.0);
    EXPECT_DOUBLE_EQ(cy, 240.0);
    // A frame without a pattern runs no job: nothing of a job's is written.
    EXPECT_EQ(depth.written, 0);
    EXPECT_EQ(depth.preset, 0);
    EXPECT_EQ(depthEngine->jobs(), 0u);
}

TEST_P(CameraDepth, AChannelWhoseFramesAreNotMarkedLeavesTheDepthSectionEmpty) {
    LoadCalibration(0.002, 2.5, 0.64, 0.48);
    SectionOn(kDepthSection);
    Stream(4);
    sCIspMetaDataSharedDepth depth;
    ASSERT_TRUE(LastDepth(depth));
    const double focal = depth.focal3;
    EXPECT_EQ(depth.marker, 0u);
    EXPECT_EQ(focal, 0.0);
}

// Channel 3, the front infrared camera of the earlier family: its depth preview orders the
// channel's frames for the synchronised output, which collects none of a frame standing alone, so
// each still goes the frame history's way to the depth processing and comes back to the host with
// the depth section of its block filled.
TEST_P(CameraDepth, TheInfraredCamerasFramesComeBackWithTheirDepthSection) {
    constexpr uint32_t kInfrared = 3;
    sim::host::LumenFrames infraredFrames(*host, kInfrared);
    infraredFrames.SetKeepMetadata(true);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    LoadCalibration(0.002, 2.5, 0.64, 0.48);
    // The host's blocks are bound first: the earlier family refuses a section they cannot hold.
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                  {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                   {16, kMetaBytes},
                   {0x90, 64},
                   {0x94, 1}}),
              0);
    ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, kInfrared, {{12, kDepthSection | 1u << 16}}),
              0);
    ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, kInfrared, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                  sim::host::Nv12OutputWords(kWidth, kHeight)),
              0);
    infraredFrames.GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            infraredFrames.Service();
            return infraredFrames.received() >= 4;
        },
        camera->infrared().FramePeriod() * 30));
    infraredFrames.SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    infraredFrames.Service();
    EXPECT_EQ(infraredFrames.HeldByFirmware(), 0u) << "every buffer back";

    const auto& f = infraredFrames.frames().back();
    ASSERT_TRUE(f.hasMetadata);
    const auto* section = HostSectionGet<sCIspMetaDataSharedDepth>(std::span(f.metadata));
    ASSERT_NE(section, nullptr) << "the host switched the depth section on";
    sCIspMetaDataSharedDepth depth;
    std::memcpy(&depth, section, sizeof depth);
    EXPECT_EQ(depth.marker, 0x11007u);
    const double focal = depth.focal3, cx = depth.centre3[0], cy = depth.centre3[1];
    EXPECT_EQ(focal, 2.5);
    EXPECT_DOUBLE_EQ(cx, 320.0);
    EXPECT_DOUBLE_EQ(cy, 240.0);
    // A frame without a pattern runs no job.
    EXPECT_EQ(depthEngine->jobs(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraDepth);

// Each dot-pattern frame runs one depth job on the reference of the emitter's temperature and comes
// back with the job's depth section; each flood frame only names its reference. The engine's
// nearest depth bin then says an object is too close: the capture hears of it every such frame,
// and once that it is clear again.
TEST_P(LitDepthStream, EachDotPatternFrameRunsItsJobOnTheReferenceOfTheEmittersTemperature) {
    sim::world::EmitterTemperature& emitter = camera->emitter();
    emitter.ambient = emitter.degrees = 31.0;
    // The host's fitting: a good fit that lengthens the colour camera's focal length.
    host->backChannel()->depthFitting = [](sCIspCmdChKestrelCalibration& snapshot,
                                           sCIspPdeFittingParams& p) {
        snapshot.model2.focalLength = 1.75;
        p.result.controllerStatus = 0;
    };
    depthEngine->setPlane({4096, 0, 12345});
    StartLit();
    ASSERT_TRUE(InfraredStreamsFor(10)) << infraredFrames->received();
    const std::vector<Seen> lit = FramesSince(0);
    const unsigned jobs = depthEngine->jobs();
    // The fitted calibration is the one in force.
    const auto calibration = AskFor(CISP_CMD_CH_PDE_CALDATA_GET, 13556, kInfrared);
    ASSERT_EQ(calibration.status, 0u);
    constexpr size_t kCalibrationAt = 20;
    double focal = 0;
    ASSERT_GE(calibration.bytes.size(), kCalibrationAt + sizeof(sCIspCmdChKestrelCalibration));
    std::memcpy(&focal,
                calibration.bytes.data() + kCalibrationAt +
                    offsetof(sCIspCmdChKestrelCalibration, model2) +
                    offsetof(sKestrelCameraModel, focalLength),
                sizeof focal);
    EXPECT_EQ(focal, 1.75);
    EXPECT_EQ(host->backChannel()->depthFittingRuns, 1u) << "one fitting, after the first job";

    // Too close: the nearest bin holds 10000 pixels; then clear with 10001.
    const size_t tooCloseFrom = infraredFrames->frames().size();
    const size_t detectedBefore = Count("Object too close (no depth) detected");
    depthEngine->setPlane({4096, 0, 10000});
    ASSERT_TRUE(InfraredStreamsFor(6));
    const std::vector<Seen> close = FramesSince(tooCloseFrom);
    const size_t detected = Count("Object too close (no depth) detected") - detectedBefore;
    depthEngine->setPlane({4096, 0, 10001});
    ASSERT_TRUE(InfraredStreamsFor(6));
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";

    std::vector<uint16_t> presets;  // of the dot-pattern frames, in order
    size_t floodFrames = 0;
    for (const Seen& s : lit) {
        SCOPED_TRACE(s.patternCode);
        EXPECT_EQ(s.depth.marker, 0x11007u);
        EXPECT_EQ(s.depth.reference, 2u) << "(31 - 20 + 2.5) / 5";
        EXPECT_EQ(s.depth.referenceType, 0x102u);
        if (s.patternCode == 1) {
            EXPECT_EQ(s.depth.written, 1u);
            EXPECT_EQ(s.depth.nearestBinCount, 12345u);
            EXPECT_EQ(s.depth.safe, 1u);
            EXPECT_NE(s.depth.width, 0u);
            presets.push_back(s.depth.preset);
        } else {
            floodFrames++;
            EXPECT_EQ(s.patternCode, 0x1000u);
            EXPECT_EQ(s.depth.written, 0u) << "a flood frame runs no job";
        }
    }
    ASSERT_GE(presets.size(), 3u);
    EXPECT_GE(floodFrames, 3u);
    // The first job's preset has no fitting yet; once the fitting answered, the next ones have.
    EXPECT_EQ(presets.front(), 2u);
    EXPECT_EQ(presets.back(), 0u);
    EXPECT_GE(jobs, presets.size()) << "one job a dot-pattern frame";
    EXPECT_LE(jobs, presets.size() + 2) << "and none a flood frame";

    size_t closePattern = 0;
    for (const Seen& s : close)
        if (s.patternCode == 1 && s.depth.written) {
            closePattern++;
            EXPECT_EQ(s.depth.safe, 0u);
            EXPECT_EQ(s.depth.nearestBinCount, 10000u);
        }
    ASSERT_GE(closePattern, 2u);
    EXPECT_GE(detected, closePattern) << "the capture hears of each too-close frame";
    EXPECT_EQ(Count("Object too close (no depth) cleared"), 1u) << "and once that it is clear";
}

// An object held too close in front of the lit stream: the depth engine reports it on each
// dot-pattern frame, the hazard's pulses are counted until the projector's limit puts the driver
// into protection, and from then on the chip never fires at full current; only the reduced
// flood (394 mA) comes through, one frame in eleven. The host's safety query reads state 3 and
// one switch-off.
TEST_P(LitDepthStream, AnObjectHeldTooCloseHoldsTheProjectorAtItsPulseLimit) {
    camera->emitter().ambient = camera->emitter().degrees = 31.0;
    depthEngine->setPlane({4096, 0, 10000});
    StartLit();
    const auto safety = [&] {
        const auto answer =
            AskFor(CISP_CMD_CH_PROJECTOR_REQUEST, sizeof(sCIspCmdChProjectorRequest), kInfrared,
                   {{offsetof(sCIspCmdChProjectorRequest, request), 3},
                    {offsetof(sCIspCmdChProjectorRequest, argument), 4}});
        EXPECT_EQ(answer.status, 0u);
        // State, switch-offs, and the frames the depth engine's hazard caused.
        std::array<uint32_t, 3> words{};
        constexpr size_t kAnswerAt = offsetof(sCIspCmdChProjectorRequest, answer);
        if (answer.bytes.size() >= kAnswerAt + sizeof words)
            std::memcpy(words.data(), answer.bytes.data() + kAnswerAt, sizeof words);
        return words;
    };
    EXPECT_EQ(safety()[0], 0u) << "nothing counted yet";
    // The projector's limit is 73 hazard pulses: at most about 150 frames of the two-mode stream.
    bool held = false;
    for (int batch = 0; batch < 20 && !held; batch++) {
        ASSERT_TRUE(InfraredStreamsFor(10)) << infraredFrames->received();
        held = safety()[0] == 3;
    }
    ASSERT_TRUE(held) << "protection after " << infraredFrames->received() << " frames";

    sim::camera::ShrikeChip& chip = camera->projector();
    uint32_t strongest = 0;
    bool reducedSeen = false;
    const uint64_t before = infraredFrames->received();
    ASSERT_TRUE(RunUntil(
        [&] {
            Serve();
            if (chip.Firing()) {
                for (unsigned output = 0; output < 3; output++)
                    strongest = std::max(strongest, chip.OutputCurrentUa(output));
                reducedSeen |= chip.OutputCurrentUa(1) != 0;
            }
            return infraredFrames->received() >= before + 33;
        },
        camera->infrared().FramePeriod() * 90));
    EXPECT_LE(strongest, 404'000u) << "no pulse past the limit at full current";
    EXPECT_TRUE(reducedSeen) << "the reduced flood still comes through";
    const auto [state, offCount, causes] = safety();
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(offCount, 1u);
    EXPECT_GT(causes, 73u) << "the limit's pulses and the frames held since";
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";
}

// A reference the host loaded whole but whose block does not decode to its image: the load is
// taken, but no dot-pattern frame at its temperature reaches the engine. Each is dropped and
// counted, comes back without a written depth section, and the stream's buffers all come back.
TEST_P(LitDepthStream, AReferenceThatDoesNotDecodeDropsItsFramesWithoutAJob) {
    camera->emitter().ambient = camera->emitter().degrees = 31.0;
    brokenReference = 2;  // (31 - 20 + 2.5) / 5
    StartLit();
    ASSERT_TRUE(InfraredStreamsFor(10)) << infraredFrames->received();
    Stop();
    EXPECT_EQ(depthEngine->jobs(), 0u) << "the engine never ran";
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";
    size_t dotFrames = 0;
    for (const Seen& s : FramesSince(0)) {
        EXPECT_EQ(s.depth.written, 0u) << s.patternCode;
        dotFrames += s.patternCode == 1;
    }
    ASSERT_GE(dotFrames, 3u);
    EXPECT_GE(Count("no reference for row 1 index 2: frame"), dotFrames) << "each one counted";
}

// Depth-output buffers given to pools the host never described have no memory: they go straight
// back to the host, the frames run no job on them and nothing reads or writes through them.
TEST_P(LitDepthStream, OutputsInPoolsWithoutALayoutAreNotUsed) {
    describePools = false;
    camera->emitter().ambient = camera->emitter().degrees = 31.0;
    StartLit();
    ASSERT_TRUE(InfraredStreamsFor(6)) << infraredFrames->received();
    Stop();
    EXPECT_EQ(depthEngine->jobs(), 0u);
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";
    EXPECT_EQ(infraredFrames->strays(), 0u);
    const std::vector<Seen> lit = FramesSince(0);
    ASSERT_FALSE(lit.empty());
    for (const Seen& s : lit)
        EXPECT_EQ(s.depth.written, 0u);
}

// With a filler frame before each frame of the projector's sequence, the host gets the flood and
// dot-pattern frames alone, one of the sensor's frames in two, each lit and none a filler: the
// fillers go to no reader of the picture, and their buffers come back.
TEST_P(LitDepthStream, TheProjectorsFillerFramesAreWithheldFromTheHost) {
    camera->emitter().ambient = camera->emitter().degrees = 31.0;
    fillerFrames = 1;
    StartLit();
    ASSERT_TRUE(InfraredStreamsFor(8)) << infraredFrames->received();
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";
    EXPECT_EQ(infraredFrames->strays(), 0u);
    std::vector<std::pair<uint32_t, uint16_t>> lit;  // frame number and pattern code
    for (const auto& f : infraredFrames->frames()) {
        if (!f.hasMetadata)
            continue;
        const auto* projector =
            HostSectionGet<sCIspMetaDataSharedProjector>(std::span<const uint8_t>(f.metadata));
        ASSERT_NE(projector, nullptr);
        EXPECT_EQ(projector->filler, 0u) << f.frameNumber;
        if (projector->fired)
            lit.emplace_back(f.frameNumber, projector->patternCode);
    }
    ASSERT_GE(lit.size(), 6u);
    for (size_t i = 1; i < lit.size(); i++) {
        SCOPED_TRACE(lit[i].first);
        EXPECT_EQ(lit[i].first, lit[i - 1].first + 2) << "a filler between each two";
        EXPECT_NE(lit[i].second, lit[i - 1].second) << "the flood and the dot pattern in turn";
    }
}

SCENARIO_ON_BOTH_CORES(LitDepthStream);

}  // namespace
}  // namespace lumen_tests
