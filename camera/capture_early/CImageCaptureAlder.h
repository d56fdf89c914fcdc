#pragma once

// The capture filter of the earlier ISP hardware family, one per camera channel.
//
// The family captures through the same sensor interface, raw DMA and frame interrupts as the
// current generation, and the host sees the same commands, frame road and host metadata layout
// (header tag 0x0A09, 62 sections laid out from byte 268). So the filter is this generation's
// capture filter with its hardware layer; what the earlier family does otherwise is kept here:
// its start-up defaults and the properties whose meaning differs, as rows consulted before the
// shared table.

#include <cstdint>

#include <array>
#include <atomic>
#include <memory>
#include <span>

#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/disp_als_cal.h"
#include "camera/capture_early/focus_lens_link.h"
#include "camera/lens/laws/focus_steps.h"
#include "camera/records/sOisCalData.h"
#include "kfx/core/CFSM.h"

class CISPTimer;
class COisDevice;
class COisModelDrv;
class CAutoFocusDevice;
struct sAFMetaData;

// The states of the family's capture machine; the numbers are the machine's own.
enum eICState : int {
    IC_STATE_OFF = 0,
    IC_STATE_IDLE = 1,
    IC_STATE_RESET = 2,
    IC_STATE_NEW_FRAME = 3,
    IC_STATE_DMA = 4,
    IC_STATE_ARMED = 5,
    IC_STATE_FRAME_DONE = 6,
    IC_STATE_CONTEXT_SWITCH = 7,
    IC_STATE_REPROCESS = 8,
    IC_STATE_REPROCESS_WAIT = 9,
    IC_STATE_STOPPING = 10,
    IC_STATE_STOP_FOCUS = 11,
    IC_STATE_STOP_LAST_FRAME = 12,
    IC_STATE_MIPI_ERROR = 13,
    IC_STATE_MIPI_RECOVERY = 14,
    IC_STATE_STOPPED = 15,
    IC_STATE_ARMED_WAIT = 16,
    IC_STATE_DMA_ARMED_WAIT = 17,
    IC_STATE_OTF = 18,
    IC_STATE_DMA_OTF = 19,
    IC_STATE_STOP_IDLE_FOCUS = 20,
    IC_STATE_STOP_WAIT_ACK = 21,
    IC_STATE_STOP_WAIT_FRAME_END = 22,
    IC_STATE_RECOVERY_WAIT = 23,
    IC_STATE_STOP_DRAIN = 24,
    IC_STATE_STOP_LAST_FRAME_END = 25,
    IC_STATE_STOP_WAIT_PREP = 26,
};

// Its events; 6 and 20 are not used.
enum eICEvent : int {
    IC_EVENT_START = 0,
    IC_EVENT_STOP = 1,
    IC_EVENT_RESET = 2,
    IC_EVENT_COMMAND = 3,
    IC_EVENT_COMMAND_MORE = 4,
    IC_EVENT_TRIGGER = 5,
    IC_EVENT_NO_DMA_BUFFER = 7,
    IC_EVENT_SKIP_GO = 8,
    IC_EVENT_STANDBY_GO = 9,
    IC_EVENT_DMA_GO = 10,
    IC_EVENT_OTF_GO = 11,
    IC_EVENT_DMA_OTF_GO = 12,
    IC_EVENT_SIF_DMA_GO = 13,
    IC_EVENT_ARMED_DMA = 14,
    IC_EVENT_ARMED = 15,
    IC_EVENT_REPROCESS = 16,
    IC_EVENT_REPROCESS_INPUT = 17,
    IC_EVENT_REPROCESS_DONE = 18,
    IC_EVENT_FRAME_END = 19,
    IC_EVENT_DMA_DONE = 21,
    IC_EVENT_MIPI_ERROR = 22,
    IC_EVENT_FRAME_DONE_TIMEOUT = 23,
    IC_EVENT_SETUP = 24,
    IC_EVENT_FRAME_COMPLETE = 25,
    IC_EVENT_FOCUS_SETTLED = 26,
    IC_EVENT_RECOVERY_DONE = 27,
    IC_EVENT_CONTEXT_SWITCH = 28,
    IC_EVENT_CONTEXT_SWITCH_DONE = 29,
    IC_EVENT_TEARDOWN = 30,
    IC_EVENT_ACK_READY = 31,
    IC_EVENT_FRAME_START = 32,
    IC_EVENT_RECOVERY_WAIT = 33,
    IC_EVENT_REPLAY_STOP = 34,
    IC_EVENT_STREAMING = 35,
    IC_EVENT_STREAMING_FAILED = 36,
    IC_EVENT_FRAME_CLOSED = 37,
    IC_EVENT_FRAME_END_LAST = 38,
    IC_EVENT_PREP_BUSY = 39,
};

// The focus machine's states and events; the numbers are the machine's own.
enum eFocusState : int {
    FOCUS_STATE_IDLE = 0,
    FOCUS_STATE_MOVING = 1,
    FOCUS_STATE_PARKING = 2,
    FOCUS_STATE_WAKING = 3,
};
enum eFocusEvent : int {
    FOCUS_EVENT_MOVE = 0,
    FOCUS_EVENT_DONE = 1,
    FOCUS_EVENT_TIMER = 2,
    FOCUS_EVENT_NEXT = 3,
    FOCUS_EVENT_PARK = 4,
    FOCUS_EVENT_PARK_NOW = 5,
    FOCUS_EVENT_WAKE = 6,
    FOCUS_EVENT_AWAKE = 7,
};

// The move of the focus lens that the filter makes itself, from the start of a move to its last
// step; there is one while a focus actuator is attached.
struct sAlderFocus {
    uint32_t stepping = 0;        // a move is being planned in steps
    uint8_t finalMoveOption = 0;  // moves asked for as final are final moves
    int16_t startPosition = 0;
    uint16_t targetPosition = 0;
    uint16_t stopPosition = 0;  // where the lens stood at the last stop; restored at the start
    int16_t startDistance = 0;  // start minus target
    sLCAfMoveSettings down = focus_steps::kDownDefaults;
    sLCAfMoveSettings up = focus_steps::kUpDefaults;
    uint8_t moving = 0;  // handed to the actuator's slew control before each step
    uint32_t nextPosition = 0;
    uint16_t nextFraction = 0;  // 1/65536 position; 0 once the target is reached
    uint32_t stepDelay = 0;     // us
    uint8_t debugPrint = 0;
    uint8_t overlapOption = 1;  // a move that would overlap the next exposure waits a frame more
};

// The sensor-context machine: which of the sensor's contexts the exposure and capture requests
// want. The numbers are the machine's own.
enum eCtxState : int {
    CTX_STATE_NORMAL = 0,
    CTX_STATE_LOW_LIGHT = 1,
    CTX_STATE_AE_HIGH_FPS = 2,
    CTX_STATE_HIGH_FPS_PENDING = 3,
    CTX_STATE_HIGH_FPS = 4,
    CTX_STATE_HIGH_FPS_LEAVING = 5,
    CTX_STATE_LOW_LIGHT_HIGH_FPS = 6,
    CTX_STATE_FULL_RES = 7,
};
enum eCtxEvent : int {
    CTX_EVENT_TO_LOW_LIGHT = 0,
    CTX_EVENT_TO_NORMAL = 1,
    CTX_EVENT_HIGH_FPS_REQUEST = 2,
    CTX_EVENT_TO_HIGH_FPS = 3,
    CTX_EVENT_HIGH_FPS_END = 4,
    CTX_EVENT_LEAVE_HIGH_FPS = 5,
    CTX_EVENT_SWITCH_NOT_NEEDED = 6,
    CTX_EVENT_RESET = 7,
    CTX_EVENT_HIGH_FPS_OTHER_CONFIG = 8,
    CTX_EVENT_TO_FULL_RES = 9,
    CTX_EVENT_FULL_RES_DONE = 10,
};
// The context-switch machine: the switch in progress.
enum eCsState : int {
    CS_STATE_IDLE = 0,
    CS_STATE_SWITCHING = 1,
    CS_STATE_WAIT_SENSOR = 2,
    CS_STATE_WAIT_ISP = 3,
    CS_STATE_PENDING = 4,
};
enum eCsEvent : int {
    CS_EVENT_START = 0,
    CS_EVENT_SENSOR_DONE = 1,
    CS_EVENT_STOP = 2,
    CS_EVENT_ISP_CONFIGURED = 3,
    CS_EVENT_ISP_CONFIGURED_WAIT = 4,
    CS_EVENT_REQUEST = 5,
    CS_EVENT_FRAME_END = 19,
};
// The sensor's contexts as the switch names them.
enum eAlderContext : uint32_t {
    kContextNormal = 0,
    kContextLowLight = 1,
    kContextHighFps = 2,
    kContextHighFpsOtherConfig = 3,
    kContextFullRes = 4,
};

// A switch between two of the sensor's contexts, from its request to its end.
struct sAlderContextSwitch {
    uint32_t from = kContextNormal;
    uint32_t to = kContextNormal;
    uint32_t frameSync = 0;  // frame ends still to wait for the sensor
    sAEMetaData exposure{};  // the request's exposure, then the frame's converted for the new one
    // The switch converts `exposure` itself rather than the frame's: a flash's main exposure.
    bool fromRequest = false;
    // The bracket of a full-resolution capture, taken before the switch and queued after it in
    // the new configuration; its count is 0 when there is none.
    sAEMetaDataExt bracket{};
    // The frame's exposure before a full-resolution capture, which the way back restores.
    sAEMetaData saved{};
    bool savedValid = false;
    // `saved` was taken by the host's capture preparation, for the capture that follows.
    bool savedForCapture = false;
    // The frame's length before a switch to full resolution, for the way back (0: none).
    uint32_t savedFrameLength = 0;
};

// A full-resolution capture request, from a bracket or a flash with full resolution enabled.
enum eFullResRequest : uint8_t {
    kFullResNone = 0,
    kFullResRequested = 1,  // the switch to full resolution is to be asked for
    kFullResWaiting = 2,    // at full resolution until the capture's last frame is applied
    kFullResReleasing = 3,  // the way back is to be asked for
};

// The notice on the error output that a context switch begins: kind, from and to context.
struct sICContextSwitchNotice {
    uint32_t kind;  // kContextSwitchNoticeKind
    uint32_t from;
    uint32_t to;
    uint8_t reserved12[148];
};
static_assert(sizeof(sICContextSwitchNotice) == 0xA0);
constexpr uint32_t kContextSwitchNoticeKind = 1;

// What an exposure keeps across a change of sensor configuration.
struct sContextExposureInput {
    uint32_t exposure;  // sensor clocks
    uint16_t analogGain, sensorDigitalGain, digitalGain;
    uint32_t flickerFrequency;  // 16.16 Hz; 0 for none
    uint32_t oldClock, newClock;
    uint16_t oldBinningGain, newBinningGain;  // 8.8
    uint32_t frameLength;                     // lines of the new configuration
    uint16_t lineLength;                      // clocks of the new configuration
};
struct sContextExposure {
    uint32_t exposure;
    uint16_t analogGain;
};
// The same brightness in the new configuration: the exposure product converted by the clocks and
// the binning gains, as much of it as the frame holds as integration in whole flicker periods,
// the rest as analogue gain (8.8); the digital gains become unity.
sContextExposure ContextExposureConvert(const sContextExposureInput& in);
// The frame that a switch to full resolution gives the exposure: the lines its converted product
// needs, in whole flicker periods, between once and twice the configuration's frame length.
uint32_t ContextFullResFrameLength(const sContextExposureInput& in);

// The two position-sensor loops' states and events, the stabiliser's (OIS) and the sensing focus
// actuator's (APS); both machines have one shape and the numbers are the machines' own.
enum eLoopState : int {
    OIS_STATE_OFF = 0,
    OIS_STATE_BUSY = 1,
    OIS_STATE_READY = 2,
    APS_STATE_OFF = OIS_STATE_OFF,
    APS_STATE_BUSY = OIS_STATE_BUSY,
    APS_STATE_READY = OIS_STATE_READY,
};
enum eLoopEvent : int {
    OIS_EVENT_START = 0,
    OIS_EVENT_STOP = 1,
    OIS_EVENT_READY = 2,  // the position read has completed
    OIS_EVENT_TICK = 3,
    APS_EVENT_START = OIS_EVENT_START,
    APS_EVENT_STOP = OIS_EVENT_STOP,
    APS_EVENT_READY = OIS_EVENT_READY,
    APS_EVENT_TICK = OIS_EVENT_TICK,
};

// The samples from which the no-gel detection finds an actuator swinging: one ring per
// stabilisation axis with its running sum, and the count that lets the detection run once it
// passes the frame count of property 0x527.
struct sNoGelRings {
    static constexpr size_t kSamples = 250;
    std::array<std::array<int16_t, kSamples>, 2> samples;
    std::array<size_t, 2> current{};  // the newest sample's place
    std::array<float, 2> sum{};
    uint32_t detectionCounter = 0;
    sNoGelRings() {
        for (auto& ring : samples)
            ring.fill(1);
        sum.fill(1.0f);
    }
};
// Whether the rings show a swing: more than four large crossings of the mean on an axis by the
// middle of the ring, and 23 to 54 by its end.
bool NoGelSwingFound(const sNoGelRings& rings);

// The camera alignment that a calibration record gives when its key matches the sensor's
// calibration memory: three sign-and-magnitude values in 2^-11 units; 0.0 each otherwise.
std::array<float, 3> CameraAlignmentDecode(const uint8_t record[31], const uint8_t memory[24]);

// A focus request carried through the frames until its move may start.
struct sTimeSensitiveUpdate {
    uint16_t frames;  // frames still to wait
    uint16_t frameNumber;
    uint16_t target;
    uint8_t final;
    uint32_t frameWaitKind;  // 4 waits one frame more
};

// What chooses the frame in which a lens move may start.
struct sFocusWaitInput {
    bool large;               // a large move under focus modes 4 and 8
    uint32_t settleUs;        // the move's settling time
    uint32_t periodUs;        // the frame period
    uint32_t exposureStartQ;  // the exposure's start, 1/4096 frame
    uint32_t exposureQ;       // the exposure, 1/4096 frame
    bool overlapOption;
    bool final;
    uint32_t frameWaitKind;
    bool newFrame;  // the current frame's set-up ran (no recovery since)
};
// The frames a move waits before its result counts, and with it the delayed-focus count of a
// large move (frames + 1).
struct sFocusWait {
    uint32_t frames;
    uint32_t delayedFrames;
};
sFocusWait FocusWaitFrames(const sFocusWaitInput& in);

// The notice on the filter's error output (output 3) that its focus actuator wants to be set up
// again: the first word is the notice's kind, as in the frame-done timeout's report there.
struct sICFocusDriverNotice {
    uint32_t kind;  // kFocusDriverNoticeKind
    uint8_t reserved4[156];
};
static_assert(sizeof(sICFocusDriverNotice) == 0xA0);
constexpr uint32_t kFocusDriverNoticeKind = 2;

// Settings of the earlier family that the shared capture settings do not hold.
struct sICEarlySettings {
    uint32_t flashSequenceValue = 0;    // 0x521, read by the focus control and the main flash
    uint32_t noGelThresholdUm = 0;      // 0x526, stored; the detection compares with 20 um
    uint32_t noGelFrames = 0;           // 0x527
    uint32_t storedFlag528 = 0;         // 0x528, stored
    uint32_t stabilisationRate = 1000;  // 0x551, the stabilisation loop in hertz
};

class CImageCaptureAlder : public CImageCaptureCoreFennel {
public:
    // The lens controller's run mode of this camera's actuator; 0 without a lens controller.
    uint32_t ApsRunMode() const;
    // The earlier family's defaults over the shared ones: the error-handling word on (MIPI
    // errors recover), reprocessing value 255, the multi-camera field-of-view ratios 2, 1/2, 2,
    // 1/2. A camera of a dual-camera wrapper starts with error handling off.
    CImageCaptureAlder(const char* name, CObject* parent, int priority, uint64_t channel,
                       bool autoRun);
    CImageCaptureAlder(const char* name, CObject* parent, int priority, uint64_t channel,
                       CImageCaptureMultiCamWrapper* wrapper, bool autoRun);
    ~CImageCaptureAlder() override;

    // Where the capture machine stands; IC_STATE_OFF before it exists.
    int CaptureState() const;
    // The level from which the capture machine logs its transitions; -1 before it exists.
    int CaptureDebugLevel() const;
    // Frame ends still to pass before a receiver recovery is over.
    uint32_t RecoveryCountdown() const { return m_recoveryCountdown; }
    // A camera of a synchronised pair whose partner fell out of step starts its capture path
    // over on the configuration it streams: the frame in flight and its buffers are given up,
    // the capture data and the stream start again, and the capture machine hears that the
    // recovery is done. A channel not streaming, or stopping, is left alone.
    void OutOfSyncErrorRecoverStart();
    // Times it ran.
    uint32_t OutOfSyncRecoveries() const { return m_outOfSyncRecoveries; }
    // Frames written to memory that ended without a raw buffer while raw output was asked for.
    uint32_t MissingRawFrames() const { return m_missingRawFrames; }
    // Frames the capture machine handed on (its steps through FRAME_DONE).
    uint32_t FramesHandedOn() const { return m_framesHandedOn; }

    uint32_t PropertyAccess(uint32_t property, uint32_t value, bool write) override;
    // This family's trace lines follow its debug word, property 0x5A2, which a projector keeps
    // as its flags word; 0x500 is only its error-handling word.
    uint32_t DebugWord() const override;
    // With bit 1 of the debug word, the host block's split phase-detection section; with bit 4,
    // the time the block took to fill.
    void HostMetaDataTrace(std::span<const uint8_t> block, uint64_t started) const override;
    // The stabiliser's dropped ticks are counted afresh for each frame.
    void HostBlockRequested() override { m_oisDropped = 0; }
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;
    // Prints the projector's quiet-window state for the proximity radar; nothing without a
    // projector.
    void ProjectorTambourDump() const;
    // A configuration that reads out a second exposure gives the capture the first read-out's
    // lines alone: its image-data region's height.
    uint16_t ConfiguredOutputHeight(const sCImageSensorConfig& config,
                                    const sBTRect& region) const override;
    const sICEarlySettings& EarlySettings() const { return m_early; }
    // The shared report with the delayed focus updates after the exposure queues, then the
    // stabiliser's own report and the transitions of the filter's machines.
    void Info() const override;
    // This family reports the raw output's interval, the word property 0x509 writes.
    uint32_t FrameSkippingInterval() const override { return m_settings.slaveRatio; }
    // The probes talk to the sensor with its input clock running: on for the search, off again
    // after it when it was switched on for it.
    unsigned long SensorDiscover() override;
    // A camera whose index and interface number add up to neither 0 nor 3 has its interface's
    // windows swapped, as its replay input's are: the replay's go in bank 1 then reaches the
    // registers both were programmed through.
    bool SensorInterfaceBanksSwapped(uint32_t n) const override;
    // The second arm of a frame written through both banks comes with the interface's event and
    // hands the source bank 1 first on the channels other than 0 and 3.
    uint32_t SecondArmBank() const override { return ReplaySourceBank(); }
    static constexpr sLayerRows kEarlyLayerRows{true, true, 1u << 7, true, true, true,
                                                true, true, true,    true, true, true};
    const sLayerRows& LayerRows() const override { return kEarlyLayerRows; }
    // This family's side band differs from the current family's: while the interface carries no
    // image, stream 2 is received into the raw buffer as stream 1 is; the split phase-detection
    // buffer (the host's pool, else the flow's) is taken and receives stream 3 whenever the sensor
    // sends it through a receiver, whether or not exposure control reads split lines out; the
    // sensor's split luminance output is left as it is; and a frame without a raw buffer, or
    // with no target for its stream, receives nothing: this family's hardware layer falls back to
    // no other buffer. In both, a stream sent beside an image that the interface writes from the
    // raw buffer's start is not received there, where it would overwrite the image: stream 1's
    // target is then the sensor's side-band buffer, stream 2 has none.
    static constexpr sSideBandRows kEarlySideBandRows{true, true, false, false, false};
    const sSideBandRows& SideBandRows() const override { return kEarlySideBandRows; }
    // The display calibration window of the module storage now attached; null without one.
    const CDispAlsCal* DisplayCalibration() const;

    // ---- Focus (the filter moves its lens itself) -------------------------------------------
    // The focus machine's state; FOCUS_STATE_IDLE without an actuator.
    int FocusState() const;
    // The lens controller reads this machine's state (idle lets the motion path correct the lens
    // for gravity) and makes no focus-movement driver beside it. It is made with the actuator at
    // the set-up, before the flow hands the channel's devices to the controller, and lives until
    // the filter goes.
    void* FocusMovementHandleGet() override { return m_focusMachine; }
    // The move in progress; null without a focus actuator.
    const sAlderFocus* Focus() const { return m_focus.get(); }
    sAlderFocus* FocusSettings() { return m_focus.get(); }
    // Asks for a move to `position` through a time-sensitive update; nothing when the lens
    // already stands there awake, or when no update is free.
    void FocusPositionUpdate(uint16_t position);
    // The last applied exposure update carried a lens position, and not for a bracket frame.
    bool FocusFromExposure() const { return m_focusFromExposure; }
    // The next lens move goes straight to its target.
    bool FastFocus() const { return m_fastFocus; }
    // The two requested-lens-position words: the tag of the last lens move asked for by the host
    // or carried by a focus result, and of the last the lens was found at when asked (kTagNotSet
    // before any in this stream).
    uint32_t FocusRequestTag() const { return m_focusRequestTag; }
    uint32_t FocusCompletedTag() const { return m_focusCompletedTag; }
    // The frames the last move leaves the lens settling (a large move one more than it waits).
    uint32_t PendingFocusDelay() const { return m_pendingFocusDelay; }
    // A start forgets the requested-lens-position words.
    void FocusRequestsReset() { m_focusRequestTag = m_focusCompletedTag = kTagNotSet; }
    size_t DelayedFocusCount() const { return m_delayedAfCount; }
    // The switch of the soft landing's quarter steps (property 0x5c1).
    void SoftLandingSet(bool on) { m_softLanding = on; }
    void FocusLensLinkSet(CFocusLensLink* link) { m_lensLink = link; }
    // The timer that paces the steps when the board's configurator has none to give; the caller's.
    void FocusTimerSet(CISPTimer* timer) { m_focusTimerGiven = timer; }
    // The timer of the fake receiver errors (property 0x501) when the configurator has none.
    void FakeErrorTimerSet(CISPTimer* timer) { m_fakeErrorTimerGiven = timer; }
    // Streams stopped and restarted after a receiver error or a frame-done timeout.
    uint32_t MipiRecoveries() const { return m_mipiRecoveries; }

    // ---- The position-sensor loops ----------------------------------------------------------
    // The stabilisation loop's timer, the caller's; without one the loop never runs.
    void OisTimerSet(CISPTimer* timer) { m_oisTimer = timer; }
    // The stabiliser's control laws, the caller's; without them the loop is not stopped here
    // and no swing is detected.
    void OisModelSet(COisModelDrv* model) { m_oisModel = model; }
    int OisState() const;
    int ApsState() const;
    uint64_t OisDroppedTicks() const { return m_oisDropped; }
    uint64_t ApsDroppedTicks() const { return m_apsDropped; }
    uint32_t OisModeWord() const { return m_oisMode; }
    // The stabiliser's raw drive; a loop stopped at a capture stop starts again at the rate of
    // property 0x551.
    void CmdOisActuatorSet(int16_t x, int16_t y);
    // Restarts the loop's timer at `rate` ticks a second; a rate of 0 leaves it stopped.
    void OisLoopRateAdjust(uint32_t rate);
    // The capture stop's end of the loop: timer stopped, mode word 4, the stabiliser in standby.
    void OisStop();
    void CameraAlignmentCalibrationDataSet(const uint8_t record[31]);
    const std::array<float, 3>& CameraAlignment() const { return m_alignment; }
    void CameraOisExtendedStrokeSet(bool on) { m_extendedStroke = on; }
    bool CameraOisExtendedStroke() const { return m_extendedStroke; }
    void TorvexBoostModeSet(uint32_t mode) { m_boostRequested = mode; }
    uint32_t TorvexBoostModeGet() const { return m_boostApplied; }
    uint32_t CaptureNowCount() const { return m_captureNowCount; }
    // The projector's state word as the filter keeps it: 2 once a stream stopped.
    uint32_t ProjectorStateWord() const { return m_projectorStateWord; }
    // The host's switch of the strobe's temperature-sensor status (command 38).
    bool StrobeNtcStatusEnabled() const { return m_strobeNtcStatusEnable; }
    // The host's value for a position-sensing focus actuator (command 113).
    uint32_t ApsValue() const { return m_apsValue; }
    sNoGelRings& NoGelInput() { return m_noGel; }
    bool NoGelDone() const { return m_noGelDone; }
    // The loops' signals: a tick of either loop, a position read completed, and the stabiliser's
    // rate request. Only the stabilisation loop's tick has a producer here, its timer.
    static constexpr eICSignal kSignalOisTimer = static_cast<eICSignal>(14);
    static constexpr eICSignal kSignalOisRate = static_cast<eICSignal>(16);
    static constexpr eICSignal kSignalOisLoop = static_cast<eICSignal>(17);
    static constexpr eICSignal kSignalApsTimer = static_cast<eICSignal>(19);
    static constexpr eICSignal kSignalApsLoop = static_cast<eICSignal>(20);

    // The properties that the earlier family answers itself, in id order; any other goes to
    // the shared table.
    struct sEarlyPropertyRow {
        uint32_t first;
        uint32_t last;
        uint32_t (CImageCaptureAlder::*access)(uint32_t value, bool write);
    };

protected:
    // The shared signal work, then the signal's event for the capture machine. With error handling
    // on (property 0x500 not 0), a receiver error leads at the frame's end to the family's
    // recovery: the capture path stops and starts again with the same configuration (a frame-done
    // timeout does so when one of the word's low four bits is set), and no frame is armed for two
    // frame ends. The current generation reports these to the host instead.
    long SignalProcessor(long semaphore) override;
    void SetupExecute() override;
    void TearDownExecute() override;
    // The shared release, and no configuration counts as started: a warm start after it (a fake
    // sensor's install) programs the sensor. The current family keeps the field across it.
    void DeInitialization() override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    int StartStreaming() override;
    // Every start, a recovery's too, first powers the module and marks the sensor powered: this
    // family's start owns the supply (a host's power-off, command 161, ends with the next start),
    // where the current family's rails follow only the set-up and the power commands.
    void CaptureDataStartExecute(uint32_t laneOffset, bool quick) override;
    void CaptureDataStop(bool quick) override;
    // Exposure control's pause and resume are taken only while the channel streams; the rest of
    // its messages as the shared filter takes them.
    void DataProcessor(size_t input, size_t size, void* data) override;
    // Focus results on input 1 reach the focus control; then the shared handling of every input.
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void OneFrameDone() override;
    // A time-of-flight laser whose watchdog ran out goes dark at the frame's end.
    void TofLaserWatchdogCheck();
    uint16_t ErrorFlagsHeldOver(uint16_t flags) const override;
    // Camera 5 replays through input DMA 3, which it shares with camera 4: in this family every
    // camera has an input DMA, where the current family's camera 5 has none.
    int ReplayGetDMAInputIndex() const override;
    // The stop's frame start and end reach the capture machine first, then its replay stop.
    void ReplayStop(replay::sReplayControl& control) override;
    // Camera 4's replayed frame leads the exposure as its recording did.
    void ReplayFrameMetaInputSetup(replay::sReplayControl& control, sMetaData& meta) override;
    // While a receiver error is being recovered from, no frame is armed; otherwise the shared
    // frame preparation, whose go event the machine takes once it stands at a new frame.
    void NewFrameProcessing(eStreamingMode mode) override;
    // A new configuration may have left the focus actuator wanting to be set up again.
    void ConfigurationTaken() override;
    // The capture size at each start is the configuration's own; what the host asked for is not
    // used. Every frame then sets the height to its read-out window's, and the next start, whose
    // configuration may be another, begins again from the configuration's.
    void SetOutputSize(const sCImageSensorConfig& config, uint16_t, uint16_t) override;
    // Every frame programs the raw output and the sensor interface for its read-out window, and
    // the capture size follows the window.
    void FrameOutputProgram() override;
    // A read-out window that reaches outside the configuration's output is refused: the sensor
    // cannot read it out, and the raw buffers are laid out for the configuration's frame.
    bool ReadOutWindowRefused(const sBTRect& window) const override;
    // Frames of kind 4 and frames of a high-frame-rate context keep their statistics (and the
    // second host block) to themselves; the latter are marked high-frame-rate. In quadra mode 2
    // (command 154) the frame also chooses its output region and binning, see `QuadraOutput`.
    void FrameKindMark(sMetaData& meta) override;
    // A high-frame-rate frame reports the sensor's whole output: the frame information's crops
    // and output windows, and the statistics section's size and crop, are that output from 0, 0;
    // its capture kind is 2 and its context kind 3. Every other frame has capture kind 0 and the
    // context kind of its frame kind.
    void FrameInformationFamilyRows(std::span<uint8_t> block, sCIspMetaDataSharedInput& info,
                                    const sMetaData& meta) const override;
    // The host's split phase-detection section comes from the frame's record, which took the
    // sensor's read-out as the frame before ended (`SplitPDMetaUpdate`), not from the sensor's
    // query: see the definition.
    void SplitPDSectionUpdate(sCIspMetaDataSharedSplitPD& split, const sMetaData& meta) override;
    // This family also reports the lens-shading table's modulation mode beside its brightness.
    void LensShadingFamilyValues(sCIspMetaDataSharedAWB& awb,
                                 const sLSCState& state) const override;
    // This family's filter moves its lens itself and reports it in the focus section: where the
    // lens stands, what the host reads as its position, whether it settles, whether a move waits
    // for its frames, and the focus target.
    void FocusSectionUpdate(sCIspMetaDataSharedAF& af, const sMetaData& meta) const override;
    // The region the frame's quadra mode chose, else the shared window's.
    sCIspSize16 RawOutputFrame(const sCImageSensorConfig& config) const override;
    // The shared first record, with this family's starting white balance in place of neutral
    // gains: the gains and colour matrix of a daylight scene, until the first result comes.
    void FirstFrameDefaults(sMetaData& meta) const override;
    // An exposure result asking for a sensor context goes to the context machines instead, and
    // none is taken while a switch is under way. With full-resolution capture on, a bracket and
    // the main flash's exposure go to full resolution, and the results that come while such a
    // capture runs are not applied.
    bool ExposureResultTaken(const sAEMetaData& result, const sAEResultLists* lists) override;
    // The main flash's exposure is held until the exposure result has said whether the sensor
    // changes context for it.
    bool FlashWaitsForContext() override;
    void FlashFullResRequest(bool release) override;
    void InfoQueues() const override;
    // The family's own time-of-flight sequencer rules.
    TofFamily TofFamilyGet() const override { return TofFamily::kEarly; }

private:
    void EarlyDefaults(bool inWrapper);

    // ---- Immediate commands of this family's own ---------------------------------------------
    struct sEarlyCommandRow {
        int32_t id;
        int (CImageCaptureAlder::*serve)(std::span<uint8_t> block);
    };
    static const sEarlyCommandRow kEarlyCommands[];
    static const sEarlyCommandRow* EarlyCommandRow(int32_t id);
    template <int32_t Id, int (CImageCaptureAlder::*Handle)(ICCmdRecord<Id>& record)>
    int EarlyServe(std::span<uint8_t> block);
    // Serves `id` when it is one of this family's own; `served` says whether it was.
    unsigned long EarlyCommand(int32_t id, unsigned long bytes, void* params, bool& served);
    // A start that the capture machine refuses in its state: logged and posted, the shared start
    // not run. False when the machine takes it.
    bool CaptureStartRefused();
    void SoftLandingApply(const sCICFocusSoftLandingConfig& config);
    int CmdSoftLandingConfigSet(sICCmdFocusSoftLandingConfigSet& r);
    int CmdSoftLandingConfigGet(sICCmdFocusSoftLandingConfigGet& r);
    int CmdReprocessInput(sICCmdNone& r);
    int CmdTorvexBoostModeSet(sICCmdTorvexBoostMode& r);
    int CmdTorvexBoostModeGet(sICCmdTorvexBoostMode& r);
    int CmdApsEndStopClampGet(sICCmdApsWord& r);
    int CmdApsValueSet(sICCmdApsWord& r);
    // The focus status queries (111, 112) and the two status values (114): without a focus
    // actuator they answer 0 and leave the record as it came; with one they fill it, and a reply
    // shorter than the record is refused.
    int CmdFocusStatusGet(std::span<uint8_t> block);
    int CmdApsValuesGet(std::span<uint8_t> block);
    sICCmdFocusStatus FocusStatusFill();
    // The queued commands that this family serves and the other generation refuses: the
    // stabiliser's drive (102), its parameters (103) and the position-sensing actuator's
    // setting (120). They take the queue's road, so the apply-now flag holds them until a
    // trigger and a state that takes no command refuses them.
    static bool IsFamilyQueued(int32_t id);
    int FamilyQueuedCommand(int32_t id, std::span<const uint8_t> args) override;
    // 103 and 120: taken, with nothing to change in this family.
    int CmdOisParamSet(std::span<const uint8_t> args);
    int CmdApsActuatorSet(std::span<const uint8_t> args);
    // 102: the stabiliser's raw x and y positions (16-bit each).
    int CmdOisActuatorSetBlock(std::span<const uint8_t> args);
    // The strobe and storage commands that this family answers its own way: 38 keeps the
    // host's flag, 160 adds the display light sensor's calibration window, 192 guards only a
    // locked laser driver, 218 sets the projector's hardware type; 184 and 215 are taken as
    // nothing on a camera that no pair answers them for.
    int CmdStrobeNTCStatusGetEnable(sICCmdFlag& r);
    int CmdNVStorageInfoGetEarly(sICCmdNVStorageInfoGet& r);
    int CmdDevAccessAllowedEarly(sICCmdDevAccessAllowed& r);
    // 32 writes the module's bus as the shared handler does, but not into a device that 192
    // answers as not to be reached while that device sits on this bus.
    int CmdBusWriteEarly(sICCmdBusAccess& r);
    int CmdProjectorHWTypeSet(sICCmdProjectorWord& r);
    int CmdTakenAsNothing(std::span<uint8_t> block);
    int CmdPendingControlAvailableGet(sICCmdRecordPoolAvailableGet& r);
    int CmdApsFieldCalibrationGet(sICCmdApsFieldCalibration& r);
    int CmdCaptureNow(sICCmdCaptureNow& r);
    int CmdFocusGravityZOverride(sICCmdFocusGravityZOverride& r);
    int CmdSensorStreamingStandby(sICCmdSensorStreamingStandby& r);
    // The shared device reset, but the focus actuator is reset and started here.
    int CmdDeviceResetEarly(sICCmdDevice& r);
    int CmdMetaDataNVMEnableEarly(sICCmdFlag& r);
    int CmdProcWindowSizeSetEarly(sICCmdProcWindowSizeSet& r);
    int CmdFSCLSizeSetEarly(sICCmdFSCLSizeSet& r);
    int CmdSensorFPDCGetEarly(sICCmdSensorFPDCGet& r);
    int CmdProjectorEnableTestModeEarly(sICCmdProjectorFlag& r);
    // Device 9 is the display calibration window; the others as the shared table reads them.
    int CmdDeviceNVMGetEarly(sICCmdDeviceNVMGet& r);
    int CmdDeviceNVMReloadHere(sICCmdDeviceNVMReload& r) { return CmdDeviceNVMReload(29, r); }
    int CmdSensorPowerOnHere(sICCmdNone& r) { return CmdSensorPower(162, r); }

    // ---- Sensor work beside the task ----------------------------------------------------------
    // Reading the sensor's module memory, or reading it again (commands 28 and 29 for device 0,
    // the module powered for it when it is off) and powering the module (162, waiting for its
    // rails) talk to the sensor and the power supply for a frame or more. They run on a task of
    // their own, as a stream's start programs its sensor on the capture-prep task, so that the
    // task the front pair shares goes on serving the other camera; the sender is answered when
    // the work is done, with what it was always answered.
    enum class eDeviceJob : uint8_t { None, MemoryGet, MemoryReload, PowerOn };
    static constexpr eICSignal kSignalDeviceJobDone = kICSignalSpare13;
    int CmdMemoryGetBeside(std::span<uint8_t> block);
    int CmdMemoryReloadBeside(std::span<uint8_t> block);
    int CmdPowerOnBeside(std::span<uint8_t> block);
    // Runs `job` beside the task and answers its sender once it is done; false when it must run
    // here (nobody waits for an asynchronous post, or no task is to be had).
    bool DeviceJobStart(eDeviceJob job, std::span<uint8_t> block);
    int DeviceJobRun(eDeviceJob job, std::span<uint8_t> block);
    static void DeviceJobTask();
    // At the job's done signal on this task, or at the filter's end: its sender is answered,
    // once, by whichever of the two takes the job first.
    void DeviceJobDone();
    // A command that powers, resets, programs, starts, reads or replaces the sensor or its module
    // waits for a job under way: the host sends one command at a time, so only one the host did
    // not wait for finds one.
    void DeviceJobWait();
    // At the filter's end, from whichever task deletes it: the job's own end is waited for, since
    // the task this filter's signals go to may take its done signal and, stopped, drop it.
    void DeviceJobEndWait();
    static bool DeviceJobWaitsFor(int32_t id, std::span<const uint8_t> frame);
    std::atomic<eDeviceJob> m_deviceJob = eDeviceJob::None;
    // The jobs' tasks that may still use this filter: each counts itself out as its last use (a
    // count, since the next job can be spawned while the last one's task is ending). A task id is
    // no such mark: once the task is gone the id can name a task spawned since.
    std::atomic<uint32_t> m_deviceJobTasks = 0;
    std::span<uint8_t> m_deviceJobBlock;
    int m_deviceJobStatus = 0;
    sHeldCmd m_deviceJobHeld;
    // Stills asked for at once (command 155) and whether one is being taken.
    uint32_t m_captureNowCount = 0;
    bool m_captureNowFlag = false;
    bool m_strobeNtcStatusEnable = false;
    // The stream's start (command 8) notes its time code; a stop (command 9) that follows within
    // kShortStartStop seconds is worth a warning, unless the projector was left as a stop leaves
    // it.
    static constexpr double kShortStartStop = 0.3;
    static constexpr double kTimeCodeHz = 6000000.0;
    void ShortStartStopWarn() const;
    uint64_t m_startTimeCode = 0;
    // The projector's state as the filter keeps it: 2 once a stream stopped.
    uint32_t m_projectorStateWord = 0;
    // A wait for the sensor (command 214) comes back only once the sensor has booted: true when
    // this one is held for it.
    bool SensorBootWaitHeld(const ICCmdRecord<214>& r);
    // The boot is done: the wait is answered, or handed to the capture-data start still running.
    void SensorBootWaitRelease();
    sHeldCmd m_bootReadyHeld;
    // A stop that came while the capture-data start ran, answered once the stream is down.
    sHeldCmd m_stopHeld;
    bool m_stopAfterPrep = false;
    // A start after a stop held for a recovery's capture-data start: held until that stop has
    // taken the stream down, then posted to the command path again and answered when it has run.
    // The start posted again carries a mark in its argument block's reserved bytes, which a
    // host's start leaves 0, so that it is told from a host's start queued before it.
    bool StartHeld();
    void StartAfterStopPost();
    void StartAfterStopRefuse();
    static uint32_t StartAfterStopMarkOf(const void* params, unsigned long bytes);
    sHeldCmd m_startAfterStop;
    bool m_startAfterStopDue = false;
    uint32_t m_startAfterStopPosted = 0;  // the mark of the start posted, 0 for none
    uint32_t m_startAfterStopMarks = 0;   // the last mark given
    // A start posted again that a later stop refused before it ran: it still comes, and runs
    // nothing.
    uint32_t m_startAfterStopDropped = 0;

    // ---- Focus ------------------------------------------------------------------------------
    static constexpr size_t kTimeSensitiveUpdates = 8;
    // The focus timer's interrupt raises this signal; the task posts the machine's timer event.
    static constexpr eICSignal kSignalFocusTimer = kICSignalSpare29;
    void FocusCreate();
    // At a tear-down the machine stays, back in idle: the lens controller keeps its handle.
    void FocusRelease();
    void FocusDelete();
    void AFMultistepVCMReset();
    void FocusInit();
    void FocusStart();
    void FocusDeinit();
    // When the actuator's last reset failed, the error output hears that it wants setting up.
    void FocusDriverInitCheck();
    // Resets and starts the actuator; the reset's status.
    int FocusDriverReset();
    // The stop's park: the lens goes to 0 and the actuator into standby, and the capture machine
    // hears that focus settled when it has (at once without a move to wait for).
    void FocusPark();
    // Starts a move and gives its settling time, us; 0 while parking.
    uint32_t StartMoveToPosition(uint16_t target, bool final);
    uint32_t PrepareToMove(uint16_t target, bool final, uint8_t* moving, uint32_t* nextPosition,
                           uint16_t* nextFraction, uint32_t* stepDelay);
    void GetNextMove(uint32_t* nextPosition, uint16_t* nextFraction, uint32_t* stepDelay);
    // 1 when the update was applied at once, 2 when it waits on the delayed-focus queue.
    int ProcessAFSensitiveUpdate(sTimeSensitiveUpdate* update);
    // At each new frame, and each frame from the host: applies the waiting updates whose frames
    // have passed.
    void UpdateAFDelayedList();
    // A frame's focus work: the waiting updates, then the lens-settling countdown, which marks
    // the frame's record while more than one frame of the last move is left.
    void NewFrameFocus();
    void DelayedFocusUpdate() override { NewFrameFocus(); }
    // A focus result of the auto-focus filter (input 1) outside a replay, with a current frame
    // record: its fields go into the record (what the filter itself keeps of the frame, the lens
    // and its moves, stays), its flags are ORed into the record's focus flags, and a result with
    // flags moves the lens to a new target unless fast focus is on.
    void AfControl(const sAFMetaData& result);
    // A lens move asked for by `tag`: the last requested, and the last completed when the lens
    // already stands at `position`.
    void FocusRequestRemember(uint32_t tag, uint16_t position);
    // A lens position that came with an exposure result is moved to on the frame the result's
    // record describes.
    void ExposureFocusApply(const uint16_t* position, bool bracketFrame) override;
    // A stop gives back the focus moves still waiting for their frames, the newest one's target
    // kept as the focus target: the next stream starts from the lens's own position, with the
    // whole pool.
    void PendingControlFlush() override;
    // This family moves its own lens on the host's command.
    void FocusPositionRequest(const sICCmdFocusPositionSet& r) override;
    // A capture preparation is answered once no flash sequence runs: at once, or when the one
    // under way ends. With full-resolution capture in mode 1, a still's preparation first keeps
    // the frame's exposure for the way back from full resolution.
    void CapturePrepareTake(const sICCmdCapturePrepare& r, sHeldCmd& held) override;
    void UpdateMetaData(const sTimeSensitiveUpdate& update);
    // Gives back the `count` oldest moves still waiting for their frames.
    void DelayedFocusDrop(size_t count);
    sTimeSensitiveUpdate* UpdateGet();
    void UpdateReturn(sTimeSensitiveUpdate* update);
    void FocusPost(int event);
    void FocusTimerStart(uint32_t ns);
    bool FocusInStandby() const;
    uint16_t FocusPosition() const;
    uint16_t LensHeading() const;
    uint16_t FocusDestination() const;
    bool SmallMove() const;
    void LensMoveTo(uint16_t position, uint16_t fraction, bool withFraction);
    bool LensMoveAwaited();
    void LensSample(uint16_t start, uint32_t target, uint32_t delayUs, eFocusLensSampleKind kind);
    static void TimerISRCallBack(uint64_t, void* self);
    static int FSMFocusMovement2Next(void* self);
    static int FSMFocusMovementDone(void* self);
    static int FSMFocusMovement2ParkDone(void* self);
    static int FSMFocusStandby2Inf(void* self, int repeat);
    static const sCFSMElem icFSMDefinitionFocus[];
    std::unique_ptr<sAlderFocus> m_focus;
    void* m_focusMachine = nullptr;
    CISPTimer* m_focusTimer = nullptr;
    CISPTimer* m_focusTimerGiven = nullptr;
    std::array<sTimeSensitiveUpdate, kTimeSensitiveUpdates> m_updates{};
    std::array<bool, kTimeSensitiveUpdates> m_updateInUse{};
    std::array<sTimeSensitiveUpdate*, kTimeSensitiveUpdates> m_delayedAf{};
    size_t m_delayedAfCount = 0;
    uint32_t m_pendingFocusDelay = 0;
    uint32_t m_lensFrames = 0;  // new frames since the stream's start
    uint32_t m_focusTarget = 0;
    uint32_t m_focusRequestTag = kTagNotSet;
    uint32_t m_focusCompletedTag = kTagNotSet;
    // The distance beyond which a move counts as large, from the last focus result.
    uint32_t m_focusMoveThreshold = 0;
    bool m_fastFocus = false;
    bool m_focusFromExposure = false;
    bool m_softLanding = true;
    // The frame now read out was set up at the last frame's end; its start and a receiver
    // recovery clear it.
    bool m_newFrame = false;
    // A replay stop has signalled its frame end; the machine hears the stop after that end.
    bool m_replayStopDue = false;
    CFocusLensLink* m_lensLink = nullptr;
    // Short waits taken so far for the lens controller to carry out the last move handed to it.
    uint32_t m_lensMoveWaits = 0;
    // The position of the last move handed to the lens controller.
    uint16_t m_lensMovePosition = 0;
    // A stream started with the actuator's settings and has not parked since.
    bool m_focusRunning = false;
    // Exposure control's starting values (its initial-exposure message), held for the next
    // stream's start, which takes them once.
    struct sInitialExposure {
        bool held = false;
        uint16_t analogGain = 0;  // 8.8, 0 for none
        uint16_t exposureUs = 0;  // 0xFFFF for none: the host's start exposure holds
        uint16_t frameRate = 0;   // 8.8, 0 for none
        sExposureStartValues record{};
    };
    sInitialExposure m_initialExposure;
    // What the stream's records carry of the values its start took; a restart of the capture
    // path within the stream keeps them.
    sExposureStartValues m_exposureStart{};
    bool m_pathRestarting = false;
    // The white balance a stop saves beside the exposure while property 0x53C keeps the warm
    // values, for the next start's records.
    struct sWarmWhiteBalance {
        bool valid = false;
        sBTRGGB16 gains{}, finalGains{}, normGains{};
        uint16_t normFactor = 0;
        int16_t ccm[9] = {};
        sAWBCalGains calGains{};
        sBTRGGB16 workingGains{};
    };
    sWarmWhiteBalance m_warmWhiteBalance;
    void WarmWhiteBalanceRestore();
    void InitialExposureTake(const uint32_t (&words)[4]);
    void MipiErrorRecovery();
    // A recovery's two halves: the capture path stops and gives the frame's buffers back; then
    // it starts again on the same configuration, its capture-data start on the capture-prep task
    // and its stream once that is done; with `announceDone` the capture machine then hears that
    // the recovery is done.
    void CapturePathStop();
    void CapturePathRestart(bool announceDone);
    void RecoveryStreamStart();
    void RestartRefusedEnd();
    // A recovery's capture-data start still under way is waited for and its stream started, so
    // that a start or a stop finds the stream as the recovery leaves it.
    void RecoveryPrepFinish();
    void CapturePrepWait() override;
    // The key read and the memory's read and reload (77, 28, 29) that find a capture-data start
    // still powering and programming the sensor are held, and run once its done signal is taken,
    // answered then with their own status and bytes; the filter's task goes on serving meanwhile.
    bool ModuleCommandHeld(int32_t id, unsigned long bytes, unsigned long capacity,
                           const void* params);
    void ModuleCommandsHeldRun();
    void CapturePrepDone() override;
    struct sModuleCommandHeld {
        sHeldCmd held;  // empty for a command posted without waiting: its parameters are copied
        int32_t id = 0;
        unsigned long bytes = 0;
        unsigned long capacity = 0;
        uint8_t params[kCmdParamBytes] = {};
    };
    static constexpr size_t kModuleCommandsHeld = 4;
    std::array<sModuleCommandHeld, kModuleCommandsHeld> m_moduleHeld{};
    size_t m_moduleHeldCount = 0;
    // While a held command runs: the sensor's job, or a hold again, takes its sender from here,
    // not from the task.
    sHeldCmd* m_moduleCommandRunning = nullptr;
    // Set through the tear-down: a held command it runs waits there for the sensor's job it
    // starts, before the module's rails go.
    bool m_tearingDown = false;
    bool m_recoveryStartDue = false;
    bool m_recoveryDoneDue = false;
    // The frame-timeout reports made by the stream's last frame end or start: one made since
    // told the host already that these frames stopped.
    uint32_t m_timeoutReportsAtFrame = 0;
    uint32_t m_outOfSyncRecoveries = 0;

    // ---- The sensor context switch -----------------------------------------------------------
public:
    int ContextState() const;
    int ContextSwitchState() const;
    const sAlderContextSwitch& ContextSwitchRecord() const { return m_contextSwitch; }
    eFullResRequest FullResRequest() const { return m_fullResRequest; }

protected:
    void CtxPost(int event);
    // The capture machine hears whether the sensor's stream started (0) or not.
    void StreamingStartedPost(int started);

private:
    void ContextMachinesCreate();
    void ContextMachinesDelete();
    void CsPost(int event);
    // The switch from `from` to `to` where the sensor needs one; otherwise the context the sensor
    // names is the frame's, unless `recordUnswitched` is false. True when a switch was asked for.
    bool ContextTransition(uint32_t from, uint32_t to, bool takeRate, bool recordUnswitched = true);
    // The filter's frame rate becomes configuration `config`'s.
    void ConfigRateTake(uint32_t config);
    void FrameContextSet(uint32_t context);
    void ContextSwitchInit();
    void SensorConfigurationSwitch();
    void ContextSwitchAEUpdate(const sCImageSensorConfig& before, const sCImageSensorConfig& after);
    // `r`'s exposure as the same brightness in `after`, within the frame length `lines`.
    void ContextRecordConvert(sAEMetaData& r, const sCImageSensorConfig& before,
                              const sCImageSensorConfig& after, uint32_t lines);
    // The saved bracket's entries, converted for `after` and queued frame by frame.
    void ContextBracketQueue(const sCImageSensorConfig& before, const sCImageSensorConfig& after);
    // Once a frame: a full-resolution capture's request moves on.
    void CaptureRequestProcess();
    // `from` as an update of its own, to be applied again after a capture: no bracket, the
    // frame's lens target, every exposure part marked changed but the flash's.
    void SaveEitParams(sAEMetaData& to, const sAEMetaData& from) const;
    // The context request of an exposure result, when it makes one.
    bool ContextRequestTake(const sAEMetaData& result, const sAEResultLists* lists);
    void FlashContextRelease();
    int CmdISPConfigured(sICCmdFlag& r);
    static int FSMEventNormal2LowLight(void* self);
    static int FSMEventLowLigth2Normal(void* self);
    static int FSMEventNormal2QudraFullRes(void* self);
    static int FSMEventQudraFullRes2Normal(void* self);
    static int FSMEventNormal2HighFPS(void* self);
    static int FSMEventLowLigth2HighFPS(void* self);
    static int FSMEventLowLightHighFPS2LowLight(void* self);
    static int FSMEventHighFPS2Normal(void* self);
    static int FSMEventAEHighFPS2Normal(void* self);
    static int FSMContextSwitchInit(void* self);
    static int FSMEventContextSwitchFsync(void* self);
    static int FSMEventContextSwitchCompleted(void* self);
    static int FSMEventContextSwitchStop(void* self);
    static const sCFSMElem icFSMDefinitionContexts[];
    static const sCFSMElem icFSMDefinitionCS[];
    void* m_ctxMachine = nullptr;
    void* m_csMachine = nullptr;
    sAlderContextSwitch m_contextSwitch{};
    // 0 none, 1 asked for, 2 asked for in another configuration.
    uint32_t m_highFpsRequest = 0;
    // What quadra mode 2 makes of the frame being prepared: nothing outside the mode; in a
    // high-frame-rate context the sensor's whole output with binning off; otherwise the capture
    // size with binning on.
    enum class QuadraOutput : uint8_t { None, FullSensor, Binned };
    QuadraOutput m_quadraOutput = QuadraOutput::None;
    // The frame being prepared comes from a high-frame-rate context.
    bool m_highRateFrame = false;
    // The record's frame-kind word as a frame kind: 0 in a camera of a dual-camera wrapper,
    // whose pair writes its running sync tag into the word; see `FrameKindMark`.
    uint32_t RecordFrameKind(const sMetaData& meta) const;
    bool m_syncWordIsPairTag = false;
    // The exposure in force as the sensor went to its high-rate context, which the way back to
    // the normal context restores.
    struct sHighRateSaved {
        uint32_t exposure = 0;
        uint32_t exposureUs = 0;
        uint32_t frameLength = 0;
        uint16_t analogGain = 0;
        uint16_t sensorDigitalGain = 0;
        uint16_t digitalGain = 0;
        bool saved = false;
    } m_highRateSaved;
    // The record's frame length as the last context switch lowered it, 0 after none.
    uint32_t m_switchLoweredLength = 0;
    eFullResRequest m_fullResRequest = kFullResNone;
    // Frames still to close before a capture's way back is asked for.
    uint32_t m_fullResFramesLeft = 0;
    // The flash's main exposure came and waits for this result's context decision; then, for
    // the switch that it asked for.
    bool m_flashExposureHeld = false;
    bool m_flashContextWait = false;

    // ---- The capture machine ----------------------------------------------------------------
    // The shared capture path does the start, frame and stop work; the machine follows it
    // through the events that its signals and commands raise, holds a frame's hand-over to the
    // frame cycle, and runs the family's receiver recovery.
    void CaptureMachineCreate();
    // Once, as the filter is made: the placeholder sensor is made under it.
    void FSMPowerUp();
    void CapturePost(int event);
    // The shared path has nothing streaming, starting or stopping.
    bool CapturePathStopped() const;
    // Takes the stream down after the capture-data start that a stop waited for.
    void StopAfterPrep();
    bool InReceiverRecovery() const;
    bool StopEventEarly(int event) const;
    static eICEvent GoEventOf(eStreamingMode mode);
    // The go event of the frame now prepared: skipped without a record, in standby while the
    // error-handling word holds every frame back (bits 4 to 7), else the streaming mode's.
    eICEvent FrameGoEvent(eStreamingMode mode) const;
    // A frame that is not captured: the sensor interface is switched off until the next frame's
    // go, and the frame after it has its record. In standby nothing of the frame is sent: its
    // host block and side buffers go back at once.
    void SkipOneFrameGo();
    void StandbyModeGo();
    // The command reaches the machine (it is not served at once).
    static bool IsMachineQueued(int32_t id);
    // The state has a transition for IC_EVENT_COMMAND.
    static bool StateTakesCommands(int state);
    // While a frame is captured (and in its hand-over, outside a replay) the queued commands
    // to run wait for the frame's end; the reset and what the machine does not queue run at
    // once.
    bool QueuedCommandWaits(int32_t id) const override;
    bool QueuedCommandStaysHeld(int32_t id) const override;
    // The streaming mode's poster waits until the mode is in place.
    bool QueuedCommandDeferred(int32_t id) const override;

    static int FSMCmdMore(void* self, int repeat);
    static int FSMCmdProcessor(void* self, int repeat);
    static int FSMProcessOneFrame(void* self, int repeat);
    static int FSMOneFrameDone(void* self, int repeat);
    static int FSMReset(void* self);
    static int FSMTearDown(void* self);
    static int FSMEventQueueCmd(void* self);
    static int FSMEventExeCmd(void* self);
    static int FSMEventQueueAndExeCmd(void* self);
    static int FSMStart(void* self);
    static int FSMStopping(void* self);
    static int FSMStoppedOTF(void* self);
    static int FSMReplayStopDrain(void* self);
    uint32_t ReplayDrainRate() const;
    void ReplayDrainEnd();
    static int FSMStopStreaming(void* self);
    static int FSMStopped(void* self);
    static int FSMEventStopInIdle(void* self);
    static int FSMEventStoppingFocusSettled(void* self);
    static int FSMEventStoppingAckReady(void* self);
    static int FSMAbort(void* self);
    static int FSMEventMipiError(void* self);
    static int FSMEventMipiRecovery(void* self);
    static int FSMEventFrameDoneTimeout(void* self);
    static int FSMEventAckReady(void* self);
    static int FSMEventAckReadyDMA(void* self);
    static int FSMEventAckReadyMIPIError(void* self);
    static int FSMRisingVsync(void* self);
    static int FSMEventFVInIdle(void* self);
    static int FSMNoAction(void* self);
    static int FSMSifDMAInGO(void* self);
    static int FSMStandbyModeGo(void* self);
    static int FSMSkipFrame(void* self);
    static int FSMReProcesingDone(void* self);

    static const sCFSMElem icFSMDefinition[];
    void* m_icMachine = nullptr;
    // The go event of the frame that the shared path prepared, until the machine takes it.
    int m_pendingGo = -1;
    // With it, the readiness of an on-the-fly frame that the shared path armed at once.
    bool m_pendingReady = false;
    // The go is a frame written to memory, and no raw buffer was there for it.
    bool m_pendingNoBuffer = false;
    // The goes posted so far: a frame's end that already led to the next frame's go is not heard
    // again by that next frame.
    uint32_t m_goesPosted = 0;
    uint32_t m_framesHandedOn = 0;
    // The readiness being handled is that of a frame armed at a frame's end.
    bool m_readyAtFrameEnd = false;
    bool ArmedInFlight();
    bool FrameDoneTimeoutLeavesTheCycle() const;
    bool StopEndedByTimeout() const;
    // A stop ends at its first frame end, whatever the source: a source still busy then is given
    // the stream's end's 10 ms poll ("sif busysrc timeout", and the stop goes on), and the stop's
    // frame-done watch stays for a source that falls silent.
    bool StopFrameEndWaitsForIdleSource() const override { return false; }
    void StreamStoppingPrint(uint64_t nowUs, int frameUs) const override;
    void StreamRestartedPrint(uint64_t nowUs) const override;
    void PendingGoPost();
    // The event that closes a frame handed on: complete with split phase detection, else closed.
    int FrameClosedEvent() const;
    void SplitPDMetaUpdate();
    // The frame's depth-compatibility words and its withhold mark, from the projector's control
    // entry that lit it.
    void ProjectorFrameDoneMeta();
    // On the fly, the depth-compatibility words and the withhold mark of the frame being armed,
    // from the entry that lights it.
    void ProjectorFrameArmMark(sMetaData& meta) override;
    // The withhold mark of a projector channel's frame: set for a filler entry's frame.
    void ProjectorWithholdMark(sMetaData& meta) const;
    // The depth engine's pattern and secondary codes of the frame's control entry.
    void ProjectorDepthWordsWrite(sMetaData& meta);
    // Property 0x509's request or the interval a replay applies asks for every raw frame.
    bool RawOutputRequested() const;
    // At a memory frame's start: logs a frame without a raw buffer while raw output is asked.
    void RawBufferUnavailableCheck() const;
    uint32_t m_missingRawFrames = 0;
    // Commands that reached the machine since its reset.
    uint32_t m_commandsSinceReset = 0;
    uint32_t m_recoveryCountdown = 0;
    uint32_t PropProjectorDebug(uint32_t value, bool write);
    uint32_t PropFlashSequenceValue(uint32_t value, bool write);
    uint32_t PropNoGelThreshold(uint32_t value, bool write);
    uint32_t PropNoGelFrames(uint32_t value, bool write);
    uint32_t PropStoredFlag528(uint32_t value, bool write);
    uint32_t PropFullResRequest(uint32_t value, bool write);
    uint32_t PropStabilisationRate(uint32_t value, bool write);
    uint32_t PropOisCalibrationScale(uint32_t value, bool write);
    uint32_t PropHostSectionInCapacity(uint32_t value, bool write);
    uint32_t PropDeviceResetWithBoot(uint32_t value, bool write);
    uint32_t PropFakeReceiverError(uint32_t value, bool write);
    // In interrupt context: a fake receiver error is raised as the receiver's would be.
    static void FakeMipiErrCallBack(uint64_t count, void* self);
    CISPTimer* m_fakeErrorTimer = nullptr;
    CISPTimer* m_fakeErrorTimerGiven = nullptr;
    uint32_t PropReplayPacing(uint32_t value, bool write);

    static const sEarlyPropertyRow kEarlyProperties[];
    // The family's exposure rules: a cap factor counts only above 1.0 and within the sensor's
    // maximum, a cut integration time's gain compensates up to 65535, of two exposures the one
    // with the larger analogue gain is spread first, an update set whose sensor write failed
    // waits at the queue's head for the next frame start, a result reaching an empty queue drops
    // the time and the strobe value the frame already has, a late result waits a set more, an
    // integration time alone is written alone, the blanking margin holds on every frame, and a
    // new frame length sets the frame rate; the host's split read-out locks the sensor's split
    // mode, a replayed frame leaves the skip ratio, and a list entry gives its frame both its
    // projector mode and its strobe words; the bridge from a running infrared pattern clears
    // the carried frame's strobe type and its record's second strobe value.
    static constexpr sICExposureRules kEarlyExposureRules{eGainCapRule::AboveUnity,
                                                          65535,
                                                          true,
                                                          true,
                                                          eAppliedUpdateDrop::SameStrobeValue,
                                                          true,
                                                          false,
                                                          true,
                                                          true,
                                                          true,
                                                          true,
                                                          false};
    // The family's flash: the strobe weighs the pre-flash with a fifteenth of the sensor clock
    // and the lens where it stands, the main flash's untimed pulse has the fixed latencies, the
    // focus-done flag is cleared at the first pre-flash with a focus stage and by the focus step
    // that took it, not by the common step, no display stands in for the flash, and the manual
    // torch takes its colour temperature by the LED type the driver reports; the main flash's
    // settings are applied once the set with the frame's record is, so the pulse lands on the
    // frame exposed with them.
    static constexpr sICFlashRules kEarlyFlashRules{15, false, false, false, true, true, true};
    // The family's manual exposure: the gain commands give way to a flash as the exposure
    // commands do, a frame rate of 0 asks for the frame the exposure in force needs, and a
    // second exposure is read 16086 us behind the first, 7800 us from 59 frames a second, and
    // the exposure commands wait for the first frame.
    static constexpr sICManualRules kEarlyManualRules{true, true, 16086, 7800, true, true};
    // The pre-flash cuts camera 0's photometer supply, which the flash's current would disturb;
    // the first frame end after the sequence turns it on again.
    void FlashSupplySet(bool on) override;
    void StabiliserRatePendingDrop() override;
    // A move into or out of the high frame rate waits until the exposures queued before it are
    // applied.
    void ExposureUpdatesApplied() override;
    bool m_flashSupplyCut = false;
    sICEarlySettings m_early{};
    uint32_t m_mipiRecoveries = 0;

    // ---- The position-sensor loops ----------------------------------------------------------
    void LoopMachinesCreate();
    void LoopMachinesDelete();
    static constexpr size_t kLoopSignals[] = {kSignalOisTimer, kSignalOisRate, kSignalOisLoop,
                                              kSignalApsTimer, kSignalApsLoop};
    void RunIf(bool autoRun);
    // The camera's alignment and the stabiliser's extended stroke, answered at once; a record
    // shorter than its values and key is refused.
    static constexpr int32_t kCmdCameraAlignmentCalSet = 135;
    static constexpr int32_t kCmdOisExtendedStroke = 169;
    static constexpr uint64_t kAlignmentRecordBytes = 31;
    int CmdCameraAlignmentCalSet(const sICCmdBlock& r);
    // The loops' signals; false for any other.
    bool LoopSignalProcessor(long semaphore);
    void OisRateRequest();
    void OisPost(int event);
    void ApsPost(int event);
    void OisSignalProcess(COisDevice* device);
    void ApsSignalProcess(CAutoFocusDevice* device);
    // At every frame start: the swing detection and the stabiliser's boost mode.
    void NoGelDetection();
    void TorvexBoostModeProcess();
    static void OisTimerISRCallBack(uint64_t, void* self);
    static int FSMSOisEventProcessNext(void* self);
    static int FSMSOisEventNextDropped(void* self);
    static int FSMSOisEventHallReady(void* self);
    static int FSMSApsEventProcessNext(void* self);
    static int FSMSApsEventNextDropped(void* self);
    static int FSMSApsEventSensorReady(void* self);
    static constexpr size_t kLoopTableRows = 12;
    static const std::array<sCFSMElem, kLoopTableRows> icFSMDefinitionOIS;
    static const std::array<sCFSMElem, kLoopTableRows> icFSMDefinitionAPS;
    void* m_oisMachine = nullptr;
    void* m_apsMachine = nullptr;
    CISPTimer* m_oisTimer = nullptr;
    COisModelDrv* m_oisModel = nullptr;
    // The sensor's stabilisation calibration as last handed to the stabiliser and its model.
    sOisCalData m_oisCalibration{};
    // 4 while the loop is stopped (its start state), 0 once an actuator command ran.
    uint32_t m_oisMode = 4;
    uint64_t m_oisDropped = 0;
    uint64_t m_apsDropped = 0;
    uint64_t m_oisRestartValue = 0;
    // The rate request's bytes: pending, and the fast rate asked for.
    bool m_oisRatePending = false;
    bool m_oisFastRate = false;
    std::array<float, 3> m_alignment{};
    bool m_extendedStroke = false;
    uint32_t m_boostRequested = 0;
    uint32_t m_boostApplied = 0;
    uint32_t m_apsValue = 0;
    sNoGelRings m_noGel;
    bool m_noGelDone = false;
};
