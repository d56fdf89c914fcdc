// The back end's geometric-correction queries: the geometry of the request, the channel's lens
// model, and the back-end scaler driver's arithmetic.

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/backend/GdcTypes.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

namespace {

// The geometry as the driver takes it: the mapped input, the caller's rectangle, the back end's
// input (the caller's rectangle with its margins on both sides), the output, the raw frame and
// the two correction words.
sGdcMetaInfo GdcGeometryOf(const algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig& g) {
    sGdcMetaInfo m{};
    m.cropX = g.mapped.x;
    m.cropY = g.mapped.y;
    m.cropW = g.mapped.width;
    m.cropH = g.mapped.height;
    m.inX = g.rect.x;
    m.inY = g.rect.y;
    m.inW = g.rect.width;
    m.inH = g.rect.height;
    m.gridW = g.rect.width + 2 * static_cast<uint32_t>(g.rect.x);
    m.gridH = g.rect.height + 2 * static_cast<uint32_t>(g.rect.y);
    m.outW = g.outWidth;
    m.outH = g.outHeight;
    m.sensorW = static_cast<int32_t>(g.rawWidth);
    m.sensorH = static_cast<int32_t>(g.rawHeight);
    m.binShiftX = static_cast<uint16_t>(g.gdcWord[0]);
    m.binShiftY = static_cast<uint16_t>(g.gdcWord[1]);
    return m;
}

}  // namespace

bool CAlgoControlFennel::GdcValidRect(size_t ch,
                                      const algocontrol::sAlgoCtrlBESOutputValidRectGetConfig& g,
                                      sCIspRect* rect) {
    sFennelChannel* f = Fennel(ch);
    sGdcCfg cfg{};
    if (!f || !f->hBESProcDrv || !GetGDCConfig(ch, &cfg))
        return false;
    sGdcMetaInfo meta = GdcGeometryOf(g.geometry);
    GDCHeader header{};
    GDCTable table{};
    f->hBESProcDrv->GetM3GDCParamters(&cfg, &meta, &header, &table, 1);
    *rect = {meta.validX, meta.validY, meta.validW, meta.validH};
    return true;
}

bool CAlgoControlFennel::GdcMaxStrength(size_t ch,
                                        const algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig& g,
                                        float* strength) {
    sGdcCfg cfg{};
    if (!GetGDCConfig(ch, &cfg))
        return false;
    const sGdcMetaInfo meta = GdcGeometryOf(g);
    CISPBESProcDrvFennel::GetMaxGDCStrength(&cfg, &meta, strength);
    return true;
}
