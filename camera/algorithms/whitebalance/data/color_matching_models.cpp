// The built-in colour-matching models between the cameras of a session.

#include "camera/algorithms/whitebalance/CAWBAFE.h"

// Only the first two of the four camera slots count; the empty ones lie beyond count.
constinit const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry
    _slaveCameraColorMatchingModelDefault = {
        .red = {7761, 56417, -317},
        .blue = {21081, -2348, 53785},
        .count = 2,
        .cameras = {{74049, 65536, 65536}, {74561, 65536, 65536}, {}, {}},
};

// Holds the red and blue rows of the default above, for camera 74049 alone.
constinit const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry
    kAWBSlaveCameraListColorMatchingModelDefault = {
        74049, {7761, 56417, -317}, {21081, -2348, 53785}};
