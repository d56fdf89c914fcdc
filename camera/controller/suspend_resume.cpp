// The controller's suspend hook: what it puts to rest before the ISP loses its power, and what it
// restores, in order, when the power comes back. Each step leaves its code in the environment's
// progress register, so that the host can tell where a suspend or a resume stopped.

#include <cstddef>
#include <cstdint>

#include "camera/IspDrivers/CISPBESProcDrv.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/services/CPowerControlService.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr size_t kProgressRegister = 6;
// The capture's sensor property that a resume walks through: the sensor's reset, its power and
// its re-initialisation.
constexpr uint32_t kPropertySensorResume = 0x541;
constexpr uint32_t kSensorResumeReset = 1;
constexpr uint32_t kSensorResumePower = 5;
constexpr uint32_t kSensorResumeInit = 7;
constexpr size_t kSpmiBuses = 3;
constexpr size_t kSmbBuses = 4;
constexpr size_t kLeastFreeHeap = 256 * 1024;

void Progress(uint32_t code) {
    if (CEnvironment::instance)
        CEnvironment::instance->LogToGPR(code, kProgressRegister);
}

void Mark(const char* step) {
    CLogger::Print("%s\n", step);
}

}  // namespace

void CIspController::SuspendWrapper(void* controller, int resume) {
    static_cast<CIspController*>(controller)->SuspendHook(resume);
}

int CIspController::GlobalSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    CLogger::Print("[%s]  CMD = %#04x [%s]\n", c.ChannelsName(), frame->hdr.id, "CISP_CMD_SUSPEND");
    c.m_suspendRequested = true;
    return 0;
}

void CIspController::SuspendHook(int resume) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (resume == 0) {
        // A channel that still streams would lose its sensor and its buffers under it: it stops
        // and is torn down first, its buffers going back to the host.
        if (m_startedMask != 0) {
            m_startMask = m_startedMask;
            StopEvent(this);
        }
        if (m_channels)
            m_channels->Reset();
        Progress(0x5A040100);
        if (CPowerSupply::instance)
            CPowerSupply::instance->TurnOffAllRail();
        Progress(0x5A040200);
        if (configurator) {
            configurator->GpioSuspend();
            configurator->SaveHWRegConfigs();
            for (size_t bus = 0; bus < kSpmiBuses; bus++)
                if (CSpmiController* spmi = configurator->SpmiInstanceGet(bus))
                    spmi->Suspend();
        }
        Progress(0x5A040300);
        // TODO(motion): the motion-data rings are reset here once motion capture exists.
        // TODO(lens): the lens controller of channels 0 to 3 is suspended here.
        Progress(0x5A040400);
        if (CISPBESProcDrv::suspendFunc)
            CISPBESProcDrv::suspendFunc();
        Progress(0x5A040500);
        CLogger::Print("[%s] Destroy Session\n", ChannelsName());
        for (size_t ch = 0; ch < m_config.channelCount; ch++)
            m_channel[ch].capture.multiCam = false;
        Mark("CISP_CMD_SUSPEND_Done");
        const size_t free = _kfxHeapfree();
        CLogger::Print("free heap size=%zu\n", free);
        if (free <= kLeastFreeHeap)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "ASSERT: _kfxHeapfree() > 256*1024 failed\n");
        return;
    }

    if (CConfigDrv::instance)
        CConfigDrv::instance->TimerConfig(true, 2);
    Mark("RESUME_BEGIN");
    if (CConfigDrv::instance)
        CConfigDrv::instance->Reset();
    Progress(0x5A060000);
    Mark("ConfigDrv_Reset_Done");
    for (CPIODMA* dma : {CPIODMA::pInstance, CPIODMA::pInstance2})
        if (dma)
            dma->Init(true);
    Progress(0x5A060100);
    Mark("Piodma_Reset_Done");
    for (size_t bus = 0; configurator && bus < kSmbBuses; bus++)
        if (CSMBusController* smb = configurator->SMBInstanceGet(bus)) {
            smb->Reset();
            smb->SetSMBRegisters(bus, false);
            smb->ErrorCountClear();
        }
    Progress(0x5A060500);
    Mark("SMB_Reset_Done");
    if (configurator) {
        configurator->GpioReset();
        Progress(0x5A0602FF);
        configurator->LoadHWRegConfigs();
        configurator->ResetParams();
    }
    Progress(0x5A0603FF);
    Mark("HWRegConfig_Reload_Done");
    if (TunableManager* tunables = TunableManager::GetInstance()) {
        tunables->ReLoadAllTunables();
        CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
        for (const auto& t : tunables->GetTunableTable(tunables->ModeGet())) {
            if (!image)
                break;
            uint32_t current = 0;
            image->ReadRegValue(t.offset, current);
            image->WriteRegValue(t.offset, (t.value & t.mask) | (current & ~t.mask));
        }
    }
    Progress(0x5A060400);
    Mark("Tunables_Reload_Done");
    for (size_t ch = 0; ch < m_config.channelCount; ch++)
        if (CICBase* capture = Capture(ch))
            capture->PropertyWrite(ch, kPropertySensorResume, kSensorResumeReset);
    if (CLPDP* lpdp = configurator ? configurator->LPDPInstanceGet() : nullptr) {
        lpdp->Reset();
        lpdp->ErrorCountClear();
    }
    Progress(0x5A060600);
    Mark("Sensor_Reset_Done");
    if (CPowerSupply::instance)
        CPowerSupply::instance->Reset();
    Progress(0x5A060700);
    Mark("PowerSupply_Reset_Done");
    for (size_t ch = 0; ch < m_config.channelCount; ch++)
        if (CICBase* capture = Capture(ch)) {
            capture->PropertyWrite(ch, kPropertySensorResume, kSensorResumePower);
            capture->PropertyWrite(ch, kPropertySensorResume, kSensorResumeInit);
        }
    if (CFEStatsDrv::resumeFunc)
        CFEStatsDrv::resumeFunc();
    if (CISPBESProcDrv::resumeFunc)
        CISPBESProcDrv::resumeFunc();
    if (CPowerControlService::instance)
        CPowerControlService::instance->Resume();
    if (m_channels)
        m_channels->Resume();
    Progress(0x5A060800);
    Mark("CISP_CMD_RESUME_Done");
}
