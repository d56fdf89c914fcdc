// The tone-curve filter of one camera channel. Algorithm control sends it each frame's RGB
// histogram with the frame's metadata and a request; the filter turns them into the global tone
// curve ("gammaOut") and, for HDR capture, an exposure-ratio update for exposure ("hdrOut").
//
// Input 0: a buffer list of the histogram (sRGBHistStats), the frame's host metadata block (or
// none) and its sMetaData, with an sCurveHistRequest as extra data. The filter keeps a
// configuration sequence: it computes a curve only for a histogram that carries the current
// sequence, and every curve it sends moves the sequence on, so that a curve is computed at most
// once per configuration step unless algorithm control forces one.
#pragma once

#include <cstdint>

#include "camera/algorithms/filter/CAFilterBase.h"
#include "camera/algorithms/tone/CAEHdrExposureRatio.h"
#include "camera/algorithms/tone/CToneCurveDrv.h"
#include "camera/algorithms/tone/tone_commands.h"

class CBuffer;

class CToneCurve : public CAFilterBase {
public:
    static constexpr size_t kStackBytes = 1280;
    static constexpr size_t kCurveOutput = 0;
    static constexpr size_t kHdrOutput = 1;

    CToneCurve(const char* name, CObject* parent, int priority);
    ~CToneCurve() override;
    int DbgLevelSet(int level) override;
    void Info() const override;

    // Each runs at once and waits; the result is the post's or the handler's.
    int CurveParamSet(const sToneCurveParams& params);
    int CurveParamGet(sToneCurveParams* params);
    int ManualControlSet(bool on);
    int LuxAdaptationTableSet(eToneCurveParam param, const sToneCurveLuxAdapationTable& table,
                              const sToneCurveLuxAdapationTableBias& bias);
    int LuxAdaptationTableGet(eToneCurveParam param, sToneCurveLuxAdapationTable* table,
                              sToneCurveLuxAdapationTableBias* bias);
    int LuxAdaptationTableLuxScaleSet(eLuxScale scale);
    int LuxAdaptationTableLuxScaleGet(eLuxScale* scale);
    int HistogramOutputEnable(bool on);

    const CToneCurveDrv& Engine() const { return *pDrv; }
    const CAEHdrExposureRatio& HdrRatio() const { return *pHdrRatio; }
    uint16_t Sequence() const { return sequence; }

private:
    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    void Started() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

    int CmdReset(const sAlgoCmd&);
    int CmdUpdateSuspend(const sAlgoCmd&);
    int CmdUpdateResume(const sAlgoCmd&);
    int CmdPropertyWrite(const sAlgoPropertyCmd& p);
    int CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply);
    int CmdProcessFreqSet(const sAlgoProcessFreqCmd& p);
    int CmdCurveParamSet(const sToneCurveParamsCmd& p);
    int CmdCurveParamGet(const sAlgoCmd&, sToneCurveParamsCmd* reply);
    int CmdManualControlSet(const sToneFlagCmd& p);
    int CmdLuxAdaptationTableSet(const sToneLuxTableCmd& p);
    int CmdLuxAdaptationTableGet(const sToneLuxTableCmd& p, sToneLuxTableCmd* reply);
    int CmdLuxAdaptationTableLuxScaleSet(const sToneLuxScaleCmd& p);
    int CmdLuxAdaptationTableLuxScaleGet(const sAlgoCmd&, sToneLuxScaleCmd* reply);
    int CmdHistOutputEnable(const sToneFlagCmd& p);

    static const kfx::CommandTable<CToneCurve, 14> kCommands;

    struct sFrame;
    // Steps of one histogram, with the output buffer taken.
    void CurveStep(sFrame& frame);
    void HdrStep(sFrame& frame);
    void CurvePost(uint32_t frameNumber, CBuffer* buffer);

    CToneCurveDrv* pDrv = nullptr;
    CAEHdrExposureRatio* pHdrRatio = nullptr;
    uint16_t sequence = 0;
    sToneCurveMetaData* pCurveMeta = nullptr;
    CBuffer* pCurveBuf = nullptr;
    bool bTakeSequence = true;
    bool bPrevReinit = false;
    bool bHistOutput = false;
    bool bCurveParamFromHost = false;
    bool bSendNext = true;
    uint16_t minLux = 100;
    kfxMsg curveMsg{};
};
