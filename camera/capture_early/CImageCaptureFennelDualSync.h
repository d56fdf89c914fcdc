#pragma once

// What the earlier family's two synchronised camera pairs share: one camera's sensor drives the
// frame timing (the master) and the other follows its sync line (the slave). The wrapper keeps a
// master machine and one slave machine per camera, each pair's own table over the same states
// and events, a sync record per camera, the synchronised mode, the capture length and the frame
// counter that the sync tag carries. A pair fills in its tables, its synchronisation value and
// what it does on the frames.

#include <array>
#include <cstdint>

#include "camera/capture_early/CImageCaptureWrapper.h"
#include "kfx/core/CFSM.h"

class CBuffer;
class CImageCaptureFennelStub;
struct sMetaData;

class CImageCaptureFennelDualSync : public CImageCaptureWrapper {
public:
    static constexpr size_t kPairCameras = 2;
    static constexpr float kDefaultExposureRatio = 2.8286f;
    static constexpr uint32_t kSyncTagMode = 1u << 31;
    static constexpr uint32_t kSyncTagCountShift = 24;
    static constexpr uint32_t kSyncTagCountMask = 0xF;
    static constexpr uint32_t kSyncTagFrameMask = 0xFFFFFF;
    // A camera's input that carries the exposure requests.
    static constexpr size_t kExposureInput = 0;

    enum eSyncState : int {
        SYNC_STATE_IDLE = 0,
        SYNC_STATE_LOCKING = 1,
        SYNC_STATE_SYNCED = 4,
        SYNC_STATE_MASTER_DONE = 5,
        SYNC_STATE_WAIT_FIRST_RISING = 6,
        SYNC_STATE_SLAVE_EARLY = 7,
        SYNC_STATE_SLAVE_PAIRED = 8,
        SYNC_STATE_SLAVE_ERROR = 9,
    };
    enum eSyncEvent : int {
        SYNC_EVENT_CAPTURE = 0,
        SYNC_EVENT_MASTER_FRAME_END = 2,
        SYNC_EVENT_MASTER_FRAME_START = 3,
        SYNC_EVENT_SLAVE_OUT_OF_STEP = 6,
        SYNC_EVENT_SLAVE_FRAME_DONE = 7,
        SYNC_EVENT_MASTER_FRAME_END_UNSYNCED = 8,
        SYNC_EVENT_SLAVE_FIRST_START = 9,
        SYNC_EVENT_TIMEOUT = 10,
        SYNC_EVENT_SLAVE_FRAME_END = 12,
        SYNC_EVENT_SLAVE_FRAME_START = 13,
        SYNC_EVENT_RESYNC = 15,
        SYNC_EVENT_MASTER_FRAME = 16,
        SYNC_EVENT_MASTER_FRAME_PAIRED = 17,
        SYNC_EVENT_SLAVE_FRAME_END_UNSYNCED = 18,
        SYNC_EVENT_MASTER_EXIT = 19,
        SYNC_EVENT_SLAVE_EXIT = 20,
        SYNC_EVENT_HW_SYNC_TRIGGER = 21,
        // The re-synchronisation timer ran out: the slave stopped following the line. The
        // frame ends' own time-out stays the one above, which a busy master does not act on.
        SYNC_EVENT_RESYNC_TIMER = 22,
    };

    // A camera's part in the synchronisation; a slave machine's context.
    struct sSyncRecord {
        uint64_t remaining = 0;  // synchronised frames still to come
        uint32_t camera = 0;
        CImageCaptureFennelDualSync* owner = nullptr;
        void* slaveFsm = nullptr;
        uint8_t syncFrame = 0;  // this frame belongs to the synchronised capture
        uint8_t captureRequested = 0;
        uint8_t firstRising = 0;
        uint8_t exposureReset = 0;
        uint8_t firstSync = 0;
        // The rear pair's frame pairing: 1 while the slave's frame end waits for the master's.
        uint8_t pairToggle = 0;
        uint8_t frameEndHeld = 0;
        uint8_t dmaDoneHeld = 0;  // the slave's raw DMA done came while its frame end waited
        float frameTime = 0;      // microseconds
        // An exposure request that came while the synchronisation was winding down: the
        // camera gets it once its machine has left the synchronisation.
        CBuffer* heldRequest = nullptr;
    };

    ~CImageCaptureFennelDualSync() override;

    bool SyncFrameGet(size_t slot) const override;
    // The wrapper's report, then the master's and each slave's machine.
    void Info() const override;
    int MasterState() const;
    // Camera `slot`'s slave machine; idle for a camera of no pair.
    int SlaveState(size_t slot) const;
    const sSyncRecord& SyncRecord(size_t slot) const { return m_records[slot]; }
    CImageCaptureFennelStub* PairCamera(size_t slot) const;
    uint32_t MasterCamera() const { return m_masterCamera; }
    uint32_t SlaveCamera() const { return m_slaveCamera; }
    uint64_t CaptureLength() const { return m_captureLength; }
    uint32_t FrameCounter() const { return m_frameCounter; }
    // When the master's last frame in step started (µs of the chip's time code).
    uint64_t MasterFrameStartUs() const { return m_masterFrameStartUs; }
    // The chip's time code in µs: it runs at 6 ticks a microsecond.
    static uint64_t NowUs();
    float ExposureRatio() const { return m_exposureRatio; }
    float MaximumRatio() const { return m_maximumRatio; }
    bool ExtendedExposure() const { return m_extended; }
    // The frame rate (8.8) that the slave was last started on following the master; 0 before.
    uint32_t SlaveStartRate() const { return m_slaveStartRate; }

protected:
    CImageCaptureFennelDualSync(const char* name, CObject* parent, int priority,
                                uint64_t baseChannel, uint64_t cameraCount,
                                const sCFSMElem* masterTable, const sCFSMElem* slaveTable);

    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    // With the mode off while the master's or the camera's own machine is still synchronised, an
    // exposure request with update flags waits in the camera's sync record (a newer one takes its
    // place) until the machine's exit hands it to the camera; all else goes to the camera.
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void HeldRequestHandBack(size_t slot);
    void HeldRequestRelease(size_t slot);
    // A synchronous update has answered whatever either camera's exposure filter gave since: each
    // held exposure is cleared, whole or only its flags as the pair keeps it. On a capture frame
    // the leader runs the capture and then goes back to its exposure in force before it, so an
    // update it took meanwhile (its exposure filter's or the host's) is kept for its next frame
    // without a capture rather than being lost for both cameras.
    static void HeldExposuresAnswered(CImageCaptureFennelStub* lead,
                                      CImageCaptureFennelStub* follower, bool capture, bool whole);
    // The thinning period that a period of 0 (property 0x509) asks for while synchronised.
    virtual uint16_t SynchronisedPeriod() const = 0;
    // Property 0x533's value: 0, or -1 for a value the pair does not know.
    virtual int SyncValueWrite(uint32_t value) = 0;
    // A property of the pair for camera `slot`: 0 or -1 when the pair answered it, 1 to pass it
    // on to the camera.
    virtual int PairPropertyWrite(size_t slot, uint32_t property, uint32_t value);
    // A property the pair answers itself: true with `value` set.
    virtual bool PairPropertyRead(size_t slot, uint32_t property, uint32_t& value) const;

    void PostMaster(int event);
    void PostSlave(size_t slot, int event);
    bool MasterBusy() const { return MasterState() != SYNC_STATE_IDLE; }
    // In step only camera `margin` keeps its vertical-blanking margin and only camera `timing`
    // leads the frame timing.
    void PairFlagsSet(size_t margin, size_t timing);
    // Out of step the camera in `slot` keeps its margin and leads its own timing again.
    void PairFlagsRestore(size_t slot);
    // Each camera gets the tag of this synchronous update: bit 31 the mode, bits 24-27 the
    // update count `updates`, bits 0-23 the frame counter; a camera not streaming gets
    // `idleTag`.
    void SyncTagWrite(uint32_t updates, uint32_t idleTag);
    // A camera takes part in this update when its next frame is a whole one: a kept frame of
    // its thinning period, or one of a synchronised capture.
    bool TakesPart(const CImageCaptureFennelStub* camera, size_t slot) const;
    // Starts the slave on the master's sync line at `rate` (8.8) unless its sensor already
    // streams: true when it was started now.
    bool SlaveFollow(uint32_t rate);

    // The handlers that both pairs' tables share.
    static int FSMMasterCaptureFrame(void* self);
    static int FSMMasterSyncingRising(void* self);
    static int FSMMasterSyncExit(void* self);
    static int FSMSlaveHWSyncTrigger(void* record);
    static int FSMSlaveSyncProcessFrame(void* record);
    static int FSMSlaveSyncingRising(void* record);
    static int FSMSlaveSyncExit(void* record);
    // At the master's frame end: a requested capture's length joins each camera's remaining
    // synchronised frames.
    void CaptureRequestsAdd();
    // The flash marks (the two main-flash values) of one synchronised frame outside the flash's
    // marked frame: both first marks are cleared and `other` takes `lead`'s second.
    static void FlashMarksOutsideFlashFrame(sMetaData& lead, sMetaData& other);
    // After the update: the slave's frame is synchronised while it has frames left; the master
    // counts its own down and, at zero with the mode off, leaves the synchronisation.
    void SyncFramesCount();

    std::array<sSyncRecord, kPairCameras> m_records{};
    void* m_masterFsm = nullptr;
    uint32_t m_masterCamera = 0;
    uint32_t m_slaveCamera = 1;
    uint64_t m_captureLength = 0;
    uint32_t m_frameCounter = 0;
    uint64_t m_masterFrameStartUs = 0;
    uint32_t m_firstSync = 0;
    float m_exposureRatio = kDefaultExposureRatio;
    float m_maximumRatio = 1.0f;
    bool m_extended = false;
    uint32_t m_slaveStartRate = 0;
};
