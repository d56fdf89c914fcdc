#pragma once

// The fields of the host's large shared regions that the firmware uses: the control region, the
// status region, the configuration block and the power-status block. Each is host memory; the
// firmware reads and writes the fields in place (the configuration block is copied once).

#include <cstdint>

#include "gpu/abi/field.h"

namespace raster::abi {

// ---- Control region (address in sInitData::controlRegion) ----
namespace control {
// Fourteen pairs {ring header, entry array}: the twelve submission rings (priority p, type t at
// p * 0x30 + t * 0x10), the device-control ring and the firmware event ring.
constexpr uint32_t kRingTable = 0x000;
constexpr uint32_t SubmissionRing(uint32_t priority, uint32_t type) {
    return priority * 0x30 + type * 0x10;
}
constexpr uint32_t kDeviceControlRing = 0x0C0;
constexpr uint32_t kEventRing = 0x0D0;
constexpr HostField<uint64_t> kLogHeaders{0x0E0};
constexpr HostField<uint64_t> kLogEntries{0x0E8};
constexpr HostField<uint64_t> kTraceHeader{0x0F0};
constexpr HostField<uint64_t> kTraceEntries{0x0F8};
constexpr HostField<uint64_t> kStatisticsHeader{0x100};
constexpr HostField<uint64_t> kStatisticsEntries{0x108};
constexpr HostField<uint64_t> kClassBlock[3] = {{0x170}, {0x178}, {0x180}};  // TA, 3D, compute.
constexpr HostField<uint64_t> kPowerStatus{0x188};
constexpr HostField<uint64_t> kRecoveryBlock{0x190};
constexpr HostField<uint64_t> kConfiguration{0x1A8};
constexpr HostField<uint64_t> kLogText{0x1B0};
constexpr HostField<uint64_t> kEventRecords{0x1B8};
constexpr HostField<uint64_t> kWatchSlots{0x1C0};
constexpr HostField<uint64_t> kWatchUsage{0x1C8};
constexpr HostField<uint32_t> kLogSequence{0x1D0};           // Six, one per producer.
constexpr HostField<uint32_t> kLogMessages{0x1E8};           // Six.
constexpr HostField<uint64_t> kIdleTimeRecord{0x200};        // sIdleTimeRecord; 0: none.
constexpr HostField<uint64_t> kGpuTimeBase{0x214};           // Low 40 bits to GPU 0x10218.
constexpr HostField<uint64_t> kParameterBufferTable{0x21C};  // Unaligned u64.
constexpr HostField<uint64_t> kCounterRing{0x238};
constexpr HostField<uint32_t> kCounterRingSize{0x240};
constexpr HostField<uint8_t> kCountersEnabled{0x244};
constexpr HostField<uint8_t> kCounterRingMode{0x245};
constexpr HostField<uint8_t> kCounterFlags{0x246};
constexpr HostField<uint8_t> kCounterOptions{0x247};
constexpr HostField<uint32_t> kCounterInterval{0x248};
constexpr uint32_t kCounterList = 0x250;  // 32-byte sCounterListEntry.
constexpr uint32_t kCounterListCapacity = 240;
constexpr HostField<uint32_t> kCounterListLength{0x2050};
constexpr HostField<uint32_t> kCounterValueEntries{0x2054};
constexpr HostField<uint64_t> kCounterStaging{0x2058};
constexpr HostField<uint32_t> kCounterStagingSize{0x2060};
// The power manager's performance sampling: its select words, its buffer, its pointers and its
// program of up to 256 words for the registers from GPU 0x1F000.
constexpr HostField<uint8_t> kSamplingConfigured{0x2068};
constexpr HostField<uint8_t> kSamplingSelectLow{0x2069};
constexpr HostField<uint16_t> kSamplingSelectHigh{0x206A};
constexpr HostField<uint32_t> kSamplingBufferSize{0x206C};
constexpr HostField<uint64_t> kSamplingBuffer{0x2070};
constexpr HostField<uint64_t> kSamplingStart{0x2078};
constexpr HostField<uint64_t> kSamplingPointer{0x2080};
constexpr HostField<uint64_t> kSamplingLimits[2] = {{0x2088}, {0x2090}};
constexpr HostField<uint32_t> kSamplingProgram{0x2098};
constexpr uint32_t kSamplingProgramCapacity = 256;
constexpr HostField<uint32_t> kSamplingProgramLength{0x2498};
constexpr HostField<uint32_t> kBackgroundQuiesced{0x6C58};
constexpr HostField<uint32_t> kTrellisContext{0x6C60};  // Seven.
constexpr uint32_t kChannelState =
    0x6C80;  // Active groups, changed flag, row masks, a stamp at +0x1C.
// The block's head: active groups, changed flag, the two row masks (the host's pending-kick
// masks), a word and the reset stamp; and the per-index masks at +0x84.
constexpr uint32_t kChannelStateSize = 0x20;
constexpr HostField<uint32_t> kActiveGroups{kChannelState + 0x00};
constexpr HostField<uint32_t> kGroupsChanged{kChannelState + 0x04};
// Per compute slot selector: the rows (two u64) of the compute channels that hold a resource slot.
constexpr uint32_t kChannelIndexMasks = kChannelState + 0x84;
constexpr uint32_t kChannelIndexMasksSize = 3 * 16;
constexpr HostField<uint32_t> kPstateChanged{0x6C84};
constexpr HostField<uint64_t> kPendingKick[2] = {{0x6C88}, {0x6C90}};
// Commands in flight of TA, 3D and compute. Any non-zero one keeps the GPU powered.
constexpr HostField<uint32_t> kInFlight[3] = {{0x6CA0}, {0x6CA4}, {0x6CA8}};
// Four 16-bit per-priority counts: TA, 3D, compute selectors 0 to 2.
constexpr HostField<uint64_t> kPerPriority[5] = {{0x6CAC}, {0x6CC4}, {0x6CDC}, {0x6CE4}, {0x6CEC}};
constexpr HostField<uint32_t> kSeparateInFlight[3] = {{0x6CF4}, {0x6CF8}, {0x6CFC}};
constexpr HostField<uint32_t> kComputeSelector{0x6D00};
constexpr uint32_t kSize = kChannelIndexMasks + kChannelIndexMasksSize;
}  // namespace control

// ---- Status region (address in sInitData::statusRegion) ----
namespace status {
// Host settings, copied when changed: the low byte of word 0 is the trace-class mask.
constexpr HostField<uint32_t> kTraceClasses{0x00};
constexpr HostField<uint32_t> kStopTypesMask{0x04};
constexpr HostField<uint32_t> kGrowAlways{0x14};
constexpr HostField<uint32_t> kQueueStopMask{0x18};  // Bit t: stops leave type t alone.
constexpr HostField<uint32_t> kComputeSlice{0x1C};   // Progress checks per compute time slice.
constexpr HostField<uint32_t> kFixedOffTime{0x20};   // Microseconds; 0 = from the level.
constexpr HostField<uint32_t> kIdlePowerDown{0x28};
constexpr HostField<uint32_t> kHaltOnQuiesce{0x5E};
constexpr HostField<uint32_t> kStopPeriod{0x5A + 12};  // Progress checks between periodic stops.
constexpr uint32_t kCounterSetupList = 0x72;
constexpr HostField<uint32_t> kCounterSetupLength{0x4072};
constexpr uint32_t kCounterSetupCapacity = (0x4072 - kCounterSetupList) / 32;
constexpr HostField<uint32_t> kCounterReadOffset{0x6A};
constexpr HostField<uint32_t> kCounterWriteOffset{0x6E};
constexpr HostField<uint32_t> kPipeDump{0x24};       // Non-zero: log the shader pipes once.
constexpr HostField<uint32_t> kEstimatorBias{0x3C};  // Exponent, 13..21 (0: 15).
constexpr HostField<uint32_t> kOverrideMode{0x40};   // 2: write kOverrideValue to 0x10918 once.
constexpr HostField<uint32_t> kOverrideValue{0x44};
constexpr HostField<uint32_t> kShareFlags{0x48};  // Non-zero: the host's own weights (1: apply).
constexpr HostField<uint32_t> kBudgetFiltered{0x62};  // The averaged-budget controller's input.
constexpr HostField<uint32_t> kNapAware{0x88F4};      // With kNapHold: count idle checks apart.
constexpr HostField<uint32_t> kNapHold{0x88F8};
constexpr HostField<uint32_t> kBudgetInputCap{0x88FC};
constexpr HostField<uint32_t> kLowestPstate{0x8A38};      // The lowest p-state changed to so far.
constexpr HostField<uint32_t> kUtilisationCapOn{0x8A3C};  // Non-zero: the utilisation cap.
constexpr HostField<uint32_t> kBudgetTarget{0x8908};      // Non-zero: the averaged-budget target.
constexpr HostField<uint32_t> kBudgetLimit{0x890C};       // Non-zero: its limit.
constexpr HostField<uint32_t> kFixedBudget{0x8974};
constexpr HostField<uint32_t> kFixedLimit{0x8978};
constexpr uint32_t kBudgetParameters = 0x8914;          // sBudgetParameters.
constexpr uint32_t kThermalParameters = 0x897C;         // sControllerParameters.
constexpr uint32_t kPowerParameters = 0x89A0;           // sControllerParameters, from `target` on.
constexpr uint32_t kTrellisTuning = 0x89B8;             // Sixteen u32.
constexpr uint32_t kCalibration = 0x89F8;               // Eight u64 of the estimator.
constexpr HostField<uint32_t> kFieldOverrides{0x8A40};  // Counters at power-up; bit k: field k.
constexpr uint32_t kFieldValues = 0x8A48;               // 30 bytes, one per field.
constexpr HostField<uint32_t> kFieldBit8{0x8A70};
constexpr HostField<uint32_t> kFieldBit9{0x8A78};
constexpr HostField<uint32_t> kSamplingActive{0x88BE};
constexpr HostField<uint64_t> kSampleBuffer{0x88C2};
constexpr HostField<uint32_t> kSampleBufferSize{0x88CA};
constexpr HostField<uint64_t> kSources{0x88D6};  // sCounterSource records.
constexpr HostField<uint32_t> kSourceCount{0x88DE};
constexpr HostField<uint64_t> kSourceBuffers{0x88E2};  // sSourceBuffer descriptors.
constexpr HostField<uint32_t> kBannerPrinted{0x8A80};
constexpr HostField<uint32_t> kHostLevelOverride{0x8970};
constexpr HostField<uint32_t> kHostTargetUtilisation{0x896C};
constexpr HostField<uint32_t> kHostCap{0x8910};
constexpr HostField<uint32_t> kHostLimitA{0x8904};
constexpr HostField<uint32_t> kHostLimitB{0x8900};
constexpr HostField<uint32_t> kRingsInProgress{0xAA90};
constexpr HostField<uint32_t> kAwake{0xAA94};
constexpr HostField<uint32_t> kSleepMark{0xAAA0};  // Cleared before the Trellis sleeps.
constexpr HostField<uint32_t> kReady{0xAA98};
constexpr HostField<uint32_t> kCurrentPstate{0xAA9C};
constexpr HostField<uint32_t> kResetScheduler{0xAAB4};  // Hooks are installed only when set.
constexpr HostField<uint32_t> kMaskedRegisterCount{0xAC38};
constexpr uint32_t kMaskedRegisters = 0xAAB8;  // 24-byte sMaskedRegister.
constexpr uint32_t kMaskedRegisterCapacity = (kMaskedRegisterCount.offset - kMaskedRegisters) / 24;
static_assert(kMaskedRegisterCapacity == 16);
// How many progress checks apart the hang scan looks at each slot of a data master (TA, 3D,
// compute); 0 and 1 mean every check.
constexpr HostField<uint32_t> kScanDivider[3] = {{0xAC44}, {0xAC40}, {0xAC48}};
constexpr HostField<uint32_t> kIdleThreshold{0xAC50};
constexpr HostField<uint32_t> kPowerOffDelay{0xAC54};
constexpr HostField<uint32_t> kSecondIdleLimit{0xAC58};
constexpr uint32_t kFaultList = 0xAC5C;
constexpr uint32_t kFaultListSize = 2204;
constexpr uint32_t kFaultSummary = 0xB4DC;
// u32 0, matched slots, 0, faulting context, 0; byte scheduler flags; u32 hardware-state bits.
constexpr uint32_t kFaultSummarySize = 25;
constexpr uint32_t kSize = 0xB500;
}  // namespace status

struct sMaskedRegister {
    uint64_t mask;
    uint64_t value;
    uint32_t offset;
    uint32_t reserved;
};
static_assert(sizeof(sMaskedRegister) == 24);

// ---- Configuration block (address in control::kConfiguration), copied at start-up ----
namespace config {
constexpr HostField<uint64_t> kTimestampArea{0x38};
constexpr uint32_t kRegisterWindows = 0x1D0;  // Sixteen sRegisterWindow.
constexpr HostField<uint64_t> kGpuRegisters{0x220};
constexpr HostField<uint32_t> kPowerManagement[2] = {{0x360}, {0x368}};
constexpr HostField<uint32_t> kHangDetection{0x364};
constexpr HostField<uint32_t> kOffDelayInTens{0x36C};
constexpr HostField<uint32_t> kCacheMaintenancePeriod{0x374};
constexpr HostField<uint32_t> kMainScanPeriod{0x38C};
constexpr HostField<uint32_t> kProgressPeriod{0x390};  // Ticks.
constexpr HostField<uint32_t> kBusyUpdatePeriod{0x394};
constexpr HostField<uint32_t> kDelayedPowerOff{0x39C};
constexpr HostField<uint32_t> kVariant{0x3C4};
constexpr HostField<uint32_t> kFatalPolls{0x3C8};
constexpr HostField<uint32_t> kPreInactive{
    0x3CC};  // With kOffDelayInTens clear: the window-8 handshake.
constexpr HostField<uint32_t> kArbitration{
    0x3D4};  // Bit 0: fixed arbitration; bits 1-2 pick its control.
constexpr HostField<uint32_t> kArbitrationFlags{0x3E0};
constexpr HostField<uint32_t> kExercisePeriod{0x398};
constexpr HostField<uint32_t> kGuardedFlush{
    0x420};  // Non-zero: flushes go through the guarded mode.
constexpr uint32_t kClusterRegisters[2] = {0x60, 0x120};  // 21 u64 each, for 0x12100 and 0x13100.
constexpr HostField<uint32_t> kPipeSelectEnable{0x9D4};
constexpr HostField<uint32_t> kTaFieldEnable{0x40C};
constexpr HostField<uint32_t> kIndirectEnable{0x3F4};
constexpr HostField<uint32_t> kClusterBit42{0x3FC};
constexpr HostField<uint32_t> kRenderBit24{0x3D0};
constexpr HostField<uint32_t> kControlBlock2Word{0x3AC};  // Into word 96 of the second block.
constexpr HostField<uint32_t> kComputeTuning{0x438};
constexpr HostField<uint32_t> kBufferControl{0x3DC};
constexpr HostField<uint32_t> kPipeCount{0x460};
constexpr HostField<uint32_t> kPstateCount{0x464};
constexpr HostField<uint32_t> kVoltage{0x3EC};             // Sixteen, mV; index = p-state.
constexpr HostField<uint32_t> kVoltage2{0x42C};            // Sixteen, mV: the second rail.
constexpr HostField<uint32_t> kFrequencies{0x46C};         // Sixteen, MHz; index = p-state.
constexpr uint32_t kStateRecords = 0x4AC;                  // Sixteen sStateRecord.
constexpr HostField<uint32_t> kEstimatorThreshold{0x96C};  // P-states below it use the second rail.
constexpr HostField<uint32_t> kSingleSlot{0x99C};
constexpr HostField<uint32_t> kSlotMasks{0x9A0};  // TA, 3D, compute.
constexpr HostField<uint32_t> kClockBit23{0x9C8};
constexpr HostField<uint64_t> kTimebaseOffset{0x9CC};
constexpr HostField<uint32_t> kLeakCheck{0x9D8};
// The sampler's parameters: a count, up to 64 u32 (a longer count is cut to 64) and two values
// after the room for them.
constexpr HostField<uint32_t> kSamplingParameterCount{0xA00};
constexpr HostField<uint32_t> kSamplingParameters{0xA04};
constexpr uint32_t kSamplingParameterCapacity = 64;
constexpr HostField<uint32_t> kSamplingFollowing{0xB04};  // Two.
constexpr uint32_t kSize = 0xB10;
}  // namespace config

// Per p-state: the estimator's two factors and the limit controllers' percent threshold.
struct sStateRecord {
    float factor;
    float factor2;
    uint32_t threshold;  // Percent of the maximum output at which the limit reaches this state.
    uint32_t reserved[5];
};
static_assert(sizeof(sStateRecord) == 32);

// A counter source: a block of the GPU that samples counters into buffers of its own. The u32
// fields name registers of the GPU register block.
struct sCounterSource {
    uint8_t reserved0[0x10];
    uint32_t bufferCount;
    uint32_t firstBuffer;
    uint32_t deactivate;
    uint8_t reserved1[0x10];
    uint32_t select;
    uint32_t active;
    uint32_t secondStatus;
    uint32_t configurationBase;
    uint32_t configuration;
    uint32_t address[5];  // Base, limit, and three pointers.
    uint32_t control[2];
    uint32_t trigger;  // Eight registers, 8 bytes apart.
    uint32_t status;
    uint32_t reserved2;
    uint64_t secondBusy;  // At 0x68, with the address mask at 0x70.
    uint64_t addressMask;
    uint64_t controlBits;
    uint64_t busy;
    uint64_t selectRestore;
    uint32_t selectShift;
    uint32_t reserved3;
    uint32_t activeFlag;
    uint32_t flags;  // Bit 1 RDE trigger; bits 0 and 3 periodic sampling.
    uint32_t period;
    uint32_t reserved4;
    uint32_t words[256];  // Configuration words.
    uint32_t wordCount;
    uint32_t extraFlags;
    uint32_t flushSize;
    uint32_t reserved5;
    uint64_t flushArea;
};
static_assert(
    offsetof(sCounterSource, deactivate) == 0x18 && offsetof(sCounterSource, select) == 0x2C &&
    offsetof(sCounterSource, address) == 0x40 && offsetof(sCounterSource, trigger) == 0x5C &&
    offsetof(sCounterSource, status) == 0x60 && offsetof(sCounterSource, secondBusy) == 0x68 &&
    offsetof(sCounterSource, busy) == 0x80 && offsetof(sCounterSource, selectShift) == 0x90 &&
    offsetof(sCounterSource, activeFlag) == 0x98 && offsetof(sCounterSource, words) == 0xA8 &&
    offsetof(sCounterSource, wordCount) == 0x4A8 && offsetof(sCounterSource, flushArea) == 0x4B8 &&
    sizeof(sCounterSource) == 1216);

struct sSourceBuffer {
    uint32_t reserved;
    uint16_t configurationHigh, configurationLow;
    uint32_t size;
    uint32_t reserved1;
    uint64_t address;
    uint64_t start, end;  // Saved pointer values.
    uint64_t control[2];
};
static_assert(sizeof(sSourceBuffer) == 56 && offsetof(sSourceBuffer, address) == 0x10 &&
              offsetof(sSourceBuffer, start) == 0x18 && offsetof(sSourceBuffer, control) == 0x28);
constexpr uint32_t kMaxSources = 18;

struct sRegisterWindow {
    uint64_t present;
    uint64_t address;
    uint64_t third;
};
static_assert(sizeof(sRegisterWindow) == 24);

// ---- Power-status block (address in control::kPowerStatus), 12984 bytes ----
namespace power {
constexpr HostField<uint32_t> kStarted{0x00};
constexpr HostField<uint32_t> kPeriodMs{0x04};
constexpr HostField<uint32_t> kSequence{0x08};
constexpr HostField<uint32_t> kMode{0x0C};
constexpr HostField<uint32_t> kState{0x10};
constexpr HostField<float> kFraction{0x14};
constexpr HostField<uint32_t> kLowerPstate{0x2C};
constexpr HostField<uint32_t> kUpperPstate{0x30};
constexpr HostField<uint32_t> kUpperCurrent{0x34};
constexpr HostField<uint32_t> kCurrentPstate{0x38};
constexpr HostField<uint32_t> kRequestedLevel{0x3C};
constexpr HostField<uint32_t> kLimiterA{0x40};
constexpr HostField<uint32_t> kLimiterB{0x44};
constexpr HostField<uint32_t> kWinningLimiter{0x48};
constexpr HostField<uint32_t> kFinalLevel{0x4C};
constexpr HostField<float> kAverageFrequency{0x54};
constexpr HostField<uint64_t> kTimeInState{0x70};  // Sixteen.
constexpr HostField<uint32_t> kSocTemperature{0x254};
constexpr HostField<uint32_t> kAveragePower{0x258};
constexpr uint32_t kPowerController = 0x754;
constexpr HostField<uint32_t> kPowerLimitLevel{0x74C};
constexpr uint32_t kUtilisation = 0x7E8;
constexpr HostField<uint32_t> kFloorLevel{0x88C};
constexpr uint32_t kThermalController = 0x8E0;
// The utilisation cap: the limit (p-state x 100), the measured effective frequency (MHz) and the
// frequency of the state below the target that it was held against.
constexpr HostField<uint32_t> kUtilisationCap{0xA00};
constexpr HostField<uint32_t> kEffectiveFrequency{0xA04};
constexpr HostField<uint32_t> kCapFrequency{0xA08};
constexpr HostField<uint64_t> kSocHotMask{0xB58};
constexpr HostField<uint64_t> kRegulatedMask{0x8E4};
constexpr HostField<uint8_t> kSensorsEnabled{0x1168};
constexpr uint32_t kSensorRecords = 0x1170;  // Eight sSensorRecord.
constexpr uint32_t kScannedSensors = 8;
constexpr HostField<uint32_t> kSensorSeen{0x2F7C};   // One per sensor.
constexpr HostField<uint32_t> kSensorArmed{0x307C};  // One per sensor.
constexpr HostField<uint32_t> kIdleFlag{0x3208};
constexpr HostField<uint64_t> kPeriodStart{0x3214};
constexpr HostField<uint64_t> kBusyStart{0x3224};
constexpr HostField<uint64_t> kIdleStart{0x322C};
constexpr HostField<uint32_t> kBusyTicks{0x3244};
constexpr HostField<uint32_t> kPeriodTicks{0x3248};
constexpr HostField<uint32_t> kEstimatorPresent{0x324C};
constexpr HostField<uint32_t> kTrellisTuningPresent{0x3250};
constexpr HostField<float> kLeakage[2] = {{0x3254}, {0x3274}};
constexpr HostField<uint32_t> kCalibrationPending{0x3180};  // Set by power event 13.
constexpr uint32_t kTrellisTuning = 0x3184;                 // Sixteen u32.
constexpr uint32_t kCalibration = 0x31C4;                   // Eight u64.
constexpr HostField<uint32_t> kPowerOnPending{0x329C};
constexpr HostField<uint64_t> kChangeRequested{0x58};
constexpr HostField<uint64_t> kChangeCompleted{0x60};
constexpr uint32_t kFixedBudget = 0x890;     // sFixedBudget.
constexpr uint32_t kBudgetFrontEnd = 0xA10;  // sBudgetFrontEnd.
constexpr uint32_t kBudgetController = 0xAC4;
constexpr HostField<uint32_t> kSocHotThreshold{0xB60};
constexpr HostField<uint32_t> kSocHotBit{0xB64};
constexpr HostField<float> kEnergy{0x3298};
constexpr HostField<uint32_t> kTicks{0x32A8};
constexpr uint32_t kSize = 12984;
}  // namespace power

// How the host wants one thermal sensor's alarm block set up (power-status block).
struct sSensorRecord {
    uint32_t mode;          // Bits 0-1 go to the sensor's control bits 9-10.
    uint32_t alarms;        // Bits 0-5: the alarms to program.
    uint32_t minimumState;  // The block is armed from this p-state on.
    uint32_t configuration[4];
    uint32_t threshold[6];  // Per alarm.
    uint32_t reserved[3];
};
static_assert(sizeof(sSensorRecord) == 64 &&
              power::kSensorRecords + power::kScannedSensors * sizeof(sSensorRecord) <=
                  power::kSensorSeen.offset);

// The controller record shared by the power, thermal and averaged-budget controllers, and the
// utilisation controller's parameters; relative to their record.
struct sControllerRecord {
    uint32_t active;
    uint32_t sensorMaskLow;  // An unaligned u64 at +0x04 in the host's layout.
    uint32_t sensorMaskHigh;
    uint32_t releaseLevel;
    uint32_t inputOffset;
    uint32_t maxPeriods;
    uint32_t alternateEnabled;
    uint32_t alternateThreshold;
    float c, cAlt, g, gAlt, ki, kiAlt, outMin, outMax, kp, kpAlt;
    uint32_t reserved48;
    uint32_t limitMin, limitMax;
    uint32_t reserved54;
    uint32_t offsetR;
    float filtered;
    uint32_t target;
    uint32_t lastInput;
    float error, integral, output, outputOverride;
    uint32_t limit;
    uint32_t limitOverride;
    float cUsed, gUsed, kiUsed, kpUsed;
};
static_assert(offsetof(sControllerRecord, c) == 0x20 && offsetof(sControllerRecord, kp) == 0x40 &&
              offsetof(sControllerRecord, limitMin) == 0x4C &&
              offsetof(sControllerRecord, offsetR) == 0x58 &&
              offsetof(sControllerRecord, filtered) == 0x5C &&
              offsetof(sControllerRecord, output) == 0x70 &&
              offsetof(sControllerRecord, limit) == 0x78 &&
              offsetof(sControllerRecord, cUsed) == 0x80 && sizeof(sControllerRecord) == 0x90);

// The host's new parameters for a limit controller, taken when `changed` is set.
struct sControllerParameters {
    uint32_t changed;
    uint32_t target;
    uint32_t releaseLevel;
    uint32_t inputOffset;
    uint32_t offsetR;
    float kp, ki, outputOverride;
    uint32_t limitOverride;
};
static_assert(sizeof(sControllerParameters) == 36);
// The power controller's parameters leave out the thermal ones between `target` and `kp`.
struct sPowerParameters {
    uint32_t changed;
    uint32_t target;
    float kp, ki, outputOverride;
    uint32_t limitOverride;
};
static_assert(sizeof(sPowerParameters) == 24);

// The host's parameters of the averaged power budget: its windows and filter lengths.
struct sBudgetParameters {
    uint32_t changed;
    uint32_t windows;
    uint32_t length;  // Of the controller's filter.
    float ki, kp;
    uint32_t limitMin;
    uint32_t finalLength;
    struct {
        uint32_t budget, limit, length;
    } window[4];
};
static_assert(offsetof(sBudgetParameters, finalLength) == 0x892C - 0x8914 &&
              offsetof(sBudgetParameters, window) == 0x8930 - 0x8914);

struct sFixedBudget {
    uint32_t perUnit;
    uint32_t levelMin, levelMax;
    uint32_t scale;
    uint32_t reserved0;
    uint32_t budget;
    uint32_t reserved1;
    uint32_t limit;
    uint32_t givenLimit;
};
static_assert(sizeof(sFixedBudget) == 0x8B4 - 0x890);

// The averaged power budget's front end, ahead of its controller record.
struct sBudgetWindow {
    float average;
    uint32_t budget, limit, periodCap;
    float coefficient, gain;
    uint32_t reserved[2];
};
constexpr uint32_t kBudgetWindows = 4;
struct sBudgetFrontEnd {
    uint32_t enabled;
    uint32_t windows;
    uint32_t defaultBudget, budget, inputCap;
    uint32_t limiting;  // The window that set the budget, 0: none.
    float value, coefficient, gain;
    uint32_t periodCap;
    sBudgetWindow window[kBudgetWindows];
};
static_assert(sizeof(sBudgetFrontEnd) == 0xAB8 - 0xA10 && 0xA10 + sizeof(sBudgetFrontEnd) <= 0xAC4);

struct sUtilisationController {
    uint32_t target;        // Percent.
    uint32_t filterLength;  // w.
    uint32_t decayEnabled;
    uint32_t decayThreshold;  // Percent.
    float a, aDecay, b, bDecay, ki, kiDecay, clampMin, clampMax, kp, kpDecay;
    float scale;
    uint32_t levelMin, levelMax, levelOffset, targetOffset;
    float filtered;
    uint32_t targetInUse;
    uint32_t lastUtilisation;
    float error, integral, output, outputOverride;
    uint32_t requestedLevel;
    uint32_t hostOverride;
    float aUsed, bUsed, kiUsed, kpUsed;
};
static_assert(sizeof(sUtilisationController) == 0x80);
static_assert(offsetof(sUtilisationController, scale) == 0x820 - 0x7E8 &&
              offsetof(sUtilisationController, filtered) == 0x834 - 0x7E8 &&
              offsetof(sUtilisationController, requestedLevel) == 0x850 - 0x7E8 &&
              offsetof(sUtilisationController, aUsed) == 0x858 - 0x7E8);

}  // namespace raster::abi
