// Barometric elevation: the pressure pipeline's windows and low-pass, floors from climbs, and
// the records and reports it sends.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorhub/motion/Elevation.h"

namespace {

// Keeps what the elevation code sends, in order, for the tests to inspect, and lets them set
// whether the host is awake and what time it is. Nothing here advances `time`; a test that needs
// another instant must set it.
struct Host final : QVElevationHost {
    bool awake = true;
    uint64_t time = 0;
    std::vector<uint32_t> wakes;
    std::vector<uint8_t> reports;  // report types
    std::vector<QVElevationRecord> records;
    std::vector<std::pair<uint64_t, float>> filtered;
    std::vector<uint32_t> alarms;
    bool inputs = false;
    bool hostAwake() override { return awake; }
    void requestHostWake(uint32_t reason) override { wakes.push_back(reason); }
    void sendReport(const void* r, uint32_t) override {
        // A report's first byte is its type; only that is kept, since the pointer belongs to the
        // caller.
        reports.push_back(*static_cast<const uint8_t*>(r));
    }
    uint64_t now() override { return time; }
    // Every floor alarm counts as armed, so none is held back for want of arming.
    bool floorAlarmArmed(uint32_t) override { return true; }
    void sendAlarmReport(uint32_t t) override { alarms.push_back(t); }
    void publishRecord(const QVElevationRecord& r) override { records.push_back(r); }
    void publishFilteredPressure(uint64_t t, float p) override { filtered.push_back({t, p}); }
    void enableInputs(bool on) override { inputs = on; }
    void setExternalPassive(bool) override {}
};

// Pressure of the standard atmosphere at `metres`, the inverse of the altitude formula.
float PressureAt(double metres) {
    // For 100 m the base is 1 − 100/44330.77 ≈ 0.99774, which gives about 100,129 Pa. Heights must
    // stay below 44,330.77 m, where the base reaches zero; beyond it pow returns NaN.
    return static_cast<float>(101325 * std::pow(1 - metres / 44330.77, 1 / 0.19026324));
}

TEST(Elevation, AltitudeOfTheStandardAtmosphere) {
    EXPECT_EQ(QVAltitudeOfPressure(101325), 0);
    EXPECT_NEAR(QVAltitudeOfPressure(PressureAt(100)), 100, 0.1);
    EXPECT_NEAR(QVAltitudeOfPressure(PressureAt(-50)), -50, 0.1);
}

TEST(Elevation, ProcessingRunsOnlyWhileSomeoneListens) {
    Host host;
    QVElevation e(&host);
    e.demandChanged(0);
    EXPECT_FALSE(e.processing());
    e.demandChanged(1);
    EXPECT_TRUE(e.processing());
    EXPECT_TRUE(host.inputs);
    e.demandChanged(0);
    EXPECT_FALSE(e.processing());
    EXPECT_FALSE(host.inputs);
}

TEST(Elevation, WindowAndDelayFollowTheSampleRate) {
    struct Case {
        uint64_t period;  // µs
        uint64_t delay;   // µs the window output lags its newest sample
        uint32_t stride;  // samples between outputs
    };
    // Each delay is a whole number of sample periods: 64 × 40 ms, 82 × 25 ms and 52 × 50 ms. The
    // strides put outputs 320, 250 and 300 ms apart.
    const Case cases[] = {{40000, 2560000, 8}, {25000, 2050000, 10}, {50000, 2600000, 6}};
    for (const Case& c : cases) {
        Host host;
        QVElevation e(&host);
        e.demandChanged(1);
        uint64_t t = 1000000;
        std::vector<uint64_t> outputsAt;  // sample times that brought a window output
        uint64_t lastOutput = 0;
        for (int i = 0; i < 240; ++i, t += c.period) {
            e.onPressure(100000, 25, t);
            // Skips the start-up samples, then counts an output only if its time is new and lags
            // this sample by exactly the window's delay. Outputs with another lag, such as the
            // low-pass ones, are left out.
            if (i >= 163 && e.outputTime() != lastOutput && e.outputTime() + c.delay == t)
                outputsAt.push_back(t);
            // Updated after every sample, so an output that stays in place until the next stride
            // is counted once.
            lastOutput = e.outputTime();
        }
        ASSERT_GE(outputsAt.size(), 3u) << c.period;
        EXPECT_EQ(outputsAt[1] - outputsAt[0], c.stride * c.period) << c.period;
        EXPECT_NEAR(e.outputPressure(), 100000, 0.5);
    }
}

TEST(Elevation, TheFirstSamplesGiveLowPassOutputsAThirdOfASecondApart) {
    Host host;
    QVElevation e(&host);
    e.demandChanged(1);
    uint64_t t = 1000000;
    for (int i = 0; i < 100; ++i, t += 40000)
        e.onPressure(100000, 25, t);
    ASSERT_GE(host.filtered.size(), 2u);
    // On a 40 ms grid eight periods (320 ms) fall short of the third of a second, so the closest
    // spacing that passes is nine, 360 ms.
    for (size_t i = 1; i < host.filtered.size(); ++i)
        EXPECT_GT(host.filtered[i].first - host.filtered[i - 1].first, 333333u);
    // Checks only the phase against the sample grid: 1591549 % 40000 is 31549, so the remainder
    // must be 8451. The added 40000 does not change the result.
    EXPECT_EQ(host.filtered.back().first % 40000, (1000000 - 1591549 % 40000 + 40000) % 40000);
    EXPECT_EQ(host.reports.front(), QVElevationReport::kType);  // the host is awake
}

TEST(Elevation, FloorsOfAClimbCarryWhatIsLeft) {
    struct Case {
        float climb, carryBefore;
        uint32_t floors;
        float carryAfter;
    };
    // The cases work out with floors of 3.4 m: 8.0 − 2 × 3.4 leaves 1.2, and 2.5 + 1.2 − 3.4
    // leaves 0.3. At 5.5 the 2.1 m above one floor exceeds 1.7, so two are counted and the carry
    // goes negative: 5.5 − 6.8 = −1.3.
    const Case cases[] = {
        {8.0f, 0, 2, 1.2f},     // two floors, 1.2 m carried
        {2.5f, 1.2f, 1, 0.3f},  // the carry completes the next floor
        {3.4f, 0, 1, 0},
        {5.5f, 0, 2, -1.3f},  // a remainder over half a floor counts as one
    };
    for (const Case& c : cases) {
        // A copy, because countFloors takes the carry by reference and replaces it with what is
        // left.
        float carry = c.carryBefore;
        EXPECT_EQ(QVElevation::countFloors(c.climb, carry), c.floors) << c.climb;
        EXPECT_NEAR(carry, c.carryAfter, 1e-4) << c.climb;
    }
}

// A walk as the classifier reports it: a step record every 2.56 s with 5 steps, while pressure
// at 25 Hz follows the altitude going linearly from `fromMetres` to `toMetres`.
struct Walk {
    Host& host;
    QVElevation& e;
    // Time and step total carry over from one run() to the next, so successive runs form one
    // unbroken walk. Start each run at the altitude where the last one ended, or the pressure
    // jumps.
    uint64_t t = 1000000;
    uint32_t steps = 0;
    void run(int records, double fromMetres, double toMetres) {
        for (int s = 0; s < records; ++s) {
            for (int i = 0; i < 64; ++i, t += 40000) {
                const double f = (s + i / 64.0) / records;
                e.onPressure(PressureAt(fromMetres + (toMetres - fromMetres) * f), 25, t);
            }
            uint8_t record[64] = {};
            const uint32_t n = 5;
            steps += n;
            // By now t is one period past the last sample, so the first and last steps fall inside
            // the 2.56 s of pressure just fed.
            const uint64_t first = t - 2400000, last = t - 100000;
            // Byte 0 holds the running total and byte 16 only this record's steps; after the third
            // record they read 15 and 5.
            std::memcpy(record + 0, &steps, 4);
            std::memcpy(record + 16, &n, 4);
            std::memcpy(record + 24, &first, 8);
            std::memcpy(record + 40, &last, 8);
            std::memcpy(record + 48, &t, 8);
            e.onStepRecord(QVStepRecordView::from(record));
        }
    }
};

TEST(Elevation, ClimbingStairsCountsFloorsAndAscent) {
    Host host;
    QVElevation e(&host);
    e.demandChanged(1);
    Walk walk{host, e};
    walk.run(12, 0, 0);     // level
    walk.run(16, 0, 10.2);  // three floors at 0.25 m/s, 80 steps over 10.2 m
    // Window outputs lag their newest sample by 2.56 s at 25 Hz, so the level stretch lets the top
    // of the climb come through before the last record is read.
    walk.run(12, 10.2, 10.2);
    ASSERT_FALSE(host.records.empty());
    const QVElevationRecord& r = host.records.back();
    EXPECT_EQ(r.floorsUp, 3u);
    EXPECT_EQ(r.floorsDown, 0u);
    // Ascent is in hundredths of a metre, so about 1020 is expected; the temperature is in tenths,
    // 25 giving 250.
    EXPECT_NEAR(r.ascent / 100.0, 10.2, 0.5);
    EXPECT_EQ(r.temperature, 250);
    EXPECT_FALSE(host.alarms.empty());
    EXPECT_EQ(host.alarms.front(), 20u);
}

TEST(Elevation, GainReportsAreSentOnChangeAndWakeAtMostEvery180s) {
    Host host;
    QVElevation e(&host);
    e.demandChanged(1);
    uint8_t configure[48] = {6};
    configure[27] = 1;
    e.handleCommand(configure, sizeof configure);
    // Put to sleep only after the configure command, so the gain reports of the walk have to ask
    // for a wake.
    host.awake = false;
    // 200 s is already past the 180 s limit counted from zero. Walk advances only its own t, so
    // this clock stands still and a second wake would always come too early.
    host.time = 200000000;
    Walk walk{host, e};
    walk.run(12, 0, 0);
    walk.run(24, 0, 12);
    walk.run(12, 12, 12);
    size_t gainReports = 0;
    // The list mixes all report types, so gain reports are picked out by their type byte.
    for (uint8_t r : host.reports)
        gainReports += r == QVElevationGainReport::kType;
    EXPECT_GT(e.gain(), 0u);
    EXPECT_GE(gainReports, 1u);
    EXPECT_EQ(host.wakes, (std::vector<uint32_t>{QVElevation::kWakeReason}));  // one wake only
}

}  // namespace
