// The tone-curve filter's own commands, after those of every algorithm filter.
#pragma once

#include <cstdint>

#include "camera/algorithms/filter/algorithm_commands.h"
#include "camera/algorithms/tone/tone_records.h"

struct sToneCurveParamsCmd {
    uint8_t immediate;
    sToneCurveParams params;
};

struct sToneFlagCmd {
    uint8_t immediate;
    uint8_t on;
};

// The table travels with the command, so that one that waits for the next frame does not point
// into its sender's memory.
struct sToneLuxTableCmd {
    uint8_t immediate;
    uint32_t param;  // eToneCurveParam
    sToneCurveLuxAdapationTable table;
    sToneCurveLuxAdapationTableBias bias;
};

struct sToneLuxScaleCmd {
    uint8_t immediate;
    eLuxScale scale;
};

namespace tone_cmd {

inline constexpr kfx::Command<sToneCurveParamsCmd> kCurveParamSet{6};
inline constexpr kfx::Command<sAlgoCmd, sToneCurveParamsCmd> kCurveParamGet{7};
inline constexpr kfx::Command<sToneFlagCmd> kManualControlSet{8};
inline constexpr kfx::Command<sToneLuxTableCmd> kLuxAdaptationTableSet{9};
inline constexpr kfx::Command<sToneLuxTableCmd, sToneLuxTableCmd> kLuxAdaptationTableGet{10};
inline constexpr kfx::Command<sToneLuxScaleCmd> kLuxScaleSet{11};
inline constexpr kfx::Command<sAlgoCmd, sToneLuxScaleCmd> kLuxScaleGet{12};
inline constexpr kfx::Command<sToneFlagCmd> kHistOutputEnable{13};

}  // namespace tone_cmd
