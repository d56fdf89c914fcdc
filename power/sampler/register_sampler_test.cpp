/*
 * Drives RegisterSampler against a simulated register block mapped at the window's address, and
 * Packed128 on its own. A test fills the configuration, enables a sampler by a host message and,
 * where packed values matter, sets registers and calls Tick by hand in place of a timer. Results
 * come back through the recording port (traces and holds), the timer map and the message's reply.
 * The first tick after an enable only primes the sampler, so a group trace needs at least two
 * ticks.
 */
#include "power/sampler/register_sampler.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "power/abi/messages.h"
#include "power/testing/fake_port_test_support.h"
#include "sim/devices/power/bench.h"
#include "sim/devices/power/register_block.h"

namespace warden {
namespace {

using namespace abi;

constexpr uint64_t kWindow = 0x200000000;
constexpr uint64_t kWindowSize = 0x1000;

// Keeps the armed period of each sampler in a map instead of running a timer; a cancelled sampler
// has no entry.
class Hooks : public SamplerHooks {
public:
    std::map<uint32_t, uint32_t> timers;
    void ArmTimer(uint32_t s, uint32_t us) override { timers[s] = us; }
    void CancelTimer(uint32_t s) override { timers.erase(s); }
};

// Wires one sampler to the simulated window. The sampler keeps references to port and hooks, so
// both are declared before it, and the port's clock holds a pointer to this object, which
// therefore must stay where it was built.
struct SamplerBench {
    sim::power::Bench bench;
    sim::power::PowerManagerBlock registers{"sampled", kWindowSize};
    testing::RecordingPort port;
    Hooks hooks;
    RegisterSampler sampler{port, hooks, RegisterBlock(kWindow), kWindowSize, nullptr, nullptr};
    sSamplerConfig config{};

    SamplerBench() {
        bench.bus.Map(kWindow, kWindowSize, registers);
        // A lambda without captures, so the object travels through clock_argument, set on the next
        // line. Rates and percentages thus follow the simulated counter.
        port.clock = [](void* self) { return static_cast<SamplerBench*>(self)->bench.Counter(); };
        port.clock_argument = this;
    }
    uint64_t Enable(uint32_t index, uint32_t period) {
        return sampler.HostMessage(Message(kTypeSampler, 0, 0) | kSamplerEnable.put(1) |
                                       kSamplerIndex.put(index) | kSamplerPeriod.put(period),
                                   &config);
    }
    // Counts group traces by the top 12 bits of the code. The rest, which holds the group number
    // from bit 16, is ignored, so 0x86A00000 and 0x86A10000 both count.
    size_t GroupTraces() const {
        size_t n = 0;
        for (const auto& t : port.traces)
            n += (t.code & 0xFFF00000) == 0x86A00000;
        return n;
    }
};

// A 32-bit read of word `word`, its low `width` bits, `output` bits wide.
constexpr sSamplerField Raw32(uint32_t word, uint32_t width, uint32_t output, uint32_t op = 0,
                              uint32_t delta = 0) {
    // Raw32(4, 8, 8) gives source 4 << 3 = 0x20, whose low three bits are kind 0, and format 8 <<
    // 9 | 8 << 16 = 0x81000.
    return {word << 3 | 0, op | width << 9 | output << 16 | delta << 23};
}

TEST(RegisterSampler, PacksFieldsAndTracesOnlyChanges) {
    SamplerBench b;
    b.config.groups[1][0] = Raw32(4, 8, 8);          // Byte at word 4, raw.
    b.config.groups[1][1] = Raw32(5, 32, 16, 0, 1);  // Word 5, delta, 16 bits.
    b.config.group_masks[2] = 1u << 1;
    // Word 4 is byte 16. The value is wider than the field's 8 bits, so the expected 0xAB also
    // shows that bit 8 is masked off.
    b.registers.Set(16, 0x1AB);
    b.registers.Set(20, 1000);
    // The reply carries the accepted period, the timer is armed with it, and a running sampler
    // keeps one hold on the port until it stops.
    EXPECT_EQ(kSamplerPeriod.get(b.Enable(2, 500)), 500u);
    EXPECT_EQ(b.hooks.timers[2], 500u);
    EXPECT_EQ(b.port.holds, 1);

    b.sampler.Tick(2);
    EXPECT_EQ(b.GroupTraces(), 0u) << "the first tick only primes";
    b.registers.Set(20, 1300);
    b.sampler.Tick(2);
    ASSERT_EQ(b.GroupTraces(), 1u);
    const auto& t = b.port.traces.back();
    EXPECT_EQ(t.code, 0x86A10000u);
    // The byte fills bits 0 to 7 and the delta 1300 - 1000 = 300 follows from bit 8, which makes
    // 0x12CAB.
    EXPECT_EQ(t.a, 0xAB | 300u << 8);
    // The register moves again, but 1600 - 1300 is 300 once more. The comparison is between packed
    // values, not register contents, so nothing is traced.
    b.registers.Set(20, 1600);
    b.sampler.Tick(2);
    EXPECT_EQ(b.GroupTraces(), 1u) << "the same delta packs the same";

    // Without the enable bit the same message stops the sampler, which also gives back its hold.
    b.sampler.HostMessage(Message(kTypeSampler, 0, 0) | kSamplerIndex.put(2), &b.config);
    EXPECT_FALSE(b.sampler.running(2));
    EXPECT_EQ(b.port.holds, 0);
}

// A group packs its fields in its own order, whatever their kinds; a field of a kind that is
// not read packs as 0.
TEST(RegisterSampler, PacksAGroupInTheOrderOfItsFields) {
    SamplerBench b;
    b.config.groups[0][0] = {2u << 3 | 2, 1u << 15 | 16 << 16};  // Paired read at byte 8.
    // The unread field still takes its 8 output bits, so the next one starts at bit 16 + 8 = 24
    // and the group packs to 0xCD001234.
    b.config.groups[0][1] = {1u << 3 | 5, 8 << 16};              // Kind 5: not read.
    b.config.groups[0][2] = Raw32(4, 8, 8);                      // Byte at word 4.
    b.config.group_masks[0] = 1;
    b.registers.Set(8, 0x1234);
    b.registers.Set(16, 0xCD);
    b.Enable(0, 100);
    b.sampler.Tick(0);
    b.sampler.Tick(0);
    ASSERT_EQ(b.GroupTraces(), 1u);
    EXPECT_EQ(b.port.traces.back().a, 0x1234u | 0xCDu << 24);
}

TEST(RegisterSampler, RatesPercentagesAndTheWindowsEnd) {
    SamplerBench b;
    b.config.groups[0][0] = Raw32(1, 32, 32, 2);                           // Percent of time.
    // Word 0x400 is byte 0x1000, the first one past the window. The field packs from bit 32, so
    // anything but 0 there would push the traced half far from 25 and fail the check below.
    b.config.groups[0][1] = {(kWindowSize / 4) << 3, 32 << 9 | 16 << 16};  // Beyond: 0.
    b.config.group_masks[0] = 1;
    b.Enable(0, 5);
    EXPECT_EQ(b.sampler.period(0), 10u) << "periods below 11 us become 10";
    b.sampler.Tick(0);
    const uint64_t start = b.bench.Counter();
    b.bench.Advance(sim::Microseconds(1000));
    const uint64_t ticks = b.bench.Counter() - start;
    // The counter grows by a quarter of the ticks that passed between the two calls of Tick. The
    // tolerance of 1 absorbs the rounding of the division.
    b.registers.Set(4, uint32_t(ticks / 4));  // A quarter of the time counted.
    b.sampler.Tick(0);
    ASSERT_EQ(b.GroupTraces(), 1u);
    EXPECT_NEAR(double(b.port.traces.back().a), 25, 1);
}

TEST(RegisterSampler, RefusesEmptyConfigurationsAndPinModeThree) {
    SamplerBench b;
    EXPECT_EQ(kSamplerPeriod.get(b.Enable(0, 100)), kSamplerRefused) << "no group";
    b.config.group_masks[0] = 1;
    // A group is configured by now, so the pin mode is what causes this refusal.
    const uint64_t pins = Message(kTypeSampler, 0, 0) | kSamplerEnable.put(1) |
                          kSamplerPinMode.put(3) | kSamplerPeriod.put(100);
    EXPECT_EQ(kSamplerPeriod.get(b.sampler.HostMessage(pins, &b.config)), kSamplerRefused);
    EXPECT_FALSE(b.sampler.running(0));
}

TEST(Packed128, FieldsStraddleTheHalvesAndStopAtTheEnd) {
    Packed128 p;
    // Leaves the position at bit 60, so the next 8-bit field is split: four ones go to the top of
    // the first half and its four zero bits to the second.
    p.Put(0xFFFF, 60);
    p.Put(0xF, 8);
    EXPECT_EQ(p.half[0], 0xF00000000000FFFFu);
    EXPECT_EQ(p.half[1], 0u);
    // Starts at bit 68, where 60 bits are left: four of the 64 are dropped and the position stops
    // at 128. The Put after it finds no room and changes nothing.
    p.Put(~uint64_t{0}, 64);
    p.Put(~uint64_t{0}, 8);
    EXPECT_EQ(p.bit, 128u);
    EXPECT_EQ(p.half[1] >> 60, 0xFu);
}

// Sampler 0 sets its pins to the pin mode, "L" and "K" in the controller's alternate operation
// with the state inverted, keeping each register's other bits; mode 0, or stopping the sampler,
// puts back the states that the pins had before. Other samplers leave the pins alone.
TEST(RegisterSampler, SetsItsPinsToThePinModeAndRestoresThem) {
    constexpr uint64_t kPins = 0x1900'0000;
    constexpr SamplerPin pins[] = {{'A', 0x10, 0}, {'L', 0x14, 0x100}, {'K', 0x18, 0x100}};
    SamplerBench b;
    sim::power::PowerManagerBlock pin_block{"pins", 0x100};
    b.bench.bus.Map(kPins, 0x100, pin_block);
    // A second sampler with pins, sharing the bench's port, hooks and window. The bench's own
    // sampler has no pins and stays idle here.
    RegisterSampler sampler{b.port,  b.hooks, RegisterBlock(kWindow), kWindowSize,
                            nullptr, nullptr, RegisterBlock(kPins),   pins};
    b.config.groups[0][0] = Raw32(4, 8, 8);
    b.config.group_masks[0] = b.config.group_masks[1] = 1;
    for (uint32_t r : {0x10u, 0x14u, 0x18u})
        pin_block.Set(r, 0x30);
    const auto enable = [&](uint32_t index, uint32_t mode) {
        return sampler.HostMessage(Message(kTypeSampler, 0, 0) | kSamplerEnable.put(1) |
                                       kSamplerIndex.put(index) | kSamplerPeriod.put(100) |
                                       kSamplerPinMode.put(mode),
                                   &b.config);
    };
    const auto states = [&] {
        return std::vector<uint32_t>{pin_block.Read(0x10), pin_block.Read(0x14),
                                     pin_block.Read(0x18)};
    };
    enable(1, 2);
    EXPECT_EQ(states(), (std::vector<uint32_t>{0x30, 0x30, 0x30})) << "sampler 1 has no pins";
    enable(0, 2);
    // Mode 2 puts state 2 in the low bits of "A" (0x30 becomes 0x32). "L" and "K" get the inverted
    // state 1 plus their 0x100, hence 0x131.
    EXPECT_EQ(states(), (std::vector<uint32_t>{0x32, 0x131, 0x131}));
    // Goes from mode 2 to mode 1 with no restore requested between. Mode 0 must still bring back
    // 0x30, the value from before the first change.
    enable(0, 1);
    EXPECT_EQ(states(), (std::vector<uint32_t>{0x31, 0x132, 0x132}));
    enable(0, 0);
    EXPECT_EQ(states(), (std::vector<uint32_t>{0x30, 0x30, 0x30}));
    enable(0, 2);
    sampler.HostMessage(Message(kTypeSampler, 0, 0) | kSamplerIndex.put(0), &b.config);
    EXPECT_EQ(states(), (std::vector<uint32_t>{0x30, 0x30, 0x30})) << "restored at the stop";
}

}  // namespace
}  // namespace warden
