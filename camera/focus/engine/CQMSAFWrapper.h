// The named object through which the capture filter runs the master/slave focus estimator of a
// two-camera module.
#pragma once

#include <cstdint>

#include "camera/focus/engine/MasterSlaveAFEstimator.h"
#include "kfx/core/CObject.h"

class CQMSAFWrapper : public CObject {
public:
    CQMSAFWrapper(const char* name, CObject* parent);
    ~CQMSAFWrapper() override;

    // The configuration from the sensor tuning, or the defaults without one; then a reset.
    void Initialize(const MasterSlaveAFEstimatorConfigParams* params);
    void Update(float master, float slave, float time);
    float GetSlope() const;
    float GetOffset() const;
    float GetOffsetCovariance() const;
    uint32_t GetMeasurementStatus() const;
    // Null only when the heap could not hold it; every call is then a no-op.
    const MasterSlaveAFEstimator* Estimator() const { return m_estimator; }

private:
    MasterSlaveAFEstimator* m_estimator;
};
