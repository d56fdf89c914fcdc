// What a sensor driver keeps for phase detection: its layout's descriptor and the module's
// calibration, decoded once the module memory is read, and handed out in every `PDAF::Sensor`.
#pragma once

#include <cstdint>
#include <span>

#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace PDAF {

class PhasePixelCalibration {
public:
    explicit PhasePixelCalibration(SensorID id) : m_descr(SensorDescr::Get(id)) {}
    ~PhasePixelCalibration();
    PhasePixelCalibration(const PhasePixelCalibration&) = delete;
    PhasePixelCalibration& operator=(const PhasePixelCalibration&) = delete;

    // Decodes the module's gain map and crosstalk blocks into the unit, which is allocated from
    // the framework heap on first use and kept. Each block may run on past the decoder's size
    // (the decoder reads its size from the start); false, and no calibration handed out, without
    // a descriptor or memory, or when a block is shorter than the decoder's size.
    bool Decode(std::span<const uint8_t> gain, std::span<const uint8_t> xtalk);
    // The bytes the descriptor's decoder reads from each block; {0, 0} without a descriptor.
    SensorUnit::BlockSizes Format() const;
    // The most phase pixels one frame carries: the cells of the descriptor's AFE window for the
    // vertical or the horizontal mode (an axis the window leaves open spans the whole array)
    // times the pixels per cell; 0 without a descriptor.
    uint32_t MaxCount(bool vertical) const;
    // The descriptor and, once decoded, the unit into a configuration's record.
    void Fill(Sensor& sensor) const {
        sensor.descr = m_descr;
        sensor.unit = m_decoded ? m_unit : nullptr;
    }

private:
    const SensorDescr* m_descr;
    SensorUnit* m_unit = nullptr;
    bool m_decoded = false;
};

}  // namespace PDAF
