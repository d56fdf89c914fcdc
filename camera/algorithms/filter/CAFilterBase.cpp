/*
 * Decides for a single-channel filter whether a command runs now or at the next trigger. The
 * public calls wrap their arguments and send them to the filter's own task, where CmdProcessor
 * checks the id and size, then either runs the command through the derived table or hands a copy
 * to the queue. DataProcessor empties that queue when a trigger arrives, and RunQueued leads each
 * entry back to the same CmdRun.
 */
#include "camera/algorithms/filter/CAFilterBase.h"

#include "kfx/core/log.h"

CAFilterBase::CAFilterBase(const char* name, CObject* parent, int priority, size_t sources,
                           size_t consumers, size_t pools)
    : CFilter(name, parent, priority, sources, consumers, pools) {}

CAFilterBase::~CAFilterBase() = default;

void CAFilterBase::Info() const {
    CIOObject::Info();
    if (InfoOutputter out = InfoOut())
        out("  bUpdateSuspended: %s\n", bUpdateSuspended ? "YES" : "NO");
}

int CAFilterBase::Reset(bool immediate) {
    return kfx::Call(*this, algo_cmd::kReset, sAlgoCmd{immediate});
}

int CAFilterBase::UpdateSuspend(bool immediate) {
    return kfx::Call(*this, algo_cmd::kUpdateSuspend, sAlgoCmd{immediate});
}

int CAFilterBase::UpdateResume(bool immediate) {
    return kfx::Call(*this, algo_cmd::kUpdateResume, sAlgoCmd{immediate});
}

int CAFilterBase::PropertyWrite(uint32_t property, uint32_t value, int wait) {
    const sAlgoPropertyCmd params{1, property, value};
    if (wait == 0)
        return kfx::Post(*this, algo_cmd::kPropertyWrite, params);
    return kfx::Call(*this, algo_cmd::kPropertyWrite, params, wait);
}

int CAFilterBase::PropertyRead(uint32_t property, uint32_t* value) {
    if (!value)
        return kfx::kCmdBadSize;
    // A handler that does not know the property leaves the value as it came.
    sAlgoPropertyCmd reply{};
    // The caller's current value travels with the request, so that a handler which echoes its
    // input returns it unchanged.
    const int status =
        kfx::Call(*this, algo_cmd::kPropertyRead, sAlgoPropertyCmd{1, property, *value}, &reply);
    if (status == 0)
        *value = reply.value;
    return status;
}

int CAFilterBase::ProcessFreqSet(uint16_t frequency, bool immediate) {
    return kfx::Call(*this, algo_cmd::kProcessFreqSet, sAlgoProcessFreqCmd{immediate, frequency});
}

unsigned long CAFilterBase::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                         unsigned long replyCapacity, void* params) {
    uint32_t needed = 0;
    if (!CmdFind(id, &needed))
        return static_cast<unsigned long>(kfx::kCmdUnknown);
    // The first test makes the `immediate` byte readable, the second covers all the fields the
    // handler will read.
    if (paramBytes < sizeof(sAlgoCmd) || paramBytes < needed)
        return static_cast<unsigned long>(kfx::kCmdBadSize);
    // Every parameter struct must therefore begin with its `immediate` byte.
    if (static_cast<const uint8_t*>(params)[0] != 0)
        return CmdRun(id, paramBytes, replyCapacity, params);
    if (!deferred.Defer(id, paramBytes, params, &RunQueued)) {
        KFX_ERROR("%s: command %lu dropped, %zu already wait for the next frame\n", Name(), id,
                  PendingCommands());
        return static_cast<unsigned long>(kCmdQueueFull);
    }
    // Means queued, not done: the handler's own result never reaches this sender.
    return 0;
}

void CAFilterBase::DataProcessor(size_t, size_t size, void* data) {
    if (IsTrigger(size, data))
        deferred.RunAll();
}

void CAFilterBase::RunQueued(void* owner, uint64_t id, uint64_t length, const void* data) {
    // The parameters are the queue entry's own copy, which goes back to the pool afterwards.
    static_cast<CAFilterBase*>(owner)->CmdRun(id, length, 0, const_cast<void*>(data));
}
