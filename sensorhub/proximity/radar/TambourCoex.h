#pragma once

// The radar and the camera's structured-light projector must not be active at once. The camera
// announces projector sessions and the windows between its pulses; the coexistence manager keeps
// what was announced, places the next scan inside a window while a session is on, and lets the
// scan's result be discarded when the scan did not lie inside one. The test projector makes the
// same announcements on a timer of its own. Times are µs of the system timer.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/radar.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

class TambourKestrelCoexManager {
public:
    static constexpr uint64_t kStartMargin = 350;
    static constexpr uint64_t kReserve = 2000;
    static constexpr uint64_t kSpacing = 10300;

    struct Session {
        uint8_t on, type, kept[6];
        uint64_t lastOn, lastOff, period;
    };
    struct Window {
        uint8_t open, kept[7];
        uint64_t openTime, closeTime, plannedEnd;
    };
    struct Period {
        uint64_t p, start;
        uint32_t count, kept;
    };
    static_assert(sizeof(Session) == 32 && sizeof(Window) == 32 && sizeof(Period) == 24);

    void init(SNXTimer* timer);
    // Registers for the camera's projector records, as the client `self`.
    void setup(SNXServiceRecord* self);
    void setSession(bool on, uint8_t type, uint64_t time, uint64_t period);
    void setWindow(bool open, uint64_t time, uint64_t duration);
    bool sessionOn();
    // The window rule for a scan from t1 to t2; an accepted scan is counted.
    bool accept(uint64_t t1, uint64_t t2);
    // Places the next scan while a session is on, for the mode's period and the scan's duration.
    void schedule(uint64_t period, uint64_t duration);
    RadarCoexistenceSnapshot snapshot();
    void storeSnapshot() { snapshot_ = snapshot(); }
    const RadarCoexistenceSnapshot& lastSnapshot() const { return snapshot_; }

private:
    static void onRecord(SNXArg self, SNXServiceRecord*, const void* header, uint32_t,
                         const void* data, uint32_t length, uint32_t);
    void fire();

    PLX_lock lock_{};
    SNXTimer* timer_ = nullptr;
    Session session_{};
    Window window_{};
    Period period_{};
    uint64_t duration_ = 0;
    RadarCoexistenceSnapshot snapshot_{};
};

// The test projector of report 0x60: sessions and windows at a rate and duty of its own.
class DummyKestrelDriver {
public:
    void init(TambourKestrelCoexManager* coex);
    // {enable, session type, rate in Hz, open duty in percent}.
    SNXStatus configure(const uint8_t* value);

private:
    static void expired(void* self, RunLoopCallbackEvent*);
    void tick();

    TambourKestrelCoexManager* coex_ = nullptr;
    RunLoop* loop_ = nullptr;
    SNXTimer timer_{};
    bool enabled_ = false;
    bool open_ = false;
    uint8_t type_ = 0;
    uint64_t period_ = 0;
    uint64_t openDuration_ = 0;
    uint64_t openedAt_ = 0;
};
