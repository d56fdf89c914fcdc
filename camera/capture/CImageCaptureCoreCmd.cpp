// The capture filter's command table: every command id has a row that serves it at once on the
// caller's frame, queues it with the held-command queue, refuses it or answers it doing nothing.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/exposure_plan.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/pixel_format.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

// The row of the noise-model table for a configuration (camera/common/util/sensor_model.h, whose
// header also defines a noise-model record of its own, which this filter's differs from).
uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool = false);

namespace {

template <typename T>
T ArgAt(std::span<const uint8_t> frame, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= frame.size())
        std::memcpy(&value, frame.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void Put(std::span<uint8_t> frame, size_t offset, T value) {
    if (offset + sizeof(T) <= frame.size())
        std::memcpy(frame.data() + offset, &value, sizeof(T));
}

// A result the command writes through a pointer of its frame; false for a null pointer.
template <typename T>
bool PutAt(std::span<const uint8_t> frame, size_t offset, T value) {
    auto* target = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, offset));
    if (!target)
        return false;
    std::memcpy(target, &value, sizeof(T));
    return true;
}

// A record the command fills through a pointer of its frame.
bool PutRecordAt(std::span<const uint8_t> frame, size_t offset, const void* record, size_t bytes) {
    auto* target = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, offset));
    if (!target)
        return false;
    std::memcpy(target, record, bytes);
    return true;
}

constexpr size_t kArgs = kICCmdFieldsOffset;

}  // namespace

// The path of each id. Rows are in id order; an id outside every row is unknown and refused.
const CImageCaptureCore::sServeRow CImageCaptureCore::kServe[] = {
    {2, 2, eICPath::AtOnce, &CImageCaptureCore::CmdConfigurationGet},
    {3, 3, eICPath::AtOnce, &CImageCaptureCore::CmdConfigurationCurrentGet},
    {5, 6, eICPath::Queued, nullptr},
    {10, 10, eICPath::Queued, nullptr},
    // TODO(focus): 11 to 13, the focus actuator's step size, limits and configuration.
    {11, 13, eICPath::Refused, nullptr},
    {14, 15, eICPath::Nothing, nullptr},
    {17, 17, eICPath::AtOnce, &CImageCaptureCore::CmdStreamingModeGet},
    {19, 19, eICPath::AtOnce, &CImageCaptureCore::CmdRecordPoolAvailableGet},
    {20, 20, eICPath::Queued, nullptr},
    {22, 25, eICPath::Queued, nullptr},
    {26, 26, eICPath::AtOnce, &CImageCaptureCore::CmdHwInfoGet},
    {27, 27, eICPath::AtOnce, &CImageCaptureCore::CmdInfoGet},
    {28, 29, eICPath::AtOnce, &CImageCaptureCore::CmdDeviceNVM},
    {30, 30, eICPath::Queued, nullptr},
    // TODO(illumination): 33 to 39, the torch, indicator and strobe commands.
    {33, 35, eICPath::Refused, nullptr},
    {36, 36, eICPath::AtOnce, &CImageCaptureCore::CmdDoFlash},
    {37, 37, eICPath::Refused, nullptr},
    {38, 38, eICPath::Nothing, nullptr},
    {39, 39, eICPath::Refused, nullptr},
    {40, 40, eICPath::AtOnce, &CImageCaptureCore::CmdSensorCustomSettingsSet},
    {41, 41, eICPath::AtOnce, &CImageCaptureCore::CmdSensorTemperatureGet},
    {42, 42, eICPath::AtOnce, &CImageCaptureCore::CmdSensorFrameCountGet},
    {43, 43, eICPath::Queued, nullptr},
    {44, 44, eICPath::Nothing, nullptr},
    {45, 45, eICPath::Refused, nullptr},
    {46, 46, eICPath::Queued, nullptr},
    {47, 47, eICPath::AtOnce, &CImageCaptureCore::CmdSensorDefectTableGet},
    {48, 58, eICPath::AtOnce, &CImageCaptureCore::CmdSensorFrequencies},
    // TODO(focus): the closed-loop focus search limits.
    {59, 59, eICPath::Refused, nullptr},
    {60, 61, eICPath::AtOnce, &CImageCaptureCore::CmdCharacterisationSet},
    {62, 62, eICPath::AtOnce, &CImageCaptureCore::CmdISOBaseGet},
    {63, 63, eICPath::Queued, nullptr},
    {64, 65, eICPath::AtOnce, &CImageCaptureCore::CmdSensorQuery},
    {66, 68, eICPath::AtOnce, &CImageCaptureCore::CmdSensorFrequencies},
    {69, 69, eICPath::AtOnce, &CImageCaptureCore::CmdErrorCountGet},
    {70, 70, eICPath::AtOnce, &CImageCaptureCore::CmdDeviceReset},
    {71, 72, eICPath::AtOnce, &CImageCaptureCore::CmdSensorBLCUpdate},
    {73, 75, eICPath::AtOnce, &CImageCaptureCore::CmdDynamicBLC},
    // TODO(illumination): 79 to 81, the torch's manual level, colour mode and currents.
    {79, 81, eICPath::Refused, nullptr},
    {82, 83, eICPath::Nothing, nullptr},
    {84, 84, eICPath::AtOnce, &CImageCaptureCore::CmdSensorHdrRatioSet},
    {85, 86, eICPath::AtOnce, &CImageCaptureCore::CmdSensorBinning},
    {88, 88, eICPath::AtOnce, &CImageCaptureCore::CmdMetaDataSizeGet},
    {89, 89, eICPath::Queued, nullptr},
    {92, 92, eICPath::AtOnce, &CImageCaptureCore::CmdRegisterBankOpModeSet},
    {97, 97, eICPath::Refused, nullptr},  // the multi-camera wrapper's
    {98, 98, eICPath::AtOnce, &CImageCaptureCore::CmdFSCLSizeSet},
    {99, 99, eICPath::AtOnce, &CImageCaptureCore::CmdProcWindowSizeSet},
    {100, 100, eICPath::Nothing, nullptr},
    // TODO(focus): 101 and 105, the stabiliser's temperature.
    {101, 101, eICPath::Refused, nullptr},
    // Nothing posts these and they have no handler: refused rather than held for ever.
    {102, 104, eICPath::Refused, nullptr},
    {105, 105, eICPath::Refused, nullptr},
    {106, 106, eICPath::Nothing, nullptr},
    {107, 107, eICPath::Refused, nullptr},
    {108, 109, eICPath::Nothing, nullptr},
    // TODO(focus): the stabiliser's position.
    {110, 110, eICPath::Refused, nullptr},
    {111, 116, eICPath::Nothing, nullptr},
    // TODO(focus): 117, the actuator's recalibrated values.
    {117, 121, eICPath::Refused, nullptr},
    {122, 122, eICPath::Nothing, nullptr},
    // TODO(illumination): the projector's script.
    {123, 123, eICPath::Refused, nullptr},
    {124, 124, eICPath::AtOnce, &CImageCaptureCore::CmdSensorSecureBootSeqSet},
    // TODO(focus): 125 to 127, the actuator's drive and position-control options.
    {125, 127, eICPath::Refused, nullptr},
    {128, 129, eICPath::Nothing, nullptr},
    // TODO(focus): 130 to 133, the actuator's end stops, status and bias.
    {130, 133, eICPath::Refused, nullptr},
    {134, 134, eICPath::Queued, nullptr},
    {135, 135, eICPath::Nothing, nullptr},
    {136, 136, eICPath::AtOnce, &CImageCaptureCore::CmdSensorQuery},
    // TODO(focus): the actuator's DAC limiting.
    {137, 137, eICPath::Refused, nullptr},
    {138, 138, eICPath::AtOnce, &CImageCaptureCore::CmdSensorEnableSideband},
    // TODO(illumination): 139 to 152, the projector's watchdog, power, tables, sequences,
    // calibration, temperature, requests and storage.
    {139, 152, eICPath::Refused, nullptr},
    {153, 154, eICPath::Queued, nullptr},
    {155, 155, eICPath::Nothing, nullptr},  // the multi-camera wrapper's
    {156, 156, eICPath::AtOnce, &CImageCaptureCore::CmdSensorQuery},
    // TODO(focus): the focus actuator's enable answers that it failed.
    {160, 160, eICPath::AtOnce, &CImageCaptureCore::CmdNVStorageInfoGet},
    {161, 162, eICPath::AtOnce, &CImageCaptureCore::CmdSensorPower},
    {163, 163, eICPath::AtOnce, &CImageCaptureCore::CmdFocusEnable},
    {164, 165, eICPath::Queued, nullptr},
    {166, 166, eICPath::Nothing, nullptr},
    {167, 168, eICPath::Queued, nullptr},
    {169, 169, eICPath::Nothing, nullptr},
    // TODO(focus): the native focus limits.
    {170, 171, eICPath::Refused, nullptr},
    {172, 172, eICPath::Refused, nullptr},
    // TODO(illumination): 173 to 182, the LED currents, overrides and calibration.
    {173, 178, eICPath::Refused, nullptr},
    {179, 179, eICPath::Refused, nullptr},  // the rear cameras' synchroniser answers it
    {180, 182, eICPath::Refused, nullptr},
    {183, 183, eICPath::AtOnce, &CImageCaptureCore::CmdSensorBlackLevelUpdate},
    {184, 184, eICPath::Refused, nullptr},  // the rear cameras' synchroniser answers it
    {185, 185, eICPath::AtOnce, &CImageCaptureCore::CmdSensorHsOutputLevelSet},
    {186, 186, eICPath::AtOnce, &CImageCaptureCore::CmdPowerSupplyInfoGet},
    {187, 187, eICPath::AtOnce, &CImageCaptureCore::CmdStoreFlag},
    // TODO(illumination): 188 and 190, the projector's and its supply's configuration checks.
    {188, 188, eICPath::Refused, nullptr},
    {189, 189, eICPath::AtOnce, &CImageCaptureCore::CmdSensorQuery},
    {190, 190, eICPath::Refused, nullptr},
    {191, 191, eICPath::AtOnce, &CImageCaptureCore::CmdStoreFlag},
    {192, 192, eICPath::AtOnce, &CImageCaptureCore::CmdDevAccessAllowed},
    {193, 193, eICPath::AtOnce, &CImageCaptureCore::CmdReplay},
    {194, 194, eICPath::AtOnce, &CImageCaptureCore::CmdReplayPixelFormatGet},
    {195, 195, eICPath::AtOnce, &CImageCaptureCore::CmdReplaySifDMAEn},
    {196, 196, eICPath::AtOnce, &CImageCaptureCore::CmdPostStreamingStart},
    {198, 198, eICPath::AtOnce, &CImageCaptureCore::CmdStoreFlag},
    {197, 197, eICPath::Queued, nullptr},
    {200, 200, eICPath::AtOnce, &CImageCaptureCore::CmdSensorInfoGet},
    {201, 201, eICPath::AtOnce, &CImageCaptureCore::CmdCameraControlROISet},
    {202, 202, eICPath::AtOnce, &CImageCaptureCore::CmdInitSifrBufferConfig},
    {203, 203, eICPath::AtOnce, &CImageCaptureCore::CmdCaptureFramePropertySet},
    // TODO(illumination): 204 to 210, the time-of-flight frames, sequences and modes.
    {204, 210, eICPath::Refused, nullptr},
    {211, 211, eICPath::AtOnce, &CImageCaptureCore::CmdStoreFlag},
    {212, 212, eICPath::AtOnce, &CImageCaptureCore::CmdSensorLpdpFrequencyGet},
    {213, 213, eICPath::Refused, nullptr},
    {214, 214, eICPath::AtOnce, &CImageCaptureCore::CmdWaitDeviceReady},
    {215, 215, eICPath::Refused, nullptr},  // the multi-camera wrapper's
    // TODO(illumination): 216 to 218, the external strobe and the projector's kind.
    {216, 218, eICPath::Refused, nullptr},
    {219, 219, eICPath::AtOnce, &CImageCaptureCore::CmdStoreFlag},
};

const CImageCaptureCore::sServeRow* CImageCaptureCore::ServeRow(int32_t id) {
    for (const sServeRow& row : kServe)
        if (id >= row.first && id <= row.last)
            return &row;
    return nullptr;
}

// ---- Served at once ----------------------------------------------------------------------------

int CImageCaptureCore::CmdConfigurationCurrentGet(int32_t, std::span<uint8_t> frame) {
    return PutAt<uint32_t>(frame, kArgs, static_cast<uint32_t>(m_configIndex)) ? 0 : -1;
}

int CImageCaptureCore::CmdStreamingModeGet(int32_t, std::span<uint8_t> frame) {
    // The caller's record is the mode itself.
    return PutAt<eStreamingMode>(frame, kArgs, m_streamingMode) ? 0 : -1;
}

int CImageCaptureCore::CmdInfoGet(int32_t, std::span<uint8_t> frame) {
    sCICInfo info{};
    info.frameCount = m_outputFrameCounter;
    if (const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr)
        info.clock = c->pixelClock;
    else if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no sensor", Name());
    if (const sMetaData* meta = Meta(m_metaCurrent)) {
        info.exposure = meta->ae.exposure;
        info.analogGain = meta->ae.analogGain;
        info.frameRate = meta->frameRateQ8;
    }
    return PutRecordAt(frame, kArgs, &info, sizeof(info)) ? 0 : -1;
}

int CImageCaptureCore::CmdSensorCustomSettingsSet(int32_t, std::span<uint8_t> frame) {
    if (!m_sensor)
        return -1;
    return m_sensor->CustomSettingsSet(
        ArgAt<uint16_t>(frame, kArgs),
        reinterpret_cast<const uint16_t*>(ArgAt<uintptr_t>(frame, kArgs + 8)),
        reinterpret_cast<const uint8_t*>(ArgAt<uintptr_t>(frame, kArgs + 16)));
}

int CImageCaptureCore::CmdSensorTemperatureGet(int32_t, std::span<uint8_t> frame) {
    sCICSensorTemp t{-1, 0};
    if (m_sensor) {
        const float degrees = m_sensor->SensorTemperatureReadGet();
        t.degrees = static_cast<int16_t>(degrees);
        t.fraction = static_cast<int16_t>((degrees - t.degrees) * 32768.0f);
    }
    return PutRecordAt(frame, kArgs, &t, sizeof(t)) ? 0 : -1;
}

int CImageCaptureCore::CmdSensorFrameCountGet(int32_t, std::span<uint8_t> frame) {
    const uint8_t count = m_sensor ? static_cast<uint8_t>(m_sensor->GetFrameCount()) : 255;
    return PutAt<uint8_t>(frame, kArgs, count) ? 0 : -1;
}

int CImageCaptureCore::CmdSensorFrequencies(int32_t id, std::span<uint8_t> frame) {
    if (!m_sensor)
        return -1;
    CImageSensor& s = *m_sensor;
    const auto index = static_cast<uint16_t>(ArgAt<uint32_t>(frame, kArgs));
    const auto answer = [&](uint32_t value) {
        return PutAt<uint32_t>(frame, kArgs, value) ? 0 : -1;
    };
    const auto answerAt24 = [&](uint32_t value) {
        return PutAt<uint32_t>(frame, kArgs + 8, value) ? 0 : -1;
    };
    switch (id) {
    case 48:
        return answer(s.MipiFreqIndexGet());
    case 49:
        return answerAt24(static_cast<uint32_t>(s.MipiFreqGet(index)));
    case 50:
        Put<uint32_t>(frame, kArgs + 4, s.MipiFreqConfigSet(index) != 0);
        return 0;
    case 51:
        return answer(s.MipiFreqCountGet());
    case 52:
        return answer(s.ChargePumpFreqIndexGet());
    case 53:
        return answerAt24(s.ChargePumpFreqGet(index));
    case 54:
        Put<uint32_t>(frame, kArgs + 4, s.ChargePumpFreqConfigSet(index) != 0);
        return 0;
    case 55:
        // The sensors here keep no table of charge-pump frequencies.
        return answer(0);
    case 56:
        return answer(s.AgileFreqArrayIndexGet());
    case 57: {
        // TODO(illumination): with a time-of-flight emitter (strobe kind 12) the emitter takes
        // the array instead (TofCurrAgileFreqArraySet).
        auto* list = reinterpret_cast<uint32_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
        const uint32_t count = ArgAt<uint32_t>(frame, kArgs + 4);
        // An index beyond the sensor's 16 bits names no array of it.
        const bool failed = ArgAt<uint32_t>(frame, kArgs) > 0xFFFF ||
                            s.CurrAgileFreqArraySet(index, list, count) != 0;
        Put<uint32_t>(frame, kArgs + 16, failed);
        return 0;
    }
    case 58:
        CLogger::Print("%s:  CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET  LINE:%d\n",
                       "CmdProcessor", __LINE__);
        // Nor of agile-frequency arrays beyond the one in force.
        return answer(0);
    case 66:
        return answer(s.PixFreqIndexGet());
    case 67:
        return answerAt24(s.PixFreqGet(index));
    case 68:
        return s.PixFreqConfigSet(index);
    default:
        return -1;
    }
}

int CImageCaptureCore::CmdCharacterisationSet(int32_t id, std::span<uint8_t> frame) {
    // The row comes from the caller: one beyond the table is refused.
    const size_t row = ArgAt<uint8_t>(frame, kArgs);
    if (id == 60)
        return m_noise.NoiseModelSet(row, ArgAt<sSensorNoiseModel>(frame, kArgs + 4));
    return m_noise.IsoSet(row, ArgAt<uint32_t>(frame, kArgs + 4),
                          ArgAt<uint32_t>(frame, kArgs + 8));
}

int CImageCaptureCore::CmdISOBaseGet(int32_t, std::span<uint8_t> frame) {
    Put<uint32_t>(frame, kArgs + 4, 0);
    if (!m_sensor)
        return 0;
    // The configuration comes from the caller: one the sensor lacks is refused.
    const uint32_t index = ArgAt<uint32_t>(frame, kArgs);
    if (index >= m_sensor->ConfigCountGet())
        return -1;
    const auto config = static_cast<int>(index);
    const sCImageSensorConfig* c = m_sensor->ConfigGet(config);
    const uint32_t mode = GetSensorConfigMode(
        c->binW, c->binH, static_cast<uint8_t>(m_sensor->ConfigBinningModeGet(config)),
        m_sensor->IsHDRConfiguration(config), m_sensor->IsNonQudraConfiguration(config));
    Put<uint32_t>(frame, kArgs + 4, m_noise.RowGet(mode).isoBase);
    return 0;
}

int CImageCaptureCore::CmdRecordPoolAvailableGet(int32_t, std::span<uint8_t> frame) {
    const bool available = m_recordPool && m_recordPool->Outstanding() < kRecordPoolCount;
    Put<uint8_t>(frame, kArgs, available ? 1 : 0);
    return 0;
}

int CImageCaptureCore::CmdErrorCountGet(int32_t, std::span<uint8_t> frame) {
    uint32_t count = 0;
    switch (ArgAt<uint32_t>(frame, kArgs)) {
    case 0:
        // The MIPI receiver's own count of the errors it signalled. Also `DriverErrorCountGet`.
        if (m_mipi)
            count = m_mipi->ErrorCountGet();
        else if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("src = 0 when MIPI is not available, return errorCount = 0!!!\n");
        break;
    case 2:
        count = m_sifErrorCount;
        break;
    case 8:
        // TODO(illumination): the strobe's error count.
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("src = 0 when Strobe is not available, return errorCount = 0!!!\n");
        break;
    default:
        break;
    }
    return PutAt<uint32_t>(frame, kArgs + 8, count) ? 0 : -1;
}

int CImageCaptureCore::CmdDeviceReset(int32_t, std::span<uint8_t> frame) {
    switch (ArgAt<uint32_t>(frame, kArgs)) {
    case 0:
        return m_sensor ? m_sensor->Reset() : 0;
    case 2:
        // TODO(illumination): the strobe's reset.
        return 0;
    default:
        return 0;
    }
}

int CImageCaptureCore::CmdSensorBLCUpdate(int32_t id, std::span<uint8_t>) {
    if (!m_sensor)
        return 0;
    return id == 71 ? m_sensor->BLCUpdateSuspend() : m_sensor->BLCUpdateResume();
}

int CImageCaptureCore::CmdDynamicBLC(int32_t id, std::span<uint8_t> frame) {
    const bool on = ArgAt<uint8_t>(frame, kArgs) != 0;
    switch (id) {
    case 73:
        m_blcHistory.Clear();
        m_blcDynamic = on;
        if (m_sensor)
            m_sensor->BlackLevelClampEnable(!on);
        return 0;
    case 74:
        m_blcSingleLevel = on;
        m_blcHistory.DepthSet(std::clamp<uint32_t>(ArgAt<uint8_t>(frame, kArgs + 1), 1, 64));
        return 0;
    default:
        m_blcRead = on;
        m_blcHistory.Clear();
        return 0;
    }
}

int CImageCaptureCore::CmdSensorHdrRatioSet(int32_t, std::span<uint8_t> frame) {
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return 0;
    sAEMetaData manual = meta->ae;
    manual.bracketingActive = 0;
    manual.isLastBracket = 0;
    manual.hdrRatio = ArgAt<uint16_t>(frame, kArgs);
    manual.updateFlags =
        kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateFrameLength;
    AEUpdateSplitAndEnque(manual);
    return 0;
}

int CImageCaptureCore::CmdSensorBinning(int32_t id, std::span<uint8_t> frame) {
    if (!m_sensor)
        return -1;
    if (id == 85)
        return m_sensor->SetBinningMode(
            static_cast<eImageSensorBinningType>(ArgAt<uint32_t>(frame, kArgs)));
    auto* modes = reinterpret_cast<uint32_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    if (!modes)
        return -1;
    m_sensor->BinningModeSupportGet(static_cast<int>(ArgAt<uint32_t>(frame, kArgs)), modes);
    return 0;
}

int CImageCaptureCore::CmdMetaDataSizeGet(int32_t, std::span<uint8_t> frame) {
    return PutAt<uint64_t>(frame, kArgs, m_hostSections.TotalSize()) ? 0 : -1;
}

int CImageCaptureCore::CmdRegisterBankOpModeSet(int32_t, std::span<uint8_t> frame) {
    m_settings.bankOpMode = ArgAt<uint32_t>(frame, kArgs);
    return 0;
}

int CImageCaptureCore::CmdSensorSecureBootSeqSet(int32_t, std::span<uint8_t> frame) {
    const auto length = ArgAt<uint32_t>(frame, kArgs);
    const auto address = ArgAt<uint32_t>(frame, kArgs + 4);
    if (!length || !address) {
        CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n",
                       "CmdSensorSecureBootSeqSet", static_cast<unsigned long>(m_channel), address,
                       length);
        return -2;
    }
    // The file must lie whole in the host's shared memory; the sensor's refusal is the answer.
    const CEnvironment* environment = CEnvironment::instance;
    const auto base =
        environment ? reinterpret_cast<uintptr_t>(environment->SharedMemoryBase()) : 0;
    const size_t size = environment ? environment->SharedMemorySize() : 0;
    if (address < base || address - base > size || length > size - (address - base))
        return -2;
    if (m_sensor)
        return m_sensor->SecureBootSeqSet(reinterpret_cast<void*>(uintptr_t{address}), length);
    return 0;
}

// The front-end scaler's window and output size, from the caller's frame; the next frame
// prepared takes them with the rest of the chain.
int CImageCaptureCore::CmdFSCLSizeSet(int32_t, std::span<uint8_t> frame) {
    m_windows.crop[capture_zoom::kCropFrontEnd] = ArgAt<sBTRect>(frame, kArgs);
    m_windows.size[capture_zoom::kSizeFrontEnd] = {ArgAt<uint16_t>(frame, kArgs + 16),
                                                   ArgAt<uint16_t>(frame, kArgs + 18)};
    m_windows.changes |= capture_zoom::kChangedFrontEndCrop;
    return 0;
}

// The caller's rectangle and size are read while it waits for the answer; an absent one leaves
// the window's as it was. The next frame prepared carries the window.
int CImageCaptureCore::CmdProcWindowSizeSet(int32_t, std::span<uint8_t> frame) {
    const auto window = ArgAt<uint32_t>(frame, kArgs);
    const auto* rect = reinterpret_cast<const sBTRect*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    const auto* given = reinterpret_cast<const sRectSize*>(ArgAt<uintptr_t>(frame, kArgs + 16));
    sBTSize size{};
    if (given)
        size = {given->width, given->height};
    if (!capture_zoom::ProcWindowSizeTake(m_windows, window, rect, given ? &size : nullptr)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: no processing window %u", Name(),
                           static_cast<unsigned>(window));
        return -1;
    }
    return 0;
}

int CImageCaptureCore::CmdSensorEnableSideband(int32_t, std::span<uint8_t> frame) {
    if (m_sensor)
        m_sensor->SidebandDisable(ArgAt<uint8_t>(frame, kArgs) == 0);
    return 0;
}

int CImageCaptureCore::CmdFocusEnable(int32_t, std::span<uint8_t> frame) {
    // Without a focus actuator the enable fails.
    Put<uint32_t>(frame, kArgs + 4, 1);
    return 0;
}

int CImageCaptureCore::CmdSensorBlackLevelUpdate(int32_t, std::span<uint8_t> frame) {
    const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!c)
        return -1;
    const uint16_t level = ArgAt<uint16_t>(frame, kArgs);
    const uint32_t bits = RawPixelCountGet(c->pixelFormat);
    m_settings.sensorBlackLevel = level;
    m_settings.sensorBlackLevel16 =
        static_cast<uint16_t>(bits && bits <= 16 ? uint32_t{level} << (16 - bits) : 0);
    return 0;
}

int CImageCaptureCore::CmdSensorHsOutputLevelSet(int32_t, std::span<uint8_t> frame) {
    const int status =
        m_sensor ? m_sensor->SensorHsOutputLevelSet(ArgAt<uint16_t>(frame, kArgs)) : 1;
    Put<uint32_t>(frame, kArgs + 4, status != 0);
    return 0;
}

int CImageCaptureCore::CmdStoreFlag(int32_t id, std::span<uint8_t> frame) {
    switch (id) {
    case 187:
        m_settings.sbsEnabled = ArgAt<uint8_t>(frame, kArgs) != 0;
        return 0;
    case 191:
        m_settings.visionRawResize = ArgAt<uint8_t>(frame, kArgs) != 0;
        return 0;
    case 198:
        m_settings.previewScaler = ArgAt<uint8_t>(frame, kArgs);
        return 0;
    case 211:
        m_settings.vhdrEnabled = ArgAt<uint8_t>(frame, kArgs) != 0;
        return 0;
    case 219:
        m_settings.singleHeightSlaves = ArgAt<uint16_t>(frame, kArgs);
        return 0;
    default:
        return -1;
    }
}

int CImageCaptureCore::CmdSensorInfoGet(int32_t, std::span<uint8_t> frame) {
    sCICSensorInfo info{};
    if (m_sensor) {
        info.present = 1;
        info.sensorId = m_sensor->IDGet();
        info.moduleFlags[0] = m_moduleFlags[0];
        info.moduleFlags[1] = m_moduleFlags[1];
        info.sensorType = m_sensorType;
        info.moduleFlag = m_moduleFlags[2];
    }
    return PutRecordAt(frame, kArgs, &info, sizeof(info)) ? 0 : -1;
}

int CImageCaptureCore::CmdCameraControlROISet(int32_t, std::span<uint8_t> frame) {
    m_settings.controlRegion = ArgAt<sBTRect>(frame, kArgs);
    return 0;
}

int CImageCaptureCore::CmdCaptureFramePropertySet(int32_t, std::span<uint8_t> frame) {
    // The count comes from the caller: more than the tables hold is refused.
    const size_t count = ArgAt<uint8_t>(frame, kArgs + 36);
    uint8_t properties[CCaptureFrameProperties::kFrames] = {};
    uint16_t reflow[CCaptureFrameProperties::kFrames] = {};
    if (count > CCaptureFrameProperties::kFrames)
        return -1;
    for (size_t i = 0; i < count; i++) {
        properties[i] = ArgAt<uint8_t>(frame, kArgs + i);
        reflow[i] = ArgAt<uint16_t>(frame, kArgs + 12 + 2 * i);
    }
    return m_frameProperties.Set(properties, reflow, count);
}

int CImageCaptureCore::CmdInitSifrBufferConfig(int32_t, std::span<uint8_t>) {
    InitSifrBuffer();
    return 0;
}

int CImageCaptureCore::CmdSensorLpdpFrequencyGet(int32_t, std::span<uint8_t> frame) {
    if (!m_sensor)
        return -1;
    const uint64_t rate =
        m_sensor->LpdpFreqGet(static_cast<uint16_t>(ArgAt<uint32_t>(frame, kArgs)));
    return PutAt<uint64_t>(frame, kArgs + 8, rate) ? 0 : -1;
}

// ---- Held commands -----------------------------------------------------------------------------

// Commands that have nothing to do here: capture set, focus position (focus moves go through the
// lens controller), the quadra full-resolution configuration and the focus statistics
// configuration.
int CImageCaptureCore::CmdCaptureSet(int32_t, std::span<const uint8_t>) {
    return 0;
}
int CImageCaptureCore::CmdFocusPositionSet(int32_t, std::span<const uint8_t>) {
    return 0;
}
int CImageCaptureCore::CmdQuadraFullResCaptureConfig(int32_t, std::span<const uint8_t>) {
    return 0;
}
int CImageCaptureCore::CmdAFStatConfig(int32_t, std::span<const uint8_t>) {
    return 0;
}

int CImageCaptureCore::CmdCaptureConfig(int32_t, std::span<const uint8_t> args) {
    sICSettings& s = m_settings;
    s.captureWidth = ArgAt<uint16_t>(args, kArgs);
    s.captureHeight = ArgAt<uint16_t>(args, kArgs + 2);
    s.captureCrop = ArgAt<sBTRect>(args, kArgs + 4);
    s.captureExtra[0] = ArgAt<uint16_t>(args, kArgs + 20);
    s.captureExtra[1] = ArgAt<uint16_t>(args, kArgs + 22);
    s.captureConfigured = true;
    return 0;
}

int CImageCaptureCore::CmdInitExposureTimeSet(int32_t, std::span<const uint8_t> args) {
    m_settings.initExposureUs = ArgAt<uint32_t>(args, kArgs);
    return 0;
}

int CImageCaptureCore::CmdTestPatternConfig(int32_t, std::span<const uint8_t> args) {
    if (!m_sensor)
        return 0;
    const bool on = ArgAt<uint16_t>(args, kArgs) != 0;
    const uint16_t pattern = ArgAt<uint16_t>(args, kArgs + 2);
    m_settings.testPattern = on ? int32_t{pattern} : int32_t{-1};
    // A sensor without test patterns is left as it is.
    if (m_sensor->TestPatternCountGet())
        m_sensor->TestPatternSet(pattern, on);
    return 0;
}

int CImageCaptureCore::CmdWarmStartupSet(int32_t, std::span<const uint8_t> args) {
    m_settings.warmStart = ArgAt<uint8_t>(args, kArgs) != 0;
    return 0;
}

int CImageCaptureCore::CmdSifConfig(int32_t, std::span<const uint8_t> args) {
    // The sensor-interface format word: format, pack type, compand, compressed.
    uint64_t word = m_settings.sifFormatWord & ~(uint64_t{0xFF} << 16) & ~(uint64_t{0xFF} << 32) &
                    ~(uint64_t{0xFF} << 48);
    word |= uint64_t{ArgAt<uint32_t>(args, kArgs) & 0xFF} << 16;
    word |= uint64_t{ArgAt<uint32_t>(args, kArgs + 4) & 0xF} << 32;
    word |= uint64_t{ArgAt<uint32_t>(args, kArgs + 8) & 0xF} << 36;
    word |= uint64_t{ArgAt<uint8_t>(args, kArgs + 12) != 0} << 48;
    m_settings.sifFormatWord = word;
    return 0;
}

int CImageCaptureCore::CmdSetfileInfoSet(int32_t, std::span<const uint8_t> args) {
    m_settings.setfileVersion[0] = ArgAt<uint32_t>(args, kArgs);
    m_settings.setfileVersion[1] = ArgAt<uint32_t>(args, kArgs + 4);
    return 0;
}

int CImageCaptureCore::CmdLSCTableSourceSet(int32_t, std::span<const uint8_t> args) {
    m_settings.lscTableSource = ArgAt<uint8_t>(args, kArgs);
    return 0;
}

int CImageCaptureCore::CmdInitFrameRateSet(int32_t, std::span<const uint8_t> args) {
    // TODO(depth): a time-of-flight sensor takes the rate too.
    m_settings.initFrameRate = ArgAt<uint32_t>(args, kArgs);
    // The rate in force until the stream's start measures the sensor's own.
    if (!m_streaming)
        m_frameRate = m_settings.initFrameRate;
    return 0;
}

int CImageCaptureCore::CmdSetImageOrientation(int32_t, std::span<const uint8_t> args) {
    m_settings.imageOrientation = ArgAt<int32_t>(args, kArgs);
    return 0;
}

int CImageCaptureCore::CmdPreviewStreamSet(int32_t, std::span<const uint8_t> args) {
    m_settings.previewStream = ArgAt<uint32_t>(args, kArgs);
    return 0;
}

int CImageCaptureCore::CmdQudraFullResCaptureEnable(int32_t, std::span<const uint8_t> args) {
    m_settings.quadraFullCapture = ArgAt<uint32_t>(args, kArgs);
    return 0;
}

int CImageCaptureCore::CmdStatsUseSlinForBLC(int32_t, std::span<const uint8_t> args) {
    m_settings.statsUseSlinForBLC = ArgAt<uint8_t>(args, kArgs) != 0;
    return 0;
}

int CImageCaptureCore::CmdMultiCamFOVDeltaSet(int32_t, std::span<const uint8_t> args) {
    const float a = ArgAt<uint16_t>(args, kArgs);
    const float b = ArgAt<uint16_t>(args, kArgs + 2);
    if (a == 0 || b == 0)
        return -1;
    m_settings.fovDelta[0] = a / 1024;
    m_settings.fovDelta[1] = 1024 / a;
    m_settings.fovDelta[2] = b / 1024;
    m_settings.fovDelta[3] = 1024 / b;
    return 0;
}

int CImageCaptureCore::CmdCapturePrepare(int32_t, std::span<const uint8_t>) {
    // Its sender only waits for the commands before it to have run.
    return 0;
}

sAEMetaData CImageCaptureCore::ManualRecord() const {
    if (const sMetaData* meta = Meta(m_metaCurrent)) {
        // The exposure in force, as one frame's: no bracket goes with it.
        sAEMetaData record = meta->ae;
        record.bracketingActive = record.isFirstBracket = record.isLastBracket = 0;
        record.preBracket = record.focusMoveCopy = 0;
        record.bracketingMode = eAEBracketingMode::None;
        return record;
    }
    sAEMetaData record{};
    record.exposure = 1;
    record.analogGain = record.digitalGain = record.sensorDigitalGain = 256;
    record.hdrRatio = record.evMinusRatio = 256;
    record.biasAux = 0xDEADBEEF;
    return record;
}

namespace {

uint64_t TotalExposure(const sAEMetaData& r) {
    uint64_t total = uint64_t{r.exposure} * r.analogGain >> 8;
    total = total * r.digitalGain >> 8;
    total = total * r.sensorDigitalGain >> 8;
    return total * r.evMinusRatio >> 8;
}

}  // namespace

int CImageCaptureCore::CmdSDGCSet(int32_t, std::span<const uint8_t> args) {
    return ManualGainSet(ArgAt<uint16_t>(args, kArgs), true);
}

int CImageCaptureCore::CmdDGCSet(int32_t, std::span<const uint8_t> args) {
    return ManualGainSet(ArgAt<uint16_t>(args, kArgs), false);
}

int CImageCaptureCore::ManualGainSet(uint16_t gain, bool sensor) {
    sAEMetaData record = ManualRecord();
    if (sensor) {
        record.sensorDigitalGain = gain;
        record.updateFlags = kAEUpdateSensorDigitalGain;
    } else {
        record.digitalGain = gain;
        record.updateFlags = kAEUpdateDigitalGain;
    }
    record.eit = TotalExposure(record);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

int CImageCaptureCore::CmdExposureGainSet(int32_t, std::span<const uint8_t> args) {
    // TODO(illumination): an exposure of 51739 with a projector strobe is the projector's own
    // exposure (its specification's word at 52).
    const uint32_t us = ArgAt<uint32_t>(args, kArgs);
    const uint16_t analogue = ArgAt<uint16_t>(args, kArgs + 4);
    const uint16_t sensorDigital = ArgAt<uint16_t>(args, kArgs + 6);
    const uint16_t ispDigital = ArgAt<uint16_t>(args, kArgs + 8);
    const uint32_t rate = ArgAt<uint32_t>(args, kArgs + 12);  // 8.8, 0 for none
    const uint32_t projector = ArgAt<uint32_t>(args, kArgs + 16);
    if (!m_streaming) {
        // The values the next stream starts with.
        m_startExposureUs = us;
        m_startAnalogGain = analogue < 256 ? 256 : analogue;
        m_startSensorDigitalGain = sensorDigital;
        m_startDigitalGain = ispDigital;
        m_startFrameRate = rate;
        return 0;
    }
    const sCImageSensorConfig* c = CurrentSensorConfig();
    if (FlashRequestActive() || !c || !c->lineLength)
        return 0;
    constexpr uint32_t kSecondReadoutUs = 16085;
    const uint32_t ticks = ExposureTicks(m_sensor->ClockGet(), us);
    const uint64_t frameUs = rate ? 256000000u / rate : 0;
    sAEMetaData record = ManualRecord();
    record.exposure = ticks;
    record.analogGain = analogue;
    record.sensorDigitalGain = sensorDigital;
    record.digitalGain = ispDigital;
    // A configuration with a second exposure reads it a quarter as long, at a fixed distance
    // behind the first, when the frame leaves room for it.
    const bool second = m_sensor->IsSifrOnGet(m_sensor->CurrentConfigGet()) &&
                        (!rate || uint64_t{us} + kSecondReadoutUs < frameUs);
    const float lineUs = m_sensor->LineTimeGet();
    record.sifrCapable = second;
    record.sifrExposure = second ? ticks / 4 : 0;
    record.sifrReadoutOffset =
        second && lineUs > 0 ? static_cast<uint32_t>(kSecondReadoutUs / lineUs) : 0;
    record.sifrAnalogGain = second ? analogue : 0;
    record.sifrSensorDigitalGain = second ? sensorDigital : 0;
    record.sifrDigitalGain = second ? ispDigital : 0;
    record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain |
                         kAEUpdateFrameLength | kAEUpdateSensorDigitalGain;
    const sExposureTiming timing{c->frameLength, c->lineLength, c->pixelClock, c->minFrameRate,
                                 c->maxFrameRate};
    const std::optional<uint32_t> lines =
        rate ? std::optional<uint32_t>(platform::SaturateCast<uint32_t>(uint64_t{c->pixelClock} *
                                                                        256 / rate / c->lineLength))
             : ManualFrameLength(timing, uint64_t{ticks} + record.sifrExposure);
    // A configuration without a slowest rate keeps the frame length in force.
    if (lines && *lines)
        record.vFrameSize = *lines;
    else
        record.updateFlags &= static_cast<uint16_t>(~kAEUpdateFrameLength);
    record.manualAux = projector;
    AdjustExposure(record, false);
    AdjustAEGains(record);
    record.eit = TotalExposure(record);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

int CImageCaptureCore::CmdFrameRateSet(int32_t, std::span<const uint8_t> args) {
    const uint16_t rate = ArgAt<uint16_t>(args, kArgs);  // 8.8
    const uint32_t mode = ArgAt<uint32_t>(args, kArgs + 4);
    const sMetaData* meta = Meta(m_metaCurrent);
    const sCImageSensorConfig* c = m_sensor && m_sensor->CurrentConfigGet() >= 0
                                       ? m_sensor->ConfigGet(m_sensor->CurrentConfigGet())
                                       : nullptr;
    // A rate of 0 would divide the frame length by it. Without a configuration in force or a
    // frame whose exposure the rate would carry over, nothing is set: the sender hears so.
    if (rate == 0 || !c || !meta || !c->lineLength)
        return -1;
    if (mode == 0 && rate <= m_frameRate)
        return 0;
    sAEMetaData record = ManualRecord();
    const uint64_t byRate = uint64_t{c->frameLength} * c->maxFrameRate / rate;
    const uint64_t byExposure = record.exposure / c->lineLength;
    const uint64_t lines = std::max({byRate, uint64_t{c->frameLength}, byExposure});
    record.vFrameSize = platform::SaturateCast<uint32_t>(lines);
    const uint64_t longest = lines > 4 ? (lines - 4) * c->lineLength : 0;
    record.exposure =
        platform::SaturateCast<uint32_t>(std::min<uint64_t>(record.exposure, longest));
    record.updateFlags =
        kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateFrameLength;
    m_frameRate = rate;
    m_settings.initFrameRate = rate;
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

// ---- Sensor queries
// ------------------------------------------------------------------------------

int CImageCaptureCore::CmdSensorDefectTableGet(int32_t, std::span<uint8_t> frame) {
    auto* info =
        reinterpret_cast<sCImageSensorStaticDefecTableInfo*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    if (!m_sensor) {
        if (info)
            *info = {};
        return 0;
    }
    uint32_t count = 0;
    auto* records = reinterpret_cast<sCIspStaticDPCData*>(ArgAt<uintptr_t>(frame, kArgs + 24));
    const int status = m_sensor->StaticDefectTableGet(
        static_cast<int>(ArgAt<uint32_t>(frame, kArgs)), info, &count, records);
    Put<uint32_t>(frame, kArgs + 16, count);
    if (!ArgAt<uint8_t>(frame, kArgs + 32) || !info)
        return status;
    // The driver's table stays as the driver keeps it, so that a second request does not bin
    // coordinates that are binned already: the binned table is a copy of the filter's.
    DefectTableBinnedCopy(*info, m_binnedDefects);
    return status;
}

int CImageCaptureCore::CmdReplayPixelFormatGet(int32_t, std::span<uint8_t> frame) {
    const replay::sPixelFormat& p = m_replay->pixel;
    // Each result goes where the caller asked for it; a null pointer skips it.
    PutAt<eFEPixelFormat>(frame, kArgs, p.format);
    PutAt<eFEPixelPackType>(frame, kArgs + 8, p.pack);
    PutAt<bool>(frame, kArgs + 16, p.compressed);
    PutAt<eDMACompandExpandType>(frame, kArgs + 24, p.compand);
    return 0;
}

int CImageCaptureCore::CmdReplaySifDMAEn(int32_t, std::span<uint8_t> frame) {
    m_replay->sifDmaEnable = ArgAt<uint8_t>(frame, kArgs) != 0;
    return 0;
}

void CImageCaptureCore::SensorPowerOn() {
    if (CPowerSupply* power = CPowerSupply::instance) {
        power->TurnOnPower(m_channel, POWER_RAIL_ALL);
        power->WaitHWReady();
    }
    SensorPoweredSet(true);
}

void CImageCaptureCore::SensorPowerOff() {
    if (CPowerSupply* power = CPowerSupply::instance)
        power->TurnOffPower(m_channel, POWER_RAIL_ALL);
    SensorPoweredSet(false);
}

int CImageCaptureCore::CmdDeviceNVM(int32_t id, std::span<uint8_t> frame) {
    // The display light sensor's calibration storage and the strobe's are not attached here.
    static constexpr const char* kMissing[] = {
        "%s: There is no nonvolatile storage device",
        "%s: There is no nonvolatile storage serial number device",
        "%s: There is no nonvolatile storage color calibration device",
        "%s: There is no nonvolatile storage lens shading calibration device",
        "%s: There is no nonvolatile storage DPC device",
        "%s: There is no nonvolatile storage Display ALS Calibration device",
    };
    const bool reload = id == 29;
    const uint32_t device = ArgAt<uint32_t>(frame, kArgs);
    const uint64_t offset = ArgAt<uint64_t>(frame, kArgs + (reload ? 8 : 16));
    const uint64_t size = ArgAt<uint64_t>(frame, kArgs + (reload ? 16 : 24));
    auto* buffer = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    const auto error = [&](const char* format) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, format, Name());
    };
    // An unpowered module is powered for the command only.
    const auto powered = [&](auto&& access) {
        CPowerSupply* power = SensorPowered() ? nullptr : CPowerSupply::instance;
        if (power) {
            power->TurnOnPower(m_channel, POWER_RAIL_ALL);
            power->WaitHWReady();
        }
        access();
        if (power)
            power->TurnOffPower(m_channel, POWER_RAIL_ALL);
    };
    uint64_t read = 0;
    CNVStorageSection* section = nullptr;
    if (m_storageSections && device >= 5 && device <= 8) {
        CNVStorageSection* sections[] = {&m_storageSections->serial, &m_storageSections->color,
                                         &m_storageSections->lsc, &m_storageSections->dpc};
        section = sections[device - 5];
    }
    if (!reload && device == 4 && m_storage) {
        // The EEPROM: the read is cut to what lies past the offset.
        const uint64_t held = m_storage->SizeGet();
        const uint64_t length = offset < held ? std::min(size, held - offset) : 0;
        if (length && buffer)
            powered([&] {
                if (m_storage->Read(static_cast<uint32_t>(offset), buffer,
                                    static_cast<size_t>(length)))
                    read = length;
            });
    } else if (!reload && section) {
        // A section's copy reads all that is asked or nothing.
        if (section->Read(static_cast<size_t>(offset), buffer, static_cast<size_t>(size)))
            read = size;
    } else if (device != 0) {
        error(device >= 4 && device <= 9 ? kMissing[device - 4] : "%s: There is no device");
    } else if (!m_sensor) {
        error("%s: There is no sensor");
    } else {
        powered([&] {
            if (reload)
                m_sensor->Reset();
            const uint32_t stored = m_sensor->NVMDataSizeGet();
            if (offset >= stored) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: Offset(%zu) is out of range, which is bigger than "
                                   "nvmDataSize(%u)\n",
                                   Name(), static_cast<size_t>(offset), stored);
            } else if (reload || buffer) {
                // The sensor copies no more than its storage holds past the offset.
                read =
                    m_sensor->NVMDataGet(static_cast<uint32_t>(offset), reload ? nullptr : buffer,
                                         platform::SaturateCast<uint32_t>(size), reload);
            }
        });
    }
    // TODO(illumination): after a reload a projector strobe (kind 4 or 5) logs
    // "%s: reload Shrike and Plover NVMs\n" and reloads its serial numbers (ReloadStrobeSN).
    if (!reload)
        Put<uint64_t>(frame, kArgs + 24, read);
    return 0;
}

int CImageCaptureCore::CmdHwInfoGet(int32_t, std::span<uint8_t> frame) {
    auto* out = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs));
    if (!out)
        return -1;
    std::memset(out, 0, kCICHwInfoBytes);
    if (!m_sensor)
        return 0;
    if (!m_moduleInfoRead) {
        m_sensor->ModuleInfoGet();
        CaptureTraceMark(FWMARK_EVENT_ModuleInfoGet);
        m_moduleInfoRead = true;
    }
    // Where the host finds the sensor's information record: its offset, the record's, the width.
    static constexpr struct {
        uint8_t to, from, bytes;
    } kFromInfo[] = {
        {2, 24, 2},    {4, 26, 2},    {6, 28, 2},    {8, 30, 2},    {10, 42, 2},   {12, 38, 2},
        {14, 76, 1},   {15, 34, 1},   {17, 0, 1},    {18, 176, 2},  {24, 52, 4},   {28, 56, 4},
        {32, 60, 2},   {34, 62, 2},   {36, 64, 2},   {38, 66, 2},   {40, 68, 1},   {42, 70, 2},
        {44, 72, 4},   {48, 12, 4},   {52, 16, 2},   {56, 20, 4},   {112, 180, 4}, {164, 78, 8},
        {172, 88, 2},  {174, 90, 18}, {192, 110, 2}, {196, 112, 4}, {200, 178, 2}, {204, 128, 20},
        {224, 157, 1},
    };
    const auto* info = reinterpret_cast<const uint8_t*>(&m_sensorInfo);
    for (const auto& f : kFromInfo)
        std::memcpy(out + f.to, info + f.from, f.bytes);
    const auto put = [&](size_t at, auto value) { std::memcpy(out + at, &value, sizeof(value)); };
    put(0, uint8_t{1});
    put(16, uint8_t{1});
    put(20, m_sensor->IDGet());
    put(60, m_sensor->HwInfoWordGet());
    put(64, m_sensor->NVMDataSizeGet());
    put(152, static_cast<uint32_t>(m_sensor->ConfigCountGet()));
    put(156, static_cast<int32_t>(m_sensor->MipiFreqCountGet()));
    put(160, static_cast<int32_t>(m_sensor->PixFreqCountGet()));
    put(offsetof(sCICHwInfo, sensorKind), static_cast<uint8_t>(m_sensorType));
    if (const sSplitPDConfig* pd = m_sensor->GetSplitPDConfig(); pd && pd->supported) {
        put(offsetof(sCICHwInfo, splitPDSize), pd->capacity);
        put(offsetof(sCICHwInfo, splitPDLineAlign), pd->paddedLineBytes);
    }
    // TODO(focus): the focus actuator's presence, address, identity and storage (68 to 80) and
    // the stabiliser's presence (109).
    // TODO(illumination): the strobe's presence, address, identity, storage, serial number,
    // projector state and durations (84 to 148).
    return 0;
}

int CImageCaptureCore::CmdNVStorageInfoGet(int32_t, std::span<uint8_t> frame) {
    // The module's EEPROM and the sections read from it; each storage names itself by its
    // current bank and its bank count.
    sCICNVStorageInfo info{};
    if (m_storage) {
        info.entries[0] = {{static_cast<uint8_t>(m_storage->CurrentBank()),
                            static_cast<uint8_t>(m_storage->BankCount())},
                           1,
                           0,
                           0};
    }
    if (m_storageSections) {
        CNVStorageSection* sections[] = {&m_storageSections->serial, &m_storageSections->color,
                                         &m_storageSections->lsc, &m_storageSections->dpc};
        for (size_t i = 0; i < std::size(sections); i++) {
            CNVStorageSection& s = *sections[i];
            info.entries[1 + i] = {{static_cast<uint8_t>(s.CurrentBank()),
                                    static_cast<uint8_t>(CNVStorageSection::kBankCount)},
                                   static_cast<uint8_t>(s.Validate() ? 1 : 0),
                                   0,
                                   static_cast<uint32_t>(s.GetSize())};
        }
    }
    // No module here carries the display light sensor's calibration storage: its entry stays 0.
    return PutRecordAt(frame, kArgs, &info, sizeof(info)) ? 0 : -1;
}

int CImageCaptureCore::CmdPowerSupplyInfoGet(int32_t, std::span<uint8_t> frame) {
    auto* out = reinterpret_cast<sCICPowerSupplyInfo*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    if (!out)
        return -1;
    CPowerSupply* power = CPowerSupply::instance;
    if (!power) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Cannot get power supply info. Exist?\n", Name());
        return 0;
    }
    sPowerSupplyMeasurements record{};
    record.request = out->request ? out->request : sPowerSupplyMeasurements::kPrintGpioOverview;
    power->GetState(&out->state);
    if (power->MeasurementsReadGet(&record)) {
        std::memcpy(out->values, record.values, sizeof(out->values));
        power->GetState(&out->state);
    }
    return 0;
}

int CImageCaptureCore::CmdSensorPower(int32_t id, std::span<uint8_t>) {
    // In any streaming state: the host decides when the sensor may lose its supply.
    if (id == 162)
        SensorPowerOn();
    else
        SensorPowerOff();
    return 0;
}

// The host may write over the bus only to the sensor of this camera.
int CImageCaptureCore::CmdDevAccessAllowed(int32_t, std::span<uint8_t> frame) {
    const bool allowed = m_sensor && ArgAt<uint32_t>(frame, kArgs) == m_sensor->I2CAddressGet();
    Put<uint8_t>(frame, kArgs + 4, allowed ? 1 : 0);
    return 0;
}

int CImageCaptureCore::CmdWaitDeviceReady(int32_t, std::span<uint8_t> frame) {
    // The sensor is ready once the capture-data start has configured the front end for it.
    if (ArgAt<uint32_t>(frame, kArgs) == 0 && m_sensor && m_capturePrep == kICPrepStarted) {
        if (!m_readyHeld)
            m_readyHeld = CommandOwner().CmdHold();
        return 0;
    }
    return 0;
}

int CImageCaptureCore::CmdConfigurationGet(int32_t, std::span<uint8_t> frame) {
    auto* out = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
    if (!out)
        return -1;
    sCICConfigurationGet r{};
    const auto c = static_cast<int>(ArgAt<uint32_t>(frame, kArgs));
    const auto x = static_cast<int32_t>(ArgAt<uint32_t>(frame, kArgs + 4));
    // The host names the configuration: one the sensor lacks is refused.
    if (m_sensor && (c < 0 || static_cast<size_t>(c) >= m_sensor->ConfigCountGet()))
        return -1;
    const sCImageSensorConfig* cfg =
        m_sensor ? m_sensor->ContextSensorConfigGet(c, static_cast<eContextSwitchConfiguration>(x))
                 : nullptr;
    if (!cfg && m_sensor)
        cfg = m_sensor->ConfigGet(c);
    if (!m_sensor || !cfg) {
        std::memcpy(out, &r, kCICConfigurationGetBytes);
        return 0;
    }
    const CImageSensor& s = *m_sensor;
    const uint32_t context = s.ContextSwitchConfigGet(c);
    const int other = x != 0 && x != -1 && context != 0xFFFF ? static_cast<int>(context) : c;
    const auto region = [&](uint32_t(&to)[4]) {
        sBTRect rect{};
        s.ImageDataRegionGet(c, &rect);
        to[0] = static_cast<uint32_t>(rect.x);
        to[1] = static_cast<uint32_t>(rect.y);
        to[2] = rect.width;
        to[3] = rect.height;
    };
    region(r.imageRegionFirst);
    r.lineLength = cfg->lineLength;
    r.frameLength = cfg->frameLength;
    r.clock = r.clockAgain = cfg->pixelClock;
    r.width = r.outputWidth = cfg->width;
    r.height = r.outputHeight = cfg->height;
    r.binning = static_cast<uint16_t>(cfg->binW | cfg->binH << 8);
    r.infoWord = s.ConfigInfoWordGet();
    r.scaleFactor = cfg->scaleFactor;
    r.blackLevel = cfg->blackLevel;
    r.maxFrameRate = cfg->maxFrameRate;
    r.minFrameRate = cfg->minFrameRate;
    r.readoutOffset = uint32_t{cfg->readoutOffsetX} | uint32_t{cfg->readoutOffsetY} << 16;
    r.contextSwitch = static_cast<uint16_t>(context);
    r.clockWord = cfg->clockWord;
    r.pixelFormat = static_cast<uint32_t>(cfg->pixelFormat);
    r.pixelMax = s.PixelMaxValueGet(other);
    r.hdr = s.IsHDRConfiguration(c);
    r.nonQuadra = s.IsNonQudraConfiguration(c);
    r.minExposure = GetMinExposure(static_cast<uint32_t>(other));
    r.maxExposure = GetMaxExposure(static_cast<uint32_t>(other));
    r.nonImageDataMax = s.NonImageDataMaxSizeGet(other);
    r.configFlag = s.ConfigFlagGet(other);
    uint32_t h = 0, v = 0;
    size_t tw = 0, th = 0;
    s.ThumbnailGet(other, &h, &v, &tw, &th);
    r.thumbnailWidth = tw;
    r.thumbnailHeight = th;
    const uint64_t phasePixels = s.PhasePixelMaxCountGet(false);
    r.phasePixelBytes = (phasePixels * 8 + 15) & ~uint64_t{15};
    r.sifr = s.IsSifrOnGet(c);
    r.sifrBinning = s.SifrBinningFactorGet(c) != 0;
    r.lineMargin = r.lineMarginAgain = s.ExposureMarginLinesGet();
    if (const sSplitPDConfig* split = s.GetSplitPDConfig(); split && split->supported) {
        r.splitPD = 1;
        r.splitPDConfigured = split->configured;
        r.splitPDWidth = split->width;
        r.splitPDHeight2 = split->height * 2;
        r.splitPDPaddedLineBytes = split->paddedLineBytes;
        r.splitPDSize = split->size;
        r.splitPDPacketSize = split->packetSize;
        r.splitPDLineLength = static_cast<uint16_t>(s.TotalHSizeSPDGet());
    }
    r.frameSizeStep = static_cast<uint8_t>(s.FrameSizeQuery(1, true));
    r.sifrHeightOffset = static_cast<uint8_t>(s.OffsetForSifrRDHeightGet());
    r.sifrReadoutOffset = s.SifrReadoutOffsetQuery(1);
    r.fineIntegration = s.FineIntegrationGet(c);
    r.splitPDIntegrationLoss = s.GetCITLossForSPD(c);
    region(r.imageRegion);
    std::memcpy(out, &r, kCICConfigurationGetBytes);
    return 0;
}

int CImageCaptureCore::CmdSensorQuery(int32_t id, std::span<uint8_t> frame) {
    if (!m_sensor) {
        if (id == 136)
            Put<std::array<uint8_t, 16>>(frame, kArgs + 8, {});
        if (id == 189)
            Put<uint32_t>(frame, kArgs, 0);
        if (DbgLevelGet() >= kDbgLevelError && (id == 64 || id == 65))
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no sensor", Name());
        return id == 136 || id == 189 ? 0 : -1;
    }
    CImageSensor& s = *m_sensor;
    switch (id) {
    case 64: {
        auto* columns = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs));
        auto* rows = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
        auto* size = reinterpret_cast<uint16_t*>(ArgAt<uintptr_t>(frame, kArgs + 16));
        if (!columns || !rows || !size)
            return -1;
        s.PerModuleLSCInfoGet(columns, rows, size);
        return 0;
    }
    case 65: {
        auto* valid = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs));
        auto* table = reinterpret_cast<uint8_t*>(ArgAt<uintptr_t>(frame, kArgs + 8));
        auto* x = reinterpret_cast<float*>(ArgAt<uintptr_t>(frame, kArgs + 16));
        auto* y = reinterpret_cast<float*>(ArgAt<uintptr_t>(frame, kArgs + 24));
        if (!valid || !table || !x || !y)
            return -1;
        s.PerModuleLSCGet(valid, table, x, y);
        return 0;
    }
    case 136: {
        // The configuration asked, or the one in force; the record is answered in the frame.
        const auto asked = ArgAt<int32_t>(frame, kArgs);
        const int config = asked >= 0 ? asked : m_configIndex;
        if (static_cast<size_t>(config) >= s.ConfigCountGet() || frame.size() < kArgs + 8 + 40)
            return -1;
        PDAF::Sensor sensor{};
        s.PDAFInfoGet(config, &sensor);
        std::memcpy(frame.data() + kArgs + 8, &sensor, 40);
        return 0;
    }
    case 156:
        return s.CreateNewConfig(ArgAt<uint8_t>(frame, kArgs), ArgAt<uint16_t>(frame, kArgs + 2),
                                 ArgAt<uint16_t>(frame, kArgs + 4),
                                 ArgAt<uint16_t>(frame, kArgs + 6),
                                 ArgAt<uint16_t>(frame, kArgs + 8));
    case 189:
        Put<uint32_t>(frame, kArgs, static_cast<uint32_t>(s.ValidateConfig()));
        return 0;
    default:
        return -1;
    }
}
