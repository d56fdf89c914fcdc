// The focus-position laws of one channel whose focus actuator has an absolute position system:
// built from the controller versions of the module's calibration (a basic law, an inner-loop law
// and an open-loop IDOL law), one of them active, stepped once per control tick and adapted to the
// lens's gravity sag, temperature and target height. Runs on the lens controller's task only.
#pragma once

#include <cstdint>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/lens/laws/CApsIDOLModel.h"
#include "camera/lens/laws/aps_laws.h"
#include "camera/records/sApsCalData.h"
#include "kfx/core/CObject.h"

class CApsModelDrv : public CObject {
public:
    CApsModelDrv(const char* name, CObject* parent);
    ~CApsModelDrv() override;

    void SetCalibrationData(const sApsCalData* cal);
    CApsController* CreateController(uint32_t id);
    void SelectController(uint32_t id);
    CApsIDOLModel* CreateVeModel(uint32_t id);
    void SetMode(eLCAbsolutePositionSystemMode mode);

    uint32_t SelectedControllerVer() const { return m_selectedVersion; }
    uint8_t QueryFFWDEnabled() const { return m_ffwdEnabled; }
    uint8_t QueryUseWithInnerLoop() const { return m_useWithInnerLoop; }
    void QueryInnerLoopParam(sInnerLoopParams* out) const;

    void ResetController();
    void InitController(float target);
    void SetControlArch(APSControlArchTypes arch);
    void SetGravity(float g);
    void Step(int target, int measured, int* drive, int* feedForward);
    void StepIDOL(int target);
    void SetTemperature(float t);
    float ModifyControllerForTemperture(float height);

    using CObject::Info;
    void Info() const override;

    const CApsController* selected() const { return m_pSelected; }
    const CApsIDOLModel* veModel() const { return m_pVeModel; }
    const CNVMAPSControllerParam& idolParams() const { return m_idolParams; }

private:
    bool Selected(const char* operation) const;
    void Replace(CApsController*& slot, uint32_t id);

    const sApsCalData* m_pCalData = nullptr;
    CApsController* m_pSelected = nullptr;
    CApsController* m_pIdolLaw = nullptr;
    CApsController* m_pBasicLaw = nullptr;
    CApsController* m_pInnerLoopLaw = nullptr;
    CApsController* m_pIdolSlotLaw = nullptr;
    eLCAbsolutePositionSystemMode m_mode = kApsModeOn;
    CApsIDOLModel* m_pVeModel = nullptr;
    uint32_t m_selectedVersion = kApsControllerNone;
    uint8_t m_useWithInnerLoop = 0;
    sInnerLoopParams m_innerLoopParams{};
    APSControlArchTypes m_controlArch = kApsArchDob;
    uint8_t m_ffwdEnabled = 0;
    uint8_t m_idolEnabled = 0;
    float m_temperature = -200;
    float m_modelTemperature = -200;
    float m_modelHeight = -200;
    CNVMAPSControllerParam m_idolParams{};
};
