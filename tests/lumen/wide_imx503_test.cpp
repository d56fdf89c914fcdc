// Board 172's rear wide camera with an IMX503: the probe list finds it, its module memory and the
// system-configuration image that boot argument 17 hands over reach its driver, and it streams;
// an unbinned stream's phase pixels reach the AFE processing with what the world shows them.

#include <cmath>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "sim/devices/camera/isp/phase_pixels.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

namespace cal = sim::calibration;

constexpr size_t kFacCfgBootArg = 17;
// The binned 2112 x 1188 row.
constexpr uint32_t kConfig = 8;
// The unbinned 4224 x 3176 row: the AFE processing takes its frames' phase pixels.
constexpr uint32_t kUnbinnedConfig = 0;

// The bytes as the host's little-endian words.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4);
    for (size_t i = 0; i < bytes.size(); i++) {
        words[i / 4] |= uint32_t{bytes[i]} << (8 * (i % 4));
    }
    return words;
}

class WideImx503 : public Board172 {
protected:
    void SetUp() override {
        // The module holds its build record only; its shading record, on the later 17 x 13 grid,
        // comes with the system configuration.
        cal::RecordImage module(2);
        module.Add(cal::Record::kBldInfo,
                   cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
        cal::RecordImage system(2);
        system.Add(cal::Record::kClrShade,
                   cal::ColorShading(0x02 << 2 | 1, 17, 13, std::vector<uint8_t>(884, 9)));
        StartBoard(sim::camera::kImx503Profile,
                   {{kFacCfgBootArg, Words(cal::FaccfgBlock(system.Bytes()))}});
        std::copy(module.Bytes().begin(), module.Bytes().end(), sensor().Memory().begin());
        ASSERT_TRUE(BootUp());
        Connect();
        // START reads the sensor's 4 KB module memory through the power-management chip's bridge,
        // page by page, and answers after about half a second.
        answerWithin = sim::Seconds(2);
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
    }
};

TEST_P(WideImx503, FoundWithItsSystemConfigurationAndStreams) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    const auto found = AskFor(CISP_CMD_CH_HW_INFO_GET, 20, 0);
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(found.Word(16), 0x0503u);
    // The capture filter has the driver read its module the first time the host asks about the
    // sensor's configurations, here through a choice of its link rate.
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 0}}), 0);
    const auto shading = AskFor(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, 0);
    ASSERT_EQ(shading.status, 0);
    EXPECT_EQ(shading.Word(12), 17u | 13u << 8 | 884u << 16) << "the grid of the boot argument's "
                                                                "shading record";
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(sensor().Streaming());
    const size_t written = camera->WrittenFrames();
    RunUntil([] { return false; }, sensor().FramePeriod() * 10);
    EXPECT_GE(camera->WrittenFrames(), written + 6);
    EXPECT_EQ(sensor().PeekBE(0x0156, 2), 3864u) << "the row's frame length";
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_FALSE(sensor().Streaming());
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

TEST_P(WideImx503, ThePoolReportSizesTheSplitPhaseDetectionPoolFromTheSensor) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    constexpr uint32_t kRecords = 30;
    const auto report =
        AskFor(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 0x10 + kRecords * 16, 0, {{0x0C, kRecords}});
    ASSERT_EQ(report.status, 0);
    constexpr uint32_t kSplitPdKind = 26;
    bool found = false;
    for (uint32_t r = 0; r < report.Word(0x0C); r++) {
        const uint32_t at = 0x10 + 16 * r;
        if (report.Word(at) >> 16 != sim::host::LumenCommands::PoolId(0, kSplitPdKind))
            continue;
        found = true;
        // The sensor's luminance lines are 528 pixels of 12 bits, 792 bytes padded to 832; two
        // interleaved runs of 1588 lines go out in 384-byte packets, the last of 128 bytes
        // padded to 144.
        EXPECT_EQ(report.Word(at + 4) >> 16, 832u) << "the line alignment";
        EXPECT_EQ(report.Word(at + 8), 6881u * 384 + 144) << "one buffer's bytes";
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// The bytes of one buffer of channel 0's pool of `kind` in the pool report, 0 when it has none.
uint32_t PoolBufferBytes(const sim::host::LumenCommands::Answer& report, uint32_t kind) {
    for (uint32_t r = 0; r < report.Word(0x0C); r++) {
        const uint32_t at = 0x10 + 16 * r;
        if (report.Word(at) >> 16 == sim::host::LumenCommands::PoolId(0, kind))
            return report.Word(at + 8);
    }
    return 0;
}

constexpr uint32_t kPoolRecords = 30;
constexpr uint32_t kFixedPatternKind = 23;

// The fixed-pattern pool holds configuration 0's phase pixels, (count x 8 + 15) rounded down to
// 16 bytes, of the sensor's horizontal mode on this platform (0xC4 takes the vertical mode's).
TEST_P(WideImx503, TheFixedPatternPoolHoldsTheHorizontalModesPhasePixels) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    const auto report = AskFor(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 0x10 + kPoolRecords * 16, 0,
                               {{0x0C, kPoolRecords}});
    ASSERT_EQ(report.status, 0);
    EXPECT_EQ(PoolBufferBytes(report, kFixedPatternKind), 307'200u * 8);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// The record that AFE unit 0 wrote last, through the DMA that its frame's bank programs.
sim::camera::PhaseRecord LastPhaseRecord(sim::camera::Isp& isp, sim::Bus& bus) {
    for (unsigned bank : {0u, 1u}) {
        const sim::camera::IspBank& b = isp.bank(bank);
        if ((b.Get(sim::camera::kAfeDma[0]) & 1) == 0)
            continue;
        const uint64_t address = b.Get(sim::camera::kAfeDma[0] + 0x10) & ~0x3Fu;
        return sim::camera::ReadPhaseRecord(
            std::span<const uint8_t, sim::camera::kPhaseRecordBytes>(
                bus.Bytes(address, sim::camera::kPhaseRecordBytes).data(),
                sim::camera::kPhaseRecordBytes));
    }
    ADD_FAILURE() << "no AFE DMA on";
    return {};
}

TEST_P(WideImx503, AnUnbinnedStreamsPhasePixelsSeeTheLensErrorAndABlankScene) {
    camera->scene().subjectMetres = 0.3;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kUnbinnedConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    RunUntil([] { return false; }, sensor().FramePeriod() * 4);
    const uint64_t planes = isp->afePlanes(0);
    EXPECT_GT(planes, 0u) << "the phase pixels of an unbinned frame reach AFE unit 0";
    // The lens rests where no drive has moved it: the subject at 30 cm is far from sharp.
    const sim::camera::PhaseView view = camera->WidePhaseView();
    EXPECT_GT(view.contrast, 0.0);
    EXPECT_GT(std::fabs(view.disparity - 0.3), 1.0);
    sim::camera::PhaseRecord r = LastPhaseRecord(*isp, bus());
    ASSERT_NE(r.m, 0);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_NEAR(4.0 * r.d / r.m, view.disparity, 4.0 / r.m);

    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    RunUntil([] { return false; }, sensor().FramePeriod() * 2);
    EXPECT_GT(isp->afePlanes(0), planes);
    r = LastPhaseRecord(*isp, bus());
    EXPECT_EQ(r.flags, 1u) << "a blank scene's sites have no estimate";
    EXPECT_EQ(r.m, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

SCENARIO_ON_BOTH_CORES(WideImx503);

}  // namespace
}  // namespace lumen_tests
