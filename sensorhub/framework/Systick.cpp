// The systick service and its clients.

#include "sensorhub/framework/Systick.h"

#include "kit/devices/platform.h"
#include "sensorhub/framework/sensors/NimbusSensor.h"

SystickService* SystickService::instance = nullptr;

SystickService* SystickService::get() {
    if (!instance)
        PLX_abort("systick service is not available");
    return instance;
}

void SystickService_setSuspended(bool resume, uint32_t bit) {
    if (SystickService::instance)
        SystickService::instance->setSuspended(resume ? 1 : 0, bit);
}

void SystickService::systemReady(RunLoop* runLoop) {
    loop = runLoop ? runLoop : &gMainRunLoop;
    if (endpoint)
        SNX_service_unregister_endpoint_callback(record, reinterpret_cast<SNXArg>(endpoint),
                                                 reinterpret_cast<SNXArg>(endpoint));
    LockGuard guard(&lock);
    for (SystickClient* c = head; c; c = c->next)
        c->init(loop);
}

void SystickService::handleEvent(uint32_t event, SNXArg a, SNXArg b, SNXArg c, SNXArg d) {
    if (event == kEventPropertyChanged) {
        propertyChanged(a, b, c, d);
        return;
    }
    if (event != kEventSampleNotice || !a)
        return;
    const uint64_t t = *reinterpret_cast<const uint64_t*>(a);
    auto* sensor = reinterpret_cast<SNXServiceRecord*>(d);
    for (SystickClient* client = head; client; client = client->next) {
        if (!client->key || client->key != sensor || client->mode != SystickClient::kSensorDriven)
            continue;
        client->lastSample = SNX_get_current_timestamp();
        if (client->deadline > t && !(client->flags & SystickClient::kTickAtNextSample))
            continue;
        client->flags &= static_cast<uint8_t>(~SystickClient::kTickAtNextSample);
        client->tick(t);
    }
}

void SystickService::propertyChanged(SNXArg a, SNXArg b, SNXArg, SNXArg d) {
    if (a != 64 || !b)
        return;
    const uint32_t s = *reinterpret_cast<const uint32_t*>(b);
    auto* sensor = reinterpret_cast<SNXServiceRecord*>(d);
    for (SystickClient* client = head; client; client = client->next)
        if (client->key == sensor)
            client->setInterval(s);
}

void SystickService::setSuspended(uint32_t resume, uint32_t bit) {
    if (!resume) {
        suspended.fetch_or(bit);
        for (SystickClient* c = head; c; c = c->next)
            c->setActive(0);
        return;
    }
    if ((suspended.fetch_and(~bit) & ~bit) == 0)
        for (SystickClient* c = head; c; c = c->next)
            c->setActive(1);
}

void SystickService::add(SystickClient* client) {
    for (SystickClient* c = head; c; c = c->next)
        if (c == client)
            return;
    client->next = nullptr;
    *last = client;
    last = &client->next;
}

// Clients.

void SystickClient::init(RunLoop* loop) {
    if (initialised)
        return;
    initialised = 1;
    SNX_timer_init(&tickTimer);
    tickTimer.init(tickTimerExpired, this);
    SNX_timer_init(&watchdog);
    watchdog.init(watchdogExpired, this);
    loop->addSource(&tickTimer);
    loop->addSource(&watchdog);
    watchdog.interval = kWatchdogInterval;
    watchdog.periodic = 0;
}

void SystickClient::start(void (*tick)(void*, uint64_t), void (*modeChange)(void*, uint8_t),
                          void* context, SNXServiceRecord* sensor, uint64_t intervalUs,
                          uint8_t clientFlags, uint8_t repeating) {
    if (!tick || !intervalUs)
        SNX_panic_with_location("SystickClient", __LINE__, intervalUs);
    SystickService* service = SystickService::get();
    {
        LockGuard guard(&service->lock);
        if (service->loop)
            init(service->loop);
        tickCallback = tick;
        modeCallback = modeChange;
        argument = context;
        sensorInterval = kUnknownInterval;
        configuredMode = kOwnTimer;
        service->add(this);
        if (service->suspended.load() == 0)
            setActive(1);
    }
    key = sensor;
    interval = intervalUs;
    repeat = repeating;
    state = 1;
    flags = clientFlags;
    uint32_t s = sensorInterval;
    if (s == kUnknownInterval) {
        s = 0;
        uint32_t size = 4;
        if (!key || SNX_service_get_property(key, 64, &s, &size, nullptr) != kSNXSuccess)
            s = 0;
    }
    setInterval(s);
    scheduleNext(SNX_get_current_timestamp());
    pet();
}

void SystickClient::setInterval(uint32_t s) {
    sensorInterval = s;
    if (state != 1)
        return;
    if (s != 0 && interval >= s) {
        if (flags & kTickWhenSensorDriven)
            flags |= kTickAtNextSample;
        mode = kSensorDriven;
        SNX_timer_stop(&tickTimer);
    } else if (configuredMode == kSensorDriven) {
        mode = kSensorDriven;
        SNX_timer_stop(&tickTimer);
    } else if (configuredMode == kOwnTimer) {
        mode = kOwnTimer;
        tickTimer.interval = interval;
        tickTimer.periodic = repeat;
        SNX_timer_start(&tickTimer);
    } else {
        mode = kStopped;
        SNX_timer_stop(&tickTimer);
    }
    if (modeCallback)
        modeCallback(argument, mode);
    const uint64_t half = s / 2;
    deadline = mode == kSensorDriven ? nominalDeadline - (interval < half ? interval : half)
                                     : nominalDeadline;
}

void SystickClient::scheduleNext(uint64_t time) {
    nominalDeadline = time + interval;
    const uint64_t half = sensorInterval == kUnknownInterval ? 0 : sensorInterval / 2;
    deadline = mode == kSensorDriven ? nominalDeadline - (interval < half ? interval : half)
                                     : nominalDeadline;
}

void SystickClient::pet() {
    if (!watchdogActive || !(flags & kWatchdog))
        return;
    lastPet = SNX_get_current_timestamp();
    SNX_timer_stop(&watchdog);
    SNX_timer_start(&watchdog);
}

void SystickClient::tick(uint64_t time) {
    if (state != 1)
        return;
    state = repeat;
    pet();
    scheduleNext(time);
    tickCallback(argument, time);
}

void SystickClient::setActive(uint32_t active) {
    if (!active) {
        watchdogActive = 0;
        if (initialised)
            SNX_timer_stop(&watchdog);
        return;
    }
    watchdogActive = 1;
    if ((flags & kWatchdog) && initialised)
        SNX_timer_start(&watchdog);
}

void SystickClient::tickTimerExpired(void* client, RunLoopCallbackEvent*) {
    auto* c = static_cast<SystickClient*>(client);
    c->tick(c->deadline);
}

void SystickClient::watchdogExpired(void* client, RunLoopCallbackEvent*) {
    SNX_service_broadcast(kEventSystickWatchdog, 0, 0, 0,
                          reinterpret_cast<SNXArg>(SystickService::instance->record));
    PLX_abort("Systick Watchog %p not pet!", client);
}
