#include "camera/capture/ir_pattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

// The sensor takes integration times in steps of 10 pixel clocks.
uint32_t Adjust(void*, uint32_t time, uint32_t) {
    return time / 10 * 10;
}

struct Entry {
    uint32_t lines, time;
    uint16_t gain;
    eStrobeType strobe;
    uint32_t value;
};

std::unique_ptr<sAEMetaDataIR> Request(eAESequenceType type, const std::vector<Entry>& entries) {
    auto r = std::make_unique<sAEMetaDataIR>();
    *r = {};
    r->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
    r->sequenceType = type;
    r->bracketCount = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EITUpdateParams& e = r->table.single.brackets[i];
        e.vFrameSize = entries[i].lines;
        e.exposure = entries[i].time;
        e.analogGain = entries[i].gain;
        e.digitalGain = 256;
        r->illumination.strobe.projectorPattern[i] = entries[i].strobe;
        r->illumination.strobe.projectorAux[i] = entries[i].value;
    }
    return r;
}

// What one set of the queue holds, read as the trigger would apply it.
struct Set {
    bool phase1, repeat;
    uint32_t exposure = 0, lines = 0;
    uint32_t strobeType = 0, strobeValue = 0, strobeTime = 0;
    uint16_t gain = 0;
    uint32_t metaExposure = 0, metaStrobe = 0, metaLines = 0;
    uint32_t metaStrobeWords[4] = {};  // type, second type, value, second value
    uint16_t metaSensorGains[2] = {};  // the sensor digital gain and the second one
    bool hasMeta = false;
    bool hasLength = false;
};

class IrPattern : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        queue = std::make_unique<CImageCaptureAEMultiQ>(static_cast<int>(kUpdateUnitKinds),
                                                        static_cast<int>(kUpdateQueueDepth));
        context =
            std::make_unique<ir_pattern::sContext>(ir_pattern::sContext{*queue, &Adjust, nullptr});
    }
    void TearDown() override {
        context.reset();
        queue.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<CImageCaptureAEMultiQ> queue;
    std::unique_ptr<ir_pattern::sContext> context;

    // Applies the head set as the trigger does: a repeating one goes back to the tail.
    Set Apply() {
        sUpdateSet s{};
        EXPECT_EQ(queue->UpdateGet(s), 1);
        Set out{};
        const sUpdateUnit* t = s[UPDATE_UNIT_TRIGGER_INFO];
        out.phase1 = t->id == UPDATE_UNIT_TRIGGER_INFO && t->trigger.phase == 1;
        out.repeat = t->trigger.repeat;
        if (s[UPDATE_UNIT_EXPOSURE]->id == UPDATE_UNIT_EXPOSURE)
            out.exposure = s[UPDATE_UNIT_EXPOSURE]->exposure.time;
        if (s[UPDATE_UNIT_FRAME_LENGTH]->id == UPDATE_UNIT_FRAME_LENGTH) {
            out.lines = s[UPDATE_UNIT_FRAME_LENGTH]->frameLength.lines;
            out.hasLength = true;
        }
        if (s[UPDATE_UNIT_PROJECTOR]->id == UPDATE_UNIT_PROJECTOR) {
            out.strobeType = s[UPDATE_UNIT_PROJECTOR]->projector.strobe.type;
            out.strobeValue = s[UPDATE_UNIT_PROJECTOR]->projector.strobe.value;
            out.strobeTime = s[UPDATE_UNIT_PROJECTOR]->projector.strobe.exposure;
        }
        if (s[UPDATE_UNIT_ANALOG_GAIN]->id == UPDATE_UNIT_ANALOG_GAIN)
            out.gain = s[UPDATE_UNIT_ANALOG_GAIN]->analogGain.gain;
        if (s[UPDATE_UNIT_FRAME_META]->id == UPDATE_UNIT_FRAME_META) {
            out.hasMeta = true;
            out.metaExposure = s[UPDATE_UNIT_FRAME_META]->frameMeta.exposure;
            out.metaLines = s[UPDATE_UNIT_FRAME_META]->frameMeta.frameLength;
            const auto& strobe = s[UPDATE_UNIT_FRAME_META]->frameMeta.illumination.strobe;
            out.metaStrobe = strobe.type;
            out.metaStrobeWords[0] = strobe.type;
            out.metaStrobeWords[1] = strobe.secondType;
            out.metaStrobeWords[2] = strobe.value;
            out.metaStrobeWords[3] = strobe.secondValue;
            out.metaSensorGains[0] = s[UPDATE_UNIT_FRAME_META]->frameMeta.sensorDigitalGain;
            out.metaSensorGains[1] = s[UPDATE_UNIT_FRAME_META]->frameMeta.sifrSensorDigitalGain;
        }
        if (!out.repeat || !queue->UpdatePut(s))
            queue->UpdateReturn(s);
        return out;
    }
};

constexpr auto kStart = eAESequenceType::InfraredPatternStart;
const eStrobeType kFlood = static_cast<eStrobeType>(3);
const eStrobeType kDots = static_cast<eStrobeType>(4);

}  // namespace

TEST_F(IrPattern, ThreeEntriesCycleSixSetsEachCarryingTheNextExposureAndThisIllumination) {
    const std::vector<Entry> entries = {
        {3000, 1005, 300, kFlood, 11}, {3100, 2005, 400, kDots, 22}, {3200, 3005, 500, kFlood, 33}};
    ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *Request(kStart, entries)), 0);
    // The bridge into entry 0, which does not repeat.
    const Set bridge = Apply();
    EXPECT_TRUE(bridge.phase1);
    EXPECT_FALSE(bridge.repeat);
    EXPECT_EQ(bridge.exposure, 1000u);
    EXPECT_EQ(bridge.lines, 3000u);
    EXPECT_FALSE(Apply().repeat);
    ASSERT_EQ(queue->UpdateQueueSize(), 6u);
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << i);
            const size_t next = (i + 1) % 3;
            const Set one = Apply();
            EXPECT_TRUE(one.phase1 && one.repeat);
            EXPECT_EQ(one.exposure, entries[next].time / 10 * 10);
            EXPECT_EQ(one.lines, entries[next].lines);
            EXPECT_EQ(one.strobeType, static_cast<uint32_t>(entries[i].strobe));
            EXPECT_EQ(one.strobeValue, entries[i].value);
            EXPECT_EQ(one.strobeTime, entries[i].time / 10 * 10);
            const Set two = Apply();
            EXPECT_TRUE(!two.phase1 && two.repeat);
            EXPECT_EQ(two.gain, entries[i].gain);
            EXPECT_EQ(two.metaExposure, entries[i].time / 10 * 10);
            // Both sensor digital gains at unity: the second is no leftover of another set.
            EXPECT_EQ(two.metaSensorGains[0], 256u);
            EXPECT_EQ(two.metaSensorGains[1], 256u);
        }
    }
    EXPECT_EQ(queue->UpdateQueueSize(), 6u) << "the cycle keeps its length";
}

// An entry's frame length is its lines, without the top byte that marks a focus slot; an entry
// without lines gives the sensor none, and its frames keep the length in force.
TEST_F(IrPattern, AnEntrysLinesAreItsFrameLengthAndNoLinesWriteNone) {
    const std::vector<Entry> entries = {{0xFF00'0000, 1000, 256, kFlood, 1},
                                        {0x0100'0BB8, 2000, 256, kDots, 2}};
    ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *Request(kStart, entries)), 0);
    for (int i = 0; i < 10; i++) {
        const Set s = Apply();
        if (!s.phase1) {
            EXPECT_EQ(s.metaLines, s.metaExposure == 2000 ? 3000u : 0u) << i;
            continue;
        }
        EXPECT_EQ(s.hasLength, s.exposure == 2000) << i;
        if (s.hasLength)
            EXPECT_EQ(s.lines, 3000u) << i;
        EXPECT_NE(s.exposure, 0u) << i;
    }
}

TEST_F(IrPattern, OneEntryCyclesTwoStepsOfIt) {
    ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(
                  *context, *Request(kStart, {{2000, 500, 256, kFlood, 1}})),
              0);
    Apply();
    Apply();
    ASSERT_EQ(queue->UpdateQueueSize(), 4u);
    for (int i = 0; i < 4; i++) {
        const Set s = Apply();
        EXPECT_TRUE(s.repeat);
        if (s.phase1)
            EXPECT_EQ(s.exposure, 500u);
        else
            EXPECT_EQ(s.metaExposure, 500u);
    }
}

// A new pattern over a running one: the frame in flight keeps its exposure, but neither the bridge
// nor the frame after it fires or records the old cycle's illumination. One family keeps the
// carried strobe type on the bridge (at value 0) and the carried record's second strobe value;
// the other clears both.
TEST_F(IrPattern, ANewPatternOverARunningOneCarriesNoIlluminationIntoItsBridge) {
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "keeps the carried strobe type" : "clears the carried strobe");
        queue = std::make_unique<CImageCaptureAEMultiQ>(static_cast<int>(kUpdateUnitKinds),
                                                        static_cast<int>(kUpdateQueueDepth));
        context = std::make_unique<ir_pattern::sContext>(
            ir_pattern::sContext{*queue, &Adjust, nullptr, keeps, keeps});
        auto first = Request(kStart, {{3000, 1000, 256, kFlood, 11}, {3000, 2000, 256, kDots, 22}});
        first->illumination.strobe.projectorRepeat[0] = 5;
        first->illumination.strobe.projectorRepeat[1] = 6;
        ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *first), 0);
        for (int i = 0; i < 4; i++)
            Apply();  // past the bridge, a phase-1 set of the cycle at the head
        ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(
                      *context, *Request(kStart, {{3000, 3000, 256, kFlood, 33}})),
                  0);
        Set bridge = Apply();
        if (!bridge.phase1)
            bridge = Apply();  // the carried frame-start set goes first
        ASSERT_TRUE(bridge.phase1);
        EXPECT_FALSE(bridge.repeat);
        EXPECT_NE(bridge.strobeTime, 0u) << "the carried frame's integration time";
        const Set tail = Apply();
        ASSERT_TRUE(tail.hasMeta);
        EXPECT_FALSE(tail.repeat);
        EXPECT_NE(tail.metaExposure, 0u) << "the carried record";
        // The carried frame is entry 0 or 1 of the old cycle: its type and second value.
        const bool entry0 = tail.metaExposure == 1000u;
        EXPECT_EQ(bridge.strobeType, keeps ? static_cast<uint32_t>(entry0 ? kFlood : kDots) : 0u);
        EXPECT_EQ(bridge.strobeValue, 0u);
        EXPECT_EQ(tail.metaStrobeWords[0], 0u);
        EXPECT_EQ(tail.metaStrobeWords[1], 0u);
        EXPECT_EQ(tail.metaStrobeWords[2], 0u);
        EXPECT_EQ(tail.metaStrobeWords[3], keeps ? (entry0 ? 5u : 6u) : 0u);
        context.reset();
    }
}

TEST_F(IrPattern, RestartsAndACancelGiveEverySetBack) {
    const size_t free = queue->FreeUnits();
    const auto request =
        Request(kStart, {{3000, 1000, 256, kFlood, 1}, {3000, 2000, 256, kDots, 2}});
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *request), 0);
        Apply();
        Apply();
        Apply();  // into the cycle: the head set in flight repeats
    }
    const auto cancel = Request(eAESequenceType::InfraredPatternCancel, {});
    ASSERT_EQ(ir_pattern::AEUpdateCancelRepeatingIR(*context, *cancel), 0);
    // Only the bridging sets are left, and none of them repeats.
    size_t left = 0;
    while (queue->UpdateQueueSize()) {
        EXPECT_FALSE(Apply().repeat);
        left++;
    }
    EXPECT_LE(left, 3u);
    EXPECT_EQ(queue->FreeUnits(), free) << "no unit lost";
}

TEST_F(IrPattern, AnExposureChangeRewritesOnlyItsStrobeTypeAndKeepsTheOrder) {
    const std::vector<Entry> entries = {{3000, 1000, 256, kFlood, 1}, {3000, 2000, 256, kDots, 2}};
    ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *Request(kStart, entries)), 0);
    Apply();
    Apply();
    Apply();  // step 0's first set: the head now has phase 0
    auto change = Request(eAESequenceType::InfraredPatternExposure, {});
    change->exposure = 7770;
    change->vFrameSize = 3000;
    change->illumination.strobe.strobeType = kDots;
    ASSERT_EQ(ir_pattern::AEUpdateRepeatingIRexp(*context, *change), 0);
    // Once round the cycle, and again: the dots frames take the new time, the flood ones keep
    // theirs, and each step still follows the one before.
    std::vector<Set> seen;
    for (int i = 0; i < 11; i++)
        seen.push_back(Apply());
    size_t changed = 0;
    for (const Set& s : seen) {
        if (!s.phase1 && s.hasMeta && s.metaStrobe == static_cast<uint32_t>(kDots) && s.repeat) {
            EXPECT_EQ(s.metaExposure, 7770u);
            changed++;
        }
        if (!s.phase1 && s.hasMeta && s.metaStrobe == static_cast<uint32_t>(kFlood))
            EXPECT_EQ(s.metaExposure, 1000u);
    }
    EXPECT_GE(changed, 2u);
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_NE(seen[i].phase1, seen[i - 1].phase1) << "sets alternate, " << i;
    const auto none = Request(eAESequenceType::InfraredPatternExposure, {});
    none->updateFlags = kAEUpdateExposure;
    CImageCaptureAEMultiQ empty(static_cast<int>(kUpdateUnitKinds), 8);
    const ir_pattern::sContext idle{empty, &Adjust, nullptr};
    EXPECT_EQ(ir_pattern::AEUpdateRepeatingIRexp(idle, *none), -1) << "no cycle runs";
}

// A new frame length reaches every frame of the running cycle, each step still in its place; a
// cycle not yet running (its bridge at the head) or none at all is left to the caller.
TEST_F(IrPattern, AFrameLengthChangeReachesEveryFrameOfTheCycleInItsPhase) {
    const std::vector<Entry> entries = {{3000, 1005, 300, kFlood, 11},
                                        {3100, 2005, 400, kDots, 22}};
    ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *Request(kStart, entries)), 0);
    EXPECT_EQ(ir_pattern::AEUpdateRepeatingIRVsize(*context, 5000), -1) << "the bridge is ahead";
    Apply();
    Apply();
    Apply();  // step 0's first set: the head now has phase 0
    ASSERT_EQ(ir_pattern::AEUpdateRepeatingIRVsize(*context, 5000), 0);
    std::vector<Set> seen;
    for (int i = 0; i < 8; i++)
        seen.push_back(Apply());
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].repeat);
        EXPECT_EQ(seen[i].phase1 ? seen[i].lines : seen[i].metaLines, 5000u);
        if (i > 0)
            EXPECT_NE(seen[i].phase1, seen[i - 1].phase1);
        // Two steps of two sets each: the cycle comes round every four.
        if (i >= 4)
            EXPECT_EQ(seen[i].exposure, seen[i - 4].exposure) << "the step order stands";
    }
    CImageCaptureAEMultiQ empty(static_cast<int>(kUpdateUnitKinds), 8);
    const ir_pattern::sContext idle{empty, &Adjust, nullptr};
    EXPECT_EQ(ir_pattern::AEUpdateRepeatingIRVsize(idle, 5000), -1) << "no cycle runs";
}

// A bracket that interrupts a three-frame cycle takes from it the frame it stands in for and the
// frame after, whichever set is at the head; the cycle then goes on after the leading frame, in
// its phase and with every set. Too short a queue, or one that runs no cycle, gives nothing.
TEST_F(IrPattern, ALeadingBracketTakesTheFrameItStandsInForAndTheCycleTurnsPastIt) {
    const std::vector<Entry> entries = {
        {3000, 1005, 300, kFlood, 11}, {3100, 2005, 400, kDots, 22}, {3200, 3005, 500, kFlood, 33}};
    struct Case {
        size_t applied;  // sets applied after the bridge
        size_t leading;  // the entry the bracket's first frame stands in for
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{5, 0}}) {
        SCOPED_TRACE(c.applied);
        queue->UpdateFlush();
        ASSERT_EQ(ir_pattern::AEUpdateSplitAndEnqueRepeatingIR(*context, *Request(kStart, entries)),
                  0);
        ir_pattern::sLeadingBracket taken{};
        EXPECT_FALSE(ir_pattern::SplitAEIRLeadingBKT(*context, taken)) << "the bridge is ahead";
        Apply();
        Apply();
        for (size_t i = 0; i < c.applied; i++)
            Apply();
        ASSERT_TRUE(ir_pattern::SplitAEIRLeadingBKT(*context, taken));
        const size_t next = (c.leading + 1) % 3;
        EXPECT_EQ(taken.leading.frameMeta.exposure, entries[c.leading].time / 10 * 10);
        EXPECT_EQ(taken.leading.frameMeta.frameLength, entries[c.leading].lines);
        EXPECT_EQ(taken.nextExposure, entries[next].time / 10 * 10);
        EXPECT_EQ(taken.next.frameMeta.exposure, entries[next].time / 10 * 10);
        EXPECT_EQ(taken.next.frameMeta.illumination.strobe.type,
                  static_cast<uint32_t>(entries[next].strobe));
        EXPECT_EQ(queue->UpdateQueueSize(), 6u);
        // The cycle resumes with the next frame's sync set.
        const Set one = Apply();
        EXPECT_TRUE(one.phase1 && one.repeat);
        EXPECT_EQ(one.strobeType, static_cast<uint32_t>(entries[next].strobe));
        EXPECT_EQ(Apply().metaExposure, entries[next].time / 10 * 10);
    }
    CImageCaptureAEMultiQ empty(static_cast<int>(kUpdateUnitKinds), 8);
    const ir_pattern::sContext idle{empty, &Adjust, nullptr};
    ir_pattern::sLeadingBracket none{};
    EXPECT_FALSE(ir_pattern::SplitAEIRLeadingBKT(idle, none)) << "no cycle runs";
}
