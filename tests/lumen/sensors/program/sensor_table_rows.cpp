#include "tests/lumen/sensors/program/sensor_table_rows.h"

#include <cstddef>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/tof_records.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "camera/sensors/data/imx353t_settings.h"
#include "tests/lumen/sensors/program/sensor_table_report.h"

namespace {

// The depth module is configured, its link trained and given a blank calibration image, which
// the driver keeps as it is handed over; its four transmitter banks are written with the engine's
// check and run in the sequence 0, 1, 2, 3 before it streams.
uint8_t g_blankImage[CImageSensorIMX590::kCalibrationImageSize];

int TofConfigured(CImageSensor& sensor) {
    auto& tof = static_cast<CImageSensorIMX590&>(sensor);
    std::memset(g_blankImage, 0xFF, sizeof g_blankImage);
    const int trained = tof.FullLinkTraining();
    const int calibrated = tof.TofSetExternalNVM(g_blankImage, sizeof g_blankImage);
    int banked = 0;
    for (uint8_t bank = 0; banked == 0 && bank < 4; bank++) {
        banked = SensorTableTofBankSet(sensor, bank, bank);
    }
    const sCIspTofTransmitterBankContext sequence{{0, 1, 2, 3, 0}};
    const int sequenced = banked != 0 ? 1 : tof.TofTbcSeqSet(&sequence);
    tof.SpecialFn(0, 0, 0, 0);
    return trained * 8 + calibrated * 4 + banked * 2 + sequenced;
}

// The depth module's timing is held for the configurations whose lists set it (13 keeps 12's
// lists); the self-test loads (6 to 11, 14) set none.
bool TofTimed(int config) {
    return config <= 5 || config == 12 || config == 13;
}

// The IMX257 runs one fixed video mode with no exposure, gain or frame-rate control and keeps no
// line time, so it reports no frame time to hold: it is found, configured and streamed.
bool Never(int) {
    return false;
}

}  // namespace

const sSensorTableRow kSensorTableRows[] = {
    {.name = "imx343", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx343a", .list = camera_probe::_sensorArrayV93Wide, .channel = "CH0Sensor"},
    {.name = "imx403", .list = camera_probe::_sensorArrayQ352Wide, .channel = "CH0Sensor"},
    {.name = "imx403k471", .list = camera_probe::_sensorArrayV8xWide, .channel = "CH0Sensor"},
    {.name = "imx503", .list = camera_probe::_sensorArrayQ352Wide, .channel = "CH0Sensor"},
    {.name = "imx405", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx505", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx353", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx356", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx356a", .list = camera_probe::_sensorArrayV8xTele, .channel = "CH1Sensor"},
    {.name = "imx372", .list = camera_probe::_sensorArrayQ352SWide, .channel = "CH4Sensor"},
    {.name = "imx414", .list = camera_probe::_sensorArrayQ352Front, .channel = "CH2Sensor"},
    {.name = "imx514", .list = camera_probe::_sensorArrayV8xFront, .channel = "CH2Sensor"},
    // The OV6211's frame-length update does nothing by its part: it takes its frame length with
    // an exposure.
    {.name = "ov6211",
     .list = camera_probe::_sensorArrayEcams,
     .channel = "CH2Sensor",
     .lengthWithExposure = true},
    {.name = "ov6211k512",
     .list = camera_probe::_sensorArrayEcams,
     .channel = "CH2Sensor",
     .lengthWithExposure = true},
    {.name = "ov7739", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "ov7736", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "ov9762", .list = camera_probe::_sensorArray, .channel = "CH1Sensor"},
    {.name = "imx229", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx248", .list = camera_probe::_sensorArray, .channel = "CH0Sensor"},
    {.name = "imx354", .list = camera_probe::_sensorArrayV93FCAM, .channel = "CH2Sensor"},
    // The IMX353T is the IMX353 on the one platform that takes it, which its probe asks first;
    // the general list tries it before the IMX353's own probe.
    {.name = "imx353t",
     .list = camera_probe::_sensorArray,
     .channel = "CH0Sensor",
     .platform = imx353t::kPlatform},
    // The IMX372X is IMX356 silicon in a module whose memory names no IMX372 project: the
    // IMX372's probe before it on the super-wide list declines it.
    {.name = "imx372x",
     .list = camera_probe::_sensorArrayQ352SWide,
     .channel = "CH4Sensor",
     .entry = 1},
    {.name = "imx257",
     .list = camera_probe::_sensorArray,
     .channel = "CH0Sensor",
     .exposed = false,
     .timed = Never},
    // The fake sensors are driven on the placeholder bus; their module is powered throughout.
    {.name = "imx303", .list = nullptr, .channel = "CH0Sensor", .fakeId = 0x303},
    {.name = "imx303es1", .list = nullptr, .channel = "CH0Sensor", .fakeId = 0x303},
    {.name = "imx314", .list = nullptr, .channel = "CH0Sensor", .fakeId = 0x314},
    {.name = "imx314es1", .list = nullptr, .channel = "CH0Sensor", .fakeId = 0x314},
    {.name = "vd56g0a", .list = camera_probe::_sensorArrayQ352Finch, .channel = "CH3Sensor"},
    {.name = "vd56g0b0", .list = camera_probe::_sensorArrayQ352Finch, .channel = "CH3Sensor"},
    {.name = "vd56g0b2", .list = camera_probe::_sensorArrayQ352Finch, .channel = "CH3Sensor"},
    {.name = "vd56g0ba", .list = camera_probe::_sensorArrayQ352Finch, .channel = "CH3Sensor"},
    {.name = "vd56g2", .list = camera_probe::_sensorArrayQ352Finch, .channel = "CH3Sensor"},
    {.name = "imx590",
     .list = camera_probe::_sensorArrayV8xGannet,
     .channel = "CH5Sensor",
     .powerOn = true,
     .configured = TofConfigured,
     .health = true,
     .exposed = false,
     .timed = TofTimed},
};
const size_t kSensorTableRowCount = sizeof(kSensorTableRows) / sizeof(kSensorTableRows[0]);

const sSensorTableRow* SensorTableRowFind(const char* name) {
    for (size_t i = 0; i < kSensorTableRowCount; i++) {
        if (std::strcmp(kSensorTableRows[i].name, name) == 0) {
            return &kSensorTableRows[i];
        }
    }
    return nullptr;
}

CImageSensor* SensorTableFind(const sSensorTableRow& row, CSMBusController& bus, int* entry) {
    CImageSensor* found = nullptr;
    *entry = -1;
    if (row.list != nullptr) {
        *entry = camera_probe::Walk(row.list, 0, [&](const camera_probe::sSensorListEntry& e) {
            found = e.probe(&bus, row.channel, nullptr, nullptr, 0, 0);
            return found != nullptr;
        });
    } else {
        // The driver keeps the block that asked for it, as the host's stays.
        static sSensorModuleDeviceData block;
        block = {};
        block.sensorId = row.fakeId;
        block.fakeEnable = 1;
        for (int i = 0; found == nullptr && camera_probe::_fakeSensorArray[i].probe != nullptr;
             i++) {
            found = camera_probe::_fakeSensorArray[i].probe(nullptr, row.channel, nullptr, &block,
                                                            0, 0, row.fakeId);
            *entry = found != nullptr ? i : -1;
        }
    }
    if (found != nullptr && row.powerOn && found->PowerOn() != 0) {
        delete found;
        return nullptr;
    }
    return found;
}

int SensorTableFrameLengthSet(const sSensorTableRow& row, CImageSensor& sensor,
                              uint32_t frameLength) {
    return row.lengthWithExposure ? sensor.ExposureWithTotalVUpdate(frameLength, 0)
                                  : sensor.TotalVSizeSet(frameLength);
}

sCIspTofBankConfig SensorTableTofBank(uint8_t salt) {
    sCIspTofBankConfig bank{};
    for (size_t s = 0; s < 144; s++) {
        const size_t row = s / 12;
        const size_t column = s % 12;
        bank.spots.spx[s] = static_cast<uint8_t>(7 * column + 2);
        bank.spots.spy[s] = static_cast<uint8_t>(9 * row + 5);
    }
    bank.spots.refSpx[0] = 10;
    bank.spots.refSpx[1] = 139;
    // Every byte after the spots.
    auto* rest = reinterpret_cast<uint8_t*>(&bank) + offsetof(sCIspTofBankConfig, tableBytes);
    for (size_t i = 0; i < sizeof(bank) - offsetof(sCIspTofBankConfig, tableBytes); i++) {
        rest[i] = static_cast<uint8_t>(i * 3 + salt);
    }
    return bank;
}

int SensorTableTofBankSet(CImageSensor& sensor, uint8_t bank, uint8_t salt) {
    if (sensor.IDGet() != CImageSensorIMX590::kChipId || bank > 3) {
        return 1;
    }
    const sCIspTofBankConfig image = SensorTableTofBank(salt);
    const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
    bool changed = false;
    return static_cast<CImageSensorIMX590&>(sensor).TofBankConfigSet(&params, &changed, &image);
}

int SensorTableOperate(CImageSensor& sensor, const sSensorTableOperation& operation, uint8_t* key,
                       uint64_t nonce, uint8_t* files, size_t filesBytes) {
    switch (operation.kind) {
    case kSensorTableKey:
        return operation.length > 64
                   ? 1
                   : sensor.PublicKeySet(key, operation.length, nonce, nullptr, 0);
    case kSensorTableFile:
        return operation.at > filesBytes || operation.length > filesBytes - operation.at
                   ? 1
                   : sensor.SecureBootSeqSet(files + operation.at, operation.length);
    case kSensorTableConfigure:
        return sensor.ConfigSet(static_cast<int>(operation.at));
    case kSensorTableStart:
        return sensor.StreamingStart();
    case kSensorTableKeyGet: {
        uint8_t out[128];
        return operation.length > sizeof out
                   ? -1
                   : sensor.PublicKeyGet(out, operation.length, nullptr, 0);
    }
    default:
        return 1;
    }
}
