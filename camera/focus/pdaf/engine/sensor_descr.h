// The phase-pixel descriptors of the supported sensors: where each sensor's phase pixels sit, how
// a lens position maps to a distance, how the pixels' response changes with stabiliser shift and
// distance, and the focus tuning. Eight constant tables, one per sensor and layout, picked by
// `SensorID`; the sensor drivers hand them out inside `PDAF::Sensor`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/focus/pdaf/engine/pdaf_geometry.h"
#include "camera/records/CPDAFResult.h"

namespace PDAF {

enum SensorID : int32_t {
    SENSORID_QZ_IMX343_1X1HVC = 0,
    SENSORID_XJ_IMX353_2X1HHC = 1,
    SENSORID_VQ_VD56G0_1x1HV = 2,
    SENSORID_ZK_IMX403_1X1HVD = 3,
    SENSORID_QJ_IMX405_2X1HHC = 4,
    SENSORID_XJ_IMX353_2X1HHC_Dogwood = 5,
    SENSORID_JX_IMX503_1X1HVD = 6,
    SENSORID_ZV_IMX714_2X1HVC = 7,
};
inline constexpr int kSensorDescrCount = 8;

// The calibration lattice the focus models and the module gains are sampled on.
inline constexpr int kLattice = 17;

struct FocusTuning {
    struct AfeWindow {
        int32_t width;  // 0: that axis is unlimited
        int32_t height;
        int32_t margin;
    };
    // What the pixel engine's context is built from.
    struct Engine {
        uint32_t flowWindows[2];
        struct DescrBlock {
            uint8_t blend;
            uint8_t blendNeedsCorr;
            uint8_t reserved[2];
            CurvePoint confidenceCurve[8];
            CurvePoint flowLargerCurve[8];
            CurvePoint corrLargerCurve[8];
        } descrBlock;
        CurvePoint confidenceGainCurve[8];  // over the overall gain
        CurvePoint corrGainCurve[8];
        float corrGainThreshold;  // 0: off
        int8_t saturationCheck;
        uint8_t refineAllowed;
        uint16_t poolWindow;
    };
    // The channel's workload and power settings: kept as a sized block for the channel.
    struct Power {
        uint8_t bytes[60];
    };
    // How the ROI manager treats the objects of one category for one intent.
    struct Object {
        int32_t minArea;  // pixels; INT32_MAX disables the category
        uint8_t addDefault;
        uint8_t sizeCheck;
        uint8_t afRectScale;  // 128 = 1.0
        uint8_t reserved7;
        CurvePoint sizeCurve[4];
        uint8_t minOverlap;  // 256 = the whole object
        uint8_t relax;
        uint8_t reserved42[2];
    };
    // How the focus controller moves the lens for one region kind and intent.
    struct Control {
        CurvePoint approachCurve[8];  // handed on to the focus filter
        uint8_t useNoiseLevel;        // moveCurve's abscissa: 1 the noise level, 0 the frame rate
        uint8_t reserved65[3];
        CurvePoint moveCurve[8];
        CurvePoint stepCurve[8];  // over the frame rate: the largest step, lens codes
        int16_t minStep;
        uint16_t focusFilterParam;
    };
    static constexpr int kObjectCategories = 4;
    static constexpr int kIntents = 2;
    static constexpr int kRegionKinds = 2;  // ordinary, tap

    Vector2 tileSize;
    Vector2 defaultRoiMin;
    Vector2 defaultRoiMax;
    Vector2 regionMax;       // a zero component leaves that axis uncapped
    AfeWindow afeWindow[2];  // horizontal, vertical AFE mode
    Engine engine;
    Power power[kIntents];
    Object objects[kObjectCategories][kIntents];
    Control control[kRegionKinds][kIntents];
    // The focus map.
    int32_t mapWidth;
    int32_t mapHeight;
    int32_t mapAfeMode;
    uint8_t mapMergeMethod;
    uint8_t mapCorrelation;
    int16_t mapWorkload;  // -1: the chunking's maximum
};
static_assert(sizeof(FocusTuning::Object) == 44 && sizeof(FocusTuning::Control) == 200 &&
              offsetof(FocusTuning::Control, moveCurve) == 68 &&
              offsetof(FocusTuning::Control, minStep) == 196);
static_assert(sizeof(FocusTuning::Engine) == 340 && sizeof(FocusTuning::Engine::DescrBlock) == 196);
static_assert(sizeof(FocusTuning) == 1684);

struct SensorDescr {
    // How one pixel type's calibration gain changes, on the calibration lattice.
    struct FocusModel {
        int16_t oisX[kLattice][kLattice];  // per unit of stabiliser shift in x
        int16_t oisY[kLattice][kLattice];
        int16_t distanceGain[kLattice][kLattice];  // per unit of inverse object distance
        int16_t calibrationDistance;               // 0: no distance correction for the type
    };
    static constexpr int kDistanceModels = 5;

    SensorID id;
    int32_t sizeX;
    int32_t sizeY;
    FocusLayout focusLayout;
    Grid focusGrid;  // the focus cells; its pitch is the cell size
    int32_t pixelsPerCell;
    int32_t pattern;  // 1 1x1HVC/1x1HV, 2 2x1HHC, 3 1x1HVD, 4 2x1HVC
    FocusDistanceModel distanceModel[kDistanceModels];  // by the focus actuator's run mode
    FocusModel focusModel[kPixelTypes];
    float shiftOffset;
    float shiftGain;
    float defocusScale;
    float defocusScale2;
    FocusTuning tuning;

    // The table of `id`, or null outside 0 to 7.
    static const SensorDescr* Get(SensorID id);
    // Prints the identification, sizes, layout, cell grid and stabiliser focus models.
    void log(uint64_t channel) const;
    // The sensor drivers' largest phase-pixel count in a window of width x height pixels.
    int32_t PhasePixelCount(int32_t width, int32_t height) const;
};
static_assert(sizeof(SensorDescr) == 9320);
static_assert(offsetof(SensorDescr, focusModel) == 676 && offsetof(SensorDescr, tuning) == 7636);

extern const SensorDescr SENSORDESCR_QZ_IMX343_1X1HVC;
extern const SensorDescr SENSORDESCR_XJ_IMX353_2X1HHC;
extern const SensorDescr SENSORDESCR_VQ_VD56G0_1x1HV;
extern const SensorDescr SENSORDESCR_ZK_IMX403_1X1HVD;
extern const SensorDescr SENSORDESCR_QJ_IMX405_2X1HHC;
extern const SensorDescr SENSORDESCR_XJ_IMX353_2X1HHC_Dogwood;
extern const SensorDescr SENSORDESCR_JX_IMX503_1X1HVD;
extern const SensorDescr SENSORDESCR_ZV_IMX714_2X1HVC;

// The distance-model slot of a focus-actuator run mode, or -1 for the modes that use none.
int DistanceModelSlot(int32_t runMode);

}  // namespace PDAF
