// The record-format calibration memory: a short header of 16-bit record offsets followed by typed
// records, each in one of several layouts chosen by its first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/drivers/NVMParser/CalibrationBlock.h"

enum class eCalRecord : uint8_t {
    kBldInfo,
    kClrAFCal,
    kOvrdCal,
    kClrShade,
    kTvxZCal,
    kTvxCal,
    kAFCal,
    kExt,
    kDistCal,
    kTvxReCal,
    kClrReCal,
    kFPDCInfo,
    kMultiBld,
    kMultiDPCTag,
    kCount,
};
inline constexpr size_t kCalRecordCount = static_cast<size_t>(eCalRecord::kCount);

const char* CalRecordTag(eCalRecord type);

// Where one header revision keeps its fields. A position of 0 means that the revision has no
// such field (bytes 0 and 1 of every image are not part of the header's fields).
struct sNVMHeaderLayout {
    uint8_t headerRevision;
    uint8_t length;  // bytes an image must hold for its header to be read at all
    uint8_t record[kCalRecordCount];
    uint8_t phasePixelGain;
    uint8_t phasePixelXtalk;
    uint8_t dualHeader;
    uint8_t sensorCalAddress;
    uint8_t moduleId;    // 0: module id 0xFFFF
    uint8_t generation;  // 0: generation 1 for header revision 1, 2 otherwise
    uint8_t tableSkip;   // bytes in front of the phase-pixel tables
};

// Null for a header revision outside 1-4.
const sNVMHeaderLayout* NVMHeaderLayoutFor(uint8_t headerRevision);

// The record positions that the dual header of header revision 1 adds.
struct sNVMDualHeaderLayout {
    uint8_t length;
    uint8_t record[kCalRecordCount];
};
extern const sNVMDualHeaderLayout kNVMDualHeaderLayout;

inline constexpr uint16_t kCalAnyModule = 0xFFFF;

// One image's header, read once. Every record it names is checked against the image: an offset
// past the image is an absent record, and so is every record of an image too short for its header.
class CRecordFormatMemory {
public:
    static constexpr size_t kHeaderRevisionOffset = 2;

    explicit CRecordFormatMemory(std::span<const uint8_t> image);

    // False for a blank, unknown or truncated header.
    bool Valid() const { return m_layout != nullptr; }
    uint8_t HeaderRevision() const { return m_image.U8(kHeaderRevisionOffset); }
    uint16_t ModuleId() const { return m_moduleId; }
    uint8_t Generation() const { return m_generation; }
    const CalibrationBlock& Image() const { return m_image; }

    // Offset 0, an offset outside the image and a field the layout lacks all give 0.
    uint16_t RecordOffset(eCalRecord type) const;
    // From the record's first byte to the end of the image; absent when RecordOffset is 0.
    CalibrationBlock Record(eCalRecord type) const;
    // The layout revision of a record, as its first byte gives it.
    uint8_t RecordRevision(eCalRecord type) const;

    CalibrationBlock PhasePixelGain() const {
        return Table(m_layout ? m_layout->phasePixelGain : 0);
    }
    CalibrationBlock PhasePixelXtalk() const {
        return Table(m_layout ? m_layout->phasePixelXtalk : 0);
    }
    // Header revision 1 only: the crosstalk map's offset as stored.
    uint16_t PhasePixelXtalkAddress() const;
    bool HasDualHeader() const { return static_cast<bool>(m_dualHeader); }
    uint8_t DualHeaderRevision() const { return m_dualHeader.U8(0); }
    // For an image read after another that had a dual header: its own is not used.
    void DropDualHeader() { m_dualHeader = {}; }
    uint16_t SensorCalAddress() const;

private:
    uint16_t InImage(uint16_t offset) const { return offset < m_image.Bytes().size() ? offset : 0; }
    CalibrationBlock Table(uint8_t field) const;

    CalibrationBlock m_image;
    const sNVMHeaderLayout* m_layout = nullptr;
    CalibrationBlock m_dualHeader;
    uint16_t m_moduleId = kCalAnyModule;
    uint8_t m_generation = 0;
};
