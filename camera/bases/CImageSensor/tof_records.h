// The records in which the host and the capture filter hand a time-of-flight sensor its
// transmitter banks and global settings. Their bytes come from the host as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte i of a bank image is register 0x0300 + i of the sensor's bank window.
struct sCIspTofBankSpCfg {
    uint8_t spx[144];  // X of each spot of the 12 x 12 grid, row by row
    uint8_t spy[144];
    uint8_t spotBytes[144];
    uint8_t refSpx[2];  // the two reference spots' X
};
static_assert(sizeof(sCIspTofBankSpCfg) == 434);

// The bank image's registers after its four tables, as the host lays them out from
// sCIspTofFrameConfig::kBankWord on.
struct sCIspTofBankRegisters {
    uint8_t bankWord[2];
    uint8_t totalPulses[4];
    uint8_t exposurePulses[4];
    uint8_t bytes[2];
    uint8_t words[7][2];
    uint8_t lastBytes[2];  // the end of the first silicon's image
    uint8_t nativeBytes[2];
    uint8_t longs[4][4];
};
struct sCIspTofBankConfig {
    static constexpr size_t kSize = 1636;
    static constexpr size_t kOffsetWord = 1592;  // registers 0x0938-0x093B, big-endian
    static constexpr size_t kVbdPeriod = 1596;   // registers 0x093C-0x093F, big-endian
    static constexpr size_t kTimingByte = 1601;

    uint8_t header[2];  // big-endian
    sCIspTofBankSpCfg spots;
    uint8_t tableBytes[2];      // the bytes before the tables, set with the tables' pattern
    uint8_t tables[4][144][2];  // u16 each
    sCIspTofBankRegisters registers;
};
static_assert(sizeof(sCIspTofBankConfig) == 1636);
static_assert(offsetof(sCIspTofBankConfig, spots.refSpx) == 434);

// The first silicon's image: the same beginning, shorter.
struct sCIspTofBankConfigES1 {
    static constexpr size_t kSize = 1618;
    uint8_t header[2];
    sCIspTofBankSpCfg spots;
    uint8_t rest[kSize - 2 - sizeof(sCIspTofBankSpCfg)];
};
static_assert(sizeof(sCIspTofBankConfigES1) == 1618);

struct sCIspTofBankCommandParams {
    uint8_t destination;  // 0-3
    uint8_t source;       // 0-3; 4 is the destination itself
    uint8_t verify;
    uint8_t reserved;
    uint16_t checksum;  // the host's, for a shift
};
static_assert(sizeof(sCIspTofBankCommandParams) == 6);

struct sCIspTofBankXyShiftParams {
    uint8_t x;
    uint8_t y;
};

// A modulation table: the number of entries less one, then 16 entries of 4 bytes: a byte passed
// to the sensor, the pulse repetition interval, the pulse count (u16).
struct sCIspTofPriModulation {
    static constexpr size_t kInterval = 1;    // in an entry
    static constexpr size_t kPulseCount = 2;  // in an entry
    uint8_t countLess1;
    uint8_t entries[16][4];
};
static_assert(sizeof(sCIspTofPriModulation) == 65);

// The dithering table, of the modulation table's shape.
struct sCIspTofDithering {
    uint8_t countLess1;
    uint8_t entries[16][4];
};
static_assert(sizeof(sCIspTofDithering) == 65);

struct sCIspTofGlobalConfig {
    static constexpr size_t kSize = 153;
    sCIspTofPriModulation pri;    // 0x012F, 0x0130-0x016F
    sCIspTofDithering dithering;  // 0x017B, 0x017C-0x01BB
    uint8_t laserIntensity[2];    // u16
    uint8_t sensorWord[2];        // 0x01F4-0x01F5
    uint8_t sensorByte;           // 0x40CE
    uint8_t sensorBytesA[2];      // the single registers of offset flags 7 and 8
    uint8_t subFrames;            // 0 = one frame
    uint8_t sensorBytesB[4];      // offset flags 10 to 13
    uint8_t sensorBlock[9];       // offset flag 14
    uint8_t ditheringWord[2];     // 0x0064-0x0065, as stored
};
static_assert(sizeof(sCIspTofGlobalConfig) == 153);
static_assert(offsetof(sCIspTofGlobalConfig, sensorWord) == 0x84 &&
              offsetof(sCIspTofGlobalConfig, sensorByte) == 0x86 &&
              offsetof(sCIspTofGlobalConfig, sensorBytesB) == 0x8a &&
              offsetof(sCIspTofGlobalConfig, sensorBlock) == 0x8e);

// The first silicon's global settings.
// Taken from the native bank image: its first two 32-bit registers, then the two bytes before them.
struct sCIspTofSpecConfigES1 {
    static constexpr size_t kLongs = 0;      // two u32
    static constexpr size_t kBankBytes = 8;  // two bytes
    uint8_t bytes[12];  // 1-3 to 0x01C1, 5-7 to 0x01C5, 8 to 0x01C9, 9 to 0x01CA
};
static_assert(sizeof(sCIspTofSpecConfigES1) == 12);
// Modulation entries of 3 bytes: interval, pulse count.
struct sCIspTofPriModulationES1 {
    static constexpr size_t kPulseCount = 1;  // in an entry
    uint8_t countLess1;
    uint8_t entries[16][3];  // entry i to 0x0131 + 4i
};
static_assert(sizeof(sCIspTofPriModulationES1) == 49);
struct sCIspTofGlobalConfigES1 {
    sCIspTofSpecConfigES1 spec;
    sCIspTofPriModulationES1 pri;
    uint8_t laserIntensity[2];
    uint8_t word[2];  // to 0x01F4, update bit 3
    uint8_t byte;     // to 0x40CE, update bit 4
};
static_assert(sizeof(sCIspTofGlobalConfigES1) == 66);
static_assert(offsetof(sCIspTofGlobalConfigES1, pri) == 0xc &&
              offsetof(sCIspTofGlobalConfigES1, laserIntensity) == 0x3d);
static_assert(offsetof(sCIspTofGlobalConfigES1, word) == 63);

// What programming an offset frame hands the bank: bit 0 of the flags marks the two words
// present, each as stored (most significant byte first).
struct sCIspTofOffsetFrameInternal {
    uint8_t flags;
    uint8_t reserved[3];
    uint32_t exposurePulses;  // bank bytes 1596-1599, registers 0x093C-0x093F
    uint32_t totalPulses;     // bank bytes 1592-1595, registers 0x0938-0x093B
};
static_assert(sizeof(sCIspTofOffsetFrameInternal) == 12);

// Four bank numbers and a fifth byte; {4, 4, 4, 4, 0} names none.
struct sCIspTofTransmitterBankContext {
    uint8_t bytes[5];
};

struct sTofCalData {
    uint8_t nvmVersion;
    uint8_t calFormat;
    uint16_t vset;
    uint16_t die;       // the VBD die code: the starting bias's DAC code in bits 4-15, 0 for none
    uint32_t words[3];  // the hot coefficient set, as the bit patterns of three floats
    float p0, p1, p2;
    uint8_t byte;  // the temperature threshold between the two sets; 255 with a single set
    float scale;
};

// The host's configuration of one time-of-flight frame: a bank image and the global settings in
// host byte order (multi-byte fields least significant byte first), with the frame's pulse counts
// inside the bank image.
struct sCIspTofFrameConfig {
    static constexpr size_t kSize = 2048;
    // Offsets from the start of the record.
    static constexpr size_t kFrameNumber = 0x004;     // u16
    static constexpr size_t kSpx = 0x006;             // u8[144], valid 0-139
    static constexpr size_t kSpy = 0x096;             // u8[144], valid 1-180
    static constexpr size_t kBytePair = 0x1b6;        // two bytes an offset frame may replace
    static constexpr size_t kTables = 0x1ba;          // 4 x u16[144]
    static constexpr size_t kBankWord = 0x63a;        // u16
    static constexpr size_t kTotalPulses = 0x63c;     // u32
    static constexpr size_t kExposurePulses = 0x640;  // u32
    static constexpr size_t kBankWords = 0x646;       // 7 x u16
    static constexpr size_t kBankLongs = 0x658;       // 4 x u32
    static constexpr size_t kGlobal = 0x668;          // sCIspTofGlobalConfig

    uint8_t version[2];
    uint8_t mode[2];
    sCIspTofBankConfig bank;
    sCIspTofGlobalConfig global;
    uint8_t unused[255];
};
static_assert(sizeof(sCIspTofFrameConfig) == 2048);
static_assert(offsetof(sCIspTofFrameConfig, bank) == sCIspTofFrameConfig::kFrameNumber);
static_assert(offsetof(sCIspTofFrameConfig, bank.spots.spx) == sCIspTofFrameConfig::kSpx);
static_assert(offsetof(sCIspTofFrameConfig, bank.spots.spy) == sCIspTofFrameConfig::kSpy);
static_assert(offsetof(sCIspTofFrameConfig, bank.spots.refSpx) == sCIspTofFrameConfig::kBytePair);
static_assert(offsetof(sCIspTofFrameConfig, global) == sCIspTofFrameConfig::kGlobal);

static_assert(sizeof(sCIspTofBankRegisters) ==
              sCIspTofFrameConfig::kGlobal - sCIspTofFrameConfig::kBankWord);
static_assert(offsetof(sCIspTofFrameConfig, bank.tables) == sCIspTofFrameConfig::kTables &&
              offsetof(sCIspTofFrameConfig, bank.registers) == sCIspTofFrameConfig::kBankWord);
static_assert(sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, totalPulses) ==
                  sCIspTofFrameConfig::kTotalPulses &&
              sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, exposurePulses) ==
                  sCIspTofFrameConfig::kExposurePulses);
static_assert(sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, words) ==
                  sCIspTofFrameConfig::kBankWords &&
              sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, nativeBytes) ==
                  0x656 &&
              sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, longs) ==
                  sCIspTofFrameConfig::kBankLongs);

// Offsets inside sCIspTofGlobalConfig.
struct sCIspTofGlobalOffsets {
    static constexpr size_t kPri = 0x00;
    static constexpr size_t kDithering = 0x41;
    static constexpr size_t kLaserIntensity = 0x82;  // u16
    static constexpr size_t kSubFrames = 0x89;       // u8, 0 = one frame
    static constexpr size_t kDitheringWord = 0x97;   // u16
};
static_assert(offsetof(sCIspTofGlobalConfig, laserIntensity) ==
              sCIspTofGlobalOffsets::kLaserIntensity);
static_assert(offsetof(sCIspTofGlobalConfig, ditheringWord) ==
              sCIspTofGlobalOffsets::kDitheringWord);
static_assert(offsetof(sCIspTofGlobalConfig, subFrames) == sCIspTofGlobalOffsets::kSubFrames);

// The first silicon's frame: the bank image is 18 bytes shorter and the global settings, in
// 3-byte modulation entries, follow it at 0x656.
struct sCIspTofFrameConfigES1 {
    static constexpr size_t kGlobal = 0x656;
    uint8_t version[2];
    uint8_t mode[2];
    sCIspTofBankConfigES1 bank;
    sCIspTofGlobalConfigES1 global;
    uint8_t unused[2048 - 4 - sizeof(sCIspTofBankConfigES1) - sizeof(sCIspTofGlobalConfigES1)];
};
static_assert(sizeof(sCIspTofFrameConfigES1) == 2048);
static_assert(offsetof(sCIspTofFrameConfigES1, global) == sCIspTofFrameConfigES1::kGlobal);
static_assert(offsetof(sCIspTofFrameConfigES1, bank) + sizeof(sCIspTofBankConfigES1) ==
              sCIspTofFrameConfig::kBankWord + offsetof(sCIspTofBankRegisters, nativeBytes));

// One run of frame ids the sensor plays, and how many times (0 and 1 both mean once).
struct sCIspTofFrameSequence {
    uint8_t first[2];
    uint8_t last[2];
    uint8_t repeat[2];
};
static_assert(sizeof(sCIspTofFrameSequence) == 6);

struct sCIspTofFrameSequences {
    static constexpr uint8_t kMaxSequences = 16;
    uint8_t count;         // 1-16
    uint8_t contextCount;  // the transmitter-bank-context count, when taken from here
    sCIspTofFrameSequence sequences[kMaxSequences];
};
static_assert(sizeof(sCIspTofFrameSequences) == 98);
