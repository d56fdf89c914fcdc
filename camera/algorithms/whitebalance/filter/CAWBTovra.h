// The white-balance filter: one task runs white balance for the channels of one use case. For each
// frame of an active channel it collects the statistics and the frame's sMetaData from its two
// inputs, runs the channel's engine and sends the 912-byte sAWBMetaData to capture (output 0) and,
// when asked, to algorithm control (output 1), while filling the frame's host white-balance block.
// A per-channel state machine tells normal frames from the frames of a flash capture, which run
// the engine on the flash-lit statistics without disturbing the published ambient result, and from
// bracketed frames, which are passed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata_3a.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/records/face_records.h"
#include "camera/records/roi.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"

enum class eAWBMultiChUseCase : uint32_t {
    Single = 0,
    Front = 1,
    SingleAlt = 2,
    Dual = 3,
    Multi = 4
};
inline constexpr size_t kAWBUseCaseCount = 5;
inline constexpr size_t kAWBMaxChannels = kTovraMaxChannels;

// The flash sequence's states and events, then the white balance's own.
enum eAWBState : int {
    kAWBStateIdle = kTovraStateIdle,
    kAWBStateNormal = kTovraStateNormal,
    kAWBStatePreflash1 = kTovraStatePreflash1,
    kAWBStatePreflash1Done = kTovraStatePreflash1Done,
    kAWBStatePreflash2 = kTovraStatePreflash2,
    kAWBStatePreflash2Done = kTovraStatePreflash2Done,
    kAWBStateMainFlash = kTovraStateMainFlash,
    kAWBStateBracketing = 7,
};

enum eAWBEvent : int {
    kAWBEventStart = kTovraEventStart,
    kAWBEventStop = kTovraEventStop,
    kAWBEventPreflash1Done = kTovraEventPreflash1Done,
    kAWBEventPreflash1Frame = kTovraEventPreflash1Frame,
    kAWBEventPreflash2Done = kTovraEventPreflash2Done,
    kAWBEventPreflash2Frame = kTovraEventPreflash2Frame,
    kAWBEventMainFlashFrame = kTovraEventMainFlashFrame,
    kAWBEventFrame = kTovraEventFrame,
    kAWBEventBracketingStart = 8,
    kAWBEventBracketingEnd = 9,
};

class CAWBTovra;

struct sCAWBChannel {
    static constexpr size_t kMaxBuffers = 14;

    CAWBTovra* owner;
    uint64_t channel;
    CAWBAFE* engine;
    bool hrSuspended;
    sAWBBracketingParams bracketing;
    // The buffers of the last message on each input, held until the frame is complete.
    size_t setCount[2];
    CBuffer* sets[2][kMaxBuffers];
    bool arrived[2];
    uint16_t expectedInputs;
    uint8_t preflashToGo;
    uint8_t preflash1Frames;
    uint8_t preflash2Frames;
    sBTRGB16 gainsUnderFlash;
    sBTRGGB16 ambientGains;  // The published result's gains when a flash sequence began.
    uint8_t* hostBackup;     // The host block of the last normal frame.
    sCIspMetaDataSharedAWB* hostAWB;
    bool suspendUponAEStable;
    uint32_t lastFrameNumber;
    bool frameFlag;  // This frame's statistics are valid.
    uint8_t session;
    SensorConfigAWBParams colour;
};

struct sCAWBOutput {
    bool suspended;
    sAWBMetaData* result;
    CBuffer* current;
    CBuffer* lastSent;  // Of the last normal frame, kept for the end of a flash sequence.
};

class CAWBTovra : public CAWBBase {
public:
    static constexpr size_t kStackBytes = 0x4000;

    CAWBTovra(const char* name, CObject* parent, int priority, eAWBMultiChUseCase useCase);
    ~CAWBTovra() override;

    static size_t ChannelCountOf(eAWBMultiChUseCase useCase);
    // A slave camera's frame takes its entry of the master's result: the matched gains, colour
    // temperature, matrix and white point. False, and the frame marked unmatched, when the
    // master has no valid entry for the frame's camera. Called from algorithm control's task.
    static bool SetStatsSlaveCameraAWBSetting(sMetaData* slave, const sAWBMetaData* master);

    int DbgLevelSet(int level) override;
    void Info() const override;

    // Not commands: read and written from the caller's task.
    int SuspendUponAEStableSet(uint64_t channel, uint8_t on);
    int SuspendUponAEStableGet(uint64_t channel, uint8_t* on) const;

    const sCAWBChannel* Channel(uint64_t channel) const;
    const sCAWBOutput* OutputRecord(uint64_t channel) const;

    static const sCFSMElem* const m_staAWBFSMDefinition;

    // Posters of the filter's own commands; all run at once.
    int SensorCalBiasSet(uint64_t channel, uint16_t rLow, uint16_t bLow, uint16_t rHigh,
                         uint16_t bHigh);
    int SchemeSet(uint64_t channel, eAWBScheme scheme);
    int HistogramWeightSet(uint64_t channel, uint8_t count, const sAWBHistogramWeight* entries);
    int CSCConfigUpdate(uint64_t channel, const sFEStatCSCConfig* config);
    int CSC2ConfigUpdate(uint64_t channel, const void* config);
    int ColorHistConfigUpdate(uint64_t channel, const sFEStatColorHistConfig* config);
    int ProjectionPointSet(uint64_t channel, uint32_t count, const sAWBPoint* points);
    int DaylightProjectionPointSet(uint64_t channel, uint32_t count, const sAWBPoint* points);
    int HistogramXToCCTLutSet(uint64_t channel, uint32_t count, const sAWBCctEntry* entries);
    int CCM2DCoefficientSet(uint64_t channel, const int16_t* a, const int16_t* b, const int16_t* c,
                            const int16_t* d, const int16_t* e, const int16_t* f);
    int TemporalCoherenceFilterSet(uint64_t channel, bool on);
    int PostTintParamSet(uint64_t channel, uint32_t count, const sAWBPostTintEntry* entries);
    int MixLightingXLocSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c);
    int MixLightingCCMSet(uint64_t channel, const int16_t* ccm);
    int TileStatsYThresholdSet(uint64_t channel, uint16_t low, uint16_t high);
    int RatioSpace2ndGainThresholdSet(uint64_t channel, uint16_t low, uint16_t high);
    int HistogramTrimFilterVSet(uint64_t channel, const uint16_t* v);
    int HistogramTrimFilterHSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c);
    int HistogramTrimScaleProfileSet(uint64_t channel, const uint16_t* profile);
    int SensorClockFreqSet(uint64_t channel, uint32_t clock);
    int CCMLuxClipSet(uint64_t channel, uint16_t lux);
    int CCMDesatThresholdSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c);
    int PFMixThresholdSet(uint64_t channel, uint16_t a, uint16_t b);
    int FDAWBEnableSet(uint64_t channel, bool on);
    int SkinToWhiteLutSet(uint64_t channel, uint32_t count, const uint8_t* lut);
    int LowLightWPBlendingSet(uint64_t channel, uint32_t n, const uint32_t* x, const uint32_t* y);
    int UnlockWPEnableSet(uint64_t channel, bool on);
    int RgbColorspaceSet(uint64_t channel, eAWBColorspace space);
    int FlashProjectionConfigSet(uint64_t channel,
                                 const sCIspCmdTovraChAWBFlashProjectionConfigSetEntry* entry);
    int SlaveCameraColorMatchingModelSet(
        uint64_t channel, const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry* entry);
    int SlaveCameraListColorMatchingModelSet(
        uint64_t channel, uint32_t count,
        const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry* entries);
    int FlickerDetectionResultSet(uint64_t channel, eAWBFlickerDetectionStatus status,
                                  const int32_t* pair, int32_t a, uint32_t b, uint32_t c,
                                  uint32_t d);
    int SlaveCameraColorConfigSet(uint64_t channel, const void* entry);
    int SensorCalBiasChannelSet(uint64_t channel, uint16_t rLow, uint16_t bLow, uint16_t rHigh,
                                uint16_t bHigh);
    int SetFileVersionUpdate(uint64_t channel, uint32_t a, uint32_t b);
    int SpatialCCMEnableSet(uint64_t channel, bool on);
    int FlickerAWBEnableSet(uint64_t channel, bool on);
    int SnowSceneProjectionPointSet(uint64_t channel, uint32_t count, const sAWBPoint* points);
    int MultiSensorColorCalAbsSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    int SensorCalIdealChannelSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    int CCMStrengthTuningTableSet(uint64_t channel, uint32_t n, const uint32_t* x,
                                  const uint32_t* y);
    int CCMDesatForSkinEnableSet(uint64_t channel, bool on, uint16_t strength);
    int SchemeGet(uint64_t channel, eAWBScheme* scheme);
    int PreCCMGainGet(uint64_t channel, uint32_t* red, uint32_t* green, uint32_t* blue);
    int CCMGet(uint64_t channel, int32_t* ccm);
    int CalibrationMatrixGet(uint64_t channel, sAWBCalibrationMatrices* matrices);
    // The channel's colour-matrix desaturation thresholds, three of them.
    const uint16_t* CCMDesatThresholdOf(uint64_t channel) const {
        return Engine(channel)->CCMDesatThreshold();
    }
    int RgbColorspaceGet(uint64_t channel, eAWBColorspace* space);
    int StableGet(uint64_t channel, uint8_t* stable);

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

    virtual bool RequestOutputBuffer(uint64_t channel);
    void ProcessFDInput(uint64_t channel, const sMetaData* meta);

public:
    // The engine's face input from a face record: the faces marked valid that cover more than
    // 50,000 pixels of the processing window's output (`width` x `height`), at most
    // `kAWBMaxFaces`, placed in that output less the window's first crop, and less its second
    // one too when the frame's crops were not applied as one; the biggest is the largest.
    static void FaceDataMake(const _sROIInfoNode& node, uint32_t width, uint32_t height,
                             const sBTRect& crop0, const sBTRect& crop1, bool singleCrop,
                             sCIspFDProcDescr* descr, sCIspFDProcFaceDescr* faces);

private:
    _sROIInfoNode m_fdNode{};
    sCIspFDProcDescr m_fdDescr{};
    sCIspFDProcFaceDescr m_fdFaces[kAWBMaxFaces]{};

private:
    const sMetaData* Meta(const sCAWBChannel& c) const;
    std::span<uint8_t> Host(const sCAWBChannel& c) const;
    bool StatsOf(const sCAWBChannel& c, bool alwaysInvalidate, const _FE_3A_Stats_Fennel** first,
                 const _FE_3A_Stats_Fennel** second) const;
    void Process(uint64_t channel);
    void ProcessMatchingSlaveCameraAWBParam(uint64_t channel, sAWBMetaData* result,
                                            sCIspMetaDataSharedAWB* host);
    void ProcessPreflash(uint64_t channel);
    void Restore(uint64_t channel);
    void OutputPrepare(CBuffer* buffer);
    void SetRelease(sCAWBChannel& c, size_t set);
    bool InSessionMask(uint64_t channel) const;

    static int FSMStart(void* context);
    // The rows of the machine's table, made at compile time.
    static constexpr const sCFSMElem* MachineTable();
    static int FSMProcess(void* context);
    static int FSMInitForPreflash1(void* context);
    static int FSMInitForPreflash2(void* context);
    static int FSMProcessPreflash(void* context);
    static int FSMCheckAWBDone1(void* context, int repeat);
    static int FSMCheckAWBDone2(void* context, int repeat);
    static int FSMFlashInTransition(void* context);
    static int FSMCalcParamsMainFlash(void* context);
    static int FSMReturnToNormal(void* context);
    static int FSMBracketingInit(void* context);
    static int FSMBracketingProcess(void* context);

    template <typename F>
    using Cmd = sAMFCmd<F>;
    int CmdReset(const Cmd<sNoFields>& c);
    int CmdUpdateSuspend(const Cmd<sNoFields>& c);
    int CmdUpdateResume(const Cmd<sNoFields>& c);
    int CmdPropertyWrite(const Cmd<sAMFPropertyFields>& c);
    int CmdPropertyRead(const Cmd<sAMFPropertyFields>& c, Cmd<sAMFPropertyFields>* reply);
    int CmdManualCCTSet(const Cmd<sCAWBManualCCT>& c);
    int CmdCurrentCCTGet(const Cmd<sNoFields>& c, Cmd<sAWBU32>* reply);
    int CmdManualCCTRangeGet(const Cmd<sNoFields>& c, Cmd<sAWBU32Pair>* reply);
    int CmdManualWBGainSet(const Cmd<sCAWBManualWBGain>& c);
    int CmdManualColorCalGainSet(const Cmd<sCAWBManualColorCalGain>& c);
    int CmdPreflashRunCntSet(const Cmd<sAWBPreflashCounts>& c);
    int CmdGainsUnderFlashSet(const Cmd<sBTRGB16>& c);
    int CmdAccepted(const Cmd<sNoFields>& c);
    int CmdBracketingParamsSet(const Cmd<sAWBBracketingParams>& c);
    int CmdManual2ndGainSet(const Cmd<sCAWBManual2ndGain>& c);
    int CmdCurrent2ndGainGet(const Cmd<sNoFields>& c, Cmd<sAWBRgb32>* reply);
    int CmdHRUpdateSuspend(const Cmd<sNoFields>& c);
    int CmdHRUpdateResume(const Cmd<sNoFields>& c);
    int CmdPointerAccepted(const Cmd<sAWBPointerFields>& c);
    int CmdFlashProjectionConfigSet(
        const Cmd<sAWBEntryFields<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>>& c);
    int CmdSlaveCameraColorMatchingModelSet(
        const Cmd<sAWBEntryFields<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>>& c);
    int CmdSlaveCameraListColorMatchingModelSet(
        const Cmd<sAWBListFields<sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry>>& c);
    int CmdFlickerDetectionResultSet(const Cmd<sAWBFlickerResultFields>& c);
    int CmdMultiCamSessionSet(const Cmd<sAWBSessionFields>& c);
    int CmdSensorCalBiasSet(const Cmd<sAWBU16Quad>& c);
    int CmdSchemeSet(const Cmd<sAWBU32>& c);
    int CmdSchemeGet(const Cmd<sNoFields>& c, Cmd<sAWBU32>* reply);
    int CmdHistogramWeightSet(const Cmd<sAWBHistogramWeightFields>& c);
    int CmdCSCConfigUpdate(const Cmd<sFEStatCSCConfig>& c);
    int CmdCSC2ConfigUpdate(const Cmd<sAWBCSC2Config>& c);
    int CmdColorHistConfigUpdate(const Cmd<sFEStatColorHistConfig>& c);
    int CmdProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& c);
    int CmdDaylightProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& c);
    int CmdHistogramXToCCTLutSet(const Cmd<sAWBListFields<sAWBCctEntry>>& c);
    int CmdCCM2DCoefficientSet(const Cmd<sAWBCCM2DFields>& c);
    int CmdPreCCMGainGet(const Cmd<sNoFields>& c, Cmd<sAWBRgb32>* reply);
    int CmdCCMGet(const Cmd<sNoFields>& c, Cmd<sAWBCCM>* reply);
    int CmdCalibrationMatrixGet(const Cmd<sNoFields>& c, Cmd<sAWBCalibrationMatrices>* reply);
    int CmdTemporalCoherenceFilterSet(const Cmd<sAWBU8>& c);
    int CmdPostTintParamSet(const Cmd<sAWBListFields<sAWBPostTintEntry>>& c);
    int CmdMixLightingXLocSet(const Cmd<sAWBU16Triple>& c);
    int CmdMixLightingCCMSet(const Cmd<sAWBMixCCM>& c);
    int CmdTileStatsYThresholdSet(const Cmd<sAWBU16Pair>& c);
    int CmdRatioSpace2ndGainThresholdSet(const Cmd<sAWBU16Pair>& c);
    int CmdHistogramTrimFilterVSet(const Cmd<sAWBTrimFilterV>& c);
    int CmdHistogramTrimFilterHSet(const Cmd<sAWBU16Triple>& c);
    int CmdHistogramTrimScaleProfileSet(const Cmd<sAWBTrimScale>& c);
    int CmdSensorClockFreqSet(const Cmd<sAWBU32>& c);
    int CmdCCMLuxClipSet(const Cmd<sAWBU16>& c);
    int CmdCCMDesatThresholdSet(const Cmd<sAWBU16Triple>& c);
    int CmdPFMixThresholdSet(const Cmd<sAWBU16Pair>& c);
    int CmdFDAWBEnableSet(const Cmd<sAWBU8>& c);
    int CmdSkinToWhiteLutSet(const Cmd<sAWBListFields<uint8_t>>& c);
    int CmdLowLightWPBlendingSet(const Cmd<sAWBCurveFields>& c);
    int CmdUnlockWPEnableSet(const Cmd<sAWBU8>& c);
    int CmdRgbColorspaceSet(const Cmd<sAWBU32>& c);
    int CmdRgbColorspaceGet(const Cmd<sNoFields>& c, Cmd<sAWBU32>* reply);
    int CmdSensorCalBiasChannelSet(const Cmd<sAWBU16Quad>& c);
    int CmdSetFileVersionUpdate(const Cmd<sAWBU32Pair>& c);
    int CmdSpatialCCMEnableSet(const Cmd<sAWBU8>& c);
    int CmdFlickerAWBEnableSet(const Cmd<sAWBU8>& c);
    int CmdSnowSceneProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& c);
    int CmdMultiSensorColorCalAbsSet(const Cmd<sAWBU16Quad>& c);
    int CmdStableGet(const Cmd<sNoFields>& c, Cmd<sAWBU8>* reply);
    int CmdSensorCalIdealChannelSet(const Cmd<sAWBU16Quad>& c);
    int CmdCCMStrengthTuningTableSet(const Cmd<sAWBCurveFields>& c);
    int CmdCCMDesatForSkinEnableSet(const Cmd<sAWBSkinDesatFields>& c);

    static const kfx::CommandTable<CAWBTovra, 68> kCommands;
    // The colour configuration a channel starts with, from the engine's own tuning.
    static void SlaveColorConfigDefault(SensorConfigAWBParams& k);

    sCAWBChannel& Ch(uint64_t channel) const { return *records[channel]; }
    sCAWBOutput& Out(uint64_t channel) const { return *outputs[channel]; }
    CAWBAFE* Engine(uint64_t channel) const { return records[channel]->engine; }

    eAWBMultiChUseCase useCase;
    sCAWBChannel** records = nullptr;
    sCAWBOutput** outputs = nullptr;
    uint32_t lastFrameId = 0;
};
