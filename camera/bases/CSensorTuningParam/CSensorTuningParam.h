#pragma once

#include <cstdint>
#include <span>

#include "camera/bases/CSensorTuningParam/tuning_records.h"
#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"

class CImageSensor;
struct sMetaData;

// What the algorithms and block drivers need to know about a sensor. This class gives the generic
// answers; a sensor's own derives from it. `config` indexes the sensor's configuration table.
// The getters may be called from any task.
class CSensorTuningParam : public CObject {
public:
    // The host loads a black-level curve with the point count, then each gain and offset in turn,
    // then the switch. While the switch is on the curve cannot be changed. A count is at most
    // kBlcMaxPointCount: a larger one is refused (-1) and leaves the curve as it was.
    static constexpr uint32_t kPropertyBlcOverrideEnable = 0xC00;
    static constexpr uint32_t kPropertyBlcPointCount = 0xC01;
    static constexpr uint32_t kPropertyBlcValue = 0xC02;
    static constexpr uint32_t kBlcMaxPointCount = 0xFFFF;

    static constexpr uint16_t kNoCropLimit = 0xFFFF;

    static CSensorTuningParam* Create(const char* name, CObject* parent);
    CSensorTuningParam(const char* name, CObject* parent);
    ~CSensorTuningParam() override;

    void SetImageSensorHandle(CImageSensor* sensor) { m_sensor = sensor; }
    // The sensor model that the tuning describes; 0 for the generic tuning.
    virtual uint32_t IDGet() const { return m_tuningId; }
    // 0, or -1 for a point count it refuses.
    virtual int PropertyWrite(uint32_t id, uint32_t value);
    virtual void PropertyRead(uint32_t id, uint32_t* value);

    // Exposure and white balance.
    virtual int MaxDG(int config, uint32_t* gain) const;
    virtual int MaxGainCap(int config, uint32_t* gain) const;
    virtual int ExposureLimit(int* /*low*/, int* /*high*/) const { return -1; }
    virtual uint32_t EVMinusGet(uint32_t /*connectionType*/) const { return 256; }
    virtual bool IsSlowSyncEnabled(const sMetaData* frame) const;
    const sLuxCalcParams* LuxCalcParams() const { return m_tables.luxCalc; }
    virtual const sAntiFlickerTuningParamters* FlickerParameters() const { return nullptr; }
    const sAWBTuningParams* AWBParameters() const { return m_tables.awb; }
    virtual void CCMLuxClipAdjust(uint16_t* /*lux*/) const {}

    // Shading and tone. The two tone-curve getters answer kToneCurveParamCount records.
    const sLSCModulationTable* LSCModulationTable() const { return m_tables.lscModulation; }
    const sLSCLuxModulationTable* LSCLuxModulationTable() const {
        return m_tables.lscLuxModulation;
    }
    const sLSCPolynomialCoeff* LSCPolynomialCoeffGet(uint16_t config) const;
    const sToneCurveLuxAdapationTable* ToneCurveLuxAdapationTable() const {
        return m_tables.toneCurve;
    }
    const sToneCurveLuxAdapationTableBias* ToneCurveLuxAdaptationTableBias() const {
        return m_tables.toneCurveBias;
    }
    const sLuxAdaptationTables* LuxAdaptationTable(eLuxScale scale) const {
        return m_tables.luxAdaptation[scale != kLuxScaleAsGiven];
    }
    virtual bool EnableStaticCLUT() const { return false; }

    // Black level.
    virtual int16_t BLCOffsetAdjustmentGet(const sMetaData* frame) const;
    // The offset at the frame's gain on the host's curve when that is on, else on `curve`.
    int16_t BLCOffsetAdjustmentGet(const sMetaData* frame, const sBLCTuningCurvePoint* curve) const;
    virtual void DynamicBLCSettingGet(uint16_t /*config*/, bool* enable) const { *enable = false; }
    virtual void ZeroBiasGet(uint16_t* bias, uint32_t* range) const;

    // Defect pixels. The mode is 1 in good light and 2 otherwise.
    virtual void DPCSettings(uint16_t analogGain, uint16_t sensorDigitalGain, uint16_t ispGain,
                             uint16_t lux, uint32_t exposureUs, uint8_t* mode) const;
    virtual bool IsStaticDPCRequireForGeneralProcessing(uint16_t /*config*/) const { return false; }
    const sDPCGen6Settings* DPCGen6Settings() const { return m_tables.dpcGen6; }
    const sDPCGen7Settings* DPCGen7Settings() const { return m_tables.dpcGen7; }
    const sDPCLux2KnobTable* DPCLux2KnobTable(bool flag) const {
        return m_tables.dpcLux2Knob[flag];
    }
    const sDPCKnob2SettingsTable* DPCKnob2SettingsTable(bool flag) const {
        return m_tables.dpcKnob2Settings[flag];
    }

    // Raw-domain filters and colour.
    const sRNFSettings* RNFSettings() const { return m_tables.rnf; }
    const sHRDConfig* HRDSetting(bool binned) const { return m_tables.hrd[binned]; }
    const sBCFPurpleFringeCoeff* BCFPurpleFringeCoeffGet() const { return m_tables.purpleFringe; }
    const sRVFConfig* RVFSetting() const { return m_tables.rvf; }
    const sFSCLSetting* FSCLSetting(uint32_t /*setting*/, uint16_t /*index*/) const {
        return m_tables.fscl;
    }
    const sDemosaicParam* DemosaicParam() const { return m_tables.demosaic; }
    const sCSParam* CSParam() const { return m_tables.cs; }
    const sCNRParam* CNRParam() const { return m_tables.cnr; }

    // Noise reduction and sharpening.
    const sSNFSettings* SNFSettings() const { return m_tables.snf; }
    const sSNFRadialGains* SNFRadialGains() const { return m_tables.snfRadialGains; }
    virtual uint8_t SNFDefaultKnobGet() const { return 128; }
    virtual void SNFKnobAdjust(const sMetaData*, bool /*force*/, uint8_t& /*knob*/) const {}
    virtual const sTNRCoreParam* TNRCoreParam(uint32_t /*value*/, bool flag) const {
        return m_tables.tnrCore[flag];
    }
    const sCTFTuningParam* CTFTuningParamGet() const { return m_tables.ctf; }
    virtual void CTFScaleFactorGet(bool, uint16_t value, uint8_t* a, uint8_t* b, uint8_t* c,
                                   uint8_t* d) const;
    // `curve` takes kNFCurveLength values.
    virtual void NFSetting(uint32_t, uint16_t, bool gainAdaptive, bool, bool overridden,
                           uint16_t gain, sCLRProcNFConfig* config, uint8_t*,
                           uint16_t* curve) const;
    // Also `NFSettingDogwood`, its record `sCLRProcNFConfigDogwood`.
    virtual void NFSettingGen10(bool strong, sCLRProcNFConfigGen10* config) const;
    virtual uint16_t NoiseModelScaleFactorGet(bool binned, bool, uint16_t) const {
        return binned ? 64 : 256;
    }
    virtual bool NoiseModelNonMonotonicGet() const { return false; }
    const sYSharpeningParam* YSharpeningParam() const { return m_tables.ySharpening; }
    virtual void IspNrSharpeningGet(sIspNrSharpeningTuning*, bool /*multiPass*/, bool /*bypassTF*/,
                                    uint32_t /*binH*/, uint32_t /*binW*/, float /*scale*/) const {}

    // How the ISP takes a configuration.
    virtual const sIspConfigurationParam* IspConfigurationParamGet(uint16_t /*config*/) const;
    virtual void StatDecimationGet(uint16_t config, uint16_t frameRate, uint8_t* xShift,
                                   uint8_t* yShift, bool force) const;
    virtual bool UseAlgoCtrlDecimation(uint16_t /*config*/) const { return false; }
    virtual bool EnableSBS(uint16_t /*config*/) const { return false; }
    // Also the shift of horizontal positions and widths.
    virtual bool EnableFHS(uint16_t /*config*/) const { return false; }

    // Cropping for zoom, which has 10 fractional bits.
    virtual void CropOptionGet(uint16_t config, bool* sensorCrop, bool* frontEndCrop,
                               uint16_t* sensorAlignX, uint16_t* sensorAlignY,
                               uint16_t* frontEndAlignX, uint16_t* frontEndAlignY) const;
    virtual void SensorCropLimitGet(uint16_t config, uint16_t width, uint16_t height, uint16_t zoom,
                                    uint16_t* x, uint16_t* y) const;
    virtual void FusionPaddingRequirementGet(uint16_t config, uint16_t width, uint16_t height,
                                             uint16_t zoom, uint16_t* x, uint16_t* y) const;
    virtual void SensorCropUseCaseGet(bool* useCase) const { *useCase = false; }

    // Focus.
    virtual bool UseSecondaryStatAF(uint16_t /*config*/) const { return false; }
    virtual bool AFFrameSkippingOverrideSupported(uint16_t /*config*/) const { return false; }
    const sFocusPeakTrackingSpeedTable* PeakTrackingSpeedTable() const {
        return m_tables.peakTrackingSpeed;
    }
    const sAfStatsConfig* GetAfStatsConfig() const { return m_tables.afStats; }
    // Changes the record for every object that shares it.
    void SetAfStatsConfigBayer2YCoeff(const int16_t* r, const int16_t* g, const int16_t* b);
    // These answer whether the sensor has the value.
    virtual bool MSEstimatorDefaultSlopeGet(float*) const { return false; }
    virtual bool MSEstimatorDefaultOffsetGet(float*) const { return false; }
    virtual bool MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams*) const { return false; }

protected:
    sSensorTuningTables m_tables;
    uint32_t m_tuningId = 0;
    // What IspConfigurationParamGet answers; a model fills it for the configuration asked.
    mutable sIspConfigurationParam m_ispConfig{};

private:
    struct sBlcPoint {
        uint16_t gain;
        int16_t offset;
    };

    static int16_t BlcInterpolate(std::span<const sBlcPoint> curve, uint32_t gain);
    int BlcPointCountSet(uint32_t count);
    void BlcValueWrite(uint16_t value);
    void BlcValueRead(uint32_t* value);

    CImageSensor* m_sensor = nullptr;
    // Room for the host's curve: on the framework heap, so that a block the heap cannot give
    // leaves it empty (the image's global new is taken never to fail).
    HeapArray<sBlcPoint> m_blcPoints;
    size_t m_blcPointCount = 0;
    size_t m_blcWriteIndex = 0;  // counts gains and offsets alike
    size_t m_blcReadIndex = 0;
    bool m_blcOverride = false;
};
