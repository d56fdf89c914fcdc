// The second adaptive lens-shading method. A profile set (from the host, or one of two built in)
// describes up to 63 candidate colour-shading corrections, each a red and a blue gain map in
// compressed form. On frames when the engine is idle the filter measures, at every thumbnail
// point, the red/green and blue/green ratios with the current correction divided out; over the
// following frames the engine scores the candidates, three a frame, by how flat each would make
// those ratios, takes the flattest, and moves the red and blue gain grids a thirty-second of the
// way towards it on every frame. The grids multiply the red and blue planes of the profiles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/shading/CAdaptiveLS.h"

inline constexpr size_t kAls2ThumbColumns = 32;
inline constexpr size_t kAls2ThumbRows = 24;
inline constexpr size_t kAls2ThumbPoints = kAls2ThumbColumns * kAls2ThumbRows;

// The frame facts that pick the next cycle's candidates.
struct sAls2Selection {
    uint32_t value;  // The frame's lux level.
    uint16_t gainB;  // Q8
};

// The engine's view of one decomposition of a candidate set: its candidates' gains are their mean
// plus two weighted basis maps.
struct sALSDecomp {
    const uint16_t* mean;  // Q15, one a candidate
    int16_t offset;
    uint16_t scale;
    const uint16_t* basis;  // two maps of the decomposition grid, one after the other
    const int16_t* coef;    // the candidates' weights of basis 0, then those of basis 1
    uint16_t mult;
};

class CAdaptiveLS2 : public CAdaptiveLS {
public:
    // The phases of one measurement: statistics may be measured, a cycle runs, a choice waits.
    enum eAls2Phase : uint32_t { kScoring = 1, kChoosing = 2, kIdle = 3 };

    CAdaptiveLS2();
    ~CAdaptiveLS2() override;

    void getALS2state(sALS2state* state) override;
    uint32_t SetCameraChannel(uint32_t kind, uint16_t width, uint16_t height, uint16_t cellWidth,
                              uint16_t cellHeight, uint16_t columns, uint16_t rows) override;
    int prepareThumbnailGainMaps(uint16_t width, uint16_t height, uint16_t cellWidth,
                                 uint16_t cellHeight, uint8_t shiftX, uint8_t shiftY,
                                 uint32_t scaleX, uint32_t scaleY) override;
    void ApplyALS2(uint32_t meanR, uint32_t meanB, int16_t index, sLensShadingProfile* adjusted,
                   const float* ratioR, const float* ratioB, const uint8_t* maskR,
                   const uint8_t* maskB, bool reprocess, bool normalised) override;
    void ApplyALS2BaseProfile(int16_t index, sLensShadingProfile* base, bool reprocess,
                              bool normalised, bool halfRes) override;
    bool ProfileSet(const sCIspCmdChAls2ProfileSet* set, size_t bytes) override;
    void getInvThumbMap() override;

    int16_t determineALSprofile(float meanR, float meanB, const float* ratioR, const float* ratioB,
                                const uint8_t* maskR, const uint8_t* maskB, int columns, int rows,
                                uint8_t listMode);

    // What the filter tells the engine after measuring a frame.
    void StatisticsMeasured(const sAls2Selection& frame);
    uint32_t Phase() const { return als2Phase; }
    const float* InvThumbR() const { return invThumbR; }
    const float* InvThumbB() const { return invThumbB; }
    uint16_t ThumbColumns() const { return thumbCols; }
    uint16_t ThumbRows() const { return thumbRows; }
    int16_t ChosenProfile() const { return chosenProfile; }
    uint8_t ListMode() const { return listMode; }
    uint32_t StartPhase() const { return startPhase; }
    float GridGainR(size_t q) const { return gridGainR[q]; }
    uint16_t TargetGainR(size_t q) const { return targetGainR[q]; }
    const uint16_t* GainMapR(size_t candidate) const { return gainMapR + candidate * thumbPoints; }
    bool Allocated() const {
        return gainMapR && gainMapB && prodR && prodB && invThumbR && invThumbB;
    }

private:
    // An axis of interpolation from ascending source positions to targets.
    struct sAxis {
        uint16_t index[kLSMaxGridColumns];
        float fraction[kLSMaxGridColumns];
        size_t count;
    };
    static void AxisPrepare(const uint16_t* source, size_t sourceCount, const uint16_t* targets,
                            size_t targetCount, sAxis* axis);
    static void Evaluate(const uint16_t* source, size_t columns, const sAxis& x, const sAxis& y,
                         uint16_t* out);
    static void Evaluate(const float* source, size_t columns, const sAxis& x, const sAxis& y,
                         float* out);
    void SetTake(const sCIspCmdChAls2ProfileSet& set);
    // Candidate h's gains at the decomposition's current targets.
    void calcGainMap(size_t h, uint16_t* red, uint16_t* blue);
    void TargetsToGrid(int16_t candidate);
    void ListModeUpdate();
    void Apply(sLensShadingProfile* profile, bool targets, bool normalised, bool halfRes,
               bool base);

    uint32_t als2Phase = kIdle;
    bool bAls2Update = false;
    bool bSelectionValid = false;
    sAls2Selection selection{};  // Of the frame measured last.
    float* invThumbR = nullptr;
    float* invThumbB = nullptr;

    // The current set; null selects a built-in one.
    const sCIspCmdChAls2ProfileSet* pProfileSet = nullptr;
    const sCIspCmdChAls2ProfileSet* set = nullptr;
    int16_t profileCount = 0;
    uint32_t selectHigh = 0;
    uint32_t selectLow = 0;
    uint16_t gainThreshold = 0;
    int16_t allCount = 0;
    int16_t list1Count = 0;
    uint16_t list1[kAls2MaxProfiles] = {};
    int16_t list2Count = 0;
    uint16_t list2[kAls2MaxProfiles] = {};
    size_t decompCols = 0;
    size_t decompRows = 0;
    size_t decompPoints = 0;  // decompCols x decompRows
    // The current set's red and blue decompositions, and its candidates' mean red ratios followed
    // by their mean blue ratios (Q27), as the set holds them.
    sALSDecomp decomp1{};
    sALSDecomp decomp2{};
    const uint32_t* candidateMeans = nullptr;

    uint16_t channelWidth = 0;
    uint16_t channelHeight = 0;
    uint16_t thumbCols = kAls2ThumbColumns;
    uint16_t thumbRows = kAls2ThumbRows;
    uint16_t thumbPoints = kAls2ThumbPoints;
    struct sThumbArgs {
        uint16_t width, height, cellWidth, cellHeight;
        uint8_t shiftX, shiftY;
        uint32_t scaleX, scaleY;
        bool operator==(const sThumbArgs&) const = default;
    } lastThumbArgs{65534, 65534, 65534, 65534, 254, 254, 0, 0};
    int16_t mapsDone = -1;
    float gridGainR[kLSMaxGridPoints] = {};
    float gridGainB[kLSMaxGridPoints] = {};
    uint16_t targetGainR[kLSMaxGridPoints] = {};
    uint16_t targetGainB[kLSMaxGridPoints] = {};
    uint16_t gridPosX[kLSMaxGridColumns] = {};
    uint16_t gridPosY[kLSMaxGridRows] = {};
    uint16_t gridPosCols = 0;
    uint16_t gridPosRows = 0;
    uint16_t* gainMapR = nullptr;  // 63 maps of the thumbnail points, candidate after candidate
    uint16_t* gainMapB = nullptr;
    uint16_t thumbPosX[kAls2ThumbColumns] = {};
    uint16_t thumbPosY[kAls2ThumbRows] = {};
    sAxis gridToThumbX{};
    sAxis gridToThumbY{};
    sAxis decompX{};  // From the decomposition grid to the current targets.
    sAxis decompY{};
    float distThreshold = 16.0f;
    uint16_t meanSmoothing = 32;
    float smoothedMeanR = 0;
    float smoothedMeanB = 0;
    float choiceMeanR = 0;
    float choiceMeanB = 0;
    uint16_t decompMapR[kAls2DecompPoints] = {};
    uint16_t decompMapB[kAls2DecompPoints] = {};
    float* prodR = nullptr;
    float* prodB = nullptr;
    double candidateScore[kAls2MaxProfiles] = {};
    uint32_t startPhase = 1;
    uint16_t gainSmoothing = 248;
    uint8_t listMode = 0;
    uint32_t cyclePos = 0;
    int16_t chosenProfile = -1;
    uint32_t frameCounter = 0;
    int16_t history[kAls2HistoryLength];
    uint32_t historyStamp[kAls2HistoryLength] = {};
};

// The built-in sets: for channel kind 0, and for every other kind.
const sCIspCmdChAls2ProfileSet& Als2BuiltInSet(uint32_t kind);
