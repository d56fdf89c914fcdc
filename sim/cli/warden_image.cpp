// socsim warden on the emulated core: Warden's image boots from reset through the kit's start-up
// against the reference board's blocks, answers the power manager's handshake on endpoint 0x20,
// has a property set through the host's window, and samples the ISP's bandwidth on the kit's
// timer into the host's trace ring.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/cli/warden_image.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/devices/kit/spmi.h"
#include "sim/devices/kit/warden_blocks.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/devices/power/perf_state_controller.h"
#include "sim/devices/power/register_block.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/shared_memory.h"
#include "sim/world/load.h"

namespace sim::cli {
namespace {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;

// The image's RAM, the host's memory behind it, the wrapper and the reference board's blocks,
// wired as the chip wires them; the host's kit side on the wrapper's mailbox.
class WardenImageBoard {
public:
    // The callbacks made here and in the member initialisers capture this, so the board must stay
    // at the address where it was built for as long as they can run.
    WardenImageBoard(JobContext& context, emulated::EmulatedCore& core)
        : context_(context), core_(core), wrapper_(core.interrupt()) {
        Chip& chip = context.chip();
        Bus& bus = core.bus();
        // One block of RAM backs two bus ranges: its first kRamSize bytes are the image's RAM and
        // the rest is the host's memory, so host address kHostMemoryBase + x is offset kRamSize +
        // x in the block.
        Ram& ram = chip.AddRam("warden ram", image::kRamSize + image::kHostMemorySize);
        bus.MapRam(image::kRamBase, ram, 0, image::kRamSize);
        bus.MapRam(image::kHostMemoryBase, ram, image::kRamSize, image::kHostMemorySize);
        bus.Map(image::kWrapperBase, image::kWrapperBlockSize, wrapper_);
        auto& controller = wrapper_.controller();
        // The line's level is passed on, high and low alike, so the timer source drops again when
        // the core's timer output does.
        core.timerOutput().Watch([&controller](bool h) { controller.timerSource(0).Set(h); });

        // A domain's place in this vector is its index in ref::kDomains, so the loop must add them
        // in order and skip none.
        std::vector<power::PerfStateController::Domain> domains;
        for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
            const warden::DomainConfig& c = ref::kDomains[d];
            power::PerfStateController::Domain domain;
            // Both code lists get level_count entries, so one level number indexes the code and
            // its voltage code alike.
            domain.codes.assign(c.codes, c.codes + c.level_count);
            domain.voltage_codes.assign(ref::kVoltageCodes[d],
                                        ref::kVoltageCodes[d] + c.level_count);
            domain.line = c.line ? &icu_.line(c.line) : nullptr;
            domains.push_back(domain);
        }
        // This controller and the SPMI one live behind pointers that the Map calls below
        // dereference, so both must exist before those calls.
        perfState_ = std::make_unique<power::PerfStateController>(chip.clock(), domains);
        spmi_ = std::make_unique<kit::SpmiController>("spmi", chip.clock());
        bus.Map(ref::kPowerManagerBase, ref::kPowerManagerSize, powerManager_);
        bus.Map(ref::kPerfStateBase, ref::kPerfStateSize, *perfState_);
        bus.Map(ref::kFabricBase, ref::kFabricCounters * 8, fabric_);
        bus.Map(ref::kDramCountersBase, 16 * 8, dram_);
        bus.Map(ref::kThermalBase, 0x1000, thermal_);
        bus.Map(ref::kEnergyCountersBase, 16 * 8, energy_);
        bus.Map(ref::kSamplerWindowBase, ref::kBoard.sampler_window_size, samplerWindow_);
        bus.Map(ref::kClusterBase[0], ref::kClusterSize, clusters_[0]);
        bus.Map(ref::kClusterBase[1], ref::kClusterSize, clusters_[1]);
        bus.Map(ref::kInterruptControllerBase, kit::InterruptControllerV2::kSize, icu_);
        bus.Map(kInterruptSetBase, ref::kInterruptSetSize, interruptSet_);
        bus.Map(ref::kSpmiBase, kit::SpmiController::kSize, *spmi_);
        // The power manager's controller is wired to line 0 of the wrapper's.
        icuOutput_.Watch([this](bool high) { wrapper_.controller().line(0).Set(high); });

        shared_ = std::make_unique<host::SharedMemory>(bus);
        // The kit's endpoints take the lower half of the host's memory, the window the upper.
        kitArena_ = std::make_unique<host::Arena>("kit host", image::kHostMemoryBase,
                                                  image::kHostMemorySize / 2);
        windowArena_ = std::make_unique<host::Arena>(
            "warden host", image::kHostMemoryBase + image::kHostMemorySize / 2,
            image::kHostMemorySize / 2);
        host_ = std::make_unique<host::kit::KitHost>(
            chip.clock(), wrapper_.mailbox(), *shared_, *kitArena_,
            host::kit::KitHost::Options{.sharedMailbox = true});
        host_->OnMessage([this](const host::kit::MailboxMessage& m) {
            if (!m.fromFirmware || m.endpoint != kEndpoint)
                return;
            // Only the firmware's messages on kEndpoint get here, in order of arrival. The list
            // only grows, so an index taken earlier stays valid as a starting point for Find.
            received_.push_back(m.payload);
            // The readiness message is answered with the window, as the host's driver does.
            if (!window_ && kType.get(m.payload) == kTypeControl &&
                kSubType.get(m.payload) == kControlReady) {
                // window_ is 0 until the first readiness message, which makes it the flag for "not
                // yet answered": a second readiness message is recorded, but neither allocates
                // another window nor sends a second init.
                window_ = windowArena_->Allocate(kWindowSize, kWindowAlignment);
                // The answer leaves from a clock event 20 us later and not from inside the mailbox
                // callback, so the handshake goes on only while the chip's clock runs.
                context_.chip().clock().After(Microseconds(20), [this] {
                    Send(Message(kTypeControl, kControlInit, window_));
                });
            }
        });
    }

    void Send(uint64_t message) { host_->Send(kEndpoint, message); }
    // Returns the first match at or after `from`. Passing the value that received() had before a
    // request keeps an older reply of the same type from being taken for the new one.
    std::optional<uint64_t> Find(size_t from, uint32_t type, uint32_t subType) const {
        for (size_t i = from; i < received_.size(); ++i)
            if (kType.get(received_[i]) == type && kSubType.get(received_[i]) == subType)
                return received_[i];
        return std::nullopt;
    }
    size_t received() const { return received_.size(); }
    uint64_t window() const { return window_; }
    // Returns a snapshot, so a change by the firmware shows only in a new call. It needs the
    // window's address, and so may be called only after the readiness message has set window_.
    sPropertyTable Properties() const {
        return shared_->Read<sPropertyTable>(window_ + kPropertyTableOffset);
    }
    host::kit::KitHost& host() { return *host_; }
    // Set by the job while the board runs; fabric_ consults it at each counter read, so a new load
    // takes effect at the next read.
    world::Load load;

private:
    JobContext& context_;
    emulated::EmulatedCore& core_;
    neural::Wrapper wrapper_;
    Line icuOutput_{"warden icu"};
    // Built on icuOutput_, which must therefore be declared before it, as members are initialised
    // in order of declaration.
    kit::InterruptControllerV2 icu_{"warden icu", icuOutput_, 1024};
    std::unique_ptr<power::PerfStateController> perfState_;
    power::PowerManagerBlock powerManager_{"power-manager", ref::kPowerManagerSize};
    // Counter 0 and those past the last device read 0. Device d has its read bytes at 2d + 1 and
    // its written bytes at 2d + 2: counters 7 and 8 both give (i - 1) / 2 = 3, and the odd one is
    // the read side.
    power::CounterBank fabric_{"fabric", ref::kFabricCounters, [this](uint32_t i) {
                                   if (i == 0 || i > 2 * ref::kDeviceCount)
                                       return uint64_t{0};
                                   const uint32_t device = (i - 1) / 2;
                                   // The count is worked out from the virtual time of the read, so
                                   // nothing has to advance the counters between reads.
                                   const Time now = context_.chip().clock().now();
                                   return i % 2 ? load.ReadBytes(device, now)
                                                : load.WriteBytes(device, now);
                               }};
    power::CounterBank dram_{"dram", 16, [](uint32_t) { return uint64_t{0}; }};
    power::CounterBank energy_{"energy", 16, [](uint32_t) { return uint64_t{0}; }};
    power::ThermalSensorModel thermal_{1};
    power::PowerManagerBlock samplerWindow_{"sampler-window", ref::kBoard.sampler_window_size};
    power::Register64File clusters_[2] = {{"ecpu", ref::kClusterSize}, {"pcpu", ref::kClusterSize}};
    power::InterruptSetBlock interruptSet_{[this](uint32_t line) { icu_.line(line).Raise(); }};
    std::unique_ptr<kit::SpmiController> spmi_;
    std::unique_ptr<host::SharedMemory> shared_;
    std::unique_ptr<host::Arena> kitArena_;
    std::unique_ptr<host::Arena> windowArena_;
    // Declared after shared_ and kitArena_, which it is built on, so that it is destroyed before
    // them.
    std::unique_ptr<host::kit::KitHost> host_;
    uint64_t window_ = 0;
    std::vector<uint64_t> received_;
};

}  // namespace

// The stages build on each other: the handshake yields the window, the window the property table,
// and the table the index that the property set needs. Returns 0 when every check held, otherwise
// 1.
int RunWardenImage(JobContext& context) {
    std::ostream& out = context.out();
    int failures = 0;
    // A failed check is counted and the job goes on; the result is returned for a caller that has
    // to stop there.
    const auto check = [&](bool ok, const std::string& what) {
        out << "  " << (ok ? "ok   " : "FAIL ") << what << "\n";
        failures += !ok;
        return ok;
    };
    // The cast is not checked at run time, so the context must have made an emulated core.
    auto& core = static_cast<emulated::EmulatedCore&>(context.AddCore("warden"));
    // The board comes before Boot because it maps the RAM at kRamBase, where the image is loaded,
    // and the blocks that the start-up code meets.
    WardenImageBoard board(context, core);
    core.Boot(
        {.name = "warden", .image = context.ImageOf("warden"), .loadAddress = image::kRamBase});
    out << "warden: boot (emulated core)\n";

    out << "handshake\n";
    // Nothing is sent from here: the board's message callback answers the readiness message with
    // the init, and this waits for the reply to that.
    context.RunUntil([&] { return board.Find(0, kTypeControl, kControlInitReply).has_value(); },
                     Milliseconds(200), "the initialisation's reply");
    out << "  the initialisation answered after " << core.instructions() << " instructions\n";
    const std::optional<uint64_t> ready = board.Find(0, kTypeControl, kControlReady);
    check(ready && kReadySampler.get(*ready) == 1, "the readiness message, with the sampler");
    const sPropertyTable table = board.Properties();
    // One past the last index stands for "not found"; the check below tests it first, which keeps
    // entries[tau] within the table.
    uint32_t tau = kMaxPropertyEntries;
    // strnlen bounds the name by its field, so a name that fills it without a terminating zero is
    // still read correctly.
    for (uint32_t i = 0; i < kMaxPropertyEntries; ++i)
        if (std::string(table.entries[i].name,
                        strnlen(table.entries[i].name, sizeof table.entries[i].name)) ==
            "pmon-peak-tau")
            tau = i;
    if (!check(tau < kMaxPropertyEntries && table.entries[tau].value == ref::kMonitor.tau,
               "the property table is published, \"pmon-peak-tau\" at its default"))
        return 1;

    out << "property set\n";
    const size_t from = board.received();
    board.Send(Message(kTypeControl, kControlPropertySet,
                       kPropertyIndex.put(tau) | kPropertyValue.put(ref::kMonitor.tau * 2)));
    context.RunUntil(
        [&] { return board.Find(from, kTypeControl, kControlPropertyReply).has_value(); },
        Milliseconds(100), "the property's reply");
    const uint64_t reply = *board.Find(from, kTypeControl, kControlPropertyReply);
    // The reply alone would not show that the value was published, so the table is read again from
    // the window.
    check(kPropertyIndex.get(reply) == tau && kPropertyValue.get(reply) == ref::kMonitor.tau * 2 &&
              board.Properties().entries[tau].value == ref::kMonitor.tau * 2,
          "\"pmon-peak-tau\" set to twice its default, answered and published");

    out << "ISP bandwidth\n";
    board.host().StartTrace();
    // The load, like the fabric counters, goes by the board's device index, while the activity
    // command below takes the DeviceId derived from it.
    board.load = world::RisingAndFallingLoad(ref::kIsp, 4000, Milliseconds(40));
    board.Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    board.Send(CommandMessage(kCommandDeviceActivity,
                              kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(1)));
    // Devices' codes lie 0x40000 apart: index 0 gives 0x86120000 and index 1 gives 0x86160000. The
    // shifted index must be added, not ORed: index 4 adds 0x100000, a bit that 0x120000 already
    // has, and an OR would give index 0's code again.
    const uint32_t code = 0x86000000u | (0x120000u + (ref::kIsp << 18));
    // Each call scans all the trace records anew, so it can serve as the wait's condition and then
    // give the final list.
    const auto samples = [&] {
        std::vector<uint64_t> reads;
        for (const auto& r : board.host().traceRecords())
            if (r.code == code)
                reads.push_back(r.arguments[0]);
        return reads;
    };
    context.RunUntil([&] { return samples().size() >= 3; }, Milliseconds(20),
                     "three bandwidth samples");
    const std::vector<uint64_t> reads = samples();
    out << "  " << reads.size() << " samples, the last " << reads.back() << " MiB/s read\n";
    // This asks only that the latest sample saw traffic; its size is printed above but not
    // compared with the load.
    check(reads.back() > 0, "the ISP's traffic is sampled on the kit's timer");
    out << "  " << core.instructions() << " instructions in all\n";

    out << (failures ? "FAIL" : "PASS") << "\n";
    return failures ? 1 : 0;
}

}  // namespace sim::cli
