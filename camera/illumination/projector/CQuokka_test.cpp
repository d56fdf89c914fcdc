// The optics monitor against its model: which chips it accepts, the module memory it decodes and
// the NTC curve that the projector driver then reads its temperatures by.

#include "camera/illumination/projector/CQuokka.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/projector/data/plover_nvm.h"
#include "sim/devices/camera/projector/quokka_chip.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::QuokkaChip;
using sim::camera::ShrikeChip;

// Each test gets a bus with nothing attached, and a test attaches the chip models it needs. The
// bus is released before the framework's own TearDown, in reverse order of SetUp.
class QuokkaTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
    }
    void TearDown() override {
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
};

TEST_F(QuokkaTest, AcceptsOnlyItsIdentityAndArmingModes) {
    for (uint32_t mode = 0; mode < 8; mode++) {
        // The mode sits in bits 1 to 3 of the status, where ArmingMode() takes it from, so mode 6
        // is status 0x0C. Each pass has its own bus, so a single chip answers at the address.
        QuokkaChip chip(mode << 1);
        sensor_rig::DirectBus bus;
        bus.Attach(QuokkaChip::kAddress, chip);
        std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(&bus, "MB", nullptr));
        const bool accepted = mode == 0 || mode == 1 || mode == 2 || mode == 6;
        EXPECT_EQ(quokka != nullptr, accepted) << "arming mode " << mode;
    }
    QuokkaChip other;
    // Everything but this one byte is the model's default, whose arming mode is accepted
    // elsewhere, so a refusal here can come from the byte at 0x3FE3 alone.
    other[0x3FE3] = 0xA1;
    m_bus->Attach(QuokkaChip::kAddress, other);
    EXPECT_EQ(CQuokka::IsAttached(m_bus.get(), "MB", nullptr), nullptr);
    // With no chip at the address the probe must give null as well, not a driver with an unread
    // status.
    sensor_rig::DirectBus empty;
    EXPECT_EQ(CQuokka::IsAttached(&empty, "MB", nullptr), nullptr);
}

TEST_F(QuokkaTest, UnarmedChipGivesThresholdsMeasurementAndMemory) {
    QuokkaChip chip(0x00);
    m_bus->Attach(QuokkaChip::kAddress, chip);
    std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(m_bus.get(), "MB", nullptr));
    ASSERT_NE(quokka, nullptr);
    // W1 12345678, W2 9ABCDEF0, W3 00001357, packed from bit 0 of W1 upward.
    const uint32_t* t = quokka->Thresholds();
    // Four fields of 20 bits run across the word borders. t[0] is the low 20 bits of W1. t[1]
    // takes the remaining 0x123 of W1 as its low part and 0xF0 of W2 above it. t[2] is bits 8 to
    // 27 of W2, and t[3] puts 0x1357 of W3 above the last 9 of W2.
    EXPECT_EQ(t[0], 0x45678u);
    EXPECT_EQ(t[1], 0xF0123u);
    EXPECT_EQ(t[2], 0xABCDEu);
    EXPECT_EQ(t[3], 0x13579u);
    EXPECT_GT(quokka->Capacitance(CQuokka::kStartAndWait), 0u);
    // A measurement that never becomes ready reads as 0, which is why the good reading above is
    // checked to be greater than 0.
    chip.SetNeverReady(true);
    EXPECT_EQ(quokka->Capacitance(CQuokka::kStartAndWait), 0u);

    size_t length = 0;
    EXPECT_STREQ(quokka->GetPloverSN(&length), "0CN77A08CT12YVXRM");
    // The text has 17 characters, but the length given back is kSerialSize, the size of the field.
    // A caller must not take it for the string length.
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(quokka->GetPloverBuild(), 0x42);
    EXPECT_FLOAT_EQ(quokka->Coefficient(0), 1.129e-3f);
    EXPECT_FLOAT_EQ(quokka->Coefficient(2), 8.775e-8f);
}

TEST_F(QuokkaTest, CoefficientsAndCurve) {
    // The mantissa is scaled to one digit before the point, then by its exponent; a mantissa
    // that scales to 9.x keeps its 9.
    const struct {
        uint8_t first, second, exponent;
        float value;
    } kCases[] = {
        {0x80, 9 << 1, 0, 9.0f},
        {0x80, 123 << 1, 2, 0.0123f},
        {0x00, 5 << 1, 1, -0.5f},
        {0x80, 95 << 1, 0, 9.5f},
        {0x80 | 912 >> 7, (912 & 0x7F) << 1, 2, 0.0912f},
        {0x07, (999 & 0x7F) << 1, 8, -9.99e-8f},
    };
    // Bit 7 of the first byte set means positive. 912 is split into 7 in the first byte and 16 in
    // the upper seven bits of the second; it scales to 9.12 and, with exponent 2, to 0.0912. The
    // last case has the sign bit clear and so gives -9.99e-8.
    for (const auto& c : kCases)
        EXPECT_FLOAT_EQ(CQuokka::DecodeCoefficient(c.first, c.second, c.exponent), c.value)
            << int(c.first) << "," << int(c.second) << " e" << int(c.exponent);

    QuokkaChip chip(0x00);
    m_bus->Attach(QuokkaChip::kAddress, chip);
    std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(m_bus.get(), "MB", nullptr));
    ASSERT_NE(quokka, nullptr);
    // The fixture's curve, in double precision.
    for (const int ohms : {3000, 10000, 25000}) {
        // 1/T = a + b ln R + c (ln R)^3, with T in kelvin. For 10000 ohms ln R is 9.2103, the sum
        // is about 3.3537e-3, and the result is about 25.03 degrees C. The middle coefficient is
        // checked only through this curve.
        const double x = std::log(ohms);
        const double expected = 1 / (1.129e-3 + 2.341e-4 * x + 8.775e-8 * x * x * x) - 273.15;
        EXPECT_NEAR(quokka->TemperatureCal(ohms), expected, 0.05) << ohms;
    }
    // Coefficients that make no curve are no calibration.
    uint8_t image[216];
    std::memcpy(image, sim::camera::kPloverNvmFixture.data(), sizeof(image));
    // The rest of the image stays as in the fixture, so the missing calibration comes from these
    // two cleared ranges, 0x27 to 0x31 and 0x34 to 0x3B.
    std::memset(image + 0x27, 0, 11);
    std::memset(image + 0x34, 0, 8);
    CQuokka fresh("MB", nullptr, m_bus.get(), 0x04, {});
    fresh.SetPloverParams(image, sizeof(image));
    // The argument must be an int: TemperatureCal(float) is another overload, which takes degrees
    // instead of ohms.
    EXPECT_EQ(fresh.TemperatureCal(10000), CQuokka::kNoCalibration);
}

// The arming word and the two unlock words are the board's settings, not the driver's: an unarmed
// chip is armed with the setting's word at power-on, and an armed one (mode 6) is unlocked with
// the setting's words before a measurement; the projector driver hands its own setting on.
TEST_F(QuokkaTest, TheArmingAndUnlockWordsComeFromTheSettings) {
    sQuokkaSettings settings;
    settings.armingWord = 0x11223344;
    settings.unlockWords[0] = 0x55667788;
    settings.unlockWords[1] = 0x99AABBCC;
    // Picks the words written to one register out of the chip's log, in the order of writing.
    const auto written = [](const QuokkaChip& chip, uint16_t reg) {
        std::vector<uint32_t> words;
        for (const auto& w : chip.log())
            if (w.reg == reg)
                words.push_back(w.word);
        return words;
    };
    {
        QuokkaChip chip(0x00);
        m_bus->Attach(QuokkaChip::kAddress, chip);
        std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(m_bus.get(), "MB", nullptr, settings));
        ASSERT_NE(quokka, nullptr);
        quokka->PowerOn();
        const std::vector<uint32_t> arming = written(chip, 0x8880);
        // Without this check the loop below would pass when nothing was written at all. The loop
        // then covers each write, so a default word sent before or after the setting's word also
        // fails.
        ASSERT_FALSE(arming.empty());
        for (const uint32_t word : arming)
            EXPECT_EQ(word, settings.armingWord);
    }
    {
        QuokkaChip chip(0x0C);
        // m_bus already has the chip of the block above at this address, so the armed chip gets a
        // bus of its own.
        sensor_rig::DirectBus bus;
        bus.Attach(QuokkaChip::kAddress, chip);
        std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(&bus, "MB", nullptr, settings));
        ASSERT_NE(quokka, nullptr);
        // The measured value does not matter here; the call is made for the unlock writes that it
        // leaves in the log.
        quokka->Capacitance(CQuokka::kStartAndWait);
        for (const size_t i : {0u, 1u}) {
            const std::vector<uint32_t> unlock = written(chip, i == 0 ? 0x8820 : 0x8840);
            ASSERT_FALSE(unlock.empty()) << "unlock word " << i;
            for (const uint32_t word : unlock)
                EXPECT_EQ(word, settings.unlockWords[i]) << "unlock word " << i;
        }
    }
    {
        ShrikeChip shrike;
        // No board is passed to IsAttached below, so no power line is switched; the model has to
        // be told that it has its supply.
        shrike.PowerChanged(true);
        QuokkaChip chip(0x00);
        sensor_rig::DirectBus bus;
        bus.Attach(ShrikeChip::kAddress, shrike);
        bus.Attach(QuokkaChip::kAddress, chip);
        sShrikeSettings projector;
        projector.monitor = settings;
        std::unique_ptr<CStrobeShrike> driver(
            CStrobeShrike::IsAttached(&bus, "S", nullptr, 0, nullptr, projector));
        ASSERT_NE(driver, nullptr);
        // LEDTorchControl takes the switch-off path unless switching on is allowed, so AllowOn
        // comes first. The arming itself comes from the driver's Reset, which calls the monitor's
        // PowerOn.
        driver->AllowOn();
        driver->LEDTorchControl(CStrobeShrike::kSwitchOn);
        const std::vector<uint32_t> arming = written(chip, 0x8880);
        ASSERT_FALSE(arming.empty()) << "the projector's start arms its monitor";
        for (const uint32_t word : arming)
            EXPECT_EQ(word, settings.armingWord);
    }
}

// The board's wiring may put the module's monitor on a bus of its own: the projector looks for it
// there when the board names one, and on its own bus otherwise.
TEST_F(QuokkaTest, TheProjectorFindsItsMonitorOnTheBusTheBoardNames) {
    const struct {
        const char* where;
        bool onSecondBus;
        bool secondBusNamed;
        bool found;
    } kCases[] = {
        {"on the projector's bus, none named", false, false, true},
        {"on a second bus that the board names", true, true, true},
        {"on a second bus that the board does not name", true, false, false},
        {"on the projector's bus, another named", false, true, false},
    };
    // The monitor is found exactly when the bus it sits on is the one searched. A named bus
    // replaces the projector's own and there is no fallback, as the last case shows.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.where);
        ShrikeChip shrike;
        shrike.PowerChanged(true);
        QuokkaChip quokka;
        sensor_rig::DirectBus projectorBus;
        sensor_rig::DirectBus secondBus;
        projectorBus.Attach(ShrikeChip::kAddress, shrike);
        (c.onSecondBus ? secondBus : projectorBus).Attach(QuokkaChip::kAddress, quokka);
        std::unique_ptr<CStrobeShrike> driver(
            CStrobeShrike::IsAttached(&projectorBus, "S", nullptr, 0, nullptr, {}, nullptr,
                                      c.secondBusNamed ? &secondBus : nullptr));
        // A missing monitor does not make the probe fail: the driver exists and reports hardware
        // version 0.
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->ISRReady(), c.found);
        EXPECT_EQ(driver->GetProjectorHWVersion(), c.found ? 0x202u : 0u);
    }
}

TEST_F(QuokkaTest, ProjectorWithItsMonitorsKnowsItsModule) {
    ShrikeChip shrike;
    shrike.PowerChanged(true);
    QuokkaChip quokka;  // status 0x15: armed, mode 2
    m_bus->Attach(ShrikeChip::kAddress, shrike);
    m_bus->Attach(QuokkaChip::kAddress, quokka);
    std::unique_ptr<CStrobeShrike> driver(CStrobeShrike::IsAttached(m_bus.get(), "S", nullptr, 0));
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->ISRReady());
    EXPECT_EQ(driver->GetProjectorHWVersion(), 0x202u) << "revision 2 of a 0x01B6 chip";
    EXPECT_EQ(driver->GetProjectorStatus(kProjectorModule, false), 0x15);
    char serial[19] = {};
    EXPECT_EQ(driver->GetSerialNumberString(serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "0CN77A08CT12YVXRM");
    // Ten bytes cannot hold the serial number, and the call answers 1 instead of 0.
    EXPECT_EQ(driver->GetSerialNumberString(serial, 10), 1);
    ProjectorSpec spec{};
    driver->GetProjectorSpec(&spec);
    EXPECT_EQ(spec.moduleBuild, 0x42);
    EXPECT_EQ(spec.hwVersion, 0x202);
    uint8_t tail[16] = {};
    // Offset 200 plus 16 bytes ends exactly at the image's 216 bytes, so the full count comes
    // back.
    EXPECT_EQ(driver->NVMDataGet(kProjectorModule, 200, tail, 16), 16u);

    // The NTC by the module's curve: a code is 3825/256 ohm.
    const int code = 669;  // about 10 kOhm
    // The product is divided as integers before the logarithm: 669 * 3825 / 256 is 9995 ohms.
    const double x = std::log(code * 3825 / 256);
    const double expected = 1 / (1.129e-3 + 2.341e-4 * x + 8.775e-8 * x * x * x) - 273.15;
    EXPECT_NEAR(driver->ModuleNtcDegrees(code), expected, 0.05);
}

}  // namespace

namespace {

TEST_F(QuokkaTest, DebugCommandsSetTheCurveAndPrintTheMemory) {
    QuokkaChip chip(0x00);
    m_bus->Attach(QuokkaChip::kAddress, chip);
    std::unique_ptr<CQuokka> quokka(CQuokka::IsAttached(m_bus.get(), "MB", nullptr));
    ASSERT_NE(quokka, nullptr);
    size_t length = 0;
    EXPECT_NE(quokka->OTPDataGet(&length), nullptr);
    EXPECT_EQ(length, 216u);
    // a, b, c in units of 1e-8; a curve of 0, 0, 0 is none.
    quokka->SpecialFn(3, 0, 0, 0);
    EXPECT_EQ(quokka->TemperatureCal(10000), CQuokka::kNoCalibration);
    // 112900 stands for 1.129e-3 and 23410 for 2.341e-4. The third value can only be a whole 9e-8
    // in place of 8.775e-8, which moves the result to about 24.87 degrees, hence the wide
    // tolerance.
    quokka->SpecialFn(3, 112'900, 23'410, 9);
    EXPECT_NEAR(quokka->TemperatureCal(10000), 25.0, 0.5);
}

}  // namespace

namespace {

TEST_F(QuokkaTest, LotNumberOfTheLaterLayoutTakesItsFourBytes) {
    uint8_t image[216] = {};
    // A first byte of 5 or more selects the later layout (see NewLayout). The bytes set below do
    // not lie side by side: 0x3D supplies the digits 56 that follow the 12 and 34 from 0x14 and
    // 0x15.
    image[0] = 5;
    image[0x14] = 0x12;
    image[0x15] = 0x34;
    image[0x3D] = 0x56;
    image[0x19] = 33;  // the last byte alone gives the last character
    CQuokka quokka("MB", nullptr, m_bus.get(), 0x04, {});
    quokka.SetPloverParams(image, sizeof(image));
    // The capture starts after the image is set, so the text searched is what OTPDataGet prints.
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    size_t length = 0;
    quokka.OTPDataGet(&length);
    EXPECT_NE(logged.Text().find("FOL Number: 0123456000ZABCDE\n"), std::string::npos)
        << logged.Text();
}

}  // namespace
