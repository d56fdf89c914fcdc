#pragma once

// The host's commands on a channel's sensor link and module buses that carry a payload: the
// sensor's frequency tables, the wide link's frequencies and equaliser, the sensor interface's
// pixel format, direct I2C access and the factory-configuration keys. The host lays their fields
// out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, _PIX_FREQUENCY_GET and _CHARGEPUMP_FREQUENCY_GET: the
// table's index; the answer is its frequency.
struct [[gnu::packed]] sCIspCmdChLinkFrequencyGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t index;
    uint32_t frequency;
};
static_assert(sizeof(sCIspCmdChLinkFrequencyGet) == 20);
ASSERT_OFFSET(sCIspCmdChLinkFrequencyGet, index, 12);
ASSERT_OFFSET(sCIspCmdChLinkFrequencyGet, frequency, 16);

// CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET: the wide link's frequency in Hz.
struct [[gnu::packed]] sCIspCmdChCameraLpdpFrequencyGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t index;
    uint64_t frequency;
};
static_assert(sizeof(sCIspCmdChCameraLpdpFrequencyGet) == 24);
ASSERT_OFFSET(sCIspCmdChCameraLpdpFrequencyGet, index, 12);
ASSERT_OFFSET(sCIspCmdChCameraLpdpFrequencyGet, frequency, 16);

// CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET: a table index, or kExplicitList and the count
// of the frequencies that follow.
struct [[gnu::packed]] sCIspCmdChCameraAgileFreqArrayCurrentSet {
    static constexpr uint32_t kExplicitList = 0xFFFFFFFF;
    sCIspControllerCmdHdrCh hdr;
    uint32_t index;
    uint32_t count;
};
static_assert(sizeof(sCIspCmdChCameraAgileFreqArrayCurrentSet) == 20);
ASSERT_OFFSET(sCIspCmdChCameraAgileFreqArrayCurrentSet, index, 12);
ASSERT_OFFSET(sCIspCmdChCameraAgileFreqArrayCurrentSet, count, 16);

// CISP_CMD_CH_LPDP_EQUALIZTION: the mode, the continuous-time equaliser's two fields and the
// three feedback taps, the adaptive mode's VM setting (its low half counts) and the last value.
struct [[gnu::packed]] sCIspCmdChLpdpEqualization {
    sCIspControllerCmdHdrCh hdr;
    uint16_t mode;
    uint8_t reserved14[2];
    uint32_t p1;
    uint32_t p2;
    uint32_t p3;
    uint32_t p4;
    uint32_t p5;
    uint32_t vmMode;
    uint16_t last;
};
static_assert(sizeof(sCIspCmdChLpdpEqualization) == 42);
ASSERT_OFFSET(sCIspCmdChLpdpEqualization, mode, 12);
ASSERT_OFFSET(sCIspCmdChLpdpEqualization, p1, 16);
ASSERT_OFFSET(sCIspCmdChLpdpEqualization, p5, 32);
ASSERT_OFFSET(sCIspCmdChLpdpEqualization, vmMode, 36);
ASSERT_OFFSET(sCIspCmdChLpdpEqualization, last, 40);

// CISP_CMD_CH_LPDP_EQUALIZTION_COE_GET's answer: six coefficients for each of the link's lanes.
struct [[gnu::packed]] sCIspCmdChLpdpEqualizationCoeGet {
    static constexpr size_t kLanes = 12;
    sCIspControllerCmdHdrCh hdr;
    uint32_t coefficients[6][kLanes];
};
static_assert(sizeof(sCIspCmdChLpdpEqualizationCoeGet) == 300);
ASSERT_OFFSET(sCIspCmdChLpdpEqualizationCoeGet, coefficients, 12);

// CISP_CMD_CH_SIF_PIXEL_FORMAT_SET: older hosts send no companding byte and nothing after it.
struct [[gnu::packed]] sCIspCmdChSifPixelFormatSet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t format;
    uint8_t packType;
    uint8_t compression;
    uint8_t companding;
    uint8_t reserved16[4];

    // The least frame: up to the companding byte.
    static constexpr uint16_t kRequest = 15;
};
static_assert(sizeof(sCIspCmdChSifPixelFormatSet) == 20);
ASSERT_OFFSET(sCIspCmdChSifPixelFormatSet, format, 12);
ASSERT_OFFSET(sCIspCmdChSifPixelFormatSet, packType, 13);
ASSERT_OFFSET(sCIspCmdChSifPixelFormatSet, compression, 14);
ASSERT_OFFSET(sCIspCmdChSifPixelFormatSet, companding, 15);
static_assert(offsetof(sCIspCmdChSifPixelFormatSet, companding) ==
              sCIspCmdChSifPixelFormatSet::kRequest);

// CISP_CMD_CH_I2C_READ and CISP_CMD_CH_I2C_WRITE: the bus takes the channel word's place; the
// register address and the data travel most significant byte first, in the lengths given. A read
// answers the data.
struct [[gnu::packed]] sCIspCmdChI2c {
    sCIspControllerCmdHdr hdr;
    uint32_t bus;
    uint16_t device;
    uint8_t reserved14[2];
    uint32_t address;
    uint32_t addressLength;
    uint32_t data;
    uint32_t dataLength;
};
static_assert(sizeof(sCIspCmdChI2c) == 32);
ASSERT_OFFSET(sCIspCmdChI2c, bus, 8);
ASSERT_OFFSET(sCIspCmdChI2c, device, 12);
ASSERT_OFFSET(sCIspCmdChI2c, address, 16);
ASSERT_OFFSET(sCIspCmdChI2c, addressLength, 20);
ASSERT_OFFSET(sCIspCmdChI2c, data, 24);
ASSERT_OFFSET(sCIspCmdChI2c, dataLength, 28);

// CISP_CMD_CH_FACCFG_KEY_SET: the key and the size of its data, which follows.
struct [[gnu::packed]] sCIspCmdChFaccfgKeySet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t reserved12[2];
    uint16_t key;
    uint32_t size;
};
static_assert(sizeof(sCIspCmdChFaccfgKeySet) == 20);
ASSERT_OFFSET(sCIspCmdChFaccfgKeySet, key, 14);
ASSERT_OFFSET(sCIspCmdChFaccfgKeySet, size, 16);
