// The wide camera's probe list on channel 0 of board 172, against the sensor model.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;

class ProbeListTest : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_tuning.reset();
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    void Chip(const sim::camera::ImageSensorProfile& profile) {
        m_model = std::make_unique<sim::camera::ImageSensor>(m_clock, profile, m_board.Supplies(),
                                                             &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(profile.address, *m_model);
    }
    int Discover(size_t start) {
        return camera_probe::Walk(
            camera_probe::_sensorArrayQ352Wide, start, [this](const sSensorListEntry& entry) {
                m_sensor.reset(entry.probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
                if (m_sensor != nullptr) {
                    m_tuning.reset(entry.tuning("SensorTuning", nullptr));
                }
                return m_sensor != nullptr;
            });
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sim::camera::ImageSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
    std::unique_ptr<CSensorTuningParam> m_tuning;
};

TEST_F(ProbeListTest, WideListFindsWhicheverSensorIsFitted) {
    const struct {
        const sim::camera::ImageSensorProfile* chip;
        size_t start;
        int found;
        uint32_t id;
    } cases[] = {
        {&sim::camera::kImx503Profile, 0, 0, 0x503},
        {&sim::camera::kImx403Profile, 0, 1, 0x403},
        {&sim::camera::kImx503Profile, 1, 0, 0x503},
        {&sim::camera::kImx403Profile, 1, 1, 0x403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip->name);
        Chip(*c.chip);
        ASSERT_EQ(Discover(c.start), c.found);
        EXPECT_EQ(m_sensor->IDGet(), c.id);
        EXPECT_EQ(m_tuning->IDGet(), c.id);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "the declining probe counts no bus error";
        m_tuning.reset();
        m_sensor.reset();
    }
}

// The place of a probe on a list, -1 when it is not there.
int PlaceOf(const sSensorListEntry* list, camera_probe::SensorProbe probe) {
    for (int i = 0; list[i].probe != nullptr; i++) {
        if (list[i].probe == probe) {
            return i;
        }
    }
    return -1;
}

// Each chip is found by its own probe: the IMX356 before the IMX353 (an IMX356 module may carry
// IMX353 silicon), both before the IMX403.
TEST_F(ProbeListTest, GeneralListTriesTheIMX343First) {
    const auto* list = camera_probe::_sensorArray;
    EXPECT_EQ(PlaceOf(list, CImageSensorIMX343::IsAttached), 0);
    EXPECT_LT(PlaceOf(list, CImageSensorIMX356::IsAttached),
              PlaceOf(list, CImageSensorIMX353::IsAttached));
    EXPECT_LT(PlaceOf(list, CImageSensorIMX353::IsAttached),
              PlaceOf(list, CImageSensorIMX403::IsAttached));
    const struct {
        const sim::camera::ImageSensorProfile* chip;
        int found;
    } cases[] = {{&sim::camera::kImx343Profile, 0},
                 {&sim::camera::kImx356Profile, PlaceOf(list, CImageSensorIMX356::IsAttached)},
                 {&sim::camera::kImx353Profile, PlaceOf(list, CImageSensorIMX353::IsAttached)},
                 {&sim::camera::kImx403Profile, PlaceOf(list, CImageSensorIMX403::IsAttached)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip->name);
        Chip(*c.chip);
        const int found = camera_probe::Walk(
            camera_probe::_sensorArray, 0, [this](const sSensorListEntry& entry) {
                m_sensor.reset(entry.probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
                return m_sensor != nullptr;
            });
        EXPECT_EQ(found, c.found);
        ASSERT_NE(m_sensor, nullptr);
        EXPECT_EQ(m_sensor->IDGet(), c.chip->chipId);
        m_sensor.reset();
    }
}

TEST_F(ProbeListTest, NothingFittedFindsNothingAndLeavesTheRailsDown) {
    Chip(sim::camera::kImx403Profile);
    m_model->FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Discover(0), -1);
    EXPECT_FALSE(m_board.AnyHigh());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

CImageSensor* Never(CSMBusController*, const char*, CObject*, const sSensorModuleDeviceData*,
                    uint8_t, uint64_t) {
    return nullptr;
}

TEST(ProbeListWalk, StartsAtTheRememberedEntryAndWrapsOnce) {
    const sSensorListEntry list[] = {
        {Never, nullptr}, {Never, nullptr}, {Never, nullptr}, {Never, nullptr}, {nullptr, nullptr}};
    std::vector<size_t> tried;
    const auto probe = [&](const sSensorListEntry& entry) {
        tried.push_back(static_cast<size_t>(&entry - list));
        return false;
    };
    EXPECT_EQ(camera_probe::Walk(list, 2, probe), -1);
    EXPECT_EQ(tried, (std::vector<size_t>{2, 3, 0, 1}));

    const sSensorListEntry empty[] = {{nullptr, nullptr}};
    tried.clear();
    EXPECT_EQ(camera_probe::Walk(empty, 0, probe), -1);
    EXPECT_TRUE(tried.empty());
}

// The module EEPROMs are tried in their list's order: the power-supply chip's area first, which
// counts only when that chip answers with its signature, then the serial EEPROM. A device that
// does not answer is no bus error.
class StorageListTest : public kfx::testing::FrameworkTest {};

TEST_F(StorageListTest, FindsTheFirstEepromThatAnswers) {
    struct Case {
        const char* what;
        bool supplyEeprom;
        char signature;  // at the power-supply chip, 0: absent
        bool serialEeprom;
        int found;  // index in the list, -1 for none
    };
    const Case cases[] = {
        {"the supply's EEPROM", true, 'T', true, 0},
        {"a supply chip of another kind", true, 'S', true, 1},
        {"the serial EEPROM alone", false, 0, true, 1},
        {"nothing", false, 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensor_rig::DirectBus bus;
        sim::calibration::EepromDevice supplyEeprom(4 * 1024, /*lowAddressByteFirst=*/true);
        sim::calibration::EepromDevice serialEeprom(0x8000, /*lowAddressByteFirst=*/false);
        sim::camera::I2cRegisterDevice supply{1};
        if (c.supplyEeprom)
            bus.Attach(0x34, supplyEeprom);
        if (c.signature != 0) {
            supply[0] = static_cast<uint8_t>(c.signature);
            bus.Attach(0x48, supply);
        }
        if (c.serialEeprom)
            bus.Attach(0x51, serialEeprom);
        const uint32_t errors = bus.ErrorCountGet();
        int found = -1;
        for (int i = 0; camera_probe::_nvStorageArray[i] != nullptr && found < 0; i++) {
            std::unique_ptr<CNVStorageEEPROM> eeprom(
                camera_probe::_nvStorageArray[i](&bus, "CH0NVStorage", nullptr));
            if (eeprom != nullptr) {
                found = i;
                EXPECT_EQ(eeprom->BankCount(), i == 0 ? 4u : 1u);
            }
        }
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(bus.ErrorCountGet(), errors);
    }
}

}  // namespace
