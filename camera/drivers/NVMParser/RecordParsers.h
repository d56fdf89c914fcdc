// The record layouts of the record-format memory, and the tables that choose one by module,
// generation and record revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/drivers/NVMParser/RecordFormatMemory.h"
#include "camera/drivers/NVMParser/data/build_info_layouts.h"

// One row of a parser table: the layout (`variant`, the meaning of which belongs to the record
// type) used for a module id, generation and record revision.
struct sRecordParserRow {
    uint16_t moduleId;
    uint8_t generation;
    uint8_t revision;
    uint8_t variant;
};

// The table of a record type; empty for a type that has no layout here.
std::span<const sRecordParserRow> RecordParserTable(eCalRecord type);

// The row nearest the end of the table that matches, or null.
const sRecordParserRow* FindRecordParser(std::span<const sRecordParserRow> table, uint16_t moduleId,
                                         uint8_t generation, uint8_t revision);

// The bytes a record of this layout occupies from its first byte, as far as the record's own
// fields (a shading grid's size) tell; 0 when the record states an impossible size.
size_t RecordLength(eCalRecord type, uint8_t variant, const CalibrationBlock& record,
                    uint32_t cameraProject, uint32_t cameraBuild);

// Build information: the value `field` of a record-format layout (the variant is the generation)
// or of any layout of data/build_info_layouts.h; 0 for a field the layout does not hold.
uint32_t BuildInfoField(const CalibrationBlock& record, uint8_t variant, eBuildInfoField field);
uint32_t BuildInfoField(const CalibrationBlock& record, const sBuildInfoLayout& layout,
                        eBuildInfoField field);

// The multi-camera configuration and calibration posture bytes of a MultiBld layout.
uint8_t MultiBuildCameraConfig(const CalibrationBlock& record, uint8_t variant);
uint8_t MultiBuildCalibrationPosture(const CalibrationBlock& record, uint8_t variant);

// ClrAFCal layouts.
inline constexpr uint8_t kColorAFCalGeneration1 = 1;
inline constexpr uint8_t kColorAFCalH2V1 = 2;
inline constexpr uint8_t kColorAFCalH2V2 = 3;

struct sColorAFCalOffsets {
    uint8_t colour[4];  // values A, B, C, D
    uint8_t afLimit[2];
    uint8_t afPeak[3];  // 0: no such field
    uint8_t oisXFreq, oisXQ, oisYFreq, oisYQ, vcmSag;
};
const sColorAFCalOffsets& ColorAFCalOffsets(uint8_t variant);

// ClrShade layouts.
inline constexpr uint8_t kShadingFixed660 = 1;
inline constexpr uint8_t kShadingFixed884 = 2;
inline constexpr uint8_t kShadingGrid = 3;
inline constexpr uint8_t kShadingGridExtended = 4;  // a longer CRC span on one module
inline constexpr size_t kShadingTableOffset = 4;
inline constexpr size_t kShadingCrcStart = 2;

struct sShadingExtent {
    size_t tableLength;
    size_t crcLength;  // bytes from kShadingCrcStart on
};
sShadingExtent ShadingExtent(const CalibrationBlock& record, uint8_t variant,
                             uint32_t cameraProject, uint32_t cameraBuild);

// ClrReCal layouts: the offset of the AE ratio.
inline constexpr uint8_t kColorReCalV3 = 1;
inline constexpr uint8_t kColorReCalH2V1 = 2;

// FPDCInfo: the version byte, a CRC and the fourteen words of the ISP's coefficient block.
inline constexpr size_t kFPDCCrcStart = 2;
inline constexpr size_t kFPDCCrcLength = 56;

// MultiDPCTag: two lists of isolated defects, each behind its count byte.
inline constexpr size_t kHermitDefectListSize = 19;
inline constexpr size_t kD50HermitCountOffset = 4;
inline constexpr size_t kDarkHermitCountOffset = 26;
inline constexpr size_t kDarkHermitListOffset = kDarkHermitCountOffset + 1;
