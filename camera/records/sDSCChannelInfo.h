#pragma once

// The command controller's record of one camera channel. Only the controller's task touches it. It
// starts as zeros; CommonInitialization, ChannelCommonInit and ChannelSetup give the first values.
// Zoom factors are Q10 and frame rates Q8.

#include <cstddef>
#include <cstdint>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/channels.h"
#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/abi/statistics.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sCICConfigurationGet.h"
#include "camera/records/sCropOption.h"

class CAETovra;
class CAFTovra;
class CAWBTovra;
class CBuffer;
class CBufferPoolDynamic;
class CBufferPoolStatic;
class CDepthHistProc;
class CICBase;
class CLSC;
class CLTM;
class CPipe;
class CToneCurve;

inline constexpr uint32_t kNoSensorConfig = 0xFFFF;
inline constexpr size_t kOutputConfigCount = 4;

// One back-end output as the host has configured it.
struct sDSCOutputConfig {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
    uint32_t paddingRows;
    bool compressed;
    uint32_t format;
    uint32_t colorRange;
    uint32_t stride[3];
    uint32_t bufferWidth;
    uint32_t bufferHeight;
};

// A crop that the host has asked for, in reference coordinates.
struct sDSCCropRequest {
    sCIspRect rect;
    bool valid;
};

// sensor coordinate = reference coordinate * numerator / denominator + offset
struct sDSCReferenceMapping {
    uint32_t offsetX;
    uint32_t offsetY;
    uint32_t numeratorX;
    uint32_t numeratorY;
    uint16_t denominatorX;
    uint16_t denominatorY;
};

// The chain of crops from the sensor to the outputs. FES is the front-end scaler.
struct sDSCCropWindows {
    sCIspRect sensor;    // Sensor pixels.
    sCIspRect frontEnd;  // At the scaler's input.
    sBTRect fesWindow;   // What the scaler reads, after `fhsShift`.
    sCIspSize16 fesOutput;
    sCIspRect output[kBackEndOutputCount];
    sCIspRect ycc;
    sCIspRect third;
    sCIspRect fourth;
};

struct sDSCZoom {
    // Back end, auxiliary and YCC; kept until the configuration is applied.
    uint16_t pendingFactor[3];
    uint16_t window[2];  // The two-camera ratios of outputs 0 and 1 that go with them.
    bool pending;
    bool perOutput;
    bool synchronised;  // Commands take the multi-camera path.
    uint8_t state;
    uint32_t sequence;  // Counts zoom updates.

    // The geometry without zoom.
    sBTRect fesWindow1x;
    sCIspRect outputCrop1x[2];

    // Kept to be applied again.
    uint32_t lastCommand[4];
    uint16_t lastMultiCamEntry[4];
    bool multiCamEntryValid;
};

// R/G and B/G at the low and at the high colour temperature, Q14.
struct sDSCColorCal {
    bool valid;
    uint16_t lowRG;
    uint16_t lowBG;
    uint16_t highRG;
    uint16_t highBG;
};

struct sDSCExposureTableEntry {
    uint64_t exposureNs;
    uint32_t gain;
};

// The host's own exposure-gain table.
struct sDSCExposureTable {
    uint16_t count;
    bool enabled;
    sDSCExposureTableEntry entries[16];
};

struct sDSCBracketing {
    int32_t pendingMode;  // -1 for none.
    int32_t mode;         // -1 counts as 1.
    // Bits 0 to 3 count requests; bit 16: exposure brackets were sent; bit 17: a frame-history
    // capture was asked for.
    uint32_t tag;
    uint32_t focusLensMode;
    uint16_t focusDeltaCount;
    int16_t masterFocusDelta[kAEMaxBrackets];
    int16_t slaveFocusDelta[kAEMaxBrackets];
    uint32_t partnerFollowsFocus;
};

// The statistics windows as the host has set them.
struct sDSCStatWindows {
    sCIspRectNormalized ae[kStatAEAWBWindowCount];
    sCIspRectNormalized awb[kStatAEAWBWindowCount];
    sCIspRectNormalized af[kStatAFWindowCount];
    uint8_t afEnabled[kStatAFWindowCount];
    uint32_t afMode;
    uint16_t faceAFWindow;
    sCIspRectNormalized defaultAF;
    bool defaultAFEnabled;
    bool aeProjector[2];
    sCIspRectNormalized rowColumnSums;
    bool rowColumnSumsEnabled;
    sCIspRectNormalized fpns;
    bool fpnsEnabled;
    bool localHistogramEnabled[2];
    bool edgeMapEnabled;
    sCIspRect space;  // What the normalised windows refer to.
    bool placed;      // CropRegionSet has placed them.
};

// Where the lens-shading table lies on the sensor.
struct sDSCLensShadingGeometry {
    sCIspRect sensorCrop;
    uint16_t binX;
    uint16_t binY;
    uint16_t offsetX;
    uint16_t offsetY;
    sCIspSize16 cropSize;
    sCIspRect activeRect;
};

struct sDSCFaceCrop {
    sCIspRect rect;
    uint32_t offsetX;
    uint32_t offsetY;
    // Thousandths.
    uint32_t widthRatio;
    uint32_t heightRatio;
};

// The buffers of a general-processing job.
struct sDSCGeneralProcessBuffers {
    CBuffer* inputImage;
    CBuffer* inputParameters;
    CBuffer* outputMetaData;
    CBuffer* outputs[5];
};

struct sContextSwitchParams {
    uint32_t contextConfig;
    uint32_t configNum;
};
static_assert(sizeof(sContextSwitchParams) == 8);

struct sDSCChannelInfo {
    uint64_t channel;

    // The channel's objects. The filters belong to the image flow; null where the channel has
    // none.
    CBufferPoolDynamic* pools[kPoolKindCount];
    CBufferPoolStatic* controllerMetaPool;
    CICBase* capture;
    CAFTovra* afFilter;
    CAETovra* aeFilter;
    CAWBTovra* awbFilter;
    CLSC* lscObject;
    CLTM* ltmObject;
    CToneCurve* toneCurve;
    CDepthHistProc* depthHistProc;
    CPipe* reprocessPipe;
    CPipe* offlineFDPipe;
    CPipe* generalProcessPipe;
    CPipe* userAgentPipe;
    CPipe* offlineFDDcnPipe;

    // Life cycle.
    bool firstUse;
    bool flowReady;  // The image flow is set up.
    bool started;    // The channel streams.
    bool resumed;
    bool capturePrepared;
    bool inStandby;
    bool stopIntoStandby;
    bool reuseAllowed;
    uint32_t captureInitWord;
    uint32_t rawReprocessMode;
    sDSCGeneralProcessBuffers generalProcess;
    uint32_t setfileMainVersion[kCameraChannelCount];
    uint32_t setfileSubVersion[kCameraChannelCount];

    // The camera module.
    uint32_t sensorId;    // 0 without a sensor.
    uint32_t sensorKind;  // 1 infrared; 2 takes no configuration.
    uint32_t sensorOrientation;
    uint32_t firstPixel;    // After BayerFirstPixelConvert.
    uint16_t gainRecip[2];  // 2^28 over the two Q14 colour-calibration ratios.
    sDSCColorCal idealColorCal;
    sDSCColorCal absColorCalOverride;
    bool nativeFocusValid;  // It has a focus actuator.
    uint16_t nativeFocusMin;
    uint16_t nativeFocusMax;
    bool oisPresent;
    bool primaryAps;
    bool secondaryAps;
    bool splitPDEnable;
    uint32_t splitPDSize;
    uint32_t splitPDLineAlign;
    uint32_t pdafInfo[10];  // The sensor's phase-pixel description.

    // The selected sensor configuration.
    uint32_t configNum;  // kNoSensorConfig for none.
    uint32_t previousConfigNum;
    sCICConfigurationGet config;
    uint16_t captureWidth;
    uint16_t captureHeight;
    // Of the SensorRaw pool.
    uint16_t rawWidth;
    uint16_t rawHeight;
    // The active area.
    uint32_t sensorWidth;
    uint32_t sensorHeight;
    uint32_t sensorOriginX;
    uint32_t sensorOriginY;
    sBTSize sensorModeSize;
    uint8_t fhsShift;  // Horizontal subsampling.
    uint16_t binnedWidth;
    eFEPixelFormat rawFormat;
    uint32_t whiteLevel;
    uint16_t blackLevel;
    uint16_t maxFrameRate;
    uint16_t minFrameRate;
    uint8_t quadFullRes;
    uint32_t quadMode;
    uint32_t contextSwitchMode;
    uint32_t contextSwitchActive;
    sContextSwitchParams contextSwitchParams;
    uint64_t maxContextWidth;
    uint64_t maxContextHeight;

    // The way through the ISP. An override of -1 (255 for a byte) leaves the choice to the
    // firmware.
    int32_t streamingModeOverride;
    uint32_t streamingMode;  // eImageFlowStreamingMode
    bool forceStreamingMode3;
    uint32_t statPipeMode;  // eImageFlowConnectionType
    bool dualStats;
    bool secondaryStatAF;
    bool otherChannelStatsBound;
    uint8_t statDecimation[2];
    int32_t statDecimationOverride;
    bool sbsEnable;  // Side by side.
    uint8_t sbsOverride;
    bool dualRescale;
    bool localRawBuffer;
    bool highPerformance;
    uint32_t rawCombineMode;
    uint32_t streamDivider;
    uint64_t frameHistoryDepth;

    // Crops.
    sCropOption cropOption;
    sDSCCropWindows cropWindows;
    sDSCCropWindows cropBackup;
    sDSCCropRequest cropRequest[3];  // Outputs 0 and 1, then the YCC output.
    sDSCCropRequest captureCrop;
    sDSCReferenceMapping reference;
    sCIspRect scalerCrop[2];
    sCIspRect* outputCrop;  // The crop in `cropWindows` that the statistics follow.
    sCIspSize16 maxFESOutput;
    bool fesSizeSet;
    bool fesAutoAdjust;
    bool fesAdjusted;
    uint64_t fesAdjustment;
    bool procWindowUpdate;
    bool yccAligned;
    bool cfovEnabled;
    sDSCZoom zoom;

    // Outputs.
    sDSCOutputConfig outputConfig[kOutputConfigCount];
    bool outputConfigured[kOutputConfigCount];
    bool outputConfigPending;
    bool outputEnabled[2];
    bool yccEnabled;
    bool thirdWindowEnabled;
    bool fourthWindowEnabled;
    uint32_t yccFormat;
    uint32_t outputStride;
    uint32_t previewStreamMode;
    uint8_t previewScaler;
    sDSCOutputConfig* previewScalerOutput;
    bool secondaryScalerCascade;
    uint8_t tileSourceOutput;
    uint16_t tileReferenceHeight;
    bool tileBuffersEnabled;
    bool auxPyramidEnabled;
    uint8_t auxPyramidOptions[2];
    uint32_t pyramidMode;
    uint16_t vioDownScale;

    // Exposure, white balance and focus.
    bool aeEnabled;
    bool aeSuspended;
    bool awbEnabled;
    uint32_t aeMaxGain;
    uint32_t aeContextGainCap;
    uint32_t frameLengthMin;
    uint32_t frameLengthMax;
    sDSCExposureTable exposureTable;
    sDSCBracketing bracketing;
    sDSCStatWindows statWindows;
    bool highFrameRateFocus;
    uint32_t focusHintStrategy;  // 0 none, 1 one-shot, 2 peak tracking.
    uint32_t peakTrackingParams[2];
    uint32_t lastFocusNowCommand[11];

    // Tone mapping, lens shading and noise.
    bool toneCurveEnabled;
    bool toneCurveSuspended;
    bool ltmEnabled;
    bool ltmRunning;
    bool ltmRgbToneCurve;
    uint16_t ltmMode;
    // What the filter was last given.
    uint16_t ltmLastWidth;
    uint16_t ltmLastHeight;
    uint16_t ltmLastMode;
    bool lscConfigured;
    uint8_t lscMode;  // eLSMode
    sDSCLensShadingGeometry lscGeometry;
    bool fullResLscValid;
    uint16_t fullResLscDescription[4];
    bool luxTableSet[5];
    uint32_t noiseModel[4];
    bool hrEnabled;
    bool vhdrEnabled;
    bool vhdrRequested;
    bool visStatsEnabled;

    // Faces.
    uint32_t fdState;  // 0 idle, 1 enabled, 2 started.
    uint32_t fdMaxFaces;
    uint32_t fdConfig;
    uint32_t fdInputWidth;
    uint32_t fdInputHeight;
    uint32_t fdMask;    // Bit 0 the neural detector, bit 1 the classic one.
    uint32_t fdSource;  // 1 the secondary output, 0 the scaler.
    sDSCFaceCrop fdCrop;
    uint16_t fdWindowSize[4];
    uint16_t faceIdFrameRate;

    // Several cameras.
    bool multiCamMember;
    int32_t multiCamSlot;  // -1 when not a member.
    uint16_t multiCamFovDelta[2];
    bool masterSyncHold;
    bool autoSkipRatio;
    bool skipDisabled;
    uint32_t skipRatio;  // Frames of the master for each frame of this channel.
    uint32_t minSkipRatio;
    uint16_t maxActiveSlaves;
    uint16_t maxActiveFrameHistories;
};
