#pragma once

// The rear cameras in a synchronised pair under one wrapper and one task: one camera's sensor
// drives the frame timing (the master, property 0x535) and the other's follows its sync line;
// the reference camera (0x536) leads the exposure while its sensor streams. Property 0x533 = 3
// starts the synchronisation: at the master's first frame end the follower's sensor starts on
// the master's line with the leader's exposure matched to it, and from then on each master frame
// end matches the follower's exposure again when the leader's changed: the follower's
// integration time x gain is the exposure ratio (0x534) times the leader's.

#include <cstdint>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/capture/exposure_matching.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/capture_early/CImageCaptureFennelDualSync.h"
#include "camera/focus/engine/CQMSAFWrapper.h"
#include "camera/records/sAEMetaData.h"

class CAutoFocusDevice;
class CImageCaptureFennelStub;

class CImageCaptureFennelDualPrime : public CImageCaptureFennelDualSync {
public:
    static constexpr uint64_t kBaseChannel = 0;
    static constexpr uint64_t kCameras = 2;
    // The thinning period of the camera that does not lead, unless the host configured one.
    static constexpr uint16_t kDefaultPeriod = 3;
    // Below this exposure ratio the follower takes the leader's exposure unscaled.
    static constexpr float kMinimumRatio = 0.001f;
    // The update flags of an exposure taken over unscaled: time, gains and frame length.
    static constexpr uint16_t kAdjustedFlags = 510;
    // A camera's input that carries the focus results; their pre-flash flag ends the flash's
    // focus step on both cameras.
    static constexpr size_t kFocusInput = 1;
    // The lens line's slope and offset before the sensor's tuning gives its own.
    static constexpr float kDefaultSlope = 2.72f;
    static constexpr float kDefaultOffset = -4.2f;

    bool TellsFlashFocusDone() const override { return true; }
    // A camera's inputs that carry the rear fitting's corrections of the wide lens (the inline
    // sPDE_GMSOutputConfig of a buffer list): principal-point shift, focal-length scale and the
    // identity of the set, which each frame's record then carries as its lens word.
    static constexpr size_t kLensDataInputs[] = {9, 10};
    // The distortion driver's lens for camera `slot`: the wide camera (0) is the pair's second.
    static constexpr uint32_t DistLens(size_t slot) {
        return slot == 0 ? kDistLensDst : kDistLensSrc;
    }

    CImageCaptureFennelDualPrime(const char* name, CObject* parent, int priority,
                                 uint64_t baseChannel = kBaseChannel,
                                 uint64_t cameraCount = kCameras);
    ~CImageCaptureFennelDualPrime() override;

    CDistDrv* DistortionDriver() const { return m_dist; }
    // The master's lens-position focal value at the last crop (-1 before any).
    int32_t MasterFocusCode() const { return m_masterFocusCode; }
    // Both channels run: each lens's calibration goes to the distortion driver, and each focus
    // actuator learns its optical position from a classic calibration.
    void AllChannelsReady() override;
    // The host's distortion queries of camera `slot` (0 or 1): 0, or -1 with nothing written for
    // another camera, a null record, no driver or sensor, or a calibration that cannot be read.
    int GetDistortionInfo(size_t slot, sCICCmdDistortionInfo* info);
    int GetDistortionData(size_t slot, const sCICCmdDistortionData* data);

    CImageCaptureFennelStub* RearCamera(size_t slot) const { return PairCamera(slot); }
    uint32_t ReferenceCamera() const { return m_reference; }
    // The camera whose exposure leads: the reference camera while its sensor streams, else the
    // other; the statistics camera while the board runs a statistics-master mode without a
    // statistics master.
    uint32_t LeadingCamera() const;
    // The board runs a statistics-master mode and names no statistics master.
    static bool StatisticsCameraLeads();
    // The exposure for camera `follower` that matches the leading camera's `lead`, worked out
    // from `record` (the leader's exposure as saved for the follower), or from `lead` itself.
    sAEMetaData MatchedExposure(size_t follower, const sAEMetaData& lead) const {
        return MatchedExposure(follower, lead, lead);
    }
    sAEMetaData MatchedExposure(size_t follower, const sAEMetaData& lead,
                                const sAEMetaData& record) const;
    // The ratio camera `follower` is matched by: the follower's exposure over the leader's, the
    // stored ratio's inverse when the master follows.
    float MatchRatio(size_t follower) const;
    // The leader's exposure `lead` saved as the start of camera `follower`'s: its exposure
    // fields, the follower's lens base and the flags of a whole exposure.
    sAEMetaData SavedForFollower(size_t follower, const sAEMetaData& lead) const;
    // The frame `target` takes the white balance that `source`'s engine computed for its camera
    // (`target.channel`, one of the six camera channels), the applied gains normalised when the
    // frame uses normalised gains. False, with `target` as it was, when `source` holds no valid
    // entry for that camera.
    static bool SlaveAWBMatching(sMetaData& target, const sMetaData& source);
    // The follower's lens placed from `leading`'s: its current frame takes the predicted optical
    // position and the band of twice the estimate's standard deviation around it, at its own
    // lens's temperature (8 fractional bits), and the leader's frame its own position. False,
    // with nothing written, when a camera, its lens or its frame record is missing.
    bool MasterSlaveSyncForAF(uint32_t leading);
    // The lens line's starting slope and offset, from the first camera's tuning once both
    // channels run.
    float DefaultSlope() const { return m_defaultSlope; }
    float DefaultOffset() const { return m_defaultOffset; }
    const CQMSAFWrapper& FocusEstimator() const { return m_msaf; }
    // What a camera's last focus result asks of the pair: while its own search runs it wants
    // every frame, and once the search has found its position with the lens at rest, the two
    // lenses' positions are a measured point of the lens line.
    struct sFocusAsk {
        uint8_t searching = 0;
        uint8_t measure = 0;  // consumed by the next measurement
    };
    const sFocusAsk& FocusAsk(size_t slot) const { return m_focusAsk[slot]; }
    // The bracket request that the pair takes in step, until the master's next frame end.
    bool HoldsCaptureRequest() const { return m_captureRequest != nullptr; }

protected:
    int InstallDevices() override;
    long SignalProcessor(long semaphore) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    // Synchronised, each camera's exposure updates wait for the master's frame end, where the
    // leader's goes to its sensor together with the follower's match to it.
    bool ExposureHeld(size_t slot) const override;
    // A synchronised camera asked for period 0 runs the default period.
    uint16_t SynchronisedPeriod() const override { return kDefaultPeriod; }
    int SyncValueWrite(uint32_t value) override;
    int PairPropertyWrite(size_t slot, uint32_t property, uint32_t value) override;
    bool PairPropertyRead(size_t slot, uint32_t property, uint32_t& value) const override;

private:
    static void FocusFromCalibration(CAutoFocusDevice* lens, const sDistortionCalData& cal);

    // The update of one master frame end with `leading`'s exposure leading: the follower started
    // on the master's line the first time, matched to the leader afterwards. The number of
    // cameras that take part; 0 while the follower locks on.
    uint32_t MasterSlaveSynchronousUpdate(uint32_t leading);
    void ThinningForSync();
    // When the follower locks on: the lens line starts again from the tuning's configuration
    // (or the estimator's own without one) and the default slope and offset, and the follower's
    // history begins with that estimate.
    void FocusEstimatorSetUp(uint32_t follower);
    // Synchronised, the slave's frame end is handled after the master's: one that comes first is
    // held, with a raw DMA done behind it, until the master's frame end has been handled. True
    // when `semaphore` was held.
    bool PairingHolds(long semaphore, bool& releaseAfter);
    // Hands the slave the frame end (and DMA done) held for it, if any.
    void HeldSlaveFrameRelease();
    // At the master's frame end, with both lenses able to move: the driver takes the frame's
    // image sizes and lens positions, and each camera's record its lens's distortion model and,
    // unless the master's lens is settling, the crop that aligns it with the other lens.
    void DistortionRefresh();
    void LensDataReceived(size_t bytes, const void* data);
    void FocusResultReceived(size_t slot, const CBuffer& result);
    // Synchronised, a bracket request of the leading camera is taken for both cameras: true
    // when `buffer` was taken.
    bool CaptureRequestTake(size_t slot, CBuffer* buffer);
    void CaptureRequestRelease();
    // The leader's bracket, each frame long enough for both sensors, through its exposure
    // control at once.
    void LeadBracketApply(uint32_t leading, sAEMetaDataExt& request);
    // Whether a bracket of `mode` carries exposures of each camera's own (kinds 5-9, 16, 17)
    // rather than the leader's.
    static bool OwnBracketExposures(eAEBracketingMode mode);
    // The follower's version of the leader's bracket `request`: its own exposures, each in its
    // timing and limits and queued at once; or the leader's, matched by the exposure ratio,
    // through its exposure control at once.
    void ProcessBracketingRequest(uint32_t leading, CImageCaptureFennelStub& other,
                                  const sAEMetaDataExt& request);
    // Without an exposure ratio: `record`, the leader's exposure, in the follower's timing and
    // within its frame and `follower`'s limits, the gain keeping time x gain.
    static void AdjustSlaveExposure(const exposure_match::sMatchContext& c,
                                    const CImageCaptureFennelStub& follower, sAEMetaData& record);
    // The record's exposure index is that of the exposure it now holds, the follower's, not the
    // leader's it was worked out from.
    static void ExposureIndexSet(sAEMetaData& record);

    static int FSMMasterHWSyncTrigger(void* self);
    static int FSMMasterSyncProcessFrame(void* self);
    // One synchronised frame's flash marks: outside the flash's marked frame (the flash frame
    // count at the pulse's second frame, its first for a two-frame pulse) the first marks are
    // cleared and the other camera takes the reference camera's second; the other camera takes
    // the reference camera's flash phase and flash value.
    void FlashMarksShare();
    static int FSMSlaveFirstSyncingRising(void* record);
    static const sCFSMElem kMasterTable[];
    static const sCFSMElem kSlaveTable[];

    CDistDrv* m_dist = nullptr;
    // The lens line that relates the two cameras' optical positions at 25 degrees C.
    CQMSAFWrapper m_msaf{"QMSAFDrv", nullptr};
    // The lens's principal-point offset and focal-length scale, as the inputs last gave them.
    float m_principal[2] = {0, 0};
    float m_focalScale = 1.0f;
    float m_defaultSlope = kDefaultSlope;
    float m_defaultOffset = kDefaultOffset;
    // When the lens line was last set up; measurements carry their time since.
    uint64_t m_estimatorStartUs = 0;
    int32_t m_masterFocusCode = -1;
    // The master's second-exposure skip ratio as the follower locked on, then the leader's as it
    // last changed.
    uint32_t m_sifrCount = 0;
    sFocusAsk m_focusAsk[kPairCameras];
    CBuffer* m_captureRequest = nullptr;
    // The request as taken, and the follower's version of it.
    sAEMetaDataExt m_bracket{};
    sAEMetaDataExt m_bracketOther{};

    uint32_t m_reference = 0;
    uint32_t m_statisticsCamera = 0;
};
