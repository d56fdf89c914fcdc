// The photometer assist's tuning by module, and the chroma histogram's temporal-filter tuning.
// Only the default module's tables are known; the other modules share its taps, thresholds,
// floors and cap, and stand in with its tables until their own are supplied.

#include "camera/algorithms/whitebalance/CAWBAFEPhotometerAssist.h"

namespace {

constexpr sPhotometerTuningTable Table(float x0, float x1, float x2, float x3, float y0, float y1,
                                       float y2, float y3) {
    return {4, {}, {x0, x1, x2, x3}, {y0, y1, y2, y3}};
}

constexpr sPhotometerTuningParams kDefault = {
    .taps = 3,
    .reserved = {},
    .tapWeight = {0.5f, 0.25f, 0.25f},
    .thresholdA = 0.05f,
    .thresholdB = 0.05f,
    .thresholdC = 0.5f,
    .luxRootFloor = 1.0f,
    .aFloor = 0.01f,
    .coefficientCap = 0.95f,
    .table =
        {
            Table(0.2f, 0.35f, 0.7f, 0.8f, 0, 1, 1, 0.25f),     // T0: a
            Table(12, 20, 32, 40, 1, 0.8f, 0.1f, 0),            // T1: b
            Table(5, 15, 30, 80, 0, 0.05f, 0.8f, 1),            // T2: lux root
            Table(50, 60, 65, 80, 1, 1, 1, 1),                  // T3: d
            Table(30, 40, 60, 65, 1, 1, 1, 1),                  // T4: d
            Table(0.05f, 0.2f, 0.3f, 0.35f, 1, 0.5f, 0.5f, 1),  // T5: a
            Table(20, 30, 60, 100, 0, 0.2f, 0.5f, 1),           // T6: b
            Table(0.01f, 0.1f, 0.15f, 0.2f, 1, 0.5f, 0.1f, 0),  // T7: spread of a
            Table(10, 16, 25, 32, 1, 0.6f, 0.2f, 0.1f),         // T8: spread of lux root
            Table(1, 2, 3, 4, 0, 0.2f, 0.8f, 1),                // T9: lux-root change
            Table(1, 5, 10, 15, 0, 0.1f, 0.5f, 1),              // T10: a change
        },
};

}  // namespace

constinit const sPhotometerTuningParams _photometerTuningParamsDefault = kDefault;
constinit const sPhotometerTuningParams _photometerTuningParamsTarnwick = kDefault;
constinit const sPhotometerTuningParams _photometerTuningParamsQuinceW9x = kDefault;
constinit const sPhotometerTuningParams _photometerTuningParamsQuinceOrangeMask = kDefault;

constinit const sTFChromaHistTuningParams _tfChromaHistTuningParamsDefault = {
    .shiftLeft = Table(1, 2, 3, 4, 1.05f, 1.0f, 0.95f, 0.9f),
    .shiftRight = Table(2, 4, 6, 8, 1.05f, 1.0f, 0.95f, 0.9f),
    .probabilityB = Table(0.25f, 0.6f, 0.8f, 1.0f, 0.8f, 0.9f, 1.0f, 1.1f),
    .change = Table(0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 0.75f, 0.5f),
};
