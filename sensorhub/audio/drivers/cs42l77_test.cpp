// The codec over its peripheral chain and the codec model: bytes on the bus are most significant
// first, the reference follows the graph, and one ASP bus is programmed for 48 kHz.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "sensorhub/audio/drivers/CS42L77.h"
#include "sensorhub/framework/RunLoop.h"
#include "sim/core/bare_core.h"
#include "sim/devices/sensorhub/audio_chips.h"

namespace {

// The board's bus device in front of the model: the register word as it lies in memory (already
// in bus order), then the data bytes.
class ModelBus final : public AudioBusDevice {
public:
    explicit ModelBus(sim::sensorhub::Cs42l77& chip) : chip_(chip) {}
    SNXStatus readRegisters(uint32_t reg, void* buffer, uint32_t count) override {
        Address(reg);
        chip_.Start(true);
        for (uint32_t i = 0; i < count; i++)
            static_cast<uint8_t*>(buffer)[i] = chip_.ReadByte();
        return kSNXSuccess;
    }
    SNXStatus writeRegisters(uint32_t reg, const void* buffer, uint32_t count) override {
        Address(reg);
        for (uint32_t i = 0; i < count; i++)
            chip_.WriteByte(static_cast<const uint8_t*>(buffer)[i]);
        return kSNXSuccess;
    }

private:
    void Address(uint32_t reg) {
        uint8_t bytes[4];
        std::memcpy(bytes, &reg, 4);
        chip_.Start(false);
        for (uint8_t b : bytes)
            chip_.WriteByte(b);
    }
    sim::sensorhub::Cs42l77& chip_;
};

// Runs `body` as firmware on a bare native core: the oscillator's wait pauses the thread.
void RunOnCore(std::function<void()> body) {
    sim::RunOnBareCore(std::move(body), sim::Seconds(5));
}

ModelBus* gModel = nullptr;
AudioBusDevice* Lookup(uint32_t number) {
    return number == 10 ? gModel : nullptr;
}

class Graph final : public AudioNodeProvider {
public:
    FixedAudioNodeList<4> all, managers;
    AudioNodeList* nodes() override { return &all; }
    AudioNodeList* clientManagers() override { return &managers; }
};

template <typename Node>
class Stepping final : public Node {
public:
    using Node::Node;
    SNXStatus step(uint32_t type) {
        bool pending = false;
        return this->_performStateChange(type, &pending);
    }
};

struct Rig {
    sim::sensorhub::Cs42l77 chip;
    ModelBus bus{chip};
    SnxIODevicePeripheralBus terminal{10, Lookup};
    TovraVGLAudioFixedPropertyTable<12> codecTable;
    TovraVGLAudioFixedPropertyTable<40> mclkTable, aspTable;
    CS42L77 codec{codecTable, terminal};
    Stepping<CS42L77MclkIntNode> mclk{mclkTable, codec, kExternal2};
    Stepping<CS42L77ASPClockNode> asp{aspTable, codec, 1, kS6240CodecBusConfig};
    Graph graph;
    Rig() {
        gModel = &bus;
        graph.all.AddNode(&codec);
        EXPECT_EQ(codec.init(&graph, &gMainRunLoop), kSNXSuccess);
        EXPECT_EQ(codec.start(), kSNXSuccess);
    }
};

TEST(CS42L77, PowerUpBringsThePortUpAndSelectsTheExternalReference) {
    Rig r;
    ASSERT_EQ(r.mclk.step(kUpToPreWarm0), kSNXSuccess);
    EXPECT_TRUE(r.codec.isDeviceReady());
    EXPECT_EQ(r.codec.currentSource(), static_cast<uint32_t>(kExternal2));
    // The control port came up: the RCO is kept running behind the external reference.
    EXPECT_TRUE(r.codec.rcoHeld());
    EXPECT_EQ(r.chip.Register(cs42l77::kGlobalBlockEn1) & cs42l77::kRcoEnable, cs42l77::kRcoEnable);
    ASSERT_EQ(r.asp.step(kUpToPreWarm0), kSNXSuccess);
    EXPECT_EQ(r.chip.Register(0x4B0000) & 3, 3u);  // bus 1 enabled
    EXPECT_EQ(r.chip.Register(cs42l77::kAspClockConfig1 + 8), (1u << 16) | 1u);
    EXPECT_EQ(r.chip.Register(cs42l77::kAspClockConfig2 + 8), 6u);
    EXPECT_EQ(r.chip.Register(0x4B0000 + cs42l77::kFsyncControl1), 250u);
    EXPECT_EQ(r.chip.Register(0x4B0000 + cs42l77::kDataControl), 0x38u | 3u);

    ASSERT_EQ(r.asp.step(kDownToIdle), kSNXSuccess);
    EXPECT_EQ(r.chip.Register(0x4B0000) & 3, 0u);
    ASSERT_EQ(r.mclk.step(kDownToIdle), kSNXSuccess);
    EXPECT_EQ(r.codec.currentSource(), static_cast<uint32_t>(kRCO));
    EXPECT_EQ(r.chip.Register(cs42l77::kMclkSrcSel) & 0x20, 0x20u);
    EXPECT_EQ(r.chip.strayWrites(), 0u);
}

TEST(CS42L77, RefusalsAndTheirRegisters) {
    Rig r;
    const uint32_t before = r.chip.writes();
    EXPECT_EQ(r.codec.enableASPBus(4, true), kSNXErrorBadArgument);
    EXPECT_EQ(r.chip.writes(), before);

    // 44.1 kHz: data control and both clock configurations, then refused before frame sync.
    CS42L77ASPBusClockConfig c = kS6240CodecBusConfig;
    c.sampleRate = 44100;
    EXPECT_EQ(r.codec.configureASPBusClock(2, c), kSNXErrorUnsupported);
    EXPECT_EQ(r.chip.writes(), before + 3);
    EXPECT_EQ(r.chip.Register(0x4C0000 + cs42l77::kFsyncControl1), 0u);

    // Identifier 0x42A76 lacks bit 0: the port stays down.
    r.chip.setDeviceId(0x42A76);
    EXPECT_EQ(r.codec.enableI2CPort(), kSNXErrorNotReady);
    EXPECT_FALSE(r.codec.isDeviceReady());

    EXPECT_EQ(CS42L77DecodeSource(0x18), 6u);
    EXPECT_EQ(CS42L77DecodeSource(0x01), 3u);
}

TEST(CS42L77, AnOscillatorThatNeverSettlesIsNotReady) {
    bool ran = false;
    RunOnCore([&] {
        Rig r;
        r.chip.setOscillatorStuck(true);
        EXPECT_EQ(r.codec.selectRefClockSource(kRCO), kSNXErrorNotReady);
        EXPECT_FALSE(r.codec.rcoEnabled());
        ran = true;
    });
    EXPECT_TRUE(ran);
}

}  // namespace
