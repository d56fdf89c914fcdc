#include "power/warden/warden.h"

#include <cstring>

#include "power/abi/messages.h"

namespace warden {

using namespace abi;

namespace {

constexpr uint64_t kDefaultSamplerWindow = 0x10000000;
constexpr uint32_t kDefaultSetOffset = 0x1C000;
constexpr uint32_t kRoutingRegister = 0xD4004;
constexpr uint32_t kMonitorKeys[] = {0, 0x100, 0x101, 0x102, 0x103, 0x110, 0x111, 0x112, 0x113};
constexpr uint32_t kHubKeys[] = {0};

template <typename T>
PropertyProvider Provider(const char* name, ProviderType type, std::span<const uint32_t> keys,
                          T* owner) {
    return {name,
            type,
            keys,
            owner,
            [](void* self, uint32_t key, char* out, size_t size) {
                return static_cast<T*>(self)->PropertyName(key, out, size);
            },
            [](void* self, uint32_t key) { return static_cast<T*>(self)->PropertyGet(key); },
            [](void* self, uint32_t key, uint32_t value) {
                return static_cast<T*>(self)->PropertySet(key, value);
            }};
}

// The hub's provider has one key and a fixed name.
struct HubProvider {
    EnergyHub* hub;
    uint32_t PropertyName(uint32_t key, char* out, size_t size) const {
        return key == 0 ? uint32_t(std::snprintf(out, size, "ehub-node-mask")) : 0;
    }
    uint32_t PropertyGet(uint32_t key) const { return hub->PropertyGet(key); }
    uint32_t PropertySet(uint32_t key, uint32_t value) { return hub->PropertySet(key, value); }
};
HubProvider hub_provider;

// The "PM" provider takes the performance lock around every operation.
struct PerfProvider {
    PerfManager* perf;
    Platform* platform;
    uint32_t PropertyName(uint32_t key, char* out, size_t size) const {
        return perf->PropertyName(key, out, size);
    }
    uint32_t PropertyGet(uint32_t key) const {
        Locked locked(*platform, Lock::kPerformance);
        return perf->PropertyGet(key);
    }
    uint32_t PropertySet(uint32_t key, uint32_t value) {
        Locked performance(*platform, Lock::kPerformance);
        Locked arbitration(*platform, Lock::kArbitration);
        return perf->PropertySet(key, value);
    }
};
PerfProvider perf_provider;

}  // namespace

Warden::Warden(Platform& platform, const WardenBoard& board, const WardenRegisters& registers,
               const abi::sBootConfig* boot)
    : platform_(platform),
      board_(board),
      boot_(boot ? *boot : DefaultBootConfig(board)),
      registers_(registers),
      features_(FeaturesOf(boot_)),
      endpoint_(platform, *this),
      histograms_(platform, platform.Channels(),
                  boot_.histogram_limit ? boot_.histogram_limit : kDefaultHistogramLimit),
      sampler_timers_(platform) {}

Warden::~Warden() = default;

void Warden::ClearMissingFeatures() {
    // A feature whose configuration the board lacks is off. No board here has a report device,
    // so the monitor's host report and its debug record stay off.
    features_.monitor_report = false;
    features_.debug_report = 0;
    if (!board_.monitor)
        features_.power_monitor = false;
    if (!board_.telemetry[0] && !board_.telemetry[1])
        features_.telemetry = false;
    if (!board_.converter || !platform_.Spmi())
        features_.telemetry = features_.power_monitor = features_.external = false;
    if (!registers_.sampler_window.valid())
        features_.sampler = false;
    if (!registers_.dram.valid())
        features_.dram_counters = false;
}

void Warden::RouteInterrupts() {
    RegisterBlock& block = registers_.power_manager;
    if (!block.valid())
        return;
    block.Set(Register32{kRoutingRegister}, 1u << (boot_.routing_bit & 31));
    for (const uint32_t control : board_.routing_controls) {
        if (control)
            block.Set(Register32{control}, 1u << 16);
    }
    if (board_.routing_mode)
        block.Write(Register32{board_.routing_mode}, 3);
}

void Warden::UseLine(uint32_t line, LineKind kind, uint32_t argument) {
    if (line == 0 || line >= kLines)
        return;
    // The work that the line's interrupt signals.
    switch (kind) {
    case LineKind::kCompletion:  // Prepared with the performance queues.
        break;
    case LineKind::kRequest:
        platform_.Prepare(
            perf_->request_kind(argument) == kRequestRtBandwidth ? Work::kRealTime : Work::kClock,
            argument);
        break;
    case LineKind::kActivity:
        platform_.Prepare(Work::kActivity, argument);
        break;
    case LineKind::kConverter:
        platform_.Prepare(Work::kTelemetry, argument);
        break;
    case LineKind::kDoorbell:
        platform_.Prepare(Work::kHubDoorbell);
        break;
    case LineKind::kNone:
        break;
    }
    lines_[line] = {kind, argument};
    platform_.AttachLine(line);
}

uint64_t Warden::Start() {
    ClearMissingFeatures();
    if (features_.sampler) {
        features_.translation = false;
        registers_.sampler_window_size =
            board_.sampler_window_size ? board_.sampler_window_size : kDefaultSamplerWindow;
    }
    RouteInterrupts();

    if (board_.perf) {
        perf_state_ = std::make_unique<PerfStateDevice>(board_.perf->domains, registers_.perf_state,
                                                        RegisterBlock(), *this);
        for (uint32_t d = 0; d < board_.perf->domains.size(); ++d)
            UseLine(board_.perf->domains[d].line, LineKind::kCompletion, d);
        perf_state_->Start();
    }
    if (features_.energy_hub)
        SetUpHub();

    uint32_t sources = 0;
    if (features_.power_monitor || features_.telemetry || features_.external) {
        for (const auto* source : board_.telemetry)
            sources += source != nullptr;
    }
    // The monitor runs both of its loops, "peak" and "sustained", whenever it runs.
    return HostEndpoint::ReadyMessage(sources, features_.sampler, features_.power_monitor,
                                      features_.power_monitor, 0);
}

void Warden::SetUpHub() {
    hub_window_ = static_cast<sHubWindow*>(platform_.AllocatePages(kHubWindowSize));
    if (!hub_window_) {
        features_.energy_hub = false;
        return;
    }
    hub_ = std::make_unique<EnergyHub>(platform_, *this, &histograms_, &platform_.Channels());
    hub_provider.hub = hub_.get();
    endpoint_.pm_register_provider(Provider("EHUB", kProviderEHUB, kHubKeys, &hub_provider));
    hub_page_ = platform_.PhysicalOf(hub_window_) / 4096;
}

bool Warden::InstallRequestLine(uint32_t line, uint32_t channel) {
    if (line == 0 || line >= kLines || lines_[line].kind != LineKind::kNone)
        return false;
    UseLine(line, LineKind::kRequest, channel);
    return true;
}

uint8_t* Warden::MapWindow(uint64_t physical) {
    window_ = platform_.MapHost(physical, kWindowSize, &window_mapping_);
    return window_;
}

void Warden::SetUpPerformance(uint8_t* window) {
    const PerfBoard& perf = *board_.perf;
    fabric_ = std::make_unique<MultiBlockCounter>(
        "fabric", registers_.fabric, MultiBlockCounter::Group{},
        MultiBlockCounter::Group{std::span<const RegisterBlock>(dram_blocks_, 1), -1},
        std::span<const uint8_t>());
    dram_blocks_[0] = registers_.dram;
    if (registers_.thermal.valid())
        thermal_ = std::make_unique<ThermalSensor>("thermal", registers_.thermal,
                                                   std::array<uint32_t, 8>{0, 0x100});
    for (uint32_t i = 0; i < 2; ++i) {
        // The clusters' counters: cycles, stalls, accesses, misses, fills, second stalls.
        if (!registers_.clusters[i].valid())
            continue;
        clusters_[i] = std::make_unique<ClusterCounter>(
            i ? "pcpu" : "ecpu", registers_.clusters[i], ClusterCounter::kFirstLayout, 2,
            std::span<CounterDevice* const>(), std::array<uint32_t, 7>{1, 2, 3, 4, 5, 6, 7});
        clusters_[i]->Start();
        device_counters_[i] = clusters_[i].get();
    }
    for (uint32_t i = 0; i < 2; ++i) {
        // The devices' energy counters, one u64 each, in nJ.
        energy_counters_[i] =
            std::make_unique<PlainCounter>("energy", registers_.energy.Offset(8 * (3 + i)), 0, -1);
        device_counters_[2 + i] = energy_counters_[i].get();
    }
    if (features_.dram_counters) {
        // The host's DRAM power table, read once.
        platform_.Invalidate(window + kDramPowerTableOffset, kDramPowerTableSize);
        std::memcpy(dram_table_.bytes, window + kDramPowerTableOffset, sizeof dram_table_.bytes);
        dram_table_.Convert();
        dram_ = std::make_unique<DramAccounting>(dram_table_, board_.dram_configuration);
        dram_->Register(platform_.Channels());
    }
    PerfManager::Counters counters{.fabric = fabric_.get(),
                                   .thermal = thermal_.get(),
                                   .devices = std::span<CounterDevice* const>(device_counters_, 4),
                                   .dram = dram_.get()};
    perf_ =
        std::make_unique<PerfManager>(perf, platform_, *this, *perf_state_,
                                      registers_.power_manager, registers_.power_manager_physical,
                                      counters, histograms_, hub_.get(), &platform_.Channels());
    platform_.CreateQueue(WorkQueue::kPerf);
    platform_.CreateQueue(WorkQueue::kPerfRealTime);
    // The performance-state device's completions; the queue exists only from here on.
    platform_.Prepare(Work::kStateChange);
    platform_.Prepare(Work::kCommand);
    perf_->UseEnergyDetail(features_.energy_detail);
    {
        Locked locked(platform_, Lock::kArbitration);
        perf_->Init(reinterpret_cast<sPerfInfoBlock*>(window + kPerfInfoOffset));
    }
    perf_->UseBootMasks(boot_.sampling_mask, boot_.counter_mask);
    perf_provider = {perf_.get(), &platform_};
    endpoint_.pm_register_provider(Provider("PM", kProviderPM, perf.property_keys, &perf_provider));
    for (uint32_t k = 0; k < perf.devices.size(); ++k)
        UseLine(perf.devices[k].activity_line, LineKind::kActivity, k);
    commands_ready_ = true;
}

void Warden::SetUpTelemetry(uint8_t* window) {
    const ConverterConfig& c = *board_.converter;
    platform_.CreateQueue(WorkQueue::kTelemetry);
    converter_ = std::make_unique<TovraAdc>(platform_, *platform_.Spmi(), c.slave, c.layout, c.init,
                                            c.extra_enable, c.lines[0], c.lines[1]);
    for (uint32_t s = 0; s < 2; ++s)
        UseLine(c.lines[s], LineKind::kConverter, s);
    converter_->Start();
    telemetry_ =
        std::make_unique<Telemetry>(platform_, *this, hub_.get(), registers_.power_manager);
    for (uint32_t s = 0; s < 2; ++s) {
        if (board_.telemetry[s]) {
            telemetry_->AddSource(s, converter_.get(), s, board_.telemetry[s]);
            telemetry_->SetHubMask(s, board_.hub_channels_of_telemetry[s]);
        }
    }
    telemetry_->Publish(window);
}

uint64_t Warden::SetUp(uint8_t* window) {
    if (board_.perf)
        SetUpPerformance(window);
    if (features_.telemetry || features_.power_monitor || features_.external)
        SetUpTelemetry(window);
    if (features_.power_monitor && telemetry_) {
        const MonitorBoard& m = *board_.monitor;
        PowerMonitor::Config config{m.power_mask, m.voltage_mask, m.current_mask, m.period_us,
                                    {},           false};
        for (auto& loop : config.loops)
            loop = {.tau = m.tau, .target = m.target, .kp = m.kp, .ki = m.ki};
        Histogram* histogram = m.histogram.descriptor
                                   ? pm_histogram_create(histograms_, m.histogram, "PMON")
                                   : nullptr;
        monitor_ = std::make_unique<PowerMonitor>(platform_, config, hub_.get(), histogram);
        monitor_->mask = m.power_mask | m.voltage_mask | m.current_mask;
        monitor_->minimum_period = monitor_->maximum_period = m.period_us;
        endpoint_.pm_register_provider(
            Provider("PMON", kProviderPMON, kMonitorKeys, monitor_.get()));
        if (hub_) {
            HubNodeRecord node{.switchable = true, .period_us = m.period_us};
            node.switch_callback = [](void* self, bool on, uint32_t, uint32_t) {
                auto* w = static_cast<Warden*>(self);
                Locked locked(w->platform_, Lock::kTelemetry);
                if (on)
                    w->telemetry_->Subscribe(0, w->monitor_.get());
                else
                    w->telemetry_->Unsubscribe(0, w->monitor_.get());
            };
            node.argument = this;
            hub_->SetNode(kNodeBat, node);
        } else {
            telemetry_->Subscribe(0, monitor_.get());
        }
    }
    if (features_.sampler) {
        platform_.CreateQueue(WorkQueue::kSampler);
        sampler_ = std::make_unique<RegisterSampler>(
            platform_, sampler_timers_, registers_.sampler_window, registers_.sampler_window_size,
            platform_.Spmi(), nullptr, registers_.power_manager, board_.sampler_pins);
    }
    if (features_.external && telemetry_)
        external_ = std::make_unique<ExternalBlock>(
            platform_, hub_.get(),
            reinterpret_cast<sExternalRecord*>(window + kExternalRecordOffset));
    if (hub_) {
        if (telemetry_ && board_.telemetry[0]) {
            uint32_t subs = 0;
            for (const TelemetryChannel& channel : board_.telemetry[0]->channels)
                if (board_.hub_channels_of_telemetry[0] >>
                        (&channel - board_.telemetry[0]->channels.data()) &
                    1)
                    subs |= 1u << channel.index;
            if (subs)
                hub_->SetNode(kNodeBuck,
                              {.sub_channels = subs,
                               .period_us = board_.monitor ? board_.monitor->period_us : 0});
        }
        if (perf_) {
            hub_->SetNode(kNodeDcs, {.period_us = board_.perf->governor.sampling_period_us});
            hub_->SetNode(kNodeDram, {.period_us = board_.perf->governor.sampling_period_us});
            for (const DeviceConfig& device : board_.perf->devices) {
                if (device.hub_node != kNoNode)
                    hub_->SetNode(device.hub_node,
                                  {.period_us = board_.perf->governor.sampling_period_us});
            }
        }
        const uint64_t set_register =
            InterruptSetRegister(board_.hub_doorbell_line) - kInterruptSetBase +
            board_.interrupt_controller_physical +
            (board_.interrupt_set_offset ? board_.interrupt_set_offset : kDefaultSetOffset);
        hub_->Build(hub_window_, set_register, board_.hub_doorbell_line,
                    FeaturesOf(boot_).debug_report != 0, board_.hub_histograms);
        UseLine(board_.hub_doorbell_line, LineKind::kDoorbell, 0);
        if (board_.hub_doorbell_line)
            platform_.EnableLine(board_.hub_doorbell_line, true);
    }
    return hub_ ? hub_page_ : 0;
}

bool Warden::Receive(uint64_t message) {
    if (kType.get(message) != kTypePerformance)
        return false;
    // Consumed in every case: a command that finds no room, or no machinery yet, is dropped.
    InterruptsMasked masked(platform_);
    if (!commands_ready_ || command_write_ - command_read_ == kCommandQueueLength) {
        ++dropped_commands_;
        return true;
    }
    commands_[command_write_++ % kCommandQueueLength] = kCommandWord.get(message);
    platform_.Signal(Work::kCommand);
    return true;
}

void Warden::RunCommands() {
    for (;;) {
        uint64_t command;
        {
            InterruptsMasked masked(platform_);
            if (command_read_ == command_write_)
                return;
            command = commands_[command_read_++ % kCommandQueueLength];
        }
        Locked locked(platform_, Lock::kArbitration);
        perf_->pm_command_work(command);
    }
}

void Warden::pm_endpoint_work() {
    uint64_t message;
    while (platform_.Receive(&message)) {
        if (Receive(message))
            continue;  // A command that the hook had not seen.
        endpoint_.Handle(message);
    }
}

void Warden::Run(Work work, uint32_t argument) {
    // Every performance work item arbitrates, so each runs under the arbitration lock.
    auto performance = [&](void (*step)(PerfManager&, uint32_t)) {
        if (!perf_)
            return;
        Locked locked(platform_, Lock::kArbitration);
        step(*perf_, argument);
    };
    switch (work) {
    case Work::kEndpoint:
        pm_endpoint_work();
        break;
    case Work::kHubDoorbell:
        if (hub_)
            hub_->DoorbellWork();
        break;
    case Work::kCommand:
        if (perf_)
            RunCommands();
        break;
    case Work::kStateChange:
        performance([](PerfManager& p, uint32_t) { p.pm_state_change_work(); });
        break;
    case Work::kGovernor:
        if (perf_state_)
            perf_state_->CheckCompletions();
        performance([](PerfManager& p, uint32_t) { p.pm_dcs_governor_work(); });
        break;
    case Work::kActivity:
        performance([](PerfManager& p, uint32_t device) { p.ActivityWork(device); });
        break;
    case Work::kClock:
        performance([](PerfManager& p, uint32_t channel) { p.pm_clock_req_work(channel); });
        break;
    case Work::kDither:
        performance([](PerfManager& p, uint32_t device) { p.pm_clock_req_timer_work(device); });
        break;
    case Work::kRealTime:
        performance([](PerfManager& p, uint32_t channel) { p.pm_rt_bw_work(channel); });
        break;
    case Work::kTelemetry:
        if (telemetry_) {
            Locked locked(platform_, Lock::kTelemetry);
            telemetry_->Sample(argument);
        }
        break;
    case Work::kSampler:
        // Under the sampler's lock, so that the host's disable cannot free the record mid-tick.
        if (sampler_) {
            Locked locked(platform_, Lock::kSampler);
            sampler_->Tick(argument);
        }
        break;
    }
}

void Warden::Expired(Timer timer, uint32_t argument) {
    switch (timer) {
    case Timer::kPerfPoll:
        if (perf_state_)
            perf_state_->OnPollTimer();
        break;
    case Timer::kSampling:
        platform_.Signal(Work::kGovernor);
        break;
    case Timer::kDither:
        platform_.Signal(Work::kDither, argument);
        break;
    case Timer::kTelemetry:
        platform_.Signal(Work::kTelemetry, argument);
        break;
    case Timer::kSampler:
        platform_.Signal(Work::kSampler, argument);
        break;
    }
}

void Warden::Interrupt(uint32_t line) {
    if (line >= kLines)
        return;
    const LineUse use = lines_[line];
    switch (use.kind) {
    case LineKind::kCompletion:
        if (perf_state_)
            perf_state_->OnCompletionInterrupt(use.argument);
        break;
    case LineKind::kRequest:
        if (!perf_)
            break;
        perf_->OnRequestInterrupt(use.argument);
        // Which kind of channel the line serves decides the work.
        if (perf_->request_kind(use.argument) == kRequestRtBandwidth)
            platform_.Signal(Work::kRealTime, use.argument);
        else
            platform_.Signal(Work::kClock, use.argument);
        break;
    case LineKind::kActivity:
        platform_.Signal(Work::kActivity, use.argument);
        break;
    case LineKind::kConverter:
        if (converter_)
            converter_->OnInterrupt(use.argument);
        break;
    case LineKind::kDoorbell:
        platform_.Signal(Work::kHubDoorbell);
        break;
    case LineKind::kNone:
        break;
    }
}

uint64_t Warden::EnergyHubMessage(uint64_t message) {
    if (!hub_)
        return message;
    Locked locked(platform_, Lock::kHub);
    return hub_->HostMessage(message);
}

uint64_t Warden::TelemetryMessage(uint64_t message) {
    if (!telemetry_)
        return Message(kTypeTelemetry, 0, 0) |
               (message & (kTelemetrySource.mask() | kTelemetryStart.mask()));
    Locked locked(platform_, Lock::kTelemetry);
    return telemetry_->HostMessage(message, window_);
}

uint64_t Warden::SamplerMessage(uint64_t message) {
    Locked locked(platform_, Lock::kSampler);
    if (!sampler_)
        return kType.put(kTypeSampler) |
               (message & (kSamplerIndex.mask() | kSamplerEnable.mask())) |
               kSamplerPeriod.put(kSamplerRefused);
    return sampler_->HostMessage(
        message, reinterpret_cast<const sSamplerConfig*>(window_ + kSamplerConfigOffset));
}

uint64_t Warden::ExternalMessage(uint64_t message) {
    if (!external_)
        return kSubType.get(message) == kExternalSet
                   ? Message(kTypeExternal, kExternalSetReply,
                             kExternalEnable.put(kExternalEnable.get(message)))
                   : 0;
    Locked locked(platform_, Lock::kTelemetry);
    return external_->HostMessage(message, *telemetry_, 0);
}

void Warden::Sleep() {
    if (perf_) {
        Locked locked(platform_, Lock::kArbitration);
        perf_->Sleep();
    }
    if (telemetry_) {
        Locked locked(platform_, Lock::kTelemetry);
        telemetry_->Sleep();
    }
    if (sampler_) {
        Locked locked(platform_, Lock::kSampler);
        sampler_->Sleep();
    }
}

void Warden::Wake() {
    RouteInterrupts();
    if (perf_) {
        Locked locked(platform_, Lock::kArbitration);
        perf_->Wake();
    }
    if (telemetry_) {
        Locked locked(platform_, Lock::kTelemetry);
        telemetry_->Wake();
    }
    if (sampler_) {
        Locked locked(platform_, Lock::kSampler);
        sampler_->Wake();
    }
}

}  // namespace warden
