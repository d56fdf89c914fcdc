// The family samples its position sensors itself: each tick of a loop asks the stabiliser (or the
// sensing focus actuator) to start a position read, and a tick that comes while the read still
// runs is counted as dropped instead of starting a second one. Around it: the stabilisation
// loop's timer and its stop at a capture stop, the stabiliser's raw drive, the camera alignment,
// the boost mode, and the detection of a swinging stabiliser that turns its controller off.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "kfx/os/kernel.h"

using A = CImageCaptureAlder;

namespace {

A& Self(void* self) {
    return *static_cast<A*>(self);
}

constexpr uint32_t kLoopStopped = 4;
constexpr uint32_t kDefaultLoopRate = 1000;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr int kLoopQueueDepth = 8;
constexpr int kLoopDebugLevel = 10;
// The frame's stabilisation status: the host drove the stabiliser during the frame.
constexpr uint32_t kOisDrivenByHost = 1u << 3;

// Both loops' machine: off until started, then a read at a time.
constexpr std::array<sCFSMElem, 12> LoopTable(const char* name, FsmActionCallback next,
                                              FsmActionCallback dropped, FsmActionCallback ready) {
    return {
        sCFSMElem::Begin(name),
        sCFSMElem::State(OIS_STATE_OFF, "Off", nullptr, nullptr),
        sCFSMElem::Transition(OIS_EVENT_START, "", OIS_STATE_READY, "", nullptr),
        sCFSMElem::Transition(OIS_EVENT_READY, "", OIS_STATE_OFF, "", nullptr),
        sCFSMElem::State(OIS_STATE_READY, "Ready", nullptr, nullptr),
        sCFSMElem::Transition(OIS_EVENT_STOP, "", OIS_STATE_OFF, "", nullptr),
        sCFSMElem::Transition(OIS_EVENT_TICK, "", OIS_STATE_BUSY, "", next),
        sCFSMElem::State(OIS_STATE_BUSY, "Busy", nullptr, nullptr),
        sCFSMElem::Transition(OIS_EVENT_STOP, "", OIS_STATE_OFF, "", nullptr),
        sCFSMElem::Transition(OIS_EVENT_TICK, "", OIS_STATE_BUSY, "", dropped),
        sCFSMElem::Transition(OIS_EVENT_READY, "", OIS_STATE_READY, "", ready),
        sCFSMElem::End(),
    };
}

// The swing test of one ring at place g: a change of sign against the mean.
struct sAxis {
    const std::array<int16_t, sNoGelRings::kSamples>& ring;
    size_t current;
    float mean;
    float At(int k) const {
        return static_cast<float>(ring[(current + static_cast<size_t>(k) + 1) % ring.size()]) -
               mean;
    }
    bool CrossesAt(int g) const {
        const float now = At(g);
        const float before = At(g - 1);
        return (now > 0.0f && before < 0.0f) || (now < 0.0f && before > 0.0f);
    }
};

constexpr float kLargeSwing = 20.0f;
constexpr uint32_t kFewCrossings = 4;
constexpr int kMidRing = 125;
constexpr int kRingEnd = 248;
constexpr uint32_t kSwingCrossingsMin = 23;
constexpr uint32_t kSwingCrossingsMax = 54;

}  // namespace

const std::array<sCFSMElem, A::kLoopTableRows> A::icFSMDefinitionOIS =
    LoopTable("icFSMDefinitionOIS", &A::FSMSOisEventProcessNext, &A::FSMSOisEventNextDropped,
              &A::FSMSOisEventHallReady);
const std::array<sCFSMElem, A::kLoopTableRows> A::icFSMDefinitionAPS =
    LoopTable("icFSMDefinitionAPS", &A::FSMSApsEventProcessNext, &A::FSMSApsEventNextDropped,
              &A::FSMSApsEventSensorReady);

bool NoGelSwingFound(const sNoGelRings& rings) {
    constexpr float kSamples = static_cast<float>(sNoGelRings::kSamples);
    const sAxis x{rings.samples[0], rings.current[0], rings.sum[0] / kSamples};
    const sAxis y{rings.samples[1], rings.current[1], rings.sum[1] / kSamples};
    uint32_t countX = 0;
    uint32_t countY = 0;
    int lastX = 0;
    int lastY = 0;
    for (int g = 1;;) {
        int skip = 0;
        if (x.CrossesAt(g)) {
            if (std::fabs(x.At(lastX + (g - lastX) / 2)) > kLargeSwing)
                countX++;
            skip = lastY - g + 3;
            lastX = g;
        }
        if (y.CrossesAt(g)) {
            if (std::fabs(y.At(lastY + (g - lastY) / 2)) > kLargeSwing)
                countY++;
            skip = lastX - g + 3;
            lastY = g;
        }
        const int next = static_cast<uint16_t>(g + std::max(skip, 0));
        if (countX <= kFewCrossings && countY <= kFewCrossings && next > kMidRing)
            return false;
        if (next > kRingEnd) {
            const auto swings = [](uint32_t c) {
                return c >= kSwingCrossingsMin && c <= kSwingCrossingsMax;
            };
            return swings(countX) || swings(countY);
        }
        g = next + 1;
    }
}

std::array<float, 3> CameraAlignmentDecode(const uint8_t record[31], const uint8_t memory[24]) {
    std::array<float, 3> values{};
    if (std::memcmp(record + 7, memory, 24) != 0)
        return values;
    for (size_t i = 0; i < values.size(); i++) {
        const uint32_t raw = uint32_t{record[1 + 2 * i]} << 8 | record[2 + 2 * i];
        // Sign and magnitude: the top bit set is a negative magnitude.
        const int magnitude =
            (raw & 0x8000u) != 0 ? -static_cast<int>(raw & 0x7FFFu) : static_cast<int>(raw);
        values[i] = static_cast<float>(magnitude) * 0.00048828125f;
    }
    return values;
}

// ---- Life cycle ---------------------------------------------------------------------------------

void A::LoopMachinesCreate() {
    if (!CFSM::instance)
        return;
    char name[kNameLength];
    if (!m_oisMachine) {
        std::snprintf(name, sizeof(name), "%sFSMOis", Name());
        m_oisMachine = CFSM::instance->Create(icFSMDefinitionOIS.data(), name, this, OIS_STATE_OFF,
                                              kLoopQueueDepth, 16, kLoopDebugLevel);
    }
    if (!m_apsMachine) {
        std::snprintf(name, sizeof(name), "%sFSMAps", Name());
        m_apsMachine = CFSM::instance->Create(icFSMDefinitionAPS.data(), name, this, APS_STATE_OFF,
                                              kLoopQueueDepth, 16, kLoopDebugLevel);
    }
}

void A::LoopMachinesDelete() {
    if (m_oisTimer)
        m_oisTimer->Stop();
    for (void** machine : {&m_oisMachine, &m_apsMachine}) {
        if (*machine && CFSM::instance)
            CFSM::instance->Delete(*machine);
        *machine = nullptr;
    }
}

int A::OisState() const {
    return m_oisMachine && CFSM::instance ? CFSM::instance->Get(m_oisMachine) : OIS_STATE_OFF;
}

int A::ApsState() const {
    return m_apsMachine && CFSM::instance ? CFSM::instance->Get(m_apsMachine) : APS_STATE_OFF;
}

void A::OisPost(int event) {
    if (m_oisMachine && CFSM::instance)
        CFSM::instance->Post(m_oisMachine, event);
}

void A::ApsPost(int event) {
    if (m_apsMachine && CFSM::instance)
        CFSM::instance->Post(m_apsMachine, event);
}

// ---- The loops ----------------------------------------------------------------------------------

void A::OisTimerISRCallBack(uint64_t, void* self) {
    if (const kfx::os::SemaphoreId s = Self(self).Signal(kSignalOisLoop))
        kfx::os::SemaphoreSignal(s);
}

bool A::LoopSignalProcessor(long semaphore) {
    if (semaphore == Signal(kSignalOisTimer))
        OisPost(OIS_EVENT_READY);
    else if (semaphore == Signal(kSignalOisLoop))
        OisSignalProcess(m_oisDevice);
    else if (semaphore == Signal(kSignalApsTimer))
        ApsPost(APS_EVENT_READY);
    else if (semaphore == Signal(kSignalApsLoop))
        ApsSignalProcess(m_focusDevice);
    else if (semaphore == Signal(kSignalOisRate))
        OisRateRequest();
    else
        return false;
    return true;
}

// A rate request back to the loop's own rate, unless the loop is stopped.
void A::StabiliserRatePendingDrop() {
    if (m_oisFastRate)
        m_oisRatePending = false;
}

void A::OisRateRequest() {
    m_oisRatePending = false;
    if (m_oisFastRate && m_oisDevice && m_oisMode != kLoopStopped)
        OisLoopRateAdjust(kDefaultLoopRate);
}

void A::OisSignalProcess(COisDevice*) {
    OisPost(OIS_EVENT_TICK);
}

void A::ApsSignalProcess(CAutoFocusDevice*) {
    ApsPost(APS_EVENT_TICK);
}

void A::OisLoopRateAdjust(uint32_t rate) {
    if (!m_oisTimer)
        return;
    m_oisTimer->Stop();
    // No rate is no loop: the timer is not given a period of 0. A rate above 10^9 Hz, whose
    // period rounds to 0, runs at the timer's shortest period, the nearest to what was asked.
    if (rate == 0)
        return;
    m_oisTimer->Start(static_cast<uint32_t>(kNsPerSecond / rate), -1, &OisTimerISRCallBack, this,
                      TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_0);
}

void A::OisStop() {
    if (!m_oisModel || !m_oisTimer)
        return;
    m_oisTimer->Stop();
    m_oisMode = kLoopStopped;
    if (m_oisDevice)
        m_oisDevice->OisStandby();
    OisPost(OIS_EVENT_STOP);
}

void A::CmdOisActuatorSet(int16_t x, int16_t y) {
    if (m_oisMode == kLoopStopped && m_oisTimer && m_oisDevice) {
        OisPost(OIS_EVENT_START);
        OisLoopRateAdjust(m_early.stabilisationRate);
        m_oisRestartValue = 0;
    }
    m_oisMode = 0;
    if (m_oisDevice)
        m_oisDevice->OisSetRawActuatorValue(x, y);
    if (m_hostMeta)
        if (auto* input = HostSectionGet<sCIspMetaDataSharedInput>(HostBlockBytes(m_hostMeta)))
            input->oisFrameStatus |= kOisDrivenByHost;
}

int A::FSMSOisEventProcessNext(void* self) {
    A& a = Self(self);
    if (a.m_oisDevice)
        a.m_oisDevice->OisTriggerPositionRead();
    return 0;
}

int A::FSMSOisEventNextDropped(void* self) {
    Self(self).m_oisDropped++;
    return 0;
}

int A::FSMSOisEventHallReady(void*) {
    return 0;
}

int A::FSMSApsEventProcessNext(void* self) {
    A& a = Self(self);
    if (a.m_focusDevice)
        a.m_focusDevice->APSTriggerPositionRead();
    return 0;
}

int A::FSMSApsEventNextDropped(void* self) {
    Self(self).m_apsDropped++;
    return 0;
}

int A::FSMSApsEventSensorReady(void*) {
    return 0;
}

// ---- Calibration, boost and the swing detection -------------------------------------------------

int A::CmdCameraAlignmentCalSet(const sICCmdBlock& r) {
    if (!r.data || r.bytes < kAlignmentRecordBytes)
        return -1;
    CameraAlignmentCalibrationDataSet(static_cast<const uint8_t*>(r.data));
    return 0;
}

void A::CameraAlignmentCalibrationDataSet(const uint8_t record[31]) {
    uint8_t memory[24] = {};
    if (m_sensor)
        m_sensor->NVMDataGet(0, memory, sizeof memory, 0);
    m_alignment = CameraAlignmentDecode(record, memory);
}

void A::TorvexBoostModeProcess() {
    if (!m_oisDevice)
        return;
    const uint32_t before = m_boostApplied;
    m_boostApplied = m_boostRequested;
    if (before != 0 && m_boostApplied == 0)
        m_oisDevice->TorvexBoostEnable(false);
    else if (before == 0 && m_boostApplied != 0)
        m_oisDevice->TorvexBoostEnable(true);
}

void A::NoGelDetection() {
    if (!m_oisDevice || m_noGelDone || !m_oisModel ||
        static_cast<int32_t>(m_noGel.detectionCounter) <= static_cast<int32_t>(m_early.noGelFrames))
        return;
    if (!NoGelSwingFound(m_noGel))
        return;
    // A swinging stabiliser runs without its controller from now on.
    m_oisModel->SelectController(0);
    m_oisModel->ResetController();
    m_noGel.detectionCounter = 0;
    m_noGelDone = true;
}

// The host scales the sensor's stabilisation calibration (8.8); once the sensor has taken the
// scale, its calibration goes to the stabiliser and to the stabilisation model. A read changes
// nothing.
uint32_t CImageCaptureAlder::PropOisCalibrationScale(uint32_t value, bool write) {
    constexpr float kScaleOne = 256.0f;
    if (!write || !m_sensor)
        return 0;
    if (m_sensor->OisCalFudgeFactorSet(static_cast<float>(value) / kScaleOne) != 0)
        return 0;
    // The model keeps the record it is given, not a copy: the filter holds it.
    if (m_oisDevice && m_oisModel && m_sensor->OisCalDataGet(&m_oisCalibration) == 0) {
        m_oisDevice->OisCalibrationDataSet(&m_oisCalibration);
        m_oisModel->SetCalibrationData(&m_oisCalibration);
    }
    return 0;
}
