// The depth module's calibration image and the host's bank images are outside input: whatever
// their bytes and length, the driver reads nothing outside them.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "kfx/os/heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* bus = new CSMBusControllerDummy("fuzz", nullptr);
    static auto* sensor = new CImageSensorIMX590("fuzz", nullptr, bus, nullptr, 0);
    sensor->DbgLevelSet(0);
    // A heap block of exactly the input's size, so that a read past it is a sanitizer report.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size != 0) {
        std::memcpy(image.get(), data, size);
    }
    sensor->TofSetExternalNVM(image.get(), size);
    sTofCalData cal{};
    sensor->TofCalDataGet(&cal);
    if (size >= sizeof(sCIspTofBankConfig)) {
        sCIspTofBankConfig bank;
        std::memcpy(&bank, data, sizeof(bank));
        CImageSensorIMX590::TofValidateBankConfig(bank.spots);
        CImageSensorIMX590::BankCrc16(data, size);
    }
    sensor->TofSetExternalNVM(nullptr, 0);
    return 0;
}
