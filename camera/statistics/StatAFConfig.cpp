/*
 * Programs the focus statistics through the statistics driver, from the sensor's record and, in
 * the tuned set-up, the frame's gain. The default set-up writes fixed modes and takes only the
 * Bayer-to-Y coefficients and the lookup table from the record; the tuned one unpacks the record's
 * mode words bit by bit and picks the filter bands by gain. Both clear the header's band state and
 * choose the input before they look at the record, and stop there when it is null. The override
 * rewrites filters that the tuned set-up also writes, so it lasts only when it runs afterwards.
 */
#include "camera/statistics/StatAFConfig.h"

#include <algorithm>

#include "camera/drivers/FE/CFEStatsDrv.h"

namespace festat {

namespace {

constexpr uint32_t kClipDefault = 65436;
constexpr uint32_t kSpace0 = 0, kSpace1 = 1;

bool Bit(uint32_t word, unsigned bit) {
    return (word >> bit) & 1;
}
// `count` must stay below 32, because the mask shifts a 32-bit one by it. Word 0x503 with bit 9
// and count 2 gives 2: the shift leaves 2 and the mask keeps it.
uint32_t Bits(uint32_t word, unsigned bit, unsigned count) {
    return (word >> bit) & ((1u << count) - 1);
}

// The tuned set-up passes two of these indices to BandFor as the fallback, so they have to be
// cleared before the lookup. A gain outside every range then gives band 0 and not whatever the
// header held before.
void BandStateClear(_FE_3A_Stats_Fennel& hdr) {
    hdr.afBandReset = 0;
    hdr.afBandPassIndex = hdr.afBandPassIndexPrevious = 0;
    hdr.afIirIndex = hdr.afIirIndexPrevious = 0;
    hdr.afBandPassIndexPlus1 = hdr.afBandPassIndexPlus2 = 0;
}

// A null `noiseStd` skips only the last call; the switches, limits and fixed tables are written in
// either case.
void NoiseFilter(CFEStatsDrv& drv, const uint16_t* noiseStd) {
    static constexpr uint8_t kWeights[25] = {1, 2, 2, 2, 1, 2, 4, 5, 4, 2, 2, 5, 0,
                                             5, 2, 2, 4, 5, 4, 2, 1, 2, 2, 2, 1};
    static constexpr uint8_t kOnes[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    static constexpr uint16_t kDots[33] = {8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11,
                                           11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13,
                                           14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16};
    drv.AFVNFConfig(true, 0);
    drv.StatsBeVNFConfig(true, true, true, true, true);
    drv.StatsBeVNFSetPhiParam(0, 0);
    drv.StatsBeVNFSetMemMaxStdY(0);
    drv.StatsBeVNFSetMinDenom(0);
    drv.StatsBeVNFSetClipMin(0);
    drv.StatsBeVNFSetClipMax(4095);
    drv.StatsBeVNFSetCoeff(kWeights, kOnes);
    drv.StatsBeVNFSetLUTDotDetect(kDots);
    if (noiseStd)
        drv.StatsBeVNFSetLUTStdY(noiseStd);
}

}  // namespace

void AFStatsConfigDefault(CFEStatsDrv& drv, const sAfStatsConfig* record,
                          _FE_3A_Stats_Fennel& hdr) {
    // Comes ahead of the null check, so that the header names no band of an earlier set-up even
    // when there is no record.
    BandStateClear(hdr);
    drv.AFInSelSet(true);
    if (!record)
        return;
    const sAfStatsConfig& r = *record;
    for (uint32_t n = 0; n < 16; n++)
        drv.AFBayerYSumModeSet(n, false, false);
    drv.AFSumEnableSet(true);
    drv.AFSum2EnableSet(true);
    drv.AFCountValidPixEnableSet(true);
    drv.AFCountCamYValidPixEnableSet(true);
    drv.AFThdModeSet(true, 1, true, true, true, true);
    drv.AFBayerYFiltEnableSet(true, true);
    drv.AFBayerYBPFiltEnableSet(true, true);
    drv.AFYBPConfigSet(true, 0, true, 0);
    drv.AFYBPConfigSet2(false, 0, true, 0);
    drv.AFbayerYCSCCoeffSet(r.bayerToY);
    drv.AFBayerYFiltClipThresSet(kClipDefault);
    drv.AFBayerYOutputFunctionSet(false, false, false, false, false, false);
    drv.AFBayerY_FIRBP_VIIR_OutputFunctionSet(false, false, false, false, false, false);
    // The record is const, so the driver is handed a local copy. All 257 entries are passed on, so
    // the record's table must have exactly that many: fewer would leave entries unset, more would
    // run past the array.
    uint32_t lut[257];
    std::copy(std::begin(r.lut), std::end(r.lut), lut);
    drv.AFLutMemAccess(lut, 0, 257, true);
    drv.AFLutEnable(true);
    // Taps and thresholds are written here for filters 2 and 3 of space 1 only; filters 0 and 1
    // are the ones AFStatsOverride writes.
    static constexpr int16_t kV2[3] = {1, 2, 1}, kH2[8] = {0, -8192, 0, 0, 0, 0, 0, 0};
    static constexpr int16_t kV3[3] = {1, 0, 7}, kH3[8] = {16384, 8192, 0, 0, 0, 0, 0, 0};
    drv.SetAFYBPVertCoeff(kSpace1, 2, kV2);
    drv.SetAFYBPHorizCoeff(kSpace1, 2, kH2);
    drv.SetAFYBPVertCoeff(kSpace1, 3, kV3);
    drv.SetAFYBPHorizCoeff(kSpace1, 3, kH3);
    drv.AFbayerYBPThdSet(2, 0);
    drv.AFbayerYBPThdSet(3, 0);
}

// The flags come straight from bit fields of the record, and the gain matters only for the
// band-pass and IIR bands near the end. It has to be in the same units as the bands' limits.
void AFStatsConfigTuned(CFEStatsDrv& drv, const sAfStatsConfig* record, const sAFTuneInputs& in,
                        _FE_3A_Stats_Fennel& hdr) {
    NoiseFilter(drv, in.noiseStd);
    BandStateClear(hdr);
    drv.AFInSelSet(true);
    if (!record)
        return;
    const sAfStatsConfig& r = *record;
    const uint32_t sum = r.sumModes, thd = r.thresholdModes, en = r.filterEnables;
    const uint32_t bp = r.bandPassConfig;
    drv.AFHorzFiltSumModeSet(0xFFFF, Bit(sum, 0), Bit(sum, 1), Bit(sum, 2), Bit(sum, 3));
    for (uint32_t n = 0; n < 16; n++) {
        drv.AFBayerYSumModeSet(n, Bit(sum, 12), Bit(sum, 13));
        drv.AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(n, Bit(sum, 8), Bit(sum, 9), Bit(sum, 10),
                                                Bit(sum, 11));
    }
    for (uint32_t n = 0; n < 16; n++)
        drv.AFCamYSumModeSet(n, Bit(sum, 14), Bit(sum, 15));
    drv.AFSumEnableSet(Bit(sum, 24));
    drv.AFSum2EnableSet(Bit(sum, 25));
    drv.AFCountValidPixEnableSet(Bit(sum, 26));
    drv.AFCountCamYValidPixEnableSet(Bit(sum, 27));
    // The tiles take the same bits as the windows, so changing a shared bit of `sum` changes both.
    // The tiles' Bayer call wants bits 12 and 13 first and then 8 to 11, which the windows spread
    // over two calls.
    drv.AFTileConfigHorizSumModeSet(Bit(sum, 0), Bit(sum, 1), Bit(sum, 2), Bit(sum, 3));
    drv.AFTileConfigBayerYSumModeSet(Bit(sum, 12), Bit(sum, 13), Bit(sum, 8), Bit(sum, 9),
                                     Bit(sum, 10), Bit(sum, 11));
    drv.AFTileConfigCamYSumModeSet(Bit(sum, 14), Bit(sum, 15));
    drv.AFTileCountValidPixEnableSet(Bit(sum, 26));
    drv.AFTileCountCamYValidPixEnableSet(Bit(sum, 27));
    drv.AFThdModeSet(Bit(thd, 0), Bit(thd, 2), Bit(thd, 2), Bit(thd, 3), Bit(thd, 4), Bit(thd, 6));
    drv.AFHorzFiltEnableSet(Bit(en, 4), Bit(en, 5), Bit(en, 6), Bit(en, 7));
    drv.AFBayerYFiltEnableSet(Bit(en, 14), Bit(en, 15));
    drv.AFBayerYBPFiltEnableSet(Bit(en, 12), Bit(en, 13));
    drv.AFCamYFiltEnableSet(Bit(en, 16), Bit(en, 17));
    drv.AFBayerYHIIRFiltEnableSet(Bit(en, 18));
    drv.AFBayerYVIIRFiltEnableSet(Bit(en, 19));
    drv.AFFiltIIRBoundarySet(Bit(r.iirBoundary, 0));
    // Each byte of `bp` holds a flag in its lowest bit and a two-bit value above it. For 0x503 the
    // first call gets true, 1, true, 2. The camera Y call repeats the two low bytes.
    drv.AFYBPConfigSet(Bit(bp, 0), Bits(bp, 1, 2), Bit(bp, 8), Bits(bp, 9, 2));
    drv.AFYBPConfigSet2(Bit(bp, 16), Bits(bp, 17, 2), Bit(bp, 24), Bits(bp, 25, 2));
    drv.AFCamYBPConfigSet(Bit(bp, 0), Bits(bp, 1, 2), Bit(bp, 8), Bits(bp, 9, 2));
    drv.AFbayerYCSCCoeffSet(r.bayerToY);
    if (in.tunedClips) {
        drv.AFHorzClipThresSet(r.horizontalClip, r.horizontalClip, r.horizontalClip);
        drv.AFCamYFiltClipThresSet(r.cameraYClip);
        drv.AFBayerYFiltClipThresSet(r.bayerYClip);
    } else {
        drv.AFHorzClipThresSet(kClipDefault, kClipDefault, kClipDefault);
        drv.AFCamYFiltClipThresSet(kClipDefault);
        drv.AFBayerYFiltClipThresSet(kClipDefault);
    }
    const uint32_t cy = r.cameraYOutputFunctions, by = r.bayerYOutputFunctions;
    drv.AFCamYOutputFunctionSet(Bit(cy, 2), Bit(cy, 3), Bit(cy, 6), Bit(cy, 7));
    drv.AFBayerYOutputFunctionSet(Bit(by, 4), Bit(by, 5), Bit(by, 6), Bit(by, 20), Bit(by, 21),
                                  Bit(by, 22));
    drv.AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(by, 2), Bit(by, 3), Bit(by, 7), Bit(by, 18),
                                              Bit(by, 19), Bit(by, 23));
    uint32_t lut[257];
    std::copy(std::begin(r.lut), std::end(r.lut), lut);
    drv.AFLutMemAccess(lut, 0, 257, true);
    drv.AFLutEnable(true);
    // The record has one set of horizontal taps, and each of the four filters gets a copy of it. A
    // row has room for four taps.
    int16_t horizontal[4][4];
    for (auto& filter : horizontal)
        std::copy(std::begin(r.horizontalCoefficients), std::end(r.horizontalCoefficients), filter);
    drv.AFHorzFiltCoefSet(horizontal);
    drv.AFHorzFiltThdSet(0, 0, 0, 0);

    // The bands for the frame's gain; one that matches no range falls back to the first.
    const uint8_t c = BandFor(r.bandPassA, in.gain, hdr.afBandPassIndex);
    // Filter 0 uses the band itself, while filters 1 to 3 need three neighbouring entries of the
    // second table. With eight bands, c = 7 gives b = 5: filter 0 takes bandPassA[7], the others
    // bandPassB[5], [6] and [7]. With c = 2 nothing is lowered and they take [2], [3] and [4].
    const uint8_t b = std::min(c, kLastBandPassBase);
    hdr.afBandPassIndex = hdr.afBandPassIndexPrevious = c;
    // Counted from the lowered base and not from the band, so that the header names the entries
    // really used: 6 and 7 for c = 7.
    hdr.afBandPassIndexPlus1 = static_cast<uint8_t>(b + 1);
    hdr.afBandPassIndexPlus2 = static_cast<uint8_t>(b + 2);
    const sAfBandPassBand* filters[4] = {&r.bandPassA[c], &r.bandPassB[b], &r.bandPassB[b + 1],
                                         &r.bandPassB[b + 2]};
    for (uint32_t f = 0; f < 4; f++) {
        drv.SetAFYBPHorizCoeff(kSpace1, f, filters[f]->horizontalTaps);
        drv.SetAFYBPVertCoeff(kSpace1, f, filters[f]->verticalTaps);
    }
    // Space 0 gets just the first two filters, with the same taps as in space 1.
    for (uint32_t f = 0; f < 2; f++) {
        drv.SetAFYBPHorizCoeff(kSpace0, f, filters[f]->horizontalTaps);
        drv.SetAFYBPVertCoeff(kSpace0, f, filters[f]->verticalTaps);
    }
    for (uint32_t n = 0; n < 4; n++)
        drv.AFbayerYBPThdSet(n, 0);
    drv.AFcamYThdF0Set(0);
    drv.AFcamYThdF1Set(0);
    // The gain ranges of the horizontal table decide for both directions. The vertical
    // coefficients are taken at the same index, so the two tables must list their bands in the
    // same order.
    const uint8_t a = BandFor(r.horizontalIir, in.gain, hdr.afIirIndex);
    hdr.afIirIndex = hdr.afIirIndexPrevious = a;
    drv.AFHIIRCoeffSet(kSpace1, 0, r.horizontalIir[a].coefficients);
    drv.AFVIIRCoeffSet(kSpace1, 0, r.verticalIir[a].coefficients);
    drv.AFhiirBayerYThdSet(0);
    drv.AFviirBayerYThdSet(0);
}

// Each of the two filters is left with a single non-zero tap per direction and a threshold of 0.
// Space 0 and the band indices in the header are not touched.
void AFStatsOverride(CFEStatsDrv& drv) {
    static constexpr int16_t kH[8] = {8192, 0, 0, 0, 0, 0, 0, 0}, kV[3] = {0, 1, 0};
    for (uint32_t f = 0; f < 2; f++) {
        drv.SetAFYBPHorizCoeff(kSpace1, f, kH);
        drv.SetAFYBPVertCoeff(kSpace1, f, kV);
        drv.AFbayerYBPThdSet(f, 0);
    }
}

}  // namespace festat
