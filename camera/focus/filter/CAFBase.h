#pragma once

// The command side of the focus filter. Callers outside the filter's task reach a channel's focus
// only through these operations: each packs its arguments into a command frame, posts it to the
// filter's task and waits until the task has taken it. A command frame's payload starts with the
// channel (u64) and `immediate` (u8 in a u64 slot): 1 runs the handler when the task takes the
// frame, 0 queues it until the next trigger message, which runs the queued commands of every
// channel in the order they came, before the frame it announces.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

struct sFocusPeakTrackingSpeedTable;
struct sCIspAFScoreHistory;

class CAFBase : public CMultiFilter {
public:
    static constexpr size_t kHeaderBytes = 16;
    static constexpr size_t kPendingDepth = 16;
    static constexpr uint32_t kCommandCount = 45;
    // Command ids (the filter's handler table is in id order).
    enum eCmd : uint32_t {
        kCmdReset = 0,
        kCmdUpdateSuspend = 1,
        kCmdUpdateResume = 2,
        kCmdWindowWeightSet = 5,
        kCmdWindowWeightGet = 6,
        kCmdOneShot = 11,
        kCmdPeakPredictionEnable = 12,
        kCmdManualPositionSet = 13,
        kCmdPropertyWrite = 3,
        kCmdPropertyRead = 4,
        kCmdSearchPositionSet = 7,
        kCmdSearchPositionGet = 8,
        kCmdEarlyOutParamSet = 9,
        kCmdEarlyOutParamGet = 10,
        kCmdFocusNowHintFWSet = 14,
        kCmdFocusNowHintFWGet = 15,
        kCmdNewCBAFStatsParamsSet = 16,
        kCmdNewCBAFStatsParamsGet = 17,
        kCmdNewCBAFSearchParamsSet = 18,
        kCmdNewCBAFSearchParamsGet = 19,
        kCmdKaleidoParamsSet = 20,
        kCmdKaleidoParamsGet = 21,
        kCmdFocusRangeRestrictionModeSet = 22,
        kCmdFocusRangeRestrictionModeGet = 23,
        kCmdFocusNowHintPreFlashFWGet = 24,
        kCmdAllocateAFHistoryBuffers = 25,
        kCmdFocusPosOverrideSet = 26,
        kCmdPeakTrackingEnable = 27,
        kCmdPeakTrackingStart = 28,
        kCmdFocusModeSet = 29,
        kCmdFocusModeGet = 30,
        kCmdMatrixModeConfigSet = 31,
        kCmdMatrixModeConfigGet = 32,
        kCmdMatrixModeDebugGet = 33,
        kCmdScanHistoryGet = 34,
        kCmdContinuousFocusEnable = 35,
        kCmdPDAFEnable = 36,
        kCmdFocusHint = 37,
        kCmdFocusAndSuspendForBracket = 38,
        kCmdFocusAndSuspendForBracketParams = 39,
        kCmdFocusNow = 40,
        kCmdFocusSlavePosGet = 41,
        kCmdFocusSlaveDistGet = 42,
        kCmdFocusMultiCamBehaviorSet = 43,
        kCmdFocusPeakTrackingSpeedTableSet = 44,
    };
    // The arguments that follow a command's header, by command. The switches and modes of one
    // byte, the window weights (one byte a window) and the focus-now record need none of these.
    struct [[gnu::packed]] sManualPositionArgs {
        uint32_t param;
        uint16_t position;
    };
    struct sPeakTrackingArgs {
        uint32_t direction;
        uint32_t param;
    };
    struct sPropertyArgs {
        uint32_t property;
        uint32_t value;  // written, or read back
    };
    // The caller's list (256 bytes) and count, alive while it waits for the answer.
    struct sSearchPositionArgs {
        uint8_t* positions;
        uint16_t* count;
    };
    // A list to take: its address and count, read while the caller waits.
    struct sSearchPositionSetArgs {
        const uint8_t* positions;
        uint16_t count;
    };
    static constexpr size_t kEarlyOutBytes = 4;
    // The new search switches, in this order: search, peak tracking, jitter, hint tuning, tiles.
    static constexpr size_t kNewSearchBytes = 5;
    // The matrix mode's percentile, early-out drop count and ratio, least contrast and default
    // position.
    struct sMatrixModeConfig {
        uint16_t percentile;
        uint16_t dropCount;
        uint16_t dropRatio;
        uint16_t minContrast;
        uint16_t defaultPosition;
    };
    // The matrix mode's last selection: where the engine writes each array, alive while the
    // caller waits; the three counts come back in the frame.
    struct sMatrixModeDebugArgs {
        uint32_t* windowPosition;  // 16
        uint8_t* windowWeight;     // 16
        uint8_t* windowIndex;      // 16
        uint16_t* scanPositions;   // 20
        uint64_t* windowScores;    // 320
        uint16_t selectedPosition;
        uint16_t windowCount;
        uint16_t positionCount;
    };
    // The search history: its count, positions (256) and the windows' score histories (16).
    struct sScanHistoryArgs {
        uint32_t* count;
        uint16_t* positions;
        sCIspAFScoreHistory* histories;
    };
    // Pre-flash focus advice: the answer, then whether the flash waits for both cameras.
    struct sPreFlashAdviceArgs {
        uint8_t advice;
        uint8_t multiCamFlash;
    };
    // Property ids of the focus filter.
    enum eProp : uint32_t {
        kPropSlaveRangeFromMaster = 6,
        kPropSlaveAfterMaster = 7,
        kPropContinuousFocusMode = 1793,
        kPropTrackParam = 1794,
        kPropPdafEnable = 1795,
        kPropPdafStepParam = 1805,
        kPropPdafAbortDistance = 1806,
        kPropFocusAndSuspend = 1809,
        kPropFocusSuspendEnd = 1810,
        kPropInfo = 1812,
        kPropOneShotViaRefocus = 1816,
        kPropOneShotKeepsCaf = 1817,
        kPropSlaveRangeValid = 1831,
        kPropSlaveFocusPosition = 1833,
        kPropSlaveObjectDistance = 1834,
        kPropMultiCamFocus = 1835,
        kPropMultiCamBehavior = 1842,
        kPropReportMultiCamBusy = 1843,
        kPropFocusRoiDisplay = 1844,
        kPropHintStartedScan = 1847,  // Read only: a started channel runs a scan it began itself.
        kPropPreFlashHint = 1856,
        kPropFocusNowHintFW = 1857,
        kPropRangeRestriction = 1858,
        kPropNewCBAFSearch = 1859,
        kPropNewPeakTracking = 1860,
        kPropNewJitter = 1861,
        kPropNewHintTuning = 1862,
        kPropAfTiles = 1863,
        kPropBlurMStats = 1864,
        kPropHintVariant = 1865,
        kPropDigitalFlashRule = 1866,
        kPropAfDebug = 1869,
        kPropKaleidoEnable = 1888,
        kPropHoldRequest = 1846,
        kPropMultiCamIndependent = 1848,
        kPropNewCBAFStats = 1849,
    };

    CAFBase(const char* name, CObject* parent, int priority, size_t channelCount);

    // 0 when the task took the frame (and, for an immediate command, the handler succeeded);
    // otherwise the post's failure or the handler's refusal.
    int Reset(uint64_t channel, bool immediate);
    int UpdateSuspend(uint64_t channel, bool immediate);
    int UpdateResume(uint64_t channel, bool immediate);
    int WindowWeightSet(uint64_t channel, const uint8_t weights[16], bool immediate);
    int WindowWeightGet(uint64_t channel, uint8_t weights[16]);
    int OneShot(uint64_t channel, bool immediate);
    int PeakPredictEnable(uint64_t channel, bool enable, bool immediate);
    int ManualPositionSet(uint64_t channel, uint32_t param, uint16_t position, bool immediate);
    int PeakTrackingStart(uint64_t channel, uint32_t direction, uint32_t param, bool immediate);
    // `variant` is the host's continuous-focus variant byte: 1 and 2 are kept, anything else
    // is the first variant, 0.
    int ContinuousFocusEnable(uint64_t channel, bool enable, uint8_t variant = 0);
    int PropertyWrite(uint64_t channel, uint32_t id, uint32_t value, bool immediate);
    // Refused for an id the filter does not answer.
    int PropertyRead(uint64_t channel, uint32_t id, uint32_t* value);
    // The engine's list of single-shot positions (256 bytes) and their count.
    int SearchPositionGet(uint64_t channel, uint8_t positions[256], uint16_t* count);
    // Runs while the caller waits: the filter keeps a copy of the list, never its address.
    int SearchPositionSet(uint64_t channel, const uint8_t* positions, uint16_t count);
    int EarlyOutParamSet(uint64_t channel, const uint8_t params[kEarlyOutBytes], bool immediate);
    int EarlyOutParamGet(uint64_t channel, uint8_t params[kEarlyOutBytes]);
    int NewCBAFSearchParamsSet(uint64_t channel, const uint8_t params[kNewSearchBytes],
                               bool immediate);
    int NewCBAFSearchParamsGet(uint64_t channel, uint8_t params[kNewSearchBytes]);
    int KaleidoParamsSet(uint64_t channel, uint8_t enable, bool immediate);
    int KaleidoParamsGet(uint64_t channel, uint8_t* enable);
    int FocusPosOverride(uint64_t channel, uint16_t position, bool immediate);
    int PeakTrackingEnable(uint64_t channel, bool enable, bool immediate);
    int FocusModeSet(uint64_t channel, uint16_t mode, bool immediate);
    int FocusModeGet(uint64_t channel, uint16_t* mode);
    int MatrixModeConfigSet(uint64_t channel, const sMatrixModeConfig& config, bool immediate);
    int MatrixModeConfigGet(uint64_t channel, sMatrixModeConfig* config);
    int PDAFEnable(uint64_t channel, bool enable);
    int FocusMultiCamBehaviorSet(uint64_t channel, uint32_t behavior);
    // The engine keeps the table's address: it must outlive the channel's use of it, as the
    // sensor tuning's tables do.
    int FocusPeakTrackingSpeedTableSet(uint64_t channel, const sFocusPeakTrackingSpeedTable* table);
    int FocusNowHintFWParamsSet(uint64_t channel, bool on, bool immediate);
    int FocusNowHintFWParamsGet(uint64_t channel, uint8_t* on);
    int FocusRangeRestrictionModeSet(uint64_t channel, uint8_t mode, bool immediate);
    int FocusRangeRestrictionModeGet(uint64_t channel, uint8_t* mode);
    // The new-statistics switch (one byte, non-zero on) and its read-back.
    int NewCBAFStatsParamsSet(uint64_t channel, uint8_t enable, bool immediate);
    int NewCBAFStatsParamsGet(uint64_t channel, uint8_t* enable);
    // The channel's extended focus histories: `count` 0 gives them back. Refused when they could
    // not be had, the channel then keeping none.
    int AllocateAFHistoryBuffers(uint64_t channel, uint32_t count, bool immediate);
    int FocusHint(uint64_t channel);
    // `params` is the host's 44-byte focus-now record.
    int FocusNow(uint64_t channel, const void* params, size_t bytes);
    // Whether a pre-flash needs a focus scan (1) or not (0); `multiCamFlash` makes the flash wait
    // for the partner camera's advice too.
    int FocusNowHintPreFlashFWGet(uint64_t channel, bool multiCamFlash, uint8_t* advice);
    // The matrix mode's last selection, written into the caller's arrays while it waits.
    int MatrixModeDebugGet(uint64_t channel, sMatrixModeDebugArgs* where);
    // The last search: up to 256 positions and every window's score history (16 of them).
    int ScanHistoryGet(uint64_t channel, uint32_t* count, uint16_t positions[256],
                       sCIspAFScoreHistory* histories);
    // Holds the caller until the focus of the bracket's channels has settled (or a channel
    // stops); `waitForSlave` waits for every channel with focus histories. `timeout` (ticks)
    // bounds the wait; the frame is then the filter's copy. Refused when no channel streams.
    int FocusAndSuspendForBracket(uint64_t channel, bool waitForSlave,
                                  int timeout = kfx::os::kWaitForever);
    // How long the lens must rest before a bracket's focus counts as settled, microseconds.
    int FocusAndSuspendForBracketParams(uint64_t channel, uint32_t settleUs);
    // The slave camera's focus position (millimetres in 1/256) and object distance
    // (centimetres in 1/256).
    int FocusSlavePosGet(uint64_t channel, int32_t* position);
    int FocusSlaveDistGet(uint64_t channel, int32_t* distance);

    size_t PendingCommands() const { return m_pendingCount; }

protected:
    // A command's handler, in the filter's task: 0 or a refusal. `payload` is the frame's
    // parameters (the header, then the arguments), `bytes` their length; a Get writes its answer
    // after the header.
    virtual int RunCommand(uint32_t id, uint8_t* payload, size_t bytes) = 0;
    // A trigger message releases every deferred command, of every channel, in the order they
    // came, before the trigger's frame is processed; any other data message is ignored.
    void DataProcessor(size_t input, size_t size, void* data) override;

    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

    uint8_t updateSuspended = 0;

private:
    int Post(uint32_t id, uint64_t channel, bool immediate, const void* args, size_t argBytes,
             void* reply, size_t replyBytes, int timeout = kfx::os::kWaitForever);

    struct sPending {
        uint32_t id;
        uint32_t bytes;
        uint8_t payload[kCmdParamBytes];
    };
    sPending m_pending[kPendingDepth] = {};
    size_t m_pendingCount = 0;
};
static_assert(sizeof(CAFBase::sManualPositionArgs) == 6 &&
              offsetof(CAFBase::sManualPositionArgs, position) == 4);
static_assert(sizeof(CAFBase::sMatrixModeConfig) == 10);
static_assert(sizeof(CAFBase::sPeakTrackingArgs) == 8 && sizeof(CAFBase::sPropertyArgs) == 8);
