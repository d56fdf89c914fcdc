#include "camera/board/CSystemConfigurator.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "camera/bases/CGPIODriver.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CTimeProfiler.h"
#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

using sim::camera::I2cBus;
using sim::camera::I2cController;
using sim::camera::I2cRegisterDevice;

// The board tables alone.

sBoardIdentity Identity(uint32_t platform, uint32_t test = 0, uint32_t revision = 0,
                        uint32_t card = sBoardIdentity::kNoOpticalCard) {
    return {platform, test, revision, card};
}

TEST(BoardTables, EachBoardChoosesItsTableAndGroups) {
    struct Case {
        sBoardIdentity id;
        size_t channels;
        size_t groups;
        int32_t wideSensorBus;
        uint32_t teleOutputMv;
    };
    const Case cases[] = {
        {Identity(174), 6, 2, 0, 300},
        {Identity(175), 6, 2, 4, 300},
        {Identity(172), 6, 2, 4, 300},
        {Identity(94), 6, 2, 5, 300},
        {Identity(200), 4, 1, 0, 0},
        {Identity(172, 0, 1), 6, 2, 4, 450},            // First prototype: tele on bus 8 at 450 mV.
        {Identity(173, 0x100000, 0, 2), 6, 2, 4, 450},  // The test word wins over card 2.
        {Identity(172, 0, 0, 2), 0, 0, -1, 0},          // Deprecated card: nothing.
        {Identity(175, 0, 0, 0), 0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        const sBoard board = BoardDescribe(c.id);
        SCOPED_TRACE(c.id.platform);
        EXPECT_EQ(board.channelTable.channels.size(), c.channels);
        EXPECT_EQ(board.groups.size(), c.groups);
        if (c.channels > 0) {
            EXPECT_EQ(board.channelTable.channels[0].sensorBus, c.wideSensorBus);
            EXPECT_EQ(board.channelTable.channels[1].outputLevelMv, c.teleOutputMv);
        }
    }
}

TEST(BoardTables, DevelopmentFlagIsOneBitOnQ352AndTheWholeWordOnV8x) {
    // 0x00100001: bit 20 and more. Q352 takes development table A (wide lanes 9, 10, 7); V8x
    // compares the whole word and keeps the production table.
    const sBoard q352 = BoardDescribe(Identity(175, 0x00100001, 3));
    EXPECT_EQ(q352.channelTable.cardSuffix, std::string_view("-01"));
    EXPECT_EQ(q352.channelTable.channels[0].lanes[0], 9);
    const sBoard v8x = BoardDescribe(Identity(172, 0x00100001, 3));
    EXPECT_EQ(v8x.channelTable.cardSuffix, nullptr);
    EXPECT_EQ(v8x.channelTable.channels[1].linkParams.mode, 3u);
    // Card 5 on V8x: development table C, with its warning.
    const sBoard noCard = BoardDescribe(Identity(172, 0, 0, 5));
    EXPECT_EQ(noCard.channelTable.cardSuffix, std::string_view("-04"));
    EXPECT_NE(noCard.channelTable.warning, nullptr);
    EXPECT_EQ(noCard.channelTable.channels[5].sensorBus, 9);
}

TEST(BoardTables, SpmiBusesAndBusTimingFollowTheBoard) {
    EXPECT_EQ(SpmiBusMask(Identity(172, 0, 0, 6)), 0b11u);
    EXPECT_EQ(SpmiBusMask(Identity(172)), 0b01u);
    EXPECT_EQ(SpmiBusMask(Identity(175)), 0b01u);
    EXPECT_EQ(SpmiBusMask(Identity(174)), 0u);
    const sBoard v93 = BoardDescribe(Identity(174));
    EXPECT_EQ(v93.i2cTiming[1].speedHz, 400'000u);
    EXPECT_EQ(v93.i2cTiming[2].extendedTiming, 0x313333A9u);
    EXPECT_EQ(v93.strobeNtcMv, 400u);
    EXPECT_EQ(BoardDescribe(Identity(224)).i2cTiming[0].speedHz, 400'000u);
    EXPECT_EQ(BoardDescribe(Identity(175)).strobeIvfmMv, 2900u);
}

// The configurator on the bench.

// Lines that remember how they were driven.
class RecordingGpio final : public CGPIODriver {
public:
    static inline RecordingGpio* instance = nullptr;
    static CGPIODriver* Get() { return instance; }

    RecordingGpio(CObject* parent) : CGPIODriver("RecGpio", parent, DeviceId{0}, 4) {
        instance = this;
    }
    ~RecordingGpio() override { instance = nullptr; }
    int GpioSet(uint32_t pin, bool level) override {
        driven.push_back({pin, level});
        levels[pin] = level;
        return 1;
    }
    int GpioRead(uint32_t pin) override { return levels[pin]; }

    std::vector<std::pair<uint32_t, bool>> driven;
    std::array<bool, 4> levels{};
};

constexpr sGPIOMapEntry kMap[] = {
    {&RecordingGpio::Get, 0, "SHARED_SUPPLY"},
    {&RecordingGpio::Get, 1, "ALONE"},
    {&RecordingGpio::Get, 9, "BEYOND_THE_DRIVER"},
    {nullptr, sGPIOMapEntry::kNoPin, "NOT_CONNECTED"},
};
constexpr uint32_t kShared[] = {0};

class TestConfigurator final : public CSystemConfigurator {
public:
    TestConfigurator(CObject* parent, const sBoard& board)
        : CSystemConfigurator("SysConfig", parent, false, board) {}
    using CSystemConfigurator::m_timers;
};

class ConfiguratorTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(0x2'2B80'0000, 0x10000, ispConfig);
        bus.Map(0x2'2BAE'4200, sim::camera::IspClockGates::kSize, gates);
        bus.Map(0x2'2BAE'4300, 0x100, ispControl);
        bus.Map(0x2'2BAE'8000, sim::camera::IspPads::kSize, pads);
        for (unsigned n = 0; n < 4; n++) {
            wires.push_back(std::make_unique<I2cBus>(clock));
            models.push_back(std::make_unique<I2cController>("i2c", clock, *wires[n]));
            bus.Map(0x2'2BAF'0000 + n * 0x1000, I2cController::kSize, *models[n]);
            models[n]->interrupt().Watch([this, n](bool high) { lines[n].Set(high); });
        }
    }
    void TearDown() override {
        delete configurator;
        delete gpio;
        BoardBench::TearDown();
    }
    void Make(const sBoard& board) {
        gpio = new RecordingGpio(root());
        configurator = new TestConfigurator(root(), board);
        Sleep(20);
    }

    // The ISP's configuration and control blocks, which the configuration driver sets up.
    sim::RegisterFile ispConfig{"isp-config"};
    sim::RegisterFile ispControl{"isp-control"};
    sim::camera::IspClockGates gates;
    sim::camera::IspPads pads;
    std::vector<std::unique_ptr<I2cBus>> wires;
    std::vector<std::unique_ptr<I2cController>> models;
    RecordingGpio* gpio = nullptr;
    TestConfigurator* configurator = nullptr;
};

TEST_F(ConfiguratorTest, V93ChannelsBusesAndGroups) {
    Make(BoardDescribe(Identity(174)));
    ASSERT_EQ(CSystemConfigurator::totVCs, 6u);
    EXPECT_STREQ(CSystemConfigurator::ConnectivitiesGet(0)->name, "BackWide");
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(2)->sensorBus, 2);
    // Beyond the table: a channel wired to nothing, never a read past it.
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(6)->sensorBus, kNotWired);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(SIZE_MAX)->AUX, kNotWired);
    // Buses 0, 2 and 3 carry cameras; 1 is a placeholder.
    EXPECT_FALSE(configurator->SMBInstanceGet(0)->IsDummy());
    EXPECT_TRUE(configurator->SMBInstanceGet(1)->IsDummy());
    EXPECT_FALSE(configurator->SMBInstanceGet(2)->IsDummy());
    // Groups {0, 1} and {2, 3}: a channel is its own master until its group has one.
    EXPECT_EQ(CSystemConfigurator::vcList[3].multiC, 1);
    EXPECT_EQ(CSystemConfigurator::vcList[4].multiC, -1);
    EXPECT_EQ(CSystemConfigurator::MasterChannelGet(3), 3u);
    CSystemConfigurator::MasterChannelSet(2, 3);
    EXPECT_EQ(CSystemConfigurator::MasterChannelGet(2), 3u);
    EXPECT_EQ(CSystemConfigurator::MasterChannelGet(3), 3u);
    CSystemConfigurator::MasterChannelSet(4, 0);  // No group: nothing changes.
    EXPECT_EQ(CSystemConfigurator::MasterChannelGet(4), 4u);
    EXPECT_EQ(CSystemConfigurator::Master3AChannelGet(0), 0u);
    // The sensor drivers read the board through their own interface.
    ASSERT_EQ(CSensorBoard::instance, configurator);
    // The board number the drivers compare is the platform's, not a revision letter.
    EXPECT_EQ(CSensorBoard::instance->BoardIdGet(), 174u);
    EXPECT_EQ(CSensorBoard::instance->LpdpOutputLevelGet(2), 450);
    EXPECT_EQ(CSensorBoard::instance->LpdpLaneSwapGet(4), 7u);
    // The depth camera's receiver link is its record's, not its channel number; a front camera
    // without LPDP, and a channel the board does not have, have none.
    EXPECT_EQ(CSensorBoard::instance->LpdpPortGet(5), 4);
    EXPECT_EQ(CSensorBoard::instance->LpdpPortGet(2), -1);
    EXPECT_EQ(CSensorBoard::instance->LpdpPortGet(6), -1);
}

// Start-up marks its steps in the profiler and makes the shared table calculator, which goes
// with the configurator.
TEST_F(ConfiguratorTest, StartUpMarksItsStepsAndOwnsTheTableCalculator) {
    CTimeProfiler profiler(
        "TimeProfiler", root(), 16, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    CTimeProfiler::instance = &profiler;
    profiler.ProfilingBegin();
    Make(BoardDescribe(Identity(174)));
    CTimeProfiler::instance = nullptr;
    std::vector<std::string> names;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 16)
        names.emplace_back(profiler.Event(i).name);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], FwMarkEventLabel(380));
    EXPECT_EQ(names[3], FwMarkEventLabel(383));
    EXPECT_NE(AlgoMisc::mpInstance, nullptr);
    delete configurator;
    configurator = nullptr;
    EXPECT_EQ(AlgoMisc::mpInstance, nullptr);
}

TEST_F(ConfiguratorTest, SharedLinesAreCountedAndOthersDrivenEachTime) {
    sBoard board = BoardDescribe(Identity(174));
    board.gpioMap = kMap;
    board.sharedGpios = kShared;
    Make(board);
    using Drive = std::pair<uint32_t, bool>;
    EXPECT_TRUE(configurator->GpioSet(0, true));
    EXPECT_TRUE(configurator->GpioSet(0, true));
    EXPECT_TRUE(configurator->GpioSet(0, false));
    EXPECT_EQ(gpio->driven, (std::vector<Drive>{{0, true}}));  // Still one user.
    EXPECT_EQ(configurator->GpioRead(0), 1);
    configurator->GpioSet(0, false);
    configurator->GpioSet(0, false);  // Unbalanced: warned, and low again.
    EXPECT_EQ(gpio->driven, (std::vector<Drive>{{0, true}, {0, false}, {0, false}}));
    gpio->driven.clear();
    configurator->GpioSet(1, true);
    configurator->GpioSet(1, true);
    EXPECT_EQ(gpio->driven, (std::vector<Drive>{{1, true}, {1, true}}));
    // A pin beyond its driver, a line without one and a number beyond the map drive nothing.
    gpio->driven.clear();
    EXPECT_FALSE(configurator->GpioSet(2, true));
    EXPECT_FALSE(configurator->GpioSet(3, true));
    EXPECT_FALSE(configurator->GpioSet(4, true));
    EXPECT_EQ(configurator->GpioRead(4), 0);
    EXPECT_EQ(configurator->GpioIsrClear(4), 1);
    EXPECT_TRUE(gpio->driven.empty());
    // The GPIO suspend forgets the counts: the next "on" drives the line again.
    configurator->GpioSet(0, true);
    configurator->GpioSuspend();
    gpio->driven.clear();
    configurator->GpioSet(0, true);
    EXPECT_EQ(gpio->driven, (std::vector<Drive>{{0, true}}));
}

TEST_F(ConfiguratorTest, TimerPoolHandsOutFreeTimersOnly) {
    Make(BoardDescribe(Identity(200)));
    // Stand-in timers: the pool only compares their addresses.
    std::array<int, 4> places{};
    for (size_t i = 0; i < 4; i++) {
        configurator->m_timers[i] = {reinterpret_cast<CISPTimer*>(&places[i]), true};
    }
    std::array<CISPTimer*, 4> taken{};
    for (CISPTimer*& timer : taken) {
        timer = configurator->ISPTimerGet();
        ASSERT_NE(timer, nullptr);
    }
    EXPECT_EQ(configurator->ISPTimerGet(), nullptr);
    configurator->ISPTimerReturn(nullptr);
    configurator->ISPTimerReturn(reinterpret_cast<CISPTimer*>(&taken));
    EXPECT_EQ(configurator->ISPTimerGet(), nullptr);
    configurator->ISPTimerReturn(taken[1]);
    EXPECT_EQ(configurator->ISPTimerGet(), taken[1]);
    configurator->m_timers = {};
}

TEST_F(ConfiguratorTest, ParametersResetAndClockNames) {
    Make(BoardDescribe(Identity(200)));
    configurator->StatsMasterSet(2);
    configurator->DefaultISPClkControlSet(ISP_CLOCK_HIGH, 400);
    EXPECT_EQ(configurator->DefaultISPClkInMHzGet(), 400u);
    configurator->ResetParams();
    EXPECT_EQ(configurator->StatsMasterGet(), -1);
    EXPECT_EQ(configurator->DefaultISPClkInMHzGet(), 0u);
    EXPECT_EQ(configurator->ISPClockToMHzConvert(ISP_CLOCK_LOW), 300u);
    EXPECT_EQ(configurator->ISPClockToMHzConvert(ISP_CLOCK_HIGH), 533u);
    EXPECT_EQ(configurator->ISPClockToMHzConvert(ISP_CLOCK_MEDIUM), 0u);
    EXPECT_EQ(configurator->SpecialFn(4242, 1, 2, 3), 0u);
    configurator->SpecialFn(1010, 0, 7, 0);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(0)->AUX, 7);
    configurator->SpecialFn(1010, 9, 7, 0);  // Beyond the table: ignored.
}

}  // namespace
