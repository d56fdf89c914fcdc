#pragma once

// The programs loaded into Neuron and the processes that run them. A program is a checked load
// record held by a program object; a process is an instance of a program with its own copies of
// the first TD of every operation for each of its 32 call slots, so that 32 calls of one process
// can be in flight without sharing TD memory. Procedure calls of the processes become engine
// requests; their completions go back to the host as program events, or to a caller's function.

#include <cstdint>

#include "kfx/os/kernel.h"
#include "kfx/pelmo/ssi.h"
#include "neural/abi/commands.h"
#include "neural/abi/program.h"

class CIndexPool;
class CNxrProgram;
class CNxrProgramEbony;
class CNxrEngineClient;
class CNxrProgramInfo;

// A caller's completion: (program id, process id, procedure id, uuid, status, user, argument).
using ProcedureCompletion = void (*)(uint32_t programId, uint32_t processId, uint32_t procedureId,
                                     uint64_t uuid, uint32_t status, void* user, uint64_t argument);

enum eProcessState : uint32_t {
    eProcessState_Idle = 0,
    eProcessState_running = 1,
    eProcessState_terminating = 2,
};

class CNxrProgramManagerEbony : public CWorkTask {
public:
    static constexpr uint32_t maxProg = 256;
    static constexpr uint32_t maxProc = 512;
    static constexpr uint32_t maxProcTdSection = 32;
    static constexpr uint32_t kInvalid = 0xFFFFFFFF;
    static constexpr uint32_t kProcessTag = 0x50524F43;  // "PROC"
    // The longest first TD that the task manager's push register can describe.
    static constexpr uint32_t kMaxFirstTd = 1024;

    struct sProgEntry {
        bool used;
        CNxrProgramEbony* pProgram;
        uint32_t processCount;
    };
    struct sProcEntry {
        bool used;
        uint32_t progId;
        CIndexPool* pTdPool;
        void* block;
        uint32_t tdBase;
        uint32_t tdStride;
        uint32_t state;
    };

    CNxrProgramManagerEbony(const char* tag, unsigned depth, unsigned priority);
    ~CNxrProgramManagerEbony() override;

    int loadProgram();
    void msgHandler(_sMessage& message, unsigned long size) override;
    bool rpcHandler(_sRpcMsg&, _sRpcMsg&) override { return true; }

    uint32_t AddProgram(const sCZneCmdProgramLoad* record);
    // 0, or -1 for an id that names no loaded program or one with processes.
    int DeleteProgram(uint32_t progId);
    uint32_t CreateProcess(uint32_t progId, const sCZneCmdCreateProcess* record);
    // 0, or -1 for a process that does not run.
    int TerminateProcess(uint32_t progId, uint32_t procId);
    // The running or terminating process entry, or null.
    sProcEntry* GetProcInfo(uint32_t procId, uint32_t progId);
    uint32_t getProcedureCallType(uint32_t progId, uint32_t procedureId);
    // Bytes of a statistics buffer; 0 for an unknown program.
    uint32_t statsBufferSizeGet(uint32_t progId, uint32_t totDbgEvent);
    void propertyWrite(uint32_t id, uint32_t value);

    // A host call whose start and end are reported to the host; -1 when it is refused (the host
    // is then told with an end event of status 2 when it asked for one).
    int RunProc(const sCZneCmdProcedureCall* call, bool reportStart, bool reportEnd);
    // A call whose end goes to `function`; a refused call calls it at once with status 2.
    int RunProc2(const sCZneCmdProcedureCall* call, ProcedureCompletion function, void* user,
                 uint64_t argument);
    static void NxrCallBack(void* request, uint32_t event, void* extra);

    uint32_t ProgramCount() const;
    uint32_t ProcessCount() const;
    kfx::os::ResourceId Mutex() const { return mutex; }
    CNxrProgramEbony* Program(uint32_t progId) const;
    uint32_t DebugFlags() const { return m_debugFlags; }

    static constinit CNxrProgramManagerEbony* instance;

private:
    struct sRequestFill;
    int RunProcInternal(const sCZneCmdProcedureCall* call, void* request);
    int Submit(void* request, const sCZneCmdProcedureCall* call);
    void Refused(const sCZneCmdProcedureCall* call, bool reportEnd, ProcedureCompletion function,
                 void* user, uint64_t argument);
    void OnCallBack(void* request, uint32_t event, void* extra);
    int DbgLevelGet() const { return m_debugLevel; }

    sProcEntry processList[maxProc] = {};
    sProgEntry progList[maxProg] = {};
    CIndexPool* pIntPool = nullptr;
    CIndexPool* pProcPool = nullptr;
    int m_debugLevel = 20;
    kfx::os::ResourceId mutex = 0;
    CNxrProgramInfo* pNxrProgramInfo = nullptr;
    bool m_verify = true;
    bool m_load = true;
    CNxrEngineClient* client = nullptr;
    uint32_t m_dbgEventMode = 0;
    uint32_t m_debugFlags = 4;
    int32_t m_debugValue = -1;
    sCZneCmdProcedureCall* m_currentCall = nullptr;
    bool m_haveCurrentCall = false;
    kfx::os::SemaphoreId m_loadDone = 0;
};
