// The depth engine's driver against the engine's model: what each operation leaves in the
// engine's registers, and a job run by a kick, with the values taken from the register map.

#include "camera/depth/engine/CPDEDrv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/engine/pde_platform.h"

#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr unsigned kDoneLine = 16;
constexpr unsigned kGdrLine = 18;

// Fixture for the operations that touch live registers directly. The model sits on the bus at the
// driver's base address, so what the driver writes through its RegisterBlock lands in the model,
// and a test reads it back from there. This driver has no platform; tests that send an image use
// DepthConfigTest.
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
        // The driver was built with the bench's root() as its owner, so it goes before the bench
        // is torn down. The engine model is a member and outlives both steps.
        drv.reset();
        BoardBench::TearDown();
    }
    // Reads the model itself rather than going through the driver, so a mistake in the driver's
    // own read path cannot hide a wrong write.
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
    // The log has not been cleared since the model was made, so this covers the constructor too:
    // building a driver leaves the live registers alone.
    EXPECT_TRUE(engine->writes().empty());
}

TEST_F(DepthDriverTest, WriteChannelsProgramTheirSlotsFromTheSizeWords) {
    // Both size registers hold the last index, not the count, with the height in the upper half:
    // 639 stands for 640 columns and 479 for 480 rows. The driver has to add one to each before it
    // fills in a descriptor.
    engine->Set(0x090B8, (479u << 16) | 639);  // RG 640 x 480
    engine->Set(0x19008, (319u << 16) | 239);  // Rgs 240 x 320
    // Slot offsets are listed because no single formula gives them. From channel 5 on they lie
    // 0x30 apart (0x1F140 + 3 * 0x30 = 0x1F1D0 for channel 8), but channels 0, 1 and 3 do not fit
    // that line. Channel 5 is the odd one in size as well: it ignores the stride of 1024 and
    // becomes a single line derived from the 4096 bytes, where 504 units of 8 bytes make the
    // stride of 4032.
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
    // Registers are not cleared between cases, so the mask words gather bits as the loop runs;
    // each pass therefore tests just its own channel's bit.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ch);
        if (c.tiled)
            drv->SetWMAChannelBufferTiled(c.ch, 0x4000'1000, 1024, 0, 0x47);
        else
            drv->SetWMAChannelBuffer(c.ch, 0x4000'1000, 1024, 4096, 0x47);
        EXPECT_EQ(Reg(c.slotOffset + 0x00), 1u);
        EXPECT_EQ(Reg(c.slotOffset + 0x18), c.stride);
        EXPECT_EQ(Reg(c.slotOffset + 0x20), c.size);
        // 0x4000'1000 + 0x47 is 0x4000'1047, and dropping the low six bits gives 0x4000'1040.
        // Aligning before adding the offset would give an unaligned address instead.
        EXPECT_EQ(Reg(c.slotOffset + 0x14), 0x4000'1040u);  // address + offset, aligned down
        EXPECT_TRUE(Reg(0x1A000) & (1u << c.ch));
        EXPECT_TRUE(Reg(0x1A080) & (1u << c.ch));
    }
    EXPECT_EQ(Reg(0x1A030) & 1, 1u);
}

// Each operation accepts its own set of channels: 5 is refused as tiled but valid as linear, 0 the
// other way round, and 15 lies just past the last write channel. A null buffer is ignored in the
// same way.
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
    // Judged by the write log and not by register values, since writing 0 to a register that
    // already holds 0 would leave no trace in the values.
    for (const auto& w : engine->writes())
        ADD_FAILURE() << "wrote " << std::hex << w.offset;
    EXPECT_EQ(drv->GetWMADataCounter(15), 0u);
}

TEST_F(DepthDriverTest, ReadAndGdrChannelsFindTheirSlots) {
    // Address words of the read descriptors, which are 0x28 bytes each with the address at +0x10.
    // The slots are not consecutive: channel 1 is slot 1 at 0x1E078, but channel 2 is slot 3 at
    // 0x1E0C8, so slot 2 belongs to no channel here.
    const uint32_t rmaAddress[] = {0x1E050, 0x1E078, 0x1E0C8, 0x1E0F0, 0x1E118};
    for (uint32_t ch = 0; ch < 5; ++ch) {
        // The step of 0x100 gives each channel a different address, which exposes swapped slots;
        // the added 0x3F must vanish when the address is aligned down to 64 bytes.
        drv->SetRMAChannel(ch, 0x4000'0000 + 0x100 * ch + 0x3F, 0);
        EXPECT_EQ(Reg(rmaAddress[ch]), 0x4000'0000u + 0x100 * ch);
    }
    drv->SetRMAStride(1, 0xFFFFFFFF);
    // Bits 6 to 29 survive: a stride is a multiple of 64 bytes and the two top bits are masked
    // off.
    EXPECT_EQ(Reg(0x1E07C), 0x3FFFFFC0u);
    // GDR read channel 0 is slot 2, 3 is slot 0; write channel 7 is slot 0, 0 is slot 1.
    drv->GDRSetRMAChannel(0, 0x5000'0040, 0);
    drv->GDRSetRMAChannel(3, 0x5000'0080, 0);
    // GDR descriptors have the engine's layout: read slots of 0x28 bytes with the address at
    // +0x10, write slots of 0x30 bytes with the address at +0x14.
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
    // The width field here has ten bits, so 320 * 4 = 1280 wraps to 256. GetRMASize below returns
    // this raw field, hence a width of 256 and not 320.
    EXPECT_EQ(Reg(0x0B0), (960u << 16) | ((320u << 2) & 0x3FF));
    EXPECT_EQ(Reg(0x1E054), 2048u);
    // Bits 0, 2 and 3 are set on top of the 0x180 stored earlier, so the register is read,
    // modified and written back; a plain write would lose bits 7 and 8.
    EXPECT_EQ(Reg(0x074), 0x18Du);
    EXPECT_EQ(Reg(0x1000), 0x40000001u);
    uint32_t w = 0, h = 0;
    drv->GetRMASize(0, w, h);
    EXPECT_EQ(w, (320u << 2) & 0x3FF);
    EXPECT_EQ(h, 960u);
}

// Kick 12 is the words of kicks 0 and 1 one after the other, while kick 13 has three words of its
// own. The comparison is of ordered lists, so a swapped pair fails.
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
    // The byte count sets bit 22 on purpose. The counter keeps 22 bits, so 0x5004D2 must read back
    // as 0x1004D2, which is 1049810.
    engine->setPlane({.bytesPerChannel = 0x500000 | 1234, .gmsPoints = 300, .depthBin0 = 10000});
    // Clears the channel masks first, so that channel 8 is the one channel enabled when the job
    // runs.
    drv->ResetWMAChannels();
    drv->SetWMAChannelBuffer(8, 0x4000'0000, 1280, 0, 0);
    drv->DMAResetStatus();
    drv->DMATrigger(1);
    Sleep(1);
    EXPECT_TRUE(lines[kDoneLine].high());
    // Channel 8 was enabled; 9 was not; channel 5 reports without its mask bit.
    EXPECT_EQ(drv->GetWMADataCounter(8), 1234u + (0x100000 & 0x3FFFFF));
    EXPECT_EQ(drv->GetWMADataCounter(9), 0u);
    EXPECT_EQ(drv->GetWMADataCounter(5), 300u) << "channel 5 counts its points";
    EXPECT_EQ(drv->GetPSBDepthBin0(), 10000u);
    // The copy has to be taken before DMAResetStatus, which clears the live status words; after
    // that the done bits exist just in the driver's DoneStatus.
    drv->StoreRMADoneStatus();
    EXPECT_EQ(drv->DoneStatus()[0], 1u);
    drv->DMAResetStatus();
    // Clearing the status words is also what lowers the interrupt line; left set, the line would
    // stay high after the job was handled.
    EXPECT_FALSE(lines[kDoneLine].high());
    EXPECT_EQ(Reg(0x2C), 0u);
}

TEST_F(DepthDriverTest, SplitPdMetadataFollowsTheScaleBits) {
    // These are words of write descriptors: 0x1F1F0 is the size of channel 8 (20 rows, 30
    // columns), 0x1F1E8 its stride and 0x1F248 the stride of channel 10. Only the low 16 bits of a
    // stride are reported, so 0x12340100 becomes 0x0100.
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
    // The phase is negative, -16, and travels in an unsigned 16-bit field as 65520; a reader has
    // to convert it back to signed.
    EXPECT_EQ(fine.phase, static_cast<uint16_t>(16 - 32));
    EXPECT_EQ(fine.scale, 16384);
    // Clearing bit 8 halves both results: the distance added to the origin falls from 120 to 60
    // (100 + 60 = 160) and the scale from 16384 to 8192.
    engine->Set(0x1000, 0x600);
    sSplitPdMeta coarse = drv->GetSplitPdMetaData(100, 50);
    EXPECT_EQ(coarse.left, 160);
    EXPECT_EQ(coarse.scale, 8192);
}

TEST_F(DepthDriverTest, ImageTakesTheLiveDescriptorIdentity) {
    auto image = std::make_unique<depth::kestrelRegs_t>();
    // Starts from the reset image, so the words checked below can be seen to come from the live
    // registers.
    depth::kestrelResetValues(*image);
    engine->Set(0x1F074 + 4, 0xAAAA0001);
    engine->Set(0x22500 + 8, 0xBBBB0002);
    drv->PrepareToDMACopy(*image);
    EXPECT_EQ(image->at(0x1F074 + 4), 0xAAAA0001u);
    EXPECT_EQ(image->at(0x22500 + 8), 0xBBBB0002u);
    EXPECT_EQ(image->at(0x1E040 + 4), 0u);  // the live word, read as 0 from a fresh engine
}

// Shared memory at addresses with bit 32 set, as the engine's DMA sees it, and a PIO engine that
// runs a packet list against the engine's model at once.
class TestPlatform final : public CPDEPlatform {
public:
    explicit TestPlatform(sim::camera::DepthEngine& engine) : engine_(engine) {}
    ~TestPlatform() {
        // Blocks given back through SharedFree have a null pointer here, which free ignores; the
        // rest are released now.
        for (const Block& b : blocks_)
            std::free(b.memory);
    }
    void* SharedMalloc(size_t bytes, const char*, int) override {
        // aligned_alloc wants a size that is a multiple of the alignment, so the request is
        // rounded up to 64 bytes; the block still records the size asked for.
        void* memory = std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
        // Device addresses are invented, 16 MB apart: block 0 is at 0x1'8000'0000, block 1 at
        // 0x1'8100'0000. Entries are kept after a free, so the index grows and an address is not
        // handed out twice.
        blocks_.push_back({memory, bytes, kFirstAddress + 0x100'0000 * blocks_.size()});
        return memory;
    }
    void SharedFree(void* block) override {
        // Counts calls, not blocks: it rises even for a pointer this platform does not hold.
        ++frees;
        for (Block& b : blocks_)
            if (b.memory == block) {
                std::free(b.memory);
                b.memory = nullptr;
            }
    }
    uint64_t DmaAddress(const void* p) const override {
        for (const Block& b : blocks_) {
            const auto* base = static_cast<const uint8_t*>(b.memory);
            if (p >= base && p < base + b.bytes)
                return b.address + (static_cast<const uint8_t*>(p) - base);
        }
        return 0;
    }
    // A packet layout private to this platform: source low, source high, destination low, byte
    // count. UpdatePIO below decodes exactly this, so the two must change together.
    void GenericPacket(uint32_t header[4], uint64_t source, uint64_t destination,
                       uint32_t bytes) const override {
        header[0] = static_cast<uint32_t>(source);
        header[1] = static_cast<uint32_t>(source >> 32);
        header[2] = static_cast<uint32_t>(destination);
        header[3] = bytes;
    }
    int UpdatePIO(const void* packets, uint32_t words, void* context, Callback callback) override {
        // Counted before the refusal, so a refused list still shows as handed over.
        ++lists;
        if (refuse)
            return -1;
        const auto* p = static_cast<const uint32_t*>(packets);
        packetSources.clear();
        for (uint32_t i = 0; i + 4 <= words; i += 4) {
            const uint64_t source = p[i] | uint64_t{p[i + 1]} << 32;
            packetSources.push_back(source);
            // The driver hands over sources with bit 32 cleared, while the blocks are recorded
            // with it set, so it is put back before the lookup.
            const uint8_t* from = Memory(source | kBit32);
            // Destinations are relative to the PIO window, which starts 0x200000 below the engine.
            // Destination 0x201000 thus becomes register offset 0x1000.
            const uint64_t offset = p[i + 2] + 0x2'2B80'0000 - kEngineBase;
            for (uint32_t k = 0; k < p[i + 3]; k += 4) {
                uint32_t word;
                std::memcpy(&word, from + k, 4);
                engine_.Write(offset + k, word);
            }
        }
        // Completion is reported before this call returns, so the driver must be able to wait for
        // a signal that has already come. On a refusal there is no callback at all.
        callback(context);
        return 0;
    }

    int RegisterUser(uint32_t tag) override {
        registeredTag = tag;
        return userIndex;
    }
    void UnregisterUser(int index) override { unregistered.push_back(index); }

    int userIndex = 3;
    uint32_t registeredTag = 0;
    std::vector<int> unregistered;
    unsigned lists = 0;
    unsigned frees = 0;
    bool refuse = false;
    std::vector<uint64_t> packetSources;

private:
    static constexpr uint64_t kBit32 = uint64_t{1} << 32;
    static constexpr uint64_t kFirstAddress = 0x1'8000'0000;
    struct Block {
        void* memory;
        size_t bytes;
        uint64_t address;
    };
    const uint8_t* Memory(uint64_t address) const {
        for (const Block& b : blocks_)
            if (address >= b.address && address < b.address + b.bytes)
                return static_cast<const uint8_t*>(b.memory) + (address - b.address);
        // Fails the test but still returns readable zeros, so the copy loop can go on without a
        // null pointer.
        ADD_FAILURE() << "packet from unknown memory " << std::hex << address;
        static const uint8_t kZero[4096] = {};
        return kZero;
    }
    sim::camera::DepthEngine& engine_;
    std::vector<Block> blocks_;
};

// Replaces the plain driver with one that has a platform, so images can be built and sent as
// packet lists. Unless a test fills it in, the calibration is all zeros.
class DepthConfigTest : public DepthDriverTest {
protected:
    void SetUp() override {
        DepthDriverTest::SetUp();
        platform = std::make_unique<TestPlatform>(*engine);
        drv = std::make_unique<CPDEDrv>("PDE", root(), RegisterBlock(kEngineBase), platform.get());
        engine->clearWrites();
    }
    void TearDown() override {
        // The driver gives its user index back to the platform when destroyed, so it goes first;
        // the platform holds a reference to the engine, so it goes before the base fixture.
        drv.reset();
        platform.reset();
        DepthDriverTest::TearDown();
    }
    std::unique_ptr<TestPlatform> platform;
    std::unique_ptr<sCIspCmdChKestrelCalibration> calibration =
        std::make_unique<sCIspCmdChKestrelCalibration>();
};

TEST_F(DepthDriverTest, AnInputFormatReachesTheCalculatorOnlyWhenAccepted) {
    EXPECT_TRUE(drv->SetInputFormat(1, 0, 99));
    EXPECT_EQ(drv->Calculator().Impl().InputBits(), 10u);
    EXPECT_TRUE(drv->Calculator().Impl().PackFlagA());
    // Format and packing are judged as a pair: format 3 is refused with packing 0 and accepted
    // with packing 1 below. After the refusal the 10 bits of the earlier call still stand.
    EXPECT_FALSE(drv->SetInputFormat(3, 0, 99));
    EXPECT_EQ(drv->Calculator().Impl().InputBits(), 10u);
    EXPECT_TRUE(drv->SetInputFormat(3, 1, 99));
    EXPECT_EQ(drv->Calculator().Impl().InputBits(), 14u);
    EXPECT_FALSE(drv->Calculator().Impl().PackFlagA());
}

TEST_F(DepthConfigTest, ACachedImageGoesToTheEngineInOnePacketList) {
    // Type 13 without a cache update builds nothing and sends preset 11's cache.
    engine->Set(0x1E044, 0xABCD);  // the live identity word of read slot 0
    EXPECT_EQ(drv->PrepareCfgFennel(*calibration, 13, 0, 640, 480, false, 0, 0, 0, 0, false), 0);
    EXPECT_EQ(platform->lists, 1u);
    ASSERT_EQ(platform->packetSources.size(), depth::kPioBlockCount);
    for (uint64_t source : platform->packetSources)
        EXPECT_EQ(source >> 32, 0u);  // bit 32 cleared
    EXPECT_EQ(drv->DepthConfig().presetId, 11);
    // The reset image reached the engine, but the hardware-owned words stayed.
    EXPECT_EQ(Reg(0x09040), 0x50015801u);
    EXPECT_EQ(Reg(0x1E040), 0x08000000u);
    EXPECT_EQ(Reg(0x1E044), 0xABCDu);
    EXPECT_EQ(Reg(0x22CA8 + 0x1C), 0u);
    std::vector<uint64_t> written = Written();
    // The word stored with Set above is not in this log, which holds just what the packets wrote.
    EXPECT_EQ(written.front(), 0x01000u);  // in the list's order, ViewPre[0] first
    EXPECT_EQ(written.back(), 0x22500u + 40);
}

// The split phase-detection image is built without a calibration (type 16 builds it and sends
// nothing); no other image is made or sent without one.
TEST_F(DepthConfigTest, OnlyTheSplitImageIsBuiltWithoutACalibration) {
    EXPECT_EQ(drv->PrepareCfgUncalibrated(16, 0), 0);
    EXPECT_EQ(drv->DepthConfig().presetId, 20);
    EXPECT_EQ(drv->Calculator().Impl().Image().at(0x74), 5u);
    EXPECT_EQ(platform->lists, 0u);
    // Type 13 is worth testing because with a calibration it can send a cache without building
    // anything; the missing calibration must stop it even so.
    for (uint32_t type : {0u, 13u})
        EXPECT_NE(drv->PrepareCfgUncalibrated(type, 0), 0) << type;
    EXPECT_EQ(platform->lists, 0u);
    EXPECT_TRUE(engine->writes().empty());
}

TEST_F(DepthConfigTest, AFailedBuildIsNeitherCachedNorSent) {
    // A calibration of zeros has no cameras, so every build that needs them fails: nothing may
    // reach the engine, and the cache keeps what it held.
    EXPECT_NE(drv->PrepareCfgFennel(*calibration, 0, 0, 640, 480, false, 0, 0, 0, 0, false), 0);
    EXPECT_NE(drv->PrepareCfgFennel(*calibration, 13, 0, 640, 480, false, 0, 0, 0, 0, true), 0);
    EXPECT_EQ(platform->lists, 0u);
    EXPECT_TRUE(engine->writes().empty());
    // The preset is chosen before the build, so the active configuration already names preset 11
    // although its build failed.
    EXPECT_EQ(drv->DepthConfig().presetId, 11);
}

TEST_F(DepthConfigTest, TheRequestAdjustsTheActiveConfiguration) {
    // Type 3 (preset 8) takes the sensor window from the crop corner; its build then fails.
    drv->PrepareCfgFennel(*calibration, 3, 1, 640, 480, false, 0, 0, 2100, 1575, false);
    const PCEDepthConfig config = drv->DepthConfig();
    EXPECT_EQ(config.presetId, 8);
    EXPECT_EQ(config.sensorCropWidth, 1000);
    EXPECT_EQ(config.sensorCropHeight, 750);
    EXPECT_EQ(config.inputWidth, 640);
    EXPECT_EQ(config.viewShiftSet, 1);
    const double phase = config.view0PhaseOffset;
    EXPECT_EQ(phase, -0.25);
}

TEST_F(DepthConfigTest, AStructuredLightImageIsBuiltAndSentWhole) {
    // Three distortion-free models 25 mm apart and a reference plane at 60 cm.
    for (sKestrelCameraModel* m :
         {&calibration->model1, &calibration->model2, &calibration->model3}) {
        m->pitch = 0.0014;
        m->focalLength = 1.6;
        m->cx = 0.9;
        m->cy = 0.7;
        // Equal tables make the mapping an identity. They reach 2.55, well past the half-diagonal
        // of a 1280 x 960 sensor at this pitch, which is 1.12.
        for (int i = 0; i < 256; ++i)
            m->undistorted[i] = m->distorted[i] = 0.01 * i;
    }
    calibration->width2 = calibration->width3 = 1280;
    calibration->height2 = calibration->height3 = 960;
    for (double* r : {calibration->rotation2, calibration->rotation3})
        r[0] = r[4] = r[8] = 1;
    calibration->position3[0] = 25;
    calibration->refPlaneDistance = 600;
    calibration->refPlaneNormal[2] = 1;

    engine->Set(0x1E044, 0xABCD);
    ASSERT_EQ(drv->PrepareCfg(*calibration, 0, 0, 640, 480, false, 0, 0), 0);
    EXPECT_EQ(platform->lists, 1u);
    EXPECT_EQ(drv->DepthConfig().presetId, 1);
    // What the calculator built is what the engine holds, block for block, but for the
    // descriptors' hardware-owned words.
    const depth::kestrelRegs_t& image = drv->Calculator().Impl().Image();
    for (const depth::sKestrelBlock& block : depth::kPioCopyList)
        for (uint32_t offset = block.offset; offset < block.offset + block.length; offset += 4)
            ASSERT_EQ(Reg(offset), image.at(offset)) << std::hex << offset;
    EXPECT_EQ(Reg(0x1E044), 0xABCDu);
    EXPECT_EQ(Reg(0x19000) & 1, 1u);
}

TEST_F(DepthConfigTest, TheEngineIsAUserOfTheResourceServiceWhileItLives) {
    EXPECT_EQ(platform->registeredTag, 0x46454450u);  // "FEDP"
    EXPECT_EQ(drv->HwUserIndex(), 3);
    drv.reset();
    EXPECT_EQ(platform->unregistered, std::vector<int>{3});
    // Without a free slot there is nothing to give back.
    platform->userIndex = -1;
    drv = std::make_unique<CPDEDrv>("PDE", root(), RegisterBlock(kEngineBase), platform.get());
    drv.reset();
    EXPECT_EQ(platform->unregistered, std::vector<int>{3});
}

TEST_F(DepthConfigTest, ARefusedPacketListIsNotWaitedFor) {
    platform->refuse = true;
    // Waiting after this refusal would hang, because no callback comes to end the wait.
    EXPECT_EQ(drv->CopyToRegsPIODMA(11, true), -1);
    EXPECT_EQ(drv->CopyToRegsPIODMA(12, true), -1);  // no cache: nothing handed over
    EXPECT_EQ(platform->lists, 1u);
}

TEST_F(DepthConfigTest, AlignedMemoryKeepsItsBlockBelowIt) {
    // The platform's blocks are aligned to 64 bytes, so 256 and 4096 depend on the driver moving
    // the pointer up inside a larger block.
    for (size_t alignment : {64u, 256u, 4096u}) {
        void* p = drv->allocateAligneddMem(1000, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        const unsigned frees = platform->frees;
        drv->aligned_free(p);
        EXPECT_EQ(platform->frees, frees + 1);
    }
    drv->aligned_free(nullptr);
}

}  // namespace

namespace {

TEST_F(DepthConfigTest, TheRearWideTeleImageFollowsTheRequestedAspect) {
    // Type 12 is the rear wide-tele pair: 16:9 takes the wide template. Its image needs no
    // calibration, so a calibration of zeros builds and sends it.
    struct Case {
        uint32_t width, height;
        uint8_t preset;
        // The row count is in the upper half: 0xE8 is 232 and 0xAC is 172, in both cases half the
        // requested height less 8 (480 / 2 - 8 and 360 / 2 - 8).
        uint32_t rgRows;
    } const kCases[] = {{640, 480, 14, 0x00E80000}, {640, 360, 15, 0x00AC0000}};
    uint32_t lists = 0;
    // Both requests go to the same driver, so the second also shows that the first one's template
    // does not stick.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        ASSERT_EQ(
            drv->PrepareCfgFennel(*calibration, 12, 0, c.width, c.height, false, 0, 0, 0, 0, false),
            0);
        EXPECT_EQ(platform->lists, ++lists);
        EXPECT_EQ(drv->DepthConfig().presetId, c.preset);
        EXPECT_EQ(Reg(0x090B4), c.rgRows);
        EXPECT_EQ(Reg(0x19098) & 0x3FFFFFF, 2u << 24);  // scale 2 onto the request
        EXPECT_EQ(Reg(0x19008) & 0x03FF03FF, (c.height - 1) << 16 | (c.width - 1));
    }
}

}  // namespace
