/*
 * Stores noise and ISO rows by sensor mode, and a small table of per-frame properties. The setters
 * check their index or count before writing, so a refused call changes nothing. RowGet merges when
 * it reads, so a later change to row 0 shows through the zeros of other rows.
 */
#include "camera/capture/sensor_characterisation.h"

#include <cstring>

int CSensorCharacterisation::NoiseModelSet(size_t mode, const sSensorNoiseModel& model) {
    if (mode >= kModes)
        return -1;
    m_rows[mode].noise = model;
    return 0;
}

int CSensorCharacterisation::IsoSet(size_t mode, uint32_t iso, uint32_t isoBase) {
    if (mode >= kModes)
        return -1;
    m_rows[mode].iso = iso;
    m_rows[mode].isoBase = isoBase;
    return 0;
}

CSensorCharacterisation::sRow CSensorCharacterisation::RowGet(size_t mode) const {
    const sRow& base = m_rows[0];
    sRow row = mode < kModes ? m_rows[mode] : base;
    for (size_t i = 0; i < 4; i++)
        if (row.noise.value[i] == 0)
            row.noise.value[i] = base.noise.value[i];
    if (row.iso == 0)
        row.iso = base.iso;
    if (row.isoBase == 0)
        row.isoBase = base.isoBase;
    return row;
}

int CCaptureFrameProperties::Set(const uint8_t* properties, const uint16_t* reflow, size_t count) {
    if (count > kFrames || (count && !properties))
        return -1;
    // Cleared before copying, so that entries past the new count, or reflow values not given, read
    // as 0.
    m_properties = {};
    m_reflow = {};
    if (count)
        std::memcpy(m_properties.data(), properties, count);
    if (count && reflow)
        std::memcpy(m_reflow.data(), reflow, count * sizeof(uint16_t));
    m_count = count;
    return 0;
}
