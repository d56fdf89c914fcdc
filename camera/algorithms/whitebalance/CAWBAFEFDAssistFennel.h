// The face assist of the white-balance engine. Faces are skin, and skin under a light has a known
// white point: the assist finds the statistics tiles that lie on faces, maps their mean skin
// colour through the skin-to-white table to the white point that such skin has under the same
// light, and adds a small white-point distribution around it to the engine's chroma histogram,
// with a weight that grows with the evidence and moves slowly from frame to frame.
//
// Chroma points are floats in histogram bins (x the column, y the row); table values are Q8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"
#include "camera/records/face_records.h"

inline constexpr size_t kAWBFaceTiles = 256;  // 16 x 16
inline constexpr size_t kAWBFaceWindows = 2;
inline constexpr size_t kAWBSkinSamples = kAWBFaceTiles + kAWBFaceWindows;
inline constexpr size_t kAWBMaxFaces = 10;
inline constexpr size_t kAWBSkinToWhiteEntries = 106;

struct sAWBChromaPoint {
    float x;
    float y;
};

// One entry of the skin-to-white table: a skin colour and the white point it has under the same
// light, Q8 bins.
struct sAWBSkinToWhiteEntry {
    uint16_t whiteX;
    uint16_t whiteY;
    uint16_t skinX;
    uint16_t skinY;
};
static_assert(sizeof(sAWBSkinToWhiteEntry) == 8);
// As the host sends the table, entry by entry.
using sCIspCmdTovraChAWBSkinToWhiteLUTEntry = sAWBSkinToWhiteEntry;
struct sAWBSkinToWhiteTable {
    sAWBSkinToWhiteEntry entries[kAWBSkinToWhiteEntries];
};
static_assert(sizeof(sAWBSkinToWhiteTable) == 848);

// One face as the engine keeps it: its rectangle in pixels of the processing window's output.
struct sAWBFaceRect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// The face assist's working record, which the engine owns and keeps across frames.
struct fdAWBMetaData {
    uint32_t holdCounter;  // 1: too few skin points this frame, the histogram was left alone.
    float confidence;      // The blend weight applied this frame, 0 to 1.
    float tileRgb[kAWBFaceTiles][3];
    uint16_t validTileCount;
    float windowRgb[kAWBFaceWindows][3];
    uint16_t windowCount;
    float skinRgb[kAWBSkinSamples][3];  // Face windows first, then face tiles.
    sAWBChromaPoint skinPoints[kAWBSkinSamples];
    uint16_t skinPointCount;  // Samples first, then the points that fell inside the histogram.

    // The faces as the engine's SetFaceData stores them.
    sCIspFDProcDescr descriptor;
    uint32_t outputWidth;
    uint32_t outputHeight;
    uint32_t faceCount;
    int32_t selectedFace;  // The biggest face, -1 for none.
    sAWBFaceRect faces[kAWBMaxFaces];

    uint32_t faceFrameCount;  // Consecutive frames with a selected face.
    uint8_t state;            // 1 once the histogram has been modified.
    uint8_t tileFaceProbability[kAWBFaceTiles];

    sAWBChromaPoint smoothSkin;
    sAWBChromaPoint frameSkin;
    sAWBChromaPoint smoothWhite;
    sAWBChromaPoint frameWhite;
    float blend;
    float targetWeight;
    float skinSpread;
    float minTableDistance;
    float hitRatio;
    float countFactor;
    float spreadFactor;
    float distanceFactor;
    float hitFactor;
    uint32_t histogramMass;
    uint32_t templateMass;
    uint32_t overlapMass;
};

// The six curves of the face assist's tuning.
struct sAWBFaceAssistConfig {
    sThreePointCurvePairs meanDistance;   // A skin point's weight by its distance from the mean.
    sThreePointCurvePairs tableDistance;  // A table entry's weight by its distance.
    sThreePointCurvePairs count;          // By the number of skin points.
    sThreePointCurvePairs spread;         // By the skin points' spread.
    sThreePointCurvePairs minDistance;    // By the smallest skin-to-table distance.
    sThreePointCurvePairs hits;           // By the share of the histogram under the template.
};

extern const sAWBFaceAssistConfig _fdAssistedWPConfigDefault;
extern const uint16_t _fdWhiteChistDist[17][5];
extern const uint16_t _fdSkinChistDist[11][7];
extern const sAWBSkinToWhiteTable _skin2whiteLUTDefault;

// Where the faces lie on the statistics grid.
struct sAWBFaceTileGeometry {
    uint16_t offsetX;  // The tile region, in samples of the decimated image.
    uint16_t offsetY;
    uint16_t width;
    uint16_t height;
    uint8_t shiftX;  // Decimation.
    uint8_t shiftY;
    uint32_t scaleX;  // From output pixels to statistics samples, Q16 before the shift.
    uint32_t scaleY;
};

class CAWBAFEFDAssistFennel {
public:
    CAWBAFEFDAssistFennel();
    virtual ~CAWBAFEFDAssistFennel() = default;

    // The colours of the two face windows, when the statistics have them (the third and fourth
    // window-size words name them).
    void GetfdWindowRGB(fdAWBMetaData& r, const _AEAWB_Stat_Elem* windows,
                        const sStatExtent* windowSizes) const;
    void GetfdTileRGB_fdProbApproach(fdAWBMetaData& r, const _TILE_Stat_Elem* tiles,
                                     size_t count) const;
    // Decays and raises the tiles' face probabilities and gathers the skin samples.
    void UpdateFDTileProbTable(fdAWBMetaData& r, const sAWBFaceTileGeometry& g) const;
    // Adds the white-point template to `hist` (1024 bins) by the evidence of the skin points.
    void ModifyColorHistogramFD_fdProbApproach(fdAWBMetaData& r, const sAWBSkinToWhiteEntry* table,
                                               uint32_t* hist, uint16_t flashState);
    sAWBChromaPoint MapSkinColorToWhite_weighted(fdAWBMetaData& r,
                                                 const sAWBSkinToWhiteEntry* table);
    sAWBChromaPoint MapSkinColorToWhite_probWeighted(fdAWBMetaData& r,
                                                     const sAWBSkinToWhiteEntry* table) const;
    void calculateWhiteColorHist();

    uint32_t Status() const { return m_status; }
    const uint32_t* Template() const { return m_template; }
    sAWBChromaPoint SkinPoint() const { return m_skin; }
    sAWBChromaPoint WhitePoint() const { return m_white; }

private:
    const sAWBFaceAssistConfig* m_config = &_fdAssistedWPConfigDefault;
    uint32_t m_status = 0;  // 0: the weighted mapping found weight; 2: it found none.
    uint32_t m_template[32 * 32] = {};
    sAWBChromaPoint m_skin = {};
    sAWBChromaPoint m_white = {};
};
