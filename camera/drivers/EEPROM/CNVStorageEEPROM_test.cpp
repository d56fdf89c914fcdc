#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/bases/CIOController.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/calibration/eeprom_image.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::calibration::EepromDevice;

class EepromDriverTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
    }
    void TearDown() override {
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    static bool Present(CSMBusController*, uint8_t) { return true; }
    static bool Absent(CSMBusController*, uint8_t) { return false; }

    std::unique_ptr<sensor_rig::DirectBus> m_bus;
};

TEST_F(EepromDriverTest, PowerSupplyEepromReadsBanksInChunksLowAddressByteFirst) {
    EepromDevice chip(4096, /*lowAddressByteFirst=*/true);
    for (size_t i = 0; i < chip.Bytes().size(); i++)
        chip.Bytes()[i] = static_cast<uint8_t>(i ^ i >> 8);
    m_bus->Attach(0x58, chip);
    const uint32_t errors = m_bus->ErrorCountGet();
    auto eeprom = CNVStorageSN657095::IsAttached(m_bus.get(), Present);
    ASSERT_TRUE(eeprom.has_value());
    EXPECT_EQ(eeprom->Address(), 0x58);
    // The two silent addresses before it leave the error count as it was.
    EXPECT_EQ(m_bus->ErrorCountGet(), errors);

    ASSERT_TRUE(eeprom->SetBank(2));
    EXPECT_FALSE(eeprom->SetBank(4));
    EXPECT_EQ(eeprom->CurrentBank(), 2u);
    std::vector<uint8_t> buffer(40);
    ASSERT_TRUE(eeprom->Read(10, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer,
              std::vector<uint8_t>(chip.Bytes().begin() + 2058, chip.Bytes().begin() + 2098));
    const auto& t = chip.Transfers();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 3].address, 2058u);
    EXPECT_EQ(t[t.size() - 3].length, 16u);
    EXPECT_EQ(t[t.size() - 1].address, 2090u);
    EXPECT_EQ(t[t.size() - 1].length, 8u);

    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(eeprom->Write(1000, data, 3));
    EXPECT_EQ(chip.Bytes()[2048 + 1000], 1);
    // Past the chip's end the transfer fails.
    ASSERT_TRUE(eeprom->SetBank(3));
    EXPECT_FALSE(eeprom->Read(1020, buffer.data(), 40));
}

TEST_F(EepromDriverTest, PowerSupplyEepromNeedsThePowerSupplyChip) {
    EepromDevice chip(4096, true);
    m_bus->Attach(0x12, chip);
    EXPECT_FALSE(CNVStorageSN657095::IsAttached(m_bus.get(), Absent).has_value());
}

TEST_F(EepromDriverTest, SerialEepromSizeAndClippedReads) {
    for (const bool small : {false, true}) {
        EepromDevice chip(0x8000, /*lowAddressByteFirst=*/false);
        chip.Bytes()[0x0004] = small ? 0x40 : 0x3F;  // the probe's bytes 00 04, high byte first
        chip.Bytes()[0x7FF0] = 0xAB;
        m_bus->Attach(0x51, chip);
        auto eeprom = CNVStorageON24LS128_256::IsAttached(m_bus.get());
        ASSERT_TRUE(eeprom.has_value());
        EXPECT_EQ(eeprom->DeviceSize(), small ? 0x4000u : 0x8000u);
        if (!small) {
            std::vector<uint8_t> buffer(100, 0);
            ASSERT_TRUE(eeprom->Read(0x7FF0, buffer.data(), buffer.size()));
            EXPECT_EQ(buffer[0], 0xAB);
            EXPECT_EQ(chip.Transfers().back().address, 0x7FF0u);
            EXPECT_EQ(chip.Transfers().back().length, 16u);
        }
        EXPECT_FALSE(eeprom->SetBank(1));
    }
}

// Every transfer, the probes of silent addresses among them, waits as long as the bus allows: a
// single tick is less than a negative acknowledge can take behind the power-management chip's
// bridge, and a probe that times out is tried again and flushes the bridge's queue.
TEST_F(EepromDriverTest, TransfersWaitWithoutATimeLimit) {
    EepromDevice power(4096, true);
    m_bus->Attach(0x58, power);
    auto supply = CNVStorageSN657095::IsAttached(m_bus.get(), Present);
    ASSERT_TRUE(supply.has_value());
    std::vector<uint8_t> buffer(20);
    ASSERT_TRUE(supply->Read(0, buffer.data(), buffer.size()));
    ASSERT_TRUE(supply->Write(0, buffer.data(), 4));
    EepromDevice serial(0x8000, false);
    m_bus->Attach(0x51, serial);
    auto eeprom = CNVStorageON24LS128_256::IsAttached(m_bus.get());
    ASSERT_TRUE(eeprom.has_value());
    ASSERT_TRUE(eeprom->Read(0, buffer.data(), buffer.size()));
    ASSERT_TRUE(eeprom->Write(0, buffer.data(), 4));
    // Two silent probes, the chip's answer, two chunks, one write; the probe, the size, a chunk
    // and a write.
    EXPECT_EQ(m_bus->TimeOuts(), std::vector<uint32_t>(10, CIOController::kWaitForever));
}

TEST_F(EepromDriverTest, AbsentSerialEepromIsNotMade) {
    EXPECT_FALSE(CNVStorageON24LS128_256::IsAttached(m_bus.get()).has_value());
}

// The power-supply EEPROM read bank by bank into its sections.
TEST_F(EepromDriverTest, SectionsFromTheBus) {
    sim::calibration::EepromImage image(2);
    std::vector<uint8_t> serial(28, 0);
    serial[0] = 2;
    serial[1] = 0x42;
    image.Put(1, sim::calibration::EepromSection::kSerial, serial);
    image.Bytes()[0] = 2;
    EepromDevice chip(4096, true);
    chip.Bytes() = image.Bytes();
    m_bus->Attach(0x12, chip);
    auto eeprom = CNVStorageSN657095::IsAttached(m_bus.get(), Present);
    ASSERT_TRUE(eeprom.has_value());
    std::vector<uint8_t> bytes(4 * 1024);
    for (uint32_t bank = 0; bank < 4; bank++) {
        ASSERT_TRUE(eeprom->SetBank(bank));
        ASSERT_TRUE(eeprom->Read(0, bytes.data() + bank * 1024, 1024));
    }
    sNVStorageSections sections;
    ASSERT_TRUE(NVStorageLoadBanks(&sections, bytes));
    EXPECT_TRUE(sections.valid[0]);
    EXPECT_EQ(sections.serial.CurrentBank(), 1u);
    stModuleConfig config{};
    ASSERT_TRUE(sections.serial.GetModuleConfig(&config));
    EXPECT_EQ(config.moduleId, 0x42);
}

}  // namespace
