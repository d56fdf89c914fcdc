/*
 * Turns the front-end statistics of two cameras into occlusion results. BufferProcessor() takes
 * one frame at a time, shrinks its thumbnails to a small log-compressed grid and stores that with
 * the frame's exposure, separately for the primary and the secondary camera. The first frame of a
 * pair ends there; one from the other camera then triggers the comparison in OcclusionDetection()
 * and Probability(), and Post() sends the outcome. The primary's grid is cut to the secondary's
 * field of view, so it depends on the regions last stored in roiRects. Enable() and EnableGet()
 * reach the same object as commands handled by CmdProcessor().
 */
#include "camera/backend/Vision/FOD.h"

#include <cmath>
#include <cstring>

#include "camera/abi/statistics.h"
#include "camera/common/util/proc_windows.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

constexpr size_t kStackBytes = 2048;
constexpr uint32_t kPairGroup = 2;
// The limit is exclusive and relative to the expected ratio: with 2.0 expected, 2.05 is 2.5 % off
// and passes, 2.1 is 5 % off and fails.
constexpr float kTolerancePercent = 3.0f;
// Serves twice: as the slack when corners are compared, and as the least weight worth adding to a
// cell.
constexpr float kEdge = 1e-5f;
// With these three, LogCompress() maps 0 to about 0, 55536 to 60933 (the logarithm of 1 is 0) and
// 65535 to about 65535, so the range is kept while dark values are spread out. The floor keeps the
// logarithm's argument positive.
constexpr double kLogScale = 22465.6520106863;
constexpr double kLogOffset = 60933;
constexpr double kLogFloor = 0.0015;
constexpr uint32_t kScoreScale = 16000;
// The processing-window domains of the statistics input, scaled or not, and of the raw frame.
constexpr uint32_t kScaledInputDomain = 1;
constexpr uint32_t kInputDomain = 2;
constexpr uint32_t kRawDomain = 0;

float Clamp01(float v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// The weight of source line `i` in the destination span [edges[j], edges[j + 1]).
float Weight(uint32_t i, const float* edges, uint32_t j) {
    const auto lo = static_cast<uint32_t>(edges[j]);
    const auto hi = static_cast<uint32_t>(edges[j + 1]);
    if (i < lo || i > hi)
        return 0;
    if (static_cast<float>(i) < edges[j])
        return static_cast<float>(i + 1) - edges[j];
    const float rest = edges[j + 1] - static_cast<float>(i);
    return rest < 1 ? rest : 1;
}

}  // namespace

// Every region starts as the whole frame, so SecondaryRegion() has usable, non-zero sizes before
// any statistics arrive. Valid() turns true only if both Spawn() and Setup() return 0, and Setup()
// is not tried after a failed Spawn().
FOD::FOD(const char* name, CObject* parent, int priority, size_t channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 1),
      m_channels(channels) {
    roiRects = new sFloatRect[channels];
    for (size_t c = 0; c < channels; ++c)
        roiRects[c] = {0, 0, 1, 1};
    m_valid = Spawn(kStackBytes, 0, nullptr) == 0 && Setup() == 0;
}

FOD::~FOD() {
    delete[] roiRects;
}

// Forgets the region of the stopped channel, or the other camera's next frame would still be cut
// by it.
void FOD::ChannelStopped(size_t channel) {
    if (channel < m_channels)
        roiRects[channel] = {0, 0, 1, 1};
}

// A source pixel's weight is the product of its row weight and its column weight, so a pixel on a
// cell border is shared between the neighbouring cells. A refusal leaves `destination` untouched,
// but the corners have been clamped by then.
bool FOD::Resize2(const float* source, uint32_t width, uint32_t height, uint32_t rows,
                  uint32_t columns, float* destination, sCorners& c) {
    for (size_t i = 0; i < 4; ++i) {
        c.x[i] = Clamp01(c.x[i]);
        c.y[i] = Clamp01(c.y[i]);
    }
    // Left corners must share an x, right corners an x, top corners a y and bottom corners a y.
    if (std::fabs(c.x[0] - c.x[2]) > kEdge || std::fabs(c.x[1] - c.x[3]) > kEdge ||
        std::fabs(c.y[0] - c.y[1]) > kEdge || std::fabs(c.y[2] - c.y[3]) > kEdge)
        return false;
    // The edge arrays below hold kGrid + 1 entries, which bounds both counts.
    if (rows == 0 || columns == 0 || rows > kGrid || columns > kGrid)
        return false;
    // Source pixels per cell: a full width of 32 over 4 columns gives 8. Corners in mirrored order
    // give a negative step and are refused with the steps below 1.
    const float stepX = (c.x[1] - c.x[0]) * static_cast<float>(width) / static_cast<float>(columns);
    const float stepY = (c.y[2] - c.y[0]) * static_cast<float>(height) / static_cast<float>(rows);
    if (stepX < 1 || stepY < 1)
        return false;
    float cx[kGrid + 1];
    float ry[kGrid + 1];
    for (uint32_t k = 0; k <= columns; ++k)
        cx[k] = c.x[0] * static_cast<float>(width) + static_cast<float>(k) * stepX;
    for (uint32_t j = 0; j <= rows; ++j)
        ry[j] = c.y[0] * static_cast<float>(height) + static_cast<float>(j) * stepY;
    const auto firstRow = static_cast<uint32_t>(ry[0]);
    const auto lastRow = static_cast<uint32_t>(ry[rows]);
    const auto firstColumn = static_cast<uint32_t>(cx[0]);
    const auto lastColumn = static_cast<uint32_t>(cx[columns]);
    // The last edge may fall on the image's end: no line past it is read.
    for (uint32_t i = firstRow; i <= lastRow && i < height; ++i)
        for (uint32_t j = 0; j < rows; ++j) {
            const float wy = Weight(i, ry, j);
            // Skips the whole inner pass for a source row that does not touch this cell row.
            if (wy < kEdge)
                continue;
            for (uint32_t l = firstColumn; l <= lastColumn && l < width; ++l)
                for (uint32_t k = 0; k < columns; ++k) {
                    const float wx = Weight(l, cx, k);
                    if (wx >= kEdge)
                        destination[j * columns + k] += wy * wx * source[i * width + l];
                }
        }
    // Divides by the cell's area to turn the sum into an average. Whatever `destination` held
    // before is scaled along with it, so callers pass zeroed cells.
    const float scale = 1.0f / (stepX * stepY);
    for (uint32_t n = 0; n < rows * columns; ++n)
        destination[n] *= scale;
    return true;
}

// Scales the first three components by a factor from the fourth, lets secondary cells take the row
// above where that fits better, removes each component's mean and averages what still differs. The
// row step runs from the last cell backwards, so that each cell sees the row above before that row
// is itself replaced.
uint32_t FOD::OcclusionDetection(const float* const primary[kComponents],
                                 const float* const secondary[kComponents], uint32_t w,
                                 uint32_t h) {
    const uint32_t n = w * h;
    for (size_t c = 0; c < kComponents; ++c)
        if (!primary[c] || !secondary[c])
            return 0;
    // The local grids hold kCells entries, so larger maps are refused rather than cut.
    if (n == 0 || n > kCells)
        return 0;
    float p[3][kCells];
    float s[3][kCells];
    for (uint32_t k = 0; k < n; ++k) {
        // The factor falls as the fourth component rises: 0 gives 4, 32768 gives 1.6 and 65535
        // gives about 1.
        const float fp = 4.0f / (primary[3][k] * 3.0f / 65536.0f + 1.0f);
        const float fs = 4.0f / (secondary[3][k] * 3.0f / 65536.0f + 1.0f);
        for (size_t c = 0; c < 3; ++c) {
            p[c][k] = primary[c][k] * fp;
            s[c][k] = secondary[c][k] * fs;
        }
    }
    // The largest difference over the three components, not their sum. It reads the grids as they
    // stand at the call, so its value changes once cells are replaced or means are removed.
    const auto distance = [&](uint32_t k, uint32_t from) {
        float d = 0;
        for (size_t c = 0; c < 3; ++c)
            d = std::fmax(d, std::fabs(p[c][k] - s[c][from]));
        return d;
    };
    // A camera a row lower sees the row above: the secondary cell takes it when it is closer.
    for (uint32_t k = n - 1; k >= w && k < n; --k)
        if (distance(k, k - w) < distance(k, k))
            for (size_t c = 0; c < 3; ++c)
                s[c][k] = s[c][k - w];
    float m = 0;
    // Taking the means out leaves the pattern within each grid; the greatest gap between the means
    // is kept in `m`, so that an overall difference is not lost.
    for (size_t c = 0; c < 3; ++c) {
        float meanP = 0, meanS = 0;
        for (uint32_t k = 0; k < n; ++k) {
            meanP += p[c][k];
            meanS += s[c][k];
        }
        meanP /= static_cast<float>(n);
        meanS /= static_cast<float>(n);
        for (uint32_t k = 0; k < n; ++k) {
            p[c][k] -= meanP;
            s[c][k] -= meanS;
        }
        m = std::fmax(m, std::fabs(meanP - meanS));
    }
    uint64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k)
        sum += static_cast<uint64_t>(distance(k, k));
    const float mean = static_cast<float>(sum) / static_cast<float>(n);
    // Two flat grids whose means differ by 1000 have no pattern left to compare, yet still score
    // 400 through the second term.
    return static_cast<uint32_t>(std::fmax(mean, 0.4f * m));
}

// The two lines meet at x = 0.6, near 0.826. After clamping, scores up to about 3544 give 0 and
// scores from about 15290 give 1; 8000 (x = 0.5) gives about 0.608.
float FOD::Probability(uint32_t score) {
    const float x = static_cast<float>(score) / kScoreScale;
    const float p = x >= 0.6f ? 0.4887f * x + 0.533f : 2.183f * x - 0.4836f;
    return Clamp01(p);
}

double FOD::LogCompress(double v) {
    return kLogScale * std::log2(std::fmax((v + 10000) / 65536, kLogFloor)) + kLogOffset;
}

bool FOD::ThumbnailRegion(const _FE_3A_Stats_Fennel& stats, const sMetaData& meta,
                          sFloatRect* out) {
    const IProcWindows* windows = IProcWindows::instance;
    if (!windows)
        return false;
    // A statistics coordinate is the raw one times 2^-shift, and times the input's scale (16.16)
    // when the front end scaled its input.
    const bool scaled = meta.frontEndCrop;
    // Only the low five bits of each shift count. A shift of 1 gives 0.5, so a coordinate of 50
    // goes back to 100.
    double tx = std::ldexp(1.0, -static_cast<int>(stats.shiftX & 31));
    double ty = std::ldexp(1.0, -static_cast<int>(stats.shiftY & 31));
    if (scaled) {
        tx *= static_cast<double>(stats.scaleX) / 65536.0;
        ty *= static_cast<double>(stats.scaleY) / 65536.0;
    }
    // A zero scale ends here, ahead of the divisions by tx and ty.
    if (tx <= 0 || ty <= 0)
        return false;
    // Adding a half before the conversion rounds to nearest, and the saturating cast keeps
    // quotients outside the integer's range at its limits.
    const auto origin = [](double v, double t) {
        return static_cast<int32_t>(platform::SaturateCast<int32_t>(v / t + 0.5));
    };
    const auto extent = [](double v, double t) {
        return static_cast<uint32_t>(platform::SaturateCast<uint32_t>(v / t + 0.5));
    };
    const sBTRect region{origin(stats.thumbnailX, tx), origin(stats.thumbnailY, ty),
                         extent(stats.thumbnailRegionSize.width, tx),
                         extent(stats.thumbnailRegionSize.height, ty)};
    sBTRect raw{};
    if (windows->MapAbsoluteRect(meta.channel, scaled ? kScaledInputDomain : kInputDomain,
                                 kRawDomain, region, &raw, meta.frameNumber, false) != 0)
        return false;
    ::sFloatRect normalised{};
    // Works on a local, so that a failure leaves `out` alone and the caller keeps the region it
    // had.
    if (windows->NormalizeRawRect(meta.channel, raw, &normalised, meta.frameNumber) != 0)
        return false;
    *out = {normalised.x, normalised.y, normalised.width, normalised.height};
    return true;
}

// Expresses the secondary's region in fractions of the primary's thumbnail region. Scaling by `a`
// is done about the frame's centre: with a = 0.8 and both regions whole, d is 0.1 and the corners
// run from 0.1 to 0.9. Results may leave [0, 1]; Resize2() clamps them.
FOD::sCorners FOD::SecondaryRegion(float a) const {
    const sFloatRect& r0 = roiRects[0];
    const sFloatRect& r1 = m_channels > 1 ? roiRects[1] : roiRects[0];
    const float d = (1 - a) / 2;
    const float left = (d + a * r1.x - r0.x) / r0.width;
    const float top = (d + a * r1.y - r0.y) / r0.height;
    const float right = (a * r1.width + d + a * r1.x - r0.x) / r0.width;
    const float bottom = (a * r1.height + d + a * r1.y - r0.y) / r0.height;
    return {{left, right, left, right}, {top, top, bottom, bottom}};
}

void FOD::Post(size_t channel, const sResult& r) {
    const size_t output = OutputIndex(channel, 0, 0);
    if (!Output(output))
        return;
    kfxMsg msg{};
    sResult body;
    std::memset(&body, 0, sizeof body);  // the padding goes out as zeros
    // Copied field by field, since assigning the whole structure could overwrite the cleared
    // padding.
    body.level = r.level;
    body.probability = r.probability;
    body.valid = r.valid;
    msg.header = KfxHeaderWord(kKfxMsgData, 0, sizeof body);
    std::memcpy(msg.body.data, &body, sizeof body);
    Deliver(output, &msg, 0);
}

// Each path out of here releases every buffer once. `input` picks the output and the stored
// region, while the metadata's channel decides whether the frame counts as primary or secondary.
void FOD::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t, void*) {
    const size_t channel = input;
    const auto release = [&] {
        for (size_t i = 0; buffers && i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    };
    // While disabled, each frame is still answered, with a result marked not valid.
    if (channel >= m_channels || !fodEnabled) {
        Post(channel, {0, 0, 0});
        release();
        return;
    }
    CBuffer* statsBuffer = count > 0 ? buffers[0] : nullptr;
    CBuffer* metaBuffer = count > 1 ? buffers[1] : nullptr;
    // Sizes are checked before the planes are read as structures; a frame that fails is dropped
    // without a result.
    if (!statsBuffer || !metaBuffer || metaBuffer->PlaneSize(0) < sizeof(sMetaData) ||
        statsBuffer->PlaneSize(0) < sizeof(_FE_3A_Stats_Fennel)) {
        release();
        return;
    }
    // The front end wrote the thumbnails behind the cache.
    statsBuffer->Invalidate();
    const auto& stats = *static_cast<const _FE_3A_Stats_Fennel*>(statsBuffer->PlaneAddress(0));
    const auto& meta = *static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0));
    const auto sequence = static_cast<int32_t>(meta.syncWord.syncTag);
    // The front end writes the thumbnails at an address of its own or at an offset into the
    // buffer, which must then hold them.
    const bool thumbsFit =
        stats.thumbnailAddress != 0 ||
        (stats.thumbnailOffset <= statsBuffer->PlaneSize(0) &&
         stats.thumbnailSize <= statsBuffer->PlaneSize(0) - stats.thumbnailOffset);
    // Only frames synchronised in groups of two take part. resetFrame starts at 0, so a tag of 0
    // is skipped as well.
    if (meta.syncWord.groupSize != kPairGroup || sequence <= resetFrame || !thumbsFit) {
        release();
        return;
    }
    const bool primary = meta.channel == 0;
    // The channel's thumbnails in raw coordinates, which bring the two cameras' fields of view
    // together.
    ThumbnailRegion(stats, meta, &roiRects[channel]);
    // Components: the first four interleaved values of every thumbnail point.
    const std::span<const uint16_t> thumbs = StatThumbnailsGet(stats);
    const auto perPoint = static_cast<size_t>(stats.thumbnailCount > 0 ? stats.thumbnailCount : 0);
    // Fewer than four values per point yields no pixels, which also keeps a count of 0 out of the
    // division. 1024 values at 4 per point make 256 pixels.
    size_t pixels = perPoint >= kComponents ? thumbs.size() / perPoint : 0;
    pixels = pixels < kMaxPixels ? pixels : kMaxPixels;
    float(&thumb)[kComponents][kMaxPixels] = primary ? primaryThumb : secondaryThumb;
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < kComponents; ++c)
            thumb[c][p] = thumbs[p * perPoint + c];
    float(&cells)[kComponents][kCells] = primary ? primaryCells : secondaryCells;
    // Resize2() adds to the cells, so those of the previous frame have to go. If it refuses, the
    // zeros remain and compress to about 0.
    std::memset(cells, 0, sizeof cells);
    const uint32_t fx = stats.thumbnailFactorX ? stats.thumbnailFactorX : 1;
    const uint32_t fy = stats.thumbnailFactorY ? stats.thumbnailFactorY : 1;
    const uint32_t tw = stats.thumbnailRegionSize.width / fx;
    const uint32_t th = stats.thumbnailRegionSize.height / fy;
    // The map must lie within the points the buffer gives.
    if (size_t{tw} * th <= pixels) {
        for (size_t c = 0; c < kComponents; ++c) {
            // Built anew for each component because Resize2() clamps the corners in place.
            sCorners corners =
                primary ? SecondaryRegion(meta.fovScale) : sCorners{{0, 1, 0, 1}, {0, 0, 1, 1}};
            Resize2(thumb[c], tw, th, kGrid, kGrid, cells[c], corners);
        }
    }
    for (auto& grid : cells)
        for (float& v : grid)
            v = static_cast<float>(LogCompress(v));
    sExposure& exposure = primary ? primaryExposure : secondaryExposure;
    exposure.gain =
        static_cast<double>(meta.ae.analogGain) * meta.ae.sensorDigitalGain * meta.ae.digitalGain;
    exposure.time = meta.ae.exposureUs;
    // The first frame of a pair is only stored; which camera sent it decides how the next one is
    // taken.
    if (!pairPending) {
        pairPending = 1;
        firstTag = meta.channel;
        release();
        return;
    }
    // The same camera twice means its partner did not come. Both grids are cleared, a valid zero
    // result goes out and later frames up to this tag are ignored.
    if (meta.channel == firstTag) {
        resetFrame = sequence;
        std::memset(primaryCells, 0, sizeof primaryCells);
        std::memset(secondaryCells, 0, sizeof secondaryCells);
        Post(channel, {0, 0, 1});
    } else {
        const double pri = primaryExposure.gain * static_cast<double>(primaryExposure.time);
        const double sec = secondaryExposure.gain * static_cast<double>(secondaryExposure.time);
        // A primary exposure of 0 gives a ratio of 0, which is 100 % off and so yields probability
        // 0.
        const double ratio = pri != 0 ? sec / pri : 0;
        float p = 0;
        if (std::fabs(ratio - syncExposureRatio) / syncExposureRatio * 100 < kTolerancePercent) {
            const float* const pc[kComponents] = {primaryCells[0], primaryCells[1], primaryCells[2],
                                                  primaryCells[3]};
            const float* const sc[kComponents] = {secondaryCells[0], secondaryCells[1],
                                                  secondaryCells[2], secondaryCells[3]};
            p = Probability(OcclusionDetection(pc, sc, kGrid, kGrid));
        }
        probability = p;
        // Truncates: a probability of 0.5 gives level 127.
        level = static_cast<uint8_t>(255 * p);
        valid = 1;
        Post(channel, {level, probability, valid});
    }
    // Both branches close the pair, so the next accepted frame opens a new one.
    pairPending = 0;
    firstTag = kNoTag;
    release();
}

int FOD::Enable(bool enable) {
    const sEnableCmd p{1, static_cast<uint8_t>(enable ? 1 : 0)};
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof p);
    frame.id = kCmdEnable;
    std::memcpy(frame.params, &p, sizeof p);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

// The reply comes back in the same parameter bytes. `*enable` is written only when the command
// returned 0, and may be null.
int FOD::EnableGet(bool* enable) {
    sEnableCmd p{1, 0};
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof p);
    frame.id = kCmdEnableGet;
    std::memcpy(frame.params, &p, sizeof p);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (rc == 0 && enable) {
        std::memcpy(&p, frame.params, sizeof p);
        *enable = p.enable != 0;
    }
    return rc;
}

unsigned long FOD::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                void* params) {
    if ((id == kCmdEnable || id == kCmdEnableGet) && (!params || paramBytes < sizeof(sEnableCmd)))
        return 0;
    sEnableCmd p;
    switch (id) {
    case kCmdEnable:
        std::memcpy(&p, params, sizeof p);
        fodEnabled = p.enable;
        return 0;
    case kCmdEnableGet:
        // Reads the payload first so that its flag byte goes back as it came.
        std::memcpy(&p, params, sizeof p);
        p.enable = fodEnabled;
        std::memcpy(params, &p, sizeof p);
        return 0;
    default:
        KFX_ERROR("unsupported command=%ld\n", static_cast<long>(id));
        return 0;
    }
}
