// The audio DSP cluster's node over a window of host memory: the synthetic image is loaded and
// the cluster started when the graph reaches 'pw0 ', and nothing is reached while it is down.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sensorhub/audio/drivers/QuollDevice.h"
#include "sensorhub/audio/drivers/QuollThreads.h"
#include "sensorhub/audio/drivers/data/SyntheticDspImage.h"
#include "sensorhub/framework/snx.h"

namespace {

class HostWindow final : public DspRegion {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(kQuollWindowBytes);
    HostWindow() : DspRegion(0, kQuollWindowBytes, kQuollWindowPhysical) {}
    uint32_t map() override {
        mMapped = memory.data();
        return 0;
    }
    uint32_t word(uint64_t at) const { return SNX_read<uint32_t>(memory.data(), at); }
};

class Heap final : public DspCopyAllocator {
public:
    int live = 0;
    void* allocate(size_t bytes) override {
        live++;
        return std::malloc(bytes);
    }
    void release(void* block) override {
        live -= block != nullptr;
        std::free(block);
    }
};

// The domain and the clock, counting what the device asks of them.
class Domain final : public TovraVGLAudioPWRC {
public:
    Domain() : TovraVGLAudioPWRC(AUD_PWRC_DEVICE_QUOLL, 0) {}
    int on = 0, resets = 0;
    SNXStatus enable(bool e) override {
        on += e ? 1 : -1;
        return kSNXSuccess;
    }
    SNXStatus reset(bool) override {
        resets++;
        return kSNXSuccess;
    }
};
class Clock final : public TovraVGLAudioPWRCClkGenClock {
public:
    Clock() : TovraVGLAudioPWRCClkGenClock(0x40004, nullptr, 0) {}
    int on = 0;
    uint64_t hz = 0;
    SNXStatus setSource(uint32_t, uint64_t h) override {
        hz = h;
        return kSNXSuccess;
    }
    SNXStatus enable(bool e) override {
        on += e ? 1 : -1;
        return kSNXSuccess;
    }
};

class Cluster final : public QuollManagerDeviceS6240 {
public:
    using QuollManagerDeviceS6240::QuollManagerDeviceS6240;
    void use(Domain& d, Clock& c) { setPowerHandles(&d, &c); }
    SNXStatus step(uint32_t type) {
        bool pending = false;
        return _performStateChange(type, &pending);
    }
};

struct Rig {
    HostWindow window;
    uint32_t globals[4] = {0x5A0, 0, 2, 0};
    Heap heap;
    Domain domain;
    Clock clock;
    uint8_t area[TovraVGLAudioFirmwareAsset::kCapacity];
    TovraVGLAudioFixedPropertyTable<12> assetTable;
    TovraVGLAudioFixedPropertyTable<40> table;
    TovraVGLAudioFirmwareAsset asset{assetTable, area};
    Cluster quoll{table, asset, QuollHardware{&window, globals}, heap};
    uint32_t wmisc[0x400 / 4] = {};
    TovraVGLAudioQuollWMiscComponent block{wmisc, 1, 0x3F, 0, 0};
    Rig(bool mapped = true) {
        // The platform's bring-up maps the window before any load.
        if (mapped)
            window.map();
        quoll.setWrapperMisc(&block, &kS6240QuollWMiscConfig);
        const auto image = SyntheticDspImage();
        asset.setProperty(FirmwareAssetProperties::kFirmware, image.data(),
                          static_cast<uint32_t>(image.size()));
        quoll.use(domain, clock);
    }
    uint32_t get(uint32_t id) {
        uint32_t v = 0;
        quoll.getProperty(id, &v);
        return v;
    }
};

TEST(QuollDevice, ReadyReadsTheClusterAndPowersItDownAgain) {
    Rig r;
    ASSERT_EQ(r.quoll.ready(nullptr), kSNXSuccess);
    EXPECT_EQ(r.get(QuollProperties::kHardwareVersion), 0x5A0u);
    EXPECT_EQ(r.get(QuollProperties::kNumCores), 2u);
    EXPECT_EQ(r.get(QuollProperties::kCopyLimit), 6760u);
    EXPECT_EQ(r.get(QuollProperties::kReleaseCopies), platform::FourCC("wo  "));
    EXPECT_EQ(r.domain.on, 0);
    EXPECT_EQ(r.clock.on, 0);
    EXPECT_EQ(r.clock.hz, 288000000u);

    Rig three;
    three.globals[2] = 3;
    EXPECT_EQ(three.quoll.ready(nullptr), kSNXErrorInternal);
    EXPECT_EQ(three.domain.on, 0);
}

TEST(QuollDevice, ReachingPreWarmLoadsAndStartsTheCluster) {
    Rig r;
    uint64_t at = 0x140000;
    uint32_t word = 0;
    EXPECT_EQ(r.quoll.readRegister(8, &at, 4, &word), kAudioErrorNoPower);
    r.window.memory[0xF00800] = 0x77;  // the FIFO block, cleared by power-on

    ASSERT_EQ(r.quoll.step(kUpToPreWarm0), kSNXSuccess);
    EXPECT_TRUE(r.quoll.isEnabled());
    EXPECT_EQ(r.domain.on, 1);
    EXPECT_EQ(r.clock.on, 1);
    EXPECT_EQ(r.window.memory[0x140000 + 9], SyntheticSegmentByte(0, 9));
    EXPECT_EQ(r.window.word(kSyntheticRegisterBase), kSyntheticRegpreValue);
    EXPECT_EQ(r.window.memory[0xF00800], 0);
    EXPECT_EQ(r.get(QuollProperties::kCopyBytes), 0x1230u + 8);
    EXPECT_TRUE(r.block.isEnabled());
    EXPECT_EQ(r.wmisc[(quoll_wmisc::kFrameGenMux + 4 * 12) / 4], 18u);
    ASSERT_EQ(r.quoll.readRegister(8, &at, 4, &word), kSNXSuccess);
    EXPECT_EQ(word, r.window.word(0x140000));

    // Staying at or above 'pw0 ' does not touch the cluster.
    const int loads = r.heap.live;
    ASSERT_EQ(r.quoll.step(kUpToPreWarm1), kSNXSuccess);
    EXPECT_EQ(r.domain.on, 1);
    EXPECT_EQ(r.heap.live, loads);

    // The window's last word is reachable, the byte after it is not.
    at = kQuollWindowBytes - 4;
    EXPECT_EQ(r.quoll.readRegister(8, &at, 4, &word), kSNXSuccess);
    EXPECT_EQ(r.quoll.readRegister(8, &at, 8, &word), kSNXErrorBadArgument);
    EXPECT_EQ(r.quoll.readRegister(4, &at, 4, &word), kSNXErrorBadArgument);

    ASSERT_EQ(r.quoll.step(kDownToPreWarm0), kSNXSuccess);
    ASSERT_EQ(r.quoll.step(kDownToIdle), kSNXSuccess);
    EXPECT_FALSE(r.quoll.isEnabled());
    EXPECT_FALSE(r.block.isEnabled());
    EXPECT_EQ(r.domain.on, 0);
    EXPECT_EQ(r.domain.resets, 2);
    EXPECT_EQ(r.clock.on, 0);

    // Writing 203 gives the sequence copies back; the next enable takes them again.
    const uint32_t any = 1;
    EXPECT_EQ(r.quoll.setProperty(QuollProperties::kReleaseCopies, &any, 4), kSNXSuccess);
    EXPECT_EQ(r.heap.live, 0);
    EXPECT_EQ(r.quoll.setProperty(QuollProperties::kNumCores, &any, 4), kAudioErrorNotWritable);
}

TEST(QuollDevice, AnUnmappedWindowRefusesTheLoadAndStaysUnmapped) {
    Rig r(false);
    EXPECT_EQ(r.quoll.step(kUpToPreWarm0), kSNXErrorInternal);
    EXPECT_EQ(r.window.mappedBase(), nullptr);
    EXPECT_FALSE(r.quoll.isEnabled());
    EXPECT_EQ(r.heap.live, 0);
}

TEST(QuollDevice, AnImageThatDoesNotLoadLeavesTheClusterDisabled) {
    Rig r;
    std::vector<uint8_t> bad(SyntheticDspImage().begin(), SyntheticDspImage().end());
    bad[bad.size() - 28] = 2;  // trailer version 2
    r.asset.setProperty(FirmwareAssetProperties::kFirmware, bad.data(),
                        static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(r.quoll.step(kUpToPreWarm0), kAudioErrorLoadFailure);
    EXPECT_FALSE(r.quoll.isEnabled());
}

}  // namespace
