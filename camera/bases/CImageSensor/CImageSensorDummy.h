#pragma once

#include <atomic>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "kfx/os/primitives.h"

// What the placeholder and the simulated core share: three configurations and no registers.
class CImageSensorWithoutHardware : public CImageSensor {
public:
    static constexpr uint32_t kId = 0xBEEF;

    uint32_t IDGet() const override { return kId; }
    void InfoGet(sCImageSensorInfo* info) const override;
    int ConfigSet(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;

    int InitSettingsSet(uint32_t) override { return 0; }
    int ModuleInfoGet() override { return 0; }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t) override { return 0; }
    int ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
    int SensorAnalogGainQuery(uint16_t&) const override { return 0; }
    int AnalogGainUpdate(uint16_t) override { return 0; }
    int DigitalGainUpdate(uint16_t) override { return 0; }
    uint32_t FrameRateSet(uint16_t) override { return 0; }
    int TotalVSizeSet(uint32_t) override { return 0; }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 0; }

protected:
    CImageSensorWithoutHardware(const char* name, CObject* parent,
                                std::span<const sCImageSensorConfig> configs, bool simulated);

private:
    std::span<const sCImageSensorConfig> m_configs;
};

// Lets a channel run its whole flow without a camera module.
class CImageSensorDummy final : public CImageSensorWithoutHardware {
public:
    CImageSensorDummy(const char* name, CObject* parent);

    int StreamingStart() override;
    int StreamingStop() override { return 0; }
};

// Gives a simulated sensor its frame timing: a task that signals frame start and frame end.
class CImageSensorDummyCore final : public CImageSensorWithoutHardware {
public:
    CImageSensorDummyCore(const char* name, CObject* parent);
    ~CImageSensorDummyCore() override;

    void AttachSema(long frameStart, long frameEnd1, long frameEnd2) override;
    int StreamingStart() override;
    // Ends a frame that has started, so that nobody is left waiting.
    int StreamingStop() override;

private:
    static void SimTimerTask();
    // Signals the next frame event and answers the milliseconds until the one after it.
    int Simulate();
    void FrameEndSignal();

    CSemaphore m_changed;  // wakes the task after a start, a stop or the order to quit
    TaskId m_task = 0;
    SemaphoreId m_frameStart = 0;
    SemaphoreId m_frameEnd[2] = {};
    std::atomic<bool> m_inFrame = false;
    std::atomic<bool> m_quit = false;
};
