/*
 * Gives each command in kICCmdRows a typed view of the raw bytes in its frame and proves at
 * compile time that the two agree in size. Plain structs spell out the byte layouts, the
 * specialisations of sICCmdRecordOf tie an id to one of them, and ICCmdRecord names the result. A
 * reader calls ICCmdRecordIn with the id and the argument block; it takes the start from
 * ICCmdRecordOffset and copies the bytes into a local record. ICCmdRecordSound compares record and
 * row, and a static_assert runs it over the whole table, so a struct, its table entry and its row
 * have to change together.
 */
#pragma once

// The fields of each command that the capture channel interface posts to the capture filter's
// task, one record a command. A channel command's record follows its argument block
// (`sICCmdArgs`), from byte 16; the three commands without a channel start their block with
// their record. The record fills the rest of the command's frame: `ICCmdRecordSound` holds each
// to its row's size. Pointers travel as the callers' addresses; a field the handler answers in
// is named for its answer and comes back in the poster's reply.
//
// `ICCmdRecord<Id>` is the record of command `Id`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "camera/abi/geometry.h"
#include "camera/abi/lens_calibration.h"
#include "camera/abi/pixel_formats.h"
#include "camera/capture/capture_commands.h"
#include "camera/records/sCaptureFormat.h"

// The records hold at most pointers to these types, so a declaration is enough here. Code that
// follows such a pointer has to include the type's own header. Types held by value, such as
// sBTRect, come from the includes above because their size counts towards the record's.
class CBuffer;
class CImageSensor;
struct ProjectorMode;
struct sCICCmdDistortionData;
struct sCICCmdDistortionInfo;
struct sCICFocusConfig;
struct sCICFocusSoftLandingConfig;
struct sCICProjectorTemp;
struct sCImageSensorStaticDefecTableInfo;
struct sCIspCmdChSensorFPDCGet;
struct sCIspStaticDPCData;
struct sCIspTofBankCommandParams;
struct sCIspTofBankXyShiftParams;
struct sCIspTofFrameConfig;
struct sCIspTofFrameSequences;
struct sCIspTofGlobalConfig;
struct sChannelZoomParam;
struct sExternalFlashParams;
struct sMultiCamZoomCmdParam;
struct sProjectorUsage;
struct sRectSize;
struct sZoomParam;

// The offsets in the reserved names and the frame sizes both count on this. In sICCmdTofFrameSet,
// for instance, two pointers and one word put reserved20 at 8 + 8 + 4 = 20.
static_assert(sizeof(void*) == 8, "a frame carries each pointer in eight bytes");

// A command that has no fields beyond its argument block.
struct sICCmdNone {};

// ---- Configuration and capture ------------------------------------------------------------------

struct sICCmdConfigurationGet {  // 2
    uint32_t index;
    uint32_t contextSwitch;  // eContextSwitchConfiguration
    // Only the address is in the frame. The memory stays the caller's and must remain valid until
    // the handler has finished with it; the same holds for the other pointer fields below.
    sCICConfigurationGet* config;
};
struct sICCmdConfigurationCurrentGet {  // 3
    uint32_t* index;
};
struct sICCmdConfigurationSet {  // 4
    uint32_t index;
    // The digits in a reserved name are the field's byte offset in its record: this one follows a
    // four-byte word, so it starts at 4. Spelling the filler out keeps the size visible, and
    // ICCmdRecordSound compares that size exactly, so a new field should take its bytes from the
    // reserved ones or the row must change too.
    uint8_t reserved4[4];
};
struct sICCmdCaptureConfig {  // 6
    uint16_t width;
    uint16_t height;
    sBTRect crop;
    uint16_t extra[2];
};
struct sICCmdStreamingModeSet {  // 16
    // Enum values travel as plain 32-bit words, with the enum named beside them. The field can
    // therefore hold a number that the enum does not define, and a reader has to convert it.
    uint32_t mode;               // eStreamingMode
    uint8_t reserved4[4];
};
struct sICCmdStreamingModeGet {  // 17
    // This answer is written through the caller's pointer. Compare the next record, whose answer
    // sits in the record itself and reaches the poster only with the reply.
    eStreamingMode* mode;
};
struct sICCmdRecordPoolAvailableGet {  // 19
    // A handler has to put this byte into the frame's block. Setting it in the record returned by
    // ICCmdRecordIn changes a local copy and nothing else.
    uint8_t available;                 // answered
    uint8_t reserved1[7];
};
struct sICCmdTestPatternConfig {  // 25
    uint16_t on;
    uint16_t pattern;
    uint8_t reserved4[4];
};
struct sICCmdSensorInterfaceConfig {  // 43
    uint32_t pixelFormat;             // eFEPixelFormat
    uint32_t packType;                // eFEPixelPackType
    uint32_t compand;                 // 0 none, 1 a raw-8 stream companded, 2 expanded
    uint8_t lineInterleaved;
    uint8_t reserved13[3];
};
struct sICCmdSetfileInfoSet {  // 46
    uint32_t version[2];
};
struct sICCmdWarmStartupSet {  // 30
    uint8_t warm;
    uint8_t reserved1[7];
};
struct sICCmdCapturePrepare {  // 167
    uint32_t type;             // eCICStillCapturePrepareType
    uint8_t reserved4[4];
};
struct sICCmdCaptureNow {  // 155
    // Held by value, so its size is part of the frame. The name of the next field places the end
    // of the options at byte 4; if the struct grew, the record would outgrow its row and the build
    // would stop at the table check.
    sCICCaptureNowOptions options;
    uint8_t reserved4[4];
};
struct sICCmdCreateNewConfig {  // 156
    uint8_t base;
    uint8_t reserved1;
    uint16_t width;
    uint16_t height;
    uint16_t outputWidth;
    uint16_t outputHeight;
    uint8_t reserved10[6];
};
struct sICCmdPreviewStreamSet {  // 153
    uint32_t stream;             // ePreviewStreamSel
    uint8_t reserved4[4];
};
struct sICCmdQudraFullResCaptureEnable {  // 154
    uint32_t mode;                        // eCICQudraFullCaptureMode
    uint8_t reserved4[4];
};

// ---- Exposure, gains and frame rate
// --------------------------------------------------------------

struct sICCmdExposureTime {  // 18, 20
    uint32_t time;
    uint8_t reserved4[4];
};
struct sICCmdGain {  // 21 to 23
    uint16_t gain;
    uint8_t reserved2[6];
};
struct sICCmdManualFrameRateSet {  // 24
    // Eight integer and eight fraction bits: the stored number is the rate times 256. A rate of 30
    // is 7680, 29.97 is about 7672, and the largest that fits is just under 256.
    uint16_t rate;                 // 8.8
    uint8_t reserved2[2];
    uint32_t mode;  // eCICManualFrameRateMode
};
struct sICCmdManualExposureGain {  // 93, and the start of 94
    // The shared start of commands 93 and 94, 20 bytes long. Both wrap it as their first member,
    // so these fields lie at the same offsets in either frame; a field added here moves what
    // follows in both.
    uint32_t exposure;             // us
    uint16_t analogGain;
    uint16_t sensorDigitalGain;
    uint16_t digitalGain;
    uint8_t reserved10[2];
    // The same scale as the manual frame rate, but in a 32-bit word: 7680 stands for 30. Zero is
    // reserved for no rate, so it cannot be read as a very slow one.
    uint32_t frameRate;  // 8.8, 0 for none
    uint32_t projector;
};
struct sICCmdManualExposureGainSet {  // 93
    sICCmdManualExposureGain exposure;
    uint8_t reserved20[4];
};
struct sICCmdManualExposureGainProjectorSet {  // 94
    sICCmdManualExposureGain exposure;
    uint8_t reserved20[4];
    // Starts at byte 24, after the 20 shared bytes and four reserved ones, which makes the record
    // 32 bytes against the 24 of command 93. Without the reserved bytes the compiler would insert
    // the same gap unseen, as a pointer is aligned to eight.
    ProjectorMode* projector;
};
struct sICCmdInitFrameRateSet {  // 89
    uint32_t rate;
    uint8_t reserved4[4];
};
struct sICCmdISOBaseGet {  // 62
    uint32_t row;
    uint32_t iso;  // answered
};
struct sICCmdSensorChareterizationSet {  // 60
    uint8_t row;
    uint8_t reserved1[3];
    // Raw bytes in place of the named struct. A byte array has no alignment of its own, so copy it
    // into the real type with memcpy and do not cast the address. The length here has to match
    // that type's size.
    uint8_t noiseModel[16];  // sSensorNoiseModel
    uint8_t reserved20[4];
};
struct sICCmdISOChareterizationSet {  // 61
    uint8_t row;
    uint8_t reserved1[3];
    uint32_t iso;
    uint32_t gain;
    uint8_t reserved12[4];
};
struct sICCmdSensorHdrRatioSet {  // 84
    uint16_t ratio;
    uint8_t reserved2[6];
};

// ---- Focus --------------------------------------------------------------------------------------

struct sICCmdFocusPositionSet {  // 10
    uint32_t position;
    uint16_t speed;
    uint8_t reserved6[2];
};
struct sICCmdFocusStepSizeSet {  // 11
    uint16_t step;
    uint8_t reserved2[6];
};
struct sICCmdFocusLimits {  // 12, 170
    uint16_t minimum;
    uint16_t maximum;
    uint8_t reserved4[4];
};
struct sICCmdFocusConfigGet {  // 13
    sCICFocusConfig* config;
};
struct sICCmdFocusSoftLandingConfigSet {  // 14
    // The struct is only declared in this header, so its size cannot be asked for and is written
    // as 12. The get command below avoids the question by carrying a pointer.
    uint8_t config[12];                   // sCICFocusSoftLandingConfig
    uint8_t reserved12[4];
};
struct sICCmdFocusSoftLandingConfigGet {  // 15
    sCICFocusSoftLandingConfig* config;
};
struct sICCmdFocusSearchLimitsSet {  // 59
    uint32_t endA;
    uint32_t endB;
};
struct sICCmdOisTemperatureGet {  // 101, 105
    uint16_t temperature;         // answered
    uint8_t reserved2[6];
};
struct sICCmdOisPositionGet {  // 110
    uint32_t stops[4];         // answered: X end, X other end, Y end, Y other end
};
struct sICCmdApsBetaSet {  // 117
    int16_t betaA;
    int16_t betaB;
    uint8_t reserved4[4];
};
struct sICCmdActuatorPwmSet {  // 125
    int8_t focus;
    int8_t stabiliser;
    uint8_t reserved2[6];
};
struct sICCmdApsOption {  // 126, 127 (answered)
    uint8_t option;
    uint8_t reserved1[7];
};
struct sICCmdApsFieldCalibration {  // 128 (answered through it), 129
    // The same record serves both directions: command 128 fills the caller's calibration through
    // the pointer, while 129 passes one in. The frame carries just the address either way.
    sLCApsFieldCalibration* calibration;
};
struct sICCmdApsWord {  // 113, 130, 131 (answered)
    uint32_t value;
    uint8_t reserved4[4];
};
// The reply of the focus status queries (111, 112, the earlier family's), in this filter's own
// layout: four status words of the focus control, two of the actuator's positions, the focus
// control's next-step position in 24.8 fixed point and the stabiliser's position.
struct sICCmdFocusStatus {
    uint32_t focusState;      // the focus machine's state
    uint32_t stepping;        // 1 while a move is being planned in steps
    uint32_t targetPosition;  // where the current move goes
    uint32_t stopPosition;    // where the lens stood at the last stop
    uint32_t currentPosition;
    uint32_t dacPosition;
    // Signed, with eight fraction bits: 640 is 640 / 256 = 2.5 and -128 is -0.5. Dropping the
    // fraction by an integer division rounds towards zero, while an arithmetic right shift by 8
    // rounds down, so the two differ for negative positions.
    int32_t nextPosition;  // 24.8
    int32_t oisX;
    int32_t oisY;
    uint8_t reserved36[4];
};
// This reply has no entry in the table of ids, so ICCmdRecordSound does not look at it. These
// checks are what pins its layout: nine four-byte words take 36 bytes and the reserved four make
// 40.
static_assert(sizeof(sICCmdFocusStatus) == 40 && offsetof(sICCmdFocusStatus, stepping) == 4 &&
              offsetof(sICCmdFocusStatus, currentPosition) == 16 &&
              offsetof(sICCmdFocusStatus, nextPosition) == 24 &&
              offsetof(sICCmdFocusStatus, oisY) == 32);
// The reply of the APS values query (114): the first two of the status words above.
struct sICCmdApsValues {
    // These two fields have to keep the order and width of the first two in sICCmdFocusStatus, at
    // offsets 0 and 4, for the shorter reply to be a prefix of the longer one.
    uint32_t focusState;
    uint32_t stepping;
};
static_assert(sizeof(sICCmdApsValues) == 8);
struct sICCmdFocusEnable {  // 163
    uint8_t on;
    uint8_t reserved1;
    uint16_t position;
    uint32_t result;  // answered
};
struct sICCmdFocusGravityZOverride {  // 166
    uint8_t on;
    uint8_t reserved1;
    int16_t gravityZ;
    uint8_t reserved4[4];
};
struct sICCmdNativeFocusLimitsGet {  // 171
    uint16_t* minimum;
    uint16_t* maximum;
    uint16_t* third;
};

// ---- The module, its storage and the sensor -----------------------------------------------------

struct sICCmdHwInfoGet {  // 26
    sCICHwInfo* info;
    uint8_t refresh;
    uint8_t reserved9[7];
};
struct sICCmdInfoGet {  // 27
    sCICInfo* info;
};
struct sICCmdDeviceNVMGet {  // 28
    uint32_t device;         // eCICDevice
    uint8_t reserved4[4];
    uint8_t* buffer;
    uint64_t offset;
    // Goes in as a request and comes back as a result, so the poster must take it from the reply
    // and not from its own variable. If 512 bytes are asked for and 200 are answered, only the
    // first 200 bytes of the buffer hold data.
    uint64_t length;  // the bytes asked for; answered: the bytes read
};
struct sICCmdDeviceNVMReload {  // 29
    uint32_t device;            // eCICDevice
    uint8_t reserved4[4];
    uint64_t offset;
    uint64_t length;
};
struct sICCmdDevice {  // 70, 214
    uint32_t device;   // eCICDevice
    uint8_t reserved4[4];
};
struct sICCmdSensorCustomSettingsSet {  // 40
    uint16_t count;
    uint8_t reserved2[6];
    const uint16_t* registers;
    const uint8_t* values;
};
struct sICCmdSensorTemperatureGet {  // 41
    sCICSensorTemp* temperature;
};
struct sICCmdSensorFrameCntGet {  // 42
    sCICSensorFrameCnt* count;
};
struct sICCmdSensorDefectTableGet {  // 47
    uint32_t type;
    uint8_t reserved4[4];
    sCImageSensorStaticDefecTableInfo* info;
    uint32_t entries;  // answered
    uint8_t reserved20[4];
    sCIspStaticDPCData* data;
    uint8_t toHardware;
    uint8_t reserved33[7];
};
struct sICCmdSensorPerModuleLSCInfoGet {  // 64
    uint8_t* present;
    uint8_t* version;
    uint16_t* size;
};
struct sICCmdSensorPerModuleLSCGet {  // 65
    uint8_t* width;
    uint8_t* height;
    float* gains;
    float* centre;
};
struct sICCmdErrorCountGet {  // 69
    uint32_t source;          // eCICErrorSource
    uint8_t reserved4[4];
    uint32_t* count;
};
struct sICCmdSensorInstall {  // 76
    uint32_t model;
    uint8_t reserved4[4];
    CImageSensor* sensor;
};
struct sICCmdSensorPublicKey {  // 77
    uint64_t nonce;
    uint8_t verify;  // set: the sensor's own key is read
    uint8_t reserved9[7];
    uint8_t* key;
    // Passed by address, so a length stored here lands in the caller's memory. The signature's
    // length is passed by value.
    uint32_t* keyLength;
    uint8_t* signature;
    uint32_t signatureLength;
    uint8_t reserved44[4];
};
// A raw transfer on the module's bus: the register's address and the data go first byte first.
inline constexpr size_t kICBusAddressBytes = 7;
inline constexpr size_t kICBusDataBytes = 8;
struct sICCmdBusAccess {  // 31, 32
    uint8_t device;
    // One device byte and seven address bytes fill the first eight, so addressLength lands on its
    // eight-byte boundary with no hidden padding. A register address sent as 0x01 then 0x36 is
    // stored as address[0] = 0x01 and address[1] = 0x36 with addressLength 2. Lengths above 7
    // here, or above 8 for the data, have no bytes behind them.
    uint8_t address[kICBusAddressBytes];
    uint64_t addressLength;
    uint8_t data[kICBusDataBytes];
    uint64_t dataLength;
    uint32_t failed;  // 1 when the transfer did not complete
    uint8_t reserved36[4];
};
static_assert(sizeof(sICCmdBusAccess) == 40);
// These offsets count from the start of the argument block, not of the record: addressLength is at
// 8 in the struct, and the 16 bytes of sICCmdArgs before it make 24. The next three follow the
// same sum, 16, 24 and 32 becoming 32, 40 and 48.
static_assert(offsetof(sICCmdBusAccess, addressLength) + kICCmdFieldsOffset == 24);
static_assert(offsetof(sICCmdBusAccess, data) + kICCmdFieldsOffset == 32);
static_assert(offsetof(sICCmdBusAccess, dataLength) + kICCmdFieldsOffset == 40);
static_assert(offsetof(sICCmdBusAccess, failed) + kICCmdFieldsOffset == 48);
struct sICCmdSensorFPDCGet {  // 78
    sCIspCmdChSensorFPDCGet* fpdc;
};
struct sICCmdSensorBinningModeSet {  // 85
    uint32_t mode;                   // eImageSensorBinningType
    uint8_t reserved4[4];
};
struct sICCmdSensorBinningModeSupportGet {  // 86
    uint32_t mode;
    uint8_t reserved4[4];
    uint32_t* supported;
};
struct sICCmdMetaDataSizeGet {  // 88
    uint64_t* size;
};
struct sICCmdRegisterBankOpModeSet {  // 92
    uint32_t mode;                    // eBankOpMode
    uint8_t reserved4[4];
};
struct sICCmdSensorSecureBootSequenceSet {  // 123, 124
    uint32_t length;
    uint32_t address;
};
struct sICCmdPDAFInfoGet {  // 136
    int32_t config;
    uint8_t reserved4[4];
    // Answered inside the record, so the whole 40-byte object travels in the reply and no caller
    // memory is needed. It is held as bytes from offset 8 and has to be copied out into the real
    // type.
    uint8_t sensor[40];  // PDAF::Sensor, answered
};
struct sICCmdSensorEnableSideband {  // 138
    uint8_t on;
    uint8_t reserved1[7];
};
struct sICCmdNVStorageInfoGet {  // 160
    sCICNVStorageInfo* info;
};
struct sICCmdSensorBlackLevelUpdate {  // 183
    uint16_t level;
    uint8_t reserved2[6];
};
struct sICCmdSensorHsOutputLevelSet {  // 185
    uint16_t level;
    uint8_t reserved2[2];
    uint32_t result;  // answered
};
struct sICCmdPowerSupplyInfoGet {  // 186
    uint32_t channel;
    uint8_t reserved4[4];
    sCICPowerSupplyInfo* info;
};
struct sICCmdValidateConfig {  // 189, 190
    uint32_t result;           // answered
    uint8_t reserved4[4];
};
struct sICCmdProjectorValidateConfig {  // 188
    int32_t config;
    uint32_t result;  // answered
};
struct sICCmdDevAccessAllowed {  // 192
    uint32_t device;
    uint8_t allowed;  // answered
    uint8_t reserved5[3];
};
struct sICCmdSensorInfoGet {  // 200
    sCICSensorInfo* info;
};
struct sICCmdSensorStreamingStandby {  // 213
    uint8_t standby;
    uint8_t reserved1[7];
};

// ---- The sensor's link, pixel and charge-pump frequencies
// ----------------------------------------

template <class Answer>
struct sICCmdFrequencyQuery {  // 48, 51, 52, 55, 56, 58, 66
    // Whatever the template argument, the record is a single eight-byte pointer, so all commands
    // using it share one frame layout. The argument only makes the compiler tell the answer types
    // apart: the pointer for command 48 cannot be passed where 66 expects its own.
    Answer* answer;
};
// As the query above, but for one entry chosen by index. The index and its filler take the first
// eight bytes, so the pointer is at 8 and the record is 16 bytes for each answer type.
template <class Answer>
struct sICCmdFrequencyAt {  // 49, 53, 67, 212
    uint32_t index;
    uint8_t reserved4[4];
    Answer* answer;
};
struct sICCmdFrequencySet {  // 50, 54, 68
    uint32_t index;
    // Answered in the frame, next to the index that was sent. The poster learns the outcome from
    // the reply, since there is no pointer to write through.
    uint32_t refused;  // answered
};
struct sICCmdSensorCurrentAgileFreqArraySet {  // 57
    uint32_t index;
    uint32_t count;
    // The list itself stays in the caller's memory and only its address is posted. Count has to
    // describe what the pointer reaches, as nothing else in the record bounds the list.
    const uint32_t* list;
    uint32_t refused;  // answered
    uint8_t reserved20[4];
};

// ---- The strobe, the torch and the status light
// --------------------------------------------------

struct sICCmdLEDTorchSet {  // 33
    uint32_t level;
    uint8_t reserved4[4];
};
struct sICCmdLEDIndicatorSet {  // 34
    uint8_t led;
    uint8_t mode;
    uint8_t brightness;
    uint8_t reserved3[5];
};
struct sICCmdDoFlash {  // 36
    sCICFlashParam flash;
    uint32_t result;  // answered
};
struct sICCmdStrobeNTCStatusGet {  // 37
    uint8_t status;                // answered
    uint8_t reserved1[7];
};
struct sICCmdLEDPair {  // 39, 174 to 176, 178
    // Five commands use this record, so changing a field alters five frames and needs five
    // matching rows. A command that needs something different should get a record of its own.
    uint16_t first;
    uint16_t second;
    uint8_t reserved4[4];
};
struct sICCmdLEDTorchManualSet {  // 79
    uint16_t level;
    uint8_t reserved2[6];
};
struct sICCmdLEDTorchColorModeSet {  // 80
    uint8_t mode;
    uint8_t reserved1;
    uint16_t level;
    uint8_t reserved4[4];
};
struct sICCmdLEDTorchCurrentsGet {  // 81
    uint16_t first;                 // answered
    uint16_t second;                // answered
    uint8_t reserved4[4];
};
struct sICCmdLEDFlashlightSelectSet {  // 173
    uint32_t selection;
    uint8_t reserved4[4];
};
struct sICCmdLEDTotalStrobeOverrideSet {  // 177
    uint32_t first;
    uint32_t second;
};
struct sICCmdLEDColorConfigParamsSet {  // 180
    uint16_t values[3];
    uint8_t reserved6[2];
    void* table;
};
struct sICCmdLEDLumaConfigParamsSet {  // 181
    uint16_t values[2];
    uint8_t reserved4[4];
    void* table;
};
struct sICCmdBlock {  // 135, 182
    // Address and length of a block that stays with the caller. The record is 16 bytes however
    // large the block is, and because the pointer has no type, the handler has to know from the
    // command id what it points at.
    const void* data;
    uint64_t bytes;
};
struct sICCmdStatusLEDBrightnessManSet {  // 157
    // The initialiser gives a record built with empty braces the value 1 here without the poster
    // naming it. A default member initialiser does not stop the type from being trivially
    // copyable, so the memcpy in ICCmdRecordIn remains valid.
    uint8_t marker = 1;
    uint8_t reserved1;
    // The record ends here at four bytes, with no reserved tail. Filling it up to eight, as most
    // records are, would break the exact match with its row; the same goes for the six bytes of
    // sICCmdStatusLEDDebugSet.
    uint16_t brightness;
};
struct sICCmdStatusLEDBrightnessManGet {  // 158
    uint8_t marker = 1;
    uint8_t reserved1[7];
    uint16_t* brightness;
};
struct sICCmdStatusLEDDebugSet {  // 159
    uint8_t marker = 1;
    uint8_t on;
    uint16_t first;
    uint16_t second;
};
struct sICCmdExternalStrobeParamGet {  // 216
    sExternalFlashParams* params;
};
struct sICCmdExternalStrobeParamSet {  // 217
    uint8_t params[12];                // sExternalFlashParams
    uint8_t reserved12[4];
};

// ---- Processing windows, zoom and orientation
// -----------------------------------------------------

struct sICCmdRect {  // 95, 201
    sBTRect rect;
};
struct sICCmdZoomUpdate {  // 96
    sZoomParam* zoom;
};
struct sICCmdMultiCamZoomUpdate {  // 97
    // Nothing in the record tells which of the two entry types the pointer below leads to. Their
    // layout has to be known from who posted the command.
    uint8_t count;
    uint8_t reserved1[7];
    // The caller's entries: sMultiCamZoomCmdParam from the channel interface, sChannelZoomParam
    // from the multi-camera wrapper, which reads them.
    const void* entries;
};
struct sICCmdFSCLSizeSet {  // 98
    // Held by value and 16 bytes long, which puts the width at 16, the height at 18 and the filler
    // at 20. Command 99 passes its rectangle by address instead, so there the caller's copy has to
    // outlive the call.
    sBTRect crop;
    uint16_t width;
    uint16_t height;
    uint8_t reserved20[4];
};
struct sICCmdProcWindowSizeSet {  // 99
    uint32_t window;              // eProcWindow
    uint8_t reserved4[4];
    const sBTRect* crop;
    const sRectSize* size;
};
struct sICCmdSetImageOrientation {  // 134
    int32_t orientation;
    uint8_t reserved4[4];
};
struct sICCmdMultiCamFOVDeltaSet {  // 197
    uint16_t x;
    uint16_t y;
    uint8_t reserved4[4];
};
struct sICCmdPreviewScalerSet {  // 198
    uint8_t scaler;
    uint8_t reserved1[7];
};
struct sICCmdCameraCalibrationDataSet {  // 199
    uint8_t data[40];                    // sCameraCalibrationData
};
struct sICCmdDistortionInfoGet {  // 179
    sCICCmdDistortionInfo* info;
};
struct sICCmdDistortionDataGet {  // 184
    sCICCmdDistortionData* data;
};
struct sICCmdTorvexBoostMode {  // 108, 109 (answered)
    uint32_t mode;
    uint8_t reserved4[4];
};
static_assert(sizeof(sICCmdTorvexBoostMode) == 8);
struct sICCmdOisStatusGet {  // 106
    // Only the first word has a name here. The twelve bytes after it keep the record at 16, the
    // size its row expects.
    uint32_t status;         // answered: sCICOisStatus's first word
    uint8_t reserved4[12];
};
struct sICCmdUBCaptureFramePropertySet {  // 203
    // Runs in parallel with reflow: entry i of one belongs to entry i of the other, with room for
    // 12 pairs. The arrays take 12 and 24 bytes, so count sits at offset 36.
    uint8_t properties[12];
    uint16_t reflow[12];  // sAWBReflowParam, one a property
    uint8_t count;
    uint8_t reserved37[3];
};
// The master's half of a master/slave pairing, passed by value.
struct sCICMasterParams {
    // A byte array gives the struct an alignment of 1, so it can sit at any offset without
    // padding. MasterFieldsOf and MasterParamsOf convert between these bytes and named fields.
    uint8_t bytes[8];
};
static_assert(sizeof(sCICMasterParams) == 8);
// What the master's half carries.
struct sCICMasterFields {
    uint8_t previewMaster;  // the channel whose frames lead
    uint8_t statsMaster;    // the channel whose statistics lead, when `statsMode` is set
    uint8_t reserved2[2];
    uint32_t statsMode;
};
// Both conversions below copy the size of their destination. Equal sizes mean that neither reads
// past its source and that each destination byte is written, which is why their locals need no
// initialiser.
static_assert(sizeof(sCICMasterFields) == sizeof(sCICMasterParams));
inline sCICMasterFields MasterFieldsOf(const sCICMasterParams& params) {
    sCICMasterFields fields;
    // A copy and not a cast, since the bytes may be unaligned for the 32-bit statsMode and reading
    // them through another type would break the aliasing rules. On a little-endian machine the
    // bytes 1, 2, 0, 0, 1, 0, 0, 0 give previewMaster 1, statsMaster 2 and statsMode 1.
    std::memcpy(&fields, params.bytes, sizeof fields);
    return fields;
}
inline sCICMasterParams MasterParamsOf(const sCICMasterFields& fields) {
    sCICMasterParams params;
    // The exact inverse of MasterFieldsOf. The reserved bytes are copied as well, so set them, for
    // example by building the fields with braces, or indeterminate values end up in the posted
    // record.
    std::memcpy(params.bytes, &fields, sizeof params);
    return params;
}

struct sICCmdMasterSlaveParamsSet {  // 215
    // All members are bytes, so the compiler adds no padding: 8 for the master's half, 1 for the
    // count, 3 reserved, 64 for the slaves and 4 reserved make 80. The slave entries start at
    // offset 12.
    sCICMasterParams master;
    uint8_t slaveCount;
    uint8_t reserved9[3];
    uint8_t slaves[64];  // sCIspMultiCamSlaveConfig
    uint8_t reserved76[4];
};

// ---- Flags --------------------------------------------------------------------------------------

// The commands whose one field is an on/off byte.
struct sICCmdFlag {
    uint8_t on;
    uint8_t reserved1[7];
};
struct sICCmdLSCTableSourceSet {  // 63
    uint8_t source;
    uint8_t reserved1[7];
};
struct sICCmdDynamicBLCConfig {  // 74
    uint8_t on;
    uint8_t depth;
    uint8_t reserved2[6];
};
struct sICCmdProjectorFlag {  // 152
    uint8_t on;
    uint8_t reserved1[3];
    uint32_t result;  // answered
};
struct sICCmdUseSingleHeightBuffers4SlavesSet {  // 219
    uint16_t slaves;
    uint8_t reserved2[6];
};

// ---- The projector and the time-of-flight banks
// ---------------------------------------------------

struct sICCmdProjectorWord {  // 139, 218
    uint32_t value;
    uint8_t reserved4[4];
};
struct sICCmdProjectorLUTSet {  // 142
    // The type is only declared in this header, so the table is carried as 72 raw bytes and count
    // follows at offset 72. Unlike command 94, which points at a ProjectorMode, the caller's table
    // need not outlive the post.
    uint8_t modes[72];          // ProjectorMode
    uint32_t count;
    uint8_t reserved76[4];
};
struct sICCmdProjectorSequenceSet {  // 143
    uint16_t* sequence;
    uint16_t* length;
};
struct sICCmdProjectorCalCurrentSet {  // 144
    uint32_t* current;
};
struct sICCmdProjectorSerialNumSet {  // 145
    uint32_t kind;
    uint32_t bytes;
    const void* serial;
};
struct sICCmdProjectorTemperatureGet {  // 146
    sCICProjectorTemp* temperature;
};
struct sICCmdProjectorSpecGet {  // 147
    uint16_t* first;
    uint16_t* second;
    uint32_t* third;
    uint32_t* fourth;
    uint32_t* fifth;
    uint16_t* sixth;
};
struct sICCmdProjectorRequest {  // 148
    uint32_t request;
    uint32_t argument;
    uint32_t* first;
    uint32_t* second;
    uint32_t* third;
    uint64_t timeout;
};
struct sICCmdPloverParamsSet {  // 149
    uint32_t bytes;
    uint8_t reserved4[4];
    uint8_t* params;
};
struct sICCmdProjectorUsageGet {  // 150
    sProjectorUsage* usage;
};
struct sICCmdProjectorChangeOTPPage {  // 151
    uint32_t page;
    uint32_t result;  // answered
};
struct sICCmdTofPreloadFrameSet {  // 204
    const sCIspTofBankCommandParams* bank;
    const sCIspTofFrameConfig* frame;
};
struct sICCmdTofFrameSet {  // 205
    const sCIspTofBankCommandParams* bank;
    const sCIspTofFrameConfig* frame;
    uint32_t slot;
    uint8_t reserved20[4];
};
struct sICCmdTofOffsetFrameSet {  // 206
    const sCIspTofBankCommandParams* bank;
    const sCIspTofBankXyShiftParams* shift;
    const uint8_t* offsets;
    const sCIspTofGlobalConfig* global;
    uint32_t first;
    uint32_t second;
};
struct sICCmdTofFrameSequenceSet {  // 207
    const sCIspTofFrameSequences* sequences;
};
struct sICCmdTofComplianceModeSet {  // 208
    uint32_t mode;
    uint8_t on;
    uint8_t reserved5[3];
};
struct sICCmdTofBuiltinSequenceSet {  // 210
    uint32_t values[5];
    uint8_t reserved20[4];
};

// ---- Replay
// --------------------------------------------------------------------------------------

struct sICCmdReplay {  // 193
    // Both paths and both buffers are passed by address, so the strings too must stay alive until
    // the handler has used them. Three reserved bytes after loop bring input to offset 20 and the
    // second path to 24, for 48 bytes in all.
    const char* path;
    uint64_t frames;
    uint8_t loop;
    uint8_t reserved17[3];
    uint32_t input;  // eReplayInputOption
    const char* metaPath;
    CBuffer* image;
    CBuffer* meta;
};
struct sICCmdReplayPixelFormatGet {  // 194
    eFEPixelFormat* format;
    eFEPixelPackType* pack;
    bool* companded;
    eDMACompandExpandType* expand;
};

// ---- Properties
// ----------------------------------------------------------------------------------

struct sICCmdProperty {  // 90, 91
    uint32_t property;
    // One layout serves both reading and writing a property. For a write this is the value to
    // store; for a read it is overwritten in the frame, so the reply carries the result.
    uint32_t value;  // a read's answer
};

// ---- Ids to records
// -------------------------------------------------------------------------------

template <int32_t Id>
struct sICCmdRecordOf;

// Each use defines one full specialisation, and the semicolon comes from the use. The primary
// template above is declared but never defined, so an id without an entry fails to compile, and
// listing an id twice is a redefinition error. The preprocessor splits arguments at commas, so a
// record with two template arguments would need an alias first.
#define CAPTURE_IC_RECORD(id, record) \
    template <>                       \
    struct sICCmdRecordOf<id> {       \
        using type = record;          \
    }
// A command without fields still needs an entry, because the table check asks for the record of
// each row. The empty struct then counts as zero bytes.
CAPTURE_IC_RECORD(1, sICCmdNone);
CAPTURE_IC_RECORD(2, sICCmdConfigurationGet);
CAPTURE_IC_RECORD(3, sICCmdConfigurationCurrentGet);
CAPTURE_IC_RECORD(4, sICCmdConfigurationSet);
CAPTURE_IC_RECORD(6, sICCmdCaptureConfig);
CAPTURE_IC_RECORD(7, sICCmdNone);
CAPTURE_IC_RECORD(8, sICCmdNone);
CAPTURE_IC_RECORD(9, sICCmdNone);
CAPTURE_IC_RECORD(10, sICCmdFocusPositionSet);
CAPTURE_IC_RECORD(11, sICCmdFocusStepSizeSet);
CAPTURE_IC_RECORD(12, sICCmdFocusLimits);
CAPTURE_IC_RECORD(13, sICCmdFocusConfigGet);
CAPTURE_IC_RECORD(14, sICCmdFocusSoftLandingConfigSet);
CAPTURE_IC_RECORD(15, sICCmdFocusSoftLandingConfigGet);
CAPTURE_IC_RECORD(16, sICCmdStreamingModeSet);
CAPTURE_IC_RECORD(17, sICCmdStreamingModeGet);
CAPTURE_IC_RECORD(18, sICCmdExposureTime);
CAPTURE_IC_RECORD(19, sICCmdRecordPoolAvailableGet);
// Shares the record of command 18. Where ids share a record, an edit for one of them changes the
// frame of the others, and the check fails for each row that was not adjusted.
CAPTURE_IC_RECORD(20, sICCmdExposureTime);
CAPTURE_IC_RECORD(21, sICCmdGain);
CAPTURE_IC_RECORD(22, sICCmdGain);
CAPTURE_IC_RECORD(23, sICCmdGain);
CAPTURE_IC_RECORD(24, sICCmdManualFrameRateSet);
CAPTURE_IC_RECORD(25, sICCmdTestPatternConfig);
CAPTURE_IC_RECORD(26, sICCmdHwInfoGet);
CAPTURE_IC_RECORD(27, sICCmdInfoGet);
CAPTURE_IC_RECORD(28, sICCmdDeviceNVMGet);
CAPTURE_IC_RECORD(29, sICCmdDeviceNVMReload);
CAPTURE_IC_RECORD(30, sICCmdWarmStartupSet);
CAPTURE_IC_RECORD(31, sICCmdBusAccess);
CAPTURE_IC_RECORD(32, sICCmdBusAccess);
CAPTURE_IC_RECORD(33, sICCmdLEDTorchSet);
CAPTURE_IC_RECORD(34, sICCmdLEDIndicatorSet);
CAPTURE_IC_RECORD(35, sICCmdNone);
CAPTURE_IC_RECORD(36, sICCmdDoFlash);
CAPTURE_IC_RECORD(37, sICCmdStrobeNTCStatusGet);
CAPTURE_IC_RECORD(38, sICCmdFlag);
CAPTURE_IC_RECORD(39, sICCmdLEDPair);
CAPTURE_IC_RECORD(40, sICCmdSensorCustomSettingsSet);
CAPTURE_IC_RECORD(41, sICCmdSensorTemperatureGet);
CAPTURE_IC_RECORD(42, sICCmdSensorFrameCntGet);
CAPTURE_IC_RECORD(43, sICCmdSensorInterfaceConfig);
CAPTURE_IC_RECORD(44, sICCmdNone);
CAPTURE_IC_RECORD(45, sICCmdFlag);
CAPTURE_IC_RECORD(46, sICCmdSetfileInfoSet);
CAPTURE_IC_RECORD(47, sICCmdSensorDefectTableGet);
// The template argument names the type that the answer pointer leads to. It does not affect the
// record's size, so a wrong type here would pass the table check and show up only where the
// pointer is used.
CAPTURE_IC_RECORD(48, sICCmdFrequencyQuery<sCICCurrentMipi>);
CAPTURE_IC_RECORD(49, sICCmdFrequencyAt<sCICMipiFreq>);
CAPTURE_IC_RECORD(50, sICCmdFrequencySet);
CAPTURE_IC_RECORD(51, sICCmdFrequencyQuery<sCICCurrCfgMIPITotal>);
CAPTURE_IC_RECORD(52, sICCmdFrequencyQuery<sCICCurrentChargePump>);
CAPTURE_IC_RECORD(53, sICCmdFrequencyAt<sCICChargePumpFreq>);
CAPTURE_IC_RECORD(54, sICCmdFrequencySet);
CAPTURE_IC_RECORD(55, sICCmdFrequencyQuery<sCICCurrCfgChargePumpTotal>);
CAPTURE_IC_RECORD(56, sICCmdFrequencyQuery<sCICCurrentAgileFreqArray>);
CAPTURE_IC_RECORD(57, sICCmdSensorCurrentAgileFreqArraySet);
CAPTURE_IC_RECORD(58, sICCmdFrequencyQuery<sCICAgileFreqArrayTotal>);
CAPTURE_IC_RECORD(59, sICCmdFocusSearchLimitsSet);
CAPTURE_IC_RECORD(60, sICCmdSensorChareterizationSet);
CAPTURE_IC_RECORD(61, sICCmdISOChareterizationSet);
CAPTURE_IC_RECORD(62, sICCmdISOBaseGet);
CAPTURE_IC_RECORD(63, sICCmdLSCTableSourceSet);
CAPTURE_IC_RECORD(64, sICCmdSensorPerModuleLSCInfoGet);
CAPTURE_IC_RECORD(65, sICCmdSensorPerModuleLSCGet);
CAPTURE_IC_RECORD(66, sICCmdFrequencyQuery<sCICCurrentPix>);
CAPTURE_IC_RECORD(67, sICCmdFrequencyAt<sCICPixFreq>);
CAPTURE_IC_RECORD(68, sICCmdFrequencySet);
CAPTURE_IC_RECORD(69, sICCmdErrorCountGet);
CAPTURE_IC_RECORD(70, sICCmdDevice);
CAPTURE_IC_RECORD(71, sICCmdNone);
CAPTURE_IC_RECORD(72, sICCmdNone);
CAPTURE_IC_RECORD(73, sICCmdFlag);
CAPTURE_IC_RECORD(74, sICCmdDynamicBLCConfig);
CAPTURE_IC_RECORD(75, sICCmdFlag);
CAPTURE_IC_RECORD(76, sICCmdSensorInstall);
CAPTURE_IC_RECORD(77, sICCmdSensorPublicKey);
CAPTURE_IC_RECORD(78, sICCmdSensorFPDCGet);
CAPTURE_IC_RECORD(79, sICCmdLEDTorchManualSet);
CAPTURE_IC_RECORD(80, sICCmdLEDTorchColorModeSet);
CAPTURE_IC_RECORD(81, sICCmdLEDTorchCurrentsGet);
CAPTURE_IC_RECORD(82, sICCmdFlag);
CAPTURE_IC_RECORD(83, sICCmdFlag);
CAPTURE_IC_RECORD(84, sICCmdSensorHdrRatioSet);
CAPTURE_IC_RECORD(85, sICCmdSensorBinningModeSet);
CAPTURE_IC_RECORD(86, sICCmdSensorBinningModeSupportGet);
CAPTURE_IC_RECORD(87, sICCmdFlag);
CAPTURE_IC_RECORD(88, sICCmdMetaDataSizeGet);
CAPTURE_IC_RECORD(89, sICCmdInitFrameRateSet);
CAPTURE_IC_RECORD(90, sICCmdProperty);
CAPTURE_IC_RECORD(91, sICCmdProperty);
CAPTURE_IC_RECORD(92, sICCmdRegisterBankOpModeSet);
CAPTURE_IC_RECORD(93, sICCmdManualExposureGainSet);
CAPTURE_IC_RECORD(94, sICCmdManualExposureGainProjectorSet);
CAPTURE_IC_RECORD(95, sICCmdRect);
CAPTURE_IC_RECORD(96, sICCmdZoomUpdate);
CAPTURE_IC_RECORD(97, sICCmdMultiCamZoomUpdate);
CAPTURE_IC_RECORD(98, sICCmdFSCLSizeSet);
CAPTURE_IC_RECORD(99, sICCmdProcWindowSizeSet);
CAPTURE_IC_RECORD(101, sICCmdOisTemperatureGet);
CAPTURE_IC_RECORD(105, sICCmdOisTemperatureGet);
CAPTURE_IC_RECORD(106, sICCmdOisStatusGet);
CAPTURE_IC_RECORD(108, sICCmdTorvexBoostMode);
CAPTURE_IC_RECORD(109, sICCmdTorvexBoostMode);
CAPTURE_IC_RECORD(110, sICCmdOisPositionGet);
// Commands 111, 112 and 114 have reply structs above but no entry here, so ICCmdRecord<111> does
// not compile. As the check below visits each row, an id left out of this list cannot have a row
// in kICCmdRows.
CAPTURE_IC_RECORD(113, sICCmdApsWord);
CAPTURE_IC_RECORD(117, sICCmdApsBetaSet);
CAPTURE_IC_RECORD(123, sICCmdSensorSecureBootSequenceSet);
CAPTURE_IC_RECORD(124, sICCmdSensorSecureBootSequenceSet);
CAPTURE_IC_RECORD(125, sICCmdActuatorPwmSet);
CAPTURE_IC_RECORD(126, sICCmdApsOption);
CAPTURE_IC_RECORD(127, sICCmdApsOption);
CAPTURE_IC_RECORD(128, sICCmdApsFieldCalibration);
CAPTURE_IC_RECORD(129, sICCmdApsFieldCalibration);
CAPTURE_IC_RECORD(130, sICCmdApsWord);
CAPTURE_IC_RECORD(131, sICCmdApsWord);
CAPTURE_IC_RECORD(132, sICCmdFlag);
CAPTURE_IC_RECORD(133, sICCmdFlag);
CAPTURE_IC_RECORD(134, sICCmdSetImageOrientation);
CAPTURE_IC_RECORD(135, sICCmdBlock);
CAPTURE_IC_RECORD(136, sICCmdPDAFInfoGet);
CAPTURE_IC_RECORD(137, sICCmdFlag);
CAPTURE_IC_RECORD(138, sICCmdSensorEnableSideband);
CAPTURE_IC_RECORD(139, sICCmdProjectorWord);
CAPTURE_IC_RECORD(140, sICCmdNone);
CAPTURE_IC_RECORD(141, sICCmdNone);
CAPTURE_IC_RECORD(142, sICCmdProjectorLUTSet);
CAPTURE_IC_RECORD(143, sICCmdProjectorSequenceSet);
CAPTURE_IC_RECORD(144, sICCmdProjectorCalCurrentSet);
CAPTURE_IC_RECORD(145, sICCmdProjectorSerialNumSet);
CAPTURE_IC_RECORD(146, sICCmdProjectorTemperatureGet);
CAPTURE_IC_RECORD(147, sICCmdProjectorSpecGet);
CAPTURE_IC_RECORD(148, sICCmdProjectorRequest);
CAPTURE_IC_RECORD(149, sICCmdPloverParamsSet);
CAPTURE_IC_RECORD(150, sICCmdProjectorUsageGet);
CAPTURE_IC_RECORD(151, sICCmdProjectorChangeOTPPage);
CAPTURE_IC_RECORD(152, sICCmdProjectorFlag);
CAPTURE_IC_RECORD(153, sICCmdPreviewStreamSet);
CAPTURE_IC_RECORD(154, sICCmdQudraFullResCaptureEnable);
CAPTURE_IC_RECORD(155, sICCmdCaptureNow);
CAPTURE_IC_RECORD(156, sICCmdCreateNewConfig);
CAPTURE_IC_RECORD(157, sICCmdStatusLEDBrightnessManSet);
CAPTURE_IC_RECORD(158, sICCmdStatusLEDBrightnessManGet);
CAPTURE_IC_RECORD(159, sICCmdStatusLEDDebugSet);
CAPTURE_IC_RECORD(160, sICCmdNVStorageInfoGet);
CAPTURE_IC_RECORD(161, sICCmdNone);
CAPTURE_IC_RECORD(162, sICCmdNone);
CAPTURE_IC_RECORD(163, sICCmdFocusEnable);
CAPTURE_IC_RECORD(164, sICCmdFlag);
CAPTURE_IC_RECORD(165, sICCmdFlag);
CAPTURE_IC_RECORD(166, sICCmdFocusGravityZOverride);
CAPTURE_IC_RECORD(167, sICCmdCapturePrepare);
CAPTURE_IC_RECORD(168, sICCmdFlag);
CAPTURE_IC_RECORD(169, sICCmdFlag);
CAPTURE_IC_RECORD(170, sICCmdFocusLimits);
CAPTURE_IC_RECORD(171, sICCmdNativeFocusLimitsGet);
CAPTURE_IC_RECORD(173, sICCmdLEDFlashlightSelectSet);
CAPTURE_IC_RECORD(174, sICCmdLEDPair);
CAPTURE_IC_RECORD(175, sICCmdLEDPair);
CAPTURE_IC_RECORD(176, sICCmdLEDPair);
CAPTURE_IC_RECORD(177, sICCmdLEDTotalStrobeOverrideSet);
CAPTURE_IC_RECORD(178, sICCmdLEDPair);
CAPTURE_IC_RECORD(179, sICCmdDistortionInfoGet);
CAPTURE_IC_RECORD(180, sICCmdLEDColorConfigParamsSet);
CAPTURE_IC_RECORD(181, sICCmdLEDLumaConfigParamsSet);
CAPTURE_IC_RECORD(182, sICCmdBlock);
CAPTURE_IC_RECORD(183, sICCmdSensorBlackLevelUpdate);
CAPTURE_IC_RECORD(184, sICCmdDistortionDataGet);
CAPTURE_IC_RECORD(185, sICCmdSensorHsOutputLevelSet);
CAPTURE_IC_RECORD(186, sICCmdPowerSupplyInfoGet);
CAPTURE_IC_RECORD(187, sICCmdFlag);
CAPTURE_IC_RECORD(188, sICCmdProjectorValidateConfig);
CAPTURE_IC_RECORD(189, sICCmdValidateConfig);
CAPTURE_IC_RECORD(190, sICCmdValidateConfig);
CAPTURE_IC_RECORD(191, sICCmdFlag);
CAPTURE_IC_RECORD(192, sICCmdDevAccessAllowed);
CAPTURE_IC_RECORD(193, sICCmdReplay);
CAPTURE_IC_RECORD(194, sICCmdReplayPixelFormatGet);
CAPTURE_IC_RECORD(195, sICCmdFlag);
CAPTURE_IC_RECORD(196, sICCmdNone);
CAPTURE_IC_RECORD(197, sICCmdMultiCamFOVDeltaSet);
CAPTURE_IC_RECORD(198, sICCmdPreviewScalerSet);
CAPTURE_IC_RECORD(199, sICCmdCameraCalibrationDataSet);
CAPTURE_IC_RECORD(200, sICCmdSensorInfoGet);
CAPTURE_IC_RECORD(201, sICCmdRect);
CAPTURE_IC_RECORD(202, sICCmdNone);
CAPTURE_IC_RECORD(203, sICCmdUBCaptureFramePropertySet);
CAPTURE_IC_RECORD(204, sICCmdTofPreloadFrameSet);
CAPTURE_IC_RECORD(205, sICCmdTofFrameSet);
CAPTURE_IC_RECORD(206, sICCmdTofOffsetFrameSet);
CAPTURE_IC_RECORD(207, sICCmdTofFrameSequenceSet);
CAPTURE_IC_RECORD(208, sICCmdTofComplianceModeSet);
CAPTURE_IC_RECORD(210, sICCmdTofBuiltinSequenceSet);
CAPTURE_IC_RECORD(211, sICCmdFlag);
CAPTURE_IC_RECORD(212, sICCmdFrequencyAt<sCICLpdpFreq>);
CAPTURE_IC_RECORD(213, sICCmdSensorStreamingStandby);
CAPTURE_IC_RECORD(214, sICCmdDevice);
CAPTURE_IC_RECORD(215, sICCmdMasterSlaveParamsSet);
CAPTURE_IC_RECORD(216, sICCmdExternalStrobeParamGet);
CAPTURE_IC_RECORD(217, sICCmdExternalStrobeParamSet);
CAPTURE_IC_RECORD(218, sICCmdProjectorWord);
CAPTURE_IC_RECORD(219, sICCmdUseSingleHeightBuffers4SlavesSet);
#undef CAPTURE_IC_RECORD

template <int32_t Id>
using ICCmdRecord = typename sICCmdRecordOf<Id>::type;

// The bytes a record puts into its frame: none for a command without fields.
template <class Record>
inline constexpr size_t kICCmdRecordBytes = std::is_empty_v<Record> ? 0 : sizeof(Record);

// Where command `Id`'s record starts in its argument block.
constexpr size_t ICCmdRecordOffset(int32_t id) {
    // A block with a channel has its 16 bytes of sICCmdArgs first; without one the record starts
    // at byte 0. Both forms of ICCmdRecordIn and the size check use this function, so they cannot
    // disagree about the start.
    return ICCmdHasChannel(id) ? kICCmdFieldsOffset : 0;
}

// True when command `Id` has a row and its record fills the row's frame exactly.
template <int32_t Id>
constexpr bool ICCmdRecordSound() {
    // Null when the id has no row; the && below then stops before the pointer is followed and the
    // answer is false. An id without a record is different: it is a compile error and not a false.
    constexpr const sICCmdRow* row = ICCmdRowFind(Id);
    // Equality is demanded, not just a fit, so spare bytes in a frame are caught too. A channel
    // command with the 40-byte sICCmdBusAccess needs a row of 16 + 40 = 56 bytes, and one with
    // sICCmdNone needs 16, not 17, although an empty struct has a sizeof of 1.
    return row && std::is_trivially_copyable_v<ICCmdRecord<Id>> &&
           ICCmdRecordOffset(Id) + kICCmdRecordBytes<ICCmdRecord<Id>> == row->ArgBytes();
}

namespace detail {
template <size_t... Row>
consteval bool ICCmdRecordsFillRows(std::index_sequence<Row...>) {
    // Expands to one check per row, joined with &&. It starts from the rows, so a record listed
    // for an id that has no row is not noticed here; the pointer form of ICCmdRecordIn rejects
    // such an id when it is used.
    return (ICCmdRecordSound<kICCmdRows[Row].id>() && ...);
}
}  // namespace detail
static_assert(detail::ICCmdRecordsFillRows(std::make_index_sequence<std::size(kICCmdRows)>()),
              "every row has a record that fills its frame");

// The record of command `Id` in its frame's argument block, which the command processor has
// held to the command's row.
template <int32_t Id>
ICCmdRecord<Id> ICCmdRecordIn(const uint8_t* block) {
    // The pointer carries no length, so this form copies the full record on trust. The block has
    // to hold at least the offset plus the record's bytes. An array passed directly selects this
    // overload, because array to pointer is a standard conversion and a span needs a user-defined
    // one; wrap the array in a span to have its length respected.
    static_assert(ICCmdRecordSound<Id>());
    ICCmdRecord<Id> record{};
    // Without this test an empty record would copy one byte, its sizeof, from behind the argument
    // block. For such commands the block is not touched at all.
    if constexpr (kICCmdRecordBytes<ICCmdRecord<Id>> != 0)
        std::memcpy(&record, block + ICCmdRecordOffset(Id), sizeof(record));
    // Returned by value, so the caller can change it freely without touching the frame. Pointers
    // inside still lead to the original caller's memory.
    return record;
}

// The same from a block of `block.size()` bytes: what lies past its end reads as zeros.
template <int32_t Id>
ICCmdRecord<Id> ICCmdRecordIn(std::span<const uint8_t> block) {
    ICCmdRecord<Id> record{};
    constexpr size_t offset = ICCmdRecordOffset(Id);
    // The size test has to come before the subtraction: for a 10-byte block and offset 16, the
    // unsigned difference would wrap to a huge number and min would pick the full record. With 20
    // bytes and command 10 at offset 16, min(8, 4) copies four: position is read and speed stays
    // 0.
    if constexpr (kICCmdRecordBytes<ICCmdRecord<Id>> != 0)
        if (block.size() > offset)
            std::memcpy(&record, block.data() + offset,
                        std::min(sizeof(record), block.size() - offset));
    return record;
}
