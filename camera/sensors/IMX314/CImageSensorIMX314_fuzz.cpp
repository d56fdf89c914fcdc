// The IMX314's calibration image is outside input, whether the host hands it over or the sensor's
// memory holds it: whatever its bytes and length, the module information, the defect list and
// tables and the lens-shading grid read nothing outside it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "kfx/os/heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* bus = new CSMBusControllerDummy("fuzz", nullptr);
    // A block without an image leaves the memory to the sensor, which needs the kernel's delays.
    if (size == 0) {
        return 0;
    }
    // The host's block: its header, then the image.
    std::vector<uint8_t> block(sizeof(sSensorModuleDeviceData) + size);
    sSensorModuleDeviceData header{};
    header.sensorId = 0x314;
    header.length = static_cast<uint32_t>(size);
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, data, size);
    auto* moduleData = reinterpret_cast<const sSensorModuleDeviceData*>(block.data());
    auto sensor = std::make_unique<CImageSensorIMX314>("fuzz", nullptr, bus, moduleData, false);
    sensor->DbgLevelSet(0);
    sensor->ModuleInfoGet();
    for (int config = 0; config <= 5; config++) {
        sCImageSensorStaticDefecTableInfo info{};
        uint32_t count = 0;
        sCIspStaticDPCData records[imx314::kDefectCapacity + 1];
        sensor->StaticDefectTableGet(config, &info, &count, records);
    }
    uint8_t valid = 0;
    uint8_t grid[imx314::kLscSize];
    float x[imx314::kLscColumns];
    float y[imx314::kLscRows];
    sensor->PerModuleLSCGet(&valid, grid, x, y);
    return 0;
}
