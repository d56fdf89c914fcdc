#pragma once

// The camera command controller. Every host frame passes one table of commands (id, name, least
// length, handler); the frame's length and, for a channel command, its channel are checked once
// here, before any handler runs. Global commands drive the main state machine; channel commands
// are admitted by the main machine's state and run through the addressed channel's machine.
// Every frame is answered exactly once, through the answer sink.

#include <cstddef>
#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/abi/commands.h"
#include "camera/common/util/proc_windows.h"
#include "camera/controller/channel_record.h"
#include "camera/controller/multicam_session.h"
#include "kfx/core/CFSM.h"
#include "kfx/os/heap.h"

class CBufferPoolDynamic;
class CBufferPoolDynamicDummy;
class CBufferPoolDynamicManager;

class CAEBase;
class CAlgoControl;
class CAWBBase;
class CAFBase;
class CPDAF;
namespace PDAF::PixelEngine {
class RemoteHost;
}
class CFlowBase;
class CFEStat;
class CFrameHistory;
class CICBase;
class CLensController;
class CBlurM;
class CDepthHistProc;
class CVisionResize;
class CLSC;
class CLTM;
class CToneCurve;
class CIspEngineAgent;
class CIspController;
class CPipe;
struct kfxMsg;
struct sCIspCmdConfigGet;
struct sCIspCmdGlobalWord;
struct sCIspCmdWardenControlSet;

// What the controller asks of the generation controller behind it: set-up, start, stop and
// tear-down of the camera and of its channels. Each returns 0 on success.
class IIspChannels {
public:
    virtual ~IIspChannels() = default;
    // Also `ChannelSensorInfoFlagGet`: the channel has a sensor.
    virtual bool SensorPresent(size_t channel) = 0;
    virtual int Setup(uint32_t startMask) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int TearDown(uint32_t startMask) = 0;
    virtual int Reset() = 0;
    // The processor woke from a suspend: every channel's record notes it.
    virtual void Resume() {}
    // Prints the DMA engines of the channels' capture and statistics.
    virtual void DMAInfo() {}
    // Refreshes what the flow keeps of the channel's sensor, which chooses its filters.
    virtual void ChannelSensorInfoUpdate(size_t) {}
    // Starts the channel's capture hardware ahead of its set-up, which waits for it.
    virtual int ChannelHardwareSetup(size_t) { return 0; }
    virtual int ChannelSetup(size_t channel) = 0;
    virtual int ChannelTearDown(size_t channel) = 0;
    virtual int ChannelReset(size_t channel) = 0;
    virtual int ChannelStart(size_t channel) = 0;
    virtual int ChannelStop(size_t channel, bool standby) = 0;
    // A command that needs a set-up channel; -1 for an id that no family serves.
    virtual int ChannelCommand(uCIspCmd* frame, uint32_t length, uint32_t* replyLength) = 0;
    // The generation serves this id itself, in place of the controller's own handler.
    virtual bool ServesChannelCommand(uint16_t) const { return false; }
    // The least frame length of an id the generation serves; 0 for one it does not.
    virtual uint32_t ChannelCommandLeastLength(uint16_t) const { return 0; }
    // The channel's capture interface, through which the commands aimed at its sensor go; null
    // while the channel has none.
    virtual CICBase* ChannelCapture(size_t) { return nullptr; }
    // The channel's exposure filter; null while the channel has none. Also the channel record's
    // `aeFilter`: the flow holds the channel's filters and the controller asks it for them.
    virtual CAEBase* ChannelExposure(size_t) { return nullptr; }
    // The channel's white-balance filter; null while the channel has none. Also `awbFilter`.
    virtual CAWBBase* ChannelWhiteBalance(size_t) { return nullptr; }
    // The channel's lens-shading and tone-curve filters; null while the channel has none. Also
    // `lscObject`, `toneCurve` and `ltmObject`.
    virtual CLSC* ChannelLensShading(size_t) { return nullptr; }
    virtual CToneCurve* ChannelToneCurve(size_t) { return nullptr; }
    virtual CLTM* ChannelLocalToneMapping(size_t) { return nullptr; }
    // The settings interface of the channel's front-end statistics.
    virtual CFEStat* ChannelStatistics(size_t) { return nullptr; }
    // The statistics unit of the channel's partner pipe (channel 1 for channel 0, channel 0 for
    // any other) while the channel's statistics also run on it; null otherwise.
    virtual CFEStat* PartnerStatistics(size_t) { return nullptr; }
    // The channel's host-fed pool of `kind`; null for a kind the channel lacks.
    virtual CBufferPoolDynamic* ChannelPool(size_t, size_t) { return nullptr; }
    // The exchange through which buffers go back to the host; null without one.
    virtual CBufferPoolDynamicManager* HostPoolManager() { return nullptr; }
    // What each processing window filed for the channel carries of it (the side-by-side and
    // binning flags); the masks are the caller's to set.
    virtual sProcWindowSetArgs ChannelWindowArgs(size_t) { return {}; }
    // The active output of the channel's selected configuration, in pixels; false without one.
    virtual bool ChannelSensorSize(size_t, uint32_t*, uint32_t*) { return false; }
    // What the back-end scaler of output 0 or 1 reads, in pixels: the output's crop; false while
    // the channel has no picture to crop.
    virtual bool ScalerInputSize(size_t, eBackEndOutput, uint32_t*, uint32_t*) { return false; }
    // The debug level of the channels' controller, which gates its warnings.
    virtual int ChannelsDebugLevel() { return 0; }
    // The frame history that keeps the channel's recent frames; null without one.
    virtual CFrameHistory* ChannelFrameHistory(size_t) { return nullptr; }
    // The lens controller that runs the channel's lens; null for a channel without one.
    virtual CLensController* ChannelLensController(size_t) { return nullptr; }
    // The channel's focus filter; null for a channel without one.
    virtual CAFBase* ChannelFocus(size_t) { return nullptr; }
    // The phase-detection filter that serves the channel; null without one.
    virtual CPDAF* ChannelPDAF(size_t) { return nullptr; }
    // The engine agent that serves every channel; null for a flow without one.
    virtual CIspEngineAgent* EngineAgent() { return nullptr; }
    // The back end's flows, shared by every channel: 0 the video flow, 1 the still flow; null
    // for one that the generation lacks.
    static constexpr size_t kBackEndFlowCount = 2;
    virtual CFlowBase* BackEndFlow(size_t) { return nullptr; }
    // The channel's algorithm control; null while the channel has none.
    virtual CAlgoControl* ChannelAlgoControl(size_t) { return nullptr; }
    // The multi-band noise reduction's buffers, sized for the channel's stored output, are
    // taken before its mode 1 runs. 0 on success, -1 for a flow without them.
    virtual int MBNRBuffersRequest(size_t) { return -1; }
    // The video flow's output to the visual-inertial block of the channel is bound again or
    // taken away; a flow without one has nothing to do. 0 on success.
    virtual int VioOutputBind(size_t, bool) { return 0; }
    // The channel's vision resizer, which feeds its vision statistics; null without one.
    virtual CVisionResize* ChannelVisionResize(size_t) { return nullptr; }
    // The channel's blur metric; null for a channel without focus.
    virtual CBlurM* ChannelBlurMetric(size_t) { return nullptr; }
    // The time-of-flight channel's depth-histogram filter; null on other channels.
    virtual CDepthHistProc* ChannelDepthHistogram(size_t) { return nullptr; }
    // The host's switch that forces the sensor to crop for a zoom: the channel's crop option is
    // taken again from the tuning of its configuration, and the switch read back. A channel
    // without a record keeps nothing.
    virtual void SensorCropForceSet(size_t, bool) {}
    virtual bool SensorCropForced(size_t) { return false; }
    // The channel's stream is marked as one through memory (mode 3), until it stops.
    virtual void MemoryStreamMarkSet(size_t, bool) {}
    // A configuration of the channel's sensor is selected, and its number.
    virtual bool ChannelConfigSelected(size_t) { return false; }
    virtual uint32_t ChannelConfigNumber(size_t) { return 0xFFFF; }
    // The exposure's frame-length bound for a frame-rate limit (Q8) of the selected
    // configuration: the shortest frames for a maximum, the longest for a minimum. 0 on success.
    virtual int AEMinMaxFrameRateSet(size_t, uint32_t, bool) { return -1; }
    // The exposure set up again for the selected configuration as the sensor now runs it, after
    // a change of its pixel clock. 0, or -1 without a selected configuration or a sensor.
    virtual int AEReconfigure(size_t) { return -1; }
    // Output `output` of the channel as the host configured it: BufferOutputConfigure sizes the
    // output's host pools by the planes of its format, OutputConfigSet has the back end produce
    // it. OutputCropSet crops the output. Each 0 on success; OutputConfigSet's is the back end's
    // configuration, whether or not a running stream takes the output up at once.
    virtual int BufferOutputConfigure(size_t, eBackEndOutput, const sOutputConfig&) { return -1; }
    virtual int OutputConfigSet(size_t, eBackEndOutput, const sOutputConfig&) { return -1; }
    virtual int OutputCropSet(size_t, eBackEndOutput, const sOutputRect&) { return -1; }
    // After a capture crop: a channel whose front-end scaler adjusts itself to the crops and
    // whose scaler size the host set sizes it again. 0 on success, and where there is nothing
    // to adjust.
    virtual int FrontEndAdjust(size_t) { return 0; }
    // The channel's exposure control or white balance goes on or off: its filter, where the
    // channel has one, starts or stops on the channel. 0 on success.
    virtual int AEEnable(size_t, bool) { return -1; }
    virtual int AWBEnable(size_t, bool) { return -1; }
    // Pool `kind` of the channel stops keeping released buffers and gives back every buffer it
    // holds to the host. 0 on success, -1 for a pool the channel lacks.
    virtual int PoolReturn(size_t, size_t) { return -1; }
    // The channel's pools keep the buffers released to them (1: those whose sender asks for it,
    // 2: every one) or give them back to the host (0). 0 on success, -1 for a channel without
    // pools.
    virtual int BufferRecycle(size_t, int) { return -1; }
    // Whether the channel's capture writes into the flow's own raw buffers (on) or into the
    // host's raw pool.
    virtual void LocalRawBufferSet(size_t, bool) {}
    // The pipeline's clock is asked for again after a channel's frame rate or place in a
    // synchronised group changed; `skipRatios` are the slaves' frame-skipping ratios by channel.
    // Without a generation's own, nothing is asked for and the log says so.
    virtual int PipelineFrequencyRequest(size_t, const uint32_t (&)[kCameraChannelCount]);
    // Whether the controller has its back channel to the host; without one no clock is asked for.
    virtual void HostBackChannelSet(bool) {}
    // The host's pixel-engine procedures over that back channel, for the phase-detection filter's
    // remote runs; null without it.
    virtual void PixelEngineHostSet(PDAF::PixelEngine::RemoteHost*) {}
    // The exposure bracketing mode that the host set for the channel's brackets.
    virtual void ExposureBracketingModeSet(size_t, uint32_t) {}
    // Where the controller keeps the channel's exposure record, whose table of type 4 each
    // configuration select gives the exposure again; null while there is no controller.
    virtual void ExposureTableKept(size_t, const sChannelExposure*) {}
    // Where the controller keeps the channel's tone record, whose sensor noise models each
    // configuration select gives the noise-model service; null while there is no controller.
    virtual void ToneRecordKept(size_t, sChannelTone*) {}
    // Where the controller keeps the channel's output record, which the host's output gets
    // answer from and which a channel reset returns to the configuration's defaults; null while
    // there is no controller.
    virtual void OutputRecordKept(size_t, sChannelOutputs*) {}
    // Where the controller keeps the channel's property record, whose high-rate focus flag each
    // configuration select gives the capture; null while there is no controller.
    virtual void PropertiesKept(size_t, const sChannelProperties*) {}
    // The name that the channel commands' log lines carry.
    virtual const char* ChannelsName() const { return "ISP"; }
    // The controller's notification pipe of the channel goes to its capture filter (null takes
    // it away). 0 on success.
    virtual int NotificationPipeInstall(size_t, CPipe*) { return 0; }
    // The capture filter of the channel reported a sensor context switch.
    virtual int ContextSwitchNotification(size_t, const void*) { return -1; }
    // Fills the host's multi-camera session-status frame (its record) from the cameras that
    // stream in synchronised groups. Also `ProcessMultiCamSessionStatusCommand`.
    virtual int MultiCamSessionStatusGet(uCIspCmd*) { return -1; }
    // The host's multi-camera zoom frame of `length` bytes: each entry's channel zooms its
    // outputs by the entry's factors, in the synchronised group it belongs to. 0 on success.
    virtual int MultiCamZoom(uCIspCmd*, uint32_t) { return -1; }
    // The image flow's streaming-mode word of the channel.
    virtual uint32_t FlowStreamingMode(size_t) { return 0; }
    // How the channel's sensor interface writes raw pixels (0 packed, 1 in 16-bit containers).
    virtual void RawPackTypeSet(size_t, uint32_t) {}
    // The host's streaming mode for the channel, which the next configuration select takes in
    // place of the tuning's. 0, or -1 without such a channel.
    virtual int StreamingModeOverrideSet(size_t, uint32_t) { return -1; }
    // The selected configuration's highest frame rate (Q8), 0 before a selection.
    virtual uint16_t ChannelMaxFrameRate(size_t) { return 0; }
    // The host's preview frame rate (Q8): the channels' decimation thins the preview to it.
    virtual void SetPreviewFrameRate(uint16_t) {}
    // The channels that the host opened together (their count as the host gave it, and their
    // mask), which the decimation tables and the temporal filter's references take into account.
    virtual void ActiveChannelsSet(uint32_t, uint32_t) {}
    // The host opened a multi-camera session of `count` channels (`mask`) in the synchronised
    // groups `groupOf` (six channels; 0xFF none), or ended it: the session's channels then stop
    // working together.
    virtual void MultiCamSessionSet(bool, uint32_t, uint32_t, const uint8_t* /*groupOf*/) {}
    // The last active channel stopped: it is no multi-camera member any more and its exposure and
    // white balance work alone.
    virtual void MultiCamSessionLeave(size_t) {}
    // The host set the channel's auxiliary scaler pyramid: on, with chroma, and its levels.
    virtual void AuxPyramidSet(size_t, bool, bool, uint8_t) {}
    // The host's session runs its channels as one synchronised group (`active`); `groupMask` is
    // its first group's channels.
    virtual void SyncGroupActiveSet(bool, uint32_t) {}
    // The image flow's face detection of the channel: `mask` bit 0 the detector behind the
    // algorithm control, bit 1 the face networks. Enable and disable answer the flow's status,
    // start and stop change nothing in the flow; -1 without a flow.
    virtual int FlowFDEnable(size_t, uint32_t) { return -1; }
    virtual int FlowFDDisable(size_t, uint32_t) { return -1; }
    virtual int FlowFDStart(size_t, uint32_t) { return -1; }
    virtual int FlowFDStop(size_t, uint32_t) { return -1; }
    // The bytes of one face-detection buffer of the flow; 0 without a flow.
    virtual size_t FlowFDBufferOutputSize() { return 0; }
    // The scene analysis's neural detector on or off for the channel, in place of the detector
    // behind the algorithm control. 0 on success.
    virtual int FlowConfigQnfd(uint32_t, size_t) { return -1; }
    // The channel's sensor as the capture filter reports it: its kind (1 infrared). The capture
    // filter's status, -1 without one.
    virtual int ChannelSensorKind(size_t, uint32_t*) { return -1; }
    // The focus actuator's native limits as the module's hardware information gave them, before
    // any shift; false for a channel whose module has no actuator.
    virtual bool ChannelNativeFocusLimits(size_t, uint16_t*, uint16_t*) { return false; }
    // Where the controller keeps the channel's face-detection record, whose crop and detector
    // input the channel's geometry updates; null while there is no controller.
    virtual void FaceDetectionRecordKept(size_t, sChannelFaceDetection*) {}
    // The host's detection window (the record's offsets and ratios) applied: the detector reads
    // the front-end scaler from then on, over the crop and at the input size that the window and
    // the channel's geometry give. The capture's status, -1 without a selected configuration or
    // a capture.
    virtual int FDInputSizeConfig(size_t) { return -1; }
    // The detector's crop in thousandths of the sensor's active area (x, y, width, height);
    // -1 without a selected configuration.
    virtual int FDWindowGet(size_t, uint16_t (&)[4]) { return -1; }
    // The host's synchronised mode went on or off (the controller's `multiCamEnabled`): each
    // configuration then applied names the channel's 3A master by it.
    virtual void SyncModeSet(bool) {}
};

// One row of the host command table. A global command's channel is not checked.
struct sHostCommand {
    uint16_t id;
    const char* name;
    uint16_t leastLength;  // bytes of the frame, header included
    bool channel;          // a channel command: the channel number is checked
    // Runs the command; 0 on success, 1 "not accepted now", any other value a failure. Writes
    // the answer's length (0: the frame's header only). A channel command's handler runs once
    // its channel's machine admitted it, and any result but 0 is a failure; a channel command
    // without a handler is the generation controller's.
    int (*handler)(CIspController& controller, uCIspCmd* frame, uint32_t length,
                   uint32_t* replyLength);
};

class CIspController : public CHeapAllocated {
public:
    // The name the controller's own lines carry: that of the command controller it serves.
    static constexpr const char* kName = "ISP";
    // Called once per frame with its answer: the frame rewritten in place, its status set, and
    // the answer's length.
    using AnswerSink = void (*)(void* context, uCIspCmd* frame, uint32_t replyLength);

    struct sConfig {
        size_t channelCount = kCameraChannelCount;
        uint32_t timestampFrequency = 0;  // of the ISP's time code, in Hz
        uint32_t platformId = 0;          // picks the channels of a START with mode 0
        // Bit n: channel n's rails stay on at power-on (the board's word); every other channel's
        // rails are turned off then.
        uint32_t keepPoweredChannels = 0;
        AnswerSink answer = nullptr;
        void* answerContext = nullptr;
    };

    enum eMainState : int { kMainOff = 0, kMainReady = 1, kMainReadyIdle = 2, kMainStarted = 3 };
    enum eMainEvent : int { kStart = 0, kStop = 1, kReset = 2, kPowerOn = 3, kPowerOff = 4 };
    enum eChannelState : int {
        kChIdle = 0,
        kChSetUp = 1,
        kChReady = 2,
        kChStandby = 3,
        kChStreaming = 4
    };
    enum eChannelEvent : int {
        kChStart = 0,
        kChStop = 1,
        kChStandbyEvent = 2,
        kChReset = 3,
        kChCmd = 4,
        kChCmdAny = 5,
        kChSetup = 6,
        kChTearDown = 7
    };

    // Builds both machines and powers the controller on. `fsm` is the framework's machine
    // manager; `channels` stays the caller's. Without it no channel has a sensor, so none is set
    // up and START and STOP have nothing to start or stop.
    CIspController(CFSM& fsm, IIspChannels* channels, const sConfig& config);
    ~CIspController();
    CIspController(const CIspController&) = delete;
    CIspController& operator=(const CIspController&) = delete;

    bool valid() const { return m_main != nullptr; }

    // One frame from the host: `length` bytes of it hold the command, `capacity` bytes may hold
    // the answer. Answers it once.
    void Process(uCIspCmd* frame, uint32_t length, uint32_t capacity);

    int MainState() const;
    int ChannelState(size_t channel) const;
    uint32_t startedMask() const { return m_startedMask; }

    // The table, sorted by id; null for an id that is not in it.
    static const sHostCommand* Find(uint16_t id);
    static size_t CommandCount();

    // The channels that a START with mode 0 starts on a platform; `current` where it names none.
    static uint32_t DefaultStartMask(uint32_t platformId, uint32_t current);

    // What the channel commands reach: the channel's capture interface, exposure and
    // white-balance filters (null without one),
    // whether a configuration is selected, and the sensor orientation that the host installed.
    CICBase* Capture(size_t channel) const;
    CAEBase* Exposure(size_t channel) const;
    CAWBBase* WhiteBalance(size_t channel) const;
    CFrameHistory* FrameHistory(size_t channel) const;
    CLensController* LensController(size_t channel) const;
    CAFBase* Focus(size_t channel) const;
    CPDAF* PhaseDetection(size_t channel) const;
    // The bytes an answer may take in the frame being served (its room), 0 between frames.
    uint32_t FrameCapacity() const { return m_capacity; }
    bool ConfigSelected(size_t channel) const;
    int AEEnable(size_t channel, bool on);
    int AWBEnable(size_t channel, bool on);
    const char* ChannelsName() const;
    uint32_t SensorOrientation(size_t channel) const { return m_channel[channel].orientation; }
    void SensorOrientationSet(size_t channel, uint32_t value) {
        m_channel[channel].orientation = value;
    }

    // The generation controller behind this one; null without one.
    IIspChannels* Channels() const { return m_channels; }
    bool Streaming(size_t channel) const { return ChannelState(channel) == kChStreaming; }
    // What the host configured of the channel's outputs.
    sChannelOutputs& Outputs(size_t channel) { return m_channel[channel].outputs; }
    sChannelColorCal& ColorCal(size_t channel) { return m_channel[channel].colorCal; }
    sChannelExposure& ExposureRecord(size_t channel) { return m_channel[channel].exposure; }
    sChannelTone& ToneRecord(size_t channel) { return m_channel[channel].tone; }
    sChannelCapture& CaptureRecord(size_t channel) { return m_channel[channel].capture; }
    sChannelProperties& PropertyRecord(size_t channel) { return m_channel[channel].properties; }
    // The controller-wide switches of properties 0x07 to 0x09 and 0x710.
    void ControllerFlagSet(uint32_t property, bool on) { m_flags[FlagIndex(property)] = on; }
    bool ControllerFlag(uint32_t property) const { return m_flags[FlagIndex(property)]; }
    sChannelSync& SyncRecord(size_t channel) { return m_channel[channel].sync; }
    sChannelBuffers& BuffersRecord(size_t channel) { return m_channel[channel].buffers; }
    sChannelFaceDetection& FaceDetectionRecord(size_t channel) { return m_channel[channel].faces; }
    sChannelFocus& FocusRecord(size_t channel) { return m_channel[channel].focus; }
    sSyncGroups& SyncGroups() { return m_sync; }
    size_t ChannelCount() const { return m_config.channelCount; }

    // The host suspended the channel's exposure updates.
    bool ExposureSuspended(size_t channel) const { return m_channel[channel].aeSuspended; }
    void ExposureSuspendedSet(size_t channel, bool on) { m_channel[channel].aeSuspended = on; }

    // The environment's suspend hook: 0 puts the camera to rest before the processor sleeps, any
    // other value restores it on waking. `SuspendWrapper` is the hook's entry, with the controller
    // as its argument.
    void SuspendHook(int resume);
    static void SuspendWrapper(void* controller, int resume);
    // The last frame is one that the host does not wait for: it gets no answer at all.
    bool Unanswered() const { return m_unanswered; }
    // A POWER_DOWN came: the processor is to shut down now; true once per request.
    bool TakePowerDownRequest() {
        const bool requested = m_globals.powerDownPending;
        m_globals.powerDownPending = false;
        return requested;
    }
    // A SUSPEND was answered and the processor is to sleep now; true once per request.
    bool TakeSuspendRequest() {
        const bool requested = m_suspendRequested;
        m_suspendRequested = false;
        return requested;
    }

    // The host's replay buffers, linked as buffers of the firmware's: made at the first replay
    // from host buffers, the controller's.
    CBufferPoolDynamicDummy* ReplayLinks();
    // A START during which the ISP's time code advanced more than 11 ticks a microsecond of the
    // system's time.
    static constexpr bool FasterIspTimer(uint64_t ispTicks, uint64_t microseconds) {
        return ispTicks > 11 * microseconds;
    }

    static constexpr uint32_t kTraceEnableLength = 12;
    // The kinds of the capture filter's notifications, and the device that a focus driver's
    // failure resets.
    static constexpr uint32_t kNotificationFrameDoneTimeout = 0;
    static constexpr uint32_t kNotificationContextSwitch = 1;
    static constexpr uint32_t kNotificationFocusDriverFailed = 2;
    static constexpr uint32_t kCaptureFocusDevice = 1;
    static constexpr size_t kCommandLogEntries = 16;
    // The neural accelerator's endpoint that the host's set sets up: the client sends all its
    // requests and takes all its buffers on endpoint 0, and the set's frame names none.
    static constexpr unsigned kNxrEndpoint = 0;
    // The motion coprocessor's endpoints: motion data, control and the projector state.
    static constexpr unsigned kMotionEndpoints = 3;

    // What the global commands keep between frames; RESET leaves it.
    struct sGlobalState {
        bool printing = false;
        uint64_t hostClock = 0;  // CISP_CMD_CLOCK_SET
        // The clock correlation pair of the motion coprocessor: two slots, the one readers take
        // (current) and the one written next (0xFF before the first); nothing changes while
        // the lock word is set.
        struct {
            uint64_t first, second;
        } pair[2] = {};
        uint8_t pairCurrent = 0;
        uint8_t pairNext = 0xFF;
        uint32_t pairLock = 0;
        uint16_t previewFrameRate = 0xFFFF;  // Q8; 0xFFFF until the host sets one
        uint32_t rpcCheckId = 0;
        bool rpcCheckPending = false;
        bool powerDownPending = false;
        // The rings that the neural-accelerator endpoint's set wired: its unset unwires these,
        // whatever rings the unset names.
        struct sWiredRings {
            bool wired;
            uint32_t readAddress, readLength, writeAddress, writeLength;
        } nxrRings = {};
        // The rings that each motion endpoint's set wired (a write ring of length 0 when it had
        // none): the tear-down of the motion rings unwires these.
        sWiredRings motionRings[kMotionEndpoints] = {};
    };
    sGlobalState& Globals() { return m_globals; }
    // A CISP_CMD_SET_ISP_RPC_CHECK_CMD was answered: the back channel's check is due now, with
    // the request id. True once per request.
    bool TakeRpcCheck(uint32_t* id) {
        const bool pending = m_globals.rpcCheckPending;
        m_globals.rpcCheckPending = false;
        *id = m_globals.rpcCheckId;
        return pending;
    }

    // The multi-camera session. SetStatsMaster makes the channel its capture's statistics
    // master; MaxDataRateGet gives each channel of the mask its sensor link's rate (0 without a
    // sensor); SessionEnd closes the session.
    sMultiCamSession& Session() { return m_session; }
    int SetStatsMaster(size_t channel, uint32_t mode);
    bool UseWideAsStats3AMaster() const { return UseWideAsStats3AMaster(m_sync.on); }
    // The wide camera's statistics are every camera's 3A statistics: the board's statistics
    // master is channel 0, in a mode, and a synchronised mode runs (`syncOn`).
    static bool UseWideAsStats3AMaster(bool syncOn);
    void MasterChannelReset(size_t channel);
    int MaxDataRateGet(uint32_t mask, uint32_t count, int64_t* rates);
    void SessionEnd();
    // A stopped (`stopped`) or torn-down channel leaves the active channels. A stop leaves them
    // as they are while a session is open; when the last active channel stops, the channel
    // leaves the session's groups and the exposure and white balance leave the session.
    void ActiveChannelRemove(size_t channel, bool stopped);
    // Within a multi-camera session, after `channel` selected a configuration: the slave beside
    // its master (channel 1 of master 0, 0 of master 1, else 3) skips down to a tenth of the
    // master's highest frame rate, unless the host fixed the slave's ratio. The capture's status,
    // 0 when nothing was to be done.
    int SlaveCameraFrameSkippingControl(size_t channel);
    // The pipeline's clock asked for again with the channels' frame-skipping ratios; 0 without
    // a generation.
    int PipelineFrequencyRequest(size_t channel);

    // The channel's notification pipe, installed with the channel's set-up; null for none.
    void NotificationPipeSet(size_t channel, CPipe* pipe) { m_channel[channel].notify = pipe; }
    // A message of the channel's notification pipe, in the controller's task: a frame-done
    // time-out or a focus driver's failure goes to the host, a context switch to the generation.
    void NotificationProcessor(size_t channel, const kfxMsg& message);
    int NotificationAckProcess(size_t channel, uint32_t notification);

    // The command's name; "UNKNOWN ID", with the error, for a number that has none.
    static const char* CmdStringGet(uint16_t id);

    // A channel frame run on the channel's commands directly, without the machines and without
    // an answer: the table's handler, or the generation's. 0 on success.
    int ChannelCommandDispatch(uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
    // The descriptor words of the set file that the host last loaded on the channel.
    void SetFileDescriptorSet(size_t channel, uint32_t word0, uint32_t word1) {
        m_setFiles[channel][0] = word0;
        m_setFiles[channel][1] = word1;
    }
    uint32_t SetFileDescriptor(size_t channel, size_t word) const {
        return m_setFiles[channel][word];
    }

    // The last frames that arrived, newest first, with the generation controller's report.
    void Info() const;
    static constexpr size_t kMaxTargets = 3;

private:
    // Also `sDSCControllerChannel`.
    struct sChannel {
        CIspController* controller;
        size_t number;
        void* machine;
        uint32_t orientation;  // the sensor's installed orientation
        bool aeSuspended;
        sChannelOutputs outputs;
        sChannelColorCal colorCal;
        sChannelExposure exposure;
        sChannelTone tone;
        sChannelCapture capture;
        sChannelProperties properties;
        CPipe* notify;
        sChannelSync sync;
        sChannelBuffers buffers;
        sChannelFaceDetection faces;
        sChannelFocus focus;
    };
    static constexpr size_t FlagIndex(uint32_t property) {
        return property == 0x710 ? 3 : (property - 0x07) & 3;
    }

    static int PowerOnEvent(void* context);
    static int StartEvent(void* context);
    static int StopEvent(void* context);
    static int ResetEvent(void* context);
    static int PowerOffEvent(void* context);
    static int ForcePowerOffEvent(void* context);
    static int ChannelCmd(void* context);
    static int ChannelCmdInvalid(void* context);
    static int ChannelSetupAction(void* context);
    static int ChannelResetAction(void* context);
    static int ChannelStartAction(void* context);
    static int ChannelTearDownAction(void* context);
    static int ChannelStopAction(void* context);
    static int ChannelStandby(void* context);
    // After a channel's stream stopped (`stopped` is still counted as streaming).
    static void PostCameraStopConfig(CIspController& c, size_t stopped);
    static void CmdQuickCallback(void* context, int status);
    static void ChCmdQuickCallback(void* context, int status);

    // ISP time-code ticks in seconds.
    double IspSeconds(uint64_t ticks) const;
    static int GlobalStart(CIspController& c, sCIspCmdGlobalWord& r, uint32_t,
                           uint32_t* replyLength);
    static int GlobalStop(CIspController& c, sCIspCmdGlobalWord& r, uint32_t,
                          uint32_t* replyLength);
    static int GlobalReset(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength);
    static int GlobalSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength);
    static int ConfigGet(CIspController& c, sCIspCmdConfigGet& r, uint32_t, uint32_t* replyLength);
    static int MultiSessionCreate(CIspController& c, uCIspCmd* frame, uint32_t,
                                  uint32_t* replyLength);
    static int MultiSessionDestroy(CIspController& c, uCIspCmd* frame, uint32_t length,
                                   uint32_t* replyLength);
    static int RpcEnable(CIspController& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength);
    static int TraceEnable(CIspController& c, sCIspCmdGlobalWord& r, uint32_t,
                           uint32_t* replyLength);
    static int WardenControlSet(CIspController& c, sCIspCmdWardenControlSet& r, uint32_t,
                                uint32_t* replyLength);

    static const sCFSMElem kMainTable[];
    static const sCFSMElem kChannelTable[];
    static const sHostCommand kCommands[];
    static const size_t kCommandCount;

    // Routes a channel frame through the channels' machines; the status of its one answer.
    eCIspCmdStatus RouteChannelCommand(uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
    // The channels a channel frame reaches: its own, or within a synchronised session the
    // statistics master or the channels of its group; at most kMaxTargets.
    size_t Targets(const uCIspCmd* frame, size_t* targets) const;
    // Whether the channel has the filter the command needs.
    bool Capable(size_t channel, uint16_t id) const;
    static constexpr uint32_t kSessionPlatform175 = 175;
    // Serves one frame of `length` bytes with room for `capacity` and answers it.
    void Serve(uCIspCmd* frame, uint32_t length, uint32_t capacity);
    // Posts an event and waits for its result; the machines run it before the post returns.
    int PostMain(int event);
    int PostChannel(size_t channel, int event);

    static eCIspCmdStatus StatusOf(int result);
    void Arrived(const uCIspCmd* frame, uint16_t id, const sHostCommand* row);

    // One frame of the command log: its id and channel (the channel count for a global one).
    // A channel command keeps its channel word as the host sent it, a bus number too.
    struct sCmdLogEntry {
        uint32_t sequence;
        uint16_t id;
        uint16_t channel;
        bool channelCommand;
    };

    CFSM& m_fsm;               // Also `mainFsm`.
    IIspChannels* m_channels;  // Also `genController`.
    sConfig m_config;
    void* m_main = nullptr;
    sChannel m_channel[kCameraChannelCount]{};
    sSyncGroups m_sync{};
    uint32_t m_startMask = 0;
    uint32_t m_startedMask = 0;
    // The generation controller's camera is set up (the first START did it).
    bool m_cameraSetUp = false;
    // The frame being served and what its machines answered.
    uCIspCmd* m_frame = nullptr;  // Also `lastCmd`.
    // A frame with less room than this is served from the controller's own copy, zero past the
    // host's bytes, so that no handler reads or writes beyond the host's frame.
    static constexpr uint32_t kFrameRoom = 32 * 1024;
    uCIspCmd* m_room = nullptr;
    uCIspCmd* m_answerTo = nullptr;  // the host's frame while its copy is served
    uint32_t m_length = 0;           // Also `lastCmdLength`.
    uint32_t m_capacity = 0;         // the room of the frame being served
    uint32_t m_replyLength = 0;      // Also `lastReplyLength`.
    int m_result = 0;
    bool m_resultSet = false;
    bool m_suspendRequested = false;
    bool m_unanswered = false;
    CBufferPoolDynamicDummy* m_replayLinks = nullptr;
    sCmdLogEntry m_commandLog[kCommandLogEntries]{};  // Also `commandLog`.
    uint32_t m_setFiles[kCameraChannelCount][2]{};
    uint32_t m_commandCount = 0;
    bool m_flags[4] = {};
    sGlobalState m_globals;
    sMultiCamSession m_session;
};
