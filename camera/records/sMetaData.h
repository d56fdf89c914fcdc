#pragma once

// sMetaData: everything that the firmware knows of one frame. The capture filter starts each
// frame's record as a copy of the one before and writes every field for which no other writer is
// named; the record then travels with the frame. docs/camera-data.md tells who writes when.

#include <cstddef>
#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"
#include "camera/abi/pixel_formats.h"
#include "camera/records/illumination.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sAFMetaData.h"
#include "camera/records/sAWBMetaData.h"
#include "camera/records/sCaptureFormat.h"
#include "camera/records/sFrameExtraInfo.h"

class CBuffer;

inline constexpr size_t kLinearisationPoints = 257;
inline constexpr size_t kMaxGroupSlaves = 4;
inline constexpr size_t kMaxFramePlanes = 5;

// Indices of `sMetaData::blackLevelSet`.
inline constexpr size_t kBlackLevelAveraged = 0;
inline constexpr size_t kBlackLevelAveragedSifr = 1;
inline constexpr size_t kBlackLevelCurrent = 2;
inline constexpr size_t kBlackLevelCurrentSifr = 3;

// Indices of `sMetaData::fovRatio`, by channel.
inline constexpr size_t kFovRatio1To0 = 0;
inline constexpr size_t kFovRatio0To1 = 1;
inline constexpr size_t kFovRatio0To4 = 2;
inline constexpr size_t kFovRatio4To0 = 3;
// How much wider camera `source`'s view is than camera `c`'s, for the pairs whose ratios a frame
// carries; 1 for any other pair.
inline float FovRatioBetween(size_t source, size_t c, const float fov[4]) {
    if (source == 4 && c == 0)
        return fov[kFovRatio4To0];
    if (source == 4 && c == 1)
        return fov[kFovRatio4To0] * fov[kFovRatio0To1];
    if (source == 1 && c == 0)
        return fov[kFovRatio1To0];
    if (source == 1 && c == 4)
        return fov[kFovRatio1To0] * fov[kFovRatio0To4];
    if (source == 0 && c == 1)
        return fov[kFovRatio0To1];
    if (source == 0 && c == 4)
        return fov[kFovRatio0To4];
    return 1.0f;
}

// What lights the scene for a channel, and so what kind of camera it is.
enum class eStrobeMode : uint32_t {
    Flash = 0,
    Projector = 1,
    ProjectorAssisted = 2,
    TimeOfFlight = 3
};

enum class eCaptureFrameType : uint32_t { Main = 0, Sifr = 1, Both = 2 };

// A focus-layout region of phase pixels inside the extraction window: where its pixels of one
// type start, how many there are across and down, and their pitch.
struct sAFEDmaRegion {
    int16_t type;  // 0 H0, 1 H1, 2 V0, 3 V1
    int16_t x;
    int16_t y;
    int16_t countX;
    int16_t countY;
    int16_t pitchX;
    int16_t pitchY;
};
static_assert(sizeof(sAFEDmaRegion) == 14);

// The description of the extracted phase pixels, as the extraction unit's register block holds
// it (from its byte 0x178).
struct sAFEDmaDescription {
    uint32_t reserved0;
    uint16_t reserved4;
    uint16_t lines;         // 17, or 9 in vertical mode
    int16_t window[4];      // left, top, right, bottom
    int16_t pitch[2];       // of the focus grid
    int16_t fullWindow[4];  // without the region of interest; zero when binned
    sAFEDmaRegion regions[16];
    int16_t input[6];  // the input rectangle's x, y, width, height and the two binning factors
};
static_assert(sizeof(sAFEDmaDescription) == 264);
ASSERT_OFFSET(sAFEDmaDescription, lines, 6);
ASSERT_OFFSET(sAFEDmaDescription, window, 8);
ASSERT_OFFSET(sAFEDmaDescription, pitch, 16);
ASSERT_OFFSET(sAFEDmaDescription, fullWindow, 20);
ASSERT_OFFSET(sAFEDmaDescription, regions, 0x194 - 0x178);
ASSERT_OFFSET(sAFEDmaDescription, input, 0x274 - 0x178);

// The phase pixels of a frame, cleared for each frame.
struct sAFEProcMetaData {
    // Written by the per-frame programming: each raw scaler's window on the sensor.
    sBTRect pdpInFrame[2];
    sBTPoint pdpLensOffset;

    // Written by the AFE processing filter.
    uint8_t processed;
    uint8_t outputProduced;
    uint8_t paramFlag;
    uint32_t unitCode;  // 544 or 545, or 0 for none. Also the AFE destination.
    uint32_t outputPool;
    uint32_t modeWord;
    sBTRect window;  // Sensor pixels.
    sBTRect dmaWindow;
    sAFEDmaDescription dma;  // From the unit's generated register block.

    // The phase-pixel parameters made for the frame's read-out, which the statistics filter, the
    // per-frame programming and the vision resize load into their units.
    const void* pdpParams;  // Null for none. Also `pdpParamRef`, `pdpParamsReady`.
    // Also `pdpRefPos`, `pdpParamOrigin`, `pdpOffsetX` and `pdpOffsetY`.
    sBTPoint pdpOrigin;
    // Written by the AFE processing filter: whether the sensor interface feeds the unit, and
    // whether the unit's output is written to memory.
    uint8_t routeOn;
    uint8_t routeToMemory;
    uint8_t reserved370[6];
    // Where the unit wrote the frame's phase pixels; 0 when nothing went to memory.
    uint64_t phasePixelRef;
    uint8_t reserved384[8];
};
static_assert(sizeof(sAFEProcMetaData) == 392);
ASSERT_OFFSET(sAFEProcMetaData, dma, 88);
ASSERT_OFFSET(sAFEProcMetaData, phasePixelRef, 376);

// Where a frame's phase pixels were written, for phase-detection focus: the phase-pixel
// replacement's DMA rectangles of the two plane sets and the visible rectangles of the frame, in
// sensor pixels; an empty rectangle (width or height below 1) is absent. The AFE DMA rectangles
// and the AFE mode word are those of `sAFEProcMetaData` (`window`, `dmaWindow`, `modeWord`).
struct sPDAFDmaMetaData {
    sBTRect fpcRect[2];
    sBTRect visibleRect[2];
};
static_assert(sizeof(sPDAFDmaMetaData) == 64);

// The map of shifts between the two views, written by the depth engine.
struct sSplitPDShiftMap {
    uint16_t startX;
    uint16_t startY;
    uint16_t endX;
    uint16_t endY;
    uint16_t sizeX;
    uint16_t sizeY;
    uint16_t byteStrideDX;
    uint16_t byteStrideScore;
    uint16_t offset;
    uint16_t scale;
};
static_assert(sizeof(sSplitPDShiftMap) == 20);

// Exposure control's starting values that a capture start carries into the stream's records: its
// exposure mode, two further values of its own and the value derived from them (6 with a second
// value, else 3); 0 throughout for a stream started without them.
struct sExposureStartValues {
    uint32_t exposureMode;
    uint32_t controlValues[2];
    uint32_t derived;
};
static_assert(sizeof(sExposureStartValues) == 16);

// The sensor's split phase-detection read-out.
struct sSplitPDMetaData {
    uint64_t timeUs;
    uint32_t mode;  // 1 or 2.
    uint32_t width;
    uint32_t size;
    uint32_t stride;  // Bytes
    uint32_t height;
    uint32_t step;  // 1 << shift
    uint32_t offset[2];
    sBTRect region;
    uint8_t valid;
    uint8_t reserved5233[1];
    uint8_t on;  // Also `splitPd`.
    sSplitPDShiftMap shiftMap;
};
static_assert(sizeof(sSplitPDMetaData) == 80);
ASSERT_OFFSET(sSplitPDMetaData, width, 5188 - 5176);
ASSERT_OFFSET(sSplitPDMetaData, stride, 5196 - 5176);
ASSERT_OFFSET(sSplitPDMetaData, height, 5200 - 5176);
ASSERT_OFFSET(sSplitPDMetaData, region, 5216 - 5176);
ASSERT_OFFSET(sSplitPDMetaData, on, 5234 - 5176);
ASSERT_OFFSET(sSplitPDMetaData, shiftMap, 5236 - 5176);

// What the frame history attaches to a frame that it stores or brings back.
struct sFrameHistoryMetaData {
    // The host's buffer descriptors of a reprocessed frame.
    uint32_t planes[kMaxFramePlanes][10];
    CBuffer* sourceBuf;
    CBuffer* cachedBuf;

    // The settings that were in force when the frame was taken.
    CBuffer* lsHeldBuf;
    CBuffer* ltmBuf;
    CBuffer* historyToneCurveBuf;
    CBuffer* hostDpcBuf;
    uint16_t stillBlcOffset0[kBayerChannelCount];
    uint16_t stillBlcOffset1[kBayerChannelCount];
    uint8_t stillBLCEn;
    uint8_t stillCnfEn;
    uint8_t stillCnfKnob;
    uint8_t stillShKnob;
    uint8_t hostDpcSel;
    uint8_t ltcOff;
    uint8_t ltmReplace;  // The frame takes `ltmBuf` in place of the current curves.
    uint8_t fromFrameHistory;
};
static_assert(sizeof(sFrameHistoryMetaData) == 272);

// How a frame takes part in a still capture: set by the capture filter for a frame that asks for
// a still, read and rewritten by the frame history when it sends the frame again.
struct sStillCaptureMetaData {
    // The four capture triggers.
    uint8_t still;
    uint8_t sequence;
    uint8_t lastOfSequence;  // The last frame of a capture sequence.
    uint8_t multiFrame;
    uint8_t late;
    uint8_t enqueue;      // The frame enters the history ring as well.
    uint8_t captureKind;  // 1 or 2: a still that goes out a second time with new host metadata.
    uint8_t secondOutput;
    uint8_t requestedFrameType;  // An `eCaptureFrameType`.
    uint8_t bracketingMode;      // 0xFF: none.
    uint8_t bracketIndex;
};
static_assert(sizeof(sStillCaptureMetaData) == 11);

// The face detector's preparation, written by the per-frame programming.
struct sFDResultMetaData {
    uint32_t mapWords[7];
    uint32_t fdPREMapSize;
    sCIspSize16 fdInputSize;
    uint16_t fdMapSize[4];
    uint16_t fdPreCfgId;
};
static_assert(sizeof(sFDResultMetaData) == 48);

// The lens's geometry, from the distortion driver. Lengths are sensor pixels.
struct sDistortionMetaData {
    sCIspRect16 cropWindow;
    float ratio;                // Sensor width over image width.
    sFloatPoint opticalCentre;  // After posture and host correction.
    sFloatPoint distortionCentre;
    float pixelSizeMm;
    uint8_t reserved8200[4];
    float focalLength;
    uint32_t pairWord;
    uint16_t lensWord;
    sFloatPoint postureOffset;
    sFloatPoint uncorrectedCentre;
    float gravity[3];
    uint32_t correction[2];
    float correctionScale;
};
static_assert(sizeof(sDistortionMetaData) == 88);
ASSERT_OFFSET(sDistortionMetaData, ratio, 8176 - 8168);
ASSERT_OFFSET(sDistortionMetaData, opticalCentre, 8180 - 8168);
ASSERT_OFFSET(sDistortionMetaData, distortionCentre, 8188 - 8168);
ASSERT_OFFSET(sDistortionMetaData, pixelSizeMm, 8196 - 8168);
ASSERT_OFFSET(sDistortionMetaData, focalLength, 8204 - 8168);
ASSERT_OFFSET(sDistortionMetaData, pairWord, 8208 - 8168);
ASSERT_OFFSET(sDistortionMetaData, lensWord, 8212 - 8168);
ASSERT_OFFSET(sDistortionMetaData, postureOffset, 8216 - 8168);
ASSERT_OFFSET(sDistortionMetaData, uncorrectedCentre, 8224 - 8168);
ASSERT_OFFSET(sDistortionMetaData, gravity, 8232 - 8168);
ASSERT_OFFSET(sDistortionMetaData, correction, 8244 - 8168);
ASSERT_OFFSET(sDistortionMetaData, correctionScale, 8252 - 8168);

// The geometric correction of the depth input, written by the per-frame programming.
struct sPDEGdcExport {
    uint32_t value;
    float table[2][256];
    float strength;
};
static_assert(sizeof(sPDEGdcExport) == 2056);

// The stabiliser's state during the exposure, written by the lens controller.
struct sLensMetaData {
    uint32_t oisMode;  // 0: nothing was written.
    uint32_t oisStatus;
    uint32_t frameStatus;
    uint32_t boost;
    uint16_t meanTorvexCurrent;
    int32_t delayLineErrorMean[2];
    int32_t gravityOffset[2];
};
static_assert(sizeof(sLensMetaData) == 36);

// The lens fields' frame means, written by the lens controller with `sLensMetaData`.
struct sLensFrameMeans {
    int32_t oisPosition[2];   // Q8; 0 without a stabiliser step in the frame
    uint32_t objectDistance;  // the focus loop's mean; 0 without a focus step in the frame
    uint32_t reserved;
};
static_assert(sizeof(sLensFrameMeans) == 16);

struct sGroupSlave {
    uint16_t channel;
    uint8_t auxPyrRequest;
    uint32_t reduceLevel;  // How much of the slave's processing may be left out.
};
static_assert(sizeof(sGroupSlave) == 8);

// A frame's way through the ISP, written by algorithm control unless the frame history is named.
struct sFrameProcessingMetaData {
    uint64_t intakeTime;            // ISP time code.
    sMultiPassProcessing passInfo;  // Frame history.
    // Frame history: which exposure this is. Also `historyFrame`.
    eCaptureFrameType captureFrameType;
    int32_t captureId;  // Frame history; -1 for none.
    uint32_t genHue;
    uint32_t bGenPyramid;  // Also `auxPyrReq`.
    // 0 without the colour block's own output, 2 with only that, 3 with scaler outputs too.
    uint32_t outputColourMode;
    uint32_t tuningWord;
    uint32_t pipeMode;
    sMultiStepProcessing stepInfo;
    // Frame history: the second still of a frame, with its own tuning.
    uint8_t passKind2;
    // Frame history: the synchronised output waits for no other camera, and the frame is not
    // paired with its group's.
    uint8_t standsAlone;
    uint8_t stillSelected;    // Frame history.
    uint8_t holdInput;        // Frame history: the flow keeps the input for the next pass.
    uint8_t slaveProcessing;  // Frame history.
    uint8_t frameReleased;    // The VHDR warp matrix has arrived.
    // A slave that follows its master's pyramid. Also `auxPyrSrc`.
    uint8_t auxPyrFollow;
    // Decimation slots 22, 23 and 25 (VIO, faces, blur) run for this frame.
    uint8_t decimRunFrame[3];
    // Written by the flow.
    uint8_t pyramidBitDepth;
    uint8_t pyramidPackType;
};
static_assert(sizeof(sFrameProcessingMetaData) == 56);

// Highlight recovery (HR) from the SIFR exposure.
struct sHRMetaData {
    float hrCoeff[3];  // The final white-balance gains over `digitalGain`.
    float hrSlope;     // Ratio of the two exposures.
    float blend;
    uint16_t digitalGain;  // Q12
    float hrLutParam;
    // The thumbnail's source, the frame's width and its read-out height, and the thumbnail's
    // height and width, written by capture with the thumbnail's request.
    uint16_t thumbSourceWidth;
    uint16_t thumbSourceHeight;
    uint16_t thumbHeight;
    uint16_t thumbWidth;
    uint32_t hrDownX;  // Downscale of the thumbnail. Also `binX`.
    uint32_t hrDownY;  // Also `binY`.
    uint16_t hrLevel;
    // Highlights are clipped in the long exposure, and in the SIFR one.
    uint8_t highlightFlags[2];
    float rangeScale;
    uint16_t hueShift;  // The black level.
    float hueGain;
};
static_assert(sizeof(sHRMetaData) == 60);
ASSERT_OFFSET(sHRMetaData, hrSlope, 10596 - 10584);
ASSERT_OFFSET(sHRMetaData, blend, 10600 - 10584);
ASSERT_OFFSET(sHRMetaData, digitalGain, 10604 - 10584);
ASSERT_OFFSET(sHRMetaData, hrLutParam, 10608 - 10584);
ASSERT_OFFSET(sHRMetaData, thumbSourceWidth, 10612 - 10584);
ASSERT_OFFSET(sHRMetaData, thumbSourceHeight, 10614 - 10584);
ASSERT_OFFSET(sHRMetaData, thumbHeight, 10616 - 10584);
ASSERT_OFFSET(sHRMetaData, thumbWidth, 10618 - 10584);
ASSERT_OFFSET(sHRMetaData, hrDownX, 10620 - 10584);
ASSERT_OFFSET(sHRMetaData, hrDownY, 10624 - 10584);
ASSERT_OFFSET(sHRMetaData, hrLevel, 10628 - 10584);
ASSERT_OFFSET(sHRMetaData, rangeScale, 10632 - 10584);
ASSERT_OFFSET(sHRMetaData, hueShift, 10636 - 10584);
ASSERT_OFFSET(sHRMetaData, hueGain, 10640 - 10584);

// How the tone-mapping statistics were scaled, written by the per-frame programming.
struct sLTMMetaData {
    float ltmGain;
    float ltmHistScale;
    float ltmLocalHistScale;  // Also the gain of the thumbnails' luma.
    float ltmPeak;            // The largest second point of the curves the frame was given.
    uint8_t ltmStatsPass;     // The frame delivers statistics.
    uint8_t staticCLUTEn;     // The thumbnails have the doubled range.
    uint8_t remapPermitted;
    uint8_t temporalFilter;
};
static_assert(sizeof(sLTMMetaData) == 20);

// A crop of the sensor's active array, sizes in thousandths of it.
struct sFrameCrop {
    uint32_t x;
    uint32_t y;
    uint32_t widthPerMille;
    uint32_t heightPerMille;

    constexpr bool operator==(const sFrameCrop&) const = default;
};
static_assert(sizeof(sFrameCrop) == 16);

struct sMetaData {
    uint8_t initialised;   // Cleared while the buffer waits for its frame.
    uint32_t frameNumber;  // Also `frameId`, `frameIndex`.
    uint64_t timestamp;    // ISP time code of the frame start. Also `frameTime`.
    // Also `lensWinAfter`, `lensSpanAfter`, `secondLensSpan`, `frameTimeOffset`.
    uint32_t readoutTimeUs;
    // Of the sensor's output. Also `imageHeight`, `visionInHeight`.
    uint32_t rawHeight;
    uint32_t rawWidth;    // Also `imageWidth`, `visionInWidth`.
    sBTRect imageRegion;  // The picture within that output.
    // The sensor interface; the statistics filter enters its DMA source.
    uint32_t dataSource;
    // The pedestal on a 16-bit scale. Also `blackLevel`, `pdpBlack`.
    uint16_t sensorBlackLevel;
    // Q8; stretches what lies above the pedestal. Also `gainDivisor`.
    uint16_t rangeGain;
    uint16_t frameRateQ8;
    // The parameter of the local tone curves that the frame brings with it, reported when the
    // frame runs on curves other than the engine's own (0 for none): the curve scale,
    // `kLtcCurveScale` for the host's own table of a frame it sends back. Placed in the two
    // bytes the alignment of `decimationRate` leaves.
    uint16_t ltcParamIn;
    static constexpr uint16_t kLtcCurveScale = 1024;
    float decimationRate;  // For IsSlotReadyToRun; at least 1.
    // Also `camIndex`, `cameraIndex`, `frameChannel`, the camera-role byte (`cameraRole`).
    uint8_t channel;
    // This camera's statistics drive exposure and white balance. True for a camera on its own.
    // Also `multiCamPrimary`, `awbMark`, `aeRatioOn`.
    bool isMetaMaster;
    // This camera gives the preview. True for a camera on its own. Also `multiCamMaster`.
    bool isMaster;
    uint8_t srcChannel;  // The group's master.
    uint8_t binW;        // Not 0: binned. Also `binFlagX`, `tuningByte64`, `visionFlagH`.
    uint8_t binH;        // Also `binFlagY`, `tuningByte65`, `visionFlagV`.
    bool hrOn;           // Algorithm control may clear it.
    // The SIFR image is fused into this one. Also `holdForRelease`, `awbGainDirect`.
    bool vhdrResizeEnable;
    // The stream's start-up countdown after this frame counted it down: not 0 flags one of the
    // first frames of a stream, and the first frame's value is how many the stream flags.
    uint8_t skipping;
    bool awbRestart;  // Set by the statistics filter on the first frame that `isMetaMaster` is on.
    // A replayed bracket frame's white-balance reflow pair, from the host's capture frame
    // properties: the still takes its own frame's white balance, and waits for it. Clear on
    // every other frame.
    bool awbReflowEn;
    bool awbReflowPending;
    // The frame's statistics are to be evaluated; the second byte repeats it for the camera that
    // the statistics came from. Exposure and white balance compare the two.
    bool statsValid;
    bool statsValid2;
    // 2: a still; 5: reprocessed from host data; 6: replayed.
    uint8_t captureType;
    uint8_t captureMode;  // Bits 1 to 3: a capture sequence runs.

    // Gains that go with lens shading, 8192 = 1.
    uint32_t wbDigitalGain;   // Algorithm control replaces it. Also `postDigitalGain`.
    uint32_t wbgDigitalGain;  // The part of it that the white-balance block applies.
    // Left out of the statistics, so that their readers apply it. Also `ccmGain`.
    uint32_t statsGain;

    sBTRGGB16 wbGainAdj;  // `awb.finalGains`, which algorithm control adjusts for HR.
    eFEPixelFormat pixelFormat;
    // The scale of the frame's vision stream; a vision camera of a group takes its capture
    // member's in `groupVisionScale`.
    float visionScale;
    uint64_t rawBitDepth;
    sCaptureFormat rawFormat;  // Also `visionInFormat`.
    // The frame's place in the exposure sequence it was taken with: capture writes it for the
    // frame that takes each entry, 0 for the frames outside one.
    uint32_t captureSequencePos;
    static constexpr uint32_t kSequenceFirst = 1, kSequenceFollowing = 2, kSequenceLast = 4;
    // Bits 12 to 15 (the flush field) set to 2 ask the tone curve for an empty notice in place of
    // a curve. Its frame-type field, bits 24 to 27, is in `syncWord`.
    uint16_t frameTypeWord;
    bool altTuning;  // The frame takes the tuning of the alternative capture.
    // Capture: a frame that the host sent again brought its own output buffer (the capture's
    // slot 5), which the back end writes the picture into instead of a buffer of its pools.
    bool inPlaceOutput;
    bool frameValid;  // The sensor interface was armed in time.
    // 1: the frame's alternative image (its frame request's buffer 6) goes on from the back end in
    // place of the input image.
    uint8_t altImageMode;
    sFlashMetaData flash;
    sAEMetaData ae;  // What the sensor really used for this frame.
    sAFMetaData af;  // Written by the lens controller. Also `afMetaData`.
    sAWBMetaData awb;
    sAFEProcMetaData afe;
    int32_t meanOisPosition[2];  // Q8, from the lens controller.
    sSplitPDMetaData splitPD;

    // Sensors that compress a high dynamic range.
    bool hdrConfig;  // Also `extraDigitalGainEn`, `slinTableOn`.
    // The frame comes from one of the sensor's high-frame-rate contexts.
    bool highFrameRate;
    uint32_t slinTable[kLinearisationPoints];
    uint32_t secondSlinTable[kLinearisationPoints];
    uint32_t hdrScaledSecondMax;
    uint32_t hdrFirstMax;  // Also `auxLevel`.
    uint16_t slinGain;     // Q8. Also `extraDigitalGain`.
    uint16_t secondSlinGain;
    uint8_t slinMode;  // A high nibble that is not 0 asks for the built-in table.
    // A still's host exposure section keeps the valid word the frame brought instead of being
    // marked valid by the frame history.
    uint8_t aeValidSuppress;

    // The chain of crops: `sensorRegion`, `ispCrop`, `zoomCrop`, the front-end scaler (FSCL), then
    // the back-end scaler (BES) of each output.
    bool besOutOverride;   // `besOutSize` and `besOutWindow` hold.
    sBTRect fsclInRect;    // Also tells whether a lens-shading table still fits.
    sBTRect fsclIn1xRect;  // The same without zoom.
    sCIspSize16 fsclOutSize;
    sBTRect besCropRect[kBackEndOutputCount];
    // Also `sizeBySelect`, `besOutOverrideRef`.
    sBTSize besOutSize[kBackEndOutputCount];
    // Where the picture lies in its buffer. Also `besOutOverrideRect`, `besOutOverrideOrigin`.
    sBTRect besOutWindow[kBackEndOutputCount];
    sBTRect vioPreviewRect;
    sBTRect vioRect;
    sBTRect fdRect;
    sBTSize fdOutSize;
    bool fdCfgValid;
    sBTRect besCropAux[kBackEndOutputCount];
    sCIspRect16 ispCrop;  // Its origin is also `rawCropOrigin`.
    // Origin A and `size` of `statInGeom`. Also `ispInputRect`, `feCropOrigin`, `feCropSize`.
    sBTRect zoomCrop;
    // The read-out window. Origin B and `stillSize` of `statInGeom`; its height is `frameLines`.
    // Also `zoomRect`, `sensorCropOrigin`, `feAltSize`.
    sBTRect sensorRegion;
    sBTRect splitPDCrop;
    uint16_t readoutStartX;
    uint16_t readoutStartY;
    // The front end has cropped the frame: any mode but SifDma. Also `statsInputScaled`,
    // `feScalerUsed`, `rawCropBypass`, `altInputSize`.
    bool frontEndCrop;
    uint16_t groupPos[2];  // Zoom factors, 1024 = 1.
    // The output shown: 0, 1, or any other value for `vioPreviewRect`. Also `keyDomainAlt`.
    uint8_t cropSelector;
    // The statistics block reads this frame from memory, from the raw buffer that comes with it.
    // Only the statistics filter reads it: no capture asks for the read from memory with the raw
    // frame it sends, so it stays clear.
    bool memoryRead;
    uint32_t zoomSequence;

    // From the host's preview stream 0 to 3: 2, 0, 3 or 4. 3: the colour block's output follows
    // the preview decimation; 4: the second preview stream does. 1: no statistics and no second
    // host metadata.
    uint32_t statsRouting;
    sFrameHistoryMetaData history;
    // The frame answers a one-shot capture. Also `historyReplay`, `stillLike`, `noFdFrame`.
    bool captureRequestPending;
    // A vision camera of a group: the vision scale of the group's capture member, in whole units.
    uint16_t groupVisionScale;
    uint32_t tuningId;  // Also `sensorId`, `noiseModelId`.
    // Measured offsets from the pedestal. The first set is also `feBlackOffset`. Also `statWords`.
    int32_t blackLevelSet[4][kBayerChannelCount];
    uint16_t configIndex;  // Also `sensorMode`.
    bool secondHdrConfig;  // Also `rawInputAdjusted`.
    uint16_t blcNormGain;  // Q8; the range gain after the measured black level.
    // Frame history: 1 once the frame went the history's preview way outside a group still
    // (route word bits 25 to 27 clear), so that the flow may offer it on its history output.
    // Also the history-output flag.
    uint8_t historyMode;
    // Frame history: the channel's depth engine takes every frame from the flow's history output.
    uint8_t historyRequest;
    // 1 or 2: the channel streams for analysis, not for pictures; its vision images go to face
    // detection and its stills take no bracket passes.
    uint8_t visionMode;
    // Vision resize: an infrared companion's image went with the frame on its second output.
    uint8_t visionResizeSecondary;
    // A compressed raw frame: the right shift of its pool's offsets and sizes, and with
    // `layoutMode` 1 its buffer also holds another frame's `frameLines` lines ahead of it, which
    // the back end skips when it reads the frame as a paired camera's.
    uint8_t offsetShift;
    // The frame's split phase-detection buffer (the capture's slot 8) goes to the depth engine.
    uint8_t spdOutput;
    eStrobeMode strobeMode;  // Also `rawScaleMode`, `rawPathMode`, `visionSpecialMode`.
    bool illuminated;        // By a projector pattern.
    // A partner of a group still: the still flag of the capture member it went out with.
    uint8_t stillCopy;
    uint16_t colourLensWord;  // Infrared frames: the colour camera's focus, 0 for none.
    sFDResultMetaData fdResult;

    // Synchronised cameras.
    bool groupInfoValid;
    bool auxPyrRequest;  // This camera's flag in the master's `groupSlaves`.
    uint16_t groupSlaveCount;
    // The statistics' width and height in samples, by which histogram counts are normalised.
    uint16_t statsNormCounts[2];
    // Also `frameTag`, the frame-kind word. Its bits 24 to 27 (`groupSize`) are the frame-type
    // field that the finger-occlusion post compares with 2: a frame of a synchronised pair.
    sFrameSyncWord syncWord;
    // Frame history: the channel's ring depth when the frame passed it; 0 with the history off.
    uint32_t historyEnable;
    // What the master camera sees of this picture. Also `pdeSrcRect`.
    sBTRect alignedWindow;
    bool alignedWindowValid;
    sStillCaptureMetaData stillCapture;
    sBTPoint depthCropOffset;
    uint32_t layoutMode;
    uint32_t alignedWindowScale;
    float fovRatio[4];
    // The share of the paired camera's field of view within this one's (tele to wide), from the
    // multi-camera field-of-view command; 1 without it.
    float fovScale;
    // What the spatial noise filter's knob follows: either bypass asks the neutral knob in the
    // noise modes that allow it (2, 3, 7 and 8); the gain-adaptive flag, the frame's total gain.
    bool noiseBypass[2];
    uint8_t noiseMode;
    bool noiseGainAdaptive;

    sDistortionMetaData distortion;  // Also `fixedBlock`.
    // From the per-frame programming: the depth crop and `alignedWindow`.
    sCIspRect16 pdeOutInfo[2];
    float objectDistance;
    sPDEGdcExport pdeGdcExport;

    // The projector.
    // 1 to 4 a pattern, 0x1000 flood, 0 off. Also `rawScaleRatio`.
    uint32_t projectorSubMode;
    uint32_t projectorProbeMode;
    float projectorTemperature;
    ProjectorMode projectorMode;  // Bit 0 of its flags withholds the frame.

    const void* pdpPreset;  // The sensor's phase-pixel preset for this configuration.
    bool reprocessed;
    // The frame's frame-type bits of `syncWord` are taken again from the channel when it is sent,
    // and a frame with its second exposure but no HR thumbnail lends that exposure when its
    // bracket wants one. Also `replayed`: the replay's conversion sets it for every frame it
    // makes.
    bool frameKindRefresh;
    bool digitalFlash;  // A frame lit by the display rather than the LED.
    bool singleCrop;    // The processing window applies one crop, not two.
    // The longest exposure that the projector's eye-safety allows for this frame.
    uint32_t projectorExposureLimitUs;
    uint64_t replayFrameIndex;  // The replayed frame's index among the replay's frames.
    bool replayHoldInput;
    // The frame holds the focus: no focus run starts and the focus hint starts afresh (`afHold`),
    // or only the hint starts afresh (`hintHold`). In the bytes the alignment of
    // `replayCompandType` leaves.
    uint8_t afHold;
    uint8_t hintHold;
    eDMACompandExpandType replayCompandType;
    sLensMetaData lens;  // With `meanOisPosition` also `flashBlock`.
    sGroupSlave groupSlaves[kMaxGroupSlaves];
    // The size of the infrared companion input that a second vision statistics block reads;
    // 0 where the camera has none.
    uint32_t secondInWidth;
    uint32_t secondInHeight;
    bool sifrConfig;   // The sensor configuration has a second exposure.
    bool sifrPresent;  // This frame has one. Also `sifr`, `secondLensAvgEn`.
    // The statistics filter completes the frame only at its block's second all-collected.
    uint8_t statsHold;
    bool dualBankWrite;  // Also `sifrSplitMode`.
    sFrameProcessingMetaData processing;
    sHRMetaData hr;
    sLTMMetaData ltm;
    // From the vision resize. Also `vhdrOutWidth`, `vhdrOutHeight`.
    sBTSize vhdrOutSize;
    // The frame as the sensor delivers it (`rawWidth`, `rawHeight`), of which `crop` gives
    // thousandths.
    uint32_t activeWidth;
    uint32_t activeHeight;
    sExposureStartValues exposureStart;
    float vhdrGains[2];        // 256 = 1.
    sFrameCrop crop;           // The digital zoom on the active array.
    float hdrWarpMatrix[9];    // Row by row, from the NCC filter. Also `vhdrTransform`.
    uint32_t syncChannelMask;  // The synchronised channels that are streaming.
    // Semaphore that the lens controller signals when it has written its fields; 0 without a focus
    // actuator.
    uint64_t lensDoneSignal;
    // Written by the lens controller into the next frame's record: for this channel's object
    // distance, the logical focus position (0..255) of each lens channel's actuator in its own
    // mode; 0 for a channel without a lens.
    int32_t focusFromObjectDistance[6];
    sLensFrameMeans lensMeans;
    // What face identification asked of this infrared frame, for the attention filter.
    struct {
        // The identification flow; 0 and 3 identify a user, 2 in the low four bits prints.
        uint32_t flowType;
        uint8_t biometricId;  // 255: no identifier.
        uint8_t pdpMode;
        uint8_t reserved6[2];
        uint64_t imageFormat;  // bits 32-35: 0 for the capture's 16-bit layout
    } faceId;
    sPDAFDmaMetaData pdafDma;
};
// The size of every buffer that holds a frame's record.
inline constexpr size_t kFrameMetaDataBytes = 10888;
static_assert(sizeof(sMetaData) == kFrameMetaDataBytes);
ASSERT_OFFSET(sMetaData, frameNumber, 4);
ASSERT_OFFSET(sMetaData, timestamp, 8);
ASSERT_OFFSET(sMetaData, readoutTimeUs, 16);
ASSERT_OFFSET(sMetaData, rawHeight, 20);
ASSERT_OFFSET(sMetaData, rawWidth, 24);
ASSERT_OFFSET(sMetaData, imageRegion, 28);
ASSERT_OFFSET(sMetaData, dataSource, 44);
ASSERT_OFFSET(sMetaData, sensorBlackLevel, 48);
ASSERT_OFFSET(sMetaData, rangeGain, 50);
ASSERT_OFFSET(sMetaData, frameRateQ8, 52);
ASSERT_OFFSET(sMetaData, ltcParamIn, 54);
ASSERT_OFFSET(sMetaData, decimationRate, 56);
ASSERT_OFFSET(sMetaData, channel, 60);
ASSERT_OFFSET(sMetaData, isMetaMaster, 61);
ASSERT_OFFSET(sMetaData, isMaster, 62);
ASSERT_OFFSET(sMetaData, binW, 64);
ASSERT_OFFSET(sMetaData, binH, 65);
ASSERT_OFFSET(sMetaData, hrOn, 66);
ASSERT_OFFSET(sMetaData, vhdrResizeEnable, 67);
ASSERT_OFFSET(sMetaData, skipping, 68);
ASSERT_OFFSET(sMetaData, statsValid, 72);
ASSERT_OFFSET(sMetaData, captureMode, 75);
ASSERT_OFFSET(sMetaData, wbDigitalGain, 76);
ASSERT_OFFSET(sMetaData, wbgDigitalGain, 80);
ASSERT_OFFSET(sMetaData, statsGain, 84);
ASSERT_OFFSET(sMetaData, wbGainAdj, 88);
ASSERT_OFFSET(sMetaData, pixelFormat, 96);
ASSERT_OFFSET(sMetaData, rawBitDepth, 104);
ASSERT_OFFSET(sMetaData, rawFormat, 112);
ASSERT_OFFSET(sMetaData, captureSequencePos, 120);
ASSERT_OFFSET(sMetaData, frameTypeWord, 124);
ASSERT_OFFSET(sMetaData, altTuning, 126);
ASSERT_OFFSET(sMetaData, frameValid, 128);
ASSERT_OFFSET(sMetaData, flash, 132);
ASSERT_OFFSET(sMetaData, ae, 232);
ASSERT_OFFSET(sMetaData, af, 2712);
ASSERT_OFFSET(sMetaData, awb, 3864);
ASSERT_OFFSET(sMetaData, afe, 4776);
ASSERT_OFFSET(sMetaData, meanOisPosition, 5168);
ASSERT_OFFSET(sMetaData, splitPD, 5176);
ASSERT_OFFSET(sMetaData, hdrConfig, 5256);
ASSERT_OFFSET(sMetaData, slinTable, 5260);
ASSERT_OFFSET(sMetaData, secondSlinTable, 6288);
ASSERT_OFFSET(sMetaData, hdrScaledSecondMax, 7316);
ASSERT_OFFSET(sMetaData, hdrFirstMax, 7320);
ASSERT_OFFSET(sMetaData, slinGain, 7324);
ASSERT_OFFSET(sMetaData, secondSlinGain, 7326);
ASSERT_OFFSET(sMetaData, besOutOverride, 7330);
ASSERT_OFFSET(sMetaData, fsclInRect, 7332);
ASSERT_OFFSET(sMetaData, fsclIn1xRect, 7348);
ASSERT_OFFSET(sMetaData, fsclOutSize, 7364);
ASSERT_OFFSET(sMetaData, besCropRect, 7368);
ASSERT_OFFSET(sMetaData, besOutSize, 7416);
ASSERT_OFFSET(sMetaData, besOutWindow, 7440);
ASSERT_OFFSET(sMetaData, vioPreviewRect, 7488);
ASSERT_OFFSET(sMetaData, vioRect, 7504);
ASSERT_OFFSET(sMetaData, fdRect, 7520);
ASSERT_OFFSET(sMetaData, fdOutSize, 7536);
ASSERT_OFFSET(sMetaData, fdCfgValid, 7544);
ASSERT_OFFSET(sMetaData, besCropAux, 7548);
ASSERT_OFFSET(sMetaData, ispCrop, 7596);
ASSERT_OFFSET(sMetaData, zoomCrop, 7604);
ASSERT_OFFSET(sMetaData, sensorRegion, 7620);
ASSERT_OFFSET(sMetaData, splitPDCrop, 7636);
ASSERT_OFFSET(sMetaData, readoutStartX, 7652);
ASSERT_OFFSET(sMetaData, frontEndCrop, 7656);
ASSERT_OFFSET(sMetaData, groupPos, 7658);
ASSERT_OFFSET(sMetaData, cropSelector, 7662);
ASSERT_OFFSET(sMetaData, memoryRead, 7663);
ASSERT_OFFSET(sMetaData, zoomSequence, 7664);
ASSERT_OFFSET(sMetaData, statsRouting, 7668);
ASSERT_OFFSET(sMetaData, history, 7672);
ASSERT_OFFSET(sMetaData, captureRequestPending, 7944);
ASSERT_OFFSET(sMetaData, stillCapture, 8117);
ASSERT_OFFSET(sMetaData, tuningId, 7948);
ASSERT_OFFSET(sMetaData, blackLevelSet, 7952);
ASSERT_OFFSET(sMetaData, configIndex, 8016);
ASSERT_OFFSET(sMetaData, secondHdrConfig, 8018);
ASSERT_OFFSET(sMetaData, blcNormGain, 8020);
ASSERT_OFFSET(sMetaData, historyMode, 8022);
ASSERT_OFFSET(sMetaData, historyRequest, 8023);
ASSERT_OFFSET(sMetaData, visionMode, 8024);
ASSERT_OFFSET(sMetaData, visionResizeSecondary, 8025);
ASSERT_OFFSET(sMetaData, offsetShift, 8026);
ASSERT_OFFSET(sMetaData, spdOutput, 8027);
ASSERT_OFFSET(sMetaData, strobeMode, 8028);
ASSERT_OFFSET(sMetaData, illuminated, 8032);
ASSERT_OFFSET(sMetaData, colourLensWord, 8034);
ASSERT_OFFSET(sMetaData, statsNormCounts, 8088);
ASSERT_OFFSET(sMetaData, syncWord, 8092);
ASSERT_OFFSET(sMetaData, historyEnable, 8096);
ASSERT_OFFSET(sMetaData, alignedWindow, 8100);
ASSERT_OFFSET(sMetaData, alignedWindowValid, 8116);
ASSERT_OFFSET(sMetaData, depthCropOffset, 8128);
ASSERT_OFFSET(sMetaData, layoutMode, 8136);
ASSERT_OFFSET(sMetaData, alignedWindowScale, 8140);
ASSERT_OFFSET(sMetaData, noiseBypass, 8164);
ASSERT_OFFSET(sMetaData, noiseMode, 8166);
ASSERT_OFFSET(sMetaData, noiseGainAdaptive, 8167);
ASSERT_OFFSET(sMetaData, distortion, 8168);
ASSERT_OFFSET(sMetaData, objectDistance, 8272);
ASSERT_OFFSET(sMetaData, pdeGdcExport, 8276);
ASSERT_OFFSET(sMetaData, projectorSubMode, 10332);
ASSERT_OFFSET(sMetaData, projectorProbeMode, 10336);
ASSERT_OFFSET(sMetaData, projectorTemperature, 10340);
ASSERT_OFFSET(sMetaData, projectorMode, 10344);
ASSERT_OFFSET(sMetaData, pdpPreset, 10416);
ASSERT_OFFSET(sMetaData, reprocessed, 10424);
ASSERT_OFFSET(sMetaData, frameKindRefresh, 10425);
ASSERT_OFFSET(sMetaData, digitalFlash, 10426);
ASSERT_OFFSET(sMetaData, replayFrameIndex, 10432);
ASSERT_OFFSET(sMetaData, replayHoldInput, 10440);
ASSERT_OFFSET(sMetaData, replayCompandType, 10444);
ASSERT_OFFSET(sMetaData, secondInWidth, 10516);
ASSERT_OFFSET(sMetaData, secondInHeight, 10520);
ASSERT_OFFSET(sMetaData, sifrConfig, 10524);
ASSERT_OFFSET(sMetaData, sifrPresent, 10525);
ASSERT_OFFSET(sMetaData, statsHold, 10526);
ASSERT_OFFSET(sMetaData, dualBankWrite, 10527);
ASSERT_OFFSET(sMetaData, processing, 10528);
ASSERT_OFFSET(sMetaData, hr, 10584);
ASSERT_OFFSET(sMetaData, exposureStart, 10680);
ASSERT_OFFSET(sMetaData, activeWidth, 10672);
ASSERT_OFFSET(sMetaData, vhdrGains, 10696);
ASSERT_OFFSET(sMetaData, crop, 10704);
ASSERT_OFFSET(sMetaData, hdrWarpMatrix, 10720);
ASSERT_OFFSET(sMetaData, syncChannelMask, 10756);
ASSERT_OFFSET(sMetaData, lensDoneSignal, 10760);
ASSERT_OFFSET(sMetaData, focusFromObjectDistance, 10768);
ASSERT_OFFSET(sMetaData, lensMeans, 10792);

// What the capture filter writes into the applied exposure at the start of a stream, and where
// the frame's other writers find it. One field, one name: byte 16 is the read-out time, the line
// time over the read-out window whose height is at 7632; 254 is the sensor's digital gain and 256
// the ISP's.
ASSERT_OFFSET(sMetaData, ae.exposure, 240);
ASSERT_OFFSET(sMetaData, ae.exposureUs, 244);
ASSERT_OFFSET(sMetaData, ae.sensorClock, 248);
ASSERT_OFFSET(sMetaData, ae.analogGain, 252);
ASSERT_OFFSET(sMetaData, ae.sensorDigitalGain, 254);
ASSERT_OFFSET(sMetaData, ae.digitalGain, 256);
ASSERT_OFFSET(sMetaData, ae.vFrameSize, 272);
ASSERT_OFFSET(sMetaData, ae.hdrRatio, 1440);
ASSERT_OFFSET(sMetaData, ae.isoBase, 1544);
ASSERT_OFFSET(sMetaData, ae.sifrCapable, 2656);
ASSERT_OFFSET(sMetaData, ae.sifrReadoutOffset, 2664);
ASSERT_OFFSET(sMetaData, ae.sifrExposure, 2668);
ASSERT_OFFSET(sMetaData, ae.sifrExposureUs, 2672);
ASSERT_OFFSET(sMetaData, ae.sifrAnalogGain, 2676);
ASSERT_OFFSET(sMetaData, ae.sifrSensorDigitalGain, 2678);
ASSERT_OFFSET(sMetaData, ae.sifrDigitalGain, 2680);
ASSERT_OFFSET(sMetaData, ae.sifrEnabled, 2684);
ASSERT_OFFSET(sMetaData, ae.splitPDActive, 2690);
ASSERT_OFFSET(sMetaData, sensorRegion.height, 7632);

// The stated values of a stream's first record, where their readers find them.
ASSERT_OFFSET(sMetaData, flash.aePhase, 156);
ASSERT_OFFSET(sMetaData, flash.awbPhase, 160);
ASSERT_OFFSET(sMetaData, flash.afPhase, 164);
ASSERT_OFFSET(sMetaData, ae.digitalGainRest, 258);
ASSERT_OFFSET(sMetaData, ae.minVFrameSize, 276);
ASSERT_OFFSET(sMetaData, ae.minBracketingVFrameSize, 280);
ASSERT_OFFSET(sMetaData, ae.flickerFrequency, 284);
ASSERT_OFFSET(sMetaData, ae.brightness, 288);
ASSERT_OFFSET(sMetaData, ae.binningGain, 308);
ASSERT_OFFSET(sMetaData, ae.maxAnalogGain, 310);
ASSERT_OFFSET(sMetaData, ae.bracketingMode, 328);
ASSERT_OFFSET(sMetaData, ae.bracketingActive, 330);
ASSERT_OFFSET(sMetaData, ae.targetRatio, 336);
ASSERT_OFFSET(sMetaData, ae.sceneBrightnessCopy, 392);
ASSERT_OFFSET(sMetaData, ae.targetBrightness, 396);
ASSERT_OFFSET(sMetaData, ae.tileBrightness, 404);
ASSERT_OFFSET(sMetaData, ae.evMinusRatio, 1442);
ASSERT_OFFSET(sMetaData, ae.exposureBias, 1444);
ASSERT_OFFSET(sMetaData, ae.minTileBrightness, 1448);
ASSERT_OFFSET(sMetaData, ae.maxTileBrightness, 1452);
ASSERT_OFFSET(sMetaData, ae.biasAux, 1456);
ASSERT_OFFSET(sMetaData, ae.manualAux, 1460);
ASSERT_OFFSET(sMetaData, ae.exposureScale, 1600);
ASSERT_OFFSET(sMetaData, ae.ispGain, 2692);
ASSERT_OFFSET(sMetaData, af.lensPos, 2720);
ASSERT_OFFSET(sMetaData, af.manualTagOut, 3572);
ASSERT_OFFSET(sMetaData, af.lensPosWord, 3650);
ASSERT_OFFSET(sMetaData, awb.finalGains, 3878);
ASSERT_OFFSET(sMetaData, awb.manualGainTag, 3904);
ASSERT_OFFSET(sMetaData, awb.manualCctTag, 3908);
ASSERT_OFFSET(sMetaData, awb.hostFilled, 4528);
ASSERT_OFFSET(sMetaData, awb.rawWp, 4660);
ASSERT_OFFSET(sMetaData, distortion.cropWindow, 8168);
ASSERT_OFFSET(sMetaData, hr.blend, 10600);
ASSERT_OFFSET(sMetaData, hr.digitalGain, 10604);
ASSERT_OFFSET(sMetaData, faceId, 10808);
ASSERT_OFFSET(sMetaData, pdafDma, 10824);
