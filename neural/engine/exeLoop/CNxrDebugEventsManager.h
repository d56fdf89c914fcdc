#pragma once

// The debug events of the requests in the hardware: per event type a count and the first task
// id, the start, finish and task-switch events with their time stamps, and a copy of every event
// in the client's statistics buffer when it gave one. Printed at completion in the request's
// debug-event mode.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"
#include "neural/engine/exeLoop/CNxrEngineExeLoop.h"

class CIndexPool;

// One debug event as the execution loop passes it on.
struct _sNxrEventInfo {
    uint32_t info;  // task id, NID << 16, type << 24, previous queue << 28
    uint32_t unused;
    uint64_t timeStamp;
};

class CNxrDebugEventsManager : public CObject {
public:
    static constexpr uint32_t kEntries = 16;
    static constexpr uint32_t kRecordBytes = 3256;
    static constexpr uint32_t kLargeRecordBytes = 3145864;
    static constexpr uint32_t kTag = 0x44505444;
    static constexpr uint32_t kProperty = 0x1301;
    static constexpr uint32_t kInvalid = 0xFFFFFFFF;

    CNxrDebugEventsManager(const char* name, CObject* parent);
    ~CNxrDebugEventsManager() override;

    bool initDbgEventMem(bool large);
    void propertyWrite(uint32_t id, uint32_t value);
    uint32_t allocDbgEventIdx(uint32_t nid, uint32_t tdCount, uint32_t mode, void* statsArea);
    void addEntry(uint32_t index, const _sNxrEventInfo& event);
    uint32_t getDebugEventCount(uint32_t index, uint32_t type);
    uint32_t getDebugEventFirstTID(uint32_t index, uint32_t type);
    void print(uint32_t index, uint32_t mode);
    void freeDbgEventPoolIdx(uint32_t index);
    void Help() {}
    bool large() const { return m_flags & 1; }
    size_t InUse() const;

    static constinit CNxrDebugEventsManager* instance;

    // The record of a request: a 184-byte header, then its performance events.
    struct sPerfEvent {
        uint32_t info;
        uint32_t zero;
        uint64_t timeStamp;
    };
    struct sRecord {
        uint32_t nid;
        uint32_t zero0[3];
        uint32_t flags;
        uint32_t tdCount;
        uint32_t stored;
        uint32_t capacity;
        uint32_t firstStartTid;
        uint32_t finishTid;
        uint32_t firstSwitchTid;
        uint32_t zero1;
        uint64_t startTime;
        uint64_t finishTime;
        uint32_t count[kNxrDbgEventTypes];
        uint32_t firstTid[kNxrDbgEventTypes];
        uint64_t statsArea;
        sPerfEvent events[1];
    };

private:
    sRecord* Record(uint32_t index);

    kfx::os::ResourceId m_mutex = 0;
    uint32_t m_flags = 0;
    CIndexPool* m_pool = nullptr;
    uint8_t* mpDbgEventBufBase = nullptr;
    uint32_t mNumOfEntries = kEntries;
    uint32_t m_recordBytes = kRecordBytes;
};
