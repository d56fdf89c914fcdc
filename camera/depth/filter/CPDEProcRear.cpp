// The depth filter's rear stereo pairs: a tele frame with a wide one, or a wide frame with a
// super-wide one, taken at the same moment. The frames arrive separately; the first of a pair is
// held, with its buffers, until the partner with the same sync tag arrives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/depth/filter/rear_frames.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"
#include "kfx/os/kernel.h"

namespace {

// Tags are compared in these 24 bits only. TagDistance wraps at 0x1000000, which is this mask plus
// one, so the two must change together.
constexpr uint32_t kSyncTagMask = 0xFFFFFF;
constexpr uint32_t kPresetTeleWide = 12;
constexpr uint32_t kJobTeleWide = 1;
constexpr uint32_t kPresetTeleWideSip = 17;
constexpr uint32_t kJobTeleWideSip = 7;
constexpr uint32_t kPresetTeleWideSecond = 18;
constexpr uint32_t kJobTeleWideSecond = 8;
constexpr uint32_t kRearTwoPassFlag = 4;    // output flag bit 2
// The same 64 bytes are the write offset of channel 5, the header subtracted in SdoFUpdateGMSData
// and the start of the points in RearFitLine. All three have to agree or the points are read from
// the wrong place.
constexpr size_t kRearFitHeaderBytes = 64;  // the point count, then the points
constexpr int16_t kTeleWideReferenceOffset = -56;
constexpr uint32_t kLineFitNoticeTag = 32;
// Positions in the rear output record's buffer array. SDoFHandleFramesDone lists the same
// positions as plain numbers, so a change here must be made there too.
enum eRearPool : size_t {
    kRearPoolDx = 0,
    kRearPoolDy = 1,
    kRearPoolCounter = 2,
    kRearPoolNormDx = 3,
    kRearPoolDepthMeta = 9,
};
constexpr int kRearWarnLevel = 20;

using rear_frames::ImageBytes;
using rear_frames::RearDepthBlock;
using rear_frames::RearMeta;

uint32_t SyncTagOf(const sMetaData& meta) {
    return meta.syncWord.syncTag & kSyncTagMask;
}

// The frame counter runs in 24 bits: a tag is newer when it lies less than half the range ahead.
int32_t TagDistance(uint32_t tag, uint32_t held) {
    // The unsigned subtraction and the mask carry the distance across the wrap: tag 0x000002
    // against held 0xFFFFFE gives 4, so it is newer by four frames.
    const uint32_t d = (tag - held) & kSyncTagMask;
    // The upper half of the range becomes negative: tag 0xFFFFFE against held 0x000002 gives
    // 0xFFFFFC, which is -4. A distance of exactly 0x800000 counts as older.
    return d < 0x800000 ? static_cast<int32_t>(d) : static_cast<int32_t>(d) - 0x1000000;
}

}  // namespace

// Sorts an arriving frame by its tag's distance from the held one and changes no state. It does
// not look at pendingRear, so the answer has meaning only while a frame is held.
CPDEProc::eRearArrival CPDEProc::RearArrival(size_t channel, const CBuffer* metaBuffer) const {
    const sMetaData* meta = RearMeta(metaBuffer);
    if (meta == nullptr)
        return eRearArrival::Process;  // its handler refuses it
    // With tag 100 held, 99 is dropped and 100 goes to its handler; 101 is queued if it comes from
    // the held frame's channel and ends the pairing if it comes from another.
    const int32_t d = TagDistance(SyncTagOf(*meta), m_rearPair.pendingSyncTag);
    if (d < 0)
        return eRearArrival::Drop;
    // An equal tag may be the partner or a repeat from the held channel; the frame handlers tell
    // the two apart by channel.
    if (d == 0)
        return eRearArrival::Process;
    // A newer tag on another channel means that channel has already moved past the held tag, so
    // the partner is no longer to be expected from it.
    return channel == m_rearPair.pendingChannel ? eRearArrival::Queue : eRearArrival::EndPairing;
}

// Gives back the one reference kept on each held buffer. The count ends at zero, so a second call
// does nothing. The pending flags are left alone; ForgetRearPairing clears those.
void CPDEProc::ReleaseRearStoredSet() {
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    // heldSets counts whole sets, so it drops once here and not once per buffer. The test needs
    // the count before it is zeroed below, and the check on heldSets keeps it from wrapping under
    // zero.
    if (m_rearPair.count && in.heldSets)
        --in.heldSets;
    for (size_t i = 0; i < m_rearPair.count; ++i)
        if (m_rearPair.buffers[i]) {
            m_rearPair.buffers[i]->Release();
            m_rearPair.buffers[i] = nullptr;
        }
    m_rearPair.count = 0;
}

// Gives up on the partner. The held tag and channel keep their old values, which the frame
// handlers ignore once pendingRear is zero.
void CPDEProc::ForgetRearPairing() {
    ReleaseRearStoredSet();
    // Outputs are freed only if the held frame kept them for its pair. Where the flag is zero, the
    // handler that stored the frame has already let them go.
    if (m_rearPair.pendingOutputsTaken)
        FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
}

// Moves the current input set into the held slot without touching reference counts: the references
// change owner, and the source pointers are nulled so that the input record cannot release them as
// well.
void CPDEProc::StoreAdjacentInputBuffers(eCPDEUseCase useCase) {
    sInputRecord& in = m_inputs[useCase];
    // The old set has to go first, because the copy below overwrites its pointers and their
    // references would be lost.
    ReleaseRearStoredSet();
    m_rearPair.count = in.bufferCount;
    std::copy_n(in.buffers, in.bufferCount, m_rearPair.buffers);
    std::fill_n(in.buffers, in.bufferCount, nullptr);
    in.bufferCount = 0;
}

// Holds the current frame as the first of a pair. Callers settle pendingOutputsTaken themselves
// afterwards, since that depends on which lens arrived.
void CPDEProc::SDoFStoreInputBuffers(size_t channel) {
    // Read before the move, which nulls buffers[1]. The metadata stays readable afterwards because
    // the held set still owns its buffer.
    const sMetaData* meta = RearMeta(m_inputs[CPDE_USECASE_REAR_STEREO].buffers[1]);
    StoreAdjacentInputBuffers(CPDE_USECASE_REAR_STEREO);
    m_rearPair.pendingRear = 1;
    m_rearPair.pendingSyncTag = meta ? SyncTagOf(*meta) : 0;
    m_rearPair.pendingChannel = static_cast<uint32_t>(channel);
    // Holding a frame starts no engine job, so the filter must be marked free here to accept the
    // partner.
    busy = 0;
}

// A wide frame can belong to either pair: isMaster nonzero pairs it with super-wide on channel 4,
// zero with tele on channel 1. Returns true if the frame was held or the pair's producer
// succeeded, false if it was refused.
bool CPDEProc::SDoFHandleFrameWide() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    const bool multiPass = meta->isMaster != 0;
    sRearPairing& pair = m_rearPair;
    RearFrameStart(0);
    if (multiPass) {
        const bool partner =
            pair.pendingRear && pair.pendingChannel == 4 && pair.pendingSyncTag == tag;
        // The shared output record is touched only when this frame will be used. Otherwise an
        // unmatched frame would replace the host metadata of the pair still waiting.
        if (!pair.pendingRear || partner) {
            m_outputs[CPDE_USECASE_REAR_STEREO].hostMeta = in.buffers[2];
            SDoFRearCalibrationHandler(0);
            SDoFCheckAndUseOutOfBoundMetaData(m_outOfBound[0], true);
        }
        // Here the wide frame keeps the outputs, and a super-wide partner arriving later runs with
        // them. Host metadata has to be set before this call, which empties the input record that
        // `in` refers to.
        if (!pair.pendingRear) {
            SDoFStoreInputBuffers(0);
            pair.pendingOutputsTaken = 1;
            return true;
        }
        if (partner)
            return SDoFProduceWideSuperWideDepth(0);
    } else {
        const bool partner =
            pair.pendingRear && pair.pendingChannel == 1 && pair.pendingSyncTag == tag;
        if (!pair.pendingRear || partner)
            SDoFCheckAndUseOutOfBoundMetaData(m_outOfBound[1], false);
        if (!pair.pendingRear) {
            // The tele partner takes the pair's outputs.
            SDoFStoreInputBuffers(0);
            FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
            pair.pendingOutputsTaken = 0;
            return true;
        }
        if (partner)
            return SDoFProduceTeleWideDepth(0);
    }
    // Reached only when the held frame is no partner. The tag is not compared, so a wide frame
    // with a different tag also takes the held one's place.
    if (pair.pendingRear && pair.pendingChannel == 0) {
        // A repeat of the held wide frame replaces it.
        if (multiPass)
            m_outputs[CPDE_USECASE_REAR_STEREO].hostMeta = in.buffers[2];
        SDoFCheckAndUseOutOfBoundMetaData(m_outOfBound[1], multiPass);
        // Storing releases the earlier wide set before taking the new one, and it must follow the
        // read of buffers[2] above.
        SDoFStoreInputBuffers(0);
        if (!multiPass) {
            FreeOutputRefs(CPDE_USECASE_REAR_STEREO);
            pair.pendingOutputsTaken = 0;
        }
        return true;
    }
    // What is left is a held frame from another channel that does not match. It stays held, and
    // only the new frame is refused.
    if (DbgLevelGet() >= kRearWarnLevel)
        KFX_WARN("SDoF Wide frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d", multiPass ? 1 : 0,
                 tag, pair.pendingSyncTag, pair.pendingChannel, pair.pendingRear);
    return false;
}

// Tele frames pair only with a wide frame held on channel 0. A held tele frame is replaced, while
// a held super-wide frame or a wide one with another tag makes this return false.
bool CPDEProc::SDoFHandleFrameTele() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    sRearPairing& pair = m_rearPair;
    RearFrameStart(1);
    const bool partner = pair.pendingRear && pair.pendingChannel == 0 && pair.pendingSyncTag == tag;
    // The pair's host metadata is the tele frame's, once the frame is kept.
    if (partner || !pair.pendingRear || pair.pendingChannel == 1) {
        // Has to happen before the frame is stored, because storing nulls in.buffers[2].
        m_outputs[CPDE_USECASE_REAR_STEREO].hostMeta = in.buffers[2];
        SDoFCheckAndUseOutOfBoundMetaData(m_outOfBound[1], meta->isMaster != 0);
    }
    if (partner)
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

// Counterpart of the multi-pass branch for wide frames. It sets no host metadata, since the pair
// uses the wide frame's, and a newer super-wide frame replaces one already held.
bool CPDEProc::SDoFHandleFrameSuperWide() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (meta == nullptr)
        return false;
    const uint32_t tag = SyncTagOf(*meta);
    sRearPairing& pair = m_rearPair;
    RearFrameStart(4);
    SDoFRearCalibrationHandler(4);
    SDoFCheckAndUseOutOfBoundMetaData(m_outOfBound[0], meta->isMaster != 0);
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

// Builds and sends the register image only when the preset changes. Single-pass pairs stay on 12
// and reuse it; two-pass pairs alternate between 17 and 18 and so rebuild for each pass. The early
// return skips the power-up, so a caller that needs the engine powered must see to it first.
bool CPDEProc::SDoFReconfigurePDE(uint32_t preset, bool updateCache) {
    if (preset == m_regsType)
        return true;
    if (m_rearRecord == nullptr)
        return false;
    const sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    PDEPowerUp(m_inputs[CPDE_USECASE_REAR_STEREO].inputChannel);
    m_drv->SetOutputFormatFP16((out.config.flags & 2) != 0);
    m_drv->SetBitExact(m_bitExact != 0);
    int result;
    {
        // Held just for the build, so code that takes the same lock cannot change the calibration
        // while the image is being made from it.
        const CScopedLock lock(m_calibrationLock);
        result = m_drv->PrepareCfgFennel(*m_rearRecord, preset, m_depthConfigTag, out.config.width,
                                         out.config.height, false, 0, 0, 0, 0, updateCache);
    }
    // An image that was not sent is not in force: the next pair builds it again.
    m_regsType = result == 0 ? preset : kNoRegsType;
    return result == 0;
}

// Replaces the previous pair's point buffer. Failure is not fatal: m_rearFitBuffer stays null, and
// the channel setup, SdoFUpdateGMSData and RearFitLine each check for that, so the depth maps are
// still produced without a line fit.
void CPDEProc::SDoFAllocGMSBuffer(size_t channel) {
    if (m_rearFitBuffer) {
        m_rearFitBuffer->Release();
        m_rearFitBuffer = nullptr;
    }
    CBufferPool* pool = Pool(PoolIndex(channel, 0, CPDEPROC_POOL_GMS_INTERNAL));
    const int32_t shift = m_drv->GetShiftParams()->predOffsetX;
    if (pool == nullptr) {
        KFX_ERROR("no PDE output buffer pool for CPDEPROC_POOL_GMS_INTERNAL, shifts=%d", shift);
        return;
    }
    m_rearFitBuffer = WithMemory(pool->Get(0));
    // A plane below 64 bytes would make the unsigned capacity subtraction in SdoFUpdateGMSData
    // wrap to a huge value. Exactly 64 is accepted and gives room for zero points.
    if (m_rearFitBuffer && m_rearFitBuffer->PlaneSize(0) < kRearFitHeaderBytes) {
        m_rearFitBuffer->Release();
        m_rearFitBuffer = nullptr;
    }
    if (m_rearFitBuffer == nullptr)
        KFX_ERROR("buffer unavailable for SDoF GMS Loop");
}

// Starts the engine on a matched pair; `channel` is that of the frame that arrived last. The
// pending flags are cleared first, so a failed start ends the pairing too. The held buffers are
// not released here, because the engine reads from them and RearFitLine needs their metadata after
// the job.
bool CPDEProc::SDoFProduceTeleWideDepth(size_t channel) {
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    // The tele frame is matched against the wide one.
    CBuffer* const* current = in.buffers;
    CBuffer* const* held = m_rearPair.buffers;
    // Channel 1 means the tele frame has just arrived and the wide one was held; channel 0 means
    // the reverse.
    CBuffer* const* tele = channel == 1 ? current : held;
    CBuffer* const* wide = channel == 1 ? held : current;
    // A set is the image, its metadata and the host metadata, in that order, hence the minimum of
    // three.
    if (m_rearPair.count < 3 || held[0] == nullptr || RearMeta(held[1]) == nullptr ||
        current[0] == nullptr)
        return false;
    const sMetaData* teleMeta = RearMeta(tele[1]);
    // The tele frame's host metadata, unless out-of-bound depth put a compact copy in its place.
    if (out.hostMeta == nullptr || out.hostMeta != out.buffers[kRearPoolDepthMeta])
        out.hostMeta = tele[2];
    if (const sMetaData* wideMeta = RearMeta(wide[1]); wideMeta && teleMeta)
        RearMetaDump(*wideMeta, *teleMeta);
    SDoFAllocGMSBuffer(channel);
    sCIspMetaDataSharedDepth* block = RearDepthBlock(out.hostMeta);
    if (block)
        block->disparity[0] = block->disparity[1] = 0;
    CBuffer* dx = out.buffers[kRearPoolDx];
    CBuffer* dy = out.buffers[kRearPoolDy];
    CBuffer* normDx = out.buffers[kRearPoolNormDx];
    if (!m_outputs[CPDE_USECASE_REAR_STEREO].valid ||
        (dx == nullptr && dy == nullptr && normDx == nullptr))
        return false;
    // Two passes go through internal buffers: the first writes them, and SDoFHandleFramesSIP0Done
    // reads them back to fill the real outputs.
    const bool twoPass = (out.config.flags & kRearTwoPassFlag) != 0;
    // The first of two passes writes both maps into the internal buffers and their tiled copy:
    // each must hold the map it is given.
    if (twoPass && (dx == nullptr || dy == nullptr || !FittingBuffersGet() ||
                    dx->PlaneSize(0) > kInternalMapBytes || dy->PlaneSize(0) > kInternalMapBytes ||
                    dx->PlaneSize(0) / 2 > kTiledCopyBytes)) {
        KFX_ERROR("no internal buffers for the two-pass tele/wide depth\n");
        ++m_droppedFrames;
        return false;
    }
    PDEPowerUp(in.inputChannel);
    if (!SDoFReconfigurePDE(twoPass ? kPresetTeleWideSip : kPresetTeleWide, false)) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->ResetWMAChannels();
    if (twoPass) {
        // The tiled copy has half the stride and half the size of the dx map: a stride of 1280
        // over 480 rows is 614400 bytes, so channel 14 gets 640 and 307200.
        const uint32_t stride = dx->Stride(0), size = dx->PlaneSize(0);
        m_drv->SetWMAChannelBuffer(12, IspDmaAddress(m_probingMaps[0]), stride, size, 0);
        m_drv->SetWMAChannelBuffer(14, IspDmaAddress(m_tiledCopy), stride / 2, size / 2, 0);
        m_drv->SetWMAChannelBuffer(13, IspDmaAddress(m_probingMaps[1]), dy->Stride(0),
                                   dy->PlaneSize(0), 0);
    } else {
        // Each map is optional in the single pass; the check above only ensures that at least one
        // exists.
        if (dx)
            m_drv->SetWMAChannel(8, dx, 0);
        if (dy)
            m_drv->SetWMAChannel(9, dy, 0);
        if (normDx)
            m_drv->SetWMAChannel(0, normDx, 0);
    }
    // The engine writes points from byte 64 on, leaving the header free for the count that the CPU
    // fills in after the job.
    if (m_rearFitBuffer)
        m_drv->SetWMAChannel(5, m_rearFitBuffer, kRearFitHeaderBytes);
    // Read channel 0 takes the tele image and channel 1 the wide one, whichever arrived first.
    // Swapping them would reverse which image is matched against the other.
    m_drv->SetRMAChannel(kPdeRma0, IspDmaAddress(tele[0]->PlaneAddress(0)), ImageBytes(tele[0]));
    m_drv->SetRMAStride(kPdeRma0, tele[0]->Stride(0));
    m_drv->SetRMAChannel(kPdeRma1, IspDmaAddress(wide[0]->PlaneAddress(0)), ImageBytes(wide[0]));
    m_drv->SetRMAStride(kPdeRma1, wide[0]->Stride(0));
    m_drv->DMAResetStatus();
    m_rearJobTag = teleMeta ? SyncTagOf(*teleMeta) : 0;
    StartJob(twoPass ? kJobTeleWideSip : kJobTeleWide, kPdeKickBothReads);
    return true;
}

// Runs between the two passes: the maps left in the internal buffers become the second pass's
// inputs, and the client's dx and dy its outputs. On failure the pair is counted as dropped and
// false is returned.
bool CPDEProc::SDoFHandleFramesSIP0Done() {
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    // The point counter belongs to the first pass, so it is read before the registers are set up
    // anew. The second pass has no point channel.
    SdoFUpdateGMSData();
    CBuffer* dx = out.buffers[kRearPoolDx];
    CBuffer* dy = out.buffers[kRearPoolDy];
    if (dx == nullptr || dy == nullptr || !SDoFReconfigurePDE(kPresetTeleWideSecond, false)) {
        ++m_droppedFrames;
        return false;
    }
    const uint32_t size = dx->PlaneSize(0);
    m_drv->ResetWMAChannels();
    m_drv->SetWMAChannel(12, dx, 0);
    m_drv->SetWMAChannel(13, dy, 0);
    // Addresses and sizes mirror what the first pass wrote: the two maps in full and the tiled
    // copy at half the size.
    m_drv->SetRMAChannel(kPdeRma2, IspDmaAddress(m_probingMaps[0]), size);
    m_drv->SetRMAChannel(kPdeRma3, IspDmaAddress(m_probingMaps[1]), size);
    m_drv->SetRMAChannel(kPdeRma4, IspDmaAddress(m_tiledCopy), size / 2);
    m_drv->DMAResetStatus();
    StartJob(kJobTeleWideSecond, kPdeKickCombined);
    return true;
}

// Completes the point buffer once the engine has written it: stores the count in the header, makes
// the points visible to the CPU and copies the result to the client's counter buffer if there is
// one.
void CPDEProc::SdoFUpdateGMSData() {
    CBuffer* fit = m_rearFitBuffer;
    if (fit == nullptr)
        return;
    const size_t capacity = (fit->PlaneSize(0) - kRearFitHeaderBytes) / sizeof(sCIspGMSPoint);
    const uint32_t counted = m_drv->GetWMADataCounter(5);
    // The count is held to what the buffer can contain and to 16 bits. Without the second limit a
    // counter of 70000 would be stored as 4464.
    const auto count =
        static_cast<uint16_t>(std::min<size_t>(counted, std::min<size_t>(capacity, 0xFFFF)));
    auto* base = static_cast<uint8_t*>(fit->PlaneAddress(0));
    std::memcpy(base, &count, sizeof count);
    m_rear.gmsPointCount = count;
    const size_t bytes = kRearFitHeaderBytes + size_t{count} * sizeof(sCIspGMSPoint);
    // The CPU wrote the header, so it is cleaned out to memory; the engine wrote the points, so
    // stale cache lines over them are discarded. Invalidating the header as well could lose the
    // count just written.
    kfx::memory::CacheClean(base, kRearFitHeaderBytes);
    kfx::memory::CacheInvalidate(base + kRearFitHeaderBytes, bytes - kRearFitHeaderBytes);
    // Must follow the invalidate, or the copy could pick up old points. It is cut to the smaller
    // of the two sizes.
    if (CBuffer* copy = m_outputs[CPDE_USECASE_REAR_STEREO].buffers[kRearPoolCounter])
        std::memcpy(copy->PlaneAddress(0), base, std::min<size_t>(bytes, copy->PlaneSize(0)));
}

// Delivers the finished maps, then starts the follow-up work on the points: a line fit for
// tele/wide pairs, the GMS loop for the others.
void CPDEProc::SDoFHandleFramesDone() {
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    const bool teleWide = jobKind == kJobTeleWide || jobKind == kJobTeleWideSecond;
    constexpr uint32_t kJobQ352Single = 15;
    // The second tele/wide pass is left out because SDoFHandleFramesSIP0Done has already collected
    // its points.
    if (jobKind == kJobTeleWide || jobKind == kJobQ352Single)
        SdoFUpdateGMSData();
    if (jobKind == kJobQ352Single)
        m_rear.sensorScale = m_drv->DepthConfig().sensorScale;
    // Tele/wide pairs report a fixed offset of -56; other jobs report the shift the driver was
    // configured with.
    if (sCIspMetaDataSharedDepth* block = RearDepthBlock(out.hostMeta))
        block->referenceOffset =
            teleWide ? kTeleWideReferenceOffset : m_drv->GetShiftParams()->predOffsetX;
    const size_t c = m_inputs[CPDE_USECASE_REAR_STEREO].inputChannel;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, static_cast<uint32_t>(out.tag),
                                   static_cast<uint32_t>(kKfxMsgBufferListSize));
    // Seven is the host metadata plus the six pool buffers listed below. Position identifies the
    // buffer: pools 0 to 4 land in slots 1 to 5 and pool 9 in slot 6, and an absent one stays null
    // rather than closing the gap.
    message.body.list.count = 7;
    message.body.list.buffers[0] = out.hostMeta;
    size_t slot = 1;
    for (size_t k : {0u, 1u, 2u, 3u, 4u, 9u})
        message.body.list.buffers[slot++] = out.buffers[k];
    RearResultDumps();
    CPipe* pipe = Output(OutputIndex(c, 0, CPDEPROC_OUTPUT_FRAME));
    // Posting does not wait, so a full pipe costs this pair's message but does not stall the
    // filter. The fit and the pair counter below still go ahead.
    if (pipe == nullptr || pipe->Post(&message, kfx::os::kNoWait) != 0)
        KFX_ERROR("PDE rear frame output full, pair %u lost\n", m_rearJobTag);
    stereoJobDone = 1;
    if (teleWide)
        RearFitLine();
    else
        SDoFTriggerGMSLoopWSW();
    ++m_rearPairsDone;
}

// Fits a line through the pair's points and sends the result as a notice. It reads metadata from
// both the current inputs and the held set, so neither may be released before this runs.
void CPDEProc::RearFitLine() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* current = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    const sMetaData* held = RearMeta(m_rearPair.count > 1 ? m_rearPair.buffers[1] : nullptr);
    if (current == nullptr || held == nullptr || m_rearFitBuffer == nullptr)
        return;
    uint32_t region0 = 0, region1 = 0;
    m_drv->GetRgROI0(region0, region1);
    depth::sRearLineFitInput fit{};
    fit.points = reinterpret_cast<const sCIspGMSPoint*>(
        static_cast<const uint8_t*>(m_rearFitBuffer->PlaneAddress(0)) + kRearFitHeaderBytes);
    // Uses the count already limited by SdoFUpdateGMSData, not the raw engine counter, so the fit
    // stays inside the buffer.
    fit.count = m_rear.gmsPointCount;
    fit.frameCalibId = current->distortion.lensWord;
    fit.focusCurrent = static_cast<uint16_t>(current->af.focusStatus);
    fit.focusHeld = static_cast<uint16_t>(held->af.focusStatus);
    fit.heldCropWidth = held->distortion.cropWindow.width;
    fit.regionWord0 = region0;
    fit.regionWord1 = region1;
    sPDE_GMSOutputConfig notice{};
    // A false result ends the work here, and no notice is sent.
    if (!depth::SDoFGMSLoopFitLine(m_rear, fit, m_device == 161, m_gmsLoop, notice))
        return;
    // The notice goes to channel 0's output whichever lens arrived last, unlike the frame message,
    // which uses the input channel.
    CPipe* pipe = Output(OutputIndex(0, 0, CPDEPROC_OUTPUT_IC));
    if (pipe == nullptr)
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, kLineFitNoticeTag,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof notice));
    message.body.list.count = 1;
    // The result travels in the bytes behind the buffer list, which is why the header's length
    // adds sizeof notice. The single list entry stays null from the zero initialisation.
    std::memcpy(message.body.list.extra, &notice, sizeof notice);
    if (pipe->Post(&message, kfx::os::kNoWait) != 0)
        KFX_WARN("rear line-fit notice %u lost\n", notice.calibId);
}
