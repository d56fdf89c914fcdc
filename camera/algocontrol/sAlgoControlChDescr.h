#pragma once

// What the algorithm-control filter knows of one camera channel: its links to the flows and the
// engine, its queues and state machine, the settings the host's commands leave there, and the
// state of the frame in work. One per channel, zero-filled at construction and owned by the
// filter's task. The generation's class reads and writes the same fields; where two parts of the
// system speak of one field under two names, the field carries one of them and its comment the
// other, so that a command and the set-up that reads it meet in the same place.

#include <cstddef>
#include <cstdint>

#include "camera/abi/bracketing_tuning.h"
#include "camera/abi/geometry.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/records/face_records.h"
#include "camera/records/sAWBMetaData.h"
#include "kfx/core/CIOObject.h"
#include "kfx/core/CPipe.h"

class CAlgoControl;
class CBuffer;
class CFlowBase;
class CIspEngineClient;
class CIspHWRegConfig;
class CLuxAdaptiveController;
class CVisCtrlDrv;

namespace algocontrol {

inline constexpr size_t kBackEndOutputs = 3;
inline constexpr size_t kStatSets = 3;  // Sets 0 and 1 have a driver and a header.
inline constexpr size_t kFEStatSets = 2;
inline constexpr size_t kAfWindows = 17;
inline constexpr size_t kPdafSensorBytes = 40;       // A phase-detection sensor description.
inline constexpr size_t kLsParamsCroppedBytes = 64;  // The sets the statistics commands address.
inline constexpr size_t kStatHeaderBytes = 16456;
inline constexpr size_t kStaticDefectBytes = 2400;
inline constexpr size_t kFdConfigBytes = 544;
inline constexpr size_t kFdMaps = 7;
inline constexpr size_t kFdPreInitBytes = 64;
inline constexpr size_t kFdRateSteps = 4;
inline constexpr size_t kDecimSlots = 6;
inline constexpr size_t kHrOverrides = 21;
inline constexpr size_t kKeyCells = 25;
inline constexpr size_t kGammaEntries = 257;
inline constexpr uint32_t kNoFrame = 0xFFFFFFFF;
inline constexpr size_t kRnfKnobGains = 8;
inline constexpr size_t kMbnrLevels = 5;
inline constexpr size_t kBracketingTuningBytes = sizeof(sCIspBracketingTuningInfo);
inline constexpr uint8_t kMaxBracketOverrides = 20;
static_assert(kMbnrLevels == kBracketTuningMbnrLevels);
inline constexpr int32_t kNoRequest = -1;

// The three flows a frame can take; tables indexed by flow are in this order.
enum eAlgoControlFlowType : uint32_t { kFlowPreview = 0, kFlowStill = 1, kFlowSecondStill = 2 };

// The states of a channel's machine and the events that move it.
enum eChState : int {
    kChStopped = 0,
    kChIdle = 1,
    kChProcessing = 2,
    kChHolding = 3,
    kChWaiting = 4
};
enum eChEvent : int {
    kEvStart = 0,
    kEvStop = 1,
    kEvFrameReady = 2,
    kEvDone = 3,
    kEvGo = 4,
    kEvNextPass = 7,
    kEvNextStep = 8,
    kEvRequestFree = 9,
    kEvNoRequest = 10,
    kEvHold = 11,
};

// The data a pass can wait for (`dataExp`, `dataAct`).
inline constexpr uint32_t kDataLtm = 1;
inline constexpr uint32_t kDataAwb = 2;
inline constexpr uint32_t kDataToneCurve = 8;

// An engine request: its register image (null when none could be claimed) and its index.
struct sAlgoControlReq {
    CIspHWRegConfig* image;
    int32_t index;
};

// A table of defective pixels the host has given. Also `pDPCTable`.
struct sStaticDefectTable {
    uint8_t* data;  // kStaticDefectBytes
    uint32_t size;  // Also `dpcTableSize`.
    uint32_t id;    // 0xFFFF for none. Also `dpcTableMode`.
};

// One statistics set of a channel.
struct sAlgoControlStatSet {
    uint8_t statsOn;
    uint8_t enabled;       // `stats0En`, `stats1En`. Also `statPartOn`, `statDmaEn`.
    uint8_t* pStatHeader;  // kStatHeaderBytes, sets 0 and 1
    uint32_t statBufferSize;
    uint16_t af4FDWindowIdx;  // The AF window that follows the faces; 0xFFFF for none.
    uint16_t af4FDWindowArg;
    uint8_t colorHistCaptureReq;      // Also `statsSnapshotReq`.
    void* pColorHistCaptureDst;       // Also `pStatsSnapshot`.
    CIOObject::sHeldCmd snapshotCmd;  // The caller waiting for the snapshot.
    uint8_t af4FDEnable;
    uint8_t af4FDEnableChanged;
    uint8_t af4FDSourceEn;
    uint64_t af4FDSource;
    uint8_t afBracketConfigured;
    uint8_t rawAvgModeEn;
    uint8_t localHistMetaDataEn;
    uint32_t statInSize[2];  // Width, height.
    sBTRect statInCrop;
    uint8_t decimationCfg[2];  // Requested x and y shifts, taken with the next frame.
    uint8_t decimationUpdate;
    uint8_t xShift;  // The shifts in force.
    uint8_t yShift;
    sBTRect cropScaleWindow;
    uint16_t cropScaleSize[2];  // The two numbers of the crop-scale command.
    uint8_t cropScaleSet;
    uint8_t denseAFOff;      // The dense focus grid is not used for this frame.
    sBTRect statRegion[16];  // Regions of statistics components 1 to 15; 15 is the dense AF.
    sBTRect afBracketWindow[kAfWindows];
    // The AF windows in force before a bracketed capture, image coordinates, put back after it.
    struct {
        uint8_t enabled;
        sBTRect rect;
    } savedAFWindow[kAfWindows];
    uint8_t afBracketRestorePending;  // Put `savedAFWindow` back at the next frame.
    // The face that focus follows, in thousandths of the channel's output after mapping into this
    // camera's view (x, y, width, height); all 0 while none is followed.
    uint32_t faceRectNorm[4];
    float faceDiag;             // Of the newest face, output pixels.
    uint8_t faceLarge;          // Large enough to follow (with hysteresis) and in the dense region.
    uint8_t faceDenseAFActive;  // The dense focus grid was last set up around a face.
    sBTRect awbFaceWindow;      // White balance's face window, output pixels; width 0 for none.
    uint32_t pixelOutputSrc;
    uint32_t pixelOutputDest;
    uint8_t pdpSensor[kPdafSensorBytes];
    // The set's phase-pixel correction is on; no command switches it on.
    uint8_t pdpOn;
    uint32_t statsOutConfig[2];
    uint8_t statsOutFlag;

    // Windows and regions as the host gave them, in image coordinates; the per-frame set-up
    // programs them again when the decimation or the crop changes.
    sBTRect aeAwbWindow[8];  // AE and AWB share the eight hardware windows.
    sBTRect afWindow[kAfWindows];
    uint32_t afWindowsMode;        // The last word of the AF window set record; 105 after a reset.
    sBTRect af4FDWindow;           // The host's own window for the face window's index.
    sBTRect af4FDWindowPrev;       // The window in force: the face, or else `af4FDWindow`.
    uint16_t afFloatingWindowIdx;  // 0xFFFF for none.
    sBTRect afFloatingWindow;
    sBTRect afFloatingWindowCopy;
    uint16_t tileIntervalX;  // Image pixels.
    uint16_t tileIntervalY;
    uint32_t statBlcScale[4];  // Black-level normalisation per colour channel.
    uint32_t statBlcBlack[4];
    uint32_t statBlcBlack2[4];
    uint16_t lscCellSize[2];  // Lens-shading grid, image pixels.
    uint16_t lscGridOffset[2];
    uint16_t lscGridSpacing[2];
    int16_t statCscCoeff[9];    // Read back from the driver.
    int16_t statCsc2Coeff[12];  // Read back from the driver.
    int16_t afHorzFiltCoeff[4][4];
    uint16_t thumbDownsample[2];
    uint16_t localHistBlock[2];  // Image pixels.
    uint8_t fpnsConfig[60];
};

// What the vision set-ups switch on for a frame.
struct sAlgoCtrlVisionParam {
    uint8_t pipe0En;   // The pipe-0 output is on.
    uint8_t dpmOutEn;  // The depth-map output is on.
    uint16_t keyTargetWidth;
    uint16_t keyTargetHeight;
};

// The depth-map output's report to the host: its word, its size word for an output wider than
// 1.4 and for the others, and its table with the flag that says the table holds one.
inline constexpr size_t kDpmTableBytes = 512;
struct sAlgoControlDpmOut {
    uint32_t word;
    uint32_t sizeWordWide;
    uint32_t sizeWord;
    uint8_t table[kDpmTableBytes];
    uint8_t tableValid;
};

// One back-end output as the host set it.
struct sAlgoControlOutput {
    uint32_t outW;
    uint32_t outH;
    uint32_t outFormat;
    uint8_t En;
    uint8_t outEnPending;
    uint32_t outEnFrame;
    uint16_t besExtraLines;
    uint16_t besBufWidth;
    uint16_t besBufHeight;
    uint32_t outPackType;
    uint8_t outFormatFlag;
};

// A colour-space conversion of one flow. Also `colorRange`: the colour-range set-up reads it.
struct sAlgoControlCsc {
    int16_t coeff[9];
    algocontrol::sCLRProcCSCSettings cscSettings;  // Kept as the host gave it.
};

// Settings the host fixes by hand in place of the algorithms' own. Also `manual*`: the per-frame
// set-ups read them as `manualMode`, `manualWbGain`, `manualCcm` and `manualGtc`.
inline constexpr size_t kManualControlTypes = 6;
struct sAlgoControlManual {
    uint32_t controlMode[kManualControlTypes];  // By `eControlType`, each an `eControlMode`.
    uint16_t wbGain[2][4];
    int16_t ccm[9];
    uint16_t gtc[kGammaEntries];
    uint16_t ltmGtc[kGammaEntries];  // Also `manualLtmGtc`.
    uint8_t* pLTMData;               // Six bytes an entry, from the framework heap.
    uint32_t ltmDataSize;            // Bytes allocated.
    uint8_t ltmEnable;
    uint16_t ltmCount;
    uint8_t ltmValid;
};

// What a frame of the group's reference camera reports of its exposure and white balance; a
// slave's host block carries the reference camera's values.
struct sAlgoControlGroupRef {
    uint16_t flashFrameCount;  // Also `hostTag16`.
    uint8_t flashFrame;        // Also `toneResetFrame`.
    uint32_t aeStable;
    uint32_t aeGainLimited;
    uint32_t aeTargetBrightness;
    uint16_t awbStable;
    uint16_t awbCct;  // Kelvin.
    float awbColorSpace;
};

// The raw noise filter's values of the frame it last recomputed, which the host metadata reports
// and a frame handed back brings again.
struct sRnfState {
    uint8_t knob;
    uint8_t cfg[2];
    uint32_t combinedGain;  // The first two exposure gains together, 8.8.
    uint32_t gain[3];       // Analogue, the sensor's digital and the ISP's digital gain, 8.8.
    uint32_t word;          // Always 0.
    uint16_t wb[3];         // R, G, B, Q12.
    uint32_t gain4;         // The exposure's underexposure ratio (`aeGain4`).
    uint32_t hdrRatio;
};

// The spatial and chroma noise filters' values of the frame they last recomputed.
struct sNfState {
    uint8_t shKnob;  // The sharpening knob in force. Also `shKnobNow`.
    uint8_t nfKnob;
    uint8_t cnfKnob;
    uint16_t gain[3];  // Analogue, the sensor's digital and the ISP's digital gain, 8.8.
    uint32_t word;     // Always 0.
    // The exposure's metered and target brightness (`aeWord1`, `aeWord2`).
    uint32_t aeWord[2];
    uint16_t hdrRatio;
};

// The manual controls of `sAlgoControlManual::controlMode` that the host metadata reports, and
// the mode that puts one under the host's hand. Also `manualWbMode` (the white balance's two
// entries) and `manualCcmMode`.
inline constexpr size_t kManualControlWb = 0;
inline constexpr size_t kManualControlCcm = 1;
inline constexpr size_t kManualControlWbFlash = 5;  // The white balance of a lit frame.
inline constexpr uint32_t kManualModeOn = 2;

// The face-detection block's layout of its seven maps for a frame, with their enables, as the
// block's driver computes it; the first words go to the frame's metadata.
struct sFDMapInfo {
    uint32_t a[kFdMaps];
    uint32_t b[kFdMaps];
    uint16_t c[kFdMaps];
    bool en[kFdMaps];
};

// A group master's face result mapped into a slave camera's view: the result's header and its
// faces, as the face sink takes them.
inline constexpr size_t kSlaveFDFaces = 11;
inline constexpr size_t kSlaveFDMessageBytes = 16;
struct sSlaveFDResult {
    sCIspFDProcDescr header;
    sCIspFDProcFaceDescr faces[kSlaveFDFaces];
};
static_assert(offsetof(sSlaveFDResult, faces) == sizeof(sCIspFDProcDescr));

// The parameters the face-detection pre-processing is initialised with; the driver reads them.
struct sFDPreInitData {
    uint8_t bytes[kFdPreInitBytes];
};

struct sAlgoControlChDescr {
    // 1. Links and queues.
    CAlgoControl* pAlgoControl;
    CFlowBase* pPreviewFlow;
    CFlowBase* pStillFlow;
    uint8_t previewFlowStarted;
    uint8_t stillFlowStarted;
    // The preview flow could not be set up for the frame in the output step: the frame is not
    // handed to it, and the next frame sets it up again.
    uint8_t previewSetupFailed;
    CIspEngineClient* pIspEngClient;
    uint64_t channelIndex;
    void* pChFSM;       // A machine of the framework's state-machine manager.
    CMsgQueue* inQ;     // Preview frames waiting.
    CMsgQueue* sentQ;   // Requests handed to the flows, waiting for their statistics.
    CMsgQueue* stillQ;  // Still frames waiting.
    CMsgQueue::sEntry* pCurEntry;
    CMsgQueue::sEntry* pStillSeqEntry;
    CMsgQueue::sEntry* pPreviewSeqEntry;
    uint8_t multiPassSeq;  // Also `multiFrameSeq`.
    uint8_t inMultiStep;
    uint8_t inMultiPass;  // The frame goes the still way.
    uint8_t prevInMultiPass;

    // 3. Held inputs.
    CBuffer* heldBufA;  // Also `pDPCSettingsBuf`.
    CBuffer* heldBufB;  // Also `heldStatBuf`: a step's statistics keep it for the next.

    // 4. Pre-allocated tables.
    sStaticDefectTable staticDefectTable[2];

    // 5. Block settings and the tone state that frame intake writes.
    uint8_t DPCEn;
    uint8_t MBNRHWEn[3];
    uint8_t mbnrMode[3];
    uint8_t rnfStrength[3];
    uint8_t hrEn[3];
    uint8_t hrOverrideCount;
    uint8_t bUseLtmRgbGTC;
    uint8_t entryLtmUsed;
    CBuffer* ltmCurBuf;
    CBuffer* ltmNextBuf;
    CBuffer* ltmSelBuf;
    CBuffer* ltmStillBuf;
    CBuffer* passLtmBuf;
    // The local tone curve's choice from frame to frame: the curve held while a still is frozen,
    // the host's table copied into an "LTMAux" buffer, and what the last frame applied.
    CBuffer* ltmHeldBuf;
    CBuffer* ltmManualBuf;
    uint8_t ltmCurveApplied;  // A curve has been applied since the stream began.
    uint8_t keepPassLtm;      // The previous frame's pass keeps its curve.
    uint8_t ltmFrozen;        // `ltmHeldBuf` stands for the current curve until the still ends.
    uint8_t sqrtCurveLtm;     // The tuning update's copy of `sqrtToneCurveNow`.
    // Smoothing state: the exposure product the curve in use was made for, the gain and HDR
    // ratio it was made with, its output scale, the output scale last applied and its record's
    // sequence number.
    uint64_t refExposure;
    float lastLtmGain;
    float lastLtmRatio;
    float ltmOutScale;
    float lastOutScale;
    uint32_t lastLtmSeq;
    float groupExposure;    // The master's exposure product, for the group's slaves.
    int32_t ltmCountdown;   // Frames with the output scale held at 1 after a still of kind 6.
    uint16_t ltmAutoCurve;  // 0 while the host's table is in use.
    CBuffer* toneCurveBuf;
    uint8_t toneCurveUpdate;
    uint16_t toneCurveCount;
    uint32_t toneCurveInfo[2];
    uint32_t toneCurveFrame;
    uint8_t toneCurveHold;
    uint16_t defaultToneCurve[kGammaEntries];
    const uint16_t* toneCurvePtr;  // The curve the gamma stage was given last; null for none.
    uint8_t sqrtToneCurveNow;
    uint8_t flashAwbReuse;  // Also `toneBypass`.
    sAlgoControlOutput out[kBackEndOutputs];
    uint8_t out01Enabled;
    uint8_t outSizeChangedCmd;
    uint8_t YCCEn;
    uint8_t clrOutEnPending;
    uint32_t clrOutEnFrame;
    uint8_t clrOutEnabledCmd;
    uint8_t tileGDC[4];  // Still enable, preview enable, still permitted, preview permitted.
    uint8_t tileGDCNow;
    uint8_t tileGDCAllowNow;
    uint16_t besZoom[2];  // Outputs 0 and 1, 1024 = no zoom; kept from the last frame not a still.
    // An output size changed or the colour output came on: the preview flow is set up again.
    uint8_t outSizeChanged;
    uint16_t besInWidth;  // The back-end scalers' input.
    uint16_t besInHeight;
    uint8_t bVIOReplay;
    uint8_t vioReplayChanged;
    uint32_t auxSclCascadeMode;  // 0 off, 1 always, 2 when tile GDC is on.
    uint32_t cmdOutSize[2][2];   // Width, height last commanded for outputs 0 and 1.
    uint8_t gdcStrengthLimit;
    float GDCStrength[2];
    float GDCStrengthNow;
    uint8_t dualRsclEn;
    uint8_t dualRsclActive;
    uint8_t SBS;
    uint8_t dualRscl;  // The second raw scaler is asked for.
    uint8_t RNFEn;
    uint16_t blcOffset0[4];  // Per colour channel, left-aligned to 16 bits.
    uint16_t blcOffset1[4];
    uint32_t blcGain[4];
    uint16_t rnfKnobGainCount;  // At most kRnfKnobGains.
    uint16_t rnfKnobGain[kRnfKnobGains];
    uint8_t rnfKnobGainKnob[kRnfKnobGains];
    uint16_t rnfRadialGain[kGammaEntries];  // 4096 = unity.
    // Per use case and level: luma, chroma. With `mbnrMode` and `mbnrChromaEn` also `mbnrCfg`.
    uint8_t mbnrStrength[3][kMbnrLevels][2];
    uint8_t mbnrCfgDirty;
    uint8_t CTFPixFmt;
    uint8_t tfOff;
    uint32_t tfRunFrames;
    uint8_t AuxPYR[2];  // Enabled, chroma outputs wanted.
    uint8_t auxPyrLevels;
    uint16_t pyrVioSize[2];  // Width, height; both non-zero override the pyramid's source.
    // By place in a bracket; the records' noise-reducer modes are also `mbnrBracketTable`, the
    // records also `hrOverride`.
    sCIspBracketingTuningInfo bracketingTuning;
    uint8_t rnfKnobGainAdaptEn;
    uint8_t rnfKnob;     // In force.
    uint8_t rnfKnobCmd;  // Last commanded.
    uint8_t nfKnob;
    uint8_t shKnob[3];   // Per sharpness use case.
    uint8_t lceKnob[3];  // Per tuning-knob use case.
    uint8_t CNFEn;
    uint8_t cnfEnStill;
    uint8_t cnfKnob;         // In force, as the lux adaptation sets it.
    uint8_t laSuspended[5];  // Per lux-adaptation table.
    uint32_t lsMode;
    uint8_t pdafSensor[kPdafSensorBytes];
    const void* pFlashLSCConfig;  // The host's record; it outlives the stream.
    uint8_t flashLSCConfigValid;
    uint8_t lsParamsCropped[kLsParamsCroppedBytes];
    uint8_t lsParamsCroppedValid;
    uint8_t lsModeOne;
    uint32_t ltmProcMode;  // Also `eCIspLTMProcMode`.
    uint8_t pdcRawEn[2];
    uint8_t fpcDataEn[2];
    uint16_t ctfCfgA;
    uint16_t ctfCfgB;
    uint8_t ctfCfgFlag;
    uint8_t ctfParamValid;
    float ctfParam[16];
    uint8_t tnrAvgEn;
    uint32_t tnrAvgMode;  // Also `eCTFAverageMode`.
    uint32_t tnrAvgFrame;
    uint32_t tnrAvgFrameCount;
    uint32_t format;  // The colour processor's output format.
    uint8_t bCmp;     // Compressed.
    sBTRect clrCrop[3];
    uint8_t clrZoomUpdate;
    sBTRect besCropReq[4];  // Entry 3 is the auxiliary scaler's crop.
    uint8_t chromaOffsetA[kBackEndOutputs];
    uint8_t chromaOffsetB[kBackEndOutputs];
    sBTRect zoom1xCrop[kBackEndOutputs];
    uint8_t sclSharpnessKnob;  // At most 10.
    uint8_t interleaveReq;
    uint8_t fscl;
    uint8_t mbnrChromaEn[3];
    uint8_t sqrtToneCurveEn;
    sAlgoControlCsc csc[2];    // Preview, still.
    uint8_t colorRangeUpdate;  // A matrix was given: the colour range is programmed each frame.
    uint8_t halfResPass;
    uint8_t bracketTuningOn;  // The bracketing tuning is in force.
    // The tuning in force for the frame in work: the flow's, unless a bracket frame's record of
    // the bracketing tuning overrides it (`bracketOverrideNow`).
    uint8_t bracketOverrideNow;  // Also `mbnrBracketEn`.
    uint8_t mbnrEnNow;
    uint8_t rnfStrengthNow;
    uint8_t mbnrStrengthNow[kMbnrLevels][2];  // Also `mbnrBracketExtra`.
    // Per flow (preview, still), the defect unit's two phase-pixel correction modes and the
    // noise and colour tuning selections; and the frame's own, as its tuning update chose them.
    uint8_t pdcFPEn[3][2];
    uint8_t tuningSel[3][2];  // Noise, colour.
    uint8_t pdcFPEnA;
    uint8_t pdcFPEnB;
    uint8_t noiseSelNow;
    uint8_t colourSelNow;
    // The frame's gains as the set-ups take them (8.8): the product of the three exposure gains
    // and the gain scale, and the ISP's share; the highlight-recovery gain over the black-level
    // range (1 << 20 for unity headroom); and the noise scale of the FSCL's resize.
    uint32_t totalGain;
    uint32_t ispGain;  // Also `dgainWord`.
    uint32_t hrGainNorm;
    float fsclScale;
    uint8_t halfResOut;  // Also `halfResBePass`.
    uint8_t bGenPyramid;
    uint32_t config;  // The noise configuration word; bit 1 `bypassTF`.
    // The temporal filter was stopped at the flow; a stop is still to be told to the flow.
    uint8_t ctfStopped;
    uint8_t ctfStopPending;
    uint32_t fsclInRect[4];
    uint32_t fsclOutWidth;
    uint32_t fsclOutHeight;
    // The frame's geometry, as the image-size set-up derives it each frame.
    uint8_t fullResPass;   // A pass of a still at full resolution.
    sBTRect frameRect[4];  // Entry 0 the zoom rectangle, entry 2 the ISP input.
    sBTRect besCrop[3];    // The back-end crops of outputs 0, 1 and 2 as the frame gives them.
    sBTRect besCropAux[3];
    // The frame's identity, raw size and rectangles, read by the other channels of the group.
    uint32_t curFrameId;
    float fovRatio[4];  // The frame's field-of-view ratios between the group's cameras.
    uint16_t rawFrameWidth, rawFrameHeight;
    sBTRect lastZoomRect, lastIspInputRect, lastFsclInRect;
    int16_t ispCropX, ispCropY;
    uint16_t inputWidth, inputHeight;
    // The optical centre the host commanded for the raw noise filter, the noise reducer and the
    // chroma filter; without one they take the frame's centre.
    uint16_t hostOptCenter[2];
    uint8_t hostOptCenterSet;
    uint16_t rawSrcWidth, rawSrcHeight;
    uint16_t rawSplitWidth, rawSplitHeight;
    uint16_t rawOutWidth, rawOutHeight;
    uint16_t msStepWidth, msStepHeight;
    uint16_t procWidth, procHeight;
    uint16_t noiWidth, noiHeight;
    uint16_t lastNoiWidth, lastNoiHeight;  // Of the last frame that was not a still's pass.
    uint16_t clrOutWidth, clrOutHeight;
    uint8_t sizeChanged;
    // The tone-mapping region and grid: the channel's own, the one mapped from the group master
    // (valid per kind: 0 preview, 1 multi-pass) and what was programmed.
    sBTRect ltmRect;
    sBTRect slaveLtmRect;
    struct {
        int32_t phaseX, phaseY;
        uint16_t blockWidth, blockHeight;
    } slaveLtmGrid, ltmGridApplied;
    uint8_t ltmSlaveValid[2];
    uint16_t ltmRegion[4];  // Start x, start y, end x, end y.
    uint16_t ltmThumbSize[2];
    uint16_t ltmBlockSize[2];
    uint8_t ltmHistShift;
    uint8_t ltmBorderReplicate;
    uint8_t ltmConfigured;
    int32_t auxZoomInCrop[4];   // The zoom rectangle kept by output 2's crop.
    int16_t auxZoomOutRect[4];  // Where it lands in output 2's buffer.
    sBTRect pyrVioCrop;
    sBTRect pyrVioOutCrop[2];  // Preview, multi-pass.
    uint16_t zeroBias;         // Also `zeroBiasWord`.
    uint8_t rnfRadiusScale;
    const void* pLSCConfig;  // The host's full-image calibration; it outlives the stream.
    uint16_t gammaTable[kGammaEntries];  // The colour gamma memory as last written or read.
    // The histogram-thumbnail block.
    uint16_t thumbEn[6];
    uint16_t thumbEnCount;  // Non-zero entries of `thumbEn`. Also `thumbStatsEn`.
    uint16_t ltmThumbDownsample[2];
    uint16_t ltmLocalHistBlock[2];
    uint16_t localHistEn;
    uint16_t globalHistEn;
    uint32_t ltmThumbRegion[4];  // Start x, start y, end x, end y.
    uint32_t ltmLocalHistRegion[4];
    uint32_t hithExtraSize;  // Added to the block's statistics size.
    struct {
        int32_t phaseX, phaseY;
        uint16_t blockWidth, blockHeight;
    } ltmGrid;
    uint32_t maxInputTileLines;
    uint8_t nfBlockEn[3];  // The noise block's three stage enables; on after a reset.

    // 8. Statistics sets.
    sAlgoControlStatSet statSet[kStatSets];
    sHITHLayout hithLayout;

    CLuxAdaptiveController* pLuxCtrl;
    CVisCtrlDrv* pVisCtrlDrv;  // the channel's video stabilisation

    // 9. Face detection.
    uint8_t FD;
    uint16_t fdMapSize[4];
    uint32_t fdPREMapSize;
    uint16_t fdInputSize[2];
    sBTRect fdCropRegion;
    uint16_t fdCropArg;
    uint8_t fdHalfWidth;
    uint32_t beifPixelFormat[2];
    uint8_t fdConfig[kFdConfigBytes];
    uint8_t fdConfigValid;
    // The pre-processing parameters in force (`fdPreCfgId`, valid for maps of `fdPreSize`) and
    // those asked for, loaded by the next frame's set-up while `fdPreInitPending` is set.
    uint16_t fdPreCfgId;
    uint16_t fdPreCfgIdReq;
    uint16_t fdPreSize[2];
    uint32_t fdPreSizeReq[2];
    uint8_t fdPreInitPending;
    sFDPreInitData fdPreInitData;
    uint8_t fdCoefK;
    uint32_t fdInputFormat;  // Non-zero: the block's second input format.
    sFDMapInfo fdMapInfo;    // The map layout the block's driver computed for the frame.
    uint8_t fdDone;          // Face detection was programmed for the frame in work.
    // The maps go to the detector on one frame in a divider's count, while `fdRateEnable` is set.
    uint8_t fdRateEnable;
    uint32_t fdRateLevel;
    uint8_t fdFrameCounter;
    uint32_t fdExtraSize;  // The map buffer's bytes beyond the header and the maps.

    // 10. Vision and depth.
    uint8_t pdeEnPreview;
    uint8_t pdeEnStill;
    uint8_t dpmEn;
    sAlgoControlDpmOut dpmOut;  // Empty while the depth-map output is off.
    uint8_t phasePixelEn[6];
    uint8_t statsPhasePixelEn[2];  // One per statistics set with a driver.
    uint8_t rawPDPEn;
    // Third, fourth, first, second as given. With `Key`, `keyRan`, `keySubsample` and
    // `keyCellThreshold` also `keyCfg`.
    uint16_t keyPointCfg[4];
    uint8_t visionResEn[4];  // By resolution id, also `eAlgoControlVisionResID`.
    sBTRect visionResCrop[5];
    uint32_t visionResWidth[4];
    uint32_t visionResHeight[4];
    uint8_t visionResDirty;
    uint8_t vioEn;
    float aeMasterSlaveRatio;
    uint32_t visOn;
    uint32_t visEff;
    uint8_t visionAuxFlag;
    uint8_t sbsAuxFlag;
    uint8_t staticCLUTEn;
    uint8_t visGdcBufferPath;
    uint8_t ltmMetaDataEn;
    uint8_t ltmHoldFlag;
    uint8_t visDynamicGdcTable;
    // The depth output: its size limits (width, height for a source up to 1.4 wide and above),
    // whether back-end scaler 0 makes it and was set up for it this frame.
    uint32_t pdeMaxWidth;
    uint32_t pdeMaxHeight43;
    uint32_t pdeMaxHeightWide;
    uint8_t pdeOnBES;
    uint8_t pdeScl0Set;
    // The warp mesh of back-end scaler 0 (a "WarperM3Buf" buffer, one reference held from the
    // VHDR step that built it to the next build), its size in bytes, and whether the frame has it.
    CBuffer* gdcOutBuf;
    uint32_t gdcOutSize;
    // The mesh of the right strip when the correction runs in two strips, held the same way; and
    // the mesh of the strip in work, which the hand-off gives the flow (no reference of its own).
    CBuffer* gdcOutBuf2;
    uint32_t gdcOutSize2;
    CBuffer* stripGdcBuf;
    uint32_t stripGdcSize;
    // Where back-end output 2 lies in the strip steps: the right strip's x origin, and the
    // widths of the left and the right strip (set with the strip layout).
    uint32_t stripOutX, stripOutW1, stripOutW2;
    uint8_t meshReady;
    // The frame companion the flow is given with each correction mesh, and the value it is
    // computed from: the width of the corrected output.
    sFrameCompanionMCacheConfigInfo frameCmpnCfg;
    uint32_t frameCmpnArg;
    float ch63Block[9];  // The VHDR warp matrix of the first step, row by row.
    uint8_t rawResize;
    uint8_t rawResizeMode;
    uint8_t rawResizeForceScale;  // The raw resize halves each axis at least once.
    uint8_t rawResizeLuma[3];     // The raw resize pre-processing's luma weights.
    uint32_t rawResizeTarget[2];  // Width, height.
    sAlgoCtrlVisionParam visionParam;
    uint32_t OutVisPipe0[2];  // The pipe-0 (PDE) output's width and height.
    uint8_t Key;
    uint8_t outStream3Hold;
    uint32_t fdFaceCount;
    uint32_t keyResultWord;
    uint16_t keyGridWidth;
    uint16_t keyGridHeight;
    uint16_t keyGridWidthAlt;
    uint16_t keyGridHeightAlt;
    uint16_t keyCellThreshold[kKeyCells];
    uint16_t keyCellThresholdAlt[kKeyCells];

    // 11. Counters and channel state.
    uint32_t framesSent[2];  // Preview, still.
    uint32_t lastSentTag[2];
    uint8_t inputFromMemory;  // The frame in work was read back from memory (kinds 5 and 6).
    uint32_t pipeModeCode;
    uint8_t channelStarted;
    uint8_t fodPending;  // A finger-occlusion result waits for the host metadata.

    // 12. Camera group and request state.
    uint8_t inCameraGroup;
    uint8_t isGroupMaster;
    uint8_t roleChanged;  // Also `masterRoleChanged`.
    uint8_t roleChangeLatch;
    uint32_t reduceLevel;  // Also `slaveCamProcMode`, `eAlgoControlSlaveCamProcMode`.
    uint8_t reduceLevelChanged;
    uint32_t reduceLevelNow;  // In force for this slave frame; 1 raw only, 2 nothing.
    uint8_t refreshDue[2];    // A slave's refresh timers have run out.
    int64_t refreshStamp[2];  // Time codes the timers last ran out at.
    uint8_t refreshNow;       // The second timer ran out for this frame.
    // The raw format of the frame in work, as a step sequence's flow input reads it.
    int32_t inPixelFormat;  // The DMA's pixel format; -1 for one it cannot read.
    uint32_t inPackType;
    uint32_t inPackCode;  // The compander's code.
    uint8_t inPackFlag;   // The samples are MSB-aligned.
    float inPackScale;
    sAlgoControlGroupRef groupRef;
    // The frame's statistics are not to be evaluated: a bracket, the frame before one, a replay.
    uint8_t statsHoldFrame;
    // The last frame lit by the main flash, after which tone statistics wait a few frames.
    uint32_t toneChangeFrame;
    uint8_t toneChangeFlag;
    uint8_t colourBypassStill;  // The tuning leaves the colour blocks of single stills alone.
    // The camera group's reference rectangle: on the group master, the crop its frame is shown
    // with, on the sensor, in unbinned pixels; on a slave, the master's, copied for the frame in
    // work. The frame's record has no room for it, so the frame's copy lives here.
    sBTRect groupRect;
    sAlgoControlReq curReq;
    sAlgoControlReq firstReq;
    uint32_t mpMode;
    uint16_t passId;
    uint32_t mpFrame;
    uint32_t mpReflowFrame;
    uint32_t dataExp;
    uint32_t dataAct;
    uint8_t mpGoing;
    uint8_t mpAwbReady;
    uint32_t msMode;
    uint32_t stepId;
    uint32_t msFrame;
    uint8_t msGoing;
    uint32_t roleSwitchWeight;
    uint32_t roleSwitchStep;
    uint32_t roleSwitchFrame;
    sAWBMetaData lastAWB;  // frameNumber kNoFrame for none.
    uint8_t awbSuspended;
    uint8_t blockUpdateEn;
    uint8_t decimAny;
    uint8_t decimRun[kDecimSlots];
    uint32_t camProcMode;  // Also `eCIspCamProcMode`.
    // Also `hostMetaReq`: bit k asks for metadata item k; by use case, also
    // `eCIspMetaDataUseCase`.
    uint64_t metaDataReq[2];
    sAlgoControlManual paramManual;

    // 13. Counters of the debug report and waits.
    int64_t stillReq;
    int64_t bufRecvd;
    int64_t frameDropped;
    uint8_t msStepHold;
    uint8_t msStepBudget;
    uint8_t outChangeWaitPending;
    CIOObject::sHeldCmd outChangeWaitCmd;  // The caller waiting for the output change.
    uint8_t reprocGoPending;
    CIOObject::sHeldCmd reprocGoCmd;  // The caller waiting for a reprocessed frame.
    uint32_t outSizeChangeId;
    uint8_t orderSync;

    // 14. What the frame in work was programmed with, as the host metadata reports it: the
    // generation's set-ups write these and UpdateHostMetaData copies them.
    sRnfState rnfState;
    sNfState nfState;
    int16_t blcOffsetAdjust;  // The tuning's black-level adjustment. Also `blackLevelWord`.
    // The gain word the demosaic's gain adaptation was given: the frame's range gain after its
    // black level (8.8).
    uint32_t demosaicWord;
    uint16_t tuningWb[4];  // The white-balance gains last applied: R, Gr, Gb, B, Q12.
    int16_t tuningCcm[9];  // The colour matrix last applied, row by row.
    int16_t colorRangeCoeffNow[9];
    int32_t colorRangeOutOffsetNow[3];
    uint8_t lceStrength;  // 128 after a reset.
    uint8_t ltcCcm;       // The local curves carry colour matrices.
    uint32_t ltcSeq;      // The frame the local curves in use were computed from.
    // Frames since then, for a master's frame; a slave reports its master's.
    uint32_t ltcAge;
    // The phase-pixel unit of each raw scaler ran for the frame. Also `pdpEnA`, `pdpEnB`.
    uint8_t pdpEn[2];
    // The frame's key-point detection: whether it ran, and the subsample factor of its output
    // against the pipe-0 image.
    uint8_t keyRan;
    uint8_t keySubsample;
    // The side-band record of the frame in work (`sICHRMetaData`); null without one.
    CBuffer* sideBandBuf;
};

}  // namespace algocontrol
