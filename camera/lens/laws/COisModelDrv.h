// The stabiliser's laws of one channel: one controller per axis, chosen from the module's
// calibration (fixed-coefficient laws for versions 0 to 8, table-driven controllers for 9 to 25),
// stepped together once per loop sample. It also watches both axes for electrostatic oscillation
// and starts the park and ESD-recovery ramps. Runs on the lens controller's task only.
#pragma once

#include <cstdint>

#include "camera/lens/laws/COisControllerLoad.h"
#include "camera/lens/laws/ois_fixed_laws.h"
#include "camera/records/sOisCalData.h"
#include "kfx/core/CObject.h"

// The stabiliser's mode of a channel; 4 is off. 0 holds a commanded position, 1 and 8
// stabilise stills (8 through the degraded mode's filter), 5 video, 9 the active preview.
enum eLCOpticalImageStabilizationMode : uint32_t {
    kOisModeReset = 0,
    kOisModeOn = 1,
    kOisModeOff = 4,
    kOisModeVideo = 5,
    kOisModeDegraded = 8,
    kOisModeActivePreview = 9,
};

enum eOpticalImageStabilizatioController : uint32_t {
    kOisControllerFixedLast = 8,
    kOisControllerTableFirst = 9,
    kOisControllerTableLast = 25,
};

// End buffers that the detector widens when an axis keeps reaching an end zone.
struct sLCDynamicEsBuffer {
    int32_t xUpper, xLower, yUpper, yLower;
};

struct sOisSafeModeParams {
    float decay;
    int16_t mode;
    int32_t startX, startY;
    int32_t parkX, parkY;
};

// What the detector step reports.
enum eOisEsState : uint32_t {
    kEsRearm = 0,
    kEsIdle = 1,
    kEsChecking = 2,
    kEsSettling = 3,
    kEsDetected = 4,
    kEsCheckingAfterBuffer = 5,
    kEsRestart = 6,
};

class COisModelDrv : public CObject {
public:
    COisModelDrv(const char* name, CObject* parent);
    ~COisModelDrv() override;

    void SetMode(eLCOpticalImageStabilizationMode mode);
    void ResetEsDetection();
    void SetCalibrationData(const sOisCalData* cal);
    int SelectController(uint32_t version);
    uint32_t SelectedControllerVer() const { return m_version; }
    void ResetController();
    uint8_t QueryUseWithInnerLoop() const { return m_innerLoop; }
    void QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const;

    void Step(int refX, int refY, int posX, int posY, int* driveX, int* driveY);
    void SafeStateStep(int* posX, int* posY, int* driveX, int* driveY);
    void LoadSafeStateParams(const sOisSafeModeParams& p);
    void SetOisEsdRecoveryMode(int posX, int posY, int targetX, int targetY);
    void GetEsDetectionCounters(uint32_t* detections, uint32_t* sections);
    uint32_t EsDetection(int refX, int refY, int sigX, int sigY, int errX, int errY, int posX,
                         int posY, sLCDynamicEsBuffer* buf);

    void UpdateTemperatureModel(float temperature);
    void SetMotionDataRate(uint32_t rate);
    void SetUseFFWOverride(bool use);

    using CObject::Info;
    void Info() const override;

    const COisControllerLoad& controller(int axis) const { return axis == 0 ? *m_loadX : *m_loadY; }
    const COisFixedLaw& fixedLaw(int axis) const { return axis == 0 ? *m_fixedX : *m_fixedY; }
    const sNVMUpdateParams& nvm(int axis) const { return axis == 0 ? m_nvmX : m_nvmY; }
    const sLCOisEsDetection& esDetection() const { return m_es; }

private:
    bool TableDriven() const {
        return m_version >= kOisControllerTableFirst && m_version <= kOisControllerTableLast;
    }

    const sOisCalData* m_cal = nullptr;
    COisFixedLaw* m_fixedX;
    COisFixedLaw* m_fixedY;
    COisControllerLoad* m_loadX = nullptr;
    COisControllerLoad* m_loadY = nullptr;
    eLCOpticalImageStabilizationMode m_mode = kOisModeOn;
    COisControllerPositionStabilizationLQGv14 m_lqgv14[2];
    COisControllerPositionStabilizationLQGv15 m_lqgv15[2];
    COisControllerPositionStabilizationLQGv16 m_lqgv16[2];
    COisControllerPositionStabilizationLQGv17 m_lqgv17[2];
    COisControllerPositionStabilizationLQGv18 m_lqgv18[2];
    COisControllerPositionStabilizationLQIvM3p05X m_m3p05x;
    COisControllerPositionStabilizationLQIvM3p05Y m_m3p05y;
    COisControllerPositionStabilizationLQIvA3p11X m_a3p11x;
    COisControllerPositionStabilizationLQIvA3p11Y m_a3p11y;
    COisControllerPositionStabilizationLQIvA5p0X m_a5p0x;
    COisControllerPositionStabilizationLQIvA5p0Y m_a5p0y;
    COisControllerPositionStabilizationLQIvM4p1X m_m4p1x;
    COisControllerPositionStabilizationLQIvM4p1Y m_m4p1y;
    uint32_t m_version = 0;
    uint8_t m_innerLoop = 0;
    sInnerLoopParams m_innerLoopX{}, m_innerLoopY{};
    sNVMUpdateParams m_nvmX{}, m_nvmY{};
    sLCOisEsDetection m_es{};
};
