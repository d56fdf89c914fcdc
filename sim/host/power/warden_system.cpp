/*
 * Runs the firmware's logic inside the host process, on virtual time and against device models.
 * The constructor wires the models to the bus and to the interrupt lines, then hands their
 * register blocks to Warden, which calls back into this object as its platform. Those calls run
 * nothing themselves: signalled work, expired timers and raised lines are recorded, and Pump works
 * through them. Pump is reached through booting, a host message or the passing of time, so a
 * change made between these takes effect at the next of them. Boot starts Warden and so belongs
 * before the first message.
 */
#include "sim/host/power/warden_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "power/abi/messages.h"
#include "sim/core/failure.h"
#include "sim/host/power/warden_board.h"

namespace sim::power {

namespace ref = warden::reference;
using warden::Work;
using warden::WorkQueue;

namespace {

// `lines_` gets this size once and is not resized, because the perf state controller keeps
// pointers into it.
constexpr uint32_t kLines = 1024;

// Pending work runs by its queue's priority: pm_rt_work, pm_work, the endpoint queue, the
// sampler, telemetry.
int Rank(Work work) {
    // A lower rank runs first. A queue that is not listed falls behind all the others.
    switch (warden::QueueOf(work)) {
    case WorkQueue::kPerfRealTime:
        return 0;
    case WorkQueue::kPerf:
        return 1;
    case WorkQueue::kEndpoint:
        return 2;
    case WorkQueue::kSampler:
        return 3;
    case WorkQueue::kTelemetry:
        return 4;
    }
    return 5;
}

// The SPMI controller as the converter sees it: straight to the model.
class ModelSpmi : public warden::PmuBus {
public:
    explicit ModelSpmi(PmuAdcModel& model) : model_(model) {}
    PLX_status LongRead(uint8_t slave, uint16_t address, uint8_t* buffer, size_t length) override {
        // Reads accept slave 15 besides the converter's own number, while writes accept just the
        // latter. The model is not told the slave, so both numbers read the same registers.
        if (slave != ref::kConverterSlave && slave != 15)
            return 0x80000007;
        return model_.LongRead(address, buffer, length);
    }
    PLX_status LongWrite(uint8_t slave, uint16_t address, const uint8_t* buffer,
                         size_t length) override {
        if (slave != ref::kConverterSlave)
            return 0x80000007;
        return model_.LongWrite(address, buffer, length);
    }

private:
    PmuAdcModel& model_;
};

}  // namespace

WardenSystem::WardenSystem() : lines_(kLines) {
    // Host and AllocatePages turn these addresses straight into pointers, so each RAM must lie at
    // the same address in this process as on the bus.
    firmware_ram_ = std::make_unique<Ram>("warden-ram", kFirmwareRamSize, kFirmwareRam);
    host_ram_ = std::make_unique<Ram>("host-ram", kHostRamSize, kHostRam);
    bench.bus.MapRam(kFirmwareRam, *firmware_ram_);
    bench.bus.MapRam(kHostRam, *host_ram_);
    for (uint32_t line = 0; line < kLines; ++line)
        lines_[line].Watch([this, line](bool high) {
            // `raised_` follows the level: a line that rises and falls again before Deliver looks
            // leaves nothing to deliver.
            if (high)
                raised_.insert(line);
            else
                raised_.erase(line);
        });

    std::vector<PerfStateController::Domain> domains;
    for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
        const warden::DomainConfig& c = ref::kDomains[d];
        PerfStateController::Domain domain;
        domain.codes.assign(c.codes, c.codes + c.level_count);
        domain.voltage_codes.assign(ref::kVoltageCodes[d], ref::kVoltageCodes[d] + c.level_count);
        // Line number 0 means that the domain has no interrupt, and the controller gets null for
        // it.
        domain.line = c.line ? &lines_[c.line] : nullptr;
        domains.push_back(domain);
    }
    controller_ = std::make_unique<PerfStateController>(bench.clock, domains);
    power_manager_ = std::make_unique<PowerManagerBlock>("power-manager", ref::kPowerManagerSize);
    // The counters and the converter read the load as the image's board does.
    fabric_ = std::make_unique<CounterBank>("fabric", ref::kFabricCounters, [this](uint32_t i) {
        // The callback takes `load` and the time as they are when it is called, so a test may
        // replace `load` after construction. The other counters and the converter work the same
        // way.
        return FabricCounter(load, i, now());
    });
    dram_ = std::make_unique<CounterBank>(
        "dram", 16, [this](uint32_t i) { return DramCounter(load, i, now()); });
    energy_ = std::make_unique<CounterBank>(
        "energy", 16, [this](uint32_t i) { return EnergyCounter(load, i, now()); });
    thermal_ = std::make_unique<ThermalSensorModel>(1);
    sampler_window_ = std::make_unique<PowerManagerBlock>("sampler-window", kSamplerWindowSize);
    for (uint32_t c = 0; c < 2; ++c)
        clusters_[c] =
            std::make_unique<ClusterCounters>(c ? "pcpu" : "ecpu", [this] { return now(); });
    interrupt_set_ = std::make_unique<InterruptSetBlock>([this](uint32_t line) {
        // Deliver uses the number as an index into `lines_`, so numbers from 1024 up are dropped
        // here.
        if (line < kLines) {
            // A set register raises the line until its handler has run.
            raised_.insert(line);
        }
    });
    converter_ = std::make_unique<PmuAdcModel>(bench.clock, [this](uint8_t channel, Time t) {
        return ConverterReading(load, battery_mv, channel, t);
    });
    // The converter drives a line of its own rather than one in `lines_`, so it is entered under
    // its number by hand, and Deliver asks the converter for the level as well.
    converter_->interrupt(0).Watch([this](bool high) {
        if (high)
            raised_.insert(ref::kConverterLine);
        else
            raised_.erase(ref::kConverterLine);
    });
    spmi_ = std::make_unique<ModelSpmi>(*converter_);

    Bus& bus = bench.bus;
    bus.Map(ref::kPowerManagerBase, ref::kPowerManagerSize, *power_manager_);
    bus.Map(ref::kPerfStateBase, ref::kPerfStateSize, *controller_);
    bus.Map(ref::kFabricBase, ref::kFabricCounters * 8, *fabric_);
    bus.Map(ref::kDramCountersBase, 16 * 8, *dram_);
    bus.Map(ref::kThermalBase, 0x1000, *thermal_);
    bus.Map(ref::kEnergyCountersBase, 16 * 8, *energy_);
    bus.Map(kSamplerWindow, kSamplerWindowSize, *sampler_window_);
    for (uint32_t c = 0; c < 2; ++c)
        bus.Map(ref::kClusterBase[c], ref::kClusterSize, *clusters_[c]);
    bus.Map(warden::abi::kInterruptSetBase, ref::kInterruptSetSize, *interrupt_set_);

    warden::WardenRegisters registers{
        .power_manager = RegisterBlock(ref::kPowerManagerBase),
        .power_manager_physical = ref::kPowerManagerBase,
        .perf_state = RegisterBlock(ref::kPerfStateBase),
        .fabric = RegisterBlock(ref::kFabricBase),
        .dram = RegisterBlock(ref::kDramCountersBase),
        .thermal = RegisterBlock(ref::kThermalBase),
        .energy = RegisterBlock(ref::kEnergyCountersBase),
        .sampler_window = RegisterBlock(kSamplerWindow),
        .sampler_window_size = kSamplerWindowSize,
        .clusters = {RegisterBlock(ref::kClusterBase[0]), RegisterBlock(ref::kClusterBase[1])},
    };
    // Built last, because it receives this object as its platform and may use the bus, the
    // converter's bus and the registers from then on.
    warden_ = std::make_unique<warden::Warden>(*this, ref::kBoard, registers);
}

WardenSystem::~WardenSystem() = default;

uint64_t WardenSystem::HostAllocate(uint64_t size, uint64_t alignment) {
    // Rounds the offset up, which needs an alignment that is a power of two: 0x1234 with 4096
    // becomes 0x2000. Memory is handed out in rising order and not taken back; running out ends in
    // Fail.
    host_next_ = (host_next_ + alignment - 1) & ~(alignment - 1);
    if (host_next_ + size > kHostRamSize)
        Fail("host RAM used up");
    const uint64_t address = kHostRam + host_next_;
    host_next_ += size;
    std::memset(Host(address), 0, size);
    return address;
}

void* WardenSystem::AllocatePages(uint64_t bytes) {
    // The start is rounded rather than the size: after 5000 bytes at offset 0, the next block
    // begins at 8192. Exhaustion returns null to the firmware, unlike HostAllocate.
    firmware_next_ = (firmware_next_ + 4095) & ~uint64_t{4095};
    if (firmware_next_ + bytes > kFirmwareRamSize)
        return nullptr;
    void* memory = reinterpret_cast<void*>(kFirmwareRam + firmware_next_);
    firmware_next_ += bytes;
    std::memset(memory, 0, bytes);
    return memory;
}

void* WardenSystem::Allocate(size_t bytes) {
    // Comes zeroed from the process's own heap, so it does not use up the firmware RAM that
    // AllocatePages hands out.
    return std::calloc(1, bytes);
}
void WardenSystem::Free(void* memory) {
    std::free(memory);
}

uint8_t* WardenSystem::MapHost(uint64_t physical, uint64_t size, void** handle) {
    *handle = nullptr;
    // The bus's own memory is handed out and nothing new is mapped, so the handle stays null and
    // Unmap has nothing to undo.
    return bench.bus.Find(physical, size);
}

uint64_t WardenSystem::Boot() {
    // The readiness message is kept while Pump runs the work that starting has queued, so that
    // work is done when the caller gets the message.
    const uint64_t ready = warden_->Start();
    Pump();
    return ready;
}

void WardenSystem::Trace(uint32_t code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    traces_.push_back({now(), code, a, b, c, d});
}

void WardenSystem::Log(uint32_t level, const char* source, const char* format, va_list args) {
    // Text beyond 255 characters is cut off, and the level is not kept.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    logs_.push_back(std::string(source) + ": " + text);
}

void WardenSystem::EnableLine(uint32_t line, bool on) {
    // Disabling leaves `raised_` alone, so a line raised meanwhile is delivered once it is enabled
    // again.
    if (on)
        enabled_.insert(line);
    else
        enabled_.erase(line);
}

void WardenSystem::PowerHold(bool raise) {
    // Counts nested holds; a release without a hold leaves the count at 0.
    holds_ = raise ? holds_ + 1 : (holds_ > 0 ? holds_ - 1 : 0);
}

bool WardenSystem::MaskInterrupts() {
    // Returns the earlier state so that pairs can nest: the outer call gets true, the inner one
    // false, and restoring false keeps interrupts masked until the outer restore. Lines raised
    // meanwhile wait for the next Deliver.
    return std::exchange(interrupts_enabled_, false);
}
void WardenSystem::RestoreInterrupts(bool were) {
    interrupts_enabled_ = were;
}

bool WardenSystem::CreateQueue(WorkQueue) {
    return true;
}

void WardenSystem::Signal(Work work, uint32_t argument) {
    // A set, so the same work with the same argument signalled twice before it runs is run once.
    pending_.insert({work, argument});
}

void WardenSystem::Arm(warden::Timer timer, uint32_t argument, uint32_t us, bool periodic) {
    // Arming a timer that is already running replaces it. Timers with the same name but different
    // arguments run side by side.
    Cancel(timer, argument);
    const auto key = std::make_pair(timer, argument);
    // Zero becomes 1 us; otherwise a periodic timer would fire again and again at the same instant
    // and time would not move on.
    const Time period = Microseconds(us ? us : 1);
    timers_[key] =
        bench.clock.After(period, [this, key, period, periodic] { Fire(key, period, periodic); });
}

void WardenSystem::Fire(std::pair<warden::Timer, uint32_t> key, Time period, bool periodic) {
    // The event has fired, so its id is dropped. A periodic timer is armed again before its expiry
    // is handled, which lets the handler stop it with Cancel.
    timers_.erase(key);
    if (periodic)
        timers_[key] = bench.clock.After(period, [this, key, period] { Fire(key, period, true); });
    // Expiries run at the next step boundary, as a timer interrupt between two accesses.
    expired_.push_back(key);
}

void WardenSystem::Cancel(warden::Timer timer, uint32_t argument) {
    // This stops the clock event; an expiry that Fire has already queued is still handled.
    auto found = timers_.find({timer, argument});
    if (found != timers_.end()) {
        bench.clock.Cancel(found->second);
        timers_.erase(found);
    }
}

bool WardenSystem::AttachLine(uint32_t line) {
    attached_.insert(line);
    return true;
}

bool WardenSystem::Receive(uint64_t* message) {
    if (inbox_.empty())
        return false;
    *message = inbox_.front();
    inbox_.pop_front();
    return true;
}

void WardenSystem::HostSend(uint64_t message) {
    // The receive hook sees every message first, as the kit's mailbox interrupt calls it.
    if (!warden_->Receive(message)) {
        // Just the messages that the hook declines are queued, and the endpoint work fetches them
        // through Receive.
        inbox_.push_back(message);
        Signal(Work::kEndpoint, 0);
    }
    Pump();
}

void WardenSystem::SetDeviceRunning(uint32_t device, bool running) {
    const warden::DeviceConfig& config = ref::kDevices[device];
    if (device == ref::kEcpu || device == ref::kPcpu)
        clusters_[device == ref::kPcpu]->running = running;
    if (config.kind == warden::kKindGpu)
        power_manager_->Set(0x70200, running ? 1u << 8 : 0);
    else
        power_manager_->Set(0xB8000 + (config.kind * 4) - 8, running ? 1 : 0);
    // Entered without raising the line itself, so Deliver treats it as an edge and takes it once.
    // The handler runs at the next Pump, not here.
    if (config.activity_line)
        raised_.insert(config.activity_line);
}

void WardenSystem::Deliver() {
    if (!interrupts_enabled_)
        return;
    // A copy, because a handler can raise or lower lines and so change `raised_` during the loop.
    // Newly raised lines wait for the next round.
    const std::set<uint32_t> lines = raised_;
    for (uint32_t line : lines) {
        if (!attached_.count(line) || !enabled_.count(line))
            continue;
        // Sampled before the handler, which may lower the line. A line that was high stays in
        // `raised_` until its model lowers it, and interrupts again in the next round if it has
        // not.
        const bool level =
            lines_[line].high() || (line == ref::kConverterLine && converter_->interrupt(0).high());
        warden_->Interrupt(line);
        if (!level)
            raised_.erase(line);  // An edge: taken once.
    }
}

void WardenSystem::Pump() {
    // A call from within a handler returns at once; the loop already running picks up what was
    // added.
    if (pumping_)
        return;
    pumping_ = true;
    // The bound ends a chain of work that keeps signalling itself; what is left stays queued for
    // the next Pump.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        while (!expired_.empty()) {
            // Copied and removed before the call, because a handler that pauses moves the clock,
            // and timers firing then append to this vector.
            const auto [timer, argument] = expired_.front();
            expired_.erase(expired_.begin());
            warden_->Expired(timer, argument);
        }
        Deliver();
        // A line that is still high does not keep the loop going by itself, so it interrupts again
        // at the next Pump rather than spinning here.
        if (pending_.empty() && expired_.empty())
            break;
        auto best = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            // Among equal ranks the first in the set's order wins, by work and then by argument,
            // not by the time of signalling.
            if (Rank(it->first) < Rank(best->first))
                best = it;
        }
        if (best == pending_.end())
            continue;
        // One item per round, so expiries and interrupts that it causes come before the next item.
        // It is removed before it runs, so it can signal itself again.
        const auto [work, argument] = *best;
        pending_.erase(best);
        warden_->Run(work, argument);
    }
    pumping_ = false;
}

void WardenSystem::RunFor(Time duration, Time step) {
    const Time end = now() + duration;
    while (now() < end) {
        // The last step is shortened to end on time: 25 us in steps of 10 runs as 10, 10 and 5.
        // Timers fire at their own times within a step, but their handlers wait for its end.
        bench.Advance(std::min(step, end - now()));
        Pump();
    }
}

bool WardenSystem::RunUntil(const std::function<bool()>& done, Time within, Time step) {
    const Time end = now() + within;
    // Checked before the time limit, so a condition that already holds succeeds even with `within`
    // at 0, and one that comes with the last step still counts.
    while (!done()) {
        if (now() >= end)
            return false;
        bench.Advance(std::min(step, end - now()));
        Pump();
    }
    return true;
}

}  // namespace sim::power
