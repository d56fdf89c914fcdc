/*
 * Plays a load on the simulated board in 10 ms steps of virtual time and sets what the firmware
 * reports beside the load's own figures. The commands go out first; then each step takes the new
 * records from the trace ring and pairs each bandwidth sample with the load's mean over the same
 * interval. After the load ends, a report refresh is requested, and the channels and the hub's
 * page give the totals. If the core stops or the refresh does not come, the account is returned
 * early with `stopped` set and what was gathered so far.
 */
#include "sim/host/power/warden_load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "power/abi/messages.h"
#include "power/data/reference_board.h"

namespace sim::power {

namespace ref = warden::reference;
using namespace warden::abi;

// The device number is added, not ORed, because its bits overlap the base: device 4 gives 0x120000
// + 0x100000 = 0x220000, so 0x86220000, whereas an OR would give device 0's code again.
uint32_t BandwidthTrace(uint32_t device) {
    return 0x86000000u | (0x120000u + (device << 18));
}

LoadAccount PlayRisingAndFallingLoad(WardenImageBoard& board, const RunFor& run_for,
                                     const RunUntil& run_until, double peak, Time duration,
                                     Time row) {
    LoadAccount account;
    Clock& clock = board.chip.clock();
    if (!board.host.traceRing())
        board.host.StartTrace();
    const Time start = clock.now();
    // The load is in place before the commands go out, and it shares `start` with the loop and the
    // rows, so all of them count time from the same origin.
    board.load = world::RisingAndFallingLoad(ref::kIsp, peak, duration, start);
    board.Send(CommandMessage(kCommandSetMode, kCommandA.put(1)));
    board.Send(CommandMessage(kCommandDeviceActivity,
                              kCommandA.put(ref::DeviceId(ref::kIsp)) | kCommandB.put(1)));
    board.StartTelemetry(0, 0b011, 10000, 10000);
    board.Send(Message(kTypeEnergyHub, kHubSwitchOn, 1));

    const uint32_t bandwidth_code = BandwidthTrace(ref::kIsp);
    const Time step = Milliseconds(10);
    // Kept across the steps, so each step continues with the first record not yet looked at and no
    // sample is counted twice.
    size_t cursor = 0;
    LoadAccount::Row now_row{};
    // The 20 ms past the end let samples of the load's last stretch still reach the trace ring.
    while (clock.now() < start + duration + Milliseconds(20)) {
        if (!run_for(step)) {
            account.stopped = true;
            return account;
        }
        const uint32_t soc = board.perfState->level(ref::kSoc);
        account.highest_soc = std::max(account.highest_soc, soc);
        const auto& records = board.host.traceRecords();
        for (; cursor < records.size(); ++cursor) {
            const PLX_evtrace_record& r = records[cursor];
            const Time at = TicksToTime(r.timestamp);
            if (r.code == kBatteryPowerTrace) {
                now_row.battery_mw = r.arguments[0];
                ++account.power_samples;
            }
            if (r.code != bandwidth_code)
                continue;
            // The sample measured the bytes between the last two reads of the ISP's read
            // counter before it was traced.
            const std::vector<Time>& reads = board.fabricReads[ref::ReadSelector(ref::kIsp)];
            // Finds the first read later than the record; the two before it bound the interval.
            // With reads at 10, 20 and 30 ms and a record at 25 ms, `last` is the read at 30, so
            // the interval runs from 10 to 20. A sample with fewer than two reads before it has no
            // interval and is skipped.
            const auto last = std::upper_bound(reads.begin(), reads.end(), at);
            if (last - reads.begin() < 2)
                continue;
            const Time from = *(last - 2), to = *(last - 1);
            now_row.read = r.arguments[0];
            now_row.write = r.arguments[1];
            now_row.true_read = board.load.MeanRead(ref::kIsp, from, to);
            now_row.true_write = board.load.MeanWrite(ref::kIsp, from, to);
            // Both sides are doubles, so a sample below the truth gives a negative difference for
            // fabs instead of wrapping around.
            account.worst_bandwidth =
                std::max({account.worst_bandwidth, std::fabs(now_row.read - now_row.true_read),
                          std::fabs(now_row.write - now_row.true_write)});
            account.bandwidth.push_back(
                {at - start, now_row.read, now_row.true_read, now_row.write, now_row.true_write});
        }
        now_row.at = clock.now() - start;
        now_row.soc = soc;
        now_row.dcs = board.perfState->level(ref::kDcs);
        now_row.true_mw = board.load.PowerMilliwatts(clock.now());
        // With `row` at 40 ms and elapsed times on multiples of 10 ms, every fourth step is kept;
        // a `row` of 25 ms would match at 50 and 100 but not at 25. `row` must not be zero. The
        // sampled values in a row are the latest seen, perhaps from an earlier step.
        if (now_row.at % row == 0)
            account.rows.push_back(now_row);
    }
    // Read before the refresh is requested, since waiting for it lets time pass and the level may
    // move on.
    account.last_soc = board.perfState->level(ref::kSoc);

    // The reporting channels as the firmware refreshes them for the host.
    const uint32_t refreshes = board.host.reportRefreshes();
    board.host.RequestReportRefresh();
    if (!run_until([&] { return board.host.reportRefreshes() > refreshes; }, Milliseconds(50))) {
        account.stopped = true;
        return account;
    }
    account.residency = board.Channel("State Residency", "SOC");
    account.bandwidth_channel = board.Channel("Bandwidth", "ISP");
    // A state without a channel adds nothing to the sums.
    for (uint32_t f = 0; f < 3; ++f) {
        const std::string state = "F" + std::to_string(f);
        if (const auto read = board.Channel("DRAM Bandwidth", state + " RD"))
            account.dram_read += read->values.at(0);
        if (const auto energy = board.Channel("DRAM Energy", state))
            account.dram_energy += energy->values.at(0);
    }
    // The load's total is taken after the refresh, so it also covers the time spent waiting for
    // it.
    account.true_read = double(board.load.ReadBytes(ref::kIsp, clock.now()));

    const sHubWindow hub = board.Hub();
    // The length is bounded by the field, so a name that fills it without a terminating zero is
    // still read correctly. The same name finds the channel under "Energy Counters" below.
    account.hub_name = std::string(hub.names[0], strnlen(hub.names[0], sizeof hub.names[0]));
    account.booked_nj = double(hub.totals[0]);
    account.true_nj = board.load.EnergyNanojoules(clock.now()) - board.load.EnergyNanojoules(start);
    // What the samples measured: the load's energy between the first read of the converter's
    // sums, which only primes, and the last.
    const std::vector<Time>& reads = board.converterReads;
    if (reads.size() >= 2)
        account.sampled_nj =
            board.load.EnergyNanojoules(reads.back()) - board.load.EnergyNanojoules(reads.front());
    if (const auto counter = board.Channel("Energy Counters", account.hub_name))
        account.energy_counter_mj = counter->values.at(0);
    return account;
}

}  // namespace sim::power
