#include "camera/depth/engine/spot_database.h"

#include <cstring>

#include "camera/depth/engine/data/probing_code_books.h"

namespace depth {

namespace {

constexpr size_t kRecordBytes = 6;
constexpr uint32_t kCodeBits = 0x3FF;

// A cursor over the database that never reads past its end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : m_data(data) {}
    template <typename T>
    bool Take(T& value) {
        if (m_data.size() - m_at < sizeof(T))
            return false;
        std::memcpy(&value, m_data.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return true;
    }
    bool Skip(size_t bytes) {
        if (m_data.size() - m_at < bytes)
            return false;
        m_at += bytes;
        return true;
    }
    const uint8_t* Here() const { return m_data.data() + m_at; }

private:
    std::span<const uint8_t> m_data;
    size_t m_at = 0;
};

}  // namespace

int32_t FindCodeWord(uint32_t book, uint32_t code) {
    for (int32_t w = 0; w < 32; ++w)
        if (kProbingCodeBooks[book][w] == code)
            return w;
    return -1;
}

void SpotDatabase::Clear() {
    std::memset(m_entries, 0, sizeof(m_entries));
    m_references = 0;
    m_recordsPerSpot = 0;
    m_expectedWord[0] = m_expectedWord[1] = -1;
    m_valid = false;
}

bool SpotDatabase::Load(std::span<const uint8_t> data) {
    Clear();
    auto refuse = [this] {
        Clear();
        return false;
    };
    Reader in(data);
    uint32_t version = 0;
    uint8_t sections = 0;
    if (!in.Take(version) || !in.Take(m_codes) || !in.Take(sections))
        return false;
    if ((version != 1 && version != 2) || sections > 4)
        return false;
    bool firstEntry = true;
    uint32_t previousEntries = 0;
    for (uint32_t s = 0; s < sections; ++s) {
        uint32_t patternType = 0;
        uint8_t entries = 0;
        if (!in.Take(patternType) || !in.Take(entries) || patternType >= kPatternTypes)
            return refuse();
        if (previousEntries != 0) {
            if (entries != previousEntries)
                return refuse();
        } else {
            if (entries > kMaxReferences)
                return refuse();
            m_references = entries;
        }
        for (uint32_t j = 0; j < entries; ++j) {
            uint16_t records = 0;
            if (!in.Take(records))
                return refuse();
            if (firstEntry) {
                m_recordsPerSpot = records / kSpots;
                firstEntry = false;
            }
            // Every spot of every column must lie inside its entry.
            if (records < (kSpots - 1) * m_recordsPerSpot + kColumns)
                return refuse();
            const uint8_t* first = in.Here();
            if (!in.Skip(size_t{records} * kRecordBytes))
                return refuse();
            m_entries[patternType][j] = first;
        }
        previousEntries = entries;
    }
    m_expectedWord[0] = FindCodeWord(0, m_codes & kCodeBits);
    m_expectedWord[1] = FindCodeWord(1, (m_codes >> 10) & kCodeBits);
    if (m_expectedWord[0] < 0 || m_expectedWord[1] < 0)
        return refuse();
    m_valid = true;
    return true;
}

bool SpotDatabase::HasSpots(uint32_t patternType, uint32_t reference) const {
    return m_valid && patternType < kPatternTypes && reference < m_references &&
           m_entries[patternType][reference] != nullptr;
}

std::optional<sSpotRecord> SpotDatabase::Spot(uint32_t patternType, uint32_t reference,
                                              uint32_t column, uint32_t spot) const {
    if (!HasSpots(patternType, reference) || column >= kColumns || spot >= kSpots)
        return std::nullopt;
    const uint8_t* record =
        m_entries[patternType][reference] + (column + m_recordsPerSpot * spot) * kRecordBytes;
    sSpotRecord r;
    std::memcpy(&r.x32, record, 2);
    std::memcpy(&r.y32, record + 2, 2);
    return r;
}

}  // namespace depth
