/*
 * Converts single logical DMAs into a register action and compares the offsets and values that
 * come out with the register map. The shared fixture makes a new manager for each test, and its
 * Convert helper empties the manager's action, converts one id and returns the writes keyed by
 * offset. A test therefore sets fields on the DMA from GetDma first and converts afterwards, and a
 * second conversion starts from an empty action but from the same DMA state. Other tests check
 * batches that don't fit, bulk disabling by section, source or destination, and the patch
 * registers.
 */
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

class LogicalDma : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        manager = new CISPLogicalDMAManagerFennel("slot", nullptr);
    }
    // Reverses SetUp: the manager goes first, while the bench it was made under is still up.
    void TearDown() override {
        delete manager;
        IspBench::TearDown();
    }
    // The register writes that converting `id` adds, by offset.
    std::map<uint32_t, uint32_t> Convert(uint32_t id) {
        CISPRegActionFennel* action = manager->Action();
        action->Clear();
        // GetDma overwrites the compression flag at every call, so the current flag is passed back
        // in; a plain 0 would switch off the compression a test has just chosen. An id not made
        // yet is created here, without compression.
        manager->GetDma(id, manager->Existing(id) ? manager->Existing(id)->compEnable : 0);
        manager->Existing(id)->Convert2HWAction(action);
        std::map<uint32_t, uint32_t> writes;
        for (uint32_t i = 0; i < action->WriteCount(); i++) {
            // An offset written twice keeps its last value, so the size of the map counts distinct
            // registers, not writes.
            writes[action->Writes()[i].offset] = action->Writes()[i].value;
        }
        return writes;
    }
    CISPLogicalDMAManagerFennel* manager = nullptr;
};

TEST_F(LogicalDma, ADisabledDmaWritesOnlyItsControlWord) {
    for (uint32_t id : {33u, 0u, 178u, 260u, 183u}) {
        CISPLogicalDMAFennel* dma = manager->GetDma(id, 0);
        dma->Enable(false);
        const auto writes = Convert(id);
        // Must be an ASSERT: the lines below dereference begin(), which an empty map does not
        // allow.
        ASSERT_EQ(writes.size(), 1u) << id;
        EXPECT_EQ(writes.begin()->first, IspDmaBlock(id).start) << id;
        EXPECT_EQ(writes.begin()->second & 1, 0u) << id;
    }
}

TEST_F(LogicalDma, AReadFrameBlockCarriesAddressStrideOffsetsAndSize) {
    CISPLogicalDMAFennel* dma = manager->GetDma(33, 0);
    dma->Enable(true);
    dma->baseAddress = 0x12345678;
    dma->stride = 0x1A7F;
    dma->width = 1920;
    dma->height = 1080;
    dma->offsetX = 3;
    dma->offsetY = 2;
    dma->format = 17;
    dma->packType = 1;
    const auto writes = Convert(33);
    const uint32_t r = IspDmaBlock(33).start;
    // Nine consecutive words, at r to r + 32.
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes.at(r) & 1, 1u);
    // The format sits from bit 8 up: 17 gives 0x1100, and the whole word is 0x11102.
    EXPECT_EQ(writes.at(r + 12), 2u | 17u << 8 | 1u << 16);
    EXPECT_EQ(writes.at(r + 16), 0x12345640u) << "the address word drops bits 0-5";
    EXPECT_EQ(writes.at(r + 20), 0x1A40u) << "the stride in 64-byte units";
    // Y goes in the upper half and X in the lower, here 0x20003; the size word below pairs height
    // and width the same way.
    EXPECT_EQ(writes.at(r + 24), 2u << 16 | 3);
    EXPECT_EQ(writes.at(r + 28), 1080u << 16 | 1920);
    EXPECT_EQ(writes.at(r + 32), 1u << 20);
}

TEST_F(LogicalDma, CompressionOfAWriteBlockFollowsTheFrame) {
    // DMA 179 writes frames and has a compression block behind it.
    ASSERT_EQ(IspDmaKind(179), eIspDmaKind::WriteFrame);
    CISPLogicalDMAFennel* dma = manager->GetDma(179, 1);
    dma->Enable(true);
    dma->baseAddress = 0x30000000;
    dma->width = 100;
    dma->height = 30;
    dma->format = 20;               // 8 bits
    dma->DMACompTileModeConfig(2);  // 16 x 8 tiles
    dma->DMACompHdrModeConfig(1, 0, 1, 1);
    const auto writes = Convert(179);
    const uint32_t c = IspDmaBlock(179).start + 52;
    // 7 x 4 tiles; header rows of 7 x 8 bytes rounded to 128; two tile rows per header row.
    const uint32_t headerStride = 128, headerSize = 2 * 128;
    // 100 / 16 rounds up to 7 tiles and 30 / 8 to 4. A header row of 56 bytes becomes 128 and two
    // rows make 256, so the body starts at 0x30000100, right behind the headers.
    const uint32_t body = 0x30000000 + headerSize;
    // 3000 bytes of pixels round up to 3072 (0xC00), which puts the end of the body at 0x30000D00.
    const uint32_t bodyLength = ((30 * 100 * 8 + 7) / 8 + 127) & 0x3FFFFF80;
    // The stride word of this write block is at + 24; in the read block of DMA 33 it is at + 20.
    EXPECT_EQ(writes.at(IspDmaBlock(179).start + 24), 0u) << "no stride while compressed";
    EXPECT_EQ(writes.at(c) & 0xF, 1u | 1u << 1 | 1u << 2);
    EXPECT_EQ(writes.at(c + 4), headerStride);
    EXPECT_EQ(writes.at(c + 8), body);
    EXPECT_EQ(writes.at(c + 12), (body + bodyLength) & ~0x7Fu);
    EXPECT_EQ(writes.at(c + 16), body & ~0x7Fu);
    EXPECT_EQ(writes.at(c + 20), 2u);

    // Only the compression flag changes; the enable state, address and size set above stay on the
    // DMA.
    manager->GetDma(179, 0);
    EXPECT_NE(Convert(179).at(IspDmaBlock(179).start + 24), 0u)
        << "taken again without compression, the stride comes back";
}

TEST_F(LogicalDma, LinearComponentDmasQueueActionsOnlyWithModeBits) {
    CISPLogicalDMAFennel* dma = manager->GetDma(100, 0);
    dma->Enable(true);
    dma->DMASetStreamId(3);
    // A stream id alone queues nothing; the mode set below is what makes the difference.
    Convert(100);
    EXPECT_EQ(manager->Action()->CmpnActionCount(), 0u);
    EXPECT_EQ(manager->Action()->ConfigActionCount(), 0u);
    const _sCmpnDmaParameterCmpn cmpn{1, 5, 0x100, 7, 1, 2, 3, 4};
    dma->DMACmpnConfig(&cmpn, nullptr);
    dma->contextChanged = 1;
    const auto writes = Convert(100);
    ASSERT_EQ(manager->Action()->CmpnActionCount(), 1u);
    EXPECT_EQ(manager->Action()->CmpnAction(0).offset, kIspComponentDmas[2].contextSelect);
    // The queued value is the mode, 5, not the contextSelect of 1.
    EXPECT_EQ(manager->Action()->CmpnAction(0).value, 5u);
    ASSERT_EQ(manager->Action()->ConfigActionCount(), 1u);
    EXPECT_EQ(manager->Action()->ConfigAction(0).kind, 3);
    // context0 is 1 and lands at bit 6, so its 26 bits fill the word up to bit 31.
    EXPECT_EQ(writes.at(kIspComponentDmas[2].contexts), 1u << 6) << "context words at P + 12";
    // The conversion clears the flag itself, so a change has to be marked again before a later
    // conversion.
    EXPECT_EQ(dma->contextChanged, 0u);

    // DMA 91's context words lie at P + 60, 48 bytes further; DMA 94's at P + 32.
    for (uint32_t id : {91u, 94u}) {
        CISPLogicalDMAFennel* other = manager->GetDma(id, 0);
        other->Enable(true);
        other->contextChanged = 1;
        const uint32_t index = CISPRegActionFennel::GetCmpnDmaIdx(
            id == 91 ? kIspComponentDmas[0].contextSelect : kIspComponentDmas[1].contextSelect);
        const uint32_t p = kIspComponentDmas[index].contextSelect;
        const auto w = Convert(id);
        EXPECT_TRUE(w.contains(p + (id == 91 ? 60 : 32))) << id;
    }
}

TEST_F(LogicalDma, ActionsWithoutRoomDropTheWholeBatch) {
    uint32_t packets[64];
    // Room for 10 writes against a block of 13 words: none may be added, as a partly written block
    // would mix old and new settings.
    CISPRegActionFennel small("small", nullptr, 10, 0, packets, sizeof packets, false);
    CISPLogicalDMAFennel* dma = manager->GetDma(0, 0);  // 13 words
    dma->Enable(true);
    dma->Convert2HWAction(&small);
    EXPECT_EQ(small.WriteCount(), 0u);
    // Classic packets reach registers below 0x40000 of a window only; the DMA area lies beyond.
    CISPRegActionFennel pio("pio", nullptr, 0, 0, packets, sizeof packets, true);
    dma->Convert2HWAction(&pio);
    EXPECT_EQ(pio.PacketWords(), 0u);
    const uint32_t words[3] = {1, 2, 3};
    EXPECT_TRUE(pio.AddContentsUisngPio(0x20250, words, 3));
    EXPECT_EQ(pio.PacketWords(), 4u) << "one header and three words";
    // 61 words and their header need 62, but the 4 already used leave 60 of the 64.
    EXPECT_FALSE(pio.AddContentsUisngPio(0x20250, packets, 61)) << "no room for 62 words";
}

TEST_F(LogicalDma, BulkDisablingFollowsSectionsSourcesAndDestinations) {
    // The section table that the logical DMAs state, without companions.
    const std::map<uint32_t, std::vector<uint32_t>> stated = {
        {2, {0, 3}},
        {16, {33}},
        {30, {86, 87, 88, 89, 90, 91, 93, 94, 96, 97, 98}},
        {41, {199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213}},
        {36, {166, 168, 169, 170, 171, 173, 174, 175, 176, 177, 178, 179, 181, 183, 184}},
        {46, {238, 239, 240, 241, 242, 243}},
        {52, {260, 261, 262, 263, 264}},
        {57, {}},
    };
    for (const auto& [section, ids] : stated) {
        uint16_t found[kIspDmaIdCount];
        const uint32_t n = CISPLogicalDMAManagerFennel::SectionDmas(section, found);
        EXPECT_EQ(std::vector<uint32_t>(found, found + n), ids) << "section " << section;
    }
    // And the register map puts every listed DMA's block in its section.
    for (uint32_t section = 0; section < kIspSectionCount; section++) {
        uint16_t found[kIspDmaIdCount];
        const uint32_t n = CISPLogicalDMAManagerFennel::SectionDmas(section, found);
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(IspDmaBlock(found[i]).section, section) << "DMA " << found[i];
        }
    }
    // Only 199 belongs to section 41 in the table above, so this destination has to reach more
    // than one section.
    for (uint32_t id : {193u, 199u, 214u, 197u}) {
        manager->GetDma(id, 0)->Enable(true);
    }
    manager->DisableAllDMAByDestination(574);
    for (uint32_t id : {193u, 199u, 214u, 197u}) {
        EXPECT_FALSE(manager->Existing(id)->enable) << id;
    }
    manager->DisableAllDMABySource(12);
    // DMA 33 was never requested in this test, and disabling must not create it.
    EXPECT_EQ(manager->Existing(33), nullptr) << "source 12 has no sections";
}

TEST_F(LogicalDma, ThePatchDmaAddsItsPosition) {
    CISPLogicalDMAFennel* dma = manager->GetDma(238, 0);
    dma->Enable(true);
    auto writes = Convert(238);
    // In the layout checked below, 0x8010 reads as y 8, x 8 and bit 0 clear: the patch is off.
    EXPECT_EQ(writes.at(0x90564), 0x8010u);
    dma->SetupPatchDma(true, 5, 6, 7, nullptr, 0);
    writes = Convert(238);
    // Y starts at bit 12, X at bit 1, and bit 0 turns the patch on: 0x600B.
    EXPECT_EQ(writes.at(0x90564), 6u << 12 | 5u << 1 | 1);
    EXPECT_EQ(writes.at(0x90568), 7u);
    dma->Enable(false);
    EXPECT_EQ(dma->patchEnable, 0u) << "disabling the DMA turns its patch off";
}

}  // namespace

namespace {

// The key-point list leaves through DMA 239, a linear writer of its own; the patch registers
// beside it stay where the patch DMA writes them.
TEST_F(LogicalDma, TheKeyPointDmaWritesLinearly) {
    CISPLogicalDMAFennel* dma = manager->GetDma(239, 0);
    EXPECT_EQ(dma->kind, eIspDmaKind::WriteLinear);
    dma->Enable(true);
    dma->baseAddress = 0x40001000;
    dma->length = 4096;
    const auto writes = Convert(239);
    ASSERT_FALSE(writes.empty());
    for (const auto& [offset, value] : writes) {
        // The range holds seven words and ends below the patch registers at 0x90564 and 0x90568,
        // so a write that strays into them fails here.
        EXPECT_GE(offset, 0x90538u);
        EXPECT_LT(offset, 0x90554u) << std::hex << offset;
    }
    EXPECT_EQ(IspDmaBlock(239).section, 46u);
    EXPECT_EQ(manager->GetDma(108, 0)->kind, eIspDmaKind::Companion)
        << "component DMA 107's words take id 108";
}

}  // namespace
