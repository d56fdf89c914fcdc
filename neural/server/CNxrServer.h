/*
 * Declares a filter that is driven from two sides. Host requests use the public calls that return
 * int, whose work has private counterparts returning bool, while bus messages and finished
 * procedure calls come in through static callbacks that get their object back as an untyped
 * pointer. Per-program state sits in parallel tables of 16 entries, so one program index has to
 * mean the same program in each of them. Where a reply goes travels with the call itself, in its
 * slot, so several calls can be outstanding at once.
 */
#pragma once

// The program server: Neuron's built-in programs for the camera firmware over the media bus. The
// host gives it a program package; when the camera's endpoint is set up the server loads every
// program of the package through the program manager, with one process each, and from then on
// answers the camera's requests for descriptions, handles and procedure calls.

#include <cstdint>

#include "kfx/abi/nxr_programs.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"
#include "neural/abi/package.h"
#include "neural/abi/program.h"

// Forward declarations are enough because this header uses these types only through pointers and
// references; code that touches their members needs the full definitions.
class CPipe;
class CPool;
struct sCDMediaBusManagerRecvBufMsg;

class CNxrServer : public CFilter {
public:
    static constexpr uint32_t maxProgramServerSupported = 16;
    static constexpr uint32_t maxCmdBufSize = 256;
    static constexpr uint32_t kCallBuffers = 4;
    static constexpr uint32_t kCmdBuffers = 4;

    // A zeroed entry reads as program 0, process 0, so the ids alone can't tell an empty entry
    // from a real one; that is what valid is for.
    struct sProgProcInfo {
        uint32_t progId;
        int32_t procId;
        uint32_t valid;
    };
    // One procedure call in flight: the call record, and where its reply goes.
    struct sCallSlot : sNxrIpcProgramCallParam {
        uint32_t endpoint;
        uint32_t sapId;
        uint8_t unused[16];
    };
    // The added fields take 4 + 4 + 16 = 24 bytes, which leaves 232 for the inherited call record.
    // If that record grows, shrink unused by the same amount or the build stops here.
    static_assert(sizeof(sCallSlot) == 256);

    CNxrServer(const char* name, CObject* parent, int priority);
    ~CNxrServer() override;
    void Info() const override;

    int ProgramSetup();
    int ProgramUnsetup();
    int PropertyWrite(uint32_t id, uint32_t value);
    int QFPPLoad(const sCZneBufferDescriptor& package);
    int QFPPUnload(const sCZneBufferDescriptor& package);
    int RegSapService();
    bool sapRegistered() const { return m_sapRegistered; }
    bool programSetupDone() const { return m_programSetupDone; }
    bool QFPPLoaded() const { return m_QFPPLoaded; }
    void ProgramInfo() const;
    uint32_t ProgramCount() const { return m_programCount; }
    uint32_t ProcessCount() const { return m_processCount; }
    // The index is not checked, so id must be below maxProgramServerSupported, 0 to 15. The
    // reference points into the live table, not to a snapshot.
    const sProgProcInfo& progProcInfo(uint32_t id) const { return m_progProcInfo[id]; }
    uint64_t completedCalls() const { return m_counters[4]; }

    static int SAPServiceCallBackFunc(sCDMediaBusManagerRecvBufMsg* message, unsigned int size,
                                      void* subPacket, unsigned int subPacketSize, void* context);
    // The server and the call record come back as a void pointer and a 64-bit integer, so both
    // must still be alive when the callback runs.
    static void myProcCb(uint32_t programId, uint32_t processId, uint32_t procedureId,
                         uint64_t uuid, uint32_t status, void* server, uint64_t callParam);

    // Shared by the whole class rather than held per object. constinit guarantees initialization
    // before any dynamic initializer runs.
    static constinit CNxrServer* instance;
    static constinit uint32_t programVer[maxProgramServerSupported];
    static constinit uint32_t compilerVer[maxProgramServerSupported];
    static const char* const kNames[maxProgramServerSupported];

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    void DataProcessor(size_t input, size_t size, void* data) override;

private:
    enum eCommand : uint32_t {
        kPropertyWrite = 0,
        kPropertyRead = 1,
        kSetup = 2,
        kUnsetup = 3,
        kQFPPLoad = 4,
        kQFPPUnload = 5,
    };
    // Carries no length: whoever reads it sees 256 bytes and must learn from the contents how many
    // count.
    struct sCmdBuffer {
        uint8_t bytes[maxCmdBufSize];
    };

    int Command(eCommand command, const void* payload, size_t bytes);
    void ProcessSubPacket(const sCDMediaBusManagerRecvBufMsg& message, const void* subPacket,
                          unsigned size);
    void Serve(const sCmdBuffer& buffer);
    // The sub-packet is taken by value, so changes made to it here don't reach the caller's copy.
    void Reply(const sCDMediaBusManagerRecvBufMsg& message, sCNxrSubPacket subPacket, uint16_t type,
               bool done);
    void AnswerCall(sCallSlot* param, bool done);

    bool CmdQFPPLoad(const sCZneBufferDescriptor& package);
    bool CmdQFPPUnload(const sCZneBufferDescriptor& package);
    bool CmdProgramSetup();
    bool CmdProgramUnsetup();
    bool LoadProgramsInQFPP();
    void TraceProgramHeader(const sNxrProgramHeader& program);
    bool InitProcedureCallCmds(uint32_t id, uint32_t address, uint64_t size);
    bool InitProgrm(uint32_t id);
    bool DeleteProgram(uint32_t id);
    bool DumpQFPP();
    void ClearTables();

    bool GetProgramDescription(uint32_t id, sNxrProgramDescription* description);
    bool GetProgramDescription2(uint32_t id, sNxrProgramDescription2* description);
    bool LoadProgram(uint32_t id, sNxrProgramContext* context);
    bool UnloadProgram(uint32_t id, sNxrProgramContext* context);
    bool AdjustpProgDesc(uint32_t programId, uint32_t procedureId,
                         sNxrProgramDescription* description);
    bool CallProcedure(const sNxrProgramContext& context, const sCZneBufferDescriptor* buffers,
                       uint32_t count, uint32_t procedureId, sCallSlot* param);
    // Each slot taken has to be given back exactly once, after its last use.
    sCallSlot* TakeCallParam();
    void GiveCallParam(sCallSlot* param);

    uint64_t m_counters[5] = {};
    bool m_sapRegistered = false;
    bool m_programSetupDone = false;
    kfx::os::sTimer* serialPollTimer = nullptr;
    kfx::os::SemaphoreId serialPortPoolTimeOut = 0;
    // One row of kProgramRecordCopy bytes per program.
    uint8_t progIn[maxProgramServerSupported][kProgramRecordCopy] = {};
    uint32_t m_callsAddress[maxProgramServerSupported] = {};
    uint32_t procedureCallCmdsNum[maxProgramServerSupported] = {};
    sProgProcInfo m_progProcInfo[maxProgramServerSupported] = {};
    uint32_t m_programCount = 0;
    uint32_t m_processCount = 0;
    CPool* callParaPool = nullptr;
    CPool* cmdPool = nullptr;
    kfx::os::ResourceId m_poolMutex = 0;
    kfx::os::SemaphoreId m_poolFree = 0;
    CPipe* pPipe = nullptr;
    CPipe* pPipeCb = nullptr;
    bool m_QFPPLoaded = false;
    sCZneBufferDescriptor QFPPBuf{};
};
