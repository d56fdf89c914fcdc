#pragma once

// The IMX343 family: the register map that its members share, and the row that says what one
// member is. The family's driver (`CImageSensorIMX343`) runs every member from its row; a member's
// class keeps only the operations in which it really differs.

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/power_steps.h"

namespace imx343_family {

// ---- The register map ----------------------------------------------------------------------
// Registers are 16-bit addresses; a 16- or 24-bit value takes consecutive registers, most
// significant byte first.
namespace reg {

// Identity.
inline constexpr uint16_t kChipId = 0x0000;        // 16 bits
inline constexpr uint16_t kVariant = 0x0002;       // the variant byte; bits 7 to 6 the fab id
inline constexpr uint16_t kRevision = 0x0008;      // low nibble: 0 and 1 first silicon, 2 on second
inline constexpr uint16_t kFrameCounter = 0x0018;  // counts the frames sent

// Mode and streaming.
inline constexpr uint16_t kStream = 0x0100;
inline constexpr uint16_t kSoftwareReset = 0x0103;
inline constexpr uint16_t kSyncMode = 0x0108;    // 0 off, 2 leading, 3 following
inline constexpr uint16_t kSyncOutput = 0x0109;  // the leading sensor drives the sync line
inline constexpr uint16_t kFrameSkip = 0x0110;   // frame-skip interval
inline constexpr uint16_t kSifrSkip = 0x0111;    // SIFR skip ratio
// Temperature: the IMX343 reads an 8-bit code at 0x0129 and re-arms it at 0x0128; the IMX403
// and its members arm with a write to 0x0129 and read a 16-bit code at 0x012A.
inline constexpr uint16_t kTemperatureArm = 0x0128;
inline constexpr uint16_t kTemperature = 0x0129;
inline constexpr uint16_t kTemperature16 = 0x012A;

// Exposure, gain and frame length, 24 bits where not said.
inline constexpr uint16_t kAnalogGain = 0x0149;   // 8 bits
inline constexpr uint16_t kDigitalGain = 0x014B;  // 8 bits
inline constexpr uint16_t kCoarse = 0x014D;
inline constexpr uint16_t kSyncDelay = 0x0151;  // lines between the sync pulse and the frame
inline constexpr uint16_t kFrameLength = 0x0155;
inline constexpr uint16_t kFrameLengthLow = 0x0156;  // its low 16 bits
inline constexpr uint16_t kSecondFrameLength = 0x018D;
inline constexpr uint16_t kSecondAnalogGain = 0x0191;   // 8 bits
inline constexpr uint16_t kSecondDigitalGain = 0x0193;  // 8 bits
inline constexpr uint16_t kSecondCoarse = 0x0195;

// Geometry, 16 bits each.
inline constexpr uint16_t kStartColumn = 0x015C;
inline constexpr uint16_t kReadoutStart = 0x0160;  // first row read, then the last at 0x0162
inline constexpr uint16_t kReadoutEnd = 0x0162;
inline constexpr uint16_t kWindowStart = 0x0164;  // the window's first row, then its last
inline constexpr uint16_t kWindowEnd = 0x0166;
inline constexpr uint16_t kReadoutSubRow = 0x0176;  // the rows skipped within the first group
inline constexpr uint16_t kOutputWidth = 0x0178;
inline constexpr uint16_t kOutputHeight = 0x017A;

// Thumbnails: an enable and a decimation (horizontal factor high, vertical low) for each output.
inline constexpr uint16_t kThumbnail1Enable = 0x01D0;
inline constexpr uint16_t kThumbnail1Decimation = 0x01D1;
inline constexpr uint16_t kThumbnail2Enable = 0x01DC;
inline constexpr uint16_t kThumbnail2Decimation = 0x01DD;
inline constexpr uint16_t kSifrClip1 = 0x01E0;  // white-balance clip of the two SIFR readouts
inline constexpr uint16_t kSifrClip2 = 0x01E6;

// Flash strobe.
inline constexpr uint16_t kFlashEnable = 0x012F;
inline constexpr uint16_t kFlashTrigger = 0x0340;
inline constexpr uint16_t kFlashLinePeriod = 0x0347;  // the one-line pulse, flash-timing clocks
inline constexpr uint16_t kFlashPulseMode = 0x0348;
inline constexpr uint16_t kFlashMode = 0x034C;
inline constexpr uint16_t kFlashModeEs1A = 0x034D;
inline constexpr uint16_t kFlashModeEs1B = 0x034F;
inline constexpr uint16_t kFlashWidth = 0x0359;  // 24 bits, lines
inline constexpr uint16_t kFlashOutput = 0x0360;
inline constexpr uint16_t kFlashDelay = 0x0365;  // 24 bits, lines
inline constexpr uint16_t kFlashWidthLatch = 0x5211;
inline constexpr uint16_t kQuietTime = 0x0369;  // the IMX343's one quiet time, 24 bits

// The IMX403's quiet times T0 to T7 (24 bits each), and the IMX503's two bursts of them.
inline constexpr std::array<uint16_t, 8> kQuietTimes = {0x03B1, 0x03B5, 0x03C1, 0x03C5,
                                                        0x03B9, 0x03BD, 0x03C9, 0x03CD};
inline constexpr uint16_t kQuietBurst1 = 0x03B1;
inline constexpr uint16_t kQuietBurst1Sifr = 0x03B9;
inline constexpr uint16_t kQuietBurst2 = 0x03C1;
inline constexpr uint16_t kQuietBurst2Sifr = 0x03C9;

// Black level: the averages and the clamp.
inline constexpr uint16_t kBlackCommon = 0x0400;         // 16 bits, signed
inline constexpr uint16_t kBlackCommonEvm = 0x0402;      // 16 bits, signed
inline constexpr uint16_t kBlackChannels = 0x0404;       // four signed words, Gr R Gb B
inline constexpr uint16_t kBlackChannelsEvm = 0x040C;    // four signed words
inline constexpr uint16_t kBlackValueCommon = 0x04B5;    // sign byte, then 16 bits
inline constexpr uint16_t kBlackValueChannels = 0x04BD;  // four of those
inline constexpr uint16_t kBlackClampA = 0x7511;
inline constexpr uint16_t kBlackClampB = 0x7514;
inline constexpr uint16_t kBlackClampC = 0x7523;

// The LPDP link.
inline constexpr uint16_t kLinkEnable = 0x0500;
inline constexpr uint16_t kLinkPower = 0x0510;
inline constexpr uint16_t kLinkLanes = 0x0511;
inline constexpr std::array<uint16_t, 4> kLinkLevels = {0x0518, 0x0519, 0x051A, 0x051B};
inline constexpr uint16_t kLinkRateApply = 0x0525;  // 16-bit 0x0101 also arms 0x0526
inline constexpr uint16_t kLinkRate = 0x0528;       // 16 bits, 100 kHz units
inline constexpr uint16_t kAlpmControl = 0x0550;
inline constexpr uint16_t kLinkEqualiserA = 0x0551;
inline constexpr uint16_t kLinkEqualiserB = 0x0552;
inline constexpr uint16_t kTrainingResult = 0x05C4;  // four bytes
inline constexpr uint16_t kLaneSwap = 0x05D4;        // lane swap and polarity
inline constexpr uint16_t kAuxRequest = 0x05E0;      // four bytes: address, then 0x80 | length - 1
inline constexpr uint16_t kAuxStatus = 0x05E4;       // three bytes
inline constexpr uint16_t kAuxReady = 0x05E8;
inline constexpr uint16_t kAuxData = 0x05F0;
inline constexpr uint16_t kLinkStandby = 0xD640;  // 1 while stopped, 0 from link training on

// The module memory, read 64 bytes a page through the window.
inline constexpr uint16_t kMemoryLoad = 0x3200;
inline constexpr uint16_t kMemoryStatus = 0x3201;  // bit 0: the page is readable
inline constexpr uint16_t kMemoryPage = 0x3202;
inline constexpr uint16_t kMemoryWindow = 0x3204;
inline constexpr uint16_t kMemoryEcc = 0x3300;

// Test patterns.
inline constexpr uint16_t kPatternMode = 0x0600;  // 16 bits
inline constexpr std::array<uint16_t, 4> kPatternColours = {0x0602, 0x0604, 0x0606, 0x0608};

// Settings written after the lists, whose meaning the makers' lists carry.
inline constexpr uint16_t kClockInput = 0x0124;  // 16 bits: the input clock, MHz in 8.8
inline constexpr uint16_t kPllMultiplier = 0x0304;
inline constexpr uint16_t kAnalogTrim = 0x300F;
inline constexpr uint16_t kOutputTrim = 0x5204;
inline constexpr uint16_t kTemperatureWake = 0x5800;  // the IMX343's first silicon, when stopped
// Where the IMX343 reads its temperature again when the first code is 0xFF.
inline constexpr std::array<uint16_t, 6> kTemperatureRetry = {0x5408, 0x5409, 0x540A,
                                                              0x540B, 0x0400, 0x0401};
// The link's own patterns: the pattern unit and its lanes (PRBS7 and D10.2), and the PN31
// generator.
inline constexpr uint16_t kLinkPatternEnable = 0xA594;
inline constexpr uint16_t kLinkPatternLanesA = 0xA707;
inline constexpr uint16_t kLinkPatternLanesB = 0xA717;
inline constexpr uint16_t kLinkPatternLanesC = 0xA71F;
inline constexpr uint16_t kLinkPatternSeedHigh = 0xA0E2;
inline constexpr uint16_t kLinkPatternSeedLow = 0xA0E3;
inline constexpr uint16_t kLinkPatternPrbs = 0xA509;
inline constexpr std::array<uint16_t, 4> kLinkPatternLaneModes = {0xA543, 0xA553, 0xA563, 0xA573};
inline constexpr uint16_t kLinkPatternOutput = 0xA703;
inline constexpr std::array<uint16_t, 4> kLinkPatternLaneStarts = {0xA544, 0xA554, 0xA564, 0xA574};
inline constexpr uint16_t kPn31Mode = 0xB910;
inline constexpr uint16_t kPn31LaneA = 0xB911;
inline constexpr uint16_t kPn31LaneB = 0xB913;
inline constexpr uint16_t kPn31Seed = 0xB93B;
inline constexpr uint16_t kPn31Latch = 0xB93F;
inline constexpr uint16_t kPn31Enable = 0xB903;

// The IMX503's own: the split phase-detection mark, its luminance output, and the second
// pattern generator.
inline constexpr uint16_t kSplitPdMark = 0xD60E;
inline constexpr uint16_t kLuminanceOutput = 0x0254;  // 0 on, 3 off
inline constexpr uint16_t kPattern503Mode1 = 0x0628;  // 16 bits each
inline constexpr uint16_t kPattern503Mode2 = 0x063C;
inline constexpr std::array<uint16_t, 4> kPattern503Colours1 = {0x062A, 0x062C, 0x062E, 0x0630};
inline constexpr std::array<uint16_t, 4> kPattern503Colours2 = {0x063E, 0x0640, 0x0642, 0x0644};
inline constexpr uint16_t kPattern503Level1 = 0x0664;  // 16 bits each
inline constexpr uint16_t kPattern503Level2 = 0x0668;
// The IMX503's flash strobe: delay and width 24 bits, lines.
inline constexpr uint16_t kFlash503Delay = 0x0345;
inline constexpr uint16_t kFlash503Width = 0x034C;
inline constexpr uint16_t kFlash503PulseWidth = 0x034D;

}  // namespace reg

// ---- A member's row ------------------------------------------------------------------------

// Where one configuration reads the array, and the digital crop within that.
struct sReadoutPosition {
    uint16_t firstColumn, lastColumn, firstRow, lastRow, cropX, cropY;
};

// How the test patterns drive the link's own pattern unit: the lanes it drives (four, or the first
// two), whether PRBS7 first writes the lane swap and polarity register, and whether PN31 waits for
// the stream to start, as PRBS7 and D10.2 do.
struct sPatternForm {
    uint8_t linkLanes = 4;
    bool prbsLaneSwap = true;
    bool pn31WhileStreaming = false;
};

// The multi-sensor synchronisation registers that differ by member: `output` takes one value by
// mode, `level` one for the leading sensor and one with sync off, none for a follower.
struct sSyncRegisters {
    uint16_t output;
    uint8_t outputLeading, outputFollowing, outputOff;
    uint16_t level;
    uint8_t levelLeading, levelOff;
};

// Where the module memory's defect groups lie, and the offsets of their positions.
struct sDefectLayout {
    uint16_t groups;      // the groups' base, before 0xB00
    uint16_t lastGroups;  // the last two groups', where the layout has them apart
    uint16_t columnOffset;
    uint16_t rowOffset;
};

// How a member trains its link.
struct sTrainingForm {
    bool laneSwap;      // applies the board's lane swap and polarity word first
    bool auxReadyWait;  // waits up to five more ticks for the AUX window before reading
    bool fullReport;    // logs its lanes, and reads the result even when the link is unlocked
    uint16_t laneStatusReads = 0;  // receiver lane-status reads before giving up; 0: 1002
    uint16_t auxReadyReads = 0;    // ready-flag reads after an AUX request; 0: 1002
    uint8_t auxReadyTicks = 0;     // ticks waited after each of them
    // Ticks waited after the output level and after the training list.
    uint8_t ticksBeforeList = 0;
    uint8_t ticksAfterList = 2;
    // The receiver's first two lane-status bytes (first in the high byte) under the mask must
    // read the value for a locked link. A mask over both bytes also reports both on a failure.
    uint16_t lockMask = 0x0F00;
    uint16_t lockValue = 0x0700;
    // What the lane-swap line starts with; the driver's name where none.
    const char* swapPrefix = nullptr;
};

// The register lists of a member of the IMX403's kind, by silicon: the second silicon's for the
// KZ module code and for the KJ one (fab id 3), each by list index with the common list last, and
// the first silicon's by list index, sent after its two common lists. Each set's version is the
// one that the log prints.
struct sSettingLists {
    std::span<const SensorRegisterList> secondKz = {};
    std::span<const SensorRegisterList> secondKj = {};
    uint32_t secondVersion = 0;
    std::span<const SensorRegisterList> first = {};
    SensorRegisterList firstCommonA = {};
    SensorRegisterList firstCommonB = {};
    uint32_t firstVersion = 0;
};

// The configuration tables of a member whose configurations depend on the silicon and the
// pixel-clock choice: A for the second silicon at choice 1, B for it at the others, C for the
// first silicon.
enum eConfigTable : size_t { kConfigTableA = 0, kConfigTableB = 1, kConfigTableC = 2 };

// How the per-frame writes take their values: the mask of a frame length set alone, and whether
// the second exposure and the second frame length go out with any second exposure (else only when
// both are given), the second frame length under its mask.
struct sFrameWrites {
    uint32_t aloneMask = 0x7FFFE;
    bool secondWithExposure = false;
    uint32_t secondFrameMask = 0x3FFFE;
    // Whether a single digital gain reaches the second exposure's register (while SIFR is active)
    // at code 0 too, or only from code 1.
    bool secondDigitalGainAtZero = false;
};

struct sModel {
    uint16_t chipId;
    uint32_t memorySize;  // bytes of module memory
    // The configurations, where the member has one table; empty where they come from `tables`.
    std::span<const sCImageSensorConfig> configs;

    // Exposure: the lines below the frame length that integration leaves free and the coarse
    // mask, each for an unbinned and a both-ways binned configuration, the most coarse lines,
    // and the fewest.
    uint16_t integrationMargin, integrationMarginBinned;
    uint32_t coarseMask, coarseMaskBinned;
    uint32_t coarseMax;
    uint32_t coarseMinLines;
    // Frame lengths go in steps of `frameLengthStep` lines below `frameLengthMask`; rounded up,
    // they are held below `roundedLengthMask`.
    uint32_t frameLengthStep, frameLengthMask, roundedLengthMask;
    sFrameWrites frameWrites = {};

    // The link: rate words by agile array (w x 200 kHz), the pairs written before training and
    // how it trains, and whether the sensor parks the link in standby while stopped.
    std::array<std::span<const uint16_t>, 2> linkRates;
    SensorRegisterList linkTraining;
    sTrainingForm training;
    bool linkStandby;
    // Whether the frequency trigger goes out as a word (0x0101 x the trigger, both trigger
    // registers) or as one byte to the first.
    bool linkTriggerWord = true;

    sSyncRegisters sync;
    sDefectLayout defects;
    // The first silicon's stream register, where it has one of its own; 0 for none.
    uint16_t firstSiliconStream;
    // The power orders: up, kPowerUpClockAfterSupplies or kPowerUpClockWithSupplies (below), and
    // down, kPowerDown, unless the member has its own.
    std::span<const sensor_power::sStep> powerUp;
    std::span<const sensor_power::sStep> powerDown;

    // The module memory's colour-filter byte (bits 5 to 3 the filter type, from which the module
    // information's process follows); 0 where the layout has none.
    uint16_t colorFilterAt;
    // Whether the output level starts at the board's, or stays at the driver's default until the
    // host sets one.
    bool adoptsBoardLevel;

    // What the sensor information answers: the longest frame, µs (0: from the configuration's
    // lowest rate), and the host's fourth word.
    uint32_t maxFrameTimeUs;
    uint16_t hostValueD;
    // The thumbnail decimation after construction.
    uint8_t thumbnailH, thumbnailV;
    // The 7-bit bus address that the member answers at.
    uint8_t busAddress = 0x10;

    // By configuration: where it reads the array, and its fine integration clocks (0 past the
    // table). Bit n of `sifrConfigs` marks configuration n as a SIFR one, which reads two frames'
    // rows; `sifrReadoutOffset` is the rows that such a readout adds to the host's window, and
    // `sifrReadoutOffsets` the same by configuration where a member's differ among them (the
    // single offset past the table).
    std::span<const sReadoutPosition> readouts = {};
    std::span<const uint32_t> fineIntegration = {};
    uint32_t sifrConfigs = 0;
    uint16_t sifrReadoutOffset = 0;
    std::span<const uint16_t> sifrReadoutOffsets = {};

    // What the member has of the family's controls: the black-level clamp, the SIFR readouts'
    // white-balance clip and the thumbnail streams. Without one, its call writes nothing and
    // answers 0; a member without thumbnails names itself in `thumbnailsRefused`, which the log
    // prints when they are asked for.
    bool blackLevelClamp = true;
    // Whether the second set's common black level takes the sign of its first byte, as its
    // per-channel levels do; else it is the two bytes after it, unsigned.
    bool secondBlackLevelSigned = false;
    bool sifrWhiteBalanceClip = true;
    const char* thumbnailsRefused = nullptr;
    // Whether the host's extrinsic record is traded with the APS record and the focus line fitted
    // (`ExtBaseCalDataSet`); without, the record is taken and nothing else changes.
    bool extrinsicTrade = true;
    // The fixed module-memory layout's reading: whether the focus limits get the DAC's offset of
    // 1024, and whether its configuration code becomes the module's build word.
    bool fixedLayoutFocusOffset = true;
    bool fixedLayoutBuildCode = true;
    // The three flags that the basic module information answers (the sensor type is colour).
    bool basicModuleInfo = false;
    sPatternForm patterns = {};
    sSettingLists settings = {};
    // Where the configurations depend on the silicon and the pixel-clock choice (and `configs` is
    // empty): by `eConfigTable`. The first silicon takes its own table, or the second's where the
    // member has none.
    std::array<std::span<const sCImageSensorConfig>, 3> tables = {};
};

// The family's power orders: the supplies 3, 2, 0 and 1, then either the clock with them and the
// shutdown line 2 ms later where the board has one, or both together once the supplies have had
// 2 ms; 2 ms to settle. Down: the shutdown and clock lines, 2 ms after each that is there, then
// the supplies in the other order and 1 ms.
inline constexpr sensor_power::sStep kPowerUpClockWithSupplies[] = {
    {3, true},
    {2, true},
    {0, true},
    {1, true},
    {8, true},
    {9, true, 2, 0, true},
    {sensor_power::kWait, false, 0, 2},
};
inline constexpr auto& kPowerUpClockAfterSupplies = sensor_power::kSuppliesFirstUp;
inline constexpr auto& kPowerDown = sensor_power::kSuppliesLastDown;

}  // namespace imx343_family
