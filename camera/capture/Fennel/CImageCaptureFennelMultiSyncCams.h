#pragma once

// The rear cameras of this generation as one wrapper: it installs each camera with the bus,
// receiver and sensor interface that the board wires to its channel, and distributes what
// reaches the cameras' inputs: exposure results (at once, or held for the next synchronised
// frame and then handed to the listed slaves) and the statistics master's white balance.

#include <array>

#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/records/sAEMetaData.h"

class CMipiCsi2_Fennel;
class CSensorInterfaceFennel;

class CImageCaptureFennelMultiSyncCams : public CImageCaptureMultiCamWrapper {
public:
    static constexpr int kCameraPriority = 60;
    static constexpr uint64_t kMipiReceiver = 0x2'2BAF'4000;
    static constexpr uint64_t kMipiWrapper = 0x2'2BAF'8000;
    static constexpr uint32_t kMipiInterrupt = 22;
    static constexpr size_t kExposureInput = 0;
    static constexpr size_t kWhiteBalanceInput = 2;

    CImageCaptureFennelMultiSyncCams(const char* name, CObject* parent, int priority,
                                     uint64_t baseChannel, uint64_t cameraCount);
    ~CImageCaptureFennelMultiSyncCams() override;

    // Replaces a slot's sensor interface; none for an index outside the chip's five.
    void SelectSifInterface(size_t slot, int32_t index);
    // Replaces a slot's CSI-2 receiver; only receiver 0 exists.
    void SelectMIPIInterface(size_t slot, int32_t index);
    // A held exposure result at the synchronised frame: camera `slot` applies it, then the slaves
    // it lists apply it with their own exposure in place.
    void MultiAeControl(size_t slot, const sAEMetaDataExt& result);
    // Applies the results held for the next synchronised frame, oldest first.
    void DeferredExposuresApply();
    size_t DeferredExposures() const { return m_aeCache.Waiting(); }
    const cameraInterface& Interfaces(size_t slot) const { return m_interfaces[slot]; }

protected:
    int InstallDevices() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

private:
    void ExposureReceived(size_t slot, CBuffer* buffer);
    void WhiteBalanceReceived(size_t slot, CBuffer* buffer);
    // The slot of an absolute channel in a result's list; -1, logged, for a channel of no camera.
    int ListedSlot(uint64_t channel) const;
    bool SensorStreams(size_t slot) const;

    std::array<cameraInterface, kMaxCameras> m_interfaces{};
    std::array<CSensorInterfaceFennel*, kMaxCameras> m_sifs{};
    std::array<CMipiCsi2_Fennel*, kMaxCameras> m_mipis{};
    sAEMetaDataExt m_working{};  // the result a slave applies, the master's with its own exposure
};
