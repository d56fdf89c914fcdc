#pragma once

// The capture filter's black level and HDR linearisation: the measured black level averaged
// over a history of frames and the range gain it leaves, the two linearisation curves of an HDR
// frame, the range-expansion curve, and the defect table in binned sensor-interface
// coordinates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/common/util/range_curve.h"
#include "camera/records/sMetaData.h"

// The HDR frame's two linearisation curves, their gains and the pedestal total into `meta`.
// `bits`: bits per pixel of the configuration; `pedestalOverride` replaces the sensor's pedestal
// unless it is -1.
void HDRSlinCurveUpdate(sMetaData& meta, const sSensorHDRInfo& info, uint32_t bits,
                        int32_t adjustment, int32_t pedestalOverride);

// A defect table's entries (column bits 0-12, row bits 13-23) as the binned sensor interface
// sees them: one entry per binned pixel, sorted by row then column. Returns the new count.
uint32_t UpdateDPCForSIFBinning(std::span<uint32_t> entries);
int DefectEntryCompare(const void* a, const void* b);
// Points `info` at a binned copy of its table kept in `copy`; the table it pointed at is only
// read, as far as both its count and its byte size reach.
void DefectTableBinnedCopy(sCImageSensorStaticDefecTableInfo& info, std::vector<uint32_t>& copy);

// The per-frame black-level readings of a sensor, averaged over up to 64 frames.
class CBlackLevelHistory {
public:
    static constexpr size_t kSlots = 64;
    static constexpr size_t kValues = 5;  // four channels and the overall value
    using Reading = std::array<int32_t, kValues>;

    // Clears the histories (the dynamic or read flag changed).
    void Clear();
    // Starts a new history, the readings kept but none counted, against `referenceGain` (8.8).
    void Restart(uint16_t referenceGain);
    // 1 to 64.
    void DepthSet(uint32_t depth);
    uint32_t Depth() const { return m_depth; }
    // The slot the next reading goes to.
    size_t Index() const { return m_index; }

    // Takes one frame's readings at `analogGain` (8.8). A gain change beyond 1.5x restarts the
    // history with this reading alone.
    void Add(const Reading& primary, const Reading& second, uint16_t analogGain);
    // The average of the readings kept, scaled from `bits` per pixel to 11 bits, rounded half
    // away from zero.
    Reading Average(bool second, uint32_t bits) const;

private:
    std::array<Reading, kSlots> m_primary{};
    std::array<Reading, kSlots> m_second{};
    uint32_t m_depth = kSlots;
    size_t m_index = 0;
    uint32_t m_count = 0;
    size_t m_used = 0;
    uint16_t m_lastGain = 0;
};

inline constexpr uint16_t kRangeGainUnity = 256;  // 8.8

// The range gain (8.8) that stretches what lies above the black level to the full range;
// `withoutRange` where the black level leaves nothing above it.
uint16_t RangeGain(int32_t blackLevel, int32_t adjustment, uint32_t pedestal,
                   uint16_t withoutRange = kRangeGainUnity);
