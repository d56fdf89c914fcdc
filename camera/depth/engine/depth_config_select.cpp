#include "camera/depth/engine/depth_config_select.h"

#include <cstring>

#include "camera/depth/engine/depth_presets.h"

namespace depth {

namespace {

enum class Alternative : uint8_t { kNone, kModeOneOrTwo, kWide };

struct sRow {
    uint8_t regsType;
    uint8_t preset;
    uint8_t alternative;  // taken when the rule holds
    Alternative rule;
    int8_t cropToOutput;
    bool buildOnlyForCache;
    bool send;
    bool sensorWindow;
    bool sizeIsTarget;
};

constexpr int8_t kLeft = -1;

constexpr sRow kRows[] = {
    {0, 1, 17, Alternative::kModeOneOrTwo, 1, false, true, false, false},
    {1, 10, 10, Alternative::kNone, 0, false, true, false, false},
    {2, 2, 2, Alternative::kNone, 1, false, true, false, false},
    {3, 8, 8, Alternative::kNone, 0, false, true, true, false},
    {4, 0, 16, Alternative::kModeOneOrTwo, 1, false, true, false, false},
    {5, 9, 9, Alternative::kNone, 0, false, true, false, false},
    {6, 7, 7, Alternative::kNone, 0, false, true, true, false},
    {12, 14, 15, Alternative::kWide, kLeft, false, true, false, true},
    {13, 11, 11, Alternative::kNone, kLeft, true, true, true, false},
    {14, 12, 12, Alternative::kNone, 0, false, true, true, false},
    {15, 13, 13, Alternative::kNone, 0, false, true, true, false},
    {16, 20, 20, Alternative::kNone, kLeft, false, false, false, false},
    {17, 27, 27, Alternative::kNone, 0, false, true, false, false},
    {18, 28, 28, Alternative::kNone, 0, false, true, false, false},
    {19, 21, 21, Alternative::kNone, 0, true, true, false, false},
    {20, 22, 22, Alternative::kNone, 0, false, true, false, false},
    {21, 23, 23, Alternative::kNone, 0, true, true, false, false},
    {22, 24, 24, Alternative::kNone, 0, true, true, false, false},
    {23, 25, 25, Alternative::kNone, 0, false, true, false, false},
    {24, 26, 26, Alternative::kNone, 0, true, true, false, false},
    {25, 29, 29, Alternative::kNone, 0, false, true, false, false},
    {26, 30, 30, Alternative::kNone, 0, false, true, false, false},
    {27, 31, 31, Alternative::kNone, 0, false, true, false, false},
};

bool Wide(uint32_t width, uint32_t height) {
    return height != 0 && static_cast<double>(width) / height > 1.5;
}

// The sensor readout window: from the crop's far corner when the caller gives one that is not
// already a valid crop, else the full width and the height of the frame's aspect.
void SensorWindow(PCEDepthConfig& c, const sFrameWindow& f) {
    c.targetWidth = f.width;
    c.targetHeight = f.height;
    if (f.x1 != 0 && f.y1 != 0 && !f.cropValid) {
        c.sensorCropWidth = static_cast<uint16_t>(static_cast<float>(f.x1) / 2.1f);
        c.sensorCropHeight = static_cast<uint16_t>(static_cast<float>(f.y1) / 2.1f);
        return;
    }
    const bool tall = f.width != 0 && static_cast<double>(f.height) / f.width >= 1.5;
    c.sensorCropWidth = 1920;
    c.sensorCropHeight = tall ? 1080 : 1440;
}

void CopyPreset(PCEDepthConfig& c, uint32_t preset) {
    std::memcpy(&c, GetDepthConfigPreset(preset), sizeof(c));
}

}  // namespace

std::optional<sConfigSelection> SelectConfiguration(uint32_t regsType, uint32_t mode,
                                                    uint32_t width, uint32_t height) {
    for (const sRow& r : kRows) {
        if (r.regsType != regsType)
            continue;
        bool alternative = false;
        if (r.rule == Alternative::kModeOneOrTwo)
            alternative = mode == 1 || mode == 2;
        else if (r.rule == Alternative::kWide)
            alternative = Wide(width, height);
        return sConfigSelection{alternative ? r.alternative : r.preset,
                                r.cropToOutput,
                                r.buildOnlyForCache,
                                r.send,
                                r.sensorWindow,
                                r.sizeIsTarget};
    }
    return std::nullopt;
}

void ApplyConfiguration(PCEDepthConfig& c, const std::optional<sConfigSelection>& s,
                        const sFrameWindow& f) {
    if (s) {
        CopyPreset(c, s->preset);
        if (s->cropToOutput != kLeft)
            c.cropToOutput = static_cast<uint8_t>(s->cropToOutput);
        if (s->sensorWindow)
            SensorWindow(c, f);
        if (s->sizeIsTarget) {
            c.sensorCropWidth = static_cast<uint16_t>(f.width);
            c.sensorCropHeight = static_cast<uint16_t>(f.height);
            c.targetWidth = f.width;
            c.targetHeight = f.height;
        }
    }
    uint32_t outWidth = f.width;
    uint32_t outHeight = f.height;
    if (c.directPair) {
        c.sensorCropWidth = 1471;
        c.sensorCropHeight = 1103;
        c.targetWidth = f.width;
        c.targetHeight = f.height;
        outWidth = Wide(f.width, f.height) ? 360 : 480;
        outHeight = 640;
    }
    c.inputWidth = static_cast<uint16_t>(outWidth);
    c.inputHeight = static_cast<uint16_t>(outHeight);
    if (f.mode == 1 || f.mode == 2) {
        c.viewShiftSet = 1;
        c.view0PhaseOffset = f.mode == 1 ? -0.25 : 0.25;
    }
}

bool ApplyScaleCrop(PCEDepthConfig& c, uint32_t regsType, const sFrameWindow& f) {
    if (regsType == 1 || regsType == 5)
        return false;
    struct {
        uint32_t regsType;
        uint8_t preset;
        uint8_t cropToOutput;
        bool sensorWindow;
    } constexpr kScaleRows[] = {
        {0, 1, 1, false}, {2, 2, 1, false}, {3, 8, 0, true}, {4, 0, 1, false}, {6, 7, 0, true},
    };
    for (const auto& r : kScaleRows) {
        if (r.regsType != regsType)
            continue;
        CopyPreset(c, r.preset);
        c.cropToOutput = r.cropToOutput;
        if (r.sensorWindow)
            SensorWindow(c, f);
    }
    c.inputWidth = static_cast<uint16_t>(f.width);
    c.inputHeight = static_cast<uint16_t>(f.height);
    c.cropX0 = static_cast<int16_t>(f.x0);
    c.cropY0 = static_cast<int16_t>(f.y0);
    c.cropX1 = static_cast<int16_t>(f.x1);
    c.cropY1 = static_cast<int16_t>(f.y1);
    c.cropRectValid = f.cropValid ? 1 : 0;
    return true;
}

std::optional<sPackMode> InputPackMode(uint32_t format, uint32_t packType) {
    struct {
        uint32_t format, packType;
        sPackMode mode;
    } constexpr kFormats[] = {
        {3, 1, {14, false}},
        {1, 1, {10, false}},
        {1, 0, {10, true}},
        {15, 1, {12, false}},
    };
    for (const auto& f : kFormats)
        if (f.format == format && f.packType == packType)
            return f.mode;
    return std::nullopt;
}

}  // namespace depth
