// The performance controllers of the reference board on a bench: the domain controller, the
// power manager's registers and the counters are models, the traffic comes from a scripted load.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "power/abi/messages.h"
#include "power/counters/counter_device.h"
#include "power/data/reference_board.h"
#include "power/perf/perf_manager.h"
#include "power/testing/fake_port_test_support.h"
#include "sim/devices/power/bench.h"
#include "sim/devices/power/perf_state_controller.h"
#include "sim/devices/power/register_block.h"
#include "sim/world/load.h"

namespace warden::testing {
namespace {

namespace ref = warden::reference;

// Builds the controller model's domains from the board's own tables, so model and manager agree on
// the number of levels and on their codes. The result keeps pointers into `lines`, so that array
// must outlive the controller made from it.
inline std::vector<sim::power::PerfStateController::Domain> ReferenceDomains(sim::Line* lines) {
    std::vector<sim::power::PerfStateController::Domain> out;
    for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
        const DomainConfig& c = ref::kDomains[d];
        sim::power::PerfStateController::Domain domain;
        domain.codes.assign(c.codes, c.codes + c.level_count);
        domain.voltage_codes.assign(ref::kVoltageCodes[d], ref::kVoltageCodes[d] + c.level_count);
        // A domain whose configuration has no line gets a null pointer, so the model cannot signal
        // its completions there. Such a domain relies on the poll that Settle also delivers.
        domain.line = c.line ? &lines[d] : nullptr;
        out.push_back(domain);
    }
    return out;
}

// The energy booked to the hub's nodes, in order.
struct EnergyRecorder : EnergySink {
    struct Booking {
        uint32_t node;
        uint64_t energy;
    };
    std::vector<Booking> bookings;
    // Keeps the node and the energy alone, since the tests search the bookings by node and compare
    // energies. Bookings add up over the life of the bench and are not cleared.
    void Record(uint32_t node, uint32_t, uint64_t, uint64_t energy, uint32_t, uint32_t, uint32_t,
                uint32_t) override {
        bookings.push_back({node, energy});
    }
};

// Joins the manager and the performance-state device to simulated hardware and stands in for both
// sets of hooks, passing itself to each. The hooks only note what was asked for. Settle delivers
// completions, polls and state-change work, while sampling, dithering and request work run only
// when a test calls them. Members are built in the order of declaration, so each stands below what
// its initialiser uses: the clock before the controller, the port and registry before the
// histograms.
class PerfBench : public PerfStateDevice::Hooks, public PerfHooks {
public:
    sim::power::Bench bench;
    sim::Line lines[ref::kDomainCount];
    sim::power::PerfStateController controller{bench.clock, ReferenceDomains(lines)};
    sim::power::PowerManagerBlock pm{"power-manager", ref::kPowerManagerSize};
    sim::world::Load load;
    sim::power::CounterBank fabric{"fabric", ref::kFabricCounters, [this](uint32_t i) {
                                       if (i == 0 || i > 2 * ref::kDeviceCount)
                                           return uint64_t{0};
                                       // Counters come in pairs from index 1, read first and then
                                       // write. Counters 5 and 6 both give device 2, as (5 - 1) /
                                       // 2 and (6 - 1) / 2 both come to 2; the odd one is its
                                       // reads, the even one its writes.
                                       const uint32_t device = (i - 1) / 2;
                                       return i % 2 ? load.ReadBytes(device, bench.clock.now())
                                                    : load.WriteBytes(device, bench.clock.now());
                                   }};
    // The DRAM sees the traffic of every scripted device, so its counters are sums over the load.
    // Like the fabric's they are running totals up to now, and a sample is the difference of two
    // readings.
    sim::power::CounterBank dram{"dram", 16, [this](uint32_t i) {
                                     uint64_t read = 0, write = 0;
                                     for (uint32_t d : load.devices()) {
                                         read += load.ReadBytes(d, bench.clock.now());
                                         write += load.WriteBytes(d, bench.clock.now());
                                     }
                                     switch (i) {
                                     case 1:
                                         return read;
                                     case 2:
                                         return write;
                                     case 3:
                                         return read + write;
                                     case 4:  // CAS and RAS.
                                     case 5:
                                         return bench.clock.now() / 1000;
                                     case 6:
                                         // With time in nanoseconds, now * 24 / 1000 would be the
                                         // full count of a 24 MHz time base, so dividing by 2000
                                         // leaves half of it: 12000 of the 24000 ticks in a
                                         // millisecond.
                                         return bench.clock.now() * 24 / 2000;  // Half busy.
                                     case 7:
                                         return bench.clock.now() * 24 / 4000;
                                     default:
                                         return uint64_t{0};
                                     }
                                 }};
    RecordingPort port;
    RecordingRegistry registry;
    HistogramTable histograms{port, registry, kDefaultHistogramLimit};
    RegisterBlock dram_blocks[1] = {RegisterBlock(ref::kDramCountersBase)};
    MultiBlockCounter fabric_counter{
        "fabric", RegisterBlock(ref::kFabricBase), {}, {dram_blocks, -1}, {}};
    PerfStateDevice device{ref::kDomains, RegisterBlock(ref::kPerfStateBase), RegisterBlock(),
                           *this};
    EnergyRecorder energy;
    std::unique_ptr<PerfManager> manager;
    abi::sPerfInfoBlock info{};

    // What the hooks saw.
    bool completed = false;
    std::optional<sim::Time> poll_at;
    std::optional<uint32_t> sampling_period;
    std::map<uint32_t, uint32_t> dither;  // Device: microseconds.
    std::vector<uint32_t> installed_lines;

    // `energy_detail`: the boot configuration's switch that publishes the blocks' entries.
    // `dram_accounting`: the DRAM's, when the bench has the DRAM counters.
    explicit PerfBench(bool energy_detail = true, DramAccounting* dram_accounting = nullptr,
                       const PerfBoard& board = ref::kPerfBoard) {
        // The register blocks reach the models through these addresses, so the mapping has to
        // stand before Start and Init below touch a register. Each counter takes 8 bytes of its
        // bank.
        bench.bus.Map(ref::kPerfStateBase, ref::kPerfStateSize, controller);
        bench.bus.Map(ref::kPowerManagerBase, ref::kPowerManagerSize, pm);
        bench.bus.Map(ref::kFabricBase, ref::kFabricCounters * 8, fabric);
        bench.bus.Map(ref::kDramCountersBase, 16 * 8, dram);
        // A lambda without captures converts to a plain function pointer, so the bench has to
        // travel separately in clock_argument.
        port.clock = [](void* self) { return static_cast<PerfBench*>(self)->bench.Counter(); };
        port.clock_argument = this;
        // Only the fabric counters and, if given, the DRAM accounting are supplied. The thermal
        // and per-device counters keep their empty defaults, so the manager has to work without
        // them here.
        manager = std::make_unique<PerfManager>(
            board, port, *this, device, RegisterBlock(ref::kPowerManagerBase),
            ref::kPowerManagerBase,
            PerfManager::Counters{.fabric = &fabric_counter, .dram = dram_accounting}, histograms,
            &energy, &registry);
        // Started in the body and not where `device` is built, because the hooks it may call write
        // members declared after it, such as poll_at and completed.
        device.Start();
        // Has to come before Init, which registers the energy channels; a later switch would not
        // change which entries are published.
        manager->UseEnergyDetail(energy_detail);
        manager->Init(&info);
    }

    // Only raises a flag. Settle runs the state-change work after the device's handler has
    // returned, as a work queue would, so the manager does not re-enter the device from inside its
    // own completion.
    void Completed() override { completed = true; }
    // Stores an absolute deadline, so arming again replaces the earlier one. An empty value means
    // that no poll is outstanding.
    void ArmPoll(uint32_t us) override { poll_at = bench.clock.now() + sim::Microseconds(us); }
    void CancelPoll() override { poll_at.reset(); }
    void EnableLine(uint32_t line, bool on) override { port.EnableLine(line, on); }
    // The bench runs on one thread and delivers interrupts only from Settle or a test, so there is
    // nothing to mask and the returned state is ignored on restore.
    bool MaskInterrupts() override { return true; }
    void RestoreInterrupts(bool) override {}
    bool InstallRequestLine(uint32_t line, uint32_t) override {
        installed_lines.push_back(line);
        return true;
    }
    // A value here means that sampling is armed. Time passing does not run the sampling work: a
    // test advances by this period and then calls pm_dcs_governor_work itself.
    void ArmSampling(uint32_t period) override { sampling_period = period; }
    void CancelSampling() override { sampling_period.reset(); }
    void ArmDither(uint32_t k, uint32_t us) override { dither[k] = us; }
    void CancelDither(uint32_t k) override { dither.erase(k); }

    // Lets time pass in steps of 1 us, delivering completions, polls and state-change work as
    // interrupts and work queues would, until the controller is idle or `limit` has passed.
    void Settle(sim::Time limit = sim::Milliseconds(5)) {
        // Reaching the limit is not reported as an error. Settle then returns with the device
        // possibly still busy, which the lost-interrupt test depends on.
        const sim::Time end = bench.clock.now() + limit;
        while (bench.clock.now() < end) {
            bench.Advance(sim::Microseconds(1));
            for (uint32_t d = 0; d < ref::kDomainCount; ++d) {
                if (lines[d].high())
                    device.OnCompletionInterrupt(d);
            }
            if (poll_at && bench.clock.now() >= *poll_at) {
                // Cleared before the call, because the handler may arm the next poll; clearing
                // afterwards would throw that one away.
                poll_at.reset();
                device.OnPollTimer();
            }
            // The flag is taken down before the work runs, so a completion reported during the
            // work raises it anew and is handled in the next step.
            if (std::exchange(completed, false))
                manager->pm_state_change_work();
            // Idle needs all three: no transition in the device, no poll waiting and no completion
            // still to be worked off. The check follows a step of time, so each call with a
            // positive limit lets at least 1 us pass.
            if (!device.busy() && !poll_at && !completed)
                return;
        }
    }

    // Builds a whole message and cuts it back to its command word, because pm_command_work takes
    // the command without the message's type bits.
    void Command(uint32_t code, uint64_t fields) {
        manager->pm_command_work(abi::kCommandWord.get(abi::CommandMessage(code, fields)));
    }
    // What A and B hold depends on the command. An activity command carries the device's id in A
    // and its state in B, while a level-table command names the device by its index in the device
    // field and puts the level in A. Mixing up id and index addresses another device or none.
    static uint64_t Fields(uint32_t domain, uint32_t a, uint32_t b = 0, uint32_t device = 0) {
        return abi::kCommandDomain.put(domain) | abi::kCommandDevice.put(device) |
               abi::kCommandA.put(a) | abi::kCommandB.put(b);
    }
};

using namespace abi;
using Change = sim::power::PerfStateController::Change;

// Every change of the memory domain happened while the SOC domain ran at a level that supports
// the memory domain's levels on both sides of the change.
void ExpectDependenciesHeld(const std::vector<Change>& history) {
    // Replays the history from level 0 in both domains, which is where the tests begin.
    uint32_t soc = 0, dcs = 0;
    for (const Change& c : history) {
        if (c.domain == ref::kSoc)
            soc = c.to;
        if (c.domain == ref::kDcs)
            dcs = c.to;
        // Checked after each change of either domain, so lowering the SOC too early is caught as
        // well as raising the memory too early. The SOC level does not move in a memory change, so
        // the check before it has already covered the level the memory leaves.
        const uint32_t need = ref::kDomains[ref::kDcs].dependent_minimum[dcs];
        EXPECT_GE(soc, need) << "at " << c.at << " the memory ran at " << dcs << " over SOC "
                             << soc;
    }
}

// The floor asks for level 2 from level 0, so the memory has to pass through level 1. The manager
// programs the next step from its state-change work, and the reply is sent by the same path once
// the last step has landed.
TEST(PerfArbitration, FloorStepsOneLevelAtATimeAndRepliesOnlyWhenReached) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x0020300000010000}));

    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 2));
    EXPECT_TRUE(b.port.TakeSent().empty()) << "the reply waits for the level";
    b.Settle();

    // Other domains move in between, so the memory's steps are picked out of the shared history
    // before their order is compared.
    std::vector<uint32_t> dcs_steps;
    for (const Change& c : b.controller.history()) {
        if (c.domain == ref::kDcs)
            dcs_steps.push_back(c.to);
    }
    EXPECT_EQ(dcs_steps, (std::vector<uint32_t>{1, 2}));
    ExpectDependenciesHeld(b.controller.history());
    EXPECT_EQ(b.controller.level(ref::kSoc), 2u) << "the SOC domain follows its dependent";
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x0020510000000000}));
}

// A floor taken back before its answer: the second is reached at once and answered, and the first
// is still answered once the domain stands where the floor now asks, so that the host gets one
// answer for each; the same for a range.
TEST(PerfArbitration, AFloorOrRangeTakenBackBeforeItsAnswerIsAnsweredToo) {
    for (const uint32_t code : {kCommandDomainFloor, kCommandDomainRange}) {
        SCOPED_TRACE(code);
        PerfBench b;
        b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
        b.port.TakeSent();
        // For the range command the omitted B is a headroom of 0, so 2 is the lower end and the
        // top stays open. Both commands therefore demand level 2 and have to wait.
        b.Command(code, PerfBench::Fields(ref::kDcs, 2));
        EXPECT_TRUE(b.port.TakeSent().empty()) << "the first waits for the level";
        b.Command(code, PerfBench::Fields(ref::kDcs, 0));
        b.Settle();
        // The answer at once and the deferred one carry the same word: the domain alone.
        const uint64_t answer = CommandMessage(code + 1, kCommandDomain.put(ref::kDcs));
        // The answer code is the command's code plus one for both commands. As the two words are
        // equal, the comparison checks their number and content but cannot tell which came first.
        EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{answer, answer}));
        EXPECT_EQ(b.controller.level(ref::kDcs), 0u);
    }
}

// Completions that raise no interrupt leave a step pending; the governor's periodic check finds
// each done in the registers and the floor is reached, one level a step, and answered.
TEST(PerfArbitration, StepsWhoseInterruptIsLostCompleteAtTheGovernorsCheck) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.port.TakeSent();
    // The lines now stay low when a step ends, so the Settle below runs to its time limit with the
    // first step still open.
    b.controller.LoseInterrupts(true);
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 2));
    b.Settle();
    EXPECT_TRUE(b.device.busy()) << "nothing but the interrupt completes a step";
    // Two levels in the memory and two in the SOC domain make four steps, each needing its own
    // check. The bound of ten leaves some spare and turns a stuck step into a failed expectation
    // and not an endless loop.
    for (int check = 0; check < 10 && b.device.busy(); check++) {
        // Stands in for the governor's check. It only finds the finished step and reports it; the
        // Settle after it runs the state-change work that programs the next one.
        b.device.CheckCompletions();
        b.Settle();
    }
    EXPECT_FALSE(b.device.busy());
    EXPECT_EQ(b.controller.level(ref::kDcs), 2u);
    EXPECT_EQ(b.controller.level(ref::kSoc), 2u);
    ExpectDependenciesHeld(b.controller.history());
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x0020510000000000}));
}

// Reversing a request half way is where the order of the two domains is easiest to break: going up
// the SOC has to lead, going down the memory has to. The history is checked over the whole run,
// not just at its end.
TEST(PerfArbitration, CrossingRequestsKeepTheirOrder) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 2));
    // Down again while the first step is under way, then up once more before it settles.
    b.bench.Advance(sim::Microseconds(5));
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 0));
    // The short limit lets the next floor arrive 60 us later at most, whether or not the way down
    // is finished.
    b.Settle(sim::Microseconds(60));
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 1));
    b.Settle();
    ExpectDependenciesHeld(b.controller.history());
    EXPECT_EQ(b.controller.level(ref::kDcs), 1u);
    EXPECT_EQ(b.controller.level(ref::kSoc), 1u);
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 0));
    b.Settle();
    ExpectDependenciesHeld(b.controller.history());
    EXPECT_EQ(b.controller.level(ref::kDcs), 0u);
    EXPECT_EQ(b.controller.level(ref::kSoc), 0u);
}

TEST(PerfArbitration, HostUpperBoundClampsAllButRealTime) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    // Headroom 2 leaves the SOC domain an upper bound of level 0.
    b.Command(kCommandDomainRange, PerfBench::Fields(ref::kSoc, 0, 2));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kVenc), 1));
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kSoc), 0u) << "VENC's table is clamped to the bound";
    // The information block shows the headroom as the host sent it, a distance from the top, and
    // not the level it leads to.
    EXPECT_EQ(b.info.headroom[ref::kSoc], 2u);

    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 44));
    ASSERT_EQ(b.info.requests[0].kind, kRequestRtBandwidth);
    const uint64_t published = b.info.requests[0].value_register;
    // The information block publishes the register's physical address, while the model is
    // addressed by offset, so the block's base comes off first.
    const uint64_t value = published - ref::kPowerManagerBase;
    // At the SOC domain's read threshold for level 2.
    b.pm.Set(value, ref::kPerfBoard.rt_thresholds[ref::kSoc].read[1]);
    // The interrupt half runs before the work half, as it would in service. The host's bound is
    // still at level 0 here, so the rise to level 2 below has to come from a request that the
    // bound does not clamp.
    b.manager->OnRequestInterrupt(0);
    b.manager->pm_rt_bw_work(0);
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kSoc), 2u);
}

TEST(PerfArbitration, ModeOffIgnoresHostRequestsAndBadModesAreAnswered) {
    PerfBench b;
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDcs, 2));
    b.Command(kCommandDomainRange, PerfBench::Fields(ref::kDcs, 1, 0));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kVenc), 1));
    // One past kModeRequests, the highest mode. The mode has to stay as it was.
    b.Command(kCommandSetMode, PerfBench::Fields(0, 4));
    b.Settle();
    EXPECT_TRUE(b.controller.history().empty());
    // One answer for four commands: with the mode off, the floor, the range and the activity
    // command are dropped without a reply, and only the bad mode is reported back.
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x0020300000040000}));
    EXPECT_EQ(b.manager->mode(), kModeOff);
}

TEST(PerfArbitration, DomainIndexBeyondTheTablesIsIgnored) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.port.TakeSent();
    // The domain states are sized by kMaxDomains and not by the board's count, so an index can fit
    // the array and still name no domain. Such commands get no reply either, so a host must not
    // wait for one.
    for (uint32_t d : {3u, 4u, 15u}) {
        b.Command(kCommandDomainFloor, PerfBench::Fields(d, 1));
        b.Command(kCommandDomainRange, PerfBench::Fields(d, 1, 0));
    }
    b.Settle();
    EXPECT_TRUE(b.port.TakeSent().empty());
    EXPECT_TRUE(b.controller.history().empty());
}

// A floor past the top falls to level 0 and is not cut to the top level. A device's request past
// the top behaves the other way, as the next test shows.
TEST(PerfArbitration, FloorAtTheLevelCountMeansTheLowest) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeHostOnly));
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kDisp, 2));  // DISP has two levels.
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kDisp), 0u);
    // Slot 1 is the domain's floor slot. Looking at it shows that the floor itself was stored as 0
    // and not merely outvoted in arbitration.
    EXPECT_EQ(b.manager->slot(ref::kDisp, 1).level, 0u);
}

TEST(PerfArbitration, RequestBeyondTheTopGetsTheTop) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    // DISP0 asks for level 2 of the two-level DISP domain while active.
    b.Command(kCommandDeviceLevelTable,
              PerfBench::Fields(ref::kDisp, 1, 0, ref::kDisp0));  // Level 1 first.
    // The key packs the device from bit 24, the 2 that selects the constraints from bit 20, the
    // state from bit 16 and the domain from bit 12. In the same layout 0x24201000 is device 4,
    // state 0, domain 1, named "pm-isp-constraint-p0-dcs" further down.
    const uint32_t key = 0x20000000 | ref::kDisp0 << 24 | 2 << 20 | 1 << 16 | ref::kDisp << 12;
    // The property takes the 2 as given, although the domain's highest level is 1. The cut to the
    // top happens later, when the request is arbitrated.
    EXPECT_EQ(b.manager->PropertySet(key, 2), 2u);
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kDisp0), 1));
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kDisp), 1u);
}

TEST(PerfActivity, GroupFollowsItsMembers) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeHostOnly));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kEcpu), 1));
    EXPECT_NE(b.manager->active_mask() & 1u << ref::kCpu, 0u) << "one member is above 0";
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kPcpu), 1));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kEcpu), 0));
    // ECPU has gone back to 0 while PCPU is still active, so the group's bit has to stay. It may
    // clear only when the last active member leaves.
    EXPECT_NE(b.manager->active_mask() & 1u << ref::kCpu, 0u);
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kPcpu), 0));
    EXPECT_EQ(b.manager->active_mask() & 1u << ref::kCpu, 0u);
}

TEST(PerfArbitration, DriversAreNamedByTheirOwnersLetters) {
    PerfBench b;
    const auto* channel = b.registry.Find("Perf Drivers", "SOC");
    ASSERT_NE(channel, nullptr);
    // The SOC domain's owners in order: board, host, real time, CPU, GPU, ISP.
    EXPECT_EQ(channel->states.at(0b000001), "B_____");
    // The lowest bit is the leftmost letter. 0b101010 has bits 1, 3 and 5 set, which are host, CPU
    // and ISP; an owner whose bit is clear shows as an underscore.
    EXPECT_EQ(channel->states.at(0b101010), "_H_C_I");
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kGpu), 0));
    b.Command(kCommandDomainFloor, PerfBench::Fields(ref::kSoc, 1));
    b.Settle();
    EXPECT_EQ(b.manager->owner_mask(ref::kSoc), 0b10u) << "the host alone drives level 1";
}

TEST(PerfEnergy, BlocksCountTimeAtEachSocLevel) {
    PerfBench b;
    b.pm.Set(0xC0000, 0);
    EXPECT_NE(b.registry.Find("Energy Counters", "MEDIA"), nullptr);
    EXPECT_NE(b.registry.Find("Energy Counters", "VDEC"), nullptr) << "the entries, in detail";
    // Energy may already have been booked since Init, so the test compares a difference.
    const uint64_t before = b.manager->block_energy(0);
    b.bench.Advance(sim::Milliseconds(1));
    // Read through the channel, which closes the period first.
    const auto* channel = b.registry.Find("Energy Counters", "MEDIA");
    // block_energy only reports what has been booked. Without this read the millisecond just
    // passed would still be an open period and missing from the total.
    channel->read(channel->argument);
    // At SOC level 0, 800 mV: each entry costs w V^2 e0 / 10^9 per us plus V^2 s / 850^2 / 8.
    double expected = 0;
    for (const auto& e : ref::kPerfBoard.energy_blocks[0].entries) {
        const uint64_t v2 = 800 * 800;
        // Both divisions are on integers and drop the fraction before the factor of 1000 us. A
        // static coefficient of 1000, for example, gives 640000 * 1000 / 722500 = 885, and over
        // the millisecond 885 * 1000 / 8 = 110625.
        expected += 1000.0 * double(uint64_t{e.scale} * v2 * e.dynamic[0] / 1000000000) +
                    1000.0 * double(v2 * e.static_coefficient / 722500) / 8;
    }
    EXPECT_NEAR(double(b.manager->block_energy(0) - before), expected, expected * 0.01);

    PerfBench without(false);
    EXPECT_NE(without.registry.Find("Energy Counters", "MEDIA"), nullptr);
    EXPECT_EQ(without.registry.Find("Energy Counters", "VDEC"), nullptr)
        << "no entries with the detail switch off";
}

TEST(PerfArbitration, GpuIsNotMadeActiveByTheHost) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.port.TakeSent();
    const uint64_t fields = PerfBench::Fields(0, ref::DeviceId(ref::kGpu), 1);
    b.Command(kCommandDeviceActivity, fields);
    // The command is answered with its own fields, so the reply alone does not tell the host that
    // the GPU's state was left unchanged.
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{CommandMessage(9, fields)}));
    EXPECT_EQ(b.manager->active_mask() & (1u << ref::kGpu), 0u);
}

TEST(PerfRequests, ClockRequestIsPublishedAndDithersBetweenLevels) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.Command(kCommandClockRequestChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 40));
    const sPerfInfoRequest& record = b.info.requests[0];
    EXPECT_STREQ(record.name, "ISP");
    EXPECT_EQ(record.kind, kRequestClock);
    const uint64_t set_register = record.set_register;
    const uint32_t set_bit = record.set_bit;
    EXPECT_EQ(set_register, 0x23BC30000u);
    EXPECT_EQ(set_bit, 1u);
    EXPECT_EQ(b.info.devices[ref::kIsp].clock_levels[1], 427u);
    EXPECT_TRUE(b.port.lines[40]);

    // Written as the camera writes it: 480 MHz, dithered over 1000 us.
    const uint64_t value_register = record.value_register;
    // The low half of the register is the wanted frequency in MHz, the high half the dither period
    // in microseconds. A high half of 0 asks for a steady level.
    b.pm.Set(value_register - ref::kPowerManagerBase, 480 | 1000 << 16);
    b.manager->pm_clock_req_work(0);
    // 480 MHz lies between the levels of 427 and 533 MHz: (480 - 427) / (533 - 427) is one half,
    // so the upper level is held for 500 of the 1000 us. That high phase comes first, hence level
    // 2 below.
    EXPECT_EQ(b.dither[ref::kIsp], 500u);
    EXPECT_EQ(b.manager->clock_level(ref::kIsp), 2u);
    // While dithering, the reported frequency is the requested average, not that of the level now
    // running.
    EXPECT_EQ(b.manager->clock_frequency(ref::kIsp), 480u);
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kSoc), 2u);

    // The low phase takes the rest of the period, 1000 - 500 = 500 us, at the next lower level,
    // and the SOC domain follows the ISP down.
    b.manager->pm_clock_req_timer_work(ref::kIsp);  // End of the high phase.
    EXPECT_EQ(b.dither[ref::kIsp], 500u);
    EXPECT_EQ(b.manager->clock_level(ref::kIsp), 1u);
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kSoc), 1u);
}

struct ClockCase {
    uint32_t value;
    uint32_t level;
    // The expected report: the requested frequency when dithering, otherwise that of the level
    // chosen. A request for 200 therefore reports 300, the lowest level.
    uint32_t frequency;
    bool dithers;
};
class ClockChoice : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockChoice, PicksTheLevelOrDithers) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.Command(kCommandClockRequestChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 40));
    const uint64_t published = b.info.requests[0].value_register;
    b.pm.Set(published - ref::kPowerManagerBase, GetParam().value);
    b.manager->pm_clock_req_work(0);
    // Read straight after the first pass of the work, so for a dithered request this is the upper
    // level of the pair, in its high phase.
    EXPECT_EQ(b.manager->clock_level(ref::kIsp), GetParam().level);
    EXPECT_EQ(b.manager->clock_frequency(ref::kIsp), GetParam().frequency);
    EXPECT_EQ(b.dither.count(ref::kIsp) == 1, GetParam().dithers);
}

// The levels are 300, 427 and 533 MHz. Of the 127 MHz between the first two, 26 give an on-time of
// 26 * 1000 / 127 = 204 us, which dithers, while 25 give 196 us and the clock stays at 300. At 406
// MHz the on-time is 834 us, the low phase of about 165 us is too short, and the clock stays at
// 427.
INSTANTIATE_TEST_SUITE_P(
    Levels, ClockChoice,
    ::testing::Values(ClockCase{200, 0, 300, false}, ClockCase{427, 1, 427, false},
                      ClockCase{427 | 1000 << 16, 1, 427, false},
                      // An on-time of 199 us or a low phase of 199 us does not dither.
                      ClockCase{(300 + 26) | 1000 << 16, 1, 326, true},
                      ClockCase{(300 + 25) | 1000 << 16, 0, 300, false},
                      ClockCase{(427 - 21) | 1000 << 16, 1, 427, false},
                      ClockCase{900, 2, 533, false}, ClockCase{900 | 1000 << 16, 2, 533, false}));

TEST(PerfRequests, RequestChannelsNeedALineAndARealTimeDevice) {
    PerfBench b;
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 31));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kVenc), 45));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, 0x7777, 45));
    for (uint32_t line : {44u, 45u, 46u})
        b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), line));
    EXPECT_EQ(b.manager->request_channel_count(), 2u) << "two slots per device";
    // The mode is still off here. Unlike floors and ranges, request-channel commands are answered
    // in that mode, whether or not a channel was made.
    EXPECT_EQ(b.port.TakeSent().size(), 6u) << "every command is answered";
}

TEST(PerfRequests, RealTimeSumsCompareInFull) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeHostOnly));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 44));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 45));
    for (uint32_t c = 0; c < 2; ++c) {
        const uint64_t published = b.info.requests[c].value_register;
        // Each channel asks for 65535, so the sum is 131070. Held in 16 bits it would wrap to
        // 65534, which is why the total has to be kept wider than its parts.
        b.pm.Set(published - ref::kPowerManagerBase, 0xFFFF);
    }
    b.manager->pm_rt_bw_work(0);
    b.manager->pm_rt_bw_work(1);
    b.Settle();
    EXPECT_EQ(b.manager->slot(ref::kDcs, b.manager->rt_slot(ref::kDcs)).level, 2u);
    EXPECT_EQ(b.controller.level(ref::kDcs), 2u);
    ExpectDependenciesHeld(b.controller.history());
}

TEST(PerfRequests, RealTimeGroupDeviceGoingActiveAppliesItsConstraint) {
    // A constraint below the request, which the thresholds alone put at level 1.
    PerfBoard board = ref::kPerfBoard;
    // The request further down is 1200, above this limit of 1100, so the constraint calls for more
    // than the thresholds do as soon as it applies.
    board.governor.rt_group_constraint = 1100;
    // The manager keeps a reference to the board, so the changed copy is declared before the bench
    // and outlives it.
    PerfBench b(true, nullptr, board);
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeHostOnly));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kDisp0), 44));
    b.pm.Set(b.info.requests[0].value_register - ref::kPowerManagerBase, 1200);
    b.manager->pm_rt_bw_work(0);
    EXPECT_EQ(b.manager->slot(ref::kDcs, b.manager->rt_slot(ref::kDcs)).level, 1u);
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kDisp0), 1));
    // Read before Settle and without a new request interrupt: the activity command itself has to
    // work out the real-time slot again, or the constraint would wait for the display's next
    // request.
    EXPECT_EQ(b.manager->slot(ref::kDcs, b.manager->rt_slot(ref::kDcs)).level, 2u);
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kDcs), 2u);
}

TEST(PerfSampling, TrafficAboveTheThresholdRaisesTheLevelOnTheThirdSample) {
    PerfBench b;
    const double read = 2400, write = 2100;  // MiB/s, above the ISP's 2000 for the SOC.
    b.load.Script(ref::kIsp, {{0, read, write}});
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 1));
    // An assertion and not an expectation, because the loop below dereferences the period.
    ASSERT_TRUE(b.sampling_period.has_value());
    EXPECT_EQ(b.port.holds, 1);
    std::vector<uint32_t> levels;
    for (int sample = 1; sample <= 3; ++sample) {
        b.bench.Advance(sim::Microseconds(*b.sampling_period));
        b.manager->pm_dcs_governor_work();
        levels.push_back(b.manager->device_level(ref::kIsp, ref::kSoc));
        const DeviceSample& s = b.manager->last_sample(ref::kIsp);
        // BandwidthMiBps truncates twice: the quotient counts in units of 46875 / 65536, about
        // 0.72 MiB/s, and the final shift drops up to 1 more. A result can thus lie up to about
        // 1.72 low, within the tolerance of 2.
        EXPECT_NEAR(s.read_bw, read, 2);
        EXPECT_NEAR(s.write_bw, write, 2);
    }
    // Two samples above the threshold change nothing; the third in a row raises the level by one.
    // A shorter burst would leave it at 0.
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 0, 1}));
    b.Settle();
    EXPECT_EQ(b.controller.level(ref::kSoc), 1u);

    // Going inactive ends the sampling, gives back the port's hold and withdraws the level that
    // the controller had asked for.
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 0));
    b.Settle();
    EXPECT_FALSE(b.sampling_period.has_value());
    EXPECT_EQ(b.port.holds, 0) << "the hold lasts exactly while sampling runs";
    EXPECT_EQ(b.controller.level(ref::kSoc), 0u);
}

TEST(PerfSampling, MemoryControllerEnergyCountsTrafficOfLessThanOneMiB) {
    // The same sample with and without 0.3 MiB of traffic: the difference is d(0) x bytes / 2^20.
    auto dcs_energy = [](double read_mibps) {
        // Each run gets its own bench and goes through the same steps at the same times, so the
        // two results differ by the traffic alone.
        PerfBench b;
        b.load.Script(ref::kIsp, {{0, read_mibps, 0}});
        b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
        b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 1));
        const sim::Time from = b.bench.clock.now();
        b.bench.Advance(sim::Microseconds(*b.sampling_period));
        b.manager->pm_dcs_governor_work();
        const uint64_t bytes =
            b.load.ReadBytes(ref::kIsp, b.bench.clock.now()) - b.load.ReadBytes(ref::kIsp, from);
        for (const EnergyRecorder::Booking& booking : b.energy.bookings)
            if (booking.node == 18)  // "DCS"
                return std::pair{booking.energy, bytes};
        // Records the failure and carries on, since a gtest ASSERT cannot be used in a function
        // that returns a value.
        ADD_FAILURE() << "no energy booked to the memory controller";
        return std::pair{uint64_t{0}, bytes};
    };
    const auto [quiet, none] = dcs_energy(0);
    const auto [busy, bytes] = dcs_energy(300);
    EXPECT_EQ(none, 0u);
    ASSERT_GT(bytes, 0u);
    ASSERT_LT(bytes, 1u << 20);
    const uint64_t d0 = ref::kPerfBoard.governor.traffic_coefficient[0];
    // The product is formed before the shift, which keeps traffic below 1 MiB. With a coefficient
    // of 1000, 314572 bytes give 299; shifting the bytes first would give 0.
    EXPECT_EQ(busy - quiet, d0 * bytes >> 20);
}

// The DRAM's active time in a frequency state is its counter d4 plus the memory controller's busy
// time, which the controller's own energy record takes from energy counter 1: with a power table
// that costs 1 per tick of active time, a busy time of 6000 ticks costs 6000 more.
TEST(PerfSampling, DramActiveTimeTakesTheMemoryControllersBusyTime) {
    auto dram_energy = [](uint32_t busy_ticks) {
        DramPowerTable table{};
        table.SetWord(0, 40, 1u << 16);  // w40, x16 once converted: 2^20.
        table.Convert();
        // The manager holds a pointer to the accounting, so this is declared before the bench and
        // destroyed after it.
        DramAccounting dram(table, 1);
        PerfBench b(true, &dram);
        b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
        b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 1));
        b.bench.Advance(sim::Microseconds(*b.sampling_period));
        b.manager->pm_dcs_governor_work();
        // The first sample after the device goes active sets the starting points of the counters.
        // Its energy is taken off, so only the second period is measured.
        const uint64_t primed = dram.energy(0);
        // Set between the two samples, so the whole count appears as the second period's increase.
        b.pm.Set(0xC0010, busy_ticks);
        b.bench.Advance(sim::Microseconds(*b.sampling_period));
        b.manager->pm_dcs_governor_work();
        return dram.energy(0) - primed;
    };
    // Both runs share the same modelled active time, which cancels in the difference and leaves
    // the 6000 busy ticks at a cost of 1 each.
    EXPECT_EQ(dram_energy(6000) - dram_energy(0), 6000u);
}

TEST(PerfProperties, MasksTakeEveryValueAllOnesToo) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeDynamic));
    // The sampling mask is cut to the device count and reported as given.
    EXPECT_EQ(b.manager->PropertySet(0x00000000, 0xFFFF0008), 0xFFFF0008u);
    EXPECT_EQ(b.manager->PropertyGet(0x00000000), 0x0008u);
    b.pm.Set(0x70200, 1 << 8);
    b.manager->ActivityWork(ref::kGpu);
    EXPECT_EQ(b.manager->sampling_devices(), 0u) << "bit 3 keeps the GPU from being sampled";

    // All ones is a setting like any other: every device stops being sampled.
    b.Command(kCommandDeviceActivity, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 1));
    ASSERT_NE(b.manager->sampling_devices(), 0u);
    // The new mask acts at once: a device already being sampled is stopped here, not at its next
    // change of activity. With none left, the sampling timer is cancelled too.
    EXPECT_EQ(b.manager->PropertySet(0x00000000, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(b.manager->PropertyGet(0x00000000), (1u << ref::kDeviceCount) - 1);
    EXPECT_EQ(b.manager->sampling_devices(), 0u);
    EXPECT_FALSE(b.sampling_period.has_value());
    // The counter mask is not cut to the device count, so all 32 bits read back, unlike the
    // sampling mask above.
    EXPECT_EQ(b.manager->PropertySet(0x01000000, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(b.manager->PropertyGet(0x01000000), 0xFFFFFFFFu);
}

TEST(PerfProperties, BootMasksStandInForTheBoardsUnlessAllOnes) {
    PerfBench b;
    b.manager->UseBootMasks(0xFFFFFFFF, 0x5);
    EXPECT_EQ(b.manager->PropertyGet(0x00000000), ref::kPerfBoard.sampling_mask);
    EXPECT_EQ(b.manager->PropertyGet(0x01000000), 0x5u);
    // All ones means no change, not a return to the board's value, so the counter mask keeps the
    // 0x5 of the first call. This differs from PropertySet, where all ones is stored like any
    // other value.
    b.manager->UseBootMasks(1u << ref::kIsp, 0xFFFFFFFF);
    EXPECT_EQ(b.manager->PropertyGet(0x00000000), 1u << ref::kIsp);
    EXPECT_EQ(b.manager->PropertyGet(0x01000000), 0x5u);
}

TEST(PerfProperties, RealTimeThresholdOfLevelZeroRaisesTheMemoryToOne) {
    PerfBench b;
    b.Command(kCommandSetMode, PerfBench::Fields(0, kModeHostOnly));
    b.Command(kCommandRtBandwidthChannel, PerfBench::Fields(0, ref::DeviceId(ref::kIsp), 44));
    EXPECT_EQ(b.manager->PropertySet(0x13000000, 100), 100u);      // Read, to level 1.
    EXPECT_EQ(b.manager->PropertySet(0x13100000, 60000), 60000u);  // Read, to level 2.
    EXPECT_EQ(b.manager->PropertyGet(0x13000000), 100u);
    // Thresholds are indexed by the level being left, so a domain of three levels has two of them,
    // and index 2 has no property.
    EXPECT_EQ(b.manager->PropertyGet(0x13200000), kNoValue) << "no level above the top";
    // 150 lies between the two thresholds just set, 100 and 60000, so the memory goes to level 1
    // and no further.
    b.pm.Set(b.info.requests[0].value_register - ref::kPowerManagerBase, 150);
    b.manager->pm_rt_bw_work(0);
    EXPECT_EQ(b.manager->slot(ref::kDcs, b.manager->rt_slot(ref::kDcs)).level, 1u);
}

TEST(PerfProperties, KeysHaveLowerCaseNames) {
    PerfBench b;
    char name[64];
    struct {
        uint32_t key;
        const char* name;
    } const cases[] = {
        {0x00000000, "pm-device-sampling-mask"},
        {0x01000000, "pm-device-counter-mask"},
        {0x13000000, "pm-dcs-rt-rd-bw-threshold-vmin"},
        {0x15100000, "pm-dcs-rt-rdwr-bw-threshold-vnom"},
        {0x13200000, ""},
        {0x16230000, "pm-dcs-bw-threshold-vmax-down-debounce"},
        {0x24201000, "pm-isp-constraint-p0-dcs"},
        {0x24601010, "pm-isp-bw-threshold-dcs-vmin-up-debounce"},
        {0x24611000, "pm-isp-bw-threshold-read-dcs-vmin-up-level"},
        {0x21710100, "pm-ecpu-stall-freq-threshold-read-soc-vnom-up-level"},
        {0x7F000000, ""},
    };
    for (const auto& c : cases) {
        // One buffer serves all keys, so an unknown key has to write an empty string. Were the
        // buffer left alone, 0x13200000 would still show the name of the key before it.
        b.manager->PropertyName(c.key, name, sizeof name);
        EXPECT_STREQ(name, c.name) << std::hex << c.key;
    }
    EXPECT_EQ(b.manager->PropertyGet(0x7F000000), kNoValue);
    // A set returns the value now in force, and the get after it shows that the value was really
    // stored.
    EXPECT_EQ(b.manager->PropertySet(0x16000000, 3500), 3500u);
    EXPECT_EQ(b.manager->PropertyGet(0x16000000), 3500u);
}

}  // namespace
}  // namespace warden::testing
