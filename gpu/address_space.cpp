// Switching the firmware's lower translation table to a GPU context's tables, and the secure cache
// flushes that the host asks for through its flush ring.

#include <cstdio>

#include "gpu/abi/init_data.h"
#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

// Uses of one context nest: the first call switches the tables and later calls for the same
// context only raise contextUses_. Each call therefore needs its own UnmapContext.
void Raster::MapContext(uint32_t context) {
    char text[96];
    if (context == 0)
        port_.Abort("Attempting to map GPU VA for context ID 0!");
    if (context_ != 0 && context_ != context)
        port_.Abort("Attempting to create a GPU VA map before unmapping the previous one!");
    if (context_ != context) {
        context_ = context;
        platform::DataBarrier();
        // The context ID fills the upper 32 bits, so context 5 writes 0x5000F0000.
        gpu_.Write(gpu::kMmuCommand, uint64_t{context} << 32 | 0xF0000);
        platform::DataBarrier();
        Poll(gpu_, gpu::kMmuStatus.offset, 0, 2, 0, "MapContext", false, true);
        uint32_t status;
        {
            // The inner block ends the masking right after the guarded call, before any error text
            // is formatted.
            InterruptsMasked masked(port_);
            status = port_.Guarded(kGuardedSwitch, context);
        }
        if (status != 0) {
            std::snprintf(text, sizeof(text),
                          "Failed to switch TTBR0 for context ID %d with PLX_status 0x%X!", context,
                          status);
            port_.Abort(text);
        }
    }
    contextUses_++;
}

void Raster::UnmapContext(uint32_t context, const void* address, size_t length) {
    char text[96];
    if (context == 0)
        port_.Abort("Attempting to unmap GPU VA for context ID 0!");
    if (context_ == 0)
        port_.Abort("Attempting to unmap a GPU VA when no mapping exists!");
    platform::DataBarrier();
    // This runs on every call, not just the last, and before the switch below, while the context's
    // tables are still in place to translate the range. A null address skips it but still gives up
    // one use.
    if (address != nullptr)
        port_.CleanInvalidate(address, length);
    // After two maps, the first unmap takes the count from 2 to 1 and leaves the tables in place.
    if (--contextUses_ != 0)
        return;
    uint32_t status;
    {
        InterruptsMasked masked(port_);
        status = port_.Guarded(kGuardedSwitch, 0);
    }
    if (status != 0) {
        std::snprintf(text, sizeof(text),
                      "Failed to switch TTBR0 for context ID %d with PLX_status 0x%X!", 0, status);
        port_.Abort(text);
    }
    // Until this is zero, MapContext refuses any other context.
    context_ = 0;
}

void Raster::SecureFlush() {
    if (!requests_.valid())
        return;
    HostRegion header = Region(
        requests_.Get<uint64_t>(offsetof(sHostRequestBlock, flushRingHeader)), sizeof(sRingHeader));
    const uint64_t entries = requests_.Get<uint64_t>(offsetof(sHostRequestBlock, flushRingEntries));
    if (!header.valid() || entries == 0)
        return;
    // Masking keeps both indices within the 256 entries, so the loop's inequality test must meet
    // its end: from read 254 to write 1 it handles 254, 255 and 0.
    uint32_t read = header.Get<uint32_t>(0) & 0xFF;
    // The producer is sampled once; entries added during the loop wait for the next call.
    const uint32_t write = header.Get<uint32_t>(16) & 0xFF;
    if (read == write)
        return;
    char text[96];
    const bool guarded = Config32(config::kGuardedFlush) != 0;
    for (; read != write; read = RingNext(read)) {
        const uint8_t* p = port_.Host(entries + read * sizeof(sFlushEntry), sizeof(sFlushEntry));
        // An unreachable entry is skipped but still counts as consumed.
        if (p == nullptr)
            continue;
        // Working from a copy keeps the fields stable if the host rewrites the entry meanwhile.
        const auto e = Snapshot<sFlushEntry>(p);
        if (guarded) {
            uint32_t status;
            {
                InterruptsMasked masked(port_);
                status = port_.Guarded(kGuardedFlush, e.context);
            }
            if (status == 0x80000001) {
                std::snprintf(text, sizeof(text),
                              "Unable to perform secure cache flush, invalid context ID:0x%X",
                              e.context);
                port_.Abort(text);
            }
            // Status 2 is accepted like 0, and the loop goes on.
            if (status != 0 && status != 2) {
                std::snprintf(text, sizeof(text),
                              "Unable to perform secure cache flush, PLX_status:0x%X", status);
                port_.Abort(text);
            }
        } else if ((e.flags & 3) == 3) {
            // Both low flag bits are needed to get here; an entry with just one is consumed
            // without a flush.
            InterruptsMasked masked(port_);
            // The size is computed in 64 bits: 0x40000 pages make 0x100000000 bytes, too large for
            // 32.
            if (const uint8_t* range = port_.Host(e.address, uint64_t{e.pages} * 16384))
                port_.CleanInvalidate(range, uint64_t{e.pages} * 16384);
            platform::DataBarrier();
        }
    }
    // The consumer index is published once, after the loop, so the host sees no slot as free
    // before its flush has been handled.
    header.Set<uint32_t>(0, read);
}

}  // namespace raster
