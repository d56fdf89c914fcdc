#include "sim/faults/fault_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sim::faults {

namespace {

// A small generator whose numbers depend on the seed only (a 64-bit mixing of a counter), where
// the standard library's distributions may differ between libraries.
class Numbers {
public:
    explicit Numbers(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    // In [low, high]; `low` when the range is empty.
    uint64_t Between(uint64_t low, uint64_t high) {
        return high <= low ? low : low + Next() % (high - low + 1);
    }

private:
    uint64_t state_;
};

}  // namespace

std::vector<Injection> Plan(uint64_t seed, size_t faults, const Shape& shape) {
    std::vector<Injection> plan;
    if (faults == 0)
        return plan;
    Numbers numbers(seed);
    for (unsigned i = 0; i < shape.count; ++i) {
        Injection injection;
        injection.fault = numbers.Next() % faults;
        injection.at = numbers.Between(0, shape.span);
        injection.length = numbers.Between(shape.shortest, shape.longest);
        plan.push_back(injection);
    }
    std::sort(plan.begin(), plan.end(), [](const Injection& a, const Injection& b) {
        return a.at != b.at ? a.at < b.at : a.fault < b.fault;
    });
    return plan;
}

FaultRun::FaultRun(Clock& clock, uint64_t seed, std::vector<Fault> faults, Shape shape)
    : clock_(clock),
      seed_(seed),
      faults_(std::move(faults)),
      plan_(Plan(seed, faults_.size(), shape)) {}

FaultRun::~FaultRun() {
    for (const Clock::EventId id : events_)
        clock_.Cancel(id);
}

void FaultRun::Arm() {
    const Time start = clock_.now();
    for (const Injection& injection : plan_) {
        const Fault& fault = faults_[injection.fault];
        events_.push_back(clock_.At(start + injection.at, [&fault] { fault.begin(); }));
        events_.push_back(clock_.At(start + injection.at + injection.length, [this, &fault] {
            if (fault.end)
                fault.end();
            ++ended_;
        }));
        end_ = std::max(end_, start + injection.at + injection.length);
    }
}

std::string FaultRun::Describe() const {
    std::string text = "faults of seed " + std::to_string(seed_) + ":\n";
    for (const Injection& injection : plan_) {
        char line[160];
        const Fault& fault = faults_[injection.fault];
        if (fault.end)
            std::snprintf(line, sizeof line, "  %9.3f ms  %.*s for %.3f ms\n", injection.at / 1e6,
                          static_cast<int>(fault.name.size()), fault.name.data(),
                          injection.length / 1e6);
        else
            std::snprintf(line, sizeof line, "  %9.3f ms  %.*s\n", injection.at / 1e6,
                          static_cast<int>(fault.name.size()), fault.name.data());
        text += line;
    }
    return text;
}

std::optional<uint64_t> SeedFromEnvironment() {
    const char* text = std::getenv("FAULT_SEED");
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long seed = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return seed;
}

}  // namespace sim::faults
