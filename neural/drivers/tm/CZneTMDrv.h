#pragma once

// The task manager: eight hardware task queues of two slots each. Pushing a TD list into a slot,
// the queue priorities and the flush priority, the queues' pending TDs, aborting a queue, waiting
// for idle and the reset programming.

#include <cstddef>
#include <cstdint>

#include "kfx/os/kernel.h"
#include "neural/drivers/CDeviceDriver.h"
#include "neural/drivers/td/td_codec.h"

class CZneTMDrv : public CDeviceDriver {
public:
    static constexpr uint32_t kQueues = 8;
    static constexpr uint32_t maxNumOfBar = 8;
    static constexpr uint32_t flushQueuePriority = 15;
    static constexpr uint32_t queuePriority[kQueues] = {1, 2, 3, 4, 5, 6, 30, 31};
    static constexpr uint32_t kMaxTdSize = 4096;

    ~CZneTMDrv() override;
    void Info() const override;
    int Standby(bool) override { return 1; }

    virtual void StopTqEnable(uint32_t, uint32_t) = 0;
    virtual void PrintTD(const nxr_TD_HEADER_t* header, const NXRRegs_t* image,
                         const char* title) = 0;
    virtual bool ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                         bool verbose) = 0;
    virtual bool GenerateTD(void* out, size_t* size, const NXRRegs_t* image,
                            const nxr_TD_HEADER_t* header, bool flag) = 0;

    static uint32_t GetMaxTDSize() { return kMaxTdSize; }
    // Pushes a TD list into a slot of a queue; `timer`, when given, is armed as the list's
    // watchdog, signalling `semaphore` after 2 s.
    int AddTDList(uint32_t address, uint32_t listSize, uint32_t firstTdSize, uint32_t tdCount,
                  uint32_t queue, const uint32_t* bars, uint32_t barCount, uint32_t slot,
                  kfx::os::SemaphoreId semaphore, kfx::os::sTimer* timer, bool oneByOne);
    bool ClearNID(uint32_t queue, uint32_t slot, uint32_t nid);
    int RaiseQueuePriorityForFlush(uint32_t queue);
    bool isQueueFlushing(uint32_t queue);
    int RestoreQueuePriorityFromFlush(uint32_t queue);
    uint32_t getTQCount(uint32_t queue);
    void waitTMIdle();
    void DisableTQs();
    void EnableTQs();
    void AbortTQ(uint32_t queue);
    void GetLastCommittedTDInfo(uint32_t* nid, uint32_t* taskId);

    static constinit CZneTMDrv* pInstance;

protected:
    CZneTMDrv(const char* name, CObject* parent, uint64_t registerBase);
    uint32_t QueuePriorityRead(uint32_t queue);
};

class CZneTMDrvEbony : public CZneTMDrv {
public:
    CZneTMDrvEbony(const char* name, CObject* parent, uint64_t registerBase)
        : CZneTMDrv(name, parent, registerBase) {}

    int Reset() override;
    void StopTqEnable(uint32_t, uint32_t) override;
    void PrintTD(const nxr_TD_HEADER_t*, const NXRRegs_t*, const char*) override {}
    bool ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                 bool verbose) override;
    bool GenerateTD(void* out, size_t* size, const NXRRegs_t* image, const nxr_TD_HEADER_t* header,
                    bool flag) override;
};

CZneTMDrv* createCZneTMDrv(const char* name, CObject* parent, uint64_t registerBase);
