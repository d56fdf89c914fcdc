#pragma once

// The hardware layer of this generation's capture filter: the channel's sensor interface with its
// raw output DMA, the interrupt handlers of the sensor interface, its DMA and the source-done
// register, arming the sensor interface for each frame and the raw buffers it writes.
//
// The handlers run in interrupt context: they time-stamp, count and raise the filter's signals.
// A frame's raw DMA is done only when every completion the arm expected has been seen.

#include <cstdint>

#include "camera/capture/CImageCaptureCore.h"
#include "camera/drivers/FE/CConfigDrv.h"

class CImageCaptureMultiCamWrapper;
class CSensorInterfaceFennel;
class CDMADrvFennelSrc;

class CImageCaptureCoreFennel : public CImageCaptureCore {
public:
    // Front-end queries of the hardware layer.
    uint32_t CheckDestinations(uint32_t tries) override;
    uint32_t InputSourceGet(int kind) const override;
    // The raw height that the DMA writes for a sensor region of height h: doubled when the
    // configuration reads out the second exposure within the frame, unless the sensor leaves
    // those frames out itself.
    uint32_t RawHeightGet(uint32_t height) const;
    static constexpr uint32_t kFrameStart = 0x004;
    static constexpr uint32_t kLineEvent = 0x010;
    static constexpr uint32_t kFrameEnd = 0x008;
    static constexpr uint32_t kLateArm = 0x100;
    static constexpr uint32_t kSifEvent = 0x200;
    static constexpr uint32_t kSifErrors = 0xCE0;
    static constexpr uint32_t kCompletionSifDma = 0x001;
    static constexpr uint32_t kCompletionSourceDone = 0x100;
    // The first raw destination of the data sources: sensor interface n writes through 535 + n.
    static constexpr uint32_t kRawDestination = 535;
    static constexpr uint64_t kBusyRegister = 0x2'2B80'0514;
    static constexpr uint64_t kDestinationBusyRegister = 0x2'2B80'051C;

    CImageCaptureCoreFennel(const char* name, CObject* parent, int priority, uint64_t channel,
                            bool autoRun);
    // A camera of a multi-camera wrapper: it has no task of its own; its commands, bindings,
    // deferred acknowledgements, start and stop go to the wrapper's task.
    CImageCaptureCoreFennel(const char* name, CObject* parent, int priority, uint64_t channel,
                            CImageCaptureMultiCamWrapper* wrapper, bool autoRun);
    ~CImageCaptureCoreFennel() override;

    CImageCaptureMultiCamWrapper* Wrapper() const { return m_wrapper; }
    int Cmd(sCIOObjectCmd* frame, int timeout) override;
    int Cmd(sCIOObjectCmd* frame, long semaphore) override;
    void CmdDeferringRequest() override;
    void CmdAcknowledge() override;
    int Start() override;
    int Stop() override;
    int BindInput(uint64_t channel, uint64_t port, uint64_t input, CPipe* pipe) override;
    int BindOutput(uint64_t channel, uint64_t port, uint64_t output, CPipe* pipe) override;
    int BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                       CBufferPool* bufferPool) override;

    uint32_t ExpectedCompletions() const { return m_expected; }
    void Info() const override;

protected:
    // The hardware layer's own steps for its signals, then the capture filter's.
    long SignalProcessor(long semaphore) override;
    int InstallDevices() override;
    int InterruptsRegister() override;
    void InterruptsUnregister() override;
    void InterruptsControl(bool mask, int sif) override;
    bool CheckBusySource() override;
    int RawBufferRequest(bool second) override;
    // A raw frame from the host is read by the engine's own source: the record only names it.
    void RawImageProcessIOSetup(CBuffer*, sMetaData& meta, std::span<uint8_t>) override {
        meta.dataSource = m_rawInputSource;
    }
    int SensorInterfaceGo(int bank) override;
    void SensorInterfaceUnArm() override;
    // A replayed frame starts a frame interval after the one before it.
    uint64_t FrameStartTimeCode() override {
        return InReplay() ? m_replayFrameStart : m_rvsyncTime;
    }
    CIOObject& CommandOwner() override;

private:
    static int SensorInterfaceISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SifDMAISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SrcDoneISR(void* context, uint32_t status, eQispInterruptSource source);
    static int AxiErrorISR(void* context, uint32_t status, eQispInterruptSource source);
    void Raise(eICSignal signal) const;
    void CompletionSeen(uint32_t bit);
    // The DMA input that a replay reads its frames through, for this channel's replay index.
    void ReplayInputInstall();

    CImageCaptureMultiCamWrapper* m_wrapper = nullptr;
    CSensorInterfaceFennel* m_sif = nullptr;
    bool m_ownsSif = true;
    CDMADrvFennelSrc* m_replayInput = nullptr;
    int m_handles[4] = {-1, -1, -1, -1};
    bool m_registered = false;
    uint64_t m_lastSifStart = 0;
    volatile uint32_t m_expected = 0;
    volatile uint32_t m_pending = 0;
    uint64_t m_rawDoneTime = 0;
    uint64_t m_sourceDoneTime = 0;
};
