#pragma once

// The "profile" service: trace events from up to 14 profilers, queued in its own memory and
// copied from time to time into a ring that the host provides in its DRAM.

#include <atomic>
#include <cstdint>

#include "kit/devices/transient.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

class SharedMemoryEndpoint;
class ProfileService;

// A fixed-size element ring; one slot always stays free.
struct CircularQueue {
    uint8_t* storage = nullptr;
    uint32_t elementSize = 0;
    uint32_t capacity = 0;  // Bytes.
    uint32_t write = 0;
    uint32_t read = 0;

    // 0 when full (and no overwrite); with overwrite the oldest element is dropped first.
    uint32_t push(const void* element, bool overwrite);
    bool pop(void* element);
    void* reserve(bool overwrite);
    uint32_t count() const;
    bool empty() const { return write == read; }
    void reset() { write = read = 0; }
};

// The 48-byte trace record, the queue's element and the host ring's.
struct ProfileRecord {
    uint32_t code;
    uint32_t sequence;
    uint64_t timestamp;
    uint32_t arguments[6];
    uint8_t undefined[8];
};
static_assert(sizeof(ProfileRecord) == 48);

struct ProfileConfigRecord {
    uint32_t profiler;
    uint32_t event;
    uint32_t command;  // 0 set the mask, 1 clear it, 2 clear all after a reset.
    uint32_t mask;
    uint8_t rest[36];
};
static_assert(sizeof(ProfileConfigRecord) == 52);

uint32_t Profile_next_sequence();
uint32_t Profile_sequence();

class Profiler {
public:
    Profiler(uint32_t index, uint32_t events, uint32_t* masks)
        : index_(index), events_(events), masks_(masks) {}

    virtual void reset();
    virtual void hook() {}
    virtual SNXStatus configure(const ProfileConfigRecord* record);
    virtual uint32_t report(ProfileConfigRecord* records, uint32_t capacity);
    virtual SNXStatus init(RunLoop*, uint8_t*, uint64_t*) { return kSNXSuccess; }
    virtual SNXStatus start(RunLoop*) { return kSNXSuccess; }
    virtual SNXStatus command(const void* data, uint32_t size, void* reply, uint32_t* replySize);
    virtual SNXStatus apply(const ProfileConfigRecord*) { return kSNXSuccess; }
    virtual void fill(ProfileConfigRecord*) {}

    // One record into the service's queue; more than 6 arguments stop the program.
    void emit(uint32_t code, uint32_t sequence, uint64_t timestamp, uint32_t count,
              const uint32_t* arguments);
    void emitBytes(uint32_t code, uint64_t value, const void* bytes, uint32_t length);
    bool enabled(uint32_t event, uint32_t bit) const {
        return anyMask_ && event < events_ && (masks_[event] >> bit & 1);
    }
    uint32_t mask(uint32_t event) const { return event < events_ ? masks_[event] : 0; }
    uint32_t events() const { return events_; }
    uint32_t index() const { return index_; }
    uint32_t anyMask() const { return anyMask_; }
    ProfileService* service = nullptr;

protected:
    ~Profiler() = default;
    void recompute();

    uint32_t anyMask_ = 0;
    uint32_t index_;
    uint32_t events_;
    uint32_t* masks_;
};

// Profiler 10: why Vigil woke the host.
class WakeProfiler final : public Profiler {
public:
    static constexpr uint32_t kReasons = 35;
    WakeProfiler() : Profiler(10, 1, &mask_) {}
    void recordWake(uint32_t reason, const void* endpoint);
    SNXStatus command(const void* data, uint32_t size, void* reply, uint32_t* replySize) override;
    uint32_t count(uint32_t reason) const { return reason < kReasons ? counters_[reason] : 0; }

private:
    uint32_t mask_ = 0;
    uint32_t counters_[kReasons] = {};
};
void WakeProfiler_record(uint32_t reason, const void* endpoint);

// Profiler 7: the trace points of the audio routing.
class AudioRoutingProfiler final : public Profiler {
public:
    AudioRoutingProfiler() : Profiler(7, 11, masks_) {}
    SNXStatus start(RunLoop* loop) override;
    void hook() override;
    SNXStatus apply(const ProfileConfigRecord* record) override;
    void recordEvent(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);

private:
    uint32_t masks_[11] = {};
    SNXService* routing_ = nullptr;
    SNXService* mux_ = nullptr;
    SNXService* arc_ = nullptr;
    SNXService* speaker_ = nullptr;
    uint8_t pending_[2] = {};
    ProfileRecord records_[2] = {};
};

// A profiler that only holds masks for its owner's trace points (6, 12 and 13).
class MaskProfiler final : public Profiler {
public:
    MaskProfiler(uint32_t index, uint32_t events) : Profiler(index, events, masks_) {}

private:
    uint32_t masks_[8] = {};
};

class ProfileService final : public SNXService {
public:
    static constexpr uint32_t kProfilers = 14;
    static constexpr uint64_t kHeapSize = 0x18000;

    static ProfileService* instance();
    static Profiler* getProfiler(uint32_t index);
    static void trace(uint32_t traceClass, uint32_t event, uint64_t timestamp, uint32_t count, ...);
    static uint64_t timestamp();

    void registerProfiler(Profiler* profiler);
    void push(const ProfileRecord& record);
    void flush();
    void requestDrain();
    void dispatchProfilers();
    void resetProfilers();
    // 1 applied, 0 refused (and every profiler reset).
    uint32_t configure(const char* text, uint32_t pass);
    uint32_t queued() const;

    SNXStatus init(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    uint32_t mode = 0;

private:
    static uint32_t drain(void* self);
    static void flushTimerExpired(void* self, RunLoopCallbackEvent*);
    static void powerTransition(void* self, uint32_t oldState, uint32_t newState);
    void checkThreshold();

    uint32_t threshold_ = 0;
    uint32_t effectiveThreshold_ = 0;
    CircularQueue queue_;
    uint8_t flag_ = 0;
    Profiler* profilers_[kProfilers] = {};
    uint8_t* heap_ = nullptr;
    uint64_t heapRemaining_ = 0;
    RunLoopEvent panic_;
    const char* configuration_ =
        "7:5:1,7:6:1,6:0:1ff,6:1:1ff,6:2:1ff,0:5:1,c:0:ff,c:1:ff,c:2:ff,c:3:ff,d:0:ff,d:1:ff";
    DRAMRunLoopEventSource dram_;
    SNXTimer flushTimer_;
    uint64_t deadline_ = ~uint64_t{0};
    bool ringActive_ = false;
    uint8_t* ring_ = nullptr;
    PLX_transient* ringMapping_ = nullptr;
    uint32_t ringCapacity_ = 0;
    uint32_t ringSize_ = 0;
    bool offsetValid_ = false;
    int64_t offset_ = 0;
};
