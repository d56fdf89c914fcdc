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

struct sCIspTofBankConfig {
    static constexpr size_t kSize = 1636;
    static constexpr size_t kOffsetWord = 1592;  // registers 0x0938-0x093B, big-endian
    static constexpr size_t kVbdPeriod = 1596;   // registers 0x093C-0x093F, big-endian
    static constexpr size_t kTimingByte = 1601;

    uint8_t header[2];  // big-endian
    sCIspTofBankSpCfg spots;
    uint8_t rest[kSize - 2 - sizeof(sCIspTofBankSpCfg)];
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

// A modulation table: the number of entries less one, then 16 entries of 4 bytes.
struct sCIspTofPriModulation {
    uint8_t countLess1;
    uint8_t entries[16][4];
};
static_assert(sizeof(sCIspTofPriModulation) == 65);

struct sCIspTofGlobalConfig {
    static constexpr size_t kSize = 153;
    sCIspTofPriModulation pri;        // 0x012F, 0x0130-0x016F
    sCIspTofPriModulation dithering;  // 0x017B, 0x017C-0x01BB
    uint8_t reserved130[2];
    uint8_t bytes132[19];      // the single registers, from 0x01F4-0x01F5 on
    uint8_t ditheringWord[2];  // 0x0064-0x0065, as stored
};
static_assert(sizeof(sCIspTofGlobalConfig) == 153);

struct sCIspTofGlobalConfigES1 {
    uint8_t bytes[66];
};

// Four bank numbers and a fifth byte; {4, 4, 4, 4, 0} names none.
struct sCIspTofTransmitterBankContext {
    uint8_t bytes[5];
};

struct sTofCalData {
    uint8_t nvmVersion;
    uint8_t calFormat;
    uint16_t vset;
    uint16_t die;
    uint32_t words[3];
    float p0, p1, p2;
    uint8_t byte;
    float scale;
};
