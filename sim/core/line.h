#pragma once

// A wire between two models, or between a model and a core: an interrupt, a reset, a power rail, a
// pin. It carries a level; whoever cares about its edges watches it.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class Line {
public:
    using Watcher = std::function<void(bool high)>;

    Line() = default;
    explicit Line(std::string name) : name_(std::move(name)) {}
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& name() const { return name_; }
    bool high() const { return high_; }

    // Watchers run at once, in the order they were added, and only when the level changes.
    void Set(bool high);
    void Raise() { Set(true); }
    void Lower() { Set(false); }

    // Called with the new level at every change.
    void Watch(Watcher watcher) { watchers_.push_back(std::move(watcher)); }

private:
    std::string name_;
    bool high_ = false;
    std::vector<Watcher> watchers_;
};

}  // namespace sim
