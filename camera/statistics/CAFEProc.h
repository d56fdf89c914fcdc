#pragma once

// The AFE processing filter of one camera channel: it runs the AFE unit that takes a raw frame's
// phase-detection pixels out for the focus engine. The capture filter hands it each frame's
// record before the frame streams ("IC2AFEProc", input 0) and the phase-detection filter a
// 20-byte record per frame ("PDAF2AFEProc", input 1). The filter decides whether the frame is
// processed (an output buffer, a phase-pixel sensor at binning 1 x 1, and for the streaming pool
// at most about 30 frames a second), and waits for the unit's two interrupts before it lets the
// frame go. One frame may be in processing and one prepared behind it.
//
// The image flow makes the generation's subclass, which names the unit's interrupt sources and
// its output DMA.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/FE/CAFEProcDrv.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/records/sFrameExtraInfo.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/log.h"

class CAFEProcDrvFennel;
class CBuffer;
enum eQispInterruptSource : uint32_t;
class CMsgQueue;
class CPool;
struct sMetaData;

namespace afeproc {

// Output 0's pools: 0 streams (rate-limited), 1 is the other output.
inline constexpr uint32_t kStreamingPool = 0;
inline constexpr uint32_t kOtherPool = 1;
// The AFE unit codes written into a frame's record, by AFE index.
inline constexpr uint32_t kUnitCode0 = 544;
// The pipe interrupt's status bit of AFE index 0 and 1; the processing interrupt's bit.
inline constexpr uint32_t kPipeDoneBit[2] = {1u << 9, 1u << 10};
inline constexpr uint32_t kProcDoneBit = 1u << 0;
// Frames captured as stills or regenerated from storage never go to the streaming pool.
inline constexpr uint8_t kRawKindStill = 2;
inline constexpr uint8_t kRawKindRegenerated = 3;

// Microseconds of the ISP time code `ticks` at `frequency` Hz; 0 without a frequency.
uint64_t TimeCodeToMicroseconds(uint64_t ticks, uint32_t frequency);
// Whether a streaming frame at `frameUs` is far enough from the last processed one at `lastUs`
// (0 for none since start): the elapsed time on a 960 Hz grid, rounded, is at least 32 periods,
// so about 30 frames a second at most. A frame earlier than the last one restarts the count.
bool StreamingFrameDue(uint64_t frameUs, uint64_t lastUs);
// The unit's code for a frame's record: 544 for AFE index 0, 545 for any other.
constexpr uint32_t UnitCode(int32_t afeIndex) {
    return kUnitCode0 + (afeIndex != 0 ? 1u : 0u);
}
// Whether a pipe interrupt's status is this AFE index's end of frame.
constexpr bool PipeDone(uint32_t status, int32_t afeIndex) {
    return (afeIndex == 0 && (status & kPipeDoneBit[0])) ||
           (afeIndex == 1 && (status & kPipeDoneBit[1]));
}

// What the phase-detection filter sends for each frame, kept as it came.
struct sPDAFFrameRecord {
    uint8_t bytes[8];
    uint32_t word0;
    uint32_t word1;
    uint16_t half;
    uint8_t reserved[2];
};
static_assert(sizeof(sPDAFFrameRecord) == 20);

// The lens inputs of a frame's AFE image, from the lens service, the motion service and the
// frame's record: the stabiliser's shift (1/128 pixel, saturated), the focus position, and the
// object distance that the sensor's distance model gives for it at the tilt against gravity (0
// without gravity or for the actuator's run modes without a model).
inline constexpr size_t kAFEProcLensCameras = 6;
struct AFEProcLens {
    int16_t oisX;
    int16_t oisY;
    uint16_t focusPosition;
    int16_t distance;
};
AFEProcLens LensInputs(const sMetaData& m, const PDAF::SensorDescr& descr);

}  // namespace afeproc

class CAFEProc : public CFilter {
public:
    static constexpr size_t kStackBytes = 6144;
    static constexpr int kCommandPoolEntries = 16;
    static constexpr size_t kCommandPoolEntryBytes = 200;
    static constexpr size_t kQueueDepth = 8;

    enum eInput : size_t { kInputFrames = 0, kInputPDAF = 1 };
    enum eCmd : int32_t { kCmdConfigSensorSet = 0 };
    enum eState : int {
        kStateInitial = 0,
        kStateStandby = 1,
        kStateReady = 2,
        kStateBusy = 3,
        kStateBusyStopping = 4,
        kStateBusyNext = 5,
        kStateBusyNextStopping = 6,
    };
    enum eEvent : int {
        kEventReset = 0,
        kEventStart = 1,
        kEventStop = 2,
        kEventCommand = 3,
        kEventInput = 4,
        kEventProcIrq = 5,
        kEventPipeIrq = 6,
        kEventDone = 7,
        kEventTearDown = 8,
        // Posted by the preparation of a second frame that is to be processed behind the first.
        kEventNext = 9,
    };

    // The payload of command 0: byte 0 is 1, the sensor's record from byte 8.
    struct sConfigSensorSetCmd {
        uint8_t valid;
        uint8_t reserved[7];
        PDAF::Sensor sensor;
    };
    static_assert(sizeof(sConfigSensorSetCmd) == 48);

    CAFEProc(const char* name, CObject* parent, int priority, uint64_t channel);
    void Info() const override;

    // Posts command 0 and waits: the channel's phase-pixel sensor, given when the channel starts.
    int ConfigSensorSet(const PDAF::Sensor& sensor);

    int State() const;
    int32_t AFEIndex() const { return m_afeIndex; }
    const PDAF::Sensor& SensorDescription() const { return m_sensor; }
    // The crosstalk tables the units were given when the filter started.
    const sFPXParameterBlock& FPXTables() const { return m_fpxBlock; }
    // The register image of the last frame prepared.
    const PDAF::ISP::AFEProc& RegisterImage() const { return m_block; }
    const afeproc::sPDAFFrameRecord& PDAFFrameRecord() const { return m_pdafRecord; }

    // The generation's interrupt sources of the unit and the DMA id of its output, by AFE index.
    virtual uint32_t AfePipeIrqSourceGet(int32_t afeIndex) const = 0;
    virtual uint32_t AfeProcIrqSourceGet(int32_t afeIndex) const = 0;
    virtual uint32_t AfeOutputDmaIdGet(int32_t afeIndex) const = 0;

protected:
    // Only the generation's subclass is ever destroyed.
    ~CAFEProc() override;

    void SetupExecute() override;
    void TearDownExecute() override;
    void Started() override;
    void Stopped() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sTask {
        CBuffer* input = nullptr;
        sMetaData* meta = nullptr;
        sFrameExtraInfo info = {};
        bool processingDone = false;
        bool dmaDone = false;
        CBuffer* output = nullptr;
    };

    static int FSMStandby(void* context, int repeat);
    static int FSMReady(void* context, int repeat);
    static int FSMStart(void* context);
    static int FSMCmd(void* context);
    static int FSMPrepare(void* context);
    static int FSMPrepareNext(void* context);
    static int FSMAFEDma(void* context);
    static int FSMProcDone(void* context);
    static int FSMDone(void* context);
    static int FSMDoneNext(void* context);
    static int FSMDrop(void* context);
    static int PipeIrq(void* context, uint32_t status, eQispInterruptSource source);
    static int ProcIrq(void* context, uint32_t status, eQispInterruptSource source);
    static void ConfigSensorSetHandler(void* context, uint64_t id, uint64_t length,
                                       const void* data);

    void Post(int event);
    // Takes the next frame of the input queue into `t`; false when there is none.
    bool TakeFrame(sTask& t);
    void Prepare(sTask& t);
    bool FrameDue(const sTask& t, CBuffer** output);
    // The frame's register image: the default for its geometry, then the phase-detection stages
    // from the sensor description, the record and the last window of the phase-detection filter.
    void SetParams(const sTask& t, const sMetaData& m);
    void Release(sTask& t);
    void Bind();
    void Unbind();

    uint64_t m_channel;
    int32_t m_afeIndex = -1;
    CPool* m_cmdPool = nullptr;
    CMsgQueue* m_cmdQueue = nullptr;
    CMsgQueue* m_inputQueue = nullptr;
    void* m_fsm = nullptr;
    CAFEProcDrvFennel* m_drivers[2] = {};
    sTask m_current;
    sTask m_next;
    PDAF::Sensor m_sensor = {};
    // The unit's register image, made again for every frame; its lookup tables are made at the
    // start.
    PDAF::ISP::AFEProc m_block = {};
    sFPXParameterBlock m_fpxBlock = {};
    afeproc::sPDAFFrameRecord m_pdafRecord = {};
    uint64_t m_lastProcessedUs = 0;
    long m_pipeSemaphore = 0;
    long m_procSemaphore = 0;
    int m_pipeIrq = 0;
    int m_procIrq = 0;
};

// This generation's AFE processing filter: the units' interrupt sources and output DMAs.
class CAFEProcFennel final : public CAFEProc {
public:
    using CAFEProc::CAFEProc;
    ~CAFEProcFennel() override = default;

    uint32_t AfePipeIrqSourceGet(int32_t afeIndex) const override {
        return kPipeIrq[Unit(afeIndex)];
    }
    uint32_t AfeProcIrqSourceGet(int32_t afeIndex) const override {
        return kProcIrq[Unit(afeIndex)];
    }
    uint32_t AfeOutputDmaIdGet(int32_t afeIndex) const override { return kDma[Unit(afeIndex)]; }

private:
    static constexpr uint32_t kPipeIrq[2] = {59, 61};
    static constexpr uint32_t kProcIrq[2] = {60, 62};
    static constexpr uint32_t kDma[2] = {43, 44};
    // There are two units; any other index is a fault of the caller.
    static size_t Unit(int32_t afeIndex) {
        KFX_ASSERT(afeIndex == 0 || afeIndex == 1);
        return static_cast<size_t>(afeIndex);
    }
};
