/*
 * Runs the resource manager against a simulated ISP and checks both its answers and the registers
 * it writes. The fixture builds a fresh configuration driver and manager for each test, so every
 * test starts from the static assignment. The cases then cover that assignment, the choice of
 * drivers, sessions of two and four channels, and refused commands.
 */
#include "camera/flow/resource/CIspRTResourceManager.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

constexpr uint32_t kQueueChain = 0xC00C;
constexpr uint32_t kSifStride = 0x88;

// The configuration driver is created before the manager and deleted after it, so it is there
// whenever the manager sets queue chains. No interface lookup is passed, so a channel's number is
// also its sensor interface's.
class ResourceManager : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        manager = new CIspRTResourceManagerFennel("ResourceMgr", nullptr);
    }
    void TearDown() override {
        delete manager;
        delete config;
        IspBench::TearDown();
    }
    // A chain is 64 bits wide over two registers, low word first; for interface 1 they are at
    // 0xC094 and 0xC098.
    uint64_t Chain(uint32_t sif) {
        const uint32_t at = kQueueChain + kSifStride * sif;
        return isp->bank(0).Get(at) | uint64_t{isp->bank(0).Get(at + 4)} << 32;
    }
    // Count and mask are set independently so that a test can make them disagree; a negative
    // primary flags no channel.
    static sCIspCmdMultiCamSessionCreate Session(uint16_t numCh, uint16_t mask, int primary) {
        sCIspCmdMultiCamSessionCreate cmd{};
        cmd.numCh = numCh;
        cmd.chMask = mask;
        if (primary >= 0)
            cmd.primary[primary] = 1;
        return cmd;
    }
    CConfigDrv* config = nullptr;
    CIspRTResourceManagerFennel* manager = nullptr;
};

TEST_F(ResourceManager, StaticAssignmentAfterConstruction) {
    const uint32_t stats[] = {0, 1, 1, 0, 1, 1};
    for (size_t c = 0; c < 6; c++)
        EXPECT_EQ(manager->GetStatsIndex(c), stats[c]) << c;
    EXPECT_EQ(manager->GetFEPIndex(size_t{4}), 3);
    EXPECT_EQ(manager->GetFEPIndex(size_t{5}), 0);
    EXPECT_EQ(manager->GetAFEProcIndex(1), 1u);
    // Override 3 moves channel 1 from engine 1 to engine 0, which is why its index changes as well
    // as its mode.
    manager->PropertyWrite(1, CIspRTResourceManager::kPropertyStatsMode, 3);
    EXPECT_EQ(manager->GenerateStatsModeForConfigIndex(1, 0), 1u);
    EXPECT_EQ(manager->GetStatsIndex(1), 0u);
}

TEST_F(ResourceManager, ChannelsReachTheirEnginesDriversInTheirOwnBank) {
    struct sCase {
        size_t channel;
        uint32_t engine, bank, pipe;
    };
    // Channels 3 and 4 have no AFE pipe of their own and expect pipe 0, yet channel 4 still
    // expects bank 1.
    for (const sCase& c :
         {sCase{0, 0, 0, 0}, sCase{1, 1, 1, 1}, sCase{3, 0, 0, 0}, sCase{4, 1, 1, 0}}) {
        SCOPED_TRACE(c.channel);
        CFEStatsDrvFennel* stats = manager->GetStatsDrvHandle(c.channel);
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(stats->Pipe(), c.engine);
        CAFEProcDrvFennel* afe[2] = {};
        EXPECT_EQ(manager->GetAFEProcDrvHandle(c.channel, afe), c.pipe);
        char own[32];
        std::snprintf(own, sizeof own, "ResourceMgrAfeProcBank%uPipe%02u", c.bank, c.pipe);
        EXPECT_STREQ(afe[0]->Name(), own);
        EXPECT_NE(afe[1], afe[0]);
    }
    EXPECT_STREQ(manager->GetStatsDrvHandle(2)->Name(), "ResourceMgrDriver01");
    EXPECT_EQ(manager->GetStatsDrvHandle(6), nullptr);
    // Every reset lays the pipes' defaults into their blocks again.
    size_t bytes = 0;
    const uint32_t* defaults = CFEStatsDrvFennel::DefaultRegisters(&bytes);
    ASSERT_GE(bytes, 8u);
    const uint64_t at = CFEStatsDrvFennel::PipeOffset(1) + defaults[0];
    // The inverted value is sure to differ from the default, so the final check passes only if
    // Reset wrote the register again.
    isp->bank(1).Set(at, ~defaults[1]);
    manager->Reset();
    EXPECT_EQ(isp->bank(1).Get(at), defaults[1]);
}

TEST_F(ResourceManager, TwoChannelSessionDividesTheSensorQueuesByRate) {
    // The rates come to 4.88 and 2.44, so 5 and 2 queues: bits 0 to 4 make 0x1F, and the next two
    // make 0x60.
    const int64_t rates[6] = {10'000'000'000, 5'000'000'000, 0, 0, 0, 0};
    const auto cmd = Session(2, 0x3, 0);
    ASSERT_EQ(manager->CreateSession(&cmd, rates), 0);
    EXPECT_EQ(Chain(0), 0x1Fu);
    EXPECT_EQ(Chain(1), 0x60u);
    EXPECT_EQ(manager->GetStatsIndex(1), 1u);
    EXPECT_EQ(manager->GetStatsMode(0), 0u);
    manager->DestroySession();
    EXPECT_EQ(Chain(0), 0u);
    EXPECT_EQ(Chain(1), 0u);
    EXPECT_TRUE(manager->StaticMode());
}

TEST_F(ResourceManager, LargeSessionSharesEngineZeroInMemoryToMemoryMode) {
    const int64_t rates[6] = {1'000'000'000, 5'000'000'000, 0, 0, 10'000'000'000, 0};
    // Mask 0x17 holds channels 0, 1, 2 and 4, so channel 4 is the fourth in the session and gets
    // front-end index 3.
    const auto cmd = Session(4, 0x17, 1);
    ASSERT_EQ(manager->CreateSession(&cmd, rates), 0);
    EXPECT_EQ(manager->GetFEPIndex(size_t{4}), 3);
    EXPECT_EQ(manager->GetStatsIndex(1), 1u);
    EXPECT_EQ(manager->GetStatsIndex(0), 0u);
    EXPECT_EQ(manager->GetStatsMode(0), 1u);
    EXPECT_EQ(manager->GetStatsMode(1), 0u);
    EXPECT_EQ(Chain(0), 0x1u);
    EXPECT_EQ(Chain(1), 0x6u);
    EXPECT_EQ(Chain(2), 0u) << "no rate, no queues, no offset";
    // Channels 0 and 1 took 1 and 2 queues, so the 5 bits of channel 4 start at bit 3.
    EXPECT_EQ(Chain(4), 0xF8u);
    const auto again = Session(2, 0x3, 0);
    manager->CreateSession(&again, rates);
    EXPECT_EQ(manager->SessionChannelCount(), 4) << "a second session changes nothing";
}

TEST_F(ResourceManager, RefusesACountThatDisagreesWithTheMask) {
    const int64_t rates[6] = {};
    // The last case has one channel within range and a count of 1, so only its bit 6, beyond the
    // six channels, gets it refused. Refusal comes before any table changes, so static mode and
    // the zero count remain.
    for (const auto& cmd : {Session(2, 0x7, 0), Session(4, 0x7, 0), Session(1, 0x41, 0)}) {
        EXPECT_EQ(manager->CreateSession(&cmd, rates), -1);
        EXPECT_TRUE(manager->StaticMode());
        EXPECT_EQ(manager->SessionChannelCount(), 0);
    }
}

}  // namespace
