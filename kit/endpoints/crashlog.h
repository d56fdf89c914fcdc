#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kit/abi/crashlog.h"
#include "kit/abi/register_frame.h"
#include "kit/status.h"

// Fills in a section's body and returns its length. Runs with interrupts masked, in a firmware
// that may be broken: it takes no lock and allocates nothing.
using PLX_crashlog_writer = size_t (*)(void* argument, std::span<std::byte> body);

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

// Endpoint 1.
PLX_status plx_crashlog_ep_init();
PLX_status plx_crashlog_ep_complete(void* buffer, size_t length);
