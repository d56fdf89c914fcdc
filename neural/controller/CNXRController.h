#pragma once

// Neuron's top object: it builds every other long-lived object of the firmware, owns the host's
// command channel "IO", carries out each host command (itself or through a child) and answers it
// in the same frame, runs the controller's power state machine, keeps a log of the last
// commands, and resets the power and the engine after a resume.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CController.h"
#include "kfx/os/kernel.h"

class CChannelManager;
class CPipe;
class CRPCClient;
class CNxrEngineExeLoop;
class CNxrHWState;
class CNxrProgramManagerEbony;
class CNxrCallManagerEbony;
class CNxrSwEngineMaster;
class CDMediaBusManager;
class CDebugUtility;
class CTraceBuffer;
class CTraceEventBuffer;
class CNxrServer;
class CPowerControlService;
class CTimeProfiler;
class CNxrDebugEventsManager;
class CBufferPoolDynamicManagerSynch;

struct sNxrChannel {
    CChannelManager* manager;
    size_t index;
};

class CNXRController : public CController {
public:
    static constexpr uint32_t kLogRecords = 16;
    static constexpr uint64_t kChannels = 3;

    struct sChannels {
        sNxrChannel io, ioT2h, bufH2t, bufT2h;
    };

    ~CNXRController() override;
    void Info() const override;
    virtual const char* CmdStringGet(uint32_t id) const { return "UNKNOWN ID"; }
    virtual void* ControllerCreate(const char*, int, void*, bool, uint64_t) = 0;
    virtual void ControllerDelete(void* controller) = 0;

    int propertyWrite(uint32_t property, uint32_t value);
    int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool printFlag() const { return m_print; }
    int mainState() const;
    uint32_t commandsLogged() const { return m_logCounter; }
    bool dummyResponse() const { return m_dummy; }

    CNxrProgramManagerEbony* programManager() const { return m_programManager; }
    CNxrCallManagerEbony* callManager() const { return m_callManager; }
    CNxrEngineExeLoop* engine() const { return m_engine; }
    CNxrServer* server() const { return m_server; }

    static constinit CNXRController* instance;

protected:
    CNXRController(const char* name, CObject* parent, int priority, const sChannels& channels,
                   bool poolFlag, uint64_t channelCount);
    void Setup();
    void TearDown();

    void CmdInternalProcessor(uint32_t command) override;
    int CmdProcessor(void* buffer, uint32_t length, uint32_t* flagsInReplyLengthOut) override;
    void CmdRefused(void* buffer, uint32_t length, uint32_t* replyLength) override;
    long SignalProcessor(long semaphore) override;

    // The actions of the controller's state machine.
    static int PowerOnEvent(void* context);
    static int PowerOffEvent(void* context);
    static int NoAction(void* context);
    static const struct sCFSMElem* MainTable();

private:
    struct sLogRecord {
        uint32_t id;
        uint64_t channel;
    };
    struct sChannelRecord {
        uint32_t number;
        void* machine;
        CObject* owner;
        uint64_t word;
        CPipe* pipe;
        kfx::os::SemaphoreId semaphore;
    };

    static void CmdQuickCallback(void* context, int status);
    static void _suspendWrapper(void* controller, int phase);
    int NotificationProcessor(uint64_t channel, const void* message);

    // Answers the current frame with `size` bytes (the reply room when 0).
    void Reply(uint32_t size = 0);
    void Ack(uint16_t status = 0);
    void Refuse(const char* text);
    bool FrameHolds(uint32_t bytes, const char* text);
    bool Quiesce();
    void Dispatch();
    void ProgramCommand();
    void EndpointSet();
    void EndpointUnset();
    void PropertyRoute(uint32_t property, uint32_t value);
    void PostEvent(int event);

    sLogRecord m_log[kLogRecords] = {};
    uint32_t m_logCounter = 0;
    CRPCClient* m_rpc = nullptr;
    CNxrEngineExeLoop* m_engine = nullptr;
    CNxrHWState* m_hwState = nullptr;
    CNxrProgramManagerEbony* m_programManager = nullptr;
    CNxrCallManagerEbony* m_callManager = nullptr;
    CNxrSwEngineMaster* m_swEngine = nullptr;
    CDMediaBusManager* m_mediaBus = nullptr;
    CDebugUtility* m_debugUtility = nullptr;
    CTraceBuffer* m_traceBuffer = nullptr;
    CTraceEventBuffer* m_traceEvents = nullptr;
    CNxrServer* m_server = nullptr;
    CPowerControlService* m_power = nullptr;
    CTimeProfiler* m_profiler = nullptr;
    CNxrDebugEventsManager* m_debugEvents = nullptr;
    bool m_print = false;
    void* m_mainMachine = nullptr;
    CBufferPoolDynamicManagerSynch* m_poolManager = nullptr;
    bool m_poolFlag;
    uint64_t m_channelCount;
    void* m_generationController = nullptr;
    uint32_t m_cmdId = 0;
    uint32_t m_cmdSize = 0;
    uint32_t m_replyRoom = 0;
    uint8_t* m_frame = nullptr;
    sChannelRecord m_channelRecords[kChannels] = {};
    sChannels m_channels;
    kfx::os::SemaphoreId m_signals[kChannels] = {};
    uint32_t m_programLoadMark = 0;
    bool m_endpointSet = false;
    // The media bus's rings as the endpoint set wired them, which its unset unwires.
    struct sWiredRing {
        uint64_t address;
        uint32_t length;
    };
    sWiredRing m_wiredRings[2] = {};
    bool m_packageLoaded = false;
    bool m_dummy = false;
    uint64_t m_cmdStart = 0;
    int m_priority;
};

class CNxrControllerEbony : public CNXRController {
public:
    CNxrControllerEbony(const char* name, CObject* parent, int priority, const sChannels& channels,
                        bool poolFlag, uint64_t channelCount);
    ~CNxrControllerEbony() override;
    const char* CmdStringGet(uint32_t id) const override;
    void* ControllerCreate(const char*, int, void*, bool, uint64_t) override { return nullptr; }
    void ControllerDelete(void*) override {}
};

// The start-up task "MAIN": builds the controller on the host channels and ends.
void target_task();
