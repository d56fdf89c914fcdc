// The depth filter's wide/super-wide pairs. A pair runs through one to three engine passes
// whose presets depend on the board and on the host's output flags; the last pass posts the
// maps, and the engine's matched points go to the fitting filter, whose answer corrects the wide
// camera's model.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/depth/filter/CPCEAlgoProcessor.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/depth/filter/rear_frames.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// Turns a wide and a super-wide frame into depth maps by chaining engine jobs.
// SDoFProduceWideSuperWideDepth checks the pair, programs the first pass and starts it under a job
// kind; when a job ends, RearPassDone uses that kind to pick the handler that programs the next
// one. Passes hand their results on through m_probingMaps, m_fittingImage, m_tiledCopy and
// m_stereoScratch, and the last writes the output pools. SDoFTriggerGMSLoopWSW then sends the
// matched points and a copy of the camera record to the fitting filter.
constexpr uint32_t kSyncTagMask = 0xFFFFFF;
constexpr uint32_t kRearTwoPassFlag = 4;  // output flag bit 2
constexpr uint32_t kRearFitHeaderBytes = 64;
enum eRearPool : size_t { kPoolDx = 0, kPoolDy = 1, kPoolNormDx = 3, kPoolDepthMeta = 9 };

// The passes: job kinds and the presets they program.
enum eWswJob : uint32_t {
    // The chains are 9, 10, 11 for one-map output and 12, 13, 14 for DX and DY on devices 172 and
    // 173; on device 175 they are 15 alone, or 16 then 17. A kind added here needs a case in
    // RearPassDone if another pass follows it.
    kJobDiagonalFirst = 9,
    kJobDiagonalSecond = 10,
    kJobDiagonalGdr = 11,
    kJobCtmFirst = 12,
    kJobCtmSecond = 13,
    kJobCtmLast = 14,
    kJobQ352Single = 15,
    kJobQ352First = 16,
    kJobQ352Last = 17,
};
enum eWswPreset : uint32_t {
    // Here a preset is its job kind plus 10, but the two go to different calls: the preset to
    // SDoFReconfigurePDE, the kind to StartJob.
    kPresetDiagonalFirst = 19,
    kPresetDiagonalSecond = 20,
    kPresetDiagonalGdr = 21,
    kPresetCtmFirst = 22,
    kPresetCtmSecond = 23,
    kPresetCtmLast = 24,
    kPresetQ352Single = 25,
    kPresetQ352First = 26,
    kPresetQ352Last = 27,
};
// Strides of the internal buffers in the passes with colour transforms.
constexpr uint32_t kCtmStride = 512, kCtmScratchStride = 256;
constexpr uint32_t kQ352Stride = 640, kQ352ScratchStride = 320;

constexpr uint32_t kRequestHeightTall = 480, kRequestHeightWide = 360;

// What the dumps of the internal buffers save of them.
constexpr size_t kDr0DumpBytes = 153600, kDr1DumpBytes = 181632, kTiledDumpBytes = 153600;

using rear_frames::ImageBytes;
using rear_frames::RearDepthBlock;
using rear_frames::RearMeta;

// Copying bytewise lets a field sit at any offset of the record, aligned or not. The caller keeps
// offset plus bytes inside the record.
void Put(uint8_t* record, size_t offset, const void* value, size_t bytes) {
    std::memcpy(record + offset, value, bytes);
}

}  // namespace

bool CPDEProc::RearWideBuffersGet() {
    // The scratch buffer is allocated by the first pair that needs it and then reused. After a
    // failed allocation the pointer is still null, so the next pair tries again.
    if (m_stereoScratch == nullptr)
        m_stereoScratch = static_cast<uint8_t*>(
            IspSharedMalloc(kStereoScratchBytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
    return FittingBuffersGet() && m_stereoScratch != nullptr;
}

// A period of 3 allows dumps while the finished-pair count is 0, 3, 6 and so on. Zero means just
// until the first pair has finished, and testing for it first also avoids a division by zero.
bool CPDEProc::RearDumpPeriodAllows(uint32_t period) const {
    return period == 0 ? m_rearPairsDone == 0 : m_rearPairsDone % period == 0;
}

// Writes through the output's hostMeta, so the factors land in the compact copy when out-of-bound
// depth has put one there. Both callers program the shift parameters first.
void CPDEProc::RearDisparityFactors() {
    sCIspMetaDataSharedDepth* block = RearDepthBlock(m_outputs[CPDE_USECASE_REAR_STEREO].hostMeta);
    if (block == nullptr)
        return;
    double offset = 0, slope = 0;
    m_drv->GetNormalizedDxToCanoncialDisparity(offset, slope);
    block->disparity[0] = offset;
    block->disparity[1] = slope;
}

// Just four presets can ask for the cache, and none does once stereoJobDone is set. The device 175
// presets are not among them, so its last pass gets false through the shared RearCtmLastPass.
bool CPDEProc::RearCacheFlag(uint32_t preset) const {
    const bool cached = preset == kPresetDiagonalFirst || preset == kPresetDiagonalGdr ||
                        preset == kPresetCtmFirst || preset == kPresetCtmLast;
    return cached && !stereoJobDone;
}

// Called with the channel of the frame that completes the pair; the partner waits in m_rearPair.
// Channel 4 means the super-wide frame came second, so the roles are sorted out first and the rest
// does not depend on arrival order. True means a job has been started, false that none has.
bool CPDEProc::SDoFProduceWideSuperWideDepth(size_t channel) {
    m_rearPair.pendingRear = 0;
    m_rearPair.pendingOutputsTaken = 0;
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    CBuffer* const* current = in.buffers;
    CBuffer* const* held = m_rearPair.buffers;
    CBuffer* const* superWide = channel == 4 ? current : held;
    CBuffer* const* wide = channel == 4 ? held : current;
    SDoFAllocGMSBuffer(channel);
    const bool twoPass = (out.config.flags & kRearTwoPassFlag) != 0;
    // For two-pass output either map is enough at this point; the check before the passes asks for
    // both and counts a dropped frame if one is missing.
    const bool outputs = twoPass ? out.buffers[kPoolDx] || out.buffers[kPoolDy]
                                 : out.buffers[kPoolNormDx] != nullptr;
    if (m_rearPair.count < 3 || held[0] == nullptr || current[0] == nullptr ||
        RearMeta(wide[1]) == nullptr || !out.valid || !outputs) {
        KFX_ERROR("No output Buffers or no references");
        return false;
    }
    // The wide frame's host metadata, unless out-of-bound depth put a compact copy in its place.
    if (out.hostMeta == nullptr || out.hostMeta != out.buffers[kPoolDepthMeta])
        out.hostMeta = wide[2];
    // The record goes into the wide frame's own host metadata, even when the output carries the
    // compact copy.
    SDoFSavePCECalibToHostMetaData(wide[2]);
    const bool q352 = m_device == 175;
    if (!q352 && m_device != 172 && m_device != 173) {
        KFX_ERROR("Unsupported device for Wide/SuperWide");
        return false;
    }
    // The passes run through the internal buffers; each later pass writes the last pass's maps.
    if (!RearWideBuffersGet() ||
        (twoPass && (out.buffers[kPoolDx] == nullptr || out.buffers[kPoolDy] == nullptr))) {
        KFX_ERROR("no internal buffers for the wide/super-wide depth\n");
        ++m_droppedFrames;
        return false;
    }
    PDEPowerUp(in.inputChannel);
    uint32_t kind = 0;
    m_drv->ResetWMAChannels();
    if (!q352) {
        const uint32_t preset = twoPass ? kPresetCtmFirst : kPresetDiagonalFirst;
        if (!SDoFReconfigurePDE(preset, RearCacheFlag(preset))) {
            ++m_droppedFrames;
            return false;
        }
        m_drv->ResetWMAChannels();
        m_drv->setMemForOutputTileWma(3, IspDmaAddress(m_probingMaps[0]));
        m_drv->setMemForOutputTileWma(4, IspDmaAddress(m_probingMaps[1]));
        kind = twoPass ? kJobCtmFirst : kJobDiagonalFirst;
    } else {
        if (twoPass) {
            if (!SDoFReconfigurePDE(kPresetQ352First, false)) {
                ++m_droppedFrames;
                return false;
            }
            m_drv->ResetWMAChannels();
            // These three internal images are the inputs of the last pass: RearCtmLastPass reads
            // them back on read channels 2, 3 and 4.
            m_drv->SetWMAChannelBuffer(12, IspDmaAddress(m_fittingImage), kQ352Stride,
                                       kFittingImageBytes, 0);
            m_drv->SetWMAChannelBuffer(13, IspDmaAddress(m_tiledCopy), kQ352Stride, kTiledCopyBytes,
                                       0);
            m_drv->SetWMAChannelBuffer(14, IspDmaAddress(m_stereoScratch), kQ352ScratchStride,
                                       kStereoScratchBytes, 0);
            kind = kJobQ352First;
        } else {
            // Type "none" first: the single pass's image is built afresh for every pair.
            m_regsType = kNoRegsType;
            if (!SDoFReconfigurePDE(kPresetQ352Single, false)) {
                ++m_droppedFrames;
                return false;
            }
            m_drv->ResetWMAChannels();
            // The single pass writes straight into the output map. The outputs check above has
            // already made sure that this buffer exists when twoPass is false.
            m_drv->SetWMAChannel(0, out.buffers[kPoolNormDx], 0);
            kind = kJobQ352Single;
        }
        // The matched points go behind the 64-byte header, at whose start the point count is found
        // later. Without a fitting buffer the pass still runs, with channel 5 left unset.
        if (m_rearFitBuffer)
            m_drv->SetWMAChannel(5, m_rearFitBuffer, kRearFitHeaderBytes);
        m_drv->SetShiftParams();
        RearDisparityFactors();
    }
    // The wide image is on read channel 0 and the super-wide one on channel 1, whichever frame
    // arrived first.
    m_drv->SetRMAChannel(kPdeRma0, IspDmaAddress(wide[0]->PlaneAddress(0)), ImageBytes(wide[0]));
    m_drv->SetRMAStride(kPdeRma0, wide[0]->Stride(0));
    m_drv->SetRMAChannel(kPdeRma1, IspDmaAddress(superWide[0]->PlaneAddress(0)),
                         ImageBytes(superWide[0]));
    m_drv->SetRMAStride(kPdeRma1, superWide[0]->Stride(0));
    m_drv->DMAResetStatus();
    // Kept for the dumps of later passes and of the results, so that a pair's files share one tag.
    // The metadata was checked for null above.
    m_rearJobTag = RearMeta(wide[1])->syncWord.syncTag & kSyncTagMask;
    StartJob(kind, kPdeKickBothReads);
    return true;
}

bool CPDEProc::SDoFHandleDiagonalFirstPassDone() {
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    // Taken before the next preset is programmed, as the device 175 handler does too. The fitting
    // request sends this value later.
    m_rear.sensorScale = m_drv->DepthConfig().sensorScale;
    RearDump(8, m_rearDump[1], m_probingMaps[0], kDr0DumpBytes, "PDE-SDOF-%08x-DR0.raw",
             m_rearJobTag);
    RearDump(9, m_rearDump[1], m_probingMaps[1], kDr1DumpBytes, "PDE-SDOF-%08x-DR1.raw",
             m_rearJobTag);
    // The branch is chosen again from the output flags, not from jobKind, so the flags must still
    // be what they were when the first pass was chosen.
    const bool twoPass = (out.config.flags & kRearTwoPassFlag) != 0;
    const uint32_t preset = twoPass ? kPresetCtmSecond : kPresetDiagonalSecond;
    if (!SDoFReconfigurePDE(preset, RearCacheFlag(preset))) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->ResetWMAChannels();
    if (twoPass) {
        m_drv->SetWMAChannelBuffer(12, IspDmaAddress(m_fittingImage), kCtmStride,
                                   kFittingImageBytes, 0);
        m_drv->SetWMAChannelBuffer(13, IspDmaAddress(m_tiledCopy), kCtmStride, kTiledCopyBytes, 0);
        m_drv->SetWMAChannelBuffer(14, IspDmaAddress(m_stereoScratch), kCtmScratchStride,
                                   kStereoScratchBytes, 0);
    } else {
        m_drv->setMemForOutputTileWma(0, IspDmaAddress(m_tiledCopy));
    }
    if (m_rearFitBuffer)
        m_drv->SetWMAChannel(5, m_rearFitBuffer, kRearFitHeaderBytes);
    // The two maps the first pass wrote are now the inputs, in place of the camera images.
    m_drv->SetRMAChannel(kPdeRma0, IspDmaAddress(m_probingMaps[0]), kInternalMapBytes);
    m_drv->SetRMAChannel(kPdeRma1, IspDmaAddress(m_probingMaps[1]), kInternalMapBytes);
    m_drv->SetShiftParams();
    RearDisparityFactors();
    m_drv->DMAResetStatus();
    StartJob(twoPass ? kJobCtmSecond : kJobDiagonalSecond, kPdeKickBothReads);
    return true;
}

bool CPDEProc::SDoFHandleDiagonalSecondPassDone() {
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    RearDump(10, m_rearDump[1], m_tiledCopy, kTiledDumpBytes, "PDE-SDOF-%08x-WSW_NORMDX.raw",
             m_rearJobTag);
    // This comes before the checks, so the matched points of the finished pass are taken over even
    // when the last pass cannot be started.
    SdoFUpdateGMSData();
    CBuffer* normDx = out.buffers[kPoolNormDx];
    if (normDx == nullptr ||
        !SDoFReconfigurePDE(kPresetDiagonalGdr, RearCacheFlag(kPresetDiagonalGdr))) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->GDRSetRMAChannel(0, IspDmaAddress(m_tiledCopy), kTiledCopyBytes);
    m_drv->GDRSetWMAChannel(3, IspDmaAddress(normDx->PlaneAddress(0)), normDx->PlaneSize(0));
    m_drv->DMAResetStatus();
    // This job is started with kGdrLine, unlike the other passes here, which leave StartJob's line
    // argument at its default.
    StartJob(kJobDiagonalGdr, kPdeKickGdr, kGdrLine);
    return true;
}

// Last pass of both DX/DY chains, for devices 172 and 173 as well as 175; the caller supplies the
// preset and the kind. Write channels 12 and 13 pointed at internal images in the pass before.
// Here they move to the output maps, while those images become inputs.
bool CPDEProc::RearCtmLastPass(uint32_t preset, uint32_t kind) {
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    SdoFUpdateGMSData();
    CBuffer* dx = out.buffers[kPoolDx];
    CBuffer* dy = out.buffers[kPoolDy];
    if (dx == nullptr || dy == nullptr || !SDoFReconfigurePDE(preset, RearCacheFlag(preset))) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->ResetWMAChannels();
    m_drv->SetWMAChannel(12, dx, 0);
    m_drv->SetWMAChannel(13, dy, 0);
    m_drv->SetRMAChannel(kPdeRma2, IspDmaAddress(m_fittingImage), kFittingImageBytes);
    m_drv->SetRMAChannel(kPdeRma3, IspDmaAddress(m_tiledCopy), kTiledCopyBytes);
    m_drv->SetRMAChannel(kPdeRma4, IspDmaAddress(m_stereoScratch), kStereoScratchBytes);
    m_drv->DMAResetStatus();
    StartJob(kind, kPdeKickCombined);
    return true;
}

bool CPDEProc::SDoFHandleDiagonalSecondPassCTMDone() {
    return RearCtmLastPass(kPresetCtmLast, kJobCtmLast);
}

bool CPDEProc::SDoFHandleQ352FirstdPassCTMDone() {
    m_rear.sensorScale = m_drv->DepthConfig().sensorScale;
    return RearCtmLastPass(kPresetQ352Last, kJobQ352Last);
}

// True means a further pass was started and the pair is still running. False covers two cases: a
// handler could not start its pass, or no pass follows, as for kinds 11, 14, 15 and 17, which
// reach the default.
bool CPDEProc::RearPassDone() {
    switch (jobKind) {
    case 7:
        return SDoFHandleFramesSIP0Done();
    case kJobDiagonalFirst:
    case kJobCtmFirst:
        return SDoFHandleDiagonalFirstPassDone();
    case kJobDiagonalSecond:
        return SDoFHandleDiagonalSecondPassDone();
    case kJobCtmSecond:
        return SDoFHandleDiagonalSecondPassCTMDone();
    case kJobQ352First:
        return SDoFHandleQ352FirstdPassCTMDone();
    default:
        return false;
    }
}

void CPDEProc::SDoFTriggerGMSLoopWSW() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const bool currentIsSuperWide = in.inputChannel == 4;
    const sMetaData* current = RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    const sMetaData* held = RearMeta(m_rearPair.count > 1 ? m_rearPair.buffers[1] : nullptr);
    const sMetaData* superWide = currentIsSuperWide ? current : held;
    const sMetaData* wide = currentIsSuperWide ? held : current;
    if (superWide == nullptr || wide == nullptr)
        return;
    // Refuses while an earlier request is unanswered or the super-wide lens is moving. It stands
    // before the pool access, so a refusal has no buffer to give back.
    if (!depth::RearRequestPossible(m_rear, static_cast<uint16_t>(superWide->af.focusStatus)))
        return;
    const int16_t shift = m_drv->GetShiftParams()->predOffsetX;
    CBufferPool* pool = Pool(PoolIndex(4, 0, CPDEPROC_POOL_GMS_LOOP_IN));
    if (pool == nullptr) {
        KFX_ERROR("no PDE output buffer pool for CPDEPROC_POOL_GMS_LOOP_IN, shifts=%d", shift);
        return;
    }
    CBuffer* request = WithMemory(pool->Get(0));
    // A buffer too small for the record is treated like an empty pool, since the fixed-offset
    // writes below would run past its end.
    if (request && request->PlaneSize(0) < sGmsRequestLayout::kBytes) {
        request->Release();
        request = nullptr;
    }
    if (request == nullptr || m_rearRecord == nullptr) {
        if (request)
            request->Release();
        KFX_ERROR("buffer unavailable for PCEAlgo GMS Loop");
        return;
    }
    const sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    const uint32_t tag = superWide->syncWord.syncTag & kSyncTagMask;
    // 640 x 480 has a ratio of 1.33 and gives 480; 640 x 360 has 1.78 and gives 360. A zero height
    // skips the division and also gives 360.
    const uint32_t height =
        out.config.height != 0 && static_cast<double>(out.config.width) / out.config.height < 1.5
            ? kRequestHeightTall
            : kRequestHeightWide;
    const bool dumps = m_rearDump[0] != 0 && RearDumpPeriodAllows(m_rearDump[1]);
    const uint32_t dumpBits = dumps ? m_rearDump[0] : 0;
    auto* record = static_cast<uint8_t*>(request->PlaneAddress(0));
    std::memset(record, 0, sGmsRequestLayout::kBytes);
    Put(record, sGmsRequestLayout::kSyncTag, &tag, sizeof tag);
    Put(record, sGmsRequestLayout::kSensorScale, &m_rear.sensorScale, sizeof m_rear.sensorScale);
    Put(record, sGmsRequestLayout::kHeight, &height, sizeof height);
    Put(record, sGmsRequestLayout::kShift, &shift, sizeof shift);
    // The request carries a copy, so rear frames that update m_rearRecord afterwards do not change
    // what the fitting filter works on.
    Put(record, sGmsRequestLayout::kCalibration, m_rearRecord, sizeof *m_rearRecord);
    Put(record, sGmsRequestLayout::kDumpBits, &dumpBits, sizeof dumpBits);
    request->PayloadSet(0, sGmsRequestLayout::kBytes);
    // The request counts as sent only once the fitting filter has it: a lost one would leave
    // the loop waiting for an answer that never comes.
    if (CPipe* pipe = Output(OutputIndex(4, 0, CPDEPROC_OUTPUT_PCE_ALGO))) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = request;
        message.body.list.buffers[1] = m_rearFitBuffer;
        // The post does not wait. With a full pipe gmsSentTag keeps its old value, so the next
        // pair may send a request again.
        if (pipe->Post(&message, kfx::os::kNoWait) == 0)
            m_rear.gmsSentTag = tag;
        else
            KFX_ERROR("PDE2PCEAlgo full");
    }
    // Drops this method's own reference whether or not the post succeeded; a posted message holds
    // the buffer for its receiver, which releases it.
    request->Release();
    if (dumps) {
        char text[160];
        const auto& sw = superWide->distortion.cropWindow;
        const auto& w = wide->distortion.cropWindow;
        const int length =
            std::snprintf(text, sizeof text,
                          "SW-CROP=%d,%d,%d,%d, W-CROP=%d,%d,%d,%d WideFOCUS=%d, RefOffsetX %d\n",
                          w.x, w.y, w.width, w.height, sw.x, sw.y, sw.width, sw.height,
                          static_cast<int>(superWide->af.focusStatus), shift);
        if (length > 0)
            CDebugUtility::fileWrite(text, static_cast<uint32_t>(length), "PDE-SDOF-%08x-GMS.txt",
                                     tag);
    }
}
