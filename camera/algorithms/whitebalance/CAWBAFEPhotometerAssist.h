// The photometer assist of the white-balance engine. The host's flicker detector measures the
// ambient light each frame (its amplitude, the share that flickers and how); daylight does not
// flicker and is bright. From the last eight measurements the assist derives the daylight
// probability A, which the engine blends into its white-point search, a second probability B and
// a change weight C, and it sets how strongly the chroma histogram is filtered over time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kPhotometerSlots = 8;

// A piecewise-linear table of two to four points, flat outside them.
struct sPhotometerTuningTable {
    uint8_t count;
    uint8_t reserved[3];
    float x[4];
    float y[4];
};
static_assert(sizeof(sPhotometerTuningTable) == 36);

// The tuning of one photometer module.
struct sPhotometerTuningParams {
    uint8_t taps;  // At most 3.
    uint8_t reserved[3];
    float tapWeight[3];  // Newest sample first.
    float thresholdA;
    float thresholdB;
    float thresholdC;
    float luxRootFloor;
    float aFloor;
    float coefficientCap;
    sPhotometerTuningTable table[11];  // T0 to T10.
};
static_assert(sizeof(sPhotometerTuningParams) == 436);

// The tuning of the chroma histogram's temporal filter.
struct sTFChromaHistTuningParams {
    sPhotometerTuningTable shiftLeft;     // F0: the running histogram lies right of the new one.
    sPhotometerTuningTable shiftRight;    // F1
    sPhotometerTuningTable probabilityB;  // F2
    sPhotometerTuningTable change;        // F3
};

// The statistics of one measured series over the ring.
struct sPhotometerSeriesStats {
    float filtered;
    float mean;
    float spread;
};

// The assist's record: a ring of the last eight measurements and what was derived from them.
struct sPhotometerAWBMetadata {
    uint8_t valid;  // A new flicker result is stored and not yet evaluated.
    uint8_t slot;   // The slot that the next result fills, 0 to 7.
    uint8_t sampleCount;
    uint8_t reserved3;
    uint16_t luxRoot[kPhotometerSlots];  // floor(sqrt(lux + 1))
    float b[kPhotometerSlots];           // min(b, 65536)
    float a[kPhotometerSlots];           // a / 65536
    float c[kPhotometerSlots];           // c / 256
    float d[kPhotometerSlots];
    float status[kPhotometerSlots];  // +1 for a steady light, -0.5 for a flickering one.
    uint8_t seeded;
    uint8_t reserved181[3];
    float probabilityA;  // Daylight.
    float probabilityB;
    float changeWeight;
    sPhotometerSeriesStats aStats;
    sPhotometerSeriesStats bStats;
    float reserved[3];
    sPhotometerSeriesStats luxRootStats;
    sPhotometerSeriesStats dStats;
};
static_assert(sizeof(sPhotometerAWBMetadata) == 256);

extern const sPhotometerTuningParams _photometerTuningParamsDefault;
extern const sPhotometerTuningParams _photometerTuningParamsTarnwick;
extern const sPhotometerTuningParams _photometerTuningParamsQuinceW9x;
extern const sPhotometerTuningParams _photometerTuningParamsQuinceOrangeMask;
extern const sTFChromaHistTuningParams _tfChromaHistTuningParamsDefault;

class CAWBAFEPhotometerAssist {
public:
    // The module by platform: kind 0 is off.
    explicit CAWBAFEPhotometerAssist(uint32_t platformId);
    virtual ~CAWBAFEPhotometerAssist() = default;

    void updatePhotometerDetectionOutput(sPhotometerAWBMetadata& r) const;
    // The table at v; a table of fewer than two or more than four points gives 0.
    static float calculateWeightFromTuningTable(const sPhotometerTuningTable& t, float v);
    // Sets *coefficient, the running histogram's share in the temporal filter, from probability
    // B, the change of lux and the shift of the histogram's centroid between the two histograms.
    void calcTemproalFilterForChromaHist(const sPhotometerAWBMetadata& r, const uint32_t* running,
                                         const uint32_t* current, const uint8_t* mask, size_t rows,
                                         size_t columns, uint16_t luxNow, uint16_t luxAtCcm,
                                         float previousX, float* coefficient) const;

    uint32_t Kind() const { return m_kind; }
    const sPhotometerTuningParams& Params() const { return *m_params; }

private:
    uint32_t m_kind = 0;
    const sPhotometerTuningParams* m_params = &_photometerTuningParamsDefault;
    const sTFChromaHistTuningParams* m_filter = &_tfChromaHistTuningParamsDefault;
};
