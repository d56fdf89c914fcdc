#include "camera/capture_early/CImageCaptureFennelDualPrime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/whitebalance/slave_white_balance.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/exposure_matching.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/common/util/lens_positions.h"
#include "camera/common/util/proc_windows.h"
#include "camera/records/depth_fitting.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

namespace {

using S = CImageCaptureFennelDualSync;
using C = CImageCaptureFennelDualPrime;
using E = sCFSMElem;

C& Owner(void* self) {
    return *static_cast<C*>(self);
}

S::sSyncRecord& Record(void* record) {
    return *static_cast<S::sSyncRecord*>(record);
}

CImageSensor* SensorOf(CImageCaptureFennelStub* camera) {
    return camera ? camera->ImageSensorGet() : nullptr;
}

// The lines of a bracket entry's frame length; the top byte marks the entry.
constexpr uint32_t kEntryLines = 0x00FF'FFFF;

// The entry takes the exposure of `r`, its frame length in the lines.
void EntryTake(EITUpdateParams& entry, const sAEMetaData& r) {
    entry.vFrameSize = (entry.vFrameSize & ~kEntryLines) | (r.vFrameSize & kEntryLines);
    entry.exposure = r.exposure;
    entry.analogGain = r.analogGain;
    entry.digitalGain = r.digitalGain;
    entry.sifrExposure = r.sifrExposure;
    entry.sifrAnalogGain = r.sifrAnalogGain;
    entry.sifrDigitalGain = r.sifrDigitalGain;
    entry.sifrReadoutOffset = r.sifrReadoutOffset;
    entry.sifrEnabled = r.sifrEnabled;
}

// Where a camera's focus lens stands: in the open loops with gravity compensation the position
// sensor knows it; otherwise the actuator's own position stands for it.
int FocusPositionOf(const CImageCaptureFennelStub& camera, const CAutoFocusDevice& lens) {
    const uint32_t mode = camera.ApsRunMode();
    return mode == kApsModeGcol || mode == kApsModeVelocityOpenLoop
               ? static_cast<int>(lens.ApsLastPositionGet())
               : static_cast<int>(lens.CurrentPositionGet());
}

// The lens-position focal value the driver's crop takes for a lens at `position` whose model has
// the focal scale `scale`: the driver scales it back by the same.
int32_t FocusDistanceCode(int position, float scale) {
    if (!(scale > 0))
        return 0;
    return platform::SaturateCast<int32_t>(static_cast<double>(position) / scale * 125 * 0.03125);
}

bool SensorStreaming(CImageCaptureFennelStub* camera) {
    const CImageSensor* sensor = SensorOf(camera);
    return sensor && sensor->IsStreamingGet();
}

}  // namespace

// Unlike the front pair's, the rear pair's machines do not pair the two cameras' frame ends
// through each other's reports: the master's frame end alone drives the update, and a slave
// only counts its synchronised frames.
const sCFSMElem CImageCaptureFennelDualPrime::kMasterTable[] = {
    E::Begin("MasterFSMDefinition"),
    E::State(S::SYNC_STATE_IDLE, "SYNC_STATE_IDLE", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_HW_SYNC_TRIGGER, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterHWSyncTrigger),
    E::State(S::SYNC_STATE_SYNCED, "SYNC_STATE_SYNCED", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_CAPTURE, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterCaptureFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncingRising),
    E::Transition(S::SYNC_EVENT_MASTER_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncExit),
    E::End(),
};

const sCFSMElem CImageCaptureFennelDualPrime::kSlaveTable[] = {
    E::Begin("SlaveFSMDefinition"),
    E::State(S::SYNC_STATE_IDLE, "SYNC_STATE_IDLE", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_HW_SYNC_TRIGGER, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING, nullptr,
                  &C::FSMSlaveHWSyncTrigger),
    E::State(S::SYNC_STATE_SYNCED, "SYNC_STATE_SYNCED", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncingRising),
    E::Transition(S::SYNC_EVENT_RESYNC, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::State(S::SYNC_STATE_WAIT_FIRST_RISING, "SYNC_STATE_WAIT_FIRST_RISING", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveFirstSyncingRising),
    E::End(),
};

CImageCaptureFennelDualPrime::CImageCaptureFennelDualPrime(const char* name, CObject* parent,
                                                           int priority, uint64_t baseChannel,
                                                           uint64_t cameraCount)
    : CImageCaptureFennelDualSync(name, parent, priority, baseChannel, cameraCount, kMasterTable,
                                  kSlaveTable),
      m_dist(new CDistDrv(baseChannel == kBaseChannel ? "DistDrv" : "DistDrvUnsupported", this,
                          kLensPairTeleWide, true)) {
    m_msaf.Initialize(nullptr);
}

CImageCaptureFennelDualPrime::~CImageCaptureFennelDualPrime() {
    // The task refreshes the driver at the master's frame ends: it stops first.
    if (Task()) {
        Stop();
        TearDown();
    }
    CaptureRequestRelease();
    delete m_dist;
    m_dist = nullptr;
}

void CImageCaptureFennelDualPrime::AllChannelsReady() {
    // The lens line starts from the first camera's tuning, else from the module's usual line.
    const CImageCaptureFennelStub* first = PairCamera(0);
    const CSensorTuningParam* tuning = first ? first->TuningParams() : nullptr;
    if (!tuning || !tuning->MSEstimatorDefaultSlopeGet(&m_defaultSlope))
        m_defaultSlope = kDefaultSlope;
    if (!tuning || !tuning->MSEstimatorDefaultOffsetGet(&m_defaultOffset))
        m_defaultOffset = kDefaultOffset;
    const bool both = SensorOf(PairCamera(0)) && SensorOf(PairCamera(1));
    HeapArray<sDistortionCalData> cal(1);
    HeapArray<sExtBaseCalData> ext(1);
    if (cal.empty() || ext.empty())
        return;
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        CImageSensor* sensor = SensorOf(PairCamera(slot));
        if (!sensor || sensor->DistCalDataGet(&cal[0]) != 0)
            continue;
        FocusFromCalibration(PairCamera(slot)->FocusDevice(), cal[0]);
        if (!m_dist)
            continue;
        // The second pair's driver knows only its wide lens, under the lens's other number; its
        // other camera's lens is none the driver holds, which it refuses after taking the pose
        // from the camera's module when the wide camera's gave none.
        const bool first = m_baseChannel == kBaseChannel;
        constexpr uint32_t kNoLens = UINT32_MAX;
        const uint32_t lens = first ? DistLens(slot) : slot == 0 ? kDistLensDstAlias : kNoLens;
        const bool withExtrinsic = (!first || both) && sensor->ExtBaseCalDataGet(&ext[0]) == 0;
        m_dist->SetCalibrationData(lens, &cal[0], withExtrinsic ? &ext[0] : nullptr);
    }
}

void CImageCaptureFennelDualPrime::FocusFromCalibration(CAutoFocusDevice* lens,
                                                        const sDistortionCalData& cal) {
    // The classic layouts measured the lens at a temperature of their own: the actuator learns
    // its optical position at 25 degrees C, with 8 fractional bits, before the first frame.
    if (!lens || cal.version < kDistortionCalU47 || cal.version > kDistortionCalLayout3)
        return;
    const float position =
        lens->CorrectForTempTo25(cal.classic.lensTempT1ze_um, cal.classic.lensTempT1degC);
    lens->APSGetOpticalFocusPosition(
        platform::SaturateCast<int>(static_cast<double>(position) * 256.0));
}

int CImageCaptureFennelDualPrime::GetDistortionInfo(size_t slot, sCICCmdDistortionInfo* info) {
    CImageSensor* sensor = SensorOf(PairCamera(slot));
    HeapArray<sDistortionCalData> cal(1);
    HeapArray<sDistStatic> stat(1);
    if (!info || slot >= kPairCameras || !m_dist || !sensor || cal.empty() || stat.empty() ||
        sensor->DistCalDataGet(&cal[0]) != 0)
        return -1;
    // Its layout is the current family's: the calibration's values, then the lens's twelve
    // static values as the driver gives them.
    multicam_distortion::InfoFromCalibration(cal[0], *info);
    m_dist->GetDistortionStatic(DistLens(slot), &stat[0]);
    for (size_t i = 0; i < std::size(info->extrinsic); i++)
        info->extrinsic[i] =
            platform::SaturateCast<int32_t>(stat[0].extrinsicMatrix[i / 4][i % 4] * 1000000.0);
    return 0;
}

int CImageCaptureFennelDualPrime::GetDistortionData(size_t slot,
                                                    const sCICCmdDistortionData* data) {
    CImageSensor* sensor = SensorOf(PairCamera(slot));
    if (!data || slot >= kPairCameras || !sensor)
        return -1;
    if (data->calibration && sensor->DistCalDataGet(data->calibration) != 0)
        return -1;
    if (data->params && m_dist) {
        sDistortion model{};
        m_dist->GetDistortionParams(DistLens(slot), &model);
        HeapArray<sDistStatic> stat(1);
        if (!stat.empty()) {
            m_dist->GetDistortionStatic(DistLens(slot), &stat[0]);
            CDistMultiDrv::ParamsOf(model, data->params->params);
            data->params->params.pixSizeMM = stat[0].pixSizeMM;
            std::memcpy(data->params->extrinsic, stat[0].extrinsicMatrix,
                        sizeof(data->params->extrinsic));
        }
    }
    if (data->extrinsic) {
        if (sensor->ExtBaseCalDataGet(data->extrinsic) != 0)
            std::memset(data->extrinsic, 0, sizeof(sExtBaseCalData));
        else
            multicam_distortion::ExtrinsicSignsFlip(*data->extrinsic);
    }
    return 0;
}

void CImageCaptureFennelDualPrime::DistortionRefresh() {
    CImageCaptureFennelStub* cameras[kPairCameras] = {PairCamera(0), PairCamera(1)};
    sMetaData* records[kPairCameras] = {};
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        if (!cameras[slot] || !cameras[slot]->FocusDevice())
            return;
        records[slot] = cameras[slot]->CurrentMeta();
        if (!records[slot])
            return;
    }
    if (!m_dist)
        return;
    constexpr size_t kOutputSizeFrontEnd = 1;
    multicam_distortion::sLensStanding lens[kPairCameras]{};
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        const uint64_t channel = cameras[slot]->Channel();
        if (IProcWindows::instance)
            if (const sProcWindowSizeEntry* size = IProcWindows::instance->ProcWindowOutputSizeGet(
                    channel, kOutputSizeFrontEnd, records[slot]->frameNumber))
                m_dist->SetImageSize(DistLens(slot), static_cast<uint16_t>(size->width),
                                     static_cast<uint16_t>(size->height));
        lens[slot] = multicam_distortion::LensStanding(CLensPositions::Provider(), channel, true);
    }
    // Correction A is the driver's first lens (camera 1), B its second (camera 0). The driver's
    // centre correction takes no temperature: its third argument is the gravity, which it asks of
    // the motion service when none is given.
    m_dist->CenterXYAdjust(lens[1].corrected ? &lens[1].correction : nullptr,
                           lens[0].corrected ? &lens[0].correction : nullptr, nullptr);
    // While the master's lens settles (its record's focus status, the word the current family's
    // pairs read for the same choice) each frame takes the lens models as they stand; otherwise
    // the crops that align the two lenses at their focus positions are worked out first, and
    // each camera's record takes its crop with the models.
    const size_t master = m_masterCamera < kPairCameras ? m_masterCamera : 0;
    if (records[master]->af.focusStatus == 0) {
        int32_t code[kPairCameras] = {};
        for (size_t slot = 0; slot < kPairCameras; slot++) {
            sDistortion model{};
            if (m_dist->GetDistortionParams(DistLens(slot), &model) == 0)
                code[slot] = FocusDistanceCode(
                    FocusPositionOf(*cameras[slot], *cameras[slot]->FocusDevice()),
                    model.focalScale);
        }
        m_masterFocusCode = code[master];
        // The driver's destination lens is camera 0's, its source camera 1's.
        sBTRect crop[kPairCameras] = {};
        m_dist->GetCropWindow(&crop[0], &crop[1], code[0], code[1], nullptr, 0);
        for (size_t slot = 0; slot < kPairCameras; slot++)
            records[slot]->alignedWindow = crop[slot];
    }
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        sDistortion params{};
        if (m_dist->GetDistortionParams(DistLens(slot), &params) != 0)
            continue;
        multicam_distortion::WriteParams(
            params,
            static_cast<multicam_distortion::ePass>(multicam_distortion::kSingle |
                                                    multicam_distortion::kPaired |
                                                    multicam_distortion::kReduced),
            *records[slot]);
    }
}

void CImageCaptureFennelDualPrime::LensDataReceived(size_t bytes, const void* data) {
    if (!data || bytes < offsetof(sPDE_GMSOutputConfig, calibId) + sizeof(uint16_t) || !m_dist)
        return;
    sPDE_GMSOutputConfig fit{};
    std::memcpy(&fit, data, std::min(bytes, sizeof fit));
    m_principal[0] = static_cast<float>(fit.ppxShift);
    m_principal[1] = static_cast<float>(fit.ppyShift);
    m_focalScale = static_cast<float>(fit.inverseEflScale);
    m_dist->UpdatePrincipalOffsetAndPFLScale(m_principal[0], m_principal[1], m_focalScale,
                                             fit.calibId);
}

int CImageCaptureFennelDualPrime::InstallDevices() {
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        InstallCamera(slot, slot,
                      [](CImageCaptureMultiCamWrapper& owner, const char* name,
                         uint64_t channel) -> CImageCaptureCore* {
                          return new CImageCaptureFennelStub(
                              name, static_cast<CImageCaptureWrapper*>(&owner), channel);
                      });
    return 0;
}

bool CImageCaptureFennelDualPrime::ExposureHeld(size_t slot) const {
    return m_syncMode != 0 && slot < kPairCameras && MasterState() == SYNC_STATE_SYNCED;
}

bool CImageCaptureFennelDualPrime::StatisticsCameraLeads() {
    const CSystemConfigurator* board = CSystemConfigurator::instance;
    return board && board->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE &&
           board->StatsMasterGet() < 0;
}

uint32_t CImageCaptureFennelDualPrime::LeadingCamera() const {
    if (StatisticsCameraLeads())
        return m_statisticsCamera;
    return SensorStreaming(PairCamera(m_reference)) ? m_reference : 1 - m_reference;
}

sAEMetaData CImageCaptureFennelDualPrime::SavedForFollower(size_t follower,
                                                           const sAEMetaData& lead) const {
    sAEMetaData saved{};
    const CImageCaptureFennelStub* camera = PairCamera(follower);
    const sMetaData* meta = camera ? camera->CurrentMeta() : nullptr;
    CImageCaptureCore::SaveExposureParams(saved, lead, meta ? meta->af.lensPos : 0);
    return saved;
}

float CImageCaptureFennelDualPrime::MatchRatio(size_t follower) const {
    return 1 - follower == m_masterCamera || m_exposureRatio <= 0 ? m_exposureRatio
                                                                  : 1 / m_exposureRatio;
}

sAEMetaData CImageCaptureFennelDualPrime::MatchedExposure(size_t follower, const sAEMetaData& lead,
                                                          const sAEMetaData& record) const {
    sAEMetaData matched = record;
    const size_t leading = 1 - follower;
    const CImageSensor* from = SensorOf(PairCamera(leading));
    const CImageSensor* to = SensorOf(PairCamera(follower));
    if (!from || !to)
        return matched;
    exposure_match::sMatchContext c{};
    c.master = exposure_match::TimingOf(*from);
    c.slave = exposure_match::TimingOf(*to);
    c.hardwareSyncMaster = leading == m_masterCamera;
    c.syncMode = m_syncMode;
    // The exposure is multiplied by the ratio without limit on camera 1's lead or with the
    // extended exposure; otherwise at most by the maximum ratio, the gain making up the rest.
    c.teleClockMaster = m_reference == 1 || m_extended;
    c.splitRatio = m_maximumRatio;
    // The follower's own limits, as the host set them for it.
    const CImageCaptureFennelStub* camera = PairCamera(follower);
    c.maxGain = camera->MatchingMaxGain();
    c.maxExposureUs = camera->MatchingMaxExposureUs();
    // A step up in brightness is eased in from the follower's exposure in force.
    c.slaveCurrent = camera->CurrentExposureRecord();
    // With both cameras on a second exposure, the follower's starts where the leader's does.
    const sMetaData* leadMeta = PairCamera(leading)->CurrentMeta();
    const sMetaData* ownMeta = camera->CurrentMeta();
    c.sifr = leadMeta && ownMeta && leadMeta->ae.sifrCapable && ownMeta->ae.sifrCapable;
    c.sifrStartFromMaster = true;
    c.maxExposureInWholePeriods = true;
    c.sifrClearedWhenOff = true;
    c.sifrPeriodsOfExactShare = true;
    c.frameRate = camera->FrameRate();
    c.slaveLimits = &CImageCaptureFennelStub::ExposureLimitsApply;
    c.slaveCamera = camera;
    // The ratio is the follower's over the leader's: its inverse when the master follows. The
    // amounts take it too, not the stored ratio, which below 1 would invert the cameras' ratio
    // whenever the master follows.
    const float ratio = MatchRatio(follower);
    // Without a ratio, at the first start too, the follower takes the leader's exposure as it
    // stands: a match by a ratio of 0 would leave it no integration.
    if (ratio >= kMinimumRatio) {
        exposure_match::ExposureMatching(c, lead, matched, ratio);
        // A follower without its vertical-blanking margin (in step, not the reference camera)
        // asks for no second exposure unless camera 0 runs a synchronised capture.
        if (!camera->VBlankMarginOn() && m_records[0].remaining == 0) {
            matched.sifrEnabled = 0;
            matched.sifrTurningOff = 0;
            matched.sifrBlend = 0;
        }
        ExposureIndexSet(matched);
        return matched;
    }
    AdjustSlaveExposure(c, *camera, matched);
    return matched;
}

bool CImageCaptureFennelDualPrime::SlaveAWBMatching(sMetaData& target, const sMetaData& source) {
    if (target.channel >= std::size(source.awb.slaves))
        return false;
    const sSlaveCameraAWBParam& entry = source.awb.slaves[target.channel];
    if (!entry.valid)
        return false;
    SlaveWhiteBalanceApply(target.awb, entry, target.awb.normGainsUsed != 0);
    return true;
}

void CImageCaptureFennelDualPrime::AdjustSlaveExposure(const exposure_match::sMatchContext& c,
                                                       const CImageCaptureFennelStub& follower,
                                                       sAEMetaData& record) {
    exposure_match::AdjustSlaveTiming(c, record);
    const uint64_t capacity = uint64_t{record.vFrameSize} * c.slave.lineLength;
    const uint32_t before = record.exposure;
    if (record.exposure > capacity)
        record.exposure = static_cast<uint32_t>(capacity);
    // The gain makes up for the cut to the frame here and for the sensor's own limits in the
    // follower's adjustment, each once.
    if (record.exposure && record.exposure != before)
        record.analogGain = platform::SaturateCast<uint16_t>(uint64_t{before} * record.analogGain /
                                                             record.exposure);
    follower.ExposureLimitsApply(record);
    record.exposureUs =
        c.slave.clock ? static_cast<uint32_t>(uint64_t{record.exposure} * 1000000 / c.slave.clock)
                      : 0;
    record.updateFlags = kAdjustedFlags;
    ExposureIndexSet(record);
}

void CImageCaptureFennelDualPrime::ExposureIndexSet(sAEMetaData& record) {
    record.eit = TotalExposure(record.exposure, record.analogGain, record.digitalGain,
                               record.sensorDigitalGain, record.evMinusRatio);
}

void CImageCaptureFennelDualPrime::FocusResultReceived(size_t slot, const CBuffer& result) {
    constexpr size_t kEnd = offsetof(sAFMetaData, focusStatus) + sizeof(uint32_t);
    if (slot >= kPairCameras || !result.PlaneCount() || result.PlaneSize(0) < kEnd)
        return;
    const auto* bytes = static_cast<const uint8_t*>(result.PlaneAddress(0));
    uint32_t status;
    uint8_t found;
    uint8_t moving;
    std::memcpy(&status, bytes + offsetof(sAFMetaData, focusStatus), sizeof status);
    std::memcpy(&found, bytes + offsetof(sAFMetaData, searchDone), sizeof found);
    std::memcpy(&moving, bytes + offsetof(sAFMetaData, moveInProgress), sizeof moving);
    constexpr uint32_t kSearching = 2;
    m_focusAsk[slot].searching = status == kSearching ? 1 : 0;
    m_focusAsk[slot].measure = found != 0 && moving == 0 ? 1 : 0;
}

void CImageCaptureFennelDualPrime::ThinningForSync() {
    // The reference camera runs every frame, the other its configured period, or every frame
    // while its own focus searches where its tuning lets the search override the thinning. In a
    // statistics-master mode without a statistics master camera 0 runs every frame instead.
    const size_t everyFrame = StatisticsCameraLeads() ? 0 : m_reference;
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        CImageCaptureFennelStub* camera = PairCamera(slot);
        if (!camera)
            continue;
        const uint16_t configured = camera->ConfiguredPeriod();
        uint16_t period = slot == everyFrame ? 1 : configured ? configured : kDefaultPeriod;
        const CSensorTuningParam* tuning = camera->TuningParams();
        if (period > 1 && m_focusAsk[slot].searching && tuning &&
            tuning->AFFrameSkippingOverrideSupported(
                static_cast<uint16_t>(std::max(camera->ConfigIndex(), int32_t{0}))))
            period = 1;
        camera->ThinningSet(period, period < 2);
    }
}

void CImageCaptureFennelDualPrime::FocusEstimatorSetUp(uint32_t follower) {
    const CImageCaptureFennelStub* first = PairCamera(0);
    const CSensorTuningParam* tuning = first ? first->TuningParams() : nullptr;
    MasterSlaveAFEstimatorConfigParams config{};
    bool configured = tuning && tuning->MSEstimatorConfigGet(&config);
    if (!configured && m_msaf.Estimator()) {
        // Without a configuration the estimator's own, with the pair's slope and offset.
        m_msaf.Initialize(nullptr);
        config = m_msaf.Estimator()->config;
        configured = true;
    }
    if (configured) {
        config.initialSlope = m_defaultSlope;
        config.initialOffset = m_defaultOffset;
        m_msaf.Initialize(&config);
    }
    m_estimatorStartUs = NowUs();
    CImageCaptureFennelStub* camera = PairCamera(follower);
    if (!camera)
        return;
    sFocusEstimatorRecord record{};
    record.timeUs = m_estimatorStartUs;
    record.slope = m_msaf.GetSlope();
    record.offset = m_msaf.GetOffset();
    record.offsetCovariance = m_msaf.GetOffsetCovariance();
    camera->EstimatorRing().Append(record);
}

bool CImageCaptureFennelDualPrime::CaptureRequestTake(size_t slot, CBuffer* buffer) {
    // Only the leading camera's request is the pair's capture: its exposures are the leading
    // camera's, which the pair runs on the leader as they stand and matches by the ratio for the
    // other camera; another camera's request, run so, would put that camera's exposures on the
    // leader (off by the ratio) and the ratio twice on itself. Before the machines are in step
    // there is no pair to run it on.
    if (m_syncMode == 0 || MasterState() != SYNC_STATE_SYNCED || slot != LeadingCamera() ||
        !buffer || !buffer->PlaneCount())
        return false;
    // A newer request takes the place of one not yet run.
    CBuffer* const older = m_captureRequest;
    m_captureRequest = nullptr;
    if (!exposure_match::BracketRequestRead(buffer->PlaneAddress(0), buffer->PlaneSize(0),
                                            m_bracket)) {
        m_captureRequest = older;
        return false;
    }
    if (older)
        older->Release();
    m_captureRequest = buffer;
    m_captureLength = m_bracket.bracketingMode == eAEBracketingMode::Hidden
                          ? 1
                          : exposure_match::BracketCaptureLength(m_bracket);
    return true;
}

void CImageCaptureFennelDualPrime::CaptureRequestRelease() {
    if (!m_captureRequest)
        return;
    m_captureRequest->Release();
    m_captureRequest = nullptr;
}

void CImageCaptureFennelDualPrime::LeadBracketApply(uint32_t leading, sAEMetaDataExt& request) {
    CImageCaptureFennelStub* lead = PairCamera(leading);
    const CImageSensor* own = SensorOf(lead);
    const CImageSensor* other = SensorOf(PairCamera(leading ^ 1u));
    if (!own)
        return;
    if (request.bracketingMode != eAEBracketingMode::Hidden)
        m_records[leading].remaining = m_captureLength;
    const double line = own->LineTimeGet();
    if (request.bracketingMode != eAEBracketingMode::MultiChannelUnified && line > 0) {
        // Each frame as long as both sensors need for a bracket frame.
        for (size_t i = 0; i < request.bracketCount; i++) {
            EITUpdateParams& entry = request.table.single.brackets[i];
            double us = line * own->FrameSizeQuery(entry.vFrameSize & kEntryLines, true);
            us = std::max(us, line * own->GetMinVSizeForBracketing());
            us = std::max(us, static_cast<double>(own->MinFrameTimeGet()));
            if (other) {
                us = std::max(us, (other->GetMinVSizeForBracketing() + 3.0) * other->LineTimeGet());
                us = std::max(us, static_cast<double>(other->MinFrameTimeGet()));
            }
            const uint32_t lines =
                own->FrameSizeQuery(platform::SaturateCast<uint32_t>(std::ceil(us / line)), true);
            entry.vFrameSize = (entry.vFrameSize & ~kEntryLines) | (lines & kEntryLines);
        }
    }
    lead->BracketApply(request);
}

bool CImageCaptureFennelDualPrime::OwnBracketExposures(eAEBracketingMode mode) {
    const auto kind = static_cast<uint8_t>(mode);
    return (kind >= 5 && kind <= 9) || mode == eAEBracketingMode::UnifiedSecond ||
           mode == eAEBracketingMode::MultiChannelUnified;
}

void CImageCaptureFennelDualPrime::ProcessBracketingRequest(uint32_t leading,
                                                            CImageCaptureFennelStub& other,
                                                            const sAEMetaDataExt& request) {
    const CImageSensor* from = SensorOf(PairCamera(leading));
    const CImageSensor* to = SensorOf(&other);
    if (!from || !to)
        return;
    const eAEBracketingMode mode = request.bracketingMode;
    // The numbered splits and the unified second and multi-camera kinds carry exposures that
    // the follower runs in its own timing; the others are the leader's, matched by the ratio.
    const bool ownExposures = OwnBracketExposures(mode);
    const EITUpdateParams* entries = request.table.single.brackets;
    if (mode == eAEBracketingMode::MultiChannelUnified) {
        entries = nullptr;
        const sAEMultiChannelBrackets& multi = request.table.multi;
        for (size_t k = 0; k < multi.channelCount && k < kAEMaxBracketChannels; k++)
            if (multi.channels[k].channel == other.Channel())
                entries = multi.channels[k].brackets;
        if (!entries)
            return;
    }
    const size_t leader = leading;
    const size_t follower = leader ^ 1u;
    exposure_match::sMatchContext c{};
    c.master = exposure_match::TimingOf(*from);
    c.slave = exposure_match::TimingOf(*to);
    c.hardwareSyncMaster = leader == m_masterCamera;
    c.syncMode = m_syncMode;
    const size_t count = std::min<size_t>(request.bracketCount, kAEMaxBrackets);
    if (ownExposures) {
        // Each entry is made here and queued on the follower at once, from a record that takes
        // only the request's kind, flags, lens and flash words: the follower's exposure control
        // never sees the leader's request (its context request, flash status or full-resolution
        // handling stay the leader's), adds no blanking of its own to the frames, and saves no
        // exposure to return to; the pair's match of the leader's exposure, queued behind the
        // entries, returns the follower to it.
        sAEMetaDataExt& work = m_bracketOther;
        std::memset(static_cast<void*>(&work), 0, sizeof work);
        work.sequenceType = request.sequenceType;
        work.bracketingMode = request.bracketingMode;
        work.bracketingActive = request.bracketingActive;
        work.bracketParamFlag = request.bracketParamFlag;
        work.updateFlags = request.updateFlags;
        work.focusPosition = request.focusPosition;
        work.flash = request.flash;
        work.flashStatus = request.flashStatus;
        work.flashMode = request.flashMode;
        work.requestedContextConfig = kAENoContextConfig;
        const sMetaData* meta = other.CurrentMeta();
        const uint16_t focusBase = meta ? meta->af.lensPos : 0;
        uAEIllumination illumination = request.illumination;
        for (size_t i = 0; i < count; i++) {
            const EITUpdateParams& entry = entries[i];
            // A first entry that only marks the bracket's start is not queued.
            if (i == 0 && (entry.updateFlags & kAEUpdateBracketFrame))
                continue;
            sAEMetaData r = work;
            CImageCaptureFennelStub::BracketEntryTake(r, entry, focusBase, request.illumination, i,
                                                      illumination);
            exposure_match::AdjustSlaveTiming(c, r);
            other.ExposureLimitsApply(r);
            r.updateNumber = static_cast<uint16_t>(request.updateNumber + i);
            other.BracketFrameApply(r, illumination, nullptr);
        }
        return;
    }
    // The request's kind, flags, lens and flash words and its lists, for the follower.
    m_bracketOther = request;
    EITUpdateParams* list = m_bracketOther.table.single.brackets;
    for (size_t i = 0; i < m_bracketOther.bracketCount; i++) {
        EITUpdateParams& entry = list[i];
        sAEMetaData r{};
        CImageCaptureFennelStub::BracketEntryRecord(r, entry);
        r.flickerFrequency = request.flickerFrequency;
        r = MatchedExposure(follower, r);
        EntryTake(entry, r);
    }
    // The exposure in force around the bracket is matched too.
    const sAEMetaData base = MatchedExposure(follower, request);
    static_cast<sAEMetaData&>(m_bracketOther) = base;
    other.BracketApply(m_bracketOther);
}

uint32_t CImageCaptureFennelDualPrime::MasterSlaveSynchronousUpdate(uint32_t leading) {
    m_frameCounter++;
    if (MasterState() != SYNC_STATE_SYNCED || m_syncMode == 0)
        return 0;
    const uint32_t other = 1 - leading;
    CImageCaptureFennelStub* lead = PairCamera(leading);
    CImageCaptureFennelStub* follower = PairCamera(other);
    const sAEMetaData* current = lead ? lead->CurrentExposureRecord() : nullptr;
    // The first time the camera that follows the sync line starts on it with the master's
    // exposure matched to it; nothing more until its first frame start. It is the camera that is
    // not the master (camera 1 unless property 0x535 made camera 1 the master, whose sensor runs
    // on its own), whichever camera leads the exposures.
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    if (slave && slave->IsStreaming() && SensorOf(slave) && !SensorStreaming(slave)) {
        const CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
        const uint32_t rate = master ? master->FrameRate() : 0;
        const sAEMetaData* masterExposure = master ? master->CurrentExposureRecord() : nullptr;
        m_sifrCount = masterExposure ? masterExposure->sifrEnabled : 0;
        int started = -1;
        if (masterExposure && masterExposure->exposure) {
            // The slave starts on the master's frame (its sensor's current frame length: a
            // record carries a length only with an update) with the master's exposure in force,
            // matched to its sensor and within its limits, whatever its own record held from an
            // earlier stream.
            sAEMetaData start = *masterExposure;
            if (const CImageSensor* timing = SensorOf(PairCamera(m_masterCamera)))
                start.vFrameSize = timing->TotalVGet();
            const sAEMetaData matched =
                MatchedExposure(m_slaveCamera, start, SavedForFollower(m_slaveCamera, start));
            // The sensor takes the matched second-exposure skip and gains before it starts.
            CImageSensor* sensor = SensorOf(slave);
            sensor->SifrSkipRatioSet(matched.sifrEnabled);
            sensor->AnalogGainUpdate(matched.analogGain, matched.sifrAnalogGain);
            started = slave->StartStreamingSlave(matched.vFrameSize, matched.exposure,
                                                 matched.analogGain);
        } else {
            // Before the master has an exposure (no exposure result yet) the slave starts on
            // its own settings at the master's rate: a frame length of 0 would give it no rate.
            started = slave->FollowMaster(rate, 0, 0);
        }
        if (started == 0) {
            // The leader's frames keep the master's length, in its own lines.
            if (CImageSensor* own = SensorOf(lead)) {
                const CImageSensor* timing = SensorOf(PairCamera(m_masterCamera));
                const double line = own->LineTimeGet();
                lead->HeldExposure().vFrameSize =
                    leading == m_masterCamera || !timing || line <= 0
                        ? own->TotalVGet()
                        : platform::SaturateCast<uint32_t>(
                              std::ceil(timing->LineTimeGet() *
                                        static_cast<double>(timing->TotalVGet()) / line));
            }
            m_slaveStartRate = rate;
            m_firstSync = 1;
            m_records[m_slaveCamera].firstSync = 1;
            FocusEstimatorSetUp(static_cast<uint32_t>(m_slaveCamera));
            // Its records take the matched exposure with the first update after the lock.
            m_records[m_slaveCamera].exposureReset = 1;
            PostSlave(m_slaveCamera, SYNC_EVENT_RESYNC);
        }
        return 0;
    }
    if (m_firstSync)
        return 0;
    const bool both = follower && follower->IsStreaming() && lead && lead->IsStreaming();
    sSyncRecord& leadRecord = m_records[leading];
    sSyncRecord& otherRecord = m_records[other];
    sAEMetaData* held = lead ? &lead->HeldExposure() : nullptr;
    const bool update = held && held->updateFlags != 0;
    // Synchronised, the reference camera keeps its vertical-blanking margin; the other does not.
    const bool leadMargin = lead && lead->VBlankMarginOn();
    const bool capture = m_captureRequest != nullptr;
    if (capture && SensorStreaming(lead)) {
        LeadBracketApply(leading, m_bracket);
    } else if (held && SensorStreaming(lead) && held->exposure) {
        // The leader's frame as long as its update asks, at least as long as the other sensor
        // can run, in the leader's lines.
        const CImageSensor& own = *SensorOf(lead);
        const CImageSensor* otherSensor = SensorOf(follower);
        double frameUs = static_cast<double>(own.LineTimeGet()) * held->vFrameSize;
        if (otherSensor) {
            frameUs = std::max(frameUs, static_cast<double>(otherSensor->MinFrameTimeGet()));
            if (leading == m_masterCamera && m_syncMode == 1)
                frameUs = std::max(frameUs, std::ceil(3.0 * otherSensor->LineTimeGet()));
        }
        if (own.LineTimeGet() > 0)
            held->vFrameSize =
                platform::SaturateCast<uint32_t>(std::ceil(frameUs / own.LineTimeGet()));
        if (update || otherRecord.exposureReset)
            m_sifrCount = held->sifrEnabled;
        if (!leadMargin && leadRecord.remaining == 0)
            held->sifrEnabled = 0;
        if (leadRecord.exposureReset) {
            // A reset writes the leader's gain again, with the last skip ratio where it had no
            // update of its own.
            if (leadMargin && !update)
                held->sifrEnabled = m_sifrCount;
            held->updateFlags |= kAEUpdateAnalogGain;
            leadRecord.exposureReset = 0;
        }
        if (held->updateFlags)
            lead->ExposureApply(*held);
    }
    if (both) {
        MasterSlaveSyncForAF(leading);
        // A bracket in step: the follower takes its version of it.
        const bool bracket = capture && m_syncMode == 1;
        if (bracket)
            ProcessBracketingRequest(leading, *follower, m_bracket);
        // On an update, a capture or a reset the follower is matched to the leader's update or
        // its exposure in force, saved for it as a whole exposure so that its own limits apply,
        // and queued behind any bracket entries the capture gave it. A hidden capture (kind 101)
        // is one frame of the leader's and brings no match, unless without a ratio the follower
        // takes the leader's exposure as it stands.
        if (m_syncMode == 1 && (update || capture || otherRecord.exposureReset)) {
            const bool hidden = capture && m_bracket.bracketingMode == eAEBracketingMode::Hidden;
            // With a capture the leader runs the capture, not its update: its exposure in force
            // is the one matched.
            const sAEMetaData* source = update && !capture ? held : current;
            if (source && source->exposure && (!hidden || MatchRatio(other) < kMinimumRatio))
                follower->ExposureApply(
                    MatchedExposure(other, *source, SavedForFollower(other, *source)));
            otherRecord.exposureReset = 0;
        }
    }
    uint32_t cameras = TakesPart(lead, leading) ? 1 : 0;
    if (both && TakesPart(follower, other))
        cameras++;
    // Neither held exposure stands for a later frame, save an update the leader took in a capture's
    // frame: the next frame without a capture applies it and matches it for the follower, behind
    // the capture's frames.
    HeldExposuresAnswered(lead, follower, capture, true);
    CaptureRequestRelease();
    return cameras;
}

bool CImageCaptureFennelDualPrime::MasterSlaveSyncForAF(uint32_t leading) {
    if (leading >= kPairCameras)
        return false;
    CImageCaptureFennelStub* lead = PairCamera(leading);
    CImageCaptureFennelStub* follower = PairCamera(leading ^ 1u);
    CAutoFocusDevice* leadLens = lead ? lead->FocusDevice() : nullptr;
    CAutoFocusDevice* otherLens = follower ? follower->FocusDevice() : nullptr;
    sMetaData* leadMeta = lead ? lead->CurrentMeta() : nullptr;
    sMetaData* otherMeta = follower ? follower->CurrentMeta() : nullptr;
    if (!leadLens || !otherLens || !leadMeta || !otherMeta)
        return false;
    const int position = FocusPositionOf(*lead, *leadLens);
    // Optical positions carry 8 fractional bits; the estimator relates them at 25 degrees C.
    const double optical = leadLens->APSGetOpticalFocusPosition(position) / 256.0;
    // Each lens at the filtered temperature its lens control handed it, which its focal-length
    // correction also uses.
    const float leadTemperature = leadLens->LensTemperature();
    const float otherTemperature = otherLens->LensTemperature();
    const float master = leadLens->CorrectForTempTo25(optical, leadTemperature);
    const auto at = [&](float position25) {
        return static_cast<int32_t>(
            std::lround(otherLens->CorrectForTempFrom25(position25, otherTemperature) * 256.0));
    };
    // The frame on which the follower's own search found its position measures the line: both
    // lenses' positions at 25 degrees C, at the time since the line was set up.
    if (m_focusAsk[leading ^ 1u].measure) {
        m_focusAsk[leading ^ 1u].measure = 0;
        const int otherPosition = FocusPositionOf(*follower, *otherLens);
        const float slave = otherLens->CorrectForTempTo25(
            otherLens->APSGetOpticalFocusPosition(otherPosition) / 256.0, otherTemperature);
        const uint64_t now = NowUs();
        const uint64_t since = now > m_estimatorStartUs ? now - m_estimatorStartUs : 0;
        m_msaf.Update(master, slave, static_cast<float>(since / 1e6));
        sFocusEstimatorRecord record{};
        record.timeUs = now;
        record.leadPosition = master;
        record.followPosition = slave;
        record.leadTemperature = leadTemperature;
        record.followTemperature = otherTemperature;
        record.slope = m_msaf.GetSlope();
        record.offset = m_msaf.GetOffset();
        record.offsetCovariance = m_msaf.GetOffsetCovariance();
        record.status = m_msaf.GetMeasurementStatus();
        follower->EstimatorRing().Append(record);
    }
    const float predicted = m_msaf.GetOffset() + m_msaf.GetSlope() * master;
    const float band = 2.0f * std::sqrt(std::max(0.0f, m_msaf.GetOffsetCovariance()));
    sAFMetaData& af = otherMeta->af;
    af.masterFocusPosition = at(predicted);
    af.masterNearPosition = at(predicted + band);
    af.masterFarPosition = at(predicted - band);
    // The leader's own frame carries where its lens stands.
    const int32_t own = static_cast<int32_t>(std::lround(optical * 256.0));
    leadMeta->af.masterFocusPosition = own;
    leadMeta->af.masterNearPosition = own;
    leadMeta->af.masterFarPosition = own;
    return true;
}

int CImageCaptureFennelDualPrime::SyncValueWrite(uint32_t value) {
    switch (value) {
    case 3:
        m_syncMode = m_baseChannel == kBaseChannel ? 1 : 0;
        if (SensorOf(PairCamera(m_masterCamera))) {
            PostMaster(SYNC_EVENT_HW_SYNC_TRIGGER);
            for (size_t slot = 0; slot < kPairCameras; slot++)
                if (slot != m_masterCamera && SensorOf(PairCamera(slot)))
                    PostSlave(slot, SYNC_EVENT_HW_SYNC_TRIGGER);
            ThinningForSync();
        }
        return 0;
    case 2:
        m_syncMode = 0;
        HeldSlaveFrameRelease();
        CaptureRequestRelease();
        for (size_t slot = 0; slot < kPairCameras; slot++)
            if (slot != m_masterCamera)
                PostSlave(slot, SYNC_EVENT_SLAVE_EXIT);
        for (size_t slot = 0; slot < kPairCameras; slot++)
            if (CImageCaptureFennelStub* camera = PairCamera(slot))
                camera->ThinningSet(1, true);
        PostMaster(SYNC_EVENT_MASTER_EXIT);
        return 0;
    case 1:
        m_captureLength = 0;
        m_syncMode = 3;
        PostMaster(SYNC_EVENT_CAPTURE);
        return 0;
    default:
        if (DbgLevelGet() >= 10)
            CLogger::Print("wrong value ! \n");
        return -1;
    }
}

int CImageCaptureFennelDualPrime::PairPropertyWrite(size_t slot, uint32_t property,
                                                    uint32_t value) {
    switch (property) {
    case 0x0535:
    case 0x0536:
        // A camera index of the pair: any other would index past the sync records.
        if (value >= kPairCameras || value >= m_cameraCount)
            return -1;
        if (property == 0x0535) {
            m_masterCamera = value;
            m_slaveCamera = 1 - value;
        } else {
            m_reference = value;
            m_records[LeadingCamera()].exposureReset = 1;
        }
        return 0;
    default:
        return CImageCaptureFennelDualSync::PairPropertyWrite(slot, property, value);
    }
}

bool CImageCaptureFennelDualPrime::PairPropertyRead(size_t slot, uint32_t property,
                                                    uint32_t& value) const {
    if (property == 0x0536) {
        value = m_reference;
        return true;
    }
    return CImageCaptureFennelDualSync::PairPropertyRead(slot, property, value);
}

unsigned long CImageCaptureFennelDualPrime::CmdProcessor(unsigned long id, unsigned long bytes,
                                                         unsigned long capacity, void* params) {
    auto* p = static_cast<uint8_t*>(params);
    if (!p || bytes < sizeof(uint64_t))
        return CImageCaptureFennelDualSync::CmdProcessor(id, bytes, capacity, params);
    uint64_t channel;
    std::memcpy(&channel, p, sizeof(channel));
    const auto command = static_cast<int32_t>(id);
    const bool ours = channel >= m_baseChannel && channel - m_baseChannel < kPairCameras;
    if (command == kICCmdCaptureStop && !ours && DbgLevelGet() >= 10)
        CLogger::Print("invalid channel %zu\n", static_cast<size_t>(channel));
    if (ours && command == kICCmdCaptureStart && m_dist)
        m_dist->Reset();
    const auto slotOf = [&] { return static_cast<size_t>(channel - m_baseChannel); };
    const auto answer = [](int status) {
        return static_cast<unsigned long>(static_cast<long>(status));
    };
    if (ours && command == kICCmdDistortionInfoGet) {
        if (bytes < kICCmdFieldsOffset + sizeof(sICCmdDistortionInfoGet))
            return answer(-1);
        sICCmdDistortionInfoGet r;
        std::memcpy(&r, p + kICCmdFieldsOffset, sizeof r);
        return answer(GetDistortionInfo(slotOf(), r.info));
    }
    if (ours && command == kICCmdDistortionDataGet) {
        if (bytes < kICCmdFieldsOffset + sizeof(sICCmdDistortionDataGet))
            return answer(-1);
        sICCmdDistortionDataGet r;
        std::memcpy(&r, p + kICCmdFieldsOffset, sizeof r);
        return answer(GetDistortionData(slotOf(), r.data));
    }
    if (ours && command == kICCmdConfigurationSet) {
        const unsigned long status =
            CImageCaptureFennelDualSync::CmdProcessor(id, bytes, capacity, params);
        // The driver follows the camera's sensor size.
        const size_t slot = static_cast<size_t>(channel - m_baseChannel);
        CImageCaptureFennelStub* camera = PairCamera(slot);
        const CImageSensor* sensor = SensorOf(camera);
        if (m_dist && sensor)
            if (const sCImageSensorConfig* config = sensor->ConfigGet(camera->ConfigIndex()))
                m_dist->SetSensorSize(DistLens(slot), config->width, config->height);
        return status;
    }
    if (ours && command == kICCmdCaptureStop) {
        // The stop waits for the frame under way to end: an end held for the pair goes first.
        HeldSlaveFrameRelease();
        CaptureRequestRelease();
        m_firstSync = 0;
        m_zoomPending[channel - m_baseChannel] = 0;
        if (CImageCaptureFennelStub* camera = PairCamera(slotOf()))
            camera->HeldExposure() = {};
    }
    return CImageCaptureFennelDualSync::CmdProcessor(id, bytes, capacity, params);
}

bool CImageCaptureFennelDualPrime::PairingHolds(long semaphore, bool& releaseAfter) {
    releaseAfter = false;
    CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    sSyncRecord& pairing = m_records[m_slaveCamera];
    const auto is = [semaphore](CImageCaptureFennelStub* camera, eICSignal signal) {
        return camera && semaphore == camera->Signal(signal);
    };
    // Frames are paired only while synchronised, the master streams and frames come from the
    // sensors: a replay runs each camera on its own reads, and a master that has stopped ends
    // no frame for the slave's to wait for.
    if (m_syncMode == 0 || !master || !slave || !master->IsStreaming() || slave->Replaying()) {
        HeldSlaveFrameRelease();
        pairing.pairToggle = 0;
        return false;
    }
    if (is(slave, kICSignalFrameDone)) {
        if (pairing.pairToggle == 0) {
            pairing.pairToggle = 1;
            pairing.frameEndHeld = 1;
            return true;
        }
        pairing.pairToggle = 0;
        return false;
    }
    if (is(slave, kICSignalRawDmaDone) && pairing.frameEndHeld) {
        pairing.dmaDoneHeld = 1;
        return true;
    }
    // Each master frame starts the pairing afresh. Left to run on, the toggle could settle one
    // frame out of step (after the slave had begun on the line, its count stood at 2), and from
    // then on every slave frame end waited a whole frame, reaching the camera after its next
    // frame start. A frame end still held here had no master frame end to wait for.
    if (is(master, kICSignalRVSync)) {
        HeldSlaveFrameRelease();
        pairing.pairToggle = 0;
        return false;
    }
    if (!is(master, kICSignalFrameDone))
        return false;
    if (!SensorStreaming(slave)) {
        pairing.firstRising = 0;
        pairing.pairToggle = 0;
    }
    // A held frame end always goes on after the master's, also before the slave's first frame
    // start was seen: dropped, its frame would never close and its buffers never come back.
    if (pairing.frameEndHeld) {
        releaseAfter = true;
        pairing.pairToggle = 0;
    } else if (pairing.pairToggle == 1 && pairing.firstRising) {
        pairing.pairToggle = 0;
    } else {
        pairing.pairToggle = static_cast<uint8_t>((pairing.pairToggle + 1) % 3);
    }
    return false;
}

void CImageCaptureFennelDualPrime::HeldSlaveFrameRelease() {
    sSyncRecord& pairing = m_records[m_slaveCamera];
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    if (!pairing.frameEndHeld || !slave)
        return;
    pairing.frameEndHeld = 0;
    CImageCaptureFennelDualSync::SignalProcessor(slave->Signal(kICSignalFrameDone));
    if (SlaveState(m_slaveCamera) != SYNC_STATE_IDLE)
        PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_FRAME_END);
    if (pairing.dmaDoneHeld) {
        pairing.dmaDoneHeld = 0;
        CImageCaptureFennelDualSync::SignalProcessor(slave->Signal(kICSignalRawDmaDone));
    }
}

long CImageCaptureFennelDualPrime::SignalProcessor(long semaphore) {
    CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    const auto is = [semaphore](CImageCaptureFennelStub* camera, eICSignal signal) {
        return camera && semaphore == camera->Signal(signal);
    };
    const bool synchronised = m_syncMode != 0;
    if (synchronised && is(PairCamera(m_reference), kICSignalRVSync))
        ApplySynchronizedZoom();
    bool release = false;
    if (PairingHolds(semaphore, release))
        return 0;
    if (is(master, kICSignalFrameDone))
        DistortionRefresh();
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        CImageCaptureFennelStub* camera = PairCamera(slot);
        // A replayed frame's time-out was reported when the frame first ran.
        if (!is(camera, kICSignalFrameDoneTimeout) || camera->Replaying())
            continue;
        CLogger::Print("%s: SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount = %d\n", Name(),
                       static_cast<int>(camera->OutputFrameCounter()));
        for (size_t k = 0; k < kPairCameras; k++)
            if (CImageSensor* sensor = SensorOf(PairCamera(k));
                sensor && (synchronised || k == slot))
                sensor->EventDump();
    }
    // The machines hear a frame's start or end before the cameras handle it, so that the
    // thinning, the synchronised-frame flags and the sync tag that a master frame end settles
    // reach the cameras' set-up of the frame that follows it, not one frame later.
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        CImageCaptureFennelStub* camera = PairCamera(slot);
        const bool start = is(camera, kICSignalRVSync);
        const bool end = is(camera, kICSignalFrameDone);
        if (!start && !end)
            continue;
        if (camera == master) {
            if (MasterBusy())
                PostMaster(end ? SYNC_EVENT_MASTER_FRAME_END : SYNC_EVENT_MASTER_FRAME_START);
        } else if (SlaveState(slot) != SYNC_STATE_IDLE) {
            PostSlave(slot, end ? SYNC_EVENT_SLAVE_FRAME_END : SYNC_EVENT_SLAVE_FRAME_START);
        }
    }
    const long result = CImageCaptureFennelDualSync::SignalProcessor(semaphore);
    // The wrapper writes a free camera's updates at its frame start; synchronised, the pair.
    for (size_t slot = 0; slot < kPairCameras && synchronised; slot++)
        if (CImageCaptureFennelStub* camera = PairCamera(slot); is(camera, kICSignalRVSync))
            camera->SyncedFrameStart();
    if (release)
        HeldSlaveFrameRelease();
    return result;
}

void CImageCaptureFennelDualPrime::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                                   size_t extraBytes, void* extra) {
    constexpr size_t kFlag = offsetof(sAFMetaData, bAFDonePreflash);
    const auto at = MultiCamInputSplit(input);
    if (at && at->slot < kPairCameras &&
        (at->input == kLensDataInputs[0] || at->input == kLensDataInputs[1])) {
        LensDataReceived(extraBytes, extra);
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    if (at && at->slot < kPairCameras && at->input == kExposureInput && count == 1 &&
        CaptureRequestTake(at->slot, buffers[0]))
        return;
    // Either camera's focus result under the pre-flash ends the focus step of every camera whose
    // sensor streams; the camera itself then leaves the flag alone.
    if (at && at->input == kFocusInput && count > 0 && buffers[0])
        FocusResultReceived(at->slot, *buffers[0]);
    if (at && at->input == kFocusInput && count > 0 && buffers[0] && buffers[0]->PlaneCount() &&
        buffers[0]->PlaneSize(0) > kFlag &&
        static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0))[kFlag] != 0)
        for (size_t slot = 0; slot < kPairCameras; slot++)
            if (CImageCaptureFennelStub* camera = PairCamera(slot); SensorStreaming(camera))
                camera->SignalFlashAFDone(true);
    CImageCaptureFennelDualSync::BufferProcessor(input, count, buffers, extraBytes, extra);
}

// ---- The master's machine

int CImageCaptureFennelDualPrime::FSMMasterHWSyncTrigger(void* self) {
    C& owner = Owner(self);
    owner.m_captureLength = 0;
    owner.m_frameCounter = 0;
    owner.m_principal[0] = owner.m_principal[1] = 0;
    owner.m_focalScale = 1.0f;
    for (sFocusAsk& ask : owner.m_focusAsk)
        ask = {};
    if (CImageSensor* sensor = SensorOf(owner.PairCamera(owner.m_masterCamera)))
        sensor->SetSyncMode(kSensorSyncMaster);
    return 0;
}

int CImageCaptureFennelDualPrime::FSMMasterSyncProcessFrame(void* self) {
    C& owner = Owner(self);
    owner.ThinningForSync();
    // The reference camera keeps its margin; it leads the timing while its sensor streams.
    const size_t timing = SensorStreaming(owner.PairCamera(owner.m_reference))
                              ? owner.m_reference
                              : 1 - owner.m_reference;
    owner.PairFlagsSet(owner.m_reference, timing);
    owner.CaptureRequestsAdd();
    owner.FlashMarksShare();
    // The camera that does not lead the exposure takes the reference camera's white balance,
    // unless either sensor delivers processed colour: its gains are not the other's to take.
    const uint32_t reference = owner.m_reference;
    const CImageCaptureFennelStub* source = owner.PairCamera(reference);
    CImageCaptureFennelStub* target = owner.PairCamera(1 - reference);
    if (source && target && source->CurrentMeta() && target->CurrentMeta() &&
        !source->ProcessedColourOutput() && !target->ProcessedColourOutput())
        SlaveAWBMatching(*target->CurrentMeta(), *source->CurrentMeta());
    owner.SyncTagWrite(owner.MasterSlaveSynchronousUpdate(owner.LeadingCamera()), 0);
    owner.SyncFramesCount();
    return 0;
}

// Each camera's metadata is the frame record its output carries (the main output's record slot),
// so what is shared here is what the frame goes out with.
void CImageCaptureFennelDualPrime::FlashMarksShare() {
    // The flash's marked frame: the second of a longer pulse, else the first.
    const uint32_t pulse = CStrobeDriver::strobe_hi_period_frames;
    if (pulse < 2)
        return;
    const uint16_t marked = pulse >= 3 ? 2 : 1;
    CImageCaptureFennelStub* reference = PairCamera(m_reference);
    CImageCaptureFennelStub* other = PairCamera(1 - m_reference);
    sMetaData* lead = reference ? reference->CurrentMeta() : nullptr;
    sMetaData* follower = other ? other->CurrentMeta() : nullptr;
    if (!lead || !follower)
        return;
    // At the marked frame the reference camera's frame keeps both marks the flash gave it.
    if (lead->flash.frameCount != marked)
        FlashMarksOutsideFlashFrame(*lead, *follower);
    follower->flash.afPhase = lead->flash.afPhase;
    follower->flash.flashValue = lead->flash.flashValue;
}

// ---- A slave's machine

int CImageCaptureFennelDualPrime::FSMSlaveFirstSyncingRising(void* record) {
    sSyncRecord& r = Record(record);
    auto& owner = static_cast<C&>(*r.owner);
    r.firstRising = 1;
    if (owner.m_firstSync > 0)
        owner.m_firstSync--;
    r.firstSync = 0;
    return 0;
}
