// The capture filter's structured-light projector: the projector control it holds for a channel
// whose strobe is a projector, the capture commands that reach it, and its place in the frame.

#include <algorithm>
#include <cstring>

#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/motion_link.h"
#include "camera/capture/projector_control.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/illumination/projector/projector_probe.h"
#include "camera/records/projector.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

using namespace kfx::os;

namespace {

constexpr uint32_t kProjectorKind = 5;  // kinds 4 and 5
constexpr uint32_t kEmitterKind = 12;
constexpr uint32_t kUnset = 0xffffffffu;
constexpr uint32_t kSpecVersionAllowingOn = 0x101;

uint32_t KindOf(const CStrobeDriver& strobe) {
    return static_cast<uint32_t>(strobe.KindGet());
}

// The channel's sensor and strobe rails, on for as long as this lives and then as they were.
class ChannelRailsOn {
public:
    explicit ChannelRailsOn(uint64_t channel)
        : m_power(CPowerSupply::instance), m_channel(channel) {
        if (m_power) {
            m_power->TurnOnRailTemporarily(&m_sensorWasOn, m_channel, POWER_RAIL_SENSOR);
            m_power->TurnOnRailTemporarily(&m_strobeWasOn, m_channel, POWER_RAIL_STROBE);
        }
    }
    ~ChannelRailsOn() {
        if (m_power) {
            m_power->RestoreTemporaryRailState(m_strobeWasOn, m_channel, POWER_RAIL_STROBE);
            m_power->RestoreTemporaryRailState(m_sensorWasOn, m_channel, POWER_RAIL_SENSOR);
        }
    }
    ChannelRailsOn(const ChannelRailsOn&) = delete;
    ChannelRailsOn& operator=(const ChannelRailsOn&) = delete;

private:
    CPowerSupply* m_power;
    uint64_t m_channel;
    bool m_sensorWasOn = false;
    bool m_strobeWasOn = false;
};

}  // namespace

// What the projector control asks of this filter, its sensor and the coprocessor's link.
class CImageCaptureCore::ProjectorPort final : public ProjectorSensorPort,
                                               public ProjectorCapturePort {
public:
    explicit ProjectorPort(CImageCaptureCore& filter) : m_filter(filter) {}

    int ExposureTimeUpdate(uint32_t us) override {
        return m_filter.m_sensor ? m_filter.m_sensor->ExposureTimeUpdate(us) : 1;
    }
    uint32_t ClockRate() const override {
        return m_filter.m_sensor ? m_filter.m_sensor->ClockGet() : 0;
    }
    void AnalogGainUpdate(uint16_t gain) override {
        if (m_filter.m_sensor)
            m_filter.m_sensor->AnalogGainUpdate(gain);
    }
    uint32_t FrameRateSet(uint16_t rate) override {
        return m_filter.m_sensor ? m_filter.m_sensor->FrameRateSet(rate) : 0;
    }
    uint32_t FrameLengthLines() const override {
        return m_filter.m_sensor ? m_filter.m_sensor->TotalVGet() : 0;
    }
    uint32_t EnableTraceWord() override {
        return m_filter.m_sensor ? static_cast<uint32_t>(m_filter.m_sensor->SpecialFn(3, 2, 0, 0))
                                 : 0;
    }
    uint32_t MaxFrameRate() const override {
        const sCImageSensorConfig* c =
            m_filter.m_sensor ? m_filter.m_sensor->ConfigGet(m_filter.m_configIndex) : nullptr;
        return c ? c->maxFrameRate : 0;
    }
    uint64_t NowUs() override { return TimeCodeMicroseconds(IspTimeCodeGet()); }
    uint64_t IspTimeCode() override { return IspTimeCodeGet(); }
    void ErrorNotification(uint32_t kind, uint32_t value) override {
        if (CHostNotifications* host = CHostNotifications::Provider())
            host->ErrorNotification(kind, value, static_cast<unsigned>(m_filter.m_channel));
    }
    int TambourStateGet(uint64_t* timestamp, uint8_t* state) override {
        if (!m_filter.m_motionLink)
            return -1;
        return m_filter.m_motionLink->TambourStateGet(timestamp, state) == 0 ? 0 : 1;
    }
    bool RadarLinkExists() override { return m_filter.m_motionLink != nullptr; }
    int RadarLinkCommand(uint32_t command) override {
        return m_filter.m_motionLink ? m_filter.m_motionLink->ProjectorLinkCommand(command) : -1;
    }
    int TambourSignalSend(uint32_t state, uint32_t type, uint32_t value) override {
        return m_filter.m_motionLink
                   ? m_filter.m_motionLink->ProjectorStateSend(static_cast<uint8_t>(state),
                                                               static_cast<uint8_t>(type), value)
                   : 0;
    }
    uint32_t SensorExposureReported() override {
        return m_filter.m_sensor ? static_cast<uint32_t>(m_filter.m_sensor->SpecialFn(1, 1, 0, 0))
                                 : 0;
    }
    void FloodFrameExposure(uint32_t clocks) override {
        sAEMetaData record{};
        // The frame's update is applied whole, and the host's tags of its last bias and manual
        // exposure commands stay in force from the frame that applies them: they are carried
        // over, so that neither this frame nor those after it report them lost.
        record.biasAux = record.manualAux = kTagNotSet;
        if (const sMetaData* meta = m_filter.Meta(m_filter.m_metaCurrent)) {
            record.biasAux = meta->ae.biasAux;
            record.manualAux = meta->ae.manualAux;
        }
        record.exposure = clocks;
        record.analogGain = record.digitalGain = record.sensorDigitalGain = 256;
        record.hdrRatio = record.evMinusRatio = 256;
        record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain;
        m_filter.AEUpdateSplitAndEnque(record);
    }
    void WaitMs(uint32_t ms) override { TaskDelay(static_cast<int>(ms)); }
    bool TimerBorrow() override {
        if (!m_filter.m_projectorTimer && CSystemConfigurator::instance)
            m_filter.m_projectorTimer = CSystemConfigurator::instance->ISPTimerGet();
        return m_filter.m_projectorTimer != nullptr;
    }
    void TimerReturn() override {
        if (m_filter.m_projectorTimer && CSystemConfigurator::instance)
            CSystemConfigurator::instance->ISPTimerReturn(m_filter.m_projectorTimer);
        m_filter.m_projectorTimer = nullptr;
    }
    void TimerStart(uint32_t us) override {
        if (m_filter.m_projectorTimer)
            m_filter.m_projectorTimer->Start(us * 1000u, 1, &ProjectorTimerISRCallBack, &m_filter,
                                             TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_3,
                                             TIMER_EDGE_0);
    }
    void TimerStop() override {
        if (m_filter.m_projectorTimer)
            m_filter.m_projectorTimer->Stop();
    }
    const void* TimerHeld() const override { return m_filter.m_projectorTimer; }
    bool TimerBusy() override {
        return m_filter.m_projectorTimer && m_filter.m_projectorTimer->IsStarted();
    }
    void StrobeTypeInEffect(uint32_t type) override {
        m_filter.m_appliedIllumination.type = static_cast<eStrobeType>(type);
    }
    void AnalogGainInEffect(uint16_t gain) override { m_filter.m_appliedAnalogGain = gain; }
    void FrameRateInEffect(uint32_t rate) override { m_filter.m_frameRate = rate; }

private:
    CImageCaptureCore& m_filter;
};

bool CImageCaptureCore::HasProjector() const {
    return m_strobe && (KindOf(*m_strobe) | 1) == kProjectorKind;
}

void CImageCaptureCore::ProjectorCreate() {
    if (m_projector || !HasProjector())
        return;
    m_projectorPort = new ProjectorPort(*this);
    m_projectorExposure = kUnset;
    m_projector = new CProjectorControl(m_strobe, m_projectorPort,
                                        {&m_projectorMetaMode, &m_projectorMetaExposure,
                                         &m_projectorExposure, &m_outputFrameCounter},
                                        m_projectorPort);
    m_projector->ProjectorReset();
    m_projector->ProjectorInit();
    // The host's debug options hold for a control made after they were written.
    m_projector->errorFilterMode = m_settings.debugOptions;
    m_projector->enableTraced = TofFamilyGet() == TofFamily::kEarly;
}

void CImageCaptureCore::ProjectorDelete() {
    if (m_projector) {
        m_projector->ProjectorRelease();
        ProjectorMonitorDetach(m_strobe);
    }
    if (m_projectorPort && m_projectorTimer)
        m_projectorPort->TimerReturn();
    delete m_projector;
    m_projector = nullptr;
    delete m_projectorPort;
    m_projectorPort = nullptr;
}

void CImageCaptureCore::ProjectorTimerISRCallBack(uint64_t, void* argument) {
    auto* self = static_cast<CImageCaptureCore*>(argument);
    self->m_projectorTimerTime = TimeCodeMicroseconds(IspTimeCodeGet());
    if (self->m_signals[kICSignalProjectorTimer])
        SemaphoreSignal(self->m_signals[kICSignalProjectorTimer]);
}

void CImageCaptureCore::ProjectorFrameTiming() {
    m_projector->frameStartUs = TimeCodeMicroseconds(m_rvsyncTime);
    m_projector->frameRate = m_frameRate;
    m_projector->frameLengthUs =
        m_frameRate ? static_cast<uint32_t>(256ull * 1000000ull / m_frameRate) : 0;
    m_projector->streaming = m_streaming;
}

void CImageCaptureCore::ProjectorFrameStart() {
    if (!m_projector)
        return;
    // A sensor frame that starts before the timer fires is the stream's first projector frame:
    // the sequence steps once for it, not again when the timer fires.
    if (m_projectorTimerRunning) {
        m_projectorTimerRunning = false;
        if (m_projectorPort)
            m_projectorPort->TimerStop();
    }
    ProjectorFrameTiming();
    m_projector->TestMiscUpdate(false);
    m_projector->ProjectorConfigCheck(0);
    if (!m_projectorControlSuspended)
        m_projector->ProjectorControl();
    m_projector->ProjectorUpdateTambourWindow();
    m_projector->ProjectorConfigCheck(1);
    ProjectorLateWindow();
}

void CImageCaptureCore::ProjectorLateWindow() {
    // A monitor capture asked for too late is served at once, as if the timer had fired.
    if (m_projector->timerSignalNow) {
        m_projector->timerSignalNow = false;
        if (m_signals[kICSignalProjectorTimer])
            SemaphoreSignal(m_signals[kICSignalProjectorTimer]);
    }
}

void CImageCaptureCore::ProjectorFirstFrameTimerStart() {
    // Only a stream's start: a sensor restarted inside a running stream (a follower's restart on
    // its master, a resume) finds the projector's sequence under way with the sensor's frames.
    m_projectorTimerRunning =
        !m_streaming && m_pauseState == kPauseRunning && m_projector && m_projectorTimer != nullptr;
    if (m_projectorTimerRunning)
        m_projectorTimer->Start(11000000, 1, &ProjectorTimerISRCallBack, this, TIMER_FREE_RUNNING,
                                TIMER_TRIGGER_SOURCE_3, TIMER_EDGE_0);
}

void CImageCaptureCore::ProjectorFirstFrame() {
    m_projectorTimerRunning = false;
    m_rvsyncTime = IspTimeCodeGet();
    ProjectorFrameTiming();
    m_strobe->LEDTorchControl(1);
    m_projector->ProjectorTimerFrame();
    // The frame under way is the one the timer's step lights: its host section and its own
    // projector words say so.
    if (m_hostMeta)
        ProjectorMetaSection(HostBlockBytes(m_hostMeta), true);
    if (sMetaData* meta = Meta(m_metaCurrent))
        ProjectorFrameMetaWrite(*meta);
    AEUpdateTrigger(true);
    AEUpdateTrigger(false);
}

void CImageCaptureCore::ProjectorTimerExpired() {
    if (!m_projector)
        return;
    if (m_projectorTimerRunning) {
        ProjectorFirstFrame();
        return;
    }
    m_projector->timerTimeUs = m_projectorTimerTime;
    m_projector->ProjectorTimerSignal(false);
}

void CImageCaptureCore::ProjectorExposureMessage(uint32_t first, uint32_t second) {
    if (!m_projector)
        return;
    constexpr uint32_t kTambour = 1;
    constexpr uint32_t kInfraredRequest = 2;
    if (first >> 28 == kTambour) {
        m_projector->ProjectorTambourRequest(first, second);
    } else if (first >> 28 == kInfraredRequest) {
        ProjectorAERequest& request = m_projector->request;
        request.strobeType = first >> 16 & 0xff;
        request.analogGain = static_cast<uint16_t>(first);
        request.exposure = static_cast<uint16_t>(second);
        request.frameRate = static_cast<uint16_t>(second >> 16);
    }
}

uint64_t CImageCaptureCore::StrobeErrorNote() {
    // The error's time is when the strobe's interrupt came, which the board's controller took; a
    // board without that controller leaves the time at which the error is handled.
    const uint64_t now = TimeCodeMicroseconds(IspTimeCodeGet());
    const uint64_t raised =
        CSystemConfigurator::instance ? CSystemConfigurator::instance->KestrelIntTimeStamp() : 0;
    const uint64_t errorTime = raised ? raised : now;
    if (m_projector)
        m_projector->errorTime = errorTime;
    // The time, the frame start's, the channel and how long after the frame start, in ms.
    const uint64_t frameStart = TimeCodeMicroseconds(m_rvsyncTime);
    CLogger::Print("Strobe ERROR Triggerred %llu (%llu, %zu %f)\n",
                   static_cast<unsigned long long>(errorTime),
                   static_cast<unsigned long long>(frameStart), static_cast<size_t>(m_channel),
                   (static_cast<double>(errorTime) - static_cast<double>(frameStart)) / 1000.0);
    return errorTime;
}

void CImageCaptureCore::ProjectorStrobeError(uint32_t answer) {
    if (m_projector)
        m_projector->ProjectorErrorFilter(answer);
}

void CImageCaptureCore::ProjectorStreamStart() {
    if (!m_projector)
        return;
    // The module's monitor is behind the coprocessor: reachable once the flow gave this filter
    // its link and the host set the link up.
    if (m_motionLink)
        ProjectorMonitorAttach(m_strobe, m_motionLink->ProjectorMonitor());
    m_projector->TestMiscUpdate(true);
    ProjectorFrameTiming();
    m_projector->streaming = true;
    m_projector->ProjectorStart();
}

void CImageCaptureCore::ProjectorStreamStop() {
    m_projectorStartPrepared = false;
    // A stream stopped before its first projector frame runs none.
    if (m_projectorTimerRunning) {
        m_projectorTimerRunning = false;
        if (m_projectorPort)
            m_projectorPort->TimerStop();
    }
    if (m_projector)
        m_projector->ProjectorStop(true);
    // The stop leaves the projector's power alone here: in the current family nothing powers it
    // again for the next stream. The earlier family, whose every start powers the module, powers
    // it off through the supply. A flash LED goes off with the stream (`LedStrobeStreamStop`).
}

void CImageCaptureCore::ProjectorMetaSection(std::span<uint8_t> block, bool control) {
    // A replayed frame keeps the section it was recorded with.
    if (!m_projector || InReplay())
        return;
    const std::span<uint8_t> bytes = HostSectionBytesGet(block, eCISPMetaDataField::Projector);
    if (bytes.size() < sizeof(sCIspMetaDataSharedProjector))
        return;
    sCIspMetaDataSharedProjector section;
    std::memcpy(&section, bytes.data(), sizeof section);
    m_projector->sensorTemperature = m_sensorTemperature;
    m_projector->ProjectorMetaUpdate(control, &section);
    std::memcpy(bytes.data(), &section, sizeof section);
}

// The projector's words of the frame's own metadata: the emitter's temperature, and with a control
// table the illumination that lit the frame, which names the frame's projector sub-mode.
void CImageCaptureCore::ProjectorFrameMetaWrite(sMetaData& meta) {
    m_frameProjectorControl = {};
    if (!m_projector)
        return;
    std::memcpy(&meta.projectorTemperature, &m_projector->metaTemperatureWord,
                sizeof meta.projectorTemperature);
    // A misc test script's frame: the gain and the frame rate it ran at, and the sensor's frame
    // length with them.
    if (m_projector->metaMiscPending) {
        m_projector->metaMiscPending = false;
        if (m_projector->metaGain)
            meta.ae.analogGain = m_projector->metaGain;
        if (m_projector->metaFrameRate)
            meta.frameRateQ8 = m_projector->metaFrameRate;
        if (m_projector->metaFrameLength)
            meta.ae.vFrameSize = m_projector->metaFrameLength;
    }
    if (m_projector->controlTable.empty())
        return;
    if (const IRProjectorControl* entry = m_projector->currentControl)
        m_frameProjectorControl = {.driven = true, .flags = entry->flags, .mode = entry->mode};
    const auto type = static_cast<eStrobeType>(m_projector->metaIlluminationType);
    meta.ae.strobeType = type;
    meta.illuminated = type != eStrobeType::None && type != eStrobeType::ProjectorFlood;
    meta.projectorSubMode = ProjectorModeConvert(type);
}

int CImageCaptureCore::ProjectorTorch(bool on) {
    if (!m_projector)
        return 0;
    m_projector->streaming = m_streaming;
    if (on)
        m_projector->ProjectorPowerOn();
    else
        m_projector->ProjectorPowerOff();
    return 0;
}

// ---- Capture commands 123 and 139 to 152 -----------------------------------------------------

// The script's text must lie whole in the host's shared memory.
int CImageCaptureCore::CmdProjectorScriptSet(int32_t, sICCmdSensorSecureBootSequenceSet& r) {
    const uint32_t length = r.length;
    const uint32_t address = r.address;
    const CEnvironment* environment = CEnvironment::instance;
    const auto base =
        environment ? reinterpret_cast<uintptr_t>(environment->SharedMemoryBase()) : 0;
    const size_t size = environment ? environment->SharedMemorySize() : 0;
    const bool inside =
        address >= base && address - base <= size && length <= size - (address - base);
    if (!m_projector)
        return 0;
    return m_projector->CmdProjectorScriptSet(
        inside && address ? reinterpret_cast<const char*>(uintptr_t{address}) : nullptr,
        inside ? length : 0, m_channel);
}

int CImageCaptureCore::CmdProjectorWDTSet(int32_t, sICCmdProjectorWord& r) {
    if (m_strobe && (HasProjector() || KindOf(*m_strobe) == kEmitterKind))
        m_strobe->SetWDTInterval(r.value * 1000u);
    return 0;
}

int CImageCaptureCore::CmdProjectorForceOff(int32_t, sICCmdNone&) {
    if (!HasProjector())
        return 0;
    if (m_projector)
        m_projector->ProjectorPowerOff();
    m_strobe->LockDown();
    return 0;
}

int CImageCaptureCore::CmdProjectorAllowOn(int32_t, sICCmdNone&) {
    if (!m_strobe)
        return 0;
    if (KindOf(*m_strobe) == kEmitterKind) {
        CLogger::Print("allow on projector.\n");
        m_strobe->AllowOn();
        return 0;
    }
    if (!HasProjector())
        return 0;
    ProjectorSpec spec{};
    const bool read = m_strobe->GetProjectorSpec(&spec) == 0;
    if (m_projector)
        m_projector->SpecTaken(spec, read);
    if (read && spec.hwVersion > kSpecVersionAllowingOn) {
        CLogger::Print("allow on projector. %04x  %02x %04d\n", spec.hwVersion, spec.moduleBuild,
                       spec.calPatternWidth);
        m_strobe->AllowOn();
    } else {
        CLogger::Print("Cannot allow on projector. %04x  %02x %04d\n", spec.hwVersion,
                       spec.moduleBuild, spec.calPatternWidth);
    }
    return 0;
}

int CImageCaptureCore::CmdProjectorLUTSet(int32_t, sICCmdProjectorLUTSet& r) {
    ProjectorMode mode;
    std::memcpy(&mode, r.modes, sizeof mode);
    if (m_projector && mode.pulseWidth < CProjectorControl::kModeCount) {
        m_projector->ProjectorLUTUpdate(&mode, mode.pulseWidth, r.count);
        std::memcpy(r.modes, &mode, sizeof mode);
    }
    return 0;
}

int CImageCaptureCore::CmdProjectorSequenceSet(int32_t, sICCmdProjectorSequenceSet& r) {
    if (m_projector && r.sequence && r.length)
        return m_projector->ProjectorSequenceSet(r.sequence, r.length,
                                                 CProjectorControl::kModeCount);
    return 0;
}

int CImageCaptureCore::CmdProjectorCalCurrentSet(int32_t, sICCmdProjectorCalCurrentSet& r) {
    if (HasProjector() && r.current)
        m_strobe->SetCalCurrents(r.current);
    return 0;
}

int CImageCaptureCore::CmdProjectorSerialNumSet(int32_t, sICCmdProjectorSerialNumSet& r) {
    if (HasProjector() && r.kind == 0 && r.bytes != 0 && r.serial)
        m_strobe->SetMartenSN(static_cast<uint8_t*>(const_cast<void*>(r.serial)));
    return 0;
}

int CImageCaptureCore::CmdProjectorTemperatureGet(int32_t, sICCmdProjectorTemperatureGet& r) {
    if (!m_strobe || (!HasProjector() && KindOf(*m_strobe) != kEmitterKind) || !r.temperature) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Cannot get projector temperature. Exist?\n", Name());
        return 0;
    }
    sProjectorTemperature t{};
    const bool emitter = KindOf(*m_strobe) == kEmitterKind;
    if (emitter) {
        // The emitter reads with the channel's rails on, and has no monitor's reading to add.
        {
            const ChannelRailsOn rails(m_channel);
            m_strobe->ProjectorTemperatureReadGet(&t);
        }
        const float readings[6] = {t.standbyNtc, t.idleNtc, t.activeNtc,
                                   t.standbyDie, t.idleDie, t.activeDie};
        std::memcpy(r.temperature->reading, readings, sizeof readings);
        return 0;
    }
    const bool written = FirstFrameWritten();
    if (written)
        t.skipRead = 1;
    else
        m_strobe->SpecialFn(2, ~uint64_t{0}, 0, 0);
    m_strobe->ProjectorTemperatureReadGet(&t);
    const float readings[6] = {t.standbyNtc, t.idleNtc, t.activeNtc,
                               t.standbyDie, t.idleDie, t.activeDie};
    std::memcpy(r.temperature->reading, readings, sizeof readings);
    float monitor = t.monitorTemp;
    if (!written)
        monitor = static_cast<float>(static_cast<int64_t>(m_strobe->SpecialFn(8, 5, 0, 0)));
    std::memcpy(&r.temperature->reading[6], &monitor, sizeof monitor);
    return 0;
}

int CImageCaptureCore::CmdProjectorSpecGet(int32_t, sICCmdProjectorSpecGet& r) {
    if (!m_strobe)
        return 0;
    ProjectorSpec spec{};
    const bool read = m_strobe->GetProjectorSpec(&spec) == 0;
    if (m_projector)
        m_projector->SpecTaken(spec, read);
    if (r.first)
        *r.first = spec.type;
    if (r.second)
        *r.second = spec.hwVersion;
    if (r.sixth)
        *r.sixth = spec.moduleBuild;
    uint32_t words[21];
    std::memcpy(words, &spec, sizeof words);
    for (int k = 0; k < 5; ++k) {
        if (r.third)
            r.third[k] = words[1 + k] * 1000u;
        if (r.fourth)
            r.fourth[k] = words[6 + k] * 1000u;
    }
    if (r.fifth)
        r.fifth[2] = spec.calPatternWidth;
    return 0;
}

int CImageCaptureCore::CmdProjectorRequest(int32_t, sICCmdProjectorRequest& r) {
    const uint32_t a = r.first ? *r.first : 0;
    const uint32_t b = r.second ? *r.second : 0;
    (void)a;
    (void)b;
    if (r.first)
        *r.first = kUnset;
    if (r.second)
        *r.second = kUnset;
    if (!m_strobe) {
        if (r.request == 1 && r.argument == 5 && r.first && r.second) {
            *r.first = 0;
            *r.second = m_projector ? m_projector->monitorStatus : kUnset;
        }
        return 0;
    }
    if (TofLaserGet())
        return EmitterRequest(r);
    if (!HasProjector())
        return 0;
    CPowerSupply* power = CPowerSupply::instance;
    bool wasOn = false;
    if (power)
        power->TurnOnRailTemporarily(&wasOn, m_channel, POWER_RAIL_STROBE);
    const uint64_t key = uint64_t{r.request} << 32 | r.argument;
    switch (key) {
    case uint64_t{0} << 32 | 1:
        if (r.first && r.second) {
            const uint64_t v = m_strobe->SpecialFn(3, FirstFrameWritten() ? 2 : 1, 0, 0);
            *r.first = static_cast<uint32_t>(v >> 32);
            *r.second = static_cast<uint32_t>(v);
        }
        break;
    case uint64_t{0} << 32 | 8:
        if (r.first)
            *r.first = static_cast<uint32_t>(m_strobe->SpecialFn(3, 3, 0, 0));
        break;
    case uint64_t{1} << 32 | 0:
    case uint64_t{1} << 32 | 5: {
        if (r.first)
            *r.first = static_cast<uint32_t>(m_strobe->SpecialFn(9, 3, 0, 0));
        uint32_t status = m_projector ? m_projector->monitorStatus : kUnset;
        if (r.argument == 0)
            status = static_cast<uint32_t>(
                m_strobe->GetProjectorStatus(static_cast<eProjectorComponent>(1), false));
        if (r.second)
            *r.second = status;
        CLogger::Print(r.argument == 0 ? "MB Status: %x\n" : "Last MB Status: %x\n", status);
        break;
    }
    case uint64_t{2} << 32 | 2:
        if (r.first)
            *r.first = static_cast<uint32_t>(m_strobe->SpecialFn(8, 4, 0, 0));
        break;
    case uint64_t{3} << 32 | 4:
        if (m_projector)
            m_projector->ProjectorSafetyQuery(r.first, r.second, r.third);
        break;
    default:
        break;
    }
    if (power)
        power->RestoreTemporaryRailState(wasOn, m_channel, POWER_RAIL_STROBE);
    return 0;
}

// The time-of-flight emitter's requests, with the sensor's and the emitter's rails on for them.
// A request that fails leaves its replies unset.
int CImageCaptureCore::EmitterRequest(sICCmdProjectorRequest& r) {
    CPowerSupply* power = CPowerSupply::instance;
    const ChannelRailsOn rails(m_channel);
    const uint64_t key = uint64_t{r.request} << 32 | r.argument;
    switch (key) {
    case uint64_t{5} << 32 | 7: {
        uint32_t value = 0;
        if (power && power->MiscOutputParamGet(0, &value)) {
            if (r.first)
                *r.first = value;
        } else {
            CLogger::Print("Error: Krav projector request failed.\n");
        }
        break;
    }
    case uint64_t{4} << 32 | 6: {
        ProjectorError errors{};
        if (m_strobe->GetProjectorErrors(&errors) == 0) {
            // The reply word carries the first four latched fault groups.
            uint32_t word = 0;
            std::memcpy(&word, errors.faults, sizeof word);
            if (r.first)
                *r.first = word;
        } else {
            CLogger::Print("Error: Talon projector request failed.\n");
        }
        break;
    }
    case uint64_t{4} << 32 | 9:
        if (r.first && r.second) {
            const uint64_t v = m_strobe->SpecialFn(4, 0, 0, 0);
            *r.first = static_cast<uint32_t>(v);
            *r.second = static_cast<uint32_t>(v >> 32);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CImageCaptureCore::CmdPloverParamsSet(int32_t, sICCmdPloverParamsSet& r) {
    if (HasProjector() && r.params)
        m_strobe->SetPloverParams(r.params, r.bytes);
    return 0;
}

int CImageCaptureCore::CmdProjectorUsageGet(int32_t, sICCmdProjectorUsageGet& r) {
    if (!m_strobe || !r.usage)
        return 0;
    sProjectorUsage usage{};
    if (m_projector) {
        const ProjectorUsageSums& u = m_projector->usage;
        usage = {u.group0High, u.group0Low, u.group1High, u.group1Low, u.group2,
                 u.group3,     u.group4,    u.offTime,    {}};
    }
    // Then the stream's pauses, counted by length.
    std::copy(m_coolDown.begin(), m_coolDown.end(), std::begin(usage.pauses));
    *r.usage = usage;
    return 0;
}

int CImageCaptureCore::CmdProjectorChangeOTPPage(int32_t, sICCmdProjectorChangeOTPPage& r) {
    if (!m_strobe) {
        r.result = 1;
        CLogger::Print("%s: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device", Name());
        return 0;
    }
    r.result = static_cast<uint32_t>(m_strobe->ChangeOTPPage(r.page));
    return 0;
}

int CImageCaptureCore::CmdProjectorEnableTestMode(int32_t, sICCmdProjectorFlag& r) {
    r.result = m_strobe ? static_cast<uint32_t>(m_strobe->EnableTestMode(r.on != 0)) : 1;
    return 0;
}

// The strobe's own check of what it is set to, with its rails on for the call.
int CImageCaptureCore::CmdProjectorValidateConfig(int32_t, sICCmdProjectorValidateConfig& r) {
    r.result = 0;
    if (!m_strobe)
        return 0;
    const ChannelRailsOn rails(m_channel);
    r.result = static_cast<uint32_t>(m_strobe->ValidateConfig(r.config));
    return 0;
}
