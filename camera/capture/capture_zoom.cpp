/*
 * Keeps a window chain up to date and turns it into the forms that other code reads.
 * InitProcWindow fills the chain; ZoomRecordTake and ProcWindowSizeTake then overwrite entries and
 * raise bits in `changes`, which nothing here clears. The applied sensor, zoom and front-end crops
 * are only read here, so the caller has to set them before ChainToMeta or ReportedFrontEndCrop can
 * use them. An applied zoom or front-end crop without area counts as not set and is replaced by a
 * fallback. The other functions work on rectangles alone and keep no state.
 */
#include "camera/capture/capture_zoom.h"

#include <algorithm>

#include "platform/arithmetic.h"

namespace capture_zoom {

namespace {

sBTRect FromIsp(const sCIspRect16& r) {
    return {r.x, r.y, r.width, r.height};
}

// Both sides must be non-zero; the corner is not looked at. A default-constructed crop therefore
// fails the test and selects the fallback.
bool HasSize(const sBTRect& r) {
    return r.width != 0 && r.height != 0;
}

}  // namespace

void InitProcWindow(sWindowChain& chain, uint16_t width, uint16_t height) {
    // OR keeps the flags that are still pending. The other entries are rewritten below without
    // raising flags of their own.
    chain.changes |= kChangedSensorRegion;
    const sBTRect full{0, 0, width, height};
    chain.crop[kCropSensorRegion] = full;
    chain.ispInputCrop = {0, 0, width, height};
    // The order matters: the zoom crop is read from the ISP input crop, and the front-end crop and
    // size are read from the zoom crop.
    chain.crop[kCropZoom] = FromIsp(chain.ispInputCrop);
    chain.crop[kCropFrontEnd] = chain.crop[kCropZoom];
    chain.size[kSizeFrontEnd] = {chain.crop[kCropZoom].width, chain.crop[kCropZoom].height};
    for (size_t i = 0; i < kBackEndOutputCount; i++) {
        chain.crop[kCropOutput0 + i] = full;
        chain.appliedSizes[i] = full;
        chain.size[kSizeOutput0 + i] = {width, height};
    }
    chain.crop[kCropVision0] = chain.crop[kCropVision0 + 1] = full;
    chain.normalised = {0, 0, 1000, 1000};
}

// Each group has its own valid mark, and an unmarked group keeps its earlier values. When several
// records arrive before the flags are cleared, the flags add up and the latest value of each group
// wins.
void ZoomRecordTake(sWindowChain& chain, const sZoomParam& zoom) {
    if (zoom.sensorRegionValid) {
        chain.crop[kCropSensorRegion] = zoom.sensorRegion;
        chain.changes |= kChangedSensorRegion;
    }
    if (zoom.zoomCropValid) {
        chain.crop[kCropZoom] = zoom.zoomCrop;
        chain.changes |= kChangedZoomCrop;
    }
    if (zoom.fsclValid) {
        chain.crop[kCropFrontEnd] = zoom.fsclInRect;
        chain.size[kSizeFrontEnd] = zoom.fsclOutSize;
        chain.changes |= kChangedFrontEndCrop;
    }
    if (zoom.besCropValid) {
        for (size_t i = 0; i < kBackEndOutputCount; i++) {
            chain.crop[kCropOutput0 + i] = zoom.besCropRect[i];
            chain.appliedSizes[i] = zoom.besCropAux[i];
        }
        chain.changes |= kChangedOutputCrops;
    }
    if (zoom.visionCropValid) {
        chain.crop[kCropVision0] = zoom.visionCrop[0];
        chain.crop[kCropVision0 + 1] = zoom.visionCrop[1];
        chain.changes |= kChangedVisionCrops;
    }
    if (zoom.fdValid) {
        chain.crop[kCropExtraOutput] = zoom.fdRect;
        chain.size[kSizeExtraOutput] = zoom.fdOutSize;
        chain.changes |= kChangedExtraOutput;
    }
    // The output sizes and the requested sizes take effect with the windows they go with.
    if (zoom.besOutSizeValid)
        for (size_t i = 0; i < kBackEndOutputCount; i++)
            chain.size[kSizeOutput0 + i] = zoom.besOutSize[i];
    if (zoom.besOutWindowValid) {
        for (size_t i = 0; i < kBackEndOutputCount; i++)
            chain.requestedSizes[i] = zoom.besOutWindow[i];
        // The store copies `crop` and `size` but not `requestedSizes`, so the first output's
        // request is mirrored in entry 14, which kStoredCropMask includes.
        chain.crop[kCropRequestedSizes] = zoom.besOutWindow[0];
    }
    // The fields from here on have no valid mark: every record overwrites them, even one that
    // marks nothing valid, and no change flag tells of it.
    chain.scaler[0] = zoom.groupPos[0];
    chain.scaler[1] = zoom.groupPos[1];
    chain.zoomSequence = zoom.sequence;
    chain.besOutOverride = zoom.besOutOverride;
    chain.synchronisedZoom = zoom.synchronisedZoom;
}

// A known window raises its flag and returns true even when both pointers are null.
bool ProcWindowSizeTake(sWindowChain& chain, uint32_t window, const sBTRect* rect,
                        const sBTSize* size) {
    if (window >= 1 && window <= kBackEndOutputCount) {
        // Windows count from 1 and outputs from 0: window 2 gives k = 1, which is crop entry 4 and
        // size entry 3.
        const size_t k = window - 1;
        if (rect)
            chain.crop[kCropOutput0 + k] = *rect;
        if (size) {
            chain.size[kSizeOutput0 + k] = *size;
            // A new size drops any earlier request: 1920 x 1080 puts {0, 0, 1920, 1080} in both
            // the requested and the applied sizes.
            const sBTRect whole{0, 0, size->width, size->height};
            chain.requestedSizes[k] = whole;
            chain.appliedSizes[k] = whole;
            if (k == 0)
                chain.crop[kCropRequestedSizes] = whole;
        }
        chain.changes |= kChangedOutputCrops;
        return true;
    }
    switch (window) {
    case 4:
        if (rect)
            chain.crop[kCropExtraOutput] = *rect;
        if (size)
            chain.size[kSizeExtraOutput] = *size;
        chain.changes |= kChangedExtraOutput;
        return true;
    case 5:
    case 6:
        // Window 5 goes to crop entry 6 and window 6 to entry 7; a size passed with them is
        // ignored.
        if (rect)
            chain.crop[kCropVision0 + (window - 5)] = *rect;
        chain.changes |= kChangedVisionCrops;
        return true;
    default:
        return false;
    }
}

sCIspRect16 IspInputCrop(const sBTRect& imageRegion, const sBTRect& sensorRegion) {
    sCIspRect16 crop{};
    // The subtraction is done in 64 bits because the difference of two 32-bit coordinates can
    // overflow. The axes are decided separately: a picture {0, 16, 4032, 2992} in a window {0, 0,
    // 4032, 3024} has dy = 16 and takes the picture's 2992 rows, while dx = 0 takes the window's
    // full width.
    const int64_t dy = int64_t{imageRegion.y} - sensorRegion.y;
    const int64_t dx = int64_t{imageRegion.x} - sensorRegion.x;
    crop.y = dy > 0 ? platform::SaturateCast<uint16_t>(dy) : 0;
    crop.height =
        platform::SaturateCast<uint16_t>(dy > 0 ? imageRegion.height : sensorRegion.height);
    crop.x = dx > 0 ? platform::SaturateCast<uint16_t>(dx) : 0;
    crop.width = platform::SaturateCast<uint16_t>(dx > 0 ? imageRegion.width : sensorRegion.width);
    return crop;
}

sReadOutWindow ReadOutWindow(const sBTRect& region, uint16_t offsetX, uint16_t offsetY,
                             uint16_t digitalCropX, uint16_t digitalCropY) {
    // Register fields of 16 bits: the arithmetic wraps as the registers do.
    const auto field = [](int64_t v) { return static_cast<uint16_t>(v & 0xFFFF); };
    // The last column and row are inclusive, hence the - 1, and the digital crop moves only the
    // first ones. Region {100, 50, 2000, 1000} with offsets 16 and 8 and digital crops 4 and 2
    // gives columns 112 to 2115 and rows 56 to 1057, while `rows` stays the region's 1000.
    return {field(int64_t{region.x} + offsetX - digitalCropX),
            field(int64_t{region.x} + region.width + offsetX - 1),
            field(int64_t{region.y} + offsetY - digitalCropY),
            field(int64_t{region.y} + region.height + offsetY - 1), field(region.height)};
}

sBTRect FirstStatsWindow(const sBTRect& sensorRegion, bool ownMaster) {
    if (ownMaster)
        return sensorRegion;
    const uint32_t w = sensorRegion.width, h = sensorRegion.height;
    // The margin is what the half leaves, split in two: width 2113 has half 1056, leaves 1057 and
    // starts at 528. The region's own x and y are not added.
    return {static_cast<int32_t>((w - w / 2) / 2), static_cast<int32_t>((h - h / 2) / 2), w / 2,
            h / 2};
}

// The steps build on each other: the output size falls back on `meta.fsclInRect`, and the bypass
// reads `meta.zoomCrop`, so both must be filled in first.
void ChainToMeta(const sWindowChain& chain, uint32_t binShift, bool extraOutput, sMetaData& meta,
                 bool scalerBypass) {
    meta.besOutOverride = chain.besOutOverride;
    if (HasSize(chain.appliedFrontEndCrop))
        meta.fsclInRect = chain.appliedFrontEndCrop;
    else
        meta.fsclInRect = {0, 0, binShift < 32 ? uint32_t{chain.ispInputCrop.width} >> binShift : 0,
                           chain.ispInputCrop.height};
    meta.fsclIn1xRect = chain.frontEndCrop1x;
    // The size is tested apart from the crop, so a size that is set is used even when the input
    // rectangle above came from the fallback.
    const bool sized = chain.frontEndCropSize.width != 0 && chain.frontEndCropSize.height != 0;
    meta.fsclOutSize = sized
                           ? chain.frontEndCropSize
                           : sCIspSize16{platform::SaturateCast<uint16_t>(meta.fsclInRect.width),
                                         platform::SaturateCast<uint16_t>(meta.fsclInRect.height)};
    for (size_t i = 0; i < kBackEndOutputCount; i++) {
        meta.besCropRect[i] = chain.crop[kCropOutput0 + i];
        meta.besOutSize[i] = chain.size[kSizeOutput0 + i];
        meta.besOutWindow[i] = chain.requestedSizes[i];
        meta.besCropAux[i] = chain.appliedSizes[i];
    }
    meta.vioPreviewRect = chain.crop[kCropVision0];
    meta.vioRect = chain.crop[kCropVision0 + 1];
    // Nothing here sets `fdCfgValid` to false, so this relies on a record that starts empty; a
    // reused one would keep its earlier extra window.
    if (extraOutput) {
        meta.fdRect = chain.crop[kCropExtraOutput];
        meta.fdOutSize = chain.size[kSizeExtraOutput];
        meta.fdCfgValid = true;
    }
    meta.ispCrop = chain.ispInputCrop;
    // Until the host zooms, the zoom crop is the whole ISP input, as the chain starts it.
    if (HasSize(chain.appliedZoomCrop))
        meta.zoomCrop = chain.appliedZoomCrop;
    else
        meta.zoomCrop = {0, 0, chain.ispInputCrop.width, chain.ispInputCrop.height};
    // Replaces only the output size chosen above; the input rectangle stays. Shifting a 32-bit
    // width by 32 or more is undefined in C++, so such a shift gives 0.
    if (scalerBypass)
        meta.fsclOutSize = {
            platform::SaturateCast<uint16_t>(binShift < 32 ? meta.zoomCrop.width >> binShift : 0),
            platform::SaturateCast<uint16_t>(meta.zoomCrop.height)};
    meta.sensorRegion = chain.appliedSensorRegion;
    meta.groupPos[0] = chain.scaler[0];
    meta.groupPos[1] = chain.scaler[1];
    meta.cropSelector = chain.cropSelector;
    meta.zoomSequence = chain.zoomSequence;
}

sReportedCrop ReportedFrontEndCrop(const sWindowChain& chain, const sBTRect& captureCrop,
                                   const sBTRect& zoomCrop, uint32_t binShift, bool scalerBypass) {
    // Keeps the low 16 bits, so a sum past 65535 wraps.
    const auto u16 = [](int64_t v) { return static_cast<uint16_t>(v); };
    const auto binned = [binShift](int64_t v) { return binShift < 32 ? v >> binShift : 0; };
    const int64_t zoomWidth = binned(zoomCrop.width);
    sReportedCrop r{};
    if (HasSize(chain.appliedFrontEndCrop)) {
        const sBTRect& fe = chain.appliedFrontEndCrop;
        r.crop = {u16(fe.x), u16(fe.y), u16(fe.width), u16(fe.height)};
        r.size = chain.frontEndCropSize;
    } else {
        r.crop = {u16(binned(captureCrop.x)), u16(captureCrop.y), u16(zoomWidth),
                  u16(zoomCrop.height)};
        r.size = {u16(zoomWidth), u16(zoomCrop.height)};
    }
    // The zoom corner is added unbinned, after the capture corner was binned: capture x 64 with a
    // shift of 1 gives 32, and zoom x 1008 makes it 1040. The bypass below changes sizes only, so
    // this corner holds for it too.
    r.crop.x = u16(int64_t{r.crop.x} + zoomCrop.x);
    r.crop.y = u16(int64_t{r.crop.y} + zoomCrop.y);
    if (scalerBypass) {
        r.crop.width = r.size.width = u16(zoomWidth);
        r.crop.height = r.size.height = u16(zoomCrop.height);
    }
    return r;
}

void ChainToProcWindows(const sWindowChain& chain, uint32_t rawWidth, uint32_t rawHeight,
                        sProcWindowRect& rects, sProcWindowSize& sizes) {
    // Cleared first, so that entries outside the masks read as zero and not as what the caller's
    // records held.
    rects = {};
    sizes = {};
    for (size_t i = 0; i < kCrops; i++)
        if (kStoredCropMask & (1u << i))
            rects.crop[i] = chain.crop[i];
    sizes.size[kSizeSensorOutput] = {rawWidth, rawHeight};
    // Starts at 1 because the size mask has bit 0 set too, and copying entry 0 would overwrite the
    // sensor's output size.
    for (size_t i = 1; i < kSizes; i++)
        if (kStoredSizeMask & (1u << i))
            sizes.size[i] = {chain.size[i].width, chain.size[i].height};
}

}  // namespace capture_zoom
