// The time-of-flight laser driver against its chips' models: the laser emits only with every
// protection met, its intensity is scaled once and saturates, and a failed reading switches it off.

#include "camera/illumination/projector/CStrobeTalon.h"

#include <gtest/gtest.h>

#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::TalonChip;

// The chip models are members and the driver is built on the first `Driver()` call, so a test can
// set a chip's state before the probe meets it. After `m_driver.reset()` the next `Driver()`
// probes again, while the models keep whatever was last set in them.
class TalonTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(TalonChip::kAddress, m_chip);
        m_bus->Attach(0x34, m_neighbours.ovp);
        m_bus->Attach(0x10, m_neighbours.power);
        m_bus->Attach(0x51, m_neighbours.memory);
    }
    void TearDown() override {
        // The driver was given a raw pointer to the bus, so it goes first.
        m_driver.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // `IsAttached` returns null when the chip does not answer, and `AllowOn` is called on the
    // result unchecked: the first call after a reset needs an answering chip. The permission is
    // given here because `MayEmit` is false without it. The reference is good until `m_driver` is
    // reset.
    CStrobeTalon& Driver() {
        if (!m_driver) {
            m_driver.reset(CStrobeTalon::IsAttached(m_bus.get(), "Talon", nullptr, 0));
            m_driver->AllowOn();
        }
        return *m_driver;
    }
    sProjectorTemperature Temperatures() {
        sProjectorTemperature t{};
        // The cut-off and the return from it are decided inside this read, so tests call the
        // helper for that effect even when they drop the record.
        Driver().ProjectorTemperatureReadGet(&t);
        return t;
    }

    TalonChip m_chip;
    sim::camera::TofLaserNeighbours m_neighbours;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CStrobeTalon> m_driver;
};

TEST_F(TalonTest, ProbeResetsTheChipAndReadsItsModule) {
    CStrobeTalon& d = Driver();
    EXPECT_EQ(d.IDGet(), 0x0E75u);
    EXPECT_EQ(d.StrobeKindGet(), 12u);
    EXPECT_EQ(m_neighbours.power[0x01EA], 2) << "the power controller in use";
    EXPECT_EQ(d.ProjectorHardwareTypeGet(), 0x20);
    EXPECT_EQ(d.SafetyState(), CStrobeTalon::kArmed);
    EXPECT_EQ(m_chip.Register(0x3C), 0x60) << "the reset script";
    // Bank codes 1, 1, 0, 2 of the chip's OTP.
    EXPECT_EQ(d.BankIntensity(0), 0xB2);
    // Code 0 gives 0xAA, which is also what `bankIntensity` starts with; banks 0 and 3, at 0xB2
    // and 0xA1, differ from that start and so show that the codes were read.
    EXPECT_EQ(d.BankIntensity(2), 0xAA);
    EXPECT_EQ(d.BankIntensity(3), 0xA1);
    EXPECT_FALSE(d.TraceFault());
    float mv = 0;
    // The driver holds the supply in volts and hands it out in millivolts: 5.0 V becomes 5000.
    EXPECT_EQ(d.MiscOutputParamGet(kProjectorLaserSupplyMv, &mv), 1);
    EXPECT_FLOAT_EQ(mv, 5000.0f);

    TalonChip other;
    other.SetNack(true);
    sensor_rig::DirectBus bus;
    bus.Attach(TalonChip::kAddress, other);
    EXPECT_EQ(CStrobeTalon::IsAttached(&bus, "T", nullptr, 0), nullptr);
}

TEST_F(TalonTest, IntensityIsScaledOnceAndSaturates) {
    struct Case {
        uint16_t value;
        float scale;
        uint8_t code;
    };
    // 300 x 1.0 has to stop at 255; cut to eight bits it would wrap to 44. The 1.0001 case asks
    // for the same limit when the scale is not exactly 1, and 100 x 3.0 = 300 reaches it through
    // the scale alone.
    for (const Case& c : {Case{200, 0.5f, 100}, Case{300, 1.0f, 255}, Case{300, 1.0001f, 255},
                          Case{255, 1.0f, 255}, Case{0, 2.0f, 0}, Case{100, 3.0f, 255}})
        EXPECT_EQ(CStrobeTalon::ScaledIntensity(c.value, c.scale), c.code)
            << c.value << " x " << c.scale;

    CStrobeTalon& d = Driver();
    d.TofSetLaserIntensityScale(0.5f);
    d.TofSetLaserIntensity(200);
    EXPECT_EQ(m_chip.Intensity(), 100);
    // The scale applies to the request as kept in `m_requested`, 200, and not to the 100 already
    // in the chip, which would give 50 here.
    d.TofSetLaserIntensityScale(0.5f);
    EXPECT_EQ(m_chip.Intensity(), 100) << "the same scale again changes nothing";
    // Getting back to 200 depends on the unscaled request having been kept.
    d.TofSetLaserIntensityScale(1.0f);
    EXPECT_EQ(m_chip.Intensity(), 200);
    m_chip.ClearLog();
    d.TofSetLaserIntensity(200);
    EXPECT_TRUE(m_chip.log().empty()) << "an unchanged intensity is not written";
    // Banks run 0..3, so 4 is one past the end of `bankIntensity`: the call returns 1 and the
    // intensity stays as it was.
    EXPECT_EQ(d.TofSetBankLaserIntensity(4), 1);
    EXPECT_EQ(m_chip.Intensity(), 200);
}

TEST_F(TalonTest, EmitsOnlyWithEveryProtectionMet) {
    CStrobeTalon& d = Driver();
    d.TofSetLaserIntensity(0xB2);
    // Request 0 asks for emission; request 6 below ends it.
    d.LEDTorchControl(0);
    EXPECT_TRUE(m_chip.Emitting());
    EXPECT_EQ(d.PowerStateGet(), CStrobeTalon::kEmitting);
    d.LEDTorchControl(6);
    EXPECT_FALSE(m_chip.Emitting());

    // A tamper trace that measures no resistance holds the laser off until power is cycled.
    m_chip.SetChannelVolts(1, 0.0);
    // The resistance output may be null. What counts here is the side effect: 0 V on channel 1
    // yields no resistance, and the trace fault is then held.
    d.ValidateTamperTrace(nullptr);
    EXPECT_TRUE(d.TraceFault());
    d.LEDTorchControl(0);
    EXPECT_FALSE(m_chip.Emitting());
    EXPECT_NE(d.ValidateConfig(0) & projector_check::kProtection, 0);
    // The trace has to read well again before the cycle, because power-on measures it and would
    // otherwise hold the laser off once more.
    m_chip.SetChannelVolts(1, 0.6);
    d.PowerOff();
    d.PowerOn();
    d.AllowOn();
    d.TofSetLaserIntensity(0xB2);
    d.LEDTorchControl(0);
    EXPECT_TRUE(m_chip.Emitting());

    // Denied, or its watchdog expired: standby.
    d.DenyOn();
    // The trace is good and the module cool at this point, so the denial by itself makes `MayEmit`
    // false.
    d.LEDTorchControl(0);
    EXPECT_FALSE(m_chip.Emitting());
}

TEST_F(TalonTest, ThermalCutOffFromBothSides) {
    CStrobeTalon& d = Driver();
    d.TofSetLaserIntensity(0xB2);
    d.LEDTorchControl(0);
    m_chip.SetNtcDegrees(69.5);
    Temperatures();
    EXPECT_FALSE(d.ThermalOff());
    EXPECT_TRUE(m_chip.Emitting());
    m_chip.SetNtcDegrees(70.5);
    EXPECT_EQ(Temperatures().overTempFlags, 1);
    EXPECT_TRUE(d.ThermalOff());
    EXPECT_FALSE(m_chip.Emitting());
    d.LEDTorchControl(0);
    EXPECT_FALSE(m_chip.Emitting()) << "no switch-on while held off";
    // 60.5 is below the 70 degree cut-off but not below the 60 degree return, so the hold stays;
    // the gap stops the laser from toggling around a single threshold.
    m_chip.SetNtcDegrees(60.5);
    Temperatures();
    EXPECT_TRUE(d.ThermalOff());
    m_chip.SetNtcDegrees(59.5);
    Temperatures();
    EXPECT_FALSE(d.ThermalOff());
    EXPECT_TRUE(m_chip.Emitting()) << "back on by itself";
}

TEST_F(TalonTest, FailedReadingsSwitchItOffAndAreNeverCold) {
    for (const bool stuck : {true, false}) {
        SCOPED_TRACE(stuck ? "converter stays busy" : "chip does not answer");
        m_driver.reset();
        m_chip.SetNtcDegrees(30.0);
        CStrobeTalon& d = Driver();
        d.TofSetLaserIntensity(0xB2);
        d.LEDTorchControl(0);
        ASSERT_TRUE(m_chip.Emitting());
        // A stuck converter still lets register writes through, whereas a chip that does not
        // answer misses the switch-off as well.
        stuck ? m_chip.SetAdcStuck(true) : m_chip.SetNack(true);
        const sProjectorTemperature t = Temperatures();
        EXPECT_FALSE(IsTemperatureReading(t.activeNtc));
        EXPECT_TRUE(d.ThermalOff());
        m_chip.SetAdcStuck(false);
        m_chip.SetNack(false);
        // Asserted for the stuck converter alone: in the other pass the switch-off could not reach
        // the chip, so its emission is left open.
        EXPECT_FALSE(m_chip.Emitting() && stuck) << "the chip heard the switch-off";
        Temperatures();
        EXPECT_FALSE(d.ThermalOff()) << "a good cool reading brings it back";
        EXPECT_TRUE(m_chip.Emitting());
    }
}

// The power-on, the discharge recovery and the thermal return each leave standby; each does so
// only with every protection met, as a switch-on does.
TEST_F(TalonTest, LeavingStandbyNeedsEveryProtectionMet) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the chip and driver as
        // arguments.
        void (*path)(TalonChip&, CStrobeTalon&);
        bool emits;
    };
    const Case cases[] = {
        {"power cycled with every protection met",
         [](TalonChip&, CStrobeTalon& d) {
             // No switch-on request follows: the power-on itself has to bring the emission back.
             d.PowerOff();
             d.PowerOn();
         },
         true},
        {"power cycled with the tamper trace unmeasurable",
         [](TalonChip& c, CStrobeTalon& d) {
             c.SetChannelVolts(1, 0.0);
             d.PowerOff();
             d.PowerOn();
         },
         false},
        {"power cycled while denied",
         [](TalonChip&, CStrobeTalon& d) {
             d.DenyOn();
             d.PowerOff();
             d.PowerOn();
         },
         false},
        {"discharge recovery with the tamper trace unmeasurable",
         [](TalonChip& c, CStrobeTalon& d) {
             c.SetChannelVolts(1, 0.0);
             d.RecoverESDFault(0);
         },
         false},
        {"cooled down after the tamper trace failed",
         [](TalonChip& c, CStrobeTalon& d) {
             // Two holds overlap here: 75 degrees cuts the laser off, then the trace fails.
             // Cooling to 30 lifts the first, and the second must still keep the laser dark.
             sProjectorTemperature t{};
             d.LEDTorchControl(0);
             c.SetNtcDegrees(75.0);
             d.ProjectorTemperatureReadGet(&t);
             c.SetChannelVolts(1, 0.0);
             d.ValidateTamperTrace(nullptr);
             // Drops the writes of the switch-on above, which enabled emission legitimately, so
             // that the loop below sees those of the thermal return.
             c.ClearLog();
             c.SetNtcDegrees(30.0);
             d.ProjectorTemperatureReadGet(&t);
             // Not even for the moment between the return and the switch-on's refusal.
             for (const TalonChip::Logged& w : c.log())
                 EXPECT_FALSE(w.reg == 0x55 && w.value == 1) << "emission enabled";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A held fault goes with the old driver, but the chip model keeps the 0 V trace of an
        // earlier case, so voltage and temperature are restored before the next probe.
        m_driver.reset();
        m_chip.SetChannelVolts(1, 0.6);
        m_chip.SetNtcDegrees(30.0);
        CStrobeTalon& d = Driver();
        d.TofSetLaserIntensity(0xB2);
        c.path(m_chip, d);
        // Asked for again after the path has run: the cases that must stay dark have to do so
        // despite a fresh non-zero request.
        d.TofSetLaserIntensity(0xB2);
        EXPECT_EQ(m_chip.Emitting(), c.emits);
    }
}

// The converter's top code is what an open thermistor reads: no reading, so the laser is cut off;
// the code below it is a (very cold) reading.
TEST_F(TalonTest, AnNtcAtTheConvertersTopIsNoReading) {
    for (const int code : {1022, 1023}) {
        SCOPED_TRACE(code);
        m_driver.reset();
        m_chip.SetNtcDegrees(30.0);
        CStrobeTalon& d = Driver();
        d.TofSetLaserIntensity(0xB2);
        d.LEDTorchControl(0);
        ASSERT_TRUE(m_chip.Emitting());
        // Channel 4 is the NTC, and this replaces the 30 degrees set above. Full scale is 1.6 V at
        // code 1023, so code 1022 is about 1.5984 V.
        m_chip.SetChannelVolts(4, code / 1023.0 * 1.6);
        const sProjectorTemperature t = Temperatures();
        EXPECT_EQ(IsTemperatureReading(t.activeNtc), code == 1022);
        EXPECT_EQ(d.ThermalOff(), code == 1023);
        EXPECT_EQ(m_chip.Emitting(), code == 1022);
    }
}

// While its reads are suspended, or while it is off, the record holds no temperature at all
// (never 0 C).
TEST_F(TalonTest, ARecordWithoutReadsHoldsNoTemperature) {
    CStrobeTalon& d = Driver();
    d.SpecialFn(3, 1, 0, 0);
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "off" : "reads suspended");
        if (off) {
            // Reads are resumed first, so that being off is the one reason left for the missing
            // temperature.
            d.SpecialFn(3, 0, 0, 0);
            d.PowerOff();
        }
        const sProjectorTemperature t = Temperatures();
        // The helper passes in a zeroed record, so a field the driver left untouched would come
        // out as 0.
        EXPECT_FALSE(IsTemperatureReading(t.activeNtc));
        EXPECT_FALSE(IsTemperatureReading(t.activeDie));
    }
    d.PowerOn();
    EXPECT_TRUE(IsTemperatureReading(Temperatures().activeNtc));
}

TEST_F(TalonTest, SafetyStateAndValidation) {
    CStrobeTalon& d = Driver();
    CStrobeTalon::eTalonState state{};
    m_chip.SetArmed(false);
    EXPECT_EQ(d.GetSafetyState(state), 0);
    EXPECT_EQ(state, CStrobeTalon::kUnarmed);
    m_chip.SetArmed(true, 0x20);
    EXPECT_EQ(d.GetSafetyState(state), 1) << "locked without its protections";

    struct Case {
        uint8_t f43, f44, f45, f46;
        int result;
        CStrobeTalon::eTalonState state;
    };
    // A bricked state is a successful answer, result 0. With 0x43 at 0x01, 0x40 in register 0x44
    // reads as hard-bricked, while 0x04 there gives result 1.
    for (const Case& c : {Case{0, 0x04, 0, 0, 0, CStrobeTalon::kSoftBricked},
                          Case{0x01, 0x40, 0, 0, 0, CStrobeTalon::kHardBricked},
                          Case{0x01, 0x04, 0, 0, 1, CStrobeTalon::kUnarmed}}) {
        TalonChip chip;
        // Latched before the probe, so the driver finds the faults already present when it
        // attaches. Index 0 is register 0x43 and index 1 is 0x44.
        chip.LatchFault(0, c.f43);
        chip.LatchFault(1, c.f44);
        sensor_rig::DirectBus bus;
        sim::camera::TofLaserNeighbours neighbours;
        bus.Attach(TalonChip::kAddress, chip);
        bus.Attach(0x34, neighbours.ovp);
        bus.Attach(0x10, neighbours.power);
        bus.Attach(0x51, neighbours.memory);
        std::unique_ptr<CStrobeTalon> t(CStrobeTalon::IsAttached(&bus, "T", nullptr, 0));
        ASSERT_NE(t, nullptr);
        CStrobeTalon::eTalonState s = CStrobeTalon::kUnarmed;
        EXPECT_EQ(t->GetSafetyState(s), c.result);
        EXPECT_EQ(s, c.state);
        EXPECT_NE(t->ValidateConfig(0) & projector_check::kFault, 0) << "faults are reported";
    }

    m_chip.SetArmed(true);
    d.GetProjectorStatus(kProjectorTofLaser, false);
    d.TofSetLaserIntensity(0);
    EXPECT_EQ(d.ValidateConfig(0) & (projector_check::kNotActive | projector_check::kIdleDenied),
              0);
    d.TofSetLaserIntensity(0xB2);
    d.DenyOn();
    EXPECT_NE(d.ValidateConfig(0) & projector_check::kIdleDenied, 0);
    m_chip.SetNack(true);
    // Compared whole and not masked: with no answer from the chip, the fault bit is the entire
    // result.
    EXPECT_EQ(d.ValidateConfig(0), static_cast<int>(projector_check::kFault));
    m_chip.SetNack(false);

    // Channel 4 lies outside the sampler's 0..3, so the head-room is skipped and stays 0 while the
    // other readings are still taken.
    const sTalonComplianceReadings c = d.ComplianceReadingsGet(4);
    EXPECT_EQ(c.headRoomVolts, 0.0f);
    EXPECT_EQ(c.arming, 0x80);
    EXPECT_NEAR(c.ntcDegrees, 30.0, 0.5);
}

TEST_F(TalonTest, DischargeFaultIsRecoveredByAPowerCycle) {
    CStrobeTalon& d = Driver();
    d.TofSetLaserIntensity(0xB2);
    d.LEDTorchControl(0);
    ASSERT_TRUE(m_chip.Emitting());
    // Index 2 is register 0x45. The chip model stops emitting by itself; no driver call comes in
    // between.
    m_chip.LatchFault(2, 0x01);  // VDDA under-voltage
    EXPECT_FALSE(m_chip.Emitting());
    EXPECT_NE(d.ValidateConfig(0) & projector_check::kFault, 0);
    d.RecoverESDFault(0);
    EXPECT_EQ(m_chip.Register(0x45), 0);
    EXPECT_EQ(m_neighbours.power[0x01EA], 2) << "powered again";
    d.AllowOn();
    d.TofSetLaserIntensity(0xB2);
    d.LEDTorchControl(0);
    EXPECT_TRUE(m_chip.Emitting());
    // A recovery that left the temperature reads suspended would show up here as a record without
    // a reading.
    EXPECT_TRUE(IsTemperatureReading(Temperatures().activeNtc)) << "temperatures read again";
}

}  // namespace
