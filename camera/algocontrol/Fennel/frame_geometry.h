#pragma once

// The frame's size at each stage of the pipe and the tone-mapping region a slave camera takes
// from its group master: the arithmetic of the image-size set-up, apart from the drivers it
// programs.

#include <cstdint>

#include "camera/abi/geometry.h"

namespace algocontrol::fennel {

struct sStageSizeInputs {
    uint16_t inWidth, inHeight;  // The ISP's input.
    bool dualRsclActive;         // The input is split over both raw scalers.
    uint8_t dualRsclEn;
    bool fscl;  // The front-end scaler resizes to fsclOut.
    uint16_t fsclOutWidth, fsclOutHeight;
    uint8_t halfResPass;
    bool fullResPass;
    bool inMultiStep;
    uint32_t msMode, stepId;
};

struct sStageSizes {
    uint16_t rawSrcWidth, rawSrcHeight;      // What each raw scaler reads.
    uint16_t rawSplitWidth, rawSplitHeight;  // Each raw scaler's own share.
    uint16_t rawOutWidth, rawOutHeight;
    uint16_t fsclOutWidth, fsclOutHeight;
    uint16_t msStepWidth, msStepHeight;  // The pyramid level the raw stage writes.
    uint16_t procWidth, procHeight;
    uint16_t procWidthRaw, procHeightRaw;  // Before the pyramid level is taken in.
    uint8_t colourShift;                   // The colour stage works at proc << colourShift.
    uint16_t noiWidth, noiHeight;
    uint16_t clrOutWidth, clrOutHeight;
};

sStageSizes ComputeStageSizes(const sStageSizeInputs& in);

// An LTM grid: phases in 16.16 blocks relative to the region's origin.
struct sLtmGridInfo {
    int32_t phaseX, phaseY;
    uint16_t blockWidth, blockHeight;
};

// The slave's view and the master's, each as corners in the other's normalised crop:
// left, top, right, bottom.
struct sFovBox {
    float left, top, right, bottom;
};

struct sSlaveLtmInputs {
    sFovBox slaveInMaster;  // Where the slave's crop lies in the master's.
    sFovBox masterInSlave;  // Where the master's crop lies in the slave's.
    uint16_t slaveProcWidth, slaveProcHeight;
    uint32_t slaveFsclOutWidth, slaveFsclOutHeight;
    uint32_t masterFsclOutWidth, masterFsclOutHeight;
    uint16_t masterProcWidth, masterProcHeight;
    sLtmGridInfo masterGrid;
    bool masterConfigured;
};

struct sSlaveLtm {
    bool valid;
    sBTRect rect;
    sLtmGridInfo grid;
};

sSlaveLtm ComputeSlavePreviewLtm(const sSlaveLtmInputs& in);

// A grid placed on a region at (originX, originY) placed again on the region grown to the whole
// frame from (0, 0): its start in pixels (the phase times the block, as 16 bits) less the old
// origin, back in blocks, and whether that start lies at or before the frame's edge, so that the
// border is replicated.
struct sRebasedGrid {
    sLtmGridInfo grid;
    bool borderReplicate;
};
sRebasedGrid RebaseLtmGrid(const sLtmGridInfo& grid, int32_t originX, int32_t originY);

// The field-of-view ratio between a master and a slave camera from the frame's four ratios.
float GroupFovRatio(uint64_t master, uint64_t slave, const float (&fovRatio)[4]);

// A slave's still region and grid from the master's front-end crop, placed on the slave's whole
// zoom extent. Raw sizes are each camera's; `fovRatio` the group's ratio between the two.
struct sSlaveStillInputs {
    float fovRatio;
    uint32_t masterRawWidth, masterRawHeight;
    uint32_t slaveRawWidth, slaveRawHeight;
    int32_t masterOriginX, masterOriginY;  // Zoom, ISP input and front-end crop origins summed.
    uint32_t masterFsclInWidth, masterFsclInHeight;
    uint8_t slaveHalfResPass;
    sBTRect slaveZoom;    // The slave's last zoom rectangle.
    sLtmGridInfo record;  // The block record of the master's crop (halved with the pass).
};
struct sSlaveStill {
    sBTRect region;
    sLtmGridInfo grid;
    bool borderReplicate;
};
sSlaveStill ComputeSlaveStillLtm(const sSlaveStillInputs& in);

// A mapped region (start and end corners) that a slave's frame cannot use.
bool SlaveRegionOutside(const uint16_t (&region)[4], uint16_t procWidth, uint16_t procHeight);

// The zoom rectangle placed inside the auxiliary output: what of it the output's crop keeps,
// relative to the zoom origin, and where that lands in the output buffer.
struct sAuxZoom {
    int32_t inX, inY, inW, inH;
    int16_t outX, outY, outW, outH;
};
sAuxZoom ComputeAuxZoom(const sBTRect& zoom, const sBTRect& crop, uint32_t outW, uint32_t outH,
                        uint32_t bufW, uint32_t bufH, uint32_t extraLines);

// A slave camera's refresh timer: true, with the stamp moved to `now`, once more than 250 ms of
// time code have passed since the stamp (the 32-bit difference, converted by `toMicroseconds`).
bool RefreshTimerRunsOut(int64_t* stamp, int64_t now, uint32_t (*toMicroseconds)(uint32_t));

}  // namespace algocontrol::fennel
