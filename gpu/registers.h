#pragma once

// The GPU's registers (offsets in the GPU register block) and those of the Trellis power
// controller and the other register windows, as the firmware uses them.

#include "platform/registers.h"

namespace raster::gpu {

// Data masters by command type: TA 0, 3D 1, compute 2.
constexpr Register32 kSlotSelect[3] = {{0x100E8}, {0x100E0}, {0x100F0}};
constexpr Register32 kStart[3] = {{0x10100}, {0x10040}, {0x10180}};
constexpr Register32 kComputeResume{0x10188};
constexpr Register32 kStop[3] = {{0x14C50}, {0x16020}, {0x10088}};
constexpr Register64 kWorkId[3] = {{0x10208}, {0x10210}, {0x10200}};
constexpr Register64 kControl[3] = {{0x11100}, {0x11120}, {0x11140}};
// Whether the hardware stored the context of stopped work: TA and compute bit 1 set, 3D bit 0
// clear.
constexpr Register32 kContextStored[3] = {{0x14C60}, {0x16038}, {0x1A450}};
constexpr Register64 kTimestampStart[3] = {{0x10850}, {0x10860}, {0x10870}};
constexpr Register64 kTimestampEnd[3] = {{0x10858}, {0x10868}, {0x10878}};
constexpr Register64 kClockControl{0x140020};

// Interrupts.
constexpr Register64 kInterruptEnable{0x10A00};
constexpr Register64 kInterruptStatus{0x10A08};
constexpr Register64 kInterruptAck{0x10A10};
// Sub-status and acknowledge of sources 17, 10, 11, 2, 3, 4, 5 (the snapshot's order).
constexpr uint32_t kSources[7] = {17, 10, 11, 2, 3, 4, 5};
constexpr Register64 kSubStatus[7] = {{0x10AC8}, {0x10A98}, {0x10AA8}, {0x10A58},
                                      {0x10A68}, {0x10A78}, {0x10A88}};
constexpr Register64 kSubAck[7] = {{0x10AD0}, {0x10AA0}, {0x10AB0}, {0x10A60},
                                   {0x10A70}, {0x10A80}, {0x10A90}};
constexpr uint64_t kFatalSources = 3ull << 34;

// Memory management.
constexpr Register64 kMmuCommand{0x18030};
constexpr Register64 kMmuStatus{0x18038};  // Bit 1 busy.
constexpr Register64 kFaultStatus{0x17030};
constexpr Register64 kFaultVariant{0x11108};

// Parameter buffers and TA memory.
constexpr Register32 kBufferHold{0x16860};
constexpr Register32 kBufferIdle{0x16868};
constexpr Register32 kBufferStore{0x16870};
constexpr Register32 kBufferLoad{0x16878};
constexpr Register32 kBufferBind[2] = {{0x16830}, {0x16838}};  // TA, 3D.
constexpr Register32 kTaOutOfMemoryAck{0x14CE0};
constexpr Register32 kTaFinishAck{0x16C58};
constexpr Register32 kTaResume{0x10090};
constexpr Register32 kTaResumeGrown{0x14CE8};
constexpr Register32 kTaResumePartial{0x14CD8};
constexpr Register32 kPartialDone{0x16C28};
constexpr Register64 kTaProgress{0x168A0};
constexpr Register32 kForceControl{0x19000};
constexpr Register32 kForceTrigger{0x19028};

// Shares and arbitration.
constexpr Register64 kArbitrationApply{0x10190};
constexpr Register64 kArbitrationControl{0x10918};
// One per requester: TA, 3D, compute, and the two further requesters. Bits 0-1 group, 2-7 share
// in 1/32, 8-23 weight.
constexpr Register64 kArbitration[5] = {{0x10198}, {0x101A0}, {0x101A8}, {0x10938}, {0x10930}};
// The indexed access pairs: index at kIndexBase + a thread's offset, data at kDataBase + it.
constexpr uint64_t kIndexBase = 0x1EC00, kDataBase = 0x1EC08;
constexpr Register32 kCounterLow{0x10908};
constexpr Register32 kCounterHigh{0x1090C};

// Progress: the per-slot completion counters that advance while work runs.
constexpr Register64 kProgressCounter[3] = {{0x10A20}, {0x10A28}, {0x10A30}};

// Estimator energy counters.
constexpr Register32 kEnergyLow[2] = {{0x10EB0}, {0x10EB8}};
constexpr Register32 kEnergyHigh[2] = {{0x10EB4}, {0x10EBC}};
// The estimator's two running totals: 24 MHz ticks while powered, and GPU cycles of work.
constexpr Register64 kPoweredTicks{0x10848}, kWorkCycles{0x108C8};

// Performance counters.
constexpr Register32 kCounterSelect[3] = {{0x100E8}, {0x100E0}, {0x100F0}};
constexpr Register32 kCounterFilter[3] = {{0x10278}, {0x10048}, {0x1A468}};
constexpr Register64 kCounterControl{0x11300};
constexpr Register64 kSamplePeriod{0x10B58};
constexpr Register32 kCounterOverflow{0x10B60};
// The four counter banks, kCounterBankStride apart: the counters that value entries 5 to 8 sum.
constexpr uint64_t kCounterBanks = 4;
constexpr uint64_t kBankCountersFirst = 0xC054, kBankCountersLast = 0xC3FC;
constexpr uint64_t kBankActive = 0xC000, kBankCycles = 0xC004, kBankTriple = 0xC01C;
constexpr Register64 kSamplingMarker{0x108A8};

// Event counters of watch slots: the signal words of the four counter banks.
constexpr uint64_t kEventSignal = 0x13FFC;
constexpr uint64_t kCounterBankStride = 0x40000;

// Shader pipes: the select pair and the service and debug words of the three data masters.
constexpr Register64 kPipeSelect{0x112D8};
constexpr Register64 kPipeGroup{0x11000};
constexpr Register64 kPipeWords[6] = {{0x112E0}, {0x112E8}, {0x112F0},
                                      {0x11348}, {0x11350}, {0x11358}};

// Per-core capture: select a core, then its presence word and seven counters.
constexpr Register32 kCoreSelect{0x112F8};
constexpr Register64 kCoreData{0x11308};
constexpr uint64_t kCoreCounters = 0x11310;

// Power-sampling hardware (stopped before power-down).
constexpr Register64 kSamplingEnable{0x1FA00};
constexpr Register64 kSamplingStatus{0x1FA08};
constexpr Register64 kSamplingPointer{0x1FA58};
constexpr Register64 kSamplingSelect{0x1FA20};
constexpr Register64 kSamplingLimitPointer[2] = {{0x1FA28}, {0x1FA30}};
constexpr Register64 kSamplingStartPointer{0x1FA38};
constexpr Register64 kSamplingBase{0x1FA40};
constexpr Register64 kSamplingLimit{0x1FA48};
constexpr Register64 kSamplingReadPointer{0x1FA50};
constexpr uint64_t kSamplingProgramRegisters = 0x1F000;
constexpr Register32 kSamplingStop{0x10E00};
constexpr Register64 kSamplingBusy{0x10B40};

// Hardware scheduler front end.
constexpr Register32 kFrontEnd{0x16870};

}  // namespace raster::gpu

namespace raster::trellis {
constexpr Register32 kInit{0x50};
constexpr Register32 kFlags{0x54};  // Bit 2 sleep request.
constexpr Register32 kMinimumState{0x58};
constexpr Register32 kPstate{0x1000};  // Low 4 bits current; write state | 0x10 to change.
constexpr Register32 kGroups{0x401C};
constexpr Register32 kSleepHandshake{0x4074};
constexpr Register32 kEstimatorMode{0x14004};
constexpr Register32 kEstimatorEnable{0x1401C};
constexpr Register32 kEnergy{0x14050};
constexpr uint64_t kContext = 0x14040;  // Seven words.
constexpr uint64_t kTuning = 0x14080;   // Sixteen words.
}  // namespace raster::trellis

namespace raster::window {
constexpr uint32_t kTrellis = 0, kMtr = 2, kPreInactive = 8, kSensors = 9, kSleepStatus = 10,
                   kQic = 12;
constexpr Register32 kMtrAck{0x1B0};
constexpr Register32 kPreInactiveControl{0x0};
constexpr Register32 kSleepStatusWord{0x90};
constexpr Register32 kQicEvent{0x04};
// The second GPU control block (window 5): its flag word and the words that power-up sets.
constexpr uint32_t kControlBlock2 = 5;
constexpr Register32 kControl2Flags{0x00};
// The sensor window: the alarm block's global words, and per sensor (0x200 apart) its block.
constexpr Register32 kSensorGlobal[2] = {{0x000}, {0x004}};
constexpr Register32 kSensorArm{0x008};
constexpr uint64_t kSensorStride = 0x200;
constexpr Register32 kSensorControl{0x1000};  // Bits 6-9, 10-14; bit 24 + alarm enables it.
constexpr Register32 kSensorClear{0x1004};
constexpr Register32 kSensorAlarm{0x1008};
constexpr Register32 kSensorControl2{0x100C};  // Bits 9-10: the sensor's mode.
constexpr Register32 kSensorSelect{0x1010};
constexpr uint64_t kSensorAlarmThresholds = 0x1014;  // Six, one per alarm.
constexpr Register32 kSensorReset{0x102C};
constexpr uint64_t kSensorConfiguration = 0x1030;  // Four.
constexpr uint64_t kSensorLimits = 0x1040;         // Four.
constexpr uint64_t kSensorThresholds = 0x1050;     // Two.
constexpr Register32 kSensorReading{0x4000};
}  // namespace raster::window
