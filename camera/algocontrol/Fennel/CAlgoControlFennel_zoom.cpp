// What the host learns of the back end with each frame: the zoom factors of outputs 0 and 1 and
// of the raw domain, the crops the scalers showed and the outputs' sizes.

#include <algorithm>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

constexpr uint32_t kUnitZoom = 1024;

// a x 1024 / b, 0 for an empty b.
uint32_t Ratio(uint32_t a, uint32_t b) {
    return b ? static_cast<uint32_t>(uint64_t{a} * kUnitZoom / b) : 0;
}

// The smaller of the two axes' products, each rounded to 1/1024.
uint16_t Combined(uint32_t x, uint32_t zx, uint32_t y, uint32_t zy) {
    const uint64_t a = (uint64_t{x} * zx + 512) >> 10;
    const uint64_t b = (uint64_t{y} * zy + 512) >> 10;
    return static_cast<uint16_t>(std::min(a, b));
}

sCIspRect16 Rect16(const sBTRect& r) {
    return {static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.width),
            static_cast<uint16_t>(r.height)};
}

sCIspSize16 SizeOf(const sAlgoControlOutput& o) {
    return o.En ? sCIspSize16{static_cast<uint16_t>(o.outW), static_cast<uint16_t>(o.outH)}
                : sCIspSize16{0, 0};
}

// The output that carries the frame as the host reads it: its format, size, extra lines, chroma
// offsets, and the part of it that shows the frame. A replayed frame's record is the host's own.
void OutputRecordOf(const sAlgoControlChDescr& d, const sMetaData& m, size_t main, bool still,
                    sCIspMetaDataSharedOutput& out) {
    const sAlgoControlOutput& o = d.out[main];
    const bool replayed = m.captureType == 5 || m.captureType == 6;
    if (!replayed) {
        out.validCode = 4;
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
    const auto scaled = [](int64_t v, uint32_t out, uint32_t in) {
        return static_cast<uint16_t>(in ? v * out / in : 0);
    };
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
    out.crop = crop;
}

}  // namespace

void CAlgoControlFennel::BESZoomSetup(uint64_t ch, const sFrame& f, const sMetaData& m,
                                      const sBTRect& mainCrop, const sBTRect& secondCrop) {
    sDescr& d = *Descr(ch);
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;
    const bool still = flow == eImageCaptureType::Still;
    const size_t main = still ? 2 : 0;
    // The raw domain's zoom is the front-end scaler's: its unzoomed input over its input.
    uint32_t zx = kUnitZoom, zy = kUnitZoom;
    if (d.fscl) {
        zx = Ratio(m.fsclIn1xRect.width, m.fsclInRect.width);
        zy = Ratio(m.fsclIn1xRect.height, m.fsclInRect.height);
    }
    // Each output's zoom is its unzoomed crop over the crop the host asked for. The host's
    // override of output 0's size does not rescale them: the frame record holds no reference
    // frame for the override.
    const uint32_t ax =
        d.out[0].En ? Ratio(d.zoom1xCrop[0].width, d.besCropReq[main].width) : kUnitZoom;
    const uint32_t ay =
        d.out[0].En ? Ratio(d.zoom1xCrop[0].height, d.besCropReq[main].height) : kUnitZoom;
    const uint32_t bx =
        d.out[1].En ? Ratio(d.zoom1xCrop[1].width, d.besCropReq[1].width) : kUnitZoom;
    const uint32_t by =
        d.out[1].En ? Ratio(d.zoom1xCrop[1].height, d.besCropReq[1].height) : kUnitZoom;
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
        output && !d.inputFromMemory && flow != eImageCaptureType::Regenerated)
        OutputRecordOf(d, m, main, still, *output);
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    if (!input)
        return;
    if (flow != eImageCaptureType::Regenerated && !d.inputFromMemory) {
        input->secondOutputCrop = Rect16(secondCrop);
        if (still) {
            input->besZoom[0] = input->besZoom[1] = kUnitZoom;
            input->rawZoom = kUnitZoom;
        } else {
            input->rawZoom = static_cast<uint16_t>(std::min(zx, zy));
            for (size_t k = 0; k < 2; k++)
                input->besZoomCopy[k] = input->besZoom[k] = d.besZoom[k];
        }
        input->outputCrop = Rect16(mainCrop);
        if (d.inCameraGroup) {
            input->groupPos[0] = m.groupPos[0];
            input->groupPos[1] = m.groupPos[1];
        } else {
            input->groupPos[0] = input->groupPos[1] = 0;
        }
    }
    input->outputSize[0] = SizeOf(d.out[0]);
    input->outputSize[1] = SizeOf(d.out[1]);
}
