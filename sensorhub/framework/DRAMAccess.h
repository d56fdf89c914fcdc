#pragma once

// Access to the application processor's DRAM: the holders of the DRAM segment, run-loop sources
// that ask for DRAM and run their client once it is granted, the program's one-shot request, the
// host force-wake votes and the wake hint.

#include <atomic>
#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace DRAMAccess {
void acquire();
void release();
// The kit's power-transition callback.
void powerTransition(void* context, uint32_t oldState, uint32_t newState);
uint32_t holders();
bool mapped();
bool voted();
// The image's DRAM segment: its link-time virtual start and length (0: none in this image).
void setSegment(uint64_t virtualStart, uint64_t length);
}  // namespace DRAMAccess

class DRAMRunLoopEventSource {
public:
    enum State : uint32_t { kIdle = 0, kRequested = 1, kGranted = 2 };

    void init();
    void setCallback(uint32_t (*callback)(void* argument), void* argument);
    void request();
    void release();
    RunLoopEvent& event() { return event_; }
    State state() const { return state_; }
    uint8_t autoRelease = 1;

private:
    static void granted(void* source);
    static uint32_t perform(void* source);

    RunLoopEvent event_;
    VGLDramCallback grant_ = {};
    uint32_t (*callback_)(void*) = nullptr;
    void* argument_ = nullptr;
    State state_ = kIdle;
};

// The one-shot request on the program's own source.
void SNX_request_dram(void (*callback)(void* argument), void* argument, uint8_t autoRelease);
inline void SNX_request_dram_default(void (*callback)(void* argument), void* argument) {
    SNX_request_dram(callback, argument, 1);
}
void SNX_release_dram();
DRAMRunLoopEventSource* SNX_dram_source();
void SNX_dram_init(RunLoop* loop);

SNXStatus SNX_ap_force_wake(uint32_t on);

// Hands out host-wake client types to the endpoints.
class ClientIdManager {
public:
    uint32_t take();
    uint64_t handedOut() const { return next_.load(); }
    std::atomic<uint64_t> next_{0};
    uint64_t capacity = 15;
};

// The power-state manager "ap_force_wake": force-wake votes of the endpoints.
class PSM {
public:
    static constexpr uint32_t kClientTypes = 15;

    static PSM* instance();
    static void setPowerState(uint32_t clientType, uint32_t request);
    void countClient(uint32_t clientType, uint32_t request);
    uint32_t takeClientId() { return ids.take(); }
    // The counts of the ids handed out so far, each read under the lock (property 223).
    SNXStatus readCounts(uint8_t* out, uint32_t* size);

    PLX_lock lock;
    int8_t netRefCount = 0;
    int8_t counts[kClientTypes] = {};
    SNXStatus (*powerState)(uint32_t on) = SNX_ap_force_wake;
    const char* name = "ap_force_wake";
    ClientIdManager ids;
};

// A notice on the "wakehint" service: every data client gets a code-196 packet.
void SNX_wake_hint();
