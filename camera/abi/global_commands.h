#pragma once

// The host's global commands that the controller serves outside the state machines and that carry
// a payload: printing, build information, the host's clocks, the doorbell cadence, the run mode,
// the back-end parameters, the power and statistics bases, the flicker frequency, the preview
// rate, the platform, the devices' power, the statistics master, the stereo depth, the ISP clock,
// the accelerators' ring endpoints, the SPMI buses, the DSID-clear register bases and the
// multi-camera zoom. An answer is written into the record it came in. The host lays their fields
// out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// A word: CISP_CMD_PRINT_ENABLE's enable (answered with the previous setting),
// CISP_CMD_FRAME_COALESCE_FREQ_SET's cadence, CISP_CMD_SET_ISP_RPC_CHECK_CMD's request id,
// CISP_CMD_POWER_DEVICE_ON/OFF's device mask and CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE's value.
struct [[gnu::packed]] sCIspCmdGlobalWord {
    sCIspControllerCmdHdr hdr;
    uint32_t value;
};
static_assert(sizeof(sCIspCmdGlobalWord) == 12);
ASSERT_OFFSET(sCIspCmdGlobalWord, value, 8);

// A double word: CISP_CMD_CLOCK_SET's host clock and CISP_CMD_SET_ISP_PMU_BASE's base.
struct [[gnu::packed]] sCIspCmdGlobalDoubleWord {
    sCIspControllerCmdHdr hdr;
    uint64_t value;
};
static_assert(sizeof(sCIspCmdGlobalDoubleWord) == 16);
ASSERT_OFFSET(sCIspCmdGlobalDoubleWord, value, 8);

// CISP_CMD_BUILDINFO's answer: five text fields.
struct [[gnu::packed]] sCIspCmdBuildInfo {
    static constexpr size_t kField = 32;
    sCIspControllerCmdHdr hdr;
    char name[kField];
    char linkTime[kField];
    char release[kField];
    char toolChainName[kField];
    char toolChainVersion[kField];
};
static_assert(sizeof(sCIspCmdBuildInfo) == 168);
ASSERT_OFFSET(sCIspCmdBuildInfo, name, 8);
ASSERT_OFFSET(sCIspCmdBuildInfo, linkTime, 40);
ASSERT_OFFSET(sCIspCmdBuildInfo, release, 72);
ASSERT_OFFSET(sCIspCmdBuildInfo, toolChainName, 104);
ASSERT_OFFSET(sCIspCmdBuildInfo, toolChainVersion, 136);

// CISP_CMD_NIMBUS2_CLOCK_SET: the motion coprocessor's clock correlation pair.
struct [[gnu::packed]] sCIspCmdNimbus2ClockSet {
    sCIspControllerCmdHdr hdr;
    uint64_t first;
    uint64_t second;
};
static_assert(sizeof(sCIspCmdNimbus2ClockSet) == 24);
ASSERT_OFFSET(sCIspCmdNimbus2ClockSet, first, 8);
ASSERT_OFFSET(sCIspCmdNimbus2ClockSet, second, 16);

// CISP_CMD_FW_RUN_MODE.
struct [[gnu::packed]] sCIspCmdFwRunMode {
    sCIspControllerCmdHdr hdr;
    uint16_t mode;
};
static_assert(sizeof(sCIspCmdFwRunMode) == 10);
ASSERT_OFFSET(sCIspCmdFwRunMode, mode, 8);

// CISP_CMD_GET_BES_PARA's answer: the host's constants of the back-end, sent as they stand.
// A chip without them answers a zero half-word in the first.
struct [[gnu::packed]] sCIspCmdGetBesPara {
    sCIspControllerCmdHdr hdr;
    uint32_t word;
    uint16_t half;
    uint8_t byte;
    uint8_t reserved15;
};
static_assert(sizeof(sCIspCmdGetBesPara) == 16);
ASSERT_OFFSET(sCIspCmdGetBesPara, word, 8);
ASSERT_OFFSET(sCIspCmdGetBesPara, half, 12);
ASSERT_OFFSET(sCIspCmdGetBesPara, byte, 14);

// CISP_CMD_FLICKER_FREQ_SET: the exposure's flicker payload follows the channel word, which the
// controller fills before handing the frame on as the channel command.
struct [[gnu::packed]] sCIspCmdFlickerFreqSet {
    sCIspControllerCmdHdr hdr;
    uint32_t channel;
};
static_assert(sizeof(sCIspCmdFlickerFreqSet) == 12);
ASSERT_OFFSET(sCIspCmdFlickerFreqSet, channel, 8);

// CISP_CMD_PREVIEW_FRAME_RATE_SET.
struct [[gnu::packed]] sCIspCmdPreviewFrameRateSet {
    sCIspControllerCmdHdr hdr;
    uint16_t rate;
    uint16_t reserved10;
    uint32_t bufferPool;
};
static_assert(sizeof(sCIspCmdPreviewFrameRateSet) == 16);
ASSERT_OFFSET(sCIspCmdPreviewFrameRateSet, rate, 8);
ASSERT_OFFSET(sCIspCmdPreviewFrameRateSet, bufferPool, 12);

// CISP_CMD_PLATFORM_INFO: the board's identity and revision, answered with the whole record.
struct [[gnu::packed]] sCIspCmdPlatformInfo {
    sCIspControllerCmdHdr hdr;
    uint32_t platform;
    uint32_t revision;
    uint8_t reserved16[32];
};
static_assert(sizeof(sCIspCmdPlatformInfo) == 48);
ASSERT_OFFSET(sCIspCmdPlatformInfo, platform, 8);
ASSERT_OFFSET(sCIspCmdPlatformInfo, revision, 12);

// CISP_CMD_CONFIG_GET's answer: the ISP's timestamp frequency, the channel count, and three
// words whose meaning is the host's.
struct [[gnu::packed]] sCIspCmdConfigGet {
    static constexpr uint32_t kHostWords[3] = {8, 0, 1};
    sCIspControllerCmdHdr hdr;
    uint32_t timestampFrequency;
    uint32_t channelCount;
    uint32_t hostWords[3];
};
static_assert(sizeof(sCIspCmdConfigGet) == 28);
ASSERT_OFFSET(sCIspCmdConfigGet, timestampFrequency, 8);
ASSERT_OFFSET(sCIspCmdConfigGet, channelCount, 12);
ASSERT_OFFSET(sCIspCmdConfigGet, hostWords, 16);

// CISP_CMD_CONFIG_GET_EXT's answer: CISP_CMD_CONFIG_GET's words, then the motion coprocessor's
// interrupt line.
struct [[gnu::packed]] sCIspCmdConfigGetExt {
    sCIspControllerCmdHdr hdr;
    uint32_t config[5];
    uint32_t motionInterrupt;
    uint8_t reserved32[1024];
};
static_assert(sizeof(sCIspCmdConfigGetExt) == 1056);
ASSERT_OFFSET(sCIspCmdConfigGetExt, config, 8);
ASSERT_OFFSET(sCIspCmdConfigGetExt, motionInterrupt, 28);

// CISP_CMD_STATS_MASTER_SET.
struct [[gnu::packed]] sCIspCmdStatsMasterSet {
    sCIspControllerCmdHdr hdr;
    uint32_t channel;
    uint32_t mode;
};
static_assert(sizeof(sCIspCmdStatsMasterSet) == 16);
ASSERT_OFFSET(sCIspCmdStatsMasterSet, channel, 8);
ASSERT_OFFSET(sCIspCmdStatsMasterSet, mode, 12);

// CISP_CMD_ISP_CLOCK_SET.
struct [[gnu::packed]] sCIspCmdIspClockSet {
    sCIspControllerCmdHdr hdr;
    uint8_t clock;
};
static_assert(sizeof(sCIspCmdIspClockSet) == 9);
ASSERT_OFFSET(sCIspCmdIspClockSet, clock, 8);

// An accelerator's ring pair: the read and the write ring, and the register that notifies it.
struct [[gnu::packed]] sCIspCmdRingEndpoint {
    uint32_t readAddress;
    uint32_t readLength;
    uint32_t writeAddress;
    uint32_t writeLength;
    uint32_t notifierAddress;
    uint32_t notifierValue;
};
static_assert(sizeof(sCIspCmdRingEndpoint) == 24);
ASSERT_OFFSET(sCIspCmdRingEndpoint, writeAddress, 8);
ASSERT_OFFSET(sCIspCmdRingEndpoint, notifierAddress, 16);

// CISP_CMD_IPC_ENDPOINT_SET and _UNSET: the neural accelerator's endpoint and its rings.
struct [[gnu::packed]] sCIspCmdIpcEndpoint {
    sCIspControllerCmdHdr hdr;
    uint32_t endpoint;  // the unset's; the set's frame carries no endpoint
    sCIspCmdRingEndpoint rings;
};
static_assert(sizeof(sCIspCmdIpcEndpoint) == 36);
ASSERT_OFFSET(sCIspCmdIpcEndpoint, endpoint, 8);
ASSERT_OFFSET(sCIspCmdIpcEndpoint, rings, 12);

// CISP_CMD_CH_MC_ACCELERATE_SET: the host's acceleration vector, 16.16 fixed point.
struct [[gnu::packed]] sCIspCmdMotionAccelerate {
    sCIspControllerCmdHdr hdr;
    uint64_t timestamp;
    int32_t x, y, z;
};
static_assert(sizeof(sCIspCmdMotionAccelerate) == 28);
ASSERT_OFFSET(sCIspCmdMotionAccelerate, timestamp, 8);
ASSERT_OFFSET(sCIspCmdMotionAccelerate, x, 16);

// CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET: the motion coprocessor's endpoint and its rings.
struct [[gnu::packed]] sCIspCmdMotionEndpointSet {
    sCIspControllerCmdHdr hdr;
    uint32_t endpoint;
    uint8_t reserved12[8];
    sCIspCmdRingEndpoint rings;
};
static_assert(sizeof(sCIspCmdMotionEndpointSet) == 44);
ASSERT_OFFSET(sCIspCmdMotionEndpointSet, endpoint, 8);
ASSERT_OFFSET(sCIspCmdMotionEndpointSet, rings, 20);

// CISP_CMD_SPMI_READ and _WRITE: a read answers the data word and both the result.
struct [[gnu::packed]] sCIspCmdSpmi {
    sCIspControllerCmdHdr hdr;
    uint16_t bus;
    uint8_t slave;
    uint8_t reserved11;
    uint16_t address;
    uint8_t addressLength;
    uint8_t reserved15;
    uint32_t data;
    uint8_t dataLength;
    uint8_t reserved21[3];
    uint32_t result;
};
static_assert(sizeof(sCIspCmdSpmi) == 28);
ASSERT_OFFSET(sCIspCmdSpmi, bus, 8);
ASSERT_OFFSET(sCIspCmdSpmi, slave, 10);
ASSERT_OFFSET(sCIspCmdSpmi, address, 12);
ASSERT_OFFSET(sCIspCmdSpmi, addressLength, 14);
ASSERT_OFFSET(sCIspCmdSpmi, data, 16);
ASSERT_OFFSET(sCIspCmdSpmi, dataLength, 20);
ASSERT_OFFSET(sCIspCmdSpmi, result, 24);

// CISP_CMD_SET_ISP_SPMI_BASE: the configuration base and the count of the buses' bases (a
// double word each) that follow.
struct [[gnu::packed]] sCIspCmdSetIspSpmiBase {
    sCIspControllerCmdHdr hdr;
    uint64_t configurationBase;
    uint32_t reserved16;
    uint8_t buses;
    uint8_t reserved21[3];
};
static_assert(sizeof(sCIspCmdSetIspSpmiBase) == 24);
ASSERT_OFFSET(sCIspCmdSetIspSpmiBase, configurationBase, 8);
ASSERT_OFFSET(sCIspCmdSetIspSpmiBase, buses, 20);

// CISP_CMD_SET_DSID_CLR_REG_BASE: the four register bases, taken only from a frame of the
// record's own length.
struct [[gnu::packed]] sCIspCmdSetDsIdClrRegBase {
    sCIspControllerCmdHdr hdr;
    uint32_t base[4];
    uint8_t reserved24[16];
};
static_assert(sizeof(sCIspCmdSetDsIdClrRegBase) == 40);
ASSERT_OFFSET(sCIspCmdSetDsIdClrRegBase, base, 8);

// CISP_CMD_MULTICAM_ZOOM: a count, then up to six entries of a channel and its back-end,
// auxiliary and YCC factors (1/1024, 1024 = 1x). The frame carries the entries it counts.
struct [[gnu::packed]] sCIspCmdMultiCamZoomEntry {
    uint16_t channel;
    uint16_t factor[3];
};
struct [[gnu::packed]] sCIspCmdMultiCamZoom {
    static constexpr size_t kEntries = 6;
    sCIspControllerCmdHdr hdr;
    uint16_t count;
    sCIspCmdMultiCamZoomEntry entry[kEntries];
};
static_assert(sizeof(sCIspCmdMultiCamZoomEntry) == 8);
static_assert(sizeof(sCIspCmdMultiCamZoom) == 58);
ASSERT_OFFSET(sCIspCmdMultiCamZoom, count, 8);
ASSERT_OFFSET(sCIspCmdMultiCamZoom, entry, 10);
