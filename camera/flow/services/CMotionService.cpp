/*
 * Keeps the newest motion samples in a ring and answers for gravity and attitude at a given time.
 * GetIndexByTs turns a time into a pair of sample numbers, and the getters blend the two records,
 * gravity linearly and attitude through QuaternionSlerp. The constructor hands small free
 * functions to the distortion, tone-mapping and focus code, which reach the service through
 * `instance`. Radar states travel separately, through two rings guarded by m_lock, which the
 * motion samples do not use.
 */
#include "camera/flow/services/CMotionService.h"

#include <cmath>
#include <cstring>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "camera/focus/engine/CAFAFE.h"
#include "kfx/os/heap.h"

namespace {

// The lens pairs move their centres with the newest gravity sample (time stamp 0).
int NewestGravity(_sVector3d* out) {
    return CMotionService::instance ? CMotionService::instance->GetGravityByTs(0, out, false) : -1;
}

int AttitudeAt(uint64_t timeCode, _sQuaternion* out) {
    return CMotionService::instance
               ? CMotionService::instance->GetQuaternionByTs(timeCode, out, false)
               : -1;
}

}  // namespace

CMotionService::CMotionService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard)
    : CObject(name, parent) {
    if (capacity == 0)
        capacity = kDefaultCapacity;
    m_ring.Init(capacity, guard);
    m_samples = static_cast<sMotionDataMeta*>(_kfxMalloc(sizeof(sMotionDataMeta) * capacity));
    m_tambour[0] = new TambourRing(capacity, guard);
    m_tambour[1] = new TambourRing(capacity, guard);
    // Set once the storage has been requested, because the hooks installed below go through this
    // pointer and answer -1 while it is null.
    instance = this;
    CDistDrv::gravitySource = &NewestGravity;
    CLTMDrvLTM52::attitudeSource = &AttitudeAt;
    CAFAFE::gravitySource = &NewestGravity;
}

CMotionService::~CMotionService() {
    delete m_tambour[0];
    delete m_tambour[1];
    _kfxFree(m_samples);
    // A later service may have taken over `instance` and the hooks, so they are cleared only by
    // the service that still owns them.
    if (instance == this) {
        instance = nullptr;
        CDistDrv::gravitySource = nullptr;
        CLTMDrvLTM52::attitudeSource = nullptr;
        CAFAFE::gravitySource = nullptr;
    }
}

// Numbering starts again from 0, so a sample number kept by a reader no longer names the same
// sample. The sample storage and the radar rings stay as they are.
void CMotionService::Reset() {
    m_ring.written = 0;
    m_ring.valid = 0;
}

int CMotionService::AddMotionData(const sMotionDataMeta* sample) {
    if (!m_samples)
        return -1;
    // The record is copied before Advance() counts it, so that the count does not take in a
    // half-filled slot.
    std::memcpy(&m_samples[m_ring.Slot(m_ring.written)], sample, sizeof *sample);
    m_ring.Advance();
    return 0;
}

int CMotionService::GetIndexByTs(uint64_t ts, uint64_t* before, uint64_t* after,
                                 bool* extrapolate) const {
    if (!m_samples)
        return -1;
    return RingIndexByTs(
        m_ring, ts, before, after, extrapolate, eRingSingleRecord::kFail,
        [this](uint64_t n) { return At(n).timestamp; },
        [this](uint64_t n) { return At(n).kind == sMotionDataMeta::kKindDecoded; });
}

namespace {

// The fraction of the way from `before` to `after` at which `ts` lies, in single precision.
float Fraction(uint64_t ts, uint64_t tBefore, uint64_t tAfter) {
    // Subtracting as 64-bit integers first keeps the difference exact; large time stamps turned
    // into float would lose their low bits. With samples at 1000 and 1400 and ts = 1100 the result
    // is 100 / 400 = 0.25.
    const float num = static_cast<float>(static_cast<int64_t>(ts - tBefore));
    const float den = static_cast<float>(static_cast<int64_t>(tAfter - tBefore));
    return num / den;
}

}  // namespace

bool CMotionService::LatestGravity(float* x, float* y, float* z) const {
    _sVector3d g{};
    if (!x || !y || !z || GetGravityByTs(0, &g, false) != 0)
        return false;
    *x = g.x, *y = g.y, *z = g.z;
    return true;
}

int CMotionService::GetGravityByTs(uint64_t ts, _sVector3d* out, bool extrapolate) const {
    uint64_t before, after;
    bool ex = extrapolate;
    if (GetIndexByTs(ts, &before, &after, &ex) != 0)
        return -1;
    const sMotionDataMeta& b = At(before);
    // `ex` goes in as the caller's permission and is read again after the search. One record is
    // enough here, and leaving early also spares Fraction a division by zero when both numbers
    // name the same sample.
    if (before == after || ex) {
        *out = b.gravity;
        return 0;
    }
    const sMotionDataMeta& a = At(after);
    const float f = Fraction(ts, b.timestamp, a.timestamp);
    // Each axis is blended on its own and the vector's length is not restored. With z going from
    // -1.0 to -0.6 and f = 0.25, the result is -0.9.
    out->x = b.gravity.x + (a.gravity.x - b.gravity.x) * f;
    out->y = b.gravity.y + (a.gravity.y - b.gravity.y) * f;
    out->z = b.gravity.z + (a.gravity.z - b.gravity.z) * f;
    return 0;
}

int CMotionService::GetQuaternionByTs(uint64_t ts, _sQuaternion* out, bool extrapolate) const {
    uint64_t before, after;
    bool ex = extrapolate;
    if (GetIndexByTs(ts, &before, &after, &ex) != 0)
        return -1;
    const sMotionDataMeta& b = At(before);
    if (before == after || ex) {
        *out = b.attitude;
        return 0;
    }
    const sMotionDataMeta& a = At(after);
    *out = QuaternionSlerp(b.attitude, a.attitude, Fraction(ts, b.timestamp, a.timestamp));
    return 0;
}

bool CMotionService::GetLatestIndex(uint64_t* index) const {
    // Without this test an empty ring with `written` at 0 would give the largest 64-bit number as
    // its newest index.
    if (m_ring.valid == 0)
        return false;
    *index = m_ring.written - 1;
    return true;
}

const sMotionDataMeta* CMotionService::GetRawMotionDataByIndex(uint64_t n) const {
    // The order matters: At(n) may be read only once the storage exists and the ring still holds
    // sample n.
    if (!m_samples || !m_ring.IsReadable(n) || At(n).kind != sMotionDataMeta::kKindDecoded)
        return nullptr;
    return &At(n);
}

int CMotionService::AddTambourState(const sTambourState* state) {
    CScopedLock hold(m_lock);
    sTambourEntry entry{*state, state->timestamp};
    // Type 0 has a ring of its own; all other types share the second one.
    return RingOf(state->messageType)->Add(entry);
}

int CMotionService::GetLatestTambourState(sTambourState* out, uint32_t messageType) {
    CScopedLock hold(m_lock);
    const TambourRing* ring = RingOf(messageType);
    if (ring->State().valid == 0)
        return -1;
    sTambourEntry entry;
    if (ring->Get(ring->State().written - 1, &entry) != 0)
        return -1;
    *out = entry.state;
    return 0;
}

_sQuaternion QuaternionSlerp(const _sQuaternion& a, const _sQuaternion& b, float f) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    _sQuaternion q = b;
    // q and -q are the same rotation, so flipping b makes the blend take the shorter way round.
    if (dot < 0) {
        dot = -dot;
        q = {-b.w, -b.x, -b.y, -b.z};
    }
    double wa, wb;
    // Near-equal attitudes get linear weights, because sin(angle) would be close to zero in the
    // divisions below. This also catches a dot product that rounding has pushed above 1, for which
    // acos has no result.
    if (dot > 0.9995) {
        wa = 1.0 - f;
        wb = f;
    } else {
        const double angle = std::acos(dot);
        const double s = std::sin(angle);
        wa = std::sin((1.0 - f) * angle) / s;
        wb = std::sin(f * angle) / s;
    }
    _sQuaternion r{wa * a.w + wb * q.w, wa * a.x + wb * q.x, wa * a.y + wb * q.y,
                   wa * a.z + wb * q.z};
    // Linear weights shorten the quaternion slightly, so it is brought back to unit length. A zero
    // length is left alone to avoid dividing by it.
    const double n = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    if (n > 0)
        r = {r.w / n, r.x / n, r.y / n, r.z / n};
    return r;
}
