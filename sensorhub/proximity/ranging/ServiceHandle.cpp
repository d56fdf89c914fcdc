#include "sensorhub/proximity/ranging/ServiceHandle.h"

#include <cstring>

#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"

namespace {
constexpr const char* kUnit = "VGLMistralServiceHandle";
constexpr uint32_t kChipCommandMessage = 40;
constexpr uint32_t kChipTimeSyncMessage = 37;
constexpr uint32_t kMaxEvent = 112;
}  // namespace

VGLMistralServiceHandle::VGLMistralServiceHandle(MistralHandleDelegate* delegate)
    : delegate_(delegate) {
    SNX_event_timer_init(&timeSyncTimer_);
    SNX_event_timer_init(&responseTimer_);
}

VGLMistralServiceHandle::~VGLMistralServiceHandle() {
    SNX_event_timer_cancel(&timeSyncTimer_);
    SNX_event_timer_cancel(&responseTimer_);
}

void VGLMistralServiceHandle::signal(Event e) {
    RunLoopEvent* events[] = {&sendEvent_, &timeSyncTimer_, &responseTimer_};
    if (loop_ && events[e]->loop) {
        events[e]->signal();
        return;
    }
    pending_ |= 1u << e;
}

void VGLMistralServiceHandle::runPending() {
    while (pending_) {
        const uint32_t e = __builtin_ctz(pending_);
        pending_ &= ~(1u << e);
        if (e == kSend)
            sendNextCommand();
        else if (e == kTimeSync)
            onTimeSyncTimer();
        else
            onResponseTimeout();
    }
}

SNXStatus VGLMistralServiceHandle::init(SNXServiceRecord* chipService, RunLoop* loop) {
    LockGuard guard(&lock_);
    if (initialised_) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) MistralServiceHandle init called after initialization");
        return kSNXErrorGeneral;
    }
    loop_ = loop;
    chip_ = chipService;
    auto run = [](void* self) -> uint32_t {
        static_cast<VGLMistralServiceHandle*>(self)->sendNextCommand();
        return 0;
    };
    sendEvent_.init(run, this);
    // The timers signal their own events; off a loop they mark the event pending.
    timeSyncTimer_.init(
        [](void* self) -> uint32_t {
            static_cast<VGLMistralServiceHandle*>(self)->onTimeSyncTimer();
            return 0;
        },
        this);
    responseTimer_.init(
        [](void* self) -> uint32_t {
            static_cast<VGLMistralServiceHandle*>(self)->onResponseTimeout();
            return 0;
        },
        this);
    timeSyncTimer_.timer = {.callback = SNX_event_timer_expired, .argument = &timeSyncTimer_};
    responseTimer_.timer = {.callback = SNX_event_timer_expired, .argument = &responseTimer_};
    if (loop) {
        loop->addSource(&sendEvent_);
        loop->addSource(&timeSyncTimer_);
        loop->addSource(&responseTimer_);
    }
    initialised_ = true;
    commandState_ = 1;
    subscription_.argument = reinterpret_cast<SNXArg>(this);
    if (chip_)
        SNX_service_register_data_callback(chip_, handleServiceMessage,
                                           reinterpret_cast<SNXArg>(this),
                                           reinterpret_cast<SNXArg>(&subscription_));
    return kSNXSuccess;
}

bool VGLMistralServiceHandle::allowedToCommand() {
    LockGuard guard(&lock_);
    return commandState_ == 1;
}

void VGLMistralServiceHandle::setCommandState(uint8_t state) {
    LockGuard guard(&lock_);
    commandState_ = state;
}

SNXStatus VGLMistralServiceHandle::sendCommandFIFO(const uint8_t* command, uint32_t size) {
    if (size > kChipCommandMax)
        return kSNXErrorBadArgument;
    {
        LockGuard guard(&lock_);
        if (count_ == kQueueEntries) {
            RANGING_LOG(kUnit, "WRN",
                        "[%s] (%llu) sendCommandFIFO commands_buffer_.emplace_back failed. Buffer "
                        "size: %zu",
                        static_cast<size_t>(kQueueEntries));
            return kRangingErrorQueueFull;
        }
        Entry& e = entries_[write_];
        e = {};
        e.present = true;
        e.packet[1] = 2;  // Route: local clients.
        e.packet[4] = static_cast<uint8_t>(size);
        std::memcpy(e.packet + 5, command, size);
        e.size = 5 + size;
        write_ = static_cast<uint16_t>((write_ + 1) % kQueueEntries);
        ++count_;
        if (commandState_ == 2)
            ++enqueuedWhileResetting;
    }
    signal(kSend);
    return kSNXSuccess;
}

SNXStatus VGLMistralServiceHandle::sendMultipartCommand(const uint8_t* command, uint32_t size) {
    if (size < 4)
        return kSNXErrorBadArgument;
    if (size <= kChipCommandMax)
        return sendCommandFIFO(command, size);
    uint32_t header;
    std::memcpy(&header, command, 4);
    uint32_t offset = 4;
    uint8_t fragment[kChipCommandMax];
    for (uint32_t segment = 0;; segment = 1) {
        const uint32_t rest = size - offset;
        const bool last = rest <= kChipCommandMax - 4;
        const uint32_t take = last ? rest : kChipCommandMax - 4;
        const uint32_t h = chip_header::withSegment(header, last ? 2 : segment);
        std::memcpy(fragment, &h, 4);
        std::memcpy(fragment + 4, command + offset, take);
        const SNXStatus s = sendCommandFIFO(fragment, 4 + take);
        if (last)
            return s;
        if (s) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) MP: error sending fragment.");
            return s;
        }
        offset += take;
    }
}

SNXStatus VGLMistralServiceHandle::configureFWSleep(bool allow) {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MistralServiceHandle::configureFWSleep(%s)",
                allow ? "true" : "false");
    if (!allowedToCommand())
        RANGING_LOG(kUnit, "WRN",
                    "[%s] (%llu) configureFWSleep called but _allowedToCommandMistral() is false");
    const uint8_t command[10] = {0x06, 0x40, 0, 0, static_cast<uint8_t>(allow ? 1 : 0), 1};
    return sendCommandFIFO(command, sizeof command);
}

SNXStatus VGLMistralServiceHandle::sendRangeDisable(uint16_t session, uint8_t flag) {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Range disable command. Ses id: %d", session);
    if (!allowedToCommand())
        RANGING_LOG(
            kUnit, "WRN",
            "[%s] (%llu) Send range disable called but _allowedToCommandMistral() is false");
    const uint8_t command[7] = {
        0x03, 0x40, 0, 0, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8), flag};
    return sendCommandFIFO(command, sizeof command);
}

SNXStatus VGLMistralServiceHandle::sendSessionData(uint16_t session, const uint8_t* payload) {
    if (!allowedToCommand()) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) sendSessionData called but _allowedToCommandMistral() is false");
        return kSNXErrorNotReady;
    }
    uint8_t command[24] = {
        0x28, 0x40, 0, 0, 1, static_cast<uint8_t>(session), static_cast<uint8_t>(session >> 8)};
    const uint8_t length = payload[2] > 16 ? 16 : payload[2];
    command[7] = length;
    std::memcpy(command + 8, payload + 3, length);
    return sendCommandFIFO(command, sizeof command);
}

SNXStatus VGLMistralServiceHandle::sendWriteMacAddressCommand(uint64_t address) {
    if (!allowedToCommand()) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) sendWriteMacAddressCommand called but _allowedToCommandMistral() "
                    "is false");
        return kSNXErrorNotReady;
    }
    uint8_t command[12] = {0x12, 0x40, 0, 0};
    std::memcpy(command + 4, &address, 8);
    return sendCommandFIFO(command, sizeof command);
}

bool VGLMistralServiceHandle::popFront() {
    if (!count_)
        return false;
    entries_[read_].present = false;
    --count_;
    read_ = static_cast<uint16_t>((read_ + 1) % kQueueEntries);
    return true;
}

void VGLMistralServiceHandle::clearCommandQueue() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) clearCommandQueue() called");
    LockGuard guard(&lock_);
    waiting_ = false;
    SNX_event_timer_cancel(&responseTimer_);
    pending_ &= ~(1u << kResponse);
    while (popFront()) {
    }
    read_ = write_ = 0;
    count_ = 0;
}

const uint8_t* VGLMistralServiceHandle::queuedCommand(uint32_t i, uint32_t* length) const {
    if (i >= count_)
        return nullptr;
    const Entry& e = entries_[(read_ + i) % kQueueEntries];
    *length = e.packet[4];
    return e.packet + 5;
}

void VGLMistralServiceHandle::setRoute(uint8_t value) {
    LockGuard guard(&lock_);
    route = value;
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) SET kSNXPropertyMistralInterfaceRoute: %s",
                value == 1 ? "AP" : "VGL");
    if (value == 1) {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set route to AP, disarming timer.");
        SNX_event_timer_cancel(&responseTimer_);
    } else {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set route to VGL, clearing command queue.");
        clearCommandQueue();
    }
}

void VGLMistralServiceHandle::sendNextCommand() {
    LockGuard guard(&lock_);
    if (!count_) {
        if (commandState_ == 2) {
            RANGING_LOG(kUnit, "DBG",
                        "[%s] (%llu) MistralServiceHandle _commandQueueDidBecomeEmpty");
            delegate_->onCommandQueueDrained();
        }
        return;
    }
    if (waiting_)
        return;
    if (!chip_) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) service_ref_ == nullptr");
        popFront();
        return;
    }
    Entry& head = entries_[read_];
    const SNXStatus s =
        SNX_service_command(chip_, kChipCommandMessage, head.packet, head.size, nullptr, nullptr);
    if (s) {
        delegate_->sendHostRecord(RangingRecord(20, kChipCommandMessage, s));
    } else {
        waiting_ = true;
        SNX_event_timer_arm(&responseTimer_, kResponseTimeoutUs, 0);
    }
    popFront();
}

void VGLMistralServiceHandle::completeResponse() {
    LockGuard guard(&lock_);
    if (!waiting_)
        return;
    waiting_ = false;
    SNX_event_timer_cancel(&responseTimer_);
    pending_ &= ~(1u << kResponse);
    signal(kSend);
}

void VGLMistralServiceHandle::onResponseTimeout() {
    delegate_->sendHostRecord(RangingRecord(2));
}

void VGLMistralServiceHandle::activateTimeSync() {
    RANGING_LOG(kUnit, "", "[%s] (%llu) _activateTimeSyncRoutine() called");
    LockGuard guard(&lock_);
    if (timeSyncRunning_ && missed_ == 2)
        resetTimeSync();
    if (!timeSyncRunning_) {
        SNX_event_timer_arm(&timeSyncTimer_, kTimeSyncPeriodUs, kTimeSyncPeriodUs);
        timeSyncRunning_ = true;
    }
}

void VGLMistralServiceHandle::resetTimeSync() {
    LockGuard guard(&lock_);
    timeSyncRunning_ = false;
    timeSyncPending_ = false;
    missed_ = 0;
    SNX_event_timer_cancel(&timeSyncTimer_);
}

void VGLMistralServiceHandle::onTimeSyncTimer() {
    {
        LockGuard guard(&lock_);
        if (timeSyncPending_) {
            if (missed_ == 2)
                return;
            if (++missed_ == 2) {
                delegate_->sendHostRecord(RangingRecord(3));
                return;
            }
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Missed timeSync. Counter: %u", missed_);
        }
        timeSyncPending_ = true;
    }
    const SNXStatus s =
        chip_ ? SNX_service_command(chip_, kChipTimeSyncMessage, nullptr, 0) : kSNXErrorNoService;
    if (s)
        delegate_->sendHostRecord(RangingRecord(20, kChipTimeSyncMessage, s));
}

void VGLMistralServiceHandle::handleServiceMessage(SNXArg self, SNXServiceRecord*,
                                                   const void* header, uint32_t headerLength,
                                                   const void* data, uint32_t length, uint32_t) {
    auto* handle = reinterpret_cast<VGLMistralServiceHandle*>(self);
    if (!header || headerLength < sizeof(SNXSubPacketHeader))
        return;
    const uint16_t code = SNX_read<uint16_t>(header, offsetof(SNXSubPacketHeader, code));
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (code) {
    case 224: {
        if (length != 4 || !data) {
            handle->delegate_->sendHostRecord(RangingRecord(0x00020012, length, 4));
            return;
        }
        const uint32_t state = SNX_read<uint32_t>(data);
        if (state <= 2)
            handle->resetTimeSync();
        else if (state > 3)
            handle->delegate_->sendHostRecord(RangingRecord(0x00030012, state));
        return;
    }
    case 228:
        if (length != 40 || !data) {
            handle->delegate_->sendHostRecord(RangingRecord(0x00020013, length, 40));
            return;
        }
        {
            LockGuard guard(&handle->lock_);
            handle->timeSyncPending_ = false;
            handle->missed_ = 0;
        }
        handle->delegate_->handleMistralMessage(3, bytes + 24, 16);
        return;
    case 229:
    case 230:
        handle->handleChipPacket(code, bytes, length);
        return;
    default:
        return;
    }
}

void VGLMistralServiceHandle::handleChipPacket(uint16_t, const uint8_t* data, uint32_t length) {
    if (!data || length < 4) {
        delegate_->sendHostRecord(RangingRecord(0x0002000F, length, 4));
        return;
    }
    const uint32_t header = SNX_read<uint32_t>(data);
    uint8_t kind;
    switch (chip_header::type(header)) {
    case 3:
        if (length > kMaxEvent) {
            delegate_->sendHostRecord(RangingRecord(0x00020011, length, kMaxEvent));
            return;
        }
        kind = 2;
        break;
    case 2:
        kind = 1;
        break;
    default:
        delegate_->sendHostRecord(RangingRecord(0x0003000F, chip_header::type(header)));
        return;
    }
    const uint32_t group = chip_header::group(header), id = chip_header::id(header);
    if (group == 0) {
        if (kind == 1)
            completeResponse();
        delegate_->handleMistralMessage(kind, data, length);
        return;
    }
    if (group != 4)
        return;
    if (id == 2) {
        if (length < 10) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) payload (%zu) < TR_ERR (%zu)",
                        static_cast<size_t>(length), size_t{10});
            delegate_->sendHostRecord(RangingRecord(16, 2));
            return;
        }
        const uint16_t status = SNX_read<uint16_t>(data, 4);
        const uint32_t oid = SNX_read<uint32_t>(data, 6) & chip_header::kIdMask;
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) HSI_OID_TR_ERR. status = 0x%x. OID = 0x%x", status,
                    oid);
        delegate_->sendHostRecord(RangingRecord(23, status, oid));
        return;
    }
    if (id == 1) {
        if (length < 10) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) payload (%zu) < TR_MP_ACK (%zu)",
                        static_cast<size_t>(length), size_t{10});
            delegate_->sendHostRecord(RangingRecord(16, 1));
            return;
        }
        const uint16_t status = SNX_read<uint16_t>(data, 4);
        const uint32_t acked = SNX_read<uint32_t>(data, 6);
        if (status) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) apld status = 0x%x. OID = 0x%x", status,
                        chip_header::id(acked));
            delegate_->sendHostRecord(RangingRecord(0x000F0005, status, chip_header::id(acked)));
            if (chip_header::segment(acked) != 2) {
                // The refused command's later fragments go: same group and id, segment 1 or 2.
                LockGuard guard(&lock_);
                while (count_) {
                    uint32_t n;
                    const uint32_t h = SNX_read<uint32_t>(queuedCommand(0, &n));
                    const uint32_t seg = chip_header::segment(h);
                    if (!(h & chip_header::kMultipart) || (h & 0x3FFF) != (acked & 0x3FFF) ||
                        (seg != 1 && seg != 2))
                        break;
                    popFront();
                    if (seg == 2)
                        break;
                }
            }
        }
        completeResponse();
        return;
    }
    completeResponse();
}
