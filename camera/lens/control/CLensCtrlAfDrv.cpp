/*
 * Moves the focus lens to requested positions in timed steps and reports its progress in the
 * frames' metadata and to the host. AfControl and PositionUpdate fill a record from a fixed pool
 * and pass it to ProcessAFSensitiveUpdate, which starts the move and estimates how many frames it
 * needs. The state machine then alternates lens writes with step delays, all working on the one
 * move state in m_pMove, until the position read back is the target. Records that need more frames
 * wait in the delayed list, which UpdateInternalMetaData works through until CompleteUpdate
 * acknowledges them. Start comes first, then FocusStart with a metadata buffer; PrepareToStop
 * parks the lens and Stop lets go of the buffer.
 */
#include "camera/lens/control/CLensCtrlAfDrv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// The bits of af.status that mean a move is still owed. AfControl sets status bits from the
// request, and they are cleared here when the move is acknowledged, which lets the next request
// with the same bits in.
constexpr uint16_t kPendingMoveBits = 0x7;

// A null buffer gives a null result, so callers need to test just the returned pointer.
sMetaData* MetaOf(CBuffer* buffer) {
    return buffer ? static_cast<sMetaData*>(buffer->PlaneAddress(0)) : nullptr;
}

// The frame's capture mode is the streaming mode that the capture filter writes into its capture
// format: 0 before the frame was captured, 5 and 6 for frames reprocessed from the host's data.
eStreamingMode CaptureMode(const sMetaData* meta) {
    return meta->rawFormat.streamingMode;
}

// Reprocessed frames must not move the lens: AfControl accepts their requests without acting, and
// ProcessAFSensitiveUpdate drops their record.
bool Ignored(const sMetaData* meta) {
    return IsReprocessing(CaptureMode(meta));
}

// A host record's AF section, whose focus fields the lens controller fills, or null when the
// record has none.
sCIspMetaDataSharedAF* LensSection(uint8_t* host, size_t bytes) {
    if (!host)
        return nullptr;
    return HostSectionGet<sCIspMetaDataSharedAF>(std::span<uint8_t>(host, bytes));
}
// The open-loop position goes where the host reads it.
static_assert(offsetof(sCIspMetaDataSharedAF, logicalPosition) == 0xD3E);

}  // namespace

using A = CLensCtrlAfDrv;

// A move stays in kMoving: FSMFocusMovement2Next writes a step and starts the wait, then
// kEvStepExpired runs FSMFocusMovementDone, which posts kEvNextStep or kEvFinished. A kEvMove
// during a move has no action, because StartMoveToPosition has already put the new target into
// m_pMove and the running cycle picks it up at the next expiry. In the same way kEvPark during a
// move changes just the state, so that the next expiry runs FSMFocusMovement2ParkDone instead.
const sCFSMElem CLensCtrlAfDrv::icFSMDefinitionFocus[] = {
    sCFSMElem::Begin(nullptr),
    sCFSMElem::State(kIdle, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(kEvMove, nullptr, kMoving, nullptr, &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(kEvWake, nullptr, kLeavingStandby, nullptr, nullptr),
    sCFSMElem::Transition(kEvParkAtOnce, nullptr, kParking, nullptr, &A::FSMFocusMovement2ParkDone),
    sCFSMElem::Transition(kEvPark, nullptr, kParking, nullptr, &A::FSMFocusMovement2Next),
    sCFSMElem::State(kMoving, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(kEvMove, nullptr, kMoving, nullptr, nullptr),
    sCFSMElem::Transition(kEvStepExpired, nullptr, kMoving, nullptr, &A::FSMFocusMovementDone),
    sCFSMElem::Transition(kEvNextStep, nullptr, kMoving, nullptr, &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(kEvPark, nullptr, kParking, nullptr, nullptr),
    sCFSMElem::Transition(kEvParkAtOnce, nullptr, kParking, nullptr, nullptr),
    sCFSMElem::Transition(kEvFinished, nullptr, kIdle, nullptr, nullptr),
    sCFSMElem::State(kParking, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(kEvNextStep, nullptr, kParking, nullptr, &A::FSMFocusMovement2Next),
    sCFSMElem::Transition(kEvStepExpired, nullptr, kParking, nullptr,
                          &A::FSMFocusMovement2ParkDone),
    sCFSMElem::Transition(kEvPark, nullptr, kParking, nullptr, nullptr),
    sCFSMElem::Transition(kEvFinished, nullptr, kIdle, nullptr, nullptr),
    sCFSMElem::State(kLeavingStandby, nullptr, &A::FSMFocusStandby2Inf, nullptr),
    sCFSMElem::Transition(kEvStepExpired, nullptr, kLeavingStandby, nullptr, nullptr),
    sCFSMElem::Transition(kEvParkAtOnce, nullptr, kParking, nullptr, nullptr),
    sCFSMElem::Transition(kEvMove, nullptr, kLeavingStandby, nullptr, nullptr),
    sCFSMElem::Transition(kEvStandbyExitDone, nullptr, kMoving, nullptr, &A::FSMFocusMovement2Next),
    sCFSMElem::End(),
};

// Without an owner there is no actuator either; the methods test both pointers, and a controller
// without an actuator acknowledges requests at once without moving anything.
CLensCtrlAfDrv::CLensCtrlAfDrv(const char* name, CObject* parent, unsigned channel,
                               CLensCtrlDrv* owner, long stepSignal)
    : CObject(name, parent),
      m_channel(channel),
      m_pLensCtrlDrv(owner),
      m_pAfDevice(owner ? owner->AfDevice() : nullptr),
      m_stepSignal(stepSignal) {
    if (CFSM::instance) {
        char fsmName[kNameLength];
        std::snprintf(fsmName, sizeof(fsmName), "%sFSMFocus", Name());
        m_pFocusFsm = CFSM::instance->Create(icFSMDefinitionFocus, fsmName, this, kIdle, 8, 32, 10);
    }
    // The pool and the list share the capacity kUpdates, so a record taken from the pool finds
    // room in the list.
    m_pUpdatePool = new CPool(kUpdates, sizeof(sLCTimeSensitiveUpdate), alignof(uint64_t));
    m_pDelayedList = new CFifo(kUpdates);
    m_pMove = new sLCAfMoveState{};
    // Lower codes lie towards infinity, hence the down settings for infinity and the up settings
    // for macro. They stand until FocusRunTimeInit passes both to SettingsFromActuator.
    m_pMove->infinity = focus_steps::kDownDefaults;
    m_pMove->macro = focus_steps::kUpDefaults;
    m_pMove->extraFrameDelay = 1;
}

CLensCtrlAfDrv::~CLensCtrlAfDrv() {
    // The timer goes first because its interrupt is handed this object. ReturnDelayed has to run
    // while both the list and the pool still exist.
    StopTimer();
    delete m_pMove;
    ReturnDelayed("~CLensCtrlAfDrv");
    delete m_pDelayedList;
    delete m_pUpdatePool;
    if (m_pFocusFsm && CFSM::instance)
        CFSM::instance->Delete(m_pFocusFsm);
    if (m_pMetaDataBuffer)
        m_pMetaDataBuffer->Release();
}

// ---- Helpers ------------------------------------------------------------------------------------

int CLensCtrlAfDrv::State() const {
    // Reads as kIdle when there is no state machine, so the checks for a running move or park then
    // find none.
    return m_pFocusFsm && CFSM::instance ? CFSM::instance->Get(m_pFocusFsm) : kIdle;
}

// The lens's position in the codes that requests and moves are given in.
uint16_t CLensCtrlAfDrv::Position() const {
    if (!m_pAfDevice)
        return 0;
    // The owner's logical position is preferred; the actuator's own reading stands in when there
    // is no owner.
    return m_pLensCtrlDrv ? m_pLensCtrlDrv->FocusLogicalPosition()
                          : m_pAfDevice->CurrentPositionGet();
}

bool CLensCtrlAfDrv::InStandby() const {
    return m_pAfDevice && m_pAfDevice->DriverStateGet() == kDriverStandby;
}

uint32_t CLensCtrlAfDrv::ApsRunMode() const {
    // The lens service's answer wins over the owner's, and mode 0 results when neither exists.
    if (CLensService::instance)
        return static_cast<uint32_t>(CLensService::instance->GetApsRunMode(m_channel));
    return m_pLensCtrlDrv ? static_cast<uint32_t>(m_pLensCtrlDrv->ApsRunModeGet()) : 0;
}

uint32_t CLensCtrlAfDrv::MicrosecondsSince(uint64_t t) const {
    // Just the low 32 bits of the tick difference are converted. The span must therefore be
    // shorter than 2^32 ticks, and a t later than now gives a very large value, not a negative
    // one.
    return ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet() - t));
}

void CLensCtrlAfDrv::Post(int event) {
    if (m_pFocusFsm && CFSM::instance)
        CFSM::instance->Post(m_pFocusFsm, event);
}

void CLensCtrlAfDrv::Sample(uint16_t first, uint16_t second, uint32_t kind, uint32_t delayUs,
                            bool logFailure, const char* operation) {
    if (!CLensService::instance)
        return;
    _sLenPositionZ r{};
    r.start = first;
    r.target = second;
    r.state = kind;
    r.timestamp = IspTimeCodeGet();
    r.durationUs = delayUs;
    r.valid = 1;
    if (m_pAfDevice)
        r.focalLength = static_cast<float>(m_pAfDevice->ApsGetEFL()) / 65536;
    // The frame's focus fields are copied only from a valid AF block; otherwise they stay zero
    // from the initialisation of r.
    if (m_pMetaData && m_pMetaData->af.blockValid) {
        const sAFMetaData& af = m_pMetaData->af;
        r.frameValue0 = af.focusStatus;
        r.frameValue1 = af.bAFDonePreflash;
        r.frameValue3 = static_cast<uint8_t>(af.lensMoving);
        r.frameValue4 = af.lensRefPosHigh;
        // The two bytes after the fast-move flag, as the focus filter left them.
        uint8_t afterFastMove[2];
        std::memcpy(afterFastMove, &af.lensPosWord, sizeof afterFastMove);
        r.frameValue5 = afterFastMove[0];
        r.frameValue6 = afterFastMove[1];
    }
    // Intermediate park steps pass logFailure as false, so a service that refuses samples does not
    // log an error for every step of a park.
    if (CLensService::instance->AddLenZPos(r, m_channel) != 0 && logFailure)
        KFX_ERROR("%s: %s: Failed to add to lens service\n", Name(), operation);
}

void CLensCtrlAfDrv::StopTimer() {
    if (!m_pStepTimer)
        return;
    m_pStepTimer->Stop();
    if (CSystemConfigurator::instance)
        CSystemConfigurator::instance->ISPTimerReturn(m_pStepTimer);
    // A null timer has a meaning of its own: StartMoveToPosition then writes the target in one go,
    // WaitStep sleeps in the task, and Start knows that it has to fetch a new timer.
    m_pStepTimer = nullptr;
}

void CLensCtrlAfDrv::ReturnDelayed(const char* caller) {
    if (!m_pDelayedList || !m_pUpdatePool)
        return;
    // Records still waiting go back to the pool without an acknowledgement; a record left out
    // would shrink the pool for good.
    while (auto* u = static_cast<sLCTimeSensitiveUpdate*>(m_pDelayedList->Get())) {
        KFX_WARN("%s: %s: Drop residule AF queue entry tgt %u", Name(), caller, u->target);
        m_pUpdatePool->Return(u);
    }
}

void CLensCtrlAfDrv::TimerISRCallBack(uint64_t, void* driver) {
    auto* self = static_cast<CLensCtrlAfDrv*>(driver);
    // This runs in the timer interrupt, so it does no more than signal the semaphore. The state
    // machine gets its event later, through StepTimerExpired.
    if (self && self->m_stepSignal)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(self->m_stepSignal));
}

void CLensCtrlAfDrv::StepTimerExpired() {
    Post(kEvStepExpired);
}

// Waits the step's delay: in the task while parking at stop, else on the one-shot step timer.
void CLensCtrlAfDrv::WaitStep() {
    // The delay is in microseconds, while TaskDelay takes milliseconds and the timer nanoseconds:
    // 2500 sleeps for 2 ms, dropping the rest, or starts the timer with 2500000. The product is 32
    // bits wide, so a step delay has to stay below about 4.29 seconds.
    const uint32_t delay = m_pMove->nextStepDelay;
    if (m_pMove->blockingSteps || !m_pStepTimer) {
        kfx::os::TaskDelay(delay / 1000);
        Post(kEvStepExpired);
        return;
    }
    // Stopping first keeps an older shot from expiring in the middle of the new wait.
    m_pStepTimer->Stop();
    m_pStepTimer->Start(delay * 1000u, 1, &TimerISRCallBack, this, TIMER_FREE_RUNNING,
                        TIMER_TRIGGER_SOURCE_3, TIMER_EDGE_0);
}

// ---- Moves --------------------------------------------------------------------------------------

uint32_t CLensCtrlAfDrv::StartMoveToPosition(uint16_t target, bool park) {
    // A running park is not interrupted: the request is ignored and reported as needing no
    // settling time.
    if (State() == kParking)
        return 0;
    const uint16_t p = Position();
    sLCAfMoveState& m = *m_pMove;
    m.startPosition = static_cast<int16_t>(p);
    m.targetPosition = target;
    m.blockingSteps = park;
    // PrepareToMove takes this as the fraction of the current position, so it must be cleared
    // first, or the rest of an earlier move would be added to the new start.
    m.nextFraction = 0;
    m_parkSteps = 0;
    // Signed distance of the whole move, positive towards infinity: from 300 to 100 it is 200. It
    // is not updated by the steps, since GetNextMove and FSMFocusMovement2Next judge the size of
    // the move as a whole by it.
    m.moveDistance = static_cast<int16_t>(p - target);
    // Without a step timer the lens is sent to the target with a single write, the state machine
    // stays out of it, and the actuator's settling time is the estimate.
    if (!m_pStepTimer) {
        const sLCCmdMoveToPosition direct{target, 0, 0};
        if (m_pLensCtrlDrv)
            m_pLensCtrlDrv->MoveToPosition(direct);
        const uint32_t settle = m_pAfDevice ? m_pAfDevice->SettlingTimeGet() : 0;
        Sample(p, target, kSampleStarted, settle, true, "StartMoveToPosition");
        return settle;
    }
    // This must come before the events below, as their actions write the position and use the
    // delay that it leaves in m_pMove.
    const uint32_t first = PrepareToMove(target, park, &m.firstStep, &m.nextPosition,
                                         &m.nextFraction, &m.nextStepDelay);
    Sample(p, static_cast<uint16_t>(m.nextPosition), kSampleStarted, m.nextStepDelay, true,
           "StartMoveToPosition");
    if (InStandby()) {
        m_pAfDevice->Standby(false);
        // In run modes 1, 6 and 7 the stepping starts at once. In the others kEvWake leads through
        // kLeavingStandby, where the actuator's wake-up sequence runs before the first step is
        // written.
        const uint32_t mode = ApsRunMode();
        Post(mode == 1 || mode == 6 || mode == 7 ? kEvMove : kEvWake);
    } else if (target != 0 || !park) {
        Post(kEvMove);
    } else {
        // A lens already at 0 has no way to travel, so kEvParkAtOnce goes straight to the standby
        // sequence in FSMFocusMovement2ParkDone.
        Post(p != 0 ? kEvPark : kEvParkAtOnce);
    }
    // This is the delay of the first step in microseconds, which ProcessAFSensitiveUpdate takes as
    // the settling time.
    return first;
}

uint32_t CLensCtrlAfDrv::PrepareToMove(uint16_t target, bool park, uint8_t* firstStep,
                                       uint32_t* nextPosition, uint16_t* nextFraction,
                                       uint32_t* nextStepDelay) {
    *firstStep = 1;
    // Positions are compared as 16.16 fixed point in 64 bits, so that a fraction counts: code 100
    // with fraction 0x8000 is 6586368, half a code above 6553600.
    const int64_t cur = int64_t{Position()} * 65536 + *nextFraction;
    const int64_t tgt = int64_t{target} * 65536;
    uint32_t first = 0;
    if (cur != tgt) {
        // Falling codes use the infinity settings and rising ones the macro settings. When the
        // lens is already at the target, the delay stays 0 and no step is computed.
        first = cur > tgt ? m_pMove->infinity.vcmSoftLandingStepDelay
                          : m_pMove->macro.vcmSoftLandingStepDelay;
        m_pMove->stepping = 1;
        // The delay from this call does not last: the first step's own delay replaces it at the
        // end, and just the position and fraction are kept.
        GetNextMove(nextPosition, nextFraction, nextStepDelay);
    }
    // Entering or leaving standby takes its own time, which replaces the step delay. The actuator
    // gives it in nanoseconds, so 20000000 becomes 20000 microseconds. Parking is tested first and
    // wins when both cases hold.
    if (m_pAfDevice) {
        if (target == 0 && park)
            first = m_pAfDevice->InfinityToStandbyDelayGet() / 1000;
        else if (InStandby())
            first = m_pAfDevice->StandbyToInfinityDelayGet() / 1000;
    }
    *nextStepDelay = first;
    if (m_pMove->stepDebug)
        CLogger::Print("%s: %s: AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", Name(),
                       "PrepareToMove", target, static_cast<int>(first),
                       static_cast<int>(*nextPosition));
    return first;
}

bool CLensCtrlAfDrv::GetNextMove(uint32_t* nextPosition, uint16_t* nextFraction,
                                 uint32_t* nextStepDelay) {
    const sLCAfMoveState& m = *m_pMove;
    const uint16_t p = Position();
    const uint16_t target = m.targetPosition;
    uint8_t ringing = 0;
    if (m_pAfDevice)
        m_pAfDevice->EnableAFRingingControlGet(&ringing);
    const uint32_t mode = ApsRunMode();
    // NextStep gets the current position and the target as 16.16 fixed point. Fractional steps
    // need all three: the controller's own switch, an actuator that reports ringing control as on,
    // and run mode 0, 2, 4 or 6.
    const focus_steps::sStep step = focus_steps::NextStep(
        {int64_t{p} * 65536 + m.nextFraction, int64_t{target} * 65536,
         std::abs(int{m.moveDistance}), m_fastMove != 0,
         m_fractionalStepsEnabled && ringing && mode % 2 == 0 && mode <= 6, m.infinity, m.macro});
    *nextPosition = step.position;
    *nextFraction = step.fraction;
    *nextStepDelay = step.delayUs;
    if (m.stepDebug) {
        const int delta =
            step.softLanding ? static_cast<int>(step.size) : std::abs(int{p} - int{target});
        CLogger::Print("delta %d  maxStep %f  stepDelay %d currentDiffPos %d \n", delta,
                       static_cast<double>(step.size), static_cast<int>(step.delayUs),
                       static_cast<int>(static_cast<int16_t>(p - target)));
    }
    // True while the lens still takes ordinary steps, false once the step belongs to the soft
    // landing.
    return !step.softLanding;
}

int CLensCtrlAfDrv::FSMFocusMovement2Next(void* context) {
    auto* self = static_cast<CLensCtrlAfDrv*>(context);
    sLCAfMoveState& m = *self->m_pMove;
    // Slew rate control is on for the first step of a move and off for the following ones, since
    // the callers that compute a further step clear firstStep.
    if (self->m_pAfDevice)
        self->m_pAfDevice->SlewRateControlEnableSet(m.firstStep != 0);
    // Only moves of at most two codes in total carry a fraction to the actuator. With fraction
    // 0x8000, a distance of 2 sends 0x8000 and flag 1, while a distance of 3 sends 0 and flag 0.
    const bool small = std::abs(int{m.moveDistance}) <= 2;
    const sLCCmdMoveToPosition cmd{static_cast<uint16_t>(m.nextPosition),
                                   small ? m.nextFraction : uint16_t{0},
                                   static_cast<uint8_t>(small ? 1 : 0)};
    if (self->m_pLensCtrlDrv)
        self->m_pLensCtrlDrv->MoveToPosition(cmd);
    // The wait starts after the write, so the delay counts from the moment the step was handed
    // over.
    self->WaitStep();
    return 0;
}

int CLensCtrlAfDrv::FSMFocusMovementDone(void* context) {
    auto* self = static_cast<CLensCtrlAfDrv*>(context);
    sLCAfMoveState& m = *self->m_pMove;
    const uint16_t p = self->Position();
    // Arrival is judged by the position read back and by the leftover fraction: a lens that reads
    // 100 for target 100 but still has a fraction pending takes another step. A target that
    // changed during the move is seen here too, and the cycle goes on towards it.
    if (p != m.targetPosition || m.nextFraction != 0) {
        m.firstStep = 0;
        // The next step is worked out before kEvNextStep is posted, because FSMFocusMovement2Next
        // writes whatever m_pMove then holds.
        self->GetNextMove(&m.nextPosition, &m.nextFraction, &m.nextStepDelay);
        self->Sample(p, static_cast<uint16_t>(m.nextPosition), kSampleStep, m.nextStepDelay, true,
                     "FSMFocusMovementDone");
        self->Post(kEvNextStep);
    } else {
        self->Sample(p, p, kSampleDone, 0, true, "FSMFocusMovementDone");
        self->Post(kEvFinished);
    }
    return 0;
}

int CLensCtrlAfDrv::FSMFocusMovement2ParkDone(void* context) {
    auto* self = static_cast<CLensCtrlAfDrv*>(context);
    sLCAfMoveState& m = *self->m_pMove;
    const uint16_t p = self->Position();
    if (p != m.targetPosition && m.nextFraction == 0) {
        // A lens that does not arrive (a refused write, an actuator that reports another unit)
        // would be stepped for ever inside the stop: after the steps any park can take, it is
        // sent to standby where it stands.
        if (self->m_parkSteps < kMaxParkSteps) {
            // StartMoveToPosition resets this count, so each new park has the full number of
            // steps.
            self->m_parkSteps++;
            m.firstStep = 0;
            self->GetNextMove(&m.nextPosition, &m.nextFraction, &m.nextStepDelay);
            self->Sample(p, static_cast<uint16_t>(m.nextPosition), kSampleStep, m.nextStepDelay,
                         false, "FSMFocusMovement2ParkDone");
            self->Post(kEvNextStep);
            return 0;
        }
        KFX_LINE_IF(self->DbgLevelGet(), kDbgLevelError,
                    "ERR: ", "%s: %s: park stopped at %u, target %u", self->Name(),
                    "FSMFocusMovement2ParkDone", p, m.targetPosition);
    }
    // With no actuator, or one already in standby, there is no sequence to run; the end of the
    // park is still recorded.
    if (self->InStandby() || !self->m_pAfDevice) {
        self->Sample(m.targetPosition, m.targetPosition, kSampleDone, 0, true,
                     "FSMFocusMovement2ParkDone");
    } else {
        uint32_t delayNs = 0;
        // One call makes one step of the standby sequence. A non-zero delay asks for a pause,
        // after which kEvStepExpired brings the state machine back into this method for the next
        // step. The pause is in nanoseconds and is cut to whole milliseconds.
        bool done = self->m_pAfDevice->InfinityToStandby(&delayNs) != 0;
        if (delayNs != 0) {
            kfx::os::TaskDelay(delayNs / 1000000);
            self->Post(kEvStepExpired);
            return 0;
        }
        // An actuator that neither waits nor finishes is given a bounded number of calls.
        for (int k = 0; !done && k < 64; k++)
            done = self->m_pAfDevice->InfinityToStandby(&delayNs) != 0;
        self->Sample(m.targetPosition, static_cast<uint16_t>(m.nextPosition), kSampleDone,
                     m.nextStepDelay, true, "FSMFocusMovement2ParkDone");
    }
    self->Post(kEvFinished);
    // Updates still waiting are dropped without an acknowledgement, since the lens has left the
    // positions they asked for.
    while (void* u = self->m_pDelayedList->Get())
        self->m_pUpdatePool->Return(u);
    self->m_framesToSettle = 0;
    // Marks the frame that is current when the park ends.
    if (self->m_pMetaData)
        self->m_pMetaData->rawFormat.streamingMode = eStreamingMode::Parked;
    self->m_inVBlank = 0;
    // This gives the step timer back, so Start has to run again before moves can be stepped by
    // timer.
    self->StopTimer();
    return 0;
}

int CLensCtrlAfDrv::FSMFocusStandby2Inf(void* context, int) {
    auto* self = static_cast<CLensCtrlAfDrv*>(context);
    uint32_t delayNs = 0;
    // Each call makes one step of the actuator's sequence and reports 1 once it is done.
    const bool done = !self->m_pAfDevice || self->m_pAfDevice->StandbyToInfinity(&delayNs) != 0;
    // Here the delay is already in nanoseconds and goes to the timer unscaled, unlike in WaitStep.
    // When there is no delay or no timer, the sequence counts as finished and the move starts.
    if (!done && delayNs != 0 && self->m_pStepTimer) {
        self->m_pStepTimer->Stop();
        self->m_pStepTimer->Start(delayNs, 1, &TimerISRCallBack, self, TIMER_FREE_RUNNING,
                                  TIMER_TRIGGER_SOURCE_3, TIMER_EDGE_0);
    } else {
        self->Post(kEvStandbyExitDone);
    }
    return 0;
}

// ---- Settling -----------------------------------------------------------------------------------

// A settled move is acknowledged with the position the lens holds: the target, or, when the
// actuator did not take the move's last write, the position it stood at before, so that neither
// the focus engine nor the host takes a position the lens never reached. Gives whether the move
// reached the lens.
bool CLensCtrlAfDrv::CompleteUpdate(sLCTimeSensitiveUpdate* u) {
    sAFMetaData& af = m_pMetaData->af;
    // Zero means that the last write was taken, which is also assumed when there is no actuator.
    const int32_t write = m_pAfDevice ? m_pAfDevice->ApsPositionStatusGet() : 0;
    // The requested focus value becomes the applied one only if a queued move was under way and
    // reached the lens. A failed move leaves the earlier value in place, and the host goes on
    // seeing that one.
    if (af.moveInProgress && write == 0)
        m_appliedFocusValue = m_requestedFocusValue;
    af.moveInProgress = 0;
    u->framesLeft = 0;
    // The request's own counter is echoed here, and with the pending bits cleared AfControl
    // accepts the next request.
    af.counter = static_cast<uint16_t>(u->tag);
    af.status = static_cast<uint16_t>(af.status & ~kPendingMoveBits);
    // For a move from 200 to 260, a refused write puts 200 back, although the frame may already
    // have shown 260 while the move was under way.
    af.lensPos = write == 0 ? u->target : u->from;
    if (write != 0)
        KFX_ERROR_ALWAYS("%s: %s: the actuator did not take the move to %u (status %d), lens at %u",
                         Name(), "CompleteUpdate", u->target, static_cast<int>(write), u->from);
    return write == 0;
}

// Takes over the record u: on every path it goes back to the pool or into the delayed list, so
// callers must not use it afterwards. Gives 1 when the record is finished or dropped and 2 when it
// waits in the list.
int CLensCtrlAfDrv::ProcessAFSensitiveUpdate(sLCTimeSensitiveUpdate* u) {
    if (!m_pMetaData) {
        KFX_ERROR("%s: %s: MetaData pointer not initialized", Name(), "ProcessAFSensitiveUpdate");
        m_pUpdatePool->Return(u);
        return 1;
    }
    if (Ignored(m_pMetaData)) {
        m_pUpdatePool->Return(u);
        return 1;
    }
    sAFMetaData& af = m_pMetaData->af;
    if (!m_pAfDevice) {
        // Without an actuator nothing has to settle, so zero frames lead to an acknowledgement
        // further down in this same call.
        u->framesLeft = 0;
        u->startTime = IspTimeCodeGet();
        u->settleTime = u->windowTime = 0;
        m_framesToSettle = 0;
    } else {
        const int away = std::abs(int{u->target} - int{af.referencePos});
        // The old position has to be noted before the move starts; CompleteUpdate falls back to it
        // when the actuator refuses the write.
        u->from = af.lensPos;
        const bool large = away > static_cast<uint16_t>(af.maxWindowWidth) &&
                           (af.focusStatus == 4 || af.focusStatus == 8);
        m_lastUpdateTime = IspTimeCodeGet();
        uint32_t settle = StartMoveToPosition(u->target, false);
        uint32_t frames = 0;
        uint32_t window = 0;
        if (large) {
            // A large move rounds up to whole frames and counts one more for the moving flag. With
            // 40000 us to settle and 33333 us per frame that is 2 frames and m_framesToSettle = 3.
            // An unknown frame length or settling time counts as one frame.
            frames =
                m_usPerFrame == 0 || settle == 0 ? 1 : (settle + m_usPerFrame - 1) / m_usPerFrame;
            if (static_cast<uint16_t>(frames) == 0)
                KFX_ERROR("%s: %s: unexpected delay, settle %u usPF %u\n", Name(),
                          "ProcessAFSensitiveUpdate", settle, m_usPerFrame);
            m_framesToSettle = static_cast<uint16_t>(frames + 1);
        } else {
            // A smaller move rounds down, 40000 / 33333 = 1, and the steps below then add the
            // frames that the lens would still spoil.
            frames = m_usPerFrame ? settle / m_usPerFrame : 0;
            uint32_t height = 0;
            if (CProcWindowService::instance)
                if (const sProcWindowSizeEntry* size =
                        CProcWindowService::instance->ProcWindowOutputSizeGet(m_channel, 0, 0))
                    height = size->height;
            if (height == 0) {
                KFX_ERROR("%s: Image height is reported 0!", Name());
            } else {
                // topWindowY is in thousandths of the image height. With 1080 lines in 33333 us a
                // line takes 30 us, and a value of 400 puts the window 432 lines or 12960 us into
                // the frame. Settling in 40000 us spans 1333 lines, more than 432, which costs
                // another frame.
                const uint32_t line = m_usPerFrame / height;
                const uint32_t lines = static_cast<uint32_t>(
                    static_cast<float>(height) * static_cast<float>(af.topWindowY) / 1000.0f);
                window = line * lines;
                if (m_pMove->extraFrameDelay && line != 0 && settle / line > lines)
                    frames++;
            }
            if (u->extraFrame)
                frames++;
            // A move that takes any time at all costs at least one frame.
            if (settle != 0 && frames == 0)
                frames = 1;
            if (u->requestMode == 4)
                frames++;
            // Outside the vertical blanking the current frame is already being exposed or read, so
            // it is added to the count.
            if (frames != 0 && !m_inVBlank)
                frames++;
            // The settling time grows with the added frames, or the early completion test below
            // would acknowledge the move before they have passed.
            settle += (u->extraFrame ? m_usPerFrame : 0) + (u->requestMode == 4 ? m_usPerFrame : 0);
            m_framesToSettle = static_cast<uint16_t>(frames);
        }
        u->startTime = m_lastUpdateTime;
        u->settleTime = settle;
        u->windowTime = window;
        // The current frame uses up one of the count. In the 40000 us example, outside the
        // blanking and with no extra frame asked for, 1 grows to 2 and then 3, so two more frames
        // are waited for.
        u->framesLeft = static_cast<uint16_t>(frames > 0 ? frames - 1 : 0);
    }
    const uint32_t inFrame = MicrosecondsSince(m_frameStartTime);
    const uint32_t elapsed = MicrosecondsSince(m_lastUpdateTime);
    uint32_t remaining = 0;
    if (inFrame < m_usPerFrame)
        remaining = m_usPerFrame - inFrame;
    else
        KFX_WARN("%s: %s : deltaTimeFromStartOfFrame > usPerFrame", Name(),
                 "ProcessAFSensitiveUpdate");
    // When metadata has arrived since the frame began, the frame in question is the next one,
    // which gives the lens a whole frame more.
    const uint32_t late = m_frameStartTime < m_lastMetaDataTime ? m_usPerFrame : 0;
    // The time the lens will have had when the focus window comes up. With 100 us elapsed, a
    // window at 12960 and 20000 left in the frame it is 33060, too short for 40000; a late frame
    // adds 33333 and makes 66393, enough to complete at once if early completion is on.
    const uint64_t reach = uint64_t{elapsed} + u->windowTime + remaining + late;
    af.lensMoving = m_framesToSettle != 0;
    if (u->framesLeft == 0 || (reach >= u->settleTime && m_earlyCompletion)) {
        CompleteUpdate(u);
        m_pUpdatePool->Return(u);
        return 1;
    }
    // While the move runs, the frame already shows the target as its position; this flag tells
    // CompleteUpdate that there was a move to confirm.
    af.moveInProgress = 1;
    af.lensPos = u->target;
    if (m_pDelayedList->Put(u) != 0) {
        // The list holds as many entries as the pool has records; this cannot be reached.
        m_pUpdatePool->Return(u);
        return 1;
    }
    return 2;
}

// Runs after UpdateInternalMetaData has switched to the new frame, so that an acknowledgement
// lands in the metadata of that frame.
void CLensCtrlAfDrv::UpdateAFDelayedList() {
    for (size_t pass = 0, n = m_pDelayedList->Count(); pass < n;
         pass++, n = m_pDelayedList->Count()) {
        auto* e = static_cast<sLCTimeSensitiveUpdate*>(m_pDelayedList->PeekByIndex(0));
        if (!e)
            break;
        const int64_t inFrame = MicrosecondsSince(m_frameStartTime);
        const int64_t elapsed = MicrosecondsSince(e->startTime);
        bool done = true;
        if (e->framesLeft != 0)
            done = --e->framesLeft == 0;
        // elapsed - inFrame is the time from the start of the move to the start of this frame. It
        // is negative when the move began later, which is why the sum is signed. For 50000
        // elapsed, 10000 in the frame, a window at 12960 and 33333 per frame, reach is 119626.
        const int64_t reach = elapsed - inFrame + e->windowTime + 2 * int64_t{m_usPerFrame};
        if (!(done || (reach >= int64_t{e->settleTime} && m_earlyCompletion)))
            continue;
        if (m_pMetaData) {
            CompleteUpdate(e);
        } else {
            KFX_ERROR("%s: %s: MetaData pointer not initialized", Name(), "UpdateMetaData");
        }
        // PeekByIndex left the record in the list, so it must be taken out before the pool can
        // hand it out again.
        m_pDelayedList->Get();
        m_pUpdatePool->Return(e);
    }
    // Counted down here, so af.lensMoving drops once the estimated frames have gone by,
    // independently of the acknowledgement.
    if (m_framesToSettle)
        m_framesToSettle--;
    if (m_pMetaData)
        m_pMetaData->af.lensMoving = m_framesToSettle != 0;
}

// ---- Requests -----------------------------------------------------------------------------------

int CLensCtrlAfDrv::PositionUpdate(uint16_t target, const char* caller) {
    auto* u = static_cast<sLCTimeSensitiveUpdate*>(m_pUpdatePool->Get());
    if (!u) {
        KFX_ERROR("%s: %s: Update rejected, update queue returned NULL", Name(),
                  "FocusPositionUpdate");
        (void)caller;
        return 1;
    }
    *u = {};
    u->target = target;
    // An internal move answers no host request, so its tag repeats the counter the frame already
    // has.
    u->tag = m_pMetaData ? static_cast<int16_t>(m_pMetaData->af.counter) : 0;
    ProcessAFSensitiveUpdate(u);
    // 0 means that a record was available and the move was handed on; whether it completed at
    // once, waits or was dropped is not reported.
    return 0;
}

int CLensCtrlAfDrv::AfControl(unsigned long, void* request) {
    if (!m_pMetaData) {
        KFX_ERROR("%s: %s: MetaData pointer not initialized", Name(), "AfControl");
        return 1;
    }
    // Requests are refused until FocusStart has run and the current frame has been captured.
    if (!m_focusStarted || CaptureMode(m_pMetaData) == eStreamingMode::None || !request)
        return 1;
    TraceEvent(FWMARK_EVENT_GETAFIRQ);
    if (Ignored(m_pMetaData))
        return 0;
    sAFMetaData r;
    // Copying the bytes makes no demand on the alignment of the caller's pointer.
    std::memcpy(&r, request, sizeof(r));
    sAFMetaData& af = m_pMetaData->af;
    // A request is refused when it shares a bit with one still open: with status 1 a request of 1
    // fails, while a request of 2 is let through.
    if (r.request & af.status) {
        KFX_ERROR("%s: %s: Old request not complete! %u %u", Name(), "AfControl", af.status,
                  r.request);
        return 1;
    }
    // Every field of the request goes with the frames, but those the frame's copy keeps for
    // itself: the lens's state and the handshake, which this controller writes, the module's
    // default focus and the master camera's lens.
    sAFMetaData merged = r;
    merged.blockValid = af.blockValid;
    // Request and status bits are collected, not replaced, so one that is still open survives the
    // merge.
    merged.request = static_cast<uint16_t>(af.request | r.request);
    merged.status = static_cast<uint16_t>(af.status | r.request);
    merged.counter = af.counter;
    merged.lensPos = af.lensPos;
    merged.prevLensPos = af.lensPos;
    merged.valid = static_cast<uint8_t>(af.valid | r.valid);
    merged.flashScanRequest = af.flashScanRequest;
    merged.focusMovingOld = af.focusMovingOld;
    merged.moveInProgress = af.moveInProgress;
    merged.lensMoving = af.lensMoving;
    merged.initialPosition = af.initialPosition;
    merged.lensRefPosLow = af.lensRefPosLow;
    merged.lensRefPosHigh = af.lensRefPosHigh;
    merged.lensRefOffset = af.lensRefOffset;
    merged.hyperfocalDistance = af.hyperfocalDistance;
    merged.hyperfocalPosition = af.hyperfocalPosition;
    merged.extraFrame = af.extraFrame;
    merged.lensPosWord = af.lensPosWord;
    merged.requestedFocusValue = af.requestedFocusValue;
    merged.afSensitivity = af.afSensitivity;
    merged.masterObjectDistance = af.masterObjectDistance;
    merged.masterFocusPosition = af.masterFocusPosition;
    merged.masterNearPosition = af.masterNearPosition;
    merged.masterFarPosition = af.masterFarPosition;
    merged.masterRangeMax = af.masterRangeMax;
    merged.masterRangeMin = af.masterRangeMin;
    merged.masterRoiScale0 = af.masterRoiScale0;
    merged.masterRoiScale = af.masterRoiScale;
    af = merged;
    // The merge kept the frame's own value, so this compares the new request with what the frame
    // had before.
    if (r.requestedFocusValue != af.requestedFocusValue) {
        m_requestedFocusValue = r.requestedFocusValue;
        // At the target no move will follow to confirm the focus value, so it counts as applied
        // here. Otherwise CompleteUpdate does that when the move reaches the lens.
        if (af.lensPos == r.lensPos) {
            m_appliedFocusValue = r.requestedFocusValue;
            af.requestedFocusValue = r.requestedFocusValue;
        }
    }
    if (af.request == 0)
        return 0;
    m_fastMove = r.fastMove ? 1 : 0;
    // A lens already in place, or a request with the fast-move flag, is acknowledged right here
    // with its counter, and no move is started.
    if (af.lensPos == r.lensPos || m_fastMove) {
        af.status = static_cast<uint16_t>(af.status & ~kPendingMoveBits);
        af.blockValid = 1;
        af.counter = r.counter;
        Sample(af.lensPos, af.lensPos, kSampleAtTarget, 0, true, "AfControl");
        return 0;
    }
    auto* u = static_cast<sLCTimeSensitiveUpdate*>(m_pUpdatePool->Get());
    if (!u) {
        KFX_ERROR("%s: %s: Update rejected, update queue returned NULL", Name(),
                  "FocusPositionUpdate");
        return 1;
    }
    *u = {};
    u->target = r.lensPos;
    u->tag = static_cast<int16_t>(r.counter);
    u->extraFrame = r.extraFrame;
    u->requestMode = r.focusModeOut;
    af.blockValid = 1;
    ProcessAFSensitiveUpdate(u);
    return 0;
}

int CLensCtrlAfDrv::FocusPositionSet(uint32_t focusValue, uint16_t position) {
    m_requestedFocusValue = focusValue;
    if (!m_pAfDevice) {
        KFX_ERROR("%s: There is no AF driver!", Name());
        return 1;
    }
    // A lens at the right code needs no move, yet in standby it still goes through PositionUpdate,
    // as that is what wakes it.
    if (Position() == position) {
        m_appliedFocusValue = focusValue;
        if (!InStandby())
            return 0;
    }
    return PositionUpdate(position, "FocusPositionSet");
}

int CLensCtrlAfDrv::FocusGravityZOverride(uint8_t enable, int16_t gravityZ) {
    if (!m_pAfDevice)
        return 1;
    const int status = m_pAfDevice->FocusGravityZOverride(enable != 0, gravityZ);
    if (status != 0)
        return status;
    // The new gravity reaches the lens at once only in kIdle, so that it does not disturb a
    // running move or park.
    return m_pAfDevice->UpdateZGravity(static_cast<float>(gravityZ), State() == kIdle);
}

// The gravity of each decoded motion sample moves the actuator's gravity window; it is applied
// to the lens at once only while no move runs and the position loop does not hold the lens.
int CLensCtrlAfDrv::MotionDataProcess(const sMotionDataMeta* sample) {
    if (!m_pAfDevice || !m_pFocusFsm || !sample || sample->kind != sMotionDataMeta::kKindDecoded)
        return 0;
    const uint32_t mode = ApsRunMode();
    // With either condition unmet the gravity value is still passed on to the actuator, but with
    // apply false.
    const bool apply = State() == kIdle && mode != 1 && mode != 3 && mode != 6 && mode != 7;
    return m_pAfDevice->UpdateZGravity(sample->gravity.z, apply);
}

// ---- Life cycle ---------------------------------------------------------------------------------

void CLensCtrlAfDrv::InitMetaData(sMetaData* meta) const {
    sAFMetaData& af = meta->af;
    af.request = 0;
    af.status = 0;
    af.counter = 0;
    // The position to resume is offered as the first scan position, while lensPos shows where the
    // lens really is at this moment.
    af.firstScanPos = m_pMove->resumePosition;
    af.lensPos = af.prevLensPos = Position();
    af.lensMoving = 0;
    af.moveInProgress = 0;
    af.requestedFocusValue = kNoFocusValue;
    af.reservedAllOnes = 0xFFFFFFFF;
    std::fill(std::begin(af.roiSnapshotOut), std::end(af.roiSnapshotOut), uint16_t{0});
}

int CLensCtrlAfDrv::FocusStart(CBuffer* metaDataBuffer) {
    sMetaData* meta = MetaOf(metaDataBuffer);
    if (!meta)
        return 1;
    if (m_pMetaDataBuffer)
        m_pMetaDataBuffer->Release();
    metaDataBuffer->Retain();
    m_pMetaDataBuffer = metaDataBuffer;
    m_pMetaData = meta;
    InitMetaData(meta);
    int status = 0;
    const uint16_t resume = m_pMove->resumePosition;
    const bool awake = !InStandby();
    // The move is left out only for a lens that is awake and has nothing to resume or already
    // stands there. In standby even a resume position of 0 is sent, because the move also wakes
    // the actuator.
    if (m_pAfDevice && !(awake && (resume == 0 || Position() == resume))) {
        if (PositionUpdate(resume, "FocusStart") != 0) {
            KFX_ERROR("%s: %s: focus position update failed", Name(), "FocusStart");
            status = 1;
        }
    }
    // Set even if the first move was refused, so that AfControl can still bring the lens to a
    // position later.
    m_focusStarted = 1;
    return status;
}

void CLensCtrlAfDrv::FocusRunTimeInit() {
    sLCAfMoveState& m = *m_pMove;
    m.blockingSteps = 0;
    if (m_pAfDevice)
        focus_steps::SettingsFromActuator(*m_pAfDevice, m.infinity, m.macro);
    ReturnDelayed("FocusRunTimeInit");
    // The frame length is unknown until VBlankProcessingSet has seen a frame start, so the
    // divisions by it have to check for 0.
    m_usPerFrame = 0;
    m_lastMetaDataTime = m_lastUpdateTime = 0;
    // The first measured frame length runs from this moment to the first frame start, not from one
    // frame start to the next.
    m_frameStartTime = m_vblankTime = IspTimeCodeGet();
}

int CLensCtrlAfDrv::Start() {
    int status = 0;
    if (m_pAfDevice && !m_pStepTimer) {
        m_pStepTimer =
            CSystemConfigurator::instance ? CSystemConfigurator::instance->ISPTimerGet() : nullptr;
        if (!m_pStepTimer) {
            // A missing timer is reported but does not stop the set-up; moves then go out as
            // single writes.
            KFX_ERROR_ALWAYS("%s: %s: Could not get AF step timer\n", Name(), "Start");
            status = 1;
        }
    }
    m_pMetaData = nullptr;
    m_appliedFocusValue = m_requestedFocusValue = kNoFocusValue;
    if (m_pMetaDataBuffer) {
        m_pMetaDataBuffer->Release();
        m_pMetaDataBuffer = nullptr;
    }
    FocusRunTimeInit();
    return status;
}

int CLensCtrlAfDrv::PrepareToStop() {
    // The position is saved before the park overwrites it; FocusStart sends the lens back there.
    m_pMove->resumePosition = Position();
    if (State() != kIdle) {
        if (m_pStepTimer)
            m_pStepTimer->Stop();
        // A move in progress is handed from the timer to the task: the timer is stopped, further
        // waits block, and one expiry is posted by hand because the stopped timer will not deliver
        // it.
        m_pMove->blockingSteps = 1;
        Post(kEvStepExpired);
    }
    StartMoveToPosition(0, true);
    return 0;
}

int CLensCtrlAfDrv::Stop() {
    int status = 0;
    if (State() == kParking) {
        // Stop expects the park to have ended; one still running is reported as a failure, but the
        // metadata is let go all the same.
        KFX_ERROR("%s: %s: Unexpected focus still parking", Name(), "Stop");
        status = 1;
    } else if (State() != kIdle) {
        PrepareToStop();
    }
    m_focusStarted = 0;
    // The pointer leads into the buffer, so it is cleared before the buffer is released.
    m_pMetaData = nullptr;
    if (m_pMetaDataBuffer) {
        m_pMetaDataBuffer->Release();
        m_pMetaDataBuffer = nullptr;
    }
    return status;
}

void CLensCtrlAfDrv::VBlankProcessingSet(bool inVBlank, uint64_t timeCode) {
    m_inVBlank = inVBlank;
    if (inVBlank) {
        // The start of the blanking just notes its time. Its end is the start of the next frame,
        // and the rest of the method deals with that.
        m_vblankTime = timeCode;
        return;
    }
    // The length has to be taken before the start time is overwritten, as it is the distance
    // between two frame starts.
    m_usPerFrame = ClockToMicroSecondConvert(static_cast<uint32_t>(timeCode - m_frameStartTime));
    m_frameStartTime = timeCode;
}

// ---- Metadata -----------------------------------------------------------------------------------

int CLensCtrlAfDrv::UpdateInternalMetaData(CBuffer* in, CBuffer* out) {
    sMetaData* fresh = MetaOf(out);
    if (!MetaOf(in) || !fresh) {
        KFX_ERROR("%s: %s: Invalid NULL metadata input!", Name(), "UpdateInternalMetaData");
        return 1;
    }
    if (!m_pMetaData) {
        m_pMetaData = fresh;
        InitMetaData(fresh);
        KFX_ERROR("%s: %s: Unexpected NULL metadata ptr!", Name(), "UpdateInternalMetaData");
        return 1;
    }
    // ProcessAFSensitiveUpdate compares this time with the frame start to tell whether the frame's
    // metadata has already come in.
    m_lastMetaDataTime = IspTimeCodeGet();
    if (fresh != m_pMetaData) {
        const sAFMetaData& held = m_pMetaData->af;
        // The held AF block moves to the new frame only once its own move is acknowledged. With
        // held status 0 and fresh status 1 the acknowledgement is carried over; with held status 1
        // the fresh block stays as it is. The two search results in keep belong to the new frame
        // and survive the copy.
        if (fresh->initialised && fresh->af.status != held.status &&
            (held.status & kPendingMoveBits) == 0) {
            const uint8_t keep[2] = {fresh->af.searchDone, fresh->af.bAFDonePreflash};
            fresh->af = held;
            fresh->af.searchDone = keep[0];
            fresh->af.bAFDonePreflash = keep[1];
        }
        // The new buffer is retained before the old one is released, and m_pMetaData changes
        // together with the buffer it points into.
        out->Retain();
        if (m_pMetaDataBuffer)
            m_pMetaDataBuffer->Release();
        m_pMetaDataBuffer = out;
        m_pMetaData = fresh;
    }
    UpdateAFDelayedList();
    if (m_pAfDevice)
        WriteDefaultFocus(m_pMetaData->af);
    return 0;
}

// The module's default focus for the focus filter: its sensitivity, the hyperfocal distance on the
// logical scale and the default focus, infinity and macro positions at the current focal length.
void CLensCtrlAfDrv::WriteDefaultFocus(sAFMetaData& af) const {
    const auto mode = static_cast<eLCAbsolutePositionSystemMode>(ApsRunMode());
    float sensitivity = 0;
    m_pAfDevice->GetAFSensitivityUmPerFwDac(mode, &sensitivity);
    // Run mode 0 works with the nominal focal length, the other modes with the one the actuator
    // currently reports. The hyperfocal distance found for it then feeds the default position
    // lookup, so the order of these calls matters.
    const int focalLength = mode != 0 ? m_pAfDevice->ApsGetEFL() : m_pAfDevice->GetNominalEFL();
    float hyperfocalDistance = 0;
    int hyperfocal = 0;
    m_pAfDevice->GetHyperFocalObjectDistance(focalLength, &hyperfocalDistance, &hyperfocal);
    int logicalHyperfocal = 0;
    m_pAfDevice->APSGetZLogicalFocusPosFromObjectDist(hyperfocal, mode, &logicalHyperfocal);
    m_pAfDevice->GetDefaultFocusPositionInfo(focalLength, hyperfocalDistance, sensitivity,
                                             &af.lensRefPosLow, &af.lensRefPosHigh,
                                             &af.lensRefOffset);
    af.hyperfocalDistance = hyperfocalDistance;
    af.hyperfocalPosition = logicalHyperfocal;
}

int CLensCtrlAfDrv::UpdateHostMetaData(uint8_t* host, size_t bytes) {
    if (!host) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "UpdateHostMetaData");
        return 1;
    }
    if (!m_pMetaData) {
        KFX_ERROR("%s: %s: Current metadata setting not avaliable.", Name(), "UpdateHostMetaData");
        return 1;
    }
    sCIspMetaDataSharedAF* section = LensSection(host, bytes);
    // A host record without an AF section is not an error; it simply gets no lens data.
    if (!section)
        return 0;
    const bool openLoop =
        CLensService::instance && CLensService::instance->GetApsType(m_channel) == 2;
    const uint16_t position = m_pMetaData->af.lensPos;
    const uint16_t reported =
        openLoop ? CLensService::instance->GetLogicalOLPosFromDAC(m_channel) : position;
    // The two fields can differ: with an open-loop position of 310 and a frame position of 300,
    // logicalPosition is 310, while focusPosition is 300 unless m_reportOLPosition is set.
    section->logicalPosition = reported;
    section->focusPosition = m_reportOLPosition && openLoop ? reported : position;
    section->lensMoving = m_pMetaData->af.lensMoving ? 1 : 0;
    section->appliedFocusValue = m_appliedFocusValue;
    return 0;
}

int CLensCtrlAfDrv::CopyHostMetaData(uint8_t* dst, size_t dstBytes, const uint8_t* src,
                                     size_t srcBytes) {
    if (!dst || !src) {
        KFX_ERROR("%s: %s: NULL host metadata pointer!", Name(), "CopyHostMetaData");
        return 1;
    }
    // Copies just the four fields that UpdateHostMetaData fills and leaves the rest of the target
    // record alone. The const_cast serves LensSection's parameter type; the source is only read.
    sCIspMetaDataSharedAF* to = LensSection(dst, dstBytes);
    const sCIspMetaDataSharedAF* from = LensSection(const_cast<uint8_t*>(src), srcBytes);
    if (!to || !from)
        return 0;
    to->logicalPosition = from->logicalPosition;
    to->focusPosition = from->focusPosition;
    to->lensMoving = from->lensMoving;
    to->appliedFocusValue = from->appliedFocusValue;
    return 0;
}

// ---- Debug interface ----------------------------------------------------------------------------

void CLensCtrlAfDrv::SpecialFnHelpPrint() const {
    const char* n = Name();
    CLogger::Print("%s: %s Help [param] [arg1] [arg2] [arg3]\n", n, "SpecialFnHelpPrint");
    CLogger::Print("%s:   0 limit step delay<<32|stepDelay: infinity soft landing\n", n);
    CLogger::Print("%s:   0 511 on: step debug\n", n);
    CLogger::Print("%s:   0 300/301 size delay: infinity/macro vcm step\n", n);
    CLogger::Print("%s:   0 302/303 size delay: infinity/macro slr step\n", n);
    CLogger::Print("%s:   0 304/305 on: infinity/macro step control\n", n);
    CLogger::Print("%s:   0 306/307 n: infinity/macro max step\n", n);
    CLogger::Print("%s:   0 308/309 n: infinity/macro rate\n", n);
    CLogger::Print("%s:   0 310/311 n: infinity/macro buffer\n", n);
    CLogger::Print("%s:   0 512 on: extra frame delay\n", n);
    CLogger::Print("%s:   0 0..255 size delay: infinity limit, step size, delays\n", n);
    CLogger::Print("%s:   1: print the infinity settings\n", n);
}

uint64_t CLensCtrlAfDrv::SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    sLCAfMoveState& m = *m_pMove;
    const char* n = Name();
    if (a == 1) {
        CLogger::Print("%s: %s: Multi Step control\n", n, "SpecialFn");
        CLogger::Print("%s: infinitySettings vcmSoftLandingStepSize  %u\n", n,
                       m.infinity.vcmSoftLandingStepSize);
        CLogger::Print("%s: infinitySettings vcmSoftLandingLimit     %u\n", n,
                       m.infinity.vcmSoftLandingLimit);
        CLogger::Print("%s: infinitySettings vcmSoftLandingDelay     %u\n", n,
                       m.infinity.vcmSoftLandingDelay);
        CLogger::Print("%s: infinitySettings vcmSoftLandingStepDelay %u\n", n,
                       m.infinity.vcmSoftLandingStepDelay);
        return 0;
    }
    if (a != 0) {
        CLogger::Print("%s: %s: Unsupported args %#lx %#lx %#lx %#lx\n", n, "SpecialFn",
                       static_cast<unsigned long>(a), static_cast<unsigned long>(b),
                       static_cast<unsigned long>(c), static_cast<unsigned long>(d));
        SpecialFnHelpPrint();
        return 1;
    }
    // Even parameters address the infinity settings and odd ones the macro settings: 306 sets the
    // infinity maximum step, 307 the macro one.
    const bool infinity = b % 2 == 0;
    sLCAfMoveSettings& set = infinity ? m.infinity : m.macro;
    // Settings that use this take just the low byte of the argument, so 256 arrives as 0. The step
    // control switch tests the full argument instead, and 256 turns it on.
    const auto u8 = static_cast<uint8_t>(c);
    if (b <= 255) {
        if (b == 0 && c == 0 && d == 0)
            SpecialFnHelpPrint();
        // In this short form the parameter itself is the landing limit, and d packs two delays:
        // 0x5000003E8 sets a landing delay of 5 and a step delay of 1000.
        m.infinity.vcmSoftLandingLimit = static_cast<uint16_t>(b);
        m.infinity.vcmSoftLandingStepSize = static_cast<uint16_t>(c);
        m.infinity.vcmSoftLandingDelay = static_cast<uint32_t>(d >> 32);
        m.infinity.vcmSoftLandingStepDelay = static_cast<uint32_t>(d);
        return 0;
    }
    switch (b) {
    case 300:
    case 301:
        set.vcmSoftLandingStepSize = static_cast<uint16_t>(c);
        set.vcmSoftLandingStepDelay = static_cast<uint32_t>(d);
        break;
    case 302:
    case 303:
        set.slrSoftLandingStepSize = static_cast<uint16_t>(c);
        set.slrSoftLandingStepDelay = static_cast<uint32_t>(d);
        break;
    case 304:
    case 305:
        set.stepControl = c != 0;
        break;
    case 306:
    case 307:
        set.maxStep = u8;
        break;
    case 308:
    case 309:
        set.rate = u8;
        break;
    case 310:
    case 311:
        set.buffer = static_cast<uint32_t>(c);
        break;
    case 511:
        m.stepDebug = u8;
        CLogger::Print("%s: %s: Mult step control debug enabled\n", n, "SpecialFn");
        break;
    case 512:
        m.extraFrameDelay = u8;
        break;
    default:
        CLogger::Print("%s: %s: Unsupported param %#lx arg1 %#lx\n", n, "SpecialFn",
                       static_cast<unsigned long>(b), static_cast<unsigned long>(c));
        SpecialFnHelpPrint();
        break;
    }
    // An unknown parameter prints the help but still returns 0, whereas an unknown first argument
    // returns 1.
    return 0;
}

void CLensCtrlAfDrv::Info() const {
    CObject::Info();
    SpecialFnHelpPrint();
}
