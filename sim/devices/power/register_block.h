#pragma once

// Plain register blocks of the power-management coprocessor's world.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace sim::power {

// A block of plain 32-bit registers of a given size: the power manager's value and state
// registers, which requesters and the world write and Warden reads.
class PowerManagerBlock : public RegisterFile {
public:
    PowerManagerBlock(std::string name, uint64_t size)
        : RegisterFile(std::move(name)), size_(size) {}
    uint32_t Read(uint64_t offset) override { return RegisterFile::Read(InRange(offset)); }
    void Write(uint64_t offset, uint32_t value) override {
        RegisterFile::Write(InRange(offset), value);
    }

private:
    uint64_t InRange(uint64_t offset) const {
        if (offset >= size_)
            Refuse(offset, "beyond the block");
        return offset;
    }
    uint64_t size_;
};

// The interrupt controller's set registers that other agents write to raise one of Warden's
// lines: one register for every eight lines, 0x4000 apart, bit (line & 7).
class InterruptSetBlock : public Device {
public:
    static constexpr uint64_t kStride = 0x4000;
    explicit InterruptSetBlock(std::function<void(uint32_t line)> raise)
        : Device("interrupt-set"), raise_(std::move(raise)) {}

    uint32_t Read(uint64_t offset) override { Refuse(offset, "write-only"); }
    void Write(uint64_t offset, uint32_t value) override {
        if (offset % kStride || value == 0 || value > 0xFF)
            Refuse(offset, "not a set register or not a line bit");
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (value & (1u << bit)) {
                const uint32_t line = uint32_t(offset / kStride) * 8 + bit;
                raised.push_back(line);
                raise_(line);
            }
        }
    }
    std::vector<uint32_t> raised;

private:
    std::function<void(uint32_t)> raise_;
};

// 64-bit counters whose values the world gives at the moment of reading: byte counters of the
// fabric, DRAM cycle counters, energy counters. Readable as one 64-bit access or as two halves.
class CounterBank : public Device {
public:
    using Source = std::function<uint64_t(uint32_t index)>;
    CounterBank(std::string name, uint32_t count, Source source)
        : Device(std::move(name)), count_(count), source_(std::move(source)) {}

    uint32_t Read(uint64_t offset) override {
        const uint64_t value = Value(offset & ~uint64_t{7});
        return uint32_t(offset & 4 ? value >> 32 : value);
    }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read-only counters"); }
    uint64_t Read64(uint64_t offset) override {
        if (offset % 8)
            Refuse(offset, "unaligned counter");
        return Value(offset);
    }

private:
    uint64_t Value(uint64_t offset) const {
        if (offset / 8 >= count_)
            Refuse(offset, "no such counter");
        return source_(uint32_t(offset / 8));
    }
    uint32_t count_;
    Source source_;
};

// A temperature sensor: register 0x100 + 0x200 x n holds bit 31 (ready) and the reading in
// 1/128 degree in bits 0-14.
class ThermalSensorModel : public Device {
public:
    explicit ThermalSensorModel(uint32_t sensors) : Device("thermal"), sensors_(sensors) {}
    uint32_t Read(uint64_t offset) override {
        if (offset < 0x100 || (offset - 0x100) % 0x200 || (offset - 0x100) / 0x200 >= sensors_)
            Refuse(offset);
        return ready ? (1u << 31) | (reading & 0x7FFF) : 0;
    }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read-only sensor"); }
    bool ready = true;
    uint32_t reading = 45 * 128;

private:
    uint32_t sensors_;
};

}  // namespace sim::power

namespace sim::power {

// 64-bit registers within a size, readable whole or as halves; each keeps what was written, and
// the world may set those that the hardware counts.
class Register64File : public Device {
public:
    Register64File(std::string name, uint64_t size) : Device(std::move(name)), size_(size) {}
    uint32_t Read(uint64_t offset) override {
        const uint64_t value = Get(Checked(offset & ~uint64_t{7}, 4));
        return uint32_t(offset & 4 ? value >> 32 : value);
    }
    void Write(uint64_t offset, uint32_t value) override {
        uint64_t& r = values_[Checked(offset & ~uint64_t{7}, 4)];
        r = offset & 4 ? (r & 0xFFFFFFFF) | uint64_t{value} << 32
                       : (r & ~uint64_t{0xFFFFFFFF}) | value;
        writes.push_back({offset, value});
    }
    uint64_t Read64(uint64_t offset) override { return Get(Checked(offset, 8)); }
    void Write64(uint64_t offset, uint64_t value) override {
        values_[Checked(offset, 8)] = value;
        writes.push_back({offset, value});
    }
    uint64_t Get(uint64_t offset) const {
        auto found = values_.find(offset);
        return found == values_.end() ? 0 : found->second;
    }
    void Set(uint64_t offset, uint64_t value) { values_[offset] = value; }
    std::vector<std::pair<uint64_t, uint64_t>> writes;

private:
    uint64_t Checked(uint64_t offset, uint64_t bytes) const {
        if (offset % bytes || offset + bytes > size_)
            Refuse(offset, "unaligned or beyond the block");
        return offset;
    }
    uint64_t size_;
    std::map<uint64_t, uint64_t> values_;
};

}  // namespace sim::power
