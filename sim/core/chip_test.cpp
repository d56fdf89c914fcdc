#include "sim/core/chip.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/core.h"
#include "platform/registers.h"
#include "platform/system_registers.h"
#include "sim/core/native_core.h"

namespace sim {
namespace {

constexpr uint64_t kLogBase = 0x3000'0000;
constexpr platform::SystemRegister kPeriod{3, 0, 15, 2, 0};

// Remembers when each write arrived and what it said.
class Recorder : public Device {
public:
    explicit Recorder(const Clock& clock) : Device("recorder"), clock_(clock) {}
    uint32_t Read(uint64_t offset) override { Refuse(offset); }
    void Write(uint64_t, uint32_t value) override { writes.emplace_back(clock_.now(), value); }

    std::vector<std::pair<Time, uint32_t>> writes;

private:
    const Clock& clock_;
};

// Writes its period four times, waiting that many counter ticks between writes.
void Writer() {
    const uint64_t period = platform::ReadSystemRegister<kPeriod>();
    for (int i = 0; i < 4; i++) {
        RegisterBlock(kLogBase).Write(Register32{0}, static_cast<uint32_t>(period));
        const uint64_t until = platform::CounterNow() + period;
        while (platform::CounterNow() < until) {
        }
    }
    for (;;) {
        platform::WaitForInterrupt();
    }
}

TEST(Chip, RunsCoresSoThatTheirAccessesArriveInTimeOrder) {
    Chip chip;
    Recorder recorder(chip.clock());
    for (uint64_t period : {2400u, 1000u}) {  // 100 µs and about 42 µs at 24 MHz.
        Bus& bus = chip.AddBus("writer");
        bus.Map(kLogBase, 4, recorder);
        auto core = std::make_unique<NativeCore>("writer", chip.clock(), bus);
        core->SetSystemRegister(kPeriod.encoding(), period);
        core->Boot({.name = "writer", .entry = &Writer});
        chip.AddCore(std::move(core));
    }
    ASSERT_EQ(chip.RunFor(Milliseconds(1)).kind, RunResult::kDeadline);

    ASSERT_EQ(recorder.writes.size(), 8u);
    std::vector<uint32_t> order;
    for (size_t i = 0; i < recorder.writes.size(); i++) {
        if (i > 0) {
            EXPECT_GE(recorder.writes[i].first, recorder.writes[i - 1].first);
        }
        order.push_back(recorder.writes[i].second);
    }
    // The quick writer finishes its four while the slow one is at its second.
    EXPECT_EQ(order, (std::vector<uint32_t>{2400, 1000, 1000, 1000, 2400, 1000, 2400, 2400}));
}

}  // namespace
}  // namespace sim
