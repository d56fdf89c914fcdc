#pragma once

// The host's channel commands aimed at a channel's image sensor that carry a payload. The host
// lays their fields out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// A switch of one byte: CISP_CMD_CH_SENSOR_SIDEBAND_ENABLE_SET, CISP_CMD_CH_DYNAMIC_BLC_ENABLE,
// CISP_CMD_CH_SENSOR_BLC_READ_ENABLE and CISP_CMD_CH_SENSOR_STREAM_STANDBY.
struct [[gnu::packed]] sCIspCmdChSensorSwitch {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
};
static_assert(sizeof(sCIspCmdChSensorSwitch) == 13);
ASSERT_OFFSET(sCIspCmdChSensorSwitch, enable, 12);

// CISP_CMD_CH_SENSOR_NVM_GET: the bytes asked for; the answer is the bytes read, then the bytes.
struct [[gnu::packed]] sCIspCmdChSensorNvmGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t size;
    uint32_t read;  // answered
};
static_assert(sizeof(sCIspCmdChSensorNvmGet) == 20);
ASSERT_OFFSET(sCIspCmdChSensorNvmGet, size, 12);
ASSERT_OFFSET(sCIspCmdChSensorNvmGet, read, 16);

// CISP_CMD_CH_SENSOR_NVM_RELOAD: the two words that the storage's reload takes.
struct [[gnu::packed]] sCIspCmdChSensorNvmReload {
    sCIspControllerCmdHdrCh hdr;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(sCIspCmdChSensorNvmReload) == 20);
ASSERT_OFFSET(sCIspCmdChSensorNvmReload, first, 12);
ASSERT_OFFSET(sCIspCmdChSensorNvmReload, second, 16);

// CISP_CMD_CH_SENSOR_TEST_PATTERN_CONFIG.
struct [[gnu::packed]] sCIspCmdChSensorTestPatternConfig {
    sCIspControllerCmdHdrCh hdr;
    uint16_t enable;
    uint16_t pattern;
};
static_assert(sizeof(sCIspCmdChSensorTestPatternConfig) == 16);
ASSERT_OFFSET(sCIspCmdChSensorTestPatternConfig, enable, 12);
ASSERT_OFFSET(sCIspCmdChSensorTestPatternConfig, pattern, 14);

// CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG: up to kSettings register addresses, then their values.
struct [[gnu::packed]] sCIspCmdChSensorCustomSettingConfig {
    static constexpr uint16_t kSettings = 64;
    sCIspControllerCmdHdrCh hdr;
    uint16_t count;
    uint16_t addresses[kSettings];
    uint8_t values[kSettings];
};
static_assert(sizeof(sCIspCmdChSensorCustomSettingConfig) == 206);
ASSERT_OFFSET(sCIspCmdChSensorCustomSettingConfig, count, 12);
ASSERT_OFFSET(sCIspCmdChSensorCustomSettingConfig, addresses, 14);
ASSERT_OFFSET(sCIspCmdChSensorCustomSettingConfig, values, 142);

// CISP_CMD_CH_SENSOR_TEMPERATURE_GET's answer: whole degrees, then the fraction in 1/32768.
struct [[gnu::packed]] sCIspCmdChSensorTemperatureGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t degrees;
    int16_t fraction;
};
static_assert(sizeof(sCIspCmdChSensorTemperatureGet) == 18);
ASSERT_OFFSET(sCIspCmdChSensorTemperatureGet, degrees, 12);
ASSERT_OFFSET(sCIspCmdChSensorTemperatureGet, fraction, 16);

// CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET's answer.
struct [[gnu::packed]] sCIspCmdChSensorPerModuleLscInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t columns;
    uint8_t rows;
    uint16_t size;
};
static_assert(sizeof(sCIspCmdChSensorPerModuleLscInfoGet) == 16);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscInfoGet, columns, 12);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscInfoGet, rows, 13);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscInfoGet, size, 14);

// The module's shading table at its largest, a 17 by 13 grid of four colours, and the grid's
// positions at their most.
inline constexpr uint16_t kPerModuleLscTableMax = 884;
inline constexpr uint16_t kLscGridColumnsMax = 19, kLscGridRowsMax = 15;

// CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET's answer: the validity, then the table.
struct [[gnu::packed]] sCIspCmdChSensorPerModuleLscGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t valid;
    uint8_t table[kPerModuleLscTableMax];
};
static_assert(sizeof(sCIspCmdChSensorPerModuleLscGet) == 897);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGet, valid, 12);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGet, table, 13);

// CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET's answer: the validity, the grid's column and row
// positions, then the table.
struct [[gnu::packed]] sCIspCmdChSensorPerModuleLscGridGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t valid;
    uint8_t reserved13[3];
    float columns[kLscGridColumnsMax];
    float rows[kLscGridRowsMax];
    uint8_t table[kPerModuleLscTableMax];
};
static_assert(sizeof(sCIspCmdChSensorPerModuleLscGridGet) == 1036);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGridGet, valid, 12);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGridGet, columns, 16);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGridGet, rows, 92);
ASSERT_OFFSET(sCIspCmdChSensorPerModuleLscGridGet, table, 152);

// CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE: the kind of configuration and its four values.
struct [[gnu::packed]] sCIspCmdChSensorConfigurationCreate {
    sCIspControllerCmdHdrCh hdr;
    uint8_t kind;
    uint8_t reserved13;
    uint16_t values[4];
};
static_assert(sizeof(sCIspCmdChSensorConfigurationCreate) == 22);
ASSERT_OFFSET(sCIspCmdChSensorConfigurationCreate, kind, 12);
ASSERT_OFFSET(sCIspCmdChSensorConfigurationCreate, values, 14);

// CISP_CMD_CH_DYNAMIC_BLC_CONFIG.
struct [[gnu::packed]] sCIspCmdChDynamicBlcConfig {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable;
    uint8_t value;
};
static_assert(sizeof(sCIspCmdChDynamicBlcConfig) == 14);
ASSERT_OFFSET(sCIspCmdChDynamicBlcConfig, enable, 12);
ASSERT_OFFSET(sCIspCmdChDynamicBlcConfig, value, 13);

// CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET: the table (a configuration); the answer is its defects'
// count.
struct [[gnu::packed]] sCIspCmdChSensorStaticDpcInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t table;
    uint32_t count;  // answered
};
static_assert(sizeof(sCIspCmdChSensorStaticDpcInfoGet) == 20);
ASSERT_OFFSET(sCIspCmdChSensorStaticDpcInfoGet, table, 12);
ASSERT_OFFSET(sCIspCmdChSensorStaticDpcInfoGet, count, 16);

// CISP_CMD_CH_SENSOR_STATIC_DPC_GET: the table; the defects' records follow in the answer.
struct [[gnu::packed]] sCIspCmdChSensorStaticDpcGet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t table;
};
static_assert(sizeof(sCIspCmdChSensorStaticDpcGet) == 16);
ASSERT_OFFSET(sCIspCmdChSensorStaticDpcGet, table, 12);

// CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET: the count of the receiver's values that follow.
struct [[gnu::packed]] sCIspCmdChLpdpHsReceiverTuningSet {
    sCIspControllerCmdHdrCh hdr;
    uint32_t count;
};
static_assert(sizeof(sCIspCmdChLpdpHsReceiverTuningSet) == 16);
ASSERT_OFFSET(sCIspCmdChLpdpHsReceiverTuningSet, count, 12);

// CISP_CMD_CH_SENSOR_PUBLIC_KEY: the exchange's step, the key material and its length, the
// exchange's value and the answer blocks; step 0 answers the sensor's two words.
struct [[gnu::packed]] sCIspCmdChSensorPublicKey {
    static constexpr size_t kKeyBytes = 128, kBlock = 16;
    sCIspControllerCmdHdrCh hdr;
    uint32_t step;
    uint32_t keyLength;
    uint8_t key[kKeyBytes];
    uint64_t value;
    uint8_t answer[2 * kBlock];
    uint32_t sensorWords[2];  // answered
};
static_assert(sizeof(sCIspCmdChSensorPublicKey) == 196);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, step, 12);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, keyLength, 16);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, key, 20);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, value, 148);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, answer, 156);
ASSERT_OFFSET(sCIspCmdChSensorPublicKey, sensorWords, 188);
