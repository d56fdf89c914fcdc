/*
 * Runs the rear cameras as one group that can stream synchronised, layered on the multi-camera
 * wrapper. Host commands enter at CmdProcessor, which answers the group's own requests and passes
 * the rest to the wrapper; metadata buffers enter at BufferProcessor. The shared state is
 * m_syncMode (0 means each camera runs on its own), the slots of the requested, clock, statistics
 * and hardware-sync masters, and the per-slot group records. A small state machine does the
 * hardware master's part of entering and leaving synchronisation. Exposure results are applied at
 * once when m_syncMode is 0 and otherwise held in m_aeCache until DeferredExposuresApply fans them
 * out to master and slaves.
 */
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/multicam_exposure.h"
#include "camera/capture/multicam_white_balance.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/records/sAWBMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// The rear cameras' channels by slot.
constexpr uint64_t kSlotChannel[] = {0, 1, 4, 5};

// A slave's entry of the master/slave pairing, as the host lays it; three at most.
struct sSlaveEntry {
    uint8_t channel;
    uint8_t reserved1[3];
    uint32_t value;
    uint32_t ratio;
    uint8_t flag;
    uint8_t reserved13[3];
};
// Entries are filled by memcpy straight from the command, so the layout must stay 1 + 3 + 4 + 4 +
// 1 + 3 = 16 bytes.
static_assert(sizeof(sSlaveEntry) == 16);
constexpr size_t kSlaveEntries = 3;

// The board names one statistics master for every camera.
bool StatsMasterMode() {
    // With no configurator the answer is false, so a caller that got true may use
    // CSystemConfigurator::instance without testing it again.
    return CSystemConfigurator::instance &&
           CSystemConfigurator::instance->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE;
}

}  // namespace

CImageCaptureFennelMultiSyncCams::CImageCaptureFennelMultiSyncCams(const char* name,
                                                                   CObject* parent, int priority,
                                                                   uint64_t baseChannel,
                                                                   uint64_t cameraCount)
    : CImageCaptureMultiCamWrapper(name, parent, priority, baseChannel, cameraCount) {
    using C = CImageCaptureFennelMultiSyncCams;
    // The table is static because it holds only member function pointers; the object they act on
    // is handed to Create as the context. Capture-frame and exit have a transition only out of
    // kSynchronised, so both count on a trigger having come first.
    static constexpr sCFSMElem kMaster[] = {
        sCFSMElem::Begin("MASTER"),
        sCFSMElem::State(kNotSynchronised, nullptr, nullptr, nullptr),
        sCFSMElem::Transition(kEvHardwareSyncTrigger, nullptr, kSynchronised, nullptr,
                              &C::FSMMultiSyncHWSyncTrigger),
        sCFSMElem::State(kSynchronised, nullptr, nullptr, nullptr),
        sCFSMElem::Transition(kEvCaptureFrame, nullptr, kSynchronised, nullptr,
                              &C::FSMMultiSyncCaptureFrame),
        sCFSMElem::Transition(kEvExit, nullptr, kNotSynchronised, nullptr, &C::FSMMultiSyncExit),
        sCFSMElem::End(),
    };
    if (CFSM::instance)
        m_fsm = CFSM::instance->Create(kMaster, "MASTER", this, kNotSynchronised, 32, 0, 10);
    // The first synchroniser makes the lens pairs' driver; a later one shares it.
    m_dist = CDistMultiDrv::ms_distMultiDrv;
    if (!m_dist) {
        m_dist = new CDistMultiDrv("DistMultiDrv", this);
        // Ownership is recorded because ms_distMultiDrv is shared: only the instance that created
        // the driver may delete it.
        m_ownsDist = true;
    }
}

CImageCaptureFennelMultiSyncCams::~CImageCaptureFennelMultiSyncCams() {
    // The cameras go first: they hold the interfaces until their end.
    if (Task()) {
        Stop();
        TearDown();
    }
    // Goes over kMaxCameras rather than m_cameraCount; deleting a null slot does nothing. Each
    // pointer is nulled so that no later step can reach a deleted camera.
    for (size_t slot = 0; slot < kMaxCameras; slot++) {
        delete m_cameras[slot];
        m_cameras[slot] = nullptr;
    }
    // A borrowed driver is only forgotten here, as its creator deletes it.
    if (m_ownsDist)
        delete m_dist;
    m_dist = nullptr;
    // The machine holds this object as the context of its handlers, so it has to go before the
    // object does.
    if (m_fsm && CFSM::instance)
        CFSM::instance->Delete(m_fsm);
}

// ---- Synchronisation control
// ---------------------------------------------------------------------

int CImageCaptureFennelMultiSyncCams::SyncState() const {
    // Without a machine or its service the group counts as not synchronised.
    return m_fsm && CFSM::instance ? CFSM::instance->Get(m_fsm) : kNotSynchronised;
}

// Turns a host channel into a slot, or -1. A result of zero or more is below m_cameraCount and has
// a camera behind it, which is why callers index m_cameras and dereference without a further test.
int CImageCaptureFennelMultiSyncCams::SlotOf(uint64_t channel) const {
    const int slot = MapToRCAMId(channel);
    // The same test is made twice so that the refusal does not depend on the log level: this one
    // only decides whether to log.
    if ((slot < 0 || static_cast<uint64_t>(slot) >= m_cameraCount || !m_cameras[slot]) &&
        DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "invalid ch %d in MultiSyncCams",
                       static_cast<int>(channel));
        return -1;
    }
    return slot < 0 || static_cast<uint64_t>(slot) >= m_cameraCount || !m_cameras[slot] ? -1 : slot;
}

// Runs on kEvHardwareSyncTrigger, posted by PropertyWrite after it has stored m_syncMode; the
// handler reads that mode, so the order matters.
int CImageCaptureFennelMultiSyncCams::FSMMultiSyncHWSyncTrigger(void* context) {
    auto& self = *static_cast<CImageCaptureFennelMultiSyncCams*>(context);
    self.m_syncCounter = 0;
    CImageCaptureCore* master =
        self.m_hwSyncMaster >= 0 ? self.m_cameras[self.m_hwSyncMaster] : nullptr;
    // In mode 4 PropertyWrite sets every sensor, this one included, to follow an external sync, so
    // it must not be turned back into a sync source here.
    if (self.m_syncMode != 4 && master && master->m_sensor)
        master->m_sensor->SetSyncMode(kSensorSyncMaster);
    return 0;
}

// One event asks for a frame from every slot, which is how a group capture is requested without
// naming a camera.
int CImageCaptureFennelMultiSyncCams::FSMMultiSyncCaptureFrame(void* context) {
    auto& self = *static_cast<CImageCaptureFennelMultiSyncCams*>(context);
    self.m_captureRequest.fill(true);
    return 0;
}

// Undoes synchronisation for the hardware master alone. PropertyWrite resets the other cameras
// itself before it posts kEvExit, and skips this one.
int CImageCaptureFennelMultiSyncCams::FSMMultiSyncExit(void* context) {
    auto& self = *static_cast<CImageCaptureFennelMultiSyncCams*>(context);
    if (self.m_hwSyncMaster >= 0)
        if (CImageCaptureCore* master = self.m_cameras[self.m_hwSyncMaster]) {
            if (master->m_sensor)
                master->m_sensor->SetSyncMode(kSensorSyncOff);
            master->m_master = true;
            master->m_sync.statsMaster = true;
        }
    // Draining with an empty callback discards the held exposure results, so none computed for the
    // synchronised group is applied after it has ended.
    self.m_aeCache.Drain([](size_t, std::span<const uint8_t>) {});
    return 0;
}

// Hands out the roles after a change of master: the requested master gets ratio 1, the others
// become slaves with their own ratio, and each takes its waiting group record. m_clockMaster is
// only read here; a difference from the requested master is left for others to see in
// m_switchPending.
void CImageCaptureFennelMultiSyncCams::MasterSlaveSwitch() {
    if (m_requestedMaster != m_clockMaster)
        m_switchPending = true;
    CImageCaptureCore* current = m_cameras[m_clockMaster];
    // Raises the pending flag only on a real change and never lowers it, so a repeated call with
    // the same ratio neither restarts nor cancels a change already waiting.
    const auto retarget = [](sICSyncState& s, uint16_t ratio) {
        if (s.targetRatio != ratio)
            s.ratioChangePending = true;
        s.targetRatio = ratio;
    };
    for (size_t k = 0; k < m_cameraCount; k++) {
        CImageCaptureCore* camera = m_cameras[k];
        if (!camera)
            continue;
        sICSyncState& s = camera->m_sync;
        if (k == m_requestedMaster) {
            camera->m_master = true;
            retarget(s, 1);
        } else {
            camera->m_master = false;
            // A configured ratio of 0 means none was set, and 3 is used. For example, a slave
            // configured with 2 gets 1 while the current master's m_rvsyncTime is 0; a later call,
            // once that time is set and nothing is stopping, retargets it to 2 and marks the
            // change pending.
            uint16_t ratio = s.configuredRatio ? s.configuredRatio : 3;
            // A master that has not started yet, or a stop on either side, runs the slave at
            // the master's rate.
            const bool masterWaits = current && current->m_sensor && current->m_rvsyncTime == 0;
            const bool stopping = camera->m_streamingState == kICStreamStopping ||
                                  (current && current->m_streamingState == kICStreamStopping);
            if (masterWaits) {
                m_goCount = 1;
                ratio = 1;
            }
            if (stopping) {
                // Skip state left from a higher ratio is cleared too, or the slave would go on
                // dropping frames while it is meant to run at the master's rate.
                ratio = 1;
                m_slotSync[k].skipping = false;
                m_slotSync[k].skipCountdown = 0;
            }
            retarget(s, ratio);
        }
        s.statsMaster = k == m_statsMaster;
        // A slot without a valid group record keeps the record its camera already has.
        if (m_groupRecord[k].valid)
            s.record = m_groupRecord[k];
    }
}

// Returns 0 when the property was taken, -1 when it was refused, and 1 when it is not handled
// here, in which case CmdProcessor passes it on to the wrapper. A slot of -1 is allowed: group
// properties work without a camera, while those of a single camera refuse it.
int CImageCaptureFennelMultiSyncCams::PropertyWrite(int32_t slot, uint32_t property,
                                                    uint8_t* valueAt) {
    // Copied bytewise because valueAt points into the raw command, where alignment for a 32-bit
    // read is not assured.
    uint32_t value;
    std::memcpy(&value, valueAt, sizeof(value));
    CImageCaptureCore* camera = slot >= 0 ? m_cameras[slot] : nullptr;
    // With true, slaves go to their configured ratio and the clock master stays at 1; with false,
    // every camera returns to 1, since without synchronisation there is no master to divide by.
    const auto retargetAll = [&](bool toConfigured) {
        for (size_t k = 0; k < m_cameraCount; k++)
            if (CImageCaptureCore* c = m_cameras[k]) {
                sICSyncState& s = c->m_sync;
                const uint16_t ratio = !toConfigured || k == m_clockMaster
                                           ? 1
                                           : (s.configuredRatio ? s.configuredRatio : 3);
                if (s.targetRatio != ratio)
                    s.ratioChangePending = true;
                s.targetRatio = ratio;
            }
    };
    switch (property) {
    case 0x0508:
        return camera ? SensorInterfaceChoose(static_cast<size_t>(slot), value) : -1;
    case 0x0509: {
        // Outside synchronisation the camera's own property.
        if (m_syncMode == 0)
            return 1;
        if (!camera)
            return -1;
        // Zero selects the default of 3, and the ratio in effect is written back into the command
        // so that the host can read it there. It takes effect later, when MasterSlaveSwitch or
        // retargetAll copies it into targetRatio.
        const uint32_t ratio = value ? value : 3;
        std::memcpy(valueAt, &ratio, sizeof(ratio));
        camera->m_sync.configuredRatio = static_cast<uint16_t>(ratio);
        return 0;
    }
    case 0x0533: {
        CImageCaptureCore* hw = m_hwSyncMaster >= 0 ? m_cameras[m_hwSyncMaster] : nullptr;
        // The host's values differ from the stored mode: 3 stores 1, 4 stores 4, 2 stores 0 and 1
        // stores 3. The mode is stored before the event is posted because the trigger handler
        // depends on it.
        if (value == 3 || value == 4) {
            m_syncMode = value == 3 ? 1 : 4;
            if (hw && hw->m_sensor && m_fsm)
                CFSM::instance->Post(m_fsm, kEvHardwareSyncTrigger);
            for (size_t k = 0; k < m_cameraCount; k++) {
                CImageCaptureCore* c = m_cameras[k];
                // For value 3 the hardware master is passed over, since the trigger handler makes
                // it the sync source. For value 4 it is included, because all sensors then follow
                // an external source.
                if (c && c->m_sensor && (c != hw || value == 4))
                    c->m_sensor->SetSyncMode(value == 3 ? kSensorSyncSlave
                                                        : kSensorSyncSlaveExternal);
            }
            retargetAll(true);
        } else if (value == 2) {
            m_syncMode = 0;
            for (size_t k = 0; k < m_cameraCount; k++) {
                CImageCaptureCore* c = m_cameras[k];
                // The hardware master is left to the kEvExit handler, which makes the same three
                // changes to it.
                if (c && c->m_sensor && c != hw) {
                    c->m_sensor->SetSyncMode(kSensorSyncOff);
                    c->m_master = true;
                    c->m_sync.statsMaster = true;
                }
            }
            retargetAll(false);
            if (m_fsm)
                CFSM::instance->Post(m_fsm, kEvExit);
        } else if (value == 1) {
            m_syncMode = 3;
            if (m_fsm)
                CFSM::instance->Post(m_fsm, kEvCaptureFrame);
        } else {
            CLogger::Print("wrong value ! \n");
            return -1;
        }
        return 0;
    }
    case 0x0534:
        if (slot < 0)
            return -1;
        // The value is fixed point with 8 fractional bits: 256 gives 1.0 and 384 gives 1.5.
        m_exposureRatio[slot] = static_cast<float>(value) / 256.0f;
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print("ISP_PROPERTY_IC_MASTER_SLAVE_AE_RATIO ch %zu = %f\n",
                           static_cast<size_t>(slot), static_cast<double>(m_exposureRatio[slot]));
        return 0;
    case 0x0535: {
        const int master = SlotOf(value);
        // An unknown channel stores -1, which leaves the group without a hardware master; users of
        // m_hwSyncMaster therefore test for a negative value before indexing.
        m_hwSyncMaster = master;
        return master < 0 ? -1 : 0;
    }
    case 0x0536: {
        // A channel of no camera cannot lead: refused, nothing changed.
        const int master = SlotOf(value);
        if (master < 0)
            return -1;
        m_requestedMaster = static_cast<uint32_t>(master);
        CImageCaptureCore* c = m_cameras[master];
        // The clock master moves at once only if the new camera is not streaming. Otherwise the
        // old one keeps the clock, and m_requestedMaster carries the wish until the switch.
        if (!c->m_sensor || !c->m_sensor->IsStreamingGet())
            m_clockMaster = m_requestedMaster;
        m_statsMaster = m_requestedMaster;
        // In statistics-master mode the board names the statistics master, not the host.
        if (StatsMasterMode()) {
            const int stats =
                SlotOf(static_cast<uint64_t>(CSystemConfigurator::instance->StatsMasterGet()));
            // If the board's channel matches no camera, the requested master set above stays the
            // statistics master.
            if (stats >= 0)
                m_statsMaster = static_cast<uint32_t>(stats);
        }
        // Replayed frames wait for no master frame: the switch is made at once.
        if (std::any_of(m_cameras.begin(), m_cameras.begin() + m_cameraCount,
                        [](const CImageCaptureCore* k) { return k && k->InReplay(); }))
            MasterSlaveSwitch();
        return 0;
    }
    case 0x0538:
        CLogger::Print(
            "ISP_PROPERTY_IC_MASTER_SLAVE_EXP_SPLIT_RATIO deprecated in MultiSyncCams\n");
        m_splitRatio = static_cast<float>(value) / 256.0f;
        return 0;
    case 0x0544:
        if (!camera)
            return -1;
        camera->m_sync.exposureFlag = value != 0;
        return 0;
    case 0x0545: {
        // Outside statistics-master mode the value's group master holds the statistics.
        const int master = StatsMasterMode() ? SlotOf(value)
                                             : SlotOf(CSystemConfigurator::MasterChannelGet(value));
        if (master < 0)
            return -1;
        m_statsMaster = static_cast<uint32_t>(master);
        return 0;
    }
    case 0x05A6:
        // Zero is widened to 0xFF, so a write leaves at least one override bit set; the mask
        // returns to 0 on a capture stop.
        m_ratioOverrideMask = value ? value : 0xFF;
        return 0;
    default:
        return 1;  // not the synchroniser's
    }
}

// Finds the lowest frame-rate cap among the camera in this slot and the cameras of the configured
// session. Caps of 7680 and 15360 give 7680. A result of 0 means that no camera stated a cap.
uint32_t CImageCaptureFennelMultiSyncCams::SessionFrameRateLimit(size_t slot) const {
    const uint32_t session =
        CSystemConfigurator::instance
            ? CSystemConfigurator::instance->SysConfigGet()->multiCameraChannels
            : 0;
    uint32_t limit = 0;
    for (size_t k = 0; k < m_cameraCount; k++) {
        const CImageCaptureCore* camera = m_cameras[k];
        // The slot's own camera counts even when the session mask lacks its bit. The test for a
        // channel below 32 comes before the shift, since shifting a 32-bit value by 32 or more is
        // undefined.
        if (!camera || !camera->m_sensor ||
            (k != slot && !(camera->Channel() < 32 && (session >> camera->Channel()) & 1)))
            continue;
        const sCImageSensorConfig* config = camera->m_sensor->ConfigGet(camera->m_configIndex);
        if (config && config->maxFrameRate)
            limit = limit ? std::min<uint32_t>(limit, config->maxFrameRate) : config->maxFrameRate;
    }
    return limit;
}

// Lowers the hardware master's frame rate until the slowest slave of the session can keep up.
// CmdProcessor calls it before it forwards the master's capture start, so the start already sees
// the lowered rate. It never raises the rate.
void CImageCaptureFennelMultiSyncCams::AdjustClockMasterFrameRate() {
    CImageCaptureCore* master =
        m_hwSyncMaster >= 0 && static_cast<uint64_t>(m_hwSyncMaster) < m_cameraCount
            ? m_cameras[m_hwSyncMaster]
            : nullptr;
    if (!master || !master->m_frameRate)
        return;
    const uint32_t session =
        CSystemConfigurator::instance
            ? CSystemConfigurator::instance->SysConfigGet()->multiCameraChannels
            : 0;
    uint32_t rate = master->m_frameRate;
    for (size_t k = 0; k < m_cameraCount; k++) {
        const CImageCaptureCore* camera = m_cameras[k];
        if (camera == master || !camera || !camera->m_sensor || camera->Channel() >= 32 ||
            !((session >> camera->Channel()) & 1))
            continue;
        const CImageSensor& sensor = *camera->m_sensor;
        const float shortest =
            sensor.MinFrameTimeGet() +
            sensor.LineTimeGet() * static_cast<float>(sensor.FrameSizeQuery(3, true));
        // Converts a frame time to the rate's units: 256000000 / 40000 = 6400, which is 25 x 256,
        // so a time in microseconds gives frames per second in steps of 1/256. A slave with no
        // known frame time is ignored, which also avoids dividing by zero.
        if (shortest > 0)
            rate = std::min(rate, static_cast<uint32_t>(256000000.0f / shortest));
    }
    master->m_frameRate = rate;
}

// Works in two passes: every channel and the count are checked before the first member is written,
// so a refused command leaves the old pairing whole. The pointer is to the start of the command,
// and the caller has already checked that it is long enough.
int CImageCaptureFennelMultiSyncCams::MasterSlaveParamsSet(const uint8_t* p) {
    sICCmdMasterSlaveParamsSet r;
    std::memcpy(&r, p + kICCmdFieldsOffset, sizeof(r));
    const sCICMasterFields fields = MasterFieldsOf(r.master);
    const uint8_t masterChannel = fields.previewMaster;
    const uint8_t count = r.slaveCount;
    // The host names the cameras: a master or a slave of no camera, or more slaves than the
    // record holds, are refused with nothing changed.
    const int master = SlotOf(masterChannel);
    // Unless the host names a separate statistics master, the master holds both roles.
    const int stats = fields.statsMode ? SlotOf(fields.statsMaster) : master;
    if (master < 0 || stats < 0 || count > kSlaveEntries)
        return -1;
    sSlaveEntry entries[kSlaveEntries];
    static_assert(sizeof(entries) <= sizeof(r.slaves));
    std::memcpy(entries, r.slaves, sizeof(entries));
    int slaves[kSlaveEntries] = {};
    // Slots are resolved here and kept, so that the second pass cannot fail halfway.
    for (uint8_t i = 0; i < count; i++)
        if ((slaves[i] = SlotOf(entries[i].channel)) < 0)
            return -1;
    m_requestedMaster = static_cast<uint32_t>(master);
    CImageCaptureCore* lead = m_cameras[master];
    const bool leadStreams = lead->m_sensor && lead->m_sensor->IsStreamingGet();
    if (!leadStreams)
        m_clockMaster = m_requestedMaster;
    m_statsMaster = static_cast<uint32_t>(stats);
    sMasterSlaveRecord record{};
    record.valid = 1;
    record.flag = 1;
    // The count includes the master: two slaves give 3.
    record.count = static_cast<uint16_t>(count + 1);
    record.masterChannel = masterChannel;
    for (uint8_t i = 0; i < count; i++) {
        record.slaves[i].channel = entries[i].channel;
        record.slaves[i].value = entries[i].value;
        // Ratios are stored even while the master streams, because they are only a setting;
        // targetRatio follows at the next retarget.
        m_cameras[slaves[i]]->m_sync.configuredRatio = static_cast<uint16_t>(entries[i].ratio);
    }
    // The master takes its record at once, streaming or not. The copy in m_groupRecord lets
    // MasterSlaveSwitch hand it out again.
    lead->m_sync.record = record;
    m_groupRecord[master] = record;
    // A slave takes its record now when the master has not started; otherwise at the master
    // switch of the master's next frame start.
    for (uint8_t i = 0; i < count; i++) {
        // Each slave gets the whole group's record, with only the flag replaced by its own.
        sMasterSlaveRecord slave = record;
        slave.flag = entries[i].flag;
        m_groupRecord[slaves[i]] = slave;
        if (!leadStreams)
            m_cameras[slaves[i]]->m_sync.record = slave;
    }
    return 0;
}

// A case that returns has answered the command here; one that breaks has only prepared group
// state, and the wrapper then carries the command out. Preparation for a capture start therefore
// happens before the camera starts.
unsigned long CImageCaptureFennelMultiSyncCams::CmdProcessor(unsigned long id, unsigned long bytes,
                                                             unsigned long capacity, void* params) {
    const auto result = [](int status) {
        return static_cast<unsigned long>(static_cast<long>(status));
    };
    auto* p = static_cast<uint8_t*>(params);
    // The channel is read from the first bytes, so anything too short to hold it goes to the
    // wrapper unread.
    if (!p || bytes < sizeof(sICCmdArgs::channel))
        return CImageCaptureMultiCamWrapper::CmdProcessor(id, bytes, capacity, params);
    uint64_t channel;
    std::memcpy(&channel, p, sizeof(channel));
    // The first word of the command's fields: a property's id, the capture-now option.
    constexpr size_t kFirstWordEnd = kICCmdFieldsOffset + sizeof(uint32_t);
    constexpr size_t kSecondWordEnd = kFirstWordEnd + sizeof(uint32_t);
    uint8_t* const fieldsAt = p + kICCmdFieldsOffset;
    static_assert(offsetof(sICCmdProperty, value) == sizeof(uint32_t) &&
                  offsetof(sICCmdCaptureNow, options) == 0);
    uint32_t property = 0;
    if (bytes >= kFirstWordEnd)
        std::memcpy(&property, fieldsAt, sizeof(property));
    // A capture-now request for the whole synchronised group names no camera: its channel is
    // negative, and only option 1 asks for the frame.
    if (static_cast<int32_t>(id) == kICCmdCaptureNow && static_cast<int64_t>(channel) < 0) {
        if (bytes >= kFirstWordEnd && property == 1 && m_fsm)
            CFSM::instance->Post(m_fsm, kEvCaptureFrame);
        return 0;
    }
    const int slot = MapToRCAMId(channel);
    // Unlike SlotOf this logs nothing, since an unknown channel may still be the wrapper's
    // business. The cases below index by slot only when known is true or after a check of their
    // own.
    const bool known = slot >= 0 && static_cast<uint64_t>(slot) < m_cameraCount && m_cameras[slot];
    switch (static_cast<int32_t>(id)) {
    case kICCmdCaptureStart:
        if (known) {
            // In a synchronised group the limit is computed afresh at each start from the whole
            // session.
            if (m_syncMode != 0)
                m_frameRateLimit = SessionFrameRateLimit(static_cast<size_t>(slot));
            m_inCapture[slot] = true;
            if (slot == m_hwSyncMaster)
                AdjustClockMasterFrameRate();
            DistortionCaptureStart(static_cast<size_t>(slot));
        }
        break;
    case kICCmdCaptureStop:
        // A stop ends the host's exposure-ratio overrides and the camera's waiting zoom.
        m_ratioOverrideMask = 0;
        if (known) {
            m_zoomPending[slot] = 0;
            m_inCapture[slot] = false;
            // The shared limit and the last lens pair are cleared only when the last capturing
            // camera stops; earlier, the remaining cameras still depend on them.
            if (std::none_of(m_inCapture.begin(), m_inCapture.end(), [](bool b) { return b; })) {
                m_frameRateLimit = 0;
                m_lastDistPair = kDistInvalid;
            }
        }
        break;
    case kICCmdConfigurationSet: {
        // Forwarded first, because the code below reads back m_configIndex and the sensor's
        // configuration, which this command may change.
        const unsigned long status =
            CImageCaptureMultiCamWrapper::CmdProcessor(id, bytes, capacity, params);
        if (known) {
            const CImageCaptureCore& camera = *m_cameras[slot];
            const sCImageSensorConfig* config =
                camera.m_sensor ? camera.m_sensor->ConfigGet(camera.m_configIndex) : nullptr;
            // Unsynchronised cameras are configured one by one, so the limit is narrowed with each
            // of them: caps of 15360 and then 7680 leave 7680. It does not rise again until it is
            // cleared.
            if (m_syncMode == 0 && config && config->maxFrameRate)
                m_frameRateLimit = m_frameRateLimit
                                       ? std::min<uint32_t>(m_frameRateLimit, config->maxFrameRate)
                                       : config->maxFrameRate;
            DistortionSensorSize(static_cast<size_t>(slot));
        }
        return status;
    }
    case kICCmdDistortionInfoGet: {
        sICCmdDistortionInfoGet r;
        // SlotOf logs a bad channel and maps it in the same way as above, so once it succeeds slot
        // is a valid index.
        if (bytes < kICCmdFieldsOffset + sizeof(r) || SlotOf(channel) < 0)
            return result(-1);
        std::memcpy(&r, fieldsAt, sizeof(r));
        return result(GetDistortionInfo(static_cast<size_t>(slot), r.info));
    }
    case kICCmdDistortionDataGet: {
        sICCmdDistortionDataGet r;
        if (bytes < kICCmdFieldsOffset + sizeof(r) || SlotOf(channel) < 0)
            return result(-1);
        std::memcpy(&r, fieldsAt, sizeof(r));
        return result(GetDistortionData(static_cast<size_t>(slot), r.data));
    }
    case kICCmdPropertyWrite: {
        if (bytes < kSecondWordEnd)
            break;
        // A slot past the camera count becomes -1, so PropertyWrite never indexes beyond the
        // cameras; it may still find the slot empty.
        const int status = PropertyWrite(slot < static_cast<int>(m_cameraCount) ? slot : -1,
                                         property, fieldsAt + offsetof(sICCmdProperty, value));
        if (status <= 0)
            return result(status);
        break;
    }
    case kICCmdPropertyRead:
        // Reads give the stored state: the internal mode, so 1 after a write of 3, and the slot of
        // the current clock master, which can lag behind a requested one.
        if (bytes >= kSecondWordEnd && (property == 0x0533 || property == 0x0536)) {
            const uint32_t value = property == 0x0533 ? m_syncMode : m_clockMaster;
            std::memcpy(fieldsAt + offsetof(sICCmdProperty, value), &value, sizeof(value));
            return 0;
        }
        break;
    // All three entries, 48 bytes, must be present even when fewer slaves are named, because
    // MasterSlaveParamsSet copies the full array before it looks at the count.
    case kICCmdMasterSlaveParamsSet:
        // The master's half, the count and the slaves' entries.
        return result(bytes >= kICCmdFieldsOffset + offsetof(sICCmdMasterSlaveParamsSet, slaves) +
                                   sizeof(sSlaveEntry[kSlaveEntries])
                          ? MasterSlaveParamsSet(p)
                          : -1);
    default:
        break;
    }
    return CImageCaptureMultiCamWrapper::CmdProcessor(id, bytes, capacity, params);
}

// Channels are not contiguous: slot 2 is channel 4. The table has four entries, so m_cameraCount
// must not exceed 4.
int CImageCaptureFennelMultiSyncCams::InstallDevices() {
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        InstallCamera(slot, kSlotChannel[slot],
                      [](CImageCaptureMultiCamWrapper& owner, const char* name,
                         uint64_t channel) -> CImageCaptureCore* {
                          return new CImageCaptureCoreFennel(name, &owner, kCameraPriority, channel,
                                                             &owner, false);
                      });
    return 0;
}

bool CImageCaptureFennelMultiSyncCams::SensorStreams(size_t slot) const {
    const CImageCaptureCore* camera = Camera(slot);
    return camera && camera->m_sensor && camera->m_sensor->IsStreamingGet();
}

// The counterpart of SlotOf for channels listed in exposure results, which are taken relative to
// m_baseChannel: with a base of 4, channel 6 is looked up as 2. A channel below the base is
// refused before the subtraction, which would wrap around as unsigned.
int CImageCaptureFennelMultiSyncCams::ListedSlot(uint64_t channel) const {
    const int slot = channel >= m_baseChannel ? MapToRCAMId(channel - m_baseChannel) : -1;
    if (slot < 0 || static_cast<size_t>(slot) >= m_cameraCount || !m_cameras[slot]) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "invalid ch %d in MultiSyncCams",
                           static_cast<int>(channel));
        return -1;
    }
    return slot;
}

// Applies one result to its master and then to each slave by one of three routes: single
// exposures, a multi-camera bracket, or a bracket list per slave. The result must not be m_working
// itself, because that buffer is overwritten for each slave while the slave lists are still being
// read from the result.
void CImageCaptureFennelMultiSyncCams::MultiAeControl(size_t slot, const sAEMetaDataExt& result) {
    CImageCaptureCore& master = CameraOf(slot);
    const std::span<const sAESlaveExposure> slaves = SlaveExposureList(result);
    for (const sAESlaveExposure& entry : slaves) {
        const int s = ListedSlot(entry.channel);
        if (s < 0)
            continue;
        const CImageCaptureCore& camera = *m_cameras[s];
        // This loop only reports slaves that are starting and have seen no frame yet; it changes
        // no exposure.
        if (camera.m_sensor && camera.m_streamingState == kICStreamStarting &&
            camera.m_rvsyncFrameNumber < 0) {
            CLogger::Print("%s: Slave channel starting, received AE updates from ch %u\n", Name(),
                           static_cast<unsigned>(master.Channel()));
            CLogger::Print("%s: AE# %u, request 0x%x, bkt %d\n", Name(),
                           static_cast<unsigned>(result.updateNumber),
                           static_cast<unsigned>(result.updateFlags),
                           static_cast<int>(result.bracketingActive));
        }
    }
    master.AeControl(result, &result);
    if (result.bracketingActive == 0) {
        // A plain result or a sequence: each slave takes it with its own exposure in place.
        for (const sAESlaveExposure& entry : slaves) {
            const int s = ListedSlot(entry.channel);
            // The master already has the result, and a slave that is not streaming or has had no
            // frame yet is left out.
            if (s < 0 || static_cast<size_t>(s) == slot || !SensorStreams(static_cast<size_t>(s)) ||
                m_cameras[s]->m_rvsyncFrameNumber < 0)
                continue;
            // Starts from the master's result again for each slave, so that one slave's exposure
            // cannot leak into the next.
            m_working = result;
            SlaveExposureApply(m_working, entry);
            m_cameras[s]->AeControl(m_working, &m_working);
        }
        return;
    }
    if (result.bracketingMode == eAEBracketingMode::MultiChannelUnified) {
        // Every camera of a multi-camera bracket finds its own record in the result.
        const sAEMultiChannelBrackets& multi = result.table.multi;
        // The count comes with the metadata, so it is clamped to the size of the channel table.
        const size_t cameras = std::min<size_t>(multi.channelCount, kAEMaxBracketChannels);
        for (size_t i = 0; i < cameras; i++) {
            const int s = ListedSlot(multi.channels[i].channel);
            if (s < 0 || static_cast<size_t>(s) == slot || !SensorStreams(static_cast<size_t>(s)))
                continue;
            m_working = result;
            m_cameras[s]->AeControl(m_working, &m_working);
        }
        return;
    }
    // Otherwise each slave's list of bracket exposures takes the place of the master's.
    for (size_t k = 0; k < slaves.size(); k++) {
        // The first entry's channel names the slave for the whole list.
        const std::span<const sAESlaveExposure, kAEMaxBrackets> list = SlaveBracketList(result, k);
        const int s = ListedSlot(list[0].channel);
        if (s < 0 || static_cast<size_t>(s) == slot || !SensorStreams(static_cast<size_t>(s)))
            continue;
        m_working = result;
        SlaveBracketApply(m_working, list);
        m_cameras[s]->AeControl(m_working, &m_working);
    }
}

// Replays the results that ExposureReceived held back, each with the slot it arrived on.
void CImageCaptureFennelMultiSyncCams::DeferredExposuresApply() {
    m_aeCache.Drain([this](size_t slot, std::span<const uint8_t> bytes) {
        // Zeroed first, so that a result shorter than the structure leaves no fields from the
        // previous one.
        std::memset(&m_working, 0, sizeof m_working);
        std::memcpy(&m_working, bytes.data(), std::min(bytes.size(), sizeof m_working));
        // A separate copy is needed because MultiAeControl reuses m_working for every slave.
        const sAEMetaDataExt held = m_working;
        MultiAeControl(slot, held);
    });
}

// Applies the result to its own camera when unsynchronised and otherwise only queues it. A buffer
// too small for the basic record is ignored; releasing the buffers is left to BufferProcessor.
void CImageCaptureFennelMultiSyncCams::ExposureReceived(size_t slot, CBuffer* buffer) {
    if (!buffer || buffer->PlaneSize(0) < sizeof(sAEMetaData))
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer->PlaneAddress(0));
    const size_t size = std::min<size_t>(buffer->PlaneSize(0), CMultiCamAECache::kResultBytes);
    if (m_syncMode == 0) {
        // A full result carries the lists that a sequence takes its exposures from. A colour
        // camera's record ends before the illumination lists, which it never fills: its
        // brackets are in the lists it holds, and it lights none of them.
        std::memset(&m_working, 0, sizeof m_working);
        std::memcpy(&m_working, bytes, std::min<size_t>(buffer->PlaneSize(0), sizeof m_working));
        constexpr size_t kWithoutIllumination =
            sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);
        // The lists are passed on only if the buffer really held them: either a full result, or an
        // active bracket that reaches up to the illumination part. Otherwise the camera gets null
        // rather than zeroed lists.
        const bool lists =
            buffer->PlaneSize(0) >= sizeof m_working ||
            (m_working.bracketingActive && buffer->PlaneSize(0) >= kWithoutIllumination);
        CameraOf(slot).AeControl(m_working, lists ? &m_working : nullptr);
        return;
    }
    if (m_aeCache.Defer(slot, std::span<const uint8_t>(bytes, size)) != 0 &&
        DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AE cache pool is empty, drop AE update");
}

// Spreads the statistics master's white balance over the group. Results from any other camera are
// dropped here, though BufferProcessor still forwards their buffers to the wrapper.
void CImageCaptureFennelMultiSyncCams::WhiteBalanceReceived(size_t slot, CBuffer* buffer) {
    if (!buffer || buffer->PlaneSize(0) < sizeof(sAWBMetaData))
        return;
    const CImageCaptureCore& source = CameraOf(slot);
    const size_t masterChannel =
        StatsMasterMode() ? static_cast<size_t>(CSystemConfigurator::instance->StatsMasterGet())
                          : CSystemConfigurator::MasterChannelGet(source.Channel());
    if (source.Channel() != masterChannel)
        return;
    const auto* result = static_cast<const sAWBMetaData*>(buffer->PlaneAddress(0));
    // The master's white balance under the flash ends that step on every streaming camera.
    if (result->done)
        for (size_t s = 0; s < m_cameraCount; s++)
            if (SensorStreams(s))
                m_cameras[s]->SignalFlashAWBDone(true);
    for (size_t s = 0; s < m_cameraCount; s++) {
        CImageCaptureCore* camera = m_cameras[s];
        // The gains table is indexed by channel, not by slot, hence the bound on the channel. The
        // sending camera is skipped because the entries are meant for slaves.
        if (s == slot || !camera || !camera->m_sensor || camera->Channel() >= kCameraChannelCount)
            continue;
        const sSlaveCameraAWBParam& param = result->slaves[camera->Channel()];
        if (param.valid)
            camera->SlaveAWBGainUpdate(param);
    }
}

void CImageCaptureFennelMultiSyncCams::StatsReleased(CBuffer* buffer) {
    // Equality is refused too: reading the byte at index n takes at least n + 1 bytes.
    if (!buffer || buffer->PlaneSize(0) <= kStatsFlashFocusByte)
        return;
    const uint8_t focus =
        static_cast<const uint8_t*>(buffer->PlaneAddress(0))[kStatsFlashFocusByte];
    if (!focus)
        return;
    // One camera's report ends the flash focus step on every streaming camera, whichever camera
    // the statistics came from.
    for (size_t s = 0; s < m_cameraCount; s++)
        if (SensorStreams(s))
            m_cameras[s]->SignalFlashAFDone(focus != 0);
}

// Exposure buffers end here and are released after use. The other inputs are only looked at and
// then passed on with their buffers, so they must not be released here. Only the first buffer of a
// call is read.
void CImageCaptureFennelMultiSyncCams::BufferProcessor(size_t input, size_t count,
                                                       CBuffer** buffers, size_t extraBytes,
                                                       void* extra) {
    const auto at = MultiCamInputSplit(input);
    KFX_ASSERT(at && at->slot < m_cameraCount);
    if (at->input == kExposureInput) {
        ExposureReceived(at->slot, count ? buffers[0] : nullptr);
        // Every buffer is released, including those that were not read or were refused as too
        // small; otherwise they would not return to their owner.
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    if (at->input == kWhiteBalanceInput)
        WhiteBalanceReceived(at->slot, count ? buffers[0] : nullptr);
    if (at->input == kStatsReleaseInput)
        StatsReleased(count ? buffers[0] : nullptr);
    CImageCaptureMultiCamWrapper::BufferProcessor(input, count, buffers, extraBytes, extra);
}
