#include <algorithm>
#include <bit>

#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/tracekit.h"
#include "kit/kernel/tracekit_stream.h"

// The stream of trace words. An event word has bit 0 set; a word with bit 0 clear continues the
// value of the event before it, 31 bits at a time from the least significant. After the buffer
// wraps, the next event is preceded by the time of the last one so that a reader can resume.

namespace {

struct stream_state {
    uint32_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t index = 0;
    PLX_tracekit_flush flush = nullptr;
    bool resync = false;
    bool switch_words = false;
    bool masking_words = false;
    bool user_strings = false;
    bool paused = false;
    bool masked_written = false;  // The last masking word written said "masked".
    uint32_t previous_id = 0;
    uint64_t last_event = 0;
} words;

bool buffer_available() {
    return PLX_config.tracelist & PLX_TRACEKIT_BUFFER;
}

constexpr uint32_t kSwitchWord = 0x1;       // Bits 3-10 previous id, 11-31 delta.
constexpr uint32_t kUnmaskedWord = 0x3;     // Bits 4-31 delta.
constexpr uint32_t kMaskedWord = 0xB;       // Bits 4-31 delta.
constexpr uint32_t kVectorWord = 0x0F;      // Bits 6-31 vector.
constexpr uint32_t kTimeBaseWord = 0x1F;    // Bits 6-31 low bits of the tick.
constexpr uint32_t kUserStringWord = 0x05;  // Bits 8-15 delta bits, 16-23 length.
constexpr size_t kMaximumUserString = 255;

void store(uint32_t word) {
    words.buffer[words.index++] = word;
    if (words.index == words.capacity) {
        if (words.flush)
            words.flush(words.buffer, words.capacity);
        words.index = 0;
        words.resync = true;
    }
}

void store_rest(uint64_t rest) {
    for (; rest; rest >>= 31)
        store(static_cast<uint32_t>(rest & 0x7FFFFFFF) << 1);
}

// An event word whose field of `width` bits at `shift` holds the low bits of `value`.
void write_event(uint32_t low, uint32_t shift, uint64_t value) {
    if (words.resync) {
        words.resync = false;
        write_event(kTimeBaseWord, 6, words.last_event);
    }
    const uint32_t width = 32 - shift;
    store(low | static_cast<uint32_t>(value << shift));
    store_rest(value >> width);
}

bool recording() {
    return words.buffer && !words.paused;
}

uint32_t context_id(plx_trace_context context) {
    switch (context) {
    case PLX_CONTEXT_THREAD:
        return plx_scheduler.current->id;
    case PLX_CONTEXT_KERNEL:
        return PLX_TRACEKIT_ID_KERNEL;
    case PLX_CONTEXT_INTERRUPT:
        return PLX_TRACEKIT_ID_INTERRUPT;
    default:
        return PLX_TRACEKIT_ID_IDLE;
    }
}

void write_masking(bool masked, uint64_t now) {
    if (masked == words.masked_written)
        return;
    words.masked_written = masked;
    if (!recording() || !words.masking_words)
        return;
    write_event(masked ? kMaskedWord : kUnmaskedWord, 4, now - words.last_event);
    words.last_event = now;
}

void write_vector(uint32_t vector) {
    if (recording())
        write_event(kVectorWord, 6, vector & 0x3FFFFFF);
}

void stream_transition(plx_trace_context, plx_trace_context to, bool, bool count, uint64_t now) {
    write_masking(false, now);
    if (recording() && words.switch_words) {
        write_event(kSwitchWord | (words.previous_id & 0xFF) << 3, 11, now - words.last_event);
        words.previous_id = context_id(to);
        words.last_event = now;
    }
    if (count)
        write_masking(true, now);
}

// The controller clears its current vector after each handler, before the interrupt context is
// left, so the vector word is written from its dispatch, once for each vector served.
void write_served(PLX_dev* device) {
    plx_icu& controller = *static_cast<plx_icu*>(device);
    const PLX_interrupt_spec vector = controller.current_vector();
    if (controller.is_current(vector))
        write_vector(vector);
}

constexpr plx_trace_stream_hooks kStreamHooks{
    .transition = stream_transition, .masking = write_masking, .served = write_served};

}  // namespace

void _plx_tracekit_add_trace_vector_event(uint32_t vector) {
    if (!plx_trace_stream)
        return;
    const bool were_enabled = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    write_vector(vector);
    if (were_enabled)
        platform::EnableInterrupts();
}

// Installing a buffer starts the context-switch words; the first event carries the time base.
PLX_status PLX_tracekit_trace_buffer_install(std::span<uint32_t> buffer, PLX_tracekit_flush flush) {
    if (!buffer_available())
        return PLX_OK;
    const bool were_enabled = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    words.buffer = buffer.empty() ? nullptr : buffer.data();
    words.capacity = static_cast<uint32_t>(std::min<size_t>(buffer.size(), UINT32_MAX));
    words.index = 0;
    words.flush = flush;
    words.resync = true;
    words.switch_words = words.buffer != nullptr;
    words.previous_id = plx_tracekit_current_context() == PLX_CONTEXT_NONE
                            ? PLX_TRACEKIT_ID_IDLE
                            : context_id(plx_tracekit_current_context());
    words.last_event = PLX_timebase_get_ticks();
    plx_trace_stream = words.buffer ? &kStreamHooks : nullptr;
    if (were_enabled)
        platform::EnableInterrupts();
    return PLX_OK;
}

PLX_status PLX_tracekit_trace_buffer_enable(uint32_t which, bool on) {
    if (!buffer_available())
        return PLX_OK;
    if (which == PLX_TRACE_MASKING_WORDS)
        words.masking_words = on;
    else if (which == PLX_TRACE_USER_STRINGS)
        words.user_strings = on;
    else
        return PLX_BAD_ARGUMENT;
    return PLX_OK;
}

PLX_status PLX_tracekit_trace_buffer_pause(bool on) {
    if (buffer_available())
        words.paused = on;
    return PLX_OK;
}

PLX_status PLX_tracekit_trace_buffer_add_user_string(const char* text, size_t length) {
    if (!buffer_available() || !words.user_strings)
        return PLX_OK;
    length = std::min(length, kMaximumUserString);
    const bool were_enabled = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    if (recording()) {
        const uint64_t now = PLX_timebase_get_ticks();
        const uint64_t delta = now - words.last_event;
        const auto bits = static_cast<uint32_t>(std::bit_width(delta));
        write_event(kUserStringWord | bits << 8 | static_cast<uint32_t>(length) << 16, 32, 0);
        store_rest(delta);
        for (size_t i = 0; i < length; i += 3) {
            uint32_t word = 0;
            for (size_t j = 0; j < 3 && i + j < length; ++j)
                word |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + j])) << (8 + 8 * j);
            store(word);
        }
        words.last_event = now;
    }
    if (were_enabled)
        platform::EnableInterrupts();
    return PLX_OK;
}
