// The pressure correction and the inertial unit's range sequences against a register file.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sensorhub/motion/QVSensorModules.h"

namespace {

TEST(QVPressure, TemperatureCorrectionIsCappedAtTmax) {
    // 65536 raw units are 1000 Pa; k = 0.5 at a temperature capped to 20 °C takes 10 off.
    EXPECT_FLOAT_EQ(QV_corrected_pressure(65536, 30, 0.5f, 0, 20), 990);
    EXPECT_FLOAT_EQ(QV_corrected_pressure(65536, 10, 0.5f, 3, 20), 998);
}

// Reads answer from a register file, and one register can be made to fail.
class Registers final : public QVRegisterPort {
public:
    bool read(uint16_t reg, uint8_t* out, uint8_t count) override {
        if (reg == failing)
            return false;
        for (uint8_t i = 0; i < count; ++i)
            out[i] = values[static_cast<uint16_t>(reg + i)];
        return true;
    }
    bool write(uint16_t reg, uint8_t value) override {
        writes.push_back({reg, value});
        return true;
    }
    std::map<uint16_t, uint8_t> values;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    int failing = -1;
};

TEST(QVFullScale, AccelerometerTrimsAreHalved) {
    Registers r;
    // Trim 0 is −3 (0x7FD: low byte 0xFD, bits 8-10 in 0x..7), trim 1 is 5; the read of 10 bytes
    // from 0x10 puts them at reply bytes 4-7.
    r.values[0x14] = 0xFD;
    r.values[0x15] = 0xA7;
    r.values[0x16] = 0x05;
    r.values[0x17] = 0x00;
    r.values[0x18] = 0xFA;  // Reply byte 5 of the read from 0x13: −6.
    ASSERT_TRUE(QV_set_accel_32g_range(r));
    auto written = [&](uint16_t reg) {
        int v = -1;
        for (const auto& w : r.writes)
            if (w.first == reg)
                v = w.second;
        return v;
    };
    EXPECT_EQ(written(0x10), 0xFF);         // −1, low byte.
    EXPECT_EQ(written(0x11), 0x07 | 0xA0);  // Bits 8-10 of −1, and the byte's upper bits kept.
    EXPECT_EQ(written(0x12), 2);
    EXPECT_EQ(written(0x14), 0xFD);  // −6 / 2.
    EXPECT_EQ(r.writes.back(), (std::pair<uint16_t, uint8_t>{0x7F, 0}));
}

// After a failed read the sequence writes no trim at all and leaves the extended page.
TEST(QVFullScale, AFailedReadWritesNoStaleTrim) {
    // Each read follows its page's selection; after it fails only the page is left.
    const struct {
        int reg;
        uint8_t page;
    } reads[] = {{0x00, 0xD3}, {0x10, 0xD2}, {0x13, 0xD1}};
    for (const auto& read : reads) {
        Registers r;
        r.failing = read.reg;
        EXPECT_FALSE(QV_set_accel_32g_range(r));
        size_t selected = r.writes.size();
        for (size_t i = 0; i < r.writes.size(); ++i)
            if (r.writes[i] == std::pair<uint16_t, uint8_t>{0x7F, read.page})
                selected = i;
        ASSERT_LT(selected + 1, r.writes.size()) << read.reg;
        EXPECT_EQ(r.writes.size(), selected + 2) << read.reg;
        EXPECT_EQ(r.writes.back(), (std::pair<uint16_t, uint8_t>{0x7F, 0})) << read.reg;
    }
    Registers gyro;
    gyro.failing = 0x0C;
    EXPECT_FALSE(QV_set_gyro_4k_range(gyro));
    for (const auto& w : gyro.writes)
        EXPECT_NE(w.first, 0x0C);
}

}  // namespace
