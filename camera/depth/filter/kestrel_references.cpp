/*
 * Files each reference under the row and index in its trailer, picks an entry for a temperature,
 * and turns that entry into bytes the engine can read. The table holds addresses only, so a file's
 * memory must outlive its entry. Load fills the temperatures and counts that Select works from;
 * Source then decodes the chosen entry into the caller's one buffer, or points into the file
 * itself when it is no container.
 */
#include "camera/depth/filter/kestrel_references.h"

#include <cmath>
#include <cstring>

#include "camera/depth/filter/reference_frame.h"

namespace depth {

namespace {

constexpr char kSeparatorMagic[8] = {'R', 'e', 'f', 'F', 'r', 'a', 'm', 'e'};
constexpr uint32_t kRawReferenceMinimum = 512;

// Copies the bytes out because a trailer sits at any offset, where a direct typed read could be
// misaligned.
template <typename T>
T ReadAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Temperatures come from the host and the frame: kept within what the index arithmetic holds.
float Bounded(float v) {
    // fmax would drop a NaN and return -32768, so NaN is turned into 0 first.
    if (std::isnan(v))
        return 0.0f;
    return std::fmin(std::fmax(v, -32768.0f), 32767.0f);
}

}  // namespace

bool KestrelReferences::Load(uint32_t dataType, const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < kReferenceTrailerBytes)
        return false;
    const uint8_t* trailer = data + size - kReferenceTrailerBytes;
    const uint32_t index = ReadAt<uint32_t>(trailer);
    const uint32_t row = ReadAt<uint32_t>(trailer + 4);
    // Checked at full 32-bit width, before the index is narrowed to a byte: 256 would otherwise
    // pass as 0.
    if (row >= kRows || index >= kPerRow)
        return false;
    sCPDEProcKestrelSingleRef& entry = m_entries[row][index];
    entry = {};
    entry.dataType = dataType;
    entry.data = reinterpret_cast<uintptr_t>(data);
    entry.size = size - kReferenceTrailerBytes;
    entry.trailerWord = ReadAt<uint32_t>(trailer + 16);
    entry.index = static_cast<uint8_t>(index);
    entry.temperature = static_cast<float>(ReadAt<double>(trailer + 8));
    entry.valid = 1;
    // A reload replaces its entry, so the row counts the distinct references it holds.
    uint8_t count = 0;
    for (const sCPDEProcKestrelSingleRef& e : m_entries[row])
        count = static_cast<uint8_t>(count + e.valid);
    m_counts[row] = count;
    return true;
}

// Rounds to the nearest step. With entries at 20 and 25 the step is 5, and 31 gives (11 + 2.5) =
// 13, 13 / 5 = entry 2.
uint32_t KestrelReferences::Select(uint32_t row, float temperature) const {
    row %= kRows;
    const float t0 = m_entries[row][0].temperature;
    const float t1 = m_entries[row][1].temperature;
    const auto step = static_cast<int32_t>(std::lround(Bounded(t1 - t0)));
    auto i = static_cast<int32_t>(Bounded((temperature - t0) + static_cast<float>(step) * 0.5f));
    i = step == 0 ? 0 : i / step;
    const auto n = static_cast<int16_t>(m_counts[row]);
    const auto wanted = static_cast<int16_t>(i);
    const int16_t index = n > wanted ? wanted : static_cast<int16_t>(n - 1);
    // An empty row (n - 1 = -1) and a temperature well below the first entry both end at 0, so the
    // caller must still check the entry's valid flag.
    return index < 0 ? 0 : static_cast<uint32_t>(index);
}

int ReferenceCache::Source(const sCPDEProcKestrelSingleRef& entry, sReferenceSource& source) {
    source = {};
    if (!entry.valid || entry.data == 0 || m_buffer == nullptr) {
        m_key = 0;
        return kRefTooShort;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(entry.data));
    if (m_key != 0 && entry.dataType == m_key) {
        source.address = m_buffer;
        source.length = static_cast<uint32_t>(m_size);
        return m_size;
    }
    const int result = DecodeLZ4(data, entry.size, m_buffer, m_capacity);
    // Decoding may have overwritten the buffer even when it failed, so the old key is dropped
    // before the result is looked at.
    m_key = 0;
    if (result > 0) {
        m_size = result;
        m_key = entry.dataType;
        source.address = m_buffer;
        source.length = static_cast<uint32_t>(result);
        return result;
    }
    if (result != kRefNoContainer)
        return result;
    // Not a container: the raw image, after its separator header when it has one (the decoder
    // refuses a separator header with no image behind it).
    source.raw = true;
    source.shortRaw = entry.size < kRawReferenceMinimum;
    uint32_t skip = 0;
    if (entry.size >= sizeof kSeparatorMagic &&
        std::memcmp(data, kSeparatorMagic, sizeof kSeparatorMagic) == 0) {
        // The kind is the 8 bytes after the 8 magic bytes, hence the 16.
        source.separator = entry.size >= 16 ? ReadAt<uint64_t>(data + sizeof kSeparatorMagic) : 0;
        skip = kReferenceSeparatorBytes;
        if (entry.size <= skip)
            return kRefSeparatorTruncated;
    }
    source.address = data + skip;
    source.length = entry.size - skip;
    return 0;
}

}  // namespace depth
