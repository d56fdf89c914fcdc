// The projector through its life with the stream: power on and off on the host's request, start
// with the stream (timer, first mode, sensor exposure, radar link), stop with it, and the device
// control that turns the driver's states into enable, configure and switch off.

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_control.h"
#include "camera/capture/projector_lock.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int kEnablePolls = 100;
constexpr uint32_t kTracePauseTicks = 8;
constexpr uint8_t kStateIdle = 3;
constexpr uint8_t kStateActive = 4;
constexpr float kColdDegrees = -4.0f;
constexpr uint32_t kColdLevel = 204;
constexpr uint32_t kPatternStrobeType = 3;
constexpr uint32_t kDarkStrobeType = 8;
constexpr uint32_t kRadarLinkStart = 0;
constexpr uint32_t kRadarLinkStop = 1;

}  // namespace

void CProjectorControl::ClearRunFields() {
    pulseStart = latchTime = configTime = lastFrameStart = firstPulseStart = 0;
    offSince = firstPatternStart = firstFloodStart = 0;
    framePulseWidth = 0;
    historyFlags = 0;
    patternRun = floodRun = 0;
    history.fill(ProjectorHistoryEntry{});
    historyNext = historyLast = 0;
    usage = ProjectorUsageSums{};
}

void CProjectorControl::ReadTemperatures(uint8_t readMonitor) {
    m_temperature = sProjectorTemperature{};
    m_temperature.skipRead = 0;
    m_temperature.readMonitor = readMonitor;
    m_driver->ProjectorTemperatureReadGet(&m_temperature);
}

void CProjectorControl::ProjectorPowerOn() {
    Guard guard(projectorLock.get());
    if (m_driver)
        m_driver->AllowOn();
    if (controlTable.empty())
        ProjectorBuildCtrlTbl();
    armed = 1;
    if (streaming && m_driver) {
        uint8_t raw = 0;
        const int state = m_driver->ProjectorState(false, &raw);
        if (state != kStateIdle && state != kStateActive)
            ProjectorDeviceControl(true, 0);
        else
            CLogger::Print("Projector already in idle/active state\n");
    }
}

void CProjectorControl::ProjectorPowerOff() {
    Guard guard(projectorLock.get());
    runState = kPowerOffRequested;
    if (currentControl)
        currentControl->flags = 0;
}

void CProjectorControl::ProjectorStart() {
    monitorStatusValid = 0;
    if (!m_driver || modeTable.empty())
        return;
    if (!timerHeld && m_capture) {
        timerHeld = m_capture->TimerBorrow();
        if (timerHeld) {
            // The timer, the kernel's ticks and the same in seconds, and the time in us.
            const uint64_t ticks = kfx::os::Ticks();
            CLogger::Print("Projector timer: %p (%zu %f %llu)\n", m_capture->TimerHeld(),
                           static_cast<size_t>(ticks),
                           static_cast<double>(ticks) / kfx::os::TicksPerSecond(),
                           static_cast<unsigned long long>(Now()));
        }
    }
    metaTambourState = 255;
    controlIndex = 0;
    tambourState = 255;
    pendingTambourState = 255;
    ClearRunFields();
    if (projectorFlags & kPrintStart)
        CLogger::Print("ProjectorStart - @ %llu uS\n", static_cast<unsigned long long>(Now()));
    m_driver->Reset();
    // A hazard that holds the projector off outlives the driver's reset: protection goes back on
    // before anything is fired.
    if (safety.safetyState == ProjectorSafetyState::kHeldOff) {
        m_driver->EnterProtectionMode(true, frameRate);
        const ProjectorMode dark{};
        m_driver->ProjectorModeControl(&dark);
    }
    if (projectorFlags & kSetErrorRecovery)
        m_driver->SetErrorRecovery((projectorFlags & kErrorRecoveryValue) != 0);
    const bool radar = m_capture && m_capture->RadarLinkExists();
    ReadTemperatures(radar && !(projectorFlags & kNoRadarMessages) ? 1 : 0);

    bool enabled = false;
    if (armed && !m_driver->IsPowerOn()) {
        ProjectorDeviceControl(true, 0);
        enabled = true;
    }
    if (!enabled) {
        // A module colder than -4 C fires its dot pattern at a reduced level; no reading is no
        // reason to reduce it.
        const float standby = m_temperature.standbyNtc;
        coldLevel = IsTemperatureReading(standby) && standby < kColdDegrees ? kColdLevel : 255;
        if (armed && !controlTable.empty()) {
            const IRProjectorControl& e = controlTable[controlIndex];
            *m_frame.metaMode = e.mode;
            m_driver->ProjectorModeControl(m_frame.metaMode);
            if (m_sensor && m_sensor->ExposureTimeUpdate(e.pulseWidth) == 0)
                *m_frame.exposureInEffect = e.pulseWidth;
            else
                CLogger::Print("ProjectorStart ExposureTimeUpdate FAILed.\n");
        } else {
            if (projectorFlags & kPrintStart)
                CLogger::Print(" %s ProjectorStart: s %x f %x e %d g %x\n", "Projector",
                               request.strobeType, request.frameRate, request.exposure,
                               request.analogGain);
            if (request.exposure == 0) {
                m_driver->ProjectorModeControl(static_cast<eStrobeType>(kDarkStrobeType), 0, 255,
                                               *m_frame.exposureInEffect, m_frame.metaMode);
            } else {
                *m_frame.exposureInEffect = request.exposure;
                if (m_capture)
                    m_capture->StrobeTypeInEffect(request.strobeType);
                const uint32_t level = request.strobeType == kPatternStrobeType ? coldLevel : 255;
                m_driver->ProjectorModeControl(static_cast<eStrobeType>(request.strobeType), 0,
                                               level, request.exposure, m_frame.metaMode);
                // The flood frame's exposure: half the calibration pattern's width.
                if (m_capture && m_sensor)
                    m_capture->FloodFrameExposure(static_cast<uint32_t>(
                        uint64_t{spec.calPatternWidth / 2} * m_sensor->ClockRate() / 1000000u));
            }
            if (request.frameRate)
                pendingFrameRate = request.frameRate;
            if (request.analogGain) {
                analogGain = request.analogGain;
                if (m_capture)
                    m_capture->AnalogGainInEffect(analogGain);
            }
            request = ProjectorAERequest{};
        }
        ProjectorDeviceControl(true, 0);
        m_driver->IsPDECompatible(m_frame.metaMode, nullptr, &history[historyNext].patternCode,
                                  nullptr);
        RefreshSpec();
    }
    if (!(projectorFlags & kIgnoreRadar) && radar) {
        m_capture->RadarLinkCommand(kRadarLinkStart);
        radarLinkOpen = true;
        if (armed && !controlTable.empty()) {
            tambourState = 1;
            ProjectorTambourSignal(1, 1, frameLengthUs);
        }
    }
    runState = kRunning;
    m_driver->StrobePulseCountGet(true);
}

void CProjectorControl::RadarLinkClose() {
    if (!m_capture || !m_capture->RadarLinkExists())
        return;
    if (!radarLinkOpen && (projectorFlags & kIgnoreRadar))
        return;
    if (metaTambourState != 255) {
        ProjectorTambourSignal(metaTambourState, 0, 0);
        metaTambourState = 255;
    }
    m_capture->RadarLinkCommand(kRadarLinkStop);
    radarLinkOpen = false;
}

void CProjectorControl::ProjectorStop(bool full) {
    if (!m_driver || runState == kIdle)
        return;
    {
        Guard guard(projectorLock.get());
        if (full) {
            ProjectorErrorFilter(kAllOnes);
            // An object still too close, or the device still in a pocket, outlives the stop:
            // the hazard's pulse count and held-off state go on into the next start, or a host
            // could stop and restart for a fresh run of full-current pulses. A projector held off
            // stays in protection with them, since frames and a torch-on can still come before
            // the next start. The first safety check that finds both inputs clear ends the
            // episode.
            const bool hazard = safety.depthTooClose || safety.tambourInPocket;
            if (!hazard || safety.safetyState != ProjectorSafetyState::kHeldOff)
                m_driver->EnterProtectionMode(false, 0);
            ProjectorDeviceControl(false, 6);
            if (!hazard)
                safety = ProjectorSafetyState{};
        } else {
            ProjectorDeviceControl(false, 1);
        }
        if (!controlTable.empty()) {
            controlTable.clear();
            controlLength = 0;
            armed = 0;
            controlIndex = 0;
            if (currentControl)
                currentControl->flags = 0;
        }
    }
    RadarLinkClose();
    runState = kIdle;
    if (timerHeld && m_capture) {
        m_capture->TimerStop();
        m_capture->TimerReturn();
        timerHeld = false;
    }
}

void CProjectorControl::EnableTraceAdd(uint8_t raw) {
    if (m_enableTraceCount == kEnableTraceEntries)
        return;
    const uint32_t sensor = m_sensor ? m_sensor->EnableTraceWord() : 0;
    m_enableTrace[m_enableTraceCount++] = {raw, static_cast<uint8_t>(sensor),
                                           static_cast<uint32_t>(Now())};
}

// One line an entry, with a pause after every eighth line from the first so that the log keeps up.
void CProjectorControl::EnableTracePrint() const {
    for (size_t i = 0; i < m_enableTraceCount; i++) {
        const EnableTraceEntry& e = m_enableTrace[i];
        CLogger::Print("%02x  %02x @ %u\n", e.state, e.sensor, e.us);
        if (i % 8 == 0 && m_capture)
            m_capture->WaitMs(kTracePauseTicks);
    }
}

// Arms the driver and waits for it to report idle: up to 100 polls a millisecond apart, the arm
// request repeated at each poll that leaves a multiple of 16 (after the 5th, the 21st and so on).
void CProjectorControl::EnableAndPoll() {
    const uint64_t start = Now();
    int state = 0;
    m_enableTraceCount = 0;
    for (int remaining = kEnablePolls; remaining > 0; --remaining) {
        if (m_capture)
            m_capture->WaitMs(1);
        uint8_t raw = 0;
        state = m_driver->ProjectorState(false, &raw);
        if (enableTraced) {
            EnableTraceAdd(raw);
            if (state < 1 || state > kStateIdle) {
                CLogger::Print("INVALID ProjectorState %x\n", state);
                for (int again = 0; again < 2; again++) {
                    if (m_capture)
                        m_capture->WaitMs(1);
                    uint8_t verbose = 0;
                    m_driver->ProjectorState(true, &verbose);
                    EnableTraceAdd(verbose);
                }
                EnableTracePrint();
            }
        }
        if (state == kStateIdle) {
            monitorStatus = static_cast<uint32_t>(
                m_driver->GetProjectorStatus(static_cast<eProjectorComponent>(1), false));
            if (monitorStatus != kGoodMonitorStatus)
                CLogger::Print("enable INVALID MB status %x\n", monitorStatus);
            monitorStatusValid = 1;
            return;
        }
        if (remaining % 16 == 0)
            m_driver->LEDTorchControl(0);
    }
    CLogger::Print("Projector state invalid! %x. (%d %d) (%llu - %llu\n", state, kEnablePolls,
                   runState, static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(Now()));
    if (!m_driver->IsOnAllowed()) {
        CLogger::Print("Projector on not allowed!\n");
        return;
    }
    uint8_t raw = 0;
    m_driver->ProjectorState(true, &raw);
    if (enableTraced) {
        EnableTraceAdd(raw);
        for (size_t i = 0; i < m_enableTraceCount; i++)
            CLogger::Print("   %02x @ %u\n", m_enableTrace[i].state, m_enableTrace[i].us);
    }
    ProjectorError e{};
    m_driver->GetProjectorErrors(&e);
    uint64_t words[2] = {};
    static_assert(sizeof(words) <= sizeof(e));
    __builtin_memcpy(words, &e, sizeof(words));
    CLogger::Print("Projector error: 0x%016llx 0x%016llx\n",
                   static_cast<unsigned long long>(words[0]),
                   static_cast<unsigned long long>(words[1]));
    ProjectorErrorFilter(kAllOnes);
}

void CProjectorControl::ProjectorDeviceControl(bool on, uint32_t action) {
    if (!m_driver)
        return;
    if (!on) {
        if (monitorStatusValid) {
            monitorStatus = static_cast<uint32_t>(
                m_driver->GetProjectorStatus(static_cast<eProjectorComponent>(1), false));
            if (monitorStatus != kGoodMonitorStatus)
                CLogger::Print("%d INVALID MB status %x\n", action, monitorStatus);
            monitorStatusValid = 0;
        }
        m_driver->Standby(action != 6);
        if (!(projectorFlags & kNoQuietWindows) && metaTambourState != 1 &&
            metaTambourWindow != 0) {
            ProjectorTambourSignal(metaTambourState, 0, 0);
            metaTambourState = 255;
            tambourState = 255;
        }
        return;
    }
    if (!specRead) {
        // No rating, no limits to check the pulses against: the projector stays off.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "ProjectorDeviceControl: no projector rating, kept off\n");
        m_driver->Standby(true);
        return;
    }
    const uint64_t now = Now();
    m_driver->LEDTorchControl(action);
    if ((action == 1 || action == 2) && (runState == kIdle || runState == kStopRequested)) {
        const ProjectorMode m = ModeInEffect();
        if (m.group[0].current || m.group[1].current || m.group[2].current) {
            CLogger::Print("trying to config projector in OFF state!\n");
            CLogger::Print("ProjectorDeviceControl: expo %d {%d, %d, %d, %d, %d} - @ %llu uS\n",
                           m.pulseWidth, m.group[0].current, m.group[1].current, m.group[2].current,
                           m.group[3].current, m.group[4].current,
                           static_cast<unsigned long long>(now));
        }
        return;
    }
    if (action == 0)
        EnableAndPoll();
}
