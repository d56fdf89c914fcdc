#include "camera/controller/platform_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "camera/flow/services/CHostMetaDataService.h"
#include "kfx/core/CLogger.h"
#include "platform/registers.h"

namespace platform_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint32_t kNvStorageDevices = 7;
constexpr uint32_t kNvDataAt = 24;
// The module's supply readings: eight words from +20 and the state at +52.
constexpr uint32_t kPowerSupplyReply = 53;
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

static_assert(kDistortionExtensionAt - kDistortionCalibrationAt == sizeof(sDistortionCalData));
static_assert(kDistortionParamsAt - kDistortionExtensionAt == sizeof(sExtBaseCalData));
static_assert(sizeof(sCICCmdDistortionParams) <= kDistortionDataLength - kDistortionParamsAt);

}  // namespace

int NvStorageInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    sCICNVStorageInfo info{};
    const int status = capture->NVStorageInfoGet(ch, &info);
    FrameFieldSet(frame, 12, info);
    *replyLength = 12 + sizeof info;
    return status;
}

// The same read serves the data get and the data set: the storages are read only here.
int NvStorageDataGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    const uint32_t device = FrameField<uint32_t>(frame, 12);
    if (device >= kNvStorageDevices) {
        CLogger::Print("[%s] Unknown NVStorage device %d.\n", c.ChannelsName(),
                       static_cast<int>(device));
        return kRefused;
    }
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // No more than the frame holds after the header of the answer.
    uint32_t bytes = std::min(FrameField<uint32_t>(frame, 16), length - kNvDataAt);
    const int status = capture->DeviceNVMGet(ch, static_cast<eCICDevice>(device),
                                             FrameBytes(frame, kNvDataAt), 0, &bytes);
    bytes = std::min(bytes, length - kNvDataAt);
    FrameFieldSet(frame, 20, bytes);
    *replyLength = kNvDataAt + bytes;
    return status;
}

int DistortionInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    sCICCmdDistortionInfo info{};
    const int status = capture->DistortionInfoGet(ch, &info);
    if (status != 0)
        return status;
    FrameFieldSet(frame, 12, info);
    *replyLength = 12 + sizeof info;
    CLogger::Print("[%s] CH = 0x%x, %s. Distortion Info:\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), "calibration");
    PrintValues("calibration", info.calibration, std::size(info.calibration));
    CLogger::Print("        temperature %d\n", info.temperature);
    PrintValues("coefficients", info.coefficients, std::size(info.coefficients));
    CLogger::Print("        last value %d\n", info.lastValue);
    PrintValues("extrinsic", info.extrinsic, std::size(info.extrinsic));
    return 0;
}

int DistortionDataGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // The capture writes the three records; the frame's unaligned areas get copies of them.
    sDistortionCalData calibration{};
    sExtBaseCalData extension{};
    sCICCmdDistortionParams params{};
    sCICCmdDistortionData data{&calibration, &params, &extension};
    const int status = capture->DistortionDataGet(ch, &data);
    std::memset(FrameBytes(frame, kDistortionCalibrationAt), 0,
                kDistortionDataLength - kDistortionCalibrationAt);
    std::memcpy(FrameBytes(frame, kDistortionCalibrationAt), &calibration, sizeof calibration);
    std::memcpy(FrameBytes(frame, kDistortionExtensionAt), &extension, sizeof extension);
    std::memcpy(FrameBytes(frame, kDistortionParamsAt), &params, sizeof params);
    const uint32_t version = FrameField<uint32_t>(frame, kDistortionCalibrationAt);
    const uint32_t firstParam = FrameField<uint32_t>(frame, kDistortionParamsAt);
    if (status != 0 || version == 0 || firstParam == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "error CIC_CMD_DISTORTION_DATA_GET ch %zu %d %d", ch,
                       static_cast<int>(version), static_cast<int>(firstParam));
        return kRefused;
    }
    const uint32_t base = FrameField<uint32_t>(frame, kDistortionExtensionAt);
    if (std::find(std::begin(kPrintedVersions), std::end(kPrintedVersions), base) !=
        std::end(kPrintedVersions))
        PrintCalibration(calibration, extension);
    *replyLength = kDistortionDataLength;
    return 0;
}

int PlatformInfoGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    const uint32_t kind = FrameField<uint32_t>(frame, 12);
    CICBase* capture = c.Capture(ch);
    switch (kind) {
    case 0:
        // TODO(illumination): the projector's seven temperatures come from the channel's
        // projector, which the camera does not have yet.
        return kRefused;
    case 1: {
        // The readings are written into the frame, which must hold them.
        if (!capture || length < kPowerSupplyReply)
            return kRefused;
        sCICPowerSupplyInfo info{};
        info.request = FrameField<uint32_t>(frame, 16);
        const int status = capture->PowerSupplyInfoGet(ch, &info);
        // Four temperatures x 100, then four voltages x 10 000, then the state.
        for (size_t i = 0; i < 8; i++)
            FrameFieldSet(frame, 20 + 4 * i, info.values[i]);
        FrameFieldSet(frame, 52, static_cast<uint8_t>(info.state));
        *replyLength = kPowerSupplyReply;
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

int TimeOfFlight(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(illumination): the time-of-flight frames, sequences and modes drive the channel's
    // projector, which the camera does not have yet; they are refused.
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%x CMD = %#04x: no projector\n",
                   c.ChannelsName(), static_cast<unsigned>(Channel(frame)),
                   static_cast<unsigned>(frame->hdr.id));
    return kRefused;
}

int TimeOfFlightComplianceGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(depth): the projector's compliance comes from the channel's depth-histogram filter.
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%x: no depth histogram\n",
                   c.ChannelsName(), static_cast<unsigned>(Channel(frame)));
    return kRefused;
}

int RegFileLoad(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    // The channel word names the first register: a byte offset into the ISP's configuration
    // block, the one block of registers without gaps that it can name. The run of registers and
    // the values for them must both lie within their blocks. The whole word counts, so that a
    // multi-channel flag, under which the frame could be routed to another channel and so to
    // other registers, puts the address out of the block.
    const uint32_t first = FrameField<uint32_t>(frame, 8);
    const uint32_t count = FrameField<uint32_t>(frame, 12);
    const uint64_t bytes = uint64_t{count} * sizeof(uint32_t);
    if (first % sizeof(uint32_t) != 0 || first + bytes > kRegisterFileBlockBytes ||
        kRegisterFileValuesAt + bytes > length) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] register file of %u words at 0x%x refused\n", c.ChannelsName(), count,
                       first);
        return kRefused;
    }
    const RegisterBlock registers(kIspBank0Address);
    for (uint32_t i = 0; i < count; i++)
        registers.Write(Register32{first + 4u * i},
                        FrameField<uint32_t>(frame, kRegisterFileValuesAt + 4 * i));
    return 0;
}

int SceneClassifierSet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t*) {
    CClassifierService* classifier = CClassifierService::instance;
    if (!classifier)
        return 0;
    return classifier->CClassifiersSet(Channel(frame),
                                       FrameField<sCIspCmdSceneClassifierSet>(frame, 0));
}

}  // namespace platform_commands
