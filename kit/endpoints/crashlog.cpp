// The crash log: the section registry, the kit's own sections and the writer.

#include "kit/endpoints/crashlog.h"

#include <algorithm>
#include <cstdio>

#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"

namespace {

constexpr uint32_t kMaximumDepth = 5;

struct crash_state {
    uint32_t depth = 0;
    uint32_t kind = 0;
    const PLX_register_frame* frame = nullptr;
    uint32_t frame_length = 0;
    const char* format = nullptr;
    va_list* arguments = nullptr;
    uint32_t second_kind = 0;
    const PLX_register_frame* second_frame = nullptr;
    std::byte* buffer = nullptr;
    size_t size = 0;
};

crash_state crash;
const plx_crashlog_transport* transport = nullptr;
plx_list<plx_crashlog_section> sections;
PLX_lock sections_lock;
bool kit_sections_registered = false;

size_t write_message(void*, std::span<std::byte> body) {
    if (!crash.format)
        return 0;
    constexpr uint32_t kTextFollows = 1;
    if (body.size() < sizeof(uint32_t) + 1) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    plx_crashlog_put(body, kTextFollows);
    auto* text = reinterpret_cast<char*>(body.data());
    int length = 0;
    if (crash.arguments) {
        va_list copy;
        va_copy(copy, *crash.arguments);
        length = std::vsnprintf(text, body.size(), crash.format, copy);
        va_end(copy);
    } else {
        length = std::snprintf(text, body.size(), "%s", crash.format);
    }
    return sizeof(uint32_t) + std::min<size_t>(std::max(length, 0) + 1, body.size());
}

size_t write_version(void*, std::span<std::byte> body) {
    constexpr size_t kUuid = sizeof(PLX_config.uuid);
    if (body.size() <= kUuid) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    std::copy_n(reinterpret_cast<const std::byte*>(PLX_config.uuid.data()), kUuid, body.data());
    auto* text = reinterpret_cast<char*>(body.data() + kUuid);
    const int length = std::snprintf(text, body.size() - kUuid, "Pelmo: %s - Client: %s",
                                     PLX_kit_version_string, PLX_config.version);
    return kUuid + std::min<size_t>(std::max(length, 0) + 1, body.size() - kUuid);
}

size_t write_time(void*, std::span<std::byte> body) {
    return plx_crashlog_put(body, PLX_timebase_get_time()) ? sizeof(uint64_t) : 0;
}

size_t write_registers(void*, std::span<std::byte> body) {
    constexpr size_t kLength = sizeof(PLX_crashlog_registers) + PLX_REGISTER_FRAME_LENGTH;
    if (body.size() < kLength) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    const PLX_register_frame* frame = crash.depth ? crash.frame : nullptr;
    PLX_crashlog_registers head{.kind_and_flags = crash.depth ? crash.kind : 0,
                                .frame_length = frame ? PLX_REGISTER_FRAME_LENGTH : 0};
    if (!frame)
        head.kind_and_flags |= PLX_crashlog_registers::kNoFrame;
    plx_crashlog_put(body, head);
    if (frame)
        std::copy_n(reinterpret_cast<const std::byte*>(frame), PLX_REGISTER_FRAME_LENGTH,
                    body.data());
    else
        std::fill_n(body.data(), PLX_REGISTER_FRAME_LENGTH, std::byte{0});
    return kLength;
}

size_t write_call_stack(void*, std::span<std::byte> body) {
    if (body.size() < sizeof(PLX_crashlog_call_stack)) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    // Before the first thread the current-thread pointer is a placeholder.
    constexpr uintptr_t kNoThreadYet = 4;
    const bool threads =
        reinterpret_cast<uintptr_t>(_plx_thread_get_current_thread_pointer()) != kNoThreadYet;
    const PLX_register_frame* frame = crash.depth ? crash.frame : nullptr;
    PLX_crashlog_call_stack head{
        .thread_id = threads ? PLX_thread_get_current_id() : PLX_NO_THREAD_ID,
        .flags = PLX_crashlog_call_stack::kWideAddresses};
    // Taken from the interrupt stack (EL1 with SP_EL1 selected).
    if (frame && (frame->psr & 0xC) && (frame->psr & 1))
        head.flags |= PLX_crashlog_call_stack::kInterruptContext;
    plx_crashlog_put(body, head);
    size_t count = 0;
    const size_t capacity = body.size() / sizeof(uint64_t);
    if (plx_arch_walk_frames(frame, reinterpret_cast<uint64_t*>(body.data()), capacity, &count) ==
        PLX_TOO_SMALL)
        plx_crashlog_mark_truncated();
    return sizeof(head) + count * sizeof(uint64_t);
}

}  // namespace

void plx_crashlog_set_transport(const plx_crashlog_transport* t) {
    transport = t;
}

uint32_t PLX_platform_crashlog_complete(void* buffer, size_t length) {
    if (PLX_config.hooks.crashlog_complete)
        return PLX_config.hooks.crashlog_complete(buffer, length);
    if (transport && transport->complete)
        return transport->complete(buffer, length);
    return PLX_NO_OBJECT;
}

PLX_status PLX_crashlog_register_section(uint32_t tag, uint32_t version, PLX_crashlog_writer writer,
                                         void* argument) {
    if (!writer)
        return PLX_BAD_ARGUMENT;
    // The kit's own sections lead every crash log, however early a driver or the scheduler
    // registers one of its own.
    plx_crashlog_register_kit_sections();
    auto* section = PLX_new<plx_crashlog_section>();
    if (!section)
        return PLX_NO_MEMORY;
    section->tag = tag;
    section->version = version;
    section->writer = writer;
    section->argument = argument;
    plx_lock_guard guard(sections_lock);
    sections.append(section);
    return PLX_OK;
}

void plx_crashlog_unregister_section(uint32_t tag, PLX_crashlog_writer writer, void* argument) {
    plx_crashlog_section* found = nullptr;
    {
        plx_lock_guard guard(sections_lock);
        found = sections.find([&](const plx_crashlog_section* s) {
            return s->tag == tag && s->writer == writer && s->argument == argument;
        });
        if (found)
            sections.remove(found);
    }
    PLX_delete(found);
}

void plx_crashlog_register_kit_sections() {
    {
        plx_lock_guard guard(sections_lock);
        if (kit_sections_registered)
            return;
        kit_sections_registered = true;
    }
    PLX_crashlog_register_section(PLX_SECTION_MESSAGE, 0x101, write_message, nullptr);
    PLX_crashlog_register_section(PLX_SECTION_VERSION, 0x200, write_version, nullptr);
    PLX_crashlog_register_section(PLX_SECTION_TIME, 0x100, write_time, nullptr);
    PLX_crashlog_register_section(PLX_SECTION_REGISTERS, 0x400, write_registers, nullptr);
    PLX_crashlog_register_section(PLX_SECTION_CALL_STACK, 0x400, write_call_stack, nullptr);
}

PLX_status plx_crashlog_set_buffer(void* buffer, size_t size) {
    if (!buffer && size)
        return PLX_BAD_ARGUMENT;
    if (buffer && size < PLX_CRASHLOG_MINIMUM_SIZE)
        return PLX_TOO_SMALL;
    if (buffer)
        std::fill_n(static_cast<std::byte*>(buffer), size, std::byte{PLX_CRASHLOG_FILL});
    plx_interrupts_off off;
    crash.buffer = static_cast<std::byte*>(buffer);
    crash.size = buffer ? size : 0;
    return PLX_OK;
}

PLX_status PLX_crashlog_init() {
    plx_crashlog_register_kit_sections();
    const PLX_crashlog_config& config = PLX_config.crashlog;
    void* buffer = config.local_buffer;
    if (!buffer) {
        buffer = PLX_malloc(config.requested_size);
        if (!buffer)
            return PLX_NO_MEMORY;
    }
    if (config.requested_size < PLX_CRASHLOG_MINIMUM_SIZE) {
        if (buffer != config.local_buffer)
            PLX_free(buffer);
        return PLX_TOO_SMALL;
    }
    return plx_crashlog_set_buffer(buffer, config.requested_size);
}

bool plx_crashlog_in_progress() {
    return crash.depth != 0;
}

void plx_crashlog_clear() {
    plx_interrupts_off off;
    if (crash.depth || !crash.buffer)
        return;
    std::fill_n(crash.buffer, sizeof(PLX_crashlog_header), std::byte{0});
    PLX_cache_clean(crash.buffer, sizeof(PLX_crashlog_header));
    crash.kind = crash.second_kind = 0;
    crash.frame = crash.second_frame = nullptr;
}

PLX_status plx_crashlog_write(uint32_t kind, const PLX_register_frame* frame, const char* format,
                              va_list* arguments) {
    const bool were_enabled = PLX_disable_interrupts();
    if (crash.depth >= kMaximumDepth)
        for (;;) {
        }
    const uint32_t depth = ++crash.depth;
    if (depth == 1) {
        crash.kind = kind;
        crash.frame = frame;
        crash.frame_length = PLX_REGISTER_FRAME_LENGTH;
        crash.format = format;
        crash.arguments = arguments;
    } else if (depth == 2) {
        crash.second_kind = kind;
        crash.second_frame = frame;
    }
    if (!crash.buffer) {
        // A request of the host's must not leave the crash state behind: the next real crash
        // would be taken for a second one and leave no log.
        if (depth == 1 && kind >= PLX_CRASH_HOST_SNAPSHOT)
            crash.depth = 0;
        PLX_restore_interrupts(were_enabled);
        return PLX_NO_OBJECT;
    }
    std::span<std::byte> buffer(crash.buffer, crash.size);
    auto* header = reinterpret_cast<PLX_crashlog_header*>(crash.buffer);

    if (depth > 1) {
        // A crash while the first log was being written: note it in that log and send it again.
        if (depth == 2 && header->magic == PLX_CRASHLOG_MAGIC) {
            header->second_kind = kind;
            header->flags |= PLX_crashlog_header::kSecondCrash;
            if (frame)
                header->second_pc = frame->pc;
            if (header->flags & PLX_crashlog_header::kWriting)
                plx_crashlog_finish(buffer);
            PLX_cache_clean(crash.buffer, crash.size);
            PLX_platform_crashlog_complete(crash.buffer, crash.size);
        }
        return PLX_OK;
    }

    if (transport && transport->begin)
        transport->begin();
    if (PLX_config.hooks.crashlog_begin)
        PLX_config.hooks.crashlog_begin();
    plx_crashlog_set_collecting(true);
    const size_t used = plx_crashlog_compose(buffer, kind, sections);
    plx_crashlog_set_collecting(false);
    PLX_cache_clean(crash.buffer, used);
    PLX_platform_crashlog_complete(crash.buffer, used);

    if (crash.depth != 1)
        for (;;) {
        }
    if (kind >= PLX_CRASH_HOST_SNAPSHOT)
        crash.depth = 0;
    crash.format = nullptr;
    crash.arguments = nullptr;
    PLX_restore_interrupts(were_enabled);
    return PLX_OK;
}

void _plx_arch_unhandled_exception(const PLX_register_frame* frame, uint32_t kind) {
    plx_crashlog_write(kind, frame, nullptr, nullptr);
}

void plx_crashlog_fatal() {
    plx_crashlog_write(PLX_CRASH_FATAL_STOP, nullptr, nullptr, nullptr);
    plx_platform_halt(PLX_HALT_FATAL);
}

void plx_crashlog_message_log(uint32_t kind) {
    plx_crashlog_write(kind, nullptr, "Message Log", nullptr);
    if (kind == PLX_CRASH_HOST_HALT)
        plx_platform_halt(PLX_HALT_FATAL);
}

uint32_t PLX_crashlog_get_crashlog_type() {
    return crash.kind == PLX_CRASH_OTHER_EXCEPTION ? 0 : crash.kind;
}

const PLX_register_frame* crashlog_get_exception_frame(uint64_t* length) {
    if (!crash.depth)
        return nullptr;
    if (length)
        *length = crash.frame_length;
    return crash.frame;
}
