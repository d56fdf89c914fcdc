#pragma once

// "ttw", the touch wake service: the touch controller's messages become input reports to the
// host, wake hints and tap statistics; the radar's presence ("prox") and the motion state ("qva")
// set the mode and level of the controller's outgoing message.

#include <cstdint>
#include <functional>

#include "kit/endpoints/statreport.h"
#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/proximity/touch/TouchSerialLink.h"

// What the service sends out: host reports, wake hints and aggregate statistics.
struct TouchWakeHost {
    virtual ~TouchWakeHost() = default;
    virtual void notify(uint32_t tag, const void* data, uint32_t size) = 0;
    virtual void wakeHint() = 0;
    // An aggregate statistic of the service's own record (key, value).
    virtual void statistic(uint32_t key, uint32_t value) = 0;
    // A channel of the statistics endpoint.
    virtual SNXStatus addChannel(const PLX_statreport_descriptor& descriptor) = 0;
};

// The host path of the running system: data notifications of the service's record, the
// framework's wake hint, command 5 of its aggregate statistics, the statistics endpoint.
class SNXTouchWakeHost final : public TouchWakeHost {
public:
    void bind(SNXServiceRecord* record) { record_ = record; }
    void notify(uint32_t tag, const void* data, uint32_t size) override;
    void wakeHint() override;
    void statistic(uint32_t key, uint32_t value) override;
    SNXStatus addChannel(const PLX_statreport_descriptor& descriptor) override;

private:
    SNXServiceRecord* record_ = nullptr;
};

// Side information from another service; its state reaches a consumer through publish, on the
// run loop.
class VGLTouchDataSource {
public:
    using Consumer = std::function<void(const void* data, uint32_t size)>;

    virtual ~VGLTouchDataSource() = default;
    // Without a run loop the state is published at once.
    virtual void attach(SNXServiceRecord* record, RunLoop* loop);
    virtual void connect() {}
    virtual SNXStatus data(const void*, uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus command(uint64_t, uint64_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus query(const void*, uint32_t) { return kSNXErrorUnsupported; }
    virtual void publish() = 0;

    void setConsumer(Consumer consumer) { consumer_ = std::move(consumer); }
    bool isSet() const { return set_; }
    bool enabled() const { return enabled_; }
    uint32_t state() const { return state_; }
    // Publishes again (a wake request).
    void signal();

protected:
    // Marks the state set and publishes it, unless it was set already to the same value.
    void setState(uint32_t state, bool always = false);

    RunLoopEvent event_{};
    SNXServiceRecord* source_ = nullptr;
    SNXServiceRecord* owner_ = nullptr;
    PLX_lock lock_;
    bool set_ = false;
    bool enabled_ = false;
    uint32_t state_ = 0;
    Consumer consumer_;

private:
    static uint32_t run(void* self);
    bool attached_ = false;
};

// "prox": bit 0 of the detection state of its 0xa0 reports; publishes one byte.
class VGLTouchProxSource final : public VGLTouchDataSource {
public:
    void connect() override;
    SNXStatus command(uint64_t kind, uint64_t value) override;
    void publish() override;
    // A record notified by "prox".
    void received(const void* data, uint32_t size);

private:
    static void callback(SNXArg argument, SNXServiceRecord* record, const void* header,
                         uint32_t headerLength, const void* data, uint32_t length, uint32_t flags);
};

// "qva": the motion state 0, 1 or 2 from its 3-byte data; publishes a u32.
class VGLTouchMotionSource final : public VGLTouchDataSource {
public:
    VGLTouchMotionSource() { state_ = 2; }
    void connect() override;
    SNXStatus data(const void* data, uint32_t size) override;
    SNXStatus command(uint64_t kind, uint64_t value) override;
    void publish() override;
};

class VGLTouchService final : public SNXService {
public:
    static constexpr uint32_t kCounters = 10;
    // Counter indices.
    enum : uint32_t {
        kReceivedWake = 0,
        kReceivedSilent = 1,
        kReceivedPosition = 2,
        kSentMode = 3,
        kSentLevel = 4,
        kReceivedGesture = 6,
        kReceivedQuery = 7,
        kReceivedState = 9,
    };
    // The properties.
    enum : uint32_t {
        kSourceCommandProperty = 209,
        kSilentProperty = 211,
        kWakeEnableProperty = 212,
        kBoardConfigProperty = 213,
        kLinkSlot2Property = 214,
    };

    VGLTouchService(TouchSerialLink* link, VGLTouchDataSource* const* sources, uint32_t count,
                    TouchWakeHost* host);

    SNXStatus init(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;

    // The link's callbacks.
    void wakeRequest();
    void silent();
    void position(uint16_t x, uint16_t y);
    void gesture(uint16_t x, uint16_t y);
    void query(uint16_t a, uint16_t b);
    void stateChange(uint8_t a, uint8_t value);

    // The statistics channels' identifiers: "00VGLTCH" and "01VGLTCH" read as big-endian u64.
    static constexpr uint64_t kSentChannel = 0x3030'56474C'544348;
    static constexpr uint64_t kReceivedChannel = 0x3031'56474C'544348;

    uint64_t sent(uint32_t index);
    uint64_t received(uint32_t index);
    bool wakeEnabled() const { return wakeEnable_ != 0; }

private:
    bool addChannels();
    void modeHook(const void* data, uint32_t size);
    void levelHook(const void* data, uint32_t size);
    void count(uint64_t* counters, uint32_t index);
    void point(uint8_t id, uint16_t x, uint16_t y);
    SNXStatus offerQuery(const void* data, uint32_t size);

    TouchSerialLink* link_;
    VGLTouchDataSource* const* sources_;
    uint32_t sourceCount_;
    TouchWakeHost* host_;
    SNXServiceRecord* statistics_ = nullptr;
    uint8_t wakeEnable_ = 0;
    PLX_lock counterLock_;
    uint64_t sent_[kCounters] = {};
    uint64_t received_[kCounters] = {};
};
