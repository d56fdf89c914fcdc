// A lens and a scene for the contrast focus engine: the lens stands where the engine last
// commanded it (it settles within the frame), and every enabled focus window sees a subject whose
// contrast falls off as a Gaussian of the lens's distance from the subject's position.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/focus/engine/CAFAFE.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"

namespace focus_rig {

inline constexpr double kPeakScore = 1'000'000;
inline constexpr double kFloorScore = 1000;

// The score that a 64 x 64 window reports with the lens at `lens`.
inline uint64_t GaussianScore(double lens, double subject, double sigma) {
    const double z = (lens - subject) / sigma;
    return static_cast<uint64_t>(kFloorScore + kPeakScore * std::exp(-0.5 * z * z));
}

class Scene {
public:
    explicit Scene(uint32_t windows = 1) : m_bytes(64 * 1024, 0) {
        m_stats = reinterpret_cast<_FE_3A_Stats_Fennel*>(m_bytes.data());
        m_stats->totalSize = static_cast<uint32_t>(m_bytes.size());
        m_stats->miscOffset = kStatTileAreaOffset;
        m_stats->miscSize = 5120;
        m_stats->tileOffset = kStatTileAreaOffset;
        for (uint32_t k = 0; k < windows && k < kStatAFWindowCount; k++)
            m_stats->afWindowSize[k] = {.height = 64, .width = 64};
        m_stats->fdWindowIndex = kStatNoWindow;
        m_stats->floatingWindowIndex = kStatNoWindow;
        m_meta = std::make_unique<sMetaData>();
    }

    _FE_3A_Stats_Fennel& Stats() { return *m_stats; }
    sMetaData& Meta() { return *m_meta; }
    double subject = 128;
    double sigma = 30;
    bool flat = false;

    // The statistics of a frame taken with the lens at `lens`.
    const _FE_3A_Stats_Fennel* Frame(uint16_t lens, uint32_t number) {
        const uint64_t score =
            flat ? static_cast<uint64_t>(kPeakScore) : GaussianScore(lens, subject, sigma);
        sStatWindowSlots& slots = StatWindowSlotsGet(*m_stats);
        for (auto& w : slots.af) {
            // The window's score is the two classic filter sums over 2^16, per pixel x 4096.
            w.filterSumB[2] = static_cast<int64_t>(score << 16);
            w.filterSumB[3] = 0;
        }
        m_meta->af.lensPos = lens;
        m_meta->frameNumber = number;
        return m_stats;
    }

private:
    std::vector<uint8_t> m_bytes;
    _FE_3A_Stats_Fennel* m_stats;
    std::unique_ptr<sMetaData> m_meta;
};

// Drives one engine frame by frame as the focus filter does.
struct Lens {
    CAFAFE& engine;
    Scene& scene;
    uint16_t position = 0;
    uint32_t frame = 0;
    sAFMetaData result{};
    std::unique_ptr<sCIspMetaDataSharedAF> host = std::make_unique<sCIspMetaDataSharedAF>();
    // Every filter of the bank sees the main score, as the current generation's scoring would
    // fill them.
    bool filterBank = false;

    void Measure() {
        engine.SetStats(scene.Frame(position, frame++), nullptr);
        engine.ComputeWeightedAFScore(host.get(), &scene.Meta(), false, nullptr, false, false);
        if (filterBank)
            for (uint32_t f = 0; f < kFocusFilterCount; f++) {
                engine.weightedScorePerFilter[f] = engine.weightedScore;
                for (uint32_t w = 0; w < engine.numScoreWindows; w++)
                    engine.windowScore[f + 1][w] = engine.windowScore[0][w];
            }
    }

    // One frame of the single-shot scan; true when it reports the search done.
    bool ScanFrame(bool blurM = false, bool adaptive = false, bool jitter = false) {
        Measure();
        engine.ProcessSingleAF(filterBank, false, adaptive, jitter, false, blurM, false, false,
                               &scene.Meta(), 0);
        engine.GetMetaData(&result, host.get(), adaptive, jitter);
        position = result.lensPos;
        return result.searchDone;
    }

    bool TrackFrame(uint16_t start) {
        Measure();
        engine.ProcessPeakTrackingAF(false, 0, false, false, false, false, &scene.Meta(), start, 0,
                                     0, false, false);
        engine.GetPeakTrackingMetaData(&result, host.get());
        position = result.lensPos;
        return result.searchDone;
    }
};

}  // namespace focus_rig
