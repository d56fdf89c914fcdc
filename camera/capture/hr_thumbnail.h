#pragma once

// The highlight-recovery (HR) thumbnail of a frame with a second exposure: the sizes the front
// end's thumbnail path writes, and the recovery's parameters, which the HR set-up programs.

#include <cstdint>

#include "camera/records/sMetaData.h"

namespace hr_thumbnail {

struct sThumbnailSource {
    uint32_t downX;  // The sensor's downscale factors.
    uint32_t downY;
    uint16_t width;        // The frame's width.
    uint16_t height;       // Its read-out height, with the second exposure's lines.
    bool keepDigitalGain;  // A replayed frame keeps the gain it was taken with.
};

// Fills `meta.hr` from the thumbnail's source, the frame's two exposures and its white balance.
void ParamsFill(sMetaData& meta, const sThumbnailSource& source);

// The front end's clip levels before the thumbnail: every channel passes, except red and blue,
// which clip where their white-balance gain would take them past full scale.
struct sPreClip {
    uint16_t first[4];
    uint16_t second[4];
};
sPreClip PreClip(const sMetaData& meta);

}  // namespace hr_thumbnail
