// The exposure filter of the infrared camera. It is the exposure filter with the infrared engine
// on its one channel, and adds the face-authentication flows: their start and stop commands, the
// projector brackets that the flows ask for, the repeat sequences of projector patterns, a timer
// for the flows' time-outs, and the messages that tell the capture side about streaming and the
// projector session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/exposure/CAEAFEIR.h"
#include "camera/algorithms/exposure/filter/CAEIRFlows.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/exposure/filter/ae_commands.h"
#include "kfx/os/kernel.h"

// The capture side's messages from the infrared filter, in the first word of a data message.
inline constexpr uint32_t kAEIRSessionMessage = 0x10000000;
inline constexpr uint32_t kAEIRStreamingMessage = 0x30000000;
// A flow's capture starts: with the projector (0x20030100) or the probe pattern (0x20060100).
inline constexpr uint32_t kAEIRCaptureMessage = 0x20030100;
inline constexpr uint32_t kAEIRCaptureProbeMessage = 0x20060100;

inline constexpr size_t kAEIRMaxFaceRecords = 16;

// The face detector's output as the infrared filter reads it: a header, and at `offset` the face
// records.
struct sAEIRFaceOutputHeader {
    uint32_t offset;  // Of the first record, from the start of the buffer.
    uint16_t count;
    uint8_t reserved6[2];
};
struct sAEIRFaceRecord {
    uint32_t flags;  // Bit 0: valid.
    float rect[4];   // x, y, width, height
    float angle;
    uint8_t reserved24[20];
};
static_assert(sizeof(sAEIRFaceRecord) == 44);

struct sAEProjectorSequenceFields {
    const sAEProjectorRepeatSequenceParams* sequence;  // Copied while its sender waits.
};

namespace ae_cmd {
inline constexpr AMFCommand<sAEProjectorSequenceFields> kProjectorRepeatParamsSet{72};
}  // namespace ae_cmd

class CAETovraIR : public CAETovra, private IAEIRFlowHost {
public:
    static constexpr size_t kIRStackBytes = 8192;

    // `channel` is the infrared camera's channel of the use case.
    CAETovraIR(const char* name, CObject* parent, int priority, uint64_t channel);
    ~CAETovraIR() override;

    void Info() const override;
    // A flow's capture starts with an exposure of `us`; called from the capture side.
    int CaptureStartInit(uint64_t channel, uint32_t us) override;

    // Posters of the infrared commands.
    int ProjectorRepeatParamsSet(uint64_t channel, const sAEProjectorRepeatSequenceParams* s);
    // The repeat sequence last taken, or null before the first.
    const sAEProjectorRepeatSequenceParams* RepeatSequence() const {
        return m_sequenceStored ? &m_sequence : nullptr;
    }

    CAEAFEIR* InfraredEngine() const { return m_engine; }
    const CAEIRFlows* Flows() const { return m_flows; }
    uint64_t InfraredChannel() const { return m_channel; }
    bool Streaming() const { return m_streaming; }

protected:
    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    bool CmdReadsCallerMemory(unsigned long id) const override;
    long SignalProcessor(long semaphore) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    bool RunProcess(uint64_t channel, const sMetaData* meta, bool preflash, bool forceSkip,
                    uint8_t captureType) override;
    void PostExposureControlProcess(uint64_t channel, const sCIspMetaDataSharedFDDCNHeader* faces,
                                    bool skipped) override;
    void PreExposureControlProcess(uint64_t channel) override;
    void Stopped() override;
    void ProcessRepeatSequence(uint64_t channel, const sMetaData* meta, sCIspMetaDataSharedAE* host,
                               sCIspMetaDataSharedCTMStats* tiles) override;

private:
    template <typename F>
    using Cmd = sAMFCmd<F>;
    int CmdZIDStart(const Cmd<sAEZIDFields>& c);
    int CmdZIDStop(const Cmd<sNoFields>& c);
    int CmdIRBracketingParamsSet(const Cmd<sAEBracketingFields>& c);
    int CmdProjectorSequenceSet(const Cmd<sAEProjectorSequenceFields>& c);

    // The flows' host.
    void BracketingStart(const sAEBracketingParams& request) override;
    void StreamingControl(bool on) override;
    void UpdateKestrelSessionState(uint32_t state, uint32_t value) override;
    void TimerStart(uint32_t ms) override;
    void TimerStop() override;
    void Message(uint32_t kind, uint32_t value, uint32_t flow = 0, uint32_t coaching = 0);
    // The first valid face of the detector's output becomes the engine's face; the frame's
    // metadata brings none here.
    void ProcessFDInput(const CBuffer* buffer);
    void ProcessFDInput(uint64_t, const sMetaData*) override {}

    static const kfx::CommandTable<CAETovraIR, 4> kIRCommands;

    uint64_t m_channel;
    CAEAFEIR* m_engine = nullptr;
    CAEIRFlows* m_flows = nullptr;
    kfx::os::sTimer* m_timer = nullptr;
    long m_timerSignal = 0;
    bool m_streaming = true;
    const sMetaData* m_meta = nullptr;  // Of the frame being handled.
    bool m_sequenceStored = false;
    sAEProjectorRepeatSequenceParams m_sequence = {};
    kfxMsg m_message = {};
};
