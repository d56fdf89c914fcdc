#pragma once

// The execution loop of this accelerator generation: the one object that owns the hardware task
// manager. Requests arrive on the loop's pipe and are handled one at a time on its task: straight
// into a free slot of the queue of their priority when the hardware can take them, otherwise
// into a software queue that completions drain. Hardware events complete requests and report
// them to their clients; an idle engine is powered down, a busy one up.

#include <cstdint>

#include "neural/engine/exeLoop/CNxrEngineExeLoop.h"

class CFifo;
class CPool;
class CPipe;
class CInterruptBuffer;
class CZneTMDrv;
class CZneTDDrv;
class CZneNEDrv;
class TunableManager;

class CNxrEngineExeLoopEbony : public CNxrEngineExeLoop {
public:
    static constexpr uint32_t kQueues = 8;
    static constexpr uint32_t kSlots = 2;
    static constexpr uint32_t kNids = 63;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    static constexpr uint64_t kNoDbgEvent = ~uint64_t{0};

    struct sNxrRequest {
        _sEngineRequest request;
        uint32_t userId;
        uint32_t jobId;
        uint32_t priority;
        uint32_t reserved;
        uint64_t startTime;
        uint32_t nid;
        uint32_t isLastTDFetched : 1;
        uint32_t isLastTDCompleted : 1;
        uint32_t isAborting : 1;
        uint64_t dbgEventIdx;
    };

    struct sConfig {
        uint32_t abortMode;
        uint32_t resetMode;
        uint32_t taskSwitchDisplay;
    };
    static constinit sConfig cb;

    CNxrEngineExeLoopEbony(const char* name, CObject* parent, int priority, uint32_t maxPriority,
                           uint32_t maxJob, uint32_t maxClient, uint32_t avgDepth,
                           uint32_t maxRequests);
    ~CNxrEngineExeLoopEbony() override;

    int SendHWRequest(uint32_t userId, const _sEngineRequest* request, uint32_t jobId,
                      uint32_t priority) override;
    int SendAbortRequest(uint32_t userId, uint32_t jobId) override;
    void powerUpNxr() override;
    void powerDownNxr() override;
    void updateDSID(uint32_t dsid) override;
    void setAbortMode(uint8_t mode) override { cb.abortMode = mode; }
    void WaitAllIdle() override;
    void setResetMode(uint8_t mode) override { cb.resetMode = mode; }
    void setTaskSwitchEventDisp(uint8_t display) override { cb.taskSwitchDisplay = display; }
    void Reset() override;

    bool isNxrIdle();
    bool powered() const { return m_powered; }
    bool allIdle() const { return isAllIdle; }
    uint32_t runningStatus(uint32_t queue) const { return reqRunningStatus[queue]; }
    const sNxrRequest& running(uint32_t queue, uint32_t slot) const {
        return reqRunning[queue][slot];
    }
    size_t waitingInPriorityQueue(uint32_t index) const;
    size_t waitingInJobQueue(uint32_t index) const;
    size_t recordsInUse() const;
    TunableManager* tunables() const { return m_tunables; }

    static int EventIsr(void* loop);
    static int DbgEventIsr(void* loop);

protected:
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sLoopCommand {
        uint32_t command;
        uint32_t zero;
        union {
            sNxrRequest* record;
            struct {
                uint32_t userId, jobId;
            } abort;
            uint32_t* pCheckIdle;
        } body;
    };
    struct sSchedule {
        uint32_t priority;
        uint32_t count;
    };

    void Admit(sNxrRequest* r);
    bool isHWReady(const sNxrRequest* r);
    uint32_t ScheduleIndex(uint32_t userId, uint32_t jobId) const;
    bool AvailableScheduleInfo(const sNxrRequest* r);
    void AddScheduleInfo(const sNxrRequest* r);
    void RemoveScheduleInfo(const sNxrRequest* r);
    bool AvailableSpaceInTQ(const sNxrRequest* r, uint32_t pending);
    uint32_t ChooseSlot(uint32_t queue);
    void pushToHW(uint32_t priority, uint32_t slot, sNxrRequest* r);
    void Refill(uint32_t userId, uint32_t jobId, uint32_t priority);
    void FindSlot(uint32_t nid, uint32_t* queue, uint32_t* slot) const;
    void HandleEventInt();
    void addDbgEvent();
    void printTaskSwitchEvent(uint32_t info, uint64_t timeStamp, const sNxrRequest& r,
                              uint32_t queue);
    void HandleIntSignal();
    void Abort(uint32_t userId, uint32_t jobId);
    void handleAbort_raisePriority(uint32_t userId, uint32_t jobId);
    void handleAbort_abortRaisePriority(uint32_t userId, uint32_t jobId);
    void handleResetSimple();
    void DrainHardwareFifos();
    void Drop(sNxrRequest* r);
    void FreeRecord(sNxrRequest* r);
    void Callback(void* record, uint32_t userId, uint32_t event, void* extra);
    int Post(const sLoopCommand& command);

    kfx::os::sTimer* pFrameDoneTimer = nullptr;
    CPipe* pPipe = nullptr;
    CPool* pReqPool = nullptr;
    kfx::os::ResourceId poolMutex = 0;
    CInterruptBuffer* pIntBuf = nullptr;
    CInterruptBuffer* pDbgIntBuf = nullptr;
    CInterruptBuffer* pIntBufForFlushing = nullptr;
    uint32_t intHandler = 0;
    uint32_t dbgQintHandler = 0;
    kfx::os::SemaphoreId myIntSema = 0;
    kfx::os::SemaphoreId dbgQIntSema = 0;
    kfx::os::SemaphoreId myTimeoutSema = 0;
    kfx::os::SemaphoreId mySyncSema = 0;
    CZneTMDrv* pZneDrv = nullptr;
    CZneTDDrv* pZneTDDrv = nullptr;
    CZneNEDrv* pZneNeDrv = nullptr;
    bool m_powered = false;
    TunableManager* m_tunables = nullptr;
    kfx::os::ResourceId m_powerMutex = 0;
    CFifo** pPriorityQueue = nullptr;
    CFifo** pJobQueue = nullptr;
    CIndexPool* pNidPool = nullptr;
    kfx::os::ResourceId nidMutex = 0;
    sSchedule* scheduleInfo = nullptr;
    bool isAllIdle = true;
    uint32_t reqRunningStatus[kQueues] = {};
    sNxrRequest reqRunning[kQueues][kSlots] = {};
    uint32_t m_sequence = 0;
};
