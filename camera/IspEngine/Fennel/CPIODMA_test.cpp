#include "camera/IspEngine/Fennel/CPIODMA.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

TEST(PioPackets, SplitLongRunsAndSizeTables) {
    std::vector<uint32_t> words(4097, 5), out(4099);
    EXPECT_EQ(CPIODMA::GenPIOOneWrite(out.data(), 0, words.data(), 4097, 0x2B800000 + 0x20000),
              4099u);
    EXPECT_EQ((out[0] >> 18) & 0xFFF, 4095u) << "4096 words";
    EXPECT_EQ(out[4097] & 0x3FFFC, (0x20000u + 4096 * 4) & 0x3FFFC) << "the next register";
    EXPECT_EQ((out[4097] >> 18) & 0xFFF, 0u) << "one word";
    EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(0), (257u + 1 + 2) * 4);
}

TEST(PioPackets, EncodeWindowsAndAddresses) {
    uint32_t header = 0;
    CPIODMA::GeneratebackPIO(3, 0x120250, true, false, header, 0);
    EXPECT_EQ(header, 1u | 0x20250 | 2u << 18 | 1u << 30) << "bank 1 is window 1";
    CPIODMA::PacketPIOUpdateBank(false, header);
    EXPECT_EQ(header >> 30, 0u);
    uint32_t generic[4];
    CPIODMA::GeneratebackGenericPIO(generic, true, false, false, true, 0x123456789, 0x120088, 64,
                                    0);
    EXPECT_EQ(generic[0] & 7, 7u);
    EXPECT_EQ((generic[0] >> 18) & 7, 4u) << "A is memory";
    EXPECT_EQ((generic[0] >> 21) & 7, 1u) << "B is in window 1";
    EXPECT_EQ((generic[0] >> 24) | (uint64_t{generic[1] & 0x0FFFFFFF} << 8), 0x123456789u);
    EXPECT_EQ((generic[1] >> 28) | (uint64_t{generic[2]} << 4), 0x20088u);
    EXPECT_EQ(generic[3], 64u);
}

// A hardware bank that records the writes it is given.
struct RecordingBank final : CIspHWRegConfig {
    RecordingBank() : CIspHWRegConfig("bank", nullptr, 0, 1) {}
    void WriteRegValue(uint32_t offset, uint32_t value) override {
        writes.push_back({offset, value});
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    void SyncTableValueToRegSpace(uint32_t) override {}
    void SyncWholeSectionTableValueToRegSpace(uint32_t) override {}
    uint64_t GetTableBaseAddress(uint32_t) override { return 0; }
    uint32_t GetSectionIdFromOffset(uint32_t) override { return 0; }
    int CopySectionFrom(CIspHWRegConfig*, uint32_t, bool, bool, bool) override { return 0; }
    int CopyTableFrom(CIspHWRegConfig*, uint32_t, bool, bool) override { return 0; }
    void AccessTable(uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void AccessTable(uint32_t, uint16_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void AccessTable(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, bool) override {}
    void ReadRegValue(uint32_t, uint32_t&) override {}
    bool IsMemConfigReg(uint32_t) override { return false; }
    void UpdatePartVer(uint32_t) override {}
    void LoadRegisterSettings(const uint32_t*, uint32_t) override {}
    void ResetSection(uint32_t) override {}
    void ResetTableCfg(uint32_t) override {}
    void WritePipeSelToHW(uint32_t, uint32_t) override {}
    void DumpSectionRegister(uint32_t) override {}
    void DumpTableRegister(uint32_t) override {}
    bool CmpTableFrom(CIspHWRegConfig*, uint32_t) override { return true; }
    bool CmpSegmentFrom(CIspHWRegConfig*, uint32_t) override { return true; }
    bool CmpSectionFrom(CIspHWRegConfig*, uint32_t, bool) override { return true; }
    void PowerOffSection(uint32_t) override {}
    void PowerOnSection(uint32_t) override {}
};

class RegisterActions : public kfx::testing::FrameworkTest {};

// Component DMA 13 (DMA 154) selects its context with bit 2 and leads only itself and 14.
TEST_F(RegisterActions, ComponentActionsAlternateTheirContextAndFollowTheirLeader) {
    RecordingBank bank;
    sRegActionPair pairs[kIspComponentDmaCount];
    for (uint32_t i = 0; i < kIspComponentDmaCount; i++) {
        pairs[i] = {kIspComponentDmas[i].contextSelect, 0};
    }
    pairs[14].toggle = 1;
    CISPRegActionFennel action("action", nullptr, 0, 0, nullptr, 0, false);
    const uint32_t p13 = kIspComponentDmas[13].contextSelect;
    action.QueueCmpnAction(p13, 0xFF);
    action.QueueCmpnAction(p13, 0xFF);
    uint32_t indices[kIspComponentDmaCount];
    uint32_t count = 0;
    action.TakeCmpnAction(&bank, pairs, indices, count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(indices[0], 13u);
    ASSERT_EQ(bank.writes.size(), 2u);
    EXPECT_EQ(bank.writes[0].second, 0xFFu & ~0x4u) << "context 0 first";
    EXPECT_EQ(bank.writes[1].second, 0xFFu) << "then context 1";
    EXPECT_EQ(pairs[13].toggle, 0u) << "back at 0 after two";
    EXPECT_EQ(pairs[14].toggle, 0u) << "14 follows its leader 13";
    EXPECT_EQ(action.TakeCmpnConfigAction(&bank), -1) << "no stream identifier taken";
    EXPECT_EQ(CISPRegActionFennel::GetCmpnDmaIdx(0x12345), CISPRegActionFennel::kNoIndex);
}

class PioEngine : public IspBench {};

TEST_F(PioEngine, ACompletionCountThatWrapsStillDispatchesEveryCompletion) {
    CPIODMA engine("engine", nullptr, CPIODMA::kEngine1Base);
    // Update packets of one register each, 70 of them with callbacks.
    auto* packets = static_cast<uint32_t*>(TestMemory(64));
    packets[0] = 1 | 0x20250;
    packets[1] = 9;
    int done = 0;
    auto count = [](void* n) { ++*static_cast<int*>(n); };
    for (int i = 0; i < 70; i++) {
        ASSERT_EQ(engine.UpdatePIO(packets, 2, &done, count, false), 0);
        if (i % 8 == 7) {
            Wait(1);
        }
    }
    Wait(1);
    EXPECT_EQ(done, 70);
    EXPECT_EQ(engine.Outstanding(), 0u);
    EXPECT_EQ(isp->bank(0).Get(0x20250), 9u);
}

}  // namespace
