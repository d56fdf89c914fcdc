// I2C controllers, devices and the "i2c" service.

#include "sensorhub/framework/bus/I2C.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kit/boot/boot.h"
#include "kit/devices/icu.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/power.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/interrupt.h"
#include "platform/arithmetic.h"
#include "sensorhub/abi/camera_link.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/bus/SCM.h"

namespace {

// The controller block.
constexpr Register32 kCommand{0x00};
constexpr Register32 kReceive{0x04};
constexpr Register32 kCounts{0x08};
constexpr Field kReceiveLevel{8, 8};
constexpr Register32 kTransmitLevel{0x0c};
constexpr Field kTransmitWords{0, 8};
constexpr Register32 kConfiguration{0x10};
constexpr Register32 kStatus{0x14};
constexpr uint32_t kComplete = 0x8000000;
constexpr uint32_t kErrors = 0x07A00040;
constexpr uint32_t kNoDevice = 1u << 21;
constexpr uint32_t kJammed = 7u << 24;
constexpr Register32 kInterruptEnable{0x18};
constexpr Register32 kControl{0x1c};
constexpr uint32_t kControlBase = 0x700;
constexpr uint32_t kFlush = 0x600;

constexpr uint32_t kStartBit = 0x100, kStopBit = 0x200, kReadBit = 0x400;

RunLoop* g_worker = nullptr;

plx_icu& icu() {
    return static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

// A register's address as the device takes it: one byte, or two in the order the options say.
// Returns how many bytes it wrote at `out`.
uint32_t registerBytes(uint32_t options, uint32_t reg, uint8_t* out) {
    if (!(options & I2CDevice::kWideRegister)) {
        out[0] = static_cast<uint8_t>(reg);
        return 1;
    }
    const bool little = options & I2CDevice::kLittleEndianRegister;
    out[0] = static_cast<uint8_t>(little ? reg : reg >> 8);
    out[1] = static_cast<uint8_t>(little ? reg >> 8 : reg);
    return 2;
}

// A register access tried once, or twice under kRetry, and counted; one that still fails stops
// the firmware under kStopOnFailure (at `line`, the access's own site) or is counted an error.
template <class Access>
SNXStatus counted(uint32_t options, uint32_t& count, uint32_t& errors, uint32_t line,
                  Access access) {
    const int attempts = options & I2CDevice::kRetry ? 2 : 1;
    SNXStatus status = kSNXErrorGeneral;
    for (int i = 0; i < attempts && status != kSNXSuccess; ++i)
        status = access();
    ++count;
    if (status != kSNXSuccess) {
        if (options & I2CDevice::kStopOnFailure)
            SNX_panic_with_message("i2cdevice", line, "I2C slave error");
        ++errors;
    }
    return status;
}

}  // namespace

bool I2C_valid_word_list(const uint32_t* words, uint32_t count, uint32_t capacity) {
    if (!count || !(words[0] & kStartBit) || !(words[count - 1] & kStopBit))
        return false;
    uint32_t receive = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (words[i] >> 24)
            return false;
        if (i && (words[i - 1] & kStopBit) && !(words[i] & kStartBit))
            return false;
        if (words[i] & kReadBit)
            receive += words[i] & 0xFF;
    }
    return receive <= capacity;
}

I2CController::I2CController(uint64_t base, uint32_t interrupt, uint32_t options)
    : base_(base), interrupt_(interrupt), options_(options) {}

SNXStatus I2CController::start() {
    if (!g_worker) {
        g_worker = RunLoop::create("i2c_worker", nullptr, 2048, 21);
        if (!g_worker)
            SNX_panic_with_location("I2CController", 328, 0);
    }
    for (PLX_semaphore& s : done_)
        PLX_semaphore_init(&s);
    PLX_lock_init(&lock_);
    const uint64_t mapped = PLX_vm_map_physical(base_, 0x1000);
    if (!mapped)
        return kSNXErrorNoResources;
    base_ = mapped;
    icu().attach(interrupt_, I2CController::interrupt, this);
    completion_.init(completionEvent, this);
    kick_.init(kickEvent, this);
    SNX_timer_init(&timer_);
    timer_.init(timerFired, this);
    g_worker->addSource(&completion_);
    g_worker->addSource(&kick_);
    g_worker->addSource(&timer_);
    // Once powered: the control bits, a clean status, the completion interrupt.
    const RegisterBlock regs = PLX_vm_registers(base_);
    regs.Write(kControl, kControlBase);
    regs.Write(kStatus, regs.Read(kStatus));
    regs.Write(kInterruptEnable, kComplete);
    configuration_ = regs.Read(kConfiguration);
    regs.Write(kInterruptEnable, 0);
    registerReports();
    return kSNXSuccess;
}

// "I2C traffic" with the ten counters, and "I2C Power" with the time spent off and on.
void I2CController::registerReports() {
    static constexpr struct {
        const char* name;
        uint32_t Counters::* field;
    } kCounters[] = {
        {"transCnt", &Counters::transCnt}, {"success", &Counters::success},
        {"errorCnt", &Counters::errorCnt}, {"bytesCnt", &Counters::bytesCnt},
        {"intrCnt", &Counters::intrCnt},   {"eAbort", &Counters::eAbort},
        {"eNoDev", &Counters::eNoDev},     {"eJammed", &Counters::eJammed},
        {"eTimeout", &Counters::eTimeout}, {"eOther", &Counters::eOther},
    };
    for (const auto& c : kCounters) {
        uint32_t* word = &(counters_.*c.field);
        PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(word),
                                    .name = c.name,
                                    .group = "I2C traffic",
                                    .kind = PLX_STATREPORT_SIMPLE,
                                    .value = [](void* counter, uint32_t, uint64_t*) -> uint64_t {
                                        return *static_cast<const uint32_t*>(counter);
                                    },
                                    .argument = word});
    }
    powerLog_.setStates(powerEntries_, 2);
    powerLog_.reset();
    static constexpr const char* kStates[] = {"OFF", "ON"};
    const uint64_t id = reinterpret_cast<uintptr_t>(&powerLog_);
    PLX_statreport_add_channel(
        {.id = id,
         .name = "power",
         .group = "I2C Power",
         .descriptor = 0x0100007900000000,
         .entry_count = 2,
         .kind = PLX_STATREPORT_STATES,
         .value = [](void* log, uint32_t state,
                     uint64_t* second) { return static_cast<PowerLog*>(log)->read(state, second); },
         .argument = &powerLog_});
    for (uint32_t i = 0; i < 2; ++i)
        PLX_statreport_set_state_name(id, i, kStates[i]);
}

uint32_t I2CController::allocate(uint32_t index) {
    LockGuard guard(&lock_);
    if (index == 255) {
        for (int i = kSlots - 1; i >= 0; --i)
            if (freeMask_ & (1u << i)) {
                index = static_cast<uint32_t>(i);
                break;
            }
        if (index == 255)
            return kSNXErrorNoSlot;
    }
    if (index >= kSlots)
        return kSNXErrorNoSlot;
    if (!(freeMask_ & (1u << index)))
        return kSNXErrorInternal;
    freeMask_ &= ~(1u << index);
    slots_[index] = Slot{};
    slots_[index].state = kAllocated;
    return index;
}

void I2CController::freeSlot(uint32_t index) {
    LockGuard guard(&lock_);
    slots_[index].state = kFree;
    freeMask_ |= 1u << index;
}

void I2CController::prepareSegment(Slot& s, uint32_t fromWord) {
    s.first = fromWord;
    s.nextSegment = 0;
    s.transmit = 0;
    s.segmentReceive = 0;
    s.readOnly = true;
    s.stopInLast = false;
    for (uint32_t i = fromWord; i < s.wordCount; ++i) {
        const uint32_t w = s.words[i];
        ++s.transmit;
        if (w & kReadBit)
            s.segmentReceive += w & 0xFF;
        else if (!(w & kStartBit))
            s.readOnly = false;
        if (w & kStopBit) {
            s.stopInLast = true;
            if (i + 1 < s.wordCount)
                s.nextSegment = i + 1;
            break;
        }
    }
}

void I2CController::queue(uint32_t index, uint32_t fromWord, uint64_t delay) {
    Slot& s = slots_[index];
    prepareSegment(s, fromWord);
    if (delay == 0) {
        s.state = kQueued;
        ready_ |= 1u << index;
        more_ = true;
        return;
    }
    s.start = SNX_get_current_timestamp() + delay;
    s.state = kWaiting;
    uint32_t at = pendingCount_;
    while (at > 0 && slots_[pending_[at - 1]].start > s.start) {
        pending_[at] = pending_[at - 1];
        --at;
    }
    pending_[at] = static_cast<uint8_t>(index);
    ++pendingCount_;
}

SNXStatus I2CController::execute(uint32_t slot, const uint32_t* words, uint32_t count,
                                 uint8_t* receive, uint32_t capacity) {
    if (slot >= kSlots)
        SNX_panic_with_location("I2CController", 1200, slot);
    {
        LockGuard guard(&lock_);
        Slot& s = slots_[slot];
        if (s.state != kAllocated || !words)
            return kSNXErrorGeneral;
        s.words = words;
        s.wordCount = count;
        s.receive = receive;
        s.expected = capacity;
        s.received = 0;
        s.repeat = 0;
        s.continues = false;
        s.cancel = false;
        s.timedOut = false;
        queue(slot, 0, 0);
    }
    kick_.signal();
    PLX_semaphore_wait(&done_[slot]);
    LockGuard guard(&lock_);
    return slots_[slot].result;
}

void I2CController::powerOn() {
    if (powered_)
        return;
    powered_ = true;
    PLX_power_hold(true);
    powerLog_.setState(1);
}

void I2CController::powerOff() {
    if (!powered_)
        return;
    powered_ = false;
    PLX_power_hold(false);
    powerLog_.setState(0);
}

void I2CController::setPower(bool on) {
    LockGuard guard(&lock_);
    if (on)
        powerOn();
    else if (!busy_)
        powerOff();
}

void I2CController::kick() {
    LockGuard guard(&lock_);
    if (busy_)
        return;
    SNX_timer_cancel(&timer_);
    const uint64_t now = SNX_get_current_timestamp();
    while (pendingCount_ && slots_[pending_[0]].start <= now) {
        const uint32_t index = pending_[0];
        std::memmove(pending_, pending_ + 1, --pendingCount_);
        slots_[index].state = kQueued;
        ready_ |= 1u << index;
    }
    const RegisterBlock regs = PLX_vm_registers(base_);
    while (ready_) {
        const uint32_t index = static_cast<uint32_t>(__builtin_ctz(ready_));
        ready_ &= ~(1u << index);
        Slot& s = slots_[index];
        busy_ = true;
        current_ = index;
        s.state = kOnBus;
        if (!s.continues && s.onStart)
            s.onStart(s.startArgument);
        if (s.cancel || !s.wordCount) {
            s.result = s.cancel && s.wordCount ? kSNXErrorAborted : kSNXSuccess;
            busy_ = false;
            endSlot(index);
            continue;
        }
        powerOn();
        regs.Write(kStatus, kComplete);
        for (uint32_t i = 0; i < s.transmit; ++i)
            regs.Write(kCommand, s.words[s.first + i]);
        regs.Write(kConfiguration, (configuration_ & ~0xFF00u) | (s.segmentReceive & 0xFF) << 8);
        const uint32_t enables =
            s.readOnly ? kComplete : enableBase_ | (s.stopInLast ? 0x100000 : 0x10000);
        regs.Write(kInterruptEnable, enables);
        icu().set_enabled(interrupt_, true);
        timer_.interval = kTimeoutUs;
        timer_.periodic = 0;
        SNX_timer_start(&timer_);
        return;
    }
    if (pendingCount_) {
        timer_.interval = slots_[pending_[0]].start - now;
        timer_.periodic = 0;
        SNX_timer_start(&timer_);
    }
    powerOff();
}

void I2CController::interrupt(void* argument) {
    auto* self = static_cast<I2CController*>(argument);
    const RegisterBlock regs = PLX_vm_registers(self->base_);
    ++self->counters_.intrCnt;
    self->interruptTime_ = SNX_get_current_timestamp();
    const uint32_t status = regs.Read(kStatus);
    regs.Write(kStatus, status);
    const uint32_t levels = regs.Read(kCounts);
    if (!self->busy_) {
        SNX_tollgate("I2CController", 617, kSNXErrorInternal);
        regs.Write(kInterruptEnable, 0);
        return;
    }
    Slot& s = self->slots_[self->current_];
    if (s.state != kOnBus)
        SNX_panic_with_location("I2CController", 623, s.state);
    const uint32_t transmitLeft = regs.Read(kTransmitLevel, kTransmitWords);
    const bool finished = (status & kErrors) ||
                          (transmitLeft == 0 && kReceiveLevel.Get(levels) == s.segmentReceive) ||
                          s.readOnly || (s.stopInLast && (status & kComplete));
    if (!finished) {
        self->kick_.signal();
        return;
    }
    s.lastStatus = status;
    s.lastLevels = levels | transmitLeft << 24;
    regs.Write(kInterruptEnable, 0);
    icu().set_enabled(self->interrupt_, false);
    self->completion_.signal();
}

void I2CController::timerFired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<I2CController*>(argument);
    if (!self->busy_) {
        self->kick();
        return;
    }
    const RegisterBlock regs = PLX_vm_registers(self->base_);
    icu().set_enabled(self->interrupt_, false);
    Slot& s = self->slots_[self->current_];
    s.timedOut = true;
    s.lastStatus = regs.Read(kStatus);
    s.lastLevels = regs.Read(kCounts) | regs.Read(kTransmitLevel, kTransmitWords) << 24;
    self->complete();
}

uint32_t I2CController::kickEvent(void* argument) {
    static_cast<I2CController*>(argument)->kick();
    return 0;
}

uint32_t I2CController::completionEvent(void* argument) {
    static_cast<I2CController*>(argument)->complete();
    return 0;
}

void I2CController::endSlot(uint32_t index) {
    Slot& s = slots_[index];
    s.state = s.cancel ? kEnded : kAllocated;
    s.end = SNX_get_current_timestamp();
    if (s.onComplete)
        s.onComplete(s.completeArgument, s.result);
    if (!s.cancel && s.repeat) {
        s.state = kWaiting;
        s.start = s.end + s.repeat;
    }
    if (s.result == kSNXSuccess) {
        ++counters_.transCnt;
        ++counters_.success;
    } else {
        ++counters_.errorCnt;
        if (s.result == kSNXErrorAborted)
            ++counters_.eAbort;
    }
    PLX_semaphore_signal(&done_[index]);
}

void I2CController::complete() {
    {
        LockGuard guard(&lock_);
        Slot& s = slots_[current_];
        if (!busy_ || s.state != kOnBus)
            SNX_panic_with_location("I2CController", 704, s.state);
        SNX_timer_cancel(&timer_);
        lastCompletion_ = s.timedOut ? SNX_get_current_timestamp() : interruptTime_;
        const RegisterBlock regs = PLX_vm_registers(base_);
        const uint32_t status = s.lastStatus;
        const uint32_t receivedLevel = static_cast<uint32_t>(kReceiveLevel.Get(s.lastLevels));
        const uint32_t transmitLeft = s.lastLevels >> 24;
        SNXStatus result = kSNXSuccess;
        if (status & kNoDevice) {
            result = kSNXErrorAbsent;
            ++counters_.eNoDev;
        } else if (status & kJammed) {
            result = kSNXErrorIO;
            ++counters_.eJammed;
        } else if (status & kErrors) {
            result = kSNXErrorDevice;
            ++counters_.eOther;
        } else if (transmitLeft || receivedLevel != s.segmentReceive) {
            result = kSNXErrorInternal;
        }
        if (result != kSNXSuccess) {
            regs.Set(kControl, kFlush);
            regs.Write(kStatus, regs.Read(kStatus));
        }
        if (s.timedOut && result == kSNXSuccess) {
            ++counters_.eTimeout;
            if (options_ & 1)
                PLX_abort("unexpected i2c timeout");
        }
        if (result == kSNXSuccess) {
            counters_.bytesCnt += s.segmentReceive;
            for (uint32_t i = 0; i < s.segmentReceive; ++i) {
                const uint8_t byte = static_cast<uint8_t>(regs.Read(kReceive));
                if (s.received < s.expected && s.receive)
                    s.receive[s.received] = byte;
                ++s.received;
            }
        }
        s.result = result;
        if (result == kSNXSuccess && s.nextSegment && !s.cancel) {
            s.continues = true;
            queue(current_, s.nextSegment, 0);
            busy_ = false;
        } else {
            busy_ = false;
            endSlot(current_);
        }
    }
    if (more_) {
        more_ = false;
        kick();
    }
}

// Devices.

I2CDevice::I2CDevice(I2CController* controller, uint16_t address8, uint32_t options)
    : controller_(controller), address_(address8), options_(options) {
    PLX_lock_init(&lock_);
}

SNXStatus I2CDevice::open() {
    if (!controller_)
        return kSNXErrorAbsent;
    if (slot_ == 255)
        return kSNXSuccess;
    return controller_->allocate(slot_) < I2CController::kSlots ? kSNXSuccess : kSNXErrorAbsent;
}

SNXStatus I2CDevice::read(uint32_t reg, void* buffer, uint32_t length) {
    LockGuard guard(&lock_);
    return counted(options_, stats_.reads, stats_.readErrors, 190,
                   [&] { return readRegister(reg, buffer, length); });
}

SNXStatus I2CDevice::write(uint32_t reg, const void* data, uint32_t length) {
    LockGuard guard(&lock_);
    return counted(options_, stats_.writes, stats_.writeErrors, 210,
                   [&] { return writeRegister(reg, data, length); });
}

SNXStatus I2CDevice::readRegister(uint32_t reg, void* buffer, uint32_t length) {
    if (length > I2CController::kMaxTransfer)
        return kSNXErrorBadArgument;
    uint8_t out[2];
    const uint32_t n = registerBytes(options_, reg, out);
    return transfer(out, n, buffer, length);
}

SNXStatus I2CDevice::writeRegister(uint32_t reg, const void* data, uint32_t length) {
    if (length > I2CController::kMaxTransfer)
        return kSNXErrorBadArgument;
    uint8_t out[2 + I2CController::kMaxTransfer];
    const uint32_t n = registerBytes(options_, reg, out);
    if (length)
        std::memcpy(out + n, data, length);
    return transfer(out, n + length, nullptr, 0);
}

SNXStatus I2CDevice::transfer(const void* out, uint32_t outLength, void* in, uint32_t inLength) {
    if (outLength > I2CController::kMaxTransfer + 2)
        return kSNXErrorBadArgument;
    uint32_t words[I2CController::kMaxTransfer + 6];
    uint32_t n = 0;
    const auto* bytes = static_cast<const uint8_t*>(out);
    if (outLength) {
        words[n++] = address_ | kStartBit;
        for (uint32_t i = 0; i < outLength; ++i)
            words[n++] = bytes[i] | (i + 1 == outLength && !inLength ? kStopBit : 0);
    }
    if (inLength) {
        words[n++] = address_ | 1 | kStartBit;
        words[n++] = inLength | kReadBit | kStopBit;
    }
    if (!n)
        return SNX_tollgate("i2cdevice", 314, kSNXErrorBadArgument);
    return execute(words, n, in, inLength);
}

SNXStatus I2CDevice::execute(const uint32_t* words, uint32_t count, void* in, uint32_t inLength) {
    if (inLength > I2CController::kMaxTransfer)
        return kSNXErrorBadArgument;
    if (!controller_)
        return kSNXErrorAbsent;
    uint32_t slot = slot_;
    bool taken = false;
    if (slot == 255) {
        slot = controller_->allocate(255);
        if (slot >= I2CController::kSlots)
            SNX_panic_with_location("i2cdevice", 364, slot);
        taken = true;
    }
    SNXStatus status =
        I2C_valid_word_list(words, count, inLength) ? kSNXSuccess : kSNXErrorBadArgument;
    if (status == kSNXSuccess)
        status = controller_->execute(slot, words, count, static_cast<uint8_t*>(in), inLength);
    ++stats_.transfers;
    if (status != kSNXSuccess)
        ++stats_.transferErrors;
    if (taken)
        controller_->freeSlot(slot);
    return status;
}

// The service.

bool I2CService::allowed(uint8_t bus, uint8_t address) const {
    VGLTarget* target = VGL_get_target();
    if (!target->isProtectedBus(bus))
        return true;
    if (unlocked_)
        return true;
    return present_ && bus == exceptionBus_ && address == exceptionAddress_;
}

SNXStatus I2CService::transfer(const void* data, uint32_t size, void* reply, uint32_t* replySize,
                               bool write) {
    LockGuard guard(&lock_);
    if (size < sizeof(I2CServiceRequest))
        return kSNXErrorBadArgument;
    const auto r = SNX_read<I2CServiceRequest>(data);
    if (write && size - sizeof r < r.length)
        return kSNXErrorBadArgument;
    if (!allowed(r.bus, r.address))
        return kSNXErrorAbsent;
    VGLTarget* target = VGL_get_target();
    if (!target)
        return SNX_tollgate("I2CService", 81, kSNXErrorGeneral);
    const uint8_t* payload = static_cast<const uint8_t*>(data) + sizeof r;
    SNXStatus status;
    switch (target->busKind(r.bus)) {
    case 1: {
        I2CController* controller = target->i2cController(r.bus);
        if (!controller)
            return SNX_tollgate("I2CService", 91, kSNXErrorGeneral);
        struct Device final : I2CDevice {
            using I2CDevice::I2CDevice;
        } device(controller, static_cast<uint16_t>(r.address << 1), r.options);
        device.open();
        status =
            write ? device.write(r.reg, payload, r.length) : device.read(r.reg, reply, r.length);
        break;
    }
    case 0: {
        PLX_dev* sequencer = target->sequencerDevice(r.bus - 1);
        SCMController* controller = sequencer ? target->controllerFor(sequencer) : nullptr;
        if (!controller)
            return SNX_tollgate("I2CService", 133, kSNXErrorGeneral);
        SCMTransaction transaction(r.address, 5, nullptr, 0, nullptr, 7);
        SnxIODevice device(SnxIOOptions{.addressWidth = r.options & 1 ? 2u : 1u,
                                        .bigEndian = static_cast<uint8_t>(r.options & 2 ? 0 : 1)},
                           controller, &transaction, 1);
        device.attach();
        status = write ? device.writeRegisters(r.reg, payload, r.length)
                       : device.readRegisters(r.reg, reply, r.length);
        device.release(0);
        break;
    }
    default:
        return SNX_tollgate("I2CService", 133, kSNXErrorGeneral);
    }
    if (status == kSNXSuccess && !write && replySize)
        *replySize = r.length;
    return status;
}

SNXStatus I2CService::init(RunLoop* loop) {
    PLX_lock_init(&lock_);
    VGLTarget* target = VGL_get_target();
    // A controller block that a bus sequencer runs stays the sequencer's: its interrupt carries
    // the sequencer's bus errors to the kit's bus driver.
    for (uint32_t bus = 0; bus < std::size(target->i2c); ++bus)
        if (I2CController* controller = target->i2c[bus]; controller && target->busKind(bus) != 0)
            if (const SNXStatus status = controller->start())
                return status;
    return SNXService::init(loop);
}

SNXStatus I2CService::probe(RunLoop* loop, uint32_t*) {
    loop_ = loop;
    if (exceptionAddress_ == 255)
        return kSNXSuccess;
    const I2CServiceRequest request{exceptionOptions_, exceptionBus_, exceptionAddress_,
                                    identityRegister_, 2};
    uint16_t value = 0;
    uint32_t size = 2;
    present_ = true;
    const SNXStatus status = transfer(&request, sizeof request, &value, &size, false);
    present_ = false;
    uint8_t packed[8];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("RawI2C slave presence test: %x"),
                   binlog_pack_u32(packed, value));
    present_ = status == kSNXSuccess && value == identity_;
    return kSNXSuccess;
}

SNXStatus I2CService::start(RunLoop* loop) {
    loop_ = loop;
    // The loader's configuration area: a nonzero first word lifts the protection.
    unlocked_ = static_cast<uint32_t>(VGL_boot_value(platform::FourCC("i2cU")));
    return kSNXSuccess;
}

SNXStatus I2CService::processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                     uint32_t* replySize) {
    switch (message) {
    case 32: {
        // The controller moves at most 64 bytes in one transfer; longer reads are refused
        // rather than failing on the bus.
        if (size < sizeof(I2CServiceRequest) ||
            SNX_read<I2CServiceRequest>(data).length > I2CController::kMaxTransfer)
            return kSNXErrorBadArgument;
        if (replySize && *replySize < SNX_read<I2CServiceRequest>(data).length)
            return kSNXErrorBadArgument;
        return transfer(data, size, reply, replySize, false);
    }
    case 33:
        if (replySize)
            *replySize = 0;
        return transfer(data, size, nullptr, nullptr, true);
    case 0:
        if (replySize)
            *replySize = 0;
        return kSNXSuccess;
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}
