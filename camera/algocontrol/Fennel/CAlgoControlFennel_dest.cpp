// The main processing's destinations of a frame: which outputs of the engine the flow is to
// feed, as a mask, with the DMA use flags that go with it.

#include <cstring>

#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Destination mask bits.
constexpr uint32_t kDestRawScaler1 = 0x2;
constexpr uint32_t kDestBackEnd = 0x80;
constexpr uint32_t kDestVisionA = 0x100;
constexpr uint32_t kDestVisionB = 0x200;
constexpr uint32_t kDestHueMap = 0x400;
constexpr uint32_t kDestHalfRes = 0x1800;
constexpr uint32_t kDestFull = 0x80FD;        // Raw, Bayer, colour and back end.
constexpr uint32_t kDestColourOnly = 0x807D;  // ... the colour block's own output.
constexpr uint32_t kDestRefresh = 0x807C;
constexpr uint32_t kDestPedestalOff = 0x30;

// DMA use flags.
constexpr size_t kDmaOut4 = 20;
constexpr size_t kDmaRawScaler1 = 21;
constexpr size_t kDmaRawOnly = 15;
constexpr size_t kDmaPipe0 = 12;
constexpr size_t kDmaDpm = 13;

constexpr size_t kWordMbnrA = 18;
constexpr size_t kWordMbnrC = 20;
constexpr size_t kWordPyramid = 24;

void Clear(uint8_t* dmaEn, std::initializer_list<size_t> entries) {
    for (size_t e : entries)
        dmaEn[e] = 0;
}

}  // namespace

void CAlgoControlFennel::DestSetupForPreservePedestal(uint64_t ch, size_t flow) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    Clear(fc.dmaEn, {9, 10, 11});
    fc.destMask[flow] &= ~kDestPedestalOff;
    if (fc.pHWRegConfig)
        fc.pHWRegConfig->WriteRegValue(PipeSelectRegister(kWordMbnrC), d.halfResOut ? 45 : 0x10016);
}

void CAlgoControlFennel::MainProcessingDestSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(f.meta->PlaneAddress(0))
                             : nullptr;
    const size_t flow = d.inMultiPass && d.pStillFlow ? 1 : 0;
    uint32_t& mask = fc.destMask[flow];
    uint8_t* dmaEn = fc.dmaEn;
    // The mesh DMA runs when the set-ups before gave scaler 0 a mesh for this frame or step (its
    // own, a strip's, or the one held from the last build).
    dmaEn[kDmaMesh] = d.meshReady;
    // Output 4's DMA runs while its stream is configured for the flow.
    dmaEn[kDmaOut4] = fc.out4En;
    // The vision outputs follow the key points, else the pipe-0 and depth-map outputs.
    auto visionBits = [&] {
        if (fc.keyNow) {
            mask |= kDestVisionA | kDestVisionB;
            return;
        }
        if (d.visionParam.pipe0En)
            mask |= kDestVisionA;
        if (d.visionParam.dpmOutEn)
            mask |= kDestVisionA | kDestVisionB;
    };
    const bool secondScaler = m && static_cast<uint32_t>(m->strobeMode) == 1;
    auto pdCheck = [&](bool withInfoModeOne) {
        const int32_t info = m ? m->ae.sequenceAux : 0;
        const bool pd = secondScaler && (info == -1 || (withInfoModeOne && info == 1) ||
                                         (m && m->captureMode == 13) || d.rawPDPEn);
        if (pd)
            mask |= kDestRawScaler1;
        dmaEn[kDmaRawScaler1] = pd;
    };
    // A frame that makes no pictures of its own runs no face detection.
    auto fdClear = [&] {
        std::memset(d.fdMapInfo.en, 0, sizeof(d.fdMapInfo.en));
        d.fdDone = 0;
    };
    const bool colourOnly = m && m->processing.outputColourMode == 2;
    const bool master = m && m->isMaster;

    if (d.inCameraGroup && !master && !d.inMultiPass) {
        switch (d.reduceLevelNow) {
        case 2:
            mask = 0;
            std::memset(dmaEn, 0, kDmaEntries);
            fdClear();
            break;
        case 1:
            mask = d.dualRsclActive ? 3 : 1;
            if (!d.refreshDue[0] && !d.refreshDue[1])
                Clear(dmaEn, {8, 9, 10, 11, 14, 16});
            else
                mask |= kDestRefresh;
            Clear(dmaEn, {12, 13, 19, 17});
            fdClear();
            break;
        case 0:
            mask = colourOnly ? kDestColourOnly : kDestFull;
            visionBits();
            if (d.dualRsclActive)
                mask |= kDestRawScaler1;
            break;
        default:
            mask = colourOnly ? kDestColourOnly : kDestFull;
            break;
        }
        pdCheck(true);
    } else if (d.inMultiStep) {
        const uint32_t s = d.stepId;
        CIspHWRegConfigFennel* image = fc.pHWRegConfig;
        if ((d.msMode == 3 || d.msMode == 5) && s == 2) {
            mask = kDestBackEnd;
        } else if (d.msMode == 4) {
            if (s == 1) {
                if (image) {
                    image->WriteRegValue(PipeSelectRegister(kWordMbnrA), 57);
                    image->WriteRegValue(PipeSelectRegister(kWordPyramid),
                                         d.halfResOut ? 45 : 0x10016);
                    image->WriteRegValue(PipeSelectRegister(kWordMbnrC), 0x20031);
                }
                mask = d.dualRsclActive ? 0x180FF : 0x180FD;
            } else if (s == 0) {
                if (image) {
                    image->WriteRegValue(PipeSelectRegister(kWordMbnrC),
                                         d.halfResOut ? 45 : 0x10016);
                    image->WriteRegValue(PipeSelectRegister(kWordPyramid), 47);
                }
                mask = d.dualRsclActive ? 0x80CF : 0x80CD;
            }
        } else if (d.msMode == 2 || d.msMode == 3 || d.msMode == 5) {
            if (s == 0) {
                mask = kDestHueMap;
                dmaEn[kDmaOut4] = 0;
            } else if (s == 1) {
                const bool own = colourOnly && !d.out[2].En;
                mask =
                    (own ? kDestColourOnly : kDestFull) | (d.dualRsclActive ? kDestRawScaler1 : 0);
                visionBits();
            }
        }
    } else if (!d.multiPassSeq) {
        switch (d.camProcMode) {
        case 2:
            mask = 0;
            std::memset(dmaEn, 0, kDmaEntries);
            fdClear();
            break;
        case 1:
            Clear(dmaEn, {8, 9, 10, 11, 12, 13, 14, 16, 17, 19});
            mask = 1;
            fdClear();
            break;
        default:
            if (d.bVIOReplay)
                mask = kDestBackEnd;
            else
                mask = (colourOnly && !d.out[2].En ? kDestColourOnly : kDestFull) |
                       (d.dualRsclActive ? kDestRawScaler1 : 0);
            visionBits();
            break;
        }
        pdCheck(true);
    } else {
        dmaEn[kDmaRawOnly] = 0;
        const uint32_t p = d.passId;
        if (m && m->processing.passInfo.rawOnlyFirstPass && p == 0) {
            mask = 5;
            dmaEn[kDmaRawOnly] = 1;
            Clear(dmaEn, {9, 10, 11, 12, 13, 14, 16, 17, 20});
        } else if ((d.mpMode == 1 && p == 1) || (d.mpMode == 2 && p == 3)) {
            mask = kDestFull;
            visionBits();
        } else if ((d.mpMode == 2 && (p == 1 || p == 2)) || (d.mpMode == 4 && p == 1)) {
            dmaEn[9] = dmaEn[10] = 1;
            mask = kDestColourOnly;
            dmaEn[kDmaOut4] = 0;
        } else if (d.mpMode == 3 && p == 2) {
            mask = 0;
            dmaEn[kDmaOut4] = 0;
        } else if (d.mpMode == 3 && p == 1) {
            dmaEn[9] = dmaEn[10] = 1;
            mask = kDestFull;
            visionBits();
            pdCheck(false);
        } else if (d.mpMode == 4 && p == 2) {
            mask = kDestFull;
            DestSetupForPreservePedestal(ch, flow);
            visionBits();
            pdCheck(false);
        }
    }

    if (d.halfResOut && !d.bVIOReplay)
        mask |= kDestHalfRes;
    else
        mask &= ~kDestHalfRes;
    const bool outputOff = d.inMultiPass ? !d.out[2].En : (!d.out[0].En && !d.out[1].En);
    if (outputOff)
        mask &= ~kDestBackEnd;
}

// ---- Vision ----

void CAlgoControlFennel::VisionRawResize(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(f.meta->PlaneAddress(0))
                             : nullptr;
    CISPVisionStatsDrvFennel* vis = fc.hVisStatsDrv;
    CISPVisionResDrvFennel* res = fc.hVisPipe0ResDrv;
    if (!m || !vis || !res)
        return;
    // The source is the frame's zoom rectangle, the part of the read-out that the frame shows.
    const uint32_t w = m->sensorRegion.width, h = m->sensorRegion.height;
    const uint32_t tw = d.rawResizeTarget[0], th = d.rawResizeTarget[1];
    if (!w || !h || !tw || !th)
        return;
    const sVisionDrvIOConfig io{static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0};
    vis->InputConfig(&io);
    vis->PDPEnable(false);
    vis->GlobalLutConfig(false);
    vis->VNFEnable(false);
    vis->MMSEnable(false);
    const sRawResizePlan p = RawResizePlan(w, h, tw, th, d.rawResizeForceScale != 0);
    vis->PreProcessingConfig(static_cast<eVisionDrvPreInputPixType>(0),
                             static_cast<eVisionDrvPreDownSize>(p.hShift || p.vShift), p.wide);
    vis->PreProcessingLumaCoeffSet(d.rawResizeLuma[0], d.rawResizeLuma[1], d.rawResizeLuma[2]);
    vis->PreProcessingScaleFactorSet(static_cast<uint8_t>(p.hShift ? p.hShift - 1 : 0),
                                     static_cast<uint8_t>(p.vShift ? p.vShift - 1 : 0));
    res->Enable(true);
    res->SetResMode(static_cast<CISPVisionResDrv::_eVisionResMode>(1),
                    static_cast<CISPVisionResDrv::_eVisionResMode>(1));
    res->SetSrcSize(p.srcWidth, static_cast<uint16_t>(p.srcHeight));
    res->SetupRes(p.x, p.y, p.width, p.height, tw, th);
    fc.dmaEn[kDmaPipe0] = 1;
    d.visionParam.pipe0En = 1;
    d.visionParam.dpmOutEn = 0;
    d.OutVisPipe0[0] = tw;
    d.OutVisPipe0[1] = th;
    fc.dmaEn[kDmaDpm] = 0;
}

void CAlgoControlFennel::DPMSetup(uint64_t ch) {
    sDescr& d = *Descr(ch);
    chRegConfig[ch].dmaEn[kDmaDpm] = 0;
    d.visionParam.dpmOutEn = 0;
    d.dpmEn = 0;
    // The output is off: the host hears of no depth map.
    d.dpmOut = {};
}
