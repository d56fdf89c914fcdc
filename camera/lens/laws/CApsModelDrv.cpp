/*
 * Owns a channel's focus laws and its plant model, and passes each control step to the law that is
 * selected. SetCalibrationData rebuilds them in a fixed order: the IDOL law with its model, the
 * inner-loop law, which takes that model's output, and last the basic law, so the law of
 * controllerVersion ends up selected. SetTemperature only updates the model; the laws receive the
 * result through ModifyControllerForTemperture. m_pSelected and m_pIdolLaw are aliases of the
 * owning slots and have to follow each change of those.
 */
#include "camera/lens/laws/CApsModelDrv.h"

#include <cmath>

#include "kfx/core/CLogger.h"
#include "platform/arithmetic.h"

namespace {

// Temperature coefficients of the IDOL laws 18 to 20: with a second creep set, and without.
constexpr CApsIDOLModel::sCoefficientSet kIdolWithout = {
    {0, 0}, {0.00035986f, -0.028385f}, {0.00020883f, -0.017658f}};
// Indexed by id - kApsControllerIDOL18, so the rows must stay in the order of the law ids.
constexpr CApsIDOLModel::sCoefficientSet kIdolWith[] = {
    {{0, 0}, {0.00035986f, -0.028385f}, {0.00020883f, -0.017658f}},
    {{5.3643e-05f, 0.0158473f}, {9.0906e-05f, -0.0137436f}, {0.00013385f, -0.0164465f}},
    {{-5.1008e-05f, 0.0119716f}, {3.1006e-05f, -0.0153603f}, {5.8390e-05f, -0.0159201f}},
};

bool IsInnerLoopLaw(uint32_t id) {
    return id == kApsControllerV7xC41IL || id == kApsControllerV7xMTPIL ||
           id == kApsControllerV8xZJ || id == kApsControllerV8xJX;
}
bool IsIdolLaw(uint32_t id) {
    // The range test relies on the IDOL ids being consecutive, as does the table index in
    // CreateVeModel.
    return id >= kApsControllerIDOL18 && id <= kApsControllerIDOL20;
}

// The current (mA) to height (um) cubic of the calibration.
float Height(const sApsCalData& c, float current) {
    return c.aps_vcm_c0_ummA + c.aps_vcm_c1_ummA * current + c.aps_vcm_c2_ummA * current * current +
           c.aps_vcm_c3_ummA * current * current * current;
}

constexpr float kMilliAmpsPerCode = 0.14655593f;

}  // namespace

CApsModelDrv::CApsModelDrv(const char* name, CObject* parent) : CObject(name, parent) {}

CApsModelDrv::~CApsModelDrv() {
    // Only the three slots and the model own their objects. m_pSelected and m_pIdolLaw point into
    // the slots and are not deleted.
    delete m_pVeModel;
    delete m_pBasicLaw;
    delete m_pInnerLoopLaw;
    delete m_pIdolSlotLaw;
}

CApsController* CApsModelDrv::CreateController(uint32_t id) {
    // An unsupported id yields null, which the slot then holds, so users of a slot test it first.
    CApsController* law = ApsControllerCreate(id);
    if (law == nullptr && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: %s: Unsupported controller version %u", Name(), "CreateController", id);
    return law;
}

CApsIDOLModel* CApsModelDrv::CreateVeModel(uint32_t id) {
    if (!IsIdolLaw(id)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Unsupported IDOL controller version %u", Name(),
                           "CreateVeModel", id);
        return nullptr;
    }
    auto* model = new CApsIDOLModel();
    model->setTempCoefficientTable(kIdolWith[id - kApsControllerIDOL18], kIdolWithout);
    return model;
}

void CApsModelDrv::Replace(CApsController*& slot, uint32_t id) {
    // Aliases of the old law are dropped before it is deleted, so none is left dangling. The new
    // law is not selected here; callers follow up with SelectController.
    if (m_pSelected == slot)
        m_pSelected = nullptr;
    if (m_pIdolLaw == slot)
        m_pIdolLaw = nullptr;
    delete slot;
    slot = CreateController(id);
}

void CApsModelDrv::SetCalibrationData(const sApsCalData* cal) {
    if (cal == nullptr)
        return;
    m_pCalData = cal;
    CNVMAPSControllerParam& p = m_idolParams;
    // Cleared first, so without creep data the laws below receive only f0 and q, with the rest at
    // zero.
    p = {};
    p.f0 = cal->afResFreq;
    p.q = cal->afResFreqQ;
    if (cal->viscoLowTempValid)
        m_idolEnabled = 1;

    if (cal->controllerVersionIDOL <= kApsControllerV8xJX && m_idolEnabled) {
        Replace(m_pIdolSlotLaw, cal->controllerVersionIDOL);
        SelectController(cal->controllerVersionIDOL);
        delete m_pVeModel;
        m_pVeModel = CreateVeModel(cal->controllerVersionIDOL);
        // Set again here because Replace cleared the alias if it pointed at the old law.
        m_pIdolLaw = m_pIdolSlotLaw;
        p.first = {cal->viscoLowTemp_tau1, cal->viscoLowTemp_tau2, cal->viscoLowTemp_rho1,
                   cal->viscoLowTemp_rho2, cal->viscoLowTemp};
        p.saddleQ = cal->afResFreqQSaddle;
        p.saddlePhase = cal->afResFreqPhaseSaddle;
        p.second = {cal->viscoHighTemp_tau1, cal->viscoHighTemp_tau2, cal->viscoHighTemp_rho1,
                    cal->viscoHighTemp_rho2, cal->viscoHighTemp};
        p.secondF0 = cal->afResFreqHTemp;
        p.secondQ = cal->afResFreqQHTemp;
        p.secondSaddleQ = cal->afResFreqQSaddleHTemp;
        // A code of 1024 stands for zero current. For example, an afPeakLimit of 1524 gives 500 *
        // 0.14655593 = 73.3 mA, and 93.3 mA with the 20 added, which the cubic turns into a
        // height.
        p.lowHeight = Height(*cal, (cal->afPeakLimit - 1024) * kMilliAmpsPerCode + 20);
        p.highHeight = Height(*cal, (cal->mcupPeak - 1024) * kMilliAmpsPerCode);
        p.passedOn = cal->saddleValid;
        p.idolEnable = cal->viscoLowTempValid;
        p.useSecondSet = cal->viscoHighTempValid;
        // A module without a linearised sensor model leaves both at 0.
        if (const float lin1 = cal->APS_Lin_C1; lin1 != 0) {
            // Puts x = (y - C0) / C1 into Delta_C1 * x + Delta_C2 * x * x and takes the slope at y
            // = 0 and the second derivative. With Delta_C1 = 4, Delta_C2 = 1, C0 = 3 and C1 = 2
            // the slope is 2 - 6/4 = 0.5 and the curvature 2/4 = 0.5.
            p.sensorSlope =
                cal->APS_Delta_C1 / lin1 - 2 * cal->APS_Delta_C2 * cal->APS_Lin_C0 / (lin1 * lin1);
            p.sensorCurvature = 2 * cal->APS_Delta_C2 / (lin1 * lin1);
        }
        if (m_pVeModel != nullptr) {
            m_pVeModel->setNVMParameters(p);
            idolModel_t model{};
            m_pVeModel->getUpdatedModelCoeff(&model);
            if (m_pIdolSlotLaw != nullptr)
                m_pIdolSlotLaw->setPlantModel(&model);
        }
    }

    if (cal->controllerVersionIL <= kApsControllerV8xJX) {
        Replace(m_pInnerLoopLaw, cal->controllerVersionIL);
        SelectController(cal->controllerVersionIL);
        if (m_pInnerLoopLaw != nullptr) {
            m_pInnerLoopLaw->setF0(cal->afResFreq);
            m_pInnerLoopLaw->setGravitySag(cal->vcmSag);
            if (m_idolEnabled)
                m_pInnerLoopLaw->setNVMParameters(&p);
            // Copied out so that QueryInnerLoopParam can still answer after another law has been
            // selected.
            m_pInnerLoopLaw->getInnerLoopParam(&m_innerLoopParams);
            if (m_pVeModel != nullptr) {
                idolModel_t model{};
                m_pVeModel->getUpdatedModelCoeff(&model);
                m_pInnerLoopLaw->setPlantModel(&model);
            }
        }
    }

    Replace(m_pBasicLaw, cal->controllerVersion);
    SelectController(cal->controllerVersion);
    if (m_pBasicLaw != nullptr) {
        m_pBasicLaw->setNVMParameters(&p);
        m_pBasicLaw->setF0(cal->afResFreq);
        m_pBasicLaw->setGravitySag(cal->vcmSag);
    }
}

void CApsModelDrv::SelectController(uint32_t id) {
    // Both flags describe the selected law, so they are cleared before the id is sorted. The id
    // chooses a slot by its family; no law is created here, and the slot may be empty.
    m_useWithInnerLoop = 0;
    m_ffwdEnabled = 0;
    m_selectedVersion = id;
    if (IsIdolLaw(id)) {
        m_pSelected = m_pIdolSlotLaw;
    } else if (IsInnerLoopLaw(id)) {
        m_pSelected = m_pInnerLoopLaw;
        m_useWithInnerLoop = 1;
        if ((id == kApsControllerV8xZJ || id == kApsControllerV8xJX) && m_pSelected != nullptr) {
            // The architecture is handed over before the feed-forward query, so the law answers
            // with the current one in force.
            m_pSelected->setControlArch(m_controlArch);
            m_ffwdEnabled = m_pSelected->queryFFWDEnabled();
        }
    } else {
        m_pSelected = m_pBasicLaw;
        if (id == kApsControllerXQ && m_pSelected != nullptr)
            m_pSelected->setControlArch(m_controlArch);
    }
}

void CApsModelDrv::SetMode(eLCAbsolutePositionSystemMode mode) {
    m_mode = mode;
    // Switching off drops the law's running state, so a later start does not continue from old
    // history. Other modes are only recorded.
    if (mode == kApsModeOff && m_pSelected != nullptr)
        m_pSelected->reset();
}

void CApsModelDrv::QueryInnerLoopParam(sInnerLoopParams* out) const {
    if (out != nullptr)
        *out = m_innerLoopParams;
}

bool CApsModelDrv::Selected(const char* operation) const {
    if (m_pSelected != nullptr)
        return true;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Controller not selected.", Name(),
                       operation);
    return false;
}

void CApsModelDrv::ResetController() {
    if (Selected("ResetController"))
        m_pSelected->reset();
}

void CApsModelDrv::InitController(float target) {
    if (Selected("InitController"))
        m_pSelected->init(target);
}

void CApsModelDrv::SetControlArch(APSControlArchTypes arch) {
    // Stored even with no law selected; SelectController hands it on to the laws that it passes an
    // architecture to.
    m_controlArch = arch;
    if (Selected("SetControlArch"))
        m_pSelected->setControlArch(arch);
}

void CApsModelDrv::SetGravity(float g) {
    if (Selected("SetGravity"))
        m_pSelected->setGravity(g);
}

void CApsModelDrv::Step(int target, int measured, int* drive, int* feedForward) {
    // Without a selected law the outputs keep whatever the caller had in them.
    if (!Selected("Step"))
        return;
    // Preset to 0, so a law that writes no feed-forward yields 0.
    float ff = 0;
    const float y = m_pSelected->run(static_cast<float>(target), static_cast<float>(measured), &ff);
    // A law fed a degenerate calibration can give an infinite or undefined drive: saturate.
    if (drive != nullptr)
        *drive = platform::SaturateCast<int>(y);
    if (feedForward != nullptr)
        *feedForward = platform::SaturateCast<int>(ff);
}

void CApsModelDrv::StepIDOL(int target) {
    // Runs the IDOL law with a measured position of 0 and drops its drive.
    if (m_pIdolLaw != nullptr)
        m_pIdolLaw->run(static_cast<float>(target), 0);
}

void CApsModelDrv::SetTemperature(float t) {
    // Changes under 5 degrees are ignored: after 25, a reading of 28 is dropped and 30 is taken.
    // The initial -200 lets a first ordinary reading through.
    if (m_pVeModel == nullptr || std::fabs(t - m_temperature) < 5.0f)
        return;
    m_temperature = t;
    m_pVeModel->setTemperature(t);
}

float CApsModelDrv::ModifyControllerForTemperture(float height) {
    if (m_pSelected != nullptr)
        m_pSelected->setZTarget(height);
    // The model is evaluated again only after a height or temperature change of more than 5 since
    // the last evaluation. From a height of 100, a move to 104 keeps the old coefficients, and one
    // to 106 renews them. setZTarget and getILGain still see each height.
    if (m_pVeModel != nullptr && (std::fabs(m_modelHeight - height) > 5.0f ||
                                  std::fabs(m_temperature - m_modelTemperature) > 5.0f)) {
        idolModel_t model{};
        m_pVeModel->useTemperature(height, &model);
        if (m_pSelected != nullptr)
            m_pSelected->updatePlantModel(&model);
        // When the IDOL law is itself the selected one it has just been updated, so it is not
        // given the model twice.
        if (m_pIdolLaw != nullptr && m_pIdolLaw != m_pSelected)
            m_pIdolLaw->updatePlantModel(&model);
        m_modelHeight = height;
        m_modelTemperature = m_temperature;
    }
    return m_pSelected != nullptr ? m_pSelected->getILGain(height) : 0.0f;
}

void CApsModelDrv::Info() const {
    CObject::Info();
    if (InfoOutputter out = InfoOut())
        out("  controller [z]: %s\n", m_pSelected != nullptr ? m_pSelected->name() : "Unknown");
}
