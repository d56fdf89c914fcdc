// The projector's thermal cut-off against the driver chip's NTC converter and the module's
// temperature monitor: off above 70 C, back only when every reading shows it below 60 C, and off
// whenever a reading fails.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/projector/wombat_chip.h"
#include "sim/world/camera/emitter_temperature.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ShrikeChip;
using sim::camera::WombatChip;

// The coprocessor's request service, straight to the monitor's model.
class Link final : public ProjectorMonitorLink {
public:
    explicit Link(WombatChip& chip) : m_chip(chip) {}
    int MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) override {
        return device == WombatChip::kAddress && m_chip.Read(reg, {buffer, length}) ? 0 : -1;
    }
    int MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) override {
        return device == WombatChip::kAddress && m_chip.Write(reg, value) ? 0 : -1;
    }

private:
    WombatChip& m_chip;
};

// One 10-bit code in all three samples of the NTC block.
void NtcCode(ShrikeChip& chip, uint32_t code) {
    const uint32_t word = code | code << 10 | code << 20;
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    chip.SetNtcAdc(bytes);
}

class ShrikeThermalTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_chip.PowerChanged(true);
        m_bus->Attach(ShrikeChip::kAddress, m_chip);
    }
    void TearDown() override {
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    CStrobeShrike& Driver(bool withMonitor = true) {
        if (!m_driver) {
            m_driver.reset(CStrobeShrike::IsAttached(m_bus.get(), "Shrike", nullptr, 0, nullptr, {},
                                                     withMonitor ? &m_link : nullptr));
            m_driver->AllowOn();
            m_driver->ProjectorModeControl(&kShrikeDefaultModes[1]);
            m_driver->LEDTorchControl(CStrobeShrike::kConfigure);
            m_driver->LEDTorchControl(CStrobeShrike::kSwitchOn);
            Sleep(33);  // the first frame comes after the monitor's first conversion
        }
        return *m_driver;
    }
    // One streaming frame: the flood applied and programmed, then the temperatures read.
    sProjectorTemperature Frame() {
        Driver().ProjectorModeControl(&kShrikeDefaultModes[1]);
        Driver().LEDTorchControl(CStrobeShrike::kConfigure);
        sProjectorTemperature t{};
        t.readMonitor = 1;
        Driver().ProjectorTemperatureReadGet(&t);
        Sleep(33);
        return t;
    }
    // Frames until the chip stops firing, at most `limit`; `limit` + 1 when it never stops.
    int FramesUntilOff(int limit) {
        for (int frame = 1; frame <= limit; frame++) {
            Frame();
            if (!m_chip.Firing())
                return frame;
        }
        return limit + 1;
    }

    ShrikeChip m_chip;
    WombatChip m_monitor{[] { return Now(); }};
    Link m_link{m_monitor};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CStrobeShrike> m_driver;
};

TEST_F(ShrikeThermalTest, ConvertersReadTheModelsTemperatures) {
    for (const double degrees : {-5.0, 25.0, 60.0, 75.0})
        EXPECT_NEAR(CStrobeShrike::NtcDegrees(ShrikeChip::NtcCode(degrees)), degrees, 0.5);
    EXPECT_EQ(CStrobeShrike::DieDegrees(709), 27.0f);
    EXPECT_EQ(CStrobeShrike::NtcDegrees(0), kNoTemperature);
    EXPECT_EQ(CStrobeShrike::NtcDegrees(1023), kNoTemperature) << "the converter's top";
    EXPECT_TRUE(IsTemperatureReading(CStrobeShrike::NtcDegrees(1022)));

    m_chip.SetNtcDegrees(41.0);
    m_monitor.SetDegrees(45.8);
    Driver();
    Frame();  // the monitor's first result comes a frame after its start
    const sProjectorTemperature t = Frame();
    EXPECT_NEAR(t.activeNtc, 41.0, 0.5);
    EXPECT_NEAR(t.idleNtc, 41.0, 0.5);
    EXPECT_NEAR(t.monitorTemp, 45.8, 2.58);
    EXPECT_TRUE(m_chip.Firing());
    EXPECT_EQ(t.overTempFlags, 0);
}

TEST_F(ShrikeThermalTest, HotNtcCutsOffWithinThreeFramesAndComesBackOnlyWhenAllIsCool) {
    m_chip.SetNtcDegrees(40.0);
    m_monitor.SetDegrees(40.0);
    Driver();
    Frame();
    Frame();
    ASSERT_TRUE(m_chip.Firing());

    m_chip.SetNtcDegrees(75.0);
    EXPECT_LE(FramesUntilOff(3), 3);
    EXPECT_TRUE(Driver().ThermalOff());
    EXPECT_NE(Driver().ValidateConfig(0) & projector_check::kOverheat, 0);
    sProjectorTemperature t = Frame();
    EXPECT_EQ(t.overTempFlags, 2);

    // While it is held off only the reduced flood fires, one frame in eleven.
    int lit = 0;
    for (int frame = 0; frame < 22; frame++) {
        Frame();
        if (m_chip.Firing()) {
            lit++;
            EXPECT_LE(m_chip.OutputCurrentUa(1), 394'000u + 9860);
        }
    }
    EXPECT_EQ(lit, 2);

    // The NTC cool, the monitor warm: held off.
    m_monitor.SetDegrees(65.0);
    Frame();
    m_chip.SetNtcDegrees(50.0);
    for (int frame = 0; frame < 4; frame++)
        Frame();
    EXPECT_TRUE(Driver().ThermalOff());
    // Both below 60 C: back on.
    m_monitor.SetDegrees(50.0);
    Frame();
    Frame();
    EXPECT_FALSE(Driver().ThermalOff());
    Frame();
    EXPECT_TRUE(m_chip.Firing());
}

TEST_F(ShrikeThermalTest, StreamingHeatsTheEmitterUntilItCutsOffThenCoolsBack) {
    sim::world::EmitterTemperature emitter;
    Driver();
    int cutOffs = 0;
    int recoveries = 0;
    int hotFrames = 0;  // frames in a row with the emitter at 70 C or more
    bool wasOff = false;
    for (int frame = 0; frame < 900; frame++) {
        m_chip.SetNtcDegrees(emitter.degrees);
        m_monitor.SetDegrees(emitter.degrees);
        Frame();
        // About a volt across the emitter at the drive's current.
        const double amps = (m_chip.OutputCurrentUa(0) + m_chip.OutputCurrentUa(1)) / 1e6;
        emitter.Step(0.033, m_chip.Firing() ? amps : 0.0);
        hotFrames = emitter.degrees >= 70.0 ? hotFrames + 1 : 0;
        if (hotFrames > 3 && m_chip.Firing())
            EXPECT_LE(m_chip.OutputCurrentUa(1), 394'000u + 9860) << "frame " << frame;
        const bool off = Driver().ThermalOff();
        if (off && !wasOff)
            cutOffs++;
        if (!off && wasOff) {
            recoveries++;
            EXPECT_LT(emitter.degrees, 60.0 + 2.58) << "frame " << frame;
        }
        wasOff = off;
    }
    EXPECT_GE(cutOffs, 2);
    EXPECT_GE(recoveries, 1);
}

TEST_F(ShrikeThermalTest, CutOffAtSeventyDegreesExactly) {
    // The codes on either side of 70 C by the driver's own curve.
    uint32_t hot = 1;
    while (CStrobeShrike::NtcDegrees(hot + 1) >= 70.0f)
        hot++;
    ASSERT_GE(CStrobeShrike::NtcDegrees(hot), 70.0f);
    ASSERT_LT(CStrobeShrike::NtcDegrees(hot + 1), 70.0f);
    Driver();
    NtcCode(m_chip, hot + 1);
    for (int frame = 0; frame < 5; frame++)
        Frame();
    EXPECT_FALSE(Driver().ThermalOff());
    EXPECT_TRUE(m_chip.Firing());
    NtcCode(m_chip, hot);
    EXPECT_LE(FramesUntilOff(3), 3);
}

// Cut off by a hot module, the projector comes back only when the NTC reads below 60 C and the
// monitor does too. The NTC rows take the two codes on either side of 60 C by the driver's own
// curve; the monitor reads whole degrees in steps of 2.58, so 60 is held and 58, the step below,
// is not.
struct RecoveryRow {
    const char* name;
    bool ntcAtSixty;  // else the code just below 60 C
    double monitor;   // the model's degrees
    bool held;
};
void PrintTo(const RecoveryRow& row, std::ostream* os) {
    *os << row.name;
}

class ShrikeRecoveryTest : public ShrikeThermalTest,
                           public testing::WithParamInterface<RecoveryRow> {};

TEST_P(ShrikeRecoveryTest, ItComesBackOnlyWithEveryReadingBelowSixtyDegrees) {
    const RecoveryRow& row = GetParam();
    uint32_t warm = 1;  // the coolest code that still reads 60 C or more
    while (CStrobeShrike::NtcDegrees(warm + 1) >= CStrobeShrike::kRecoverDegrees)
        warm++;
    ASSERT_LT(CStrobeShrike::NtcDegrees(warm + 1), CStrobeShrike::kRecoverDegrees);
    m_monitor.SetDegrees(30.0);
    NtcCode(m_chip, ShrikeChip::NtcCode(75.0));
    Driver();
    ASSERT_LE(FramesUntilOff(3), 3);
    ASSERT_TRUE(Driver().ThermalOff());

    NtcCode(m_chip, row.ntcAtSixty ? warm : warm + 1);
    m_monitor.SetDegrees(row.monitor);
    sProjectorTemperature t{};
    for (int frame = 0; frame < 5; frame++)
        t = Frame();
    EXPECT_EQ(Driver().ThermalOff(), row.held)
        << "NTC " << t.activeNtc << ", monitor " << t.monitorTemp;
    Frame();
    if (row.held)
        EXPECT_LE(m_chip.OutputCurrentUa(1), 394'000u + 9860);
    else
        EXPECT_TRUE(m_chip.Firing() && m_chip.OutputCurrentUa(1) > 1'000'000u);
}

INSTANTIATE_TEST_SUITE_P(AtSixtyDegrees, ShrikeRecoveryTest,
                         testing::Values(RecoveryRow{"NtcAtSixty", true, 30.0, true},
                                         RecoveryRow{"NtcJustBelow", false, 30.0, false},
                                         RecoveryRow{"MonitorAtSixty", false, 61.0, true},
                                         RecoveryRow{"MonitorAtFiftyEight", false, 58.4, false}),
                         [](const testing::TestParamInfo<RecoveryRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ShrikeThermalTest, WithoutTheMonitorOnlyAResetBringsItBack) {
    m_chip.SetNtcDegrees(75.0);
    Driver(/*withMonitor=*/false);
    EXPECT_LE(FramesUntilOff(3), 3);
    m_chip.SetNtcDegrees(25.0);
    for (int frame = 0; frame < 5; frame++)
        Frame();
    EXPECT_TRUE(Driver().ThermalOff());
    Driver().Reset();
    EXPECT_FALSE(Driver().ThermalOff());
}

TEST_F(ShrikeThermalTest, AMonitorRemovedWhileCutOffLeavesItHeldUntilAMonitorReadsCool) {
    const struct {
        const char* how;
        void (*remove)(CStrobeShrike&);
    } kCases[] = {
        {"debug command", [](CStrobeShrike& d) { d.SpecialFn(8, d.DebugKeyGet(4), 0, 0); }},
        {"detached", [](CStrobeShrike& d) { d.MonitorAttach(nullptr); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.how);
        m_driver.reset();
        m_chip.SetNtcDegrees(75.0);
        m_monitor.SetDegrees(40.0);  // its last reading is cool
        Driver();
        EXPECT_LE(FramesUntilOff(4), 4);
        ASSERT_TRUE(Driver().ThermalOff());
        c.remove(Driver());
        m_chip.SetNtcDegrees(25.0);
        for (int frame = 0; frame < 5; frame++)
            EXPECT_EQ(Frame().monitorTemp, kNoTemperature);
        EXPECT_TRUE(Driver().ThermalOff()) << "the NTC alone brought it back";
        // A monitor again, reading cool: back on.
        Driver().MonitorAttach(&m_link);
        for (int frame = 0; frame < 3; frame++)
            Frame();
        EXPECT_FALSE(Driver().ThermalOff());
    }
}

TEST_F(ShrikeThermalTest, EveryFailedReadingSwitchesItOff) {
    struct Case {
        const char* what;
        void (*fail)(ShrikeChip&, WombatChip&);
        void (*mend)(ShrikeChip&, WombatChip&);
    };
    const Case cases[] = {
        {"NTC converter does not answer", [](ShrikeChip& c, WombatChip&) { c.SetNack(true); },
         [](ShrikeChip& c, WombatChip&) { c.SetNack(false); }},
        {"monitor does not answer", [](ShrikeChip&, WombatChip& w) { w.SetNack(true); },
         [](ShrikeChip&, WombatChip& w) { w.SetNack(false); }},
        {"monitor stays busy", [](ShrikeChip&, WombatChip& w) { w.SetStuckBusy(true); },
         [](ShrikeChip&, WombatChip& w) { w.SetStuckBusy(false); }},
        {"NTC converter answers code 0", [](ShrikeChip& c, WombatChip&) { NtcCode(c, 0); },
         [](ShrikeChip& c, WombatChip&) { c.SetNtcDegrees(30.0); }},
        {"NTC converter at its top (an open thermistor)",
         [](ShrikeChip& c, WombatChip&) { NtcCode(c, 1023); },
         [](ShrikeChip& c, WombatChip&) { c.SetNtcDegrees(30.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_driver.reset();
        m_chip.SetNtcDegrees(30.0);
        m_monitor.SetDegrees(30.0);
        Driver();
        Frame();
        Frame();
        ASSERT_TRUE(m_chip.Firing());
        c.fail(m_chip, m_monitor);
        Frame();
        c.mend(m_chip, m_monitor);
        EXPECT_TRUE(Driver().ThermalOff());
        // The next frame is shaped dark; its good readings of a cool module bring it back.
        Frame();
        EXPECT_FALSE(m_chip.Firing());
        Frame();
        Frame();
        EXPECT_FALSE(Driver().ThermalOff());
        EXPECT_TRUE(m_chip.Firing());
    }
}

// The bus sends queued writes on its own time and tells of one that failed only through its error
// count. A chip that was silent when the cut-off was sent still fires at full drive when it answers
// again: the next frame must program it, not skip what the driver last sent. Other drivers of the
// bus take back failures of their own probes from that count, and that must not hide the
// cut-off's (with the parameter set, they take back as many as the cut-off's writes counted).
class ShrikeMissedCutOffTest : public ShrikeThermalTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(ShrikeMissedCutOffTest, ACutOffThatASilentChipMissedReachesItWhenItAnswersAgain) {
    m_chip.SetNtcDegrees(30.0);
    m_monitor.SetDegrees(30.0);
    Driver();
    Frame();
    ASSERT_TRUE(m_chip.Firing());
    m_bus->SendLater(true);
    m_chip.SetNack(true);
    Frame();
    const uint32_t seen = m_bus->ErrorCountGet();
    m_bus->Send();
    m_chip.SetNack(false);
    if (GetParam())
        m_bus->ErrorCountAdjust(-static_cast<int32_t>(m_bus->ErrorCountGet() - seen));
    ASSERT_TRUE(Driver().ThermalOff());
    ASSERT_TRUE(m_chip.Firing()) << "the silent chip took none of the cut-off's writes";
    Frame();
    EXPECT_FALSE(m_chip.Firing());
    m_bus->SendLater(false);
}

INSTANTIATE_TEST_SUITE_P(TakeBack, ShrikeMissedCutOffTest, ::testing::Bool());

// Before its first pulse after a reset the chip has no active NTC sample: the start of a stream
// goes by the block's idle and standby samples, neither cut off for good nor lit when hot; once
// an active sample has come, a missing one is a failed reading again.
TEST_F(ShrikeThermalTest, BeforeTheFirstActiveSampleTheIdleNtcGuardsTheStart) {
    const auto block = [](ShrikeChip& chip, uint32_t active, uint32_t standby, uint32_t idle) {
        const uint32_t word = active | standby << 10 | idle << 20;
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16),
                                  static_cast<uint8_t>(word >> 24)};
        chip.SetNtcAdc(bytes);
    };
    const uint32_t cool = ShrikeChip::NtcCode(30.0);
    const uint32_t hot = ShrikeChip::NtcCode(75.0);
    const struct {
        const char* what;
        uint32_t standby, idle;
        bool lit;
    } kCases[] = {
        {"idle and standby cool", cool, cool, true},
        {"only the standby sample", cool, 0, true},
        {"idle hot", cool, hot, false},
        {"standby hot, no idle", hot, 0, false},
        {"no NTC sample at all", 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        m_driver.reset();
        m_monitor.SetDegrees(30.0);
        block(m_chip, 0, c.standby, c.idle);
        Driver();
        for (int frame = 0; frame < 4; frame++)
            Frame();
        EXPECT_EQ(m_chip.Firing(), c.lit);
        EXPECT_EQ(Driver().ThermalOff(), !c.lit);
    }
    // The first active sample came: a missing one now is a fault, until a reset.
    block(m_chip, cool, cool, cool);
    Frame();
    Frame();
    ASSERT_FALSE(Driver().ThermalOff());
    block(m_chip, 0, cool, cool);
    Frame();
    EXPECT_TRUE(Driver().ThermalOff());
    Driver().Reset();
    Driver().AllowOn();
    Driver().LEDTorchControl(CStrobeShrike::kSwitchOn);
    for (int frame = 0; frame < 4; frame++)
        Frame();
    EXPECT_FALSE(Driver().ThermalOff());
    EXPECT_TRUE(m_chip.Firing());
}

// Once active samples have come, a newest one that is no reading leaves the temperature unknown,
// whatever the mean of the last three says: after two hot samples a code 0 averages to far below
// freezing, which must not pass for a cool module. The frame's metadata and the host's query read
// the stored values after each frame; they must not bring the projector back either, or the next
// frame would be applied at full drive before its own read cuts it again.
TEST_F(ShrikeThermalTest, AMissingSampleAfterHotOnesKeepsItCutOff) {
    const uint32_t cool = ShrikeChip::NtcCode(30.0);
    const struct {
        const char* what;
        uint32_t standby, idle;  // beside an active sample of code 0
    } kCases[] = {
        {"no NTC sample, the mean far below freezing", 0, 0},
        {"idle and standby samples cool", cool, cool},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        m_driver.reset();
        m_monitor.SetDegrees(30.0);
        NtcCode(m_chip, ShrikeChip::NtcCode(100.0));
        Driver();
        Frame();
        Frame();
        ASSERT_TRUE(Driver().ThermalOff());
        const uint32_t word = c.standby << 10 | c.idle << 20;
        const uint8_t block[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16),
                                  static_cast<uint8_t>(word >> 24)};
        m_chip.SetNtcAdc(block);
        for (int frame = 0; frame < 4; frame++) {
            Driver().ProjectorModeControl(&kShrikeDefaultModes[1]);
            Driver().LEDTorchControl(CStrobeShrike::kConfigure);
            EXPECT_LE(m_chip.OutputCurrentUa(1), 394'000u + 9860) << "frame " << frame;
            sProjectorTemperature t{};
            t.readMonitor = 1;
            Driver().ProjectorTemperatureReadGet(&t);
            EXPECT_TRUE(Driver().ThermalOff()) << "frame " << frame << ", mean " << t.activeNtc;
            sProjectorTemperature cached{};
            cached.skipRead = 1;
            Driver().ProjectorTemperatureReadGet(&cached);
            EXPECT_TRUE(Driver().ThermalOff()) << "cached, frame " << frame;
            Sleep(33);
        }
    }
}

TEST_F(ShrikeThermalTest, ActiveNtcAveragesTheValidSamples) {
    Driver();
    const auto code = [](double degrees) { return ShrikeChip::NtcCode(degrees); };
    NtcCode(m_chip, code(40.0));
    Frame();
    NtcCode(m_chip, 0);  // a sample the converter reports as not available
    Frame();
    NtcCode(m_chip, code(42.0));
    const sProjectorTemperature t = Frame();
    EXPECT_NEAR(t.activeNtc, 41.0, 0.5);
}

TEST_F(ShrikeThermalTest, OtpGivesLimitsSerialAndMemory) {
    CStrobeShrike& d = Driver();
    // The fixture's codes 190, 160 and 45.
    EXPECT_EQ(d.MaxCurrent(0), (190u * 9860 + 990) / 1000);
    EXPECT_EQ(d.MaxCurrent(1), (160u * 9860 + 990) / 1000);
    EXPECT_EQ(d.MaxCurrent(2), (45u * 8297 - 81'980) / 1000);
    const uint8_t serial[10] = {0x0A, 0x3C, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10};
    EXPECT_TRUE(std::equal(serial, serial + 10, d.SerialNumber()));

    uint8_t buffer[10] = {};
    EXPECT_EQ(d.NVMDataGet(kProjectorDriverChip, 60, buffer, 10), 4u);
    EXPECT_EQ(buffer[3], m_chip.Register(0xFF));
    EXPECT_EQ(d.NVMDataGet(kProjectorDriverChip, 0, buffer, 10), 0u);
    EXPECT_EQ(d.NVMDataGet(kProjectorDriverChip, 64, buffer, 10), 0u);
    EXPECT_EQ(d.NVMDataGet(kProjectorModule, 0, buffer, 10), 0u);

    m_chip.ClearLog();
    EXPECT_EQ(d.ChangeOTPPage(2), 1);
    EXPECT_TRUE(m_chip.log().empty());
    EXPECT_EQ(d.ChangeOTPPage(1), 0);
    EXPECT_EQ(m_chip.Register(0x24), 1);

    // The emitter's own record sets the pattern's calibration, which the pattern mode uses.
    uint8_t record[32] = "SN000000000ZQVT";
    d.SetMartenSN(record);
    ProjectorSpec spec{};
    d.GetProjectorSpec(&spec);
    EXPECT_EQ(spec.calPatternCurrent, 1754u);
    EXPECT_EQ(spec.calPatternWidth, 2500u);
    EXPECT_EQ(spec.limits[1].valueA, 200'000u);
    ProjectorMode mode{};
    d.ProjectorModeControl(static_cast<eStrobeType>(projector_type::kPattern), 0, 255, 0, &mode);
    EXPECT_EQ(mode.group[2].current, 1754u);
    EXPECT_EQ(mode.group[2].width, 2500u);
}

TEST_F(ShrikeThermalTest, DebugRowsPrintTheSerialAndTheMonitorAndLeaveTheLimits) {
    CStrobeShrike& d = Driver();
    d.SpecialFn(1, d.DebugKeyGet(0), 0, 1000);
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    d.SpecialFn(1, 6, 0, 0);
    EXPECT_NE(logged.Text().find("SHRIKE - SN: 0a3c1716151413121110\n"), std::string::npos)
        << logged.Text();
    EXPECT_EQ(d.MaxCurrent(0), 1000u) << "printing the serial number keeps a set maximum";

    m_monitor.SetDegrees(50.0);
    m_monitor.SetStatus(0x5A);
    logged.Clear();
    EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(d.SpecialFn(8, 5, 0, 0))), 50, 2.58);
    EXPECT_EQ(d.SpecialFn(8, 4, 0, 0), 0x5Au);
    EXPECT_NE(logged.Text().find("WOMBAT temp: "), std::string::npos) << logged.Text();
    EXPECT_NE(logged.Text().find("WOMBAT status: 5a\n"), std::string::npos) << logged.Text();
}

TEST_F(ShrikeThermalTest, MonitorConvertsWithItsOffsetAndReturnsThePreviousResult) {
    EXPECT_EQ(CWombat::Degrees(20, 20), 30);
    std::unique_ptr<CWombat> monitor(CWombat::IsAttached(&m_link, "YG", nullptr));
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->Present());
    m_monitor.SetDegrees(40.0);
    Sleep(10);
    m_monitor.SetDegrees(60.0);  // after the conversion that the probe started
    const unsigned before = m_monitor.conversions();
    EXPECT_NEAR(monitor->GetTemperature(true), 60, 2.58);
    EXPECT_EQ(m_monitor.conversions(), before + 1) << "and started the next";
    EXPECT_NEAR(monitor->GetTemperature(false), 60, 2.58);
    m_monitor.SetStuckBusy(true);
    EXPECT_EQ(monitor->GetTemperature(false), CWombat::kNoTemperature);
    EXPECT_EQ(CWombat::IsAttached(nullptr, "YG", nullptr), nullptr);
}

}  // namespace
