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

    // Posters of the infrared commands.
    int ProjectorRepeatParamsSet(uint64_t channel, const sAEProjectorRepeatSequenceParams* s);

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
    bool RunProcess(uint64_t channel, const sMetaData* meta, bool preflash, bool forceSkip,
                    uint8_t captureType) override;
    void PostExposureControlProcess(uint64_t channel, bool skipped) override;
    void PreExposureControlProcess(uint64_t channel) override;
    void ProcessRepeatSequence(uint64_t channel, const sMetaData* meta,
                               sCIspMetaDataSharedAE* host,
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
    void Streaming(bool on) override;
    void SessionState(uint32_t state, uint32_t value) override;
    void TimerStart(uint32_t ms) override;
    void TimerStop() override;
    void Message(uint32_t kind, uint32_t value);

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
