#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kit/abi/crashlog.h"
#include "kit/abi/register_frame.h"
#include "kit/kernel/list.h"
#include "kit/status.h"

// Fills in a section's body and returns its length. Runs with interrupts masked, in a firmware
// that may be broken: it takes no lock and allocates nothing.
using PLX_crashlog_writer = size_t (*)(void* argument, std::span<std::byte> body);

// A registered section writer.
struct plx_crashlog_section {
    uint32_t tag;
    uint32_t version;
    PLX_crashlog_writer writer;
    void* argument;
    plx_crashlog_section* next;
    plx_crashlog_section** link;
};

// Lays the header, every section of `sections` in order and the trailer into `buffer`, which is at
// least PLX_CRASHLOG_MINIMUM_SIZE bytes. Returns the used length.
size_t plx_crashlog_compose(std::span<std::byte> buffer, uint32_t kind,
                            const plx_list<plx_crashlog_section>& sections);
// Ends a log that a crash interrupted: the header is copied behind what was written, if it fits.
void plx_crashlog_finish(std::span<std::byte> buffer);
// Inside a crash: whether a writer ran out of room.
bool plx_crashlog_truncated();
void plx_crashlog_set_collecting(bool on);

PLX_status PLX_crashlog_register_section(uint32_t tag, uint32_t version, PLX_crashlog_writer writer,
                                         void* argument);
void plx_crashlog_unregister_section(uint32_t tag, PLX_crashlog_writer writer, void* argument);
void plx_crashlog_register_kit_sections();

// For a writer that ran out of room.
void plx_crashlog_mark_truncated();

// Copies `value` to the front of `body` and steps past it, or marks the log truncated.
template <typename T>
bool plx_crashlog_put(std::span<std::byte>& body, const T& value) {
    if (body.size() < sizeof(T)) {
        plx_crashlog_mark_truncated();
        return false;
    }
    std::memcpy(body.data(), &value, sizeof(T));
    body = body.subspan(sizeof(T));
    return true;
}

// For a firmware that keeps the log in its own memory and has no endpoint 1.
PLX_status PLX_crashlog_init();
PLX_status plx_crashlog_set_buffer(void* buffer, size_t size);
// Forgets the last log, unless a crash is being handled.
void plx_crashlog_clear();

// `format` and `arguments` may be null together.
PLX_status plx_crashlog_write(uint32_t kind, const PLX_register_frame* frame, const char* format,
                              va_list* arguments);
void _plx_arch_unhandled_exception(const PLX_register_frame* frame, uint32_t kind);
[[noreturn]] void plx_crashlog_fatal();
void plx_crashlog_message_log(uint32_t kind);

bool plx_crashlog_in_progress();
uint32_t PLX_crashlog_get_crashlog_type();
const PLX_register_frame* crashlog_get_exception_frame(uint64_t* length);
// The message of the crash being handled, cut to fit. Returns its full length.
size_t plx_crashlog_format_message(std::span<char> out);

// Called with interrupts masked once a log is in the buffer: tells the host where it is, through
// the firmware's own hook, or else the crash-log endpoint's.
uint32_t PLX_platform_crashlog_complete(void* buffer, size_t length);

// What the crash-log endpoint adds around a log: making the host's buffer reachable before it is
// written, and telling the host after.
struct plx_crashlog_transport {
    void (*begin)();
    uint32_t (*complete)(void* buffer, size_t length);
};
void plx_crashlog_set_transport(const plx_crashlog_transport* transport);

// Endpoint 1.
PLX_status plx_crashlog_ep_init();
