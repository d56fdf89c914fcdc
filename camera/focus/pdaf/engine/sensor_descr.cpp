/*
 * Looks up sensor descriptors by id and derives from a descriptor its printed dump and its
 * phase-pixel count; the run-mode mapping stands apart. The descriptor table and the printed id
 * lines are parallel arrays indexed by SensorID, so a new sensor needs an entry at the same
 * position in both and a larger kSensorDescrCount. Get answers an id out of range with null,
 * whereas log prints UNKNOWN and goes on with the rest of the record.
 */
#include "camera/focus/pdaf/engine/sensor_descr.h"

#include "kfx/core/CLogger.h"

namespace PDAF {
namespace {

constexpr const char* kTag = "SENSORDESCR";

const SensorDescr* const kDescriptors[kSensorDescrCount] = {
    &SENSORDESCR_QZ_IMX343_1X1HVC, &SENSORDESCR_XJ_IMX353_2X1HHC,
    &SENSORDESCR_VQ_VD56G0_1x1HV,  &SENSORDESCR_ZK_IMX403_1X1HVD,
    &SENSORDESCR_QJ_IMX405_2X1HHC, &SENSORDESCR_XJ_IMX353_2X1HHC_Dogwood,
    &SENSORDESCR_JX_IMX503_1X1HVD, &SENSORDESCR_ZV_IMX714_2X1HVC,
};

// Each entry is used as a format string, so it must consume exactly a size_t and then a string.
const char* const kIdLines[kSensorDescrCount] = {
    "CH%zu %-11s id: QZ_IMX343_1x1HVC\n", "CH%zu %-11s id: XJ_IMX353_2x1HHC\n",
    "CH%zu %-11s id: VQ_VD56G0_1x1HV\n",  "CH%zu %-11s id: ZK_IMX403_1x1HVD\n",
    "CH%zu %-11s id: QJ_IMX405_2x1HHC\n", "CH%zu %-11s id: XJ_IMX353_2x1HHC_Dogwood\n",
    "CH%zu %-11s id: JX_IMX503_1x1HVD\n", "CH%zu %-11s id: ZV_IMX714_2x1HVC\n",
};

void LogOis(size_t ch, const char* axis, const char* type, const int16_t (&t)[kLattice][kLattice]) {
    CLogger::Print("CH%zu %-11s focusModel.ois%s[%s]:\n", ch, kTag, axis, type);
    // The 17 columns are written out as 12 and then 5 values, so a change of kLattice means
    // changing both formats and their arguments.
    for (int i = 0; i < kLattice; i++) {
        const int16_t* v = t[i];
        CLogger::Print(
            "CH%zu %-11s %02d:  %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d %+6d\n", ch,
            kTag, i, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
        CLogger::Print("CH%zu %-11s --:  %+6d %+6d %+6d %+6d %+6d\n", ch, kTag, v[12], v[13], v[14],
                       v[15], v[16]);
    }
}

}  // namespace

const SensorDescr* SensorDescr::Get(SensorID id) {
    if (id < 0 || id >= kSensorDescrCount)
        return nullptr;
    return kDescriptors[id];
}

void SensorDescr::log(uint64_t channel) const {
    const size_t ch = static_cast<size_t>(channel);
    if (id >= 0 && id < kSensorDescrCount)
        CLogger::Print(kIdLines[id], ch, kTag);
    else
        CLogger::Print("CH%zu %-11s id: UNKNOWN\n", ch, kTag);
    CLogger::Print("CH%zu %-11s sizeX: %5d\n", ch, kTag, sizeX);
    CLogger::Print("CH%zu %-11s sizeY: %5d\n", ch, kTag, sizeY);
    CLogger::Print("CH%zu %-11s focusLayout:\n", ch, kTag);
    // A count above kMaxRegions is cut off there rather than followed.
    for (int32_t r = 0; r < focusLayout.count && r < FocusLayout::kMaxRegions; r++) {
        const FocusLayout::Region& region = focusLayout.regions[r];
        const Grid& g = region.grid;
        CLogger::Print("CH%zu %-11s %02d: [%s] @ (%4d, %4d), %4d x %4d, [%2d, %2d]\n", ch, kTag, r,
                       PixelTypeName(region.type), g.originX, g.originY, g.countX, g.countY,
                       g.pitchX, g.pitchY);
    }
    const Grid& g = focusGrid;
    CLogger::Print("CH%zu %-11s focusGrid: (%4d, %4d), %4d x %4d, [%2d, %2d]\n", ch, kTag,
                   g.originX, g.originY, g.countX, g.countY, g.pitchX, g.pitchY);
    for (int t = 0; t < kPixelTypes; t++) {
        LogOis(ch, "X", PixelTypeName(t), focusModel[t].oisX);
        LogOis(ch, "Y", PixelTypeName(t), focusModel[t].oisY);
    }
}

int32_t SensorDescr::PhasePixelCount(int32_t width, int32_t height) const {
    // Rounds up, so a partly covered cell counts whole: at pitch 16 both ways and 2 pixels per
    // cell, a 100 x 50 window gives 7 * 4 * 2 = 56. Both pitches must be non-zero.
    const int32_t columns = (width + focusGrid.pitchX - 1) / focusGrid.pitchX;
    const int32_t rows = (height + focusGrid.pitchY - 1) / focusGrid.pitchY;
    return columns * rows * pixelsPerCell;
}

// The result is an index into distanceModel, so a caller must test for -1 before using it.
int DistanceModelSlot(int32_t runMode) {
    switch (runMode) {
    case 1:
        return 1;
    case 6:
    case 7:
        return 2;
    case 3:
    case 5:
    case 8:
        return -1;
    default:
        return 0;  // 0, 2, 4 and every mode above 8
    }
}

}  // namespace PDAF
