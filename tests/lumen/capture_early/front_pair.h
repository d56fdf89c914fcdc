#pragma once

// The front pair on the bench: the colour and the infrared camera of the earlier family on sensor
// interfaces 2 and 3, each with the sensor the case gives it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "kfx/core/CBuffer.h"

namespace front_pair {

constexpr uint64_t kBase = 2;

// The states the pair's machines were in when a camera was handed its frame start.
struct sStartSeen {
    size_t camera;
    int master, slave;
};

// A camera that notes what the pair's machines say as it takes each frame start, and lets a case
// act as its frame path once it has handled a frame end.
class CSeenCamera final : public CImageCaptureFennelStub {
public:
    CSeenCamera(const char* name, CImageCaptureFennelDualSync* pair, uint64_t channel)
        : CImageCaptureFennelStub(name, pair, channel), m_pair(*pair) {}
    long SignalProcessor(long semaphore) override {
        if (noteStarts && semaphore == Signal(kICSignalRVSync)) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_starts.push_back({Position(), m_pair.MasterState(), m_pair.SlaveState(1)});
        }
        const long result = CImageCaptureFennelStub::SignalProcessor(semaphore);
        if (semaphore == Signal(kICSignalFrameDone) && afterFrameEnd)
            afterFrameEnd(*this);
        return result;
    }
    std::vector<sStartSeen> Starts() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_starts;
    }
    // Both set before the camera streams: a stream without end would otherwise note without end.
    bool noteStarts = false;
    std::function<void(CImageCaptureFennelStub&)> afterFrameEnd;

private:
    CImageCaptureFennelDualSync& m_pair;
    std::mutex m_lock;
    std::vector<sStartSeen> m_starts;
};

class CFrontPair final : public CImageCaptureFennelDualFront {
public:
    CFrontPair(CImageSensor* colour, CImageSensor* infrared)
        : CImageCaptureFennelDualFront("ICWrapperDualFront", nullptr, 50),
          m_sensors{colour, infrared} {}
    using CImageCaptureFennelDualFront::PostMaster;
    using CImageCaptureFennelDualFront::PostSlave;
    void Deliver(size_t input, CBuffer* buffer) {
        CBuffer* list[] = {buffer};
        BufferProcessor(input, 1, list, 0, nullptr);
    }
    using CImageCaptureFennelDualFront::ProcessBracketingRequest;
    // Where the free-running count that tags the cameras' frames out of step stands.
    void SyncCounterSet(uint32_t count) { m_syncCounter = count; }

protected:
    int InstallDevices() override {
        for (size_t slot = 0; slot < 2; slot++) {
            const uint64_t channel = kBase + slot;
            auto* camera = new CSeenCamera(slot ? "IC03" : "IC02", this, channel);
            m_cameras[slot] = camera;
            const uint64_t a = CSensorInterfaceFennel::InterfaceAddress(channel);
            m_sifs[slot] = new CSensorInterfaceFennel(
                "SIF", this, a,
                CSensorInterfaceFennel::kWindow1 + (a - CSensorInterfaceFennel::kWindow0));
            camera->SifIndexSet(static_cast<uint32_t>(channel));
            CameraInterfaceSelect(slot, {nullptr, nullptr, nullptr, m_sifs[slot],
                                         m_sifs[slot]->OutputDMAGet(), nullptr, nullptr});
            camera->AttachDevice(kDeviceImageSensor, m_sensors[slot]);
        }
        return 0;
    }

public:
    CSeenCamera& Seen(size_t slot) { return *static_cast<CSeenCamera*>(m_cameras[slot]); }

private:
    CImageSensor* m_sensors[2];
};

}  // namespace front_pair
