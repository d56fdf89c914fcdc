// The depth engine's frame path on board 172: the host marks a channel's frames for the depth
// engine, the flow hands each one the frame history marks to the depth processing, and the frame
// comes back to the host with the depth section of its block filled. The wide camera's frames take
// the path: their projector sub-mode is 0 (no pattern), and the depth processing fills the block as
// it does for a frame without one. So do the front infrared camera's, on channel 3.

#include <cstddef>
#include <cstring>
#include <span>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "camera/abi/host_metadata_isp.h"
#include "tests/lumen/frame_stream.h"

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

}  // namespace
}  // namespace lumen_tests
