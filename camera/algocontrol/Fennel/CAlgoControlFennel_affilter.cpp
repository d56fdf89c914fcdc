// The focus filters of a statistics set from the sensor's tuned configuration: its noise filter,
// its sum modes and enables, and the band-pass and IIR bands that follow the frame's gain; and
// the override that turns the first two band-pass filters into plain pass-throughs.

#include <algorithm>
#include <cstring>

#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// These two values select which coefficient set a band-pass or IIR setter writes. The Bayer source
// is given four band-pass filters and the IIR pair, the camera source only band-pass filters 0 and
// 1.
constexpr auto kBayerSource = static_cast<eFEAF2DFitlerColorSpace>(1);
constexpr auto kCameraSource = static_cast<eFEAF2DFitlerColorSpace>(0);
// Stands in for all three tuned clips whenever the frame does not qualify for them. It must fit in
// 16 bits, as the clip setters are fed uint16_t values.
constexpr uint16_t kDefaultClip = 65436;
constexpr uint16_t kFocusWindows = 16;
// The band-pass filters 2 and 3 read the two bands after the chosen one.
constexpr size_t kLastBandWithTwoAfter = sAfStatsConfig::kBandCount - 3;

// The position must stay below 32, since a wider shift of a 32-bit word is undefined.
constexpr bool Bit(uint32_t word, unsigned b) {
    return (word >> b) & 1u;
}
// Takes the bit at b as the low bit of the field and b + 1 as the high one: word 0x05 with b = 1
// gives 2.
constexpr uint8_t Bits2(uint32_t word, unsigned b) {
    return static_cast<uint8_t>((word >> b) & 3u);
}

// The noise filter's 5 x 5 weights, then a matrix of ones.
constexpr uint8_t kVnfWeights[25] = {1, 2, 2, 2, 1, 2, 4, 5, 4, 2, 2, 5, 0,
                                     5, 2, 2, 4, 5, 4, 2, 1, 2, 2, 2, 1};

// Zeroes the band record in the statistics header. A null header is accepted, so the caller need
// not test for one first.
void ClearBands(_FE_3A_Stats_Fennel* hdr) {
    if (!hdr)
        return;
    hdr->afBandReset = 0;
    hdr->reserved16365[0] = 0;
    hdr->afBandPassIndex = hdr->afBandPassIndexPrevious = 0;
    hdr->afIirIndex = hdr->afIirIndexPrevious = 0;
    hdr->afBandPassIndexPlus1 = hdr->afBandPassIndexPlus2 = 0;
}

// The band-pass and IIR tables have different element types, so only their gain limits are copied
// into plain low/high pairs for one shared search. The last argument is the highest index the
// caller can use, which differs between the two tables.
template <typename Band>
size_t BandFor(const Band (&bands)[sAfStatsConfig::kBandCount], uint32_t level, size_t last) {
    uint32_t ranges[sAfStatsConfig::kBandCount][2];
    for (size_t k = 0; k < sAfStatsConfig::kBandCount; k++) {
        ranges[k][0] = bands[k].gainLow;
        ranges[k][1] = bands[k].gainHigh;
    }
    return AfBandOf(ranges, sAfStatsConfig::kBandCount, level, last);
}

}  // namespace

// Multiplies the three gains and drops 16 bits, so gains of 512, 256 and 256 give 512. The result
// is then held to a cap, and becomes the level by which both the band-pass and the IIR band are
// chosen.
uint16_t CAlgoControlFennel::AfGainLevel(const sMetaData& m) {
    // The first factor is widened to 64 bits so that the whole product is formed in 64 bits; in 32
    // bits it could wrap before the shift.
    const uint64_t product =
        (uint64_t{m.ae.analogGain} * m.ae.sensorDigitalGain * m.ae.digitalGain) >> 16;
    uint32_t cap = m.ae.maxAnalogGain;
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->TuningParamsByID(m.tuningId)
                                      : nullptr;
    uint32_t tuned = 0;
    // A tuned cap counts only when the lookup returns 0, and it can only raise the limit: with a
    // frame maximum of 4096, a tuned 2048 changes nothing and a tuned 8192 wins.
    if (tuning && tuning->MaxGainCap(m.configIndex, &tuned) == 0)
        cap = std::max(cap, tuned);
    return static_cast<uint16_t>(std::min<uint64_t>(product, cap));
}

// Programs one statistics set in two stages. The noise filter needs no focus tuning and is written
// first; everything after the tuning lookup depends on it and is skipped when there is none. An
// index beyond the sets, or a set with no driver, makes the call do nothing.
void CAlgoControlFennel::MetaDataProcessConfigAFStats(uint64_t ch, size_t s, const sMetaData& m) {
    CISPFEStatsDrvFennel* stats = s < kFEStatSets ? chRegConfig[ch].hFEStatsDrv[s] : nullptr;
    if (!stats)
        return;
    // The header may be null. That only suppresses the record of the chosen bands; the filters are
    // still programmed.
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(Descr(ch)->statSet[s].pStatHeader);

    // The focus statistics' noise filter: fixed weights, its noise from the sensor's model.
    stats->AFVNFConfig(true, false);
    stats->StatsBeVNFConfig(true, true, true, true, true);
    stats->StatsBeVNFSetPhiParam(0, 0);
    stats->StatsBeVNFSetMemMaxStdY(0);
    stats->StatsBeVNFSetMinDenom(0);
    stats->StatsBeVNFSetClipMin(0);
    stats->StatsBeVNFSetClipMax(4095);
    uint8_t ones[25];
    std::fill(std::begin(ones), std::end(ones), uint8_t{1});
    // The first matrix has 0 at its centre, while the second is 1 at every position, the centre
    // included.
    stats->StatsBeVNFSetCoeff(kVnfWeights, ones);
    uint16_t dots[kNoiseLevels];
    // Integer division makes this a staircase from 8: entries 0 and 1 are 8, entries 2 to 5 are 9,
    // and entry 6 starts 10.
    for (size_t i = 0; i < kNoiseLevels; i++)
        dots[i] = static_cast<uint16_t>(8 + (i + 2) / 4);
    stats->StatsBeVNFSetLUTDotDetect(dots);
    // Without a noise model, or when its query fails, this call does not write the standard
    // deviation table at all.
    if (CNoiseModel::instance) {
        // The levels are evenly spaced, 0, 32, 64 and so on. The request holds only a pointer to
        // this array, so the array has to outlive the query.
        uint16_t levels[kNoiseLevels];
        for (size_t i = 0; i < kNoiseLevels; i++)
            levels[i] = static_cast<uint16_t>(32 * i);
        // The noise model's two further parameters (`nmParamA`, `nmParamB`) are taken as the
        // frame's own noise query takes them: the sensor's digital gain as its key, the range
        // gain after it.
        sNoiseStdRequest request;
        request.quarterDigital = true;
        request.key0 = m.configIndex;
        request.analogGain = m.ae.analogGain;
        request.digitalGain = m.ae.sensorDigitalGain;
        request.key1 = m.ae.sensorDigitalGain;
        request.postGain = m.rangeGain;
        request.levels = levels;
        request.levelCount = kNoiseLevels;
        request.forceResample = true;
        uint32_t std[kNoiseLevels] = {};
        if (CNoiseModel::instance->GetStdTableByID(m.tuningId, request, std) == 0) {
            uint16_t stdY[kNoiseLevels];
            // Scales each deviation by 1/16 and truncates, so 100 becomes 6 and anything below 16
            // becomes 0.
            for (size_t i = 0; i < kNoiseLevels; i++)
                stdY[i] = static_cast<uint16_t>(static_cast<float>(std[i]) * 0.0625f);
            stats->StatsBeVNFSetLUTStdY(stdY);
        }
    }

    // Clearing comes before the tuning lookup, so a frame that returns early for lack of tuning
    // reports band 0 and not indices left in the header earlier.
    ClearBands(hdr);
    stats->AFInSelSet(1);
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->TuningParamsByID(m.tuningId)
                                      : nullptr;
    const sAfStatsConfig* c = tuning ? tuning->GetAfStatsConfig() : nullptr;
    if (!c)
        return;
    const uint32_t level = AfGainLevel(m);

    // One word holds both kinds of setting: bits 0 to 3 and 8 to 15 are sum modes, bits 24 to 27
    // are enables.
    const uint32_t sum = c->sumModes;
    stats->AFHorzFiltSumModeSet(0xFFFF, Bit(sum, 0), Bit(sum, 1), Bit(sum, 2), Bit(sum, 3));
    for (uint16_t w = 0; w < kFocusWindows; w++) {
        stats->AFBayerYSumModeSet(w, Bit(sum, 12), Bit(sum, 13));
        stats->AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(w, Bit(sum, 8), Bit(sum, 9), Bit(sum, 10),
                                                   Bit(sum, 11));
    }
    for (uint16_t w = 0; w < kFocusWindows; w++)
        stats->AFCamYSumModeSet(w, Bit(sum, 14), Bit(sum, 15));
    stats->AFSumEnableSet(Bit(sum, 24));
    stats->AFSum2EnableSet(Bit(sum, 25));
    stats->AFCountValidPixEnableSet(Bit(sum, 26));
    stats->AFCountCamYValidPixEnableSet(Bit(sum, 27));
    // The tile setters take the same bits as the window setters above, which keeps tiles and
    // windows in the same modes. A change to one bit position has to be made in both places.
    stats->AFTileConfigHorizSumModeSet(Bit(sum, 0), Bit(sum, 1), Bit(sum, 2), Bit(sum, 3));
    stats->AFTileConfigBayerYSumModeSet(Bit(sum, 12), Bit(sum, 13), Bit(sum, 8), Bit(sum, 9),
                                        Bit(sum, 10), Bit(sum, 11));
    stats->AFTileConfigCamYSumModeSet(Bit(sum, 14), Bit(sum, 15));
    stats->AFTileCountValidPixEnableSet(Bit(sum, 26));
    stats->AFTileCountCamYValidPixEnableSet(Bit(sum, 27));
    const uint32_t thd = c->thresholdModes;
    // Bit 2 feeds the second and the third mode.
    stats->AFThdModeSet(Bit(thd, 0), Bit(thd, 2), Bit(thd, 2), Bit(thd, 3), Bit(thd, 4),
                        Bit(thd, 6));
    // The bit order does not follow the call order: the Bayer Y enables sit at 14 and 15, above
    // the band-pass ones at 12 and 13.
    const uint32_t en = c->filterEnables;
    stats->AFHorzFiltEnableSet(Bit(en, 4), Bit(en, 5), Bit(en, 6), Bit(en, 7));
    stats->AFBayerYFiltEnableSet(Bit(en, 14), Bit(en, 15));
    stats->AFBayerYBPFiltEnableSet(Bit(en, 12), Bit(en, 13));
    stats->AFCamYFiltEnableSet(Bit(en, 16), Bit(en, 17));
    stats->AFBayerYHIIRFiltEnableSet(Bit(en, 18));
    stats->AFBayerYVIIRFiltEnableSet(Bit(en, 19));
    stats->AFFiltIIRBoundarySet(Bit(c->iirBoundary, 0));
    // Each byte describes one filter: its bit 0 is a flag and its bits 1 and 2 a two-bit field.
    // For 0x0305 the first pair is 1 and 2, the second 1 and 1. The camera Y call reuses the two
    // lowest bytes, so it cannot be configured apart from them.
    const uint32_t bp = c->bandPassConfig;
    stats->AFYBPConfigSet(Bit(bp, 0), Bits2(bp, 1), Bit(bp, 8), Bits2(bp, 9));
    stats->AFYBPConfigSet2(Bit(bp, 16), Bits2(bp, 17), Bit(bp, 24), Bits2(bp, 25));
    stats->AFCamYBPConfigSet(Bit(bp, 0), Bits2(bp, 1), Bit(bp, 8), Bits2(bp, 9));
    int16_t toY[3];
    std::memcpy(toY, c->bayerToY, sizeof(toY));
    stats->AFbayerYCSCCoeffSet(toY);

    // The clips are the tuning's only when the frame asks for them and nothing forces the
    // defaults.
    const bool tunedClip = m.af.newCBAFStats == 1 && !m.af.digitalFlashActive;
    // The single horizontal clip is passed for all three thresholds. Tuned values are narrowed to
    // their low 16 bits.
    const uint16_t hClip = tunedClip ? static_cast<uint16_t>(c->horizontalClip) : kDefaultClip;
    stats->AFHorzClipThresSet(hClip, hClip, hClip);
    stats->AFCamYFiltClipThresSet(tunedClip ? static_cast<uint16_t>(c->cameraYClip) : kDefaultClip);
    stats->AFBayerYFiltClipThresSet(tunedClip ? static_cast<uint16_t>(c->bayerYClip)
                                              : kDefaultClip);

    const uint32_t cy = c->cameraYOutputFunctions;
    stats->AFCamYOutputFunctionSet(Bit(cy, 2), Bit(cy, 3), Bit(cy, 6), Bit(cy, 7));
    const uint32_t by = c->bayerYOutputFunctions;
    stats->AFBayerYOutputFunctionSet(Bit(by, 4), Bit(by, 5), Bit(by, 6), Bit(by, 20), Bit(by, 21),
                                     Bit(by, 22));
    stats->AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(by, 2), Bit(by, 3), Bit(by, 7), Bit(by, 18),
                                                 Bit(by, 19), Bit(by, 23));
    // The local copy, the memcpy size and the count of 257 passed below must agree. The table is
    // loaded before it is enabled, so the enable never precedes this call's contents.
    uint32_t lut[257];
    std::memcpy(lut, c->lut, sizeof(lut));
    stats->AFLutMemAccess(lut, 0, 257, true);
    stats->AFLutEnable(true);

    // The horizontal filters have one band: the four take the same coefficients.
    int16_t horizontal[4][4];
    for (auto& k : horizontal)
        std::memcpy(k, c->horizontalCoefficients, sizeof(k));
    stats->AFHorzFiltCoefSet(horizontal);
    stats->AFHorzFiltThdSet(0, 0, 0, 0);

    // Band-pass filters: the band of the first table whose gain range holds the level; filters
    // 2 and 3 the two bands after it in the second table, which the band is kept short of.
    const size_t e = BandFor(c->bandPassA, level, kLastBandWithTwoAfter);
    // Current and previous are set to the same band, so the header shows no band change within the
    // frame.
    if (hdr) {
        hdr->afBandPassIndex = hdr->afBandPassIndexPrevious = static_cast<uint8_t>(e);
        hdr->afBandPassIndexPlus1 = static_cast<uint8_t>(e + 1);
        hdr->afBandPassIndexPlus2 = static_cast<uint8_t>(e + 2);
    }
    // With e = 2 the filters read A[2], B[2], B[3] and B[4]. The limit given to the search keeps e
    // + 2 inside the table, which also requires at least three bands. A further filter reading a
    // later band would need a lower limit.
    const sAfBandPassBand* bands[4] = {&c->bandPassA[e], &c->bandPassB[e], &c->bandPassB[e + 1],
                                       &c->bandPassB[e + 2]};
    for (uint16_t f = 0; f < 4; f++)
        stats->SetAFYBPHorizCoeff(kBayerSource, f, bands[f]->horizontalTaps);
    for (uint16_t f = 0; f < 4; f++)
        stats->SetAFYBPVertCoeff(kBayerSource, f, bands[f]->verticalTaps);
    // The camera source shares the taps of Bayer filters 0 and 1, so both sources follow the same
    // gain band.
    stats->SetAFYBPHorizCoeff(kCameraSource, 0, bands[0]->horizontalTaps);
    stats->SetAFYBPHorizCoeff(kCameraSource, 1, bands[1]->horizontalTaps);
    stats->SetAFYBPVertCoeff(kCameraSource, 0, bands[0]->verticalTaps);
    stats->SetAFYBPVertCoeff(kCameraSource, 1, bands[1]->verticalTaps);
    for (uint16_t f = 0; f < 4; f++)
        stats->AFbayerYBPThdSet(f, 0);
    stats->AFcamYThdF0Set(0);
    stats->AFcamYThdF1Set(0);

    // The IIR filters: the band of the horizontal table, the vertical table at the same band.
    const size_t iir = BandFor(c->horizontalIir, level, sAfStatsConfig::kBandCount - 1);
    if (hdr)
        hdr->afIirIndex = hdr->afIirIndexPrevious = static_cast<uint8_t>(iir);
    // One buffer serves both tables, so the horizontal set has to be handed over before the
    // vertical copy overwrites it.
    int16_t k[6];
    std::memcpy(k, c->horizontalIir[iir].coefficients, sizeof(k));
    stats->AFHIIRCoeffSet(kBayerSource, 0, k);
    std::memcpy(k, c->verticalIir[iir].coefficients, sizeof(k));
    stats->AFVIIRCoeffSet(kBayerSource, 0, k);
    stats->AFhiirBayerYThdSet(0);
    stats->AFviirBayerYThdSet(0);
}

// Rewrites only Bayer band-pass filters 0 and 1. It must run after MetaDataProcessConfigAFStats
// for the same set, which would otherwise put the tuned taps back. Filters 2 and 3, the camera
// source, the IIR filters and the band indices in the header stay as they were.
void CAlgoControlFennel::MetaDataProcessConfigAFKaleidoOverride(uint64_t ch, size_t s,
                                                                const sMetaData&) {
    CISPFEStatsDrvFennel* stats = s < kFEStatSets ? chRegConfig[ch].hFEStatsDrv[s] : nullptr;
    if (!stats)
        return;
    // Each direction has a single nonzero tap, so no neighbouring samples are mixed in. It is the
    // first of the eight horizontal taps but the middle one of the three vertical taps.
    const int16_t horizontal[8] = {8192, 0, 0, 0, 0, 0, 0, 0};
    const int16_t vertical[3] = {0, 1, 0};
    stats->SetAFYBPHorizCoeff(kBayerSource, 0, horizontal);
    stats->SetAFYBPHorizCoeff(kBayerSource, 1, horizontal);
    stats->SetAFYBPVertCoeff(kBayerSource, 0, vertical);
    stats->SetAFYBPVertCoeff(kBayerSource, 1, vertical);
    // The thresholds are zeroed here as well, so the pass-through does not depend on what was set
    // before.
    stats->AFbayerYBPThdSet(0, 0);
    stats->AFbayerYBPThdSet(1, 0);
}
