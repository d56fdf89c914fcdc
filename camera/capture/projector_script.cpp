// The host's projector test scripts: a control script (a line a frame of currents and timing,
// with loops) that replaces the control table once enabled, and a misc script ("#!framelength"
// first) of frame rates and analog gains applied to the sensor frame by frame.

#include <cstring>
#include <vector>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_control.h"
#include "camera/capture/projector_lock.h"
#include "camera/capture/script_line.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"

namespace {

constexpr int kScriptValues = 20;
constexpr int32_t kLoopStartLine = 0xf0;
constexpr int32_t kLoopEndLine = 0xf1;
constexpr int32_t kForeverRepeats = 16777215;
constexpr int32_t kCurrentCeiling = 65535;
constexpr char kMiscMarker[] = "#!framelength";
// A script of either kind holds at most a control table's worth of entries: the tables live on
// the firmware heap, which has no room for what a host's shared memory could describe.
constexpr size_t kMaxScriptEntries = CProjectorControl::kMaxControlEntries;

uint32_t Current(int32_t value) {
    return value >= kCurrentCeiling || value < 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

int CProjectorControl::CmdProjectorScriptSet(const char* text, uint32_t length, uint64_t channel) {
    if (length == 0 || text == nullptr) {
        CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n",
                       "CmdProjectorScriptSet", static_cast<unsigned long>(channel),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)), length);
        return -5;
    }
    // The host may rewrite its memory: the script is parsed from a copy, which ends in two NULs.
    HeapArray<char> copy(size_t{length} + 2);
    if (copy.empty()) {
        CLogger::Print("%s ERROR: cannot allocate memory.\n", "CmdProjectorScriptSet");
        return -1;
    }
    std::memcpy(copy.data(), text, length);
    Guard guard(projectorLock.get());
    if (!controlScript.empty()) {
        CLogger::Print("%s ERROR: Script of ch %lu not cleared yet, will dump anyway.\n",
                       "CmdProjectorScriptSet", static_cast<unsigned long>(channel));
        controlScript = {};
    }
    // Each CR and each LF ends a line.
    for (uint32_t i = 0; i < length; ++i)
        if (copy[i] == '\r' || copy[i] == '\n')
            copy[i] = '\0';
    const bool misc = length >= sizeof kMiscMarker - 1 &&
                      std::memcmp(copy.data(), kMiscMarker, sizeof kMiscMarker - 1) == 0;
    std::vector<ProjectorMiscScriptEntry> miscEntries;
    std::vector<IRProjectorControl> entries;
    if (misc)
        CLogger::Print("%s misc script.\n", "CmdProjectorScriptSet");
    bool loopPending = false;
    uint32_t loopStart = 0;
    // The tables built so far are dropped; a misc script already loaded stays.
    const auto tooLong = [channel](size_t entries) {
        if (entries < kMaxScriptEntries)
            return false;
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: ch %lu, script longer than %u entries\n", "CmdProjectorScriptSet",
                       static_cast<unsigned long>(channel),
                       static_cast<unsigned>(kMaxScriptEntries));
        return true;
    };
    for (size_t at = 0; at < length; at += std::strlen(copy.data() + at) + 1) {
        int32_t n[kScriptValues] = {};
        // A line is taken when the parser counts a value: a lone number reads as none.
        if (capture_script::ParseScriptCmd(copy.data() + at, n, kScriptValues,
                                           capture_script::kModeInteger) == 0)
            continue;
        if (misc) {
            if (tooLong(miscEntries.size()))
                return -1;
            miscEntries.push_back({static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[3]),
                                   static_cast<uint16_t>(n[7]), static_cast<uint16_t>(n[9]),
                                   static_cast<uint16_t>(n[11]), static_cast<uint16_t>(n[5]),
                                   static_cast<uint16_t>(miscEntries.size())});
            continue;
        }
        if (n[0] == kLoopStartLine) {
            loopPending = true;
            loopStart = static_cast<uint32_t>(entries.size());
            continue;
        }
        IRProjectorControl e{};
        e.flags = IRProjectorControl::kValid;
        if (n[0] == kLoopEndLine) {
            if (!loopPending)
                continue;
            e.mode.flags = kLoopBack;
            e.repeat = n[1] >= kForeverRepeats ? IRProjectorControl::kForever
                                               : static_cast<uint32_t>(n[1]);
            e.mode.pulseWidth = e.repeat;  // the count a spent loop reloads
            e.position = loopStart;
            loopPending = false;
        } else {
            e.repeat = 1;
            for (int g = 0; g < 3; ++g) {
                e.mode.group[g].current = Current(n[1 + g]);
                e.mode.group[g].delay = static_cast<uint32_t>(n[4]);
                e.mode.group[g].width = static_cast<uint32_t>(n[5]);
            }
            e.pulseWidth = m_driver ? m_driver->GetPrimaryPulseWidth(&e.mode) : 0;
        }
        if (tooLong(entries.size()))
            return -1;
        entries.push_back(e);
    }
    const size_t count = misc ? miscEntries.size() : entries.size();
    if (misc) {
        miscScript = std::move(miscEntries);
        miscScriptIndex = 0;
    } else {
        controlScript = std::move(entries);
    }
    if (projectorFlags & kPrintTables) {
        CLogger::Print("%s: %d proj params loaded.\n", "CmdProjectorScriptSet",
                       static_cast<int>(count));
        for (size_t i = 0; misc && i < miscScript.size(); ++i) {
            const ProjectorMiscScriptEntry& m = miscScript[i];
            CLogger::Print("#%d: %x, %x, %x, %x, %x, %x\n", static_cast<int>(i), m.frameRate,
                           m.gain, m.value3, m.value4, m.value5, m.value6);
        }
        for (size_t i = 0; !misc && i < controlScript.size(); ++i) {
            const IRProjectorControl& e = controlScript[i];
            CLogger::Print("#%d: %x, %d, %d, %d, %d, %d\n", static_cast<int>(i), e.flags,
                           e.mode.group[0].current, e.mode.group[1].current,
                           e.mode.group[2].current, e.mode.group[0].delay, e.mode.group[0].width);
        }
    }
    return 0;
}

void CProjectorControl::ProjectorScriptEnable() {
    Guard guard(projectorLock.get());
    if (controlScript.empty())
        return;
    // The table keeps a slot for the transition entry after the script's own.
    std::vector<IRProjectorControl> table = std::move(controlScript);
    const uint32_t length = static_cast<uint32_t>(table.size());
    table.emplace_back();
    controlScript.clear();
    ProjectorCtrlUpdate(std::move(table), length);
}

void CProjectorControl::TestMiscUpdate(bool start) {
    if (miscScript.empty() || !m_sensor)
        return;
    // The gain and the frame rate in effect are the capture filter's own fields too.
    const auto gainInEffect = [this](uint16_t gain) {
        analogGain = gain;
        if (m_capture)
            m_capture->AnalogGainInEffect(gain);
    };
    const auto rateInEffect = [this]() {
        frameRateInEffect = pendingFrameRate;
        pendingFrameRate = 0;
        if (m_capture)
            m_capture->FrameRateInEffect(frameRateInEffect);
    };
    if (start) {
        const ProjectorMiscScriptEntry& first = miscScript[0];
        if (first.frameRate)
            pendingFrameRate = first.frameRate;
        if (first.gain)
            gainInEffect(first.gain);
        miscScriptIndex = 0;
        return;
    }
    metaGain = analogGain;
    const ProjectorMiscScriptEntry& current = miscScript[miscScriptIndex];
    if (current.gain) {
        m_sensor->AnalogGainUpdate(current.gain);
        gainInEffect(current.gain);
    }
    const bool appliesNow = m_sensor->FrameRateChangeAppliesNow();
    if (appliesNow && pendingFrameRate)
        rateInEffect();
    metaFrameRate = static_cast<uint16_t>(frameRateInEffect ? frameRateInEffect : frameRate);
    metaFrameLength = m_sensor->FrameLengthLines();
    metaMiscPending = true;
    miscScriptIndex = (miscScriptIndex + 1) % static_cast<uint32_t>(miscScript.size());
    const ProjectorMiscScriptEntry& next = miscScript[miscScriptIndex];
    if (next.frameRate) {
        const uint32_t ceiling = m_sensor->MaxFrameRate();
        pendingFrameRate = m_sensor->FrameRateSet(static_cast<uint16_t>(
            next.frameRate < ceiling || ceiling == 0 ? next.frameRate : ceiling));
    }
    if (!appliesNow && pendingFrameRate)
        rateInEffect();
    if (projectorFlags & kPrintStart)
        CLogger::Print("TestMiscUpdate[%d] %x {%x %x} @%llu uS\n", miscScriptIndex,
                       pendingFrameRate, frameRateInEffect, analogGain,
                       static_cast<unsigned long long>(Now()));
}
