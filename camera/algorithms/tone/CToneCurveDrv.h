// The global tone curve of one camera channel, rebuilt from each frame's RGB histogram: the fixed
// Rec. 709 base gamma followed by a cubic curve set by a black offset, a scale and the slopes at
// black and at white. Black and white points come from percentiles of the histogram, the slopes
// from how much of it lies in the shadows and highlights around the mid tone, and five curve
// parameters that weight those measures from lux-dependent tables. The curve moves towards its
// targets at a limited rate and is rebuilt only when something changed enough to matter.
//
// The tone-curve filter owns one and calls it on its task. Slopes and the scale are Q8; black and
// white points lie on a scale where 2^24 is the full range.
#pragma once

#include <cstdint>

#include "camera/abi/host_metadata_isp.h"
#include "camera/algorithms/tone/tone_records.h"
#include "kfx/core/CObject.h"

class CToneCurveDrv : public CObject {
public:
    struct sCurveState {
        int16_t black;
        int16_t scale;
        int16_t slope0;  // At black.
        int16_t slope1;  // At white.
    };

    CToneCurveDrv(const char* name, CObject* parent) : CObject(name, parent) {}
    void Info() const override;

    void Reset();
    // The start of a stream or of a capture: mode 1 the tuning of the alternative capture, any
    // other the regular one, in which the tables that were set since the last reset take the
    // place of the built-in ones. Biases, manual control and the lux scale stay as they are.
    void Initialize(int mode);

    void BuildHistogram(const sRGBHistStats* stats, eHistSelSrc source, bool histogramOnly);
    // This frame's curve; true when it was rebuilt.
    bool Process(uint16_t lux, uint16_t ratio);

    void GetMetaData(sToneCurveMetaData* out) const;
    void GetHostMetaData(sCIspMetaDataSharedToneCurve* host) const;
    static void MakeRGBYHistogram(const sRGBHistStats* stats, sCIspHistMetaData* host);

    void SetCurveParam(const sToneCurveParams& params);
    sToneCurveParams GetCurveParam() const;
    void SetManualControl(bool on) { bManualControl = on; }
    // False, and nothing changes, for a parameter beyond the five or a table of no points or of
    // more than eight. The table stays the parameter's regular one until the next reset.
    bool SetLuxAdaptationTable(uint32_t param, const sToneCurveLuxAdapationTable& table,
                               const sToneCurveLuxAdapationTableBias& bias);
    bool GetLuxAdaptationTable(uint32_t param, sToneCurveLuxAdapationTable* table,
                               sToneCurveLuxAdapationTableBias* bias) const;
    void SetLuxAdaptationTableLuxScale(eLuxScale scale) { luxScale = scale; }
    eLuxScale GetLuxAdaptationTableLuxScale() const { return luxScale; }

    // The parameter's value at the log2 lux code `lux`, the bias applied.
    static int16_t LuxAdaptation(const sToneCurveLuxAdapationTable& table,
                                 const sToneCurveLuxAdapationTableBias& bias, uint16_t lux);

    const sCurveState& State() const { return state; }
    const sCurveState& Target() const { return target; }
    const uint16_t* Curve() const { return curve; }
    const uint16_t* ToneLut() const { return toneLut; }
    bool Converging() const { return bCurveConverging; }

private:
    void ParametersUpdate(uint16_t lux, uint16_t ratio);
    void TargetsCompute();
    // The state to build from, rate-limited; true when a value was held back.
    bool StepTowardsTarget();
    void CurveBuild();
    void MetaDataStore(bool changed);
    void TablesSet(int column);

    sCurveState state{};
    uint32_t cumHist[kToneHistogramBins] = {};
    uint32_t cumHistSlope[kToneHistogramBins] = {};
    bool bCurveConverging = false;
    uint8_t metaChanged = 0;
    int16_t metaBlackParam = 0;
    int16_t metaBlack = 0;
    int16_t metaScale = 0;
    int16_t metaSlope0 = 0;
    int16_t metaSlope1 = 0;
    uint16_t toneLut[kToneHistogramBins] = {};
    uint16_t curve[kToneHistogramBins] = {};
    bool bFirstFrame = true;
    sToneCurveParams params{};
    // Used under manual control in place of the lux tables' values.
    int16_t manualBlackLevel = 0;
    int16_t manualWhiteWeight = 0;
    int16_t manualLinearityWhite = 0;
    int16_t manualMaxAdjustment = 0;
    int16_t manualLinearityBlack = 0;
    // The base gamma that the cubic follows, copied from the built-in table for each curve.
    uint16_t gammaIn[kToneHistogramBins + 1] = {};
    void ManualSet(const sToneCurveParams& p);
    sToneCurveParams Manual() const;
    bool bManualControl = false;
    eLuxScale luxScale = eLuxScale::Linear;
    sToneCurveLuxAdapationTable luxTable[kToneCurveParamCount] = {};
    sToneCurveLuxAdapationTableBias luxTableBias[kToneCurveParamCount] = {};
    // The tables set from outside (the sensor's tuning, the host), one bit of `givenTables` for
    // each parameter that has one.
    sToneCurveLuxAdapationTable givenTable[kToneCurveParamCount] = {};
    uint8_t givenTables = 0;
    uint32_t curHist[kToneHistogramBins] = {};
    sCurveState target{};
};
