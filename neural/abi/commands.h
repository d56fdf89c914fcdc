#pragma once

// The host's commands to Neuron on the channel "IO": every frame starts with the common 8-byte
// header, the controller answers in the same frame with the status word set, and the payloads
// below are the ones that the firmware reads or writes. All little-endian.

#include <cstddef>
#include <cstdint>

#include "neural/abi/program.h"

enum eCZneCmd : uint16_t {
    CZNE_CMD_START = 0x00,
    CZNE_CMD_STOP = 0x01,
    CZNE_CMD_RESET = 0x02,
    CZNE_CMD_CONFIG_GET = 0x03,
    CZNE_CMD_PRINT_ENABLE = 0x04,
    CZNE_CMD_REG_FILE_LOAD = 0x05,
    CZNE_CMD_BUILDINFO = 0x06,
    CZNE_CMD_TIMEPROFILE_START = 0x07,
    CZNE_CMD_TIMEPROFILE_STOP = 0x08,
    CZNE_CMD_TIMEPROFILE_SHOW = 0x09,
    CZNE_CMD_FW_RUN_MODE = 0x0A,
    CZNE_CMD_POWER_DOWN = 0x0B,
    CZNE_CMD_SET_ZNE_PMU_BASE = 0x0C,
    CZNE_CMD_SET_ZNE_RPC_CHECK_CMD = 0x0D,
    CZNE_CMD_RPC_ENABLE = 0x0E,
    CZNE_CMD_PLATFORM_INFO = 0x0F,
    CZNE_CMD_BOOT = 0x10,
    CZNE_CMD_PING = 0x11,
    CZNE_CMD_CONFIG_GET_EXT = 0x12,
    CZNE_CMD_POWER_DEVICE_ON = 0x13,
    CZNE_CMD_POWER_DEVICE_OFF = 0x14,
    CZNE_CMD_IPC_ENDPOINT_SET = 0x15,
    CZNE_CMD_IPC_ENDPOINT_UNSET = 0x16,
    CZNE_CMD_CH_INFO_GET = 0x17,
    CZNE_CMD_CH_BUFFER_RECYCLE_MODE_SET = 0x18,
    CZNE_CMD_CH_BUFFER_RECYCLE_START = 0x19,
    CZNE_CMD_CH_BUFFER_RECYCLE_STOP = 0x1A,
    CZNE_CMD_CH_BUFFER_RETURN = 0x1B,
    CZNE_CMD_CH_BUFFER_POOL_CONFIG_GET = 0x1C,
    CZNE_CMD_CH_BUFFER_POOL_CONFIG_SET = 0x1D,
    CZNE_CMD_CH_DATA_FILE_LOAD = 0x1E,
    CZNE_CMD_CH_PROPERTY_WRITE = 0x1F,
    CZNE_CMD_CH_PROPERTY_READ = 0x20,
    CZNE_CMD_TRACE_ENABLE = 0x21,
    CZNE_CMD_RESOURCE_INFO_GET = 0x22,
    CZNE_CMD_STATS_BUFFER_SIZE_GET = 0x23,
    CZNE_CMD_SUSPEND = 0x24,
    CZNE_CMD_DSID_SET = 0x25,
    CZNE_CMD_MCACHE_SIZE_GET = 0x26,
    CZNE_CMD_SECURE_MODE_START = 0x27,
    CZNE_CMD_SECURE_MODE_STOP = 0x28,
    CZNE_CMD_SET_ZNE_PMU_BASE2 = 0x29,
    CZNE_CMD_IPC_ENDPOINT_SET2 = 0x2A,
    CZNE_CMD_IPC_ENDPOINT_UNSET2 = 0x2B,
    CZNE_CMD_CH_ERROR_NOTIFICATION = 0x100,
    CZNE_CMD_CH_POWER_CONTROL = 0x101,
    CZNE_CMD_CH_WAYMARK_NOTIFICATION = 0x102,
    CZNE_CMD_CH_WAYMARK_NOTIFICATION_GROUP = 0x103,
    CZNE_CMD_CH_RESET_NOTIFICATION = 0x104,
    CZNE_CMD_LOAD_PROGRAM = 0x200,
    CZNE_CMD_UNLOAD_PROGRAM = 0x201,
    CZNE_CMD_CREATE_PROCESS = 0x202,
    CZNE_CMD_TERMINATE_PROCESS = 0x203,
    CZNE_CMD_PROCEDURE_CALL = 0x204,
    CZNE_CMD_LOAD_QFPP = 0x205,
    CZNE_CMD_UNLOAD_QFPP = 0x206,
    CZNE_CMD_PROGRAM_INTERFACE_VERSION_CHECK = 0x207,
    CZNE_CMD_PROGRAM_EVENT = 0x300,
    CZNE_CMD_USER_EVENT = 0x301,
    CZNE_CMD_DBG_EVENT = 0x302,
    CZNE_CMD_BACK_CHANNEL_RPC = 0x7000,
};

// The status word of a reply.
enum eCZneCmdStatus : uint16_t {
    kCZneStatusDone = 0,
    kCZneStatusFailed = 1,
    kCZneStatusRefused = 2,
};

// All ones in a program or process id: none, or refused.
inline constexpr uint32_t ECZneCmdId_Invalid = 0xFFFFFFFF;

struct sCZneCmdHeader {
    uint32_t hostWord;  // the host's own, returned as sent
    uint16_t id;
    uint16_t status;  // cleared on entry; the result in the reply
};
static_assert(sizeof(sCZneCmdHeader) == 8);

// The commands whose frame is the header alone (reset, profiling, power down, suspend).
struct sCZneCmdReset {
    sCZneCmdHeader header;
};
static_assert(sizeof(sCZneCmdReset) == 8);

struct sCZneCmdConfigGet {
    sCZneCmdHeader header;
    uint32_t timestampFrequency;  // Hz
    uint32_t channels;
};
static_assert(sizeof(sCZneCmdConfigGet) == 16);

struct sCZneCmdPrintEnable {
    sCZneCmdHeader header;
    uint32_t enable;  // in: the new flag; out: the previous one
};
static_assert(sizeof(sCZneCmdPrintEnable) == 12);

struct sCZneCmdBuildInfo {
    sCZneCmdHeader header;
    char environment[32];
    char linkTime[32];
    char release[32];
    char toolChainName[32];
    char toolChainVersion[32];
};
static_assert(sizeof(sCZneCmdBuildInfo) == 168);
static_assert(offsetof(sCZneCmdBuildInfo, toolChainVersion) == 0x88);

struct sCZneCmdWord {
    sCZneCmdHeader header;
    uint32_t value;  // mode (0x0A), PMU base (0x0C), identifier (0x0D), DSID (0x25), ...
};
static_assert(sizeof(sCZneCmdWord) == 12);

struct sCZneCmdRpcEnable {
    sCZneCmdHeader header;
    uint64_t value;
};

struct sCZneCmdPlatformInfo {
    sCZneCmdHeader header;
    uint32_t platformId;
    uint32_t revision;
    uint8_t unused[32];
};
static_assert(sizeof(sCZneCmdPlatformInfo) == 48);

struct sCZneCmdPowerDevice {
    sCZneCmdHeader header;
    uint32_t devicePower;
};
static_assert(sizeof(sCZneCmdPowerDevice) == 12);

struct sCZneCmdProperty {
    sCZneCmdHeader header;
    uint32_t channel;
    uint32_t property;
    uint32_t value;
};
static_assert(offsetof(sCZneCmdProperty, property) == 0x0C &&
              offsetof(sCZneCmdProperty, value) == 0x10);

struct sCZneCmdTraceEnable {
    sCZneCmdHeader header;
    uint32_t flags;
};
static_assert(sizeof(sCZneCmdTraceEnable) == 12);

struct sCZneCmdResourceInfo {
    sCZneCmdHeader header;
    uint32_t maxProgram;
    uint32_t maxProcess;
    uint32_t maxProcPerProg;
    uint32_t maxCallPerProcess;
    uint32_t maxRequestPerPriority;
};
static_assert(offsetof(sCZneCmdResourceInfo, maxRequestPerPriority) == 0x18);

struct sCZneCmdStatsBufferSizeV0 {
    sCZneCmdHeader header;
    uint32_t programId;
    uint32_t size;  // out
};
static_assert(sizeof(sCZneCmdStatsBufferSizeV0) == 16);

struct sCZneCmdStatsBufferSize {
    sCZneCmdHeader header;
    uint32_t programId;
    uint32_t size;  // out
    uint64_t logEvents;
    uint64_t dbgEvents;  // at 0x18: its low word is the debug-event total when valid
    uint32_t flags;      // bit 0: the counts are valid
    uint32_t reserved;
};
static_assert(sizeof(sCZneCmdStatsBufferSize) == 40);
static_assert(offsetof(sCZneCmdStatsBufferSize, dbgEvents) == 0x18 &&
              offsetof(sCZneCmdStatsBufferSize, flags) == 0x20);

struct sCZneCmdMCacheSize {
    sCZneCmdHeader header;
    uint32_t size;
};

struct sCZneCmdPmuBase2 {
    sCZneCmdHeader header;
    uint64_t base;
};
static_assert(sizeof(sCZneCmdPmuBase2) == 16);

// IPC_ENDPOINT_SET2 and UNSET2: packed, the 64-bit fields lie at 4-byte offsets.
struct [[gnu::packed]] sCZneCmdIpcEndpoint {
    sCZneCmdHeader header;
    uint32_t endpoint;
    uint64_t readRing;
    uint32_t readRingLength;
    uint64_t writeRing;
    uint32_t writeRingLength;
    uint64_t doorbellRegister;
    uint32_t doorbellBit;
};
static_assert(sizeof(sCZneCmdIpcEndpoint) == 0x30);
static_assert(offsetof(sCZneCmdIpcEndpoint, readRing) == 0x0C &&
              offsetof(sCZneCmdIpcEndpoint, readRingLength) == 0x14 &&
              offsetof(sCZneCmdIpcEndpoint, writeRing) == 0x18 &&
              offsetof(sCZneCmdIpcEndpoint, writeRingLength) == 0x20 &&
              offsetof(sCZneCmdIpcEndpoint, doorbellRegister) == 0x24 &&
              offsetof(sCZneCmdIpcEndpoint, doorbellBit) == 0x2C);

struct sCZneCmdUnloadProgram {
    sCZneCmdHeader header;
    uint32_t programId;
};

struct sCZneCmdCreateProcess {
    sCZneCmdHeader header;
    uint32_t programId;
    uint32_t processId;  // out: the new process, or all ones
};
static_assert(sizeof(sCZneCmdCreateProcess) == 16);

struct sCZneCmdTerminateProcess {
    sCZneCmdHeader header;
    uint32_t programId;
    uint32_t processId;
};

// LOAD_QFPP and UNLOAD_QFPP: the package's buffer.
struct sCZneCmdQFPP {
    sCZneCmdHeader header;
    sCZneBufferDescriptor package;
};
static_assert(offsetof(sCZneCmdQFPP, package) + offsetof(sCZneBufferDescriptor, buffer) == 0x14);
static_assert(offsetof(sCZneCmdQFPP, package) + offsetof(sCZneBufferDescriptor, size) == 0x1C);

struct sCZneVersion {
    int16_t major;
    int16_t minor;
};

struct sCZneCmdInterfaceVersionCheck {
    sCZneCmdHeader header;
    sCZneVersion expected_ver;
    uint32_t answered;    // out: 1
    uint32_t compatible;  // out: bit 0
};
static_assert(offsetof(sCZneCmdInterfaceVersionCheck, answered) == 0x0C &&
              offsetof(sCZneCmdInterfaceVersionCheck, compatible) == 0x10);

// The program interface this firmware speaks.
inline constexpr int16_t kNxrInterfaceMajor = 1;
inline constexpr int16_t kNxrInterfaceMinor = 0;

// The limits that RESOURCE_INFO_GET reports.
inline constexpr uint32_t kMaxHostPrograms = 240;
inline constexpr uint32_t kMaxHostProcesses = 496;
inline constexpr uint32_t kMaxProcedurePerProgram = 32;
inline constexpr uint32_t kMaxCallPerProcess = 32;
inline constexpr uint32_t kMaxRequestPerPriority = 128;
inline constexpr uint32_t kMCacheSize = 0x300000;

// Property groups of CH_PROPERTY_WRITE (bits 8 to 15 of the property id).
enum : uint32_t {
    kPropertyGroupController = 0x0000,
    kPropertyGroupProgramManager = 0x1000,
    kPropertyGroupCallManager = 0x1100,
    kPropertyGroupEngine = 0x1200,
    kPropertyGroupDebugEvents = 0x1300,
    kPropertyGroupBackChannel = 0x1600,
};
