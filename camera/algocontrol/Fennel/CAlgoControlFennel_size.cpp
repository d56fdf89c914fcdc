// The image-size set-up: the frame's size at each stage of the pipe, the regions and source sizes
// every block takes from it, and the frame's tone-mapping region and grid.

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/algocontrol/Fennel/frame_geometry.h"
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

#include <cstring>

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The front-end scaler's crop, the crop the relative fields of view are taken in.
constexpr size_t kGroupCrop = 2;
// Below this the tone mapping's statistics keep the regions of the last larger frame.
constexpr uint32_t kLtmStatsMinWidth = 544;
constexpr uint32_t kLtmStatsMinHeight = 416;
// Index of the back-end output whose crop and size give the auxiliary zoom rectangle; it selects
// the entry in both `out` and `besCrop`.
constexpr size_t kAuxOutput = 2;

// Null covers a missing buffer, one without planes and one whose first plane is too small, so a
// non-null result can be read as a whole record. The pointer refers into the buffer's own memory
// and takes no reference on it.
const sMetaData* FrameMetaOf(CBuffer* b) {
    if (!b || b->PlaneCount() == 0 || b->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(b->PlaneAddress(0));
}

// The size is held in bits 24 to 27 of the sync word, so a word of 0x02000000 gives 2. The copy
// reads those bits as a plain integer without aliasing the record's own type.
uint32_t GroupSizeOf(const sMetaData& m) {
    uint32_t word;
    std::memcpy(&word, &m.syncWord, sizeof(word));
    return word >> 24 & 0xF;
}

bool GroupChannel(uint64_t ch) {
    return ch == 0 || ch == 1 || ch == 4;
}

// Two opposite corners are enough for an upright box: c[2] is the right edge, taken from the
// top-right corner, and c[5] the bottom edge, from the bottom-left. Corners (0.1, 0.2), (0.9,
// 0.2), (0.1, 0.8), (0.9, 0.8) give {0.1, 0.2, 0.9, 0.8}.
sFovBox BoxOf(const float (&c)[8]) {
    // Corners top-left, top-right, bottom-left, bottom-right, x before y.
    return {c[0], c[1], c[2], c[5]};
}

// The thumbnail and local-histogram fields of the tone mapping's statistics for a frame size.
void TakeLtmStatsRegions(sAlgoControlChDescr& d, const sLtmBlockGeometry& g) {
    d.ltmThumbRegion[0] = g.originX;
    d.ltmThumbRegion[1] = g.originY;
    d.ltmThumbRegion[2] = g.endX;
    d.ltmThumbRegion[3] = g.endY;
    d.ltmThumbDownsample[0] = static_cast<uint16_t>(g.thumbCellWidth);
    d.ltmThumbDownsample[1] = static_cast<uint16_t>(g.thumbCellHeight);
    d.ltmThumbSize[0] = g.thumbColumns;
    d.ltmThumbSize[1] = g.thumbRows;
    d.ltmLocalHistRegion[0] = g.marginX;
    d.ltmLocalHistRegion[1] = g.marginY;
    d.ltmLocalHistRegion[2] = g.paddedEndX;
    d.ltmLocalHistRegion[3] = g.paddedEndY;
    d.ltmLocalHistBlock[0] = g.wideBlockWidth;
    d.ltmLocalHistBlock[1] = g.wideBlockHeight;
    d.ltmBlockSize[0] = g.blockWidth2;
    d.ltmBlockSize[1] = g.blockHeight2;
    d.ltmHistShift = g.areaShift;
}

// A template because the grid goes both into the descriptor's applied grid and into an
// `sLtmGridInfo`, which share these field names but not a type.
template <typename Grid>
void TakeGrid(Grid& dst, const sLtmBlockGeometry& g) {
    dst.phaseX = static_cast<int32_t>(g.phaseX);
    dst.phaseY = static_cast<int32_t>(g.phaseY);
    dst.blockWidth = static_cast<uint16_t>(g.blockWidth);
    dst.blockHeight = static_cast<uint16_t>(g.blockHeight);
}

// Keeps the low 16 bits without a range check, so 65536 would become 0.
uint16_t U16(uint32_t v) {
    return static_cast<uint16_t>(v);
}

}  // namespace

// Runs from input to output: rectangles and input size first, then the stage sizes, then the
// drivers' regions, and last the tone mapping, which needs the noise stage's size. Results go into
// the channel's descriptor as well as the drivers, because a slave's set-up later reads its
// master's descriptor. Without a descriptor or usable metadata nothing is changed, and a driver
// the channel lacks is skipped.
void CAlgoControlFennel::ImageSizeSetup(uint64_t ch, const sFrame& f) {
    sDescr* dp = Descr(ch);
    const sMetaData* mp = FrameMetaOf(f.meta);
    if (!dp || !mp)
        return;
    sDescr& d = *dp;
    const sMetaData& m = *mp;
    sFennelChannel& fc = chRegConfig[ch];
    // A frame without its extra record is treated as preview, so its input size comes from the
    // zoom crop.
    const eImageCaptureType flow = f.extra ? f.extra->flowType : eImageCaptureType::Preview;

    // The frame's kind.
    const bool slaveFrame = d.inCameraGroup && !m.isMaster;
    const bool groupChannel = GroupChannel(ch);
    const bool fullFrameGrid = (ch == 2 || slaveFrame) && (d.mpMode == 3 || d.mpMode == 4);
    // Every multi-pass frame is either a half-resolution or a full-resolution pass; a single-pass
    // frame has this flag at 0.
    d.fullResPass = d.inMultiPass && !d.halfResPass ? 1 : 0;

    // The frame's rectangles.
    d.frameRect[0] = m.sensorRegion;
    d.frameRect[2] = m.zoomCrop;
    // The origin is stored unsigned, and the still mapping for a slave casts it back to signed, so
    // an origin of -4 is still -4 when it is added to the other offsets.
    d.fsclInRect[0] = static_cast<uint32_t>(m.fsclInRect.x);
    d.fsclInRect[1] = static_cast<uint32_t>(m.fsclInRect.y);
    d.fsclInRect[2] = m.fsclInRect.width;
    d.fsclInRect[3] = m.fsclInRect.height;
    d.fsclOutWidth = m.fsclOutSize.width;
    d.fsclOutHeight = m.fsclOutSize.height;
    for (size_t k = 0; k < kBackEndOutputs; k++) {
        // The requested and the working crop start each frame equal; the auxiliary zoom further
        // down reads the working one.
        d.besCropReq[k] = d.besCrop[k] = m.besCropRect[k];
        d.besCropAux[k] = m.besCropAux[k];
    }
    // The host's override places output 0's picture, of the placement's size, in a larger
    // reference frame.
    if (m.besOutOverride) {
        d.out[0].outW = m.besOutWindow[0].width;
        d.out[0].outH = m.besOutWindow[0].height;
        d.out[0].besExtraLines = 0;
    }
    if (d.auxSclCascadeMode == 1 || (d.auxSclCascadeMode == 2 && d.tileGDC[1]))
        d.out[0].besExtraLines = 0;

    // The ISP's input.
    d.ispCropX = static_cast<int16_t>(m.ispCrop.x);
    d.ispCropY = static_cast<int16_t>(m.ispCrop.y);
    // The zoom crop is the usual input size. A still or regenerated frame that does not come from
    // memory takes the ISP crop's size instead.
    uint32_t inW = m.zoomCrop.width, inH = m.zoomCrop.height;
    if (!d.inputFromMemory &&
        (flow == eImageCaptureType::Still || flow == eImageCaptureType::Regenerated)) {
        inW = m.ispCrop.width;
        inH = m.ispCrop.height;
    }
    d.inputWidth = U16(inW);
    d.inputHeight = U16(inH);
    // A linear picture read from memory goes to the back end as it was delivered, its width a
    // whole number of 4-pixel groups.
    const bool memoryPicture =
        d.inputFromMemory && static_cast<uint32_t>(m.rawFormat.pixelFormat) == kLinearPictureFormat;
    if (memoryPicture) {
        // Clearing the two low bits rounds the width down, so 4035 becomes 4032. The size comes
        // from the extra record, and without that record both dimensions are 0.
        d.besInWidth = static_cast<uint16_t>((f.extra ? f.extra->srcWidth : 0) & ~3u);
        d.besInHeight = f.extra ? f.extra->srcHeight : 0;
    }

    // The stage sizes.
    const sStageSizes s = ComputeStageSizes({.inWidth = d.inputWidth,
                                             .inHeight = d.inputHeight,
                                             .dualRsclActive = d.dualRsclActive != 0,
                                             .dualRsclEn = d.dualRsclEn ? uint8_t{1} : uint8_t{0},
                                             .fscl = d.fscl != 0,
                                             .fsclOutWidth = U16(d.fsclOutWidth),
                                             .fsclOutHeight = U16(d.fsclOutHeight),
                                             .halfResPass = d.halfResPass ? uint8_t{1} : uint8_t{0},
                                             .fullResPass = d.fullResPass != 0,
                                             .inMultiStep = d.inMultiStep != 0,
                                             .msMode = d.msMode,
                                             .stepId = d.stepId});
    d.rawSrcWidth = s.rawSrcWidth;
    d.rawSrcHeight = s.rawSrcHeight;
    d.rawSplitWidth = s.rawSplitWidth;
    d.rawSplitHeight = s.rawSplitHeight;
    d.rawOutWidth = s.rawOutWidth;
    d.rawOutHeight = s.rawOutHeight;
    // The scaler size taken from the metadata was an input to the computation and is replaced here
    // by the computed one. Slaves read this value from their master's descriptor.
    d.fsclOutWidth = s.fsclOutWidth;
    d.fsclOutHeight = s.fsclOutHeight;
    d.msStepWidth = s.msStepWidth;
    d.msStepHeight = s.msStepHeight;
    d.procWidth = s.procWidth;
    d.procHeight = s.procHeight;

    // The raw stage's regions.
    CISPRawProcDrvFennel* raw = fc.hRawProcDrv;
    // The second black-level driver takes part only when the dual raw scaler is active, and then
    // covers the same source area as the first.
    for (size_t k = 0; k < (d.dualRsclActive ? 2u : 1u); k++)
        if (fc.hRawBLCDrv[k])
            fc.hRawBLCDrv[k]->RegionSet(0, 0, s.rawSrcWidth, s.rawSrcHeight);
    // The default optical centre is the middle of the raw output, (2016, 1512) for 4032 x 3024. A
    // centre set by the host replaces it in the blocks below, except for demosaic.
    const uint16_t cx = s.rawOutWidth / 2, cy = s.rawOutHeight / 2;
    const bool hostCentre = d.hostOptCenterSet != 0;
    const uint16_t hx = d.hostOptCenter[0], hy = d.hostOptCenter[1];
    if (raw) {
        raw->RNFRegionSet(0, 0, s.rawOutWidth, s.rawOutHeight);
        raw->RNFOptCenterSet(hostCentre ? hx : cx, hostCentre ? hy : cy);
    }
    if (fc.hLSCDrv)
        fc.hLSCDrv->RegionSet(0, 0, s.rawOutWidth, s.rawOutHeight);
    if (fc.hWBGDrv)
        fc.hWBGDrv->RegionSet(0, 0, s.rawOutWidth, s.rawOutHeight);

    // Optical centres and the raw scalers' sources.
    if (raw) {
        // Demosaic keeps the picture's middle even when the host has set a centre.
        raw->DemosaicOptCenterSet(cx, cy);
        if (hostCentre) {
            raw->CCFOptCenterSet(hx, hy);
            raw->MBNROptCenterSet(hx, hy);
        } else {
            raw->CCFOptCenterSet(cx, cy);
            // Without a host centre this block is centred on the raw processing size rather than
            // the raw output size, so the two centres differ whenever those sizes do. The mask
            // keeps the halved value within 15 bits.
            raw->MBNROptCenterSet(U16(s.procWidthRaw >> 1) & 0x7FFF,
                                  U16(s.procHeightRaw >> 1) & 0x7FFF);
        }
        // The last argument selects the scaler. Scaler 1 gets the same sizes when the dual scaler
        // is active or the strobe mode is 1.
        raw->SrcFrameSizeSet(s.rawSrcWidth, s.rawSrcHeight, s.msStepWidth, s.msStepHeight, 0);
        if (d.dualRsclActive || static_cast<uint32_t>(m.strobeMode) == 1)
            raw->SrcFrameSizeSet(s.rawSrcWidth, s.rawSrcHeight, s.msStepWidth, s.msStepHeight, 1);
    }

    // A half-resolution pass runs the multi-scale stage at the processing size.
    if (d.halfResPass && fc.hMsProcDrv) {
        fc.hMsProcDrv->SetMsProcSrcFrame(s.procWidth, s.procHeight);
        fc.hMsProcDrv->MsMBNROptCenterSet(s.procWidth >> 1, s.procHeight >> 1);
    }

    // The noise and colour stages.
    d.noiWidth = s.noiWidth;
    d.noiHeight = s.noiHeight;
    d.clrOutWidth = s.clrOutWidth;
    d.clrOutHeight = s.clrOutHeight;
    // Frame 0 has no earlier size to be compared with, so it does not report a change.
    d.sizeChanged =
        (d.noiWidth != d.lastNoiWidth || d.noiHeight != d.lastNoiHeight) && m.frameNumber != 0 ? 1
                                                                                               : 0;
    // Multi-pass frames leave the remembered size alone. A still between two equal previews may
    // itself report a change, but the preview after it does not.
    if (!d.inMultiPass) {
        d.lastNoiWidth = d.noiWidth;
        d.lastNoiHeight = d.noiHeight;
    }
    if (fc.hNoiProcDrv) {
        fc.hNoiProcDrv->CTFRegionSet(0, 0, d.noiWidth, d.noiHeight);
        fc.hNoiProcDrv->NFRegionSet(0, 0, d.noiWidth, d.noiHeight);
        fc.hNoiProcDrv->SetSrcSize(d.noiWidth, d.noiHeight);
    }
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    if (clr)
        clr->IOConfigSBM(d.noiWidth, d.noiHeight, d.clrOutWidth, d.clrOutHeight);

    // The back end's input.
    if (d.bVIOReplay) {
        // In replay the back end's source is the size of output 0 when that is enabled, otherwise
        // that of output 1. This takes precedence over the size set above for a picture read from
        // memory.
        const sAlgoControlOutput& o = d.out[0].En ? d.out[0] : d.out[1];
        d.besInWidth = U16(o.outW);
        d.besInHeight = U16(o.outH);
    } else if (!memoryPicture) {
        d.besInWidth = d.clrOutWidth;
        d.besInHeight = d.clrOutHeight;
    }
    if (fc.hBESProcDrv) {
        fc.hBESProcDrv->SetSrcSize(d.besInWidth, d.besInHeight, 0);
        fc.hBESProcDrv->SetSrcSize(d.besInWidth, d.besInHeight, 1);
    }

    // The tone mapping's region and grid and the histograms'.
    const bool lastStep = d.msMode < kMultiStepModes && d.stepId + 1 == msStepCount[d.msMode];
    // The preview form covers single-pass frames and the steps before the last of a multi-step
    // half-resolution pass. With a step count of 3, steps 0 and 1 take it and step 2 takes the
    // other branch. The range test in `lastStep` keeps the mode from indexing past the step table.
    const bool previewForm = !d.fullResPass && (!d.inMultiPass || (d.inMultiStep && !lastStep));
    const uint32_t groupSize = GroupSizeOf(m);
    const bool slaveOfGroup = slaveFrame && groupChannel;
    // Mapping needs another channel as its source, so the master channel itself is excluded even
    // when its frame is not flagged as master.
    const bool mapFromMaster = msMasterKnown && ch != masterChannel;
    // Cleared for each frame because the helpers below write it only on some of their paths;
    // otherwise an earlier frame's setting would persist.
    d.ltmBorderReplicate = 0;
    sBTRect region{0, 0, d.noiWidth, d.noiHeight};
    // This is a reference, not a copy. Writing `grid` updates the descriptor that a slave's
    // mapping reads, and a phase that a helper changes in `ltmGridApplied` reaches the driver
    // through `grid` at the end.
    auto& grid = d.ltmGridApplied;
    uint32_t histHeight = d.noiHeight;
    if (previewForm) {
        d.ltmRect = region;
        if (d.noiWidth >= kLtmStatsMinWidth && d.noiHeight >= kLtmStatsMinHeight)
            TakeLtmStatsRegions(d, CLTMComputeLTM52::GetLTMBlockSize(d.noiWidth, d.noiHeight));
        // In the preview form the histogram leaves out the bottom tenth of the picture: 1080 lines
        // give 972. Multiplying before dividing keeps the rounding loss below one line.
        histHeight = d.noiHeight * 9u / 10u;
        if (slaveOfGroup && groupSize >= 2) {
            if (mapFromMaster) {
                // The order matters: the first call stores the slave's rectangle and grid, and the
                // second moves that pair to the slave frame's own origin.
                ComputeSlavePreviewLTMSizeGridInfo(masterChannel, ch, m);
                AdjustSlavePreviewLTMSizeAndGrid(ch, m);
            } else {
                // Without a master to map from, only the mark is cleared. The slave's stored
                // rectangle and grid stay as they were and are the ones loaded below.
                d.ltmSlaveValid[0] = 0;
            }
        }
        if (slaveOfGroup) {
            region = d.slaveLtmRect;
            grid = {d.slaveLtmGrid.phaseX, d.slaveLtmGrid.phaseY, d.slaveLtmGrid.blockWidth,
                    d.slaveLtmGrid.blockHeight};
        } else {
            region = d.ltmRect;
            grid = {d.ltmGrid.phaseX, d.ltmGrid.phaseY, d.ltmGrid.blockWidth,
                    d.ltmGrid.blockHeight};
        }
    } else {
        // Starts from the channel's stored grid, so a frame that none of the branches below gives
        // a new grid does not inherit the one applied to the previous frame.
        grid = {d.ltmGrid.phaseX, d.ltmGrid.phaseY, d.ltmGrid.blockWidth, d.ltmGrid.blockHeight};
        const uint8_t half = d.halfResPass ? 1 : 0;
        if (m.isMaster) {
            // The scaler's input rectangle is relative to the zoom crop, so the origins are added
            // before halving: 100 + 20 becomes 120, or 60 in a half-resolution pass.
            region = {(m.zoomCrop.x + m.fsclInRect.x) >> half,
                      (m.zoomCrop.y + m.fsclInRect.y) >> half, m.fsclInRect.width >> half,
                      m.fsclInRect.height >> half};
            // The blocks are sized for the region just computed, not for the noise stage's output.
            TakeGrid(grid, CLTMComputeLTM52::GetLTMBlockSize(m.fsclInRect.width >> half,
                                                             m.fsclInRect.height >> half));
            // Rebasing replaces the region by the whole frame at origin 0 and moves the old origin
            // into the grid's phase, so it has to follow both computations above.
            if (fc.sizeSetupFlag || (groupChannel && d.inCameraGroup))
                AdjustMasterStillLTMSizeAndGrid(ch, m, &region);
        } else if (slaveOfGroup) {
            if (mapFromMaster) {
                // The grid's own fields are passed as outputs, so the mapped grid lands directly
                // in the descriptor. If either channel has no descriptor, region and grid keep the
                // values they had.
                ComputeSlaveStillLTMSizeGridInfo(masterChannel, ch, m, &region, &grid.blockWidth,
                                                 &grid.blockHeight, &grid.phaseX, &grid.phaseY);
            } else {
                // Slot 1 of the valid marks belongs to this branch's mapping and slot 0 to the
                // preview form's.
                d.ltmSlaveValid[1] = 0;
            }
        }
        // Comes after the mapping so that it overrides the grid chosen there; the region from
        // those branches stays.
        if (fullFrameGrid)
            TakeGrid(grid, CLTMComputeLTM52::GetLTMBlockSize(d.noiWidth, d.noiHeight));
        TakeLtmStatsRegions(d, CLTMComputeLTM52::GetLTMBlockSize(d.noiWidth, d.noiHeight));
    }
    // Origin and size become start and end corners, modulo 65536. An origin of -8 with width 1920
    // gives a start of 65528 and an end of 1912; the unsigned addition keeps that wrap well
    // defined.
    d.ltmRegion[0] = U16(static_cast<uint32_t>(region.x));
    d.ltmRegion[1] = U16(static_cast<uint32_t>(region.y));
    d.ltmRegion[2] = U16(static_cast<uint32_t>(region.x) + region.width);
    d.ltmRegion[3] = U16(static_cast<uint32_t>(region.y) + region.height);
    if (clr) {
        clr->HistRegionSet(0, 0, d.noiWidth, U16(histHeight));
        // This histogram is measured on the colour stage's output, while the other regions here
        // are in the noise stage's size.
        clr->BHistRegionSet(0, 0, d.clrOutWidth, d.clrOutHeight);
        clr->ThumbnailRegionSet(U16(d.ltmThumbRegion[0]), U16(d.ltmThumbRegion[1]),
                                U16(d.ltmThumbRegion[2]), U16(d.ltmThumbRegion[3]));
        clr->LocalHistRegionSet(U16(d.ltmLocalHistRegion[0]), U16(d.ltmLocalHistRegion[1]),
                                U16(d.ltmLocalHistRegion[2]), U16(d.ltmLocalHistRegion[3]));
        clr->GlobalHistRegionSet(0, 0, d.noiWidth, d.noiHeight);
    }

    // A slave's mapped region must lie inside the frame it processes.
    const size_t kind = d.inMultiPass ? 1 : 0;
    // A failed test clears the mark alone: the region and grid computed above are still loaded
    // into the driver. The corners are compared with the raw processing size, not with the noise
    // stage's.
    if (slaveOfGroup && d.ltmSlaveValid[kind] &&
        SlaveRegionOutside(d.ltmRegion, s.procWidthRaw, s.procHeightRaw))
        d.ltmSlaveValid[kind] = 0;

    // The region and grid in force.
    if (clr) {
        clr->LTMRegionSet(d.ltmRegion[0], d.ltmRegion[1], d.ltmRegion[2], d.ltmRegion[3]);
        clr->LTMGridConfig(grid.phaseX, grid.phaseY, grid.blockWidth, grid.blockHeight);
    }
    // A slave's preview mapping reads this from its master as a sign that the applied grid has
    // been set. It is raised even when the channel has no colour driver.
    d.ltmConfigured = 1;

    // The zoom rectangle inside the auxiliary output.
    if (d.inMultiPass) {
        const sAlgoControlOutput& o = d.out[kAuxOutput];
        const sAuxZoom z = ComputeAuxZoom(m.sensorRegion, d.besCrop[kAuxOutput], o.outW, o.outH,
                                          o.besBufWidth, o.besBufHeight, o.besExtraLines);
        d.auxZoomInCrop[0] = z.inX;
        d.auxZoomInCrop[1] = z.inY;
        d.auxZoomInCrop[2] = z.inW;
        d.auxZoomInCrop[3] = z.inH;
        d.auxZoomOutRect[0] = z.outX;
        d.auxZoomOutRect[1] = z.outY;
        d.auxZoomOutRect[2] = z.outW;
        d.auxZoomOutRect[3] = z.outH;
    } else {
        // A single-pass frame has no auxiliary zoom, which an all-zero input crop expresses. The
        // output rectangle keeps its last values.
        std::memset(d.auxZoomInCrop, 0, sizeof(d.auxZoomInCrop));
    }

    // The VIO pyramid's crop.
    const uint32_t colour = m.processing.outputColourMode;
    // Modes other than 2 and 3 get an empty crop and return early, leaving the per-kind output
    // crops untouched.
    if (colour != 2 && colour != 3) {
        d.pyrVioCrop = {};
        return;
    }
    if (d.inMultiPass) {
        const sBTRect& zoom = m.sensorRegion;
        // When the sensor region spans the full raw frame, the VIO rectangle needs neither
        // clipping nor moving.
        if (zoom.width == m.rawWidth && zoom.height == m.rawHeight) {
            d.pyrVioCrop = m.vioRect;
        } else {
            // The common rectangle is moved into the sensor region's coordinates: at x 240 with a
            // region starting at x 200, the crop starts at 40.
            sBTRect c = FindCommonRect(m.vioRect, zoom);
            c.x -= zoom.x;
            c.y -= zoom.y;
            d.pyrVioCrop = c;
        }
    } else {
        d.pyrVioCrop = m.vioPreviewRect;
    }
    d.pyrVioOutCrop[kind] = d.pyrVioCrop;
}

// Maps the master's applied grid onto the slave's preview using both channels' descriptors. The
// master's values are those its latest set-up left there, so its set-up has to run before the
// slave's for the two to describe the same moment.
void CAlgoControlFennel::ComputeSlavePreviewLTMSizeGridInfo(uint64_t master, uint64_t slave,
                                                            const sMetaData& m) {
    sDescr* md = Descr(master);
    sDescr* sd = Descr(slave);
    if (!md || !sd)
        return;
    const float r = GroupFovRatio(master, slave, m.fovRatio);
    // Unit boxes stand for fully overlapping views. They remain in use when there is no window
    // service or a query fails.
    sFovBox a{0, 0, 1, 1}, b{0, 0, 1, 1};
    if (const CProcWindowService* pw = CProcWindowService::instance) {
        float ca[8], cb[8];
        if (pw->GetRelativeFOV(slave, master, kGroupCrop, sd->curFrameId, md->curFrameId, ca, r) ==
            0)
            a = BoxOf(ca);
        // The reverse query needs the reciprocal ratio, 0.5 for a ratio of 2. A ratio of 0 skips
        // the query, which avoids the division and leaves the unit box.
        if (r != 0 && pw->GetRelativeFOV(master, slave, kGroupCrop, md->curFrameId, sd->curFrameId,
                                         cb, 1.0f / r) == 0)
            b = BoxOf(cb);
    }
    const sSlaveLtm out = ComputeSlavePreviewLtm(
        {.slaveInMaster = a,
         .masterInSlave = b,
         .slaveProcWidth = sd->procWidth,
         .slaveProcHeight = sd->procHeight,
         .slaveFsclOutWidth = sd->fsclOutWidth,
         .slaveFsclOutHeight = sd->fsclOutHeight,
         .masterFsclOutWidth = md->fsclOutWidth,
         .masterFsclOutHeight = md->fsclOutHeight,
         .masterProcWidth = md->procWidth,
         .masterProcHeight = md->procHeight,
         .masterGrid = {md->ltmGridApplied.phaseX, md->ltmGridApplied.phaseY,
                        md->ltmGridApplied.blockWidth, md->ltmGridApplied.blockHeight},
         .masterConfigured = md->ltmConfigured != 0});
    // An invalid result changes the mark alone, so the last valid rectangle and grid are kept.
    sd->ltmSlaveValid[0] = out.valid ? 1 : 0;
    if (!out.valid)
        return;
    sd->slaveLtmRect = out.rect;
    sd->slaveLtmGrid = {out.grid.phaseX, out.grid.phaseY, out.grid.blockWidth,
                        out.grid.blockHeight};
}

void CAlgoControlFennel::ComputeSlaveStillLTMSizeGridInfo(uint64_t master, uint64_t slave,
                                                          const sMetaData& m, sBTRect* region,
                                                          uint16_t* blockW, uint16_t* blockH,
                                                          int32_t* phaseX, int32_t* phaseY) {
    sDescr* md = Descr(master);
    sDescr* sd = Descr(slave);
    if (!md || !sd)
        return;
    // Marked valid ahead of the result; the caller may clear it again once it has compared the
    // region with the slave's processing size.
    sd->ltmSlaveValid[1] = 1;
    const uint8_t half = sd->halfResPass ? 1 : 0;
    sLtmGridInfo record{};
    // The grid is sized from the master's scaler input but halved by the slave's pass: 4000 x 3000
    // gives blocks for 2000 x 1500 when the slave runs at half resolution.
    TakeGrid(record, CLTMComputeLTM52::GetLTMBlockSize(md->fsclInRect[2] >> half,
                                                       md->fsclInRect[3] >> half));
    // The master's origin is the sum of its sensor region, zoom crop and scaler input offsets, for
    // example 16 + 100 + 20 = 136. It is passed at full scale, with the slave's half-resolution
    // flag alongside.
    const sSlaveStill out =
        ComputeSlaveStillLtm({.fovRatio = GroupFovRatio(master, slave, m.fovRatio),
                              .masterRawWidth = md->rawFrameWidth,
                              .masterRawHeight = md->rawFrameHeight,
                              .slaveRawWidth = sd->rawFrameWidth,
                              .slaveRawHeight = sd->rawFrameHeight,
                              .masterOriginX = md->frameRect[0].x + md->frameRect[2].x +
                                               static_cast<int32_t>(md->fsclInRect[0]),
                              .masterOriginY = md->frameRect[0].y + md->frameRect[2].y +
                                               static_cast<int32_t>(md->fsclInRect[1]),
                              .masterFsclInWidth = md->fsclInRect[2],
                              .masterFsclInHeight = md->fsclInRect[3],
                              .slaveHalfResPass = half,
                              .slaveZoom = sd->lastZoomRect,
                              .record = record});
    *region = out.region;
    *blockW = out.grid.blockWidth;
    *blockH = out.grid.blockHeight;
    *phaseX = out.grid.phaseX;
    *phaseY = out.grid.phaseY;
    sd->ltmBorderReplicate = out.borderReplicate ? 1 : 0;
}

void CAlgoControlFennel::AdjustMasterStillLTMSizeAndGrid(uint64_t ch, const sMetaData&,
                                                         sBTRect* region) {
    // The descriptor is used unchecked, so the caller must already have found it for this channel,
    // as the size set-up does.
    sDescr& d = *Descr(ch);
    const auto& g = d.ltmGridApplied;
    // Reads the region's origin, so it must run before the region is reset to the whole frame.
    // Only the phases are written back; the block sizes stay.
    const sRebasedGrid r =
        RebaseLtmGrid({g.phaseX, g.phaseY, g.blockWidth, g.blockHeight}, region->x, region->y);
    *region = {0, 0, d.noiWidth, d.noiHeight};
    d.ltmBorderReplicate = r.borderReplicate ? 1 : 0;
    d.ltmGridApplied.phaseX = r.grid.phaseX;
    d.ltmGridApplied.phaseY = r.grid.phaseY;
}

void CAlgoControlFennel::AdjustSlavePreviewLTMSizeAndGrid(uint64_t ch, const sMetaData&) {
    sDescr& d = *Descr(ch);
    // A rectangle at least as large as the frame in both directions stays as mapped. One short
    // side is enough to rebase: 1600 x 1300 against 1920 x 1080 is rebased for its width.
    if (d.slaveLtmRect.width >= d.noiWidth && d.slaveLtmRect.height >= d.noiHeight)
        return;
    const auto& g = d.slaveLtmGrid;
    const sRebasedGrid r = RebaseLtmGrid({g.phaseX, g.phaseY, g.blockWidth, g.blockHeight},
                                         d.slaveLtmRect.x, d.slaveLtmRect.y);
    // Once the phases carry the old origin, the region can be the whole frame, so the rebased grid
    // and this rectangle are valid only as a pair.
    d.slaveLtmRect = {0, 0, d.noiWidth, d.noiHeight};
    d.ltmBorderReplicate = r.borderReplicate ? 1 : 0;
    d.slaveLtmGrid.phaseX = r.grid.phaseX;
    d.slaveLtmGrid.phaseY = r.grid.phaseY;
}
