#pragma once

// The algorithm-control filter: one task serves every camera channel. Each channel's captured
// frames wait in its queues until the channel's state machine may process them; the current
// generation's class programs each frame into an engine request, and the filter hands the request
// and the frame to the channel's preview or still flow. When the flow has run the request its
// statistics come back, are matched to the request by its index, and the next frame starts.
//
// Pins: the input of (channel, port, input) is input + 14 x (channel + port x channels); the
// outputs of a channel are 18 in a row. See algocontrol_pins.h.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/algocontrol/algocontrol_commands.h"
#include "camera/algocontrol/algocontrol_pins.h"
#include "camera/algocontrol/sAlgoControlChDescr.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/records/roi.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/statistics/CFEStat.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"

class CAdaptiveLS2;
struct sCIspMetaDataSharedAWB;
struct sCIspMetaDataSharedColor;
struct sCIspMetaDataSharedLTM;
struct sCIspMetaDataSharedLTMRegion;
struct sCIspMetaDataSharedOutput;
struct sCIspMetaDataSharedToneCurve;
class CBufferPoolStatic;
class CImageSensor;
class CDistDrv;
class CFlowBase;
class CISPAHFDDrv;
class CISPBESProcDrv;
class CISPCLRProcDrv;
class CISPFEStatsDrv;
class CISPGOCDrv;
class CISPNOIProcDrv;
class CISPRawProcDrv;
class CISPRawScaleDrv;
class CLensShadingAlder;
class CLuxAdaptiveController;
struct sLATable;
struct sLATableBias;
class CIspEngineClient;
struct sMetaData;
struct sICHRMetaData;
struct sCIspMetaDataSharedSideBand;

namespace algocontrol {

// What a frame asks of the histogram-thumbnail statistics, as the processed-frame record keeps it
// for the statistics that come back.
struct sHITHRequest {
    uint16_t thumbWidth, thumbHeight;  // The thumbnail region's size.
    uint8_t thumbDownsample[2];        // Horizontal, vertical.
    uint16_t noiWidth, noiHeight;
    uint16_t localHistWidth, localHistHeight;  // The local-histogram region's size.
    uint16_t localHistBlock[2];
    uint16_t ltmBlockSize[2];
    uint8_t histShift;
    uint8_t flags;  // Bits 0-5: thumbnail i; bit 6: global histogram; bit 7: local histogram.
};
static_assert(sizeof(sHITHRequest) == 24);
inline constexpr uint8_t kHITHGlobalHist = 1u << 6;
inline constexpr uint8_t kHITHLocalHist = 1u << 7;

// What the filter files in a channel's sent queue for each request handed to a flow.
struct sAlgoControlProcessedFrame {
    uint16_t requestIndex;
    uint8_t reserved[2];
    uint32_t frameNumber;
    uint32_t srcSize;  // `srcWidth` and `srcHeight` of the frame's data block.
    sHITHRequest hith;
    uint8_t requestWord[3];
    uint8_t decimRun;  // Bit k: slot k ran for the frame.
};
static_assert(sizeof(sAlgoControlProcessedFrame) == 40);

// Bits of the request word.
inline constexpr uint32_t kReqMpModeShift = 0;
inline constexpr uint32_t kReqPassShift = 4;
inline constexpr uint32_t kReqMsModeShift = 8;
inline constexpr uint32_t kReqStepShift = 12;
inline constexpr uint32_t kReqRetain = 1u << 16;
inline constexpr uint32_t kReqHalfResOut = 1u << 17;
inline constexpr uint32_t kReqNoHueMap = 1u << 18;
inline constexpr uint32_t kReqFlowTypeShift = 19;

// The data block of a statistics message from a flow. Also `sStatInfo`: its pass mode is also
// `statKind`, its step mode `statType`, its pass `statPhase` and its step `statIndex`.
struct sAlgoControlStatMsg {
    uint8_t reserved0[8];
    uint32_t requestIndex;
    uint8_t dropped;
    uint8_t reserved13[3];
    uint32_t mpMode;
    uint32_t msMode;
    uint8_t passId;
    uint8_t stepId;
    // Where the histogram-thumbnail statistics lie in the message's HITH buffer.
    uint32_t hithDataOffset;
    uint32_t hithHistOffset;
};
static_assert(sizeof(sAlgoControlStatMsg) == 36);
static_assert(offsetof(sAlgoControlStatMsg, hithDataOffset) == 28);

inline constexpr size_t kMultiPassModes = 5;  // Also `eMultiPassMode`.
inline constexpr size_t kMultiStepModes = 6;  // Also `eMultiStepMode`.
inline constexpr size_t kMaxPasses = 4;
inline constexpr size_t kTraceCategories = 8;
inline constexpr size_t kEntryBytes = 200;

// The block drivers of a channel as the generation made them; any may be null. The commands that
// reach a block at once call them; the per-frame set-ups program the rest.
struct sAlgoControlDrivers {
    CISPRawProcDrv* rawProc;
    CISPCLRProcDrv* clrProc;
    CISPGOCDrv* rawBlc[2];  // The black level of each raw scaler.
    CISPRawScaleDrv* rawScale[2];
    CLensShadingAlder* lensShading;
    CAdaptiveLS2* adaptiveLS2;
    CISPBESProcDrv* besProc;
    CISPFEStatsDrv* feStats[kFEStatSets];
    CISPAHFDDrv* fd;
    CISPNOIProcDrv* noiProc;
};
inline constexpr size_t kTaskStackBytes = 10240;
// How long a reprocessed frame's go-ahead waits after its statistics before it returns.
inline constexpr int kReprocessReleaseTicks = 30;
// How long a colour-histogram capture waits for a running channel's next frame, in
// milliseconds: a stream whose frames stopped gives up its caller.
inline constexpr uint32_t kColorHistCaptureWaitMs = 1000;

}  // namespace algocontrol

class CAlgoControl : public CMultiFilter {
public:
    using sEntry = CMsgQueue::sEntry;
    using sDescr = algocontrol::sAlgoControlChDescr;

    // How long the hand-off waits for a flow to take a frame message, in ticks.
    static constexpr int kFlowAckTicks = 100;
    static constexpr int kInfoPauseTicks = 2;

    // queueDepth sizes every per-channel queue.
    CAlgoControl(const char* name, CObject* parent, int priority, size_t queueDepth,
                 size_t channelCount);
    ~CAlgoControl() override;
    void Info() const override;

    // In the caller's task; they wait for the filter's task (ChannelStart without a time-out).
    int ChannelStart(size_t ch);
    // The framework's status: non-zero when the stop did not finish in time.
    int ChannelStop(size_t ch, int timeout);
    bool IsChannelStarted(size_t ch) const;

    size_t InputIndex(size_t channel, size_t port, size_t input) const override;
    size_t InputChannel(size_t index) const override;
    size_t InputPort(size_t index) const override;

    size_t ChannelCount() const { return m_channelCountAll; }
    size_t QueueDepth() const { return queueDepth; }
    // The semaphore a flow signals when it has taken a frame message.
    kfx::os::SemaphoreId FlowAckSema() const { return flowAckSema; }
    // Null beyond the last channel.
    sDescr* Descr(size_t ch) { return ch < m_channelCountAll ? &pChDescr[ch] : nullptr; }
    const sDescr* Descr(size_t ch) const {
        return ch < m_channelCountAll ? &pChDescr[ch] : nullptr;
    }
    // The channel's state-machine state, or -1 beyond the last channel.
    int ChannelState(size_t ch) const;
    uint32_t StillInQ() const { return stillInQ; }
    size_t EntriesOutstanding() const;
    // The base gamma curve, BT.709 scaled to 65280.
    const uint16_t* BaseGamma() const { return gammaLUT; }
    uint32_t TraceMask() const { return traceMask; }
    uint8_t ReprocToStillFlow() const { return reprocToStillFlow; }

    // ---- Setters ----
    // Each posts its command to the filter's task and waits until it has run; never call one
    // from the filter's own task. All return 0 once the command has been served: a handler that
    // refuses its arguments logs why and changes nothing.
    int DownstreamInit(size_t ch, CFlowBase* preview, CFlowBase* still, CIspEngineClient* engine);
    int PropertyWrite(size_t ch, uint32_t property, uint32_t value);
    // Leaves *value alone for a property that has no read.
    int PropertyRead(size_t ch, uint32_t property, uint32_t* value);
    int DPCEnable(size_t ch, bool enable, uint8_t flag);
    // At most kStaticDefectBytes; capture type 3 fills the second table.
    int DefectivePixelTableConfig(size_t ch, const void* table, uint32_t size, uint32_t captureType,
                                  uint32_t sensorMode);
    // A `useCase` is 0, 1 or 2: also `eCIspNoiseReductionUseCase`, `eCIspTuningKnobUseCase`
    // and `eCIspSharpnessUseCase`; an MBNR `mode` also `eCIspMBNRMode`.
    int RNFStrengthSet(size_t ch, uint8_t strength, uint32_t useCase);
    int RNFStrengthGet(size_t ch, uint8_t* strength, uint32_t useCase);
    int SBSEnable(size_t ch, bool enable);
    int DualRsclEnable(size_t ch, bool first, bool second);
    int MBNREnable(size_t ch, uint32_t mode, bool chroma, uint32_t useCase);
    int CSCCoefficientsSet(size_t ch, const int16_t* coeff, uint32_t flowType, uint8_t flag);
    int LTMRGBToneCurveEnable(size_t ch, bool enable);
    int SqrtToneCurveEnable(size_t ch, bool enable);
    int OutputSizeSet(size_t ch, uint16_t width, uint16_t height, uint16_t extraLines,
                      uint16_t bufWidth, uint16_t bufHeight, uint32_t output);
    int OutputFormatSet(size_t ch, uint32_t format, uint32_t packType, uint32_t output,
                        uint8_t flag);
    // A non-zero start frame turns the output on with the first frame numbered at least that.
    int OutputStreamEnable(size_t ch, uint32_t output, bool enable, uint32_t startFrame);
    int TileGDCEnable(size_t ch, bool stillEn, bool previewEn, bool stillPermit,
                      bool previewPermit);
    int TileGDCStrengthSet(size_t ch, float preview, float still);
    int AuxSclCascadeEnable(size_t ch, uint32_t enable);
    int YUVReplayEnable(size_t ch, bool enable);
    // Taken and without effect: the algorithm control applies no pixel thresholds.
    int AEPixelThresholdSet(size_t ch, uint32_t set, uint32_t a, uint32_t b, uint8_t flag);
    int AFPixelThresholdSet(size_t ch, uint32_t set, uint32_t a, uint32_t b, uint8_t flag);
    int StatColorHistCapture(size_t ch, uint32_t set, void* dst);
    // Window 0 to 15, or 0xFFFF for none.
    int AF4FDWindowSet(size_t ch, uint32_t set, uint16_t index, uint16_t value, uint8_t flag);
    int SuspendAWB(size_t ch, bool suspend);
    int SlaveCameraProcessingConfig(size_t ch, uint32_t mode);
    int CameraProcessingConfig(size_t ch, uint32_t mode);
    int SetMetaDataRequired(size_t ch, uint32_t item, bool required, uint32_t useCase);
    // Returns once the first frame that carries the last output change has come back, at once
    // when none is in flight, or when the channel stops.
    int WaitOutputStreamChangeReady(size_t ch);
    // Lets a channel that holds a frame for reprocessing go on; returns once a reprocessed frame
    // has come back, or when the channel stops.
    int ReProcessingGo(size_t ch);
    int ManualControlEnable(size_t ch, uint32_t type, uint32_t mode);
    int ManualControlConfigWB(size_t ch, const uint16_t* gains, bool second);
    int ManualControlConfigCCM(size_t ch, const int16_t* matrix);
    int ManualControlConfigGTC(size_t ch, const uint16_t* curve);
    int Reset(size_t ch);
    int RNFEnable(size_t ch, bool enable, uint8_t flag);
    int RNFKnobGainAdaptationEnable(size_t ch, bool enable);
    int RNFKnobSet(size_t ch, uint8_t knob);
    int RNFKnobGet(size_t ch, uint8_t* knob);
    int HREnable(size_t ch, bool enable, uint32_t useCase);
    int FSCLCropSet(size_t ch, const sBTRect& rect);
    int FSCLOutputSizeSet(size_t ch, uint16_t width, uint16_t height);
    int LensShadingModeSet(size_t ch, uint32_t mode);
    int TFConfig(size_t ch, uint16_t first, uint16_t second, bool cfgFlag, uint8_t flag);
    int TFTNRAverageEnable(size_t ch, bool enable, uint32_t mode);
    int TFTNRAverageFrameCountSet(size_t ch, uint32_t count);
    int SHKnobSet(size_t ch, uint8_t knob, uint32_t useCase);
    int NFKnobSet(size_t ch, uint8_t knob);
    int CNFEnable(size_t ch, bool enable, bool still);
    int LuxAdaptationSuspend(size_t ch, uint32_t table);
    int LuxAdaptationResume(size_t ch, uint32_t table);
    int SubBlockLock(size_t ch, uint32_t component, bool lock, uint8_t flag);
    int LTMProcModeSet(size_t ch, uint32_t mode);
    int LCEKnobSet(size_t ch, uint8_t knob, uint32_t useCase);
    int ClrProcOutputFormatSet(size_t ch, uint32_t format, bool compressed);
    int ClrProcCropSet(size_t ch, const sBTRect& rect, uint32_t flowType);
    int ClrProcOutputEnable(size_t ch, bool enable, uint32_t startFrame);
    int ClrProcOutputZoomUpdate(size_t ch, uint8_t value);
    int ScalerCropSet(size_t ch, const sBTRect& rect, uint32_t output);
    int ChromaSampleOffsetSet(size_t ch, uint8_t first, uint8_t second, uint32_t output);
    int Zoom1xCropSet(size_t ch, const sBTRect& rect, uint32_t output);
    int ScalerSharpnessKnobSet(size_t ch, uint8_t knob);
    int ScalerSharpnessKnobGet(size_t ch, uint8_t* knob);
    int InterleaveSet(bool enable, size_t ch);
    int VisionResEnable(size_t ch, bool enable, uint32_t id);
    int VisionResCropSet(size_t ch, const sBTRect& rect, uint32_t id);
    int VisionResSizeSet(size_t ch, uint16_t width, uint16_t height, uint32_t id);
    int LTMMetaDataConfig(size_t ch, bool enable);
    // The first flag for both statistics sets, the other six for the phase pixels.
    int PhasePixelEnable(size_t ch, const bool (&flags)[7]);
    int RawPDPEnable(size_t ch, uint8_t mode);
    int KeyPointConfigSet(size_t ch, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    int KeyPointEnableSet(size_t ch, bool enable);
    int KeyPointConfigGet(size_t ch, uint16_t (&values)[4]);
    int KeyPointEnableGet(size_t ch, bool* enable);
    int PDCRawEnable(size_t ch, bool first, bool second);
    int FPCDataEnable(size_t ch, bool first, bool second);
    int AEMasterSlaveRatioSet(size_t ch, float ratio);
    int VIOEnable(size_t ch, bool enable);
    // The super-wide camera's distortion calibration from its sensor into channel 4's lens model;
    // the image flow calls it while it sets that channel up. Nothing here.
    virtual void SetSWideDistCalFromSensor(CImageSensor* sensor) {}
    // The lens-distortion driver the channel set-up names; the depth set-up may choose another
    // for its frame.
    void DistortionDriverSet(CDistDrv* driver) { pDistDrv = driver; }
    // Filter-wide: face detection held off on every channel.
    int FDSuspend(bool suspend);
    // Filter-wide: bit c puts channel c into the camera group; 0 dissolves the group.
    int MSControlEnable(uint32_t channelMask);
    int PDEEnable(size_t ch, bool preview, bool still);
    // Bit depth 8 to 16; colour channel 0 to 3.
    int BLCConfig(size_t ch, uint32_t colorChannel, uint16_t gain, uint32_t black0, uint32_t black1,
                  uint32_t unused, uint32_t white, uint32_t bitDepth);
    int RNFKnobGainAdaptationTableSet(size_t ch, uint16_t count, const uint16_t* gains,
                                      const uint8_t* knobs);
    int RNFKnobGainAdaptationTableGet(size_t ch, uint16_t* count, uint16_t* gains, uint8_t* knobs);
    int RNFRadialGainsInit(size_t ch, const uint16_t* gains);
    int MBNRConfig(size_t ch, uint8_t luma, uint8_t chroma, uint8_t level, uint32_t useCase);
    int MBNRConfigGet(size_t ch, uint32_t useCase, algocontrol::sIspMBNRConfigInfo* out);
    int BufConfig(size_t ch, uint32_t pixelFormat, uint8_t flag);
    int TFEnable(size_t ch, bool enable, uint8_t flag);
    int SHKnobGet(size_t ch, uint8_t* knob, uint32_t useCase);
    int NFKnobGet(size_t ch, uint8_t* knob);
    int CNFKnobGet(size_t ch, uint8_t* knob);
    int LCEKnobGet(size_t ch, uint8_t* knob, uint32_t useCase);
    int AuxSclPyrConfig(size_t ch, bool enable, bool chroma, uint32_t levels);
    // 0, or -1 with a zero size when no output is enabled. scale 1024 = no scaling.
    int PYRVIOOutputConfig(size_t ch, algocontrol::sPyrVioOutputConfigInfo* out, uint16_t scale);
    int ManualControlConfigLTMGTC(size_t ch, const uint16_t* curve);
    // count entries of six bytes.
    int ManualControlConfigLTM(size_t ch, bool enable, uint16_t count, const void* data);
    int BracketingTuningSet(size_t ch, const void* record);
    int BracketingTuningGet(size_t ch, void* record);
    // Component ids of this generation's blocks; the trailing flag is carried, not read.
    int ComponentEnable(size_t ch, uint32_t component, bool enable, uint8_t flag);
    int ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect, uint8_t flag);
    // The source region of the back end's valid output once the geometric correction has run.
    int BESOutputValidRectGet(size_t ch,
                              const algocontrol::sAlgoCtrlBESOutputValidRectGetConfig& cfg,
                              sCIspRect* rect);
    int MaxGDCStrengthGet(size_t ch, const algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig& cfg,
                          float* strength);
    // The input tile lines the geometric correction allows over `baseLines`.
    uint32_t MaxInputTileLinesGet(size_t ch, uint32_t baseLines);
    int RNFOptCenterSet(size_t ch, uint16_t x, uint16_t y);
    // The unit keeps the low byte.
    int RNFRadiusScaleSet(size_t ch, uint16_t scale);
    int RNFBinningModeSet(size_t ch, bool horizontal, bool vertical);
    // The host's calibration of `bytes`; it must stay valid while the channel runs. One whose
    // grids reach past its bytes is refused.
    int LsParamsFullImageSet(size_t ch, const void* config, size_t bytes);
    int ALSEnableSet(size_t ch, bool enable, uint32_t method);
    int ALSCOperationModeSet(size_t ch, uint32_t mode);
    // Table 0 to 3, at most four coefficients.
    int ALSPolynomialTableSet(size_t ch, uint8_t index, uint8_t count, uint32_t value,
                              const int64_t* coefficients);
    // Pattern 0 or 1; any other changes nothing.
    int ALSTestPatternSet(size_t ch, uint32_t pattern, uint8_t flag);
    int ALS2ProfileSet(size_t ch, const void* profiles);
    int ALSFastmodeEnable(size_t ch, bool enable);
    int FlashLSCEnable(size_t ch, bool enable);
    int MsMBNRMCacheConfigGet(size_t ch, uint32_t first, uint32_t second, uint32_t third,
                              algocontrol::sMsMbnrMCacheConfigInfo* out);
    // The chroma-noise knob is taken by the next frame's lux adaptation.
    int CNFKnobSet(size_t ch, uint8_t knob);
    // Lux-adaptation table 0 to 4.
    int LuxAdaptationTableSet(size_t ch, uint32_t table, const sLATable* la,
                              const sLATableBias* bias);
    int LuxAdaptationTableGet(size_t ch, uint32_t table, sLATable* la, sLATableBias* bias);
    int LuxAdaptationInputModeSet(size_t ch, uint32_t scale);
    int LuxAdaptationInputModeGet(size_t ch, uint32_t* scale);
    int LuxAdaptationOpModeSet(size_t ch, uint32_t table, uint32_t mode);
    // The colour gamma memory; with SBS on a whole table of 257 entries also feeds the raw
    // stage's post-tone-mapping curve.
    int GammaMemAccess(size_t ch, uint16_t* table, uint16_t start, uint16_t component,
                       uint16_t count, bool write, uint8_t flag);
    // For flow type 0 or 1.
    int CSCConfigSet(size_t ch, const algocontrol::sCLRProcCSCSettings* settings, uint32_t flowType,
                     uint8_t flag);
    // Thumbnail 0 to 5. Also `sCLRProcHITHThumbnailConfig`, passed field by field.
    int ThumbnailConfigSet(size_t ch, uint16_t index, bool enable, uint32_t generator,
                           uint32_t input, uint8_t flag);
    int LTMGridConfig(size_t ch, int32_t phaseX, int32_t phaseY, uint16_t blockWidth,
                      uint16_t blockHeight, uint8_t flag);
    int LTMCompGainConfig(size_t ch, uint16_t first, uint16_t second, uint8_t flag);
    int HITHBufferSizeGet(size_t ch, uint32_t* size);
    // Statistics set 0 or 1.
    int StatEnable(size_t ch, uint32_t set, bool enable);
    int StatInputSizeConfig(size_t ch, uint32_t set, uint32_t width, uint32_t height);
    int StatDecimationConfig(size_t ch, uint32_t set, uint8_t xShift, uint8_t yShift);
    int RawAvgModeEnable(size_t ch, uint32_t set, bool enable);
    int StatLocalHistMetaDataEnable(size_t ch, uint32_t set, bool enable);
    int StatCropScaleWindowSet(size_t ch, uint32_t set, uint16_t a, uint16_t b, const sBTRect& rect,
                               uint8_t flag);
    int AF4FDEnableSet(size_t ch, uint32_t set, bool enable, uint8_t flag);
    int AFWindow4BracketCaptureConfigured(size_t ch, uint32_t set);
    int AF4FDSourceSet(size_t ch, uint32_t set, bool enable, uint64_t source, uint8_t flag);
    int AF4FDSourceGet(size_t ch, uint32_t set, uint64_t* source, uint8_t flag);
    int AFWindow4BracketCaptureSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect,
                                   uint8_t flag);
    // `dest` also `eFEStatsPixelOutputDest`.
    int StatPixelOutputConfig(size_t ch, uint32_t set, uint32_t dest, uint32_t src);
    // kPdafSensorBytes each.
    int StatPDPInfoSet(size_t ch, uint32_t set, const void* sensor);
    int PDAFSensorSet(size_t ch, const void* sensor);
    // The record must stay valid while the channel runs: later frames read it.
    int FlashLsParamsFullImageSet(size_t ch, const void* config);
    // kLsParamsCroppedBytes.
    int LSParamsCroppedImageSet(size_t ch, const void* params);
    // Five, five, three and three 16.16 values.
    int CTFParamSet(size_t ch, const uint32_t* a, const uint32_t* b, const uint32_t* c,
                    const uint32_t* d);
    // The record's first two words and its ninth byte are kept. Also `sCFEStatsOutConfig`.
    int OutputStatsConfig(size_t ch, uint32_t set, const void* config, uint8_t flag);

    // ---- Statistics settings of a channel's set (0 or 1), in image coordinates ----
    // AE and AWB windows 0 to 7 share the hardware windows; AF windows 0 to 16.
    int AEWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect, uint8_t flag);
    int AEWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect);
    int AEWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable, uint8_t flag);
    int AFWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect, uint8_t flag);
    int AFWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect);
    int AFWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable, uint8_t flag);
    int AFWindowsSet(size_t ch, uint32_t set, const sCFEStatAFWindowsSet* windows, uint8_t flag);
    int AWBWindowSet(size_t ch, uint32_t set, uint32_t index, const sBTRect& rect, uint8_t flag);
    int AWBWindowGet(size_t ch, uint32_t set, uint32_t index, sBTRect* rect);
    int AWBWindowEnable(size_t ch, uint32_t set, uint32_t index, bool enable, uint8_t flag);
    int StatDPRConfig(size_t ch, uint32_t set, uint32_t channel, uint8_t threshold, uint16_t value,
                      uint8_t flag);
    int StatComponentEnable(size_t ch, uint32_t set, uint32_t component, bool enable, uint8_t flag);
    int StatComponentRegionSet(size_t ch, uint32_t set, uint32_t component, const sBTRect& rect,
                               uint8_t flag);
    int StatComponentRegionGet(size_t ch, uint32_t set, uint32_t component, sBTRect* rect);
    int AWBAEPixelFilterSel(size_t ch, uint32_t set, uint32_t window,
                            const sCFEStatPixelFilterSelect& select, uint8_t flag);
    int StatTilePixelFilterSel(size_t ch, uint32_t set, const sCFEStatPixelFilterSelect& select,
                               uint8_t flag);
    int StatTileIntervalSet(size_t ch, uint32_t set, uint16_t x, uint16_t y, uint8_t flag);
    int StatTileSetup(size_t ch, uint32_t set, uint16_t x, uint16_t y, const sBTRect& rect);
    int StatAFTileSetup(size_t ch, uint32_t set, const sBTRect& rect);
    int StatConfigGet(size_t ch, uint32_t set, sCFEStatConfig* config);
    int StatLSCConfig(size_t ch, uint32_t set, const sCLSCConfig& config, uint8_t flag);
    int PixelFilterConfig(size_t ch, uint32_t set, const sCFEStatPixelFilterConfig& config);
    int StatBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain, uint32_t black,
                      uint32_t black2, uint32_t clipLow, uint32_t clipHigh, uint32_t white,
                      uint32_t bits);
    int StatIBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain,
                       uint32_t offset1, uint32_t offset2, uint32_t clipLow, uint32_t clipHigh);
    int StatAFIBLCConfig(size_t ch, uint32_t set, uint32_t colorChannel, uint16_t gain,
                         uint32_t offset1, uint32_t offset2, uint32_t clipLow, uint32_t clipHigh);
    int StatCSCConfigSet(size_t ch, uint32_t set, const sCFEStatCSCConfig& config);
    int StatCSCConfigGet(size_t ch, uint32_t set, sCFEStatCSCConfig* config);
    int StatCSC2ConfigSet(size_t ch, uint32_t set, const sCFEStatCSC2Config& config);
    int StatCSC2ConfigGet(size_t ch, uint32_t set, sCFEStatCSC2Config* config);
    int StatColorHistConfigSet(size_t ch, uint32_t set, const sCFEStatColorHistConfig& config);
    int StatColorHistConfigGet(size_t ch, uint32_t set, sCFEStatColorHistConfig* config);
    int StatCSCGammaSet(size_t ch, uint32_t set, uint16_t* table, uint16_t count);
    int StatHist0ConfigSet(size_t ch, uint32_t set, const sCFEStatHist0Config& config);
    // Writes through the caller's record.
    int StatHist0ConfigGet(size_t ch, uint32_t set, sCFEStatHist0Config* config);
    int StatHist1ConfigSet(size_t ch, uint32_t set, const sCFEStatHist1Config& config);
    int StatHist1ConfigGet(size_t ch, uint32_t set, sCFEStatHist1Config* config);
    // The lowest set bit of the mask; 0 for none.
    int AFFloatingWindowSet(size_t ch, uint32_t set, uint16_t mask, uint8_t flag);
    int AF2DFilterCoefSet(size_t ch, uint32_t set, uint32_t space, uint16_t filter,
                          const int16_t* coef);
    int AF2DFilterCoefGet(size_t ch, uint32_t set, uint32_t space, uint16_t filter, int16_t* coef);
    int StatThumbnailConfigSet(size_t ch, uint32_t set, const sCFEStatThumbnailConfig& config,
                               uint8_t flag);
    int StatThumbnailDownsampleSet(size_t ch, uint32_t set, uint16_t x, uint16_t y, uint8_t flag);
    int StatLocalhistConfigSet(size_t ch, uint32_t set, const sCFEStatLocalhistConfig& config,
                               uint8_t flag);
    int AFHorzFiltCoefSet(size_t ch, uint32_t set, const int16_t (*coef)[4]);
    int AFHorzFiltEnableSet(size_t ch, uint32_t set, bool a, bool b, bool c, bool d);
    int AFHorzFiltSumModeSet(size_t ch, uint32_t set, uint16_t mask, bool a, bool b, bool c,
                             bool d);
    int AFHorzFiltThdSet(size_t ch, uint32_t set, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    int FPNSConfigSet(size_t ch, uint32_t set, const sCFEStatFPNSConfig& config, uint8_t flag);
    int FPNSSizeSet(size_t ch, uint32_t set, const sBTRect& rect, const sCFEStatFPNSSize& size,
                    uint8_t flag);
    int StatSlinMemSet(size_t ch, uint32_t set, uint32_t* table, uint16_t first, uint16_t second);
    int StatDecimationClipPreserveSet(size_t ch, uint32_t set, bool enable);
    int AFBayerYSumModeSet(size_t ch, uint32_t set, uint16_t windowMask, uint8_t a, uint8_t b);
    int AFSumEnableSet(size_t ch, uint32_t set, bool enable);
    int AFSum2EnableSet(size_t ch, uint32_t set, bool enable);
    int AFCountValidPixEnableSet(size_t ch, uint32_t set, bool enable);
    int AFCamYSumModeSet(size_t ch, uint32_t set, uint16_t windowMask, uint8_t a, uint8_t b);
    int AFCamYOutputFunctionSet(size_t ch, uint32_t set, uint8_t a, uint8_t b, uint8_t c,
                                uint8_t d);
    int AFBayerYOutputFunctionSet(size_t ch, uint32_t set, uint8_t a, uint8_t b, uint8_t c,
                                  uint8_t d, uint8_t e, uint8_t f);
    int StatZoomUpdate(size_t ch, uint32_t set, uint16_t a, uint16_t b, const sBTRect& crop,
                       uint16_t tileX, uint16_t tileY, const sBTRect& tiles, const sBTRect& denseAF,
                       const sBTRect& histogram, const sBTRect& thumbnail, uint16_t thumbX,
                       uint16_t thumbY);
    // Face-detection output, on boards that have the block.
    int FDEnable(size_t ch, bool enable);

    const uint32_t* VisAlgParam() const { return visAlgParam; }
    uint8_t FdSuspended() const { return fdSuspended; }
    uint32_t MsChannelMask() const { return msChannelMask; }
    uint8_t MsGroupCount() const { return msGroupCount; }
    uint8_t MsCtrlEnabled() const { return msCtrlEnabled; }

    // The command table's name and least payload of an id; null, 0 beyond the last.
    static const char* CommandName(int32_t id);
    static size_t CommandLeastBytes(int32_t id);
    static bool CommandServed(int32_t id);

protected:
    // ---- Framework operations ----
    void ChannelStarted(size_t ch) override;
    void ChannelStopped(size_t ch) override;
    void BufferProcessor(size_t pin, size_t count, CBuffer** bufs, size_t len, void* data) override;
    void DataProcessor(size_t pin, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

    // Block drivers and the processing pipe of a channel, made by the generation when its flows
    // and engine client are known.
    virtual void CreateHWDriver(uint64_t ch) {}
    virtual void ProcessingPipeInit(uint64_t ch) {}

    // ---- The generation's operations ----
    virtual void StatsBuffFree(size_t count, CBuffer** bufs) = 0;
    virtual void ChannelInit(uint64_t ch) = 0;
    virtual void ChannelStatProcess(uint64_t ch, size_t count, CBuffer** bufs, sEntry* entry,
                                    const algocontrol::sAlgoControlStatMsg& msg) = 0;
    virtual void ChannelStatStillProcess(uint64_t ch, size_t count, CBuffer** bufs, sEntry* entry,
                                         const algocontrol::sAlgoControlStatMsg& msg) = 0;
    virtual void SendReqToFlow(uint64_t ch, sEntry* entry) = 0;
    virtual void SendReqToStillFlow(uint64_t ch, sEntry* entry) = 0;
    virtual void ReturnIspClientReq(uint64_t ch, uint32_t index) = 0;
    // Claims an engine request into `curReq` and `firstReq`; a null image when none is free.
    virtual void GetResource(uint64_t ch) = 0;
    virtual void ChannelProcess(uint64_t ch, sEntry* entry) = 0;
    virtual void ChannelMultiStepProcess(uint64_t ch, sEntry* entry) {}
    // The generation's hook for compressed outputs; nothing in this generation.
    virtual int CompressedSizeProcess(uint64_t ch, sEntry* entry) { return 0; }
    // The white-balance gains that the frame's white-balance stage applies (`wbGainAdj`), from
    // its white-balance result; with highlight recovery the digital gain is divided out.
    virtual void AdjustAWBForHR(uint64_t ch, CBuffer* meta) {}
    virtual void AdjustAWBForHR(uint64_t ch, sMetaData* m) {}

    // ---- Own operations a generation may extend ----
    virtual void ChannelProcessInit(size_t ch, sEntry* entry);
    virtual void ChannelMultiPassProcessInit(size_t ch, sEntry* entry);
    virtual void ChannelMultiPassProcess(size_t ch, sEntry* entry);
    // Whether the flow took the frame message.
    virtual bool SendFrameBufferToFlow(size_t ch, sEntry* entry);
    virtual bool SendFrameBufferToStillFlow(size_t ch, sEntry* entry);
    // What the frame asks of the histogram-thumbnail statistics, from the channel's settings.
    virtual void FillHITHInfo(size_t ch, algocontrol::sAlgoControlProcessedFrame* record);
    // Asks for the ISP clock; nothing without the system configurator.
    virtual void ISPPowerControl() {}
    // A finger-occlusion result: u32 value, f32 score, u8 flag.
    virtual void FODDataProcess(size_t ch, const void* data, size_t size);
    // The faces of the group master `m`'s result `r` in the view of slave channel `s`, kept in
    // `slaveFDResult` and given to the region service; with `n` they are also copied there (true
    // when it held them). `o` is the 16-byte data of the message that carries `n`, from the
    // incoming data `in`.
    bool GenerateSlaveFDResult(size_t m, size_t s, CBuffer* r, CBuffer* n, const void* in,
                               size_t inBytes, uint8_t (&o)[algocontrol::kSlaveFDMessageBytes]);
    // The ISP's share of the frame's host metadata: what the blocks were programmed with, the
    // lux, the key-point grid, the colour section and the side band. Nothing without a host
    // block; a section the block lacks is skipped.
    virtual void UpdateHostMetaData(size_t ch, CBuffer* meta, CBuffer* hostMeta, const void* extra);
    // The frame's side-band record into the host's side-band section: a hook that leaves the
    // section as the host sent it.
    virtual void CopySidebandToHostMetadata(const sICHRMetaData* data,
                                            sCIspMetaDataSharedSideBand* section);
    // Records slave channel `ch` in the master's block of the same capture: the group's reference
    // values go both ways, and the slave's values fill the next of the master's three slave
    // records. Nothing without both blocks.
    virtual void FillSlaveMetaData(CBuffer* masterMeta, CBuffer* slaveMeta,
                                   const sFrameExtraInfo* extra, size_t ch);
    // What the generation keeps of a channel that the host metadata reports: whether the gamma
    // stage is bypassed, where the tile correction's output is valid in output 0 and its greatest
    // strength, and the row stride and colour-matrix flag of the host's own local curves.
    struct sHostMetaGeneration {
        bool gammaBypassed = false;
        sBTRect tileOutRect{};
        float maxGDCStrength = 0.0f;
        uint32_t manualLtmStride = 0;
        uint8_t manualLtmCcm = 0;
    };
    virtual sHostMetaGeneration HostMetaGenerationGet(size_t ch) { return {}; }
    // The host metadata's report of what the back end made of the frame: the crops on the
    // sensor, the depth-map output, the lens values, the tone curve with the tone engine's
    // summary, and the local tone mapping's region, grid, curves and what each output shows of
    // its region. The tail of UpdateHostMetaData, after the output set-up.
    void UpdateHostMetaDataOutputs(size_t ch, const sMetaData* m, std::span<uint8_t> block,
                                   const sFrameExtraInfo* extra);
    // The local curves chosen for the frame, in the sections that the host reads them from.
    void ExportLocalToneCurves(sDescr& d, const sMetaData& m, const sHostMetaGeneration& gen,
                               bool still, bool passWroteLtm, sCIspMetaDataSharedLTM* ltm,
                               sCIspMetaDataSharedColor* colour, sCIspMetaDataSharedAWB* awb,
                               sCIspMetaDataSharedLTMRegion* region);
    // The gamma stage's curve and the tone engine's summary and histogram of the frame.
    void ReportToneCurve(sDescr& d, const sMetaData& m, const sHostMetaGeneration& gen,
                         sCIspMetaDataSharedColor* colour, sCIspMetaDataSharedToneCurve* summary,
                         sCIspMetaDataSharedOutput* output);
    // The group master's frame keeps its host block until every slave of its group has recorded
    // itself there, or the next master frame comes.
    void ShareGroupMasterMetaData(size_t ch, const sMetaData* m, CBuffer* hostMeta,
                                  const sFrameExtraInfo* extra);
    void ReleaseHeldMasterMeta();
    // The chroma-noise knob in force for the frame's light level: the lux controller's curve
    // while its chroma-noise table runs automatically, its manual knob otherwise; a suspended
    // table keeps the knob. 0.
    int GenerateLuxAdaptiveParams(sDescr* d, const sMetaData* m);
    // The temporal filter's motion weights of a frame (`count` entries, five blocks) for its
    // motion scale `x` and the blocks' noise `sigma`; answers the motion scale the weights use.
    // The generation supplies it; here the table stays as it is.
    virtual float MakeMotiontable(uint16_t* table, uint32_t count, const sMetaData* m, float x,
                                  const float* sigma) {
        return 0.0f;
    }
    virtual void SetMultiPassDataDependency();
    virtual bool OkToGeneratePyramid(sDescr* d, const sMetaData* m);
    // Every per-channel setting back to its default. The constructor runs this class's; a
    // generation's constructor applies its own defaults.
    virtual void ParamReset(size_t ch);
    virtual void StreamStopParamReset(size_t ch);

    // ---- What the block commands need of the generation ----
    virtual void EnableComponent(size_t ch, uint32_t component, bool enable) {}
    virtual void SetComponentRegion(size_t ch, uint32_t component, const sBTRect& rect) {}
    // 1 when `cfg` was filled with the channel's geometric-correction configuration.
    virtual int GetGDCConfig(size_t ch, void* cfg) const { return 0; }
    // The input tile lines the back end needs for a caller's base of `base` lines.
    uint32_t MaxInputTileLines(const sDescr& d, uint32_t base, uint32_t defaultLines,
                               uint32_t maxWidth) const;
    // The back end's valid output and the largest correction strength for a geometry, from the
    // channel's geometric-correction configuration; false without one.
    virtual bool GdcValidRect(size_t ch, const algocontrol::sAlgoCtrlBESOutputValidRectGetConfig& g,
                              sCIspRect* rect) {
        return false;
    }
    virtual bool GdcMaxStrength(size_t ch, const algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig& g,
                                float* strength) {
        return false;
    }

    // ---- What the statistics commands need of the generation ----
    virtual algocontrol::sAlgoControlDrivers DriversOf(uint64_t ch) const { return {}; }
    // Lays the set's statistics buffer out into `statBufferSize` and returns it.
    virtual uint32_t StatHdrBufferFill(uint64_t ch, size_t set) { return 0; }
    // After `StatHdrBufferFill`: the size of the set's buffer without the dense-focus tiles at its
    // end, with room for a zoom's tile grid, or 0 when the whole layout is needed.
    virtual uint32_t StatLeastBufferSize(uint64_t ch, size_t set) const { return 0; }
    // The dense focus grid over a region of the set, its end held at `bottom`.
    virtual void ConfigDenseAFTile(uint64_t ch, size_t set, const sBTRegion& r, uint32_t bottom) {}
    // The regular focus tile grid over a region of the set, in integral mode or not.
    virtual void ConfigAFTile(uint64_t ch, size_t set, const sBTRegion* r, bool integral) {}
    // Divides focus region `roi` of the set into nx by ny cells of the dense grid.
    virtual void MapAFRoi2DenseAFTileGrid(uint64_t ch, size_t set, uint16_t roi, sBTRegion* r,
                                          uint16_t nx, uint16_t ny) {}
    // Stores and programs AF window `index` of the set, with the dense grid it steers.
    virtual void UpdateAFWindow(uint64_t ch, const sBTRect& rect, uint32_t index, uint32_t set);
    // Programs one AF window from image coordinates.
    void ConfigAFWindow(uint64_t ch, uint32_t set, uint32_t index, const sBTRect& rect);
    // Programs and enables one AE/AWB window from image coordinates, kept inside the input; a
    // window with nothing left of it is not programmed.
    void ConfigAWBWindow(uint64_t ch, uint32_t set, uint32_t index, const sBTRect* rect);
    // The floating AF window of the set over `rect` (image coordinates), with its index and size
    // in the header; without a floating window the header says so.
    void ConfigAF4Floating(uint64_t ch, uint32_t set, const sBTRect* rect);
    // A bracketed capture's frames measure focus in the set's bracket windows; the windows in
    // force before it are saved at its first frame and put back after its last. The exposure
    // marks each frame of a bracket, whether it is past the first and whether it is the last.
    struct sBracketMarks {
        bool bracketFrame;
        bool windowsSaved;
        bool restoreNext;
    };
    void ConfigAFWindow4BracketCapture(uint64_t ch, uint32_t set, const sBracketMarks& marks);
    void RestoreAFStatWindows(uint64_t ch, uint32_t set);
    // Focus follows the newest face of the channel's source camera (sets 0 to 2): the face in this
    // camera's view becomes the window in force for the face window's index while it is large
    // enough and the host has face focus on.
    void UpdateAFFD(const sMetaData* m, uint64_t ch, uint32_t set);
    // Programs the face window's index with the window in force and steers the dense focus grid
    // around the face on channels 0 and 1.
    void ConfigAFWindow4FD(uint64_t ch, uint32_t set, const sMetaData* m);
    // White balance's face window of the metadata's channel, from the newest face, scaled about its
    // centre by the set's face-window factor and kept inside the output.
    void ProcessAWBFDInput(uint32_t set, const sMetaData* m);
    // AE/AWB windows 2 and 3: the middle 40 and 60 hundredths of the face window, or parked.
    void ConfigAWBWindow4FD(uint64_t ch, uint32_t set);
    // A window in the crop that the statistics see before the ISP.
    void AdjustWindowForPreISPCrop(uint64_t ch, uint32_t set, const sBTRect& in,
                                   sBTRect* out) const;
    // The dense-AF region of the set in statistics coordinates; -1 when it is empty.
    int GetAdjustedPreISPCropInput(uint64_t ch, uint32_t set, uint32_t* x, uint32_t* y,
                                   uint32_t* width, uint32_t* height) const;
    // The tile region's start as the driver holds it, into the set's header.
    void StatHdrTileOffsetUpdate(uint64_t ch, uint32_t set);

    // ---- Frame intake and the state machine ----
    bool ProcInputFrame(size_t pin, size_t count, CBuffer** bufs, void* data);
    void ProcInputStat(size_t pin, size_t count, CBuffer** bufs, const void* data, size_t len);
    bool StartOfFrameInit(size_t ch, sMetaData* m, bool still);
    void MultiPassInfoInit(sDescr* d, uint32_t mode, uint32_t frame, bool rawOnlyFirstPass,
                           bool awbReflowEn, uint32_t reflowFrame);
    void MultiStepInfoInit(sDescr* d, uint32_t mode, uint32_t frame, uint32_t genHue);
    // Gives a pass's data (`pin`: the LTM or white-balance input) to the still it belongs to.
    void MultiPassUpdateData(sDescr* d, uint32_t pin, CBuffer** bufs);
    static sEntry* SequenceStill(sDescr* d);
    static void GiveAWBToFrame(sMetaData* m, const sAWBMetaData& wb);
    static void TakeReflowedAWB(sMetaData* m, const sAWBMetaData& wb);
    // The group master maps its frame's crop onto the sensor as the group's reference
    // rectangle; every other channel takes the master's (`groupRect`).
    void GroupRectUpdate(size_t ch, const sMetaData& m);
    static void DecimationSlotsOf(const sDescr& d, sMetaData& m);
    static void DecimationRunsOf(sDescr& d, sEntry* entry, const sMetaData& m);
    static uint8_t MultiPassMasterRun(const sDescr& d, sEntry* entry, const sMetaData& m);
    void TuningParamsUpdate(size_t ch, sMetaData* m);
    void BracketTuningOverride(sDescr& d, sMetaData* m);
    // The frame's gains of the tuning update (frame_gains).
    static void FrameGainsUpdate(sDescr& d, const sMetaData& m);
    // The statistics sets' settings back to their defaults (construction, the host's reset).
    void StatsParamReset(size_t ch);
    static void HrOverridesReset(sDescr& d);
    static void MbnrStrengthsReset(sDescr& d);
    void StatsRunStateReset(size_t ch);
    void ResetDecimationSetting(size_t ch, size_t set);

    // ---- Hand-off ----
    void OutputBufferToFlow(size_t ch, sEntry* entry);
    void BuffRefFree(sEntry* entry);
    void FlushSentQueue(size_t ch);

    // The frame's `sMetaData`, or null when it carries none.
    static sMetaData* MetaOf(sEntry* entry);
    static const sFrameExtraInfo* ExtraOf(sEntry* entry);
    bool IsLastRequest(uint32_t mpMode, uint32_t passId, uint32_t msMode, uint32_t stepId) const;

    // Filter state.
    CPool* pEntryPool = nullptr;
    size_t queueDepth;
    kfx::os::SemaphoreId signalSem = 0;  // The task's own signal. Also `pSignalSem`.
    uint32_t mpDataDep[algocontrol::kMultiPassModes][algocontrol::kMaxPasses] = {};
    uint8_t reprocToStillFlow = 0;
    // The lens-distortion driver of the frame in work, as the depth set-up chooses it; may be
    // null.
    CDistDrv* pDistDrv = nullptr;
    sDescr* pChDescr = nullptr;
    uint8_t msCtrlEnabled = 0;
    uint8_t fdSuspended = 0;
    uint32_t visAlgParam[4] = {};
    uint32_t stripFrameCount = 0;
    uint8_t msMasterKnown = 0;
    uint32_t msChannelMask = 0;
    uint32_t stillGroupMask = 0;
    // The face record the window operations read, kept here rather than on the task's stack.
    _sROIInfoNode faceRecord{};
    uint64_t masterChannel = 0;
    uint32_t frameMetaChannel = 0;
    // The flows' synchronised output, preview and still: as the frame in work wants it, and as
    // the preview flow was last told.
    uint8_t syncOutputEn[2] = {};
    uint8_t syncOutputSent[2] = {};
    // The group master's host block while its slaves record themselves in it.
    CBuffer* heldMasterMeta = nullptr;
    uint32_t slaveMetaMask = 0;
    uint32_t slaveMetaCount = 0;
    uint32_t msDoneMask = 0;
    uint8_t msGroupCount = 0;
    uint8_t msChannelMark[2] = {255, 255};
    uint8_t groupConfig[7] = {};
    uint32_t groupConfigWord = 0;
    CBufferPoolStatic* pLTMAuxPool = nullptr;  // Also `ltmAuxPool`.
    CBufferPoolStatic* pStatHeaderPool = nullptr;
    CBufferPoolStatic* pWarperM3BufPool = nullptr;
    uint32_t vnomMode = 3;
    uint32_t stillInQ = 0;
    kfx::os::SemaphoreId flowAckSema = 0;
    uint8_t msStepCount[algocontrol::kMultiStepModes] = {};
    uint8_t mpPassCount[algocontrol::kMultiPassModes] = {};
    uint8_t traceLevel[algocontrol::kTraceCategories] = {};
    uint32_t traceMask = 0;
    CFifo* orderFifo[2] = {};
    CMsgQueue* outGoingQ[2] = {};
    uint32_t msgNumber = 0;
    // The last finger-occlusion result, for every channel of the group.
    uint16_t fodValue = 0;
    float fodScore = 0.0f;
    uint8_t fodFlag = 0;
    // The face detector's frame-rate dividers: the first threshold that a channel's rate level
    // lies above gives its divider.
    uint8_t fdRateThreshold[algocontrol::kFdRateSteps] = {};
    uint8_t fdRate[algocontrol::kFdRateSteps] = {};
    // The last face result built for a slave camera of the group.
    algocontrol::sSlaveFDResult slaveFDResult = {};
    uint16_t gammaLUT[algocontrol::kGammaEntries] = {};
    // The tone engine's record of the group master's last frame, which the group's slaves report
    // as theirs.
    sToneCurveMetaData groupToneRecord = {};
    uint8_t groupToneRecordValid = 0;

private:
    static int FSMChStart(void* context);
    static int FSMChGetResource(void* context);
    static int FSMChStartOfPass(void* context);
    static int FSMChStartOfStep(void* context);
    static int FSMChProcess(void* context, int repeat);
    static int FSMChOutput(void* context);
    static int FSMChStop(void* context);
    void ProcessStep(sDescr* d);
    void OutputStep(sDescr* d);
    void StopStep(sDescr* d);
    void NextEvent(sDescr* d);
    void Post(sDescr* d, int event);
    int State(const sDescr* d) const;
    void ReleaseRef(CBuffer*& buffer);
    void ReturnEntryRequest(size_t ch, sEntry* entry);
    // A processed entry that is the last request of a still frame.
    bool IsLastStillRequest(sEntry* entry) const;
    static uint32_t RequestWordOf(sEntry* entry);
    void SetTraceLevels(sDescr* d, bool still);
    void ReleaseHeld(sDescr* d);
    void DrainStatInput(size_t ch, uint32_t input);
    void TryStartNext(size_t ch);
    bool PostFrameMessage(size_t ch, sEntry* entry, bool still);
    static uint32_t SyncWordOfMeta(const sMetaData* m);

    // The steps of UpdateHostMetaData, each over the sections it writes.
    struct sHostMetaFrame;
    void HostOisUpdate(const sHostMetaFrame& f);
    void HostRawProcUpdate(const sDescr& d, const sHostMetaFrame& f);
    void HostNoiseFilterUpdate(const sDescr& d, const sHostMetaFrame& f);
    void HostLuxUpdate(const sDescr& d, const sHostMetaFrame& f);
    void HostKeypointUpdate(const sDescr& d, const sHostMetaFrame& f);
    void HostInputUpdate(sDescr& d, const sHostMetaFrame& f);
    void HostBlocksInForceUpdate(const sDescr& d, const sHostMetaFrame& f);
    void HostColorUpdate(sDescr& d, const sHostMetaFrame& f);

    // ---- Commands ----
    using CmdHandler = void (CAlgoControl::*)(sDescr& d, uint8_t* args);
    struct sCmdEntry {
        const char* name;
        uint8_t leastBytes;  // Head and argument record.
        bool perChannel;
        CmdHandler handler;  // Null: not served by this filter.
    };
    static const sCmdEntry kCmdTable[algocontrol::kCmdCount];
    // Posts a command and waits for its acknowledgement, at most `timeout` ticks when one is
    // given; a wait that runs out answers kCmdTimedOut, a post the filter's task cannot take
    // (no task, a full queue) the framework's refusal.
    template <class A>
    int PostCmd(int32_t id, size_t ch, uint8_t flag, A& args, int timeout = kfx::os::kWaitForever);
    void CmdDownstreamInit(sDescr& d, uint8_t* args);
    // What a property write stores and a read answers, one row a property.
    struct sPropertyRow;
    static const sPropertyRow* PropertyRowFind(uint32_t property);
    void CmdPropertyWrite(sDescr& d, uint8_t* args);
    void CmdPropertyRead(sDescr& d, uint8_t* args);
    void CmdDPCTableSet(sDescr& d, uint8_t* args);
    void CmdRNFStrengthSet(sDescr& d, uint8_t* args);
    void CmdRNFStrengthGet(sDescr& d, uint8_t* args);
    void CmdSBSEnable(sDescr& d, uint8_t* args);
    void CmdDualRsclEnable(sDescr& d, uint8_t* args);
    void CmdMBNREnable(sDescr& d, uint8_t* args);
    void CmdCSCCoefficientsSet(sDescr& d, uint8_t* args);
    void CmdLTMRGBToneCurveEnable(sDescr& d, uint8_t* args);
    void CmdSqrtToneCurveEnable(sDescr& d, uint8_t* args);
    void CmdOutputSizeSet(sDescr& d, uint8_t* args);
    void CmdOutputFormatSet(sDescr& d, uint8_t* args);
    void CmdOutputStreamEnable(sDescr& d, uint8_t* args);
    void CmdTileGDCEnable(sDescr& d, uint8_t* args);
    void CmdTileGDCStrengthSet(sDescr& d, uint8_t* args);
    void CmdAuxSclCascadeEnable(sDescr& d, uint8_t* args);
    void CmdYUVReplayEnable(sDescr& d, uint8_t* args);
    void CmdNoEffect(sDescr& d, uint8_t* args);
    void CmdStatColorHistCapture(sDescr& d, uint8_t* args);
    void CmdAF4FDWindowSet(sDescr& d, uint8_t* args);
    void CmdSuspendAWB(sDescr& d, uint8_t* args);
    void CmdSlaveCameraProcessingConfig(sDescr& d, uint8_t* args);
    void CmdCameraProcessingConfig(sDescr& d, uint8_t* args);
    void CmdSetMetaDataRequired(sDescr& d, uint8_t* args);
    void CmdWaitOutputStreamChangeReady(sDescr& d, uint8_t* args);
    void CmdReProcessingGo(sDescr& d, uint8_t* args);
    void CmdTFStop(sDescr& d, uint8_t* args);
    void CmdManualControlEnable(sDescr& d, uint8_t* args);
    void CmdManualControlConfigWB(sDescr& d, uint8_t* args);
    void CmdManualControlConfigCCM(sDescr& d, uint8_t* args);
    void CmdManualControlConfigGTC(sDescr& d, uint8_t* args);
    void CmdReset(sDescr& d, uint8_t* args);
    void CmdComponentEnable(sDescr& d, uint8_t* args);
    void CmdComponentRegionSet(sDescr& d, uint8_t* args);
    // The geometric-correction queries; a generation that computes them replaces these.
    virtual void CmdBESOutputValidRectGet(sDescr& d, uint8_t* args);
    virtual void CmdMaxGDCStrengthGet(sDescr& d, uint8_t* args);
    virtual void CmdMaxInputTileLinesGet(sDescr& d, uint8_t* args);
    virtual void CmdLTMProcModeSet(sDescr& d, uint8_t* args);
    virtual void CmdClrProcCropSet(sDescr& d, uint8_t* args);
    virtual void CmdClrProcOutputZoomUpdate(sDescr& d, uint8_t* args);
    virtual void CmdVIOEnable(sDescr& d, uint8_t* args);
    void NoGdcConfig(const sDescr& d) const;
    template <auto Field>
    void CmdStoreFlag(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdStoreWord(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdStoreAt(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdStoreRectAt(sDescr& d, uint8_t* args);
    template <auto FieldA, auto FieldB>
    void CmdStorePairAt(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdStoreBoth(sDescr& d, uint8_t* args);
    void CmdRNFKnobSet(sDescr& d, uint8_t* args);
    void CmdRNFKnobGet(sDescr& d, uint8_t* args);
    void CmdFSCLCropSet(sDescr& d, uint8_t* args);
    void CmdFSCLOutputSizeSet(sDescr& d, uint8_t* args);
    void CmdLensShadingModeSet(sDescr& d, uint8_t* args);
    void CmdTFConfig(sDescr& d, uint8_t* args);
    void CmdTNRAverageEnable(sDescr& d, uint8_t* args);
    void CmdTNRAverageFrameCountSet(sDescr& d, uint8_t* args);
    void CmdCNFEnable(sDescr& d, uint8_t* args);
    void CmdSubBlockLock(sDescr& d, uint8_t* args);
    void CmdClrProcOutputFormatSet(sDescr& d, uint8_t* args);
    void CmdClrProcOutputEnable(sDescr& d, uint8_t* args);
    void CmdScalerSharpnessKnobSet(sDescr& d, uint8_t* args);
    void CmdScalerSharpnessKnobGet(sDescr& d, uint8_t* args);
    void CmdVisionResSizeSet(sDescr& d, uint8_t* args);
    void CmdPhasePixelEnable(sDescr& d, uint8_t* args);
    void CmdRawPDPEnable(sDescr& d, uint8_t* args);
    void CmdKeyPointConfigSet(sDescr& d, uint8_t* args);
    void CmdKeyPointConfigGet(sDescr& d, uint8_t* args);
    void CmdKeyPointEnableGet(sDescr& d, uint8_t* args);
    void CmdAEMasterSlaveRatioSet(sDescr& d, uint8_t* args);
    // Filter-wide handlers take the whole payload and no channel.
    void CmdFDSuspend(sDescr& d, uint8_t* payload);
    void CmdMSControlEnable(sDescr& d, uint8_t* payload);
    void CmdPDEEnable(sDescr& d, uint8_t* args);
    void CmdBLCConfig(sDescr& d, uint8_t* args);
    void CmdRNFKnobGainTableSet(sDescr& d, uint8_t* args);
    void CmdRNFKnobGainTableGet(sDescr& d, uint8_t* args);
    void CmdRNFRadialGainsInit(sDescr& d, uint8_t* args);
    void CmdMBNRConfig(sDescr& d, uint8_t* args);
    void CmdMBNRConfigGet(sDescr& d, uint8_t* args);
    void CmdTFBufConfig(sDescr& d, uint8_t* args);
    void CmdTFEnable(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdGetAt(sDescr& d, uint8_t* args);
    template <auto Field>
    void CmdGetByte(sDescr& d, uint8_t* args);
    void CmdAuxSclPyrConfig(sDescr& d, uint8_t* args);
    void CmdPyrVIOOutputConfigGet(sDescr& d, uint8_t* args);
    void CmdManualControlConfigLTMGTC(sDescr& d, uint8_t* args);
    void CmdManualControlConfigLTM(sDescr& d, uint8_t* args);
    void CmdBracketingTuningSet(sDescr& d, uint8_t* args);
    void CmdBracketingTuningGet(sDescr& d, uint8_t* args);
    // The statistics set a command addresses; null, logged, for one without a driver.
    algocontrol::sAlgoControlStatSet* StatSetOf(sDescr& d, uint32_t set) const;
    void CmdStatEnable(sDescr& d, uint8_t* args);
    void CmdStatInputSizeConfig(sDescr& d, uint8_t* args);
    void CmdStatDecimationConfig(sDescr& d, uint8_t* args);
    void CmdRawAvgModeEnable(sDescr& d, uint8_t* args);
    void CmdStatLocalHistMetaDataEnable(sDescr& d, uint8_t* args);
    void CmdStatCropScaleWindowSet(sDescr& d, uint8_t* args);
    void CmdAF4FDEnableSet(sDescr& d, uint8_t* args);
    void CmdAFWindow4BracketCaptureConfigured(sDescr& d, uint8_t* args);
    void CmdAF4FDSourceSet(sDescr& d, uint8_t* args);
    void CmdAF4FDSourceGet(sDescr& d, uint8_t* args);
    void CmdAFWindow4BracketCaptureSet(sDescr& d, uint8_t* args);
    void CmdStatRawOutputConfig(sDescr& d, uint8_t* args);
    void CmdStatPdpInfoSet(sDescr& d, uint8_t* args);
    void CmdPDAFSensorSet(sDescr& d, uint8_t* args);
    void CmdFlashLsParamsFullImageSet(sDescr& d, uint8_t* args);
    void CmdLSParamsCroppedImageSet(sDescr& d, uint8_t* args);
    void CmdCTFParamSet(sDescr& d, uint8_t* args);
    void CmdStatsOutputConfig(sDescr& d, uint8_t* args);
    void CmdVisAlgParamSet(sDescr& d, uint8_t* args);
    void CmdStripProcessingFrameCntGet(sDescr& d, uint8_t* args);
    void LogRefused(const sDescr& d, const char* what, uint32_t value) const;
    // The statistics commands' handlers, in the filter's task.
    friend struct CAlgoControlStatCmd;
    friend struct CAlgoControlBlockCmd;
    template <void (*F)(CAlgoControl&, sDescr&, uint8_t*)>
    void CmdOf(sDescr& d, uint8_t* args) {
        F(*this, d, args);
    }

    size_t m_channelCountAll;
};
