#pragma once

// The first values of what the command controller keeps of a channel, given at every set-up of
// the channel so that a channel set up again starts clean: the colour calibration at its
// neutral values and not set, the slave's automatic frame skipping, the tone mapping's RGB curve
// off, no bracket pending, the face detector's input of 448 x 336 and the capture writing into
// the flow's own raw buffers.

#include <cstddef>

class CIspController;

void ChannelSetupBase(CIspController& c, size_t channel);
