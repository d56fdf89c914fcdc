// The IMX403 on the K471 boards: its own table, the embedded temperature and the broadcast.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "camera/sensors/IMX403/CImageSensorIMX403K471.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// Runs the driver against a simulated sensor at 0x10 on the test's own bus, with a simulated board
// supplying rails, clock and board id. Configured sets the board id, then probes, reads the module
// information and applies configuration 0; the id comes first because it decides which table the
// probed driver uses. The tests then compare what the driver reports with the model's registers
// and write log. A second bus with no sensor attached serves as the board's placeholder bus.
class Imx403K471Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_model = std::make_unique<sim::camera::ImageSensor>(m_clock, sim::camera::kImx403Profile,
                                                             m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x10, *m_model);
        m_placeholder = std::make_unique<sensor_rig::DirectBus>();
        m_board.PlaceholderBusSet(m_placeholder.get());
    }
    void TearDown() override {
        // The driver was probed with the raw pointer of m_bus, so it is destroyed before either
        // bus goes.
        m_sensor.reset();
        m_placeholder.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    CImageSensorIMX403* Configured(char board) {
        m_board.BoardIdSet(board);
        m_sensor.reset(
            CImageSensorIMX403::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
        auto* sensor = static_cast<CImageSensorIMX403*>(m_sensor.get());
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->ConfigSet(0), 0);
        return sensor;
    }
    // Scans the whole recorded sequence for the value 35, so a hit at any position counts, not
    // just the last step.
    bool Broadcast() const {
        const auto& s = m_board.Sequence();
        return std::find(s.begin(), s.end(), 35) != s.end();
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sim::camera::ImageSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<sensor_rig::DirectBus> m_placeholder;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx403K471Test, K471BoardsGetTheirOwnTable) {
    CImageSensorIMX403* sensor = Configured('_');
    EXPECT_EQ(sensor->ConfigCountGet(), 5u);
    EXPECT_EQ(sensor->TotalHGet(), 4940u);
    EXPECT_EQ(m_model->PeekBE(0x015A, 2), 4940u);
    EXPECT_EQ(m_model->PeekBE(0x0124, 2), 0x0C00u);
    EXPECT_EQ(sensor->ConfigGet(0)->laneCode, 1u);
    EXPECT_FALSE(sensor->IsSifrOnGet(1));
    EXPECT_EQ(sensor->SpecialFn(0, 1, 0, 0), 0u);
    EXPECT_FALSE(Broadcast()) << "only board Z broadcasts";

    // Emptied in a step of its own: the argument of reset is evaluated first, so without this the
    // old driver would still exist while the new probe runs.
    m_sensor.reset();
    m_board.BoardIdSet('Q');
    m_sensor.reset(
        CImageSensorIMX403::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
    ASSERT_NE(m_sensor, nullptr);
    EXPECT_EQ(m_sensor->ConfigCountGet(), 9u);
}

TEST_F(Imx403K471Test, TemperatureComesFromTheEmbeddedLineWhileStreaming) {
    m_board.EmbeddedStreamSet(1);
    CImageSensorIMX403* sensor = Configured('_');
    const uint8_t line[] = {0xAA, 0x01, 0xA5, 0x2A, 0x5A, 0x12, 0x5A, 0x34, 0x07};
    EXPECT_TRUE(sensor->ParseEmbeddedData(line, sizeof(line)));
    m_model->TemperatureSet(0x0300);
    EXPECT_NEAR(sensor->SensorTemperatureReadGet(), 0x0300 * 105.0f / 2047.0f - 10, 1e-3f)
        << "not streaming: read from the sensor";
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(sensor->ParseEmbeddedData(line, sizeof(line)));
    // 0x1234 is 4660, the line's bytes 0x12 and 0x34 joined high byte first: 4660 * 105 / 2047 -
    // 10 is about 229, far from the 29.4 that the model's 0x0300 gives, so the two sources cannot
    // be confused.
    EXPECT_NEAR(sensor->SensorTemperatureReadGet(), 0x1234 * 105.0f / 2047.0f - 10, 1e-3f);

    const uint8_t bad[] = {0x5A, 0x01, 0x33, 0x00};
    EXPECT_FALSE(sensor->ParseEmbeddedData(bad, sizeof(bad)));
    sensor->StreamingStop();
}

TEST_F(Imx403K471Test, WithoutAnEmbeddedStreamNothingIsParsed) {
    CImageSensorIMX403* sensor = Configured('_');
    const uint8_t line[] = {0xAA, 0x01, 0xA5, 0x2A, 0x5A, 0x12, 0x5A, 0x34};
    EXPECT_FALSE(sensor->ParseEmbeddedData(line, sizeof(line)));
}

TEST_F(Imx403K471Test, OnBoardZFollowersParkOnThePlaceholderBus) {
    CImageSensorIMX403* sensor = Configured('Z');
    EXPECT_EQ(sensor->SpecialFn(0, 1, 0, 0), 0u);
    EXPECT_TRUE(Broadcast());
    // The mode must be in place before the start: while streaming, BusGet answers the placeholder
    // bus, and after the stop the sensor's own bus again.
    sensor->SetSyncMode(kSensorSyncSlave);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_EQ(sensor->BusGet(), m_placeholder.get());
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 0.0f) << "a follower reads nothing";
    sensor->StreamingStop();
    EXPECT_EQ(sensor->BusGet(), m_bus.get());
    EXPECT_FALSE(m_model->Streaming()) << "the stop reaches the sensor on its own bus";
}

TEST_F(Imx403K471Test, UnchangedFrameLengthQueuesNothing) {
    CImageSensorIMX403* sensor = Configured('_');
    ASSERT_EQ(sensor->TotalVSizeSet(5000, 0), 0);
    // The first call may write. Clearing the log here leaves the repeated 5000 as the one thing
    // measured.
    m_model->ClearLog();
    ASSERT_EQ(sensor->TotalVSizeSet(5000, 0), 0);
    EXPECT_TRUE(m_model->log().empty());
}

}  // namespace
