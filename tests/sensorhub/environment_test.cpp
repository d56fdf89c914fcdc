// The magnetometer and the pressure sensor as the host subscribes to them, checked against the
// trajectory's field and altitude and against the pressure sensor's own formulas in double
// precision.

#include <cmath>

#include "sensorhub/abi/axis_sample.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

using sim::sensorhub::Bmp284;

class Environment : public Vigil {
protected:
    // At 500 m and 30 °C: each sample within 2 Pa of the chip's formula in double precision for
    // the raw values that the chip produced, and within 3 Pa of the altitude's pressure.
    void CheckCompass(bool other);
    void CheckPressure(Bmp284::Layout layout) {
        trajectory.setAltitude(500);
        trajectory.setTemperature(30);
        Config config;
        config.board.pressureLayout = layout;
        Start(config);
        ASSERT_TRUE(BootUp());
        const auto r = Set(kPressure, kPressureId, 0, U32(40000));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u);
        const Bmp284& chip = vigilBoard->pressure;
        size_t checked = 0;
        host->OnReport([&](const Report& report) {
            if (report.endpoint != kPressure || report.header.code != kCodeDataNotification)
                return;
            PressurePayload p;
            std::memcpy(&p, report.payload.data(), sizeof p);
            const double pascal = p.pressure / 65536.0 * 1000;
            const double oracle = chip.PressureOf(chip.lastPressure(), chip.lastTemperature());
            EXPECT_NEAR(pascal, oracle, 2);
            EXPECT_NEAR(pascal, sim::world::PressureAtAltitude(500), 3);
            EXPECT_NEAR(static_cast<int32_t>(p.temperature) / 65536.0, 30, 0.05);
            ++checked;
        });
        ASSERT_TRUE(RunFor(Milliseconds(600)));
        host->Drain(kPressure);
        const auto samples = host->ReportsOf(kPressure, kCodeDataNotification);
        EXPECT_NEAR(static_cast<double>(samples.size()), 15, 2) << LogText();
        EXPECT_EQ(checked, samples.size());
        // Every 40 ms.
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].header.timestamp - samples[i - 1].header.timestamp, 40000u);
    }
};

TEST_P(Environment, PressureIn24BitLayout) {
    CheckPressure(Bmp284::Layout::k24Bit);
}

TEST_P(Environment, PressureIn20BitLayout) {
    CheckPressure(Bmp284::Layout::k20Bit);
}

// Each field axis in µT 16.16, within the chip's 0.075 µT count and the service's added noise,
// from whichever of the two magnetometers is fitted.
void Environment::CheckCompass(bool other) {
    trajectory.setMagneticField({12.5, -30, 41});
    Config config;
    config.board.compass600 = other;
    Start(config);
    ASSERT_TRUE(BootUp());
    const auto r = Set(kCompass, kCompassId, 0, U32(20000));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    host->Drain(kCompass);
    const auto samples = host->ReportsOf(kCompass, kCodeCompassSample);
    ASSERT_GT(samples.size(), 20u) << LogText();
    const double truth[3] = {12.5, -30, 41};
    for (const Report& sample : samples) {
        AxisSamplePayload s;
        std::memcpy(&s, sample.payload.data(), sizeof s);
        const int32_t v[3] = {s.x, s.y, s.z};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(v[i] / 65536.0, truth[i], 0.075);
        const uint32_t aux = s.aux;
        EXPECT_EQ(aux, 25u << 16);
    }
}

TEST_P(Environment, CompassReadsTheField) {
    CheckCompass(false);
}

TEST_P(Environment, OtherCompassReadsTheField) {
    CheckCompass(true);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Environment);
}  // namespace vigil_tests
