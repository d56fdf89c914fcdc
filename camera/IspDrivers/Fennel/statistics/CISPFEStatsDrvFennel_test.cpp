#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "tests/isp/IspBench.h"

namespace {

class FEStats : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        results = std::make_unique<CIspHWRegConfigFennel>("results", nullptr, 0, 0);
        first = std::make_unique<CISPFEStatsDrvFennel>("FEStatsProcDrv0", nullptr, image.get(),
                                                       0x20000);
        second = std::make_unique<CISPFEStatsDrvFennel>("FEStatsProcDrv0", nullptr, image.get(),
                                                        0x30000);
        first->SetReadRegConfig(results.get());
    }
    void TearDown() override {
        first.reset();
        second.reset();
        results.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    uint32_t& At(uint32_t offset) { return image->Words()[offset / 4]; }

    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CIspHWRegConfigFennel> results;
    std::unique_ptr<CISPFEStatsDrvFennel> first;
    std::unique_ptr<CISPFEStatsDrvFennel> second;
};

TEST_F(FEStats, ResetEnablesTheSumsAndHistogramsOfItsOwnBlock) {
    EXPECT_EQ(first->Section(), 18u);
    EXPECT_EQ(second->Section(), 19u);
    for (uint32_t base : {0x20000u, 0x30000u}) {
        EXPECT_EQ(Word(base + 0x4484) & 1, 1u) << std::hex << base;
        EXPECT_EQ(Word(base + 0x470C) & 1, 1u);
        EXPECT_EQ(Word(base + 0x4180) & 1, 1u);
    }
    // The second block's defaults land in the second block, not 0xC000 above the first.
    At(0x2C000) = 0x5A5A5A5A;
    At(0x2C23C) = 0x5A5A5A5A;
    second->Reset();
    EXPECT_EQ(Word(0x2C000), 0x5A5A5A5Au);
    EXPECT_EQ(Word(0x2C23C), 0x5A5A5A5Au);
}

TEST_F(FEStats, AnExposureWindowReachesTheHeaderFourAligned) {
    first->AWBAEWindowCongfig(0, 5, 6, 101, 203);
    first->AWBAECongfig(0, true);
    sBTRect r{};
    first->AWBAEWindowGet(0, &r);
    EXPECT_EQ(r, (sBTRect{4, 4, 96, 196}));
    first->AWBAEWindowCongfig(1, 0, 0, 64, 64);  // set but off

    _FE_3A_Stats_Fennel header{};
    first->StatsHdrGet(&header);
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&header) + 4, 4);
    EXPECT_EQ(word, 0x006000C4u);
    EXPECT_EQ(header.aeWindowEnabled[0], 1);
    EXPECT_EQ(header.aeWindowSize[1].Word(), 0u);
    EXPECT_EQ(header.aeWindowEnabled[1], 0);
    EXPECT_EQ(header.anyAEWindowEnabled, 1);
}

TEST_F(FEStats, WindowResultsComeFromTheResultImage) {
    // The engine's sums for window 2, as they come back: six groups of four words.
    for (uint32_t g = 0; g < 6; g++) {
        for (uint32_t k = 0; k < 4; k++) {
            const uint32_t groups[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};
            results->WriteRegValue(0x20000 + groups[g] + 16 * 2 + 4 * k, 100 * g + k);
            At(0x20000 + groups[g] + 16 * 2 + 4 * k) = 0xDEAD;
        }
    }
    _AEAWB_Stat_Elem e{};
    first->AWBAEStatsGet(&e, 2);
    uint32_t words[24];
    std::memcpy(words, &e, sizeof(words));
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[5], 101u);
    EXPECT_EQ(words[23], 503u);
}

TEST_F(FEStats, TilesDecimationAndBypasses) {
    first->TileIntervalSet(64, 5);
    EXPECT_EQ(Word(0x24480) & 0x0FFF0FFF, (64u << 16) | 8u);
    first->TileRegisonSet(0, 0, 100, 64);
    _FE_3A_Stats_Fennel header{};
    first->StatsHdrGet(&header);
    EXPECT_EQ(header.tileColumns, 13);
    EXPECT_EQ(header.tileRows, 1);

    first->DecimationConfig(0, 0);
    EXPECT_EQ(Word(0x2023C) & 7, 1u);
    first->DecimationConfig(1, 0);
    EXPECT_EQ(Word(0x2023C) & 7, 2u);

    first->DPREnable(true);
    first->SlinEnable(false);
    EXPECT_EQ(Word(0x20184) & 1, 0u);
    EXPECT_EQ(Word(0x20050) & 1, 1u);

    At(0x26884) = 0xFFFFF000;
    first->StatsBeVNFSetClipMin(0x1234);
    EXPECT_EQ(Word(0x26884), 0xFFFFF234u);

    const int offsets[6][3] = {{-1, 2, 3},   {4, 5, 6},    {7, 8, 9},
                               {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
    first->AWBAEStatsDBOffsetSet(offsets);
    int back[6][3];
    first->AWBAEStatsDBOffsetGet(back);
    EXPECT_EQ(back[0][0], 0xFFFF) << "16 bits, zero-extended";
    EXPECT_EQ(back[5][2], 18);
}

TEST_F(FEStats, RegionsOfTheListedComponentsOnly) {
    first->LumaRowSumRegionSet(9, 9, 41, 33);
    sBTRect r{1, 2, 3, 4};
    first->RegionGet(kFEStatLumaSums, &r);
    EXPECT_EQ(r, (sBTRect{8, 8, 32, 24}));
    for (uint32_t k : {6u, 11u, 12u, 13u}) {
        sBTRect untouched{1, 2, 3, 4};
        first->RegionGet(static_cast<eCFEStatComponent>(k), &untouched);
        EXPECT_EQ(untouched, (sBTRect{1, 2, 3, 4})) << k;
    }
    first->SDECRegionSet(5, 6, 7, 9);
    EXPECT_EQ(Word(0x20240) & 0x1FFF1FFF, (6u << 16) | 5u) << "exact, not aligned";
}

}  // namespace

namespace {

TEST_F(FEStats, ConversionCarriesItsBuiltInOffset) {
    CISPFEStatsDrv::sFEStatCSCConfig c{};
    c.offsets[1] = 10;
    c.offsets[2] = -10;
    c.flag = 1;
    c.pair[0] = 0x1111;
    c.pair[1] = 0x2222;
    At(0x240C8) = 0xFFFFFFFF;
    first->CSCSet(&c);
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(Word(0x240F0 + 4 * k), 0xE2C5u) << "-7483 in 16 bits";
    }
    EXPECT_EQ(Word(0x240FC), 7483u);
    EXPECT_EQ(Word(0x24100), 7493u);
    EXPECT_EQ(Word(0x24104), 7473u);
    EXPECT_EQ(Word(0x240C8), 0xFFFFFFFFu & ~1u) << "bit 0 cleared, bit 8 from the flag";
    EXPECT_EQ(Word(0x24120), 0x22221111u);
    CISPFEStatsDrv::sFEStatCSCConfig back{};
    first->CSCGet(&back);
    EXPECT_EQ(back.offsets[0], 7483);
    EXPECT_EQ(back.offsets[1], 7493);
    EXPECT_EQ(back.offsets[2], 7473);
    EXPECT_EQ(back.flag, 1);
}

TEST_F(FEStats, HistogramsAndThumbnails) {
    first->ColorHistogramConfig(4);
    EXPECT_EQ(Word(0x24180) & 0x100, 0x100u);
    first->ColorHistogramConfig(3);
    EXPECT_EQ(Word(0x24180) & 0x100, 0u);

    first->HistogramScaleOffsetSet(1, 0x3FFFF, 7);
    uint32_t scale;
    uint16_t offset;
    first->HistogramScaleOffsetGet(1, &scale, &offset);
    EXPECT_EQ(scale, 0x1FFFFu);
    EXPECT_EQ(offset, 7u);
    first->Histogram1ScaleOffsetGet(0, &scale, &offset);
    EXPECT_EQ(scale, 0u);

    first->ThumbnailDownsampleFactorSet(5, 8);
    EXPECT_EQ(Word(0x266D4), 0x00080004u);
    EXPECT_EQ(Word(0x266D0), 0x00040002u);
    EXPECT_EQ(Word(0x266D8), 0x20000000u);
    first->ThumbnailDownsampleFactorSet(1, 8);
    EXPECT_EQ(Word(0x266D8), 0u) << "a zero factor divides nothing";

    // Histogram memories are written into the job's image and read from the results.
    uint32_t bins[4] = {1, 2, 3, 4};
    first->ColorHistMemAccess(bins, 0, 4, true);
    EXPECT_EQ(image->TableEntry(6, 0, 3), 4u);
    uint32_t engine[4] = {9, 8, 7, 6};
    results->AccessTable(6, engine, 4, 0, 0, true);
    uint32_t read[4] = {};
    first->ColorHistMemAccess(read, 0, 4, false);
    EXPECT_EQ(read[0], 9u);
}

}  // namespace

namespace {

TEST_F(FEStats, FocusWindowControls) {
    At(0x24490 + 12) = 3u << 26;
    first->AFCongfig(3, true);
    EXPECT_EQ(Word(0x24490 + 12), 1u << 31) << "the count bits are cleared";
    first->AFHorzFiltSumModeSet(0x0005, true, false, true, true);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(Word(0x24490 + 4 * i) & 0xF, (i == 0 || i == 2) ? 0xDu : 0u) << i;
    }
    first->AFWindowCongfig(2, 11, 13, 61, 113);
    sBTRect r{};
    first->AFWindowGet(2, &r);
    EXPECT_EQ(r, (sBTRect{11, 13, 50, 100})) << "focus windows are exact";
}

TEST_F(FEStats, FocusFiltersReachOnlyTheFiltersThatExist) {
    const int16_t k[8] = {1, 2, 3, 4, 5, 6, 7, -1};
    const uint32_t before = Word(0x24000 + 0x467C + 2 * 0x2C);
    first->SetAFYBPHorizCoeff(0, 2, k);
    EXPECT_EQ(Word(0x24000 + 0x467C + 2 * 0x2C), before);
    first->SetAFYBPHorizCoeff(1, 3, k);
    EXPECT_EQ(Word(0x2464C), 1u);
    EXPECT_EQ(Word(0x24668), 0xFFFFu);
    int16_t back[8] = {};
    first->GetAFYBPHorizCoeff(1, 3, back);
    EXPECT_EQ(back[7], -1);

    int16_t iir[6] = {9, 9, 9, 9, 9, 9};
    first->AFHIIRCoeffSet(0, 0, iir);
    first->AFHIIRCoeffSet(1, 1, iir);
    EXPECT_EQ(Word(0x24824), 0u);
    first->AFHIIRCoeffSet(1, 0, iir);
    EXPECT_EQ(Word(0x24824), 9u);

    first->AFHorzClipThresSet(1, 2, 3);
    EXPECT_EQ(Word(0x2480C), 2u);
    EXPECT_EQ(Word(0x24810), 1u);
    EXPECT_EQ(Word(0x24814), 3u);
    EXPECT_EQ(Word(0x24818), 2u);
    first->AFbayerYBPThdSet(4, 77);
    EXPECT_EQ(Word(0x246FC), 0u) << "no fifth band-pass threshold";

    first->AFTileOutSelectSet(3);
    EXPECT_EQ(Word(0x24864), 0u);
    first->AFTileIntegralModeSet(1, false);
    EXPECT_EQ(Word(0x24868), 0u);
    first->AFTileIntegralModeSet(1, true);
    EXPECT_EQ(Word(0x24868), 0x453F0u);
}

TEST_F(FEStats, FocusResultsJoinTheirTwoBanks) {
    results->WriteRegValue(0x25000 + 16 * 5, 0x11111111);
    results->WriteRegValue(0x25200 + 16 * 5, 0x2);
    _AF_Stat_Elem_Fennel e{};
    uint32_t words[62];
    std::memset(&e, 0xAB, sizeof(e));
    first->AFStatsGet(&e, 5);
    std::memcpy(words, &e, sizeof(words));
    EXPECT_EQ(words[0], 0x11111111u);
    EXPECT_EQ(words[1], 0x2u);
    EXPECT_EQ(words[25], 0xABABABABu) << "high words the block does not give stay";
    _AF_Stat_Elem_8Bit_Fennel small{};
    first->AFStatsGet_8Bit(&small, 5);
    uint32_t first8;
    std::memcpy(&first8, &small, 4);
    EXPECT_EQ(first8, 0x11111111u);
}

}  // namespace

namespace {

// Each noise-filter operation puts its arguments into its own fields of its own block, keeping
// the other bits of a read-modify-write word; the whole-word ones set the word.
TEST_F(FEStats, NoiseFilterArgumentsReachTheirFields) {
    uint16_t std[33], dots[33];
    uint8_t weights[25], signs[25];
    for (uint16_t k = 0; k < 33; k++) {
        std[k] = static_cast<uint16_t>(0xF000 | (100 + k));
        dots[k] = static_cast<uint16_t>(0xA000 | (7 * k));
    }
    for (uint8_t k = 0; k < 25; k++) {
        weights[k] = static_cast<uint8_t>(10 + k);
        signs[k] = static_cast<uint8_t>(k % 2 ? 3 : 2);  // only bit 0 counts
    }
    struct sCase {
        const char* name;
        std::function<void(CISPFEStatsDrvFennel&)> call;
        uint32_t offset;    // within the block
        uint32_t preset;    // the word before the call
        uint32_t expected;  // and after it
    };
    const sCase cases[] = {
        {"focus filter on", [](auto& d) { d.AFVNFConfig(true, false); }, 0x45C0, ~0u, 2},
        {"focus filter b", [](auto& d) { d.AFVNFConfig(false, true); }, 0x45C0, ~0u, 1},
        {"filter running", [](auto& d) { d.StatsBeVNFConfig(true, false, false, false, false); },
         0x6700, ~0u, 0},
        {"filter options", [](auto& d) { d.StatsBeVNFConfig(false, true, false, true, false); },
         0x6700, ~0u, 0xB},
        {"filter all", [](auto& d) { d.StatsBeVNFConfig(true, true, true, true, true); }, 0x6700, 0,
         0x1E},
        {"largest deviation", [](auto& d) { d.StatsBeVNFSetMemMaxStdY(0x0D); }, 0x670C, ~0u,
         0xFFFFFFFD},
        {"phi", [](auto& d) { d.StatsBeVNFSetPhiParam(0x7FF, 0xD); }, 0x687C, 0,
         (5u << 16) | 0x3FF},
        {"phi keeps", [](auto& d) { d.StatsBeVNFSetPhiParam(0, 0); }, 0x687C, ~0u, 0xFFF8FC00},
        {"least denominator", [](auto& d) { d.StatsBeVNFSetMinDenom(0xFFFF); }, 0x6880, 0, 0x7FFF},
        {"clip low", [](auto& d) { d.StatsBeVNFSetClipMin(0x1234); }, 0x6884, 0xFFFFF000,
         0xFFFFF234},
        {"clip high", [](auto& d) { d.StatsBeVNFSetClipMax(0xFFF); }, 0x6888, 0, 0xFFF},
        {"deviation 0", [&](auto& d) { d.StatsBeVNFSetLUTStdY(std); }, 0x6710, ~0u, 0xFFFFF064},
        {"deviation 32", [&](auto& d) { d.StatsBeVNFSetLUTStdY(std); }, 0x6710 + 4 * 32, 0,
         100 + 32},
        {"dots 1", [&](auto& d) { d.StatsBeVNFSetLUTDotDetect(dots); }, 0x6794 + 4, 0, 7},
        {"dots 32", [&](auto& d) { d.StatsBeVNFSetLUTDotDetect(dots); }, 0x6794 + 4 * 32,
         0xFFFFF000, 0xFFFFF000 | 224},
        {"weight 0", [&](auto& d) { d.StatsBeVNFSetCoeff(weights, signs); }, 0x6818, ~0u,
         0x7FFFFF0A},
        {"weight 24", [&](auto& d) { d.StatsBeVNFSetCoeff(weights, signs); }, 0x6818 + 4 * 24,
         0x00ABCD00, 0x00ABCD22},
        {"weight 1", [&](auto& d) { d.StatsBeVNFSetCoeff(weights, signs); }, 0x6818 + 4, 0,
         0x8000000B},
    };
    for (uint32_t base : {0x20000u, 0x30000u}) {
        CISPFEStatsDrvFennel& drv = base == 0x20000 ? *first : *second;
        const uint32_t other = base == 0x20000 ? 0x30000 : 0x20000;
        for (const sCase& c : cases) {
            At(base + c.offset) = c.preset;
            At(other + c.offset) = 0x5A5A5A5A;
            c.call(drv);
            EXPECT_EQ(Word(base + c.offset), c.expected) << c.name << std::hex << " at " << base;
            EXPECT_EQ(Word(other + c.offset), 0x5A5A5A5Au) << c.name << " reached the other block";
        }
    }
}

}  // namespace
