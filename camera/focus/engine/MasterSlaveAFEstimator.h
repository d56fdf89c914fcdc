// The line slave = offset + slope x master between the lens positions of the two cameras of a
// module, learnt on line: a scalar Kalman filter that updates the offset or the slope in a step,
// never both, with an innovation gate against outliers and a small batch of rejected samples that
// re-estimates the offset when the model has drifted. No allocation and no lock: the capture
// filter's task is its only caller.
#pragma once

#include <cstdint>

#include "camera/bases/CSensorTuningParam/tuning_records.h"
#include "kfx/os/heap.h"

struct MasterSlaveAFEstimatorInputs {
    float master;  // In the unit of the configuration's ranges.
    float slave;
    float time;  // Seconds since the synchronisation began.
};

enum : uint32_t {
    kMasterSlaveAccepted = 0,
    kMasterSlaveRejected = 3,
    kMasterSlaveBatchOffset = 4,
};

// errorBits and warningBits.
enum : uint32_t {
    kMasterSlaveNotConfigured = 16,
    kMasterSlaveMasterOutOfRange = 32,
    kMasterSlaveSlaveOutOfRange = 64,
    kMasterSlaveBatchAboveFive = 1,
    kMasterSlaveBatchBelowThree = 2,
    kMasterSlaveBatchDisabled = 4,
    kMasterSlaveBatchFillMismatch = 8,
};

// The batch variance cap of the default configuration: the cap of the predicted offset variance,
// so that an offset re-estimated from a batch is never less certain than a predicted one.
inline constexpr float kMasterSlaveDefaultBatchVarCap = 0.01f;

class MasterSlaveAFEstimator : public CHeapAllocated {
public:
    MasterSlaveAFEstimator() { batchClear = 1; }

    void setDefaultConfigParams();
    void setConfigParams(const MasterSlaveAFEstimatorConfigParams& params);
    void reset();
    void update(const MasterSlaveAFEstimatorInputs& in);

    // The reported block.
    float slope = 0, offset = 0;
    float slopeVar = 0, offsetVar = 0;
    float slopeGain = 0, offsetGain = 0;
    uint32_t mode = 0;  // 0: the next step updates the offset; 1: the slope.
    float innovation = 0;
    float innovationVar = 0;
    float nis = 0;
    float lastTime = 0;
    uint32_t status = 0;
    uint32_t errorBits = 0;

    MasterSlaveAFEstimatorConfigParams config{};
    float initSlope = 0, initOffset = 0, initSlopeVar = 0, initOffsetVar = 0;
    uint8_t batchFull = 0;
    float batchMean = 0, batchVar = 0;
    uint32_t warningBits = 0;
    uint32_t batchLen = 0;
    float batchSlope = 0;
    float batchMaster[5] = {}, batchSlave[5] = {};
    uint32_t batchTotal = 0, batchNext = 0, batchFill = 0;
    uint8_t batchEnabled = 0;
    uint8_t batchClear = 0;
    float invLen = 0, invLenMinus1 = 0;
    uint8_t configured = 0;
    float estSlope = 0, estOffset = 0, estSlopeVar = 0, estOffsetVar = 0;
    float lastSampleTime = 0;  // 0 or less: no sample yet.
    float maxMaster = 0;

private:
    void ClearBatch();
};
