#pragma once

// The service framework: the table of service records, numbered messages with their contexts,
// lookups, data callbacks and notifications, and the framework's time, log and panic. Every
// feature of Vigil is a service: a record in the table and an object derived from SNXService.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/devices/platform.h"
#include "sensorhub/abi/packet.h"
#include "sensorhub/abi/status.h"

class SNXService;
class RunLoop;
class SharedMemoryEndpoint;
struct SNXMessageContext;

// A message argument: a number or a pointer, as the message defines.
using SNXArg = uintptr_t;

struct SNXIovec {
    const void* base;
    uint64_t length;
};
uint32_t SNX_iovec_total_length(const SNXIovec* pieces, uint32_t count);

using SNXRecordHandler = void (*)(SNXService* object, SNXArg a, SNXArg b, SNXArg c, SNXArg d,
                                  SNXMessageContext* context, SNXArg e);

enum : uint32_t {
    kSNXRecordDisabled = 1u << 0,  // Init, probe or start failed, or it lost to a same-named one.
    kSNXRecordHidden = 1u << 1,    // Bound to no endpoint and not announced.
    kSNXRecordStarted = 1u << 2,
    kSNXRecordPrivate = 1u << 31,  // Not found by usage; listed after the others.
};
constexpr uint32_t kSNXUnassignedId = 0xffffffff;
constexpr uint32_t kSNXFirstId = 0x10000000;
constexpr uint16_t kSNXDefaultPriority = 100;

// Its address is the service handle.
struct SNXServiceRecord {
    const char* name;
    uint32_t flags;
    SNXRecordHandler handler;
    SNXService* object;
    uint16_t priority;
    uint16_t callbacks;  // First entry of the data-callback pool; 0 for none.
    uint32_t id;
    uint32_t type;  // Four-character code answered as property 48.
};

// A message's completion: called exactly once with the status and the reply pieces.
using SNXCompletion = SNXStatus (*)(void* argument, SNXMessageContext* context, SNXStatus status,
                                    const SNXIovec* pieces, uint32_t count);

// Owned by the sender while the message is in flight.
struct SNXMessageContext {
    SNXCompletion completion = nullptr;
    void* argument = nullptr;
    uint32_t message = 0;
    const void* request = nullptr;
    uint64_t requestSize = 0;
    void* reply = nullptr;
    uint32_t replyCapacity = 0;
    uint32_t replySize = 0;
    uint64_t spare = 0;
};

// What a service fills for a data transaction (message 289).
struct SNXReplyDescriptor {
    void* buffer;
    uint32_t capacity;
    uint32_t length;
};

enum SNXMessage : uint32_t {
    kMsgReportDescriptor = 1,
    kMsgSetProperty = 4,
    kMsgGetReport = 6,
    kMsgSetReport = 7,
    kMsgGetProperty = 10,
    kMsgSetPropertyByName = 16,
    kMsgGetPropertyByName = 17,
    kMsgClientAdd = 25,
    kMsgClientRemove = 26,
    kMsgEndpointAttach = 256,
    kMsgInit = 257,
    kMsgProbe = 258,
    kMsgStart = 259,
    kMsgSystemReady = 260,
    kMsgEvent = 261,
    kMsgAnnounce = 262,
    kMsgEndpointPower = 264,
    kMsgEndpointStarted = 265,
    kMsgSendToEndpoint = 266,
    kMsgSpmiData = 267,
    kMsgHostData = 274,
    kMsgHostResponse = 275,
    kMsgAddSource = 277,
    kMsgRemoveSource = 278,
    kMsgReinitialise = 279,
    kMsgWriteData = 288,
    kMsgTransactData = 289,
};

// Broadcast events (message 261).
enum : uint32_t {
    kEventPropertyChanged = 1,
    kEventSampleNotice = 2,
    kEventSystickWatchdog = 8,
    kEventCameraLink = 9,
    kEventBmuLink = 10,
};

constexpr uint32_t kSNXReplyBufferSize = 228;
constexpr uint32_t kSNXMaxPropertySize = 252;
constexpr uint32_t kSNXNotifyFrameSize = 256;

// The table of records, set once by the image's static construction.
void SNX_set_service_table(std::span<SNXServiceRecord> table);
std::span<SNXServiceRecord> SNX_service_table();
// The public table that start-up builds.
std::span<SNXServiceRecord* const> SNX_public_services();
void SNX_build_public_table();

SNXStatus SNX_service_send_message(SNXServiceRecord* record, uint32_t message, SNXArg a = 0,
                                   SNXArg b = 0, SNXArg c = 0, SNXArg d = 0, SNXArg e = 0);
inline SNXStatus SNX_service_call(SNXServiceRecord* record, uint32_t message, SNXArg a = 0,
                                  SNXArg b = 0, SNXArg c = 0, SNXArg d = 0, SNXArg e = 0) {
    return SNX_service_send_message(record, message, a, b, c, d, e);
}
// Message 1, 10 and the commands: request data and size, reply buffer and in/out size.
inline SNXStatus SNX_service_command(SNXServiceRecord* record, uint32_t message, const void* data,
                                     uint32_t size, void* reply = nullptr,
                                     uint32_t* replySize = nullptr, void* client = nullptr) {
    return SNX_service_send_message(
        record, message, reinterpret_cast<SNXArg>(data), size, reinterpret_cast<SNXArg>(reply),
        reinterpret_cast<SNXArg>(replySize), reinterpret_cast<SNXArg>(client));
}

int SNX_service_find(uint32_t usagePage, uint32_t usage, SNXServiceRecord** out);
int SNX_service_find_by_name(const char* name, SNXServiceRecord** out);
int SNX_service_find_by_id(uint32_t id, SNXServiceRecord** out);
SNXServiceRecord* SNX_service_named(const char* name);

SNXStatus SNX_service_set_property(SNXServiceRecord* record, uint32_t id, const void* value,
                                   uint32_t size, void* client);
SNXStatus SNX_service_get_property(SNXServiceRecord* record, uint32_t id, void* out, uint32_t* size,
                                   void* client);
SNXStatus SNX_service_write_data(SNXServiceRecord* record, const void* data, uint32_t size,
                                 void* client);
SNXStatus SNX_service_transact_data(SNXServiceRecord* record, uint32_t tag, const void* data,
                                    uint32_t size, void* client, void* reply, uint32_t capacity);

// Data callbacks: (argument, record, header, header length, data, data length, flags).
using SNXDataCallback = void (*)(SNXArg argument, SNXServiceRecord* record, const void* header,
                                 uint32_t headerLength, const void* data, uint32_t length,
                                 uint32_t flags);
SNXStatus SNX_service_register_data_callback(SNXServiceRecord* record, SNXDataCallback callback,
                                             SNXArg argument, SNXArg context);
void SNX_service_unregister_endpoint_callback(SNXServiceRecord* record, SNXArg argument,
                                              SNXArg context);
// Gives back every data callback of a record that goes away (the records of a test).
void SNX_service_release_callbacks(SNXServiceRecord* record);
// A notification is copied into one frame unless its code passes the data by reference; one
// larger than the frame stops the program, so data from a peer is measured against this first.
bool SNX_notification_fits(uint32_t code, uint32_t size);
void SNX_service_notify_clients(SNXServiceRecord* record, uint32_t code, uint32_t flags,
                                uint64_t timestamp, const void* data, uint32_t size);
void SNX_service_notify_data(SNXServiceRecord* record, uint32_t flags, uint64_t timestamp,
                             const void* data, uint32_t size);
void SNX_service_broadcast(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d);

// Calls every callback of `record` whose context is `key` (the first match) with each packet.
// Returns whether one matched. Used by the sensor controllers' per-client delivery.
bool SNX_service_deliver_to(SNXServiceRecord* record, SNXArg key, const void* packet,
                            uint32_t length, uint32_t flags);
// Calls the first callback of `record`, other than its endpoint's, whose context points at a
// subscription whose first byte is `type`. Returns whether one was called.
bool SNX_service_deliver_to_subscriber(SNXServiceRecord* record, uint8_t type, const void* header,
                                       const void* data, uint32_t length, uint32_t flags);
// A notification of the callback pool: lists do not change while one is running.
void SNX_callback_pool_begin();
void SNX_callback_pool_end();

SNXStatus SNX_message_complete(SNXMessageContext* context, SNXStatus status, const SNXIovec* pieces,
                               uint32_t count);
SNXStatus SNX_message_complete_buffer(SNXMessageContext* context, SNXStatus status,
                                      const void* buffer, uint32_t size);
SNXStatus SNX_message_already_completed(void* argument, SNXMessageContext* context,
                                        SNXStatus status, const SNXIovec* pieces, uint32_t count);

// The data callback that forwards a service's packets to its endpoint.
void SNX_endpoint_forward_data(SNXArg endpoint, SNXServiceRecord* record, const void* header,
                               uint32_t headerLength, const void* data, uint32_t length,
                               uint32_t flags);
SNXStatus SNX_endpoint_send(SharedMemoryEndpoint* endpoint, SNXServiceRecord* record,
                            const SNXIovec* pieces, uint32_t count);

// Calls of a piece of code and their durations, in system-timer ticks.
struct SNXTimingRecord {
    uint32_t calls;
    uint32_t longest;
    uint64_t total;
    uint64_t start;
    uint64_t end;

    void add(uint64_t from, uint64_t to) {
        const uint64_t duration = to - from;
        calls++;
        if (static_cast<uint32_t>(duration) > longest)
            longest = static_cast<uint32_t>(duration);
        total += duration;
        start = from;
        end = to;
    }
};

// Time in µs of the system timer: the time base of every timestamp.
uint64_t SNX_get_current_timestamp();

[[noreturn]] void SNX_panic_with_location(const char* file, uint32_t line, uint64_t value);
[[noreturn]] void SNX_panic_with_message(const char* file, uint32_t line, const char* text);
// Stops the program with the caller's file and line.
#define SNX_PANIC(file, value) SNX_panic_with_location(file, __LINE__, value)

// Writes the line through the kit log, only while the kit runs (power state 33).
[[gnu::format(printf, 4, 5)]] void SNX_log(uint32_t level, const char* file, uint32_t line,
                                           const char* format, ...);

// The assertion record "[%s:%d] Tollgate: %s error: %x" (level 5) for a failed check; returns
// the status so that callers can write `return SNX_tollgate("Torvex", 64, kSNXErrorNotReady);`.
SNXStatus SNX_tollgate(const char* file, uint32_t line, SNXStatus status);

// Reads a little-endian value from a request that is known to be long enough.
template <typename T>
T SNX_read(const void* data, size_t offset = 0) {
    T value;
    __builtin_memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof value);
    return value;
}
template <typename T>
void SNX_write(void* data, const T& value, size_t offset = 0) {
    __builtin_memcpy(static_cast<uint8_t*>(data) + offset, &value, sizeof value);
}

// A u32 property answer: 0xe00002c2 when the buffer is too small.
SNXStatus SNX_reply_u32(void* out, uint32_t* size, uint32_t value);
// Fills a sub-packet header; a null header is ignored.
void SNX_subpacket_header_init(SNXSubPacketHeader* header, uint32_t code, uint32_t length,
                               uint32_t type = kSubPacketData, uint32_t tag = 0);
void SNX_packet_header_init(SNXPacketHeader* header, uint16_t sequence, uint64_t timestamp);

// The calibration boot flag (`nCal`) that the sensor services read.
extern uint8_t gSNXCalibrationBoot;
