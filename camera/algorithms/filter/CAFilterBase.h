// The base of the single-channel algorithm filters: the tone curve, local tone mapping, lens
// shading and the depth histogram. Each command either runs as soon as the filter's task takes it
// or, without its `immediate` byte, waits in a queue until the next trigger message, so that a
// setting changes between two frames and never in the middle of one. Queued commands run in the
// order they were posted, after every buffer the task handled before the trigger.
//
// A derived filter numbers its own commands from algo_cmd::kFirstOwn, serves all of them from one
// kfx::CommandTable and hands that table to the base through CmdFind and CmdRun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/filter/algorithm_commands.h"
#include "camera/algorithms/filter/deferred_commands.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/command.h"

class CAFilterBase : public CFilter {
public:
    // Commands waiting for a trigger and being run, together.
    static constexpr size_t kQueuedCommands = CDeferredCommands::kCapacity;

    CAFilterBase(const char* name, CObject* parent, int priority, size_t sources, size_t consumers,
                 size_t pools);
    ~CAFilterBase() override;
    void Info() const override;

    // Each posts its command and waits for it to be taken; the result is the post's (an
    // eCmdPostResult) or the handler's.
    virtual int Reset(bool immediate);
    virtual int UpdateSuspend(bool immediate);
    virtual int UpdateResume(bool immediate);
    // Always immediate. `wait` as for CIOObject::Cmd: 0 posts without waiting.
    virtual int PropertyWrite(uint32_t property, uint32_t value, int wait);
    // `*value` is written only when the command ran.
    virtual int PropertyRead(uint32_t property, uint32_t* value);
    int ProcessFreqSet(uint16_t frequency, bool immediate);

    bool UpdateSuspended() const { return bUpdateSuspended; }
    uint16_t ProcessFreq() const { return processFreq; }

protected:
    // The derived filter's table: whether it serves `id` and with how many parameter bytes, and
    // running it. `capacity` is 0 for a command run from the queue, whose sender reads no reply.
    virtual bool CmdFind(unsigned long id, uint32_t* paramBytes) const = 0;
    virtual unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                 void* params) = 0;

    // An id the table lacks is refused; so is a queued command for which no slot is free, so that
    // its sender learns that it will never run.
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) final;
    // A trigger runs the queued commands.
    void DataProcessor(size_t input, size_t size, void* data) override;

    template <typename Table>
    static bool CmdFindIn(const Table& table, unsigned long id, uint32_t* paramBytes) {
        const auto* row = table.Find(static_cast<long>(static_cast<int32_t>(id)));
        if (!row)
            return false;
        *paramBytes = row->paramBytes;
        return true;
    }

    void SuspendedSet(bool suspended) { bUpdateSuspended = suspended; }
    void ProcessFreqStore(uint16_t frequency) { processFreq = frequency == 0 ? 1 : frequency; }
    size_t PendingCommands() const { return deferred.Pending(); }

    bool bUpdateSuspended = false;
    uint16_t processFreq = 1;

private:
    static void RunQueued(void* owner, uint64_t id, uint64_t length, const void* data);

    CDeferredCommands deferred{this};
};
