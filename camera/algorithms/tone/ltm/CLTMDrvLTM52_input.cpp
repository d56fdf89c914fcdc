// From the frame's statistics and metadata to the computation's input.
#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"

namespace {

// The frame facts, by the names this driver reads them under.
float Q8(uint32_t v) {
    // These gains carry 8 fraction bits, so 256 is unity and 384 gives 1.5.
    return static_cast<float>(v) / 256.0f;
}
// The ISP gain of a frame; 0 counts as unity.
uint32_t IspGain(const sMetaData& m) {
    return m.ae.ispGain == 0 ? 256 : m.ae.ispGain;
}
float StatGain(const sMetaData& m) {
    return CLTMDrvLTM52::ThumbnailStatGain(m);
}
// Digital zoom: the crop of the active array, as a 4.12 gain.
bool ZoomActive(const sMetaData& m) {
    // A width of 0 counts as no crop, the same as the full 1000.
    return m.crop.widthPerMille != 0 && m.crop.widthPerMille < 1000;
}
uint32_t ZoomGainQ12(const sMetaData& m) {
    if (!ZoomActive(m))
        return 4096;
    // 4096000 is 4096 x 1000: a crop to 500 per mille gives 8192, a gain of 2. A width of 62 would
    // give 66064, more than 16 bits hold, so the next line caps it at 65535.
    const uint32_t g = 4096000 / m.crop.widthPerMille;
    return g > 65535 ? 65535 : g;
}
constexpr int32_t kBoostedExposure = 6;

// The thumbnail's samples as the statistics give them.
struct sThumbnail {
    const uint16_t* words;
    size_t count;  // u16 words
    size_t stride;
    uint32_t columns;
    uint32_t rows;

    // A null address gives a count of 0, so that Sample refuses every index. The area packs width
    // in the high half and height in the low half. Partial cells are dropped: 2048 / 64 gives 32
    // columns, while 60 / 64 gives none.
    explicit sThumbnail(const sCLRProcHITHStat& s)
        : words(reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(s.thumbnailAddress))),
          count(words ? s.thumbnailBytes / 2 : 0),
          stride(s.thumbnailStride),
          columns(s.thumbnailCellWidth == 0 ? 0 : (s.thumbnailArea >> 16) / s.thumbnailCellWidth),
          rows(s.thumbnailCellHeight == 0 ? 0
                                          : (s.thumbnailArea & 0xFFFF) / s.thumbnailCellHeight) {}
    // Sample n, or null beyond the area.
    const uint16_t* Sample(size_t n) const {
        // The last sample needs only its own words in the buffer, not a full stride. Since the
        // bound grows with n, once one index fails all later ones fail too; the loops over samples
        // rely on that.
        return stride >= kLtmSampleWords && n * stride + kLtmSampleWords <= count
                   ? words + n * stride
                   : nullptr;
    }
};

}  // namespace

// Zero or a negative value counts as no gain, which also keeps the division by this result in
// exposureScalars defined.
float CLTMDrvLTM52::ThumbnailStatGain(const sMetaData& m) {
    return m.ltm.ltmGain > 0 ? m.ltm.ltmGain : 1.0f;
}

// The thumbnail's luma is weighted to the exposure of the curves in use; the local histograms'
// scale takes it back to the frame's own exposure and adds the gain the statistics lack, so that
// the thumbnail's luma and the local histograms agree. The frame's peak (`ltmPeak`) is an output
// of the curves in use, not a gain of the statistics: taking it here would feed each result into
// the next one.
float CLTMDrvLTM52::ThumbnailLumaGain(const sMetaData& m) {
    return m.ltm.ltmLocalHistScale > 0 ? m.ltm.ltmLocalHistScale : 1.0f;
}

// Multiplies the frame's gains, each brought to 1.0 = unity, then applies the factors that hold
// only in some states. Analog gain and exposure time enter only while bracketing, as a ratio to
// the reference frame.
float CLTMDrvLTM52::computeExposureRatio(const sMetaData* m) {
    float r = Q8(m->ae.digitalGain) * Q8(m->ae.sensorDigitalGain) * Q8(m->ae.digitalGainRest) *
              Q8(IspGain(*m));
    // Here 0 means that the gain is absent; multiplying by it would wipe out the whole ratio.
    if (m->slinGain != 0)
        r *= Q8(m->slinGain);
    if (m->ae.bracketingActive) {
        const float reference = static_cast<float>(m->ae.bracketRefExposureUs) *
                                static_cast<float>(m->ae.bracketRefGain);
        // With a reference time or gain of 0 there is nothing to compare with, and the ratio stays
        // as it is.
        if (reference > 0)
            r *= static_cast<float>(m->ae.exposureUs) * static_cast<float>(m->ae.analogGain) /
                 reference;
    }
    const uint8_t flash = m->ae.flashMode;
    if (m->captureRequestPending && m->configIndex != 1 &&
        (flash == 1 || flash == 6 || flash == 15 || flash == 16 || flash == 17))
        r *= Q8(m->flash.flashGain);
    // A scale below 1 is taken as 1, so this state can raise the ratio but not lower it.
    if (m->ae.exposureState == kBoostedExposure)
        r = (m->ae.exposureScale > 1 ? m->ae.exposureScale : 1.0f) * r;
    if (ZoomActive(*m)) {
        const float zoom = static_cast<float>(ZoomGainQ12(*m)) / 4096.0f;
        // The cap takes effect just below the largest 4.12 value: a width of 63 per mille gives
        // 65015 / 4096 = 15.87 and passes, while 62 gives 65535 / 4096 = 15.9998 and is cut.
        r *= zoom < 1 ? 1.0f : (zoom > 15.99899959564209f ? 15.99899959564209f : zoom);
    }
    return r;
}

// Piecewise linear lookup of y at m queries, holding the end values outside the range of x. The
// queries must ascend, because both forms walk forward only. The scale relates the two axes: the
// uniform form divides x by it, the other multiplies each query by it.
void CLTMDrvLTM52::interpolate(const float* x, const float* y, int n, const float* xq, float* out,
                               int m, bool uniform, float scale) {
    if (uniform) {
        if (!y || !xq || !out || n == 0 || m < 1)
            return;
        const float x0 = x[0] / scale;
        // Only the first two x are read in this form; the rest are taken to follow at the same
        // distance. With one point the step is 0 and end equals x0, so the dividing loop below
        // does not run.
        const float step = n > 1 ? (x[1] - x[0]) / scale : 0;
        const float end = x0 + static_cast<float>(n - 1) * step;
        int k = 0;
        for (; k < m && xq[k] <= x0; k++)
            out[k] = y[0];
        for (; k < m && xq[k] < end; k++) {
            const float d = (xq[k] - x0) / step;
            // Rounding up and stepping back puts a query that falls on a point at the end of its
            // segment, not at the start of the next. With x0 = 0 and step 2, a query of 3 gives d
            // = 1.5, i = 1, f = 0.5; a query of 2 gives i = 0, f = 1, which is y[1].
            const int i = static_cast<int>(std::ceil(d)) - 1;
            const float f = d - static_cast<float>(i);
            out[k] = y[i] + f * (y[i + 1] - y[i]);
        }
        for (; k < m; k++)
            out[k] = y[n - 1];
        return;
    }
    if (m < 1 || n < 1)
        return;
    // The upper end of the current segment. It is kept between queries and does not go back, so
    // the whole pass costs about n + m steps.
    int i = 1;
    for (int k = 0; k < m; k++) {
        const float c = xq[k] * scale;
        if (c <= x[0]) {
            out[k] = y[0];
            continue;
        }
        if (c >= x[n - 1]) {
            out[k] = y[n - 1];
            continue;
        }
        while (i < n - 1 && !(c <= x[i]))
            i++;
        const float span = x[i] - x[i - 1];
        // Equal neighbouring x would divide by zero; the upper y is taken instead.
        out[k] = span == 0 ? y[i] : y[i - 1] + (c - x[i - 1]) / span * (y[i] - y[i - 1]);
    }
}

// Scales each tile's counts to fractions of its samples. The top bin is not read but set to what
// the others leave of 1, or to 0 when they exceed 1. Without usable statistics, or with an empty
// tile size, the lower bins are 0 and the top bin therefore 1.
void CLTMDrvLTM52::computeLocalHistograms(const sCLRProcHITHStat& s,
                                          sLtmComputeInput& input) const {
    const auto* bins = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(s.localAddress));
    const bool present = bins && s.localBytes >= kLtmLocalHistogramBytes;
    // The shift is held to 31 because shifting a 32-bit value by 32 or more is undefined. A 256 x
    // 256 tile with localShift 7 gives 65536 >> 8 = 256 samples, so a count of 256 becomes 1.
    const uint32_t samples = (uint32_t{s.localTileWidth} * s.localTileHeight) >>
                             (s.localShift < 31 ? s.localShift + 1 : 31);
    const float scale = samples == 0 ? 0.0f : 1.0f / static_cast<float>(samples);
    for (size_t t = 0; t < kLtmCells; t++) {
        float sum = 0;
        for (size_t b = 0; b + 1 < kLtmLocalBins; b++) {
            input.localHist[t][b] = present ? bins[t * kLtmLocalBins + b] * scale : 0.0f;
            sum += input.localHist[t][b];
        }
        input.localHist[t][kLtmLocalBins - 1] = 1 - sum > 0 ? 1 - sum : 0;
    }
}

// Works as the local form does, the top bin again being the remainder, but over 32-bit counts and
// with one scale for all the histograms.
void CLTMDrvLTM52::computeGlobalHistogram(const sCLRProcHITHStat& s,
                                          sLtmComputeInput& input) const {
    const auto* bins = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(s.globalAddress));
    // Half the area's pixels count: 128 x 256 gives 32768 >> 1 = 16384. An area of 0 gives scale 0
    // rather than a division by zero.
    const uint32_t pixels = ((s.globalArea & 0xFFFF) * (s.globalArea >> 16)) >> 1;
    const float scale = pixels == 0 ? 0.0f : 1.0f / static_cast<float>(pixels);
    for (size_t h = 0; h < kLtmGlobalHistograms; h++) {
        float sum = 0;
        for (size_t b = 0; b + 1 < kLtmGlobalBins; b++) {
            input.globalHist[h][b] = bins ? bins[h * kLtmGlobalBins + b] * scale : 0.0f;
            sum += input.globalHist[h][b];
        }
        input.globalHist[h][kLtmGlobalBins - 1] = 1 - sum > 0 ? 1 - sum : 0;
    }
}

// For each cell, finds the sample with the largest of its words 1 to 3 and records that peak
// together with the same sample's luma, so that the pair describes one spot of the picture. Cells
// that no sample reaches get 0 for both.
void CLTMDrvLTM52::computeLumaFromThumbnail(const sCLRProcHITHStat& s, bool doublePeak,
                                            float statGain, float lumaGain,
                                            sLtmComputeInput& input) {
    const sThumbnail thumb(s);
    const int32_t c = static_cast<int32_t>(thumb.columns);
    const int32_t r = static_cast<int32_t>(thumb.rows);
    // Centres the cell grid on the thumbnail. The arithmetic is signed because a thumbnail smaller
    // than the nominal size gives a negative offset, which the clamps on the window then absorb.
    const int32_t ox = (c - static_cast<int32_t>(kLtmThumbColumns)) / 2;
    const int32_t oy = (r - static_cast<int32_t>(kLtmThumbRows)) / 2;
    for (int32_t i = 0; i < static_cast<int32_t>(kLtmRows); i++) {
        for (int32_t j = 0; j < static_cast<int32_t>(kLtmColumns); j++) {
            // The 8 x 8 samples about the cell's own 4 x 4.
            const int32_t row0 = oy + 4 * i - 2 > 0 ? oy + 4 * i - 2 : 0;
            // The ends are exclusive. With oy = 0, cell row 0 covers sample rows 0 to 5 and row 1
            // covers 2 to 9, so neighbouring windows share four rows.
            const int32_t row1 = oy + 4 * i + 6 < r ? oy + 4 * i + 6 : r;
            const int32_t col0 = ox + 4 * j - 2 > 0 ? ox + 4 * j - 2 : 0;
            const int32_t col1 = ox + 4 * j + 6 < c ? ox + 4 * j + 6 : c;
            uint32_t best = 0;
            float luma = 0;
            bool any = false;
            for (int32_t row = row0; row < row1; row++) {
                for (int32_t col = col0; col < col1; col++) {
                    const uint16_t* p = thumb.Sample(static_cast<size_t>(row) * kLtmThumbColumns +
                                                     static_cast<size_t>(col));
                    if (!p)
                        continue;
                    const uint32_t m =
                        p[1] > p[2] ? (p[1] > p[3] ? p[1] : p[3]) : (p[2] > p[3] ? p[2] : p[3]);
                    // The any flag lets an all-black sample count, so that its luma is still
                    // recorded. Among equal peaks the first in row order wins.
                    if (!any || m > best) {
                        best = m;
                        const float l = static_cast<float>(p[0]) * lumaGain;
                        luma = l < 65535 ? l : 65535;
                        any = true;
                    }
                }
            }
            const size_t cell = static_cast<size_t>(i) * kLtmColumns + static_cast<size_t>(j);
            const float peak =
                statGain / 65535.0f * static_cast<float>(doublePeak ? 2 * best : best);
            // The gain or the doubling can take the peak past full scale, so it is held at 1. For
            // example, a best of 40000 doubled at unity gain would give 1.22.
            input.cellPeak[cell] = any ? (peak < 1 ? peak : 1) : 0;
            input.cellPeakLuma[cell] = any ? luma / 65535.0f : 0;
        }
    }
}

// Builds the luma histogram, the sums of word 4 per luma bin and a second histogram of the luma
// raised by ratio. It adds to what input holds, so these arrays must be zero on entry. Without
// samples or bins it leaves input untouched.
void CLTMDrvLTM52::computeThumbnailHistogram(const sCLRProcHITHStat& s, bool, float lumaGain,
                                             float ratio, sLtmComputeInput& input) {
    const sThumbnail thumb(s);
    size_t n = size_t{thumb.columns} * thumb.rows;
    const size_t bins = s.thumbnailBins < kLtmLocalBins ? s.thumbnailBins : kLtmLocalBins;
    // The samples that the area holds.
    while (n > 0 && !thumb.Sample(n - 1))
        n--;
    if (n == 0 || bins == 0)
        return;
    // Maps 16-bit luma to a bin: with 64 bins and unity gain, 30000 x 64 / 65536 = 29.3 falls in
    // bin 29.
    const float g = lumaGain * static_cast<float>(bins) / 65536.0f;
    const float top = static_cast<float>(bins - 1);
    for (size_t k = 0; k < n; k++) {
        const uint16_t* p = thumb.Sample(k);
        const float w0 = p[0];
        // The limit is applied before the conversion, so luma that the gain lifts past full scale
        // lands in the top bin and not beyond the array.
        const auto bin = static_cast<size_t>(g * w0 < top ? g * w0 : top);
        input.lumaHist[bin] += 1;
        input.binLuma0[bin] += static_cast<float>(p[4]) * lumaGain;
        // A ratio of 1 or less leaves the sample in its own bin. With ratio 2 the 30000 above
        // counts as 60000 and goes to bin 58.
        const size_t ratioBin =
            ratio > 1 ? static_cast<size_t>(g * (w0 * ratio) < top ? g * (w0 * ratio) : top) : bin;
        input.ratioLumaHist[ratioBin] += 1;
    }
    // This must come before the scaling below, while both histograms are still raw counts;
    // afterwards they are divided by different amounts. With no sample in bin 0 the field keeps
    // its value.
    if (input.lumaHist[0] > 0)
        input.darkBinRatio = input.ratioLumaHist[0] / input.lumaHist[0];
    const float count = static_cast<float>(n);
    for (size_t b = 0; b < kLtmLocalBins; b++) {
        input.lumaHist[b] /= count;
        input.binLuma0[b] /= count;
    }
    // Samples in the top bin of the raised histogram count as clipped, and together they weigh at
    // most as one sample. With 768 samples of which 100 are clipped, kept is 1 and
    // unclippedFraction is 669 / 768 = 0.87.
    const float clipped = input.ratioLumaHist[bins - 1];
    const float kept = clipped < 1 ? clipped : 1;
    input.ratioLumaHist[bins - 1] = kept;
    input.unclippedFraction = (kept + count - clipped) / count;
    // The divisor is the mean of the full count and the count after clipping: for the same example
    // (768 + 669) / 2 = 718.5. The histogram then sums to 669 / 718.5 = 0.93, and to 1 only if at
    // most one sample was clipped.
    const float norm = 2 / (count + kept + count - clipped);
    for (size_t b = 0; b < bins; b++)
        input.ratioLumaHist[b] *= norm;
}

// Scores from 0 to 9 how strongly the picture exceeds a smaller gamut. Each sample is converted,
// samples out of range are binned by how far they must be pulled back, and the score is the level
// at which the accumulated error passes 1.
uint16_t CLTMDrvLTM52::gamutBoundaryRatio(const sCLRProcHITHStat& s, bool halfRange) {
    const sThumbnail thumb(s);
    const float e = halfRange ? 32767.5f : 65535.0f;
    // This is 1 / e in float precision, since 65535 x 65537 = 2^32 - 1. It brings the channel
    // differences to a full scale of 1.
    const float k = halfRange ? 65537.0f * 0x1p-31f : 65537.0f * 0x1p-32f;
    float bins[16] = {};
    // The inverse of the conversion applied to each sample below, so unclipped values come back as
    // the original sample.
    const auto back = [](float r, float g, float b, float out[3]) {
        out[0] = 0.822425f * r + 0.177571f * g + 0.000004f * b;
        out[1] = 0.033196f * r + 0.966803f * g + 0.000001f * b;
        out[2] = 0.017085f * r + 0.072402f * g + 0.910513f * b;
    };
    for (size_t n = 0; n < size_t{thumb.rows} * thumb.columns; n++) {
        const uint16_t* p = thumb.Sample(n);
        if (!p)
            break;
        const float R = p[1], G = p[2], B = p[3];
        const float rr = 1.224998f * R - 0.224993f * G - 0.000005f * B;
        const float gg = -0.042061f * R + 1.042062f * G - 0.000001f * B;
        const float bb = -0.019641f * R - 0.078641f * G + 1.098282f * B;
        // Of the negative results only red selects a sample. Red alone at 50000 converts to about
        // 61250 with green and blue below zero, and is skipped; at 65535 it converts to about
        // 80280 and counts.
        if (!(bb > e || gg > e || rr > e || rr < 0))
            continue;
        const auto clip = [e](float v) { return v < 0 ? 0 : (v > e ? e : v); };
        float c2[3];
        // What the sample would look like if it were simply clipped to the smaller gamut,
        // expressed in the original primaries again.
        back(clip(rr), clip(gg), clip(bb), c2);
        for (float& v : c2)
            v = clip(v);
        float u[3];
        back(rr, gg, bb, u);
        float h = 0;
        // Finds the share of the way from the converted value back to the original that brings the
        // channel into range, and keeps the largest over the channels. Saturated red exceeds 65535
        // by about 14745 and moved by the same amount, so its share is 1.
        const auto over = [&](float excess, float converted, float mapped) {
            const float d = std::fabs(converted - mapped);
            if (d > 0 && excess / d > h)
                h = excess / d;
        };
        if (rr > e)
            over(rr - e, rr, u[0]);
        if (gg > e)
            over(gg - e, gg, u[1]);
        if (bb > e)
            over(bb - e, bb, u[2]);
        if (rr < 0)
            over(-rr, rr, u[0]);
        h = h < 1 ? h : 1;
        if (h > 0) {
            const float error =
                k * (27.2169f * std::fabs(u[0] - c2[0]) + 6.7213f * std::fabs(u[1] - c2[1]) +
                     50.4819f * std::fabs(u[2] - c2[2]));
            // With h in (0, 1] the rounded index stays within 0 to 15. The squared error is damped
            // by up to half as h grows.
            bins[static_cast<size_t>(std::lround(15 * h))] += error * error / (h + 1);
        }
    }
    float total = 0;
    for (float b : bins)
        total += b;
    // A total error of up to 1 is tolerated and scores 0, so a few slightly exceeding samples do
    // not matter.
    if (total <= 1)
        return 0;
    float before = 0;
    for (int g = 15; g >= 0; g--) {
        const float after = before + bins[g];
        if (after > 1) {
            // Interpolates where the sum, taken from the top bin down, crosses 1. With an error of
            // 4 in bin 15, at = 15 - 1 / 4 = 14.75, which truncates to 14; 14 x 0.0625 x 10 = 8.75
            // is returned as 9.
            const float at = static_cast<float>(g) - (1 - before) / (after - before);
            return static_cast<uint16_t>(std::lround(std::trunc(at) * 0.0625f * 10));
        }
        before = after;
    }
    return 0;
}

// Gives each cell a weight by its nearness to a face or its cover by one, then scales the map so
// that its largest weight is 1. It works from the current block geometry; if that is empty, or
// there are no faces, the weights stay as they were.
void CLTMDrvLTM52::computeSpatialCCMWeightMap(const sLtmFaceBlock& faces,
                                              sLtmComputeInput& input) const {
    const float bw = static_cast<float>(blockGeometry.blockWidth);
    const float bh = static_cast<float>(blockGeometry.blockHeight);
    const float ox = blockGeometry.originX;
    const float oy = blockGeometry.originY;
    if (bw == 0 || bh == 0)
        return;
    const uint32_t count = faces.summary.count < kLtmMaxFaces ? faces.summary.count : kLtmMaxFaces;
    float peak = 0;
    for (uint32_t f = 0; f < count; f++) {
        // The position is read back as signed, so a face that starts left of or above the origin
        // gives a negative value and not a huge one.
        const auto x = static_cast<float>(static_cast<int32_t>(faces.rects[f][0]));
        const auto y = static_cast<float>(static_cast<int32_t>(faces.rects[f][1]));
        const auto w = static_cast<float>(faces.rects[f][2]);
        const auto h = static_cast<float>(faces.rects[f][3]);
        const float gx = (x - ox) / (8 * bw) > 0 ? (x - ox) / (8 * bw) : 0;
        const float gy = (y - oy) / (6 * bh) > 0 ? (y - oy) / (6 * bh) : 0;
        // From here positions are in cells, on a grid 8 wide and 6 high. A face at column 3.25,
        // row 2.25 and half a cell in size has its centre at tc = 3.5, rc = 2.5.
        const float left = 8 * gx;
        const float right = 8 * (gx + (w / (8 * bw) < 1 ? w / (8 * bw) : 1));
        const float top = 6 * gy;
        const float bottom = 6 * (gy + (h / (6 * bh) < 1 ? h / (6 * bh) : 1));
        const float tc = (left + right) / 2;
        const float rc = (top + bottom) / 2;
        // The distance from the face's centre to the farthest cell centre, columns plus rows, so
        // that the weight falls to 0 there. For the centre (3.5, 2.5) it is 4 + 3 = 7; a cell two
        // columns away gets 1 - 2 / 7 = 0.71.
        const float norm =
            ((tc > 8 - tc ? tc : 8 - tc) - 0.5f) + ((rc > 6 - rc ? rc : 6 - rc) - 0.5f);
        for (size_t r = 0; r < kLtmRows; r++) {
            for (size_t c = 0; c < kLtmColumns; c++) {
                const float fr = static_cast<float>(r);
                const float fc = static_cast<float>(c);
                float v =
                    norm == 0
                        ? 0
                        : 1 - (std::fabs(rc - (fr + 0.5f)) + std::fabs(tc - (fc + 0.5f))) / norm;
                v = v < 0 ? 0 : (v > 1 ? 1 : v);
                // A cell whose top-left corner lies in the face can also take the covered share of
                // its area, if that is larger than the distance weight.
                if (top <= fr && fr <= bottom && left <= fc && fc <= right) {
                    const float overlap =
                        ((fc + 1 < right ? fc + 1 : right) - (fc > left ? fc : left)) *
                        ((fr + 1 < bottom ? fr + 1 : bottom) - (fr > top ? fr : top));
                    v = overlap > v ? overlap : v;
                }
                float& weight = input.ccmWeight[r * kLtmColumns + c];
                // Several faces combine by the maximum, so overlapping faces do not add up.
                weight = v > weight ? v : weight;
                peak = weight > peak ? weight : peak;
            }
        }
    }
    if (peak > 0)
        for (float& weight : input.ccmWeight)
            weight /= peak;
}

// Fills all cell weights from the flash map, replacing what they held. Each weight is the mean of
// its map entries relative to the map's peak, times flashFrameScale.
void CLTMDrvLTM52::calculateSpatialCCMWeightMapForSlowSyncFlash(const sMetaData& meta,
                                                                sLtmComputeInput& input) {
    // The flash's reach on a 16 x 16 grid, pooled into the 8 x 6 cells over ranges that share
    // their boundary rows and columns.
    static constexpr uint8_t kRows[kLtmRows][2] = {{0, 2},  {2, 5},   {5, 7},
                                                   {7, 10}, {10, 13}, {13, 15}};
    // Both ends of each range are included: cell (0, 0) pools 3 rows by 2 columns, cell (1, 1)
    // pools 4 by 3. The mean makes up for the different counts.
    static constexpr uint8_t kColumns[kLtmColumns][2] = {{0, 1},  {1, 3},   {3, 5},   {5, 7},
                                                         {7, 10}, {10, 12}, {12, 14}, {14, 15}};
    const uint16_t* map = meta.ae.tileWeights;
    // Starting at 1 keeps an all-zero map from dividing by zero; its weights come out as 0.
    uint32_t peak = 1;
    for (size_t i = 0; i < 256; i++)
        peak = map[i] > peak ? map[i] : peak;
    const float scale = meta.ae.flashFrameScale;
    for (size_t r = 0; r < kLtmRows; r++) {
        for (size_t c = 0; c < kLtmColumns; c++) {
            float sum = 0;
            size_t count = 0;
            for (size_t y = kRows[r][0]; y <= kRows[r][1]; y++)
                for (size_t x = kColumns[c][0]; x <= kColumns[c][1]; x++) {
                    sum += scale * (static_cast<float>(map[y * 16 + x]) / static_cast<float>(peak));
                    count++;
                }
            input.ccmWeight[r * kLtmColumns + c] = sum / static_cast<float>(count);
        }
    }
}

// Fills the colour fields of the input. Fields whose source is not valid for this frame are left
// as they are, so the caller's earlier values stay in force.
void CLTMDrvLTM52::updateColorInformation(sLtmComputeInput& input, const sCLRProcHITHStat& stat,
                                          const sMetaData& meta) const {
    const bool ccmValid = meta.awb.updated != 0;
    // The thumbnail scan is skipped while a capture is pending, and gamutBoundaryRatio then keeps
    // its value. The matrix below is copied in either case.
    if (ccmValid && !meta.captureRequestPending)
        input.gamutBoundaryRatio = gamutBoundaryRatio(stat, meta.ltm.staticCLUTEn != 0);
    for (size_t i = 0; i < 9; i++)
        input.ccm[i] = static_cast<float>(meta.awb.ccm[i]) / 4096.0f;
    if (!meta.awb.altGainsValid)
        return;
    // A white balance gain of 0 gives the neutral ratio 1 instead of a division by zero.
    const auto ratio = [](uint16_t target, uint16_t awb) {
        return awb == 0 ? 1.0f : static_cast<float>(target) / static_cast<float>(awb);
    };
    if (!meta.awb.flashAssist) {
        input.wpRatioR = ratio(meta.awb.skinFinalGains.r, meta.awb.finalGains.r);
        input.wpRatioB = ratio(meta.awb.skinFinalGains.b, meta.awb.finalGains.b);
        input.ccmStrength = static_cast<float>(meta.awb.flashValue) / 256.0f;
        computeSpatialCCMWeightMap(faceBlock, input);
    } else {
        input.wpRatioR = ratio(meta.awb.flashFinalGains.r, meta.awb.finalGains.r);
        input.wpRatioB = ratio(meta.awb.flashFinalGains.b, meta.awb.finalGains.b);
        // Full strength here, because flashFrameScale is already part of each weight in the map.
        input.ccmStrength = 1;
        calculateSpatialCCMWeightMapForSlowSyncFlash(meta, input);
    }
}

// Derives the frame's scalar inputs from its exposure metadata, most of them with a floor or a
// fallback so that missing values act as neutral ones.
void CLTMDrvLTM52::exposureScalars(const sMetaData& m, bool gridRemap, sLtmComputeInput& input) {
    const double zoom = ZoomActive(m) ? ZoomGainQ12(m) / 4096.0 : 1.0;
    const double t = m.ae.exposureUs;
    // Computed in double, since time and two 8-bit-fraction gains multiply to large numbers: 10000
    // x 256 x 256 is already 655360000. Zoom lowers the stamp, so a zoom of 2 halves it.
    input.exposureStamp = static_cast<uint64_t>(
        static_cast<double>(StatGain(m)) * ((t * m.ae.sensorDigitalGain) * m.ae.analogGain) / zoom);
    // The first factor is widened so that the whole product runs in 64 bits. With an exposure of
    // 10000 and all three gains at 256, the index below becomes 0.01.
    const uint64_t product =
        uint64_t{m.ae.sensorDigitalGain} * m.ae.exposureUs * m.ae.analogGain * m.ae.digitalGainRest;
    input.exposureIndex = static_cast<float>(static_cast<double>(product) / 1.6777216e13);
    input.sceneLux = m.ae.lux > 1 ? m.ae.lux : 1.0f;
    input.hdrRatio = computeExposureRatio(&m) / StatGain(m);
    input.ltmGain = Q8(m.ae.evMinusRatio == 0 ? 256 : m.ae.evMinusRatio);
    // In the boosted state computeExposureRatio has already multiplied the scale into hdrRatio, so
    // it is not given a second time here.
    input.aeBoost = gridRemap || m.ae.exposureState == kBoostedExposure
                        ? 1.0f
                        : (m.ae.exposureScale > 1 ? m.ae.exposureScale : 1.0f);
    input.exposureIndexHalf = input.exposureIndex * 0.5f > 1 ? input.exposureIndex * 0.5f : 1.0f;
    const uint32_t gains = IspGain(m) * m.ae.sensorDigitalGain;
    // The level stays 0 until the two gains together reach about 16 times unity, and reaches 1 at
    // about 96 times. A combined gain of 32 gives (32 - 16) / 80 = 0.2.
    const float level = static_cast<float>(gains) / 65535.0f - 16;
    input.noiseGainLevel = (level > 0 ? level : 0) / 80;
    // The weight falls linearly with brightness: 1 up to a value of 12, 0.5 at 22 and 0 from 32
    // on.
    const float bv = (m.ae.brightnessValue - 12) / 20;
    input.histWeight = 1 - (bv < 0 ? 0 : (bv > 1 ? 1 : bv));
}
