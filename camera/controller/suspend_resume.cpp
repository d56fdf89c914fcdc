// The controller's suspend hook: what it puts to rest before the ISP loses its power, and what it
// restores, in order, when the power comes back. Each step leaves its code in the environment's
// progress register, so that the host can tell where a suspend or a resume stopped.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "camera/IspDrivers/CISPBESProcDrv.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/global_commands.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/motion/CMotionCaptureBase.h"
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

// Each sensor's capture filter resets the device of `type`: its receiver, or the sensor itself.
void SensorDevicesReset(CIspController& c, std::initializer_list<uint32_t> types) {
    for (size_t ch = 0; ch < kCameraChannelCount; ch++)
        // A wrapper's camera has no task of its own: its commands run on the wrapper's task.
        if (CICBase* capture = c.Capture(ch))
            for (uint32_t type : types)
                capture->PropertyWrite(ch, kPropertySensorResume, type);
}

// ---- What goes to rest before the processor sleeps ----------------------------------------------

void RailsOff(CIspController&) {
    if (CPowerSupply::instance)
        CPowerSupply::instance->TurnOffAllRail();
}

void BoardSave(CIspController&) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (!configurator)
        return;
    configurator->GpioSuspend();
    configurator->SaveHWRegConfigs();
    for (size_t bus = 0; bus < kSpmiBuses; bus++)
        if (CSpmiController* spmi = configurator->SpmiInstanceGet(bus))
            spmi->Suspend();
}

// The lens controller serves channels 0 to 3.
constexpr size_t kLensChannels = 4;

void MotionAndLensRest(CIspController& c) {
    // The capture lets its rings go; then the wiring of each endpoint's set goes too, so that a
    // host's set after the resume starts afresh.
    if (CMotionCaptureBase::pInstance) {
        CMotionCaptureBase::pInstance->VGLRingBufferReset();
        global_commands::MotionRingsUnwire(c);
    }
    for (size_t ch = 0; ch < kLensChannels; ch++)
        if (CLensController* lens = c.LensController(ch))
            lens->Suspend(ch);
}

void BackEndScalerSuspend(CIspController&) {
    if (CISPBESProcDrv::suspendFunc)
        CISPBESProcDrv::suspendFunc();
}

// Each step's progress code is written as the step begins.
struct sSuspendStep {
    uint32_t progress;
    void (*run)(CIspController&);
};
constexpr sSuspendStep kSuspendSteps[] = {
    {0x5A040100, &RailsOff},
    {0x5A040200, &BoardSave},
    {0x5A040300, &MotionAndLensRest},
    {0x5A040400, &BackEndScalerSuspend},
};
constexpr uint32_t kSuspendSessionProgress = 0x5A040500;

// ---- What comes back when the power does --------------------------------------------------------

void ConfigDriverReset(CIspController&) {
    if (CConfigDrv::instance)
        CConfigDrv::instance->Reset();
}

void ProgrammedIoReset(CIspController&) {
    for (CPIODMA* dma : {CPIODMA::pInstance, CPIODMA::pInstance2})
        if (dma)
            dma->Init(true);
}

void BusesReset(CIspController&) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    for (size_t bus = 0; configurator && bus < kSmbBuses; bus++)
        if (CSMBusController* smb = configurator->SMBInstanceGet(bus)) {
            smb->Reset();
            smb->SetSMBRegisters(bus, false);
            smb->ErrorCountClear();
        }
}

void RegisterImagesReload(CIspController&) {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance) {
        configurator->GpioReset();
        Progress(0x5A0602FF);
        configurator->LoadHWRegConfigs();
        configurator->ResetParams();
    }
}

// The tunables of the current mode go back into the default register image: each triple's value
// under its mask, the register's other bits kept.
void TunablesReload(CIspController&) {
    TunableManager* tunables = TunableManager::GetInstance();
    if (!tunables)
        return;
    tunables->ReLoadAllTunables();
    CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
    if (!image)
        return;
    for (const auto& t : tunables->GetTunableTable(tunables->ModeGet())) {
        uint32_t current = 0;
        image->ReadRegValue(t.offset, current);
        image->WriteRegValue(t.offset, (t.value & t.mask) | (current & ~t.mask));
    }
}

void SensorReceiversReset(CIspController& c) {
    SensorDevicesReset(c, {kSensorResumeReset});
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (CLPDP* lpdp = configurator ? configurator->LPDPInstanceGet() : nullptr) {
        lpdp->Reset();
        lpdp->ErrorCountClear();
    }
}

void PowerSupplyReset(CIspController&) {
    if (CPowerSupply::instance)
        CPowerSupply::instance->Reset();
}

// Each step's progress code and mark follow it.
struct sResumeStep {
    void (*run)(CIspController&);
    uint32_t progress;
    const char* mark;
};
constexpr sResumeStep kResumeSteps[] = {
    {&ConfigDriverReset, 0x5A060000, "ConfigDrv_Reset_Done"},
    {&ProgrammedIoReset, 0x5A060100, "Piodma_Reset_Done"},
    {&BusesReset, 0x5A060500, "SMB_Reset_Done"},
    {&RegisterImagesReload, 0x5A0603FF, "HWRegConfig_Reload_Done"},
    {&TunablesReload, 0x5A060400, "Tunables_Reload_Done"},
    {&SensorReceiversReset, 0x5A060600, "Sensor_Reset_Done"},
    {&PowerSupplyReset, 0x5A060700, "PowerSupply_Reset_Done"},
};
constexpr uint32_t kResumeDoneProgress = 0x5A060800;

void DriversResume(CIspController& c) {
    SensorDevicesReset(c, {kSensorResumePower, kSensorResumeInit});
    if (CFEStatsDrv::resumeFunc)
        CFEStatsDrv::resumeFunc();
    if (CISPBESProcDrv::resumeFunc)
        CISPBESProcDrv::resumeFunc();
    if (CPowerControlService::instance)
        CPowerControlService::instance->Resume();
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
    // The records traced so far reach the host before the processor sleeps.
    if (CRPCClient::instance)
        CRPCClient::instance->Suspend();
    c.m_suspendRequested = true;
    return 0;
}

void CIspController::SuspendHook(int resume) {
    if (resume == 0) {
        // A channel that still streams would lose its sensor and its buffers under it: it stops
        // and is torn down first, its buffers going back to the host.
        if (m_startedMask != 0) {
            m_startMask = m_startedMask;
            StopEvent(this);
        }
        if (m_channels)
            m_channels->Reset();
        for (const sSuspendStep& step : kSuspendSteps) {
            Progress(step.progress);
            step.run(*this);
        }
        Progress(kSuspendSessionProgress);
        CLogger::Print("[%s] Destroy Session\n", ChannelsName());
        SessionEnd();
        if (CIspRTResourceManager::instance)
            CIspRTResourceManager::instance->DestroySession();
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
    for (const sResumeStep& step : kResumeSteps) {
        step.run(*this);
        Progress(step.progress);
        Mark(step.mark);
    }
    DriversResume(*this);
    if (m_channels)
        m_channels->Resume();
    Progress(kResumeDoneProgress);
    Mark("CISP_CMD_RESUME_Done");
}
