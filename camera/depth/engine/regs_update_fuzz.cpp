// A host calibration and a preset, whatever their bytes, through the whole register-image
// calculation: it builds or refuses, and nothing it computes reads or writes outside its records
// and the image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"

namespace {

class HeapPlatform final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void SharedFree(void* block) override { std::free(block); }
    uint64_t DmaAddress(const void* p) const override { return reinterpret_cast<uintptr_t>(p); }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

}  // namespace

// The first bytes choose the preset and the frame; the rest is the calibration record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 8;
    if (size < kHead)
        return 0;
    static HeapPlatform heap;
    static RegsUpdateImpl* calc = new RegsUpdateImpl(&heap);
    auto calibration = std::make_unique<sCIspCmdChKestrelCalibration>();
    std::memset(calibration.get(), 0, sizeof(*calibration));
    std::memcpy(calibration.get(), data + kHead,
                std::min(size - kHead, sizeof(sCIspCmdChKestrelCalibration)));
    PCEDepthConfig config;
    std::memcpy(&config, depth::GetDepthConfigPreset(data[0] % kDepthCfgPresetCount),
                sizeof(config));
    config.inputWidth = static_cast<uint16_t>(data[1] << 8 | data[2]);
    config.inputHeight = static_cast<uint16_t>(data[3] << 8 | data[4]);
    config.swapViews = data[5] & 1;
    config.cropToOutput = data[5] >> 1 & 1;
    config.cropRectValid = data[5] >> 2 & 1;
    calc->SetPackMode(10 + data[6] % 7, data[6] & 0x80, data[6] & 0x40, data[7]);
    calc->CreateRegistersList(*calibration, config);
    calc->UpdateRegistersForTargetCamera(*calibration, config);
    return 0;
}
