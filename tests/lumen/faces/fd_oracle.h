/*
 * Recomputes the faces in one output of 8 by 7 cells from its raw bytes and the configuration
 * alone, keeping nothing between calls. Each cell goes through features, recurrent step and heads
 * by itself; only the candidates that reach the threshold meet, to be sorted and thinned by
 * overlap. The list is in image pixels, strongest first, so a test can compare it index by index.
 */
#pragma once

// The face post-processing in double precision, written from its description rather than from
// the firmware: the checks of the firmware's faces on the build machine and on the processor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"

namespace fd_oracle {

struct OracleFace {
    double x, y, w, h, score, pitch, yaw, roll, distance;
};

// Only the difference of the logits counts: equal ones give 0.5.
inline double Softmax1(double a, double b) {
    return 1.0 / (1.0 + std::exp(a - b));
}

// Subtracting the largest logit keeps each exponent at or below zero, so exp cannot overflow and
// the sum is at least 1. `n` must be at least 1.
inline std::vector<double> Softmax(const float* logits, uint32_t n) {
    double top = logits[0];
    for (uint32_t i = 1; i < n; ++i)
        top = std::max(top, double(logits[i]));
    std::vector<double> p(n);
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += p[i] = std::exp(logits[i] - top);
    for (double& v : p)
        v /= sum;
    return p;
}

// The faces of one network output (planes of `rowBytes` rows), straight from the stored
// configuration: the features, one recurrent step (h = (1 - z) n), the heads, the cells'
// candidates, suppression.
inline std::vector<OracleFace> Faces(const FwDetectorFdPostProcConfig& c, const uint8_t* net,
                                     uint32_t rowBytes) {
    const double scale = (double(c.rangeMax) - c.rangeMin) / 255.0;
    // Image to network pixels: 1104 by 1312 gives min(0.1957, 0.1951), so one network pixel is
    // 5.125 image pixels.
    const double G = std::min(216.0 / c.fullWidth, 256.0 / c.fullHeight);
    std::vector<OracleFace> candidates;
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t k = 0; k < 7; ++k) {
            double x[128];
            for (uint32_t n = 0; n < 128; ++n)
                x[n] = scale * net[n * 8 * rowBytes + j * rowBytes + k] + c.rangeMin;
            double h[250];
            for (uint32_t u = 0; u < 250; ++u) {
                double zu = c.b[1][u], nu = c.b[2][u];
                for (uint32_t n = 0; n < 128; ++n) {
                    zu += x[n] * c.W[1][n][u];
                    nu += x[n] * c.W[2][n][u];
                }
                h[u] = (1.0 - 1.0 / (1.0 + std::exp(-zu))) * std::tanh(nu);
            }
            float out[kFdHeadWidth];
            for (uint32_t o = 0; o < kFdHeadWidth; ++o) {
                double s = c.headBias[o];
                for (uint32_t u = 0; u < 250; ++u)
                    s += c.headWeights[o][u] * h[u];
                out[o] = float(s);
            }
            const double p = Softmax1(out[4], out[5]);
            if (p < c.candidateThreshold)
                continue;
            // Head slots 0 to 3 are the box and 4 and 5 the score logits; from 6 on come four
            // groups of `bins` logits: pitch, yaw, roll, distance.
            const uint32_t bins = c.groupSizes[2];
            auto expect = [&](uint32_t at, const float* centres) {
                auto q = Softmax(out + at, bins);
                double e = 0;
                for (uint32_t i = 0; i < bins; ++i)
                    e += q[i] * centres[i];
                return e;
            };
            // Roll is averaged as a direction because angles wrap: equal weights on 170 and -170
            // degrees give a half turn, where a plain mean gives 0.
            auto qr = Softmax(out + 6 + 2 * bins, bins);
            double sn = 0, cs = 0;
            for (uint32_t i = 0; i < bins; ++i) {
                sn += qr[i] * std::sin(c.rollBins[i] * M_PI / 180.0);
                cs += qr[i] * std::cos(c.rollBins[i] * M_PI / 180.0);
            }
            // The offsets move the box's centre from the cell's: k = 3, out[0] = 0 and out[2] = 40
            // put the left edge at 105 - 20 = 85 network pixels.
            candidates.push_back({(30.0 * k + 15 + out[0] - out[2] / 2) / G,
                                  (32.0 * j + 16 + out[1] - out[3] / 2) / G, out[2] / G, out[3] / G,
                                  p, expect(6, c.pitchBins), expect(6 + bins, c.yawBins),
                                  std::atan2(sn, cs) * 180.0 / M_PI,
                                  expect(6 + 3 * bins, c.distanceBins)});
        }
    // Suppression below is greedy, so the stronger of two overlapping faces has to come first.
    std::sort(candidates.begin(), candidates.end(),
              [](const OracleFace& a, const OracleFace& b) { return a.score > b.score; });
    std::vector<OracleFace> kept;
    for (const OracleFace& f : candidates) {
        bool overlaps = false;
        // Only kept faces suppress. Two boxes 60 wide and 60 high clash when their centres are
        // within 80 across and 60 down.
        for (const OracleFace& k : kept)
            overlaps |= std::fabs((f.x + f.w / 2) - (k.x + k.w / 2)) <= (f.w + k.w) / 1.5 &&
                        std::fabs((f.y + f.h / 2) - (k.y + k.h / 2)) <= (f.h + k.h) * 0.5;
        if (!overlaps && kept.size() < 16)
            kept.push_back(f);
    }
    return kept;
}

}  // namespace fd_oracle
