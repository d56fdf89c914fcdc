#include "camera/bases/CImageSensor/CImageSensorDummy.h"

#include <array>

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kMainClock = 7'663'872;
constexpr uint16_t kLineLength = 640;
constexpr uint32_t kFrameLength = 480;

constexpr sCImageSensorConfig Entry(uint32_t id, uint16_t width, uint16_t height, uint8_t bin,
                                    uint16_t maxRate, uint16_t lineLength, uint32_t frameLength,
                                    uint32_t pixelClock, uint32_t list, uint16_t a, uint16_t b,
                                    uint32_t lanes, uint16_t x, uint32_t clockWord) {
    return {id,
            width,
            height,
            bin,
            bin,
            256,
            maxRate,
            256,
            lineLength,
            frameLength,
            pixelClock,
            list,
            a,
            b,
            lanes,
            x,
            0,
            clockWord,
            static_cast<eFEPixelFormat>(1)};
}

constexpr std::array<sCImageSensorConfig, CImageSensorWithoutHardware::kConfigCount> kPlaceholder =
    {Entry(0x3650, 672, 512, 1, 512, 2348, 3264, 7'663'872, 0, 16, 2, 0, 0, 18),
     Entry(0x3650, 1280, 960, 1, 512, 4696, 6528, 15'327'744, 0, 16, 2, 0, 0, 18),
     Entry(0xBEEF, 4032, 3024, 0, 7672, 4416, 5124, 678'857'143, 1, 64, 21, 3, 32, 1320)};

constexpr std::array<sCImageSensorConfig, CImageSensorWithoutHardware::kConfigCount> kCore = {
    Entry(0x3650, 640, 480, 1, 512, 2348, 3264, 7'663'872, 0, 16, 2, 0, 0, 18), kPlaceholder[1],
    kPlaceholder[2]};

int MillisecondsToTicks(int milliseconds) {
    const uint64_t ticks =
        uint64_t{static_cast<uint32_t>(milliseconds)} * kfx::os::TicksPerSecond() / 1000;
    return ticks == 0 ? 1 : static_cast<int>(ticks);
}

}  // namespace

CImageSensorWithoutHardware::CImageSensorWithoutHardware(
    const char* name, CObject* parent, std::span<const sCImageSensorConfig, kConfigCount> configs,
    bool simulated)
    : CImageSensor(name, parent, nullptr, static_cast<uint16_t>(kId), nullptr, simulated),
      m_configs(configs) {
    m_configIndex = 0;
    m_lineLength = kLineLength;
    m_frameLength = kFrameLength;
    m_mainClock = kMainClock;
    m_lineTime = static_cast<float>(kLineLength) * 1'000'000.0f / static_cast<float>(kMainClock);
    m_configCount = kConfigCount;
    m_testPatternCount = 0;
    m_streaming = false;
}

void CImageSensorWithoutHardware::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = kId;
    info->busSpeed = 400'000;
    info->testPatternCount = m_testPatternCount;
    info->firstPixel = static_cast<eFEFirstPixelType>(2);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 0;
    info->module = m_moduleInfo;
    info->hostValueC = 0xFFFF;
    info->hostValueE = 0;
}

int CImageSensorWithoutHardware::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    return 0;
}

const sCImageSensorConfig* CImageSensorWithoutHardware::ConfigGet(int config) const {
    // Outside the table the first entry answers.
    return &m_configs[IsConfigValid(config) ? static_cast<size_t>(config) : 0];
}

CImageSensorDummy::CImageSensorDummy(const char* name, CObject* parent)
    : CImageSensorWithoutHardware(name, parent, kPlaceholder, true) {}

int CImageSensorDummy::StreamingStart() {
    m_streaming = true;
    return 0;
}

CImageSensorDummyCore::CImageSensorDummyCore(const char* name, CObject* parent)
    : CImageSensorWithoutHardware(name, parent, kCore, false) {
    m_signal = CSignalPool::instance != nullptr && CSignalPool::instance->Acquire();
    m_tick = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
    m_timer = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
    if (m_tick != 0) {
        kfx::os::SemaphoreReset(m_tick);
    }
    if (!m_signal || m_tick == 0 || m_timer == nullptr || CTaskPool::instance == nullptr) {
        KFX_ERROR_ALWAYS("%s: no kernel objects for the simulated sensor\n", Name());
        return;
    }
    m_task =
        CTaskPool::instance->Spawn(Name(), kTaskPriority, kStackBytes, SimTimerTask, this, false);
}

CImageSensorDummyCore::~CImageSensorDummyCore() {
    if (m_timer != nullptr) {
        kfx::os::TimerStop(m_timer);
        CTimerPool::instance->Return(m_timer);
    }
    if (m_task != 0) {
        CTaskPool::instance->Terminate(m_task);
    }
    if (m_tick != 0) {
        CSemaphorePool::instance->Return(m_tick);
    }
    if (m_signal) {
        CSignalPool::instance->Return();
    }
}

void CImageSensorDummyCore::AttachSema(long frameStart, long frameEnd1, long frameEnd2) {
    m_frameStart = frameStart;
    m_frameEnd[0] = frameEnd1;
    m_frameEnd[1] = frameEnd2;
}

void CImageSensorDummyCore::SimTimerTask() {
    auto* core = static_cast<CImageSensorDummyCore*>(CTaskPool::Argument());
    for (;;) {
        kfx::os::SemaphoreWait(core->m_tick, kfx::os::kWaitForever);
        if (core->m_streaming) {
            core->Simulate();
        }
    }
}

void CImageSensorDummyCore::Simulate() {
    const int32_t phase = m_phase.load();
    int milliseconds;
    if (phase % 2 == 0) {
        if (m_frameStart != 0) {
            kfx::os::SemaphoreSignal(m_frameStart);
        }
        const uint16_t rate = CurrentConfig().maxFrameRate;
        milliseconds = rate == 0 ? kFrameEndToStartMs
                                 : static_cast<int>(256'000.0 / rate - kFrameEndToStartMs);
    } else {
        FrameEndSignal();
        milliseconds = kFrameEndToStartMs;
    }
    kfx::os::TimerStart(m_timer, MillisecondsToTicks(milliseconds), 0, m_tick);
    m_phase.store(phase + 1);
}

void CImageSensorDummyCore::FrameEndSignal() const {
    for (const SemaphoreId end : m_frameEnd) {
        if (end != 0) {
            kfx::os::SemaphoreSignal(end);
        }
    }
}

int CImageSensorDummyCore::StreamingStart() {
    if (!Valid()) {
        return 1;
    }
    m_phase.store(0);
    kfx::os::TimerStart(m_timer, MillisecondsToTicks(kFirstFrameMs), 0, m_tick);
    m_streaming = true;
    return 0;
}

int CImageSensorDummyCore::StreamingStop() {
    m_streaming = false;
    if (m_timer != nullptr) {
        kfx::os::TimerStop(m_timer);
    }
    kfx::os::TaskDelay(30);
    if (m_phase.load() % 2 == 1) {
        FrameEndSignal();
    }
    return 0;
}
