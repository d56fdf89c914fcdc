#pragma once

// Warden's counter devices: each reads, scales and keeps hardware counters across power-down.
// A read names its counter by position: the group in bits 16-31, the index in bits 0-15.

#include <array>
#include <cstdint>
#include <span>

#include "kit/status.h"
#include "platform/registers.h"

namespace warden {

constexpr uint32_t CounterGroup(uint64_t position) {
    return uint32_t(position >> 16) & 0xFFFF;
}
constexpr uint32_t CounterIndex(uint64_t position) {
    return uint32_t(position) & 0xFFFF;
}
constexpr uint64_t CounterPosition(uint32_t group, uint32_t index) {
    return uint64_t{group} << 16 | index;
}

class CounterDevice {
public:
    virtual ~CounterDevice() = default;
    virtual const char* name() const = 0;
    virtual PLX_status Start() { return PLX_OK; }              // Method 1.
    virtual PLX_status PowerDown(uint64_t) { return PLX_OK; }  // Method 4.
    virtual PLX_status PowerUp() { return PLX_OK; }            // Method 5.
    virtual PLX_status Configure(uint64_t position, uint64_t value) { return PLX_UNSUPPORTED; }
    virtual PLX_status Read(uint64_t position, uint64_t* value) = 0;  // Method 10.
};

// A scale of 0 means 10000; a negative scale multiplies.
uint64_t ApplyScale(uint64_t reading, int32_t scale);
// A 64-bit register read high, low, high until both high reads agree.
uint64_t ReadStable64(RegisterBlock block, uint64_t offset);

class PlainCounter : public CounterDevice {
public:
    PlainCounter(const char* name, RegisterBlock base, uint32_t offset, int32_t scale)
        : name_(name), base_(base), offset_(offset), scale_(scale) {}
    const char* name() const override { return name_; }
    PLX_status Read(uint64_t position, uint64_t* value) override;

private:
    const char* name_;
    RegisterBlock base_;
    uint32_t offset_;
    int32_t scale_;
};

// Counter index 1 to 6: the sum of `count` registers from offset[index], `stride` apart.
class StridedSumCounter : public CounterDevice {
public:
    StridedSumCounter(const char* name, RegisterBlock base, std::array<uint32_t, 7> offsets,
                      uint32_t count, uint32_t stride)
        : name_(name),
          base_(base),
          offsets_(offsets),
          count_(count),
          stride_(stride ? stride : 64) {}
    const char* name() const override { return name_; }
    PLX_status Read(uint64_t position, uint64_t* value) override;

private:
    const char* name_;
    RegisterBlock base_;
    std::array<uint32_t, 7> offsets_;
    uint32_t count_;
    uint32_t stride_;
};

// Counters spread over several identical blocks: group 0 reads block 0 alone; groups 1 and 2 sum
// their blocks (or read the one they are pinned to) and divide by the block count.
class MultiBlockCounter : public CounterDevice {
public:
    static constexpr uint32_t kMaxIndex = 64;
    struct Group {
        std::span<const RegisterBlock> blocks;
        int32_t pinned = -1;  // A block index, or -1 for the sum.
    };
    MultiBlockCounter(const char* name, RegisterBlock block0, Group group1, Group group2,
                      std::span<const uint8_t> shifts)
        : name_(name), block0_(block0), groups_{group1, group2}, shifts_(shifts) {}
    const char* name() const override { return name_; }
    PLX_status Read(uint64_t position, uint64_t* value) override;

private:
    uint32_t Shift(uint32_t index) const { return index < shifts_.size() ? shifts_[index] : 0; }

    const char* name_;
    RegisterBlock block0_;
    Group groups_[2];
    std::span<const uint8_t> shifts_;
};

// One or two counters that the hardware loses on power-down: the device keeps a base for each.
class SavedCounter : public CounterDevice {
public:
    enum Access : uint8_t { kStable64, kPlain64, kPlain32 };
    struct Counter {
        uint32_t offset;
        bool lost_on_power_down;
    };
    SavedCounter(const char* name, RegisterBlock base, Access access, int32_t scale,
                 std::span<const Counter> counters)
        : name_(name), base_(base), access_(access), scale_(scale), counters_(counters) {}
    const char* name() const override { return name_; }
    PLX_status PowerDown(uint64_t) override;
    PLX_status PowerUp() override;
    PLX_status Read(uint64_t position, uint64_t* value) override;

private:
    uint64_t Raw(uint32_t i) const;

    const char* name_;
    RegisterBlock base_;
    Access access_;
    int32_t scale_;
    std::span<const Counter> counters_;
    uint64_t saved_[2] = {};
    uint64_t last_[2] = {};
};

// Temperatures in 1/128 degree. 16320 means no reading.
class ThermalSensor : public CounterDevice {
public:
    static constexpr uint64_t kNoReading = 16320;
    static constexpr PLX_status kNotReady = 3;
    ThermalSensor(const char* name, RegisterBlock base, std::array<uint32_t, 8> offsets)
        : name_(name), base_(base), offsets_(offsets) {}
    const char* name() const override { return name_; }
    PLX_status Read(uint64_t position, uint64_t* value) override;

private:
    const char* name_;
    RegisterBlock base_;
    std::array<uint32_t, 8> offsets_;  // By group; 0 none.
};

// A CPU cluster's counters, its per-state power estimates and its power limit.
class ClusterCounter : public CounterDevice {
public:
    enum Layout : uint8_t { kFirstLayout = 0, kSecondLayout = 1 };
    static constexpr uint32_t kStates = 16;
    static constexpr uint32_t kSelectors = 7;

    ClusterCounter(const char* name, RegisterBlock base, Layout layout, uint32_t cores,
                   std::span<CounterDevice* const> core_devices,
                   std::array<uint32_t, kSelectors> selectors)
        : name_(name),
          base_(base),
          layout_(layout),
          cores_(cores),
          core_devices_(core_devices),
          selectors_(selectors) {}
    const char* name() const override { return name_; }
    PLX_status Start() override;
    PLX_status PowerUp() override;
    PLX_status Configure(uint64_t position, uint64_t value) override;
    PLX_status Read(uint64_t position, uint64_t* value) override;

    double estimate(uint32_t state) const { return estimates_[state]; }
    std::span<CounterDevice* const> cores() const { return core_devices_; }

private:
    void ProgramSelectors();

    const char* name_;
    RegisterBlock base_;
    Layout layout_;
    uint32_t cores_;
    std::span<CounterDevice* const> core_devices_;
    std::array<uint32_t, kSelectors> selectors_;
    double estimates_[kStates] = {};
};

}  // namespace warden
