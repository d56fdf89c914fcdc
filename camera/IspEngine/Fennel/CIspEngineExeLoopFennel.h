#pragma once

// The engine server's second task. The server hands it each job whose registers are in a bank;
// the loop claims the job's sections, does what must happen just before the start (critical-path
// registers, pipe selection, destinations, component-DMA contexts and stream identifiers),
// starts the data source through the arbiter and keeps the job under its source. When the
// source's done interrupt comes, it releases the sections, reads the results back into the job's
// image, calls the requester and tells the server that the job's banks are free.
//
// A job whose done interrupt has not come within kJobTimeoutTicks may have finished with its
// interrupt lost: the loop then has the arbiter read the source-done status as the interrupt
// would, and a job found done completes as usual. One still running at the next watch, or one
// that the hardware refuses to start, completes at once with kIspJobFailed. A source that timed
// out takes no further jobs, and the switchable domain stays on from then on, since the stalled
// block may still be running.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/CIspEngineExeLoop.h"
#include "camera/IspEngine/Fennel/IspRequest.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/primitives.h"

class CIspEngineServerFennel;
class CIspHwResourceServiceFennel;
class CInterruptBuffer;

class CIspEngineExeLoopFennel : public CIspEngineExeLoop {
public:
    static constexpr uint32_t kSources = 37;
    static constexpr int kJobTimeoutTicks = 200;
    static constexpr int kWatchTicks = 10;

    struct sRecord {
        uint32_t kind;
        _sIspRequest request;
        uint32_t source;
        uint32_t bank;  // of the job's first section
        uint8_t extra[4];
        uint32_t extraCount;
        uint8_t sections[kIspSectionCount];
        uint8_t banks[kIspSectionCount];
        uint32_t cmpnIndices[kIspComponentDmaCount];
        uint32_t cmpnCount;
        uint32_t sectionCount;
        uint64_t received, started, done, completed;  // ISP time codes
        uint64_t startTick;
    };

    // `a` x `b` queues, `a` x `b` x `c` records; the server makes it with 20, 2 and 4.
    CIspEngineExeLoopFennel(const char* name, CIspEngineServerFennel* server, int priority,
                            CIspHwResourceServiceFennel* arbiter, uint32_t a, uint32_t b,
                            uint32_t c);
    ~CIspEngineExeLoopFennel() override;
    void Info() const override;

    // 0, or -1 when no record is free (nothing is queued then).
    int SendHWRequest(uint32_t source, const _sIspRequest& request, const uint8_t* sections,
                      const uint8_t* banks, uint32_t sectionCount, const uint8_t* extra,
                      uint32_t extraCount, const uint32_t* indices, uint32_t indexCount);

    bool Busy(uint32_t source) const { return source < kSources && m_slots[source].busy; }
    bool Stalled(uint32_t source) const { return source < kSources && m_stalled[source]; }
    // While a source is stalled its block may still be running: its power must stay on.
    bool AnyStalled() const;
    int User() const { return m_user; }

protected:
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sSlot {
        sRecord record;
        bool busy;
        bool polled;  // past its time-out, its done status was read
    };

    uint32_t QueueOf(const sRecord& record) const;
    // Claims the job's sections and starts it; false when the sections are taken.
    bool TryStart(sRecord* record);
    void StartJob(sRecord* record);
    void SourceDoneHandler(uint32_t interruptSource, uint32_t status);
    void HandleOneSourceDone(uint32_t source, uint32_t interruptSource, uint32_t status,
                             bool& handled);
    // Ends a job that did not run to its end: the requester hears of it, everything is released.
    void Fail(sRecord& record, bool sectionsClaimed);
    void Finish(sRecord& record, uint32_t interruptSource, uint32_t status);
    void ServeQueues();
    void CheckTimeouts();
    void GiveBack(sRecord* record);

    CIspEngineServerFennel* m_server;
    CIspHwResourceServiceFennel* m_arbiter;
    int m_user = -1;
    CPool* m_records = nullptr;
    CFifo** m_queues = nullptr;
    CInterruptBuffer* m_interrupts = nullptr;
    long m_interruptSignal = 0;
    long m_watchSignal = 0;
    kfx::os::sTimer* m_watch = nullptr;
    sSlot m_slots[kSources] = {};
    bool m_stalled[kSources] = {};
    CPipe* m_pipe = nullptr;
    uint32_t m_sequence = 0;
    bool m_served = false;
};
