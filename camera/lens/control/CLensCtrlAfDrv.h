#pragma once

// The focus movement driver of one camera channel. It moves a position-coded focus actuator (no
// loop in firmware) to the focus filter's and the host's targets in timed steps, each handed to
// the channel's lens control driver: one or two units as four quarter steps when soft landing is
// on, anything larger as one step. The next step waits on a one-shot ISP timer whose interrupt only
// signals the lens controller's focus semaphore; the controller then posts the step-expired event.
// At stop the lens parks at 0 and the actuator goes to standby. Around every move it counts the
// frames the lens needs to settle, marks those frames' metadata as moving, and holds the request's
// completion back in the delayed list until then. Every call runs on the lens controller's task.

#include <cstddef>
#include <cstdint>

#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/focus_steps.h"
#include "kfx/core/CObject.h"

class CBuffer;
class CFifo;
class CISPTimer;
class CPool;
struct sAFMetaData;
struct sMotionDataMeta;
struct sMetaData;
struct sCFSMElem;

// The move settings and the move in progress. Positions are actuator codes, larger towards macro.
struct sLCAfMoveState {
    uint32_t stepping;
    int16_t startPosition;
    uint16_t targetPosition;
    uint16_t resumePosition;
    int16_t moveDistance;  // start minus target
    sLCAfMoveSettings infinity;
    sLCAfMoveSettings macro;
    uint8_t firstStep;
    uint32_t nextPosition;
    uint16_t nextFraction;   // 1/65536 of a unit
    uint32_t nextStepDelay;  // us
    uint8_t stepDebug;
    uint8_t extraFrameDelay;
    uint8_t blockingSteps;
};

// A move whose completion waits for the lens to settle.
struct sLCTimeSensitiveUpdate {
    uint16_t framesLeft;
    uint64_t startTime;   // ISP time code
    uint32_t settleTime;  // us
    uint32_t windowTime;  // us
    uint16_t target;
    uint16_t from;  // where the lens stood when the move began
    int16_t tag;
    uint8_t extraFrame;
    uint32_t requestMode;
};

class CLensCtrlAfDrv : public CObject {
public:
    enum eState : int { kIdle = 0, kMoving = 1, kParking = 2, kLeavingStandby = 3 };
    enum eEvent : int {
        kEvMove = 0,
        kEvFinished = 1,
        kEvStepExpired = 2,
        kEvNextStep = 3,
        kEvPark = 4,
        kEvParkAtOnce = 5,
        kEvWake = 6,
        kEvStandbyExitDone = 7,
    };
    enum eSample : uint32_t {
        kSampleStarted = 1,
        kSampleDone = 2,
        kSampleStep = 3,
        kSampleAtTarget = 4
    };
    static constexpr uint32_t kNoFocusValue = 0xDEADBEEF;
    static constexpr size_t kUpdates = 8;

    static const sCFSMElem icFSMDefinitionFocus[];

    CLensCtrlAfDrv(const char* name, CObject* parent, unsigned channel, CLensCtrlDrv* owner,
                   long stepSignal);
    ~CLensCtrlAfDrv() override;

    int Start();
    int Stop();
    int PrepareToStop();
    int FocusStart(CBuffer* metaDataBuffer);
    int AfControl(unsigned long, void* request);
    int FocusPositionSet(uint32_t focusValue, uint16_t position);
    int FocusGravityZOverride(uint8_t enable, int16_t gravityZ);
    // Each motion sample: the gravity of a decoded one reaches the actuator.
    int MotionDataProcess(const sMotionDataMeta* sample);
    void VBlankProcessingSet(bool inVBlank, uint64_t timeCode);
    int UpdateInternalMetaData(CBuffer* in, CBuffer* out);
    // `host` is the frame's host metadata record, `bytes` its size.
    int UpdateHostMetaData(uint8_t* host, size_t bytes);
    int CopyHostMetaData(uint8_t* dst, size_t dstBytes, const uint8_t* src, size_t srcBytes);
    // The step timer's interrupt: signals the lens controller's semaphore, nothing else.
    static void TimerISRCallBack(uint64_t, void* driver);
    // The lens controller's task, after the semaphore: the step timer expired.
    void StepTimerExpired();

    // The debug interface: `a` 1 prints the infinity settings; `a` 0 sets the setting `b` names
    // from `c` and `d` (the help lists them).
    uint64_t SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override;
    void Info() const override;

    int State() const;
    bool FocusStarted() const { return m_focusStarted != 0; }
    uint16_t FramesToSettle() const { return m_framesToSettle; }
    uint32_t AppliedFocusValue() const { return m_appliedFocusValue; }
    const sLCAfMoveState& Move() const { return *m_pMove; }
    sLCAfMoveState& MoveSettings() { return *m_pMove; }
    bool HasStepTimer() const { return m_pStepTimer != nullptr; }
    sMetaData* MetaData() const { return m_pMetaData; }
    void FractionalStepsEnable(bool on) { m_fractionalStepsEnabled = on; }
    void ReportOLPositionSet(bool on) { m_reportOLPosition = on; }
    void EarlyCompletionSet(bool on) { m_earlyCompletion = on; }
    bool EarlyCompletion() const { return m_earlyCompletion != 0; }
    bool FractionalStepsEnabled() const { return m_fractionalStepsEnabled != 0; }
    bool ReportOLPosition() const { return m_reportOLPosition != 0; }

private:
    // A park to 0 takes one step, or four quarter steps from 1 or 2.
    static constexpr uint8_t kMaxParkSteps = 8;

    void SpecialFnHelpPrint() const;
    uint32_t StartMoveToPosition(uint16_t target, bool park);
    uint32_t PrepareToMove(uint16_t target, bool park, uint8_t* firstStep, uint32_t* nextPosition,
                           uint16_t* nextFraction, uint32_t* nextStepDelay);
    bool GetNextMove(uint32_t* nextPosition, uint16_t* nextFraction, uint32_t* nextStepDelay);
    int ProcessAFSensitiveUpdate(sLCTimeSensitiveUpdate* u);
    void UpdateAFDelayedList();
    void FocusRunTimeInit();
    void InitMetaData(sMetaData* meta) const;
    void WriteDefaultFocus(sAFMetaData& af) const;
    int PositionUpdate(uint16_t target, const char* caller);
    bool CompleteUpdate(sLCTimeSensitiveUpdate* u);
    void Sample(uint16_t first, uint16_t second, uint32_t kind, uint32_t delayUs, bool logFailure,
                const char* operation);
    void Post(int event);
    void WaitStep();
    void ReturnDelayed(const char* caller);
    void StopTimer();
    uint32_t ApsRunMode() const;
    uint16_t Position() const;
    bool InStandby() const;
    uint32_t MicrosecondsSince(uint64_t t) const;

    static int FSMFocusMovement2Next(void* context);
    static int FSMFocusMovementDone(void* context);
    static int FSMFocusMovement2ParkDone(void* context);
    static int FSMFocusStandby2Inf(void* context, int repeat);

    uint32_t m_channel;
    CLensCtrlDrv* m_pLensCtrlDrv;
    CAutoFocusDevice* m_pAfDevice;
    uint8_t m_focusStarted = 0;
    CPool* m_pUpdatePool = nullptr;
    CFifo* m_pDelayedList = nullptr;
    void* m_pFocusFsm = nullptr;
    sLCAfMoveState* m_pMove = nullptr;
    CISPTimer* m_pStepTimer = nullptr;
    long m_stepSignal;
    uint32_t m_appliedFocusValue = kNoFocusValue;
    uint32_t m_requestedFocusValue = kNoFocusValue;
    uint16_t m_framesToSettle = 0;
    sMetaData* m_pMetaData = nullptr;
    CBuffer* m_pMetaDataBuffer = nullptr;
    uint8_t m_inVBlank = 0;
    uint8_t m_fractionalStepsEnabled = 1;
    uint8_t m_reportOLPosition = 0;
    uint8_t m_fastMove = 0;
    uint64_t m_frameStartTime = 0;
    uint64_t m_vblankTime = 0;
    uint32_t m_usPerFrame = 0;
    uint64_t m_lastMetaDataTime = 0;
    uint64_t m_lastUpdateTime = 0;
    uint8_t m_earlyCompletion = 1;
    uint8_t m_parkSteps = 0;  // steps of the park in progress
};
