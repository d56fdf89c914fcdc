#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"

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
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// The rear cameras' channels by slot.
constexpr uint64_t kSlotChannel[] = {0, 1, 4, 5};

}  // namespace

CImageCaptureFennelMultiSyncCams::CImageCaptureFennelMultiSyncCams(const char* name,
                                                                   CObject* parent, int priority,
                                                                   uint64_t baseChannel,
                                                                   uint64_t cameraCount)
    : CImageCaptureMultiCamWrapper(name, parent, priority, baseChannel, cameraCount) {}

CImageCaptureFennelMultiSyncCams::~CImageCaptureFennelMultiSyncCams() {
    // The cameras go first: they hold the interfaces until their end.
    if (Task()) {
        Stop();
        TearDown();
    }
    for (size_t slot = 0; slot < kMaxCameras; slot++) {
        delete m_cameras[slot];
        m_cameras[slot] = nullptr;
        delete m_sifs[slot];
        delete m_mipis[slot];
    }
}

void CImageCaptureFennelMultiSyncCams::SelectSifInterface(size_t slot, int32_t index) {
    KFX_ASSERT(slot < kMaxCameras);
    delete m_sifs[slot];
    m_sifs[slot] = nullptr;
    const auto bases = MultiCamSifBases(m_baseChannel + slot, index);
    if (bases) {
        char name[32];
        std::snprintf(name, sizeof name, "%sSensorCtrl", Name());
        m_sifs[slot] = new CSensorInterfaceFennel(name, this, bases->first, bases->second);
    }
    m_interfaces[slot].sensorInterface = m_sifs[slot];
    m_interfaces[slot].outputDma = m_sifs[slot] ? m_sifs[slot]->OutputDMAGet() : nullptr;
}

void CImageCaptureFennelMultiSyncCams::SelectMIPIInterface(size_t slot, int32_t index) {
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

int CImageCaptureFennelMultiSyncCams::InstallDevices() {
    CSystemConfigurator* board = CSystemConfigurator::instance;
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        const uint64_t channel = kSlotChannel[slot];
        const sConnectivity* wiring =
            CSystemConfigurator::ConnectivitiesGet(channel + m_baseChannel);
        CLogger::Print("InstallDevices channel %d i %d i2c %d\n", static_cast<int>(channel),
                       static_cast<int>(slot), static_cast<int>(wiring->sensorBus));
        CSMBusController* bus = nullptr;
        if (board && wiring->sensorBus >= 0)
            bus = board->SMBInstanceGet(static_cast<size_t>(wiring->sensorBus));
        if (!bus && board)
            bus = board->DummyInstanceGet();
        m_interfaces[slot].bus = reinterpret_cast<CDeviceDriver*>(bus);
        if (wiring->lpdpPort != kNotWired && wiring->AUX != kNotWired) {
            m_interfaces[slot].lpdp = board ? board->LPDPInstanceGet() : nullptr;
            m_interfaces[slot].mipi = nullptr;
        } else {
            SelectMIPIInterface(slot, wiring->MIPI);
        }
        SelectSifInterface(slot, wiring->SIF);
        auto* camera =
            new CImageCaptureCoreFennel(wiring->name && *wiring->name ? wiring->name : Name(), this,
                                        kCameraPriority, channel, this, false);
        m_cameras[slot] = camera;
        if (wiring->SIF >= 0 && static_cast<size_t>(wiring->SIF) < CImageCaptureCore::kCameras)
            camera->SifIndexSet(static_cast<uint32_t>(wiring->SIF));
        CameraInterfaceSelect(slot, m_interfaces[slot]);
        if (CPowerSupply::instance)
            CPowerSupply::instance->WaitHWReady();
        camera->SensorDiscover();
        CLogger::Print("InstallDevices i %d %p\n", static_cast<int>(slot),
                       static_cast<void*>(camera));
    }
    return 0;
}

bool CImageCaptureFennelMultiSyncCams::SensorStreams(size_t slot) const {
    const CImageCaptureCore* camera = Camera(slot);
    return camera && camera->m_sensor && camera->IsStreaming();
}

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

void CImageCaptureFennelMultiSyncCams::MultiAeControl(size_t slot, const sAEMetaDataExt& result) {
    CImageCaptureCore& master = CameraOf(slot);
    const std::span<const sAESlaveExposure> slaves = SlaveExposureList(result);
    for (const sAESlaveExposure& entry : slaves) {
        const int s = ListedSlot(entry.channel);
        if (s < 0)
            continue;
        const CImageCaptureCore& camera = *m_cameras[s];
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
    master.AeControl(result);
    // The cameras refuse bracketed results, so only a plain one goes on to the slaves.
    if (result.bracketingActive != 0)
        return;
    for (const sAESlaveExposure& entry : slaves) {
        const int s = ListedSlot(entry.channel);
        if (s < 0 || static_cast<size_t>(s) == slot || !SensorStreams(static_cast<size_t>(s)) ||
            m_cameras[s]->m_rvsyncFrameNumber < 0)
            continue;
        m_working = result;
        SlaveExposureApply(m_working, entry);
        m_cameras[s]->AeControl(m_working);
    }
}

void CImageCaptureFennelMultiSyncCams::DeferredExposuresApply() {
    m_aeCache.Drain([this](size_t slot, std::span<const uint8_t> bytes) {
        std::memset(&m_working, 0, sizeof m_working);
        std::memcpy(&m_working, bytes.data(), std::min(bytes.size(), sizeof m_working));
        const sAEMetaDataExt held = m_working;
        MultiAeControl(slot, held);
    });
}

void CImageCaptureFennelMultiSyncCams::ExposureReceived(size_t slot, CBuffer* buffer) {
    if (!buffer || buffer->PlaneSize(0) < sizeof(sAEMetaData))
        return;
    const auto* bytes = static_cast<const uint8_t*>(buffer->PlaneAddress(0));
    const size_t size = std::min<size_t>(buffer->PlaneSize(0), CMultiCamAECache::kResultBytes);
    if (m_syncMode == 0) {
        sAEMetaData result;
        std::memcpy(&result, bytes, sizeof result);
        CameraOf(slot).AeControl(result);
        return;
    }
    if (m_aeCache.Defer(slot, std::span<const uint8_t>(bytes, size)) != 0 &&
        DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AE cache pool is empty, drop AE update");
}

void CImageCaptureFennelMultiSyncCams::WhiteBalanceReceived(size_t slot, CBuffer* buffer) {
    if (!buffer || buffer->PlaneSize(0) < sizeof(sAWBMetaData))
        return;
    const CImageCaptureCore& source = CameraOf(slot);
    const size_t masterChannel =
        CSystemConfigurator::instance &&
                CSystemConfigurator::instance->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE
            ? static_cast<size_t>(CSystemConfigurator::instance->StatsMasterGet())
            : CSystemConfigurator::MasterChannelGet(source.Channel());
    if (source.Channel() != masterChannel)
        return;
    const auto* result = static_cast<const sAWBMetaData*>(buffer->PlaneAddress(0));
    for (size_t s = 0; s < m_cameraCount; s++) {
        CImageCaptureCore* camera = m_cameras[s];
        if (s == slot || !camera || !camera->m_sensor || camera->Channel() >= kCameraChannelCount)
            continue;
        const sSlaveCameraAWBParam& param = result->slaves[camera->Channel()];
        if (param.valid)
            camera->SlaveAWBGainUpdate(param);
    }
}

void CImageCaptureFennelMultiSyncCams::BufferProcessor(size_t input, size_t count,
                                                       CBuffer** buffers, size_t extraBytes,
                                                       void* extra) {
    const auto at = MultiCamInputSplit(input);
    KFX_ASSERT(at && at->slot < m_cameraCount);
    if (at->input == kExposureInput) {
        ExposureReceived(at->slot, count ? buffers[0] : nullptr);
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    if (at->input == kWhiteBalanceInput)
        WhiteBalanceReceived(at->slot, count ? buffers[0] : nullptr);
    CImageCaptureMultiCamWrapper::BufferProcessor(input, count, buffers, extraBytes, extra);
}
