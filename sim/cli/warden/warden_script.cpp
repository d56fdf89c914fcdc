// The work of `socsim warden`: Warden's image boots from reset through the kit's start-up on
// the reference board, answers the power manager's handshake and has a property set through the
// host's window; then a rising and falling load of the ISP's traffic plays, and the levels,
// bandwidth, power and energy that the host reads back from the trace ring, the reporting
// channels and the energy hub's page are printed beside the load's truth and checked; then the
// camera's requests are served, and converter errors and bad host commands are reported while
// sampling goes on.
//
// The image runs on the emulated core; with --native the same firmware runs on the build
// machine's core in this process. A kit firmware owns the process it runs in, so this program is
// Warden's own, and socsim runs it with the images' folder.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/cli/checks.h"
#include "sim/cli/job_profile.h"
#include "sim/cli/warden/warden_script.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/failure.h"
#include "sim/core/native_core.h"
#include "sim/host/kit/stack_use.h"
#include "sim/host/power/warden_board.h"
#include "sim/host/power/warden_load.h"

namespace sim::warden_job {
namespace {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;
using cli::Checks;
using power::LoadAccount;
using power::WardenImageBoard;

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

uint64_t Fields(uint32_t domain, uint32_t a, uint32_t b = 0) {
    return kCommandDomain.put(domain) | kCommandA.put(a) | kCommandB.put(b);
}

class Job {
public:
    Job(const Options& options, std::ostream& out, Chip& chip)
        : out_(out),
          profile_(options.profile && !options.native, out, "warden"),
          checks_(out),
          emulated_(!options.native),
          log_(options.log),
          chip_(chip),
          path_(options.wardenPath) {
        Bus& bus = chip_.AddBus("warden");
        if (emulated_) {
            emulated::EmulatedCoreOptions coreOptions;
            coreOptions.waitForDebugger = options.gdb;
            coreOptions.profile = profile_.profile();
            if (options.gdb)
                out_ << "socsim: warden waits for gdb-multiarch on localhost:1234" << std::endl;
            core_ = &chip_.AddCore(std::make_unique<emulated::EmulatedCore>("warden", chip_.clock(),
                                                                            bus, coreOptions));
        } else
            core_ = &chip_.AddCore(std::make_unique<NativeCore>("warden", chip_.clock(), bus));
        if (options.trace)
            chip_.trace().SendTo(&out);
        board_ = std::make_unique<WardenImageBoard>(chip_, bus, *core_, !emulated_);
        if (emulated_)
            core_->Boot({.name = "warden",
                         .image = options.images / "warden.bin",
                         .loadAddress = image::kRamBase});
        else
            core_->Boot({.name = "warden", .entry = options.nativeEntry});
        if (core_->stopped())
            Fail(core_->stopReason());
    }

    int Run() {
        out_ << "warden: boot (" << (emulated_ ? "emulated core" : "build machine's core") << ")\n";
        if (!Handshake())
            return Finish();
        SetProperty();
        Load();
        CameraRequests();
        Faults();
        // On the build machine's core the threads run on stacks of that machine.
        if (emulated_)
            Stacks();
        return Finish();
    }

private:
    // Runs until `done`; a stopped core or the deadline fails the run with the core's report.
    bool RunUntil(const std::function<bool()>& done, Time within, const char* what) {
        const RunResult result = chip_.RunFor(within, done);
        if (result)
            return true;
        checks_.Check(false, std::string(what) + ": " + result.message);
        out_ << core_->Report() << board_->LogText();
        return false;
    }
    // Lets `duration` pass; false when the core stopped meanwhile.
    bool RunFor(Time duration) {
        const RunResult result = chip_.RunFor(duration);
        if (result.kind != RunResult::kStopped)
            return true;
        checks_.Check(false, result.message);
        out_ << core_->Report() << board_->LogText();
        return false;
    }

    std::string Instructions() const {
        if (!emulated_)
            return "";
        return " after " +
               std::to_string(static_cast<emulated::EmulatedCore*>(core_)->instructions()) +
               " instructions";
    }

    std::optional<uint64_t> Command(uint32_t code, uint64_t fields) {
        const size_t from = board_->received().size();
        board_->Send(CommandMessage(code, fields));
        chip_.RunFor(Milliseconds(1), [&] { return board_->CommandReply(from, code).has_value(); });
        return board_->CommandReply(from, code);
    }

    bool Handshake() {
        out_ << "handshake\n";
        if (!RunUntil([&] { return board_->Find(0, kTypeControl, kControlInitReply).has_value(); },
                      Milliseconds(200), "the initialisation's reply"))
            return false;
        out_ << "  the initialisation answered" << Instructions() << "\n";
        const uint64_t ready = board_->received().at(0);
        char text[64];
        std::snprintf(text, sizeof text, "readiness 0x%llx, with the sampler",
                      static_cast<unsigned long long>(ready));
        checks_.Check(kType.get(ready) == kTypeControl && kSubType.get(ready) == kControlReady &&
                          kReadySampler.get(ready) == 1,
                      text);
        uint32_t published = 0;
        for (const sPropertyEntry& e : board_->Properties().entries)
            published += e.name[0] != 0;
        out_ << "  " << published << " properties published, energy-hub page 0x" << std::hex
             << board_->hubPage() << std::dec << "\n";
        tau_ = board_->PropertyIndex("pmon-peak-tau");
        return checks_.Check(tau_ < kMaxPropertyEntries &&
                                 board_->Properties().entries[tau_].value == ref::kMonitor.tau,
                             "the property table is published, \"pmon-peak-tau\" at its default");
    }

    void SetProperty() {
        out_ << "property set\n";
        const size_t from = board_->received().size();
        board_->Send(Message(kTypeControl, kControlPropertySet,
                             kPropertyIndex.put(tau_) | kPropertyValue.put(ref::kMonitor.tau * 2)));
        if (!RunUntil(
                [&] { return board_->Find(from, kTypeControl, kControlPropertyReply).has_value(); },
                Milliseconds(100), "the property's reply"))
            return;
        const uint64_t reply = *board_->Find(from, kTypeControl, kControlPropertyReply);
        checks_.Check(kPropertyIndex.get(reply) == tau_ &&
                          kPropertyValue.get(reply) == ref::kMonitor.tau * 2 &&
                          board_->Properties().entries[tau_].value == ref::kMonitor.tau * 2,
                      "\"pmon-peak-tau\" set to twice its default, answered and published");
    }

    void Load() {
        out_ << "rising and falling load\n";
        const LoadAccount account = power::PlayRisingAndFallingLoad(
            *board_, [&](Time d) { return RunFor(d); },
            [&](const std::function<bool()>& done, Time within) {
                return RunUntil(done, within, "the report's refresh");
            },
            8000, Milliseconds(400));
        if (account.stopped)
            return;
        out_
            << "  t/ms  SOC DCS   ISP read MiB/s (true)   write MiB/s (true)   battery mW (true)\n";
        for (const LoadAccount::Row& r : account.rows)
            out_ << Format("  %4.0f  ", double(r.at / Milliseconds(1))) << r.soc << "   " << r.dcs
                 << Format("   %7.0f (%7.1f)", r.read, r.true_read)
                 << Format("      %7.0f (%7.1f)", r.write, r.true_write)
                 << Format("      %6.0f (%6.0f)\n", r.battery_mw, r.true_mw);
        checks_.Check(account.highest_soc == ref::kDomains[ref::kSoc].level_count - 1u,
                      "the SOC domain rose to its top level with the traffic");
        checks_.Check(account.last_soc == 0, "and fell back when it ended");
        // On the emulated core the time base that the firmware divides by and the virtual time
        // of its counter reads differ by a few hundred nanoseconds a sample: 0.1 % more.
        const double skew = emulated_ ? 0.001 : 0;
        size_t outside = 0;
        for (const auto& b : account.bandwidth)
            outside += std::fabs(b.read - b.true_read) > 2 + skew * b.true_read ||
                       std::fabs(b.write - b.true_write) > 2 + skew * b.true_write;
        checks_.Check(outside == 0 && account.bandwidth.size() >= 300,
                      Format(emulated_ ? "%.0f bandwidth samples within 2 MiB/s + 0.1 %% of the "
                                         "truth (worst %.2f MiB/s)"
                                       : "%.0f bandwidth samples within 2 MiB/s of the truth "
                                         "(worst %.2f)",
                             double(account.bandwidth.size()), account.worst_bandwidth));
        if (checks_.Check(account.residency.has_value(), "the SOC residency channel is readable")) {
            out_ << "  SOC residency (units of 2048 ticks):";
            for (size_t i = 0; i < account.residency->values.size(); ++i)
                out_ << " L" << i << "=" << account.residency->values[i];
            out_ << "\n";
        }
        if (checks_.Check(account.bandwidth_channel.has_value(),
                          "the ISP bandwidth channel is readable")) {
            uint64_t n = 0;
            for (uint64_t c : account.bandwidth_channel->values)
                n += c;
            out_ << "  ISP read bandwidth: " << n << " samples in "
                 << account.bandwidth_channel->values.size() << " buckets\n";
        }
        checks_.Check(std::fabs(double(account.dram_read) / account.true_read - 1) < 0.01,
                      Format("the memory's read bytes within 1 %% of the load's (%.1f of %.1f "
                             "MiB)",
                             double(account.dram_read) / (1 << 20), account.true_read / (1 << 20)));
        checks_.Check(account.dram_energy > 0, Format("the memory's energy is counted (%.0f mJ)",
                                                      double(account.dram_energy)));
        out_ << "  energy from the battery (" << account.hub_name << "): "
             << Format("%.1f mJ booked, %.1f mJ true, from %.0f power samples",
                       account.booked_nj / 1e6, account.true_nj / 1e6,
                       double(account.power_samples))
             << "\n";
        if (const auto histogram = board_->Channel("Power ", "BAT")) {
            out_ << "  battery power histogram (samples by 250 mW):";
            for (size_t i = 0; i < histogram->values.size(); ++i)
                if (histogram->values[i])
                    out_ << " " << i * 250 << "=" << histogram->values[i];
            out_ << "\n";
        }
        checks_.Check(std::fabs(account.booked_nj / account.true_nj - 1) < 0.05,
                      "the booked energy within 5 % of the truth");
        checks_.Check(std::fabs(account.booked_nj / account.sampled_nj - 1) < 0.01,
                      Format("and within 1 %% of the %.1f mJ over the time its samples cover",
                             account.sampled_nj / 1e6));
        checks_.Check(account.energy_counter_mj &&
                          *account.energy_counter_mj == uint64_t(account.booked_nj) / 1000000,
                      "the energy counter channel shows the same total in mJ");
    }

    void CameraRequests() {
        out_ << "camera requests\n";
        Command(kCommandRtBandwidthChannel, Fields(0, ref::DeviceId(ref::kIsp), 44));
        Command(kCommandClockRequestChannel, Fields(0, ref::DeviceId(ref::kIsp), 40));
        const auto bw = board_->RequestChannel("ISP", kRequestRtBandwidth);
        const auto clock = board_->RequestChannel("ISP", kRequestClock);
        if (!checks_.Check(bw && clock, "both request channels are published"))
            return;
        if (path_ != nullptr) {
            CameraOnTheChip(*bw, *clock);
            return;
        }
        power::CameraRequester(board_->bus, *bw).Bandwidth(1200, 800);
        RunFor(Milliseconds(1));
        checks_.Check(board_->perfState->level(ref::kDcs) == 1,
                      "1200/800 MB/s raises the memory domain to level 1");
        std::vector<Time> changes;
        board_->perfState->OnChange([&](const power::PerfStateController::Change& c) {
            if (c.domain == ref::kSoc)
                changes.push_back(c.at);
        });
        power::CameraRequester(board_->bus, *clock).Clock(480, 1000);
        RunFor(Milliseconds(5));
        board_->perfState->OnChange(nullptr);
        double worst = 0;
        for (size_t i = 2; i < changes.size(); ++i)
            worst = std::max(worst, std::fabs(double(changes[i] - changes[i - 1]) / 1000 - 500));
        checks_.Check(changes.size() >= 6 && worst <= 10,
                      Format("480 MHz dithers 500 us high, 500 us low (worst %.1f us off)", worst));
    }

    // Beside Lumen: the channels go to the camera's job, which hands them to Lumen. Lumen's clock
    // request comes at its set-up and its real-time bandwidth at each frame's start, both through
    // the chip's window; Warden must act on the clock request, and its sums of the real-time
    // requests must be the camera's.
    void CameraOnTheChip(const power::RequestDescriptor& bw,
                         const power::RequestDescriptor& clock) {
        const size_t clockWork = board_->Traces(kTraceClockWork).size();
        path_->clock = {clock.scratch, clock.doorbell, clock.bit};
        path_->bandwidth = {bw.scratch, bw.doorbell, bw.bit};
        path_->warden = &board_->bus;
        out_ << "  handed to the camera\n";
        if (!RunUntil([&] { return path_->cameraStreamed; }, Seconds(20), "the camera's stream"))
            return;
        std::optional<uint32_t> mhz, bandwidth;
        const auto latest = [&] {
            for (const auto& v : path_->values) {
                if (v.address == clock.scratch)
                    mhz = v.value;
                if (v.address == bw.scratch)
                    bandwidth = v.value;
            }
        };
        // The camera asks anew at each frame's start, and Warden sums each request as it comes:
        // its sums are those of the camera's latest request once it has taken that one.
        const auto caughtUp = [&] {
            latest();
            const auto sums = board_->Traces(kTraceRtSums);
            return bandwidth && !sums.empty() &&
                   sums.back().arguments[0] == (*bandwidth & 0xFFFF) &&
                   sums.back().arguments[1] == *bandwidth >> 16;
        };
        RunFor(Milliseconds(2));
        chip_.RunFor(Milliseconds(20), caughtUp);
        latest();
        ClockTaken(clock, bw, mhz, clockWork);
        if (!checks_.Check(bandwidth.has_value(), "Lumen asked Warden for its real-time bandwidth"))
            return;
        const uint32_t read = *bandwidth & 0xFFFF, write = *bandwidth >> 16;
        const auto sums = board_->Traces(kTraceRtSums);
        checks_.Check(
            !sums.empty() && sums.back().arguments[0] == read && sums.back().arguments[1] == write,
            Format("Lumen's request of %.0f MB/s read, %.0f MB/s write reached Warden, "
                   "whose real-time sums are the camera's",
                   read, write));
        const uint32_t level = board_->perfState->level(ref::kDcs);
        checks_.Check(level > 0,
                      Format("and raised the memory domain to level %.0f", double(level)));
    }

    // Whether Lumen's latest clock request reached the chip: the ISP's clock domain, as the
    // perf-state controller holds it, at least at the level of the board's lowest ISP clock that
    // covers the request, within 2 ms of it and before the camera's next bandwidth request, which
    // may raise the same domain.
    void ClockTaken(const power::RequestDescriptor& clock, const power::RequestDescriptor& bw,
                    std::optional<uint32_t> mhz, size_t clockWork) {
        const auto& values = path_->values;
        const auto last = std::find_if(values.rbegin(), values.rend(),
                                       [&](const auto& v) { return v.address == clock.scratch; });
        if (!checks_.Check(
                mhz && last != values.rend() && board_->Traces(kTraceClockWork).size() > clockWork,
                "Lumen's clock request reached Warden"))
            return;
        const Time asked = last->at;
        Time until = asked + Milliseconds(2);
        for (auto v = last.base(); v != values.end(); ++v)
            if (v->address == bw.scratch) {
                until = std::min(until, v->at);
                break;
            }
        const uint32_t mhzAsked = *mhz & 0xFFFF;
        const warden::DeviceConfig& isp = ref::kDevices[ref::kIsp];
        uint32_t needed = 0;
        while (needed + 1 < std::size(isp.clock_levels) && isp.clock_levels[needed + 1] != 0 &&
               isp.clock_levels[needed] < mhzAsked)
            ++needed;
        // The domain's level as the controller held it at `t`: its last change up to then.
        const auto levelAt = [&](Time t) {
            uint32_t level = 0;
            for (const auto& c : board_->perfState->history())
                if (c.domain == isp.clock_domain && c.at <= t)
                    level = c.to;
            return level;
        };
        const uint32_t before = levelAt(asked), after = levelAt(until);
        out_ << Format(
            "  the ISP's clock domain from level %.0f to %.0f within %.2f ms of the "
            "request\n",
            double(before), double(after), double(until - asked) / 1e6);
        checks_.Check(after >= needed,
                      Format("Lumen's clock request of %.0f MHz raised the ISP's clock domain to "
                             "the level it needs, %.0f",
                             double(mhzAsked), double(needed)));
    }

    void Faults() {
        out_ << "faults\n";
        const size_t logged = board_->host.systemLog().size();
        const size_t sampled = board_->Traces(kTelemetryTrace).size();
        board_->converter.ParityErrors(2);
        RunFor(Milliseconds(80));
        size_t parity = 0;
        for (size_t i = logged; i < board_->host.systemLog().size(); ++i)
            parity += board_->host.systemLog()[i].text.find("parity error") != std::string::npos;
        checks_.Check(parity == 2, "the converter's two parity errors are logged");
        checks_.Check(board_->Traces(kTelemetryTrace).size() >= sampled + 2,
                      "and telemetry sampling goes on");

        const size_t from = board_->received().size();
        board_->Send(Message(kTypeControl, kControlPropertySet,
                             kPropertyIndex.put(111) | kPropertyValue.put(5)));
        RunUntil(
            [&] { return board_->Find(from, kTypeControl, kControlPropertyReply).has_value(); },
            Milliseconds(1), "the property's reply");
        const auto reply = board_->Find(from, kTypeControl, kControlPropertyReply);
        checks_.Check(reply && kPropertyValue.get(*reply) == kNoValue,
                      "a property that does not exist: all ones");
        checks_.Check(!Command(18, 0), "a command code above 16: no reply");
        const auto echoed = Command(kCommandDeviceActivity, Fields(0, 0x7777, 1));
        checks_.Check(echoed && kCommandA.get(*echoed) == 0x7777, "an unknown device: echoed");
    }

    void Stacks() {
        out_ << "stacks\n";
        const auto stacks = host::kit::ReadStackUses(
            board_->host, [&](const std::function<bool()>& done, Time within) {
                return static_cast<bool>(chip_.RunFor(within, done));
            });
        if (checks_.Check(stacks && !stacks->empty(), "the threads' stack watermarks are read"))
            for (const auto& use : *stacks)
                checks_.Check(use.WithinThreeQuarters(), host::kit::Describe(use));
    }

    int Finish() {
        if (log_) {
            out_ << "--- log of warden ---\n" << core_->log();
            for (const auto& line : board_->host.systemLog())
                out_ << (line.location.empty() ? "" : line.location + ": ") << line.text
                     << (line.text.ends_with('\n') ? "" : "\n");
        }
        if (emulated_)
            out_ << "  " << static_cast<emulated::EmulatedCore*>(core_)->instructions()
                 << " instructions in all\n";
        out_ << (checks_.failures() ? "FAIL" : "PASS") << "\n";
        return checks_.failures() ? 1 : 0;
    }

    // Telemetry's trace of source 0's sample.
    static constexpr uint32_t kTelemetryTrace = 0x86D00000;
    // The perf manager's traces of the real-time sums (read, then write, in MB/s) and of its work
    // on a clock request.
    static constexpr uint32_t kTraceRtSums = 0x860F0000;
    static constexpr uint32_t kTraceClockWork = 0x86020008;

    std::ostream& out_;
    cli::JobProfile profile_;  // Prints its report after the job's own account.
    Checks checks_;
    bool emulated_;
    bool log_;
    Chip& chip_;
    cli::WardenRequestPath* path_;
    Core* core_ = nullptr;
    std::unique_ptr<WardenImageBoard> board_;
    uint32_t tau_ = kMaxPropertyEntries;
};

}  // namespace

int RunWarden(const Options& options, std::ostream& out, Chip& chip) {
    if (!options.native && !std::filesystem::exists(options.images / "warden.bin")) {
        out << "warden: " << (options.images / "warden.bin").string() << " is missing\n";
        return 1;
    }
    Job job(options, out, chip);
    // Beside other jobs, the board stays until they have all ended.
    const cli::Linger linger(options.linger);
    return job.Run();
}

}  // namespace sim::warden_job
