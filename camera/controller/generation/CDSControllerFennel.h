#pragma once

// The generation controller "MSC": it owns every camera channel behind the command controller.
// It builds the image flow, sets the flow up for a START and tears it down at the last STOP, and
// sets up, starts, stops and tears down each channel through the flow. With the system
// configuration's direct-start flag set, a channel start applies nothing more than the flow's
// start in the memory-input mode, a stop the flow's stop or the sensor's standby; with it clear,
// the streaming state machine of the two channel sides runs each start and stop.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/channels.h"
#include "camera/abi/focus_commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/statistics.h"
#include "camera/abi/zoom_commands.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/generation/channel_hardware.h"
#include "camera/controller/generation/generation_geometry.h"
#include "camera/controller/generation/multi_camera.h"
#include "camera/controller/zoom_geometry.h"
#include "camera/records/sCropOption.h"
#include "camera/records/shading_records.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CObject.h"

struct sCImageSensorConfig;
struct sDSCProcessingDutyCycleConfig;
struct sContextSwitchParams;  // 8 bytes: the context's configuration and its number

class CMotionCaptureBase;
class CBuffer;
class CBufferPoolDynamic;
class CBufferPoolDynamicDummy;
class CVideoBufferPoolDynamicDummy;
class CBufferPoolStatic;
class CPipe;
class CBufferPoolDynamicManager;
class CIspEngineSanityCheckFennel;
class CAlgoControlBayerProc;
class CAlgoControlNoiClrProc;
class CAlgoControlFEStat;
class CImageFlowFennel;
class CNxrClient;
class CICBase;
class CImageSensor;
class CIspRTResourceManagerFennel;
class CSystemConfiguratorFennel;
class CServices;
class CSensorTuningParam;

// A back-end output as the host configured it, in pixels and bytes.
using sDSCOutputConfig = sOutputConfig;

// The planes of an output's buffers by the host's format: sizes and strides in bytes.
struct sOutputPlanes {
    size_t count;
    size_t sizes[3];
    size_t strides[3];
};
sOutputPlanes OutputPlanesOf(const sDSCOutputConfig& out, bool withPadding);

// The channel record of the generation controller, one a channel, zero-filled at creation. The
// fields that the channel's life cycle reads and writes. Also `sDSCChannelInfoBirch`.
struct sDSCChannelInfo {
    uint64_t channel;
    // The channel's host-fed pools by kind; kinds without a pool stay empty.
    CBufferPoolDynamic* pools[kPoolKindCount];
    CICBase* capture;  // the channel's capture filter, from the image flow
    uint32_t configNum;
    uint32_t previousConfigNum;  // the configuration of the last reset
    PDAF::Sensor pdafInfo;       // the configuration's phase-detection description; zero without
    uint32_t sensorId;           // 0 without a sensor
    // What the set-up took from the module's hardware information.
    sChannelHardware hardware;
    uint8_t ltmEnabled;  // the channel's pictures take local tone mapping
    uint8_t aeEnabled;
    uint8_t awbEnabled;
    uint8_t started;  // the channel streams
    // As a master, the channel keeps a slave that starts from following its exposure again (no
    // command sets it).
    uint8_t masterSyncHold;
    // The channel's start loads the high-performance tunables (nothing sets it yet).
    uint8_t highPerformance;
    uint8_t flowReady;   // the channel's image flow is set up
    uint8_t hardwareUp;  // the channel's capture hardware was started
    uint8_t resumed;
    uint8_t inStandby;      // a stop left the sensor in standby
    uint8_t stopToStandby;  // the last stop asked for standby
    // The stabilisation output marked the stream as one through memory (mode 3); this
    // generation's flow type takes its mode from the host and the tuning alone. Cleared at stop.
    uint8_t memoryStreamMark;
    // The two field-of-view ratios of a multi-camera session, x 1024, by board.
    uint16_t multiCamFovDelta[2];
    // The selected configuration: its active output and its full capture (raw) size, in pixels,
    // and its highest frame rate (Q8).
    uint8_t configSelected;
    // The two exposure-window projector flags: with the first set and the second clear the
    // host's manual exposure with the projector is refused. No command of this system sets them.
    uint8_t aeWindowProjector[2];
    uint32_t sensorWidth;
    uint32_t sensorHeight;
    uint16_t rawWidth;
    uint16_t rawHeight;
    uint16_t maxFrameRate;
    // The size the capture was configured with (half the configuration's at quad full
    // resolution), then the active output; quad full resolution on, and its capture mode.
    uint16_t captureWidth, captureHeight;
    uint8_t quadFullRes;
    uint32_t quadMode;
    // The configuration reads a second, short exposure within each frame (SIFR); the sensor
    // bins that exposure (the second SIFR flag). The size of the second exposure's buffers
    // (the sensor's thumbnail), 0 by 0 for a configuration without one.
    uint8_t sifr;
    uint8_t sifrBinning;
    uint32_t sifrWidth;
    uint64_t sifrHeight;
    // The frame lengths, in lines, that the exposure may use: from the configuration's, and up
    // to twice it, narrowed by the host's frame-rate limits.
    uint32_t frameLengthMin;
    uint32_t frameLengthMax;
    // The exposure's highest gain of the configuration (8.8), and the gain cap of its last
    // further context; whether the exposure switches the sensor's contexts while it streams, and
    // the largest size of those contexts.
    uint32_t aeMaxGain;
    uint32_t aeContextGainCap;
    uint8_t contextSwitchActive;
    uint16_t maxContextWidth, maxContextHeight;
    // The host's exposure table of type 4 as the controller keeps it, which every configuration
    // gives the exposure again (null: none kept).
    const sChannelExposure* exposureTable;
    // The host's tone record as the controller keeps it, with the sensor's noise models (null:
    // none kept).
    sChannelTone* toneRecord;
    // The host's output record as the controller keeps it (null: none kept).
    sChannelOutputs* outputRecord;
    // The host's face-detection record as the controller keeps it (null: none kept).
    sChannelFaceDetection* faceRecord;
    // The channel's property record as the controller keeps it, with its high-rate focus flag
    // (null: none kept).
    const sChannelProperties* propertyRecord;
    uint8_t rawFormat;  // the configuration's raw format (eFEPixelFormat)
    // The configuration's pedestal and white (saturation) level, in codes of its raw format.
    uint16_t blackLevel;
    uint32_t whiteLevel;
    // How the sensor interface writes raw pixels (0 packed, 1 in 16-bit containers, as the
    // capture does until the host chooses).
    uint32_t rawPackType;
    uint8_t localRawBuffer;  // the capture writes into the flow's own raw buffers (1 after set-up)
    uint32_t streamingMode;  // the flow's streaming mode of the configuration
    // The host's streaming mode for the next selections: its low four bits (-1: the tuning's).
    int32_t streamingModeOverride;
    // The configuration's horizontal subsampling in the front end (a shift) and the active width
    // after it.
    uint8_t fhsShift;
    uint16_t binnedWidth;
    // The flow type of the configuration: focus statistics on the second pipe (which makes the
    // statistics dual), side-by-side processing, the local tone mapping's mode, the statistics'
    // decimation (horizontal, vertical) and the host's (-1: the tuning's; bits 0 and 1
    // otherwise), the dual rescaler, and where the tuning lets a zoom crop.
    uint8_t secondaryStatAF;
    uint8_t dualStats;
    // The partner's second statistics stream took this channel's statistics unit: its next
    // configuration binds the unit back to its own stream first.
    uint8_t secondaryStatsBound;
    uint8_t sbsEnable;
    uint16_t ltmMode;
    uint8_t statDecimation[2];
    int32_t statDecimationOverride;
    uint8_t dualRescale;
    sCropOption cropOption;
    uint32_t rawReprocessEnable;     // the host's raw frames are reprocessed on the channel
    uint16_t reprocessOutputFormat;  // the host's output format of the last reprocessed frame
    // The flow's connection type of the configuration (eImageFlowConnectionType), and the
    // host's video HDR.
    uint32_t statPipeMode;
    uint8_t vhdrEnable;
    // The geometry and mode (`ltmMode`) the local tone mapping was last given (0 by 0: none
    // yet). Also `ltmLastWidth`, `ltmLastHeight`.
    uint16_t ltmWidth, ltmHeight;
    uint16_t ltmLastMode;
    // The temporal noise filter: started (its reference frames taken from the flow, whose
    // lines are `tfStride` bytes apart), enabled by the host, with or without its motion
    // history, and the two filter sizes it is configured with.
    uint8_t tfStarted;
    uint8_t tfEnabled;
    uint8_t tfMotionHistory;
    uint32_t tfStride;
    uint16_t tfFilterSize[2];
    uint8_t recycleMode;  // how the channel's pools keep released buffers (eRecycleMode)
    // Exposure bracketing: the host's mode (-1 unset), the request word (bits 0-3 a count of
    // requests, bit 16 exposure brackets sent, bit 17 a frame-history capture asked) and the
    // focus-delta table, the host's frame kept whole (count at 12, master and slave deltas).
    int32_t bracketingMode;
    uint32_t bracketSequence;
    // The mode the lens devices' stabilisers take for the brackets (1 or 8; other values none).
    uint32_t focusLensMode;
    uint8_t focusDeltas[64];
    // The pipes that carry the host's processing requests into the flow, by the flow input they
    // feed (`kFlowInputs`), and the controller's own metadata buffers of the channel. Also
    // `reprocessPipe`, `generalProcessPipe`, `userAgentPipe`, `offlineFDPipe`, `offlineFDDcnPipe`
    // (in that order).
    CPipe* requestPipes[5];
    CBufferPoolStatic* controllerMetaPool;
    // The last context switch's parameters, as the host sent them.
    uint8_t contextSwitchParams[8];
    // The main, second scaler and capture outputs as the back end was given them.
    sDSCOutputConfig output[3];
    // An output configuration is still to be given to the back end: until it is, a back-end crop
    // is stored without setting the crops again (the configuration's apply sets them). Cleared
    // by each output's configuration; no command sets it.
    uint8_t outputConfigPending;
    // The next crops are given to the capture's processing windows as well: outputs 0 and 1
    // with their crops and sizes, and the YCC and fourth windows. Cleared by the crops that do
    // it; no command sets it.
    uint8_t procWindowUpdate;
    // The host's choices for the next configuration select and for the geometry commands.
    uint8_t sbsOverride;       // the side-by-side choice; 255: the tuning's
    uint8_t fesAutoAdjust;     // crops re-map through the front-end scaler size
    uint8_t fesOutputSizeSet;  // the host fixed the front-end scaler's output size
    uint8_t tileStatSource;    // the output (0 to 2) that the tile statistics follow
    sCIspRect fesCrop;         // what the front-end scaler reads, in front-end pixels
    uint16_t fesOutputWidth, fesOutputHeight;
    uint16_t maxFesOutputWidth, maxFesOutputHeight;  // what one pipeline needs at most
    // The host's crop requests of outputs 0 and 1 and of the YCC window, in reference
    // coordinates, and the reference's mapping into the front end.
    sCIspRect cropRequest[3];
    uint8_t cropRequested[3];
    sReferenceMapping reference;
    // What the back end crops: outputs 0 and 1, their crops at zoom 1x, and the YCC window.
    sCIspRect outputCrop[2];
    sCIspRect oneXCrop[2];
    sCIspRect captureCrop;  // the still output's, as the host last cropped it (0 by 0: none)
    sCIspRect yccWindow;
    // The YCC capture output's crop, once the host gave one (Also the fourth window and its
    // enable): a further processing window, which the front end's window holds at zoom 1x.
    sCIspRect fourthWindow;
    uint8_t fourthWindowEnabled;
    uint8_t yccAlign;    // compressed YCC output: its crop aligns to 32 x 8
    uint8_t yccEnabled;  // the colour back end's YCC output is on
    // The host's last command on the YCC output's stream switched it on (its compressed
    // configuration, its capture output's configuration or its enable); each start takes it up.
    uint8_t yccStreamOn;
    sCIspRect scalerCrop[2];  // the host's scaler crops of outputs 0 and 1
    // The processing blocks the host switched: the raw noise filter, the local histogram and
    // the tile distortion correction.
    uint8_t rawNoiseFilter;
    uint8_t multiCamMember;  // the host enabled the channel's multi-camera use
    uint8_t highlightRecovery;
    // The statistics' colour conversion gamma as the host last gave it (kept here: the host may
    // reuse its frame at once), and whether the host gave one, which every start gives the
    // statistics block again.
    uint16_t cscGamma[257];
    uint8_t cscGammaPending;
    // The statistics' set-up: the tile counts and window (thousandths of the picture), the pixel
    // output source (-1: none), and the colour conversions and colour histogram as the white
    // balance was last given them; the host's conversion and histogram are applied again at start.
    uint16_t statTiles[2];
    uint16_t statWindow[4];
    int32_t statPixelSource;  // Also `eFEStatsPixelOutputSrc`
    sCFEStatCSCConfig cscConfig;
    sCFEStatCSC2Config csc2Config;
    sCFEStatColorHistConfig colorHistConfig;
    uint8_t cscChanged;
    uint8_t colorHistChanged;
    uint8_t rawAverage;
    // The statistics' edge map is on; the row and column sums (fixed-pattern noise statistics)
    // are on, over the host's window in thousandths of the picture.
    uint8_t edgeMap;
    uint8_t rowColSum;
    sCIspRectNormalized rowColSumWindow;
    // The raw noise filter's radial gains were given, with their radius scale.
    uint8_t radialGainSet;
    uint16_t radialGainScale;
    // The host gave lux-adaptation table 0 to 4.
    uint8_t laTableSet[5];
    // The host's metering windows in thousandths of the picture: exposure windows 4 to 7 (0 to 3
    // are the exposure filter's own) and white-balance windows 0 to 7.
    sCIspRectNormalized aeWindows[8];
    sCIspRectNormalized awbWindows[8];
    // The host's focus windows in thousandths of the statistics view; empty ones are off.
    sCIspRectNormalized afWindows[kStatAFWindowCount];
    // The windows set since the statistics last took the table: each accepted set adds its
    // index, and the next weight set hands the sum on with the table and clears it.
    uint32_t afWindowUpdate;
    // Which focus windows the statistics have on, as the last window or weight set left them.
    uint8_t afWindowEnable[kStatAFWindowCount];
    // The face-detection focus window the host gave (0xFFFF: none).
    uint16_t faceAFWindow;
    // The host's last focus-now request, as it was handed on.
    sCIspCmdTovraChAFFocusNow lastFocusNow;
    // The host's local-histogram enable, a second enable that no command sets, and the hold (1
    // after set-up; no command lifts it) under which only the second enable places the window.
    uint8_t localHistogram;
    uint8_t localHistogramSecond;
    uint32_t localHistogramHold;
    // The tile correction the host turned on: the channel's start then asks the flow for the
    // colour back end's tiles, whose lines start half the difference between the reference
    // height and the tile-source output's height down (no command sets the reference height).
    uint8_t tileGdc;
    uint16_t tileReferenceHeight;
    uint32_t yccFormat;  // the YCC output's format, as the host last configured it
    // The host's auxiliary scaler pyramid: on, with chroma, and its levels. The start takes its
    // buffers in the format of output 1 or 0 in the pyramid modes 1 and 3 (no command sets the
    // mode), else in the YCC output's.
    uint8_t pyramidEnabled;
    uint8_t pyramidChroma;
    uint8_t pyramidLevels;
    uint32_t pyramidMode;
    // The set-file's two version words by channel, which every start gives the white balance
    // (no command sets them: they stay 0).
    uint32_t setFileVersion[2][kCameraChannelCount];
    // The zoom: the sensor window and front-end crop it programmed, the front-end window at 1x,
    // the factors (1/1024) kept for a channel that is not streaming yet, the count of updates
    // given to the capture, and the host's last zoom command (its first 16 bytes).
    sCIspRect sensorWindow;
    sCIspRect frontEndCrop;
    sCIspRect oneXFesWindow;
    // The sensor window, front-end scaler crop and front-end crop (also the first three
    // `cropWindows`) before a context switch scaled them, for the switch back.
    static constexpr size_t kCropBackupCount = 3;
    sCIspRect cropBackup[kCropBackupCount];
    uint16_t pendingZoom[3];  // back end, auxiliary, YCC
    uint8_t perOutputZoom;    // the pending factors are each output's own
    // A zoom was kept for the stream, whatever its factors: 1x with a two-camera window too.
    uint8_t zoomPending;
    // The zoom window of a two-camera zoom kept with its pending factor: the ratios (1/1024) of
    // outputs 0 and 1; with the output zoom mode set, each output's back-end scaler reads the
    // middle of its output by its ratio.
    uint16_t zoomWindow[2];
    uint8_t outputZoomMode;
    // The second scaler reads the first's output (Also the secondary-scaler cascade flag), so the
    // channel's zoom goes through the multi-camera path: output 0 is cropped at the smaller of
    // the two outputs' zooms and its back-end scaler takes the rest (the capture is given the
    // scalers' sizes and windows). 0: each output's crop realises its own zoom.
    uint8_t synchronisedZoom;
    uint8_t centredFov;  // the back end keeps the field of view centred (Also the CFOV flag)
    uint32_t zoomSequence;
    sCIspCmdChZoomFactor lastZoomCommand;  // the channel's last CISP_CMD_CH_ZOOM_FACTOR_SET
    // The channel's last entry of a multi-camera zoom (channel and three factors); valid from its
    // arrival until the channel's next own zoom command.
    uint16_t lastMultiCamEntry[4];
    uint8_t multiCamEntryValid;
    // The host's set file of settings to restore (a data file of its own kind): where it lies
    // in shared memory and its size.
    uint32_t restoreFileAddress;
    uint32_t restoreFileSize;
    uint8_t visStatistics;  // the back end gathers video-stabilisation statistics
    // The host's buffers of the last general-processing request that did not reach the frame
    // history (input image, parameters, metadata) and of every request's outputs, which nothing
    // downstream gives back: released by the next request and when the last session ends.
    CBuffer* generalProcessBuffers[8];
    // The visual-inertial output's down-scale factor (1/1024; 1024 for none, which reads the
    // preview output); a scaled input comes from the pyramid above.
    uint16_t vioDownScale;
    // The host's lens-shading calibration, copied off its frame: the shading filter and the
    // Bayer block read it in place. The copy before it stays while either block may still read
    // it (one refused the new one). Once a calibration was taken, the crops give both blocks its
    // cropped geometry.
    uint8_t* lscTable;
    uint8_t* lscTablePrevious;
    uint8_t lscConfigured;
    uint8_t statWindowsSet;  // the crops set the statistics windows once
};

// Runs `step` for 0 to count - 1, every one of them, and answers the first status that is not 0.
template <typename Step>
int FirstFailure(size_t count, Step step) {
    int first = 0;
    for (size_t i = 0; i < count; i++) {
        const int status = step(i);
        if (first == 0)
            first = status;
    }
    return first;
}

// The ISP engine's clock value of a board, which sizes its register images.
int32_t IspEngineClockOf(uint32_t platformId);

// The engine's DMA sanity checker under `parent`, made only when bit 5 of boot argument 16 is set
// (`bootArgument` is null when the environment has no such argument); it also turns on the memory
// map's DMA check, so that every buffer pool made after it is wired where the check can find it.
// Null, and nothing changed, otherwise.
CIspEngineSanityCheckFennel* DmaSanityCheckerCreate(CObject* parent, const uint32_t* bootArgument);

// The field-of-view ratios that a channel of a board starts with.
void MultiCamFovDeltaDefault(uint32_t platformId, size_t channel, uint16_t (&delta)[2]);

// The statistics' local histogram over a crop of the picture: its block configuration and its
// region, in the statistics' pixels after the decimation shifts.
struct sLocalHistogramWindow {
    sCFEStatLocalhistConfig config;
    sBTRect region;
};
sLocalHistogramWindow LocalHistogramWindow(const sCIspRect& crop, uint8_t shiftX, uint8_t shiftY);

// The generation controller: the channel commands the controller's table leaves to it, and the
// channels' set-up, zoom, crops and life cycle. Also `CDSControllerBirch`.
class CDSControllerFennel : public CObject, public IIspChannels {
public:
    // The flow's channel FIFO depth. Also `fifoDepth`.
    static constexpr size_t kFifoDepth = 3;
    // Image-flow channel start modes and capture streaming modes of a direct start and stop.
    static constexpr uint32_t kFlowStartBeside = 1;
    static constexpr uint32_t kCaptureStandby = 0;
    static constexpr uint32_t kCaptureResume = 4;
    // The capture's streaming mode that a channel reset asks for first.
    static constexpr uint32_t kCaptureOnTheFly = 2;
    // The flow's streaming mode of the generic tuning: the front end writes each frame to memory
    // and its statistics block measures it for the channel's statistics filter.
    static constexpr uint32_t kFlowStreamingDefault = 1;
    // The geometry without a sensor.
    static constexpr uint32_t kNoSensorWidth = 640;
    static constexpr uint32_t kNoSensorHeight = 480;
    // Sensor model 400 reads its configuration 3 at quad full resolution, in the capture's
    // quad full-resolution mode 2.
    static constexpr uint32_t kQuadFullResSensor = 400;
    static constexpr uint32_t kQuadFullResConfig = 3;
    static constexpr uint32_t kQuadFullResMode = 2;

    // Buffers of a host-fed pool at most, and the alignment of the metadata pools. Also
    // `maxBufferCount`, `metaDataAlignment`.
    static constexpr size_t kMaxBufferCount = 16;
    static constexpr size_t kMetaDataAlignment = 64;
    // The full-resolution metadata buffer is read as lines of its size over this divider: one
    // line, the whole record. Also `metaDataStrideDivider`.
    static constexpr size_t kMetaDataStrideDivider = 1;

    // `poolManager` exchanges the host-fed pools' buffers with the host and stays the caller's;
    // without it the channels have no host-fed pools. `cachedPools`: the pools' cache attribute.
    // `controllerOption` is the start-up's option for the board and the pipeline clock (0 as the
    // image starts it): the board restores its tunables and no clock is asked for.
    CDSControllerFennel(const char* name, CObject* parent, int priority, size_t channelCount,
                        CBufferPoolDynamicManager* poolManager = nullptr, bool cachedPools = true,
                        uint8_t controllerOption = 0);
    ~CDSControllerFennel() override;
    CDSControllerFennel(const CDSControllerFennel&) = delete;
    CDSControllerFennel& operator=(const CDSControllerFennel&) = delete;

    // ---- IIspChannels ------------------------------------------------------------------------
    bool SensorPresent(size_t channel) override;
    void ChannelSensorInfoUpdate(size_t channel) override;
    int Setup(uint32_t startMask) override;
    int Start() override;
    int Stop() override;
    int TearDown(uint32_t startMask) override;
    // Every channel's processing starts over (the image flow's reset) and its record takes its
    // set-up values again; what the channel holds and its life cycle stay.
    int Reset() override;
    int ChannelHardwareSetup(size_t channel) override;
    int ChannelSetup(size_t channel) override;
    // Also `ChannelTearDownBase`, the generation-independent part of it.
    int ChannelTearDown(size_t channel) override;
    int ChannelReset(size_t channel) override;
    int ChannelStart(size_t channel) override;
    int ChannelStop(size_t channel, bool standby) override;
    int ChannelCommand(uCIspCmd* frame, uint32_t length, uint32_t* replyLength) override;
    // What the last channel command left beside its result: 0, or 2 when it found its window
    // invalid, no configuration selected or what it starts already started. The host's answer
    // does not carry it. Also `channelSpare`.
    uint32_t ChannelSpare() const { return m_channelSpare; }
    bool ServesChannelCommand(uint16_t id) const override;
    uint32_t ChannelCommandLeastLength(uint16_t id) const override;
    // The generation's command table, row by row: the id and the least frame length.
    static size_t ChannelCommandCount();
    static void ChannelCommandAt(size_t row, uint16_t* id, uint16_t* leastLength);
    void ExposureTableKept(size_t channel, const sChannelExposure* kept) override {
        if (channel < m_channelCount)
            m_info[channel].exposureTable = kept;
    }
    void ToneRecordKept(size_t channel, sChannelTone* kept) override {
        if (channel < m_channelCount)
            m_info[channel].toneRecord = kept;
    }
    void OutputRecordKept(size_t channel, sChannelOutputs* kept) override {
        if (channel < m_channelCount)
            m_info[channel].outputRecord = kept;
    }
    void FaceDetectionRecordKept(size_t channel, sChannelFaceDetection* kept) override {
        if (channel < m_channelCount)
            m_info[channel].faceRecord = kept;
    }
    int FDInputSizeConfig(size_t channel) override;
    int FDWindowGet(size_t channel, uint16_t (&window)[4]) override;
    // The face detector's crop cut again from the preview output by the record's offsets and
    // ratios, in the pixels of the detector's source; nothing without a kept record.
    void UpdateFDCrop(sDSCChannelInfo& info) const;
    // The detector's input and the crop fitted to its aspect within its source, for the crop
    // and the input size the record holds.
    sFDParam ComputeFDParam(const sDSCChannelInfo& info) const;
    // Files the face detector's crop and window with the processing windows, where the capture's
    // extra output keeps them. 0, or the store's refusal.
    int FDProcWindowFile(size_t channel) const;
    void PropertiesKept(size_t channel, const sChannelProperties* kept) override {
        if (channel < m_channelCount)
            m_info[channel].propertyRecord = kept;
    }
    void ExposureBracketingModeSet(size_t channel, uint32_t mode) override {
        if (channel < m_channelCount)
            m_info[channel].bracketingMode = static_cast<int32_t>(mode);
    }
    CICBase* ChannelCapture(size_t channel) override {
        return channel < m_channelCount ? m_info[channel].capture : nullptr;
    }
    int FlowFDEnable(size_t channel, uint32_t mask) override;
    int FlowFDDisable(size_t channel, uint32_t mask) override;
    int FlowFDStart(size_t channel, uint32_t mask) override;
    int FlowFDStop(size_t channel, uint32_t mask) override;
    size_t FlowFDBufferOutputSize() override;
    int FlowConfigQnfd(uint32_t fd, size_t channel) override;
    int ChannelSensorKind(size_t channel, uint32_t* kind) override;
    bool ChannelNativeFocusLimits(size_t channel, uint16_t* lower, uint16_t* upper) override {
        if (channel >= m_channelCount || m_info[channel].hardware.nativeFocusValid == 0)
            return false;
        *lower = m_info[channel].hardware.nativeFocusMin;
        *upper = m_info[channel].hardware.nativeFocusMax;
        return true;
    }
    CAEBase* ChannelExposure(size_t channel) override;
    CAWBBase* ChannelWhiteBalance(size_t channel) override;
    CFrameHistory* ChannelFrameHistory(size_t channel) override;
    CLensController* ChannelLensController(size_t channel) override;
    CPDAF* ChannelPDAF(size_t channel) override;
    CAFBase* ChannelFocus(size_t channel) override;
    // Starts the channel's focus filter (and the partner's, with the partner's focus statistics).
    int FocusFiltersStart(size_t channel);
    CIspEngineAgent* EngineAgent() override;
    CFlowBase* BackEndFlow(size_t index) override;
    int NotificationPipeInstall(size_t channel, CPipe* pipe) override;
    int ContextSwitchNotification(size_t channel, const void* params) override;
    bool ChannelConfigSelected(size_t channel) override {
        return channel < m_channelCount && m_info[channel].configSelected != 0;
    }
    const char* ChannelsName() const override { return Name(); }
    // The debug switch under which the focus window commands draw the windows.
    void DrawAFWindowsSet(bool on) { m_drawAFWindows = on ? 1 : 0; }
    CAlgoControl* ChannelAlgoControl(size_t channel) override;
    int MBNRBuffersRequest(size_t channel) override;
    int VioOutputBind(size_t channel, bool bind) override;
    CVisionResize* ChannelVisionResize(size_t channel) override;
    CBlurM* ChannelBlurMetric(size_t channel) override;
    CDepthHistProc* ChannelDepthHistogram(size_t channel) override;
    CLSC* ChannelLensShading(size_t channel) override;
    CToneCurve* ChannelToneCurve(size_t channel) override;
    CLTM* ChannelLocalToneMapping(size_t channel) override;
    CFEStat* ChannelStatistics(size_t channel) override;
    CFEStat* PartnerStatistics(size_t channel) override;
    void SensorCropForceSet(size_t channel, bool on) override;
    void MemoryStreamMarkSet(size_t channel, bool on) override {
        if (channel < m_channelCount)
            m_info[channel].memoryStreamMark = on ? 1 : 0;
    }
    bool SensorCropForced(size_t channel) override {
        return channel < m_channelCount && m_info[channel].cropOption.force;
    }
    uint32_t ChannelConfigNumber(size_t channel) override {
        return channel < m_channelCount && m_info[channel].configSelected
                   ? m_info[channel].configNum
                   : 0xFFFF;
    }
    int AEMinMaxFrameRateSet(size_t channel, uint32_t rate, bool maximum) override;
    int AEReconfigure(size_t channel) override;
    int BufferOutputConfigure(size_t channel, eBackEndOutput output,
                              const sOutputConfig& config) override;
    int OutputConfigSet(size_t channel, eBackEndOutput output,
                        const sOutputConfig& config) override;
    // Gives the back end and the capture each configured output's format, size, colour range and
    // processing-window size again, as the channel record holds them; the stream, zoom and
    // windows that the host's configuration also joins are left as they are. The last output's
    // status.
    int OutputConfigSet(size_t channel);
    int OutputCropSet(size_t channel, eBackEndOutput output, const sOutputRect& crop) override;
    int FrontEndAdjust(size_t channel) override;
    int AEEnable(size_t channel, bool on) override;
    int PoolReturn(size_t channel, size_t kind) override;
    int BufferRecycle(size_t channel, int mode) override;
    void LocalRawBufferSet(size_t channel, bool on) override {
        if (channel < m_channelCount)
            m_info[channel].localRawBuffer = on ? 1 : 0;
    }
    CBufferPoolDynamicManager* HostPoolManager() override { return m_poolManager; }
    CBufferPoolDynamic* ChannelPool(size_t channel, size_t kind) override {
        return channel < m_channelCount && kind < kPoolKindCount ? m_info[channel].pools[kind]
                                                                 : nullptr;
    }
    sProcWindowSetArgs ChannelWindowArgs(size_t channel) override;
    bool ChannelSensorSize(size_t channel, uint32_t* width, uint32_t* height) override {
        if (!ChannelConfigSelected(channel))
            return false;
        *width = m_info[channel].sensorWidth;
        *height = m_info[channel].sensorHeight;
        return true;
    }
    bool ScalerInputSize(size_t channel, eBackEndOutput output, uint32_t* width,
                         uint32_t* height) override;
    int ChannelsDebugLevel() override { return DbgLevelGet(); }
    // The output's RGB-to-YCbCr conversion for the host's colour range (0 full-range BT.601, 1
    // video-range BT.601, 2 video-range BT.709).
    int OutputColorRangeConfig(size_t channel, uint32_t mode, eBackEndOutput output);
    int PipelineFrequencyRequest(size_t channel,
                                 const uint32_t (&skipRatios)[kCameraChannelCount]) override;
    int AWBEnable(size_t channel, bool on) override;
    int MultiCamSessionStatusGet(uCIspCmd* frame) override;
    int MultiCamZoom(uCIspCmd* frame, uint32_t length) override;
    uint32_t FlowStreamingMode(size_t channel) override;
    // The controller's report: its channels, pools and algorithm control, each streaming
    // channel's capture and configuration, then the back end's two flows.
    void Info() const override;
    using CObject::Info;
    void DMAInfo() override;
    uint16_t ChannelMaxFrameRate(size_t channel) override;
    void RawPackTypeSet(size_t channel, uint32_t packType) override {
        if (channel < m_channelCount)
            m_info[channel].rawPackType = packType;
    }
    int StreamingModeOverrideSet(size_t channel, uint32_t mode) override {
        if (channel >= m_channelCount)
            return -1;
        m_info[channel].streamingModeOverride = static_cast<int32_t>(mode);
        return 0;
    }
    void SetPreviewFrameRate(uint16_t rate) override;
    void HostBackChannelSet(bool present) override { m_hostBackChannel = present; }
    void PixelEngineHostSet(PDAF::PixelEngine::RemoteHost* host) override;
    void ActiveChannelsSet(uint32_t count, uint32_t mask) override {
        m_activeChCnt = count;
        m_activeChMask = mask;
    }
    void MultiCamSessionSet(bool active, uint32_t count, uint32_t mask,
                            const uint8_t* groupOf) override;
    void MultiCamSessionLeave(size_t channel) override;
    void AuxPyramidSet(size_t channel, bool enable, bool chroma, uint8_t levels) override;
    void SyncModeSet(bool on) override { m_syncMode = on; }
    void SyncGroupActiveSet(bool active, uint32_t groupMask) override {
        m_syncGroupActive = active;
        m_activeSyncGroupChMask = active ? groupMask : 0;
    }
    // The channel's decimation table for its configuration and the channels beside it. 0, or
    // the decimation service's refusal; 0 without the service.
    int UpdateDecimationConfig(size_t channel);
    // A channel's chain of crops at its zoom (1/1024), filed with the processing-window service
    // where there is one; 0 without it.
    int ProcWindowsFile(size_t channel, uint32_t factor, bool notStarted);
    // A newly configured output of a streaming channel takes the zoom in force: the group's last
    // multi-camera zoom where the channel's last zoom was one, else the channel's own last zoom
    // command. 0 when the channel does not stream or no zoom was asked yet.
    int ZoomReapply(size_t channel);
    // After a configuration select: the channel's chain at 1x with the service, its full-size
    // scaler not in use.
    int InitProcWindowService(size_t channel);
    int ProcWindowsUpdate(size_t channel);
    // After a configuration select: the raw input pools sized for the configuration's raw frame
    // and scaler, at the line stride the host gave the sensor raw pool (nothing before it gave
    // one).
    void BufferInputConfigure(size_t channel);
    // Before a stream starts: the channel's sensor interface tolerates the latency of the
    // channel's real-time bandwidth.
    void SensorInterfacesConfig(size_t channel);

    // The system configuration's direct-start flag (set at creation): a channel start or stop
    // runs the stream's start or stop at once. With it clear they are events of the streaming
    // state machine, which runs what the two channel sides' states call for.
    void DirectStartSet(bool on) { m_directStart = on; }
    // The streaming machine's state, 0 (both sides idle) without a machine.
    int StreamingState() const;
    // Keeps the channel's context-switch parameters and has the streaming machine apply them to
    // the last started channel of the channel's side (side A for channel 0 only); where the
    // machine refuses, that channel's capture learns that the ISP is not configured.
    int ContextSwitchNotificaiton(unsigned long channel, const sContextSwitchParams* params);
    int ContextSwitchNotificaitonProcess(unsigned long channel, const sContextSwitchParams* params);

    // Gives every buffer of the channel's pools back to the host and waits a little for those in
    // flight; pools that stay in use are logged.
    void BufferReturn(size_t channel);

    // Resume after a suspend: every channel's record notes it.
    void Resume() override;

    // Selects configuration `config` of the channel's sensor: the capture filter takes it and
    // the record its sizes and the flow type. Without a sensor the channel gets 640 x 480.
    // `keepCrop`: a context switch of a running channel, which keeps the exposure and scales
    // (`contextSwitch` not 0) or restores (0) the crop windows.
    int ChannelConfigSelect(size_t channel, uint32_t config, bool keepCrop = false,
                            eContextSwitchConfiguration contextSwitch = {});
    void CropWindowsSelect(sDSCChannelInfo& info, uint32_t previousWidth, bool keepCrop,
                           eContextSwitchConfiguration contextSwitch);
    // The selected configuration's flow type: its streaming mode, statistics pipes, side-by-side
    // processing, dual rescaler, crop option and statistics decimation, from the sensor's tuning
    // where the host does not choose. The status of the decimation's update.
    int DetermineFlowType(size_t channel);
    // The channel's crop option from the tuning of its configuration (all clear without the
    // tuning service), keeping the host's force switch.
    void CropOptionFill(sDSCChannelInfo& info) const;
    // The streaming mode of the selected configuration, from the host, the tuning and the
    // resource manager.
    uint32_t StreamingModeOf(size_t channel, const CSensorTuningParam* tuning);
    // The tuning of the channel's selected configuration (the generic one for a sensor without
    // its own); null without the tuning service.
    const CSensorTuningParam* ConfigTuning(const sDSCChannelInfo& info) const;
    // The local tone mapping's mode with the statistics on one pipe.
    static constexpr uint16_t kLtmModeSinglePipe = 4;
    // `ltmLastMode` from a selection until the tone mapping is given its geometry.
    static constexpr uint16_t kLtmModeUnset = 255;
    // The zoom's geometry at 1x for the selected configuration: the whole picture on the sensor
    // and into the front end, the output crops as they are, no zoom pending.
    int Set1xZoomFactor(size_t channel);
    // The outputs' records at a channel reset: the selected configuration's picture in each
    // output's default format, and no zoom pending.
    void OutputDefaultsSet(size_t channel);
    // A channel reset: configuration `config` afresh. The status of the selection.
    int ChannelResetTo(size_t channel, uint32_t config);
    // The channel's local raw buffers for its configuration: the flow's own pool of the channel,
    // or for a rear camera of a synchronised group the group's common pool.
    int ImageCaptureInit(size_t channel);
    // Switches the rails of the channel's sensor; on, the sensor's settings come back with them.
    int SensorRailsSet(size_t channel, bool on);
    // The colour back end's tiles, sized for the configurator's largest picture.
    void ColourTilesRequest(size_t channel);
    // The auxiliary scaler's pyramid buffers, for the largest front-end output of the channels
    // that stream together, and the pyramid's set-up in the algorithm control.
    void PyramidBuffersRequest(size_t channel);
    // Within a multi-camera session, a slave that starts while its master streams follows the
    // master's exposure again.
    void SlaveResynchronise(size_t channel);
    // The local raw buffers a channel streams with, the thumbnails of a synchronised group
    // (whose channels are `groupMask`, 0 for none) among them; the thumbnails to `thumbnails`
    // where given.
    static size_t LocalStreamingBufferCount(const sDSCChannelInfo& info, bool synchronised = false,
                                            uint32_t groupMask = 0, size_t* thumbnails = nullptr);
    // The channels of the camera group that `channel` belongs to; 0 outside any group.
    uint32_t CameraGroupMask(size_t channel) const;

    CImageFlowFennel* ImageFlow() const { return m_flow; }
    const sDSCChannelInfo* ChannelInfo(size_t channel) const {
        return channel < m_channelCount ? &m_info[channel] : nullptr;
    }
    size_t ChannelCount() const { return m_channelCount; }
    // Raw reprocessing of the host's frames on a set-up channel goes on or off: the streaming
    // machine's raw start or stop, with the capture's start and the reprocessing tunables.
    int RawReprocessEnable(size_t channel, bool enable);
    // Restores what a reprocessed frame's metadata block says was in force: the side-by-side
    // mode, the noise reducer's use cases and the raw noise filter's strength; the output goes
    // on. An absent section leaves its settings as they are. The or of the statuses.
    int RawReprocessConfigurationUpdate(size_t channel, std::span<const uint8_t> meta, bool force);
    // The temporal filter's reference frames for pictures of `width` x `height`, shared with
    // the other channels of a synchronised session or the channel's own: 0, or -1 when the flow
    // has no memory for them (nothing then starts).
    int TemporalFilterStart(size_t channel, size_t width, size_t height, bool shared);
    // The processing regions of the Bayer block (the sensor image) and of the noise/colour
    // block and the local tone mapping (the front-end scaler's output), from the channel's
    // geometry; an infrared sensor's vision resizer takes its crop of the sensor image. The or of
    // the blocks' statuses.
    int ProcWindowRegionSet(size_t channel);
    // The largest centred part of the sensor's picture, in even pixels, with the 216 x 256 aspect
    // of an infrared sensor's vision output.
    static sBTRect InfraredCrop(uint32_t sensorWidth, uint32_t sensorHeight);
    // The chain of crops of a configured channel, in the blocks that take it: the back-end
    // scalers' crops, the statistics windows (once, and for every reprocessed frame), the lens
    // shading's cropped geometry, the processing regions and the front-end scaler.
    int CropRegionSet(size_t channel);
    int StillWindowSet(size_t channel);
    // The lens-shading calibration's geometry within the channel's raw image.
    sLSParamsCropped LensShadingCropOf(size_t channel) const;
    void LensShadingTablesRelease(size_t channel);
    // The host's lens-shading calibration (its whole frame, `bytes` long). Taken by both blocks,
    // the crops give them its cropped geometry from then on; the or of their statuses.
    int LensShadingTableSet(size_t channel, const uint8_t* frame, size_t bytes);
    int UpdateLTMParam(size_t channel, const sBTRect& region);
    // The partner's statistics unit bound to the channel's second statistics stream and set up
    // like its own, when the configuration has one; else the channel's own stream alone.
    int SecondaryStatPipeConfig(size_t channel);
    // The partner's unit set up for the connection type, and for focus statistics.
    int SecondaryStatPipeSetup(size_t channel);
    // Mode 2 prints the channel's filters' reports; -1 for any other mode.
    int PerformDiagnosis(size_t channel, uint32_t mode);
    // The filter off and its reference frames back to the flow. The buffer configuration's
    // status; 0 when the filter was not enabled.
    int TemporalFilterStop(size_t channel);
    // The temporal filter's motion history for pictures of `width` x `height`, on and off (the
    // host's commands give the front-end scaler's output, a stream's stop the sensor's image).
    // This generation keeps no history frames of its own: only the channel's flag changes, which
    // the filter's configuration takes at its start and when its averaging stops. 0.
    int TemporalFilterMotionHistoryStart(size_t channel, size_t width, size_t height);
    int TemporalFilterMotionHistoryStop(size_t channel, size_t width, size_t height);
    // Bits a raw pixel takes in memory, whatever the format; the temporal filter's reference
    // frames keep them all.
    static uint32_t RawBitsPerPixelGet(uint32_t /*rawFormat*/) { return 16; }
    static uint32_t GetCTFDataBitDepth(uint32_t rawFormat) { return RawBitsPerPixelGet(rawFormat); }
    // Three or more active channels of the session, each in one of its synchronised groups,
    // share their reference frames.
    bool ShouldEnableSharedCTFPool(size_t channel) const;
    // The largest front-end scaler output over the session's channels; the configuration's
    // largest when a channel runs outside a synchronised group or none is active.
    void GetMaxFESOutputSize(size_t& width, size_t& height) const;
    // The sensor's static defects of the selected configuration: to the algorithm control, for
    // the raw processing of both capture types, and to the channel's defect-pixel filter. Part of
    // applying a configuration, for a stream or for raw reprocessing.
    int StaticDPCSetup(size_t channel);
    bool BackEndReady() const { return m_backEndReady; }
    const CIspEngineSanityCheckFennel* SanityChecker() const { return m_sanityChecker; }
    bool MultiBitEnable() const { return m_multiBitEnable; }
    const sMultiCamMembership& MultiCam() const { return m_multiCam; }
    bool MultiCamSessionActive() const { return m_multiCamSession.active; }
    bool SyncGroupActive() const { return m_syncGroupActive; }

private:
    // The defaults that every record takes at creation and at a reset.
    void ChannelCommonInit(size_t channel);
    // What a channel's configuration needs once its stream starts: the zoom that the host asked
    // for before it.
    int ChannelConfigurationApply(size_t channel);
    // The configured outputs take part in the stream that starts again.
    void OutputStreamsRejoin(size_t channel);
    // An output's format, size and colour range on the back end and its processing-window size
    // on the capture.
    int OutputBackEndConfig(size_t channel, eBackEndOutput output, const sOutputConfig& config);
    int FlowConfigurationApply(size_t channel);
    int VhdrConfigurationApply(size_t channel);
    // What a raw-reprocessing stream needs before it starts: the flow's streaming mode 0 with
    // the statistics through the algorithm control, and the exposure and white balance.
    int RawReprocessConfigurationApply(size_t channel);
    // The exposure and white-balance filters as the host last set them.
    void AlgorithmsRestore(size_t channel);
    // The direct start and stop of the current channel's stream.
    int Ch0StartEventDMA();
    int Ch0StopEvent();
    // ---- The streaming machine (CDSControllerFennelStreaming.cpp) -----------------------------
    static bool SideA(size_t channel) { return channel == 0 || channel == 3; }
    // Whether the host's raw frames are reprocessed on the channel: it enabled the reprocessing
    // and the machine took the start (a camera stop leaves both sides idle).
    bool RawReprocessing(size_t channel) const;
    // Posts `event` and waits for its completion: the handler's status, or -1 where the machine
    // refused the event or its queue was full.
    int StreamingPost(uint32_t event);
    static void StreamingDone(void* context, int status);
    static void Ch0ContextSwitchRejected(void* context, int status);
    static void Ch1ContextSwitchRejected(void* context, int status);
    // The machine's handlers on the current channel; `partner` is the other side's last start.
    int StreamStart(uint32_t flowMode, uint32_t standbyMode);
    int StreamStartDual(size_t partner);
    int StreamStopDual(size_t partner);
    int RawStart(size_t partner, bool withFlow);
    int RawFromStandby(size_t partner);
    int CaptureMode(size_t channel, uint32_t mode);
    // The machine's handler of id `H` on the controller `context`.
    template <int H>
    static int StreamingHandler(void* context);
    void StreamingCreate();
    // Puts the machine back into its initial state, both sides idle.
    void StreamingReset();
    // The host-fed pools: the generation-independent ones, then this generation's.
    void CreateBasePools(size_t channel);
    void CreateFennelPools(size_t channel);
    // A pool of `kind` named "<controller><name><number>"; a full pool gets one plane of `size`
    // bytes, a short one (size 0) its geometry later. A full pool's line is its plane over
    // `strideDivider` (0: no line).
    void CreatePool(size_t channel, eCIspPoolKind kind, const char* name, size_t number,
                    size_t size, bool synced, size_t strideDivider = 0);
    void DeletePools(size_t channel);
    // Every pool of the channel gives what is released back to the host.
    void PoolsRecycleOff(size_t channel);
    // The channel commands served here, one table (CDSControllerFennelCommands.cpp): id, least
    // frame length and handler. Each handler returns 0, -1 or the status of what it called, and
    // writes its answer's length; a shorter frame is refused before it runs.
    friend struct sGenerationCommands;
    struct sChannelCommand {
        uint16_t id;
        uint16_t leastLength;
        int (*handler)(CDSControllerFennel& c, size_t channel, uCIspCmd* frame, uint32_t length,
                       uint32_t* replyLength);
    };
    // The slaves' frame-skipping ratios as the host last set them, by channel.
    uint32_t m_skipRatios[kCameraChannelCount]{};
    // The host's preview frame rate (Q8; 0xFFFF until it sets one) and the channels it opened
    // together: as many as it said, and their mask.
    uint16_t m_previewFrameRate = 0xFFFF;
    uint32_t m_channelSpare = 0;
    uint32_t m_activeChCnt = 0;
    uint32_t m_activeChMask = 0;
    // Also `controllerOption`; and whether the controller has its back channel to the host.
    uint8_t m_controllerOption = 0;
    bool m_hostBackChannel = false;
    // The host's pixel-engine procedures, which the phase-detection filter's pool is handed once
    // the back end has the filter.
    PDAF::PixelEngine::RemoteHost* m_pixelEngineHost = nullptr;
    // The host's session runs channels 2 and 3 as one synchronised group; its first group's
    // channels.
    bool m_syncGroupActive = false;
    bool m_syncMode = false;  // the host's synchronised mode runs
    uint32_t m_activeSyncGroupChMask = 0;
    // At a stream's start the local tone mapping runs where the channel takes it, and stops
    // where it does not.
    void LocalToneMappingStart(size_t channel);
    // The first channel to start, or one that joins a synchronised group, loads the tunables of
    // the high-performance blocks for its streaming mode.
    void HighPerformanceBlocksInit(size_t channel);
    // The host's multi-camera session, while one is open: its channel count and mask, and each
    // channel's synchronised group in it (0xFF none). It says which channels work together, in
    // place of each channel's multi-camera enable.
    // Its mode word and the size of its raw group are 0: the host's session record carries
    // neither. Also `multiCamSessionMode`, `rawGroupSize`.
    struct sSessionState {
        bool active = false;
        uint32_t count = 0, mask = 0;
        uint32_t mode = 0, rawGroupSize = 0;
        uint8_t groupOf[sMultiCamMembership::kChannels] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    } m_multiCamSession;
    // The general-processing sessions the host opened: each slot's processing type, and
    // whether it is open.
    static constexpr size_t kGeneralProcessSessions = 10;
    struct sGeneralProcessSession {
        uint32_t type;
        uint8_t active;
    };
    sGeneralProcessSession m_generalSessions[kGeneralProcessSessions]{};
    // The links of the host's buffers that commands lend: those of general-processing requests
    // and of the frames the host reprocesses (raw image, metadata blocks, output). Released, a
    // linked buffer goes back to the host through the pool manager, under its own tag.
    CBufferPoolDynamicDummy* m_hostLinks = nullptr;  // Also `dummyPool`.
    // The video buffers' links, and the general-processing requests' messages; both with the
    // back end.
    CVideoBufferPoolDynamicDummy* m_videoLinks = nullptr;
    CBufferPoolStatic* m_procInfoPool = nullptr;
    // The back end's block proxies.
    CAlgoControlBayerProc* m_bayerProc = nullptr;    // Also `hRawProc`.
    CAlgoControlNoiClrProc* m_noiClrProc = nullptr;  // Also `hNoiClrProc`.
    // The general-processing requests' descriptors, with the back end.
    static constexpr size_t kIODescriptorBytes = 256, kIODescriptorCount = 8;
    CBufferPoolStatic* m_ioDescriptors = nullptr;
    // A generic general-processing request whose descriptor is out: the buffers linked for it
    // (its three lists, then its outputs), which go back with the descriptor's last release.
    static constexpr size_t kGenericProcessMaxOutputs = 16,
                            kGenericProcessBuffers = 3 + kGenericProcessMaxOutputs;
    struct sGenericProcessRequest {
        CBuffer* descriptor;
        CBuffer* buffers[kGenericProcessBuffers];
    };
    sGenericProcessRequest m_genericRequests[kIODescriptorCount]{};
    uint32_t m_generalProcessRequests = 0;
    // The strip-processing requests posted, against which the engine's processed count is read.
    uint32_t m_stripRequestsPosted = 0;
    // Releases what the channel's record holds of general-processing requests.
    void ReleaseGeneralProcessBuffers(sDSCChannelInfo& info);
    // The colour histogram a capture writes, for the host's answer (it may arrive after the
    // command when the channel's next frame brings it), and the host's flash lens-shading
    // calibration as the algorithm control reads it at each flash still; each channel's own,
    // taken at the first such command and kept until the controller goes.
    static constexpr size_t kColorHistBytes = 16384;
    uint32_t* m_colorHistCapture[kCameraChannelCount]{};
    uint8_t* m_flashLscTable[kCameraChannelCount]{};
    static const sChannelCommand kChannelCommands[];
    static const size_t kChannelCommandCount;
    static int CmdBufferReturn(CDSControllerFennel& c, size_t channel, uCIspCmd*, uint32_t,
                               uint32_t*);
    static int CmdBufferPoolConfigGet(CDSControllerFennel& c, size_t channel, uCIspCmd* frame,
                                      uint32_t length, uint32_t* replyLength);
    static int CmdCameraConfigSelect(CDSControllerFennel& c, size_t channel, uCIspCmd* frame,
                                     uint32_t length, uint32_t* replyLength);
    // ---- Exposure, white balance and their statistics (CDSControllerFennel3A.cpp) ---------------
    // The exposure's highest gain (8.8) for the channel's configuration.
    // The exposure's highest gain (8.8) of configuration `config`: the tuning's cap where it
    // gives one.
    uint32_t GetAEMaxGain(size_t channel, uint32_t config) const;
    static constexpr uint32_t kAEMaxGain = 4096;
    // The exposure filter's boundaries for the selected configuration and its further contexts,
    // its exposure tables reloaded at the configuration's clock, and its context switching.
    void AEConfigure(size_t channel, uint32_t config, const sCImageSensorConfig& mode);
    // The channel's statistics windows, tiles and histograms over the selected configuration's
    // picture, before its stream starts.
    int StatWindowsSet(size_t channel);
    int StatWindowsSet(size_t channel, CAlgoControlFEStat& stat);
    // The channel's own statistics unit; null without a capture filter.
    CAlgoControlFEStat* OwnStatistics(size_t channel);
    // The local histogram's window, or the histogram off where the picture or the enables do not
    // allow it.
    int LocalHistogramPlace(size_t channel, CAlgoControlFEStat& stat);
    int LocalHistogramWindowSet(size_t channel, CAlgoControlFEStat& stat);
    // What places the statistics' windows: the tile-source output, the front end that feeds it,
    // and the channel's tiles and statistics window (thousandths of the output's view); the
    // caller gives the part of the output that its scaler reads.
    static sZoomStatInputs StatGridInputs(const sDSCChannelInfo& info);
    // What the statistics see of the output they follow, in statistics input pixels.
    static sCIspRect StatViewOf(const sDSCChannelInfo& info);
    // The colour block's thumbnails for the local tone mapping.
    int ToneThumbnailsSet(size_t channel);
    // The channel's statistics and white balance given their defaults at set-up, without a host
    // command: tile grid and window, colour conversions, gamma, colour histogram, pixel output.
    int DefaultConfigurationSetup(size_t channel);
    // The channel's statistics unit brought to the selected configuration at its reset: the
    // histogram and region components over the picture, the pass-everything pixel filter and the
    // output statistics for the configuration's frame rate.
    int FEStatPipeInit(size_t channel, CAlgoControlFEStat& stat);
    // The statistics' black-level, inverse black-level and second-histogram set-up of the
    // configuration, when the channel's frames come from a sensor.
    int StatisticsBlackLevelSet(size_t channel, CAlgoControlFEStat& stat);
    int NoiseModelsSet(size_t channel, const CImageSensor* sensor, const sCImageSensorConfig* mode,
                       uint32_t config);
    // The statistics filter's software reset, and the image flow's reset of the channel's
    // processing filters.
    int FEStatSWReset(size_t channel);
    int ImageFlowReset(size_t channel);
    // The channel's raw, defect-pixel and noise/colour blocks brought to the selected
    // configuration at its reset: their enables, black levels, raw noise filter and base gamma.
    int ProcessingPipeInit(size_t channel, uint32_t config);
    // The duty-cycle table `dutyCycleId` of the channel into the pipeline decimation service, row
    // by row; a row it refuses is logged and the rest go on (-1 then).
    int PipelineDutyCyclControlInit(size_t channel,
                                    std::span<const sDSCProcessingDutyCycleConfig> entries,
                                    int dutyCycleId);
    // What the host gave the channel's statistics (colour conversion, histogram, gamma) given to
    // them again, at every stream start and raw-reprocessing start.
    int UpdateSetFileParams(size_t channel);
    // A configuration's reset restores nothing from the host's settings file in this generation:
    // the file stays kept by address.
    int RestoreSettingsFromSetfile(size_t) { return 0; }
    // Gives the white balance the channel's colour conversion and/or colour histogram.
    int WhiteBalanceColourUpdate(size_t channel, bool csc, bool histogram);
    // Stops the channel's capture hardware if it was started.
    void ChannelHardwareTearDown(size_t channel);
    // The request pipes and the controller's metadata pool of a set-up channel.
    void HardwareInfoTake(size_t channel);
    void LensRecoverOnReturn(size_t channel);
    void CreateRequestPipes(size_t channel);
    void DeleteRequestPipes(size_t channel);
    int ProcessBackEndInit();
    int ProcessBackEndDeInit();

    size_t m_channelCount;
    CBufferPoolDynamicManager* m_poolManager;
    bool m_cachedPools;
    sDSCChannelInfo m_info[kCameraChannelCount]{};
    // The system configurator "SysConfigurator", when this controller made it.
    CSystemConfiguratorFennel* m_configurator = nullptr;
    // The resource manager "ResourceMgr", when this controller made it.
    CIspRTResourceManagerFennel* m_resources = nullptr;  // Also `resourceManager`.
    CImageFlowFennel* m_flow = nullptr;                  // Also `imageFlow`.
    CNxrClient* m_nxrClient = nullptr;
    // The flow's motion capture of the always-on coprocessor's rings.
    CMotionCaptureBase* m_motionCapture = nullptr;
    // The engine's DMA sanity checker, when the boot arguments ask for one.
    CIspEngineSanityCheckFennel* m_sanityChecker = nullptr;  // Also `sanityChecker`.
    // The shared services "Services" and the generic sensor tuning, when this controller made
    // them.
    CServices* m_services = nullptr;
    CSensorTuningParam* m_defaultTuning = nullptr;
    size_t m_currentChannel = 0;
    bool m_backEndReady = false;
    bool m_flowSetUp = false;
    bool m_keepAlgorithms = false;
    bool m_directStart = true;
    // The host's multi-bit enable, and the channels it enabled for multi-camera use.
    bool m_multiBitEnable = false;
    // The host's switch of the contrast focus's master/slave pairing.
    uint8_t m_contrastFocusMasterSlave = 0;
    // Debug: the focus window commands draw the channel's focus windows over its output.
    uint8_t m_drawAFWindows = 0;
    sMultiCamMembership m_multiCam;
    // The streaming machine, the last started channel of each side and the machine's answer.
    void* m_fsmDSC = nullptr;  // Also `fsmDSC`.
    size_t m_lastStartA = 0;
    size_t m_lastStartB = 1;
    int m_streamingStatus = 0;
    bool m_streamingDone = false;
    // The ISP engine was built by this controller and goes with it.
    bool m_engineCreated = false;
};
