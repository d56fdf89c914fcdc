#pragma once

// Warden as a whole: the performance controllers, telemetry and the power monitor, the
// converters, the energy hub, the register sampler and the host endpoint, wired to one another
// and to the platform's work queues, timers and interrupt lines. The firmware's start-up makes one
// and hands it the kit; the simulator's bench hands it a stepping runner.

#include <cstdint>
#include <memory>

#include "platform/registers.h"
#include "power/board.h"
#include "power/counters/counter_device.h"
#include "power/endpoint/host_endpoint.h"
#include "power/energy/dram_accounting.h"
#include "power/hub/energy_hub.h"
#include "power/perf/perf_manager.h"
#include "power/perf/perf_state_device.h"
#include "power/pmu/pmu_adc.h"
#include "power/report/histogram.h"
#include "power/sampler/register_sampler.h"
#include "power/telemetry/telemetry.h"
#include "power/warden/platform.h"

namespace warden {

// The register ranges of the board, mapped.
struct WardenRegisters {
    RegisterBlock power_manager;
    uint64_t power_manager_physical = 0;
    RegisterBlock perf_state;
    RegisterBlock fabric;
    RegisterBlock dram;
    RegisterBlock thermal;
    RegisterBlock energy;
    RegisterBlock sampler_window;
    uint64_t sampler_window_size = 0;
    RegisterBlock clusters[2];  // The CPU clusters' counter blocks.
};

class Warden final : public PerfStateDevice::Hooks,
                     public PerfHooks,
                     public TelemetryHooks,
                     public HubMapper,
                     public EndpointClient {
public:
    static constexpr uint32_t kCommandQueueLength = 16;

    // `boot` is the image's boot configuration; without one the board's values stand.
    Warden(Platform& platform, const WardenBoard& board, const WardenRegisters& registers,
           const abi::sBootConfig* boot = nullptr);
    ~Warden() override;

    // The start code: features, the energy hub's page and the perf-state device. Returns the
    // readiness message for the host.
    uint64_t Start();
    bool ready() const { return ready_; }

    // The receive hook of endpoint 0x20: true when the message was taken (performance
    // commands), false to leave it queued for the endpoint work.
    bool Receive(uint64_t message);
    // A work item's run, on its queue's thread.
    void Run(Work work, uint32_t argument);
    // A timer's expiry, in timer context.
    void Expired(Timer timer, uint32_t argument);
    // An interrupt line, in interrupt context.
    void Interrupt(uint32_t line);
    // Power transitions of the coprocessor.
    void Sleep();
    void Wake();

    const Features& features() const { return features_; }
    HostEndpoint& endpoint() { return endpoint_; }
    PerfManager* perf() { return perf_.get(); }
    Telemetry* telemetry() { return telemetry_.get(); }
    EnergyHub* hub() { return hub_.get(); }
    PowerMonitor* monitor() { return monitor_.get(); }
    RegisterSampler* sampler() { return sampler_.get(); }
    uint64_t hub_page() const { return hub_page_; }
    uint32_t dropped_commands() const { return dropped_commands_; }

private:
    enum class LineKind : uint8_t {
        kNone,
        kCompletion,
        kRequest,
        kActivity,
        kConverter,
        kDoorbell
    };
    struct LineUse {
        LineKind kind = LineKind::kNone;
        uint32_t argument = 0;
    };
    static constexpr uint32_t kLines = 1024;

    // PerfStateDevice::Hooks
    void Completed() override { platform_.Signal(Work::kStateChange); }
    void ArmPoll(uint32_t us) override { platform_.Arm(Timer::kPerfPoll, 0, us, false); }
    void CancelPoll() override { platform_.Cancel(Timer::kPerfPoll, 0); }
    void EnableLine(uint32_t line, bool on) override { platform_.EnableLine(line, on); }
    bool MaskInterrupts() override { return platform_.MaskInterrupts(); }
    void RestoreInterrupts(bool were) override { platform_.RestoreInterrupts(were); }
    // PerfHooks
    bool InstallRequestLine(uint32_t line, uint32_t channel) override;
    void ArmSampling(uint32_t us) override {
        platform_.Prepare(Work::kGovernor);
        platform_.Arm(Timer::kSampling, 0, us, true);
    }
    void CancelSampling() override { platform_.Cancel(Timer::kSampling, 0); }
    void ArmDither(uint32_t device, uint32_t us) override {
        platform_.Prepare(Work::kDither, device);
        platform_.Arm(Timer::kDither, device, us, false);
    }
    void CancelDither(uint32_t device) override { platform_.Cancel(Timer::kDither, device); }
    void LockPerformance(bool take) override {
        take ? platform_.Take(Lock::kPerformance) : platform_.Release(Lock::kPerformance);
    }
    // TelemetryHooks
    void ArmTimer(uint32_t source, uint32_t us) override {
        platform_.Prepare(Work::kTelemetry, source);
        platform_.Arm(Timer::kTelemetry, source, us, true);
    }
    void CancelTimer(uint32_t source) override { platform_.Cancel(Timer::kTelemetry, source); }
    void Wake(uint32_t source) override { platform_.Signal(Work::kTelemetry, source); }
    // SamplerHooks share the timer names with telemetry's by their own kind.
    class SamplerTimers : public SamplerHooks {
    public:
        explicit SamplerTimers(Platform& platform) : platform_(platform) {}
        void ArmTimer(uint32_t s, uint32_t us) override {
            platform_.Prepare(Work::kSampler, s);
            platform_.Arm(Timer::kSampler, s, us, true);
        }
        void CancelTimer(uint32_t s) override { platform_.Cancel(Timer::kSampler, s); }

    private:
        Platform& platform_;
    };
    // HubMapper
    void* Map(uint64_t physical, uint64_t bytes, void** handle) override {
        return platform_.MapHost(physical, bytes, handle);
    }
    void Unmap(void* handle) override { platform_.Unmap(handle); }
    // EndpointClient
    uint8_t* MapWindow(uint64_t physical) override;
    uint64_t SetUp(uint8_t* window) override;
    void Ready() override {
        ready_ = true;
        platform_.HostReady();
    }
    uint64_t EnergyHubMessage(uint64_t message) override;
    uint64_t TelemetryMessage(uint64_t message) override;
    uint64_t SamplerMessage(uint64_t message) override;
    uint64_t ExternalMessage(uint64_t message) override;

    void ClearMissingFeatures();
    // The chip-level interrupt routing of the power-manager block.
    void RouteInterrupts();
    void UseLine(uint32_t line, LineKind kind, uint32_t argument);
    void SetUpPerformance(uint8_t* window);
    void SetUpTelemetry(uint8_t* window);
    void SetUpHub();
    void RunCommands();
    // Answers every message that the endpoint's queue holds.
    void pm_endpoint_work();

    Platform& platform_;
    const WardenBoard& board_;
    abi::sBootConfig boot_;
    WardenRegisters registers_;
    Features features_;
    HostEndpoint endpoint_;
    HistogramTable histograms_;

    std::unique_ptr<PerfStateDevice> perf_state_;
    std::unique_ptr<MultiBlockCounter> fabric_;
    std::unique_ptr<ThermalSensor> thermal_;
    std::unique_ptr<PlainCounter> energy_counters_[2];
    std::unique_ptr<ClusterCounter> clusters_[2];
    CounterDevice* device_counters_[8] = {};
    RegisterBlock dram_blocks_[1];
    std::unique_ptr<PerfManager> perf_;
    DramPowerTable dram_table_{};
    std::unique_ptr<DramAccounting> dram_;

    std::unique_ptr<PmuAdc> converter_;
    std::unique_ptr<Telemetry> telemetry_;
    std::unique_ptr<PowerMonitor> monitor_;
    std::unique_ptr<ExternalBlock> external_;
    std::unique_ptr<EnergyHub> hub_;
    abi::sHubWindow* hub_window_ = nullptr;
    uint64_t hub_page_ = 0;
    SamplerTimers sampler_timers_;
    std::unique_ptr<RegisterSampler> sampler_;

    uint8_t* window_ = nullptr;
    void* window_mapping_ = nullptr;
    LineUse lines_[kLines];
    uint64_t commands_[kCommandQueueLength] = {};
    uint32_t command_read_ = 0, command_write_ = 0;
    bool commands_ready_ = false;
    uint32_t dropped_commands_ = 0;
    bool ready_ = false;
};

}  // namespace warden
