// The secure-boot sensors (IMX414, IMX514, VD56G0) found as their rows find them and given the
// host's key, boot files, a configuration and a start in each case's order: every answer is the
// case's, and each refusal leaves the sensor unbooted with its channel switched off; the host's
// key and file boot it. The sensor table's program runs the same cases on both cores.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/lumen/sensors/program/sensor_table_rows.h"
#include "tests/lumen/sensors/secure_boot_cases.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sensor_rig::sBootCase;

class SecureBoot : public sensor_rig::ChannelTest,
                   public ::testing::WithParamInterface<sBootCase> {};

TEST_P(SecureBoot, EachStepIsAnsweredAsTheCaseSaysAndARefusalLeavesTheSensorOff) {
    const sBootCase& c = GetParam();
    const sSensorTableRow* row = SensorTableRowFind(c.sensor->row);
    ASSERT_NE(row, nullptr);
    const sensor_rig::sPins pins{m_board.Supplies(), &m_board.Clock(), [] {}};
    Chip(c.sensor->model(m_clock, pins, c.provisioned), static_cast<uint8_t>(c.sensor->address));
    int entry = -1;
    m_sensor.reset(SensorTableFind(*row, *m_bus, &entry));
    ASSERT_NE(m_sensor, nullptr);
    sensor_rig::sBootPlan plan = sensor_rig::BootPlan(*c.sensor, c.steps);
    for (size_t i = 0; i < c.steps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SensorTableOperate(*m_sensor, plan.operations[i], plan.key.data(), plan.nonce,
                                     plan.files.data(), plan.files.size()),
                  c.steps[i].status);
    }
    EXPECT_TRUE(sensor_rig::BootEnd(c, *m_model, sensor_rig::FedLines(*c.sensor, pins)));
    // The channel's lines that feed the part nothing are not raised either.
    EXPECT_EQ(m_board.AnyHigh(), c.boots);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureBoot, ::testing::ValuesIn(sensor_rig::BootCases()),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.sensor->row) + "_" + info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
