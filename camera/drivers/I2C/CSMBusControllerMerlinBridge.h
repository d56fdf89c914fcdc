#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/os/primitives.h"

class CSpmiController;

enum eMerlinSibPriority : uint32_t {
    MERLIN_SIB_PRIORITY_LP = 0,
    MERLIN_SIB_PRIORITY_HP = 1,
};

// An I2C bus that the Merlin chip drives through one of its four bridges, offered as any other
// bus. A request becomes bridge command bytes in one of the bridge's two command FIFOs (low or
// high priority), written over SPMI; completions, NACKs and errors come back as the chip's
// interrupt messages, and read data from the matching read FIFO. Completions are matched by the
// id of the last command that raised one, per priority.
class CSMBusControllerMerlinBridge : public CSMBusController {
public:
    static constexpr uint8_t kSlave = 9;
    static constexpr size_t kPoolSize = 128;
    static constexpr size_t kQueueDepth = 64;
    static constexpr size_t kTriggerDepth = 128;
    static constexpr size_t kLpFifoBytes = 191;
    static constexpr size_t kHpFifoBytes = 63;
    static constexpr size_t kMaxTransferBytes = 128;
    static constexpr size_t kMaxSubLength = 5;
    static constexpr int kTaskPriority = 20;
    // Ticks between the tries of a flush put off because the chip still ran its commands.
    static constexpr int kFlushRetryTicks = 20;
    static constexpr uint32_t kNackVector = 21;

    CSMBusControllerMerlinBridge(const char* name, CObject* parent, uint8_t sibIndex,
                                 uint8_t spmiBus, uint32_t taskPriority = kTaskPriority);
    ~CSMBusControllerMerlinBridge() override;

    void Info() const override;
    uint64_t SpecialFn(uint64_t type, uint64_t addrs, uint64_t third, uint64_t code) override;
    int Reset() override;
    int Standby(bool enter) override;

    int Read(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
             size_t length, uint32_t timeout) override;
    int Write(uint16_t device, const uint8_t* address, size_t addressLength, const uint8_t* data,
              size_t length, uint32_t timeout) override;
    int Write(uint16_t device, uint16_t reg, uint8_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint16_t value, uint32_t priority) override;
    int Write(uint16_t device, uint16_t reg, uint32_t value, uint32_t priority) override;
    int ReadWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                         uint8_t* buffer, size_t length, int priority, uint32_t timeout) override;
    int WriteWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                          const uint8_t* data, size_t length, int priority,
                          uint32_t timeout) override;
    int ReadAsync(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
                  size_t length, SemaphoreId done, uint32_t priority) override;
    int EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                     const uint8_t* data, size_t length, uint32_t priority) override;
    int EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength, uint32_t data,
                          size_t length, uint32_t priority) override;
    int Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) override;
    void RegisterVBlankMargin(VBlankMarginFn fn, void* user) override;
    int Wait(int polls, uint32_t priority) override;
    bool SmbHwOK() const override { return m_hwOK; }
    void SetSMBRegisters(size_t busIndex, bool noInterrupts) override;
    int SetOutputClockFrequency(uint32_t hz) override;
    int SetOutputDriveStrength(float strength) override;

    // The header of a bridge command: the id in the top bits, bit 1, and the notify bit.
    virtual uint8_t Header(uint8_t id, bool notify) const {
        return static_cast<uint8_t>((id & m_idMask) << 4 | 0x2 | (notify ? 1 : 0));
    }
    virtual int CmdFifoOccupancyGet(eMerlinSibPriority priority);
    virtual bool LpCmdFifoReady();
    virtual int TestModeEnable(bool on);
    virtual uint8_t SclDrvStrengthRegVal(float strength) const;
    virtual uint8_t SdaDrvStrengthRegVal(float strength) const;

    bool Armed() const { return m_task != 0; }
    uint8_t SibIndexGet() const { return m_sib; }

protected:
    enum eKind : uint8_t { kRead = 1, kWrite = 2 };
    enum eCompletion : int32_t { kPending = 0, kCompleted = 1, kFailed = 2 };

    struct sSMBRequest {
        uint64_t timeCode;
        eKind kind;
        uint16_t address;
        std::array<uint8_t, kMaxSubLength> sub;
        uint8_t subLength;
        uint8_t* readBuffer;
        const uint8_t* writeData;  // The caller's, for a synchronous write.
        std::array<uint8_t, kMaxTransferBytes> data;
        size_t dataLength;
        SemaphoreId semaphore;
        bool synchronous;
        bool quick;
        sSMBRequest* nextFree;
        uint8_t cmdId;
        eMerlinSibPriority priority;
        uint8_t fifoBytes;
        bool notify;
        bool fetch;     // A read that went out whole: its bytes are due in the read FIFO.
        bool stranded;  // A FIFO write of it failed: the chip may hold part of it.

        const uint8_t* Bytes() const { return writeData != nullptr ? writeData : data.data(); }
        uint32_t SubNumber() const;
    };

    template <size_t N>
    class Ring {
    public:
        bool Empty() const { return m_count == 0; }
        size_t Count() const { return m_count; }
        bool Push(sSMBRequest* request) {
            if (m_count == N)
                return false;
            m_slots[(m_head + m_count++) % N] = request;
            return true;
        }
        sSMBRequest* PopBack() { return m_count ? m_slots[(m_head + --m_count) % N] : nullptr; }
        sSMBRequest* Front() const { return m_count ? m_slots[m_head] : nullptr; }
        sSMBRequest* At(size_t i) const { return m_slots[(m_head + i) % N]; }
        sSMBRequest* Pop() {
            if (m_count == 0)
                return nullptr;
            sSMBRequest* request = m_slots[m_head];
            m_head = (m_head + 1) % N;
            m_count--;
            return request;
        }

    private:
        std::array<sSMBRequest*, N> m_slots{};
        size_t m_head = 0;
        size_t m_count = 0;
    };

    // What differs on the chip's later revision.
    struct sVariant {
        uint8_t idMask;
        size_t forcedCompletion;
        int busyTries;
        bool lpReadyCheck;
        bool occupancyRetry;
    };
    CSMBusControllerMerlinBridge(const char* name, CObject* parent, uint8_t sibIndex,
                                 uint8_t spmiBus, uint32_t taskPriority, const sVariant& variant);

    virtual int SendWriteOps(sSMBRequest* request);
    virtual int SendReadOps(sSMBRequest* request);
    virtual void XenProcess(eMerlinSibPriority priority);
    virtual void WarnProcess();
    virtual void ErrProcess();
    virtual int NackProcess();

    uint16_t Reg(uint8_t offset) const {
        return static_cast<uint16_t>((0x30 + m_sib) << 8 | offset);
    }
    int RegRead(uint16_t reg, uint8_t* value);
    int RegWrite(uint16_t reg, uint8_t value);

    uint8_t m_idMask;

private:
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
        bool copy;
        eMerlinSibPriority priority;
    };

    static eMerlinSibPriority PriorityOf(uint32_t value);
    static void SmbTask();
    void TaskRun();
    sSMBRequest* RequestTake();
    void RequestGive(sSMBRequest* request);
    Ring<kQueueDepth>& QueueOf(eMerlinSibPriority priority) {
        return priority == MERLIN_SIB_PRIORITY_HP ? m_hpQueue : m_lpQueue;
    }
    int EnqueueOps(const sStage& stage);
    int TriggerLocked(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done);
    void DropStaged(const char* why, int lpNeed, int hpNeed);
    int CmdFifoFill(eMerlinSibPriority priority, const uint8_t* bytes, size_t n, bool first);
    int ReadFifoDrain(eMerlinSibPriority priority, uint8_t* buffer, size_t n);
    void ErrNackSignal(uint8_t id, eMerlinSibPriority priority);
    // The oldest request of the priority has run: its read data is fetched and its caller told.
    void CompleteOldest(eMerlinSibPriority priority);
    // Completes the requests up to the one whose completion the chip reports last, when that is
    // one of theirs.
    void CompleteReported(eMerlinSibPriority priority);
    int QueueFlush(eMerlinSibPriority priority);
    // `doneBefore` is the last completion handled before the flush began.
    int QueueFlush(eMerlinSibPriority priority, uint8_t doneBefore);
    void FifoSettle(eMerlinSibPriority priority, uint8_t doneBefore);
    bool Settle(eMerlinSibPriority priority);
    bool FifoDrained(eMerlinSibPriority priority);
    // Flushes each priority whose FIFO write failed since its last flush. One that cannot be
    // flushed yet is tried again by the task a little later (`RetryFailedSends`), so that the
    // failed command leaves the chip even when nothing more is sent.
    void FlushFailedSends();
    void RetryFailedSends();
    // Waits for the chip to run every whole command it holds: the bridge idle and running, and no
    // NACK waiting to be skipped.
    bool RunDown();
    bool WaitIdle();
    int IrqRegister(bool on);
    int ReadInternal(uint16_t device, const uint8_t* address, size_t addressLength, uint8_t* buffer,
                     size_t length, uint32_t timeout, eMerlinSibPriority priority);
    int WriteInternal(uint16_t device, const uint8_t* address, size_t addressLength,
                      const uint8_t* data, size_t length, uint32_t timeout,
                      eMerlinSibPriority priority, bool raiseZero);

    const sVariant m_variant;
    const uint8_t m_sib;
    const uint8_t m_spmiBus;
    CSpmiController* m_spmi = nullptr;
    SemaphoreId m_lpDoneSem = 0;
    SemaphoreId m_hpDoneSem = 0;
    SemaphoreId m_errorSem = 0;
    SemaphoreId m_warnSem = 0;
    SemaphoreId m_nackSem = 0;
    // Signalled by the retry timer, taken from the pool when a flush first has to wait.
    SemaphoreId m_retrySem = 0;
    kfx::os::sTimer* m_retryTimer = nullptr;
    kfx::os::TaskId m_task = 0;
    CMutex* m_apiLock = nullptr;
    CMutex* m_queueLock = nullptr;
    volatile int32_t m_completion = kPending;
    CSemaphore* m_completionSem = nullptr;
    std::array<uint8_t, 2> m_nextId{};
    std::array<uint8_t, 2> m_doneId{};
    // Flushes per priority: a NACK read before a flush may be of a flushed command, whose id a
    // new request can hold again.
    std::array<uint32_t, 2> m_flushes{};
    // A completion interrupt of a flushed command may still be on its way, carrying this id of
    // the last completion the chip had raised; the first completion after the flush is checked
    // against the chip before it completes anything.
    std::array<bool, 2> m_staleArmed{};
    std::array<uint8_t, 2> m_staleId{};
    // The chip's last completion id when the priority was last flushed: until a command sent
    // since raises another, the chip reports a flushed command's. Before any flush the ids are
    // those counted since set-up.
    static constexpr int16_t kNeverFlushed = -1;
    static constexpr int16_t kUnread = -2;
    std::array<int16_t, 2> m_flushedLast{{kNeverFlushed, kNeverFlushed}};
    // A flush found the bridge still running a command: nothing more goes to it until it is idle
    // and its FIFOs are cleaned, from the completed id held here.
    std::array<bool, 2> m_unsettled{};
    std::array<uint8_t, 2> m_unsettledDone{};
    // A command's FIFO write failed: the chip may hold part of it, and the request stays queued
    // with no one waiting. The rest of its batch in that priority is not sent, and the priority is
    // flushed once the chip has run the whole commands before it. The mark stays until a flush
    // reaches the chip; until then nothing more of that priority is sent.
    std::array<bool, 2> m_sendFailed{};
    // The flush of the priority's failed FIFO write was put off (reported once, not per retry).
    std::array<bool, 2> m_flushPutOff{};
    uint32_t m_speedHz = 1'000'000;
    std::array<uint16_t, 2> m_outstanding{};
    eMerlinSibPriority m_defaultPriority = MERLIN_SIB_PRIORITY_LP;
    sSMBRequest* m_pool = nullptr;
    sSMBRequest* m_free = nullptr;
    Ring<kQueueDepth> m_lpQueue;
    Ring<kQueueDepth> m_hpQueue;
    Ring<kTriggerDepth> m_triggerQueue;
    bool m_hwOK = true;
    uint16_t m_errDetected = 0;
    sSMBSetupRegs m_setup{1'000'000, 0, 0, 0};
    VBlankMarginFn m_vblankMargin = nullptr;
    void* m_vblankUser = nullptr;
    bool m_irqRegistered = false;
};

// The chip's later revision: 6-bit command ids, no LP readiness check, shorter waits.
class CSMBusControllerMerlinBridgeB0 final : public CSMBusControllerMerlinBridge {
public:
    CSMBusControllerMerlinBridgeB0(const char* name, CObject* parent, uint8_t sibIndex,
                                   uint8_t spmiBus, uint32_t taskPriority = kTaskPriority);

    uint8_t Header(uint8_t id, bool notify) const override {
        return static_cast<uint8_t>((id & m_idMask) << 2 | 0x2 | (notify ? 1 : 0));
    }
    bool LpCmdFifoReady() override { return true; }
    uint8_t SclDrvStrengthRegVal(float strength) const override;
};
