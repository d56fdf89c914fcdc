// The front end's phase-pixel register images against values worked by hand from their field
// layouts and formulas: every image is filled with ones first, so a field written too wide or a
// neighbour that should have kept its bits shows.

#include "camera/focus/pdaf/engine/pdaf_isp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace PDAF {
namespace ISP {
namespace {

template <typename T>
std::unique_ptr<T> Ones() {
    auto p = std::make_unique<T>();
    std::memset(p.get(), 0xFF, sizeof(T));
    return p;
}

TEST(PdafIspNoise, FollowsTheNoiseModel) {
    // The default model (4.0, 2.0, 0.125) at unit gains: c 0.125, a 0.5, b 2, base 0.25, and each
    // step of full digital gain adds 16 c: noise[i] = sqrt(0.25 + 2i) x 64 + 0.5.
    uint32_t noise[kNoiseEntries];
    GenNoise(262144, 131072, 8192, 1, 1, 256, 256, 4096, noise);
    const struct {
        int i;
        uint32_t value;
    } cases[] = {{0, 32}, {1, 96}, {4, 184}, {12, 315}, {64, 725}};
    for (auto c : cases)
        EXPECT_EQ(noise[c.i], c.value) << c.i;

    // A digital gain above 1.0 is capped; a zero binning leaves no signal term.
    uint32_t capped[kNoiseEntries];
    GenNoise(262144, 131072, 8192, 1, 1, 256, 256, 8192, capped);
    EXPECT_EQ(std::memcmp(noise, capped, sizeof(noise)), 0);
    GenNoise(262144, 131072, 8192, 0, 1, 256, 256, 4096, noise);
    for (uint32_t v : noise)
        EXPECT_EQ(v, 0u);
}

TEST(PdafIspAfeProc, DefaultWritesHeaderLevelsAndBypasses) {
    auto p = Ones<AFEProc>();
    p->GenDefault(2, 4224, 3024, 0, 0, 2112, 1512, 256, 4096);
    EXPECT_EQ(p->header[0], 0xFFFFFFEEu);  // phase 2 in bits 0-1, bit 4 clear
    EXPECT_EQ(p->header[1], 0xE0000000u | 3024u << 16 | 0xC000u | 4224u);
    EXPECT_EQ(p->header[2], p->header[1]);
    EXPECT_EQ(p->header[3] & 0x1FFFu, 0u);
    EXPECT_EQ(p->header[4] & 0x1FFFu, 2112u);
    EXPECT_EQ(p->header[6] & 0x1FFFu, 1512u);
    EXPECT_EQ(p->header[7], 0xFFFFFFFFu);
    EXPECT_EQ(p->pdp.control & 1u, 1u);
    EXPECT_EQ(p->levels[3], 0xE000E000u | 1512u << 16 | 2112u);
    for (int ch = 0; ch < 4; ch++) {
        EXPECT_EQ(p->levels[4 + ch], 0xFF8F0000u | 4096u) << ch;
        EXPECT_EQ(p->levels[8 + ch], 0xFFFE0000u | 0x1FF00u) << ch;  // -256 in 17 bits
        EXPECT_EQ(p->levels[20 + ch], 0xFFFF0000u | 65279u) << ch;
    }
    EXPECT_EQ(p->levels[12], 0xFFFE0000u);
    EXPECT_EQ(p->fpx.flags & 3u, 0u);
    EXPECT_EQ(p->fpc.words[FPC::kListSize], 0u);
    EXPECT_EQ(p->fpc.words[0] & 6u, 0u);
    EXPECT_EQ(p->afe.words[AFE::kDmaSize], 0u);
    EXPECT_EQ(p->afe.words[AFE::kFlags] & 3u, 0u);
    EXPECT_EQ(p->afe.words[AFE::kWindowTopLeft], 0xE000E000u);
    EXPECT_EQ(p->afe.words[AFE::kWindowBottomRight], 0xE000E000u);
}

TEST(PdafIspAfeProc, LevelClipSaturates) {
    const struct {
        int16_t black;
        uint16_t gain;
        uint32_t clip;
    } cases[] = {{256, 4096, 65279}, {256, 8192, 65535}, {0, 0, 0}, {-1024, 2048, 33280}};
    for (auto c : cases) {
        auto p = Ones<AFEProc>();
        p->GenDefault(0, 64, 64, 0, 0, 64, 64, c.black, c.gain);
        EXPECT_EQ(p->levels[20] & 0xFFFFu, c.clip) << c.black << " " << c.gain;
    }
}

uint8_t Byte(const AFE& afe, int word) {
    return static_cast<uint8_t>(afe.words[word]);
}

TEST(PdafIspAfe, CoefficientsFollowThePattern) {
    uint32_t noise[kNoiseEntries];
    for (int i = 0; i < kNoiseEntries; i++)
        noise[i] = 32 + i;
    const struct {
        const SensorDescr* descr;
        uint32_t lux;
        int8_t c1;
        int8_t c2;  // the offset of words 0x028, 0x02C, 0x048 and 0x04C
        uint8_t gain;
        uint8_t curve;
    } cases[] = {
        // Factor 1, offset 0.3, gain 2.5: -4.8 -> -5, 93.57 -> 94; curve 2.0, 1.94, 1.5.
        {&SENSORDESCR_ZK_IMX403_1X1HVD, 0, -5, -5, 94, 32},
        {&SENSORDESCR_ZK_IMX403_1X1HVD, 2, -5, -5, 94, 31},
        {&SENSORDESCR_ZK_IMX403_1X1HVD, 1000, -5, -5, 94, 24},
        // Factor 2, offset 0.55, gain 3.1: -0.45 x -16 = 7.2 -> 7, -8.8 -> -9; 116.02 -> 116.
        {&SENSORDESCR_XJ_IMX353_2X1HHC, 0, 7, -9, 116, 29},
    };
    for (auto c : cases) {
        auto afe = Ones<AFE>();
        afe->GenCoefficients(*c.descr, 0, 4096, c.lux, noise);
        for (int i = 0; i < 8; i++) {
            const bool second = i == 2 || i == 3 || i == 6 || i == 7;
            EXPECT_EQ(static_cast<int8_t>(Byte(*afe, AFE::kShiftOffset[i])), second ? c.c2 : c.c1)
                << i;
            EXPECT_EQ(afe->words[AFE::kShiftOffset[i]] >> 8, 0xFFFFFFu);
            EXPECT_EQ(Byte(*afe, AFE::kShiftGain[i]), c.gain) << i;
        }
        EXPECT_EQ(Byte(*afe, AFE::kNoiseCurve), c.curve) << c.lux;
        EXPECT_EQ(Byte(*afe, AFE::kNoiseShift), 16u);
        EXPECT_EQ(afe->words[AFE::kGainScale] & 0x1FFu, 128u);
        // Black 0, full gain: high (4096 x 4092 x 16 + 32768) >> 16 = 4092, low 4088.
        EXPECT_EQ(afe->words[AFE::kClipHigh], 0xF000F001u | 4092u << 16);
        EXPECT_EQ(afe->words[AFE::kClipLow], 0xFFFFF000u | 4088u);
    }
}

TEST(PdafIspAfe, ClipAndNoiseWords) {
    uint32_t noise[kNoiseEntries] = {};
    noise[0] = 32;
    noise[1] = 64;
    noise[2] = 32;  // not above the floor
    noise[3] = 33;
    auto afe = Ones<AFE>();
    // Black 4096 (256 in 12 bits), gain above 1.0 capped: high 3836.5 -> 3836, low 3832.
    afe->GenCoefficients(SENSORDESCR_ZK_IMX403_1X1HVD, 4096, 6000, 0, noise);
    EXPECT_EQ(afe->words[AFE::kClipHigh] >> 16 & 0xFFFu, 3836u);
    EXPECT_EQ(afe->words[AFE::kClipLow] & 0xFFFu, 3832u);
    EXPECT_EQ(afe->words[AFE::kNoiseInverse], 0xFFFF0000u | 2048u);
    EXPECT_EQ(afe->words[AFE::kRelativeNoise + 0] & 0xFFFFu, 65535u);
    EXPECT_EQ(afe->words[AFE::kRelativeNoise + 1] & 0xFFFFu, 32768u);
    EXPECT_EQ(afe->words[AFE::kRelativeNoise + 2] & 0xFFFFu, 65535u);
    EXPECT_EQ(afe->words[AFE::kRelativeNoise + 3] & 0xFFFFu, 63550u);  // 32 x 65536 / 33

    // A first entry below 2: the inverse saturates and the floor is 1.
    noise[0] = 1;
    afe->GenCoefficients(SENSORDESCR_ZK_IMX403_1X1HVD, 0, 4096, 0, noise);
    EXPECT_EQ(afe->words[AFE::kNoiseInverse] & 0xFFFFu, 65535u);
    EXPECT_EQ(afe->words[AFE::kRelativeNoise + 1] & 0xFFFFu, 1024u);  // 65536 / 64
}

TEST(PdafIspFpx, LatticeAndSwitchFollowTheReadout) {
    const Sensor sensor{&SENSORDESCR_XJ_IMX353_2X1HHC, nullptr, 0, 0, 4224, 3024, 1, 1};
    const struct {
        FPX::Input in;
        uint32_t on;
        uint32_t stepX;  // 2^26 x binning / 528
        uint32_t stepY;  // 2^26 x binning / 378
        uint32_t start;
    } cases[] = {
        {{0, 0, 1, 1, 1, 0}, 1, 127100, 177536, 0},
        {{100, 40, 1, 1, 0, 0}, 0, 127100, 177536, 108u << 16 | 193u},
        {{0, 0, 2, 2, 1, 0}, 0, 254200, 355073, 0},
        {{0, 0, 0, 1, 1, 0}, 1, 0, 177536, 0},
    };
    for (auto c : cases) {
        auto fpx = Ones<FPX>();
        fpx->Gen(sensor, c.in);
        EXPECT_EQ(fpx->flags, 0xFFFFFFFCu | c.on);
        EXPECT_EQ(fpx->mode, 0xFFFFFFFAu);
        EXPECT_EQ(fpx->stepX, 0xFC000000u | c.stepX);
        EXPECT_EQ(fpx->stepY, 0xFC000000u | c.stepY);
        EXPECT_EQ(fpx->start, 0xC000C000u | c.start);
        EXPECT_EQ(fpx->tables[0][0], 0xFFFFFFFFu);  // kept without `tables`
    }
}

TEST(PdafIspFpx, TablesCarryTheUnitsCrosstalk) {
    auto unit = std::make_unique<SensorUnit>();
    std::memset(unit.get(), 0, sizeof(SensorUnit));
    unit->xtalk[kV0][kRight][1][2] = -3;
    unit->xtalk[kH1][kAbove][8][8] = 0x1234;
    const Sensor sensor{&SENSORDESCR_XJ_IMX353_2X1HHC, unit.get(), 0, 0, 4224, 3024, 1, 1};
    auto fpx = Ones<FPX>();
    fpx->Gen(sensor, {0, 0, 1, 1, 1, 1});
    EXPECT_EQ(fpx->tables[2 * 4 + 2][1 * 9 + 2], 0xFFFDFDFDu);
    EXPECT_EQ(fpx->tables[1 * 4 + 0][80], 0xFF343434u);
    EXPECT_EQ(fpx->tables[0][0], 0xFF000000u);

    fpx->GenTables(nullptr);
    for (const auto& table : fpx->tables)
        for (uint32_t w : table)
            ASSERT_EQ(w, 0u);
}

FPC::Input Fpc(int32_t bin, uint32_t lux) {
    FPC::Input in{};
    in.crop = {0, 0, 4224, 3176};
    in.binX = in.binY = bin;
    in.lux = lux;
    in.gain1 = in.gain2 = 256;
    in.fpcScale = 256;
    in.colourGainR = in.colourGainG = in.colourGainB = 4096;
    in.enable = 1;
    return in;
}

const Sensor kZK{&SENSORDESCR_ZK_IMX403_1X1HVD, nullptr, 0, 0, 4224, 3176, 1, 1};
const Sensor kXJ{&SENSORDESCR_XJ_IMX353_2X1HHC, nullptr, 0, 0, 4224, 3024, 1, 1};

TEST(PdafIspFpc, FlagsFollowBinningPatternAndPhase) {
    const uint32_t noise[kNoiseEntries] = {};
    const struct {
        const Sensor* sensor;
        int32_t bin;
        uint8_t phase;
        uint8_t enable;
        uint32_t flags;
    } cases[] = {
        {&kZK, 1, 0, 1, 0xFFA0166Eu},  // on, fine sites, no site mask
        {&kXJ, 2, 2, 0, 0xFFFDB418u},  // off, binned, site mask 0xED
        {&kXJ, 2, 7, 0, 0xFFFFF418u},  // a phase out of range keeps the mask
        {&kXJ, 3, 0, 0, 0xFFFFF418u},  // any other binning masks every site
    };
    for (auto c : cases) {
        auto fpc = Ones<FPC>();
        auto in = Fpc(c.bin, 0);
        in.colourPhase = c.phase;
        in.enable = c.enable;
        fpc->Gen(*c.sensor, in, noise);
        EXPECT_EQ(fpc->words[FPC::kFlags], c.flags) << c.bin << " " << int{c.phase};
    }
}

TEST(PdafIspFpc, ThresholdsBlendAndStrengthFollowLux) {
    uint32_t noise[kNoiseEntries] = {};
    noise[0] = 100;  // threshold 0: 250.5; threshold 1 reads noise[2] = 0
    const struct {
        uint32_t lux;
        uint32_t t0, t1;
        int32_t blend;
        uint32_t strength;
    } cases[] = {
        {0, 65535, 65535, -8191, 5},  // no light: nothing is replaced, full base blend
        {1, 65535, 65535, -8191, 5}, {3, 32768, 32768, -8191, 6},  // floor 0.5 + 0.5 x 65535
        {5, 250, 1, -8191, 6},       {10, 250, 1, 2048, 7},        // 0.25 x 8191 + 0.5
        {50, 250, 1, 2048, 15},      {200, 250, 1, 2048, 25},
    };
    for (auto c : cases) {
        auto fpc = Ones<FPC>();
        fpc->Gen(kZK, Fpc(1, c.lux), noise);
        EXPECT_EQ(fpc->words[FPC::kThresholds] & 0xFFFFu, c.t0) << c.lux;
        EXPECT_EQ(fpc->words[FPC::kThresholds + 1] & 0xFFFFu, c.t1) << c.lux;
        EXPECT_EQ(fpc->words[FPC::kThresholds] >> 16, 0xFFFFu);
        const uint32_t blend = fpc->words[FPC::kBlend];
        EXPECT_EQ(static_cast<int32_t>((blend & 0x3FFFu) ^ 0x2000u) - 0x2000, c.blend) << c.lux;
        EXPECT_EQ(blend & 0x3FFF0000u, 0u);
        EXPECT_EQ(fpc->words[FPC::kStrength], 0xFFFFFFC0u | c.strength) << c.lux;
    }
    // Sensors past the first six get no strength unless asked for.
    const Sensor jx{SensorDescr::Get(SENSORID_JX_IMX503_1X1HVD), nullptr, 0, 0, 4224, 3176, 1, 1};
    auto fpc = Ones<FPC>();
    fpc->Gen(jx, Fpc(1, 200), noise);
    EXPECT_EQ(fpc->words[FPC::kStrength] & 0x3Fu, 0u);
    auto in = Fpc(1, 200);
    in.strengthAlways = 1;
    fpc->Gen(jx, in, noise);
    EXPECT_EQ(fpc->words[FPC::kStrength] & 0x3Fu, 25u);
}

// Kernel `k` against a 5 x 5 table, and its transposed copy for kernel 1.
void ExpectKernel(const FPC& fpc, int k, const int32_t (&want)[5][5]) {
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            EXPECT_EQ(fpc.Coefficient(k, i, j), want[i][j]) << k << " (" << i << ", " << j << ")";
            if (k == 0)
                EXPECT_EQ(fpc.Coefficient(3, j, i), want[i][j]);
        }
}

constexpr int32_t kBaseKernel[5][5] = {{-64, 0, 128, 0, -64},
                                       {0, 0, 0, 0, 0},
                                       {128, 0, 0, 0, 128},
                                       {0, 0, 0, 0, 0},
                                       {-64, 0, 128, 0, -64}};
constexpr int32_t kIdentity[5][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 256, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};

TEST(PdafIspFpc, KernelsBlendAndStayNormalised) {
    const uint32_t noise[kNoiseEntries] = {};
    auto fpc = Ones<FPC>();
    // Below 10 lux the weight is 0: the base kernel, already balanced; factor 1 has identities.
    fpc->Gen(kZK, Fpc(1, 5), noise);
    ExpectKernel(*fpc, 0, kBaseKernel);
    ExpectKernel(*fpc, 1, kIdentity);
    ExpectKernel(*fpc, 2, kIdentity);
    EXPECT_EQ(fpc->words[FPC::kKernel1] >> 12, 0xFFFFFu);

    // Half weight on the binned tuned kernel rounds its halves unevenly: the sums come out
    // H -1, V -1 and S 3, and are put back on (2, 1), (3, 2) and the centre.
    fpc->Gen(kZK, Fpc(2, 15), noise);
    const int32_t half[5][5] = {{-29, -23, 81, -8, -29},
                                {-8, 10, 15, 3, -8},
                                {81, 47, -3, 15, 81},
                                {-23, 28, 47, 10, -23},
                                {-29, -23, 81, -8, -29}};
    ExpectKernel(*fpc, 0, half);

    // Factor 2: kernel 3 is the colour-balanced C kernel; a blue gain of 5000 scales the green
    // taps by 3355/4096 and their sum 2 is taken off (1, 2) and (3, 2).
    auto in = Fpc(1, 20);
    in.colourGainB = 5000;
    fpc->Gen(kXJ, in, noise);
    const int32_t c[5][5] = {{-64, 0, 128, 0, -64},
                             {-12, 0, 24, 0, -12},
                             {128, 0, 0, 0, 128},
                             {-12, 0, 24, 0, -12},
                             {-64, 0, 128, 0, -64}};
    ExpectKernel(*fpc, 2, c);
    ExpectKernel(*fpc, 1, kIdentity);
}

TEST(PdafIspFpc, RegionListOfTheReadout) {
    const uint32_t noise[kNoiseEntries] = {};
    auto fpc = Ones<FPC>();
    auto in = Fpc(1, 0);
    in.regionList = 1;
    fpc->Gen(kZK, in, noise);
    // Two regions of 524 x 394 and two of 262 x 788, sorted by origin y then x.
    EXPECT_EQ(fpc->words[FPC::kListSize], 4u * 2 * (524 * 394 + 262 * 788));
    const auto s16 = [&](size_t off) {
        int16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(fpc->words) + off, 2);
        return v;
    };
    const int16_t first[7] = {kV1, 22, 13, 524, 394, 8, 8};
    const int16_t second[7] = {kH0, 18, 15, 262, 788, 16, 4};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(s16(FPC::kListRecords + i * 2), first[i]);
        EXPECT_EQ(s16(FPC::kListRecords + 14 + i * 2), second[i]);
    }
    const int16_t readout[6] = {0, 0, 4224, 3176, 1, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(s16(FPC::kListReadout + i * 2), readout[i]);

    // A crop without phase pixels lists nothing and leaves the records alone; without the list
    // the size is 0.
    fpc = Ones<FPC>();
    in.crop = {0, 0, 8, 8};
    in.binX = in.binY = 2;
    fpc->Gen(kZK, in, noise);
    EXPECT_EQ(fpc->words[FPC::kListSize], 0u);
    EXPECT_EQ(s16(0x248), 0);
    EXPECT_EQ(s16(FPC::kListRecords), -1);
    EXPECT_EQ(s16(FPC::kListReadout + 10), 2);
    in.regionList = 0;
    in.crop = {0, 0, 4224, 3176};
    fpc->Gen(kZK, in, noise);
    EXPECT_EQ(fpc->words[FPC::kListSize], 0u);
}

struct PdpFixture {
    std::unique_ptr<SensorDescr> descr =
        std::make_unique<SensorDescr>(SENSORDESCR_ZK_IMX403_1X1HVD);
    std::unique_ptr<SensorUnit> unit = std::make_unique<SensorUnit>();
    PdpFixture(int16_t gain) {
        std::memset(unit.get(), 0, sizeof(SensorUnit));
        for (auto& type : unit->gain)
            for (auto& row : type)
                for (int16_t& g : row)
                    g = gain;
        std::memset(descr->focusModel, 0, sizeof(descr->focusModel));
    }
    Sensor sensor() const { return {descr.get(), unit.get(), 0, 0, 4224, 3176, 1, 1}; }
    static PDP::Input Input(int32_t bin) {
        PDP::Input in{};
        in.crop = {0, 0, 4224, 3176};
        in.binX = in.binY = bin;
        in.blackLevel = 256;
        in.enable = 1;
        in.distanceEnable = 1;
        in.oisEnable = 1;
        return in;
    }
};

uint32_t Table(const PDP& pdp, int k, int n) {
    return pdp.table[k * PDP::kTableWords + n];
}

TEST(PdafIspPdp, TheVqModulesPresetComesFromItsCalibrationBlocks) {
    // A flat module: every gain 1.00 (integer part 1, hundredths 0) and every crosstalk 0, but
    // table 1 with the offset 1 (2 x 8192 / 400 = 41).
    uint8_t gain[384] = {};
    uint8_t xtalk[72] = {};
    for (int t = 0; t < 4; t++)
        xtalk[64 + t] = 1;
    xtalk[68] = 0x01;
    constexpr uint32_t kGainOne = (128 + 16) >> 5, kXtalkZero = (8192 + 16) >> 5;
    constexpr uint32_t kXtalkOne = (41 + 8192 + 16) >> 5;
    auto pdp = std::make_unique<PDP>();
    struct {
        uint32_t mode;
        uint32_t tables[4];
        uint32_t lastRegionA, lastRegionWindow;
    } const cases[] = {
        // Mode 0: gains low, crosstalk high; table 3 the mean of crosstalk 0 and 1 (256.5 -> 256).
        {0,
         {kGainOne | kXtalkZero << 10, kGainOne | kXtalkZero << 10, kGainOne | kXtalkZero << 10,
          kGainOne | kXtalkZero << 10},
         0,
         0},
        // Mode 1: crosstalk low, gains high; its sixteenth region is H1 at (3, 9) every 16.
        {1,
         {kXtalkOne | kGainOne << 10, kXtalkZero | kGainOne << 10, kXtalkZero | kGainOne << 10,
          kXtalkZero | kGainOne << 10},
         1u | 1u << 1 | 16u << 4 | 16u << 16,
         3u | 9u << 16},
    };
    for (const auto& k : cases) {
        GetPDPPreset_VQ_VD56G0_1x1HV(gain, sizeof gain, xtalk, sizeof xtalk, k.mode, nullptr,
                                     pdp.get());
        EXPECT_EQ(pdp->control, 4u);
        EXPECT_EQ(pdp->p[3], 0xFFFFu);
        EXPECT_EQ(pdp->q[0], 0xFFFEu);
        EXPECT_EQ(pdp->t[0], 0x1DAE60u);
        EXPECT_EQ(pdp->t[1], 0x18F9C1u);
        for (int t = 0; t < 4; t++)
            for (int n : {0, 144, 288})
                EXPECT_EQ(Table(*pdp, t, n), k.tables[t]) << k.mode << " " << t << " " << n;
        EXPECT_EQ(pdp->a[15], k.lastRegionA) << k.mode;
        EXPECT_EQ(pdp->window[15], k.lastRegionWindow) << k.mode;
    }
    // Mode 0's first region: H0 at (10, 4), 137 x 164 cells every 8.
    GetPDPPreset_VQ_VD56G0_1x1HV(gain, sizeof gain, xtalk, sizeof xtalk, 0, nullptr, pdp.get());
    EXPECT_EQ(pdp->a[0], 1u | 8u << 4 | 8u << 16);
    EXPECT_EQ(pdp->window[0], 10u | 4u << 16);
    EXPECT_EQ(pdp->b[0], 137u | 164u << 16);
    EXPECT_EQ(pdp->a[14], 0u);

    // Another mode, or a block shorter than its format, gives the header alone.
    for (const auto& [mode, gainSize] : {std::pair{2u, 384u}, std::pair{0u, 383u}}) {
        GetPDPPreset_VQ_VD56G0_1x1HV(gain, gainSize, xtalk, sizeof xtalk, mode, nullptr, pdp.get());
        EXPECT_EQ(pdp->t[0], 0x1DAE60u);
        EXPECT_EQ(pdp->table[0], 0u) << mode;
        EXPECT_EQ(pdp->a[0], 0u) << mode;
    }
}

TEST(PdafIspPdp, GainTablesPairTheTypes) {
    const struct {
        int16_t gain;
        int32_t bin;
        uint32_t value;
    } cases[] = {
        {1024, 1, 256},
        {4092, 1, 1023},
        {5000, 1, 1023},
        {-400, 1, 0},  // a corrupt negative gain reads as 0, not as ones across the other half
        // Binned 2 x 2: weight 1 against 3 others, 4096 g / (3 g + 1024); 1024 stays 1024.
        {1024, 2, 256},
        {2048, 2, 293},
    };
    for (auto c : cases) {
        PdpFixture f(c.gain);
        auto pdp = Ones<PDP>();
        pdp->Gen(f.sensor(), PdpFixture::Input(c.bin));
        for (int k = 0; k < 4; k++)
            for (int n : {0, 144, 288})
                EXPECT_EQ(Table(*pdp, k, n), c.value | c.value << 10) << c.gain << " " << k;
        EXPECT_EQ(pdp->control, 0xFFFFFFF2u | (c.bin > 1 ? 8u : 4u));
        EXPECT_EQ(pdp->p[0], 0xFFFE0000u | 0x1FF00u);
        EXPECT_EQ(pdp->p[1], 0xFFFE0000u | 256u);
        EXPECT_EQ(pdp->p[3], 0xFFFFFFFFu);
        EXPECT_EQ(pdp->q[0], 0xFFFFFFFEu);
        EXPECT_EQ(pdp->q[1], 0xFC00FC00u);
    }
}

TEST(PdafIspPdp, DistanceAndStabiliserCorrectTheGain) {
    PdpFixture f(1024);
    auto& h0 = f.descr->focusModel[kH0];
    h0.calibrationDistance = 1000;
    h0.distanceGain[0][0] = 16384;
    h0.oisX[0][1] = 8192;
    auto in = PdpFixture::Input(1);
    auto pdp = Ones<PDP>();
    // At the calibration distance the distance term is 0.
    in.distance = 1000;
    pdp->Gen(f.sensor(), in);
    EXPECT_EQ(Table(*pdp, 0, 0) & 0x3FFu, 256u);
    // d = 2^19/500 - 2^19/1000 = 524: g = 1024 - 8 -> 254; a shift of 4096 against 8192: g - 16.
    in.distance = 500;
    in.oisX = 4096;
    pdp->Gen(f.sensor(), in);
    EXPECT_EQ(Table(*pdp, 0, 0) & 0x3FFu, 254u);
    EXPECT_EQ(Table(*pdp, 1, 0) >> 10 & 0x3FFu, 254u);  // H0 is also table 1's second half
    EXPECT_EQ(Table(*pdp, 0, 1) & 0x3FFu, 252u);
    EXPECT_EQ(Table(*pdp, 0, 0) >> 10, 256u);  // H1 uncorrected
    // Switched off, neither applies.
    in.distanceEnable = in.oisEnable = 0;
    pdp->Gen(f.sensor(), in);
    EXPECT_EQ(Table(*pdp, 0, 0) & 0x3FFu, 256u);
    EXPECT_EQ(Table(*pdp, 0, 1) & 0x3FFu, 256u);
}

TEST(PdafIspPdp, RegionsAndLattice) {
    PdpFixture f(1024);
    auto pdp = Ones<PDP>();
    pdp->Gen(f.sensor(), PdpFixture::Input(1));
    // Sorted: V1 (22, 13) 524 x 394 / 8, 8 first; four regions, the rest cleared but bits kept.
    EXPECT_EQ(pdp->a[0], 0xE0000008u | 8u << 16 | 8u << 4 | 3u << 1 | 1u);
    EXPECT_EQ(pdp->window[0], 0xE000E000u | 13u << 16 | 22u);
    EXPECT_EQ(pdp->b[0], 0xF800F800u | 394u << 16 | 524u);
    EXPECT_EQ(pdp->a[1] & 7u, 1u | kH0 << 1);
    EXPECT_EQ(pdp->a[4], 0xE0000008u);
    EXPECT_EQ(pdp->b[15], 0xF800F800u);
    // 2^27 / 264 and 2^27 / 199.
    EXPECT_EQ(pdp->t[0], 0xFC000000u | 508400u);
    EXPECT_EQ(pdp->t[1], 0xFC000000u | 674460u);
    EXPECT_EQ(pdp->t[2], 0u);
}

int16_t S16(const void* block, size_t off) {
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(block) + off, 2);
    return v;
}

AFEProc::Input Proc(int32_t bin) {
    AFEProc::Input in{};
    in.width = 4224 / bin;
    in.height = 3176 / bin;
    in.crop = {0, 0, 4224, 3176};
    in.binX = in.binY = bin;
    in.lux = 100;
    in.noiseA = 262144;
    in.noiseB = 131072;
    in.noiseC = 8192;
    in.gain1 = in.gain2 = 256;
    in.fpcScale = 256;
    in.digitalGain = 4096;
    in.colourGainR = in.colourGainG = in.colourGainB = 4096;
    in.pdpEnable = in.pdpDistanceEnable = in.pdpOisEnable = 1;
    in.fpxEnable = in.fpcEnable = 1;
    in.afeEnable = in.afeDmaEnable = 1;
    return in;
}

TEST(PdafIspAfeProc, ExtractsAWindowOfWholeCellsForPhaseDetection) {
    PdpFixture f(1024);
    const Sensor sensor = f.sensor();
    auto p = Ones<AFEProc>();
    p->Gen(sensor, Proc(1));
    const AFE& afe = p->afe;
    // Both orientations of the 1x1HVD pattern, factor 1.
    EXPECT_EQ(afe.words[AFE::kFlags] & 0x7Fu, 0x13u);
    const int32_t l = afe.words[AFE::kWindowTopLeft] & 0x1FFF,
                  t = afe.words[AFE::kWindowTopLeft] >> 16 & 0x1FFF;
    const int32_t r = afe.words[AFE::kWindowBottomRight] & 0x1FFF,
                  b = afe.words[AFE::kWindowBottomRight] >> 16 & 0x1FFF;
    // Limited to the tuning's 640 x 480, on the cell grid and the alignment of 8.
    const FocusTuning::AfeWindow& limit = f.descr->tuning.afeWindow[0];
    EXPECT_EQ(S16(&afe, 0x184) - S16(&afe, 0x180), limit.width);
    EXPECT_EQ(b - t, limit.height);
    // The description keeps the cell-aligned left that the register lowers to a multiple of 8.
    const int32_t cellLeft = S16(&afe, 0x180);
    EXPECT_EQ((cellLeft - f.descr->focusGrid.originX) % f.descr->focusGrid.pitchX, 0);
    EXPECT_EQ(l, cellLeft - cellLeft % 8);
    // The size counts the records' pixels, 8 bytes each, in whole 16-byte units.
    uint64_t count = 0;
    for (int rec = 0; rec < 16; rec++) {
        const size_t off = AFE::kDmaRegions + rec * 14;
        if (S16(&afe, off + 6) == 0)
            break;
        EXPECT_GE(S16(&afe, off + 2), l);
        EXPECT_LT(S16(&afe, off + 2), r);
        count += uint64_t(S16(&afe, off + 6)) * uint64_t(S16(&afe, off + 8));
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(afe.words[AFE::kDmaSize], (8 * count + 15) / 16 * 16);
    EXPECT_EQ(S16(&afe, 0x17E), 17);
    // The full window keeps the margins of 20 and 18 inside the input.
    EXPECT_GE(S16(&afe, AFE::kDmaFullWindow), 20);
    EXPECT_LE(S16(&afe, AFE::kDmaFullWindow + 4), 4224 - 20);
    EXPECT_GE(S16(&afe, AFE::kDmaFullWindow + 2), 18);
    // The vertical region spans the V pixels 17 lines beyond.
    const int32_t firstY = afe.words[AFE::kRegionFirst] >> 16 & 0x1FFF;
    const int32_t lastY = afe.words[AFE::kRegionLast] >> 16 & 0x1FFF;
    EXPECT_LT(firstY + 17, lastY - 17);
    EXPECT_GE(firstY + 17, t);
    EXPECT_LT(lastY - 17, b);
    // The other stages are on and the noise table is the model's.
    EXPECT_EQ(p->noise[1], 96u);
    EXPECT_EQ(p->pdp.control & 1u, 0u);
    EXPECT_EQ(p->fpx.flags & 1u, 1u);
    EXPECT_EQ(p->fpc.words[FPC::kFlags] & 6u, 6u);
    EXPECT_EQ(p->header[4] & 0x1FFFu, 4224u);

    // A region of interest bounds the window.
    auto in = Proc(1);
    in.afeRoi = {1000, 800, 300, 200};
    p->Gen(sensor, in);
    const int32_t rl = afe.words[AFE::kWindowTopLeft] & 0x1FFF;
    const int32_t rr = afe.words[AFE::kWindowBottomRight] & 0x1FFF;
    EXPECT_GE(rl, 1000 - 8);
    EXPECT_LE(rr, 1300);
}

TEST(PdafIspAfeProc, BinnedOrDisabledInputExtractsNothing) {
    PdpFixture f(1024);
    const Sensor sensor = f.sensor();
    for (int variant = 0; variant < 3; variant++) {
        auto in = Proc(variant == 0 ? 2 : 1);
        if (variant == 1)
            in.afeEnable = 0;
        if (variant == 2)
            in.afeRoi = {4300, 0, 100, 100};  // outside the input: nothing snaps
        auto p = Ones<AFEProc>();
        p->Gen(sensor, in);
        EXPECT_EQ(p->afe.words[AFE::kFlags] & 3u, 0u) << variant;
        EXPECT_EQ(p->afe.words[AFE::kWindowTopLeft] & 0x1FFF1FFFu, 0u);
        EXPECT_EQ(p->afe.words[AFE::kWindowBottomRight] & 0x1FFF1FFFu, 0u);
        EXPECT_EQ(p->afe.words[AFE::kRegionLast] & 0x1FFF1FFFu, 0u);
        EXPECT_EQ(p->afe.words[AFE::kDmaSize], 0u);
        EXPECT_EQ(S16(&p->afe, AFE::kDmaRegions), 0);
        EXPECT_EQ(p->afe.words[AFE::kClipHigh] >> 16 & 0xFFFu,
                  4092u);  // coefficients still written
        EXPECT_EQ(static_cast<uint8_t>(p->afe.words[AFE::kShiftGain[0]]), 94u);
        EXPECT_EQ(S16(&p->afe, AFE::kDmaReadout + 8), in.binX);
        // The full window exists only unbinned.
        EXPECT_EQ(S16(&p->afe, AFE::kDmaFullWindow) == 0, variant == 0) << variant;
    }
}

TEST(PdafIspPdcImage, BypassesItsExtractionUnlessAsked) {
    PdpFixture f(1024);
    auto pdc = Ones<PDCImage>();
    PDCImage::Input in{};
    in.crop = {0, 0, 4224, 3176};
    in.binX = in.binY = 1;
    in.lux = 1000;
    in.noiseA = 262144;
    in.noiseB = 131072;
    in.noiseC = 8192;
    in.gain1 = in.gain2 = 256;
    in.digitalGain = 4096;
    in.colourGainR = in.colourGainG = in.colourGainB = 4096;
    in.fpxEnable = in.fpcEnable = 1;
    in.afeEnable = in.afeDmaEnable = 1;
    pdc->Gen(f.sensor(), in);
    EXPECT_EQ(pdc->noise[0], 32u);
    EXPECT_EQ(pdc->fpx.tables[0][0], 0xFF000000u);  // regenerated from the unit
    EXPECT_EQ(pdc->afe.words[AFE::kDmaSize], 0u);
    EXPECT_EQ(pdc->afe.words[AFE::kFlags] & 3u, 0u);
    in.afeGenerate = 1;
    pdc->Gen(f.sensor(), in);
    EXPECT_EQ(pdc->afe.words[AFE::kFlags] & 3u, 3u);
    EXPECT_EQ(pdc->afe.words[AFE::kDmaSize] % 4, 0u);
    EXPECT_GT(pdc->afe.words[AFE::kDmaSize], 0u);
    pdc->GenBypass();
    EXPECT_EQ(pdc->afe.words[AFE::kDmaSize], 0u);
    EXPECT_EQ(pdc->fpx.flags & 3u, 0u);
}

}  // namespace
}  // namespace ISP
}  // namespace PDAF
