// What the host learns of the back end with each frame: the zoom factors of outputs 0 and 1 and
// of the raw domain, the crops the scalers showed and the outputs' sizes.

#include <algorithm>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Zoom factors are fixed point with ten fractional bits, so 1024 means 1.0 and 1536 means 1.5.
constexpr uint32_t kUnitZoom = 1024;
// The output record's code for back-end values the firmware wrote.
constexpr uint16_t kBackEndValuesValid = 4;
constexpr size_t kStillValidRect = 2;
// The first host block version whose output record carries the extra lines.
constexpr uint16_t kExtraLinesVersion = 10;

// Processing-window domains of the valid rectangles.
constexpr uint32_t kColourDomain = 4;
constexpr uint32_t kMainOutputDomain = 6;
constexpr uint32_t kSecondOutputDomain = 7;
constexpr uint32_t kStillOutputDomain = 8;

// The host's placement of output 0: the picture's origin and size within its reference frame.
struct OverrideOf {
    int32_t x, y;
    uint32_t width, height;
    uint32_t refWidth, refHeight;
    static OverrideOf From(const sMetaData& m) {
        const sBTRect& w = m.besOutWindow[0];
        return {w.x, w.y, w.width, w.height, m.besOutSize[0].width, m.besOutSize[0].height};
    }
};

// Negative corners become 0 because the target fields are unsigned; the width and height pass
// through unchanged.
sCIspRect ValidRectOf(const sBTRect& r) {
    return {static_cast<uint32_t>(std::max(r.x, 0)), static_cast<uint32_t>(std::max(r.y, 0)),
            r.width, r.height};
}

// A null buffer or one without planes gives an empty span, so callers can hand the result to the
// section lookup without testing the buffer themselves.
std::span<uint8_t> HostBlockOf(CBuffer* host) {
    return host && host->PlaneCount()
               ? std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                    host->PlaneSize(0))
               : std::span<uint8_t>();
}

// a x 1024 / b, 0 for an empty b.
uint32_t Ratio(uint32_t a, uint32_t b) {
    // The product is formed in 64 bits, since a times 1024 leaves 32 bits once a reaches 4194304.
    // The division rounds down: 4000 over 3000 gives 1365.
    return b ? static_cast<uint32_t>(uint64_t{a} * kUnitZoom / b) : 0;
}

// The smaller of the two axes' products, each rounded to 1/1024.
uint16_t Combined(uint32_t x, uint32_t zx, uint32_t y, uint32_t zy) {
    // Multiplying two factors doubles the fractional bits, so the shift by 10 restores the scale
    // and adding 512 first rounds to nearest. Example: 2048 (2.0) times 1536 (1.5) gives 3072
    // (3.0). The 16-bit result holds factors below 64.0.
    const uint64_t a = (uint64_t{x} * zx + 512) >> 10;
    const uint64_t b = (uint64_t{y} * zy + 512) >> 10;
    return static_cast<uint16_t>(std::min(a, b));
}

sCIspRect16 Rect16(const sBTRect& r) {
    return {static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.width),
            static_cast<uint16_t>(r.height)};
}

// A disabled output is reported as 0 by 0, whatever size its descriptor still holds.
sCIspSize16 SizeOf(const sAlgoControlOutput& o) {
    return o.En ? sCIspSize16{static_cast<uint16_t>(o.outW), static_cast<uint16_t>(o.outH)}
                : sCIspSize16{0, 0};
}

// The output that carries the frame as the host reads it: its format, size, extra lines, chroma
// offsets, and the part of it that shows the frame. A replayed frame's record is the host's own.
void OutputRecordOf(const sAlgoControlChDescr& d, const sMetaData& m, size_t main, bool still,
                    sCIspMetaDataSharedOutput& out) {
    const sAlgoControlOutput& o = d.out[main];
    // These are the two capture types BESReplaySetup accepts. For them the valid code and format
    // code already in the record stay as they are, while the fields below are still rewritten.
    const bool replayed = m.captureType == 5 || m.captureType == 6;
    if (!replayed) {
        out.validCode = 4;
        // Formats 4 and 5 both become code 0 and the rest become code 1. BESReplaySetup turns
        // these codes back into formats 4 and 0, so the two switches have to be changed together.
        out.formatCode = o.outFormat == 4 || o.outFormat == 5 ? 0 : 1;
    }
    out.size = {static_cast<uint16_t>(o.outW), static_cast<uint16_t>(o.outH)};
    out.extraLines = o.besExtraLines;
    out.chromaSampleOffset[0] = d.chromaOffsetA[main];
    out.chromaSampleOffset[1] = d.chromaOffsetB[main];
    // A still whose zoom rectangle is not the whole frame shows that rectangle, scaled into its
    // output.
    const sBTRect& zoom = m.sensorRegion;
    const bool zoomed = zoom.width != m.rawWidth || zoom.height != m.rawHeight;
    // Scales a coordinate from the raw frame to the output, with 0 for an empty raw size. Example:
    // x 1000 in a raw width of 4000 lands at 500 in an output 2000 wide.
    const auto scaled = [](int64_t v, uint32_t out, uint32_t in) {
        return static_cast<uint16_t>(in ? v * out / in : 0);
    };
    // The whole output is the default. The still branch replaces all four values, while the
    // stabilised branch replaces the size and leaves the origin at 0, 0.
    sCIspRect16 crop{0, 0, static_cast<uint16_t>(o.outW), static_cast<uint16_t>(o.outH)};
    if (still && zoomed) {
        const sAlgoControlOutput& o2 = d.out[2];
        crop = {scaled(zoom.x, o2.outW, m.rawWidth), scaled(zoom.y, o2.outH, m.rawHeight),
                scaled(zoom.width, o2.outW, m.rawWidth), scaled(zoom.height, o2.outH, m.rawHeight)};
    } else if (!still && (d.visOn & 2)) {
        // The stabilised output shows the auxiliary crop.
        crop.width = static_cast<uint16_t>(m.besCropAux[0].width);
        crop.height = static_cast<uint16_t>(m.besCropAux[0].height);
    }
    // BESValidRects reads this crop back from the record to bound output 0's rectangle, so it must
    // be in place before that call.
    out.crop = crop;
}

}  // namespace

// Works out which part of each output holds tone-mapped picture: the box is mapped into the
// output's domain, shifted to where the picture sits in its buffer, then cut to what limits it
// there. A still fills its own slot and returns early; otherwise outputs 0 and 1 are handled
// separately.
void CAlgoControlFennel::BESValidRects(uint64_t ch, const sMetaData& m, bool still,
                                       sCIspMetaDataSharedOutput& out) {
    const sDescr& d = *Descr(ch);
    const sFennelChannel& fc = chRegConfig[ch];
    // Clearing every slot first means a disabled output, or the slots a still does not use, read
    // as empty and not as leftovers from an earlier frame.
    for (sCIspRect& r : out.validRect)
        r = {};
    // What the tone mapping covers of the frame, in the processing window's colour domain.
    const sBTRect box{d.ltmRegion[0], d.ltmRegion[1],
                      static_cast<uint32_t>(std::max(d.ltmRegion[2] - d.ltmRegion[0], 0)),
                      static_cast<uint32_t>(std::max(d.ltmRegion[3] - d.ltmRegion[1], 0))};
    // With no window service the result stays an empty rectangle at 0, 0, which ends up as a
    // zero-sized valid rectangle.
    const auto map = [&](uint32_t from, uint32_t to, const sBTRect& in, bool stillKind) {
        sBTRect r{};
        if (const CProcWindowService* pw = CProcWindowService::instance)
            pw->MapAbsoluteRect(m.channel, from, to, in, &r, m.frameNumber, stillKind);
        return r;
    };
    // An empty rectangle counts as no limit from this stage. Intersecting with it would wipe out
    // the whole result.
    const bool gdcValid = fc.gdcValidRect.width > 0 && fc.gdcValidRect.height > 0;
    const auto moved = [](sBTRect r, int32_t dx, int32_t dy) {
        r.x += dx;
        r.y += dy;
        return r;
    };
    if (still) {
        // Unlike ltmRegion, which holds two corners, this array holds origin and size, so the size
        // is taken directly and negative values become 0.
        const sBTRect place{d.auxZoomOutRect[0], d.auxZoomOutRect[1],
                            static_cast<uint32_t>(std::max<int32_t>(d.auxZoomOutRect[2], 0)),
                            static_cast<uint32_t>(std::max<int32_t>(d.auxZoomOutRect[3], 0))};
        // The mapped box is relative to the placed picture, so it moves by the placement's corner
        // before the two can be intersected.
        const sBTRect seen =
            moved(map(kColourDomain, kStillOutputDomain, box, true), place.x, place.y);
        sBTRect r = FindCommonRect(place, seen);
        // The limit is given relative to the rectangle found so far, hence the shift by r's own
        // corner.
        if (gdcValid && d.tileGDCNow)
            r = FindCommonRect(r, moved(fc.gdcValidRect, r.x, r.y));
        // A non-empty rectangle in this slot is also how BESReplaySetup recognises a still's
        // record.
        out.validRect[kStillValidRect] = ValidRectOf(r);
        return;
    }
    if (d.out[0].En) {
        const sAlgoControlOutput& o = d.out[0];
        const sBTRect mapped = map(kColourDomain, kMainOutputDomain, box, false);
        // Half the surplus of the buffer over the output, which centres the picture: a buffer 1936
        // wide with an output 1920 wide gives 8. The casts to signed keep a buffer smaller than
        // the output from wrapping to a huge value.
        const int32_t dx = (static_cast<int32_t>(o.besBufWidth) - static_cast<int32_t>(o.outW)) / 2;
        const int32_t dy =
            (static_cast<int32_t>(o.besBufHeight) - static_cast<int32_t>(o.outH)) / 2;
        // Clearing the lowest bit rounds down to even, also for negatives: 7 becomes 6 and -3
        // becomes -4.
        const int32_t ex = dx & ~1, ey = dy & ~1;
        // The box centred in the buffer, its corner on an even pixel.
        const int64_t cx = (mapped.x + dx) & ~1, cy = (mapped.y + dy) & ~1;
        const sCIspRect16& crop = out.crop;
        // The result is the overlap of the record's crop, the output's area and the centred box:
        // the largest left and top edges against the smallest right and bottom ones. With dx 8,
        // output and crop 1920 wide and a box at 100 that is 1800 wide, left is 108, right is
        // min(1920, 1928, 1908) = 1908, and the width is 1800.
        const int64_t x = std::max<int64_t>({crop.x, 0, cx});
        const int64_t y = std::max<int64_t>({crop.y, 0, cy});
        const int64_t right = std::min<int64_t>(
            {int64_t{crop.x} + crop.width, int64_t{o.outW} + ex, cx + mapped.width});
        const int64_t bottom = std::min<int64_t>(
            {int64_t{crop.y} + crop.height, int64_t{o.outH} + ey, cy + mapped.height});
        // Edges that cross mean there is no overlap; the size is then held at 0 before the
        // conversion to unsigned.
        sBTRect r{static_cast<int32_t>(x), static_cast<int32_t>(y),
                  static_cast<uint32_t>(std::max<int64_t>(right - x, 0)),
                  static_cast<uint32_t>(std::max<int64_t>(bottom - y, 0))};
        if (gdcValid && d.tileGDC[1])
            r = FindCommonRect(r, moved(fc.gdcValidRect, dx, dy));
        // Placed by the host's override, the rectangle is given in its reference frame.
        if (m.besOutOverride) {
            // Subtracting the picture's origin moves the rectangle into the reference frame, and
            // the edges are then clipped to that frame. With origin 100 and reference width 400, a
            // rectangle at 60 that is 500 wide runs from -40 to 460 and is cut to 0 to 400.
            const OverrideOf ov = OverrideOf::From(m);
            const int64_t x0 = std::max<int64_t>(int64_t{r.x} - ov.x, 0);
            const int64_t y0 = std::max<int64_t>(int64_t{r.y} - ov.y, 0);
            const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width - ov.x, ov.refWidth);
            const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height - ov.y, ov.refHeight);
            r = {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                 static_cast<uint32_t>(std::max<int64_t>(x1 - x0, 0)),
                 static_cast<uint32_t>(std::max<int64_t>(y1 - y0, 0))};
        }
        out.validRect[0] = ValidRectOf(r);
    }
    if (d.out[1].En) {
        const sAlgoControlOutput& o = d.out[1];
        const sBTRect mapped = map(kColourDomain, kSecondOutputDomain, box, false);
        const int32_t dx = (static_cast<int32_t>(o.besBufWidth) - static_cast<int32_t>(o.outW)) / 2;
        const int32_t dy =
            (static_cast<int32_t>(o.besBufHeight) - static_cast<int32_t>(o.outH)) / 2;
        // Output 1 is not cut by the record's crop. Its box is centred the same way, put on an
        // even corner, and its size is limited to the output's.
        sBTRect r{(mapped.x + dx) & ~1, (mapped.y + dy) & ~1, std::min(mapped.width, o.outW),
                  std::min(mapped.height, o.outH)};
        // In this cascade mode the limit is expressed in output 0's domain, so it is mapped to
        // output 1's domain before being shifted and intersected.
        if (d.auxSclCascadeMode == 1 && gdcValid && d.tileGDC[1])
            r = FindCommonRect(
                r,
                moved(map(kMainOutputDomain, kSecondOutputDomain, fc.gdcValidRect, false), dx, dy));
        out.validRect[1] = ValidRectOf(r);
    }
}

// Restores crops, sizes, format and chroma offsets for a replayed frame from the values in its
// host block. When it returns false the descriptor has not been touched.
bool CAlgoControlFennel::BESReplaySetup(uint64_t ch, const sFrame& f, const sMetaData& m) {
    sDescr& d = *Descr(ch);
    if (m.captureType != 5 && m.captureType != 6)
        return false;
    const std::span<uint8_t> block = HostBlockOf(f.hostMeta);
    const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    // Without the valid code the record's fields were not filled with back-end values, so none of
    // them may be used.
    if (!output || output->validCode != kBackEndValuesValid)
        return false;
    const auto* header = reinterpret_cast<const sCIspMetaDataShared*>(block.data());
    const auto rect = [](const sCIspRect16& r) { return sBTRect{r.x, r.y, r.width, r.height}; };
    const sCIspRect& still = output->validRect[kStillValidRect];
    // A non-empty still rectangle marks a still's record, whose size comes from the input
    // section's crops. Without an input section the record's own output size is used instead.
    if (input && still.width && still.height) {
        const size_t k = d.inMultiPass ? 2 : 0;
        d.besCrop[k] = d.besCropReq[k] = rect(input->outputCrop);
        // The size is held to the smaller of the two crops: an output crop 4000 wide with a zoom
        // crop 3000 wide gives 3000.
        d.out[k].outW = std::min<uint32_t>(input->outputCrop.width, input->zoomCrop.width);
        d.out[k].outH = std::min<uint32_t>(input->outputCrop.height, input->zoomCrop.height);
    } else {
        // The applied and the requested crop are set alike, because BESZoomSetup divides by the
        // requested one when it derives the zoom.
        if (input)
            d.besCrop[0] = d.besCropReq[0] =
                rect(input->cropSelector ? input->secondOutputCrop : input->outputCrop);
        d.out[0].outW = output->size.width;
        d.out[0].outH = output->size.height;
    }
    if (input)
        d.besCrop[1] = d.besCropReq[1] = rect(input->secondOutputCrop);
    // Older blocks have no extra lines in their record, so the field is not read for them and 0 is
    // used.
    d.out[0].besExtraLines = header->version >= kExtraLinesVersion ? output->extraLines : 0;
    // An unknown code leaves the output's format as it was set before.
    switch (output->formatCode) {
    case 0:
        d.out[0].outFormat = 4;
        break;
    case 1:
        d.out[0].outFormat = 0;
        break;
    case 18:
        d.out[0].outFormat = 5;
        break;
    case 27:
        d.out[0].outFormat = 1;
        break;
    default:
        break;
    }
    d.chromaOffsetA[0] = output->chromaSampleOffset[0];
    d.chromaOffsetB[0] = output->chromaSampleOffset[1];
    return true;
}

// Derives the per-axis zooms, folds in the host's override, stores the combined factors in the
// descriptor and then fills the host block. The requested and unzoomed crops in the descriptor
// must therefore be settled before the call.
void CAlgoControlFennel::BESZoomSetup(uint64_t ch, const sFrame& f, const sMetaData& m,
                                      const sBTRect& mainCrop, const sBTRect& secondCrop) {
    sDescr& d = *Descr(ch);
    // A frame without extra data is treated as a preview.
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    const bool still = flow == eImageCaptureType::Still;
    // A still is carried by output 2. This index selects the requested crop for the main zoom as
    // well as the output described in the record.
    const size_t main = still ? 2 : 0;
    // The raw domain's zoom is the front-end scaler's: its unzoomed input over its input.
    uint32_t zx = kUnitZoom, zy = kUnitZoom;
    // Without the front-end scaler the raw zoom stays at 1.0. With it, an unzoomed input 4000 wide
    // over an input 2000 wide gives 2048.
    if (d.fscl) {
        zx = Ratio(m.fsclIn1xRect.width, m.fsclInRect.width);
        zy = Ratio(m.fsclIn1xRect.height, m.fsclInRect.height);
    }
    // Each output's zoom is its unzoomed crop over the crop the host asked for.
    uint32_t ax = d.out[0].En ? Ratio(d.zoom1xCrop[0].width, d.besCropReq[main].width) : kUnitZoom;
    uint32_t ay =
        d.out[0].En ? Ratio(d.zoom1xCrop[0].height, d.besCropReq[main].height) : kUnitZoom;
    uint32_t bx = d.out[1].En ? Ratio(d.zoom1xCrop[1].width, d.besCropReq[1].width) : kUnitZoom;
    uint32_t by = d.out[1].En ? Ratio(d.zoom1xCrop[1].height, d.besCropReq[1].height) : kUnitZoom;
    // The host's override of output 0's picture within its reference frame scales both.
    if (m.besOutOverride) {
        const OverrideOf o = OverrideOf::From(m);
        // Output 1 must come first: it uses ax and ay as they are before the block below scales
        // them by the reference frame.
        if (d.out[1].En) {
            const auto scaled = [](uint32_t unzoomed, uint32_t size, uint32_t commanded,
                                   uint32_t req, uint32_t a) {
                // The unzoomed crop is first reduced by the share of the commanded size that the
                // picture fills. With 1920 unzoomed, a picture of 960 in a commanded 1920, a
                // request of 960 and a main zoom of 2048, part is 960, z is 1024 and the result is
                // 2048. A zero divisor gives 0.
                const uint64_t part = commanded ? uint64_t{unzoomed} * size / commanded : 0;
                const uint64_t z = req ? part * kUnitZoom / req : 0;
                return static_cast<uint32_t>(z * a / kUnitZoom);
            };
            bx = scaled(d.zoom1xCrop[1].width, o.width, d.cmdOutSize[0][0], d.besCropReq[1].width,
                        ax);
            by = scaled(d.zoom1xCrop[1].height, o.height, d.cmdOutSize[0][1],
                        d.besCropReq[1].height, ay);
        }
        if (d.out[0].En) {
            // A picture 960 wide in a reference frame 1920 wide halves the zoom, so 2048 becomes
            // 1024.
            ax = o.refWidth ? static_cast<uint32_t>(uint64_t{o.width} * ax / o.refWidth) : 0;
            ay = o.refHeight ? static_cast<uint32_t>(uint64_t{o.height} * ay / o.refHeight) : 0;
        }
    }
    if (!still) {
        d.besZoom[0] = Combined(ax, zx, ay, zy);
        d.besZoom[1] = Combined(bx, zx, by, zy);
    }

    const std::span<uint8_t> block =
        f.hostMeta && f.hostMeta->PlaneCount()
            ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                 f.hostMeta->PlaneSize(0))
            : std::span<uint8_t>();
    if (auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
        output && !d.inputFromMemory) {
        // A regenerated frame keeps the record it came with, but its valid rectangles are still
        // recomputed, using the crop already in that record.
        if (flow != eImageCaptureType::Regenerated)
            OutputRecordOf(d, m, main, still, *output);
        BESValidRects(ch, m, still, *output);
    }
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    if (!input)
        return;
    if (flow != eImageCaptureType::Regenerated && !d.inputFromMemory) {
        input->secondOutputCrop = Rect16(secondCrop);
        if (still) {
            // Stills report 1.0 for both outputs and the raw domain; the factors computed above
            // are not passed on for them.
            input->besZoom[0] = input->besZoom[1] = kUnitZoom;
            input->rawZoom = kUnitZoom;
        } else {
            input->rawZoom = static_cast<uint16_t>(std::min(zx, zy));
            for (size_t k = 0; k < 2; k++)
                input->besZoomCopy[k] = input->besZoom[k] = d.besZoom[k];
        }
        // BESReplaySetup reads this crop and the second output's crop back when the frame is
        // replayed.
        input->outputCrop = Rect16(mainCrop);
        if (d.inCameraGroup) {
            input->groupPos[0] = m.groupPos[0];
            input->groupPos[1] = m.groupPos[1];
        } else {
            // Outside a camera group the position is zeroed, so the block does not keep a position
            // from earlier use.
            input->groupPos[0] = input->groupPos[1] = 0;
        }
    }
    // The sizes are written for every flow that has an input section, including regenerated frames
    // and input from memory, which skip the block above.
    input->outputSize[0] = SizeOf(d.out[0]);
    input->outputSize[1] = SizeOf(d.out[1]);
}
