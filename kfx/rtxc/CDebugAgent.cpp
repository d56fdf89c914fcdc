#include "kfx/rtxc/CDebugAgent.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/bsp_heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/pmu.h"
#include "platform/memory.h"

using namespace kfx::os;

namespace {

// The text output of the command being served.
struct sText {
    char* buffer;
    uint32_t written;
    uint32_t available;
};
constinit sText text{};

// The buffer of one command: every field is read and written by offset, within its length.
class Buffer {
public:
    Buffer(uint8_t* data, uint32_t length) : m_data(data), m_length(length) {}
    bool Has(uint32_t offset, uint32_t bytes) const {
        return offset <= m_length && bytes <= m_length - offset;
    }
    uint32_t U32(uint32_t offset) const {
        uint32_t v = 0;
        if (Has(offset, 4))
            std::memcpy(&v, m_data + offset, 4);
        return v;
    }
    uint64_t U64(uint32_t offset) const {
        uint64_t v = 0;
        if (Has(offset, 8))
            std::memcpy(&v, m_data + offset, 8);
        return v;
    }
    void Put32(uint32_t offset, uint32_t v) {
        if (Has(offset, 4))
            std::memcpy(m_data + offset, &v, 4);
    }
    void PutName(uint32_t offset, const char* name) {
        if (!Has(offset, 32))
            return;
        std::memset(m_data + offset, 0, 32);
        std::strncpy(reinterpret_cast<char*>(m_data + offset), name ? name : "", 31);
    }
    // A name the host wrote: NUL-terminated within 32 bytes and the buffer.
    const char* Name(uint32_t offset) const {
        if (!Has(offset, 1))
            return nullptr;
        const auto* start = reinterpret_cast<const char*>(m_data + offset);
        const size_t room = m_length - offset < 32 ? m_length - offset : 32;
        return strnlen(start, room) < room ? start : nullptr;
    }
    // Text goes after the capacity field, at most as far as the buffer reaches.
    void TextAt(uint32_t capacityOffset) {
        const uint32_t capacity = U32(capacityOffset);
        const uint32_t start = capacityOffset + 4;
        text.written = 0;
        if (capacity == 0 || !Has(start, 1)) {
            text.buffer = nullptr;
            text.available = 0;
            return;
        }
        const uint32_t room = m_length - start;
        text.buffer = reinterpret_cast<char*>(m_data + start);
        text.available = capacity < room ? capacity : room;
    }
    uint32_t length() const { return m_length; }

private:
    uint8_t* m_data;
    uint32_t m_length;
};

InfoOutputter Out() {
    return text.buffer ? &CDebugAgent::Print : &CLogger::Print;
}

uint32_t Handle(const void* object) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

CObject* Root() {
    return CEnvironment::instance;
}

struct sSearch {
    uint32_t handle;
    CObject* found;
};

}  // namespace

CDebugAgent::CDebugAgent(const char* name, CObject* parent, int priority, CChannelManager* manager,
                         size_t index)
    : CObject(name, parent), m_manager(manager), m_index(index) {
    text = {};
    if (CSemaphorePool::instance) {
        m_receive = CSemaphorePool::instance->ObjectAcquire();
        m_dieRequest = CSemaphorePool::instance->ObjectAcquire();
    }
    if (!m_receive || !m_dieRequest || !CTaskPool::instance)
        return;
    SemaphoreReset(m_receive);
    SemaphoreReset(m_dieRequest);
    m_task = CTaskPool::instance->Spawn(Name(), priority, kStackBytes, &TaskEntry, this, true);
}

CDebugAgent::~CDebugAgent() {
    if (m_task) {
        SemaphoreSignal(m_dieRequest);
        while (CTaskPool::instance->IsAlive(m_task))
            TaskDelay(2);
    }
    if (CSemaphorePool::instance) {
        if (m_receive)
            CSemaphorePool::instance->Return(m_receive);
        if (m_dieRequest)
            CSemaphorePool::instance->Return(m_dieRequest);
    }
}

void CDebugAgent::Signal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

int CDebugAgent::Print(const char* format, ...) {
    if (!text.buffer || text.available == 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.buffer + text.written, text.available, format, args);
    va_end(args);
    if (n <= 0)
        return 0;
    // The last byte of the room keeps the terminator.
    const uint32_t used = static_cast<uint32_t>(n) < text.available - 1 ? static_cast<uint32_t>(n)
                                                                        : text.available - 1;
    text.written += used;
    text.available -= used;
    return static_cast<int>(used);
}

void CDebugAgent::ObjectListInternal(CObject* object, size_t* number, size_t depth,
                                     InfoOutputter printer) {
    char indent[10];
    const size_t bars = depth < 9 ? depth : 9;
    std::memset(indent, '|', bars);
    indent[bars] = '\0';
    printer("  [%03d] %s+ %p - %s\n", static_cast<int>(*number), indent, static_cast<void*>(object),
            object->Name());
    ++*number;
    for (int i = 0; i < object->ChildTot(); i++)
        if (CObject* child = object->Child(i))
            ObjectListInternal(child, number, depth + 1, printer);
}

CObject* CDebugAgent::ObjectOf(uint32_t handle) {
    if (handle == 0)
        return nullptr;
    sSearch search{handle, nullptr};
    CObjectTree::Base()->Match(
        [](CObject* object, void* user) {
            auto* s = static_cast<sSearch*>(user);
            if (Handle(object) != s->handle)
                return 1;
            s->found = object;
            return 0;
        },
        &search);
    return search.found;
}

namespace {

void* MachineOf(uint32_t handle) {
    if (!CFSM::instance || handle == 0)
        return nullptr;
    for (size_t i = 0; i < CFSM::instance->TotGet(); i++) {
        void* machine = CFSM::instance->FSMByIndexGet(static_cast<int>(i));
        if (Handle(machine) == handle)
            return machine;
    }
    return nullptr;
}

}  // namespace

uint16_t CDebugAgent::Command(uint8_t* data, uint32_t length, uint32_t* flags) {
    Buffer b(data, length);
    if (!b.Has(0, sizeof(sCDebugAgentCmdHdr)))
        return kRefused;
    const uint16_t id = static_cast<uint16_t>(b.U32(4) & 0xFFFF);
    const bool verbose = b.U32(8) != 0;
    const auto wrongHandle = [&](uint32_t h) {
        if (verbose)
            CLogger::Print("%s: CMD = %x - Wrong component handle : %p\n", Name(), id,
                           reinterpret_cast<void*>(uintptr_t{h}));
        return kRefused;
    };
    const auto objectAt = [&](uint32_t offset, bool rootWhenZero) -> CObject* {
        const uint32_t h = b.U32(offset);
        if (h == 0 && rootWhenZero)
            return Root();
        return ObjectOf(h);
    };
    const auto levelIn = [&](uint32_t offset) {
        const uint32_t level = b.U32(offset);
        return static_cast<int>(level > 255 ? 255 : level);
    };
    const auto nameIn = [&](uint32_t offset) -> const char* {
        const char* name = b.Name(offset);
        if (!name && verbose)
            CLogger::Print("%s: CMD = %x - String name too long [> %d]\n", Name(), id, 31);
        return name;
    };
    switch (id) {
    case 0:
        b.TextAt(0x0C);
        if (CEnvironment::instance)
            CEnvironment::instance->Configuration(Out(), true);
        return kDone;
    case 1:
    case 2:
        b.TextAt(0x0C);
        if (CTaskPool::instance)
            CTaskPool::instance->RTOSStats(id == 2, Out(), Name(), true);
        return kDone;
    case 3:
        b.TextAt(0x0C);
        if (CTaskPool::instance)
            CTaskPool::instance->List(Out(), Name(), true);
        return kDone;
    case 4:
    case 27: {
        CObject* root = id == 4 ? static_cast<CObject*>(CRoot::Instance()) : Root();
        if (!root)
            return kRefused;
        b.Put32(0x0C, Handle(root));
        b.PutName(0x10, root->Name());
        b.Put32(0x30, static_cast<uint32_t>(root->DbgLevelGet()));
        b.Put32(0x34, static_cast<uint32_t>(root->ChildTot()));
        if (verbose)
            CLogger::Print(id == 4 ? "%s: ROOT GET - Root handle : %p\n"
                                   : "%s: ENV GET - Environment handle : %p\n",
                           Name(), static_cast<void*>(root));
        return kDone;
    }
    case 5: {
        const char* name = nameIn(0x0C);
        if (!name)
            return kRefused;
        CObject* found = CObject::GetByName(name);
        if (!found) {
            if (verbose)
                CLogger::Print("%s: CMD = %x - No object with such name : %s\n", Name(), id, name);
            return kRefused;
        }
        b.Put32(0x2C, Handle(found));
        b.Put32(0x30, static_cast<uint32_t>(found->DbgLevelGet()));
        b.Put32(0x34, static_cast<uint32_t>(found->ChildTot()));
        if (verbose)
            CLogger::Print("%s: OBJECT BY NAME - handle : %p, name %s\n", Name(),
                           static_cast<void*>(found), found->Name());
        return kDone;
    }
    case 6: {
        CObject* object = objectAt(0x0C, false);
        if (!object)
            return wrongHandle(b.U32(0x0C));
        b.Put32(0x10, static_cast<uint32_t>(object->ChildTot()));
        if (verbose)
            CLogger::Print("%s: CHILDREN TOT - handle : %p [%s], children %d\n", Name(),
                           static_cast<void*>(object), object->Name(), object->ChildTot());
        return kDone;
    }
    case 7: {
        CObject* object = objectAt(0x0C, false);
        if (!object)
            return wrongHandle(b.U32(0x0C));
        const int index = static_cast<int>(b.U32(0x10));
        CObject* child = object->Child(index);
        if (!child && verbose)
            CLogger::Print("%s:  CMD = %x - handle : %p [%s] - Wrong child index: %d > %d\n",
                           Name(), id, static_cast<void*>(object), object->Name(), index,
                           object->ChildTot());
        b.Put32(0x14, Handle(child));
        b.PutName(0x18, child ? child->Name() : "");
        b.Put32(0x38, child ? static_cast<uint32_t>(child->DbgLevelGet()) : 0);
        b.Put32(0x3C, child ? static_cast<uint32_t>(child->ChildTot()) : 0);
        if (child && verbose)
            CLogger::Print("%s: CHILD BY INDEX - handle : %p [%s], child[%03d] %p [%s]\n", Name(),
                           static_cast<void*>(object), object->Name(), index,
                           static_cast<void*>(child), child->Name());
        return kDone;
    }
    case 8:
    case 9:
    case 10: {
        CObject* object = objectAt(0x0C, id != 9);
        if (!object)
            return wrongHandle(b.U32(0x0C));
        b.TextAt(0x10);
        if (id == 8) {
            size_t number = 0;
            CObject::StringDelimiter(Out(), Root() ? Root()->Name() : nullptr);
            ObjectListInternal(object, &number, 0, Out());
            CObject::StringDelimiter(Out(), nullptr);
        } else if (id == 9) {
            object->Info(Out());
        } else {
            object->InfoRecursive(Out());
        }
        return kDone;
    }
    case 11:
    case 12:
    case 13: {
        CObject* object = objectAt(0x0C, id == 13);
        if (!object)
            return wrongHandle(b.U32(0x0C));
        if (id == 11) {
            b.Put32(0x10, static_cast<uint32_t>(object->DbgLevelGet()));
            if (verbose)
                CLogger::Print("%s: GET DEBUG LEVEL - object: %p - level = %d\n", Name(),
                               static_cast<void*>(object), object->DbgLevelGet());
            return kDone;
        }
        const int level = levelIn(0x10);
        const int before = id == 12 ? object->DbgLevelSet(level) : object->DbgRecursiveSet(level);
        b.Put32(0x10, static_cast<uint32_t>(before));
        if (verbose)
            CLogger::Print(id == 12
                               ? "%s: SET DEBUG LEVEL - object: %p - level = %d [before = %d]\n"
                               : "%s: SET RECURSIVE DEBUG LEVEL - root: %p - level = %d\n",
                           Name(), static_cast<void*>(object), level, before);
        return kDone;
    }
    case 14:
        b.Put32(0x0C, CFSM::instance ? static_cast<uint32_t>(CFSM::instance->TotGet()) : 0);
        if (verbose)
            CLogger::Print("FSM TOT = %d\n", static_cast<int>(b.U32(0x0C)));
        return kDone;
    case 15: {
        const uint32_t index = b.U32(0x0C);
        const size_t total = CFSM::instance ? CFSM::instance->TotGet() : 0;
        if (index >= total) {
            if (verbose)
                CLogger::Print("%s:  CMD = %x - Wrong FSM index: %u > %zu\n", Name(), id, index,
                               total);
            return kRefused;
        }
        void* machine = CFSM::instance->FSMByIndexGet(static_cast<int>(index));
        b.Put32(0x10, Handle(machine));
        b.PutName(0x14, CFSM::NameGet(machine));
        if (verbose)
            CLogger::Print("%s: FSM BY INDEX - FSM[%03d] %p [%s]\n", Name(),
                           static_cast<int>(index), machine, CFSM::NameGet(machine));
        return kDone;
    }
    case 16: {
        const char* name = nameIn(0x0C);
        if (!name)
            return kRefused;
        void* machine = CFSM::instance ? CFSM::instance->FSMByNameGet(name) : nullptr;
        if (!machine) {
            if (verbose)
                CLogger::Print("%s: CMD = %x - No object with such name : %s\n", Name(), id, name);
            return kRefused;
        }
        b.Put32(0x2C, Handle(machine));
        if (verbose)
            CLogger::Print("%s: FSM BY NAME - handle : %p, name %s\n", Name(), machine, name);
        return kDone;
    }
    case 17:
    case 18:
    case 19: {
        void* machine = MachineOf(b.U32(0x0C));
        if (!machine) {
            if (verbose)
                CLogger::Print(id == 19 ? "%s: CMD = %x - Wrong FSM handle : %p\n"
                                        : "%s: CMD = %x - Wrong component handle : %p\n",
                               Name(), id, reinterpret_cast<void*>(uintptr_t{b.U32(0x0C)}));
            return kRefused;
        }
        if (id == 17) {
            const int level = CFSM::instance->DebugLevelGet(machine);
            b.Put32(0x10, static_cast<uint32_t>(level));
            if (verbose)
                CLogger::Print("%s: GET FSM DEBUG LEVEL - handle: %p [%s] - level = %d\n", Name(),
                               machine, CFSM::NameGet(machine), level);
        } else if (id == 18) {
            const int level = levelIn(0x10);
            const int before = CFSM::instance->DebugLevelSet(machine, level);
            b.Put32(0x10, static_cast<uint32_t>(before));
            if (verbose)
                CLogger::Print("%s: SET DEBUG LEVEL - FSM: %p [%s] - level = %d [before = %d]\n",
                               Name(), machine, CFSM::NameGet(machine), level, before);
        } else {
            b.TextAt(0x10);
            CFSM::instance->Log(machine, Out());
        }
        return kDone;
    }
    case 20:
    case 21:
    case 22:
    case 25: {
        b.TextAt(0x0C);
        if (!text.buffer && !verbose)
            return kDone;
        const InfoOutputter out = Out();
        CObject::StringDelimiter(out, Name());
        if (id == 20) {
            heap_stats(out);
        } else if (id == 21) {
            if (CISRManager::instance)
                CISRManager::instance->Stats(out, nullptr, false);
        } else if (id == 22) {
            if (CQueuePool::instance)
                out("  Queues: Total: %d, Available = %d\n",
                    static_cast<int>(CQueuePool::instance->Count()),
                    static_cast<int>(CQueuePool::instance->Available()));
            if (CMailboxPool::instance)
                out("  Mailboxes: Total: %d, Available = %d\n",
                    static_cast<int>(CMailboxPool::instance->Count()),
                    static_cast<int>(CMailboxPool::instance->Available()));
            if (CSignalPool::instance)
                out("  Signals: Total: %d, Available = %d\n",
                    static_cast<int>(CEnvironment::instance
                                         ? CEnvironment::instance->ResourceConfiguration().signals
                                         : 0),
                    static_cast<int>(CSignalPool::instance->Free()));
            if (CResourcePool::instance)
                out("  Mutexes: Total: %d, Available = %d\n",
                    static_cast<int>(CResourcePool::instance->Count()),
                    static_cast<int>(CResourcePool::instance->Available()));
            if (CSemaphorePool::instance) {
                out("  Semaphores: Total: %d, Available = %d\n",
                    static_cast<int>(CSemaphorePool::instance->Count()),
                    static_cast<int>(CSemaphorePool::instance->Available()));
                CSemaphorePool::instance->Status(out, nullptr, false);
            }
        }
        CObject::StringDelimiter(out, nullptr);
        return kDone;
    }
    case 23: {
        uint32_t events[8];
        for (uint32_t i = 0; i < 8; i++)
            events[i] = b.U32(0x0C + 4 * i);
        if (verbose) {
            CObject::StringDelimiter(&CLogger::Print, Name());
            CLogger::Print("  START CPU PERFORMANCE MONITOR\n\n");
            CObject::StringDelimiter(&CLogger::Print, nullptr);
        }
        kfx::pmu::Start(events);
        return kDone;
    }
    case 24: {
        kfx::pmu::sReading reading{};
        kfx::pmu::Stop(&reading);
        b.Put32(0x0C, reading.counters);
        b.Put32(0x10, reading.cycles);
        b.Put32(0x14, reading.overflow);
        for (uint32_t i = 0; i < reading.counters; i++)
            b.Put32(0x18 + 4 * i, reading.values[i]);
        if (verbose) {
            CObject::StringDelimiter(&CLogger::Print, Name());
            CLogger::Print("  STOP CPU PERFORMANCE MONITOR\n\n");
            CLogger::Print("    Cycles        = %12u [* 64] %s\n", reading.cycles,
                           reading.overflow >> 31 ? "OVERFLOWED" : "");
            for (uint32_t i = 0; i < reading.counters; i++)
                CLogger::Print("    Counter %02u = %12u [%s] %s\n", i, reading.values[i],
                               kfx::pmu::EventName(reading.events[i]),
                               reading.overflow >> i & 1 ? "OVERFLOWED" : "");
        }
        return kDone;
    }
    case 26:
        b.Put32(0x0C, 0);
        b.Put32(0x10, 0);
        b.Put32(0x14, 0);
        b.Put32(0x18, 0);
        if (verbose) {
            CObject::StringDelimiter(&CLogger::Print, Name());
            CLogger::Print("Unit Test Status:\n");
            CLogger::Print(" Complete: %s\n", "No");
            CLogger::Print(" Passes: %4d\n", 0);
            CLogger::Print(" Fails:  %4d\n", 0);
            CLogger::Print(" Time Elapsed (ms): %d\n", 0);
            CObject::StringDelimiter(&CLogger::Print, nullptr);
        }
        return kDone;
    case 28: {
        CObject* object = objectAt(0x0C, false);
        if (!object)
            return wrongHandle(b.U32(0x0C));
        const uint64_t result =
            object->SpecialFn(b.U64(0x10), b.U64(0x18), b.U64(0x20), b.U64(0x28));
        if (verbose)
            CLogger::Print("%s: SPECIAL FN - object: %p - return = %llX \n", Name(),
                           static_cast<void*>(object), static_cast<unsigned long long>(result));
        return kDone;
    }
    default:
        return static_cast<uint16_t>(
            CustomCmdProcess(reinterpret_cast<sCDebugAgentCmdHdr*>(data), length, flags));
    }
}

void CDebugAgent::Serve(uint8_t* buffer, uint32_t length, uint32_t flags) {
    text = {};
    const uint16_t status = Command(buffer, length, &flags);
    if (length >= sizeof(sCDebugAgentCmdHdr))
        std::memcpy(buffer + offsetof(sCDebugAgentCmdHdr, status), &status, sizeof(status));
    text = {};
}

namespace {

// Whether `length` bytes at the bus address `address` lie in the memory that the host shares with
// the firmware; a ring entry is the host's to fill, its address and length included.
bool InSharedMemory(const void* address, uint32_t length) {
    const CEnvironment* environment = CEnvironment::instance;
    if (!environment || environment->SharedMemorySize() == 0)
        return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(environment->SharedMemoryBase());
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const size_t size = environment->SharedMemorySize();
    return at >= base && length <= size && at - base <= size - length;
}

}  // namespace

void CDebugAgent::TaskEntry() {
    static_cast<CDebugAgent*>(CTaskPool::Argument())->Run();
}

void CDebugAgent::Run() {
    if (m_manager)
        m_channel =
            m_manager->RegisterByIndex(m_index, &Signal, reinterpret_cast<void*>(m_receive));
    const SemaphoreId waitList[] = {m_receive, m_dieRequest, 0};
    for (;;) {
        if (SemaphoreWaitAny(waitList) == m_dieRequest)
            break;
        void* address = nullptr;
        uint32_t length = 0;
        uint32_t flags = 0;
        while (m_channel && IOProcessorChannelReceive(m_channel, &address, &length, &flags) == 0) {
            // The host's buffer must lie in memory that it shares with the firmware: one that
            // does not is handed back unserved.
            auto* buffer = static_cast<uint8_t*>(
                length && InSharedMemory(address, length)
                    ? platform::BusPointer(reinterpret_cast<uintptr_t>(address), length)
                    : nullptr);
            if (buffer)
                Serve(buffer, length, flags);
            while (IOProcessorChannelSend(m_channel, address, length, flags) != 0)
                TaskDelay(1);
        }
    }
    if (m_manager && m_channel)
        m_manager->Unregister(m_channel);
    CTaskPool::instance->Terminate(0);
}
