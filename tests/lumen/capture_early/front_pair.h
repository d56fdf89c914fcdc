#pragma once

// The front pair on the bench: the colour and the infrared camera of the earlier family on sensor
// interfaces 2 and 3, each with the sensor the case gives it.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "kfx/core/CBuffer.h"

namespace front_pair {

constexpr uint64_t kBase = 2;

class CFrontPair final : public CImageCaptureFennelDualFront {
public:
    CFrontPair(CImageSensor* colour, CImageSensor* infrared)
        : CImageCaptureFennelDualFront("ICWrapperDualFront", nullptr, 50),
          m_sensors{colour, infrared} {}
    using CImageCaptureFennelDualFront::PostMaster;
    void Deliver(size_t input, CBuffer* buffer) {
        CBuffer* list[] = {buffer};
        BufferProcessor(input, 1, list, 0, nullptr);
    }
    using CImageCaptureFennelDualFront::ProcessBracketingRequest;

protected:
    int InstallDevices() override {
        for (size_t slot = 0; slot < 2; slot++) {
            const uint64_t channel = kBase + slot;
            auto* camera = new CImageCaptureFennelStub(slot ? "IC03" : "IC02", this, channel);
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

private:
    CImageSensor* m_sensors[2];
};

}  // namespace front_pair
