// The SPMI controller and its event aggregator.

#include "kit/devices/spmi.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/icu.h"
#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"

bool plx_spmi_interrupt_mode = false;

void plx_spmi_history::record(uint32_t word) {
    if (!buffer || !capacity)
        return;
    buffer[next] = word;
    last = next;
    next = (next + 1) % capacity;
    count = std::min(count + 1, capacity);
}

namespace {

// Fatal protocol sites.
enum : int {
    kSiteReadEmpty = 250,
    kSiteFifoState = 325,
    kSiteInitDone = 408,
    kSiteReadDone = 625,
    kSiteReadMismatch = 692,
    kSiteWriteDone = 769,
    kSiteWriteMismatch = 884,
    kSiteWakeMismatch = 997,
};

constexpr uint32_t kRequestEmpty = 1u << 8;
constexpr uint32_t kResponseEmpty = 1u << 24;
constexpr uint32_t kLast = 1u << 15;
constexpr uint32_t kFlag = 1u << 14;
constexpr uint32_t kAcknowledge = 1u << 15;
constexpr uint64_t kPollStep = 5;
constexpr uint64_t kResetStep = 50;
constexpr uint32_t kResetTries = 1000;

struct queue_registers {
    Register32 status, request, response, reset, completion;
};

queue_registers registers_of(uint32_t q) {
    if (q == 6)
        return {{0xc00}, {0xc04}, {0xc08}, {0x020}, {0xc40}};
    return {{0x400 + 0x100 * q},
            {0x404 + 0x100 * q},
            {0x408 + 0x100 * q},
            {0x008 + 4 * q},
            {0x478 + 0x100 * q}};
}

struct form {
    uint32_t code;
    uint32_t per_command;
    uint32_t per_batch;
    uint32_t check_mask;
    uint32_t count_mask;   // Reads: the response's count field.
    uint32_t acknowledge;  // Reads: the acknowledge bits of the bytes.
    bool extended;
};

constexpr form kExtendedWrite{0x00, 16, 168, 0xfff, 0, 0, true};
constexpr form kExtendedRead{0x20, 16, 168, 0xfff, 0xf, 0xFFFF0000, true};
constexpr form kExtendedWriteLong{0x30, 8, 168, 0xfff, 0, 0, true};
constexpr form kExtendedReadLong{0x38, 8, 168, 0xfff, 0x7, 0x00FF0000, true};
constexpr form kRegister0Write{0x80, 1, 64, 0xf8, 0, 0, false};
constexpr form kRegisterWrite{0x40, 1, 64, 0xfe, 0, 0, false};
constexpr form kRegisterRead{0x60, 1, 64, 0xfe, 0, 1u << 16, false};

plx_dev_spmi& self(PLX_dev* device) {
    return *static_cast<plx_dev_spmi*>(device);
}

uint32_t command_word(const form& f, uint32_t slave, uint32_t address, const uint8_t* data,
                      size_t n, uint32_t flag, bool last) {
    uint32_t word = (slave & 0xF) << 8 | (flag ? kFlag : 0) | (last ? kLast : 0);
    if (f.extended)
        return word | (f.code | static_cast<uint32_t>(n - 1)) | (address & 0xFFFF) << 16;
    if (f.code == kRegister0Write.code)
        return word | f.code | (data ? data[0] & 0x7F : 0);
    word |= f.code | (address & 0xFF) << 16;
    if (data)
        word |= uint32_t{data[0]} << 24;
    return word;
}

[[noreturn]] void fatal(plx_dev_spmi& spmi, int site) {
    const queue_registers q = registers_of(spmi.queue);
    const RegisterBlock regs = spmi.registers();
    const uint32_t status = regs.Read(q.status);
    const uint32_t done = regs.Read(q.completion) & 1;
    while (!(regs.Read(q.status) & kResponseEmpty))
        spmi.responses.record(regs.Read(q.response));
    PLX_abort("SPMI:%d q:%d sts %#X req_done %u", site, spmi.queue, status, done);
}

void check_fifo_state(plx_dev_spmi& spmi) {
    const uint32_t status = spmi.registers().Read(registers_of(spmi.queue).status);
    if (!(status & (kRequestEmpty | kResponseEmpty)))
        fatal(spmi, kSiteFifoState);
}

uint32_t read_response(plx_dev_spmi& spmi) {
    const queue_registers q = registers_of(spmi.queue);
    const RegisterBlock regs = spmi.registers();
    if (regs.Read(q.status) & kResponseEmpty)
        fatal(spmi, kSiteReadEmpty);
    const uint32_t word = regs.Read(q.response);
    spmi.responses.record(word);
    return word;
}

bool completion_set(plx_dev_spmi& spmi) {
    return spmi.registers().Read(registers_of(spmi.queue).completion) & 1;
}

void clear_completion(plx_dev_spmi& spmi) {
    spmi.registers().Write(registers_of(spmi.queue).completion, 1);
}

void reset_queue(plx_dev_spmi& spmi) {
    const queue_registers q = registers_of(spmi.queue);
    const RegisterBlock regs = spmi.registers();
    regs.Read(q.status);
    regs.Write(q.reset, 1);
    for (uint32_t i = 0; i < kResetTries && regs.Read(q.reset); ++i)
        plx_dev_spin_delay(kResetStep);
    regs.Read(q.status);
}

const plx_spmi_aggregator_methods& aggregator(plx_dev_spmi& spmi) {
    return spmi.aggregator.methods_as<plx_spmi_aggregator_methods>();
}

bool interrupt_mode() {
    return plx_spmi_interrupt_mode && PLX_are_interrupts_enabled();
}

// Waits for the batch's completion. PLX_TIMED_OUT, or the semaphore's failure.
PLX_status wait_completion(plx_dev_spmi& spmi, bool interrupts, uint64_t timeout_us) {
    if (interrupts) {
        const PLX_status status =
            timeout_us ? PLX_semaphore_wait_timeout(&spmi.completed, int64_t(timeout_us))
                       : PLX_semaphore_wait(&spmi.completed);
        aggregator(spmi).enable(&spmi.aggregator, PLX_SPMI_COMPLETION, false);
        return status;
    }
    const uint64_t tries = timeout_us / kPollStep;
    for (uint64_t i = 0; !completion_set(spmi); ++i) {
        if (timeout_us && i >= tries)
            return PLX_TIMED_OUT;
        plx_dev_spin_delay(kPollStep);
    }
    aggregator(spmi).acknowledge(&spmi.aggregator, PLX_SPMI_COMPLETION);
    return PLX_OK;
}

PLX_status write(plx_dev_spmi& spmi, const form& f, uint32_t slave, uint32_t address,
                 const uint8_t* data, size_t length, uint32_t flag) {
    plx_lock_guard guard(spmi.lock);
    const queue_registers q = registers_of(spmi.queue);
    const RegisterBlock regs = spmi.registers();
    if (!spmi.deferred) {
        check_fifo_state(spmi);
        if (completion_set(spmi))
            fatal(spmi, kSiteWriteDone);
    } else if (spmi.outstanding) {
        if (!completion_set(spmi))
            return PLX_SPMI_PREVIOUS_PENDING;
        if (spmi.queue == 6)
            clear_completion(spmi);
        for (; spmi.outstanding; --spmi.outstanding)
            read_response(spmi);
    }
    const bool interrupts = interrupt_mode();
    PLX_status status = PLX_OK;
    size_t done = 0;
    while (done < length) {
        const size_t batch = std::min<size_t>(length - done, f.per_batch);
        uint32_t words[256];
        uint32_t commands = 0;
        for (size_t sent = 0; sent < batch;) {
            const size_t n = std::min<size_t>(batch - sent, f.per_command);
            const bool last = sent + n == batch;
            if (last && interrupts)
                aggregator(spmi).enable(&spmi.aggregator, PLX_SPMI_COMPLETION, true);
            const uint32_t word =
                command_word(f, slave, address, data + done + sent, n, flag, last);
            regs.Write(q.request, word);
            spmi.requests.record(word);
            words[commands++] = word;
            if (f.extended)
                for (size_t i = 0; i < n; i += 4) {
                    uint32_t value = 0;
                    std::memcpy(&value, data + done + sent + i, std::min<size_t>(4, n - i));
                    regs.Write(q.request, value);
                    spmi.requests.record(value);
                }
            sent += n;
            address += static_cast<uint32_t>(n);
        }
        done += batch;
        if (spmi.deferred) {
            spmi.outstanding = commands;
            continue;
        }
        const PLX_status waited = wait_completion(spmi, interrupts, spmi.timeout_us);
        if (waited == PLX_TIMED_OUT && !interrupts && spmi.recover) {
            reset_queue(spmi);
            clear_completion(spmi);
            return PLX_TIMED_OUT;
        }
        if (waited != PLX_OK)
            status = waited;
        for (uint32_t i = 0; i < commands; ++i) {
            const uint32_t response = read_response(spmi);
            if ((response ^ words[i]) & f.check_mask)
                fatal(spmi, kSiteWriteMismatch);
            if (!(response & kAcknowledge) && status == PLX_OK)
                status = PLX_NOT_READY;
        }
    }
    if (!spmi.deferred)
        check_fifo_state(spmi);
    return status;
}

PLX_status read(plx_dev_spmi& spmi, const form& f, uint32_t slave, uint32_t address, uint8_t* data,
                size_t length, uint32_t flag) {
    plx_lock_guard guard(spmi.lock);
    const queue_registers q = registers_of(spmi.queue);
    const RegisterBlock regs = spmi.registers();
    check_fifo_state(spmi);
    if (completion_set(spmi))
        fatal(spmi, kSiteReadDone);
    const bool interrupts = interrupt_mode();
    PLX_status status = PLX_OK;
    size_t stored = 0;
    size_t asked = 0;
    while (asked < length) {
        const size_t batch = std::min<size_t>(length - asked, f.per_batch);
        uint32_t words[256];
        uint32_t commands = 0;
        for (size_t sent = 0; sent < batch;) {
            const size_t n = std::min<size_t>(batch - sent, f.per_command);
            const bool last = sent + n == batch;
            if (last && interrupts)
                aggregator(spmi).enable(&spmi.aggregator, PLX_SPMI_COMPLETION, true);
            const uint32_t word = command_word(f, slave, address, nullptr, n, flag, last);
            regs.Write(q.request, word);
            spmi.requests.record(word);
            words[commands++] = word;
            sent += n;
            address += static_cast<uint32_t>(n);
        }
        asked += batch;
        const PLX_status waited = wait_completion(spmi, interrupts, spmi.timeout_us);
        if (waited == PLX_TIMED_OUT && !interrupts && spmi.recover) {
            reset_queue(spmi);
            clear_completion(spmi);
            check_fifo_state(spmi);
            return PLX_TIMED_OUT;
        }
        if (waited != PLX_OK)
            status = waited;
        for (uint32_t i = 0; i < commands; ++i) {
            const uint32_t response = read_response(spmi);
            // The count field may report fewer bytes than asked: it is not part of the echo.
            if ((response ^ words[i]) & f.check_mask & ~f.count_mask)
                fatal(spmi, kSiteReadMismatch);
            const uint32_t count = f.extended ? (response & f.count_mask) + 1 : 1;
            for (uint32_t b = 0; b < count; b += 4) {
                const uint32_t value = read_response(spmi);
                for (uint32_t k = 0; k < 4 && b + k < count && stored < length; ++k)
                    data[stored++] = static_cast<uint8_t>(value >> (8 * k));
            }
            const uint32_t wanted = (((uint64_t{1} << count) - 1) << 16) & f.acknowledge;
            if ((response & wanted) != wanted && status == PLX_OK)
                status = PLX_NOT_ACKNOWLEDGED;
        }
    }
    check_fifo_state(spmi);
    return status;
}

PLX_status extended_write(PLX_dev* d, uint32_t s, uint32_t a, const uint8_t* b, size_t n,
                          uint32_t f) {
    return write(self(d), kExtendedWrite, s, a, b, n, f);
}
PLX_status extended_read(PLX_dev* d, uint32_t s, uint32_t a, uint8_t* b, size_t n, uint32_t f) {
    return read(self(d), kExtendedRead, s, a, b, n, f);
}
PLX_status extended_write_long(PLX_dev* d, uint32_t s, uint32_t a, const uint8_t* b, size_t n,
                               uint32_t f) {
    return write(self(d), kExtendedWriteLong, s, a, b, n, f);
}
PLX_status extended_read_long(PLX_dev* d, uint32_t s, uint32_t a, uint8_t* b, size_t n,
                              uint32_t f) {
    return read(self(d), kExtendedReadLong, s, a, b, n, f);
}
PLX_status register0_write(PLX_dev* d, uint32_t s, uint32_t, const uint8_t* b, size_t n,
                           uint32_t f) {
    if (!b || !n || b[0] >= 0x80)
        return PLX_BAD_ARGUMENT;
    return write(self(d), kRegister0Write, s, 0, b, 1, f);
}
PLX_status register_write(PLX_dev* d, uint32_t s, uint32_t a, const uint8_t* b, size_t n,
                          uint32_t f) {
    return write(self(d), kRegisterWrite, s, a, b, n, f);
}
PLX_status register_read(PLX_dev* d, uint32_t s, uint32_t a, uint8_t* b, size_t n, uint32_t f) {
    return read(self(d), kRegisterRead, s, a, b, n, f);
}

PLX_status wakeup(PLX_dev* device, uint32_t slave, uint32_t flag) {
    plx_dev_spmi& spmi = self(device);
    plx_lock_guard guard(spmi.lock);
    const bool interrupts = interrupt_mode();
    if (interrupts)
        aggregator(spmi).enable(&spmi.aggregator, PLX_SPMI_COMPLETION, true);
    const uint32_t word = (slave & 0xF) << 8 | (flag ? kFlag : 0) | 0x13 | kLast;
    spmi.registers().Write(registers_of(spmi.queue).request, word);
    spmi.requests.record(word);
    PLX_status status = wait_completion(spmi, interrupts, interrupts ? spmi.timeout_us : 0);
    const uint32_t response = read_response(spmi);
    if ((response & 0xfff) != (word & 0xf13))
        fatal(spmi, kSiteWakeMismatch);
    if (!(response & kAcknowledge) && status == PLX_OK)
        status = PLX_NOT_READY;
    check_fifo_state(spmi);
    return status;
}

PLX_status write_configuration(PLX_dev* device, uint32_t index, uint32_t value) {
    device->registers().Write(Register32{0x050 + 4 * uint64_t{index}}, value);
    return PLX_OK;
}

PLX_status nothing(PLX_dev*) {
    return PLX_UNSUPPORTED;
}
PLX_status ok(PLX_dev*) {
    return PLX_OK;
}

void signal_completion(void* argument) {
    PLX_semaphore_signal(&static_cast<plx_dev_spmi*>(argument)->completed);
}

void aggregator_interrupt(void* argument) {
    auto& agg = *static_cast<plx_spmi_aggregator*>(argument);
    const auto& m = agg.methods_as<plx_spmi_aggregator_methods>();
    const uint32_t vector = m.next_pending(&agg);
    if (vector == PLX_SPMI_NO_VECTOR)
        return;
    m.acknowledge(&agg, vector);
    m.dispatch(&agg, vector);
}

PLX_dev* parent_of(plx_dev_spmi& spmi) {
    return spmi.parent ? spmi.parent : &PLX_dev_wrapper_icu;
}

PLX_status initialise(plx_dev_spmi& spmi) {
    if (PLX_status status = PLX_dev_map_registers(&spmi))
        return status;
    PLX_lock_init(&spmi.lock);
    if (PLX_status status = PLX_semaphore_init(&spmi.completed))
        return status;
    spmi.aggregator.mmio = spmi.mmio;  // One block for both.
    spmi.aggregator.bank = spmi.queue;
    if (PLX_status status = PLX_dev_control(&spmi.aggregator, PLX_DEV_INIT))
        return status;
    if (spmi.recover) {
        reset_queue(spmi);
        clear_completion(spmi);
    }
    auto allocate = [](plx_spmi_history& h, uint32_t capacity) {
        h.capacity = capacity;
        h.buffer = capacity ? PLX_new_array<uint32_t>(capacity) : nullptr;
        if (!h.buffer)
            h.capacity = 0;
    };
    allocate(spmi.responses, spmi.response_capacity);
    allocate(spmi.requests, spmi.request_capacity);
    check_fifo_state(spmi);
    if (completion_set(spmi))
        fatal(spmi, kSiteInitDone);
    auto& parent = *static_cast<plx_icu*>(parent_of(spmi));
    if (PLX_status status =
            parent.attach(spmi.parent_vector, aggregator_interrupt, &spmi.aggregator))
        return status;
    parent.set_enabled(spmi.parent_vector, true);
    const PLX_status status =
        aggregator(spmi).attach(&spmi.aggregator, PLX_SPMI_COMPLETION, signal_completion, &spmi);
    if (!spmi.polled)
        plx_spmi_interrupt_mode = true;
    spmi.outstanding = 0;
    return status;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_spmi& spmi = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(spmi);
    case PLX_SPMI_RECOVER: {
        plx_lock_guard guard(spmi.lock);
        reset_queue(spmi);
        clear_completion(spmi);
        spmi.outstanding = 0;
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<plx_spmi_methods>(device, code, a, b);
    }
}

// The aggregator.

plx_spmi_aggregator& agg_of(PLX_dev* device) {
    return *static_cast<plx_spmi_aggregator*>(device);
}

Register32 enable_word(const plx_spmi_aggregator& a, uint32_t k) {
    return {0x420 + 0x100 * uint64_t{a.bank} + 4 * k};
}
Register32 pending_word(const plx_spmi_aggregator& a, uint32_t k) {
    return {0x460 + 0x100 * uint64_t{a.bank} + 4 * k};
}

struct aggregator_record {
    PLX_interrupt_handler handler;
    void* argument;
};

void agg_dispatch(PLX_dev* device, uint32_t vector) {
    uint64_t value = 0;
    if (plx_hash_table_get(&agg_of(device).handlers, vector, &value) != PLX_OK)
        return;
    const auto* record = reinterpret_cast<const aggregator_record*>(value);
    if (record->handler)
        record->handler(record->argument);
}

uint32_t agg_next_pending(PLX_dev* device) {
    plx_spmi_aggregator& a = agg_of(device);
    const RegisterBlock regs = a.registers();
    a.last_vector = PLX_SPMI_NO_VECTOR;
    for (uint32_t k = 0; k < 10; ++k) {
        const uint32_t bits = regs.Read(pending_word(a, k)) & regs.Read(enable_word(a, k));
        if (!bits)
            continue;
        const uint32_t bit = 32 * k + 31 - static_cast<uint32_t>(__builtin_clz(bits));
        a.last_vector = plx_spmi_vector_of_bit(bit);
        break;
    }
    return a.last_vector;
}

bool agg_enable(PLX_dev* device, uint32_t vector, bool on) {
    plx_spmi_aggregator& a = agg_of(device);
    const int bit = plx_spmi_event_bit(vector);
    if (bit < 0)
        return false;
    const RegisterBlock regs = a.registers();
    const Register32 word = enable_word(a, static_cast<uint32_t>(bit) / 32);
    const uint32_t mask = 1u << (bit % 32);
    plx_interrupts_off off;
    regs.Write(word, on ? regs.Read(word) | mask : regs.Read(word) & ~mask);
    return on;
}

PLX_status agg_attach(PLX_dev* device, uint32_t vector, PLX_interrupt_handler handler,
                      void* argument) {
    plx_spmi_aggregator& a = agg_of(device);
    uint64_t value = 0;
    if (plx_hash_table_get(&a.handlers, vector, &value) == PLX_OK) {
        auto* record = reinterpret_cast<aggregator_record*>(value);
        record->handler = handler;
        record->argument = argument;
        return PLX_OK;
    }
    auto* record = PLX_new<aggregator_record>(handler, argument);
    if (!record)
        return PLX_NO_MEMORY;
    if (PLX_status status =
            plx_hash_table_set(&a.handlers, vector, reinterpret_cast<uintptr_t>(record))) {
        PLX_delete(record);
        return status;
    }
    return PLX_OK;
}

void agg_acknowledge(PLX_dev* device, uint32_t vector) {
    plx_spmi_aggregator& a = agg_of(device);
    const int bit = plx_spmi_event_bit(vector);
    if (bit >= 0)
        a.registers().Write(pending_word(a, static_cast<uint32_t>(bit) / 32), 1u << (bit % 32));
}

bool agg_is_next(PLX_dev* device, uint32_t vector) {
    return agg_next_pending(device) == vector;
}

PLX_status agg_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_spmi_aggregator& agg = agg_of(device);
    switch (code) {
    case PLX_DEV_INIT:
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        agg.last_vector = PLX_SPMI_NO_VECTOR;
        return plx_hash_table_init(&agg.handlers, plx_hash_identity);
    default:
        return plx_dev_control_rest<plx_spmi_aggregator_methods>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE plx_spmi_aggregator_methods plx_dev_spmi_aggregator_methods{
    .common = {.control = agg_control},
    .dispatch = agg_dispatch,
    .next_pending = agg_next_pending,
    .enable = agg_enable,
    .attach = agg_attach,
    .acknowledge = agg_acknowledge,
    .is_next = agg_is_next,
};

PLX_METHOD_TABLE plx_spmi_methods plx_dev_spmi_methods{
    .common = {.control = control,
               .transfer = [](PLX_dev*, uint32_t, void*, size_t*) { return PLX_OK; }},
    .unused2 = ok,
    .unused3 = nothing,
    .unused4 = nothing,
    .extended_write = extended_write,
    .extended_read = extended_read,
    .extended_write_long = extended_write_long,
    .extended_read_long = extended_read_long,
    .register0_write = register0_write,
    .unused10 = nothing,
    .unused11 = nothing,
    .unused12 = nothing,
    .wakeup = wakeup,
    .unused14 = nothing,
    .register_write = register_write,
    .register_read = register_read,
    .write_configuration = write_configuration,
};
