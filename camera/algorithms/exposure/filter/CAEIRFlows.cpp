#include "camera/algorithms/exposure/filter/CAEIRFlows.h"

#include <algorithm>
#include <iterator>

#include "camera/algorithms/exposure/filter/data/zid_projector_modes.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

using S = sCFSMElem;

// The infrared engine's exposure modes that the flows use.
constexpr uint32_t kModeIdle = 2;
constexpr uint32_t kModeFaceAE = 3;
constexpr uint32_t kModeHold = 4;
constexpr uint32_t kModeTwoFrame = 6;
constexpr uint32_t kModeTwoFrameLock = 7;
constexpr uint32_t kModeLocked = 8;
constexpr uint32_t kFaceStatusFound = 2;
constexpr uint32_t kModeBiometricWithGMC = 100;
constexpr size_t kFsmQueue = 32;

double Seconds() {
    return static_cast<double>(kfx::os::Ticks()) / 1000.0;
}

const char* FlowName(uint32_t flow) {
    switch (flow) {
    case kZIDAuthentication:
        return "AUTHENTICATION";
    case kZIDEnrollment:
        return "ENROLLMENT";
    case kZIDAttention:
        return "ATTENTION";
    case kZIDAuthenticationCoaching:
        return "AUTHENTICATION_COACHING_3DOD";
    default:
        return "INVALID";
    }
}

}  // namespace

#define ZID_STOP S::Transition(kZIDEventStop, nullptr, 0, nullptr, nullptr)

constexpr sCFSMElem CAEIRFlows::zidFSMDefinition[] = {
    S::Begin("FSMZID"),
    S::State(0, "IDLE", &FSMEnterNonZID, nullptr),
    S::Transition(kZIDEventAuthenticate, nullptr, 1, nullptr, nullptr),
    S::Transition(kZIDEventEnroll, nullptr, 13, nullptr, nullptr),
    S::Transition(kZIDEventAttend, nullptr, 20, nullptr, nullptr),
    ZID_STOP,
    // Enrollment.
    S::State(13, "ENROLL_FDAE", &FSMEnterFDAE, nullptr),
    S::Transition(kZIDEventProjectorFrame, nullptr, 14, nullptr, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 16, nullptr, nullptr),
    ZID_STOP,
    S::State(14, "ENROLL_PRJ_ON", &FSMEnterFDAEProjectorOn, nullptr),
    S::Transition(kZIDEventNoLock, nullptr, 15, nullptr, &FSMFDAEProjectorOnTimeOut),
    S::Transition(kZIDEventBioRequested, nullptr, 16, nullptr, nullptr),
    ZID_STOP,
    S::State(15, "ENROLL_WAIT", nullptr, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 16, nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 14, nullptr, nullptr),
    ZID_STOP,
    S::State(16, "ENROLL_GMC", &FSMEnterGMCEnrollment, nullptr),
    S::Transition(kZIDEventGMCCaptureDone, nullptr, 16, nullptr, &FSMGMCCaptureDone),
    S::Transition(kZIDEventGMCDone, nullptr, 16, nullptr, &FSMGMCDone),
    S::Transition(kZIDEventToPair, nullptr, 17, nullptr, nullptr),
    S::Transition(kZIDEventNoLock, nullptr, 16, nullptr, &FSMSimpleIRTimeOut),
    S::Transition(kZIDEventTimer, nullptr, 16, nullptr, &FSMSimpleIRTimeOutDone),
    S::Transition(kZIDEventToPairWithGMC, nullptr, 18, nullptr, nullptr),
    ZID_STOP,
    S::State(17, "ENROLL_PAIR", &FSMEnterBioMetricDoublet, nullptr),
    S::Transition(kZIDEventBiometricCaptured, nullptr, 19, nullptr, &FSMBioMetricCaptured),
    S::Transition(kZIDEventNoLock, nullptr, 17, nullptr, &FSMSimpleIRTimeOut),
    S::Transition(kZIDEventTimer, nullptr, 17, nullptr, &FSMSimpleIRTimeOutDone),
    ZID_STOP,
    S::State(18, "ENROLL_PAIR_GMC", &FSMEnterBioMetricGMCDoublet, nullptr),
    S::Transition(kZIDEventBiometricCaptured, nullptr, 19, nullptr, &FSMBioMetricCaptured),
    ZID_STOP,
    S::State(19, "ENROLL_CAPTURED", nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 13, nullptr, nullptr),
    ZID_STOP,
    // Attention.
    S::State(20, "ATTENTION_FDAE", &FSMEnterFDAE, nullptr),
    S::Transition(kZIDEventProjectorFrame, nullptr, 21, nullptr, nullptr),
    S::Transition(kZIDEventFaceFound, nullptr, 20, nullptr, &FSMSetFDFound),
    ZID_STOP,
    S::State(21, "ATTENTION_PRJ_ON", &FSMEnterFDAEProjectorOn, nullptr),
    S::Transition(kZIDEventNoLock, nullptr, 22, nullptr, &FSMFDAEProjectorOnTimeOut),
    S::Transition(kZIDEventFaceFound, nullptr, 21, nullptr, &FSMSetFDFound),
    ZID_STOP,
    S::State(22, "ATTENTION_WAIT", nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 21, nullptr, nullptr),
    S::Transition(kZIDEventFaceFound, nullptr, 22, nullptr, &FSMSetFDFound),
    ZID_STOP,
    // Authentication.
    S::State(1, "AUTH_FDAE", &FSMEnterFDAE, nullptr),
    S::Transition(kZIDEventProjectorFrame, nullptr, 2, nullptr, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 4, nullptr, nullptr),
    ZID_STOP,
    S::State(2, "AUTH_PRJ_ON", &FSMEnterFDAEProjectorOn, nullptr),
    S::Transition(kZIDEventLocked, nullptr, 2, nullptr, &FSMFDAEProjectorOnLocked),
    S::Transition(kZIDEventNoLock, nullptr, 3, nullptr, &FSMFDAEProjectorOnTimeOut),
    S::Transition(kZIDEventBioRequested, nullptr, 4, nullptr, nullptr),
    ZID_STOP,
    S::State(3, "AUTH_WAIT", nullptr, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 4, nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 2, nullptr, nullptr),
    ZID_STOP,
    S::State(4, "AUTH_GMC", &FSMEnterGMC, nullptr),
    S::Transition(kZIDEventGMCCaptureDone, nullptr, 4, nullptr, &FSMGMCCaptureDone),
    S::Transition(kZIDEventGMCDone, nullptr, 4, nullptr, &FSMGMCDone),
    S::Transition(kZIDEventToPair, nullptr, 5, nullptr, nullptr),
    S::Transition(kZIDEventToPairWithGMC, nullptr, 6, nullptr, nullptr),
    ZID_STOP,
    S::State(5, "AUTH_PAIR", &FSMEnterBioMetricDoublet, nullptr),
    S::Transition(kZIDEventBiometricCaptured, nullptr, 7, nullptr, &FSMBioMetricCaptured),
    S::Transition(kZIDEventNoLock, nullptr, 5, nullptr, &FSMSimpleIRTimeOut),
    S::Transition(kZIDEventTimer, nullptr, 5, nullptr, &FSMSimpleIRTimeOutDone),
    ZID_STOP,
    S::State(6, "AUTH_PAIR_GMC", &FSMEnterBioMetricGMCDoublet, nullptr),
    S::Transition(kZIDEventBiometricCaptured, nullptr, 7, nullptr, &FSMBioMetricCaptured),
    ZID_STOP,
    S::State(7, "AUTH_CAPTURED", nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 9, nullptr, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 8, nullptr, nullptr),
    S::Transition(kZIDEventSecretRequested, nullptr, 11, nullptr, nullptr),
    ZID_STOP,
    S::State(8, "AUTH_RETRY", nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 5, nullptr, nullptr),
    ZID_STOP,
    S::State(9, "AUTH_DONE", &FSMEnterBioMetricDone, nullptr),
    S::Transition(kZIDEventBioRequested, nullptr, 5, nullptr, nullptr),
    S::Transition(kZIDEventSecretRequested, nullptr, 10, nullptr, nullptr),
    ZID_STOP,
    S::State(10, "AUTH_SECRET", &FSMEnterSecret, nullptr),
    S::Transition(kZIDEventSecretCaptured, nullptr, 0, nullptr, &FSMSecretCaptured),
    ZID_STOP,
    S::State(11, "AUTH_BEFORE_SECRET", nullptr, nullptr),
    S::Transition(kZIDEventTimer, nullptr, 10, nullptr, nullptr),
    ZID_STOP,
    S::End(),
};

#undef ZID_STOP

CAEIRFlows::CAEIRFlows(CAEAFEIR* engine, IAEIRFlowHost* host) : m_engine(engine), m_host(host) {
    if (CFSM::instance != nullptr)
        m_fsm = CFSM::instance->Create(zidFSMDefinition, "FSMZID", this, 0, kFsmQueue, kFsmQueue,
                                       kDbgLevelError);
    // The idle state's resets, without the change of exposure mode.
    m_engine->ResetZIDAEParams();
}

CAEIRFlows::~CAEIRFlows() {
    if (m_fsm != nullptr && CFSM::instance != nullptr)
        CFSM::instance->Delete(m_fsm);
}

int CAEIRFlows::State() const {
    return m_fsm != nullptr && CFSM::instance != nullptr ? CFSM::instance->Get(m_fsm) : -1;
}

void CAEIRFlows::Post(int event) {
    if (m_fsm != nullptr && CFSM::instance != nullptr)
        CFSM::instance->Post(m_fsm, event);
}

void CAEIRFlows::SetMode(uint32_t mode) {
    // A new mode starts from the exposure in force.
    m_engine->SetOperationMode(mode);
    m_engine->SetIntegrationOverride();
}

void CAEIRFlows::AnnounceSession() {
    if (m_sessionActive)
        return;
    // The flow's projector mode goes out whole with every result of the session.
    constexpr size_t kFlows = std::size(zid_projector_modes::kByFlow);
    m_engine->SetProjectorBlock(m_flow < kFlows ? &zid_projector_modes::kByFlow[m_flow] : nullptr);
    m_host->UpdateKestrelSessionState(1, m_flow);
    m_sessionActive = true;
}

bool CAEIRFlows::BioMetricAllowed(int state) {
    switch (state) {
    case 0:
    case 5:
    case 6:
    case 10:
    case 17:
    case 20:
    case 21:
    case 22:
    // The states that take the bio or secret request the flag starts.
    case 1:
    case 2:
    case 3:
    case 7:
    case 9:
    case 13:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

bool CAEIRFlows::ZIDStart(uint32_t flow, uint32_t mode, uint32_t word) {
    const int state = State();
    if (state != 0) {
        KFX_ERROR_ALWAYS(
            "%s: Receive ZIDStart for %s during active %s flow! New command ignored!\n",
            m_engine->Name(), FlowName(flow), FlowName(m_flow));
        return false;
    }
    int event;
    switch (flow) {
    case kZIDAuthentication:
    case kZIDAuthenticationCoaching:
        event = kZIDEventAuthenticate;
        break;
    case kZIDEnrollment:
        event = kZIDEventEnroll;
        break;
    case kZIDAttention:
        event = kZIDEventAttend;
        break;
    default:
        return false;
    }
    m_flow = flow;
    m_flowWord = word;
    m_coaching = flow == kZIDAuthenticationCoaching;
    m_subMode = mode == 1 || mode == 2;
    m_lockedCoaching = m_coaching && mode == 3;
    m_engine->SetMiscAEParams({0, {flow, word}});
    if (motionLink)
        motionLink->FlowStarted();
    Post(event);
    return true;
}

void CAEIRFlows::ZIDStop() {
    if (motionLink)
        motionLink->FlowStopped();
    m_flow = kZIDNone;
    m_coaching = m_subMode = m_lockedCoaching = false;
    m_bioCapture = m_secretCapture = m_bracketingPending = false;
    Post(kZIDEventStop);
}

bool CAEIRFlows::BracketingParamsSet(const sAEBracketingParams& p, bool baseBracketing) {
    const int state = State();
    if ((p.mode == 10 || p.mode == 11) && m_bioCapture) {
        KFX_ERROR_ALWAYS("%s: VuzUdeture in progress (prev %f cur %f). Ignored! ZID %s, # %u",
                         m_engine->Name(), m_bioSince, Seconds(), FlowName(m_flow), p.count);
        return false;
    }
    if (p.mode == 12 && m_secretCapture) {
        KFX_ERROR_ALWAYS("%s: SecretCapture in progress (prev %f, cur %f). Ignored! ZID %s, # %u",
                         m_engine->Name(), m_secretSince, Seconds(), FlowName(m_flow), p.count);
        return false;
    }
    if (p.mode == 10 && baseBracketing) {
        KFX_ERROR_ALWAYS(
            "%s: Bracketing capture in progress. AE_BRACKETING_PRJ_ZID_MANUAL Ignored!",
            m_engine->Name());
        return false;
    }
    if (!BioMetricAllowed(state)) {
        KFX_WARN_ALWAYS("%s: BracketingParamsSet ignored in %d, bkt count %u", m_engine->Name(),
                        state, p.count);
        return false;
    }
    m_request = p;
    if (m_flow == kZIDNone) {
        m_bracketingPending = false;
        m_host->BracketingStart(m_request);
        return true;
    }
    m_bracketingPending = true;
    if (p.mode == 12) {
        m_secretCapture = true;
        m_secretSince = Seconds();
        Post(kZIDEventSecretRequested);
    } else if (p.mode == 11) {
        m_bioCapture = true;
        m_bioSince = Seconds();
        Post(kZIDEventBioRequested);
    }
    return true;
}

void CAEIRFlows::BracketingCaptureStart(uint32_t mode) {
    if (!m_bracketingPending)
        return;
    m_bracketingPending = false;
    sAEBracketingParams request = m_request;
    if (mode == kModeBiometricWithGMC)
        request.mode = kModeBiometricWithGMC;
    AnnounceSession();
    m_host->BracketingStart(request);
}

void CAEIRFlows::TimerExpired() {
    Post(kZIDEventTimer);
    m_host->StreamingControl(true);
}

void CAEIRFlows::FDAEAuthentication(int state, eStrobeType strobe) {
    if (state == 1) {
        if (strobe == eStrobeType::ProjectorFlood) {
            m_projector = true;
            Post(kZIDEventProjectorFrame);
        }
        if (m_projectorFrames > 1) {
            KFX_ERROR_ALWAYS("AEIR-match: first frame missed AE, post PRJ_ON_LOCK_AE\n");
            Post(kZIDEventLocked);
        }
    } else if (state == 2 || state == 5) {
        if (m_projectorFrames >= 3)
            Post(kZIDEventNoLock);
        else if (m_projectorFrames == 2)
            Post(kZIDEventLocked);
    }
}

void CAEIRFlows::PostExposureControlProcess(const sAEIRFrame& f) {
    if (m_bracketingPending && f.faceFound)
        Post(kZIDEventFaceFound);
    if (f.strobe == eStrobeType::ProjectorFlood) {
        m_projectorFrames++;
        m_darkFrames = 0;
    } else if (f.strobe == eStrobeType::None) {
        m_darkFrames++;
        m_projectorFrames = 0;
    }
    if (f.faceLocked)
        m_engine->SetMiscAEParams({2, {1, 0}});
    switch (f.finishedCapture) {
    case 10:
    case 11:
        m_bioCapture = false;
        Post(kZIDEventBiometricCaptured);
        break;
    case 12:
        m_secretCapture = false;
        Post(kZIDEventSecretCaptured);
        break;
    case 13:
        Post(kZIDEventGMCCaptureDone);
        SetMode(kModeHold);
        break;
    default:
        break;
    }
    if (f.strobe == eStrobeType::None && !f.skipped && m_sessionActive) {
        m_host->UpdateKestrelSessionState(0, 0);
        m_engine->SetProjectorBlock(nullptr);
        m_sessionActive = false;
    }
    if (f.skipped)
        return;
    if (f.strobe == eStrobeType::ProjectorFlood)
        m_storedExposureUs = f.exposureWord;
    const int state = State();
    switch (m_flow) {
    case kZIDAuthentication:
    case kZIDAuthenticationCoaching:
        FDAEAuthentication(state, f.strobe);
        break;
    case kZIDEnrollment:
        if (state == 13 && f.strobe == eStrobeType::ProjectorFlood) {
            m_projector = true;
            Post(kZIDEventProjectorFrame);
        } else if ((state == 14 || state == 17) && f.frameRateQ8 >= 7681 &&
                   m_projectorFrames >= 3) {
            Post(kZIDEventNoLock);
        }
        break;
    case kZIDAttention:
        if (state == 20 && f.strobe == eStrobeType::ProjectorFlood) {
            m_projector = true;
            Post(kZIDEventProjectorFrame);
        } else if (state == 21 && m_projectorFrames >= 3) {
            Post(kZIDEventNoLock);
        }
        break;
    default:
        break;
    }
}

// Entry handlers and actions.

int CAEIRFlows::FSMEnterNonZID(void* context, int) {
    CAEIRFlows& z = Of(context);
    z.m_engine->ResetZIDAEParams();
    // Outside a flow the engine sends no projector mode of its own.
    z.m_engine->SetProjectorBlock(nullptr);
    z.m_retryLevel = z.m_retryCount = 0;
    z.m_projectorFrames = z.m_darkFrames = 0;
    z.m_projector = z.m_bracketingPending = z.m_bioCapture = z.m_secretCapture = false;
    z.m_gmcBits = 0;
    z.m_gmcEntered = z.m_pairWithGMCSent = false;
    z.m_flow = kZIDNone;
    z.m_engine->SetMiscAEParams({0, {0xFFFFFFFF, z.m_flowWord}});
    z.SetMode(kModeIdle);
    return 0;
}

int CAEIRFlows::FSMEnterFDAE(void* context, int repeat) {
    if (repeat > 0)
        return 0;
    CAEIRFlows& z = Of(context);
    z.m_projectorFrames = z.m_darkFrames = 0;
    z.m_projector = true;
    z.SetMode(kModeFaceAE);
    return 0;
}

int CAEIRFlows::FSMEnterFDAEProjectorOn(void* context, int repeat) {
    if (repeat > 0)
        return 0;
    CAEIRFlows& z = Of(context);
    if (!z.m_coaching) {
        z.SetMode(kModeFaceAE);
    } else if (z.m_lockedCoaching && z.m_retryCount != 0) {
        z.m_lockedCoaching = false;
        z.SetMode(kModeTwoFrameLock);
    } else {
        z.SetMode(kModeTwoFrame);
    }
    return 0;
}

int CAEIRFlows::FSMFDAEProjectorOnTimeOut(void* context) {
    CAEIRFlows& z = Of(context);
    if (++z.m_retryCount >= kRetryCounts[z.m_retryLevel]) {
        z.m_retryCount = 0;
        z.m_retryLevel = std::min<uint32_t>(z.m_retryLevel + 1, kRetryLevels - 1);
    }
    z.SetMode(kModeHold);
    z.m_host->StreamingControl(false);
    z.m_host->TimerStart(kRetryTimeoutMs[z.m_retryLevel]);
    return 0;
}

void CAEIRFlows::EnterGMC(bool enrollment) {
    sendFDStatus(kFaceStatusFound);
    m_engine->StoreZIDAEParams(m_projector);
    m_retryLevel = 0;
    m_host->TimerStop();
    m_host->StreamingControl(true);
    if (!m_bioCapture) {
        KFX_ERROR_ALWAYS("%s: Match flow enter GMC without vuzudeture. Should not happen.\n",
                         m_engine->Name());
        sAEBracketingParams defaults = {};
        defaults.mode = 11;
        defaults.count = 2;
        AnnounceSession();
        m_host->BracketingStart(defaults);
        m_gmcBits = 0;
        return;
    }
    const bool first = !m_gmcEntered;
    m_gmcEntered = true;
    if (m_subMode && !m_pairWithGMCSent && (!enrollment || first)) {
        m_pairWithGMCSent = true;
        Post(kZIDEventToPairWithGMC);
    } else {
        Post(kZIDEventToPair);
    }
}

int CAEIRFlows::FSMEnterGMC(void* context, int repeat) {
    if (repeat <= 0)
        Of(context).EnterGMC(false);
    return 0;
}

int CAEIRFlows::FSMEnterGMCEnrollment(void* context, int repeat) {
    if (repeat <= 0)
        Of(context).EnterGMC(true);
    return 0;
}

int CAEIRFlows::FSMGMCCaptureDone(void* context) {
    CAEIRFlows& z = Of(context);
    z.m_gmcBits |= 2;
    if (z.m_gmcBits == 3)
        z.Post(kZIDEventToPair);
    return 0;
}

int CAEIRFlows::FSMGMCDone(void* context) {
    CAEIRFlows& z = Of(context);
    z.m_gmcBits |= 1;
    if (z.m_gmcBits == 3)
        z.Post(kZIDEventToPair);
    return 0;
}

int CAEIRFlows::FSMSimpleIRTimeOut(void* context) {
    CAEIRFlows& z = Of(context);
    z.SetMode(kModeHold);
    z.m_host->TimerStart(kSimpleTimeoutMs);
    return 0;
}

int CAEIRFlows::FSMSimpleIRTimeOutDone(void* context) {
    CAEIRFlows& z = Of(context);
    z.SetMode(z.m_projector ? kModeFaceAE : 0);
    return 0;
}

int CAEIRFlows::FSMEnterBioMetricDoublet(void* context, int repeat) {
    if (repeat > 0)
        return 0;
    CAEIRFlows& z = Of(context);
    if (!z.m_bracketingPending)
        z.SetMode(z.m_projector ? kModeFaceAE : 0);
    z.BracketingCaptureStart(z.m_request.mode);
    return 0;
}

int CAEIRFlows::FSMEnterBioMetricGMCDoublet(void* context, int repeat) {
    if (repeat <= 0)
        Of(context).BracketingCaptureStart(kModeBiometricWithGMC);
    return 0;
}

int CAEIRFlows::FSMBioMetricCaptured(void* context) {
    CAEIRFlows& z = Of(context);
    z.SetMode(kModeHold);
    z.m_host->TimerStart(z.m_bioTimeoutMs);
    return 0;
}

int CAEIRFlows::FSMSetFDFound(void* context) {
    Of(context).sendFDStatus(kFaceStatusFound);
    return 0;
}

int CAEIRFlows::FSMFDAEProjectorOnLocked(void* context) {
    Of(context).SetMode(kModeLocked);
    return 0;
}

int CAEIRFlows::FSMEnterBioMetricDone(void* context, int) {
    CAEIRFlows& z = Of(context);
    if (z.m_secretCapture)
        z.Post(kZIDEventSecretRequested);
    else if (z.m_bioCapture)
        z.Post(kZIDEventBioRequested);
    return 0;
}

int CAEIRFlows::FSMEnterSecret(void* context, int) {
    CAEIRFlows& z = Of(context);
    z.AnnounceSession();
    z.BracketingCaptureStart(z.m_request.mode);
    return 0;
}

int CAEIRFlows::FSMSecretCaptured(void* context) {
    Of(context).SetMode(kModeIdle);
    return 0;
}
