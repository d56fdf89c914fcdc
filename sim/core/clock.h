#pragma once

// Virtual time. The simulator owns time: nothing in it sleeps or reads the wall clock, so that a
// run repeats exactly. One firmware instruction is one nanosecond.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace sim {

// Nanoseconds of virtual time since the chip was made.
using Time = uint64_t;

constexpr Time Nanoseconds(uint64_t n) {
    return n;
}
constexpr Time Microseconds(uint64_t n) {
    return n * 1000;
}
constexpr Time Milliseconds(uint64_t n) {
    return n * 1000'000;
}
constexpr Time Seconds(uint64_t n) {
    return n * 1000'000'000;
}

// The chip's time and its queue of events. Events due at the same time run in the order in which
// they were scheduled.
class Clock {
public:
    using EventId = uint64_t;
    using Action = std::function<void()>;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    Time now() const { return now_; }

    // Schedules `action` at `when`, which must not lie in the past.
    EventId At(Time when, Action action);
    EventId After(Time delay, Action action) { return At(now_ + delay, std::move(action)); }
    // Forgets an event that has not run yet; nothing happens for one that has.
    void Cancel(EventId id);

    // When the earliest pending event is due.
    std::optional<Time> NextEvent() const;

    // Runs every event due up to and including `until`, in order, then stands at `until`. An
    // event may schedule further events; those due by `until` run too.
    void AdvanceTo(Time until);

private:
    struct Key {
        Time when;
        EventId id;
        bool operator<(const Key& other) const {
            return when != other.when ? when < other.when : id < other.id;
        }
    };

    // The nodes that one queue has freed, taken again by its next event: a model sets and
    // cancels a deadline for almost every register access, and the heap (under the address
    // checker, which records a backtrace for each block) cost more than the queue itself.
    class NodePool {
    public:
        NodePool() = default;
        NodePool(const NodePool&) = delete;
        NodePool& operator=(const NodePool&) = delete;
        ~NodePool();
        void* Take(size_t bytes);
        void Give(void* node);

    private:
        struct Free {
            Free* next;
        };
        Free* free_ = nullptr;
    };

    // A queue's allocator: every node of one queue has the same size, so any freed node fits
    // the next one.
    template <class T>
    struct PooledAllocator {
        using value_type = T;
        NodePool* pool;
        explicit PooledAllocator(NodePool* from) : pool(from) {}
        template <class U>
        PooledAllocator(const PooledAllocator<U>& other) : pool(other.pool) {}
        T* allocate(size_t n) {
            return n == 1 ? static_cast<T*>(pool->Take(sizeof(T)))
                          : std::allocator<T>().allocate(n);
        }
        void deallocate(T* node, size_t n) {
            if (n == 1)
                pool->Give(node);
            else
                std::allocator<T>().deallocate(node, n);
        }
        template <class U>
        bool operator==(const PooledAllocator<U>& other) const {
            return pool == other.pool;
        }
    };

    Time now_ = 0;
    EventId nextId_ = 1;
    // Before the queues, which give their nodes back to them as they go.
    NodePool eventNodes_;
    NodePool idNodes_;
    std::map<Key, Action, std::less<Key>, PooledAllocator<std::pair<const Key, Action>>> events_{
        PooledAllocator<std::pair<const Key, Action>>(&eventNodes_)};
    std::map<EventId, Time, std::less<EventId>, PooledAllocator<std::pair<const EventId, Time>>>
        byId_{PooledAllocator<std::pair<const EventId, Time>>(&idNodes_)};
};

// One deadline that a model can set, move and cancel, such as a transfer that ends on the wire.
class Timer {
public:
    Timer(Clock& clock, Clock::Action expired) : clock_(clock), expired_(std::move(expired)) {}
    ~Timer() { Stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Expires `delay` from now, replacing any earlier setting.
    void Start(Time delay) { StartAt(clock_.now() + delay); }
    void StartAt(Time when);
    void Stop();

    bool running() const { return event_ != 0; }
    // When it will expire; only meaningful while running.
    Time deadline() const { return deadline_; }
    Clock& clock() const { return clock_; }

private:
    Clock& clock_;
    Clock::Action expired_;
    Clock::EventId event_ = 0;
    Time deadline_ = 0;
};

}  // namespace sim
