// Bus-sequencer programs: compiling steps, loading and running them, reading the results.

#include "sensorhub/framework/bus/SCM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/devices/vm.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/semaphore.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr uint32_t kTimeoutUs = 50000;
constexpr uint32_t kLimit = 0x10000;
constexpr uint32_t kTicksPerUs = 24;
constexpr uint32_t kClockHz = 24000000;

const plx_scm_methods& methods(plx_dev_scm* device) {
    return device->table();
}

[[noreturn]] void fail(uint32_t line, uint64_t value) {
    SNX_panic_with_location("SCMController", line, value);
}

void check(PLX_status status, uint32_t line) {
    if (status & 0x80000000)
        fail(line, status);
}

uint32_t line_size() {
    const uint32_t l = PLX_cache_get_line_size();
    return l ? l : 64;
}

uint32_t round_up(uint32_t value, uint32_t to) {
    return (value + to - 1) / to * to;
}

uint64_t physical_of(const void* pointer) {
    uint64_t physical = 0;
    PLX_vm_virt_to_phys(pointer, &physical);
    return physical;
}

// Element `i` of a step's data as bytes of `width`, little-endian in memory.
uint32_t element(const uint8_t* bytes, uint32_t i, uint32_t width) {
    uint32_t v = 0;
    std::memcpy(&v, bytes + i * width, width);
    return v;
}

uint32_t swap(uint32_t v, uint32_t width) {
    if (width == 2)
        return __builtin_bswap16(static_cast<uint16_t>(v));
    if (width == 4)
        return __builtin_bswap32(v);
    return v;
}

void store(void* output, uint32_t& at, uint32_t value, uint32_t width) {
    std::memcpy(static_cast<uint8_t*>(output) + at, &value, width);
    at += width;
}

int status_index(PLX_status status) {
    constexpr PLX_status kCounted[10] = {0x80000001, 0x80000002, 0x80000006, 0x80000007,
                                         0x8000000a, 0x8000000b, 0x8000000c, 0x8000000e,
                                         0x8000000f, 0x80000011};
    for (int i = 0; i < 10; ++i)
        if (kCounted[i] == status)
            return i;
    return 10;
}

struct ExecuteTimer {
    _plx_timer_call timer;
    SCMTransaction* transaction;
};

void execute_timeout(void* argument) {
    auto* t = static_cast<ExecuteTimer*>(argument)->transaction;
    t->status = PLX_TIMED_OUT;
    if (t->waiter)
        PLX_semaphore_signal(t->waiter);
}

}  // namespace

const PLX_scm_channel_parameters kScmDefaultParameters = [] {
    PLX_scm_channel_parameters p{};
    p.timestamped = 1;
    p.targets[0] = {{0, 0}, 0, 0, {1, 2}};
    p.spi = {.mode = 2,
             .lanes = 1,
             .clock = 1,
             .divider = 4000000,
             .option_a = 0,
             .option_b = 0,
             .word_size = 32,
             .flag_a = 0,
             .flag_b = 0,
             .flag_c = 0,
             .reserved = 0,
             .delay_a_us = 10000,
             .delay_b_us = 10000};
    return p;
}();

const PLX_scm_channel_parameters kScmRadioParameters = [] {
    PLX_scm_channel_parameters p = kScmDefaultParameters;
    p.timestamped = 0;
    p.trigger_enable = 1;
    p.own_trigger_value = 254;
    return p;
}();

SNXStatus SnxIO_translate(PLX_status status) {
    switch (status) {
    case PLX_OK:
        return kSNXSuccess;
    case 0x80000001:
        return kSNXErrorBadArgument;
    case 0x80000002:
        return kSNXErrorNoDevice;
    case 0x80000006:
        return kSNXErrorBusy;
    case 0x80000007:
        return kSNXErrorNotReady;
    case 0x8000000a:
        return kSNXErrorDevice;
    case 0x8000000b:
        return kSNXErrorUnsupported;
    case 0x8000000c:
        return kSNXErrorNoService;
    case 0x8000000e:
        return kSNXErrorOverrun;
    case 0x8000000f:
        return kSNXErrorTimeout;
    case 0x80000011:
        return kSNXErrorAborted;
    default:
        return kSNXErrorGeneral;
    }
}

// Controller.

uint32_t SCMController::recordEvent(plx_dev_scm*, uint32_t channel, void* argument, uint32_t kind,
                                    PLX_status status, uint64_t detail) {
    auto* self = static_cast<SCMController*>(argument);
    Event& e = self->history[self->historyIndex];
    e = {PLX_timebase_get_time(), kind, channel, detail ? detail : status};
    self->historyIndex = (self->historyIndex + 1) % kHistory;
    ++self->eventCount;
    return 1;
}

void SCMController::recordError(SCMTransaction* t, PLX_status status) {
    if (!(status & 0x90000000))
        return;
    if (t->errorCount < 255)
        ++t->errorCount;
    uint8_t& counter = t->errorsByStatus[status_index(status)];
    if (counter < 255)
        ++counter;
    SCMTransaction::Snapshot& s = t->snapshots[t->snapshotIndex];
    std::memset(s.program, 0, sizeof s.program);
    if (t->programBuffer)
        std::memcpy(s.program, t->programBuffer, std::min<uint32_t>(16, t->programWords * 4));
    s.time = SNX_get_current_timestamp();
    t->snapshotIndex ^= 1;
}

void SCMController::setup(SCMTransaction* t, const PLX_scm_channel_parameters& p) {
    check(PLX_scm_channel_setup(device, t->channel, p), __LINE__);
    if (!interruptAttached) {
        PLX_scm_attach_interrupt(device, recordEvent, this);
        interruptAttached = 1;
    }
}

void SPISCMController::configureDefault(SCMTransaction* t, const SPIConfiguration* spi) {
    PLX_scm_channel_parameters p = kScmDefaultParameters;
    if (spi) {
        if (spi->mode >= 4)
            PLX_abort("Invalid spi mode");
        p.spi.divider = spi->clock;
        p.spi.option_a = spi->mode >> 1;
        p.spi.option_b = spi->mode & 1;
        p.spi.word_size = spi->bitsPerWord;
        p.spi.flag_a = spi->option == 0 ? 1 : 0;
    }
    configureChannel(t, &p);
}

void SPISCMController::configureChannel(SCMTransaction* t, const PLX_scm_channel_parameters* p) {
    PLX_scm_channel_parameters copy = *p;
    copy.targets[0].chip_select = t->busAddress;
    t->bytesPerWord = static_cast<uint8_t>(copy.spi.word_size / 8);
    t->bytesPerElement = t->bytesPerWord;
    setup(t, copy);
}

void I2CSCMController::configureDefault(SCMTransaction* t, const SPIConfiguration*) {
    configureChannel(t, nullptr);
}

void I2CSCMController::configureChannel(SCMTransaction* t, const PLX_scm_channel_parameters*) {
    PLX_scm_channel_parameters p{};
    p.timestamped = 1;
    t->bytesPerWord = 4;
    t->bytesPerElement = static_cast<uint8_t>(
        t->device && t->device->options.elementWidth ? t->device->options.elementWidth : 1);
    setup(t, p);
}

void SCMController::disarmTrigger(SCMTransaction* t) {
    if (t->gpio) {
        check(methods(device).triggered(device, t->channel, false, false), __LINE__);
        t->gpio->methods_as<plx_gpio_methods>().configure(t->gpio, t->pin, 0x80B, nullptr);
    }
    release(t);
}

void SCMController::armTrigger(SCMTransaction* t, uint32_t polarity) {
    check(methods(device).triggered(device, t->channel, true, polarity != 0), __LINE__);
    t->periodOrPolarity = polarity;
    if (t->gpio)
        t->gpio->methods_as<plx_gpio_methods>().configure(t->gpio, t->pin,
                                                          t->pinConfiguration | 0x800, nullptr);
}

void SCMController::setBuffers(SCMTransaction* t, uint32_t* program, uint32_t programCapacity,
                               uint32_t* ring, uint32_t ringCapacity) {
    if (t->ownsProgram)
        PLX_free(t->programBuffer);
    if (t->ownsRing)
        PLX_free(t->ringBuffer);
    t->ownsProgram = t->ownsRing = false;
    t->programBuffer = program;
    t->programCapacity = program ? programCapacity : 0;
    t->ringBuffer = ring;
    t->ringCapacity = ring ? ringCapacity : 0;
}

void SCMController::onDone(plx_dev_scm*, uint32_t, void* argument) {
    auto* t = static_cast<SCMTransaction*>(argument);
    if (t->waiter) {
        t->status = PLX_OK;
        PLX_semaphore_signal(t->waiter);
        return;
    }
    if (t->callback)
        t->callback(t->callbackArgument);
}

void SCMController::onBusError(plx_dev_scm*, uint32_t, void* argument) {
    auto* t = static_cast<SCMTransaction*>(argument);
    t->errorPending = 1;
    t->status = PLX_WAIT_ABORTED;
    if (t->waiter) {
        PLX_semaphore_signal(t->waiter);
        return;
    }
    if (t->callback)
        t->callback(t->callbackArgument);
}

void I2CSCMController::setBusErrorHandler(SCMTransaction* t, bool install) {
    check(methods(device).attach(device, t->channel, 2, 0, install ? onBusError : nullptr,
                                 install ? t : nullptr),
          __LINE__);
}

void SCMController::dumpSequence(const SCMTransaction* t, ScmSteps steps) {
    const char* name = "DumpSequence";
    const uint32_t bits = 8 * t->device->options.addressWidth;
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        switch (s.kind) {
        case ScmStep::kRead:
            SNX_log(1, "SCMController", __LINE__, "%s: Read      [%02x]", name, s.length);
            break;
        case ScmStep::kWrite:
            SNX_log(1, "SCMController", __LINE__, "%s: Write     [%02x] %02x...", name, s.length,
                    s.length ? s.bytes()[0] : 0);
            break;
        case ScmStep::kReadAddress:
            SNX_log(1, "SCMController", __LINE__, "%s: ReadReg%02u [%02x]", name, bits,
                    s.address());
            break;
        case ScmStep::kWriteAddress:
            SNX_log(1, "SCMController", __LINE__, "%s: WriteReg%02u[%02x]", name, bits,
                    s.address());
            break;
        default:
            break;
        }
    }
}

void SCMController::loadProgram(SCMTransaction* t, ScmSteps steps, uint32_t runs,
                                uint32_t entriesPerInterrupt, ScmCallback) {
    if (t->device && (t->device->options.debug & 1))
        dumpSequence(t, steps);
    // A channel that a bus error froze is set up again before it runs.
    if (plx_scm_channel* ch = device->channels ? device->channels[t->channel] : nullptr;
        ch && (ch->flags & plx_scm_channel::kFrozen))
        configureDefault(t, nullptr);
    const uint32_t l = line_size();
    const uint32_t words = programWords(t, steps);
    const uint32_t programBytes = round_up(words * 4, l);
    if (programBytes >= kLimit)
        fail(__LINE__, programBytes);
    if (t->programBuffer && !t->ownsProgram) {
        if (t->programCapacity < programBytes)
            fail(__LINE__, programBytes);
    } else {
        if (t->ownsProgram)
            PLX_free(t->programBuffer);
        t->programBuffer =
            static_cast<uint32_t*>(PLX_aligned_alloc(l, programBytes ? programBytes : l));
        if (!t->programBuffer)
            fail(__LINE__, programBytes);
        t->ownsProgram = true;
    }
    std::memset(t->programBuffer, 0xCC, programBytes);
    t->programWords = buildProgram(t, steps, t->programBuffer, programBytes / 4);
    PLX_cache_clean(t->programBuffer, programBytes);
    check(methods(device).set_program(device, t->channel, physical_of(t->programBuffer),
                                      t->programWords, 0, 0),
          __LINE__);

    const uint32_t results = resultWordsPerRun(t, steps);
    const uint32_t ringBytes = (results * 4 + 8) * runs;
    if (ringBytes >= kLimit)
        fail(__LINE__, ringBytes);
    const uint32_t rounded = round_up(ringBytes, l);
    if (t->ringBuffer && !t->ownsRing) {
        if (t->ringCapacity < rounded)
            fail(__LINE__, rounded);
    } else {
        if (t->ownsRing)
            PLX_free(t->ringBuffer);
        t->ringBuffer = static_cast<uint32_t*>(PLX_aligned_alloc(l, rounded));
        if (!t->ringBuffer)
            fail(__LINE__, rounded);
        t->ownsRing = true;
    }
    std::memset(t->ringBuffer, 0xCC, rounded);
    PLX_cache_clean(t->ringBuffer, rounded);
    check(methods(device).set_ring(device, t->channel, t->ringBuffer, ringBytes / 4, results, runs),
          __LINE__);
    t->resultWordsPerRun = results;
    t->runs = runs;
    t->resultBytes = t->programWords * 4;
    t->entriesPerInterrupt = entriesPerInterrupt;
    check(methods(device).attach(device, t->channel, 0, entriesPerInterrupt, onDone, t), __LINE__);
}

void SCMController::startOnce(SCMTransaction* t, ScmCallback done, void* argument, ScmSteps steps) {
    t->callback = done;
    t->callbackArgument = argument;
    setBusErrorHandler(t, true);
    loadProgram(t, steps, 1, 1, done);
    t->mode = SCMTransaction::kSingle;
    enable(t, true);
}

void SCMController::startTriggered(SCMTransaction* t, ScmCallback callback, void* argument,
                                   ScmSteps steps, uint32_t entriesPerInterrupt, uint32_t runs,
                                   uint32_t polarity) {
    t->callback = callback;
    t->callbackArgument = argument;
    setBusErrorHandler(t, true);
    loadProgram(t, steps, runs, entriesPerInterrupt, callback);
    t->running = 1;
    t->mode = SCMTransaction::kTriggered;
    t->periodOrPolarity = polarity;
    // The program and the ring are loaded already: the kit's channel start would load its own
    // (none) in their place, so the trigger and the run are set here directly.
    check(methods(device).triggered(device, t->channel, true, polarity != 0), __LINE__);
    if (!t->errorPending)
        check(methods(device).run(device, t->channel, true), __LINE__);
}

void SCMController::startPeriodic(SCMTransaction* t, ScmCallback callback, void* argument,
                                  ScmSteps steps, uint32_t runs, uint32_t entriesPerInterrupt,
                                  uint32_t periodUs, bool firstRun) {
    t->callback = callback;
    t->callbackArgument = argument;
    setBusErrorHandler(t, true);
    loadProgram(t, steps, runs, firstRun ? 1 : entriesPerInterrupt, callback);
    t->mode = firstRun ? SCMTransaction::kPeriodicFirstRun : SCMTransaction::kPeriodic;
    t->periodOrPolarity = periodUs;
    if (plx_scm_channel* ch = device->channels[t->channel]) {
        if (firstRun)
            ch->flags |= plx_scm_channel::kRestartPhase;
        else
            ch->flags &= ~plx_scm_channel::kRestartPhase;
    }
    const uint64_t ticks = uint64_t{kClockHz} * periodUs / 1000000 - 1;
    check(methods(device).period(device, t->channel, true, static_cast<uint32_t>(ticks)), __LINE__);
    enable(t, true);
}

void SCMController::kick(SCMTransaction* t) {
    check(methods(device).single_run(device, t->channel), __LINE__);
}

void SCMController::enable(SCMTransaction* t, bool on) {
    t->running = on;
    if (on && t->errorPending)
        return;
    check(methods(device).run(device, t->channel, on), __LINE__);
}

uint32_t SCMController::resultBytes(ScmSteps steps, uint32_t runs, bool withTime) const {
    auto* self = const_cast<SCMController*>(this);
    SCMTransaction scratch;
    return (withTime ? runs * 8 : 0) + self->resultWordsPerRun(&scratch, steps) * runs * 4;
}

uint32_t SCMController::readResults(SCMTransaction* t, ScmSteps steps, void* output, uint32_t,
                                    uint64_t* time) {
    ++t->resultReads;
    if (!methods(device).samples_available(device, t->channel))
        return 0;
    plx_scm_channel* ch = device->channels[t->channel];
    const uint32_t elements = ch->elements_per_sample;
    const uint32_t size = ch->element_width / 8 ? ch->element_width / 8 : 1;
    // The entry as the kit unpacks it, then as one result word per bus word again. Nearly 6 KiB:
    // more than the stack of a driver's run loop, so one copy serves every reader in turn.
    static uint32_t scratch[2 + 720];
    static uint8_t bytes[720 * 4];
    static PLX_lock scratchLock;
    if (elements > 720)
        fail(__LINE__, elements);
    LockGuard serialised(&scratchLock);
    uint64_t stamp = 0;
    const PLX_status status = PLX_scm_channel_read(device, t->channel, bytes, &stamp);
    if (status != PLX_OK && status != PLX_OK_WITH_OVERFLOW)
        return 0;
    scratch[0] = static_cast<uint32_t>(stamp >> 32);
    scratch[1] = static_cast<uint32_t>(stamp);
    for (uint32_t i = 0; i < elements; ++i)
        scratch[2 + i] = element(bytes, i, size);
    std::memcpy(t->lastEntry, scratch, std::min<uint32_t>(sizeof t->lastEntry, (2 + elements) * 4));
    if (time)
        *time = stamp / kTicksPerUs;
    decodeResults(t, steps, scratch, output);
    return 1;
}

void SCMController::flush(SCMTransaction* t) {
    uint32_t samples = 0;
    if (device->channels && device->channels[t->channel] && device->channels[t->channel]->ring)
        methods(device).flush(device, t->channel, &samples);
}

// The bus error reset the sequencer and forgot every channel's program, ring, period and
// trigger: the channel gets them back from the transaction, which keeps them.
void SCMController::reload(SCMTransaction* t) {
    configureDefault(t, nullptr);
    if (t->programBuffer && t->programWords)
        check(methods(device).set_program(device, t->channel, physical_of(t->programBuffer),
                                          t->programWords, 0, 0),
              __LINE__);
    if (t->ringBuffer && t->runs)
        check(methods(device).set_ring(device, t->channel, t->ringBuffer,
                                       (t->resultWordsPerRun * 4 + 8) * t->runs / 4,
                                       t->resultWordsPerRun, t->runs),
              __LINE__);
    if (t->mode == SCMTransaction::kPeriodic || t->mode == SCMTransaction::kPeriodicFirstRun) {
        const uint64_t ticks = uint64_t{kClockHz} * t->periodOrPolarity / 1000000 - 1;
        check(methods(device).period(device, t->channel, true, static_cast<uint32_t>(ticks)),
              __LINE__);
    } else if (t->mode == SCMTransaction::kTriggered) {
        check(methods(device).triggered(device, t->channel, true, t->periodOrPolarity != 0),
              __LINE__);
    }
}

// A chip whose ready line is held until its data is read gives no new edge when the read that
// the bus error cut short was its own.
bool SCMController::triggerHeld(const SCMTransaction* t) const {
    if (t->mode != SCMTransaction::kTriggered || !t->gpio)
        return false;
    uint8_t level = 0;
    if (t->gpio->methods_as<plx_gpio_methods>().get_input(t->gpio, t->pin, &level) != PLX_OK)
        return false;
    return (level != 0) == (t->periodOrPolarity != 0);
}

void SCMController::recover(SCMTransaction* t) {
    CriticalSection masked;
    if (t->errorPending) {
        SCMTransaction::Recovery& r = t->recoveries[t->recoveryIndex];
        r.start = SNX_get_current_timestamp();
        t->errorPending = 0;
        if (device->channels[t->channel]->flags & plx_scm_channel::kFrozen)
            reload(t);
        flush(t);
        if (t->running) {
            methods(device).run(device, t->channel, true);
            if (triggerHeld(t))
                kick(t);
        }
        r.end = SNX_get_current_timestamp();
        t->recoveryIndex ^= 1;
    }
    methods(device).attach(device, t->channel, 0, t->entriesPerInterrupt, onDone, t);
}

void SCMController::stop(SCMTransaction* t) {
    t->running = 0;
    while (methods(device).samples_available(device, t->channel))
        methods(device).consume(device, t->channel, 1);
    PLX_scm_channel_stop(device, t->channel);
    setBusErrorHandler(t, false);
    t->mode = SCMTransaction::kIdle;
}

void SCMController::release(SCMTransaction* t) {
    methods(device).release(device, t->channel);
}

PLX_status SCMController::execute(SCMTransaction* t, ScmSteps steps, void* result, uint32_t bytes) {
    if (!t->device)
        return PLX_BAD_ARGUMENT;
    LockGuard serialised(&executeLock);
    PLX_semaphore done;
    PLX_semaphore_init(&done);
    t->status = PLX_OK;
    t->waiter = &done;
    startOnce(t, nullptr, nullptr, steps);
    {
        CriticalSection masked;
        if (!(t->status & 0x80000000))
            kick(t);
    }
    ExecuteTimer timer{{.callback = execute_timeout, .argument = &timer}, t};
    PLX_timer_call_after(&timer.timer, kTimeoutUs);
    PLX_semaphore_wait(&done);
    PLX_timer_cancel(&timer.timer);
    PLX_status status = t->status;
    t->waiter = nullptr;
    if (status == PLX_TIMED_OUT && resetOnTimeout)
        PLX_dev_control(device, PLX_DEV_RESET, 1);
    if (status == PLX_OK) {
        if (result && !readResults(t, steps, result, bytes, nullptr))
            std::memset(result, 0, bytes);
    } else {
        recordError(t, status);
        if (result)
            std::memset(result, 0, bytes);
    }
    stop(t);
    setBuffers(t, nullptr, 0, nullptr, 0);
    t->errorPending = 0;
    PLX_semaphore_destroy(&done);
    return status;
}

// SPI.

uint32_t SPISCMController::programWords(SCMTransaction* t, ScmSteps steps) {
    return resultWordsPerRun(t, steps);
}

uint32_t SPISCMController::resultWordsPerRun(SCMTransaction* t, ScmSteps steps) {
    const uint32_t bpw = t->bytesPerWord ? t->bytesPerWord : 1;
    uint32_t n = 0;
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        if (s.kind == ScmStep::kRead || s.kind == ScmStep::kWrite)
            n += (s.length + bpw - 1) / bpw;
        else if (s.kind == ScmStep::kReadAddress || s.kind == ScmStep::kWriteAddress)
            n += 1;
        else if (s.kind > ScmStep::kCommand)
            fail(__LINE__, s.kind);
    }
    return n;
}

uint32_t SPISCMController::buildProgram(SCMTransaction* t, ScmSteps steps, uint32_t* words,
                                        uint32_t capacity) {
    const SnxIOOptions& o = t->device->options;
    const uint32_t bpw = t->bytesPerWord ? t->bytesPerWord : 1;
    uint32_t n = 0;
    auto need = [&](uint32_t count) {
        if (n + count > capacity)
            fail(__LINE__, n + count);
    };
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        switch (s.kind) {
        case ScmStep::kRead: {
            const uint32_t count = s.length / bpw;
            need(count);
            for (uint32_t k = 0; k < count; ++k)
                words[n++] = o.readFillZero ? 0 : (bpw == 4 ? 0xFFFFFFFF : (1u << (8 * bpw)) - 1);
            break;
        }
        case ScmStep::kWrite: {
            const uint32_t count = s.length / bpw;
            need(count);
            for (uint32_t k = 0; k < count; ++k)
                words[n++] = element(s.bytes(), k, bpw);
            break;
        }
        case ScmStep::kReadAddress:
            need(1);
            words[n++] = o.readBits | s.address();
            break;
        case ScmStep::kWriteAddress:
            need(1);
            words[n++] = (o.writeMask & s.address()) | o.writeBits;
            break;
        default:
            if (s.kind > ScmStep::kCommand)
                fail(__LINE__, s.kind);
            break;
        }
    }
    return n;
}

void SPISCMController::decodeResults(SCMTransaction* t, ScmSteps steps, const uint32_t* words,
                                     void* output) {
    const uint32_t width = t->bytesPerElement ? t->bytesPerElement : 1;
    uint32_t at = 2;
    uint32_t out = 0;
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        if (s.kind == ScmStep::kReadAddress || s.kind == ScmStep::kWriteAddress) {
            ++at;
        } else if (s.kind == ScmStep::kWrite) {
            at += s.length / width;
        } else if (s.kind == ScmStep::kRead) {
            for (uint32_t k = 0; k < s.length / width; ++k)
                store(output, out, words[at++], width);
        }
    }
}

// I2C.

uint32_t I2CSCMController::programWords(SCMTransaction* t, ScmSteps steps) {
    const uint32_t aw = t->device ? t->device->options.addressWidth : 1;
    bool wrote = true;
    uint32_t n = 0;
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        switch (s.kind) {
        case ScmStep::kReadAddress:
        case ScmStep::kWriteAddress:
            n += aw + 1;
            wrote = true;
            break;
        case ScmStep::kRead:
            n += wrote ? 2 : 1;
            wrote = false;
            break;
        case ScmStep::kWrite:
            n += s.length + ((i == 0 || !wrote) ? 1 : 0);
            wrote = true;
            break;
        default:
            if (s.kind > ScmStep::kCommand)
                fail(__LINE__, s.kind);
            break;
        }
    }
    return n;
}

uint32_t I2CSCMController::resultWordsPerRun(SCMTransaction*, ScmSteps steps) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < steps.count; ++i)
        if (steps.steps[i].kind == ScmStep::kRead)
            n += steps.steps[i].length;
    return n;
}

uint32_t I2CSCMController::buildProgram(SCMTransaction* t, ScmSteps steps, uint32_t* words,
                                        uint32_t capacity) {
    const SnxIOOptions& o = t->device->options;
    const uint32_t a = t->busAddress;
    const uint32_t width = o.elementWidth ? o.elementWidth : 1;
    uint32_t n = 0;
    bool wrote = true;
    auto push = [&](uint32_t word) {
        if (n >= capacity)
            fail(__LINE__, n);
        words[n++] = word;
    };
    auto stopPrevious = [&] {
        if (n)
            words[n - 1] |= kI2cStop;
    };
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        switch (s.kind) {
        case ScmStep::kRead:
            if (wrote)
                push(kI2cStart | (a << 1) | 1);
            push(kI2cRead | (s.length & 0xFF));
            wrote = false;
            break;
        case ScmStep::kWrite: {
            if (i == 0 || !wrote) {
                stopPrevious();
                push(kI2cStart | (a << 1));
            }
            const uint8_t* bytes = s.bytes();
            if (width == 1 || s.length == 1) {
                for (uint32_t k = 0; k < s.length; ++k)
                    push(bytes[k]);
            } else {
                for (uint32_t k = 0; k + width <= s.length; k += width) {
                    uint8_t group[4];
                    std::memcpy(group, bytes + k, width);
                    if (o.bigEndian)
                        std::reverse(group, group + width);
                    for (uint32_t b = 0; b < width; ++b)
                        push(group[b]);
                }
            }
            wrote = true;
            break;
        }
        case ScmStep::kReadAddress:
        case ScmStep::kWriteAddress: {
            stopPrevious();
            push(kI2cStart | (a << 1));
            const uint32_t value = s.kind == ScmStep::kReadAddress
                                       ? o.readBits | s.address()
                                       : (o.writeMask & s.address()) | o.writeBits;
            for (uint32_t b = 0; b < o.addressWidth; ++b) {
                const uint32_t shift = o.bigEndian ? 8 * (o.addressWidth - 1 - b) : 8 * b;
                push((value >> shift) & 0xFF);
            }
            wrote = true;
            break;
        }
        default:
            if (s.kind > ScmStep::kCommand)
                fail(__LINE__, s.kind);
            break;
        }
    }
    if (n)
        words[n - 1] |= kI2cStop;
    if (o.debug & 2) {
        SNX_log(1, "SMBDevice", __LINE__, "+---------------------\\");
        for (uint32_t i = 0; i < n; ++i)
            SNX_log(1, "SMBDevice", __LINE__, "| %08x %s%s%s | %#04x |", words[i],
                    words[i] & kI2cRead ? "R" : " ", words[i] & kI2cStop ? "P" : " ",
                    words[i] & kI2cStart ? "S" : " ", words[i] & 0xFF);
        SNX_log(1, "SMBDevice", __LINE__, "\\---------------------+");
    }
    return n;
}

void I2CSCMController::decodeResults(SCMTransaction* t, ScmSteps steps, const uint32_t* words,
                                     void* output) {
    const SnxIOOptions& o = t->device->options;
    const uint32_t width = o.elementWidth ? o.elementWidth : 1;
    uint32_t at = 2;
    uint32_t out = 0;
    for (uint32_t i = 0; i < steps.count; ++i) {
        const ScmStep& s = steps.steps[i];
        if (s.kind != ScmStep::kRead)
            continue;
        for (uint32_t k = 0; k < s.length / width; ++k) {
            uint32_t v = 0;
            for (uint32_t b = 0; b < width; ++b)
                v |= (words[at++] & 0xFF) << (8 * b);
            store(output, out, o.bigEndian ? swap(v, width) : v, width);
        }
    }
}

// Register-access devices.

SnxIODevice::SnxIODevice(const SnxIOOptions& o, SCMController* controller,
                         SCMTransaction* transactions, uint32_t count)
    : options(o), controller_(controller), transactions_(transactions), count_(count) {
    options.transferMode = 1;
    if (!options.elementWidth)
        options.elementWidth = 1;
    if (!options.writeMask)
        options.writeMask = 0xFFFFFFFF;
}

void SnxIODevice::attach() {
    transactions_[0].device = this;
    for (uint32_t i = 0; i < count_; ++i)
        transactions_[i].device = this;
    controller_->configureDefault(&transactions_[0], nullptr);
}

void SnxIODevice::configure(uint32_t index, const PLX_scm_channel_parameters* parameters) {
    controller_->configureChannel(&transactions_[index], parameters);
}

void SnxIODevice::configureDefault(uint32_t index, const SPIConfiguration* spi) {
    controller_->configureDefault(&transactions_[index], spi);
}

void SnxIODevice::startTriggered(ScmCallback callback, void* argument, ScmSteps steps,
                                 uint32_t entriesPerInterrupt, uint32_t runs, uint32_t polarity,
                                 uint32_t index) {
    controller_->startTriggered(&transactions_[index], callback, argument, steps,
                                entriesPerInterrupt, runs, polarity);
}

void SnxIODevice::startPeriodic(uint32_t index, ScmCallback callback, void* argument,
                                ScmSteps steps, uint32_t runs, uint32_t entriesPerInterrupt,
                                uint32_t periodUs) {
    controller_->startPeriodic(&transactions_[index], callback, argument, steps, runs,
                               entriesPerInterrupt, periodUs, false);
}

SNXStatus SnxIODevice::execute(ScmSteps steps, void* result, uint32_t resultBytes) {
    return SnxIO_translate(controller_->execute(&transactions_[0], steps, result, resultBytes));
}

SNXStatus SnxIODevice::readRegisters(uint32_t reg, void* buffer, uint32_t count) {
    const ScmStep steps[] = {ScmStep::readAddress(reg),
                             ScmStep::read(static_cast<uint16_t>(count))};
    return execute({steps, 2}, buffer, count);
}

SNXStatus SnxIODevice::writeRegisters(uint32_t reg, const void* buffer, uint32_t count) {
    const ScmStep steps[] = {ScmStep::writeAddress(reg),
                             ScmStep::write(buffer, static_cast<uint16_t>(count))};
    return execute({steps, count ? 2u : 1u});
}

SNXStatus SnxIODevice::commandList(const uint32_t* values, uint32_t count) {
    ScmStep steps[16];
    if (count > 16)
        return kSNXErrorBadArgument;
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] >= (1u << 24))
            return kSNXErrorUnsupported;
        steps[i] = ScmStep::command(values[i]);
    }
    return execute({steps, count}) == kSNXSuccess ? kSNXSuccess : kSNXErrorGeneral;
}

SCMSensorDevice::SCMSensorDevice(plx_dev_scm* sequencer, uint8_t address8, uint16_t commandChannel,
                                 uint16_t interruptChannel, uint16_t gpioSpecification,
                                 uint32_t optionBits)
    : SnxIODevice(SnxIOOptions{.addressWidth = optionBits & 1 ? 2u : 1u,
                               .bigEndian = static_cast<uint8_t>(optionBits & 2 ? 0 : 1)},
                  VGL_get_target()->controllerFor(sequencer), own_,
                  interruptChannel < 255 ? 2 : 1) {
    own_[0] = SCMTransaction(address8 >> 1, commandChannel, nullptr, 0, this, 7);
    own_[1] = SCMTransaction(address8 >> 1, interruptChannel,
                             SNX_gpio_controller_for_pin(gpioSpecification),
                             SNX_gpio_pin_index(gpioSpecification), this, 7);
}

void SCMSensorDevice::addStep(uint32_t reg, uint16_t length) {
    if (readCount_ + 2 > 16)
        SNX_panic_with_location("SCMSensorDevice", __LINE__, readCount_);
    read_[readCount_++] = ScmStep::readAddress(reg);
    read_[readCount_++] = ScmStep::read(length);
}

void SCMSensorDevice::commitCommands(const StartRecord& start) {
    activeRead_ = {read_, readCount_};
    polarity_ = start.polarity;
    arm(polarity_);
    startTriggered(start.callback, start.argument, activeRead_, start.entriesPerInterrupt,
                   start.runs, start.polarity);
}

uint32_t SCMSensorDevice::readResults(void* output, uint64_t* time) {
    uint64_t us = 0;
    const uint32_t read = SnxIODevice::readResults(1, activeRead_, output, 0, &us);
    if (read && time)
        *time = us * 24;
    return read;
}

SNXStatus SCMSensorDevice::runCommands() {
    activeOnce_ = {once_, onceCount_};
    return execute(activeOnce_);
}

void SnxScm::submit(const PLX_scm_channel_parameters& parameters) {
    if (channel_ >= device_->channel_count)
        return;
    PLX_scm_channel_parameters copy = parameters;
    copy.targets[0].chip_select = chipSelect_;
    bytesPerElement_ = copy.spi.word_size / 8 ? copy.spi.word_size / 8 : 1;
    const PLX_status status = PLX_scm_channel_setup(device_, channel_, copy);
    if (status & 0x80000000)
        SNX_panic_with_location("SnxScm", __LINE__, status);
}

PLX_status SnxScm::loadProgram(const void* data, void* receive, uint32_t length) {
    const uint32_t elements = (length + bytesPerElement_ - 1) / bytesPerElement_;
    PLX_semaphore done;
    PLX_semaphore_init(&done);
    PLX_scm_waiter waiter{&done, PLX_OK};
    PLX_status status = PLX_scm_channel_configure(device_, channel_, data, elements,
                                                  receive ? elements : 0, receive ? 1 : 0);
    if (status == PLX_NO_MEMORY)
        SNX_panic_with_location("SnxScm", __LINE__, status);
    const plx_scm_methods& m = methods(device_);
    if (status == PLX_OK) {
        m.attach(device_, channel_, 0, 1, plx_scm_complete_ok, &waiter);
        m.attach(device_, channel_, 2, 0, plx_scm_complete_error, &waiter);
        // Running clears a pending single run, so the channel runs before it is kicked.
        m.run(device_, channel_, true);
        m.single_run(device_, channel_);
        const uint64_t start = PLX_timebase_get_time();
        if (PLX_semaphore_wait_timeout(&done, 80000) != PLX_OK) {
            status = PLX_TIMED_OUT;
        } else if (waiter.status != PLX_OK) {
            status = PLX_WAIT_ABORTED;
        } else {
            for (;;) {
                const PLX_status read = PLX_scm_channel_read(device_, channel_, receive, nullptr);
                if (read == PLX_OK || read == PLX_OK_WITH_OVERFLOW)
                    break;
                if (read != PLX_EMPTY || PLX_timebase_get_time() - start > 80000) {
                    status = read == PLX_EMPTY ? PLX_TIMED_OUT : read;
                    break;
                }
            }
        }
    }
    PLX_scm_channel_stop(device_, channel_);
    m.attach(device_, channel_, 0, 0, nullptr, nullptr);
    m.attach(device_, channel_, 2, 0, nullptr, nullptr);
    PLX_semaphore_destroy(&done);
    return status;
}
