// The synchroniser's lens pairs: set up as the cameras start, reset at capture start, and the
// lens fields that each frame's sMetaData carries.

#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/capture/multicam_routing.h"
#include "camera/common/util/proc_windows.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace {

// The processing-window domains that a clock master's output crop is mapped between.
constexpr uint32_t kDomainOutputCrop = 5;
constexpr uint32_t kDomainSensor = 0;
// The output size that the lens model is computed for.
constexpr size_t kOutputSizeFrontEnd = 1;
// A camera's inputs that carry the device's gravity: three doubles and a word.
constexpr size_t kGravityInputs[] = {9, 10};
// Three doubles take 24 bytes and the word with its padding another 8. Only the first 24 are read,
// but a sample shorter than 32 is dropped whole.
constexpr size_t kGravityBytes = 32;

}  // namespace

// The base class handles the start first, because DistortionPairsSetup asks IsChannelStarted about
// this slot as well as about its partner.
void CImageCaptureFennelMultiSyncCams::ChannelStarted(size_t slot) {
    CImageCaptureMultiCamWrapper::ChannelStarted(slot);
    DistortionPairsSetup(slot);
}

// In sync mode 0 a camera's frame start refreshes its own lens fields. In other modes only the
// clock master's does, and it passes kMaxCameras (4) to refresh every camera at once: with
// m_clockMaster 1, a start on slot 0 writes no lens fields and the one on slot 1 writes them for
// all.
void CImageCaptureFennelMultiSyncCams::CameraRVSync(size_t slot) {
    // Free-running, a camera on its way out of the stream takes every frame of its sensor again
    // and carries no skip of a synchronised session into its stop.
    CImageCaptureCore& camera = *m_cameras[slot];
    if (m_syncMode == 0 && camera.m_streamingState == kICStreamStopping) {
        if (camera.m_sensor)
            camera.m_sensor->FrameSkipIntervalSet(1);
        // The skip state is cleared even when the camera has no sensor, so it does not depend on
        // the interval having been reset.
        m_slotSync[slot].skipping = false;
        m_slotSync[slot].skipCountdown = 0;
    }
    CImageCaptureMultiCamWrapper::CameraRVSync(slot);
    if (m_syncMode == 0)
        DistortionMetaUpdate(slot);
    else if (slot == m_clockMaster)
        DistortionMetaUpdate(kMaxCameras);
}

// Gravity samples end here and are not passed to the base class. Any other input, including one
// that does not split into a slot and a camera input, goes on unchanged.
void CImageCaptureFennelMultiSyncCams::DataProcessor(size_t input, size_t size, void* data) {
    const auto at = MultiCamInputSplit(input);
    if (at && (at->input == kGravityInputs[0] || at->input == kGravityInputs[1])) {
        GravityReceived(at->slot, size, data);
        return;
    }
    CImageCaptureMultiCamWrapper::DataProcessor(input, size, data);
}

// Keeps a sample per lens pair, not per camera: both cameras of a pair write the same entry and
// the later one wins. A camera that belongs to two pairs feeds only the one FirstPairOf returns,
// which is also the one DistortionSinglePass looks up when it reads the sample back.
void CImageCaptureFennelMultiSyncCams::GravityReceived(size_t slot, size_t size, const void* data) {
    if (!m_dist || !data || size < kGravityBytes)
        return;
    const auto cam = static_cast<uint32_t>(slot);
    const multicam_distortion::sPairLens at = multicam_distortion::FirstPairOf(*m_dist, cam, false);
    if (at.pair == kDistInvalid) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Invalid param cam %u", Name(),
                           "GravityReceived", cam);
        return;
    }
    if (!m_dist->PairDriver(at.pair)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Pair %u %s not instantiated",
                           Name(), "GravityReceived", at.pair, CDistMultiDrv::PairName(at.pair));
        return;
    }
    // The input is an untyped pointer, so the doubles are copied out rather than read in place,
    // which needs no alignment of the buffer. They are then narrowed to float.
    double g[3];
    std::memcpy(g, data, sizeof g);
    m_gravity[at.pair] = {static_cast<float>(g[0]), static_cast<float>(g[1]),
                          static_cast<float>(g[2])};
    // Until this is set, PairGravity returns null and the centre adjustment runs without a
    // posture.
    m_gravityValid[at.pair] = true;
}

// Runs at each camera start. It hands over the camera's own calibration, then adds whichever pairs
// have become complete, so the cameras may start in any order.
void CImageCaptureFennelMultiSyncCams::DistortionPairsSetup(size_t slot) {
    CImageCaptureCore* camera = m_cameras[slot];
    if (!camera || !camera->m_sensor || !m_dist)
        return;
    const auto camera32 = static_cast<uint32_t>(slot);
    if (multicam_distortion::FirstPairOf(*m_dist, camera32, false).pair == kDistInvalid)
        return;
    // A failed allocation or calibration read only skips this step; the pairs below are still
    // added.
    HeapArray<sDistortionCalData> cal(1);
    if (!cal.empty() && camera->m_sensor->DistCalDataGet(&cal[0]) == 0)
        m_dist->SetCalibrationData(camera32, &cal[0], nullptr);
    // The range test comes first because it guards the array access. addPair dereferences both
    // sensors unchecked and relies on this test having passed for both slots.
    const auto withSensor = [&](size_t s) {
        return s < m_cameraCount && m_cameras[s] && m_cameras[s]->m_sensor && IsChannelStarted(s);
    };
    // A pair is made once both of its cameras run; its extrinsic values come from the second
    // lens's module, else from the first's.
    const auto addPair = [&](uint32_t pair, size_t first, size_t second, uint32_t target) {
        m_dist->AddLensPair(pair);
        HeapArray<sExtBaseCalData> ext(1);
        if (ext.empty())
            return;
        // Evaluation stops at the first module that answers: `first` is asked, and `second` only
        // if that read fails. If neither answers, the pair stays but gets no extrinsic values
        // here.
        if (m_cameras[first]->m_sensor->ExtBaseCalDataGet(&ext[0]) == 0 ||
            m_cameras[second]->m_sensor->ExtBaseCalDataGet(&ext[0]) == 0)
            m_dist->SetCalibrationData(pair, target, nullptr, &ext[0]);
    };
    // Slot 0 is in both pairs, so when it starts last, with 1 and 2 running, both conditions hold
    // and both pairs are added. Slot 2 starting after slot 0 adds only kLensPairWideSWide. Slots 1
    // and 2 alone form no pair.
    if ((slot == 0 || slot == 1) && withSensor(0) && withSensor(1))
        addPair(kLensPairTeleWide, 1, 0, kDistCamTele);
    if ((slot == 0 || slot == 2) && withSensor(0) && withSensor(2))
        addPair(kLensPairWideSWide, 0, 2, kDistCamWide);
}

// Looks only for a pair in which this camera is the destination lens, so a pair's driver is reset
// by one of its two cameras and not a second time by the source lens's start.
void CImageCaptureFennelMultiSyncCams::DistortionCaptureStart(size_t slot) {
    if (!m_dist)
        return;
    const uint32_t pair =
        m_dist->GetFirstPairByCamLensType(static_cast<uint32_t>(slot), kDistLensDst, false);
    if (pair == kDistInvalid)
        return;
    if (CDistDrv* driver = m_dist->PairDriver(pair))
        driver->Reset();
    else if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Pair %u %s not instantiated",
                       Name(), "CaptureStart", pair, CDistMultiDrv::PairName(pair));
}

// The size is that of the sensor configuration selected at the time of the call, so it has to be
// passed on again after m_configIndex changes. Without a configuration the driver keeps the size
// it had.
void CImageCaptureFennelMultiSyncCams::DistortionSensorSize(size_t slot) {
    CImageCaptureCore* camera = m_cameras[slot];
    if (!m_dist || !camera || !camera->m_sensor)
        return;
    if (multicam_distortion::FirstPairOf(*m_dist, static_cast<uint32_t>(slot), false).pair ==
        kDistInvalid)
        return;
    if (const sCImageSensorConfig* config = camera->m_sensor->ConfigGet(camera->m_configIndex))
        m_dist->SetSensorSize(static_cast<uint32_t>(slot), config->width, config->height);
}

// Null for an empty slot. Callers test the result before they write to it. The slot itself is not
// range-checked here.
sMetaData* CImageCaptureFennelMultiSyncCams::DistortionRecord(size_t slot) const {
    // The record of the frame under way, which a replayed frame fills from its input as well.
    const CImageCaptureCore* camera = m_cameras[slot];
    return camera ? camera->Meta(camera->m_metaCurrent) : nullptr;
}

void CImageCaptureFennelMultiSyncCams::DistortionMetaUpdate(size_t slot) {
    if (!m_dist) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion multi driver not instantiated!", "DistortionMetaUpdate");
        return;
    }
    // With three cameras, slot 4 gives the range 0 to 2, slot 1 gives just 1, and slot 3 gives an
    // empty range, since `last` is capped at 3.
    const size_t first = slot >= kMaxCameras ? 0 : slot;
    const size_t last =
        slot >= kMaxCameras ? m_cameraCount : std::min<size_t>(slot + 1, m_cameraCount);
    // The single passes all finish before the first paired pass. They set each camera's image size
    // and lens centre, so in a full update no pair model is read while one of its two cameras
    // still holds the previous frame's values.
    for (size_t k = first; k < last; k++)
        DistortionSinglePass(k);
    for (size_t k = first; k < last; k++)
        DistortionPairedPass(k);
}

// Brings the camera's image size and centre up to date in the driver, then reads its own model
// into the record. The order matters: parameters read before CenterXYAdjust would carry the old
// centre.
void CImageCaptureFennelMultiSyncCams::DistortionSinglePass(size_t k) {
    using namespace multicam_distortion;
    CImageCaptureCore* camera = m_cameras[k];
    if (!camera || !camera->m_sensor)
        return;
    const auto cam = static_cast<uint32_t>(k);
    // A camera whose pair partner has not started has no pair model yet.
    if (!HeldByPair(*m_dist, cam))
        return;
    // A missing record does not end the pass here. The image size needs its frame number and is
    // skipped, but the centre is still adjusted, because the pair models read later use this
    // camera too.
    sMetaData* record = DistortionRecord(k);
    if (record && IProcWindows::instance)
        if (const sProcWindowSizeEntry* size = IProcWindows::instance->ProcWindowOutputSizeGet(
                camera->Channel(), kOutputSizeFrontEnd, record->frameNumber))
            m_dist->SetImageSize(cam, static_cast<uint16_t>(size->width),
                                 static_cast<uint16_t>(size->height));
    // The stabiliser's position corrects the centre of a lens that moves; without it the centres
    // take the posture alone.
    const bool hasFocus = camera->m_focusDevice != nullptr;
    const sLensStanding lens =
        LensStanding(CLensPositions::Provider(), camera->Channel(), hasFocus);
    const multicam_distortion::sPairLens held = FirstPairOf(*m_dist, cam, false);
    m_dist->CenterXYAdjust(cam, lens.corrected ? &lens.correction : nullptr,
                           PairGravity(held.pair));
    if (!record)
        return;
    sDistortion params{};
    // On failure the record's lens fields are left as they were, and the paired pass still runs
    // for this camera.
    if (GetDistortionParamsByCam(*m_dist, cam, &params, *this) != 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Get single dist param for sensor %s failed", Name(),
                           "DistortionMetaUpdate", CDistMultiDrv::CamName(cam));
        return;
    }
    WriteParams(params, kSingle, *record);
    WriteLensFields(params, lens, hasFocus, *record);
}

// Adds the model of the pair that links this camera to the clock master's view, and where the
// choice asks for it computes the crop that aligns the two. Leaves the single-pass fields alone
// when the camera has no pair model under the present master.
void CImageCaptureFennelMultiSyncCams::DistortionPairedPass(size_t k) {
    using namespace multicam_distortion;
    CImageCaptureCore* camera = m_cameras[k];
    if (!camera || !camera->m_sensor)
        return;
    sMetaData* record = DistortionRecord(k);
    // The last computed crop goes in first, so that every early return below still leaves an
    // aligned window in the record. A fresh crop overwrites it further down.
    if (record && m_alignedCrop[k].width != 0)
        record->alignedWindow = m_alignedCrop[k];
    // Which pair model the camera carries depends on which camera leads the clock.
    struct sChoice {
        uint32_t pair, lens;
        bool crop;
    };
    // With wide leading, only the super-wide gets a pair model, with crop. With tele leading, wide
    // gets one with crop and super-wide one without. With super-wide leading, both it and wide
    // read kLensPairWideSWide from their own side, without crop. The tele camera gets none in any
    // case.
    sChoice choice{kDistInvalid, 0, false};
    switch (m_clockMaster) {
    case kDistCamWide:
        if (k == kDistCamSwide)
            choice = {kLensPairWideSWide, kDistLensDst, true};
        break;
    case kDistCamTele:
        if (k == kDistCamSwide)
            choice = {kLensPairWideSWide, kDistLensDst, false};
        else if (k == kDistCamWide)
            choice = {kLensPairTeleWide, kDistLensDst, true};
        break;
    case kDistCamSwide:
        if (k == kDistCamSwide)
            choice = {kLensPairWideSWide, kDistLensDst, false};
        else if (k == kDistCamWide)
            choice = {kLensPairWideSWide, kDistLensSrc, false};
        break;
    default:
        break;
    }
    if (choice.pair == kDistInvalid)
        return;
    CDistDrv* driver = m_dist->PairDriver(choice.pair);
    if (!driver) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Pair %u %s not instantiated Type %u", Name(),
                           "DistortionMetaUpdate", choice.pair,
                           CDistMultiDrv::PairName(choice.pair), choice.lens);
        return;
    }
    if (!record)
        return;
    // m_hwSyncMaster is signed, so the negative test must come before the cast to size_t; a
    // negative or too large value gives no camera, and so the reduced path below.
    const CImageCaptureCore* hw =
        m_hwSyncMaster >= 0 && static_cast<size_t>(m_hwSyncMaster) < m_cameraCount
            ? m_cameras[m_hwSyncMaster]
            : nullptr;
    // While the hardware-sync master's lens is still settling on this pair, the crop stays.
    const sMetaData* hwRecord = hw ? hw->Meta(hw->m_metaCurrent) : nullptr;
    // The pair comparison lets a newly chosen pair get its crop even while the lens moves. If tele
    // takes the lead during focusing, the first frame still finds another m_lastDistPair and
    // computes the crop; the following frames take the reduced path until focusStatus is 0.
    const bool reduced = !hwRecord || (hw->m_focusDevice && m_lastDistPair == choice.pair &&
                                       hwRecord->af.focusStatus != 0);
    sDistortion params{};
    const auto failed = [&] {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Get paired dist param for sensor %s failed", Name(),
                           "DistortionMetaUpdate",
                           CDistMultiDrv::CamName(static_cast<uint32_t>(k)));
    };
    if (reduced) {
        if (driver->GetDistortionParams(choice.lens, &params) != 0)
            return failed();
        WriteParams(params, kReduced, *record);
        return;
    }
    if (choice.crop) {
        // The reference is the pair's first lens, which is the clock master.
        const size_t ref = choice.pair == kLensPairTeleWide ? kDistCamTele : kDistCamWide;
        CImageCaptureCore* refCamera = ref < m_cameraCount ? m_cameras[ref] : nullptr;
        sMetaData* refRecord = refCamera ? refCamera->Meta(refCamera->m_metaCurrent) : nullptr;
        if (refRecord) {
            // Selector values 0 and 1 pick the matching back-end rectangle; any other value falls
            // back to the preview rectangle.
            const sBTRect& source = refRecord->cropSelector == 0   ? refRecord->besCropRect[0]
                                    : refRecord->cropSelector == 1 ? refRecord->besCropRect[1]
                                                                   : refRecord->vioPreviewRect;
            // Preset to the unmapped crop, which is what GetCropWindow receives when there is no
            // window service.
            sBTRect mapped = source;
            if (IProcWindows::instance)
                IProcWindows::instance->MapAbsoluteRect(refRecord->channel, kDomainOutputCrop,
                                                        kDomainSensor, source, &mapped,
                                                        refRecord->frameNumber, false);
            sBTRect own{}, reference{};
            // The reference lens's focal length, where it has one, sets that of the mapping.
            const sLensStanding refLens =
                LensStanding(CLensPositions::Provider(), refCamera->Channel(), false);
            driver->GetCropWindow(&own, &reference, 0, 0, &mapped, refLens.focalLength);
            record->alignedWindow = own;
            refRecord->alignedWindow = reference;
            // Set only once a crop was really computed. If the reference record was missing, the
            // pair still counts as new on the next frame and the crop is tried again.
            m_lastDistPair = choice.pair;
            m_alignedCrop[k] = own;
            // The reference camera's crop must be stored too. With tele leading, slot 0 computes
            // the crop and writes slot 1's record, then slot 1's own pass writes m_alignedCrop[1]
            // over it; without this line that would put back the older rectangle.
            m_alignedCrop[ref] = reference;
        }
    }
    if (driver->GetDistortionParams(choice.lens, &params) != 0)
        return failed();
    WriteParams(params, static_cast<ePass>(kPaired | kReduced), *record);
}

// Fills the answer from two sources, the sensor's calibration and then the driver's static data,
// each of which may be absent. Only a null record, a bad slot or a missing sensor gives -1; a
// failed calibration read is logged and still returns 0.
int CImageCaptureFennelMultiSyncCams::GetDistortionInfo(size_t slot, sCICCmdDistortionInfo* info) {
    if (!info) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Invalid NULL info param",
                           "GetDistortionInfo");
        return -1;
    }
    if (slot >= kDistCamCount) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Camera %u out of range",
                           "GetDistortionInfo", static_cast<unsigned>(slot));
        return -1;
    }
    const auto cam = static_cast<uint32_t>(slot);
    CImageCaptureCore* camera = slot < m_cameraCount ? m_cameras[slot] : nullptr;
    int status = 0;
    if (!camera || !camera->m_sensor) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: IC instance or sensor instance missing", "GetDistortionInfo");
        // The status is kept instead of returned, so the static data is still looked up. A slot
        // below kDistCamCount but not below m_cameraCount takes this path as well.
        status = -1;
    } else {
        HeapArray<sDistortionCalData> cal(1);
        if (!cal.empty() && camera->m_sensor->DistCalDataGet(&cal[0]) == 0)
            multicam_distortion::InfoFromCalibration(cal[0], *info);
        else if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion data get failed for %s", "GetDistortionInfo",
                           CDistMultiDrv::CamName(cam));
    }
    if (!m_dist) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion multi driver not instantiated!", "GetDistortionInfo");
        // Whatever the calibration supplied is already in the record, so the missing driver does
        // not change the status.
        return status;
    }
    HeapArray<sDistStatic> stat(1);
    if (!stat.empty() && multicam_distortion::GetDistortionStaticByCam(*m_dist, cam, &stat[0]) == 0)
        multicam_distortion::InfoFromStatic(stat[0], *info);
    return status;
}

// The three destinations in the request are separate, and calibration and extrinsic may each be
// null to leave them out. Once the sensor is found the result is 0, even if a single read fails.
int CImageCaptureFennelMultiSyncCams::GetDistortionData(size_t slot,
                                                        const sCICCmdDistortionData* data) {
    if (!data) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Invalid NULL data param",
                           "GetDistortionData");
        return -1;
    }
    if (slot >= kDistCamCount) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Camera %u out of range",
                           "GetDistortionData", static_cast<unsigned>(slot));
        return -1;
    }
    const auto cam = static_cast<uint32_t>(slot);
    CImageCaptureCore* camera = slot < m_cameraCount ? m_cameras[slot] : nullptr;
    if (!camera || !camera->m_sensor) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: IC instance or sensor instance missing", "GetDistortionData");
        return -1;
    }
    if (data->calibration && camera->m_sensor->DistCalDataGet(data->calibration) != 0) {
        // The host gets no error code for this, so the block is zeroed rather than left with stale
        // or partly written values.
        std::memset(data->calibration, 0, sizeof(sDistortionCalData));
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion data get failed for %s", "GetDistortionData",
                           CDistMultiDrv::CamName(cam));
    }
    if (data->extrinsic) {
        if (camera->m_sensor->ExtBaseCalDataGet(data->extrinsic) != 0) {
            std::memset(data->extrinsic, 0, sizeof(sExtBaseCalData));
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: Extrinsic data get failed for %s", "GetDistortionData",
                               CDistMultiDrv::CamName(cam));
        } else {
            // Flipped in the host's own copy and only after a successful read; the zeroed block of
            // the failure path is left alone.
            multicam_distortion::ExtrinsicSignsFlip(*data->extrinsic);
        }
    }
    if (!m_dist) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion multi driver not instantiated!", "GetDistortionData");
        // Still 0, because the calibration and extrinsic blocks above were answered without the
        // driver.
        return 0;
    }
    sCICCmdDistortionParams* out = data->params;
    if (!out) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Invalid param cam %u data %p",
                           Name(), "GetDistortionData", cam, static_cast<void*>(out));
        return 0;
    }
    const multicam_distortion::sPairLens at = multicam_distortion::FirstPairOf(*m_dist, cam, false);
    // An invalid pair is never passed to the driver, since the first test short-circuits. Either
    // failure is only logged, and the static values below are still tried.
    if (at.pair == kDistInvalid || m_dist->GetDistortionParams(at.pair, at.lens, &out->params) != 0)
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Distortion params get failed on cam %u", "GetDistortionData", cam);
    HeapArray<sDistStatic> stat(1);
    if (stat.empty())
        return 0;
    const bool had = multicam_distortion::GetDistortionStaticByCam(*m_dist, cam, &stat[0]) == 0;
    // The matrix needs only the valid flag, while the pixel size also needs the lookup to have
    // returned 0. The pixel size is written after GetDistortionParams because it lies inside the
    // block which that call fills.
    if (stat[0].valid) {
        std::memcpy(out->extrinsic, stat[0].extrinsicMatrix, sizeof(out->extrinsic));
        if (had)
            out->params.pixSizeMM = stat[0].pixSizeMM;
    }
    return 0;
}
