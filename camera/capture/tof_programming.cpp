// The sequencer's frame programming, frame timing and per-frame work.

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

uint32_t Reversed(uint32_t v) {
    return __builtin_bswap32(v);
}

constexpr double kBlankingMs = 0.4;
constexpr double kFirstSubFrameBlankingMs = 0.33;

}  // namespace

// ---- Timing -----------------------------------------------------------------------------------

float CTofSequencer::TofGetFrameDuration(uint32_t pulses, const sCIspTofPriModulation& m,
                                         uint8_t count, uint8_t index, bool native) const {
    double period = kClockPeriod;
    // The earlier family asks the sensor for its multiplier at every call.
    const uint16_t pll = Early() && m_sensor != nullptr
                             ? static_cast<uint16_t>(m_sensor->SpecialFn(8, 0, 0, 0))
                             : pllMultiplier;
    if (!native && pll != 0) {
        period = static_cast<double>(static_cast<float>(kClockPeriod * 800.0 / pll));
    }
    const auto interval = [&](size_t i) { return static_cast<double>(m.entries[i][1]); };
    const auto pulseCount = [&](size_t i) { return Le16(&m.entries[i][2]); };
    if (count != 0) {
        size_t from = index;
        size_t to = index;
        if (index == 255) {
            from = 0;
            to = count - 1u;
        }
        to = std::min<size_t>(to, 15);
        double sum = 0;
        for (size_t i = from; i <= to; i++) {
            sum += static_cast<double>(pulses) * interval(i) * period;
        }
        return static_cast<float>(sum);
    }
    const size_t n = std::min<size_t>(m.countLess1, 15) + 1;
    uint64_t s = 0;
    double d = 0;
    for (size_t i = 0; i < n; i++) {
        s += pulseCount(i);
        d += pulseCount(i) * interval(i) * period;
    }
    double duration = 0;
    uint64_t r = pulses;
    if (s != 0) {
        duration = d * static_cast<double>(pulses / s);
        r = pulses % s;
    }
    for (size_t i = 0; i < n && r != 0; i++) {
        const uint64_t take = std::min<uint64_t>(pulseCount(i), r);
        duration += static_cast<double>(take) * interval(i) * period;
        r -= take;
    }
    return static_cast<float>(duration);
}

int CTofSequencer::ValidateFrameConfig(sCIspTofFrameSeqFrame* entry, bool scale) {
    uint8_t* host = Bytes(&entry->host);
    uint32_t total = Le32(host + sCIspTofFrameConfig::kTotalPulses);
    uint32_t exposure = Le32(host + sCIspTofFrameConfig::kExposurePulses);
    if (scale) {
        total = tof_bytes::PulseCount(static_cast<float>(total) * frameTimeScale);
        exposure = tof_bytes::PulseCount(static_cast<float>(exposure) * frameTimeScale);
        SetLe32(host + sCIspTofFrameConfig::kTotalPulses, total);
        SetLe32(host + sCIspTofFrameConfig::kExposurePulses, exposure);
    }
    const sCIspTofPriModulation& m = entry->host.global.pri;
    const uint8_t subFrames = entry->host.global.subFrames;
    entry->totalDuration = TofGetFrameDuration(total, m, subFrames, 255, true);
    entry->exposureDuration = TofGetFrameDuration(exposure, m, subFrames, 255, true);
    const uint16_t intensity = Le16(entry->host.global.laserIntensity);
    const double T = kClockPeriod;
    if (subFrames == 0) {
        const double totalMs = entry->totalDuration * 1000.0;
        const double exposureMs = entry->exposureDuration * 1000.0;
        if (scale && frameTimeScale != 1.0f) {
            CLogger::Log("ValidateFrameConfig ORIG TE=%f ORIG TP=%f\n", totalMs / frameTimeScale,
                         exposureMs / frameTimeScale);
        }
        CLogger::Log("ValidateFrameConfig V=%d OM=%d BNK=0x%x TE=%f TP=%f P=%f INT=0x%x FNUM=%u\n",
                     Le16(entry->host.version), Le16(entry->host.mode), entry->params.destination,
                     totalMs, exposureMs, total != 0 ? entry->totalDuration / total * 1e9 : 0.0,
                     intensity, entry->header.frameId);
        if (totalMs - exposureMs < kBlankingMs) {
            KFX_WARN("Blanking time too short: %f < %f", totalMs - exposureMs, kBlankingMs);
            double mean = 0;
            const size_t n = std::min<size_t>(m.countLess1, 15) + 1;
            for (size_t i = 0; i < n; i++) {
                mean += m.entries[i][1];
            }
            mean /= static_cast<double>(n);
            if (mean > 0) {
                const double pulses = (mean * total * T * 1000 - kBlankingMs) / (mean * T * 1000);
                SetLe32(host + sCIspTofFrameConfig::kExposurePulses, tof_bytes::PulseCount(pulses));
            }
        }
        return 0;
    }
    CLogger::Log("ValidateFrameConfig V=%d OM=%d BNK=0x%x INT=0x%x FNUM=%u\n",
                 Le16(entry->host.version), Le16(entry->host.mode), entry->params.destination,
                 intensity, entry->header.frameId);
    for (uint8_t r = 0; r < subFrames && r < 16; r++) {
        exposure = Le32(host + sCIspTofFrameConfig::kExposurePulses);
        const double totalMs = TofGetFrameDuration(total, m, subFrames, r, true) * 1000.0;
        const double exposureMs = TofGetFrameDuration(exposure, m, subFrames, r, true) * 1000.0;
        CLogger::Log("ValidateFrameConfig REP=%d TE=%f TP=%f P=%f\n", r, totalMs, exposureMs,
                     total != 0 ? totalMs / total * 1e6 : 0.0);
        const double minimum = r == 0 ? kFirstSubFrameBlankingMs : kBlankingMs;
        const double interval = m.entries[r][1];
        if (totalMs - exposureMs < minimum && interval > 0) {
            KFX_WARN("Blanking time too short: %f < %f", totalMs - exposureMs, minimum);
            const double pulses = (interval * total * T * 1000 - minimum) / (interval * T * 1000);
            const uint32_t bounded = std::min(exposure, tof_bytes::PulseCount(pulses));
            SetLe32(host + sCIspTofFrameConfig::kExposurePulses, bounded);
        }
    }
    return 0;
}

void CTofSequencer::TofSetInternalFSync(uint32_t mode) {
    const bool framesExist = newFrames != nullptr || activeSequenceCount != 0 || preloadMask != 0;
    if (framesExist && (mode == 0) != (internalFSyncMode == 0)) {
        KFX_WARN("Frames are already set/preloaded");
        KFX_WARN("Skipping exposure time update");
    }
    internalFSyncMode = mode;
    frameTimeScale = mode == 0 ? 1.0f / 1.02f : 1.0f;
    if (m_sensor != nullptr) {
        m_sensor->SetSyncMode(mode == 0 ? kSensorSyncSlaveExternal : kSensorSyncTimer);
    }
}

// ---- Programming ------------------------------------------------------------------------------

void CTofSequencer::TofCopyOffsetFrameFields(const sCIspTofGlobalConfig& source,
                                             sCIspTofGlobalConfig& target, uint32_t flags) {
    // Each flag bit takes one group of the global settings from the offset frame.
    const auto taken = [flags](uint32_t bit) { return (flags & 1u << bit) != 0; };
    if (taken(5)) {
        target.pri = source.pri;
    }
    if (taken(6)) {
        target.dithering = source.dithering;
    }
    if (taken(2)) {
        std::memcpy(target.laserIntensity, source.laserIntensity, sizeof target.laserIntensity);
    }
    if (taken(3)) {
        std::memcpy(target.sensorWord, source.sensorWord, sizeof target.sensorWord);
    }
    if (taken(4)) {
        target.sensorByte = source.sensorByte;
    }
    for (uint32_t i = 0; i < 2; i++) {
        if (taken(7 + i)) {
            target.sensorBytesA[i] = source.sensorBytesA[i];
        }
    }
    if (taken(9)) {
        target.subFrames = source.subFrames;
    }
    for (uint32_t i = 0; i < 4; i++) {
        if (taken(10 + i)) {
            target.sensorBytesB[i] = source.sensorBytesB[i];
        }
    }
    if (taken(14)) {
        std::memcpy(target.sensorBlock, source.sensorBlock, sizeof target.sensorBlock);
    }
}

const sCIspTofFrameConfig& CTofSequencer::BankBase(const sCIspTofFrameSeqHeader* entry) const {
    return currentBankConfig[BankOf(entry)];
}

void CTofSequencer::TofFrameSeqUpdateFWBankConfig(sCIspTofFrameSeqHeader* entry, bool toNext) {
    const uint8_t bank = BankOf(entry);
    // The earlier family keeps one firmware copy of each bank, the next frames'.
    const bool next = toNext || Early();
    sCIspTofFrameConfig& target = next ? nextFrameConfigs[bank] : metadataCfg[bank];
    if (entry->kind == sCIspTofFrameSeqHeader::kFrame) {
        target = reinterpret_cast<sCIspTofFrameSeqFrame*>(entry)->host;
    } else {
        const auto* offset = reinterpret_cast<sCIspTofFrameSeqOffsetFrame*>(entry);
        target = currentBankConfig[bank];
        if ((offset->flags & kShift) != 0 && (offset->shift.x != 0 || offset->shift.y != 0)) {
            for (size_t i = 0; i < 144; i++) {
                uint8_t& x = target.bank.spots.spx[i];
                uint8_t& y = target.bank.spots.spy[i];
                x = static_cast<uint8_t>(x + offset->shift.x);
                y = static_cast<uint8_t>(y + offset->shift.y);
                if (x >= 140) {
                    if (Early()) {
                        KFX_ERROR("nextFrameConfigs[%u].spCfg.spx[%u] = %u, deltaX = %d\n", bank,
                                  static_cast<unsigned>(i), x, offset->shift.x);
                    } else {
                        KFX_ERROR("metadataCfg[%u].spCfg.spx[%u] = %u, deltaX = %d\n", bank,
                                  static_cast<unsigned>(i), x, offset->shift.x);
                    }
                } else if (y == 0 || y > 180) {
                    if (Early()) {
                        KFX_ERROR("nextFrameConfigs[%u].spCfg.spy[%u] = %u, deltaY = %d\n", bank,
                                  static_cast<unsigned>(i), y, offset->shift.y);
                    } else {
                        KFX_ERROR("metadataCfg[%u].spCfg.spy[%u] = %u, deltaY = %d\n", bank,
                                  static_cast<unsigned>(i), y, offset->shift.y);
                    }
                }
            }
        }
        if ((offset->flags & kPair) != 0 && offset->pair[0] != 0xFF && offset->pair[1] != 0xFF) {
            target.bank.spots.refSpx[0] = offset->pair[0];
            target.bank.spots.refSpx[1] = offset->pair[1];
        }
        TofCopyOffsetFrameFields(offset->host, target.global, offset->flags);
        if ((offset->internal.flags & 1) != 0) {
            SetLe32(Bytes(&target) + sCIspTofFrameConfig::kExposurePulses,
                    Reversed(offset->internal.exposurePulses));
            SetLe32(Bytes(&target) + sCIspTofFrameConfig::kTotalPulses,
                    Reversed(offset->internal.totalPulses));
        }
        if ((offset->flags & kRelativeShift) == 0) {
            currentBankConfig[bank] = target;
        }
    }
    SetLe16(Bytes(&target) + sCIspTofFrameConfig::kFrameNumber,
            static_cast<uint16_t>(entry->frameId));
}

int CTofSequencer::TofFrameSeqSetFrame(sCIspTofFrameSeqHeader* entry, bool toNext) {
    if (entry == nullptr || m_sensor == nullptr) {
        return 1;
    }
    if (entry->kind != sCIspTofFrameSeqHeader::kFrame &&
        entry->kind != sCIspTofFrameSeqHeader::kOffsetFrame) {
        return 1;
    }
    const uint8_t bank = BankOf(entry);
    TofFrameSeqUpdateFWBankConfig(entry, toNext);
    m_sensor->TofEnableI2CCutoffDetection();
    bool changed = false;
    bool applies = false;
    uint16_t intensity = 0;
    if (entry->kind == sCIspTofFrameSeqHeader::kFrame) {
        auto* frame = reinterpret_cast<sCIspTofFrameSeqFrame*>(entry);
        frame->hw[4] = static_cast<uint8_t>(entry->frameId >> 8);
        frame->hw[5] = static_cast<uint8_t>(entry->frameId);
        bool bankChanged = false;
        bool globalChanged = false;
        int status = 0;
        if (nativeConfigLayout) {
            status = m_sensor->TofBankConfigSet(
                &frame->params, &bankChanged,
                reinterpret_cast<const sCIspTofBankConfig*>(frame->hw + 4));
            if (status == 0) {
                status = m_sensor->TofGlobalConfigSet(reinterpret_cast<const sCIspTofGlobalConfig*>(
                                                          frame->hw + sCIspTofFrameConfig::kGlobal),
                                                      &globalChanged, 0xFFFFFFFF);
            }
        } else {
            status = m_sensor->TofBankConfigSet(
                &frame->params, &bankChanged,
                reinterpret_cast<const sCIspTofBankConfigES1*>(frame->hw + 4));
            if (status == 0) {
                status =
                    m_sensor->TofGlobalConfigSet(reinterpret_cast<const sCIspTofGlobalConfigES1*>(
                                                     frame->hw + sCIspTofFrameConfigES1::kGlobal),
                                                 &globalChanged, 0xFFFFFFFF);
            }
        }
        if (status != 0) {
            return status;
        }
        changed = bankChanged || globalChanged;
        intensity = Le16(frame->host.global.laserIntensity);
        applies = true;
        lastXyShift[bank] = {};
    } else {
        auto* offset = reinterpret_cast<sCIspTofFrameSeqOffsetFrame*>(entry);
        sCIspTofBankXyShiftParams shift = offset->shift;
        if ((offset->flags & kRelativeShift) != 0) {
            shift.x = static_cast<uint8_t>(shift.x - lastXyShift[bank].x);
            shift.y = static_cast<uint8_t>(shift.y - lastXyShift[bank].y);
        }
        // A pair with an unset byte leaves the reference spots, on the sensor as in the copy.
        uint32_t mask = offset->flags;
        if (offset->pair[0] == 0xFF || offset->pair[1] == 0xFF) {
            mask &= ~kPair;
        }
        bool shiftChanged = false;
        if (m_sensor->TofBankXyShiftSet(&offset->params, &shiftChanged, &shift, offset->pair,
                                        entry->frameId & 0xFFFF, mask, &offset->internal) == 0) {
            lastXyShift[bank] = offset->shift;
        }
        int status = 0;
        if (nativeConfigLayout) {
            status = m_sensor->TofGlobalConfigSet(
                reinterpret_cast<const sCIspTofGlobalConfig*>(offset->hw), &changed, offset->flags);
        } else {
            status = m_sensor->TofGlobalConfigSet(
                reinterpret_cast<const sCIspTofGlobalConfigES1*>(offset->hw), &changed,
                offset->flags);
        }
        if (status != 0) {
            return status;
        }
        intensity = Le16(offset->host.laserIntensity);
        applies = (offset->flags & kIntensity) != 0;
    }
    m_sensor->TofI2CCutoffDetectionVerify();
    if (applies && useFrameConfigLaserIntensity != 0) {
        pendingLaserIntensity = static_cast<int32_t>(0x80000000u | intensity);
    }
    if (changed) {
        bankReprogramCount[bank]++;
    }
    return 0;
}

const sCIspTofFrameSeqHeader* CTofSequencer::PlayNext(const sCIspTofFrameSeqHeader* entry) const {
    if (entry == nullptr || activeSequenceCount == 0) {
        return nullptr;
    }
    if (entry->next != nullptr) {
        return entry->next;
    }
    const uint16_t id = static_cast<uint16_t>(entry->frameId);
    for (uint32_t s = 0; s < activeSequenceCount; s++) {
        const sCIspTofActiveSequence& seq = activeSequences[s];
        if (id < seq.first || id > seq.last) {
            continue;
        }
        const uint32_t plays = std::max<uint32_t>(seq.repeat, 1);
        const uint32_t played = s == currentSequenceIndex ? repeatCounter + 1 : plays;
        if (played < plays) {
            return seq.entries;
        }
        return activeSequences[(s + 1) % activeSequenceCount].entries;
    }
    return activeSequences[0].entries;
}

int CTofSequencer::TofFrameSeqSetHwTbcConfig(uint32_t skip, bool fromLast) {
    if (m_sensor == nullptr) {
        return 0;
    }
    const sCIspTofFrameSeqHeader* at = fromLast ? lastFrame : nextFrame;
    for (uint32_t i = 0; i < skip && at != nullptr; i++) {
        at = PlayNext(at);
    }
    sCIspTofTransmitterBankContext context{{4, 4, 4, 4, 0}};
    const size_t n = std::min<size_t>(tbcCount, 4);
    for (size_t i = 0; i < n && at != nullptr; i++) {
        context.bytes[i] = BankOf(at);
        at = PlayNext(at);
    }
    context.bytes[4] = tbcCount;
    const int status = m_sensor->TofTbcSeqSet(&context);
    if (status != 0) {
        KFX_ERROR("TofFrameSeqSetHwTbcConfig failed\n");
    }
    return status;
}

void CTofSequencer::LaserForBank(uint8_t bank) {
    if (m_laser == nullptr) {
        return;
    }
    if (bankLaserEnable[bank] != 0) {
        m_laser->TofSetBankLaserIntensity(bank);
    } else {
        m_laser->TofSetLaserIntensity(0);
    }
}

int CTofSequencer::TofInitCtrlLoop() {
    if (m_sensor == nullptr) {
        return 0;
    }
    vbd.InitFromCalibration(calibration, m_rail);
    m_sensor->SpecialFn(2, 0, 0, 0);
    return 0;
}

int CTofSequencer::TofFrameSeqConfigureHW() {
    if (m_sensor == nullptr) {
        return 0;
    }
    CTofLockHold hold(*m_poolLock);
    const bool streaming = m_sensor->IsStreamingGet();
    if (!streaming && m_laser != nullptr) {
        const int state = m_laser->ProjectorState(false, nullptr);
        m_laser->Reset();
        if (state == 4) {
            m_laser->LEDTorchControl(0);
        }
    }
    if (Early()) {
        if (streaming) {
            // The earlier family writes its banks to a paused sensor.
            if (m_port != nullptr && m_port->FSyncTimerRunning()) {
                m_port->FSyncTimerStop();
            }
            m_sensor->TofPauseStreaming(true);
        }
        if (agileUpdateState != 0) {
            TofAgileClockingParamsUpdate();
        }
    } else if (agileClockingEnabled != 0 || agileUpdateState != 0) {
        TofFrameSeqUpdateFramesDuration(agileClockingParams);
        // New intervals at the same PLL are served by this re-timing; a PLL still to be set
        // keeps its state for the frame done that sets it.
        if (agileUpdateState == 4) {
            agileUpdateState = 0;
        }
    }
    if (!Early()) {
        pllMultiplier = static_cast<uint16_t>(m_sensor->SpecialFn(8, 0, 0, 0));
    }
    // Written in full once, a bank is copied on the sensor into the others, which then take only
    // the registers that differ; the earlier family writes every bank whole.
    const bool bankCopy = !streaming && !Early();
    bool preloadWritten = false;
    if (preloadMask != 0) {
        int lowest = -1;
        for (uint8_t b = 0; b < kBanks; b++) {
            if ((preloadMask & 1u << b) == 0) {
                continue;
            }
            if (bankCopy && lowest >= 0) {
                if (m_sensor->TofBankConfigCopy(static_cast<uint8_t>(lowest), b) != 0) {
                    KFX_ERROR("TofBankConfigCopy failed\n");
                    return 1;
                }
            }
            sCIspTofFrameSeqFrame& slot = preloadSlots[b];
            slot.header.frameId = 0;
            if (const int status = TofFrameSeqSetFrame(&slot.header, false); status != 0) {
                KFX_ERROR("TofFrameSeqSetFrame failed\n");
                return status;
            }
            slot = {};
            slot.header.kind = sCIspTofFrameSeqHeader::kFrame;
            if (lowest < 0) {
                lowest = b;
            }
            preloadWritten = true;
        }
        preloadMask = 0;
    }
    int copied = -1;
    for (uint8_t b = 0; b < kBanks; b++) {
        sCIspTofFrameSeqHeader* entry = bankFrame[b];
        if (entry == nullptr) {
            continue;
        }
        if (bankCopy && !preloadWritten && copied >= 0) {
            if (m_sensor->TofBankConfigCopy(static_cast<uint8_t>(copied), b) != 0) {
                KFX_ERROR("TofBankConfigCopy failed\n");
                return 1;
            }
        }
        const int status = TofFrameSeqSetFrame(entry, false);
        if (status != 0 && entry->kind == sCIspTofFrameSeqHeader::kFrame) {
            KFX_ERROR("TofFrameSeqSetFrame failed\n");
            return status;
        }
        if (copied < 0 && entry->kind == sCIspTofFrameSeqHeader::kFrame) {
            copied = b;
        }
    }
    if (m_laser != nullptr && activeSequences[0].entries != nullptr) {
        if (Early() && useFrameConfigLaserIntensity == 0) {
            m_laser->TofSetBankLaserIntensity(BankOf(activeSequences[0].entries));
        } else if (useFrameConfigLaserIntensity != 0) {
            if (pendingLaserIntensity <= -2) {
                pendingLaserIntensity &= 0x7FFFFFFF;
                m_laser->TofSetLaserIntensity(static_cast<uint16_t>(pendingLaserIntensity));
            }
        } else {
            LaserForBank(BankOf(activeSequences[0].entries));
        }
    }
    if (const int status = TofFrameSeqSetHwTbcConfig(0, true); status != 0) {
        return status;
    }
    m_sensor->TofForceI2CCutoff();
    if (Early()) {
        TofInitCtrlLoop();
        if (internalFSyncMode != 0) {
            frameTimeScale = 1.0f;
            internalFSyncMode = tofFrameRate == kDefaultFrameRate ? 2 : 1;
            m_sensor->SetSyncMode(kSensorSyncTimer);
        }
        if (streaming) {
            m_sensor->TofPauseStreaming(false);
            if (m_sensor->SyncModeGet() == kSensorSyncTimer) {
                TofStartInternalFSyncTimer();
            }
        }
        return 0;
    }
    if (!streaming) {
        TofInitCtrlLoop();
    }
    if (internalFSyncMode != 0) {
        frameTimeScale = 1.0f;
        internalFSyncMode = tofFrameRate == kDefaultFrameRate ? 2 : 1;
        m_sensor->SetSyncMode(kSensorSyncTimer);
    }
    if (streaming && m_sensor->SyncModeGet() == kSensorSyncTimer) {
        TofStartInternalFSyncTimer();
    }
    if (streaming && m_sensor->SyncModeGet() == kSensorSyncSlaveExternal) {
        m_sensor->TofPauseStreaming(false);
    }
    return 0;
}

bool CTofSequencer::HasSubFrames(const sCIspTofFrameSeqHeader* entry) const {
    const sCIspTofFrameConfig& config =
        entry->kind == sCIspTofFrameSeqHeader::kFrame
            ? reinterpret_cast<const sCIspTofFrameSeqFrame*>(entry)->host
            : currentBankConfig[BankOf(entry)];
    return config.global.subFrames != 0;
}

void CTofSequencer::PendingDescriptionHold() {
    if (configureNewSequenceState != 1) {
        return;
    }
    if (internalFSyncMode == 0) {
        m_sensor->TofPauseStreaming(true);
    } else if (internalFSyncMode == 2) {
        m_sensor->TofSetFreeRun(false);
    }
    if (m_port != nullptr && m_port->FSyncTimerRunning()) {
        m_port->FSyncTimerStop();
    }
    configureNewSequenceState = 2;
}

void CTofSequencer::applyNextFrameConfig(bool captureStopping) {
    // The earlier family programs nothing at a frame's start.
    if (Early() || !sequenceConfigured || captureStopping || nextFrame == nullptr) {
        return;
    }
    if (!CTofLockHold::Try(*m_poolLock)) {
        KFX_WARN("%s called while user is setting frame sequence.\n", "applyNextFrameConfig");
        return;
    }
    // Frames with sub-frames are programmed at their start; the others at the frame done before.
    if (HasSubFrames(nextFrame)) {
        if (tbcCountdown == 0) {
            tbcCountdown = tbcCount;
            if (tofFrameRate == 0) {
                // No rate of its own: the frame sync is chosen again for each cycle. The cycle
                // that starts now keeps its full count of frames.
                if (m_port != nullptr && m_port->FSyncTimerRunning()) {
                    m_port->FSyncTimerStop();
                }
                setInternalTriggerSelection();
                UpdateFrameSyncParams();
                tbcCountdown = tbcCount;
            }
            PendingDescriptionHold();
            TofFrameSeqSetHwTbcConfig(0, false);
        }
        if (tbcCountdown != 0) {
            tbcCountdown--;
        }
        TofFrameSeqSetFrame(nextFrame, true);
    }
    CTofLockHold::Release(*m_poolLock);
}

int CTofSequencer::SetTofBankOverride(uint32_t param1, uint32_t param2) {
    // The earlier family has no per-bank laser enable.
    if (Early()) {
        return 0;
    }
    CLogger::Print("%s:%d param1=%d param2=%d\n", "SetTofBankOverride", 4445, param1, param2);
    if (param1 == 0) {
        for (size_t b = 0; b < kBanks; b++) {
            bankLaserEnable[b] = static_cast<uint8_t>((param2 >> b) & 1);
        }
    }
    return 0;
}

// ---- Frame done -------------------------------------------------------------------------------

// The laser around a frame done: what lit the frame just captured, the intensity of the bank
// that comes next, and the end of a one-shot compliance run after its last frame.
void CTofSequencer::FrameDoneLaser() {
    if (m_laser == nullptr) {
        return;
    }
    if (lastFrame != nullptr) {
        uint16_t intensity = 0;
        if (bankLaserEnable[BankOf(lastFrame)] == 0 ||
            m_laser->TofGetLaserIntensity(&intensity) != 0) {
            intensity = 0;
        }
        capturedLaserIntensity = intensity;
    }
    const uint8_t bank = BankOf(nextFrame);
    if (bankLaserEnable[bank] == 0) {
        m_laser->TofSetLaserIntensity(0);
    } else if (useFrameConfigLaserIntensity != 0) {
        if (pendingLaserIntensity <= -2) {
            pendingLaserIntensity &= 0x7FFFFFFF;
            m_laser->TofSetLaserIntensity(static_cast<uint16_t>(pendingLaserIntensity));
        }
    } else {
        m_laser->TofSetBankLaserIntensity(bank);
    }
}

void CTofSequencer::ComplianceOneShotEnd() {
    constexpr int kLaserStandby = 1;
    if (m_laser != nullptr && lastFrame != nullptr && complianceMode != -1 && complianceOneShot &&
        m_sensor->SyncModeGet() == kSensorSyncTimer &&
        m_laser->ProjectorState(false, nullptr) != kLaserStandby &&
        lastFrame->frameId == complianceLastFrameId) {
        CLogger::Print("One shot compliance sequence done, turning off projector\n");
        m_laser->Standby(true);
    }
}

// A replacement the host sent for the entry about to play takes its place in the sequence.
void CTofSequencer::RuntimeUpdateSplice() {
    if (nextFrame == nullptr || runtimeUpdateFrames == nullptr ||
        !CTofLockHold::Try(*m_runtimeLock)) {
        return;
    }
    sCIspTofFrameSeqHeader** link = &runtimeUpdateFrames;
    while (*link != nullptr &&
           static_cast<uint16_t>((*link)->frameId) != static_cast<uint16_t>(nextFrame->frameId)) {
        link = &(*link)->next;
    }
    sCIspTofFrameSeqHeader* replacement = *link;
    if (replacement != nullptr) {
        *link = replacement->next;
        sCIspTofFrameSeqHeader* old = nextFrame;
        replacement->next = old->next;
        for (uint32_t s = 0; s < activeSequenceCount; s++) {
            if (activeSequences[s].entries == old) {
                activeSequences[s].entries = replacement;
            }
            for (sCIspTofFrameSeqHeader* e = activeSequences[s].entries; e != nullptr;
                 e = e->next) {
                if (e->next == old) {
                    e->next = replacement;
                }
            }
        }
        for (auto& first : bankFrame) {
            if (first == old) {
                first = replacement;
            }
        }
        if (lastFrame == old) {
            lastFrame = replacement;
        }
        FreeEntry(old);
        nextFrame = replacement;
    }
    CTofLockHold::Release(*m_runtimeLock);
}
