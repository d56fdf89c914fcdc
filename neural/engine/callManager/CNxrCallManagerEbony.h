#pragma once

// The host's procedure calls, taken off the controller's task: each call is copied into a request
// item and queued on the call manager's pipe; the manager's task hands the items in order to the
// program manager. It also repeats a call many times for measurements, and lets the controller
// wait until every queued call has been handed on.

#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"
#include "neural/abi/program.h"
#include "neural/engine/progManager/CNxrProgramManagerEbony.h"

class CPipe;
class CPool;
class CInterruptBuffer;

class CNxrCallManagerEbony : public CFilter {
public:
    static constexpr uint32_t kBatch = 8;
    static constexpr uint32_t kProperty = 0x1101;

    CNxrCallManagerEbony(const char* name, CObject* parent, int priority, uint32_t poolSize,
                         CNxrProgramManagerEbony* manager);
    ~CNxrCallManagerEbony() override;
    void Info() const override;

    // 0, or -1 when no request item is left (the call is refused).
    int SendCall(const sCZneCmdProcedureCall* call, ProcedureCompletion function, void* user,
                 uint64_t argument);
    // Returns once every call queued before it has been handed to the program manager.
    void flushRequest();
    void propertyWrite(uint32_t id, uint32_t value);
    uint32_t repeatCount() const { return m_repeat; }

    static void myRuncProc2_Callback(uint32_t programId, uint32_t processId, uint32_t procedureId,
                                     uint64_t uuid, uint32_t status, void* user, uint64_t last);

    static constinit CNxrCallManagerEbony* instance;

protected:
    void DataProcessor(size_t input, size_t size, void* data) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sItem {
        sCZneCmdProcedureCall call;
        ProcedureCompletion function;
        void* user;
        uint64_t argument;
    };
    struct sPayload {
        uint32_t kind;  // 1 call, 2 flush marker
        uint32_t zero;
        sItem* item;
    };
    void Post(const sPayload& payload);
    void Repeat(const sCZneCmdProcedureCall& call);

    kfx::os::ResourceId m_mutex = 0;
    CNxrProgramManagerEbony* m_manager;
    CPool* m_pool = nullptr;
    CInterruptBuffer* m_intBuf = nullptr;
    kfx::os::SemaphoreId m_intSema = 0;
    kfx::os::SemaphoreId m_repeatSema = 0;
    kfx::os::SemaphoreId m_flushSema = 0;
    CPipe* m_pipe = nullptr;
    uint32_t m_repeat = 1;
    bool m_firstBatch = true;
    uint32_t m_sequence = 0;
};
