// The depth filter's split phase-detection frame: the engine filters and decimates the two
// phase-detection views a sensor interleaves by lines into a disparity map and a score map for
// phase-detection auto-focus. The engine keeps the split image (preset 20) while the frames'
// geometry holds; a change of size, stride or binning pattern refits and resends it.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// Runs one split phase-detection frame through the engine, in two halves joined by a job. The
// first half checks the input and output buffers, makes sure the fitted image is in force, writes
// the map geometry into the frame's metadata, points the DMA channels at the buffers and starts
// the job. The second half optionally dumps the results, then posts both maps and that same
// metadata to auto-focus. m_splitPdFrame carries the metadata pointer from one half to the other,
// so the input buffer has to stay held until the second half is over.
constexpr uint32_t kSplitPdRegsType = 16;  // builds preset 20 without sending it
constexpr uint32_t kSplitPdLevel = 4095;
constexpr uint32_t kSplitPdJob = 6;
constexpr uint32_t kPdafTag = 40;
// Index into the output record's buffers for the disparity map; the next constant is the one for
// the score map. These are not engine channel numbers: score is pool 8, while write channel 8
// carries disparity.
constexpr size_t kDxPool = 7;
constexpr size_t kScorePool = 8;
constexpr int kPdafFullLogLevel = 10;

// Gives null for a missing, unmapped or too small buffer, so a non-null result can be read as a
// whole sMetaData.
sMetaData* SplitPdMeta(const CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr ||
        buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(buffer->PlaneAddress(0));
}

uint32_t ImageBytes(const CBuffer* buffer) {
    // A payload of 0 counts as not set and falls back to the full plane size.
    return buffer->Payload(0) ? buffer->Payload(0) : buffer->PlaneSize(0);
}

bool PatternOf(const sMetaData& meta) {
    return meta.binW != 0 || meta.binH != 0;
}

}  // namespace

// Returns true only when the image in force matches this frame. It reads the metadata without a
// null check, so SplitPdHandleFrame must have validated buffer 1 first.
bool CPDEProc::SplitPDReconfigurePCE(uint32_t preset) {
    const sInputRecord& in = m_inputs[CPDE_USECASE_SPLIT_PD];
    const sMetaData* meta = SplitPdMeta(in.buffers[1]);
    if (preset != m_regsType) {
        PDEPowerUp(in.inputChannel);
        // A rebuilt preset has lost its fit, so the cached mode is cleared to force SetSplitPDMode
        // below even for unchanged geometry.
        m_splitPdMode = {};
        int result;
        {
            const CScopedLock lock(m_calibrationLock);
            result = m_drv->PrepareCfgUncalibrated(preset, m_depthConfigTag);
        }
        // An image that was not built is not in force: the frame does not run on it.
        if (result != 0) {
            // With no valid type recorded, the next frame differs from its preset and builds
            // again.
            m_regsType = kNoRegsType;
            return false;
        }
        m_regsType = preset;
    }
    // The key holds the width before rounding, so 4030 and 4028 count as different modes although
    // both are fitted as 4028.
    const sSplitPdModeCache mode{meta->splitPD.width, meta->splitPD.height, meta->splitPD.stride, 0,
                                 PatternOf(*meta),    kSplitPdLevel,        kSplitPdLevel};
    // Width 0 marks an empty cache.
    if (m_splitPdMode.width != 0 && mode == m_splitPdMode)
        return true;
    // The width is rounded down to a multiple of 4 and the stride passed in units of 32 bytes:
    // 4030 becomes 4028, and 8064 becomes 252.
    if (m_drv->SetSplitPDMode(mode.width & ~3u, mode.height, mode.stride / 32, false, mode.levelA,
                              mode.levelB, mode.pattern != 0) != 0) {
        // Not sent: the next frame fits and sends it again.
        m_splitPdMode = {};
        // m_regsType keeps the preset, so the retry skips the build and repeats only the fit.
        return false;
    }
    m_splitPdMode = mode;
    return true;
}

// Returns true only once a job has been started. Missing buffers return false without counting a
// drop; a failed fit or oversized maps also raise m_droppedFrames.
bool CPDEProc::SplitPdHandleFrame() {
    sInputRecord& in = m_inputs[CPDE_USECASE_SPLIT_PD];
    sOutputRecord& out = m_outputs[CPDE_USECASE_SPLIT_PD];
    CBuffer* image = in.bufferCount > 0 ? in.buffers[0] : nullptr;
    sMetaData* meta = in.bufferCount > 1 ? SplitPdMeta(in.buffers[1]) : nullptr;
    CBuffer* dx = out.buffers[kDxPool];
    CBuffer* score = out.buffers[kScorePool];
    if (image == nullptr || image->PlaneAddress(0) == nullptr || meta == nullptr || dx == nullptr ||
        score == nullptr)
        return false;
    m_splitPdFrame = {kfx::os::TimeBaseMicroseconds(), meta};
    const sSplitPDMetaData& pd = meta->splitPD;
    // The dump length covers both views but is capped at the plane: 8064 * 480 * 2 is 7741440
    // bytes, cut to 65536 for a 64 KB buffer.
    if (m_splitPdDump != 0)
        CDebugUtility::fileWrite(
            image->PlaneAddress(0), std::min(pd.stride * pd.height * 2, image->PlaneSize(0)),
            "PDE-SPLITPD-Sensor-output-%08x.raw", static_cast<unsigned>(meta->frameNumber));
    if (!SplitPDReconfigurePCE(kSplitPdRegsType)) {
        ++m_droppedFrames;
        return false;
    }
    // The origin is the region's plus the readout start, so a region at 100,40 with a readout
    // start of 8,4 gives 108,44.
    const sSplitPdMeta result =
        m_drv->GetSplitPdMetaData(static_cast<uint16_t>(pd.region.x + meta->readoutStartX),
                                  static_cast<uint16_t>(pd.region.y + meta->readoutStartY));
    // Written into the frame's own metadata, which is how the geometry reaches auto-focus. The
    // initialiser is positional and depends on the field order of sSplitPDShiftMap.
    sSplitPDShiftMap& map = meta->splitPD.shiftMap;
    map = {result.left,   result.top,     result.right,   result.bottom, result.width,
           result.height, result.strideA, result.strideB, result.phase,  result.scale};
    // The engine writes sizeY lines of each map: a buffer that cannot hold them is not written.
    const uint32_t dxBytes = uint32_t{map.sizeY} * map.byteStrideDX;
    const uint32_t scoreBytes = uint32_t{map.sizeY} * map.byteStrideScore;
    // For example, 54 lines of 16000 bytes need 864000, more than a 524288-byte buffer; an exact
    // fit passes.
    if (dxBytes > dx->PlaneSize(0) || scoreBytes > score->PlaneSize(0)) {
        KFX_ERROR("split PD maps of %u and %u bytes, buffers of %u and %u\n", dxBytes, scoreBytes,
                  dx->PlaneSize(0), score->PlaneSize(0));
        ++m_droppedFrames;
        return false;
    }
    m_drv->ResetWMAChannels();
    m_drv->SetWMAChannelBuffer(8, IspDmaAddress(dx->PlaneAddress(0)), map.byteStrideDX, dxBytes, 0);
    m_drv->SetWMAChannelBuffer(10, IspDmaAddress(score->PlaneAddress(0)), map.byteStrideScore,
                               scoreBytes, 0);
    const auto* pixels = static_cast<const uint8_t*>(image->PlaneAddress(0));
    m_drv->SetRMAChannel(kPdeRma0, IspDmaAddress(pixels), ImageBytes(image));
    // The views alternate line by line, so the second begins one stride after the first.
    m_drv->SetRMAChannel(kPdeRma1, IspDmaAddress(pixels + pd.stride), ImageBytes(image));
    m_drv->DMAResetStatus();
    // Comes last because the job uses the channel addresses set above.
    StartJob(kSplitPdJob, kPdeKickBothReads);
    return true;
}

void CPDEProc::SplitPdHandleFrameDone() {
    const sOutputRecord& out = m_outputs[CPDE_USECASE_SPLIT_PD];
    const sMetaData* meta = m_splitPdFrame.meta;
    if (m_splitPdDump != 0 && meta != nullptr) {
        const sSplitPDMetaData& pd = meta->splitPD;
        const sSplitPDShiftMap& map = pd.shiftMap;
        const auto id = static_cast<unsigned>(meta->frameNumber);
        if (const CBuffer* dx = out.buffers[kDxPool])
            CDebugUtility::fileWrite(dx->PlaneAddress(0), uint32_t{map.byteStrideDX} * map.sizeY,
                                     "PDE-SPLITPD-Dx-%08x.raw", id);
        if (const CBuffer* score = out.buffers[kScorePool])
            CDebugUtility::fileWrite(score->PlaneAddress(0),
                                     uint32_t{map.byteStrideScore} * map.sizeY,
                                     "PDE-SPLITPD-Score-%08x.raw", id);
        char text[256];
        const int length = std::snprintf(
            text, sizeof text,
            "TS=%llu\nInput: WHS %d,%d,%d RO ROI XYWH=%d,%d,%d,%d, OffsetToOrigin XY=%d,%d. "
            "\nOutput: startX %d, startY %d, endX %d, endY %d, sizeX %d, sizeY %d, byteStrideDX "
            "%d, byteStrideScore %d, offset %d, scale %d\n",
            static_cast<unsigned long long>(meta->timestamp), static_cast<int>(pd.width),
            static_cast<int>(pd.height), static_cast<int>(pd.stride), pd.region.x, pd.region.y,
            static_cast<int>(pd.region.width), static_cast<int>(pd.region.height),
            meta->readoutStartX, meta->readoutStartY, map.startX, map.startY, map.endX, map.endY,
            map.sizeX, map.sizeY, map.byteStrideDX, map.byteStrideScore, map.offset, map.scale);
        // snprintf returns the untruncated length, so strlen supplies the number of bytes really
        // in the buffer.
        if (length > 0)
            CDebugUtility::fileWrite(text, static_cast<uint32_t>(std::strlen(text)),
                                     "PDE-SplitPD-%08x-Meta.txt", id);
        // The count falls only here, so a frame dropped after its sensor image was dumped does not
        // use it up.
        --m_splitPdDump;
    }
    SplitPDSendToPDAF();
}

void CPDEProc::SplitPDSendToPDAF() {
    const sInputRecord& in = m_inputs[CPDE_USECASE_SPLIT_PD];
    const sOutputRecord& out = m_outputs[CPDE_USECASE_SPLIT_PD];
    CPipe* pipe = Output(out.pipes[4]);
    if (pipe == nullptr || out.buffers[kDxPool] == nullptr)
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, kPdafTag, kKfxMsgBufferListSize);
    message.body.list.count = 3;
    // The receiver tells the buffers apart by position: disparity, score, metadata.
    message.body.list.buffers[0] = out.buffers[kDxPool];
    message.body.list.buffers[1] = out.buffers[kScorePool];
    message.body.list.buffers[2] = in.bufferCount > 1 ? in.buffers[1] : nullptr;
    // Posting never waits: if it fails, this result is not retried, and the loss is logged only at
    // debug level 10 or higher.
    if (pipe->Post(&message, kfx::os::kNoWait) == 0 || DbgLevelGet() < kPdafFullLogLevel)
        return;
    // Without metadata the capture time is 0, and the logged delay is then the whole time base.
    const uint64_t capture = m_splitPdFrame.meta ? m_splitPdFrame.meta->timestamp : 0;
    const uint64_t now = kfx::os::TimeBaseMicroseconds();
    KFX_ERROR("PDE2PDAF full, ic %llx now %llx %.3fms!", static_cast<unsigned long long>(capture),
              static_cast<unsigned long long>(now),
              static_cast<double>(static_cast<float>(now - capture)) / 1000.0);
}
