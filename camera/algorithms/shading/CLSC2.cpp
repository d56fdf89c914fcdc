/*
 * Measures how far a frame's thumbnail departs from neutral after the expected shading is divided
 * out, and passes commands and frames that it does not handle itself to CLSC. A message on the
 * statistics input goes through StatisticsMeasure, which turns red and blue over green into
 * ratios, takes their means, and masks the points close to them. The ratios, means and masks live
 * in members of CLSC. The adaptive engine is told of a measurement only when it is idle and both
 * colours keep enough points.
 */
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// Ratios that can be shading rather than the scene's colour, and the band about their mean that
// the scoring keeps.
constexpr double kRatioLow = 0.6;
// Both limits are exclusive and serve only the means. The masks use the band about the mean
// instead.
constexpr double kRatioHigh = 1.5;
// With a mean of 1.0 the band keeps ratios between 0.9 and 1.1, both ends excluded.
constexpr float kMaskBand = 0.1f;
// Asked for twice, and of both colours each time: before the means are replaced and before the
// engine is told.
constexpr size_t kMinimumPoints = 20;

bool IsReprocessed(uint8_t kind) {
    return kind == 5 || kind == 6;
}

}  // namespace

constexpr kfx::CommandTable<CLSC2, 1> CLSC2::kCommands{{
    kfx::Handle<&CLSC2::CmdALS2ProfileSet>(lsc_cmd::kALS2ProfileSet),
}};

CLSC2::CLSC2(const char* name, CObject* parent, int priority)
    : CLSC(name, parent, priority, 2, new CLensShadingAlder(), new CAdaptiveLS2()) {
    // The state is set up before Spawn creates the task that works on it.
    Initialization();
    Spawn(kStackBytes, 0, nullptr);
}

CLSC2::~CLSC2() = default;

bool CLSC2::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes) || CLSC::CmdFind(id, paramBytes);
}

unsigned long CLSC2::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                            void* params) {
    // The id is narrowed to 32 bits and sign-extended before the search, so where long has 64 bits
    // 0xFFFFFFFF is looked up as -1. The own table comes first here as in CmdFind, so one class
    // both sizes and runs a command.
    if (kCommands.Find(static_cast<long>(static_cast<int32_t>(id))))
        return kCommands.Dispatch(*this, id, bytes, capacity, params);
    return CLSC::CmdRun(id, bytes, capacity, params);
}

int CLSC2::ALS2ProfileSet(const sCIspCmdChAls2ProfileSet* set, size_t bytes) {
    // Only the pointer and the size travel in the command. The set has to stay valid until the
    // call returns.
    return kfx::Call(*this, lsc_cmd::kALS2ProfileSet,
                     sLscHostRecordCmd{1, set, static_cast<uint32_t>(bytes)});
}

int CLSC2::CmdALS2ProfileSet(const sLscHostRecordCmd& p) {
    CLogger::Print("CLSC2::CmdALS2ProfileSet() pProfiles = %p\n", p.record);
    return Als2()->ProfileSet(static_cast<const sCIspCmdChAls2ProfileSet*>(p.record), p.bytes)
               ? 0
               : kAlgoCmdRefused;
}

void CLSC2::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                            void* extra) {
    if (input != kStatisticsInput) {
        CLSC::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    // The measurement reads the buffers before the base gets them. The base is CAFilterBase by
    // name, which bypasses the step that CLSC takes for frames.
    StatisticsMeasure(buffers, count);
    CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
}

void CLSC2::StatisticsMeasure(CBuffer** buffers, size_t count) {
    CBuffer* statsBuffer = count > 0 ? buffers[0] : nullptr;
    CBuffer* metaBuffer = count > 1 ? buffers[1] : nullptr;
    CBuffer* hostBuffer = count > 2 ? buffers[2] : nullptr;
    // Without the frame's metadata nothing can be measured, while the statistics buffer and the
    // host block may each be missing.
    if (!metaBuffer || metaBuffer->PlaneSize(0) < sizeof(sMetaData))
        return;
    const auto& meta = *static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0));

    // The statistics: a section of the host block for a frame from the host, else the buffer.
    const _FE_3A_Stats_Fennel* stats = nullptr;
    if (hostBuffer) {
        const std::span<const uint8_t> block(
            static_cast<const uint8_t*>(hostBuffer->PlaneAddress(0)), hostBuffer->PlaneSize(0));
        const auto section = HostSectionBytesGet(block, eCISPMetaDataField::Statistics);
        if (!section.empty()) {
            const auto* s = reinterpret_cast<const _FE_3A_Stats_Fennel*>(section.data());
            // The size test comes first because StatAreasFit reads fields of the structure. A
            // section that does not fit ends the measurement; only an absent one falls back to the
            // buffer.
            if (section.size() < sizeof(*s) || !StatAreasFit(*s, section.size()))
                return;
            stats = s;
        }
    }
    if (!stats) {
        if (!statsBuffer || statsBuffer->PlaneSize(0) < sizeof(_FE_3A_Stats_Fennel))
            return;
        statsBuffer->Invalidate();
        stats = static_cast<const _FE_3A_Stats_Fennel*>(statsBuffer->PlaneAddress(0));
    }

    if (!pAdaptiveLS->IsEnabled() || pAdaptiveLS->Method() != eCIspALSMethod::Thumbnail)
        return;
    thumbSize[0] = stats->thumbnailRegionSize.width;
    thumbSize[1] = stats->thumbnailRegionSize.height;
    if (IsReprocessed(meta.captureType))
        return;
    CAdaptiveLS2& als = *Als2();
    // The maps are prepared before the phase is looked at, so a change of geometry is taken in
    // even while the engine is busy. In any phase but idle the ratios and masks are then left as
    // they are.
    const int prepared = als.prepareThumbnailGainMaps(
        thumbSize[0], thumbSize[1], stats->thumbnailFactorX, stats->thumbnailFactorY, stats->shiftX,
        stats->shiftY, stats->scaleX, stats->scaleY);
    if (als.Phase() != CAdaptiveLS2::kIdle || prepared == 0)
        return;

    // Must run before the loop below, which divides by the inverse maps.
    als.getInvThumbMap();
    const std::span<const uint16_t> thumbnail = StatThumbnailsGet(*stats);
    const size_t stride =
        stats->thumbnailCount > 0 ? static_cast<size_t>(stats->thumbnailCount) : 0;
    // The loop reads samples 0, 1 and 2 of each point. A negative count has become 0 above and
    // stops here too.
    if (stride < 3)
        return;
    // Size in bytes over samples per point over two bytes per sample: 6144 / 4 / 2 = 768 points
    // for a 32 x 24 thumbnail. The result is then cut to the samples present and to the grid of
    // the maps.
    size_t points = stats->thumbnailSize / stride / 2;
    points = points < thumbnail.size() / stride ? points : thumbnail.size() / stride;
    points = points < size_t{als.ThumbColumns()} * als.ThumbRows()
                 ? points
                 : size_t{als.ThumbColumns()} * als.ThumbRows();
    double sumR = 0;
    double sumB = 0;
    size_t countR = 0;
    size_t countB = 0;
    for (size_t i = 0; i < points; i++) {
        const uint16_t* p = thumbnail.data() + i * stride;
        // A green of 0 counts as 1, which keeps the divisions below defined.
        const double green = p[1] > 1 ? p[1] : 1;
        // The map is Q15, so 32768 leaves the ratio alone: equal red and green give 1.0, and with
        // a map value of 16384 they give 2.0.
        const double r = (p[0] / green) / (als.InvThumbR()[i] / 32768.0);
        const double b = (p[2] / green) / (als.InvThumbB()[i] / 32768.0);
        ratioR[i] = static_cast<float>(r);
        ratioB[i] = static_cast<float>(b);
        if (ratioR[i] > kRatioLow && ratioR[i] < kRatioHigh) {
            sumR += ratioR[i];
            countR++;
        }
        if (ratioB[i] > kRatioLow && ratioB[i] < kRatioHigh) {
            sumB += ratioB[i];
            countB++;
        }
    }
    // When either colour falls short, both means stay as they were and the masks below are drawn
    // about the old ones.
    if (countR >= kMinimumPoints && countB >= kMinimumPoints) {
        meanR = static_cast<float>(sumR / static_cast<double>(countR));
        meanB = static_cast<float>(sumB / static_cast<double>(countB));
    }
    size_t keptR = 0;
    size_t keptB = 0;
    // Runs over the whole array, not just the measured points, so that a smaller thumbnail clears
    // the mask entries of a larger one before it.
    for (size_t i = 0; i < kAls2ThumbPoints; i++) {
        maskR[i] = i < points && ratioR[i] > meanR - kMaskBand && ratioR[i] < meanR + kMaskBand;
        maskB[i] = i < points && ratioB[i] > meanB - kMaskBand && ratioB[i] < meanB + kMaskBand;
        keptR += maskR[i];
        keptB += maskB[i];
    }
    if (keptR >= kMinimumPoints && keptB >= kMinimumPoints)
        als.StatisticsMeasured({meta.ae.luxEstimate, meta.ae.sensorDigitalGain});
}
