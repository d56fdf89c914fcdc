// The IMX229 and IMX248 drivers against the mapped sensor model, found through the general list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/sensors/IMX229/CImageSensorIMX229.h"
#include "camera/sensors/IMX248/CImageSensorIMX248.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;
using sim::camera::MappedSensor;
using sim::camera::MappedSensorProfile;

// Puts a chip model behind a bus, finds the driver by walking the sensor list, and compares what
// the driver answers with what the model recorded. A test calls Chip first, then Discover, and
// moves m_clock through Frames, because frames pass only as simulated time does. The sensor is
// given a raw pointer to m_bus and the bus reaches the model, so teardown releases them in the
// order sensor, bus, model.
class Imx229Test : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    // A clocked module runs from the channel's clock line, which its probe raises; the IMX248's
    // module switches nothing of the channel's and runs throughout.
    void Chip(const MappedSensorProfile& profile, bool clocked = true) {
        // A second call in one test replaces the bus and the model, so the sensor found before
        // must already be gone, as the loops over both chips ensure with m_sensor.reset().
        m_model = std::make_unique<MappedSensor>(m_clock, profile, std::vector<sim::Line*>{},
                                                 clocked ? &m_board.Clock() : nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(profile.base.address, *m_model);
    }
    // The returned pointer stays owned by m_sensor and is null when no entry takes the chip.
    CImageSensor* Discover(uint8_t moduleConfig = 0) {
        camera_probe::Walk(camera_probe::_sensorArray, 0, [&](const sSensorListEntry& entry) {
            // Each entry tried overwrites m_sensor, so the true returned on a hit has to end the
            // walk; otherwise a later probe that declines would replace the sensor found with
            // null.
            m_sensor.reset(
                entry.probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, moduleConfig, 0));
            return m_sensor != nullptr;
        });
        return m_sensor.get();
    }
    // The period is read before the clock moves, so a new frame length must be set before this
    // call for the step to be measured with it.
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<MappedSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx229Test, GeneralListFindsBothAndStreamsEachConfiguration) {
    const struct {
        const MappedSensorProfile* chip;
        uint32_t id;
        int config;
        uint32_t frameLength;  // as the frames run it
    } cases[] = {
        {&sim::camera::kImx229Profile, 0x229, 0, 2716},
        {&sim::camera::kImx229Profile, 0x229, 1, 2716},
        {&sim::camera::kImx229Profile, 0x229, 2, 1312},  // pairs of lines: 656 written
        {&sim::camera::kImx229Profile, 0x229, 3, 2624},
        {&sim::camera::kImx229Profile, 0x229, 4, 2716},
        {&sim::camera::kImx248Profile, 0x248, 0, 896},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip->base.name << " config " << c.config);
        Chip(*c.chip, c.id == 0x229);
        CImageSensor* sensor = Discover();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->IDGet(), c.id);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        ASSERT_TRUE(m_model->Streaming());
        Frames(3);
        // The model records frames as they ran, so this checks the effect of the registers and not
        // the driver's own bookkeeping. The time comparison below has to allow for rounding: 1314
        // lines in configuration 2 are 657 pairs, written as 656, so the frame runs 1312 lines,
        // two short.
        const auto& frame = m_model->frames().back();
        EXPECT_EQ(frame.frameLength, c.frameLength);
        EXPECT_EQ(frame.lineLength, sensor->ConfigGet(c.config)->lineLength);
        // The registers take even line counts (pairs of them when binned).
        EXPECT_NEAR(static_cast<double>(frame.period) / 1000.0, sensor->FrameTimeGet(),
                    sensor->LineTimeGet() * (c.config == 2 || c.config == 3 ? 2.01 : 1.01));
        ASSERT_EQ(sensor->StreamingStop(), 0);
        EXPECT_FALSE(m_model->Streaming());
        // The sensor goes before the next pass, where Chip replaces the bus it was given.
        m_sensor.reset();
    }
}

TEST_F(Imx229Test, ProbesDeclineAndPowerDown) {
    Chip(sim::camera::kImx229Profile);
    m_model->FaultSet(MappedSensor::Fault::NoAcknowledge);
    EXPECT_EQ(CImageSensorIMX229::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0),
              nullptr);
    // A probe that declines has to put back every board line it raised, so that nothing stays
    // powered for the next entry tried.
    EXPECT_FALSE(m_board.AnyHigh());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    // The IMX248 with a module configuration of 16 is taken without a read; other values refused.
    m_bus->AccessesClear();
    // The model still refuses to acknowledge here, so this sensor can't come from a chip ID that
    // happened to match.
    std::unique_ptr<CImageSensor> imx248(
        CImageSensorIMX248::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 16, 0));
    EXPECT_NE(imx248, nullptr);
    EXPECT_TRUE(m_bus->Accesses().empty());
    EXPECT_EQ(CImageSensorIMX248::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 2, 0),
              nullptr);
}

TEST_F(Imx229Test, FrameLengthExposureAndGain) {
    Chip(sim::camera::kImx229Profile);
    auto* sensor = static_cast<CImageSensorIMX229*>(Discover());
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // The exposure asked for is far longer than the frame and is cut to 8 lines below the new
    // length: 2720 - 8 = 2712. A cap taken from the 2716 lines that ran before would give 2708.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(2720, 3448 * 5000), 0);
    EXPECT_EQ(sensor->ExposureLinesGet(), 2712u);
    ASSERT_EQ(sensor->ExposureUpdate(100), 0);
    // The exposure is checked in the frames the model ran, so time has to pass before the new
    // value can show.
    Frames(2);
    EXPECT_EQ(m_model->frames().back().coarseLines, 2u) << "at least two lines";
    // The codes fit 256 - 65536 / gain, where 256 is unity. A gain of 512 gives 256 - 128 = 128;
    // 4096 is first held to 2048 and gives 256 - 32 = 224; 200 is raised to 256 and gives 0; 300
    // gives 256 - 218 = 38.
    const struct {
        uint16_t gain;
        int code;
        uint16_t applied;
    } gains[] = {{512, 128, 512}, {4096, 224, 2048}, {200, 0, 256}, {300, 38, 300}};
    for (const auto& g : gains) {
        // The query writes the gain it could apply back through its argument, so it needs a
        // variable of its own and not the const table entry.
        uint16_t gain = g.gain;
        EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), g.code) << g.gain;
        EXPECT_EQ(gain, g.applied) << g.gain;
    }
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    Frames(2);
    EXPECT_EQ(m_model->frames().back().analogGainCode, 128);

    ASSERT_EQ(sensor->ConfigSet(2), 0);
    sensor->StreamingStart();
    // 1314 lines are 657 pairs; the register takes an even count, hence 656 below.
    ASSERT_EQ(sensor->TotalVSizeSet(1314), 0);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 656u);
    // The answer is the rate reached, not the one asked for, so an impossible request shows the
    // configuration's limit.
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 30689u);

    // A refused batch keeps the frame length.
    ASSERT_EQ(sensor->TotalVSizeSet(1400), 0);
    uint32_t none = 0;
    // The callback reports a margin of 0, which makes the bus refuse the batch. The driver must
    // then go on reporting 1400 and not the 2000 that never reached the chip.
    m_bus->RegisterVBlankMargin(
        [](void* user, eDeviceI2CUpdateType) { return *static_cast<uint32_t*>(user); }, &none);
    EXPECT_NE(sensor->TotalVSizeSet(2000), 0);
    EXPECT_EQ(sensor->TotalVGet(), 1400u);
    // The callback holds the address of a local variable, so it is removed before that variable
    // goes out of scope.
    m_bus->RegisterVBlankMargin(nullptr, nullptr);
}

TEST_F(Imx229Test, ModuleMemoryIsReadAndDecoded) {
    Chip(sim::camera::kImx229Profile);
    uint8_t* d = m_model->Memory().data();
    // Cleared first, so that each field not set below reads as zero, among them the serial number
    // checked at the end.
    std::memset(d, 0, 768);
    d[2] = 0x35;
    d[5] = 0x1A;
    d[18] = 0x07;
    d[19] = 0x2C;
    d[20] = 0x03;
    d[48] = 0x02;  // colour block at 53
    const uint8_t colour[6] = {0x10, 0x20, 0x30, 0x40, 0xAB, 0xCD};
    std::memcpy(d + 53, colour, 6);
    // Defects: list A {x 100, y 100} and the same again; list B one outside the array.
    d[512] = 2;
    // Three bytes pack two 12-bit numbers: 0x06 and the high half of 0x40 give x = 0x064 = 100,
    // and the low half of 0x40 with the last byte gives y = 0x064 = 100.
    const uint8_t a[3] = {0x06, 0x40, 100};
    std::memcpy(d + 513, a, 3);
    std::memcpy(d + 516, a, 3);
    d[544] = 1;
    // Unpacks to x = 0xFFF = 4095 and y = 0, which the driver has to drop.
    const uint8_t outside[3] = {0xFF, 0xF0, 0x00};
    std::memcpy(d + 545, outside, 3);
    // Shading block present with a check byte that closes the sum.
    d[96] = 3;
    uint8_t sum = 0;
    for (size_t i = 0; i < 396; i++) {
        d[99 + i] = static_cast<uint8_t>(i + 1);
        sum = static_cast<uint8_t>(sum + i + 1);
    }
    // The 396 bytes add up to 78606, which is 14 modulo 256, so the check byte is 242 and the
    // total wraps to zero.
    d[495] = static_cast<uint8_t>(-sum);
    auto* sensor = static_cast<CImageSensorIMX229*>(Discover());
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(std::memcmp(sensor->DataGet(), d, 688), 0) << "read page by page";
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.moduleIntegrator, 3);
    EXPECT_EQ(info.module.focusId, 21);
    EXPECT_EQ(info.module.moduleWorkWeek, 44);
    // The colour values have 12 bits, with the low four in a shared byte, and are stored shifted
    // left by 3. Here 0x10 and the high half of 0xAB make 0x10A, stored as 0x850; below, 0x40 and
    // the low half of 0xCD make 0x40D, stored as 0x2068.
    EXPECT_EQ(info.module.colorCal[1].rgA, (0x10 << 7) | ((0xAB >> 1) & 0x78));
    EXPECT_EQ(info.module.colorCal[1].bgD50, (0x40 << 7) | ((0xCD & 0x0F) << 3));
    // Three entries went in and one is left: the repeat is merged and the one outside the array is
    // dropped.
    ASSERT_EQ(sensor->DefectsGet().size(), 1u);
    EXPECT_EQ(sensor->DefectsGet()[0], (std::array<uint16_t, 2>{2407, 3207}));
    uint32_t count = 0;
    sCImageSensorStaticDefecTableInfo table{};
    EXPECT_EQ(sensor->StaticDefectTableGet(0, &table, &count, nullptr), 0);
    EXPECT_EQ(count, 2u) << "the defect and the marker before row 2048";
    EXPECT_EQ(table.table[0], 0xFFFFFFu);
    // An entry has 24 bits, 13 for the column and 11 for the row, so row 2407 loses its top bit
    // and is stored as 359. The marker in front tells that 2048 has to be added.
    EXPECT_EQ(table.table[1], ((2407u << 13) | 3207u) & 0xFFFFFF);
    EXPECT_EQ(sensor->StaticDefectTableGet(4, &table, &count, nullptr), 0);
    EXPECT_EQ(count, 0u) << "outside configuration 4's window";
    uint8_t valid = 0;
    std::vector<uint8_t> grid(396);
    sensor->PerModuleLSCGet(&valid, grid.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 1);
    // The all-zero serial: seventeen zeros, whose check holds.
    EXPECT_EQ(sensor->getSensorSerialNumString(), 0);
    EXPECT_EQ(std::string(sensor->SerialText()), std::string(17, '0'));
    // A range past the copy is refused.
    EXPECT_NE(sensor->NVMDataLoadFromSensor(700, 100), 0);
}

// The eleven bytes are one big-endian number written as 17 digits in base 34, and the answer is 0
// when the check holds. With only the last digit set to 1 the digits don't add up to a multiple of
// 34, so the first call answers 1.
TEST(Imx229Serial, CheckCharacterDecidesTheAnswer) {
    uint8_t bytes[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char text[18];
    EXPECT_EQ(CImageSensorIMX229::getSensorSerialNumHex2String(bytes, text), 1);
    EXPECT_EQ(std::strlen(text), 17u);
    EXPECT_EQ(text[16], '1');
    // Character 15 counts once: 1 there wants the check character 34 - 1.
    bytes[10] = 34 + 33;
    // 67 is 1 * 34 + 33, so the last two digits are 1 and 33, which add up to 34 and satisfy the
    // check.
    EXPECT_EQ(CImageSensorIMX229::getSensorSerialNumHex2String(bytes, text), 0) << text;
}

TEST_F(Imx229Test, Imx248FrameRateAndExposure) {
    Chip(sim::camera::kImx248Profile, false);
    CImageSensor* sensor = Discover();
    ASSERT_EQ(sensor->IDGet(), 0x248u);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(sensor->FrameRateSet(15360), 7672u);
    EXPECT_EQ(sensor->TotalVGet(), 897u);
    // The driver keeps 897 lines while the register gets the even 896.
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 896u);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ExposureUpdate(10), 0);
    EXPECT_EQ(m_model->PeekBE(0x015A, 2), 1u);
    ASSERT_EQ(sensor->ExposureUpdate(1428 * 2000), 0);
    // The cap is taken from the 897 lines the driver keeps: 889, not the 888 that the written 896
    // would give.
    EXPECT_EQ(m_model->PeekBE(0x015A, 2), 897u - 8);
}

// The IMX248 keeps the base's answers where the IMX229 has its own: the least exposure is one
// line, no extra blanking, no module flags, no frame counter, the black-level control and the
// analogue gain's compensation words write nothing, and no context pair is remapped.
TEST_F(Imx229Test, Imx248KeepsTheBasesAnswersWhereTheImx229HasItsOwn) {
    struct Case {
        const MappedSensorProfile* chip;
        bool clocked;
        uint32_t minExposure;  // for configuration 0
        bool extraBlanking, moduleFlag;
        uint32_t frameCounter;
        bool ownWrites;  // black level and gain compensation
        uint32_t contextSwitch;
    };
    const Case cases[] = {
        {&sim::camera::kImx229Profile, true, 8 * imx229::kConfigs[0].lineLength, true, true, 0x0018,
         true, imx229::kConfigs[2].initSettings},
        {&sim::camera::kImx248Profile, false, imx248::_IMX248_Configs[0].lineLength, false, false,
         0xFFFF, false, CImageSensor::kNoContextSwitch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip->base.chipId);
        Chip(*c.chip, c.clocked);
        CImageSensor* sensor = Discover();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ConfigSet(0), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        EXPECT_EQ(sensor->MinEITGet(0), c.minExposure);
        EXPECT_EQ(sensor->SensorExtraVBGet() != 0, c.extraBlanking);
        // These start as false, so a driver that leaves the flags alone counts as having none.
        bool first = false, second = false, third = false;
        eSensorType type = kSensorTypeColor;
        sensor->GetBasicModuleInfo(&first, &second, &type, &third);
        EXPECT_EQ(first, c.moduleFlag);
        EXPECT_EQ(sensor->GetFrameCntRegAddr(), c.frameCounter);
        eContextSwitchConfiguration to{};
        EXPECT_EQ(sensor->IsContextSwitchRequired(static_cast<eContextSwitchConfiguration>(0),
                                                  static_cast<eContextSwitchConfiguration>(2), &to),
                  c.contextSwitch);

        // Drops the writes made by the configuration and the start, which could fall into the
        // ranges searched below.
        m_model->ClearLog();
        ASSERT_EQ(sensor->BLCUpdateSuspend(), 0);
        ASSERT_EQ(sensor->BLCUpdateResume(), 0);
        ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
        Frames(2);
        const auto wrote = [&](uint16_t from, uint16_t to) {
            return std::ranges::any_of(m_model->log(), [&](const auto& w) {
                return w.address >= from && w.address <= to;
            });
        };
        EXPECT_EQ(wrote(0x4954, 0x4956), c.ownWrites) << "black-level control";
        EXPECT_EQ(wrote(0x49A8, 0x49AF), c.ownWrites) << "gain compensation";
        // Both chips must write this one, which shows that the gain update did reach the chip;
        // without it, the missing compensation words of the IMX248 would prove nothing.
        EXPECT_TRUE(wrote(0x0157, 0x0157)) << "the gain code";
        ASSERT_EQ(sensor->StreamingStop(), 0);
        m_sensor.reset();
    }
}

}  // namespace
