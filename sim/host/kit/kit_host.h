#pragma once

// The host's drivers for a kit firmware's system endpoints, over the mailbox model: the
// management handshake, ping and power requests, the crash-log buffer, the system log, I/O
// reporting and the structured-log buffers. It answers what the firmware asks, keeps a
// transcript of every message, and decodes what arrives in shared memory.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/abi/evtrace.h"
#include "sim/core/clock.h"
#include "sim/devices/kit/mailbox.h"
#include "sim/host/kit/crashlog.h"
#include "sim/host/shared_memory.h"

namespace sim::host::kit {

struct MailboxMessage {
    bool fromFirmware;
    uint32_t endpoint;
    uint64_t payload;
    Time time;
};

// A record of the system log as the host read it.
struct SystemLogLine {
    uint32_t flags;
    std::string location;
    std::string text;
};

// One channel of the I/O report.
struct ReportChannel {
    uint64_t id;
    uint32_t kind;
    std::string name;
    std::string group;
    std::vector<uint64_t> values;
    std::vector<std::string> stateNames;
};

class KitHost {
public:
    struct Options {
        uint32_t protocolVersion = 11;  // Offered in the hello reply, both ends.
        uint32_t hostValue = 0;
        Time latency = Microseconds(20);  // Between a firmware message and the host's answer.
        bool answerBufferRequests = true;
        bool acknowledgeChannelChanges = true;
        // The kit's start-up marks route 0's mailbox shared: the host then enables it itself.
        bool sharedMailbox = false;
    };

    KitHost(Clock& clock, sim::kit::Mailbox& mailbox, SharedMemory& memory, Arena& arena)
        : KitHost(clock, mailbox, memory, arena, Options{}) {}
    KitHost(Clock& clock, sim::kit::Mailbox& mailbox, SharedMemory& memory, Arena& arena,
            Options options);

    Options& options() { return options_; }

    // Queues a message for the firmware; false when the inbox would not take it now.
    bool Send(uint32_t endpoint, uint64_t payload);
    void Ping(uint32_t value) { Send(0, 0x0030000000000000 | value); }
    void SetLocalPower(uint32_t hostValue) { Send(0, 0x0060000000000000 | hostValue); }
    void SetRemotePower(uint32_t hostValue) { Send(0, 0x00B0000000000000 | hostValue); }
    void RequestCrashLog(uint32_t kind) { Send(1, kind); }
    void RequestReportRefresh() { Send(4, 0x0040000000000000); }

    // Takes what waits in the outbox now, as after a core has stopped.
    void Poll() { Drain(); }
    // A host that stops taking the firmware's messages, and takes them again.
    void SetStalled(bool stalled);

    const std::vector<MailboxMessage>& transcript() const { return transcript_; }
    // The payloads the firmware sent on `endpoint`, in order.
    std::vector<uint64_t> FromFirmware(uint32_t endpoint) const;
    bool handshakeDone() const { return handshakeDone_; }
    uint32_t handshakes() const { return handshakes_; }
    std::optional<uint32_t> lastLocalPowerAck() const { return lastLocalAck_; }

    // The last crash log the firmware announced, decoded; and its raw bytes.
    const std::optional<CrashLog>& crashLog() const { return crashLog_; }
    const std::vector<uint8_t>& crashLogBytes() const { return crashLogBytes_; }
    uint32_t crashLogsReceived() const { return crashLogs_; }

    const std::vector<SystemLogLine>& systemLog() const { return systemLog_; }
    std::vector<ReportChannel> ReadReport() const;
    uint32_t reportRefreshes() const { return reportRefreshes_; }

    // Kernel trace: the host asks for the ring's shape, gives its buffers when the firmware has
    // none of its own, and takes the records as they are announced.
    void StartTrace() {
        Send(3, uint64_t{8} << 48);
        Send(3, uint64_t{6} << 48);
    }
    const std::vector<PLX_evtrace_record>& traceRecords() const { return trace_; }
    uint32_t traceLost() const { return traceLost_; }
    // A host that stops taking trace records, and leaves the ring as the firmware filled it; once
    // it goes on, it takes what the firmware announced meanwhile.
    void setTraceStalled(bool stalled);
    uint64_t traceRing() const { return traceRing_; }

    // Structured-log slots handed over, each one entry {tag a, tag b, records...} run.
    const std::vector<std::vector<uint8_t>>& structuredLogSlots() const { return slots_; }

    // For each message the firmware sends, before the host's own handling.
    void OnMessage(std::function<void(const MailboxMessage&)> watcher) {
        watchers_.push_back(std::move(watcher));
    }

private:
    void Drain();
    void Handle(const MailboxMessage& message);
    void Later(std::function<void()> action);
    void RetryLater();
    void Management(uint64_t payload);
    void CrashLogEndpoint(uint64_t payload);
    void SystemLog(uint64_t payload);
    void Report(uint64_t payload);
    void StructuredLog(uint64_t payload);
    void Trace(uint64_t payload);
    uint64_t Allocate(uint64_t size);

    Clock& clock_;
    sim::kit::Mailbox& mailbox_;
    SharedMemory& memory_;
    Arena& arena_;
    Options options_;
    bool drainScheduled_ = false;
    bool retryScheduled_ = false;
    std::vector<MailboxMessage> transcript_;
    std::vector<std::function<void(const MailboxMessage&)>> watchers_;
    std::vector<std::pair<uint32_t, uint64_t>> outgoing_;

    bool handshakeDone_ = false;
    uint32_t handshakes_ = 0;
    std::optional<uint32_t> lastLocalAck_;

    uint64_t crashBuffer_ = 0;
    uint64_t crashBufferSize_ = 0;
    std::optional<CrashLog> crashLog_;
    std::vector<uint8_t> crashLogBytes_;
    uint32_t crashLogs_ = 0;

    uint32_t logRecords_ = 0;
    uint32_t logMessageSize_ = 0;
    uint64_t logRing_ = 0;
    std::vector<SystemLogLine> systemLog_;

    uint64_t reportBuffer_ = 0;
    uint64_t reportSize_ = 0;
    uint32_t reportRefreshes_ = 0;

    uint64_t traceRing_ = 0;
    uint32_t traceCount_ = 0;
    uint32_t traceRead_ = 0;
    uint32_t traceLost_ = 0;
    bool traceStalled_ = false;
    std::optional<uint64_t> traceWithheld_;  // The announcement that came while stalled.
    std::vector<PLX_evtrace_record> trace_;

    std::map<uint32_t, std::pair<uint64_t, uint64_t>> logBuffers_;  // Channel: address, size.
    std::vector<std::vector<uint8_t>> slots_;
};

}  // namespace sim::host::kit
