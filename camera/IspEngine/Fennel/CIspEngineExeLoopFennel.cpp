/*
 * Runs the jobs on the hardware and reports their ends. SendHWRequest copies a job into a pool
 * record and posts its pointer through a pipe; DataProcessor starts it when its sections can be
 * claimed, or else queues it. A start copies the record into the slot of its data source, where
 * the done interrupt finds it: the sections are released, results read back, the callback called
 * and the queues served again. A periodic watch gives up jobs whose interrupt does not come. The
 * lock covers the record pool alone, which senders share with the loop; queues and slots are left
 * to the loop.
 */
#include "camera/IspEngine/Fennel/CIspEngineExeLoopFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"
#include "camera/IspEngine/Fennel/IspBoard.h"
#include "camera/IspEngine/Fennel/IspInterruptQueue.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/Fennel/IspTime.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 4096;
constexpr uint32_t kInterruptDepth = 100;
constexpr uint32_t kFrontEndDone = 67;
constexpr uint32_t kBackEndDone = 68;
// Data sources 0-21 report through interrupt 67, 22-35 through 68.
constexpr uint32_t kFrontEndSources = 22;
constexpr uint32_t kBackEndSources = 14;
// This is queueIndex 1 of class 0, where SourceGoGroup puts its jobs when called with class 0.
constexpr uint32_t kGroupQueue = 1;
constexpr uint32_t kStreamSource = 33;

struct sMessage {
    uint64_t kind;
    CIspEngineExeLoopFennel::sRecord* record;
};

// The interrupt source and status bit by which a data source reports its end.
void DoneBit(uint32_t source, uint32_t& interruptSource, uint32_t& bit) {
    // Source 33 is a back-end source and gives interrupt 68 with bit 33 - 22 = 11.
    // SourceDoneHandler goes the opposite way.
    if (source < kFrontEndSources) {
        interruptSource = kFrontEndDone;
        bit = 1u << source;
    } else {
        interruptSource = kBackEndDone;
        bit = 1u << (source - kFrontEndSources);
    }
}

}  // namespace

CIspEngineExeLoopFennel::CIspEngineExeLoopFennel(const char* name, CIspEngineServerFennel* server,
                                                 int priority, CIspHwResourceServiceFennel* arbiter,
                                                 uint32_t a, uint32_t b, uint32_t c)
    : CIspEngineExeLoop(name, server, priority, nullptr, a, b, c),
      m_server(server),
      m_arbiter(arbiter) {
    KFX_ASSERT(m_lock.Valid());
    m_records = new CPool(static_cast<int>(m_recordCount), sizeof(sRecord), 8);
    m_queues = new CFifo*[m_queueCount];
    for (uint32_t q = 0; q < m_queueCount; q++) {
        // A queue has room for as many records as the pool holds, so it does not fill up even when
        // all jobs wait in it.
        m_queues[q] = new CFifo(m_recordCount);
    }
    m_interrupts = new CInterruptBuffer("ExeLoopIrq", this, kInterruptDepth);
    m_interruptSignal = IspTaskSignal();
    m_watchSignal = IspTaskSignal();
    KFX_ASSERT(m_interruptSignal && m_watchSignal);
    const CIspHwResourceServiceFennel::_sUserRegInfo user{IspTag("CEXE"), 0, m_interruptSignal,
                                                          m_interrupts};
    m_user = arbiter->RegisterOneUser(user);
    KFX_ASSERT(m_user >= 0);
    const long signals[2] = {m_interruptSignal, m_watchSignal};
    KFX_ASSERT(Spawn(kStackBytes, 2, signals) == 0);
    Setup();
    m_pipe = new CPipe("CIspEngineExeLoopFennelPipe", this, 10);
    BindInput(0, m_pipe);
    Start();
    // Without a timer the loop still works, but no timeout is noticed.
    m_watch = kfx::os::TimerAllocate();
    if (m_watch) {
        kfx::os::TimerStart(m_watch, kWatchTicks, kWatchTicks, m_watchSignal);
    }
}

CIspEngineExeLoopFennel::~CIspEngineExeLoopFennel() {
    // The order takes the sources of work away first: the timer and the arbiter registration, then
    // the task. Pipe, queues and records go once the task no longer uses them.
    if (m_watch) {
        kfx::os::TimerStop(m_watch);
        kfx::os::TimerFree(m_watch);
    }
    m_arbiter->UnRegisterOneUser(m_user);
    Stop();
    BindInput(0, nullptr);
    delete m_pipe;
    for (uint32_t q = 0; q < m_queueCount; q++) {
        while (auto* record = static_cast<sRecord*>(m_queues[q]->Get())) {
            m_records->Return(record);
        }
        delete m_queues[q];
    }
    delete[] m_queues;
    delete m_records;
}

int CIspEngineExeLoopFennel::SendHWRequest(uint32_t source, const _sIspRequest& request,
                                           const uint8_t* sections, const uint8_t* banks,
                                           uint32_t sectionCount, const uint8_t* extra,
                                           uint32_t extraCount, const uint32_t* indices,
                                           uint32_t indexCount) {
    KFX_ASSERT(source < kSources && sectionCount <= kIspSectionCount && extraCount <= 4 &&
               indexCount <= kIspComponentDmaCount);
    sRecord* record;
    {
        CScopedLock lock(m_lock);
        record = static_cast<sRecord*>(m_records->Get());
    }
    // An empty pool refuses the job at once; the sender does not wait for a record.
    if (!record) {
        return -1;
    }
    *record = {};
    record->kind = 1;
    record->request = request;
    record->source = source;
    // The job's registers go to the bank of its first section; a job without sections takes bank
    // 0.
    record->bank = sectionCount ? banks[0] : 0;
    record->sectionCount = sectionCount;
    std::memcpy(record->sections, sections, sectionCount);
    std::memcpy(record->banks, banks, sectionCount);
    record->extraCount = extraCount;
    std::memcpy(record->extra, extra, extraCount);
    record->cmpnCount = indexCount;
    std::memcpy(record->cmpnIndices, indices, indexCount * sizeof(uint32_t));
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, sizeof(sMessage));
    const sMessage body{1, record};
    std::memcpy(message.body.data, &body, sizeof body);
    // From a successful post on, the record belongs to the loop. If the post fails nobody else
    // knows the record, so it goes back here.
    if (m_pipe->Post(&message, kfx::os::kWaitForever) != 0) {
        GiveBack(record);
        return -1;
    }
    return 0;
}

void CIspEngineExeLoopFennel::GiveBack(sRecord* record) {
    CScopedLock lock(m_lock);
    m_records->Return(record);
}

uint32_t CIspEngineExeLoopFennel::QueueOf(const sRecord& record) const {
    // Two queues per class: index 1 of class 1 gives 1 + 2 * 1 = 3.
    const uint32_t q = record.request.queueIndex + 2 * record.request.queueClass;
    KFX_ASSERT(q < m_queueCount);
    return q;
}

void CIspEngineExeLoopFennel::DataProcessor(size_t, size_t size, void* data) {
    if (size < sizeof(sMessage)) {
        return;
    }
    sMessage message;
    std::memcpy(&message, data, sizeof message);
    if (message.kind != 1 || !message.record) {
        return;
    }
    sRecord* record = message.record;
    record->received = IspTimeCode();
    CFifo* queue = m_queues[QueueOf(*record)];
    // A new job may start directly only when its queue is empty; otherwise it would overtake jobs
    // that wait there. Other queues are not asked.
    if (queue->Count() == 0 && TryStart(record)) {
        return;
    }
    queue->Put(record);
}

// False leaves the record with the caller, unstarted. After true the record is back in the pool
// and must not be read again.
bool CIspEngineExeLoopFennel::TryStart(sRecord* record) {
    if (!m_arbiter->SectionClaim(m_user, record->sections, record->sectionCount, false, true)) {
        return false;
    }
    record->started = IspTimeCode();
    if (record->request.image) {
        StartJob(record);
    } else {
        // Without an image there is nothing to run: the sections are given back and no callback is
        // made.
        m_arbiter->SectionRelease(m_user, record->sections, record->sectionCount);
    }
    GiveBack(record);
    return true;
}

void CIspEngineExeLoopFennel::StartJob(sRecord* record) {
    const uint32_t b = record->bank;
    auto* image = static_cast<CIspHWRegConfigFennel*>(record->request.image);
    // CheckTimeouts marked this source after a job that did not end, so new jobs for it fail
    // without touching the hardware.
    if (m_stalled[record->source]) {
        Fail(*record, true);
        return;
    }
    // Destination 0 is the code that clears a source's destinations, so it has to come before the
    // loop adds those of this job's sections.
    m_arbiter->DataDestinationConfig(m_user, record->source, 0, b);
    for (uint32_t i = 0; i < record->sectionCount; i++) {
        const uint32_t s = record->sections[i];
        auto* bank = static_cast<CIspHWRegConfigFennel*>(CIspHWRegConfig::pHWBank[b]);
        bank->HWCriticalPathCopy(image, s);
        image->WritePipeSelToHW(s, record->banks[i]);
        // Sections without a destination block (28 among them) name none.
        if (const uint32_t destination = IspSectionDestination(s)) {
            m_arbiter->DataDestinationConfig(m_user, record->source, destination, b);
        }
    }
    for (uint32_t i = 0; i < record->cmpnCount; i++) {
        CIspHWRegConfigFennel::cmpnDmaCntxtReset(record->cmpnIndices[i], b);
    }
    const int32_t stream = record->request.streamId;
    if (stream != -1 && IspBoardStreamIdCheck(static_cast<uint32_t>(stream))) {
        for (uint32_t i = 0; i < record->cmpnCount; i++) {
            CIspHWRegConfigFennel::cmpnDmaDsidReset(record->cmpnIndices[i], b,
                                                    static_cast<uint32_t>(stream));
        }
        // Struck out once the DMAs have it, so that Finish does not clear it on the board. An
        // identifier that failed the check stays, and Finish clears it for source 33.
        record->request.streamId = -1;
    }
    if (m_arbiter->SourceGo(m_user, record->source, b) < 0) {
        // The configuration driver's DMA check found a DMA outside wired memory and did not
        // start the source: no done interrupt will come.
        KFX_ERROR("data source %u refused to start\n", record->source);
        Fail(*record, true);
        return;
    }
    record->startTick = kfx::os::Ticks();
    // The slot gets a copy, because TryStart returns the record to the pool. An interrupt that
    // comes before this point waits in m_interrupts until SignalProcessor reads it.
    m_slots[record->source].record = *record;
    m_slots[record->source].busy = true;
    m_slots[record->source].polled = false;
}

// Reports a failure in the form of a done interrupt: source 33 gives interrupt 68 with bit 11 and
// kIspJobFailed set.
void CIspEngineExeLoopFennel::Fail(sRecord& record, bool sectionsClaimed) {
    if (sectionsClaimed) {
        m_arbiter->SectionRelease(m_user, record.sections, record.sectionCount);
    }
    uint32_t interruptSource = 0, bit = 0;
    DoneBit(record.source, interruptSource, bit);
    Finish(record, interruptSource, kIspJobFailed | bit);
}

void CIspEngineExeLoopFennel::Finish(sRecord& record, uint32_t interruptSource, uint32_t status) {
    const _sIspRequest& request = record.request;
    if (request.interruptCallback && m_server->ConnectionAlive(request.connection, request.owner)) {
        request.interruptCallback(request.owner, interruptSource, status, request.requestIndex,
                                  request.tag);
    }
    record.completed = IspTimeCode();
    m_server->SendRegisterBankUpdate(record.sections, record.sectionCount, record.banks);
    // The member with the highest number gives the group's index back: in a group of three that is
    // member 2, since 2 + 1 = 3.
    if (request.groupId != kIspNoGroup &&
        IspGroupMember(request.groupId) + 1 == IspGroupCount(request.groupId)) {
        m_server->FreeGroupId(IspGroupIndex(request.groupId));
    }
    if (record.source == kStreamSource && request.streamId != -1) {
        IspBoardStreamIdClear(static_cast<uint32_t>(request.streamId), 1);
    }
    m_served = true;
}

void CIspEngineExeLoopFennel::HandleOneSourceDone(uint32_t source, uint32_t interruptSource,
                                                  uint32_t status, bool& handled) {
    handled = false;
    // A done bit without a running job is ignored, such as one that comes after the timeout.
    if (source >= kSources || !m_slots[source].busy) {
        return;
    }
    sRecord& record = m_slots[source].record;
    record.done = IspTimeCode();
    m_arbiter->SectionRelease(m_user, record.sections, record.sectionCount);
    handled = true;
    auto* image = static_cast<CIspHWRegConfigFennel*>(record.request.image);
    bool readBack = true;
    if (image->NoStorage()) {
        image->ReadAllResultFromHW(record.bank, record.request.callerData);
    } else {
        // The read stands before readBack in the condition, so a failed section does not keep the
        // later ones from being read.
        for (uint32_t i = 0; i < record.sectionCount; i++) {
            readBack =
                image->ReadResultFromHW(record.sections[i], record.banks[i]) == 0 && readBack;
        }
    }
    // The reference still points into this slot, and Finish can use it because no new job is
    // started before ServeQueues runs.
    m_slots[source].busy = false;
    Finish(record, interruptSource, readBack ? status : status | kIspJobFailed);
}

void CIspEngineExeLoopFennel::SourceDoneHandler(uint32_t interruptSource, uint32_t status) {
    uint32_t first = 0, bits = 0;
    if (interruptSource == kFrontEndDone) {
        bits = kFrontEndSources;
    } else if (interruptSource == kBackEndDone) {
        first = kFrontEndSources;
        bits = kBackEndSources;
    } else {
        return;
    }
    // One status word can report several sources; a job is told of its own bit only. Back-end bit
    // 0 is source 22.
    for (uint32_t i = 0; i < bits; i++) {
        if (status & (1u << i)) {
            bool handled = false;
            HandleOneSourceDone(first + i, interruptSource, 1u << i, handled);
        }
    }
}

void CIspEngineExeLoopFennel::ServeQueues() {
    for (uint32_t q = 0; q < m_queueCount; q++) {
        CFifo* queue = m_queues[q];
        auto* first = static_cast<sRecord*>(queue->PeekByIndex(0));
        if (!first) {
            continue;
        }
        uint32_t n = 1;
        if (q == kGroupQueue) {
            // Fixed before the loop, since the first record leaves the queue in it. The other
            // queues start one job per pass, this one up to a whole group, or three jobs when the
            // first has no group.
            n = first->request.groupId != kIspNoGroup ? IspGroupCount(first->request.groupId) : 3;
        }
        for (uint32_t i = 0; i < n; i++) {
            auto* record = static_cast<sRecord*>(queue->PeekByIndex(0));
            if (!record || !TryStart(record)) {
                break;
            }
            // TryStart has already given the record back; this only takes its pointer off the
            // queue. A job that cannot start stays in front, which keeps the order.
            queue->Get();
        }
    }
}

void CIspEngineExeLoopFennel::CheckTimeouts() {
    const uint64_t now = kfx::os::Ticks();
    for (uint32_t s = 0; s < kSources; s++) {
        sSlot& slot = m_slots[s];
        if (!slot.busy || now - slot.record.startTick < static_cast<uint64_t>(kJobTimeoutTicks)) {
            continue;
        }
        if (!slot.polled) {
            // The engine cannot be told from a lost interrupt: a done bit found set comes back
            // through the interrupt queue before the next watch.
            slot.polled = true;
            m_arbiter->SourceDonePoll(s);
            continue;
        }
        KFX_ERROR("data source %u did not finish its job in %d ticks\n", s, kJobTimeoutTicks);
        slot.busy = false;
        // From now on StartJob refuses this source. The job was polled on an earlier watch, so a
        // done bit found then had at least one more period to arrive.
        m_stalled[s] = true;
        Fail(slot.record, true);
    }
}

long CIspEngineExeLoopFennel::SignalProcessor(long semaphore) {
    m_served = false;
    if (semaphore == m_interruptSignal) {
        sInterruptBufferNode entry;
        // One signal may stand for several entries, so the buffer is read until empty. Queues are
        // served after an entry that finished a job, before the next one is handled.
        while (IspInterruptGet(*m_interrupts, entry)) {
            SourceDoneHandler(entry.source, entry.status);
            if (m_served) {
                ServeQueues();
                m_served = false;
            }
        }
    } else if (semaphore == m_watchSignal) {
        CheckTimeouts();
        if (m_served) {
            ServeQueues();
        }
    }
    return 0;
}

bool CIspEngineExeLoopFennel::AnyStalled() const {
    for (bool stalled : m_stalled) {
        if (stalled) {
            return true;
        }
    }
    return false;
}

void CIspEngineExeLoopFennel::Info() const {
    CFilter::Info();
    const InfoOutputter out = InfoOut();
    // Running jobs are not counted as out, because TryStart returned their records; the slots
    // below show them. What is out is on its way to the loop or waits in a queue.
    out("  out = %zu, avail = %zu\n", static_cast<size_t>(m_records->Outstanding()),
        static_cast<size_t>(m_recordCount - m_records->Outstanding()));
    for (uint32_t s = 0; s < kSources; s++) {
        if (m_slots[s].busy) {
            out("  No %u source, bank = %u %u \n", s, m_slots[s].record.source,
                m_slots[s].record.bank);
        }
    }
}
