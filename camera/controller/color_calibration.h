#pragma once

// A channel's colour calibration for the white balance: the sensor's calibration biases, from the
// module's absolute calibration or the host's override of it, over the host's ideal (golden
// module) values, and the ideal values themselves. Biases are Q14 (0x4000 = 1.0), in the order
// low-CCT R/G, low-CCT B/G, high-CCT R/G, high-CCT B/G.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "camera/capture/capture_commands.h"
#include "camera/controller/channel_record.h"

class CIspController;

// The module's absolute calibration: four values and a fifth word, 0 when the module has none.
struct sAbsColorCal {
    uint16_t values[4];
    uint16_t present;
};

// The module's absolute calibration as its hardware information reports it.
sAbsColorCal AbsColorCalOf(const sCICHwInfo& hw);

// The absolute calibration the host reads back: its override when it stored one (with the fifth
// word 1), else the module's, else zeros.
sAbsColorCal AbsColorCalAnswer(const sChannelColorCal& cal, const sAbsColorCal& module);

// What the white balance takes of a module of a dual-camera pair: its re-calibration pair (kind
// 2) or its first two absolute values (any other kind), then the re-calibration's two further
// values; nothing for a module without re-calibration (kind 0).
std::optional<std::array<uint16_t, 4>> DualColorReCalOf(const sCICHwInfo& hw);

// The biases of a channel; false when there is nothing to calibrate against (neither an override
// nor a module calibration). A source value of 0 counts as 1.0, with a warning; the warnings and
// an override's report are printed only while `print` (the host's printing) is on.
bool GetAbsColorCalBias(const sChannelColorCal& cal, const sAbsColorCal& module, uint16_t biases[4],
                        bool print);

// For every channel that the channel's white balance serves and that is set up: its biases to the
// white balance, as the channel's own sensor biases too for `channel` itself. The status of the
// last call, 0 without a white balance.
int ConfigABSColorCal(CIspController& c, size_t channel);
// Every served channel's ideal values (zeros without any) to the white balance.
int GetIdealColorCalData(CIspController& c, size_t channel);
// Every served, set-up channel's dual-camera re-calibration to the white balance. The status of
// the last call, 0 without a white balance.
int ConfigDualColorReCalData(CIspController& c, size_t channel);
