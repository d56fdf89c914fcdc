// The process-wide services that filters, drivers and the command controller share. Each is a
// singleton reached through its class's `instance`, which every user tests for null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

class CMotionService;
class CLensService;
class CNoiseModel;
class CTuningParamService;
class CPipelineDecimationService;
class CProcWindowService;
class CPowerControlService;
class CHostMetaDataService;
class CClassifierService;
class CROIService;

class CServices : public CObject {
public:
    CServices(const char* name, CObject* parent);
    ~CServices() override;

    // The mounting orientation (0 or 1) of a channel's camera on the board `boardId`.
    static uint32_t GetCameraOrientationByChannelId(size_t channel, uint32_t boardId);

    CMotionService* Motion() const { return m_motion; }
    CLensService* Lens() const { return m_lens; }
    CNoiseModel* NoiseModel() const { return m_noise; }
    CTuningParamService* Tuning() const { return m_tuning; }
    CPipelineDecimationService* Decimation() const { return m_decimation; }
    CProcWindowService* ProcWindow() const { return m_procWindow; }
    CPowerControlService* Power() const { return m_power; }
    CHostMetaDataService* HostMetaData() const { return m_hostMetaData; }
    CClassifierService* Classifier() const { return m_classifier; }
    CROIService* ROI() const { return m_roi; }

private:
    CLensService* m_lens = nullptr;
    CMotionService* m_motion = nullptr;
    CNoiseModel* m_noise = nullptr;
    CTuningParamService* m_tuning = nullptr;
    CPipelineDecimationService* m_decimation = nullptr;
    CProcWindowService* m_procWindow = nullptr;
    CPowerControlService* m_power = nullptr;
    CHostMetaDataService* m_hostMetaData = nullptr;
    CClassifierService* m_classifier = nullptr;
    CROIService* m_roi = nullptr;
};
