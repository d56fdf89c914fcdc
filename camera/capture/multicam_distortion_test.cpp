#include "camera/capture/multicam_distortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace multicam_distortion;

// Reads by offset and not by member, so the tests check the same numbers that the field table is
// written in.
uint32_t WordAt(const sMetaData& meta, size_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&meta) + offset, sizeof value);
    return value;
}
uint16_t HalfAt(const sMetaData& meta, size_t offset) {
    uint16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&meta) + offset, sizeof value);
    return value;
}

// Every 32-bit word of the model holds its own offset plus 0x10000, so that a field read from
// the wrong place or stored in the wrong width shows.
sDistortion Marked() {
    sDistortion d;
    auto* bytes = reinterpret_cast<uint8_t*>(&d);
    for (uint32_t at = 0; at < sizeof d; at += 4) {
        // The 0x10000 bit tells a whole word from its low half: the word at 96 reads 0x10060 in
        // full, but 96 once cut to 16 bits.
        const uint32_t value = 0x10000 + at;
        std::memcpy(bytes + at, &value, sizeof value);
    }
    return d;
}

TEST(MultiCamDistortion, EachPassWritesItsOwnFields) {
    const sDistortion params = Marked();
    struct sCase {
        ePass pass;
        bool single, paired;
    };
    // kReduced sets neither flag, because it may write only the rows that are marked for all
    // passes.
    for (const sCase c : {sCase{kSingle, true, false}, sCase{kPaired, false, true},
                          sCase{kReduced, false, false}}) {
        // A new record for each pass, so that what one pass wrote cannot be taken for the output
        // of the next.
        auto meta = std::make_unique<sMetaData>();
        WriteParams(params, c.pass, *meta);
        // Single-lens fields.
        EXPECT_EQ(WordAt(*meta, 8204), c.single ? 0x10000u + 24 : 0u) << c.pass;
        // The second value of its row: 52 + 4 in the model goes to 8180 + 4. The next check takes
        // gravity's third value, from 84 + 8 to 8232 + 8.
        EXPECT_EQ(WordAt(*meta, 8184), c.single ? 0x10000u + 56 : 0u) << c.pass;
        EXPECT_EQ(WordAt(*meta, 8240), c.single ? 0x10000u + 92 : 0u) << c.pass;
        // Pair fields: the crop window keeps the low halves of its 32-bit values.
        EXPECT_EQ(WordAt(*meta, 8176), c.paired ? 0x10000u + 28 : 0u) << c.pass;
        EXPECT_EQ(HalfAt(*meta, 8168), c.paired ? 96 : 0) << c.pass;
        // The window's fourth value: read at 96 + 4 * 3 = 108, stored at 8168 + 2 * 3 = 8174.
        EXPECT_EQ(HalfAt(*meta, 8174), c.paired ? 108 : 0) << c.pass;
        EXPECT_EQ(WordAt(*meta, 8208), c.paired ? 0x10000u + 132 : 0u) << c.pass;
        // Fields of every pass.
        EXPECT_EQ(WordAt(*meta, 8248), 0x10000u + 120) << c.pass;
        EXPECT_EQ(WordAt(*meta, 8252), 0x10000u + 124) << c.pass;
        // Read as a whole word on purpose: the upper half must stay zero, where a four-byte store
        // would show 0x10088.
        EXPECT_EQ(WordAt(*meta, 8212), 136u) << c.pass << ": a 16-bit field";
        EXPECT_EQ(WordAt(*meta, 8272), 0x10000u + 140) << c.pass;
        EXPECT_EQ(WordAt(*meta, 8256), 0u) << "nothing past the lens block";
    }
}

// A lens service that knows one channel's lens.
struct CPositions final : CLensPositions {
    size_t channel = 1;
    bool hasXY = true;
    float x = 3.0f, y = -1.5f, z = 6.6f;
    // On false the outputs are left alone, so the caller sees the zero correction that
    // LensStanding started with.
    bool LatestLensXY(size_t c, float* outX, float* outY) const override {
        if (c != channel || !hasXY)
            return false;
        *outX = x, *outY = y;
        return true;
    }
    float LatestLensZ(size_t c) const override { return c == channel ? z : 0; }
    // LensStanding calls neither this nor the next method; they are here because the interface
    // needs them, with fixed answers.
    bool LatestFocusPosition(size_t, uint64_t, uint16_t*) const override { return false; }
    uint32_t FocusRunMode(size_t) const override { return 0; }
};

TEST(MultiCamDistortion, TheLensesStandingCorrectsTheCentreAndSetsTheObjectDistance) {
    sDistortion params{};
    params.pixSizeMM = 0.0012f;
    params.focalScale = 1.25f;
    // Far from the 6875 that the lens's own focal length gives, so the object distance shows which
    // of the two supplied it.
    params.scaledFocalPix = 4000;
    params.disCXY[0] = 2010, params.disCXY[1] = 1500;
    params.uncorrectedCxy[0] = 2000, params.uncorrectedCxy[1] = 1490;
    params.postureOffset[0] = 4, params.postureOffset[1] = -2;
    CPositions lens;
    struct sCase {
        const char* what;
        size_t channel;
        bool hasFocus, hasXY;
        float z;
        bool corrected;
        float distance;
    };
    // 6.6 / 0.0012 is 5500 pixels, times 1.25 is 6875.
    const float fromZ = 6.6f / 0.0012f * 1.25f;
    for (const sCase c : {
             sCase{"a moving lens with a stabiliser sample", 1, true, true, 6.6f, true, fromZ},
             sCase{"no stabiliser sample", 1, true, false, 6.6f, false, fromZ},
             sCase{"a fixed lens takes no correction", 1, false, true, 6.6f, false, fromZ},
             sCase{"no focal length: the scaled focal length", 1, true, true, 0, true, 4000},
             sCase{"another channel", 2, true, true, 6.6f, false, 4000},
         }) {
        lens.hasXY = c.hasXY;
        lens.z = c.z;
        const sLensStanding s = LensStanding(&lens, c.channel, c.hasFocus);
        EXPECT_EQ(s.corrected, c.corrected) << c.what;
        if (c.corrected) {
            EXPECT_FLOAT_EQ(s.correction.x, 3.0f) << c.what;
            EXPECT_FLOAT_EQ(s.correction.y, -1.5f) << c.what;
        }
        auto meta = std::make_unique<sMetaData>();
        // The same order as a real single pass: this stores 4000 and the model's centres, and
        // WriteLensFields then changes them. Swapped, the table copy would wipe out the
        // corrections.
        WriteParams(params, kSingle, *meta);
        WriteLensFields(params, s, c.hasFocus, *meta);
        // The tolerance takes up float rounding and is still tiny beside the gap between 6875 and
        // 4000.
        EXPECT_NEAR(meta->objectDistance, c.distance, 0.5f) << c.what;
        // A lens that moves keeps its posture offset; one that cannot is reported at rest.
        const sDistortionMetaData& d = meta->distortion;
        EXPECT_FLOAT_EQ(d.postureOffset.x, c.hasFocus ? 4.0f : 0.0f) << c.what;
        // A fixed lens has the offset added to its centre, 2010 + 4 = 2014, and in y, where the
        // offset is negative, 1490 - 2 = 1488.
        EXPECT_FLOAT_EQ(d.distortionCentre.x, c.hasFocus ? 2010.0f : 2014.0f) << c.what;
        EXPECT_FLOAT_EQ(d.uncorrectedCentre.y, c.hasFocus ? 1490.0f : 1488.0f) << c.what;
    }
    // A null lens service is a valid input and gives the same standing as a lens with no records.
    const sLensStanding none = LensStanding(nullptr, 1, true);
    EXPECT_FALSE(none.corrected);
    EXPECT_EQ(none.focalLength, 0.0f);
}

TEST(MultiCamDistortion, TheHostRecordFollowsTheCalibrationsLayout) {
    auto cal = std::make_unique<sDistortionCalData>();
    auto* bytes = reinterpret_cast<uint8_t*>(cal.get());
    // Copies bytes because the values start at 4 or 20, where a double may be misaligned.
    const auto put = [&](size_t at, double v) { std::memcpy(bytes + at, &v, sizeof v); };
    const double temperature = 25.75;

    // The h2 layout: values from byte 4, 37 in a row, the last at 300.
    std::memset(cal.get(), 0, sizeof *cal);
    // Value n is n / 1000 and comes out as n * 1000, so each result names the value that it was
    // read from.
    for (size_t n = 1; n <= 38; n++)
        put(4 + 8 * (n - 1), static_cast<double>(n) / 1000.0);
    // Has to follow the memset, which clears the version with the rest of the record.
    cal->version = kDistortionCalH2;
    put(1724, temperature);
    sCICCmdDistortionInfo info{};
    InfoFromCalibration(*cal, info);
    EXPECT_EQ(info.calibration[0], 1000);
    EXPECT_EQ(info.calibration[5], 6000);
    EXPECT_EQ(info.temperature, 25) << "whole degrees, not scaled";
    EXPECT_EQ(info.coefficients[0], 7000);
    EXPECT_EQ(info.coefficients[30], 37000);
    EXPECT_EQ(info.lastValue, 38000);

    // Other layouts: values from byte 20; every eighth word of the block is left as it was.
    std::memset(cal.get(), 0, sizeof *cal);
    cal->version = kDistortionCalC3;
    for (size_t n = 1; n <= 34; n++)
        put(20 + 8 * (n - 1), static_cast<double>(n) / 1000.0);
    put(1724, temperature);
    // A non-zero fill makes words that are not written recognisable; in a zeroed record they would
    // look like values of zero.
    std::memset(&info, 0x5A, sizeof info);
    InfoFromCalibration(*cal, info);
    EXPECT_EQ(info.calibration[0], 1000);
    for (const size_t skipped : {0u, 8u, 16u, 24u})
        EXPECT_EQ(info.coefficients[skipped], 0x5A5A5A5A) << skipped;
    // A skipped word uses up no value: word 1 gets value 7, and word 30, the 27th one filled, gets
    // value 33.
    EXPECT_EQ(info.coefficients[1], 7000);
    EXPECT_EQ(info.coefficients[30], 33000);
    EXPECT_EQ(info.lastValue, 34000);

    // A value beyond the word's range saturates instead of wrapping.
    put(20, 1e9);
    // 1e9 times a million is 1e15, far above what the 32-bit word can hold.
    InfoFromCalibration(*cal, info);
    EXPECT_EQ(info.calibration[0], INT32_MAX);
}

TEST(MultiCamDistortion, ExtrinsicSignsFlipByFormat) {
    struct sCase {
        uint32_t version;
        std::initializer_list<size_t> flipped;
    };
    // One version for each offset list. The switch does not name kExtCalSingle, so that case
    // covers the default list.
    const sCase cases[] = {
        {kExtCalLayout2, {8, 16, 32, 40}},
        {kExtCalTwoPairs, {8, 16, 24, 32, 56, 64, 72, 80}},
        {kExtCalSingle, {4, 8, 16, 20}},
    };
    for (const sCase& c : cases) {
        sExtBaseCalData ext{};
        ext.version = c.version;
        auto* bytes = reinterpret_cast<uint8_t*>(&ext);
        // Every word starts at 1, so a flip at an offset that the format does not list shows just
        // as a missing one does.
        for (size_t at = 4; at <= 84; at += 4) {
            const float one = 1.0f;
            std::memcpy(bytes + at, &one, sizeof one);
        }
        ExtrinsicSignsFlip(ext);
        for (size_t at = 4; at <= 84; at += 4) {
            float value;
            std::memcpy(&value, bytes + at, sizeof value);
            const bool flip = std::find(c.flipped.begin(), c.flipped.end(), at) != c.flipped.end();
            EXPECT_EQ(value, flip ? -1.0f : 1.0f)
                << std::hex << c.version << " @" << std::dec << at;
        }
        EXPECT_EQ(ext.version, c.version);
    }
}

class MultiCamDistortionPairs : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        multi = std::make_unique<CDistMultiDrv>("multi", nullptr);
    }
    void TearDown() override {
        // The pairs go before the framework does, in the reverse of the order in which SetUp made
        // them.
        multi.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<CDistMultiDrv> multi;
};

TEST_F(MultiCamDistortionPairs, ACamerasModelComesFromItsFirstPair) {
    sDistortion out{};
    EXPECT_EQ(GetDistortionParamsByCam(*multi, 4, &out, *multi), 1) << "no such camera";
    EXPECT_EQ(GetDistortionParamsByCam(*multi, kDistCamWide, nullptr, *multi), 1);
    // Unlike camera 4 this one passes the range check, and fails only when no pair is found.
    EXPECT_EQ(GetDistortionParamsByCam(*multi, kDistCamDepth, &out, *multi), 1) << "in no pair";
    EXPECT_FALSE(HeldByPair(*multi, kDistCamWide)) << "no pair made yet";

    ASSERT_EQ(multi->AddLensPair(kLensPairTeleWide), 0);
    ASSERT_EQ(multi->SetSensorSize(kDistCamWide, 4032, 3024), 0);
    // The two sizes differ, so sizeX tells whose lens a returned model belongs to.
    ASSERT_EQ(multi->SetSensorSize(kDistCamTele, 4000, 3000), 0);
    // The wide camera is the second lens of the tele pair.
    const sPairLens wide = FirstPairOf(*multi, kDistCamWide, true);
    EXPECT_EQ(wide.pair, kLensPairTeleWide);
    EXPECT_EQ(wide.lens, kDistLensDst);
    ASSERT_EQ(GetDistortionParamsByCam(*multi, kDistCamWide, &out, *multi), 0);
    EXPECT_EQ(out.sizeX, 4032u);
    EXPECT_STREQ(out.name, "dst");
    // The tele camera is not the second lens of the pair made, so this goes through FirstPairOf's
    // other lookup, for the first lens.
    ASSERT_EQ(GetDistortionParamsByCam(*multi, kDistCamTele, &out, *multi), 0);
    EXPECT_EQ(out.sizeX, 4000u);

    // Without its own pair the super-wide camera has none, until the pair is added.
    EXPECT_FALSE(HeldByPair(*multi, kDistCamSwide));
    EXPECT_EQ(GetDistortionParamsByCam(*multi, kDistCamSwide, &out, *multi), 1);
    ASSERT_EQ(multi->AddLensPair(kLensPairWideSWide), 0);
    EXPECT_TRUE(HeldByPair(*multi, kDistCamSwide));
    // Adding another pair must not change the answer for a camera that already had one.
    EXPECT_EQ(FirstPairOf(*multi, kDistCamWide, true).pair, kLensPairTeleWide);
    EXPECT_EQ(FirstPairOf(*multi, kDistCamSwide, true).pair, kLensPairWideSWide);
}

}  // namespace
