#pragma once

// The front cameras, the colour camera on channel 2 and the infrared camera on channel 3, under
// one wrapper and one task. Camera 0 is the clock master of a synchronised pair: property 0x533 =
// 3 or 4 puts the pair in mode 1 or 2, the master's sensor drives the sync line and the slave's
// sensor starts on it at the master's first frame end (in mode 1 at the master's rate plus a
// 32nd, in mode 2 at its own configuration's rate); from then on both cameras' frames carry the
// sync tag of the update that the master's frame end made. Running free, each camera is its own
// and streams on its own timing.

#include <cstdint>

#include "camera/capture/ir_pattern.h"
#include "camera/capture_early/CImageCaptureFennelDualSync.h"
#include "camera/records/sAEMetaData.h"

class CBuffer;
class CImageCaptureFennelStub;
class CImageSensor;

class CImageCaptureFennelDualFront : public CImageCaptureFennelDualSync {
public:
    static constexpr uint64_t kBaseChannel = 2;
    static constexpr uint64_t kCameras = 2;

    CImageCaptureFennelDualFront(const char* name, CObject* parent, int priority,
                                 uint64_t baseChannel = kBaseChannel,
                                 uint64_t cameraCount = kCameras);
    ~CImageCaptureFennelDualFront() override;

    // Channel 2 resets camera 0, channel 3 camera 1; any other channel is not the wrapper's.
    void ChannelReset(uint64_t channel) override;
    CImageCaptureFennelStub* FrontCamera(size_t slot) const;
    // The camera that runs every frame (property 0x536); the other is thinned by its period.
    uint32_t EveryFrameCamera() const { return m_everyFrame; }
    // A capture request waits for the master's next synchronous update.
    bool CaptureRequestHeld() const { return m_captureBuffer != nullptr; }
    // Times the re-synchronisation timer found the slave's frame ends missing and the pair was
    // started on its sync line again.
    uint32_t Restarts() const { return m_restarts; }

protected:
    // Both cameras with the bus, receiver and sensor interface that the board wires to their
    // channels, each sensor discovered.
    int InstallDevices() override;
    long SignalProcessor(long semaphore) override;
    // While the pair is synchronised, a bracketed exposure request on the master's exposure input
    // is a capture of both cameras: it waits for the master's next synchronous update, which
    // takes it for both, over the bracket's frames and one more.
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    // A synchronised camera asked for period 0 runs every frame.
    uint16_t SynchronisedPeriod() const override { return 1; }
    bool ExposureHeld(size_t slot) const override;
    int SyncValueWrite(uint32_t value) override;
    int PairPropertyWrite(size_t slot, uint32_t property, uint32_t value) override;
    bool PairPropertyRead(size_t slot, uint32_t property, uint32_t& value) const override;
    kfx::os::SemaphoreId OwnSignal() const override { return m_resyncSignal; }

    // The slave's frames of a capture its leader brackets. An infrared bracket (modes 5, 6, 7,
    // 16 and 17) gives the slave the bracket's own exposures, each an illuminated frame whose
    // length follows the leader's, and leads out of a running infrared cycle at its first
    // frame; any other bracket marks the slave's frames with the bracket and keeps the slave's
    // exposure.
    void ProcessBracketingRequest(CImageCaptureFennelStub& lead, CImageCaptureFennelStub& slave,
                                  const sAEMetaDataExt& request);

private:
    // The re-synchronisation timer: three of the slave's frame periods from its last frame end
    // (or its start on the line); at its end the master's machine hears that the slave's frames
    // stopped coming.
    void ResyncTimerStart();
    void ResyncTimerStop();
    // At each master frame start: the longest frame its sensor may still be running.
    void LeaderFrameTimeNote();
    // In a synchronised mode: both machines to hardware synchronisation, and the thinning
    // periods that the every-frame camera asks for.
    void TriggerSyncStart();
    // Both machines out of synchronisation, both cameras every frame.
    void StopSequence();
    // A synchronous update at the master's frame end: the slave started on the master's sync
    // line the first time. The number of cameras that take part; 0 while the slave locks on.
    uint32_t MasterSlaveSynchronousUpdate();
    void SessionRecordsUpdate(size_t slot);
    // This family's entries name a camera by its index in the pair (0 colour, 1 infrared), the
    // numbering its every-frame and clock-master bytes use too.
    uint32_t SessionCameraId(size_t slot) const override { return static_cast<uint32_t>(slot); }
    const sAEMetaDataExt* CaptureRequest() const;
    void CaptureBufferRelease();
    // The slave's frames in step with the leader's: in mode 1 they take the leader's frame time
    // less three lines (at least the slave's shortest frame), so that each ends before the
    // master's next sync; in mode 2 the slave keeps its own rate and only the records of its
    // frames are updated. Sent with the leader's `update` (the one just applied, if any), taking
    // the frame length it sets, so that the slave's frames change with the leader's; when the
    // leader's frame length changes by another road (a frame rate set on it); and when a reset is
    // asked for. With `capture`, the update of a capture's first frame: sent whatever the leader's
    // frame length, with the focus position, and left out of a running infrared cycle.
    void SlaveFrameUpdate(CImageCaptureFennelStub& lead, CImageCaptureFennelStub& slave,
                          bool capture, const sAEMetaData* update);
    // The slave's frame length (lines) for a leader's frame of `leadLines`.
    static uint32_t SlaveFrameLength(const CImageSensor& lead, uint32_t leadLines,
                                     const CImageSensor& slave);

    static int FSMMasterHWSyncTrigger(void* self);
    // The update count this pair's sync tag carries for an update that counted `updates`.
    static uint32_t TagCount(uint32_t updates);
    static int FSMMasterSyncTagUpdate(void* self);
    static int FSMMasterSyncProcessFrame(void* self);
    static int FSMMasterErrHandleRestart(void* self);
    // One synchronised frame's flash marks: at the flash's first frame (the every-frame
    // camera's flash frame count 1) both frames carry the every-frame camera's two marks and the
    // infrared frame its flash phase; otherwise the first marks are cleared, the infrared frame
    // takes the colour frame's second mark and its flash phase is cleared.
    void FlashMarksShare();
    static int FSMSlaveFirstSyncingRising(void* record);
    static int FSMSlaveErrorHandling(void* record);
    static const sCFSMElem kMasterTable[];
    static const sCFSMElem kSlaveTable[];

    uint32_t m_everyFrame = 0;
    kfx::os::sTimer* m_resyncTimer = nullptr;
    kfx::os::SemaphoreId m_resyncSignal = 0;
    bool m_resyncWatching = false;  // the timer runs and its end has not come yet
    // The slave's frame starts and ends since the master's last frame start.
    uint32_t m_slaveStartsInFrame = 0;
    uint32_t m_slaveEndsInFrame = 0;
    // The time codes of the master's and the slave's last frame starts.
    uint64_t m_masterStartCode = 0;
    uint64_t m_slaveStartCode = 0;
    // The longest frame time (us) the master's sensor was programmed with at a frame start, kept
    // for as many further frame starts as a programmed length may take to reach the line.
    float m_leaderLongestUs = 0;
    uint32_t m_leaderLongestStarts = 0;
    bool m_resyncSignalReserved = false;
    uint32_t m_restarts = 0;
    // The leader's frame length that the slave last took; 0 after a lock, so that it is sent.
    uint32_t m_followedLines = 0;
    // The capture request that the next synchronous update takes, and its record in full.
    CBuffer* m_captureBuffer = nullptr;
    sAEMetaDataExt m_captureRecord{};
    // A slave's bracket frames in the making, too large for the task's stack.
    struct sBracketWork {
        sAEMetaData request;  // what every frame takes from the request
        sAEMetaData record;
        uAEIllumination illumination;
        ir_pattern::sLeadingBracket lead;
    };
    sBracketWork m_bracketWork{};
};
