/*
 * Runs a group of cameras, one to a slot, inside a single filter task, and owns the sensor
 * interfaces and MIPI receivers they use. Calls such as binds, starts and zooms are packed into
 * command frames of 64-bit parameters, which CmdProcessor unpacks and either serves itself or
 * hands to the slot's camera. Buffers and data arrive on one flat input range that is split into a
 * slot and that camera's input; signals are offered to the cameras in slot order until one answers
 * 0. Run installs the cameras before it spawns the task, because the task's wait list is gathered
 * from them. The per-slot arrays share one index, which differs from the channel number.
 */
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"

#include <cstdio>
#include <cstring>

#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

using namespace kfx::os;

namespace {

// Offsets are in bytes, so the third 64-bit parameter of a frame lies at 16. The copy spares the
// code any assumption about the alignment of the parameter block.
template <typename T>
T ParamField(const void* params, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(params) + offset, sizeof(T));
    return value;
}

}  // namespace

CImageCaptureMultiCamWrapper::CImageCaptureMultiCamWrapper(const char* name, CObject* parent,
                                                           int priority, uint64_t baseChannel,
                                                           uint64_t cameraCount)
    : CMultiFilter(name, parent, priority, cameraCount, 0, 1, 0, kMultiCamInputsPerSlot, 0, 0),
      m_baseChannel(baseChannel),
      m_cameraCount(cameraCount) {
    KFX_ASSERT(cameraCount <= kMaxCameras);
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        m_signalReserved[slot] = CSignalPool::instance && CSignalPool::instance->Acquire();
        // Without a pool the slot's semaphore stays 0. ChannelStarted and the wait for the start
        // both test for that and go on without it.
        m_started[slot] = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    }
}

CImageCaptureMultiCamWrapper::~CImageCaptureMultiCamWrapper() {
    // Only a filter whose task exists is stopped and torn down, and this comes first because the
    // task still uses the cameras deleted below.
    if (Task()) {
        Stop();
        TearDown();
    }
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        if (m_started[slot]) {
            // Reset before it goes back to the pool, so a start that nobody waited for is not left
            // counted for the next owner.
            SemaphoreReset(m_started[slot]);
            if (CSemaphorePool::instance)
                CSemaphorePool::instance->Return(m_started[slot]);
        }
        if (m_signalReserved[slot] && CSignalPool::instance)
            CSignalPool::instance->Return();
        delete m_cameras[slot];
        m_cameras[slot] = nullptr;
    }
    // The cameras held their interfaces until their end.
    for (size_t slot = 0; slot < kMaxCameras; slot++) {
        delete m_sifs[slot];
        delete m_mipis[slot];
    }
}

// For callers that need the camera to be there: an empty slot asserts, whereas Camera() lets its
// callers test for null.
CImageCaptureCore& CImageCaptureMultiCamWrapper::CameraOf(size_t slot) const {
    KFX_ASSERT(slot < m_cameraCount && m_cameras[slot]);
    return *m_cameras[slot];
}

int CImageCaptureMultiCamWrapper::Run(bool) {
    InstallDevices();
    // The task waits on every camera's signals, camera after camera, in list order, then on the
    // wrapper's own.
    const SemaphoreId own = OwnSignal();
    // The list is built in two passes, counting and then filling. The count includes empty entries
    // that the filling leaves out, so it is an upper bound: two cameras with 5 entries each and
    // the wrapper's own signal reserve 11 places, and one empty entry makes used 10.
    size_t total = own ? 1 : 0;
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        if (m_cameras[slot]) {
            size_t count = 0;
            m_cameras[slot]->SignalListGet(&count);
            total += count;
        }
    long* signals = total ? static_cast<long*>(_kfxCalloc(total, sizeof(long))) : nullptr;
    size_t used = 0;
    for (size_t slot = 0; slot < m_cameraCount && (signals || !total); slot++) {
        if (!m_cameras[slot])
            continue;
        size_t count = 0;
        const SemaphoreId* list = m_cameras[slot]->SignalListGet(&count);
        for (size_t i = 0; i < count; i++)
            if (list[i])
                signals[used++] = list[i];
    }
    if (own && signals)
        signals[used++] = own;
    // A failed allocation is reported like a failed spawn. With nothing to wait on, total is 0 and
    // the null list is passed on as valid.
    const int spawned = (total && !signals) ? -1 : Spawn(kStackBytes, used, signals);
    _kfxFree(signals);
    if (spawned != 0)
        return -1;
    // The task gives the semaphores back at its end.
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        if (m_cameras[slot])
            m_cameras[slot]->m_signalsHandedOver = true;
    // The handover flags are set only after a successful spawn; when Run returns -1 earlier, they
    // stay as they were and the signals are not marked as the task's.
    m_ownSignalHandedOver = own != 0;
    Setup();
    Start();
    CaptureTraceMark(FWMARK_EVENT_IC_SETUP);
    return 0;
}

// Sends one command and waits for it without a time limit. An error from Cmd itself comes first;
// otherwise the answer is the status written into the frame. paramBytes must match the values
// given, 8 bytes each: five values make 40.
int CImageCaptureMultiCamWrapper::Post(int32_t id, size_t paramBytes, const uint64_t* params,
                                       size_t count) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(paramBytes);
    frame.id = id;
    for (size_t i = 0; i < count; i++)
        frame.ParamSet(i, params[i]);
    const int rc = Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : frame.status;
}

int CImageCaptureMultiCamWrapper::BindInput(uint64_t channel, uint64_t port, uint64_t input,
                                            CPipe* pipe) {
    // The three bind commands share this layout: channel at byte 0, index at 16, port at 24 and
    // the object's address at 32. CmdProcessor reads the same offsets, so a change here has to be
    // made there as well.
    const uint64_t params[] = {channel, 0, input, port, reinterpret_cast<uintptr_t>(pipe)};
    return Post(kICWrapperBindInput, 40, params, 5);
}

int CImageCaptureMultiCamWrapper::BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                                                 CBufferPool* bufferPool) {
    const uint64_t params[] = {channel, 0, pool, port, reinterpret_cast<uintptr_t>(bufferPool)};
    return Post(kICWrapperBindBufferPool, 40, params, 5);
}

int CImageCaptureMultiCamWrapper::BindOutput(uint64_t channel, uint64_t port, uint64_t output,
                                             CPipe* pipe) {
    const uint64_t params[] = {channel, 0, output, port, reinterpret_cast<uintptr_t>(pipe)};
    return Post(kICWrapperBindOutput, 40, params, 5);
}

// Queues the start with a zero timeout and does not wait for the camera to come up.
// WaitForAsyncStartDone is the other half: it blocks until ChannelStarted has signalled the slot's
// semaphore.
int CImageCaptureMultiCamWrapper::ChannelStartAsync(size_t slot) {
    KFX_ASSERT(slot < m_cameraCount);
    // The frame is copied into the mailbox; the slot's own keeps the request for inspection.
    sCIOObjectCmd& frame = m_startFrames[slot];
    // Cleared as a whole, since the slot's frame is used again for each start and would otherwise
    // carry old values along.
    frame = {};
    frame.header = NextHeader(24);
    frame.id = kCmdChannelStart;
    frame.ParamSet(0, slot);
    // The slot's share of the flat input range: its first input, then the number of inputs. Slot 0
    // begins at 0 and slot 2 at twice kMultiCamInputsPerSlot.
    frame.ParamSet(1, kMultiCamInputsPerSlot * slot);
    frame.ParamSet(2, kMultiCamInputsPerSlot);
    return Cmd(&frame, 0);
}

int CImageCaptureMultiCamWrapper::WaitForAsyncStartDone(uint64_t channel) {
    const uint64_t params[] = {channel, 1};
    return Post(kICWrapperWaitForAsyncStartDone, 16, params, 2);
}

// The record's address travels as the third parameter, and CmdProcessor writes the entries
// straight through it. The buffer must hold kMultiCamSessionSize bytes and stay valid until this
// returns.
int CImageCaptureMultiCamWrapper::CmdSessionStatusGet(sCIspCmdMultiCamSessionStatus* record) {
    const uint64_t params[] = {0, 1, reinterpret_cast<uintptr_t>(record)};
    return Post(kICWrapperSessionStatusGet, 24, params, 3);
}

// Devices are passed as plain pointers and may be null, as the MIPI driver is for a camera on
// LPDP. Replacing one later means attaching it again, as SensorInterfaceChoose does.
void CImageCaptureMultiCamWrapper::CameraInterfaceSelect(size_t slot,
                                                         const cameraInterface& devices) {
    CImageCaptureCore& camera = CameraOf(slot);
    camera.AttachDevice(kDeviceI2CController, devices.bus);
    camera.AttachDevice(kDeviceSensorController, devices.sensorInterface);
    camera.AttachDevice(kDeviceLPDPDriver, devices.lpdp);
    camera.AttachDevice(kDeviceMIPIDriver, devices.mipi);
    camera.AttachDevice(kDeviceDMAInput, devices.inputDma);
    camera.AttachDevice(kDeviceDMAOutput, devices.outputDma);
    camera.AttachDevice(kDeviceThumbnailDMA, devices.thumbnailDma);
}

void CImageCaptureMultiCamWrapper::SelectSifInterface(size_t slot, int32_t index) {
    KFX_ASSERT(slot < kMaxCameras);
    // The new interface is made before the old one goes: never at the address a camera may
    // still hold.
    CSensorInterfaceFennel* replaced = m_sifs[slot];
    m_sifs[slot] = nullptr;
    const auto bases = MultiCamSifBases(m_baseChannel + slot, index);
    // Without bases for this index the slot is left with neither an interface nor an output DMA,
    // and both pointers below become null.
    if (bases) {
        char name[32];
        std::snprintf(name, sizeof name, "%sSensorCtrl", Name());
        m_sifs[slot] = new CSensorInterfaceFennel(name, this, bases->first, bases->second);
    }
    delete replaced;
    // Both entries are refreshed together because the output DMA belongs to the interface; keeping
    // the old one would leave a pointer into the deleted object.
    m_interfaces[slot].sensorInterface = m_sifs[slot];
    m_interfaces[slot].outputDma = m_sifs[slot] ? m_sifs[slot]->OutputDMAGet() : nullptr;
}

int CImageCaptureMultiCamWrapper::SensorInterfaceChoose(size_t slot, uint32_t index) {
    CImageCaptureCore* camera = Camera(slot);
    constexpr uint32_t kLastInterface = 4;
    // A number past the chip's interfaces, or a camera under way, is refused with nothing
    // changed rather than left without an interface for its next frames.
    if (!camera || slot >= m_cameraCount || index > kLastInterface)
        return -1;
    // The transitional states are tested as well as IsStreaming, so a camera that is just starting
    // or stopping also keeps its interface. As for the number, 4 is accepted and 5 refused.
    const eICStreamingState state = camera->StreamingState();
    if (camera->IsStreaming() || state == kICStreamStarting || state == kICStreamStopping)
        return -1;
    SelectSifInterface(slot, static_cast<int32_t>(index));
    // The camera held the interface just deleted: it takes the new one and its output DMA.
    camera->AttachDevice(kDeviceSensorController, m_interfaces[slot].sensorInterface);
    camera->AttachDevice(kDeviceDMAOutput, m_interfaces[slot].outputDma);
    camera->SifIndexSet(index);
    return 0;
}

// Only index 0 builds a receiver; any other leaves the slot with a null one. The old receiver can
// go first here, unlike the sensor interface, because InstallCamera calls this before it makes the
// slot's camera.
void CImageCaptureMultiCamWrapper::SelectMIPIInterface(size_t slot, int32_t index) {
    KFX_ASSERT(slot < kMaxCameras);
    delete m_mipis[slot];
    m_mipis[slot] = nullptr;
    if (index == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "%sMipi", Name());
        m_mipis[slot] =
            new CMipiCsi2_Fennel(name, this, kMipiReceiver, kMipiWrapper, kMipiInterrupt);
    }
    m_interfaces[slot].mipi = m_mipis[slot];
}

// The order matters: the interfaces exist before the camera is made, the devices are attached
// before the sensor is looked for, and the power supply is waited for just before that search.
void CImageCaptureMultiCamWrapper::InstallCamera(size_t slot, uint64_t channel, CameraMaker make) {
    KFX_ASSERT(slot < m_cameraCount);
    CSystemConfigurator* board = CSystemConfigurator::instance;
    // The wiring is looked up by absolute channel, while the arrays here go by slot. With a base
    // channel of 4, channel 1 reads entry 5.
    const sConnectivity* wiring = CSystemConfigurator::ConnectivitiesGet(channel + m_baseChannel);
    CLogger::Print("InstallDevices channel %d i %d i2c %d\n", static_cast<int>(channel),
                   static_cast<int>(slot), static_cast<int>(wiring->sensorBus));
    CSMBusController* bus = nullptr;
    if (board && wiring->sensorBus >= 0)
        bus = board->SMBInstanceGet(static_cast<size_t>(wiring->sensorBus));
    // A camera with no bus wired, or whose bus has no instance, gets the board's dummy bus, so the
    // later steps still have one to talk to.
    if (!bus && board)
        bus = board->DummyInstanceGet();
    m_interfaces[slot].bus = reinterpret_cast<CDeviceDriver*>(bus);
    // LPDP needs both its port and its AUX line wired; if either is missing, the camera is set up
    // for MIPI. The LPDP driver belongs to the board and is not deleted with the wrapper, unlike
    // the MIPI receiver.
    if (wiring->lpdpPort != kNotWired && wiring->AUX != kNotWired) {
        m_interfaces[slot].lpdp = board ? board->LPDPInstanceGet() : nullptr;
        m_interfaces[slot].mipi = nullptr;
    } else {
        SelectMIPIInterface(slot, wiring->MIPI);
    }
    SelectSifInterface(slot, wiring->SIF);
    CImageCaptureCore* camera =
        make(*this, wiring->name && *wiring->name ? wiring->name : Name(), m_baseChannel + channel);
    m_cameras[slot] = camera;
    // The sign is tested before the cast, and an index outside the range leaves the camera's own
    // setting alone.
    if (wiring->SIF >= 0 && static_cast<size_t>(wiring->SIF) < CImageCaptureCore::kCameras)
        camera->SifIndexSet(static_cast<uint32_t>(wiring->SIF));
    CameraInterfaceSelect(slot, m_interfaces[slot]);
    if (CPowerSupply::instance)
        CPowerSupply::instance->WaitHWReady();
    camera->SensorDiscover();
    CLogger::Print("InstallDevices i %d %p\n", static_cast<int>(slot), static_cast<void*>(camera));
}

// Runs at the clock master's frame start, before that signal reaches any camera, so zooms held for
// several cameras go in on the same frame.
void CImageCaptureMultiCamWrapper::ApplySynchronizedZoom() {
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        if (m_zoomPending[slot] && m_cameras[slot]) {
            // The host heard this record's answer when it was held; a configuration chosen since
            // may no longer fit its window, and the camera keeps its zoom.
            if (m_cameras[slot]->ProcessZoomUpdate(m_zoom[slot]) != 0 &&
                DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: held zoom refused by camera %d", Name(),
                               static_cast<int>(slot));
            // Cleared even after a refusal, so a record that no longer fits is tried once and not
            // again at every frame.
            m_zoomPending[slot] = 0;
        }
}

// The semaphore is signalled last: whoever waits for the start wakes only after the camera's setup
// and start have run.
void CImageCaptureMultiCamWrapper::ChannelStarted(size_t slot) {
    CaptureTraceMark(FWMARK_EVENT_ICWRAPPER_CH_STARTED);
    CImageCaptureCore& camera = CameraOf(slot);
    camera.SetupExecute();
    camera.Started();
    if (m_started[slot])
        SemaphoreSignal(m_started[slot]);
}

// The reverse of ChannelStarted: the camera stops before its setup is taken down.
void CImageCaptureMultiCamWrapper::ChannelStopped(size_t slot) {
    CImageCaptureCore& camera = CameraOf(slot);
    camera.Stopped();
    camera.TearDownExecute();
}

void CImageCaptureMultiCamWrapper::TearDownExecute() {
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        if (m_cameras[slot])
            ChannelStopped(slot);
}

void CImageCaptureMultiCamWrapper::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                                   size_t extraBytes, void* extra) {
    // An input outside the flat range, or one for a slot this group does not have, asserts here.
    // The camera itself sees only its own input number.
    const auto at = MultiCamInputSplit(input);
    KFX_ASSERT(at && at->slot < m_cameraCount);
    CameraOf(at->slot).BufferProcessor(at->input, count, buffers, extraBytes, extra);
}

void CImageCaptureMultiCamWrapper::DataProcessor(size_t input, size_t size, void* data) {
    const auto at = MultiCamInputSplit(input);
    KFX_ASSERT(at && at->slot < m_cameraCount);
    CameraOf(at->slot).DataProcessor(at->input, size, data);
}

long CImageCaptureMultiCamWrapper::SignalProcessor(long semaphore) {
    long result = 0;
    // Free-running, every signal advances the counter that tells the cameras' frames apart.
    if (m_syncMode == 0) {
        // Counts signals, not frames, so the words of successive frames may lie more than one
        // apart. Only the low 24 bits are written, so 0xFFFFFF is followed by 0, and a camera that
        // is not streaming gets 0.
        m_syncCounter++;
        for (size_t slot = 0; slot < m_cameraCount; slot++)
            if (CImageCaptureCore* camera = m_cameras[slot])
                camera->m_sync.syncWord = camera->m_streaming ? m_syncCounter & 0xFFFFFF : 0;
    }
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        if (!m_cameras[slot])
            continue;
        CImageCaptureCore& camera = *m_cameras[slot];
        // Updated before the camera handles its frame end, because the record recognises a
        // stream's first frame by an output counter still at 0. No camera leads in this mode, so
        // both master fields get 0xFF.
        if (m_syncMode == 0 && semaphore == camera.Signal(kICSignalFrameDone))
            SessionRecordUpdate(slot, 0xFF, 0xFF, 0);
        result = camera.SignalProcessor(semaphore);
        // An answer of 0 means the signal was taken, which ends the search. If no camera takes it,
        // the last camera's result is returned, or 0 for a group without cameras.
        if (result == 0) {
            if (semaphore == camera.Signal(kICSignalRVSync))
                CameraRVSync(slot);
            return 0;
        }
    }
    return result;
}

// The free-running counterpart of the synchronised exposure trigger, run once the camera has
// handled its own frame start. In a synchronised mode it does nothing, since there the clock
// master paces this work.
void CImageCaptureMultiCamWrapper::CameraRVSync(size_t slot) {
    CImageCaptureCore& camera = CameraOf(slot);
    if (m_syncMode == 0 && camera.m_streaming && camera.m_master) {
        camera.AEUpdateTrigger(true);
        camera.UpdateSensorParams();
    }
}

sMultiCamSessionEntry CImageCaptureMultiCamWrapper::SessionEntry(size_t slot) const {
    return CameraOf(slot).m_sync.session;
}

uint32_t CImageCaptureMultiCamWrapper::SessionCameraId(size_t slot) const {
    return static_cast<uint32_t>(CameraOf(slot).Channel());
}

void CImageCaptureMultiCamWrapper::SessionRecordUpdate(size_t slot, uint8_t clockMaster,
                                                       uint8_t hwSyncMaster, uint32_t masterFrame) {
    CImageCaptureCore& camera = CameraOf(slot);
    sMultiCamSessionEntry& entry = camera.m_sync.session;
    // A stream's first frame names the camera and its place in the group.
    if (camera.OutputFrameCounter() == 0) {
        entry.channel = SessionCameraId(slot);
        entry.clockMasterSlot = clockMaster;
        entry.hwSyncMasterSlot = hwSyncMaster;
        entry.configIndex = static_cast<uint8_t>(camera.m_configIndex);
        entry.masterFrameAtFirst = masterFrame;
    }
    entry.syncMode = static_cast<uint8_t>(m_syncMode);
    entry.frameCount = camera.OutputFrameCounter();
    entry.rateRatio = camera.m_sync.currentRatio;
}

int CImageCaptureMultiCamWrapper::MultiCamZoomUpdate(uint8_t count, sChannelZoomParam* blocks) {
    return ICCmdPost<kMultiCamZoomCmd>(*this, 0, {.count = count, .entries = blocks});
}

int CImageCaptureMultiCamWrapper::MultiCamZoom(const uint8_t* params) {
    const auto zoom = ICCmdRecordIn<kMultiCamZoomCmd>(params);
    const size_t count = zoom.count;
    const auto* entries = static_cast<const sChannelZoomParam*>(zoom.entries);
    // An empty list is valid and answers 0 even without an array; only a count without entries is
    // refused.
    if (count && !entries)
        return -1;
    // A record that its camera refuses leaves that camera's zoom as it was and makes the command
    // answer -1; the other records still go in.
    int answer = 0;
    for (size_t e = 0; e < count; e++) {
        sChannelZoomParam entry;
        std::memcpy(&entry, &entries[e], sizeof entry);
        // Records are matched by channel number, not by their place in the list. One whose channel
        // is not in this group changes nothing and does not turn the answer into -1.
        for (size_t slot = 0; slot < m_cameraCount; slot++) {
            CImageCaptureCore* camera = m_cameras[slot];
            if (!camera || camera->Channel() != entry.channel)
                continue;
            if (ZoomAppliesNow(entry.zoom, m_syncMode)) {
                if (camera->ProcessZoomUpdate(entry.zoom) != 0)
                    answer = -1;
            } else if (entry.zoom.sensorRegionValid &&
                       camera->ReadOutWindowRefused(entry.zoom.sensorRegion)) {
                // Refused now rather than at the master's frame, where no one would hear it; a
                // record already waiting stays.
                answer = -1;
            } else {
                // A later record for the same frame replaces the one that waits.
                m_zoom[slot] = entry.zoom;
                m_zoomPending[slot] = 1;
            }
        }
    }
    return answer;
}

// Three kinds of command meet here: the session status, answered for the whole group before the
// route is looked at; commands passed on unchanged to one camera; and the wrapper's own, unpacked
// at the end. A failure is -1 cast to unsigned long.
unsigned long CImageCaptureMultiCamWrapper::CmdProcessor(unsigned long id, unsigned long bytes,
                                                         unsigned long capacity, void* params) {
    const auto fail = static_cast<unsigned long>(-1L);
    const auto signedId = static_cast<int64_t>(static_cast<long>(id));
    // A command too short to hold a channel is routed with all bits set, so bytes beyond its end
    // are not read as one.
    const auto channel = bytes >= 8 ? ParamField<uint64_t>(params, 0) : ~uint64_t{0};
    const sMultiCamRoute route = CommandRoute(signedId, channel);
    if (signedId == kICWrapperSessionStatusGet) {
        auto* record =
            reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ParamField<uint64_t>(params, 16)));
        if (!record)
            return fail;
        const std::span<uint8_t> reply(record, kMultiCamSessionSize);
        // Only streaming cameras add an entry, so the reply may hold fewer entries than the group
        // has cameras, or none. One that cannot be appended fails the whole command, though
        // earlier entries are already written.
        for (size_t slot = 0; slot < m_cameraCount; slot++)
            if (m_cameras[slot] && m_cameras[slot]->IsStreaming() &&
                MultiCamSessionAppend(reply, SessionEntry(slot)) != 0)
                return fail;
        return 0;
    }
    switch (route.route) {
    case eMultiCamRoute::Invalid:
        // A channel of another capture filter: refused, not followed.
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: command %ld for channel %llu",
                           Name(), static_cast<long>(signedId),
                           static_cast<unsigned long long>(channel));
        return fail;
    case eMultiCamRoute::Zoom:
        return static_cast<unsigned long>(
            static_cast<long>(MultiCamZoom(static_cast<const uint8_t*>(params))));
    case eMultiCamRoute::Camera:
        if (route.slot >= m_cameraCount || !m_cameras[route.slot])
            return fail;
        return m_cameras[route.slot]->CmdProcessor(id, bytes, capacity, params);
    case eMultiCamRoute::Own:
        break;
    }
    if (route.slot >= m_cameraCount || !m_cameras[route.slot])
        return fail;
    CImageCaptureCore& camera = *m_cameras[route.slot];
    const auto index = ParamField<uint64_t>(params, 16);
    const auto port = ParamField<uint64_t>(params, 24);
    const auto target = static_cast<uintptr_t>(ParamField<uint64_t>(params, 32));
    switch (signedId) {
    // Inputs are bound on the wrapper itself, because buffers arrive on its flat range and
    // BufferProcessor passes them on. Pools and outputs go directly to the camera by index, and
    // the port plays no part there.
    case kICWrapperBindInput:
        return static_cast<unsigned long>(static_cast<long>(
            Sources(InputIndex(route.slot, port, index), reinterpret_cast<CPipe*>(target))));
    case kICWrapperBindBufferPool:
        return static_cast<unsigned long>(
            static_cast<long>(camera.BufferPool(index, reinterpret_cast<CBufferPool*>(target))));
    case kICWrapperBindOutput:
        return static_cast<unsigned long>(
            static_cast<long>(camera.Consumers(index, reinterpret_cast<CPipe*>(target))));
    case kICWrapperWaitForAsyncStartDone:
        // The start was queued before in this task: normally it has run already.
        if (m_started[route.slot])
            SemaphoreWait(m_started[route.slot], kWaitForever);
        // A sensor still booting answers the wait when its boot is done.
        if (camera.m_sensorBootState == CImageCaptureCore::kSensorBooting && !camera.m_bootHeld)
            camera.m_bootHeld = CmdHold();
        return 0;
    default:
        return fail;
    }
}
