#include "power/pmu/pmu_adc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "power/testing/fake_port_test_support.h"
#include "sim/core/clock.h"
#include "sim/devices/power/pmu_adc_model.h"

namespace warden {
namespace {

using testing::RecordingPort;

class ModelBus : public PmuBus {
public:
    explicit ModelBus(sim::power::PmuAdcModel& model) : model_(model) {}
    PLX_status LongRead(uint8_t, uint16_t address, uint8_t* buffer, size_t length) override {
        return model_.LongRead(address, buffer, length);
    }
    PLX_status LongWrite(uint8_t, uint16_t address, const uint8_t* buffer, size_t length) override {
        return model_.LongWrite(address, buffer, length);
    }

private:
    sim::power::PmuAdcModel& model_;
};

// Channel c measures 1000 + c, so that every sum shows which channel it came from.
struct TovraBench {
    sim::Clock clock;
    sim::power::PmuAdcModel model{clock, [](uint8_t c, sim::Time) { return 1000 + c; }};
    ModelBus bus{model};
    RecordingPort port;
    TovraAdc adc{port, bus, 0x0F, 0, {}, 0, 30, 0};
    PmuSourceConfig config{.channels = {1, 2, 7, 0xFF}, .rate_us = 1500};

    void Run(sim::Time t) { clock.AdvanceTo(clock.now() + t); }
};

TEST(TovraAdc, SumsConversionsUntilRead) {
    TovraBench b;
    ASSERT_EQ(b.adc.Configure(0, &b.config), PLX_OK);
    EXPECT_EQ(b.config.rate_us, 2000u) << "the first rate of the table at least as long";
    EXPECT_EQ(b.model.ReadRegister(0x2007), (2 << 4 | 0x83 | 0x04) & 0xF7);
    EXPECT_TRUE(b.model.running(0));

    b.Run(sim::Microseconds(6100));
    PmuSample sample;
    ASSERT_EQ(b.adc.Read(0, &sample), PLX_OK);
    EXPECT_EQ(sample.count, 3u);
    EXPECT_EQ(sample.values[0], 3 * 1001u);
    EXPECT_EQ(sample.values[1], 3 * 1002u);
    EXPECT_EQ(sample.values[2], 3 * 1007u);

    b.Run(sim::Microseconds(2000));
    ASSERT_EQ(b.adc.Read(0, &sample), PLX_OK);
    EXPECT_EQ(sample.count, 1u) << "the read started a new sum";
    EXPECT_EQ(sample.values[0], 1001u);

    b.adc.Configure(0, nullptr);
    EXPECT_FALSE(b.model.running(0));
    EXPECT_EQ(b.port.paused_us, 1000u) << "a stop waits a millisecond for the converter";
}

TEST(TovraAdc, ParityErrorDropsTheSampleAndSamplingGoesOn) {
    TovraBench b;
    b.adc.Configure(0, &b.config);
    b.Run(sim::Microseconds(4100));
    b.model.ParityErrors(1);
    PmuSample sample;
    EXPECT_EQ(b.adc.Read(0, &sample), PLX_OK);
    EXPECT_EQ(sample.count, 0u) << "values read through a corrupted frame are not a sample";
    ASSERT_EQ(b.port.logs.size(), 1u);
    EXPECT_EQ(b.port.logs[0],
              "dev_pmu_adc_tovra: PMU:pmu_adc_read_reg:SPMI: Ignoring parity error on SPMI long "
              "read from id=0xf address=0x2038\n");

    b.Run(sim::Microseconds(2000));
    EXPECT_EQ(b.adc.Read(0, &sample), PLX_OK);
    EXPECT_EQ(sample.count, 1u);
    EXPECT_EQ(sample.values[2], 1007u);
}

TEST(TovraAdc, UnacknowledgedWriteIsLogged) {
    TovraBench b;
    b.model.NakWrites(1);
    b.adc.Configure(0, &b.config);
    ASSERT_FALSE(b.port.logs.empty());
    EXPECT_EQ(b.port.logs[0],
              "dev_pmu_adc_tovra: PMU:pmu_adc_write_reg:SPMI: Ignoring NAK on SPMI long write to "
              "id=0xf address=0x2008\n");
}

// The line stays high until the sample is acknowledged over the bus, so it is masked from the
// interrupt until the read.
TEST(TovraAdc, InterruptCallsTheCompletionAndIsAcknowledged) {
    TovraBench b;
    int completions = 0;
    b.config.completion = true;
    b.config.callback = [](void* count) { ++*static_cast<int*>(count); };
    b.config.argument = &completions;
    b.adc.Configure(0, &b.config);
    EXPECT_TRUE(b.port.lines[30]);
    b.Run(sim::Microseconds(2100));
    ASSERT_TRUE(b.model.interrupt(0).high());
    b.adc.OnInterrupt(0);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(b.port.lines[30]) << "masked while the line is high";
    PmuSample sample;
    b.adc.Read(0, &sample);
    EXPECT_FALSE(b.model.interrupt(0).high());
    EXPECT_TRUE(b.port.lines[30]);
}

TEST(PmuRates, ChoosesTheFirstRateAtLeastAsLongAndClampsAtTheTop) {
    constexpr uint32_t table[8] = {0, 1000, 10000, 100000, 1000000, 2000000, 4000000, 8000000};
    EXPECT_EQ(PmuChooseRate(table, 0), 0u);
    EXPECT_EQ(PmuChooseRate(table, 1), 1u);
    EXPECT_EQ(PmuChooseRate(table, 10000), 2u);
    EXPECT_EQ(PmuChooseRate(table, 9000000), 7u);
}

// A plain register map for the variants without a model of their own.
class MapBus : public PmuBus {
public:
    std::map<uint16_t, uint8_t> registers;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    PLX_status LongRead(uint8_t, uint16_t address, uint8_t* buffer, size_t length) override {
        for (size_t i = 0; i < length; ++i)
            buffer[i] = registers[uint16_t(address + i)];
        return PLX_OK;
    }
    PLX_status LongWrite(uint8_t, uint16_t address, const uint8_t* buffer, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            registers[uint16_t(address + i)] = buffer[i];
            writes.push_back({uint16_t(address + i), buffer[i]});
        }
        return PLX_OK;
    }
};

// A special channel is left out of the converter's list and takes a special word; channel 0 and
// the others take the data words, in order, however the two kinds are mixed.
TEST(TovraAdc, SpecialChannelsTakeSpecialWordsInAMixedList) {
    RecordingPort port;
    MapBus bus;
    TovraAdc adc{port, bus, 0x0F, 0, {}, 0, 0, 0};
    PmuSourceConfig config{.channels = {0xF0, 5, 0, 0xFF}, .rate_us = 2000};
    ASSERT_EQ(adc.Configure(0, &config), PLX_OK);
    EXPECT_EQ(bus.registers[0x2008], 5);
    EXPECT_EQ(bus.registers[0x2009], 0);
    EXPECT_EQ(bus.registers[0x200A], 0xFF);
    auto word = [&](uint16_t address, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i)
            bus.registers[uint16_t(address + i)] = uint8_t(value >> 8 * i);
    };
    word(0x2038, 505);
    word(0x2038 + 4, 500);
    word(0x20FA, 777);  // Special word 0.
    PmuSample sample;
    ASSERT_EQ(adc.Read(0, &sample), PLX_OK);
    EXPECT_EQ(sample.values[0], 777u);
    EXPECT_EQ(sample.values[1], 505u);
    EXPECT_EQ(sample.values[2], 500u);
}

TEST(DialogAdc, UnlocksTestModeReadsTrimsAndTrimsTheSums) {
    RecordingPort port;
    MapBus bus;
    bus.registers[0x7000] = 0x08;  // Ready as soon as unlocked.
    bus.registers[0x5000] = 127 + 3;
    const DialogAdc::Trim trims[5] = {{0x5000, 1u << 2}, {}, {}, {}, {}};
    DialogAdc adc(port, bus, 9, 0, {}, 0, 0, 0, trims, 0x44332211);
    adc.Start();
    EXPECT_EQ(adc.trim(0), 3);
    EXPECT_EQ(bus.registers[0x7001], 0x11);
    EXPECT_EQ(bus.registers[0x7004], 0x44);

    PmuSourceConfig config{.channels = {2, 5, 0xFF}, .rate_us = 4000};
    adc.Configure(0, &config);
    EXPECT_EQ(bus.registers[0x3008], (3 << 5) | 7) << "layout 0 becomes layout 1 over SPMI";
    EXPECT_EQ(bus.registers[0x3008 + 0xB], 2);
    EXPECT_EQ(bus.registers[0x3008 + 0xB + 2], 0xFF);
    const uint32_t value = 500, count = 4;
    for (int i = 0; i < 4; ++i)
        bus.registers[uint16_t(0x3008 + 0x3E + i)] = uint8_t(value >> (8 * i));
    bus.registers[0x3008 + 0x9E] = count;
    PmuSample sample;
    adc.Read(0, &sample);
    EXPECT_EQ(sample.count, count);
    EXPECT_EQ(sample.values[0], value + 3 * count) << "channel 2 carries trim 0";
    EXPECT_EQ(sample.values[1], 0u);
}

// The bridge answers a read on its second poll and takes writes at once.
class MapBridge : public PmuBridge {
public:
    std::map<uint16_t, uint8_t> registers;
    bool dead = false;  // Busy for ever.
    uint32_t polls = 0;
    PLX_status Command(uint32_t word) override {
        const uint16_t address = uint16_t(word >> 8);
        if ((word & 0x60000000) == 0x60000000) {
            registers[address] = uint8_t(word);
        } else if (word & 0x40000000) {
            pending_ = registers[address];
            busy_ = 1;
        }
        return PLX_OK;
    }
    PLX_status Poll(uint32_t* value) override {
        ++polls;
        if (dead)
            return kSpmiNak;
        if (busy_) {
            --busy_;
            return kSpmiNak;
        }
        *value = pending_;
        return PLX_OK;
    }

private:
    uint8_t pending_ = 0;
    int busy_ = 0;
};

TEST(DialogAdc, KeepsLayoutZeroOverTheBridge) {
    RecordingPort port;
    MapBridge bridge;
    BridgePmuBus bus(bridge);
    bridge.registers[0x7000] = 0x0C;  // Ready, in either layout.
    const DialogAdc::Trim trims[5] = {};
    DialogAdc adc(port, bus, 9, 0, {}, 0, 0, 0, trims, 0x44332211);
    adc.Start();
    EXPECT_EQ(bridge.registers[0x7001], 0x11);

    PmuSourceConfig config{.channels = {2, 5, 0xFF}, .rate_us = 4000, .completion = true};
    adc.Configure(0, &config);
    EXPECT_EQ(bridge.registers[0x4008], (3 << 5) | 7) << "the rate register of layout 0";
    EXPECT_EQ(bridge.registers[0x4008 + 7], 2);
    EXPECT_EQ(bridge.registers[0x4008 + 7 + 1], 5);
    EXPECT_EQ(bridge.registers[0x4008 + 1], 1) << "started, without special channels";
    EXPECT_FALSE(config.completion) << "no line to complete on";
    // Layout 0 carries 3-byte values, sign-extended, and a 2-byte count.
    const uint8_t values[6] = {0xF4, 0xFF, 0xFF, 0x20, 0x03, 0x00};  // -12, 800.
    for (int i = 0; i < 6; ++i)
        bridge.registers[uint16_t(0x4008 + 0x3A + i)] = values[i];
    bridge.registers[0x4008 + 0x6A] = 0x05;
    bridge.registers[0x4008 + 0x6B] = 0x01;
    PmuSample sample;
    adc.Read(0, &sample);
    EXPECT_EQ(sample.count, 0x105u);
    EXPECT_EQ(int32_t(sample.values[0]), -12);
    EXPECT_EQ(sample.values[1], 800u);
}

// A converter that never becomes ready, a source that never stops and a bridge that never
// answers are given up: the calls return, with the failure where the caller has a status.
TEST(DialogAdc, GivesUpOnADeviceThatNeverAnswers) {
    RecordingPort port;
    MapBridge bridge;
    BridgePmuBus bus(bridge);
    const DialogAdc::Trim trims[5] = {};
    DialogAdc adc(port, bus, 9, 0, {}, 0, 0, 0, trims, 0x44332211);
    EXPECT_EQ(adc.Start(), PLX_TIMED_OUT) << "test mode never ready";

    bridge.registers[0x7000] = 0x0C;
    ASSERT_EQ(adc.Start(), PLX_OK);
    PmuSourceConfig config{.channels = {2, 0xFF}, .rate_us = 4000};
    adc.Configure(0, &config);
    bridge.registers[0x4008 + 4] = 1;  // Source 0 reports that it runs, for ever.
    const uint32_t before = bridge.polls;
    EXPECT_EQ(adc.Configure(0, nullptr), PLX_OK);
    EXPECT_GT(bridge.polls - before, 1000u);
    EXPECT_TRUE(std::ranges::any_of(port.logs, [](const std::string& line) {
        return line.find("does not stop") != std::string::npos;
    }));

    bridge.dead = true;
    uint8_t byte = 0;
    EXPECT_EQ(bus.LongRead(9, 0x7000, &byte, 1), PLX_TIMED_OUT);
}

TEST(BatteryAdc, DeliversSixFixedWords) {
    RecordingPort port;
    MapBus bus;
    const uint32_t words[16] = {0, 0, 0, 33, 44, 0, 0, 0, 0, 0, 0, 111, 112, 113, 114, 0};
    for (int w = 0; w < 16; ++w)
        for (int i = 0; i < 4; ++i)
            bus.registers[uint16_t(0x8200 + 4 * w + i)] = uint8_t(words[w] >> (8 * i));
    BatteryAdc adc(port, bus, 3);
    PmuSourceConfig config{.channels = {0xFF}, .rate_us = 20000, .callback = [](void*) {}};
    adc.Configure(0, &config);
    EXPECT_EQ(config.rate_us, 100000u);
    EXPECT_EQ(bus.registers[0x7E0B], 0x87);
    PmuSample sample;
    adc.Read(0, &sample);
    EXPECT_EQ(std::vector<uint32_t>(sample.values, sample.values + 6),
              (std::vector<uint32_t>{44, 33, 111, 112, 113, 114}));
    EXPECT_EQ(sample.count, 1u);

    // Read on a timer, without a callback: the block runs too, at the rate chosen, and again
    // after a sleep.
    PmuSourceConfig timed{.channels = {0xFF}, .rate_us = 5000};
    adc.Configure(0, nullptr);
    EXPECT_EQ(bus.registers[0x7E0B], 0x97);
    adc.Configure(1, &timed);
    EXPECT_EQ(timed.rate_us, 10000u);
    EXPECT_EQ(bus.registers[0x7E0B], 0x87);
    adc.Sleep();
    EXPECT_EQ(bus.registers[0x7E0B], 0x97);
    adc.Wake();
    EXPECT_EQ(bus.registers[0x7E0B], 0x87);
}

}  // namespace
}  // namespace warden
