/*
 * Expands a sequence of projector modes into a per-frame control table and steps through it.
 * ProjectorLUTUpdate fills the modes and sequence slots, ProjectorBuildCtrlTbl expands them with
 * filler frames and loop entries, ProjectorCtrlUpdate installs the result, and ProjectorControl
 * applies one entry per call and sets the exposure for the next. ProjectorInit has to come first,
 * because mode updates and builds do nothing while the mode table is empty. The modes, sequence,
 * control table and index are shared under projectorLock, which some paths take again while
 * already holding it.
 */
#include "camera/capture/projector_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_lock.h"
#include "kfx/core/CLogger.h"

void CProjectorControl::ProjectorReset() {
    projectorFlags = kDefaultFlags;
    runState = 0;
    controlLength = 0;
    controlIndex = 0;
    armed = 0;
    darkFrames = 0;
    sequence.fill(Slot{});
    request = ProjectorAERequest{};
    coldLevel = 255;
    spec = ProjectorSpec{};
    // It points into modeTable, which ProjectorRelease empties; while it is null, ProjectorControl
    // skips the control table.
    currentControl = nullptr;
    errorTime = 0;
    ClearRunFields();
    errorFilterMode = 0;
    projectorErrorCount = overcurrentCount = overcurrentFrames = 0;
    throttleWord = errorWord1 = errorWord2 = 0;
    safety = ProjectorSafetyState{};
    monitorStatusValid = 0;
    monitorStatus = kAllOnes;
    radarLinkOpen = false;
    quietWindowMin = 2020;
    quietWindowLen = 0;
    lastSignalFrameLength = lastTambourType = 0;
    pendingTambourState = 255;
    windowStartOffset = 0;
    openWindows = 0;
}

void CProjectorControl::RefreshSpec() {
    if (!m_driver || !m_sensor)
        return;
    // Read into a local, so that the stored rating changes only in SpecTaken, which also deals
    // with a failed read.
    ProjectorSpec read{};
    const bool ok = m_driver->GetProjectorSpec(&read) == 0;
    SpecTaken(read, ok);
}

void CProjectorControl::SpecTaken(const ProjectorSpec& read, bool ok) {
    // A failed read puts the default rating in place of the last good one, so later placeholders
    // are not resolved from stale limits.
    spec = ok ? read : ProjectorSpec{};
    // Microseconds to sensor clocks. The product needs 64 bits: 200 us at 24000000 clocks a second
    // is 4800000000 before the division and 4800 after it.
    if (ok && m_sensor)
        spec.timeClocks =
            static_cast<uint32_t>(uint64_t{spec.timeUs} * m_sensor->ClockRate() / 1000000u);
    // Taken before specRead is overwritten: the projector is switched off and the error logged on
    // the change from readable to unreadable, not again on each further failure.
    const bool lost = specRead && !ok;
    specRead = ok;
    if (lost && m_driver) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Projector rating unreadable: projector off\n");
        ProjectorDeviceControl(false, 6);
    }
}

void CProjectorControl::ProjectorInit() {
    // The lock and then the table have to exist before the loop below, since ProjectorLUTUpdate
    // guards with the one and returns early if the other is empty.
    projectorLock = std::make_unique<CMutex>();
    RefreshSpec();
    // Two entries more than there are modes, leaving room for the filler and for the working copy
    // that currentControl points to.
    modeTable.assign(kModeCount + 2, IRProjectorControl{});
    std::vector<ProjectorMode> scratch(kModeCount, ProjectorMode{});
    const int n = m_driver ? m_driver->GetProjectorDefaultLUT(scratch.data(), kModeCount) : 0;
    // The driver's count is capped to the scratch table's size; a negative or zero count loads no
    // modes.
    for (int i = 0; i < std::min<int>(n, kModeCount); ++i)
        ProjectorLUTUpdate(&scratch[i], static_cast<uint32_t>(i), scratch[i].pulseWidth);

    IRProjectorControl& filler = modeTable[kFillerIndex];
    filler.mode = scratch[0];
    filler.mode.flags = ProjectorMode::kPulseWidthValid;
    filler.pulseWidth = m_driver ? m_driver->GetPrimaryPulseWidth(&filler.mode) : 0;
    filler.mode.pulseWidth = filler.pulseWidth;

    controlIndex = 0;
    // A pointer into the vector's storage: resizing modeTable while it is in use would leave it
    // dangling.
    currentControl = &modeTable[kFillerIndex + 1];
    tambourState = 255;
    metaTambourState = 255;
    metaMiscPending = false;
    safety = ProjectorSafetyState{};
    // Also drops slots that default modes flagged with kSetSlot may have filled in the loop above.
    sequence.fill(Slot{});
}

void CProjectorControl::ProjectorRelease() {
    controlScript.clear();
    miscScript.clear();
    modeTable.clear();
    // clear() alone keeps the capacity; this asks for the memory to be given back.
    modeTable.shrink_to_fit();
    controlTable.clear();
    controlTable.shrink_to_fit();
    ProjectorReset();
    projectorLock.reset();
}

int CProjectorControl::ProjectorSpecGet(ProjectorSpec* out) {
    if (!m_driver || !m_sensor)
        return 1;
    // Reads the rating afresh for the caller. A failed read still ends in 0 here, with the default
    // rating in `out`; 1 means there was no driver or sensor, and `out` is untouched.
    RefreshSpec();
    *out = spec;
    return 0;
}

// The rating words that the current placeholders name: maxCurrent[g] for groups 0-2 and the
// reserved words after it for groups 3 and 4; five words further on, calPatternCurrent for
// group 2.
uint32_t CProjectorControl::ResolveCurrent(uint32_t word, uint32_t group) const {
    // Without a driver there is no rating to resolve against, so even a placeholder passes through
    // unchanged.
    if (!m_driver)
        return word;
    // Only groups 0 to 2 have a rated maximum here; groups 3 and 4 get 0.
    if (word == kMaxCurrent)
        return group < 3 ? spec.maxCurrent[group] : 0;
    if (word == kCalCurrent) {
        const uint32_t value = group == 2 ? spec.calPatternCurrent : 0;
        // Reached for a group other than 2 as well as for a rating of 0; both end with no current.
        if (value == 0)
            CLogger::Print("Marten max current unavailable. Set as ZERO.\n");
        return value;
    }
    return word;
}

// Merges one group of a request into a stored mode. A word equal to kKeepWord leaves the stored
// one alone, so a caller can change the delay without knowing the current or width.
void CProjectorControl::ApplyGroup(const ProjectorMode& from, ProjectorMode& into, uint32_t g,
                                   ProjectorMode& caller) {
    uint32_t width = from.group[g].width;
    // Width placeholders stand for the calibration pattern's width or half of it, rounded down:
    // 101 gives 50. They have a meaning for group 2 only, and other groups get 0.
    if (width == kCalCurrent || width == kCalHalfWidth) {
        if (g != 2)
            width = 0;
        else
            width = width == kCalCurrent ? spec.calPatternWidth : spec.calPatternWidth >> 1;
        // The resolved width goes back to the caller's record too, so it no longer holds the
        // placeholder.
        caller.group[g].width = width;
    }
    const uint32_t current = from.group[g].current;
    if (current != kKeepWord)
        into.group[g].current = ResolveCurrent(current, g);
    if (from.group[g].delay != kKeepWord)
        into.group[g].delay = from.group[g].delay;
    if (width != kKeepWord)
        into.group[g].width = width;
}

// Changes up to three things, chosen by the flags in `mode`: the entry's group words, its
// attributes and one sequence slot. For the slot, `pulseWidth` is not a width but the slot's
// number, and `index` and `repeat` are what is stored there.
void CProjectorControl::ProjectorLUTUpdate(ProjectorMode* mode, uint32_t index, uint32_t repeat) {
    if (modeTable.empty())
        return;
    if (index >= kModeCount) {
        CLogger::Print("%s: Invalid projector mode index %d\n", "ProjectorLUTUpdate", index);
        return;
    }
    // Must precede ApplyGroup, which resolves placeholders from the stored rating.
    RefreshSpec();
    Guard guard(projectorLock.get());
    IRProjectorControl& entry = modeTable[index];
    if (!(mode->flags & kNoParameters)) {
        entry.flags |= IRProjectorControl::kValid;
        // ApplyGroup writes resolved widths into the caller's record, so the request is read from
        // a copy.
        const ProjectorMode request = *mode;
        for (uint32_t g = 0; g < 5; ++g)
            ApplyGroup(request, entry.mode, g, *mode);
        // Derived once all five groups are merged, since words the request kept come from the
        // stored entry.
        if (m_driver)
            entry.pulseWidth = m_driver->GetPrimaryPulseWidth(&entry.mode);
    }
    // An entry that never received parameters takes no attributes. kValid may come from this call
    // or an earlier one.
    if (!(mode->flags & kKeepAttributes) && (entry.flags & IRProjectorControl::kValid)) {
        entry.mode.flags = mode->flags & kAttributeMask;
        entry.mode.pulseWidth = entry.pulseWidth;
    }
    // A slot number past the sequence is ignored rather than reported.
    if ((mode->flags & kSetSlot) && mode->pulseWidth < kModeCount)
        sequence[mode->pulseWidth] =
            Slot{static_cast<uint16_t>(index), static_cast<uint16_t>(repeat)};
    if (projectorFlags & kPrintModeUpdates) {
        const ProjectorMode& m = entry.mode;
        CLogger::Print("%s - [%d]:  %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n",
                       "ProjectorLUTUpdate", index, entry.pulseWidth, m.group[0].current,
                       m.group[0].delay, m.group[0].width, m.group[1].current, m.group[1].delay,
                       m.group[1].width, m.group[2].current, m.group[2].delay, m.group[2].width,
                       m.group[3].current, m.group[3].delay, m.group[3].width);
    }
}

namespace {

// Entries of the control table that a sequence and its filler frames build, the transition
// entry not counted.
template <typename Slots>
uint64_t ControlTableLength(const Slots& sequence, uint32_t darkFrames, uint32_t modeCount) {
    // Each repeat costs one frame plus its fillers: two fillers with repeats 3 and 1 make 3 * 3 +
    // 3 * 1 = 12 entries. Loop slots are counted like frames, which makes the sum an upper bound
    // on what the builder writes. It is kept in 64 bits so that it can't wrap before it is
    // compared with the limit.
    uint64_t total = 0;
    for (const auto& slot : sequence) {
        if (slot.mode >= modeCount)
            break;
        total += (uint64_t{darkFrames} + 1u) * slot.repeat;
    }
    return total;
}

}  // namespace

int CProjectorControl::ProjectorSequenceSet(const uint16_t* modes, const uint16_t* repeats,
                                            uint32_t count) {
    // Replaces the sequence and rebuilds the control table. The first mode out of range ends the
    // list, even with valid ones behind it: two valid modes, a bad one and a valid one write two
    // slots.
    count = std::min(count, kModeCount);
    uint32_t written = 0;
    while (written < count && modes[written] < kModeCount)
        ++written;
    // The sequence as it would stand, checked before any slot changes.
    std::array<Slot, kModeCount> proposed = sequence;
    for (uint32_t i = 0; i < written; ++i)
        proposed[i] = Slot{modes[i], repeats[i]};
    if (written < kModeCount)
        proposed[written] = Slot{};
    if (ControlTableLength(proposed, darkFrames, kModeCount) > kMaxControlEntries) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "ProjectorSequenceSet: the sequence needs more than %u control entries\n",
                       kMaxControlEntries);
        return 1;
    }
    for (uint32_t i = 0; i < written; ++i) {
        ProjectorMode slot{};
        // kNoParameters skips the group merge, so the mode's stored currents, delays and widths
        // stay as they are.
        slot.flags = kNoParameters | kSetSlot;
        slot.pulseWidth = i;
        ProjectorLUTUpdate(&slot, modes[i], repeats[i]);
    }
    // A shorter sequence than the last ends where it ends, not in the old one's tail.
    if (written < kModeCount) {
        Guard guard(projectorLock.get());
        sequence[written] = Slot{};
    }
    ProjectorMode end{};
    end.flags = kNoParameters | kSetSlot;
    end.pulseWidth = kSequenceEnd;
    ProjectorLUTUpdate(&end, 0, 0);
    // False rebuilds without setting `armed`; whatever it held before still applies.
    return ProjectorSeqCreate(false);
}

int CProjectorControl::ProjectorSeqCreate(bool arm) {
    // Held over both the build and the arming, so that ProjectorControl can't step the new table
    // in between. ProjectorCtrlUpdate takes the same lock again on this thread, so it has to allow
    // nesting.
    Guard guard(projectorLock.get());
    const int status = ProjectorBuildCtrlTbl();
    // A refused build or an empty table leaves `armed` as it was.
    if (status == 0 && arm && !controlTable.empty())
        armed = 1;
    return status;
}

// The projector off, as a stop does after its first step: the control table goes and the
// channel's projector is idle.
void CProjectorControl::SwitchOff() {
    ProjectorStop(false);
}

void CProjectorControl::PrintTables() const {
    CLogger::Print("%s: Projector Modes:\n", "ProjectorBuildCtrlTbl");
    char pattern[101] = {};
    size_t used = 0;
    for (uint32_t i = 0; i <= kFillerIndex; ++i) {
        const IRProjectorControl& e = modeTable[i];
        const ProjectorMode& m = e.mode;
        CLogger::Print(
            "    #%02d:  %x, %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n", i,
            m.flags & kAttributeMask, e.pulseWidth, m.group[0].current, m.group[0].delay,
            m.group[0].width, m.group[1].current, m.group[1].delay, m.group[1].width,
            m.group[2].current, m.group[2].delay, m.group[2].width, m.group[3].current,
            m.group[3].delay, m.group[3].width);
        if (i < 16 && used < sizeof(pattern) - 1) {
            char item[24];
            const int n =
                snprintf(item, sizeof(item), " %d.%d,", sequence[i].mode, sequence[i].repeat);
            // A long sequence is cut to fit. At most 100 characters are copied into the zeroed
            // 101, so the text stays terminated.
            const size_t take = std::min<size_t>(n, sizeof(pattern) - 1 - used);
            memcpy(pattern + used, item, take);
            used += take;
        }
    }
    CLogger::Print("\n    Pattern: [%s]\n\n", pattern);
}

// Returns 1 and keeps the table in use when the sequence is too long. An empty sequence isn't an
// error: it stops a projector that is running and returns 0.
int CProjectorControl::ProjectorBuildCtrlTbl() {
    if (modeTable.empty())
        return 0;
    const uint64_t length = ControlTableLength(sequence, darkFrames, kModeCount);
    if (length > kMaxControlEntries) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "ProjectorBuildCtrlTbl: %llu control entries, more than %u\n",
                       static_cast<unsigned long long>(length), kMaxControlEntries);
        return 1;
    }
    const uint32_t total = static_cast<uint32_t>(length);
    if (total == 0) {
        if (runState != 0)
            SwitchOff();
        return 0;
    }
    // The extra entry at index `total` is the transition that ProjectorCtrlUpdate fills.
    std::vector<IRProjectorControl> table(total + 1, IRProjectorControl{});
    if (projectorFlags & kPrintTables)
        PrintTables();

    uint32_t n = 0;
    bool loopPending = false;
    uint32_t loopStart = 0;
    for (const Slot& slot : sequence) {
        if (slot.mode >= kModeCount)
            break;
        const IRProjectorControl& entry = modeTable[slot.mode];
        const uint32_t attributes = entry.mode.flags & kAttributeMask;
        // The host's loop end (0xa000) carries a loop-start bit too: with a loop pending its
        // 0x2000 bit ends the loop rather than starting another.
        const bool endsLoop = loopPending && (attributes & kLoopEndBit);
        // A loop start writes no entry and only notes where the next one goes. With no fillers, a
        // mode twice, a start, a mode three times and an end with repeat 4 give frames at 0 to 4
        // and a loop-back at 5 pointing to 2.
        if ((attributes & kLoopStart) && !endsLoop) {
            loopPending = true;
            loopStart = n;
        } else if (slot.repeat == 0) {
        } else if (endsLoop) {
            IRProjectorControl& back = table[n++];
            back.mode.flags = kLoopBack;
            back.repeat = slot.repeat;
            back.position = loopStart;
            // The count to reload once a pass of the loop has spent it.
            back.mode.pulseWidth = slot.repeat;
            loopPending = false;
        } else {
            for (uint32_t k = 0; k < slot.repeat; ++k) {
                // Fillers come before their frame: with two of them and repeat 3 the order is F F
                // M, three times over. `position` numbers the fillers within a group, and on the
                // frame it numbers the repeat.
                for (uint32_t d = 0; d < darkFrames; ++d) {
                    IRProjectorControl& fill = table[n++];
                    fill = modeTable[kFillerIndex];
                    fill.flags |= IRProjectorControl::kFiller;
                    fill.position = d;
                }
                IRProjectorControl& frame = table[n++];
                frame = entry;
                // The mode's attributes are dropped here, because NextIndex tells a loop-back from
                // a frame by these same flags.
                frame.mode.flags = ProjectorMode::kPulseWidthValid;
                frame.mode.pulseWidth = frame.pulseWidth;
                frame.position = k;
            }
        }
    }
    ProjectorCtrlUpdate(std::move(table), total);
    return 0;
}

// Installs a table of `length` frames plus one spare entry. The spare bridges the change of
// tables: it is applied once, and its kForever makes NextIndex go on to entry 0 instead of
// repeating it.
void CProjectorControl::ProjectorCtrlUpdate(std::vector<IRProjectorControl> table,
                                            uint32_t length) {
    Guard guard(projectorLock.get());
    IRProjectorControl& transition = table[length];
    if (!controlTable.empty()) {
        // controlIndex already names the next frame, whose exposure ApplyControl has set on the
        // sensor. That entry is carried over so the coming frame still matches its exposure.
        transition = controlTable[std::min(controlIndex, controlLength)];
        transition.repeat = IRProjectorControl::kForever;
        controlIndex = length;
    } else if (*m_frame.frameCount >= 0 && table[0].pulseWidth < *m_frame.metaExposure) {
        // First table while frames are already running, with a first pulse shorter than the
        // current exposure: one frame of that mode with all currents at 0 goes out first.
        transition = table[0];
        for (sProjectorGroup& group : transition.mode.group)
            group.current = 0;
        transition.repeat = IRProjectorControl::kForever;
        controlIndex = length;
    }
    // Replaced last, because the branches above read the old table, index and length.
    controlTable = std::move(table);
    controlLength = length;
    if (projectorFlags & kPrintTables) {
        for (uint32_t i = 0; i <= length; ++i) {
            const IRProjectorControl& e = controlTable[i];
            const ProjectorMode& m = e.mode;
            CLogger::Print(
                "%s - %d:  %x, %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n",
                "ProjectorCtrlUpdate", i, m.flags, e.pulseWidth, m.group[0].current,
                m.group[0].delay, m.group[0].width, m.group[1].current, m.group[1].delay,
                m.group[1].width, m.group[2].current, m.group[2].delay, m.group[2].width,
                m.group[3].current, m.group[3].delay, m.group[3].width);
        }
    }
}

// Picks the entry after the one just applied and counts down loops stored in the table itself. It
// therefore has to run once per applied frame, under the lock.
uint32_t CProjectorControl::NextIndex(const IRProjectorControl& applied) {
    uint32_t next = 0;
    // The modulo stays below controlLength, so stepping wraps to 0 and doesn't run into the
    // transition entry stored at that index.
    if (applied.repeat != IRProjectorControl::kForever)
        next = controlLength ? (controlIndex + 1) % controlLength : controlIndex + 1;
    if (next >= controlTable.size())
        return 0;
    IRProjectorControl& back = controlTable[next];
    if (back.mode.flags != kLoopBack)
        return next;
    if (back.repeat == IRProjectorControl::kForever)
        return back.position;
    // Counts passes, the first included: with repeat 4 the frames play once, the count goes 3, 2,
    // 1 with a jump back each time, and at 0 the loop is left after four passes.
    if (back.repeat != 0 && --back.repeat != 0)
        return back.position;
    // The loop has run its count: leave it, and reload the count for the next pass through the
    // table rather than let a spent count wrap into a loop without end.
    back.repeat = back.mode.pulseWidth;
    return controlLength ? (next + 1) % controlLength : next + 1;
}

void CProjectorControl::ProjectorControl() {
    {
        // The lock covers the safety check and the table step, and is released before the
        // temperatures are read.
        Guard guard(projectorLock.get());
        // Runs on from a nonzero start; at 0 there is nothing to count.
        if (overcurrentFrames != 0)
            ++overcurrentFrames;
        ProjectorSafetyCheck();
        if (errorFilterMode & 1)
            ProjectorErrorFilter(kAllOnes);
        if (!controlTable.empty() && currentControl)
            ApplyControl();
    }
    if (!m_driver)
        return;
    // The second monitor's temperature is read when the radar asked for a resend and whenever a
    // table drives the projector, unless the radar is to hear nothing.
    uint8_t readMonitor = 0;
    // The resend request is used up here even if the check below then rules the reading out.
    if (historyFlags & 2) {
        readMonitor = 1;
        historyFlags &= ~2u;
    } else if (!controlTable.empty()) {
        readMonitor = 1;
    }
    if ((projectorFlags & kNoRadarMessages) || !m_capture || !m_capture->RadarLinkExists())
        readMonitor = 0;
    ReadTemperatures(readMonitor);
    // Bits are only added to projectorStatus here; a temperature that falls again doesn't remove
    // them.
    if (m_temperature.overTempFlags & 2)
        projectorStatus |= kStatusNtcHot;
    if (m_temperature.overTempFlags & 4)
        projectorStatus |= kStatusMonitorHot;
    if (m_temperature.statusFlags & 2)
        projectorStatus |= kStatusTemperatureFlag;
    // Copies the float's bit pattern into the metadata word; an assignment would convert the
    // number instead.
    __builtin_memcpy(&metaTemperatureWord, &m_temperature.activeNtc, sizeof(float));
}

// Runs for one frame with the lock held by ProjectorControl. The entry at controlIndex goes to
// currentControl and the metadata, fires if armed, and then the index moves on and the sensor gets
// the next entry's exposure.
void CProjectorControl::ApplyControl() {
    ProjectorFrame& frame = m_frame;
    const IRProjectorControl& e = controlTable[controlIndex];
    // Saved first, since copying the table entry overwrites the running number.
    const uint32_t applied = currentControl->sequenceNumber;
    *currentControl = e;
    currentControl->sequenceNumber = applied + 1;
    *frame.metaMode = e.mode;

    bool fired = false;
    const uint32_t inEffect = *frame.exposureInEffect;
    if (armed && m_driver) {
        // Fires only when the pulse is at least as long as the exposure: 500 against 480 fires,
        // 400 doesn't. If the exposure in effect reads 0xffffffff, the metadata's exposure is
        // compared in its place.
        const bool fire = inEffect == 0xffffffffu ? e.pulseWidth >= *frame.metaExposure
                                                  : e.pulseWidth >= inEffect;
        if (fire) {
            frame.metaMode->flags = ProjectorMode::kPulseWidthValid;
            frame.metaMode->pulseWidth = inEffect;
            // The driver gets the mode before the device is switched on.
            m_driver->ProjectorModeControl(frame.metaMode);
            ProjectorDeviceControl(true, 1);
            configTime = Now();
            fired = true;
        }
    }
    if (fired)
        currentControl->flags |= IRProjectorControl::kFired;
    else
        currentControl->flags &= ~IRProjectorControl::kFired;

    // From here on controlIndex means the next frame, the meaning ProjectorCtrlUpdate relies on
    // when it swaps tables.
    controlIndex = NextIndex(e);
    const uint32_t width = controlTable[controlIndex].pulseWidth;
    if (width != 0 && width != *frame.exposureInEffect && m_sensor) {
        // Updated only on success, because the next frame's firing test compares its pulse with
        // this value.
        if (m_sensor->ExposureTimeUpdate(width) == 0)
            *frame.exposureInEffect = width;
        else
            CLogger::Print("ProjectorControl ExposureTimeUpdate FAILed.\n");
    }
}

int CProjectorControl::DarkFramesSet(uint32_t value) {
    if (value == 0)
        return 0;
    // The argument is one more than the number of fillers: 1 means none and 3 means two, while 0
    // changes nothing.
    const uint8_t next = static_cast<uint8_t>(value - 1);
    if (next == darkFrames)
        return 0;
    Guard guard(projectorLock.get());
    // Tested with the new count before it is stored, so a refusal leaves both the count and the
    // table alone.
    if (ControlTableLength(sequence, next, kModeCount) > kMaxControlEntries) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "DarkFramesSet: %u filler frames make the table longer than %u entries\n",
                       next, kMaxControlEntries);
        return 1;
    }
    darkFrames = next;
    // Without a table the new count simply waits for the next build.
    if (!controlTable.empty())
        return ProjectorBuildCtrlTbl();
    return 0;
}

void CProjectorControl::ProjectorFlagsSet(uint32_t value) {
    // The XOR picks out a change of this one flag: the driver gets 4 when it is set, 5 when it is
    // cleared, and nothing when it stays the same.
    if (m_driver && ((value ^ projectorFlags) & kNoDriveRewrite))
        m_driver->LEDTorchControl(value & kNoDriveRewrite ? 4 : 5);
    projectorFlags = value;
}
