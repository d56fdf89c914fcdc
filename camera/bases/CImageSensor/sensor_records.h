#pragma once

// What a sensor driver publishes about its sensor and its module. Gains and frame rates are 8.8
// fixed point throughout.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/pixel_formats.h"
#include "camera/records/pdaf_frame_info.h"

// One way of running a sensor: a row of its driver's configuration table.
struct sCImageSensorConfig {
    uint32_t sensorId;
    uint16_t width;
    uint16_t height;  // of both readouts together where the configuration has a second one (SIFR)
    uint8_t binW;     // non-zero when columns are binned
    uint8_t binH;     // non-zero when rows are binned
    uint16_t scaleFactor;
    uint16_t maxFrameRate;
    uint16_t minFrameRate;
    uint16_t lineLength;    // pixel clocks
    uint32_t frameLength;   // lines, at the maximum frame rate
    uint32_t pixelClock;    // Hz
    uint32_t initSettings;  // the register list that InitSettingsSet programs
    uint16_t blackLevel;    // the pedestal, in pixel values
    uint16_t settleTime;
    uint32_t laneCode;  // lanes - 1
    uint16_t readoutOffsetX;
    uint16_t readoutOffsetY;
    uint32_t clockWord;  // dividers of the input clock; see InputClockFromWord
    eFEPixelFormat pixelFormat;

    constexpr bool IsBinned() const { return binW != 0 || binH != 0; }
    constexpr bool IsBinnedBothWays() const { return binW != 0 && binH != 0; }
};
static_assert(sizeof(sCImageSensorConfig) == 52);
static_assert(offsetof(sCImageSensorConfig, frameLength) == 20);
static_assert(offsetof(sCImageSensorConfig, laneCode) == 36);

// A module's calibration image as the host read it. The image follows the header.
struct sSensorModuleDeviceData {
    uint32_t sensorId;    // 0 matches any sensor
    uint32_t fakeEnable;  // non-zero in the block that asks for a fake sensor
    uint32_t reserved[6];
    uint32_t length;

    std::span<const uint8_t> Image() const {
        return {reinterpret_cast<const uint8_t*>(this + 1), length};
    }
};
static_assert(sizeof(sSensorModuleDeviceData) == 36);
static_assert(offsetof(sSensorModuleDeviceData, length) == 32);

// A module's response to two illuminants, relative to green.
struct sModuleColorCal {
    uint16_t rgA;
    uint16_t bgA;
    uint16_t rgD50;
    uint16_t bgD50;
};

// What a module's memory says about the module. Runs of it are copied to the host as they stand.
struct sCImageSensorModuleInfo {
    static constexpr size_t kSerialNumberSize = 18;
    static constexpr uint8_t kNoLscRevision = 0xFF;

    uint16_t moduleYear;
    uint16_t moduleWorkWeek;
    uint16_t moduleDayofWeek;
    uint16_t moduleIntegrator;  // "module configuration byte 1"
    uint16_t actuatorPresent;
    uint16_t actuatorId;
    uint16_t lensPresent;
    uint16_t moduleLensID;
    uint16_t irFilterPresent;
    uint16_t moduleIRFilterID;
    uint16_t focusPresent;
    uint16_t focusId;
    uint16_t ledPresent;
    uint16_t ledId;
    sModuleColorCal colorCal[2];  // by kind: 0 relative, 1 absolute
    uint8_t colorCalKind;
    uint16_t focusInfinityLimit;  // actuator codes
    uint16_t focusMacroLimit;
    uint16_t focusThirdWord;
    uint16_t actuatorDriverId;
    uint8_t buildIdentification[8];
    uint8_t cameraProject;
    uint16_t
        moduleBuild;  // camera build << 8 | configuration number; "module configuration byte 6"
    char moduleSerialNumString[kSerialNumberSize];
    uint16_t oisListEnable;  // focus discovery also tries the stabilisation actuators
    uint16_t sensorVersion;  // variant byte << 8 | sensor revision
    uint32_t process;        // the colour-filter kind
    int32_t moduleId;
    int32_t nvmRevision;
    uint8_t moduleConfig0;
    uint32_t dualColorReCal[5];
    uint16_t moduleWordD;  // filled by some drivers from their module memory
    uint8_t lscRevision;
    uint16_t focusInfinityPeak;
    uint16_t focusMacroPeak;
    float focusSensitivity;  // um per mA
    float sfrInfinityChartDistance;
    float sfrMacroChartDistance;
    // The fields above end at 144; the record that InfoGet copies is 152 bytes long.
    uint8_t reserved144[8];
};
static_assert(sizeof(sCImageSensorModuleInfo) == 152);
static_assert(offsetof(sCImageSensorModuleInfo, colorCalKind) == 44);
static_assert(offsetof(sCImageSensorModuleInfo, process) == 88);
static_assert(offsetof(sCImageSensorModuleInfo, moduleConfig0) == 100);
static_assert(offsetof(sCImageSensorModuleInfo, moduleWordD) == 124);
static_assert(offsetof(sCImageSensorModuleInfo, lscRevision) == 126);
static_assert(offsetof(sCImageSensorModuleInfo, focusInfinityPeak) == 128);
static_assert(offsetof(sCImageSensorModuleInfo, focusSensitivity) == 132);

struct sCImageSensorInfo {
    uint32_t busAddress;
    uint32_t busSpeed;  // Hz
    uint32_t testPatternCount;
    eFEFirstPixelType firstPixel;
    uint32_t maxAnalogGain;
    uint32_t maxFrameTime;  // us
    sCImageSensorModuleInfo module;
    // Per-model constants that only the host interprets.
    uint16_t hostValueC;
    uint16_t hostValueD;
    uint32_t hostValueE;
};
static_assert(sizeof(sCImageSensorInfo) == 184);
static_assert(offsetof(sCImageSensorInfo, module.focusPresent) == 44);
static_assert(offsetof(sCImageSensorInfo, module.focusInfinityLimit) == 70);
static_assert(offsetof(sCImageSensorInfo, module.buildIdentification) == 78);
static_assert(offsetof(sCImageSensorInfo, module.moduleBuild) == 88);
static_assert(offsetof(sCImageSensorInfo, module.oisListEnable) == 108);
static_assert(offsetof(sCImageSensorInfo, module.dualColorReCal) == 128);
static_assert(offsetof(sCImageSensorInfo, module.lscRevision) == 150);
static_assert(offsetof(sCImageSensorInfo, hostValueC) == 176);

struct sSensorHDRInfo {
    uint32_t type;
    uint16_t ratio;
    uint16_t blackLevel;
    uint32_t saturation[2];
};

// The packed defect table for the ISP. It stays the driver's and holds until the next request.
struct sCImageSensorStaticDefecTableInfo {
    const uint32_t* table;
    size_t byteCount;
    uint32_t entryCount;
};

// One of the streams that a sensor sends: the image, or side-band data.
struct sSensorStream {
    bool enabled;
    uint16_t dataType;
    uint32_t size;  // bytes a frame
    uint32_t width;
    uint32_t height;
    // Without a data type, the stream selectors that pick the stream out of the link: the
    // receiver's selector index in bits 0 to 7, the stream id in bits 8 to 15, bit 16 set when
    // the stream is taken.
    const uint32_t* selectors;
    uint32_t selectorCount;
};

enum eImageSensorDataType : uint32_t {
    kSensorStreamImage = 0,
    kSensorStreamSideband1 = 1,  // first thumbnail, or embedded data
    kSensorStreamSideband2 = 2,  // second thumbnail
    kSensorStreamSideband3 = 3,
    kSensorStreamCount = 4,
};

struct sSensorStreamInfo {
    sSensorStream streams[kSensorStreamCount];
};

// The luminance stream that a sensor builds from its phase pixels in split phase-detection mode.
struct sSplitPDConfig {
    uint32_t capacity;  // `size` of the full frame
    bool supported;
    bool configured;
    bool raw10;  // else 12 bits a pixel
    bool enableMark;
    uint32_t x0, y0, x1, y1;  // inclusive
    uint16_t interleaveRate;
    uint8_t scale;
    uint8_t scaleShift;
    uint32_t size;  // bytes a frame, without packet headers
    uint32_t lineBytes;
    uint32_t paddedLineBytes;
    uint32_t width;
    uint32_t height;
    uint32_t packetSize;
};

namespace PDAF {

struct SensorDescr;
struct SensorUnit;

// Where one configuration's output lies on the pixel array, and the sensor's phase pixels.
struct Sensor {
    const SensorDescr* descr;  // null when there are none
    const SensorUnit* unit;    // this module's calibration
    int32_t windowX;           // the readout window on the full array, in full-resolution pixels
    int32_t windowY;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t binningX;  // binning or skipping factor, 1 when none
    int32_t binningY;

    // A rectangle in 1/scale of the readout window, in full-resolution pixels and clipped to the
    // window: a rectangle outside it is empty at the clipped corner. scale > 0. The host gives
    // these rectangles, so the products are taken wide.
    Rect normalizedConfigToAbsoluteSensor(const Rect& r, int32_t scale) const {
        const int64_t half = scale / 2;
        const int64_t rx = (int64_t{r.x} * windowWidth + half) / scale;
        const int64_t ry = (int64_t{r.y} * windowHeight + half) / scale;
        const int64_t rw = (int64_t{r.width} * windowWidth + half) / scale;
        const int64_t rh = (int64_t{r.height} * windowHeight + half) / scale;
        const int64_t left = rx > 0 ? windowX + rx : windowX;
        const int64_t top = ry > 0 ? windowY + ry : windowY;
        // The unclipped corner enters the far edges.
        const int64_t right = windowX + rx + rw < windowX + windowWidth
                                  ? windowX + rx + rw
                                  : int64_t{windowX} + windowWidth;
        const int64_t bottom = windowY + ry + rh < windowY + windowHeight
                                   ? windowY + ry + rh
                                   : int64_t{windowY} + windowHeight;
        const auto s32 = [](int64_t v) {
            return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX
                                                      : (v < INT32_MIN ? INT32_MIN : v));
        };
        if (right - left > 0 && bottom - top > 0)
            return {s32(left), s32(top), s32(right - left), s32(bottom - top)};
        return {s32(left), s32(top), 0, 0};
    }
};
static_assert(sizeof(Sensor) == 40);

}  // namespace PDAF

// A gain of one colour channel: 256 is 1.
using uBTColorEntry16 = uint16_t;

// A register and the byte to write to it.
struct sSensorRegister {
    uint16_t address;
    uint8_t value;
};
using SensorRegisterList = std::span<const sSensorRegister>;

struct sRegSearchEntry {
    uint16_t address;
    uint8_t defaultValue;
};

// The numbers are also the bus controller's update kinds.
enum eImageSensorUpdateType : uint32_t {
    kSensorUpdateOther = 0,
    kSensorUpdateExposure = 1,
    kSensorUpdateFrameLength = 2,
    kSensorUpdateAnalogGain = 3,
    kSensorUpdateExposureAndFrameLength = 4,
    kSensorUpdateDigitalGain = 5,
};

enum eImageSensorMultiSync : uint32_t {
    kSensorSyncOff = 0,
    kSensorSyncMaster = 1,
    kSensorSyncSlave = 2,
    kSensorSyncSlaveExternal = 3,
    kSensorSyncTimer = 4,  // a time-of-flight sensor paced by its own timer
};

enum eSensorInterfaceType : uint32_t { kSensorInterfaceMipi = 0, kSensorInterfaceLpdp = 1 };

enum eSensorType : uint32_t {
    kSensorTypeColor = 0,
    kSensorTypeInfrared = 1,
    kSensorTypeMonochrome = 3,
    kSensorTypeTimeOfFlight = 4,
};

enum evtType : uint32_t {
    kSensorEventRVSync = 0,
    kSensorEventFVSync = 1,
    kSensorEventDmaDone = 2,
    kSensorEventSourceGo = 3,
    kSensorEventMiscSignal = 4,
    kSensorEventI2CWrite = 5,
    kSensorEventI2CMisc = 6,
};

// Numbers that the base class only carries from the capture filter to a driver.
enum eContextSwitchConfiguration : uint32_t {};
enum eImageSensorBinningType : uint32_t {};
enum eImageSensorEmbeddedDataType : uint32_t {};
enum eImageSensorStrobeOutputType : uint32_t {};
