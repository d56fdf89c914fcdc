/*
 * Turns a core's addresses into offsets in the devices and RAM blocks mapped on its bus. Device
 * and RAM windows share one address space, so mapping either kind first checks the new window
 * against both lists. Register accesses find their device by a binary search over windows that Map
 * keeps sorted by base, while buffer requests scan the RAM windows in turn. A request that cannot
 * be served ends in Fail; Find returns null instead.
 */
#include "sim/core/bus.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/failure.h"

namespace sim {
namespace {

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Both ranges exclude their end, so windows may touch: one of 0x104 bytes at 0x1000 leaves 0x1104
// free for the next.
bool Overlaps(uint64_t base, uint64_t size, uint64_t otherBase, uint64_t otherSize) {
    return base < otherBase + otherSize && otherBase < base + size;
}

}  // namespace

void Bus::CheckFree(uint64_t base, uint64_t size) const {
    // The end must fit in 64 bits for Overlaps to compare it, so even a window that would end
    // exactly at 2^64 is refused.
    if (size == 0 || base + size < base) {
        Fail(name_ + ": empty or wrapping window at " + Hex(base));
    }
    for (const auto& window : devices_) {
        if (Overlaps(base, size, window.base, window.size)) {
            Fail(name_ + ": window at " + Hex(base) + " overlaps " + window.device->name());
        }
    }
    for (const auto& window : ram_) {
        if (Overlaps(base, size, window.base, window.size)) {
            Fail(name_ + ": window at " + Hex(base) + " overlaps RAM " + window.ram->name());
        }
    }
}

void Bus::Map(uint64_t base, uint64_t size, Device& device, const Line* power) {
    CheckFree(base, size);
    DeviceWindow window{base, size, &device, power};
    // DeviceAt's binary search depends on this order. Inserting may move the stored windows, so a
    // reference to one does not outlast the next Map.
    devices_.insert(std::upper_bound(devices_.begin(), devices_.end(), window,
                                     [](const DeviceWindow& a, const DeviceWindow& b) {
                                         return a.base < b.base;
                                     }),
                    window);
}

void Bus::MapRam(uint64_t base, Ram& ram, uint64_t offset, uint64_t size) {
    // Zero asks for the rest of the block. The min keeps an offset past the end from wrapping the
    // subtraction, and the next check refuses it; an offset exactly at the end leaves an empty
    // window, which CheckFree refuses.
    if (size == 0) {
        size = ram.size() - std::min(offset, ram.size());
    }
    if (offset > ram.size() || size > ram.size() - offset) {
        Fail(name_ + ": window of " + Hex(size) + " bytes at " + Hex(offset) + " is outside RAM " +
             ram.name());
    }
    CheckFree(base, size);
    ram_.push_back({base, size, &ram, offset});
}

Bus::DeviceWindow& Bus::DeviceAt(uint64_t address, unsigned bytes, bool write) {
    const char* verb = write ? "write" : "read";
    if ((bytes != 4 && bytes != 8) || address % bytes != 0) {
        Fail(name_ + ": " + verb + " of " + std::to_string(bytes) + " bytes at " + Hex(address) +
             " is not an aligned 32- or 64-bit access");
    }
    auto after = std::upper_bound(devices_.begin(), devices_.end(), address,
                                  [](uint64_t a, const DeviceWindow& w) { return a < w.base; });
    // Windows never overlap, so only the last one that starts at or below the address can hold it.
    if (after != devices_.begin()) {
        DeviceWindow& window = *(after - 1);
        // The first test keeps the second's subtraction from wrapping. An 8-byte read at offset
        // 0x100 of a 0x104-byte window has 4 bytes left, so it counts as unmapped.
        if (address - window.base < window.size && window.size - (address - window.base) >= bytes) {
            if (window.power != nullptr && !window.power->high()) {
                Fail(name_ + ": " + verb + " at " + Hex(address) + " in " + window.device->name() +
                     ", which is not powered");
            }
            return window;
        }
    }
    // The RAM lookup only picks the clearer message; a register access fails here either way.
    if (Find(address, bytes) != nullptr) {
        Fail(name_ + ": register " + verb + " at " + Hex(address) + ", which is RAM");
    }
    Fail(name_ + ": " + verb + " of " + std::to_string(bytes) + " bytes at unmapped address " +
         Hex(address));
}

uint64_t Bus::Read(uint64_t address, unsigned bytes) {
    DeviceWindow& window = DeviceAt(address, bytes, false);
    const uint64_t offset = address - window.base;
    const uint64_t value = bytes == 4 ? window.device->Read(offset) : window.device->Read64(offset);
    // The value is known only once the device has answered, so a read that fails in the device
    // leaves no trace entry, whereas Write traces before it calls the device.
    if (trace_ != nullptr && trace_->enabled()) {
        trace_->Access(name_, false, address, bytes, value, window.device->name(),
                       window.device->IsDataPort(offset));
    }
    return value;
}

void Bus::Write(uint64_t address, uint64_t value, unsigned bytes) {
    DeviceWindow& window = DeviceAt(address, bytes, true);
    const uint64_t offset = address - window.base;
    if (trace_ != nullptr && trace_->enabled()) {
        trace_->Access(name_, true, address, bytes, value, window.device->name(),
                       window.device->IsDataPort(offset));
    }
    if (bytes == 4) {
        window.device->Write(offset, static_cast<uint32_t>(value));
    } else {
        window.device->Write64(offset, value);
    }
}

uint8_t* Bus::Find(uint64_t address, uint64_t size) {
    for (const auto& window : ram_) {
        // Comparing against the bytes left, rather than adding address and size, avoids overflow.
        // The range must fit in a single window, even where two windows touch.
        if (address >= window.base && address - window.base <= window.size &&
            size <= window.size - (address - window.base)) {
            return window.ram->data() + window.offset + (address - window.base);
        }
    }
    return nullptr;
}

std::span<uint8_t> Bus::Bytes(uint64_t address, uint64_t size) {
    uint8_t* found = Find(address, size);
    if (found == nullptr) {
        Fail(name_ + ": " + std::to_string(size) + " bytes at " + Hex(address) +
             " are not within RAM");
    }
    return {found, size};
}

}  // namespace sim
