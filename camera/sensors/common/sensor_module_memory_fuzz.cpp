// The module memories of the OV sensors, the IMX229, IMX248, IMX257, IMX354 and IMX514 and the
// VD56G0 come from the host as module data: outside input. Whatever its bytes and length, the
// module information, serial text, calibration words, defect tables, shading grids and the
// phase-detection preset must come from inside the copy. The first byte chooses the driver; the
// rest is the module image.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX229/CImageSensorIMX229.h"
#include "camera/sensors/IMX248/CImageSensorIMX248.h"
#include "camera/sensors/IMX257/CImageSensorIMX257.h"
#include "camera/sensors/IMX354/CImageSensorIMX354.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "camera/sensors/OV6211/CImageSensorOV6211.h"
#include "camera/sensors/OV77xx/CImageSensorOV7736.h"
#include "camera/sensors/OV9762/CImageSensorOV9762.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "kfx/os/heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

namespace {

// A bus on which no sensor answers: every read fails at once, so that a driver that asks its part
// for anything (the secure-boot VD56G0 looks for its system flags when it is made) gives up without
// waiting, and the module data alone is what it reads.
class SilentBus final : public CSMBusController {
public:
    SilentBus() : CSMBusController("silent", nullptr, RegisterBlock{}) {}

    void Info() const override {}
    int Reset() override { return SMB_OK; }
    int Standby(bool) override { return SMB_OK; }
    int ReadWithPriority(uint16_t, const uint8_t*, size_t, uint8_t*, size_t, int,
                         uint32_t) override {
        return SMB_FAILED;
    }
    int WriteWithPriority(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, int,
                          uint32_t) override {
        return SMB_FAILED;
    }
    int ReadAsync(uint16_t, const uint8_t*, size_t, uint8_t*, size_t, SemaphoreId,
                  uint32_t) override {
        return SMB_FAILED;
    }
    int EnqueueWrite(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, uint32_t) override {
        return SMB_FAILED;
    }
    int EnqueueQuickWrite(uint16_t, uint32_t, size_t, uint32_t, size_t, uint32_t) override {
        return SMB_FAILED;
    }
    int Trigger(bool, eDeviceI2CUpdateType, SemaphoreId) override { return SMB_FAILED; }
    void RegisterVBlankMargin(VBlankMarginFn, void*) override {}
    int Wait(int, uint32_t) override { return SMB_FAILED; }
    bool SmbHwOK() const override { return true; }
    void SetSMBRegisters(size_t, bool) override {}
    int SetOutputClockFrequency(uint32_t) override { return SMB_OK; }
    int Reserved() override { return 1; }
};

void Exercise(CImageSensor& sensor) {
    sensor.ModuleInfoGet();
    sensor.getSensorSerialNumString();
    sCImageSensorInfo info{};
    sensor.InfoGet(&info);
    // As the host asks: the table and its count first, then a frame of that many records, which
    // the driver must not write past.
    for (int config = 0; config < 7; config++) {
        sCImageSensorStaticDefecTableInfo table{};
        uint32_t count = 0;
        sensor.StaticDefectTableGet(config, &table, &count, nullptr);
        std::vector<sCIspStaticDPCData> records(count);
        uint32_t written = 0;
        sensor.StaticDefectTableGet(config, nullptr, &written, records.data());
    }
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t bytes = 0;
    sensor.PerModuleLSCInfoGet(&columns, &rows, &bytes);
    std::vector<uint8_t> grid(bytes);
    std::vector<float> x(columns);
    std::vector<float> y(rows);
    uint8_t valid = 0;
    sensor.PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    uint8_t copy[64];
    sensor.NVMDataGet(0, copy, sizeof(copy), false);
    sensor.PDPPresetGet(0);
    int16_t centreX = 0;
    int16_t centreY = 0;
    sensor.OpticalCenterGet(&centreX, &centreY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t choice = data[0] % 11;
    data++;
    size--;
    // An IMX354 block without an image leaves the memory to the sensor, which needs the kernel.
    if (choice == 8 && size == 0) {
        return 0;
    }
    static constexpr uint32_t kIds[] = {0x7739, 0x7736, 0x6710, 0x9762, 0x229, 0x248,
                                        0xD56,  0xD56,  0x354,  0x514,  0x257};
    // The block exactly as long as its header says, so that a read past it is a sanitizer report.
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(sSensorModuleDeviceData) + size]);
    sSensorModuleDeviceData header{};
    header.sensorId = kIds[choice];
    header.length = static_cast<uint32_t>(size);
    std::memcpy(block.get(), &header, sizeof(header));
    if (size != 0) {
        std::memcpy(block.get() + sizeof(header), data, size);
    }
    const auto* module = reinterpret_cast<const sSensorModuleDeviceData*>(block.get());

    CSMBusControllerDummy placeholder("placeholder", nullptr);
    SilentBus silent;
    const bool quiet = choice == 6 || choice == 7 || choice == 9;
    CSMBusController& bus = quiet ? static_cast<CSMBusController&>(silent) : placeholder;
    std::unique_ptr<CImageSensor> sensor;
    switch (choice) {
    case 0:
        sensor = std::make_unique<CImageSensorOV7739>("CH0Sensor", nullptr, &bus, module);
        break;
    case 1:
        sensor = std::make_unique<CImageSensorOV7736>("CH0Sensor", nullptr, &bus, module);
        break;
    case 2:
        sensor = std::make_unique<CImageSensorOV6211>("CH2Sensor", nullptr, &bus, module, false);
        break;
    case 3:
        sensor = std::make_unique<CImageSensorOV9762>("CH1Sensor", nullptr, &bus, module);
        break;
    case 4:
        sensor = std::make_unique<CImageSensorIMX229>("CH0Sensor", nullptr, &bus, module);
        break;
    case 5:
        sensor = std::make_unique<CImageSensorIMX248>("CH0Sensor", nullptr, &bus, module);
        break;
    case 6:
        // The secure-boot silicon, which keeps a phase-detection preset built from the memory.
        sensor = std::make_unique<CImageSensorVD56G0B2>("CH3Sensor", nullptr, &bus, module, 0x0B13);
        break;
    case 7:
        sensor = std::make_unique<CImageSensorVD56G0A0>("CH3Sensor", nullptr, &bus, module, 0x0A07);
        break;
    case 8:
        sensor = std::make_unique<CImageSensorIMX354>("CH1Sensor", nullptr, &bus, module);
        break;
    case 9:
        // A module copy keeps the driver off the sensor's own memory, whose load needs the kernel.
        sensor = std::make_unique<CImageSensorIMX514>("CH0Sensor", nullptr, &bus, module, 0);
        break;
    default:
        sensor = std::make_unique<CImageSensorIMX257>("CH0Sensor", nullptr, &bus, module);
        break;
    }
    Exercise(*sensor);
    return 0;
}
