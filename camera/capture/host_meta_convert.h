#pragma once

// A host metadata block that describes an earlier frame, possibly written by older firmware:
// laid out again to this filter's section table, upgraded from its format version, and turned
// into the frame record that the frame path reads, for replay and for raw reprocessing.
//
// The block comes from the host, which may rewrite it at any time: its header is read once, and
// every field is read and written only where it lies inside the block; a field beyond the
// block reads as 0 and is not written.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "camera/abi/host_metadata.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/records/sMetaData.h"

namespace host_meta {

// The byte offset of a data member in its record: a data member pointer holds exactly that in the
// C++ ABI of both targets (and -1 for a null one, which no caller passes).
template <typename Record, typename Field>
size_t FieldOffset(Field Record::* field) {
    static_assert(sizeof(field) == sizeof(std::ptrdiff_t));
    return static_cast<size_t>(std::bit_cast<std::ptrdiff_t>(field));
}

// The section a record lays out.
template <typename Record>
constexpr size_t SectionOf() {
    return static_cast<size_t>(Record::kField);
}

// The sections of a host block by their header, taken once. Fields are named by their record's
// member: `Get(&sCIspMetaDataSharedAE::analogGain)`. A reader that takes a field at another width
// than the record's (the conversions take each at the width of where it goes) names that width:
// `Get<uint16_t>(&sCIspMetaDataSharedAE::evMinusRatio)` reads the field's first two bytes.
class CHostBlock {
    template <typename As, typename Field>
    using Width = std::conditional_t<std::is_void_v<As>, Field, As>;

public:
    explicit CHostBlock(std::span<uint8_t> block);

    uint16_t Version() const { return m_version; }
    uint64_t Timestamp() const { return m_timestamp; }
    uint32_t SectionCount() const { return m_count; }
    uint32_t Offset(size_t section) const {
        return section < kHostSectionCount ? m_offset[section] : 0;
    }
    // Present: a nonzero offset inside the block.
    bool Has(size_t section) const;
    template <typename T>
    T Get(size_t section, size_t byte) const;
    template <typename T>
    void Set(size_t section, size_t byte, T value);
    // Copies `bytes` from this block's section to the same place in `to`'s, as far as both hold.
    void CopyTo(CHostBlock& to, size_t section, size_t byte, size_t bytes) const;
    // Zeroes the first `bytes` of a section, as far as the block holds them.
    void Clear(size_t section, size_t bytes);

    // By the record: a field, an element of an array field, or a field of a field.
    template <typename Record>
    bool Has() const {
        return Has(SectionOf<Record>());
    }
    template <typename As = void, typename Record, typename Field>
    Width<As, Field> Get(Field Record::* field) const {
        return Get<Width<As, Field>>(SectionOf<Record>(), FieldOffset(field));
    }
    // 0 beyond the array.
    template <typename As = void, typename Record, typename Element, size_t N>
    Width<As, Element> Get(Element (Record::*field)[N], size_t index) const {
        return index < N ? Get<Width<As, Element>>(SectionOf<Record>(),
                                                   FieldOffset(field) + index * sizeof(Element))
                         : Width<As, Element>{};
    }
    template <typename As = void, typename Record, typename Outer, typename Field>
    Width<As, Field> Get(Outer Record::* outer, Field Outer::* field) const {
        return Get<Width<As, Field>>(SectionOf<Record>(), FieldOffset(outer) + FieldOffset(field));
    }
    template <typename As = void, typename Record, typename Field>
    void Set(Field Record::* field, std::type_identity_t<Width<As, Field>> value) {
        Set(SectionOf<Record>(), FieldOffset(field), value);
    }
    // Nothing beyond the array.
    template <typename As = void, typename Record, typename Element, size_t N>
    void Set(Element (Record::*field)[N], size_t index,
             std::type_identity_t<Width<As, Element>> value) {
        if (index < N)
            Set(SectionOf<Record>(), FieldOffset(field) + index * sizeof(Element), value);
    }
    template <typename As = void, typename Record, typename Outer, typename Field>
    void Set(Outer Record::* outer, Field Outer::* field,
             std::type_identity_t<Width<As, Field>> value) {
        Set(SectionOf<Record>(), FieldOffset(outer) + FieldOffset(field), value);
    }
    // A field, or `bytes` from a field on, copied to the same place in `to`'s section.
    template <typename Record, typename Field>
    void CopyTo(CHostBlock& to, Field Record::* field, size_t bytes = sizeof(Field)) const {
        CopyTo(to, SectionOf<Record>(), FieldOffset(field), bytes);
    }
    // The whole section.
    template <typename Record>
    void CopyTo(CHostBlock& to) const {
        CopyTo(to, SectionOf<Record>(), 0, sizeof(Record));
    }
    template <typename Record>
    void Clear() {
        Clear(SectionOf<Record>(), sizeof(Record));
    }

private:
    bool Fits(size_t section, size_t byte, size_t bytes) const;
    std::span<uint8_t> m_block;
    uint16_t m_version = 0;
    uint64_t m_timestamp = 0;
    uint32_t m_count = 0;
    uint32_t m_offset[kHostSectionCount] = {};
};

// What the replay knows of the frame besides its block.
struct sReplayInputs {
    const sCImageSensorConfig* config = nullptr;  // the sensor's current one; null without
    float lineTimeUs = 0;
    bool holdInput = false;
    // The capture frame properties of the replay: a byte and a pair of bytes for each.
    uint8_t propertyBytes[12] = {};
    uint8_t propertyPairs[12][2] = {};
    uint32_t propertyCount = 0;
    uint32_t sifrOverride = 0;
    // The last flash request: its value (its u32 at 40) and its flash type.
    uint32_t flashValue = 0;
    uint8_t flashType = 0;
    bool zoomSynchronised = false;  // the last zoom update waits for synchronised frames
    // Whether the camera's lead of the exposure comes from the block: the earlier family's
    // camera 4 replays it as recorded.
    bool leadFromRecording = false;
};

struct sReplayOutputs {
    uint32_t frameRate = 0;  // 1/256 frames a second; kept when the block gives none
    uint8_t packType = 0;
    bool compressed = false;
    uint8_t compandType = 0;
    uint32_t sifrSkipRatio = 0;  // for the sensor
    uint32_t frameKind = 0;
    uint32_t propertyCount = 0;  // the replay's count after this frame
    bool versionMatches = true;
    bool propertyIndexValid = true;
};

// The frame record of a replayed frame. `out.frameRate` and `out.propertyCount` come in with
// the filter's values.
void ReplayMetaConvert(const CHostBlock& block, const sReplayInputs& in, sReplayOutputs& out,
                       sMetaData& meta);

// Copies the replayed frame's fields into its own host metadata block.
void ReplayHostCopy(const CHostBlock& input, CHostBlock& output);

struct sReprocessInputs {
    const sCImageSensorConfig* config = nullptr;  // of the frame's configuration, s0[46]
    uint8_t channel = 0;
    bool hrTable = false;  // the held lens-shading table's HR flag
    const void* pdpPreset = nullptr;
    int32_t outputFrameCounter = -1;
};
struct sReprocessOutputs {
    uint32_t outputSize = 0;  // the output size word
    int32_t outputFrameCounter = -1;
};

// The frame record of a frame that the host asks to process again; the block's local
// histograms are cleared, to be computed again.
inline constexpr size_t kLocalHistogramBytes = 6156;
void ReprocessMetaConvert(CHostBlock& block, const sReprocessInputs& in, sReprocessOutputs& out,
                          sMetaData& meta);

// The ISP gain of a reprocessed frame with its range gain taken out: the block's 32-bit total
// digital gain x 256 / `rangeGain`, held at the record's 16 bits; 0 without a range gain.
uint16_t ReprocessDigitalGain(const CHostBlock& block, uint32_t rangeGain);

// Upgrades a block from its format version in place, writing only into sections it has.
void FormatUpgrade(CHostBlock& block);

// Lays a block written with another section layout out again to `table`, which takes every
// section the block has. -1, with nothing moved, when `block` (its buffer) cannot hold the new
// layout or its header claims more sections than a block has.
int OffsetAdjust(std::span<uint8_t> block, size_t length, CHostMetaSections& table);

// Gives a block whose header has no statistics section (11) the table's place for it, or, where
// the table has the section off, the place behind the table's sections. A block too small for
// the section there keeps its header as it was.
void StatisticsPlace(std::span<uint8_t> block, const CHostMetaSections& table);

inline bool CHostBlock::Fits(size_t section, size_t byte, size_t bytes) const {
    return Has(section) && uint64_t{Offset(section)} + byte + bytes <= m_block.size();
}

template <typename T>
T CHostBlock::Get(size_t section, size_t byte) const {
    T value{};
    if (Fits(section, byte, sizeof(T)))
        std::memcpy(&value, m_block.data() + Offset(section) + byte, sizeof(T));
    return value;
}

template <typename T>
void CHostBlock::Set(size_t section, size_t byte, T value) {
    if (Fits(section, byte, sizeof(T)))
        std::memcpy(m_block.data() + Offset(section) + byte, &value, sizeof(T));
}

}  // namespace host_meta
