/*
 * Fetches the latest face and body rectangles for a camera channel and converts rectangles between
 * coordinate systems. getDpmNode picks the detector channel to read and, when that differs from
 * the requested one, passes the rectangles through normalizeWindow, which scales them by the known
 * camera zooms. MapObjectAbsoluteRectToStats takes a rectangle through output pixels, crop offsets
 * and the statistics scale to the metering grid. Both depend on the shared
 * IAEFaceServices::instance and return early when it is null.
 */
#include "camera/algorithms/exposure/face_detections.h"

#include <cstring>

#include "camera/algorithms/exposure/CAEAFEFDv2Assist.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/CLogger.h"

namespace {

// Scales about the centre, as a narrower camera's view sits in the middle of a wider one's.
void Zoom(float z, _sWindowtem* r) {
    // 0 stands for an unknown zoom; the rectangle stays as it is and the divisions below are
    // avoided.
    if (z == 0)
        return;
    // With z = 0.5 the middle half of the view, x 0.25 and width 0.5, becomes the whole view: x is
    // (0.25 - 0.25) / 0.5 = 0 and width 1.
    r->x = (r->x - (1 - z) / 2) / z;
    r->y = (r->y - (1 - z) / 2) / z;
    r->width = r->width / z;
    r->height = r->height / z;
}

// The zoom of a pair with a known one, or 0.
float PairZoom(int from, int to, float zoom01, float zoom10, float zoom04, float zoom40) {
    if (from == 0 && to == 1)
        return zoom01;
    if (from == 1 && to == 0)
        return zoom10;
    if (from == 0 && to == 4)
        return zoom04;
    if (from == 4 && to == 0)
        return zoom40;
    return 0;
}

}  // namespace

int normalizeWindow(_sWindowtem* rect, int from, int to, float zoom01, float zoom10, float zoom04,
                    float zoom40) {
    if (from == to)
        return 0;
    const float z = PairZoom(from, to, zoom01, zoom10, zoom04, zoom40);
    if (z != 0) {
        Zoom(z, rect);
        return 0;
    }
    // Without a direct zoom the route goes through camera 0: from 1 to 4 uses zoom04 and zoom10.
    // Both scale about the centre, so their order matters only for rounding. A leg without a zoom
    // changes nothing.
    Zoom(PairZoom(0, to, zoom01, zoom10, zoom04, zoom40), rect);
    Zoom(PairZoom(from, 0, zoom01, zoom10, zoom04, zoom40), rect);
    return 0;
}

int getDpmNode(_sROIInfoNode* node, int channel, int fdChannel, float zoom01, float zoom10,
               float zoom04, float zoom40) {
    IAEFaceServices* services = IAEFaceServices::instance;
    if (services == nullptr || channel < 0) {
        std::memset(node, 0, sizeof(*node));
        return -1;
    }
    size_t fdCh = static_cast<size_t>(channel);
    // An explicit fdChannel wins, then the master of a synchronised group, then the channel
    // itself. The mask has one bit per channel: 0x6 sends channel 1 to its master and leaves
    // channel 0 alone.
    if (fdChannel >= 0)
        fdCh = static_cast<size_t>(fdChannel);
    else if (channel < 32 && (services->SynchronisedChannels() >> channel & 1) != 0)
        fdCh = services->MasterChannel(static_cast<size_t>(channel));
    if ((QNFDv2DebugFlags() & kQNFDTraceDetail) != 0)
        CLogger::Print("%s: masterCamCh=%zu , curCh=%d => fdCh=%zu\n", __func__,
                       services->MasterChannel(static_cast<size_t>(channel)), channel, fdCh);
    const int rc = services->LatestRegions(static_cast<uint32_t>(_eROIIndex::Faces), fdCh, node);
    if (rc != 0) {
        std::memset(node, 0, sizeof(*node));
        return rc;
    }
    if (fdCh != static_cast<size_t>(channel)) {
        const int from = channel;
        const int to = static_cast<int>(fdCh);
        // Counts are bounded to the record's arrays here; larger ones are refused by the caller.
        const uint32_t faces = node->faceCount < kROIMaxFaces ? node->faceCount : kROIMaxFaces;
        const uint32_t objects =
            node->objectCount < kROIMaxObjects ? node->objectCount : kROIMaxObjects;
        for (uint32_t i = 0; i < faces; i++)
            normalizeWindow(&node->faces[i].rect, from, to, zoom01, zoom10, zoom04, zoom40);
        for (uint32_t i = 0; i < objects; i++)
            normalizeWindow(&node->objects[i].rect, from, to, zoom01, zoom10, zoom04, zoom40);
    }
    return 0;
}

void MapObjectAbsoluteRectToStats(int statsX0, int statsY0, int statsWidth, int statsHeight,
                                  uint8_t channel, bool baseCropOnly, uint32_t frameNumber,
                                  uint8_t statsShiftX, uint8_t statsShiftY, uint32_t statsScaleX,
                                  uint32_t statsScaleY, const _sWindowtem* in, _sWindowtem* out) {
    const IAEFaceServices* services = IAEFaceServices::instance;
    if (services == nullptr || statsWidth == 0 || statsHeight == 0)
        return;
    uint32_t width = 0;
    uint32_t height = 0;
    sBTRect crop0 = {};
    // out is written only at the end, after the lookups have succeeded, so a failed one cannot
    // leave it half filled.
    if (!services->OutputSize(channel, 0, frameNumber, &width, &height) ||
        !services->AbsoluteCrop(channel, 0, frameNumber, &crop0))
        return;
    int64_t absX = fixed::Truncate<int32_t>(double(in->x) * width) - int64_t{crop0.x};
    int64_t absY = fixed::Truncate<int32_t>(double(in->y) * height) - int64_t{crop0.y};
    if (!baseCropOnly) {
        sBTRect crop1 = {};
        if (!services->AbsoluteCrop(channel, 1, frameNumber, &crop1))
            return;
        absX -= crop1.x;
        absY -= crop1.y;
    }
    // The mask keeps the shift below 32, as a wider shift of a 32-bit value is undefined.
    const float sx = static_cast<float>(statsScaleX >> (statsShiftX & 31));
    const float sy = static_cast<float>(statsScaleY >> (statsShiftY & 31));
    const float w = static_cast<float>(fixed::Truncate<uint32_t>(double(in->width) * width));
    const float h = static_cast<float>(fixed::Truncate<uint32_t>(double(in->height) * height));
    // Dividing by 65536 removes the 16.16 scale. With sx 0x8000, absX 800, statsX0 100 and
    // statsWidth 600 this gives (400 - 100) / 600 = 0.5. Results are not clamped, so a rectangle
    // beyond the grid falls outside 0 to 1.
    out->x = (sx * static_cast<float>(absX) / 65536 - statsX0) / statsWidth;
    out->y = (sy * static_cast<float>(absY) / 65536 - statsY0) / statsHeight;
    out->width = sx * w / 65536 / statsWidth;
    out->height = sy * h / 65536 / statsHeight;
}
