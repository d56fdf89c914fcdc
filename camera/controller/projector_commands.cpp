/*
 * Serves the host's projector commands by turning each record into a call on the channel's
 * capture. The mode table has 64 entries, and the commands write an entry's parameters or
 * attributes, set a sequence of mode indices with their patterns, switch the light, or read back
 * temperature, specification and usage. Without a capture a command answers -1, yet the read
 * commands still fill their record and set the reply length, so the host has to go by the status.
 */
#include "camera/controller/projector_commands.h"

#include <cstring>

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/module_device_commands.h"
#include "camera/records/illumination.h"
#include "camera/records/projector.h"
#include "kfx/core/CLogger.h"

namespace projector_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint32_t kModes = 64;
// Equal to the table's size, so the end mark is the first index that names no entry.
constexpr uint32_t kSequenceEnd = 64;
// The two flags tell the kinds of table write apart: the parameter commands set bit 30 and
// `LutAttrSet` sets bit 31.
constexpr uint32_t kParameters = 1u << 30;
constexpr uint32_t kAttributesOnly = 1u << 31;
constexpr uint16_t kUnsetCurrent = 0xffff;
constexpr uint32_t kKeepWord = 0xffffffffu;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

CICBase* CaptureOf(CIspController& c, const sCIspControllerCmdHdrCh& hdr) {
    return c.Capture(hdr.channel);
}

// A sequence's mode indices end at the first past the table; a repeat list or an index list
// that names an entry past the table before that end is the host's mistake, refused whole.
bool SequenceFits(const uint16_t* index, size_t n) {
    // With indices 5, 9, 64, 200 the 64 ends the list, so 200 is not looked at. With 5, 70, 64 the
    // 70 comes first and the list is refused. A list with no index past the table is accepted.
    for (size_t i = 0; i < n; ++i)
        if (index[i] >= kModes)
            return index[i] == kSequenceEnd;
    return true;
}

// Each caller passes two arrays of 64 entries, even when the host's record holds only sixteen.
int Sequence(CIspController& c, const sCIspControllerCmdHdrCh& hdr, uint16_t* index,
             uint16_t* pattern) {
    CICBase* capture = CaptureOf(c, hdr);
    return capture ? capture->ProjectorSequenceSet(hdr.channel, index, pattern) : kRefused;
}

// Degrees C as the host reads them: x 100, truncated.
uint32_t Centi(uint32_t bits) {
    // The reading arrives as the bit pattern of a float, so it is copied into one and not
    // converted.
    float degrees;
    std::memcpy(&degrees, &bits, sizeof degrees);
    const float v = degrees * 100.0f;
    // Only NaN differs from itself. It is answered as 0 because its conversion to an integer is
    // undefined.
    if (!(v == v))
        return 0;
    // Converting a float outside the range of int32_t is undefined, so both ends are clamped
    // first, infinities included. 2147483520 is the largest float below 2^31.
    if (v >= 2147483520.0f)
        return 0x7fffffffu;
    if (v <= -2147483648.0f)
        return 0x80000000u;
    // 36.5 becomes 3650, and 25.129 becomes 2512. Going through the signed type keeps negative
    // values in two's complement: -5.5 becomes -550, or 0xfffffdda.
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

}  // namespace

// The focus filter hears whether the projector is lit (its property 0x749: 1 after a switch-on,
// 0 after a switch-off), whatever the command's result.

int TypeSelect(CIspController& c, sCIspCmdChLedPair& r, uint32_t, uint32_t*) {
    // The host's projector types 3 and 4 are the strobe kinds 4 and 5.
    const uint16_t type = r.first == 3 ? 4 : r.first == 4 ? 5 : r.first;
    // The log shows the type after the mapping, so a host type of 3 appears as 4. Types other than
    // 3 and 4 pass unchanged.
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->LEDParmsSet(r.hdr.channel, type, r.second) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Projector Sel  [Type %u, Param %u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), type, r.second, Outcome(status));
    return status;
}

int On(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->LEDTorchSet(r.hdr.channel, r.value) : kRefused;
    // Told after the switch, and also when there is no capture. The result of this call does not
    // enter the command's status.
    module_device_commands::FocusHearsTheLight(c, r.hdr.channel, true);
    return status;
}

int Off(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // The record's value is not used here, as switching off needs only the channel.
    const int status = capture ? capture->LEDTurnOff(r.hdr.channel) : kRefused;
    module_device_commands::FocusHearsTheLight(c, r.hdr.channel, false);
    return status;
}

int TemperatureGet(CIspController& c, sCIspCmdChProjectorTemperature& r, uint32_t,
                   uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // Starts at zero, so the reply without a capture is seven zeros and not leftover stack
    // contents.
    sCICProjectorTemp t{};
    const int status = capture ? capture->ProjectorTemperatureGet(r.hdr.channel, &t) : kRefused;
    // The host's order: idle, active and standby NTC, idle, active and standby die, monitor.
    constexpr int kOrder[7] = {1, 2, 0, 4, 5, 3, 6};
    float shown[7];
    for (int k = 0; k < 7; ++k) {
        // Slot k of the reply takes reading `kOrder[k]`: slot 0 comes from reading 1, and slot 2
        // from reading 0. `shown` keeps the same readings as unscaled floats for the log.
        r.centiDegrees[k] = Centi(t.reading[kOrder[k]]);
        std::memcpy(&shown[k], &t.reading[kOrder[k]], sizeof(float));
    }
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = 0x%x {%f, %f, %f, %f, %f, %f} %f, %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), static_cast<double>(shown[0]),
                   static_cast<double>(shown[1]), static_cast<double>(shown[2]),
                   static_cast<double>(shown[3]), static_cast<double>(shown[4]),
                   static_cast<double>(shown[5]), static_cast<double>(shown[6]), Outcome(status));
    return status;
}

int ParamsSet(CIspController& c, sCIspCmdChProjectorParams& r, uint32_t, uint32_t*) {
    constexpr uint8_t kFloodMode = 3;
    ProjectorMode mode{};
    mode.flags = kParameters;
    // For a table write this field carries the number of the entry, as in `LutEntrySet`. Flood
    // mode therefore writes entry 1, and each other mode writes entry 0.
    mode.pulseWidth = r.mode == kFloodMode ? 1 : 0;
    const uint16_t currents[3] = {r.lowCurrent, r.highCurrent, r.floodCurrent};
    for (int g = 0; g < 3; ++g) {
        const uint16_t mA = currents[g];
        // 0 and 0xffff both stand for no current given and become the 32-bit keep word, while a
        // current of 1200 is passed as it is. Delay and width are the same for all three groups.
        mode.group[g].current = mA == 0 || mA == kUnsetCurrent ? kKeepWord : mA;
        mode.group[g].delay = r.delay;
        mode.group[g].width = r.pulseWidth;
    }
    // The host's record has no values for the last two groups, so all their words are the keep
    // word. Left at zero, they would be passed on as real values.
    for (int g = 3; g < 5; ++g)
        mode.group[g] = {kKeepWord, kKeepWord, kKeepWord};
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->ProjectorLUTSet(r.hdr.channel, &mode, 0) : kRefused;
    CLogger::Print(
        "[%s] CH = 0x%x   Projector Params  [mode %d, low %u, high %u, flood %u, delay "
        "%d, width %d] %s\n",
        c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), r.mode, r.lowCurrent, r.highCurrent,
        r.floodCurrent, r.delay, r.pulseWidth, Outcome(status));
    return status;
}

int PatternSet16(CIspController& c, sCIspCmdChProjectorPattern16& r, uint32_t, uint32_t*) {
    uint16_t index[kModes];
    uint16_t pattern[kModes] = {};
    // Entry i runs mode i, so the indices stay below 64 and all 64 steps are in use. Patterns past
    // those the host sent stay zero.
    for (uint32_t i = 0; i < kModes; ++i)
        index[i] = static_cast<uint16_t>(i);
    std::memcpy(pattern, r.pattern, sizeof r.pattern);
    const int status = Sequence(c, r.hdr, index, pattern);
    CLogger::Print("[%s] CH = 0x%x Projector Pattern  [%u, %u, %u, %u, %u, %u, %u, %u] %s\n",
                   c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), pattern[0], pattern[1],
                   pattern[2], pattern[3], pattern[4], pattern[5], pattern[6], pattern[7],
                   Outcome(status));
    return status;
}

int LutEntrySet(CIspController& c, sCIspCmdChProjectorLutEntry& r, uint32_t, uint32_t*) {
    // An entry past the table would be dropped by the capture and answered as done.
    if (r.entry >= kModes)
        return kRefused;
    ProjectorMode mode{};
    mode.flags = kParameters;
    mode.pulseWidth = r.entry;
    // The five groups are taken as the host gives them. A current of 0 is passed on as 0 here,
    // where `ParamsSet` would replace it.
    for (int g = 0; g < 5; ++g)
        mode.group[g] = {r.current[g], r.delay[g], r.pulseWidth[g]};
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->ProjectorLUTSet(r.hdr.channel, &mode, 0) : kRefused;
    CLogger::Print(
        "[%s] CH = 0x%x   Projector Mode %d, [curr %u, dly %d, pulse %d], [%d, %d, %d], "
        "[%d, %d, %d] %s\n",
        c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), r.entry, r.current[0], r.delay[0],
        r.pulseWidth[0], r.current[1], r.delay[1], r.pulseWidth[1], r.current[2], r.delay[2],
        r.pulseWidth[2], Outcome(status));
    return status;
}

int LutAttrSet(CIspController& c, sCIspCmdChProjectorLutAttr& r, uint32_t, uint32_t*) {
    if (r.entry >= kModes)
        return kRefused;
    ProjectorMode mode{};
    mode.pulseWidth = r.entry;
    // Three attribute codes each choose their own bits: 0x20000 gives 0x8000a000. Each other code
    // sends the attribute flag with no bits besides, and is not refused. The repeat count travels
    // as a separate argument.
    switch (r.attribute) {
    case 0x10000:
        mode.flags = kAttributesOnly | 0xc000;
        break;
    case 0x20000:
        mode.flags = kAttributesOnly | 0xa000;
        break;
    case 0x40000:
        mode.flags = kAttributesOnly | 0x9000;
        break;
    default:
        mode.flags = kAttributesOnly;
        break;
    }
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status =
        capture ? capture->ProjectorLUTSet(r.hdr.channel, &mode, r.repeat) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Projector Entry %d repeat %d times, attr %u %s\n",
                   c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), r.entry, r.repeat,
                   r.attribute, Outcome(status));
    return status;
}

int SpecGet(CIspController& c, sCIspCmdChProjectorSpec& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    uint16_t type = 0, hwVersion = 0, build = 0;
    uint32_t maxCurrent[5] = {}, patternCurrent[5] = {}, timing[5] = {};
    // The outputs start at zero and are copied into the record whatever the status. A refused
    // command therefore answers the fixed version with zeros after it.
    const int status = capture
                           ? capture->ProjectorSpecGet(r.hdr.channel, &type, &hwVersion, maxCurrent,
                                                       patternCurrent, timing, &build)
                           : kRefused;
    r.version = 4097;
    r.hwVersion = hwVersion;
    std::memcpy(r.maxCurrent, maxCurrent, sizeof maxCurrent);
    std::memcpy(r.patternCurrent, patternCurrent, sizeof patternCurrent);
    std::memcpy(r.timing, timing, sizeof timing);
    r.moduleBuild = build;
    r.type = type;
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = 0x%x   Projector Spec Get v%x c%x %u [%u, %u, %u, %u], %s\n",
                   c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), hwVersion, type, build,
                   maxCurrent[0], maxCurrent[1], maxCurrent[2], timing[2], Outcome(status));
    return status;
}

int ForceOff(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->ProjectorForceOff(r.hdr.channel) : kRefused;
}

int SequenceSet16(CIspController& c, sCIspCmdChProjectorSequence16& r, uint32_t, uint32_t*) {
    // Zero is itself a valid mode index, so the 48 entries past the host's sixteen would run as
    // mode 0 if the end mark were not set below. An end mark of the host's own among the sixteen
    // stops the sequence earlier.
    uint16_t index[kModes] = {};
    uint16_t pattern[kModes] = {};
    std::memcpy(index, r.index, sizeof r.index);
    std::memcpy(pattern, r.pattern, sizeof r.pattern);
    if (!SequenceFits(index, 16))
        return kRefused;
    // The host's sixteen steps end the sequence; the capture stops at the first index past it.
    index[16] = static_cast<uint16_t>(kSequenceEnd);
    const int status = Sequence(c, r.hdr, index, pattern);
    CLogger::Print(
        "[%s] CH = 0x%x Projector Sequence  [%u, %u], [%u, %u], [%u, %u], [%u, %u] "
        "%s\n",
        c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), index[0], pattern[0], index[1],
        pattern[1], index[2], pattern[2], index[3], pattern[3], Outcome(status));
    return status;
}

int AllowOn(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->ProjectorAllowOn(r.hdr.channel) : kRefused;
}

int WatchdogSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->ProjectorWDTSet(r.hdr.channel, r.value) : kRefused;
}

int Request(CIspController& c, sCIspCmdChProjectorRequest& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // The safety query answers seven words through the third; the host's frame has room for
    // the first of them.
    uint32_t first = r.answer[0];
    // The three answer words go both ways: the host's values are passed in and what the capture
    // leaves in them is sent back. Without a capture the host gets its own words again.
    uint32_t second = r.answer[1];
    uint32_t third[7] = {r.answer[2]};
    const int status = capture ? capture->ProjectorRequest(r.hdr.channel, r.request, r.argument,
                                                           &first, &second, third, 12)
                               : kRefused;
    r.answer[0] = first;
    r.answer[1] = second;
    r.answer[2] = third[0];
    *replyLength = sizeof r;
    return status;
}

int PatternSet64(CIspController& c, sCIspCmdChProjectorPattern64& r, uint32_t, uint32_t*) {
    uint16_t index[kModes];
    uint16_t pattern[kModes];
    for (uint32_t i = 0; i < kModes; ++i)
        index[i] = static_cast<uint16_t>(i);
    // The host's record fills the whole array, so it needs no zeroing first as in `PatternSet16`.
    std::memcpy(pattern, r.pattern, sizeof pattern);
    return Sequence(c, r.hdr, index, pattern);
}

int SequenceSet64(CIspController& c, sCIspCmdChProjectorSequence64& r, uint32_t, uint32_t*) {
    uint16_t index[kModes];
    uint16_t pattern[kModes];
    std::memcpy(index, r.index, sizeof index);
    std::memcpy(pattern, r.pattern, sizeof pattern);
    // All 64 entries are checked, and no end mark is added: a list without one uses the full
    // table.
    if (!SequenceFits(index, kModes))
        return kRefused;
    const int status = Sequence(c, r.hdr, index, pattern);
    CLogger::Print(
        "[%s] CH = 0x%x Projector Sequence  [%u, %u], [%u, %u], [%u, %u], [%u, %u] "
        "%s\n",
        c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), index[0], pattern[0], index[1],
        pattern[1], index[2], pattern[2], index[3], pattern[3], Outcome(status));
    return status;
}

int UsageGet(CIspController& c, sCIspCmdChProjectorUsage& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    sProjectorUsage usage{};
    const int status = capture ? capture->ProjectorUsageGet(r.hdr.channel, &usage) : kRefused;
    r.version = 1;
    r.reserved14 = 0;
    // The usage is copied as one block, so the numbered words in the log below follow the order of
    // the fields in `sProjectorUsage`.
    std::memcpy(r.word, &usage, sizeof usage);
    *replyLength = sizeof r;
    CLogger::Print(
        "[%s] CH = 0x%x   Projector Usage Get dh %d dl %d sh %d sl %d, fl %d, pa %d, pb "
        "%d, sd %d, cd {%d %d %d %d} %s\n",
        c.ChannelsName(), static_cast<unsigned>(r.hdr.channel), r.word[0], r.word[1], r.word[2],
        r.word[3], r.word[4], r.word[5], r.word[6], r.word[7], r.word[8], r.word[9], r.word[10],
        r.word[11], Outcome(status));
    return status;
}

int OtpPageSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->ProjectorChangeOTPPage(r.hdr.channel, r.value) : kRefused;
}

int TestModeSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // Any non-zero byte switches the test mode on.
    return capture ? capture->ProjectorEnableTestMode(r.hdr.channel, r.value != 0) : kRefused;
}

}  // namespace projector_commands
