#include "sensorhub/proximity/ranging/Supervisor.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"

namespace {

constexpr const char* kUnit = "VGLMistralSupervisor";

constexpr uint8_t kReportDescriptor[28] = {
    0x06, 0x00, 0xFF, 0x09, 0x1B, 0xA1, 0x01, 0x95, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x23,
    0xA1, 0x00, 0x06, 0x17, 0xFF, 0x09, 0x01, 0x76, 0x00, 0x10, 0x81, 0x02, 0xC0, 0xC0};

// Host command codes.
enum : uint32_t {
    kEcho = 0,
    kPassthrough = 32,
    kNewServiceRequest = 33,
    kTriggerRangingStart = 34,
    kTriggerRangingStop = 35,
    kCancelServiceRequest = 36,
    kHello = 37,
    kGetPowerStats = 38,
    kResetJobs = 39,
    kCheckIn = 40,
    kGoodbye = 41,
    kActivateTimeSync = 42,
    kUpdateSessionData = 43,
    kEmulatedMistralPacket = 46,
    kEmulatedBTPacket = 47,
};
constexpr uint32_t kEmulatedPacketSize = 133;
// The chip service answers its route property with one route per packet type.
constexpr uint32_t kMistralRouteBytes = 6;

// Host record codes that the supervisor sends itself.
enum : uint32_t {
    kRecordNewServiceRequestFailed = 8,
    kRecordTriggerFailed = 9,
    kRecordStopFailed = 10,
    kRecordCancelFailed = 11,
    kRecordNoJob = 12,
    kRecordBadSize = 21,
};

// Properties 208 to 216 by name, as their log lines give them.
constexpr const char* kPropertyNames[] = {
    "SPMISettings",  "UWBCommsRoute",        "whitelist",  "U7MacAddress",      "AllowU7Sleep",
    "CalDataPushed", "CmdQueueClearAllowed", "LogVerbose", "MistralCoexAllowed"};

template <typename T>
SNXStatus get_value(void* out, uint32_t* size, const T& value) {
    if (*size < sizeof(T))
        return kSNXErrorBadArgument;
    std::memcpy(out, &value, sizeof(T));
    *size = sizeof(T);
    return kSNXSuccess;
}

}  // namespace

VGLMistralSupervisor::VGLMistralSupervisor() {
    SNX_event_timer_init(&checkIn_);
    SNX_event_timer_init(&bluetoothSync_);
}

VGLMistralSupervisor::~VGLMistralSupervisor() {
    SNX_event_timer_cancel(&checkIn_);
    SNX_event_timer_cancel(&bluetoothSync_);
    for (uint32_t i = 0; i < kP2PJobs; ++i)
        if (p2pMask_ >> i & 1)
            destroyP2P(i);
    destroyMultiSession();
    destroyPointToShare(true);
    destroyPointToShare(false);
    for (uint32_t i = 0; i < kGRJobs; ++i)
        if (grMask_ >> i & 1)
            destroyGR(i);
}

SNXStatus VGLMistralSupervisor::init(RunLoop* loop) {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) TovraVGLMistralSupervisor init");
    loop_ = loop;
    bindWatchdog(&checkIn_, &checkInPending_, &VGLMistralSupervisor::onCheckInTimeout);
    bindWatchdog(&bluetoothSync_, &bluetoothSyncPending_,
                 &VGLMistralSupervisor::onBluetoothSyncTimeout);
    if (loop) {
        loop->addSource(&checkIn_);
        loop->addSource(&bluetoothSync_);
    }
    return SNXService::init(loop);
}

// A watchdog's expiry runs its handler on the run loop; off a loop it is marked pending.
void VGLMistralSupervisor::bindWatchdog(SNXEventTimer* timer, bool* pending,
                                        void (VGLMistralSupervisor::*handler)()) {
    struct Binding {
        VGLMistralSupervisor* self;
        SNXEventTimer* timer;
        bool* pending;
        void (VGLMistralSupervisor::*handler)();
    };
    static Binding bindings[2];
    Binding& b = bindings[timer == &checkIn_ ? 0 : 1];
    b = {this, timer, pending, handler};
    timer->init(
        [](void* argument) -> uint32_t {
            auto* binding = static_cast<Binding*>(argument);
            (binding->self->*binding->handler)();
            return 0;
        },
        &b);
    timer->timer = {.callback =
                        [](void* argument) {
                            auto* binding = static_cast<Binding*>(argument);
                            if (binding->self->loop_)
                                binding->timer->signal();
                            else
                                *binding->pending = true;
                        },
                    .argument = &b};
}

SNXStatus VGLMistralSupervisor::start(RunLoop*) {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) TovraVGLMistralSupervisor start");
    return kSNXSuccess;
}

void VGLMistralSupervisor::systemReady(RunLoop*) {
    SNXServiceRecord* chip = nullptr;
    chipServiceFound = SNX_service_find_by_name("mistral", &chip) ? 1 : 0;
    if (!chipServiceFound) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Failed to find MistralService.");
    } else {
        handle_.init(chip, loop_);
        scheduler_.setServiceHandle(&handle_);
        schedulerReady_ = 1;
        RANGING_LOG(kUnit, "", "[%s] (%llu) Mistral Scheduler Init");
    }
    if (!SNX_service_find_by_name("baseband", &baseband_)) {
        baseband_ = nullptr;
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb Failed to find baseband service.");
    }
    coex_.setBaseband(baseband_);
}

void VGLMistralSupervisor::runPending() {
    if (checkInPending_) {
        checkInPending_ = false;
        onCheckInTimeout();
    }
    if (bluetoothSyncPending_) {
        bluetoothSyncPending_ = false;
        onBluetoothSyncTimeout();
    }
    handle_.runPending();
}

// --- Properties -------------------------------------------------------------------------------

SNXStatus VGLMistralSupervisor::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (!chipServiceFound)
        return kSNXErrorNoService;
    if (id < 208 || id > 216 || id == 210)
        return SNXService::getProperty(id, out, size, client);
    if (!out || !size) {
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) getProperty: propertyData or propertyDataSize are nullptr");
        return kSNXErrorBadArgument;
    }
    SNXStatus s;
    switch (id) {
    case 208:
        s = get_value(out, size, spmiSettings_);
        break;
    case 209: {
        uint8_t route[kMistralRouteBytes] = {};
        uint32_t routeSize = sizeof route;
        SNXServiceRecord* chip = nullptr;
        SNX_service_find_by_name("mistral", &chip);
        s = SNX_service_get_property(chip, 222, route, &routeSize, record);
        if (s) {
            RANGING_LOG(kUnit, "ERR",
                        "[%s] (%llu) Failed to get kSNXPropertyMistralInterfaceRoute");
            return s;
        }
        // The chip service answers its route table: packet type 0's route is the chip's.
        s = get_value<uint8_t>(out, size, route[0] == 2 ? 1 : 0);
        break;
    }
    case 211:
        if (*size < 8) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) getProperty: U7MacAddress too small.");
            return kSNXErrorBadArgument;
        }
        {
            LockGuard guard(&jobLock_);
            s = get_value(out, size, macAddress_);
        }
        break;
    case 212: {
        LockGuard guard(&sleepLock_);
        s = get_value(out, size, allowSleep_);
        break;
    }
    case 213:
        s = get_value(out, size, calDataPushed_);
        break;
    case 214: {
        LockGuard guard(&jobLock_);
        s = get_value(out, size, cmdQueueClearAllowed_);
        break;
    }
    case 215: {
        LockGuard guard(&jobLock_);
        s = get_value(out, size, logVerbose_);
        break;
    }
    default: {
        LockGuard guard(&coexLock_);
        s = get_value(out, size, coexAllowed_);
        break;
    }
    }
    if (s) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) %s: propertyDataSize too small.",
                    kPropertyNames[id - 208]);
        return s;
    }
    uint64_t value = 0;
    std::memcpy(&value, out, *size < 8 ? *size : 8);
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Getting prop %s: 0x%llx", kPropertyNames[id - 208],
                static_cast<unsigned long long>(value));
    return s;
}

SNXStatus VGLMistralSupervisor::setProperty(uint32_t id, const void* value, uint32_t size,
                                            void* client) {
    if (!chipServiceFound)
        return kSNXErrorNoService;
    if (id == 210) {
        bool changed;
        LockGuard guard(&jobLock_);
        const SNXStatus s = lists_.setWhitelist(static_cast<const uint8_t*>(value), size, &changed);
        if (changed && responder_)
            responder_->whitelistDidChange();
        return s;
    }
    static constexpr uint8_t kWidths[] = {2, 1, 0, 8, 1, 1, 0, 2, 4};  // Properties 208-216.
    if (id < 208 || id > 216 || !kWidths[id - 208])
        return SNXService::setProperty(id, value, size, client);
    if (!value || size != kWidths[id - 208])
        return kSNXErrorBadArgument;
    switch (id) {
    case 208:
        spmiSettings_ = SNX_read<uint16_t>(value);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set SPMISettings: 0x%x", spmiSettings_);
        return kSNXSuccess;
    case 209: {
        const uint8_t route = (SNX_read<uint8_t>(value) & 1) ? 2 : 1;
        const uint8_t entry[2] = {0, route};
        SNXServiceRecord* chip = nullptr;
        SNX_service_find_by_name("mistral", &chip);
        LockGuard guard(handle_.lock());
        const SNXStatus s = SNX_service_set_property(chip, 222, entry, 2, record);
        if (s) {
            RANGING_LOG(kUnit, "ERR",
                        "[%s] (%llu) Failed to set kSNXPropertyMistralInterfaceRoute");
            return s;
        }
        handle_.setRoute(route);
        return kSNXSuccess;
    }
    case 211:
        return handle_.sendWriteMacAddressCommand(SNX_read<uint64_t>(value));
    case 212: {
        LockGuard guard(&sleepLock_);
        allowSleep_ = SNX_read<uint8_t>(value);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set AllowU7Sleep: 0x%x", allowSleep_);
        return kSNXSuccess;
    }
    case 213:
        calDataPushed_ = SNX_read<uint8_t>(value);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set CalDataPushed: 0x%x", calDataPushed_);
        return kSNXSuccess;
    case 215: {
        LockGuard guard(&jobLock_);
        logVerbose_ = SNX_read<uint16_t>(value);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set LogVerbose: 0x%x", logVerbose_);
        return kSNXSuccess;
    }
    default: {
        LockGuard guard(&coexLock_);
        coexAllowed_ = SNX_read<uint32_t>(value);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set MistralCoexAllowed: 0x%x", coexAllowed_);
        return kSNXSuccess;
    }
    }
}

SNXStatus VGLMistralSupervisor::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (!out || capacity < sizeof kReportDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kReportDescriptor, sizeof kReportDescriptor);
    *size = sizeof kReportDescriptor;
    return kSNXSuccess;
}

// --- Services to jobs and the handle ----------------------------------------------------------

void VGLMistralSupervisor::notifyHost(uint64_t timestamp, const void* data, uint64_t size,
                                      uint32_t) {
    if (record)
        SNX_service_notify_data(
            record, 0, timestamp, data,
            static_cast<uint32_t>(size < kRangingNotificationSize ? size
                                                                  : kRangingNotificationSize));
}

void VGLMistralSupervisor::sendHostRecord(const RangingHostRecord& r) {
    uint8_t payload[kRangingNotificationSize] = {};
    const uint32_t code = 225;
    std::memcpy(payload, &code, 4);
    std::memcpy(payload + 4, &r, sizeof r);
    notifyHost(SNX_get_current_timestamp(), payload, sizeof payload, 0);
}

SNXStatus VGLMistralSupervisor::sendSessionData(uint16_t session, const uint8_t* payload) {
    return handle_.sendSessionData(session, payload);
}

SNXStatus VGLMistralSupervisor::voteChipSleep(uint32_t vote) {
    LockGuard guard(&sleepLock_);
    if (!allowSleep_)
        return kSNXErrorUnsupported;
    if (!(vote & 1)) {
        const SNXStatus s = sleepHolds_ == 0 ? handle_.configureFWSleep(false) : kSNXSuccess;
        ++sleepHolds_;
        return s;
    }
    if (!sleepHolds_)
        return kSNXSuccess;
    return --sleepHolds_ == 0 ? handle_.configureFWSleep(true) : kSNXSuccess;
}

bool VGLMistralSupervisor::convertTime(uint32_t from, uint32_t to, uint64_t t, uint64_t* out) {
    uint64_t middle;
    switch (from * 10 + to) {
    case 11:
    case 22:
    case 33:
        *out = t;
        return true;
    case 12:
        return rb_.a_to_b_time(t, out);
    case 13:
        return rh_.a_to_b_time(t, out);
    case 21:
        return rb_.b_to_a_time(t, out);
    case 23:
        return rb_.b_to_a_time(t, &middle) && rh_.a_to_b_time(middle, out);
    case 31:
        return rh_.b_to_a_time(t, out);
    case 32:
        return rh_.b_to_a_time(t, &middle) && rb_.a_to_b_time(middle, out);
    default:
        return false;
    }
}

void VGLMistralSupervisor::onCommandQueueDrained() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) VGLMistralSupervisor::onCommandQueueDrained()");
    {
        LockGuard guard(&jobLock_);
        cmdQueueClearAllowed_ = 1;
    }
    uint8_t payload[kRangingNotificationSize] = {236, 0, 0, 0, 1};
    notifyHost(SNX_get_current_timestamp(), payload, sizeof payload, 0);
    LockGuard guard(handle_.lock());
    handle_.enqueuedWhileResetting = 0;
    handle_.setCommandState(1);
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) MistralServiceHandle notify reset completed");
}

void VGLMistralSupervisor::onCheckInTimeout() {
    RANGING_LOG(kUnit, "ERR",
                "[%s] (%llu) FATAL: AP DID NOT CHECK IN. RESETTING VGL MISTRAL SUPERVISOR.");
    apGoodbye();
}

void VGLMistralSupervisor::apGoodbye() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) VGLMistralSupervisor::_apGoodbye()");
    handle_.clearCommandQueue();
    resetJobs();
}

// --- Job registry -----------------------------------------------------------------------------

VGLMistralJob* VGLMistralSupervisor::findJobByTicket(uint16_t ticket) {
    LockGuard guard(&jobLock_);
    if (initiator_ && initiator_->ticket() == ticket)
        return initiator_;
    if (responder_ && responder_->ticket() == ticket)
        return responder_;
    if (multiSession_ && multiSession_->ticket() == ticket)
        return multiSession_;
    for (uint32_t i = 0; i < kP2PJobs; ++i)
        if ((p2pMask_ >> i & 1) && p2p_[i].job()->ticket() == ticket)
            return p2p_[i].job();
    return grJobByTicket(ticket);
}

VGLGeneralizedRangingJob* VGLMistralSupervisor::grJobByTicket(uint16_t ticket) {
    LockGuard guard(&jobLock_);
    for (uint32_t i = 0; i < kGRJobs; ++i)
        if ((grMask_ >> i & 1) && gr_[i].job()->ticket() == ticket)
            return gr_[i].job();
    return nullptr;
}

void VGLMistralSupervisor::destroyGR(uint32_t slot) {
    gr_[slot].job()->~VGLGeneralizedRangingJob();
    grMask_ &= ~(uint64_t{1} << slot);
    --grCount_;
}

void VGLMistralSupervisor::destroyP2P(uint32_t slot) {
    p2p_[slot].job()->~VGLMistralP2PJob();
    p2pMask_ &= ~(uint64_t{1} << slot);
    --p2pCount_;
}

// The host triggers only the multi-session, generalized-ranging and point-to-point jobs.
VGLMistralJob* VGLMistralSupervisor::triggerTarget(uint16_t ticket) {
    LockGuard guard(&jobLock_);
    if (multiSession_ && multiSession_->ticket() == ticket)
        return multiSession_;
    if (VGLGeneralizedRangingJob* gr = grJobByTicket(ticket))
        return gr;
    for (uint32_t i = 0; i < kP2PJobs; ++i)
        if ((p2pMask_ >> i & 1) && p2p_[i].job()->ticket() == ticket)
            return p2p_[i].job();
    return nullptr;
}

void VGLMistralSupervisor::destroyPointToShare(bool initiator) {
    if (initiator && initiator_) {
        initiator_->~VGLMistralP2SInitiatorJob();
        initiator_ = nullptr;
    } else if (!initiator && responder_) {
        responder_->~VGLMistralP2SResponderJob();
        responder_ = nullptr;
    }
}

void VGLMistralSupervisor::destroyMultiSession() {
    if (!multiSession_)
        return;
    multiSession_->~VGLMultiSessionJob();
    multiSession_ = nullptr;
}

bool VGLMistralSupervisor::removeJobByTicket(uint16_t ticket) {
    LockGuard guard(&jobLock_);
    if (initiator_ && initiator_->ticket() == ticket) {
        destroyPointToShare(true);
        return true;
    }
    if (responder_ && responder_->ticket() == ticket) {
        destroyPointToShare(false);
        return true;
    }
    if (multiSession_ && multiSession_->ticket() == ticket) {
        destroyMultiSession();
        return true;
    }
    for (uint32_t i = 0; i < kP2PJobs; ++i)
        if ((p2pMask_ >> i & 1) && p2p_[i].job()->ticket() == ticket) {
            destroyP2P(i);
            return true;
        }
    for (uint32_t i = 0; i < kGRJobs; ++i)
        if ((grMask_ >> i & 1) && gr_[i].job()->ticket() == ticket) {
            destroyGR(i);
            return true;
        }
    return false;
}

SNXStatus VGLMistralSupervisor::newServiceRequest(const uint8_t* request) {
    const uint16_t ticket = SNX_read<uint16_t>(request);
    if (findJobByTicket(ticket)) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) Job with this ticket ID (%d) already exists.", ticket);
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Overriding the existing job of ticket %d.", ticket);
        removeJobByTicket(ticket);
    }
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) createJobForRequest for request ticket_id %d", ticket);
    const uint8_t type = request[6];
    if (type <= 4) {
        LockGuard guard(&jobLock_);
        RANGING_LOG(kUnit, "", "[%s] (%llu) CreateGRJob. size: %zu, cap: %zu",
                    static_cast<size_t>(grCount_), static_cast<size_t>(kGRJobs));
        if (grCount_ == kGRJobs) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] AT CAPACITY.");
            return kSNXErrorNoResources;
        }
        const uint32_t slot = __builtin_ctzll(~grMask_);
        if (slot >= kGRJobs) {
            RANGING_LOG(kUnit, "", "[%s] (%llu) [GR] failed to allocate a GR job.");
            return kSNXErrorNoMemory;
        }
        new (gr_[slot].storage) VGLGeneralizedRangingJob(request, &scheduler_, this, loop_);
        grMask_ |= uint64_t{1} << slot;
        ++grCount_;
        return kSNXSuccess;
    }
    switch (type) {
    case 100: {
        RangingTask* task = scheduler_.initTask(request);
        if (!task) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Scheduler task initialization failed");
            return kSNXErrorGeneral;
        }
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Sched init task success. id = %d ", task->id);
        LockGuard guard(&jobLock_);
        if (p2pCount_ < kP2PJobs) {
            const uint32_t slot = __builtin_ctzll(~p2pMask_);
            new (p2p_[slot].storage) VGLMistralP2PJob(request, &scheduler_, this, loop_, task);
            p2pMask_ |= uint64_t{1} << slot;
            ++p2pCount_;
            RANGING_LOG(kUnit, "", "[%s] (%llu) Created p2p_job");
            return kSNXSuccess;
        }
        RANGING_LOG(kUnit, "", "[%s] (%llu) failed to create job for ticket %d", ticket);
        RANGING_LOG(kUnit, "", "[%s] (%llu) p2p_jobs_.size() == %zu",
                    static_cast<size_t>(p2pCount_));
        if (scheduler_.invalidateTask(task))
            RANGING_LOG(kUnit, "", "[%s] (%llu) Failed to invalidate task: %d", task->id);
        return kSNXErrorNoMemory;
    }
    case 101: {
        const uint8_t event = request[7];
        if (event > 1) {
            RANGING_LOG(kUnit, "",
                        "[%s] (%llu) Failed to create P2S job. Invalid Ranging Trigger Event: %u",
                        event);
            return kSNXErrorGeneral;
        }
        LockGuard guard(&jobLock_);
        if (event == 0) {
            if (initiator_)
                RANGING_LOG(
                    kUnit, "",
                    "[%s] (%llu) p2s_initiator_job_ already defined for service ticket id %d. "
                    "Overriding.",
                    ticket);
            destroyPointToShare(true);
            initiator_ = new (initiatorStorage_)
                VGLMistralP2SInitiatorJob(request, &scheduler_, this, loop_);
            RANGING_LOG(kUnit, "", "[%s] (%llu) Created p2s_initiator_job_");
        } else {
            if (responder_)
                RANGING_LOG(
                    kUnit, "",
                    "[%s] (%llu) p2s_responder_job_ already defined for service ticket id %d. "
                    "Overriding.",
                    ticket);
            destroyPointToShare(false);
            responder_ = new (responderStorage_)
                VGLMistralP2SResponderJob(request, &scheduler_, this, loop_);
            RANGING_LOG(kUnit, "", "[%s] (%llu) Created p2s_responder_job_");
        }
        return kSNXSuccess;
    }
    case 102:
        return kRangingErrorUnsupportedMode;
    case 103: {
        // The job holds two chained commands: a request that chains more cannot be served.
        if (request[25] > VGLMultiSessionJob::kChained)
            return kSNXErrorBadArgument;
        RangingTask* task = scheduler_.initTask(request);
        if (!task) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Scheduler task initialization failed");
            return kSNXErrorGeneral;
        }
        LockGuard guard(&jobLock_);
        destroyMultiSession();
        multiSession_ =
            new (multiSessionStorage_) VGLMultiSessionJob(request, &scheduler_, this, loop_, task);
        RANGING_LOG(kUnit, "", "[%s] (%llu) Created multisession_job");
        return kSNXSuccess;
    }
    default:
        return kSNXErrorUnsupported;
    }
}

void VGLMistralSupervisor::resetJobs() {
    RANGING_LOG(kUnit, "DBG", "[%s] (%llu) VGLMistralSupervisor::_resetJobs()");
    LockGuard guard(&jobLock_);
    cmdQueueClearAllowed_ = 0;
    {
        LockGuard handleGuard(handle_.lock());
        handle_.enqueuedWhileResetting = 0;
        handle_.setCommandState(2);
        RANGING_LOG(kUnit, "", "[%s] (%llu) MistralServiceHandle notify reset started");
        handle_.clearCommandQueue();
    }
    for (uint32_t i = 0; i < kP2PJobs; ++i)
        if (p2pMask_ >> i & 1)
            destroyP2P(i);
    for (uint32_t i = 0; i < kGRJobs; ++i)
        if (grMask_ >> i & 1)
            destroyGR(i);
    destroyPointToShare(true);
    destroyPointToShare(false);
    uint64_t queued;
    {
        LockGuard handleGuard(handle_.lock());
        queued = handle_.enqueuedWhileResetting;
        RANGING_LOG(kUnit, "", "[%s] (%llu) MistralServiceHandle count commands enq: %zu",
                    static_cast<size_t>(queued));
    }
    RANGING_LOG(kUnit, "", "[%s] (%llu) _resetJobs cmdsEnqueuedCount = %lu",
                static_cast<unsigned long>(queued));
    if (!queued)
        onCommandQueueDrained();
}

// --- Host commands ----------------------------------------------------------------------------

SNXStatus VGLMistralSupervisor::fail(void* reply, uint32_t* replySize, const RangingHostRecord& r,
                                     SNXStatus status) {
    if (reply && replySize && *replySize >= sizeof r) {
        std::memcpy(reply, &r, sizeof r);
        *replySize = sizeof r;
    } else if (replySize) {
        *replySize = 0;
    }
    return status;
}

SNXStatus VGLMistralSupervisor::processCommand(uint32_t message, const void* data, uint32_t size,
                                               void* reply, uint32_t* replySize) {
    if (!chipServiceFound)
        return kSNXErrorNoService;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto noReply = [&] {
        if (replySize)
            *replySize = 0;
    };
    auto sized = [&](uint32_t expected) { return data && size == expected; };
    switch (message) {
    case kEcho:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::Echo!");
        if (!reply || !replySize)
            return kSNXErrorGeneral;
        *replySize = size < *replySize ? size : *replySize;
        if (*replySize)
            std::memcpy(reply, data, *replySize);
        return kSNXSuccess;
    case kPassthrough:
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) Received MistralSupervisorCommand::MistralPassthrough!");
        noReply();
        if (!handle_.allowedToCommand())
            return kSNXErrorNotReady;
        // A chip command has at least its 4-byte header word.
        if (!data || size < 4)
            return kSNXErrorBadArgument;
        return size <= kChipCommandMax ? handle_.sendCommandFIFO(bytes, size)
                                       : handle_.sendMultipartCommand(bytes, size);
    case kNewServiceRequest: {
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) Received MistralSupervisorCommand::NewServiceRequest!");
        if (!sized(kServiceRequestSize))
            return fail(reply, replySize, RangingRecord(kRecordBadSize, size, kServiceRequestSize),
                        kSNXErrorBadArgument);
        uint8_t request[kServiceRequestSize];
        std::memcpy(request, data, sizeof request);
        const SNXStatus s = newServiceRequest(request);
        if (s)
            return fail(reply, replySize,
                        RangingRecord(kRecordNewServiceRequestFailed, SNX_read<uint16_t>(request)),
                        s);
        noReply();
        return kSNXSuccess;
    }
    case kTriggerRangingStart:
    case kTriggerRangingStop:
    case kCancelServiceRequest: {
        const bool start = message == kTriggerRangingStart;
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::%s!",
                    start                            ? "TriggerRangingStart"
                    : message == kTriggerRangingStop ? "TriggerRangingStop"
                                                     : "CancelServiceRequest");
        const uint32_t expected = start ? kRangingTriggerSize : 2;
        if (!sized(expected))
            return fail(reply, replySize, RangingRecord(kRecordBadSize, size, expected),
                        kSNXErrorBadArgument);
        uint8_t copy[kRangingTriggerSize];
        std::memcpy(copy, data, expected);
        const uint16_t ticket = SNX_read<uint16_t>(copy);
        if (message == kCancelServiceRequest) {
            if (!removeJobByTicket(ticket))
                return fail(reply, replySize, RangingRecord(kRecordCancelFailed, ticket),
                            kSNXErrorGeneral);
            noReply();
            return kSNXSuccess;
        }
        VGLMistralJob* job = start ? triggerTarget(ticket) : findJobByTicket(ticket);
        if (!job)
            return fail(reply, replySize, RangingRecord(kRecordNoJob, ticket), kSNXErrorNoService);
        const SNXStatus s = start ? job->startJob(copy) : job->stopJob();
        if (s)
            return fail(reply, replySize,
                        RangingRecord(start ? kRecordTriggerFailed : kRecordStopFailed, ticket), s);
        noReply();
        return kSNXSuccess;
    }
    case kHello:
    case kGetPowerStats: {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::%s",
                    message == kHello ? "HelloCommand!" : "GetPowerStatsCommand");
        noReply();
        if (!handle_.allowedToCommand()) {
            RANGING_LOG(kUnit, "ERR",
                        message == kHello
                            ? "[%s] (%llu) sendHelloCommand called but _allowedToCommandMistral() "
                              "is false"
                            : "[%s] (%llu) getPowerStats called but _allowedToCommandMistral() is "
                              "false");
            return kSNXErrorNotReady;
        }
        if (message == kGetPowerStats) {
            const uint8_t command[4] = {0x09, 0x40, 0, 0};
            return handle_.sendCommandFIFO(command, sizeof command);
        }
        uint8_t command[36] = {0x00, 0x40, 0, 0};
        std::memcpy(command + 4, kUnit, std::strlen(kUnit));
        return handle_.sendCommandFIFO(command, sizeof command);
    }
    case kResetJobs:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::ResetJobs");
        noReply();
        resetJobs();
        return kSNXSuccess;
    case kCheckIn: {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::CheckIn!");
        LockGuard guard(&jobLock_);
        if (reply && replySize && *replySize >= 8) {
            std::memcpy(reply, &lastChipSync_, 8);
            *replySize = 8;
        } else {
            noReply();
        }
        checkInPending_ = false;
        SNX_event_timer_arm(&checkIn_, kCheckInTimeoutUs, 0);
        return kSNXSuccess;
    }
    case kGoodbye:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::APGoodbye");
        noReply();
        apGoodbye();
        return kSNXSuccess;
    case kActivateTimeSync:
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) Received MistralSupervisorCommandType::ActivateTimeSync");
        noReply();
        handle_.activateTimeSync();
        return kSNXSuccess;
    case kUpdateSessionData: {
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Received MistralSupervisorCommand::UpdSesDta!");
        if (!data || size < 2 || size > 19) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) UpdSesDta| bad packet size");
            return fail(reply, replySize, RangingRecord(kRecordBadSize, size, 19),
                        kSNXErrorBadArgument);
        }
        noReply();
        uint8_t copy[19] = {};
        std::memcpy(copy, data, size);
        VGLMistralJob* job = findJobByTicket(SNX_read<uint16_t>(copy));
        if (!job) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) UpdSesDta|No job matches ticket id: %d",
                        SNX_read<uint16_t>(copy));
            return kSNXErrorNoService;
        }
        return job->updateSessionData(copy, size);
    }
    case kEmulatedMistralPacket: {
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) Received MistralSupervisorCommand::EmulatedMistralPacket!");
        noReply();
        if (!sized(kEmulatedPacketSize)) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) inBufferSize != sizeof(EmulatedMistralPacket)");
            return kSNXErrorBadArgument;
        }
        uint8_t copy[kEmulatedPacketSize];
        std::memcpy(copy, data, sizeof copy);
        static constexpr uint32_t kLengths[] = {24, 128, 16};
        if (copy[0] < 3)
            handleMistralMessage(static_cast<uint8_t>(copy[0] + 1), copy + 1, kLengths[copy[0]]);
        return kSNXSuccess;
    }
    case kEmulatedBTPacket:
        RANGING_LOG(kUnit, "DBG",
                    "[%s] (%llu) Received MistralSupervisorCommand::EmulatedBTPacket!");
        noReply();
        if (spmiSettings_ & 1) {
            RANGING_LOG(kUnit, "",
                        "[%s] (%llu) SPMI routing is on: the emulated packet is ignored");
            return kSNXSuccess;
        }
        return handleSpmiMessage(bytes, data ? size : 0);
    default:
        RANGING_LOG(kUnit, "", "[%s] (%llu) Unknown packetType sent to processCommand %d.",
                    message);
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}

// --- Chip messages ----------------------------------------------------------------------------

uint64_t VGLMistralSupervisor::chipToVigil(uint64_t chip, bool* converted) {
    uint64_t vigil;
    *converted = rh_.a_to_b_time(chip, &vigil);
    return *converted ? vigil : SNX_get_current_timestamp();
}

void VGLMistralSupervisor::handleMistralMessage(uint8_t kind, const uint8_t* data,
                                                uint32_t length) {
    if (kind < 1 || kind > 3) {
        sendHostRecord(RangingRecord(0x0004000F, kind));
        return;
    }
    static constexpr uint32_t kEmpty[] = {0x00010010, 0x00010011, 0x00010013};
    if (!data || length < (kind == 3 ? 16u : 4u)) {
        sendHostRecord(RangingRecord(kEmpty[kind - 1]));
        return;
    }
    if (kind == 3) {
        const uint64_t vigil = SNX_read<uint64_t>(data), chip = SNX_read<uint64_t>(data, 8);
        {
            LockGuard guard(&jobLock_);
            lastChipSync_ = chip;
        }
        rh_.addTimeSyncEvent(chip, vigil);
        return;
    }
    // The image: 16 reserved bytes, the header word, then the message bytes up to 111 — only
    // those that the message holds.
    uint8_t image[kImageSize] = {};
    const uint32_t copied = (length < 112 ? length : 112) - 4;
    std::memcpy(image + message_image::kHeader, data, 4);
    std::memcpy(image + 20, data + 4, copied);
    const uint32_t id = SNX_read<uint32_t>(data) & 0x3FF;
    if (kind == 2) {
        handleChipEvent(image, id, length);
        return;
    }
    handleResponse(image, id, SNX_read<uint16_t>(image, message_image::kStatus),
                   SNX_read<uint16_t>(image, message_image::kSession));
}

void VGLMistralSupervisor::handleResponse(const uint8_t* image, uint32_t id, uint16_t status,
                                          uint16_t session) {
    LockGuard guard(&jobLock_);
    uint8_t payload[kRangingNotificationSize] = {};
    auto notifyImage = [&](uint32_t code, uint32_t bytes) {
        std::memcpy(payload, &code, 4);
        std::memcpy(payload + 4, image, bytes);
        notifyHost(SNX_get_current_timestamp(), payload, sizeof payload, 0);
    };
    switch (id) {
    case 0x000:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Got hello response");
        notifyImage(229, kImageSize);
        return;
    case 0x003:
    case 0x010:
    case 0x011:
    case 0x013:
    case 0x025: {
        uint16_t ticket;
        if (!scheduler_.ticketForSession(session, &ticket)) {
            sendHostRecord(RangingRecord(RangingRecordCode(5, 10), id, 0));
            return;
        }
        const SNXStatus acknowledged =
            scheduler_.acknowledge(session, status, SNX_get_current_timestamp());
        VGLMistralJob* job = findJobByTicket(ticket);
        if (!job) {
            sendHostRecord(RangingRecord(RangingRecordCode(5, 10), id, ticket));
            return;
        }
        const SNXStatus handled =
            job->handleCommandResponse(image, acknowledged ? (status ? status : 1) : 0);
        if (acknowledged || handled)
            sendHostRecord(RangingRecord(RangingRecordCode(5, 0), id, status));
        return;
    }
    case 0x006:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) _handleFWResponse SleepEnable");
        if (status)
            sendHostRecord(RangingRecord(RangingRecordCode(5, 11), id, status));
        return;
    case 0x009:
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Got GetPowerStats response");
        notifyImage(233, 92);
        return;
    case 0x012:
        if (status) {
            sendHostRecord(RangingRecord(RangingRecordCode(5, 11), id, status));
            return;
        }
        macAddress_ = SNX_read<uint64_t>(image, 22);
        RANGING_LOG(kUnit, "DBG", "[%s] (%llu) Set new mistral mac address: 0x%llx",
                    static_cast<unsigned long long>(macAddress_));
        return;
    case 0x014:
        if (status)
            sendHostRecord(RangingRecord(RangingRecordCode(5, 11), id, status));
        return;
    case 0x027:
    case 0x028: {
        uint16_t ticket = 0;
        if (!scheduler_.ticketForSession(session, &ticket)) {
            if (id == 0x028)
                sendHostRecord(RangingRecord(RangingRecordCode(5, 10), id, 0));
            return;
        }
        VGLGeneralizedRangingJob* job = grJobByTicket(ticket);
        if (!job) {
            if (id == 0x028)
                sendHostRecord(RangingRecord(RangingRecordCode(5, 10), id, ticket));
            return;
        }
        if (id == 0x028) {
            if (job->handleCommandResponse(image, status))
                sendHostRecord(RangingRecord(RangingRecordCode(5, 0), id, status));
        } else if (status) {
            RANGING_LOG(kUnit, "ERR",
                        "[%s] (%llu) [GR] rsp, UAP scheduling failed. Status: %x. Tkt: %d", status,
                        ticket);
            job->uapFailed(status);
        } else {
            job->setUapOutstanding(true);
        }
        return;
    }
    case 0x100:
        RANGING_LOG(kUnit, "", "[%s] (%llu) _handleFWResponse TestMPCommand");
        RANGING_LOG(kUnit, "", "[%s] (%llu) TestMPCommand status: %d, size: %d", status, session);
        return;
    case 0x004:
    case 0x005:
    case 0x016:
        return;
    default:
        sendHostRecord(RangingRecord(RangingRecordCode(5, 0), id));
        return;
    }
}

void VGLMistralSupervisor::handleChipEvent(const uint8_t* image, uint32_t id, uint32_t length) {
    // Session ids sit at message bytes 6-7 unless the event says otherwise.
    auto sessionAt = [&](uint32_t offset) { return SNX_read<uint16_t>(image, 16 + offset); };
    auto eventRecord = [&](SNXStatus s) {
        sendHostRecord(RangingRecord(6, id, int64_t{int32_t(s)}));
    };
    uint8_t payload[kRangingNotificationSize] = {};
    auto notifyTicketImage = [&](uint32_t code, bool withTicket, uint16_t ticket, uint32_t bytes) {
        std::memcpy(payload, &code, 4);
        uint32_t at = 4;
        if (withTicket) {
            std::memcpy(payload + at, &ticket, 2);
            at += 2;
        }
        std::memcpy(payload + at, image, bytes);
        notifyHost(SNX_get_current_timestamp(), payload, sizeof payload, 0);
    };
    uint16_t ticket = 0;
    switch (id) {
    case 0x201:
    case 0x20C: {
        const bool result = id == 0x201;
        const uint16_t session = sessionAt(6);
        if (!scheduler_.ticketForSession(session, &ticket)) {
            RANGING_LOG(kUnit, "ERR",
                        result ? "[%s] (%llu) RngRstEvt| ses_id unknown: %d"
                               : "[%s] (%llu) P2PTimestampEvt| ses_id unknown: %d",
                        session);
            return eventRecord(kSNXErrorNoService);
        }
        const uint64_t chip = SNX_read<uint64_t>(image, 16 + (result ? 9 : 12));
        bool converted;
        const uint64_t vigil = chipToVigil(chip, &converted);
        if (!converted)
            RANGING_LOG(kUnit, "DBG",
                        result ? "[%s] (%llu) RngRstEvt| timesync failed, mistral %llu vgl %llu"
                               : "[%s] (%llu) P2PTimestampEvt| timesync failed, mistral %llu vgl "
                                 "%llu",
                        static_cast<unsigned long long>(chip),
                        static_cast<unsigned long long>(vigil));
        uint8_t recordBytes[kRangeResultRecordSize];
        recordBytes[0] = result ? 0 : 1;
        std::memcpy(recordBytes + 1, &ticket, 2);
        std::memcpy(recordBytes + 3, &vigil, 8);
        std::memcpy(recordBytes + 11, image, kImageSize);
        VGLMistralJob* job = findJobByTicket(ticket);
        if (!job) {
            RANGING_LOG(kUnit, "ERR",
                        result ? "[%s] (%llu) RngRsltEvt|No job matches ticket id: %d"
                               : "[%s] (%llu) P2PTimestampEvt| No job matches ticket id: %d",
                        ticket);
            return eventRecord(kSNXErrorNoService);
        }
        if (const SNXStatus s = job->handleRangeResult(recordBytes))
            eventRecord(s);
        return;
    }
    case 0x203: {
        if (SNX_read<uint16_t>(image, message_image::kStatus)) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) RngCmplt| Failed to Complete Ranging");
            return eventRecord(kSNXErrorGeneral);
        }
        const uint16_t session = sessionAt(6);
        if (!scheduler_.ticketForSession(session, &ticket)) {
            RANGING_LOG(kUnit, "WRN", "[%s] (%llu) RngCmplt| No service req for task id %d",
                        session);
            return;
        }
        VGLMistralJob* job = findJobByTicket(ticket);
        if (!job) {
            RANGING_LOG(kUnit, "WRN", "[%s] (%llu) RngCmplt| No job matches ticket id: %d", ticket);
            scheduler_.cleanupCompletedTask(session);
            return;
        }
        if (const SNXStatus s = job->handleRangingComplete(image))
            eventRecord(s);
        return;
    }
    case 0x204:
    case 0x20E:
    case 0x20F: {
        const uint16_t session = sessionAt(id == 0x204 ? 4 : 5);
        if (!scheduler_.ticketForSession(session, &ticket)) {
            RANGING_LOG(kUnit, "ERR",
                        id == 0x204   ? "[%s] (%llu) RngRsltDbgEvt| ses_id unknown: %d"
                        : id == 0x20E ? "[%s] (%llu) AOACIRDataEvt| ses_id unknown: %d"
                                      : "[%s] (%llu) TOACIRDataEvt| ses_id unknown: %d",
                        session);
            return eventRecord(kSNXErrorNoService);
        }
        const uint32_t code = id == 0x204 ? 227 : id == 0x20E ? 234 : 235;
        return notifyTicketImage(code, true, ticket, id == 0x204 ? 112 : id == 0x20E ? 128 : 64);
    }
    case 0x205:
    case 0x209:
        return notifyTicketImage(id == 0x205 ? 228 : 230, false, 0, kImageSize);
    case 0x206:
    case 0x207: {
        const uint16_t session = sessionAt(6);
        const bool status = id == 0x206;
        if (!scheduler_.ticketForSession(session, &ticket)) {
            RANGING_LOG(kUnit, "ERR",
                        status ? "[%s] (%llu) MSFCmplt|ses_id unknown: %d"
                               : "[%s] (%llu) SSFCmplt|ses_id unknown: %d",
                        session);
            return eventRecord(kSNXErrorNoService);
        }
        VGLMistralJob* job = findJobByTicket(ticket);
        if (!job) {
            RANGING_LOG(kUnit, "ERR",
                        status ? "[%s] (%llu) MSFCmplt|No job matches ticket id: %d"
                               : "[%s] (%llu) SSFCmplt|No job matches ticket id: %d",
                        ticket);
            return eventRecord(kSNXErrorNoService);
        }
        const SNXStatus s =
            id == 0x206 ? job->handleStatusEvent(image) : job->handleDataEvent(image, length);
        if (s)
            eventRecord(s);
        return;
    }
    case 0x208: {
        LockGuard guard(&jobLock_);
        if (initiator_)
            initiator_->sessionDataReady(image);
        return;
    }
    case 0x20A: {
        // The chip half of a Bluetooth clock pair.
        uint64_t chip, bluetooth;
        LockGuard guard(&jobLock_);
        if (pairing_.chipReading(SNX_read<uint64_t>(image, 16 + 8), SNX_get_current_timestamp(),
                                 &chip, &bluetooth))
            rb_.addTimeSyncEvent(chip, bluetooth);
        return;
    }
    case 0x213: {
        VGLGeneralizedRangingJob* waiting = nullptr;
        {
            LockGuard guard(&jobLock_);
            for (uint32_t i = 0; i < kGRJobs && !waiting; ++i)
                if ((grMask_ >> i & 1) && gr_[i].job()->uapOutstanding())
                    waiting = gr_[i].job();
        }
        if (!waiting) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) GR UAP Complete but no candidate jobs found.");
            return;
        }
        const uint16_t status = SNX_read<uint16_t>(image, message_image::kStatus);
        if (status) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) [GR] UAP scheduling failed. Status: %x. Tkt: %d",
                        status, waiting->ticket());
            waiting->uapFailed(status);
        } else {
            waiting->setUapOutstanding(false);
        }
        return;
    }
    case 0x214: {
        const uint16_t session = sessionAt(6);
        if (!scheduler_.ticketForSession(session, &ticket)) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) AppPldEvt| ses_id unknown: %d", session);
            return;
        }
        if (!grJobByTicket(ticket)) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) GR App Payload but no candidate jobs found.");
            return;
        }
        bool converted;
        const uint64_t stamp = chipToVigil(SNX_read<uint64_t>(image, 16 + 12), &converted);
        // The image holds at most 128 bytes: its 16 reserved and 112 of the message.
        const uint32_t bytes = length + 16 < kImageSize ? length + 16 : kImageSize;
        const uint32_t code = 238;
        std::memcpy(payload, &code, 4);
        std::memcpy(payload + 4, &ticket, 2);
        std::memcpy(payload + 6, image, bytes);
        notifyHost(stamp, payload, sizeof payload, 0);
        return;
    }
    default:
        return eventRecord(kSNXErrorGeneral);
    }
}

// --- The Bluetooth link -----------------------------------------------------------------------

void VGLMistralSupervisor::endpointNotificationCallback(SharedMemoryEndpoint* endpoint,
                                                        uint32_t event, SNXArg a, SNXArg b) {
    if (event == 0 && endpoint && endpoint->kind() == 8) {
        spmiClient_ = endpoint;
        return;
    }
    SNXService::endpointNotificationCallback(endpoint, event, a, b);
}

void VGLMistralSupervisor::dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d,
                                           SNXMessageContext* context, SNXArg e) {
    if (context->message != kMsgSpmiData)
        return SNXService::dispatchMessage(a, b, c, d, context, e);
    // Only the endpoint that attached as the Bluetooth link may send these.
    auto* sender = reinterpret_cast<SharedMemoryEndpoint*>(e);
    if (!sender || sender != spmiClient_) {
        SNX_message_complete(context, kRangingErrorBadType, nullptr, 0);
        return;
    }
    const auto* message = reinterpret_cast<const uint8_t*>(a);
    const uint32_t size = message ? static_cast<uint32_t>(b) : 0;
    if (spmiSettings_ & 2)
        logHexDump(message, size);
    if (spmiSettings_ & 4) {
        uint8_t payload[kRangingNotificationSize] = {232};
        const uint32_t kept = size < 64 ? size : 64;
        if (kept)
            std::memcpy(payload + 4, message, kept);
        const uint64_t length = size;
        std::memcpy(payload + 68, &length, 8);
        notifyHost(SNX_get_current_timestamp(), payload, sizeof payload, 0);
    }
    const SNXStatus status =
        (spmiSettings_ & 1) && chipServiceFound ? handleSpmiMessage(message, size) : kSNXSuccess;
    SNX_message_complete(context, status, nullptr, 0);
}

SNXStatus VGLMistralSupervisor::handleSpmiMessage(const uint8_t* message, uint32_t size) {
    if (!message || size <= 2) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Received SPMI message too small: %zu",
                    static_cast<size_t>(size));
        return kSNXErrorBadArgument;
    }
    const uint8_t id = message[0];
    static constexpr uint32_t kMinimum[] = {0, 6, 44, 9, 45};
    if (id < 1 || id > 4) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Unsupported SPMI message msg_id: 0x%x", id);
        return kSNXErrorBadArgument;
    }
    if (size - 3 < kMinimum[id])
        return kSNXErrorBadArgument;
    const uint8_t* payload = message + 3;
    switch (id) {
    case 1: {
        SNX_event_timer_cancel(&bluetoothSync_);
        SNX_event_timer_arm(&bluetoothSync_, 3000000, 0);
        const uint64_t reading =
            BluetoothTimeUs(SNX_read<uint32_t>(payload, 2), SNX_read<uint16_t>(payload));
        uint64_t chip, bluetooth;
        LockGuard guard(&jobLock_);
        if (pairing_.bluetoothReading(reading, SNX_get_current_timestamp(), &chip, &bluetooth))
            rb_.addTimeSyncEvent(chip, bluetooth);
        return kSNXSuccess;
    }
    case 3: {
        uint8_t event[9];
        std::memcpy(event, payload, sizeof event);
        VGLMistralP2PJob* target = nullptr;
        {
            LockGuard guard(&jobLock_);
            for (uint32_t i = 0; i < kP2PJobs && !target; ++i)
                if ((p2pMask_ >> i & 1) && p2p_[i].job()->requiresBluetoothConnectionEventTrigger())
                    target = p2p_[i].job();
        }
        if (target)
            target->handleBluetoothConnectionEvent(event);
        return kSNXSuccess;
    }
    default: {
        offerAdvertisement(message, id);
        return kSNXSuccess;
    }
    }
}

void VGLMistralSupervisor::onBluetoothSyncTimeout() {
    sendHostRecord(RangingRecord(22));
}

uint32_t VGLMistralSupervisor::filterAdvertisement(const RangingAdvertisementElement& element) {
    LockGuard guard(&jobLock_);
    uint64_t address = 0;
    std::memcpy(&address, element.address, 6);
    return element.element[0] == 15 && lists_.isWhitelisted(address) &&
                   !lists_.isBlacklisted(address, SNX_get_current_timestamp())
               ? 0
               : 1;
}

SNXStatus VGLMistralSupervisor::handleData(uint32_t, const void* data, uint32_t size, void*,
                                           SNXReplyDescriptor*) {
    return coex_.handlePacket(static_cast<const uint8_t*>(data), size);
}

void VGLMistralSupervisor::offerAdvertisement(const uint8_t* message, uint8_t id) {
    VGLMistralJob* candidates[1 + kGRJobs] = {};
    uint32_t count = 0;
    {
        LockGuard guard(&jobLock_);
        if (id == 2 && initiator_)
            candidates[count++] = initiator_;
        if (id == 4 && responder_)
            candidates[count++] = responder_;
        for (uint32_t i = 0; i < kGRJobs && count < std::size(candidates); ++i)
            if (grMask_ >> i & 1)
                candidates[count++] = gr_[i].job();
    }
    if (!count)
        return;
    struct Offer {
        VGLMistralSupervisor* self;
        const uint8_t* message;
        uint8_t id;
        VGLMistralJob** candidates;
        uint32_t count;
    } offer{this, message, id, candidates, count};
    RangingWalkAdvertising(
        message + 15, bluetoothCompanyIdentifier,
        [](void* context, const uint8_t* bytes, uint32_t length) {
            auto* o = static_cast<Offer*>(context);
            RangingAdvertisementElement e{};
            e.offsetUs = SNX_read<uint16_t>(o->message, 3);
            e.nativeClock = SNX_read<uint32_t>(o->message, 5);
            std::memcpy(e.address, o->message + 9, 6);
            // The element's own bytes only: never past its structure.
            std::memcpy(e.element, bytes, length < sizeof e.element ? length : sizeof e.element);
            std::memcpy(e.report, o->message + 46, o->id == 4 ? 2 : 1);
            uint64_t address = 0;
            std::memcpy(&address, e.address, 6);
            const uint32_t kind = o->id == 2 ? 0 : 1;
            VGLMistralAdvertisementSelector& selector = o->self->selector_;
            for (uint32_t i = 0; i < o->count; ++i)
                if (o->candidates[i]->wantsAdvertisement(kind, address, e))
                    selector.push(o->candidates[i]);
            VGLMistralJob* chosen = selector.top();
            selector.reset();
            if (!chosen)
                return;
            if (kind == 0)
                chosen->handleAdvertisementSent(e);
            else
                chosen->handleAdvertisementReceived(e);
        },
        &offer);
}

bool VGLMistralSupervisor::computeResponderTiming(RangingResponderTiming* out,
                                                  const RangingAdvertisementElement& element) {
    out->address = 0;
    std::memcpy(&out->address, element.address, 6);
    const uint8_t channel = element.report[1];
    if (channel < 37 || channel > 39) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Invalid BT channel: %d", channel);
        return false;
    }
    // Advertisements go out on channels 37, 38, 39 in turn, 700 µs apart.
    const uint64_t correction = uint64_t{channel - 37u} * 700;
    const uint64_t received = BluetoothTimeUs(element.nativeClock, element.offsetUs);
    if (received < correction) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Time conv failed: timeOfAdvRxUSec too small %llu.",
                    static_cast<unsigned long long>(received));
        return false;
    }
    uint64_t chip;
    if (!convertTime(2, 1, received - correction, &chip)) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) Responder time conversion failed.");
        return false;
    }
    out->start = chip + static_cast<uint64_t>(std::llround((20000 - 1500) * kChipTicksPerUs));
    out->uncertainty = 3000;
    return true;
}

bool VGLMistralSupervisor::scheduleInitiatorUap(const RangingAdvertisementElement& element,
                                                uint16_t session) {
    uint64_t chip;
    if (!convertTime(2, 1, BluetoothTimeUs(element.nativeClock, element.offsetUs), &chip)) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) Initiator time conversion failed.");
        return false;
    }
    if (!handle_.allowedToCommand()) {
        RANGING_LOG(
            kUnit, "",
            "[%s] (%llu) sendScheduleUAPCommand called but _allowedToCommandMistral() is false");
        return false;
    }
    uint8_t command[14] = {0x14, 0x40, 0, 0};
    const uint64_t start = chip + 768000;
    std::memcpy(command + 4, &session, 2);
    std::memcpy(command + 6, &start, 8);
    return handle_.sendCommandFIFO(command, sizeof command) == kSNXSuccess;
}

bool VGLMistralSupervisor::addBlacklistStrike(uint64_t address, uint64_t now) {
    LockGuard guard(&jobLock_);
    return lists_.addBlacklistStrike(address, now);
}

bool VGLMistralSupervisor::removeFromBlacklist(uint64_t address) {
    LockGuard guard(&jobLock_);
    return lists_.removeFromBlacklist(address);
}

bool VGLMistralSupervisor::scheduleGeneralizedUap(uint8_t a, uint16_t session, uint64_t time) {
    if (!handle_.allowedToCommand()) {
        RANGING_LOG(
            kUnit, "",
            "[%s] (%llu) sendScheduleGRUAPCommand called but _allowedToCommandMistral() is false");
        return false;
    }
    uint8_t command[15] = {0x27, 0x40, 0, 0};
    std::memcpy(command + 4, &session, 2);
    command[6] = a;
    std::memcpy(command + 7, &time, 8);
    return handle_.sendCommandFIFO(command, sizeof command) == kSNXSuccess;
}
