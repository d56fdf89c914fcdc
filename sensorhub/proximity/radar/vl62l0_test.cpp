// The radar driver against the chip's model on a bus of its own: bring-up, fuses, the stage
// measurement, the threshold calibration and a scan read back, each checked against what the
// model holds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorhub/proximity/radar/TambourDetector.h"
#include "sensorhub/proximity/radar/VL62L0.h"
#include "sim/core/clock.h"
#include "sim/devices/sensorhub/gpio.h"
#include "sim/devices/sensorhub/radar.h"

namespace {

using sim::sensorhub::Vl62l0;

// Register transfers straight into the model, as the I2C controller would carry them; a pause
// lets the model's time pass.
class ModelTransport final : public VL62L0Transport {
public:
    ModelTransport(sim::Clock& clock, Vl62l0& chip) : clock_(clock), chip_(chip) {}
    SNXStatus read(uint8_t reg, void* buffer, uint32_t length) override {
        if (fail_ || !chip_.Start(false) || !chip_.WriteByte(reg) || !chip_.Start(true))
            return kSNXErrorIO;
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = chip_.ReadByte();
        chip_.Stop();
        return kSNXSuccess;
    }
    SNXStatus write(uint8_t reg, const void* data, uint32_t length) override {
        if (fail_ || !chip_.Start(false) || !chip_.WriteByte(reg))
            return kSNXErrorIO;
        const auto* in = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < length; ++i)
            chip_.WriteByte(in[i]);
        chip_.Stop();
        writes_.push_back({reg, length ? in[0] : uint8_t{0}});
        return kSNXSuccess;
    }
    void pause(uint32_t us) override { clock_.AdvanceTo(clock_.now() + sim::Microseconds(us)); }
    void enableDataReady(bool) override {}
    // The trim pulse straight onto the model's line, timed in 24 MHz ticks.
    SNXStatus trimLine(bool output) override {
        lineOutput_ = output;
        return kSNXSuccess;
    }
    SNXStatus startPulse(uint32_t us) override {
        if (!lineOutput_ || deadLine_)
            return kSNXSuccess;
        const sim::Time start = clock_.now();
        chip_.TrimLine(true);
        clock_.After(sim::Microseconds(us), [this, start] {
            chip_.TrimLine(false);
            pulseTicks_ = (clock_.now() - start) * 24 / 1000;
        });
        return kSNXSuccess;
    }
    bool pulseTicks(uint64_t* ticks) override {
        *ticks = pulseTicks_;
        return true;
    }
    uint64_t pulseTickRate() const override { return 24000000; }

    void fail(bool on) { fail_ = on; }
    // A line that never reaches the chip: nothing is counted.
    void cutTrimLine() { deadLine_ = true; }
    // Writes of a register: the first byte of each.
    std::vector<uint8_t> writesOf(uint8_t reg) const {
        std::vector<uint8_t> out;
        for (const auto& w : writes_)
            if (w.first == reg)
                out.push_back(w.second);
        return out;
    }

private:
    sim::Clock& clock_;
    Vl62l0& chip_;
    bool fail_ = false;
    bool lineOutput_ = false;
    bool deadLine_ = false;
    uint64_t pulseTicks_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

class RadarDriver : public testing::Test {
protected:
    void BringUp() {
        ASSERT_EQ(chip.identify(), kSNXSuccess);
        ASSERT_EQ(chip.reset(), kSNXSuccess);
        ASSERT_EQ(chip.clockSetup(), kSNXSuccess);
        ASSERT_EQ(chip.oscillatorOn(), kSNXSuccess);
        ASSERT_EQ(chip.fuseAccess(true), kSNXSuccess);
        ASSERT_EQ(chip.readFuses(nullptr), kSNXSuccess);
        ASSERT_EQ(chip.fuseAccess(false), kSNXSuccess);
        ASSERT_EQ(chip.loadTrims(), kSNXSuccess);
        ASSERT_EQ(chip.selfTest(), kSNXSuccess);
    }

    sim::Clock clock;
    sim::sensorhub::Gpio gpio{"gpio"};
    sim::world::RadarScene scene;
    Vl62l0 model{clock, scene, gpio, 28};
    ModelTransport transport{clock, model};
    VL62L0Status status;
    VL62L0 chip{transport, status};
};

TEST_F(RadarDriver, ReadsTheFuseDescription) {
    BringUp();
    const VL62L0Fuses& f = chip.fuses();
    const auto otp = Vl62l0::SyntheticFuses();
    EXPECT_EQ(f.revision(), otp[0x0A]);
    EXPECT_FLOAT_EQ(f.rangeOffset, static_cast<int8_t>(otp[0x3c + 8]) * 0.5f);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(f.trimBlock[i], static_cast<uint8_t>(~otp[0x24 + i]));
    EXPECT_EQ(f.extraSlot, otp[0x43] >> 6);
    EXPECT_EQ(f.thresholdFloor, otp[0x3c + 6] >> 3);
    EXPECT_EQ(f.thresholdBase, otp[0x3c + 7] & 0x3F);
    // Revision 0x26: profile codes from bytes 14, 10, 16 and 4 of the trim block.
    EXPECT_EQ(f.oscillatorCodes[0], otp[0x3c + 14]);
    EXPECT_EQ(f.oscillatorCodes[1], otp[0x3c + 10]);
    EXPECT_EQ(f.oscillatorCodes[2], otp[0x3c + 16]);
    EXPECT_EQ(f.oscillatorCodes[3], otp[0x3c + 4]);
    EXPECT_EQ(f.corrections[1], static_cast<int8_t>(otp[0x3c + 11]));
    EXPECT_EQ(f.trimBitLimit, otp[0x58]);
    EXPECT_EQ(f.misc, static_cast<uint8_t>(~otp[0x76]) & 7);
    EXPECT_EQ(f.testWord, otp[0x70] << 8 | otp[0x71]);
    EXPECT_FLOAT_EQ(f.nominalMHz[1], 12.09f);
    // The trims reached the chip: the fine blocks, the trim block and profile 3's code.
    EXPECT_EQ(model.reg(0x36), f.trimBlock[0]);
    EXPECT_EQ(model.reg(0x34), f.oscillatorCodes[3]);
    EXPECT_FLOAT_EQ(chip.clockFactor(), (f.corrections[3] / 10000.0f + 1) / 13.09f / 64);
}

// Six bits of a serial character reach 63; the table has 36 characters and pads with 'Z'.
TEST_F(RadarDriver, SerialCharactersStayWithinTheTable) {
    BringUp();
    EXPECT_STREQ(chip.fuses().serial, "12ABC345LMNWXZZZZ");
    EXPECT_EQ(VL62L0_serial_char(35, 0x26), 'Z');
    EXPECT_EQ(VL62L0_serial_char(36, 0x26), 'Z');
    EXPECT_EQ(VL62L0_serial_char(63, 0x26), 'Z');
    EXPECT_EQ(VL62L0_serial_char(18, 0x26), 'J');  // No I and no O.
    EXPECT_EQ(VL62L0_serial_char(33, 0x20), 'A');  // Before revision 0x21: value + 0x20.
    char serial[18];
    ASSERT_EQ(chip.readSerial(serial), kSNXSuccess);
    EXPECT_STREQ(serial, chip.fuses().serial);
}

TEST_F(RadarDriver, TrimBitsAreCopiedInOrderUpToTheLimit) {
    // Slot 2 puts the block at bytes 6-11; bits 72-95 are its bytes 3-5.
    const uint8_t extra[6] = {0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x81};
    uint8_t fine[3][6];
    VL62L0_select_trim_bits(extra, 2, 3, fine);
    // Of the set bits 72, 75, 88 and 95, the order (83, 86, 82, 87, 81, 84, 80, 85, 77, 88, 76,
    // 89, 73, 92, 72, 93, 79, 90, 78, 91, 75, 94, 74, 95) meets 88, 72 and 75 first.
    const uint8_t* bytes = &fine[0][0];
    uint32_t set = 0;
    for (int i = 0; i < 18; ++i)
        set += std::popcount(bytes[i]);
    EXPECT_EQ(set, 3u);
    EXPECT_TRUE(bytes[11] & 0x01);   // Bit 88.
    EXPECT_TRUE(bytes[9] & 0x01);    // Bit 72.
    EXPECT_TRUE(bytes[9] & 0x08);    // Bit 75.
    EXPECT_FALSE(bytes[11] & 0x80);  // Bit 95 would be the fourth.
    VL62L0_select_trim_bits(extra, 0, 24, fine);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(bytes[i], 0);  // No slot, no bits.
}

TEST_F(RadarDriver, StagesAndThresholdFromTheChip) {
    BringUp();
    uint8_t counts[8];
    float values[8];
    ASSERT_EQ(chip.measureStages(counts, values), kSNXSuccess);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(counts[i], Vl62l0::kStageCounts[i]);
        EXPECT_FLOAT_EQ(values[i],
                        i < 5 ? Vl62l0::kStageCounts[i] : Vl62l0::kStageCounts[i] * 0.1333f);
    }
    ASSERT_EQ(chip.configureScan(), kSNXSuccess);
    ASSERT_EQ(chip.calibrateThreshold(), kSNXSuccess);
    // The model counts slope x difference + base: the first difference reaching 384.
    const uint32_t floor = chip.fuses().thresholdFloor;
    const uint32_t difference =
        (384 - Vl62l0::kThresholdBase + Vl62l0::kThresholdSlope - 1) / Vl62l0::kThresholdSlope;
    EXPECT_EQ(chip.thresholdCode(), floor + difference);
    EXPECT_EQ(model.reg(0x66), floor + difference);
    for (uint8_t d : transport.writesOf(0x66))
        EXPECT_LE(d, 42);
}

// Started above the aim, the search walks down and keeps the last code above it; it never goes
// to a difference of 0 nor above 42.
TEST_F(RadarDriver, ThresholdSearchStaysWithinItsBounds) {
    BringUp();
    ASSERT_EQ(chip.configureScan(), kSNXSuccess);
    ASSERT_EQ(chip.calibrateThreshold(), kSNXSuccess);
    const uint8_t found = chip.thresholdCode();
    ASSERT_EQ(chip.calibrateThreshold(), kSNXSuccess);
    EXPECT_EQ(chip.thresholdCode(), found);
    const auto before = transport.writesOf(0x66).size();
    transport.fail(true);
    EXPECT_NE(chip.calibrateThreshold(), kSNXSuccess);
    transport.fail(false);
    EXPECT_EQ(status.counters[VL62L0Status::kThreshold], 1u);
    EXPECT_EQ(transport.writesOf(0x66).size(), before);
}

TEST_F(RadarDriver, AScanReadsBackTheScene) {
    scene.Step(0, {.rangeMm = 30, .strength = 800});
    BringUp();
    ASSERT_EQ(chip.configureScan(), kSNXSuccess);
    ASSERT_EQ(chip.applySetting(VL62L0::kGain, 0x12), kSNXSuccess);
    ASSERT_EQ(chip.startScan(), kSNXSuccess);
    EXPECT_EQ(model.lastGainCode(), 0x12);
    transport.pause(20000);
    ASSERT_FALSE(gpio.input(28));  // Data ready, active low.
    VL62L0Frame f;
    ASSERT_EQ(chip.readFrame(&f), kSNXSuccess);
    EXPECT_TRUE(gpio.input(28));
    const double frames = (0x97 << 2) + 1;
    EXPECT_EQ(f.M1, frames);
    EXPECT_FLOAT_EQ(f.G, static_cast<float>(Vl62l0::GainOf(0x12)));
    // The sums decode, through the formulas of the detector, to the model's range and amplitude.
    const double k = chip.clockFactor(), n = chip.sampleCount();
    const double range = k * (double(f.S0) - f.S3) / (n * f.M1) * 299704.66 * 0.5;
    const double a1 = 1000.0 * f.S1 / (k * 6 * n * f.M1);
    EXPECT_NEAR(range, model.lastRange(), 0.05);
    EXPECT_NEAR(a1, model.lastAmplitude(), model.lastAmplitude() * 1e-3);
}

TEST_F(RadarDriver, AFrameWithoutReadyBitsIsCounted) {
    BringUp();
    VL62L0Frame f;
    EXPECT_EQ(chip.readFrame(&f), kSNXErrorDevice);  // No scan ran: status without ready bits.
    EXPECT_EQ(status.counters[VL62L0Status::kBadCondition], 1u);
    uint8_t result[30] = {};
    const uint8_t readback[2] = {8, 3};
    const VL62L0Frame zero = VL62L0_decode_frame(result, readback, 2);
    EXPECT_EQ(zero.M1, 1u);
    EXPECT_FLOAT_EQ(zero.G, 8 * 0.1333f + 3);
}

TEST_F(RadarDriver, PowersDownAndWakesWithASelfTest) {
    BringUp();
    ASSERT_EQ(chip.setPower(true), kSNXSuccess);
    EXPECT_TRUE(model.asleep());
    EXPECT_TRUE(chip.poweredDown());
    ASSERT_EQ(chip.setPower(false), kSNXSuccess);
    EXPECT_FALSE(model.asleep());
    EXPECT_FALSE(chip.poweredDown());
    ASSERT_EQ(chip.setPower(true), kSNXSuccess);
    model.failSelfTest(true);
    EXPECT_EQ(chip.setPower(false), kSNXErrorDevice);
    model.setAbsent(true);
    EXPECT_EQ(chip.identify(), kSNXErrorAbsent);
}

// The built-in compression table: interpolated between its points, its last fraction beyond it.
// The model's oscillator runs 1.2 % slow at profile 3's fuse code: the trim lowers the code until
// the model's true frequency lies within 0.75 of a step of the nominal 13.09 MHz, and the chip
// holds the code the driver keeps.
TEST_F(RadarDriver, TrimBringsTheOscillatorToItsNominalFrequency) {
    BringUp();
    const uint8_t before = model.oscillatorCode();
    ASSERT_EQ(chip.trimOscillator(), kSNXSuccess);
    EXPECT_EQ(model.trimPulses(), 1u);
    EXPECT_LT(model.oscillatorCode(), before);
    EXPECT_EQ(model.oscillatorCode(), chip.oscillatorCode());
    const double nominal = 13.09;
    EXPECT_LE(std::fabs(Vl62l0::OscillatorMHz(model.oscillatorCode()) - nominal),
              0.75 * 0.0052 * nominal * 1.01);
    EXPECT_EQ(model.reg(0xaa), 0) << "counting is off again";
    EXPECT_EQ(status.counters[VL62L0Status::kTrimFailure], 0u);
    // Trimmed, a second trim finds nothing to move and writes no code.
    const auto codeWrites = transport.writesOf(0x34).size();
    ASSERT_EQ(chip.trimOscillator(), kSNXSuccess);
    EXPECT_EQ(transport.writesOf(0x34).size(), codeWrites);
}

TEST_F(RadarDriver, ATrimThatCountsNoCyclesFails) {
    BringUp();
    transport.cutTrimLine();
    const uint8_t before = model.oscillatorCode();
    EXPECT_EQ(chip.trimOscillator(), kSNXErrorGeneral);
    EXPECT_EQ(status.counters[VL62L0Status::kTrimFailure], 1u);
    EXPECT_EQ(model.oscillatorCode(), before);
}

// The step search alone: a code at the bottom cannot fall below 0, one near the top not past 127,
// and a frequency within the tolerance moves nothing.
TEST(RadarTrim, StepsStayWithinTheCodeRange) {
    const double f0 = 13.09e6;
    struct Case {
        double measuredHz;
        uint8_t code;
        int32_t change;
    } cases[] = {
        {f0, 40, 0},
        {f0 * 1.003, 40, 0},  // Within 0.75 of a step.
        {f0 / 1.0052 / 1.0052, 40, -2},
        {f0 * 0.8, 3, -3},   // Would need more steps than the code has.
        {f0 * 1.2, 125, 2},  // Stops at 127.
    };
    for (const Case& c : cases) {
        const uint32_t cycles = static_cast<uint32_t>(c.measuredHz / 1000);
        const VL62L0TrimResult r = VL62L0_trim_step(cycles, 1000, f0, c.code);
        EXPECT_EQ(r.change, c.change) << c.measuredHz;
    }
}

TEST(RadarCompression, LooksUpTheTable) {
    const TambourCompression table;
    struct Case {
        float level, fraction;
    } cases[] = {
        {0, 0}, {482.8f, 0.0197f}, {1931.2f, 0.0806f}, {8690.2f, 0.5034f}, {20000, 0.5034f}};
    for (const Case& c : cases) {
        const auto r = table.compressionLookup(c.level, 100);
        EXPECT_NEAR(r.fraction, c.fraction, 1e-4) << c.level;
        EXPECT_NEAR(r.corrected, 100 / (1 - c.fraction), 0.02) << c.level;
        EXPECT_NEAR(r.level, c.level / ((1 - c.fraction) * 42000), 1e-4) << c.level;
    }
}

// SYNTHETIC model values of kind 3 made from a known compression f = 5e-5 x level at k = 0.95:
// the fit finds that line and lays the table's nine points along it up to where it reaches its
// full scale.
TEST(RadarCompression, FitsTheTableToACalibration) {
    RadarDerivedCalibration c = Tambour_builtin_calibration(0x10, 3);
    const double a = 5e-5, k = 0.95;
    const float measured[3] = {1000, 4000, 8000};  // Levels at 0x64, 0x6c, 0x7c.
    c.model[0] = measured[0];
    c.model[1] = 1000;                                                  // 0x68
    c.model[2] = measured[1];                                           // 0x6c
    c.model[3] = static_cast<float>((1 - a * measured[1]) * 1000 / k);  // 0x70
    c.model[4] = measured[2];                                           // 0x7c
    c.model[5] = static_cast<float>((1 - a * measured[2]) * 1000 / k);  // 0x80
    ASSERT_NEAR(1 - k, a * measured[0], 1e-9);
    TambourCompression table;
    table.fit(c);
    const double top = 42000 / (a * 42000 + 1);
    EXPECT_EQ(table.levels[0], 0);
    EXPECT_EQ(table.fractions[0], 0);
    for (int i = 1; i < 10; ++i) {
        EXPECT_NEAR(table.levels[i], top * i / 9, top * 1e-4) << i;
        EXPECT_NEAR(table.fractions[i], a * top * i / 9, 1e-4) << i;
    }
    // The built-in model values give a falling line: the built-in table stays.
    TambourCompression builtin;
    builtin.fit(Tambour_builtin_calibration(0x10, 3));
    EXPECT_FLOAT_EQ(builtin.levels[9], 8690.2f);
    EXPECT_FLOAT_EQ(builtin.fractions[9], 0.5034f);
}

// Kind 1: the exponential model's time constant is found on its grid (20 ns is its 34th point);
// the table is the model's own compression at nine levels, checked in double precision.
TEST(RadarCompression, FitsTheExponentialModelOfKindOne) {
    const double g = 1, t = 2e-8, X = 2e7;
    const auto kept = [&](double L, double tc) {
        return std::exp(-L * (std::exp(-L * tc) * g * 2.75e-9 + tc));
    };
    RadarDerivedCalibration c = Tambour_builtin_calibration(0x10, static_cast<float>(g));
    c.kind = 1;
    c.model[1] = 1000;                                       // 0x68
    c.model[2] = static_cast<float>(X * kept(X, t) / 1000);  // 0x6c
    c.model[3] =
        static_cast<float>(1000 * c.model[2] * 1000 / X);  // 0x70: X = m6c x 1000 / (m70 / m68)
    TambourCompression table;
    table.fit(c);
    EXPECT_NEAR(table.modelConstant, 20.0f, 0.01f);
    for (int i = 1; i < 10; ++i) {
        const double L = 4.2e7 * i / 9;
        EXPECT_NEAR(table.levels[i], L / 1000 * kept(L, t), 1e-3 * L / 1000) << i;
        EXPECT_NEAR(table.fractions[i], 1 - kept(L, t), 1e-4) << i;
    }
}

}  // namespace
