// The face-authentication flows of the infrared camera: face detection with exposure control,
// the projector switched on and its retries, the capture of biometric frame pairs and of the
// secret probe frames, and their time-outs. A state machine ("FSMZID") runs them; it steers the
// infrared engine's exposure mode and asks its host (the infrared exposure filter) for what lies
// outside the engine: the channel's bracketing, streaming, the projector session and the timer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/exposure/CAEAFEIR.h"
#include "kfx/core/CFSM.h"

enum eAEZIDFlow : uint32_t {
    kZIDAuthentication = 0,
    kZIDEnrollment = 1,
    kZIDAttention = 2,
    kZIDAuthenticationCoaching = 3,
    kZIDNone = 0xFFFFFFFF,
};

enum eAEZIDEvent : int {
    kZIDEventAuthenticate = 0,
    kZIDEventEnroll = 1,
    kZIDEventAttend = 2,
    kZIDEventStop = 3,
    kZIDEventProjectorFrame = 4,
    kZIDEventNoLock = 5,
    kZIDEventFaceFound = 6,
    kZIDEventTimer = 7,
    kZIDEventGMCCaptureDone = 9,
    kZIDEventGMCDone = 10,
    kZIDEventBiometricCaptured = 11,
    kZIDEventSecretCaptured = 12,
    kZIDEventToPair = 13,
    kZIDEventToPairWithGMC = 14,
    kZIDEventBioRequested = 15,
    kZIDEventSecretRequested = 16,
    kZIDEventLocked = 17,
};

// What the flows need from the filter around them.
class IAEIRFlowHost {
public:
    virtual ~IAEIRFlowHost() = default;
    // Hands the request to the channel and starts its bracketing.
    virtual void BracketingStart(const sAEBracketingParams& request) = 0;
    virtual void StreamingControl(bool on) = 0;
    // The projector session's state for the capture side: 1 announced, 0 ended.
    virtual void UpdateKestrelSessionState(uint32_t state, uint32_t value) = 0;
    virtual void TimerStart(uint32_t ms) = 0;
    virtual void TimerStop() = 0;
};

// The always-on coprocessor's link as the flows use it: the motion capture, built above the
// exposure filters, installs itself. Absent, the flows run without the coprocessor.
class IAEIRMotionLink {
public:
    // A flow starts or stops: the coprocessor's radar follows the detection mode or leaves it.
    virtual int FlowStarted() = 0;
    virtual int FlowStopped() = 0;
    // The radar's newest detection-mode state says someone is present (state 3).
    virtual bool PresenceDetected() = 0;

protected:
    ~IAEIRMotionLink() = default;
};

// One frame as the flows see it.
struct sAEIRFrame {
    eStrobeType strobe;
    bool skipped;
    bool faceFound;
    bool faceLocked;           // The host's face section reports its lock.
    uint32_t finishedCapture;  // The bracketing mode of a capture the frame ends, 0 for none.
    uint32_t exposureWord;     // µs
    uint32_t frameRateQ8;
};

class CAEIRFlows {
public:
    static constexpr size_t kRetryLevels = 5;
    static constexpr uint32_t kRetryTimeoutMs[kRetryLevels] = {100, 250, 400, 800, 800};
    static constexpr uint32_t kRetryCounts[kRetryLevels] = {5, 6, 7, 7, 1};
    static constexpr uint32_t kSimpleTimeoutMs = 400;

    CAEIRFlows(CAEAFEIR* engine, IAEIRFlowHost* host);
    ~CAEIRFlows();

    bool Ready() const { return m_fsm != nullptr; }

    static inline constinit IAEIRMotionLink* motionLink = nullptr;
    int State() const;

    // Commands. False: the command was ignored (and logged).
    bool ZIDStart(uint32_t flow, uint32_t mode, uint32_t word);
    void ZIDStop();
    bool BracketingParamsSet(const sAEBracketingParams& request, bool baseBracketing);
    void GMCDoneNotification() { Post(kZIDEventGMCDone); }
    // The face status for the engine's host word (2: a face was found).
    void sendFDStatus(uint32_t status) { m_engine->SetMiscAEParams({1, {status, 0}}); }
    // Seconds since the biometric capture was asked for, 0 without one.
    double BioPendingSince() const { return m_bioSince; }
    void SessionEnded() { m_sessionActive = false; }
    void TimerExpired();
    // The filter's per-frame step after the engine has run.
    void PostExposureControlProcess(const sAEIRFrame& frame);
    // True in the states that take a biometric or secret request.
    static bool BioMetricAllowed(int state);
    void BracketingCaptureStart(uint32_t mode);

    uint32_t Flow() const { return m_flow; }
    bool BioPending() const { return m_bioCapture; }
    bool SecretPending() const { return m_secretCapture; }
    bool BracketingPending() const { return m_bracketingPending; }
    uint32_t RetryLevel() const { return m_retryLevel; }
    bool SessionActive() const { return m_sessionActive; }
    uint32_t ProjectorFrames() const { return m_projectorFrames; }
    uint32_t StoredExposureUs() const { return m_storedExposureUs; }
    uint32_t BiometricTimeoutMs() const { return m_bioTimeoutMs; }
    void SetBiometricTimeout(uint32_t ms) { m_bioTimeoutMs = ms; }
    void ProjectorInUse() { m_projector = true; }

    static const sCFSMElem zidFSMDefinition[];

private:
    static CAEIRFlows& Of(void* context) { return *static_cast<CAEIRFlows*>(context); }
    void Post(int event);
    void SetMode(uint32_t mode);
    void AnnounceSession();
    void FDAEAuthentication(int state, eStrobeType strobe);

    static int FSMEnterNonZID(void* context, int repeat);
    static int FSMEnterFDAE(void* context, int repeat);
    static int FSMEnterFDAEProjectorOn(void* context, int repeat);
    static int FSMEnterGMC(void* context, int repeat);
    static int FSMEnterGMCEnrollment(void* context, int repeat);
    static int FSMEnterBioMetricDoublet(void* context, int repeat);
    static int FSMEnterBioMetricGMCDoublet(void* context, int repeat);
    static int FSMEnterBioMetricDone(void* context, int repeat);
    static int FSMEnterSecret(void* context, int repeat);
    static int FSMFDAEProjectorOnTimeOut(void* context);
    static int FSMGMCCaptureDone(void* context);
    static int FSMGMCDone(void* context);
    static int FSMSimpleIRTimeOut(void* context);
    static int FSMSimpleIRTimeOutDone(void* context);
    static int FSMBioMetricCaptured(void* context);
    static int FSMSetFDFound(void* context);
    static int FSMFDAEProjectorOnLocked(void* context);
    static int FSMSecretCaptured(void* context);
    void EnterGMC(bool enrollment);

    CAEAFEIR* m_engine;
    IAEIRFlowHost* m_host;
    void* m_fsm = nullptr;
    uint32_t m_flow = kZIDNone;
    uint32_t m_flowWord = 0;
    bool m_coaching = false;
    bool m_subMode = false;
    bool m_lockedCoaching = false;
    uint32_t m_retryLevel = 0;
    uint32_t m_retryCount = 0;
    uint32_t m_bioTimeoutMs = 0;
    bool m_projector = false;
    bool m_bracketingPending = false;
    bool m_bioCapture = false;
    bool m_secretCapture = false;
    uint32_t m_gmcBits = 0;
    bool m_gmcEntered = false;
    bool m_pairWithGMCSent = false;
    bool m_sessionActive = false;
    sAEBracketingParams m_request = {};
    uint32_t m_projectorFrames = 0;
    uint32_t m_darkFrames = 0;
    uint32_t m_storedExposureUs = 0;
    double m_bioSince = 0;  // Seconds of the kernel clock.
    double m_secretSince = 0;
};
