/*
 * Carries camera jobs from the threads that send them to a register bank, through one task with
 * two input pipes. SendUserRequest copies a job into a pooled record and posts the record's
 * address on pipe 0; SendRegisterBankUpdate posts banks to be released on pipe 1. DataProcessor
 * receives both: a job is applied at once or queued, and a bank update releases banks and then
 * starts queued jobs. Request records and group ids are taken and returned under m_lock while the
 * task runs, whereas m_bankList is the task's own scratch and needs no lock.
 */
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineExeLoopFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/CIspHWStateFennel.h"
#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"
#include "camera/IspEngine/Fennel/IspPower.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 8192;
// Queue 1 is the one queue from which a single bank update may start several jobs: as many as the
// head job's group has members, or kGroupQueueTake when the head has no group.
constexpr uint32_t kGroupQueue = 1;
constexpr uint32_t kGroupQueueTake = 2;
constexpr uint32_t kFrontEndSources = 22;
constexpr uint32_t kFirstRetentionSection = 30;
constexpr uint32_t kLastRetentionSection = 43;

// Only the record's address travels through the pipe. A successful post hands the record to the
// server's task, which must give it back with ReturnRecord.
struct sRequestMessage {
    _sISPEngineUserRequestCmd* command;
};

// Sources 0 to 21 report through interrupt source 67, later ones through 68 with their bits
// counted from 0 again. Source 5 gives 67 and bit 0x20; source 25 gives 68 and bit 1 << 3 = 8.
void DoneBit(uint32_t source, uint32_t& interruptSource, uint32_t& bit) {
    interruptSource = source < kFrontEndSources ? 67 : 68;
    bit = source < kFrontEndSources ? 1u << source : 1u << (source - kFrontEndSources);
}

}  // namespace

CIspEngineServerFennel::CIspEngineServerFennel(const char* name, CObject* parent, int priority,
                                               uint32_t connections, uint32_t queueClasses,
                                               uint32_t queuesPerClass, uint32_t depthFactor)
    : CIspEngineServer(name, parent, priority, connections, queueClasses, queuesPerClass,
                       depthFactor) {
    // The arbiter comes first because the loop is built with it. The user number from the
    // registration goes with every bank claim and release this class makes.
    m_arbiter = new CIspHwResourceServiceFennel("CIspHWFennel", this, priority - 1, true);
    m_user = m_arbiter->RegisterOneUser({IspTag("VRES"), 0, 0, nullptr});
    KFX_ASSERT(m_user >= 0);
    m_loop = new CIspEngineExeLoopFennel("CIspEngineServerFennelPipeLoop", this, priority - 1,
                                         m_arbiter, 20, 2, 4);
    m_requests = new CPool(static_cast<int>(PoolSize()), sizeof(_sISPEngineUserRequestCmd), 8);
    m_groups = new CIndexPool(8);
    m_queues = new CFifo*[QueueCount()];
    for (uint32_t q = 0; q < QueueCount(); q++) {
        // Each queue is as deep as the record pool, so even when every record waits in the same
        // queue, Put has room for it.
        m_queues[q] = new CFifo(PoolSize());
    }
    m_connectionPool = new CPoolSecured(connections, sizeof(sConnection), 8);
    KFX_ASSERT(Spawn(kStackBytes, 0, nullptr) == 0);
    Setup();
    for (CPipe*& pipe : m_pipes) {
        pipe = new CPipe("CIspEngineServerFennelPipe", this, 10);
    }
    // The input numbers are what DataProcessor tells the messages apart by: 0 carries requests, 1
    // carries bank updates.
    BindInput(0, m_pipes[0]);
    BindInput(1, m_pipes[1]);
    Start();
    for (uint32_t i = 0; i < kIspComponentDmaCount; i++) {
        m_pairs[i] = {kIspComponentDmas[i].contextSelect, 0};
    }
}

CIspEngineServerFennel::~CIspEngineServerFennel() {
    delete m_loop;
    m_loop = nullptr;
    m_arbiter->UnRegisterOneUser(m_user);
    delete m_arbiter;
    m_arbiter = nullptr;
    Stop();
    BindInput(0, nullptr);
    BindInput(1, nullptr);
    for (uint32_t q = 0; q < QueueCount(); q++) {
        // Jobs still waiting are dropped here without calling their interrupt or done callbacks;
        // only their records return to the pool, which must outlive this loop.
        while (auto* command = static_cast<_sISPEngineUserRequestCmd*>(m_queues[q]->Get())) {
            m_requests->Return(command);
        }
        delete m_queues[q];
    }
    delete[] m_queues;
    delete m_requests;
    delete m_connectionPool;
    for (CPipe* pipe : m_pipes) {
        delete pipe;
    }
    delete m_groups;
}

// ---- Connections, groups, virtualisation --------------------------------------------------------

int CIspEngineServerFennel::CreateUserConnection(void* owner, IspDoneCallback done,
                                                 IspInterruptCallback interrupt) {
    CScopedLock lock(m_lock);
    auto* connection = static_cast<sConnection*>(m_connectionPool->Get());
    if (!connection) {
        return -1;
    }
    *connection = {owner, done, interrupt};
    // The connection number is the entry's place in the pool, so a closed connection's number can
    // be given out again. That is why ConnectionAlive compares the owner as well as the number.
    return static_cast<int>(m_connectionPool->IndexOf(connection));
}

void CIspEngineServerFennel::DeleteUserConnection(int number) {
    CScopedLock lock(m_lock);
    // The entry is cleared before it goes back, so that a job ending later finds no owner there:
    // Refuse and ConnectionAlive both test the owner first.
    if (auto* entry =
            static_cast<sConnection*>(m_connectionPool->EntryAt(static_cast<size_t>(number)))) {
        *entry = {};
        m_connectionPool->Return(entry);
    }
}

bool CIspEngineServerFennel::ConnectionAlive(uint32_t number, const void* owner) {
    CScopedLock lock(m_lock);
    const auto* entry = static_cast<const sConnection*>(m_connectionPool->EntryAt(number));
    return entry && owner && entry->owner == owner;
}

uint32_t CIspEngineServerFennel::AllocateGroupId(uint32_t members, uint32_t first) {
    CScopedLock lock(m_lock);
    const size_t g = m_groups->Get();
    if (g == CIndexPool::kNone) {
        return kIspNoGroup;
    }
    // Packs the id as index, member count and first from the high bits down: index 2 with 3
    // members and first 1 gives 0x00020301. Count and first keep only their low byte, so a count
    // of 256 would be stored as 0.
    return static_cast<uint32_t>(g) << 16 | (members & 0xFF) << 8 | (first & 0xFF);
}

// Takes the bare index, not the packed id; a caller holding an id unpacks it first, as Refuse does
// with IspGroupIndex.
void CIspEngineServerFennel::FreeGroupId(uint32_t index) {
    CScopedLock lock(m_lock);
    m_groups->Return(index);
}

void CIspEngineServerFennel::SetSectionVirtualization(uint32_t section, bool on) {
    KFX_ASSERT(section < kIspSectionCount);
    m_virtualized[section] = on;
}

bool CIspEngineServerFennel::CheckSectionVirtualized(uint32_t section) const {
    KFX_ASSERT(section < kIspSectionCount);
    return m_virtualized[section] != 0;
}

size_t CIspEngineServerFennel::RequestsOut() const {
    return static_cast<size_t>(m_requests->Outstanding());
}

// ---- Posts --------------------------------------------------------------------------------------

int CIspEngineServerFennel::SendUserRequest(const _sISPEngineUserRequestCmd& command) {
    KFX_ASSERT(command.sectionCount <= kIspSectionCount);
    _sISPEngineUserRequestCmd* record;
    {
        // The lock covers the pool only and is dropped before Post, which may wait without limit
        // for room. The task needs the same lock in ReturnRecord, so holding it across the post
        // could stop the very task that makes room.
        CScopedLock lock(m_lock);
        record = static_cast<_sISPEngineUserRequestCmd*>(m_requests->Get());
    }
    if (!record) {
        return -1;
    }
    *record = command;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, 8);
    const sRequestMessage body{record};
    std::memcpy(message.body.data, &body, sizeof body);
    const int result = m_pipes[0]->Post(&message, kfx::os::kWaitForever);
    // After a failed post no one else knows the record, so it must go back here or the pool would
    // lose it for good.
    if (result != 0) {
        ReturnRecord(record);
    }
    return result;
}

int CIspEngineServerFennel::SendRegisterBankUpdate(const uint8_t* sections, uint32_t count,
                                                   const uint8_t* banks) {
    KFX_ASSERT(count <= kIspSectionCount);
    sBankUpdate update{};
    update.count = count;
    std::memcpy(update.sections, sections, count);
    std::memcpy(update.banks, banks, count);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_sequence++, sizeof update);
    std::memcpy(message.body.data, &update, sizeof update);
    return m_pipes[1]->Post(&message, kfx::os::kWaitForever);
}

void CIspEngineServerFennel::ReturnRecord(_sISPEngineUserRequestCmd* command) {
    CScopedLock lock(m_lock);
    m_requests->Return(command);
}

// ---- The server's task --------------------------------------------------------------------------

uint32_t CIspEngineServerFennel::QueueOf(const _sISPEngineUserRequestCmd& command) const {
    // Queues lie class by class: with 2 queues per class, index 1 of class 1 is queue 1 + 2 * 1 =
    // 3.
    const uint32_t q = command.queueIndex + m_queuesPerClass * command.queueClass;
    KFX_ASSERT(q < QueueCount());
    return q;
}

void CIspEngineServerFennel::DataProcessor(size_t input, size_t size, void* data) {
    if (input == 1) {
        if (size >= sizeof(sBankUpdate)) {
            sBankUpdate update;
            std::memcpy(&update, data, sizeof update);
            BankUpdate(update);
        }
        return;
    }
    if (size < sizeof(sRequestMessage)) {
        return;
    }
    sRequestMessage message;
    std::memcpy(&message, data, sizeof message);
    _sISPEngineUserRequestCmd* command = message.command;
    if (!command) {
        return;
    }
    // A job without an image has nothing to write. Its record goes back at once, no bank is
    // claimed and the client gets no callback.
    if (!command->image) {
        ReturnRecord(command);
        return;
    }
    CFifo* queue = m_queues[QueueOf(*command)];
    // A job tries for a bank at once only if its queue is empty; otherwise it would overtake older
    // jobs of that queue. One that gets no bank waits until BankUpdate reaches it.
    if (queue->Count() == 0 && TryApply(command)) {
        return;
    }
    queue->Put(command);
}

// False means that no bank was claimed and the caller still owns the record. True means that the
// record has been returned, even if Apply refused the job, so the caller must not touch the
// command again.
bool CIspEngineServerFennel::TryApply(_sISPEngineUserRequestCmd* command) {
    if (!m_arbiter->BankClaim(m_user, command->sections, command->sectionCount, m_bankList, false,
                              true)) {
        return false;
    }
    Apply(command, m_bankList);
    ReturnRecord(command);
    return true;
}

// Ends a job whose banks are claimed but which the loop will not run. The loop reports nothing for
// such a job, so the banks, the client's interrupt and the group id must all be dealt with here.
// The failure arrives as the source's normal done bit with kIspJobFailed added: for source 25,
// interrupt source 68 with kIspJobFailed | 8.
void CIspEngineServerFennel::Refuse(const _sISPEngineUserRequestCmd& command,
                                    const uint8_t* banks) {
    m_arbiter->BankRelease(m_user, command.sections, command.sectionCount, banks);
    if (command.manager) {
        command.manager->Action()->Discard();
    }
    const auto* connection =
        static_cast<const sConnection*>(m_connectionPool->EntryAt(command.connection));
    uint32_t interruptSource = 0, bit = 0;
    DoneBit(command.source, interruptSource, bit);
    if (connection && connection->owner && connection->interrupt) {
        connection->interrupt(connection->owner, interruptSource, kIspJobFailed | bit,
                              command.requestIndex, command.tag);
    }
    // Members count from 0, so the last one of a group of 3 is member 2. Only that one frees the
    // index; an earlier member doing so would let a new group take an id still in use.
    if (command.groupId != kIspNoGroup &&
        IspGroupMember(command.groupId) + 1 == IspGroupCount(command.groupId)) {
        FreeGroupId(IspGroupIndex(command.groupId));
    }
}

void CIspEngineServerFennel::Apply(_sISPEngineUserRequestCmd* command, const uint8_t* banks) {
    auto* image = static_cast<CIspHWRegConfigFennel*>(command->image);
    // One bank is claimed for all sections of a job, so the first entry stands for the whole list.
    // A job without sections uses bank 0.
    const uint32_t first = command->sectionCount ? banks[0] : 0;
    int result = 0;
    if (image->NoStorage()) {
        result = image->WriteRegisterFromPIO(first);
    } else {
        for (uint32_t i = 0; i < command->sectionCount && result == 0; i++) {
            result = CIspHWRegConfig::pHWBank[banks[i]]->CopySectionFrom(
                image, command->sections[i], true, true, true);
        }
    }
    // Cleared before the action is looked at, so that a job without a manager hands the loop no
    // component indices.
    command->cmpnCount = 0;
    if (result == 0 && command->manager) {
        CISPRegActionFennel* action = command->manager->Action();
        CIspHWRegConfig* bank = CIspHWRegConfig::pHWBank[first];
        // The action's single writes follow the image copy, which would otherwise overwrite them;
        // its packets come after both.
        for (uint32_t i = 0; i < action->WriteCount(); i++) {
            bank->WriteRegValue(action->Writes()[i].offset, action->Writes()[i].value);
        }
        result = bank->WriteRegisterFromPIOPackets(action->Packets(), action->PacketWords(),
                                                   action->SecondCount(), 0);
        action->Clear();
        if (result == 0) {
            action->TakeCmpnAction(bank, m_pairs, command->cmpnIndices, command->cmpnCount);
            // The id stays in m_lastStreamId beyond this job: a later job without an action is
            // sent to the loop with the same value.
            m_lastStreamId = action->TakeCmpnConfigAction(bank);
        }
    }
    if (result != 0) {
        KFX_ERROR("job of data source %u not written into bank %u\n", command->source, first);
        Refuse(*command, banks);
        return;
    }
    const auto* connection =
        static_cast<const sConnection*>(m_connectionPool->EntryAt(command->connection));
    KFX_ASSERT(connection != nullptr);
    const _sIspRequest request{command->connection,   command->image,        command->secondImage,
                               connection->owner,     connection->interrupt, connection->done,
                               command->requestIndex, command->tag,          command->queueClass,
                               command->queueIndex,   command->groupId,      m_lastStreamId,
                               command->callerData};
    if (m_loop->SendHWRequest(command->source, request, command->sections, banks,
                              command->sectionCount, command->extra, command->extraCount,
                              command->cmpnIndices, command->cmpnCount) != 0) {
        // The loop had no record for it: the job would be lost with its banks held.
        KFX_ERROR("execution loop took no job of data source %u\n", command->source);
        Refuse(*command, banks);
    }
}

void CIspEngineServerFennel::BankUpdate(const sBankUpdate& update) {
    // The release must come before the loop below, since the waiting jobs may need just these
    // banks.
    m_arbiter->BankRelease(m_user, update.sections, update.count, update.banks);
    for (uint32_t q = 0; q < QueueCount(); q++) {
        CFifo* queue = m_queues[q];
        auto* first = static_cast<_sISPEngineUserRequestCmd*>(queue->PeekByIndex(0));
        if (!first) {
            continue;
        }
        uint32_t n = 1;
        if (q == kGroupQueue) {
            // The number to start is fixed before the loop, because `first` goes back to the pool
            // with its record in the first round. A head job of a group of 3 allows up to three
            // starts; the other queues start one at most.
            n = first->groupId != kIspNoGroup ? IspGroupCount(first->groupId) : kGroupQueueTake;
        }
        for (uint32_t i = 0; i < n; i++) {
            auto* command = static_cast<_sISPEngineUserRequestCmd*>(queue->PeekByIndex(0));
            // The job is only peeked at until its claim succeeds. If the claim fails it stays at
            // the head, so the order of the queue is kept.
            if (!command || !m_arbiter->BankClaim(m_user, command->sections, command->sectionCount,
                                                  m_bankList, false, true)) {
                break;
            }
            queue->Get();
            Apply(command, m_bankList);
            ReturnRecord(command);
        }
    }
    // A stalled job in the loop rules out switching anything off, so the domain waits for a later
    // bank update.
    if (m_loop->AnyStalled()) {
        return;
    }
    uint32_t count = 0;
    const uint8_t* off = m_arbiter->PowerOffOneDomain(1, count);
    for (uint32_t i = 0; off && i < count; i++) {
        // Both banks are told, because the lost power affects the section's tables in each: the
        // new stamps make the next job copy its tables again instead of trusting a match.
        CIspHWRegConfig::pHWBank[0]->PowerOffSection(off[i]);
        CIspHWRegConfig::pHWBank[1]->PowerOffSection(off[i]);
    }
}

// ---- Register retention -------------------------------------------------------------------------

void CIspEngineServerFennel::startRetentionValidation(uint32_t section) {
    if (section < kFirstRetentionSection || section > kLastRetentionSection) {
        CLogger::Print("retention validation takes sections %u to %u, not %u\n",
                       kFirstRetentionSection, kLastRetentionSection, section);
        return;
    }
    CIspPowerControl* power = CIspPowerControl::Provider();
    if (!power) {
        CLogger::Print("The validation is not working without power gating\n");
        return;
    }
    const sIspSectionInfo& info = kIspSections[section];
    CLogger::Print("table count = %u\n", info.tableCount);
    auto cycle = [power] {
        power->PowerControl(kIspSwitchableDomain, false);
        power->PowerControl(kIspSwitchableDomain, true);
    };
    // With no tables there is no pattern to compare, so the section's domain is just switched off
    // and on.
    if (info.tableCount == 0) {
        cycle();
        return;
    }
    const RegisterBlock bank0(kIspBank0Address);
    for (uint32_t i = 0; i < info.tableCount; i++) {
        const sIspTableInfo& t = kIspTables[info.tables[i]];
        // Result tables are left out here and in the read-back loop below, so both passes visit
        // the same tables.
        if (t.result) {
            continue;
        }
        CLogger::Print("write: table[%u] base = 0x%x\n", i, t.controlPort);
        bank0.Write(Register32{t.controlPort}, 0);
        // The pattern is the entry number cut to 7 bits, so entry 130 is expected to read 2. It
        // replaces whatever bank 0's tables held and is not undone afterwards.
        for (uint32_t e = 0; e < t.entries; e++) {
            bank0.Write(Register32{t.controlPort + 4}, e & 0x7F);
        }
    }
    cycle();
    for (uint32_t i = 0; i < info.tableCount; i++) {
        const sIspTableInfo& t = kIspTables[info.tables[i]];
        if (t.result) {
            continue;
        }
        CLogger::Print("read: table[%u] base = 0x%x\n", i, t.controlPort);
        bank0.Write(Register32{t.controlPort}, 0);
        for (uint32_t e = 0; e < t.entries; e++) {
            const uint32_t value = bank0.Read(Register32{t.controlPort + 4});
            // A mismatch is only printed; the loop goes on, so one run lists every entry that
            // differs.
            if (value != (e & 0x7F)) {
                CLogger::Print("the table content[%u] is not correct: ref=%u, real=%u\n", e,
                               e & 0x7F, value);
            }
        }
    }
}

void CIspEngineServerFennel::Info() const {
    CFilter::Info();
    const InfoOutputter out = InfoOut();
    out("  out = %zu, avail = %zu\n", static_cast<size_t>(m_requests->Outstanding()),
        static_cast<size_t>(PoolSize() - m_requests->Outstanding()));
    // Shows the head of each queue that has one. Peeking leaves the job in place.
    for (uint32_t q = 0; q < QueueCount(); q++) {
        if (auto* c = static_cast<const _sISPEngineUserRequestCmd*>(m_queues[q]->PeekByIndex(0))) {
            out("  conn, req, user src = %d %u %u %u\n", static_cast<int>(c->connection),
                c->requestIndex, c->tag, c->source);
        }
    }
}
