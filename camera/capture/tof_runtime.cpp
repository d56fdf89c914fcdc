// The sequencer while frames stream: each frame done, the sensor's DNL self-test frames, the
// internal frame sync's timer, and the recoveries after a side-band error or a lost link.

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/tof_bytes.h"
#include "camera/capture/tof_sequence.h"
#include "camera/records/projector.h"
#include "kfx/core/log.h"

using tof_bytes::Bytes;
using tof_bytes::Le16;
using tof_bytes::Le32;
using tof_bytes::SetLe16;
using tof_bytes::SetLe32;

namespace {

constexpr uint32_t kDnlPeriodNs = 200000000;
constexpr uint32_t kNoSequencePeriodNs = 33333333;
constexpr uint32_t kImmediateNs = 10;
// At 200 ms a frame, 100 counted frames keep the self-test on one configuration for 20 s.
constexpr uint32_t kFramesPerDnlStep = 100;
// The frame rates at which the laser is powered up before each burst (32 and 4 a second).
constexpr uint32_t kBurstRateA = 8192;
// Rates count in 1/256 of a frame a second: 8192 / 256 = 32 and 1024 / 256 = 4.
constexpr uint32_t kBurstRateB = 1024;

// Time-code units (6 a microsecond) to nanoseconds.
uint64_t TimeCodeNs(uint64_t ticks) {
    // Multiplying first keeps the fraction of a microsecond: 10 ticks give 1666 ns, where dividing
    // first would give 1000.
    return ticks * 1000 / 6;
}

// Signed, with five fraction bits and cut toward zero: 36.55 * 32 = 1169.6 becomes 1169.
int32_t FixedPoint5(float value) {
    return static_cast<int32_t>(value * 32.0f);
}

}  // namespace

bool CTofSequencer::IsDnlActive() const {
    return m_sensor != nullptr && m_sensor->SpecialFn(7, 0, 0, 0) != 0;
}

void CTofSequencer::MetadataBlockWrite(std::span<uint8_t> block, const sCIspTofFrameConfig& config,
                                       uint8_t bank, uint16_t version, uint16_t reprogram,
                                       uint16_t intensity) const {
    uint8_t* b = block.data();
    SetLe32(b + tof_meta::kVersion, tof_meta::kBlockVersion);
    // Version and intensity are patched over this copy, so it has to come first. A version of 0
    // keeps the two bytes the configuration brought.
    std::memcpy(b + tof_meta::kConfig, &config, sizeof config);
    if (version != 0) {
        SetLe16(b + tof_meta::kConfig, version);
    }
    SetLe16(b + tof_meta::kConfig + tof_meta::kLaserIntensity, intensity);
    b[tof_meta::kLayout] = nativeConfigLayout ? 1 : 0;
    b[tof_meta::kBank] = bank;
    SetLe16(b + tof_meta::kPll, pllMultiplier);
    const float vspad = vbd.vspad;
    std::memcpy(b + tof_meta::kVspad, &vspad, sizeof vspad);
    SetLe16(b + tof_meta::kReprogram, reprogram);
}

// Writes the block of one self-test frame, logs it and decides when to change configuration. It
// uses m_sensor unchecked, so IsDnlActive must have returned true first.
void CTofSequencer::DnlFrameDone(std::span<uint8_t> metadata, size_t blockOffset) {
    if (m_laser == nullptr || m_laser->KindGet() != eFlashLEDType::TimeOfFlightEmitter ||
        metadata.size() < tof_meta::kHeaderBytes) {
        return;
    }
    const uint16_t number = Le16(metadata.data() + tof_meta::kFrameNumber);
    // The expected number joins the self-test base with the current index, so an ordinary frame,
    // or one taken with another index, is not counted.
    if (number != (tof_meta::kDnlFrameNumber | dnlConfigIndex)) {
        return;
    }
    const auto* config =
        reinterpret_cast<const sCIspTofFrameConfig*>(m_sensor->SpecialFn(5, dnlConfigIndex, 0, 0));
    if (config != nullptr && blockOffset + tof_meta::kBlockBytes <= metadata.size()) {
        MetadataBlockWrite(metadata.subspan(blockOffset, tof_meta::kBlockBytes), *config,
                           dnlConfigIndex, tof_meta::kDnlConfigVersion, 0, capturedLaserIntensity);
    }
    if (Early()) {
        CLogger::Print("DNL BIST FrameId=%d\n", number);
    } else {
        const uint8_t code = metadata[tof_meta::kTemperature];
        CLogger::Print("DNL BIST FrameId=%d Temp=%f\n", number,
                       static_cast<double>(CTofVbdCtrlLoop::CodeToCelsius(code)));
    }
    // While this answers 0 nothing is counted. A dnlIndexHold of 1 keeps TofOnFakeFSyncTimer from
    // asking the sensor for another index.
    if (m_sensor->SpecialFn(10, 0, 0, 0) == 0) {
        dnlIndexHold = 1;
        return;
    }
    // Counted frames 1 to 99 hold the index; the 100th clears the count and moves on, with 3
    // wrapping to 0.
    if (++dnlFrameCount % kFramesPerDnlStep == 0) {
        dnlIndexHold = 0;
        dnlFrameCount = 0;
        dnlConfigIndex = static_cast<uint8_t>((dnlConfigIndex + 1) % 4);
    } else {
        dnlIndexHold = 1;
    }
}

// The frame's header against the frame the sequencer took it for: the block for a frame in step,
// and after two frames out of step in a row the bank cycle starts over.
bool CTofSequencer::MetadataCheck(std::span<uint8_t> metadata, size_t blockOffset) {
    // False means no usable header or no expected frame. A mismatch still returns true, because
    // the caller goes on to use the header's counter and temperature.
    if (metadata.size() < tof_meta::kHeaderBytes || lastFrame == nullptr) {
        return false;
    }
    const uint16_t number = Le16(metadata.data() + tof_meta::kFrameNumber);
    const uint8_t bank = BankOf(lastFrame);
    const sCIspTofFrameConfig& config = metadataCfg[bank];
    const bool blockFits = blockOffset + tof_meta::kBlockBytes <= metadata.size();
    // The header's number has 16 bits, so the low half of frameId is compared: frame 65541 matches
    // number 5.
    if (number != static_cast<uint16_t>(lastFrame->frameId)) {
        if (blockFits) {
            SetLe32(metadata.data() + blockOffset + tof_meta::kVersion, 0);
        }
        KFX_WARN("Metadata mismatch: Frame: %u Metadata: %u\n", number,
                 Le16(Bytes(&config) + sCIspTofFrameConfig::kFrameNumber));
        // The first mismatch finds the flag true and just clears it; the second in a row finds it
        // false and restarts the cycle. A frame in step sets it again.
        if (!firstFrameFlag) {
            m_sensor->TofTbcConfigSet(nativeConfigLayout ? 3 : 4, 0);
            // One bank counts as taken, as in TbcCountSelect: a tbcCount of 4 gives 3. The test
            // keeps 0 from wrapping to 255.
            tbcCountdown = static_cast<uint8_t>(tbcCount != 0 ? tbcCount - 1 : 0);
            TofFrameSeqSetHwTbcConfig(1, false);
        }
        firstFrameFlag = false;
        return true;
    }
    if (blockFits) {
        MetadataBlockWrite(metadata.subspan(blockOffset, tof_meta::kBlockBytes), config, bank, 0,
                           bankReprogramCount[bank], capturedLaserIntensity);
    }
    if (config.global.subFrames != 0) {
        for (const size_t at : {tof_meta::kSubFrameFlagA, tof_meta::kSubFrameFlagB}) {
            if (at < metadata.size()) {
                metadata[at] |= tof_meta::kSubFrameBit;
            }
        }
    }
    firstFrameFlag = true;
    return true;
}

// Without withSection the span stays empty and fails the size test, so nothing is written, but the
// laser is still read and over-temperature still flagged.
void CTofSequencer::TofUpdateTempMeasurements(bool withSection) {
    if (m_laser == nullptr) {
        return;
    }
    sProjectorTemperature t{};
    m_laser->ProjectorTemperatureReadGet(&t);
    if (m_port == nullptr) {
        return;
    }
    const std::span<uint8_t> section =
        withSection ? m_port->TemperatureSection() : std::span<uint8_t>{};
    if (section.size() >= tof_meta::kTemperatureBytes) {
        SetLe32(section.data(), tof_meta::kTemperatureTag);
        SetLe32(section.data() + tof_meta::kTemperatureA,
                static_cast<uint32_t>(FixedPoint5(t.activeNtc)));
        SetLe32(section.data() + tof_meta::kTemperatureB,
                static_cast<uint32_t>(FixedPoint5(t.activeDie)));
        if ((m_port->DebugFlags() & 1u << 5) != 0) {
            CLogger::Print("TofProjectorTemp: %d - %0.3f, %0.3f\n",
                           static_cast<int>(m_port->FrameCount()), static_cast<double>(t.activeNtc),
                           static_cast<double>(t.activeDie));
        }
    }
    if (t.overTempFlags != 0) {
        m_port->FrameStatusSet(tof_meta::kFrameStatusOverTemperature);
    }
}

// A new frame rate takes effect where a bank cycle ends.
void CTofSequencer::TbcBoundary() {
    // The countdown has already been lowered, so 0 is the cycle's last step. Remembering
    // appliedFrameRate makes each change take effect once; a rate of 0 is ignored.
    if (tbcCountdown != 0 || tofFrameRate == 0 || tofFrameRate == appliedFrameRate) {
        return;
    }
    appliedFrameRate = tofFrameRate;
    setInternalTriggerSelection();
    UpdateFrameSyncParams();
    m_sensor->TriggerManualSync();
    if (m_port != nullptr) {
        m_port->FrameRateApplied(appliedFrameRate);
    }
}

// Checks the finished frame, moves the play position on, programs the next frame, then serves
// waiting requests. Returns the status of programming that frame, or 0 if none was programmed.
int CTofSequencer::TofFrameSeqOnFrameDone(std::span<uint8_t> metadata, size_t blockOffset) {
    if (m_sensor == nullptr) {
        return 0;
    }
    if (!sequenceConfigured || nextFrame == nullptr) {
        if (IsDnlActive()) {
            // A laser left lit through the self-test is guarded as on any other frame. The
            // earlier family takes its self-test frames only after a sequence's step.
            TofUpdateTempMeasurements(false);
            if (!Early()) {
                DnlFrameDone(metadata, blockOffset);
            }
        }
        return 0;
    }
    // The lock is tried, not waited for. If it is taken, the whole step is skipped and lastFrame,
    // nextFrame and the countdown keep their values.
    if (!CTofLockHold::Try(*m_poolLock)) {
        KFX_WARN("%s called while user is setting frame sequence.\n", "TofFrameSeqOnFrameDone");
        return 0;
    }
    FrameDoneLaser();
    // This has to run before the position moves: lastFrame still names the finished frame and
    // metadataCfg still holds its configuration.
    const bool hasMetadata = MetadataCheck(metadata, blockOffset);
    ComplianceOneShotEnd();
    if (hasMetadata) {
        const uint16_t counter = Le16(metadata.data() + tof_meta::kFrameCounter);
        vbd.ProcessNewFrameTemp(counter, 0, metadata[tof_meta::kTemperature], vbdDebugFlags,
                                m_rail);
        if (m_port != nullptr && m_port->FrameCount() >= 10) {
            m_sensor->SpecialFn(2, 1, counter, 0);
        }
        TofUpdateTempMeasurements();
    } else {
        // The laser fired for this frame whether or not its metadata came: its temperature is
        // read all the same, so that the cut-off holds while the metadata fails.
        TofUpdateTempMeasurements(false);
    }
    const uint8_t bank = BankOf(nextFrame);
    // Copied after the check above. Done earlier, two successive frames in one bank would have the
    // second's settings reported for the first.
    metadataCfg[bank] = nextFrameConfigs[bank];
    // Move on in play order, counting the plays of each sequence.
    const sCIspTofFrameSeqHeader* following = PlayNext(nextFrame);
    // Only the end of a run is counted. With repeat 3, two ends raise the counter to 2 and the
    // third clears it and selects the next sequence, the last wrapping to the first. A repeat of 0
    // counts as 1.
    if (nextFrame->next == nullptr && activeSequenceCount != 0) {
        const sCIspTofActiveSequence& seq = activeSequences[currentSequenceIndex];
        if (following == seq.entries && repeatCounter + 1 < std::max<uint32_t>(seq.repeat, 1)) {
            repeatCounter++;
        } else {
            repeatCounter = 0;
            currentSequenceIndex = (currentSequenceIndex + 1) % activeSequenceCount;
        }
    }
    lastFrame = nextFrame;
    nextFrame = const_cast<sCIspTofFrameSeqHeader*>(following);
    RuntimeUpdateSplice();
    int status = 0;
    if (nextFrame != nullptr && !HasSubFrames(nextFrame)) {
        // With tbcCount 4 the countdown stands at 3, 2, 1, 0 after successive frames. A 0 is
        // reloaded before the decrement, and the call that goes from 1 to 0 also writes the bank
        // configuration for the hardware.
        if (tbcCountdown == 0) {
            tbcCountdown = tbcCount;
        }
        if (tbcCountdown == 1) {
            TofFrameSeqSetHwTbcConfig(0, false);
            PendingDescriptionHold();
        }
        tbcCountdown--;
        status = TofFrameSeqSetFrame(nextFrame, true);
    }
    if (agileUpdateState != 0) {
        TofAgileClockingParamsUpdate();
    }
    TbcBoundary();
    // True on a cycle's first step, such as countdown 3 with tbcCount 4, so the sequence is not
    // exchanged in mid-cycle.
    if (configureNewSequenceState == 2 && tbcCountdown + 1 == tbcCount) {
        configureNewSequenceState = 0;
        // A compliance mode started while streaming lasts past its own configuration.
        const int32_t mode = complianceMode;
        // The reset inside sets complianceMode to -1, hence the copy above. It also takes the pool
        // lock held here, so that lock must let its owner take it again.
        TofFrameSeqConfigureSequence(&pendingSequences);
        if (pendingIsCompliance) {
            complianceMode = mode;
            pendingIsCompliance = false;
        }
    }
    if (laserOffRequest) {
        laserOffRequest = false;
        if (m_laser != nullptr) {
            if (!Early()) {
                m_laser->Standby(true);
            }
            m_laser->PowerOff();
        }
    }
    if (sensorOffRequest) {
        sensorOffRequest = false;
        m_sensor->PowerOff();
    }
    // Any return added between the try and this line must release the lock too.
    CTofLockHold::Release(*m_poolLock);
    if (Early() && IsDnlActive()) {
        DnlFrameDone(metadata, blockOffset);
    }
    return status;
}

// ---- The internal frame sync ------------------------------------------------------------------

uint32_t CTofSequencer::FSyncTimerRestart(uint32_t periodNs) {
    if (m_port->FSyncTimerRunning()) {
        m_port->FSyncTimerStop();
    }
    return m_port->FSyncTimerStart(periodNs);
}

// Compliance mode lets the sensor run free, normal streaming sets up the frame sync, and the
// self-test runs on the timer. Returns 1 if compliance has no frame or the timer cannot be held.
int CTofSequencer::TofStartInternalFSyncTimer() {
    if (m_sensor == nullptr) {
        return 0;
    }
    if (complianceMode != -1) {
        // A compliance mode without a configured sequence has no frame to program.
        if (!sequenceConfigured || nextFrame == nullptr) {
            KFX_WARN("%s: compliance mode %d has no frame to start\n", Name(),
                     static_cast<int>(complianceMode));
            return 1;
        }
        m_sensor->TofSetFreeRun(true);
        m_sensor->TriggerManualSync();
        return TofFrameSeqSetFrame(nextFrame, true);
    }
    if (!IsDnlActive()) {
        return UpdateFrameSyncParams();
    }
    if (m_port == nullptr || !m_port->FSyncTimerHold()) {
        return 1;
    }
    if (IsDnlActive()) {
        TofOnFakeFSyncTimer();
        return 0;
    }
    return FSyncTimerRestart(0) == 0 ? 0 : 1;
}

// One frame-sync step. The trigger comes last, after the laser is powered and any pending frame is
// programmed.
void CTofSequencer::TofOnFakeFSyncTimer() {
    if (m_sensor == nullptr) {
        return;
    }
    if (!m_sensor->ModulePowered()) {
        m_sensor->PowerOn();
        m_sensor->ConfigSet(m_port != nullptr ? m_port->SensorConfigIndex() : 0);
        m_sensor->FullLinkTraining();
        sensorReprogram = true;
    }
    {
        CTofLockHold hold(*m_poolLock);
        // The earlier family power-cycles the laser only at the burst rates.
        const bool cycle = laserPowerCycle &&
                           (!Early() || tofFrameRate == kBurstRateA || tofFrameRate == kBurstRateB);
        if (cycle && m_laser != nullptr && !m_laser->IsPowerOn()) {
            const uint64_t start = m_port != nullptr ? m_port->TimeCodeNow() : 0;
            m_laser->PowerOn();
            if (Early()) {
                m_laser->Standby(true);
                m_laser->Standby(false);
                if (nextFrame != nullptr) {
                    m_laser->TofSetBankLaserIntensity(BankOf(nextFrame));
                }
            } else if (nextFrame != nullptr) {
                LaserForBank(BankOf(nextFrame));
            }
            if (m_port != nullptr) {
                // Nanoseconds, cut to whole microseconds: 6000 ticks give 1000000. At the burst
                // rates ScheduleNextBurst starts the timer earlier by this much.
                laserPowerUpTime = (m_port->TimeCodeNow() - start) / 6 * 1000;
            }
        }
        if (sensorReprogram) {
            // Cleared first: the hardware configuration of a streaming sensor starts the frame
            // sync again, which may come back here.
            sensorReprogram = false;
            if (nextFrame != nullptr) {
                TofFrameSeqSetFrame(nextFrame, true);
            }
            m_sensor->StreamingStart();
            TofFrameSeqConfigureHW();
            m_sensor->ValidateConfig();
        }
    }
    if (IsDnlActive() && m_port != nullptr) {
        if (dnlIndexHold == 0) {
            dnlConfigIndex = static_cast<uint8_t>(m_sensor->SpecialFn(6, dnlConfigIndex, 0, 0));
        }
        const uint64_t spent = TimeCodeNs(m_port->TimeCodeNow() - m_port->FSyncInterruptTime());
        // Time already spent since the interrupt comes off: 50 ms leaves 150 ms, and 200 ms or
        // more leaves 0 instead of wrapping.
        const uint32_t period =
            spent < kDnlPeriodNs ? static_cast<uint32_t>(kDnlPeriodNs - spent) : 0;
        if (m_port->FSyncTimerHold()) {
            FSyncTimerRestart(period);
        }
    }
    m_sensor->TriggerManualSync();
}

int CTofSequencer::ScheduleNextBurst(uint64_t timestamp, bool immediate) {
    if (Early()) {
        // The earlier family's frames are triggered from its frame-sync step alone.
        return 0;
    }
    burstTimestamp = timestamp;
    if (m_port == nullptr || !m_port->FSyncTimerHold()) {
        return 0;
    }
    if (immediate) {
        FSyncTimerRestart(kImmediateNs);
        return 0;
    }
    if (m_sensor == nullptr || !m_sensor->shouldReconfigureFSyncTimer()) {
        return 0;
    }
    // A frame start handled later than the delay lasts triggers the next frame at once.
    const uint64_t spent = 2 * TimeCodeNs(m_port->TimeCodeNow() - timestamp);
    uint64_t period = spent < fakeFSyncDelay ? fakeFSyncDelay - spent : 0;
    // The laser powers up before the burst: 240 ms left less 1 ms of power-up gives 239. The
    // comparison keeps the unsigned subtraction from wrapping.
    if ((tofFrameRate == kBurstRateA || tofFrameRate == kBurstRateB) && period > laserPowerUpTime) {
        period -= laserPowerUpTime;
    }
    m_port->FSyncTimerStart(static_cast<uint32_t>(period));
    return 0;
}

// Compliance mode is left out because the sensor then runs free of the timer; the self-test sets
// its own period.
uint32_t CTofSequencer::TofSidebandErrorRecovery() {
    if (Early() || m_sensor == nullptr || m_port == nullptr || IsDnlActive() ||
        complianceMode != -1 || m_port->FilterStopping()) {
        return 0;
    }
    if (!m_port->FSyncTimerHold()) {
        return 1;
    }
    uint32_t period = kNoSequencePeriodNs;
    if (sequenceConfigured && lastFrame != nullptr) {
        const sCIspTofFrameConfig& c = metadataCfg[BankOf(lastFrame)];
        const uint8_t* bytes = Bytes(&c);
        const double seconds = TofGetFrameDuration(Le32(bytes + sCIspTofFrameConfig::kTotalPulses),
                                                   c.global.pri, c.global.subFrames, 255, true);
        // The wait covers a whole bank cycle: 5 ms a frame with tbcCount 4 gives 20 ms.
        period = tof_bytes::PulseCount(seconds * tbcCount * 1e9);
    }
    return FSyncTimerRestart(period);
}

// Order matters: the sensor's side goes off before the receiver is reset and trained, and comes
// back before streaming starts. Each message precedes its step, so the last one printed shows how
// far it got.
void CTofSequencer::TofAlidadRecover() {
    if (Early() || m_sensor == nullptr || m_port == nullptr || m_port->FilterStopping()) {
        return;
    }
    CLogger::Print("%s: alidade link disable\n", Name());
    m_sensor->SpecialFn(16, 1, 0, 0);
    CLogger::Print("LPDP PHY reset\n");
    m_port->LinkReceiverReset();
    m_port->WaitTicks(2);
    CLogger::Print("LPDP link training\n");
    m_port->LinkReceiverTrain();
    CLogger::Print("alidade link enable\n");
    m_sensor->SpecialFn(16, 2, 0, 0);
    m_port->WaitTicks(20);
    CLogger::Print("alidade streaming start\n");
    m_sensor->StreamingStart();
    if (m_sensor->SyncModeGet() == kSensorSyncTimer) {
        TofStartInternalFSyncTimer();
    }
}
