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
#include "tests/lumen/front_depth_stream.h"

namespace lumen_tests {
namespace {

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
    // The host stops handing buffers back as it stops the pair: a frame that comes after that
    // may find a depth pool empty, so only the frames before the stop are checked for outputs.
    const size_t beforeStop = infraredFrames->frames().size();
    StopPair();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every infrared buffer back";
    EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "every colour buffer back";
    EXPECT_EQ(infraredFrames->strays() + frontFrames->strays(), 0u);
    EXPECT_NE(shift.predOffsetX, 0) << "the stereo preset's prediction offset";

    // The host's depth pools 12 to 17 are the depth processing's pools 0, 1, 2, 3, 6 and 4: the
    // stereo depth (pool 6) comes back in the host's pool 16.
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
    for (size_t n = 0; n < beforeStop; n++) {
        const auto& f = infraredFrames->frames()[n];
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
