#pragma once

// Telemetry: each of up to two sources samples a list of converter channels for its subscribers
// (the host, the power monitor, the energy hub, the external block), converts the raw sums,
// traces them by group and books their energy. The power monitor runs two proportional-integral
// loops on the measured power and tells the host a throttle level.

#include <cstdint>
#include <span>

#include "power/abi/window.h"
#include "power/perf/perf_manager.h"
#include "power/pmu/pmu_adc.h"
#include "power/port.h"
#include "power/report/histogram.h"

namespace warden {

constexpr uint32_t kTelemetrySources = 2;
constexpr uint32_t kMaxSubscribers = 4;
constexpr uint32_t kMaxTelemetryChannels = 42;
constexpr uint32_t kNominalValues = 12;

struct TelemetryChannel {
    uint8_t kind;
    uint8_t index;
    uint8_t converter_channel;
    char name[16];
    int32_t gain;
    int32_t offset;
};

struct TelemetrySourceConfig {
    std::span<const TelemetryChannel> channels;
    // The nominal value of each index, in mV, used where no current was measured: the board's
    // default, or where a calibration register is given (its offset in the power manager's
    // block, 0 for none) the base plus 3.125 mV for each step of the register's low byte.
    uint32_t nominal_mv[kNominalValues];
    uint32_t calibration_base_mv = 0;
    uint32_t calibration_registers[kNominalValues] = {};
};

// The nominal value of index `i` of `config`, read from `registers` where it is calibrated.
uint32_t TelemetryNominal(const TelemetrySourceConfig& config, uint32_t i,
                          const RegisterBlock& registers);

// The trace code of a channel's group; 0 for kinds above 17.
uint32_t TelemetryGroupCode(uint8_t kind, uint8_t index);

// What one group of channels measured.
struct TelemetryGroup {
    int64_t power = 0, second = 0, third = 0, fourth = 0;
    int64_t energy = 0;  // e: per microsecond, before the elapsed time.
    int64_t current = 0;
    bool power_seen = false, current_seen = false;
};
// Converts one channel's raw sum into the group; returns x.
int64_t TelemetryConvert(const TelemetryChannel& channel, uint32_t raw, uint32_t count,
                         uint32_t nominal_mv, TelemetryGroup& group);

class TelemetrySubscriber {
public:
    uint64_t mask = 0;            // One bit per channel record of the source.
    uint32_t minimum_period = 0;  // us
    uint32_t maximum_period = 0;
    uint32_t outputs[kPmuChannels] = {};
    virtual ~TelemetrySubscriber() = default;
    virtual void Sampled(uint32_t elapsed_us, std::span<const uint32_t> outputs) {}
};

class TelemetryHooks {
public:
    virtual ~TelemetryHooks() = default;
    virtual void ArmTimer(uint32_t source, uint32_t period_us) = 0;
    virtual void CancelTimer(uint32_t source) = 0;
    // The converter's completion: wake the source's work item. Interrupt context.
    virtual void Wake(uint32_t source) = 0;
};

class Telemetry {
public:
    // `calibration`: the power manager's block, where the nominal values' calibration
    // registers are.
    Telemetry(Port& port, TelemetryHooks& hooks, EnergySink* energy,
              RegisterBlock calibration = RegisterBlock());

    void AddSource(uint32_t source, PmuAdc* converter, uint32_t converter_source,
                   const TelemetrySourceConfig* config);
    // Writes the names and trace codes of the channel records into the window.
    void Publish(uint8_t* window);

    PLX_status Subscribe(uint32_t source, TelemetrySubscriber* subscriber);
    void Unsubscribe(uint32_t source, TelemetrySubscriber* subscriber);
    // The work item of a source.
    void Sample(uint32_t source);

    // Message type 4 from the host; returns the reply.
    uint64_t HostMessage(uint64_t message, const uint8_t* window);

    // Power transitions.
    void Sleep();
    void Wake();

    // Which channels book their groups to the energy hub.
    void SetHubMask(uint32_t source, uint64_t mask) { sources_[source].hub_mask = mask; }
    uint32_t period(uint32_t source) const { return sources_[source].period; }
    bool running(uint32_t source) const { return sources_[source].running; }
    uint32_t channel_count(uint32_t source) const {
        return sources_[source].config ? uint32_t(sources_[source].config->channels.size()) : 0;
    }
    uint32_t subscriber_count(uint32_t source) const;

private:
    struct Source {
        PmuAdc* converter = nullptr;
        uint32_t converter_source = 0;
        const TelemetrySourceConfig* config = nullptr;
        TelemetrySubscriber* subscribers[kMaxSubscribers] = {};
        uint8_t records[kPmuChannels] = {};  // The channel records in the list.
        uint32_t record_count = 0;
        PmuSourceConfig converter_config{};
        uint32_t period = 0;
        bool driven = false;       // By the converter's completion instead of a timer.
        uint64_t last_sample = 0;  // us; 0: none yet.
        bool running = false;
        uint64_t hub_mask = 0;
        uint32_t nominal_mv[kNominalValues] = {};
    };
    void Recompute(uint32_t source);
    void RefreshNominal(uint32_t source);

    Port& port_;
    TelemetryHooks& hooks_;
    EnergySink* energy_;
    RegisterBlock calibration_;
    Source sources_[kTelemetrySources];
    TelemetrySubscriber host_[kTelemetrySources];
};

// The power monitor.
class PowerMonitor : public TelemetrySubscriber {
public:
    struct Loop {
        uint32_t tau = 0;
        uint32_t divisor = 0;  // 16.16
        uint64_t accumulator = 0;
        uint64_t filtered = 0;
        uint32_t target = 0, kp = 0, ki = 0, scaled_ki = 0;
        int64_t integral = 0;
        uint32_t output = 0;
    };
    struct Config {
        uint64_t power_mask, voltage_mask, current_mask;  // By output position.
        uint32_t period_us;
        Loop loops[2];
        bool reports;
    };

    PowerMonitor(Port& port, const Config& config, EnergySink* energy, Histogram* histogram);

    void Sampled(uint32_t elapsed_us, std::span<const uint32_t> outputs) override;

    // The "PMON" provider: key 0 report enable, 0x100 + 16 s + p a loop parameter.
    static bool HasKey(uint32_t key);
    uint32_t PropertyName(uint32_t key, char* out, size_t size) const;
    uint32_t PropertyGet(uint32_t key) const;
    uint32_t PropertySet(uint32_t key, uint32_t value);

    const Loop& loop(uint32_t source) const { return config_.loops[source]; }
    uint32_t level() const { return level_; }

private:
    void Recompute(Loop& loop) const;

    Port& port_;
    Config config_;
    EnergySink* energy_;
    Histogram* histogram_;
    uint32_t level_ = 0;
    bool level_sent_ = false;
    uint32_t report_enabled_ = 0;
};

// The external measurement block: books what it measures to the battery node and hands each
// sample to the host in the window.
class ExternalBlock : public TelemetrySubscriber {
public:
    ExternalBlock(Port& port, EnergySink* energy, abi::sExternalRecord* record)
        : port_(port), energy_(energy), record_(record) {}
    // Message type 6; returns the reply, or 0 for none.
    uint64_t HostMessage(uint64_t message, Telemetry& telemetry, uint32_t source);
    void Sampled(uint32_t elapsed_us, std::span<const uint32_t> outputs) override;
    bool enabled() const { return enabled_; }

private:
    Port& port_;
    EnergySink* energy_;
    abi::sExternalRecord* record_;
    bool enabled_ = false;
    uint32_t word_ = 0;
};

}  // namespace warden
