#pragma once

// The per-mode noise characterisation of a camera, as the host sets it: one row for each sensor
// configuration mode, each a noise model and two ISO values (the second is the ISO base). An
// entry left 0 in a mode's row is taken from row 0.

#include <array>
#include <cstddef>
#include <cstdint>

struct sSensorNoiseModel {
    float value[4];
};
static_assert(sizeof(sSensorNoiseModel) == 16);

class CSensorCharacterisation {
public:
    static constexpr size_t kModes = 13;

    struct sRow {
        sSensorNoiseModel noise;
        uint32_t iso;
        uint32_t isoBase;
    };
    static_assert(sizeof(sRow) == 24);

    // 0, or -1 for a mode beyond the table.
    int NoiseModelSet(size_t mode, const sSensorNoiseModel& model);
    int IsoSet(size_t mode, uint32_t iso, uint32_t isoBase);
    // The mode's row with its empty entries filled from row 0; row 0 for a mode beyond the table.
    sRow RowGet(size_t mode) const;
    void Clear() { m_rows = {}; }

private:
    std::array<sRow, kModes> m_rows{};
};

// The white-balance reflow properties of the next frames (a byte and two half-words per frame).
class CCaptureFrameProperties {
public:
    static constexpr size_t kFrames = 12;
    // 0, or -1, with nothing stored, for a count beyond the table.
    int Set(const uint8_t* properties, const uint16_t* reflow, size_t count);
    size_t Count() const { return m_count; }
    // The count goes to 0 and the entries stay: a later frame with index 0 still takes entry 0.
    void End() { m_count = 0; }
    // Entry i as last set (0 past the table, or past the count of the last `Set`).
    uint8_t Property(size_t i) const { return i < kFrames ? m_properties[i] : 0; }
    uint16_t Reflow(size_t i) const { return i < kFrames ? m_reflow[i] : 0; }

private:
    std::array<uint8_t, kFrames> m_properties{};
    std::array<uint16_t, kFrames> m_reflow{};
    size_t m_count = 0;
};
