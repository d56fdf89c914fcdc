// The IMX303's calibration memory comes from the host as the fake sensor's module data: outside
// input. Whatever its bytes and length, the module information, defect tables, shading table,
// stabiliser, focus actuator and distortion records and field maps must come from inside it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/sDistortionCalData.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX303/CSensorIMX303NvmParser.h"
#include "kfx/os/heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The block exactly as long as its header says, so that a read past it is a sanitizer report.
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(sSensorModuleDeviceData) + size]);
    sSensorModuleDeviceData header{};
    header.sensorId = 0x303;
    header.fakeEnable = 1;
    header.length = static_cast<uint32_t>(size);
    std::memcpy(block.get(), &header, sizeof(header));
    if (size != 0) {
        std::memcpy(block.get() + sizeof(header), data, size);
    }
    const auto* module = reinterpret_cast<const sSensorModuleDeviceData*>(block.get());

    CSMBusControllerDummy bus("placeholder", nullptr);
    CImageSensorIMX303 sensor("CH0Sensor", nullptr, &bus, module, false);
    sensor.ModuleInfoGet();
    sensor.getSensorSerialNumString();
    sCImageSensorInfo info{};
    sensor.InfoGet(&info);
    std::vector<sCIspStaticDPCData> records(sensor.DefectsGet().size() + 1);
    for (int config = 0; config < 9; config++) {
        sCImageSensorStaticDefecTableInfo table{};
        uint32_t count = 0;
        sensor.ConfigUpdate(config);
        sensor.StaticDefectTableGet(config, &table, &count, records.data());
        uint16_t x = 0;
        uint16_t y = 0;
        sensor.SensorDigitalCropGet(&x, &y);
    }
    std::vector<uint8_t> shading(660);
    std::vector<float> columns(15);
    std::vector<float> rows(11);
    uint8_t valid = 0;
    sensor.PerModuleLSCGet(&valid, shading.data(), columns.data(), rows.data());
    sOisCalData ois{};
    sensor.OisCalDataGet(&ois);
    sApsCalData aps{};
    sensor.ApsCalDataGet(&aps);
    sDistortionCalData distortion{};
    sensor.DistCalDataGet(&distortion);
    sensor.ShowDistortionData();
    sensor.OisCalFudgeFactorSet(size % 3 == 0 ? 0.0f : 2.0f);
    for (int stream = 0; stream < 3; stream++) {
        (void)sensor.GetLPDPChannelAssignment(stream);
    }

    // The same bytes as a field map over themselves.
    std::vector<sNvmDataMap> map(size / sizeof(sNvmDataMap));
    if (!map.empty()) {
        std::memcpy(map.data(), data, map.size() * sizeof(sNvmDataMap));
    }
    std::vector<uint8_t> record(1764);
    imx303_nvm::ParseDataByMap({data, size}, record.data(), record.size(), map);
    return 0;
}
