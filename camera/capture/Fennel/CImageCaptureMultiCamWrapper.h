#pragma once

// The rear cameras of this generation run under one filter and one task: the wrapper owns up to
// four per-camera capture objects and routes to them everything the framework would do to a
// capture filter (bindings, channel start and stop, buffers, data, signals and commands). One
// task sees every camera's frame events in one order, which is what lets a subclass keep the
// cameras in step. The subclass creates the cameras (InstallDevices).
//
// A camera is addressed by its slot (0 to 3); the flow's channels 0, 1, 4 and 5, relative to the
// wrapper's base channel, are slots 0 to 3. Wrapper input 12 x slot + k is camera input k.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/capture/CMultiCamAECache.h"
#include "camera/capture/multicam_routing.h"
#include "camera/records/sZoomParam.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

class CDeviceDriver;
class CImageCaptureCore;
class CMipiCsi2_Fennel;
class CSensorInterfaceFennel;

// The wrapper's own commands.
enum eICWrapperCmd : int32_t {
    kICWrapperBindInput = -75,
    kICWrapperBindBufferPool = -76,
    kICWrapperBindOutput = -77,
    kICWrapperWaitForAsyncStartDone = -78,
    kICWrapperSessionStatusGet = -79,
};

// A camera's slot in the wrapper.
enum _eCICWRAPPER_CAM_t : int32_t {
    CICWRAPPER_CAM_NONE = -1,
    CICWRAPPER_CAM_WIDE = 0,
    CICWRAPPER_CAM_TELE = 1,
    CICWRAPPER_CAM_SWIDE = 2,
    CICWRAPPER_CAM_DEPTH = 3,
};

// The host's session-status reply: the first 8 bytes are the host command's, the count of
// entries at 8, then up to seven 28-byte entries (laid out by MultiCamSessionAppend).
struct sCIspCmdMultiCamSessionStatus {
    uint8_t command[8];
    uint16_t count;
    uint8_t reserved10[2];
    uint8_t entries[kMultiCamSessionEntries][sizeof(sCIspMultiCamSessionEntry)];
};
static_assert(sizeof(sCIspCmdMultiCamSessionStatus) == kMultiCamSessionSize);
static_assert(offsetof(sCIspCmdMultiCamSessionStatus, count) == 8);
static_assert(offsetof(sCIspCmdMultiCamSessionStatus, entries) == 12);

// The interface objects of one camera, as the subclass builds them.
struct cameraInterface {
    CDeviceDriver* bus;
    CDeviceDriver* mipi;
    CDeviceDriver* lpdp;
    CDeviceDriver* sensorInterface;
    CDeviceDriver* outputDma;
    CDeviceDriver* thumbnailDma;
    CDeviceDriver* inputDma;
};

class CImageCaptureMultiCamWrapper : public CMultiFilter {
public:
    static constexpr size_t kStackBytes = 16384;
    static constexpr size_t kMaxCameras = kMultiCamSlots;
    static constexpr int32_t kMultiCamZoomCmd = 97;
    // The chip's one CSI-2 receiver, which every camera of a wrapper may take.
    static constexpr uint64_t kMipiReceiver = 0x2'2BAF'4000;
    static constexpr uint64_t kMipiWrapper = 0x2'2BAF'8000;
    static constexpr uint32_t kMipiInterrupt = 22;

    CImageCaptureMultiCamWrapper(const char* name, CObject* parent, int priority,
                                 uint64_t baseChannel, uint64_t cameraCount);
    ~CImageCaptureMultiCamWrapper() override;

    // Installs the cameras, spawns the task waiting on every camera's signals, sets it up and
    // starts it. 0, or -1 when the task could not be had.
    virtual int Run(bool);
    // Queues the start of a slot's channel and returns at once.
    virtual int ChannelStartAsync(size_t slot);
    // Returns once the camera of `channel` has started (and its sensor booted).
    virtual int WaitForAsyncStartDone(uint64_t channel);
    // The wrapper reads the flash byte of the focus results its cameras are handed and tells
    // every streaming camera that a pre-flash's focus is done; a camera of any other wrapper reads
    // the byte itself.
    virtual bool TellsFlashFocusDone() const { return false; }
    // Fills the host's session-status record (kMultiCamSessionSize bytes) with one entry per
    // streaming camera; the record is left as it was while none streams.
    int CmdSessionStatusGet(sCIspCmdMultiCamSessionStatus* record);

    // Posted by the cameras for their own bindings; channels are relative to the base channel.
    int BindInput(uint64_t channel, uint64_t port, uint64_t input, CPipe* pipe);
    int BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool, CBufferPool* bufferPool);
    int BindOutput(uint64_t channel, uint64_t port, uint64_t output, CPipe* pipe);

    // Hands the wrapper's task the zoom of `count` cameras, one block each, and waits until it
    // has taken them: each camera applies its block at once or on the clock master's next frame.
    // 0, or -1 when the task failed or a camera refused its block's read-out window.
    int MultiCamZoomUpdate(uint8_t count, sChannelZoomParam* blocks);
    // Applies the zoom records that wait for the clock master's frame, in slot order.
    void ApplySynchronizedZoom();
    // Attaches a camera's interface objects to it.
    void CameraInterfaceSelect(size_t slot, const cameraInterface& devices);
    // Replaces a slot's sensor interface; none for an index outside the chip's five.
    void SelectSifInterface(size_t slot, int32_t index);
    // The host's choice of a camera's sensor interface (0 to 4): the slot's interface replaced and
    // handed to the camera, which takes its number. -1, with nothing changed, for another number,
    // a slot without a camera, or a camera between its start and its stop, whose frames run
    // through the interface it has.
    int SensorInterfaceChoose(size_t slot, uint32_t index);
    // Replaces a slot's CSI-2 receiver; only receiver 0 exists.
    void SelectMIPIInterface(size_t slot, int32_t index);
    const cameraInterface& Interfaces(size_t slot) const { return m_interfaces[slot]; }

    uint64_t BaseChannel() const { return m_baseChannel; }
    uint64_t CameraCount() const { return m_cameraCount; }
    CImageCaptureCore* Camera(size_t slot) const {
        return slot < kMaxCameras ? m_cameras[slot] : nullptr;
    }
    uint32_t SyncMode() const { return m_syncMode; }
    bool ZoomPending(size_t slot) const { return slot < kMaxCameras && m_zoomPending[slot]; }

protected:
    // Creates the camera objects into m_cameras.
    virtual int InstallDevices() = 0;
    // Builds the camera object of one slot: (wrapper, name, the camera's channel).
    using CameraMaker = CImageCaptureCore* (*)(CImageCaptureMultiCamWrapper& owner,
                                               const char* name, uint64_t channel);
    // Installs the camera of `slot` serving the base channel + `channel`: the bus, receiver (or
    // LPDP link) and sensor interface that the board wires to that channel, the camera object
    // that `make` builds, its devices attached, then its sensor discovered.
    void InstallCamera(size_t slot, uint64_t channel, CameraMaker make);
    // Where a command goes by its id and first word: the rear cameras' channels name their slots
    // (a binding's channel is relative to the base channel, which is 0 for them).
    virtual sMultiCamRoute CommandRoute(int64_t id, uint64_t firstWord) const {
        return MultiCamCommandRoute(id, firstWord);
    }
    // Non-zero while a camera has a capture under way.
    virtual uint32_t CapturePending(size_t) const { return 0; }

    void ChannelStarted(size_t slot) override;
    void ChannelStopped(size_t slot) override;
    // Each camera is taken down as its channel's stop takes it down: a stream still running
    // stops and its buffers go back.
    void TearDownExecute() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    long SignalProcessor(long semaphore) override;

    // A camera's frame start, after the camera took it: the sensor updates timed to it are
    // applied. Not synchronised, each camera is its own clock master.
    virtual void CameraRVSync(size_t slot);
    // The camera of a slot that must exist: a slot beyond the cameras is a programming error.
    CImageCaptureCore& CameraOf(size_t slot) const;
    // A camera's line of the session status.
    virtual sMultiCamSessionEntry SessionEntry(size_t slot) const;
    // How a camera's session entry names it: the current family's entries give its channel.
    virtual uint32_t SessionCameraId(size_t slot) const;
    // A camera's session entry at its frame end; the group's masters are set at its first.
    void SessionRecordUpdate(size_t slot, uint8_t clockMaster, uint8_t hwSyncMaster,
                             uint32_t masterFrame);
    // A semaphore of the wrapper's own (holding a signal of the signal pool) that its task waits
    // on after the cameras' signals; 0 for none. Once the task has been spawned on it
    // (`m_ownSignalHandedOver`), the task's end gives it back.
    virtual kfx::os::SemaphoreId OwnSignal() const { return 0; }

    uint64_t m_baseChannel;
    uint64_t m_cameraCount;
    uint32_t m_cameraMask = 0;
    std::array<CImageCaptureCore*, kMaxCameras> m_cameras{};
    std::array<kfx::os::SemaphoreId, kMaxCameras> m_started{};
    std::array<bool, kMaxCameras> m_signalReserved{};
    bool m_ownSignalHandedOver = false;
    uint32_t m_syncCounter = 0;
    uint32_t m_syncMode = 0;  // 0: not synchronised
    std::array<sCIOObjectCmd, kMaxCameras> m_startFrames{};
    std::array<sZoomParam, kMaxCameras> m_zoom{};
    std::array<uint8_t, kMaxCameras> m_zoomPending{};
    CMultiCamAECache m_aeCache;
    std::array<cameraInterface, kMaxCameras> m_interfaces{};
    std::array<CSensorInterfaceFennel*, kMaxCameras> m_sifs{};
    std::array<CMipiCsi2_Fennel*, kMaxCameras> m_mipis{};

private:
    int Post(int32_t id, size_t paramBytes, const uint64_t* params, size_t count);
    int MultiCamZoom(const uint8_t* params);
};
