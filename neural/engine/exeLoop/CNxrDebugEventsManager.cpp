#include "neural/engine/exeLoop/CNxrDebugEventsManager.h"

#include <cstddef>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/pelmo/wiring.h"
#include "neural/abi/program.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"

using namespace kfx::os;

constinit CNxrDebugEventsManager* CNxrDebugEventsManager::instance = nullptr;

namespace {

using sRecord = CNxrDebugEventsManager::sRecord;
using sPerfEvent = CNxrDebugEventsManager::sPerfEvent;
static_assert(offsetof(sRecord, events) == 184);

constexpr uint32_t kStart = 3, kFinish = 5, kSwitch = 6;
constexpr uint32_t kOverflowTraced = 1, kFirstStart = 2, kLastFinish = 4, kFirstSwitch = 8;

uint32_t Tid(uint32_t info) {
    return info & 0xFFFF;
}
uint32_t Nid(uint32_t info) {
    return info >> 16 & 0xFF;
}
uint32_t Type(uint32_t info) {
    return info >> 24 & 0xF;
}

const char* EventName(uint32_t type) {
    switch (type) {
    case kStart:
        return "Start";
    case kFinish:
        return "End";
    case kSwitch:
        return "Switch";
    default:
        return "";
    }
}

int32_t TimeDifference(const sPerfEvent& a, const sPerfEvent& b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a.timeStamp) -
                                static_cast<uint32_t>(b.timeStamp));
}

bool ByTid(const sPerfEvent& a, const sPerfEvent& b) {
    if (Tid(a.info) != Tid(b.info))
        return Tid(a.info) < Tid(b.info);
    return TimeDifference(a, b) < 0;
}

bool ByTime(const sPerfEvent& a, const sPerfEvent& b) {
    return TimeDifference(a, b) < 0;
}

// Heap sort in place.
void Sort(sPerfEvent* events, uint32_t n, bool (*less)(const sPerfEvent&, const sPerfEvent&)) {
    auto sift = [&](uint32_t root, uint32_t end) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && less(events[child], events[child + 1]))
                child++;
            if (!less(events[root], events[child]))
                return;
            const sPerfEvent t = events[root];
            events[root] = events[child];
            events[child] = t;
            root = child;
        }
    };
    for (uint32_t i = n / 2; i-- > 0;)
        sift(i, n);
    for (uint32_t end = n; end > 1; end--) {
        const sPerfEvent t = events[0];
        events[0] = events[end - 1];
        events[end - 1] = t;
        sift(0, end - 1);
    }
}

uint32_t Microseconds(uint64_t ticks) {
    return ClockToMicroSecondConvert(static_cast<uint32_t>(ticks));
}

void Total(const sRecord& r) {
    if ((r.flags & kFirstStart) && (r.flags & kLastFinish)) {
        const uint64_t ticks = r.finishTime - r.startTime;
        CLogger::Print("******** Total time: %llu ticks, %d us ********\n",
                       static_cast<unsigned long long>(ticks), Microseconds(ticks));
    } else {
        CLogger::Print("Network Profilng incomplete. b_firstTdStartValid %d, b_lastTdEndValid %d\n",
                       (r.flags & kFirstStart) ? 1 : 0, (r.flags & kLastFinish) ? 1 : 0);
    }
}

}  // namespace

CNxrDebugEventsManager::CNxrDebugEventsManager(const char* name, CObject* parent)
    : CObject(name, parent) {
    NXR_ASSERT(nullptr == instance);
    NXR_TRACE("Creating NxrDebugEventsManager");
    m_mutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_mutex != 0);
    m_pool = new CIndexPool(kEntries);
    m_flags = 0;
    initDbgEventMem(false);
    instance = this;
}

CNxrDebugEventsManager::~CNxrDebugEventsManager() {
    NXR_ASSERT(instance == this);
    if (CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    delete m_pool;
    if (mpDbgEventBufBase && CSharedMemory::instance)
        CSharedMemory::instance->Free(mpDbgEventBufBase);
    instance = nullptr;
}

size_t CNxrDebugEventsManager::InUse() const {
    return m_pool->InUse();
}

bool CNxrDebugEventsManager::initDbgEventMem(bool largeMemory) {
    if (m_pool->InUse() != 0) {
        NXR_TRACE("initDbgEventMem failed due to outstanding entries being used.");
        return false;
    }
    const uint32_t bytes = largeMemory ? kLargeRecordBytes : kRecordBytes;
    uint8_t* block = CSharedMemory::instance
                         ? static_cast<uint8_t*>(CSharedMemory::instance->Malloc(
                               uint64_t{kEntries} * bytes, kTag, this))
                         : nullptr;
    if (!block && largeMemory) {
        // The host could not give the large block: the records keep their present memory.
        return false;
    }
    NXR_ASSERT(block != nullptr);
    if (mpDbgEventBufBase)
        CSharedMemory::instance->Free(mpDbgEventBufBase);
    mpDbgEventBufBase = block;
    mNumOfEntries = kEntries;
    m_recordBytes = bytes;
    NXR_TRACE("initDbgEventMem with dbgEventPerTd %d, entry size %d, total mem size %d",
              largeMemory ? 3 : 0, bytes, kEntries * bytes);
    return true;
}

void CNxrDebugEventsManager::propertyWrite(uint32_t id, uint32_t value) {
    ResourceLock(m_mutex);
    if (id == kProperty && value == 1 && !(m_flags & 1)) {
        NXR_TRACE("NxrDebugEventsManager reallocate DbgEventMem");
        if (initDbgEventMem(true))
            m_flags |= 1;
    } else if (id == kProperty) {
        NXR_TRACE(
            "No action since extra memory has already been allocated for "
            "NxrDebugEventsManager.");
    } else if (DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown property");
    }
    ResourceUnlock(m_mutex);
}

sRecord* CNxrDebugEventsManager::Record(uint32_t index) {
    NXR_ASSERT(index != kInvalid);
    NXR_ASSERT(index < mNumOfEntries);
    return reinterpret_cast<sRecord*>(SharedAliasOf(reinterpret_cast<uint64_t>(mpDbgEventBufBase) +
                                                    uint64_t{index} * m_recordBytes));
}

uint32_t CNxrDebugEventsManager::allocDbgEventIdx(uint32_t nid, uint32_t tdCount, uint32_t,
                                                  void* statsArea) {
    ResourceLock(m_mutex);
    const size_t index = m_pool->Get();
    ResourceUnlock(m_mutex);
    NXR_ASSERT(index != CIndexPool::kNone);
    NXR_ASSERT(tdCount <= 0xFFFF);
    const auto i = static_cast<uint32_t>(index);
    uint32_t capacity;
    if (tdCount <= 64 || (m_flags & 1)) {
        capacity = 3 * tdCount;
    } else {
        NXR_TRACE(
            "TD debug event record overflow may occur. b_debugEventPerTd %d, tdCount %d, "
            "default td num %d",
            0, tdCount, 64);
        capacity = 192;
    }
    sRecord* r = Record(i);
    std::memset(static_cast<void*>(r), 0, offsetof(sRecord, events));
    r->nid = nid;
    r->tdCount = tdCount;
    r->capacity = capacity;
    for (uint32_t& tid : r->firstTid)
        tid = kInvalid;
    auto* area = static_cast<sCNxrStatsDataDbgEvent*>(statsArea);
    if (area && area->totalSpace != 0) {
        r->statsArea = reinterpret_cast<uint64_t>(area);
        NXR_TRACE("debug event buffer: totalSpace=%d", area->totalSpace);
        area->stored = 0;
        area->seen = 0;
    }
    return i;
}

void CNxrDebugEventsManager::addEntry(uint32_t index, const _sNxrEventInfo& event) {
    sRecord* r = Record(index);
    const uint32_t tid = Tid(event.info);
    const uint32_t type = Type(event.info);
    NXR_ASSERT(Nid(event.info) == r->nid);
    NXR_ASSERT(type < kNxrDbgEventTypes);
    if (r->count[type] == 0)
        r->firstTid[type] = tid;
    if (r->statsArea) {
        auto* area = reinterpret_cast<sCNxrStatsDataDbgEvent*>(r->statsArea);
        if (area->stored < area->totalSpace) {
            auto* entries = reinterpret_cast<sCNxrStatsDbgEventEntry*>(area + 1);
            sCNxrStatsDbgEventEntry& e = entries[area->stored];
            e.taskId = tid;
            e.nid = Nid(event.info);
            e.kind = (e.kind & 0xFF000000u) | type | (event.info >> 28 & 0xF) << 16;
            e.timeLow = static_cast<uint32_t>(event.timeStamp);
            e.timeHigh = static_cast<uint32_t>(event.timeStamp >> 32);
            area->stored++;
        }
        area->seen++;
    }
    r->count[type]++;
    if (type != kStart && type != kFinish && type != kSwitch)
        return;
    if (r->stored < r->capacity &&
        r->stored < (m_recordBytes - offsetof(sRecord, events)) / sizeof(sPerfEvent)) {
        r->events[r->stored++] = {event.info, 0, event.timeStamp};
    } else if (!(r->flags & kOverflowTraced)) {
        r->flags |= kOverflowTraced;
        NXR_TRACE("Event stats: perf debug event %d dropped for NID %d TID %d due to overflow.",
                  type, r->nid, tid);
    }
    if (type == kSwitch && !(r->flags & kFirstSwitch)) {
        r->firstSwitchTid = tid;
        r->flags |= kFirstSwitch;
    } else if (type == kStart && !(r->flags & kFirstStart)) {
        r->firstStartTid = tid;
        r->startTime = event.timeStamp;
        r->flags |= kFirstStart;
    } else if (type == kFinish && !(r->flags & kLastFinish) &&
               tid == r->firstStartTid + r->tdCount - 1) {
        r->finishTid = tid;
        r->finishTime = event.timeStamp;
        r->flags |= kLastFinish;
    }
}

uint32_t CNxrDebugEventsManager::getDebugEventCount(uint32_t index, uint32_t type) {
    NXR_ASSERT(type < kNxrDbgEventTypes);
    return Record(index)->count[type];
}

uint32_t CNxrDebugEventsManager::getDebugEventFirstTID(uint32_t index, uint32_t type) {
    NXR_ASSERT(type < kNxrDbgEventTypes);
    return Record(index)->firstTid[type];
}

void CNxrDebugEventsManager::print(uint32_t index, uint32_t mode) {
    if (mode == 0)
        return;
    sRecord* r = Record(index);
    if (r->stored == 0) {
        CLogger::Print("No Event Received yet!");
        return;
    }
    if (r->flags & kOverflowTraced) {
        CLogger::Print(
            "Debug event manager detected overflow number of perf events for TDs, max "
            "event number allowed: %d\n",
            r->capacity);
        CLogger::Print("If perf event per TD is required, please use PROPERTY WRITE 0x%x\n",
                       kProperty);
        return;
    }
    sPerfEvent* events = r->events;
    const uint32_t n = r->stored;
    switch (mode) {
    case 1:
        Sort(events, n, ByTid);
        CLogger::Print("Net ID : %d\n", r->nid);
        CLogger::Print(
            " TID         Event           Tick\n---------------------------------------\n");
        for (uint32_t i = 0; i < n; i++)
            CLogger::Print(" %5d     %7s     %12lld\n", Tid(events[i].info),
                           EventName(Type(events[i].info)),
                           static_cast<long long>(events[i].timeStamp));
        break;
    case 2: {
        Sort(events, n, ByTime);
        CLogger::Print("Net ID : %d\n", r->nid);
        CLogger::Print(
            " TID         Event           Tick\n--------------------------------------------\n");
        for (uint32_t i = 0; i < n; i++)
            CLogger::Print(" %5d       %7s       %12lld\n", Tid(events[i].info),
                           EventName(Type(events[i].info)),
                           static_cast<long long>(events[i].timeStamp));
        const uint64_t ticks = events[n - 1].timeStamp - events[0].timeStamp;
        CLogger::Print("\n******** Total time: %d ticks, %d us ********\n\n",
                       static_cast<int>(ticks), Microseconds(ticks));
        break;
    }
    case 3: {
        Sort(events, n, ByTid);
        CLogger::Print("Net performance stats for %d TDs\n", r->tdCount);
        CLogger::Print("    TDs,      Start,        End,      Time(in us)\n");
        bool open = false;
        uint32_t openTid = 0;
        uint64_t openTime = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t type = Type(events[i].info);
            const uint32_t tid = Tid(events[i].info);
            if (type == kStart) {
                if (open) {
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "Profilng incomplete for task %d: no finish execution event",
                                   openTid);
                    break;
                }
                open = true;
                openTid = tid;
                openTime = events[i].timeStamp;
            } else if (type == kFinish) {
                if (!open || tid != openTid) {
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "Profilng incomplete for task %d: no start execution event",
                                   tid);
                    break;
                }
                CLogger::Print("TD[%5d],%12lld,%12lld,%5d\n", tid, static_cast<long long>(openTime),
                               static_cast<long long>(events[i].timeStamp),
                               Microseconds(events[i].timeStamp - openTime));
                open = false;
            }
        }
        Total(*r);
        break;
    }
    case 4: {
        Sort(events, n, ByTid);
        uint32_t printed = 0;
        for (uint32_t i = 0; i < n; i++)
            if (Type(events[i].info) == kSwitch && Tid(events[i].info) != r->firstSwitchTid) {
                CLogger::Log("TaskSwitchEvent to TD[%5d] (nTd %d), %12lld\n", Tid(events[i].info),
                             r->tdCount, static_cast<long long>(events[i].timeStamp));
                printed++;
            }
        CLogger::Log("TaskSwitchStat: %d times for Net %d\n", printed, r->nid);
        break;
    }
    case 5:
        if (!(r->flags & kFirstStart) || !(r->flags & kLastFinish))
            break;
        CLogger::Print("Net ID : %d\n", r->nid);
        CLogger::Print("Net performance stats for %d TDs\n", r->tdCount);
        CLogger::Print(
            " TID         Event       Ticks\n--------------------------------------------\n");
        CLogger::Print(" %5d       %7s       %12lld\n", r->firstStartTid, "Start",
                       static_cast<long long>(r->startTime));
        CLogger::Print(" %5d       %7s       %12lld\n", r->finishTid, "End",
                       static_cast<long long>(r->finishTime));
        Total(*r);
        break;
    default:
        break;
    }
}

void CNxrDebugEventsManager::freeDbgEventPoolIdx(uint32_t index) {
    ResourceLock(m_mutex);
    const int rc = m_pool->Return(index);
    ResourceUnlock(m_mutex);
    NXR_ASSERT(rc >= 0);
}
