/*
 * Receives the commands of a multi-channel filter and runs them at once or at the next trigger.
 * CmdProcessor first brings the channel into range and writes it back into the parameters, then
 * checks id and size, and finally runs the command or stores a copy. DataProcessor runs the stored
 * ones on a trigger, through the same CmdRun but with no room for a reply. One queue serves all
 * channels, so a burst on one can use up the slots of another. The last two methods reach a
 * channel's state machine through the shared CFSM instance.
 */
#include "camera/algorithms/filter/CAMFBase.h"

#include <cstring>

#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

CAMFBase::CAMFBase(const char* name, CObject* parent, int priority, size_t inChannels,
                   size_t outChannels, size_t portsPerChannel, size_t outputsPerChannel,
                   size_t inputsPerPort, size_t outputsPerOutput, size_t poolsPerOutput)
    : CMultiFilter(name, parent, priority, inChannels, outChannels, portsPerChannel,
                   outputsPerChannel, inputsPerPort, outputsPerOutput, poolsPerOutput),
      channelCount(inChannels) {}

CAMFBase::~CAMFBase() = default;

int CAMFBase::Reset(uint64_t channel, bool immediate) {
    return Post(channel, amf_cmd::kReset, sNoFields{}, immediate);
}

int CAMFBase::UpdateSuspend(uint64_t channel, bool immediate) {
    return Post(channel, amf_cmd::kUpdateSuspend, sNoFields{}, immediate);
}

int CAMFBase::UpdateResume(uint64_t channel, bool immediate) {
    return Post(channel, amf_cmd::kUpdateResume, sNoFields{}, immediate);
}

int CAMFBase::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value, int wait) {
    sAMFCmd<sAMFPropertyFields> params{};
    params.args.channel = channel;
    // A property write never waits for a trigger; `wait` only decides whether the caller waits for
    // the result.
    params.args.immediate = 1;
    params.p = {property, value};
    if (wait == 0)
        return kfx::Post(*this, amf_cmd::kPropertyWrite, params);
    return kfx::Call(*this, amf_cmd::kPropertyWrite, params, wait);
}

int CAMFBase::PropertyRead(uint64_t channel, uint32_t property, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    sAMFPropertyFields reply{};
    const int status =
        Ask(channel, amf_cmd::kPropertyRead, sAMFPropertyFields{property, *value}, &reply);
    // Any status that is not negative counts as success here, whereas CAFilterBase accepts only 0.
    if (status >= 0)
        *value = reply.value;
    return status;
}

int CAMFBase::ProcessFreqSet(uint64_t channel, uint16_t frequency, bool immediate) {
    return Post(channel, amf_cmd::kProcessFreqSet, sAMFFrequencyFields{frequency}, immediate);
}

uint64_t CAMFBase::ChannelClamp(uint64_t channel) const {
    // Drops bit 31 and everything above it before the range check. With three channels 0x80000001
    // becomes 1, while 7 is brought down to the last channel, 2.
    const uint64_t c = channel & 0x7fffffff;
    return channelCount == 0 ? 0 : (c < channelCount ? c : channelCount - 1);
}

unsigned long CAMFBase::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                     unsigned long replyCapacity, void* params) {
    if (paramBytes < sizeof(sCAMFCmdArgs))
        return static_cast<unsigned long>(kfx::kCmdBadSize);
    sCAMFCmdArgs args;
    // Copied out and back rather than cast, so the raw buffer needs no particular alignment.
    std::memcpy(&args, params, sizeof(args));
    const uint64_t posted = args.channel;
    args.channel = ChannelClamp(posted);
    // The handler reads the channel from these bytes, now or from the queue, so it must find the
    // clamped one.
    std::memcpy(params, &args, sizeof(args));
    // A clamped channel can still be one this filter does not serve.
    if (!ChannelInMF(args.channel)) {
        KFX_ERROR("%s: command (%lu) send to wrong channel %llu, original %llu\n", Name(), id,
                  static_cast<unsigned long long>(args.channel),
                  static_cast<unsigned long long>(posted));
        return static_cast<unsigned long>(kAlgoCmdWrongChannel);
    }
    uint32_t needed = 0;
    if (!CmdFind(id, &needed)) {
        KFX_ERROR("%s: Unknown command (%lu)\n", Name(), id);
        return static_cast<unsigned long>(kfx::kCmdUnknown);
    }
    if (paramBytes < needed)
        return static_cast<unsigned long>(kfx::kCmdBadSize);
    if (args.immediate != 0)
        return CmdRun(id, paramBytes, replyCapacity, params);
    // A queued command outlives its sender's wait, and the queue copies only the parameters, not
    // what a pointer in them refers to.
    if (CmdReadsCallerMemory(id))
        return static_cast<unsigned long>(kAlgoCmdRefused);
    if (!deferred.Defer(id, paramBytes, params, &RunQueued)) {
        KFX_ERROR("%s: command %lu dropped, %zu already wait for the next frame\n", Name(), id,
                  PendingCommands());
        return static_cast<unsigned long>(kCmdQueueFull);
    }
    return 0;
}

void CAMFBase::DataProcessor(size_t, size_t size, void* data) {
    if (IsTrigger(size, data))
        deferred.RunAll();
}

void CAMFBase::RunQueued(void* owner, uint64_t id, uint64_t length, const void* data) {
    // The parameters are the entry's own copy, which goes back to the store afterwards.
    static_cast<CAMFBase*>(owner)->CmdRun(id, length, 0, const_cast<void*>(data));
}

int CAMFBase::MachineStateOf(void* fsm) {
    // -1 stands for no machine, so callers must not take it for a state.
    return fsm && CFSM::instance ? CFSM::instance->Get(fsm) : -1;
}

void CAMFBase::MachineEventPost(void* fsm, uint64_t channel, int event) {
    // Without a machine the event is dropped silently; only a failed post is logged.
    if (fsm && CFSM::instance && CFSM::instance->Post(fsm, event) != 0)
        KFX_ERROR("%s: ch %llu event %d lost, the machine's queue is full\n", Name(),
                  static_cast<unsigned long long>(channel), event);
}
