// Channel operations over the SCM sequencer: programs and rings from plain element arrays, and
// one sample at a time out of the ring.

#include <algorithm>
#include <cstring>

#include "kit/devices/icu.h"
#include "kit/devices/scm.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "platform/arithmetic.h"

namespace {

// Loads a program and a sample ring into a sequencer channel, starts it, copies samples out one by
// one and stops it again. Configuring builds both buffers in zeroed whole pages and hands them to
// the driver's method table; starting adds the trigger and run steps on top. Reading depends on
// the ring from that step and advances the channel's read index through the driver. Stopping halts
// the channel before its buffers are freed. The two completion functions at the end wake a thread
// that waits on a semaphore.
constexpr size_t kPage = 0x1000;

// Gives null for an index past the end, a missing table or an empty slot, so callers need one
// check for all three.
plx_scm_channel* channel_of(plx_dev_scm* scm, uint32_t c) {
    return c < scm->channel_count && scm->channels ? scm->channels[c] : nullptr;
}

// Rounds up to whole pages, so 4097 bytes become 8192 and zero bytes still give one page. The
// caller owns the result and releases it with PLX_free.
void* page_buffer(size_t bytes) {
    const size_t size = platform::AlignUp(std::max<size_t>(bytes, 1), kPage);
    void* buffer = PLX_aligned_alloc(kPage, size);
    if (buffer)
        std::memset(buffer, 0, size);
    return buffer;
}

// Zero marks a width that has no element size, and the read path refuses such a channel.
size_t element_size(uint32_t width) {
    switch (width) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// An external program belongs to someone else, so the channel just forgets the pointer.
void free_program(plx_scm_channel& ch) {
    if (ch.program && !ch.program_external)
        PLX_free(ch.program);
    ch.program = nullptr;
}

void free_ring(plx_scm_channel& ch) {
    if (ch.ring && !ch.ring_external)
        PLX_free(ch.ring);
    ch.ring = nullptr;
}

// Element i becomes word i, zero-extended.
void pack(uint32_t* words, const void* elements, uint32_t count, uint32_t width) {
    const auto* bytes = static_cast<const uint8_t*>(elements);
    for (uint32_t i = 0; i < count; ++i) {
        switch (width) {
        case 8:
            words[i] = bytes[i];
            break;
        case 16: {
            // Copied bytewise because the caller's array need not be aligned for 16-bit loads.
            uint16_t value;
            std::memcpy(&value, bytes + 2 * i, 2);
            words[i] = value;
            break;
        }
        case 32:
            std::memcpy(&words[i], bytes + 4 * i, 4);
            break;
        default:
            return;
        }
    }
}

}  // namespace

// Replaces the program and the ring. Null elements leave the channel without a program, and zero
// samples leave it without a ring. If the ring step fails, the program loaded just before stays in
// place.
PLX_status PLX_scm_channel_configure(plx_dev_scm* device, uint32_t channel, const void* elements,
                                     uint32_t count, uint32_t elements_per_sample,
                                     uint32_t samples) {
    plx_scm_channel* ch = channel_of(device, channel);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    const plx_scm_methods& scm = device->table();
    free_program(*ch);
    if (elements) {
        auto* program = static_cast<uint32_t*>(page_buffer(size_t{count} * 4));
        if (!program)
            return PLX_NO_MEMORY;
        pack(program, elements, count, ch->element_width);
        // The sequencer is given a physical address, so the words must have left the cache before
        // it fetches them.
        PLX_cache_clean(program, platform::AlignUp<size_t>(size_t{count} * 4, kPage));
        uint64_t physical = 0;
        PLX_vm_virt_to_phys(program, &physical);
        // The channel does not hold the buffer yet, so a refusal must free it here.
        if (PLX_status status = scm.set_program(device, channel, physical, count, 0, 0)) {
            PLX_free(program);
            return status;
        }
        ch->program = program;
        ch->program_external = false;
    }
    free_ring(*ch);
    if (samples > 0) {
        // A timestamp takes two words ahead of the elements. With 3 elements and 10 samples that
        // is (8 + 12) * 10 = 200 bytes, passed to set_ring as 50 words.
        const size_t header = ch->timestamped ? 8 : 0;
        const size_t bytes = (header + 4 * size_t{elements_per_sample}) * samples;
        auto* ring = static_cast<uint32_t*>(page_buffer(bytes));
        if (!ring)
            return PLX_NO_MEMORY;
        // Writes the zeros back now, so that no dirty line can later land on top of a sample.
        PLX_cache_clean(ring, platform::AlignUp(bytes, kPage));
        if (PLX_status status =
                scm.set_ring(device, channel, ring, static_cast<uint32_t>(bytes / 4),
                             elements_per_sample, samples)) {
            PLX_free(ring);
            return status;
        }
        ch->ring_external = false;
    }
    return PLX_OK;
}

// Configures, arms the trigger and then runs, and the first failure ends the sequence. Running
// comes last so that the channel never starts on a half-made setup.
PLX_status PLX_scm_channel_start(plx_dev_scm* device, uint32_t channel, const void* elements,
                                 uint32_t count, uint32_t elements_per_sample, uint32_t samples,
                                 bool trigger_flag) {
    if (PLX_status status = PLX_scm_channel_configure(device, channel, elements, count,
                                                      elements_per_sample, samples))
        return status;
    const plx_scm_methods& scm = device->table();
    if (PLX_status status = scm.triggered(device, channel, true, trigger_flag))
        return status;
    return scm.run(device, channel, true);
}

// Copies the oldest unread sample to data, which must hold elements_per_sample elements of the
// channel's width. No ring gives PLX_NOT_READY and no waiting sample gives PLX_EMPTY; neither
// consumes anything.
PLX_status PLX_scm_channel_read(plx_dev_scm* device, uint32_t channel, void* data,
                                uint64_t* timestamp) {
    plx_scm_channel* ch = channel_of(device, channel);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    const size_t size = element_size(ch->element_width);
    if (!size)
        return PLX_BAD_ARGUMENT;
    if (!ch->ring)
        return PLX_NOT_READY;
    const plx_scm_methods& scm = device->table();
    if (!scm.samples_available(device, channel))
        return PLX_EMPTY;
    // Without this the processor could read old cached words. The whole ring is covered because a
    // sample may wrap.
    PLX_dcache_invalidate(ch->ring, size_t{ch->ring_size} * 4);

    // The read index names the last word consumed: the sample starts at the word after it.
    const uint32_t ring_size = ch->ring_size;
    // In a ring of 50 words a read index of 49 makes the sample start at word 0.
    uint32_t at = (ch->read_index + 1) % ring_size;
    PLX_status status = PLX_OK;
    if (ch->timestamped) {
        if (ch->words_per_sample < 2) {
            // Kept rather than returned, so that the sample is still consumed below and does not
            // block the ones behind it.
            status = PLX_TOO_SMALL;
        } else {
            const uint32_t first = ch->ring[at];
            const uint32_t second = ch->ring[(at + 1) % ring_size];
            if (timestamp)
                *timestamp = plx_scm_timestamp(first, second);
            // The timestamp words are skipped even when the caller did not ask for them.
            at = (at + 2) % ring_size;
        }
    }
    if (status == PLX_OK) {
        auto* out = static_cast<uint8_t*>(data);
        const uint32_t n = ch->elements_per_sample;
        if (size == 4) {
            // At most two copies: up to the ring's end, then from its start.
            const uint32_t first_part = std::min(n, ring_size - at);
            std::memcpy(out, ch->ring + at, first_part * 4);
            // With 50 words, a start at 48 and 4 elements, two come from the end and two from
            // here. A sample that does not wrap copies zero bytes here.
            std::memcpy(out + first_part * 4, ch->ring, (n - first_part) * 4);
        } else {
            // Narrow elements still take a whole word each in the ring, so they are picked out one
            // at a time.
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t word = ch->ring[(at + i) % ring_size];
                std::memcpy(out + i * size, &word, size);  // Little-endian: the low bytes.
            }
        }
    }
    // Consuming must follow the copy, since it gives the words back to the ring.
    const bool overflowed = scm.consume(device, channel, 1) == PLX_OK_WITH_OVERFLOW;
    if (!overflowed)
        return status;
    return status == PLX_OK ? PLX_OK_WITH_OVERFLOW : 0x80000017;
}

// The sequencer is halted before the buffers go, because it may be using them until then. The
// results of the three driver calls do not change the outcome.
PLX_status PLX_scm_channel_stop(plx_dev_scm* device, uint32_t channel) {
    plx_scm_channel* ch = channel_of(device, channel);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    const plx_scm_methods& scm = device->table();
    scm.run(device, channel, false);
    scm.sources_off(device, channel);
    scm.period(device, channel, false, 0);
    free_program(*ch);
    free_ring(*ch);
    return PLX_OK;
}

// The channel argument wins over the channel in the caller's structure, which stays unchanged.
PLX_status PLX_scm_channel_setup(plx_dev_scm* device, uint32_t channel,
                                 const PLX_scm_channel_parameters& parameters) {
    PLX_scm_channel_parameters copy = parameters;
    copy.channel = channel;
    return PLX_dev_control(device, PLX_SCM_CONFIGURE_CHANNEL, &copy);
}

PLX_status PLX_scm_attach_interrupt(plx_dev_scm* device, PLX_scm_error_callback recorder,
                                    void* argument) {
    auto& icu = static_cast<plx_icu&>(PLX_dev_wrapper_icu);
    // The interrupt is off while the pair changes, so the handler cannot meet a new callback with
    // an old argument. It comes back on only if it was on before.
    const bool was_enabled = icu.set_enabled(device->error_interrupt, false);
    device->error_callback = recorder;
    device->error_argument = argument;
    if (was_enabled)
        icu.set_enabled(device->error_interrupt, true);
    return PLX_OK;
}

// The status is stored before the signal, because the woken thread may read it at once. The waiter
// must stay alive until then.
void plx_scm_complete_ok(plx_dev_scm*, uint32_t, void* argument) {
    auto* waiter = static_cast<PLX_scm_waiter*>(argument);
    waiter->status = PLX_OK;
    PLX_semaphore_signal(waiter->semaphore);
}

// Same order as the success case, but the waiter learns that its work was aborted.
void plx_scm_complete_error(plx_dev_scm*, uint32_t, void* argument) {
    auto* waiter = static_cast<PLX_scm_waiter*>(argument);
    waiter->status = PLX_WAIT_ABORTED;
    PLX_semaphore_signal(waiter->semaphore);
}
