// Adaptive lens shading: corrects the red plane of the adjusted lens-shading profile for the
// illuminant's colour temperature. Lens shading of that colour changes with the light's spectrum,
// so the engine keeps four reference tables, one per reference temperature, each the profile's
// red plane times a radial polynomial of the distance from the optical centre, and replaces the
// plane by the table of the current temperature, interpolated between the two nearest. The
// current temperature follows the host's ("manual") one, limited and smoothed, with a dead band.
//
// CAdaptiveLS2 adds the second method, which chooses among measured corrections by the thumbnail
// statistics. The lens-shading filter owns one; the per-frame programming one of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/lens_shading.h"
#include "camera/common/math/CInterpolation.h"
#include "camera/records/shading_records.h"
#include "kfx/os/heap.h"

enum class eALSCOpMode : uint32_t { AllReferences = 0, OuterPair = 1, InnerPair = 2 };
enum class eALSCCCTFilter : uint32_t { None = 0, Smooth = 1 };

inline constexpr size_t kALSReferences = 4;
inline constexpr size_t kALSPolyMaxCoefficients = 4;

class CAdaptiveLS : public CHeapAllocated {
public:
    CAdaptiveLS();
    virtual ~CAdaptiveLS();

    // The thumbnail method's state; this engine has only the method.
    virtual void getALS2state(sALS2state* state);
    virtual uint32_t SetCameraChannel(uint32_t kind, uint16_t width, uint16_t height,
                                      uint16_t cellWidth, uint16_t cellHeight, uint16_t columns,
                                      uint16_t rows) {
        return kind;
    }
    virtual int prepareThumbnailGainMaps(uint16_t width, uint16_t height, uint16_t cellWidth,
                                         uint16_t cellHeight, uint8_t shiftX, uint8_t shiftY,
                                         uint32_t scaleX, uint32_t scaleY) {
        return 0;
    }
    virtual void ApplyALS2(uint32_t meanR, uint32_t meanB, int16_t index,
                           sLensShadingProfile* adjusted, const float* ratioR, const float* ratioB,
                           const uint8_t* maskR, const uint8_t* maskB, bool reprocess,
                           bool normalised) {}
    virtual void ApplyALS2BaseProfile(int16_t index, sLensShadingProfile* base, bool reprocess,
                                      bool normalised, bool halfRes) {}
    // False, and nothing kept, for a set that the engine cannot use.
    virtual bool ProfileSet(const sCIspCmdChAls2ProfileSet* set, size_t bytes) { return true; }
    virtual void getInvThumbMap() {}
    virtual void ALSFastmodeEnable(bool on);

    void SetEnable(bool on, eCIspALSMethod method);
    bool IsEnabled() const { return bEnabled; }
    void GetEnable(bool* on) const { *on = bEnabled; }
    eCIspALSMethod Method() const { return method; }
    void SetParamsFullImage(uint32_t width, uint32_t height);
    void SetParamsCroppedImage(const sLSParamsCropped& crop, const sLensShadingProfile& profile);
    // Each false, and nothing changes, for values beyond the tables.
    bool SetCCTTableForALS(uint8_t count, const uint32_t* ccts);
    bool SetALSPolynomialTable(uint8_t reference, uint8_t count, uint32_t cct,
                               const int64_t* coefficients);
    bool GetALSPolynomialTable(uint8_t reference, uint8_t* count, uint32_t* cct,
                               int64_t* coefficients) const;
    void SetALSManualCCT(uint32_t enable, uint32_t cct);
    void SetALSCOperationMode(eALSCOpMode mode) { opMode = mode; }
    void SetCCTFilter(eALSCCCTFilter filter) { cctFilter = filter; }
    void SetCCTDeltaThres(uint32_t kelvin) { cctDeltaThres = kelvin; }
    // The smoothing step a / b of the way; false for b = 0.
    bool SetCCTConvSpeed(uint32_t a, uint32_t b);
    void SetCCTLimits(uint32_t low, uint32_t high);
    void EnableHalfALSC(bool on);
    void SuspendALSUpdates(bool on);

    // The colour temperature to correct for, from *t; true when it changed and the correction
    // must be redone.
    bool UpdateT(const sLsConfigMeta& meta, uint32_t* t);
    void UpdateALS(uint32_t t, sLensShadingProfile* profile);

    uint32_t CurrentCCT() const { return currentCCT; }
    int32_t Distance(size_t row, size_t column) const { return distanceMap[row][column]; }
    uint16_t Reference(size_t k, size_t row, size_t column) const {
        return refTable[k][row][column];
    }

protected:
    void ReferencesBuild(const sLensShadingProfile& profile);

    CInterpolation* pInterpolation = nullptr;
    bool bEnabled = false;
    eALSCOpMode opMode = eALSCOpMode::AllReferences;
    eALSCCCTFilter cctFilter = eALSCCCTFilter::None;
    uint32_t cctDeltaThres = 0;
    uint32_t convNum = 255;
    uint32_t convDen = 255;
    uint32_t halfWidth = 0;
    uint32_t halfHeight = 0;
    uint32_t gridStartX = 0;
    uint32_t gridStartY = 0;
    uint32_t gridRows = 0;
    uint32_t gridCols = 0;
    uint32_t cellWidth = 0;
    uint32_t cellHeight = 0;
    uint32_t cct[kALSReferences] = {2000, 4000, 6000, 8000};
    int64_t coeff[kALSReferences][kALSPolyMaxCoefficients];  // c4, c3, c2, c1; Q47
    uint16_t refTable[kALSReferences][kLSMaxGridRows][kLSMaxGridColumns] = {};
    int32_t distanceMap[kLSMaxGridRows][kLSMaxGridColumns] = {};
    bool bForceUpdate = false;
    bool bPrevValid = false;
    uint32_t currentCCT = 4000;
    uint32_t manualEnable = 0;
    uint32_t manualCCT = 4000;
    uint8_t polyCount = 4;
    uint8_t halfShift = 0;
    uint32_t cctLow = 0;
    uint32_t cctHigh = 0;
    bool bSuspend = false;
    eCIspALSMethod method = eCIspALSMethod::ColourTemperature;
    bool bFastMode = false;
};

// The integer square root of e, rounded to the nearest.
uint32_t RoundedSqrt(uint64_t e);
