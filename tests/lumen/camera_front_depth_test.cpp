// Board 172's front pair on the depth engine: the infrared camera on channel 3, lit with the dot
// pattern, and the colour camera on channel 2 run in step on the colour sensor's sync line, with
// the depth output on for both. Each pair's frames leave the video flow together on its
// synchronised output, and the depth processing runs the infrared frame's structured-light job,
// then the colour frame's two stereo passes, and hands the pair's results back with the infrared
// frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "tests/lumen/lit_depth_stream.h"
#include "tests/lumen/structured_light_files.h"

namespace lumen_tests {
namespace {

class FrontDepthStream : public LitDepthStream {
protected:
    static constexpr uint32_t kFront = 2;
    // The IMX514's binned 2016 x 1136 configuration.
    static constexpr uint32_t kFrontConfig = 3;
    static constexpr uint32_t kFrontSync = 0x533;

    void SetUp() override {
        LitDepthStream::SetUp();
        frontFrames = std::make_unique<sim::host::LumenFrames>(*host, kFront);
        frontFrames->SetKeepMetadata(true);
    }
    void Serve() override {
        LitDepthStream::Serve();
        frontFrames->Service();
    }

    // The pinhole cameras with the colour camera 12 mm beside the infrared one: the stereo passes
    // need a baseline.
    void LoadFrontCalibration() {
        sCIspCmdChKestrelCalibration c{};
        structured_light::Pinholes(c);
        c.position2[0] = 12;
        const auto at = static_cast<uint32_t>(host->Allocate(sizeof c));
        host->Write(at, c);
        ASSERT_EQ(Load(kCalibrationFile, at, sizeof c), 0);
    }

    void StartPair() {
        const uint32_t both = 1u << kFront | 1u << kInfrared;
        ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(both)}}), 0);
        LoadFrontCalibration();
        LoadReferences();
        // The colour sensor is the frame-sync master (mode 1); the infrared one follows it.
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kFront, {{12, kFrontSync}, {16, 3}}), 0);
        // The depth output of channel 3, 640 x 480, format 3, which the pair shares.
        ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, kInfrared,
                      {{12, 3}, {16, 480u << 16 | 640}, {20, 0}}),
                  0);
        for (const uint32_t channel : {kFront, kInfrared}) {
            ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel,
                          {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                           {16, kMetaBytes},
                           {0x90, 64},
                           {0x94, 1}}),
                      0);
            ASSERT_EQ(
                Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, channel, {{12, kDepthSection | 1u << 16}}),
                0);
            // Each channel's preview with depth: its frames leave the video flow in order, on
            // its synchronised output.
            ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, channel, {{12, 1}}), 0);
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kFront, {{12, kFrontConfig}}), 0);
        for (const uint32_t channel : {kFront, kInfrared})
            ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel,
                          sim::host::Nv12OutputWords(kWidth, kHeight)),
                      0);
        // The infrared frames in memory as packed 10-bit raw, the depth engine's input.
        ASSERT_EQ(Ask(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, kInfrared, {{12, 0x0101}}), 0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
        frontFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
        // The depth engine's outputs of a pair: the structured-light job's five and the stereo
        // depth.
        for (uint32_t k = 0; k < 6; k++) {
            const uint32_t kind = static_cast<uint32_t>(eCIspPoolKind::PDEShifts0) + k;
            ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                          {{12, kind}, {16, kDepthOutputBytes}, {0x90, 64}, {0x94, 1}}),
                      0);
            infraredFrames->Give(kind, {{kDepthOutputBytes}, {0}}, 4);
        }
        // A flood frame takes a set of outputs and writes none: the pools keep it.
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, kInfrared, {{12, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, kInfrared), 0);
        ProjectorOn();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kFront), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }
    void StopPair() {
        const uint32_t both = 1u << kFront | 1u << kInfrared;
        frontFrames->SetRecycling(false);
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(both)}}), 0);
        Serve();
    }

    // The engine's read channels 0 and 1 as a job saw them: descriptor slots 0 and 1, each with
    // its buffer's address at +0x10; 0x40 starts a job, after 0x3C when both channels read.
    struct Job {
        bool bothReads;
        uint32_t read0, read1;
    };
    std::vector<Job> Jobs() const {
        constexpr uint64_t kRead0 = 0x1E050, kRead1 = 0x1E078, kKick0 = 0x3C, kKick1 = 0x40;
        std::vector<Job> jobs;
        Job now{};
        for (const auto& w : depthEngine->writes()) {
            if (w.offset == kRead0)
                now.read0 = w.value;
            else if (w.offset == kRead1)
                now.read1 = w.value;
            else if (w.offset == kKick0 && w.value == 1)
                now.bothReads = true;
            else if (w.offset == kKick1 && w.value == 1) {
                jobs.push_back(now);
                now.bothReads = false;
            }
        }
        return jobs;
    }
    // The read DMA takes 64-byte aligned addresses.
    static constexpr uint32_t kDmaAlign = ~0x3Fu;

    // The calibration read-back's shift parameters, packed at byte 13148 of the answer: the
    // prediction offsets x and y (i16), the view scale and the disparity-to-depth line (f64).
    struct Shift {
        int16_t predOffsetX, predOffsetY;
        double viewScale, s2dIntercept, s2dSlope;
    };
    static Shift ShiftOf(std::span<const uint8_t> answer) {
        constexpr size_t kShiftAt = 13148;
        Shift s{};
        if (answer.size() < kShiftAt + 28)
            return s;
        const uint8_t* at = answer.data() + kShiftAt;
        std::memcpy(&s.predOffsetX, at, 2);
        std::memcpy(&s.predOffsetY, at + 2, 2);
        std::memcpy(&s.viewScale, at + 4, 8);
        std::memcpy(&s.s2dIntercept, at + 12, 8);
        std::memcpy(&s.s2dSlope, at + 20, 8);
        return s;
    }

    std::unique_ptr<sim::host::LumenFrames> frontFrames;
};

// Every dot-pattern frame of the pair in step runs three depth jobs: its structured-light job
// on the infrared image, the first stereo pass on the colour image and the second, which reads
// the kept infrared image again. The infrared frame comes back with the pair's seven buffers: its
// host block, whose depth section carries the stereo fields, the five structured-light outputs
// and the stereo depth, pool 2 starting with the second pass's count of matched points. A flood
// frame runs no job and takes no pair.
TEST_P(FrontDepthStream, EachDotPatternPairRunsTheInfraredJobAndBothStereoPasses) {
    constexpr uint32_t kNearestBin = 12345, kMatchedPoints = 3;
    camera->emitter().ambient = camera->emitter().degrees = 31.0;
    depthEngine->setPlane({4096, kMatchedPoints, kNearestBin});
    StartPair();
    ASSERT_TRUE(InfraredStreamsFor(14)) << infraredFrames->received();
    // The driver's shift parameters, as the calibration's read-back gives them.
    const auto calibration = AskFor(CISP_CMD_CH_PDE_CALDATA_GET, 13556, kInfrared);
    ASSERT_EQ(calibration.status, 0u);
    const Shift shift = ShiftOf(calibration.bytes);
    ASSERT_TRUE(InfraredStreamsFor(2));
    StopPair();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every infrared buffer back";
    EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "every colour buffer back";
    EXPECT_EQ(infraredFrames->strays() + frontFrames->strays(), 0u);
    EXPECT_NE(shift.predOffsetX, 0) << "the stereo preset's prediction offset";

    const uint32_t stereoDepth = static_cast<uint32_t>(eCIspPoolKind::PDEShifts4);
    const std::vector<uint32_t> pairKinds = {
        static_cast<uint32_t>(eCIspPoolKind::Meta),
        static_cast<uint32_t>(eCIspPoolKind::Preview),
        static_cast<uint32_t>(eCIspPoolKind::PDEShifts0),
        static_cast<uint32_t>(eCIspPoolKind::PDEShifts1),
        static_cast<uint32_t>(eCIspPoolKind::PDEShifts2),
        static_cast<uint32_t>(eCIspPoolKind::PDEShifts3),
        static_cast<uint32_t>(eCIspPoolKind::PDEShifts5),
        stereoDepth,
    };
    std::vector<uint32_t> pairImages;  // the infrared pictures of the pairs, in order
    size_t floodFrames = 0;
    for (const auto& f : infraredFrames->frames()) {
        const std::span<const uint8_t> block(f.metadata);
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
        const auto* projector = HostSectionGet<sCIspMetaDataSharedProjector>(block);
        const auto* section = HostSectionGet<sCIspMetaDataSharedDepth>(block);
        ASSERT_TRUE(input && projector && section) << f.frameNumber;
        // Until the infrared sensor takes the line, the colour frames go alone.
        if ((input->syncWord >> 24 & 0xF) != 2 || !projector->fired)
            continue;
        SCOPED_TRACE(f.frameNumber);
        sCIspMetaDataSharedDepth depth;
        std::memcpy(&depth, section, sizeof depth);
        std::vector<uint32_t> kinds;
        for (const auto& r : f.returned)
            kinds.push_back(r.kind);
        if (projector->patternCode != 1) {
            floodFrames++;
            EXPECT_EQ(depth.written, 0u);
            EXPECT_EQ(depth.frontStereo, 0u) << "a flood frame takes no pair";
            EXPECT_EQ(std::count(kinds.begin(), kinds.end(), stereoDepth), 0);
            continue;
        }
        EXPECT_EQ(depth.marker, 0x11007u);
        EXPECT_EQ(depth.written, 1u);
        EXPECT_EQ(depth.reference, 2u) << "(31 - 20 + 2.5) / 5";
        EXPECT_EQ(depth.nearestBinCount, kNearestBin);
        EXPECT_EQ(depth.frontStereo, 1u);
        EXPECT_EQ(depth.frontNearestBinCount, kNearestBin);
        EXPECT_EQ(int16_t{depth.referenceOffset}, shift.predOffsetX);
        EXPECT_EQ(int16_t{depth.predOffsetY}, shift.predOffsetY);
        EXPECT_EQ(double{depth.viewScale}, shift.viewScale);
        EXPECT_EQ(double{depth.s2dIntercept}, shift.s2dIntercept);
        EXPECT_EQ(double{depth.s2dSlope}, shift.s2dSlope);
        ASSERT_EQ(kinds, pairKinds) << "the host block, the picture, pools 0-4, the stereo depth";
        EXPECT_EQ(f.returned[4].head & 0xFFFF, kMatchedPoints);
        pairImages.push_back(f.returned[1].address);
    }
    ASSERT_GE(pairImages.size(), 4u);
    EXPECT_GE(floodFrames, 4u);

    // The engine's jobs, each with what its two read channels were given. The structured-light
    // job reads both, channel 0 the infrared picture; the pair's first pass reads channel 1
    // alone, a colour picture; the second reads both again, channel 0 the same infrared picture.
    std::set<uint32_t> colourImages;
    for (const auto& f : frontFrames->frames())
        for (const auto& r : f.returned)
            if (r.kind == static_cast<uint32_t>(eCIspPoolKind::Preview))
                colourImages.insert(r.address & kDmaAlign);
    const std::vector<Job> jobs = Jobs();
    std::vector<uint32_t> secondPassImages;
    for (size_t k = 1; k + 1 < jobs.size(); k++)
        if (!jobs[k].bothReads) {
            SCOPED_TRACE(k);
            EXPECT_EQ(colourImages.count(jobs[k].read1), 1u) << "the first pass's colour image";
            EXPECT_TRUE(jobs[k - 1].bothReads && jobs[k + 1].bothReads);
            EXPECT_EQ(jobs[k + 1].read0, jobs[k - 1].read0) << "the kept infrared image";
            secondPassImages.push_back(jobs[k + 1].read0);
        }
    ASSERT_GE(secondPassImages.size(), pairImages.size());
    // The stream's last pair may end after the last infrared frame the host kept.
    for (size_t k = 0; k < pairImages.size(); k++)
        EXPECT_EQ(secondPassImages[k], pairImages[k] & kDmaAlign) << k;
    EXPECT_LE(jobs.size(), 3 * secondPassImages.size() + 2) << "one pair, three jobs";
}

SCENARIO_ON_BOTH_CORES(FrontDepthStream);

}  // namespace
}  // namespace lumen_tests
