#pragma once

// The front-end statistics filter. It takes every frame that the capture filter sends it (the
// frame's buffers and metadata), programs the statistics block for that frame into a buffer of
// its pool, waits until the block's statistics were collected, and hands the buffer on, once a
// frame to each consumer that is bound. One task runs everything; the interrupt handlers of the
// derived class only signal its semaphores.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/statistics/StatCollect.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

class CBuffer;
class CFEStatsDrv;

class CFEStatAlder : public CFilter {
public:
    // Outputs; 4 is never bound.
    enum eOutput : size_t {
        CFESTAT_OUTPUT_AE = 0,   // "Stat2AE"
        CFESTAT_OUTPUT_AF = 1,   // "Stat2AF"
        CFESTAT_OUTPUT_AWB = 2,  // "Stat2AWB"
        CFESTAT_OUTPUT_HDR = 3,  // "Stat2HDR"
        CFESTAT_OUTPUT_LSC = 5,  // "Stat2LSC"
        CFESTAT_OUTPUT_FOD = 6,  // "Stat2FOD"
        kOutputs = 7,
    };
    enum ePool : size_t {
        CFESTAT_POOL_STATS = 0,  // "FEStatsAll": statistics when the frame brings no place for them
        kPoolPixelOut = 1,
        kPools = 2,
    };
    // The machine's states.
    struct St {
        enum : int {
            Idle,
            Initialised,
            Stopped,
            Ready,
            Processing,
            ProcessingNext,
            Stopping,
            StoppingNext,
        };
    };
    enum eEvent : int {
        EvReset = 0,
        EvStart = 3,
        EvStop = 4,
        EvCmd = 5,
        EvTrigger = 6,
        EvInput = 7,
        EvProcessNext = 8,
        EvAECollected = 9,
        EvAWBCollected = 10,
        EvAFCollected = 11,
        EvLTMCollected = 12,
        EvHRCollected = 13,
        EvDone = 14,
        EvAllCollected = 15,
        EvTearDown = 16,
        EvHwReset = 17,
    };
    // Bits of `completedControl`: one per read-out, then the pipe's done.
    static constexpr uint32_t kDoneAE = 1, kDoneAWB = 2, kDoneAF = 4, kDoneLTM = 8, kDoneHR = 16,
                              kDonePipe = 0x20;
    // How long a stop waits for the frame in flight before the block is forced.
    static constexpr int kStopTimeoutTicks = 250;
    static constexpr size_t kInputDepth = 8;
    static constexpr size_t kEntryBuffers = 8;

    CFEStatAlder(const char* name, CObject* parent, int priority, uint32_t statIndex);
    ~CFEStatAlder() override;
    bool Valid() const { return constructed; }

    // From interrupt context: signals the task's semaphores for the festat::eStatSignal bits.
    void SignalsRaise(uint32_t signals);

    int State() const;

    // Command ids of the filter's table.
    enum eCmd : int32_t {
        kCmdReset = 0,
        kCmdModeSet = 1,
        kCmdAEWindowSet = 2,
        kCmdAEWindowGet = 3,
        kCmdAEWindowEnable = 4,
        kCmdAWBWindowSet = 11,
        kCmdAWBWindowGet = 12,
        kCmdAWBWindowEnable = 13,
        kCmdComponentEnable = 15,
        kCmdComponentRegionSet = 16,
        kCmdTileIntervalSet = 20,
        kCmdConfigGet = 21,
        kCmdInputSizeConfig = 39,
        kCmdModeGet = 49,
        kCmdRegisterBankOpModeSet = 57,
        kCmdSlinMemSet = 59,
        kCmdTileSetup = 79,
        kCmdCount = 81,
    };
    // Commands queued while running, applied with the next frame.
    static constexpr size_t kCmdDepth = 32;
    // One command as its table row's handler sees it: byte 0 of the payload is the apply flag.
    struct sCmdEntry {
        int32_t id = 0;
        uint32_t length = 0;
        uint8_t payload[kCmdParamBytes] = {};
    };
    using CmdHandler = int (*)(CFEStatAlder& self, sCmdEntry& entry);
    struct sCmdRow {
        int32_t id;
        bool atOnce;
        CmdHandler handler;
    };
    uint32_t FrameCount() const { return frameCount; }
    size_t Queued() const { return inputCount; }

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    // The statistics driver of the filter's pipe; none in the base.
    virtual CFEStatsDrv* StatsDrv() const { return nullptr; }
    // The header that each frame's statistics buffer starts from; none in the base.
    virtual _FE_3A_Stats_Fennel* HeaderTemplate() const { return nullptr; }

    // Settings of the commands.
    uint32_t inputMode = 2;
    uint32_t inputWidth = 0, inputHeight = 0;
    eFEFirstPixelType inputFirstPixel = eFEFirstPixelType::GreenRed;
    uint32_t statScaleX = 0x10000, statScaleY = 0x10000;
    uint8_t decimShiftX = 0, decimShiftY = 0;
    sBTRect reqWindows[8] = {};
    // The regions of the block's components (1 to 15) as they were asked for, in input pixels.
    sBTRect componentRects[16] = {};
    uint8_t aeEnabled = 0, awbEnabled = 0;  // window bits
    uint16_t tileInterval[2] = {};
    uint32_t bankOpMode = 0;
    uint8_t outputConfig[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    uint32_t pixelOutSrc = 0, pixelOutDest = 0;
    uint16_t thumbDownsample[2] = {};
    uint16_t localHistBlock[2] = {};
    int16_t afHorzCoef[4][4] = {};
    bool localHistMeta = false;
    uint8_t decimReqX = 0, decimReqY = 0;
    bool decimPendingX = false, decimPendingY = false;
    uint8_t pdpSensor[40] = {};
    bool rawAvgMode = false;
    bool af4FdExternal = false;
    uint64_t af4FdSource = 0;
    uint16_t statMaxWidth = 0, statMaxHeight = 0;
    bool scalePendingX = false, scalePendingY = false;
    // The linearisation table of the last command 59, the filter's own copy.
    uint32_t slinTable[257] = {};

    // Runs every pending command; at the start of every frame's programming.
    void CommandProcess();
    // The statistics buffer's size for the present settings; 0 without a driver.
    virtual uint32_t StatBufferSize() { return 0; }
    // The block takes the statistics input's size and Bayer order (command 39).
    virtual void InputSizeApply() {}

    // One captured frame: its buffers (0 raw, 1 metadata, 2 host metadata, ...) and the
    // statistics buffer it was given.
    struct sBuffRef {
        size_t count = 0;
        CBuffer* buffers[kEntryBuffers] = {};
        CBuffer* statBuffer = nullptr;
        sFrameExtraInfo info = {};  // its size, bank and the capture filter's two semaphores
    };

    // Programs the block for the frame into its statistics buffer and returns the
    // `completedControl` word that completes it. The base expects no statistics.
    virtual uint32_t FrameProgram(sBuffRef& frame) { return 0; }
    // The block's own state after a forced stop.
    virtual void HwReset() {}
    virtual void InterruptsUnmask() {}
    virtual void InterruptsMask() {}
    // Read-outs into the frame's statistics buffer before it is handed on.
    virtual void AEStatsProcess(sBuffRef&) {}
    virtual void AWBStatsProcess(sBuffRef&) {}

    void SetupExecute() override;
    void TearDownExecute() override;
    void Started() override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

    uint32_t statIndex;
    uint32_t control = 0;
    uint32_t completedControl = 0;
    uint32_t frameCount = 0;
    bool firstFrame = false;
    bool stoppedFlag = false;

private:
    enum eSema : size_t { kDma1, kDma2, kAE, kAWB, kAF, kLTM, kHR, kPipe, kTimeout, kSemaCount };

    static int EnterReady(void* self, int);
    static int EnterWaitForStats(void* self, int);
    static int EventReset(void* self);
    static int EventCmd(void* self);
    static int EventCmdStopped(void* self);
    static int EventStart(void* self);
    static int EventHwReset(void* self);
    static int EventStopInReady(void* self);
    static int InputProcess(void* self);
    static int EventAEStatCollected(void* self);
    static int EventAWBStatCollected(void* self);
    static int EventAFStatCollected(void* self);
    static int EventLTMStatCollected(void* self);
    static int EventHRStatCollected(void* self);
    static int EventAllStatCollected(void* self);
    static int ProcessCompleted(void* self);
    static int EventStopping(void* self);
    static int EventStop(void* self);
    static int EventBufferDropped(void* self);

    void Post(int event);
    bool InputTake(sBuffRef& out);
    void BuffRefFree(sBuffRef& frame);
    // Tells the capture filter whether the frame's statistics were programmed.
    static void Programmed(const sBuffRef& frame, bool programmed);
    void FrameComplete();
    void FlushCommandQueues();
    // The frame's statistics message: the statistics buffer, then the frame's metadata, host
    // metadata, lens-shading and last buffers; white balance's omits the last.
    void Deliver(size_t output, bool whiteBalance);
    void Timeout();

    static const sCmdRow* CmdRow(int32_t id);
    bool CmdQueue(const sCmdEntry& entry);
    void CmdRun(sCmdEntry& entry);

    friend struct CFEStatCommands;

    sCmdEntry cmdNew;       // the command being taken
    bool cmdTaken = false;  // a state took it
    int cmdResult = 0;
    sCmdEntry pendingCmdQueue[kCmdDepth];
    size_t pendingCount = 0;
    sCmdEntry heldCmdQueue[kCmdDepth];
    size_t heldCount = 0;
    void* fsm = nullptr;
    kfx::os::SemaphoreId sema[kSemaCount] = {};
    kfx::os::sTimer* stopTimer = nullptr;
    sBuffRef inputQueue[kInputDepth];
    size_t inputHead = 0;
    size_t inputCount = 0;
    sBuffRef cur;
    bool curValid = false;
    bool constructed = false;
};
