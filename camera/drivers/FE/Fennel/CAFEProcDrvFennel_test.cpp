/*
 * Drives one AFE processing unit at a time through its public calls and reads back the registers
 * they leave behind. Each test builds its own unit on the bench's simulated register bank, often
 * seeds registers with values the code under test has to overwrite, then checks offsets from the
 * bank's start. The first tests call the parts directly, while the last two go through Setup with
 * a default image that they alter. In the Setup tests the result flag starts out opposite to the
 * expected answer, so a call that left it alone would fail.
 */
#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "kfx/core/CBuffer.h"
#include "sim/core/device.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

// Offsets into bank 0, not addresses: kUnit[1] is 0x22B838000 and kDma[1] is 0x22B890F20, so both
// count from 0x22B800000.
constexpr uint32_t kUnit1 = 0x38000;
constexpr uint32_t kAfe1 = kUnit1 + 0x1C8;
constexpr uint32_t kDma1 = 0x90F20;

class AfeUnit : public IspBench {
protected:
    uint32_t Reg(uint32_t offset) { return isp->bank(0).Get(offset); }
    void Put(uint32_t offset, uint32_t value) { isp->bank(0).Set(offset, value); }
};

TEST_F(AfeUnit, BypassTurnsEveryPartOffAndStopsTheDma) {
    CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
    // Sets bits 2, 3 and 22 to 27, so the later check of the control word passes only if Bypass
    // really clears bits it finds set.
    Put(kAfe1, 0x0FC0000C);          // lookup, correction and extraction on
    Put(kAfe1 + 0x1C8, 0xFFFFFFFF);  // extraction pairs
    Put(kDma1, 1);
    unit.Bypass(2, 1, 4000, 3000);
    EXPECT_EQ(Reg(kUnit1 + 0x00), 2u | 1u << 4);
    EXPECT_EQ(Reg(kUnit1 + 0x04), 4000u | 3000u << 16);
    EXPECT_EQ(Reg(kUnit1 + 0x38), 128u) << "the third bound goes second";
    EXPECT_EQ(Reg(kUnit1 + 0x40), 64u);
    EXPECT_EQ(Reg(kUnit1 + 0x44) & 1, 1u);
    EXPECT_EQ(Reg(kUnit1 + 0x4C) & 1, 1u) << "phase pixels bypassed";
    EXPECT_EQ(Reg(kUnit1 + 0x140) & 1, 1u) << "gain stage bypassed";
    EXPECT_EQ(Reg(kAfe1) & 0x00C0000D, 1u) << "extraction bypassed, lookup and correction off";
    EXPECT_EQ(Reg(kAfe1 + 0x1C8), 0xE000E000u);
    EXPECT_EQ(Reg(kDma1) & 1, 0u);
    EXPECT_EQ(Reg(kDma1 + 0x14), 0u);
}

TEST_F(AfeUnit, CorrectionAndExtractionFlagsLandInTheirControlBits) {
    CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
    auto fpc = std::make_unique<sFPCParameterBlock>();
    // The block packs its flags differently from the register: bit 1 here is what sets control bit
    // 3, as the Setup cases show, and the nine bits from 12 up come back as one bit at 20 and
    // eight bits at 12.
    fpc->words[0] = 1u << 9 | 1u << 1 | 0x1Fu << 4 | 1u << 12 | 0xFFu << 13;
    // Words 34 and 141 are 107 apart in the block, but their registers, 0x10 and 0x1C4, are 109
    // words apart, so the copy is not one straight run.
    fpc->words[34] = 0x34;
    fpc->words[141] = 0x141;
    Put(kAfe1, 1u << 9 | 1u << 31 | 1u << 2);
    unit.AFE()->SetFPC(*fpc);
    EXPECT_EQ(Reg(kAfe1),
              1u << 31 | 1u << 2 | 1u << 1 | 1u << 3 | 0x1Fu << 4 | 1u << 20 | 0xFFu << 12)
        << "bit 9 is cleared; bits 2 and 31 stay";
    EXPECT_EQ(Reg(kAfe1 + 0x10), 0x34u);
    EXPECT_EQ(Reg(kAfe1 + 0x1C4), 0x141u);

    auto afe = std::make_unique<sAFEParameterBlock>();
    // Seven flags are set, and the checks find them as four bits at 22, one at 26 and two at 28.
    afe->words[0] = 0x7F;
    afe->words[27] = 0x27;
    afe->words[92] = 0x92;
    unit.AFE()->SetAFE(*afe);
    EXPECT_EQ(Reg(kAfe1) >> 22 & 0xF, 0xFu);
    EXPECT_EQ(Reg(kAfe1) >> 26 & 1, 1u);
    EXPECT_EQ(Reg(kAfe1) >> 28 & 3, 3u);
    EXPECT_EQ(Reg(kAfe1 + 0x230), 0x27u);
    EXPECT_EQ(Reg(kAfe1 + 0x238), 0x92u) << "the table's last word";

    unit.AFEDMASetDataPointer(reinterpret_cast<void*>(0x4000'0040));
    // The size register counts 32-bit words: 0x1000 bytes become 0x400.
    unit.AFEDMASetByteSize(0x1000);
    unit.AFEDMAEnable(true);
    EXPECT_EQ(Reg(kDma1 + 0x10), 0x4000'0040u);
    EXPECT_EQ(Reg(kDma1 + 0x14), 0x400u);
    EXPECT_EQ(Reg(kDma1) & 1, 1u);
}

TEST_F(AfeUnit, AnyOtherBankIsTheWindowOfTheUnits) {
    sim::RegisterFile units("afe-units");
    // Unit 0 sits 0x28000 into its window, so in the window from 0x22BA00000 it is at 0x22BA28000.
    // Bank 0's copy of the register must stay zero.
    bus.Map(0x2'2BA2'8000, 0x1000, units);
    CAFEProcDrvFennel unit("AFEProc0", nullptr, 0, static_cast<eRegisterBankSelection>(2));
    unit.SetInput(1, 0, 64, 32);
    EXPECT_EQ(units.Get(0x04), 64u | 32u << 16);
    EXPECT_EQ(Reg(0x28004), 0u);
}

// A frame's default image: 4000 x 3000 in, 2000 x 1500 out, black 256, gain 1.0.
std::unique_ptr<PDAF::ISP::AFEProc> DefaultImage() {
    auto p = std::make_unique<PDAF::ISP::AFEProc>();
    p->GenDefault(2, 4000, 3000, 0, 0, 2000, 1500, 256, 4096);
    p->header[3] = 16;  // crop x
    p->header[5] = 8;   // crop y
    return p;
}

TEST_F(AfeUnit, SetupProgramsInputCropAndLevelsFromTheImage) {
    CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
    auto p = DefaultImage();
    // The levels go in groups of four, one word per channel: 12 to 15 are the second offsets and
    // 16 to 19 the low clips.
    p->levels[12 + 3] = 0x123;  // second offset, channel 3
    p->levels[16 + 1] = 0xFFFFFFFF;
    bool dmaOn = true;
    unit.Setup(*p, nullptr, dmaOn, false);
    EXPECT_FALSE(dmaOn);
    EXPECT_EQ(Reg(kUnit1 + 0x00) & 0x13, 2u);
    EXPECT_EQ(Reg(kUnit1 + 0x04), 4000u | 3000u << 16);
    EXPECT_EQ(Reg(kUnit1 + 0x30), 4000u | 3000u << 16);
    // The crop's bounds keep the image's order: x, width, y, height.
    EXPECT_EQ(Reg(kUnit1 + 0x34), 16u);
    EXPECT_EQ(Reg(kUnit1 + 0x38), 2000u);
    EXPECT_EQ(Reg(kUnit1 + 0x3C), 8u);
    EXPECT_EQ(Reg(kUnit1 + 0x40), 1500u);
    EXPECT_EQ(Reg(kUnit1 + 0x44) & 1, 1u);
    EXPECT_EQ(Reg(kUnit1 + 0x4C) & 1, 1u) << "the default image bypasses the phase-pixel gain";
    const uint32_t goc = kUnit1 + 0x140;
    EXPECT_EQ(Reg(goc) & 1, 0u) << "the gain stage runs";
    // Width and height are rounded down to multiples of four and packed as two halves: 2000 goes
    // in the low 16 bits and 1500 in the high ones.
    EXPECT_EQ(Reg(goc + 0x10), (2000u >> 2) << 2 | (1500u >> 2) << 18) << "region end";
    for (uint32_t ch = 0; ch < 4; ch++) {
        EXPECT_EQ(Reg(goc + 0x14 + 4 * ch), 4096u) << ch;
        EXPECT_EQ(Reg(goc + 0x24 + 4 * ch), 0x1FF00u) << "-256 in 17 bits, " << ch;
        // The high clip is the 16-bit maximum less the black level: 65535 - 256 = 65279.
        EXPECT_EQ(Reg(goc + 0x54 + 4 * ch), 65279u) << ch;
    }
    EXPECT_EQ(Reg(goc + 0x34 + 12), 0x123u);
    EXPECT_EQ(Reg(goc + 0x44 + 4), 0x1FFFFu) << "the low clip is taken to 17 bits";
    EXPECT_EQ(Reg(kAfe1) & 1, 1u) << "extraction part off with every stage off";
    EXPECT_EQ(Reg(kDma1) & 1, 0u);
}

TEST_F(AfeUnit, SetupRunsTheDmaOnlyIntoABufferThatHoldsTheOutput) {
    constexpr uint32_t kOutput = 4096;
    // The 64-byte alignment keeps the low six address bits zero, so masking them off in the
    // address check loses nothing.
    alignas(64) static uint8_t memory[2 * kOutput];
    struct Case {
        const char* name;
        uint32_t fpxFlags, fpcFlags, afeFlags, planeBytes;
        bool buffer, dmaOn;
        uint32_t control;  // bypass, lookup and correction bits
    } cases[] = {
        {"correction alone needs the part on", 0, 2, 0, 0, false, false, 1u << 3},
        {"extraction without a buffer", 0, 0, 1, 0, false, false, 0},
        {"extraction into a short buffer", 0, 0, 1, kOutput - 4, true, false, 0},
        {"extraction into a buffer that fits", 1, 0, 2, 2 * kOutput, true, true, 1u << 2},
    };
    for (const Case& c : cases) {
        CAFEProcDrvFennel unit("AFEProc1", nullptr, 1, kRegisterBank0);
        // Registers carry over from one case to the next, so a running DMA with a large size is
        // seeded each time. The address register is not seeded, and the one case that fills it
        // comes last.
        Put(kDma1, 1);
        Put(kDma1 + 0x14, 0x3FFFFFF);
        auto p = DefaultImage();
        p->fpx.flags = c.fpxFlags;
        p->fpx.tables[15][80] = 0xABCDEF;
        p->fpc.words[0] = c.fpcFlags;
        p->afe.words[0] = c.afeFlags;
        p->afe.words[PDAF::ISP::AFE::kDmaSize] = kOutput;
        CBuffer out(nullptr, false);
        void* address = memory;
        out.Assign(0, 1, &address, &c.planeBytes, nullptr);
        bool dmaOn = !c.dmaOn;
        unit.Setup(*p, c.buffer ? &out : nullptr, dmaOn, true);
        EXPECT_EQ(dmaOn, c.dmaOn) << c.name;
        EXPECT_EQ(Reg(kAfe1) & 0xD, c.control) << c.name;
        EXPECT_EQ(Reg(kDma1) & 1, c.dmaOn ? 1u : 0u) << c.name;
        EXPECT_EQ(Reg(kDma1 + 0x14), c.dmaOn ? kOutput / 4 : 0u) << c.name;
        EXPECT_EQ(
            Reg(kDma1 + 0x10),
            c.dmaOn ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory)) & ~0x3Fu : 0u)
            << c.name;
        // The fitting buffer has 8192 bytes, yet its payload must be the 4096 bytes of output, not
        // the plane's size.
        EXPECT_EQ(out.Payload(0), c.dmaOn ? kOutput : 0u) << c.name;
        if (c.fpxFlags)
            EXPECT_EQ(Reg(kAfe1 + 0x08), 0xABCDEFu) << "the tables are loaded, the last word last";
    }
}

}  // namespace
