#pragma once

// Which groups of ISP blocks a frame reprogrammes. A group that is not run keeps the previous
// frame's settings in the register image. Pure arithmetic of the channel's modes and the frame's
// kind, so that the rules can be read and tested apart from the filter.

#include <cstdint>

namespace algocontrol::fennel {

struct sBlockGroups {
    bool raw;
    bool bayer;
    bool demosaic;
    bool colour;
    bool luma;
    bool vision;
    bool face;
    bool operator==(const sBlockGroups&) const = default;
};

// The masks of a pipe mode code: codes 24 to 33 leave groups out, any other code runs them all.
struct sPipeModeMasks {
    bool rawAndBayer;
    bool demosaic;
    bool colourAndLuma;
};
sPipeModeMasks PipeModeMasks(uint32_t pipeModeCode);

struct sGroupInputs {
    uint32_t pipeModeCode;
    bool inMultiPass;   // The frame goes the still way.
    bool multiPassSeq;  // ... as one pass of several.
    bool inCameraGroup;
    bool isMaster;         // The frame's camera leads its group.
    uint32_t camProcMode;  // 0 full, 1 raw only, 2 nothing.
    uint32_t reduceLevel;  // For a slave frame, as camProcMode.
    bool refreshDue;       // Either refresh timer of a slave has run out.
    bool colourBypassStill;
    bool rawOnlyFirstPass;
    uint32_t mpMode;
    uint32_t passId;
};

struct sGroupDecision {
    sBlockGroups groups;
    bool clearHalfResOut;
    bool clearTileGDC;
};

sGroupDecision DecideBlockGroups(const sGroupInputs& in);

}  // namespace algocontrol::fennel
