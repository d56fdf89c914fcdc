#include "camera/controller/sensor_commands.h"

#include <gtest/gtest.h>

namespace {

TEST(SensorCommands, HostBinningModesMapOntoTheSensorsThree) {
    struct {
        uint16_t host;
        uint32_t sensor;
    } const cases[] = {{3, 2}, {4, 1}, {6, 1}, {7, 4}, {9, 4}, {10, 2}, {0, 2}};
    for (const auto& k : cases)
        EXPECT_EQ(sensor_commands::BinningModeOf(k.host), k.sensor) << k.host;
}

TEST(SensorCommands, TemperatureFractionPrintsAsHundredths) {
    EXPECT_EQ(sensor_commands::TemperatureHundredths(-16384), 50);
    EXPECT_EQ(sensor_commands::TemperatureHundredths(16384), 50);
    EXPECT_EQ(sensor_commands::TemperatureHundredths(32767), 99);
    EXPECT_EQ(sensor_commands::TemperatureHundredths(0), 0);
}

}  // namespace
