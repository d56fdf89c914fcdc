// The generation controller's channel commands: the host's data files.

#include "camera/capture/CImageCaptureCore.h"
#include "camera/controller/generation/generation_commands.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/lens/controller/CLensController.h"

inline int G::ProjectorEmitterFile(C& c, size_t ch, const uint8_t* file, uint32_t size) {
    constexpr uint32_t kSerialBytes = 18;
    CICBase* capture = c.m_info[ch].capture;
    if (!capture || size < 2 + kSerialBytes)
        return -1;
    int status = capture->ProjectorSerialNumSet(ch, 0, file + 2, kSerialBytes);
    CLogger::Print("[%s] CH = 0x%x DataFile Marten SN %u %s\n", c.Name(), static_cast<unsigned>(ch),
                   kSerialBytes, Outcome(status));
    if (status != 0)
        return status;
    uint16_t current;
    std::memcpy(&current, file, sizeof current);
    uint32_t record[5] = {current, 0, 0, 0, 0};
    status = capture->ProjectorCalCurrentSet(ch, record);
    CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Current[2] %u %s\n", c.Name(),
                   static_cast<unsigned>(ch), current, Outcome(status));
    return status;
}

inline int G::ProjectorModuleFile(C& c, size_t ch, uint8_t* file, uint32_t size) {
    constexpr uint32_t kLengthAt = 0x3C, kParams = 0x40;
    CICBase* capture = c.m_info[ch].capture;
    if (!capture || size < kParams)
        return -1;
    uint32_t length;
    std::memcpy(&length, file + kLengthAt, sizeof length);
    // The parameters the file names lie in the file.
    if (length > size - kParams)
        return -1;
    const int status = capture->PloverParamsSet(ch, file + kParams, length);
    CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Params %s\n", c.Name(),
                   static_cast<unsigned>(ch), Outcome(status));
    return status;
}

inline int G::DepthCalibrationFile(C& c, size_t ch, CPDEProc& pde, const uint8_t* file,
                                   uint32_t size) {
    const int status = pde.KestrelSetCalib(file, size);
    if (status != 0)
        return status;
    // The colour camera's lens model (camera 2 of the record) and the projector's hardware type
    // go to the capture side.
    // The file is a whole calibration record: its loading checked the size.
    using K = sCIspCmdChKestrelCalibration;
    const size_t colour = 2;
    if (colour < kCameraChannelCount && c.m_info[colour].capture) {
        sCameraCalibrationData lens{};
        std::memcpy(lens.k, file + offsetof(K, model2), sizeof lens.k);
        std::memcpy(&lens.width, file + offsetof(K, width2), sizeof lens.width);
        std::memcpy(&lens.height, file + offsetof(K, height2), sizeof lens.height);
        c.m_info[colour].capture->CameraCalibrationDataSet(colour, &lens);
    }
    int16_t hardwareType;
    std::memcpy(&hardwareType, file + offsetof(K, hardwareType), sizeof hardwareType);
    if (hardwareType != 0 && c.m_info[ch].capture)
        c.m_info[ch].capture->ProjectorHWTypeSet(ch, static_cast<uint32_t>(hardwareType));
    return status;
}

inline int G::ProcessDataFile(C& c, size_t ch, uint32_t channelWord, const sDataFile& file) {
    CLogger::Print("[%s] CH = 0x%x  Data File Load [%d %d] %x\n", c.Name(), channelWord,
                   static_cast<int>(file.kind), static_cast<int>(file.size), file.address);
    if (file.kind >= 1 && file.kind <= 4)
        return 0;
    CMMU* mmu = CMMU::instance;
    if (file.size == 0 || !mmu)
        return -1;
    // Only a range within the host's shared memory is wired and read.
    if (!CMMU::InHostWindow(file.address, file.size)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx data file [%#x, %u bytes] outside shared memory\n",
                       c.Name(), ch, file.address, file.size);
        return -1;
    }
    const auto* range = reinterpret_cast<const void*>(static_cast<uintptr_t>(file.address));
    if (mmu->WireShared(range, file.size, CMMU::kOwnRegion, __LINE__) != 0)
        return -1;
    auto* bytes = static_cast<uint8_t*>(platform::BusPointer(uint64_t{file.address}, file.size));
    CICBase* capture = c.m_info[ch].capture;
    int status = -1;
    const bool laterFocusScript =
        file.kind >= kFileFocusTestScriptFirst && file.kind <= kFileFocusTestScriptLast;
    switch (laterFocusScript ? uint32_t{kFileFocusTestScript} : file.kind) {
    case kFileSecureBoot:
        status = capture ? capture->SensorSecureBootSequenceSet(ch, file.size, file.address) : -1;
        break;
    case kFileProjectorEmitter:
        status = ProjectorEmitterFile(c, ch, bytes, file.size);
        break;
    case kFileProjectorModule:
        status = ProjectorModuleFile(c, ch, bytes, file.size);
        break;
    case kFileFocusTestScript: {
        // Every script file adds its lines to the channel's table.
        CLensController* lens = c.ChannelLensController(ch);
        CLensCtrlDrv* drv = lens ? lens->Driver(ch) : nullptr;
        status = drv ? drv->CmdAFTestScriptSet(ch, {bytes, file.size}, true) : -1;
        break;
    }
    case kFileProjectorScript:
        status = capture ? capture->ProjectorScriptSet(ch, file.size, file.address) : -1;
        break;
    case kFileRestoreSettings:
        // Read at the next restore; the range stays wired for it.
        c.m_info[ch].restoreFileAddress = file.address;
        c.m_info[ch].restoreFileSize = file.size;
        return 0;
    case kFileDepthSpots:
    case kFileDepthCalibration:
    case kFileDepthReferenceFirst ... kFileDepthReferenceLast: {
        // The depth processor keeps the file where it lies, so its range stays wired.
        CPDEProc* pde = CPDEProc::instance;
        if (pde == nullptr)
            status = -1;
        else if (file.kind == kFileDepthSpots)
            status = pde->KestrelSetSpotDB(bytes, file.size);
        else if (file.kind == kFileDepthCalibration)
            status = DepthCalibrationFile(c, ch, *pde, bytes, file.size);
        else
            status = pde->KestrelSetRef(file.kind, bytes, file.size);
        if (status == 0)
            return 0;
        break;
    }
    default:
        status = -1;
        break;
    }
    mmu->UnwireShared(range, file.size, CMMU::kOwnRegion, __LINE__);
    return status;
}

// The channel word as the host wrote it: the channel, then the multi-channel word.
static uint32_t ChannelWordOf(const sCIspControllerCmdHdrCh& hdr) {
    return hdr.channel | uint32_t{hdr.multi} << 16;
}

int G::DataFileLoad(C& c, size_t ch, const sCIspCmdChDataFileLoad& p, uint32_t, uint32_t*) {
    const sDataFile file = p.file;
    return ProcessDataFile(c, ch, ChannelWordOf(p.hdr), file);
}

int G::DataFileMultipleLoad(C& c, size_t ch, sCIspCmdChDataFileMultipleLoad& p, uint32_t length,
                            uint32_t*) {
    const uint32_t count = p.count;
    // The entries lie in the frame.
    const std::span<uint8_t> entries = TailOf(p, length);
    if (count > entries.size() / sizeof(sDataFile))
        return -1;
    int status = 0;
    for (uint32_t i = 0; i < count; i++) {
        sDataFile file;
        std::memcpy(&file, entries.data() + i * sizeof file, sizeof file);
        status = ProcessDataFile(c, ch, ChannelWordOf(p.hdr), file);
    }
    return status;
}
