// The board management unit link.

#include "sensorhub/framework/links/BMU.h"

#include <cstring>

#include "kit/devices/gpio.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/abi/camera_link.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

constexpr const char* kFile = "BMU";
constexpr uint16_t kEndpointKind = 4;

struct [[gnu::packed]] KeyHead {
    uint8_t operation;
    uint8_t zero0;
    uint8_t length;
    uint8_t zero1;
    uint32_t key;
};
static_assert(sizeof(KeyHead) == 8);

}  // namespace

// bmu.

SNXStatus BMUService::start(RunLoop* loop) {
    SNX_timer_init(&timer_);
    timer_.init(timerExpired, this);
    (loop ? loop : &gMainRunLoop)->addSource(&timer_);
    return kSNXSuccess;
}

void BMUService::systemReady(RunLoop*) {
    SNX_service_find_by_name("compass", &compass_);
    SNX_service_find_by_name("qva", &motion_);
    if (compass_ && !compass_->object)
        compass_ = nullptr;
    if (motion_ && !motion_->object)
        motion_ = nullptr;
    uint8_t packed[12];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("%s service ready!!\n"), binlog_pack_str(packed, "bmu"));
}

SNXStatus BMUService::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    if (id == 208)
        return kSNXErrorUnsupported;
    return SNXService::setProperty(id, value, size, client);
}

void BMUService::endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event,
                                              SNXArg a, SNXArg b) {
    if (event == 1)
        return;
    SNXService::endpointNotificationCallback(target, event, a, b);
}

void BMUService::setDoorbell(uint32_t offset, uint32_t value) {
    doorbells_ = PLX_vm_registers(
        PLX_vm_map_physical(vgl::board::kBmuDoorbellPage, vgl::board::kDoorbellPageSize));
    doorbellOffset_ = offset;
    doorbellValue_ = value;
    doorbellSet_ = true;
}

void BMUService::notifyPeer(void* argument) {
    auto* self = static_cast<BMUService*>(argument);
    if (self->doorbellSet_)
        self->doorbells_.Write(Register32{self->doorbellOffset_}, self->doorbellValue_);
}

void BMUService::dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                                 SNXArg e) {
    // A key request carries a function to call when it completes: only the firmware's own
    // senders, which name the service's record as the client, make one. From the unit, the host
    // or a relay it is refused.
    if (context->message == 32 && (!record || e != reinterpret_cast<SNXArg>(record))) {
        SNX_message_complete(context, SNX_tollgate(kFile, __LINE__, kSNXErrorNotPermitted), nullptr,
                             0);
        return;
    }
    SNXService::dispatchMessage(a, b, c, d, context, e);
}

SNXStatus BMUService::processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize) {
    if (message != 32)
        return SNXService::processCommand(message, data, size, reply, replySize);
    if (size < sizeof(BMUKeyRequest))
        return kSNXErrorBadArgument;
    BMUKeyRequest request;
    std::memcpy(&request, data, sizeof request);
    *replySize = 0;
    {
        LockGuard guard(&lock_);
        if (count_ < kQueue) {
            queue_[count_++] = request;
            sendNext();
            return kSNXSuccess;
        }
    }
    SNX_tollgate(kFile, 611, kSNXErrorTooLarge);
    if (request.completion)
        request.completion(request.argument, kSNXErrorTooLarge, nullptr, 0);
    return kSNXSuccess;
}

void BMUService::sendNext() {
    if (!count_ || busy_)
        return;
    if (!ready_) {
        if (!waiting_) {
            waiting_ = true;
            timer_.interval = kReadyTimeout;
            timer_.periodic = 0;
            SNX_timer_start(&timer_);
        }
        return;
    }
    busy_ = true;
    const BMUKeyRequest& r = queue_[0];
    const uint32_t length = r.length > 8 ? 8 : static_cast<uint32_t>(r.length);
    inFlightTag_ = tags_++;
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, 32, sizeof(KeyHead) + length, kSubPacketCommand,
                              inFlightTag_);
    const KeyHead head{static_cast<uint8_t>(r.write ? 17 : 16), 0, static_cast<uint8_t>(r.length),
                       0, r.key};
    timer_.interval = kAnswerTimeout;
    timer_.periodic = 0;
    SNX_timer_start(&timer_);
    const SNXIovec pieces[3] = {{&header, sizeof header}, {&head, sizeof head}, {r.value, length}};
    if (endpoint && endpoint->adapter())
        endpoint->adapter()->send(record, 0, 0, pieces, length ? 3 : 2);
}

void BMUService::completeRequest(const uint8_t* answer, uint32_t length, bool timedOut) {
    LockGuard guard(&lock_);
    if (!busy_)
        return;
    SNX_timer_cancel(&timer_);
    busy_ = false;
    const BMUKeyRequest r = queue_[0];
    uint32_t status = kSNXSuccess;
    const uint8_t* value = nullptr;
    uint32_t valueLength = 0;
    if (timedOut) {
        status = kSNXErrorTimeout;
    } else if (length < 1 || answer[0] != 0) {
        status = kSNXErrorGeneral;
    } else if (!r.write) {
        const uint32_t n = length >= 3 ? answer[2] : 0;
        // The value as far as the answer holds it.
        valueLength = length >= 8 ? (n < length - 8 ? n : length - 8) : 0;
        value = valueLength ? answer + 8 : nullptr;
    }
    if (r.completion)
        r.completion(r.argument, status, value, valueLength);
    for (uint32_t i = 1; i < count_; ++i)
        queue_[i - 1] = queue_[i];
    --count_;
    sendNext();
}

void BMUService::timerExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<BMUService*>(argument);
    if (self->waiting_) {
        self->readyTimedOut();
        return;
    }
    self->completeRequest(nullptr, 0, true);
}

// A host that has no use for the unit never opens its link. What waited for it fails as timed
// out and the rest of the firmware runs on; a later request waits again, and a link that comes
// up after all serves it.
void BMUService::readyTimedOut() {
    BMUKeyRequest failed[kQueue];
    uint32_t n;
    {
        LockGuard guard(&lock_);
        waiting_ = false;
        n = count_;
        for (uint32_t i = 0; i < n; ++i)
            failed[i] = queue_[i];
        count_ = 0;
    }
    SNX_log(3, kFile, __LINE__, "BMU-VGL Link failed to be ready in time");
    SNX_tollgate(kFile, __LINE__, kSNXErrorTimeout);
    for (uint32_t i = 0; i < n; ++i)
        if (failed[i].completion)
            failed[i].completion(failed[i].argument, kSNXErrorTimeout, nullptr, 0);
}

void BMUService::linkReady() {
    uint8_t none[2];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("BMU endpoint ready"), binlog_pack_empty(none));
    SNX_service_broadcast(kEventBmuLink, 1, reinterpret_cast<SNXArg>(record), 0, 0);
    LockGuard guard(&lock_);
    ready_ = true;
    waiting_ = false;
    SNX_timer_cancel(&timer_);
    sendNext();
}

void BMUService::chargePath(const uint8_t* payload, uint32_t length) {
    if (!compass_)
        return;
    if (length != 17) {
        SNX_tollgate(kFile, 354, kSNXErrorBadArgument);
        return;
    }
    const uint64_t first = SNX_read<uint64_t>(payload);
    const uint64_t second = SNX_read<uint64_t>(payload, 8);
    const uint8_t path = payload[16];
    uint64_t forwarded;
    if (path == 1) {
        forwarded = first;
    } else if (path == 0 || path == 2) {
        forwarded = 0;
    } else {
        SNX_tollgate(kFile, 365, kSNXErrorBadArgument);
        uint8_t packed[8];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("unknown charge path %u"),
                       binlog_pack_u32(packed, path));
        return;
    }
    SNX_service_set_property(compass_, 213, &forwarded, 8, this);
    SNX_service_set_property(compass_, 218, &second, 8, this);
    if (motion_)
        SNX_service_set_property(motion_, 214, payload, 17, this);
}

void BMUService::keyEvent(const uint8_t* payload, uint32_t length) {
    if (length >= 3 && SNX_read<uint16_t>(payload) == 3 && payload[2] == 0) {
        auto& gpio = gVGLGpio[0].methods_as<plx_gpio_methods>();
        for (uint32_t pin : {0u, 5u, 6u, 32u, 33u})
            gpio.configure(&gVGLGpio[0], pin, 0x10040B, nullptr);
        PLX_domain_call(&gVGLPowerManager, PLX_DOMAIN_SET_STATE, 49, 0);
    }
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, 33, sizeof(KeyHead), kSubPacketCommand, tags_++);
    const KeyHead head{17, 0, 0, 0, kAcknowledgeKey};
    const SNXIovec pieces[2] = {{&header, sizeof header}, {&head, sizeof head}};
    if (endpoint && endpoint->adapter())
        endpoint->adapter()->send(record, 0, 0, pieces, 2);
}

SNXStatus BMUService::peerPacket(uint32_t message, const void* packet, uint32_t size, uint32_t,
                                 SharedMemoryEndpoint*, SNXMessageContext*) {
    if (size < sizeof(SNXSubPacketHeader))
        return kSNXSuccess;
    const auto header = SNX_read<SNXSubPacketHeader>(packet);
    const uint8_t* payload = static_cast<const uint8_t*>(packet) + sizeof header;
    const uint32_t length = header.length <= size - sizeof header ? header.length : 0;
    if (message == kMsgHostResponse) {
        // Only the answer to the request in flight completes it: a late answer to one that
        // timed out must not complete the next.
        if (busy_ && header.tag == inFlightTag_)
            completeRequest(payload, length, false);
        return kSNXSuccess;
    }
    switch (header.code) {
    case kCodeBmuLinkReady:
        linkReady();
        break;
    case kCodeBmuChargePath:
        chargePath(payload, length);
        break;
    case kCodeBmuKeyEvent:
        keyEvent(payload, length);
        break;
    default:
        break;
    }
    return kSNXSuccess;
}

// bmu-control.

void BMUControlService::systemReady(RunLoop* loop) {
    link_ = static_cast<InterruptSharedMemoryEndpoint*>(SNX_endpoint_find(kEndpointKind, "bmu"));
    loop_ = loop ? loop : &gMainRunLoop;
    if (SNXServiceRecord* r = SNX_service_named("bmu"))
        bmu_ = static_cast<BMUService*>(r->object);
    uint8_t packed[12];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("%s service ready!!\n"),
                   binlog_pack_str(packed, "bmu-control"));
}

SNXStatus BMUControlService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 209) {
        if (link_ && link_->started())
            return SNX_tollgate(kFile, 147, kSNXErrorGeneral);
        return SNX_tollgate(kFile, 155, kSNXErrorNoMemory);
    }
    return SNXService::getProperty(id, out, size, client);
}

SNXStatus BMUControlService::setProperty(uint32_t id, const void* value, uint32_t size,
                                         void* client) {
    switch (id) {
    case 208: {
        if (!link_ || !link_->interruptSet() || !link_->hasRing())
            return SNX_tollgate(kFile, 64, kSNXErrorGeneral);
        if (size < 1)
            return kSNXErrorBadArgument;
        if (!link_->started())
            link_->startOnRunLoop(loop_);
        on_ = *static_cast<const uint8_t*>(value);
        if (on_)
            link_->setEnabled(true);
        return kSNXSuccess;
    }
    case 209: {
        if (size != sizeof(LinkRingSetup))
            return SNX_tollgate(kFile, 83, kSNXErrorBadArgument);
        if (!link_ || !bmu_ || link_->interruptSet() || link_->hasRing() || link_->started())
            return SNX_tollgate(kFile, 84, kSNXErrorGeneral);
        const auto setup = SNX_read<LinkRingSetup>(value);
        link_->setupInterrupt(BMUService::notifyPeer, bmu_, 0x10000 | (setup.interrupt & 0x3FF));
        if (!setup.outgoingSize && !setup.incomingSize)
            return kSNXSuccess;
        if (const SNXStatus s = link_->setupSharedMemory(setup.outgoingRing, setup.outgoingSize,
                                                         setup.incomingRing, setup.incomingSize))
            return SNX_tollgate(kFile, 109, s);
        if (setup.doorbellAddress >> 12 == vgl::board::kBmuDoorbellPage >> 12)
            bmu_->setDoorbell(static_cast<uint32_t>(setup.doorbellAddress & 0xFFF),
                              setup.doorbellValue);
        else
            SNX_tollgate(kFile, 519, kSNXErrorBadArgument);
        return kSNXSuccess;
    }
    case 210: {
        if (size != 8)
            return SNX_tollgate(kFile, 120, kSNXErrorBadArgument);
        VGL_target_set_bmu_gpio(SNX_read<uint16_t>(value, 4), SNX_read<uint32_t>(value), nullptr,
                                nullptr);
        return kSNXSuccess;
    }
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}
