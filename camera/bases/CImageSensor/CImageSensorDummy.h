#pragma once

#include <atomic>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

// What the placeholder and the simulated core share: three configurations and no registers.
class CImageSensorWithoutHardware : public CImageSensor {
public:
    static constexpr uint32_t kId = 0xBEEF;
    static constexpr size_t kConfigCount = 3;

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
                                std::span<const sCImageSensorConfig, kConfigCount> configs,
                                bool simulated);

private:
    std::span<const sCImageSensorConfig, kConfigCount> m_configs;
};

// Lets a channel run its whole flow without a camera module. Its frame events come from the
// simulated core that its base makes.
class CImageSensorDummy final : public CImageSensorWithoutHardware {
public:
    CImageSensorDummy(const char* name, CObject* parent);

    int StreamingStart() override;
    int StreamingStop() override { return 0; }
};

// Gives a simulated sensor its frame timing: a task, paced by a one-shot timer, that signals
// frame start and, 3 ms before the next frame starts, frame end.
class CImageSensorDummyCore final : public CImageSensorWithoutHardware {
public:
    static constexpr int kTaskPriority = 120;
    static constexpr size_t kStackBytes = 1024;
    static constexpr int kFrameEndToStartMs = 3;
    static constexpr int kFirstFrameMs = 5;

    CImageSensorDummyCore(const char* name, CObject* parent);
    ~CImageSensorDummyCore() override;

    bool Valid() const { return m_task != 0; }
    void AttachSema(long frameStart, long frameEnd1, long frameEnd2) override;
    int StreamingStart() override;
    // Ends a frame that has started, so that nobody is left waiting.
    int StreamingStop() override;

private:
    static void SimTimerTask();
    // One timer expiry: signals the next frame event and arms the timer for the one after it.
    void Simulate();
    void FrameEndSignal() const;

    kfx::os::sTimer* m_timer = nullptr;
    SemaphoreId m_tick = 0;
    bool m_signal = false;
    TaskId m_task = 0;
    SemaphoreId m_frameStart = 0;
    SemaphoreId m_frameEnd[2] = {};
    std::atomic<int32_t> m_phase = 0;
};
