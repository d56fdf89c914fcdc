#pragma once

// The spot database of the structured-light projector, as the host loads it: for each pattern
// type and reference, where each of the 108 spots of each of the 20 emitter columns falls. It is
// read in place; the caller keeps the bytes unchanged while it is loaded.
//
//   u32 version (1 or 2), u32 codes (bits 0-9 probing type 0, 10-19 probing type 1),
//   u8 sections (at most 4), then per section: u32 pattern type (at most 3), u8 entries n, and n
//   entries of u16 record count L and L records of 6 bytes {u16 x32, u16 y32, u16 unused}.
// Spot j of column i is record i + f * j, f = L / 108 of the first entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace depth {

struct sSpotRecord {
    uint16_t x32;  // 1/32 pixel; 0xFFFF: no spot
    uint16_t y32;
};

class SpotDatabase {
public:
    static constexpr uint32_t kPatternTypes = 4;
    static constexpr uint32_t kMaxReferences = 27;
    static constexpr uint32_t kColumns = 20;
    static constexpr uint32_t kSpots = 108;
    static constexpr uint16_t kNoSpot = 0xFFFF;

    // Accepts or refuses the whole database; a refused one leaves none loaded.
    bool Load(std::span<const uint8_t> data);
    bool valid() const { return m_valid; }

    uint32_t ReferenceCount() const { return m_references; }
    uint32_t Codes() const { return m_codes; }
    uint32_t RecordsPerSpot() const { return m_recordsPerSpot; }
    // The index in book `probingType` of the database's code word, or -1.
    int32_t ExpectedWord(uint32_t probingType) const { return m_expectedWord[probingType & 1]; }
    bool HasSpots(uint32_t patternType, uint32_t reference) const;
    // Spot `spot` of emitter column `column`; none outside the database.
    std::optional<sSpotRecord> Spot(uint32_t patternType, uint32_t reference, uint32_t column,
                                    uint32_t spot) const;

private:
    void Clear();

    const uint8_t* m_entries[kPatternTypes][kMaxReferences] = {};
    uint32_t m_references = 0;
    uint32_t m_codes = 0;
    uint32_t m_recordsPerSpot = 0;
    int32_t m_expectedWord[2] = {-1, -1};
    bool m_valid = false;
};

// The index of the word of `book` whose bit pattern is `code`, or -1.
int32_t FindCodeWord(uint32_t book, uint32_t code);

}  // namespace depth
