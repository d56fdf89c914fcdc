// The audio hardware drivers: power domains and clocks count their users, the serial-audio
// driver derives the right register words, and the microphone input walks its power and audio
// sequences against register models on a native core.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/devices/domainctl.h"
#include "kit/devices/shim.h"
#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/MCADriver.h"
#include "sensorhub/audio/drivers/MCANodes.h"
#include "sensorhub/audio/framework/AudioChain.h"
#include "sensorhub/framework/RunLoop.h"
#include "sim/core/bare_core.h"
#include "sim/core/device.h"

namespace {

using platform::FourCC;
using namespace AudioNodeStates;

// A power manager that records the domain states it is asked for.
std::vector<std::string> gDomainLog;
PLX_status record_state(PLX_dev*, uint32_t domain, uint64_t state, uint64_t) {
    gDomainLog.push_back(std::to_string(domain) + (state ? " on" : " off"));
    return PLX_OK;
}
plx_domainctl_methods MakeRecorder() {
    plx_domainctl_methods m{};
    m.slot[PLX_DOMAIN_SET_STATE - 3] = record_state;
    return m;
}
const plx_domainctl_methods kRecorder = MakeRecorder();

TEST(AudioPowerDomains, ParentsSwitchFirstOnAndLastOffAndUsersAreCounted) {
    PLX_dev manager{.methods = &kRecorder.common};
    TovraVGLAudioPWRC::setPowerManager(&manager);
    gDomainLog.clear();
    ASSERT_EQ(TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_AUDIO_SHIM, true), kSNXSuccess);
    ASSERT_EQ(TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_AUDIO_SHIM, true), kSNXSuccess);
    EXPECT_EQ(gDomainLog, (std::vector<std::string>{"7 on", "3 on", "6 on"}));
    ASSERT_EQ(TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_AUDIO_SHIM, false), kSNXSuccess);
    EXPECT_EQ(gDomainLog.size(), 3u);  // A user remains.
    ASSERT_EQ(TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_AUDIO_SHIM, false), kSNXSuccess);
    EXPECT_EQ(gDomainLog,
              (std::vector<std::string>{"7 on", "3 on", "6 on", "6 off", "3 off", "7 off"}));
    EXPECT_EQ(TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_AUDIO_SHIM, false), kSNXErrorInternal);
    TovraVGLAudioPWRC* none = nullptr;
    EXPECT_EQ(TovraVGLAudioPWRC::getInstance(&none, 9), kAudioErrorNotFound);
    TovraVGLAudioPWRC::setPowerManager(nullptr);
}

TEST(AudioClockGenerator, DividersRoundToNearestInSinglePrecision) {
    EXPECT_EQ(clkgen_divider(288000000, 288000000), 1u);
    EXPECT_EQ(clkgen_divider(288000000, 144000000), 2u);
    EXPECT_EQ(clkgen_divider(288000000, 100000000), 3u);
    EXPECT_EQ(clkgen_divider(288000000, 600000000), 0u);
}

TEST(SerDesWords, FormatWordsFollowTheRecord) {
    SerDesConfig rx;
    rx.b12 = 32;
    EXPECT_EQ(serdes_words(rx).value[1] & 0x3F, 31u);
    rx.b12 = 0;
    EXPECT_EQ(serdes_words(rx).value[1] & 0x3F, 63u);
    SerDesConfig tx;
    tx.transmit = true;
    tx.w16 = 0x1234;
    const SerDesWords w = serdes_words(tx);
    ASSERT_EQ(w.count, 7u);
    EXPECT_EQ(w.offset[1], 0x8u);
    EXPECT_EQ(w.offset[4], 0x8u);  // w16 again after 0xC and 0x10.
    EXPECT_EQ(w.value[4], 0x1234u);
}

// The serial-audio driver's tables for this board: the microphone's receive tree 0 on the
// coprocessor's MCA 0 and the audio DSP's seven trees after it.
struct Serial {
    MCAClockTree trees[2] = {{0, 0, 0, 748, 0}, {1, 1, 1, 248, 1}};
    MCADataTree data[8] = {
        MCADataTree{},
        mca_dsp_data_tree(0, false, 'A', 1, 0x1),
        mca_dsp_data_tree(0, false, 'B', 1, 0x11),
        mca_dsp_data_tree(1, false, 'A', 1, 0x21),
        mca_dsp_data_tree(1, false, 'B', 1, 0x31),
        mca_dsp_data_tree(2, false, 'A', 1, 0x41),
        mca_dsp_data_tree(2, false, 'B', 1, 0x51),
        mca_dsp_data_tree(0, true, 'A', 0, 0x2),
    };
    PLX_dev mca[2], quoll[3], clockGenerator;
    PLX_dev* quollHandles[3] = {&quoll[0], &quoll[1], &quoll[2]};
    MCADriverTables tables;
    TovraVGLAudioQuollMCA driver{&clockGenerator, tables, quollHandles};

    Serial() {
        for (int i = 0; i < 2; ++i) {
            tables.mcaHandles[i] = &mca[i];
            tables.clockTrees[i] = &trees[i];
        }
        for (int i = 0; i < 8; ++i)
            tables.dataTrees[i] = &data[i];
        tables.numSerDes = 8;
    }
};

TEST(QuollMCA, DerivesEachDataTreesSerDesAndItsBlock) {
    Serial s;
    ASSERT_EQ(s.driver.updateAll(), kSNXSuccess);
    // DSP tree 3 (driver tree 4): receive, port 'B' on the DSP's MCA 1.
    const SerDesConfig& c = s.tables.serDesConfigs[4];
    EXPECT_EQ(c.b8, 2);
    EXPECT_EQ(c.b12, 1);
    EXPECT_EQ(c.w20, 0xFFFFFFFEu);
    EXPECT_EQ(c.w24, 0xFFFFFFFFu);
    EXPECT_EQ(s.tables.serDes[4].blockOffset(), 0x400u);
    EXPECT_EQ(s.tables.serDes[4].device(), &s.quoll[1]);
    // The transmit tree sets bit 0 of the DSP-side word of MCA 1 only.
    EXPECT_EQ(s.tables.i2sConfigs[1].w20, 1u);
    EXPECT_EQ(s.tables.i2sConfigs[0].w20, 0u);
    EXPECT_EQ(s.tables.serDes[0].device(), &s.mca[0]);
    EXPECT_EQ(s.driver.powerOnMCA(true, 2), kSNXErrorBadArgument);
    // The clock generator of tree 0 has its block even while the tree leaves it unprogrammed.
    EXPECT_EQ(s.tables.clockGen[0].device(), &s.mca[0]);
}

TEST(QuollMCA, I2SEnablesReachTheirTreesBlocksAndOnlyTransmitDataTrees) {
    Serial s;
    ASSERT_EQ(s.driver.updateAll(), kSNXSuccess);
    // A receive data tree has no I2S data line to enable.
    ASSERT_EQ(s.driver.enableDataTreeComponentI2S(true, 1), kSNXSuccess);
    EXPECT_FALSE(s.tables.i2s[0].isEnabled());
    EXPECT_FALSE(s.tables.i2s[1].isEnabled());
    ASSERT_EQ(s.driver.enableDataTreeComponentI2S(true, 7), kSNXSuccess);
    EXPECT_FALSE(s.tables.i2s[0].isEnabled());
    EXPECT_TRUE(s.tables.i2s[1].isEnabled());
    ASSERT_EQ(s.driver.enableClockTreeComponentI2S(true, 0), kSNXSuccess);
    EXPECT_TRUE(s.tables.i2s[0].isEnabled());
    ASSERT_EQ(s.driver.enableClockTreeComponentI2S(false, 1), kSNXSuccess);
    EXPECT_FALSE(s.tables.i2s[1].isEnabled());
    EXPECT_EQ(s.driver.enableDataTreeComponentI2S(true, 8), kSNXErrorBadArgument);
    EXPECT_EQ(s.driver.enableClockTreeComponentI2S(true, 2), kSNXErrorBadArgument);
    EXPECT_EQ(s.driver.powerOnClockTreeI2SMCA(true, 2), kSNXErrorBadArgument);
}

TEST(QuollMCADeath, ATreeOnAMissingDspBlockStops) {
    Serial s;
    s.data[2].SerDesMCANum = 3;
    EXPECT_DEATH(s.driver.updateAll(), "");
    Serial t;
    t.trees[0].clockGenHz = 5000000;
    EXPECT_DEATH(t.driver.updateAll(), "");
}

// Runs `body` as firmware on a bare native core with register files on the bus.
struct Block {
    uint64_t base, size;
    sim::Device* device;
};
void RunOnCore(const std::vector<Block>& blocks, std::function<void()> body) {
    const bool finished = sim::RunOnBareCore(std::move(body), sim::Seconds(1), [&](sim::Bus& bus) {
        for (const Block& b : blocks)
            bus.Map(b.base, b.size, *b.device);
    });
    EXPECT_TRUE(finished) << "the firmware body did not run to its end";
}

TEST(AudioClockGenerator, TheEnableBitFollowsTheFirstAndLastUser) {
    sim::RegisterFile clockGen("clock generator");
    RunOnCore({{0x2'3D20'0000, 0x50000, &clockGen}}, [] {
        PLX_dev device;
        PLX_dev_configure_mmio(&device, 0x2'3D20'0000, 0x50000);
        TovraVGLAudioPWRCClkGenClock::setDevice(&device);
        TovraVGLAudioPWRCClkGenClock* dsp = nullptr;
        ASSERT_EQ(TovraVGLAudioPWRCClkGenClock::getInstance(&dsp, 0x40004), kSNXSuccess);
        ASSERT_EQ(dsp->setSource(FourCC("pllf"), 100000000), kSNXSuccess);
        uint32_t selector = 0;
        ASSERT_EQ(dsp->getSrcSelVal(&selector), kSNXSuccess);
        EXPECT_EQ(selector, 3u);
        ASSERT_EQ(dsp->enable(true), kSNXSuccess);
        ASSERT_EQ(dsp->enable(true), kSNXSuccess);
        // Another selection while running is refused; the same one is not.
        EXPECT_EQ(dsp->setSource(FourCC("pllf"), 288000000), kSNXErrorBusy);
        EXPECT_EQ(dsp->setSource(FourCC("pllf"), 96000000), kSNXSuccess);
        ASSERT_EQ(dsp->enable(false), kSNXSuccess);
        bool on = false;
        dsp->isEnabled(&on);
        EXPECT_TRUE(on);  // One user remains: the clock is still on.
        ASSERT_EQ(dsp->enable(false), kSNXSuccess);
        dsp->isEnabled(&on);
        EXPECT_FALSE(on);
        EXPECT_EQ(dsp->enable(false), kSNXErrorInternal);
        TovraVGLAudioPWRCClkGenClock::setDevice(nullptr);
    });
    EXPECT_EQ(clockGen.Get(0x40004) >> 31, 0u);
    EXPECT_EQ((clockGen.Get(0x40004) >> 24) & 0xF, 3u);
}

}  // namespace

namespace {

// A receive shim channel that holds `level` bytes of a 16-bit ramp.
struct RampChannel : plx_shim_channel {
    uint32_t level = 0;
    int16_t next = 0;
    bool callback = false;
    bool levelFails = false;
    std::vector<size_t> requests;
};
PLX_status ramp_control(PLX_dev* d, uint32_t code, PLX_dev_argument a, PLX_dev_argument) {
    auto& ch = *static_cast<RampChannel*>(d);
    switch (code) {
    case PLX_DEV_INIT:
        return PLX_OK;
    case PLX_SHIM_SET_CALLBACK_A:
        ch.callback = true;
        return PLX_OK;
    case PLX_SHIM_CLEAR_CALLBACK_A:
        ch.callback = false;
        return PLX_OK;
    case PLX_SHIM_GET_FIFO_LEVEL:
        if (ch.levelFails)
            return PLX_BAD_ARGUMENT;
        *a.as<uint32_t*>() = ch.level;
        return PLX_OK;
    default:
        return PLX_UNSUPPORTED;
    }
}
PLX_status ramp_transfer(PLX_dev* d, uint32_t, void* buffer, size_t* count) {
    auto& ch = *static_cast<RampChannel*>(d);
    ch.requests.push_back(*count);
    const size_t n = std::min<size_t>(*count, ch.level) & ~size_t{1};
    auto* s = static_cast<int16_t*>(buffer);
    for (size_t i = 0; i < n / 2; ++i)
        s[i] = ch.next++;
    ch.level -= static_cast<uint32_t>(n);
    *count = n;
    return PLX_OK;
}
constexpr PLX_dev_method_table kRampMethods{.control = ramp_control, .transfer = ramp_transfer};

struct MicGraph : AudioNodeProvider {
    AudioNodeList* nodes() override { return &all; }
    AudioNodeList* clientManagers() override { return &managers; }
    FixedAudioNodeList<4> all;
    FixedAudioNodeList<4> managers;
};

constexpr uint64_t kMca0 = 0x2'4A87'0000;

// A flush drains in requests of at most 256 bytes, each then asking for what the last returned,
// until a transfer returns nothing; a level it cannot read is a failure, not an empty channel.
TEST(ShimChannel, FlushDrainsUntilATransferReturnsNothingAndFailsOnAnUnreadableLevel) {
    RampChannel ramp;
    ramp.methods = &kRampMethods;
    TovraVGLAudioDMAComponentShimChannel channel(&ramp, nullptr, 0);
    ramp.level = 600;
    EXPECT_EQ(channel.flush(), kSNXSuccess);
    EXPECT_EQ(ramp.requests, (std::vector<size_t>{256, 256, 256, 88}));
    EXPECT_EQ(ramp.level, 0u);
    ramp.requests.clear();
    EXPECT_EQ(channel.flush(), kSNXSuccess);
    EXPECT_TRUE(ramp.requests.empty());
    ramp.level = 100;
    ramp.levelFails = true;
    EXPECT_EQ(channel.flush(), kSNXErrorInternal);
    EXPECT_TRUE(ramp.requests.empty());
    EXPECT_EQ(ramp.level, 100u);
}
constexpr uint64_t kFifo = 0x2'4A8A'0000;
constexpr uint64_t kChannel = 0x2'4A8C'0000;

TEST(MicrophoneInput, PowersAtPw0StartsAtRunnAndReadsTheChannelWhole) {
    sim::RegisterFile mca("mca0"), fifo("fifo"), channel("shim channel");
    PLX_dev manager{.methods = &kRecorder.common};
    TovraVGLAudioPWRC::setPowerManager(&manager);
    gDomainLog.clear();
    std::vector<int16_t> got(4 * 160);
    SNXStatus shortRead = 0;
    RunOnCore({{kMca0, 0x4000, &mca}, {kFifo, 0x1000, &fifo}, {kChannel, 0x1000, &channel}}, [&] {
        Serial s;
        PLX_dev_configure_mmio(&s.mca[0], kMca0, 0x4000);
        // Blocks that this path maps but never touches.
        PLX_dev_configure_mmio(&s.mca[1], kMca0 + 0x4000, 0x4000);
        PLX_dev_configure_mmio(&s.clockGenerator, 0x2'3D20'0000, 0x50000);
        for (int i = 0; i < 3; ++i)
            PLX_dev_configure_mmio(&s.quoll[i], 0x2'4C10'0000 + 0x4000ull * i, 0x4000);
        // A bare core has no page tables: the blocks stand at their physical addresses.
        for (PLX_dev* d :
             {&s.mca[0], &s.mca[1], &s.clockGenerator, &s.quoll[0], &s.quoll[1], &s.quoll[2]})
            d->mmio.mapped = true;
        PLX_dev fifoBlock;
        PLX_dev_configure_mmio(&fifoBlock, kFifo, 0x1000);
        RampChannel ramp;
        ramp.methods = &kRampMethods;
        PLX_dev_configure_mmio(&ramp, kChannel, 0x1000);
        TovraVGLAudioDMAComponentShimChannel shimChannel(&ramp, nullptr, 0);
        TovraVGLAudioDMAComponentFIFO fifoDriver(&fifoBlock, 0, 0);
        const ChannelConfig channelConfig(2, 1), fifoConfig(2, 16);
        TovraVGLAudioFixedPropertyTable<26> table;
        TovraVGLAudioFixedPropertyTable<11> chainTable;
        MCAHandset12InputDevice mic(FourCC("mca0"), table, AudioNodeConnections{}, &s.driver, 0, 0,
                                    {&shimChannel, &channelConfig, &fifoDriver, &fifoConfig});
        TovraVGLAudioNodeBase* set[] = {&mic, nullptr};
        FixedAudioNodeList<2> micSet(set);
        TovraVGLAudioChain chain(FourCC("lai "), chainTable, micSet);
        MicGraph graph;
        graph.all.AddNode(&mic);
        graph.all.AddNode(&chain);
        graph.managers.AddNode(&chain);
        ASSERT_EQ(mic.init(&graph, &gMainRunLoop), kSNXSuccess);
        ASSERT_EQ(chain.init(&graph, &gMainRunLoop), kSNXSuccess);
        ASSERT_EQ(mic.start(), kSNXSuccess);
        auto request = [&](const char* state) {
            ClientPowerRequest r{};
            r.target = FourCC("lai ");
            r.state = FourCC(state);
            return chain.setProperty(ChainProperties::kRequest, &r, sizeof r);
        };
        ASSERT_EQ(request("pwrd"), kSNXSuccess);
        EXPECT_TRUE(mic.powered());
        EXPECT_FALSE(mic.audioStarted());
        EXPECT_EQ(mca.Get(0x200), 0u);  // The SerDes waits for 'runn'.
        ASSERT_EQ(request("runn"), kSNXSuccess);
        EXPECT_TRUE(mic.audioStarted());
        EXPECT_TRUE(ramp.callback);
        EXPECT_EQ(mca.Get(0x200), 1u);
        EXPECT_EQ(mca.Get(0x100), 1u);  // Frame sync.
        EXPECT_EQ(mca.Get(0x108), 0u);
        EXPECT_EQ(mca.Get(0x10C), 748u);
        // 160 frames of 4 x 2 bytes need 1280 bytes: with 1000 nothing is read.
        ramp.level = 1000;
        EXPECT_EQ(mic.getInputFramesAvailable(), 125u);
        uint64_t time = 0, sampleTime = 0;
        shortRead = mic.readInputFrames(got.data(), 160, &time, &sampleTime);
        EXPECT_EQ(ramp.level, 1000u);
        ramp.level = 1280;
        ASSERT_EQ(mic.readInputFrames(got.data(), 160, &time, &sampleTime), kSNXSuccess);
        EXPECT_EQ(sampleTime, 160u);
        ASSERT_EQ(request("pwrd"), kSNXSuccess);
        EXPECT_FALSE(mic.audioStarted());
        EXPECT_EQ(mca.Get(0x200), 0u);
        ASSERT_EQ(request("idle"), kSNXSuccess);
        EXPECT_FALSE(mic.powered());
        EXPECT_EQ(mca.Get(0x100), 0u);
    });
    EXPECT_EQ(shortRead, kSNXErrorInternal);
    for (int i = 0; i < 4 * 160; ++i)
        ASSERT_EQ(got[i], i) << i;
    // MCA 0's domain for the clock tree's three uses and the data tree's two, on then off.
    EXPECT_EQ(gDomainLog, (std::vector<std::string>{"1 on", "1 off"}));
    TovraVGLAudioPWRC::setPowerManager(nullptr);
}

}  // namespace

namespace {

// A FIFO whose level never falls stops flushing after 1000 entries; a microphone start that
// finds it still holding an entry fails and leaves the shim channel off.
TEST(MicrophoneInput, AStaleFifoEntryFailsTheStartAndLeavesTheChannelOff) {
    sim::RegisterFile fifo("fifo"), channel("shim channel");
    fifo.Set(0x8, 1u << 16);  // Side 0's level: one entry, for good.
    sim::RegisterFile mca("mca0");
    PLX_dev manager{.methods = &kRecorder.common};
    TovraVGLAudioPWRC::setPowerManager(&manager);
    SNXStatus started = 0;
    bool callback = true;
    RunOnCore({{kMca0, 0x4000, &mca}, {kFifo, 0x1000, &fifo}, {kChannel, 0x1000, &channel}}, [&] {
        PLX_dev fifoBlock;
        PLX_dev_configure_mmio(&fifoBlock, kFifo, 0x1000);
        fifoBlock.mmio.mapped = true;
        TovraVGLAudioDMAComponentFIFO fifoDriver(&fifoBlock, 0, 0);
        EXPECT_EQ(fifoDriver.flush(), kSNXSuccess);
        EXPECT_EQ(fifoDriver.getLevel(), 1u);
        Serial s;
        for (PLX_dev* d :
             {&s.mca[0], &s.mca[1], &s.clockGenerator, &s.quoll[0], &s.quoll[1], &s.quoll[2]}) {
            PLX_dev_configure_mmio(d, kMca0, 0x4000);
            d->mmio.mapped = true;
        }
        RampChannel ramp;
        ramp.methods = &kRampMethods;
        PLX_dev_configure_mmio(&ramp, kChannel, 0x1000);
        TovraVGLAudioDMAComponentShimChannel shimChannel(&ramp, nullptr, 0);
        const ChannelConfig channelConfig(2, 1), fifoConfig(2, 16);
        TovraVGLAudioFixedPropertyTable<26> table;
        MCAHandset12InputDevice mic(FourCC("mca0"), table, AudioNodeConnections{}, &s.driver, 0, 0,
                                    {&shimChannel, &channelConfig, &fifoDriver, &fifoConfig});
        MicGraph graph;
        graph.all.AddNode(&mic);
        ASSERT_EQ(mic.init(&graph, &gMainRunLoop), kSNXSuccess);
        ASSERT_EQ(mic.start(), kSNXSuccess);
        ASSERT_EQ(mic.setProperty(AudioNodeProperties::kPreWarmed, 1u), kSNXSuccess);
        // Starting the IO runs the audio start, which finds the stale entry.
        started = mic.setProperty(AudioNodeProperties::kIORunning, 1u);
        callback = ramp.callback;
        EXPECT_EQ(mic.state(), kPowered);
    });
    EXPECT_EQ(started, kSNXErrorInternal);
    EXPECT_FALSE(callback);
    TovraVGLAudioPWRC::setPowerManager(nullptr);
}

}  // namespace
