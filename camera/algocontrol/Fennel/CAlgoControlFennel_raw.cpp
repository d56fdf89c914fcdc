// The raw set-ups of a frame: black level and the white-balance gains, programmed through the
// raw-processing driver's sub-drivers into the channel's image.

#include <array>
#include <span>

#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/data/default_tables.h"
#include "camera/algocontrol/Fennel/setup_math.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Bytes of the host's raw-processing section that a frame read back from memory brings.
constexpr size_t kRawOffsetAdjustAt = 80;
constexpr size_t kRawUseSensorBlackAt = 240;
constexpr uint16_t kWbgWhiteClip = 57087;
constexpr uint32_t kWbgLowClip = 0x1DF00;  // -8448 in 17 bits
constexpr uint16_t kWbgUnitGain = 4096;
constexpr size_t kManualWb = 0;
constexpr size_t kManualWbFlash = 5;

const sMetaData* MetaIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(b->PlaneAddress(0));
}

std::span<const uint8_t> RawSectionOf(CBuffer* host) {
    if (!host || host->PlaneCount() == 0)
        return {};
    const std::span<const uint8_t> block(static_cast<const uint8_t*>(host->PlaneAddress(0)),
                                         host->PlaneSize(0));
    const std::span<const uint8_t> s = HostSectionBytesGet(block, eCISPMetaDataField::RawProc);
    return s.empty()
               ? s
               : s.first(kHostSections[static_cast<size_t>(eCISPMetaDataField::RawProc)].size);
}

// The unit channels of the gain/offset/clip stages in the order they are programmed.
constexpr eColorChannel kWbgOrder[4] = {
    static_cast<eColorChannel>(1), static_cast<eColorChannel>(2), static_cast<eColorChannel>(0),
    static_cast<eColorChannel>(3)};

}  // namespace

void CAlgoControlFennel::BLCSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = MetaIn(f.meta);
    if (!d.blockUpdateEn || !m || !fc.hRawBLCDrv[0])
        return;
    // A frame read back from memory brings its own adjustment; the tuning's comes with the
    // tuning service, which this system does not have.
    const std::span<const uint8_t> r = RawSectionOf(f.hostMeta);
    int16_t adjust = 0;
    if (m->captureType == 5 && !r.empty())
        std::memcpy(&adjust, r.data() + kRawOffsetAdjustAt, sizeof(adjust));
    fc.blcOffsetAdjust = adjust;
    const bool useSensorBlack = !r.empty() && r[kRawUseSensorBlackAt] != 0;

    const bool regenerated = f.extra && f.extra->flowType == eImageCaptureType::Regenerated;
    const uint16_t* offsets = regenerated ? m->history.stillBlcOffset0 : d.blcOffset0;
    uint16_t pedestal[4];
    std::memcpy(pedestal, regenerated ? m->history.stillBlcOffset1 : d.blcOffset1,
                sizeof(pedestal));
    const bool enable = regenerated ? m->history.stillBLCEn != 0 : fc.BLCEn != 0;
    const size_t set = 2 * (m->ae.bracketingActive != 0) +
                       (m->processing.captureFrameType == eCaptureFrameType::Sifr ? 1 : 0);
    const int32_t* black = m->blackLevelSet[set];

    const size_t scalers = d.dualRsclActive ? 2 : 1;
    for (uint32_t c = 0; c < 4; c++) {
        sBlcGain g = BlcChannelGain(black[c], offsets[c], adjust, m->hdrConfig, m->slinGain);
        if (useSensorBlack) {
            const uint32_t rest = 65535u - m->sensorBlackLevel;
            g.gain =
                static_cast<uint16_t>(rest ? std::min<uint32_t>(0xDEFFu * 4096 / rest, 65535) : 0);
            pedestal[c] = 0;
        }
        for (size_t s = 0; s < scalers; s++)
            if (fc.hRawBLCDrv[s])
                fc.hRawBLCDrv[s]->GainSet(static_cast<eColorChannel>(c), g.gain);
    }
    int32_t o = black[3] + offsets[3] + adjust;
    if (m->hdrConfig || useSensorBlack)
        o = m->sensorBlackLevel;
    if (static_cast<uint32_t>(m->strobeMode) == 1) {
        if (fc.hRawBLCDrv[1])
            fc.hRawBLCDrv[1]->Enable(false);
        if (fc.hRawScaleDrv[1])
            fc.hRawScaleDrv[1]->SLINBypass(true);
    }
    for (CISPGOCDrv* blc : fc.hRawBLCDrv)
        if (blc)
            blc->Enable(enable);
    // The black offset is programmed even when the extra gain overflowed the stage: the gain
    // is held at its top and the picture keeps its black.
    for (CISPGOCDrv* blc : fc.hRawBLCDrv)
        for (uint32_t c = 0; blc && c < 4; c++)
            blc->OffsetsSet(static_cast<eColorChannel>(c), BlcOffsetWord(o),
                            BlcOffsetWord(pedestal[c]));

    const bool packed = static_cast<uint32_t>(m->rawFormat.packType) != 0;
    static uint32_t slin[kCurveEntries];
    if (packed)
        std::memcpy(slin, kSlinNearIdentity.data(), sizeof(slin));
    for (CISPRawScaleDrv* scaler : fc.hRawScaleDrv) {
        if (!scaler)
            continue;
        if (!packed) {
            scaler->SLINBypass(true);
            continue;
        }
        scaler->SLinMemAccess(static_cast<eColorChannel>(4), slin, 0, kCurveEntries, true);
        scaler->SLINBypass(false);
        for (uint32_t c = 0; c < 4; c++)
            scaler->SLinOffsetInSet(static_cast<eColorChannel>(c), 0);
    }
}

void CAlgoControlFennel::WBGSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPGOCDrv* wbg = fc.hWBGDrv;
    const sMetaData* m = MetaIn(f.meta);
    if (!wbg || !m)
        return;
    // The first pass of a two-output still passes the picture through at unit gain.
    if (m->processing.passInfo.passKind == 1) {
        for (eColorChannel c : kWbgOrder) {
            wbg->OffsetsSet(c, 0, 8448);
            wbg->ClipsSet(c, kWbgLowClip, 65535);
            wbg->GainSet(c, kWbgUnitGain);
        }
        return;
    }
    for (eColorChannel c : kWbgOrder) {
        wbg->OffsetsSet(c, 0, 0);
        wbg->ClipsSet(c, kWbgLowClip, kWbgWhiteClip);
    }
    const sAlgoControlManual& manual = d.paramManual;
    const uint32_t mode = manual.controlMode[d.flashAwbReuse ? kManualWbFlash : kManualWb];
    if (mode == 2) {
        const uint16_t* g = manual.wbGain[d.flashAwbReuse ? 1 : 0];
        std::memcpy(fc.tuningWb, g, sizeof(fc.tuningWb));
    } else if (mode == 0) {
        const bool direct = m->vhdrResizeEnable || (d.multiPassSeq && d.mpMode == 2);
        const sBTRGGB16& g = direct ? m->awb.finalGains : m->wbGainAdj;
        fc.tuningWb[0] = g.r;
        fc.tuningWb[1] = g.gr;
        fc.tuningWb[2] = g.gb;
        fc.tuningWb[3] = g.b;
    }
    const sWbgProgram p = WbgProgram(
        {fc.tuningWb[0], fc.tuningWb[1], fc.tuningWb[2], fc.tuningWb[3]}, m->wbgDigitalGain);
    for (eColorChannel c : kWbgOrder)
        wbg->GainSet(c, p.gain[c]);
    for (eColorChannel c : kWbgOrder)
        wbg->GainShiftSet(c, p.shift);
}
