#pragma once

// The capture filter's side of a structured-light projector: the table of 64 host-editable
// modes, the pattern sequence that names them, the control table the sequence expands into, and
// the per-frame step that applies one control entry a frame and keeps the sensor's exposure in
// step with the projector's pulse width. The capture filter owns one per channel with a
// projector and calls it from its own task.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/records/illumination.h"
#include "camera/records/projector.h"
#include "kfx/os/primitives.h"

class CStrobeDriver;
struct sCIspMetaDataSharedProjector;

// What the projector control needs of its capture filter besides the sensor: the platform time,
// the host's back channel, the always-on coprocessor's radar and the projector timer.
class ProjectorCapturePort {
public:
    virtual ~ProjectorCapturePort() = default;
    // The platform time, us.
    virtual uint64_t NowUs() = 0;
    // The ISP's time code now (6 counts a us).
    virtual uint64_t IspTimeCode() = 0;
    // Queues an error notification for the host with the channel's number; nothing without a
    // back channel.
    virtual void ErrorNotification(uint32_t kind, uint32_t value) = 0;
    // The radar's latest state: 0 with its time (us) and state byte; 1 when it cannot be read;
    // -1 when the channel has no link to the coprocessor.
    virtual int TambourStateGet(uint64_t* timestamp, uint8_t* state) = 0;
    // The link to the coprocessor's radar, when the channel has one.
    virtual bool RadarLinkExists() = 0;
    // Starts (0) or stops (1) the radar's exchange with the projector.
    virtual int RadarLinkCommand(uint32_t command) = 0;
    virtual int TambourSignalSend(uint32_t state, uint32_t type, uint32_t value) = 0;
    // The exposure the sensor reports it took, us.
    virtual uint32_t SensorExposureReported() = 0;
    // Queues one frame's exposure of `clocks` sensor clocks at unity gains, for the flood frame
    // that a start without a control table fires.
    virtual void FloodFrameExposure(uint32_t clocks) = 0;
    // Blocks the capture task for `ms` milliseconds.
    virtual void WaitMs(uint32_t ms) = 0;
    // The projector timer, lent by the board while the projector runs.
    virtual bool TimerBorrow() = 0;
    virtual void TimerReturn() = 0;
    virtual void TimerStart(uint32_t us) = 0;
    virtual void TimerStop() = 0;
    virtual bool TimerBusy() = 0;
    // The timer lent, for the log; null while none is.
    virtual const void* TimerHeld() const { return nullptr; }
    // The filter's own fields that an infrared request and a test script set: the strobe type,
    // the analog gain and the frame rate (8.8) in effect.
    virtual void StrobeTypeInEffect(uint32_t) {}
    virtual void AnalogGainInEffect(uint16_t) {}
    virtual void FrameRateInEffect(uint32_t) {}
};

// What the projector control needs of the channel's image sensor.
class ProjectorSensorPort {
public:
    virtual ~ProjectorSensorPort() = default;
    // 0 when the sensor took the exposure (us).
    virtual int ExposureTimeUpdate(uint32_t us) = 0;
    // The sensor's clock, counts per second.
    virtual uint32_t ClockRate() const = 0;
    // What a misc test script sets: the analog gain, and the frame rate (the rate the sensor
    // took), with the present configuration's ceiling and whether a change applies at once.
    virtual void AnalogGainUpdate(uint16_t) {}
    virtual uint32_t FrameRateSet(uint16_t rate) { return rate; }
    virtual uint32_t MaxFrameRate() const { return 0; }
    virtual bool FrameRateChangeAppliesNow() const { return true; }
    // The sensor's frame length in lines now; 0 when unknown.
    virtual uint32_t FrameLengthLines() const { return 0; }
    // The sensor's state word that an enable's trace keeps beside each projector state.
    virtual uint32_t EnableTraceWord() { return 0; }
};

// One frame's drive of the projector, as the control table holds it.
struct IRProjectorControl {
    uint32_t flags;
    uint32_t repeat;          // loop-back: repeats left, kForever for no end; transition: kForever
    uint32_t position;        // pattern: frame within its run; filler: its index; loop-back: target
    uint32_t pulseWidth;      // us, the driver's primary pulse width of `mode`
    uint32_t sequenceNumber;  // current-control record: controls applied so far
    ProjectorMode mode;

    static constexpr uint32_t kFired = 1u << 0;
    static constexpr uint32_t kFiller = 1u << 1;
    static constexpr uint32_t kValid = 1u << 4;
    static constexpr uint32_t kForever = 0xffffffffu;
};

// A pending single-mode request of the infrared exposure control.
struct ProjectorAERequest {
    uint32_t strobeType = 8;  // 8: none
    uint16_t exposure = 0;    // us, the pulse width
    uint16_t frameRate = 0;
    uint16_t analogGain = 0;
};

// The capture filter's own fields that the projector control reads and writes; they outlive it.
struct ProjectorFrame {
    ProjectorMode* metaMode;     // the current frame metadata's projector mode
    uint32_t* metaExposure;      // the current frame metadata's projector exposure word, us
    uint32_t* exposureInEffect;  // the sensor's exposure, us; all ones when unknown
    const int32_t* frameCount;   // negative before the first frame
};

// One frame of the projector's history: what it was programmed with at the frame's start.
struct ProjectorHistoryEntry {
    uint64_t pulseStart;  // us; 0 for an empty entry
    uint64_t previousFrameStart;
    uint32_t pulseWidth;
    uint32_t frameLength;  // us
    uint32_t exposure;     // what the sensor reported, us
    uint16_t current[5];   // mA of groups 0-4
    uint16_t frameCount;
    uint16_t patternCode;  // 0 dark, 0x1000 dot pattern, 1-5 flood kinds
};

// The hazard pulse limit's state: counting while an object is too close or the device is in a
// pocket, held off at the driver's limit until both clear.
struct ProjectorSafetyState {
    uint64_t lastOffTime = 0;
    uint64_t lastDetectedTime = 0;
    uint64_t episodeStart = 0;
    uint64_t earliestDetection = ~uint64_t{0};
    uint8_t safetyState = 0;  // 0 normal, 1 counting pulses, 3 held off
    uint8_t depthTooClose = 0;
    uint8_t tambourInPocket = 0;
    uint16_t maxPulsesFlood = 0xffff;
    uint16_t maxPulsesPattern = 0xffff;
    uint16_t hazardPulses = 0;
    uint8_t tambourReadFailures = 0;
    uint32_t depthValue = 0;
    uint32_t depthCode = 0;
    uint32_t depthCauses = 0;
    uint32_t tambourCauses = 0;
    uint32_t offCount = 0;

    static constexpr uint8_t kNormal = 0;
    static constexpr uint8_t kCounting = 1;
    static constexpr uint8_t kHeldOff = 3;
};

// The usage sums that the host reads (us of pulse, by output and current class).
struct ProjectorUsageSums {
    uint32_t group0High, group0Low, group1High, group1Low, group2, group3, group4, offTime;
};

class CProjectorControl {
public:
    static constexpr uint32_t kModeCount = 64;
    // The longest control table the firmware's heap gives room for: a frame an entry, so about
    // two minutes of pattern at 30 fps; longer patterns loop.
    static constexpr uint32_t kMaxControlEntries = 4096;
    static constexpr uint32_t kFillerIndex = 64;
    static constexpr uint32_t kSequenceEnd = 64;

    // Mode-update request flags.
    static constexpr uint32_t kNoParameters = 1u << 31;
    static constexpr uint32_t kKeepAttributes = 1u << 30;
    static constexpr uint32_t kSetSlot = 1u << 29;
    static constexpr uint32_t kAttributeMask = 0xffffff;
    // Entry attributes.
    static constexpr uint32_t kLoopStart = 0x4000 | 0x8000;
    static constexpr uint32_t kLoopEndBit = 0x2000;
    static constexpr uint32_t kLoopBack = 0xa000;
    // Current placeholders and width placeholders of a mode update.
    static constexpr uint32_t kKeepWord = 0xffffffffu;
    static constexpr uint32_t kMaxCurrent = 0xcafe;
    static constexpr uint32_t kCalCurrent = 0xca1b;
    static constexpr uint32_t kCalHalfWidth = 0xca1c;

    static constexpr uint32_t kPrintModeUpdates = 1u << 1;
    static constexpr uint32_t kPrintTables = 1u << 2;
    static constexpr uint32_t kDefaultFlags = 0x400;

    struct Slot {
        uint16_t mode = kSequenceEnd;
        uint16_t repeat = 0;
    };

    // projectorFlags bits of the safety, start and metadata parts.
    static constexpr uint32_t kPrintStart = 1u << 0;
    static constexpr uint32_t kNoRadarMessages = 1u << 3;
    static constexpr uint32_t kPrintMeta = 1u << 4;
    static constexpr uint32_t kPrintTemperature = 1u << 5;
    static constexpr uint32_t kPrintSafety = 1u << 6;
    static constexpr uint32_t kPrintSafetyQuery = 1u << 7;
    static constexpr uint32_t kErrorRecoveryValue = 1u << 8;
    static constexpr uint32_t kSetErrorRecovery = 1u << 9;
    static constexpr uint32_t kPatternChecks = 1u << 10;
    static constexpr uint32_t kIgnoreDepth = 1u << 16;
    static constexpr uint32_t kIgnoreRadar = 1u << 17;
    static constexpr uint32_t kNoQuietWindows = 1u << 18;
    static constexpr uint32_t kNoDriveRewrite = 1u << 19;

    // projectorStatus bits.
    static constexpr uint16_t kStatusErrorRead = 0x20;
    static constexpr uint16_t kStatusMonitorError = 0x40;
    static constexpr uint16_t kStatusSecondMonitorError = 0x80;
    static constexpr uint16_t kStatusThrottle = 0x100;
    static constexpr uint16_t kStatusNtcHot = 0x200;
    static constexpr uint16_t kStatusMonitorHot = 0x400;
    static constexpr uint16_t kStatusTemperatureFlag = 0x800;
    static constexpr uint16_t kStatusHazardPulse = 0x1000;
    static constexpr uint16_t kStatusHeldOff = 0x2000;
    static constexpr uint16_t kStatusPotentialDC = 0x4000;
    static constexpr uint16_t kStatusPotentialPC = 0x8000;

    // runState values.
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kStopRequested = 2;
    static constexpr uint32_t kPowerOffRequested = 4;

    static constexpr uint32_t kAllOnes = 0xffffffffu;
    static constexpr uint32_t kDotPatternCode = 0x1000;
    static constexpr uint32_t kGoodMonitorStatus = 0x15;

    CProjectorControl(CStrobeDriver* driver, ProjectorSensorPort* sensor,
                      const ProjectorFrame& frame, ProjectorCapturePort* capture = nullptr)
        : m_driver(driver), m_sensor(sensor), m_frame(frame), m_capture(capture) {}

    void ProjectorReset();
    void ProjectorInit();
    void ProjectorRelease();
    int ProjectorSpecGet(ProjectorSpec* spec);
    // A rating the capture filter read itself; a failed reading switches the projector off.
    void SpecTaken(const ProjectorSpec& read, bool ok);
    void ProjectorLUTUpdate(ProjectorMode* mode, uint32_t index, uint32_t repeat);
    // Capture command 143: `count` mode indices and their repeats. 1, and nothing changes, for
    // a sequence whose control table would be longer than kMaxControlEntries.
    int ProjectorSequenceSet(const uint16_t* modes, const uint16_t* repeats, uint32_t count);
    int ProjectorSeqCreate(bool arm);
    // 1, and the table in force stays, when the sequence and the filler frames would need more
    // than kMaxControlEntries entries.
    int ProjectorBuildCtrlTbl();
    void ProjectorCtrlUpdate(std::vector<IRProjectorControl> table, uint32_t length);
    void ProjectorControl();
    // The driver's outputs: `action` is handed to the driver when switching on; switching off
    // puts it in standby (kept programmed unless `action` is the switch-off request 6).
    void ProjectorDeviceControl(bool on, uint32_t action);
    // Property 0x509: the filler frames before each pattern frame, plus one; 0 is ignored, and
    // so is a value whose control table would be longer than kMaxControlEntries (1).
    int DarkFramesSet(uint32_t value);
    // Property 0x5a2: a change of the drive-rewrite bit switches the output stage first.
    void ProjectorFlagsSet(uint32_t value);

    // Errors, history and the eye-safety pulse limit.
    void ProjectorErrorFilter(uint32_t code);
    void ProjectorConfigCheck(int mode);
    int ProjectorSafetyCheck();
    void TambourSafetyUpdate();
    void PDESafetyUpdate(uint32_t report, uint32_t value, uint64_t timeCode);
    void ProjectorSafetyQuery(uint32_t* state, uint32_t* offCount, uint32_t* detail);

    // The radar's quiet windows.
    int ProjectorTambourSignal(uint32_t state, uint32_t type, uint32_t value);
    void ProjectorUpdateTambourWindow(bool timerDriven = false);
    // The projector timer's signal on the capture task: a window's end.
    void ProjectorTimerSignal(bool timerDrivenFrame);
    // The stream's first frame, lit on the projector timer's signal ahead of the sensor's first
    // frame: the sequence's step and the quiet window after it, which ends 7 ms sooner than a
    // sensor frame's, since the sensor's first pulse follows the timer by less than a frame.
    void ProjectorTimerFrame();
    // Exposure control's tambour message: a state to send, or (second word 0) the close.
    void ProjectorTambourRequest(uint32_t word0, uint32_t word1);

    // Test scripts: 0, -5 for no text, -1 when memory runs out.
    int CmdProjectorScriptSet(const char* text, uint32_t length, uint64_t channel);
    void ProjectorScriptEnable();
    void TestMiscUpdate(bool start);

    // Start, stop and power.
    void ProjectorPowerOn();
    void ProjectorPowerOff();
    void ProjectorStart();
    void ProjectorStop(bool full);

    // The projector section of a frame's host metadata: the control half when the frame's
    // buffer is taken, the error half when the frame is done.
    void ProjectorMetaUpdate(bool control, sCIspMetaDataSharedProjector* section);

    // Set by the capture filter before each frame's projector calls.
    uint64_t frameStartUs = 0;
    uint32_t frameLengthUs = 0;
    uint32_t frameRate = 0;       // 1/256 frame per second
    float sensorTemperature = 0;  // C, as the capture filter read it at the frame's start
    bool streaming = false;
    // The capture filter's own frame metadata words that the projector sets.
    uint32_t metaIlluminationType = 0;

    // State the neighbouring parts of the projector control share.
    uint32_t projectorFlags = kDefaultFlags;
    uint32_t runState = 0;
    uint32_t controlLength = 0;
    uint32_t controlIndex = 0;
    uint8_t armed = 0;
    uint8_t darkFrames = 0;
    std::array<Slot, kModeCount> sequence{};
    ProjectorAERequest request{};
    uint32_t coldLevel = 255;
    ProjectorSpec spec{};
    // The module's rating was read: without it no check has its limits, so the projector is
    // kept off until a reading succeeds.
    bool specRead = false;
    // Entries 0-63, the filler entry, then the current-control record.
    std::vector<IRProjectorControl> modeTable;
    IRProjectorControl* currentControl = nullptr;
    // `controlLength` entries and the transition entry.
    std::vector<IRProjectorControl> controlTable;
    uint32_t tambourState = 255;
    uint32_t logLevel = 0;

    // Errors and history.
    uint16_t projectorStatus = 0;
    uint64_t errorTime = 0;  // us, the last strobe-error interrupt
    uint64_t pulseStart = 0;
    uint64_t latchTime = 0;
    uint64_t configTime = 0;
    uint64_t lastFrameStart = 0;
    uint64_t firstPulseStart = 0;
    uint64_t offSince = 0;
    uint64_t firstPatternStart = 0;
    uint64_t firstFloodStart = 0;
    uint32_t framePulseWidth = 0;
    uint16_t historyFlags = 0;
    uint8_t patternRun = 0;
    uint8_t floodRun = 0;
    std::array<ProjectorHistoryEntry, 16> history{};
    uint16_t historyNext = 0;
    uint16_t historyLast = 0;
    ProjectorUsageSums usage{};
    uint32_t errorFilterMode = 0;
    // The earlier capture family traces each enable's polls and prints the trace when the driver
    // reports a state outside 1 to 3 or never reaches idle.
    bool enableTraced = false;
    uint32_t projectorErrorCount = 0;
    uint32_t overcurrentCount = 0;
    uint32_t overcurrentFrames = 0;
    uint32_t throttleWord = 0;
    uint32_t errorWord1 = 0;
    uint32_t errorWord2 = 0;
    ProjectorSafetyState safety{};

    // Start and power.
    uint8_t monitorStatusValid = 0;
    uint32_t monitorStatus = kAllOnes;
    bool timerHeld = false;
    bool radarLinkOpen = false;
    uint32_t metaTambourState = 255;
    uint32_t metaTambourWindow = 0;
    uint32_t metaTemperatureWord = 0;

    // The radar's quiet windows.
    int32_t quietWindowMin = 2020;  // us + 1020; property 0x5a3
    int32_t quietWindowLen = 0;
    uint32_t lastSignalFrameLength = 0;
    uint32_t lastTambourType = 0;
    uint32_t pendingTambourState = 255;
    int32_t windowStartOffset = 0;
    int16_t openWindows = 0;
    uint64_t timerTimeUs = 0;     // the last projector-timer interrupt
    bool timerSignalNow = false;  // a late monitor-capture request, to be served at once

    // Test scripts.
    struct ProjectorMiscScriptEntry {
        uint16_t frameRate, gain, value4, value5, value6, value3, index;
    };
    std::vector<IRProjectorControl> controlScript;
    std::vector<ProjectorMiscScriptEntry> miscScript;
    uint32_t miscScriptIndex = 0;
    // The sensor settings a misc script drives, as the capture filter keeps them.
    uint32_t pendingFrameRate = 0;
    uint32_t frameRateInEffect = 0;
    uint16_t analogGain = 0;
    // What a misc script's frame gives the frame's own metadata: the analog gain and the frame
    // rate (8.8) in effect for it, and the sensor's frame length in lines with them; 0 leaves a
    // word as the capture filter wrote it. Pending until the capture filter copies them.
    bool metaMiscPending = false;
    uint16_t metaGain = 0;
    uint16_t metaFrameRate = 0;
    uint32_t metaFrameLength = 0;

private:
    class Guard;
    void RefreshSpec();
    void ApplyGroup(const ProjectorMode& from, ProjectorMode& into, uint32_t group,
                    ProjectorMode& caller);
    uint32_t ResolveCurrent(uint32_t word, uint32_t group) const;
    void SwitchOff();
    uint32_t NextIndex(const IRProjectorControl& applied);
    void PrintTables() const;
    void ApplyControl();
    ProjectorMode ModeInEffect() const;
    uint64_t Now() const;
    void Notify(uint32_t kind, uint32_t value);
    void ClearRunFields();
    void EnableAndPoll();
    void EnableTraceAdd(uint8_t raw);
    void EnableTracePrint() const;
    void HistoryDump(int mode);
    void ReadTemperatures(uint8_t readMonitor);
    void RadarLinkClose();
    uint16_t NextPatternCode() const { return history[historyNext].patternCode; }

    CStrobeDriver* m_driver;
    ProjectorSensorPort* m_sensor;
    // The polls of the enable under way, kept when `enableTraced` is set.
    struct EnableTraceEntry {
        uint8_t state;
        uint8_t sensor;
        uint32_t us;
    };
    static constexpr size_t kEnableTraceEntries = 104;
    std::array<EnableTraceEntry, kEnableTraceEntries> m_enableTrace{};
    size_t m_enableTraceCount = 0;
    ProjectorFrame m_frame;
    ProjectorCapturePort* m_capture;
    std::unique_ptr<CMutex> projectorLock;
    sProjectorTemperature m_temperature{};
};
