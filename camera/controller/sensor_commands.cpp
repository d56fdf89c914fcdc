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
#include "camera/controller/frame_fields.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/flow/services/CLensService.h"
#include "kfx/core/CLogger.h"

namespace sensor_commands {
namespace {

constexpr size_t kPayload = 12;
constexpr int kRefused = -1;
// The capture's manual frame-rate mode of a host frame-rate request.
constexpr auto kFrameRateModeHost = static_cast<eCICManualFrameRateMode>(2);
// The sensor's own storage among the module's devices.
constexpr auto kDeviceSensor = static_cast<eCICDevice>(0);
constexpr size_t kNvmData = 20;
// The shading table's answers: the table after the validity, or after the grid's positions.
constexpr size_t kLscTableAt = 13, kLscGridColumnsAt = 16, kLscGridRowsAt = 92;
constexpr size_t kLscGridTableAt = 152;
static_assert(kLscGridColumnsAt + kLscGridColumnsMax * 4 == kLscGridRowsAt &&
              kLscGridRowsAt + kLscGridRowsMax * 4 == kLscGridTableAt &&
              kLscTableAt + kPerModuleLscTableMax == kPerModuleLscLength &&
              kLscGridTableAt + kPerModuleLscTableMax == kPerModuleLscGridLength);
// The sensor key exchange: its steps, and the room of its key material and answer blocks.
constexpr uint32_t kKeyStepLast = 4;
constexpr size_t kKeyMaterialAt = 20, kKeyMaterialMax = 148 - kKeyMaterialAt, kKeyBlock = 16;
static_assert(sizeof(sCIspCmdChSensorLensCalibrationDataSet) == kLensCalibrationSetLength &&
              sizeof(sCIspCmdChSensorLensCalibrationDataGet) == kLensCalibrationGetLength);

struct sTarget {
    CICBase* capture;
    size_t channel;
};

sTarget TargetOf(CIspController& c, const uCIspCmd* frame) {
    const size_t channel = frame->hdrCh.channel;
    return {c.Capture(channel), channel};
}

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

// Runs `call` on the channel's capture interface; without one the command is refused.
template <class Call>
int OnCapture(CIspController& c, const uCIspCmd* frame, Call call) {
    const sTarget t = TargetOf(c, frame);
    if (!t.capture) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no sensor\n",
                       c.ChannelsName(), t.channel, static_cast<unsigned>(frame->hdr.id));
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

int FrameRateSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // Without a selected configuration there is no mode whose rate could change.
    if (!c.ConfigSelected(frame->hdrCh.channel))
        return 0;
    const uint16_t rate = FrameField<uint16_t>(frame, kPayload);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        const int status = capture.ManualFrameRateSet(ch, rate, kFrameRateModeHost, true);
        CLogger::Print("[%s] CH = 0x%x   Sensor Frame rate Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), rate, Outcome(status));
        return status;
    });
}

int NvmGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    // The host names how much it wants; no more than its frame holds is read.
    const uint32_t room = length - kNvmData;
    const uint32_t size = std::min(FrameField<uint32_t>(frame, kPayload), room);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        // From the storage's start; the size goes in as the room and comes back as the bytes read.
        uint32_t read = size;
        const int status =
            capture.DeviceNVMGet(ch, kDeviceSensor, FrameBytes(frame, kNvmData), 0, &read);
        read = std::min(read, size);
        FrameFieldSet<uint32_t>(frame, 16, read);
        *replyLength = static_cast<uint32_t>(kNvmData + read);
        return status;
    });
}

int NvmReload(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t a = FrameField<uint32_t>(frame, 12), b = FrameField<uint32_t>(frame, 16);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.DeviceNVMReload(ch, kDeviceSensor, a, b);
    });
}

int TestPatternConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t enable = FrameField<uint16_t>(frame, 12);
    const uint16_t pattern = FrameField<uint16_t>(frame, 14);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        const int status = capture.TestPatternConfig(ch, enable, pattern, true);
        CLogger::Print("[%s] CH = 0x%x   Sensor Test Pattern Config [%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), pattern, Outcome(status));
        return status;
    });
}

int WarmStartupConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const bool enable = FrameField<uint16_t>(frame, 12) != 0;
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.WarmStartupSet(ch, enable, true);
    });
}

int CustomSettingConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr size_t kAddresses = 14, kValues = kAddresses + 2 * kCustomSettingsMax;
    const uint16_t count = FrameField<uint16_t>(frame, 12);
    // The frame holds room for so many settings; a larger count names registers it lacks.
    if (count > kCustomSettingsMax)
        return kRefused;
    uint16_t addresses[kCustomSettingsMax];
    uint8_t values[kCustomSettingsMax];
    std::memcpy(addresses, FrameBytes(frame, kAddresses), sizeof addresses);
    std::memcpy(values, FrameBytes(frame, kValues), sizeof values);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorCustomSettingsSet(ch, count, addresses, values);
    });
}

int TemperatureGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        sCICSensorTemp t{};
        const int status = capture.SensorTemperatureGet(ch, &t);
        FrameFieldSet<uint32_t>(frame, 12, static_cast<uint32_t>(int32_t{t.degrees}));
        FrameFieldSet<int16_t>(frame, 16, t.fraction);
        *replyLength = 18;
        CLogger::Print("[%s] CH = 0x%x   Sensor Temperature Get [%d.%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), t.degrees, TemperatureHundredths(t.fraction),
                       Outcome(status));
        return status;
    });
}

int PerModuleLscInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        const int status = capture.SensorPerModuleLSCInfoGet(ch, &columns, &rows, &size);
        FrameFieldSet(frame, 12, columns);
        FrameFieldSet(frame, 13, rows);
        FrameFieldSet(frame, 14, size);
        *replyLength = 16;
        return status;
    });
}

int BlcUpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(
        c, frame, [](CICBase& capture, size_t ch) { return capture.SensorBLCUpdateSuspend(ch); });
}

int BlcUpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame,
                     [](CICBase& capture, size_t ch) { return capture.SensorBLCUpdateResume(ch); });
}

int Install(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t orientation = FrameField<uint32_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        const int status = capture.SensorInstall(ch, orientation, nullptr);
        if (status == 0)
            c.SensorOrientationSet(ch, orientation);
        return status;
    });
}

int HdrRatioSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t ratio = FrameField<uint16_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorHdrRatioSet(ch, ratio);
    });
}

int BinningModeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const auto mode =
        static_cast<eImageSensorBinningType>(BinningModeOf(FrameField<uint16_t>(frame, 12)));
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorBinningModeSet(ch, mode);
    });
}

int SidebandEnableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t enable = FrameField<uint8_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorEnableSideband(ch, enable, 1);
    });
}

int LensCalibrationDataSet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t*) {
    // The lens service keeps the host's record for the channel's module; with or without one
    // the command is done.
    if (CLensService* lens = CLensService::instance)
        lens->SetLensCalibrationInfo(frame->hdrCh.channel,
                                     FrameField<sCIspCmdChSensorLensCalibrationDataSet>(frame, 0));
    return 0;
}

int ConfigurationCreate(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t kind = FrameField<uint8_t>(frame, 12);
    const uint16_t a = FrameField<uint16_t>(frame, 14), b = FrameField<uint16_t>(frame, 16);
    const uint16_t d = FrameField<uint16_t>(frame, 18), e = FrameField<uint16_t>(frame, 20);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.CreateNewConfig(ch, kind, a, b, d, e);
    });
}

int DynamicBlcEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const bool enable = FrameField<uint8_t>(frame, 12) != 0;
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.DynamicBLCEnable(ch, enable);
    });
}

int DynamicBlcConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const bool enable = FrameField<uint8_t>(frame, 12) != 0;
    const uint8_t value = FrameField<uint8_t>(frame, 13);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.DynamicBLCConfig(ch, enable, value);
    });
}

int BlcReadEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const bool enable = FrameField<uint8_t>(frame, 12) != 0;
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorBLCReadEnable(ch, enable);
    });
}

int PowerOn(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame,
                     [](CICBase& capture, size_t ch) { return capture.SensorPowerOnCmd(ch); });
}

int PowerOff(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnCapture(c, frame,
                     [](CICBase& capture, size_t ch) { return capture.SensorPowerOffCmd(ch); });
}

int LensCalibrationDataGet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    // The lens service writes its record from +12; without one the frame comes back as sent.
    CLensService* lens = CLensService::instance;
    if (!lens)
        return 0;
    auto answer = FrameField<sCIspCmdChSensorLensCalibrationDataGet>(frame, 0);
    lens->GetLensCalibrationInfo(frame->hdrCh.channel, &answer);
    std::memcpy(FrameBytes(frame, kPayload), reinterpret_cast<const uint8_t*>(&answer) + kPayload,
                sizeof answer - kPayload);
    *replyLength = sizeof answer;
    return 0;
}

int HsOutputLevelSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t level = FrameField<uint16_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        return capture.SensorHsOutputLevelSet(ch, level);
    });
}

int FpdcGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        // The answer is a record of its own, copied into the frame once the capture filled it.
        sCIspCmdChSensorFPDCGet answer{};
        std::memcpy(&answer, frame, sizeof answer.header);
        const int status = capture.SensorFPDCGet(ch, &answer);
        std::memcpy(FrameBytes(frame, kPayload),
                    reinterpret_cast<const uint8_t*>(&answer) + kPayload, sizeof answer - kPayload);
        *replyLength = sizeof answer;
        CLogger::Print("[%s] CISP_CMD_CH_SENSOR_FPDC_GET CH = 0x%x rev %u valid %u %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), answer.revision, answer.valid,
                       Outcome(status));
        return status;
    });
}

int StreamStandby(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t enable = FrameField<uint8_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        const int status = capture.SensorStreamingStandby(ch, enable != 0);
        CLogger::Print("[%s] CISP_CMD_CH_SENSOR_STREAM_PAUSE CH = 0x%x enabled %u, %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), enable, Outcome(status));
        return status;
    });
}

int FrameCountGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        sCICSensorFrameCnt count{};
        const int status = capture.SensorFrameCntGet(ch, &count);
        FrameFieldSet<uint32_t>(frame, 12, count.count);
        *replyLength = 16;
        CLogger::Print("[%s] CH = 0x%x   Sensor Frame Count Get [%d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), count.count, Outcome(status));
        return status;
    });
}

namespace {

// The module's shading table without or with the positions of its grid: the validity at +12, the
// table at `tableAt`, and the columns' and rows' positions at +16 and +92 when `grid` holds them.
int PerModuleLscAnswer(CIspController& c, uCIspCmd* frame, uint32_t* replyLength, size_t tableAt,
                       bool grid) {
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        uint8_t valid = 0;
        uint8_t table[kPerModuleLscTableMax]{};
        float columns[kLscGridColumnsMax]{}, rows[kLscGridRowsMax]{};
        // The capture core takes every pointer; the grid of a plain table request is dropped.
        const int status = capture.SensorPerModuleLSCGet(ch, &valid, table, columns, rows);
        FrameFieldSet(frame, 12, valid);
        if (grid) {
            FrameFieldSet(frame, kLscGridColumnsAt, columns);
            FrameFieldSet(frame, kLscGridRowsAt, rows);
        }
        FrameFieldSet(frame, tableAt, table);
        *replyLength = static_cast<uint32_t>(tableAt + sizeof table);
        return status;
    });
}

}  // namespace

int PerModuleLscGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return PerModuleLscAnswer(c, frame, replyLength, kLscTableAt, false);
}

int PerModuleLscGridGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return PerModuleLscAnswer(c, frame, replyLength, kLscGridTableAt, true);
}

namespace {

constexpr size_t kDefectsAt = 16;

// How many defects the sensor lists for the table (a configuration) that the host names.
int DefectCount(CICBase& capture, size_t ch, uint32_t table, uint32_t* count) {
    sCImageSensorStaticDefecTableInfo info{};
    *count = 0;
    return capture.SensorDefectTableGet(ch, table, &info, count, nullptr, false);
}

}  // namespace

int StaticDpcInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const uint32_t table = FrameField<uint32_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        uint32_t count = 0;
        const int status = DefectCount(capture, ch, table, &count);
        FrameFieldSet(frame, 16, count);
        *replyLength = 20;
        return status;
    });
}

int StaticDpcGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const uint32_t table = FrameField<uint32_t>(frame, 12);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        // The defects are written into the frame: it must hold as many records as the count
        // that the host was given (which has a record for every defect, and a row marker
        // besides where the table has one).
        uint32_t count = 0;
        int status = DefectCount(capture, ch, table, &count);
        if (status != 0)
            return status;
        if (kDefectsAt + uint64_t{count} * sizeof(sCIspStaticDPCData) > length) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx %u defects do not fit a frame of %u bytes\n",
                           c.ChannelsName(), ch, count, length);
            return kRefused;
        }
        uint32_t written = 0;
        status = capture.SensorDefectTableGet(
            ch, table, nullptr, &written,
            reinterpret_cast<sCIspStaticDPCData*>(FrameBytes(frame, kDefectsAt)), false);
        written = std::min(written, count);
        *replyLength = static_cast<uint32_t>(kDefectsAt + written * sizeof(sCIspStaticDPCData));
        return status;
    });
}

int LpdpHsReceiverTuningSet(CIspController&, uCIspCmd* frame, uint32_t length, uint32_t*) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    CLPDP* link = config ? config->LPDPInstanceGet() : nullptr;
    if (!link)
        return kRefused;
    // The receiver reads a value for each of its groups, and no more than the host sent.
    const uint32_t count = FrameField<uint32_t>(frame, 12);
    const size_t read = std::min<size_t>(count, CLPDP::kPhyGroupCount);
    if (16 + read * sizeof(uint32_t) > length)
        return kRefused;
    uint32_t values[CLPDP::kPhyGroupCount]{};
    std::memcpy(values, FrameBytes(frame, 16), read * sizeof(uint32_t));
    return link->ReceiverTuningSet(values, count);
}

int PublicKey(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const uint32_t step = FrameField<uint32_t>(frame, 12);
    uint32_t keyLength = FrameField<uint32_t>(frame, 16);
    if (step > kKeyStepLast)
        return 0;
    // The key material has its own room in the frame, up to the exchange's value.
    if (step != 0 && step != 2 && keyLength > kKeyMaterialMax)
        return kRefused;
    uint8_t key[kKeyMaterialMax]{};
    std::memcpy(key, FrameBytes(frame, kKeyMaterialAt), sizeof key);
    const uint64_t value = FrameField<uint64_t>(frame, 148);
    uint8_t answer[2 * kKeyBlock]{};
    std::memcpy(answer, FrameBytes(frame, 156), sizeof answer);
    return OnCapture(c, frame, [&](CICBase& capture, size_t ch) {
        switch (step) {
        case 0: {
            uint32_t none = 0;
            uint8_t read[8]{};
            const int status = capture.SensorPublicKey(ch, false, nullptr, &none, 0, read, 8);
            // The sensor's eight bytes as two words, each with its first byte most significant.
            for (size_t w = 0; w < 2; w++) {
                const uint8_t* b = read + 4 * w;
                FrameFieldSet(frame, 188 + 4 * w,
                              uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
                                  uint32_t{b[3]});
            }
            *replyLength = kPublicKeyLength;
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
