#include "camera/lens/laws/COisModelDrv.h"

#include <algorithm>
#include <cstdlib>

#include "kfx/core/CLogger.h"
#include "platform/arithmetic.h"

namespace {

constexpr sLCOisEsDetection kEsDefaults = {
    kEsRestart,
    0,
    25600,
    600,
    2000,
    240,
    3200,
    2000,
    7,
    3840,
    6400,
    2560,
    7680,
    3,
    2,
    {0.98238546f, -1.9647709f, 0.98238546f, 1.9644606f, -0.96508116f},
    {0.010432414f, 0.020864828f, 0.010432414f, 1.6909964f, -0.73272604f},
    0,
    0,
};

// The table rows of the X and Y controllers by version (9 to 25), and whether the row's actuator
// closes an inner loop.
struct sTableChoice {
    uint8_t rowX, rowY;
    bool innerLoop;
};
constexpr sTableChoice kTableChoices[] = {
    {0, 1, false},   {2, 3, false},   {20, 21, false}, {20, 21, false}, {20, 21, false},
    {10, 11, false}, {10, 11, false}, {14, 15, false}, {14, 15, false}, {18, 19, false},
    {18, 19, false}, {22, 22, true},  {23, 23, true},  {24, 24, true},  {25, 25, true},
    {26, 26, true},  {27, 27, true},
};
static_assert(std::size(kTableChoices) == kOisControllerTableLast - kOisControllerTableFirst + 1);

// The calibration of one axis (0: X, 1: Y) as the table-driven controller takes it.
sNVMUpdateParams Nvm(const sOisCalData& c, int axis) {
    const int other = 1 - axis;
    const float secondFrequency[2] = {c.apsXResFreq, c.apsYResFreq};
    const float secondQuality[2] = {c.apsXResQ, c.apsYResQ};
    sNVMUpdateParams p{};
    p.f0 = c.torvexTerm[axis];
    p.q = c.torvexTerm[2 + axis];
    p.secondFrequency = secondFrequency[axis];
    p.secondQuality = secondQuality[axis];
    p.secondFrequencyAlternative = secondFrequency[other];
    p.secondQualityAlternative = secondQuality[other];
    p.upperHardStop = axis == 0 ? c.hardStopPX : c.hardStopPY;
    p.lowerHardStop = axis == 0 ? c.hardStopNX : c.hardStopNY;
    p.antidampingCount = c.viscoElasticOrder;
    p.overridePresent = c.viscoElasticHasRes;
    const sOisViscoElastic& v = c.viscoElastic[axis];
    p.lead1First = v.rho1;
    p.lead1Second = v.tau1;
    p.lead2First = v.rho2;
    p.lead2Second = v.tau2;
    p.overrideFrequency = v.resFreqHz;
    p.overrideQuality = v.resFreqQ;
    p.temperature = v.temp;
    return p;
}

int Truncate(float v) {
    return platform::SaturateCast<int>(v);
}

}  // namespace

COisModelDrv::COisModelDrv(const char* name, CObject* parent)
    : CObject(name, parent), m_fixedX(&m_lqgv14[0]), m_fixedY(&m_lqgv14[1]), m_es(kEsDefaults) {
    char child[CObject::kNameLength];
    m_loadX = new COisControllerLoad(NameAppend(child, "ControllerLoadX"), this);
    m_loadY = new COisControllerLoad(NameAppend(child, "ControllerLoadY"), this);
    // Empty rows: a controller has to be selected before use.
    m_loadX->setDefaultControlParams(6, nullptr);
    m_loadY->setDefaultControlParams(7, nullptr);
    m_innerLoopX.enable = m_innerLoopY.enable = 0;
    m_mode = kOisModeOn;
    ResetEsDetection();
}

COisModelDrv::~COisModelDrv() {
    // The controllers are children of this object; the object tree deletes them with it.
    m_loadX = m_loadY = nullptr;
}

void COisModelDrv::SetMode(eLCOpticalImageStabilizationMode mode) {
    m_mode = mode;
    if (mode == kOisModeReset || mode == kOisModeOff)
        ResetController();
}

void COisModelDrv::ResetEsDetection() {
    m_es.state = kEsRestart;
    if (m_loadX->state() == kOisControllerEsdRecovery ||
        m_loadY->state() == kOisControllerEsdRecovery) {
        m_loadX->reset();
        m_loadY->reset();
    }
}

void COisModelDrv::SetCalibrationData(const sOisCalData* cal) {
    if (cal == nullptr)
        return;
    m_nvmX = Nvm(*cal, 0);
    m_nvmY = Nvm(*cal, 1);
    m_cal = cal;
    // The inner-loop parameters come from the row of the inner-loop version; the controllers
    // that run from the row of the calibration's own version.
    if (cal->controllerVersionIL <= kOisControllerTableLast) {
        SelectController(cal->controllerVersionIL);
        m_loadX->getInnerLoopParam(&m_innerLoopX);
        m_loadY->getInnerLoopParam(&m_innerLoopY);
    }
    SelectController(cal->controllerVersion);
}

int COisModelDrv::SelectController(uint32_t v) {
    m_version = v;
    m_innerLoop = 0;
    if (v >= kOisControllerTableFirst && v <= kOisControllerTableLast) {
        const sTableChoice& c = kTableChoices[v - kOisControllerTableFirst];
        m_loadX->setDefaultControlParams(c.rowX, &m_nvmX);
        m_loadY->setDefaultControlParams(c.rowY, &m_nvmY);
        m_innerLoop = c.innerLoop ? 1 : 0;
        CLogger::Print("Initializing X-axis controller with NVM params:\n");
        m_loadX->updateControlParamsWithNVM(&m_nvmX);
        CLogger::Print("Initializing Y-axis controller with NVM params:\n");
        m_loadY->updateControlParamsWithNVM(&m_nvmY);
        return 1;
    }
    COisFixedLaw* const x[] = {&m_lqgv14[0], &m_lqgv15[0], &m_lqgv16[0], &m_lqgv17[0], &m_lqgv18[0],
                               &m_m3p05x,    &m_a3p11x,    &m_a5p0x,     &m_m4p1x};
    COisFixedLaw* const y[] = {&m_lqgv14[1], &m_lqgv15[1], &m_lqgv16[1], &m_lqgv17[1], &m_lqgv18[1],
                               &m_m3p05y,    &m_a3p11y,    &m_a5p0y,     &m_m4p1y};
    const uint32_t index = v <= kOisControllerFixedLast ? v : 0;
    m_fixedX = x[index];
    m_fixedY = y[index];
    return 0;
}

void COisModelDrv::ResetController() {
    m_fixedX->reset();
    m_fixedY->reset();
    m_loadX->reset();
    m_loadY->reset();
}

void COisModelDrv::QueryInnerLoopParam(sInnerLoopParams* x, sInnerLoopParams* y) const {
    if (x == nullptr || y == nullptr)
        return;
    *x = m_innerLoopX;
    *y = m_innerLoopY;
}

void COisModelDrv::Step(int refX, int refY, int posX, int posY, int* driveX, int* driveY) {
    const float rx = static_cast<float>(refX), ry = static_cast<float>(refY);
    const float px = static_cast<float>(posX), py = static_cast<float>(posY);
    float ux, uy;
    if (TableDriven()) {
        ux = m_loadX->queryUseRunBlocksStepMethod() ? m_loadX->runBlocks(rx, px)
                                                    : m_loadX->run(rx, px);
        uy = m_loadY->queryUseRunBlocksStepMethod() ? m_loadY->runBlocks(ry, py)
                                                    : m_loadY->run(ry, py);
    } else {
        ux = m_fixedX->run(rx, px);
        uy = m_fixedY->run(ry, py);
    }
    *driveX = Truncate(ux);
    *driveY = Truncate(uy);
}

void COisModelDrv::SafeStateStep(int* posX, int* posY, int* driveX, int* driveY) {
    *driveX = Truncate(m_loadX->safeState());
    *driveY = Truncate(m_loadY->safeState());
    *posX = Truncate(m_loadX->getSafeStatePosEstimate());
    *posY = Truncate(m_loadY->getSafeStatePosEstimate());
}

void COisModelDrv::LoadSafeStateParams(const sOisSafeModeParams& p) {
    if (m_loadX->state() != kOisControllerSafeState)
        m_loadX->setSafeStateParams({p.decay, p.mode, p.startX, p.parkX, {}});
    if (m_loadY->state() != kOisControllerSafeState)
        m_loadY->setSafeStateParams({p.decay, p.mode, p.startY, p.parkY, {}});
}

void COisModelDrv::SetOisEsdRecoveryMode(int posX, int posY, int targetX, int targetY) {
    if (m_loadX->state() == kOisControllerEsdRecovery &&
        m_loadY->state() == kOisControllerEsdRecovery)
        return;
    m_loadX->setEsdRecoveryModeParmas(posX, targetX);
    m_loadY->setEsdRecoveryModeParmas(posY, targetY);
}

void COisModelDrv::GetEsDetectionCounters(uint32_t* detections, uint32_t* sections) {
    if (detections != nullptr) {
        *detections = m_es.detections;
        m_es.detections = 0;
    }
    if (sections != nullptr) {
        *sections = m_es.sections;
        m_es.sections = 0;
    }
}

uint32_t COisModelDrv::EsDetection(int refX, int refY, int sigX, int sigY, int errX, int errY,
                                   int posX, int posY, sLCDynamicEsBuffer* buf) {
    const bool withBuffer = buf != nullptr;
    // The stops come from the module's memory: keep the thresholds within range whatever they are.
    const auto threshold = [](int32_t stop, int64_t margin) {
        return platform::SaturateCast<int32_t>(int64_t{stop} + margin);
    };
    const int codeX = m_loadX->esFilterUpdateAndCheck(
        sigX, errX, posX, m_es, threshold(m_nvmX.upperHardStop, -m_es.endMargin),
        threshold(m_nvmX.lowerHardStop, m_es.endMargin), withBuffer);
    const int codeY = m_loadY->esFilterUpdateAndCheck(
        sigY, errY, posY, m_es, threshold(m_nvmY.upperHardStop, -m_es.endMargin),
        threshold(m_nvmY.lowerHardStop, m_es.endMargin), withBuffer);
    const auto countDown = [this]() -> uint32_t {
        m_es.countdown--;
        if (m_es.countdown <= 0) {
            m_es.state = kEsRearm;
            return kEsRearm;
        }
        return m_es.state;
    };
    switch (m_es.state) {
    case kEsRearm:
        m_loadX->esFilterReset();
        m_loadY->esFilterReset();
        m_es.state = kEsIdle;
        return kEsIdle;
    case kEsIdle:
        if (std::abs(int64_t{refX}) <= m_es.referenceThreshold &&
            std::abs(int64_t{refY}) <= m_es.referenceThreshold)
            return kEsIdle;
        m_es.state = kEsChecking;
        m_es.countdown = static_cast<int32_t>(m_es.sectionLength);
        m_es.sections++;
        return kEsChecking;
    case kEsChecking:
    case kEsCheckingAfterBuffer: {
        if (buf != nullptr) {
            const auto raise = [this](int32_t& b) {
                b = platform::SaturateCast<int32_t>(
                    std::min<int64_t>(int64_t{b} + m_es.marginStep, m_es.bufferCap));
                m_es.state = kEsCheckingAfterBuffer;
            };
            if (codeX == 2 || codeX == 4)
                raise(buf->xUpper);
            if (codeX == 3 || codeX == 5)
                raise(buf->xLower);
            if (codeY == 2 || codeY == 4)
                raise(buf->yUpper);
            if (codeY == 3 || codeY == 5)
                raise(buf->yLower);
        }
        if (codeX == 4 || codeX == 5 || codeY == 4 || codeY == 5) {
            m_es.state = kEsDetected;
            m_es.detections++;
            return kEsDetected;
        }
        if (codeX == 1 || codeY == 1) {
            m_es.state = kEsSettling;
            m_es.countdown = static_cast<int32_t>(m_es.settleLength);
            countDown();
            return kEsSettling;
        }
        return countDown();
    }
    case kEsSettling:
        if (codeX == 1 || codeY == 1)
            m_es.countdown = static_cast<int32_t>(m_es.settleLength);
        return countDown() == kEsRearm ? kEsRearm : kEsSettling;
    case kEsDetected:
        CLogger::Print(
            "%s: %s ElectroStatic oscillation detected! Occurance %u in the %u checking "
            "sections. \n",
            Name(), "EsDetection", m_es.detections, m_es.sections);
        m_es.state = kEsRearm;
        return kEsRearm;
    case kEsRestart:
        m_loadX->esFilterClearStatesAndReset();
        m_loadY->esFilterClearStatesAndReset();
        m_es.detections = m_es.sections = 0;
        m_es.state = kEsIdle;
        return kEsIdle;
    default:
        return m_es.state;
    }
}

void COisModelDrv::UpdateTemperatureModel(float temperature) {
    m_loadX->updateTemperatureModel(temperature);
    m_loadY->updateTemperatureModel(temperature);
}

void COisModelDrv::SetMotionDataRate(uint32_t rate) {
    m_loadX->setMotionRate(rate);
    m_loadY->setMotionRate(rate);
}

void COisModelDrv::SetUseFFWOverride(bool use) {
    m_loadX->setUseFFWOverride(use);
    m_loadY->setUseFFWOverride(use);
}

void COisModelDrv::Info() const {
    CObject::Info();
    InfoOutputter out = InfoOut();
    if (out == nullptr)
        return;
    const auto name = [this](int axis) {
        if (TableDriven()) {
            const char* row = (axis == 0 ? m_loadX : m_loadY)->RowName();
            return row != nullptr ? row : "Unknown";
        }
        return (axis == 0 ? m_fixedX : m_fixedY)->name();
    };
    out("  controller [x]: %s\n", name(0));
    out("  controller [y]: %s\n", name(1));
}
