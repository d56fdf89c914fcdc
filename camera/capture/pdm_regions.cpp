/*
 * Turns a sensor's focus layout into the packed region words of its interface. The read-out
 * window, or a rectangle inside it, is scaled to full-resolution pixels, held to the pixel array
 * and used to crop the layout; the remaining grids are then binned and packed, and repeated lower
 * down for stacked exposures.
 */
#include "camera/capture/pdm_regions.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "camera/focus/pdaf/engine/pdaf_geometry.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

int64_t PhaseDetectionRegions(const PDAF::Sensor& sensor, uint64_t stackCount, const sBTRect* rect,
                              CSensorInterface::PDMParams& out) {
    // Cleared ahead of the first return, so a sensor without a layout leaves no regions from an
    // earlier call.
    out = {};
    CSensorInterface::PDMParams* params = &out;
    if (!sensor.descr)
        return 0;
    // A binning of zero or less counts as 1, which also keeps the division by `by` further down
    // defined.
    const int32_t bx = sensor.binningX > 0 ? sensor.binningX : 1;
    const int32_t by = sensor.binningY > 0 ? sensor.binningY : 1;
    // The window on the sensor, in full-resolution pixels; the rectangle comes in binned ones.
    int64_t x0 = sensor.windowX, y0 = sensor.windowY, w = sensor.windowWidth,
            h = sensor.windowHeight;
    if (rect) {
        // Multiplied in 64 bits: a 32-bit width or offset times the binning may not fit in 32.
        x0 += int64_t{bx} * rect->x;
        y0 += int64_t{by} * rect->y;
        w = int64_t{bx} * rect->width;
        h = int64_t{by} * rect->height;
    }
    // The host's crops place the rectangle: no phase pixel lies off the pixel array.
    const auto inside = [](int64_t v, int32_t size) {
        // std::clamp needs its upper bound at or above the lower one, hence the floor of 0 on the
        // size.
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::max(size, 0)));
    };
    const int32_t sx = sensor.descr->sizeX, sy = sensor.descr->sizeY;
    PDAF::FocusLayout cropped{};
    PDAF::FocusLayout::Crop(sensor.descr->focusLayout, inside(x0, sx), inside(y0, sy),
                            inside(x0 + w, sx), inside(y0 + h, sy), cropped);
    constexpr size_t kRegions = std::extent_v<decltype(CSensorInterface::PDMParams::config)>;
    size_t written = 0;
    int64_t area = 0;
    const size_t count = std::min<size_t>(std::max<int32_t>(cropped.count, 0), kRegions);
    for (size_t i = 0; i < count; i++) {
        const PDAF::Grid g = PDAF::Grid::Bin(cropped.regions[i].grid, bx, by);
        const auto type = static_cast<uint32_t>(cropped.regions[i].type);
        // Bit 0 marks the entry as in use, the type sits in bits 1 and 2, the pitches start at
        // bits 4 and 16. Type 1 with pitches 16 and 32 gives 0x200103.
        params->config[written] = 1u | (type & 3u) << 1 |
                                  (static_cast<uint32_t>(g.pitchX) & 0xFFFu) << 4 |
                                  (static_cast<uint32_t>(g.pitchY) & 0x1FFFu) << 16;
        params->position[written] = (static_cast<uint32_t>(g.originX) & 0x1FFFu) |
                                    (static_cast<uint32_t>(g.originY) & 0x1FFFu) << 16;
        params->size[written] = (static_cast<uint32_t>(g.countX) & 0x7FFu) |
                                (static_cast<uint32_t>(g.countY) & 0x7FFu) << 16;
        area += int64_t{g.countX} * g.countY;
        written++;
    }
    // The second exposure's window lies one window height further down.
    if (stackCount >= 2 && written != 0) {
        // The rectangle's height is already binned, the sensor window's is not.
        const int64_t step = rect ? rect->height : sensor.windowHeight / by;
        // Fixed here because `written` grows in the loop: copies are made from the originals only.
        // Ten regions and two exposures give ten originals and six copies.
        const size_t first = written;
        for (uint64_t k = 1; k < stackCount && written < kRegions; k++)
            for (size_t i = 0; i < first && written < kRegions; i++) {
                const uint32_t y = (params->position[i] >> 16 & 0x1FFFu) +
                                   static_cast<uint32_t>(static_cast<int64_t>(k) * step);
                params->config[written] = params->config[i];
                params->size[written] = params->size[i];
                params->position[written] = (params->position[i] & 0x1FFFu) | (y & 0x1FFFu) << 16;
                written++;
            }
    }
    return area;
}
