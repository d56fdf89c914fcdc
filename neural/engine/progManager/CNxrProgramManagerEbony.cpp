/*
 * Loads programs, creates processes for them and turns procedure calls into engine requests. A
 * program must be added before a process is created for it, and a process must exist before a call
 * can run; teardown goes the other way. A call passes through RunProcInternal(), which checks it
 * and takes one of the process's TD slots, then through Submit() to the graph engine or straight
 * to the engine client. The slot stays taken until OnCallBack() hears that the request has ended.
 * The program and process tables and their pools are changed under one mutex.
 */
#include "neural/engine/progManager/CNxrProgramManagerEbony.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"
#include "kfx/os/primitives.h"
#include "kfx/pelmo/wiring.h"
#include "kit/kernel/thread.h"
#include "neural/abi/td.h"
#include "neural/common/CRPCClient.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/trace_post.h"
#include "neural/engine/exeLoop/CNxrDebugEventsManager.h"
#include "neural/engine/exeLoop/CNxrEngineExeLoopEbony.h"
#include "neural/engine/progInfo/CNxrProgramInfo.h"
#include "neural/engine/program/CNxrProgramCheckerEbony.h"
#include "neural/engine/program/CNxrProgramEbony.h"
#include "platform/memory.h"

using namespace kfx::os;
using sNxrRequest = CNxrEngineExeLoopEbony::sNxrRequest;

constinit CNxrProgramManagerEbony* CNxrProgramManagerEbony::instance = nullptr;

namespace {

// Turns a call's priority round for the engine: 0 becomes 7, 2 becomes 5 and 7 becomes 0. The
// index must be checked against the table's size first, as RunProcInternal does.
constexpr uint8_t priorityMapping[8] = {7, 6, 5, 4, 3, 2, 1, 0};
constexpr int64_t kTerminatePoll = 2000;
// Marks a request whose end is told to a function carried in userData. OnCallBack expects 0 as the
// type of the others.
constexpr uint32_t kAuxCompletion = 5;

// Bits of m_debugFlags, switched one by one through propertyWrite.
enum eFlag : uint32_t {
    kSaveCalls = 1,
    kTdReadOnly = 2,
    kBypass = 4,
    kSaveStats = 8,
    kReadOnlyCheck = 16,
};

void Trace(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    NxrTracePost(2, code, a, b, c, d);
}

// The trace takes 32-bit words, so the uuid goes out as its high half and then its low half.
void TraceCall(uint32_t code, uint32_t programId, uint32_t processId, uint64_t uuid) {
    Trace(code, programId, processId, static_cast<uint32_t>(uuid >> 32),
          static_cast<uint32_t>(uuid));
}

// Looks at bit 0 of value alone: 1 and 3 set the bit, 0 and 2 clear it. The other flags keep their
// state.
void SetFlag(uint32_t& flags, uint32_t bit, uint32_t value) {
    flags = (value & 1) ? flags | bit : flags & ~bit;
}

}  // namespace

// Program objects are made here once per table entry and reused: SetProgram fills one and
// UnSetProgram empties it. The mutex and semaphore are borrowed from pools that must already
// exist, or the assertions trip.
CNxrProgramManagerEbony::CNxrProgramManagerEbony(const char*, unsigned depth, unsigned priority)
    : CWorkTask(0, depth, priority) {
    Trace(0x10);
    NXR_ASSERT(nullptr == instance);
    mutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(mutex != 0);
    pIntPool = new CIndexPool(maxProg);
    for (sProgEntry& p : progList) {
        p.used = false;
        p.processCount = 0;
        p.pProgram = static_cast<CNxrProgramEbony*>(createCNxrProgram("prog", nullptr));
        NXR_ASSERT(nullptr != p.pProgram);
    }
    pProcPool = new CIndexPool(maxProc);
    for (sProcEntry& p : processList)
        p = {false, kInvalid, nullptr, nullptr, 0, 0, eProcessState_Idle};
    m_currentCall =
        static_cast<sCZneCmdProcedureCall*>(_kfxCalloc(1, sizeof(sCZneCmdProcedureCall)));
    NXR_ASSERT(m_currentCall);
    m_loadDone = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_loadDone);
    // A pooled semaphore may still hold a signal from an earlier user, which would let the first
    // loadProgram return before its message was handled.
    SemaphoreReset(m_loadDone);
    instance = this;
    client = new CNxrEngineClient("this", nullptr, 512, 8, &NxrCallBack);
    NXR_ASSERT(client);
    pNxrProgramInfo = createCNxrProgramInfo();
    NXR_ASSERT(pNxrProgramInfo);
}

// Pooled objects go back to their pools if those still exist. The mutex is among the first to go,
// so nothing may be calling into the manager at this point.
CNxrProgramManagerEbony::~CNxrProgramManagerEbony() {
    Trace(0x11);
    NXR_ASSERT(instance == this);
    if (CResourcePool::instance)
        CResourcePool::instance->Return(mutex);
    delete pNxrProgramInfo;
    for (sProgEntry& p : progList)
        delete p.pProgram;
    delete pIntPool;
    delete pProcPool;
    delete client;
    _kfxFree(m_currentCall);
    if (CSemaphorePool::instance)
        CSemaphorePool::instance->Return(m_loadDone);
    instance = nullptr;
}

// Sends an all-zero message and sleeps until msgHandler signals. Calling this from the task that
// runs msgHandler would wait for itself forever.
int CNxrProgramManagerEbony::loadProgram() {
    _sMessage message{};
    sendMsg(message, true);
    SemaphoreWait(m_loadDone, kWaitForever);
    return 1;
}

// The first four bytes of a message are its id. Only id 0, the one loadProgram sends, is answered;
// others are dropped without a signal.
void CNxrProgramManagerEbony::msgHandler(_sMessage& message, unsigned long) {
    uint32_t id;
    std::memcpy(&id, message.bytes, 4);
    if (id != 0)
        return;
    NXR_TRACE("Received a Load Program request");
    SemaphoreSignal(m_loadDone);
}

uint32_t CNxrProgramManagerEbony::ProgramCount() const {
    return static_cast<uint32_t>(pIntPool->InUse());
}

uint32_t CNxrProgramManagerEbony::ProcessCount() const {
    return static_cast<uint32_t>(pProcPool->InUse());
}

// Null for an index out of range or an entry not in use, so callers can pass an unchecked id.
CNxrProgramEbony* CNxrProgramManagerEbony::Program(uint32_t progId) const {
    return progId < maxProg && progList[progId].used ? progList[progId].pProgram : nullptr;
}

// ---- Programs ----------------------------------------------------------------------------------

uint32_t CNxrProgramManagerEbony::AddProgram(const sCZneCmdProgramLoad* record) {
    // Returns the table index that later calls use as program id, or kInvalid. It is not the
    // programId in the record, which is only traced here.
    NXR_ASSERT(nullptr != record);
    // The record is the host's and may change under us: everything below works on one copy.
    sCZneCmdProgramLoad prog;
    std::memcpy(&prog, record, sizeof(prog));
    if (!verifyProgramSection(prog))
        return kInvalid;
    Trace(0x16, prog.programId);
    CScopedLock lock(mutex);
    if (m_debugFlags & kSaveCalls)
        CNxrProgram::SaveProgram(&prog);
    // The whole program is checked before anything reads or changes its sections.
    if (m_verify && !verifyProgram(prog)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "program refused by the checker\n");
        return kInvalid;
    }
    // The index is taken after the checks, so a refused program has nothing to give back.
    const size_t index = pIntPool->Get();
    if (index == CIndexPool::kNone)
        return kInvalid;
    const auto id = static_cast<uint32_t>(index);
    sProgEntry& entry = progList[id];
    NXR_ASSERT(entry.used == 0);
    // Event modes 0 and 5 leave full events off; other modes turn them on. This is fixed at load
    // time, so changing the mode later does not reach programs already loaded through this call.
    entry.pProgram->enableFullEvent(m_dbgEventMode != 0 && m_dbgEventMode != 5);
    entry.pProgram->enableTDReadOnly(m_debugFlags & kTdReadOnly, m_debugFlags & kReadOnlyCheck);
    if (!entry.pProgram->SetProgram(&prog, m_load)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "program %d could not be set up\n", id);
        pIntPool->Return(id);
        return kInvalid;
    }
    // The entry counts as used only after SetProgram has succeeded. The failure path therefore has
    // just the index to return.
    entry.used = true;
    entry.processCount = 0;
    Trace(0x17, prog.programId, id);
    pNxrProgramInfo->printCommandInfo(&prog);
    pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_programLoaded);
    return id;
}

// Refuses with -1 while processes of the program exist, since their calls still read its sections.
// Otherwise the result is that of returning the index to the pool.
int CNxrProgramManagerEbony::DeleteProgram(uint32_t progId) {
    Trace(0x18, progId);
    if (!NXR_CHECK(progId < maxProg) || !NXR_CHECK(progList[progId].used == 1))
        return -1;
    CScopedLock lock(mutex);
    sProgEntry& entry = progList[progId];
    // Looked at again under the lock, because another caller may have deleted the program since
    // the check above.
    if (!entry.used)
        return -1;
    pNxrProgramInfo->printInfo(entry.pProgram, entry.pProgram->Record(), 0);
    if (entry.processCount != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "nbr of proc=%d\n", entry.processCount);
        return -1;
    }
    entry.used = false;
    entry.pProgram->UnSetProgram();
    const int rc = pIntPool->Return(progId);
    Trace(0x19, progId, static_cast<uint32_t>(rc));
    pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_programDeleted);
    return rc;
}

// ---- Processes ---------------------------------------------------------------------------------

uint32_t CNxrProgramManagerEbony::CreateProcess(uint32_t progId,
                                                const sCZneCmdCreateProcess* record) {
    // A process owns a block of shared memory with maxProcTdSection copies of the first TD of each
    // engine operation, so that several calls can be in flight without sharing a TD. The result is
    // the process index or kInvalid.
    Trace(0x12, progId);
    CScopedLock lock(mutex);
    if (!NXR_CHECK(progId < maxProg) || !NXR_CHECK(progList[progId].used == 1))
        return kInvalid;
    CNxrProgramEbony* program = progList[progId].pProgram;
    const sCZneCmdProgramLoad* load = program->Record();
    const SectionView tdProp = program->TdPropSection();
    // The TD property section starts with the number of properties; they follow at kTdPropAt, 48
    // bytes each.
    const uint32_t tot = tdProp.Word(0);
    const uint32_t ops = program->OperationCount();
    if (!NXR_CHECK(load && load->tdSection.size) || !NXR_CHECK(tot) ||
        !NXR_CHECK(ops >= 1 && ops <= maxOperationPerProgram))
        return kInvalid;
    // Finds the longest first TD among the engine operations. The same stride then serves every
    // operation, which keeps the address of a slot a plain multiplication.
    uint32_t stride = 0;
    for (uint32_t o = 0; o < ops; o++) {
        const sCZneCmdProgramOperationProperty* op = program->Operation(o);
        if (op->opType != kOperationNxr)
            continue;
        const uint32_t tdIndex = op->data.nxrOp.tdStart;
        if (!NXR_CHECK(tdIndex < tot))
            return kInvalid;
        const auto prop = tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{tdIndex});
        if (!NXR_CHECK(prop.len <= kMaxFirstTd))
            return kInvalid;
        if (prop.len > stride)
            stride = prop.len;
    }
    // Zero here means that no engine operation with a non-empty first TD was found, so there would
    // be nothing to run.
    if (!NXR_CHECK(stride))
        return kInvalid;
    // Rounds up to a multiple of 1024: 600 becomes 1024, 1024 stays and 1025 becomes 2048. With an
    // aligned base, each slot then starts on a 1024-byte boundary.
    stride = (stride + 1023) / 1024 * 1024;
    const size_t index = pProcPool->Get();
    if (index == CIndexPool::kNone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Create Process failed to allocate from pool");
        return kInvalid;
    }
    sProcEntry& proc = processList[index];
    NXR_ASSERT(proc.used == 0);
    NXR_ASSERT(proc.state == eProcessState_Idle);
    proc = {false, kInvalid, nullptr, nullptr, 0, 0, eProcessState_Idle};
    // The 1024 bytes on top of the slots make room for moving the base up to a boundary. The
    // product is formed in 64 bits so that it does not wrap.
    const uint64_t bytes = uint64_t{ops} * stride * maxProcTdSection + 1024;
    void* block = CSharedMemory::instance
                      ? CSharedMemory::instance->Malloc(bytes, kProcessTag, nullptr)
                      : nullptr;
    // From here a failure has to return the process index, which was taken before the allocation.
    if (!block) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no memory for the TDs of a process\n");
        pProcPool->Return(index);
        return kInvalid;
    }
    // The address as allocated is kept beside the aligned base because Free needs the former.
    proc.block = block;
    // Rounds up to 1024: a block at 0x10000410 gives 0x10000800, and one already on a boundary
    // stays where it is.
    proc.tdBase =
        static_cast<uint32_t>((reinterpret_cast<uint64_t>(block) + 1023) & ~uint64_t{1023});
    proc.tdStride = stride;
    const SectionView td = program->TdSection();
    for (uint32_t s = 0; s < maxProcTdSection; s++)
        for (uint32_t o = 0; o < ops; o++) {
            const sCZneCmdProgramOperationProperty* op = program->Operation(o);
            if (op->opType != kOperationNxr)
                continue;
            const auto prop = tdProp.Get<sCZneCmdProgramTDProperty>(
                kTdPropAt + 48 * uint64_t{op->data.nxrOp.tdStart});
            if (!td.Contains(prop.offset, prop.len))
                continue;
            // Slots are grouped by copy and then by operation. With 2 operations and a stride of
            // 1024, operation 1 of copy 3 is entry 1 + 3 * 2 = 7, at 7168 bytes from the base.
            // RunProcInternal computes the same address for a call.
            const uint64_t at = proc.tdBase + (uint64_t{o} + uint64_t{s} * ops) * stride;
            std::memcpy(reinterpret_cast<void*>(SharedAliasOf(at)), td.data() + prop.offset,
                        prop.len);
        }
    // Writes the copied TDs out of the CPU's cache, since the engine reads them from memory. It
    // covers the whole block, including the bytes before the aligned base.
    CMMU::CleanInvalidateDCache(
        reinterpret_cast<void*>(SharedAliasOf(reinterpret_cast<uint64_t>(block))), bytes);
    // Hands out the copies: a process can have at most maxProcTdSection calls in flight.
    proc.pTdPool = new CIndexPool(maxProcTdSection);
    NXR_ASSERT(proc.pTdPool);
    proc.used = true;
    proc.state = eProcessState_running;
    proc.progId = progId;
    // Keeps DeleteProgram from removing the program while this process exists.
    progList[progId].processCount++;
    Trace(0x13, progId);
    pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_processCreated);
    if (record)
        pNxrProgramInfo->printCommandInfo(record);
    return static_cast<uint32_t>(index);
}

// Looks up a process and checks that it belongs to the given program, so a call cannot pair one
// program with another's process. The caller holds the mutex and must keep it while using the
// pointer.
CNxrProgramManagerEbony::sProcEntry* CNxrProgramManagerEbony::GetProcInfo(uint32_t procId,
                                                                          uint32_t progId) {
    if (!NXR_CHECK(procId < maxProc) || !NXR_CHECK(processList[procId].used == 1))
        return nullptr;
    if (processList[procId].progId != progId) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "processList[%d].progId %d vs. %d", procId,
                       processList[procId].progId, progId);
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Rsvd Inconsistent programId in NXR request.");
        return nullptr;
    }
    return &processList[procId];
}

// Stops new calls, aborts those in flight and frees the process once the last one has given its
// slot back. It blocks for as long as that takes.
int CNxrProgramManagerEbony::TerminateProcess(uint32_t progId, uint32_t procId) {
    Trace(0x14, progId, procId);
    ResourceLock(mutex);
    sProcEntry* proc = nullptr;
    if (NXR_CHECK(progId < maxProg) && NXR_CHECK(progList[progId].used == 1))
        proc = GetProcInfo(procId, progId);
    if (!proc || !NXR_CHECK(proc->state == eProcessState_running)) {
        ResourceUnlock(mutex);
        return -1;
    }
    // The lock is released while waiting, and this state closes the gap: RunProcInternal takes
    // calls only for a running process, and a second TerminateProcess is refused too.
    proc->state = eProcessState_terminating;
    while (proc->pTdPool->InUse() != 0) {
        // OnCallBack needs the mutex to return a slot, so waiting with it held would never end.
        // The abort is sent again in every round until no slot is in use.
        ResourceUnlock(mutex);
        // The abort takes the same road as Submit does for calls. The client knows the calls by
        // job number, which Submit sets to the process id.
        if (m_debugFlags & kBypass)
            client->RequestAbort(procId);
        else
            CNxrGraphEngine::sendGraphEngineAbort(progId, procId, getProcedureCallType(progId, 0));
        PLX_scheduler_pause(kTerminatePoll);
        ResourceLock(mutex);
    }
    // No slot is out any more, so no request still refers to the TD block and it can be freed.
    delete proc->pTdPool;
    if (CSharedMemory::instance)
        CSharedMemory::instance->Free(proc->block);
    proc->progId = kInvalid;
    progList[progId].processCount--;
    const int rc = pProcPool->Return(procId);
    NXR_ASSERT(rc == 0);
    *proc = {false, kInvalid, nullptr, nullptr, 0, 0, eProcessState_Idle};
    ResourceUnlock(mutex);
    Trace(0x15, progId, procId);
    pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_processTerminated);
    return 0;
}

// Gives kInvalid for an unknown program, which matches none of the call types that callers compare
// it with.
uint32_t CNxrProgramManagerEbony::getProcedureCallType(uint32_t progId, uint32_t procedureId) {
    CNxrProgramEbony* program = Program(progId);
    return program ? program->getProcedureCallType(procedureId) : kInvalid;
}

// Tells how large a stats buffer must be to hold totDbgEvent events. Passing kInvalid asks for the
// program's own event count; a result of 0 means failure.
uint32_t CNxrProgramManagerEbony::statsBufferSizeGet(uint32_t progId, uint32_t totDbgEvent) {
    CScopedLock lock(mutex);
    if (progId >= maxProg) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "The program ID is out of range: progId=%d", progId);
        return 0;
    }
    if (!progList[progId].used) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "The program ID passed from driver is not used: progId=%d", progId);
        return 0;
    }
    if (totDbgEvent == kInvalid)
        totDbgEvent = progList[progId].pProgram->getTotalDbgEvent();
    if (totDbgEvent == kInvalid) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "totDbgEvent is invalid\n");
        return 0;
    }
    // A fixed part plus one entry per event. RunProc turns this round to find how many entries fit
    // in a buffer it is given.
    const uint32_t size = kStatsMinimum + kStatsDbgEventEntryBytes * totDbgEvent;
    NXR_TRACE("statsBufferSizeGet(): sizeof: %d, %d, %d, %d. cnt=%d, totSize=%d", kStatsDataBytes,
              kStatsDescriptorBytes, kStatsDbgEventHeaderBytes, kStatsDbgEventEntryBytes,
              totDbgEvent, size);
    NXR_TRACE("stats buffer size: %d", size);
    return size;
}

// Changes a debug or engine setting by number, under the same lock as calls, so a call's checks do
// not see it change halfway. Unknown numbers are ignored apart from a log line.
void CNxrProgramManagerEbony::propertyWrite(uint32_t id, uint32_t value) {
    CScopedLock lock(mutex);
    auto* loop = static_cast<CNxrEngineExeLoopEbony*>(CNxrEngineExeLoop::mInstance);
    switch (id) {
    case 0x10A0:
        m_debugLevel = static_cast<int>(value);
        break;
    case 0x10A1:
        m_dbgEventMode = value;
        if (value == 0 && CNxrDebugEventsManager::instance)
            CNxrDebugEventsManager::instance->Help();
        break;
    case 0x10A2:
        CNxrEngineExeLoop::dbgEventPrintOn = value != 0;
        break;
    case 0x10A3:
        SetFlag(m_debugFlags, kSaveCalls, value);
        break;
    case 0x10A4:
        SetFlag(m_debugFlags, kTdReadOnly, value);
        break;
    case 0x10A5:
        pNxrProgramInfo->print(value);
        break;
    case 0x10A6:
        m_verify = value != 0;
        break;
    case 0x10A7:
        SetFlag(m_debugFlags, kSaveStats, value);
        break;
    // A value of -1 means none; any other makes RunProc copy calls and clear their output buffers.
    case 0x10A8:
        m_debugValue = static_cast<int32_t>(value);
        break;
    case 0x10A9:
        SetFlag(m_debugFlags, kReadOnlyCheck, value);
        break;
    // Handed to SetProgram at the next load; programs already loaded are not touched.
    case 0x10B0:
        m_load = value != 0;
        break;
    case 0x10C0:
        SetFlag(m_debugFlags, kBypass, value);
        break;
    // These three go to the execution loop, the one target here that may not exist yet. Only the
    // low 8 bits of the value are passed on.
    case 0x1201:
    case 0x1202:
    case 0x1203:
        if (!NXR_CHECK(loop))
            break;
        if (id == 0x1201)
            loop->setAbortMode(value & 0xFF);
        else if (id == 0x1202)
            loop->setResetMode(value & 0xFF);
        else
            loop->setTaskSwitchEventDisp(value & 0xFF);
        break;
    default:
        if (m_debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown property");
        break;
    }
}

// ---- Procedure calls ---------------------------------------------------------------------------

int CNxrProgramManagerEbony::RunProcInternal(const sCZneCmdProcedureCall* call, void* out) {
    // Checks a call and fills the request from it. The slot is taken after the last check, so a
    // return of -1 leaves nothing to undo, while after a return of 0 the caller owes the slot back
    // if the call does not go out.
    auto* request = static_cast<_sEngineRequest*>(out);
    CScopedLock lock(mutex);
    const uint32_t progId = call->programId;
    if (!NXR_CHECK(progId < maxProg) || !NXR_CHECK(progList[progId].used == 1))
        return -1;
    sProcEntry* proc = GetProcInfo(call->processId, progId);
    if (!proc || !NXR_CHECK(proc->state == eProcessState_running))
        return -1;
    CNxrProgramEbony* program = progList[progId].pProgram;
    const sCZneCmdProgramLoad* myProg = program->Record();
    if (!NXR_CHECK(myProg) || !NXR_CHECK(myProg->genericSection.present()))
        return -1;
    // This check can be switched off with a property, so the ones around it must hold without it.
    if (m_verify && !verifyProcedure(*myProg, *call))
        return -1;
    // The engine reads and writes every buffer of the call where the host put it: each must lie
    // whole in shared memory, whether or not the call is verified.
    {
        const uint32_t n =
            call->nbfOfbuffers < kMaxCallBuffers ? call->nbfOfbuffers : kMaxCallBuffers;
        // The loop runs one past the call's buffers: index n stands for the stats buffer, which is
        // left out if its address or size is 0. With 3 buffers, b goes from 0 to 3.
        for (uint32_t b = 0; b <= n; b++) {
            const sCZneBufferDescriptor& d = b < n ? call->buffers[b] : call->statsBuffer;
            if (!d.valid() || (b == n && !(d.buffer && d.size)))
                continue;
            if (!CMMU::InHostWindow(d.buffer, d.size)) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "buffer %u at 0x%x (0x%x bytes) outside shared memory", b, d.buffer,
                               d.size);
                return -1;
            }
        }
    }
    if (!NXR_CHECK(call->procedureId < program->ProcedureCount()))
        return -1;
    const uint32_t opId = program->OperationOf(call->procedureId);
    if (!NXR_CHECK(opId < program->OperationCount()))
        return -1;
    // Bounds the index into priorityMapping used further down.
    if (!NXR_CHECK(call->priority < sizeof(priorityMapping)))
        return -1;
    const uint32_t type = program->getProcedureCallType(call->procedureId);
    if (type == eCZneCmdProgramProcedureContentType_2 && opId != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "opId should be zero");
        return -1;
    }
    // Strictly less, so at least the last entry of the request's buffer table stays kInvalid.
    if (type == eCZneCmdProgramProcedureContentType_2 &&
        !NXR_CHECK(call->nbfOfbuffers < kRequestBufferTable))
        return -1;
    const sCZneCmdProgramOperationProperty* op = program->Operation(opId);
    const sCZneCmdProgramOperationNXRProperty& nxr = op->data.nxrOp;
    if (!NXR_CHECK(nxr.nbrOfLocalbarSetup <= 8))
        return -1;
    const uint32_t nBuffers =
        call->nbfOfbuffers < kMaxCallBuffers ? call->nbfOfbuffers : kMaxCallBuffers;
    // The BARs, before a slot is taken: a call whose buffers do not bind them is refused whole.
    uint32_t bars[8] = {};
    // Each BAR names a buffer by index. It is looked for among the call's buffers, then as the
    // kernel section and then as the TD section. BARs that the operation does not set up stay 0.
    for (uint32_t j = 0; j < nxr.nbrOfLocalbarSetup; j++) {
        const uint32_t barIndex = nxr.bar[j].barIndex;
        const uint32_t bufIdx = nxr.bar[j].bufferIndex;
        if (!NXR_CHECK(barIndex < 8))
            return -1;
        bool found = false;
        // There is no break, so if two buffers carry the same index, the later one gives the
        // address.
        for (uint32_t b = 0; b < nBuffers; b++)
            if (call->buffers[b].bufferIndex == bufIdx) {
                bars[barIndex] = call->buffers[b].buffer;
                found = true;
            }
        if (!found && myProg->kernelSection.valid() &&
            myProg->kernelSection.bufferIndex == bufIdx) {
            NXR_TRACE("BarIndex %d is for Kernel", barIndex);
            bars[barIndex] = myProg->kernelSection.buffer;
            found = true;
        }
        // The TD section has the last word: if its index matches, its address replaces one found
        // before, through the else branch.
        if (!found && myProg->tdSection.bufferIndex == bufIdx) {
            NXR_TRACE("BarIndex %d is for TD", barIndex);
            bars[barIndex] = myProg->tdSection.buffer;
            found = true;
        } else if (myProg->tdSection.bufferIndex == bufIdx) {
            bars[barIndex] = myProg->tdSection.buffer;
        }
        if (!found) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Error! The bufIdx in the operation doesn't exist");
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Total OP bar=%d, curr=%d, bufIdx=%d",
                           nxr.nbrOfLocalbarSetup, j, bufIdx);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Operation buffer, total=%d:", nxr.nbrOfLocalbarSetup);
            for (uint32_t k = 0; k < nxr.nbrOfLocalbarSetup; k++)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%d] bufIdx=%d, barIdx=%d", k,
                               nxr.bar[k].bufferIndex, nxr.bar[k].barIndex);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Procedure Call buffer, total=%d:", nBuffers);
            for (uint32_t b = 0; b < nBuffers; b++)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%d] bufIdx=%d", b,
                               call->buffers[b].bufferIndex);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Kernel section: bufIdx=%d",
                           myProg->kernelSection.bufferIndex);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "TD section:     bufIdx=%d",
                           myProg->tdSection.bufferIndex);
            return -1;
        }
        NXR_TRACE("Bar[%d] has bufIndex %d with value 0x%x", barIndex, bufIdx, bars[barIndex]);
    }
    // The TD properties stay in the host's memory, which it may have rewritten since the load:
    // the first TD's length is read once and must fit the slot that the process's TDs were
    // copied into.
    const SectionView tdProp = program->TdPropSection();
    // Property tdStart lies 48 * tdStart bytes after kTdPropAt, so 2 means 96 bytes.
    const auto first =
        tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{nxr.tdStart});
    // Type 2 is exempt because it does not use this length; it gets the slot's stride instead.
    if (type != eCZneCmdProgramProcedureContentType_2 &&
        (first.len < kTdHeaderBytes || first.len > proc->tdStride)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "first TD of %u bytes does not fit its %u-byte slot\n", first.len,
                       proc->tdStride);
        return -1;
    }
    // An empty pool means that the process already has maxProcTdSection calls in flight. The call
    // is refused and not queued.
    const size_t slot = proc->pTdPool->Get();
    if (slot == CIndexPool::kNone) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "No resource for new Procedure call.");
        return -1;
    }
    pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_procedureRun);
    const uint32_t ops = program->OperationCount();
    // Same layout as in CreateProcess: with 2 operations, operation 1 in slot 3 is entry 1 + 2 * 3
    // = 7.
    request->hwSetInfo.tdAddr = static_cast<uint32_t>(
        proc->tdBase + (uint64_t{opId} + uint64_t{ops} * slot) * proc->tdStride);
    request->hwSetInfo.tdSectionSize = myProg->tdSection.size;
    // Both ends are included: tdStart 3 and tdEnd 7 make 5 TDs. The cast keeps the sum in 32 bits
    // unsigned.
    request->hwSetInfo.totTdNbr = uint32_t{nxr.tdEnd} - nxr.tdStart + 1;
    request->hwSetInfo.firstTdLen =
        type == eCZneCmdProgramProcedureContentType_2 ? proc->tdStride : first.len;
    // Only the first output buffer is recorded; later ones still reach the engine through their
    // BARs.
    for (uint32_t b = 0; b < nBuffers; b++)
        if (call->buffers[b].type == kBufferTypeOutput) {
            request->outBuffer = {call->buffers[b].buffer, call->buffers[b].size,
                                  call->buffers[b].bufferIndex};
            NXR_TRACE("Found an output here 0x%x with size %d for bufIndex %d",
                      call->buffers[b].buffer, call->buffers[b].size, call->buffers[b].bufferIndex);
            break;
        }
    std::memcpy(request->hwSetInfo.barValue, bars, sizeof(bars));
    // The slot number doubles as the request's id, and OnCallBack uses it to return the slot.
    request->id = static_cast<uint32_t>(slot);
    // Lets NxrCallBack, a static function, find its way back to this object.
    request->clientContext = this;
    request->programId = progId;
    request->processId = call->processId;
    request->procedureId = call->procedureId;
    request->uuid = call->uuid;
    request->enginePriority = priorityMapping[call->priority];
    request->requestCallback = &NxrCallBack;
    // Type 2 requests carry the call's buffers as a table, with unused entries marked kInvalid.
    if (type == eCZneCmdProgramProcedureContentType_2)
        for (uint32_t i = 0; i < kRequestBufferTable; i++) {
            request->bufferTable[i].bufferIndex =
                i < nBuffers ? call->buffers[i].bufferIndex : kInvalid;
            request->bufferTable[i].address = i < nBuffers ? call->buffers[i].buffer : kInvalid;
        }
    return 0;
}

// Gives a taken slot back when the submission does not go through.
int CNxrProgramManagerEbony::Submit(void* out, const sCZneCmdProcedureCall* call) {
    // Sends the request by way of the graph engine, or straight to the engine client in bypass
    // mode, which accepts type 0 alone. On failure the slot has already been returned, so callers
    // must not return it a second time.
    auto* request = static_cast<_sEngineRequest*>(out);
    bool sent;
    if (!(m_debugFlags & kBypass)) {
        // The graph engine answers 0 for success, whereas the client answers true, hence the
        // comparison here and not below.
        sent = CNxrGraphEngine::instance && CNxrGraphEngine::sendGraphEngineReq(request) == 0;
    } else if (getProcedureCallType(call->programId, call->procedureId) !=
               eCZneCmdProgramProcedureContentType_0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "bypass mode only works for type0\n");
        sent = false;
    } else {
        // The process id serves as the job number, so TerminateProcess can abort by process.
        sent = client->Request(request, call->processId, request->enginePriority);
    }
    if (sent)
        return 0;
    // The lock is taken only now, after the request was handed over, and the process is looked up
    // afresh.
    CScopedLock lock(mutex);
    if (sProcEntry* proc = GetProcInfo(call->processId, call->programId))
        proc->pTdPool->Return(request->id);
    return -1;
}

// Tells whoever waits for the end of a call that it will not run. A completion function takes
// precedence; without one, the host gets an abort event if it asked for the end.
void CNxrProgramManagerEbony::Refused(const sCZneCmdProcedureCall* call, bool reportEnd,
                                      ProcedureCompletion function, void* user, uint64_t argument) {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                   "procedure call refused: program %d process %d procedure %d\n", call->programId,
                   call->processId, call->procedureId);
    if (function)
        function(call->programId, call->processId, call->procedureId, call->uuid,
                 eNxrRequestCallBackEvent_aborted, user, argument);
    else if (reportEnd && CRPCClient::instance)
        CRPCClient::instance->ProgramEvent(call->programId, call->processId, call->procedureId,
                                           call->uuid, eNxrRequestCallBackEvent_aborted);
}

// Runs a call whose progress goes to the host as events, as chosen by reportStart and reportEnd. A
// return of 0 means that the call was sent, not that it has finished. On -1, Refused has already
// reported the end where that was wanted.
int CNxrProgramManagerEbony::RunProc(const sCZneCmdProcedureCall* call, bool reportStart,
                                     bool reportEnd) {
    NXR_ASSERT(call);
    TraceCall(0x1A, call->programId, call->processId, call->uuid);
    const bool dump = (m_debugFlags & kSaveCalls) || m_debugValue != -1;
    if (dump || (m_debugFlags & kSaveStats)) {
        // One copy is shared by all calls and overwritten by the next one. OnCallBack passes it to
        // the save functions, which is why m_haveCurrentCall must be set first.
        std::memcpy(m_currentCall, call, sizeof(*call));
        m_haveCurrentCall = true;
    }
    if (dump) {
        const uint32_t n =
            call->nbfOfbuffers < kMaxCallBuffers ? call->nbfOfbuffers : kMaxCallBuffers;
        for (uint32_t b = 0; b < n; b++) {
            const sCZneBufferDescriptor& d = call->buffers[b];
            if (d.type != kBufferTypeOutput || !d.buffer || !d.size)
                continue;
            // The call is not verified yet: only a buffer inside the shared window is cleared.
            const uint64_t first = d.buffer, last = first + d.size;
            if (first < sys_shared_base || last > sys_shared_base + sys_shared_size)
                continue;
            void* p = platform::BusPointer(d.buffer, d.size);
            if (CMMU::instance)
                CMMU::instance->WireShared(p, d.size, CMMU::kOwnRegion, __LINE__);
            // With the output zeroed, bytes left from an earlier run cannot be mistaken for
            // results. The memory is wired just for the duration of the write.
            std::memset(p, 0, d.size);
            if (CMMU::instance)
                CMMU::instance->UnwireShared(p, d.size, CMMU::kOwnRegion, __LINE__);
        }
    }
    _sEngineRequest request{};
    if (RunProcInternal(call, &request) != 0) {
        Refused(call, reportEnd, nullptr, nullptr, 0);
        return -1;
    }
    request.dbgEventMode = m_dbgEventMode;
    request.dbgValue = static_cast<uint32_t>(m_debugValue);
    // Bit 0 asks for the start event and bit 1 for the end event; OnCallBack tests the same bits.
    request.notifyFlags = (reportStart ? 1u : 0u) | (reportEnd ? 2u : 0u);
    const sCZneBufferDescriptor& stats = call->statsBuffer;
    if (stats.valid() && stats.buffer && stats.size) {
        // Below this size the headers would not fit, and the subtractions further down would wrap
        // to huge values.
        if (stats.size < kStatsMinimum) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "stats buffer size is not enough: size=%d, statsData=%d, "
                           "statsDescrptor=%d, statsDataDbgEvent=%d\n",
                           stats.size, kStatsDataBytes, kStatsDescriptorBytes,
                           kStatsDbgEventHeaderBytes);
            CScopedLock lock(mutex);
            // RunProcInternal has taken a slot and Submit will not be reached, so it is returned
            // here.
            if (sProcEntry* proc = GetProcInfo(call->processId, call->programId))
                proc->pTdPool->Return(request.id);
            Refused(call, reportEnd, nullptr, nullptr, 0);
            return -1;
        }
        void* p = platform::BusPointer(stats.buffer, stats.size);
        const bool wired = !CMMU::instance || CMMU::instance->WireShared(
                                                  p, stats.size, CMMU::kOwnRegion, __LINE__) == 0;
        if (!wired) {
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "[Fail] Map StatsBuffer (addr:0x%x, size:0x%x)", stats.buffer,
                               stats.size);
        } else {
            request.statsBuffer = {stats.buffer, stats.size};
        }
        auto* data = static_cast<sCNxrStatsData*>(p);
        data->marker = kStatsMarker;
        data->programId = call->programId;
        data->processId = call->processId;
        data->procedureId = call->procedureId;
        data->uuid = call->uuid;
        data->priority = call->priority;
        data->one = 1;
        // The buffer holds the stats record, then the debug event header, then the entries. The
        // size counts everything after the stats record.
        data->dbgEventOffset = sizeof(sCNxrStatsData);
        data->dbgEventSize = stats.size - sizeof(sCNxrStatsData);
        auto* area = reinterpret_cast<sCNxrStatsDataDbgEvent*>(data + 1);
        // Whole entries that fit after the fixed part; a buffer of exactly kStatsMinimum has room
        // for none.
        area->totalSpace = (stats.size - kStatsMinimum) / kStatsDbgEventEntryBytes;
        NXR_TRACE("debug event buffer: offset=%d, size=%d", data->dbgEventOffset,
                  data->dbgEventSize);
        request.pDbgEventStats = area;
    }
    if (Submit(&request, call) != 0) {
        // A request that was not sent gets no callback, where the unwiring would otherwise happen.
        // The size is 0 if nothing was wired.
        if (request.statsBuffer.size && CMMU::instance)
            CMMU::instance->UnwireShared(platform::BusPointer(stats.buffer, stats.size), stats.size,
                                         CMMU::kOwnRegion, __LINE__);
        Refused(call, reportEnd, nullptr, nullptr, 0);
        return -1;
    }
    TraceCall(0x1B, call->programId, call->processId, call->uuid);
    pNxrProgramInfo->printCommandInfo(call);
    return 0;
}

// Like RunProc, but the outcome goes to a function and no event is sent to the host. On refusal
// the function is called before -1 is returned, so the caller must not report the failure again.
// The function must not be null, since OnCallBack asserts it.
int CNxrProgramManagerEbony::RunProc2(const sCZneCmdProcedureCall* call,
                                      ProcedureCompletion function, void* user, uint64_t argument) {
    NXR_ASSERT(call);
    TraceCall(0x1C, call->programId, call->processId, call->uuid);
    _sEngineRequest request{};
    if (RunProcInternal(call, &request) != 0) {
        Refused(call, false, function, user, argument);
        return -1;
    }
    request.dbgEventMode = m_dbgEventMode;
    request.dbgValue = static_cast<uint32_t>(m_debugValue);
    request.notifyFlags = 0;
    // The function and its two arguments travel inside the request as 64-bit words; OnCallBack
    // reads them back by the same positions.
    request.auxInfo.auxType = kAuxCompletion;
    request.auxInfo.userData[0] = 1;
    request.auxInfo.userData[1] = reinterpret_cast<uint64_t>(function);
    request.auxInfo.userData[2] = reinterpret_cast<uint64_t>(user);
    request.auxInfo.userData[3] = argument;
    request.auxInfo.userData[4] = ~uint64_t{0};
    if (Submit(&request, call) != 0) {
        Refused(call, false, function, user, argument);
        return -1;
    }
    TraceCall(0x1D, call->programId, call->processId, call->uuid);
    return 0;
}

// The entry point given to the engine client and to each request. It finds the manager from the
// request and falls back on instance if the request names none.
void CNxrProgramManagerEbony::NxrCallBack(void* request, uint32_t event, void* extra) {
    NXR_ASSERT(request);
    NXR_ASSERT(event < eNxrRequestCallBackEvent_max);
    auto* r = static_cast<sNxrRequest*>(request);
    auto* self = static_cast<CNxrProgramManagerEbony*>(r->request.clientContext);
    if (!self)
        self = instance;
    self->OnCallBack(request, event, extra);
}

// Updates the slot and picks the status under the lock, then reports without it, so a completion
// function may call back into the manager. The status is 0 for started, 1 for completed, 3 for
// reset and 2 for aborted or anything else.
void CNxrProgramManagerEbony::OnCallBack(void* record, uint32_t event, void* extra) {
    const _sEngineRequest& r = static_cast<sNxrRequest*>(record)->request;
    TraceCall(0x1E, r.programId, r.processId, r.uuid);
    uint32_t status = 0;
    {
        CScopedLock lock(mutex);
        // The process must still exist: TerminateProcess does not free it while a slot is out, and
        // this request holds one.
        sProcEntry* proc = GetProcInfo(r.processId, r.programId);
        NXR_ASSERT(proc);
        NXR_ASSERT(r.id < maxProcTdSection);
        switch (event) {
        case eNxrRequestCallBackEvent_started:
            status = 0;
            break;
        case eNxrRequestCallBackEvent_completed:
            // From here the slot can go to another call, and a waiting TerminateProcess sees one
            // fewer in use.
            proc->pTdPool->Return(r.id);
            if ((m_debugFlags & kSaveCalls) && m_haveCurrentCall)
                CNxrProgram::SaveProcedureCall(m_currentCall);
            if ((m_debugFlags & kSaveStats) && m_haveCurrentCall)
                CNxrProgram::SaveStatsBuffer(m_currentCall);
            status = 1;
            break;
        case eNxrRequestCallBackEvent_aborted:
            proc->pTdPool->Return(r.id);
            status = 2;
            break;
        // The slot is kept, because a reset report does not end the request.
        case eNxrRequestCallBackEvent_reset:
            NXR_ASSERT(extra);
            status = 3;
            break;
        default:
            // Other events count as an abort. The debug value goes back to -1, so later calls are
            // not dumped because of it.
            if (CNxrProgramEbony* program = Program(r.programId))
                program->releaseRequestHook(m_currentCall, static_cast<uint32_t>(m_debugValue));
            m_debugValue = -1;
            proc->pTdPool->Return(r.id);
            status = 2;
            break;
        }
    }
    if (r.auxInfo.auxType == kAuxCompletion) {
        NXR_ASSERT(r.auxInfo.userData[0] == 1);
        NXR_ASSERT(r.auxInfo.userData[1]);
        // Both branches make the same call; the started event is the one that the function does
        // not hear about.
        if (event != eNxrRequestCallBackEvent_aborted && event != eNxrRequestCallBackEvent_started)
            reinterpret_cast<ProcedureCompletion>(r.auxInfo.userData[1])(
                r.programId, r.processId, r.procedureId, r.uuid, status,
                reinterpret_cast<void*>(r.auxInfo.userData[2]), r.auxInfo.userData[3]);
        else if (event == eNxrRequestCallBackEvent_aborted)
            // A caller that waits for its call must hear of the abort too.
            reinterpret_cast<ProcedureCompletion>(r.auxInfo.userData[1])(
                r.programId, r.processId, r.procedureId, r.uuid, status,
                reinterpret_cast<void*>(r.auxInfo.userData[2]), r.auxInfo.userData[3]);
    } else {
        NXR_ASSERT(r.auxInfo.auxType == 0);
        CRPCClient* rpc = CRPCClient::instance;
        if (rpc && event == eNxrRequestCallBackEvent_started) {
            if (r.notifyFlags & 1)
                rpc->ProgramEvent(r.programId, r.processId, r.procedureId, r.uuid, 0);
        } else if (rpc && event == eNxrRequestCallBackEvent_reset) {
            // One entry per hardware slot with the program's id cut to 16 bits, or 0xFFFF for an
            // empty slot.
            uint16_t ids[16];
            auto* const* slots = static_cast<sNxrRequest* const*>(extra);
            for (int i = 0; i < 16; i++)
                ids[i] = slots[i] ? static_cast<uint16_t>(slots[i]->request.programId) : 0xFFFF;
            rpc->signalResetNotification(true, true, ids);
            return;
        } else if (event != eNxrRequestCallBackEvent_started && (r.notifyFlags & 2)) {
            // Undoes the wiring done in RunProc; a size of 0 means that there was none.
            if (r.statsBuffer.size && CMMU::instance &&
                CMMU::instance->UnwireShared(
                    platform::BusPointer(r.statsBuffer.address, r.statsBuffer.size),
                    r.statsBuffer.size, CMMU::kOwnRegion, __LINE__) != 0 &&
                m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "[Fail] Unmap StatsBuffer (addr:0x%x, size:0x%x)",
                               r.statsBuffer.address, r.statsBuffer.size);
            if (rpc) {
                // Debug events are sent ahead of the end event, so the host has them before it
                // learns that the call is over. Kinds 0 to 2 use entries 10 to 12 of the counts.
                for (uint32_t kind = 0; kind < 3; kind++)
                    if (r.dbgEventCount[10 + kind])
                        rpc->DbgEvent(r.programId, r.processId, r.procedureId,
                                      r.dbgEventFirstTid[10 + kind], r.uuid, kind);
                rpc->ProgramEvent(r.programId, r.processId, r.procedureId, r.uuid, status);
            }
        }
    }
    // Counts completions alone, so aborted calls appear as runs without a matching finish.
    if (event == eNxrRequestCallBackEvent_completed)
        pNxrProgramInfo->reportProcedure(eProgramProcedureEvent_requestFinished);
    TraceCall(0x1F, r.programId, r.processId, r.uuid);
}
