// Module calibration decoding: hand-packed blocks of each family against the values their
// packing and the resampling rules give, and blocks that are missing, short or of the wrong size,
// which must be refused without a byte read outside them (the blocks live in heap allocations of
// their exact size, so the address sanitizer sees any overread).

#include "camera/focus/pdaf/engine/sensor_unit.h"

#include <gtest/gtest.h>

#include "camera/focus/pdaf/engine/phase_calibration.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace PDAF {
namespace {

std::unique_ptr<SensorUnit> NewUnit() {
    auto unit = std::make_unique<SensorUnit>();
    std::memset(unit.get(), 0x5A, sizeof *unit);
    return unit;
}

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

// Writes `value` as `width` bits, most significant first, at bit `bit`.
void PutBits(std::vector<uint8_t>& block, uint32_t bit, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; i++, bit++) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((value >> (width - 1 - i)) & 1u)
            block[bit / 8] |= mask;
        else
            block[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

bool Decode(const SensorDescr& d, const std::vector<uint8_t>& gain,
            const std::vector<uint8_t>& xtalk, SensorUnit& unit) {
    // Exact-size copies, so that a read past either block is caught.
    auto g = std::make_unique<uint8_t[]>(gain.size());
    auto x = std::make_unique<uint8_t[]>(xtalk.size());
    std::copy(gain.begin(), gain.end(), g.get());
    std::copy(xtalk.begin(), xtalk.end(), x.get());
    return SensorUnit::Decode(d, gain.empty() ? nullptr : g.get(),
                              static_cast<uint32_t>(gain.size()), xtalk.empty() ? nullptr : x.get(),
                              static_cast<uint32_t>(xtalk.size()), unit);
}

std::vector<uint8_t> Block(uint32_t size, uint8_t fill = 0) {
    return std::vector<uint8_t>(size, fill);
}

TEST(PdafSensorUnit, FamilyAGainOfAllOnesIsFullScaleOnTheHorizontalTypesOnly) {
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_QJ_IMX405_2X1HHC, Block(312, 0xFF), Block(384), *unit));
    for (int t : {kH0, kH1})
        for (const auto& row : unit->gain[t])
            for (int16_t v : row)
                ASSERT_EQ(v, 8191);
    EXPECT_TRUE(IsZero(unit->gain[kV0], 2 * sizeof unit->gain[kV0]));
    EXPECT_TRUE(IsZero(unit->xtalk, sizeof unit->xtalk));
    EXPECT_TRUE(IsZero(unit->scratch, sizeof unit->scratch));
}

// An H0 grid of 100 + 10 * column + row: the lattice holds the edges and interpolates inside.
TEST(PdafSensorUnit, FamilyAGainIsResampledOntoTheLattice) {
    std::vector<uint8_t> gain = Block(312);
    for (int n = 0; n < 96; n++) {
        const int column = n % 16, row = n / 16;
        // Value n of H0 is the odd value 2 * (n % 4) + 1 of group n / 4.
        PutBits(gain, 13 * 8 * (n / 4) + 13 * (2 * (n % 4) + 1), 13, 100 + 10 * column + row);
    }
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_QJ_IMX405_2X1HHC, gain, Block(384), *unit));
    const auto& h0 = unit->gain[kH0];
    EXPECT_EQ(h0[0][0], 100);    // before the first column and row
    EXPECT_EQ(h0[0][16], 250);   // x = 4224, beyond the last column (4090)
    EXPECT_EQ(h0[16][16], 255);  // and the last row
    // x = 264 lies 134 of 264 past column 0 (130): (100 * 130 + 110 * 134) / 264.
    EXPECT_EQ(h0[0][1], 105);
    // y = 3 * 199 = 597 lies 346 of 504 past row 0 (251), at column 0: (100 * 158 + 101 * 346) /
    // 504.
    EXPECT_EQ(h0[3][0], 100);
    EXPECT_TRUE(IsZero(unit->gain[kH1], sizeof unit->gain[kH1]));
}

TEST(PdafSensorUnit, FamilyACrosstalkTablesGoToTheirNeighbours) {
    std::vector<uint8_t> xtalk = Block(384);
    // Table 2 is H0 ABOVE, table 4 H1 LEFT: their first node.
    xtalk[48 * 2] = 0xF6;  // -10
    xtalk[48 * 4] = 0x07;
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_XJ_IMX353_2X1HHC, Block(312), xtalk, *unit));
    EXPECT_EQ(unit->xtalk[kH0][kAbove][0][0], -10);
    EXPECT_EQ(unit->xtalk[kH1][kLeft][0][0], 7);
    EXPECT_EQ(unit->xtalk[kH0][kRight][0][0], 0);
}

TEST(PdafSensorUnit, FamilyBCrosstalkIsFiveBitAndMayStartMidByte) {
    std::vector<uint8_t> xtalk = Block(120);
    // H1 LEFT starts in the low four bits of byte 7: 1111 there and 1 above byte 8 make -1.
    xtalk[7] = 0x0F;
    xtalk[8] = 0x80;
    // V0 BELOW is the last table (bytes 112 to 119 from bit 4): its last value 01111 is +15.
    PutBits(xtalk, 955, 5, 0x0F);
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_ZK_IMX403_1X1HVD, Block(576), xtalk, *unit));
    EXPECT_EQ(unit->xtalk[kH1][kLeft][0][0], -1);
    EXPECT_TRUE(IsZero(unit->xtalk[kH1][kRight], sizeof unit->xtalk[kH1][kRight]));
    EXPECT_EQ(unit->xtalk[kV0][kBelow][8][8], 15);  // beyond the last node: its value
}

TEST(PdafSensorUnit, FamilyBGainPairsTwelveBitValues) {
    std::vector<uint8_t> gain = Block(576);
    for (int n = 0; n < 96; n++) {
        PutBits(gain, 24 * n, 12, 0xABC);               // H0
        PutBits(gain, 24 * n + 12, 12, 0x123);          // H1
        PutBits(gain, 288 * 8 + 24 * n + 12, 12, 0x7);  // V1
    }
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_QZ_IMX343_1X1HVC, gain, Block(120), *unit));
    EXPECT_EQ(unit->gain[kH0][8][8], 0xABC);
    EXPECT_EQ(unit->gain[kH1][0][16], 0x123);
    EXPECT_EQ(unit->gain[kV0][4][4], 0);
    EXPECT_EQ(unit->gain[kV1][16][0], 7);
}

TEST(PdafSensorUnit, FamilyCIsStoredLastNodeFirst) {
    std::vector<uint8_t> gain = Block(624);
    // The last stored H1 value (odd value 7 of group 23) is the first grid node.
    PutBits(gain, 13 * 8 * 23 + 13 * 7, 13, 300);
    std::vector<uint8_t> xtalk = Block(768);
    xtalk[48 * 3 + 47] = 0xFE;  // H1 ABOVE is table 3: its last byte is node 0
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_ZV_IMX714_2X1HVC, gain, xtalk, *unit));
    EXPECT_EQ(unit->gain[kH1][0][0], 300);
    EXPECT_EQ(unit->gain[kH0][0][0], 0);
    EXPECT_EQ(unit->xtalk[kH1][kAbove][0][0], -2);
}

TEST(PdafSensorUnit, FamilyDScalesHundredthsAndPlacesItsTables) {
    std::vector<uint8_t> gain = Block(384);
    for (int n = 0; n < 64; n++)
        PutBits(gain, 96 * 8 + 12 * n, 12, 50);  // H1: value 50
    std::vector<uint8_t> xtalk = Block(72);
    std::memset(&xtalk[8 * 4], 0xFF, 8);  // table 4 (H0 ABOVE): nibbles of -1, offset 0
    std::memset(&xtalk[8 * 3], 0x11, 8);  // table 3: +1 with offset 2 (byte 69 low nibble)
    xtalk[64] = 1;                        // integer parts of H0 and H1
    xtalk[65] = 1;
    xtalk[69] = 0x02;
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_VQ_VD56G0_1x1HV, gain, xtalk, *unit));
    // ((100 + 0) * 8192 + 3200) / 6400 = 128, held as (128 + 4) >> 3; 150 gives 192 and 24.
    EXPECT_EQ(unit->gain[kH0][5][5], 16);
    EXPECT_EQ(unit->gain[kH1][16][16], 24);
    EXPECT_EQ(unit->gain[kV0][0][0], 0);
    // (-8192 + 200) / 400 = -19, held as (-19 + 4) >> 3 = -2.
    EXPECT_EQ(unit->xtalk[kH0][kAbove][4][4], -2);
    // ((2 * 2 + 1) * 8192 + 200) / 400 = 102, held as 13, in H0 BELOW and its four copies.
    for (auto [type, neighbour] :
         {std::pair{kH0, kBelow}, {kH1, kAbove}, {kV0, kBelow}, {kV1, kAbove}})
        EXPECT_EQ(unit->xtalk[type][neighbour][2][7], 13) << type << "," << neighbour;
    EXPECT_TRUE(IsZero(unit->xtalk[kH0][kLeft], sizeof unit->xtalk[kH0][kLeft]));
    EXPECT_TRUE(IsZero(unit->scratch, sizeof unit->scratch));
}

// One decoder of each family: blank, short, long and missing blocks are refused and leave the
// unit cleared; the exact sizes decode.
TEST(PdafSensorUnit, BlocksOfTheWrongSizeAreRefused) {
    const SensorDescr* families[] = {&SENSORDESCR_QJ_IMX405_2X1HHC, &SENSORDESCR_JX_IMX503_1X1HVD,
                                     &SENSORDESCR_ZV_IMX714_2X1HVC, &SENSORDESCR_VQ_VD56G0_1x1HV};
    for (const SensorDescr* d : families) {
        SCOPED_TRACE(d->id);
        const SensorUnit::BlockSizes f = SensorUnit::FormatOf(*d);
        ASSERT_GT(f.gain, 0u);
        const struct {
            uint32_t gain, xtalk;
            bool ok;
        } cases[] = {
            {f.gain, f.xtalk, true},      {0, f.xtalk, false},
            {f.gain, 0, false},           {f.gain - 1, f.xtalk, false},
            {f.gain, f.xtalk - 1, false}, {f.gain + 1, f.xtalk, false},
            {f.gain, f.xtalk + 1, false}, {1, 1, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.gain << "," << c.xtalk);
            auto unit = NewUnit();
            EXPECT_EQ(Decode(*d, Block(c.gain, 0xA7), Block(c.xtalk, 0x93), *unit), c.ok);
            EXPECT_TRUE(IsZero(unit->scratch, sizeof unit->scratch));
            if (!c.ok)
                EXPECT_TRUE(IsZero(unit.get(), sizeof *unit));
        }
    }
    SensorDescr stranger = SENSORDESCR_QJ_IMX405_2X1HHC;
    stranger.id = static_cast<SensorID>(12);
    auto unit = NewUnit();
    EXPECT_FALSE(Decode(stranger, Block(312), Block(384), *unit));
}

// A module's tables are views from their offsets to the end of its memory: the family's block at
// the start of each decodes as that block alone; a view shorter than its block is refused. The
// decoded unit lives on the framework heap.
class PdafCalibration : public kfx::testing::FrameworkTest {};

TEST_F(PdafCalibration, ReadsItsBlocksFromTheStartOfLongerViews) {
    const SensorDescr& d = SENSORDESCR_JX_IMX503_1X1HVD;
    const SensorUnit::BlockSizes f = SensorUnit::FormatOf(d);
    std::vector<uint8_t> memory(f.gain + f.xtalk + 900, 0);
    for (size_t i = 0; i < memory.size(); i++)
        memory[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::span<const uint8_t> gain(memory), xtalk(memory.data() + f.gain, f.xtalk + 900);
    auto exact = NewUnit();
    ASSERT_TRUE(Decode(d, std::vector<uint8_t>(gain.begin(), gain.begin() + f.gain),
                       std::vector<uint8_t>(xtalk.begin(), xtalk.begin() + f.xtalk), *exact));
    const struct {
        size_t gain, xtalk;
        bool ok;
    } cases[] = {
        {gain.size(), xtalk.size(), true}, {f.gain, f.xtalk, true},
        {f.gain - 1, xtalk.size(), false}, {gain.size(), f.xtalk - 1, false},
        {0, xtalk.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << "," << c.xtalk);
        PhasePixelCalibration calibration(d.id);
        EXPECT_EQ(calibration.Decode(gain.first(c.gain), xtalk.first(c.xtalk)), c.ok);
        Sensor sensor{};
        calibration.Fill(sensor);
        EXPECT_EQ(sensor.descr, &d);
        if (!c.ok) {
            EXPECT_EQ(sensor.unit, nullptr);
            continue;
        }
        ASSERT_NE(sensor.unit, nullptr);
        EXPECT_EQ(std::memcmp(sensor.unit, exact.get(), sizeof *exact), 0);
    }
}

TEST(PdafSensorUnit, LogPrintsEveryGainAndCrosstalkRow) {
    auto unit = NewUnit();
    ASSERT_TRUE(Decode(SENSORDESCR_QJ_IMX405_2X1HHC, Block(312, 0xFF), Block(384, 0xFF), *unit));
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    unit->log(2);
    const std::string& text = logged.Text();
    EXPECT_EQ(text.find("CH2 SENSORUNIT  nvm.gain[H0]:\nCH2 SENSORUNIT  00: 8191 8191"), 0u)
        << text;
    EXPECT_NE(text.find("CH2 SENSORUNIT  nvm.xtalk[V1][BELOW]:\nCH2 SENSORUNIT  00:   +0   +0"),
              std::string::npos);
    EXPECT_NE(text.find("nvm.xtalk[H0][RIGHT]:\nCH2 SENSORUNIT  00:   -1   -1"), std::string::npos);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 4u * (1 + 17) + 16u * (1 + 9));
}

}  // namespace
}  // namespace PDAF
