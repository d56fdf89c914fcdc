// Peripheral bus chains and the AD5860 node over a bus device that records what reaches it.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/audio/drivers/PeripheralBus.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/framework/RunLoop.h"

namespace {

struct Transfer {
    bool write;
    uint32_t reg;
    std::vector<uint8_t> bytes;
};

class RecordingBus final : public AudioBusDevice {
public:
    std::vector<Transfer> transfers;
    std::vector<uint8_t> readBack = {0x12, 0x34, 0x56, 0x78};
    uint8_t standby = 0xF0;
    SNXStatus readRegisters(uint32_t reg, void* buffer, uint32_t count) override {
        auto* b = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; i++)
            b[i] = reg == 2 ? standby : readBack[i % readBack.size()];
        transfers.push_back({false, reg, {b, b + count}});
        return kSNXSuccess;
    }
    SNXStatus writeRegisters(uint32_t reg, const void* buffer, uint32_t count) override {
        const auto* b = static_cast<const uint8_t*>(buffer);
        if (reg == 2 && count == 1)
            standby = b[0];
        transfers.push_back({true, reg, {b, b + count}});
        return kSNXSuccess;
    }
};

RecordingBus* gBus = nullptr;
AudioBusDevice* Lookup(uint32_t number) {
    return number == 9 || number == 10 ? gBus : nullptr;
}

struct Chain {
    RecordingBus device;
    SnxIODevicePeripheralBus terminal{10, Lookup};
    PeripheralBusDataTransformer transformer{&terminal};
    Chain() { gBus = &device; }
};

TEST(PeripheralBus, WritesAreCutToTheLargestWriteAndStepTheAddress) {
    Chain c;
    const BusDataTransferConfig config{4, 4, 0, {}};
    ASSERT_EQ(c.transformer.setConfig(&config, sizeof config), kSNXSuccess);
    ASSERT_EQ(c.transformer.init(), kSNXSuccess);
    uint32_t words[10];
    for (uint32_t i = 0; i < 10; i++)
        words[i] = i;
    const uint32_t address = 0x1000;
    ASSERT_EQ(c.transformer._transferData(kBusDirectionOut, &address, 4, words, sizeof words),
              kSNXSuccess);
    ASSERT_EQ(c.device.transfers.size(), 3u);
    EXPECT_EQ(c.device.transfers[0].reg, 0x1000u);
    EXPECT_EQ(c.device.transfers[1].reg, 0x1010u);
    EXPECT_EQ(c.device.transfers[2].reg, 0x1020u);
    EXPECT_EQ(c.device.transfers[2].bytes.size(), 8u);
    const BusDataTransferConfig none{4, 0, 0, {}};
    EXPECT_EQ(c.transformer.setConfig(&none, sizeof none), kSNXErrorBadArgument);
    EXPECT_EQ(c.transformer.setConfig(&config, 8), kSNXErrorBadArgument);
}

TEST(PeripheralBus, SwappedReadsGiveTheBusBytesMostSignificantFirst) {
    Chain c;
    const BusDataTransferConfig config{4, 1, 1, {}};
    ASSERT_EQ(c.transformer.setConfig(&config, sizeof config), kSNXSuccess);
    ASSERT_EQ(c.transformer.init(), kSNXSuccess);
    const uint32_t address = 0x40014;
    uint32_t word = 0;
    ASSERT_EQ(c.transformer._transferData(kBusDirectionIn, &address, 4, &word, 4), kSNXSuccess);
    EXPECT_EQ(word, 0x12345678u);
    // The address went out swapped too.
    EXPECT_EQ(c.device.transfers[0].reg, __builtin_bswap32(0x40014u));
    EXPECT_EQ(c.transformer._transferData(kBusDirectionIn, &address, 3, &word, 4),
              kSNXErrorBadArgument);
    EXPECT_EQ(c.terminal._transferData(kBusDirectionIn, &address, 3, &word, 4),
              kSNXErrorBadArgument);
}

TEST(PeripheralBus, AChainWhoseDeviceIsMissingStaysUninitialized) {
    RecordingBus device;
    gBus = &device;
    SnxIODevicePeripheralBus terminal{7, Lookup};  // no bus device 7 on this board
    PeripheralBusDataTransformer transformer{&terminal};
    TovraVGLAudioFixedPropertyTable<12> table;
    Peripheral codec(platform::FourCC("codc"), platform::FourCC("codc"), table, transformer,
                     "codec");
    EXPECT_EQ(codec.start(), kSNXErrorAbsent);
    uint32_t initialized = 1;
    ASSERT_EQ(codec.getProperty(PeripheralProperties::kChainInitialized, &initialized),
              kSNXSuccess);
    EXPECT_EQ(initialized, 0u);
}

class Graph final : public AudioNodeProvider {
public:
    FixedAudioNodeList<2> all, managers;
    AudioNodeList* nodes() override { return &all; }
    AudioNodeList* clientManagers() override { return &managers; }
};

TEST(AD5860, StandbyFollowsTheGraphOnceConfigured) {
    RecordingBus device;
    gBus = &device;
    TovraVGLAudioFixedPropertyTable<40> table;
    AD5860Device hall(platform::FourCC("sknt"), table, 9, Lookup);
    Graph graph;
    graph.all.AddNode(&hall);
    ASSERT_EQ(hall.init(&graph, &gMainRunLoop), kSNXSuccess);
    ASSERT_EQ(hall.start(), kSNXSuccess);

    uint32_t reg = 208;
    uint8_t byte = 0;
    EXPECT_EQ(hall.readRegister(4, &reg, 1, &byte), kSNXSuccess);
    reg = 209;
    EXPECT_EQ(hall.readRegister(4, &reg, 1, &byte), kSNXErrorBadArgument);
    EXPECT_EQ(hall.checkIfReadyForStateChange(0, AudioNodeStates::kPowered), kSNXErrorNotReady);

    // Configuring puts the chip in standby first; the same value again writes nothing.
    device.transfers.clear();
    ASSERT_EQ(hall.setProperty(200, 1), kSNXSuccess);
    EXPECT_EQ(device.standby, 0xF1);
    const size_t after = device.transfers.size();
    ASSERT_EQ(hall.setProperty(200, 1), kSNXSuccess);
    EXPECT_EQ(device.transfers.size(), after);
}

// The host configures the chip by register writes and then says so in property 200.
class HallGraph final : public AudioPlatform {
public:
    explicit HallGraph(AD5860Device& hall) : mHall(hall) {}
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** managers) override {
        all.AddNode(&mHall);
        *nodes = &all;
        *managers = &none;
        return kSNXSuccess;
    }
    RunLoop* workLoop() override { return &gMainRunLoop; }

private:
    AD5860Device& mHall;
    FixedAudioNodeList<2> all, none;
};

TEST(AD5860, TheHostMarksTheChipConfigured) {
    RecordingBus device;
    gBus = &device;
    TovraVGLAudioFixedPropertyTable<40> table;
    AD5860Device hall(platform::FourCC("sknt"), table, 9, Lookup);
    HallGraph graph{hall};
    TovraVGLAudioController controller{graph};
    ASSERT_EQ(controller.init(&gMainRunLoop), kSNXSuccess);
    ASSERT_EQ(controller.start(&gMainRunLoop), kSNXSuccess);
    SubPacket h{};
    h.type = kAudioCommandDeviceSetProperty;
    const uint32_t payload[] = {platform::FourCC("sknt"), 200, 4, 1};
    h.totalLength = sizeof h + sizeof payload;
    uint8_t in[sizeof h + sizeof payload];
    std::memcpy(in, &h, sizeof h);
    std::memcpy(in + sizeof h, payload, sizeof payload);
    uint32_t replySize = 0;
    EXPECT_EQ(controller.processCommand(kAudioHostCommand, in, sizeof in, nullptr, &replySize),
              kSNXSuccess);
    EXPECT_EQ(device.standby, 0xF1);
}

}  // namespace
