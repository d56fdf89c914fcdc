#pragma once

// One core's view of the chip: devices and RAM at addresses. An access that finds nothing mapped,
// an unpowered block or a range that runs outside its RAM fails the run with a clear message.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/core/memory.h"
#include "sim/core/trace.h"

namespace sim {

class Bus {
public:
    struct DeviceWindow {
        uint64_t base;
        uint64_t size;
        Device* device;
        const Line* power;
    };
    struct RamWindow {
        uint64_t base;
        uint64_t size;
        Ram* ram;
        uint64_t offset;  // Into the block.
    };

    // `name` says whose view it is in messages and in the trace, e.g. "lumen".
    explicit Bus(std::string name, Trace* trace = nullptr)
        : name_(std::move(name)), trace_(trace) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    const std::string& name() const { return name_; }

    // `device` answers at [base, base + size) while `power` is high, or always without one.
    // Windows must not overlap. Devices and lines must outlive the bus.
    void Map(uint64_t base, uint64_t size, Device& device, const Line* power = nullptr);
    // Bytes [offset, offset + size) of `ram` at `base`; the whole block by default.
    void MapRam(uint64_t base, Ram& ram, uint64_t offset = 0, uint64_t size = 0);

    // Register accesses of 4 or 8 bytes, aligned to their size.
    uint64_t Read(uint64_t address, unsigned bytes);
    void Write(uint64_t address, uint64_t value, unsigned bytes);

    // The bytes at [address, address + size), which must lie within one RAM window.
    std::span<uint8_t> Bytes(uint64_t address, uint64_t size);
    // Null where `Bytes` would fail.
    uint8_t* Find(uint64_t address, uint64_t size);

    const std::vector<DeviceWindow>& devices() const { return devices_; }
    const std::vector<RamWindow>& ram() const { return ram_; }

private:
    DeviceWindow& DeviceAt(uint64_t address, unsigned bytes, bool write);
    void CheckFree(uint64_t base, uint64_t size) const;

    std::string name_;
    Trace* trace_;
    std::vector<DeviceWindow> devices_;
    std::vector<RamWindow> ram_;
};

}  // namespace sim
