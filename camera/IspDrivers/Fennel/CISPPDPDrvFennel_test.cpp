/*
 * Runs the driver against an in-memory register image and checks the words, dirty bounds and table
 * entries it leaves. The fixture builds a fresh image for each test, and Record supplies
 * parameters whose values tell the register groups apart, so a misplaced write shows. The tests go
 * from direct programming with window offsets, through generation from a sensor layout and a base
 * without a table, to the setters that change single fields and the bounds kept by the writer
 * itself.
 */
#include "camera/IspDrivers/Fennel/CISPPDPDrvFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "tests/isp/IspBench.h"

namespace {

using PDAF::testing::WideSensor;

class PhasePixels : public isp::testing::IspBench {
protected:
    // The image is built after the static Init, and TearDown releases it before the static
    // Destroy, so it never outlives what Init set up.
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
    }
    void TearDown() override {
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    // Takes a byte offset, while Words() is indexed by 32-bit word.
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    const CIspHWRegConfigFennel::sSectionRecord& Window() const { return image->Section(0); }

    static std::unique_ptr<PDAF::ISP::PDP> Record() {
        auto pdp = std::make_unique<PDAF::ISP::PDP>();
        pdp->control = 0x80000001;
        for (uint32_t i = 0; i < 4; i++)
            pdp->p[i] = 0x100 + i;
        for (uint32_t i = 0; i < pdp->table.size(); i++)
            pdp->table[i] = i * 3;
        pdp->q = {0x200, 0x201};
        for (uint32_t i = 0; i < 16; i++) {
            pdp->a[i] = 0x300 + i;
            // y lies in the high half and x in the low half: entry 0 is 0x000A0014, position (20,
            // 10).
            pdp->window[i] = ((10 + i) << 16) | (20 + i);
            pdp->b[i] = 0x400 + i;
        }
        pdp->window[15] = (0x1FFE << 16) | 0x1FFD;  // moves past the fields' ends
        pdp->t = {0x500, 0x501, 0x502};
        return pdp;
    }

    std::unique_ptr<CIspHWRegConfigFennel> image;
};

TEST_F(PhasePixels, ParamsLandAtTheUnitsOffsetsWithMovedWindowsAndItsTable) {
    constexpr uint32_t base = 0x3C108;
    CISPPDPDrvFennel pdp("PDP", nullptr, image.get(), 24, base);
    EXPECT_EQ(Window().dirtyLow, CIspHWRegConfigFennel::kEmptyLow);  // construction writes nothing

    image->Words()[(base + 0x64) / 4] = 0xE000E000;  // bits outside the position fields
    const auto record = Record();
    pdp.PDPSetParams(*record, 5, 3);

    // The rows sample the ends of each array: +0x60 is 0x24 + 4 x 15 and +0xA0 is 0x64 + 4 x 15.
    // Window 1 moves from (21, 11) to (26, 14), which is 0x000E001A.
    struct {
        uint32_t offset;
        uint32_t value;
    } const rows[] =
        {
            {0x00, 0x80000001}, {0x04, 0x100},      {0x08, 0x101}, {0x0C, 0x102},
            {0x10, 0x103},      {0x1C, 0x200},      {0x20, 0x201}, {0x24, 0x300},
            {0x60, 0x30F},      {0xA4, 0x400},      {0xE0, 0x40F}, {0xE4, 0x500},
            {0x64, 0xE00DE019},                      // (20 + 5, 10 + 3), kept bits 13-15 and 29-31
            {0x68, 0x000E001A}, {0xA0, 0x00010002},  // 0x1FFD + 5 and 0x1FFE + 3 wrap in 13 bits
        };
    for (const auto& row : rows) {
        EXPECT_EQ(Word(base + row.offset), row.value) << std::hex << "+0x" << row.offset;
    }
    EXPECT_EQ(Window().dirtyLow, base);
    // The upper bound is the offset of the last word written, T3 at 0xE4 + 8, not the offset after
    // it.
    EXPECT_EQ(Window().dirtyHigh, base + 0xEC);
    // +0xE8 and +0xEC are the unit's table ports in the register map: the table write that follows
    // T2 and T3 leaves the ports' words there, so they are not compared here. A unit without a
    // table keeps them (below).
    for (uint32_t e : {0u, 1u, 1155u}) {
        EXPECT_EQ(image->TableEntry(38, 0, e), e * 3);
    }
    EXPECT_EQ(image->TableEntry(53, 0, 1155), 0u);  // the other raw scaler's unit
}

TEST_F(PhasePixels, TheSensorsLayoutIsGeneratedAndProgrammedWithoutOffsets) {
    constexpr uint32_t base = 0x3C108;
    CISPPDPDrvFennel pdp("PDP", nullptr, image.get(), 24, base);
    const WideSensor wide;
    pdp.PDPSet(wide.sensor(), WideSensor::Input());
    EXPECT_EQ(Word(base + 0x24), 8u << 16 | 8u << 4 | 3u << 1 | 1u);
    EXPECT_EQ(Word(base + 0x64), 13u << 16 | 22u);
    EXPECT_EQ(Word(base + 0xA4), 394u << 16 | 524u);
    EXPECT_EQ(Word(base + 0xE4), 508400u);
    const auto expected = wide.Expected();
    // The kept parameters and the image's table must both match, so PDPSet has to store what it
    // generates as well as program it.
    EXPECT_EQ(pdp.Params().table, expected->table);
    for (uint32_t e : {0u, 289u, 1155u})
        EXPECT_EQ(image->TableEntry(38, 0, e), expected->table[e]) << e;
}

TEST_F(PhasePixels, AnUnknownUnitProgramsRegistersButNoTable) {
    EXPECT_EQ(CISPPDPDrvFennel::TableOf(0x7C034), 136);
    EXPECT_EQ(CISPPDPDrvFennel::TableOf(0x50000), -1);
    // No entry of the driver's unit list has this base, so the table write is skipped and T2 and
    // T3 stay readable at +0xE8 and +0xEC.
    CISPPDPDrvFennel pdp("PDP", nullptr, image.get(), 0, 0x50000);
    pdp.PDPSetParams(*Record(), 0, 0);
    EXPECT_EQ(Word(0x50000 + 0x04), 0x100u);
    EXPECT_EQ(Word(0x50000 + 0xE8), 0x501u);
    EXPECT_EQ(Word(0x50000 + 0xEC), 0x502u);
    // Record gives entry 1 the value 3, so a 0 here shows that the table was left alone.
    for (uint32_t t : {1u, 18u, 38u, 53u, 133u, 136u}) {
        EXPECT_EQ(image->TableEntry(t, 0, 1), 0u) << t;
    }
}

TEST_F(PhasePixels, BlackLevelAndBypassKeepTheOtherBits) {
    constexpr uint32_t base = 0x20090;
    CISPPDPDrvFennel pdp("PDP", nullptr, image.get(), 18, base);
    // Both seeds have bits 17-31 set, and these must survive. The first also fills the field with
    // ones that have to be cleared: 0xFFFE0000 | 0x1FFC0 = 0xFFFFFFC0.
    image->Words()[(base + 0x04) / 4] = 0xFFFFFFFF;
    image->Words()[(base + 0x08) / 4] = 0xFFFE0000;
    pdp.PDPSetBlackLevel(64);
    EXPECT_EQ(Word(base + 0x04), 0xFFFFFFC0u);  // -64 in 17 bits: 0x1FFC0
    EXPECT_EQ(Word(base + 0x08), 0xFFFE0040u);
    pdp.PDPSetBlackLevel(-1);
    EXPECT_EQ(Word(base + 0x04) & 0x1FFFF, 1u);
    EXPECT_EQ(Word(base + 0x08) & 0x1FFFF, 0x1FFFFu);

    image->Words()[base / 4] = 0xF0;
    pdp.PDPBypass(true);
    EXPECT_TRUE(pdp.IsPDPBypass());
    EXPECT_EQ(Word(base), 0xF1u);
    pdp.PDPBypass(false);
    EXPECT_FALSE(pdp.IsPDPBypass());
    EXPECT_EQ(Word(base), 0xF0u);
    EXPECT_EQ(pdp.Reset(), 0);
    EXPECT_EQ(pdp.Standby(true), 0);
}

// The writer's window: the first write sets both bounds; lower and higher writes widen them.
TEST_F(PhasePixels, WritesWidenTheImagesFirstWindowOnly) {
    const IspRegisterWriter regs = IspRegisterWriter::Image(image.get(), 0x40000);
    // Saved beforehand, since the check is that this section's bound does not move, whatever it
    // starts as.
    const uint32_t ownLow = image->Section(25).dirtyLow;
    regs.Put({0x100, {4, 4}}, 0xFF);
    EXPECT_EQ(Window().dirtyLow, 0x40100u);
    EXPECT_EQ(Window().dirtyHigh, 0x40100u);
    EXPECT_EQ(Word(0x40100), 0xF0u);  // cut to the field
    // 0x200 raises the upper bound, 0x0F0 lowers the lower one, and 0x150 lies between them and
    // moves neither.
    regs.Write(0x200, 1);
    regs.Write(0x0F0, 1);
    regs.Write(0x150, 1);
    EXPECT_EQ(Window().dirtyLow, 0x400F0u);
    EXPECT_EQ(Window().dirtyHigh, 0x40200u);
    EXPECT_EQ(image->Section(25).dirtyLow, ownLow);
}

}  // namespace
