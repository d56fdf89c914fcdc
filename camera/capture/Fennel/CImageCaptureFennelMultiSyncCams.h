#pragma once

// The rear cameras of this generation as one wrapper: it installs each camera with the bus,
// receiver and sensor interface that the board wires to its channel, and distributes what
// reaches the cameras' inputs: exposure results (at once, or held for the next synchronised
// frame and then handed to the listed slaves) and the statistics master's white balance.

#include <array>

#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/capture/multicam_distortion.h"
#include "camera/records/sAEMetaData.h"

class CImageCaptureFennelMultiSyncCams : public CImageCaptureMultiCamWrapper {
public:
    static constexpr int kCameraPriority = 60;
    static constexpr size_t kExposureInput = 0;
    static constexpr size_t kWhiteBalanceInput = 2;
    // A statistics buffer given back, its byte 12 set when it carried the flash focus step.
    static constexpr size_t kStatsReleaseInput = 1;
    static constexpr size_t kStatsFlashFocusByte = 12;

    CImageCaptureFennelMultiSyncCams(const char* name, CObject* parent, int priority,
                                     uint64_t baseChannel, uint64_t cameraCount);
    ~CImageCaptureFennelMultiSyncCams() override;

    // A held exposure result at the synchronised frame: camera `slot` applies it, then the slaves
    // it lists apply it with their own exposure in place.
    void MultiAeControl(size_t slot, const sAEMetaDataExt& result);
    // Applies the results held for the next synchronised frame, oldest first.
    void DeferredExposuresApply();
    size_t DeferredExposures() const { return m_aeCache.Waiting(); }

    // The synchronisation: its state machine's states and events.
    enum eSyncState : int { kNotSynchronised = 0, kSynchronised = 1 };
    enum eSyncEvent : int { kEvCaptureFrame = 0, kEvExit = 1, kEvHardwareSyncTrigger = 2 };
    int SyncState() const;
    int32_t HardwareSyncMaster() const { return m_hwSyncMaster; }
    uint32_t ClockMaster() const { return m_clockMaster; }
    uint32_t RequestedClockMaster() const { return m_requestedMaster; }
    uint32_t StatsMaster() const { return m_statsMaster; }
    bool MasterSwitchPending() const { return m_switchPending; }
    float ExposureRatio(size_t slot) const { return m_exposureRatio[slot]; }
    uint32_t RatioOverrideMask() const { return m_ratioOverrideMask; }
    // The capture request that a synchronised capture-now left in the camera's block.
    bool CaptureRequested(size_t slot) const { return m_captureRequest[slot]; }
    // The cameras' targets and flags for the requested clock master.
    void MasterSlaveSwitch();

    // The lens fields of the frame now captured by camera `slot`, or of every camera for 4: each
    // camera's own lens model, then its pair's model with the crop that aligns it with the clock
    // master.
    void DistortionMetaUpdate(size_t slot);
    // The host's distortion queries of a camera: 0, or -1 for a null record, a slot of no camera
    // or one without a sensor.
    int GetDistortionInfo(size_t slot, sCICCmdDistortionInfo* info);
    int GetDistortionData(size_t slot, const sCICCmdDistortionData* data);
    CDistMultiDrv* DistortionDriver() const { return m_dist; }
    // The newest gravity sample of a lens pair, or null before the first.
    const _sVector3d* PairGravity(uint32_t pair) const {
        return pair < kLensPairCount && m_gravityValid[pair] ? &m_gravity[pair] : nullptr;
    }

    // At the master's frame end: advances the synchronisation counter and, synchronised, starts
    // every slave that streams but whose sensor does not yet, with the hardware-sync master's
    // exposure matched to it.
    void MasterSlaveSynchronousUpdate();
    uint32_t LastDistortionPair() const { return m_lastDistPair; }
    // Where each camera stands in the synchronised frame now under way.
    struct sSlotSync {
        uint64_t lastRVSync = 0;  // time code
        uint64_t nextRVSync = 0;  // predicted: 2 x last - previous
        bool rawDoneHeld = false;
        bool rvsyncSeen = false;
        bool frameEnd = false;  // seen (clock master) or held (slave)
        bool skipping = false;
        bool goIssued = false;
        uint32_t skipCountdown = 0;
        uint32_t sifrSkipAtStart = 0;  // the sensor's second-exposure skip ratio at the frame start
    };
    const sSlotSync& SlotSync(size_t slot) const { return m_slotSync[slot]; }
    // The cameras that issued their frame update in the synchronised frame now under way.
    uint32_t GoCount() const { return m_goCount; }
    uint32_t CameraMask() const { return m_cameraMask; }
    // The slowest of the session's cameras' fastest frame rates (8.8); 0 for none.
    uint32_t FrameRateLimit() const { return m_frameRateLimit; }

protected:
    // At the master's frame start: slave `slot`'s ratio change, by its target, or forced to the
    // master's rate while the master's record `lead` is a bracket or flash frame and the slave's
    // bit of the override mask is set.
    void RatioRetarget(size_t slot, const sMetaData* lead);
    // The record that a camera's lens fields go to: the frame now captured.
    sMetaData* DistortionRecord(size_t slot) const;
    int InstallDevices() override;
    void ChannelStarted(size_t slot) override;
    void CameraRVSync(size_t slot) override;
    long SignalProcessor(long semaphore) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;

private:
    // A camera's signal while the cameras run synchronised: a slave's frame end and raw done wait
    // for the clock master's, and the master's frame end decides which slaves skip a frame.
    long SynchronisedSignal(long semaphore);
    long SyncRVSync(size_t slot, long semaphore);
    long MasterFrameEnd(long semaphore);
    long SlaveFrameEnd(size_t slot, long semaphore);
    long MasterRawDone(long semaphore);
    long SlaveRawDone(size_t slot, long semaphore);
    long SyncSourceDone(size_t slot);
    // Whether the sensor's second-exposure skip ratio changed since camera `slot`'s frame start.
    bool SifrSkipChanged(size_t slot) const;
    // Whether slave `slot` leaves out its next frame; its arming follows.
    void SkipDecide(size_t slot, bool masterFrameEndSeen);
    // A slave's frame end processed at the master's, with the master's per-frame values.
    void SlaveFrameEndProcess(size_t slot);
    void SyncWordsWrite();
    // Marks camera `slot` as accounted for in the synchronised frame, or with `complete` set
    // ends the frame for all of them.
    void validateForFDTO(bool complete, size_t slot);
    // The camera's exposure update for its frame start or end; at a frame start its sensor's
    // parameters are refreshed too.
    void ExposureTrigger(size_t slot, bool frameStart);
    bool HasRVSync(size_t slot) const;
    bool Stopping(size_t slot) const;
    std::array<sSlotSync, kMaxCameras> m_slotSync{};
    uint32_t m_goCount = 0;

    void ExposureReceived(size_t slot, CBuffer* buffer);
    void WhiteBalanceReceived(size_t slot, CBuffer* buffer);
    void StatsReleased(CBuffer* buffer);
    bool TellsFlashFocusDone() const override { return true; }
    // The slot of an absolute channel in a result's list; -1, logged, for a channel of no camera.
    int ListedSlot(uint64_t channel) const;
    bool SensorStreams(size_t slot) const;

    sAEMetaDataExt m_working{};  // the result a slave applies, the master's with its own exposure

    int PropertyWrite(int32_t slot, uint32_t property, uint8_t* value);
    int MasterSlaveParamsSet(const uint8_t* params);
    // -1, logged, for a channel of no camera.
    int SlotOf(uint64_t channel) const;
    static int FSMMultiSyncHWSyncTrigger(void* self);
    static int FSMMultiSyncCaptureFrame(void* self);
    static int FSMMultiSyncExit(void* self);
    void* m_fsm = nullptr;
    int32_t m_hwSyncMaster = 0;
    uint32_t m_clockMaster = 0;
    uint32_t m_requestedMaster = 0;
    uint32_t m_statsMaster = 0;
    bool m_switchPending = false;
    uint32_t m_ratioOverrideMask = 0;
    // Each camera's master/slave record as the host last named the group.
    std::array<sMasterSlaveRecord, kMaxCameras> m_groupRecord{};
    std::array<float, kMaxCameras> m_exposureRatio{1, 1, 1, 1};
    float m_splitRatio = 1.0f;
    std::array<bool, kMaxCameras> m_captureRequest{};
    std::array<bool, kMaxCameras> m_inCapture{};
    uint32_t m_frameRateLimit = 0;
    // The limit over camera `slot` and the cameras of the board's multi-camera session.
    uint32_t SessionFrameRateLimit(size_t slot) const;
    // The hardware-sync master runs no faster than the slowest camera of the session can follow.
    void AdjustClockMasterFrameRate();

    // The lens pairs of the cameras started so far, with the calibration they give.
    void DistortionPairsSetup(size_t slot);
    void DistortionCaptureStart(size_t slot);
    void DistortionSensorSize(size_t slot);
    void DistortionSinglePass(size_t slot);
    void DistortionPairedPass(size_t slot);
    CDistMultiDrv* m_dist = nullptr;
    bool m_ownsDist = false;
    uint32_t m_lastDistPair = kDistInvalid;
    std::array<sBTRect, kMaxCameras> m_alignedCrop{};  // valid when its width is not 0
    // A camera's gravity samples (its inputs 9 and 10) reach the pair that holds it.
    void GravityReceived(size_t slot, size_t size, const void* data);
    std::array<_sVector3d, kLensPairCount> m_gravity{};
    std::array<bool, kLensPairCount> m_gravityValid{};
};
