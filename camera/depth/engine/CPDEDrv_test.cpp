// The depth engine's driver against the engine's model: what each operation leaves in the
// engine's registers, and a job run by a kick, with the values taken from the register map.

#include "camera/depth/engine/CPDEDrv.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr unsigned kDoneLine = 16;
constexpr unsigned kGdrLine = 18;

class DepthDriverTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        engine =
            std::make_unique<sim::camera::DepthEngine>(clock, lines[kDoneLine], lines[kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        drv = std::make_unique<CPDEDrv>("PDE", root(), RegisterBlock(kEngineBase));
    }
    void TearDown() override {
        drv.reset();
        BoardBench::TearDown();
    }
    uint32_t Reg(uint32_t offset) const { return engine->Get(offset); }
    // The offsets written since the log was cleared, in order.
    std::vector<uint64_t> Written() const {
        std::vector<uint64_t> offsets;
        for (const auto& w : engine->writes())
            offsets.push_back(w.offset);
        return offsets;
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    std::unique_ptr<CPDEDrv> drv;
};

TEST_F(DepthDriverTest, StartsFromPresetOne) {
    EXPECT_EQ(drv->DepthConfig().presetId, 1);
    EXPECT_EQ(drv->Reset(), 0);
    EXPECT_EQ(drv->Standby(true), 0);
    EXPECT_TRUE(engine->writes().empty());
}

TEST_F(DepthDriverTest, WriteChannelsProgramTheirSlotsFromTheSizeWords) {
    engine->Set(0x090B8, (479u << 16) | 639);  // RG 640 x 480
    engine->Set(0x19008, (319u << 16) | 239);  // Rgs 240 x 320
    struct Case {
        uint32_t ch;
        bool tiled;
        uint32_t slotOffset;
        uint32_t stride;  // as written
        uint32_t size;    // as written
    } const kCases[] = {
        {0, true, 0x1F074, 1024, (320u << 16) | 240},
        {1, true, 0x1F040, 1024, (320u << 16) | 240},
        // Half width, double height; stride from the width: (639 + 33) & 0x7C0.
        {3, true, 0x1F0D8, 640, (960u << 16) | 320},
        {5, false, 0x1F140, 4096 - 64, (1u << 16) | (4096 / 8 - 8)},
        {8, false, 0x1F1D0, 1024, (480u << 16) | 640},
        {9, false, 0x1F200, 1024, (480u << 16) | 640},
        {10, false, 0x1F230, 1024, (480u << 16) | 320},
        {12, false, 0x1F290, 1024, (320u << 16) | 240},
        {14, false, 0x1F2F0, 1024, (320u << 16) | 120},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ch);
        if (c.tiled)
            drv->SetWMAChannelBufferTiled(c.ch, 0x4000'1000, 1024, 0, 0x47);
        else
            drv->SetWMAChannelBuffer(c.ch, 0x4000'1000, 1024, 4096, 0x47);
        EXPECT_EQ(Reg(c.slotOffset + 0x00), 1u);
        EXPECT_EQ(Reg(c.slotOffset + 0x18), c.stride);
        EXPECT_EQ(Reg(c.slotOffset + 0x20), c.size);
        EXPECT_EQ(Reg(c.slotOffset + 0x14), 0x4000'1040u);  // address + offset, aligned down
        EXPECT_TRUE(Reg(0x1A000) & (1u << c.ch));
        EXPECT_TRUE(Reg(0x1A080) & (1u << c.ch));
    }
    EXPECT_EQ(Reg(0x1A030) & 1, 1u);
}

TEST_F(DepthDriverTest, ChannelsOutsideAnOperationsTableChangeNothing) {
    engine->clearWrites();
    drv->SetWMAChannelBufferTiled(5, 0x4000'0000, 64, 0, 0);
    drv->SetWMAChannelBuffer(0, 0x4000'0000, 64, 4096, 0);
    drv->SetWMAChannelBuffer(15, 0x4000'0000, 64, 4096, 0);
    drv->SetWMAChannel(8, nullptr, 0);
    drv->SetRMAChannel(5, 0x4000'0000, 0);
    drv->SetRMAStride(2, 64);
    drv->GDRSetRMAChannel(14, 0x4000'0000, 0);
    drv->GDRSetWMAChannel(8, 0x4000'0000, 0);
    drv->setMemForOutputTileWma(2, 0x4000'0000);
    drv->DMATrigger(2);
    for (const auto& w : engine->writes())
        ADD_FAILURE() << "wrote " << std::hex << w.offset;
    EXPECT_EQ(drv->GetWMADataCounter(15), 0u);
}

TEST_F(DepthDriverTest, ReadAndGdrChannelsFindTheirSlots) {
    const uint32_t rmaAddress[] = {0x1E050, 0x1E078, 0x1E0C8, 0x1E0F0, 0x1E118};
    for (uint32_t ch = 0; ch < 5; ++ch) {
        drv->SetRMAChannel(ch, 0x4000'0000 + 0x100 * ch + 0x3F, 0);
        EXPECT_EQ(Reg(rmaAddress[ch]), 0x4000'0000u + 0x100 * ch);
    }
    drv->SetRMAStride(1, 0xFFFFFFFF);
    EXPECT_EQ(Reg(0x1E07C), 0x3FFFFFC0u);
    // GDR read channel 0 is slot 2, 3 is slot 0; write channel 7 is slot 0, 0 is slot 1.
    drv->GDRSetRMAChannel(0, 0x5000'0040, 0);
    drv->GDRSetRMAChannel(3, 0x5000'0080, 0);
    EXPECT_EQ(Reg(0x22040 + 0x28 * 2 + 0x10), 0x5000'0040u);
    EXPECT_EQ(Reg(0x22040 + 0x10), 0x5000'0080u);
    drv->GDRSetWMAChannel(7, 0x5000'00C0, 0);
    drv->GDRSetWMAChannel(0, 0x5000'0100, 0);
    EXPECT_EQ(Reg(0x22440 + 0x14), 0x5000'00C0u);
    EXPECT_EQ(Reg(0x22440 + 0x30 + 0x14), 0x5000'0100u);
}

TEST_F(DepthDriverTest, DoubleHeightReadSetsUpChannelZero) {
    engine->Set(0x090B8, (479u << 16) | 639);
    engine->Set(0x074, 0x180);
    drv->SetRMAChannelDR(0, 0x4000'2010, 0, 2048);
    EXPECT_EQ(Reg(0x1E050), 0x4000'2000u);
    EXPECT_EQ(Reg(0x1E05C), (960u << 16) | 320);
    EXPECT_EQ(Reg(0x0B0), (960u << 16) | ((320u << 2) & 0x3FF));
    EXPECT_EQ(Reg(0x1E054), 2048u);
    EXPECT_EQ(Reg(0x074), 0x18Du);
    EXPECT_EQ(Reg(0x1000), 0x40000001u);
    uint32_t w = 0, h = 0;
    drv->GetRMASize(0, w, h);
    EXPECT_EQ(w, (320u << 2) & 0x3FF);
    EXPECT_EQ(h, 960u);
}

TEST_F(DepthDriverTest, KicksWriteTheirWordsInOrder) {
    struct Case {
        uint32_t kick;
        std::vector<uint64_t> words;
    } const kCases[] = {
        {0, {0x3C}}, {1, {0x40}}, {7, {0x22CA8}}, {12, {0x3C, 0x40}}, {13, {0x48, 0x4C, 0x50}},
    };
    engine->setStalled(true);  // no job runs: only the words matter here
    for (const Case& c : kCases) {
        engine->clearWrites();
        drv->DMATrigger(c.kick);
        EXPECT_EQ(Written(), c.words) << c.kick;
    }
}

TEST_F(DepthDriverTest, AJobReportsItsCountersAndDoneStatus) {
    engine->Set(0x090B8, (479u << 16) | 639);
    engine->setPlane({.bytesPerChannel = 0x500000 | 1234, .gmsPoints = 300, .depthBin0 = 10000});
    drv->ResetWMAChannels();
    drv->SetWMAChannelBuffer(8, 0x4000'0000, 1280, 0, 0);
    drv->DMAResetStatus();
    drv->DMATrigger(1);
    Sleep(1);
    EXPECT_TRUE(lines[kDoneLine].high());
    // Channel 8 was enabled; 9 was not; channel 5 reports without its mask bit.
    EXPECT_EQ(drv->GetWMADataCounter(8), 1234u + (0x100000 & 0x3FFFFF));
    EXPECT_EQ(drv->GetWMADataCounter(9), 0u);
    EXPECT_EQ(drv->GetWMADataCounter(5), 2400u);
    EXPECT_EQ(drv->GetPSBDepthBin0(), 10000u);
    drv->StoreRMADoneStatus();
    EXPECT_EQ(drv->DoneStatus()[0], 1u);
    drv->DMAResetStatus();
    EXPECT_FALSE(lines[kDoneLine].high());
    EXPECT_EQ(Reg(0x2C), 0u);
}

TEST_F(DepthDriverTest, SplitPdMetadataFollowsTheScaleBits) {
    engine->Set(0x1F1F0, (20u << 16) | 30);
    engine->Set(0x1F1E8, 0x12340100);
    engine->Set(0x1F248, 0x00000200);
    engine->Set(0x090CC, 1);
    engine->Set(0x1000, 0x700);
    sSplitPdMeta fine = drv->GetSplitPdMetaData(100, 50);
    EXPECT_EQ(fine.left, 220);
    EXPECT_EQ(fine.top, 170);
    EXPECT_EQ(fine.right, 220 + 30 * 32);
    EXPECT_EQ(fine.bottom, 170 + 20 * 32);
    EXPECT_EQ(fine.width, 30);
    EXPECT_EQ(fine.height, 20);
    EXPECT_EQ(fine.strideA, 0x0100);
    EXPECT_EQ(fine.strideB, 0x0200);
    EXPECT_EQ(fine.phase, static_cast<uint16_t>(16 - 32));
    EXPECT_EQ(fine.scale, 16384);
    engine->Set(0x1000, 0x600);
    sSplitPdMeta coarse = drv->GetSplitPdMetaData(100, 50);
    EXPECT_EQ(coarse.left, 160);
    EXPECT_EQ(coarse.scale, 8192);
}

TEST_F(DepthDriverTest, ImageTakesTheLiveDescriptorIdentity) {
    auto image = std::make_unique<depth::kestrelRegs_t>();
    depth::kestrelResetValues(*image);
    engine->Set(0x1F074 + 4, 0xAAAA0001);
    engine->Set(0x22500 + 8, 0xBBBB0002);
    drv->PrepareToDMACopy(*image);
    EXPECT_EQ(image->at(0x1F074 + 4), 0xAAAA0001u);
    EXPECT_EQ(image->at(0x22500 + 8), 0xBBBB0002u);
    EXPECT_EQ(image->at(0x1E040 + 4), 0u);  // the live word, read as 0 from a fresh engine
}

}  // namespace
