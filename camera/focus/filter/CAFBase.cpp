/*
 * Moves focus commands from a caller's thread into the filter's task and brings the handlers'
 * answers back. The public operations are thin packers: each picks a command id, lays out its
 * arguments and hands them to `Post`, which builds the frame, waits in `Cmd` and copies out the
 * reply. On the task's side `CmdProcessor` checks the frame, then either calls `RunCommand` at
 * once or stores the payload in `m_pending`, which `DataProcessor` empties at a trigger.
 * Operations that read an answer or pass an address go out as immediate, because a deferred one
 * returns to its caller before its handler has run.
 */
#include "camera/focus/filter/CAFBase.h"

#include <algorithm>
#include <cstring>

#include "camera/abi/statistics.h"
#include "camera/focus/filter/CAFFocusHint.h"
#include "kfx/core/log.h"

namespace {

// The first 16 bytes of every payload, written by `Post` and read back by `CmdProcessor`.
// Arguments start right behind it, so a change of its size moves the offset at which every handler
// finds its arguments.
struct sHeader {
    uint64_t channel;
    uint64_t immediate;
};
static_assert(sizeof(sHeader) == CAFBase::kHeaderBytes);

}  // namespace

CAFBase::CAFBase(const char* name, CObject* parent, int priority, size_t channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, 4, 2, 1) {}

// Arguments and reply share one area behind the header: the handler overwrites the request with
// its answer. A null `args` with a non-zero `argBytes` is sent as zeros, still counted in the
// length.
int CAFBase::Post(uint32_t id, uint64_t channel, bool immediate, const void* args, size_t argBytes,
                  void* reply, size_t replyBytes, int timeout) {
    // The larger of the two sizes counts, not their sum, because they overlap. A property read
    // with 8 bytes each way needs 16 + 8 = 24. A frame that cannot fit is refused before anything
    // is posted.
    if (kHeaderBytes + std::max(argBytes, replyBytes) > kCmdParamBytes)
        return kCmdQueueFull;
    sCIOObjectCmd frame{};
    frame.id = static_cast<int32_t>(id);
    const sHeader header{channel, immediate ? 1u : 0u};
    std::memcpy(frame.params, &header, kHeaderBytes);
    if (args && argBytes)
        std::memcpy(frame.params + kHeaderBytes, args, argBytes);
    // The length announced has to cover the reply as well: a Get sends no arguments, yet its
    // handler needs the room after the header to write into.
    frame.header = NextHeader(kHeaderBytes + std::max(argBytes, replyBytes));
    // The frame is the caller's: the post waits until the task has taken it, and a deferred
    // command keeps a copy of its own. A bounded wait posts a copy.
    const int rc = Cmd(&frame, timeout);
    // When the post itself fails, the caller's reply storage stays untouched.
    if (rc != 0)
        return rc;
    // The copy happens whatever the handler's status is, so after a refusal the storage holds
    // whatever the frame held. Callers must look at the return code before they use the value.
    if (reply && replyBytes)
        std::memcpy(reply, frame.params + kHeaderBytes, replyBytes);
    return frame.status;
}

// Runs in the filter's task. For an immediate command the return value is the handler's result;
// for a deferred one, 0 only says that it was queued.
unsigned long CAFBase::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                    void* params) {
    const auto fail = static_cast<unsigned long>(-1L);
    // The upper bound also protects the copy into `sPending::payload` below, which is exactly
    // `kCmdParamBytes` long; the lower one makes the header readable.
    if (id >= kCommandCount || params == nullptr || paramBytes < kHeaderBytes ||
        paramBytes > kCmdParamBytes)
        return fail;
    auto* payload = static_cast<uint8_t*>(params);
    sHeader header;
    std::memcpy(&header, payload, sizeof header);
    // The cast through `long` keeps the sign: a handler's -1 becomes the same all-ones value as
    // `fail`.
    if (header.immediate != 0)
        return static_cast<unsigned long>(
            static_cast<long>(RunCommand(static_cast<uint32_t>(id), payload, paramBytes)));
    // A deferred command that finds the queue full is refused, not reported as done.
    if (m_pendingCount >= kPendingDepth) {
        KFX_WARN("%s: deferred command %lu refused, %zu waiting", Name(), id, m_pendingCount);
        return fail;
    }
    sPending& p = m_pending[m_pendingCount++];
    p.id = static_cast<uint32_t>(id);
    p.bytes = static_cast<uint32_t>(paramBytes);
    // Only the payload's bytes are kept. An address inside it would not be followed, and the
    // storage it names could be gone by the next trigger.
    std::memcpy(p.payload, payload, paramBytes);
    return 0;
}

void CAFBase::DataProcessor(size_t, size_t size, void* data) {
    if (!IsTrigger(size, data))
        return;
    // The handlers' results are dropped here, as the callers have long returned. A command that
    // fails does not stop the ones queued after it.
    for (size_t i = 0; i < m_pendingCount; i++)
        RunCommand(m_pending[i].id, m_pending[i].payload, m_pending[i].bytes);
    m_pendingCount = 0;
}

int CAFBase::Reset(uint64_t channel, bool immediate) {
    return Post(kCmdReset, channel, immediate, nullptr, 0, nullptr, 0);
}

int CAFBase::UpdateSuspend(uint64_t channel, bool immediate) {
    return Post(kCmdUpdateSuspend, channel, immediate, nullptr, 0, nullptr, 0);
}

int CAFBase::UpdateResume(uint64_t channel, bool immediate) {
    return Post(kCmdUpdateResume, channel, immediate, nullptr, 0, nullptr, 0);
}

int CAFBase::WindowWeightSet(uint64_t channel, const uint8_t weights[16], bool immediate) {
    return Post(kCmdWindowWeightSet, channel, immediate, weights, kStatAFWindowCount, nullptr, 0);
}

int CAFBase::WindowWeightGet(uint64_t channel, uint8_t weights[16]) {
    return Post(kCmdWindowWeightGet, channel, true, nullptr, 0, weights, kStatAFWindowCount);
}

int CAFBase::OneShot(uint64_t channel, bool immediate) {
    return Post(kCmdOneShot, channel, immediate, nullptr, 0, nullptr, 0);
}

// The switch travels as one byte, 0 or 1, so the payload is 17 bytes long.
int CAFBase::PeakPredictEnable(uint64_t channel, bool enable, bool immediate) {
    const uint8_t on = enable ? 1 : 0;
    return Post(kCmdPeakPredictionEnable, channel, immediate, &on, 1, nullptr, 0);
}

int CAFBase::ManualPositionSet(uint64_t channel, uint32_t param, uint16_t position,
                               bool immediate) {
    const sManualPositionArgs args{param, position};
    return Post(kCmdManualPositionSet, channel, immediate, &args, sizeof args, nullptr, 0);
}

int CAFBase::PeakTrackingStart(uint64_t channel, uint32_t direction, uint32_t param,
                               bool immediate) {
    const sPeakTrackingArgs args{direction, param};
    return Post(kCmdPeakTrackingStart, channel, immediate, &args, sizeof args, nullptr, 0);
}

// There is no deferred form. The payload is two bytes, the switch and then the variant; a variant
// of 3, for example, is sent as 0.
int CAFBase::ContinuousFocusEnable(uint64_t channel, bool enable, uint8_t variant) {
    const uint8_t args[2] = {static_cast<uint8_t>(enable ? 1 : 0),
                             static_cast<uint8_t>(variant == 1 || variant == 2 ? variant : 0)};
    return Post(kCmdContinuousFocusEnable, channel, true, args, sizeof args, nullptr, 0);
}

int CAFBase::PropertyWrite(uint64_t channel, uint32_t id, uint32_t value, bool immediate) {
    const sPropertyArgs args{id, value};
    return Post(kCmdPropertyWrite, channel, immediate, &args, sizeof args, nullptr, 0);
}

// One record serves both ways: the id goes out with a value of 0, and the handler's record comes
// back over it. Reading into a local first keeps `*value` unchanged when the read is refused.
int CAFBase::PropertyRead(uint64_t channel, uint32_t id, uint32_t* value) {
    sPropertyArgs args{id, 0};
    const int rc = Post(kCmdPropertyRead, channel, true, &args, sizeof args, &args, sizeof args);
    if (rc == 0 && value)
        *value = args.value;
    return rc;
}

int CAFBase::NewCBAFStatsParamsSet(uint64_t channel, uint8_t enable, bool immediate) {
    return Post(kCmdNewCBAFStatsParamsSet, channel, immediate, &enable, 1, nullptr, 0);
}

int CAFBase::NewCBAFStatsParamsGet(uint64_t channel, uint8_t* enable) {
    return Post(kCmdNewCBAFStatsParamsGet, channel, true, nullptr, 0, enable, 1);
}

// A deferred call cannot report that the buffers were not to be had, since its handler's result is
// dropped; use `immediate` where the answer matters.
int CAFBase::AllocateAFHistoryBuffers(uint64_t channel, uint32_t count, bool immediate) {
    return Post(kCmdAllocateAFHistoryBuffers, channel, immediate, &count, sizeof count, nullptr, 0);
}

int CAFBase::SearchPositionGet(uint64_t channel, uint8_t positions[256], uint16_t* count) {
    // Immediate: the handler fills the caller's storage while the caller waits.
    const sSearchPositionArgs where{positions, count};
    return Post(kCmdSearchPositionGet, channel, true, &where, sizeof where, nullptr, 0);
}

int CAFBase::SearchPositionSet(uint64_t channel, const uint8_t* positions, uint16_t count) {
    const sSearchPositionSetArgs list{positions, count};
    return Post(kCmdSearchPositionSet, channel, true, &list, sizeof list, nullptr, 0);
}

int CAFBase::EarlyOutParamSet(uint64_t channel, const uint8_t params[kEarlyOutBytes],
                              bool immediate) {
    return Post(kCmdEarlyOutParamSet, channel, immediate, params, kEarlyOutBytes, nullptr, 0);
}

int CAFBase::EarlyOutParamGet(uint64_t channel, uint8_t params[kEarlyOutBytes]) {
    return Post(kCmdEarlyOutParamGet, channel, true, nullptr, 0, params, kEarlyOutBytes);
}

int CAFBase::NewCBAFSearchParamsSet(uint64_t channel, const uint8_t params[kNewSearchBytes],
                                    bool immediate) {
    return Post(kCmdNewCBAFSearchParamsSet, channel, immediate, params, kNewSearchBytes, nullptr,
                0);
}

int CAFBase::NewCBAFSearchParamsGet(uint64_t channel, uint8_t params[kNewSearchBytes]) {
    return Post(kCmdNewCBAFSearchParamsGet, channel, true, nullptr, 0, params, kNewSearchBytes);
}

int CAFBase::KaleidoParamsSet(uint64_t channel, uint8_t enable, bool immediate) {
    return Post(kCmdKaleidoParamsSet, channel, immediate, &enable, 1, nullptr, 0);
}

int CAFBase::KaleidoParamsGet(uint64_t channel, uint8_t* enable) {
    return Post(kCmdKaleidoParamsGet, channel, true, nullptr, 0, enable, 1);
}

int CAFBase::FocusPosOverride(uint64_t channel, uint16_t position, bool immediate) {
    return Post(kCmdFocusPosOverrideSet, channel, immediate, &position, sizeof position, nullptr,
                0);
}

int CAFBase::PeakTrackingEnable(uint64_t channel, bool enable, bool immediate) {
    const uint8_t on = enable ? 1 : 0;
    return Post(kCmdPeakTrackingEnable, channel, immediate, &on, 1, nullptr, 0);
}

int CAFBase::FocusModeSet(uint64_t channel, uint16_t mode, bool immediate) {
    return Post(kCmdFocusModeSet, channel, immediate, &mode, sizeof mode, nullptr, 0);
}

// `sizeof *mode` does not read through the pointer, and `Post` skips the copy for a null reply, so
// a null `mode` merely discards the answer.
int CAFBase::FocusModeGet(uint64_t channel, uint16_t* mode) {
    return Post(kCmdFocusModeGet, channel, true, nullptr, 0, mode, sizeof *mode);
}

int CAFBase::MatrixModeConfigSet(uint64_t channel, const sMatrixModeConfig& config,
                                 bool immediate) {
    return Post(kCmdMatrixModeConfigSet, channel, immediate, &config, sizeof config, nullptr, 0);
}

int CAFBase::MatrixModeConfigGet(uint64_t channel, sMatrixModeConfig* config) {
    return Post(kCmdMatrixModeConfigGet, channel, true, nullptr, 0, config, sizeof *config);
}

int CAFBase::PDAFEnable(uint64_t channel, bool enable) {
    const uint8_t on = enable ? 1 : 0;
    return Post(kCmdPDAFEnable, channel, true, &on, 1, nullptr, 0);
}

int CAFBase::FocusMultiCamBehaviorSet(uint64_t channel, uint32_t behavior) {
    return Post(kCmdFocusMultiCamBehaviorSet, channel, true, &behavior, sizeof behavior, nullptr,
                0);
}

// What is sent is the pointer itself, hence `&table` and `sizeof table`, not the table's contents.
int CAFBase::FocusPeakTrackingSpeedTableSet(uint64_t channel,
                                            const sFocusPeakTrackingSpeedTable* table) {
    return Post(kCmdFocusPeakTrackingSpeedTableSet, channel, true, &table, sizeof table, nullptr,
                0);
}

int CAFBase::FocusNowHintFWParamsSet(uint64_t channel, bool on, bool immediate) {
    const uint8_t value = on ? 1 : 0;
    return Post(kCmdFocusNowHintFWSet, channel, immediate, &value, 1, nullptr, 0);
}

int CAFBase::FocusRangeRestrictionModeSet(uint64_t channel, uint8_t mode, bool immediate) {
    return Post(kCmdFocusRangeRestrictionModeSet, channel, immediate, &mode, 1, nullptr, 0);
}

int CAFBase::FocusHint(uint64_t channel) {
    return Post(kCmdFocusHint, channel, true, nullptr, 0, nullptr, 0);
}

int CAFBase::FocusNow(uint64_t channel, const void* params, size_t bytes) {
    // The record is copied into the frame: the filter keeps no address of the host's.
    if (params == nullptr || bytes < sizeof(sFocusNowParams))
        return -1;
    return Post(kCmdFocusNow, channel, true, params, sizeof(sFocusNowParams), nullptr, 0);
}

// The two-byte record goes out with the camera choice and comes back with the answer in its first
// byte. `*advice` is written only on success.
int CAFBase::FocusNowHintPreFlashFWGet(uint64_t channel, bool multiCamFlash, uint8_t* advice) {
    sPreFlashAdviceArgs args{0, static_cast<uint8_t>(multiCamFlash ? 1 : 0)};
    const int rc =
        Post(kCmdFocusNowHintPreFlashFWGet, channel, true, &args, sizeof args, &args, sizeof args);
    if (rc == 0 && advice)
        *advice = args.advice;
    return rc;
}

int CAFBase::MatrixModeDebugGet(uint64_t channel, sMatrixModeDebugArgs* where) {
    // Immediate: the engine writes the caller's arrays while the caller waits.
    if (where == nullptr)
        return -1;
    // The whole record is copied back over `*where`, its five addresses included, so the handler
    // must leave those in the frame as they came.
    return Post(kCmdMatrixModeDebugGet, channel, true, where, sizeof *where, where, sizeof *where);
}

int CAFBase::ScanHistoryGet(uint64_t channel, uint32_t* count, uint16_t positions[256],
                            sCIspAFScoreHistory* histories) {
    const sScanHistoryArgs where{count, positions, histories};
    return Post(kCmdScanHistoryGet, channel, true, &where, sizeof where, nullptr, 0);
}

// Passes the caller's own `timeout` on to `Post`, where the other operations wait without limit.
// It expects no reply bytes, so nothing is lost when a bounded wait posts a copy of the frame.
int CAFBase::FocusAndSuspendForBracket(uint64_t channel, bool waitForSlave, int timeout) {
    const uint8_t wait = waitForSlave ? 1 : 0;
    return Post(kCmdFocusAndSuspendForBracket, channel, true, &wait, 1, nullptr, 0, timeout);
}

int CAFBase::FocusAndSuspendForBracketParams(uint64_t channel, uint32_t settleUs) {
    return Post(kCmdFocusAndSuspendForBracketParams, channel, true, &settleUs, sizeof settleUs,
                nullptr, 0);
}

// The answer is copied straight into the caller's variable, even when the handler refuses, unlike
// `PropertyRead`; the value counts only if the call returned 0.
int CAFBase::FocusSlavePosGet(uint64_t channel, int32_t* position) {
    return Post(kCmdFocusSlavePosGet, channel, true, nullptr, 0, position, sizeof *position);
}

int CAFBase::FocusSlaveDistGet(uint64_t channel, int32_t* distance) {
    return Post(kCmdFocusSlaveDistGet, channel, true, nullptr, 0, distance, sizeof *distance);
}

int CAFBase::FocusNowHintFWParamsGet(uint64_t channel, uint8_t* on) {
    return Post(kCmdFocusNowHintFWGet, channel, true, nullptr, 0, on, 1);
}

int CAFBase::FocusRangeRestrictionModeGet(uint64_t channel, uint8_t* mode) {
    return Post(kCmdFocusRangeRestrictionModeGet, channel, true, nullptr, 0, mode, 1);
}
