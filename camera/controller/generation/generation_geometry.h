#pragma once

// The arithmetic of the generation controller's geometry commands: zoom factors in 1/1024
// (1024 = 1x), sizes in pixels. Free functions of their inputs; a zero divisor gives 0.

#include <cstdint>

// The zoom factor at which a two-camera session switches to camera `camera` (0 wide, 1 tele), by
// board, from the channel's two field-of-view ratios.
uint16_t SwitchoverZoomFactor(uint32_t platformId, uint32_t camera, const uint16_t (&fovDelta)[2]);

// The zoom that a channel realises now: `frontEnd` the smaller of the front end's horizontal and
// vertical ratios and `backEnd` that of one output's scaler, both in 1/1024, rounded.
uint16_t CurrentZoomFactor(uint32_t frontEnd, uint32_t backEnd);

// The ratio, in 1/1024, of a size to the size it was scaled to: 1024 x `from` / `to`.
uint32_t ScaleRatio(uint32_t from, uint32_t to);
