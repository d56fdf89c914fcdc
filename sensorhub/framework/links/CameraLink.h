#pragma once

// The links with the camera firmware: one ring pair per link in memory that the host sets up, each
// an interrupt endpoint served by one link service. torvex carries motion samples to the camera,
// ispcontrol the camera's commands (bus transfers go to the I2C service), ispkestrel the
// projector state and the radar-coexistence commands. The host configures and switches them
// through torvexcontrol.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "platform/registers.h"
#include "sensorhub/abi/camera_link.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

class InterruptSharedMemoryEndpoint;

class CameraLinkService : public SNXService {
public:
    static constexpr uint32_t kLinks = 4;

    CameraLinkService(uint32_t index, const char* partner) : index_(index), partnerName_(partner) {}

    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    SNXStatus peerPacket(uint32_t message, const void* packet, uint32_t size, uint32_t flags,
                         SharedMemoryEndpoint* from, SNXMessageContext* context) override;
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event, SNXArg a,
                                      SNXArg b) override;
    bool forwardsToEndpoint() const override { return false; }

    // Sends one sub-packet to the camera: 0, 0xe00002d7 when the stream is off, 0xe00002db
    // when the ring refused it.
    SNXStatus send(uint16_t code, uint8_t type, uint16_t tag, const void* payload, uint32_t length);
    void clearStatistics();
    void statistics(void* out) const;
    uint32_t index() const { return index_; }
    InterruptSharedMemoryEndpoint* link() const { return link_; }
    bool enabled() const { return enabled_; }

    // The service of a link by index, null for an absent one.
    static CameraLinkService* byIndex(uint32_t index);

protected:
    ~CameraLinkService() = default;
    virtual SNXStatus linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client);
    virtual SNXStatus linkSetProperty(uint32_t id, const void* value, uint32_t size, void* client);
    virtual SNXStatus linkCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                  uint32_t* replySize);
    virtual SNXStatus linkData(const SNXSubPacketHeader& header, const uint8_t* payload);
    virtual void powerOff(uint32_t value) {}
    virtual RunLoop* startLoop() { return loop_; }
    void handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) override;

    uint16_t nextCommandTag() { return commandTags_++; }
    uint16_t nextDataTag() { return dataTags_++; }

    SNXServiceRecord* partner_ = nullptr;
    RunLoop* loop_ = nullptr;

private:
    static void notifyPeer(void* self);
    SNXStatus setupRings(const void* value, uint32_t size);
    SNXStatus stream(uint32_t on);

    uint32_t index_;
    const char* partnerName_;
    InterruptSharedMemoryEndpoint* link_ = nullptr;
    PLX_lock lock_{};
    bool enabled_ = false;
    bool disabled_ = false;
    bool started_ = false;
    bool doorbellSet_ = false;
    uint32_t doorbellOffset_ = 0;
    uint32_t doorbellValue_ = 0;
    RegisterBlock doorbells_;
    uint16_t packets_ = 0;
    uint16_t dataTags_ = 0;
    uint16_t commandTags_ = 0;
    uint32_t sent_ = 0;
    uint32_t minimumLatency_ = 0xffffffff;
    uint32_t maximumLatency_ = 0;
    PingRecord ping_{};
    uint64_t cameraTime_ = 0;
};

// The motion link: OIS samples to the camera, and its motion-data-rate property.
class TorvexService final : public CameraLinkService {
public:
    TorvexService() : CameraLinkService(0, "qva") {}

protected:
    SNXStatus linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus linkSetProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
};

// The camera's command link: its bus transfers go to the I2C service.
class IspControlService final : public CameraLinkService {
public:
    IspControlService() : CameraLinkService(1, "i2c") {}

protected:
    SNXStatus linkCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                          uint32_t* replySize) override;
    RunLoop* startLoop() override;
};

// The projector and radar-coexistence link, with its own thread.
class KestrelService final : public CameraLinkService {
public:
    KestrelService() : CameraLinkService(2, nullptr) {}

    SNXStatus init(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;

    // A radar-service report as the 24-byte record: kind 0 or 1, else unsupported.
    static SNXStatus radarRecord(const uint8_t* report, uint32_t size, RadarStateRecord* out);

    static RunLoop* loop();

protected:
    SNXStatus linkGetProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus linkSetProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus linkCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                          uint32_t* replySize) override;
    SNXStatus linkData(const SNXSubPacketHeader& header, const uint8_t* payload) override;
    void powerOff(uint32_t value) override;

private:
    SNXStatus radarWindow(uint8_t kind, uint8_t on, void* reply, uint32_t* replySize);

    SNXServiceRecord* radar_ = nullptr;
    SNXServiceRecord* control_ = nullptr;
    uint8_t debug_ = 0;
    uint8_t projector_[32] = {};
    uint32_t projectorLength_ = 0;
};

// The host's front for the links, on the "misc" endpoint.
class TorvexControlService final : public SNXService {
public:
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
};
