#include "sensorhub/proximity/touch/VGLTouchService.h"

#include <cstring>

#include "sensorhub/abi/radar.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/Utilities.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/proximity/touch/TouchWake.h"

using namespace touch;

namespace {

constexpr uint8_t kDetectionReport = 0xa0;
// The motion codes of the level report, by state.
constexpr uint8_t kLevelCodes[3] = {0, 1, 2};

struct [[gnu::packed]] SourceCommand {
    uint64_t kind;
    uint64_t value;
};
static_assert(sizeof(SourceCommand) == 16);

SNXStatus reply_bytes(void* out, uint32_t* size, const void* value, uint32_t length) {
    if (!out || !size || *size < length)
        return kSNXErrorBadArgument;
    std::memcpy(out, value, length);
    *size = length;
    return kSNXSuccess;
}

}  // namespace

void SNXTouchWakeHost::notify(uint32_t tag, const void* data, uint32_t size) {
    SNX_service_notify_data(record_, tag, SNX_get_current_timestamp(), data, size);
}

void SNXTouchWakeHost::wakeHint() {
    SNX_wake_hint();
}

void SNXTouchWakeHost::statistic(uint32_t key, uint32_t value) {
    const uint32_t payload[2] = {key, value};
    static_cast<void>(SNX_service_command(record_, 5, payload, sizeof payload));
}

SNXStatus SNXTouchWakeHost::addChannel(const PLX_statreport_descriptor& descriptor) {
    return PLX_statreport_add_channel(descriptor) == PLX_OK ? kSNXSuccess : kSNXErrorGeneral;
}

void VGLTouchDataSource::attach(SNXServiceRecord* record, RunLoop* loop) {
    owner_ = record;
    if (loop) {
        event_.init(run, this);
        event_.attach(loop);
        attached_ = true;
    }
    enabled_ = true;
}

uint32_t VGLTouchDataSource::run(void* self) {
    static_cast<VGLTouchDataSource*>(self)->publish();
    return 0;
}

void VGLTouchDataSource::signal() {
    if (attached_)
        event_.signal();
    else
        publish();
}

void VGLTouchDataSource::setState(uint32_t state, bool always) {
    {
        LockGuard guard(&lock_);
        if (set_ && state_ == state && !always)
            return;
        set_ = true;
        state_ = state;
    }
    signal();
}

void VGLTouchProxSource::connect() {
    if (!SNX_service_find_by_name("prox", &source_))
        return;
    if (const SNXStatus s = SNX_service_register_data_callback(
            source_, callback, reinterpret_cast<SNXArg>(this), reinterpret_cast<SNXArg>(owner_)))
        SNX_panic_with_location("VGLTouchDataSource", 75, s);
}

void VGLTouchProxSource::callback(SNXArg argument, SNXServiceRecord*, const void*, uint32_t,
                                  const void* data, uint32_t length, uint32_t) {
    reinterpret_cast<VGLTouchProxSource*>(argument)->received(data, length);
}

void VGLTouchProxSource::received(const void* data, uint32_t size) {
    // The detection state's low byte follows the report's 16-byte header.
    constexpr uint32_t kState = offsetof(RadarStateReport, state);
    if (size <= kState || static_cast<const uint8_t*>(data)[0] != kDetectionReport)
        return;
    setState(static_cast<const uint8_t*>(data)[kState] & 1);
}

SNXStatus VGLTouchProxSource::command(uint64_t kind, uint64_t value) {
    if (kind != 1)
        return kSNXErrorUnsupported;
    setState(value != 0);
    return kSNXSuccess;
}

void VGLTouchProxSource::publish() {
    const uint8_t byte = static_cast<uint8_t>(state_);
    if (consumer_)
        consumer_(&byte, sizeof byte);
}

void VGLTouchMotionSource::connect() {
    SNX_service_find_by_name("qva", &source_);
}

SNXStatus VGLTouchMotionSource::data(const void* data, uint32_t size) {
    if (size != 3)
        return kSNXErrorUnsupported;
    const auto* b = static_cast<const uint8_t*>(data);
    if (b[2] == 2 && b[0] == 5)
        setState(1);
    else if (b[2] == 2 && b[0] != 0)
        setState(0);
    else
        setState(2);
    return kSNXSuccess;
}

SNXStatus VGLTouchMotionSource::command(uint64_t kind, uint64_t value) {
    if (kind != 0)
        return kSNXErrorUnsupported;
    if (value <= 2)
        setState(static_cast<uint32_t>(value), true);
    return kSNXSuccess;
}

void VGLTouchMotionSource::publish() {
    const uint32_t state = state_;
    if (consumer_)
        consumer_(&state, sizeof state);
}

VGLTouchService::VGLTouchService(TouchSerialLink* link, VGLTouchDataSource* const* sources,
                                 uint32_t count, TouchWakeHost* host)
    : link_(link), sources_(sources), sourceCount_(count), host_(host) {
    // The radar's source sets the mode, the motion source the level.
    if (count > 0)
        sources[0]->setConsumer([this](const void* d, uint32_t s) { modeHook(d, s); });
    if (count > 1)
        sources[1]->setConsumer([this](const void* d, uint32_t s) { levelHook(d, s); });
}

SNXStatus VGLTouchService::init(RunLoop* loop) {
    if (const SNXStatus status = SNXService::init(loop))
        return status;
    if (!addChannels())
        return kSNXErrorGeneral;
    statistics_ = record;
    TouchSerialLink::Callbacks callbacks{
        .wakeRequest = [this] { wakeRequest(); },
        .silent = [this] { silent(); },
        .position = [this](uint16_t x, uint16_t y) { position(x, y); },
        .gesture = [this](uint16_t x, uint16_t y) { gesture(x, y); },
        .query = [this](uint16_t a, uint16_t b) { query(a, b); },
        .stateChange = [this](uint8_t a, uint8_t v) { stateChange(a, v); },
    };
    if (!link_->init(loop, std::move(callbacks)))
        return kSNXErrorGeneral;
    for (uint32_t i = 0; i < sourceCount_; ++i)
        sources_[i]->attach(record, loop);
    return kSNXSuccess;
}

bool VGLTouchService::addChannels() {
    // Category 4 in the descriptor's top byte, unit 0; ten named values each.
    constexpr uint64_t kDescriptor = uint64_t{4} << 56;
    PLX_statreport_descriptor d{.group = "VGLTouchService",
                                .unit = 0,
                                .descriptor = kDescriptor,
                                .entry_count = kCounters,
                                .kind = PLX_STATREPORT_NAMED,
                                .argument = this};
    d.id = kSentChannel;
    d.name = "Sent Message";
    d.value = [](void* self, uint32_t index, uint64_t*) {
        return static_cast<VGLTouchService*>(self)->sent(index);
    };
    if (host_->addChannel(d) != kSNXSuccess)
        return false;
    d.id = kReceivedChannel;
    d.name = "Received Message";
    d.value = [](void* self, uint32_t index, uint64_t*) {
        return static_cast<VGLTouchService*>(self)->received(index);
    };
    return host_->addChannel(d) == kSNXSuccess;
}

void VGLTouchService::systemReady(RunLoop*) {
    for (uint32_t i = 0; i < sourceCount_; ++i)
        sources_[i]->connect();
}

SNXStatus VGLTouchService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case kBoardConfigProperty: {
        const uint32_t value = VGL_get_target()->getBoardConfigValue();
        return reply_bytes(out, size, &value, sizeof value);
    }
    case kWakeEnableProperty:
        return reply_bytes(out, size, &wakeEnable_, 1);
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus VGLTouchService::setProperty(uint32_t id, const void* value, uint32_t size,
                                       void* client) {
    switch (id) {
    case kSourceCommandProperty: {
        if (size != sizeof(SourceCommand))
            return kSNXErrorBadArgument;
        SourceCommand c;
        std::memcpy(&c, value, sizeof c);
        for (uint32_t i = 0; i < sourceCount_; ++i)
            if (const SNXStatus s = sources_[i]->command(c.kind, c.value);
                s != kSNXErrorUnsupported)
                return s;
        return kSNXErrorUnsupported;
    }
    case kSilentProperty:
        silent();
        return kSNXSuccess;
    case kWakeEnableProperty:
        if (size != 1)
            return kSNXErrorBadArgument;
        wakeEnable_ = static_cast<const uint8_t*>(value)[0] != 0;
        link_->setAutoSend(wakeEnable_);
        return kSNXSuccess;
    case kLinkSlot2Property:
        if (size != 4)
            return kSNXErrorBadArgument;
        link_->slot2(SNX_read<uint32_t>(value));
        return kSNXSuccess;
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

SNXStatus VGLTouchService::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (capacity < kReportDescriptorSize)
        return kSNXErrorOverrun;
    std::memcpy(out, kReportDescriptor, kReportDescriptorSize);
    *size = kReportDescriptorSize;
    return kSNXSuccess;
}

SNXStatus VGLTouchService::handleData(uint32_t, const void* data, uint32_t size, void*,
                                      SNXReplyDescriptor*) {
    for (uint32_t i = 0; i < sourceCount_; ++i)
        if (const SNXStatus s = sources_[i]->data(data, size); s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

void VGLTouchService::count(uint64_t* counters, uint32_t index) {
    LockGuard guard(&counterLock_);
    ++counters[index];
}

uint64_t VGLTouchService::sent(uint32_t index) {
    LockGuard guard(&counterLock_);
    return index < kCounters ? sent_[index] : 0;
}

uint64_t VGLTouchService::received(uint32_t index) {
    LockGuard guard(&counterLock_);
    return index < kCounters ? received_[index] : 0;
}

void VGLTouchService::point(uint8_t id, uint16_t x, uint16_t y) {
    host_->wakeHint();
    TouchPointReport r{.id = id, .touching = 1, .x = x, .y = ReflectY(y)};
    host_->notify(kReportTag, &r, sizeof r);
    r.touching = 0;
    host_->notify(kReportTag, &r, sizeof r);
}

void VGLTouchService::wakeRequest() {
    count(received_, kReceivedWake);
    for (uint32_t i = 0; i < sourceCount_; ++i)
        if (sources_[i]->enabled() && sources_[i]->isSet())
            sources_[i]->signal();
}

void VGLTouchService::silent() {
    count(received_, kReceivedSilent);
    const TouchByteReport r{.id = touch::kSilentReport, .value = 1};
    host_->notify(kReportTag, &r, sizeof r);
}

void VGLTouchService::position(uint16_t x, uint16_t y) {
    count(received_, kReceivedPosition);
    if (const int region = TapRegion(x, ReflectY(y)); region >= 0)
        host_->statistic(kRegionStatistic, static_cast<uint32_t>(region) << 16);
    point(kTapReport, x, y);
}

void VGLTouchService::gesture(uint16_t x, uint16_t y) {
    count(received_, kReceivedGesture);
    point(kGestureReport, x, y);
}

SNXStatus VGLTouchService::offerQuery(const void* data, uint32_t size) {
    for (uint32_t i = 0; i < sourceCount_; ++i)
        if (const SNXStatus s = sources_[i]->query(data, size); s != kSNXErrorUnsupported)
            return s;
    return kSNXErrorUnsupported;
}

void VGLTouchService::query(uint16_t a, uint16_t b) {
    count(received_, kReceivedQuery);
    const uint16_t values[2] = {a, b};
    static_cast<void>(offerQuery(values, sizeof values));
}

void VGLTouchService::stateChange(uint8_t, uint8_t value) {
    count(received_, kReceivedState);
    static_cast<void>(offerQuery(&value, 1));
}

void VGLTouchService::modeHook(const void* data, uint32_t size) {
    if (size < 1)
        return;
    link_->setMode(static_cast<const uint8_t*>(data)[0]);
    count(sent_, kSentMode);
}

void VGLTouchService::levelHook(const void* data, uint32_t size) {
    if (size != sizeof(uint32_t))
        return;
    const uint32_t state = SNX_read<uint32_t>(data);
    if (state >= sizeof kLevelCodes)
        return;
    const uint8_t code = kLevelCodes[state];
    const TouchByteReport r{.id = kLevelReport, .value = code};
    host_->notify(0, &r, sizeof r);
    link_->setLevel(code);
    count(sent_, kSentLevel);
}
