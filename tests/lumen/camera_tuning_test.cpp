// The tuning of the camera's own sensor reaches the ISP. The capture filter registers the tuning
// that came with the sensor it found, and every frame carries the sensor's id: the statistics
// pipe decimates as that tuning asks for the stream's configuration, and the defect filter
// chooses its mode by the sensor's tuning from the frame's light and gains.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "camera/abi/commands.h"
#include "camera/abi/isp_register_map.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

// Real-time statistics pipe 0's decimation control (its block at 0x20000 of the bank): bit 0 no
// decimation, bit 1 horizontal, bit 2 vertical.
constexpr uint32_t kStatsDecimation = 0x20000 + 0x23C;

class CameraTuning : public FrameStream {
protected:
    void SetUp() override { StartFrames(); }
    bool Stream(size_t count) {
        return StreamFor(count, sensor().FramePeriod() * (2 * count + 40));
    }
};

TEST_P(CameraTuning, TheSensorsOwnTuningReachesTheStatisticsPipe) {
    camera->scene().lux = 3000;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(Stream(30));
    // The IMX403's tuning decimates the statistics of its binned configuration horizontally;
    // the generic tuning would not.
    EXPECT_NE(isp->bank(0).Get(kStatsDecimation) & 0b010u, 0u);

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// Each preview frame's raw scaler writes its dynamic defect list through DMA 69; the defect
// filter takes it with the frame's light and gains, and the settings it makes come back to the
// scaler in the frames that follow. In a bright scene the unit corrects in the good-light mode,
// which the strength words carry in bits 8 to 11.
TEST_P(CameraTuning, TheDefectFilterTakesTheFramesDefectListAndItsSettingsReachTheScaler) {
    constexpr uint32_t kDynamicDefectDma = 69;
    constexpr uint32_t kScaler0 = 0x3C000;
    constexpr uint32_t kDpcControl = kScaler0 + 0x284, kDpcStrength = kScaler0 + 0x418;
    constexpr uint32_t kDpcOutputOn = 1u << 3;
    constexpr uint8_t kPoison = 0xA5;
    const sIspSegmentInfo& block = IspDmaBlock(kDynamicDefectDma);
    struct sList {
        uint64_t address;
        uint32_t bytes;
    };
    std::map<uint64_t, sList> lists;  // of the jobs under way, by job number
    size_t listsWritten = 0, listsLeft = 0;
    uint32_t lastStrength = 0, lastControl = 0, listBytes = 0;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        const sim::camera::IspBank& bank = isp->bank(job.bank);
        if (std::find(job.sections.begin(), job.sections.end(), block.section) ==
                job.sections.end() ||
            !(bank.Get(block.start) & 1))
            return;
        const sList list{bank.Get(block.start + 16), bank.Get(block.start + 20) & 0x3FFFFFF};
        if (uint8_t* bytes = bus().Find(list.address, list.bytes))
            std::memset(bytes, kPoison, list.bytes);
        lists[job.number] = list;
        listBytes = list.bytes;
        lastStrength = bank.Get(kDpcStrength);
        lastControl = bank.Get(kDpcControl);
    };
    isp->onComplete = [&](const sim::camera::Isp::Job& job) {
        const auto it = lists.find(job.number);
        if (it == lists.end())
            return;
        const uint8_t* bytes = bus().Find(it->second.address, it->second.bytes);
        const bool written = bytes && std::any_of(bytes, bytes + it->second.bytes,
                                                  [&](uint8_t b) { return b != kPoison; });
        (written ? listsWritten : listsLeft)++;
        lists.erase(it);
    };
    camera->scene().lux = 3000;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(Stream(30));
    EXPECT_GE(listsWritten, 20u) << "the preview frames' jobs write their defect lists";
    EXPECT_EQ(listsLeft, 0u);
    EXPECT_EQ(listBytes, 4096u);
    EXPECT_NE(lastControl & kDpcOutputOn, 0u) << "the unit writes its list";
    EXPECT_EQ(lastStrength >> 8 & 0xF, 1u) << "good light: " << std::hex << lastStrength;

    isp->onStart = nullptr;
    isp->onComplete = nullptr;
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraTuning);

}  // namespace
}  // namespace lumen_tests
