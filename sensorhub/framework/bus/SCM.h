#pragma once

// Bus-sequencer programs: a bus-neutral step list compiled into sequencer words for an SPI or an
// I2C bus, the transactions that run them on a channel (once, periodically or on a GPIO edge), and
// the register-access devices of the sensor drivers built on them.

#include <cstddef>
#include <cstdint>

#include "kit/devices/gpio.h"
#include "kit/devices/scm.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"
#include "sensorhub/abi/status.h"

// One step of a program.
struct ScmStep {
    enum Kind : uint8_t {
        kNone = 0,
        kRead = 1,
        kWrite = 2,
        kReadAddress = 3,
        kWriteAddress = 4,
        kCommand = 6,
    };
    static constexpr uint8_t kInline = 0xff;

    uint64_t data;  // The value itself when inline, else a pointer to the bytes.
    uint16_t length;
    uint8_t kind;
    uint8_t flags;
    uint32_t unused;

    bool isInline() const { return flags & 1; }
    const uint8_t* bytes() const {
        return isInline() ? reinterpret_cast<const uint8_t*>(&data)
                          : reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data));
    }
    uint32_t address() const {
        if (isInline())
            return static_cast<uint32_t>(data);
        uint32_t value;
        __builtin_memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(data)), 4);
        return value;
    }

    static ScmStep readAddress(uint32_t reg) { return {reg, 0, kReadAddress, kInline, 0}; }
    static ScmStep read(uint16_t n) { return {0, n, kRead, kInline, 0}; }
    static ScmStep writeAddress(uint32_t reg) { return {reg, 0, kWriteAddress, kInline, 0}; }
    static ScmStep write(const void* bytes, uint16_t n) {
        return {reinterpret_cast<uintptr_t>(bytes), n, kWrite, 0, 0};
    }
    static ScmStep command(uint32_t value) { return {value, 0, kCommand, kInline, 0}; }
};
static_assert(sizeof(ScmStep) == 16);

struct ScmSteps {
    const ScmStep* steps;
    uint32_t count;
};

// How a device's registers and data travel, read by the controller through the transaction.
struct SnxIOOptions {
    uint32_t transferMode = 1;
    uint32_t addressWidth = 1;
    uint32_t elementWidth = 1;
    uint8_t bigEndian = 0;
    uint8_t readFillZero = 0;
    uint8_t debug = 0;
    uint32_t writeMask = 0xFFFFFFFF;
    uint32_t writeBits = 0;
    uint32_t readBits = 0;
};

class SnxIODevice;
class SCMController;

using ScmCallback = void (*)(void* argument);

// One (device, sequencer channel) pair.
struct SCMTransaction {
    enum Mode : uint32_t {
        kIdle = 0,
        kSingle = 1,
        kPeriodic = 2,
        kPeriodicFirstRun = 3,
        kTriggered = 4
    };

    struct Snapshot {
        uint8_t program[16];
        uint64_t time;
    };
    struct Recovery {
        uint64_t start;
        uint64_t end;
    };

    Snapshot snapshots[2] = {};
    ScmCallback callback = nullptr;
    void* callbackArgument = nullptr;
    volatile uint8_t errorPending = 0;
    Recovery recoveries[2] = {};
    uint8_t errorCount = 0;
    uint8_t errorsByStatus[11] = {};
    SnxIODevice* device = nullptr;
    uint32_t* programBuffer = nullptr;
    uint32_t* ringBuffer = nullptr;
    uint32_t programCapacity = 0;  // Caller-given bytes; 0: the controller allocates.
    uint32_t ringCapacity = 0;
    uint32_t resultBytes = 0;
    bool ownsProgram = false;
    bool ownsRing = false;
    PLX_dev* gpio = nullptr;
    uint32_t pinConfiguration = 7;
    uint16_t pin = 0;
    uint16_t channel = 0;
    uint16_t busAddress = 0;  // I2C 7-bit address; SPI chip select.
    uint8_t running = 0;
    uint8_t bytesPerWord = 1;
    uint8_t bytesPerElement = 1;
    uint8_t snapshotIndex = 0;
    uint8_t recoveryIndex = 0;
    Mode mode = kIdle;
    uint32_t entriesPerInterrupt = 1;
    uint32_t programWords = 0;
    uint32_t resultWordsPerRun = 0;
    uint32_t runs = 0;
    uint32_t periodOrPolarity = 0;
    uint32_t resultReads = 0;
    uint8_t lastEntry[64] = {};
    volatile PLX_status status = PLX_OK;
    PLX_semaphore* waiter = nullptr;

    SCMTransaction() = default;
    SCMTransaction(uint16_t address, uint16_t sequencerChannel, PLX_dev* gpioDevice,
                   uint16_t gpioPin, SnxIODevice* owner, uint32_t configuration)
        : device(owner),
          gpio(gpioDevice),
          pinConfiguration(configuration),
          pin(gpioPin),
          channel(sequencerChannel),
          busAddress(address) {}
};

// The SPI settings of a channel: {clock in Hz, mode 0-3, bits per word, option}.
struct SPIConfiguration {
    uint32_t clock;
    uint32_t mode;
    uint32_t bitsPerWord;
    uint32_t option;
};

// The controller of one sequencer; the bus variants compile steps into words and decode results.
class SCMController {
public:
    static constexpr uint32_t kHistory = 10;
    struct Event {
        uint64_t time;
        uint32_t event;
        uint32_t channel;
        uint64_t value;
    };

    explicit constexpr SCMController(plx_dev_scm* sequencer) : device(sequencer) {}

    virtual uint32_t busKind() const = 0;  // 0 SPI, 1 I2C.
    virtual void configureDefault(SCMTransaction* t, const SPIConfiguration* spi) = 0;
    virtual void configureChannel(SCMTransaction* t, const PLX_scm_channel_parameters* p) = 0;
    void disarmTrigger(SCMTransaction* t);
    void armTrigger(SCMTransaction* t, uint32_t polarity);
    void setBuffers(SCMTransaction* t, uint32_t* program, uint32_t programCapacity, uint32_t* ring,
                    uint32_t ringCapacity);
    PLX_status execute(SCMTransaction* t, ScmSteps steps, void* result, uint32_t resultBytes);
    void startOnce(SCMTransaction* t, ScmCallback done, void* argument, ScmSteps steps);
    void startTriggered(SCMTransaction* t, ScmCallback callback, void* argument, ScmSteps steps,
                        uint32_t entriesPerInterrupt, uint32_t runs, uint32_t polarity);
    void startPeriodic(SCMTransaction* t, ScmCallback callback, void* argument, ScmSteps steps,
                       uint32_t runs, uint32_t entriesPerInterrupt, uint32_t periodUs,
                       bool firstRun);
    void kick(SCMTransaction* t);
    void enable(SCMTransaction* t, bool on);
    // One entry into `output`: 1 when read, 0 when none was ready. Time in µs.
    uint32_t readResults(SCMTransaction* t, ScmSteps steps, void* output, uint32_t capacity,
                         uint64_t* time);
    uint32_t resultBytes(ScmSteps steps, uint32_t runs, bool withTime) const;
    void flush(SCMTransaction* t);
    void recover(SCMTransaction* t);
    void reload(SCMTransaction* t);
    bool triggerHeld(const SCMTransaction* t) const;
    void stop(SCMTransaction* t);
    void release(SCMTransaction* t);

    // The bus variant's part.
    virtual uint32_t buildProgram(SCMTransaction* t, ScmSteps steps, uint32_t* words,
                                  uint32_t capacity) = 0;
    virtual void decodeResults(SCMTransaction* t, ScmSteps steps, const uint32_t* words,
                               void* output) = 0;
    virtual void setBusErrorHandler(SCMTransaction* t, bool install) = 0;
    virtual uint32_t programWords(SCMTransaction* t, ScmSteps steps) = 0;
    virtual uint32_t resultWordsPerRun(SCMTransaction* t, ScmSteps steps) = 0;

    static uint32_t recordEvent(plx_dev_scm* device, uint32_t channel, void* controller,
                                uint32_t kind, PLX_status status, uint64_t detail);
    void recordError(SCMTransaction* t, PLX_status status);

    plx_dev_scm* device;
    // One synchronous program at a time: the services of one chip may be reached from
    // different run loops, and a second program would take the first one's completion.
    PLX_lock executeLock;
    uint8_t resetOnTimeout = 0;
    uint8_t interruptAttached = 0;
    uint32_t eventCount = 0;
    uint32_t historyIndex = 0;
    Event history[kHistory] = {};

protected:
    ~SCMController() = default;
    void setup(SCMTransaction* t, const PLX_scm_channel_parameters& p);
    void loadProgram(SCMTransaction* t, ScmSteps steps, uint32_t runs, uint32_t entriesPerInterrupt,
                     ScmCallback done);
    static void dumpSequence(const SCMTransaction* t, ScmSteps steps);
    static void onDone(plx_dev_scm*, uint32_t channel, void* transaction);
    static void onBusError(plx_dev_scm*, uint32_t channel, void* transaction);
};

class SPISCMController final : public SCMController {
public:
    using SCMController::SCMController;
    uint32_t busKind() const override { return 0; }
    void configureDefault(SCMTransaction* t, const SPIConfiguration* spi) override;
    void configureChannel(SCMTransaction* t, const PLX_scm_channel_parameters* p) override;
    uint32_t buildProgram(SCMTransaction* t, ScmSteps steps, uint32_t* words,
                          uint32_t capacity) override;
    void decodeResults(SCMTransaction* t, ScmSteps steps, const uint32_t* words,
                       void* output) override;
    void setBusErrorHandler(SCMTransaction*, bool) override {}
    uint32_t programWords(SCMTransaction* t, ScmSteps steps) override;
    uint32_t resultWordsPerRun(SCMTransaction* t, ScmSteps steps) override;
};

class I2CSCMController final : public SCMController {
public:
    using SCMController::SCMController;
    uint32_t busKind() const override { return 1; }
    void configureDefault(SCMTransaction* t, const SPIConfiguration* spi) override;
    void configureChannel(SCMTransaction* t, const PLX_scm_channel_parameters* p) override;
    uint32_t buildProgram(SCMTransaction* t, ScmSteps steps, uint32_t* words,
                          uint32_t capacity) override;
    void decodeResults(SCMTransaction* t, ScmSteps steps, const uint32_t* words,
                       void* output) override;
    void setBusErrorHandler(SCMTransaction* t, bool install) override;
    uint32_t programWords(SCMTransaction* t, ScmSteps steps) override;
    uint32_t resultWordsPerRun(SCMTransaction* t, ScmSteps steps) override;
};

// I2C program words.
enum : uint32_t {
    kI2cStart = 1u << 8,
    kI2cStop = 1u << 9,
    kI2cRead = 1u << 10,
};

// The default channel parameters of SPI channels, and the ultra-wideband chip's.
extern const PLX_scm_channel_parameters kScmDefaultParameters;
extern const PLX_scm_channel_parameters kScmRadioParameters;

// Kit statuses of the sequencer as framework statuses.
SNXStatus SnxIO_translate(PLX_status status);

// Register access to a chip through a bus sequencer.
class SnxIODevice {
public:
    SnxIODevice(const SnxIOOptions& options, SCMController* controller,
                SCMTransaction* transactions, uint32_t count);

    uint32_t busKind() const { return controller_ ? controller_->busKind() : 0; }
    void attach();
    void configure(uint32_t index, const PLX_scm_channel_parameters* parameters);
    void configureDefault(uint32_t index, const SPIConfiguration* spi);
    void disarm() { controller_->disarmTrigger(&transactions_[1]); }
    void arm(uint32_t polarity) { controller_->armTrigger(&transactions_[1], polarity); }
    void startTriggered(ScmCallback callback, void* argument, ScmSteps steps,
                        uint32_t entriesPerInterrupt, uint32_t runs, uint32_t polarity,
                        uint32_t index = 1);
    void startPeriodic(uint32_t index, ScmCallback callback, void* argument, ScmSteps steps,
                       uint32_t runs, uint32_t entriesPerInterrupt, uint32_t periodUs);
    uint32_t readResults(uint32_t index, ScmSteps steps, void* output, uint32_t capacity,
                         uint64_t* time) {
        return controller_->readResults(&transactions_[index], steps, output, capacity, time);
    }
    void stop(uint32_t index) { controller_->stop(&transactions_[index]); }
    void recover(uint32_t index) { controller_->recover(&transactions_[index]); }
    void flush(uint32_t index) { controller_->flush(&transactions_[index]); }
    void enable(bool on, uint32_t index = 1) { controller_->enable(&transactions_[index], on); }
    void release(uint32_t index) { controller_->release(&transactions_[index]); }
    void setBuffers(uint32_t index, uint32_t* program, uint32_t programCapacity, uint32_t* ring,
                    uint32_t ringCapacity) {
        controller_->setBuffers(&transactions_[index], program, programCapacity, ring,
                                ringCapacity);
    }

    SNXStatus execute(ScmSteps steps, void* result = nullptr, uint32_t resultBytes = 0);
    SNXStatus readRegisters(uint32_t reg, void* buffer, uint32_t count);
    SNXStatus writeRegisters(uint32_t reg, const void* buffer, uint32_t count);
    SNXStatus commandList(const uint32_t* values, uint32_t count);

    SnxIOOptions options;
    SCMController* controller() const { return controller_; }
    SCMTransaction* transaction(uint32_t index) { return &transactions_[index]; }
    uint32_t transactionCount() const { return count_; }

private:
    SCMController* controller_;
    SCMTransaction* transactions_;
    uint32_t count_;
};

// A sensor front end with a command channel and a GPIO-triggered read program.
class SCMSensorDevice : public SnxIODevice {
public:
    struct StartRecord {
        ScmCallback callback;
        void* argument;
        uint32_t runs;
        uint32_t polarity;
        uint32_t entriesPerInterrupt;
    };

    SCMSensorDevice(plx_dev_scm* sequencer, uint8_t address8, uint16_t commandChannel,
                    uint16_t interruptChannel, uint16_t gpioSpecification, uint32_t options);
    void addStep(uint32_t reg, uint16_t length);
    void addCommandStep(uint32_t reg, uint16_t length) { addStep(reg, length); }
    void commitCommands(const StartRecord& start);
    void startReadProgram() { enable(true); }
    void stopReadProgram() { enable(false); }
    void setInterval() { arm(polarity_); }
    void enableInterrupt() { recover(1); }
    uint32_t readResults(void* output, uint64_t* time);
    // The command program: register steps run once (slot 6).
    SNXStatus runCommands();

private:
    SCMTransaction own_[2];
    uint32_t polarity_ = 1;
    ScmStep once_[16] = {};
    uint32_t onceCount_ = 0;
    ScmStep read_[16] = {};
    uint32_t readCount_ = 0;
    ScmSteps activeOnce_{nullptr, 0};
    ScmSteps activeRead_{nullptr, 0};
};

// A synchronous full-duplex transfer on one channel.
class SnxScm {
public:
    SnxScm(plx_dev_scm* device, uint32_t chipSelect, uint32_t channel)
        : device_(device), chipSelect_(chipSelect), channel_(channel) {}
    void submit(const PLX_scm_channel_parameters& parameters);
    PLX_status loadProgram(const void* data, void* receive, uint32_t length);

private:
    plx_dev_scm* device_;
    uint32_t chipSelect_;
    uint32_t channel_;
    uint32_t bytesPerElement_ = 1;
};
