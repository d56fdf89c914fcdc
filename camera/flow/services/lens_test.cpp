/*
 * Exercises the lens service through its own methods, its provider interfaces and the capture
 * link. The cases cover calibration matching, focus ramps, stabilisation means, newest-sample
 * queries and refused input. Times are ticks of a fake 24 MHz clock, so 24000 ticks make a
 * millisecond. Each test creates one service and deletes it at the end, which matters because the
 * service is found through static pointers and some checks expect none to be present.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/lens_service_link.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// The ISP's time stamps at 24 MHz: 24 ticks a microsecond.
struct Clocks : CIspClockControl {
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 24'000'000; }
    void IspClockOff() override {}
    // Whole microseconds only: 24000 ticks give 1000, and a remainder is dropped.
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks / 24; }
};

class Lens : public kfx::testing::FrameworkTest {
protected:
    Clocks clocks;
    // The caller owns the result and must delete it before the test ends.
    CLensService* Make(uint32_t board) { return new CLensService("lens", nullptr, 64, 20, board); }
    // Builds a record marked valid; fields not passed in, such as the focal length, stay zero.
    static _sLenPositionZ Z(uint64_t t, uint16_t start, uint16_t target, uint32_t state,
                            uint32_t us) {
        _sLenPositionZ r{};
        r.timestamp = t;
        r.start = start;
        r.target = target;
        r.state = state;
        r.durationUs = us;
        r.valid = 1;
        return r;
    }
};

TEST_F(Lens, ABoardTableEntryMatchesByTheIdsUpperNibbles) {
    CLensService* lens = Make(26);
    auto* get = new sCIspCmdChSensorLensCalibrationDataGet{};
    lens->GetLensCalibrationInfo(0, get);
    EXPECT_EQ(get->valid, 0u) << "no module yet";
    // Lens 0x12, actuator 0x25 and integrator 0x1F match an entry stored as 0x10, 0x20 and 0x10,
    // while the sensor id comes back whole.
    lens->SetSensorModuleInfo(0, 0x237, 0x12, 0x25, 0x1F);
    lens->GetLensCalibrationInfo(0, get);
    ASSERT_EQ(get->valid, 1u);
    EXPECT_EQ(get->lensId, 0x10u);
    EXPECT_EQ(get->actuatorId, 0x20u);
    EXPECT_EQ(get->sensorID, 0x237u);
    EXPECT_EQ(get->integratorInfo, 0x10u);
    // Values come back as 16.16 fixed point, so 2766.6 is held as about 181311898 and divided by
    // 65536 here.
    const double expected[] = {28.0, 2766.6, 0.3263, 2752.2, 0.9899};
    for (size_t k = 0; k < 5; k++)
        EXPECT_NEAR(get->lensCoefficients[k] / 65536.0, expected[k], 0.001) << k;
    EXPECT_NEAR(get->gravityFactor / 65536.0, 36.67, 0.001);

    // Bit 4 of the lens id differs from every entry of lens id 0x10 and 0x20: no match, so the
    // camera keeps nothing.
    lens->SetSensorModuleInfo(1, 0x237, 0x4F, 0x20, 0x10);
    EXPECT_FALSE(lens->CalibrationValid(1));
    // A camera without a match still gets characterisation data, with 2742.1 here where the
    // matched entry has 2766.6.
    EXPECT_FLOAT_EQ(lens->GetLenCharacterizationData(1)->lensCoefficients[1], 2742.1f);
    delete get;
    delete lens;
}

TEST_F(Lens, HostRecordsWaitForTheirModule) {
    CLensService* lens = Make(100);
    sCIspCmdChSensorLensCalibrationDataSet set{};
    set.sensorID = 0x356;
    set.lensId = 0x30;
    set.actuatorId = 0x40;
    set.integratorInfo = 0x50;
    set.lensCoefficients[0] = 40 << 16;
    set.lensCoefficients[1] = 2800 << 16;
    set.lensCoefficients[2] = 1 << 15;  // 0.5
    set.lensCoefficients[3] = 2900 << 16;
    set.lensCoefficients[4] = -(1 << 14);  // -0.25
    set.gravityFactor = 10 << 16;
    // The record arrives before any module is known, so it can only be stored at this point.
    lens->SetLensCalibrationInfo(0, set);
    EXPECT_EQ(lens->HostEntries(), 1u);
    // The module comes as the capture filters tell it, through the service's registry.
    ASSERT_EQ(CLensModuleRegistry::Provider(), static_cast<CLensModuleRegistry*>(lens));
    // The upper nibbles of 0x3A, 0x41 and 0x5F match the stored 0x30, 0x40 and 0x50.
    CLensModuleRegistry::Provider()->SetSensorModuleInfo(0, 0x356, 0x3A, 0x41, 0x5F);
    ASSERT_TRUE(lens->CalibrationValid(0));
    float position = 0;
    ASSERT_EQ(lens->GetLenPosition(&position, 0, 20, 0.0f), 0);
    // Code 20 is on the first line, 2800 + 20 * 0.5 = 2810; the clamped code 255 below is on the
    // second, 2900 - 63.75 = 2836.25.
    EXPECT_FLOAT_EQ(position, 2800.0f + 20 * 0.5f);
    ASSERT_EQ(lens->GetLenPosition(&position, 0, 300, 0.0f), 0);
    EXPECT_FLOAT_EQ(position, 2900.0f - 255 * 0.25f) << "codes stop at 255";
    ASSERT_EQ(lens->GetLenPosition(&position, 0, 10, 2.0f), 0);
    EXPECT_FLOAT_EQ(position, 2800.0f) << "below 0 counts as 0";
    // Camera 1 was never given a module.
    EXPECT_EQ(lens->GetLenPosition(&position, 1, 10, 0.0f), -1);

    // The twelve records are identical, so reaching ten shows that duplicates take entries of
    // their own.
    for (int i = 0; i < 12; i++)
        lens->SetLensCalibrationInfo(2, set);
    EXPECT_EQ(lens->HostEntries(), 10u) << "the list holds ten";
    delete lens;
}

TEST_F(Lens, FocusMovementsAverageOverTheirRamp) {
    CLensService* lens = Make(26);
    const uint64_t t0 = 1'000'000;
    // A move from 100 to 200 over 1000 us (24000 ticks), then at rest at 200.
    ASSERT_EQ(lens->AddLenZPos(Z(t0, 100, 200, 1, 1000), 0), 0);
    ASSERT_EQ(lens->AddLenZPos(Z(t0 + 48000, 200, 200, 2, 0), 0), 0);
    // The refused record must not be stored, or the first debug count below would be 3.
    EXPECT_EQ(lens->AddLenZPos(Z(t0 + 48000, 200, 200, 2, 0), 0), -1) << "equal times";
    float mean = 0;
    // Within the ramp: from 125 to 175, mean 150.
    ASSERT_EQ(lens->GetAvgZPos(t0 + 6000, t0 + 18000, 0, &mean), 0);
    EXPECT_NEAR(mean, 150.0f, 0.01f);
    // Half the window on the ramp (mean 150), half at the target: 175.
    ASSERT_EQ(lens->GetAvgZPos(t0, t0 + 48000, 0, &mean), 0);
    EXPECT_NEAR(mean, 175.0f, 0.01f);
    // Across the rest record.
    ASSERT_EQ(lens->GetAvgZPos(t0 + 24000, t0 + 72000, 0, &mean), 0);
    EXPECT_NEAR(mean, 200.0f, 0.01f);
    EXPECT_EQ(lens->GetAvgZPos(t0 - 10, t0 + 100, 0, &mean), -1) << "before the oldest";
    EXPECT_EQ(lens->GetAvgZPos(t0, t0, 3, &mean), -1) << "empty ring";

    // The debug record reports each record once, the newest 32 at most.
    std::vector<uint8_t> debug(CLensService::kDebugBytes);
    // Reads the 16-bit record count at byte 4 of the report, by copy because the buffer is plain
    // bytes.
    auto count = [&] {
        uint16_t n;
        std::memcpy(&n, debug.data() + 4, 2);
        return n;
    };
    lens->GetLenServiceDebugInfo(debug.data(), debug.size(), 0);
    EXPECT_EQ(count(), 2u);
    lens->GetLenServiceDebugInfo(debug.data(), debug.size(), 0);
    EXPECT_EQ(count(), 0u);
    // One tick apart is enough, since a record only has to be newer than the last.
    for (uint64_t i = 1; i <= 40; i++)
        ASSERT_EQ(lens->AddLenZPos(Z(t0 + 48000 + i, 200, 200, 2, 0), 0), 0);
    lens->GetLenServiceDebugInfo(debug.data(), debug.size(), 0);
    EXPECT_EQ(count(), 32u);
    _sLenPositionZ last;
    // Records of 48 bytes follow an 8-byte header, oldest first. Of the 40 new ones the last 32
    // are kept, so entry 31 is the one added at i = 40.
    std::memcpy(&last, debug.data() + 8 + 31 * 48, 48);
    EXPECT_EQ(last.timestamp, t0 + 48040);
    delete lens;
}

TEST_F(Lens, StabilisationMeansComeFromTheRunningIntegrals) {
    CLensService* lens = Make(26);
    const uint64_t t0 = 5'000'000;
    _sLenPositionXY s{};
    const float xs[] = {0.0f, 2.0f, 2.0f, -1.0f};
    for (size_t i = 0; i < 4; i++) {
        s.timestamp = t0 + i * 24000;  // a millisecond apart
        s.x = xs[i];
        s.y = -xs[i];
        ASSERT_EQ(lens->AddLenXYPos(1, s), 0);
    }
    EXPECT_EQ(lens->AddLenXYPos(1, s), -1) << "not newer";
    float x = 9, y = 9;
    // Each sample weights the interval that ends at it: (2 + 2) / 2 ms.
    ASSERT_EQ(lens->GetAvgXYPos(1, t0, t0 + 48000, &x, &y), 0);
    EXPECT_NEAR(x, 2.0f, 0.01f);
    EXPECT_NEAR(y, -2.0f, 0.01f);
    // Covers the third and fourth samples: (2 - 1) / 2 = 0.5.
    ASSERT_EQ(lens->GetAvgXYPos(1, t0 + 24000, t0 + 72000, &x, &y), 0);
    EXPECT_NEAR(x, 0.5f, 0.01f);
    // An empty window has no duration to divide by, so the sample at t0 + 24000 answers for t0 +
    // 30000.
    ASSERT_EQ(lens->GetAvgXYPos(1, t0 + 30000, t0 + 30000, &x, &y), 0);
    EXPECT_FLOAT_EQ(x, 2.0f) << "the entry at or before";
    _sLenPositionXY out{};
    ASSERT_EQ(lens->GetLenXYByIndex(1, 3, &out), 0);
    EXPECT_FLOAT_EQ(out.x, -1.0f);
    lens->ResetLenXY();
    EXPECT_EQ(lens->GetLenXYByIndex(1, 3, &out), -1);
    EXPECT_EQ(lens->GetAvgXYPos(1, t0, t0, &x, &y), -1);
    // This failed query does write its outputs: x held 2 before the call.
    EXPECT_EQ(x, 0.0f);

    lens->SetApsRunMode(0, kApsModeOpenLoop2);
    EXPECT_EQ(lens->GetApsType(0), 1u);
    // A mode of 12 yields type 0, and the 1 from the previous mode does not linger.
    lens->SetApsRunMode(0, static_cast<eLCAbsolutePositionSystemMode>(12));
    EXPECT_EQ(lens->GetApsType(0), 0u);
    delete lens;
}

TEST_F(Lens, TheCapturesLensPositionsAreTheNewestSamples) {
    CLensService* lens = Make(26);
    const CLensPositions* positions = CLensPositions::Provider();
    ASSERT_EQ(positions, lens);
    float x = 9, y = 9;
    EXPECT_FALSE(positions->LatestLensXY(2, &x, &y));
    // Unlike the averaged query, this one leaves its outputs alone on failure.
    EXPECT_EQ(x, 9.0f) << "untouched without a sample";
    EXPECT_EQ(positions->LatestLensZ(2), 0.0f);
    _sLenPositionXY s{};
    for (float v : {1.5f, -3.25f}) {
        // Advancing the time makes the second sample newer, as the ring demands.
        s.timestamp += 24000;
        s.x = v;
        s.y = 2 * v;
        ASSERT_EQ(lens->AddLenXYPos(2, s), 0);
    }
    _sLenPositionZ z = Z(100, 10, 20, 1, 500);
    z.focalLength = 6.6f;
    ASSERT_EQ(lens->AddLenZPos(z, 2), 0);
    z.timestamp = 200;
    z.focalLength = 6.7f;
    ASSERT_EQ(lens->AddLenZPos(z, 2), 0);
    ASSERT_TRUE(positions->LatestLensXY(2, &x, &y));
    EXPECT_FLOAT_EQ(x, -3.25f);
    EXPECT_FLOAT_EQ(y, -6.5f);
    EXPECT_FLOAT_EQ(positions->LatestLensZ(2), 6.7f);
    // The newest record moves the lens from 10 to 20 over 500 us (12000 ticks) from tick 200;
    // at rest it stands at its start.
    uint16_t focus = 0;
    EXPECT_FALSE(positions->LatestFocusPosition(3, 200, &focus));
    // Tick 0 precedes the move and gives its start; 6000 of 12000 ticks gives 10 + 10 / 2 = 15;
    // 13000 ticks is past the end and gives the target.
    for (const auto& [at, want] :
         {std::pair{uint64_t{0}, 10}, {200 + 6000, 15}, {200 + 13000, 20}}) {
        ASSERT_TRUE(positions->LatestFocusPosition(2, at, &focus));
        EXPECT_EQ(focus, want) << "at tick " << at;
    }
    // The target of 99 differs on purpose from the start, to show that a record at rest reports
    // its start.
    ASSERT_EQ(lens->AddLenZPos(Z(300, 30, 99, _sLenPositionZ::kAtRest, 0), 2), 0);
    ASSERT_TRUE(positions->LatestFocusPosition(2, 90000, &focus));
    EXPECT_EQ(focus, 30);
    _sLenPositionZ invalid = Z(400, 50, 60, 1, 0);
    invalid.valid = 0;
    // An invalid record is accepted into the ring, and the query does not fall back to the valid
    // one before it.
    ASSERT_EQ(lens->AddLenZPos(invalid, 2), 0);
    EXPECT_FALSE(positions->LatestFocusPosition(2, 500, &focus)) << "the newest is not valid";
    EXPECT_FALSE(positions->LatestLensXY(3, &x, &y)) << "another camera's samples";
    // The camera count itself is one past the last valid index.
    EXPECT_FALSE(positions->LatestLensXY(kLensCameras, &x, &y));
    lens->ResetLenXY();
    EXPECT_FALSE(positions->LatestLensXY(2, &x, &y));
    delete lens;
    // Deleting the service also withdraws it as the provider of positions.
    EXPECT_EQ(CLensPositions::Provider(), nullptr);
}

// The earlier family's capture filters reach the service through its link: a camera's run mode,
// and their lens moves as the camera's focus records; without a service a sample is refused.
TEST_F(Lens, TheEarlierCaptureReachesTheServiceThroughItsLink) {
    CLensServiceLink link;
    const sFocusLensSample sample{10, 20, 500, kFocusSampleStarted, 100};
    // No service exists yet; the same link object must find the one made further down.
    EXPECT_EQ(link.LensSample(2, sample), -1);
    EXPECT_EQ(link.ApsRunMode(2), 0u);
    CLensService* lens = Make(26);
    lens->SetApsRunMode(2, kApsModeGcol);
    EXPECT_EQ(link.ApsRunMode(2), uint32_t{kApsModeGcol});
    ASSERT_EQ(link.LensSample(2, sample), 0);
    _sLenPositionZ z{};
    ASSERT_EQ(lens->GetLenZByIndex(0, &z, 2), 0);
    EXPECT_EQ(z.start, 10);
    EXPECT_EQ(z.target, 20);
    // Pins the equality of the two enumerations that the link's plain copy of the kind relies on.
    EXPECT_EQ(z.state, uint32_t{_sLenPositionZ::kStarted});
    EXPECT_EQ(z.timestamp, 100u);
    EXPECT_EQ(z.durationUs, 500u);
    EXPECT_EQ(z.valid, 1);
    EXPECT_EQ(link.LensSample(kLensCameras, sample), -1);
    delete lens;
}

}  // namespace
