#pragma once

// The register sampler: up to four samplers that the host describes in the shared window, each
// with up to eight groups of register fields. Each tick reads the fields, turns raw counters into
// values, deltas, rates or percentages, packs each group into 128 bits and traces the group
// whenever its packed value changes.

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/registers.h"
#include "power/abi/window.h"
#include "power/board.h"
#include "power/pmu/pmu_adc.h"
#include "power/port.h"
#include "power/report/histogram.h"

namespace warden {

struct SamplerField {
    uint32_t source;
    uint32_t format;
    uint8_t group;
    uint16_t position;  // Among the 32-bit values (kind 0) or the 64-bit ones.
};

class SamplerHooks {
public:
    virtual ~SamplerHooks() = default;
    virtual void ArmTimer(uint32_t sampler, uint32_t period_us) = 0;
    virtual void CancelTimer(uint32_t sampler) = 0;
};

class RegisterSampler {
public:
    static constexpr uint32_t kMinimumPeriodUs = 10;
    static constexpr uint8_t kSpmiSlave = 15;
    static constexpr uint32_t kMaxFields = abi::kSamplerGroups * abi::kSamplerFieldsPerGroup;

    // `window` is the mapped sampler window of `window_size` bytes.
    static constexpr uint32_t kMaxPins = 8;

    // `window` is the mapped sampler window of `window_size` bytes; `pins` the pins that sampler
    // 0 sets, in the power manager's block `pin_registers`.
    RegisterSampler(Port& port, SamplerHooks& hooks, RegisterBlock window, uint64_t window_size,
                    PmuBus* spmi, Histogram* read_latency,
                    RegisterBlock pin_registers = RegisterBlock(),
                    std::span<const SamplerPin> pins = {})
        : port_(port),
          hooks_(hooks),
          window_(window),
          window_size_(window_size),
          spmi_(spmi),
          read_latency_(read_latency),
          pin_registers_(pin_registers),
          pins_(pins.first(std::min<size_t>(pins.size(), kMaxPins))) {}
    ~RegisterSampler();

    // Message type 5 with the window's configuration; returns the reply.
    uint64_t HostMessage(uint64_t message, const abi::sSamplerConfig* config);
    // The work item of sampler `index`.
    void Tick(uint32_t index);

    void Sleep();
    void Wake();

    bool running(uint32_t index) const { return records_[index] != nullptr; }
    uint32_t period(uint32_t index) const;

private:
    struct Record {
        uint32_t period;
        uint32_t field_count;
        SamplerField fields[kMaxFields];
        uint32_t count32, count64;
        uint32_t current32[kMaxFields], previous32[kMaxFields];
        uint64_t current64[kMaxFields], previous64[kMaxFields];
        uint64_t outputs[abi::kSamplerGroups][2][2];  // Current and previous, two halves each.
        uint8_t current_output[abi::kSamplerGroups];
        uint8_t used_groups;
        uint64_t previous_tick;  // Ticks.
        bool primed;             // False: the next tick only primes.
        bool latency;
    };
    void Stop(uint32_t index);
    // Sets sampler 0's pins to pin mode 1 or 2, saving their states first; mode 0 restores them.
    void SetPins(uint32_t mode);
    uint64_t Field(const SamplerField& field, bool previous, const Record& record) const;

    Port& port_;
    SamplerHooks& hooks_;
    RegisterBlock window_;
    uint64_t window_size_;
    PmuBus* spmi_;
    Histogram* read_latency_;
    RegisterBlock pin_registers_;
    std::span<const SamplerPin> pins_;
    uint32_t saved_pins_[kMaxPins] = {};
    bool pins_saved_ = false;
    Record* records_[abi::kSamplers] = {};
};

// The 128-bit packer of one group: fields one after the other; those beyond bit 127 are lost.
struct Packed128 {
    uint64_t half[2] = {};
    uint32_t bit = 0;
    void Put(uint64_t value, uint32_t width);
};

}  // namespace warden
