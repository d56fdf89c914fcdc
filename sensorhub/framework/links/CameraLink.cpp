// The camera links.

#include "sensorhub/framework/links/CameraLink.h"

#include <cstdio>
#include <cstring>

#include "kit/devices/vm.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

constexpr const char* kTorvex = "Torvex";
constexpr const char* kKestrel = "Kestrel";
constexpr uint16_t kEndpointKind = 2;
constexpr uint32_t kCodeMotion = kCodeMotionSample;
constexpr uint32_t kPingResponse = 128;

CameraLinkService* g_links[CameraLinkService::kLinks] = {};
RunLoop* g_kestrel_loop = nullptr;

struct [[gnu::packed]] RadarWindowRequest {
    uint8_t kind;
    uint64_t reference;
    uint8_t on;
};
static_assert(sizeof(RadarWindowRequest) == 10);

}  // namespace

CameraLinkService* CameraLinkService::byIndex(uint32_t index) {
    return index < kLinks ? g_links[index] : nullptr;
}

void CameraLinkService::systemReady(RunLoop* loop) {
    loop_ = loop ? loop : &gMainRunLoop;
    if (index_ < kLinks)
        g_links[index_] = this;
    link_ = static_cast<InterruptSharedMemoryEndpoint*>(SNX_endpoint_find(kEndpointKind, name()));
    if (partnerName_)
        partner_ = SNX_service_named(partnerName_);
}

void CameraLinkService::endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event,
                                                     SNXArg a, SNXArg b) {
    // The links send explicitly: data notifications are not routed to the endpoint.
    if (event == 1)
        return;
    SNXService::endpointNotificationCallback(target, event, a, b);
}

void CameraLinkService::notifyPeer(void* argument) {
    auto* self = static_cast<CameraLinkService*>(argument);
    if (self->enabled_ && self->doorbellSet_)
        self->doorbells_.Write(Register32{self->doorbellOffset_}, self->doorbellValue_);
}

void CameraLinkService::clearStatistics() {
    sent_ = 0;
    minimumLatency_ = 0xffffffff;
    maximumLatency_ = 0;
}

void CameraLinkService::statistics(void* out) const {
    const LinkStatistics s{sent_, minimumLatency_, maximumLatency_};
    std::memcpy(out, &s, sizeof s);
}

SNXStatus CameraLinkService::send(uint16_t code, uint8_t type, uint16_t tag, const void* payload,
                                  uint32_t length) {
    if (!enabled_ || !link_)
        return kSNXErrorOffline;
    SNXPacketHeader packet;
    SNX_packet_header_init(&packet, packets_++, 0);
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, code, length, type, tag);
    header.timestamp = SNX_get_current_timestamp();
    const SNXIovec pieces[3] = {
        {&packet, sizeof packet}, {&header, sizeof header}, {payload, length}};
    if (!link_->send(record ? record->id : 0, pieces, length ? 3 : 2, 0, 0))
        return kSNXErrorTooLarge;
    if (code == kCodeMotion && length >= 6) {
        const uint32_t latency =
            static_cast<uint32_t>(SNX_get_current_timestamp()) - SNX_read<uint32_t>(payload, 2);
        ++sent_;
        minimumLatency_ = latency < minimumLatency_ ? latency : minimumLatency_;
        maximumLatency_ = latency > maximumLatency_ ? latency : maximumLatency_;
    }
    return kSNXSuccess;
}

SNXStatus CameraLinkService::setupRings(const void* value, uint32_t size) {
    if (size != sizeof(LinkRingSetup))
        return kSNXErrorBadArgument;
    if (link_->hasRing() || link_->interruptSet())
        return SNX_tollgate(kTorvex, 95, kSNXErrorNotReady);
    const auto setup = SNX_read<LinkRingSetup>(value);
    const uint64_t page = vgl::board::kCameraDoorbellPage;
    if (setup.doorbellAddress && (setup.doorbellAddress & ~uint64_t{0xFFF}) != page)
        return SNX_tollgate(kTorvex, 101, kSNXErrorBadArgument);
    if (!setup.outgoingSize && !setup.incomingSize)
        return kSNXSuccess;
    if (setup.doorbellAddress) {
        doorbells_ = PLX_vm_registers(PLX_vm_map_physical(page, vgl::board::kDoorbellPageSize));
        doorbellOffset_ = static_cast<uint32_t>(setup.doorbellAddress & 0xFFF);
        doorbellValue_ = setup.doorbellValue;
        doorbellSet_ = true;
    }
    if (const SNXStatus s =
            link_->setupInterrupt(notifyPeer, this, 0x10000 | (setup.interrupt & 0x3FF)))
        return SNX_tollgate(kTorvex, 134, s);
    if (const SNXStatus s = link_->setupSharedMemory(setup.outgoingRing, setup.outgoingSize,
                                                     setup.incomingRing, setup.incomingSize))
        return SNX_tollgate(kTorvex, 134, s);
    return kSNXSuccess;
}

SNXStatus CameraLinkService::stream(uint32_t on) {
    if (!link_->configured() && !(link_->hasRing() && link_->interruptSet()))
        return SNX_tollgate(kTorvex, 64, kSNXErrorNotReady);
    if (!started_) {
        link_->startOnRunLoop(startLoop());
        started_ = true;
    }
    if (on) {
        if (link_->ringA().shared)
            iop_ringbuffer_reset(&link_->ringA());
        if (link_->ringB().shared)
            iop_ringbuffer_reset(&link_->ringB());
        link_->setEnabled(true);
    } else {
        link_->setEnabled(false);
    }
    enabled_ = on != 0;
    if (!on)
        SNX_service_send_message(record, kMsgEvent, 9, 0, 0, 0, 0);
    return kSNXSuccess;
}

SNXStatus CameraLinkService::setProperty(uint32_t id, const void* value, uint32_t size,
                                         void* client) {
    if (!link_)
        return SNX_tollgate(kTorvex, 56, kSNXErrorAbsent);
    if (id == 53) {
        if (size < 4)
            return kSNXErrorBadArgument;
        LockGuard guard(&lock_);
        disabled_ = SNX_read<uint32_t>(value) != 0;
        if (disabled_ && started_ && enabled_) {
            link_->setEnabled(false);
            enabled_ = false;
        }
        return kSNXSuccess;
    }
    if (disabled_)
        return kSNXErrorNotReady;
    switch (id) {
    case 83:
        clearStatistics();
        return kSNXSuccess;
    case 208:
        if (size < 8)
            return kSNXErrorBadArgument;
        return stream(SNX_read<uint32_t>(value, 4));
    case 211:
        return setupRings(value, size);
    default:
        return linkSetProperty(id, value, size, client);
    }
}

SNXStatus CameraLinkService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 83) {
        if (*size < sizeof(LinkStatistics))
            return kSNXErrorBadArgument;
        statistics(out);
        *size = sizeof(LinkStatistics);
        return kSNXSuccess;
    }
    return linkGetProperty(id, out, size, client);
}

SNXStatus CameraLinkService::linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    return SNXService::getProperty(id, out, size, client);
}

SNXStatus CameraLinkService::linkSetProperty(uint32_t id, const void* value, uint32_t size,
                                             void* client) {
    return SNXService::setProperty(id, value, size, client);
}

SNXStatus CameraLinkService::linkCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    return SNXService::processCommand(message, data, size, reply, replySize);
}

SNXStatus CameraLinkService::linkData(const SNXSubPacketHeader& header, const uint8_t* payload) {
    // The camera's data goes to the clients in one frame: more than a frame holds is refused.
    if (!SNX_notification_fits(header.code, header.length))
        return SNX_tollgate(kTorvex, __LINE__, kSNXErrorTooLarge);
    SNX_service_notify_clients(record, header.code, 0, header.timestamp, payload, header.length);
    return kSNXSuccess;
}

void CameraLinkService::handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) {
    if (event == kEventCameraLink) {
        powerOff(static_cast<uint32_t>(a));
        return;
    }
    SNXService::handleEvent(event, a, b, c, d);
}

SNXStatus CameraLinkService::processCommand(uint32_t message, const void* data, uint32_t size,
                                            void* reply, uint32_t* replySize) {
    switch (message) {
    case 0: {
        ping_.sent = SNX_get_current_timestamp();
        ping_.valid = 0;
        uint8_t payload[4 + 64] = {};
        const uint32_t n = size > 64 ? 64 : size;
        if (n)
            std::memcpy(payload + 4, data, n);
        *replySize = 0;
        return send(0, kSubPacketCommand, nextCommandTag(), payload, 4 + n);
    }
    case kPingResponse: {
        ping_.cameraTime = cameraTime_;
        ping_.received = SNX_get_current_timestamp();
        ping_.valid = 1;
        ping_.length = 0;
        if (size >= 4 && SNX_read<uint32_t>(data) == 0) {
            const uint32_t n = size - 4 > sizeof ping_.data ? sizeof ping_.data : size - 4;
            std::memcpy(ping_.data, static_cast<const uint8_t*>(data) + 4, n);
            ping_.length = static_cast<uint8_t>(n);
        }
        *replySize = 0;
        return kSNXSuccess;
    }
    case 27:
        if (!ping_.valid) {
            *replySize = 0;
            return kSNXErrorNotReady;
        }
        if (*replySize < sizeof ping_)
            return kSNXErrorBadArgument;
        std::memcpy(reply, &ping_, sizeof ping_);
        *replySize = sizeof ping_;
        ping_.valid = 0;
        return kSNXSuccess;
    default:
        return linkCommand(message, data, size, reply, replySize);
    }
}

SNXStatus CameraLinkService::peerPacket(uint32_t message, const void* packet, uint32_t size,
                                        uint32_t, SharedMemoryEndpoint*, SNXMessageContext*) {
    if (size < sizeof(SNXSubPacketHeader))
        return kSNXErrorBadArgument;
    const auto header = SNX_read<SNXSubPacketHeader>(packet);
    const uint8_t* payload = static_cast<const uint8_t*>(packet) + sizeof header;
    if (header.length > size - sizeof header)
        return kSNXErrorBadArgument;
    if (message == kMsgHostResponse) {
        // Messages from 256 on are the framework's own, whose arguments are firmware objects: a
        // response with such a code is not delivered.
        if (header.code >= kMsgEndpointAttach)
            return SNX_tollgate(kTorvex, __LINE__, kSNXErrorUnsupported);
        cameraTime_ = header.timestamp;
        if (header.length < 4)
            return kSNXErrorBadArgument;
        // The bytes after the status word, counted within the response.
        uint8_t reply[kSNXReplyBufferSize];
        uint32_t replySize = sizeof reply;
        return processCommand(header.code, payload + 4, header.length - 4, reply, &replySize);
    }
    return linkData(header, payload);
}

SNXStatus CameraLinkService::handleData(uint32_t, const void* data, uint32_t size, void*,
                                        SNXReplyDescriptor*) {
    // An OIS sample record of the motion processing's OIS gyro stream, one packet each.
    return send(kCodeMotion, kSubPacketData, nextDataTag(), data, size);
}

// torvex.

SNXStatus TorvexService::linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 213) {
        if (!partner_)
            return kSNXErrorAbsent;
        return SNX_service_get_property(partner_, 213, out, size, client);
    }
    return CameraLinkService::linkGetProperty(id, out, size, client);
}

SNXStatus TorvexService::linkSetProperty(uint32_t id, const void* value, uint32_t size,
                                         void* client) {
    if (id == 212 || id == 213) {
        if (!partner_)
            return kSNXErrorAbsent;
        if (id == 212) {
            if (size < 8)
                return kSNXErrorBadArgument;
            return SNX_service_set_property(partner_, 212, static_cast<const uint8_t*>(value) + 4,
                                            4, client);
        }
        return SNX_service_set_property(partner_, 213, value, size, client);
    }
    return CameraLinkService::linkSetProperty(id, value, size, client);
}

// ispcontrol.

SNXStatus IspControlService::linkCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    if (!partner_)
        return kSNXErrorAbsent;
    return SNX_service_command(partner_, message, data, size, reply, replySize);
}

RunLoop* IspControlService::startLoop() {
    return KestrelService::loop() ? KestrelService::loop() : loop_;
}

// ispkestrel.

RunLoop* KestrelService::loop() {
    return g_kestrel_loop;
}

SNXStatus KestrelService::init(RunLoop* runLoop) {
    g_kestrel_loop = RunLoop::create("kestrel", nullptr, 4096, 20);
    if (!g_kestrel_loop)
        return SNX_tollgate(kKestrel, 43, kSNXErrorNoResources);
    return SNXService::init(runLoop);
}

void KestrelService::systemReady(RunLoop* runLoop) {
    CameraLinkService::systemReady(runLoop);
    radar_ = SNX_service_named("prox");
    if (radar_ && !radar_->object)
        radar_ = nullptr;
    control_ = SNX_service_named("torvexcontrol");
}

SNXStatus KestrelService::radarRecord(const uint8_t* report, uint32_t size, RadarStateRecord* out) {
    *out = {};
    if (size < 1)
        return SNX_tollgate(kKestrel, 236, kSNXErrorGeneral);
    switch (report[0]) {
    case 0:
        if (size < 49)
            return SNX_tollgate(kKestrel, 248, kSNXErrorGeneral);
        out->time = SNX_read<uint64_t>(report, 9);
        out->value = SNX_read<uint16_t>(report, 17);
        out->kind = 0;
        return kSNXSuccess;
    case 1:
        if (size < 2)
            return SNX_tollgate(kKestrel, 236, kSNXErrorGeneral);
        out->time = SNX_get_current_timestamp();
        out->kind = 1;
        out->state = report[1];
        return kSNXSuccess;
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus KestrelService::handleData(uint32_t, const void* data, uint32_t size, void*,
                                     SNXReplyDescriptor*) {
    RadarStateRecord r;
    if (const SNXStatus s = radarRecord(static_cast<const uint8_t*>(data), size, &r))
        return s;
    return send(kCodeRadarState, kSubPacketData, nextDataTag(), &r, sizeof r);
}

SNXStatus KestrelService::radarWindow(uint8_t kind, uint8_t on, void* reply, uint32_t* replySize) {
    if (!radar_)
        return SNX_tollgate(kKestrel, 192, kSNXErrorNotReady);
    const RadarWindowRequest request{kind, reinterpret_cast<uintptr_t>(record), on};
    uint8_t answer[kSNXReplyBufferSize];
    uint32_t answerSize = sizeof answer;
    const SNXStatus s =
        SNX_service_command(radar_, 32, &request, sizeof request, answer, &answerSize);
    if (s || !reply) {
        *replySize = 0;
        return s;
    }
    RadarStateRecord r;
    const SNXStatus converted = radarRecord(answer, answerSize, &r);
    if (converted == kSNXErrorUnsupported) {
        *replySize = sizeof r;
        return converted;
    }
    if (converted)
        return converted;
    std::memcpy(reply, &r, sizeof r);
    *replySize = sizeof r;
    return kSNXSuccess;
}

SNXStatus KestrelService::processCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    switch (message) {
    case kMsgAddSource:
        if (g_kestrel_loop && data)
            g_kestrel_loop->addSource(
                const_cast<RunLoopEvent*>(static_cast<const RunLoopEvent*>(data)));
        return kSNXSuccess;
    case kMsgRemoveSource:
        if (g_kestrel_loop && data)
            g_kestrel_loop->removeSource(
                const_cast<RunLoopEvent*>(static_cast<const RunLoopEvent*>(data)));
        return kSNXSuccess;
    default:
        return CameraLinkService::processCommand(message, data, size, reply, replySize);
    }
}

SNXStatus KestrelService::linkCommand(uint32_t message, const void* data, uint32_t size,
                                      void* reply, uint32_t* replySize) {
    const auto torvexCommand = [&](uint32_t what) {
        // The camera's notice to torvexcontrol that it holds or lets go of the radar's windows;
        // the windows themselves reach the radar as the camera's projector payload (code 231).
        if (!control_)
            return;
        const uint32_t request[2] = {what, 1};
        uint32_t none = 0;
        SNX_service_command(control_, 8, request, sizeof request, nullptr, &none);
    };
    switch (message) {
    case 32:
        torvexCommand(kRadarWindowsHeld);
        return radarWindow(0, 1, reply, replySize);
    case 33:
        torvexCommand(kRadarWindowsReleased);
        return radarWindow(0, 0, reply, replySize);
    case 34:
        return radarWindow(1, 1, reply, replySize);
    case 35:
        return radarWindow(1, 0, reply, replySize);
    default:
        return CameraLinkService::linkCommand(message, data, size, reply, replySize);
    }
}

SNXStatus KestrelService::linkData(const SNXSubPacketHeader& header, const uint8_t* payload) {
    if (header.code != kCodeDataNotification)
        return CameraLinkService::linkData(header, payload);
    if (!SNX_notification_fits(kCodeProjectorState, header.length))
        return SNX_tollgate(kKestrel, __LINE__, kSNXErrorTooLarge);
    const uint64_t time = link() ? link()->lastInterrupt() : SNX_get_current_timestamp();
    SNX_service_notify_clients(record, kCodeProjectorState, 0, time, payload, header.length);
    projectorLength_ = header.length > sizeof projector_ ? sizeof projector_ : header.length;
    std::memcpy(projector_, payload, projectorLength_);
    if (debug_) {
        SNX_log(5, kKestrel, __LINE__, "== %s (size=%u) ==", "kestrel_payload", header.length);
        for (uint32_t at = 0; at < header.length; at += 16) {
            char line[16 * 3 + 1] = {};
            for (uint32_t i = 0; i < 16 && at + i < header.length; ++i)
                std::snprintf(line + 3 * i, 4, "%02x ", payload[at + i]);
            SNX_log(5, kKestrel, __LINE__, "%08x: %s", at, line);
        }
    }
    if (header.kind() == kSubPacketAcknowledged) {
        const uint32_t status = 0;
        return send(static_cast<uint16_t>(header.code | kSNXResponseBit), kSubPacketAcknowledgement,
                    header.tag, &status, sizeof status);
    }
    return kSNXSuccess;
}

SNXStatus KestrelService::linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 74) {
        if (*size < projectorLength_)
            return kSNXErrorBadArgument;
        std::memcpy(out, projector_, projectorLength_);
        *size = projectorLength_;
        return kSNXSuccess;
    }
    return CameraLinkService::linkGetProperty(id, out, size, client);
}

SNXStatus KestrelService::linkSetProperty(uint32_t id, const void* value, uint32_t size,
                                          void* client) {
    if (id == 73) {
        if (size < 4)
            return kSNXErrorBadArgument;
        debug_ = SNX_read<uint32_t>(value) != 0;
        return kSNXSuccess;
    }
    return CameraLinkService::linkSetProperty(id, value, size, client);
}

void KestrelService::powerOff(uint32_t value) {
    if (value != 0)
        return;
    if (radar_) {
        SNX_service_send_message(radar_, kMsgEvent, 9, 0, 0, 0, 0);
        uint32_t none = 0;
        radarWindow(0, 0, nullptr, &none);
        radarWindow(1, 0, nullptr, &none);
    }
    const uint64_t payload[2] = {SNX_get_current_timestamp(), 0};
    SNX_service_notify_clients(record, kCodeProjectorState, 0, payload[0], payload, sizeof payload);
}

// torvexcontrol.

SNXStatus TorvexControlService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 74: {
        CameraLinkService* link = CameraLinkService::byIndex(2);
        if (!link)
            return kSNXErrorBadArgument;
        return SNX_service_get_property(link->record, 74, out, size, client);
    }
    case 83: {
        if (*size < 48)
            return kSNXErrorBadArgument;
        std::memset(out, 0, 48);
        for (uint32_t i = 0; i < CameraLinkService::kLinks; ++i)
            if (CameraLinkService* link = CameraLinkService::byIndex(i))
                link->statistics(static_cast<uint8_t*>(out) + 12 * i);
        *size = 48;
        return kSNXSuccess;
    }
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus TorvexControlService::setProperty(uint32_t id, const void* value, uint32_t size,
                                            void* client) {
    switch (id) {
    case 208:
    case 211:
    case 212: {
        if (size < 4)
            return kSNXErrorBadArgument;
        CameraLinkService* link = CameraLinkService::byIndex(SNX_read<uint32_t>(value));
        if (!link)
            return kSNXErrorBadArgument;
        return SNX_service_set_property(link->record, id, value, size, client);
    }
    case 53:
        return kSNXSuccess;
    case 73: {
        CameraLinkService* link = CameraLinkService::byIndex(2);
        if (!link)
            return kSNXErrorBadArgument;
        return SNX_service_set_property(link->record, 73, value, size, client);
    }
    case 83:
        for (uint32_t i = 0; i < CameraLinkService::kLinks; ++i)
            if (CameraLinkService* link = CameraLinkService::byIndex(i))
                link->clearStatistics();
        return kSNXSuccess;
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

SNXStatus TorvexControlService::processCommand(uint32_t message, const void* data, uint32_t size,
                                               void* reply, uint32_t* replySize) {
    if (message == 0 || message == 27) {
        if (size < 1)
            return kSNXErrorBadArgument;
        CameraLinkService* link = CameraLinkService::byIndex(static_cast<const uint8_t*>(data)[0]);
        if (!link)
            return kSNXErrorBadArgument;
        if (message == 0)
            return SNX_service_command(link->record, 0, static_cast<const uint8_t*>(data) + 1,
                                       size - 1, reply, replySize);
        return SNX_service_command(link->record, 27, data, size, reply, replySize);
    }
    if (message == 8) {
        // The radar windows' camera switch: {u32 48 (the camera holds the radar's state) or 49
        // (it let go), u32 1}, sent by ispkestrel for the camera's commands 32 and 33 and open to
        // the host on "misc". It is acknowledged and changes nothing here: the radar takes its
        // quiet windows from the projector payload that ispkestrel hands its data clients.
        // Anything else is refused.
        if (replySize)
            *replySize = 0;
        if (size != 8)
            return kSNXErrorBadArgument;
        const uint32_t what = SNX_read<uint32_t>(data);
        if (what != kRadarWindowsHeld && what != kRadarWindowsReleased)
            return kSNXErrorBadArgument;
        return kSNXSuccess;
    }
    return SNXService::processCommand(message, data, size, reply, replySize);
}
