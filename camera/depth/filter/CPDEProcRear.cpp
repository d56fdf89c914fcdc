// The depth filter's rear stereo pairs: a tele frame with a wide one, or a wide frame with a
// super-wide one, taken at the same moment. The frames arrive separately; the first of a pair is
// held, with its buffers, until the partner with the same sync tag arrives.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kSyncTagMask = 0xFFFFFF;
constexpr int kRearWarnLevel = 20;

const sMetaData* RearMeta(const CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr ||
        buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(buffer->PlaneAddress(0));
}

uint32_t SyncTagOf(const sMetaData& meta) {
    return meta.syncWord.syncTag & kSyncTagMask;
}

// The frame counter runs in 24 bits: a tag is newer when it lies less than half the range ahead.
int32_t TagDistance(uint32_t tag, uint32_t held) {
    const uint32_t d = (tag - held) & kSyncTagMask;
    return d < 0x800000 ? static_cast<int32_t>(d) : static_cast<int32_t>(d) - 0x1000000;
}

}  // namespace

CPDEProc::eRearArrival CPDEProc::RearArrival(size_t channel, const CBuffer* metaBuffer) const {
    const sMetaData* meta = RearMeta(metaBuffer);
    if (meta == nullptr)
        return eRearArrival::Process;  // its handler refuses it
    const int32_t d = TagDistance(SyncTagOf(*meta), m_rearPair.pendingSyncTag);
    if (d < 0)
        return eRearArrival::Drop;
    if (d == 0)
        return eRearArrival::Process;
    return channel == m_rearPair.pendingChannel ? eRearArrival::Queue : eRearArrival::EndPairing;
}

void CPDEProc::ReleaseRearStoredSet() {
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    if (m_rearPair.count && in.heldSets)
        --in.heldSets;
    for (size_t i = 0; i < m_rearPair.count; ++i)
        if (m_rearPair.buffers[i]) {
            m_rearPair.buffers[i]->Release();
            m_rearPair.buffers[i] = nullptr;
        }
    m_rearPair.count = 0;
}

void CPDEProc::ForgetRearPairing() {
    ReleaseRearStoredSet();
    if (m_rearPair.pendingOutputsTaken)
        FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
}

void CPDEProc::StoreAdjacentInputBuffers(eCPDEUseCase useCase) {
    sInputRecord& in = m_inputs[useCase];
    ReleaseRearStoredSet();
    m_rearPair.count = in.bufferCount;
    std::copy_n(in.buffers, in.bufferCount, m_rearPair.buffers);
    std::fill_n(in.buffers, in.bufferCount, nullptr);
    in.bufferCount = 0;
}

void CPDEProc::SDoFStoreInputBuffers(size_t channel) {
    const sMetaData* meta = RearMeta(m_inputs[CPDE_USECASE_REAR_STEREO].buffers[1]);
    StoreAdjacentInputBuffers(CPDE_USECASE_REAR_STEREO);
    m_rearPair.pendingRear = 1;
    m_rearPair.pendingSyncTag = meta ? SyncTagOf(*meta) : 0;
    m_rearPair.pendingChannel = static_cast<uint32_t>(channel);
    busy = 0;
}

bool CPDEProc::SDoFHandleFrameWide() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    const bool multiPass = meta->isMaster != 0;
    sRearPairing& pair = m_rearPair;
    if (multiPass) {
        if (!pair.pendingRear) {
            SDoFStoreInputBuffers(0);
            pair.pendingOutputsTaken = 1;
            return true;
        }
        if (pair.pendingChannel == 4 && pair.pendingSyncTag == tag)
            return SDoFProduceWideSuperWideDepth(0);
    } else {
        if (!pair.pendingRear) {
            // The tele partner takes the pair's outputs.
            SDoFStoreInputBuffers(0);
            FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
            pair.pendingOutputsTaken = 0;
            return true;
        }
        if (pair.pendingChannel == 1 && pair.pendingSyncTag == tag)
            return SDoFProduceTeleWideDepth(0);
    }
    if (pair.pendingRear && pair.pendingChannel == 0) {
        // A repeat of the held wide frame replaces it.
        SDoFStoreInputBuffers(0);
        if (!multiPass) {
            FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
            pair.pendingOutputsTaken = 0;
        }
        return true;
    }
    if (DbgLevelGet() >= kRearWarnLevel)
        KFX_WARN("SDoF Wide frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d", multiPass ? 1 : 0,
                 tag, pair.pendingSyncTag, pair.pendingChannel, pair.pendingRear);
    return false;
}

bool CPDEProc::SDoFHandleFrameTele() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    sRearPairing& pair = m_rearPair;
    if (pair.pendingRear && pair.pendingChannel == 0 && pair.pendingSyncTag == tag)
        return SDoFProduceTeleWideDepth(1);
    if (!pair.pendingRear || pair.pendingChannel == 1) {
        SDoFStoreInputBuffers(1);
        pair.pendingOutputsTaken = 1;
        return true;
    }
    if (DbgLevelGet() >= kRearWarnLevel)
        KFX_WARN("SDoF Tele frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d",
                 meta->isMaster ? 1 : 0, tag, pair.pendingSyncTag, pair.pendingChannel,
                 pair.pendingRear);
    return false;
}

bool CPDEProc::SDoFHandleFrameSuperWide() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    sRearPairing& pair = m_rearPair;
    if (pair.pendingRear && pair.pendingChannel == 0 && pair.pendingSyncTag == tag)
        return SDoFProduceWideSuperWideDepth(4);
    if (!pair.pendingRear || pair.pendingChannel == 4) {
        SDoFStoreInputBuffers(4);
        // The wide partner takes the pair's outputs from its own channel's pools.
        if (!pair.pendingOutputsTaken)
            FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
        return true;
    }
    if (DbgLevelGet() >= kRearWarnLevel)
        KFX_WARN("SDoF SWide frame. ST:%d Adjacent ST:%d CH:%d STORED:%d", tag, pair.pendingSyncTag,
                 pair.pendingChannel, pair.pendingRear);
    return false;
}

bool CPDEProc::SDoFProduceTeleWideDepth(size_t) {
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
    // TODO(depth): the tele/wide passes; until then the pair is finished at once.
    return false;
}

bool CPDEProc::SDoFProduceWideSuperWideDepth(size_t) {
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
    // TODO(depth): the wide/super-wide passes; until then the pair is finished at once.
    return false;
}
