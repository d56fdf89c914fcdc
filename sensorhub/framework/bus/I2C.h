#pragma once

// The I2C controllers driven by Vigil itself, the devices that drivers talk to a peripheral
// through, and the "i2c" service that lets the host and the camera firmware read and write
// registers on the board's buses.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/sensors/NimbusSensor.h"

// One controller block: 16 transaction slots scheduled on the shared worker loop "i2c_worker".
class I2CController {
public:
    static constexpr uint32_t kSlots = 16;
    static constexpr uint32_t kTimeoutUs = 10000;
    static constexpr uint32_t kMaxTransfer = 64;

    enum SlotState : uint32_t {
        kFree = 0,
        kEnded = 1,
        kAllocated = 2,
        kWaiting = 4,
        kQueued = 5,
        kOnBus = 6,
    };

    struct Slot {
        const uint32_t* words = nullptr;
        uint32_t wordCount = 0;
        uint8_t* receive = nullptr;
        uint32_t expected = 0;
        SlotState state = kFree;
        bool cancel = false;
        bool timedOut = false;
        bool continues = false;
        bool stopInLast = false;
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t repeat = 0;
        void (*onStart)(void*) = nullptr;
        void* startArgument = nullptr;
        void (*onComplete)(void*, SNXStatus) = nullptr;
        void* completeArgument = nullptr;
        SNXStatus result = 0;
        uint32_t lastStatus = 0;
        uint32_t lastLevels = 0;
        // The current segment.
        uint32_t first = 0;
        uint32_t nextSegment = 0;
        uint32_t transmit = 0;
        uint32_t segmentReceive = 0;
        uint32_t received = 0;
        bool readOnly = false;
    };

    struct Counters {
        uint32_t transCnt, success, errorCnt, bytesCnt, intrCnt, eAbort, eNoDev, eJammed, eTimeout,
            eOther;
    };

    I2CController(uint64_t base, uint32_t interrupt, uint32_t options);
    SNXStatus start();
    uint32_t allocate(uint32_t index);
    void freeSlot(uint32_t index);
    SNXStatus execute(uint32_t slot, const uint32_t* words, uint32_t count, uint8_t* receive,
                      uint32_t capacity);
    void setPower(bool on);
    const Counters& counters() const { return counters_; }
    bool powered() const { return powered_; }

private:
    friend struct I2CControllerTest;
    void queue(uint32_t index, uint32_t fromWord, uint64_t delay);
    void prepareSegment(Slot& s, uint32_t fromWord);
    void kick();
    void complete();
    void endSlot(uint32_t index);
    void powerOn();
    void powerOff();
    void registerReports();
    static void interrupt(void* self);
    static uint32_t kickEvent(void* self);
    static uint32_t completionEvent(void* self);
    static void timerFired(void* self, RunLoopCallbackEvent*);

    uint32_t freeMask_ = 0xFFFF;
    Slot slots_[kSlots];
    PLX_semaphore done_[kSlots];
    PLX_lock lock_;
    bool busy_ = false;
    bool powered_ = false;
    bool more_ = false;
    uint32_t current_ = 0;
    uint32_t ready_ = 0;
    uint8_t pending_[kSlots] = {};
    uint8_t pendingCount_ = 0;
    uint64_t base_;
    uint32_t interrupt_;
    RunLoopEvent completion_;
    RunLoopEvent kick_;
    SNXTimer timer_;
    uint32_t options_;
    uint32_t configuration_ = 0;
    uint32_t enableBase_ = 0x00A00040;
    uint64_t lastCompletion_ = 0;
    uint64_t interruptTime_ = 0;
    Counters counters_ = {};
    // The residency of the controller's power, OFF and ON, for the "I2C Power" report.
    PowerLog powerLog_;
    PowerLog::Entry powerEntries_[2] = {};
};

// A peripheral on an I2C controller. Addresses are in the 8-bit form (7-bit address << 1).
class I2CDevice {
public:
    enum : uint32_t {
        kWideRegister = 0x1,
        kLittleEndianRegister = 0x2,
        kRetry = 0x100,
        kStopOnFailure = 0x200,
    };
    struct Statistics {
        uint32_t reads, readErrors, writes, writeErrors, transfers, transferErrors;
    };

    I2CDevice(I2CController* controller, uint16_t address8, uint32_t options);
    virtual uint32_t present() { return 1; }
    virtual SNXStatus open();
    virtual SNXStatus read(uint32_t reg, void* buffer, uint32_t length);
    virtual SNXStatus write(uint32_t reg, const void* data, uint32_t length);
    virtual SNXStatus transfer(const void* out, uint32_t outLength, void* in, uint32_t inLength);
    virtual SNXStatus execute(const uint32_t* words, uint32_t count, void* in, uint32_t inLength);
    virtual SNXStatus unsupported() { return kSNXErrorUnsupported; }
    virtual void readStatistics(Statistics* out) { *out = stats_; }
    virtual void clearStatistics() { stats_ = {}; }

    uint16_t address() const { return address_; }

protected:
    ~I2CDevice() = default;

private:
    SNXStatus readRegister(uint32_t reg, void* buffer, uint32_t length);
    SNXStatus writeRegister(uint32_t reg, const void* data, uint32_t length);

    I2CController* controller_;
    uint32_t slot_ = 255;
    uint16_t address_;
    uint32_t options_;
    PLX_lock lock_;
    Statistics stats_ = {};
};

// A valid word list: starts with a START, each STOP is followed by a START or the end, and the
// bytes to receive fit.
bool I2C_valid_word_list(const uint32_t* words, uint32_t count, uint32_t receiveCapacity);

// "i2c": register reads (command 32) and writes (33) for the host and the camera firmware.
class I2CService final : public SNXService {
public:
    static constexpr uint32_t kMaxRead = 128;

    SNXStatus init(RunLoop* loop) override;
    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    bool present() const { return present_; }

private:
    SNXStatus transfer(const void* data, uint32_t size, void* reply, uint32_t* replySize,
                       bool write);
    bool allowed(uint8_t bus, uint8_t address) const;

    RunLoop* loop_ = nullptr;
    uint8_t exceptionBus_ = 0;
    uint8_t exceptionAddress_ = 0x33;
    uint16_t identityRegister_ = 0;
    uint16_t identity_ = 0x740E;
    uint8_t exceptionOptions_ = 0;
    bool present_ = false;
    uint32_t unlocked_ = 0;
    PLX_lock lock_;
};
