// The local tone-mapping filter's own commands, after those of every algorithm filter.
#pragma once

#include <cstdint>

#include "camera/algorithms/filter/algorithm_commands.h"
#include "camera/algorithms/tone/ltm/CLTMDrv.h"

// Carries the mode along with the image size; sLtmSizeCmd has the size alone, for a reset.
struct sLtmInitParamsCmd {
    uint8_t immediate;
    uint16_t width;
    uint16_t height;
    eLTMMode mode;
};
struct sLtmModeCmd {
    uint8_t immediate;
    eLTMMode mode;
};
struct sLtmConfigureCmd {
    uint8_t immediate;
    sLTMConfigureParams params;
};
struct sLtmSizeCmd {
    uint8_t immediate;
    uint16_t width;
    uint16_t height;
};
// The record itself sets no limit: 300 fits, and any clamping happens on the receiving side.
struct sLtmStrengthCmd {
    uint8_t immediate;
    uint32_t strength;
};
// Shared by the three on/off commands 13, 14 and 17, so only the command number tells which switch
// is meant.
struct sLtmFlagCmd {
    uint8_t immediate;
    uint8_t on;
};
struct sLtmCountCmd {
    uint8_t immediate;
    uint16_t count;
};

namespace ltm_cmd {

// The numbers run from 6 to 22 without gap or repeat. A new command needs a free number, and the
// test that expects 23 to be unknown has to move with it.
inline constexpr kfx::Command<sLtmInitParamsCmd> kInitParamsSet{6};
inline constexpr kfx::Command<sLtmModeCmd> kModeSet{7};
inline constexpr kfx::Command<sLtmConfigureCmd> kParamsConfigure{8};
inline constexpr kfx::Command<sLtmSizeCmd> kParamsReset{9};
inline constexpr kfx::Command<sAlgoCmd> kDeInit{10};
inline constexpr kfx::Command<sLtmStrengthCmd> kFilterStrengthSet{11};
// The one command with two record types: the request is a plain sAlgoCmd, and the strength uses
// the same record as the setter.
inline constexpr kfx::Command<sAlgoCmd, sLtmStrengthCmd> kFilterStrengthGet{12};
inline constexpr kfx::Command<sLtmFlagCmd> kMSControlEnable{13};
inline constexpr kfx::Command<sLtmFlagCmd> kEnableRGBToneCurve{14};
inline constexpr kfx::Command<sAlgoCmd> kStartRGBToneCurve{15};
inline constexpr kfx::Command<sAlgoCmd> kStopRGBToneCurve{16};
inline constexpr kfx::Command<sLtmFlagCmd> kEnableHLGGammaCurve{17};
inline constexpr kfx::Command<sAlgoCmd> kUpdateSuspend{18};
inline constexpr kfx::Command<sAlgoCmd> kUpdateResume{19};
inline constexpr kfx::Command<sAlgoCmd> kUpdateStart{20};
inline constexpr kfx::Command<sAlgoCmd> kUpdateStop{21};
inline constexpr kfx::Command<sLtmCountCmd> kNShotUpdate{22};

}  // namespace ltm_cmd
