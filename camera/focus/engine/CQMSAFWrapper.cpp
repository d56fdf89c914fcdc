/*
 * Forwards calls to one estimator that it owns from construction to destruction. Initialize has to
 * precede Update, because an estimator without a configuration refuses samples. The getters copy
 * the fields the estimator last reported, or give 0 without one.
 */
#include "camera/focus/engine/CQMSAFWrapper.h"

CQMSAFWrapper::CQMSAFWrapper(const char* name, CObject* parent)
    : CObject(name, parent), m_estimator(new MasterSlaveAFEstimator) {}

CQMSAFWrapper::~CQMSAFWrapper() {
    delete m_estimator;
}

void CQMSAFWrapper::Initialize(const MasterSlaveAFEstimatorConfigParams* params) {
    if (!m_estimator)
        return;
    if (params)
        m_estimator->setConfigParams(*params);
    else
        m_estimator->setDefaultConfigParams();
    // Comes last because it copies the initial model that the configuration call has just set.
    m_estimator->reset();
}

void CQMSAFWrapper::Update(float master, float slave, float time) {
    if (m_estimator)
        m_estimator->update({master, slave, time});
}

float CQMSAFWrapper::GetSlope() const {
    return m_estimator ? m_estimator->slope : 0;
}
float CQMSAFWrapper::GetOffset() const {
    return m_estimator ? m_estimator->offset : 0;
}
float CQMSAFWrapper::GetOffsetCovariance() const {
    return m_estimator ? m_estimator->offsetVar : 0;
}
uint32_t CQMSAFWrapper::GetMeasurementStatus() const {
    return m_estimator ? m_estimator->status : 0;
}
