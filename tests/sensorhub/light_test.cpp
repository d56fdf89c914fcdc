// The ambient-light service as the host drives it: calibrated, the sensor follows a sweep of the
// scene's light with its gain and integration time, and reports lux against the scene's truth; at
// a light that saturates it even at the lowest gain it reports the maximum.

#include <cmath>
#include <set>

#include "sensorhub/abi/light.h"
#include "tests/sensorhub/data/light_calibration.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kLight = 0x2b;

class Light : public Vigil {
protected:
    void StartWithScene() {
        Config config;
        config.board.light = &scene;
        Start(config);
    }
    // The service's id, from its announcement.
    uint32_t LightId() const {
        for (const Report& r : host->ReportsOf(kLight, kCodeAnnouncement)) {
            SNXAnnouncement a;
            std::memcpy(&a, r.payload.data(), sizeof a);
            if (std::string(a.name) == "als")
                return a.id;
        }
        return 0;
    }
    std::vector<LightInputReport> Samples() {
        host->Drain(kLight);
        std::vector<LightInputReport> out;
        for (const Report& r : host->ReportsOf(kLight, kCodeDataNotification)) {
            LightInputReport s;
            EXPECT_EQ(r.payload.size(), sizeof s);
            std::memcpy(&s, r.payload.data(), sizeof s);
            out.push_back(s);
        }
        return out;
    }

    sim::world::LightScene scene;
};

// 5, 800, 30000 and 0.5 lux, 2 s each at a 100 ms interval: the gain settles in each, and every
// report from the second half of each step lies within 1 % of the scene.
TEST_P(Light, FollowsASweepWithinOnePercent) {
    struct Step {
        double lux;
        sim::Time from;
    };
    const Step steps[] = {
        {5, Seconds(0)}, {800, Seconds(2)}, {30000, Seconds(4)}, {0.5, Seconds(6)}};
    scene.setIlluminance(steps[0].lux);
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = LightId();
    ASSERT_NE(id, 0u);
    const sim::Time t0 = clock().now();
    for (const Step& s : steps)
        scene.Step(t0 + s.from, s.lux);
    auto r = Set(kLight, id, 11, LightCalibrationBytes(SyntheticLightCalibration()));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    r = Set(kLight, id, 0, U32(100000));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    ASSERT_TRUE(RunFor(Seconds(8)));

    const uint64_t startUs = t0 / 1000;
    const auto samples = Samples();
    ASSERT_GT(samples.size(), 40u) << LogText();
    for (size_t i = 0; i < std::size(steps); ++i) {
        const uint64_t from = startUs + steps[i].from / 1000 + 1000000;
        const uint64_t to =
            startUs + (i + 1 < std::size(steps) ? steps[i + 1].from / 1000 : Seconds(8) / 1000);
        size_t checked = 0;
        std::set<uint16_t> gains;
        for (const LightInputReport& s : samples) {
            const uint64_t at = s.timestamp;
            if (at < from || at >= to)
                continue;
            const float lux = s.lux;
            EXPECT_NEAR(lux, steps[i].lux, steps[i].lux * 0.01) << "at " << at - startUs << " us";
            const float kelvin = s.kelvin;
            EXPECT_NEAR(kelvin, 5000, 1);
            const float temperature = s.temperature;
            EXPECT_NEAR(temperature, trajectory.Temperature(0), 0.5);
            const uint16_t gain = s.gain;
            gains.insert(gain);
            ++checked;
        }
        EXPECT_GE(checked, 3u) << steps[i].lux << " lux";
        EXPECT_EQ(gains.size(), 1u) << "the gain still moves at " << steps[i].lux << " lux";
    }
    // Counters run on without a gap.
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(uint32_t{samples[i].counter}, uint32_t{samples[i - 1].counter} + 1);
    EXPECT_EQ(vigilBoard->light.strayAccesses(), 0u) << "the driver stays in the chip's registers";
}

// The host's register commands reach any register: one the chip lacks reads as zeros, a write
// of a read-only one is taken and changes nothing, and the sensor goes on measuring.
TEST_P(Light, TheHostsRegisterCommandsReachRegistersTheChipLacks) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = LightId();
    ASSERT_NE(id, 0u);
    const auto read = Ask(kLight, id, 2, {0x00, 0x00, 0x30});
    ASSERT_TRUE(read.has_value()) << LogText();
    EXPECT_EQ(read->status, 0u);
    EXPECT_EQ(read->reply, std::vector<uint8_t>(0x30, 0));
    const auto identity = Ask(kLight, id, 2, {0xDF, 0x00, 1});
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->reply, std::vector<uint8_t>{0x39});
    const auto write = Ask(kLight, id, 3, {0xDF, 0x00, 1, 0x00});
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->status, 0u);
    EXPECT_EQ(Ask(kLight, id, 2, {0xDF, 0x00, 1})->reply, std::vector<uint8_t>{0x39});
    EXPECT_EQ(vigilBoard->light.strayAccesses(), 0x31u);
    ASSERT_EQ(Set(kLight, id, 0, U32(100000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    EXPECT_GT(vigilBoard->light.samples(), 2u);
}

// Light that saturates the sensor at gain 1: the gain falls step by step, then the service reports
// the maximum, 150000 lux at 6504 K with all channels full.
TEST_P(Light, SaturatedAtTheLowestGainReportsTheMaximum) {
    scene.setIlluminance(2e7);
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = LightId();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Set(kLight, id, 11, LightCalibrationBytes(SyntheticLightCalibration()))->status, 0u);
    ASSERT_EQ(Set(kLight, id, 0, U32(100000))->status, 0u);
    ASSERT_TRUE(RunFor(Seconds(3)));
    EXPECT_TRUE(vigilBoard->light.lastSaturated());
    EXPECT_EQ(vigilBoard->light.gain(), 1u);
    const auto samples = Samples();
    ASSERT_FALSE(samples.empty()) << LogText();
    for (const LightInputReport& s : samples) {
        const float lux = s.lux, kelvin = s.kelvin;
        EXPECT_EQ(lux, 150000.0f);
        EXPECT_EQ(kelvin, 6504.0f);
        const uint16_t gain = s.gain;
        EXPECT_EQ(gain, 1u);
        for (uint32_t c = 0; c < kLightChannels; ++c) {
            const uint32_t counts = s.channels[c];
            EXPECT_EQ(counts, 0xFFFFFFu);
        }
    }
}

// A calibration record the driver cannot use is refused with 0xe00002bc and changes nothing: an
// uncalibrated sensor outside test mode then sends no reports.
TEST_P(Light, RefusesABadCalibrationRecord) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = LightId();
    LightCalibrationRecord bad = SyntheticLightCalibration();
    bad.referenceGain = 10;
    auto r = Set(kLight, id, 11, LightCalibrationBytes(bad));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0xe00002bcu);
    std::vector<uint8_t> shortRecord = LightCalibrationBytes(SyntheticLightCalibration());
    shortRecord.pop_back();
    EXPECT_EQ(Set(kLight, id, 11, shortRecord)->status, 0xe00002bcu);
    EXPECT_EQ(Set(kLight, id, 0, {})->status, 0xe00002c2u);
    ASSERT_EQ(Set(kLight, id, 0, U32(100000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    EXPECT_GT(vigilBoard->light.samples(), 2u);
    EXPECT_TRUE(Samples().empty());
}

// Intervals below the range-2 threshold are range 1: its gain, and under 100 ms the 35-step
// integration time whatever the interval; the device names itself.
TEST_P(Light, RangeOneTakesItsGainAndIntegrationTime) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = LightId();
    ASSERT_EQ(Set(kLight, id, 11, LightCalibrationBytes(SyntheticLightCalibration()))->status, 0u);
    ASSERT_EQ(Set(kLight, id, 0, U32(40000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_EQ(vigilBoard->light.reg(0x34), 0xDD);
    EXPECT_EQ(vigilBoard->light.reg(0x33), SyntheticLightCalibration().range1Gain);
    const auto name = Get(kLight, id, 15);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->status, 0u);
    EXPECT_EQ(std::string(name->reply.begin(), name->reply.end()), std::string("Quillback", 10));
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Light);
}  // namespace vigil_tests
