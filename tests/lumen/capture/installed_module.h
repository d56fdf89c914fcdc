// A camera module that the host installs by id: the fake IMX314 on the board's placeholder bus,
// here wired to a sensor model whose memory holds a module of the first layout, each item a value
// of its own; and what the host's hardware query must report of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "camera/capture/capture_commands.h"
#include "sim/core/clock.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace capture_rig {

class InstalledModule {
public:
    static constexpr uint32_t kId = 0x314;

    InstalledModule(sim::Clock& clock, sensor_rig::Board& board)
        : m_board(board),
          m_model(clock, sim::camera::kImx314Profile, board.Supplies(), &board.Clock()) {
        for (uint32_t gpio = 1; gpio <= 6; gpio++)
            board.GpioSet(gpio, true);
        m_bus.Attach(0x10, m_model);
        m_model.Write({});  // powered, so that its memory reads back
        board.PlaceholderBusSet(&m_bus);
        std::span<uint8_t> memory = m_model.Memory();
        memory[0] = 0xF0;  // the layout
        memory[3] = 0x5A;  // the module configuration: integrator 11
        memory[4] = 0x41;  // the module code
        memory[5] = 0x23;
        memory[6] = 0x07;   // the infrared filter
        memory[10] = 0x60;  // the lens, in the top three bits
        std::copy(std::begin(kSerial), std::end(kSerial), memory.begin() + 19);
        memory[80] = 0x01;  // the second colour set, high byte first
        std::copy(std::begin(kColour), std::end(kColour), memory.begin() + 81);
    }
    ~InstalledModule() { m_board.PlaceholderBusSet(nullptr); }
    InstalledModule(const InstalledModule&) = delete;
    InstalledModule& operator=(const InstalledModule&) = delete;

    // The query's record against the module's memory, each item at the host's offset.
    void ExpectReported(const sCICHwInfo& hardware) {
        const std::span<const uint8_t> memory = m_model.Memory();
        const auto* at = reinterpret_cast<const uint8_t*>(&hardware);
        const auto u16 = [at](size_t offset) {
            uint16_t value = 0;
            std::memcpy(&value, at + offset, sizeof value);
            return value;
        };
        uint32_t model = 0;
        std::memcpy(&model, at + 20, sizeof model);
        EXPECT_EQ(at[0], 1) << "a sensor";
        EXPECT_EQ(at[16], 1);
        EXPECT_EQ(model, kId);
        EXPECT_EQ(u16(10), memory[6]) << "infrared filter";
        EXPECT_EQ(u16(12), memory[10] >> 5) << "lens";
        // The date from the serial number's digits: year, work week, day; then the integrator.
        EXPECT_EQ(u16(2), 4);
        EXPECT_EQ(u16(4), 56);
        EXPECT_EQ(u16(6), 7);
        EXPECT_EQ(u16(8), memory[3] >> 3);
        EXPECT_EQ(at[40], 1) << "absolute colour calibration";
        for (size_t k = 0; k < 4; k++)
            EXPECT_EQ(u16(32 + 2 * k), ((kColour[2 * k] & 0x0F) << 8 | kColour[2 * k + 1]) * 8)
                << k;
        EXPECT_EQ(at[164], memory[3]);
        for (size_t k = 0; k < 7; k++)
            EXPECT_EQ(at[165 + k], memory[19 + k]) << k;
        EXPECT_EQ(u16(172), memory[4] << 8 | memory[5]) << "module code";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(at + 174), 17), "123456789ABCDEFGS");
    }

private:
    static constexpr uint8_t kSerial[11] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2,
                                            0xB3, 0x21, 0x91, 0x39, 0xB6};  // "123456789ABCDEFGS"
    static constexpr uint8_t kColour[8] = {0x01, 0x23, 0x04, 0x56, 0xF7, 0x89, 0x0A, 0xBC};

    sensor_rig::Board& m_board;
    sim::camera::ImageSensor m_model;
    sensor_rig::DirectBus m_bus;
};

}  // namespace capture_rig
