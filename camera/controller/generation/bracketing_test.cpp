/*
 * Checks how bracketing requests of several layouts become exposure parameters: each test fills a
 * request record, converts it and compares the result field by field. A table of command ids
 * drives the classic forms through VariantOf, which finds the form, and ParamsOf, which reads the
 * request by it. The later tests cover the RGB and infrared pair, the unified form for one or two
 * cameras and the multi-camera form. The tests build their own records and share no state, so
 * their order does not matter.
 */
#include "camera/controller/generation/bracketing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace {

using bracketing::ParamsOf;
using bracketing::VariantOf;

// A frame with room for the longest classic request, seen as the record of one form.
struct sRequest {
    // Zeroed, so a field that a test leaves alone reads as zero; the alignment lets the bytes be
    // viewed as a record.
    alignas(8) uint8_t bytes[sizeof(sCIspCmdChAeBracketingDualManual)]{};
    // Different record types view the same bytes, so one request should be filled through one form
    // only. A record longer than the buffer fails to compile.
    template <class Record>
    Record& As() {
        static_assert(sizeof(Record) <= sizeof bytes);
        return *reinterpret_cast<Record*>(bytes);
    }
};

TEST(Bracketing, EachVariantTakesItsValuesFromItsOwnPlaces) {
    // Two focus deltas for the master and one for the slave; the rest of the brackets get none.
    sCIspCmdChAeBracketingFocusDelta kept{};
    kept.count = 2;
    kept.master[0] = -5;
    kept.master[1] = 7;
    kept.slave[0] = 9;
    uint8_t deltas[64]{};
    // The converter takes the table as plain bytes; equal sizes mean the copy fills the array
    // exactly.
    static_assert(sizeof kept == sizeof deltas);
    std::memcpy(deltas, &kept, sizeof deltas);

    // One row per command id, with what its variant must give. In the rows without manual exposure
    // a dual request is 24 bytes longer than a single one, 316 against 292.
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
        // The cases share the same checks, so the id in the trace tells which one failed.
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        const bracketing::sVariant* v = VariantOf(c.id);
        // The pointer is dereferenced next, so a missing variant has to end the test here.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->length, c.length);
        // A new request for each case, so that no value of one form is left over for the next.
        sRequest r;
        if (c.manual) {
            auto& m = r.As<sCIspCmdChAeBracketingDualManual>();
            m.first.count = 14;  // more than twelve: twelve are sent
            m.first.exposureUs[0] = 10000;
            m.first.exposureUs[11] = 12000;
            m.first.gain[0] = 0x180;
            // The second camera's values are filled in for single variants as well: the zeros
            // expected of those further down show that the variant, not the request's content,
            // decides whether they are taken.
            m.secondExposureUs[0] = 20000;
            m.secondGain[0] = 0x200;
            m.first.capture.enable = 1;
        } else {
            auto& e = r.As<sCIspCmdChAeBracketingDual>();
            e.first.count = 3;
            e.first.ev[0] = -256;
            e.first.ev[2] = 256;
            e.first.maxIntegrationMs = 66;
            e.first.gain.word = 0x800;
            e.first.historyEnable = 1;
            e.second[0] = 128;
        }
        // The two forms keep this switch in different places, capture.enable in the manual one and
        // historyEnable in the other, and the variant has to lead to the right one.
        EXPECT_TRUE(bracketing::HistoryEnabled(*v, r.bytes));
        // A channel mode of -1 means unset, so the variant's own mode comes out; the final false
        // comes out as flag 0.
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
            // The manual form gives its exposures outright, so no integration limit is passed on.
            EXPECT_EQ(p.maxExposureMs, 0u);
        } else {
            EXPECT_EQ(p.count, 3);
            EXPECT_EQ(p.ev[0], -256);
            EXPECT_EQ(p.ev[2], 256);
            EXPECT_EQ(p.ev2[0], c.dual ? 128 : 0);
            EXPECT_EQ(p.maxExposureMs, 66u);
            EXPECT_EQ(p.maxGain, 0x800u);
        }
        // Every case is given the same delta table, yet only the sdof variants may read it; the
        // others must leave the focus positions at zero.
        EXPECT_EQ(p.focusPosition[0], c.sdof ? -5 : 0);
        EXPECT_EQ(p.focusPosition[1], c.sdof ? 7 : 0);
        EXPECT_EQ(p.focusPosition[2], 0) << "beyond the table's count";
        // The slave's delta needs both conditions: 0x024E takes the 9, while 0x024C (one camera)
        // and 0x0246 (no sdof) give 0.
        EXPECT_EQ(p.focusPosition2[0], c.sdof && c.dual ? 9 : 0);
    }
    EXPECT_EQ(VariantOf(0x0234), nullptr) << "the mode set is no request";
}

// A channel mode that is set replaces the mode of 0x0222, 1 becoming 5, while 0x023D keeps its 3
// whatever the channel says.
TEST(Bracketing, TheChannelsModeAndTheRequestWord) {
    sRequest r;
    r.As<sCIspCmdChAeBracketing>().count = 1;
    uint8_t deltas[64]{};
    EXPECT_EQ(ParamsOf(*VariantOf(0x0222), r.bytes, 5, deltas, true).mode, 5u);
    EXPECT_EQ(ParamsOf(*VariantOf(0x0222), r.bytes, 5, deltas, true).flag, 1);
    EXPECT_EQ(ParamsOf(*VariantOf(0x023D), r.bytes, 5, deltas, false).mode, 3u)
        << "a variant's own mode";
    // Bits 0-3 count the requests, bit 16 is set in each result and bit 17 carries the history
    // switch. For 0x1000F with history, the count goes from 15 to 0 and bits 16 and 17 are set,
    // which gives 0x30000.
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
    auto& e = r.As<sCIspCmdChAeBracketingDual>();
    e.first.count = 14;  // more than the twelve the exposure takes
    e.first.maxIntegrationMs = 40;
    e.first.gain.halves.maxGain = 0x800;
    e.first.gain.halves.bias = 0x123;  // the gain bias is not the maximum gain's
    // Indices 1 to 4 give the patterns 5, 4, 6 and 7. Index 0 and those above 4 have no pattern
    // and must give 0, even one as large as 4096.
    const int16_t indices[] = {1, 2, 3, 4, 0, 5, 4096};
    const uint32_t patterns[] = {5, 4, 6, 7, 0, 0, 0};
    for (size_t i = 0; i < 12; i++) {
        // Each bracket gets a different bias, -256, -192, -128 and so on, so a value that lands in
        // the wrong slot is noticed.
        e.first.ev[i] = static_cast<int16_t>(-256 + 64 * static_cast<int>(i));
        e.second[i] = i < std::size(indices) ? indices[i] : int16_t{1};
    }
    const sAEBracketingParams p = bracketing::RgbIrParamsOf(r.bytes, -1, true);
    EXPECT_EQ(p.mode, 7u) << "unset";
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.count, 12);
    EXPECT_EQ(p.maxExposureMs, 40u);
    // Had the whole gain word been taken, the bias 0x123 would show up in this value.
    EXPECT_EQ(p.maxGain, 0x800u);
    for (size_t i = 0; i < std::size(patterns); i++) {
        EXPECT_EQ(p.projectorPattern[i], patterns[i]) << i;
        EXPECT_EQ(p.ev[i], -256 + 64 * static_cast<int>(i)) << i;
        EXPECT_EQ(p.ev2[i], 0) << "no second values";
    }
    // Mode 5 is accepted from the channel; mode 3 is not one of the pair's, so the result falls
    // back to 7, as it does when unset.
    EXPECT_EQ(bracketing::RgbIrParamsOf(r.bytes, 5, false).mode, 5u);
    EXPECT_EQ(bracketing::RgbIrParamsOf(r.bytes, 3, false).mode, 7u);
}

}  // namespace

// A unified request's brackets: each camera's bias, target rule and short-exposure choice land
// in its own arrays; more than twelve are cut to twelve, and only an infrared second camera takes
// the brackets' projector patterns.
TEST(Bracketing, UnifiedBracketsFillEachCamerasArrays) {
    sCIspCmdChDualUnifiedBracketing r{};
    // A negative word addresses the whole group and gives flag 1; the word 0 used at the end gives
    // flag 0.
    r.head.channelWord = -1;
    r.head.count = 13;
    for (size_t i = 0; i < kCIspUnifiedBrackets; i++) {
        const auto n = static_cast<int>(i);
        // The values go in by position. Bias, target type and the alternating fourth value vary
        // with the index, so that mixed-up brackets or cameras show; 77 and 9 appear in no
        // expectation of this test.
        r.master[i] = {static_cast<int16_t>(-512 + 128 * n), 77, static_cast<uint8_t>(i % 4),
                       static_cast<uint8_t>(i % 2),          9,  0};
        // The last value, i + 1, is the pattern expected when the second camera is infrared; it is
        // never zero, so it cannot be mistaken for an unset one.
        r.slave[i] = {static_cast<int16_t>(256 - 32 * n), 0, 3,
                      static_cast<uint8_t>((i + 1) % 2),  9, static_cast<uint8_t>(i + 1)};
    }
    // The infrared argument is true here although there is no second camera, and it must then have
    // no effect.
    const sAEUnifiedBracketingParams one =
        bracketing::UnifiedParamsOf(r.head, r.master, nullptr, true);
    EXPECT_EQ(one.mode, 15u);
    EXPECT_EQ(one.flag, 1) << "the whole group";
    EXPECT_EQ(one.count, 12);
    EXPECT_EQ(one.infraredSlave, 0) << "one camera has no slave";
    EXPECT_EQ(one.bias2[3], 0);
    EXPECT_EQ(one.projectorPattern[0], 0u);

    // The same request is converted twice with only the infrared argument changed, so a difference
    // between the two results comes from that argument alone.
    const sAEUnifiedBracketingParams rgb =
        bracketing::UnifiedParamsOf(r.head, r.master, r.slave, false);
    const sAEUnifiedBracketingParams ir =
        bracketing::UnifiedParamsOf(r.head, r.master, r.slave, true);
    EXPECT_EQ(rgb.mode, 16u);
    EXPECT_EQ(ir.infraredSlave, 1);
    for (size_t i = 0; i < kCIspUnifiedBrackets; i++) {
        const auto n = static_cast<int>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(rgb.bias[i], -512 + 128 * n);
        EXPECT_EQ(rgb.targetType[i], i % 4);
        // This and the next field both follow the same alternating value of the request.
        EXPECT_EQ(rgb.biasEnabled[i], i % 2);
        EXPECT_EQ(rgb.sifrOption[i], i % 2);
        EXPECT_EQ(rgb.bias2[i], 256 - 32 * n);
        EXPECT_EQ(rgb.targetType2[i], 3);
        EXPECT_EQ(rgb.biasEnabled2[i], (i + 1) % 2);
        EXPECT_EQ(rgb.projectorPattern[i], 0u) << "an RGB slave has no projector";
        EXPECT_EQ(ir.projectorPattern[i], i + 1);
    }
    // A count of zero passes through as zero; it is not raised to a minimum.
    r.head.channelWord = 0;
    r.head.count = 0;
    EXPECT_EQ(bracketing::UnifiedParamsOf(r.head, r.master, r.slave, true).count, 0);
    EXPECT_EQ(bracketing::UnifiedParamsOf(r.head, r.master, r.slave, true).flag, 0);

    // Without the top bit the mask is the channel's own bit, 1 << 2 = 4. With it the mask comes
    // from bits 16 upwards: 0x80130000 gives 0x13, channels 0, 1 and 4, and channel 2 is not
    // added.
    EXPECT_EQ(bracketing::UnifiedChannelMask(2, 2), 0x4u);
    EXPECT_EQ(bracketing::UnifiedChannelMask(static_cast<int32_t>(0x80130000u), 2), 0x13u)
        << "the group's mask";
}

// A multi-camera request: at most three cameras and twelve brackets, each item's fields by name.
TEST(Bracketing, MultiCameraUnifiedBracketsKeepEachCamerasItems) {
    sCIspCmdChMultiUnifiedBracketing r{};
    // Both counts are above their limits: 20 brackets must become 12, and 5 cameras must become 3.
    r.head.count = 20;
    r.cameraCount = 5;
    for (size_t k = 0; k < kCIspMultiUnifiedCameras; k++) {
        // The third camera's type differs from its index, which shows that the type is copied and
        // not derived from the position.
        r.cameras[k].cameraType = k == 2 ? 3 : static_cast<uint32_t>(k);
        for (size_t i = 0; i < kCIspUnifiedBrackets; i++)
            r.cameras[k].brackets[i] = {static_cast<int16_t>(k + 1),
                                        static_cast<int16_t>(100 * k + i),
                                        2,
                                        1,
                                        4,
                                        static_cast<uint8_t>(i == 5),
                                        1.5f,
                                        8000.0f + static_cast<float>(i),
                                        1,
                                        0xA0 + static_cast<uint32_t>(i),
                                        0xB0};
    }
    const sAEMultiChUnifiedBracketingParams p = bracketing::MultiUnifiedParamsOf(r);
    EXPECT_EQ(p.mode, 17u);
    EXPECT_EQ(p.channelCount, 3);
    EXPECT_EQ(p.frameCount, 12);
    EXPECT_EQ(p.channels[2].cameraType, 3u);
    // Camera 1, bracket 5 is traced through every field: pattern 1 + 1 = 2, bias 100 * 1 + 5 =
    // 105, exposure 8000 + 5 and first word 0xA0 + 5.
    const sCIspCmdChChannelBracketingItem& item = p.channels[1].items[5];
    EXPECT_EQ(item.projectorPattern, 2);
    EXPECT_EQ(item.bias, 105);
    EXPECT_EQ(item.targetType, 2);
    EXPECT_EQ(item.biasEnabled, 1);
    EXPECT_EQ(item.sifrOption, 4);
    EXPECT_EQ(item.focusWait, 1);
    EXPECT_FLOAT_EQ(item.gain, 1.5f);
    EXPECT_FLOAT_EQ(item.exposureUs, 8005.0f);
    EXPECT_EQ(item.snapToFlicker, 1u);
    EXPECT_EQ(item.bracketWords[0], 0xA5u);
    EXPECT_EQ(item.bracketWords[1], 0xB0u);
    // Only bracket 5 asked for the wait, so its neighbour must not have it.
    EXPECT_EQ(p.channels[1].items[4].focusWait, 0);
}
