// What the rear pairs give the host beside their maps: the rear record's camera models from each
// frame's metadata, the frame's image and the record in the host metadata's stereo input area,
// the compact host metadata of out-of-bound depth, and the debug dumps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_distortion.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/depth/filter/rear_fitting.h"
#include "camera/depth/filter/rear_frames.h"
#include "camera/depth/filter/rear_host_meta.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

// Gives the host a rear frame's data beside the depth maps, working on the rear entries of
// m_inputs and m_outputs; input buffer 0 is the image, 1 the frame's metadata and 2 its host
// metadata. An arriving frame's image is dumped if asked and copied to the host, and its metadata
// updates the camera models in m_rearRecord, which the pair's passes and the fitting request later
// use. Out-of-bound depth can swap the output's host metadata for a compact copy and return the
// frame's own buffers early. Raw dumps share the gate in RearDump.
constexpr uint32_t kSyncTagMask = 0xFFFFFF;

constexpr size_t kRearPoolDx = 0, kRearPoolDy = 1, kRearPoolNormDx = 3, kRearPoolDepthMeta = 9;
constexpr size_t kFourthBuffer = 3;
constexpr size_t kRearFitHeaderBytes = 64;

// The dump bits.
enum eRearDumpBit : uint32_t {
    // Values are bit positions in m_rearDump[0], not masks: 0x66 has bits 1, 2, 5 and 6 set and so
    // asks for the tele image, the metadata text, DX and DY. Bits 8 to 10 serve the
    // wide/super-wide passes' internal buffers.
    kDumpWide = 0,
    kDumpTele = 1,
    kDumpMeta = 2,
    kDumpNormDx = 3,
    kDumpCounter = 4,
    kDumpDx = 5,
    kDumpDy = 6,
    kDumpSuperWide = 7,
    kDumpRecord = 11,
    kDumpShift = 14,
};

// A missing buffer, or one without memory, becomes an empty span, so callers can hand over an
// optional slot without testing it first.
std::span<uint8_t> Bytes(CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr)
        return {};
    return {static_cast<uint8_t*>(buffer->PlaneAddress(0)), buffer->PlaneSize(0)};
}

}  // namespace

void CPDEProc::SDoFSavePCEInputToHostMetaData(CBuffer* hostMeta, const CBuffer* image) {
    if (image == nullptr || image->PlaneAddress(0) == nullptr)
        return;
    // The plane size caps the computed image size, so an image described as larger than its buffer
    // is not read past the plane.
    rear_host_meta::StereoImagePut(
        Bytes(hostMeta), {static_cast<const uint8_t*>(image->PlaneAddress(0)),
                          std::min<size_t>(rear_frames::ImageBytes(image), image->PlaneSize(0))});
}

void CPDEProc::SDoFSavePCECalibToHostMetaData(CBuffer* hostMeta) const {
    if (m_rearRecord != nullptr)
        rear_host_meta::StereoRecordPut(Bytes(hostMeta), *m_rearRecord);
}

void CPDEProc::RearDump(uint32_t bit, uint32_t period, const void* data, size_t bytes,
                        const char* name, uint32_t tag) const {
    // The bit and the period must both agree. Null data is skipped here, which lets callers pass
    // an optional pointer such as m_rearRecord straight in.
    if ((m_rearDump[0] & (1u << bit)) == 0 || !RearDumpPeriodAllows(period) || data == nullptr)
        return;
    CDebugUtility::fileWrite(data, static_cast<uint32_t>(bytes), name, tag);
}

void CPDEProc::RearFrameStart(size_t channel) {
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    CBuffer* image = in.bufferCount > 0 ? in.buffers[0] : nullptr;
    const sMetaData* meta = rear_frames::RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    if (image == nullptr || image->PlaneAddress(0) == nullptr || meta == nullptr)
        return;
    const uint32_t tag = meta->syncWord.syncTag & kSyncTagMask;
    const uint32_t bit = channel == 1 ? kDumpTele : channel == 4 ? kDumpSuperWide : kDumpWide;
    const char* name = channel == 1   ? "PDE-SDOF-%08x-Tele.raw"
                       : channel == 4 ? "PDE-SDOF-%08x-SuperWide.raw"
                                      : "PDE-SDOF-%08x-Wide.raw";
    RearDump(bit, m_rearDump[2], image->PlaneAddress(0),
             std::min<size_t>(rear_frames::ImageBytes(image), image->PlaneSize(0)), name, tag);
    SDoFSavePCEInputToHostMetaData(in.bufferCount > 2 ? in.buffers[2] : nullptr, image);
}

void CPDEProc::SDoFRearCalibrationHandler(size_t channel) {
    if (m_rearRecord == nullptr)
        return;
    sCIspCmdChKestrelCalibration& record = *m_rearRecord;
    // A zero width2 marks a wide model not generated yet. Generating it fills the field, so later
    // wide frames skip the pose lookup.
    if (channel == 0 && record.width2 == 0) {
        // The relative pose of the wide and super-wide cameras, once, from the distortion
        // driver's static calibration of their pair.
        depth::sRearPose poses[2] = {};
        bool have[2] = {};
        CDistMultiDrv* multi = CDistMultiDrv::ms_distMultiDrv;
        CDistDrv* driver = multi ? multi->PairDriver(kLensPairWideSWide) : nullptr;
        for (uint32_t lens = 0; lens < 2; ++lens) {
            sDistStatic stat{};
            if (driver == nullptr) {
                KFX_ERROR("%s: %s: Pair %u %s not instantiated Type %u",
                          multi ? multi->Name() : Name(), "GetDistortionStatic",
                          static_cast<unsigned>(kLensPairWideSWide),
                          CDistMultiDrv::PairName(kLensPairWideSWide), lens);
                continue;
            }
            if (driver->GetDistortionStatic(lens, &stat) != 0)
                continue;
            std::memcpy(poses[lens].m, stat.extrinsicMatrix, sizeof poses[lens].m);
            have[lens] = true;
        }
        // A null pointer stands for a lens whose pose could not be read, so the zeros left in
        // poses are not taken for a measured pose.
        depth::SDoFGenerateRearPceCalib(record, 0, have[0] ? &poses[0] : nullptr,
                                        have[1] ? &poses[1] : nullptr);
    } else if (channel == 4) {
        depth::SDoFGenerateRearPceCalib(record, 4, nullptr, nullptr);
    }

    // The camera's model from the frame: its lens geometry, its correction tables and, from the
    // host's input section, its focal length. A frame without that section leaves the model.
    const sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    const sMetaData* meta = rear_frames::RearMeta(in.bufferCount > 1 ? in.buffers[1] : nullptr);
    const CBuffer* host = in.bufferCount > 2 ? in.buffers[2] : nullptr;
    if (meta == nullptr || host == nullptr || host->PlaneAddress(0) == nullptr)
        return;
    std::span<const uint8_t> block(static_cast<const uint8_t*>(host->PlaneAddress(0)),
                                   host->PlaneSize(0));
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    if (input == nullptr)
        return;
    const sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    // The lens geometry and tables are passed by pointer into meta, so the metadata buffer has to
    // stay held until the update below returns.
    const depth::sRearFrameModel frame{&meta->distortion, &meta->pdeGdcExport, input->focalLength,
                                       static_cast<uint16_t>(out.config.width),
                                       static_cast<uint16_t>(out.config.height)};
    depth::SDoFUpdateRearPceCalib(record, channel == 4 ? 4 : 0, frame, m_rear,
                                  m_keepRearCalibration != 0);
}

// Settles which host metadata the depth goes out with, then gives the frame's own back early. It
// returns false only when the compact copy cannot be made; nothing has been released then, and the
// output keeps the host metadata it had.
bool CPDEProc::SDoFCheckAndUseOutOfBoundMetaData(bool enable, bool multiPass) {
    if (!enable)
        return true;
    sInputRecord& in = m_inputs[CPDE_USECASE_REAR_STEREO];
    sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    CBuffer* own = in.bufferCount > 2 ? in.buffers[2] : nullptr;
    if (multiPass) {
        CBuffer* compact = out.buffers[kRearPoolDepthMeta];
        // This reads the frame's own metadata, so it must come before the release below. An output
        // set without the pool-9 buffer ends in the zero case, which returns before compact is
        // dereferenced.
        const size_t bytes = rear_host_meta::CompactPut(Bytes(own), Bytes(compact));
        if (bytes == 0) {
            KFX_ERROR("No output Depth Meta Buffer");
            return false;
        }
        compact->PayloadSet(0, static_cast<uint32_t>(bytes));
        out.hostMeta = compact;
    } else if (out.hostMeta == own) {
        // The output must not go on pointing at the buffer that is released just below.
        out.hostMeta = nullptr;
    }
    // The slots are emptied but bufferCount stays, so a slot below the count can be null and later
    // users have to test it. Clearing the pointer also keeps the reference from being dropped
    // twice.
    for (size_t i : {size_t{2}, kFourthBuffer})
        if (i < in.bufferCount && in.buffers[i]) {
            in.buffers[i]->Release();
            in.buffers[i] = nullptr;
        }
    return true;
}

void CPDEProc::RearResultDumps() const {
    const sOutputRecord& out = m_outputs[CPDE_USECASE_REAR_STEREO];
    const uint32_t period = m_rearDump[1];
    const uint32_t tag = m_rearJobTag;
    const auto pool = [&](uint32_t bit, size_t k, const char* name) {
        if (const CBuffer* b = out.buffers[k])
            RearDump(bit, period, b->PlaneAddress(0), b->PlaneSize(0), name, tag);
    };
    pool(kDumpNormDx, kRearPoolNormDx, "PDE-SDOF-%08x-NormDX.raw");
    pool(kDumpDx, kRearPoolDx, "PDE-SDOF-%08x-DX.raw");
    pool(kDumpDy, kRearPoolDy, "PDE-SDOF-%08x-DY.raw");
    if (m_rearFitBuffer != nullptr) {
        // Ten matched points of 8 bytes give 64 + 10 * 8 = 144 bytes; the plane size caps larger
        // counts.
        const size_t bytes = std::min<size_t>(
            kRearFitHeaderBytes + size_t{m_rear.gmsPointCount} * sizeof(sCIspGMSPoint),
            m_rearFitBuffer->PlaneSize(0));
        RearDump(kDumpCounter, period, m_rearFitBuffer->PlaneAddress(0), bytes,
                 "PDE-SDOF-%08x-GMC.raw", tag);
    }
    RearDump(kDumpRecord, period, m_rearRecord, sizeof(sCIspCmdChKestrelCalibration),
             "PDE-SDOF-%08x-PCECalib.raw", tag);
    RearDump(kDumpShift, period, m_drv->GetShiftParams(), sizeof(sRegsShiftParams),
             "PDE-SDOF-%08x-ShiftParams.raw", tag);
}

// Writes a line of text about a pair in either of two cases: m_saveInput is set and the tele frame
// has flash, bracketing or a pending capture request, whatever the dump bits and period say; or
// the host set the metadata bit and the input period allows it.
void CPDEProc::RearMetaDump(const sMetaData& wide, const sMetaData& tele) const {
    const bool marked =
        m_saveInput != 0 && (tele.flash.flashFrame != 0 || tele.ae.bracketingActive != 0 ||
                             tele.ae.preBracket != 0 || tele.captureRequestPending);
    const bool asked =
        (m_rearDump[0] & (1u << kDumpMeta)) != 0 && RearDumpPeriodAllows(m_rearDump[2]);
    if (!marked && !asked)
        return;
    const auto& crop = tele.distortion.cropWindow;
    char text[256];
    const int length = std::snprintf(
        text, sizeof text,
        "TS=%llu,%llu CID=%d PPX=%f PPY=%f EFL=%f CROP=%d,%d,%d,%d FOCUS=%d,%d, SyncTagWide=%d, "
        "SyncTagTele=%d\n",
        static_cast<unsigned long long>(wide.timestamp),
        static_cast<unsigned long long>(tele.timestamp), static_cast<int>(m_rear.rearCalibId),
        m_rear.rearPpxShift, m_rear.rearPpyShift, m_rear.rearEflScale, crop.x, crop.y, crop.width,
        crop.height, static_cast<int>(wide.af.focusStatus), static_cast<int>(tele.af.focusStatus),
        static_cast<int>(wide.syncWord.syncTag & kSyncTagMask),
        static_cast<int>(tele.syncWord.syncTag & kSyncTagMask));
    // snprintf returns the length the whole text would have had, so it is capped at the 255
    // characters that fit beside the terminator. A result of 300 would write 255 bytes, and a
    // negative one writes no file.
    if (length > 0)
        CDebugUtility::fileWrite(text,
                                 static_cast<uint32_t>(std::min<int>(length, sizeof text - 1)),
                                 "PDE-SDOF-%08x-Meta.txt", tele.syncWord.syncTag & kSyncTagMask);
}
