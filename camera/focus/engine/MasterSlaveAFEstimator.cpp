/*
 * Tracks the slave position as a line over the master position, one sample per update. A
 * configuration call sets the initial model and the batch constants, and reset copies that model
 * to the reported fields. An update then predicts the variances, gates the sample, corrects either
 * slope or offset, and publishes. The est fields carry the model between steps; the reported
 * fields are rewritten from them when a step runs to its end. Rejected samples can collect in a
 * ring, which an accepted sample empties.
 */
#include "camera/focus/engine/MasterSlaveAFEstimator.h"

#include <algorithm>
#include <cstring>

void MasterSlaveAFEstimator::setDefaultConfigParams() {
    config = {
        .version = 1,
        .modeSelect = 1,
        .masterNoiseVar = 2.25e-6f,
        .slaveNoiseVar = 2.5e-5f,
        .slopeProcessNoise = 1.5e-6f,
        .offsetProcessNoise = 1e-7f,
        .slopeVarSwitch = 0.012f,
        .offsetVarSwitch = 2e-5f,
        .slopeVarFloor = 1e-4f,
        .offsetVarFloor = 2.25e-6f,
        .slopeVarCap = 0.02f,
        .offsetVarCap = 0.01f,
        .masterMin = 3.95f,
        .masterMax = 4.04f,
        .slaveMin = 6.55f,
        .slaveMax = 6.75f,
        .initialSlope = 2.72f,
        .initialOffset = -4.2f,
        .masterRef = 0,
        .slaveRef = 0,
        .innovationGate = 9.0f,
        .batchSize = 3,
        .batchVarThreshold = 1e-4f,
        .batchVarScale = 2.0f,
        .batchVarCap = kMasterSlaveDefaultBatchVarCap,
    };
    // Must agree with the config values above, as setConfigParams derives them: the variances
    // start at their caps and the two inverses belong to a batch of 3. This model puts a master of
    // 4.0 at a slave of -4.2 + 2.72 x 4.0 = 6.68.
    initSlope = 2.72f;
    initOffset = -4.2f;
    initSlopeVar = 0.02f;
    initOffsetVar = 0.01f;
    batchLen = 3;
    batchSlope = 2.72f;
    batchEnabled = 1;
    invLen = 1.0f / 3;
    invLenMinus1 = 0.5f;
    configured = 1;
}

void MasterSlaveAFEstimator::setConfigParams(const MasterSlaveAFEstimatorConfigParams& params) {
    config = params;
    uint32_t n = params.batchSize;
    // Kept within 3 to 5, because the sample arrays hold five and n - 1 is a divisor below: 8
    // becomes 5, 0 becomes 3. The copy in config keeps the size as given.
    if (n >= 6) {
        warningBits |= kMasterSlaveBatchAboveFive;
        n = 5;
    } else if (n <= 2) {
        warningBits |= kMasterSlaveBatchBelowThree;
        n = 3;
    }
    batchLen = n;
    batchSlope = params.initialSlope;
    batchEnabled = 1;
    invLen = 1.0f / static_cast<float>(n);
    invLenMinus1 = 1.0f / static_cast<float>(n - 1);
    initSlope = params.initialSlope;
    initOffset = params.initialOffset;
    initSlopeVar = params.slopeVarCap;
    initOffsetVar = params.offsetVarCap;
    configured = 1;
}

void MasterSlaveAFEstimator::ClearBatch() {
    std::fill(std::begin(batchMaster), std::end(batchMaster), 0.0f);
    std::fill(std::begin(batchSlave), std::end(batchSlave), 0.0f);
    batchMean = batchVar = 0;
    // Drops all warnings, those raised by setConfigParams included.
    warningBits = 0;
    batchTotal = batchNext = batchFill = 0;
    batchFull = 0;
    batchClear = 1;
}

void MasterSlaveAFEstimator::reset() {
    slope = initSlope;
    offset = initOffset;
    slopeVar = initSlopeVar;
    offsetVar = initOffsetVar;
    mode = 0;
    if (!batchClear)
        ClearBatch();
    maxMaster = 0;
}

void MasterSlaveAFEstimator::update(const MasterSlaveAFEstimatorInputs& in) {
    const MasterSlaveAFEstimatorConfigParams& c = config;
    if (!configured) {
        errorBits |= kMasterSlaveNotConfigured;
        return;
    }
    float h, g, f, e;
    // Until lastSampleTime turns positive, each step starts again from the initial model.
    if (lastSampleTime <= 0) {
        estSlope = h = initSlope;
        estOffset = g = initOffset;
        estSlopeVar = f = initSlopeVar;
        estOffsetVar = e = initOffsetVar;
    } else {
        // Uncertainty grows with the time since the last sample that was used, so a run of
        // rejections widens the gate until the cap is reached.
        const float dt = in.time - lastSampleTime;
        h = estSlope;
        g = estOffset;
        f = std::max(std::min(estSlopeVar + dt * c.slopeProcessNoise, c.slopeVarCap),
                     c.slopeVarFloor);
        e = std::max(std::min(estOffsetVar + dt * c.offsetProcessNoise, c.offsetVarCap),
                     c.offsetVarFloor);
    }
    if (in.master < c.masterMin || in.master > c.masterMax) {
        errorBits |= kMasterSlaveMasterOutOfRange;
        return;
    }
    if (in.slave < c.slaveMin || in.slave > c.slaveMax) {
        errorBits |= kMasterSlaveSlaveOutOfRange;
        return;
    }
    // Master noise reaches the slave through the slope, hence its square. With the defaults:
    // 2.5e-5 + 2.72 x 2.72 x 2.25e-6 = about 4.16e-5.
    const float r = c.slaveNoiseVar + h * h * c.masterNoiseVar;
    const float dx = in.master - c.masterRef;
    const float inno = (in.slave - c.slaveRef) - (g + h * dx);
    float ks = 0, kg = 0;
    if (mode == 0)
        kg = static_cast<float>(static_cast<double>(e) * (1.0 / (static_cast<double>(e) + r)));
    else
        ks = static_cast<float>(static_cast<double>(f) * dx *
                                (1.0 / (static_cast<double>(f) * dx * dx + r)));
    innovation = inno;
    innovationVar = e + r;
    // A variance that a configuration drove to zero gives no usable gate: the sample is refused.
    nis = innovationVar > 0 ? inno * inno / innovationVar : c.innovationGate + 1;

    uint32_t stepStatus = kMasterSlaveRejected;
    // The ratio is a squared distance in standard deviations, so a gate of 9 accepts up to three
    // of them.
    if (nis <= c.innovationGate) {
        maxMaster = std::max(maxMaster, in.master);
        if (mode == 0) {
            estOffset = g + kg * inno;
            // The floor keeps the gain from fading to zero. With the defaults it stays at or above
            // 2.25e-6 / (2.25e-6 + 4.16e-5), about 0.05.
            estOffsetVar = std::max(e * (1 - kg), c.offsetVarFloor);
            estSlope = h;
            estSlopeVar = f;
        } else {
            estSlope = h + ks * inno;
            estSlopeVar = std::max(f * (1 - dx * ks), c.slopeVarFloor);
            estOffset = g;
            estOffsetVar = e;
        }
        if (!batchClear)
            ClearBatch();
        lastSampleTime = in.time;
        stepStatus = kMasterSlaveAccepted;
    } else if (!(in.master > maxMaster)) {
        // Only a rejected sample whose master is no higher than the highest accepted one gets
        // here.
        if (batchEnabled) {
            batchClear = 0;
            batchMaster[batchNext] = in.master;
            batchSlave[batchNext] = in.slave;
            // Wraps so that the newest batchLen samples remain: with 3, the fourth overwrites slot
            // 0.
            batchNext = batchNext + 1 >= batchLen ? 0 : batchNext + 1;
            batchTotal++;
            if (batchTotal >= batchLen) {
                batchFill = batchLen;
                batchFull = 1;
            } else {
                batchFill = batchTotal;
            }
        } else {
            warningBits |= kMasterSlaveBatchDisabled;
        }
        if (batchFull) {
            if (batchFill == batchLen) {
                float sum = 0, squares = 0;
                for (uint32_t k = 0; k < batchFill; k++) {
                    const float res = batchSlave[k] - batchSlope * batchMaster[k];
                    sum += res;
                    squares += res * res;
                }
                batchMean = sum * invLen;
                // The sample variance, from running sums. Residuals of -4.205, -4.2 and -4.195
                // give a mean of -4.2 and a variance of about 2.5e-5; under the default threshold
                // of 1e-4, that offset is adopted with a variance of 5e-5.
                batchVar = invLenMinus1 * (static_cast<float>(batchFill) * batchMean * batchMean +
                                           squares - 2 * batchMean * sum);
            } else {
                warningBits |= kMasterSlaveBatchFillMismatch;
            }
            if (batchVar < c.batchVarThreshold) {
                // Has to be read before ClearBatch, which zeroes the mean and variance. The slope
                // estimate is left alone.
                estOffset = batchMean;
                estOffsetVar = std::min(batchVar * c.batchVarScale, c.batchVarCap);
                lastSampleTime = in.time;
                if (!batchClear)
                    ClearBatch();
                stepStatus = kMasterSlaveBatchOffset;
            }
        }
    }

    // Picks what the next step corrects. With 0, a step moves to the other parameter once the
    // current one's variance is below its switch level; values other than 0 and 1 leave the mode
    // unchanged.
    if (c.modeSelect == 1) {
        mode = 0;
    } else if (c.modeSelect == 0) {
        if (mode == 1 && estSlopeVar < c.slopeVarSwitch)
            mode = 0;
        else if (mode == 0 && estOffsetVar < c.offsetVarSwitch)
            mode = 1;
    }
    slope = estSlope;
    offset = estOffset;
    slopeVar = estSlopeVar;
    offsetVar = estOffsetVar;
    slopeGain = ks;
    offsetGain = kg;
    lastTime = lastSampleTime;
    status = stepStatus;
}
