#pragma once

// Compares the low-resolution thumbnails of two cameras that look at the same scene and reports,
// per pair of frames, how likely it is that one of them is covered, for instance by a finger:
// 4 x 4 grids of four thumbnail components, brought to a common field of view,
// exposure-normalised and log-compressed, and their difference turned into a probability.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

struct _FE_3A_Stats_Fennel;
struct sMetaData;

class FOD : public CMultiFilter {
public:
    static constexpr size_t kComponents = 4;
    static constexpr size_t kMaxPixels = 768;
    static constexpr size_t kGrid = 4;
    static constexpr size_t kCells = kGrid * kGrid;
    static constexpr uint8_t kNoTag = 255;

    struct sFloatRect {
        float x, y, width, height;
    };
    // The four corners of a region in normalised coordinates: top-left, top-right, bottom-left,
    // bottom-right, x then y.
    struct sCorners {
        float x[4];
        float y[4];
    };
    // The result message, delivered to the algorithm control: level 0-255, probability 0-1,
    // valid. Its reader takes the bytes up to `valid`.
    struct sResult {
        uint32_t level;
        float probability;
        uint8_t valid;
    };
    static constexpr size_t kResultBytes = offsetof(sResult, valid) + sizeof(sResult::valid);

    enum eCmd : uint32_t {
        kCmdEnable = 0,
        kCmdEnableGet = 1,
    };
    // Both commands' payload: the enable set, or the enable read back.
    struct sEnableCmd {
        uint8_t flag;  // 1, as posted; not read
        uint8_t enable;
    };

    FOD(const char* name, CObject* parent, int priority, size_t channels);
    ~FOD() override;
    bool Valid() const { return m_valid; }

    int Enable(bool enable);
    int EnableGet(bool* enable);
    // Called from the controller's task.
    void SetSyncExposureRatio(float ratio) { syncExposureRatio = ratio; }

    // Area-weighted down-sampling of an axis-aligned region of `source` (width x height) into
    // rows x columns cells added to `destination`; false when the region is not a rectangle or
    // would need up-sampling. The corners are clamped to [0, 1] in place.
    static bool Resize2(const float* source, uint32_t width, uint32_t height, uint32_t rows,
                        uint32_t columns, float* destination, sCorners& corners);
    // The difference of two cameras' grids of four components; 0 when one is missing.
    static uint32_t OcclusionDetection(const float* const primary[kComponents],
                                       const float* const secondary[kComponents], uint32_t w,
                                       uint32_t h);
    // The probability of an occlusion for a difference score.
    static float Probability(uint32_t score);
    static double LogCompress(double v);
    // The thumbnails' region of a frame normalised to its raw frame: the statistics' region taken
    // back through the decimation (and the statistics input's scale when the front end scaled it)
    // and mapped by the processing windows of the frame's channel. False, with `out` untouched,
    // when the windows cannot map it.
    static bool ThumbnailRegion(const _FE_3A_Stats_Fennel& stats, const sMetaData& meta,
                                sFloatRect* out);

protected:
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

private:
    struct sExposure {
        double gain;
        uint64_t time;
    };
    void Post(size_t channel, const sResult& result);
    sCorners SecondaryRegion(float fovScale) const;

    uint8_t fodEnabled = 0;
    uint8_t pairPending = 0;
    float secondaryThumb[kComponents][kMaxPixels] = {};
    float primaryThumb[kComponents][kMaxPixels] = {};
    float primaryCells[kComponents][kCells] = {};
    float secondaryCells[kComponents][kCells] = {};
    sFloatRect* roiRects = nullptr;
    uint8_t firstTag = kNoTag;
    int32_t resetFrame = 0;
    float probability = 0;
    uint8_t level = 0;
    uint8_t valid = 0;
    sExposure secondaryExposure{};
    sExposure primaryExposure{};
    float syncExposureRatio = 2.8286f;
    size_t m_channels;
    bool m_valid = false;
};
static_assert(sizeof(FOD::sResult) == 12 && offsetof(FOD::sResult, probability) == 4 &&
              FOD::kResultBytes == 9);
static_assert(sizeof(FOD::sEnableCmd) == 2);
