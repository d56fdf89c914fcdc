// The radar proximity service as the host drives it with feature reports: the chip found and
// described, a target held close in packet mode reported and its removal, the automatic gain
// settling on a strong return, and the host's malformed requests refused.

#include <algorithm>
#include <cmath>

#include "sensorhub/abi/radar.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kProx = 0x2a;

class Radar : public Vigil {
protected:
    void StartWithScene() {
        Config config;
        config.board.radar = &scene;
        Start(config);
    }
    // The radar is the endpoint's only client, which serves whatever id a request names.
    uint32_t ProxId() const { return 0; }
    std::optional<sim::host::sensorhub::Response> GetReport(uint8_t id) {
        return Ask(kProx, ProxId(), 6, {id});
    }
    uint32_t SetReport(uint8_t id, std::vector<uint8_t> value) {
        value.insert(value.begin(), id);
        const auto r = Ask(kProx, ProxId(), 7, value);
        return r ? r->status : 0xFFFFFFFF;
    }
    template <typename T>
    std::vector<T> InputReports(uint8_t id) {
        host->Drain(kProx);
        std::vector<T> out;
        for (const Report& r : host->ReportsOf(kProx, kCodeDataNotification))
            if (r.payload.size() == sizeof(T) && r.payload[0] == id) {
                T t;
                std::memcpy(&t, r.payload.data(), sizeof t);
                out.push_back(t);
            }
        return out;
    }

    sim::world::RadarScene scene;
};

TEST_P(Radar, FindsTheChipAndDescribesIt) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const auto status = GetReport(0xf1);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->status, 0u);
    ASSERT_EQ(status->reply.size(), 3u);
    EXPECT_EQ(status->reply[0], 0xf1);
    EXPECT_EQ(status->reply[1], 0x08) << "built-in calibration only, the chip found";
    const auto serial = Get(kProx, ProxId(), 62);
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(std::string(serial->reply.begin(), serial->reply.end()), "12ABC345LMNWXZZZZ");
    const auto descriptor = Ask(kProx, ProxId(), 1, {});
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->reply.size(), 66u);
    // Mode 1 scans nothing.
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    EXPECT_EQ(vigilBoard->radar.scans(), 0u);
}

// Packet mode: every 16667 µs a scan; a target brought to 30 mm raises the near state
// (presence class 16 | near 0x20) in one report 0xa0, and its removal clears it in another.
TEST_P(Radar, ATargetHeldCloseInPacketModeIsReported) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const sim::Time t0 = clock().now();
    scene.Step(t0 + Milliseconds(600), {.rangeMm = 30, .strength = 4000});
    scene.Step(t0 + Milliseconds(1200), {.rangeMm = 300, .strength = 0});
    ASSERT_EQ(SetReport(0x50, {7}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(1800)));
    const uint64_t scans = vigilBoard->radar.scans();
    EXPECT_NEAR(static_cast<double>(scans), 1800.0 / 16.667, 3) << LogText();
    const auto states = InputReports<RadarStateReport>(0xa0);
    // The first scan after the host asked for packet mode reports whatever the state.
    ASSERT_EQ(states.size(), 3u) << LogText();
    const uint64_t t0us = t0 / 1000;
    EXPECT_EQ(states[0].state, 0);
    EXPECT_LT(states[0].header.scanStart, t0us + 100000);
    EXPECT_EQ(states[1].state, 0x30);
    EXPECT_GE(states[1].header.scanStart, t0us + 600000);
    EXPECT_LT(states[1].header.scanStart, t0us + 640000);
    EXPECT_EQ(states[1].mode, 7);
    EXPECT_EQ(states[2].state, 0);
    EXPECT_GE(states[2].header.scanStart, t0us + 1200000);
    EXPECT_LT(states[2].header.scanStart, t0us + 1240000);
    // One sequence number per scan.
    EXPECT_EQ(
        uint8_t(states[2].header.sequence - states[1].header.sequence),
        uint8_t(std::lround((states[2].header.scanStart - states[1].header.scanStart) / 16667.0)));
}

// ACT mode: after the baseline is taken, a target brought to 30 mm is present (presence class 1 in
// report 0xa0), the radar moves to TRIGGRD and scans every 13333 µs instead of 16667; the
// target's removal clears the state and the radar returns to ACT.
TEST_P(Radar, ATargetApproachingInActModeIsPresent) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const sim::Time t0 = clock().now();
    scene.Step(t0 + Milliseconds(1000), {.rangeMm = 30, .strength = 800});
    scene.Step(t0 + Milliseconds(2000), {.rangeMm = 300, .strength = 0});
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(3000)));
    const auto states = InputReports<RadarStateReport>(0xa0);
    ASSERT_GE(states.size(), 2u) << LogText();
    const uint64_t t0us = t0 / 1000;
    const auto first = std::find_if(states.begin(), states.end(),
                                    [](const RadarStateReport& r) { return r.state & 1; });
    ASSERT_NE(first, states.end());
    EXPECT_GE(first->header.scanStart, t0us + 1000000);
    EXPECT_LT(first->header.scanStart, t0us + 1100000);
    const auto cleared =
        std::find_if(first, states.end(), [](const RadarStateReport& r) { return r.state == 0; });
    ASSERT_NE(cleared, states.end());
    EXPECT_GE(cleared->header.scanStart, t0us + 2000000);
    EXPECT_LT(cleared->header.scanStart, t0us + 2200000);
    // The chip's own scan times: the period of ACT before the target, of TRIGGRD with it.
    const auto& times = vigilBoard->radar.scanTimes();
    const auto period = [&](uint64_t from, uint64_t to) {
        std::vector<uint64_t> starts;
        for (const auto& t : times)
            if (t.first / 1000 >= t0us + from && t.first / 1000 < t0us + to)
                starts.push_back(t.first / 1000);
        return starts.size() > 1 ? double(starts.back() - starts.front()) / (starts.size() - 1) : 0;
    };
    EXPECT_NEAR(period(500000, 1000000), 16667, 50);
    EXPECT_NEAR(period(1300000, 1900000), 13333, 50);
    EXPECT_NEAR(period(2500000, 3000000), 16667, 50);
    EXPECT_EQ(vigilBoard->radar.strayAccesses(), 0u) << "the driver stays in the chip's registers";
}

// A strong return in ACT mode: the gain steps down until 3 A1 + A2 of the chip's scans is at most
// 24000, then holds.
TEST_P(Radar, AutomaticGainSettlesBelowTheUpperLimit) {
    scene.Step(0, {.rangeMm = 80, .strength = 1000});
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x51, {0x13}), 0u);
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(800)));
    // The raw reports decode the chip's sums: its range and, at any gain, the scene's strength.
    const auto raws = InputReports<RadarRawReport>(0xa1);
    ASSERT_GT(raws.size(), 20u);
    const float rawRange = raws.back().rawRange, A1c = raws.back().A1c;
    EXPECT_NEAR(rawRange, vigilBoard->radar.lastRange(), 0.05);
    const auto gains = InputReports<RadarGainReport>(0xa4);
    ASSERT_GT(gains.size(), 20u) << LogText();
    const RadarGainReport& last = gains.back();
    for (size_t i = gains.size() - 10; i < gains.size(); ++i)
        EXPECT_EQ(gains[i].step, last.step);
    EXPECT_LT(last.step, 11);
    const float lastLevel = last.lastLevel;
    EXPECT_LE(lastLevel, 24000.0f);
    EXPECT_EQ(vigilBoard->radar.lastGainCode(), last.code);
    // The model's truth: the amplitudes of its last scan, corrected for the threshold's drift
    // from the fuses' code (floor + base) to the calibrated one in 0x66.
    const auto fuses = sim::sensorhub::Vl62l0::SyntheticFuses();
    const int reference = (fuses[0x3c + 6] >> 3) + (fuses[0x3c + 7] & 0x3F);
    const double drift = 1 + 0.0207 * (vigilBoard->radar.reg(0x66) - reference);
    const double level =
        (3 * vigilBoard->radar.lastAmplitude() + vigilBoard->radar.lastSecondAmplitude()) / drift;
    EXPECT_LE(level, 24000.0);
    EXPECT_NEAR(lastLevel, level, level * 0.01);
    EXPECT_NEAR(A1c, (200 + 1000) / drift, 2);
}

// A chip that stops answering for a while fails its scan starts; the service counts them and
// tries again each period, so scanning goes on once the chip answers again.
TEST_P(Radar, ScanningResumesAfterFailedStarts) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    const uint64_t before = vigilBoard->radar.scans();
    ASSERT_GT(before, 10u);
    vigilBoard->radar.setAbsent(true);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    vigilBoard->radar.setAbsent(false);
    const uint64_t during = vigilBoard->radar.scans();
    EXPECT_LE(during, before + 1);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_NEAR(static_cast<double>(vigilBoard->radar.scans() - during), 300 / 16.667, 3);
    const auto counters = GetReport(0xf2);
    ASSERT_TRUE(counters.has_value());
    ASSERT_EQ(counters->reply.size(), 9u);
    uint16_t failedStarts;
    std::memcpy(&failedStarts, counters->reply.data() + 3, 2);
    EXPECT_GE(failedStarts, 5u);
}

// A chip that takes its scan starts but never finishes them (its data-ready edge lost) holds a
// scan in flight; the scan times out as a failed read and scanning goes on once the chip scans
// again.
TEST_P(Radar, ScanningResumesAfterScansThatNeverFinish) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    vigilBoard->radar.setSilent(true);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    vigilBoard->radar.setSilent(false);
    const uint64_t during = vigilBoard->radar.scans();
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_NEAR(static_cast<double>(vigilBoard->radar.scans() - during), 300 / 16.667, 3)
        << LogText();
    const auto counters = GetReport(0xf2);
    ASSERT_TRUE(counters.has_value());
    ASSERT_EQ(counters->reply.size(), 9u);
    uint16_t failedReads;
    std::memcpy(&failedReads, counters->reply.data() + 3, 2);
    EXPECT_GE(failedReads, 1u);
}

// The radar's bus has a sequencer on this board: each scan's data-ready edge runs the read
// program, one run per scan, and the scans it fetched reach the detector.
TEST_P(Radar, TheSequencerFetchesEachScan) {
    scene.Step(0, {.rangeMm = 30, .strength = 4000});
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    const uint64_t scans = vigilBoard->radar.scans();
    ASSERT_GT(scans, 10u);
    const uint64_t runs = vigilBoard->sequencerI2c0.runs(vgl::board::kRadarReadChannel);
    EXPECT_GE(runs + 1, scans);
    EXPECT_LE(runs, scans);
    const auto counters = GetReport(0xf2);
    ASSERT_TRUE(counters.has_value());
    ASSERT_EQ(counters->reply.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(counters->reply.begin() + 1, counters->reply.begin() + 5),
              std::vector<uint8_t>(4, 0))
        << "no bad-condition or failed reads";
}

// A new profile while scanning trims the oscillator: the pulse on the data-ready line is counted
// by the chip, and its new code runs it within 0.75 of a 0.52 % step of profile 2's 12.83 MHz.
TEST_P(Radar, ANewProfileTrimsTheOscillator) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    EXPECT_EQ(vigilBoard->radar.trimPulses(), 0u);
    ASSERT_EQ(SetReport(0x44, {2}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    EXPECT_EQ(vigilBoard->radar.trimPulses(), 1u);
    const double f = sim::sensorhub::Vl62l0::OscillatorMHz(vigilBoard->radar.oscillatorCode());
    EXPECT_LE(std::fabs(f - 12.83), 0.75 * 0.0052 * 12.83 * 1.01) << f;
    const auto status = GetReport(0xf1);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->reply.size(), 3u);
    EXPECT_EQ(status->reply[1] & 0x40, 0) << "the trim did not fail";
    // Scanning went on after the trim.
    const uint64_t before = vigilBoard->radar.scans();
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    EXPECT_NEAR(static_cast<double>(vigilBoard->radar.scans() - before), 200 / 16.667, 3);
}

// The test projector at 30 Hz, its windows open half the time: every scan that the service
// reports ran, by the chip's own clock, inside a window.
TEST_P(Radar, NoScanOutsideAProjectorWindowIsReported) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x52, {1}), 0u);
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    ASSERT_EQ(SetReport(0x60, {1, 0, 30, 50}), 0u);
    const sim::Time sessionStart = clock().now();
    ASSERT_TRUE(RunFor(Milliseconds(1000)));
    const auto snapshot = GetReport(0x61);
    ASSERT_TRUE(snapshot.has_value());
    RadarCoexistenceSnapshot s;
    std::memcpy(&s, snapshot->reply.data() + 1, sizeof s);
    EXPECT_EQ(s.sessionOn, 1);
    const uint64_t on = s.lastOn;
    constexpr uint64_t kPeriod = 33333, kOpen = 16666, kSlack = 300;
    const auto states = InputReports<RadarStateReport>(0xa0);
    size_t inSession = 0;
    for (const RadarStateReport& r : states) {
        if (r.header.scanStart < sessionStart / 1000)
            continue;
        ++inSession;
        const uint64_t start = r.header.scanStart;
        const auto& times = vigilBoard->radar.scanTimes();
        const auto scan = std::find_if(times.begin(), times.end(), [&](const auto& t) {
            return t.first / 1000 >= start && t.first / 1000 <= start + 200;
        });
        ASSERT_NE(scan, times.end()) << "no scan of the chip at " << start;
        const uint64_t from = scan->first / 1000, to = scan->second / 1000;
        ASSERT_GE(from + kSlack, on);
        const uint64_t k = (from + kSlack - on) / kPeriod;
        const uint64_t open = on + k * kPeriod;
        EXPECT_GE(from + kSlack, open) << "scan " << from - on << " us into the session";
        EXPECT_LE(to, open + kOpen + kSlack) << "scan " << from - on << " to " << to - on;
    }
    EXPECT_GE(inSession, 20u) << LogText();
    // Switched off, the radar returns to its mode's period at the next window close.
    ASSERT_EQ(SetReport(0x60, {0, 0, 30, 50}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    const uint64_t before = vigilBoard->radar.scans();
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    EXPECT_NEAR(static_cast<double>(vigilBoard->radar.scans() - before), 500 / 16.667, 3);
    EXPECT_EQ(SetReport(0x60, {1, 0, 30, 100}), 0xe00002bcu);
}

// SYNTHETIC: a detector calibration record of version 0x500 with made-up fit values, its bytes
// made to sum to 0.
std::vector<uint8_t> CalibrationRecord(uint16_t magic = 0x7a7f, bool fixSum = true,
                                       uint8_t pairValue = 0) {
    RadarCalibrationRecord r{};
    r.magic = magic;
    r.version = 0x500;
    const float fit[9] = {1, 10, 4, 2, 8, 6, 20, 5, 25};
    std::memcpy(r.fit, fit, sizeof fit);
    r.peak = 130;
    for (int p = 0; p < 4; ++p) {
        r.amplitudeReferences[p] = 500.0f * (p + 1);
        r.rangeReferences[p] = 2.0f * p;
    }
    r.commonRangeReference = 10;
    r.level = 128;
    r.referenceCode = 20;
    r.fixedGainCode = 0x01;
    r.pairValue = pairValue;
    std::vector<uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    bytes.back() = static_cast<uint8_t>(-sum + (fixSum ? 0 : 1));
    return bytes;
}

// A record with a wrong checksum or magic is refused and marked in the status word; a good one
// clears the marks, and the derived block shows its range offsets, amplitude scales and kind.
TEST_P(Radar, TakesAGoodCalibrationRecordAndRefusesABadOne) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const auto status = [&] {
        const auto r = GetReport(0xf1);
        return r && r->reply.size() == 3 ? uint16_t(r->reply[1] | r->reply[2] << 8)
                                         : uint16_t{0xffff};
    };
    EXPECT_EQ(SetReport(0xc0, CalibrationRecord(0x7a7f, false)), 0xe00002bcu);
    EXPECT_EQ(status(), 0x08 | 0x04 | 0x20);
    EXPECT_EQ(SetReport(0xc0, CalibrationRecord(0x1234)), 0xe00002bcu);
    EXPECT_EQ(SetReport(0xc0, std::vector<uint8_t>(143, 0)), 0xe00002c2u);
    EXPECT_EQ(SetReport(0xc0, CalibrationRecord()), 0u);
    EXPECT_EQ(status(), 0);
    const auto derived = GetReport(0xc1);
    ASSERT_TRUE(derived.has_value());
    ASSERT_EQ(derived->reply.size(), 89u);
    RadarDerivedCalibration d;
    std::memcpy(&d, derived->reply.data() + 1, sizeof d);
    EXPECT_EQ(d.kind, 3);
    EXPECT_EQ(d.referenceCode, 20);
    const float offset3 = d.rangeOffsets[3], scale1 = d.amplitudeScales[1];
    EXPECT_FLOAT_EQ(offset3, 10 - 6);
    EXPECT_FLOAT_EQ(scale1, 1.0f);
    // V1 = r20 - r20 x (r24 + offset3) / r28.
    const float V1 = d.V1;
    EXPECT_FLOAT_EQ(V1, 20 - 20 * (5 + 4) / 25.0f);
    // The fuse description ends with the calibration's V1-V3.
    const auto description = GetReport(0xe0);
    ASSERT_TRUE(description.has_value());
    ASSERT_EQ(description->reply.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(description->reply.begin() + 52, description->reply.end()),
              std::vector<uint8_t>(
                  derived->reply.begin() + 1 + offsetof(RadarDerivedCalibration, V1),
                  derived->reply.begin() + 1 + offsetof(RadarDerivedCalibration, V1) + 12));
    // Another profile takes its own range offset and amplitude scale once the radar scans.
    ASSERT_EQ(SetReport(0x44, {0}), 0u);
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    const auto profiled = GetReport(0xe0);
    ASSERT_TRUE(profiled.has_value());
    ASSERT_EQ(profiled->reply.size(), 64u);
    float offset0, scale0;
    std::memcpy(&offset0, profiled->reply.data() + 1, 4);
    std::memcpy(&scale0, profiled->reply.data() + 5, 4);
    EXPECT_FLOAT_EQ(offset0, d.rangeOffsets[0]);
    EXPECT_FLOAT_EQ(scale0, d.amplitudeScales[0]);
    const auto stored = GetReport(0xc0);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::vector<uint8_t>(stored->reply.begin() + 1, stored->reply.end()),
              CalibrationRecord());
}

// A return that only the second amplitude shows makes the baseline acquisition unstable. With
// the fallback on, the radar then scans with the short chirp, the calibration's fixed gain code
// and, under a calibration of kind 3, its register pair, until the acquisition settles; then it
// goes back to the long chirp and the host's register pairs. With the fallback off, an unstable
// acquisition keeps the long chirp.
TEST_P(Radar, AnUnstableBaselineScansWithTheFallbackSettings) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    constexpr uint8_t kPairValue = 7, kFixedCode = 0x01;
    ASSERT_EQ(SetReport(0xc0, CalibrationRecord(0x7a7f, true, kPairValue)), 0u);
    ASSERT_EQ(SetReport(0x51, {0x05}), 0u);
    const sim::Time t0 = clock().now();
    scene.Step(t0, {.clutter = 3000});
    scene.Step(t0 + Milliseconds(1500), {});
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(2000)));
    const auto& setups = vigilBoard->radar.scanSetups();
    const auto fallback = [](const sim::sensorhub::Vl62l0::ScanSetup& s) {
        return s.chirp == 0x0a;
    };
    const auto first = std::find_if(setups.begin(), setups.end(), fallback);
    ASSERT_NE(first, setups.end()) << LogText();
    EXPECT_LT(first - setups.begin(), 4) << "the second scan is unstable; the next one falls back";
    const auto end = std::find_if_not(first, setups.end(), fallback);
    ASSERT_NE(end, setups.end()) << "the acquisition never settled";
    EXPECT_GE(end - first, 10);
    for (auto s = first; s != end; ++s) {
        EXPECT_EQ(s->gainCode, kFixedCode);
        EXPECT_EQ(s->pair[0], kPairValue);
        EXPECT_EQ(s->pair[1], kPairValue);
    }
    EXPECT_TRUE(std::none_of(end, setups.end(), fallback));
    EXPECT_EQ(setups.back().chirp, 0x38);
    EXPECT_EQ(setups.back().pair[0], 3) << "the host's pairs are off: 0x24 <- {3, 3}";
    // The detector's own account: unstable while the fallback ran, settled once it ended.
    const auto detectors = InputReports<RadarDetectorReport>(0xa2);
    ASSERT_GT(detectors.size(), 30u);
    const uint64_t fallbackFrom = first->start / 1000, fallbackTo = end->start / 1000;
    for (const RadarDetectorReport& r : detectors) {
        const bool unstable = r.detectorBits & (1u << 17);
        if (r.header.scanStart >= fallbackFrom && r.header.scanStart + 20000 < fallbackTo)
            EXPECT_TRUE(unstable) << r.header.scanStart - fallbackFrom;
        if (r.header.scanStart > fallbackTo)
            EXPECT_FALSE(unstable) << r.header.scanStart - fallbackTo;
    }
    EXPECT_EQ(detectors.back().countdown, 0);

    // The fallback off: a forced restart under the same return stays unstable on the long chirp.
    ASSERT_EQ(SetReport(0x48, {0}), 0u);
    scene.Step(clock().now(), {.clutter = 3000});
    ASSERT_EQ(SetReport(0xa1, {1}), 0u);
    const size_t before = setups.size();
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    ASSERT_GT(setups.size(), before + 20);
    EXPECT_TRUE(std::none_of(setups.begin() + before, setups.end(), fallback));
    EXPECT_TRUE(InputReports<RadarDetectorReport>(0xa2).back().detectorBits & (1u << 17));
}

// A frame count with mantissa 0 is one frame whatever its exponent: taken for both scan kinds,
// it reaches the chip as written and every scan runs a single frame at the mode's period.
TEST_P(Radar, AZeroMantissaScansOneFrameWhateverTheExponent) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(SetReport(0x42, {200, 0}), 0u);
    ASSERT_EQ(SetReport(0x43, {200, 0}), 0u);
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    const auto& times = vigilBoard->radar.scanTimes();
    ASSERT_GT(times.size(), 10u) << LogText();
    // One frame of the longer chirp: 6 x (2048 + 256) cycles of 64 at about 12.8 MHz.
    for (const auto& [start, end] : times)
        EXPECT_LT(end - start, Microseconds(40));
}

// The host's register window reaches any register: those the chip lacks read as zeros, a write
// of them or of the scan's read-only result is taken and changes nothing, and the radar goes on
// scanning.
TEST_P(Radar, TheHostsRegisterWindowReachesRegistersTheChipLacks) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const std::vector<uint8_t> zeros(16, 0);
    const auto window = [&] {
        const auto r = GetReport(0xb2);
        EXPECT_TRUE(r.has_value() && r->status == 0u);
        return r && !r->reply.empty() ? std::vector<uint8_t>(r->reply.begin() + 1, r->reply.end())
                                      : std::vector<uint8_t>{};
    };
    ASSERT_EQ(SetReport(0xb1, {0xe0, 16}), 0u);
    EXPECT_EQ(window(), zeros);
    EXPECT_EQ(SetReport(0xb2, std::vector<uint8_t>(16, 0x5a)), 0u);
    EXPECT_EQ(window(), zeros);
    ASSERT_EQ(SetReport(0xb1, {0x76, 16}), 0u);
    EXPECT_EQ(SetReport(0xb2, std::vector<uint8_t>(16, 0xa5)), 0u);
    EXPECT_EQ(window(), zeros) << "no scan has written the result yet";
    // Reads and writes of 0xe0-0xef, and the writes of the result.
    EXPECT_EQ(vigilBoard->radar.strayAccesses(), 64u);
    ASSERT_EQ(SetReport(0x50, {3}), 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_GT(vigilBoard->radar.scans(), 10u) << LogText();
}

TEST_P(Radar, RefusesMalformedRequests) {
    StartWithScene();
    ASSERT_TRUE(BootUp());
    const uint32_t id = ProxId();
    struct Case {
        const char* what;
        uint8_t report;
        std::vector<uint8_t> value;
        uint32_t status;
    } cases[] = {
        {"mode 4 is the radar's own", 0x50, {4}, 0xe00002c2},
        {"mode 5 likewise", 0x50, {5}, 0xe00002c2},
        {"the mode already asked for", 0x50, {1}, 0},
        {"640 frames", 0x42, {6, 10}, 0xe00002c2},
        {"604 frames", 0x42, {2, 151}, 0},
        {"a shift past the register", 0x43, {200, 1}, 0xe00002c2},
        {"profile 4", 0x44, {4}, 0xe00002c2},
        {"a value too long", 0x40, {1, 1}, 0xe00002c2},
        {"a value too short", 0x41, {1}, 0xe00002c2},
        {"gain mode 5", 0x41, {5, 0}, 0xe00002c2},
        {"a window of 17", 0xb1, {0x10, 17}, 0xe00002c2},
        {"a window past register 255", 0xb1, {0xf8, 16}, 0xe00002c2},
        {"an unknown report", 0x7f, {1}, 0xe00002c7},
        {"a read-only report", 0xf1, {0, 0}, 0xe00002c7},
        {"a window over protected registers", 0xb1, {0x60, 16}, 0},
        {"... written", 0xb2, std::vector<uint8_t>(16, 0), 0xe00002cf},
        {"a window of plain registers", 0xb1, {0x10, 5}, 0},
        {"... written in mode 1", 0xb2, {0, 0, 0, 0, 0}, 0},
        {"accepted without effect", 0x58, {9, 9, 9}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetReport(c.report, c.value), c.status) << c.what;
    EXPECT_FALSE(vigilBoard->radar.asleep()) << "0x11 <- 0 left the chip awake";
    // Get report: exactly one byte.
    EXPECT_EQ(Ask(kProx, id, 6, {0x40, 0})->status, 0xe00002c2u);
    EXPECT_EQ(Ask(kProx, id, 6, {})->status, 0xe00002c2u);
    // Command 32: the subscriber must be one of the firmware's services.
    std::vector<uint8_t> subscription(10, 0);
    const uint64_t bogus = 0x10001234;
    std::memcpy(subscription.data() + 1, &bogus, 8);
    subscription[9] = 1;
    EXPECT_EQ(Ask(kProx, id, 32, subscription)->status, 0xe00002c2u);
    subscription[0] = 1;
    EXPECT_EQ(Ask(kProx, id, 32, subscription)->status, 0xe00002c2u);
    EXPECT_EQ(Ask(kProx, id, 32, {0, 1, 2, 3})->status, 0xe00002c2u);
    subscription[0] = 7;  // Other kinds: accepted, no effect.
    EXPECT_EQ(
        Ask(kProx, id, 32, std::vector<uint8_t>(subscription.begin(), subscription.begin() + 9))
            ->status,
        0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    EXPECT_EQ(vigilBoard->radar.scans(), 0u);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Radar);
}  // namespace vigil_tests
