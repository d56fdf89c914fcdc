// The base of the algorithm filters that serve several camera channels from one task: exposure
// and white balance. Every command names its channel and carries an `immediate` byte: set, it
// runs as soon as the filter's task takes it; clear, it waits in a queue of 16 until the next
// trigger message, so that a setting changes between frames. The posters wait until the filter's
// task has taken the command and answer with its status: the handler's, or why it did not run
// (a channel that the filter does not serve, an id it does not know, a full queue).
//
// A derived filter serves its commands from one kfx::CommandTable of sAMFCmd<...> parameters and
// hands that table to the base through CmdFind and CmdRun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "camera/algorithms/filter/algorithm_commands.h"
#include "camera/algorithms/filter/deferred_commands.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/command.h"

// The head of every command's parameters; the command's own fields follow at byte 16.
struct sCAMFCmdArgs {
    uint64_t channel;  // Bits 31 and above are ignored; beyond the last channel means the last.
    uint8_t immediate;
    uint8_t reserved[7];
};
static_assert(sizeof(sCAMFCmdArgs) == 16);

struct sNoFields {};

template <typename Fields>
struct sAMFCmd {
    using FieldType = Fields;
    sCAMFCmdArgs args;
    Fields p;
};

template <typename Fields, typename Reply = kfx::NoReply>
using AMFCommand =
    kfx::Command<sAMFCmd<Fields>, std::conditional_t<std::is_same_v<Reply, kfx::NoReply>,
                                                     kfx::NoReply, sAMFCmd<Reply>>>;

// What a command that names a channel the filter does not serve is answered with.
inline constexpr int kAlgoCmdWrongChannel = -102;

struct sAMFPropertyFields {
    uint32_t property;
    uint32_t value;  // Written by a read.
};

struct sAMFFrequencyFields {
    uint16_t frequency;
};

namespace amf_cmd {

inline constexpr AMFCommand<sNoFields> kReset{0};
inline constexpr AMFCommand<sNoFields> kUpdateSuspend{1};
inline constexpr AMFCommand<sNoFields> kUpdateResume{2};
inline constexpr AMFCommand<sAMFPropertyFields> kPropertyWrite{3};
inline constexpr AMFCommand<sAMFPropertyFields, sAMFPropertyFields> kPropertyRead{4};
inline constexpr AMFCommand<sAMFFrequencyFields> kProcessFreqSet{5};

}  // namespace amf_cmd

class CAMFBase : public CMultiFilter {
public:
    static constexpr size_t kQueuedCommands = CDeferredCommands::kCapacity;

    CAMFBase(const char* name, CObject* parent, int priority, size_t inChannels, size_t outChannels,
             size_t portsPerChannel, size_t outputsPerChannel, size_t inputsPerPort,
             size_t outputsPerOutput, size_t poolsPerOutput);
    ~CAMFBase() override;

    virtual int Reset(uint64_t channel, bool immediate);
    virtual int UpdateSuspend(uint64_t channel, bool immediate);
    virtual int UpdateResume(uint64_t channel, bool immediate);
    // Always immediate. `wait` as for CIOObject::Cmd: 0 posts without waiting.
    virtual int PropertyWrite(uint64_t channel, uint32_t property, uint32_t value, int wait);
    // `*value` is written only when the command ran.
    virtual int PropertyRead(uint64_t channel, uint32_t property, uint32_t* value);
    virtual int ProcessFreqSet(uint64_t channel, uint16_t frequency, bool immediate);
    // Whether the filter serves the channel (its lower 31 bits).
    virtual bool ChannelInMF(uint64_t channel) const = 0;

    size_t ChannelCount() const { return channelCount; }
    uint16_t ProcessFreq() const { return processFreq; }

    // The channel that a command for `channel` addresses.
    uint64_t ChannelClamp(uint64_t channel) const;

    // Posts a Set: waits until the filter's task has taken it (or, with `immediate`, run it).
    template <typename F>
    int Post(uint64_t channel, AMFCommand<F> command, const F& fields, bool immediate,
             int timeout = kfx::os::kWaitForever) {
        sAMFCmd<F> params{};
        params.args.channel = channel;
        params.args.immediate = immediate ? 1 : 0;
        params.p = fields;
        return kfx::Call(*this, command, params, timeout);
    }
    // Posts a Get, always immediate; `*reply` is written only when the command ran and succeeded.
    template <typename F, typename R>
    int Ask(uint64_t channel, AMFCommand<F, R> command, const F& fields, R* reply) {
        sAMFCmd<F> params{};
        params.args.channel = channel;
        params.args.immediate = 1;
        params.p = fields;
        sAMFCmd<R> answer{};
        const int status = kfx::Call(*this, command, params, &answer);
        if (status >= 0 && reply)
            *reply = answer.p;
        return status;
    }

protected:
    // The derived filter's table: whether it serves `id` and with how many parameter bytes, and
    // running it. `capacity` is 0 for a command run from the queue, whose sender reads no reply.
    virtual bool CmdFind(unsigned long id, uint32_t* paramBytes) const = 0;
    virtual unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                 void* params) = 0;
    // Commands that carry a pointer to their sender's memory run only while the sender waits:
    // posted to wait for the frame, they are refused.
    virtual bool CmdReadsCallerMemory(unsigned long) const { return false; }

    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) final;
    // A trigger on any input runs the queued commands.
    void DataProcessor(size_t input, size_t size, void* data) override;

    template <typename Table>
    static bool CmdFindIn(const Table& table, unsigned long id, uint32_t* paramBytes) {
        const auto* row = table.Find(static_cast<long>(static_cast<int32_t>(id)));
        if (!row)
            return false;
        *paramBytes = row->paramBytes;
        return true;
    }

    // A channel's state machine, null when the channel has none: its state (-1 without one), and
    // an event posted to it, which a full queue loses with a line in the log.
    static int MachineStateOf(void* fsm);
    void MachineEventPost(void* fsm, uint64_t channel, int event);

    void ProcessFreqStore(uint16_t frequency) { processFreq = frequency; }
    size_t PendingCommands() const { return deferred.Pending(); }

    uint16_t processFreq = 1;

private:
    static void RunQueued(void* owner, uint64_t id, uint64_t length, const void* data);

    size_t channelCount;
    CDeferredCommands deferred{this};
};
