// The host's property writes and reads that the rear pair answers itself, for either of its
// cameras or a channel of no camera, with any value: each is answered 0 or -1, the master and
// reference cameras stay cameras of the pair, and each camera runs on the sensor interface its
// wrapper holds for it, one of the chip's five. The input is a sequence of accesses of five
// bytes each: a choice (bit 7 a write, bits 5-6 the channel, bits 0-4 the id) and a 32-bit value.

#include <cstdint>
#include <cstring>

#include "camera/capture_early/CImageCaptureFennelDualPrime.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/fuzz/booted_process.h"
#include "tests/isp/IspBench.h"

namespace {

struct Ground : isp::testing::IspBench {
    void TestBody() override {}
    Ground() {
        SetUp();
        config = CConfigDrv::Instance(nullptr);
        machines = new CFSM("FSMMan", nullptr);
    }
    CConfigDrv* config = nullptr;
    CFSM* machines = nullptr;
};

// The pair's two cameras on sensor interfaces 0 and 1, without sensors.
class CRearPair final : public CImageCaptureFennelDualPrime {
public:
    CRearPair() : CImageCaptureFennelDualPrime("ICWrapperDualPrime", nullptr, 50) {}

protected:
    int InstallDevices() override {
        for (size_t slot = 0; slot < kPairCameras; slot++) {
            auto* camera = new CImageCaptureFennelStub(slot ? "IC01" : "IC00", this, slot);
            m_cameras[slot] = camera;
            const uint64_t a = CSensorInterfaceFennel::InterfaceAddress(slot);
            m_sifs[slot] = new CSensorInterfaceFennel(
                "SIF", this, a,
                CSensorInterfaceFennel::kWindow1 + (a - CSensorInterfaceFennel::kWindow0));
            camera->SifIndexSet(static_cast<uint32_t>(slot));
            CameraInterfaceSelect(slot, {nullptr, nullptr, nullptr, m_sifs[slot],
                                         m_sifs[slot]->OutputDMAGet(), nullptr, nullptr});
        }
        return 0;
    }
};

constexpr uint32_t kIds[] = {0x0508, 0x0509, 0x0533, 0x0534, 0x0535, 0x0536,
                             0x0538, 0x053A, 0x053B, 0x053D, 0x0545};
// Channels 0 and 1 are the pair's; 2 and 5 are not.
constexpr uint64_t kChannels[] = {0, 1, 2, 5};

void Check(const CRearPair& pair) {
    if (pair.MasterCamera() > 1 || pair.ReferenceCamera() > 1 || pair.SlaveCamera() > 1)
        __builtin_trap();
    for (size_t slot = 0; slot < CRearPair::kPairCameras; slot++) {
        const CImageCaptureFennelStub* camera = pair.PairCamera(slot);
        // A camera takes its interface from the wrapper when it is installed, and any it is
        // handed after.
        const CSensorInterfaceFennel* own = camera ? camera->SensorInterface() : nullptr;
        if (!camera || camera->SifIndex() > 4 ||
            (own && own != pair.Interfaces(slot).sensorInterface))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bench and the running pair live until the process ends; what they hold is pointed at
    // only from the framework's own heap, which the leak check at exit does not look in.
    static CRearPair* const pair = sim::fuzz::Keep([] {
        static Ground ground;
        auto* made = new CRearPair;
        if (made->Run(false) != 0)
            __builtin_trap();
        // Started, each camera runs on the interface its wrapper gave it.
        for (size_t slot = 0; slot < CRearPair::kPairCameras; slot++)
            if (made->ChannelStartAsync(slot) != 0 || made->WaitForAsyncStartDone(slot) != 0 ||
                !made->PairCamera(slot)->SensorInterface())
                __builtin_trap();
        return made;
    });
    static kfx::testing::LoggedLines quiet(kfx::testing::LoggedLines::kErrors |
                                           kfx::testing::LoggedLines::kPrints);
    CImageCaptureFennelStub& poster = *pair->PairCamera(0);
    // Every input starts from the pair as it was made.
    for (uint64_t slot = 0; slot < CRearPair::kPairCameras; slot++)
        if (poster.PropertyWrite(slot, 0x0508, static_cast<uint32_t>(slot)) != 0)
            __builtin_trap();
    if (poster.PropertyWrite(0, 0x0533, 2) != 0 || poster.PropertyWrite(0, 0x0535, 0) != 0 ||
        poster.PropertyWrite(0, 0x0536, 0) != 0)
        __builtin_trap();
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint8_t choice = data[at];
        uint32_t value = 0;
        std::memcpy(&value, data + at + 1, 4);
        const uint32_t id = kIds[(choice & 0x1F) % std::size(kIds)];
        const uint64_t channel = kChannels[(choice >> 5) & 3];
        const int status = choice & 0x80 ? poster.PropertyWrite(channel, id, value)
                                         : poster.PropertyRead(channel, id, &value);
        if (status != 0 && status != -1)
            __builtin_trap();
        Check(*pair);
    }
    quiet.Clear();
    return 0;
}
