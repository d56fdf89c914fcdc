/*
 * Samples converter channels for a set of subscribers and turns the sums into traces, energy
 * records and a throttle level. Subscribe and Unsubscribe lead to Recompute, which merges the
 * subscribers' masks and periods into one converter list and picks the timer or the converter's
 * completion as the trigger. Sample then reads the sums, converts them group by group, traces and
 * books each group, and hands every subscriber its own values. PowerMonitor and ExternalBlock are
 * such subscribers, and work inside that last step. A source needs its configuration from
 * AddSource before it accepts a subscriber.
 */
#include "power/telemetry/telemetry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "power/abi/messages.h"

namespace warden {

namespace {
constexpr uint32_t kNodeBattery = 0;
// Indexed by source: the energy node to which its groups are booked.
constexpr uint32_t kNodeSource[2] = {2, 3};
constexpr uint32_t kTraceMonitorPower = 0x86FC0000;
constexpr uint32_t kTraceMonitorLoop[2] = {0x86F80000, 0x86F90000};
constexpr uint32_t kTraceExternal = 0x86FD0000;
// 1.0 in the 32 fraction bits of the loops' products. An output clamped to it is at most 65536
// after the shift by 16.
constexpr int64_t kLimit = int64_t{1} << 32;
}  // namespace

// Channels with the same code form one group in Sample. From kind 6 on, except 14, the index goes
// into bits 16 and up, so kinds 8 and 9 of index 3 both give 0x86D30000 and share a group; the
// other kinds have a fixed code.
uint32_t TelemetryGroupCode(uint8_t kind, uint8_t index) {
    static constexpr uint32_t kFixed[6] = {0x86C00000, 0x86C10000, 0x86C20000,
                                           0x86C40000, 0x86C30000, 0x86C50000};
    if (kind <= 5)
        return kFixed[kind];
    if (kind <= 10)
        return 0x86D00000 + (uint32_t{index} << 16);
    if (kind <= 13)
        return 0x86E00000 + (uint32_t{index} << 16);
    if (kind == 14)
        return 0x86C60000;
    if (kind <= 17)
        return 0x86F00000 + (uint32_t{index} << 16);
    return 0;
}

// Works on the group's state, so the order of a group's channels matters: kinds 9 and 12 use a
// current that kind 8 or 11 stored before them. Each kind also overwrites energy, so what is left
// for booking comes from the group's last channel.
int64_t TelemetryConvert(const TelemetryChannel& c, uint32_t raw, uint32_t count,
                         uint32_t nominal_mv, TelemetryGroup& g) {
    // The mean of the sum, scaled and shifted; y is x in units a thousand times larger. With gain
    // 2000, sum 300, count 4 and offset 10, x is 150010 and y is 150. A count of 0 gives 0 instead
    // of a division by zero.
    const int64_t x = count ? int64_t{c.gain} * int64_t(int32_t(raw)) / count + c.offset : 0;
    const int64_t y = x / 1000;
    switch (c.kind) {
    case 6:
    case 7:
        g.power = y;
        g.power_seen = true;
        g.energy = x;
        break;
    case 8:
    case 11:
        g.second = y;
        g.current = x;
        g.current_seen = true;
        g.energy = 0;
        break;
    case 9:
        // A power measured earlier in the group takes precedence over the product computed below.
        if (g.power_seen) {
            g.energy = 0;
        } else {
            // Both choices are on the scale of y. For x = 2000000 and a stored current of 500000,
            // the energy is 2000000 * 500 / 1000 = 1000000 and the power 1000; with no current
            // stored, a nominal value of 900 gives 1800000 and 1800.
            const int64_t current = g.current_seen ? g.current / 1000 : nominal_mv;
            g.energy = std::max<int64_t>(0, x) * current / 1000;
            g.power = g.energy / 1000;
        }
        break;
    case 10:
    case 13:
        g.fourth = y;
        g.energy = 0;
        break;
    case 12:
        // The same product as kind 9, but signed, and computed even when a power was measured. The
        // stored current is multiplied at full resolution before the one division.
        g.energy = g.current_seen ? x * g.current / 1000000 : x * nominal_mv / 1000;
        g.power = g.energy / 1000;
        break;
    case 15:
        // x carries 16 fraction bits here: 0x30000 gives 3.
        g.power = x >> 16;
        g.energy = 0;
        break;
    case 16:
        // Takes the raw word itself, without gain, offset or count, as 16.16 and turns it into
        // thousandths: 32768 gives 500.
        g.third = int64_t{raw} * 1000 / 65536;
        g.energy = 0;
        break;
    case 17:
        g.second = x >> 16;
        g.energy = 0;
        break;
    default:
        // Kinds without a case of their own, such as 0 to 5 and 14, also pass the raw sum and the
        // count on to the trace.
        g.power = y;
        g.third = raw;
        g.fourth = count;
        g.energy = 0;
        break;
    }
    return x;
}

// The caller keeps i below kNominalValues; it is not checked here.
uint32_t TelemetryNominal(const TelemetrySourceConfig& config, uint32_t i,
                          const RegisterBlock& registers) {
    const uint32_t offset = config.calibration_registers[i];
    if (!offset || !registers.valid())
        return config.nominal_mv[i];
    // Multiplies before dividing, so the fraction is lost once, at the end: a low byte of 100 adds
    // 312 mV to the base.
    return config.calibration_base_mv + (registers.Read(Register32{offset}) & 0xFF) * 3125 / 1000;
}

Telemetry::Telemetry(Port& port, TelemetryHooks& hooks, EnergySink* energy,
                     RegisterBlock calibration)
    : port_(port), hooks_(hooks), energy_(energy), calibration_(calibration) {}

// Needs a configuration; its callers check for one first.
void Telemetry::RefreshNominal(uint32_t s) {
    for (uint32_t i = 0; i < kNominalValues; ++i)
        sources_[s].nominal_mv[i] = TelemetryNominal(*sources_[s].config, i, calibration_);
}

// Keeps the pointers, so the converter and the configuration must outlive this object. With a null
// configuration the source stays unused: Publish skips it and Subscribe refuses it. An index out
// of range is ignored.
void Telemetry::AddSource(uint32_t s, PmuAdc* converter, uint32_t converter_source,
                          const TelemetrySourceConfig* config) {
    if (s >= kTelemetrySources)
        return;
    sources_[s].converter = converter;
    sources_[s].converter_source = converter_source;
    sources_[s].config = config;
    if (config)
        RefreshNominal(s);
}

void Telemetry::Publish(uint8_t* window) {
    for (uint32_t s = 0; s < kTelemetrySources; ++s) {
        if (!sources_[s].config)
            continue;
        const auto channels = sources_[s].config->channels;
        for (uint32_t i = 0; i < channels.size() && i < kMaxTelemetryChannels; ++i) {
            char* name = reinterpret_cast<char*>(window + abi::TelemetryNameOffset(s, i));
            // strncpy fills the rest of the field with zeros, which clears an older, longer name,
            // but adds no terminator to a name that fills the space; the next line does.
            std::strncpy(name, channels[i].name, abi::kTelemetryNameSize - 1);
            name[abi::kTelemetryNameSize - 1] = 0;
            const uint32_t code = TelemetryGroupCode(channels[i].kind, channels[i].index);
            std::memcpy(window + abi::TelemetryCodeOffset(s, i), &code, 4);
        }
        // Cleans the whole tables after the writes, however many records are in use: 42 names of
        // 16 bytes here and 42 codes of 4 bytes next.
        port_.Clean(window + abi::TelemetryNameOffset(s, 0), 672);
        port_.Clean(window + abi::TelemetryCodeOffset(s, 0), 168);
    }
}

uint32_t Telemetry::subscriber_count(uint32_t s) const {
    uint32_t n = 0;
    for (auto* subscriber : sources_[s].subscribers)
        n += subscriber != nullptr;
    return n;
}

// Adds a subscriber, or applies the changed mask and periods of one that is already in the list.
// The object stays referenced until Unsubscribe, so it must live that long.
PLX_status Telemetry::Subscribe(uint32_t s, TelemetrySubscriber* subscriber) {
    if (s >= kTelemetrySources || !sources_[s].config)
        return PLX_BAD_ARGUMENT;
    Source& source = sources_[s];
    const uint32_t count = uint32_t(source.config->channels.size());
    // Drops bits for channels that do not exist, in the subscriber's own mask, where HostMessage
    // reads the result. Ten channels leave 0x3FF at most. The test for 64 avoids a shift by the
    // full width, which is undefined.
    subscriber->mask &= count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    if (!subscriber->mask)
        return PLX_BAD_ARGUMENT;
    // Source 0's nominal values follow their calibration at every subscription.
    if (s == 0)
        RefreshNominal(s);
    // The scan goes on after the first free slot because a later slot may already hold this
    // subscriber, which must not be entered twice.
    TelemetrySubscriber** free = nullptr;
    for (auto*& slot : source.subscribers) {
        if (slot == subscriber) {
            Recompute(s);
            return PLX_OK;
        }
        if (!slot && !free)
            free = &slot;
    }
    if (!free)
        return PLX_NO_MEMORY;
    *free = subscriber;
    Recompute(s);
    return PLX_OK;
}

// Clearing the slot before Recompute takes this subscriber's channels and periods out of the
// merge; if nobody else is left, the source stops. A subscriber that is not in the list changes
// nothing.
void Telemetry::Unsubscribe(uint32_t s, TelemetrySubscriber* subscriber) {
    if (s >= kTelemetrySources)
        return;
    for (auto*& slot : sources_[s].subscribers) {
        if (slot == subscriber) {
            slot = nullptr;
            Recompute(s);
        }
    }
}

// Rebuilds the source's whole setup from its present subscribers. It runs after every change to
// the list and again from Wake, and it restarts the measurement of elapsed time.
void Telemetry::Recompute(uint32_t s) {
    Source& source = sources_[s];
    uint64_t mask = 0;
    uint32_t min_minimum = ~0u, min_maximum = ~0u;
    for (auto* subscriber : source.subscribers) {
        if (!subscriber)
            continue;
        mask |= subscriber->mask;
        min_minimum = std::min(min_minimum, subscriber->minimum_period);
        min_maximum = std::min(min_maximum, subscriber->maximum_period);
    }
    // No channel is wanted: the timer and the converter stop, and Sample returns early because
    // running is false.
    if (!mask) {
        hooks_.CancelTimer(s);
        if (source.converter)
            source.converter->Configure(source.converter_source, nullptr);
        source.running = false;
        source.record_count = 0;
        return;
    }
    PmuSourceConfig& config = source.converter_config;
    // The reset comes before the fill, or it would wipe the end marks. With every entry marked as
    // the end, the list ends right after the last channel stored below.
    config = {};
    std::memset(config.channels, kPmuListEnd, sizeof config.channels);
    source.record_count = 0;
    const auto channels = source.config->channels;
    // Packs the wanted channels in the order of the configuration. records maps a list position
    // back to its channel, which Sample needs to match values with channels. Channels beyond
    // kPmuChannels are left out.
    for (uint32_t i = 0; i < channels.size() && source.record_count < kPmuChannels; ++i) {
        if (!(mask & (uint64_t{1} << i)))
            continue;
        source.records[source.record_count] = uint8_t(i);
        config.channels[source.record_count++] = channels[i].converter_channel;
        if (channels[i].kind == 7)
            config.special |= 1u << channels[i].index;
    }
    // The longest period that every maximum allows: ranges of 1000 to 5000 and 2000 to 3000 us
    // give 3000. The outer max matters when the smallest maximum lies below every minimum; 1000
    // and 500 give 1000.
    source.period = std::max(min_minimum, min_maximum);
    // No slack between the two limits: the converter's completion sets the pace instead of a
    // timer.
    source.driven = min_minimum == min_maximum;
    config.rate_us = source.period;
    if (source.driven) {
        config.completion = true;
        config.callback = [](void* self) {
            auto* telemetry = static_cast<Telemetry*>(self);
            // Which source completed is not told; both are cheap to wake.
            telemetry->hooks_.Wake(0);
            telemetry->hooks_.Wake(1);
        };
        config.argument = this;
    }
    if (source.converter)
        source.converter->Configure(source.converter_source, &config);
    // Makes the next sample a mere starting point, so that time under the old setup is not booked
    // with values of the new one.
    source.last_sample = 0;
    source.running = true;
    // Looks at config again after Configure, so the values that the call leaves in completion and
    // rate_us decide. A source without completion falls back to the timer, at the slower of the
    // two rates.
    if (!source.driven || !config.completion)
        hooks_.ArmTimer(s, std::max(source.period, config.rate_us));
    else
        hooks_.CancelTimer(s);
}

void Telemetry::Sample(uint32_t s) {
    if (s >= kTelemetrySources)
        return;
    Source& source = sources_[s];
    if (!source.config || !source.running || !source.converter)
        return;
    PmuSample sample;
    // A failed or empty read leaves last_sample alone, so the next good sample covers the gap:
    // after samples at 1000 and 3000 us with a failure at 2000, the elapsed time is 2000.
    if (source.converter->Read(source.converter_source, &sample) != PLX_OK || !sample.count)
        return;
    const uint64_t now = port_.NowMicroseconds();
    // There is no interval to book yet, so this sample's values are dropped and just its time is
    // kept.
    if (!source.last_sample) {
        // And on its first sample.
        if (s == 0)
            RefreshNominal(s);
        source.last_sample = now;
        return;
    }
    const uint64_t elapsed = now - source.last_sample;
    source.last_sample = now;

    const auto channels = source.config->channels;
    TelemetryGroup group;
    uint32_t group_code = 0;
    uint32_t last_index = 0;
    bool booked = false;
    // Closes the current group: traces it, books it if one of its channels is in the hub mask, and
    // clears it for the next. Code 0, as before the first channel, traces nothing.
    auto finish = [&] {
        if (!group_code)
            return;
        port_.Trace(group_code, uint64_t(group.power), uint64_t(group.second),
                    uint64_t(group.third), uint64_t(group.fourth));
        if (booked && energy_) {
            // Negative energy is booked as 0. The division by 1000 brings the result to elapsed
            // time times power, the unit that PowerMonitor books: energy 5000 (power 5) over 1000
            // us gives 5000.
            const int64_t energy = std::max<int64_t>(0, int64_t(elapsed) * group.energy) / 1000;
            energy_->Record(kNodeSource[s], last_index, port_.Now(), uint64_t(energy),
                            uint32_t(std::max<int64_t>(0, group.power)), uint32_t(group.second),
                            uint32_t(group.third), uint32_t(group.fourth));
        }
        group = {};
        booked = false;
    };
    uint32_t values[kPmuChannels] = {};
    for (uint32_t i = 0; i < source.record_count; ++i) {
        const TelemetryChannel& channel = channels[source.records[i]];
        const uint32_t code = TelemetryGroupCode(channel.kind, channel.index);
        // A change of code ends a group, so the channels of one group must be adjacent in the
        // configuration; apart, they would be traced as separate groups. The old group is finished
        // before its code and last_index are replaced.
        if (code != group_code) {
            finish();
            group_code = code;
        }
        // The modulo keeps any channel index inside the table: index 12 uses entry 0.
        const uint32_t nominal = source.nominal_mv[channel.index % kNominalValues];
        const int64_t x = TelemetryConvert(channel, sample.values[i], sample.count, nominal, group);
        values[i] = uint32_t(x / 1000);
        last_index = channel.index;
        // One channel in the hub mask is enough to book the whole group.
        booked |= (source.hub_mask >> source.records[i]) & 1;
    }
    // No change of code follows the last group, so it is closed here.
    finish();
    for (auto* subscriber : source.subscribers) {
        if (!subscriber)
            continue;
        uint32_t n = 0;
        // Packs the subscriber's values without gaps, in list order. With channels 1, 2 and 3 in
        // the list and a mask of 1 and 3, its outputs are values 0 and 2. PowerMonitor's masks
        // refer to these packed positions.
        for (uint32_t i = 0; i < source.record_count; ++i) {
            if (subscriber->mask & (uint64_t{1} << source.records[i]))
                subscriber->outputs[n++] = values[i];
        }
        subscriber->Sampled(uint32_t(elapsed), std::span<const uint32_t>(subscriber->outputs, n));
    }
}

uint64_t Telemetry::HostMessage(uint64_t message, const uint8_t* window) {
    using namespace abi;
    const uint32_t s = uint32_t(kTelemetrySource.get(message));
    const bool start = kTelemetryStart.get(message);
    uint64_t reply =
        kType.put(kTypeTelemetry) | kTelemetrySource.put(s) | kTelemetryStart.put(start);
    TelemetrySubscriber& host = host_[s];
    if (!start) {
        Unsubscribe(s, &host);
        return reply;
    }
    host.mask = kTelemetryMask.get(message);
    // Without a window the host keeps the periods of its previous request. Each source has its own
    // 32-bit word in both tables.
    if (window) {
        std::memcpy(&host.minimum_period, window + kTelemetryMinPeriodOffset + 4 * s, 4);
        std::memcpy(&host.maximum_period, window + kTelemetryMaxPeriodOffset + 4 * s, 4);
    }
    // Reports the mask as Subscribe narrowed it, so the host learns which channels it gets; a
    // refusal leaves the field 0.
    if (Subscribe(s, &host) == PLX_OK)
        reply |= kTelemetryMask.put(host.mask);
    return reply;
}

// Stops the running sources but keeps their subscribers, from which Wake rebuilds everything.
void Telemetry::Sleep() {
    for (uint32_t s = 0; s < kTelemetrySources; ++s) {
        if (!sources_[s].running)
            continue;
        hooks_.CancelTimer(s);
        if (sources_[s].converter)
            sources_[s].converter->Configure(sources_[s].converter_source, nullptr);
        sources_[s].running = false;
    }
}

void Telemetry::Wake() {
    for (uint32_t s = 0; s < kTelemetrySources; ++s) {
        // Goes by subscribers, since Sleep has cleared running.
        if (subscriber_count(s))
            Recompute(s);
    }
}

// The power monitor.

PowerMonitor::PowerMonitor(Port& port, const Config& config, EnergySink* energy,
                           Histogram* histogram)
    : port_(port), config_(config), energy_(energy), histogram_(histogram) {
    // The derived values must be ready before the first sample: with a divisor of 0, Sampled would
    // hold the filtered power at 0.
    for (Loop& loop : config_.loops)
        Recompute(loop);
    report_enabled_ = config.reports;
}

// m is the period in seconds as 16.16: 10000 us give 655. With tau 65536 the divisor is 66191 /
// 655 = 101, as 16.16 but without its fraction, and a ki of 65536 scales to 655. A period below
// 1000 us makes m 0, and with it both results.
void PowerMonitor::Recompute(Loop& loop) const {
    const uint64_t m = uint64_t(config_.period_us / 1000) * 65536 / 1000;
    loop.divisor = m ? uint32_t(((loop.tau + m) / m) << 16) : 0;
    loop.scaled_ki = uint32_t(uint64_t{loop.ki} * m >> 16);
}

void PowerMonitor::Sampled(uint32_t elapsed_us, std::span<const uint32_t> outputs) {
    // Returns the first output whose position is in the mask, or -1 if there is none. Outputs are
    // unsigned, so -1 cannot be mistaken for a measurement.
    auto first = [&](uint64_t mask) -> int64_t {
        for (uint32_t i = 0; i < outputs.size(); ++i) {
            if (mask & (uint64_t{1} << i))
                return outputs[i];
        }
        return -1;
    };
    const int64_t voltage = std::max<int64_t>(0, first(config_.voltage_mask));
    const int64_t current = std::max<int64_t>(0, first(config_.current_mask));
    // Keeps the -1, unlike the two values above, as the sign that power must be computed: 4000 mV
    // and 500 mA give 2000 mW.
    int64_t power = first(config_.power_mask);
    if (power < 0)
        power = voltage * current / 1000;
    port_.Trace(kTraceMonitorPower, uint64_t(power), uint64_t(voltage), uint64_t(current));
    if (config_.reports)
        pm_histogram_add(port_, histogram_, uint64_t(power));
    else if (energy_)
        energy_->Record(kNodeBattery, 0, port_.Now(), uint64_t(elapsed_us) * uint64_t(power),
                        uint32_t(power), uint32_t(voltage), uint32_t(current), 0);

    uint32_t level = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        Loop& loop = config_.loops[s];
        // 8192 / 125 is 65536 / 1000, so 2000 mW become 131072, or 2.0 as 16.16. A low-pass
        // filter: each step adds the input and takes out the last result, and with a divisor of
        // 101.0 a first input of 131072 gives 1297. The difference may wrap below zero; the
        // unsigned sum still comes out right.
        loop.accumulator += uint64_t(power) * 8192 / 125 - loop.filtered;
        loop.filtered = loop.divisor ? loop.accumulator * 65536 / loop.divisor : 0;
        // Positive above the target, so more power raises the output.
        const int64_t error = int64_t(loop.filtered & 0xFFFFFFFF) - int64_t{loop.target};
        // Clamping the stored integral, not just the output, keeps a long stretch on one side of
        // the target from building up a value that would take as long to undo.
        loop.integral =
            std::clamp<int64_t>(loop.integral + error * int64_t{loop.scaled_ki}, 0, kLimit);
        // An error of 65536 (1.0) with a kp of 32768 (0.5) adds 2^31, which is 32768 after the
        // shift.
        const int64_t output =
            std::clamp<int64_t>(loop.integral + error * int64_t{loop.kp}, 0, kLimit);
        loop.output = uint32_t(output >> 16);
        port_.Trace(kTraceMonitorLoop[s], uint64_t(power), loop.filtered, uint64_t(error),
                    loop.output);
        // The stricter of the two loops sets the level.
        level = std::max(level, loop.output);
    }
    // level_ starts at 0, so without level_sent_ a first level of 0 would not be sent. After that
    // the host hears of changes alone.
    if (!level_sent_ || level != level_) {
        level_ = level;
        level_sent_ = true;
        port_.Send(abi::Message(abi::kTypePowerMonitor, abi::kMonitorLevel, level));
    }
    if (config_.reports && report_enabled_) {
        const uint64_t t = port_.Now();
        port_.Send(abi::Message(abi::kTypePowerMonitor, abi::kMonitorReport,
                                abi::kMonitorReportTime.put(t) |
                                    abi::kMonitorReportVoltage.put(uint64_t(voltage)) |
                                    abi::kMonitorReportCurrent.put(uint64_t(current))));
    }
}

namespace {
constexpr const char* kSourceNames[2] = {"peak", "sustained"};
constexpr const char* kParameterNames[4] = {"tau", "target", "kp", "ki"};
}  // namespace

// Accepts 0, 0x100 to 0x103 and 0x110 to 0x113. Bit 4 picks the loop and the low two bits the
// parameter, as the functions below decode them: 0x112 is "pmon-sustained-kp".
bool PowerMonitor::HasKey(uint32_t key) {
    return key == 0 || (key >= 0x100 && key <= 0x113 && (key & 0xF) < 4 && (key & 0xE0) == 0);
}

// Returns the length from snprintf: the full name without its terminator, even where `size` cut it
// short.
uint32_t PowerMonitor::PropertyName(uint32_t key, char* out, size_t size) const {
    if (key == 0)
        return uint32_t(std::snprintf(out, size, "pmon-hid-report"));
    if (!HasKey(key))
        return 0;
    return uint32_t(std::snprintf(out, size, "pmon-%s-%s", kSourceNames[(key >> 4) & 1],
                                  kParameterNames[key & 3]));
}

uint32_t PowerMonitor::PropertyGet(uint32_t key) const {
    if (key == 0)
        return config_.reports ? report_enabled_ : abi::kNoValue;
    if (!HasKey(key))
        return abi::kNoValue;
    const Loop& loop = config_.loops[(key >> 4) & 1];
    const uint32_t fields[4] = {loop.tau, loop.target, loop.kp, loop.ki};
    return fields[key & 3];
}

uint32_t PowerMonitor::PropertySet(uint32_t key, uint32_t value) {
    if (key == 0) {
        if (!config_.reports)
            return abi::kNoValue;
        return report_enabled_ = value;
    }
    if (!HasKey(key))
        return abi::kNoValue;
    Loop& loop = config_.loops[(key >> 4) & 1];
    uint32_t* fields[4] = {&loop.tau, &loop.target, &loop.kp, &loop.ki};
    *fields[key & 3] = value;
    // tau and ki feed the divisor and the scaled ki, so a change to them must renew both. The
    // filter and the integral keep their state, and the loop carries on from where it was.
    if ((key & 3) == 0 || (key & 3) == 3)
        Recompute(loop);
    return value;
}

// The external block.

uint64_t ExternalBlock::HostMessage(uint64_t message, Telemetry& telemetry, uint32_t source) {
    using namespace abi;
    if (kSubType.get(message) != kExternalSet)
        return 0;
    const bool enable = kExternalEnable.get(message);
    const uint32_t word = uint32_t(kExternalPeriod.get(message));
    if (enable && word) {
        word_ = word;
        // Equal limits leave no slack, so alone on its source this subscriber is paced by the
        // converter's completion.
        minimum_period = maximum_period = word;
        // The first five channels by default, one for each value of the record. Subscribe may
        // narrow the mask, and later enables keep the result.
        if (!mask)
            mask = 0x1F;
        enabled_ = telemetry.Subscribe(source, this) == PLX_OK;
    } else if (!enable) {
        enabled_ = false;
        telemetry.Unsubscribe(source, this);
    }
    return Message(kTypeExternal, kExternalSetReply, kExternalEnable.put(enable));
}

void ExternalBlock::Sampled(uint32_t elapsed_us, std::span<const uint32_t> outputs) {
    if (!enabled_ || !record_)
        return;
    // Takes the first output as 16.16 and turns it into thousandths: 0x18000 gives 1500.
    const uint32_t power = outputs.empty() ? 0 : uint32_t(uint64_t{outputs[0]} * 1000 / 65536);
    if (energy_)
        energy_->Record(kNodeBattery, 0, port_.Now(), uint64_t(elapsed_us) * power, power, 0, 0, 0);
    // The record is shared memory, so the order counts: invalidate before the old count is read,
    // clean after the last write, and send the message last, when the record is complete.
    port_.Invalidate(record_, sizeof *record_);
    // Fills places without an output with 0, so no value of an earlier sample stays behind.
    for (uint32_t i = 0; i < 5; ++i)
        record_->values[i] = i < outputs.size() ? outputs[i] : 0;
    ++record_->count;
    port_.Clean(record_, sizeof *record_);
    port_.Trace(kTraceExternal, record_->values[0], record_->values[1], record_->values[2],
                record_->values[3]);
    port_.Send(abi::Message(abi::kTypeExternal, abi::kExternalRecord, 0));
}

}  // namespace warden
