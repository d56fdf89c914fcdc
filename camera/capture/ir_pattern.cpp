#include "camera/capture/ir_pattern.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ir_pattern {

namespace {

const EITUpdateParams& Entry(const sAEMetaDataIR& r, size_t i) {
    return r.table.single.brackets[i];
}
// The lines of entry `i`'s frame; the top byte of its frame length marks a slot for a focus move.
uint32_t Lines(const sAEMetaDataIR& r, size_t i) {
    return r.table.single.brackets[i].vFrameSize & 0x00FF'FFFF;
}
uint32_t StrobeType(const sAEMetaDataIR& r, size_t i) {
    return static_cast<uint32_t>(r.illumination.strobe.projectorPattern[i]);
}
uint32_t StrobeValue(const sAEMetaDataIR& r, size_t i) {
    return r.illumination.strobe.projectorAux[i];
}
uint32_t SecondStrobeValue(const sAEMetaDataIR& r, size_t i) {
    return r.illumination.strobe.projectorRepeat[i];
}
uint32_t RequestStrobeType(const sAEMetaDataIR& r) {
    return static_cast<uint32_t>(r.illumination.strobe.strobeType);
}

bool Repeats(const sUpdateSet& set) {
    return set[UPDATE_UNIT_TRIGGER_INFO] && set[UPDATE_UNIT_TRIGGER_INFO]->trigger.repeat;
}
bool Phase1(const sUpdateSet& set) {
    const sUpdateUnit* t = set[UPDATE_UNIT_TRIGGER_INFO];
    return t && t->id == UPDATE_UNIT_TRIGGER_INFO && t->trigger.phase == 1;
}

// A set from the pool whose trigger unit has kind 8 with `phase` and `repeat`.
std::optional<sUpdateSet> NewSet(CImageCaptureMultiQ& q, bool phase, bool repeat,
                                 uint32_t strobeType = 0) {
    sUpdateSet set{};
    if (!q.UpdateFetchFromPool(set, phase))
        return std::nullopt;
    sUpdateUnit* t = set[UPDATE_UNIT_TRIGGER_INFO];
    t->id = UPDATE_UNIT_TRIGGER_INFO;
    t->trigger.phase = phase ? 1 : 0;
    t->trigger.repeat = repeat ? 1 : 0;
    t->trigger.strobeType = strobeType;
    return set;
}

void Exposure(sUpdateSet& set, uint32_t time) {
    sUpdateUnit* u = set[UPDATE_UNIT_EXPOSURE];
    u->id = UPDATE_UNIT_EXPOSURE;
    u->exposure.time = time;
    u->exposure.secondTime = 0;
    u->exposure.splitPD = 0;
}
void FrameLength(sUpdateSet& set, uint32_t lines) {
    // A frame of no lines is no frame length to give the sensor.
    if (lines == 0)
        return;
    sUpdateUnit* u = set[UPDATE_UNIT_FRAME_LENGTH];
    u->id = UPDATE_UNIT_FRAME_LENGTH;
    u->frameLength.lines = lines;
    u->frameLength.sifrReadoutOffset = 0;
}
void Strobe(sUpdateSet& set, uint32_t time, uint32_t type, uint32_t value) {
    sUpdateUnit* u = set[UPDATE_UNIT_PROJECTOR];
    u->id = UPDATE_UNIT_PROJECTOR;
    u->projector.mode = 1;
    u->projector.strobe = {time, type, value};
}
void AnalogGain(sUpdateSet& set, uint16_t gain) {
    sUpdateUnit* u = set[UPDATE_UNIT_ANALOG_GAIN];
    u->id = UPDATE_UNIT_ANALOG_GAIN;
    u->analogGain.gain = gain;
    u->analogGain.secondGain = 0;
    u->analogGain.sifrSkipRatio = 0;
}
void Meta(sUpdateSet& set, const sUpdateUnit& meta) {
    *set[UPDATE_UNIT_FRAME_META] = meta;
    set[UPDATE_UNIT_FRAME_META]->id = UPDATE_UNIT_FRAME_META;
}

// The sets of the frame in flight, taken out of a running cycle: the metadata of a head set of
// phase 0, then of the second of the two sets that follow.
struct sInFlight {
    std::optional<sUpdateUnit> leading;
    std::optional<sUpdateUnit> trailing;
};

sInFlight TakeInFlight(CImageCaptureMultiQ& q, size_t atLeast) {
    sInFlight kept;
    sUpdateSet head{};
    if (q.UpdateQueueSize() <= atLeast || !q.UpdatePeek(head) || !Repeats(head))
        return kept;
    if (!Phase1(head)) {
        q.UpdateGet(head);
        kept.leading = *head[UPDATE_UNIT_FRAME_META];
        q.UpdateReturn(head);
    }
    for (int i = 0; i < 2; i++) {
        sUpdateSet set{};
        if (!q.UpdateGet(set))
            break;
        if (i == 1)
            kept.trailing = *set[UPDATE_UNIT_FRAME_META];
        q.UpdateReturn(set);
    }
    return kept;
}

bool Append(CImageCaptureMultiQ& q, std::optional<sUpdateSet>& set) {
    if (!set)
        return false;
    if (!q.UpdatePut(*set)) {
        q.UpdateReturn(*set);
        return false;
    }
    return true;
}

// The sets that do not repeat and bridge from the frame in flight to entry 0, or to nothing.
bool AERepeatingIRLeadingEntries(const sContext& c, const sAEMetaDataIR& r, const sInFlight& kept,
                                 bool cancel) {
    CImageCaptureMultiQ& q = c.queue;
    q.UpdateFlush();
    bool ok = true;
    if (kept.leading) {
        auto set = NewSet(q, false, false);
        if (set)
            Meta(*set, *kept.leading);
        ok &= Append(q, set);
    }
    auto bridge = NewSet(q, true, false, StrobeType(r, 0));
    if (bridge && !cancel) {
        Exposure(*bridge, c.adjust(c.owner, Entry(r, 0).exposure, Lines(r, 0)));
        FrameLength(*bridge, Lines(r, 0));
    }
    // The carried frame keeps its integration time but fires nothing: its pulse belonged to the
    // cycle being replaced.
    if (bridge && kept.trailing)
        Strobe(*bridge, kept.trailing->frameMeta.exposure,
               c.bridgeKeepsStrobeType ? kept.trailing->frameMeta.illumination.strobe.type : 0, 0);
    ok &= Append(q, bridge);
    auto tail = NewSet(q, false, false);
    if (tail && kept.trailing) {
        sUpdateUnit meta = *kept.trailing;
        meta.frameMeta.illumination.strobe.type = 0;
        meta.frameMeta.illumination.strobe.secondType = 0;
        meta.frameMeta.illumination.strobe.value = 0;
        if (!c.tailKeepsSecondValue)
            meta.frameMeta.illumination.strobe.secondValue = 0;
        Meta(*tail, meta);
    }
    ok &= Append(q, tail);
    return ok;
}

// The metadata of entry `i` of the cycle, with the request's header fields.
sUpdateUnit EntryMeta(const sAEMetaDataIR& r, size_t i, uint32_t time) {
    sUpdateUnit u{};
    u.id = UPDATE_UNIT_FRAME_META;
    sUpdateFrameMeta& m = u.frameMeta;
    m.analogGain = Entry(r, i).analogGain;
    m.digitalGain = Entry(r, i).digitalGain;
    m.sensorDigitalGain = 256;
    m.sifrSensorDigitalGain = 256;
    m.exposure = time;
    m.frameLength = Lines(r, i);
    m.illumination.strobe = {StrobeType(r, i), StrobeType(r, i), StrobeValue(r, i),
                             SecondStrobeValue(r, i)};
    m.sequenceAux = static_cast<uint32_t>(r.sequenceAux);
    m.hdrRatio = r.hdrRatio;
    m.evMinusRatio = std::max<uint16_t>(r.evMinusRatio, 256);
    m.binningGain = r.binningGain;
    m.biasAux = r.biasAux;
    m.manualAux = r.manualAux;
    m.flags = r.updateFlags;
    m.eit = r.eit;
    m.frameIndex = r.updateNumber;
    m.bracketParamFlag = r.bracketParamFlag;
    m.aeModeCopy = r.aeModeCopy;
    return u;
}

}  // namespace

int AEUpdateSplitAndEnqueRepeatingIR(const sContext& c, const sAEMetaDataIR& r) {
    if (r.updateFlags == 0)
        return 0;
    CImageCaptureMultiQ& q = c.queue;
    const size_t n = std::min<size_t>(r.bracketCount, kMaxEntries);
    const sInFlight kept = TakeInFlight(q, 2);
    if (!AERepeatingIRLeadingEntries(c, r, kept, false))
        return -1;
    const size_t steps = std::max<size_t>(n, 2);
    // Each step needs two sets; the queue and the pool must hold the whole cycle.
    if (q.FreeUnits() < 2 * steps * kUpdateUnitKinds)
        return -1;
    const auto exposureOf = [&](size_t i) {
        return c.adjust(c.owner, Entry(r, i).exposure, Lines(r, i));
    };
    uint32_t time = exposureOf(0);
    bool ok = true;
    for (size_t i = 0; i < steps; i++) {
        const size_t cur = n <= 1 ? 0 : i;
        const size_t next = n <= 1 || i + 1 >= n ? 0 : i + 1;
        const uint32_t nextTime = exposureOf(next);
        auto one = NewSet(q, true, true, StrobeType(r, next));
        if (one) {
            Exposure(*one, nextTime);
            FrameLength(*one, Lines(r, next));
            Strobe(*one, time, StrobeType(r, cur), StrobeValue(r, cur));
        }
        ok &= Append(q, one);
        auto two = NewSet(q, false, true);
        if (two) {
            AnalogGain(*two, Entry(r, cur).analogGain);
            Meta(*two, EntryMeta(r, cur, time));
        }
        ok &= Append(q, two);
        time = nextTime;
    }
    return ok ? 0 : -1;
}

int AEUpdateRepeatingIRexp(const sContext& c, const sAEMetaDataIR& r) {
    if (r.updateFlags == 0)
        return 0;
    CImageCaptureMultiQ& q = c.queue;
    sUpdateSet head{};
    if (q.UpdateQueueSize() <= 2 || !q.UpdatePeek(head) || !Repeats(head))
        return -1;
    const uint32_t t = c.adjust(c.owner, r.exposure, r.vFrameSize);
    const uint32_t type = RequestStrobeType(r);
    const auto metaTime = [&](sUpdateUnit& meta) {
        if (meta.frameMeta.illumination.strobe.type == type)
            meta.frameMeta.exposure = t;
    };
    size_t others = q.UpdateQueueSize();
    // The frame in flight: applied once more as it stands, then not again.
    const auto takeOnce = [&](sUpdateSet& set) {
        q.UpdateGet(set);
        set[UPDATE_UNIT_TRIGGER_INFO]->trigger.repeat = 0;
        others--;
    };
    std::optional<sUpdateUnit> m0;
    if (!Phase1(head)) {
        takeOnce(head);
        m0 = *head[UPDATE_UNIT_FRAME_META];
        q.UpdatePut(head);
    }
    sUpdateSet s1{};
    takeOnce(s1);
    const uint32_t s1Exposure = s1[UPDATE_UNIT_EXPOSURE]->exposure.time;
    const uint32_t s1Lines = s1[UPDATE_UNIT_FRAME_LENGTH]->frameLength.lines;
    const uint32_t s1Type = s1[UPDATE_UNIT_TRIGGER_INFO]->trigger.strobeType;
    sUpdateUnit projector = *s1[UPDATE_UNIT_PROJECTOR];
    if (s1Type == type && s1[UPDATE_UNIT_EXPOSURE]->id == UPDATE_UNIT_EXPOSURE)
        s1[UPDATE_UNIT_EXPOSURE]->exposure.time = t;
    q.UpdatePut(s1);
    sUpdateSet s2{};
    takeOnce(s2);
    sUpdateUnit m2 = *s2[UPDATE_UNIT_FRAME_META];
    q.UpdatePut(s2);
    // The rest of the cycle, once round.
    for (size_t i = 0; i < others; i++) {
        sUpdateSet set{};
        if (!q.UpdateGet(set))
            break;
        if (Repeats(set) && !Phase1(set)) {
            if (set[UPDATE_UNIT_FRAME_META]->id == UPDATE_UNIT_FRAME_META) {
                metaTime(*set[UPDATE_UNIT_FRAME_META]);
                set[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex = r.updateNumber;
            }
        } else if (Repeats(set)) {
            if (set[UPDATE_UNIT_TRIGGER_INFO]->trigger.strobeType == type &&
                set[UPDATE_UNIT_EXPOSURE]->id == UPDATE_UNIT_EXPOSURE)
                set[UPDATE_UNIT_EXPOSURE]->exposure.time = t;
            sUpdateUnit* p = set[UPDATE_UNIT_PROJECTOR];
            if (p->id == UPDATE_UNIT_PROJECTOR && p->projector.strobe.type == type)
                p->projector.strobe.exposure = t;
        }
        q.UpdatePut(set);
    }
    // The frame in flight's sets come back at the tail, repeating, with the new time.
    bool ok = true;
    if (m0) {
        metaTime(*m0);
        m0->frameMeta.frameIndex = r.updateNumber;
        auto set = NewSet(q, false, true);
        if (set) {
            Meta(*set, *m0);
            AnalogGain(*set, m0->frameMeta.analogGain);
        }
        ok &= Append(q, set);
    }
    auto one = NewSet(q, true, true, s1Type);
    if (one) {
        Exposure(*one, s1Type == type ? t : s1Exposure);
        FrameLength(*one, s1Lines);
        if (projector.id == UPDATE_UNIT_PROJECTOR) {
            if (projector.projector.strobe.type == type)
                projector.projector.strobe.exposure = t;
            *(*one)[UPDATE_UNIT_PROJECTOR] = projector;
        }
    }
    ok &= Append(q, one);
    metaTime(m2);
    auto two = NewSet(q, false, true);
    if (two) {
        Meta(*two, m2);
        AnalogGain(*two, m2.frameMeta.analogGain);
    }
    ok &= Append(q, two);
    return ok ? 0 : -1;
}

int AEUpdateCancelRepeatingIR(const sContext& c, const sAEMetaDataIR& r) {
    const sInFlight kept = TakeInFlight(c.queue, 2);
    return AERepeatingIRLeadingEntries(c, r, kept, true) ? 0 : -1;
}

int AEUpdateRepeatingIRVsize(const sContext& c, uint32_t frameLength) {
    CImageCaptureMultiQ& q = c.queue;
    sUpdateSet head{};
    if (q.UpdateQueueSize() == 0 || !q.UpdatePeek(head) || !Repeats(head))
        return -1;
    // Once round the queue: each set goes back to the tail, so the order stays as it was.
    const size_t count = q.UpdateQueueSize();
    for (size_t i = 0; i < count; i++) {
        sUpdateSet set{};
        if (!q.UpdateGet(set))
            break;
        if (Repeats(set)) {
            sUpdateUnit* length = set[UPDATE_UNIT_FRAME_LENGTH];
            sUpdateUnit* meta = set[UPDATE_UNIT_FRAME_META];
            if (Phase1(set) && length && length->id == UPDATE_UNIT_FRAME_LENGTH)
                length->frameLength.lines = frameLength;
            else if (!Phase1(set) && meta && meta->id == UPDATE_UNIT_FRAME_META)
                meta->frameMeta.frameLength = frameLength;
        }
        q.UpdatePut(set);
    }
    return 0;
}

bool CycleRuns(CImageCaptureMultiQ& q) {
    sUpdateSet head{};
    return q.UpdateQueueSize() && q.UpdatePeek(head) && Repeats(head);
}

bool SplitAEIRLeadingBKT(const sContext& c, sLeadingBracket& out) {
    CImageCaptureMultiQ& q = c.queue;
    constexpr size_t kFrames = 2;
    constexpr size_t kSets = 2 * kFrames;
    const size_t count = q.UpdateQueueSize();
    if (count < kSets)
        return false;
    // Once round the queue, which leaves it as it was, keeping the first sets; a unit stays
    // where it is while its set is queued.
    std::array<sUpdateSet, kSets + 1> first{};
    for (size_t i = 0; i < count; i++) {
        sUpdateSet set{};
        if (!q.UpdateGet(set))
            return false;
        if (i < first.size())
            first[i] = set;
        q.UpdatePut(set);
    }
    if (!Repeats(first[0]))
        return false;
    // A frame-processing set at the head belongs to the frame in flight, whose sync has been
    // applied: the bracket leads from the frame after it.
    const size_t skip = Phase1(first[0]) ? 0 : 1;
    if (skip + kSets > count)
        return false;
    const sUpdateSet* frame = &first[skip];
    for (size_t i = 0; i < kSets; i++)
        if (!Repeats(frame[i]) || Phase1(frame[i]) != (i % 2 == 0))
            return false;
    // The leading frame's sync set writes the next frame's integration time.
    const sUpdateUnit* exposure = frame[0][UPDATE_UNIT_EXPOSURE];
    const sUpdateUnit* nextMeta = frame[3][UPDATE_UNIT_FRAME_META];
    out.leading = *frame[1][UPDATE_UNIT_FRAME_META];
    out.next = *nextMeta;
    out.nextExposure = exposure->id == UPDATE_UNIT_EXPOSURE ? exposure->exposure.time
                                                            : nextMeta->frameMeta.exposure;
    // The cycle turns past the leading frame, whose place the bracket takes.
    for (size_t i = 0; i < skip + 2; i++) {
        sUpdateSet set{};
        if (!q.UpdateGet(set))
            break;
        q.UpdatePut(set);
    }
    return true;
}

}  // namespace ir_pattern
