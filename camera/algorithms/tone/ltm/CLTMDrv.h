// The base of the local tone-mapping drivers: the controls that the LTM filter sets by command and
// property, the strength of the temporal filter, and the face data of the current frame. It has
// no task; the filter calls it on its own.
#pragma once

#include <cstdint>

#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CObject.h"

enum class eLTMMode : uint32_t { Off = 0, On = 1 };

// Two bytes of configuration for a core driver.
struct sLTMConfigureParams {
    uint8_t mode;
    uint8_t strength;
};

// The driver's properties.
enum eLtmProperty : uint32_t {
    kLtmIirBypass = 512,    // Not 0: the strongest filter, keeping the strength to restore.
    kLtmIirStrength = 513,  // Set as given.
    kLtmVariant = 514,      // Served by the filter.
    kLtmGridRemap = 515,
    kLtmProperty516 = 516,
    kLtmProperty517 = 517,
    kLtmProperty518 = 518,
    kLtmRgbToneCurve = 519,
    kLtmHlg = 520,
    kLtmUpdateStart = 521,
    kLtmUpdateStop = 522,
    kLtmUpdateSuspend = 523,
    kLtmUpdateResume = 524,
    kLtmNShot = 525,
};

inline constexpr uint16_t kLtmIirMax = 256;

class CLTMDrv : public CObject {
public:
    CLTMDrv(const char* name, CObject* parent);
    void Info() const override;

    virtual int InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode);
    virtual int ResetParams(uint16_t width, uint16_t height);
    virtual int DeInit();
    virtual void Reset();
    // The older generation's statistics; no driver of this system has them.
    virtual int ProcessOlderStats(const void*, const void*, const void*, uint32_t, uint32_t,
                                  const void*, const void*, void*) {
        return -1;
    }
    virtual int Process(const sCLRProcHITHStat* stat, const sMetaData* meta,
                        sLTMMetaDataBuffer* buffer) {
        return -1;
    }
    virtual void Idle() {}

    void SetMode(eLTMMode) {}
    int Configure(const sLTMConfigureParams*) { return 0; }
    void SetIIRStrength(uint16_t strength) {
        iirStrength = strength < kLtmIirMax ? strength : kLtmIirMax;
    }
    uint16_t GetIIRStrength() const { return iirStrength; }
    void SetFaceData(const sCIspFDProcDescr* summary, const sCIspFDProcFaceDescr* faces);
    void PropertyWrite(uint32_t property, uint32_t value);
    void PropertyRead(uint32_t property, uint32_t* value) const;

    void RgbToneCurveSet(bool on) { genRGBToneCurve = on; }
    void RgbToneCurveStateSet(uint32_t state) { rgbToneCurveState = state; }
    bool UpdateRunning() const { return bUpdateRunning; }
    bool LtmUpdateSuspended() const { return bLtmUpdateSuspended; }
    uint32_t NShotCount() const { return nShotCount; }
    const sLtmFaceBlock& FaceBlock() const { return faceBlock; }

protected:
    // Nothing of a core driver: none is attached in this system.
    void* pCoreDriver = nullptr;
    uint16_t iirStrength = 192;
    uint16_t savedIirStrength = 192;
    uint8_t bGridRemapEnabled = 0;
    uint16_t prop517 = 0;
    uint16_t prop517High = 0;
    uint32_t prop516 = 0;
    uint32_t prop518 = 9;
    uint8_t genRGBToneCurve = 0;
    uint32_t rgbToneCurveState = 0;
    uint8_t bHLGEnabled = 0;
    uint8_t bUpdateRunning = 1;
    uint8_t bLtmUpdateSuspended = 0;
    uint8_t bHoldCapturePending = 0;
    uint32_t nShotCount = 0;
    sLtmFaceBlock faceBlock{};
};
