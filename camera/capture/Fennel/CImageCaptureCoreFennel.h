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
#include "camera/drivers/FE/CSensorInterface.h"

class CImageCaptureMultiCamWrapper;
class CSensorInterfaceFennel;
class CDMADrvFennelSrc;
class CBufferPoolProxy;

class CImageCaptureCoreFennel : public CImageCaptureCore {
public:
    // A wrapper's camera runs on the sensor interface its wrapper hands it, also one handed to it
    // again between streams.
    int AttachDevice(eDeviceType type, CDeviceDriver* device) override;
    const CSensorInterfaceFennel* SensorInterface() const { return m_sif; }
    // Front-end queries of the hardware layer.
    uint32_t CheckDestinations(uint32_t tries) override;
    uint32_t InputSourceGet(int kind) const override;
    // The raw height that the DMA writes for a sensor region of height h: doubled when the
    // configuration reads out the second exposure within the frame, unless the sensor leaves
    // those frames out itself.
    uint32_t RawHeightGet(uint32_t height) const override;
    // The raw DMA leaves the second exposure's frame out: the SIFR buffer setting halves the raw
    // buffers, and the sensor does not drop those frames itself.
    bool IsSifrFrameDisableInDMA() const override;
    // A second arm of `source` for the other register bank of a frame written through both
    // banks. False when the front end refused it, which counts as a missed arm.
    bool SensorInterfaceGo2(int source);
    // The phase-detection regions of the sensor's focus layout over `rect` (binned read-out
    // pixels; none: the layout's whole window), binned as the read-out is, for the sensor
    // interface: at most 16, repeated `stackCount` times one window height further down. The
    // regions' summed area; 0 without a sensor or a layout.
    int64_t PDMGetParams(CSensorInterface::PDMParams* params, uint64_t stackCount,
                         const sBTRect* rect) const;
    // Set by an arm of a frame written through both banks that carries a second exposure, until
    // the second arm.
    bool SecondBankArmed() const { return m_secondBankArmed; }
    static constexpr uint32_t kFrameStart = 0x004;
    static constexpr uint32_t kLineEvent = 0x010;
    static constexpr uint32_t kFrameEnd = 0x008;
    static constexpr uint32_t kLateArm = 0x100;
    static constexpr uint32_t kSifEvent = 0x200;
    static constexpr uint32_t kSifErrors = 0xCE0;
    static constexpr uint32_t kCompletionSifDma = 0x001;
    static constexpr uint32_t kCompletionNonImageData = 0x002;  // the MIPI receiver's
    static constexpr uint32_t kCompletionSideBand = 0x008;      // a side-band data packet
    static constexpr uint32_t kCompletionSourceDone = 0x100;
    static constexpr uint32_t kCompletionFepDma = 0x200;  // the front-end pipe's thumbnail
    // Side-band ports: five outputs (packets to memory) and five inputs. Their status registers
    // sit in the configuration block, one word apart for each port; writing the status back
    // acknowledges it. Each output port's last packet header is a pair of words.
    static constexpr size_t kSideBandPorts = 5;
    static constexpr uint64_t kSideBandOutStatus = 0x2'2B80'0654;  // + 8 n
    static constexpr uint64_t kSideBandInStatus = 0x2'2B80'062C;   // + 8 n
    static constexpr uint64_t kSdpData = 0x2'2B81'C16C;            // + 0xA4 n
    static constexpr uint32_t kSideBandFrameStart = 1u << 0;
    static constexpr uint32_t kSideBandSdp = 1u << 1;
    static constexpr uint32_t kSideBandOutErrors = 0x1C;
    static constexpr uint32_t kMipiError = 1u << 0;
    static constexpr uint32_t kMipiNonImageData = 1u << 13;
    // The first raw destination of the data sources: sensor interface n writes through 535 + n.
    static constexpr uint32_t kRawDestination = 535;
    // Front-end pipe f takes the frame through destination 540 + f.
    static constexpr uint32_t kFirstPipeDestination = 540;
    // AFE processing pipe p takes the frame through destination 544 + p.
    static constexpr uint32_t kFirstAFEProcDestination = 544;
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
    // The frame-done signal that the task last took ended no frame: the frame the sensor
    // interface ended had been ended already or came before the frame start the task last took.
    bool FrameEndDropped() const { return m_frameEndDropped; }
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
    // The focus results (input 1) of a camera that no wrapper speaks for: their flash byte ends
    // the focus stage of the camera's pre-flash, as the multi-camera wrapper does for its cameras.
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

    uint32_t ExpectedCompletions() const { return m_expected; }
    uint32_t LostDmaDones() const { return m_lostDmaDones; }
    uint64_t SdpWord() const { return m_sdpWord; }
    uint32_t DataPathFlags() const { return m_dataPathFlags; }
    const CBufferPoolProxy* RawProxyGet() const { return m_rawProxy; }
    void Info() const override;

    // How a family of filters on this layer reads the interface's and the side band's events.
    struct sLayerRows {
        // The interface's event (status bit 0x200) gives a frame written through both banks its
        // second arm; the first side-band event after it is the re-arm's own and is not reported.
        bool lateArmOnSifEvent;
        // An output unit's bit 0x1 counts an overflow; otherwise it starts a frame on the side
        // band while the interface carries no image.
        bool sideBandBit0Overflow;
        // An input unit's status bits that raise no event.
        uint32_t sideBandInIgnored;
        // A unit's event is reported in one line with both its statuses.
        bool sideBandErrorLine;
        // The receiver's equalisation bypass is checked on a stream's first frame.
        bool firstFramePhyCheck;
        // The raw DMA's completion is marked in the trace.
        bool dmaDoneTrace;
        // A host raw buffer too small for the frame is logged as it goes back.
        bool rawShortfallLogged;
        // Every output unit, not only the third, reads its input unit's status before its own
        // on a packet, and keeps the status it read with the packet.
        bool sideBandPacketReadsEveryUnit;
        // The interface's line-count event (its status bit 0x10), which the ISP raises on a source
        // of its own, 22 + n, reaches the interface's handler.
        bool lineCountEvent;
        // The interface's event has the configuration driver re-arm the interface, fully for the
        // rear and the infrared channels (0 and 3).
        bool interfaceRearmOnSifEvent;
        // A filter on the board's dummy bus probes for no sensor.
        bool noProbeOnDummyBus;
        // A filter of its own installs the MIPI receiver of its interface.
        bool ownMipiReceiver;
    };
    static constexpr sLayerRows kCurrentLayerRows{
        false, false, 1u << 1 | 1u << 7, false, false, false, false, false, false, false,
        false, false};
    uint32_t SideBandOverflows() const { return m_sideBandOverflows; }
    // The time code of the interface's last line-count event (status bit 0x10); 0 before one.
    uint64_t LineEventTime() const { return m_lineEventTime; }
    uint32_t SdpStatus() const { return m_sdpStatus; }

protected:
    virtual const sLayerRows& LayerRows() const { return kCurrentLayerRows; }
    // A filter whose task can be held up past a frame's gap (the earlier family's receiver
    // recovery restarts the capture path in the task) drops a frame end that the task takes after
    // the next frame's start, or a second end for a closed frame, rather than close the frame being
    // armed with it. Off unless the filter asks for it.
    bool m_dropStaleFrameEnds = false;
    // The hardware layer's own steps for its signals, then the capture filter's.
    long SignalProcessor(long semaphore) override;
    // After a sensor-interface error: the frame size it received and the one the link carries.
    void SifErrorSizesLog();
    int InstallDevices() override;
    int InterruptsRegister() override;
    void InterruptsUnregister() override;
    void InterruptsControl(bool mask, int sif) override;
    bool CheckBusySource() override;
    int RawBufferRequest(bool mustHave) override;
    // The interface's own DMA (a SIF-DMA stream) is binned as the tuning says, as every other
    // stream is, in both families.
    bool SifBinParamGet(uint32_t* horizontal, uint32_t* vertical) override {
        return SifBinParamFromTuning(horizontal, vertical);
    }
    // The HR thumbnail of a frame with a second exposure: takes a buffer from the thumbnail pool,
    // fills the record's HR parameters and programs the thumbnail path. 0 without a buffer.
    uint32_t NonImageBufferRequest(sMetaData& meta);
    // The frame's HR thumbnail, or its second exposure lent without one; `meta` is null when no
    // raw buffer is held, and the thumbnail is then off.
    void HrThumbnailOrSecondExposure(sMetaData* meta, uint32_t stride);
    // The frame's side-band receive: the stream the sensor's configuration turns on, into the
    // sensor's side-band buffer, the raw buffer or the split phase-detection buffer, through the
    // LPDP receiver's side-band DMA.
    void SideBandStreamsArm();
    // How a family of filters on this layer receives a frame's side band.
    struct sSideBandRows {
        // While the interface carries no image, stream 2 is received into the raw buffer; else
        // stream 2 is received into nothing.
        bool secondStreamIntoRaw;
        // The split phase-detection buffer is taken, and stream 3 received into it, whenever the
        // sensor sends the stream and a receiver takes it; else only while exposure control reads
        // the split lines out.
        bool splitBufferWhileStreamed;
        // Each frame's receive switches the sensor's split luminance output on or off.
        bool lumiOutPerFrame;
        // A frame that has no target for its stream has the sensor's side-band buffer receive
        // stream 1 (the time-of-flight data).
        bool sensorBufferFallback;
        // A frame without a raw buffer still receives its side band.
        bool sideBandWithoutRaw;
    };
    static constexpr sSideBandRows kCurrentSideBandRows{false, false, true, true, true};
    virtual const sSideBandRows& SideBandRows() const { return kCurrentSideBandRows; }
    // The split phase-detection buffer of a frame that reads the data out: from the host's pool,
    // else the flow's. 0 when one is wanted and none is free, else 1.
    uint32_t SplitPDBufferRequest();
    // The sensor interface's real-time bandwidth, the channel's pair from the tunables.
    void SifBandwidthUpdate();
    // Switches the thumbnail path off, in every bank it was programmed in.
    void ThumbnailOff() override;
    // A raw frame from the host is read by the engine's own source: the record only names it.
    void RawImageProcessIOSetup(CBuffer*, sMetaData& meta, std::span<uint8_t>) override {
        meta.dataSource = m_rawInputSource;
    }
    // The raw input source takes the channel's bank, as every front-end source does here.
    uint32_t RawInputBank() const override { return ReplaySourceBank(); }
    int SensorInterfaceGo(int bank) override;
    // The frame's front-end crop and sensor region from section 0 of its host block; a region
    // outside the configuration's frame is not taken.
    void RawImageProcessSizeSetup(const sCImageSensorConfig& config,
                                  std::span<uint8_t> block) override;
    void SensorInterfaceUnArm() override;
    void CompletionsForget() override;
    void SensorInterfacePark() override;
    // "RawProxy" lends one plane: plain, or with the raw pool's compression description when the
    // capture is compressed.
    void InitSifrBuffer() override;
    // The capture size is the configuration's output; what the host asked for is not used.
    void SetOutputSize(const sCImageSensorConfig& config, uint16_t, uint16_t) override {
        m_captureSize = {config.width, config.height};
    }
    // The proxies' configuration is emptied before the capture path stops.
    void CaptureDataStop(bool quick) override;
    // This generation's receiver swaps the polarity of the data lanes and of the clock lane that
    // the board swaps.
    void ReceiverPolaritySet(const sConnectivity& wiring) override;
    // The frame's record, host block and raw buffer to the vision resizer, which acknowledges
    // on the handshake's signal; a late answer is not waited for.
    void VisionResizeSetup() override;
    // The unit that the AFE processing named in the record (544 or 545) takes the frame from the
    // sensor interface, or in a replay from the replay's data source; the unit's real-time DMA
    // is on while it writes to memory in a streaming mode.
    void AFEProcSetup(const sMetaData& meta) override;
    // 0 for a plain raw frame; for a compressed one what the raw DMA wrote of it, which its
    // compressed tile offset reads (the DMA's compressed-size query).
    void SifCompressedSizeProcess(CBuffer* hostMeta) override;
    // The thumbnail DMA of the channel's front-end pipe, which the stream's start takes; before
    // that the sensor interface's own, kept from then on.
    CDMADrv* GetThumbOutputDMA() override;
    // A replayed frame starts a frame interval after the one before it.
    uint64_t FrameStartTimeCode() override {
        return InReplay() ? m_replayFrameStart : m_rvsyncTime;
    }
    CIOObject& CommandOwner() override;

    // A side-band out port's interrupt with its status.
    int SideBandOut(uint32_t port, uint32_t status);
    // The projector-error signal: the emitter's fault, recovered or marked in the frame's errors.
    void ProjectorErrorProcess();

private:
    static int SensorInterfaceISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SifDMAISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SrcDoneISR(void* context, uint32_t status, eQispInterruptSource source);
    static int AxiErrorISR(void* context, uint32_t status, eQispInterruptSource source);
    static int FepDMAISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBand0ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBand1ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBand2ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBand3ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBand4ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBandIn0ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBandIn1ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBandIn2ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBandIn3ISR(void* context, uint32_t status, eQispInterruptSource source);
    static int SideBandIn4ISR(void* context, uint32_t status, eQispInterruptSource source);
    static void MIPIInterruptCallback(void* context, uint32_t statusRegister, uint32_t status);
    int SideBandIn(uint32_t port, uint32_t status);
    // The task's side of a side-band packet and of a side-band port's event.
    void SdpDataProcess();
    void SideBandEventProcess();
    void SideBandRegister(CConfigDrv& config, int32_t port, bool output);
    void Raise(eICSignal signal) const;
    void CompletionSeen(uint32_t bit);
    // Raises the raw DMA's done for the frame of count `frameCount`.
    void DoneRaise(int32_t frameCount);
    // The DMA input that a replay reads its frames through, for this channel's replay index.
    void ReplayInputInstall();
    // Whether the sensor interface `n` that the filter installs itself counts its register banks
    // from the second window. The filter's own interfaces count from the first.
    virtual bool SensorInterfaceBanksSwapped(uint32_t) const { return false; }
    // The bank that the second arm of a frame written through both banks hands its source first,
    // the other following.
    virtual uint32_t SecondArmBank() const { return 0; }
    static constexpr size_t kRawProxies = 16;
    void RawProxyCreate();
    // The frame's second exposure as a view into its raw buffer: directly behind the first for
    // plain raw, the whole buffer for compressed raw. Nothing when one is held already, or when
    // the view would leave the buffer.
    void SecondExposureLink(const sMetaData& meta, uint32_t stride);

    CImageCaptureMultiCamWrapper* m_wrapper = nullptr;
    CSensorInterfaceFennel* m_sif = nullptr;
    bool m_ownsSif = true;
    // The MIPI receiver this filter installed itself; null when it has none or was given one.
    CMipiCsi2* m_ownMipi = nullptr;
    static constexpr uint32_t kMipiInterruptLine = 22;
    CDMADrvFennelSrc* m_replayInput = nullptr;
    CBufferPoolProxy* m_rawProxy = nullptr;  // "RawProxy", the filter's own
    int m_handles[6] = {-1, -1, -1, -1, -1, -1};
    int m_sideBandHandles[2 * kSideBandPorts] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    bool m_mipiInstalled = false;
    // The strobe-error and projector-error interrupts, while enabled.
    bool m_strobeIrqEnabled = false;
    bool m_projectorIrqEnabled = false;
    void StrobeInterruptsRegister();
    void StrobeInterruptsUnregister();
    bool TofFramesOnSideBand() const;
    // The thumbnail path is programmed for the frame being armed, whose raw DMA is then done
    // only once the thumbnail is written too.
    bool m_thumbnailOn = false;
    uint32_t m_thumbnailBanks = 0;  // bit b: the thumbnail DMA is on in register bank b
    // Side-band completions that the frame expects and those seen (`intCollectDMASideBand`,
    // `intCollectedDMASideBand`); each port's last status and event time.
    volatile uint32_t m_expectedSideBand = 0;
    volatile uint32_t m_collectedSideBand = 0;
    volatile uint32_t m_sideBandOutStatus[kSideBandPorts] = {};
    volatile uint32_t m_sideBandInStatus[kSideBandPorts] = {};
    uint64_t m_sideBandOutEventTime[kSideBandPorts] = {};
    uint64_t m_sideBandInEventTime[kSideBandPorts] = {};
    // The last side-band packet: its header pair (first word high), the port's status with it
    // and when it came (microseconds).
    uint64_t m_sdpWord = 0;
    uint32_t m_sdpStatus = 0;
    uint64_t m_sdpTimeUs = 0;
    uint64_t m_nonImageTimeUs = 0;
    bool m_registered = false;
    uint64_t m_lastSifStart = 0;
    volatile uint32_t m_expected = 0;
    volatile uint32_t m_pending = 0;
    uint64_t m_rawDoneTime = 0;
    volatile uint64_t m_lineEventTime = 0;
    uint64_t m_sourceDoneTime = 0;
    bool m_secondBankArmed = false;
    // The frame armed writes both its exposures, one through each bank: its first bank's DMA
    // completion is not its own.
    bool m_secondBankOwed = false;
    // The frame armed last has started, and has ended, on the interface; the time of the arm,
    // which a frame started before it is not.
    volatile bool m_armedFrameStarted = false;
    volatile bool m_armedFrameEnded = false;
    uint64_t m_armTime = 0;
    // The DMA completions that the frame before the armed one was handed on owing at its end: its
    // raw DMA's (through one bank or its second), its thumbnail's, or both. The next such
    // completions are that frame's, which keeps its frame count for its done.
    volatile uint32_t m_closingOwes = 0;
    int32_t m_closingFrameCount = -1;
    // The frame count of the frame whose completion was raised last.
    volatile int32_t m_doneFrameCount = -1;
    // Frames handed on whose raw DMA done had not come by the end of the frame after them.
    volatile uint32_t m_lostDmaDones = 0;
    uint32_t m_lostLogged = 0;     // the count the task has warned of
    bool m_sideBandArmed = false;  // the frame being armed waits for its side-band packet
    volatile uint32_t m_sideBandOverflows = 0;
    // The interface was re-armed by its event: the side band's next event is the re-arm's own.
    volatile bool m_sideBandRearmed = false;
    // Frame starts and ends reach the task in the order of its signals, not in the order the
    // sensor interface saw them; a task held up for longer than a frame's gap takes a frame's
    // end after the next frame's start. The frame counter when the interface last saw a frame
    // end, and the frame that the task's last frame end closed.
    volatile int32_t m_frameEndCounter = -1;
    int32_t m_closedFrame = -1;
    bool m_frameEndDropped = false;
    bool FrameEndIsStale() const;
};
