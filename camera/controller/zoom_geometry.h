#pragma once

// Digital zoom shared between the sensor window, the front-end crop and scaler, and the back-end
// scalers of outputs 0 and 1. Factors are in 1/1024 (1024 = 1x); all arithmetic is unsigned
// integer arithmetic in which a zero divisor gives 0.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/records/sCropOption.h"

// The largest factors that each place of the pipeline can realise.
struct sMaxZoomFactor {
    enum : int {
        kFrontEndH,
        kFrontEndV,
        kOutput0H,
        kOutput1H,
        kOutput0V,
        kOutput1V,
        kOverall,
        kOutput0,
        kOutput1,
        kYcc,
        kCount
    };
    uint16_t limit[kCount];
};

// What the limits are derived from: the outputs' sizes and the configuration's largest ones.
struct sZoomLimitInputs {
    uint32_t platform = 0, sensor = 0, configuration = 0, chip = 0;
    uint32_t output[2][2]{};        // width, height of outputs 0 and 1
    uint32_t maxOutput[2][2]{};     // the configuration's two pairs of largest output sizes
    uint8_t secondarySelector = 0;  // 0: output 1 takes the second pair, 1: the first
    bool margin = false, wideMargin = false;
    bool frontEnd = false, primaryOutput = false, secondaryOutput = false;
    uint32_t frontEndWidth = 0, frontEndHeight = 0;
    uint32_t scalerWidth = 0, scalerHeight = 0, binnedWidth = 0;
    uint8_t sbsEnable = 0;
};

sMaxZoomFactor ComputeMaxZoomFactor(const sZoomLimitInputs& in);

// How far in from the frame's edges the sensor tuning lets the sensor window's corner go at a
// zoom (1/1024): at most `x` columns and `y` rows, 0xFFFF for no bound. The answer starts at
// 0xFFFF each; a tuning may leave it as it is.
class CSensorCropLimits {
public:
    virtual void SensorCropLimitGet(uint32_t zoom, uint16_t* x, uint16_t* y) const = 0;

protected:
    ~CSensorCropLimits() = default;
};

// One channel's geometry as the zoom reads it.
struct sZoomChannel {
    uint32_t rawWidth = 0, rawHeight = 0;
    uint8_t fhsShift = 0;
    uint8_t sbsEnable = 0;
    uint32_t chip = 0;
    sCropOption cropOption{};
    bool verticalCropInhibit = false;
    bool yccAlign = false;
    bool frontEndSizeSet = false;
    uint32_t fesOutputWidth = 0, fesOutputHeight = 0;  // what the front-end scaler writes
    sCIspRect sensorWindow{};                          // kept for the sensor-crop use case
    sCIspRect oneXFrontEndWindow{};
    sCIspRect oneXCrop[2]{};
    uint32_t output[2][2]{};  // width, height of outputs 0 and 1
    sCIspRect yccWindow{}, thirdWindow{}, fourthWindow{};
    bool outputEnable[2]{}, yccEnable = false, thirdEnable = false, fourthEnable = false;
    // The channel's zoom comes through the multi-camera path: its back-end scalers take the part
    // of each output's zoom that the shared crop leaves.
    bool synchronisedZoom = false;
    const CSensorCropLimits* sensorCropLimits = nullptr;  // none: the sensor window is unbounded
    sMaxZoomFactor limits{};
};

struct sZoomGeometry {
    sCIspRect sensorWindow;
    sCIspRect frontEndCrop;
    sCIspRect frontEndWindow;
    sCIspRect outputCrop[2];
    sCIspRect yccWindow;
    uint32_t ratio[2];  // the part of the zoom that crops and scalers did not realise
    bool clearYccZoom;  // the YCC window moved with the sensor window
};

// The geometry of one factor for all outputs of a channel.
sZoomGeometry MapZoomFactor(const sZoomChannel& ch, uint32_t factor, bool notStarted);

// The host sized the front-end scaler and the chip can crop on the sensor for this data: the zoom
// fits the front-end window to the scaler's output and crops the sensor around it. Otherwise the
// zoom crops the sensor and the front end around what the outputs' crops need.
bool SensorWindowPath(const sZoomChannel& ch);

// Whether the capture takes a zoom's sensor window: where the tuning lets the sensor crop (or
// forces it), except that under the sensor-crop use case a running stream keeps the window it
// started with; only the configuration's zoom, or one before the stream, moves it.
bool SensorWindowTaken(const sCropOption& option, bool atConfig, bool notStarted);

// How a zoom's factors were split, for the crops in front of the back end.
struct sZoomSplit {
    uint32_t zoom;         // after the overall limit: what the sensor-crop limits are asked at
    uint32_t frontEnd[2];  // the front end's horizontal and vertical factors
    // The front-end path's crops also hold the YCC window (when it is on), and the third and
    // fourth windows (when they are on).
    bool yccInside, processingWindowsInside;
};

// The sensor window, front-end crop and window and YCC window of a split zoom. `g.outputCrop`
// holds the output crops at the back end's factors, measured on the 1x picture; on the front-end
// path the crops are cut around them and the enabled ones are moved into the front-end window.
void MapZoomCrops(const sZoomChannel& ch, const sZoomSplit& split, bool notStarted,
                  sZoomGeometry& g);

// A two-camera zoom moves from the wide camera (channel 0) to the tele camera (channel 1) at the
// tele camera's field-of-view ratio: the wide camera takes the factor as it is, the tele camera
// what is left beyond the ratio (1024 until the factor passes it).
struct sTwoCameraFactors {
    uint32_t wide, tele;
};
sTwoCameraFactors TwoCameraFactors(uint32_t factor, uint32_t fovRatio);

// The zoom window of a two-camera zoom: for outputs 0 and 1 the zoom, in 1/1024, that the crops
// of `g` (the geometry of the camera in use) realise against the 1x geometry of `ch`, the front
// end's part included. When the tele camera is in use the wide camera's field of view is the
// reference: each ratio is then scaled by the field-of-view ratio.
struct sZoomWindow {
    uint16_t ratio[2];
};
sZoomWindow TwoCameraZoomWindow(const sZoomChannel& ch, const sZoomGeometry& g, uint32_t fovRatio,
                                bool tele);

// The part of an output of `width` x `height` that its back-end scaler reads when the output's
// ratio (1/1024) is above 1x: the output divided by the ratio (rounded up to even, 2 below 4,
// never beyond the output), centred; the whole output otherwise.
sCIspRect ScalerInputWindow(uint32_t width, uint32_t height, uint32_t ratio);

// What the front-end statistics measure once a zoom applies: the tile-source output's scaler
// input window taken back through the front-end scaler onto the sensor, the statistics window
// (thousandths of it) within that, and a grid of whole tiles over the window.
struct sZoomStatInputs {
    sCIspRect sourceWindow;                    // the tile-source output's scaler input window
    uint32_t outputWidth, outputHeight;        // the tile-source output
    sCIspRect frontEndWindow;                  // what the front-end scaler reads
    uint32_t fesOutputWidth, fesOutputHeight;  // what it writes
    uint32_t fhsShift;
    uint32_t originX, originY;  // the sensor window's and front-end crop's origins, summed
    uint16_t window[4];         // x, y, width, height in thousandths
    uint16_t tiles[2];          // columns, rows
    uint32_t sensorWidth, sensorHeight;
};
struct sZoomStatWindow {
    uint16_t outputWidth, outputHeight;
    sCIspRect frontEnd;  // the front-end window, as the statistics take it
    uint16_t tileWidth, tileHeight;
    sCIspRect tiles;      // the grid of whole tiles from the window's corner
    sCIspRect histogram;  // the grid, its corner on four pixels
    sCIspRect thumbnail;  // the same corner, 32 x 24 cells
    uint16_t thumbColumns, thumbRows;
};
sZoomStatWindow ZoomStatWindow(const sZoomStatInputs& in);
