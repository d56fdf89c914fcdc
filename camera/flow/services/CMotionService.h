// The motion service: the ring of motion samples that the motion capture writes for every sample
// of the always-on coprocessor, read by time stamp or by sample number by exposure, focus, tone
// mapping, stabilisation and face detection; and the newest proximity-radar states by type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/gravity_source.h"
#include "camera/flow/services/CServiceRingBuffer.h"
#include "camera/records/motion_vectors.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CObject.h"
#include "kfx/os/primitives.h"

struct sTambourState {
    uint64_t timestamp;
    uint8_t flags[6];  // bit 4 of the first: in a pocket
    uint8_t messageType;
    uint8_t detectionMode;
    uint8_t reserved[8];
};
static_assert(sizeof(sTambourState) == 24);
static_assert(offsetof(sTambourState, messageType) == 14);

class CMotionService : public CObject, public CGravitySource {
public:
    static constexpr uint32_t kDefaultCapacity = 1024;

    CMotionService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard);
    ~CMotionService() override;
    void Info() const override {}

    void Reset();
    int AddMotionData(const sMotionDataMeta* sample);
    // `*extrapolate` in: whether a time past the newest sample may take the newest one.
    int GetIndexByTs(uint64_t ts, uint64_t* before, uint64_t* after, bool* extrapolate) const;
    int GetGravityByTs(uint64_t ts, _sVector3d* out, bool extrapolate) const;
    bool LatestGravity(float* x, float* y, float* z) const override;
    int GetQuaternionByTs(uint64_t ts, _sQuaternion* out, bool extrapolate) const;
    bool GetLatestIndex(uint64_t* index) const;
    // Points into the ring; good until the writer comes round to the slot again.
    const sMotionDataMeta* GetRawMotionDataByIndex(uint64_t n) const;
    int AddTambourState(const sTambourState* state);
    int GetLatestTambourState(sTambourState* out, uint32_t messageType);

    const sServiceRingState& Ring() const { return m_ring; }

    static inline constinit CMotionService* instance = nullptr;

private:
    struct sTambourEntry {
        sTambourState state;
        uint64_t timestamp;
    };
    using TambourRing = CServiceRingBuffer<sTambourEntry, 24>;

    const sMotionDataMeta& At(uint64_t n) const { return m_samples[m_ring.Slot(n)]; }
    TambourRing* RingOf(uint32_t messageType) {
        return messageType == 0 ? m_tambour[0] : m_tambour[1];
    }

    sMotionDataMeta* m_samples = nullptr;
    sServiceRingState m_ring;
    TambourRing* m_tambour[2] = {};
    CMutex m_lock;
};

// Spherical interpolation by angle between two attitudes; no angle limit.
_sQuaternion QuaternionSlerp(const _sQuaternion& a, const _sQuaternion& b, float f);
