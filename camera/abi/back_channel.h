#pragma once

// The frames that the firmware starts on the IO_T2H channel: notifications, trace batches,
// power-control and memory-cache requests and the general request with host buffers (file
// reads and writes). Each begins as a command frame; the host answers it in place.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// A notification that names a channel (CISP_CMD_CH_FRAMEDONE_TIMEOUT,
// CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED).
struct sCIspChannelNotification {
    sCIspControllerCmdHdr hdr;
    uint32_t channel;
};
static_assert(sizeof(sCIspChannelNotification) == 12);

// CISP_CMD_CH_ERROR_NOTIFICATION: three words of the reporter's.
struct sCIspErrorNotification {
    sCIspControllerCmdHdr hdr;
    uint32_t words[3];
};
static_assert(sizeof(sCIspErrorNotification) == 20);

// CISP_CMD_CH_POWER_CONTROL.
struct sCIspPowerControl {
    sCIspControllerCmdHdr hdr;
    uint32_t reserved;
    uint32_t state;  // bit 0: the power state asked for
};
static_assert(sizeof(sCIspPowerControl) == 16);
ASSERT_OFFSET(sCIspPowerControl, state, 12);

// One trace record, laid out as a CISP_CMD_CH_WAYMARK_NOTIFICATION frame.
struct sCIspTraceRecord {
    sCIspControllerCmdHdr hdr;
    uint32_t reserved0;
    uint16_t kindClass;  // (kind << 8) | class bit
    uint16_t reserved1;
    uint32_t event;
    uint32_t args[3];
    uint64_t ispTimeCode;
    uint64_t systemTimeUs;
};
static_assert(sizeof(sCIspTraceRecord) == 48);
ASSERT_OFFSET(sCIspTraceRecord, kindClass, 12);
ASSERT_OFFSET(sCIspTraceRecord, event, 16);
ASSERT_OFFSET(sCIspTraceRecord, args, 20);
ASSERT_OFFSET(sCIspTraceRecord, ispTimeCode, 32);
ASSERT_OFFSET(sCIspTraceRecord, systemTimeUs, 40);

inline constexpr uint32_t kCIspTraceRecordsPerGroup = 64;

// CISP_CMD_CH_WAYMARK_NOTIFICATION_GROUP: a batch of trace records.
struct sCIspTraceGroup {
    sCIspControllerCmdHdr hdr;
    uint32_t reserved;
    uint32_t count;  // 1 to 64
    sCIspTraceRecord records[kCIspTraceRecordsPerGroup];
};
static_assert(sizeof(sCIspTraceGroup) == 3088);
ASSERT_OFFSET(sCIspTraceGroup, count, 12);
ASSERT_OFFSET(sCIspTraceGroup, records, 16);

// The memory-cache streams, and the values the host may give one.
inline constexpr uint32_t kCIspMCacheStreams = 5;
inline constexpr uint32_t kCIspMCacheValues = 3;

// CISP_CMD_MCACHE_REQUEST: the host grants a size and up to three values.
struct sCIspMCacheRequest {
    sCIspControllerCmdHdr hdr;
    uint32_t stream;
    uint32_t size;
    uint32_t granted;  // answer
    uint32_t count;    // answer: values given, 0 to 3
    uint32_t values[kCIspMCacheValues];
};
static_assert(sizeof(sCIspMCacheRequest) == 36);
ASSERT_OFFSET(sCIspMCacheRequest, granted, 16);
ASSERT_OFFSET(sCIspMCacheRequest, values, 24);

// CISP_CMD_MCACHE_UPDATE.
struct sCIspMCacheUpdate {
    sCIspControllerCmdHdr hdr;
    uint32_t stream;
    uint32_t size;
    uint32_t granted;  // answer
};
static_assert(sizeof(sCIspMCacheUpdate) == 20);

// CISP_CMD_MCACHE_RELEASE.
struct sCIspMCacheRelease {
    sCIspControllerCmdHdr hdr;
    uint32_t stream;
};
static_assert(sizeof(sCIspMCacheRelease) == 12);

inline constexpr uint32_t kCIspRpcBuffers = 8;

// One buffer of the firmware's that the host reads or writes for a request.
struct sCIspRpcBuffer {
    uint32_t address;
    uint32_t zero;
    uint32_t size;
    uint32_t flags;
};
static_assert(sizeof(sCIspRpcBuffer) == 16);

// CISP_CMD_BACK_CHANNEL_RPC: a numbered request with its buffers; the host's result word comes
// back at +24.
struct sCIspBackChannelRpc {
    sCIspControllerCmdHdr hdr;
    uint32_t one;  // 1
    uint32_t request;
    uint32_t reserved0[2];
    uint32_t result;  // answer
    uint32_t reserved1[9];
    uint32_t bufferCount;  // 0 to 8
    sCIspRpcBuffer buffers[kCIspRpcBuffers];
};
static_assert(sizeof(sCIspBackChannelRpc) == 196);
ASSERT_OFFSET(sCIspBackChannelRpc, request, 12);
ASSERT_OFFSET(sCIspBackChannelRpc, result, 24);
ASSERT_OFFSET(sCIspBackChannelRpc, bufferCount, 64);
ASSERT_OFFSET(sCIspBackChannelRpc, buffers, 68);

// The requests of the file service; the first buffer is the file record, the second the data.
enum eCIspRpcRequest : uint32_t {
    kCIspRpcFileInfo = 4,
    kCIspRpcFileRead = 5,
    kCIspRpcFileWrite = 6,
};

inline constexpr uint32_t kCIspFileNameBytes = 192;

// The file record of a file request, in shared memory. Also `sCIspCmdBackChannelDbgRPCFileInfo`.
struct sCIspFileRecord {
    char name[kCIspFileNameBytes];
    uint32_t nameLength;
    // Read: offset, size. Write: size, append flag. Info: the caller's (the size comes back in
    // the first).
    uint32_t words[2];
    uint32_t result;  // the host's: 0 done
};
static_assert(sizeof(sCIspFileRecord) == 208);
ASSERT_OFFSET(sCIspFileRecord, nameLength, 192);
ASSERT_OFFSET(sCIspFileRecord, words, 196);
ASSERT_OFFSET(sCIspFileRecord, result, 204);
