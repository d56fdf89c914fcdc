#pragma once

// The depth filter: the one back-end task ("PDE") that runs the depth engine for every camera
// channel. Frames are sorted into a use case by the pin they arrive on; the engine runs one job at
// a time, and frames that arrive meanwhile wait in a queue per input channel, taken in turn from a
// rotating start so that no channel starves. At the engine's interrupt the job's done handler
// posts the outputs and the next queued frame is taken.
//
// Pins are input + 6 x channel. Inputs per channel: 0 infrared, 1 stereo, 3 second infrared,
// 4 split-pixel phase detection, 5 the fitting filter's results. Outputs per channel: 0 frame,
// 1 capture filter (safety notices), 2 depth, 3 normalised depth, 4 AE-IR, 5 PDAF, 6 fitting
// filter. Pools: 12 per channel.

#include <cstddef>
#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/depth/engine/CPDEDrv.h"
#include "camera/depth/engine/probing_detection.h"
#include "camera/depth/filter/kestrel_references.h"
#include "camera/depth/filter/pde_fitting_host.h"
#include "camera/depth/filter/pde_platform_isp.h"
#include "camera/depth/filter/rear_fitting.h"
#include "camera/records/roi.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/primitives.h"

class CBuffer;
struct sMetaData;
class CPCEAlgoProcessor;
class CPowerControlService;

enum eCPDEUseCase : uint32_t {
    CPDE_USECASE_STRUCTURED_LIGHT = 0,
    CPDE_USECASE_REAR_STEREO = 1,
    CPDE_USECASE_FRONT_STEREO = 2,
    CPDE_USECASE_SPLIT_PD = 3,
    CPDE_USECASE_NONE = 4,
};

enum eCPDEProcInput : size_t {
    CPDEPROC_INPUT_IR = 0,
    CPDEPROC_INPUT_STEREO = 1,
    CPDEPROC_INPUT_IR_SECOND = 3,
    CPDEPROC_INPUT_SPLIT_PD = 4,
    CPDEPROC_INPUT_GMS_RESULT = 5,
};

enum eCPDEProcOutput : size_t {
    CPDEPROC_OUTPUT_FRAME = 0,
    CPDEPROC_OUTPUT_IC = 1,
    CPDEPROC_OUTPUT_DEPTH = 2,
    CPDEPROC_OUTPUT_DEPTH_NORMALIZED = 3,
    CPDEPROC_OUTPUT_AEIR = 4,
    CPDEPROC_OUTPUT_PDAF = 5,
    CPDEPROC_OUTPUT_PCE_ALGO = 6,
};

// The eye-safety report on the capture output: the sub-mode with the too-close bit, and the
// frame it holds for.
struct sPdeSafetyReport {
    uint32_t report;
    uint32_t frameNumber;
    uint64_t captureTime;
};
static_assert(sizeof(sPdeSafetyReport) == 16 && offsetof(sPdeSafetyReport, frameNumber) == 4 &&
              offsetof(sPdeSafetyReport, captureTime) == 8);

// The data block of the frames handed to face detection: the reference image's size.
struct sPdeFaceHandOffExtra {
    uint32_t reserved;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sPdeFaceHandOffExtra) == 8 && offsetof(sPdeFaceHandOffExtra, width) == 4);

inline constexpr size_t CPDEPROC_POOL_ZID = 5;
// The rear pairs' fitting pools: the fitting filter's requests and the engine's matched points.
inline constexpr size_t CPDEPROC_POOL_GMS_LOOP_IN = 10;
inline constexpr size_t CPDEPROC_POOL_GMS_INTERNAL = 11;

// The last face known to the depth filter, in depth-image pixels.
struct sCPDEFace {
    uint8_t valid;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    uint32_t score;
    uint8_t fromColour;
};

// The host's output configuration of a channel (host command 0x6002).
struct sPDEOutputConfig {
    uint32_t type;
    uint16_t width;
    uint16_t height;
    uint32_t flags;  // bit 0: the alternative structured-light preset; bit 1: 16-bit float output
};
static_assert(sizeof(sPDEOutputConfig) == 12);

// The reply of the calibration-data command, by byte offset in the caller's buffer.
inline constexpr size_t kPdeCalReplyLoaded = 12;
inline constexpr size_t kPdeCalReplySizes = 14;
inline constexpr size_t kPdeCalReplyCalibration = 20;
inline constexpr size_t kPdeCalReplyShift = 13148;
inline constexpr size_t kPdeCalReplyDepthConfig = 13176;
inline constexpr size_t kPdeCalReplyBytes = kPdeCalReplyDepthConfig + sizeof(PCEDepthConfig);
static_assert(kPdeCalReplyCalibration + sizeof(sCIspCmdChKestrelCalibration) == kPdeCalReplyShift);

class CPDEProc : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kInputs = 6;
    static constexpr size_t kOutputs = 7;
    static constexpr size_t kPools = 12;
    static constexpr size_t kQueues = 5;
    static constexpr size_t kQueueSlots = 15;  // at most 14 used
    static constexpr size_t kMaxFrameBuffers = 10;
    static constexpr size_t kInlineBytes = 40;
    static constexpr size_t kStackBytes = 20480;
    static constexpr int kDoneLine = 16;
    static constexpr int kGdrLine = 18;
    static constexpr uint32_t kPowerDomain = 6;
    static constexpr uint32_t kRegisterSpaceBytes = 0x23400;
    static constexpr uint32_t kNoRegsType = 28;
    static constexpr uint32_t kReprocessRequest = 1;  // the frame source of a frame to match again
    static constexpr uint32_t kJobReprocess = 3;
    // The host fitting's buffers in shared memory.
    static constexpr size_t kFittingCounterBytes = 64064;
    static constexpr size_t kFittingImageBytes = 236544;
    static constexpr size_t kTiledCopyBytes = 473088;
    static constexpr size_t kInternalMapBytes = 797696;
    // Power-down waits at most this long for a running job, polling every 2 ms.
    static constexpr int kPowerDownWaitMs = 500;

    enum eCommand : uint32_t {
        kCmdCalDataGet = 1,
        kCmdOutputConfig = 2,
        kCmdPropertyWrite = 3,
        kCmdPropertyRead = 4,
        kCmdCalDataSet = 5,
        kCmdEnableOutOfBoundDepth = 6,
    };
    // A property write or read the filter refuses (an offset outside the engine's registers).
    static constexpr int kRefused = -1;

    CPDEProc(const char* name, CObject* parent, int priority);
    ~CPDEProc() override;

    // The system's one depth filter, for the host's commands and properties.
    static inline constinit CPDEProc* instance = nullptr;

    // Posted to the filter's task and waited for. 0, or kRefused, or an eCmdPostResult.
    int CalDataGet(size_t channel, uint8_t* destination);
    int OutputConfig(size_t channel, const sPDEOutputConfig& config);
    int PropertyWrite(size_t channel, uint32_t id, uint32_t value);
    int PropertyRead(size_t channel, uint32_t id, uint32_t& value);
    int CalDataSet(size_t channel, const uint8_t* source);
    int EnableOutOfBoundDepth(size_t channel, bool enable);

    // The fitting filter of the rear pairs; it takes the filter's debug level.
    void UpdatePCEAlgoPtr(CPCEAlgoProcessor* algo);
    // Sets the level of the filter, its driver and its fitting filter; the old level.
    int DbgLevelSet(int level) override;
    CPCEAlgoProcessor* PCEAlgo() const { return m_pceAlgo; }

    CPDEDrv* Driver() const { return m_drv; }
    bool Powered() const { return powered != 0; }
    bool Busy() const { return busy != 0; }
    uint32_t JobKind() const { return jobKind; }
    uint32_t ReprocessFlag() const { return m_reprocess; }
    uint32_t FramesSent() const { return framesSent; }
    uint32_t FramesCompleted() const { return framesCompleted; }
    uint32_t StartedChannels() const { return startedChannels; }
    uint32_t DroppedFrames() const { return m_droppedFrames; }
    size_t Queued(size_t queue) const;
    const sPDEOutputConfig& OutputConfigOf(eCPDEUseCase useCase) const {
        return m_outputs[useCase].config;
    }
    bool OutputConfigValid(eCPDEUseCase useCase) const { return m_outputs[useCase].valid != 0; }
    bool OutOfBoundDepth(size_t channel) const { return channel < 2 && m_outOfBound[channel]; }
    uint32_t RegsType() const { return m_regsType; }
    int32_t ForcedKestrelUseCase() const { return m_forcedKestrelUseCase; }

    static eCPDEUseCase GetUseCaseFromPin(size_t pin);

    // The host's structured-light data files, handed over in the command controller's task. Each
    // keeps the file in place; 0, or kRefused for a file that is not what its type says (nothing
    // of a refused file is kept, and a refused calibration or spot database leaves none loaded).
    int KestrelSetRef(uint32_t dataType, const uint8_t* data, uint32_t size);
    int KestrelSetCalib(const uint8_t* data, uint32_t size);
    int KestrelSetSpotDB(const uint8_t* data, uint32_t size);
    const depth::KestrelReferences& References() const { return m_references; }
    bool CalibrationLoaded() const { return m_calibration != nullptr; }
    bool SpotDatabaseLoaded() const { return m_ppd.DatabaseValid(); }
    uint32_t SelectedReferenceRow() const { return m_selectedRow; }
    uint32_t SelectedReference() const { return m_selectedReference; }
    const depth::ReferenceCache& DecodedReference() const { return m_decoded; }

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;

    // Takes the engine up for `channel` and down again once no channel is started.
    void PDEPowerUp(size_t channel);
    void PDEPowerDown();
    // Waits up to the power-down's 500 ms for the job in the engine; whether it ended.
    bool WaitForJob();
    // Gives back every frame and output set the filter holds and starts afresh.
    void ReleaseHeld();
    void ResetVars();

    // Runs the use case's path on the frame now held for it; whether a job was started.
    virtual bool Dispatch(eCPDEUseCase useCase);
    enum class eWhileFitting { Queue, Process, NoOutputs, Drop };
    eWhileFitting WhileFitting(size_t count, CBuffer* const* buffers) const;
    void StoreAdjacentFrame(size_t pin, uint64_t tag);
    // The fitting filter's answer for the rear pairs (the inline data of its message).
    void SDoFUpdateGMSLoopResults(const void* extra, size_t extraBytes);
    void LiveFittingDone();
    // Starts one engine job of `kind` with the driver's `kick`; the done handler of the kind
    // runs at its interrupt.
    void StartJob(uint32_t kind, uint32_t kick, int line = kDoneLine);
    size_t InputChannelOf(eCPDEUseCase useCase) const { return m_inputs[useCase].inputChannel; }

    // Chooses the reference of `row` for a projector at `temperature` (kept while the selection
    // mode holds it).
    void SelectReference(uint32_t row, float temperature);
    // Programs read channel `readChannel` with reference `entry`, decoding it once into the
    // decode buffer and reusing it while the same reference is asked for. False when the
    // reference cannot be given to the engine: the frame must not run.
    bool KestrelSetSmartRef(uint32_t readChannel, const sCPDEProcKestrelSingleRef& entry);

    // Whether probing-pattern detection can run on a frame of `probeMode`.
    bool KestrelPPDRunPossible(uint32_t probeMode) const;
    // The register preset (`eCPDERegsType`) of a structured-light frame of `subMode`.
    uint32_t KestrelRegsType(uint32_t subMode, bool patternDetection) const;
    // The safety decision of a frame: true (clear) unless an object is too close to the
    // projector, judged by the pixel count of the nearest depth bin.
    static bool KestrelFPDRun(uint32_t subMode, uint32_t nearestBinCount);
    // Tells the capture filter (output 1 of channel 3): every too-close frame, and a clear one
    // only on the change to clear.
    void KestrelFPDNotifySafety(bool safe, uint32_t subMode, uint32_t frameNumber,
                                uint64_t captureTime);
    int32_t SafetyState() const { return m_safetyState; }

    // The structured-light frame now held: picks the reference, programs the engine and starts
    // its job (true), or finishes the frame at once (false; its buffers go back).
    bool KestrelHandleFrame();
    static uint32_t PatternRowOfMode(uint32_t modeIndex);
    // The flow type a frame's metadata names, -1 (none) for a buffer without metadata.
    static int32_t FrameFlowType(const CBuffer* metaBuffer);
    static uint8_t FrameBracketMode(const CBuffer* metaBuffer);
    // Chooses the register preset of the frame and, when it changed, reprograms the engine.
    // False when the register image could not be built: the frame must not run.
    bool KestrelReconfigurePDE(uint32_t subMode, const sCIspCmdChKestrelCalibration& calibration);
    // At the end of a structured-light job: the safety decision, the depth block, the outputs.
    void KestrelHandleFrameDone();
    // Fills the frame's depth block; with `initial` only its identity and calibration fields.
    void KestrelHandleFrameDoneMetaData(bool initial, uint32_t nearestBinCount, bool safe);
    // Probing-pattern detection on the frame: the detector's result, or -1 (it cannot run), -2
    // (no pattern of that row), -3 (no probing type of that probe mode). `passed` is 1 for a
    // result of 0 or 1.
    int KestrelPPDRun(const depth::PpdImage& image, const depth::PpdImage& map0,
                      const depth::PpdImage& map1, uint32_t row, uint32_t reference,
                      uint32_t probeMode, uint16_t& passed);
    // Hands the frame and its depth to face detection.
    void KestrelSendToFD();
    int FaceHandOffPost(CPipe& pipe);
    // A frame the host sends back to be matched again into the depth buffer it supplies (input
    // buffer 3), as its request in the host metadata's output section describes: starts the job
    // (true) or finishes the frame at once (false).
    bool KestrelHandleReprocessFrame();
    // At the end of a reprocessing job: face detection gets the frame and the host's buffer.
    void KestrelHandleReprocessFrameDone();
    // The frame source the host metadata's input section names: 1 for a frame to match again,
    // 2 for a replayed one, 0 for a frame of the sensor or a block without that section.
    static uint32_t FrameReprocessFlag(const CBuffer* hostMeta);
    uint32_t FramesDropped() const { return m_droppedFrames; }

    // The rear stereo pairs. A rear frame arrives on its own: wide on channel 0, tele on 1,
    // super-wide on 4. The first of a pair is held until its partner with the same sync tag
    // arrives. Each handler answers true when the frame is held or a job started, false when the
    // frame is to be finished at once.
    bool SDoFHandleFrameWide();
    bool SDoFHandleFrameTele();
    bool SDoFHandleFrameSuperWide();
    // A pair is complete: the frame now held for the use case and the held one of the other
    // camera, by the calling frame's channel. True when the pair's first pass started.
    bool SDoFProduceTeleWideDepth(size_t channel);
    bool SDoFProduceWideSuperWideDepth(size_t channel);
    // Programs a rear pass's preset on the rear calibration record; `updateCache` keeps the
    // built image for the next pair. False when the image was not built or sent.
    bool SDoFReconfigurePDE(uint32_t preset, bool updateCache);
    // The rear fitting buffer from pool 11 of `channel`, for write channel 5.
    void SDoFAllocGMSBuffer(size_t channel);
    // The engine's matched-point count into the rear fitting buffer and the pool-2 output.
    void SdoFUpdateGMSData();
    // After the first of a tele/wide pair's two passes: the matched points, then the second
    // pass. False when it could not start: the pair is finished.
    bool SDoFHandleFramesSIP0Done();
    // The passes of a wide/super-wide pair after its first: each programs and starts the next
    // pass. False when it could not start: the pair is finished.
    bool SDoFHandleDiagonalFirstPassDone();
    bool SDoFHandleDiagonalSecondPassDone();
    bool SDoFHandleDiagonalSecondPassCTMDone();
    bool SDoFHandleQ352FirstdPassCTMDone();
    // The pass handler of the rear job in the engine; false when it is the pair's last pass or
    // the next could not start.
    bool RearPassDone();
    // The last pass of a pair: the depth block, the frame-done message and the fitting loop.
    void SDoFHandleFramesDone();
    // Sends a wide/super-wide pair's matched points and the rear record to the fitting filter.
    void SDoFTriggerGMSLoopWSW();
    // Fits the tele/wide pair's matched points and tells the capture filter of a new correction.
    void RearFitLine();
    // Holds the frame now recorded for the use case as the first of a pair from `channel`.
    void SDoFStoreInputBuffers(size_t channel);
    // The rear record's model of the current frame's camera (channel 0 wide, 4 super-wide):
    // generated once, then updated from the frame's metadata.
    void SDoFRearCalibrationHandler(size_t channel);
    // With `enable` (the out-of-bound depth flag of a camera), the current frame's host
    // metadata is given back; a multi-pass frame's depth goes instead with a compact copy of it
    // in the pool-9 output, which becomes the pair's host metadata. False when a multi-pass
    // frame has no pool-9 output that holds the copy: the frame keeps its own.
    bool SDoFCheckAndUseOutOfBoundMetaData(bool enable, bool multiPass);
    // The image into the host metadata's stereo input area, when it names one.
    static void SDoFSavePCEInputToHostMetaData(CBuffer* hostMeta, const CBuffer* image);
    // The rear record into the host metadata's stereo input area, when it names one.
    void SDoFSavePCECalibToHostMetaData(CBuffer* hostMeta) const;
    // What every rear frame does first: its camera's input dump and the image's copy into its
    // stereo input area.
    void RearFrameStart(size_t channel);
    // The rear dumps: a dump bit set and the period allowing, `bytes` of `data` to the host file
    // named with the pair's sync tag.
    void RearDump(uint32_t bit, uint32_t period, const void* data, size_t bytes, const char* name,
                  uint32_t tag) const;
    // The result dumps of a finished pair.
    void RearResultDumps() const;
    // The tele/wide pair's "Meta" dump: capture times, the correction in force, crops, focus.
    void RearMetaDump(const sMetaData& wide, const sMetaData& tele) const;
    // Moves the use case's current buffers into the rear pairing's stored set, giving back what
    // the stored set held.
    void StoreAdjacentInputBuffers(eCPDEUseCase useCase);
    // How a rear frame meets a pending pairing: its partner or a repeat is processed, a newer
    // frame of the held camera waits, a newer frame of another camera ends the pairing, an older
    // one is dropped.
    enum class eRearArrival { Process, Queue, EndPairing, Drop };
    eRearArrival RearArrival(size_t channel, const CBuffer* metaBuffer) const;
    // Ends the pending pairing: the held frame and the output set it took go back.
    void ForgetRearPairing();
    void ReleaseRearStoredSet();

public:
    bool RearPending() const { return m_rearPair.pendingRear != 0; }
    uint32_t RearPendingSyncTag() const { return m_rearPair.pendingSyncTag; }
    uint32_t RearPendingChannel() const { return m_rearPair.pendingChannel; }
    bool RearPendingOutputsTaken() const { return m_rearPair.pendingOutputsTaken != 0; }
    uint32_t RearPairsFinished() const { return m_rearPairsDone; }
    const sCIspCmdChKestrelCalibration* RearRecord() const { return m_rearRecord; }
    // The board's device number: the rear passes and the line fit's axes depend on it.
    void SetDevice(uint32_t device) { m_device = device; }
    uint32_t Device() const { return m_device; }

protected:
    // The split phase-detection frame now held: fits the engine to its geometry and starts its
    // job (true), or finishes it at once (false).
    // Front stereo: the infrared frame's structured-light job keeps its buffers for the colour
    // frame, which runs a first pass over its own image and a second pass matching the kept
    // infrared image against it.
    void FrontStereoHandleFrameIr();
    bool FrontStereoHandleFrameRGB();
    // False when the second pass could not start: the pair is then finished.
    bool FrontStereoHandleFrameFirstPassDone();
    void FrontStereoHandleFrameSecondPassDone();
    void FrontStereoHandleFrameDoneMetaData(uint32_t nearestBinCount);
    bool FrontReconfigurePDE(uint32_t preset, bool updateCache);
    bool SplitPdHandleFrame();
    // Programs `preset` when another is in force, then the frames' geometry when it changed:
    // false when the image could not be built or sent, so that the frame must not run.
    bool SplitPDReconfigurePCE(uint32_t preset);
    void SplitPdHandleFrameDone();
    // The two maps and the frame's metadata to phase-detection auto-focus.
    void SplitPDSendToPDAF();

    // The host fitting of the structured-light geometry.
    // A fitting can be sent: a preset it fits is in force and no request is waiting.
    bool KestrelGMCRunPossible() const;
    // Sends the frame's outputs, a snapshot of the calibration and its parameters to the host.
    void KestrelGMCRun();
    // In the filter's task once the host answered: applies the result by the fitting's mode.
    // The host's answer, for the use case whose fitting it was: a use case of none gets no
    // fitting-done notice.
    void KestrelGMCProcessResults(eCPDEUseCase useCase);
    void KestrelGMCProcessResultsIrProjector();
    // A fitting that is not armed is armed again when the projector's temperature moved far.
    void KestrelGMCCheckReRun(float temperature);
    // The colour camera's focal length from its lens position, before each job.
    void KestrelGMCColorRun(uint16_t colourLensWord);
    void KestrelGetLastFace(sCPDEFace& face, bool fromColour);
    // The back channel's answer, from its task: keeps the status and wakes the filter.
    static void KestrelGMCRPCDone(void* self, uint32_t status);

public:
    uint32_t FittingState() const { return m_fittingState; }
    uint32_t CurrentKestrelUseCase() const { return currKestrelUseCase; }
    uint32_t FittingResultCode() const { return m_fittingCode; }
    uint32_t FittingOutcome() const { return m_fittingOutcome; }
    uint32_t FittingRetries() const { return m_fittingRetries; }
    bool FittingRequestInFlight() const { return m_fittingInFlight != 0; }
    const sCIspPdeFittingResult& FittingResult() const { return m_fittingResult; }
    const sCIspPdeFittingBlock* FittingBlock() const { return m_fittingBlock; }
    // The rear pairs' correction of the wide camera and the fitting loop's bookkeeping.
    const depth::sRearFitting& RearFitting() const { return m_rear; }
    // The working set of the line fit that runs in this filter's task.
    const depth::sGmsLoopBuffers& GmsLoopBuffers() const { return m_gmsLoop; }

protected:
    // The loaded calibration (in the host's shared memory), or null.
    // Set by the host's data-file loads in the controller's task: a frame reads it once.
    sCIspCmdChKestrelCalibration* m_calibration = nullptr;
    const sCIspCmdChKestrelCalibration* m_fittedCalibration = nullptr;  // of the request in flight
    // The use case whose frame sent the request in flight: its answer and notice are that use
    // case's, whatever pair or frame came since.
    eCPDEUseCase m_fittingUseCase = CPDE_USECASE_NONE;
    // The calibration lock: the host's calibration copy (`CalDataSet`) and the register-image
    // preparations that read a calibration take it, so that neither sees the other half done.
    CMutex m_calibrationLock;

private:
    struct sInputRecord {
        size_t inputChannel = 0;
        size_t bufferCount = 0;
        CBuffer* buffers[kMaxFrameBuffers] = {};
        uint8_t inlineData[kInlineBytes] = {};
        uint32_t heldSets = 0;
    };
    struct sOutputRecord {
        size_t pipes[5] = {};  // frame, depth, normalised depth, AE-IR, PDAF
        uint64_t tag = 0;
        CBuffer* hostMeta = nullptr;  // the frame's host metadata, held by its input record
        CBuffer* buffers[10] = {};
        uint32_t outstanding = 0;
        uint8_t valid = 0;
        sPDEOutputConfig config{};
    };
    struct sQueueEntry {
        size_t pin = 0;
        size_t count = 0;
        CBuffer* buffers[kMaxFrameBuffers] = {};
        uint64_t tag = 0;
        uint8_t inlineData[kInlineBytes] = {};
    };
    struct sQueue {
        sQueueEntry entries[kQueueSlots];
        size_t write = 0;
        size_t read = 0;
    };

    int Post(uint32_t id, size_t channel, const void* args, size_t argBytes, void* reply,
             size_t replyBytes);
    static int ISR(void* self);
    static int ISR_GDR(void* self);
    // Either line: masks it, keeps and clears the done status and signals the task.
    int EngineDone(int line);
    void OnInterrupt(int line);

    void HandleFrame(size_t pin, size_t count, CBuffer** buffers, uint64_t tag, const void* extra,
                     size_t extraBytes);
    void SaveOutputBuffers(eCPDEUseCase useCase, uint64_t tag);
    void PushToFilterQueue(size_t pin, size_t count, CBuffer** buffers, uint64_t tag,
                           const void* extra, size_t extraBytes);
    void PopAndHandleFromFilterQueue();
    void FreeInputRefs(eCPDEUseCase useCase);
    void FreeOutputRefs(eCPDEUseCase useCase);
    CBuffer* WithMemory(CBuffer* buffer) const;
    void EmptyQueues();
    bool IsAdjacentFrame(size_t count, CBuffer* const* buffers) const;
    void ForgetAdjacentFrame();
    bool FittingPending() const;
    // The fitting's buffers in shared memory, taken at its first run; false without memory.
    bool FittingBuffersGet();
    void FittingBuffersFree();
    // The fitting's outcome and result (with `scan`, the scan request's) in the frame's depth
    // block, from byte `at`.
    void FittingFieldsWrite(sCIspMetaDataSharedDepth& block, size_t at, bool scan) const;
    void PostFittingDone(eCPDEUseCase useCase);
    unsigned long WriteProperty(uint32_t id, uint32_t value);

    CPDEPlatformIsp m_platform;
    CPDEDrv* m_drv = nullptr;
    CPCEAlgoProcessor* m_pceAlgo = nullptr;
    CPowerControlService* m_power = nullptr;
    long m_signals[2] = {};
    uint32_t m_isrIds[2] = {};

    sInputRecord m_inputs[5];
    sOutputRecord m_outputs[5];
    sQueue m_queues[kQueues];
    size_t m_queueStart = 0;
    sQueueEntry m_adjacent{};
    bool m_adjacentHeld = false;
    size_t m_framePin = 0;  // the pin and tag of the frame being dispatched
    uint64_t m_frameTag = 0;

    uint32_t jobKind = 0;
    uint8_t busy = 0;
    volatile uint8_t hwDone = 0;
    uint32_t framesSent = 0;
    uint32_t framesCompleted = 0;
    uint32_t m_droppedFrames = 0;

    uint8_t powered = 0;
    int32_t powerChannel = -1;
    uint32_t startedChannels = 0;

    // Structured-light data from the host.
    depth::KestrelReferences m_references;
    depth::ProbingPatternDetection m_ppd;
    const uint8_t* m_spotDbData = nullptr;
    uint8_t* m_decodeBuffer = nullptr;  // one decoded reference
    depth::ReferenceCache m_decoded{nullptr, 0};

    // Structured-light state.
    uint32_t m_regsType = kNoRegsType;
    uint32_t m_selectedRow = 0;
    uint32_t m_selectedReference = 255;
    uint32_t currFrontStereoState = 0;
    // The use case whose frame the structured-light job runs: its own, or the front pair's
    // infrared frame.
    eCPDEUseCase m_kestrelUseCase = CPDE_USECASE_STRUCTURED_LIGHT;
    CBuffer* m_frontColourHostMeta = nullptr;  // held by the use case's input record
    uint64_t m_frontStartTime = 0;
    uint32_t currKestrelUseCase = 0;
    uint32_t m_reprocess = 0;
    uint32_t m_fittingState = 0;
    double m_lastFittingTemperature = 99999.0;
    uint32_t m_faceTimeout = 0;
    int32_t m_safetyState = -1;
    // The host fitting.
    uint32_t m_fittingCode = 0;
    uint32_t m_fittingOutcome = 0;
    uint32_t m_scanOutcome = 0;
    uint32_t m_fittingMode = 0;
    volatile uint8_t m_fittingInFlight = 0;
    uint8_t m_scanActive = 0;
    uint32_t m_scanStep = 0;
    double m_savedR3[9] = {};
    uint32_t m_fittingRetries = 0;
    volatile uint32_t m_rpcStatus = 0;
    uint64_t m_fittingSendTime = 0;
    sCIspPdeFittingResult m_fittingResult{};
    sCIspPdeFittingResult m_scanResult{};
    sCPDEFace m_lastFace{};
    depth::sRearFitting m_rear{};
    depth::sGmsLoopBuffers m_gmsLoop;
    sPdeFittingRequest m_fittingRequest{};
    sCIspPdeFittingBlock* m_fittingBlock = nullptr;
    uint8_t* m_counterArea = nullptr;   // write channel 5 without a pool-2 output
    uint8_t* m_fittingImage = nullptr;  // write channel 10
    uint8_t* m_tiledCopy = nullptr;     // write channel 3, the infrared image tiled
    // The structured-light frame in the engine.
    struct sKestrelFrame {
        uint32_t subMode = 0;
        uint32_t probeMode = 0;
        uint32_t frameNumber = 0;
        uint64_t captureTime = 0;
        uint64_t startTime = 0;
        float temperature = 0;
        uint32_t row = 0;
        uint16_t colourLensWord = 0;
        bool frontEndCrop = false;  // the front end cropped the frame already
    } m_kestrelFrame;
    // The newest face region read for the last face; large, so not on the task's stack.
    _sROIInfoNode m_faceRegion{};
    // The split phase-detection geometry the engine was last fitted to; a width of 0: none.
    struct sSplitPdModeCache {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
        uint32_t fixed = 0;
        uint8_t pattern = 0;
        uint32_t levelA = 0;
        uint32_t levelB = 0;
        bool operator==(const sSplitPdModeCache&) const = default;
    } m_splitPdMode;
    struct sSplitPdFrame {
        uint64_t startTime = 0;
        sMetaData* meta = nullptr;  // held by the use case's input record
    } m_splitPdFrame;
    // The rear pairing: the held first frame of a pair and its buffers.
    struct sRearPairing {
        uint8_t pendingRear = 0;
        uint32_t pendingSyncTag = 0;  // 24 bits
        uint32_t pendingChannel = 0;
        uint8_t pendingOutputsTaken =
            0;  // the held frame took the output set; the partner keeps it
        size_t count = 0;
        CBuffer* buffers[kMaxFrameBuffers] = {};
    } m_rearPair;
    // A rear pair or a front-stereo frame finished since the last reset.
    uint8_t stereoJobDone = 0;
    uint32_t m_rearPairsDone = 0;
    uint32_t m_rearJobTag = 0;  // the sync tag of the pair in the engine
    uint32_t m_device = 0;
    // The rear calibration record, built by the filter itself; it outlives resets.
    sCIspCmdChKestrelCalibration* m_rearRecord = nullptr;
    CBuffer* m_rearFitBuffer = nullptr;  // pool 11, the pair's matched points
    // The disparity maps of probing-pattern detection when the use case has no output for them.
    uint8_t* m_probingMaps[2] = {};
    // The stereo passes' scratch (write channel 14 of the passes with colour transforms).
    static constexpr size_t kStereoScratchBytes = 301056;
    uint8_t* m_stereoScratch = nullptr;
    bool RearWideBuffersGet();
    bool RearDumpPeriodAllows(uint32_t period) const;
    // The depth block's disparity factors from the driver's active configuration.
    void RearDisparityFactors();
    // Whether a wide/super-wide preset keeps its built image for the next pair.
    bool RearCacheFlag(uint32_t preset) const;
    // The last pass of the passes with colour transforms, reading the internal buffers back.
    bool RearCtmLastPass(uint32_t preset, uint32_t kind);
    bool m_outOfBound[2] = {};

    // Properties.
    int64_t m_registerOffset = -1;
    uint32_t m_referenceSelectionMode = 0;
    uint32_t m_processWithoutSubMode = 0;
    uint32_t m_depthConfigTag = 0;
    uint32_t m_fittingTrigger = 0;
    uint32_t m_faceSource = 0;
    uint32_t m_probingOff = 0;
    int32_t m_forcedKestrelUseCase = -1;
    uint32_t m_rearDump[3] = {};
    uint32_t m_saveInput = 0;
    uint32_t m_fittingScan = 0;
    uint32_t m_noEarlyFaces = 0;
    uint32_t m_splitPdDump = 0;
    uint32_t m_keepRearCalibration = 0;
    uint32_t m_safetyMode = 0;
    uint32_t m_bitExact = 0;
};
