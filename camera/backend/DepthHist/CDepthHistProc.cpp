#include "camera/backend/DepthHist/CDepthHistProc.h"

#include <cstring>

#include "camera/abi/tof_projector_compliance.h"
#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 1792;
constexpr size_t kFrameSource = 0;
constexpr size_t kHistogramPool = 0;
constexpr size_t kHistogramConsumer = 0;
// The rails that the sensor and the projector need for their readings.
constexpr ePowerRail kSensorRail = POWER_RAIL_SENSOR;
constexpr ePowerRail kProjectorRail = POWER_RAIL_STROBE;
constexpr ePowerRail kChannelRail = POWER_RAIL_ALL;
constexpr int kTraceLevel = 30;

}  // namespace

constexpr kfx::CommandTable<CDepthHistProc, 10> CDepthHistProc::kCommands{{
    kfx::Handle<&CDepthHistProc::CmdReset>(algo_cmd::kReset),
    kfx::Handle<&CDepthHistProc::CmdUpdateSuspend>(algo_cmd::kUpdateSuspend),
    kfx::Handle<&CDepthHistProc::CmdUpdateResume>(algo_cmd::kUpdateResume),
    kfx::Handle<&CDepthHistProc::CmdPropertyWrite>(algo_cmd::kPropertyWrite),
    kfx::Handle<&CDepthHistProc::CmdPropertyRead>(algo_cmd::kPropertyRead),
    kfx::Handle<&CDepthHistProc::CmdEnableSet>(dhp_cmd::kEnableSet),
    kfx::Handle<&CDepthHistProc::CmdEnableGet>(dhp_cmd::kEnableGet),
    kfx::Handle<&CDepthHistProc::CmdTaskPrioritySet>(dhp_cmd::kTaskPrioritySet),
    kfx::Handle<&CDepthHistProc::CmdTofProjectorComplianceGet>(dhp_cmd::kTofProjectorComplianceGet),
    kfx::Handle<&CDepthHistProc::CmdSetupDevice>(dhp_cmd::kSetupDevice),
}};

CDepthHistProc::CDepthHistProc(const char* name, CObject* parent, int priority)
    : CAFilterBase(name, parent, priority, 1, 1, 1) {
    Initialization();
    m_valid = Spawn(kStackBytes, 0, nullptr) == 0 && Setup() == 0;
}

void CDepthHistProc::Info() const {
    CAFilterBase::Info();
    if (InfoOutputter out = InfoOut())
        out("  enabled %d\n", dhpEnabled ? 1 : 0);
}

bool CDepthHistProc::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

unsigned long CDepthHistProc::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                     void* params) {
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

int CDepthHistProc::EnableSet(bool enable, bool immediate) {
    return kfx::Call(*this, dhp_cmd::kEnableSet, sDhpEnableCmd{immediate, enable});
}

int CDepthHistProc::TofProjectorComplianceGet(uint64_t channel,
                                              sCIspTofProjectorCompliance* record) {
    if (!record || (channel & 0xFF) == 0)
        return kAlgoCmdRefused;
    return kfx::Call(*this, dhp_cmd::kTofProjectorComplianceGet,
                     sDhpComplianceCmd{channel, 1, record});
}

int CDepthHistProc::SetupDeviceByChannel(uint32_t channel, CTOFSensor* tof, CStrobeDriver* strobe) {
    if ((channel & 0xFF) == 0)
        return kAlgoCmdRefused;
    return kfx::Call(*this, dhp_cmd::kSetupDevice, sDhpSetupDeviceCmd{channel, 1, tof, strobe});
}

void CDepthHistProc::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t, void*) {
    if (input == kFrameSource && dhpEnabled) {
        const CBuffer* third = count > 2 && buffers ? buffers[2] : nullptr;
        KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "", "DHP %s buffers received %p\n", Name(),
                    third ? third->PlaneAddress(0) : nullptr);
        CBufferPool* pool = Pool(kHistogramPool);
        if (CBuffer* out = pool ? pool->Get(kfx::os::kNoWait) : nullptr) {
            out->PayloadSet(0, out->PlaneSize(0));
            out->WriteBack();
            kfxMsg msg{};
            msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            msg.body.list.count = 1;
            msg.body.list.buffers[0] = out;
            Deliver(kHistogramConsumer, &msg, 0);
            out->Release();
        }
    }
    for (size_t i = 0; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
}

int CDepthHistProc::CmdUpdateSuspend(const sAlgoCmd&) {
    dhpSuspended = true;
    return 0;
}

int CDepthHistProc::CmdUpdateResume(const sAlgoCmd&) {
    dhpSuspended = false;
    return 0;
}

int CDepthHistProc::CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply) {
    *reply = p;
    return 0;
}

int CDepthHistProc::CmdEnableSet(const sDhpEnableCmd& p) {
    dhpEnabled = p.enable != 0;
    return 0;
}

int CDepthHistProc::CmdEnableGet(const sAlgoCmd& p, sDhpEnableCmd* reply) {
    *reply = {p.immediate, static_cast<uint8_t>(dhpEnabled ? 1 : 0)};
    return 0;
}

int CDepthHistProc::CmdTaskPrioritySet(const sDhpPriorityCmd& p) {
    kfx::os::TaskPrioritySet(0, static_cast<int>(p.priority));
    return 0;
}

int CDepthHistProc::CmdSetupDevice(const sDhpSetupDeviceCmd& p) {
    sensor = p.sensor;
    projector = p.projector;
    return 0;
}

int CDepthHistProc::CmdTofProjectorComplianceGet(const sDhpComplianceCmd& p) {
    sCIspTofProjectorCompliance* r = p.record;
    if (!r)
        return kAlgoCmdRefused;
    std::memset(r, 0, sizeof *r);
    const size_t channel = static_cast<size_t>(p.channel);
    if (sensor && sensor->CompliancePresentGet()) {
        float count = 0;
        sensor->MiscOutputParamGet(static_cast<eTofOutputParam>(0), &count, sizeof count);
        // The sensor gives the length of its third reading: it may take no more than its field.
        const float room = sCIspTofProjectorCompliance::kSensorDataBytes;
        const auto bytes = static_cast<uint8_t>(count > 0 ? (count < room ? count : room) : 0);
        r->sensorParam2Bytes = bytes;
        float word = 0;
        sensor->MiscOutputParamGet(static_cast<eTofOutputParam>(1), &word, sizeof word);
        std::memcpy(&r->sensorParam1, &word, sizeof word);
        float data[sCIspTofProjectorCompliance::kSensorDataBytes / sizeof(float)] = {};
        if (bytes)
            sensor->MiscOutputParamGet(static_cast<eTofOutputParam>(2), data, bytes);
        std::memcpy(r->sensorParam2, data, bytes);
    } else {
        r->sensorParam2Bytes = 4;
    }
    // A channel not wholly powered gets its sensor's and projector's rails for the reading; each
    // is turned off afterwards only if it was off before, so a running channel keeps its rails.
    CPowerSupply* supply = CPowerSupply::instance;
    const bool powering = supply && !supply->IsPowerOn(channel, kChannelRail);
    bool sensorWasOn = true;
    bool projectorWasOn = true;
    if (powering) {
        supply->TurnOnRailTemporarily(&sensorWasOn, channel, kSensorRail);
        supply->TurnOnRailTemporarily(&projectorWasOn, channel, kProjectorRail);
    }
    if (sensor)
        r->sensorTemperature = sensor->SensorTemperatureReadGet();
    if (projector)
        projector->TofGetProjectorCompliance(r);
    if (supply) {
        uint32_t value = 0;
        if (supply->MiscOutputParamGet(0, &value))
            std::memcpy(r->supplyParam0, &value, sizeof r->supplyParam0);
        value = 0;
        if (supply->MiscOutputParamGet(2, &value))
            r->supplyParam2 = static_cast<uint8_t>(value);
        value = 0;
        if (supply->MiscOutputParamGet(1, &value))
            r->supplyParam1 = static_cast<uint8_t>(value);
    }
    if (powering) {
        supply->RestoreTemporaryRailState(sensorWasOn, channel, kSensorRail);
        supply->RestoreTemporaryRailState(projectorWasOn, channel, kProjectorRail);
    }
    return 0;
}
