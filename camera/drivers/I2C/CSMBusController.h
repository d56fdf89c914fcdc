#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CPeripheralBus.h"
#include "camera/drivers/I2C/smb_setup.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

// The status of a bus operation.
enum eSMBStatus : int {
    SMB_OK = 0,
    SMB_FAILED = 1,     // No acknowledge, no completion, or a request that can never be sent.
    SMB_TIMED_OUT = 2,  // Every attempt behind the power-management chip timed out.
    SMB_FIFO_FULL = 3,  // The batch was dropped: the hardware has no room for it now.
    SMB_NO_TIME = 4,    // The batch was dropped: it would not end before the frame does.
};

// An I2C bus, as the drivers of camera modules use it. Read and Write wait for their transfer, with
// a time-out in ticks for each attempt; kWaitForever stands for the bus's own default. The other
// requests are staged, and go out in order at the next Trigger, Read or Write of any driver.
//
// A `priority` of 1 asks for the high-priority FIFO where the bus has one; any other value is the
// ordinary one. Not for interrupt handlers.
//
// This class is also the driver of one of the ISP's own controllers: a command FIFO of 120 words
// in front of the wire, a receive FIFO, and one transfer-end interrupt for every stop. Its task
// completes requests in the order they went out; callers wait on the completion semaphore.
class CSMBusController : public CPeripheralBus {
public:
    static constexpr size_t kPoolSize = 32;
    static constexpr size_t kCommandFifoDepth = 120;
    static constexpr size_t kMaxSubAddressLength = 4;
    // Bytes that one request can carry: a write of more never fits the command FIFO.
    static constexpr size_t kMaxWriteLength = kCommandFifoDepth - 1;
    static constexpr size_t kMaxReadLength = 127;
    static constexpr int kTaskPriority = 20;
    static constexpr size_t kTaskStackBytes = 2048;
    static constexpr uint32_t kDefaultSpeedHz = 400'000;
    // What the default time-out means, in ticks.
    static constexpr int kDefaultTimeoutTicks = 100;

    // A controller of the ISP at `registers`, whose interrupt is `interruptLine`. With no
    // registers it is a bus without hardware: no task, no interrupt, nothing staged.
    CSMBusController(const char* name, CObject* parent, RegisterBlock registers,
                     uint32_t interruptLine = 0, int taskPriority = kTaskPriority);
    ~CSMBusController() override;

    void Info() const override;
    // type != 0 prints the dump-address list; type 0 stores `addrs` as the list (0 clears it).
    uint64_t SpecialFn(uint64_t type, uint64_t addrs, uint64_t, uint64_t code) override;

    // Recovers the controller and the bus after trouble, and starts it afresh: 0 when the bus is
    // usable, 1 when its clock line is held low.
    int Reset() override;
    int Standby(bool enter) override;

    int Read(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
             size_t length, uint32_t timeout) override;
    int Write(uint16_t device, const uint8_t* address, size_t addressLength, const uint8_t* data,
              size_t length, uint32_t timeout) override;
    int Write(uint16_t device, uint16_t reg, uint8_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint16_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint32_t value, uint32_t priority) override;

    virtual int ReadWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                 uint8_t* buffer, size_t length, int priority, uint32_t timeout);
    virtual int WriteWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                  const uint8_t* data, size_t length, int priority,
                                  uint32_t timeout);
    virtual int WriteNoAck(uint8_t, uint8_t, uint8_t, uint32_t) { return SMB_OK; }

    // Starts a read at once. `done` is signalled when it has ended, well or badly: a failure leaves
    // the buffer as it was and adds to ErrorCountGet. The buffer must live until then.
    virtual int ReadAsync(uint16_t device, const uint8_t* address, size_t addressLength,
                          uint8_t* buffer, size_t length, SemaphoreId done, uint32_t priority);

    int EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                     const uint8_t* data, size_t length, uint32_t priority) override;
    int EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength, uint32_t data,
                          size_t length, uint32_t priority) override;

    int Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) override;
    void RegisterVBlankMargin(VBlankMarginFn fn, void* user) override;
    // Looks once a tick, at most `polls` times, for the hardware's FIFO to drain.
    virtual int Wait(int polls, uint32_t priority);

    bool SmbHwOK() const override { return m_hwOK; }
    bool IsDummy() const override { return false; }

    // Loads the board's timing. A bus is ready for use after this, and needs it again after Reset
    // if it is one of the power-management chip's.
    virtual void SetSMBRegisters(size_t busIndex, bool noInterrupts);
    int SetOutputClockFrequency(uint32_t hz) override;
    virtual int Reserved() { return 0; }
    virtual int SetOutputDriveStrength(float /*strength*/) { return SMB_FAILED; }

    // Up to four sub-address bytes as one number, the first most significant; 0xFFFFFFFF for a
    // null pointer or a longer address.
    uint32_t SubAddrGet(const uint8_t* address, size_t length) const;

    uint32_t InterruptLineGet() const { return m_line; }
    uint16_t ErrDetectedGet() const { return m_errDetected; }
    uint64_t DumpAddressesGet() const { return m_dumpAddresses; }
    uint32_t SpeedGet() const { return m_speedHz; }
    uint32_t DividerGet() const { return m_divider; }

    // The clock divider that gives `speedHz` from `referenceHz` with a timing word's three phase
    // lengths; at most 255.
    static uint32_t ClockDivider(uint32_t referenceHz, uint32_t speedHz, uint32_t timing);
    // The microseconds that a batch of `entries` command words is given on the wire: its time at
    // `speedHz` and half as much again.
    static uint32_t BatchTimeUs(uint32_t entries, uint32_t speedHz);

protected:
    // For a bus that carries its requests elsewhere: no hardware, no task.
    CSMBusController(const char* name, CObject* parent);

    // A register address and a value, both big-endian, as a register write sends them: the
    // value's last `length` bytes (1, 2 or 4).
    struct sRegisterWrite {
        uint8_t reg[2];
        uint8_t value[4];
    };
    static sRegisterWrite RegisterBytes(uint16_t reg, uint32_t value, size_t length);

    uint8_t m_maxSubAddressLength = kMaxSubAddressLength;

private:
    enum class eKind : uint16_t { kRead = 1, kWrite = 2 };
    enum eCompletion : int32_t { kPending = 0, kCompleted = 1, kFailed = 2 };

    struct sSMBRequest {
        uint64_t timeCode;
        int16_t tag;
        eKind kind;
        uint16_t address;
        std::array<uint8_t, kMaxSubAddressLength> sub;
        size_t subLength;
        uint8_t* readBuffer;                        // A read's destination, the caller's.
        std::array<uint8_t, kMaxWriteLength> data;  // A write's bytes, copied.
        size_t dataLength;
        SemaphoreId semaphore;
        bool synchronous;
        bool quick;
        sSMBRequest* nextFree;

        bool IsRead() const { return kind == eKind::kRead; }
        // Command-FIFO words that the request takes.
        size_t Entries() const;
        uint32_t SubAddressNumber() const;
    };

    // A FIFO of request pointers, as deep as the pool. It counts what went in and out (wrapping),
    // so that the request at its head is number Pops() of all it has held.
    class RequestQueue {
    public:
        bool Empty() const { return m_count == 0; }
        size_t Count() const { return m_count; }
        void Push(sSMBRequest* request);
        sSMBRequest* Pop();
        uint32_t Pushes() const { return m_pushes; }
        uint32_t Pops() const { return m_pops; }

    private:
        std::array<sSMBRequest*, kPoolSize> m_slots{};
        size_t m_head = 0;
        size_t m_count = 0;
        uint32_t m_pushes = 0;
        uint32_t m_pops = 0;
    };

    // What the handler saw when an error made it clear the FIFOs: the transfer ends it had
    // counted, and the requests whose words had gone into the command FIFO. Every one of those
    // either ended before the clear or was taken by it; requests pushed later are live.
    struct sClear {
        uint32_t ends;
        uint32_t pushed;
        // Beyond `ends` only if a clear ever found every record in use and was merged into the
        // last one: the ends between are then skipped and their requests failed with the rest.
        uint32_t endsAfter;
    };
    // A clear that follows an unsettled one with no request pushed between them took nothing
    // new and shares its record. Every other one took a request pushed since the oldest
    // unsettled clear, which the task has not yet given back to the pool: the pool's size bounds
    // them, so the records never run out and no clear is merged into another. A power of two,
    // so that the record counts index the ring across their wrap.
    static constexpr size_t kClearRecords = 64;
    static_assert(kClearRecords > kPoolSize && (kClearRecords & (kClearRecords - 1)) == 0);

    struct sStage {
        eKind kind;
        uint16_t address;
        const uint8_t* sub;
        size_t subLength;
        uint32_t quickSub;
        const uint8_t* writeData;
        uint32_t quickData;
        uint8_t* readBuffer;
        size_t dataLength;
        bool synchronous;
        bool quick;
    };

    // Made with registers: it has its pool, locks and task.
    bool HasHardware() const { return m_pool != nullptr; }
    static void SmbTask();
    static int SmbISR(void* controller);
    void TaskRun();
    void XenProcess();
    void ErrProcess();
    // Settles every clear the handler has recorded, oldest first: completes the transfers that
    // ended before it and fails the requests it took. Under the queue lock.
    void ClearsSettle();
    // Fails every request of the request queue that went into the command FIFO before `pushed`.
    void ClearedRequestsFail(uint32_t pushed);
    // The controller's interrupt held off: nothing the handler writes changes meanwhile.
    void HandlerHold(bool hold) const;
    // False for a read that the receive FIFO could not fill.
    bool OneReqProcess(sSMBRequest* request);
    void RequestFail(sSMBRequest* request);

    int EnqueueOps(const sStage& stage);
    sSMBRequest* RequestTake();
    void RequestGive(sSMBRequest* request);
    // Every request of `queue` back to the pool, each one's waiter told that it failed.
    size_t QueueFlush(RequestQueue& queue, const char* label);
    int TriggerLocked(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done);
    size_t FifoEntries() const;
    void Push(uint32_t word) const;
    void DrainStaleData();
    int WaitCompletion(uint32_t timeout, bool zeroWaits);
    void WriteControl(uint32_t bits) const;
    uint32_t LineStatus() const;
    void ClearSyncWaiter();
    double Seconds() const;

    uint32_t m_line = 0;
    uint32_t m_isrHandle = 0;
    SemaphoreId m_xferEndSem = 0;
    SemaphoreId m_errorSem = 0;
    SemaphoreId m_jamSem = 0;
    TaskId m_task = 0;
    CMutex* m_apiLock = nullptr;
    CMutex* m_queueLock = nullptr;
    volatile uint32_t m_status = 0;
    volatile uint32_t m_xferStatus = 0;
    volatile uint32_t m_errorStatus = 0;
    // The last status was read just before an error's clear emptied both FIFOs.
    volatile bool m_statusBeforeClear = false;
    std::array<uint8_t, 256> m_drain{};
    volatile int32_t m_completion = kPending;
    CSemaphore* m_completionSem = nullptr;
    volatile uint32_t m_xferEndCount = 0;
    uint32_t m_processedCount = 0;
    std::array<sClear, kClearRecords> m_clears{};
    volatile uint32_t m_clearsRecorded = 0;  // by the handler
    uint32_t m_clearsSettled = 0;            // by the task, with the handler held off
    uint32_t m_divider = 3;
    uint32_t m_speedHz = kDefaultSpeedHz;
    sSMBRequest* m_pool = nullptr;
    sSMBRequest* m_free = nullptr;
    RequestQueue m_requestQueue;
    RequestQueue m_triggerQueue;
    bool m_hwOK = true;
    volatile bool m_errorPending = false;
    uint16_t m_errDetected = 0;
    uint64_t m_dumpAddresses = 0;
    sSMBSetupRegs m_setup{kDefaultSpeedHz, 0, 0, 0};
    VBlankMarginFn m_vblankMargin = nullptr;
    void* m_vblankUser = nullptr;
    bool m_signalsReserved = false;
};

// Stands in for a bus that the board does not wire: writes vanish and reads give zeros.
class CSMBusControllerDummy final : public CSMBusController {
public:
    CSMBusControllerDummy(const char* name, CObject* parent)
        : CSMBusController(name, parent, RegisterBlock{}) {}

    void Info() const override {}
    int Reset() override { return SMB_OK; }
    int Standby(bool) override { return SMB_OK; }

    int ReadWithPriority(uint16_t, const uint8_t*, size_t, uint8_t* buffer, size_t length, int,
                         uint32_t) override;
    int WriteWithPriority(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, int,
                          uint32_t) override {
        return SMB_OK;
    }
    // Answers zeros, and tells the caller at once.
    int ReadAsync(uint16_t, const uint8_t*, size_t, uint8_t* buffer, size_t length,
                  SemaphoreId done, uint32_t) override;
    int EnqueueWrite(uint16_t, const uint8_t*, size_t, const uint8_t*, size_t, uint32_t) override {
        return SMB_OK;
    }
    int EnqueueQuickWrite(uint16_t, uint32_t, size_t, uint32_t, size_t, uint32_t) override {
        return SMB_OK;
    }
    int Trigger(bool, eDeviceI2CUpdateType, SemaphoreId) override { return SMB_OK; }
    void RegisterVBlankMargin(VBlankMarginFn, void*) override {}
    int Wait(int, uint32_t) override { return SMB_OK; }
    bool SmbHwOK() const override { return true; }
    void SetSMBRegisters(size_t, bool) override {}
    int SetOutputClockFrequency(uint32_t) override { return SMB_OK; }
    int Reserved() override { return 1; }
    int SetOutputDriveStrength(float) override { return SMB_FAILED; }
    bool IsDummy() const override { return true; }
};
