// The host metadata's report of what the back end made of a frame: where each output's crop
// lies on the sensor, the vision crops, the depth-map output, the lens values, the tone curve
// with the tone engine's summary, and the local tone mapping's region, grid and curves with what
// each output shows of its region. It runs after the output set-up, so that the crops the host
// block already holds are the frame's.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "platform/arithmetic.h"

using namespace algocontrol;

namespace {

// Processing-window domains.
constexpr uint32_t kSensorDomain = 0;
constexpr uint32_t kColourDomain = 4;
constexpr uint32_t kBackEndInputDomain = 5;
constexpr uint32_t kMainOutputDomain = 6;

// A frame the host hands in again with its own block.
constexpr uint32_t kCaptureFromHost = 5;

// The manual controls of the local tone mapping (`paramManual.controlMode`): its curves
// (`manualLtmMode`) and its global curve (`manualLtmGtcMode`).
constexpr size_t kManualLtm = 3;
constexpr size_t kManualLtmGtc = 4;
constexpr uint32_t kManual = 2;
// A host table has the hardware's grid.
constexpr uint16_t kManualLtmColumns = 8;
constexpr uint16_t kManualLtmRows = 6;
constexpr uint16_t kLtmCcmPoints = 27;

// Bit k of a flow's metadata request (`metaDataReq`, also `ltmExportWord`) asks for section k.
constexpr uint64_t kLtmSectionRequest = uint64_t{1} << static_cast<size_t>(eCISPMetaDataField::LTM);

// The stabilised output shows 1 / 1.1 of its crop.
constexpr double kStabilisationMargin = 1.1;

uint16_t U16(int64_t v) {
    return static_cast<uint16_t>(v);
}

sCIspRect16 Rect16(const sBTRect& r) {
    return {U16(r.x), U16(r.y), U16(r.width), U16(r.height)};
}

sBTRect RectOf(const sCIspRect16& r) {
    return {r.x, r.y, r.width, r.height};
}

sBTRect Moved(sBTRect r, int32_t dx, int32_t dy) {
    r.x += dx;
    r.y += dy;
    return r;
}

// Widths and heights no larger than the zoom rectangle's.
sBTRect LimitedTo(sBTRect r, const sBTRect& zoom) {
    r.width = std::min(r.width, zoom.width);
    r.height = std::min(r.height, zoom.height);
    return r;
}

// The rectangle shrunk around its centre by the stabilisation margin: each size divided by 1.1
// and rounded to the nearest integer (halves away from zero), the origin moved by half of what
// was taken off, rounded down.
sBTRect ShrunkForStabilisation(const sBTRect& r) {
    const auto shrink = [](uint32_t size) {
        return static_cast<uint32_t>(std::lround(static_cast<double>(size) / kStabilisationMargin));
    };
    const uint32_t w = shrink(r.width), h = shrink(r.height);
    const auto half = [](int64_t taken) { return static_cast<int32_t>(taken >> 1); };
    return {r.x + half(int64_t{r.width} - w), r.y + half(int64_t{r.height} - h), w, h};
}

sCIspRect ValidRectOf(const sBTRect& r) {
    return {static_cast<uint32_t>(std::max(r.x, 0)), static_cast<uint32_t>(std::max(r.y, 0)),
            r.width, r.height};
}

int32_t Millionths(float v) {
    return platform::SaturateCast<int32_t>(static_cast<double>(v) * 1e6);
}
int32_t Thousandths(float v) {
    return platform::SaturateCast<int32_t>(static_cast<double>(v) * 1e3);
}
int16_t Q8(float v) {
    return platform::SaturateCast<int16_t>(static_cast<double>(v) * 256);
}

template <typename Record>
const Record* RecordIn(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || !b->PlaneAddress(0) || b->PlaneSize(0) < sizeof(Record))
        return nullptr;
    return static_cast<const Record*>(b->PlaneAddress(0));
}

// Rectangles of a frame from one processing-window domain into another; empty without the
// processing-window service.
struct sFrameWindows {
    size_t ch;
    uint32_t frame;
    bool still;
    sBTRect operator()(uint32_t from, uint32_t to, const sBTRect& in) const {
        sBTRect out{};
        if (const CProcWindowService* pw = CProcWindowService::instance)
            pw->MapAbsoluteRect(ch, from, to, in, &out, frame, still);
        return out;
    }
};

// A still or a frame that the frame history regenerated was processed whole from its zoom
// rectangle.
void ReportWholeFrameInput(const sBTRect& zoom, sCIspMetaDataSharedInput& input) {
    const sCIspSize16 size{U16(zoom.width), U16(zoom.height)};
    input.frontEndCrop = {0, 0, size.width, size.height};
    input.frontEndOutputSize = size;
    input.zoomCrop = {0, 0, size.width, size.height};
}

// The depth-map output, with the size word of output 0's aspect.
void ReportDepthMap(const sAlgoControlChDescr& d, sCIspMetaDataSharedDPM& dpm) {
    const sAlgoControlOutput& o = d.out[0];
    const bool wide = uint64_t{o.outW} * 10 > uint64_t{o.outH} * 14;
    dpm.word = U16(d.dpmOut.word);
    dpm.sizeWord = U16(wide ? d.dpmOut.sizeWordWide : d.dpmOut.sizeWord);
    static_assert(sizeof(dpm.table) == sizeof(d.dpmOut.table));
    if (d.dpmOut.tableValid)
        std::memcpy(dpm.table, d.dpmOut.table, sizeof(dpm.table));
    else
        std::memset(dpm.table, 0, sizeof(dpm.table));
}

// The tone mapping's region and grid in force, and a pass's blocks at the size they have in
// output 2.
void ReportLtmGrid(const sAlgoControlChDescr& d, sCIspMetaDataSharedLTMRegion* region,
                   sCIspMetaDataSharedLTM* ltm) {
    const auto& grid = d.ltmGridApplied;
    if (region && d.ltmAutoCurve) {
        region->startX = d.ltmRegion[0];
        region->endX = d.ltmRegion[2];
        region->startY = d.ltmRegion[1];
        region->endY = d.ltmRegion[3];
        region->phaseX = grid.phaseX;
        region->phaseY = grid.phaseY;
        region->blockSize = {grid.blockWidth, grid.blockHeight};
    }
    if (!ltm)
        return;
    const auto outputBlock = [&](uint16_t block, uint32_t crop, uint32_t out) {
        const uint16_t scaled = U16(uint32_t{block} << d.SBS);
        return d.inMultiPass && out ? U16(uint64_t{scaled} * crop / out) : uint16_t{0};
    };
    ltm->outputBlockWidth = outputBlock(grid.blockWidth, d.besCrop[2].width, d.out[2].outW);
    ltm->outputBlockHeight = outputBlock(grid.blockHeight, d.besCrop[2].height, d.out[2].outH);
}

// Where the outputs' crops lie on the sensor: the zoom rectangle, the ISP's input, or the crops
// the back end showed, output 0's shrunk while stabilisation takes its margin.
void ReportCropsOnSensor(const sAlgoControlChDescr& d, const sFrameWindows& map,
                         sCIspMetaDataSharedInput& input) {
    const sBTRect& zoom = d.frameRect[0];
    sBTRect first{}, second{};
    if (d.camProcMode == 2) {
        first = second = zoom;
    } else if (d.camProcMode == 1) {
        first = second = Moved(d.frameRect[2], zoom.x, zoom.y);
    } else {
        sBTRect shown = RectOf(input.outputCrop);
        if (d.visOn && !d.inMultiPass)
            shown = ShrunkForStabilisation(shown);
        first = map(kBackEndInputDomain, kSensorDomain, shown);
        second = map(kBackEndInputDomain, kSensorDomain, RectOf(input.secondOutputCrop));
    }
    input.outputCropOnSensor = Rect16(LimitedTo(first, zoom));
    input.secondOutputCropOnSensor = Rect16(LimitedTo(second, zoom));
}

// The vision output's crop, and a pass's part of the zoom that output 2 keeps.
void ReportVisionAndStillCrops(const sAlgoControlChDescr& d, const sMetaData& m,
                               const sFrameWindows& map, sCIspMetaDataSharedInput& input) {
    const sBTRect& zoom = d.frameRect[0];
    const uint32_t colourMode = m.processing.outputColourMode;
    if (colourMode == 2 || colourMode == 3) {
        input.vioCropOnSensor = Rect16(
            d.inMultiPass ? Moved(d.pyrVioCrop, zoom.x, zoom.y)
                          : LimitedTo(map(kBackEndInputDomain, kSensorDomain, d.pyrVioCrop), zoom));
        input.vioCrop = {0, 0, U16(d.pyrVioCrop.width), U16(d.pyrVioCrop.height)};
    } else {
        input.vioCropOnSensor = {};
        input.vioCrop = {};
    }
    if (d.inMultiPass) {
        const int32_t* kept = d.auxZoomInCrop;
        input.auxCropOnSensor = {U16(kept[0] + zoom.x), U16(kept[1] + zoom.y), U16(kept[2]),
                                 U16(kept[3])};
        input.auxCrop = {0, 0, U16(kept[2]), U16(kept[3])};
    } else {
        input.auxCropOnSensor = {};
        input.auxCrop = {};
    }
}

// The lens values of the frame (its `distortion`, also `fixedBlock`), as the depth engine takes
// them.
void ReportLensValues(const sDistortionMetaData& g, sCIspMetaDataSharedPDE& pde) {
    pde.focalLength = Thousandths(g.focalLength);
    pde.ratio = Millionths(g.ratio);
    pde.opticalCentre[0] = Millionths(g.opticalCentre.x);
    pde.opticalCentre[1] = Millionths(g.opticalCentre.y);
    pde.distortionCentre[0] = Millionths(g.distortionCentre.x);
    pde.distortionCentre[1] = Millionths(g.distortionCentre.y);
    pde.pixelSizeMm = Millionths(g.pixelSizeMm);
    pde.uncorrectedCentre[0] = Millionths(g.uncorrectedCentre.x);
    pde.uncorrectedCentre[1] = Millionths(g.uncorrectedCentre.y);
    pde.correctionScale = Millionths(g.correctionScale);
    pde.postureOffset[0] = Millionths(g.postureOffset.x);
    pde.postureOffset[1] = Millionths(g.postureOffset.y);
    for (size_t i = 0; i < std::size(pde.gravity); i++)
        pde.gravity[i] = Millionths(g.gravity[i]);
    pde.lensWord = g.lensWord;
}

// Output 0's crop as the tone mapping's region is cut to it: a pass's part of the zoom that
// output 2 keeps, or the crop less the stabilisation margin; with the host's placement of output
// 0, only its window of the reference frame, scaled into the crop.
sBTRect MainCropShown(const sAlgoControlChDescr& d, const sMetaData& m) {
    const sBTRect& zoom = d.frameRect[0];
    sBTRect crop = d.besCrop[0];
    if (d.inMultiPass)
        crop = Moved(FindCommonRect(d.besCrop[2], zoom), -zoom.x, -zoom.y);
    else if (d.visOn)
        crop = ShrunkForStabilisation(crop);
    const sBTSize& ref = m.besOutSize[0];
    if (!m.besOutOverride || !ref.width || !ref.height)
        return crop;
    const sBTRect& w = m.besOutWindow[0];
    const auto scaled = [](int64_t v, uint32_t to, uint32_t from) { return v * to / from; };
    const sBTRect window{static_cast<int32_t>(crop.x + scaled(w.x, crop.width, ref.width)),
                         static_cast<int32_t>(crop.y + scaled(w.y, crop.height, ref.height)),
                         static_cast<uint32_t>(scaled(w.width, crop.width, ref.width)),
                         static_cast<uint32_t>(scaled(w.height, crop.height, ref.height))};
    return FindCommonRect(crop, window);
}

// What outputs 0 and 1 and the vision output show of the local tone mapping's region, on the
// sensor: the region cut to each crop, and for outputs 0 and 1 to where the tile correction's
// output (`tileOutRect`, `tileOutEn`) keeps the picture.
void ReportLtmRegionShown(const sAlgoControlChDescr& d, const sMetaData& m,
                          const sFrameWindows& map, const sBTRect& tileOutRect,
                          float maxGDCStrength, sCIspMetaDataSharedOutput& output) {
    const sBTRect& zoom = d.frameRect[0];
    const sBTRect box{d.ltmRegion[0], d.ltmRegion[1],
                      static_cast<uint32_t>(std::max(d.ltmRegion[2] - d.ltmRegion[0], 0)),
                      static_cast<uint32_t>(std::max(d.ltmRegion[3] - d.ltmRegion[1], 0))};
    const sBTRect onSensor = map(kColourDomain, kSensorDomain, box);
    const bool tileOut = d.tileGDCNow && tileOutRect.width && tileOutRect.height;
    const sBTRect tile = tileOut ? map(kMainOutputDomain, kSensorDomain, tileOutRect) : sBTRect{};
    const auto shown = [&](const sBTRect& crop, bool throughTile) {
        sBTRect r = FindCommonRect(onSensor, map(kBackEndInputDomain, kSensorDomain, crop));
        if (throughTile && tileOut)
            r = FindCommonRect(r, tile);
        return ValidRectOf(LimitedTo(r, zoom));
    };
    output.ltmRegion[0] =
        d.out[0].En || d.inMultiPass ? shown(MainCropShown(d, m), true) : sCIspRect{};
    output.ltmRegion[1] = d.out[1].En ? shown(d.besCrop[1], true) : sCIspRect{};
    output.ltmRegion[2] = d.YCCEn ? shown(d.pyrVioCrop, false) : sCIspRect{};
    output.tileOutEn = d.tileGDCNow;
    output.maxGDCStrength = maxGDCStrength;
}

}  // namespace

void CAlgoControl::UpdateHostMetaDataOutputs(size_t ch, const sMetaData* m,
                                             std::span<uint8_t> block,
                                             const sFrameExtraInfo* extra) {
    if (ch >= m_channelCountAll || !m)
        return;
    sDescr& d = pChDescr[ch];
    const sHostMetaGeneration gen = HostMetaGenerationGet(ch);
    const eImageCaptureType flowType = extra ? extra->flowType : eImageCaptureType::Preview;
    const bool still = flowType == eImageCaptureType::Still;
    const sFrameWindows map{ch, m->frameNumber, d.inMultiPass != 0};

    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block);
    auto* region = HostSectionGet<sCIspMetaDataSharedLTMRegion>(block);
    auto* colour = HostSectionGet<sCIspMetaDataSharedColor>(block);
    auto* ltm = HostSectionGet<sCIspMetaDataSharedLTM>(block);

    if (input && (still || flowType == eImageCaptureType::Regenerated))
        ReportWholeFrameInput(d.frameRect[0], *input);
    if (auto* dpm = HostSectionGet<sCIspMetaDataSharedDPM>(block))
        ReportDepthMap(d, *dpm);
    // A still of multi-pass mode 3 or 4 was given its pass's local curves in its block already:
    // they stay as the pass wrote them.
    const bool passWroteLtm = d.multiPassSeq && (d.mpMode == 3 || d.mpMode == 4);
    // Only a frame the host hands in brings a table of the host's own.
    if (ltm && m->captureType != kCaptureFromHost && !passWroteLtm)
        ltm->valid = 0;
    ReportLtmGrid(d, region, ltm);
    ExportLocalToneCurves(d, *m, gen, still, passWroteLtm, ltm, colour,
                          HostSectionGet<sCIspMetaDataSharedAWB>(block), region);
    ReportToneCurve(d, *m, gen, colour, HostSectionGet<sCIspMetaDataSharedToneCurve>(block),
                    output);
    if (input)
        ReportCropsOnSensor(d, map, *input);
    if (auto* pde = HostSectionGet<sCIspMetaDataSharedPDE>(block))
        ReportLensValues(m->distortion, *pde);
    if (input)
        ReportVisionAndStillCrops(d, *m, map, *input);
    if (output)
        ReportLtmRegionShown(d, *m, map, gen.tileOutRect, gen.maxGDCStrength, *output);
}

void CAlgoControl::ExportLocalToneCurves(sDescr& d, const sMetaData& m,
                                         const sHostMetaGeneration& gen, bool still,
                                         bool passWroteLtm, sCIspMetaDataSharedLTM* ltm,
                                         sCIspMetaDataSharedColor* colour,
                                         sCIspMetaDataSharedAWB* awb,
                                         sCIspMetaDataSharedLTMRegion* region) {
    if (passWroteLtm)
        return;
    const sLTMMetaDataBuffer* r = RecordIn<sLTMMetaDataBuffer>(d.ltmSelBuf);
    if (!r) {
        if (colour)
            std::memset(colour->ltmHistogram, 0, sizeof(colour->ltmHistogram));
        return;
    }
    const bool manualLtm = d.paramManual.controlMode[kManualLtm] == kManual;
    const bool manualGtc = d.paramManual.controlMode[kManualLtmGtc] == kManual;
    const bool asked = (d.metaDataReq[still ? 1 : 0] & kLtmSectionRequest) != 0;
    if (ltm && (asked || d.inputFromMemory || manualLtm || manualGtc)) {
        const bool ccm = manualLtm ? gen.manualLtmCcm != 0 : r->spatialCcm != 0;
        const uint16_t points = ccm ? kLtmLocalPoints + kLtmCcmPoints : kLtmLocalPoints;
        uint16_t columns = r->columns, rows = r->rows;
        uint32_t stride = r->rowStride;
        // A host table (`manualLtmTable`), from the LTMAux buffer it was copied into; its stride
        // and colour-matrix flag are `manualLtmStride` and `manualLtmCcm`.
        std::span<const uint8_t> table(r->cells, sizeof(r->cells));
        if (manualLtm) {
            columns = kManualLtmColumns;
            rows = kManualLtmRows;
            stride = gen.manualLtmStride;
            const CBuffer* host = d.ltmManualBuf;
            table =
                host && host->PlaneCount() && host->PlaneAddress(0)
                    ? std::span<const uint8_t>(static_cast<const uint8_t*>(host->PlaneAddress(0)),
                                               host->PlaneSize(0))
                    : std::span<const uint8_t>();
        }
        ltm->valid = manualLtm ? 1 : r->valid;
        ltm->blockColumns = columns;
        ltm->blockRows = rows;
        ltm->blockPoints = static_cast<int16_t>(columns);
        ltm->rows = rows;
        ltm->rowStride = U16(stride);
        ltm->pointsPerBlock =
            static_cast<int16_t>(ccm ? kLtmLocalPoints + kLtmCcmPoints : kLtmLocalPoints);
        ltm->curvePoints = kLtmLocalPoints;
        ltm->ccmPoints = ccm ? kLtmCcmPoints : 0;
        std::memset(ltm->margins, 0, sizeof(ltm->margins));
        ltm->strided = d.ltmMetaDataEn;
        ltm->gain = Q8(r->statGain);
        ltm->exposure = r->exposureStamp;
        ltm->flashGain = U16(m.flash.flashGain);
        ltm->ratio = Q8(r->ltmRatio);
        ltm->outScaleInCurve = r->outScaleInCurve;
        if (manualLtm || r->valid) {
            ltm->sequence = r->frameNumber;
            // The table whole with its stride, or row by row without it. One that does not fit
            // the section or its source is left out and the section says so.
            const uint64_t rowBytes = uint64_t{columns} * points * 2;
            const uint64_t whole = uint64_t{stride} * rows;
            bool fits;
            if (d.ltmMetaDataEn) {
                fits = whole <= sizeof(ltm->table) && whole <= table.size();
                if (fits)
                    std::memcpy(ltm->table, table.data(), whole);
            } else {
                fits = rowBytes * rows <= sizeof(ltm->table) &&
                       (rows == 0 || (rows - 1) * uint64_t{stride} + rowBytes <= table.size());
                for (uint32_t row = 0; fits && row < rows; row++)
                    std::memcpy(ltm->table + row * rowBytes, table.data() + size_t{row} * stride,
                                rowBytes);
            }
            if (!fits)
                ltm->valid = 0;
            std::memcpy(ltm->globalCurve, manualGtc ? d.paramManual.ltmGtc : r->globalCurve,
                        sizeof(ltm->globalCurve));
        }
    }
    if (colour && r->valid) {
        static_assert(sizeof(colour->ltmHistogram) == sizeof(r->meanLocalCurve));
        colour->ltmFrameBits = r->historyWord;
        colour->ltmHistogramValid = r->valid;
        std::memcpy(colour->ltmHistogram, r->meanLocalCurve, sizeof(colour->ltmHistogram));
    }
    if (awb)
        awb->ltmGamutBoundary = r->gamutBoundaryRatio;
    if (region && d.ltmAutoCurve)
        region->curveWord = r->frameInfo;
}

void CAlgoControl::ReportToneCurve(sDescr& d, const sMetaData& m, const sHostMetaGeneration& gen,
                                   sCIspMetaDataSharedColor* colour,
                                   sCIspMetaDataSharedToneCurve* summary,
                                   sCIspMetaDataSharedOutput* output) {
    if (d.inputFromMemory) {
        // A frame handed in again reports the curve it was given.
        CBuffer* b = d.toneCurveBuf;
        if (colour && b && b->PlaneCount() && b->PlaneAddress(0) &&
            b->PlaneSize(0) >= sizeof(colour->toneCurve))
            std::memcpy(colour->toneCurve, b->PlaneAddress(0), sizeof(colour->toneCurve));
        return;
    }
    const sToneCurveMetaData* own = RecordIn<sToneCurveMetaData>(d.toneCurveBuf);
    if (colour) {
        if (d.toneCurvePtr && !gen.gammaBypassed) {
            std::memcpy(colour->toneCurve, d.toneCurvePtr, sizeof(colour->toneCurve));
            colour->sqrtToneCurve = d.sqrtToneCurveNow;
        } else {
            std::memset(colour->toneCurve, 0, sizeof(colour->toneCurve));
            colour->sqrtToneCurve = 0;
        }
    }
    // A slave of the camera group reports the tone engine's record of its master's frame
    // (`groupToneCurve`).
    const sToneCurveMetaData* t = own;
    if (d.inCameraGroup && m.isMaster) {
        groupToneRecordValid = own != nullptr;
        if (own)
            groupToneRecord = *own;
    } else if (d.inCameraGroup) {
        t = groupToneRecordValid ? &groupToneRecord : nullptr;
    }
    if (summary && d.bUseLtmRgbGTC) {
        // The curve comes from the local tone mapping's RGB curve, not the tone engine.
        *summary = {};
        summary->suspended = (d.config >> 3) & 1;
        return;
    }
    if (!t)
        return;
    if (summary && t->hostValid)
        *summary = t->host;
    if (output && (t->histogram.header & 0xFF) != 0)
        output->histogram = t->histogram;
    if (colour)
        colour->toneCurveFrameBits = t->frameInfo;
}
