/*
 * Keeps a small table of subscribed services, sends them mode and state events, and passes
 * statistics on as service commands. A subscriber's mask selects the kinds it gets, and its
 * pending bits mark kinds not yet sent since it subscribed: add sets them, the send methods clear
 * them. One lock guards the table. Statistics are dropped while no target is set, and a failed
 * command is only logged.
 */
#include "sensorhub/proximity/radar/TambourClients.h"

#include <cmath>
#include <cstring>

#include "sensorhub/framework/RunLoop.h"

namespace {
constexpr const char* kFile = "TambourVGLClientManager";
}

void TambourVGLClientManager::init(SNXServiceRecord* self) {
    PLX_lock_init(&lock_);
    self_ = self;
}

SNXStatus TambourVGLClientManager::add(SNXServiceRecord* client, uint8_t mask) {
    SNX_log(6, kFile, __LINE__, "Adding client : %p", static_cast<void*>(client));
    LockGuard guard(&lock_);
    for (Slot& s : slots_)
        if (s.inUse && s.client == client) {
            // One overlapping bit refuses the whole request: a client holding 1 that asks for 3
            // gets an error and keeps 1.
            if (s.mask & mask)
                return kSNXErrorGeneral;
            s.mask |= mask;
            // Owed from now on, so a new state subscriber gets the next state even if it has not
            // changed.
            s.pending |= mask;
            return kSNXSuccess;
        }
    for (Slot& s : slots_)
        if (!s.inUse) {
            s = {client, 1, mask, mask};
            return kSNXSuccess;
        }
    return kSNXErrorTooLarge;
}

void TambourVGLClientManager::remove(SNXServiceRecord* client, uint8_t mask) {
    SNX_log(6, kFile, __LINE__, "Removing client : %p", static_cast<void*>(client));
    LockGuard guard(&lock_);
    for (Slot& s : slots_)
        if (s.inUse && s.client == client) {
            s.mask &= static_cast<uint8_t>(~mask);
            s.pending &= static_cast<uint8_t>(~mask);
            if (!s.mask)
                s = {};
        }
}

uint32_t TambourVGLClientManager::countStateClients() {
    LockGuard guard(&lock_);
    uint32_t n = 0;
    for (const Slot& s : slots_)
        n += s.inUse && (s.mask & kStateEvents);
    return n;
}

void TambourVGLClientManager::sendMode(uint8_t value) {
    if (value == lastMode_)
        return;
    lastMode_ = value;
    const uint64_t start = SNX_get_current_timestamp();
    const uint8_t event[2] = {1, value};
    LockGuard guard(&lock_);
    for (Slot& s : slots_)
        if (s.inUse && (s.mask & kModeEvents)) {
            SNX_service_write_data(s.client, event, sizeof event, self_);
            s.pending &= static_cast<uint8_t>(~kModeEvents);
        }
    SNX_log(7, kFile, __LINE__, "Detection mode event dispatched to VGL clients, took %llu us",
            static_cast<unsigned long long>(SNX_get_current_timestamp() - start));
}

void TambourVGLClientManager::sendState(const RadarStateReport& report, uint8_t state) {
    const uint64_t start = SNX_get_current_timestamp();
    // Byte 0 stays 0, where a mode event carries 1. The report then starts at an odd offset, hence
    // the memcpy.
    uint8_t event[1 + sizeof(RadarStateReport)] = {};
    // Fields not set below go out as zero, not with the scan's values.
    RadarStateReport r{};
    r.header.id = 0xa0;
    r.header.sequence = report.header.sequence;
    r.header.scanStart = report.header.scanStart;
    r.state = state;
    std::memcpy(event + 1, &r, sizeof r);
    LockGuard guard(&lock_);
    // lastState_ starts at 0xff, so the first state other than that goes to every state client; a
    // repeat goes only to those still owed one.
    const bool changed = state != lastState_;
    lastState_ = state;
    for (Slot& s : slots_)
        if (s.inUse && (s.mask & kStateEvents) && (changed || (s.pending & kStateEvents))) {
            SNX_service_write_data(s.client, event, sizeof event, self_);
            s.pending &= static_cast<uint8_t>(~kStateEvents);
        }
    SNX_log(7, kFile, __LINE__, "Prox state event dispatched to VGL clients, took %llu us",
            static_cast<unsigned long long>(SNX_get_current_timestamp() - start));
}

int32_t Tambour_fixed_16_16(float value) {
    // A double holds the scaled float exactly: 1.5 gives 98304, and -0.00001 gives 0.
    const double v = std::trunc(static_cast<double>(value) * 65536.0);
    // Only NaN differs from itself, and it would pass both range checks below.
    if (!(v == v))
        return 0;
    // Converting an out-of-range double is undefined, so the limits come before the cast: 32768.0
    // scales to 2147483648 and becomes 2147483647.
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void TambourStatistics::increment(uint32_t key) {
    if (!target_)
        return;
    const uint32_t payload[2] = {key, 1};
    if (const SNXStatus s = SNX_service_command(target_, 23, payload, sizeof payload))
        SNX_log(1, "TambourStatistics", __LINE__, "AggStat increment failed : 0x%X", s);
}

void TambourStatistics::pushDistribution(uint32_t key, float value) {
    if (!target_)
        return;
    const int32_t payload[2] = {static_cast<int32_t>(key), Tambour_fixed_16_16(value)};
    if (const SNXStatus s = SNX_service_command(target_, 24, payload, sizeof payload))
        SNX_log(1, "TambourStatistics", __LINE__, "AggStat push distribution failed : 0x%X", s);
}

void TambourStatistics::flush() {
    if (!target_)
        return;
    if (const SNXStatus s = SNX_service_command(target_, 9, nullptr, 0))
        SNX_log(1, "TambourStatistics", __LINE__, "AggStat flush failed : 0x%X", s);
}
