// The accelerometer's filter and controller, and the axis sensors' calibration writes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/framework/sensors/AccelFilter.h"
#include "sensorhub/framework/sensors/AxisSensor.h"

namespace {

TEST(AxisLowPassFilter, SettlesOnAConstantInput) {
    AxisLowPassFilter f;
    f.initLowPass();
    std::vector<int32_t> out;
    for (int i = 0; i < 200; ++i)
        out.push_back(f.apply(65536));
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 4),
              (std::vector<int32_t>{1963, 8744, 19441, 31105}));
    EXPECT_EQ(out[8], 65937);
    EXPECT_EQ(out[11], 68521);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 68521);
    // One count short in single precision.
    EXPECT_NEAR(out.back(), 65536, 1);
    EXPECT_EQ(f.count(), 200u);
}

TEST(AccelFilterController, RunsAtTheFilterIntervalAndResetsOnlyOnATurnOn) {
    AccelMuxEntry entries[SensorMuxTable::kEntries];
    SensorMuxTable table;
    for (uint32_t i = 0; i < SensorMuxTable::kEntries; ++i)
        table.entries[i] = &entries[i];
    AccelFilterController c(&table);
    EXPECT_EQ(c.options, 13);
    // No client: 0, filtering untouched.
    EXPECT_EQ(c.resolvedInterval(), 0u);
    table.acquire(1)->interval = 10000;
    EXPECT_EQ(c.resolvedInterval(), 1250u);
    EXPECT_TRUE(c.options & 2);
    c.filters[0].apply(65536);
    EXPECT_EQ(c.resolvedInterval(), 1250u);
    EXPECT_EQ(c.filters[0].count(), 1u);  // Still on: not reset.
    table.find(1)->interval = 1000;
    EXPECT_EQ(c.resolvedInterval(), 1000u);
    // Without the raising option, a slow client turns filtering off; turning it on again resets.
    c.options &= static_cast<uint8_t>(~4u);
    table.find(1)->interval = 10000;
    EXPECT_EQ(c.resolvedInterval(), 10000u);
    EXPECT_FALSE(c.options & 2);
    table.find(1)->interval = 1250;
    EXPECT_EQ(c.resolvedInterval(), 1250u);
    EXPECT_EQ(c.filters[0].count(), 0u);
}

class Axis final : public TovraAxisSensor {
public:
    Axis() { attachController(&controller_); }
    SNXStatus setFullScale(uint32_t s) override {
        fullScale = s;
        return kSNXSuccess;
    }
    SNXStatus getFullScale(uint32_t* s) override {
        *s = fullScale;
        return kSNXSuccess;
    }
    SNXStatus readRegisters(uint16_t, void*, uint32_t) override { return kSNXErrorUnsupported; }
    SNXStatus writeRegisters(uint16_t, const void*, uint32_t) override {
        return kSNXErrorUnsupported;
    }
    uint32_t fullScale = 0;

private:
    SensorMuxEntry entries_[SensorMuxTable::kEntries];
    SensorMuxTable table_{};
    PlainSensorController controller_{&table_};
};

std::vector<uint8_t> Matrix(std::vector<uint32_t> head, int32_t diagonal) {
    std::vector<uint8_t> out(4 * head.size() + 36, 0);
    if (!head.empty())
        std::memcpy(out.data(), head.data(), 4 * head.size());
    for (int i = 0; i < 3; ++i)
        std::memcpy(out.data() + 4 * head.size() + 16 * i, &diagonal, 4);
    return out;
}

TEST(TovraAxisSensor, CalibrationWritesNeverLoseToOlderOnes) {
    Axis a;
    auto set = [&](uint32_t id, const std::vector<uint8_t>& v) {
        return a.setProperty(id, v.data(), static_cast<uint32_t>(v.size()), nullptr);
    };
    EXPECT_EQ(set(11, Matrix({}, 2 << 16)), kSNXSuccess);
    EXPECT_EQ(a.calibrationLevel, 1);
    EXPECT_EQ(set(11, Matrix({}, 3 << 16)), kSNXSuccess);  // Ignored.
    EXPECT_EQ(a.calibration.matrix[0], 2 << 16);
    EXPECT_EQ(set(39, Matrix({1, 16}, 4 << 16)), kSNXSuccess);
    EXPECT_EQ(a.calibrationLevel, 2);
    EXPECT_EQ(a.fullScale, 16u);
    EXPECT_EQ(set(39, Matrix({1, 8}, 5 << 16)), kSNXSuccess);  // Same version: ignored.
    EXPECT_EQ(a.calibration.matrix[0], 4 << 16);
    // A correction replaces, the next composes in 16.16, an older one is ignored.
    EXPECT_EQ(set(75, Matrix({0, 0}, 1 << 15)), kSNXSuccess);
    EXPECT_EQ(a.calibration.matrix[0], 1 << 15);
    EXPECT_EQ(set(75, Matrix({1, 0}, 3 << 16)), kSNXSuccess);
    EXPECT_EQ(a.calibration.matrix[0], 3 << 15);
    EXPECT_EQ(set(75, Matrix({0, 0}, 7 << 16)), kSNXSuccess);
    EXPECT_EQ(a.calibration.matrix[0], 3 << 15);
    EXPECT_EQ(set(75, Matrix({2, 0}, 7 << 16)), kSNXErrorBadArgument);
    // Offsets, and the transform that applies them.
    std::vector<uint8_t> offsets(20, 0);
    const int32_t o[3] = {10, -20, 30};
    std::memcpy(offsets.data() + 8, o, 12);
    EXPECT_EQ(set(26, offsets), kSNXSuccess);
    int32_t x = 12, y = -18, z = 33;
    a.transform(x, y, z);
    EXPECT_EQ(x, 2 * (3 << 15));
    EXPECT_EQ(y, 2 * (3 << 15));
    EXPECT_EQ(z, 3 * (3 << 15));
    // The two-device form naming neither device changes nothing.
    std::vector<uint8_t> twoDevices(44, 0);
    const uint32_t form = 0x10011, other = 0x1234;
    std::memcpy(twoDevices.data(), &form, 4);
    std::memcpy(twoDevices.data() + 4, &other, 4);
    std::memcpy(twoDevices.data() + 24, &other, 4);
    EXPECT_EQ(set(26, twoDevices), kSNXErrorBadArgument);
    EXPECT_EQ(a.calibration.offsets[0], 10);
}

}  // namespace
