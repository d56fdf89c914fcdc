#pragma once

// The front-end statistics filter. It takes every frame that the capture filter sends it (the
// frame's buffers and metadata), programs the statistics block for that frame into a buffer of
// its pool, waits until the block's statistics were collected, and hands the buffer on, once a
// frame to each consumer that is bound. One task runs everything; the interrupt handlers of the
// derived class only signal its semaphores.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/records/roi.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/statistics/CFEStat.h"
#include "camera/statistics/StatCollect.h"
#include "camera/statistics/stat_command_records.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

class CBuffer;
class CBufferPoolProxy;
class CFEStatsDrv;
struct sMetaData;

class CFEStatAlder : public CFEStat {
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
    // The statistics mode the report names.
    static constexpr int kReportedMode = 2;

    CFEStatAlder(const char* name, CObject* parent, int priority, uint32_t statIndex);
    ~CFEStatAlder() override;
    bool Valid() const { return constructed; }

    // From interrupt context: signals the task's semaphores for the festat::eStatSignal bits.
    void SignalsRaise(uint32_t signals);

    // Whether a decimated slot of a camera runs on a frame: (slot, camera, frame number, the
    // frame's decimation ratio, the step over the slot's pattern), as the pipeline's decimation
    // decides it; without a hook every slot runs.
    using SlotRuns = bool (*)(uint32_t slot, size_t camera, uint32_t frame, float ratio);
    static void SlotRunsSet(SlotRuns runs) { slotRuns = runs; }  // Also `decimationService`.
    // The decimation slots of the exposure, focus and white-balance read-outs.
    static constexpr uint32_t kSlotAE = 5, kSlotAF = 6, kSlotAWB = 7;

    int State() const;
    // The focus windows that the next bracket capture measures on, once they are configured.
    bool BracketCaptureConfigured() const { return bracketConfigured; }
    sBTRect BracketCaptureWindow(size_t index) const {
        return index < std::size(bracketRects) ? bracketRects[index] : sBTRect{};
    }
    // The filter's report: the frame in hand, what it waits for, the windows and the buffers.
    void Info() const override;

    // Command ids of the filter's table.
    enum eCmd : int32_t {
        kCmdReset = 0,
        kCmdModeSet = 1,
        kCmdAEWindowSet = 2,
        kCmdAEWindowGet = 3,
        kCmdAEWindowEnable = 4,
        kCmdAFWindowSet = 6,
        kCmdAFWindowGet = 7,
        kCmdAFWindowEnable = 8,
        kCmdAFWindowsSet = 9,
        kCmdAWBWindowSet = 11,
        kCmdAWBWindowGet = 12,
        kCmdAWBWindowEnable = 13,
        kCmdComponentEnable = 15,
        kCmdComponentRegionSet = 16,
        kCmdTileIntervalSet = 20,
        kCmdConfigGet = 21,
        kCmdInputSizeConfig = 39,
        kCmdAF2DFilterCoefSet = 43,
        kCmdAF2DFilterCoefGet = 44,
        kCmdModeGet = 49,
        kCmdFPNSConfigSet = 55,
        kCmdFPNSSizeSet = 56,
        kCmdRegisterBankOpModeSet = 57,
        kCmdCSCGammaSet = 33,
        kCmdSlinMemSet = 59,
        kCmdTileSetup = 79,
        kCmdAFTileSetup = 80,
        kCmdCount = 81,
    };
    // Commands queued while running, applied with the next frame.
    static constexpr size_t kCmdDepth = 32;
    // The register-bank mode in which every setting reaches both banks, one frame apart, and the
    // next frame is programmed into the other bank while the current one is collected.
    static constexpr uint32_t kBankOpModeBoth = 1;
    // One command as its table row's handler sees it: byte 0 of the payload is the apply flag.
    struct sCmdEntry {
        int32_t id = 0;
        uint32_t length = 0;
        uint8_t payload[kCmdParamBytes] = {};
    };
    using CmdHandler = int (*)(CFEStatAlder& self, sCmdEntry& entry);
    // A command's row: its id, whether it is answered at once, the size of its record (the
    // payload its poster fills) and the handler that reads the record.
    struct sCmdRow {
        int32_t id;
        bool atOnce;
        uint32_t bytes;
        CmdHandler handler;
    };
    uint32_t FrameCount() const { return frameCount; }
    // 1: every setting goes to both register banks.
    uint32_t RegisterBankOpModeGet() const { return bankOpMode; }
    size_t Queued() const { return inputCount; }
    // Commands waiting to be applied again to the other register bank with the next frame.
    size_t BankReplayQueued() const { return bankReplayCount; }

    // ---- Settings: each posts its command to the filter's task and waits ----
    // Restores the filter's defaults; the statistics block's registers too unless
    // `softwareOnly`.
    int Reset(bool softwareOnly);
    int ModeSet(uint32_t mode, bool apply) override;
    int ModeGet(uint32_t* mode) override;
    int AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) override;
    int AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AEWindowGet(uint32_t index, sBTRect* rect) override;
    int AEWindowEnable(uint32_t index, bool enable, bool apply) override;
    // Bit n: exposure window n is on. Read in the filter's task, or while it waits.
    uint8_t AEWindowMask() const { return aeEnabled; }
    // The input's scale (16.16) and the largest input the scaled statistics take.
    void PreScaleGet(uint32_t* scaleX, uint32_t* scaleY, uint16_t* maxWidth,
                     uint16_t* maxHeight) const {
        *scaleX = statScaleX;
        *scaleY = statScaleY;
        *maxWidth = statMaxWidth;
        *maxHeight = statMaxHeight;
    }
    int AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) override;
    int AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AFWindowGet(uint32_t index, sBTRect* rect) override;
    int AFWindowEnable(uint32_t index, bool enable, bool apply) override;
    int AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) override;
    int AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AWBWindowGet(uint32_t index, sBTRect* rect) override;
    int AWBWindowEnable(uint32_t index, bool enable, bool apply) override;
    int DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) override;
    int ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) override;
    int ComponentRegionGet(uint32_t component, sBTRect* rect) override;
    int ComponentEnable(uint32_t component, bool enable, bool apply) override;
    int AWBAEPixelFilterSel(uint32_t window, const sCFEStatPixelFilterSelect& select,
                            bool apply) override;
    int TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) override;
    int TileIntervalSet(uint16_t x, uint16_t y, bool apply) override;
    int ConfigGet(sCFEStatConfig* config) override;
    int LSCConfig(const sCLSCConfig& config, bool apply) override;
    int PixelFilterConfig(const sCFEStatPixelFilterConfig& config) override;
    int BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                  uint32_t clipLow, uint32_t clipHigh, uint32_t white, uint32_t bits) override;
    int IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                   uint32_t clipLow, uint32_t clipHigh) override;
    int AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                     uint32_t clipLow, uint32_t clipHigh) override;
    int CSCConfigSet(const sCFEStatCSCConfig& config) override;
    int CSCConfigGet(sCFEStatCSCConfig* config) override;
    int CSC2ConfigSet(const sCFEStatCSC2Config& config) override;
    int CSC2ConfigGet(sCFEStatCSC2Config* config) override;
    int ColorHistConfigSet(const sCFEStatColorHistConfig& config) override;
    int ColorHistConfigGet(sCFEStatColorHistConfig* config) override;
    int CSCGammaSet(uint16_t* table, uint16_t count) override;
    int Hist0ConfigSet(const sCFEStatHist0Config& config) override;
    int Hist0ConfigGet(sCFEStatHist0Config* config) override;
    int Hist1ConfigSet(const sCFEStatHist1Config& config) override;
    int Hist1ConfigGet(sCFEStatHist1Config* config) override;
    int StatPixelOutputConfig(uint32_t dest, uint32_t src) override;
    int InputSizeConfig(uint32_t width, uint32_t height) override;
    int ColorHistCapture(uint32_t* out) override;
    int AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) override;
    int AF4FDEnableSet(bool enable, bool apply) override;
    int AFFloatingWindowSet(uint16_t mask, bool apply) override;
    int CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply) override;
    int AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) override;
    int AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) override;
    int StatInDMAGo(bool apply) override;
    int AFHorzFiltCoefSet(const int16_t (*coef)[4]) override;
    int AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override;
    int AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) override;
    int AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    int ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) override;
    int ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) override;
    int LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) override;
    int AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) override;
    int AFWindow4BracketCaptureConfigured(bool apply) override;
    int FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) override;
    int FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) override;
    int RegisterBankOpModeSet(uint32_t mode) override;
    int LocalHistMetaDataEnable(bool enable) override;
    int SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) override;
    int OutputStatsConfig(const void* config, bool apply) override;
    int DecimationConfig(uint8_t x, uint8_t y) override;
    int DecimationClipPreserveSet(bool enable) override;
    int AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) override;
    int AFSumEnableSet(bool enable) override;
    int AFSum2EnableSet(bool enable) override;
    int AFCountValidPixEnableSet(bool enable) override;
    int AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) override;
    int AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    int AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                  uint8_t f) override;
    int PDPInfoSet(const void* sensor) override;
    int StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX, uint16_t tileY,
                       const sBTRect& tiles, const sBTRect& denseAF, const sBTRect& histogram,
                       const sBTRect& thumbnail, uint16_t thumbX, uint16_t thumbY) override;
    int RawAvgModeEnable(bool enable) override;
    int AF4FDSourceSet(bool external, uint64_t source, bool apply) override;
    int AF4FDSourceGet(uint64_t* source, bool apply) override;
    int PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                    uint16_t maxHeight) override;
    int TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) override;
    int AFTileSetup(const sBTRect& rect, bool apply) override;

protected:
    // Posts command `Id` with its record to the filter's task and waits; `reply`, where given,
    // receives the record as the handler left it. The command's status.
    template <int32_t Id>
    int Post(const FEStatCmdRecord<Id>& record, FEStatCmdRecord<Id>* reply = nullptr) {
        return FEStatCmdPost<Id>(*this, record, reply);
    }

    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    // The statistics driver of the filter's pipe; none in the base.
    virtual CFEStatsDrv* StatsDrv() const { return nullptr; }
    // The statistics driver and its sub-drivers write the register bank `bank` (0 or 1) from now.
    void RegisterBankSelect(uint32_t bank);
    // The stop's undoing of the frames' routing (input mode 1).
    void RoutingClear();
    // The header that each frame's statistics buffer starts from; none in the base.
    virtual _FE_3A_Stats_Fennel* HeaderTemplate() const { return nullptr; }
    // The block's expected and collected interrupt bits; none in the base.
    virtual const festat::CStatCollect* Collect() const { return nullptr; }

    // Settings of the commands.
    uint32_t inputMode = 2;
    // The data source whose pixels the frames were last routed from into the pipe; -1 for none.
    // A stop in input mode 1 takes the routing off it again.
    int32_t routedSource = -1;
    uint32_t inputWidth = 0, inputHeight = 0;
    eFEFirstPixelType inputFirstPixel = eFEFirstPixelType::GreenRed;
    uint32_t statScaleX = 0x10000, statScaleY = 0x10000;
    uint8_t decimShiftX = 0, decimShiftY = 0;
    sBTRect reqWindows[8] = {};
    // The focus windows as they were last asked for (commands 6 and 9), in input pixels; the last
    // word of the last window set (command 9), and the filter's own copy of that set, which the
    // caller need not keep.
    sBTRect afReqWindows[16] = {};
    uint32_t afWindowsMode = 105;
    sCFEStatAFWindowsSet afWindowsCopy = {};
    // The focus tile region among the components.
    static constexpr uint32_t kAFTileComponent = 15;
    // The mode of the window set (command 9) in which window 15 marks the grid's own region.
    static constexpr uint32_t kAFWindowsGridMode = 120;
    // The frame runs at 59 to 61 frames a second with the exposure in mode 1 (set with each
    // frame): no dense focus grid is laid.
    bool highFrameRate = false;
    static constexpr uint16_t kHighFrameRateLowQ8 = 59 * 256;
    static constexpr uint16_t kHighFrameRateHighQ8 = 61 * 256;
    // The floating focus window (command 60) and where it lies, read back in input pixels.
    static constexpr uint16_t kNoAFWindow = 0xFFFF;
    uint16_t floatWindow = kNoAFWindow;
    sBTRect floatRect = {};
    // The white balance's face window, in pixels of the processing window's output (empty: no
    // face), its size scale (4096 is 1.0), and the face record it was last taken from.
    static constexpr uint16_t kFaceScaleOne = 4096;
    uint16_t faceScale = kFaceScaleOne;
    sBTRect awbFaceRect = {};
    _sROIInfoNode faceNode = {};
    // The focus window that follows the newest face (command 41; none at first) and its switch
    // (command 63, and whether the last one changed it). The face in thousandths of the
    // processing window's output (0: no face focus), the rectangle the window is given and the
    // window as last read from the block, both in input pixels. The face's diagonal in output
    // pixels, whether the face is large enough to focus on (with hysteresis), and whether the
    // dense grid measures the face as its second region.
    uint16_t faceAfWindow = kNoAFWindow;
    bool faceAfEnable = false;
    bool faceAfChanged = false;
    uint32_t faceAfPermille[4] = {};
    sBTRect faceAfRect = {};
    sBTRect faceAfReadback = {};
    float faceSize = 0;
    bool faceAfActive = false;
    bool faceRoiActive = false;
    // The white-balance windows that measure the face: its middle 40 and 60 per cent.
    static constexpr uint32_t kAWBFaceWindows[2] = {2, 3};
    // A bracket capture's focus windows (commands 54 and 72), and the windows in force before it
    // with their enables, in input pixels; those come back on the frame after the last bracket.
    bool bracketConfigured = false;
    bool bracketRestore = false;
    sBTRect bracketRects[16] = {};
    struct sSavedAFWindow {
        uint8_t enable;
        sBTRect rect;
    };
    sSavedAFWindow bracketSaved[16] = {};
    // The regions of the block's components (1 to 15) as they were asked for, in input pixels.
    sBTRect componentRects[16] = {};
    uint8_t aeEnabled = 0, awbEnabled = 0;  // window bits
    uint16_t tileInterval[2] = {};
    uint32_t bankOpMode = 0;
    uint8_t outputConfig[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    // The stage whose pixels the block writes out (command 38); -1 for none.
    uint32_t pixelOutSrc = kPixelOutDefault, pixelOutDest = 0;
    static constexpr uint32_t kPixelOutDefault = 7;
    uint16_t thumbDownsample[2] = {};
    uint16_t localHistBlock[2] = {};
    int16_t afHorzCoef[4][4] = {};
    bool localHistMeta = false;
    // The black level of command 24 on a 16-bit scale, per colour channel: the reciprocal of
    // the range above black that stretches it to full scale (16.16), and the two black levels.
    uint32_t blcRecip[4] = {0x1000, 0x1000, 0x1000, 0x1000};
    uint32_t blcLevel1[4] = {}, blcLevel2[4] = {};
    // The colour conversions' matrices as the block holds them after commands 27 and 29.
    int16_t cscCoef[9] = {}, csc2Coef[9] = {};
    // The lens-shading grid of command 22 as it was given (input pixels): intervals, offsets and
    // spacings, x then y.
    struct sLscGrid {
        uint16_t intervalX, intervalY, offsetX, offsetY, spacingX, spacingY;
    };
    sLscGrid lscGrid = {};
    // The fixed-pattern-noise record of command 55 as it was given (input pixels); the block
    // takes it at the statistics input's scale, again whenever the decimation changes.
    sCFEStatFPNSConfig fpnsConfig = {};
    // Programs the statistics path's lens shading from a grid and table (command 22, and each
    // frame's own shading record).
    void LensShadingProgram(const sCLSCConfig& config);
    uint8_t decimReqX = 0, decimReqY = 0;
    bool decimPendingX = false, decimPendingY = false;
    uint8_t pdpSensor[40] = {};
    bool rawAvgMode = false;
    bool af4FdExternal = false;
    uint64_t af4FdSource = 0;
    uint16_t statMaxWidth = 0, statMaxHeight = 0;
    bool scalePendingX = false, scalePendingY = false;
    // The crop-scale window of commands 42 and 74 (input pixels) with its two values; once one
    // was set the face windows may follow the faces.
    uint16_t cropScaleA = 0, cropScaleB = 0;
    sBTRect cropScaleRect = {};
    bool cropScalePending = false;
    // The linearisation table of the last command 59, the filter's own copy.
    uint32_t slinTable[257] = {};
    // The linearisation was switched off by command (component 12): no frame switches it on.
    bool slinOffByCommand = false;
    // The gamma table of the last command 33, the filter's own copy.
    uint16_t cscGammaTable[257] = {};
    // A colour-histogram capture (command 40): its caller waits until a frame's colour histogram
    // has been copied into its 16384-byte buffer, or the stop answers it -1.
    bool colourHistPending = false;
    uint32_t* colourHistDest = nullptr;
    sHeldCmd colourHistCmd;
    void ColourHistRelease(int status);
    static constexpr sBTRect statInRectNone = {};

    // A step of a frame's statistics, marked in the time profile and in the host's trace.
    static void TraceMark(eFwMarkEventLog event);
    static constexpr size_t kHostStatProxies = 4;  // frames in flight at once, and their readers
    CBufferPoolProxy* hostStatProxy = nullptr;
    // Runs every pending command; at the start of every frame's programming.
    void CommandProcess();
    // The statistics buffer's size for the present settings; 0 without a driver.
    virtual uint32_t StatBufferSize() { return 0; }
    // The size the stream's buffers are given at its start: that of the present settings, grown
    // to hold the tiles of a later zoom.
    virtual uint32_t StatBufferSizeForStream() { return StatBufferSize(); }
    // The smaller size that still holds every area but the dense focus tiles at the buffer's end;
    // 0 when there is none.
    virtual uint32_t StatLeastBufferSizeForStream() { return 0; }
    // The block takes the statistics input's size and Bayer order (command 39).
    virtual void InputSizeApply() {}

    // One captured frame: its buffers (0 raw, 1 metadata, 2 host metadata, ...) and the
    // statistics buffer it was given.
    struct sBuffRef {
        size_t count = 0;
        CBuffer* buffers[kEntryBuffers] = {};
        CBuffer* statBuffer = nullptr;
        sFrameExtraInfo info = {};       // its size, bank and the capture filter's two semaphores
        uint32_t programmed = 0;         // what `FrameProgram` answered; 0: nothing is awaited
        uint32_t bank = 0;               // the register bank the frame was programmed into
        CBuffer* pixelBuffer = nullptr;  // the block's pixel output, held until the frame ends
        // The data source through which the block reads the frame's raw buffer from memory, -1
        // when it reads none. Also the metadata's data source.
        int32_t rawSource = -1;
    };

    // Programs the block for the frame into its statistics buffer, in the frame's register bank;
    // 0 when nothing is to be awaited for it. The base expects no statistics.
    // The frame's statistics buffer inside its host block's statistics area, when the block
    // has one that holds them; null otherwise. The area's offset moves to the 64-byte line the
    // statistics start on.
    CBuffer* HostStatBufferLink(const sBuffRef& frame);
    virtual uint32_t FrameProgram(sBuffRef& frame) { return 0; }
    // The frame becomes the one being collected: the interrupts it must raise are armed, and the
    // `completedControl` word that completes it is returned. The base awaits what `FrameProgram`
    // answered.
    virtual uint32_t StatInterruptSelect(sBuffRef& frame) { return frame.programmed; }
    // The frame's size: its record's own while it holds its statistics, else the one it came
    // with; a frame that came with none is measured at its record's size, and without that at the
    // input size of command 39. {0, 0} when nothing gives one.
    std::pair<uint32_t, uint32_t> FrameSizeGet(const sBuffRef& frame) const;
    // The block takes the frame's size and Bayer order: scaled by the statistics scale, with the
    // back end at that size decimated, for a frame measured into a statistics buffer; as it is
    // for one without.
    void FrameSizeProgram(const sBuffRef& frame, bool measured);
    // The frame is read from memory: a DMA frame that brings its raw buffer and asks for it.
    bool MemoryToMemory(const sBuffRef& frame) const;
    // The reading DMA takes the frame's raw buffer when the frame asks for a raw read.
    void RawReadProgram(sBuffRef& frame);
    // The applied decimation and the statistics input's scale into the frame's host block.
    void HostStatInputWrite(const sBuffRef& frame);
    // A frame read from memory starts its read in its own bank; the host learns the DMA's set-up
    // when it asked for it.
    void MemoryReadGo(const sBuffRef& frame);
    void HostDmaInfoSet(const sBuffRef& frame);
    // A frame read from memory ends its read: no destination, the source disarmed, the DMA off.
    void MemoryReadEnd(const sBuffRef& frame);
    // The frame's focus windows before its layout is read: a bracket capture's, or the floating
    // window where no bracket holds them.
    void AFWindowsFrameProgram(const sBuffRef& frame, const sMetaData& m);
    void ConfigAFWindow4BracketCapture(const sBuffRef& frame, const sMetaData& m);
    void ConfigAF4Floating(const sBTRect& rect);
    // The face focus window from the newest faces of the frame's channel (or of the camera that
    // finds its faces), then the window and the dense grid's face region it programs.
    void UpdateAFFD(const sMetaData& m);
    void ConfigAFWindow4FD();
    // The white balance's face window from the newest faces of the frame's channel, and the
    // white-balance windows it programs.
    void ProcessAWBFDInput(const sMetaData& m);
    void ConfigAWBWindow4FD();
    // Every enabled exposure, white-balance and focus window kept inside the statistics input.
    void ValidateFloatingWindow();
    // The camera channel the filter measures; only channels 0 and 1 have a dense focus grid.
    virtual uint32_t ChannelIndex() const { return statIndex; }
    // The focus tile region (component 15) in the block's pixels, by the rule of every region.
    sBTRegion AFTileArea() const;
    // The same as origin and size; -1, with nothing written, when the region has no size.
    int GetAdjustedPreISPCropInput(uint32_t* x, uint32_t* y, uint32_t* width,
                                   uint32_t* height) const;
    // The dense focus grid over `region` (the block's pixels), its lower edge no further down
    // than `maxEndY`; the base lays none.
    virtual void ConfigDenseAFTile(const sBTRegion& region, uint32_t maxEndY) {}
    // The frame's decimation of the statistics input, before its windows are programmed.
    virtual void DecimationProcess(sBuffRef&) {}
    // The input's pre-ISP crop, at first the whole input (command 39); the base keeps none.
    virtual void SetDefaultPreISPCrop(int32_t x, int32_t y, uint32_t width, uint32_t height) {}
    // The decimation asked for takes effect: the block's decimation, then every stored window and
    // region again at the new shifts and within the statistics input's rectangle.
    void DecimationAndCropUpdate();
    // The statistics input's rectangle in force (in input pixels), by which the regions are
    // offset and bounded; at first the filter's own empty one.
    const sBTRect* statInRect = &statInRectNone;
    // The block's own state after a forced stop.
    virtual void HwReset() {}
    virtual void InterruptsUnmask() {}
    virtual void InterruptsMask() {}
    // Read-outs into the frame's statistics buffer before it is handed on.
    virtual void AEStatsProcess(sBuffRef&) {}
    virtual void AWBStatsProcess(sBuffRef&) {}
    virtual void AFStatsProcess(sBuffRef&) {}
    // The local statistics (local histogram, thumbnails) came: to lens shading and to HDR.
    void LTMStatsProcess();
    void HDRStatsProcess();
    // The frame's local histogram, when the host asked for it, into its host metadata.
    void UpdateLocalHistogram();
    // The block's DMA outputs are switched off once the frame's statistics all came, so that none
    // writes into a buffer that has gone back to its pool.
    virtual void DMAOutputsOff() {}
    // The frame ends: what the block read or wrote for it alone is switched off.
    virtual void FrameEnd(sBuffRef&) {}
    // The real-time priority of the pipe's DMAs for the frame.
    virtual void ConfigRTDMAs(sBuffRef&) {}

    void SetupExecute() override;
    void TearDownExecute() override;
    void Started() override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

    uint32_t statIndex;
    // The data sources by which the two statistics engines read a frame from memory.
    static constexpr uint32_t kRawReadSource0 = 5;
    static constexpr uint32_t kRawReadSource1 = 6;
    uint32_t control = 0;
    uint32_t completedControl = 0;
    uint32_t frameCount = 0;
    bool firstFrame = false;
    // Set by a stop, cleared once a frame's statistics all came: the first frame after a start
    // notes no change of the white-balance master flag.
    bool stoppedFlag = true;
    // The frame's `isMetaMaster` as the last frame had it, and whether it changed since the
    // last white-balance post: a camera that becomes the master restarts white balance.
    bool awbStatsPrev = false;
    bool awbStatsChanged = false;

private:
    // The task's semaphores, in the order it waits on them.
    enum eSema : size_t {
        dmaSema1,
        dmaSema2,
        aeSema,
        awbSema,
        afSema,
        ltmSema,
        hrSema,
        pipeSema,
        timeoutSema,
        kSemaCount
    };

    static int EnterReady(void* self, int);
    static int WaitForStats(void* self, int);
    static int EventReset(void* self);
    static int EventCmd(void* self);
    static int EventCmdStopped(void* self);
    static int EventStart(void* self);
    static int EventHwReset(void* self);
    static int EventStopInReady(void* self);
    static int InputProcess(void* self);
    static int EventInputQueue(void* self);
    static int InputProcessNext(void* self);
    static int ProcessCompletedToNext(void* self);
    static int EventAEStatCollected(void* self);
    static int EventAWBStatCollected(void* self);
    static int EventAFStatCollected(void* self);
    static int EventLTMStatCollected(void* self);
    static int EventHRStatCollected(void* self);
    // While stopping, statistics that come only complete the frame: nothing is read or posted.
    static int EventAEStatCollectedStopping(void* self);
    static int EventAWBStatCollectedStopping(void* self);
    static int EventAFStatCollectedStopping(void* self);
    static int EventLTMStatCollectedStopping(void* self);
    static int EventHRStatCollectedStopping(void* self);
    static int EventAllStatCollected(void* self);
    static int ProcessCompleted(void* self);
    static int EventStopping(void* self);
    static int EventStop(void* self);
    static int EventBufferDropped(void* self);

    void Post(int event);
    // The frame's programming: its bank, the commands due, its statistics buffer, the block, and
    // the answer to the capture filter.
    void InputProcessCommon(sBuffRef& frame);
    // The frame has become the one collected: what completes it, and whether it holds.
    void FrameArm(sBuffRef& frame);
    // A frame queued behind the current one can be programmed at once only into the other bank.
    bool NextCanBeProgrammed() const;
    bool InputTake(sBuffRef& out);
    void BuffRefFree(sBuffRef& frame);
    // Tells the capture filter whether the frame's statistics were programmed.
    static void Programmed(const sBuffRef& frame, bool programmed);
    void FrameComplete();
    void FlushCommandQueues();
    // A command while the filter is stopped reaches both register banks in bank mode 1.
    void CmdRunStopped(sCmdEntry& entry);
    // What is pending or due again, applied at once to both banks (the filter stops).
    void CommandProcessStopped();
    // The frame's statistics message: the statistics buffer, then the frame's metadata, host
    // metadata, lens-shading and last buffers; white balance's omits the last, and the host
    // metadata too unless byte 0 of `outputConfig` asks for it.
    bool Deliver(size_t output, bool whiteBalance);
    // A buffer-list message for the current frame: the next sequence number, and the frame's
    // information behind the buffer slots.
    kfxMsg FrameMessage();
    uint32_t msgSequence = 0;  // one count for every message the filter builds
    // The statistics and the frame's record go to the occlusion detector, for the frames of a
    // synchronised pair on the two cameras that it compares.
    void FingerOcclusionPost();
    sMetaData* FrameMeta(const sBuffRef& frame) const;
    // Whether the read-out of `slot` runs on the current frame: its consumer is bound and the
    // decimation lets it through, or the frame asks for it.
    bool ReadOutRuns(uint32_t slot, size_t output) const;
    void Timeout();

    static const sCmdRow* CmdRow(int32_t id);
    bool CmdQueue(const sCmdEntry& entry);
    void CmdRun(sCmdEntry& entry);

    friend struct CFEStatCommands;

    sCmdEntry curCmdEntry;  // the command being taken
    bool cmdTaken = false;  // a state took it
    int cmdResult = 0;
    sCmdEntry pendingCmdQueue[kCmdDepth];
    size_t pendingCount = 0;
    sCmdEntry heldCmdQueue[kCmdDepth];
    size_t heldCount = 0;
    // What the last frame applied in bank mode 1, applied again to the other bank with the next.
    sCmdEntry bankReplayQueue[kCmdDepth];
    size_t bankReplayCount = 0;
    void* fsm = nullptr;
    kfx::os::SemaphoreId sema[kSemaCount] = {};
    kfx::os::sTimer* stopTimer = nullptr;
    sBuffRef inputQueue[kInputDepth];
    size_t inputHead = 0;
    size_t inputCount = 0;
    sBuffRef cur;
    bool curValid = false;
    // The frame programmed into the other bank while `cur` is collected.
    sBuffRef next;
    bool nextValid = false;
    // `EvDone` is on its way for the current frame: a second would complete the one after it.
    bool doneQueued = false;
    // A stop timed out: the frames in hand end without their statistics, then the block is reset.
    bool forcedStop = false;
    // The current frame completes only at its second all-collected (its metadata's `statsHold`).
    bool hold = false;
    int32_t holdCount = 0;
    bool constructed = false;
    static inline SlotRuns slotRuns = nullptr;
};
