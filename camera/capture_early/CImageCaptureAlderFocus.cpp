// The earlier family moves its focus lens itself: a move is planned in steps with the shared step
// rule, each step written to the actuator and waited for on a one-shot ISP timer whose interrupt
// only signals the task, where the focus machine takes the next step. A stop parks the lens at 0
// and puts the actuator into standby; the capture machine hears of the end of every move.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/abi/host_metadata_3a.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/records/sAFMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

using A = CImageCaptureAlder;

namespace {

// Quarter frames of 1/4096 frame.
constexpr uint32_t kFrameQ = 4096;
// The frame period from a rate in 8.8 frames a second.
constexpr uint64_t kPeriodDividendUs = 256000000;
constexpr uint32_t kWaitOneMoreFrame = 4;
// The ISP time code's ticks a microsecond.
constexpr uint64_t kTicksPerUs = 6;
// The focus modes under which a far move counts as large.
constexpr uint32_t kLargeMoveModeA = 4;
constexpr uint32_t kLargeMoveModeB = 8;
// An actuator that reports neither a wait nor its end is asked this many more times.
constexpr int kStandbyCalls = 64;
// How long a step's end waits, at a time and at most, for the lens controller to carry out the
// move handed to it. A controller that takes no command for that long takes none at all.
constexpr uint32_t kLensMoveWaitNs = 250'000;
constexpr uint32_t kLensMoveWaits = 40;

A& Self(void* self) {
    return *static_cast<A*>(self);
}

}  // namespace

sFocusWait FocusWaitFrames(const sFocusWaitInput& in) {
    if (in.periodUs == 0)
        return {in.settleUs != 0 ? 1u : 0u, 0};
    if (in.large) {
        const uint32_t n = in.settleUs == 0 ? 1 : (in.settleUs + in.periodUs - 1) / in.periodUs;
        return {n, n + 1};
    }
    const uint64_t settleQ = uint64_t{in.settleUs} * kFrameQ / in.periodUs;
    uint32_t n = in.settleUs / in.periodUs;
    if (in.overlapOption &&
        int64_t{kFrameQ} - int64_t{in.exposureStartQ} - int64_t(settleQ) < int64_t{in.exposureQ})
        n++;
    n += in.final ? 1 : 0;
    if (in.settleUs != 0 && n == 0)
        n = 1;
    if (in.frameWaitKind == kWaitOneMoreFrame)
        n++;
    if (n != 0 && !in.newFrame)
        n++;
    return {n, 0};
}

const sCFSMElem A::icFSMDefinitionFocus[] = {
    sCFSMElem::Begin(nullptr),
    sCFSMElem::State(FOCUS_STATE_IDLE, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_MOVE, nullptr, FOCUS_STATE_MOVING, nullptr,
                          &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(FOCUS_EVENT_WAKE, nullptr, FOCUS_STATE_WAKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_PARK_NOW, nullptr, FOCUS_STATE_PARKING, nullptr,
                          &A::FSMFocusMovement2ParkDone),
    sCFSMElem::Transition(FOCUS_EVENT_PARK, nullptr, FOCUS_STATE_PARKING, nullptr,
                          &A::FSMFocusMovement2Next),
    sCFSMElem::State(FOCUS_STATE_MOVING, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_MOVE, nullptr, FOCUS_STATE_MOVING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_TIMER, nullptr, FOCUS_STATE_MOVING, nullptr,
                          &A::FSMFocusMovementDone),
    sCFSMElem::Transition(FOCUS_EVENT_NEXT, nullptr, FOCUS_STATE_MOVING, nullptr,
                          &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(FOCUS_EVENT_PARK, nullptr, FOCUS_STATE_PARKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_PARK_NOW, nullptr, FOCUS_STATE_PARKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_DONE, nullptr, FOCUS_STATE_IDLE, nullptr, nullptr),
    sCFSMElem::State(FOCUS_STATE_PARKING, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_NEXT, nullptr, FOCUS_STATE_PARKING, nullptr,
                          &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(FOCUS_EVENT_TIMER, nullptr, FOCUS_STATE_PARKING, nullptr,
                          &A::FSMFocusMovement2ParkDone),
    sCFSMElem::Transition(FOCUS_EVENT_PARK, nullptr, FOCUS_STATE_PARKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_DONE, nullptr, FOCUS_STATE_IDLE, nullptr, nullptr),
    sCFSMElem::State(FOCUS_STATE_WAKING, nullptr, &A::FSMFocusStandby2Inf, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_TIMER, nullptr, FOCUS_STATE_WAKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_PARK_NOW, nullptr, FOCUS_STATE_PARKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_MOVE, nullptr, FOCUS_STATE_WAKING, nullptr, nullptr),
    sCFSMElem::Transition(FOCUS_EVENT_AWAKE, nullptr, FOCUS_STATE_MOVING, nullptr,
                          &A::FSMFocusMovement2Next),
    sCFSMElem::End(),
};

// ---- Life cycle ---------------------------------------------------------------------------------

// The focus machine is made with the actuator it moves: a camera without one would hold a machine
// that never leaves idle, so it has none and every post to it is dropped.
void A::FocusCreate() {
    if (!m_focusDevice || m_focus)
        return;
    m_focus = std::make_unique<sAlderFocus>();
    AFMultistepVCMReset();
    if (CFSM::instance && !m_focusMachine) {
        char name[kNameLength];
        std::snprintf(name, sizeof(name), "%sFSMFocus", Name());
        m_focusMachine =
            CFSM::instance->Create(icFSMDefinitionFocus, name, this, FOCUS_STATE_IDLE, 8, 32, 10);
    }
}

void A::FocusRelease() {
    if (m_focusTimer) {
        m_focusTimer->Stop();
        if (m_focusTimer != m_focusTimerGiven && CSystemConfigurator::instance)
            CSystemConfigurator::instance->ISPTimerReturn(m_focusTimer);
        m_focusTimer = nullptr;
    }
    // Every state reaches idle without running an action: waking through an immediate park.
    if (m_focusMachine && CFSM::instance) {
        if (CFSM::instance->Get(m_focusMachine) == FOCUS_STATE_WAKING)
            CFSM::instance->Set(m_focusMachine, FOCUS_STATE_PARKING);
        if (CFSM::instance->Get(m_focusMachine) != FOCUS_STATE_IDLE)
            CFSM::instance->Set(m_focusMachine, FOCUS_STATE_IDLE);
    }
    m_focus.reset();
}

void A::FocusDelete() {
    FocusRelease();
    if (m_focusMachine && CFSM::instance)
        CFSM::instance->Delete(m_focusMachine);
    m_focusMachine = nullptr;
}

void A::AFMultistepVCMReset() {
    *m_focus = sAlderFocus{};
}

// At the first start with an actuator: its own settling time and slew settings, and the timer
// that paces the steps (without one, a move is one write). The timer is kept from then until the
// tear-down (`FocusDelete`) rather than taken at each start and given back at each stop: the
// configurator's timers are one list shared with other users, and one taken between two streams
// would leave this camera's next stream moving its lens in single writes. Nor does the stopped
// state mean the lens is parked: a stop that its time-out ends reaches it while the park still
// steps on this timer.
void A::FocusInit() {
    FocusCreate();
    if (!m_focus)
        return;
    focus_steps::SettingsFromActuator(*m_focusDevice, m_focus->down, m_focus->up);
    if (!m_focusTimer && CSystemConfigurator::instance)
        m_focusTimer = CSystemConfigurator::instance->ISPTimerGet();
    if (!m_focusTimer)
        m_focusTimer = m_focusTimerGiven;
}

// The lens goes back to where it stood at the last stop.
void A::FocusStart() {
    if (!m_focus)
        return;
    const uint16_t stop = m_focus->stopPosition;
    const bool standby = FocusInStandby();
    if (!((stop == 0 && !standby) || (FocusDestination() == stop && !standby))) {
        if (sTimeSensitiveUpdate* u = UpdateGet()) {
            *u = {0, 0, stop, m_focus->finalMoveOption, 0};
            ProcessAFSensitiveUpdate(u);
        }
    }
    if (m_metaCurrent)
        static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0))->af.lensPos = stop;
}

// A park already under way settles on its own and says so again at its end; a stop takes that
// second word only while it waits for its last frame, and there ends only once its capture path
// has stopped (`FSMEventStoppingFocusSettled`), so an extra word ends no stop early.
void A::FocusPark() {
    const bool running = m_focusRunning;
    m_focusRunning = false;
    if (!m_focus || !running || FocusState() == FOCUS_STATE_PARKING) {
        CapturePost(IC_EVENT_FOCUS_SETTLED);
        return;
    }
    m_focus->stopPosition = LensHeading();
    StartMoveToPosition(0, true);
    // Without the step timer the park was one write; nothing more will come of it.
    if (!m_focusTimer) {
        FocusDeinit();
        CapturePost(IC_EVENT_FOCUS_SETTLED);
    }
}

void A::FocusDeinit() {
    if (m_focusDevice)
        m_focusDevice->Standby(true);
}

void A::FocusDriverInitCheck() {
    if (!m_focusDevice || m_focusDevice->ResetStatusGet() == 0)
        return;
    const size_t pin = OutputIndex(0, 0, kICOutputError);
    if (!Output(pin))
        return;
    sICFocusDriverNotice notice{};
    notice.kind = kFocusDriverNoticeKind;
    kfxMsg message{};
    // Delivery numbers the message with the filter's own sequence.
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof notice);
    std::memcpy(message.body.data, &notice, sizeof notice);
    if (Deliver(pin, &message, kfx::os::kNoWait) != 0 && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: focus driver notice not delivered\n",
                       Name());
}

// The actuator's start takes no argument here: what its reset left is in its reset status, which
// the check reads.
int A::FocusDriverReset() {
    if (!m_focusDevice)
        return 0;
    const int status = m_focusDevice->Reset();
    m_focusDevice->Start();
    FocusDriverInitCheck();
    return status;
}

void A::ConfigurationTaken() {
    FocusDriverInitCheck();
}

// ---- Helpers ------------------------------------------------------------------------------------

int A::FocusState() const {
    return m_focusMachine && CFSM::instance ? CFSM::instance->Get(m_focusMachine)
                                            : FOCUS_STATE_IDLE;
}

void A::FocusPost(int event) {
    if (m_focusMachine && CFSM::instance)
        CFSM::instance->Post(m_focusMachine, event);
}

bool A::FocusInStandby() const {
    return m_focusDevice && m_focusDevice->DriverStateGet() == kDriverStandby;
}

uint16_t A::FocusPosition() const {
    return m_focusDevice ? m_focusDevice->CurrentPositionGet() : 0;
}

// Where the lens stands once the lens controller has carried out the moves handed to it: until
// then the actuator still reports the position before them.
uint16_t A::LensHeading() const {
    if (m_lensLink && m_lensLink->LensMoveOwed(static_cast<size_t>(m_channel)))
        return m_lensMovePosition;
    return FocusPosition();
}

// Where the lens is going: a move under way ends at its target. A request is judged against
// this, not against a position the lens is only passing through or about to leave.
uint16_t A::FocusDestination() const {
    if (m_focus && m_focus->stepping)
        return m_focus->targetPosition;
    return LensHeading();
}

uint32_t A::ApsRunMode() const {
    return m_lensLink ? m_lensLink->ApsRunMode(static_cast<size_t>(m_channel)) : 0;
}

void A::LensSample(uint16_t start, uint32_t target, uint32_t delayUs, eFocusLensSampleKind kind) {
    if (m_lensLink)
        m_lensLink->LensSample(
            static_cast<size_t>(m_channel),
            {start, static_cast<uint16_t>(target), delayUs, kind, IspTimeCodeGet()});
}

bool A::SmallMove() const {
    return std::abs(int{m_focus->startDistance}) <= 2;
}

// Where the lens controller drives the actuator the move goes through it, on its own task, so
// that one task alone moves the lens; elsewhere, or when the controller cannot take the move, the
// filter moves the lens itself.
void A::LensMoveTo(uint16_t position, uint16_t fraction, bool withFraction) {
    const int rc = m_lensLink ? m_lensLink->LensMove(static_cast<size_t>(m_channel), position,
                                                     fraction, withFraction)
                              : CFocusLensLink::kLensMoveNotHandled;
    m_lensMoveWaits = 0;
    if (rc == 0) {
        m_lensMovePosition = position;
        return;
    }
    if (withFraction)
        m_focusDevice->MoveToPosition(position, fraction);
    else
        m_focusDevice->MoveToPosition(position);
}

// A step's end reads where the actuator stands. While the controller has not yet carried out
// the step's move that is still where the lens was before it, and the step would be judged on
// it (a park ended early, the next step planned from the old position with the new fraction):
// the end waits for the move instead, and runs again at the timer's next expiry.
bool A::LensMoveAwaited() {
    if (!m_lensLink || !m_focusTimer || m_lensMoveWaits >= kLensMoveWaits ||
        !m_lensLink->LensMoveOwed(static_cast<size_t>(m_channel)))
        return false;
    m_lensMoveWaits++;
    FocusTimerStart(kLensMoveWaitNs);
    return true;
}

// A one-shot wait; the actuator's own waits come in its unit and are passed on unchanged.
void A::FocusTimerStart(uint32_t ns) {
    if (!m_focusTimer)
        return;
    m_focusTimer->Stop();
    m_focusTimer->Start(ns, 1, &TimerISRCallBack, this, TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_3,
                        TIMER_EDGE_0);
}

void A::TimerISRCallBack(uint64_t, void* self) {
    A& a = Self(self);
    if (const kfx::os::SemaphoreId s = a.Signal(kSignalFocusTimer))
        kfx::os::SemaphoreSignal(s);
}

sTimeSensitiveUpdate* A::UpdateGet() {
    for (size_t i = 0; i < kTimeSensitiveUpdates; i++) {
        if (!m_updateInUse[i]) {
            m_updateInUse[i] = true;
            m_updates[i] = {};
            return &m_updates[i];
        }
    }
    return nullptr;
}

void A::UpdateReturn(sTimeSensitiveUpdate* update) {
    const auto i = static_cast<size_t>(update - m_updates.data());
    if (i < kTimeSensitiveUpdates)
        m_updateInUse[i] = false;
}

// ---- Moves --------------------------------------------------------------------------------------

uint32_t A::StartMoveToPosition(uint16_t target, bool final) {
    if (!m_focus || FocusState() == FOCUS_STATE_PARKING)
        return 0;
    sAlderFocus& f = *m_focus;
    const uint16_t p = LensHeading();
    f.startPosition = static_cast<int16_t>(p);
    f.targetPosition = target;
    f.startDistance = static_cast<int16_t>(p - target);
    f.nextFraction = 0;
    if (!m_focusTimer) {
        LensMoveTo(target, 0, false);
        const uint32_t settle = m_focusDevice->SettlingTimeGet();
        LensSample(p, target, settle, kFocusSampleStarted);
        return settle;
    }
    const uint32_t settle =
        PrepareToMove(target, final, &f.moving, &f.nextPosition, &f.nextFraction, &f.stepDelay);
    LensSample(p, f.nextPosition, f.stepDelay, kFocusSampleStarted);
    if (FocusInStandby()) {
        // In run modes 1, 6 and 7 the actuator's loop holds the lens: it moves at once.
        const uint32_t mode = ApsRunMode();
        m_focusDevice->Standby(false);
        FocusPost(mode == 1 || mode == 6 || mode == 7 ? FOCUS_EVENT_MOVE : FOCUS_EVENT_WAKE);
    } else if (target != 0) {
        FocusPost(FOCUS_EVENT_MOVE);
    } else if (p != 0 || !final) {
        FocusPost(final ? FOCUS_EVENT_PARK : FOCUS_EVENT_MOVE);
    } else {
        FocusPost(FOCUS_EVENT_PARK_NOW);
    }
    if (f.debugPrint)
        CLogger::Print("%s: (%s) targetPos = %d, settlingTime=%d, finalMove %d %p\n", Name(),
                       CFSM::instance ? CFSM::instance->GetLabel(m_focusMachine) : "",
                       static_cast<int>(target), static_cast<int>(settle), final ? 1 : 0,
                       static_cast<void*>(m_focusTimer));
    return settle;
}

uint32_t A::PrepareToMove(uint16_t target, bool final, uint8_t* moving, uint32_t* nextPosition,
                          uint16_t* nextFraction, uint32_t* stepDelay) {
    sAlderFocus& f = *m_focus;
    *moving = 1;
    const int64_t cur = int64_t{LensHeading()} * 65536 + *nextFraction;
    const int64_t tgt = int64_t{target} * 65536;
    uint32_t settle = 0;
    if (cur != tgt) {
        f.stepping = 1;
        settle = cur > tgt ? f.down.vcmSoftLandingStepDelay : f.up.vcmSoftLandingStepDelay;
        GetNextMove(nextPosition, nextFraction, stepDelay);
    } else if (f.startDistance != 0) {
        settle = m_focusDevice->SettlingTimeGet();
        *nextPosition = target;
        *stepDelay = settle;
    }
    const bool park = final && target == 0;
    if (!park && FocusInStandby())
        settle = *stepDelay = m_focusDevice->StandbyToInfinityDelayGet() / 1000;
    else if (park)
        settle = *stepDelay = m_focusDevice->InfinityToStandbyDelayGet() / 1000;
    if (f.debugPrint)
        CLogger::Print("AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", static_cast<int>(target),
                       static_cast<int>(settle), static_cast<int>(*nextPosition));
    return settle;
}

void A::GetNextMove(uint32_t* nextPosition, uint16_t* nextFraction, uint32_t* stepDelay) {
    sAlderFocus& f = *m_focus;
    const uint16_t p = LensHeading();
    uint8_t ringing = 0;
    m_focusDevice->EnableAFRingingControlGet(&ringing);
    const uint32_t mode = ApsRunMode();
    const focus_steps::sStep step = focus_steps::NextStep(
        {int64_t{p} * 65536 + f.nextFraction, int64_t{f.targetPosition} * 65536,
         std::abs(int{f.startDistance}), m_fastFocus,
         m_softLanding && ringing != 0 && mode % 2 == 0 && mode <= 6, f.down, f.up});
    *nextPosition = step.position;
    *nextFraction = step.fraction;
    *stepDelay = step.delayUs;
    if (f.debugPrint)
        CLogger::Print("delta %d  maxStep %f  stepDelay %d currentDiffPos %d \n",
                       std::abs(int{f.startDistance}), static_cast<double>(step.size),
                       static_cast<int>(step.delayUs), int{p} - int{f.targetPosition});
    if (f.debugPrint)
        CLogger::Print(
            "cur %d  curFrac %f diffFrac %f tgt %d  nextfrc %f delay %d  stepSize %d, "
            "nextPos %d  finished %d%s\n",
            static_cast<int>(p), static_cast<double>(f.nextFraction) / 65536,
            static_cast<double>(step.size), static_cast<int>(f.targetPosition),
            static_cast<double>(step.fraction) / 65536, static_cast<int>(step.delayUs),
            static_cast<int>(step.size), static_cast<int>(step.position), step.final ? 1 : 0,
            step.softLanding ? " (soft)" : "");
}

// ---- The focus machine's handlers ---------------------------------------------------------------

int A::FSMFocusMovement2Next(void* self) {
    A& a = Self(self);
    sAlderFocus& f = *a.m_focus;
    a.m_focusDevice->SlewRateControlEnableSet(f.moving != 0);
    a.LensMoveTo(static_cast<uint16_t>(f.nextPosition), f.nextFraction, a.SmallMove());
    a.FocusTimerStart(f.stepDelay * 1000u);
    return 0;
}

int A::FSMFocusMovementDone(void* self) {
    A& a = Self(self);
    sAlderFocus& f = *a.m_focus;
    if (a.LensMoveAwaited())
        return 0;
    if (a.FocusPosition() != f.targetPosition || f.nextFraction != 0) {
        f.moving = 0;
        a.GetNextMove(&f.nextPosition, &f.nextFraction, &f.stepDelay);
        a.LensSample(a.FocusPosition(), f.nextPosition, f.stepDelay, kFocusSampleStep);
        a.FocusPost(FOCUS_EVENT_NEXT);
        return 0;
    }
    f.stepping = 0;
    a.LensSample(f.targetPosition, f.targetPosition, 0, kFocusSampleFinished);
    a.FocusPost(FOCUS_EVENT_DONE);
    a.CapturePost(IC_EVENT_FOCUS_SETTLED);
    return 0;
}

int A::FSMFocusMovement2ParkDone(void* self) {
    A& a = Self(self);
    sAlderFocus& f = *a.m_focus;
    if (a.LensMoveAwaited())
        return 0;
    if (a.FocusPosition() != f.targetPosition && f.nextFraction == 0) {
        f.moving = 0;
        a.GetNextMove(&f.nextPosition, &f.nextFraction, &f.stepDelay);
        a.LensSample(a.FocusPosition(), f.nextPosition, f.stepDelay, kFocusSampleStep);
        a.FocusPost(FOCUS_EVENT_NEXT);
        return 0;
    }
    if (!a.FocusInStandby()) {
        uint32_t wait = 0;
        bool done = a.m_focusDevice->InfinityToStandby(&wait) != 0;
        if (wait != 0 && a.m_focusTimer) {
            // The next expiry runs this handler again.
            a.FocusTimerStart(wait);
            return 0;
        }
        for (int k = 0; !done && k < kStandbyCalls; k++)
            done = a.m_focusDevice->InfinityToStandby(&wait) != 0;
        a.LensSample(f.targetPosition, f.nextPosition, f.stepDelay, kFocusSampleFinished);
    }
    f.stepping = 0;
    a.FocusPost(FOCUS_EVENT_DONE);
    a.CapturePost(IC_EVENT_FOCUS_SETTLED);
    return 0;
}

int A::FSMFocusStandby2Inf(void* self, int) {
    A& a = Self(self);
    uint32_t wait = 0;
    const bool done = a.m_focusDevice->StandbyToInfinity(&wait) != 0;
    if (!done && wait != 0 && a.m_focusTimer)
        a.FocusTimerStart(wait);
    else
        a.FocusPost(FOCUS_EVENT_AWAKE);
    return 0;
}

// ---- The frame of a move ------------------------------------------------------------------------

int A::ProcessAFSensitiveUpdate(sTimeSensitiveUpdate* update) {
    // A request while the lens parks is not taken: the frame keeps the position it has, and the
    // target stays the park's.
    if (InReplay() || !m_focus || FocusState() == FOCUS_STATE_PARKING) {
        UpdateReturn(update);
        return 1;
    }
    sMetaData* meta =
        m_metaCurrent ? static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0)) : nullptr;
    const bool final = update->final != 0 || m_focus->finalMoveOption != 0;
    const uint32_t settle = StartMoveToPosition(update->target, final);
    const uint32_t period =
        m_frameRate ? static_cast<uint32_t>(kPeriodDividendUs / m_frameRate) : 0;
    sFocusWaitInput in{};
    if (meta) {
        const uint32_t mode = meta->af.focusModeOut;
        // A far move under phase-detection focus (modes 4 and 8) waits whole frames.
        in.large =
            (mode == kLargeMoveModeA || mode == kLargeMoveModeB) &&
            uint32_t(std::abs(int{update->target} - int{meta->af.lensPos})) > m_focusMoveThreshold;
        if (period)
            in.exposureQ = static_cast<uint32_t>(uint64_t{meta->ae.exposureUs} * kFrameQ / period);
    }
    if (period) {
        // Where in the frame the move starts: the frame's lines read out since its start over
        // its lines, which is the time since its start over its period. A move that settles
        // after the next frame's exposure began waits a frame more.
        const uint64_t now = IspTimeCodeGet();
        const uint64_t start = FrameStartTimeCode();
        const uint64_t sinceUs = now > start ? (now - start) / kTicksPerUs : 0;
        in.exposureStartQ =
            static_cast<uint32_t>(std::min<uint64_t>(kFrameQ, sinceUs * kFrameQ / period));
    }
    in.settleUs = settle;
    in.periodUs = period;
    in.overlapOption = m_focus->overlapOption != 0;
    in.final = update->final != 0;
    in.frameWaitKind = update->frameWaitKind;
    in.newFrame = m_newFrame;
    const sFocusWait wait = FocusWaitFrames(in);
    update->frames = static_cast<uint16_t>(wait.frames);
    // A large move leaves the lens settling one frame beyond the one its result counts from.
    m_pendingFocusDelay = in.large ? wait.delayedFrames : wait.frames;
    if (meta)
        meta->af.moveInProgress = wait.frames != 0;
    // A move that waits becomes the filter's target only when the list applies it; until then the
    // record's AF-delayed mark stands for it and the target is the one already reached.
    if (wait.frames != 0 && m_delayedAfCount < kTimeSensitiveUpdates) {
        m_delayedAf[m_delayedAfCount++] = update;
        return 2;
    }
    // Applied at once, the move overtakes every move still waiting: the lens was sent on from
    // their targets, and no later frame may claim one of them as where the lens stands.
    DelayedFocusDrop(m_delayedAfCount);
    UpdateMetaData(*update);
    m_focusTarget = update->target;
    UpdateReturn(update);
    return 1;
}

void A::DelayedFocusDrop(size_t count) {
    for (size_t i = 0; i < count; i++)
        UpdateReturn(m_delayedAf[i]);
    for (size_t i = count; i < m_delayedAfCount; i++)
        m_delayedAf[i - count] = m_delayedAf[i];
    m_delayedAfCount -= count;
}

// A lens move that ends tells the flash machine nothing: the main flash's settings count as
// applied only with the frame record of its exposure, and a move ending while the main flash
// waits for it would arm the pulse on the frames still exposed before it.
void A::UpdateMetaData(const sTimeSensitiveUpdate& update) {
    if (!m_metaCurrent)
        return;
    auto* meta = static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0));
    meta->af.lensPos = update.target;
    meta->af.status &= ~uint16_t{0x7};
}

// An applied move whose frame the record marks as delayed becomes the focus target; once no move
// waits any more, the record's mark is cleared (it says whether a delay is pending). The queue
// is in the order the moves were asked for, and only its newest move is still to be applied: a
// waiting move's frame is the one its lens has settled by, and the record gives its target as
// where the lens stands, but the lens was sent on from an older move's target when a newer one
// was asked for. So an older move whose wait ends first goes back to the pool unapplied (it
// keeps its entry until then, as the pool's free-entry query counts it), and the newest, applied,
// drops the older ones still waiting, as a move applied at once does.
void A::UpdateAFDelayedList() {
    sMetaData* meta = Meta(m_metaCurrent);
    size_t kept = 0;
    bool applied = false;
    for (size_t i = 0; i < m_delayedAfCount; i++) {
        sTimeSensitiveUpdate* u = m_delayedAf[i];
        if (u->frames == 0 || --u->frames == 0) {
            if (i + 1 < m_delayedAfCount) {
                UpdateReturn(u);  // overtaken
                continue;
            }
            for (size_t k = 0; k < kept; k++)
                UpdateReturn(m_delayedAf[k]);
            kept = 0;
            if (meta && meta->af.moveInProgress)
                m_focusTarget = u->target;
            UpdateMetaData(*u);
            UpdateReturn(u);
            applied = true;
        } else {
            m_delayedAf[kept++] = u;
        }
    }
    m_delayedAfCount = kept;
    if (meta && applied && kept == 0)
        meta->af.moveInProgress = 0;
}

void A::NewFrameFocus() {
    UpdateAFDelayedList();
    const uint32_t left = m_pendingFocusDelay;
    if (left)
        m_pendingFocusDelay--;
    if (m_lensFrames < UINT32_MAX)
        m_lensFrames++;
    if (!m_metaCurrent)
        return;
    auto* meta = static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0));
    meta->af.lensMoving = left > 1;
    // Below 60 frames per second the record carries where the actuator stands: in the stream's
    // first five frames always, later only when the record holds no position of its own.
    constexpr uint32_t kLensFollowRate = 0x3C00;  // 60 frames per second, 8.8
    constexpr uint32_t kLensFollowFrames = 5;
    constexpr uint32_t kFocusSearching = 2;
    if (!m_focusDevice || m_frameRate >= kLensFollowRate)
        return;
    const bool noPosition = meta->af.lensPos == 0 || meta->objectDistance < 0.0f ||
                            meta->af.focusStatus == kFocusSearching;
    if (m_lensFrames <= kLensFollowFrames || noPosition)
        meta->af.lensPos = FocusPosition();
}

// The lens was sent to each waiting move's target when it was asked for, and the stop's park
// does not change the target: the newest of them, the last in the queue, is the target the
// stream leaves, as it would have been at its frame.
void A::PendingControlFlush() {
    if (m_delayedAfCount != 0)
        m_focusTarget = m_delayedAf[m_delayedAfCount - 1]->target;
    DelayedFocusDrop(m_delayedAfCount);
    m_delayedAf = {};
    m_pendingFocusDelay = 0;
    CImageCaptureCoreFennel::PendingControlFlush();
}

void A::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                        void* extra) {
    constexpr size_t kFocusInput = 1;
    if (input % kInputsPerPort == kFocusInput && count > 0 && buffers[0] &&
        buffers[0]->PlaneCount() && buffers[0]->PlaneSize(0) >= sizeof(sAFMetaData)) {
        sAFMetaData result;
        std::memcpy(&result, buffers[0]->PlaneAddress(0), sizeof result);
        AfControl(result);
    }
    // The flash's focus-done mark, and the buffers given back.
    CImageCaptureCoreFennel::BufferProcessor(input, count, buffers, extraBytes, extra);
}

void A::AfControl(const sAFMetaData& result) {
    if (InReplay() || !m_metaCurrent)
        return;
    TraceEvent(FWMARK_EVENT_GETAFIRQ);
    sAFMetaData& af = static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0))->af;
    // The record's own account of the frame: where the lens stood and how it moved, the module's
    // default focus, the actuator's word and the master camera's lens.
    const sAFMetaData frame = af;
    af = result;
    af.blockValid = frame.blockValid;
    af.status = frame.status | result.request;
    af.lensPos = frame.lensPos;
    af.flashScanRequest = frame.flashScanRequest;
    af.referencePos = frame.referencePos;
    af.focusMovingOld = frame.focusMovingOld;
    af.moveInProgress = frame.moveInProgress;
    af.lensMoving = frame.lensMoving;
    af.initialPosition = frame.initialPosition;
    af.lensRefPosLow = frame.lensRefPosLow;
    af.lensRefPosHigh = frame.lensRefPosHigh;
    af.lensRefOffset = frame.lensRefOffset;
    af.hyperfocalDistance = frame.hyperfocalDistance;
    af.hyperfocalPosition = frame.hyperfocalPosition;
    af.lensPosWord = frame.lensPosWord;
    af.afSensitivity = frame.afSensitivity;
    af.masterObjectDistance = frame.masterObjectDistance;
    af.masterFocusPosition = frame.masterFocusPosition;
    af.masterNearPosition = frame.masterNearPosition;
    af.masterFarPosition = frame.masterFarPosition;
    af.masterRangeMax = frame.masterRangeMax;
    af.masterRangeMin = frame.masterRangeMin;
    af.masterRoiScale0 = frame.masterRoiScale0;
    af.masterRoiScale = frame.masterRoiScale;
    // The focus frame number comes back only with a result that moves nothing.
    af.counter = frame.counter;
    // A lens position the host asked the focus filter for, by its tag.
    if (result.manualTagOut != kTagNotSet && result.manualTagOut != m_focusRequestTag)
        FocusRequestRemember(result.manualTagOut, result.lensPos);
    if (result.request == 0)
        return;
    // A result of a focus step: no switch to the high frame rate for it. While a search scans,
    // or when the frame's exposure already carried a lens position, the lens goes straight to
    // its target at the next move.
    m_highFpsRequest = 0;
    m_fastFocus = result.oneShotSearching != 0 || m_focusFromExposure;
    m_focusFromExposure = false;
    // While a move waits for its frame the record still gives where the lens stood, and the
    // target it was sent to is the newest waiting move's: a result asking for that target again
    // is no newer move (a fresh wait would put the move off with every result that repeats it).
    const uint16_t lastTarget =
        m_delayedAfCount != 0 ? m_delayedAf[m_delayedAfCount - 1]->target : frame.lensPos;
    if (m_focus && result.lensPos != lastTarget && !m_fastFocus)
        if (sTimeSensitiveUpdate* u = UpdateGet()) {
            *u = {0, result.counter, result.lensPos, m_focus->finalMoveOption, 0};
            ProcessAFSensitiveUpdate(u);
            return;
        }
    af.counter = result.counter;
    af.status &= ~uint16_t{0x7};
}

void A::ExposureFocusApply(const uint16_t* position, bool bracketFrame) {
    if (position && m_focusDevice)
        FocusPositionUpdate(*position);
    m_focusFromExposure = position && !bracketFrame;
}

void A::FocusPositionRequest(const sICCmdFocusPositionSet& r) {
    // The command's first word is the host's tag of the request, its 16-bit field the position.
    const uint32_t tag = r.position;
    const uint16_t position = r.speed;
    if (!m_focusDevice) {
        m_focusRequestTag = tag;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no AF driver!", Name());
        return;
    }
    FocusRequestRemember(tag, position);
    FocusCreate();
    FocusPositionUpdate(position);
    m_focusTarget = position;
}

void A::FocusRequestRemember(uint32_t tag, uint16_t position) {
    m_focusRequestTag = tag;
    // Met only where the lens stands now and no move under way takes it elsewhere: a request for
    // where a move is still going is met once the lens is there, one for where a late move will
    // take the lens from is still a move.
    if (FocusPosition() == position && FocusDestination() == position)
        m_focusCompletedTag = tag;
}

void A::FocusPositionUpdate(uint16_t position) {
    if (!m_focus)
        return;
    if (FocusDestination() == position && !FocusInStandby())
        return;
    sTimeSensitiveUpdate* u = UpdateGet();
    if (!u)
        return;
    // The move carries the frame's focus frame number.
    const uint16_t frame =
        m_metaCurrent ? static_cast<sMetaData*>(m_metaCurrent->PlaneAddress(0))->af.counter : 0;
    *u = {0, frame, position, m_focus->finalMoveOption, 0};
    ProcessAFSensitiveUpdate(u);
}

// Every frame of this family, live, replayed or sent back, with or without an actuator, gets these
// from the filter: the record holds where the lens stood (a replayed frame's record takes it from
// its recorded block), the filter holds the target. They are this filter's to write: it plans its
// lens's moves itself, the lens controller only carrying them out. The lens controller's focus
// movement driver writes the same four words but the focus byte, after the frame is done, for a
// camera whose filter leaves its moves to the controller; the controller makes that driver for a
// channel only when the flow hands it no focus machine of the channel's filter.
void A::FocusSectionUpdate(sCIspMetaDataSharedAF& af, const sMetaData& meta) const {
    constexpr uint32_t kOpenLoopSystem = 2;
    const auto camera = static_cast<size_t>(m_channel);
    const bool openLoop = m_lensLink && m_lensLink->ApsType(camera) == kOpenLoopSystem;
    const uint16_t logical =
        openLoop ? m_lensLink->LogicalOpenLoopPosition(camera) : meta.af.lensPos;
    af.logicalPosition = logical;
    af.focusPosition = m_settings.logicalFocus ? logical : meta.af.lensPos;
    af.lensMoving = meta.af.lensMoving;
    // The focus byte: the record's mark of whether a move still waits for its frame.
    af.focusByte = meta.af.moveInProgress;
    af.appliedFocusValue = m_focusTarget;
}
