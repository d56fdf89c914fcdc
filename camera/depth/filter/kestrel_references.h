#pragma once

// The structured-light references the host loads: a table of 5 rows (one per projector
// sub-mode) of 27 entries, each a data file left in place in shared memory, the choice of an
// entry for a projector temperature, and the cache that keeps one reference decoded.
//
// A reference data file is a container (reference_frame.h) or a raw image followed by a 20-byte
// trailer, little-endian: u32 entry index (0 to 26), u32 row (0 to 4), f64 temperature, u32 word.

#include <cstddef>
#include <cstdint>

// One loaded reference.
struct sCPDEProcKestrelSingleRef {
    uint32_t dataType;  // the file's type (0x100-0x1FF); the key of the decoded-reference cache
    uint8_t reserved04[4];
    uint64_t data;         // address of the file
    uint32_t size;         // file size without its trailer
    uint32_t trailerWord;  // the trailer's last word, as it came
    uint8_t index;         // entry within the row
    uint8_t reserved19[3];
    float temperature;  // projector temperature of the reference, degrees C
    uint8_t valid;
    uint8_t reserved21[7];
};
static_assert(sizeof(sCPDEProcKestrelSingleRef) == 40);
static_assert(offsetof(sCPDEProcKestrelSingleRef, temperature) == 28);

namespace depth {

inline constexpr size_t kReferenceTrailerBytes = 20;

class KestrelReferences {
public:
    static constexpr uint32_t kRows = 5;
    static constexpr uint32_t kPerRow = 27;
    static constexpr uint32_t kNone = 255;

    // Takes the file into the entry its trailer names, replacing what was there. False, and
    // nothing kept, for a file without a whole trailer or naming an entry outside the table.
    bool Load(uint32_t dataType, const uint8_t* data, uint32_t size);
    const sCPDEProcKestrelSingleRef& Entry(uint32_t row, uint32_t index) const {
        return m_entries[row % kRows][index % kPerRow];
    }
    // The number of distinct references loaded into `row`.
    uint32_t Count(uint32_t row) const { return m_counts[row % kRows]; }
    // The entry of `row` for a projector at `temperature`: by the step between the row's first
    // two entries, clamped to the references loaded.
    uint32_t Select(uint32_t row, float temperature) const;

private:
    sCPDEProcKestrelSingleRef m_entries[kRows][kPerRow] = {};
    uint8_t m_counts[kRows] = {};
};

// Where the engine reads a reference from.
struct sReferenceSource {
    const uint8_t* address = nullptr;
    uint32_t length = 0;
    bool raw = false;        // the file's own bytes, not a decoded copy
    bool shortRaw = false;   // a raw image of fewer than 512 bytes
    uint64_t separator = 0;  // the kind of a raw image's separator header
};

// Keeps the last decoded reference in the caller's buffer.
class ReferenceCache {
public:
    ReferenceCache(uint8_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    // The source of `entry`: its decoded copy (decoding it unless it is the one kept), or the
    // raw image in place. Positive or 0 on success (the decoded size, 0 for a raw image), else
    // the decoder's code (reference_frame.h); the cache is then empty.
    int Source(const sCPDEProcKestrelSingleRef& entry, sReferenceSource& source);
    uint32_t Key() const { return m_key; }
    int32_t DecodedSize() const { return m_size; }
    void Forget() { m_key = 0; }

private:
    uint8_t* m_buffer;
    size_t m_capacity;
    uint32_t m_key = 0;
    int32_t m_size = 0;
};

}  // namespace depth
