#pragma once

// The lens control driver of one camera channel. The lens controller makes one for every channel
// whose capture filter found a focus actuator, and calls it only from its own task: at every tick
// of its 1 kHz timer, when an actuator read completes, at the frame interrupts, for each frame and
// for host commands. The driver has no task and no lock of its own.
//
// Its kind, fixed at construction from what the actuators can do, says what a tick starts:
//   0  a focus actuator without position sensor or gravity-compensated open loop: nothing
//   1  a stabilising actuator without focus position sensing: an OIS position read
//   2  a focus actuator with a position sensor: a focus position read
//   3  a stabilising actuator with a focus position sensor: one combined read
//   4  gravity-compensated open loop without a position sensor: the first semaphore is signalled

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>

#include "camera/abi/host_metadata_lens.h"
#include "camera/abi/lens_calibration.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/flow/services/CLensService.h"
#include "camera/lens/control/focus_test_script.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "camera/records/motion_vectors.h"
#include "camera/records/sAFTSDDetectionVar.h"
#include "camera/records/sApsCalData.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CApsModelDrv;
class COisDevice;
class DegradedOISMode;
class CImageSensor;
class CLensService;
namespace kfx::os {
struct sTimer;
}
struct sMetaData;
struct sMotionDataMeta;
struct sLCTvxEndStopCalibration;

// The host's stabiliser records, after the command header; positions 1/256 um.
struct sLCCmdOisPositionSet {
    int32_t x, y;
};
static_assert(sizeof(sLCCmdOisPositionSet) == 8);
struct sLCCmdOisPositionGet {
    int32_t x, y;
    uint16_t hall1, hall2;  // the raw hall readings of the last step
};
static_assert(sizeof(sLCCmdOisPositionGet) == 12);
struct sLCCmdOisActuator {
    int16_t x, y;
};
static_assert(sizeof(sLCCmdOisActuator) == 4);
struct sLCCmdOisEndstopGet {
    int32_t xPositive, xNegative, yPositive, yNegative;
};
static_assert(sizeof(sLCCmdOisEndstopGet) == 16);

// An event-handler record a caller may hand over. The driver keeps it and never calls it.
struct _sLensCtrlDrvEventHandler {
    void* context;
};

// A host or focus-filter move: a logical position (0..255), and a second word that reaches the
// actuator only when `secondGiven` is set.
struct sLCCmdMoveToPosition {
    uint16_t position;
    uint16_t second;
    uint8_t secondGiven;
};

class CLensCtrlDrv : public CObject {
public:
    enum eKind : uint32_t {
        kKindPlain = 0,
        kKindOisOnly = 1,
        kKindAps = 2,
        kKindApsOis = 3,
        kKindGcol = 4,
    };
    enum eReadState : uint32_t { kReadNever = 0, kReadRequested = 1, kReadProcessed = 2 };
    static constexpr uint32_t kNoPowerReg = 0xFFFFFFFF;
    static constexpr uint32_t kNoInnerLoopState = 0x7FFFFFFF;
    // Retries of a read that has not completed, counted from the last frame-valid interrupt.
    static constexpr uint16_t kApsRetries = 2;
    static constexpr uint16_t kCombinedRetries = 3;

    // Handed over by the lens controller. `transfer` goes to the focus actuator, which signals it
    // on completed transfers, and is signalled by a kind-4 tick; `oisModeSwitch` is the one the
    // OIS mode-switch timer signals.
    struct Semaphores {
        kfx::os::SemaphoreId transfer = 0;
        kfx::os::SemaphoreId oisModeSwitch = 0;
    };

    // `af` must not be null. `loopRate` is the controller's tick rate; the driver does not read it.
    CLensCtrlDrv(const char* name, CObject* parent, CAutoFocusDevice* af, COisDevice* ois,
                 CImageSensor* sensor, void* focusFsm, Semaphores semaphores, uint32_t channel,
                 uint32_t loopRate, _sLensCtrlDrvEventHandler* handler);
    ~CLensCtrlDrv() override;

    // The kind that a pair of actuators gives (the table above).
    static eKind KindOf(const CAutoFocusDevice* af, const COisDevice* ois);

    // Life cycle. `resume` keeps the counts of the previous run.
    int Start(bool resume);
    int Stop();
    void Suspend();
    void RecoverFromSafeMode();

    // Events, on the lens controller's task. The arguments are not read.
    virtual void TimerEvent(void* argument, uint32_t value);
    virtual void I2CEvent(void* argument, uint32_t value);
    virtual void I2CEventApsOnly(void* argument, uint32_t value);
    virtual void I2CEventApsOis(void* argument, uint32_t value);
    int ProcessFVSync();
    int ProcessRVSync();
    int NewFrame(sMetaData* meta);

    // Queries and settings of the host's commands.
    uint64_t SpecialFn(uint64_t kind, uint64_t a, uint64_t b, uint64_t c) override;
    // Bits 0-15 the first OIS coil drive, 16-31 the second, 32-47 the focus actuator's raw value.
    uint64_t getCurret() const;
    // Hundredths of a degree Celsius. 1 without a focus actuator.
    int LensTemperatureGet(int32_t* temperature);
    void TemperatureReadout();
    void PWMModeset(int8_t a, int8_t b);
    void SetPowerRegOffset(uint32_t locator) { m_powerRegLocator = locator; }
    int EnableAFRingingControlSet(uint8_t enable);
    int EnableAFRingingControlGet(uint8_t* enable);
    static uint32_t InnerLoopState(void* fsm);
    // A logical focus move. The modes of the position loop move through their targets; every
    // other mode moves the actuator directly.
    int MoveToPosition(const sLCCmdMoveToPosition& cmd);
    // The focus position in the logical codes (0-255) that moves are asked in. A lens moved by its
    // logical code alone reports it itself; a module whose focus sits in this driver's loops (a
    // stabiliser, a position system, a gravity-compensated loop) reports its chip's own codes, so
    // for it the driver gives the code of its last logical move (0, infinity, before the first).
    uint16_t FocusLogicalPosition() const;
    // One fresh position read of the stabiliser, started and stopped around it: x in the low and
    // y in the high half (1/256 um, without the fudge correction); 0 without a stabiliser.
    uint64_t GetLensPosition() const;
    void AdjacentLensPositionSet(int32_t x, int32_t y) {
        m_adjacentLensPosition[0] = x;
        m_adjacentLensPosition[1] = y;
    }
    const int32_t* AdjacentLensPosition() const { return m_adjacentLensPosition; }
    eLCAbsolutePositionSystemMode ApsRunModeGet() const;
    void ApsRunModeSet(eLCAbsolutePositionSystemMode mode);

    // The focus test script. Loading comes from the command controller's task with the host's
    // text, checked at the door: 0 loaded, -1 out of memory, -2 a script is playing, -5 no
    // text. Playing runs one command per completed read, on the lens controller's task.
    static constexpr uint32_t kPropertyOisModeSwitch = 0x522;
    static constexpr uint32_t kPropertyOisSettleTest = 0x523;
    static constexpr uint32_t kPropertyUnsupported = 0x538;
    static constexpr uint32_t kPropertyScript = 0x730;
    enum eScriptControl : uint32_t { kScriptClean = 0, kScriptStart, kScriptStop, kScriptQuery };
    int CmdAFTestScriptSet(uint64_t channel, std::span<const uint8_t> text, bool append);
    int RunAFTestScript(void* unused);
    // Properties 0x522, 0x523 and 0x730 (script control); 0 but for the script query.
    virtual uint32_t PropertyAccess(uint32_t id, uint32_t value, bool write);
    uint32_t ScriptCount() const { return m_scriptCount; }
    uint32_t ScriptCursor() const { return m_scriptCursor; }
    bool ScriptRunning() const { return m_scriptRunning != 0; }
    const sLCScriptCommand* Script() const { return m_pScript; }

    // The host metadata sections the frame's records carry.
    void EnableOisMetaData(bool on) { m_oisMetaEnable = on; }
    void EnableApsMetaData(bool on) { m_apsMetaEnable = on; }
    void EnableStatsMetaData(bool on) { m_statsMetaEnable = on; }
    void EnableApsReducedMetaData(bool on) { m_apsReducedMetaEnable = on; }
    // Switching the log counters on starts them from 0.
    void MetaLogCollectSet(bool on) {
        if (on)
            std::fill(std::begin(m_metaLogMarks), std::end(m_metaLogMarks), 0u);
        m_metaLogCollect = on;
    }
    uint32_t MetaLogMark(size_t k) const { return k < 4 ? m_metaLogMarks[k] : 0; }

    // Lens metadata (CLensCtrlMetaDrv.cpp). A motion sample goes to the loops that the flags name
    // and into the motion ring; each frame's host record takes the ring's samples up to the
    // frame's time and the frame's lens words.
    void MotionDataProcess(const sMotionDataMeta* meta, bool toAps, bool toOis);
    static void MotionMetaDataUpdate(const sMotionDataMeta& meta, sCIspMotionDataSample* out);
    // 0 with `index` the last sample not later than `t`, 1 when there is none.
    int FindLastSampleByTs(uint16_t& index, uint64_t t, const void* samples, uint16_t count,
                           uint8_t size) const;
    // `host` is the frame's whole host metadata block of `bytes`; 1 when it is null.
    int UpdateHostMetaData(uint8_t* host, size_t bytes, uint64_t frameTime);
    int CopyHostMetaData(uint8_t* dst, size_t dstBytes, const uint8_t* src, size_t srcBytes);
    void UpdateInternalMetaData(sMetaData* meta);
    // The stabiliser's step at `time` into the ring, after the combined read.
    void OisSampleRecord(uint64_t time, const int32_t position[2]);
    const sCIspMetaDataSharedOis* OisRing() const { return m_pOisRing.get(); }
    const sCIspMetaDataSharedAps* ApsRing() const { return m_pApsRing.get(); }
    const sCIspApsStats* ApsStats() const { return m_pApsStats.get(); }
    const sCIspMetaDataSharedApsReduced* ApsReducedRing() const { return m_pApsReducedRing.get(); }
    const sCIspLensWords& InternalLensWords() const { return *m_pInternalMeta; }
    uint32_t MotionSamplesInFrame() const { return m_motionSamplesInFrame; }
    const sCIspOisStats* OisStats() const { return m_pOisStats.get(); }
    const sCIspMotionStats* MotionStats() const { return m_pMotionStats.get(); }
    // The combined step's stabiliser record, as the lens service last took it.
    const _sLenPositionXY& LenXY() const { return m_lenXY; }
    uint64_t OisTickCount() const { return m_oisTickCount; }
    // The moving windows of the last 250 hall readings of each axis.
    struct sHallWindow {
        static constexpr size_t kLength = 250;
        int16_t v[kLength];
        size_t cursor;
        float sum;
        void Reset();
        void Push(int16_t reading);
    };
    const sHallWindow& HallWindow(size_t axis) const {
        return axis ? m_hall2Window : m_hall1Window;
    }
    // The lens temperature's first-order low pass of 1 Hz at the 1 kHz step.
    void ApsUpdateTemperatureDisturbanceEst(float temperature);

    // The stabiliser's targets from the motion samples, its travel limits and its estimates. All
    // positions are 1/256 um; the limits are x positive, x negative, y positive, y negative.
    void OisInit();
    void OisInitParameter();
    // The stabiliser's part of the combined step, after the read of `position`: the motion
    // watchdog's hold, the law's step or the hold of mode 0, and the settling measurement.
    void OisStep(const int32_t position[2], uint64_t now);
    void OisInputDisturbanceSet(int32_t x, int32_t y) {
        m_oisInputDisturbance[0] = x, m_oisInputDisturbance[1] = y;
    }
    void OisOutputDisturbanceSet(int32_t x, int32_t y) {
        m_oisOutputDisturbance[0] = x, m_oisOutputDisturbance[1] = y;
    }
    COisModelDrv* OisModel() const { return m_pOisModel; }
    uint32_t MotionTimeouts() const { return m_motionTimeouts; }
    void OisMotionDataProcess(const sMotionDataMeta& meta);
    void OisMotionDataToTarget(const _sQuaternion& rotation, int32_t* x, int32_t* y) const;
    void OisHardStopPosGet(int32_t limits[4], bool clampTo100um) const;
    void OisGravityOffsetConstrained(int32_t* x, int32_t* y, bool clampTo100um) const;
    void OisGravityOffsetConstrainedVideo(int32_t* x, int32_t* y, bool fromZero) const;
    void OisUpdateExternalDisturbanceEst(int32_t ax, int32_t ay, int32_t bx, int32_t by);
    // 1 when the measurement of 15 steps is complete.
    int OisSettlingEstimator(int32_t x, int32_t y);
    void DegOisMotionDataToTargetRates(const _sQuaternion& a, double dt, float* rateX,
                                       float* rateY);
    void OisSelectController(uint32_t version);
    // The host's raw coil drives: mode 0, then the drives as they stand.
    void OisActuatorSet(int16_t x, int16_t y);
    int OisActuatorGet(int16_t* x, int16_t* y);
    // The stops the host sees: non-video, extended, less the electrostatic buffer. Unchanged
    // without a stabiliser.
    void OisEndstopGet(int32_t limits[4]) const;
    struct sOisSettleStats {
        uint32_t count;
        uint32_t sum[6];
        float mean[6];
        uint32_t max[6];
    };
    void OisUpdateSettlingStats();
    const sOisSettleStats& OisSettleStats() const { return m_oisSettleStats; }
    void OisContactStopValueSet(unsigned micrometres);
    int32_t OisContactStopValueGet() const { return static_cast<int32_t>(m_oisContactStop) >> 8; }
    void OisModeSet(uint32_t mode);
    // Start and stop of the stabiliser with the channel; `resume` is not read.
    void OisStart(bool resume);
    void OisStop();
    // The actuator's inner loop: its machine's events and its three actions (0 done, -1 failed).
    enum eOisInnerLoopState : uint32_t {
        kOisIlStopped = 0,
        kOisIlStoppedWanted = 1,
        kOisIlOpen = 0x10,
        kOisIlClosed = 0x11,
        kOisIlSettling = 0x12,
    };
    void OisInnerLoopSet(bool enable);
    void OisInnerLoopCheckSettle();
    static int OisInnerLoopEnableAction(void* context);
    static int OisInnerLoopDisableAction(void* context);
    static int OisInnerLoopCloseAction(void* context);
    void* OisInnerLoopFsm() const { return m_oisInnerLoopFsm; }
    // The timed switch around a capture: enter saves the mode (1 and 8 apply at once), exit at
    // the frame after the one that carries the switch restores it. Each starts the 50 ms
    // one-shot whose end clears the switch flag (status bit 0x10).
    static constexpr uint32_t kOisStatusManual = 0x8;
    static constexpr uint32_t kOisStatusModeSwitch = 0x10;
    static constexpr uint32_t kOisModeSwitchMs = 50;
    void OisModeSwitchEnter(uint32_t mode);
    void OisModeSwitchExit();
    bool OisModeSwitchPending() const { return m_oisModeSwitchPending; }
    uint32_t OisModeBeforeSwitch() const { return m_oisModeBeforeSwitch; }
    void OisBoostModeSet(uint32_t boost);
    uint32_t OisBoostModeGet() const { return m_oisBoostMode; }
    void OisVerboseFlag(bool on);
    bool OisVerbose() const { return m_oisVerbose; }
    void OisActivePreviewLimitSet(int32_t limit) { m_oisActivePreviewLimit = limit; }
    int16_t OisTemperatureGet() const;
    void OisAfeBiasOn(bool on);
    void OisSetFFWOverride(bool on);
    int OisPositionGet(sLCCmdOisPositionGet* record) const;
    // The status bits of the stabiliser for a metadata status word.
    void OisUpdateTorvexStatus(uint32_t& status) const;
    uint32_t OisHostStatus() const { return m_oisHostStatus; }
    void OisHostStatusClear() { m_oisHostStatus = 0; }
    const int32_t* OisEsBuffer() const { return m_oisEsBuffer; }
    uint32_t OisEsDetections() const { return m_oisEsDetections; }
    const int32_t* OisPosition() const { return m_oisPosition; }
    // The stabiliser's end stops measured against the calibration's, with the focus actuator's
    // position sensor: -1 (the record untouched) without one.
    int TvxEndStopCalibration(sLCTvxEndStopCalibration* out);
    int TvxEndStopCalibrationSet(const sLCTvxEndStopCalibration& record);
    void TorvexEndStopCal(sLCTvxEndStopCalibration* result);
    // The mean of target less measured position over the last frame's steps, per axis (1/256
    // um): the image motion that the lens leaves; the frame's metadata carries it.
    const int32_t* OisFrameErrorMean() const { return m_oisFrameErrorMean; }
    // A host position: the target, clamped to the travel limits; driven at once in mode 0.
    void OisPositionSet(int32_t x, int32_t y);
    void OisGravityOffsetSet(int32_t x, int32_t y) {
        m_oisGravityOffset[0] = x, m_oisGravityOffset[1] = y;
    }
    const int32_t* OisTarget() const { return m_oisTarget; }
    const int32_t* OisTargetUnclamped() const { return m_oisTargetUnclamped; }
    const int32_t* OisGravityOffset() const { return m_oisGravityOffset; }
    const int32_t* OisExtDistEst() const { return m_oisExtDistEst; }
    void OisSettleTestRequest() { m_oisSettleTestRequest = true; }
    struct sOisSettle {
        int32_t low[2], high[2];
        int32_t entryTick[2];
        int32_t ticks;
        bool active, done;
        uint32_t amplitude[2];
        uint32_t result[2];
        uint32_t finalValue[2];
    };
    const sOisSettle& OisSettle() const { return m_oisSettle; }

    uint32_t OisModeGet() const { return m_oisMode; }
    void OisModeSwitchFlagClear() { m_oisModeSwitchFlag = false; }
    bool OisModeSwitchFlag() const { return m_oisModeSwitchFlag; }
    uint32_t SafeModeWord() const { return m_tsdActive; }
    float LensTemperatureEstimate() const { return m_lensTemperature; }

    eKind Kind() const { return m_kind; }
    uint32_t Channel() const { return m_channel; }
    CAutoFocusDevice* AfDevice() const { return m_pAfDevice; }
    void* FocusFsm() const { return m_pFocusFsm; }
    COisDevice* OisDevice() const { return m_pOisDevice; }
    CImageSensor* Sensor() const { return m_pSensor; }
    eReadState ApsReadState() const { return m_apsReadState; }
    eReadState OisReadState() const { return m_oisReadState; }
    uint16_t ApsMissCount() const { return m_apsMissCount; }
    uint16_t OisMissCount() const { return m_oisMissCount; }
    uint8_t EsdRecovery() const { return m_esdRecovery; }
    uint8_t DynamicEsBuffer() const { return m_dynamicEsBuffer; }
    bool TsdForce() const { return m_tsdForce; }
    uint32_t TsdCount() const { return m_tsdCount; }
    bool OisInnerLoopForcedOpen() const { return m_oisInnerLoopForcedOpen != 0; }
    // 1 when the lens is found in thermal shutdown: by the actuator's own status when the module
    // reports it, else by every sensor reading zero. The first call after a start only arms it.
    int DetectTSDEvent(const int32_t position[2], int16_t w, int16_t e);
    uint16_t HostRawActuator() const { return m_apsHostRawActuator; }
    int32_t ApsTarget() const { return m_apsTarget; }
    int32_t ApsLoopTarget() const { return m_apsLoopTarget; }

    // ---- The focus position loop (CLensCtrlApsDrv.cpp) ----
    // The inner-loop machine's states and events.
    enum eApsInnerLoopState : uint32_t {
        kIlStopped = 0,
        kIlStoppedWanted = 1,
        kIlOpen = 0x10,
        kIlClosed = 0x11,
        kIlSettling = 0x12,
    };
    enum eApsInnerLoopEvent : int { kIlStop = 0, kIlStart, kIlEnable, kIlSettled, kIlDisable };
    // Status bits of the loop.
    static constexpr uint32_t kApsStatusHardSaturated = 0x2;
    static constexpr uint32_t kApsStatusEndStopTimeout = 0x4;
    static constexpr uint32_t kApsStatusEndStopMoving = 0x8;
    static constexpr uint32_t kApsStatusUnstable = 0x10;
    static constexpr uint32_t kApsStatusLargeOffset = 0x20;
    static constexpr uint32_t kApsStatusInitial = 0x80;
    static constexpr uint32_t kApsStatusForcedBackup = 0x100;
    static constexpr uint32_t kApsStatusSaturated = 0x200;
    static constexpr uint32_t kApsStatusThermalShutdown = 0x400;
    static constexpr int32_t kApsTargetLimit = 256000;  // 1000 um

    // Host operations; each is a no-op without the position system unless said otherwise.
    void ApsModeSet(eLCAbsolutePositionSystemMode mode);
    eLCAbsolutePositionSystemMode ApsRequestedModeGet() const { return m_apsRequestedMode; }
    void ApsPositionSet(int32_t target);
    // Nine words: position, Z data, E (low) and W (high), 0, 0, the actuator's status word,
    // the filtered temperature x 256, the OIS position x and y.
    void ApsPositionGet(uint32_t words[9]) const;
    void ApsOutputDisturbanceSet(int32_t v) { m_apsOutputDisturbance = v; }
    void ApsInputDisturbanceSet(int32_t v) { m_apsInputDisturbance = v; }
    void ApsILGainSet(uint32_t gain);
    // -1 for a distance of less than one unit in magnitude, which has no focus position.
    int ApsDistanceSet(int32_t distance);
    void ApsDistanceGet(int32_t words[2]) const;
    int ApsActuatorSet(int16_t raw);
    int ApsActuatorGet(int16_t* raw) const;
    void ApsSelectController(uint32_t id);
    // The law for the running mode and inner-loop state, from the actuator's three law ids.
    void ApsSelectControllerRunTime();
    void ApsInnerLoopSet(bool on);
    void ApsOffsetSelectCorrMode(uint32_t mode);
    void ApsOffsetForceBackupMode(bool on);
    void ApsSwitchOnInstabilitySet(bool on) { m_apsSwitchOnInstability = on; }
    void ApsMonitorVerboseSet(uint32_t v) { m_apsMonitorVerbose = v; }

    // Steps of the loop, called by the driver itself.
    void ApsInit();
    void ApsInitParameter();
    void ApsStart(bool keepTarget);
    void ApsStop();
    void RunAps(eLCAbsolutePositionSystemMode mode, int32_t x, int32_t y, float current, int16_t w,
                int16_t e, uint64_t time, CLensService* service, int16_t b1, int16_t b2);
    void ApsInnerLoopCheckSettle(bool force);
    void ApsAutoModeUpdate(eLCAbsolutePositionSystemMode requested);
    void APSDoModeSwitch(bool force);
    void ApsEnterBackup();
    void ApsSaturationCheck(int16_t w, int16_t e);
    void ApsUpdateStabilityMonitor(int32_t target, int32_t meas, int32_t olEstimate, uint64_t time);
    void ApsResetStabilityMonitor();
    // The inner loop's gain follows the target's height.
    void ApsPositionSetGain();
    void ApsOffsetEstimatorCalibrationInit();
    static int ApsInnerLoopEnableAction(void* context);
    static int ApsInnerLoopDisableAction(void* context);
    static int ApsInnerLoopCloseAction(void* context);

    uint32_t ApsStatus() const { return m_apsStatus; }
    int32_t ApsPosition() const { return m_apsPosition; }
    int32_t ApsDriveDelta() const { return m_apsDriveDelta; }
    int32_t ApsOffsetEstimate() const { return m_apsOffsetEstimate; }
    void* ApsInnerLoopFsm() const { return m_apsInnerLoopFsm; }
    CApsModelDrv* ApsModel() const { return m_pApsModel; }
    bool ApsSatRequested() const { return m_apsSatRequest; }
    bool ApsInstability() const { return m_apsMonitor.unstable; }
    uint64_t ApsTickCount() const { return m_apsTickCount; }

    // ---- The start-up end-stop search and the motion inputs (CLensCtrlApsDrv.cpp) ----
    void ApsEndStopCalibration(int32_t zData);
    // Samples of every kind but raw feed the checks' acceleration and rotation windows.
    void ApsMotionDataProcess(const sMotionDataMeta& sample);
    bool ApsEndStopRequested() const { return m_apsEndStopRequest; }
    int32_t ApsLastHostPosition() const { return m_apsLastHostPosition; }
    const sLCApsFieldCalibration& ApsFieldCalibrationHeld() const { return m_fieldCal; }
    bool ApsEndStopDone() const { return m_apsEndStopDone; }
    bool ApsSatDone() const { return m_apsSatDone; }
    const sLCApsStartupCalStats& ApsStartupCalStats() const { return m_apsStartupStats; }
    // The per-frame sums of the step: the actuator's third position word, the open-loop
    // estimate, the object distance, the focal length, the filtered temperature, the optical
    // focus position and the dynamic distortion factor.
    struct sApsFrameSums {
        int64_t position3 = 0, olEstimate = 0, objectDistance = 0, efl = 0;
        float temperature = 0;
        int64_t opticalFocus = 0, ddf = 0;
    };
    struct sApsStepStats {
        float sum = 0, sumSquares = 0, errorSum = 0, errorSquares = 0, errorMax = 0;
        float high = -128000, low = 128000;
        int64_t sumW = 0, sumE = 0, sumPosition = 0;
        float sumCurrent = 0;
        uint32_t steps = 0;
        bool closedLoop = false;
    };
    const sApsFrameSums& ApsFrameSums() const { return m_apsFrameSums; }
    const sApsStepStats& ApsStepStats() const { return m_apsStepStats; }
    void ApsFrameStatsClear() {
        m_apsFrameSums = {};
        m_apsStepStats = {};
    }

    // ---- Host operations on the actuator's optics and offsets (CLensCtrlApsDrv.cpp) ----
    int ApsGetEFL(int32_t* efl);
    int ApsFocusOffsetOverwrite(int32_t offset, bool overwrite);
    // The module's recalibration record; -1 when it is too short for its layout.
    int ApsRecalibrationDataSet(std::span<const uint8_t> record);
    struct sLCCmdApsRawOffset {
        int16_t word[5];
        int16_t pad;
        int32_t value[2];
    };
    int ApsRawOffset(const sLCCmdApsRawOffset& r);
    int AFSearchLimitsSet(uint32_t near, uint32_t far);

    // ---- The focus loop's calibration settings (CLensCtrlCalSettings.cpp) ----
    int ApsOffsetCalParamSet(const sLCApsOffsetEstCal& r);
    // Without the position system `out` is left as it was.
    int ApsOffsetCalParamGet(sLCApsOffsetEstCal* out) const;
    int ApsOffsetCorrModeSet(uint32_t mode);
    int ApsStartupCalStatsGet(sLCApsStartupCalStats* out) const;
    void EnableOffsetCorrection(bool on);
    void ApsOffsetCalculationEnable(bool on);
    void ApsControlArchSet(uint32_t arch);
    void ApsOpticalOffsetSetManual(uint32_t value);
    void ApsILGainSetManual(uint32_t gain);
    int APSClampingModeSet(uint32_t mode);
    int APSClampingModeGet(uint32_t* mode) const;
    void EnableCLToOLFocusPosMapping(bool on) { m_apsClToOlMapping = on; }
    void AFSyncForFactoryEnableSet(bool on) { m_afSyncForFactory = on; }
    bool AFSyncForFactoryEnableGet() const { return m_afSyncForFactory != 0; }
    uint32_t ApsEstimatorWord() const { return m_apsEstimatorWord; }
    void ApsCalVerboseSet(uint32_t v) { m_apsCalVerbose = v; }
    // The per-step log line; switching it on prints the model's and the actuator's state.
    void ApsVerboseFlag(bool on);
    // The position sensor's analogue front end.
    void ApsAfeBiasOn(bool on) { m_pAfDevice->SetAPSBias(on); }
    // The mode switch after a failed start-up check acts only while this is set.
    void ApsModeSwitchEnableSet(bool on) { m_apsAutoClosedLoop = on; }

    // ---- The module calibrations (CLensCtrlCalField.cpp, CLensCtrlCalPlant.cpp) ----
    // The index of the step edge in `samples`: the largest response of a step-shaped kernel of
    // `divisor`'s sign, or -1 when no edge lies inside the samples.
    static int Convolution(const float* samples, int count, float divisor);
    int ApsFieldCalibration(sLCApsFieldCalibration* out);
    // -1 when the sweep shows no edge: the actuator then keeps its calibration.
    int FieldEndstopCalibration(sLCApsFieldCalibration* result);
    int ApsFieldCalibrationSet(const sLCApsFieldCalibration& record);
    int AfIdentCalibration(sLCAfIdentCalibration* out);
    void AFPlantCal(sLCAfIdentCalibration* result);
    static int AFPlantGelCal(const float* samples, int n, float p0, float p1,
                             float nominalFrequency, float nominalGain, float out[4]);
    int AfIdentCalibrationSet(const sLCAfIdentCalibration&) const;
    int TvxIdentCalibration(sLCTvxIdentCalibration* out);
    void TorvexPlantCal(sLCTvxIdentCalibration* result);
    int TvxIdentCalibrationSet(const sLCTvxIdentCalibration&) const;
    int ApsTvxIntrCalibration(sLCApsTvxIntrCalibration* out);
    void APSTorvexCal(sLCApsTvxIntrCalibration* result);
    int ApsTvxIntrCalibrationSet(const sLCApsTvxIntrCalibration&) const { return 0; }

private:
    void ClearRunCounts();
    // The frame's stabiliser sums of the combined step, and their record at the frame's end.
    void OisFrameStatsAdd(const int32_t position[2]);
    void OisStatsFill();
    void MotionStatsFill();
    void FrameWordsFill();
    void FrameSumsReset();
    void CountMetaLogConditions(bool noHost);
    // Steps 10 and 11 of the combined step: the frame's stabiliser status, and the step's record
    // for the lens service.
    void OisStatusUpdate();
    void LenXYRecord(uint64_t time, const int32_t position[2], const int wo[2]);
    void StartDevices(bool resume);
    void StopDevices();
    // Step 3 of either read step: the lens temperature, from the sensor or the actuator, through
    // a first-order low pass of 1 Hz at the 1 kHz tick. The combined step first takes the
    // channel's newest temperature from the lens service.
    void FilterLensTemperature(bool fromService);

    _sLensCtrlDrvEventHandler* m_pEventHandler;
    CAutoFocusDevice* m_pAfDevice;
    COisDevice* m_pOisDevice;
    CImageSensor* m_pSensor;
    void* m_pFocusFsm;
    uint32_t m_channel;
    Semaphores m_semaphores;
    eKind m_kind;

    // The healthy state before a thermal shutdown, where the stabiliser parks.
    struct sTsdSnapshot {
        int32_t apsPosition;
        int32_t ois[2];
        uint16_t hall[2];
        int16_t aps[2];
        float temperature;
    };
    void TsdHandle(const int32_t position[2]);
    void ApsStatsFill();
    sAFTSDDetectionVar m_tsdRecord{};
    sTsdSnapshot m_tsdSnapshot{};
    uint8_t m_tsdArmed = 0;
    uint8_t m_tsdDetectEnable = 0;
    uint8_t m_oisInnerLoopForcedOpen = 0;
    uint32_t m_tsdCount = 0;
    bool m_tsdActive = false;
    bool m_tsdForce = false;
    uint32_t m_powerRegLocator = kNoPowerReg;
    eReadState m_oisReadState = kReadNever;
    eReadState m_apsReadState = kReadNever;
    uint16_t m_oisMissCount = 0;
    uint16_t m_apsMissCount = 0;
    uint32_t m_oisMode = kOisModeOff;
    uint32_t m_savedOisMode = kOisModeOff;
    eLCAbsolutePositionSystemMode m_apsRequestedMode = kApsModeOpenLoop;
    // The running mode lives in the lens service when there is one; this is its stand-in.
    eLCAbsolutePositionSystemMode m_apsRunMode = kApsModeOpenLoop;
    bool m_oisModeSwitchFlag = false;

    bool m_frameStatsTaken = false;
    bool m_apsMetaEnable = false;
    bool m_apsReducedMetaEnable = false;
    bool m_oisMetaEnable = false;
    bool m_statsMetaEnable = false;
    bool m_metaLogCollect = false;
    uint32_t m_metaLogMarks[4] = {};
    // The frame's lens words, copied into the host's Input section.
    std::unique_ptr<sCIspLensWords> m_pInternalMeta{new sCIspLensWords()};
    // The stabiliser and motion ring, in the host section's layout.
    std::unique_ptr<sCIspMetaDataSharedOis> m_pOisRing{new sCIspMetaDataSharedOis()};
    std::unique_ptr<sCIspMetaDataSharedAps> m_pApsRing{new sCIspMetaDataSharedAps()};
    std::unique_ptr<sCIspApsStats> m_pApsStats{new sCIspApsStats()};
    std::unique_ptr<sCIspMetaDataSharedApsReduced> m_pApsReducedRing{
        new sCIspMetaDataSharedApsReduced()};
    std::unique_ptr<sCIspOisStats> m_pOisStats{new sCIspOisStats()};
    std::unique_ptr<sCIspMotionStats> m_pMotionStats{new sCIspMotionStats()};
    struct sOisFrameSums {
        float radius = 0, radiusSquares = 0;
        float error = 0, errorSquares = 0, errorMax = 0;
        float radiusHigh = -128000, radiusLow = 128000, hardStopLow = 128000;
        uint32_t histogram[6] = {};
        float drive = 0;
        int64_t position[2] = {};
    } m_oisFrameSums;
    uint64_t m_oisTickCount = 0;
    sHallWindow m_hall1Window;
    sHallWindow m_hall2Window;
    _sLenPositionXY m_lenXY{};
    // The stabiliser's drive of the last step; none yet.
    int32_t m_oisDriveWord[3] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    uint32_t m_motionSamplesInFrame = 0;
    uint8_t m_lastFeedForwardByte = 0;
    uint8_t m_lastMotionRateBit = 0;

    uint16_t m_oisDrive1 = 0;
    uint16_t m_oisDrive2 = 0;
    uint16_t m_apsRawActuator = 0;
    uint16_t m_apsHostRawActuator = 0;
    uint16_t m_focusLogicalPosition = 0;  // of the last logical move
    int32_t m_oisPosition[2] = {};
    int32_t m_adjacentLensPosition[2] = {};
    int32_t m_apsTarget = 0;      // 1/256 um
    int32_t m_apsLoopTarget = 0;  // 1/256 um
    int32_t m_apsJumpOffset = 0;
    bool m_apsClToOlMapping = false;

    float m_apsFilteredTemp = -200;  // below -100: not yet filtered
    float m_lensTemperature = 25;
    bool m_lensTemperatureExternal = false;
    uint8_t m_esdRecovery = 0;
    uint8_t m_dynamicEsBuffer = 0;
    uint32_t m_oisContactStop = 0x4900;
    float m_apsLargeOffset = 40;  // um

    // The focus position loop's state.
    CApsModelDrv* m_pApsModel = nullptr;
    sApsCalData m_apsCal{};
    void* m_apsInnerLoopFsm = nullptr;
    uint32_t m_apsSettleCount = 0;
    float m_apsInnerLoopGain = 0;
    uint8_t m_apsIlGainOverride = 0;
    uint32_t m_apsIlGainOverrideValue = 0;
    int32_t m_apsOffsetEstimate = 0;
    int32_t m_apsPosition = 0;
    int32_t m_apsOpticalFocus = 0;
    int32_t m_apsObjectDistance = 0;
    int16_t m_apsW = 0;
    int16_t m_apsE = 0;
    int32_t m_apsOlEstimate = 0;
    int32_t m_apsZData = 0;
    int32_t m_apsDistance = 25600;  // 8.8
    uint8_t m_apsPositionSetByHost = 0;
    int32_t m_apsLastHostPosition = 0;
    int32_t m_apsDriveDelta = 0;
    uint64_t m_apsTickCount = 0;
    uint32_t m_apsVerbose = 0;
    uint32_t m_apsCalVerbose = 0;
    uint32_t m_apsMonitorVerbose = 0;
    int32_t m_apsOutputDisturbance = 0;
    int32_t m_apsInputDisturbance = 0;
    uint8_t m_apsAutoClosedLoop = 0;
    uint8_t m_apsOffsetCalcEnable = 0;
    uint8_t m_apsOffsetCorrEnable = 0;
    uint32_t m_apsOffsetCorrMode = 0;
    uint8_t m_apsForceBackup = 0;
    uint8_t m_apsInnerLoopBlocked = 0;
    uint32_t m_apsStatus = kApsStatusInitial;
    uint8_t m_apsOlModel = 0;
    uint8_t m_apsFfwd = 0;
    float m_apsOffsetThreshold = 40;
    uint32_t m_apsEstimatorWord = 4000;
    int32_t m_apsRef = 0;
    int32_t m_apsDriveOffset = 0;
    int32_t m_apsRefStaging = 0;
    uint32_t m_apsBumpless = 0;
    uint8_t m_apsFirstStep = 0;
    uint8_t m_apsSwitchOnInstability = 0;
    uint8_t m_apsEndStopEnable = 0;
    uint8_t m_apsEndStopUp = 0;
    uint8_t m_apsEndStopKeepArc = 0;
    bool m_apsEndStopRequest = false;
    bool m_apsEndStopRunning = false;
    bool m_apsEndStopDone = false;
    bool m_apsHardSaturated = false;
    uint32_t m_apsShockHoldOff = 1;
    bool m_apsSatRequest = false;
    bool m_apsSatRunning = false;
    bool m_apsSatDone = false;
    struct ApsSaturation {
        int16_t eMin = 0, eMax = 0, wMin = 0, wMax = 0;
        int16_t largest = 0, largestE = 0, largestW = 0;
        uint32_t samples = 100, count = 0;
    } m_apsSat;
    struct ApsEndStop {
        static constexpr size_t kWindow = 24;
        uint32_t step = 0, timeout = 150;
        int16_t firstCommand = 0, nearEndStop = 0, rawCommand = 0;
        bool firstTaken = false;
        float bandLow = 0, bandHigh = 0, accumulator = 0;
        uint16_t index = 0;
        struct Window {
            float v[kWindow] = {}, v2[kWindow] = {};
            float sum = 0, sum2 = 0, mean = 0, variance = 0;
        } a, b, c;
        float bestVariance = 1000, bestMean = 0;
        bool found = false;
        uint32_t firstStep = 0;
        float varianceThreshold = 4;
        uint32_t waitSteps = 30, firstPhaseSteps = 12;
        float stepSize = 5;
        int32_t direction = -1;
        float gravityZHigh = -100, gravityZLow = 100;
    } m_apsEndStop;
    // The motion inputs of the checks, per frame but for the current values.
    struct ApsMotion {
        float accelerationSquared = 0, acceleration = 0, rotation = 0;
        float accelerationSum = 0, accelerationSquares = 0;
        float accelerationLow = 100, accelerationHigh = -100;
        float rotationSum = 0, rotationSquares = 0;
        float rotationLow = 100, rotationHigh = -100;
        uint32_t samples = 0;
        float gravitySum[3] = {};
        float gravityZ = 1;
    } m_apsMotion;
    void ApsEndStopDefaults();
    // What channel 0 publishes for the other channels' position models: its stabiliser's
    // position (1/256 um) and, from its newest crosstalk sample, its coil current (returned),
    // its stabiliser's drives and its crosstalk value, both handed to this channel's actuator.
    float CrosstalkInputs(int32_t* x, int32_t* y);
    void ApsEndStopFinish();
    void ApsSampleAppend(eLCAbsolutePositionSystemMode mode, uint64_t time, int16_t w, int16_t e,
                         int32_t drive, int32_t out, int32_t clampedTarget);
    void ApsStepStatistics(bool openLoop, int32_t position3, int32_t olEstimate, int16_t w,
                           int16_t e);
    void ApsStartupCalStatsFill();
    void ApsOisModeRestore();
    sLCApsStartupCalStats m_apsStartupStats{};
    sApsFrameSums m_apsFrameSums{};
    sApsStepStats m_apsStepStats{};
    uint8_t m_afSyncForFactory = 0;
    uint8_t m_apsDampingGel = 0;
    // The newest motion sample that a calibration or the stabiliser's end-stop sweep has looked at.
    uint64_t m_motionCheckIndex = 0;
    // What the last recalibration record carried (ApsRecalibrationDataSet).
    struct ApsRecalibration {
        uint16_t word[3] = {};
        uint8_t mode = 0;
        float gain[2] = {};
        float oisX = 0, oisY = 0;  // um
        uint32_t offset = 0;
    } m_apsRecal;
    sLCApsFieldCalibration m_fieldCal{};
    uint32_t m_apsSatMargin[2] = {600, 600};
    int32_t m_apsSatLimits[4] = {-1446, 1446, -1446, 1446};  // E low, E high, W low, W high
    // Motion samples since `m_motionCheckIndex` all within 1.2 in every acceleration component.
    bool CalibrationMotionCheck();
    // The image sensor's temperature, read afresh, and the module's identification string.
    float CalibrationTemperature(char* moduleId);
    struct ApsMonitor {
        static constexpr size_t kWindow = 16, kEvents = 100;
        int32_t target = 0, jump = 0;
        float e[kWindow] = {}, e2[kWindow] = {}, g[kWindow] = {}, g2[kWindow] = {};
        float sumE = 0, sumE2 = 0, sumG = 0, sumG2 = 0;
        uint16_t index = 0;
        uint32_t count = 0;
        float rmsE = 0, meanE = 0, rmsG = 0, meanG = 0;
        float peakLow = 0, peakHigh = 0;
        uint8_t events[kEvents] = {};
        uint64_t eventTimes[kEvents] = {};
        uint16_t eventIndex = 0;
        uint32_t oldEvents = 0;
        bool unstable = false;
    } m_apsMonitor;
    // The stabiliser's motion path.
    COisModelDrv* m_pOisModel = nullptr;
    DegradedOISMode* m_pDegradedOis = nullptr;
    int32_t m_oisInputDisturbance[2] = {};
    int32_t m_oisOutputDisturbance[2] = {};
    uint32_t m_motionTimeouts = 0;
    int32_t m_oisTarget[2] = {};
    int32_t m_oisTargetUnclamped[2] = {};
    int32_t m_oisGravityOffset[2] = {};
    int32_t m_oisHeldTarget[2] = {};
    int32_t m_oisExtDistEst[2] = {};
    struct {
        double in[3], out[3];
    } m_oisExtDistFilter[2] = {};
    int32_t m_oisEsBuffer[4] = {};
    uint32_t m_oisModeBeforeSwitch = kOisModeOff;
    bool m_oisPositionHeld = false;
    bool m_oisPositionSetWhileSaved = false;
    bool m_oisModeSaved = false;
    bool m_apsSavedOisHeld = false;  // the stabiliser's hold while the end-stop search runs
    bool m_oisSafeState = false;
    bool m_oisSettleTestRequest = false;
    bool m_oisEsDetection = false;
    uint8_t m_oisExtendedStroke = 1;
    int32_t m_oisActivePreviewLimit = 12800;
    _sQuaternion m_oisRefAttitude{1, 0, 0, 0};
    _sQuaternion m_oisDegRefAttitude{1, 0, 0, 0};
    _sQuaternion m_oisDegLastAttitude{1, 0, 0, 0};
    _sQuaternion m_oisAbwcLastAttitude{1, 0, 0, 0};
    uint64_t m_lastMotionTime = 0;
    uint64_t m_lastMotionSampleTime = 0;
    sOisSettle m_oisSettle{};
    sOisSettleStats m_oisSettleStats{};
    void* m_oisInnerLoopFsm = nullptr;
    kfx::os::sTimer* m_oisModeSwitchTimer = nullptr;
    uint16_t m_oisSettleCount = 0;
    uint32_t m_oisBoostMode = 0;
    bool m_oisVerbose = false;
    bool m_oisModeSwitchPending = false;
    bool m_oisModeSwitchRequested = false;
    uint32_t m_oisHostStatus = 0;
    uint32_t m_oisEsDetections = 0;
    uint16_t m_hall1 = 0, m_hall2 = 0;
    ABWC_WorkerStruct m_abwcWorker{};
    int64_t m_oisErrorSum[2] = {};
    uint32_t m_oisErrorCount = 0;
    int32_t m_oisFrameErrorMean[2] = {};
    _sQuaternion m_oisAbwcAttitude{1, 0, 0, 0};
    void OisStartModeSwitchTimer();
    void OisInnerLoopMachineCreate();
    // True when the motion samples since the last look show the device moved.
    bool EndStopDeviceMoved();
    void OisEsDetectionStep(const int32_t sensed[2], int driveX, int driveY);

    kfx::os::ResourceId m_scriptLock = 0;
    sLCScriptCommand* m_pScript = nullptr;
    uint32_t m_scriptCount = 0;
    uint32_t m_scriptRunning = 0;
    uint32_t m_scriptCursor = 0;
};
