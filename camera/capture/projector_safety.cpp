// The projector's errors, frame history and eye-safety pulse limit: the error filter sorts the
// driver's fault record into classes and tells the host; the frame checks keep a ring of what
// the projector did and switch it off on a suspicious run of dot-pattern frames; the hazard
// limit counts the pulses fired while an object is too close or the device is in a pocket and
// puts the driver into its protection mode at the driver's limit.

#include <cstdlib>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_control.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kOvercurrentCode = 0x7c;
constexpr uint32_t kDotPatternFrameLimit = 17649;  // us; longer frames do not grow a run

// A plain unsigned subtraction would wrap: 100 against 150 must give 50, not 4294967246.
uint32_t Distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

// The mode starts zeroed, so without a driver the widths and currents read as 0, the same as a
// dark mode.
ProjectorMode CProjectorControl::ModeInEffect() const {
    ProjectorMode mode{};
    if (m_driver)
        m_driver->ProjectorModeGet(&mode);
    return mode;
}

uint64_t CProjectorControl::Now() const {
    return m_capture ? m_capture->NowUs() : 0;
}

void CProjectorControl::Notify(uint32_t kind, uint32_t value) {
    if (m_capture)
        m_capture->ErrorNotification(kind, value);
}

// Passing kAllOnes makes the filter ask the driver for the code; other values are taken as already
// read. It then records the faults, ages the overcurrent window and last counts a new overcurrent.
// A code of 0 skips the recording but still ages the window, which is measured in calls and not in
// time.
void CProjectorControl::ProjectorErrorFilter(uint32_t code) {
    if (!m_driver)
        return;
    if (code == kAllOnes)
        code = static_cast<uint32_t>(m_driver->InterruptCheck(m_driver));
    if (code != 0) {
        ++projectorErrorCount;
        ProjectorError e{};
        m_driver->GetProjectorErrors(&e);
        // The first fault byte goes on top: 0x12, 0x34, 0x56, 0x78 give 0x12345678. Both words
        // stay until ProjectorMetaUpdate(false) hands them to the host, and a newer fault before
        // that overwrites them.
        errorWord1 = uint32_t{e.faults[0]} << 24 | uint32_t{e.faults[1]} << 16 |
                     uint32_t{e.faults[2]} << 8 | e.faults[3];
        errorWord2 = uint32_t{e.faults[4]} << 24 | uint32_t{e.continuityState} << 16 |
                     uint32_t{e.continuityStatus} << 8 | e.deviceState;
        projectorStatus |= kStatusErrorRead;
        Notify(3, errorWord1);
        Notify(4, errorWord2);
        const uint8_t b1 = e.faults[1], b2 = e.faults[2], b3 = e.faults[3];
        const uint8_t wombat = e.temperatureMonitorStatus;
        // In this byte 0x40 points to monitorStatus and 0x80 to the temperature monitor's status.
        // That is why the later tests on the latter's bits also require 0x80.
        if (b1 & 0x40) {
            projectorStatus |= kStatusMonitorError;
            Notify(6, e.monitorStatus);
            CLogger::Print("MB ERROR DETECTED! %02x%02x\n", e.monitorStatus >> 8,
                           e.monitorStatus & 0xff);
        }
        if (b1 & 0x80) {
            projectorStatus |= kStatusSecondMonitorError;
            Notify(5, wombat);
            const auto* raw = reinterpret_cast<const uint8_t*>(&e);
            CLogger::Print("YG ERROR DETECTED! %02x%02x\n", raw[25], raw[24]);
        }
        if ((b1 & 0x04) || (b3 & 0x10)) {
            projectorStatus |= kStatusThrottle;
            // The top bit is the mark ProjectorMetaUpdate looks for, with the sum of the two
            // amounts below it: 3 and 4 give 0x80000007.
            throttleWord = 0x80000000u + e.throttle[0] + e.throttle[1];
            CLogger::Print("THROTTLE DETECTED!\n");
        }
        if ((b1 & 0x20) || ((b1 & 0x80) && (wombat & 0x10)))
            CLogger::Print("PC error occurred\n");
        // latchTime is zeroed at start and set by ProjectorConfigCheck(1), so a zero here means
        // the fault came before any pulse was scheduled.
        if ((b3 & 0x05) || (b2 & 0x50) || ((b1 & 0x80) && (wombat & 0x08))) {
            if (latchTime != 0)
                CLogger::Print("ERR: DC error: fc %d, fr %x, {ls %llu rv %llu cs %d}\n",
                               *m_frame.frameCount, frameRate,
                               static_cast<unsigned long long>(latchTime),
                               static_cast<unsigned long long>(frameStartUs),
                               static_cast<int>(errorTime - pulseStart));
            else
                CLogger::Print("STRANGE! DC error at the 1st frame !\n");
        }
        // Mode 2 only dumps the history, so this call cannot lead back into the filter.
        ProjectorConfigCheck(2);
    }
    // Zero means no window is open. Ageing comes before the new code is counted, so the call that
    // opens the window leaves it at 1 and the next call makes it 2.
    if (overcurrentFrames != 0) {
        const uint32_t n = ++overcurrentFrames;
        // This is the whole number of calls per error, so a small value means frequent errors: 30
        // calls with 4 errors give 7.
        const uint32_t r = overcurrentCount ? n / overcurrentCount : 0;
        // The window closes at 60 calls, or sooner when errors average 11 or more calls apart. A
        // single error is therefore forgotten at the 11th call, where 11 / 1 reaches 11.
        if (n > 59 || r >= 11) {
            CLogger::Print("%d falses over %d frames. OVERCURRENT TRACKING CLEARED. @ %llu\n",
                           overcurrentCount, n, static_cast<unsigned long long>(errorTime));
            overcurrentCount = 0;
            overcurrentFrames = 0;
        } else if (n >= 10 && r <= 3) {
            // From the 10th call on, three or fewer calls per error switch the light off: 3 errors
            // in 10 calls give 3 and trip it, 2 errors give 5 and do not.
            CLogger::Print("TOO MANY PROJECTOR ERRORS! %d out of %d @ %llu\n", overcurrentCount, n,
                           static_cast<unsigned long long>(errorTime));
            CLogger::Print("STREAMING SHUTTING DOWN.\n");
            // The log says the stream is shutting down: the light goes off with it, rather than
            // going on firing into the errors.
            armed = 0;
            ProjectorDeviceControl(false, 6);
        }
    }
    const uint32_t c = code & 0x3;
    // Bits 8 to 15 must match the overcurrent code and at least one of the two lowest bits must be
    // set: 0x7c02 counts, 0x7c00 does not.
    if (code != kAllOnes && ((code >> 8) & 0xff) == kOvercurrentCode && c != 0) {
        ++overcurrentCount;
        if (overcurrentFrames == 0) {
            overcurrentFrames = 1;
            CLogger::Print("OVERCURRENT ERROR DETECTED! START TRACKING. %02x @ %llu\n", c,
                           static_cast<unsigned long long>(errorTime));
        } else {
            CLogger::Print("OVERCURRENT ERROR DETECTED! %x {%d out of %d} @ %llu\n", c,
                           overcurrentCount, overcurrentFrames,
                           static_cast<unsigned long long>(errorTime));
        }
    }
}

// Prints the frame in effect, then walks the ring from the newest entry back, checking each entry
// against the newer one printed before it. Nothing in the ring is changed, so a dump can be taken
// at any point between frames.
void CProjectorControl::HistoryDump(int mode) {
    const uint32_t exposure = m_capture ? m_capture->SensorExposureReported() : 0;
    const ProjectorMode m = ModeInEffect();
    CLogger::Print(
        "Frm(%d): st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, prj @ %llu rv @ %llu "
        "err @ %llu\n",
        *m_frame.frameCount, static_cast<unsigned long long>(latchTime), framePulseWidth,
        frameLengthUs, exposure, m.group[0].current, m.group[1].current, m.group[2].current,
        static_cast<unsigned long long>(firstPulseStart),
        static_cast<unsigned long long>(frameStartUs), static_cast<unsigned long long>(errorTime));
    // These three carry the newer neighbour's times and widths. They start from the pulse now
    // scheduled and take over each entry's values once it is printed.
    uint64_t t = latchTime;
    uint32_t fl = frameLengthUs, p = framePulseWidth;
    int printed = 0;
    for (uint32_t k = 0; k < history.size(); ++k) {
        // Adding the size before subtracting, then masking, wraps the index around the 16 slots:
        // from slot 2, five steps back is slot 13.
        const ProjectorHistoryEntry& h = history[(historyLast + history.size() - k) & 15];
        // A zero start marks a slot not used since ClearRunFields. Skipping it leaves the carried
        // values alone, so the next used slot is still compared with its newer neighbour.
        if (h.pulseStart == 0)
            continue;
        const uint64_t gap = t > h.pulseStart ? t - h.pulseStart : h.pulseStart - t;
        // More than one frame length plus 8 ms between neighbours suggests a frame without an
        // entry: at 33333 us a gap of 41334 is reported, 41333 is not.
        if (gap > uint64_t{fl} + 8000)
            CLogger::Print("missing track of strobes! %llu - %llu\n",
                           static_cast<unsigned long long>(t),
                           static_cast<unsigned long long>(h.pulseStart));
        // The exposure stored with one frame is the width expected of the next frame's pulse, so
        // the newer width is checked against the older entry, with differences under 50 us
        // allowed.
        if (p != 0 && p != kAllOnes && Distance(p, h.exposure) >= 50)
            CLogger::Print("pulse width unexpected! %d vs %d\n", p, h.exposure);
        CLogger::Print("    -%02d: st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, fc %d, rv %llu\n",
                       ++printed, static_cast<unsigned long long>(h.pulseStart), h.pulseWidth,
                       h.frameLength, h.exposure, h.current[0], h.current[1], h.current[2],
                       h.frameCount, static_cast<unsigned long long>(h.previousFrameStart));
        t = h.pulseStart;
        p = h.pulseWidth;
        fl = h.frameLength;
        // Let the log drain.
        if (mode == 2 && m_capture && (printed == 3 || (printed > 3 && (printed - 3) % 4 == 0)))
            m_capture->WaitMs(8);
    }
    // Asks the next mode 0 check for one extra line about the frame after the dump; that check
    // clears the bit again.
    historyFlags |= 1;
}

// Mode 0 records the pulse that has just fired, mode 1 checks the one coming up, and 2 or more
// dumps the history. Mode 1 relies on pulseStart, historyLast and the run counts that mode 0 sets,
// so for each frame mode 0 has to come first.
void CProjectorControl::ProjectorConfigCheck(int mode) {
    if (!m_driver)
        return;
    if (mode >= 2) {
        HistoryDump(mode);
        return;
    }
    const ProjectorMode m = ModeInEffect();
    const uint32_t pw = m.pulseWidth;
    if (mode == 0) {
        framePulseWidth = pw;
        const uint32_t e = history[historyLast].exposure;
        // An exposure of 0 means an unused slot or no reading, and widths up to 50 us are not
        // worth comparing, so neither is reported.
        if (pw != e && pw >= 51 && e != 0 && Distance(pw, e) >= 50)
            CLogger::Print("PW & Exp not the same! frm #%d - %d vs %d\n", *m_frame.frameCount - 1,
                           pw, e);
        // The pulse ends where the frame starts, so it began one width earlier: a frame start of
        // 1000000 and a width of 300 give 999700.
        pulseStart = frameStartUs - pw;
        if (firstPulseStart == 0)
            firstPulseStart = pulseStart;
        // patternCode is not written here because ProjectorMetaUpdate, or ProjectorStart for the
        // first frame, has already put it in this slot.
        ProjectorHistoryEntry& h = history[historyNext];
        h.pulseStart = pulseStart;
        // Taken before lastFrameStart moves on below; after that it would be this frame's own
        // start.
        h.previousFrameStart = lastFrameStart;
        h.pulseWidth = pw;
        h.frameLength = frameLengthUs;
        h.exposure = m_capture ? m_capture->SensorExposureReported() : 0;
        for (int g = 0; g < 5; ++g)
            h.current[g] = static_cast<uint16_t>(m.group[g].current);
        h.frameCount = static_cast<uint16_t>(*m_frame.frameCount);
        historyLast = historyNext;
        historyNext = (historyNext + 1) & 15;
        lastFrameStart = frameStartUs;
        if (projectorFlags & kPatternChecks) {
            if (h.patternCode == kDotPatternCode) {
                if (patternRun == 0)
                    firstPatternStart = h.pulseStart;
                // A longer frame neither adds to the run nor ends it. While the count is still 0,
                // firstPatternStart keeps moving, so it ends up at the first frame that counts.
                if (frameLengthUs <= kDotPatternFrameLimit)
                    ++patternRun;
            } else {
                patternRun = 0;
                // Code 0 ends the dot-pattern run like any other code, but is not counted as a
                // flood frame.
                if (h.patternCode != 0) {
                    if (floodRun == 0)
                        firstFloodStart = h.pulseStart;
                    ++floodRun;
                }
            }
        }
        // The usage sums are on-time, not pulse counts. A 300 us pulse at 1300 adds 300 to the
        // high sum, at 1249 to the low sum, and at 0 to neither.
        auto split = [pw](uint32_t current, uint32_t& high, uint32_t& low) {
            if (current >= 1250)
                high += pw;
            else if (current >= 1)
                low += pw;
        };
        split(m.group[0].current, usage.group0High, usage.group0Low);
        split(m.group[1].current, usage.group1High, usage.group1Low);
        if (m.group[2].current)
            usage.group2 += pw;
        if (m.group[3].current)
            usage.group3 += pw;
        if (m.group[4].current)
            usage.group4 += pw;
        if (historyFlags & 1) {
            CLogger::Print("pr %d, fr %d - %d %llu %d %llu\n", historyNext, *m_frame.frameCount,
                           h.patternCode, static_cast<unsigned long long>(pulseStart), pw,
                           static_cast<unsigned long long>(frameStartUs));
            historyFlags &= ~1u;
        }
        m_driver->StrobePulseCountGet(true);
        // ProjectorPowerOff only sets runState. The switch-off happens here, after the pulse has
        // been recorded, so the history and usage sums include the last one. A power-off request
        // only disarms and goes to standby, while a stop request runs the full ProjectorStop.
        if (runState == kPowerOffRequested) {
            armed = 0;
            ProjectorDeviceControl(false, 1);
        } else if (runState == kStopRequested) {
            ProjectorStop(true);
        }
        return;
    }

    const uint64_t now = Now();
    if (now - frameStartUs > 3000 && runState != kIdle)
        CLogger::Print("A big jitter detected frm %d @%llu, %llu\n", *m_frame.frameCount,
                       static_cast<unsigned long long>(now),
                       static_cast<unsigned long long>(frameStartUs));
    if (projectorFlags & kPrintStart)
        CLogger::Print("ProjectorConfig: expo %d {%d, %d, %d, %d, %d} - @ %llu uS\n", pw,
                       m.group[0].current, m.group[1].current, m.group[2].current,
                       m.group[3].current, m.group[4].current,
                       static_cast<unsigned long long>(now));
    // The next pulse ends at the next frame start: frame start 1000000, frame length 33333 and
    // width 300 put its start at 1033033.
    latchTime = frameStartUs - pw + frameLengthUs;
    if (latchTime < configTime + 100)
        CLogger::Print("Strobe Latch Time too close to next pulse start! %llu vs %llu}\n",
                       static_cast<unsigned long long>(configTime),
                       static_cast<unsigned long long>(latchTime));
    if (latchTime != 0 && (projectorFlags & kPrintStart))
        CLogger::Print("frm %d: ld %d, fr %x exp %d @%llu\n", *m_frame.frameCount,
                       static_cast<int>(latchTime - pulseStart), frameRate, framePulseWidth,
                       static_cast<unsigned long long>(frameStartUs));
    if (!(projectorFlags & kNoDriveRewrite))
        m_driver->LEDTorchControl(3);
    bool pattern = false;
    if (!m_driver->ProjectorIsFiring(frameRate, &pattern, nullptr)) {
        // Set only on the first dark frame, so the span runs from there until a later check finds
        // the projector firing and adds it to offTime.
        if (offSince == 0)
            offSince = now;
        return;
    }
    if (offSince != 0) {
        usage.offTime += static_cast<uint32_t>(now - offSince);
        offSince = 0;
    }
    const ProjectorHistoryEntry& last = history[historyLast];
    if (pw != 0 && Distance(pw, last.exposure) >= 50)
        CLogger::Print(
            "frm %d: Proj config may missed! PW & exp not match! {%u vs %u} @ %llu "
            "%llu\n",
            *m_frame.frameCount, pw, last.exposure, static_cast<unsigned long long>(now),
            static_cast<unsigned long long>(frameStartUs));
    if (!pattern || !(projectorFlags & kPatternChecks))
        return;
    bool suspicious = false;
    // The difference is the spacing between the recorded pulse and the coming one. It matters only
    // when the previous frame was a dot pattern too, since this point is reached only if the
    // coming one is.
    if (last.patternCode == kDotPatternCode && latchTime - pulseStart <= spec.limits[0].valueB) {
        CLogger::Print("Potential DC error on flood: %llu - %llu vs %d\n",
                       static_cast<unsigned long long>(latchTime),
                       static_cast<unsigned long long>(pulseStart), spec.limits[0].valueB);
        projectorStatus |= kStatusPotentialDC;
        suspicious = true;
    }
    // patternRun holds frames already recorded, so with a limit of 5 it is the sixth dot-pattern
    // pulse in a run that gets stopped.
    if (patternRun >= spec.limits[0].count) {
        CLogger::Print("Potential flood PC error: {%llu %llu} {%d, %d}\n",
                       static_cast<unsigned long long>(firstPatternStart),
                       static_cast<unsigned long long>(latchTime), spec.limits[0].valueA,
                       patternRun);
        projectorStatus |= kStatusPotentialPC;
        suspicious = true;
    }
    if (suspicious) {
        // Type 8 is the type ProjectorStart uses for a dark frame. It replaces the mode before
        // standby, so the suspicious one is no longer in effect; the dump comes last so that
        // logging does not delay the switch-off.
        m_driver->ProjectorModeControl(static_cast<eStrobeType>(8), 0, 255, pw, m_frame.metaMode);
        ProjectorDeviceControl(false, 6);
        ProjectorConfigCheck(2);
    }
}

// The upper half of report says whether an object is too close and the lower half holds the
// pattern code: 0x00010003 sets the hazard with code 3. This only records the state;
// ProjectorSafetyCheck acts on it.
void CProjectorControl::PDESafetyUpdate(uint32_t report, uint32_t value, uint64_t timeCode) {
    // Clearing the flag keeps a hazard recorded before the bit was set from holding the projector
    // off.
    if (projectorFlags & kIgnoreDepth) {
        safety.depthTooClose = 0;
        return;
    }
    // Has to run before the assignment below, because it needs the previous state to tell a hazard
    // that ends from one that never was.
    if ((report >> 16) == 0 && safety.depthTooClose != 0)
        CLogger::Print("%s: Object too close (no depth) cleared. md %x\n", "Projector", report);
    safety.depthTooClose = static_cast<uint8_t>(report >> 16);
    if (safety.depthTooClose == 0)
        return;
    safety.depthCode = report & 0xffff;
    safety.depthValue = value;
    // The time code counts at 6 per us; the detection is dated back by the frame's age.
    const uint64_t frameUs = timeCode / 6;
    // With a frame code of 6000000 and a current code of 6060000 the frame is 10000 us old, so at
    // time 5000000 the detection is dated 4990000. Both subtractions stop at 0 because an unsigned
    // wrap would give a huge time.
    const uint64_t nowCode = m_capture ? m_capture->IspTimeCode() : timeCode;
    const uint64_t age = nowCode > timeCode ? (nowCode - timeCode) / 6 : 0;
    const uint64_t now = Now();
    const uint64_t detection = now > age ? now - age : 0;
    // The depth and pocket sources share this minimum, so it holds whichever hazard was seen first
    // until ProjectorSafetyCheck resets it to all ones.
    if (detection < safety.earliestDetection)
        safety.earliestDetection = detection;
    if (projectorFlags & kPrintSafety)
        CLogger::Print("PDESafe: %u, %llu %llu\n", value, static_cast<unsigned long long>(frameUs),
                       static_cast<unsigned long long>(safety.earliestDetection));
    CLogger::Print("%s: Object too close (no depth) detected #%d\n", "Projector", value);
}

void CProjectorControl::TambourSafetyUpdate() {
    uint64_t timestamp = 0;
    uint8_t state = 0;
    const int read = (projectorFlags & kIgnoreRadar) || !m_capture
                         ? -1
                         : m_capture->TambourStateGet(&timestamp, &state);
    // A negative result, also used when the radar is ignored or there is no capture object, means
    // no pocket information is to be had, so the pocket hazard is dropped.
    if (read < 0) {
        safety.tambourInPocket = 0;
        return;
    }
    // A failed read keeps the last pocket state: one missed reading must neither end a hazard nor
    // start one.
    if (read != 0) {
        ++safety.tambourReadFailures;
        return;
    }
    if (projectorFlags & kPrintSafety)
        CLogger::Print("TambourSafe: %x @ %llu\n", state,
                       static_cast<unsigned long long>(timestamp));
    if (state & 0x10) {
        safety.tambourInPocket = 1;
        // Compared directly with detection times derived from Now(), so the timestamp has to be on
        // the same microsecond clock.
        if (timestamp < safety.earliestDetection)
            safety.earliestDetection = timestamp;
        CLogger::Print("%s: Tambour in pocket state detected\n", "Projector");
    } else {
        if (safety.tambourInPocket)
            CLogger::Print("%s: Tambour in pocket state cleared\n", "Projector");
        safety.tambourInPocket = 0;
    }
    // A good read restarts the count, so it tells how many reads have failed in a row.
    safety.tambourReadFailures = 0;
}

// Meant to run once a frame, as each call that finds the projector firing under a hazard counts
// one pulse. It returns 0 only on the call that reaches the limit; later calls find the driver in
// protection mode and return 1, so a 1 does not mean the light is on.
int CProjectorControl::ProjectorSafetyCheck() {
    if (!m_driver)
        return 1;
    TambourSafetyUpdate();
    if (!safety.tambourInPocket && !safety.depthTooClose) {
        // With no pulse counted there is no episode to close and no protection to lift. The
        // message comes first because it needs the state before it is reset.
        if (safety.hazardPulses != 0) {
            if (safety.safetyState == ProjectorSafetyState::kHeldOff)
                CLogger::Print("Pulses resumed. Projector Back On. %llu\n",
                               static_cast<unsigned long long>(Now()));
            safety.safetyState = ProjectorSafetyState::kNormal;
            safety.maxPulsesFlood = safety.maxPulsesPattern = 0xffff;
            safety.hazardPulses = 0;
            safety.earliestDetection = ~uint64_t{0};
            m_driver->EnterProtectionMode(false, 0);
        }
        return 1;
    }
    // These count checks rather than episodes, and when both hazards are present only the depth
    // one is counted.
    if (safety.depthTooClose)
        ++safety.depthCauses;
    else
        ++safety.tambourCauses;
    if (safety.safetyState == ProjectorSafetyState::kHeldOff && !m_driver->IsInProtectionMode()) {
        // The driver was reset under a held-off hazard (an allow-on after a resume clears its
        // protection): protection goes back on before this frame's entry is applied, and the
        // mode it passes as it stands is a dark one.
        m_driver->EnterProtectionMode(true, frameRate);
        const ProjectorMode dark{};
        m_driver->ProjectorModeControl(&dark);
    }
    // This is a first guess from the depth report; ProjectorIsFiring gets its address and can
    // replace it with what is really being fired.
    bool pattern = safety.depthTooClose && safety.depthCode == kDotPatternCode;
    uint32_t limit = 0xffff;
    // Frames in protection or without a pulse are not counted, but the pulse count is kept, so a
    // dark frame in between does not give the hazard a fresh allowance.
    if (m_driver->IsInProtectionMode() ||
        !m_driver->ProjectorIsFiring(frameRate, &pattern, &limit)) {
        projectorStatus |= kStatusHeldOff;
        return 1;
    }
    // Fixed at the first counted pulse, so a later detection cannot shift the start time that is
    // reported if the projector goes off.
    if (safety.hazardPulses == 0)
        safety.episodeStart = safety.earliestDetection;
    // Saturates instead of truncating: a limit of 0x10005 would otherwise shrink to 5.
    const uint16_t cap = static_cast<uint16_t>(limit > 0xffff ? 0xffff : limit);
    if (pattern)
        safety.maxPulsesPattern = cap;
    else
        safety.maxPulsesFlood = cap;
    // Flood and pattern pulses share one count, checked against the cap of the kind now firing.
    // After 5 pattern pulses under a cap of 10, a first flood pulse with a cap of 4 makes 6 and
    // trips at once.
    ++safety.hazardPulses;
    if (projectorFlags & kPrintSafety)
        CLogger::Print("ProjSafetyChk: %d max(f %d r %d) @%llu\n", safety.hazardPulses,
                       safety.maxPulsesPattern, safety.maxPulsesFlood,
                       static_cast<unsigned long long>(Now()));
    safety.safetyState = ProjectorSafetyState::kCounting;
    const uint16_t max = pattern ? safety.maxPulsesPattern : safety.maxPulsesFlood;
    // Reaching the cap is enough: with a cap of 5, the fifth counted pulse brings on the dark
    // mode.
    if (max <= safety.hazardPulses) {
        if (!m_driver->IsInProtectionMode()) {
            m_driver->EnterProtectionMode(true, frameRate);
            // The driver passes the first mode after entering protection as it stands; that
            // one is dark and goes to the chip at once, as the thermal cut-off's does, so no
            // pulse past the limit fires at full current, whether or not this frame's entry is
            // fired and whatever the drive-rewrite bit says.
            const ProjectorMode dark{};
            m_driver->ProjectorModeControl(&dark);
            m_driver->LEDTorchControl(1);
            safety.safetyState = ProjectorSafetyState::kHeldOff;
            ++safety.offCount;
            // Stored as a pair with the off time, so ProjectorSafetyQuery can report how long the
            // hazard lasted before the light went off.
            safety.lastDetectedTime = safety.episodeStart;
            safety.lastOffTime = Now();
            projectorStatus |= kStatusHeldOff;
        }
        CLogger::Print("Pulses exceed limit. Projector Off. {%d %d, %d %d}\n",
                       safety.maxPulsesPattern, safety.maxPulsesFlood, safety.hazardPulses,
                       safety.tambourReadFailures);
        return 0;
    }
    projectorStatus |= kStatusHazardPulse;
    return 1;
}

// Each pointer may be null and is then skipped; a non-null detail needs room for seven words.
// Reading does not reset the counts, so they keep adding up between queries.
void CProjectorControl::ProjectorSafetyQuery(uint32_t* state, uint32_t* offCount,
                                             uint32_t* detail) {
    if (state)
        *state = safety.safetyState;
    if (offCount)
        *offCount = safety.offCount;
    // Both times are in microseconds and the difference keeps only its low 32 bits, enough for
    // about 71 minutes.
    const uint32_t delta = static_cast<uint32_t>(safety.lastOffTime - safety.lastDetectedTime);
    if (detail) {
        detail[0] = safety.depthCauses;
        detail[1] = safety.tambourCauses;
        // The 64-bit times are split low word first, so the off time is detail[3] shifted up by 32
        // bits, combined with detail[2].
        detail[2] = static_cast<uint32_t>(safety.lastOffTime);
        detail[3] = static_cast<uint32_t>(safety.lastOffTime >> 32);
        detail[4] = static_cast<uint32_t>(safety.lastDetectedTime);
        detail[5] = static_cast<uint32_t>(safety.lastDetectedTime >> 32);
        detail[6] = delta;
    }
    if (projectorFlags & kPrintSafetyQuery)
        CLogger::Print(
            "ProjectorSafety(%d): Off times %d (kestrel %d, tambour %d), last detected "
            "%llu, last off %llu, delta %d\n",
            safety.safetyState, safety.offCount, safety.depthCauses, safety.tambourCauses,
            static_cast<unsigned long long>(safety.lastDetectedTime),
            static_cast<unsigned long long>(safety.lastOffTime), delta);
}
