#pragma once

// Warden's logic on the build machine, against the device models of the reference board, with a
// stepping runner in place of the kit: work items run in the order of their queues' priorities
// whenever virtual time moves, timers are events of the chip's clock, interrupt lines are the
// models' lines. The host's side talks to it through the same 64-bit messages and shared memory
// as through the mailbox.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "power/data/reference_board.h"
#include "power/testing/recording_registry.h"
#include "power/warden/warden.h"
#include "sim/core/memory.h"
#include "sim/devices/power/bench.h"
#include "sim/devices/power/perf_state_controller.h"
#include "sim/devices/power/pmu_adc_model.h"
#include "sim/devices/power/register_block.h"
#include "sim/host/power/warden_board.h"
#include "sim/world/load.h"

namespace sim::power {

// The reporting channels that the firmware registered, as the host reads them.
using ReportChannels = warden::testing::RecordingRegistry;

class WardenSystem : public warden::Platform {
public:
    static constexpr uint64_t kFirmwareRam = 0x1000'0000;
    static constexpr uint64_t kFirmwareRamSize = 1 << 20;
    static constexpr uint64_t kHostRam = 0x3000'0000;
    static constexpr uint64_t kHostRamSize = 16 << 20;
    static constexpr uint64_t kSamplerWindow = 0x200000000;
    static constexpr uint64_t kSamplerWindowSize = 0x10000;

    WardenSystem();
    ~WardenSystem() override;

    Bench bench;  // Time, the bus, and the register accesses of this thread.
    world::Load load;
    double battery_mv = 3800;

    PerfStateController* controller() { return controller_.get(); }
    PowerManagerBlock& power_manager() { return *power_manager_; }
    PmuAdcModel& converter() { return *converter_; }
    // The efficiency (0) and performance (1) clusters' counters: their clocks and stalls.
    ClusterCounters& cluster(uint32_t c) { return *clusters_[c]; }
    InterruptSetBlock& interrupt_set() { return *interrupt_set_; }
    warden::Warden& warden() { return *warden_; }
    ReportChannels& channels() { return channels_; }

    // Boots Warden: returns the readiness message.
    uint64_t Boot();
    // The host's side of endpoint 0x20.
    void HostSend(uint64_t message);
    std::vector<uint64_t> TakeReceived() { return std::exchange(received_, {}); }
    const std::vector<uint64_t>& received() const { return received_; }
    // Lets virtual time pass in steps, running whatever is due.
    void RunFor(Time duration, Time step = Microseconds(10));
    // Until `done` holds; false when `within` passed first.
    bool RunUntil(const std::function<bool()>& done, Time within, Time step = Microseconds(10));
    Time now() const { return bench.clock.now(); }

    // Host memory.
    uint8_t* Host(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }
    uint64_t HostAllocate(uint64_t size, uint64_t alignment = 4096);

    // Device activity as the hardware shows it in the state registers.
    void SetDeviceRunning(uint32_t device, bool running);

    // Port and Platform.
    uint64_t Now() override { return bench.Counter(); }
    void Send(uint64_t message) override { received_.push_back(message); }
    void Trace(uint32_t code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) override;
    void Log(uint32_t level, const char* source, const char* format, va_list args) override;
    void EnableLine(uint32_t line, bool on) override;
    void PowerHold(bool raise) override;
    void Pause(uint32_t microseconds) override { bench.Advance(Microseconds(microseconds)); }
    void* Allocate(size_t bytes) override;
    void Free(void* memory) override;
    void Invalidate(const void*, size_t) override {}
    void Clean(const void*, size_t) override {}
    bool MaskInterrupts() override;
    void RestoreInterrupts(bool were_enabled) override;
    bool CreateQueue(warden::WorkQueue queue) override;
    void Signal(warden::Work work, uint32_t argument) override;
    void Arm(warden::Timer timer, uint32_t argument, uint32_t microseconds, bool periodic) override;
    void Cancel(warden::Timer timer, uint32_t argument) override;
    bool AttachLine(uint32_t line) override;
    void Take(warden::Lock) override {}
    void Release(warden::Lock) override {}
    bool Receive(uint64_t* message) override;
    uint8_t* MapHost(uint64_t physical, uint64_t size, void** handle) override;
    void Unmap(void*) override {}
    uint64_t PhysicalOf(const void* pointer) override {
        return reinterpret_cast<uintptr_t>(pointer);
    }
    void* AllocatePages(uint64_t bytes) override;
    warden::PmuBus* Spmi() override { return spmi_.get(); }
    warden::ChannelRegistry& Channels() override { return channels_; }

    // What the firmware logged and traced.
    const std::vector<std::string>& logs() const { return logs_; }
    struct TraceEvent {
        Time at;
        uint32_t code;
        uint64_t a, b, c, d;
    };
    const std::vector<TraceEvent>& traces() const { return traces_; }
    int power_holds() const { return holds_; }

private:
    void Pump();
    void Fire(std::pair<warden::Timer, uint32_t> key, Time period, bool periodic);
    void Raise(uint32_t line);
    void Deliver();

    std::unique_ptr<Ram> firmware_ram_;
    std::unique_ptr<Ram> host_ram_;
    std::vector<Line> lines_;
    std::unique_ptr<PerfStateController> controller_;
    std::unique_ptr<PowerManagerBlock> power_manager_;
    std::unique_ptr<CounterBank> fabric_, dram_, energy_;
    std::unique_ptr<ThermalSensorModel> thermal_;
    std::unique_ptr<PowerManagerBlock> sampler_window_;
    std::unique_ptr<ClusterCounters> clusters_[2];
    std::unique_ptr<InterruptSetBlock> interrupt_set_;
    std::unique_ptr<PmuAdcModel> converter_;
    std::unique_ptr<warden::PmuBus> spmi_;
    std::unique_ptr<warden::Warden> warden_;
    ReportChannels channels_;

    std::set<std::pair<warden::Work, uint32_t>> pending_;
    std::deque<uint64_t> inbox_;
    std::vector<uint64_t> received_;
    std::map<std::pair<warden::Timer, uint32_t>, Clock::EventId> timers_;
    std::vector<std::pair<warden::Timer, uint32_t>> expired_;
    std::set<uint32_t> attached_, enabled_, raised_;
    bool interrupts_enabled_ = true;
    bool pumping_ = false;
    int holds_ = 0;
    uint64_t firmware_next_ = 0, host_next_ = 0;
    std::vector<std::string> logs_;
    std::vector<TraceEvent> traces_;
};

}  // namespace sim::power
