#include "camera/focus/pdaf/engine/phase_calibration.h"

#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace PDAF {

PhasePixelCalibration::~PhasePixelCalibration() {
    _kfxFree(m_unit);
}

SensorUnit::BlockSizes PhasePixelCalibration::Format() const {
    return m_descr != nullptr ? SensorUnit::FormatOf(*m_descr) : SensorUnit::BlockSizes{0, 0};
}

uint32_t PhasePixelCalibration::MaxCount(bool vertical) const {
    if (m_descr == nullptr)
        return 0;
    const FocusTuning::AfeWindow& window = m_descr->tuning.afeWindow[vertical ? 1 : 0];
    const int32_t width = window.width > 0 ? window.width : m_descr->sizeX;
    const int32_t height = window.height > 0 ? window.height : m_descr->sizeY;
    return static_cast<uint32_t>(m_descr->PhasePixelCount(width, height));
}

bool PhasePixelCalibration::Decode(std::span<const uint8_t> gain, std::span<const uint8_t> xtalk) {
    m_decoded = false;
    if (m_descr == nullptr)
        return false;
    if (m_unit == nullptr)
        m_unit = static_cast<SensorUnit*>(_kfxMalloc(sizeof(SensorUnit)));
    if (m_unit == nullptr)
        return false;
    // The module's tables are views from their offsets to the end of its memory: each holds the
    // family's block at its start, and a view shorter than the block is refused whole.
    const SensorUnit::BlockSizes format = Format();
    if (gain.size() >= format.gain)
        gain = gain.first(format.gain);
    if (xtalk.size() >= format.xtalk)
        xtalk = xtalk.first(format.xtalk);
    m_decoded = SensorUnit::Decode(*m_descr, gain.data(), static_cast<uint32_t>(gain.size()),
                                   xtalk.data(), static_cast<uint32_t>(xtalk.size()), *m_unit);
    if (!m_decoded)
        KFX_WARN_ALWAYS("phase-pixel calibration refused: gain %zu, crosstalk %zu bytes",
                        gain.size(), xtalk.size());
    return m_decoded;
}

}  // namespace PDAF
