/*
 * Runs two cameras as a synchronised pair through event-driven state machines: one for the master,
 * and one for each camera in its slave role. Commands set the shared mode, ratios and capture
 * length or post events, and the static functions near the end carry out the machines' actions on
 * the per-camera records. A record's count of remaining frames keeps a camera in step after the
 * mode returns to 0, and the exit event is posted once that count is used up. An exposure request
 * that comes in during this wind-down is held in the record until the exit action hands it back.
 * Whatever the pair does not handle itself goes on to CImageCaptureWrapper.
 */
#include "camera/capture_early/CImageCaptureFennelDualSync.h"

#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/common/util/isp_clock.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"

CImageCaptureFennelDualSync::CImageCaptureFennelDualSync(const char* name, CObject* parent,
                                                         int priority, uint64_t baseChannel,
                                                         uint64_t cameraCount,
                                                         const sCFSMElem* masterTable,
                                                         const sCFSMElem* slaveTable)
    : CImageCaptureWrapper(name, parent, priority, baseChannel, cameraCount) {
    // The records are filled before the machines are created, because each slave machine gets its
    // record as context and finds the pair and its slot through owner and camera. The master
    // machine gets the pair itself.
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        m_records[slot].camera = static_cast<uint32_t>(slot);
        m_records[slot].owner = this;
    }
    if (!CFSM::instance)
        return;
    m_masterFsm = CFSM::instance->Create(masterTable, "MASTER", this, SYNC_STATE_IDLE, 32, 32, 10);
    for (size_t slot = 0; slot < kPairCameras; slot++)
        m_records[slot].slaveFsm = CFSM::instance->Create(slaveTable, "SLAVE", &m_records[slot],
                                                          SYNC_STATE_IDLE, 32, 32, 10);
}

CImageCaptureFennelDualSync::~CImageCaptureFennelDualSync() {
    // The cameras' frames post to the machines: they stop first.
    if (Task()) {
        Stop();
        TearDown();
    }
    // A held request is owned by the pair, so one that no exit action handed back has to be
    // released here.
    for (size_t slot = 0; slot < kPairCameras; slot++)
        HeldRequestRelease(slot);
    if (!CFSM::instance)
        return;
    if (m_masterFsm)
        CFSM::instance->Delete(m_masterFsm);
    for (sSyncRecord& record : m_records)
        if (record.slaveFsm)
            CFSM::instance->Delete(record.slaveFsm);
}

// Null for a slot outside the pair or beyond the wrapper's camera count: with one camera, slot 1
// gives null. The cast is unchecked, so the wrapper's cameras must be CImageCaptureFennelStub
// objects.
CImageCaptureFennelStub* CImageCaptureFennelDualSync::PairCamera(size_t slot) const {
    return slot < kPairCameras && slot < m_cameraCount
               ? static_cast<CImageCaptureFennelStub*>(m_cameras[slot])
               : nullptr;
}

bool CImageCaptureFennelDualSync::SyncFrameGet(size_t slot) const {
    return slot < kPairCameras && m_records[slot].syncFrame != 0;
}

int CImageCaptureFennelDualSync::MasterState() const {
    return m_masterFsm && CFSM::instance ? CFSM::instance->Get(m_masterFsm) : SYNC_STATE_IDLE;
}

// An unknown slot or a missing machine reads as idle, so BufferProcessor does not hold a request
// on account of a slave machine that could never hand it back.
int CImageCaptureFennelDualSync::SlaveState(size_t slot) const {
    if (slot >= kPairCameras || !m_records[slot].slaveFsm || !CFSM::instance)
        return SYNC_STATE_IDLE;
    return CFSM::instance->Get(m_records[slot].slaveFsm);
}

void CImageCaptureFennelDualSync::Info() const {
    CImageCaptureWrapper::Info();
    if (!CFSM::instance)
        return;
    if (m_masterFsm)
        CFSM::instance->Log(m_masterFsm, InfoOut());
    for (const sSyncRecord& record : m_records)
        if (record.slaveFsm)
            CFSM::instance->Log(record.slaveFsm, InfoOut());
}

// Without a machine the event is dropped and the caller is not told.
void CImageCaptureFennelDualSync::PostMaster(int event) {
    if (m_masterFsm && CFSM::instance)
        CFSM::instance->Post(m_masterFsm, event);
}

void CImageCaptureFennelDualSync::PostSlave(size_t slot, int event) {
    if (slot < kPairCameras && m_records[slot].slaveFsm && CFSM::instance)
        CFSM::instance->Post(m_records[slot].slaveFsm, event);
}

// Packs the low bits of the frame counter, the masked update count and a flag for a non-zero mode
// into one word. Streaming cameras get the same tag, which lets their frames be paired; a camera
// that is not streaming gets the idle tag.
void CImageCaptureFennelDualSync::SyncTagWrite(uint32_t updates, uint32_t idleTag) {
    const uint32_t tag = (m_frameCounter & kSyncTagFrameMask) |
                         (updates & kSyncTagCountMask) << kSyncTagCountShift |
                         (m_syncMode != 0 ? kSyncTagMode : 0);
    for (size_t slot = 0; slot < kPairCameras; slot++)
        if (CImageCaptureFennelStub* camera = PairCamera(slot))
            camera->SyncTagSet(camera->IsStreaming() ? tag : idleTag);
}

// A camera with a period of 0 or 1 takes part in each frame, a thinned one when its counter is 0.
// Captured frames still owed override the thinning: with period 3 and counter 2 the answer is
// false while remaining is 0, but true once it is 1.
bool CImageCaptureFennelDualSync::TakesPart(const CImageCaptureFennelStub* camera,
                                            size_t slot) const {
    return camera && camera->IsStreaming() && slot < kPairCameras &&
           (camera->ThinningPeriod() <= 1 || camera->ThinningCounter() == 0 ||
            m_records[slot].remaining != 0);
}

// True only when this call started the slave's sensor. The camera must be streaming while its
// sensor is not yet, so a repeated call after a successful start returns false and leaves the
// stored start rate alone. Without a master camera the slave starts from exposure and gain 0.
bool CImageCaptureFennelDualSync::SlaveFollow(uint32_t rate) {
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    CImageSensor* sensor = slave ? slave->ImageSensorGet() : nullptr;
    if (!sensor || !slave->IsStreaming() || sensor->IsStreamingGet())
        return false;
    const CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    if (slave->FollowMaster(rate, master ? master->CurrentExposure() : 0,
                            master ? master->CurrentAnalogGain() : 0) != 0)
        return false;
    m_slaveStartRate = rate;
    return true;
}

// The result steers CmdProcessor: 0 or less is the command's final answer, while a positive value
// passes the write on to the wrapper and so to the camera.
int CImageCaptureFennelDualSync::PairPropertyWrite(size_t slot, uint32_t property, uint32_t value) {
    switch (property) {
    case 0x0508:
        return SensorInterfaceChoose(slot, value);
    case 0x0533:
        return SyncValueWrite(value);
    case 0x0534:
        // The value has 8 fractional bits: 384 gives a ratio of 1.5.
        m_exposureRatio = static_cast<float>(value) / 256.0f;
        return 0;
    case 0x0538:
        m_maximumRatio = static_cast<float>(value) / 256.0f;
        return 0;
    case 0x053A:
    case 0x053B:
        // The camera stores the limit; the camera that is addressed matches its exposure again.
        m_records[slot].exposureReset = 1;
        return 1;
    case 0x053D:
        // The setting belongs to the pair, so the addressed slot does not matter, and camera 1 is
        // the one marked for an exposure reset.
        m_extended = value != 0;
        m_records[1].exposureReset = 1;
        return 0;
    case 0x0545:
        return 0;
    default:
        return 1;
    }
}

// The slot is ignored because these values are shared by the pair. False leaves the value
// untouched and sends the read to the wrapper.
bool CImageCaptureFennelDualSync::PairPropertyRead(size_t, uint32_t property,
                                                   uint32_t& value) const {
    switch (property) {
    case 0x0533:
        value = m_syncMode;
        return true;
    case 0x053D:
        value = m_extended ? 1 : 0;
        return true;
    default:
        return false;
    }
}

// Works in two passes: the first handles stop, pair capture and the thinning default, the second
// offers property reads and writes to the pair before the wrapper. Fields are copied with memcpy
// after a length check, since the parameter block may be short or unaligned.
unsigned long CImageCaptureFennelDualSync::CmdProcessor(unsigned long id, unsigned long bytes,
                                                        unsigned long capacity, void* params) {
    const auto result = [](int status) {
        // Widening through long keeps the sign, so a status of -1 becomes an unsigned long with
        // all bits set.
        return static_cast<unsigned long>(static_cast<long>(status));
    };
    constexpr size_t kValueEnd = kICCmdFieldsOffset + sizeof(sICCmdProperty);
    const auto command = static_cast<int32_t>(id);
    auto* p = static_cast<uint8_t*>(params);
    if (p && bytes >= sizeof(uint64_t)) {
        uint64_t channel;
        std::memcpy(&channel, p, sizeof(channel));
        // A stopping camera takes no request that waited for the synchronisation to end.
        if (command == kICCmdCaptureStop && channel >= m_baseChannel &&
            channel - m_baseChannel < kPairCameras)
            HeldRequestRelease(static_cast<size_t>(channel - m_baseChannel));
        // A capture request for the pair names no camera: its channel is negative.
        if (command == kICCmdCaptureNow && static_cast<int64_t>(channel) < 0) {
            // A command too short to carry an option counts as option 0. Anything but option 1 is
            // answered with 0 and starts nothing.
            uint32_t option = 0;
            if (bytes >= kICCmdFieldsOffset + sizeof(option))
                std::memcpy(&option, p + kICCmdFieldsOffset, sizeof(option));
            if (option == 1) {
                // The length is set before the event is posted, because CaptureRequestsAdd reads
                // it when it turns the request into frames.
                m_captureLength = 1;
                PostMaster(SYNC_EVENT_CAPTURE);
            }
            return 0;
        }
        // While synchronised a thinning period of 0 asks for the pair's own.
        sICCmdProperty property{};
        if (bytes >= kValueEnd)
            std::memcpy(&property, p + kICCmdFieldsOffset, sizeof(property));
        if (command == kICCmdPropertyWrite && bytes >= kValueEnd && property.property == 0x0509 &&
            property.value == 0 && m_syncMode != 0 && channel >= m_baseChannel &&
            channel - m_baseChannel < kPairCameras) {
            // The new period is written back into the caller's block, because the second pass and
            // the wrapper read the property from there again.
            property.value = SynchronisedPeriod();
            std::memcpy(p + kICCmdFieldsOffset, &property, sizeof(property));
        }
    }
    if (!p || bytes < kValueEnd ||
        (command != kICCmdPropertyWrite && command != kICCmdPropertyRead))
        return CImageCaptureWrapper::CmdProcessor(id, bytes, capacity, params);
    uint64_t channel;
    std::memcpy(&channel, p, sizeof(channel));
    sICCmdProperty property;
    std::memcpy(&property, p + kICCmdFieldsOffset, sizeof(property));
    // A channel of no camera of the pair goes on to the wrapper, which refuses it.
    if (channel < m_baseChannel || channel - m_baseChannel >= kPairCameras ||
        !PairCamera(static_cast<size_t>(channel - m_baseChannel)))
        return CImageCaptureWrapper::CmdProcessor(id, bytes, capacity, params);
    const auto slot = static_cast<size_t>(channel - m_baseChannel);
    if (command == kICCmdPropertyRead) {
        uint32_t value = 0;
        if (!PairPropertyRead(slot, property.property, value))
            return CImageCaptureWrapper::CmdProcessor(id, bytes, capacity, params);
        // Only the value field is written, so the caller's channel and property number stay as
        // sent.
        std::memcpy(p + kICCmdFieldsOffset + offsetof(sICCmdProperty, value), &value,
                    sizeof(value));
        return 0;
    }
    const int status = PairPropertyWrite(slot, property.property, property.value);
    if (status <= 0)
        return result(status);
    return CImageCaptureWrapper::CmdProcessor(id, bytes, capacity, params);
}

void CImageCaptureFennelDualSync::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                                  size_t extraBytes, void* extra) {
    const auto at = MultiCamInputSplit(input);
    CBuffer* request = count > 0 ? buffers[0] : nullptr;
    // A missing request, one without planes or one too short for the flags counts as unflagged and
    // is passed on like any other buffer.
    const bool flagged =
        request && request->PlaneCount() &&
        request->PlaneSize(0) >= sizeof(sAEMetaData::updateFlags) &&
        static_cast<const sAEMetaData*>(request->PlaneAddress(0))->updateFlags != 0;
    // Holds a request only in the wind-down: the mode is already 0, but a machine has not yet
    // returned to idle. During synchronisation itself the request goes to the wrapper.
    if (at && at->input == kExposureInput && at->slot < kPairCameras && m_syncMode == 0 &&
        flagged && (MasterBusy() || SlaveState(at->slot) != SYNC_STATE_IDLE)) {
        // The newest request wins: one still held for this camera is released before its place is
        // taken.
        HeldRequestRelease(at->slot);
        m_records[at->slot].heldRequest = request;
        // Taking the request means taking the whole list, so the buffers that are not kept must be
        // released here.
        for (size_t i = 1; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    CImageCaptureWrapper::BufferProcessor(input, count, buffers, extraBytes, extra);
}

// Called from the exit actions to return a camera to its own exposure control. A held request
// takes precedence; the held exposure is applied only when there is no such request.
void CImageCaptureFennelDualSync::HeldRequestHandBack(size_t slot) {
    if (slot >= kPairCameras || !m_records[slot].heldRequest || !PairCamera(slot)) {
        HeldRequestRelease(slot);
        // Without a request to hand back, an exposure update the pair still held goes to the
        // camera's sensor now: leaving the synchronisation loses none.
        if (CImageCaptureFennelStub* camera = PairCamera(slot);
            camera && camera->HeldExposure().updateFlags) {
            camera->ExposureApply(camera->HeldExposure());
            camera->HeldExposure().updateFlags = 0;
        }
        return;
    }
    CBuffer* list[] = {m_records[slot].heldRequest};
    // The record gives up its pointer before the call, since the buffer passes to the wrapper and
    // must not be released here as well.
    m_records[slot].heldRequest = nullptr;
    // The wrapper's version is named explicitly: this class's own would check the machine states
    // again and could hold the same request once more.
    CImageCaptureWrapper::BufferProcessor(MultiCamInputJoin(slot, kExposureInput), 1, list, 0,
                                          nullptr);
}

// Marks the held exposures as dealt with. During a capture the lead's pending update is kept for
// later. Clearing only the flags leaves the exposure values readable, while `whole` wipes the
// record.
void CImageCaptureFennelDualSync::HeldExposuresAnswered(CImageCaptureFennelStub* lead,
                                                        CImageCaptureFennelStub* follower,
                                                        bool capture, bool whole) {
    for (CImageCaptureFennelStub* camera : {lead, follower}) {
        if (!camera || (capture && camera == lead && camera->HeldExposure().updateFlags))
            continue;
        if (whole)
            camera->HeldExposure() = {};
        else
            camera->HeldExposure().updateFlags = 0;
    }
}

// Clearing the pointer makes a second call do nothing, which the several callers rely on.
void CImageCaptureFennelDualSync::HeldRequestRelease(size_t slot) {
    if (slot >= kPairCameras || !m_records[slot].heldRequest)
        return;
    m_records[slot].heldRequest->Release();
    m_records[slot].heldRequest = nullptr;
}

// ---- What both pairs' machines do alike

namespace {

CImageSensor* PairSensor(const CImageCaptureFennelDualSync& owner, size_t slot) {
    CImageCaptureFennelStub* camera = owner.PairCamera(slot);
    return camera ? camera->ImageSensorGet() : nullptr;
}

}  // namespace

// Turns the marks set by FSMMasterCaptureFrame into frames to run. The length is added to what is
// left, so a request during a capture extends it: 2 remaining and a length of 1 give 3. Several
// capture events before this call count as one, since the mark is a flag.
void CImageCaptureFennelDualSync::CaptureRequestsAdd() {
    for (sSyncRecord& record : m_records)
        if (record.captureRequested) {
            record.remaining += m_captureLength;
            record.captureRequested = 0;
        }
}

// Counts down the master but only reads the slave's count, which FSMSlaveSyncProcessFrame lowers
// itself; lowering it here too would use up two per frame. With 1 remaining the master marks this
// frame as synchronised, and on the next it clears the mark and, in mode 0, posts its exit.
void CImageCaptureFennelDualSync::SyncFramesCount() {
    sSyncRecord& slave = m_records[m_slaveCamera];
    slave.syncFrame = slave.remaining != 0 ? 1 : 0;
    sSyncRecord& master = m_records[m_masterCamera];
    if (master.remaining != 0) {
        master.remaining--;
        master.syncFrame = 1;
    } else {
        master.syncFrame = 0;
        if (m_syncMode == 0)
            PostMaster(SYNC_EVENT_MASTER_EXIT);
    }
}

// Each flag goes to at most one camera and is cleared on the other. The two slots are separate
// arguments, so margin and timing may lie with different cameras.
void CImageCaptureFennelDualSync::PairFlagsSet(size_t margin, size_t timing) {
    for (size_t slot = 0; slot < kPairCameras; slot++)
        if (CImageCaptureFennelStub* camera = PairCamera(slot)) {
            camera->VBlankMarginSet(slot == margin);
            camera->TimingMasterSet(slot == timing);
        }
}

// A camera outside the pair keeps its own margin and timing, so both flags become true again,
// whichever role it had.
void CImageCaptureFennelDualSync::PairFlagsRestore(size_t slot) {
    if (CImageCaptureFennelStub* camera = PairCamera(slot)) {
        camera->VBlankMarginSet(true);
        camera->TimingMasterSet(true);
    }
}

// Both records are marked, so the two cameras receive the same number of extra frames.
int CImageCaptureFennelDualSync::FSMMasterCaptureFrame(void* self) {
    for (sSyncRecord& record : static_cast<CImageCaptureFennelDualSync*>(self)->m_records)
        record.captureRequested = 1;
    return 0;
}

// Clears the first value on both frames and copies the lead's second to the other: a lead of {1,
// 2} leaves {0, 2} on both.
void CImageCaptureFennelDualSync::FlashMarksOutsideFlashFrame(sMetaData& lead, sMetaData& other) {
    lead.flash.frameValues[0] = 0;
    other.flash.frameValues[0] = 0;
    other.flash.frameValues[1] = lead.flash.frameValues[1];
}

uint64_t CImageCaptureFennelDualSync::NowUs() {
    return IspTimeCodeGet() / 6;
}

// Without a sensor the record keeps its previous frame time, but the frame's start is still
// stamped.
int CImageCaptureFennelDualSync::FSMMasterSyncingRising(void* self) {
    auto& owner = *static_cast<CImageCaptureFennelDualSync*>(self);
    owner.m_masterFrameStartUs = NowUs();
    if (CImageSensor* sensor = PairSensor(owner, owner.m_masterCamera))
        owner.m_records[owner.m_masterCamera].frameTime = sensor->FrameTimeGet();
    return 0;
}

// Hands the held exposure back first, then switches the sensor's synchronisation off and restores
// the camera's own timing flags. FSMSlaveSyncExit uses the same order.
int CImageCaptureFennelDualSync::FSMMasterSyncExit(void* self) {
    auto& owner = *static_cast<CImageCaptureFennelDualSync*>(self);
    owner.m_records[owner.m_masterCamera].syncFrame = 0;
    owner.HeldRequestHandBack(owner.m_masterCamera);
    if (CImageSensor* sensor = PairSensor(owner, owner.m_masterCamera))
        sensor->SetSyncMode(kSensorSyncOff);
    owner.PairFlagsRestore(owner.m_masterCamera);
    return 0;
}

int CImageCaptureFennelDualSync::FSMSlaveHWSyncTrigger(void* record) {
    auto& r = *static_cast<sSyncRecord*>(record);
    if (CImageSensor* sensor = PairSensor(*r.owner, r.camera))
        sensor->SetSyncMode(kSensorSyncSlave);
    return 0;
}

// The slave's counterpart of SyncFramesCount. Exit needs both an empty count and mode 0, so
// captured frames still owed are finished after synchronisation is turned off.
int CImageCaptureFennelDualSync::FSMSlaveSyncProcessFrame(void* record) {
    auto& r = *static_cast<sSyncRecord*>(record);
    if (r.remaining != 0) {
        r.remaining--;
        r.syncFrame = 1;
    } else {
        r.syncFrame = 0;
        if (r.owner->SyncMode() == 0)
            r.owner->PostSlave(r.camera, SYNC_EVENT_SLAVE_EXIT);
    }
    return 0;
}

int CImageCaptureFennelDualSync::FSMSlaveSyncingRising(void* record) {
    auto& r = *static_cast<sSyncRecord*>(record);
    if (CImageSensor* sensor = PairSensor(*r.owner, r.camera))
        r.frameTime = sensor->FrameTimeGet();
    // The countdown is shared by the pair, and the test keeps it from going below zero when more
    // slave frames arrive than were counted.
    if (r.owner->m_firstSync > 0)
        r.owner->m_firstSync--;
    r.firstSync = 0;
    return 0;
}

// Acts on the record's own camera rather than the current slave slot, so it restores the right
// camera even if the roles have changed since.
int CImageCaptureFennelDualSync::FSMSlaveSyncExit(void* record) {
    auto& r = *static_cast<sSyncRecord*>(record);
    r.syncFrame = 0;
    r.owner->HeldRequestHandBack(r.camera);
    if (CImageSensor* sensor = PairSensor(*r.owner, r.camera))
        sensor->SetSyncMode(kSensorSyncOff);
    r.owner->PairFlagsRestore(r.camera);
    return 0;
}
