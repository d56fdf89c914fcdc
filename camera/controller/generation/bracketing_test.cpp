#include "camera/controller/generation/bracketing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace {

using bracketing::ParamsOf;
using bracketing::VariantOf;

struct sRequest {
    alignas(8) uint8_t bytes[408]{};
    template <typename T>
    void Put(size_t at, T v) {
        std::memcpy(bytes + at, &v, sizeof v);
    }
};

TEST(Bracketing, EachVariantTakesItsValuesFromItsOwnPlaces) {
    // Two focus deltas for the master and one for the slave; the rest of the brackets get none.
    uint8_t deltas[64]{};
    const int16_t table[] = {2, -5, 7};
    std::memcpy(deltas + 12, table, sizeof table);
    const int16_t slave = 9;
    std::memcpy(deltas + 38, &slave, sizeof slave);

    struct sCase {
        uint16_t id;
        uint32_t mode;  // with the channel's mode unset
        bool manual, dual, sdof;
        uint16_t length;
    } const cases[] = {
        {0x0222, 1, false, false, false, 292}, {0x024C, 1, false, false, true, 292},
        {0x0233, 1, true, false, false, 292},  {0x024B, 1, true, false, true, 292},
        {0x023D, 3, false, false, false, 292}, {0x024D, 3, false, false, true, 292},
        {0x0246, 9, true, true, false, 408},   {0x024E, 9, true, true, true, 408},
        {0x0248, 8, false, true, false, 316},  {0x0250, 8, false, true, true, 316},
        {0x024F, 1, false, true, true, 316},   {0x0247, 1, false, true, false, 316},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        const bracketing::sVariant* v = VariantOf(c.id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->length, c.length);
        sRequest r;
        if (c.manual) {
            r.Put<uint16_t>(12, 14);  // more than twelve: twelve are sent
            r.Put<uint32_t>(16, 10000);
            r.Put<uint32_t>(16 + 4 * 11, 12000);
            r.Put<uint16_t>(64, 0x180);
            r.Put<uint32_t>(336, 20000);
            r.Put<uint16_t>(384, 0x200);
            r.Put<uint8_t>(284, 1);
        } else {
            r.Put<uint8_t>(12, 3);
            r.Put<int16_t>(14, -256);
            r.Put<int16_t>(18, 256);
            r.Put<uint32_t>(232, 66);
            r.Put<uint32_t>(236, 0x800);
            r.Put<uint8_t>(240, 1);
            r.Put<int16_t>(292, 128);
        }
        EXPECT_TRUE(bracketing::HistoryEnabled(*v, r.bytes));
        const sAEBracketingParams p = ParamsOf(*v, r.bytes, -1, deltas, false);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.explicitExposure, c.manual ? 1 : 0);
        EXPECT_EQ(p.flag, 0);
        if (c.manual) {
            EXPECT_EQ(p.count, 12);
            EXPECT_EQ(ExplicitExposureUs(p, 0), 10000u);
            EXPECT_EQ(ExplicitExposureUs(p, 11), 12000u);
            EXPECT_EQ(p.gain[0], 0x180);
            EXPECT_EQ(p.exposure2Us[0], c.dual ? 20000u : 0u);
            EXPECT_EQ(p.gain2[0], c.dual ? 0x200 : 0);
            EXPECT_EQ(p.maxExposureMs, 0u);
        } else {
            EXPECT_EQ(p.count, 3);
            EXPECT_EQ(p.ev[0], -256);
            EXPECT_EQ(p.ev[2], 256);
            EXPECT_EQ(p.ev2[0], c.dual ? 128 : 0);
            EXPECT_EQ(p.maxExposureMs, 66u);
            EXPECT_EQ(p.maxGain, 0x800u);
        }
        EXPECT_EQ(p.focusPosition[0], c.sdof ? -5 : 0);
        EXPECT_EQ(p.focusPosition[1], c.sdof ? 7 : 0);
        EXPECT_EQ(p.focusPosition[2], 0) << "beyond the table's count";
        EXPECT_EQ(p.focusPosition2[0], c.sdof && c.dual ? 9 : 0);
    }
    EXPECT_EQ(VariantOf(0x0234), nullptr) << "the mode set is no request";
}

TEST(Bracketing, TheChannelsModeAndTheRequestWord) {
    sRequest r;
    r.Put<uint8_t>(12, 1);
    uint8_t deltas[64]{};
    EXPECT_EQ(ParamsOf(*VariantOf(0x0222), r.bytes, 5, deltas, true).mode, 5u);
    EXPECT_EQ(ParamsOf(*VariantOf(0x0222), r.bytes, 5, deltas, true).flag, 1);
    EXPECT_EQ(ParamsOf(*VariantOf(0x023D), r.bytes, 5, deltas, false).mode, 3u)
        << "a variant's own mode";
    struct {
        uint32_t before;
        bool history;
        uint32_t after;
    } const words[] = {
        {0, false, 0x10001},
        {0x1000F, true, 0x30000},         // the count wraps at 16
        {0xFFFCFFF3, false, 0xFFFD0004},  // bits 4-15 cleared, 18-31 kept
    };
    for (const auto& w : words)
        EXPECT_EQ(bracketing::NextSequence(w.before, w.history), w.after) << std::hex << w.before;
}

// The RGB and infrared pair: EV steps from the first table, each bracket's infrared pattern from
// its index in the second; the mode is the channel's only among the pair's modes.
TEST(Bracketing, AnRgbAndInfraredRequestTakesItsPatternsByIndex) {
    sRequest r;
    r.Put<uint8_t>(12, 14);  // more than the twelve the exposure takes
    r.Put<uint32_t>(232, 40);
    r.Put<uint16_t>(236, 0x800);
    r.Put<uint16_t>(238, 0x123);  // the gain bias is not the maximum gain's
    const uint16_t indices[] = {1, 2, 3, 4, 0, 5, 4096};
    const uint32_t patterns[] = {5, 4, 6, 7, 0, 0, 0};
    for (size_t i = 0; i < 12; i++) {
        r.Put<int16_t>(14 + 2 * i, static_cast<int16_t>(-256 + 64 * static_cast<int>(i)));
        r.Put<uint16_t>(292 + 2 * i, i < std::size(indices) ? indices[i] : uint16_t{1});
    }
    const sAEBracketingParams p = bracketing::RgbIrParamsOf(r.bytes, -1, true);
    EXPECT_EQ(p.mode, 7u) << "unset";
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.count, 12);
    EXPECT_EQ(p.maxExposureMs, 40u);
    EXPECT_EQ(p.maxGain, 0x800u);
    for (size_t i = 0; i < std::size(patterns); i++) {
        EXPECT_EQ(p.projectorPattern[i], patterns[i]) << i;
        EXPECT_EQ(p.ev[i], -256 + 64 * static_cast<int>(i)) << i;
        EXPECT_EQ(p.ev2[i], 0) << "no second values";
    }
    EXPECT_EQ(bracketing::RgbIrParamsOf(r.bytes, 5, false).mode, 5u);
    EXPECT_EQ(bracketing::RgbIrParamsOf(r.bytes, 3, false).mode, 7u);
}

}  // namespace
