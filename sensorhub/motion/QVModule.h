#pragma once

// The scaffolding of the motion library: 35 publish/subscribe event channels with one lock each,
// listeners that keep a copy of what is published and run their handler later on their own run
// loop, watchers told when the demand for a channel's data changes, sample histories that
// consumers read by sequence number, and the motion modules that the motion service attaches to
// its run loop and offers every host command to.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/motion/QVUtilities.h"

class QVSNXService;
class QVEventListener;
struct QVEventWatcher;

// What travels on each channel; the payload's layout belongs to its producer.
enum QVChannel : uint32_t {
    kQVChannelGyroBias = 0,
    kQVChannelActivity = 1,
    kQVChannelClassifierOutput = 2,
    kQVChannelDeviceMotionHistory = 3,
    kQVChannelDeviceMotionSample = 4,
    kQVChannelWakeReasons = 5,
    kQVChannelGyroPeriod = 6,
    kQVChannelAccelHistory = 7,
    kQVChannelConfigure = 8,
    kQVChannelPressureBiasFit = 9,
    kQVChannelVisualLocalization = 10,
    kQVChannelOnBodyParameters = 11,
    kQVChannelBasebandSpeed = 12,
    kQVChannelIspSettings = 13,
    kQVChannelProperty214 = 14,
    kQVChannelProperty215 = 15,
    kQVChannelOnBodyDecision = 16,
    kQVChannelCompassCalibration = 17,
    kQVChannelClassifierBroadcast = 18,
    kQVChannelElevation = 19,
    kQVChannelClassifierState = 20,
    kQVChannelStepCount = 21,
    kQVChannelMotionContext = 22,
    kQVChannelMagnetometerHistory = 23,
    kQVChannelCourseFix = 24,
    kQVChannelPressureHistory = 25,
    kQVChannelPressureResult = 26,
    kQVChannelFastAccelHistory = 27,
    kQVChannelFilteredGyroHistory = 28,
    kQVChannelFilteredPressureHistory = 29,
    kQVChannelUnfed30 = 30,
    kQVChannelStepRecord = 31,
    kQVChannelGyroHistory = 32,
    kQVChannelDecisionFeatures = 33,
    kQVChannelUnfed34 = 34,
    kQVChannelCount = 35,
};

struct QVEventChannel {
    PLX_lock lock;
    QVEventListener* listeners = nullptr;  // Most recently linked first.
    QVEventWatcher* watchers = nullptr;
};
static_assert(sizeof(QVEventChannel) == 24);

extern QVEventChannel gQVEventChannels[kQVChannelCount];
inline QVEventChannel* QV_channel(uint32_t index) {
    return &gQVEventChannels[index];
}

// Calls every listener's delivery with the payload, under the channel's lock. A delivery only
// copies and signals; it must not block or publish on the same channel.
void QV_publish(QVEventChannel* channel, const void* payload);

class QVEventListener {
public:
    enum : uint8_t { kActive = 1, kSignalled = 2 };

    explicit QVEventListener(QVEventChannel* c) : channel(c) {}
    QVEventListener(const QVEventListener&) = delete;

    // Runs under the channel lock when something is published.
    virtual void deliver(const void* payload) = 0;

    // Sets the handler and links the listener into its channel; the owner adds `event` to a run
    // loop before the handler can run.
    void setCallback(RunLoopCallback callback, void* argument);
    // Active: counts as demand and is woken. Passive: woken, but asks for nothing.
    void enable() { setFlags(kActive | kSignalled); }
    void enablePassive() { setFlags(kSignalled); }
    void disable() { setFlags(0); }
    void setEnabled(bool on) { on ? enable() : disable(); }
    bool isActive();

    RunLoopEvent event;
    uint8_t flags = 0;
    QVEventChannel* channel;
    QVEventListener* next = nullptr;

protected:
    ~QVEventListener() = default;
    // Signals the handler when the listener is woken.
    void wake();

private:
    void setFlags(uint8_t bits);
};

// The standard listener: keeps a copy of the first Size bytes of the last payload.
template <size_t Size>
class QVMailboxListener final : public QVEventListener {
public:
    using QVEventListener::QVEventListener;
    void deliver(const void* payload) override {
        std::memcpy(mailbox, payload, Size);
        wake();
    }
    // The last payload, copied out under the channel lock.
    void read(void* out) {
        LockGuard guard(&channel->lock);
        std::memcpy(out, mailbox, Size);
    }
    // The first sizeof(T) bytes of the last payload: a value narrower than the mailbox.
    template <typename T>
    T read() {
        static_assert(sizeof(T) <= Size);
        T value;
        LockGuard guard(&channel->lock);
        std::memcpy(&value, mailbox, sizeof value);
        return value;
    }

    uint8_t mailbox[Size] = {};
};

// A listener that keeps nothing: its handler reads a history.
class QVSignalListener final : public QVEventListener {
public:
    using QVEventListener::QVEventListener;
    void deliver(const void*) override { wake(); }
};

struct QVEventWatcher {
    explicit QVEventWatcher(QVEventChannel* c) : channel(c) {}
    void setCallback(RunLoopCallback callback, void* argument);
    // Listeners of the channel that ask for data.
    uint32_t countActive();

    RunLoopEvent event;
    QVEventChannel* channel;
    QVEventWatcher* next = nullptr;
};

// A producer's ring of recent samples, published on its channel; consumers read it by position.
template <typename T, uint32_t N>
struct QVSampleHistory {
    explicit QVSampleHistory(QVEventChannel* c) : channel(c) {}

    // Stores the sample and publishes it, under the channel lock.
    void push(const T& sample) {
        LockGuard guard(&channel->lock);
        ring.push(sample);
        ++published;
        for (QVEventListener* l = channel->listeners; l; l = l->next)
            l->deliver(&ring.newest());
    }

    QVEventChannel* channel;
    uint64_t published = 0;
    QVRing<T, N> ring;
};

// A consumer's position in a history.
struct QVHistoryReader {
    uint64_t position = 0;

    // Copies the next `batch` samples when that many are there; a reader that fell behind by
    // more than the ring resumes at the oldest sample held.
    template <typename T, uint32_t N>
    bool read(QVSampleHistory<T, N>& history, T* out, uint32_t batch = 1) {
        LockGuard guard(&history.channel->lock);
        if (history.published - position < batch)
            return false;
        int64_t index = static_cast<int64_t>(history.ring.count) -
                        static_cast<int64_t>(history.published) + static_cast<int64_t>(position);
        if (index < 0) {
            index = 0;
            position = history.published - history.ring.count;
            if (history.ring.count < batch)
                return false;
        }
        for (uint32_t i = 0; i < batch; ++i)
            out[i] = history.ring.at(static_cast<uint32_t>(index) + i);
        position += batch;
        return true;
    }
    template <typename T, uint32_t N>
    uint64_t available(QVSampleHistory<T, N>& history) {
        LockGuard guard(&history.channel->lock);
        return history.published - position;
    }
};

// A host command as the motion service queues it and hands it to every module.
constexpr uint32_t kQVCommandEntrySize = 284;

class QVModule {
public:
    QVModule() = default;
    QVModule(const QVModule&) = delete;

    // Once, at the motion service's start, on the "qva" run loop.
    virtual void attach(RunLoop* loop, QVSNXService* service) = 0;
    // Every accepted host command, whatever its code; byte 0 is the code.
    virtual void handleCommand(const uint8_t*) {}

    QVModule* next = nullptr;

protected:
    ~QVModule() = default;
};

// The module list, from the last linked module to the first.
extern QVModule* gQVModules;
void QV_link_module(QVModule* module);
