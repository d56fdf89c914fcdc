// Sensor noise models and the noise standard-deviation tables the block drivers ask for: for 33
// levels of a 10-bit signal, the expected noise of a pixel at given analog, digital and post
// gains. Each model's five gain tables are computed when it is set; the last request of each
// camera is cached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/IspDrivers/IspNoiseModel.h"
#include "camera/backend/FrameHistory/sensor_noise_models.h"
#include "camera/backend/VisionResize/VisionNoise.h"
#include "camera/common/util/sensor_noise_coefficients.h"
#include "kfx/core/CObject.h"

class CNoiseModel : public CObject,
                    public CVisionNoiseSource,
                    public CIspNoiseSource,
                    public CSensorNoiseModels,
                    public CSensorNoiseCoefficients {
public:
    using Table = uint64_t[kNoiseGains][kNoiseLevels];
    struct sCamera {
        sSensorNoiseModel modelA;
        sSensorNoiseModel modelB;
        uint8_t nonMonotonic;
        Table mode0;
        Table tableA;
        Table tableB;
        uint32_t sensorId;
        struct {
            uint8_t valid;
            bool flags[5];
            uint16_t values[5];
            uint32_t result[kNoiseLevels];
        } cache;
    };

    CNoiseModel(const char* name, CObject* parent, size_t cameras);
    ~CNoiseModel() override;

    // Cameras beyond the count are refused (-1). `mode` is the camera's configuration mode (Also
    // `eCIspCameraConfigModeEnum`).
    int SensorNoiseModelSet(uint8_t camera, uint32_t sensorId, const sSensorNoiseModel& model,
                            uint32_t mode, bool alternate) override;
    const sCamera* SensorNoiseModelGet(uint8_t camera) const;
    bool SensorNoiseCoefficientsGet(uint8_t camera, uint32_t* k, uint32_t* a,
                                    uint32_t* b) const override;
    // 0 with `levelCount` values (33 without custom levels) in `out`, -1 for a bad camera.
    int GetStdTable(uint8_t camera, const sNoiseStdRequest& request, uint32_t* out) final;
    // Out of line, so that CIspNoiseSource's entry stays a branch here rather than a copy.
    [[gnu::noinline]] int GetStdTableByID(uint32_t sensorId, const sNoiseStdRequest& request,
                                          uint32_t* out) final;
    // The frame's sensor and gains at the levels 0, 32, ..., 1024; zeros for a bad camera.
    void VisionNoiseStd(const sMetaData& meta, uint32_t* out) override;

    static inline constinit CNoiseModel* instance = nullptr;

private:
    size_t m_cameras;
    sCamera* m_camera = nullptr;
};
