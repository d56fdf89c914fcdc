/*
 * Turns black-level readings and sensor limits into curves and gains, and folds defect tables for
 * binning. HDRSlinCurveUpdate and RangeGain keep no state and work on a 16-bit scale with 8.8
 * gains. CBlackLevelHistory is a ring that Add fills and Average reads, with no lock of its own.
 * DefectTableBinnedCopy has UpdateDPCForSIFBinning rewrite a private copy, then lends that copy to
 * the caller's record.
 */
#include "camera/capture/black_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

uint16_t Q8(float gain) {
    const float q = gain * 256.0f;
    return q >= 65535.0f ? 65535 : q <= 0 ? 0 : static_cast<uint16_t>(q);
}

uint32_t DefectKey(uint32_t entry) {
    return (entry >> 13 & 0x7FF) << 16 | (entry & 0x1FFF);
}

}  // namespace

// Levels in sensor units are shifted up to 16 bits before they are summed. With 10 bits, a
// pedestal of 64 and nothing else, t is 4096 and tb 64; a maximum of 1023 then gives 1024 / 959,
// stored as 273.
void HDRSlinCurveUpdate(sMetaData& meta, const sSensorHDRInfo& info, uint32_t bits,
                        int32_t adjustment, int32_t pedestalOverride) {
    bits = std::clamp<uint32_t>(bits, 1, 16);
    const uint32_t shift = 16 - bits;
    const uint32_t pedestal = pedestalOverride != -1
                                  ? (static_cast<uint32_t>(pedestalOverride) & 0xFFFF) << shift
                                  : uint32_t{info.blackLevel} << shift;
    const int64_t total = int64_t{meta.blackLevelSet[0][0]} + pedestal + adjustment;
    const uint32_t t = static_cast<uint32_t>(total) & 0xFFFF;
    const uint32_t tb = t >> shift;
    const float full = static_cast<float>(1u << bits);
    // A maximum at or below the black level leaves nothing to stretch: unity.
    const auto gainOf = [&](uint32_t maximum) {
        return maximum > tb ? full / static_cast<float>(maximum - tb) : 1.0f;
    };
    const float gain1 = gainOf(info.saturation[0]);
    const float gain2 = gainOf(info.saturation[1]);
    for (size_t i = 0; i < kLinearisationPoints; i++) {
        // The subtraction is signed 64-bit, so points below the black level come out negative
        // instead of wrapping: point 0 with t = 4096 passes -4096.
        meta.slinTable[i] = RangeCurvePoint(int64_t{256} * static_cast<int64_t>(i) - t, gain1);
        meta.secondSlinTable[i] =
            RangeCurvePoint(int64_t{256} * static_cast<int64_t>(i) - t, gain2);
    }
    meta.sensorBlackLevel = static_cast<uint16_t>(total);
    meta.ae.digitalGainRest = 256;
    meta.slinGain = Q8(gain1);
    const float scaled = gain1 * static_cast<float>(uint64_t{info.saturation[1]} << shift);
    meta.hdrScaledSecondMax = scaled >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
    meta.hdrFirstMax = info.saturation[0];
    meta.rangeGain = 256;
    meta.secondSlinGain = Q8(gain2);
}

int DefectEntryCompare(const void* a, const void* b) {
    const auto ka = static_cast<int64_t>(DefectKey(*static_cast<const uint32_t*>(a)));
    const auto kb = static_cast<int64_t>(DefectKey(*static_cast<const uint32_t*>(b)));
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Halving drops the low bit of column and row, so (101, 7) and (100, 6) both become (50, 3) and
// the second is dropped. The search is quadratic in the table's length.
uint32_t UpdateDPCForSIFBinning(std::span<uint32_t> entries) {
    size_t unique = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const uint32_t column = entries[i] >> 1 & 0xFFF;
        const uint32_t row = entries[i] >> 14 & 0x3FF;
        const uint32_t binned = row << 13 | column;
        bool seen = false;
        for (size_t k = 0; k < unique && !seen; k++)
            seen = entries[k] == binned;
        // Entries before `unique` are already converted; the rest are read before written.
        if (!seen)
            entries[unique++] = binned;
    }
    if (unique > 1)
        std::qsort(entries.data(), unique, sizeof(uint32_t), &DefectEntryCompare);
    // Slots past this count still hold leftovers, so the caller must cut the table to it.
    return static_cast<uint32_t>(unique);
}

// `info` borrows the storage of `copy`, which must outlive it and stay unmodified. The incoming
// table must not already lie in `copy`, which is cleared first.
void DefectTableBinnedCopy(sCImageSensorStaticDefecTableInfo& info, std::vector<uint32_t>& copy) {
    copy.clear();
    if (info.table) {
        const size_t entries = std::min<size_t>(info.entryCount, info.byteCount / sizeof(uint32_t));
        copy.assign(info.table, info.table + entries);
        copy.resize(UpdateDPCForSIFBinning(copy));
    }
    info.table = copy.empty() ? nullptr : copy.data();
    info.entryCount = static_cast<uint32_t>(copy.size());
    info.byteCount = copy.size() * sizeof(uint32_t);
}

void CBlackLevelHistory::Clear() {
    m_primary = {};
    m_second = {};
    m_index = 0;
    m_count = 0;
    m_used = 0;
    m_lastGain = 0;
}

void CBlackLevelHistory::Restart(uint16_t referenceGain) {
    m_index = 0;
    m_count = 0;
    m_used = 0;
    m_lastGain = referenceGain;
}

void CBlackLevelHistory::DepthSet(uint32_t depth) {
    m_depth = std::clamp<uint32_t>(depth, 1, kSlots);
    if (m_index >= m_depth)
        m_index = 0;
    // Average reads slots 0 to m_used - 1, so a smaller depth must take effect here at once.
    m_used = std::min<size_t>(m_used, m_depth);
}

void CBlackLevelHistory::Add(const Reading& primary, const Reading& second, uint16_t analogGain) {
    m_primary[m_index] = primary;
    m_second[m_index] = second;
    if (m_lastGain && analogGain && m_count > 0) {
        const float r = static_cast<float>(analogGain) / m_lastGain;
        // The ratio is to the previous frame's gain, so slow drift never restarts: 256 to 350 to
        // 480 passes, 256 to 400 does not. A zero gain skips the test.
        if (std::max(r, 1.0f / r) > 1.5f) {
            m_primary[0] = primary;
            m_second[0] = second;
            m_index = 0;
            m_count = 0;
        }
    }
    m_lastGain = analogGain;
    m_index = m_index + 1 >= m_depth ? 0 : m_index + 1;
    m_used = std::min<size_t>(m_depth, m_count + 1);
    m_count++;
}

CBlackLevelHistory::Reading CBlackLevelHistory::Average(bool second, uint32_t bits) const {
    Reading out{};
    if (m_used == 0)
        return out;
    const auto& history = second ? m_second : m_primary;
    const float scale = std::ldexp(1.0f, 11 - static_cast<int>(bits));
    for (size_t v = 0; v < kValues; v++) {
        int64_t sum = 0;
        for (size_t s = 0; s < m_used; s++)
            sum += int64_t{history[s][v]} * 256;
        // Eight fractional bits survive the division: 64 and 65 at 10 bits average 64.5 and give
        // 129, not 128.
        const int64_t average = sum / static_cast<int64_t>(m_used);
        const float value = scale * static_cast<float>(average) / 256.0f;
        out[v] = static_cast<int32_t>(average < 0 ? value - 0.5f : value + 0.5f);
    }
    return out;
}

uint16_t RangeGain(int32_t blackLevel, int32_t adjustment, uint32_t pedestal,
                   uint16_t withoutRange) {
    const int64_t denominator = 65535 - int64_t{blackLevel} - adjustment - pedestal;
    // A black level that fills the range (or passes it) leaves no gain to give.
    if (denominator <= 0)
        return withoutRange;
    // A black level of 4096 alone leaves 61439 and yields 237; denominators of 222 or less would
    // overflow 16 bits and are capped.
    return static_cast<uint16_t>(std::min<int64_t>(int64_t{0xDEFF00} / denominator, 65535));
}
