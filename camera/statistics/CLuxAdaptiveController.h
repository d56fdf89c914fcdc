#pragma once

// Turns the scene light level of a frame into a tuning knob level through five lux-adaptation
// curves, and hands out the default pixel-filter selection of the statistics block.

#include <cstdint>

#include "camera/bases/CSensorTuningParam/tuning_records.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CObject.h"

enum eLATableID : uint32_t { kLAColorSat, kLASharpness, kLATable2, kLADRC, kLACNF, kLATables };
enum eLAOpMode : uint32_t { kLAManual, kLAAuto };

inline constexpr uint8_t kLAMaxPoints = 8;

// The tables and biases are the sensor tuning's (sLATable, sLATableBias). A bias of type 1 adds
// `value` to the light level, 2 scales it by value / 256, 3 adds the signed `value` to the knob,
// 4 scales the knob by value / 256; any other type does nothing.

class CLuxAdaptiveController : public CObject {
public:
    struct sOpMode {
        eLAOpMode mode;
        uint8_t manualLevel;
        uint8_t appliedLevel;  // written by the owner with the level it applies
    };

    CLuxAdaptiveController(const char* name, CObject* parent);

    void SetLuxScale(eLuxScale scale) { m_luxScale = scale; }
    void GetLuxScale(eLuxScale* scale) const { *scale = m_luxScale; }
    void SetLuxLevel(uint16_t lux);
    void GetLuxLevel(uint16_t& lux) const { lux = m_luxLevel; }

    // Refused (false) for a table id above 4 or a table of no or more than eight points.
    bool SetLATable(eLATableID id, const sLATable* table);
    bool GetLATable(eLATableID id, sLATable* table) const;
    bool SetLABias(eLATableID id, const sLATableBias* bias);
    bool GetLABias(eLATableID id, sLATableBias* bias) const;

    // The knob level of the current light level on table `id` (0 for an id above 4). A light-level
    // bias is applied to the stored level, so later calls start from the biased one.
    uint8_t CalculateKnobFromCurrentLux(eLATableID id);

    // 16 x log2 v in four integer and four fraction bits, 255 at most.
    static uint8_t EstimateLog2(uint32_t value);

    void Info() const override;

    sOpMode opModes[kLATables];

private:
    sLATable m_tables[kLATables];
    sLATableBias m_biases[kLATables] = {};
    eLuxScale m_luxScale = kLuxScaleLog2;
    uint16_t m_luxLevel = 0;
};

struct sPixelFilterSelectionConfig {
    sCFEStatPixelFilterSelect awbAe[8];
    sCFEStatPixelFilterSelect tile;
};
using e3AControlPixelFilterUsage = uint32_t;

// The one default selection; the same for every channel and usage.
const sPixelFilterSelectionConfig* GetPixelFilterSeletionConfig(uint64_t channel,
                                                                e3AControlPixelFilterUsage usage);
