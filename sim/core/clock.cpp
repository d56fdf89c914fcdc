/*
 * Keeps pending events in a map ordered by due time, then id, beside a second map from id to due
 * time that lets a cancellation rebuild the key. The two maps must change together. AdvanceTo
 * drains the front of the queue, while a Timer holds at most one event id, 0 meaning none.
 */
#include "sim/core/clock.h"

#include <new>
#include <string>

#include "sim/core/failure.h"

namespace sim {

Clock::EventId Clock::At(Time when, Action action) {
    if (when < now_) {
        Fail("an event was scheduled at " + std::to_string(when) + " ns, before the present " +
             std::to_string(now_) + " ns");
    }
    const EventId id = nextId_++;
    events_.emplace(Key{when, id}, std::move(action));
    byId_.emplace(id, when);
    return id;
}

void Clock::Cancel(EventId id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) {
        return;
    }
    events_.erase(Key{found->second, id});
    byId_.erase(found);
}

std::optional<Time> Clock::NextEvent() const {
    if (events_.empty()) {
        return std::nullopt;
    }
    return events_.begin()->first.when;
}

void Clock::AdvanceTo(Time until) {
    if (until < now_) {
        Fail("time was asked to go back from " + std::to_string(now_) + " ns to " +
             std::to_string(until) + " ns");
    }
    while (!events_.empty() && events_.begin()->first.when <= until) {
        auto first = events_.begin();
        now_ = first->first.when;
        byId_.erase(first->first.id);
        // The action may schedule or cancel, so its entry leaves both maps before it runs and the
        // loop looks up the front afresh.
        Action action = std::move(first->second);
        events_.erase(first);
        action();
    }
    now_ = until;
}

Clock::NodePool::~NodePool() {
    while (free_ != nullptr) {
        Free* const node = free_;
        free_ = node->next;
        ::operator delete(node);
    }
}

void* Clock::NodePool::Take(size_t bytes) {
    if (free_ == nullptr)
        return ::operator new(bytes);
    Free* const node = free_;
    free_ = node->next;
    return node;
}

void Clock::NodePool::Give(void* node) {
    // The link lives inside the freed node itself, so the list needs no memory of its own.
    free_ = new (node) Free{free_};
}

void Timer::StartAt(Time when) {
    Stop();
    deadline_ = when;
    event_ = clock_.At(when, [this] {
        // Cleared first, so that a callback which restarts the timer keeps its new id.
        event_ = 0;
        expired_();
    });
}

void Timer::Stop() {
    if (event_ != 0) {
        clock_.Cancel(event_);
        event_ = 0;
    }
}

}  // namespace sim
