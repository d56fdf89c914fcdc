#pragma once

// The host's channel commands of the module's storages, the lens distortion, the platform's
// readings and the host's register file. An answer is written into the record it came in. The
// capture's own records travel as bytes, their sizes held to the capture's where they are served.
// The host lays their fields out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"
#include "camera/abi/tof_projector_compliance.h"

// CISP_CMD_CH_NVSTORAGE_INFO_GET's answer: the capture's table of the module's storages.
struct [[gnu::packed]] sCIspCmdChNvStorageInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t info[48];
};
static_assert(sizeof(sCIspCmdChNvStorageInfoGet) == 60);
ASSERT_OFFSET(sCIspCmdChNvStorageInfoGet, info, 12);

// CISP_CMD_CH_NVSTORAGE_DATA_GET and _SET: the storage and the bytes asked for; the answer is
// the bytes read, which follow the record up to the frame's length.
struct [[gnu::packed]] sCIspCmdChNvStorageData {
    sCIspControllerCmdHdrCh hdr;
    uint32_t device;
    uint32_t requested;
    uint32_t bytes;
};
static_assert(sizeof(sCIspCmdChNvStorageData) == 24);
ASSERT_OFFSET(sCIspCmdChNvStorageData, device, 12);
ASSERT_OFFSET(sCIspCmdChNvStorageData, requested, 16);
ASSERT_OFFSET(sCIspCmdChNvStorageData, bytes, 20);

// CISP_CMD_CH_DISTORTION_INFO_GET's answer: the capture's distortion information.
struct [[gnu::packed]] sCIspCmdChDistortionInfoGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t info[204];
};
static_assert(sizeof(sCIspCmdChDistortionInfoGet) == 216);
ASSERT_OFFSET(sCIspCmdChDistortionInfoGet, info, 12);

// CISP_CMD_CH_DISTORTION_DATA_GET's answer: the calibration, its extension and the lens
// parameters, each beginning with its version word.
struct [[gnu::packed]] sCIspCmdChDistortionDataGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t calibration[1764];
    uint8_t extension[384];
    uint8_t params[2204];
};
static_assert(sizeof(sCIspCmdChDistortionDataGet) == 4364);
ASSERT_OFFSET(sCIspCmdChDistortionDataGet, calibration, 12);
ASSERT_OFFSET(sCIspCmdChDistortionDataGet, extension, 1776);
ASSERT_OFFSET(sCIspCmdChDistortionDataGet, params, 2160);

// CISP_CMD_CH_PLATFORM_INFO_GET: the kind of reading; kind 1, the module's supply, carries its
// request and is answered with four temperatures x 100, four voltages x 10 000 and the state.
struct [[gnu::packed]] sCIspCmdChPlatformInfoGet {
    static constexpr uint32_t kPowerSupply = 1;
    sCIspControllerCmdHdrCh hdr;
    uint32_t kind;
    uint32_t request;
    uint32_t values[8];
    uint8_t state;
};
static_assert(sizeof(sCIspCmdChPlatformInfoGet) == 53);
ASSERT_OFFSET(sCIspCmdChPlatformInfoGet, kind, 12);
ASSERT_OFFSET(sCIspCmdChPlatformInfoGet, request, 16);
ASSERT_OFFSET(sCIspCmdChPlatformInfoGet, values, 20);
ASSERT_OFFSET(sCIspCmdChPlatformInfoGet, state, 52);

// CISP_CMD_REG_FILE_LOAD: the channel word, taken whole, is the first register's byte offset;
// the count of values that follow, a word each.
struct [[gnu::packed]] sCIspCmdRegFileLoad {
    sCIspControllerCmdHdr hdr;
    uint32_t first;
    uint32_t count;
};
static_assert(sizeof(sCIspCmdRegFileLoad) == 16);
ASSERT_OFFSET(sCIspCmdRegFileLoad, first, 8);
ASSERT_OFFSET(sCIspCmdRegFileLoad, count, 12);

// CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET's answer: the time-of-flight channel's compliance
// readings.
struct [[gnu::packed]] sCIspCmdChTofProjectorComplianceGet {
    sCIspControllerCmdHdrCh hdr;
    sCIspTofProjectorCompliance compliance;
};
static_assert(sizeof(sCIspCmdChTofProjectorComplianceGet) == 88);
ASSERT_OFFSET(sCIspCmdChTofProjectorComplianceGet, compliance, 12);
