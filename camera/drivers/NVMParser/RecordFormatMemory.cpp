#include "camera/drivers/NVMParser/RecordFormatMemory.h"

namespace {

constexpr size_t Index(eCalRecord type) {
    return static_cast<size_t>(type);
}

struct sRecordField {
    eCalRecord type;
    uint8_t position;
};

template <size_t N>
constexpr void Place(uint8_t (&record)[kCalRecordCount], const sRecordField (&fields)[N]) {
    for (const sRecordField& field : fields)
        record[Index(field.type)] = field.position;
}

using enum eCalRecord;

constexpr sNVMHeaderLayout MakeRevision1() {
    sNVMHeaderLayout layout{.headerRevision = 1, .length = 30};
    Place(layout.record, {{kBldInfo, 6},
                          {kClrAFCal, 8},
                          {kClrShade, 12},
                          {kTvxCal, 22},
                          {kAFCal, 24},
                          {kFPDCInfo, 28}});
    layout.phasePixelGain = 18;
    layout.phasePixelXtalk = 20;
    layout.dualHeader = 26;
    return layout;
}

constexpr sNVMHeaderLayout MakeRevision2(uint8_t revision) {
    sNVMHeaderLayout layout{.headerRevision = revision, .length = 42};
    Place(layout.record, {{kBldInfo, 6},
                          {kClrAFCal, 8},
                          {kClrShade, 10},
                          {kTvxCal, 14},
                          {kTvxReCal, 16},
                          {kClrReCal, 18},
                          {kMultiBld, 20},
                          {kExt, 22},
                          {kAFCal, 24},
                          {kDistCal, 26},
                          {kMultiDPCTag, 34},
                          {kOvrdCal, 38}});
    layout.phasePixelGain = 30;
    layout.phasePixelXtalk = 32;
    layout.sensorCalAddress = 40;
    layout.tableSkip = 2;
    if (revision == 3) {
        layout.length = 46;
        layout.record[Index(kFPDCInfo)] = 44;
    }
    return layout;
}

constexpr sNVMHeaderLayout MakeRevision4() {
    sNVMHeaderLayout layout{.headerRevision = 4, .length = 51};
    Place(layout.record, {{kBldInfo, 9},
                          {kClrAFCal, 11},
                          {kClrShade, 13},
                          {kTvxCal, 17},
                          {kTvxReCal, 19},
                          {kClrReCal, 21},
                          {kMultiBld, 23},
                          {kExt, 25},
                          {kAFCal, 29},
                          {kDistCal, 31},
                          {kMultiDPCTag, 35},
                          {kTvxZCal, 37},
                          {kOvrdCal, 39},
                          {kFPDCInfo, 41}});
    layout.phasePixelGain = 43;
    layout.phasePixelXtalk = 45;
    layout.sensorCalAddress = 49;
    layout.moduleId = 4;
    layout.generation = 6;
    layout.tableSkip = 2;
    return layout;
}

constexpr sNVMHeaderLayout kHeaderLayouts[] = {MakeRevision1(), MakeRevision2(2), MakeRevision2(3),
                                               MakeRevision4()};

constexpr sNVMDualHeaderLayout MakeDualHeader() {
    sNVMDualHeaderLayout layout{.length = 16};
    Place(layout.record, {{kMultiBld, 2},
                          {kClrReCal, 6},
                          {kOvrdCal, 8},
                          {kTvxReCal, 10},
                          {kExt, 12},
                          {kDistCal, 14}});
    return layout;
}

// How each record type takes its layout revision from its first byte.
struct sRevisionRule {
    uint8_t shift;
    uint8_t mask;
};
constexpr sRevisionRule kRevisionRules[kCalRecordCount] = {
    {0, 0xFF}, {0, 0xFF}, {2, 0xFF}, {2, 0xFF}, {0, 0xFF}, {0, 0x7F}, {0, 0xFF},
    {0, 0xFF}, {0, 0xFF}, {4, 0xFF}, {0, 0xFF}, {0, 0xFF}, {0, 0xFF}, {0, 0xFF},
};

constexpr const char* kTags[kCalRecordCount] = {
    "BldInfo", "ClrAFCal", "OvrdCal",  "ClrShade", "TvxZCal",  "TvxCal",   "AFCal",
    "Ext",     "DistCal",  "TvxReCal", "ClrReCal", "FPDCInfo", "MultiBld", "MultiDPCTag",
};

}  // namespace

const sNVMDualHeaderLayout kNVMDualHeaderLayout = MakeDualHeader();

const char* CalRecordTag(eCalRecord type) {
    return Index(type) < kCalRecordCount ? kTags[Index(type)] : "";
}

const sNVMHeaderLayout* NVMHeaderLayoutFor(uint8_t headerRevision) {
    for (const sNVMHeaderLayout& layout : kHeaderLayouts) {
        if (layout.headerRevision == headerRevision)
            return &layout;
    }
    return nullptr;
}

CRecordFormatMemory::CRecordFormatMemory(std::span<const uint8_t> image) : m_image(image) {
    const sNVMHeaderLayout* layout = NVMHeaderLayoutFor(HeaderRevision());
    if (layout == nullptr || !m_image.Holds(0, layout->length))
        return;
    m_layout = layout;
    m_generation = layout->headerRevision == 1 ? 1 : 2;
    if (layout->moduleId != 0)
        m_moduleId = m_image.U16(layout->moduleId);
    if (layout->generation != 0)
        m_generation = m_image.U8(layout->generation);
    if (layout->dualHeader != 0) {
        const uint16_t offset = InImage(m_image.U16(layout->dualHeader));
        if (offset != 0)
            m_dualHeader = m_image.At(offset, kNVMDualHeaderLayout.length);
    }
}

uint16_t CRecordFormatMemory::RecordOffset(eCalRecord type) const {
    if (m_layout == nullptr || Index(type) >= kCalRecordCount)
        return 0;
    if (const uint8_t field = m_layout->record[Index(type)]; field != 0)
        return InImage(m_image.U16(field));
    if (const uint8_t field = kNVMDualHeaderLayout.record[Index(type)]; field != 0 && m_dualHeader)
        return InImage(m_dualHeader.U16(field));
    return 0;
}

CalibrationBlock CRecordFormatMemory::Record(eCalRecord type) const {
    const uint16_t offset = RecordOffset(type);
    return offset == 0 ? CalibrationBlock{} : m_image.At(offset);
}

uint8_t CRecordFormatMemory::RecordRevision(eCalRecord type) const {
    const CalibrationBlock record = Record(type);
    if (!record)
        return 0;
    const sRevisionRule rule = kRevisionRules[Index(type)];
    uint8_t revision = static_cast<uint8_t>((record.U8(0) >> rule.shift) & rule.mask);
    if (type == kClrShade && HeaderRevision() != 1)
        revision &= 0x1F;
    return revision;
}

CalibrationBlock CRecordFormatMemory::Table(uint8_t field) const {
    if (m_layout == nullptr || field == 0)
        return {};
    const uint16_t offset = InImage(m_image.U16(field));
    if (offset == 0)
        return {};
    return m_image.At(offset + m_layout->tableSkip);
}

uint16_t CRecordFormatMemory::PhasePixelXtalkAddress() const {
    return m_layout != nullptr && m_layout->headerRevision == 1
               ? m_image.U16(m_layout->phasePixelXtalk)
               : 0;
}

uint16_t CRecordFormatMemory::SensorCalAddress() const {
    return m_layout != nullptr && m_layout->sensorCalAddress != 0
               ? m_image.U16(m_layout->sensorCalAddress)
               : 0;
}
