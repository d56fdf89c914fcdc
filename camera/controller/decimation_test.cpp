#include "camera/controller/decimation.h"

#include <gtest/gtest.h>

#include "camera/flow/services/CTuningParamService.h"

namespace {

constexpr uint16_t Fps(uint32_t whole) {
    return static_cast<uint16_t>(whole << 8);
}

struct sTableCase {
    const char* what;
    size_t channel;
    uint32_t platform;
    uint16_t rates[kCameraChannelCount];
    uint32_t active, session, streaming;
    int table;
    uint32_t rate;
};

// The table a channel runs on, by its own rate, the channels opened and streaming beside it and
// the board.
TEST(Decimation, TheTableFollowsTheRateTheOtherChannelsAndTheBoard) {
    const sTableCase cases[] = {
        {"30 fps alone", 0, 172, {Fps(30)}, 0, 0, 0, 0, 30},
        {"60 fps alone", 0, 172, {Fps(60)}, 0, 0, 0, 2, 60},
        {"120 fps alone", 0, 172, {Fps(120)}, 0, 0, 0, 3, 120},
        {"121 fps alone", 0, 172, {Fps(121)}, 0, 0, 0, 1, 240},
        {"60 fps alone on V93", 0, 174, {Fps(60)}, 0, 0, 0, 5, 60},
        {"240 fps alone on V93", 0, 174, {Fps(240)}, 0, 0, 0, 6, 240},
        {"120 fps alone on V93 keeps its table", 0, 174, {Fps(120)}, 0, 0, 0, 3, 120},
        {"60 fps on V93 beside a stream", 0, 174, {Fps(60)}, 0, 0, 0b10, 2, 60},
        {"channel 2 at 60 fps alone", 2, 172, {0, 0, Fps(60)}, 0, 0, 0, 5, 60},
        {"channel 2 at 60 fps beside a stream", 2, 172, {0, 0, Fps(60)}, 0, 0, 0b1, 2, 60},
        {"two opened just below 61 fps together", 0, 172, {Fps(30), 7936}, 0b11, 0, 0, 0, 30},
        {"two opened at 61 fps together", 0, 172, {Fps(30), 7937}, 0b11, 0, 0, 4, 240},
        {"channel 3 does not count twice", 0, 172, {Fps(60), 0, 0, Fps(60)}, 0b1001, 0, 0, 2, 60},
        {"three opened above 150 fps", 0, 172, {Fps(60), Fps(60), Fps(60)}, 0b111, 0, 0, 7, 60},
        {"three opened in a session", 0, 172, {Fps(60), Fps(60), Fps(60)}, 0b111, 0b10, 0, 2, 60},
        {"four opened", 0, 172, {Fps(30), Fps(30), Fps(30), Fps(30)}, 0b1111, 0b1111, 0, 4, 240},
        {"channel 5 is not counted", 0, 172, {Fps(60), 0, 0, 0, 0, Fps(60)}, 0b100001, 0, 0, 2, 60},
    };
    for (const sTableCase& c : cases) {
        sDecimationInputs in;
        in.channel = c.channel;
        in.platformId = c.platform;
        std::copy(std::begin(c.rates), std::end(c.rates), in.maxFrameRate);
        in.activeMask = c.active;
        in.sessionMask = c.session;
        in.streamingMask = c.streaming;
        const sDecimationChoice choice = DecimationTableChoose(in);
        EXPECT_EQ(choice.table, c.table) << c.what;
        EXPECT_EQ(choice.rate, c.rate) << c.what;
    }
}

// The preview's slot is thinned to the host's preview rate once the host set one, and only for a
// channel that runs faster than the preview.
TEST(Decimation, ThePreviewSlotFollowsTheHostsPreviewRate) {
    CPipelineDecimationService decimation("Decimation", nullptr, 8, 26);
    sDecimationInputs in;
    in.platformId = 172;
    in.maxFrameRate[0] = Fps(60);
    ASSERT_EQ(UpdateDecimationConfig(decimation, in, kNoPreviewFrameRate), 0);
    EXPECT_EQ(*decimation.GetCurConfigTable(0), 60.0f);
    EXPECT_EQ(decimation.Entry(0, 2, kPreviewDecimationSlot)->configured, 0);

    ASSERT_EQ(UpdateDecimationConfig(decimation, in, Fps(15)), 0);
    const auto* e = decimation.Entry(0, 2, kPreviewDecimationSlot);
    EXPECT_EQ(e->configured, 1);
    EXPECT_EQ(e->runSltCfg, 1u);
    EXPECT_EQ(e->period, 4u);
    // A preview as fast as the channel keeps every frame.
    ASSERT_EQ(UpdateDecimationConfig(decimation, in, Fps(60)), 0);
    EXPECT_EQ(decimation.Entry(0, 2, kPreviewDecimationSlot)->period, 1u);

    // The host's rate thins every channel's current table: 60 / 24 and 30 / 24, truncated; a
    // preview below one frame a second keeps every frame.
    ASSERT_EQ(PreviewFrameRateDecimation(decimation, Fps(24)), 0);
    EXPECT_EQ(decimation.Entry(0, 2, kPreviewDecimationSlot)->period, 2u);
    EXPECT_EQ(decimation.Entry(1, 0, kPreviewDecimationSlot)->period, 1u);
    ASSERT_EQ(PreviewFrameRateDecimation(decimation, Fps(7)), 0);
    EXPECT_EQ(decimation.Entry(0, 2, kPreviewDecimationSlot)->period, 8u);
    EXPECT_EQ(decimation.Entry(1, 0, kPreviewDecimationSlot)->period, 4u);
    ASSERT_EQ(PreviewFrameRateDecimation(decimation, 0x80), 0);
    EXPECT_EQ(decimation.Entry(0, 2, kPreviewDecimationSlot)->period, 1u);
}

}  // namespace
