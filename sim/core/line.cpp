#include "sim/core/line.h"

namespace sim {

void Line::Set(bool high) {
    if (high == high_) {
        return;
    }
    high_ = high;
    // A watcher may add watchers; those hear the next change.
    const size_t count = watchers_.size();
    for (size_t i = 0; i < count; i++) {
        watchers_[i](high);
    }
}

}  // namespace sim
