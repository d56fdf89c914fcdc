// The sequencer's frame-sync timing and agile clocking.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/tof_bytes.h"
#include "camera/capture/tof_sequence.h"
#include "kfx/core/log.h"

using tof_bytes::Bytes;
using tof_bytes::Le16;
using tof_bytes::Le32;
using tof_bytes::SetLe16;
using tof_bytes::SetLe32;

namespace {

// The clock period at a PLL multiplier (800 is the nominal one), in single precision.
double ScaledPeriod(uint16_t pll) {
    // A multiplier of 0 would divide by zero, so it counts as the nominal clock.
    if (pll == 0) {
        return CTofSequencer::kClockPeriod;
    }
    // The period goes inversely with the multiplier: 400 doubles it, 1600 halves it. The trip
    // through float rounds the value, and the pulse counts derived from it depend on that
    // rounding.
    return static_cast<double>(static_cast<float>(CTofSequencer::kClockPeriod * 800.0 / pll));
}

// Pulses that fit a duration less a blanking (ms) at an interval, as the frame check takes them.
uint32_t BlankingBound(uint32_t exposure, uint32_t total, double interval, double period,
                       double minimumMs) {
    // Without an interval a pulse has no length, and the division below would fail, so the
    // exposure passes unchanged.
    if (interval <= 0) {
        return exposure;
    }
    const double totalMs = total * interval * period * 1000.0;
    const double exposureMs = exposure * interval * period * 1000.0;
    if (totalMs - exposureMs >= minimumMs) {
        return exposure;
    }
    // Solves for the exposure that leaves exactly the minimum blanking. At interval 10 and a 10 ns
    // period a pulse takes 100 ns, so a total of 10000 pulses is 1 ms; with a 0.33 ms minimum,
    // 8000 exposure pulses leave only 0.2 ms and come down to about 6700. The min below means the
    // exposure is never raised.
    const double pulses =
        (interval * total * period * 1000.0 - minimumMs) / (interval * period * 1000.0);
    return std::min(exposure, tof_bytes::PulseCount(pulses));
}

}  // namespace

// Turns a non-zero internalFSyncMode into the one that fits the rate: 2, free run, at the default
// rate, and 1, a trigger for each frame, at another. Mode 0 stays as it is. UpdateFrameSyncParams
// acts on the result.
void CTofSequencer::setInternalTriggerSelection() {
    // The earlier family keeps the timer's trigger it started with.
    if (Early() || internalFSyncMode == 0 || m_sensor == nullptr) {
        return;
    }
    frameTimeScale = 1.0f;
    internalFSyncMode = tofFrameRate == kDefaultFrameRate ? 2 : 1;
    m_sensor->SetSyncMode(kSensorSyncTimer);
}

// Works out how long the next frame lasts, derives the delay to the following trigger from it and
// the host's rate, switches the sensor between free run and triggered, and then triggers it.
// Returns 0 without doing anything until the module is powered and a configured sequence has a
// next frame, since the code below reads through both pointers.
int CTofSequencer::UpdateFrameSyncParams() {
    if (m_sensor == nullptr || !m_sensor->ModulePowered() || !sequenceConfigured ||
        nextFrame == nullptr) {
        return 0;
    }
    TbcCountSelect(sequenceTbcCount);
    CLogger::Log("New Frame Rate %f tbcnum %d\n", tofFrameRate / 256.0, tbcCount);
    uint32_t total = 0;
    uint32_t exposure = 0;
    uint8_t subFrames = 0;
    sCIspTofPriModulation modulation{};
    // The bank's current configuration supplies whatever an offset frame does not override.
    const sCIspTofFrameConfig& base = currentBankConfig[BankOf(nextFrame)];
    // The kind tells which entry type the header belongs to, and the casts hold only under this
    // test.
    if (nextFrame->kind == sCIspTofFrameSeqHeader::kFrame) {
        const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(nextFrame);
        total = Le32(Bytes(&frame->host) + sCIspTofFrameConfig::kTotalPulses);
        exposure = Le32(Bytes(&frame->host) + sCIspTofFrameConfig::kExposurePulses);
        subFrames = frame->host.global.subFrames;
        modulation = frame->host.global.pri;
    } else {
        const auto* offset = reinterpret_cast<const sCIspTofFrameSeqOffsetFrame*>(nextFrame);
        // Bit 0 of the internal flags says the offset frame has pulse counts of its own, as
        // TofUpdateOffsetFrameDuration leaves them. They are kept byte-swapped, unlike the
        // little-endian counts of a host configuration.
        if ((offset->internal.flags & 1) != 0) {
            total = __builtin_bswap32(offset->internal.totalPulses);
            exposure = __builtin_bswap32(offset->internal.exposurePulses);
        } else {
            total = Le32(Bytes(&base) + sCIspTofFrameConfig::kTotalPulses);
            exposure = Le32(Bytes(&base) + sCIspTofFrameConfig::kExposurePulses);
        }
        // Each group falls back by itself: an offset frame may bring its own modulation and still
        // take its sub-frame count from the bank.
        subFrames =
            (offset->flags & kSubFrameGroup) != 0 ? offset->host.subFrames : base.global.subFrames;
        modulation = (offset->flags & kModulationGroup) != 0 ? offset->host.pri : base.global.pri;
    }
    double totalS = TofGetFrameDuration(total, modulation, subFrames, 0, false);
    const double exposureS = TofGetFrameDuration(exposure, modulation, subFrames, 0, false);
    CLogger::Log("Frame Duration: Total = %f, Exposure = %f\n", totalS, exposureS);
    double blanking = (totalS - exposureS) * 1e9;
    // With sub-frames, totalS so far covers index 0 alone. Adding the rest to the blanking makes
    // it the whole duration less the first exposure: a first sub-frame of 2 ms with 1.5 ms of
    // exposure, in a frame of 5 ms, gives 0.5 + 3 = 3.5 ms. Exposure plus blanking is then the
    // whole frame again.
    if (subFrames != 0) {
        const double all = TofGetFrameDuration(total, modulation, subFrames, 255, false);
        blanking += (all - totalS) * 1e9;
        totalS = all;
    }
    const double sequence = totalS * tbcCount * 1e9;
    double fps = 0;
    // What tbcCount frame periods leave after tbcCount frames, in ns. At 7680 (30 fps) with 4
    // banks the periods take 133.3 ms; frames of 5 ms use 20 ms of that and leave 113.3 ms. A rate
    // or count of 0 would divide by zero, so the delay stays 0.
    if (tofFrameRate != 0 && tbcCount != 0) {
        fps = 1e9 / (tofFrameRate / (tbcCount * 256.0)) - sequence;
    }
    CLogger::Log("TBC Seq Duration = %.02f, FPS Delay = %.02f, BLNK Delay = %.02f\n", sequence, fps,
                 blanking);
    // The frames take longer than the rate allows: four of 40 ms need 160 ms against 133.3 ms. The
    // delay is cut to 0, so the frames follow at their own pace; a negative one would put the
    // trigger inside the frame. tofFrameRate itself is not changed.
    if (fps < 0) {
        const double productMs = totalS * 1000.0 * tbcCount;
        KFX_ERROR("Error: Invalid FPS setting, FPS=%u (%f ms) contradicts with:\n",
                  internalFSyncFps, internalFSyncFps != 0 ? 1000.0 / internalFSyncFps : 0.0);
        KFX_ERROR("frame duration x tbcnum = %f x %u = %f ms. Reducing FPS to %f\n",
                  totalS * 1000.0, tbcCount, productMs, productMs > 0 ? 1000.0 / productMs : 0.0);
        fps = 0;
    }
    // Mode 0 takes neither branch and leaves both the sensor's free run and fakeFSyncDelay as they
    // were.
    if (internalFSyncMode == 2) {
        m_sensor->TofSetFreeRun(true);
    } else if (internalFSyncMode == 1) {
        // Counted from the frame's start, the next trigger comes after the frame's exposure as
        // well as its blanking and the rate's delay. With one bank a cycle that is one frame
        // period at the host's rate. With four, the rate's delay is what the whole cycle leaves
        // (four periods less four frames): counted from the cycle's last frame, its frames back
        // to back, the next cycle starts four periods after this one; counted from each frame,
        // as a sensor that starts one frame a trigger has it, each frame takes a frame and that
        // delay.
        fakeFSyncDelay = tof_bytes::PulseCount(exposureS * 1e9 + blanking + fps);
        m_sensor->TofSetFreeRun(false);
    }
    // A timer running now was started before this update, so it is stopped ahead of the manual
    // trigger below.
    if (m_port != nullptr && m_port->FSyncTimerRunning()) {
        m_port->FSyncTimerStop();
    }
    // A laser powered off between bursts is powered up, and the frame triggered, by the timer.
    if (laserPowerCycle && m_laser != nullptr && !m_laser->IsPowerOn()) {
        return 0;
    }
    // Without a rate no trigger is sent, though the free-run choice is made and the timer stopped
    // by now.
    if (tofFrameRate == 0) {
        return 0;
    }
    // When the firmware triggers each frame, the rate is in force from this trigger on: a bank
    // cycle's end applies only a rate that differs, so it does not stop the next frame's
    // trigger, just scheduled, to set the same rate again.
    if (internalFSyncMode == 1) {
        appliedFrameRate = tofFrameRate;
    }
    const int triggered = m_sensor->TriggerManualSync();
    // A frame without sub-frames is set right after the trigger, and the caller then gets that
    // call's result in place of the trigger's.
    if (subFrames == 0) {
        return TofFrameSeqSetFrame(nextFrame, true);
    }
    return triggered;
}

// Stores a parameter set as pending; TofAgileClockingParamsUpdate applies it to the frames later.
// A null pointer or any other word count returns 1 and changes nothing. A later call replaces a
// set that is still waiting.
int CTofSequencer::TofCurrAgileFreqArraySet(uint64_t, const uint32_t* values, uint32_t count) {
    if (values == nullptr || count != sizeof(sCIspTofAgileClockingParams) / 4) {
        return 1;
    }
    std::memcpy(&agileClockingParams, values, sizeof(agileClockingParams));
    agileClockingEnabled = 1;
    if (Early()) {
        // Applied whole by the next hardware configuration or frame done.
        agileUpdateState = 1;
        if (m_sensor != nullptr && !m_sensor->IsStreamingGet()) {
            m_sensor->TofPllVtMpySet(agileClockingParams.pllMultiplier, false);
        }
        return 0;
    }
    // State 4 only re-times the frames, state 1 changes the PLL first. If pllMultiplier is 800, a
    // set with 800 gives 4 and one with 820 gives 1.
    agileUpdateState = agileClockingParams.pllMultiplier == pllMultiplier ? 4 : 1;
    // A sensor that is not streaming has no frame under way, so its PLL need not wait for the
    // right point of the bank cycle.
    if (m_sensor != nullptr && !m_sensor->IsStreamingGet()) {
        m_sensor->TofPllVtMpySet(agileClockingParams.pllMultiplier, false);
    }
    return 0;
}

// Recomputes a frame's pulse counts so that it keeps its duration under new intervals and a new
// clock. It starts from the durations in seconds held by the entry, which it does not modify, so
// rounding does not build up over repeated updates. Intervals 10 and 12 at a 10 ns period average
// 110 ns a pulse, so an exposure of 1.1 ms is 10000 pulses.
void CTofSequencer::TofUpdateFrameDuration(sCIspTofFrameSeqFrame* entry,
                                           const sCIspTofAgileClockingParams& params) {
    const uint8_t bank = BankOf(&entry->header);
    const double i0 = static_cast<uint8_t>(params.intervals[bank][0]);
    const double i1 = static_cast<uint8_t>(params.intervals[bank][1]);
    const double period = ScaledPeriod(params.pllMultiplier);
    const double unit = period * (i0 + i1) / 2;
    uint8_t* host = Bytes(&entry->host);
    sCIspTofPriModulation& m = entry->host.global.pri;
    m.countLess1 = 1;
    m.entries[0][1] = static_cast<uint8_t>(i0);
    m.entries[1][1] = static_cast<uint8_t>(i1);
    const uint8_t subFrames = entry->host.global.subFrames;
    // Two intervals of 0 make the unit 0; the counts then become 0 instead of the result of a
    // division by zero.
    double exposure = unit > 0 ? entry->exposureDuration / unit : 0;
    double total = unit > 0 ? entry->totalDuration / unit : 0;
    // The durations cover the whole frame while the counts are for one sub-frame: 10000 pulses
    // over two sub-frames become 5000 each.
    if (subFrames == 1 || subFrames == 2) {
        exposure /= subFrames;
        total /= subFrames;
    }
    // Here tp is the exposure and te the total, as the offsets they are stored at below show.
    uint32_t tp = tof_bytes::PulseCount(exposure);
    const uint32_t te = tof_bytes::PulseCount(total);
    if (subFrames == 1 || subFrames == 2) {
        // Each sub-frame has to keep its own blanking, and the second bound starts from the first
        // one's result, so the stricter wins. With intervals 10 and 12, a 10 ns period and a total
        // of 10000, the bounds are about 6700 and 6667, and an exposure of 8000 ends at about
        // 6667.
        tp = BlankingBound(tp, te, i0, period, 0.33);
        if (subFrames == 2) {
            tp = BlankingBound(tp, te, i1, period, 0.4);
        }
    }
    SetLe32(host + sCIspTofFrameConfig::kTotalPulses, te);
    SetLe32(host + sCIspTofFrameConfig::kExposurePulses, tp);
    // Comes after the modulation and both counts are in the host configuration.
    HwCopyOf(entry);
}

// Does for an offset frame what TofUpdateFrameDuration does for a frame. The entry holds no
// durations, so those of its bank are used, and the results are stored as overrides in the entry,
// leaving the bank's configuration alone.
void CTofSequencer::TofUpdateOffsetFrameDuration(sCIspTofFrameSeqOffsetFrame* entry,
                                                 const sCIspTofAgileClockingParams& params) {
    const uint8_t bank = BankOf(&entry->header);
    const sCIspTofFrameConfig& base = currentBankConfig[bank];
    const uint8_t subFrames =
        (entry->flags & kSubFrameGroup) != 0 ? entry->host.subFrames : base.global.subFrames;
    const double i0 = static_cast<uint8_t>(params.intervals[bank][0]);
    const double i1 = static_cast<uint8_t>(params.intervals[bank][1]);
    const double period = ScaledPeriod(params.pllMultiplier);
    const double unit = period * (i0 + i1) / 2;
    // Without this flag UpdateFrameSyncParams would read the bank's modulation and ignore the
    // intervals written here.
    entry->flags |= kModulationGroup;
    sCIspTofPriModulation& m = entry->host.pri;
    m = {};
    m.countLess1 = 1;
    for (size_t i = 0; i < 2; i++) {
        m.entries[i][1] = static_cast<uint8_t>(i == 0 ? i0 : i1);
        // The modulation was cleared above, so the two bytes after each interval are brought over
        // from the bank.
        SetLe16(&m.entries[i][2], Le16(&base.global.pri.entries[i][2]));
    }
    double exposure = unit > 0 ? bankExposureDuration[bank] / unit : 0;
    double total = unit > 0 ? bankTotalDuration[bank] / unit : 0;
    if (subFrames == 1 || subFrames == 2) {
        exposure /= subFrames;
        total /= subFrames;
    }
    uint32_t tp = tof_bytes::PulseCount(exposure);
    const uint32_t te = tof_bytes::PulseCount(total);
    if (subFrames == 1 || subFrames == 2) {
        tp = BlankingBound(tp, te, i0, period, 0.33);
        if (subFrames == 2) {
            tp = BlankingBound(tp, te, i1, period, 0.4);
        }
    }
    // Stored byte-swapped, and bit 0 marks them present; UpdateFrameSyncParams swaps them back
    // under the same bit.
    entry->internal.exposurePulses = __builtin_bswap32(tp);
    entry->internal.totalPulses = __builtin_bswap32(te);
    entry->internal.flags |= 1;
    // The hardware copy is rebuilt from the host's on each update before its byte order is set, so
    // bytes already converted are not converted again.
    if (nativeConfigLayout) {
        std::memcpy(entry->hw, &entry->host, sizeof(entry->hw));
    } else {
        TofGlobalConfigToES1(entry->host, entry->hw);
    }
    TofGlobalConfigSetHwByteOrder(entry->hw, nativeConfigLayout);
}

// Re-times the preloaded banks and the entries of the active sequences; newFrames and
// runtimeUpdateFrames are not walked here. The earlier family has logged the set by now, in
// AgileClockingApplyWhole.
void CTofSequencer::TofFrameSeqUpdateFramesDuration(const sCIspTofAgileClockingParams& p) {
    if (!Early()) {
        AgileClockingLog(p);
    }
    for (size_t b = 0; b < kBanks; b++) {
        // The shift binds tighter than the &, so bank 2 tests bit 0x4. A bank whose bit is clear
        // has no preload to re-time.
        if ((preloadMask & 1u << b) != 0) {
            TofUpdateFrameDuration(&preloadSlots[b], p);
        }
    }
    for (uint32_t s = 0; s < activeSequenceCount; s++) {
        for (sCIspTofFrameSeqHeader* e = activeSequences[s].entries; e != nullptr; e = e->next) {
            if (e->kind == sCIspTofFrameSeqHeader::kFrame) {
                TofUpdateFrameDuration(reinterpret_cast<sCIspTofFrameSeqFrame*>(e), p);
            } else {
                TofUpdateOffsetFrameDuration(reinterpret_cast<sCIspTofFrameSeqOffsetFrame*>(e), p);
            }
        }
    }
}

void CTofSequencer::AgileClockingLog(const sCIspTofAgileClockingParams& p) const {
    CLogger::Log("%s: Agile clocking update: PLL=%u, B0=%u,%u, B1=%u,%u, B2=%u,%u, B3=%u,%u\n",
                 Name(), p.pllMultiplier, p.intervals[0][0], p.intervals[0][1], p.intervals[1][0],
                 p.intervals[1][1], p.intervals[2][0], p.intervals[2][1], p.intervals[3][0],
                 p.intervals[3][1]);
}

// The earlier family applies a parameter set whole: a new PLL stops the streaming sensor, which
// is set up again on it before every frame is re-timed and it streams on.
int CTofSequencer::AgileClockingApplyWhole() {
    // Cleared first, so the set is applied once and not again at the next call.
    agileUpdateState = 0;
    AgileClockingLog(agileClockingParams);
    if (m_sensor == nullptr) {
        TofFrameSeqUpdateFramesDuration(agileClockingParams);
        return 0;
    }
    const uint16_t pll = agileClockingParams.pllMultiplier;
    // Only a streaming sensor whose SpecialFn(8, 0, 0, 0) value differs from the new PLL goes
    // through the restart. In the other cases re-timing the frames is enough.
    if (m_sensor->IsStreamingGet() &&
        pll != static_cast<uint16_t>(m_sensor->SpecialFn(8, 0, 0, 0))) {
        // The order matters: the frames are re-timed while the sensor is stopped, so none plays
        // with counts meant for the other clock. The PLL is set after ConfigSet, so the new
        // multiplier is in place when the link is trained, and streaming starts last.
        m_sensor->StreamingStop();
        if (m_port != nullptr) {
            m_port->WaitTicks(1);
        }
        TofFrameSeqUpdateFramesDuration(agileClockingParams);
        m_sensor->ConfigSet(m_port != nullptr ? m_port->SensorConfigIndex() : 0);
        m_sensor->TofPllVtMpySet(pll, true);
        m_sensor->FullLinkTraining();
        m_sensor->TofTbcConfigSet(4, 0);
        m_sensor->StreamingStart();
    } else {
        TofFrameSeqUpdateFramesDuration(agileClockingParams);
    }
    // Either branch has re-timed the frames, so the timer is started again after both.
    if (m_sensor->SyncModeGet() == kSensorSyncTimer) {
        TofStartInternalFSyncTimer();
    }
    return 0;
}

// Moves a pending update on by at most one state a call, in step with the bank cycle. A PLL change
// runs 1, 2, 3, 0: set the PLL, re-time the frames, record the multiplier. An update on the same
// PLL goes from 4 to 0. The earlier family applies the whole set in one call.
int CTofSequencer::TofAgileClockingParamsUpdate() {
    if (Early()) {
        return agileUpdateState != 0 ? AgileClockingApplyWhole() : 0;
    }
    switch (agileUpdateState) {
    case 4:
        if (tbcCountdown == 0) {
            TofFrameSeqUpdateFramesDuration(agileClockingParams);
            agileUpdateState = 0;
        }
        break;
    case 1:
        // True when the countdown is at its highest, 3 with four banks. The frames are re-timed
        // only in a later call, at countdown 0. Without a sensor the state stays 1.
        if (tbcCountdown + 1 == tbcCount && m_sensor != nullptr) {
            m_sensor->TofPllVtMpySet(agileClockingParams.pllMultiplier, true);
            agileUpdateState = 2;
        }
        break;
    case 2:
        if (tbcCountdown == 0) {
            TofFrameSeqUpdateFramesDuration(agileClockingParams);
            if (lastFrame != nullptr) {
                const uint8_t bank = BankOf(lastFrame);
                sCIspTofFrameConfig& c = metadataCfg[bank];
                uint8_t* bytes = Bytes(&c);
                const uint8_t subFrames = c.global.subFrames;
                if (subFrames != 0) {
                    // Picks the entry with the smaller interval, or entry 1 when they are equal.
                    const uint8_t which =
                        c.global.pri.entries[0][1] >= c.global.pri.entries[1][1] ? 1 : 0;
                    const double d =
                        TofGetFrameDuration(Le32(bytes + sCIspTofFrameConfig::kTotalPulses),
                                            c.global.pri, subFrames, which, false);
                    if (d > 0) {
                        // Takes 685 microseconds' share out of the exposure recorded for the last
                        // frame's bank. If d is 2 ms the factor is 1 - 685 / 2000 = 0.6575, and
                        // 10000 pulses become 6575. The test above keeps d from being a zero
                        // divisor.
                        const uint32_t tp = Le32(bytes + sCIspTofFrameConfig::kExposurePulses);
                        SetLe32(bytes + sCIspTofFrameConfig::kExposurePulses,
                                tof_bytes::PulseCount(tp * (1.0 - 685.0 / (d * 1e6))));
                    }
                }
            }
            agileUpdateState = 3;
        }
        break;
    case 3:
        // Recorded one call after the re-timing, so until then pllMultiplier still holds the
        // previous value.
        pllMultiplier = agileClockingParams.pllMultiplier;
        agileUpdateState = 0;
        break;
    default:
        break;
    }
    return 0;
}
