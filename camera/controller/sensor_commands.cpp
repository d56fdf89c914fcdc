#include "camera/controller/sensor_commands.h"

#include <algorithm>
#include <cstdlib>

#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/abi/sCIspStaticDPCData.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/flow/services/CLensService.h"
#include "kfx/core/CLogger.h"

namespace sensor_commands {
namespace {

constexpr int kRefused = -1;
// The capture's manual frame-rate mode of a host frame-rate request.
constexpr auto kFrameRateModeHost = static_cast<eCICManualFrameRateMode>(2);
// The sensor's own storage among the module's devices.
constexpr auto kDeviceSensor = static_cast<eCICDevice>(0);
// The sensor key exchange's last step.
constexpr uint32_t kKeyStepLast = 4;

struct sTarget {
    CICBase* capture;
    size_t channel;
};

sTarget TargetOf(CIspController& c, const sCIspControllerCmdHdrCh& hdr) {
    const size_t channel = hdr.channel;
    return {c.Capture(channel), channel};
}

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

// Runs `call` on the channel's capture interface; without one the command is refused.
template <class Call>
int OnCapture(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const sTarget t = TargetOf(c, hdr);
    if (!t.capture) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no sensor\n",
                       c.ChannelsName(), t.channel, static_cast<unsigned>(hdr.id));
        return kRefused;
    }
    return call(*t.capture, t.channel);
}

}  // namespace

uint32_t BinningModeOf(uint16_t hostMode) {
    if (hostMode >= 4 && hostMode <= 6)
        return 1;
    if (hostMode >= 7 && hostMode <= 9)
        return 4;
    return 2;
}

int TemperatureHundredths(int16_t fraction) {
    return std::abs(int{fraction}) * 100 / 32768;
}

int FrameRateSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    // Without a selected configuration there is no mode whose rate could change.
    if (!c.ConfigSelected(r.hdr.channel))
        return 0;
    const uint16_t rate = r.value;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        const int status = capture.ManualFrameRateSet(ch, rate, kFrameRateModeHost, true);
        CLogger::Print("[%s] CH = 0x%x   Sensor Frame rate Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), rate, Outcome(status));
        return status;
    });
}

int NvmGet(CIspController& c, sCIspCmdChSensorNvmGet& r, uint32_t length, uint32_t* replyLength) {
    // The host names how much it wants; no more than its frame holds is read.
    const uint32_t room = length - static_cast<uint32_t>(sizeof r);
    const uint32_t size = std::min(r.size, room);
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        // From the storage's start; the size goes in as the room and comes back as the bytes read.
        uint32_t read = size;
        const int status =
            capture.DeviceNVMGet(ch, kDeviceSensor, reinterpret_cast<uint8_t*>(&r + 1), 0, &read);
        read = std::min(read, size);
        r.read = read;
        *replyLength = static_cast<uint32_t>(sizeof r + read);
        return status;
    });
}

int NvmReload(CIspController& c, sCIspCmdChSensorNvmReload& r, uint32_t, uint32_t*) {
    const uint32_t a = r.first, b = r.second;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.DeviceNVMReload(ch, kDeviceSensor, a, b);
    });
}

int TestPatternConfig(CIspController& c, sCIspCmdChSensorTestPatternConfig& r, uint32_t,
                      uint32_t*) {
    const uint16_t enable = r.enable;
    const uint16_t pattern = r.pattern;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        const int status = capture.TestPatternConfig(ch, enable, pattern, true);
        CLogger::Print("[%s] CH = 0x%x   Sensor Test Pattern Config [%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), pattern, Outcome(status));
        return status;
    });
}

int WarmStartupConfig(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const bool enable = r.value != 0;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.WarmStartupSet(ch, enable, true);
    });
}

int CustomSettingConfig(CIspController& c, sCIspCmdChSensorCustomSettingConfig& r, uint32_t,
                        uint32_t*) {
    const uint16_t count = r.count;
    // The frame holds room for so many settings; a larger count names registers it lacks.
    if (count > sCIspCmdChSensorCustomSettingConfig::kSettings)
        return kRefused;
    uint16_t addresses[sCIspCmdChSensorCustomSettingConfig::kSettings];
    uint8_t values[sCIspCmdChSensorCustomSettingConfig::kSettings];
    std::memcpy(addresses, r.addresses, sizeof addresses);
    std::memcpy(values, r.values, sizeof values);
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorCustomSettingsSet(ch, count, addresses, values);
    });
}

int TemperatureGet(CIspController& c, sCIspCmdChSensorTemperatureGet& r, uint32_t,
                   uint32_t* replyLength) {
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        sCICSensorTemp t{};
        const int status = capture.SensorTemperatureGet(ch, &t);
        r.degrees = static_cast<uint32_t>(int32_t{t.degrees});
        r.fraction = t.fraction;
        *replyLength = sizeof r;
        CLogger::Print("[%s] CH = 0x%x   Sensor Temperature Get [%d.%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), t.degrees, TemperatureHundredths(t.fraction),
                       Outcome(status));
        return status;
    });
}

int PerModuleLscInfoGet(CIspController& c, sCIspCmdChSensorPerModuleLscInfoGet& r, uint32_t,
                        uint32_t* replyLength) {
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        const int status = capture.SensorPerModuleLSCInfoGet(ch, &columns, &rows, &size);
        r.columns = columns;
        r.rows = rows;
        r.size = size;
        *replyLength = sizeof r;
        return status;
    });
}

int BlcUpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame->hdrCh, [](CICBase& capture, size_t ch) {
        return capture.SensorBLCUpdateSuspend(ch);
    });
}

int BlcUpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame->hdrCh,
                     [](CICBase& capture, size_t ch) { return capture.SensorBLCUpdateResume(ch); });
}

int Install(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t orientation = r.value;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        const int status = capture.SensorInstall(ch, orientation, nullptr);
        if (status == 0)
            c.SensorOrientationSet(ch, orientation);
        return status;
    });
}

int HdrRatioSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const uint16_t ratio = r.value;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorHdrRatioSet(ch, ratio);
    });
}

int BinningModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const auto mode = static_cast<eImageSensorBinningType>(BinningModeOf(r.value));
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorBinningModeSet(ch, mode);
    });
}

int SidebandEnableSet(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t, uint32_t*) {
    const uint8_t enable = r.enable;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorEnableSideband(ch, enable, 1);
    });
}

int LensCalibrationDataSet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t*) {
    // The lens service keeps the host's record for the channel's module; with or without one
    // the command is done.
    if (CLensService* lens = CLensService::instance) {
        sCIspCmdChSensorLensCalibrationDataSet record;
        std::memcpy(&record, frame, sizeof record);
        lens->SetLensCalibrationInfo(frame->hdrCh.channel, record);
    }
    return 0;
}

int ConfigurationCreate(CIspController& c, sCIspCmdChSensorConfigurationCreate& r, uint32_t,
                        uint32_t*) {
    const uint8_t kind = r.kind;
    const uint16_t a = r.values[0], b = r.values[1];
    const uint16_t d = r.values[2], e = r.values[3];
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.CreateNewConfig(ch, kind, a, b, d, e);
    });
}

int DynamicBlcEnable(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t, uint32_t*) {
    const bool enable = r.enable != 0;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.DynamicBLCEnable(ch, enable);
    });
}

int DynamicBlcConfig(CIspController& c, sCIspCmdChDynamicBlcConfig& r, uint32_t, uint32_t*) {
    const bool enable = r.enable != 0;
    const uint8_t value = r.value;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.DynamicBLCConfig(ch, enable, value);
    });
}

int BlcReadEnable(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t, uint32_t*) {
    const bool enable = r.enable != 0;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorBLCReadEnable(ch, enable);
    });
}

int PowerOn(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame->hdrCh,
                     [](CICBase& capture, size_t ch) { return capture.SensorPowerOnCmd(ch); });
}

int PowerOff(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame->hdrCh,
                     [](CICBase& capture, size_t ch) { return capture.SensorPowerOffCmd(ch); });
}

int LensCalibrationDataGet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    // The lens service writes its record from +12; without one the frame comes back as sent.
    CLensService* lens = CLensService::instance;
    if (!lens)
        return 0;
    sCIspCmdChSensorLensCalibrationDataGet answer;
    std::memcpy(&answer, frame, sizeof answer);
    lens->GetLensCalibrationInfo(frame->hdrCh.channel, &answer);
    // The frame keeps its header.
    answer.header = frame->hdrCh;
    std::memcpy(frame, &answer, sizeof answer);
    *replyLength = sizeof answer;
    return 0;
}

int HsOutputLevelSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const uint16_t level = r.value;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        return capture.SensorHsOutputLevelSet(ch, level);
    });
}

int FpdcGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, frame->hdrCh, [&](CICBase& capture, size_t ch) {
        // The answer is a record of its own, copied into the frame once the capture filled it.
        sCIspCmdChSensorFPDCGet answer{};
        std::memcpy(&answer, frame, sizeof answer.header);
        const int status = capture.SensorFPDCGet(ch, &answer);
        // The frame keeps its header.
        std::memcpy(answer.header, frame, sizeof answer.header);
        std::memcpy(frame, &answer, sizeof answer);
        *replyLength = sizeof answer;
        CLogger::Print("[%s] CISP_CMD_CH_SENSOR_FPDC_GET CH = 0x%x rev %u valid %u %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), answer.revision, answer.valid,
                       Outcome(status));
        return status;
    });
}

int StreamStandby(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t, uint32_t*) {
    const uint8_t enable = r.enable;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        const int status = capture.SensorStreamingStandby(ch, enable != 0);
        CLogger::Print("[%s] CISP_CMD_CH_SENSOR_STREAM_PAUSE CH = 0x%x enabled %u, %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), enable, Outcome(status));
        return status;
    });
}

int FrameCountGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        sCICSensorFrameCnt count{};
        const int status = capture.SensorFrameCntGet(ch, &count);
        r.value = count.count;
        *replyLength = sizeof r;
        CLogger::Print("[%s] CH = 0x%x   Sensor Frame Count Get [%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), count.count, Outcome(status));
        return status;
    });
}

namespace {

// The module's shading table without or with the positions of its grid, in the answer `r`.
template <class Answer>
int PerModuleLscAnswer(CIspController& c, Answer& r, uint32_t* replyLength) {
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        uint8_t valid = 0;
        uint8_t table[kPerModuleLscTableMax]{};
        float columns[kLscGridColumnsMax]{}, rows[kLscGridRowsMax]{};
        // The capture core takes every pointer; the grid of a plain table request is dropped.
        const int status = capture.SensorPerModuleLSCGet(ch, &valid, table, columns, rows);
        r.valid = valid;
        if constexpr (requires { r.columns; }) {
            std::memcpy(r.columns, columns, sizeof columns);
            std::memcpy(r.rows, rows, sizeof rows);
        }
        std::memcpy(r.table, table, sizeof table);
        *replyLength = sizeof r;
        return status;
    });
}

}  // namespace

int PerModuleLscGet(CIspController& c, sCIspCmdChSensorPerModuleLscGet& r, uint32_t,
                    uint32_t* replyLength) {
    return PerModuleLscAnswer(c, r, replyLength);
}

int PerModuleLscGridGet(CIspController& c, sCIspCmdChSensorPerModuleLscGridGet& r, uint32_t,
                        uint32_t* replyLength) {
    return PerModuleLscAnswer(c, r, replyLength);
}

namespace {

// How many defects the sensor lists for the table (a configuration) that the host names.
int DefectCount(CICBase& capture, size_t ch, uint32_t table, uint32_t* count) {
    sCImageSensorStaticDefecTableInfo info{};
    *count = 0;
    return capture.SensorDefectTableGet(ch, table, &info, count, nullptr, false);
}

}  // namespace

int StaticDpcInfoGet(CIspController& c, sCIspCmdChSensorStaticDpcInfoGet& r, uint32_t,
                     uint32_t* replyLength) {
    const uint32_t table = r.table;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        uint32_t count = 0;
        const int status = DefectCount(capture, ch, table, &count);
        r.count = count;
        *replyLength = sizeof r;
        return status;
    });
}

int StaticDpcGet(CIspController& c, sCIspCmdChSensorStaticDpcGet& r, uint32_t length,
                 uint32_t* replyLength) {
    const uint32_t table = r.table;
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        // The defects are written into the frame: it must hold as many records as the count
        // that the host was given (which has a record for every defect, and a row marker
        // besides where the table has one).
        uint32_t count = 0;
        int status = DefectCount(capture, ch, table, &count);
        if (status != 0)
            return status;
        if (sizeof r + uint64_t{count} * sizeof(sCIspStaticDPCData) > length) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx %u defects do not fit a frame of %u bytes\n",
                           c.ChannelsName(), ch, count, length);
            return kRefused;
        }
        uint32_t written = 0;
        status = capture.SensorDefectTableGet(ch, table, nullptr, &written,
                                              reinterpret_cast<sCIspStaticDPCData*>(&r + 1), false);
        written = std::min(written, count);
        *replyLength = static_cast<uint32_t>(sizeof r + written * sizeof(sCIspStaticDPCData));
        return status;
    });
}

int LpdpHsReceiverTuningSet(CIspController&, sCIspCmdChLpdpHsReceiverTuningSet& r, uint32_t length,
                            uint32_t*) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    CLPDP* link = config ? config->LPDPInstanceGet() : nullptr;
    if (!link)
        return kRefused;
    // The receiver reads a value for each of its groups, and no more than the host sent.
    const uint32_t count = r.count;
    const size_t read = std::min<size_t>(count, CLPDP::kPhyGroupCount);
    if (sizeof r + read * sizeof(uint32_t) > length)
        return kRefused;
    uint32_t values[CLPDP::kPhyGroupCount]{};
    std::memcpy(values, &r + 1, read * sizeof(uint32_t));
    return link->ReceiverTuningSet(values, count);
}

int PublicKey(CIspController& c, sCIspCmdChSensorPublicKey& r, uint32_t, uint32_t* replyLength) {
    const uint32_t step = r.step;
    uint32_t keyLength = r.keyLength;
    if (step > kKeyStepLast)
        return 0;
    // The key material has its own room in the frame, up to the exchange's value.
    if (step != 0 && step != 2 && keyLength > sizeof r.key)
        return kRefused;
    uint8_t key[sizeof r.key]{};
    std::memcpy(key, r.key, sizeof key);
    const uint64_t value = r.value;
    uint8_t answer[sizeof r.answer]{};
    std::memcpy(answer, r.answer, sizeof answer);
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        switch (step) {
        case 0: {
            uint32_t none = 0;
            uint8_t read[8]{};
            const int status = capture.SensorPublicKey(ch, false, nullptr, &none, 0, read, 8);
            // The sensor's eight bytes as two words, each with its first byte most significant.
            for (size_t w = 0; w < 2; w++) {
                const uint8_t* b = read + 4 * w;
                r.sensorWords[w] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 |
                                   uint32_t{b[2]} << 8 | uint32_t{b[3]};
            }
            *replyLength = sizeof r;
            return status;
        }
        case 1:
            return capture.SensorPublicKey(ch, true, key, &keyLength, 0, nullptr, 0);
        case 2: {
            uint32_t none = 0;
            return capture.SensorPublicKey(ch, true, nullptr, &none, value, nullptr, 0);
        }
        case 3:
            return capture.SensorPublicKey(ch, true, key, &keyLength, value, nullptr, 0);
        default:
            return capture.SensorPublicKey(ch, true, key, &keyLength, value, answer, sizeof answer);
        }
    });
}

}  // namespace sensor_commands
