#pragma once

// The application service "SNXApp": global properties (banner, log settings, power holds,
// relays to other services), test and maintenance commands, and the time spent in the kit's power
// states. Also the "wakehint" service.

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/sensors/snxaggext.h"

class NimbusApp final : public SNXService {
public:
    void dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                         SNXArg e) override;
    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    void (*hook)(bool flag) = nullptr;

    struct PowerAccounting {
        uint64_t last = 0;
        uint64_t nap = 0;
        uint64_t running = 0;
        uint32_t napEntries = 0;
        uint32_t runningEntries = 0;
        uint32_t argument = 33;
        bool started = false;
    };
    const PowerAccounting& power() const { return power_; }
    uint32_t holdState() const { return hold_; }
    uint32_t cpuHolds() const { return cpuHolds_; }

private:
    static void powerTransition(void* self, uint32_t oldState, uint32_t newState);
    static void scheduledWake(void* self, RunLoopCallbackEvent*);
    static void requestDramEvent(void* self, RunLoopCallbackEvent*);
    static void releaseDramEvent(void* self, RunLoopCallbackEvent*);
    static uint32_t busyWait(void* self);
    static void dramGranted(void* self);
    static void dramTest(void* self);
    void requestDram();
    SNXStatus setModes(uint32_t bits);
    SNXStatus placeBusyWait(const void* data, uint32_t size);

    SNXTimer wake_;
    SNXTimer panic_;
    SNXEventTimer load_;
    SNXTimer dramRequest_;
    SNXTimer dramRelease_;
    SNXServiceRecord* busyService_ = nullptr;
    uint32_t busyLength_ = 0;
    uint8_t busyMasked_ = 0;
    PowerAccounting power_;
    uint32_t hold_ = 0;
    uint32_t cpuHolds_ = 0;
    SNXServiceRecord* haptics_ = nullptr;
    uint32_t dramHold_ = 0;
    uint32_t modes_ = 0;
    RunLoop* loop_ = nullptr;
};

// "wakehint": its report descriptor, and the aggregated statistics through its extension.
class WakeHintService final : public SNXService {
public:
    SNXStatus getPropertyByName(const char* name, void* out, uint32_t* size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
};

// The identification banner: kit and firmware versions, modules, identification texts.
uint32_t VGL_build_banner(char* buffer, uint32_t size);
