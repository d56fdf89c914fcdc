#pragma once

// The face detector's latest faces and bodies for a channel, and the mapping of their rectangles
// from the processing window's normalised output into the metering grid.

#include <cstddef>
#include <cstdint>

#include "camera/records/roi.h"

// Fills node with the newest detections of the channel, taken from fdChannel, or, when that is
// negative, from the channel's master in a synchronised group; rectangles of another camera are
// converted into this one's field of view. 0, -1 without the services, or the services' error;
// on failure the node is cleared.
int getDpmNode(_sROIInfoNode* node, int channel, int fdChannel, float zoom01, float zoom10,
               float zoom04, float zoom40);

// Converts a normalised rectangle of camera `from` into camera `to`'s field of view through the
// centred zooms of the camera pairs 0-1 and 0-4.
int normalizeWindow(_sWindowtem* rect, int from, int to, float zoom01, float zoom10, float zoom04,
                    float zoom40);

// The rectangle, normalised to processing stage 0's output, in the metering grid's coordinates
// (0 to 1 over the grid). out is left untouched when a window is not known for the frame.
void MapObjectAbsoluteRectToStats(int statsX0, int statsY0, int statsWidth, int statsHeight,
                                  uint8_t channel, bool baseCropOnly, uint32_t frameNumber,
                                  uint8_t statsShiftX, uint8_t statsShiftY, uint32_t statsScaleX,
                                  uint32_t statsScaleY, const _sWindowtem* in, _sWindowtem* out);
