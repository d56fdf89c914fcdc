#include "camera/controller/platform_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/typed_handler.h"
#include "camera/flow/services/CHostMetaDataService.h"
#include "camera/records/projector.h"
#include "kfx/core/CLogger.h"
#include "platform/registers.h"

namespace platform_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint32_t kNvStorageDevices = 7;
// The extension versions whose calibration is printed.
constexpr uint32_t kPrintedVersions[] = {0x6550, 0x9010, 0x9020, 0xC300};

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}

// A named row of the distortion information's values, six to a line.
void PrintValues(const char* name, const int32_t* values, size_t count) {
    for (size_t i = 0; i < count; i += 6) {
        char line[128];
        int used = std::snprintf(line, sizeof line, "        %s[%zu]", name, i);
        for (size_t k = i;
             k < count && k < i + 6 && used > 0 && static_cast<size_t>(used) < sizeof line; k++)
            used += std::snprintf(line + used, sizeof line - used, " %d", values[k]);
        CLogger::Print("%s\n", line);
    }
}

bool ClassicCalibration(uint32_t version) {
    return version >= kDistortionCalC3 && version <= kDistortionCalLayout3;
}

// The calibration of the camera's pair, field by field. Every printed extension opens with the
// translation and the rotation; the lens's own errors, focal length, radius and polynomial follow
// where the calibration has the classic layout.
void PrintCalibration(const sDistortionCalData& calibration, const sExtBaseCalData& extension) {
    const sExtCalClassic& pair = extension.classic;
    CLogger::Print("        Ext Base version = 0x%x\n", extension.version);
    CLogger::Print("        translation = [%f, %f, %f]\n", pair.transX, pair.transY, pair.transZ);
    CLogger::Print("        rotation = [%f, %f, %f]\n", pair.rotX, pair.rotY, pair.rotZ);
    CLogger::Print("        Cal Data version = 0x%x\n", calibration.version);
    CLogger::Print("        temperature = %f\n", calibration.temperature);
    if (!ClassicCalibration(calibration.version))
        return;
    const sDistortionCalClassic& lens = calibration.classic;
    CLogger::Print("        reprojection error mean = %f, max = %f\n", lens.error_reprojection_mean,
                   lens.error_reprojection_max);
    CLogger::Print("        focal length = %f, radius = %f\n", lens.efl, lens.radius);
    for (size_t i = 0; i < sizeof lens.base_order / sizeof(PackedDouble); i++)
        CLogger::Print("        base order %zu = %f, dynamic order %zu = %f\n", i,
                       lens.base_order[i], i, lens.dynamic_order[i]);
}

// The host's records hold the capture's own.
static_assert(sizeof(sCIspCmdChNvStorageInfoGet::info) == sizeof(sCICNVStorageInfo));
static_assert(sizeof(sCIspCmdChDistortionInfoGet::info) == sizeof(sCICCmdDistortionInfo));
static_assert(sizeof(sCIspCmdChDistortionDataGet::calibration) == sizeof(sDistortionCalData));
static_assert(sizeof(sCIspCmdChDistortionDataGet::extension) == sizeof(sExtBaseCalData));
static_assert(sizeof(sCICCmdDistortionParams) <= sizeof(sCIspCmdChDistortionDataGet::params));
static_assert(std::size(sCIspCmdChPlatformInfoGet{}.values) ==
              std::size(sCICPowerSupplyInfo{}.values));

// The version word that begins each of the distortion data's areas.
uint32_t VersionOf(const uint8_t* area) {
    uint32_t version;
    std::memcpy(&version, area, sizeof version);
    return version;
}

}  // namespace

int NvStorageInfoGet(CIspController& c, sCIspCmdChNvStorageInfoGet& r, uint32_t,
                     uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    sCICNVStorageInfo info{};
    const int status = capture->NVStorageInfoGet(ch, &info);
    std::memcpy(r.info, &info, sizeof info);
    *replyLength = sizeof r;
    return status;
}

// The same read serves the data get and the data set: the storages are read only here.
int NvStorageDataGet(CIspController& c, sCIspCmdChNvStorageData& r, uint32_t length,
                     uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    const uint32_t device = r.device;
    if (device >= kNvStorageDevices) {
        CLogger::Print("[%s] Unknown NVStorage device %d.\n", c.ChannelsName(),
                       static_cast<int>(device));
        return kRefused;
    }
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // No more than the frame holds after the header of the answer.
    const std::span<uint8_t> data = TailOf(r, length);
    const auto room = static_cast<uint32_t>(data.size());
    uint32_t bytes = std::min(static_cast<uint32_t>(r.requested), room);
    const int status =
        capture->DeviceNVMGet(ch, static_cast<eCICDevice>(device), data.data(), 0, &bytes);
    bytes = std::min(bytes, room);
    r.bytes = bytes;
    *replyLength = sizeof r + bytes;
    return status;
}

int DistortionInfoGet(CIspController& c, sCIspCmdChDistortionInfoGet& r, uint32_t,
                      uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    sCICCmdDistortionInfo info{};
    const int status = capture->DistortionInfoGet(ch, &info);
    if (status != 0)
        return status;
    std::memcpy(r.info, &info, sizeof info);
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = 0x%x, %s. Distortion Info:\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), "calibration");
    PrintValues("calibration", info.calibration, std::size(info.calibration));
    CLogger::Print("        temperature %d\n", info.temperature);
    PrintValues("coefficients", info.coefficients, std::size(info.coefficients));
    CLogger::Print("        last value %d\n", info.lastValue);
    PrintValues("extrinsic", info.extrinsic, std::size(info.extrinsic));
    return 0;
}

int DistortionDataGet(CIspController& c, sCIspCmdChDistortionDataGet& r, uint32_t,
                      uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // The capture writes the three records; the frame's unaligned areas get copies of them.
    sDistortionCalData calibration{};
    sExtBaseCalData extension{};
    sCICCmdDistortionParams params{};
    sCICCmdDistortionData data{&calibration, &params, &extension};
    const int status = capture->DistortionDataGet(ch, &data);
    std::memset(r.calibration, 0, sizeof r - offsetof(sCIspCmdChDistortionDataGet, calibration));
    std::memcpy(r.calibration, &calibration, sizeof calibration);
    std::memcpy(r.extension, &extension, sizeof extension);
    std::memcpy(r.params, &params, sizeof params);
    const uint32_t version = VersionOf(r.calibration);
    const uint32_t firstParam = VersionOf(r.params);
    if (status != 0 || version == 0 || firstParam == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "error CIC_CMD_DISTORTION_DATA_GET ch %zu %d %d", ch,
                       static_cast<int>(version), static_cast<int>(firstParam));
        return kRefused;
    }
    const uint32_t base = VersionOf(r.extension);
    if (std::find(std::begin(kPrintedVersions), std::end(kPrintedVersions), base) !=
        std::end(kPrintedVersions))
        PrintCalibration(calibration, extension);
    *replyLength = sizeof r;
    return 0;
}

int PlatformInfoGet(CIspController& c, sCIspCmdChPlatformInfoGet& r, uint32_t length,
                    uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    const uint32_t kind = r.kind;
    CICBase* capture = c.Capture(ch);
    switch (kind) {
    case 0: {
        // Seven temperatures x 100 from +16, in the host's order of the capture's readings.
        if (!capture || length < sizeof r)
            return kRefused;
        sCICProjectorTemp t{};
        const int status = capture->ProjectorTemperatureGet(ch, &t);
        constexpr int kOrder[7] = {1, 2, 0, 4, 5, 3, 6};
        uint32_t centi[7];
        for (int k = 0; k < 7; ++k) {
            float degrees;
            std::memcpy(&degrees, &t.reading[kOrder[k]], sizeof degrees);
            const float v = degrees * 100.0f;
            centi[k] = !(v == v)             ? 0
                       : v >= 2147483520.0f  ? 0x7fffffffu
                       : v <= -2147483648.0f ? 0x80000000u
                                             : static_cast<uint32_t>(static_cast<int32_t>(v));
        }
        std::memcpy(reinterpret_cast<uint8_t*>(&r) + offsetof(sCIspCmdChPlatformInfoGet, request),
                    centi, sizeof centi);
        *replyLength = sizeof r;
        return status;
    }
    case sCIspCmdChPlatformInfoGet::kPowerSupply: {
        // The readings are written into the frame, which must hold them.
        if (!capture || length < sizeof r)
            return kRefused;
        sCICPowerSupplyInfo info{};
        info.request = r.request;
        const int status = capture->PowerSupplyInfoGet(ch, &info);
        // Four temperatures x 100, then four voltages x 10 000, then the state.
        for (size_t i = 0; i < std::size(info.values); i++)
            r.values[i] = info.values[i];
        r.state = static_cast<uint8_t>(info.state);
        *replyLength = sizeof r;
        CLogger::Print(
            "[%s] CH = 0x%x Power Supply Info Get {%f C, %f C, %f C, %f C, %f V, %f V, "
            "%f V, %f V, S:%d} %s\n",
            c.ChannelsName(), static_cast<unsigned>(ch), info.values[0] / 100.0,
            info.values[1] / 100.0, info.values[2] / 100.0, info.values[3] / 100.0,
            info.values[4] / 10000.0, info.values[5] / 10000.0, info.values[6] / 10000.0,
            info.values[7] / 10000.0, static_cast<int>(info.state),
            status == 0 ? "" : "--- FAILED!!!");
        return status;
    }
    default:
        return 0;
    }
}

int TimeOfFlightComplianceGet(CIspController& c, sCIspCmdChTofProjectorComplianceGet& r, uint32_t,
                              uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    IIspChannels* channels = c.Channels();
    CDepthHistProc* histogram = channels ? channels->ChannelDepthHistogram(ch) : nullptr;
    if (!histogram) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%x: no depth histogram\n",
                       c.ChannelsName(), static_cast<unsigned>(ch));
        return kRefused;
    }
    // The filter fills an aligned record of its own; the frame's unaligned area gets the copy.
    sCIspTofProjectorCompliance record{};
    const int status = histogram->TofProjectorComplianceGet(ch, &record);
    std::memcpy(&r.compliance, &record, sizeof record);
    *replyLength = sizeof r;
    return status;
}

int RegFileLoad(CIspController& c, sCIspCmdRegFileLoad& r, uint32_t length, uint32_t*) {
    // The channel word names the first register: a byte offset into the ISP's configuration
    // block, the one block of registers without gaps that it can name. The run of registers and
    // the values for them must both lie within their blocks. The whole word counts, so that a
    // multi-channel flag, under which the frame could be routed to another channel and so to
    // other registers, puts the address out of the block.
    const uint32_t first = r.first;
    const uint32_t count = r.count;
    const uint64_t bytes = uint64_t{count} * sizeof(uint32_t);
    const std::span<uint8_t> values = TailOf(r, length);
    if (first % sizeof(uint32_t) != 0 || first + bytes > kRegisterFileBlockBytes ||
        bytes > values.size()) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] register file of %u words at 0x%x refused\n", c.ChannelsName(), count,
                       first);
        return kRefused;
    }
    const RegisterBlock registers(kIspBank0Address);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t value;
        std::memcpy(&value, values.data() + i * sizeof value, sizeof value);
        registers.Write(Register32{first + 4u * i}, value);
    }
    return 0;
}

int SceneClassifierSet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t*) {
    CClassifierService* classifier = CClassifierService::instance;
    if (!classifier)
        return 0;
    // The host's record is copied whole: its confidences are read aligned.
    sCIspCmdSceneClassifierSet record;
    std::memcpy(&record, frame, sizeof record);
    return classifier->CClassifiersSet(Channel(frame), record);
}

}  // namespace platform_commands
