#pragma once

// The protocol between the capture channel interface and the capture filter's task: the command
// ids, the size of each command's frame and where its execute-now byte comes from. One table
// serves both sides: the posters take their frame size from it and the command processor refuses
// a frame shorter than its row.

#include <cstddef>
#include <cstdint>
#include <span>

// The argument block of a channel command. The command's own fields follow from byte 16.
struct sICCmdArgs {
    uint64_t channel;
    uint8_t executeNow;  // 0: hold until the next trigger.
    uint8_t reserved9[7];
};
static_assert(sizeof(sICCmdArgs) == 16);
inline constexpr size_t kICCmdFieldsOffset = sizeof(sICCmdArgs);

// Records that the queries fill through the pointer of their frame.
struct sCICInfo {        // command 27
    int32_t frameCount;  // -1 before the first frame
    uint32_t clock;      // the current configuration's pixel clock
    uint32_t exposure;   // the current frame's, in pixel clocks
    uint16_t analogGain;
    uint16_t frameRate;  // 8.8
};
static_assert(sizeof(sCICInfo) == 16);

struct sCICSensorTemp {  // command 41
    int16_t degrees;     // -1 without a sensor
    int16_t fraction;    // in 1/32768 degree
};
static_assert(sizeof(sCICSensorTemp) == 4);

struct sCICSensorFrameCnt {  // command 42
    uint8_t count;           // 255 without a sensor
};

// The camera module as the host sees it (command 26): the sensor, its storage and the devices
// beside it; the fields lie where the host command set puts them. Most are runs of the sensor's
// information record (`sCImageSensorInfo`, its offset named where it is copied).
inline constexpr size_t kCICHwInfoBytes = 240;
struct sCICHwInfo {
    uint8_t sensorPresent;
    uint8_t reserved1;
    uint16_t moduleDate[4];        // information 24-31: year, work week, day, integrator
    uint16_t irFilterId;           // information 42
    uint16_t lensId;               // information 38
    uint8_t actuatorDriverId;      // information 76
    uint8_t actuatorId;            // information 34
    uint8_t infoValid;             // 1
    uint8_t sensorAddress;         // information 0, the bus address's low byte
    uint16_t hostValueC;           // information 176
    uint32_t sensorModel;          // the sensor's model number
    uint16_t relativeColorCal[4];  // information 52-59: the module's response relative to the
                                   // reference module, Q14; its first two are the calibration
                                   // ratios that the channel's gain reciprocals come from
    uint16_t absColorCal[4];       // information 60-67: low-CCT R/G, B/G, high-CCT R/G, B/G
    uint8_t colorCalKind;          // information 68: 1 when the absolute calibration is there
    uint8_t reserved41;
    uint16_t focusMinimum;    // information 70: the actuator's infinity limit, in its codes
    uint16_t focusMaximum;    // information 72: its macro limit
    uint16_t focusThirdWord;  // information 74
    uint32_t firstPixel;      // information 12 (eFEFirstPixelType)
    uint16_t maxAnalogGain;   // information 16, low half
    uint16_t reserved54;
    uint32_t maxFrameTime;  // information 20, us
    uint32_t sensorHwWord;
    uint32_t sensorStorageSize;
    // Bit 0 a focus actuator (its limits are the native focus limits), bit 1 its
    // actuator-position control, bit 2 its second flag.
    uint8_t focusFlags;
    // The shifts that take the native focus limits into the actuator's codes.
    uint8_t focusMinimumShift;
    uint8_t focusMaximumShift;
    uint8_t reserved71;
    uint8_t focusAddress;
    uint8_t reserved73[3];
    uint32_t focusId;
    uint32_t focusStorageSize;
    uint8_t strobePresent;
    uint8_t strobeAddress;
    uint8_t reserved86[2];
    uint32_t strobeId;
    uint32_t strobeStorageSize;
    uint8_t reserved96[12];
    uint8_t sensorKind;  // the sensor's eSensorType (1 infrared, 3 monochrome)
    uint8_t stabiliserPresent;
    uint8_t reserved110[2];
    uint32_t hostValueE;  // information 180
    char strobeSerial[18];
    uint8_t reserved134[2];
    uint32_t projectorState[2];
    uint32_t strobeDurations[2];
    uint32_t configCount;
    int32_t mipiFreqCount;
    int32_t pixFreqCount;
    uint8_t buildIdentification[8];  // information 78-85
    uint16_t moduleBuild;            // information 88
    char moduleSerialNumber[18];     // information 90-107
    uint16_t sensorVersion;          // information 110
    uint8_t reserved194[2];
    uint32_t process;     // information 112
    uint16_t hostValueD;  // information 178
    uint8_t reserved202[2];
    uint8_t dualColorReCal[20];  // information 128-147 (sDualColorReCalData)
    uint8_t moduleByte;          // information 157
    uint8_t reserved225[3];
    uint32_t splitPDSize;       // the split phase-detection stream's bytes a frame, 0 without
    uint32_t splitPDLineAlign;  // its padded line, in bytes
    uint8_t reserved236[4];
};
static_assert(sizeof(sCICHwInfo) == kCICHwInfoBytes);
static_assert(offsetof(sCICHwInfo, moduleDate) == 2 && offsetof(sCICHwInfo, irFilterId) == 10 &&
              offsetof(sCICHwInfo, actuatorDriverId) == 14 &&
              offsetof(sCICHwInfo, infoValid) == 16 && offsetof(sCICHwInfo, hostValueC) == 18 &&
              offsetof(sCICHwInfo, sensorModel) == 20);
static_assert(offsetof(sCICHwInfo, relativeColorCal) == 24 &&
              offsetof(sCICHwInfo, absColorCal) == 32 && offsetof(sCICHwInfo, colorCalKind) == 40 &&
              offsetof(sCICHwInfo, focusMinimum) == 42 &&
              offsetof(sCICHwInfo, focusMaximum) == 44 && offsetof(sCICHwInfo, firstPixel) == 48 &&
              offsetof(sCICHwInfo, maxAnalogGain) == 52 &&
              offsetof(sCICHwInfo, maxFrameTime) == 56 && offsetof(sCICHwInfo, sensorHwWord) == 60);
static_assert(offsetof(sCICHwInfo, sensorStorageSize) == 64 &&
              offsetof(sCICHwInfo, focusFlags) == 68 && offsetof(sCICHwInfo, focusAddress) == 72 &&
              offsetof(sCICHwInfo, focusId) == 76 && offsetof(sCICHwInfo, strobePresent) == 84 &&
              offsetof(sCICHwInfo, strobeId) == 88 && offsetof(sCICHwInfo, reserved96) == 96 &&
              offsetof(sCICHwInfo, stabiliserPresent) == 109 &&
              offsetof(sCICHwInfo, hostValueE) == 112 && offsetof(sCICHwInfo, strobeSerial) == 116);
static_assert(offsetof(sCICHwInfo, projectorState) == 136 &&
              offsetof(sCICHwInfo, strobeDurations) == 144 &&
              offsetof(sCICHwInfo, configCount) == 152 &&
              offsetof(sCICHwInfo, mipiFreqCount) == 156 &&
              offsetof(sCICHwInfo, buildIdentification) == 164 &&
              offsetof(sCICHwInfo, moduleBuild) == 172 &&
              offsetof(sCICHwInfo, moduleSerialNumber) == 174 &&
              offsetof(sCICHwInfo, sensorVersion) == 192 && offsetof(sCICHwInfo, process) == 196);
static_assert(offsetof(sCICHwInfo, hostValueD) == 200 &&
              offsetof(sCICHwInfo, dualColorReCal) == 204 &&
              offsetof(sCICHwInfo, moduleByte) == 224 && offsetof(sCICHwInfo, splitPDSize) == 228 &&
              offsetof(sCICHwInfo, splitPDLineAlign) == 232);

// The module's storages (command 160): the general storage, then serial number, colour
// calibration, lens-shading calibration, defect pixels and the display light sensor's
// calibration. A storage that is not there has an entry of zeros.
struct sCICNVStorageInfo {
    struct sEntry {
        uint8_t identity[2];
        uint8_t valid;
        uint8_t reserved3;
        uint32_t size;
    };
    sEntry entries[6];
};
static_assert(sizeof(sCICNVStorageInfo) == 48);

// The power supply's measurements (command 186): the request, read in (0 asks for the overview
// of the supply's lines), eight measured values and the supply's state.
struct sCICPowerSupplyInfo {
    uint32_t request;
    uint32_t values[8];
    uint32_t state;
};
static_assert(sizeof(sCICPowerSupplyInfo) == 40);

struct sCICSensorInfo {  // command 200
    uint8_t present;
    uint8_t reserved1[3];
    uint32_t sensorId;
    uint8_t moduleFlags[2];
    uint8_t reserved10[2];
    uint32_t sensorType;
    uint8_t moduleFlag;
    uint8_t reserved17[3];
};
static_assert(sizeof(sCICSensorInfo) == 20);
static_assert(offsetof(sCICSensorInfo, moduleFlag) == 16);

// A sensor configuration as the host sees it (command 2).
struct sCICConfigurationGet {
    uint16_t lineLength;  // ticks
    uint8_t reserved2[2];
    uint32_t frameLength;  // lines
    uint32_t clock;        // ticks a second
    uint16_t width;
    uint16_t height;
    uint16_t outputWidth;
    uint16_t outputHeight;
    uint16_t binning;  // the configuration's two binning bytes
    uint8_t reserved22[2];
    uint32_t imageRegion[4];  // x, y, width, height
    uint32_t infoWord;
    uint16_t scaleFactor;
    uint16_t blackLevel;
    uint16_t maxFrameRate;  // 8.8
    uint16_t minFrameRate;
    uint32_t readoutOffset;  // x, then y
    uint8_t reserved56[2];
    uint16_t contextSwitch;
    uint32_t clockWord;
    uint32_t pixelFormat;
    uint32_t pixelMax;
    uint8_t hdr;
    uint8_t nonQuadra;
    uint8_t reserved74[2];
    uint32_t minExposure;  // ticks
    uint32_t maxExposure;  // microseconds
    uint8_t reserved84[4];
    uint64_t nonImageDataMax;
    uint64_t thumbnailWidth;
    uint64_t thumbnailHeight;
    uint32_t clockAgain;
    uint8_t reserved116[1];
    uint8_t configFlag;
    uint8_t reserved118[2];
    uint64_t reserved120;
    uint64_t phasePixelBytes;
    uint32_t imageRegionFirst[4];
    uint8_t sifr;
    uint8_t sifrBinning;
    uint16_t lineMargin;
    uint8_t splitPD;
    uint8_t splitPDConfigured;
    uint8_t reserved158[2];
    uint32_t splitPDWidth;
    uint32_t splitPDHeight2;  // twice the rows
    uint32_t splitPDPaddedLineBytes;
    uint32_t splitPDSize;
    uint32_t splitPDPacketSize;
    uint8_t frameSizeStep;
    uint8_t sifrHeightOffset;
    uint8_t reserved182[2];
    uint32_t sifrReadoutOffset;
    uint16_t lineMarginAgain;
    uint8_t reserved190[2];
    uint32_t fineIntegration;
    uint32_t splitPDIntegrationLoss;
    uint16_t splitPDLineLength;
    uint8_t reserved202[2];
};
// The host's record is 204 bytes: the alignment padding at the end is not copied.
inline constexpr size_t kCICConfigurationGetBytes = 204;
static_assert(offsetof(sCICConfigurationGet, reserved202) + 2 == kCICConfigurationGetBytes);
static_assert(offsetof(sCICConfigurationGet, imageRegion) == 24 &&
              offsetof(sCICConfigurationGet, contextSwitch) == 58 &&
              offsetof(sCICConfigurationGet, minExposure) == 76 &&
              offsetof(sCICConfigurationGet, nonImageDataMax) == 88 &&
              offsetof(sCICConfigurationGet, clockAgain) == 112 &&
              offsetof(sCICConfigurationGet, configFlag) == 117 &&
              offsetof(sCICConfigurationGet, phasePixelBytes) == 128 &&
              offsetof(sCICConfigurationGet, imageRegionFirst) == 136 &&
              offsetof(sCICConfigurationGet, sifr) == 152 &&
              offsetof(sCICConfigurationGet, splitPDWidth) == 160 &&
              offsetof(sCICConfigurationGet, frameSizeStep) == 180 &&
              offsetof(sCICConfigurationGet, sifrReadoutOffset) == 184 &&
              offsetof(sCICConfigurationGet, fineIntegration) == 192 &&
              offsetof(sCICConfigurationGet, splitPDLineLength) == 200);

// The sensor's link, pixel and charge-pump frequencies (commands 48 to 58, 66 to 68 and 212): a
// query answers one word through its pointer, a selection takes the table index at +16 of its
// record and answers at +20 whether the sensor refused it.
struct sCICCurrentMipi {
    uint32_t index;
};
struct sCICMipiFreq {
    uint32_t frequency;
};
struct sCICCurrCfgMIPITotal {
    uint32_t count;
};
struct sCICCurrentChargePump {
    uint32_t index;
};
struct sCICChargePumpFreq {
    uint32_t frequency;
};
struct sCICCurrCfgChargePumpTotal {
    uint32_t count;
};
struct sCICCurrentAgileFreqArray {
    uint32_t index;
};
struct sCICAgileFreqArrayTotal {
    uint32_t count;
};
struct sCICCurrentPix {
    uint32_t index;
};
struct sCICPixFreq {
    uint32_t frequency;
};
struct sCICLpdpFreq {
    uint64_t frequency;  // Hz
};
struct sCICFrequencySelect {
    uint8_t reserved0[16];
    uint32_t index;
    uint32_t refused;
};
static_assert(offsetof(sCICFrequencySelect, index) == 16);
struct sCICCmdSensorCurrentMipiFreqSet : sCICFrequencySelect {};
struct sCICCmdSensorCurrentChargePumpFreqSet : sCICFrequencySelect {};
struct sCICCmdSensorCurrentPixFreqSet : sCICFrequencySelect {};

// The host's agile-frequency selection, its frame as it came: a table index (0xFFFFFFFF: the
// list that follows) and the list's length.
struct sCIspCmdChCameraAgileFreqArraySet {
    uint8_t header[12];
    uint32_t index;
    uint32_t count;
    uint32_t list[4];
};
static_assert(offsetof(sCIspCmdChCameraAgileFreqArraySet, count) == 16 &&
              offsetof(sCIspCmdChCameraAgileFreqArraySet, list) == 20);

// The same record with room for the nine entries that a channel's special function sets.
struct sAgileFreqArrayRecord {
    uint8_t header[12];
    uint32_t index;
    uint32_t count;
    uint32_t list[9];
};
static_assert(offsetof(sAgileFreqArrayRecord, count) == 16 &&
              offsetof(sAgileFreqArrayRecord, list) == 20);

// A still taken at once (command 155): 1 asks for it with the option set, 0 without.
struct sCICCaptureNowOptions {
    uint32_t option;
};
static_assert(sizeof(sCICCaptureNowOptions) == 4);

// The focus actuator's settings (command 13).
struct sCICFocusConfig {
    uint16_t minimum;  // the focus limits
    uint16_t maximum;
    uint16_t step;
    uint16_t configWord;  // the actuator's 16-bit configuration word
    uint16_t dac;         // the actuator's DAC position
};
static_assert(sizeof(sCICFocusConfig) == 10 && offsetof(sCICFocusConfig, dac) == 8);

// The host's three soft-landing words (commands 14 and 15), as the host sends them: a value and
// the selector that says what it and the two words set.
struct sCICFocusSoftLandingConfig {
    uint16_t value;
    uint16_t selector;
    uint32_t firstWord;
    uint32_t secondWord;
};
static_assert(sizeof(sCICFocusSoftLandingConfig) == 12 &&
              offsetof(sCICFocusSoftLandingConfig, secondWord) == 8);

// The host's flash request (command 36).
struct sCICFlashParam {
    uint8_t flashType;          // into the frames' metadata
    uint8_t preflashWithFocus;  // a second pre-flash stage with a focus measurement
    uint8_t reserved2[2];
    uint32_t lensMode;  // 1 or 8: the stabiliser hears of the flash
    uint16_t delayMs;   // before the main flash
    uint16_t current;   // 0xFFFF automatic, 0xFFFE the driver's, else a register value
    uint32_t maxLoad;
    uint32_t preflashOn[2];  // both non-zero: the pre-flash is on already
    uint32_t flashValue;     // into the metadata of the lit frames
};
static_assert(sizeof(sCICFlashParam) == 28);
static_assert(offsetof(sCICFlashParam, delayMs) == 8 && offsetof(sCICFlashParam, flashValue) == 24);

// Lens-controller modes of a flash request: the stabiliser's still and video modes hear of the
// flash, and the request is marked over once the flash is.
inline constexpr uint32_t kFlashLensModeStill = 1;
inline constexpr uint32_t kFlashLensModeOver = 4;
inline constexpr uint32_t kFlashLensModeVideo = 8;
// The shortest main-flash delay while the stabiliser hears of the flash.
inline constexpr uint16_t kFlashStabiliserDelayMs = 50;

// The capture's word to the lens controller that the flash is on or over.
struct sICFlashLensMessage {
    uint32_t lensMode;  // the request's lens-controller mode
    uint8_t flashOn;
    uint8_t reserved5[3];
};
static_assert(sizeof(sICFlashLensMessage) == 8 && offsetof(sICFlashLensMessage, flashOn) == 4);

// Where a poster takes the execute-now byte from.
enum class eICExecuteNow : uint8_t {
    kNow,     // always 1
    kArg,     // the operation's bool argument: the caller may defer the change
    kUnused,  // left unwritten; the command does not read it
};

struct sICCmdRow {
    int32_t id;
    uint8_t frameSize;  // 4 + the argument block
    eICExecuteNow executeNow;
    const char* name;
    constexpr size_t ArgBytes() const { return frameSize - 4u; }
};

// The ids that the capture filter knows. Those without a row below are posted by other code or
// reserved.
enum eICCmd : int32_t {
    kICCmdTrigger = 0,
    kICCmdReset = 1,
    kICCmdConfigurationGet = 2,
    kICCmdConfigurationSet = 4,
    kICCmdCaptureSet = 5,
    kICCmdCaptureConfig = 6,
    kICCmdCaptureStart = 7,
    kICCmdStreamingStart = 8,
    kICCmdCaptureStop = 9,
    kICCmdFocusPositionSet = 10,
    kICCmdStreamingModeSet = 16,
    kICCmdStreamingModeGet = 17,
    kICCmdManualExposureTimeSet = 18,
    kICCmdInitExposureTimeSet = 20,
    kICCmdManualAnalogGainSet = 21,
    kICCmdManualSensorDigitalGainSet = 22,
    kICCmdManualDigitalGainSet = 23,
    kICCmdManualFrameRateSet = 24,
    kICCmdTestPatternConfig = 25,
    kICCmdInfoGet = 27,
    kICCmdWarmStartupSet = 30,
    kICCmdDoFlash = 36,
    kICCmdSensorInterfaceConfig = 43,
    kICCmdSetfileInfoSet = 46,
    kICCmdSensorChareterizationSet = 60,
    kICCmdISOChareterizationSet = 61,
    kICCmdISOBaseGet = 62,
    kICCmdLSCTableSourceSet = 63,
    kICCmdSensorHdrRatioSet = 84,
    kICCmdInitFrameRateSet = 89,
    kICCmdPropertyWrite = 90,
    kICCmdPropertyRead = 91,
    kICCmdManualExposureGainSet = 93,
    kICCmdManualExposureGainProjectorSet = 94,
    kICCmdZoom1xFESCropSet = 95,
    kICCmdZoomUpdate = 96,
    kICCmdFSCLSizeSet = 98,
    kICCmdSetImageOrientation = 134,
    kICCmdPreviewStreamSet = 153,
    kICCmdQudraFullResCaptureEnable = 154,
    kICCmdCaptureNow = 155,
    kICCmdStatsUseSlinForBLC = 164,
    kICCmdQuadraFullResCaptureConfig = 165,
    kICCmdCapturePrepare = 167,
    kICCmdAFStatConfig = 168,
    kICCmdDistortionInfoGet = 179,
    kICCmdDistortionDataGet = 184,
    kICCmdPostStreamingStart = 196,
    kICCmdMultiCamFOVDeltaSet = 197,
    kICCmdCameraCalibrationDataSet = 199,
    kICCmdUBCaptureFramePropertySet = 203,
    kICCmdWaitDeviceReady = 214,
    kICCmdMasterSlaveParamsSet = 215,
};

// Ids 157 to 159 carry no channel: their blocks start with a byte set to 1.
constexpr bool ICCmdHasChannel(int32_t id) {
    return id < 157 || id > 159;
}

inline constexpr sICCmdRow kICCmdRows[] = {
    {1, 20, eICExecuteNow::kArg, "Reset"},
    {2, 36, eICExecuteNow::kNow, "ConfigurationGet"},
    {3, 28, eICExecuteNow::kNow, "ConfigurationCurrentGet"},
    {4, 28, eICExecuteNow::kArg, "ConfigurationSet"},
    {6, 44, eICExecuteNow::kArg, "CaptureConfig"},
    {7, 20, eICExecuteNow::kNow, "CaptureStart"},
    {8, 20, eICExecuteNow::kNow, "StreamingStart"},
    {9, 20, eICExecuteNow::kNow, "CaptureStop"},
    {10, 28, eICExecuteNow::kArg, "FocusPositionSet"},
    {11, 28, eICExecuteNow::kArg, "FocusStepSizeSet"},
    {12, 28, eICExecuteNow::kArg, "FocusLimitsSet"},
    {13, 28, eICExecuteNow::kNow, "FocusConfigGet"},
    {14, 36, eICExecuteNow::kNow, "FocusSoftLandingConfigSet"},
    {15, 28, eICExecuteNow::kNow, "FocusSoftLandingConfigGet"},
    {16, 28, eICExecuteNow::kArg, "StreamingModeSet"},
    {17, 28, eICExecuteNow::kArg, "StreamingModeGet"},
    {18, 28, eICExecuteNow::kArg, "ManualExposureTimeSet"},
    {19, 28, eICExecuteNow::kNow, "RecordPoolAvailableGet"},
    {20, 28, eICExecuteNow::kArg, "InitExposureTimeSet"},
    {21, 28, eICExecuteNow::kArg, "ManualAnalogGainSet"},
    {22, 28, eICExecuteNow::kArg, "ManualSensorDigitalGainSet"},
    {23, 28, eICExecuteNow::kArg, "ManualDigitalGainSet"},
    {24, 28, eICExecuteNow::kArg, "ManualFrameRateSet"},
    {25, 28, eICExecuteNow::kArg, "TestPatternConfig"},
    {26, 36, eICExecuteNow::kNow, "HwInfoGet"},
    {27, 28, eICExecuteNow::kNow, "InfoGet"},
    {28, 52, eICExecuteNow::kNow, "DeviceNVMGet"},
    {29, 44, eICExecuteNow::kNow, "DeviceNVMReload"},
    {30, 28, eICExecuteNow::kArg, "WarmStartupSet"},
    {31, 60, eICExecuteNow::kNow, "BusRead"},
    {32, 60, eICExecuteNow::kNow, "BusWrite"},
    {33, 28, eICExecuteNow::kNow, "LEDTorchSet"},
    {34, 28, eICExecuteNow::kNow, "LEDIndicatorSet"},
    {35, 20, eICExecuteNow::kNow, "LEDTurnOff"},
    {36, 52, eICExecuteNow::kNow, "DoFlash"},
    {37, 28, eICExecuteNow::kNow, "StrobeNTCStatusGet"},
    {38, 28, eICExecuteNow::kNow, "StrobeNTCStatusGetEnable"},
    {39, 28, eICExecuteNow::kNow, "LEDParmsSet"},
    {40, 44, eICExecuteNow::kNow, "SensorCustomSettingsSet"},
    {41, 28, eICExecuteNow::kNow, "SensorTemperatureGet"},
    {42, 28, eICExecuteNow::kNow, "SensorFrameCntGet"},
    {43, 36, eICExecuteNow::kNow, "SensorInterfaceConfig"},
    {45, 28, eICExecuteNow::kNow, "ISPConfigured"},
    {46, 28, eICExecuteNow::kNow, "SetfileInfoSet"},
    {47, 60, eICExecuteNow::kNow, "SensorDefectTableGet"},
    {48, 28, eICExecuteNow::kUnused, "SensorCurrentMipiFreqGet"},
    {49, 36, eICExecuteNow::kUnused, "SensorMipiFrequencyGet"},
    {50, 28, eICExecuteNow::kUnused, "SensorMipiFreqSet"},
    {51, 28, eICExecuteNow::kUnused, "SensorCurrentMipiFrequencyTotalGet"},
    {52, 28, eICExecuteNow::kUnused, "SensorCurrentChargePumpFreqGet"},
    {53, 36, eICExecuteNow::kUnused, "SensorChargePumpFrequencyGet"},
    {54, 28, eICExecuteNow::kUnused, "SensorChargePumpFreqSet"},
    {55, 28, eICExecuteNow::kUnused, "SensorCurrentChargePumpFrequencyTotalGet"},
    {56, 28, eICExecuteNow::kUnused, "SensorCurrentAgileFreqArrayGet"},
    {57, 44, eICExecuteNow::kUnused, "SensorCurrentAgileFreqArraySet"},
    {58, 28, eICExecuteNow::kUnused, "SensorAgileFreqArrayTotalGet"},
    {60, 44, eICExecuteNow::kNow, "SensorChareterizationSet"},
    {61, 36, eICExecuteNow::kNow, "ISOChareterizationSet"},
    {62, 28, eICExecuteNow::kNow, "ISOBaseGet"},
    {63, 28, eICExecuteNow::kNow, "LSCTableSourceSet"},
    {64, 44, eICExecuteNow::kNow, "SensorPerModuleLSCInfoGet"},
    {65, 52, eICExecuteNow::kNow, "SensorPerModuleLSCGet"},
    {66, 28, eICExecuteNow::kUnused, "SensorCurrentPixFreqGet"},
    {67, 36, eICExecuteNow::kUnused, "SensorPixFrequencyGet"},
    {68, 28, eICExecuteNow::kUnused, "SensorPixFreqSet"},
    {69, 36, eICExecuteNow::kNow, "ErrorCountGet"},
    {70, 28, eICExecuteNow::kNow, "DeviceReset"},
    {71, 20, eICExecuteNow::kNow, "SensorBLCUpdateSuspend"},
    {72, 20, eICExecuteNow::kNow, "SensorBLCUpdateResume"},
    {73, 28, eICExecuteNow::kNow, "DynamicBLCEnable"},
    {74, 28, eICExecuteNow::kNow, "DynamicBLCConfig"},
    {75, 28, eICExecuteNow::kNow, "SensorBLCReadEnable"},
    {76, 36, eICExecuteNow::kNow, "SensorInstall"},
    {77, 68, eICExecuteNow::kNow, "SensorPublicKey"},
    {78, 28, eICExecuteNow::kNow, "SensorFPDCGet"},
    {79, 28, eICExecuteNow::kNow, "LEDTorchManualSet"},
    {80, 28, eICExecuteNow::kNow, "LEDTorchColorModeSet"},
    {81, 28, eICExecuteNow::kNow, "LEDTorchCurrentsGet"},
    {82, 28, eICExecuteNow::kNow, "HighFPSAFConfig"},
    {83, 28, eICExecuteNow::kNow, "HighFPSAFRestoreAEEnable"},
    {84, 28, eICExecuteNow::kNow, "SensorHdrRatioSet"},
    {85, 28, eICExecuteNow::kNow, "SensorBinningModeSet"},
    {86, 36, eICExecuteNow::kNow, "SensorBinningModeSupportGet"},
    {87, 28, eICExecuteNow::kNow, "MetaDataNVMEnable"},
    {88, 28, eICExecuteNow::kNow, "MetaDataSizeGet"},
    {89, 28, eICExecuteNow::kNow, "InitFrameRateSet"},
    {90, 28, eICExecuteNow::kNow, "PropertyWrite"},
    {91, 28, eICExecuteNow::kNow, "PropertyRead"},
    {92, 28, eICExecuteNow::kNow, "RegisterBankOpModeSet"},
    {93, 44, eICExecuteNow::kArg, "ManualExposureGainSet"},
    {94, 52, eICExecuteNow::kArg, "ManualExposureGainProjectorSet"},
    {95, 36, eICExecuteNow::kNow, "Zoom1xFESCropSet"},
    {96, 28, eICExecuteNow::kNow, "ZoomUpdate"},
    {97, 36, eICExecuteNow::kNow, "MultiCamZoomUpdate"},
    {98, 44, eICExecuteNow::kNow, "FSCLSizeSet"},
    {99, 44, eICExecuteNow::kNow, "ProcWindowSizeSet"},
    {106, 36, eICExecuteNow::kNow, "OisStatusGet"},
    {123, 28, eICExecuteNow::kUnused, "ProjectorScriptSet"},
    {124, 28, eICExecuteNow::kUnused, "SensorSecureBootSequenceSet"},
    {134, 28, eICExecuteNow::kNow, "SetImageOrientation"},
    {135, 36, eICExecuteNow::kNow, "CameraAlignmentCalSet"},
    {136, 68, eICExecuteNow::kNow, "PDAFInfoGet"},
    {137, 28, eICExecuteNow::kArg, "FocusDACLimitingEnable"},
    {138, 28, eICExecuteNow::kArg, "SensorEnableSideband"},
    {139, 28, eICExecuteNow::kNow, "ProjectorWDTSet"},
    {140, 20, eICExecuteNow::kNow, "ProjectorForceOff"},
    {141, 20, eICExecuteNow::kNow, "ProjectorAllowOn"},
    {142, 100, eICExecuteNow::kNow, "ProjectorLUTSet"},
    {143, 36, eICExecuteNow::kNow, "ProjectorSequenceSet"},
    {144, 28, eICExecuteNow::kNow, "ProjectorCalCurrentSet"},
    {145, 36, eICExecuteNow::kNow, "ProjectorSerialNumSet"},
    {146, 28, eICExecuteNow::kNow, "ProjectorTemperatureGet"},
    {147, 68, eICExecuteNow::kNow, "ProjectorSpecGet"},
    {148, 60, eICExecuteNow::kNow, "ProjectorRequest"},
    {149, 36, eICExecuteNow::kNow, "PloverParamsSet"},
    {150, 28, eICExecuteNow::kNow, "ProjectorUsageGet"},
    {151, 28, eICExecuteNow::kNow, "ProjectorChangeOTPPage"},
    {152, 28, eICExecuteNow::kNow, "ProjectorEnableTestMode"},
    {153, 28, eICExecuteNow::kNow, "PreviewStreamSet"},
    {154, 28, eICExecuteNow::kNow, "QudraFullResCaptureEnable"},
    {155, 28, eICExecuteNow::kNow, "CaptureNow"},
    {156, 36, eICExecuteNow::kNow, "CreateNewConfig"},
    {157, 8, eICExecuteNow::kUnused, "StatusLEDBrightnessManSet"},
    {158, 20, eICExecuteNow::kUnused, "StatusLEDBrightnessManGet"},
    {159, 10, eICExecuteNow::kUnused, "StatusLEDDebugSet"},
    {160, 28, eICExecuteNow::kUnused, "NVStorageInfoGet"},
    {161, 20, eICExecuteNow::kNow, "SensorPowerOffCmd"},
    {162, 20, eICExecuteNow::kNow, "SensorPowerOnCmd"},
    {163, 28, eICExecuteNow::kArg, "FocusEnable"},
    {164, 28, eICExecuteNow::kNow, "StatsUseSlinForBLC"},
    {165, 28, eICExecuteNow::kNow, "QuadraFullResCaptureConfig"},
    {166, 28, eICExecuteNow::kArg, "FocusGravityZOverride"},
    {167, 28, eICExecuteNow::kNow, "CapturePrepare"},
    {168, 28, eICExecuteNow::kNow, "AFStatConfig"},
    {169, 28, eICExecuteNow::kNow, "CameraOisVideoExtendedStroke"},
    {170, 28, eICExecuteNow::kArg, "NativeFocusLimitsSet"},
    {171, 44, eICExecuteNow::kArg, "NativeFocusLimitsGet"},
    {173, 28, eICExecuteNow::kNow, "LEDFlashlightSelectSet"},
    {174, 28, eICExecuteNow::kNow, "LEDPreFlashCurrentSet"},
    {175, 28, eICExecuteNow::kNow, "LEDMainFlashCurrentSet"},
    {176, 28, eICExecuteNow::kNow, "LEDTorchCurrentSet"},
    {177, 28, eICExecuteNow::kNow, "LEDTotalStrobeOverrideSet"},
    {178, 28, eICExecuteNow::kNow, "LEDFlashlightCurrentSet"},
    {179, 28, eICExecuteNow::kNow, "DistortionInfoGet"},
    {180, 36, eICExecuteNow::kNow, "LEDColorConfigParamsSet"},
    {181, 36, eICExecuteNow::kNow, "LEDLumaConfigParamsSet"},
    {182, 36, eICExecuteNow::kNow, "LEDPerModuleCalibDataSet"},
    {183, 28, eICExecuteNow::kNow, "SensorBlackLevelUpdate"},
    {184, 28, eICExecuteNow::kNow, "DistortionDataGet"},
    {185, 28, eICExecuteNow::kNow, "SensorHsOutputLevelSet"},
    {186, 36, eICExecuteNow::kNow, "PowerSupplyInfoGet"},
    {187, 28, eICExecuteNow::kNow, "SBSEnable"},
    {188, 28, eICExecuteNow::kNow, "ProjectorValidateConfig"},
    {189, 28, eICExecuteNow::kNow, "SensorValidateConfig"},
    {190, 28, eICExecuteNow::kNow, "PowerSupplyValidateConfig"},
    {191, 28, eICExecuteNow::kNow, "VisionRawResizeEnable"},
    {192, 28, eICExecuteNow::kNow, "DevAccessAllowed"},
    {193, 68, eICExecuteNow::kNow, "Replay"},
    {194, 52, eICExecuteNow::kNow, "ReplayPixelFormatGet"},
    {195, 28, eICExecuteNow::kNow, "ReplaySifDMAEn"},
    {196, 20, eICExecuteNow::kNow, "PostStreamingStart"},
    {197, 28, eICExecuteNow::kNow, "MultiCamFOVDeltaSet"},
    {198, 28, eICExecuteNow::kNow, "PreviewScalerSet"},
    {199, 60, eICExecuteNow::kNow, "CameraCalibrationDataSet"},
    {200, 28, eICExecuteNow::kNow, "SensorInfoGet"},
    {201, 36, eICExecuteNow::kNow, "CameraControlROISet"},
    {202, 20, eICExecuteNow::kNow, "InitSifrBufferConfig"},
    {203, 60, eICExecuteNow::kNow, "UBCaptureFramePropertySet"},
    {204, 36, eICExecuteNow::kNow, "TofPreloadFrameSet"},
    {205, 44, eICExecuteNow::kNow, "TofFrameSet"},
    {206, 60, eICExecuteNow::kNow, "TofOffsetFrameSet"},
    {207, 28, eICExecuteNow::kNow, "TofFrameSequenceSet"},
    {208, 28, eICExecuteNow::kNow, "TofComplianceModeSet"},
    {210, 44, eICExecuteNow::kNow, "TofBuiltinSequenceSet"},
    {211, 28, eICExecuteNow::kNow, "VHDREnable"},
    {212, 36, eICExecuteNow::kUnused, "SensorLpdpFrequencyGet"},
    {213, 28, eICExecuteNow::kNow, "SensorStreamingStandby"},
    {214, 28, eICExecuteNow::kNow, "WaitDeviceReady"},
    {215, 100, eICExecuteNow::kNow, "MasterSlaveParamsSet"},
    {216, 28, eICExecuteNow::kNow, "ExternalStrobeParamGet"},
    {217, 36, eICExecuteNow::kNow, "ExternalStrobeParamSet"},
    {218, 28, eICExecuteNow::kNow, "ProjectorHWTypeSet"},
    {219, 28, eICExecuteNow::kNow, "UseSingleHeightBuffers4SlavesSet"},
};

// The row of `id`, or null for an id that no poster sends.
constexpr const sICCmdRow* ICCmdRowFind(int32_t id) {
    for (const auto& row : kICCmdRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

namespace detail {
consteval bool ICCmdRowsSound() {
    for (size_t i = 0; i < std::size(kICCmdRows); i++) {
        const auto& row = kICCmdRows[i];
        if (row.frameSize < 4 || row.frameSize - 4 > 156)
            return false;
        if (ICCmdHasChannel(row.id) && row.frameSize < 4 + sizeof(sICCmdArgs))
            return false;
        if (i > 0 && kICCmdRows[i - 1].id >= row.id)
            return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::ICCmdRowsSound(), "rows in id order, each frame within the command frame");
