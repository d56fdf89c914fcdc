// The projector's quiet windows for the always-on coprocessor's proximity radar: each frame the
// capture works out how long the projector stays dark before its next pulse and, when that is
// long enough, tells the radar a window starts now and how long it lasts; the projector timer
// ends it. The projector's state for the radar travels the same way.

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_control.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kNone = 255;
constexpr uint32_t kSignalClose = 0;
constexpr uint32_t kSignalState = 1;
constexpr uint32_t kSignalWindowStop = 2;
constexpr uint32_t kSignalWindowStart = 3;
constexpr uint32_t kSignalStateAlways = 254;
constexpr int32_t kWindowGuardUs = 1020;
constexpr int32_t kTimerFrameLeadUs = 7000;
constexpr int32_t kMonitorCaptureMinUs = 200;
constexpr uint32_t kMonitorCaptureMode = 1u << 28;
constexpr uint32_t kMonitorCaptureWindowBits = 0x70000000u;

}  // namespace

int CProjectorControl::ProjectorTambourSignal(uint32_t state, uint32_t type, uint32_t value) {
    if ((type == kSignalClose || type == kSignalState) && metaTambourState == state &&
        metaTambourWindow == type)
        return 0;
    if ((type == kSignalWindowStop || type == kSignalWindowStart) && metaTambourWindow == 0)
        return -1;
    if (type == kSignalStateAlways)
        type = kSignalState;
    const uint64_t now = Now();
    if (type == kSignalClose) {
        if (timerHeld && m_capture)
            m_capture->TimerStop();
        openWindows = 0;
        metaTambourState = kNone;
    } else {
        metaTambourState = state;
        if (type == kSignalWindowStart) {
            if (openWindows != 0) {
                CLogger::Print("%d tamwin stop skipped {stop %llu rv %llu @ %llu}\n", openWindows,
                               static_cast<unsigned long long>(timerTimeUs),
                               static_cast<unsigned long long>(frameStartUs),
                               static_cast<unsigned long long>(now));
                openWindows = 0;
            }
            openWindows = 1;
        } else if (type == kSignalWindowStop) {
            --openWindows;
            if (now > timerTimeUs + 1000)
                CLogger::Print("%d Big delay while response win stop! {%llu %llu}\n",
                               *m_frame.frameCount, static_cast<unsigned long long>(timerTimeUs),
                               static_cast<unsigned long long>(now));
        } else {
            historyFlags |= 2;
        }
    }
    if (projectorFlags & kPrintTables)
        CLogger::Print("ProjectorTambourSignal %d %d %d @ %llu\n", openWindows, type, value,
                       static_cast<unsigned long long>(now));
    metaTambourWindow = type;
    if (!(projectorFlags & kNoRadarMessages) && m_capture && m_capture->RadarLinkExists())
        return m_capture->TambourSignalSend(state, type, value);
    return 0;
}

void CProjectorControl::ProjectorUpdateTambourWindow(bool timerDriven) {
    if (!m_driver || modeTable.empty())
        return;
    const uint64_t now = Now();
    const bool monitorCapture = (projectorFlags & kMonitorCaptureMode) &&
                                (static_cast<uint32_t>(quietWindowMin) &
                                 kMonitorCaptureWindowBits) == kMonitorCaptureWindowBits &&
                                timerHeld && quietWindowLen >= kMonitorCaptureMinUs;
    if (monitorCapture) {
        if (openWindows != 0)
            m_driver->SpecialFn(9, 3, 2, 0);
        const int64_t elapsed = static_cast<int64_t>(now - frameStartUs);
        if (elapsed + 100 < quietWindowLen) {
            m_capture->TimerStart(static_cast<uint32_t>(quietWindowLen - elapsed));
        } else {
            CLogger::Print("Late MB req @ %u + %llu\n", static_cast<unsigned>(elapsed),
                           static_cast<unsigned long long>(frameStartUs));
            timerTimeUs = now;
            timerSignalNow = true;
        }
        ++openWindows;
        return;
    }
    if (projectorFlags & kNoQuietWindows)
        return;
    const int32_t previousLen = quietWindowLen;
    const uint32_t previousFrameLength = lastSignalFrameLength;
    if (m_driver->ProjectorIsFiring(0, nullptr, nullptr)) {
        if (pendingTambourState == kNone) {
            if (tambourState == kNone) {
                tambourState = 1;
                ProjectorTambourSignal(1, kSignalState, frameLengthUs);
            } else if (frameLengthUs != lastSignalFrameLength || tambourState != metaTambourState) {
                historyFlags |= 2;
                if (projectorFlags & kPrintTables)
                    CLogger::Print("ProjectorTambourSignal %d %d %d @ %llu\n", openWindows,
                                   kSignalState, frameLengthUs,
                                   static_cast<unsigned long long>(now));
                metaTambourWindow = kSignalState;
                if (!(projectorFlags & kNoRadarMessages) && m_capture &&
                    m_capture->RadarLinkExists())
                    m_capture->TambourSignalSend(metaTambourState, kSignalState, frameLengthUs);
            }
        } else {
            tambourState = pendingTambourState;
            ProjectorTambourSignal(pendingTambourState, kSignalState, frameLengthUs);
            pendingTambourState = kNone;
        }
        lastSignalFrameLength = frameLengthUs;
    }
    const ProjectorMode mode = ModeInEffect();
    int32_t lead =
        static_cast<int32_t>(frameLengthUs) - static_cast<int32_t>(mode.pulseWidth) +
        static_cast<int32_t>(static_cast<int64_t>(frameStartUs) - static_cast<int64_t>(now));
    if (timerDriven)
        lead -= kTimerFrameLeadUs;
    quietWindowLen = lead;
    if (lead < quietWindowMin)
        return;
    quietWindowLen = lead - kWindowGuardUs;
    if (!timerHeld || !m_capture)
        return;
    const uint32_t state = metaTambourState == kNone ? 0 : metaTambourState;
    if (ProjectorTambourSignal(state, kSignalWindowStart, static_cast<uint32_t>(quietWindowLen)) <
        0)
        return;
    if (m_capture->TimerBusy() && logLevel >= 20)
        CLogger::Print("%s tamwin overlapped: rv0 %llu %d {%d %d}, st %llu rv1 %llu\n", "Projector",
                       static_cast<unsigned long long>(history[historyLast].previousFrameStart),
                       windowStartOffset, previousLen, previousFrameLength,
                       static_cast<unsigned long long>(timerTimeUs),
                       static_cast<unsigned long long>(frameStartUs));
    m_capture->TimerStart(static_cast<uint32_t>(quietWindowLen));
    windowStartOffset = static_cast<int32_t>(now - frameStartUs);
}

void CProjectorControl::ProjectorTimerFrame() {
    ProjectorControl();
    ProjectorUpdateTambourWindow(true);
}

void CProjectorControl::ProjectorTimerSignal(bool timerDrivenFrame) {
    if (!m_driver)
        return;
    if (timerDrivenFrame)
        return;
    const bool monitorCapture = (projectorFlags & kMonitorCaptureMode) &&
                                (static_cast<uint32_t>(quietWindowMin) &
                                 kMonitorCaptureWindowBits) == kMonitorCaptureWindowBits;
    if (monitorCapture && timerHeld && quietWindowLen >= kMonitorCaptureMinUs) {
        CLogger::Print("MBCAP req @ %llu - %llu\n", static_cast<unsigned long long>(timerTimeUs),
                       static_cast<unsigned long long>(frameStartUs));
        m_driver->SpecialFn(9, 3, 1, 0);
    } else if (metaTambourWindow != 0) {
        ProjectorTambourSignal(metaTambourState, kSignalWindowStop, 0);
    }
}

void CProjectorControl::ProjectorTambourRequest(uint32_t word0, uint32_t word1) {
    constexpr uint32_t kStateBits = 0x0fffffff;
    if (projectorFlags & kNoRadarMessages)
        CLogger::Print(" %s CIC_INPUT_AE Tambour: %08x %08x\n", "Projector", word0, word1);
    if (word1 == 0 && metaTambourWindow != 0) {
        ProjectorTambourSignal(word0 & kStateBits, kSignalClose, 0);
        tambourState = metaTambourState;
        lastTambourType = metaTambourWindow;
    } else {
        pendingTambourState = word0 & kStateBits;
    }
}
