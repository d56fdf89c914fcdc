#pragma once

// Work reaches the accelerator as engine requests: one operation's TD list already in memory,
// the eight BAR values it runs with, and the client's own bookkeeping. A client registers once
// with the execution loop, submits requests with a job number and a priority, may abort a job,
// and is called back on the loop's task as each request starts, ends or is caught by a reset.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"

class CIndexPool;
class CNxrHWState;

enum eEngineRequestCallBackEvent : uint32_t {
    eNxrRequestCallBackEvent_started = 0,
    eNxrRequestCallBackEvent_completed = 1,
    eNxrRequestCallBackEvent_aborted = 2,
    eNxrRequestCallBackEvent_reset = 3,
    eNxrRequestCallBackEvent_debugStop = 4,
    eNxrRequestCallBackEvent_max = 5,
};

inline constexpr uint32_t kNxrDbgEventTypes = 14;
inline constexpr uint32_t kRequestBufferTable = 32;

// request: the loop's record, whose first member is the client's request; valid during the call.
using EngineRequestCallback = void (*)(void* request, uint32_t event, void* extra);

struct _sHwSetInfo {
    uint32_t tdAddr;
    uint32_t tdSectionSize;
    uint32_t firstTdLen;
    uint32_t totTdNbr;
    uint32_t barValue[8];
};

struct _sAuxInfo {
    uint32_t auxType;  // 0 host call, 5 call with a completion function
    uint32_t reserved;
    uint64_t userData[5];
};

struct _sEngineRequest {
    uint32_t id;
    uint32_t reserved0;
    void* clientContext;
    _sHwSetInfo hwSetInfo;
    uint32_t dbgEventMode;
    uint32_t reserved1;
    void* pDbgEventStats;
    uint32_t dbgEventCount[kNxrDbgEventTypes];
    uint32_t dbgEventFirstTid[kNxrDbgEventTypes];
    uint64_t uuid;
    uint32_t programId;
    uint32_t processId;
    uint32_t procedureId;
    uint32_t enginePriority;
    uint32_t dbgValue;
    uint32_t reserved2;
    _sAuxInfo auxInfo;
    uint32_t reserved3;
    uint32_t notifyFlags;  // bit 0 report the start, bit 1 report the end
    struct {
        uint32_t address, size, bufferIndex;
    } outBuffer;
    struct {
        uint32_t address, size;
    } statsBuffer;
    struct {
        uint32_t bufferIndex, address;
    } bufferTable[kRequestBufferTable];
    EngineRequestCallback requestCallback;
};

class CNxrEngineExeLoop : public CFilter {
public:
    static CNxrEngineExeLoop* CreateNxrEngine(const char* name, CObject* parent, int priority,
                                              CNxrHWState* hwState);
    ~CNxrEngineExeLoop() override;

    uint32_t RegisterClient(uint32_t jobCount, uint32_t priorityCount,
                            EngineRequestCallback callback);
    void UnregisterClient(uint32_t userId);
    EngineRequestCallback GetCBFunc(uint32_t userId);

    virtual int SendHWRequest(uint32_t userId, const _sEngineRequest* request, uint32_t jobId,
                              uint32_t priority);
    virtual int SendAbortRequest(uint32_t userId, uint32_t jobId);
    // This generation has no secure mode: the request has no effect.
    virtual void SendSecureModeRequest(uint32_t) {}
    virtual void powerUpNxr() {}
    virtual void unusedOperation() {}
    virtual void powerDownNxr() {}
    virtual void updateDSID(uint32_t dsid) = 0;
    virtual void setAbortMode(uint8_t mode) = 0;
    virtual void WaitAllIdle() = 0;
    virtual void setResetMode(uint8_t mode) = 0;
    virtual void setTaskSwitchEventDisp(uint8_t display) = 0;
    virtual void Reset() = 0;

    uint32_t maxPriorityNbr, maxJobNbr, maxClinetNbr, avgQueueDepth, maxUserRequest;
    uint32_t priorityQCount, jobQCount;

    static constinit CNxrEngineExeLoop* mInstance;
    static constinit bool dbgEventPrintOn;

protected:
    CNxrEngineExeLoop(const char* name, CObject* parent, int priority, uint32_t maxPriority,
                      uint32_t maxJob, uint32_t maxClient, uint32_t avgDepth, uint32_t maxRequests);

    struct sClientInfo {
        bool valid;
        uint32_t jobCount;
        uint32_t priorityCount;
        EngineRequestCallback callback;
    };
    sClientInfo* clientInfo = nullptr;
    CIndexPool* pClientPool = nullptr;
    kfx::os::ResourceId clientMutex = 0;
};

CNxrEngineExeLoop* LoadNxrEngine(const char* name, CObject* parent, int priority,
                                 uint32_t maxPriority, uint32_t maxJob, uint32_t maxClient,
                                 uint32_t avgDepth, uint32_t maxRequests);

class CNxrEngineClient : public CObject {
public:
    CNxrEngineClient(const char* name, CObject* parent, uint32_t jobCount, uint32_t priorityCount,
                     EngineRequestCallback callback);
    ~CNxrEngineClient() override;
    bool Request(const _sEngineRequest* request, uint32_t jobId, uint32_t priority);
    bool RequestAbort(uint32_t jobId);
    uint32_t userId() const { return m_userId; }

private:
    CNxrEngineExeLoop* m_loop;
    uint32_t m_userId;
};

// An alternative engine that nothing in this firmware creates; only its entry points exist.
class CNxrGraphEngine {
public:
    static constinit CNxrGraphEngine* instance;
    static int sendGraphEngineReq(const _sEngineRequest* request);
    static int sendGraphEngineAbort(uint32_t a, uint32_t b, uint32_t c);
};
