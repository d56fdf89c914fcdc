// The geometric correction of back-end scaler 0: the geometry its mesh is computed for, the warp
// words of both scalers, and the correction meshes in "WarperM3Buf" buffers, one for a frame
// corrected in one pass and two for a frame corrected as two strips.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/lens/vis/CVisCtrlDrv.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The processing-window domains the geometry is mapped between: the back end's input and the
// sensor's frame.
constexpr uint32_t kBackEndInputDomain = 5;
constexpr uint32_t kSensorDomain = 0;
constexpr size_t kPdeChannel = 4;
constexpr float kPdeGdcStrength = 0.5f;
// The frame companion of a corrected frame: group 0, in 32-line units.
constexpr uint32_t kCompanionShift = 5;

// The strip layout of a frame corrected in two strips, from the geometry the meshes were built
// for.
sFlowBaseStripConfigInfo StripConfigOf(const sGdcMetaInfo& g) {
    const auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    const uint32_t o = g.overlapInW, p = g.overlapOutW;
    sFlowBaseStripConfigInfo s{};
    s.tileRect[0] = {u16(g.cropX), 0, u16(g.leftInW), u16(g.gridH)};
    s.tileRect[1] = {u16(g.gridW - o - g.rightInW), 0, u16(g.rightInW), u16(g.gridH)};
    s.besRect[0] = {0, 0, u16(g.leftOutW), u16(g.outH)};
    s.besRect[1] = {u16(p), 0, u16(g.rightOutW), u16(g.outH)};
    s.besOutX[0] = 0;
    s.besOutX[1] = u16(g.outW - g.leftOutW);
    s.tileExtraWidth = static_cast<uint8_t>(o);
    s.besExtraWidth = static_cast<uint8_t>(p);
    s.strips = 2;
    return s;
}

}  // namespace

bool algocontrol::fennel::SameGdcGeometry(const sGdcMetaInfo& g, const sBTRect& mapped,
                                          const sBTRect& rect, uint32_t outW, uint32_t outH) {
    return g.cropX == mapped.x && g.cropY == mapped.y && g.cropW == mapped.width &&
           g.cropH == mapped.height && g.inX == rect.x && g.inY == rect.y && g.inW == rect.width &&
           g.inH == rect.height && g.outW == outW && g.outH == outH;
}

void algocontrol::fennel::SetGdcGeometry(sGdcMetaInfo& g, const sBTRect& mapped,
                                         const sBTRect& rect, uint32_t gridW, uint32_t gridH,
                                         uint32_t outW, uint32_t outH, const sMetaData& m) {
    g.cropX = mapped.x;
    g.cropY = mapped.y;
    g.cropW = mapped.width;
    g.cropH = mapped.height;
    g.inX = rect.x;
    g.inY = rect.y;
    g.inW = rect.width;
    g.inH = rect.height;
    g.gridW = gridW;
    g.gridH = gridH;
    g.outW = outW;
    g.outH = outH;
    g.sensorW = static_cast<int32_t>(m.rawWidth);
    g.sensorH = static_cast<int32_t>(m.rawHeight);
    g.binShiftX = m.binW;
    g.binShiftY = m.binH;
}

void CAlgoControlFennel::UpdateGDCMetaInfo(uint64_t ch, const sMetaData& m, const sBTRect& rect,
                                           uint32_t width, uint32_t height) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    sGdcMetaInfo& g = fc.gdcMetaInfo;
    sBTRect mapped{};
    if (CProcWindowService::instance)
        CProcWindowService::instance->MapAbsoluteRect(m.channel, kBackEndInputDomain, kSensorDomain,
                                                      {0, 0, d.besInWidth, d.besInHeight}, &mapped,
                                                      m.frameNumber, d.inMultiPass != 0);
    if (SameGdcGeometry(g, mapped, rect, width, height) && !d.inMultiPass && !fc.gdcMetaValid)
        return;
    SetGdcGeometry(g, mapped, rect, d.besInWidth, d.besInHeight, width, height, m);
    fc.gdcMetaValid = 1;
    CISPBESProcDrvFennel::GetMaxGDCStrength(&fc.gdcCfg, &g, &fc.maxGDCStrength);
    // The strength asked for a kind of frame is held to what the geometry allows.
    const size_t kind = d.inMultiPass ? 1 : 0;
    const float asked = d.GDCStrength[kind];
    if (!d.gdcStrengthLimit) {
        d.GDCStrength[kind] = fc.maxGDCStrength;
    } else if (asked > fc.maxGDCStrength) {
        if (DbgLevelGet() > 19)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           d.inMultiPass ? "ch=%ld GDCStrengthStill=%f > MaxGDCStrength=%f"
                                         : "ch=%ld GDCStrength=%f > MaxGDCStrength=%f",
                           static_cast<long>(ch), static_cast<double>(asked),
                           static_cast<double>(fc.maxGDCStrength));
        d.GDCStrength[kind] = fc.maxGDCStrength;
    } else {
        fc.maxGDCStrength = asked;
    }
    // The depth output of the super-wide camera needs a milder correction.
    if (ch == kPdeChannel && (d.inMultiPass ? d.pdeEnStill : d.pdeEnPreview)) {
        fc.maxGDCStrength = kPdeGdcStrength;
        d.GDCStrength[kind] = kPdeGdcStrength;
    }
}

void CAlgoControlFennel::BESWarpSetup(uint64_t ch, const sFrame& f, const sMetaData& m,
                                      uint32_t level, bool largeWarp) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    if (!bes)
        return;
    const bool gdc = d.tileGDCNow && !d.bVIOReplay;
    if (gdc)
        bes->SetupWarpConfig(0, 0, 0, largeWarp ? 2 : 7, level, 0, 0, 0, 0, 0, 3, 1);
    else
        bes->SetupWarpConfig(0, 0, 0, 7, level, 0, 0, 0, 1, 0, 0, 0);
    bes->SetupWarpConfig(0, 0, 0, 7, level, 0, 0, 1, 1, 0, 0, 0);

    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    const bool replayed = m.captureType == 5 || m.captureType == 6;
    if (d.visOn != 0 && !still && !replayed) {
        BuildVisMesh(ch, m, level, d.tileGDCNow != 0);
        return;
    }
    if (!d.tileGDCNow)
        return;
    // A mesh held for the other number of passes covers another output (a strip's, or the whole
    // frame's): it is built again, as for a changed geometry.
    if (d.gdcOutBuf && fc.gdcMetaInfo.numPass != (d.tileGDCAllowNow ? 2u : 1u))
        fc.gdcMetaValid = 1;
    if (fc.gdcMetaValid) {
        BuildGdcMesh(ch);
    } else if (d.visOn == 0 && d.gdcOutBuf) {
        // The geometry did not change: the mesh held from the last build serves.
        d.meshReady = 1;
    }
}

void CAlgoControlFennel::BuildGdcMesh(uint64_t ch) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    const bool strips = d.tileGDCAllowNow != 0;
    auto take = [&](CBuffer*& held) {
        if (held) {
            held->Release();
            held = nullptr;
        }
        held = pWarperM3BufPool ? pWarperM3BufPool->Get(kfx::os::kNoWait) : nullptr;
        return held != nullptr;
    };
    if (!take(d.gdcOutBuf)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "can not get mesh buffer");
        return;
    }
    fc.gdcMetaValid = 0;
    // A geometry with an empty side (no processing windows to map the input onto the sensor)
    // gives no mesh: the correction's arithmetic divides by those sides.
    const sGdcMetaInfo& g = fc.gdcMetaInfo;
    const bool empty = !g.cropW || !g.cropH || !g.inW || !g.inH || !g.gridW || !g.gridH ||
                       !g.outW || !g.outH || g.sensorW <= 0 || g.sensorH <= 0;
    GDCHeader header[2]{};
    GDCTable table{};
    bes->EnableGDC(true, 0);
    if (!empty)
        bes->GetM3GDCParamters(&fc.gdcCfg, &fc.gdcMetaInfo, header, &table, strips ? 2 : 1);
    const auto build = [&](CBuffer* mesh, GDCHeader* h, eGdcPassId pass) {
        if (empty)
            return 0u;
        uint32_t words = 0;
        const int rc = bes->SetGDCCpuBuffer(
            h, &table, &fc.gdcMetaInfo, static_cast<uint32_t*>(mesh->PlaneAddress(0)),
            static_cast<uint32_t>(mesh->PlaneSize(0)), &words, pass);
        return rc == 0 ? words * static_cast<uint32_t>(sizeof(uint32_t)) : 0u;
    };
    const uint32_t size = build(d.gdcOutBuf, &header[0], kGdcPassFirst);
    uint32_t size2 = 0;
    CFlowBase* flow = d.inMultiPass ? d.pStillFlow : d.pPreviewFlow;
    if (strips) {
        // Without a second buffer the right strip has no mesh of its own.
        if (take(d.gdcOutBuf2))
            size2 = build(d.gdcOutBuf2, &header[1], kGdcPassSecond);
        if (d.gdcOutBuf2 && size2 == 0) {
            d.gdcOutBuf2->Release();
            d.gdcOutBuf2 = nullptr;
        }
        const sFlowBaseStripConfigInfo layout = StripConfigOf(fc.gdcMetaInfo);
        d.stripOutX = layout.besOutX[1];
        d.stripOutW1 = fc.gdcMetaInfo.leftOutW;
        d.stripOutW2 = fc.gdcMetaInfo.rightOutW;
        if (flow)
            flow->SetStripConfig(layout, ch);
    }
    CorrectedCompanionToFlow(ch, flow);
    if (size == 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "failed to generate buffer for M3");
        for (CBuffer** held : {&d.gdcOutBuf, &d.gdcOutBuf2}) {
            if (*held) {
                (*held)->Release();
                *held = nullptr;
            }
        }
        d.meshReady = 0;
        d.gdcOutSize = 0;
        return;
    }
    d.meshReady = 1;
    d.gdcOutSize = size;
    d.gdcOutSize2 = size2;
}

void CAlgoControlFennel::CorrectedCompanionToFlow(uint64_t ch, CFlowBase* flow) {
    if (!flow)
        return;
    sDescr& d = *Descr(ch);
    // The companion spans the corrected picture's lines: scaler 0's output, the auxiliary one
    // for a still.
    d.frameCmpnArg = d.out[d.inMultiPass ? 2 : 0].outW;
    sFrameCompanionMCacheConfigInfo& cfg = d.frameCmpnCfg;
    ComputerFrameCmpnMCacheConfig(d.frameCmpnArg, cfg, kCompanionGroupLines, kCompanionShift);
    uint32_t word = 0;
    std::memcpy(&word, &cfg, sizeof word);
    flow->SetFrameCompanionMCacheConfig(ch, word, kCompanionGroupLines);
}

namespace {

// The stabilisation driver's warps into a warper mesh buffer of the back end; with the lens
// correction's header and table, into the mesh that corrects the distortion as it warps.
class MeshWarper final : public CVisWarper {
public:
    MeshWarper(CISPBESProcDrvFennel* bes, CBuffer* mesh, int32_t outHeight)
        : m_bes(bes), m_mesh(mesh), m_outHeight(outHeight) {}
    int SetWarper(const float* warps, uint32_t bands, uint32_t bandStep, int32_t outWidth,
                  int32_t inWidth, int32_t inHeight, int32_t, int32_t) override {
        uint32_t words = 0;
        const int rc = m_bes->SetWarperM3DmaBuffer(
            warps, bands, bandStep, static_cast<uint32_t>(inWidth), static_cast<uint32_t>(inHeight),
            static_cast<uint32_t>(outWidth), static_cast<uint32_t>(m_outHeight), 0, 0, 1,
            static_cast<uint32_t*>(m_mesh->PlaneAddress(0)),
            static_cast<uint32_t>(m_mesh->PlaneSize(0)), &words);
        bytes = rc == 0 ? words * static_cast<uint32_t>(sizeof(uint32_t)) : 0;
        return rc;
    }
    int SetGdcWarper(const float* warps, uint32_t bands, uint32_t bandStep, int32_t outWidth,
                     int32_t inWidth, int32_t inHeight, int32_t, int32_t, GDCHeader* header,
                     const GDCTable* table) override {
        uint32_t words = 0;
        const int rc = m_bes->SetWarperGDCM3DmaBuffer(
            warps, bands, bandStep, static_cast<uint32_t>(inWidth), static_cast<uint32_t>(inHeight),
            static_cast<uint32_t>(outWidth), static_cast<uint32_t>(m_outHeight), 0, header, table,
            static_cast<uint32_t*>(m_mesh->PlaneAddress(0)),
            static_cast<uint32_t>(m_mesh->PlaneSize(0)), &words);
        bytes = rc == 0 ? words * static_cast<uint32_t>(sizeof(uint32_t)) : 0;
        return rc;
    }
    uint32_t bytes = 0;

private:
    CISPBESProcDrvFennel* m_bes;
    CBuffer* m_mesh;
    int32_t m_outHeight;
};

}  // namespace

void CAlgoControlFennel::BuildVisMesh(uint64_t ch, const sMetaData& m, uint32_t level,
                                      bool withGdc) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    d.meshReady = 0;
    sGdcMetaInfo& g = fc.gdcMetaInfo;
    if (!bes || !d.pVisCtrlDrv || !d.out[0].outW || !d.out[0].outH)
        return;
    if (!withGdc && (!g.inW || !g.inH))
        return;
    if (d.gdcOutBuf) {
        d.gdcOutBuf->Release();
        d.gdcOutBuf = nullptr;
    }
    d.gdcOutBuf = pWarperM3BufPool ? pWarperM3BufPool->Get(kfx::os::kNoWait) : nullptr;
    if (!d.gdcOutBuf) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "can not get mesh buffer");
        return;
    }
    // With the GDC the mesh corrects the lens distortion of the whole back-end input as it
    // stabilises it: the correction's geometry is that input, in one pass.
    GDCHeader header[2]{};
    GDCTable table{};
    bool corrected = false;
    if (withGdc) {
        bes->EnableGDC(true, 0);
        UpdateGDCMetaInfo(ch, m, {0, 0, d.besInWidth, d.besInHeight}, d.besInWidth, d.besInHeight);
        // A geometry with an empty side gives no correction: its arithmetic divides by them.
        corrected = g.cropW && g.cropH && g.inW && g.inH && g.gridW && g.gridH && g.outW &&
                    g.outH && g.sensorW > 0 && g.sensorH > 0;
        if (corrected)
            bes->GetM3GDCParamters(&fc.gdcCfg, &g, header, &table, 1);
    }
    _sVisProcessFrameInfo info{};
    info.frameTimestamp = m.timestamp;
    info.inWidth = static_cast<int32_t>(g.inW), info.inHeight = static_cast<int32_t>(g.inH);
    info.outWidth = static_cast<int32_t>(d.out[0].outW);
    info.outHeight = static_cast<int32_t>(d.out[0].outH);
    info.lensPosition = static_cast<uint8_t>(std::min<uint32_t>(m.af.lensPos, 255));
    MeshWarper warper(bes, d.gdcOutBuf, info.outHeight);
    if (corrected) {
        d.pVisCtrlDrv->Process(nullptr, m, &warper, info, &header[0], &table, &g);
        CorrectedCompanionToFlow(ch, d.inMultiPass ? d.pStillFlow : d.pPreviewFlow);
    } else if (!withGdc) {
        d.pVisCtrlDrv->Process(nullptr, m, &warper, info);
        // Scaler 0 warps by the mesh alone.
        bes->SetupWarpConfig(0, 0, 0, 7, level, 0, 0, 0, 1, 0, 3, 1);
    }
    if (warper.bytes == 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "failed to generate buffer for M3");
        d.gdcOutBuf->Release();
        d.gdcOutBuf = nullptr;
        d.gdcOutSize = 0;
        return;
    }
    d.meshReady = 1;
    d.gdcOutSize = warper.bytes;
}
