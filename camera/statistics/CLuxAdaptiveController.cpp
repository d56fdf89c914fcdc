/*
 * Gives a knob level for a light level by interpolating on one of several tables, each with its
 * own bias. SetLuxLevel stores one level for all tables, converted to the scale in force at that
 * moment, so the scale must be set first and the tables' light levels must use it too. The look-up
 * ignores the modes in opModes; acting on them is left to the owner.
 */
#include "camera/statistics/CLuxAdaptiveController.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Until the owner sets a table, it gives the manual mode's default knob at every light level.
constexpr uint8_t kDefaultKnob = 128;
// With one point, each level lies at or beyond an end of the table, so the look-up never
// interpolates.
constexpr sLATable kDefaultTable = {.numPoints = 1, .lightLevel = {}, .knobLevel = {kDefaultKnob}};

constexpr sPixelFilterSelectionConfig kPixelFilterSelection = {
    .awbAe = {{{1, 1, 1, 1}},
              {{1, 1, 1, 1}},
              {{1, 1, 1, 1}},
              {{1, 1, 1, 1}},
              {{0, 0, 0, 0}},
              {{0, 0, 0, 0}},
              {{0, 0, 0, 0}},
              {{0, 0, 0, 0}}},
    .tile = {{0, 2, 1, 0}},
};

bool ValidId(eLATableID id) {
    return id < kLATables;
}

}  // namespace

CLuxAdaptiveController::CLuxAdaptiveController(const char* name, CObject* parent)
    : CObject(name, parent) {
    for (uint32_t t = 0; t < kLATables; t++) {
        opModes[t] = {kLAManual, kDefaultKnob, 0};
        m_tables[t] = kDefaultTable;
    }
}

uint8_t CLuxAdaptiveController::EstimateLog2(uint32_t v) {
    if (v == 0) {
        return 0;
    }
    const uint32_t i = 31 - static_cast<uint32_t>(std::countl_zero(v));
    // Squaring doubles the logarithm, so each round yields one more fraction bit, set when x / p
    // reaches 2. For v = 3 the five bits are 10010 (18 of 32), rounded to 9 of 16, and the result
    // is 16 + 9 = 25.
    uint64_t x = uint64_t{v} * v;
    uint64_t p = uint64_t{1} << (2 * i);
    uint32_t bits = 0;
    for (int b = 4; b >= 0; b--) {
        if (x >= 2 * p) {
            bits |= 1u << b;
            p *= 2;
        }
        if (b > 0) {
            // Equal shifts keep the ratio x / p, and for 16-bit light levels the next squares then
            // fit 64 bits.
            const unsigned shift = p >= (1u << 24) ? 16 : p >= (1u << 16) ? 12 : 0;
            x >>= shift;
            p >>= shift;
            x *= x;
            p *= p;
        }
    }
    // For 65535 the bits are 31, which would round up to 16 and spill into the integer part; the
    // cap gives 255.
    const uint32_t f = std::min<uint32_t>((bits + 1) / 2, 15);
    return static_cast<uint8_t>(std::min<uint32_t>(i, 15) * 16 + f);
}

void CLuxAdaptiveController::SetLuxLevel(uint16_t lux) {
    m_luxLevel = m_luxScale == kLuxScaleLog2 ? EstimateLog2(lux) : lux;
}

bool CLuxAdaptiveController::SetLATable(eLATableID id, const sLATable* table) {
    if (!ValidId(id) || table->numPoints == 0 || table->numPoints > kLAMaxPoints) {
        return false;
    }
    // The look-up reads the first and last points, so an empty table can't be stored. The points'
    // light levels must rise.
    m_tables[id] = *table;
    return true;
}

bool CLuxAdaptiveController::GetLATable(eLATableID id, sLATable* table) const {
    if (!ValidId(id)) {
        return false;
    }
    *table = m_tables[id];
    return true;
}

bool CLuxAdaptiveController::SetLABias(eLATableID id, const sLATableBias* bias) {
    if (!ValidId(id)) {
        return false;
    }
    m_biases[id] = *bias;
    return true;
}

bool CLuxAdaptiveController::GetLABias(eLATableID id, sLATableBias* bias) const {
    if (!ValidId(id)) {
        return false;
    }
    *bias = m_biases[id];
    return true;
}

uint8_t CLuxAdaptiveController::CalculateKnobFromCurrentLux(eLATableID id) {
    if (!ValidId(id)) {
        return 0;
    }
    const sLATable& t = m_tables[id];
    const sLATableBias& bias = m_biases[id];
    if (bias.biasType == 1) {
        m_luxLevel = static_cast<uint16_t>(m_luxLevel + bias.value);
    } else if (bias.biasType == 2) {
        // As uint16_t, both factors would be promoted to int, which their product can overflow.
        m_luxLevel = static_cast<uint16_t>((uint32_t{bias.value} * m_luxLevel) >> 8);
    }
    const int32_t l = m_luxLevel;
    const uint32_t n = t.numPoints;
    uint32_t knob = 0;
    if (l <= t.lightLevel[0]) {
        knob = t.knobLevel[0];
    } else if (l >= t.lightLevel[n - 1]) {
        knob = t.knobLevel[n - 1];
    } else {
        for (uint32_t k = 0; k + 1 < n; k++) {
            // The ends are handled above, so in a rising table lightLevel[k] < l and the divisor
            // is positive. With points (100, 0) and (200, 255), level 150 gives 255 * 50 / 100 =
            // 127, rounded down.
            if (t.lightLevel[k + 1] >= l) {
                const int32_t above = t.lightLevel[k + 1] - l;
                const int32_t below = std::abs(l - t.lightLevel[k]);
                knob = static_cast<uint8_t>((t.knobLevel[k] * above + t.knobLevel[k + 1] * below) /
                                            (above + below));
                break;
            }
        }
    }
    if (bias.biasType == 4) {
        // Knob 204 with value 512 gives 104448, or 408 after the shift, which a byte can't hold.
        const uint32_t scaled = knob * bias.value;
        return scaled >= 65536 ? 255 : static_cast<uint8_t>(scaled >> 8);
    }
    if (bias.biasType == 3) {
        const int32_t moved = static_cast<int32_t>(knob) + static_cast<int16_t>(bias.value);
        return static_cast<uint8_t>(std::clamp(moved, 0, 255));
    }
    return static_cast<uint8_t>(knob);
}

void CLuxAdaptiveController::Info() const {
    const InfoOutputter out = InfoOut();
    out("  TABLES: ColorSat (%d), Sharpness (%d), DRC (%d)\n", 0, 1, 3);
    out(" m_luxLevel=%d, LuxScale=%s\n", m_luxLevel,
        m_luxScale != kLuxScaleAsGiven ? "Log2" : "Linear");
    for (uint32_t t = 0; t < kLATables; t++) {
        out("  TABEL %d: \n", t);
        out("      Mode=%s, ManualLevel=%d\n", opModes[t].mode != 0 ? "AUTO" : "MANAUAL",
            opModes[t].manualLevel);
        out("      BiasType=%d, value=%d\n", m_biases[t].biasType,
            static_cast<int16_t>(m_biases[t].value));
        for (uint32_t d = 0; d < m_tables[t].numPoints; d++) {
            out("      #%d, lightLevel (%d) => knobLevel (%d)\n", d, m_tables[t].lightLevel[d],
                m_tables[t].knobLevel[d]);
        }
    }
}

const sPixelFilterSelectionConfig* GetPixelFilterSeletionConfig(uint64_t,
                                                                e3AControlPixelFilterUsage) {
    return &kPixelFilterSelection;
}
