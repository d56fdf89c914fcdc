#pragma once

// The contrast focus engine of the current generation: the base engine with the frame's window
// scoring taken from this generation's focus statistics, its dense tile grid and the blur
// metric's result.

#include <cstdint>

#include "camera/focus/engine/CAFAFE.h"

struct sCIspMetaDataSharedCBAFDebug;

class CAFAFEFennel : public CAFAFE {
public:
    CAFAFEFennel(const char* name, CObject* parent) : CAFAFE(name, parent) {}

    // Classic statistics: per window, the two classic filter sums scaled by 2^21 over a quarter
    // of the window's pixels. New statistics: the eleven values of every window (B0, then the
    // bank B2, B3, B0, B1, B4, B5, A0 to A3), their channel statistics and the Bayer-to-luma
    // estimate; with `afTiles` the tile grid's objects, with `blurM` the blur metric's. The
    // floating window is kept apart (its host entries are 0); a window of fewer than four pixels
    // scores 0.
    void ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData* meta, bool newStats,
                                void* cbafDebug, bool afTiles, bool blurM) override;

    // The tile grid's valid objects, each through GetObjAFTileScore, slots 0 to 3 in order.
    virtual void ProcessAFTileStats(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                                    bool newStats, void* cbafDebug);
    // The ten bank values of each rectangle of one object slot into `tileScore`.
    virtual void GetObjAFTileScore(uint16_t slot);
    // The blur metric's enabled objects of its level in use, each through GetObjBlurMTileScore.
    virtual void ProcessBlurMTileStats(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                                       bool newStats, void* cbafDebug);
    // The four values of each tile of one blur object into `blurTileScore`, their means into
    // `blurObjectValue`.
    virtual void GetObjBlurMTileScore(uint16_t slot);

    // The classic score of one window record over `area` (a quarter of its pixels).
    static uint64_t ClassicScore(const _AF_Stat_Elem_Fennel& e, uint64_t area);

    // New statistics: noise-normalised values for windows that are not fully counted at the
    // start of a scan.
    uint8_t noiseNormEnable = 0;
    uint32_t normMode[kStatAFWindowCount] = {};
    uint64_t floatingValues[kFocusScoreRows] = {};
    float channelWeights[6][kStatAFWindowCount] = {};
    float countPercent[6][kStatAFWindowCount] = {};
    // `weightedScorePerFilter` of the first 16 frames of the search.
    uint64_t weightedScoreHistPerFilter[kFocusFilterCount][16] = {};
    // The last Bayer-to-luma coefficients handed to the sensor's tuning (out of 16384).
    int16_t bayerToLuma[3] = {};

private:
    void ClassicScores(sCIspMetaDataSharedAF* host);
    void NewScores(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                   sCIspMetaDataSharedCBAFDebug* debug);
    void BayerToLuma(const sMetaData* meta, sCIspMetaDataSharedCBAFDebug* debug);
};
