#pragma once

// The chain of crop windows of one camera channel, as the capture filter keeps it: from the
// sensor's read-out window through the zoom and front-end crops to the outputs. Commands change
// entries and raise change flags; once a frame, before the frame is armed, the filter applies
// the changes (the sensor's read-out window is reprogrammed only when it changed, and always on
// a stream's first frame) and copies the whole chain into the frame's sMetaData, which starts
// each frame empty.

#include <array>
#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/abi/geometry.h"
#include "camera/common/util/proc_windows.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sZoomParam.h"

namespace capture_zoom {

// Change flags.
inline constexpr uint8_t kChangedSensorRegion = 1 << 0;
inline constexpr uint8_t kChangedZoomCrop = 1 << 1;
inline constexpr uint8_t kChangedFrontEndCrop = 1 << 2;
inline constexpr uint8_t kChangedOutputCrops = 1 << 3;
inline constexpr uint8_t kChangedVisionCrops = 1 << 4;
inline constexpr uint8_t kChangedExtraOutput = 1 << 5;

// Entries of the chain, by the processing-window database's indices.
inline constexpr size_t kCropSensorRegion = 0;
inline constexpr size_t kCropZoom = 1;
inline constexpr size_t kCropFrontEnd = 2;
inline constexpr size_t kCropOutput0 = 3;  // 3, 4, 5
inline constexpr size_t kCropVision0 = 6;  // 6, 7
inline constexpr size_t kCropExtraOutput = 8;
inline constexpr size_t kCropRequestedSizes = 14;
inline constexpr size_t kCrops = 15;
inline constexpr size_t kSizeSensorOutput = 0;
inline constexpr size_t kSizeFrontEnd = 1;
inline constexpr size_t kSizeOutput0 = 2;  // 2, 3, 4
inline constexpr size_t kSizeExtraOutput = 7;
inline constexpr size_t kSizes = 8;

struct sWindowChain {
    std::array<sBTRect, kCrops> crop{};
    std::array<sBTSize, kSizes> size{};
    // The requested and applied output sizes, six each, kept in the frame record's form.
    sBTRect requestedSizes[kBackEndOutputCount]{};
    sBTRect appliedSizes[kBackEndOutputCount]{};

    sBTRect appliedSensorRegion{};
    sBTRect appliedZoomCrop{};
    sBTRect appliedFrontEndCrop{};
    sCIspSize16 frontEndCropSize{};
    sBTRect frontEndCrop1x{};  // the front-end crop at no zoom
    sCIspRect16 ispInputCrop{};
    sFrameCrop normalised{0, 0, 1000, 1000};
    uint16_t scaler[2] = {1024, 1024};
    bool besOutOverride = false;
    bool synchronisedZoom = false;
    uint32_t zoomSequence = 0;
    uint8_t cropSelector = 0;  // carried unchanged into each frame
    uint8_t changes = 0;
};

// The whole chain at the full `width` x `height` frame; the sensor region is applied on the next
// frame. The zoom and front-end crops start as the ISP input crop.
void InitProcWindow(sWindowChain& chain, uint16_t width, uint16_t height);

// Takes the parts of a zoom record that it marks valid.
void ZoomRecordTake(sWindowChain& chain, const sZoomParam& zoom);

// A processing window's rectangle and size, either of them absent (null): windows 1 to 3 are the
// three outputs, whose requested and applied sizes start again as the whole new size; window 4
// is the extra output; windows 5 and 6 (the YCC and fourth windows, the vision crops here) take
// only a rectangle. False for any other window, which changes nothing.
bool ProcWindowSizeTake(sWindowChain& chain, uint32_t window, const sBTRect* rect,
                        const sBTSize* size);

// The part of the sensor's read-out that the ISP takes: the picture region inside the read-out
// window, or the whole window along an axis where the region does not start inside it.
sCIspRect16 IspInputCrop(const sBTRect& imageRegion, const sBTRect& sensorRegion);

// The statistics window of a stream's first record: the whole sensor region for a camera that
// is its own group's master, else the centred window of half its width and height.
sBTRect FirstStatsWindow(const sBTRect& sensorRegion, bool ownMaster);

// The sensor's read-out window for a region of its configuration's frame; every value is a
// 16-bit register field.
struct sReadOutWindow {
    uint16_t firstColumn;
    uint16_t lastColumn;
    uint16_t firstRow;
    uint16_t lastRow;
    uint16_t rows;
};
sReadOutWindow ReadOutWindow(const sBTRect& region, uint16_t offsetX, uint16_t offsetY,
                             uint16_t digitalCropX, uint16_t digitalCropY);

// Copies the chain into a frame's record. `binShift` halves the width of a front-end crop that
// has no size of its own; `extraOutput` writes the extra output window, which only a change
// does. With `scalerBypass` (a side-by-side picture on chip 9) the front-end scaler passes the
// zoom crop through: its output is the zoom crop's size, the width binned.
void ChainToMeta(const sWindowChain& chain, uint32_t binShift, bool extraOutput, sMetaData& meta,
                 bool scalerBypass = false);

// The front-end crop the host is told of, and the size the front end makes of it. A crop with a
// size of its own gives both; without one the capture crop's corner (x binned) and the zoom
// crop's size (width binned) stand in. Either is offset by the zoom crop's corner. The scaler
// bypass gives the zoom crop's size (width binned) to both.
struct sReportedCrop {
    sCIspRect16 crop;
    sCIspSize16 size;
};
sReportedCrop ReportedFrontEndCrop(const sWindowChain& chain, const sBTRect& captureCrop,
                                   const sBTRect& zoomCrop, uint32_t binShift, bool scalerBypass);

// What the processing-window store keeps of a frame's chain: crops 0 to 8 and 14, the sensor's
// output size (`rawWidth` x `rawHeight`) as size 0 and sizes 1 to 4 and 7; the masks name them.
inline constexpr uint32_t kStoredCropMask = 0x41FF;
inline constexpr uint32_t kStoredSizeMask = 0x9F;
void ChainToProcWindows(const sWindowChain& chain, uint32_t rawWidth, uint32_t rawHeight,
                        sProcWindowRect& rects, sProcWindowSize& sizes);

}  // namespace capture_zoom
