#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"
#include "kfx/os/primitives.h"
#include "platform/registers.h"

// The SPMI commands, as a request records them.
enum eSpmiCommand : uint32_t {
    SPMI_EXT_WRITE = 0x00,
    SPMI_RESET = 0x10,
    SPMI_SLEEP = 0x11,
    SPMI_SHUTDOWN = 0x12,
    SPMI_WAKEUP = 0x13,
    SPMI_AUTHENTICATE = 0x14,
    SPMI_MASTER_READ = 0x15,
    SPMI_MASTER_WRITE = 0x16,
    SPMI_EXT_READ = 0x20,
    SPMI_EXT_WRITE_LONG = 0x30,
    SPMI_EXT_READ_LONG = 0x38,
    SPMI_REG_WRITE = 0x40,
    SPMI_REG_READ = 0x60,
    SPMI_REG0_WRITE = 0x80,
    SPMI_COMMAND_NONE = 0x7FFFFFFF,
};

// The level at which requests and responses log what they refuse; the controller hands them its
// own.
inline int spmiMessageDebugLevel = 0;

// One request to the bus: its header word and the data that goes with it.
struct CSpmiRequest {
    static constexpr size_t kExtendedBytes = 16;

    uint32_t header = 0;
    std::array<uint8_t, kExtendedBytes> extended{};
    eSpmiCommand command = SPMI_COMMAND_NONE;
    uint8_t slave = 0;
    uint16_t address = 0;
    bool notify = false;
    uint8_t size = 0;
    uint8_t* buffer = nullptr;  // Null for writes.
    SemaphoreId semaphore = 0;

    // 1 for an id of 16 or more or a command that the bus does not have.
    int Initialize(eSpmiCommand command, uint8_t slave, bool flag, bool notify, SemaphoreId sem);
    int AddressSet(uint16_t address);
    int InitializeReadInternal(uint16_t address, uint8_t* buffer, size_t bytes);
    int InitializeWriteInternal(uint16_t address, const uint8_t* data, size_t bytes);
    // The data of a write and its size in bytes; null for reads and requests not initialised.
    const uint8_t* DataGet(size_t* bytes) const;
    // The bytes that follow the header in the request queue.
    size_t ExtDataSizeGet() const;
    static size_t MaxBytes(eSpmiCommand command);
};

// A response from the bus, decoded.
struct CSpmiResponse {
    uint32_t header = 0;
    std::array<uint8_t, 16> data{};
    eSpmiCommand command = SPMI_COMMAND_NONE;
    uint8_t id = 0;
    uint16_t address = 0;
    uint8_t length = 0;     // Of the request it answers.
    uint8_t dataBytes = 0;  // That follow the header in the queue.
    bool dataSet = false;

    // 1 for a header whose command the bus does not have.
    int Initialize(uint32_t word);
    int DataSet(const uint8_t* bytes, size_t n);
    // Copies the data of a read into `buffer` (n bytes at most); 1 before DataSet.
    int DataGet(uint8_t* buffer, size_t n) const;
};

struct CSpmiFault {
    uint32_t word = 0;
    uint32_t type = 0;
    uint32_t command = SPMI_COMMAND_NONE;
    uint8_t id = 0;
    bool master = false;
    uint8_t address = 0;
    uint32_t error = 0;
    uint32_t extension = 0;

    // 1 for a fault of types 0 and 1 whose command the bus does not have.
    int Initialize(uint32_t word);
};

// The bus master of an SPMI bus: register reads and writes become requests; responses are
// matched to the requests in flight, in order; every transaction ends, with its data, with a
// failure or with a time-out. Interrupt messages of the bus's devices signal the semaphores that
// their drivers register.
class CSpmiController : public CDeviceDriver {
public:
    static constexpr size_t kPoolSize = 64;
    static constexpr uint32_t kNoVector = 288;
    static constexpr uint32_t kResponseVector = 192;
    static constexpr uint32_t kFirstFaultVector = 196;
    static constexpr uint32_t kLastFaultVector = 223;
    static constexpr size_t kSemaphoresPerVector = 4;
    static constexpr int kPasses = 5;
    static constexpr int kTaskPriority = 20;

    ~CSpmiController() override;

    void Info() const override;
    uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) override;
    int Standby(bool standby) override;

    // 0; 1 when refused or failed; 2 on a time-out (`timeout` in kernel ticks).
    int Read(uint16_t slave, const uint8_t* addr, size_t addrLen, uint8_t* data, size_t dataLen,
             uint32_t timeout);
    int Write(uint16_t slave, const uint8_t* addr, size_t addrLen, const uint8_t* data,
              size_t dataLen, uint32_t timeout);
    int Write(uint16_t slave, uint16_t reg, uint8_t value, uint32_t);
    int Write(uint16_t slave, uint16_t reg, uint16_t value, uint32_t);
    int Write(uint16_t slave, uint16_t reg, uint32_t value, uint32_t);
    // `flag` is header bit 14 of each request; `sem`, signalled when the last one completes, is
    // then the caller's to wait on, unless it is the controller's own.
    int ReadInternal(bool flag, SemaphoreId sem, uint32_t timeout, uint16_t slave,
                     const uint8_t* addr, size_t addrLen, uint8_t* data, size_t dataLen,
                     bool increment);
    int WriteInternal(bool flag, SemaphoreId sem, uint32_t timeout, uint16_t slave,
                      const uint8_t* addr, size_t addrLen, const uint8_t* data, size_t dataLen,
                      bool increment);
    SemaphoreId DefaultSemaphore() const { return m_defaultSem.Id(); }

    bool SpmiHwOK() const { return m_hwOK; }
    uint64_t LastInterruptTimeGet() const { return m_lastInterruptTime; }
    uint32_t FaultCount() const { return m_faultCount; }
    size_t InFlight() const { return m_inFlightCount; }

    // The hardware generation's side.
    virtual uint32_t IRQGetVector() = 0;
    virtual bool IRQEnableVector(uint32_t vector, bool on) = 0;
    virtual void IRQClearVector(uint32_t vector) = 0;
    virtual int RequestEnqueue(CSpmiRequest* request) = 0;
    virtual int ResponseDequeue(CSpmiResponse* response) = 0;
    virtual int FaultDequeue(CSpmiFault* fault) = 0;
    virtual int DrainFaultQueue(bool log) = 0;
    virtual int ConfigAndBaseAddressSet(uint64_t config, uint64_t base) = 0;
    virtual void ExternalInterruptEnable(uint8_t n, bool single) = 0;
    virtual void ExternalInterruptDisable(uint8_t n, bool single) = 0;
    // Vectors 0-191 and 224-287 are the devices' messages; their table entries are 0-255.
    int ExternalInterruptSemaRegister(uint8_t tag, uint8_t entry, SemaphoreId sem);
    int ExternalInterruptSemaUnregister(uint8_t entry, SemaphoreId sem);
    virtual void SetClockPause(uint8_t n, uint8_t value) = 0;
    virtual int Suspend() { return 0; }
    // Polls, once a tick, for a response, and processes one; then the faults. 2 when exactly
    // 100 polls found none.
    virtual int PollWait(int tries) = 0;
    virtual void ShowQueueStatus() = 0;
    // Whether the response queue holds a response; a question only, it logs nothing.
    virtual bool ResponseWaiting() = 0;

protected:
    CSpmiController(const char* name, CObject* parent, uint64_t config, uint64_t base,
                    uint32_t line, int taskPriority);

    void FaultProcess(const CSpmiFault& fault);
    int ResponseProcess(CSpmiResponse& response);
    static bool RequestResponseHeaderCompare(const CSpmiRequest& request,
                                             const CSpmiResponse& response);
    // Under the list lock.
    bool InFlightPut(CSpmiRequest* request);
    void InFlightClear();
    static uint32_t EntryVector(size_t entry) { return entry < 192 ? entry : entry + 32; }

    struct sVectorEntry {
        uint8_t tag = 0;
        std::array<SemaphoreId, kSemaphoresPerVector> semaphores{};
    };

    bool m_mapped = false;
    std::array<sVectorEntry, 256> m_external{};
    uint32_t m_line;
    uint32_t m_lastVector = kNoVector;
    CMutex m_apiLock;
    CMutex m_listLock;
    CMutex m_busLock;
    CSemaphore m_defaultSem;
    CSemaphore m_workSem;
    bool m_hwOK = true;
    uint32_t m_faultCount = 0;
    uint64_t m_lastInterruptTime = 0;
    int m_driverState = 0;

private:
    int Transaction(bool read, bool flag, SemaphoreId sem, uint32_t timeout, uint16_t slave,
                    const uint8_t* addr, size_t addrLen, uint8_t* data, const uint8_t* writeData,
                    size_t dataLen, bool increment);
    int RequestProcess(CSpmiRequest** requests, size_t count, uint32_t timeout);
    void RequestsRelease(CSpmiRequest** requests, size_t count);
    static int SpmiISR(void* controller);
    static void SpmiTask();
    void TaskRun();

    std::array<CSpmiRequest, kPoolSize> m_requests{};
    std::array<bool, kPoolSize> m_requestFree{};
    std::array<CSpmiRequest*, kPoolSize> m_inFlight{};
    size_t m_inFlightCount = 0;
    kfx::os::TaskId m_task = 0;
    uint32_t m_isrHandle = 0;
};

// The SoC's SPMI block, as one of its masters sees it: the master's request, response and fault
// queues and interrupt vectors. The master number selects the master's queue block, its enable,
// reset and routing bits, and its bit in the configuration word.
class CSpmiControllerEbony : public CSpmiController {
public:
    static constexpr uint8_t kMaxMaster = 3;

    CSpmiControllerEbony(const char* name, CObject* parent, uint8_t master, uint64_t config,
                         uint64_t base, uint32_t line, int taskPriority = kTaskPriority);
    ~CSpmiControllerEbony() override;

    int Reset() override;
    int Suspend() override;
    int PollWait(int tries) override;
    void ShowQueueStatus() override;
    bool ResponseWaiting() override;
    uint32_t IRQGetVector() override;
    bool IRQEnableVector(uint32_t vector, bool on) override;
    void IRQClearVector(uint32_t vector) override;
    int RequestEnqueue(CSpmiRequest* request) override;
    int ResponseDequeue(CSpmiResponse* response) override;
    int FaultDequeue(CSpmiFault* fault) override;
    int DrainFaultQueue(bool log) override;
    int ConfigAndBaseAddressSet(uint64_t config, uint64_t base) override;
    void ExternalInterruptEnable(uint8_t n, bool single) override;
    void ExternalInterruptDisable(uint8_t n, bool single) override;
    void SetClockPause(uint8_t n, uint8_t value) override;

    uint8_t Master() const { return m_master; }
    // Also the level at which its requests, responses and faults log; answers the old one.
    int DbgLevelSet(int level) override;

protected:
    // The generation's configuration window: where its words start, and how it names itself.
    int MapWindows(uint64_t config, uint64_t base, uint32_t configWords, const char* generation);

    uint8_t m_configBit = 0;    // Of this master in its configuration word.
    uint8_t m_configIndex = 0;  // The configuration word; 255 for none.

private:
    uint32_t RegRead(uint32_t offset) const;
    void RegWrite(uint32_t offset, uint32_t value) const;
    // The master's queue block.
    uint32_t MasterOffset(uint32_t offset) const { return offset + 0x100u * m_master; }

    RegisterBlock m_config{};
    RegisterBlock m_block{};
    uint8_t m_master;
    uint8_t m_groupCount = 0;
};

// The generation that the system configurator builds: master 0, its configuration word chosen by
// the interrupt line (29, 30 and 31 take words 0 to 2; any other line has none).
class CSpmiControllerFennel final : public CSpmiControllerEbony {
public:
    CSpmiControllerFennel(const char* name, CObject* parent, uint64_t config, uint64_t base,
                          uint32_t line, int taskPriority = kTaskPriority);
    ~CSpmiControllerFennel() override;

    int ConfigAndBaseAddressSet(uint64_t config, uint64_t base) override;
};
