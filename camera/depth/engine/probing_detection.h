#pragma once

// Probing-pattern detection: whether an infrared frame lit by a probing pattern shows the code
// word the spot database expects. For each spot of the probing type's ten emitter columns the
// offsets the depth engine measured there (two offset maps) must give a plausible depth; the
// spot's brightness against its surroundings scores the column, and the ten column scores are
// correlated with a book of 32 code words. A column that stays dark over the last detections
// although it should be lit is taken for a dead emitter and dropped from every word of the book.

#include <cstddef>
#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/engine/spot_database.h"

namespace depth {

// 16-bit pixels: pixel (x, y) at address + y * stride + 2x.
struct PpdImage {
    const uint8_t* address = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t stride = 0;  // bytes
};

struct FaceRoi {
    float x, y, w, h;
    uint8_t reserved16[12];
    int32_t mode;  // 1 a face, 0 no region, otherwise the box as it stands
};
static_assert(sizeof(FaceRoi) == 32);

class ProbingPatternDetection {
public:
    static constexpr uint32_t kColumnsPerType = 10;
    static constexpr uint32_t kWords = 32;
    static constexpr uint32_t kHistory = 100;
    static constexpr uint32_t kDeadEmitterHistory = 50;
    static constexpr uint8_t kNoDeadEmitter = 255;

    // The results of a detection.
    static constexpr int kFound = 0;
    static constexpr int kFoundWeakly = 11;
    static constexpr int kNotFound = 10;
    static constexpr int kCannot = -1;
    static constexpr int kBadProbingType = 999;

    ProbingPatternDetection();

    // 1 when the database is taken (kept by address), 0 when it is refused: then none is loaded.
    int setSpotDB(const uint8_t* data, size_t length);
    // 1 for a whole calibration record (kept by address); otherwise 0 and the previous one stays.
    int setPceCalib(const uint8_t* data, size_t length);
    void detect(const PpdImage& image, const PCEDepthConfig* config, uint32_t patternType,
                uint32_t reference, uint32_t probingType, const PpdImage& map0,
                const PpdImage& map1, const FaceRoi& region, int* result);

    bool DatabaseValid() const { return m_databaseValid; }
    uint8_t DeadEmitter(uint32_t probingType) const { return m_deadEmitter[probingType & 1]; }
    uint32_t HistoryCount(uint32_t probingType) const { return m_historyCount[probingType & 1]; }
    const double* ColumnSums() const { return m_columnSums; }
    // Element `e` of word `k` of book `p`: +1, -1, or 0 for a dead emitter's.
    int8_t Element(uint32_t p, uint32_t k, uint32_t e) const { return m_books[p & 1][k][e]; }

    static double ComputeMedian(const double* values, size_t n, int rank);
    static double ColumnScore(double value);

private:
    int detect_internal(const PpdImage& image, const PpdImage& map0, const PpdImage& map1);
    double SpotValue(const PpdImage& image, int64_t px, int64_t py) const;
    double Smoothed(const PpdImage& image, int64_t u, int64_t v) const;
    bool doesMatchCodeWord(uint32_t p) const;
    bool tryDetectDeadEmitter(uint32_t p);
    void updateCodeBookWithDeadEmitters(uint32_t p);
    void HistoryAppend(uint32_t p);
    int32_t FindWord(uint32_t p, uint32_t code) const;

    SpotDatabase m_db;
    bool m_databaseValid = false;
    const sCIspCmdChKestrelCalibration* m_calibration = nullptr;
    int8_t m_books[2][kWords][kColumnsPerType] = {};
    int32_t m_expectedWord[2] = {-1, -1};
    uint32_t m_expectedCode = 0;

    // The running detection.
    uint32_t m_patternType = 0;
    uint32_t m_reference = 0;
    uint32_t m_spotLimit = 0;
    double m_scale = 1;
    int32_t m_marginL = 0;
    int32_t m_horizontalBias = 0;
    int32_t m_verticalBias = 0;
    uint32_t m_firstColumn = 0;
    FaceRoi m_region{};
    double m_kernel[4][4] = {};
    double m_columnSums[kColumnsPerType] = {};
    double m_measurements[kColumnsPerType][SpotDatabase::kSpots] = {};

    uint8_t m_deadEmitter[2] = {kNoDeadEmitter, kNoDeadEmitter};
    uint16_t m_historyCount[2] = {};
    uint16_t m_historyWrite[2] = {};
    float m_history[2][kHistory][kColumnsPerType] = {};
};

}  // namespace depth
