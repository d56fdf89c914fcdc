#include "neural/engine/program/CNxrProgramEbony.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/memory/CMMU.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/trace_post.h"
#include "neural/engine/program/CNxrProgramCheckerEbony.h"
#include "platform/memory.h"

constinit kfx::os::ResourceId CNxrProgramEbony::mutexGlobal = 0;
constinit size_t CNxrProgramEbony::refCount = 0;
constinit NXRRegs_t* CNxrProgramEbony::pOutNxr[kRegisterImages] = {};
constinit CIndexPool* CNxrProgramEbony::pNxrRegIdxPool = nullptr;

namespace {

constexpr uint32_t kTraceProgramClass = 2;
constexpr uint32_t kTraceProgramCreated = 48;
constexpr uint32_t kTraceProgramDeleted = 49;

class GlobalLock {
public:
    explicit GlobalLock(kfx::os::ResourceId mutex) : m_mutex(mutex) {
        kfx::os::ResourceLock(m_mutex);
    }
    ~GlobalLock() { kfx::os::ResourceUnlock(m_mutex); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

private:
    kfx::os::ResourceId m_mutex;
};

}  // namespace

CNxrProgram* createCNxrProgram(const char* name, CObject* parent) {
    return new CNxrProgramEbony(name, parent);
}

CNxrProgramEbony::CNxrProgramEbony(const char* name, CObject* parent) : CNxrProgram(name, parent) {
    NxrTracePost(kTraceProgramClass, kTraceProgramCreated);
    if (!mutexGlobal && CResourcePool::instance)
        mutexGlobal = CResourcePool::instance->ObjectAcquire();
    NXR_ASSERT(mutexGlobal != 0);
    for (NXRRegs_t*& image : pOutNxr) {
        if (!image)
            image = static_cast<NXRRegs_t*>(_kfxMalloc(sizeof(NXRRegs_t)));
        NXR_ASSERT(nullptr != image);
    }
    {
        GlobalLock lock(mutexGlobal);
        refCount++;
        if (!pNxrRegIdxPool)
            pNxrRegIdxPool = new CIndexPool(kRegisterImages);
    }
    prog = static_cast<sCZneCmdProgramLoad*>(_kfxCalloc(1, kProgramRecordCopy));
    NXR_ASSERT(nullptr != prog);
}

CNxrProgramEbony::~CNxrProgramEbony() {
    NxrTracePost(kTraceProgramClass, kTraceProgramDeleted);
    bool last;
    {
        GlobalLock lock(mutexGlobal);
        NXR_ASSERT(refCount != 0);
        last = --refCount == 0;
    }
    if (last) {
        for (NXRRegs_t*& image : pOutNxr) {
            _kfxFree(image);
            image = nullptr;
        }
        delete pNxrRegIdxPool;
        pNxrRegIdxPool = nullptr;
        if (CResourcePool::instance)
            CResourcePool::instance->Return(mutexGlobal);
        mutexGlobal = 0;
    }
    _kfxFree(prog);
    for (auto& op : opTable)
        op = nullptr;
}

// ---- Loading ------------------------------------------------------------------------------------

bool CNxrProgramEbony::SetProgram(const sCZneCmdProgramLoad* record, bool extended) {
    std::memcpy(prog, record, sizeof(sCZneCmdProgramLoad));
    MapProgram();
    if (!ParseOperations()) {
        UnMapProgram();
        return false;
    }
    size_t index;
    {
        GlobalLock lock(mutexGlobal);
        index = pNxrRegIdxPool->Get();
    }
    NXR_ASSERT(index < kRegisterImages);
    const bool passed = updateTdProp(TdPropSection(), TdSection(), pOutNxr[index], extended);
    {
        GlobalLock lock(mutexGlobal);
        pNxrRegIdxPool->Return(index);
    }
    pTdProp = prog->tdPropSection.buffer;
    if (!passed || pTdProp == 0 || !ParseProcedures()) {
        UnMapProgram();
        totalDbgEvent = kNoDbgEvent;
        return false;
    }
    set = true;
    return true;
}

bool CNxrProgramEbony::UnSetProgram() {
    if (set)
        UnMapProgram();
    set = false;
    totalDbgEvent = kNoDbgEvent;
    return true;
}

bool CNxrProgramEbony::ParseOperations() {
    const SectionView section = SectionView::Of(prog->operationSection);
    if (!NXR_CHECK(prog->operationSection.valid()) || !NXR_CHECK(prog->operationSection.buffer) ||
        !NXR_CHECK(section.size() >= kOperationsAt))
        return false;
    uint32_t tot = section.Word(0);
    if (!NXR_CHECK(tot <= maxOperationPerProgram) ||
        !NXR_CHECK(section.size() >= kOperationsAt + uint64_t{272} * (tot ? tot : 1)))
        return false;
    if (tot == 0) {
        // A program without operations runs its first: the host's list shows one from now on.
        tot = 1;
        std::memcpy(const_cast<uint8_t*>(section.data()), &tot, sizeof(tot));
    }
    for (auto& op : opTable)
        op = nullptr;
    if (tot == 1) {
        operationNbr = 1;
        const SectionView tdProp = TdPropSection();
        if (!NXR_CHECK(!tdProp.empty()))
            return false;
        section.Read(kOperationsAt, &singleOp);
        const uint32_t tds = tdProp.Word(0);
        if (!NXR_CHECK(tds > 0))
            return false;
        // A single operation spans every TD of the program.
        if (singleOp.data.nxrOp.tdStart != 0 || singleOp.data.nxrOp.tdEnd != tds - 1) {
            singleOp.data.nxrOp.tdStart = 0;
            singleOp.data.nxrOp.tdEnd = static_cast<uint16_t>(tds - 1);
        }
        opTable[0] = &singleOp;
        return true;
    }
    NXR_TRACE("Received an program whose has more than 1 operation : %d", static_cast<int>(tot));
    operationNbr = tot;
    for (uint32_t i = 0; i < tot; i++)
        opTable[i] = reinterpret_cast<const sCZneCmdProgramOperationProperty*>(
            section.data() + kOperationsAt + 272 * uint64_t{i});
    return true;
}

SectionView CNxrProgramEbony::ProcedureItem(uint32_t procedure) const {
    const SectionView section = SectionView::Of(prog->procedureSection);
    const auto entry =
        section.Get<sCZneCmdProgramProcedureProperty>(kProceduresAt + 8 * uint64_t{procedure});
    if (!section.Contains(entry.offset, entry.len))
        return {};
    return SectionView(section.data() + entry.offset, entry.len);
}

bool CNxrProgramEbony::ParseProcedures() {
    const SectionView section = SectionView::Of(prog->procedureSection);
    if (!NXR_CHECK(prog->procedureSection.valid()) || !NXR_CHECK(section.size() >= kProceduresAt) ||
        !NXR_CHECK(prog->procedureSection.buffer))
        return false;
    const uint32_t tot = section.Word(0);
    if (!NXR_CHECK(tot <= maxProcPerProgram) ||
        !NXR_CHECK(section.size() >= kProceduresAt + uint64_t{8} * tot))
        return false;
    for (uint32_t i = 0; i < tot; i++) {
        const SectionView item = ProcedureItem(i);
        if (!NXR_CHECK(item.size() >= kProcedureItemMinimum))
            return false;
        const auto header = item.Get<sCZneCmdProgramProcedureItem>(0);
        if (header.type == eCZneCmdProgramProcedureContentType_2) {
            procInfo[i] = 0;
        } else if (header.type == eCZneCmdProgramProcedureContentType_0) {
            if (!NXR_CHECK(header.nbrOfEventMask == 1) ||
                !NXR_CHECK(item.Contains(uint64_t{header.entryOffset} + 12, 4)))
                return false;
            procInfo[i] = item.Word(uint64_t{header.entryOffset} + 12);
        }
        if (operationNbr == 1)
            procInfo[i] = 0;
        else if (!NXR_CHECK(procInfo[i] < operationNbr))
            return false;
    }
    procedureNbr = tot;
    return true;
}

void CNxrProgramEbony::MapProgram() {
    if (!CMMU::instance)
        return;
    struct sRow {
        const sCZneBufferDescriptor& section;
        bool always;
        const char* failure;
    };
    const sRow rows[] = {
        {prog->genericSection, true, "Map genericSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->tdSection, true, "Map tdSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->tdPropSection, true, "Map tdPropSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->operationSection, false, "Map operationSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->procedureSection, false, "Map procedureSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->kernelPropSection, false, "Map kernelPropSection failed (addr:0x%x, size:0x%x)\n"},
    };
    for (const sRow& row : rows) {
        if (!row.always && (row.section.buffer == 0 || row.section.size == 0))
            continue;
        if (row.section.size == 0)
            continue;
        void* address = platform::BusPointer(row.section.buffer, row.section.size);
        if (CMMU::instance->WireShared(address, row.section.size, 2, __LINE__) != 0 &&
            DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, row.failure, row.section.buffer,
                           row.section.size);
    }
}

void CNxrProgramEbony::UnMapProgram() {
    if (!CMMU::instance)
        return;
    struct sRow {
        const sCZneBufferDescriptor& section;
        bool always;
        const char* failure;
    };
    const sRow rows[] = {
        {prog->genericSection, true, "Unmap genericSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->tdSection, true, "Unmap tdSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->tdPropSection, true, "Unmap tdPropSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->operationSection, false, "Unmap operationSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->procedureSection, false, "Unmap procedureSection failed (addr:0x%x, size:0x%x)\n"},
        {prog->kernelPropSection, false, "Unmap kernelPropSection failed (addr:0x%x, size:0x%x)\n"},
    };
    for (const sRow& row : rows) {
        if (!row.always && (row.section.buffer == 0 || row.section.size == 0))
            continue;
        if (row.section.size == 0)
            continue;
        void* address = platform::BusPointer(row.section.buffer, row.section.size);
        if (CMMU::instance->UnwireShared(address, row.section.size, 2, __LINE__) != 0 &&
            DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, row.failure, row.section.buffer,
                           row.section.size);
    }
}

// ---- Queries ------------------------------------------------------------------------------------

const sCZneCmdProgramOperationProperty* CNxrProgramEbony::getOp(uint32_t operation) {
    const SectionView section = SectionView::Of(prog->operationSection);
    const uint32_t tot = section.Word(0);
    if (operation >= tot || !section.Contains(kOperationsAt + 272 * uint64_t{operation}, 272)) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__, "getOpType(): invalid opId=%d, tot=%d\n",
                       operation, tot);
        return nullptr;
    }
    const auto* op = reinterpret_cast<const sCZneCmdProgramOperationProperty*>(
        section.data() + kOperationsAt + 272 * uint64_t{operation});
    if (op->opType >= kOperationTypes) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__, "getOpType(): invalid opType=%d, max=%d\n",
                       op->opType, kOperationTypes);
        return nullptr;
    }
    return op;
}

uint32_t CNxrProgramEbony::getOpType(uint32_t operation) {
    const auto* op = getOp(operation);
    return op ? op->opType : 0xFFFFFFFF;
}

uint32_t CNxrProgramEbony::getSoftOpTaskDesc(uint32_t operation, uint32_t task) {
    const SectionView operations = SectionView::Of(prog->operationSection);
    const uint32_t tot = operations.Word(0);
    if (operation >= tot) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getSoftOpTaskDesc(): invalid opId=%d, tot=%d\n", operation, tot);
        return 0;
    }
    const auto op =
        operations.Get<sCZneCmdProgramOperationProperty>(kOperationsAt + 272 * uint64_t{operation});
    const uint32_t t = op.data.nxrOp.tdStart + task;
    const SectionView tdProp = TdPropSection();
    const auto entry = tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{t});
    if (t >= tdProp.Word(0) || entry.taskId != t) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getSoftOpTaskDesc(): taskId is %d, tdAddr is %d\n", entry.taskId, t);
        return 0;
    }
    if (!TdSection().Contains(entry.offset, entry.len))
        return 0;
    return prog->tdSection.buffer + entry.offset;
}

uint8_t CNxrProgramEbony::getOpTaskType(uint32_t operation, uint32_t task) {
    const uint32_t address = getSoftOpTaskDesc(operation, task);
    if (!address)
        return 0xFF;
    return SectionView::OfRange(address, 2).Get<uint8_t>(1);
}

uint32_t CNxrProgramEbony::getTDSize(uint32_t td) {
    const SectionView tdProp = TdPropSection();
    const auto entry = tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{td});
    if (td >= tdProp.Word(0) || entry.taskId != td) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getSoftOpTaskDesc(): taskId is %d, tdAddr is %d\n", entry.taskId, td);
        return 0;
    }
    return entry.len;
}

uint32_t CNxrProgramEbony::getProcedureCallType(uint32_t procedure) {
    const SectionView section = SectionView::Of(prog->procedureSection);
    const uint32_t tot = section.Word(0);
    if (procedure >= tot) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getProcedureCallType(): invalid procedureId=%d, tot=%d\n", procedure, tot);
        return 0xFFFFFFFF;
    }
    const uint32_t type =
        ProcedureItem(procedure).Word(offsetof(sCZneCmdProgramProcedureItem, type));
    if (type != eCZneCmdProgramProcedureContentType_0 &&
        type != eCZneCmdProgramProcedureContentType_2) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getProcedureCallType(): invalid procedureType=%d\n", type);
        return 0xFFFFFFFF;
    }
    NXR_TRACE("procedureType=%d, addr=0x%x", static_cast<int>(type), prog->procedureSection.buffer);
    return type;
}

uint32_t CNxrProgramEbony::getNbrOfAction(uint32_t procedure) {
    const SectionView item = ProcedureItem(procedure);
    if (item.Word(offsetof(sCZneCmdProgramProcedureItem, type)) !=
        eCZneCmdProgramProcedureContentType_2)
        return 0;
    return item.Word(kProcedureActionCountAt);
}

const uint8_t* CNxrProgramEbony::getActionProperty(uint32_t procedure, uint32_t action) {
    const SectionView item = ProcedureItem(procedure);
    if (!NXR_CHECK(eCZneCmdProgramProcedureContentType_2 ==
                   item.Word(offsetof(sCZneCmdProgramProcedureItem, type))))
        return nullptr;
    const uint32_t actions = item.Word(kProcedureActionCountAt);
    if (action >= actions) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "getActionProperty(): invalid actionId=%d, tot=%d\n", action, actions);
        return nullptr;
    }
    const uint32_t offset = item.Word(kProcedureActionTableAt + 8 * uint64_t{action});
    return item.Contains(offset, 1) ? item.data() + offset : nullptr;
}
