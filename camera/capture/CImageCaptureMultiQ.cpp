/*
 * Queues sensor settings by frame: `UpdateFetchFromPool` takes one unit of each kind from the
 * pool, `UpdatePut` pushes them on their FIFOs, and `UpdateGet` hands out the oldest set, which
 * `UpdateReturn` recycles. A set has no record of its own: its units belong together only because
 * they stand at the same depth in each FIFO. Whatever adds, removes or turns units therefore has
 * to keep the FIFOs in step.
 */
#include "camera/capture/CImageCaptureMultiQ.h"

#include <cstring>

#include "kfx/core/CLogger.h"

// The members build on one another in declaration order: the count sizes the units, the units size
// the pool. Nine kinds at depth 64 give 576 units. A negative count or depth becomes 0, which
// `Valid` refuses.
CImageCaptureMultiQ::CImageCaptureMultiQ(int count, int depth)
    : m_count(count > 0 ? static_cast<size_t>(count) : 0),
      m_units(m_count * (depth > 0 ? static_cast<size_t>(depth) : 0)),
      m_pool(m_units.size()),
      m_queues(m_count) {
    for (auto& unit : m_units) {
        unit.id = UPDATE_UNIT_EMPTY;
        m_pool.Put(&unit);
    }
    for (auto& queue : m_queues)
        queue = new CFifo(depth > 0 ? static_cast<size_t>(depth) : 0);
}

CImageCaptureMultiQ::~CImageCaptureMultiQ() {
    for (auto* queue : m_queues)
        delete queue;
}

bool CImageCaptureMultiQ::Valid() const {
    if (m_count == 0 || m_units.empty() || !m_pool.Valid() || m_queues.size() != m_count)
        return false;
    for (const auto* queue : m_queues)
        if (!queue || !queue->Valid())
            return false;
    return true;
}

bool CImageCaptureMultiQ::UpdateFetchFromPool(sUpdateSet& set, bool phase) {
    // The pool is checked for a whole set first, so nothing taken has to be undone. The kinds must
    // number nine because `sUpdateSet` has nine entries.
    if (m_count != kUpdateUnitKinds || m_pool.Count() < m_count)
        return false;
    for (size_t k = 0; k < m_count; k++) {
        set[k] = static_cast<sUpdateUnit*>(m_pool.Get());
        set[k]->id = UPDATE_UNIT_EMPTY;
    }
    sUpdateUnit* trigger = set[UPDATE_UNIT_TRIGGER_INFO];
    trigger->trigger.repeat = 0;
    trigger->trigger.phase = phase ? 1 : 0;
    if (phase)
        trigger->id = UPDATE_UNIT_TRIGGER_INFO;
    return true;
}

void CImageCaptureMultiQ::UpdateReturn(sUpdateSet& set) {
    for (size_t k = 0; k < m_count; k++) {
        // Null entries are skipped and returned ones nulled, so a half-filled set can be given
        // back and a second return does nothing.
        if (set[k])
            m_pool.Put(set[k]);
        set[k] = nullptr;
    }
}

bool CImageCaptureMultiQ::UpdatePut(const sUpdateSet& set) {
    // All FIFOs are checked before the first `Put`: stopping halfway would leave some a unit
    // longer and pair units of different frames from then on.
    for (size_t k = 0; k < m_count; k++)
        if (m_queues[k]->Count() >= m_queues[k]->Capacity())
            return false;
    for (size_t k = 0; k < m_count; k++)
        m_queues[k]->Put(set[k]);
    return true;
}

int CImageCaptureMultiQ::UpdateGet(sUpdateSet& set) {
    for (size_t k = 0; k < m_count; k++) {
        set[k] = static_cast<sUpdateUnit*>(m_queues[k]->Get());
        // On failure the entries after this one are not written and keep whatever the caller had
        // in them.
        if (!set[k])
            return 0;
    }
    return 1;
}

int CImageCaptureMultiQ::UpdatePeek(sUpdateSet& set) const {
    int result = 1;
    for (size_t k = 0; k < m_count; k++) {
        set[k] = static_cast<sUpdateUnit*>(m_queues[k]->PeekByIndex(0));
        if (!set[k])
            result = 0;
    }
    return result;
}

void CImageCaptureMultiQ::UpdateFlush() {
    for (auto* queue : m_queues)
        while (void* unit = queue->Get())
            m_pool.Put(unit);
}

size_t CImageCaptureMultiQ::UpdateQueueSize() const {
    return m_count ? m_queues[0]->Count() : 0;
}

namespace {

bool FillsTriggerInfo(eUpdateUnitID kind) {
    return kind == UPDATE_UNIT_EXPOSURE || kind == UPDATE_UNIT_ANALOG_GAIN ||
           kind == UPDATE_UNIT_PROJECTOR;
}

// A value of the caller's, which may lie at any alignment.
template <typename T>
T Read(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof(T));
    return value;
}

// Reads only the pointers that its case names: a frame index needs just `a`, so `b` and `c` may be
// null there. The focus kind marks the unit without storing a value.
void Fill(sUpdateUnit& unit, const void* a, const void* b, const void* c, eUpdateUnitID kind) {
    unit.id = kind;
    switch (kind) {
    case UPDATE_UNIT_HDR_RATIO:
        unit.hdrRatio = Read<uint16_t>(a);
        break;
    case UPDATE_UNIT_EXPOSURE: {
        const auto times = Read<sUpdateExposureTimes>(a);
        unit.exposure.time = times.time;
        unit.exposure.secondTime = times.secondTime;
        unit.exposure.splitPD = Read<uint8_t>(b);
        break;
    }
    case UPDATE_UNIT_FRAME_LENGTH:
        unit.frameLength.lines = Read<uint32_t>(a);
        unit.frameLength.sifrReadoutOffset = Read<uint32_t>(b);
        break;
    case UPDATE_UNIT_ANALOG_GAIN:
        unit.analogGain = Read<sUpdateAnalogGains>(a);
        break;
    case UPDATE_UNIT_FRAME_META:
        unit.frameMeta.frameIndex = Read<uint16_t>(a);
        break;
    case UPDATE_UNIT_BRACKET_META: {
        auto& bracket = unit.bracketMeta;
        const auto bytes = Read<sUpdateBracketBytes>(a);
        bracket.drop = bytes.drop;
        bracket.mode = bytes.mode;
        bracket.bracketFrame = bytes.bracketFrame;
        bracket.capture = bytes.capture;
        bracket.illuminated = bytes.illuminated;
        bracket.targetRatio = Read<uint32_t>(b);
        bracket.secondTargetRatio = Read<uint32_t>(b);
        bracket.bracketParamFlag = Read<uint8_t>(c);
        break;
    }
    case UPDATE_UNIT_FOCUS:
        break;
    case UPDATE_UNIT_PROJECTOR:
        // The mode is read first because it decides what `a` points at: 12 bytes of strobe words,
        // or a projector record when it is 0.
        unit.projector.mode = Read<uint32_t>(b);
        if (unit.projector.mode != 0)
            unit.projector.strobe = Read<sUpdateStrobeWords>(a);
        else
            std::memcpy(&unit.projector.projector, a, sizeof(ProjectorMode));
        break;
    default:
        break;
    }
}

}  // namespace

int CImageCaptureAEMultiQ::UpdateUnitInsert(const void* a, const void* b, const void* c,
                                            int position, eUpdateUnitID kind) {
    if (kind >= m_count || position < 0)
        return 0;
    CFifo& queue = *m_queues[kind];
    CFifo& triggers = *m_queues[UPDATE_UNIT_TRIGGER_INFO];
    const size_t n = queue.Count();
    if (static_cast<size_t>(position) >= n)
        return 0;
    // With unequal lengths the trigger FIFO is left alone, as its units would pair with other
    // sets. The value is still written and 1 returned.
    const bool withTrigger = FillsTriggerInfo(kind) && triggers.Count() == n;
    // One full turn of the queue (and of the trigger queue in step), so that the order of sets
    // is the same afterwards.
    for (size_t step = 0; step < n; step++) {
        // Taking out before putting back leaves room even in a full FIFO. With sets A, B, C and
        // position 1, A moves to the tail, B is rewritten and follows, then C, and A is the head
        // again.
        auto* unit = static_cast<sUpdateUnit*>(queue.Get());
        auto* trigger = withTrigger ? static_cast<sUpdateUnit*>(triggers.Get()) : nullptr;
        if (step == static_cast<size_t>(position)) {
            if (unit->id != UPDATE_UNIT_FRAME_LENGTH && unit->id != UPDATE_UNIT_FRAME_META &&
                unit->id != UPDATE_UNIT_EMPTY)
                CLogger::Print("%s:%d:ERROR: Overwrite settings in Q type %u\n", __FILE_NAME__,
                               __LINE__, static_cast<unsigned>(kind));
            Fill(*unit, a, b, c, kind);
            if (trigger) {
                trigger->id = UPDATE_UNIT_TRIGGER_INFO;
                trigger->trigger.phase = Read<uint8_t>(c);
            }
        }
        queue.Put(unit);
        if (trigger)
            triggers.Put(trigger);
    }
    return 1;
}
