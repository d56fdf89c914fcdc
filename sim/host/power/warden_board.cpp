/*
 * Builds the power firmware's surroundings out of register models, a simulated load and a scripted
 * host. ReferenceBoard maps the models on the bus, and their counters are computed from the load
 * and the clock at the moment of a read, so they stay consistent with each other. WardenImageBoard
 * adds RAM, the wrapper and the host, whose message callback drives start-up: it answers the power
 * acknowledgement, then hands over the shared window when the firmware says it is ready. The
 * readers of the window and the search functions are useful only after those messages have passed.
 */
#include "sim/host/power/warden_board.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "kit/abi/management.h"
#include "power/abi/messages.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/host/kit/core_timer.h"

namespace sim::power {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;

namespace {

// The memory moves bytes at 16 GiB/s; its busy counters tick at 24 MHz.
constexpr uint64_t kDramBytesPerSecond = 16ull << 30;
constexpr uint64_t kDramTicksPerSecond = 24'000'000;
// The chip's trim of the battery's nominal voltage: 112 steps of 3.125 mV, 3850 mV.
constexpr uint32_t kBatteryTrim = 0x70;
// The sampler's pins at reset: bit 4 set, the other bits of the registers, state 0.
constexpr uint32_t kPinResetState = 0x10;
// The interrupt controller's software-raise bank: one bit for each line.
constexpr uint64_t kIcuSoftwareRaise = 0x4000;

// Collects each domain's level codes and voltage codes, level_count of both, so that one index
// serves the two lists. The domains keep pointers to the controller's lines, so the controller
// must outlive them.
std::vector<PerfStateController::Domain> Domains(kit::InterruptControllerV2& icu) {
    std::vector<PerfStateController::Domain> domains;
    for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
        const warden::DomainConfig& c = ref::kDomains[d];
        PerfStateController::Domain domain;
        domain.codes.assign(c.codes, c.codes + c.level_count);
        domain.voltage_codes.assign(ref::kVoltageCodes[d], ref::kVoltageCodes[d] + c.level_count);
        // Line number 0 stands for a domain without an interrupt.
        domain.line = c.line ? &icu.line(c.line) : nullptr;
        domains.push_back(domain);
    }
    return domains;
}

}  // namespace

std::optional<RequestDescriptor> FindRequestChannel(const sPerfInfoBlock& block,
                                                    std::string_view device, uint32_t kind) {
    // The first entry with the right name and kind decides: if its bit mask is unusable, the
    // search does not go on. strnlen bounds the name, which may fill its field without a
    // terminator.
    for (const sPerfInfoRequest& r : block.requests) {
        if (r.kind != kind || std::string_view(r.name, strnlen(r.name, sizeof r.name)) != device)
            continue;
        // The block gives the bit to write; the camera's descriptor takes its number.
        if (!std::has_single_bit(r.set_bit))
            return std::nullopt;
        // A mask of 0x20 becomes bit number 5. A mask of 0 or of several bits has no such number
        // and was turned away above.
        return RequestDescriptor{r.value_register, r.set_register,
                                 uint32_t(std::countr_zero(r.set_bit))};
    }
    return std::nullopt;
}

// Counters come in pairs from index 1, read before write: 1 and 2 belong to device 0, 3 and 4 to
// device 1. Index 0 and those past the last pair read 0.
uint64_t FabricCounter(const world::Load& load, uint32_t index, Time now) {
    if (index == 0 || index > 2 * ref::kDeviceCount)
        return 0;
    const uint32_t device = (index - 1) / 2;
    return index % 2 ? load.ReadBytes(device, now) : load.WriteBytes(device, now);
}

uint64_t DramCounter(const world::Load& load, uint32_t index, Time now) {
    uint64_t read = 0, write = 0;
    for (uint32_t d : load.devices()) {
        read += load.ReadBytes(d, now);
        write += load.WriteBytes(d, now);
    }
    // The busy time is computed in whole seconds plus a remainder, because bytes times 24,000,000
    // would overflow 64 bits at roughly 770 GB. The remainder stays below 2^34, so its product
    // fits. 8 GiB take half a second, 12,000,000 ticks.
    const uint64_t bytes = read + write;
    // The memory is busy for the time that moving the bytes takes.
    const uint64_t busy = bytes / kDramBytesPerSecond * kDramTicksPerSecond +
                          bytes % kDramBytesPerSecond * kDramTicksPerSecond / kDramBytesPerSecond;
    switch (index) {
    case 1:
        return read;
    case 2:
        return write;
    case 3:
        return bytes;
    case 4:
        return bytes / 64;  // One burst of 64 bytes for each CAS.
    case 5:
        return bytes / 256;  // Four bursts for each row opened.
    case 6:
    case 7:
        return busy;
    default:
        return 0;
    }
}

uint64_t EnergyCounter(const world::Load& load, uint32_t index, Time now) {
    // Devices 3 (GPU) and 4 (ISP): 0.2 mW for each MiB/s that they move, in nJ.
    if (index != 3 && index != 4)
        return 0;
    const uint32_t device = index == 3 ? ref::kGpu : ref::kIsp;
    const double mib =
        double(load.ReadBytes(device, now) + load.WriteBytes(device, now)) / (1024.0 * 1024.0);
    // One milliwatt for one second is a millijoule, so each MiB costs 0.2 mJ whatever the speed.
    // 10 MiB give 2 mJ, 2,000,000 nJ.
    return uint64_t(mib * 0.2 * 1e6);
}

int32_t ConverterReading(const world::Load& load, double battery_mv, uint8_t channel, Time now) {
    switch (channel) {
    case ref::kChannelCurrent:  // µA
        // Milliwatts over millivolts are amperes: 7700 mW at 3850 mV are 2 A, returned as
        // 2,000,000. The battery voltage must not be 0.
        return int32_t(load.PowerMilliwatts(now) / battery_mv * 1e6);
    case ref::kChannelVoltage:  // µV
        return int32_t(battery_mv * 1000);
    default:
        // Every other channel reads the same constant, whatever the load.
        return int32_t(30 << 16);
    }
}

ClusterCounters::ClusterCounters(std::string name, std::function<Time()> now)
    : Register64File(std::move(name), ref::kClusterSize), now_(std::move(now)) {}

uint64_t ClusterCounters::Read64(uint64_t offset) {
    constexpr uint64_t kEvents = 0x18000;
    // Eight 64-bit counters lie 16 bytes apart; the gaps between them and everything outside the
    // block behave as plain registers. Offset 0x18020 is counter 2.
    if (offset < kEvents || offset >= kEvents + 16 * 8 || (offset - kEvents) % 16)
        return Register64File::Read64(offset);
    // Cycles since time 0 while running; the other events as shares of them.
    const double cycles = running ? double(now_()) * mhz / 1000 : 0;
    switch ((offset - kEvents) / 16) {
    case 1:
        return uint64_t(cycles);
    case 2:
        return uint64_t(cycles * stall);
    case 3:
        return uint64_t(cycles / 10);
    case 4:
    case 5:
        return uint64_t(cycles / 200);
    case 6:
        return uint64_t(cycles * stall / 2);
    default:
        return 0;
    }
}

// Domains takes addresses of the controller's lines, so `icu` has to be constructed before
// `perfState`; members are built in the order of their declaration, not of this list. The
// callbacks use `clock_`, the last entry here, and must not run before the constructor is done.
ReferenceBoard::ReferenceBoard(Clock& clock, Bus& bus)
    : perfState(std::make_unique<PerfStateController>(clock, Domains(icu))),
      powerManager("power-manager", ref::kPowerManagerSize),
      fabric("fabric", ref::kFabricCounters,
             [this](uint32_t i) {
                 // The time is taken once, so the logged read and the value returned belong to the
                 // same instant.
                 const Time now = clock_.now();
                 fabricReads[i].push_back(now);
                 return FabricCounter(load, i, now);
             }),
      dram("dram", 16, [this](uint32_t i) { return DramCounter(load, i, clock_.now()); }),
      energy("energy", 16, [this](uint32_t i) { return EnergyCounter(load, i, clock_.now()); }),
      samplerWindow("sampler-window", ref::kBoard.sampler_window_size),
      clusters{{"ecpu", [this] { return clock_.now(); }},
               {"pcpu", [this] { return clock_.now(); }}},
      // A set register raises the line as the controller's own software-raise bank does, until
      // the controller's dispatch clears it.
      interruptSet([this](uint32_t line) {
          icu.Write(kIcuSoftwareRaise + 4 * (line / 32), 1u << (line % 32));
      }),
      spmi("spmi", clock),
      converter(clock, [this](uint8_t channel,
                              Time t) { return ConverterReading(load, battery_mv, channel, t); }),
      clock_(clock) {
    powerManager.Set(ref::kBatteryCalibrationRegister, kBatteryTrim);
    for (const warden::SamplerPin& pin : ref::kSamplerPins)
        powerManager.Set(pin.state_register, kPinResetState);
    bus.Map(ref::kPowerManagerBase, ref::kPowerManagerSize, powerManager);
    bus.Map(ref::kPerfStateBase, ref::kPerfStateSize, *perfState);
    bus.Map(ref::kFabricBase, ref::kFabricCounters * 8, fabric);
    bus.Map(ref::kDramCountersBase, 16 * 8, dram);
    bus.Map(ref::kThermalBase, 0x1000, thermal);
    bus.Map(ref::kEnergyCountersBase, 16 * 8, energy);
    bus.Map(ref::kSamplerWindowBase, ref::kBoard.sampler_window_size, samplerWindow);
    bus.Map(ref::kClusterBase[0], ref::kClusterSize, clusters[0]);
    bus.Map(ref::kClusterBase[1], ref::kClusterSize, clusters[1]);
    bus.Map(ref::kInterruptControllerBase, kit::InterruptControllerV2::kSize, icu);
    bus.Map(kInterruptSetBase, ref::kInterruptSetSize, interruptSet);
    bus.Map(ref::kSpmiBase, kit::SpmiController::kSize, spmi);
    // The converter is slave 15 of the SPMI controller; its source 0 raises line 30.
    spmi.Attach(ref::kConverterSlave,
                [this](uint16_t address, uint8_t* bytes, size_t n, bool write) {
                    // Reads of source 0's data register are logged with their time before the
                    // converter answers; writes and other addresses go through unlogged.
                    if (!write && address == PmuAdcModel::kData[0])
                        converterReads.push_back(clock_.now());
                    return write ? converter.LongWrite(address, bytes, n)
                                 : converter.LongRead(address, bytes, n);
                });
    // Both edges are passed on, so the line falls again when the converter withdraws its request.
    converter.interrupt(0).Watch([this](bool high) { icu.line(ref::kConverterLine).Set(high); });
}

ReferenceBoard::~ReferenceBoard() = default;

WardenImageBoard::WardenImageBoard(Chip& chip, Bus& bus, Core& core, bool native)
    : ReferenceBoard(chip.clock(), bus),
      chip(chip),
      bus(bus),
      core(core),
      wrapper(core.interrupt()),
      shared(bus),
      // The kit's endpoints take the lower half of the host's memory, the window the upper.
      kitArena("kit host", image::kHostMemoryBase, image::kHostMemorySize / 2),
      windowArena("warden host", image::kHostMemoryBase + image::kHostMemorySize / 2,
                  image::kHostMemorySize / 2),
      host(chip.clock(), wrapper.mailbox(), shared, kitArena,
           host::kit::KitHost::Options{.sharedMailbox = true}) {
    // Both branches put the firmware's RAM and the host's memory at the same bus addresses; only
    // the backing differs. The native core gets two blocks, each created with its own base
    // address.
    if (native) {
        bus.MapRam(image::kRamBase, chip.AddRam("warden", image::kRamSize, image::kRamBase));
        bus.MapRam(image::kHostMemoryBase,
                   chip.AddRam("host", image::kHostMemorySize, image::kHostMemoryBase));
    } else {
        // The emulated core takes its RAM as one block: the host's part is mapped behind.
        Ram& ram = chip.AddRam("warden", image::kRamSize + image::kHostMemorySize);
        // The first kRamSize bytes of the block are the firmware's, and the host's part begins
        // right after them, which is why the second mapping starts at that offset.
        bus.MapRam(image::kRamBase, ram, 0, image::kRamSize);
        bus.MapRam(image::kHostMemoryBase, ram, image::kRamSize, image::kHostMemorySize);
    }
    bus.Map(image::kWrapperBase, image::kWrapperBlockSize, wrapper);
    auto& controller = wrapper.controller();
    nativeTimer = sim::host::kit::WireCoreTimer(core, controller);
    // The power manager's controller is wired to line 0 of the wrapper's.
    icuOutput.Watch([&controller](bool high) { controller.line(0).Set(high); });

    // The callback sees the mailbox traffic of both directions, so the host's own messages are
    // dropped first; otherwise they would be taken for the firmware's.
    host.OnMessage([this](const host::kit::MailboxMessage& m) {
        if (!m.fromFirmware)
            return;
        // Once the firmware runs, the host says that it runs too; the system log then opens.
        if (m.endpoint == 0 &&
            PLX_mgmt_message::type.get(m.payload) == PLX_mgmt_message::kLocalPowerAck &&
            PLX_mgmt_message::value.get(m.payload) == PLX_HOST_POWER_RUNNING && !hostRunning_) {
            // Set before the reply is scheduled, so that a repeated acknowledgement does not send
            // the power state twice.
            hostRunning_ = true;
            // The answer goes out 20 µs later as an event of the clock, not from inside the
            // callback. `this->` is needed because the constructor's parameter `chip` hides the
            // member.
            this->chip.clock().After(Microseconds(20),
                                     [this] { host.SetRemotePower(PLX_HOST_POWER_RUNNING); });
        }
        if (m.endpoint != kEndpoint)
            return;
        // Only this endpoint's payloads are kept, in order of arrival; the `from` arguments of the
        // search functions are indices into this list.
        received_.push_back(m.payload);
        // The host's driver answers the readiness message with the window, its DRAM power table
        // written first.
        if (!window_ && kType.get(m.payload) == kTypeControl &&
            kSubType.get(m.payload) == kControlReady) {
            // A non-zero window also marks the handshake as done, so a second readiness message
            // neither allocates nor sends anything.
            window_ = windowArena.Allocate(kWindowSize, kWindowAlignment);
            WriteDramPowerTable();
            // `initAddress`, when set, replaces only the address that the firmware is told; the
            // host goes on reading and writing its own window.
            this->chip.clock().After(Microseconds(20), [this] {
                Send(Message(kTypeControl, kControlInit, initAddress ? initAddress : window_));
            });
        }
    });
}

WardenImageBoard::~WardenImageBoard() = default;

// The host's DRAM power table: three rows of coefficients, one per frequency state, by the byte
// offset of each word in its row. The values are the host's own; these are of the right size.
void WardenImageBoard::WriteDramPowerTable() {
    constexpr uint32_t kRow[][2] = {{8, 5000}, {12, 10}, {16, 2}, {24, 20}, {28, 300},
                                    {32, 300}, {36, 10}, {40, 5}, {44, 8}};
    // The words fill bytes 8 to 47 of a row, exactly the 40 bytes from one row to the next, so
    // rows do not overlap. The factors are 1, 1.5 and 2, rounded down after the product: 5000
    // becomes 5000, 7500, 10000, and 5 becomes 5, 7, 10.
    for (uint32_t state = 0; state < 3; ++state)
        for (const auto& [offset, value] : kRow)
            shared.Write<uint32_t>(window_ + kDramPowerTableOffset + 40 * state + offset,
                                   value * (state + 2) / 2);
}

// Searches from an index on, so that a caller who notes how many messages there were before
// sending can skip older ones that look the same. A start past the end finds nothing.
std::optional<uint64_t> WardenImageBoard::Find(size_t from,
                                               const std::function<bool(uint64_t)>& match) const {
    for (size_t i = from; i < received_.size(); ++i)
        if (match(received_[i]))
            return received_[i];
    return std::nullopt;
}

std::optional<uint64_t> WardenImageBoard::Find(size_t from, uint32_t type, uint32_t subType) const {
    return Find(from,
                [&](uint64_t m) { return kType.get(m) == type && kSubType.get(m) == subType; });
}

std::optional<uint64_t> WardenImageBoard::CommandReply(size_t from, uint32_t code) const {
    return Find(from, [&](uint64_t m) {
        // A reply carries the command's code with the lowest bit set: command 0x10 is answered by
        // 0x11.
        return kType.get(m) == kTypePerformance && kCommandCode.get(m) == (code | 1);
    });
}

uint64_t WardenImageBoard::hubPage() const {
    // The first reply since the start is the one used. Until it arrives the page is 0, which
    // callers must take as not ready.
    const auto reply = Find(0, kTypeControl, kControlInitReply);
    return reply ? kInitReplyHubPage.get(*reply) : 0;
}

sPropertyTable WardenImageBoard::Properties() {
    // Reads a fresh copy out of shared memory, so later changes by the firmware show only in a new
    // call. The window must have been handed over first.
    return shared.Read<sPropertyTable>(window_ + kPropertyTableOffset);
}

uint32_t WardenImageBoard::PropertyIndex(std::string_view name) {
    const sPropertyTable table = Properties();
    for (uint32_t i = 0; i < kMaxPropertyEntries; ++i)
        if (std::string_view(table.entries[i].name,
                             strnlen(table.entries[i].name, sizeof table.entries[i].name)) == name)
            return i;
    // One past the last valid index means that the name was not found; check for it before
    // indexing the table.
    return kMaxPropertyEntries;
}

sHubWindow WardenImageBoard::Hub() {
    // The firmware reports a page number, hence the factor: page 0x100 is address 0x100000. Call
    // this only once hubPage() is not 0.
    return shared.Read<sHubWindow>(hubPage() * 4096);
}

sPerfInfoBlock WardenImageBoard::InfoBlock() {
    return shared.Read<sPerfInfoBlock>(window_ + kPerfInfoOffset);
}

std::optional<RequestDescriptor> WardenImageBoard::RequestChannel(std::string_view device,
                                                                  uint32_t kind) {
    return FindRequestChannel(InfoBlock(), device, kind);
}

void WardenImageBoard::StartTelemetry(uint32_t source, uint64_t mask, uint32_t minimum_us,
                                      uint32_t maximum_us) {
    // Both periods are in the window before the start message goes out, so the firmware finds them
    // when it handles it. Each source has its own word: source 2 uses the one at byte 8 of either
    // array.
    shared.Write<uint32_t>(window_ + kTelemetryMinPeriodOffset + 4 * source, minimum_us);
    shared.Write<uint32_t>(window_ + kTelemetryMaxPeriodOffset + 4 * source, maximum_us);
    Send(kType.put(kTypeTelemetry) | kTelemetrySource.put(source) | kTelemetryStart.put(1) |
         kTelemetryMask.put(mask));
}

std::optional<host::kit::ReportChannel> WardenImageBoard::Channel(std::string_view group,
                                                                  std::string_view name) const {
    // The report is read anew for each call, and the matching channel is returned as a copy that
    // does not follow later updates.
    for (auto& channel : host.ReadReport())
        if (channel.group == group && channel.name == name)
            return channel;
    return std::nullopt;
}

std::vector<PLX_evtrace_record> WardenImageBoard::Traces(uint32_t code) const {
    std::vector<PLX_evtrace_record> records;
    for (const auto& r : host.traceRecords())
        if (r.code == code)
            records.push_back(r);
    return records;
}

// Gathers what is known for a failure text, in a fixed order: the endpoint's messages, the system
// log, the core's backtrace and, if there is one, the crash log.
std::string WardenImageBoard::LogText() {
    std::string text;
    // Must hold the longest line formatted into it, the crash flags, which take up to 54
    // characters; snprintf would cut a longer one short.
    char word[64];
    for (uint64_t m : received_) {
        std::snprintf(word, sizeof word, "0x%016llx\n", static_cast<unsigned long long>(m));
        text += word;
    }
    for (const auto& line : host.systemLog())
        text += line.text + "\n";
    for (const std::string& frame : core.Backtrace())
        text += "  at " + frame + "\n";
    if (const auto& crash = host.crashLog()) {
        text += "crash: " + crash->message + "\n";
        std::snprintf(word, sizeof word, "flags 0x%x second 0x%llx %u\n", crash->header.flags,
                      static_cast<unsigned long long>(crash->header.second_pc),
                      crash->header.second_kind);
        text += word;
        // A crash log may come without a saved frame, so the program counter is optional while the
        // call stack is listed either way.
        if (crash->frame) {
            std::snprintf(word, sizeof word, "pc 0x%llx\n",
                          static_cast<unsigned long long>(crash->frame->pc));
            text += word;
        }
        for (uint64_t pc : crash->callStack) {
            std::snprintf(word, sizeof word, "  0x%llx\n", static_cast<unsigned long long>(pc));
            text += word;
        }
    }
    return text;
}

}  // namespace sim::power
