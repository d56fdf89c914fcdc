/*
 * Computes each frame's stabilising warps from motion samples and lens positions and hands them to
 * the warper. Process drives it: it waits briefly for motion covering the frame, lets FillRing
 * move new samples into the driver's own ring, sets up the core once through Initialise, then
 * feeds the core and adjusts the matrices it returns. Motion and lens data are pulled from their
 * services by running index, and m_lastMotion and m_lastLens remember where the next frame
 * continues. RunTimeReset restarts those positions but leaves the core initialised.
 */
#include "camera/lens/vis/CVisCtrlDrv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint32_t kSlowModes = 29440;    // below: the motion is never waited for
constexpr uint32_t kMediumModes = 30721;  // below: the whole exposure counts
constexpr int kWaitCap = 10;              // kernel ticks per frame
constexpr int kExtraWaits = 5;
constexpr double kLateSampleUs = 6000;
constexpr uint32_t kMaxBandsOut = 47;

double Seconds(uint64_t ispTicks) {
    const uint32_t f = IspTimestampFrequency();
    // A frequency of zero yields time 0 instead of a division by zero.
    return f ? static_cast<double>(ispTicks) / f : 0.0;
}

// A margin ratio strictly between 0 and 0.5 enlarges the larger zoom ratio: 1.0 with a margin of
// 0.2 gives 1.2. Outside that range the result is 1.1, whatever the frame's own ratios are.
double ZoomFactor(const _sVisProcessFrameInfo& info, float marginRatio) {
    if (marginRatio > 0 && marginRatio < 0.5f)
        return std::max(info.zoomRatioX, info.zoomRatioY) * (1 + marginRatio);
    return 1.1;
}

}  // namespace

CVisCtrlDrv::CVisCtrlDrv(const char* name, CObject* parent, uint32_t channel)
    : CObject(name, parent),
      m_core(static_cast<_sGVSStorageCore*>(_kfxMalloc(sizeof(_sGVSStorageCore)))),
      m_in(static_cast<_sGVSPicInData*>(_kfxMalloc(sizeof(_sGVSPicInData)))),
      m_channel(channel) {
    // An allocation can fail and leave its pointer null; Process checks both before doing anything
    // else.
    if (m_core)
        std::memset(m_core, 0, sizeof *m_core);
    if (m_in)
        std::memset(m_in, 0, sizeof *m_in);
}

CVisCtrlDrv::~CVisCtrlDrv() {
    _kfxFree(m_core);
    _kfxFree(m_in);
}

int CVisCtrlDrv::MotionWaitTicks(double lagMs, uint32_t* samplesWanted) {
    const bool short_ = lagMs <= 4.5;
    const int k = short_ ? 5 - static_cast<int>(std::floor(lagMs))
                         : 5 * static_cast<int>(std::floor(lagMs / 4.5)) + 5;
    // One sample per started 4.5 ms of lag: 10 ms gives floor(2.2) + 1 = 3.
    if (samplesWanted)
        *samplesWanted = short_ ? 1 : static_cast<uint32_t>(std::floor(lagMs / 4.5)) + 1;
    // Above 4.5 ms the formula gives at least 10, so such a lag gets the full cap at once. Shorter
    // lags give 1 to 5 ticks and leave Process room for its extra waits.
    return std::clamp(k, 0, kWaitCap);
}

double CVisCtrlDrv::RequiredMotionMs(const _sVisProcessFrameInfo& info, float marginRatio) {
    if (info.sensorMode < kSlowModes)
        return 0;
    const double i = info.exposureMs, g = ZoomFactor(info, marginRatio);
    const double j = (1 - 1 / g) * i * 0.5 + info.frameStartMs + info.lineReadoutMs + 3 -
                     info.frameIntervalMs * 0.5;
    return info.sensorMode < kMediumModes ? i / g + j : i / g * 0.5 + j;
}

// The largest centred 16:9 rectangle whose sides are whole multiples of 16 and 9. For 4032x3024
// the width limits: m = 252 gives 4032x2268 at (0, 378). For 2000x1000 the height limits: m = 111
// gives 1776x999 at (112, 0).
_sGvsRect CVisCtrlDrv::ValidRect(int32_t w, int32_t h) {
    const int32_t m = 16 * h / 9 < w ? h / 9 : w / 16;
    return {(w - 16 * m) / 2, (h - 9 * m) / 2, 16 * m, 9 * m};
}

void CVisCtrlDrv::RunTimeReset() {
    m_write = m_read = 0;
    m_motionTaken = false;
    m_lastMotion = 0;
    // Lens positions start from the service's present index, not from 0, so earlier ones are not
    // replayed into the first frame.
    m_lastLens = CLensService::instance ? CLensService::instance->LenXYWritten(m_channel) : 0;
    m_largestWait = 0;
}

void CVisCtrlDrv::FillRing(const _sVisProcessFrameInfo& info) {
    CMotionService* motion = CMotionService::instance;
    uint64_t latest = 0;
    if (!motion || !motion->GetLatestIndex(&latest))
        return;
    if (!m_motionTaken) {
        // The first frame starts from the samples that still cover it.
        const double frameUs = Seconds(info.frameTimestamp) * 1e6;
        // Walks back from the newest sample until the one before is missing or older than the
        // frame time by more than a frame interval plus 6 ms. At an interval of 33 ms, samples up
        // to 39 ms older are kept. Frame and sample times are compared directly, so they must come
        // from the same clock.
        uint64_t start = latest;
        while (start > 0) {
            const sMotionDataMeta* s = motion->GetRawMotionDataByIndex(start - 1);
            if (!s || frameUs - s->sampleTime > info.frameIntervalMs * 1000 + kLateSampleUs)
                break;
            start--;
        }
        m_lastMotion = start;
        m_motionTaken = true;
    }
    // An index without a sample is skipped, not retried, since m_lastMotion moves past the newest
    // index afterwards. When nothing new has arrived, m_lastMotion is already latest + 1 and the
    // loop does not run.
    for (uint64_t n = m_lastMotion; n <= latest; n++) {
        const sMotionDataMeta* s = motion->GetRawMotionDataByIndex(n);
        if (!s)
            continue;
        // The read and write counters keep growing and are reduced modulo kRing only on access, so
        // their difference is the number of entries held.
        sRingEntry& e = m_ring[m_write % kRing];
        e = {1, s->sampleTime * 1e-6, s->attitude, {s->rotation.x, s->rotation.y, s->rotation.z}};
        m_write++;
        // A full ring drops its oldest entry.
        if (m_write - m_read > kRing)
            m_read = m_write - kRing;
    }
    m_lastMotion = latest + 1;
}

void CVisCtrlDrv::Initialise(const sMetaData& meta, const _sVisProcessFrameInfo& info) {
    _sGVSOptions o{};
    o.stabilise = 1;
    const bool automaticHall = !(info.orientation == 1 || m_channel == 4);
    // A negative override means automatic, which turns the lens data off for orientation 1 and
    // channel 4; 0 and above force it off or on.
    o.hallEnable = m_hallOverride < 0 ? automaticHall : m_hallOverride != 0;
    o.noDelay = 1;
    o.halfStrength = meta.binH != 0;
    if (meta.binW != meta.binH && DbgLevelGet() >= 20)
        KFX_WARN("pMetaData binW/H: %d, %d\n", meta.binW, meta.binH);
    o.baseSmoothingPercent = 80;
    o.hallTimeOffsetMs = m_hallTimeOffsetMs;
    o.frameRateStep = m_rateStepOverride >= 1          ? static_cast<uint32_t>(m_rateStepOverride)
                      : info.sensorMode < kSlowModes   ? 6
                      : info.sensorMode < kMediumModes ? 2
                                                       : 1;
    // An override is an exponent, capped at 10, so 3 gives 8 and the largest step is 1024.
    uint32_t step = m_bandStepOverride >= 1        ? 1u << std::min(m_bandStepOverride, 10)
                    : info.sensorMode < kSlowModes ? 32
                                                   : 128;
    // Doubled once when 48 bands would not cover the output height: 48 * 32 = 1536 rows fall short
    // of 2160, so the step becomes 64.
    if (48 * step < static_cast<uint32_t>(std::max(0, info.outHeight)))
        step *= 2;
    o.bandStep = step;
    // The fallback 0.05 is what a margin ratio of 0.1 gives, in line with ZoomFactor's fallback of
    // 1.1.
    o.marginRatio = m_marginRatio > 0 && m_marginRatio < 0.5f ? m_marginRatio / 2 : 0.05f;
    o.strength = 1;
    o.adaptation = 1;
    o.blend = 1;
    o.mode = 1;
    o.inWidth = static_cast<uint32_t>(std::max(0, info.inWidth));
    o.inHeight = static_cast<uint32_t>(std::max(0, info.inHeight));
    o.cropWidth = static_cast<uint32_t>(std::max(0, info.outWidth));
    o.cropHeight = static_cast<uint32_t>(std::max(0, info.outHeight));
    o.mirror = info.orientation == 1;
    // On failure m_initialised stays false, so Process gives up on this frame and tries again on
    // the next.
    if (_GVSProessInitCore(m_core, o) != 0)
        return;
    _GVSProessInitCore2(m_core, o);
    m_core->camera.cx = (info.inWidth - 1) / 2.0;
    m_core->camera.cy = (info.inHeight - 1) / 2.0;
    _GVSInitHallContext(m_core);
    // The lens's focal length in pixels by lens position: the module's, or the defaults.
    _sCameraCharacterizationData& c = m_core->camera;
    c.breakpoint = 48, c.lowC0 = 2742.1f, c.lowC1 = 0.9846f, c.highC0 = 2750.2f, c.highC1 = 0.7917f,
    c.pixelScale = 1;
    CLensService* lens = CLensService::instance;
    const sLensCalibrationValue* v = lens ? lens->GetLenCharacterizationData(m_channel) : nullptr;
    if (v && v->lensCoefficientsValid) {
        c.breakpoint = v->lensCoefficients[0];
        c.lowC0 = v->lensCoefficients[1], c.lowC1 = v->lensCoefficients[2];
        c.highC0 = v->lensCoefficients[3], c.highC1 = v->lensCoefficients[4];
    }
    // Comes last because it replaces both the defaults and the module's values: for orientation 1
    // the focal length is constant, with no slope over lens position.
    if (info.orientation == 1)
        c.lowC0 = c.highC0 = 2860.0f, c.lowC1 = c.highC1 = 0;
    c.mirror = info.orientation == 1;
    m_initialised = true;
}

int CVisCtrlDrv::Process(sVisHostSections* host, const sMetaData& meta, CVisWarper* warper,
                         _sVisProcessFrameInfo& info, GDCHeader* gdcHeader,
                         const GDCTable* gdcTable, const sGdcMetaInfo* gdcMeta) {
    if (!m_core || !m_in)
        return 0;
    if (host) {
        host->statusWord = 4;
        host->statusFlags = (m_enable ? 1u : 0u) | (m_debug ? 2u : 0u);
        host->warpWord = 4;
        // Set before the early returns below, so that a frame without warps does not leave an old
        // count in the host section.
        host->warpCount = 0;
    }
    // Wait a little for motion that covers the frame.
    if (CMotionService* motion = CMotionService::instance) {
        uint64_t latest = 0;
        if (!motion->GetLatestIndex(&latest)) {
            KFX_WARN("No pMotion data!!!\n");
        } else if (const sMotionDataMeta* s = motion->GetRawMotionDataByIndex(latest)) {
            const double w = s->sampleTime / 1000.0;
            const double v = RequiredMotionMs(info, m_marginRatio);
            // Sample time is in microseconds and becomes milliseconds above. Only a newest sample
            // at or before the required time causes a wait.
            if (w <= v) {
                uint32_t wanted = 0;
                int k = MotionWaitTicks(v - w, &wanted);
                kfx::os::TaskDelay(k);
                for (int extra = 0; extra < kExtraWaits && k < kWaitCap; extra++) {
                    // Starts at `latest`, so a failed query counts as no new sample and the loop
                    // goes on waiting.
                    uint64_t now = latest;
                    motion->GetLatestIndex(&now);
                    if (now - latest >= wanted)
                        break;
                    kfx::os::TaskDelay(1);
                    k++;
                }
                m_largestWait = std::max(m_largestWait, static_cast<float>(k));
            }
        }
        FillRing(info);
    }
    // Comes after FillRing, so the ring keeps following the motion while stabilisation is off and
    // holds recent samples when it is switched on.
    if (!m_enable)
        return 0;
    // A height ratio of 0 gives 0, which turns off the scaling here and the divisions by `a`
    // further down.
    const float a = info.heightRatio != 0 ? info.widthRatio / info.heightRatio : 0;
    const bool aspect = a > 1e-5f;
    if (aspect)
        info.inWidth = static_cast<int32_t>(info.inWidth * a),
        info.outWidth = static_cast<int32_t>(info.outWidth * a);
    if (!m_initialised)
        Initialise(meta, info);
    if (!m_initialised)
        return 0;
    const _sGvsRect valid =
        gdcMeta && gdcMeta->inW > 0 && gdcMeta->inH > 0
            ? ValidRect(static_cast<int32_t>(gdcMeta->inW), static_cast<int32_t>(gdcMeta->inH))
            : _sGvsRect{0, 0, info.inWidth, info.inHeight};
    GVSSetupValidInputRect(m_core, valid.x, valid.y, valid.width, valid.height);
    if (meta.lens.oisMode != m_oisMode) {
        const auto lensMode = [](uint32_t m) { return m == 2 || m == 5 || m == 9; };
        // The first flag marks leaving modes 2, 5 and 9, the second being in one of them now: 2 to
        // 1 passes true, false, and 2 to 5 passes false, true. m_oisMode must be updated only
        // after the call, as the old mode is needed for the comparison.
        _GVSUpdateHallContext(m_core, lensMode(m_oisMode) && !lensMode(meta.lens.oisMode),
                              lensMode(meta.lens.oisMode));
        m_oisMode = meta.lens.oisMode;
    }
    GVSSetupParameters(m_core, info.inWidth, info.inHeight, info.outWidth, info.outHeight);
    // The picture.
    _sGVSMotionSample motion[kGvsNewSamples];
    uint32_t count = 0;
    // Takes at most kGvsNewSamples; the rest stays in the ring for the next frame.
    for (; m_read < m_write && count < kGvsNewSamples; m_read++) {
        const sRingEntry& e = m_ring[m_read % kRing];
        motion[count++] = {e.timestamp, e.q, {e.rates[0], e.rates[1], e.rates[2]}};
    }
    const float g = static_cast<float>(ZoomFactor(info, m_marginRatio));
    _sGVSDriverFrame frame{};
    frame.baseTime = Seconds(info.frameTimestamp);
    frame.lensPosition = info.lensPosition;
    // Clamped first, because converting a negative float to an unsigned integer is undefined.
    frame.exposureUs = static_cast<uint32_t>(std::max(0.0f, info.exposureMs) * 1000);
    frame.readoutUs = static_cast<uint32_t>(std::max(0.0f, info.lineReadoutMs) * 1000);
    frame.zoom = g > 0 ? 1 / g : 0;
    frame.camera = &m_core->camera;
    frame.motionCount = count;
    frame.motion = motion;
    // The stabilising lens's positions since the last frame, from the lens service's ring.
    _sGVSHallSample hall[kGvsNewSamples];
    uint32_t halls = 0;
    CLensService* lens = CLensService::instance;
    // m_lastLens advances only past positions that were read, so whatever does not fit, or is not
    // yet available, is fetched at the next frame.
    for (_sLenPositionXY xy{}; m_core->hallEnable && lens && halls < kGvsNewSamples &&
                               lens->GetLenXYByIndex(m_channel, m_lastLens, &xy) == 0;
         m_lastLens++)
        hall[halls++] = {Seconds(xy.timestamp), xy.x, xy.y};
    frame.hallCount = halls;
    frame.hall = hall;
    _GVSGetPicIn(frame, m_in);
    GVSProcessOneFrame(m_core, m_in, m_warps);
    const uint32_t bands = std::min<uint32_t>(m_core->ctx.bands, kGvsWarps);
    if (host) {
        host->warpCount = bands;
        // Copied before the crop and aspect changes below, so the host sees the matrices as the
        // core returned them. The whole array is copied; warpCount tells how many count.
        std::memcpy(host->warps, m_warps, sizeof m_warps);
    }
    if (aspect)
        info.inWidth = static_cast<int32_t>(info.inWidth / a),
        info.outWidth = static_cast<int32_t>(info.outWidth / a);
    const uint32_t out = std::min(bands, kMaxBandsOut);
    for (uint32_t b = 0; b < out; b++) {
        float* H = m_warps[b];
        const float ox = static_cast<float>(info.cropX), oy = static_cast<float>(info.cropY);
        for (int r = 0; r < 3; r++)
            H[3 * r + 2] += H[3 * r] * ox + H[3 * r + 1] * oy;
        if (aspect)
            H[0] /= a, H[1] /= a, H[2] /= a;
    }
    int value = 0;
    // The distortion-aware path needs the header, the table and the meta information together; if
    // one is missing, the plain warper is used.
    if (warper && gdcHeader && gdcTable && gdcMeta)
        value = warper->SetGdcWarper(&m_warps[0][0], out, m_core->ctx.bandStep, info.outWidth,
                                     info.inWidth, info.inHeight, info.cropX, info.cropY, gdcHeader,
                                     gdcTable);
    else if (warper)
        value = warper->SetWarper(&m_warps[0][0], out, m_core->ctx.bandStep, info.outWidth,
                                  info.inWidth, info.inHeight, info.cropX, info.cropY);
    // The warper's result reaches the caller only in debug mode with a host section; otherwise
    // Process returns 0.
    if (m_debug && host) {
        host->statusFlags |= 2;
        return value;
    }
    return 0;
}
