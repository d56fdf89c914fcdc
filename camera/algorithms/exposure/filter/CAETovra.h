// The exposure control filter: one task serves every camera channel of one multi-channel use
// case. For each channel it owns an exposure engine, a flicker detector and a state machine that
// turns each frame into an event: ordinary control, the two preflash phases and the main flash of
// a flash capture, a forced convergence, or an illumination repeat sequence.
//
// Each frame arrives on the channel's input 0 as a buffer list: front-end statistics, the frame's
// sMetaData and its host metadata. The filter runs the engine and sends an sAEMetaDataExt to the
// capture filter on the channel's output; cameras of one multi-camera session get their exposure
// from the session's master. Input 1 carries exposure-ratio messages; a trigger on any input runs
// the commands that waited for the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/abi/statistics.h"
#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/CFlickerDetection.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"

enum class eAEMultiChUseCase : uint32_t {
    Single = 0,
    Infrared = 1,
    Front = 2,
    SingleAlt = 3,
    Dual = 4,
    Multi = 5,
};
inline constexpr size_t kAEUseCaseCount = 6;
inline constexpr size_t kAEMaxChannels = kTovraMaxChannels;

// The channel's state machine: the flash sequence's states, then the exposure's own.
enum eAEState : int {
    kAEStateStopped = kTovraStateIdle,
    kAEStateRunning = kTovraStateNormal,
    kAEStatePreflash1 = kTovraStatePreflash1,
    kAEStatePreflash1Settled = kTovraStatePreflash1Done,
    kAEStatePreflash2 = kTovraStatePreflash2,
    kAEStatePreflash2Settled = kTovraStatePreflash2Done,
    kAEStateMainFlash = kTovraStateMainFlash,
    kAEStateBracketing = 7,
    kAEStateBracketingFinished = 8,
    kAEStateBracketingSkip = 9,
    kAEStateForceToStable = 10,
    kAEStateRepeatSequence = 11,
};

enum eAEEvent : int {
    kAEEventStarted = kTovraEventStart,
    kAEEventCleanedUp = kTovraEventStop,
    kAEEventPreflash1Over = kTovraEventPreflash1Done,
    kAEEventPreflash1Frame = kTovraEventPreflash1Frame,
    kAEEventPreflash2Over = kTovraEventPreflash2Done,
    kAEEventPreflash2Frame = kTovraEventPreflash2Frame,
    kAEEventMainFlashFrame = kTovraEventMainFlashFrame,
    kAEEventFrame = kTovraEventFrame,
    kAEEventBracketingRequested = 8,
    kAEEventBracketingComplete = 9,
    kAEEventConvergeRequested = 10,
    kAEEventConverged = 11,
    kAEEventRepeatRequested = 12,
    kAEEventRepeatOver = 13,
};

// The message on a channel's exposure-ratio input.
struct sAEExposureRatioMessage {
    uint8_t enabled;  // Zero: the message changes nothing.
    uint8_t reserved1[3];
    uint32_t mode;  // HDRexposureAdjustmentMode
    uint16_t ratio;
};
static_assert(offsetof(sAEExposureRatioMessage, mode) == 4 &&
              offsetof(sAEExposureRatioMessage, ratio) == 8);

class CAETovra;

// A channel's frame and its state-machine context.
struct sCAEDesc {
    static constexpr size_t kMaxBuffers = 14;
    static constexpr size_t kDataBytes = 40;

    CAETovra* owner;
    uint64_t channel;

    // The frame being handled: 0 statistics, 1 sMetaData, 2 host metadata, 4 a second host block.
    size_t bufferCount;
    CBuffer* buffers[kMaxBuffers];
    uint8_t data[kDataBytes];  // The message's extra data; byte 37 the frame's capture type.
    size_t dataBytes;

    CFlickerDetection* detector;
    uint8_t preflashPhase;  // 1 for the first preflash, 0 for the second.
    bool restorePending;
    bool biasChanged;
    uint64_t suspendEIT;

    // Bracketing: the window of brackets computed next, and the metered EIT they refer to.
    uint8_t bracketIndex;
    uint8_t bracketEnd;
    uint64_t bracketBaseEIT;
    bool bracketingWait;
    uint32_t bracketingWaitCountdown;
    bool restoreWait;
    bool bumpAtRestore;  // A main flash without a sequence: count the restore as an update.

    uint32_t preflashCountdown[2];
    uint8_t preflashFrames[4];  // Command 34: settled at the earliest and at the latest, twice.
    uint32_t preflashRef1;      // The frame's two preflash reference values.
    uint16_t preflashRef2;
    uint8_t tableFlag;  // Command 60.

    uint32_t forcedFlicker;    // 16.16 Hz; 0 for none.
    uint32_t reportedFlicker;  // 16.16 Hz; the detector's hint.
    uint32_t framesSkipped;
    uint32_t countdown;
    uint32_t lastRequest;
    uint16_t appliedRequest;
    uint16_t appliedStatus;
    uint16_t appliedCounter;
    bool suspendPending;
    bool updateInFlight;
    uint32_t skipCount;
    bool lastStatsValid;
    uint32_t flickerInUse;  // 16.16 Hz
    uint32_t biasValue;     // The tag of command 16; kTagNotSet for none.
    uint32_t brightnessCompare;
    bool configurationInfo;  // Command 74.
    uint8_t slaveFlag;
    bool intermediateGain;  // Property 273.

    // What the last frame said, for commands that come between frames.
    uint32_t frameContextConfig;
    bool frameStatsValid;
    bool frameHold;
    bool suspendRefused;  // The last suspension was refused (fast focus).

    // Commands whose senders wait until the channel has done what they asked.
    CIOObject::sHeldCmd heldSuspend;
    CIOObject::sHeldCmd heldConverge;
};

// A channel's exposure state.
struct sCAERec {
    CAETovra* owner;
    uint64_t channel;
    CAEAFE* engine;
    CBuffer* outBuffer;

    bool manualValid;
    CAEManualExposureGainSet manual;
    sAEBracketingParams bracketing;
    // The request in force: mode 15 or 16 the unified one, 17 the multi-channel one, else the
    // legacy one.
    uint32_t bracketingMode;
    sAEUnifiedBracketingParams unified;
    sAEMultiChUnifiedBracketingParams multiCh;
    sFlashAEParams snapshot;  // Taken at suspension.
    bool snapshotFrameSizeChanged;
    sAEFlashManualExposure manualFlash;
    uint32_t exposureMode;
    sAEMetaDataExt* payload;  // In the output buffer, while the frame is handled.
    bool hasResult;           // A result was sent; its illuminance:
    uint16_t resultLux;

    bool firstFrame;
    uint16_t updateNumber;
    bool suspended;
    bool irFlag;  // Property 270.
    uint8_t session;

    SensorConfigParams sensor;
    uint32_t fixedSifrOffset;

    uint32_t frameCounter;
    bool stopped;
    uint32_t flickerHoldOff;
    uint32_t previousLux;
};

class CAETovra : public CAEBase {
public:
    static constexpr size_t kStackBytes = 0x4800;

    CAETovra(const char* name, CObject* parent, int priority, eAEMultiChUseCase useCase);
    // The lux calibration that the channel's engine uses.
    const sLuxCalcParams& LuxCalcParamsOf(uint64_t channel) const {
        return Engine(channel)->LuxCalcParams();
    }
    ~CAETovra() override;

    static size_t ChannelCountOf(eAEMultiChUseCase useCase);
    // Whether `channel` exists in `useCase`.
    static bool SetupChannelUseCase(uint64_t channel, eAEMultiChUseCase useCase);
    int DbgLevelSet(int level) override;
    void Info() const override;

    // The channel's record, or null.
    const sCAERec* Record(uint64_t channel) const;
    const sCAEDesc* Descriptor(uint64_t channel) const;
    uint8_t AutoSuspendMask() const { return autoSuspendMask; }
    // What the channel's engine keeps of the faces; null without an engine.
    const sCAEFDExposureState* FaceExposureState(uint64_t channel) const {
        return channel < channels && records[channel] != nullptr && records[channel]->engine
                   ? records[channel]->engine->FaceExposureState()
                   : nullptr;
    }
    // Who answers whether the channel's frames may take a slow-sync flash; no channel without an
    // engine takes one.
    void SlowSyncSupportSet(uint64_t channel, const IAESlowSyncSupport* query) {
        if (channel < channels && records[channel] != nullptr && records[channel]->engine)
            records[channel]->engine->SlowSyncSupportSet(query);
    }

    // The state machine's table.
    static const sCFSMElem* const m_staAEFSMDefinition;

protected:
    void Started() override {}
    void ChannelStarted(size_t channel) override;
    void ChannelCleanUp(uint64_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    bool CmdReadsCallerMemory(unsigned long id) const override;

    virtual bool RunProcess(uint64_t channel, const sMetaData* meta, bool preflash, bool forceSkip,
                            uint8_t captureType);
    virtual void ProcessRepeatSequence(uint64_t, const sMetaData*, sCIspMetaDataSharedAE*,
                                       sCIspMetaDataSharedCTMStats*) {}
    virtual void ProcessFDInput(uint64_t channel, const sMetaData* meta);
    virtual bool RequestOutputBuffer(uint64_t channel);
    virtual void CounterReset(sCAERec* rec) { rec->updateNumber = 0; }
    // After the engine has run (or skipped) a frame, with the frame's host face section if any.
    virtual void PostExposureControlProcess(uint64_t, const sCIspMetaDataSharedFDDCNHeader*, bool) {
    }
    virtual void PreExposureControlProcess(uint64_t) {}

    // The face list that ProcessFDInput hands the engine.
    static constexpr size_t kFDFacesPerList = 10;
    _sROIInfoNode m_fdNode = {};
    sCIspFDProcFaceDescr m_fdFaces[kFDFacesPerList] = {};

private:
    // The frame's pieces, found in its buffers.
    struct sFrame {
        const sMetaData* meta;
        const _FE_3A_Stats_Fennel* stats;
        uint32_t* flickerRows;  // The row sums inside the statistics buffer, averaged in place.
        size_t flickerRowCount;
        sCIspMetaDataSharedAE* hostAE;
        sCIspMetaDataSharedAE* hostAE2;
        sCIspMetaDataSharedInput* hostInput;
        sCIspMetaDataSharedCTMStats* hostTiles;
        const sCIspMetaDataSharedFDDCNHeader* hostFaces;
    };

    // Per frame.
    sFrame FrameOf(const sCAEDesc& d) const;
    void Process(uint64_t channel, bool& notProcessed, bool preflash, bool forceSkip,
                 bool suppressContextSwitch);
    void ProcessPreflash(uint64_t channel, bool first);
    void EstimateSceneBrightness(uint64_t channel);
    void Restore(uint64_t channel, bool flashOff);
    void ProcessMatchingSlave(uint64_t channel, const sMetaData* meta);
    void ProcessBracketing(uint64_t channel);
    void ProcessMatchingSlaveBracketing(uint64_t channel, const sMetaData* meta,
                                        eAEBracketingMode mode);
    void ProcessMatchingLegacyBracketing(uint64_t channel, const sMetaData* meta);
    void ProcessMatchingMultiChBracketing(uint64_t channel, const sMetaData* meta);
    // The sensor configuration of a channel's partner in bracketing: the first other configured
    // channel of its session, else channel 0's, else none.
    const SensorConfigParams* BracketingPartner(uint64_t channel) const;
    bool ComputeBrackets(uint64_t channel, const sFrame& f);
    void FocalLengthRatioUpdate(uint64_t channel);
    void SuspensionComplete(uint64_t channel);
    void FlickerUpdate(sCAEDesc& d, const sFrame& f);
    bool SessionPeers(uint64_t a, uint64_t b) const;

    // Suspension and its automatic form.
    static void UpdateSuspendHelper(CAETovra* filter, uint64_t channel);
    void MasterRelease();
    void HeldRelease(sCAEDesc& d);

    // The state machine's actions; the context is the channel's sCAEDesc.
    // The rows of the machine's table, made at compile time.
    static constexpr const sCFSMElem* MachineTable();
    static int FSMProcess(void* context);
    static int FSMInitForPreflash1(void* context);
    static int FSMInitForPreflash2(void* context);
    static int FSMCheckAEDone1(void* context, int repeat);
    static int FSMCheckAEDone2(void* context, int repeat);
    static int FSMProcessPreflash(void* context);
    static int FSMCalcParamsMainFlash(void* context);
    static int FSMRepeatSequenceProcess(void* context);
    static int FSMFlashRestore(void* context);
    static int FSMSkipFrame(void* context);
    static int FSMSkipFrameUnderMainFlash(void* context);
    static int FSMForceToStable(void* context);
    static int FSMBracketingInit(void* context);
    static int FSMBracketingProcess(void* context);
    static int FSMBracketingRestore(void* context);
    static void InitForPreflash(sCAEDesc& d, uint8_t phase, int first);

    // Commands (ids 0 to 99; those without a handler are refused as unknown).
    template <typename F>
    using Cmd = sAMFCmd<F>;
    int CmdReset(const Cmd<sNoFields>& c);
    int CmdUpdateSuspend(const Cmd<sNoFields>& c);
    int CmdUpdateResume(const Cmd<sNoFields>& c);
    int CmdPropertyWrite(const Cmd<sAMFPropertyFields>& c);
    int CmdPropertyRead(const Cmd<sAMFPropertyFields>& c, Cmd<sAMFPropertyFields>* reply);
    int CmdProcessFreqSet(const Cmd<sAMFFrequencyFields>& c);
    int CmdConvergenceSpeedSet(const Cmd<sAEU8Pair>& c);
    int CmdConvergenceSpeedGet(const Cmd<sNoFields>& c, Cmd<sAEU8Pair>* reply);
    int CmdStabilityToUnstableSet(const Cmd<sAEU32>& c);
    int CmdStabilityToUnstableGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdStabilityToStableSet(const Cmd<sAEU32>& c);
    int CmdStabilityToStableGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdOutlierClipCountSet(const Cmd<sAEU32>& c);
    int CmdOutlierClipCountGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdExposureBiasSet(const Cmd<sAEExposureBiasFields>& c);
    int CmdExposureBiasGet(const Cmd<sNoFields>& c, Cmd<sAEU16>* reply);
    int CmdPreFrameSet(const Cmd<sAEU32>& c);
    int CmdPreFrameGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdMaxIntegrationTimeSet(const Cmd<sAEU32>& c);
    int CmdMaxIntegrationTimeGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdGainCapSet(const Cmd<sAEU32>& c);
    int CmdGainCapGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdAGcGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdInitialEITSet(const Cmd<sAEU32>& c);
    int CmdTargetBrightnessSet(const Cmd<sAEU32>& c);
    int CmdConvSpeedSet(const Cmd<sAEU32Quad>& c);
    int CmdVirtualFrameSizeSet(const Cmd<sAEU32Quad>& c);
    int CmdAGCsSet(const Cmd<sAEU32Pair>& c);
    int CmdVirtualFrameOffsetsSet(const Cmd<sAEU32Pair>& c);
    int CmdMinimumEITSet(const Cmd<sAEU32>& c);
    int CmdFlickerDetectionDataSet(const Cmd<sAEU32Pair>& c);
    int CmdMainFlashParamsSet(const Cmd<sAEMainFlashParams>& c);
    int CmdConfigure(const Cmd<sNoFields>& c);
    int CmdEITBoundariesSet(const Cmd<sAEEITBoundariesFields>& c);
    int CmdEITBoundariesUpdate(const Cmd<sAEU32>& c);
    int CmdControlParamGet(const Cmd<sNoFields>& c, Cmd<sAEControlParam>* reply);
    int CmdLuxCalcParamsSet(const Cmd<sLuxCalcParams>& c);
    int CmdBracketingParamsSet(const Cmd<sAEBracketingFields>& c);
    int CmdUnifiedBracketingParamsSet(const Cmd<sAEUnifiedBracketingFields>& c);
    int CmdMultiChUnifiedBracketingParamsSet(const Cmd<sAEMultiChUnifiedBracketingFields>& c);
    int CmdTargetBrightnessGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdManualFlashExposureSet(const Cmd<sAEFlashManualExposure>& c);
    int CmdMainFlashParamsGet(const Cmd<sNoFields>& c, Cmd<sAEMainFlashParams>* reply);
    int CmdContextSwitchConfig(const Cmd<sAEU32>& c);
    int CmdConvergeSaveAEParam(const Cmd<sAEU8>& c);
    int CmdIntegrationTimeSet(const Cmd<sAEU32>& c);
    int CmdGainSet(const Cmd<sAEU16>& c);
    int CmdManualModeSet(const Cmd<sAEU32>& c);
    int CmdGainCapMinSet(const Cmd<sAEU32>& c);
    int CmdGainCapMinGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdGainCapInIntegrationSet(const Cmd<sAEU32>& c);
    int CmdGainCapInIntegrationGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdGainCapOffExpTimeSet(const Cmd<sAEU32>& c);
    int CmdGainCapOffExpTimeGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdOperationModeSet(const Cmd<sAEU32>& c);
    int CmdOperationModeGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdPanoAELimitSet(const Cmd<sAEI16Pair>& c);
    int CmdEVMinusMinMaxSet(const Cmd<sAEU16Pair>& c);
    int CmdEVMinusMinMaxGet(const Cmd<sNoFields>& c, Cmd<sAEU16Pair>* reply);
    int CmdExpGainTableSet(const Cmd<sAEExpGainTableFields>& c);
    int CmdExpGainTableGet(const Cmd<sAEExpGainTableGetFields>& c,
                           Cmd<sAEExpGainTableGetFields>* reply);
    int CmdStableGet(const Cmd<sNoFields>& c, Cmd<sAEStableReply>* reply);
    int CmdSlowSyncFlashSet(const Cmd<sAEU8>& c);
    int CmdSlowSyncFlashGet(const Cmd<sNoFields>& c, Cmd<sAEU8>* reply);
    int CmdStageDetectEnableSet(const Cmd<sAEU8>& c);
    int CmdStageDetectEnableGet(const Cmd<sNoFields>& c, Cmd<sAEU8>* reply);
    int CmdFdaeWeightMultiplierSet(const Cmd<sAES32>& c);
    int CmdConfigurationInfoSet(const Cmd<sAEConfigurationInfoFields>& c);
    int CmdMultiCamSessionSet(const Cmd<sAESessionFields>& c);
    int CmdSuspendAutoResume(const Cmd<sAEAutoSuspendFields>& c);
    int CmdautoSuspendMaskGet(const Cmd<sNoFields>& c, Cmd<sAEU8>* reply);
    int CmdExposureGainSet(const Cmd<CAEManualExposureGainSet>& c);
    int CmdDynamicSceneMeteringConfigSet(const Cmd<sCAESceneDynamicMeteringParams>& c);
    int CmdDynamicSceneMeteringStart(const Cmd<sNoFields>& c);
    int CmdDynamicSceneMeteringStop(const Cmd<sNoFields>& c);
    int CmdTileWeightsSet(const Cmd<sAETileWeightsFields>& c);
    int CmdMeteringModeSet(const Cmd<sAEU32>& c);
    int CmdWindowWeightSet(const Cmd<sAEWindowWeightFields>& c);
    int CmdFlickerFreqSet(const Cmd<sAEFlickerFreqFields>& c);
    int CmdMaxFrameRateGainLimitSet(const Cmd<sAEU32>& c);
    int CmdMaxFrameRateGainLimitGet(const Cmd<sNoFields>& c, Cmd<sAEU32>* reply);
    int CmdTilesMatrixMetaDataEnable(const Cmd<sAEU32>& c);
    int CmdBinningGainLuxThresholdSet(const Cmd<sAEU32Pair>& c);
    int CmdPseudoYWeightSet(const Cmd<sAEPseudoYFields>& c);
    int CmdFDMeteringConfigSet(const Cmd<sCAEFDExposureParameters>& c);
    int CmdFDMeteringConfigGet(const Cmd<sNoFields>& c, Cmd<sCAEFDExposureParameters>* reply);
    int CmdGainConvergenceNormalizationSet(const Cmd<sAEU8>& c);
    int CmdGainConvergenceNormalizationGet(const Cmd<sNoFields>& c, Cmd<sAEU8>* reply);
    int CmdMaxDGSet(const Cmd<sAEU32>& c);
    int CmdFlickerDetecionTuningParamsSet(const Cmd<sAntiFlickerTuningParamters>& c);
    int CmdContextSwitchTransitionPointSet(const Cmd<sAEU32>& c);
    int CmdAeBodytectionSet(const Cmd<sAEU8>& c);

    static const kfx::CommandTable<CAETovra, 92> kCommands;

protected:
    // For the infrared filter, which builds its channel's engine and task itself.
    CAEAFE* Engine(uint64_t channel) const { return records[channel]->engine; }
    sCAERec& Rec(uint64_t channel) const { return *records[channel]; }
    sCAEDesc& Desc(uint64_t channel) const { return *descriptors[channel]; }
    void ResultSend(uint64_t channel);

private:
    eAEMultiChUseCase useCase;
    sCAEDesc** descriptors = nullptr;
    sCAERec** records = nullptr;
    uint8_t autoSuspendMask = 0;
    uint8_t masterCh = 0;
    uint32_t syncTag = 0;
    uint32_t autoSuspendedFrames = 0;
};
