/*
 * Simulates an image sensor that exposes line by line, and computes the statistics block and
 * metadata record of its frames. Write() queues settings; Expose() takes those that are due,
 * forces them into range and advances the frame counter and the clock. The Frame it returns then
 * goes to Statistics(), which samples the scene through Signal() and fills one buffer held by the
 * sensor. CalibrateChroma() and ChromaBin() share one chroma mapping: the first solves for the
 * fixed-point rotation, scale and offsets that the second applies, so a change to either needs its
 * match in the other.
 */
#include "sim/world/camera/camera_sensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::world {

namespace {

constexpr int kTiles = 16;
constexpr int kSubSamples = 4;         // Per tile and direction.
// At the default 2048 x 1536 a tile is 128 x 96 pixels, which is 64 x 48 = 3072 quads.
constexpr uint32_t kTileCount = 3072;  // Samples (2 x 2 quads) a tile.
constexpr int kThumbColumns = 32;
constexpr int kThumbRows = 24;
constexpr int kThumbStride = 4;  // R, G, B, luma.

constexpr int16_t kLumaWeights[3] = {1024, 2560, 512};

double Clip(double v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Dividing by the sum of the weights gives a grey its own value whatever the weights' scale: the
// default ones add up to 4096, and {100, 100, 100} gives 100. Weights that add up to 0 give 0
// instead of a division by zero.
double Luma(const Rgb& v, const int16_t (&weights)[3] = kLumaWeights) {
    const double sum = static_cast<double>(weights[0]) + weights[1] + weights[2];
    return sum == 0 ? 0 : (weights[0] * v[0] + weights[1] * v[1] + weights[2] * v[2]) / sum;
}

// Red and blue against the luma of `weights`, in 1/32 of a doubling.
bool Logs(const Rgb& v, double& r, double& b, const int16_t (&weights)[3] = kLumaWeights) {
    const double y = Luma(v, weights);
    // The logarithms need positive input; on false, r and b keep what the caller put in them.
    // Green has no test of its own because it enters only through the luma.
    if (v[0] <= 0 || v[2] <= 0 || y <= 0)
        return false;
    // Red at twice the luma gives 32, at half of it -32. A common factor on all three channels
    // cancels out, so brightness does not move a colour.
    r = 32 * std::log2(v[0] / y);
    b = 32 * std::log2(v[2] / y);
    return true;
}

size_t Align64(size_t v) {
    return (v + 63) / 64 * 64;
}

}  // namespace

ColourCalibration CalibrateChroma(double x2500, double x6500, double row) {
    double r0 = 0, b0 = 0, r1 = 0, b1 = 0;
    Logs(IlluminantRgb(2500), r0, b0);
    Logs(IlluminantRgb(6500), r1, b1);
    const double dr = r1 - r0;
    const double db = b1 - b0;
    const double length = std::hypot(dr, db);
    // This angle turns the line from 2500 K to 6500 K onto the negative u axis: u falls by exactly
    // `length` between the two while w stays the same. That is why w0 alone is enough to place the
    // row.
    const double sine = db / length;
    const double cosine = -dr / length;
    const double u0 = r0 * cosine - b0 * sine;
    const double u1 = r1 * cosine - b1 * sine;
    const double w0 = b0 * cosine + r0 * sine;
    const double s = (x2500 - x6500) / (u0 - u1);
    ColourCalibration c = {};
    for (int i = 0; i < 3; i++)
        c.csc.lumaWeight[i] = kLumaWeights[i];
    c.csc.cosine = static_cast<int16_t>(std::lround(4096 * cosine));
    c.csc.sine = static_cast<int16_t>(std::lround(4096 * sine));
    c.histogram.precision = 256;
    c.histogram.scaleX = c.histogram.scaleY = static_cast<uint32_t>(std::lround(s * 65536));
    // The offsets are solved with the scale as rounded to 16.16, the one ChromaBin() will use, so
    // its rounding does not shift the 2500 K point.
    const double scale = c.histogram.scaleX / 65536.0;
    // Inverts x = scale * (u + offset) - 16 from ChromaBin(). The offset is in units of u itself
    // because a precision of 256 makes the factor k there 1.
    c.csc.offsetX = static_cast<int16_t>(std::lround((x2500 + 16) / scale - u0));
    c.csc.offsetY = static_cast<int16_t>(std::lround((row + 16) / scale - w0));
    return c;
}

// The result may lie outside the 32 x 32 histogram, so the caller checks the range. On false, x
// and y are left untouched.
bool ChromaBin(const ColourCalibration& c, const Rgb& mean, double& x, double& y) {
    double r = 0, b = 0;
    if (!Logs(mean, r, b, c.csc.lumaWeight))
        return false;
    const double cosine = c.csc.cosine / 4096.0;
    const double sine = c.csc.sine / 4096.0;
    const double u = r * cosine - b * sine;
    const double w = b * cosine + r * sine;
    const double k = c.histogram.precision <= 256 ? 1 : 256;
    const double sx = c.histogram.scaleX / 65536.0;
    const double sy = c.histogram.scaleY / 65536.0;
    x = sx * (u * k + c.csc.offsetX) - 16;
    y = sy * (w * k + c.csc.offsetY) - 16;
    return true;
}

CameraSensor::CameraSensor(SensorTiming timing, uint32_t delayFrames)
    : m_timing(timing), m_delay(delayFrames) {}

void CameraSensor::Write(const SensorSettings& settings) {
    // m_frames is the number of the next frame to be exposed: with a delay of 2, settings written
    // before the first Expose() reach frame 2. The counter only grows, so the queue stays sorted
    // by due frame.
    m_pending.emplace_back(m_frames + m_delay, settings);
}

CameraSensor::Frame CameraSensor::Expose() {
    // When several writes are due for the same frame, all are taken off the queue and the last one
    // wins.
    while (!m_pending.empty() && m_pending.front().first <= m_frames) {
        m_current = m_pending.front().second;
        m_pending.pop_front();
    }
    // A frameLines of 0 ends up at the sensor's shortest frame through this maximum.
    uint32_t lines = std::max(m_current.frameLines, m_timing.frameLines);
    lines = std::min(lines, m_timing.maxFrameLines);
    // The exposure has to fit in the frame: by default (1632 - 0) * 2348 = 3,831,936 ticks.
    const uint32_t longest = (lines - m_timing.marginLines) * m_timing.lineLength;
    // The limits work on a copy; m_current keeps the settings as written, and they are limited
    // afresh for each frame.
    SensorSettings applied = m_current;
    applied.exposure = std::clamp<uint32_t>(applied.exposure, m_timing.lineLength, longest);
    applied.analogGain = std::max<uint16_t>(applied.analogGain, 0x100);
    applied.digitalGain = std::max<uint16_t>(applied.digitalGain, 0x100);
    applied.ispGain = std::max<uint32_t>(applied.ispGain, 0x100);
    if (applied.evMinusRatio == 0)
        applied.evMinusRatio = 0x100;
    const Frame frame = {m_frames, m_time, applied, lines};
    // With the defaults a frame takes 3,831,936 / 46,700,000 s, about 82 ms.
    m_time += double(lines) * m_timing.lineLength / m_timing.pixelClock;
    m_frames++;
    return frame;
}

double CameraSensor::Signal(double radiance, const Frame& frame, const Scene& scene,
                            double line) const {
    const double lineTime = double(m_timing.lineLength) / m_timing.pixelClock;
    const double exposure = double(frame.applied.exposure) / m_timing.pixelClock;
    // Each line starts one line time after the one before, so flickering light falls differently
    // on different lines and shows as bands.
    const double t = frame.startSeconds + line * lineTime;
    // Gains count 0x100 as 1. The ISP gain is left out because it comes after the statistics; it
    // enters only the record's ae.eit.
    const double gain = frame.applied.analogGain / 256.0 * frame.applied.digitalGain / 256.0;
    return m_timing.sensitivity * radiance * exposure * gain * scene.FlickerGain(t, exposure);
}

const _FE_3A_Stats_Fennel& CameraSensor::Statistics(const Scene& scene, const Frame& frame,
                                                    const ColourCalibration& colour,
                                                    sMetaData& meta) {
    const uint32_t width = m_timing.activeWidth;
    const uint32_t height = m_timing.activeHeight;
    const size_t tileOffset = kStatTileAreaOffset;
    const size_t tileSize = size_t{kTiles} * kTiles * sizeof(_TILE_Stat_Elem);
    const size_t miscOffset = Align64(tileOffset + tileSize);
    // One 32-bit sum for every four lines comes to as many bytes as there are lines: 1536 lines
    // give 384 sums of 4 bytes.
    const size_t rowSumsSize = height;
    const size_t miscSize = rowSumsSize + sizeof(sStatColorHistogram) + sizeof(sStatHistogram) +
                            2 * sizeof(sStatWindowSlots);
    const size_t thumbOffset = Align64(miscOffset + miscSize);
    const size_t thumbSize = size_t{kThumbColumns} * kThumbRows * kThumbStride * sizeof(uint16_t);
    const size_t total = Align64(thumbOffset + thumbSize);
    // Zeroing matters because the histograms below are added to, not set. The total is a multiple
    // of 64, so the division into 8-byte words loses nothing.
    m_buffer.assign(total / sizeof(uint64_t), 0);
    auto* bytes = reinterpret_cast<uint8_t*>(m_buffer.data());
    auto& h = *reinterpret_cast<_FE_3A_Stats_Fennel*>(bytes);

    h.totalSize = static_cast<uint32_t>(total);
    h.tileRegionWidth = static_cast<uint16_t>(width);
    h.tileRegionHeight = static_cast<uint16_t>(height);
    h.tileColumns = h.tileRows = kTiles;
    h.decimatedWidth = static_cast<uint16_t>(width);
    h.decimatedHeight = static_cast<uint16_t>(height);
    h.scaleX = h.scaleY = 65536;
    h.tileOffset = static_cast<uint32_t>(tileOffset);
    h.tileSize = static_cast<uint32_t>(tileSize);
    h.miscOffset = static_cast<uint32_t>(miscOffset);
    h.miscSize = static_cast<int32_t>(miscSize);
    h.rowSumsEnabled = 1;
    h.rowSumsSize = static_cast<uint16_t>(rowSumsSize);
    h.colorHistogramEnabled = 1;
    h.histogramEnabled = 1;
    h.thumbnailRegionSize = {static_cast<uint16_t>(height), static_cast<uint16_t>(width)};
    h.thumbnailFactorX = static_cast<uint16_t>(width / kThumbColumns);
    h.thumbnailFactorY = static_cast<uint16_t>(height / kThumbRows);
    for (int i = 0; i < kThumbStride; i++)
        h.thumbnailEnabled[i] = 1;
    h.thumbnailCount = kThumbStride;
    h.thumbnailOffset = static_cast<uint32_t>(thumbOffset);
    h.thumbnailSize = static_cast<uint32_t>(thumbSize);
    h.fdWindowIndex = h.floatingWindowIndex = kStatNoWindow;

    auto* tiles = reinterpret_cast<_TILE_Stat_Elem*>(bytes + tileOffset);
    auto* rowSums = reinterpret_cast<uint32_t*>(bytes + miscOffset);
    // The order within this area, row sums, chroma histogram, then luma histogram, has to agree
    // with the sizes added up in miscSize.
    auto* chroma = reinterpret_cast<sStatColorHistogram*>(bytes + miscOffset + rowSumsSize);
    auto* histogram = reinterpret_cast<sStatHistogram*>(bytes + miscOffset + rowSumsSize +
                                                        sizeof(sStatColorHistogram));
    auto* thumbs = reinterpret_cast<uint16_t*>(bytes + thumbOffset);

    const auto sample = [&](double u, double v) {
        const Rgb radiance = scene.Radiance(u, v);
        const double line = v * height;
        return Rgb{Signal(radiance[0], frame, scene, line), Signal(radiance[1], frame, scene, line),
                   Signal(radiance[2], frame, scene, line)};
    };
    // Each of a tile's 16 samples stands for 3072 / 16 = 192 quads, so the sums and counts come
    // out as if every quad had been read.
    constexpr uint32_t kWeight = kTileCount / (kSubSamples * kSubSamples);
    for (int ty = 0; ty < kTiles; ty++) {
        for (int tx = 0; tx < kTiles; tx++) {
            double sum[3] = {};
            double kept[3] = {};
            uint32_t keptCount = 0;
            for (int sy = 0; sy < kSubSamples; sy++) {
                for (int sx = 0; sx < kSubSamples; sx++) {
                    const double u = (tx + (sx + 0.5) / kSubSamples) / kTiles;
                    const double v = (ty + (sy + 0.5) / kSubSamples) / kTiles;
                    const Rgb raw = sample(u, v);
                    const Rgb s = {Clip(raw[0]), Clip(raw[1]), Clip(raw[2])};
                    for (int c = 0; c < 3; c++)
                        sum[c] += s[c];
                    // One channel out of range drops the whole sample from column 1 and the chroma
                    // histogram; column 0 and the luma histogram still count it.
                    const bool usable =
                        s[0] > 2 && s[1] > 2 && s[2] > 2 && s[0] < 250 && s[1] < 250 && s[2] < 250;
                    if (usable) {
                        // The white-balance column holds luma where the others hold green.
                        kept[0] += s[0];
                        kept[1] += Luma(s);
                        kept[2] += s[2];
                        keptCount++;
                        double x = 0, y = 0;
                        // The test for negatives has to come before the cast, which rounds towards
                        // zero and would put -0.5 in bin 0.
                        if (ChromaBin(colour, s, x, y) && x >= 0 && x < 32 && y >= 0 && y < 32)
                            chroma->chroma[static_cast<int>(y)][static_cast<int>(x)] += kWeight;
                    }
                    const int bin = std::min(255, static_cast<int>(Luma(s)));
                    histogram->bins[0][bin] += kWeight;
                }
            }
            _TILE_Stat_Elem& t = tiles[ty * kTiles + tx];
            t.count[0] = kTileCount;
            // This is 0 for a tile that is wholly dark or saturated, so a mean over column 1 needs
            // a check before dividing.
            t.count[1] = keptCount * kWeight;
            t.red[0] = static_cast<uint32_t>(sum[0] * kWeight);
            t.green[0] = static_cast<uint32_t>(sum[1] * kWeight);
            t.blue[0] = static_cast<uint32_t>(sum[2] * kWeight);
            t.red[1] = static_cast<uint32_t>(kept[0] * kWeight);
            t.green[1] = static_cast<uint32_t>(kept[1] * kWeight);
            t.blue[1] = static_cast<uint32_t>(kept[2] * kWeight);
            for (int k = 2; k < 4; k++) {
                t.red[k] = t.red[0];
                t.green[k] = t.green[0];
                t.blue[k] = t.blue[0];
                t.count[k] = t.count[0];
            }
        }
    }
    // Row sums: the luma of each group of four lines across the width.
    constexpr int kRowSamples = 16;
    for (uint32_t group = 0; group < height / 4; group++) {
        const double v = (group * 4 + 2.0) / height;
        double luma = 0;
        for (int s = 0; s < kRowSamples; s++) {
            const Rgb raw = sample((s + 0.5) / kRowSamples, v);
            luma += Luma({Clip(raw[0]), Clip(raw[1]), Clip(raw[2])});
        }
        // Mean luma times the pixels in four lines; at most 255 * 4 * 2048 = 2,088,960 with the
        // default width, well within 32 bits.
        rowSums[group] = static_cast<uint32_t>(luma / kRowSamples * 4 * width);
    }
    for (int r = 0; r < kThumbRows; r++) {
        for (int c = 0; c < kThumbColumns; c++) {
            const Rgb raw = sample((c + 0.5) / kThumbColumns, (r + 0.5) / kThumbRows);
            const Rgb s = {Clip(raw[0]), Clip(raw[1]), Clip(raw[2])};
            uint16_t* point = thumbs + (r * kThumbColumns + c) * kThumbStride;
            // The factor 257 stretches 0 to 255 over the full 16 bits: 255 * 257 = 65535.
            for (int k = 0; k < 3; k++)
                point[k] = static_cast<uint16_t>(s[k] * 257);
            point[3] = static_cast<uint16_t>(Luma(s) * 257);
        }
    }

    // What capture writes into the frame's record.
    meta = {};
    meta.initialised = 1;
    meta.frameNumber = frame.number;
    meta.timestamp = static_cast<uint64_t>(frame.startSeconds * 24e6);
    meta.frameRateQ8 = static_cast<uint16_t>(256.0 * m_timing.pixelClock /
                                             (double(frame.frameLines) * m_timing.lineLength));
    meta.statsValid = meta.statsValid2 = true;
    meta.isMetaMaster = meta.isMaster = true;
    meta.statsGain = meta.wbDigitalGain = meta.wbgDigitalGain = 8192;
    meta.awb.calGains = {kAWBUnityCalGain, kAWBUnityCalGain};
    meta.sensorRegion = {0, 0, width, height};
    meta.activeWidth = width;
    meta.activeHeight = height;
    meta.crop = {0, 0, 1000, 1000};
    meta.flash.aePhase = eFlashPhase::Off;
    meta.flash.awbPhase = eFlashPhase::Off;
    sAEMetaData& ae = meta.ae;
    const SensorSettings& a = frame.applied;
    ae.updateNumber = a.updateNumber;
    ae.exposure = a.exposure;
    // Widened first, as 300,000 * 1,000,000 does not fit in 32 bits; that exposure gives 6423 us.
    ae.exposureUs = static_cast<uint32_t>(uint64_t{a.exposure} * 1'000'000 / m_timing.pixelClock);
    ae.sensorClock = m_timing.pixelClock;
    ae.analogGain = a.analogGain;
    ae.sensorDigitalGain = 0x100;
    ae.digitalGain = a.digitalGain;
    ae.digitalGainRest = 0x100;
    ae.ispGain = a.ispGain;
    ae.evMinusRatio = a.evMinusRatio;
    // The length the frame really had; a.frameLines can still be 0 here.
    ae.vFrameSize = frame.frameLines;
    ae.binningGain = 0x100;
    ae.requestedContextConfig = 0;
    // Exposure times all the gains, in ticks. Each shift takes out the 0x100 scale of one gain:
    // 300,000 ticks stay 300,000 at unity and become 600,000 with an analogue gain of 0x200.
    ae.eit =
        (((((uint64_t{a.analogGain} * a.exposure) >> 8) * a.digitalGain >> 8) * a.ispGain >> 8) *
         a.evMinusRatio) >>
        8;
    return h;
}

}  // namespace sim::world
