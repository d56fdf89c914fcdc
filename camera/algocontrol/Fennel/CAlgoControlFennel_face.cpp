// The face-detection block of a frame: its input crop, its pre-processing maps and their layout
// in the frame's metadata.

#include <cstring>

#include "camera/IspDrivers/CISPAHFDDrv.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The detector's second input format, as the block's driver knows it.
constexpr uint32_t kFdFirstFormat = 0;
// FDSetup takes any nonzero fdInputFormat to mean this one, so a stored 2 still reaches the driver
// as 1.
constexpr uint32_t kFdSecondFormat = 1;
// The read cache the pre-processing loads its parameters through.
constexpr uint8_t kFdPreCacheMode = 2;

}  // namespace

// Works in two stages. The sizes come first and need only a valid window. The maps come second and
// also need detection to be on, a frame that is not exempt and parameters made for the same map
// size. What FDProcess later needs travels in the frame's metadata, in fdResult, which is written
// only when the second stage is reached in full.
void CAlgoControlFennel::FDSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    // Cleared before the first return, so a frame that stops early can't show the done flag or the
    // map layout of the frame before it.
    d.fdDone = 0;
    d.fdMapInfo = {};
    sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                       ? static_cast<sMetaData*>(f.meta->PlaneAddress(0))
                       : nullptr;
    CISPAHFDDrv* fd = fc.hFDDrv;
    if (!m || !fd)
        return;
    // Stills, the second exposure of a SIFR frame and one-shot captures get no detection.
    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    const bool sifrFrame = m->ae.bracketingActive != 0;
    const bool noFdFrame = m->captureRequestPending;
    const bool exempt = still || sifrFrame || noFdFrame;

    // The sizes follow the capture's extra-output window whenever it gave one, so that the maps
    // are known before detection is asked for.
    if (m->fdCfgValid) {
        // The halving below works on a copy: the metadata keeps the window as the capture gave it,
        // and FDProcess puts that one in the header.
        sBTRect crop = m->fdRect;
        if (d.fdHalfWidth) {
            // Only the horizontal values are halved, and the low bit is then dropped to keep them
            // even. An x of 103 gives 51, then 50; a width of 641 gives 320.
            crop.x = (crop.x >> 1) & ~1;
            crop.width = (crop.width >> 1) & ~1u;
        }
        const auto ow = static_cast<uint16_t>(m->fdOutSize.width);
        const auto oh = static_cast<uint16_t>(m->fdOutSize.height);
        fd->SetInputPictureSize(static_cast<uint16_t>(d.clrOutWidth >> d.fdHalfWidth),
                                static_cast<uint16_t>(d.clrOutHeight), &crop);
        // The driver gets the output size and its double, and answers with two width and height
        // pairs in fdMapSize. The first pair is what the parameters are checked against below.
        fd->SetPREOutputSize(ow, oh, static_cast<uint16_t>(ow * 2), static_cast<uint16_t>(oh * 2),
                             &d.fdMapSize[0], &d.fdMapSize[1], &d.fdMapSize[2], &d.fdMapSize[3]);
        d.fdPREMapSize = fd->GetPREMapSize();
    }
    if (!d.FD || fdSuspended || exempt)
        return;
    if (d.fdPreInitPending) {
        // The size changes only together with the identifier. A set asked for again under the same
        // identifier is loaded again, but keeps the size recorded for it, whatever fdPreSizeReq
        // holds.
        if (d.fdPreCfgIdReq != d.fdPreCfgId) {
            d.fdPreCfgId = d.fdPreCfgIdReq;
            d.fdPreSize[0] = static_cast<uint16_t>(d.fdPreSizeReq[0]);
            d.fdPreSize[1] = static_cast<uint16_t>(d.fdPreSizeReq[1]);
        }
        fd->ConfigPREAXIGenCache(kFdPreCacheMode);
        fd->PREInit(&d.fdPreInitData);
        fd->SetCoefK(d.fdCoefK);
    }
    // The maps run only where the parameters in force were made for their size.
    if (d.fdPreSize[0] != d.fdMapSize[0] || d.fdPreSize[1] != d.fdMapSize[1])
        return;
    sFDMapInfo& info = d.fdMapInfo;
    // The layout is kept in the channel and its first array is copied to the metadata below, so
    // this call has to come before that copy.
    fd->ComputePREMapsInfo(info.a, info.b, info.c, info.en);
    fd->ConfigInputPictureSize();
    fd->ConfigPREOutputSize();
    fd->SetInputPictureFormat(
        static_cast<eFDInputFormat>(d.fdInputFormat ? kFdSecondFormat : kFdFirstFormat));
    d.fdDone = 1;
    sFDResultMetaData& r = m->fdResult;
    // The length is that of the metadata's array, so info.a must hold at least as many bytes.
    std::memcpy(r.mapWords, info.a, sizeof(r.mapWords));
    r.fdPREMapSize = d.fdPREMapSize;
    r.fdInputSize = {d.fdInputSize[0], d.fdInputSize[1]};
    std::memcpy(r.fdMapSize, d.fdMapSize, sizeof(r.fdMapSize));
    r.fdPreCfgId = d.fdPreCfgId;
}

// Fills in the header of a face-detection buffer from the metadata of the frame in the entry, not
// from the channel's descriptor, which a later FDSetup may already have changed. The rate decides
// only whether the buffer is posted: the header is written either way.
void CAlgoControlFennel::FDProcess(uint64_t ch, sEntry* entry, CBuffer* fd) {
    sDescr& d = *Descr(ch);
    CISPAHFDDrv* drv = chRegConfig[ch].hFDDrv;
    // This generation's engine client keeps no face-detection register images: the driver reads
    // from none.
    if (drv)
        drv->SetReadRegConfig(nullptr);
    uint32_t divider = 1;
    // The first threshold below the level wins, so the thresholds have to fall from step to step.
    // With thresholds 80, 40, 10, 0 and dividers 2, 3, 5, 7, a level of 50 gives 3. A level equal
    // to a threshold does not pass it, and without a match the divider stays 1.
    if (d.fdRateEnable)
        for (size_t i = 0; i < kFdRateSteps; i++)
            if (d.fdRateLevel > fdRateThreshold[i]) {
                divider = fdRate[i];
                break;
            }
    // Decided before the counter moves: with a divider of 3 the counter runs 0, 1, 2, 0 and the
    // frames at 0 are posted. The counter also moves for a slave and for a frame without a buffer,
    // so the returns below don't shift the rhythm.
    const bool post = d.isGroupMaster && d.fdFrameCounter == 0;
    d.fdFrameCounter = static_cast<uint8_t>(d.fdFrameCounter + 1);
    // The comparison is not for equality, because the divider may have dropped below the counter
    // since the last frame.
    if (d.fdFrameCounter >= divider)
        d.fdFrameCounter = 0;
    if (!fd || !drv || !entry)
        return;
    CBuffer* meta = entry->count > kFrameBufferMetaData
                        ? CMsgQueue::Buffers(entry)[kFrameBufferMetaData]
                        : nullptr;
    const sMetaData* m = meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(meta->PlaneAddress(0))
                             : nullptr;
    // Summed in 64 bits so that a large extra size can't wrap round and pass the check against the
    // plane's size.
    const uint64_t payload = uint64_t{d.fdExtraSize} + drv->GetTMEMapSize() + sFDMapHeader::kBytes;
    if (!m || !fd->PlaneCount() || fd->PlaneSize(0) < payload) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ch=%llu face-detection buffer of %zu bytes holds no %llu-byte map",
                           static_cast<unsigned long long>(ch),
                           fd->PlaneCount() ? static_cast<size_t>(fd->PlaneSize(0)) : size_t{0},
                           static_cast<unsigned long long>(payload));
        return;
    }
    fd->PayloadSet(0, static_cast<uint32_t>(payload));
    auto* base = static_cast<uint8_t*>(fd->PlaneAddress(0));
    const auto at = reinterpret_cast<uint64_t>(base);
    const sFDResultMetaData& r = m->fdResult;
    sFDMapHeader h{};
    // The map words are byte offsets from the start of the buffer, and the header holds full
    // addresses: a word of 0x100 becomes base + 0x100.
    for (size_t i = 0; i < kFdMaps; i++)
        h.section[i] = at + r.mapWords[i];
    h.extra = at + sFDMapHeader::kBytes + r.fdPREMapSize;
    h.channel = static_cast<uint32_t>(ch);
    h.frameNumber = m->frameNumber;
    h.timestamp = m->timestamp;
    // The order is fixed: the window's x, y, width and height, the output size, then the two map
    // sizes.
    const uint16_t geometry[10] = {static_cast<uint16_t>(m->fdRect.x),
                                   static_cast<uint16_t>(m->fdRect.y),
                                   static_cast<uint16_t>(m->fdRect.width),
                                   static_cast<uint16_t>(m->fdRect.height),
                                   static_cast<uint16_t>(m->fdOutSize.width),
                                   static_cast<uint16_t>(m->fdOutSize.height),
                                   r.fdMapSize[0],
                                   r.fdMapSize[1],
                                   r.fdMapSize[2],
                                   r.fdMapSize[3]};
    std::memcpy(h.geometry, geometry, sizeof(h.geometry));
    h.preMapSize = r.fdPREMapSize;
    h.inputSize[0] = r.fdInputSize.width;
    h.inputSize[1] = r.fdInputSize.height;
    h.preCfgId = r.fdPreCfgId;
    h.cfgValid = m->fdCfgValid;
    // The fraction is cut off, not rounded: 2900.6 becomes 2900.
    h.objectDistance = static_cast<int16_t>(m->objectDistance);
    h.fvar = drv->GetFVAR();
    std::memcpy(base, &h, sizeof(h));
    if (!post)
        return;
    sFrameExtraInfo info{};
    info.frameNumber = m->frameNumber;
    PostToOutput(ch, CALGOCONTROL_OUTPUT_TME, &fd, 1, &info);
}
