// The depth filter's front pair: the infrared frame runs its structured-light job and is kept;
// the colour frame that follows drives a first pass over its own image and a second pass that
// matches the kept infrared image against the first pass's tiled output. Both passes' results
// leave through the infrared frame's output set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/system_config.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/depth/filter/rear_frames.h"
#include "camera/depth/filter/rear_host_meta.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/memory/cache.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint32_t kFrontMaxPixels = 602112;
constexpr uint32_t kFrontFirstPassPreset = 13;
constexpr uint32_t kFrontSecondPassPreset = 14;
constexpr uint32_t kFrontScanPreset = 15;
constexpr uint32_t kFittingScanArmed = 4;
constexpr uint32_t kTiledChannel = 4;
constexpr uint32_t kCounterChannel = 5;
constexpr uint32_t kCounterOffset = 64;
constexpr uint32_t kInternalMapStride = 1216;
constexpr uint32_t kFittingImageStride = 448;
constexpr uint32_t kMergedOutput = 2;
constexpr uint32_t kDumpNormDx = 3;
constexpr uint32_t kDumpNormDx2 = 13;

enum ePool : size_t { kPool0 = 0, kPool1, kPool2, kPool3, kPool4, kPool6 = 6 };

uint32_t BufferBytes(const CBuffer* buffer) {
    return buffer->Payload(0) ? buffer->Payload(0) : buffer->PlaneSize(0);
}

std::span<uint8_t> Bytes(const CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr)
        return {};
    return {static_cast<uint8_t*>(buffer->PlaneAddress(0)), buffer->PlaneSize(0)};
}

}  // namespace

void CPDEProc::FrontStereoHandleFrameIr() {
    StoreAdjacentInputBuffers(CPDE_USECASE_FRONT_STEREO);
}

bool CPDEProc::FrontReconfigurePDE(uint32_t preset, bool updateCache) {
    if (preset == m_regsType)
        return true;
    const sCIspCmdChKestrelCalibration* calibration = m_calibration;
    const sMetaData* ir =
        rear_frames::RearMeta(m_rearPair.count > 1 ? m_rearPair.buffers[1] : nullptr);
    if (calibration == nullptr || ir == nullptr)
        return false;
    const sOutputRecord& out = m_outputs[CPDE_USECASE_FRONT_STEREO];
    PDEPowerUp(m_inputs[CPDE_USECASE_FRONT_STEREO].inputChannel);
    int result;
    {
        const CScopedLock lock(m_calibrationLock);
        result = m_drv->PrepareCfgFennel(*calibration, preset, m_depthConfigTag, out.config.width,
                                         out.config.height, false, 0, 0, ir->depthCropOffset.x,
                                         ir->depthCropOffset.y, updateCache);
    }
    // An image that was not sent is not in force: the next pair builds it again.
    m_regsType = result == 0 ? preset : kNoRegsType;
    return result == 0;
}

bool CPDEProc::FrontStereoHandleFrameRGB() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_FRONT_STEREO];
    const sOutputRecord& out = m_outputs[CPDE_USECASE_FRONT_STEREO];
    CBuffer* image = in.bufferCount > 0 ? in.buffers[0] : nullptr;
    const uint64_t pixels = uint64_t{out.config.width} * out.config.height;
    if (!out.valid || out.buffers[kPool6] == nullptr || pixels > kFrontMaxPixels ||
        m_calibration == nullptr || image == nullptr || image->PlaneAddress(0) == nullptr ||
        m_rearPair.count == 0)
        return false;
    if (!m_drv->SetInputFormat(1, 0, image->Stride(0)))
        return false;
    m_frontStartTime = kfx::os::TimeBaseMicroseconds();
    if (!FrontReconfigurePDE(kFrontFirstPassPreset, stereoJobDone == 0)) {
        ++m_droppedFrames;
        return false;
    }
    if (!RearWideBuffersGet()) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->setMemForOutputTileWma(kTiledChannel, IspDmaAddress(m_stereoScratch));
    m_drv->SetRMAChannel(1, IspDmaAddress(image->PlaneAddress(0)), BufferBytes(image));
    m_drv->SetRMAStride(1, image->Stride(0));
    m_drv->DMAResetStatus();
    if (in.bufferCount > 2)
        rear_host_meta::StereoImagePut(
            Bytes(in.buffers[2]),
            {static_cast<const uint8_t*>(image->PlaneAddress(0)),
             std::min<size_t>(rear_frames::ImageBytes(image), image->PlaneSize(0))});
    StartJob(4, kPdeKickRead1);
    return true;
}

bool CPDEProc::FrontStereoHandleFrameFirstPassDone() {
    const sOutputRecord& out = m_outputs[CPDE_USECASE_FRONT_STEREO];
    CBuffer* ir = m_rearPair.count > 0 ? m_rearPair.buffers[0] : nullptr;
    if (ir == nullptr || ir->PlaneAddress(0) == nullptr || m_stereoScratch == nullptr)
        return false;
    m_drv->ResetWMAChannels();
    if (!m_drv->SetInputFormat(3, 1, ir->Stride(0)))
        return false;
    const bool scan = m_fittingState == kFittingScanArmed &&
                      rear_host_meta::ScanRequested(Bytes(m_frontColourHostMeta));
    if (!FrontReconfigurePDE(scan ? kFrontScanPreset : kFrontSecondPassPreset, false)) {
        ++m_droppedFrames;
        return false;
    }
    m_drv->SetShiftParams();
    m_frontStartTime = kfx::os::TimeBaseMicroseconds();
    m_drv->SetRMAChannel(0, IspDmaAddress(ir->PlaneAddress(0)), BufferBytes(ir));
    m_drv->SetRMAStride(0, ir->Stride(0));
    m_drv->SetRMAChannel(1, IspDmaAddress(m_stereoScratch), kStereoScratchBytes);
    const auto wma = [&](uint32_t ch, size_t pool, uint32_t offset) {
        if (out.buffers[pool])
            m_drv->SetWMAChannel(ch, out.buffers[pool], offset);
    };
    wma(kCounterChannel, kPool2, kCounterOffset);
    wma(8, kPool0, 0);
    wma(9, kPool1, 0);
    if (m_fittingState == kFittingScanArmed && KestrelGMCRunPossible() && FittingBuffersGet()) {
        if (!out.buffers[kPool2])
            m_drv->SetWMAChannelBuffer(kCounterChannel, IspDmaAddress(m_counterArea),
                                       kFittingCounterBytes, kFittingCounterBytes, kCounterOffset);
        for (uint32_t k = 0; k < 2; ++k) {
            if (out.buffers[kPool0 + k])
                continue;
            if (m_probingMaps[k] == nullptr)
                m_probingMaps[k] = static_cast<uint8_t*>(
                    IspSharedMalloc(kInternalMapBytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
            if (m_probingMaps[k])
                m_drv->SetWMAChannelBuffer(8 + k, IspDmaAddress(m_probingMaps[k]),
                                           kInternalMapStride, kInternalMapBytes, 0);
        }
        m_drv->SetWMAChannelBuffer(10, IspDmaAddress(m_fittingImage), kFittingImageStride,
                                   kFittingImageBytes, 0);
    }
    wma(0, kPool6, 0);
    m_drv->DMAResetStatus();
    StartJob(5, kPdeKickBothReads);
    return true;
}

void CPDEProc::FrontStereoHandleFrameSecondPassDone() {
    sOutputRecord& out = m_outputs[CPDE_USECASE_FRONT_STEREO];
    if (CBuffer* counter = out.buffers[kPool2]) {
        const auto n = static_cast<uint16_t>(m_drv->GetWMADataCounter(kCounterChannel));
        if (counter->PlaneSize(0) >= kCounterOffset) {
            std::memcpy(counter->PlaneAddress(0), &n, sizeof n);
            kfx::memory::CacheClean(counter->PlaneAddress(0), kCounterOffset);
        }
    }
    if (m_fittingState == kFittingScanArmed && KestrelGMCRunPossible()) {
        m_kestrelUseCase = CPDE_USECASE_FRONT_STEREO;
        KestrelGMCRun();
    }
    FrontStereoHandleFrameDoneMetaData(m_drv->GetPSBDepthBin0());

    const sSysConfig* config =
        CSysConfigSource::Provider() ? CSysConfigSource::Provider()->SysConfigGet() : nullptr;
    const bool merged = config && config->frontStereoMerge == kMergedOutput &&
                        out.buffers[kPool3] && out.buffers[kPool6];
    if (merged) {
        rear_host_meta::MergeGaps(Bytes(out.buffers[kPool3]), Bytes(out.buffers[kPool6]),
                                  out.buffers[kPool3]->Stride(0), out.config.width,
                                  out.config.height);
        kfx::memory::CacheClean(out.buffers[kPool3]->PlaneAddress(0),
                                out.buffers[kPool3]->PlaneSize(0));
    }
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, static_cast<uint32_t>(out.tag),
                                   static_cast<uint32_t>(kKfxMsgBufferListSize));
    message.body.list.count = merged ? 6 : 7;
    message.body.list.buffers[0] = out.hostMeta;
    for (size_t k = 0; k < 5; ++k)
        message.body.list.buffers[1 + k] = out.buffers[k];
    if (!merged)
        message.body.list.buffers[6] = out.buffers[kPool6];
    // A full frame pipe loses the pair's outputs; they go back with the set.
    if (CPipe* pipe = Output(out.pipes[0]))
        pipe->Post(&message, kfx::os::kNoWait);

    const sMetaData* ir =
        rear_frames::RearMeta(m_rearPair.count > 1 ? m_rearPair.buffers[1] : nullptr);
    const uint32_t tag = ir ? ir->syncWord.syncTag & 0xFFFFFF : 0;
    const uint32_t period = m_rearDump[1];
    for (auto [bit, pool, name] : {std::tuple{kDumpNormDx, kPool3, "PDE-SDOF-%08x-NormDx.raw"},
                                   std::tuple{kDumpNormDx2, kPool6, "PDE-SDOF-%08x-NormDx2.raw"}})
        if (const CBuffer* b = out.buffers[pool])
            RearDump(bit, period, b->PlaneAddress(0), BufferBytes(b), name, tag);
    stereoJobDone = 1;
}

void CPDEProc::FrontStereoHandleFrameDoneMetaData(uint32_t nearestBinCount) {
    sCIspMetaDataSharedDepth* block = rear_frames::RearDepthBlock(
        m_rearPair.count > 2 ? m_rearPair.buffers[2]
                             : m_outputs[CPDE_USECASE_FRONT_STEREO].hostMeta);
    if (block == nullptr)
        return;
    block->frontStereo = 1;
    block->frontNearestBinCount = nearestBinCount;
    FittingFieldsWrite(*block, offsetof(sCIspMetaDataSharedDepth, frontFitting), true);
    const sRegsShiftParams* shift = m_drv->GetShiftParams();
    block->referenceOffset = shift->predOffsetX;
    block->predOffsetY = shift->predOffsetY;
    block->viewScale = shift->viewScale;
    block->s2dIntercept = shift->s2dIntercept;
    block->s2dSlope = shift->s2dSlope;
}
