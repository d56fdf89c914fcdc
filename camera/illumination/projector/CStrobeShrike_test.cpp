// The projector driver against the driver chip's model: what reaches the chip's registers, and
// that every path that is not an allowed switch-on leaves the chip in standby.

#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/projector/projector_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ShrikeChip;

ProjectorMode Flood() {
    return kShrikeDefaultModes[1];  // output 1 at 1529 mA, 2940 us
}
ProjectorMode Pattern() {
    return kShrikeDefaultModes[5];  // output 2 at 222 mA, 1000 us
}

class ShrikeTest : public kfx::testing::FrameworkTest {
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
    CStrobeShrike& Driver() {
        if (!m_driver)
            m_driver.reset(CStrobeShrike::IsAttached(m_bus.get(), "Shrike", nullptr, 0));
        return *m_driver;
    }
    // The driver applied `mode` and asked for `request`; the writes that reached the chip.
    std::vector<ShrikeChip::Logged> Apply(const ProjectorMode& mode, uint32_t request) {
        m_chip.ClearLog();
        Driver().ProjectorModeControl(&mode);
        Driver().LEDTorchControl(request);
        return m_chip.log();
    }
    // The outputs programmed and selected in standby, then released.
    std::vector<ShrikeChip::Logged> Frame(const ProjectorMode& mode) {
        Apply(mode, CStrobeShrike::kConfigure);
        return Apply(mode, CStrobeShrike::kSwitchOn);
    }

    ShrikeChip m_chip;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CStrobeShrike> m_driver;
};

TEST_F(ShrikeTest, ProbeAcceptsOnlyTheKnownChips) {
    struct Case {
        uint16_t id;
        uint8_t version;
        bool accepted;
    };
    for (const Case& c :
         {Case{0x01B6, 0x20, true}, Case{0x01B6, 0x00, true}, Case{0x00B6, 0x10, true},
          Case{0x00B6, 0x11, false}, Case{0x02B6, 0x20, false}}) {
        ShrikeChip chip(c.id, c.version);
        chip.PowerChanged(true);
        sensor_rig::DirectBus bus;
        bus.Attach(ShrikeChip::kAddress, chip);
        std::unique_ptr<CStrobeShrike> driver(CStrobeShrike::IsAttached(&bus, "S", nullptr, 0));
        EXPECT_EQ(driver != nullptr, c.accepted) << std::hex << c.id << " " << int{c.version};
        if (driver) {
            EXPECT_EQ(driver->IDGet(), c.id);
            EXPECT_EQ(driver->StrobeKindGet(), 4u);
            EXPECT_FALSE(chip.Released()) << "a new driver leaves the projector off";
        }
    }
    // A bus with no chip: no driver from either probe, and the failed reads are taken back.
    sensor_rig::DirectBus empty;
    const uint32_t errors = empty.ErrorCountGet();
    EXPECT_EQ(ProjectorProbe(&empty, "S", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(TofLaserProbe(&empty, "T", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(empty.ErrorCountGet(), errors);
}

TEST_F(ShrikeTest, SwitchOnProgramsTheModeAndReleasesStandby) {
    Driver().AllowOn();
    Frame(Flood());
    EXPECT_TRUE(m_chip.Released());
    EXPECT_TRUE(m_chip.Firing());
    EXPECT_EQ(m_chip.Register(0x4C), 155) << "1529 mA on output 1";
    EXPECT_EQ(m_chip.Register(0x4B), 0);
    EXPECT_EQ(m_chip.Register(0x55), 0x1F);
    EXPECT_EQ(m_chip.Register(0x5F), 6) << "1100 mV idle voltage";

    // The same mode again: the shadow holds everything but the standby switch.
    const auto again = Apply(Flood(), CStrobeShrike::kSwitchOn);
    EXPECT_EQ(again, (std::vector<ShrikeChip::Logged>{{0x2E, 0x69}}));
}

TEST_F(ShrikeTest, ConfiguringAlternatesOutputsWithoutReleasing) {
    Driver().AllowOn();
    Apply(Flood(), CStrobeShrike::kConfigure);
    EXPECT_EQ(m_chip.Register(0x4C), 155);
    EXPECT_EQ(m_chip.OutputSelect(), 2);
    EXPECT_FALSE(m_chip.Released());
    // In standby the stored mode shows no current.
    EXPECT_EQ(Driver().GetProjectorMode().group[0].current, 0u);

    Apply(Pattern(), CStrobeShrike::kConfigure);
    EXPECT_EQ(m_chip.Register(0x4D), 37) << "222 mA on output 2";
    EXPECT_EQ(m_chip.OutputSelect(), 4);
    Apply(Flood(), CStrobeShrike::kConfigure);
    EXPECT_EQ(m_chip.OutputSelect(), 2);
}

TEST_F(ShrikeTest, EveryRefusedSwitchOnLeavesTheChipInStandby) {
    // Not allowed yet.
    auto writes = Apply(Flood(), CStrobeShrike::kSwitchOn);
    EXPECT_FALSE(m_chip.Released());
    EXPECT_NE(std::find(writes.begin(), writes.end(), ShrikeChip::Logged{0x31, 0x10}),
              writes.end());
    EXPECT_EQ(Driver().ProjectorIsFiring(30 * 256, nullptr, nullptr), 0);

    // Allowed, then switched off.
    Driver().AllowOn();
    Frame(Flood());
    ASSERT_TRUE(m_chip.Firing());
    Apply(Flood(), CStrobeShrike::kSwitchOff);
    EXPECT_FALSE(m_chip.Released());
    EXPECT_EQ(Driver().GetProjectorMode().group[0].current, 0u);

    // Locked down: nothing switches it on again.
    Driver().LockDown();
    Driver().AllowOn();
    Apply(Flood(), CStrobeShrike::kSwitchOn);
    EXPECT_FALSE(m_chip.Released());
}

// The bus sends queued writes on its own time; whoever switches the projector off tells the radar
// beside it that the light is out as soon as the switch-off returns.
TEST_F(ShrikeTest, AStandbyHasReachedTheChipWhenItReturns) {
    Driver().AllowOn();
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full standby" : "standby");
        Frame(Flood());
        ASSERT_TRUE(m_chip.Firing());
        m_bus->SendLater(true);
        Driver().Standby(!full);
        EXPECT_FALSE(m_chip.Firing());
        EXPECT_EQ(m_bus->InFlight(), 0u);
        if (full)
            EXPECT_FALSE(m_chip.Released());
        m_bus->SendLater(false);
    }
}

TEST_F(ShrikeTest, ProtectionLetsOneReducedFrameInEleven) {
    Driver().AllowOn();
    Frame(Flood());
    Driver().EnterProtectionMode(true, 0);
    // Once released, each frame reprograms the outputs and stays released.
    std::vector<uint32_t> currents;  // output 1, mA, as applied
    for (int frame = 0; frame < 24; frame++) {
        Apply(Flood(), CStrobeShrike::kConfigure);
        currents.push_back(Driver().GetProjectorMode().group[0].current);
        EXPECT_EQ(m_chip.Firing(), currents.back() != 0) << "frame " << frame;
        if (frame == 11)
            EXPECT_EQ(m_chip.Register(0x4C), 40) << "394 mA";
    }
    std::vector<uint32_t> expected(24, 0);
    expected[0] = 1529;  // the request that entered protection
    expected[11] = 394;
    expected[22] = 394;
    EXPECT_EQ(currents, expected);

    // A pattern request is reduced to the pattern entry, not to a flood.
    Driver().EnterProtectionMode(true, 0);
    for (int frame = 0; frame < 12; frame++)
        Apply(Pattern(), CStrobeShrike::kConfigure);
    EXPECT_EQ(Driver().GetProjectorMode().group[2].current, 222u);
    EXPECT_EQ(m_chip.OutputCurrentUa(1), 0u);
    EXPECT_NEAR(m_chip.OutputCurrentUa(2), 222'000, 8297);
    EXPECT_NE(Driver().ValidateConfig(0) & projector_check::kProtection, 0);
}

TEST_F(ShrikeTest, CurrentCodesSaturateAtTheirLimits) {
    struct Case {
        uint32_t microAmps;
        uint8_t output;
        uint8_t code;
    };
    CStrobeShrike& d = Driver();
    for (const Case& c :
         {Case{0, 0, 0}, Case{1'529'000, 1, 155}, Case{2'514'300, 0, 255}, Case{2'514'301, 0, 255},
          Case{40'000'000, 1, 255}, Case{0, 2, 10}, Case{222'000, 2, 37}, Case{2'032'760, 2, 255},
          Case{2'100'000, 2, 255}, Case{0xFFFFFFFF, 2, 255}})
        EXPECT_EQ(d.GetCurrentCode(c.microAmps, c.output), c.code) << c.microAmps;
    EXPECT_EQ(CStrobeShrike::SecondaryCurrentCode(163'000), 31);
    EXPECT_EQ(CStrobeShrike::SecondaryCurrentCode(2626), 0);
    EXPECT_EQ(CStrobeShrike::SecondaryCurrentCode(2627), 1);

    // A secondary output above 163 mA is held at it; its code goes out twice.
    ProjectorMode mode = Flood();
    mode.group[3].current = 500;
    d.AllowOn();
    const auto writes = Apply(mode, CStrobeShrike::kSwitchOn);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), ShrikeChip::Logged{0xE0, 31}), 2);
    EXPECT_EQ(m_chip.Register(0x48), 0x20);
}

TEST_F(ShrikeTest, PulseCountFollowsWidthRateAndOutputs) {
    // 30 frames a second of the 2940 us flood on output 1.
    EXPECT_EQ(CStrobeShrike::PulseCount(2940, 30 * 256, 1760), 73u);
    EXPECT_EQ(CStrobeShrike::PulseCount(2940, 0, 1760), 0u);
    EXPECT_EQ(CStrobeShrike::PulseCount(0, 30 * 256, 1760), 0u);

    Driver().AllowOn();
    Frame(Flood());
    bool pattern = true;
    uint32_t count = 0;
    EXPECT_EQ(Driver().ProjectorIsFiring(30 * 256, &pattern, &count), 1);
    EXPECT_FALSE(pattern);
    EXPECT_EQ(count, 73u);
    EXPECT_EQ(Driver().ProjectorIsFiring(0, &pattern, &count), 1);
    EXPECT_EQ(count, 0u);
}

TEST_F(ShrikeTest, ModesFromIlluminationTypes) {
    CStrobeShrike& d = Driver();
    struct Case {
        uint32_t type;
        uint32_t out1, out0, out2;  // mA
        uint32_t pdeType;
        uint16_t code;
        bool flood;
    };
    for (const Case& c : {Case{1, 1529, 0, 0, 5, 1, true}, Case{4, 1529, 1824, 0, 4, 2, true},
                          Case{6, 1242, 0, 0, 5, 3, true}, Case{7, 828, 986, 0, 4, 4, true},
                          Case{8, 0, 0, 0, 8, 0, false}, Case{0, 0, 0, 0, 8, 0, false},
                          Case{99, 0, 0, 0, 8, 0, false}}) {
        ProjectorMode mode{};
        d.ProjectorModeControl(static_cast<eStrobeType>(c.type), 0, 255, 0, &mode);
        EXPECT_EQ(mode.group[0].current, c.out1) << c.type;
        EXPECT_EQ(mode.group[1].current, c.out0) << c.type;
        EXPECT_EQ(mode.group[2].current, c.out2) << c.type;
        eStrobeType type{};
        uint16_t code = 0xFFFF;
        EXPECT_EQ(d.IsPDECompatible(&mode, &type, &code, nullptr), c.flood) << c.type;
        EXPECT_EQ(static_cast<uint32_t>(type), c.pdeType) << c.type;
        EXPECT_EQ(code, c.code) << c.type;
    }
    ProjectorMode pattern = Pattern();
    eStrobeType type{};
    uint16_t code = 0;
    EXPECT_FALSE(d.IsPDECompatible(&pattern, &type, &code, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(type), 3u);
    EXPECT_EQ(code, 0x1000);

    // Half intensity halves each current; a pulse width of its own takes bit 28.
    ProjectorMode half{};
    d.ProjectorModeControl(static_cast<eStrobeType>(4), 1, 128, 700, &half);
    EXPECT_EQ(half.group[0].current, 1529u * 128 / 255);
    EXPECT_EQ(half.group[1].current, 1824u * 128 / 255);
    EXPECT_EQ(half.group[3].current, 58u);
    EXPECT_EQ(half.flags, ProjectorMode::kPulseWidthValid);
    EXPECT_EQ(d.GetPrimaryPulseWidth(&half), 2940u) << "the group rule ignores bit 28";
}

TEST_F(ShrikeTest, LatchedFaultStopsTheProjectorAndIsReported) {
    Driver().AllowOn();
    Frame(Flood());
    ASSERT_TRUE(m_chip.Firing());
    m_chip.Pulse(3);
    Driver().StrobePulseCountGet(true);
    EXPECT_EQ(Driver().ValidateConfig(0), 0);

    // Bit 6 of group 0 is no fault.
    m_chip.LatchFault(0, 0x40);
    EXPECT_EQ(Driver().InterruptCheck(&Driver()), 0);

    m_chip.LatchFault(1, 0x04);
    EXPECT_FALSE(m_chip.Firing());
    EXPECT_EQ(Driver().InterruptCheck(&Driver()), 0x7E04);
    EXPECT_FALSE(Driver().Enabled());
    ProjectorError errors{};
    Driver().GetProjectorErrors(&errors);
    EXPECT_EQ(errors.faults[1], 0x04);
    EXPECT_NE(Driver().ValidateConfig(0) & projector_check::kFault, 0);
    // The stored mode shows nothing firing while the chip holds the fault.
    EXPECT_EQ(Driver().ProjectorIsFiring(30 * 256, nullptr, nullptr), 0);
}

TEST_F(ShrikeTest, UnreadableStateIsNeverReadyOrValid) {
    Driver().AllowOn();
    Frame(Flood());
    EXPECT_EQ(Driver().ProjectorState(false, nullptr), CStrobeShrike::kStateIdle);
    m_chip.NackNext(1);
    EXPECT_EQ(Driver().ProjectorState(false, nullptr), CStrobeShrike::kStateUnknown);

    m_chip.Pulse(2);
    Driver().StrobePulseCountGet(true);
    ASSERT_EQ(Driver().ValidateConfig(0), 0);
    // A refused current-code read is a mismatch, not a match.
    m_chip.NackNext(1);
    EXPECT_NE(Driver().ValidateConfig(0), 0);
    // A refused pulse-counter read leaves the counter as it was, and the count check fails.
    m_chip.NackNext(1);
    Driver().StrobePulseCountGet(true);
    EXPECT_NE(Driver().ValidateConfig(1) & projector_check::kPulseCountStuck, 0);
}

}  // namespace

namespace {

TEST_F(ShrikeTest, GuardedDebugCommandsNeedTheBoardsKey) {
    CStrobeShrike& d = Driver();
    const uint32_t before = d.MaxCurrent(0);
    // Without the key (or with a key of 0) the maximum stays.
    d.SpecialFn(1, 0x12345678, 0, 5);
    EXPECT_EQ(d.MaxCurrent(0), before);
    d.SpecialFn(1, kShrikeDebugKeysDefault[0], 0, 5);
    EXPECT_EQ(d.MaxCurrent(0), 5u);

    sShrikeSettings closed;
    closed.debugKeys[3] = 0;
    sensor_rig::DirectBus bus;
    ShrikeChip chip;
    chip.PowerChanged(true);
    bus.Attach(ShrikeChip::kAddress, chip);
    std::unique_ptr<CStrobeShrike> shut(
        CStrobeShrike::IsAttached(&bus, "S", nullptr, 0, nullptr, closed));
    shut->AllowOn();
    shut->SpecialFn(1, 0, 0, 0);  // the trim script and a continuity check
    EXPECT_FALSE(chip.Released()) << "the continuity check ends in standby";
    shut->SpecialFn(1, 0, 0, 0);
    shut->SpecialFn(1, kShrikeDebugKeysDefault[3], 0, 0);  // the test switch-on, closed here
    EXPECT_FALSE(chip.Released());
}

TEST_F(ShrikeTest, DebugRestoresTheOtpAndChecksConsistency) {
    CStrobeShrike& d = Driver();
    d.AllowOn();
    Frame(Flood());
    EXPECT_EQ(d.SpecialFn(1, kShrikeDebugKeysDefault[2], 0, 0), 0u) << "chip and driver agree";
    const uint8_t select = m_chip.Register(0x49);
    const uint8_t other[] = {0x49, static_cast<uint8_t>(select ^ 0x06)};
    m_chip.Write(other);  // a select the driver did not program
    EXPECT_NE(d.SpecialFn(1, kShrikeDebugKeysDefault[2], 0, 0), 0u) << "the output select differs";
    const uint8_t back[] = {0x49, select};
    m_chip.Write(back);
    EXPECT_EQ(d.SpecialFn(1, kShrikeDebugKeysDefault[2], 0, 0), 0u);
    m_chip.LatchFault(2, 0x01);  // the chip falls back to standby on its own
    EXPECT_NE(d.SpecialFn(1, kShrikeDebugKeysDefault[2], 0, 0), 0u);

    m_chip.ClearLog();
    d.SetDebugEntry(1);
    bool wroteTrimAccess = false;
    int otpWrites = 0;
    for (const ShrikeChip::Logged& w : m_chip.log()) {
        wroteTrimAccess |= w.reg == 0xBF;
        otpWrites += w.reg >= 0xB0 && w.reg != 0xBC;
    }
    EXPECT_FALSE(wroteTrimAccess);
    EXPECT_EQ(otpWrites, 80 - 2) << "every OTP register but the key and the trim access";
    EXPECT_EQ(m_chip.Register(0x24), 0);
}

}  // namespace
