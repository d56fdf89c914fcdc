#include "camera/drivers/NVMParser/RecordParsers.h"

#include <algorithm>

#include "camera/drivers/NVMParser/ApsCommonCal.h"
#include "camera/drivers/NVMParser/CNVMParserDistCal.h"
#include "camera/drivers/NVMParser/CNVMParserExtCal.h"
#include "camera/drivers/NVMParser/CNVMParserTorvexCal.h"
#include "camera/drivers/NVMParser/CNVMParserTorvexReCal.h"

namespace {

using enum eCalRecord;

constexpr uint16_t kAny = kCalAnyModule;

constexpr sRecordParserRow CNVMParserBuildInfoListByModule[] = {
    {kAny, 1, 0x02, 1}, {kAny, 2, 0x01, 2}, {kAny, 2, 0x02, 2}};
constexpr sRecordParserRow CNVMParserColorAFCalListByModule[] = {
    {kAny, 1, 0x03, kColorAFCalGeneration1},
    {kAny, 1, 0x04, kColorAFCalGeneration1},
    {kAny, 1, 0x05, kColorAFCalGeneration1},
    {kAny, 2, 0x01, kColorAFCalH2V1},
    {kAny, 2, 0x02, kColorAFCalH2V2}};
// The variant is the generation; the record's first byte picks the revision's rules.
constexpr sRecordParserRow CNVMParserAPSComCalListByModule[] = {
    {kAny, 1, 0x06, 1}, {kAny, 1, 0x07, 1}, {kAny, 1, 0x08, 1}, {kAny, 1, 0x09, 1},
    {kAny, 1, 0x10, 1}, {kAny, 2, 0x01, 2}, {kAny, 2, 0x02, 2}, {kAny, 2, 0x03, 2},
    {kAny, 2, 0x07, 2}, {kAny, 2, 0x10, 2}, {kAny, 2, 0x11, 2}, {kAny, 2, 0x12, 2},
    {kAny, 2, 0x13, 2},
};
// The variant is the generation.
constexpr sRecordParserRow CNVMParserTorvexCalListByModule[] = {
    {kAny, 1, 0x04, 1}, {kAny, 1, 0x05, 1}, {kAny, 1, 0x06, 1}, {kAny, 2, 0x05, 2},
    {kAny, 2, 0x06, 2}, {kAny, 2, 0x07, 2}, {kAny, 2, 0x08, 2}, {kAny, 2, 0x09, 2},
    {kAny, 2, 0x0A, 2}, {kAny, 2, 0x10, 2}, {kAny, 2, 0x11, 2},
};
constexpr sRecordParserRow CNVMParserExtCalListByModule[] = {
    {kAny, 1, 0x02, 1}, {kAny, 2, 0x02, 2}, {kAny, 2, 0x03, 2}, {kAny, 2, 0x04, 2},
    {kAny, 2, 0x05, 2}, {kAny, 2, 0x06, 2}, {kAny, 2, 0x07, 2},
};
constexpr sRecordParserRow CNVMParserDistCalListByModule[] = {
    {kAny, 1, 0x05, 1}, {kAny, 2, 0x01, 2}, {kAny, 2, 0x02, 2}, {kAny, 2, 0x03, 2},
    {kAny, 2, 0x04, 2}, {kAny, 2, 0x06, 2}, {kAny, 2, 0x09, 2}, {kAny, 2, 0x0A, 2},
};
constexpr sRecordParserRow CNVMParserTorvexReCalListByModule[] = {{kAny, 1, 0x04, 1},
                                                                  {kAny, 2, 0x04, 1}};
constexpr sRecordParserRow CNVMParserColorShadingListByModule[] = {
    {kAny, 1, 0x21, kShadingFixed660},
    {kAny, 1, 0x22, kShadingFixed884},
    {kAny, 2, 0x01, kShadingFixed660},
    {kAny, 2, 0x02, kShadingGrid},
    {kAny, 2, 0x03, kShadingGridExtended}};
constexpr sRecordParserRow CNVMParserOverrideCalListByModule[] = {{kAny, 1, 0x02, 1},
                                                                  {kAny, 2, 0x01, 1}};
constexpr sRecordParserRow CNVMParserColorReCalListByModule[] = {{kAny, 1, 0x03, kColorReCalV3},
                                                                 {kAny, 2, 0x01, kColorReCalH2V1}};
constexpr sRecordParserRow CNVMParserFPDCListByModule[] = {{kAny, 1, 0x01, 1}, {kAny, 2, 0x01, 1}};
constexpr sRecordParserRow CNVMParserMultiDPCTaggingListByModule[] = {{kAny, 2, 0x01, 1},
                                                                      {kAny, 2, 0x02, 1}};
// The variant is the offset of the calibration posture byte.
constexpr sRecordParserRow CNVMParserMultiBuildInfoListByModule[] = {{kAny, 1, 0x01, 25},
                                                                     {kAny, 2, 0x01, 37},
                                                                     {kAny, 2, 0x02, 26},
                                                                     {kAny, 2, 0x03, 48},
                                                                     {kAny, 2, 0x04, 15}};

constexpr sColorAFCalOffsets kColorAFCalGeneration1Offsets = {
    {2, 4, 6, 8}, {10, 12}, {16, 18, 0}, 52, 54, 56, 58, 60};
constexpr sColorAFCalOffsets kColorAFCalGeneration2Offsets = {
    {2, 4, 6, 8}, {14, 16}, {20, 22, 24}, 56, 58, 60, 62, 64};

constexpr size_t kOverrideCalLength = 10;
constexpr size_t kShadingCrcSpanExtra = 640;  // the longer span covers 640 bytes more

}  // namespace

std::span<const sRecordParserRow> RecordParserTable(eCalRecord type) {
    switch (type) {
    case kBldInfo:
        return CNVMParserBuildInfoListByModule;
    case kClrAFCal:
        return CNVMParserColorAFCalListByModule;
    case kClrShade:
        return CNVMParserColorShadingListByModule;
    case kAFCal:
        return CNVMParserAPSComCalListByModule;
    case kTvxCal:
        return CNVMParserTorvexCalListByModule;
    case kExt:
        return CNVMParserExtCalListByModule;
    case kDistCal:
        return CNVMParserDistCalListByModule;
    case kTvxReCal:
        return CNVMParserTorvexReCalListByModule;
    case kOvrdCal:
        return CNVMParserOverrideCalListByModule;
    case kClrReCal:
        return CNVMParserColorReCalListByModule;
    case kMultiBld:
        return CNVMParserMultiBuildInfoListByModule;
    case kFPDCInfo:
        return CNVMParserFPDCListByModule;
    case kMultiDPCTag:
        return CNVMParserMultiDPCTaggingListByModule;
    default:
        return {};
    }
}

const sRecordParserRow* FindRecordParser(std::span<const sRecordParserRow> table, uint16_t moduleId,
                                         uint8_t generation, uint8_t revision) {
    for (size_t i = table.size(); i-- > 0;) {
        const sRecordParserRow& row = table[i];
        if (row.moduleId == moduleId && row.generation == generation && row.revision == revision)
            return &row;
    }
    return nullptr;
}

const sColorAFCalOffsets& ColorAFCalOffsets(uint8_t variant) {
    return variant == kColorAFCalGeneration1 ? kColorAFCalGeneration1Offsets
                                             : kColorAFCalGeneration2Offsets;
}

sShadingExtent ShadingExtent(const CalibrationBlock& record, uint8_t variant,
                             uint32_t cameraProject, uint32_t cameraBuild) {
    switch (variant) {
    case kShadingFixed660:
        return {660, 662};
    case kShadingFixed884:
        return {884, 886};
    default: {
        const size_t table = size_t{record.U8(2)} * record.U8(3) * 4;
        const bool extended =
            variant == kShadingGridExtended && cameraProject == 0x35 && cameraBuild == 0x50;
        return {table, table + 2 + (extended ? kShadingCrcSpanExtra : 0)};
    }
    }
}

size_t RecordLength(eCalRecord type, uint8_t variant, const CalibrationBlock& record,
                    uint32_t cameraProject, uint32_t cameraBuild) {
    switch (type) {
    case kBldInfo:
        return (variant == 1 ? kBuildInfoRecordGeneration1 : kBuildInfoRecordGeneration2).length;
    case kClrAFCal:
        return ColorAFCalOffsets(variant).vcmSag + 2u;
    case kClrShade: {
        const sShadingExtent extent = ShadingExtent(record, variant, cameraProject, cameraBuild);
        // A grid without points is no table.
        if (extent.tableLength == 0)
            return 0;
        return std::max(kShadingTableOffset + extent.tableLength,
                        kShadingCrcStart + extent.crcLength);
    }
    case kOvrdCal:
        return kOverrideCalLength;
    case kAFCal:
        return ApsCommonCalLength(variant, record.U8(0));
    case kTvxCal:
        return CNVMParserTorvexCal::Length(variant,
                                           record.U8(0) & CNVMParserTorvexCal::kRevisionMask);
    case kExt:
        return CNVMParserExtCal::Length(variant, record.U8(0));
    case kDistCal:
        return CNVMParserDistCal::Length(variant, record.U8(0));
    case kTvxReCal:
        return CNVMParserTorvexReCalBase::kLength;
    case kClrReCal:
        return variant == kColorReCalV3 ? 8 : 12;
    case kMultiBld:
        return variant + 1u;
    case kFPDCInfo:
        return kFPDCCrcStart + kFPDCCrcLength;
    case kMultiDPCTag:
        return kDarkHermitListOffset + kHermitDefectListSize;
    default:
        return 0;
    }
}

uint32_t BuildInfoField(const CalibrationBlock& record, uint8_t variant, eBuildInfoField field) {
    return BuildInfoField(
        record, variant == 1 ? kBuildInfoRecordGeneration1 : kBuildInfoRecordGeneration2, field);
}

uint32_t BuildInfoField(const CalibrationBlock& record, const sBuildInfoLayout& layout,
                        eBuildInfoField field) {
    const size_t index = static_cast<size_t>(field);
    if (index >= kBuildFieldCount)
        return 0;
    const sBuildField& f = layout.fields[index];
    if (f.width == 0)
        return 0;
    const uint64_t raw = f.bigEndian ? record.BigEndian(f.offset, f.width)
                                     : (f.width == 2 ? record.U16(f.offset) : record.U8(f.offset));
    return static_cast<uint32_t>(raw >> f.shift);
}

uint8_t MultiBuildCameraConfig(const CalibrationBlock& record, uint8_t variant) {
    return record.U8(variant == 25 ? 8 : 9);
}

uint8_t MultiBuildCalibrationPosture(const CalibrationBlock& record, uint8_t variant) {
    return record.U8(variant);
}
