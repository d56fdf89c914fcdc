#include "sensorhub/proximity/ranging/MistralService.h"

#include <cstring>

#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"

namespace {

constexpr const char* kUnit = "MistralService";
constexpr uint32_t kFrameBytes = 256;
constexpr uint64_t kDefaultResponseUs = 500000;
constexpr PLX_status kRingEmpty = 0x80000010;
// Packets of type 5 wake the host: the host-wake flag and wake reason 28.
constexpr uint32_t kWakeFlags = 0x1C0002;

std::atomic<uint16_t> g_sequence{0};

uint32_t run_event(void* argument);

struct EventBinding {
    MistralService::Event event;
    void (MistralService::*handler)();
};
constexpr EventBinding kHandlers[] = {
    {MistralService::kEventHostWake, &MistralService::handleHostWake},
    {MistralService::kEventTransition, &MistralService::handleTransition},
    {MistralService::kEventPacket, &MistralService::receivePackets},
    {MistralService::kEventDownload, nullptr},
    {MistralService::kEventTransmit, &MistralService::transmitNext},
    {MistralService::kEventResponseTimeout, &MistralService::responseTimeout},
    {MistralService::kEventLogFlush, &MistralService::flushLogToDRAM},
};
static_assert(std::size(kHandlers) == MistralService::kEvents);

struct [[gnu::packed]] MonitorRecord {
    uint8_t direction;  // 0 received, 1 sent.
    uint8_t route;
    uint8_t length;
};
static_assert(sizeof(MonitorRecord) == 3);

}  // namespace

uint16_t MistralNextSequence() {
    return static_cast<uint16_t>(g_sequence.fetch_add(1) + 1);
}

MistralService::MistralService(MistralWire* wire) : wire_(wire) {
    queue_.storage = queueStorage_;
    queue_.elementSize = kMistralQueueElement;
    queue_.capacity = kMistralQueueBytes;
    appendExtension(&timesync_);
}

MistralService::~MistralService() {
    SNX_event_timer_cancel(&responseTimer_);
}

void MistralService::signal(Event event) {
    if (eventsBound_ && events_[event].loop) {
        events_[event].signal();
        return;
    }
    pending_ |= 1u << event;
}

void MistralService::runPending() {
    while (pending_) {
        const uint32_t event = __builtin_ctz(pending_);
        pending_ &= ~(1u << event);
        if (event == kEventDownload)
            wire_->chunkDone();
        else
            (this->*kHandlers[event].handler)();
    }
}

namespace {
struct EventContext {
    MistralService* service;
    MistralService::Event event;
};
EventContext g_contexts[MistralService::kEvents];

uint32_t run_event(void* argument) {
    auto* context = static_cast<EventContext*>(argument);
    if (context->event == MistralService::kEventDownload)
        context->service->wire()->chunkDone();
    else
        (context->service->*kHandlers[context->event].handler)();
    return 0;
}
}  // namespace

SNXStatus MistralService::init(RunLoop* loop) {
    if (VGL_boot_value(platform::FourCC("uwbD"))) {
        SNX_log(3, kUnit, __LINE__, "MistralService intentionally disabled!");
        return kSNXErrorUnsupported;
    }
    static_assert(MistralLogDRAMBuffer::kCapacity >= 1 && MistralLogDRAMBuffer::kCapacity <= 4096);
    log_.clear();
    PLX_lock_init(&queueLock_);
    wire_->open(this, loop);
    if (loop) {
        for (uint32_t e = 0; e < kEvents; ++e) {
            g_contexts[e] = {this, static_cast<Event>(e)};
            events_[e].init(run_event, &g_contexts[e]);
            loop->addSource(&events_[e]);
        }
        eventsBound_ = true;
    }
    SNX_event_timer_init(&responseTimer_);
    responseTimer_.timer.callback = [](void* self) {
        static_cast<MistralService*>(self)->signal(kEventResponseTimeout);
    };
    responseTimer_.timer.argument = this;
    return SNXService::init(loop);
}

SNXStatus MistralService::start(RunLoop*) {
    state_ = 1;
    wire_->setHostWakeInterrupt(true);
    PLX_statreport_descriptor channels[kMistralStatisticsChannels];
    MistralStatisticsChannels(this, channels);
    for (const PLX_statreport_descriptor& c : channels)
        if (addStatisticsChannel && addStatisticsChannel(c) != PLX_OK)
            SNX_log(3, kUnit, __LINE__, "statistics channel %s not registered", c.name);
    return kSNXSuccess;
}

namespace {
// Unit codes: counts, and bytes.
constexpr uint32_t kUnitCount = 0x64000000;
constexpr uint32_t kUnitBytes = 0x00090082;
constexpr uint32_t kCategory = 4;
constexpr const char* kTypeNames[kMistralPacketTypes] = {"0", "1", "2", "3", "4", "5"};

struct ChannelRow {
    const char* name;
    bool bytes;
    uint64_t (*value)(const MistralStatistics& s, uint32_t index);
};
constexpr ChannelRow kChannels[kMistralStatisticsChannels] = {
    {"RX_Trnsprt_Err", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t {
         return s.errors[kMistralLinkTransport];
     }},
    {"RX_Magic_Err", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t {
         return s.errors[kMistralLinkBadMagic];
     }},
    {"RX_Msg_Lrg", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t {
         return s.errors[kMistralLinkTooLarge];
     }},
    {"RX_CRC_Err", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.errors[kMistralLinkCrc]; }},
    {"RX_Oth_Err", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.errors[kMistralLinkOther]; }},
    {"Pkts_Tx", false,
     [](const MistralStatistics& s, uint32_t i) -> uint64_t {
         return s.packetsSent[i % kMistralPacketTypes];
     }},
    {"Rsp_Rx", false,
     [](const MistralStatistics& s, uint32_t i) -> uint64_t {
         return s.responses[i % kMistralPacketTypes];
     }},
    {"Evt_Rx", false,
     [](const MistralStatistics& s, uint32_t i) -> uint64_t {
         return s.events[i % kMistralPacketTypes];
     }},
    {"NULL_Pkt_Cnt", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.emptyPackets; }},
    {"Log_Curr_SRAM", true,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.logStaged; }},
    {"Log_Tot_DRAM", true,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.logFlushed; }},
    {"Log_Drpd_QFul", true,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.logDropped; }},
    {"Rsp_TO", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.responseTimeouts; }},
    {"Rsp_Seq_Msmtch", false,
     [](const MistralStatistics& s, uint32_t) -> uint64_t { return s.sequenceMismatches; }},
};

struct ChannelArgument {
    MistralService* service;
    uint32_t channel;
};
ChannelArgument g_channelArguments[kMistralStatisticsChannels];

uint64_t channel_value(void* argument, uint32_t index, uint64_t*) {
    const auto* a = static_cast<const ChannelArgument*>(argument);
    return kChannels[a->channel].value(a->service->statistics(), index);
}
}  // namespace

void MistralStatisticsChannels(MistralService* service,
                               PLX_statreport_descriptor (&out)[kMistralStatisticsChannels]) {
    // Identifiers: (low 32 bits of the service's address + k) in the upper word.
    const uint64_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(service));
    for (uint32_t k = 0; k < kMistralStatisticsChannels; ++k) {
        const bool buckets = k >= 5 && k <= 7;
        g_channelArguments[k] = {service, k};
        out[k] = {};
        out[k].id = ((base + k) & 0xFFFFFFFF) << 32;
        out[k].name = kChannels[k].name;
        out[k].group = "MistralService";
        out[k].unit = kChannels[k].bytes ? kUnitBytes : kUnitCount;
        out[k].descriptor = kCategory;
        out[k].entry_count = buckets ? kMistralPacketTypes : 1;
        out[k].kind = buckets ? PLX_STATREPORT_NAMED : PLX_STATREPORT_SIMPLE;
        out[k].value = channel_value;
        out[k].argument = &g_channelArguments[k];
        if (buckets)
            out[k].state_names = kTypeNames;
    }
}

// Register access: a frame of {0, register, 0, opcode} and the data, in one transfer.
SNXStatus MistralService::transfer(uint8_t reg, uint8_t opcode, const void* write, void* read,
                                   uint32_t length) {
    uint8_t frame[kFrameBytes] = {};
    frame[1] = reg;
    frame[3] = opcode;
    if (write)
        std::memcpy(frame + 4, write, length);
    if (wire_->exchange(frame, 4 + length) != PLX_OK)
        return SNX_tollgate(kUnit, __LINE__, kSNXErrorGeneral);
    if (read)
        std::memcpy(read, frame + 4, length);
    return kSNXSuccess;
}

SNXStatus MistralService::writeRegister(uint8_t reg, uint32_t value) {
    return transfer(reg, kMistralOpWrite, &value, nullptr, 4);
}

SNXStatus MistralService::readRegister(uint8_t reg, uint32_t* value) {
    return transfer(reg, kMistralOpRead, nullptr, value, 4);
}

SNXStatus MistralService::readRegisterBlock(uint8_t reg, void* out, uint32_t length) {
    if (length % 4)
        return kSNXErrorBadArgument;
    return transfer(reg, kMistralOpRead, nullptr, out, length);
}

SNXStatus MistralService::readStatus(uint16_t* status) {
    uint32_t value = 0;
    const SNXStatus s = readRegister(kMistralRegStatus, &value);
    *status = static_cast<uint16_t>(value);
    return s;
}

void MistralService::notifyClients(uint16_t code, uint32_t flags, const void* payload,
                                   uint32_t length) {
    if (record)
        SNX_service_notify_clients(record, code, flags, SNX_get_current_timestamp(), payload,
                                   length);
}

void MistralService::sendToHost(const SNXIovec* pieces, uint32_t count, uint32_t) {
    if (endpoint && record)
        SNX_endpoint_send(endpoint, record, pieces, count);
}

// --- Boot -------------------------------------------------------------------------------------

void MistralService::handleHostWake() {
    uint16_t status;
    if (readStatus(&status) != kSNXSuccess) {
        SNX_log(3, kUnit, __LINE__, "%s: failed to read mistral status register (%d)\n",
                "_handleHostWakeInterruptEvent", -1);
        return;
    }
    using namespace mistral_status;
    if (verbose)
        SNX_log(5, kUnit, __LINE__,
                "[host wake irq] (0x%x) st:%d,drd:%d,crd:%d,mrx:%d,pok:%d, "
                "ap(drd:%d,crd:%d,appok:%d)",
                status, status & kStage, !!(status & kDrd), !!(status & kCrd), !!(status & kMrx),
                !!(status & kPok), !!(status & kApDrd), !!(status & kApCrd), !!(status & kAppOk));
    fsmHandle({3, status});
}

void MistralService::handleTransition() {
    uint16_t status;
    if (readStatus(&status) != kSNXSuccess) {
        SNX_log(3, kUnit, __LINE__, "%s: failed to read mistral status register (%d)",
                "_handleInternalFSMTransition", -1);
        return;
    }
    fsmHandle({4, status});
}

namespace {
// The boot: in each state, the event and status bits that move it on, the segment whose download
// then starts (-1 none) and the next state.
struct Transition {
    uint32_t from;
    uint32_t kind;  // 0: any event.
    uint16_t mask;
    uint16_t value;
    int8_t segment;
    uint32_t to;
};
using namespace mistral_status;
constexpr Transition kTransitions[] = {
    {0, 3, kStage, 0, -1, 1},   {1, 3, kStage, 1, -1, 2},       {2, 1, 0, 0, -1, 3},
    {3, 0, kDrd, kDrd, 0, 4},   {4, 0, kMrx, kMrx, -1, 5},      {5, 0, 0, 0, -1, 6},
    {6, 0, kDrd, kDrd, 1, 7},   {7, 0, kPok, kPok, -1, 8},      {8, 0, kCrd, kCrd, -1, 9},
    {9, 3, 0x83, 0x82, -1, 10}, {10, 0, kApDrd, kApDrd, 2, 11}, {11, 0, kAppOk, kAppOk, -1, 12},
};
}  // namespace

void MistralService::fsmHandle(FsmEvent event) {
    using namespace mistral_status;
    const uint16_t s = event.status;
    if (event.kind == 3 && chipReset(s)) {
        if (verbose)
            SNX_log(5, kUnit, __LINE__, "detected mistral reset: %x", s);
        recoverFromReset();
        return;
    }
    if ((s & kNonce) && !nonceReported_) {
        SNX_log(5, kUnit, __LINE__, "nonce has been generated");
        const uint8_t one = 1;
        notifyClients(231, 0, &one, 1);
        nonceReported_ = 1;
    }
    SNX_log(5, kUnit, __LINE__, "[%s]mistral current state: %d", "_fsmHandleEvent", state_);
    for (const Transition& t : kTransitions) {
        if (t.from != state_)
            continue;
        if ((t.kind && t.kind != event.kind) || (s & t.mask) != t.value)
            return;
        if (t.segment >= 0) {
            const MistralSegment& segment = segments_[t.segment];
            wire_->startSegment(segment.address, segment.frameSize, segment.frameCount);
        }
        enterState(t.to, event);
        return;
    }
}

void MistralService::enterState(uint32_t state, FsmEvent event) {
    state_ = state;
    SNX_log(5, kUnit, __LINE__, "[%s]mistral current state: %d", "_fsmEnterState", state_);
    uint32_t value;
    switch (state) {
    case 2:
        if (!(event.status & mistral_status::kMrx)) {
            value = 1;
            notifyClients(224, 0, &value, 4);
        }
        break;
    case 3:
        writeRegister(kMistralRegBootCommand, 2 | segments_[0].bootParameter << 8);
        break;
    case 5:
    case 8:
        signal(kEventTransition);
        break;
    case 6:
        writeRegister(kMistralRegBootCommand, 3 | segments_[1].bootParameter << 8);
        break;
    case 9:
        writeRegister(kMistralRegBootCommand, 4);
        break;
    case 10:
        value = 2;
        notifyClients(224, 0, &value, 4);
        writeRegister(kMistralRegBootCommand, 5 | segments_[2].bootParameter << 8);
        break;
    case 12:
        value = 3;
        notifyClients(224, 0, &value, 4);
        wire_->setHostWakeInterrupt(false);
        pending_ &= ~(1u << kEventDownload);
        if (eventsBound_)
            events_[kEventDownload].clearPending();
        wire_->armReceive();
        break;
    default:
        break;
    }
}

void MistralService::recoverFromReset() {
    SNX_log(3, kUnit, __LINE__, "mistral reset");
    wire_->setHostWakeInterrupt(false);
    if (state_ >= 4 && state_ <= 11)
        wire_->stopDownload();
    else if (state_ == 12)
        wire_->stopReceive();
    state_ = 1;
    stats_ = {};
    expectedSequence_ = 0;
    uint16_t status;
    if (readStatus(&status) != kSNXSuccess) {
        SNX_log(3, kUnit, __LINE__, "mistral reset: status read failed");
    } else if ((status & mistral_status::kStage) >= 2) {
        SNX_log(3, kUnit, __LINE__, "mistral reset: unexpected st %d",
                status & mistral_status::kStage);
    } else if ((status & mistral_status::kStage) == 1) {
        state_ = 2;
        const uint32_t value = 1;
        notifyClients(224, kWakeFlags, &value, 4);
    }
    {
        LockGuard guard(&queueLock_);
        queue_.reset();
    }
    outstanding_ = false;
    SNX_event_timer_cancel(&responseTimer_);
    wire_->setHostWakeInterrupt(true);
}

// --- Commands ---------------------------------------------------------------------------------

SNXStatus MistralService::enqueueCommand(const MistralCommandRecord& command) {
    uint8_t element[kMistralQueueElement] = {};
    element[0] = command.type;
    element[1] = command.route;
    std::memcpy(element + 2, &command.timeoutMs, 2);
    element[4] = command.length;
    std::memcpy(element + 5, command.payload, command.length);
    uint32_t pushed;
    {
        LockGuard guard(&queueLock_);
        pushed = queue_.push(element, false);
    }
    if (!pushed) {
        SNX_log(3, kUnit, __LINE__, "command queue full");
        return kSNXErrorTooLarge;
    }
    signal(kEventTransmit);
    return kSNXSuccess;
}

SNXStatus MistralService::queueChecked(uint8_t type, uint8_t route, uint16_t timeout,
                                       uint8_t length, const uint8_t* payload) {
    MistralCommandRecord command{type, route, timeout, length, {}};
    std::memcpy(command.payload, payload, length);
    return enqueueCommand(command);
}

SNXStatus MistralService::processCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (message) {
    case 32:
        return kSNXSuccess;
    case 33: {
        if (state_ != 2)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorUnsupported);
        if (!data || size < sizeof segments_)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
        MistralSegment segments[3];
        std::memcpy(segments, data, sizeof segments);
        for (const MistralSegment& segment : segments)
            if (!segment.frameSize || segment.frameSize % 4 || !segment.frameCount ||
                !wire_->reachable(segment.address,
                                  uint64_t{segment.frameSize} * segment.frameCount))
                return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
        std::memcpy(segments_, segments, sizeof segments_);
        uint16_t status;
        if (const SNXStatus s = readStatus(&status))
            return s;
        SNX_log(5, kUnit, __LINE__, "download mistral firmware...");
        fsmHandle({1, status});
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    }
    case 34:
        SNX_log(5, kUnit, __LINE__, "firmware is going to reset");
        return kSNXSuccess;
    case 35:
    case 40: {
        // 35: {type, u16 time-out ms, length, payload}; 40 adds the route after the type.
        const uint32_t head = message == 35 ? 4 : 5;
        if (state_ != 12)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorNotReady);
        if (!data || size < head)
            return SNX_tollgate(kUnit, __LINE__, kRangingErrorTooShort);
        const uint8_t type = bytes[0];
        if (type >= kMistralPacketTypes)
            return SNX_tollgate(kUnit, __LINE__, kRangingErrorBadType);
        const uint8_t length = bytes[head - 1];
        if (length > kMistralMaxCommandPayload)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorTooLarge);
        uint8_t route = routes[type];
        if (message == 40) {
            route = bytes[1];
            if (route != 1 && route != 2)
                return SNX_tollgate(kUnit, __LINE__, kSNXErrorUnsupported);
        }
        if (size < head + length)
            return SNX_tollgate(kUnit, __LINE__, kRangingErrorTooShort);
        const uint16_t timeout = SNX_read<uint16_t>(data, head - 3);
        return queueChecked(type, route, timeout, length, bytes + head);
    }
    case 36:
        enterState(12, {4, 0});
        return kSNXSuccess;
    case 38: {
        uint16_t status;
        if (const SNXStatus s = readStatus(&status))
            return s;
        if ((status & 0x213) != 1)
            return kSNXErrorBusy;
        nonceReported_ = 0;
        return writeRegister(kMistralRegBootCommand, 1);
    }
    case 39: {
        if (!data || size < 16)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
        if (replySize)
            *replySize = 0;
        return log_.bind(SNX_read<uint64_t>(data), SNX_read<uint64_t>(data, 8));
    }
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}

// --- Properties -------------------------------------------------------------------------------

namespace {
SNXStatus answer(void* out, uint32_t* size, const void* value, uint32_t length) {
    if (!out || !size || *size < length)
        return kSNXErrorBadArgument;
    std::memcpy(out, value, length);
    *size = length;
    return kSNXSuccess;
}
}  // namespace

SNXStatus MistralService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 220: {
        uint16_t status = 0;
        if (const SNXStatus s = readStatus(&status))
            return s;
        uint8_t value[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                            static_cast<uint8_t>(state_)};
        return answer(out, size, value, 3);
    }
    case 222:
        return answer(out, size, routes, sizeof routes);
    case 223:
        return answer(out, size, &logEnabled, 1);
    case 224:
        return answer(out, size, &monitorMask, 2);
    default:
        break;
    }
    const SNXStatus base = SNXService::getProperty(id, out, size, client);
    if (base != kSNXErrorUnsupported)
        return base;
    // The chip's registers, read only while the chip is up.
    struct Field {
        uint32_t id;
        uint8_t width;
        uint8_t reg;
        uint8_t shift;
        uint32_t mask;
    };
    static constexpr Field kFields[] = {
        {208, 2, kMistralRegVersion, 0, 0xFFFF}, {209, 2, kMistralRegVersion, 16, 0xFFFF},
        {214, 4, kMistralRegControl, 0, 1},      {216, 1, kMistralRegInfo, 9, 1},
        {217, 1, kMistralRegInfo, 10, 1},        {218, 1, kMistralRegInfo, 7, 3},
        {219, 1, kMistralRegInfo, 0, 0x7F},      {221, 2, kMistralRegInfo, 24, 0xFF},
    };
    const Field* field = nullptr;
    for (const Field& f : kFields)
        if (f.id == id)
            field = &f;
    uint32_t width = field ? field->width : id == 210 ? 8 : id == 211 ? 32 : id == 215 ? 8 : 0;
    if (!width)
        return kSNXErrorUnsupported;
    if (!out || !size || *size < width)
        return kSNXErrorBadArgument;
    uint16_t status;
    if (const SNXStatus s = readStatus(&status))
        return s;
    if ((status & mistral_status::kStage) == 0)
        return kSNXErrorNotReady;
    *size = width;
    uint8_t value[32] = {};
    SNXStatus s = kSNXSuccess;
    if (field) {
        uint32_t word = 0;
        s = readRegister(field->reg, &word);
        const uint32_t v = word >> field->shift & field->mask;
        std::memcpy(value, &v, 4);
    } else if (id == 210) {
        uint32_t low = 0, high = 0;
        s = readRegister(kMistralRegIdLow, &low);
        if (!s)
            s = readRegister(kMistralRegIdHigh, &high);
        const uint64_t v = uint64_t{high} << 32 | low;
        std::memcpy(value, &v, 8);
    } else {
        s = readRegisterBlock(id == 211 ? kMistralRegBlock : kMistralRegCalibration, value, width);
    }
    if (s)
        return s;
    std::memcpy(out, value, width);
    return kSNXSuccess;
}

SNXStatus MistralService::setProperty(uint32_t id, const void* value, uint32_t size, void*) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (id) {
    case 214: {
        if (!value || size < 4)
            return kSNXErrorBadArgument;
        const uint32_t v = SNX_read<uint32_t>(value);
        if (v > 1)
            return kSNXErrorBadArgument;
        return writeRegister(kMistralRegControl, v);
    }
    case 215: {
        if (!value || size != 8)
            return kSNXErrorBadArgument;
        uint8_t block[8];
        std::memcpy(block, value, 8);
        return transfer(kMistralRegCalibration, kMistralOpWrite, block, nullptr, 8);
    }
    case 222:
        if (!value || size != 2 || bytes[0] >= kMistralPacketTypes)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
        routes[bytes[0]] = bytes[1];
        return kSNXSuccess;
    case 223:
        if (!value || size == 0)
            return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
        logEnabled = bytes[0] ? 1 : 0;
        flushLogToDRAM();
        return kSNXSuccess;
    case 224:
        if (!value || size < 2)
            return kSNXErrorBadArgument;
        monitorMask = SNX_read<uint16_t>(value);
        SNX_log(5, kUnit, __LINE__, "setting interface monitor mask to 0x%x", monitorMask);
        return kSNXSuccess;
    default:
        return kSNXErrorNoService;
    }
}

// --- Transmit and receive ---------------------------------------------------------------------

void MistralService::transmitNext() {
    if (outstanding_)
        return;
    uint8_t element[kMistralQueueElement];
    {
        LockGuard guard(&queueLock_);
        if (queue_.empty())
            return;
        std::memcpy(element, queue_.storage + queue_.read, kMistralQueueElement);
    }
    const uint8_t type = element[0];
    const uint16_t timeout = SNX_read<uint16_t>(element, 2);
    const uint8_t length = element[4];
    uint8_t frame[kFrameBytes] = {};
    frame[3] = kMistralOpPacket;
    const uint32_t total =
        MistralBuildCommand(type, MistralNextSequence(), element + 5, length, frame + 4);
    uint8_t sent[kMistralMaxCommandPayload + sizeof(MistralPacketHeader)];
    std::memcpy(sent, frame + 4, total);
    if (wire_->exchange(frame, 4 + total) != PLX_OK)
        SNX_log(3, kUnit, __LINE__, "command transfer failed");
    if (monitorMask & (1u << type))
        monitor(1, routes[type], sent, total, SNX_get_current_timestamp());
    stats_.packetsSent[type]++;
    outstanding_ = true;
    SNX_event_timer_arm(&responseTimer_, timeout ? uint64_t{timeout} * 1000 : kDefaultResponseUs,
                        0);
}

void MistralService::responseTimeout() {
    {
        LockGuard guard(&queueLock_);
        uint8_t dropped[kMistralQueueElement];
        queue_.pop(dropped);
    }
    stats_.responseTimeouts++;
    outstanding_ = false;
    signal(kEventTransmit);
}

void MistralService::monitor(uint8_t direction, uint8_t route, const uint8_t* packet,
                             uint32_t length, uint64_t time) {
    if (!endpoint || !record)
        return;
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, 233, length + sizeof(MonitorRecord));
    header.timestamp = time;
    const MonitorRecord prefix{direction, route, static_cast<uint8_t>(length)};
    const SNXIovec pieces[] = {
        {&header, sizeof header}, {&prefix, sizeof prefix}, {packet, length}};
    sendToHost(pieces, 3, 0);
}

void MistralService::reportLinkError(MistralLinkError kind, uint64_t argument,
                                     const uint8_t* packet) {
    if (kind < kMistralLinkErrorKinds && stats_.errors[kind] < 0xFF)
        stats_.errors[kind]++;
    if (!endpoint || !record)
        return;
    uint8_t bytes[kMistralLinkErrorRecord];
    const uint32_t length =
        MistralBuildLinkError(kind, argument, packet, SNX_get_current_timestamp(), bytes);
    const SNXIovec piece{bytes, length};
    sendToHost(&piece, 1, 0);
}

void MistralService::deliver(const MistralPacketHeader& packet, const uint8_t* payload,
                             uint32_t length, uint8_t route) {
    const uint32_t flags = packet.type == 5 ? kWakeFlags : 0;
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, packet.kind == kMistralKindResponse ? 229 : 230, length);
    header.timestamp = SNX_get_current_timestamp();
    if ((route & 2) && record)
        SNX_service_deliver_to_subscriber(record, packet.type, &header, payload, length, flags);
    if (route & 1) {
        // The host's header counts the prefix too: it is what follows the header.
        SNXSubPacketHeader forHost = header;
        forHost.length = 2 + length;
        const uint8_t prefix[2] = {packet.type, static_cast<uint8_t>(length)};
        const SNXIovec pieces[] = {{&forHost, sizeof forHost}, {prefix, 2}, {payload, length}};
        sendToHost(pieces, 3, flags);
    }
}

void MistralService::receivePackets() {
    bool resetSeen = false;
    for (;;) {
        uint8_t entry[kMistralReceiveEntry];
        uint64_t ticks = 0;
        const PLX_status read = wire_->readEntry(entry, &ticks);
        if (read == kRingEmpty)
            break;
        if (read != PLX_OK)
            SNX_PANIC(kUnit, read);
        const uint8_t* packet = entry + 4;
        const uint64_t time = ticks / 24;
        MistralPacketHeader header;
        std::memcpy(&header, packet, sizeof header);
        const MistralLinkError error = MistralValidate(packet);
        if (error != kMistralLinkOk) {
            if (error == kMistralLinkTransport)
                expectedSequence_ = static_cast<uint16_t>(header.sequence + 1);
            reportLinkError(error, 0, packet);
            monitor(0, 0, packet, kMistralMaxReceived, time);
            if (error == kMistralLinkBadMagic) {
                uint16_t status;
                if (readStatus(&status) == kSNXSuccess && mistral_status::chipReset(status))
                    resetSeen = true;
            }
            continue;
        }
        if (header.sequence != expectedSequence_)
            reportLinkError(kMistralLinkSequenceGap, expectedSequence_, packet);
        expectedSequence_ = static_cast<uint16_t>(header.sequence + 1);
        uint8_t route = routes[header.type];
        if (header.kind == kMistralKindResponse) {
            if (header.acknowledged != g_sequence.load()) {
                SNX_log(3, kUnit, __LINE__, "seq check failed %d != %d", g_sequence.load(),
                        header.acknowledged);
                if (stats_.sequenceMismatches < 0xFF)
                    stats_.sequenceMismatches++;
                reportLinkError(kMistralLinkUnacknowledged, 0, packet);
                continue;
            }
            uint8_t head[kMistralQueueElement] = {};
            {
                LockGuard guard(&queueLock_);
                queue_.pop(head);
            }
            if (head[1] == 1 || head[1] == 2)
                route = head[1];
            else
                SNX_log(3, kUnit, __LINE__, "failed setting route override(%u) for resp", head[1]);
            outstanding_ = false;
            SNX_event_timer_cancel(&responseTimer_);
            signal(kEventTransmit);
        }
        if (monitorMask & (1u << header.type))
            monitor(0, routes[header.type], packet, header.total, time);
        const uint32_t length = header.total - sizeof header;
        if (!length && stats_.emptyPackets < 0xFF)
            stats_.emptyPackets++;
        (header.kind == kMistralKindResponse ? stats_.responses : stats_.events)[header.type]++;
        const uint8_t* payload = packet + sizeof header;
        deliver(header, payload, length, route);
        if (header.type == 1 && route == 0 && logEnabled) {
            if (log_.append(payload, length)) {
                stats_.logStaged += length;
                if (log_.used() >= MistralLogDRAMBuffer::kFlushThreshold)
                    signal(kEventLogFlush);
            } else {
                stats_.logDropped += length;
            }
        }
    }
    if (resetSeen)
        recoverFromReset();
    else
        wire_->rearmReceive();
}

void MistralService::flushLogToDRAM() {
    const uint32_t fill = log_.used();
    if (fill > MistralLogDRAMBuffer::kCapacity)
        SNX_PANIC(kUnit, fill);
    if (fill && log_.bound())
        log_.writeRing(log_.data(), fill);
    stats_.logStaged = 0;
    stats_.logFlushed += fill;
    log_.clear();
}

// --- Log buffer -------------------------------------------------------------------------------

MistralLogDRAMBuffer::MistralLogDRAMBuffer() {
    std::memset(staging_, 0xCC, sizeof staging_);
}

bool MistralLogDRAMBuffer::append(const void* data, uint32_t length) {
    LockGuard guard(&lock_);
    if (fill_ + length >= kCapacity)
        return false;
    std::memcpy(staging_ + fill_, data, length);
    fill_ += length;
    return true;
}

uint32_t MistralLogDRAMBuffer::used() {
    LockGuard guard(&lock_);
    return fill_;
}

void MistralLogDRAMBuffer::clear() {
    LockGuard guard(&lock_);
    std::memset(staging_, 0xCC, sizeof staging_);
    fill_ = 0;
}

namespace {
void ring_clean(void* base, uint32_t offset, uint32_t length) {
    PLX_cache_clean(static_cast<uint8_t*>(base) + offset, length);
}
void ring_invalidate(void* base, uint32_t offset, uint32_t length) {
    PLX_dcache_invalidate(static_cast<uint8_t*>(base) + offset, length);
}
void ring_abort(void*, const char* source, uint32_t line) {
    SNX_log(3, kUnit, __LINE__, "ringbuffer abort at %s:%d", source, line);
    SNX_panic_with_message(source, line, "ringbuffer abort");
}
constexpr iop_ringbuffer_ops kRingOps = {ring_invalidate, ring_clean, nullptr, nullptr, ring_abort};
}  // namespace

SNXStatus MistralLogDRAMBuffer::bind(uint64_t address, uint64_t size) {
    if (size == ~0ull)
        return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
    if (mapping_) {
        PLX_transient_release(mapping_);
        mapping_ = nullptr;
        ring_ = {};
    }
    if (size == 0)
        return kSNXSuccess;
    if (size > 0xFFFFFFFFu)
        return SNX_tollgate(kUnit, __LINE__, kSNXErrorBadArgument);
    void* pointer = nullptr;
    if (PLX_transient_map_remote(address, size, &pointer, &mapping_, PLX_TRANSIENT_COHERENT)) {
        mapping_ = nullptr;
        return SNX_tollgate(kUnit, __LINE__, kSNXErrorGeneral);
    }
    const iop_alignment alignment{64, 64};
    iop_ringbuffer_init(&ring_, pointer, pointer, static_cast<uint32_t>(size), &kRingOps, false, 0,
                        &alignment);
    return kSNXSuccess;
}

void MistralLogDRAMBuffer::writeRing(const uint8_t* bytes, uint32_t length) {
    const SNXIovec piece{bytes, length};
    while (!iop_ringbuffer_write(&ring_, &piece, 1, 0, 0, 0)) {
        const uint8_t* oldest;
        uint32_t oldestLength, w1, w2, tag;
        // Nothing left to drop: the record can never fit.
        if (!iop_ringbuffer_read(&ring_, &oldest, &oldestLength, &w1, &w2, &tag))
            ring_abort(nullptr, kUnit, __LINE__);
        iop_ringbuffer_consume(&ring_);
    }
}

// --- Time sync --------------------------------------------------------------------------------

MistralTimesync::~MistralTimesync() {
    PLX_timer_cancel(&timer_);
}

SNXStatus MistralTimesync::init(RunLoop*) {
    subscription_ = {3, reinterpret_cast<SNXArg>(this)};
    timer_ = {.callback = [](void* self) { static_cast<MistralTimesync*>(self)->pulseExpired(); },
              .argument = this};
    if (service_->record)
        SNX_service_register_data_callback(service_->record, onPacket,
                                           reinterpret_cast<SNXArg>(this),
                                           reinterpret_cast<SNXArg>(&subscription_));
    return kSNXSuccess;
}

SNXStatus MistralTimesync::processCommand(uint32_t message, const void*, uint32_t, void*,
                                          uint32_t*) {
    return message == 37 ? startPulse() : kSNXErrorUnsupported;
}

SNXStatus MistralTimesync::getProperty(uint32_t id, void* out, uint32_t* size, void*) {
    if (id != 213)
        return kSNXErrorUnsupported;
    if (!out || !size || *size < 16)
        return kSNXErrorBadArgument;
    SNX_write(out, lastVigilTime);
    SNX_write(out, lastChipTime, 8);
    *size = 16;
    return kSNXSuccess;
}

void MistralSyncPulse::setLevel(uint8_t level, uint64_t* time) {
    CriticalSection masked;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wire_->setSyncLevel(level);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    *time = SNX_get_current_timestamp();
}

// The power hold keeps Vigil awake for the whole pulse, so that the rising edge is on time.
SNXStatus MistralTimesync::startPulse() {
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true))
        return kSNXErrorBusy;
    PLX_power_hold(true);
    MistralSyncPulse(service_->wire()).setLevel(0, &startTime_);
    PLX_timer_call_after(&timer_, kPulseUs);
    return kSNXSuccess;
}

void MistralTimesync::pulseExpired() {
    MistralSyncPulse(service_->wire()).setLevel(1, &endTime_);
    PLX_power_hold(false);
    busy_.store(false);
}

void MistralTimesync::onPacket(SNXArg self, SNXServiceRecord*, const void* header,
                               uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* sync = reinterpret_cast<MistralTimesync*>(self);
    if (!header || headerLength != sizeof(SNXSubPacketHeader)) {
        SNX_log(3, "MistralTimesync", __LINE__, "mangled/no header for timesync packet");
        return;
    }
    const uint16_t code = SNX_read<uint16_t>(header, offsetof(SNXSubPacketHeader, code));
    if (code != 229 && code != 230)
        return;
    if (sync->busy_.load()) {
        SNX_tollgate("MistralTimesync", __LINE__, kSNXErrorBusy);
        return;
    }
    // The chip's time of the edge is the u64 at payload offset 8.
    if (!data || length < 16)
        return;
    sync->lastVigilTime = sync->endTime_;
    sync->lastChipTime = SNX_read<uint64_t>(data, 8);
    const uint64_t pair[2] = {sync->lastVigilTime, sync->lastChipTime};
    SNX_service_notify_clients(sync->service_->record, 228, 0, SNX_get_current_timestamp(), pair,
                               sizeof pair);
}
