#pragma once

// Feeds the front end's vision statistics block: for every raw frame that the capture side sends,
// the block is programmed before the frame streams (input, pre-processing, resizer, phase-pixel
// input, output DMA); at the block's DMA-done interrupt the small output image goes downstream
// with the frame's own buffers. One per camera channel.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/backend/VisionResize/VisionNoise.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CFilter.h"
#include "platform/registers.h"

class CBuffer;
class CDMADrvFennelDst;
class CMsgQueue;
class CPool;
class CVisionResDrvFennel;
class CVisionStatsDrvFennel;
struct sMetaData;

class CVisionResize : public CFilter {
public:
    static constexpr size_t kRadialGainEntries = 257;
    static constexpr uint32_t kPropIrOutput = 0x1A00;
    static constexpr size_t kQueueDepth = 4;
    enum eCmd : int32_t {
        kCmdInputCropSet = 0,
        kCmdOutputSizeSet = 1,
        kCmdOutputFormatSet = 2,
        kCmdMinDecimationSet = 3,
        kCmdPDPEnable = 4,
        kCmdPropertyWrite = 5,
        kCmdPropertyRead = 6,
        kCmdRadialGainInit = 7,
    };

    // `spare` is not used.
    CVisionResize(const char* name, CObject* parent, int priority, size_t spare, size_t channel,
                  size_t sources, size_t consumers, size_t pools);
    ~CVisionResize() override;
    void Info() const override;

    int InputCropSet(const sBTRect* crop);
    int OutputSizeSet(uint16_t width, uint16_t height);
    int OutputFormatSet(uint32_t format);  // formats above 6 are ignored
    int PDPEnable(bool enable);
    int PropertyWrite(uint64_t channel, uint32_t property, uint32_t value);
    int RadialGainInit(uint8_t scale, const uint16_t* table);
    virtual void DMAInfo() {}

    // Read in the filter's task, or while it waits.
    const sBTRect& InputCrop() const { return inputCrop; }
    uint16_t OutputWidth() const { return outputWidth; }
    uint16_t OutputHeight() const { return outputHeight; }
    // Whether anyone gave the filter an input crop or an output size since it was made.
    bool InputCropGiven() const { return inputCropGiven; }
    bool OutputSizeGiven() const { return outputSizeGiven; }
    uint32_t OutputFormat() const { return outputFormat; }
    bool IrOutputEnabled() const { return irOutputEnable; }
    bool PDPEnabled() const { return pdpEnable; }

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    int Post(int32_t id, const void* payload, size_t bytes);

    size_t channel;
    sBTRect inputCrop{0, 0, 216, 256};
    uint16_t outputWidth = 216;
    uint16_t outputHeight = 256;
    uint32_t outputFormat = 3;
    uint8_t lumaCoeff[3] = {4, 8, 4};
    uint8_t minDecimation = 1;
    bool pdpEnable = true;
    bool irOutputEnable = false;
    bool inputCropGiven = false;
    bool outputSizeGiven = false;
    uint8_t radialGainScale = 3;
    uint16_t radialGain[kRadialGainEntries];
    CPool* inputPool = nullptr;
    CMsgQueue* inputQueue = nullptr;
};

class CVisionResizeFennel : public CVisionResize {
public:
    static constexpr uint32_t kDoneSource = 63;
    static constexpr uint32_t kDoneBit = 1u << 2;
    static constexpr uint64_t kStatsBank0 = 0x2'2B87'8000;
    static constexpr uint64_t kStatsBank1 = 0x2'2B97'8000;
    // The second block, which reads an infrared companion input.
    static constexpr uint64_t kIrStatsBank0 = 0x2'2B87'C000;
    static constexpr uint64_t kIrStatsBank1 = 0x2'2B97'C000;
    enum eState : int { kIdle, kReady, kProcessing, kProcessingNext, kStopping, kStoppingNext };
    // Also `EvStart`, `EvStop`, `EvInput`, `EvProcessNext`, `EvDone`, `EvDropped`.
    enum eEvent : int { kEvStart, kEvStop, kEvInput, kEvProcessNext, kEvDone, kEvDropped };
    enum ePool : size_t { kPoolMainFallback = 0, kPoolSecond = 1, kPoolMain = 2, kPoolVhdr = 3 };
    enum eOutput : size_t { kOutMain = 0, kOutSecond = 1, kOutVhdr = 2 };

    struct sVisionResizeFennelFrameDescr {
        void* entry;  // the input queue's record of the frame, null when idle
        uint32_t bank;
        CBuffer* mainOut;
        CBuffer* irOut;
        uint32_t frameNumber;
        CBuffer* vhdrOut0;
        CBuffer* vhdrOut1;
        uint8_t firstDoneSeen;
    };

    // The statistics block's two register banks are where the chip has them unless a bench puts
    // them elsewhere.
    CVisionResizeFennel(const char* name, CObject* parent, int priority, size_t spare,
                        size_t channel, bool secondInput,
                        RegisterBlock bank0 = RegisterBlock(kStatsBank0),
                        RegisterBlock bank1 = RegisterBlock(kStatsBank1),
                        RegisterBlock irBank0 = RegisterBlock(kIrStatsBank0),
                        RegisterBlock irBank1 = RegisterBlock(kIrStatsBank1));
    ~CVisionResizeFennel() override;
    void Info() const override;
    bool Valid() const { return m_valid; }
    int State() const;

    // The VHDR program's pipe parameters: set up from the first VHDR frame after a start, the
    // per-frame ones refreshed by every VHDR frame.
    struct sVhdrVisPipeParam {
        static constexpr size_t kToneLevels = 65;
        static constexpr size_t kNoiseLevels = CVisionNoiseSource::kLevels;
        uint8_t vhdrLumaCoeff[3];
        uint32_t ygocGain;  // 12 fractional bits
        uint32_t ygocShift;
        uint32_t ygocOffset;  // 17 bits
        uint32_t ygocOffset2;
        uint32_t ygocClipLow, ygocClipHigh;
        uint32_t rvcScaleH, rvcScaleV;
        uint32_t rvcWidth, rvcHeight;
        uint32_t rvcRadScale;
        uint32_t rvcRadGain[kRadialGainEntries];
        float exposureRatio;
        uint32_t gocLutA[kToneLevels];
        uint32_t gocLutB[kToneLevels];
        uint32_t vnfStdLut[kNoiseLevels];
        uint32_t vnfDotLut[kNoiseLevels];
        uint32_t vnfYCoeff[25];
    };
    // The tone curve of the pedestal `blackLevel`, scaled by `ratio` and clipped at white.
    static void VhdrToneCurve(uint16_t blackLevel, double ratio, uint32_t* lut);
    // The long exposure over the short one; 1 when the short one is not known.
    static float VhdrExposureRatio(const sMetaData& meta);
    // Read in the filter's task, or while it waits.
    const sVhdrVisPipeParam& VhdrParams() const { return vhdr; }

    // The decimation of the scaled program: the codes (0 none, 1 to 4) and sub-sampling factors
    // in each direction.
    struct sDecimation {
        uint32_t hcode, vcode, hsub, vsub;
        bool decimated;  // the pre-processing decimates at all
    };
    static sDecimation Decimation(const sBTRect& crop, uint32_t outWidth, uint32_t outHeight,
                                  uint32_t inWidth, bool minDecimation);
    void InterruptsMask();
    void InterruptsUnmask();

protected:
    void Started() override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    long SignalProcessor(long signal) override;

private:
    static int ISRDMADoneIRQ(void* context, uint32_t status, eQispInterruptSource source);

    void InputProcessCommon(sVisionResizeFennelFrameDescr& d);
    // The second block's program: the companion input at its own size, unscaled, into `irOut`.
    void InputProcessForIR(sVisionResizeFennelFrameDescr& d, const sMetaData& meta);
    void InputProcessVHDRResize(sVisionResizeFennelFrameDescr& d, sMetaData& meta, uint32_t parity,
                                uint64_t doneSignal);
    void InitVHDRVisPipeParam(const sMetaData& meta);
    void GenVHDRVisPipeParam(const sMetaData& meta);
    void OutputFrameVHDRResize(sVisionResizeFennelFrameDescr& d);
    // The phase-detection pixels of the frame, when allowed and the frame has them.
    void PhasePixels(CVisionStatsDrvFennel& block, const sMetaData& meta, bool allowed);
    // Gives the frame in `d` back without output and tells the machine.
    void DropFrame(sVisionResizeFennelFrameDescr& d, uint64_t doneSignal);
    void ProcessCompleted();
    void OutputFrame(sVisionResizeFennelFrameDescr& d);
    void FlushCommandQueues();
    void ReleaseEntry(void* entry);
    const sMetaData* MetaOf(void* entry) const;
    // Runs an event of the machine: its transition and the transition's work.
    void Event(int event);

    CVisionStatsDrvFennel* statsDrv = nullptr;
    CVisionStatsDrvFennel* irStatsDrv = nullptr;
    CVisionResDrvFennel* resDrv = nullptr;
    CVisionResDrvFennel* irResDrv = nullptr;
    CDMADrvFennelDst* dmaDst = nullptr;
    CDMADrvFennelDst* irDmaDst = nullptr;
    void* fsm = nullptr;
    int irqHandle = 0;
    long dmaDoneSem = 0;
    uint32_t pipelined = 0;
    sVisionResizeFennelFrameDescr* current = nullptr;
    sVisionResizeFennelFrameDescr* next = nullptr;
    bool vhdrParamsReady = false;
    sVhdrVisPipeParam vhdr{};
    bool m_valid = false;
};
