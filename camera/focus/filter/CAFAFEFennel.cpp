#include "camera/focus/filter/CAFAFEFennel.h"

#include <iterator>

#include "camera/abi/host_metadata_3a.h"

uint64_t CAFAFEFennel::ClassicScore(const _AF_Stat_Elem_Fennel& e, uint64_t area) {
    if (area == 0)
        return 0;
    // The shifts wrap modulo 2^64, as the statistics' fixed point does.
    const uint64_t b2 = static_cast<uint64_t>(e.filterSumB[2]) << 21;
    const uint64_t b3 = static_cast<uint64_t>(e.filterSumB[3]) << 21;
    return b2 / area + b3 / area;
}

void CAFAFEFennel::ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData*, bool,
                                          void*, bool, bool) {
    uint64_t weightedSum = 0, weightSum = 0, floatingSum = 0, floatingCount = 0;
    uint32_t j = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        const sStatExtent size = stats ? stats->afWindowSize[k] : sStatExtent{};
        uint64_t hostScore = 0;
        if (size.width == 0 || size.height == 0 || afWindowStats == nullptr) {
            windowValid[k] = 0;
        } else {
            const uint64_t area = (uint64_t{size.height} * size.width) >> 2;
            const uint64_t score = ClassicScore(afWindowStats[k], area);
            windowScore[0][j++] = score;
            if (objectWindowIndex >= 0 && k == static_cast<uint32_t>(objectWindowIndex)) {
                objectScore = score;
                floatingSum += score;
                floatingCount++;
                windowValid[k] = 0;
            } else {
                weightedSum += score * windowWeight[k];
                weightSum += windowWeight[k];
                windowValid[k] = 1;
                hostScore = score;
            }
        }
        if (host)
            host->afWindowScoreHost[k] = hostScore;
    }
    for (uint32_t k = j; k < kStatAFWindowCount; k++)
        windowScore[0][k] = 0;
    numScoreWindows = j;
    slaveScore = 0;
    weightedScore = weightSum == 0 ? 0 : weightedSum / weightSum;
    objectScoreAvg = floatingCount == 0 ? 0 : floatingSum / floatingCount;
    if (posHistCount < std::size(weightedScoreHist))
        weightedScoreHist[posHistCount] = weightedScore;
    if (host)
        host->afScoresValid = 1;
}
