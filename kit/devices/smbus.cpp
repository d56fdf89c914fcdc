// The I2C master controller under the SMBus transaction forms.

#include "kit/devices/smbus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/devices/crc.h"
#include "kit/devices/icu.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/thread.h"

namespace {

namespace W = plx_smbus_word;

// Carries out SMBus transfers by writing small programs of command words to an I2C controller.
// Each transfer form builds its program, opens a transaction object that takes the lock, sees to
// power and clears leftovers, then sends, waits and judges the outcome; reads then empty the
// receive FIFO and check the packet code. The interrupt routine wakes the waiting thread, fetches
// the length of a block read midway, or reports to a callback when no transaction is running. The
// expected byte count, power references and callback mode are shared through the bus structure, so
// the order of these steps matters.
constexpr Register32 kCommand{0x00};
constexpr Register32 kReceive{0x04};
constexpr Register32 kCounts{0x08};
constexpr Field kErrorBytes{0, 8};
constexpr Field kReceived{8, 8};
constexpr Register32 kCounts2{0x0c};
constexpr Register32 kArm{0x10};
constexpr Register32 kStatus{0x14};
constexpr uint32_t kFlagA = 1u << 3, kFlagB = 1u << 4;
constexpr uint32_t kTimeoutBits = (1u << 6) | (1u << 23);
constexpr uint32_t kErrorBits = 7u << 24;
constexpr uint32_t kNak = 1u << 21;
constexpr uint32_t kFatal = 1u << 28;
constexpr Register32 kEnables{0x18};
constexpr uint32_t kEnablesCallback = 0x6a00040;
constexpr uint32_t kEnablesPlain = 0x8000000;
constexpr uint32_t kEnablesBlockRead = 0x8080000;
constexpr Register32 kControl{0x1c};
constexpr uint32_t kControlBase = 0xf00;
constexpr uint32_t kFlushFifos = (1u << 9) | (1u << 10);
constexpr Register32 kTiming[5] = {{0x2c}, {0x30}, {0x34}, {0x38}, {0x3c}};

// Stands in for a read or write limit that the bus leaves at zero.
constexpr uint32_t kDefaultLimit = 128;
constexpr uint32_t kBlockLimit = 32;
constexpr uint32_t kPoweredLevel = 2;

plx_dev_smbus& self(PLX_dev* device) {
    return *static_cast<plx_dev_smbus*>(device);
}

// Address 0x50 becomes 0xA0 on the wire, and a read sets the low bit to make 0xA1.
uint8_t address_byte(uint8_t address) {
    return static_cast<uint8_t>(address << 1);
}

// Writes the whole register setup from the bus structure. It runs after a power-up or a reset, and
// needs the controller to be powered.
void program(plx_dev_smbus& bus) {
    const RegisterBlock regs = bus.registers();
    for (int i = 0; i < 5; ++i)
        regs.Write(kTiming[i], bus.timing[i]);
    regs.Write(kControl, bus.mode | kControlBase);
    regs.Write(kArm, 0x80000000);
    // Writing the status back to itself acknowledges what was latched, as evaluate() and
    // interrupt() do.
    regs.Write(kStatus, regs.Read(kStatus));
    regs.Write(kEnables, bus.callback ? kEnablesCallback : kEnablesPlain);
}

// The result is cast to plx_icu by its users, so a controller given by the bus must be one.
PLX_dev* interrupt_controller(plx_dev_smbus& bus) {
    return bus.controller ? bus.controller : &PLX_dev_wrapper_icu;
}

// A polled bus never attaches an interrupt, so there is nothing to switch.
void set_interrupt(plx_dev_smbus& bus, bool on) {
    if (bus.poll_interval_us)
        return;
    static_cast<plx_icu*>(interrupt_controller(bus))->set_enabled(bus.interrupt, on);
}

// Only the step from zero to one reference raises the domain and reprograms the controller; later
// calls just count. After two calls, one power_down() leaves the bus powered.
void power_up(plx_dev_smbus& bus) {
    if (bus.power_references++ == 0 && bus.domains) {
        PLX_domain_call(bus.domains, PLX_DOMAIN_SET_STATE, bus.domain, kPoweredLevel);
        program(bus);
    }
}

void power_down(plx_dev_smbus& bus) {
    // The first test keeps the unsigned count from wrapping when power goes down without a
    // matching up.
    if (bus.power_references && --bus.power_references == 0 && bus.domains)
        PLX_domain_call(bus.domains, PLX_DOMAIN_SET_STATE, bus.domain, 0);
}

void reset(plx_dev_smbus& bus) {
    if (bus.domains)
        PLX_domain_call(bus.domains, PLX_DOMAIN_RESET_PULSE, bus.domain, 1, 0);
    // Registers are touched only while a power reference is held. An unpowered bus gets its setup
    // from power_up() later.
    if (bus.power_references)
        program(bus);
}

// Judges the transaction that just ended and leaves the controller clean for the next.
PLX_status evaluate(plx_dev_smbus& bus, bool timed_out) {
    // The outcome depends on bus.expected, which must by now hold the number of bytes the
    // controller should have received.
    const RegisterBlock regs = bus.registers();
    const uint32_t status = regs.Read(kStatus);
    const uint32_t counts = regs.Read(kCounts);
    // Saved before the reset or flush below can disturb the registers.
    bus.last_status = status;
    bus.last_counts = counts;
    PLX_status result = PLX_OK;
    // The order decides which status wins: a timeout hides everything else, and a missing
    // acknowledge, reported as PLX_NOT_FOUND, hides the general errors. A received count that
    // differs from the expected one is an error too.
    if (timed_out)
        result = PLX_TIMED_OUT;
    else if (status & kNak)
        result = PLX_NOT_FOUND;
    else if (kErrorBytes.Get(counts) || (status & (kTimeoutBits | kFatal)) ||
             kReceived.Get(counts) != bus.expected)
        result = PLX_BAD_STATE;
    if (result != PLX_OK) {
        // Bytes left in the FIFOs would be taken for part of the next transfer, so a failure
        // either resets the controller or flushes both FIFOs.
        if (bus.reset_on_error)
            reset(bus);
        else
            regs.Set(kControl, kFlushFifos);
    }
    // Writes back the bits read above, so a bit raised since then is not acknowledged unseen.
    regs.Write(kStatus, status);
    if (timed_out) {
        // The interrupt may still arrive after the wait gave up. It is turned off first, then a
        // signal it may have left is taken, or the next wait would return at once.
        set_interrupt(bus, false);
        PLX_semaphore_try(&bus.done);
    }
    return result;
}

// Has three ways through: the count byte of a block read, the end of a transaction that a thread
// waits for, and an event for the callback.
void interrupt(void* argument) {
    plx_dev_smbus& bus = *static_cast<plx_dev_smbus*>(argument);
    const RegisterBlock regs = bus.registers();
    if (bus.block_read_pending) {
        // With the saved enables back in place, the next interrupt means the end of the
        // transaction.
        regs.Write(kEnables, bus.saved_enables);
        bus.block_read_pending = false;
        bus.block_count = regs.Read(kReceive) & 0xFF;
        const uint32_t more = bus.block_count + bus.pec;
        // The count byte itself is included. A count of 5 with a packet code gives 6 more bytes
        // and 7 expected.
        bus.expected = 1 + more;
        // The count has arrived: read what it announces and end the transaction.
        regs.Write(kCommand, W::read_then_stop(more));
        // Returns without a signal, so the waiting thread sleeps on until the rest has arrived.
        return;
    }
    if (!bus.callback_mode) {
        // The status is left latched for evaluate() in the woken thread. Turning the source off
        // keeps it from firing again meanwhile; the next transaction turns it on.
        set_interrupt(bus, false);
        PLX_semaphore_signal(&bus.done);
        return;
    }
    const uint32_t status = regs.Read(kStatus);
    PLX_status result = PLX_OK;
    if (status & kTimeoutBits)
        result = PLX_TIMED_OUT;
    else if (status & kErrorBits)
        result = PLX_BAD_STATE;
    else if (status & kNak)
        result = PLX_NOT_FOUND;
    // Needs no null check, as callback mode is switched on here only when a callback is set. It
    // runs before the flush, while the FIFO contents are still there.
    bus.callback(bus.callback_argument, result);
    regs.Set(kControl, kFlushFifos);
    regs.Write(kStatus, status);
}

// Holds the bus for one transfer: the lock, a power reference if the bus manages its own power,
// and the switch from callbacks to waiting. Users must check status before sending; the destructor
// undoes the setup on every return path.
struct transaction {
    plx_dev_smbus& bus;
    PLX_status status = PLX_OK;
    // Remembers whether the lock was obtained, so that the destructor releases only what this
    // object holds.
    bool locked = false;

    explicit transaction(plx_dev_smbus& b) : bus(b) {
        locked = PLX_lock_lock(&bus.lock) == PLX_OK;
        // A bus that does not manage its own power must already be powered, otherwise the transfer
        // fails with PLX_NOT_READY.
        if (bus.power_managed)
            power_up(bus);
        else if (!bus.power_references)
            status = PLX_NOT_READY;
        if (status)
            return;
        // Expecting zero bytes makes leftover received bytes count as an error, so evaluate()
        // clears them away. Callers must therefore set their own count after construction.
        bus.expected = 0;
        evaluate(bus, false);
        // Must precede turning the interrupt on, or an early one would go to the callback instead
        // of the semaphore.
        bus.callback_mode = false;
        set_interrupt(bus, true);
    }
    ~transaction() {
        // Callback mode returns and power drops while the lock is still held, so the next owner
        // finds both settled.
        bus.callback_mode = bus.callback != nullptr;
        if (bus.power_managed)
            power_down(bus);
        if (locked)
            PLX_lock_unlock(&bus.lock);
    }

    // The expected count must be set before this. In a block read the interrupt routine replaces
    // it once the words are out, and a later store would overwrite that.
    void send(const plx_smbus_program& words) {
        const RegisterBlock regs = bus.registers();
        for (size_t i = 0; i < words.count; ++i)
            regs.Write(kCommand, words.words[i]);
    }

    // Waits on the semaphore, or polls when the bus has an interval, and then passes the outcome
    // to evaluate(), after a timeout as well. A timeout of zero means no limit.
    PLX_status wait() {
        const RegisterBlock regs = bus.registers();
        bool timed_out = false;
        if (!bus.poll_interval_us) {
            const PLX_status waited =
                bus.timeout_us ? PLX_semaphore_wait_timeout(&bus.done, int64_t(bus.timeout_us))
                               : PLX_semaphore_wait(&bus.done);
            timed_out = waited == PLX_TIMED_OUT;
        } else {
            uint64_t waited = 0;
            while (!(regs.Read(kStatus) & regs.Read(kEnables))) {
                // Time is counted in pauses, not measured. A limit of 1000 with an interval of 300
                // gives up after four pauses, at 1200.
                if (bus.timeout_us && waited >= bus.timeout_us) {
                    timed_out = true;
                    break;
                }
                PLX_scheduler_pause(int64_t(bus.poll_interval_us));
                waited += bus.poll_interval_us;
            }
        }
        return evaluate(bus, timed_out);
    }

    // Reads `n` bytes from the receive FIFO; checks the packet code over `wire` and them.
    PLX_status take(uint8_t* out, size_t n, std::span<const uint8_t> wire) {
        const RegisterBlock regs = bus.registers();
        // The packet code starts with the bytes sent before the data, in wire order with address
        // bytes included, so each caller must list exactly those.
        uint8_t crc = plx_smbus_pec(wire);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t byte = regs.Read(kReceive) & 0xFF;
            crc = plx_smbus_pec({&byte, 1}, crc);
            // A null buffer still empties the FIFO and still feeds the packet code.
            if (out)
                out[i] = byte;
        }
        // Without packet codes there is no extra byte to read, and the computed value is dropped.
        if (!bus.pec)
            return PLX_OK;
        const uint8_t code = regs.Read(kReceive) & 0xFF;
        return code == crc ? PLX_OK : PLX_NOT_ACKNOWLEDGED;
    }
};

uint32_t max_read(const plx_dev_smbus& bus) {
    return bus.max_read ? bus.max_read : kDefaultLimit;
}
uint32_t max_write(const plx_dev_smbus& bus) {
    return bus.max_write ? bus.max_write : kDefaultLimit;
}

// Data bytes, the last with STOP, or followed by the packet code with STOP.
void push_data(plx_smbus_program& p, bool pec, const uint8_t* bytes, size_t n, uint8_t crc) {
    // Needs at least one byte, because the last one is handled apart to carry STOP. For bytes 1
    // and 2 the words are 1 and last(2), or 1, 2 and last(crc) with a packet code.
    for (size_t i = 0; i + 1 < n; ++i)
        p.push(bytes[i]);
    if (!pec) {
        p.push(W::last(bytes[n - 1]));
        return;
    }
    p.push(bytes[n - 1]);
    p.push(W::last(crc));
}

// Sends a command byte and n data bytes, where n may be zero. The expected count stays zero, so a
// received byte makes it fail.
PLX_status write(PLX_dev* device, uint8_t address, uint8_t command, const uint8_t* bytes,
                 size_t n) {
    plx_dev_smbus& bus = self(device);
    // The 2 stands for the address and command bytes. With a limit of 128 and a packet code, up to
    // 125 data bytes fit.
    if (n + bus.pec + 2 > max_write(bus) || (n && !bytes))
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    plx_smbus_program p;
    p.push(W::start_write(a));
    uint8_t crc = plx_smbus_pec(std::span<const uint8_t>(&a, 1));
    crc = plx_smbus_pec(std::span<const uint8_t>(&command, 1), crc);
    // With no data, STOP has to ride on the packet code or on the command itself.
    if (n == 0) {
        if (bus.pec) {
            p.push(command);
            p.push(W::last(crc));
        } else {
            p.push(W::last(command));
        }
    } else {
        p.push(command);
        push_data(p, bus.pec, bytes, n, plx_smbus_pec({bytes, n}, crc));
    }
    // Opened after the program is built, so that the lock and power are held just for the bus
    // work.
    transaction t(bus);
    if (t.status)
        return t.status;
    t.send(p);
    return t.wait();
}

// The first byte takes the place of the command. A single byte leaves zero data bytes, which
// write() accepts.
PLX_status write_bytes(PLX_dev* device, uint8_t address, const uint8_t* bytes, size_t n) {
    if (!n || !bytes)
        return PLX_BAD_ARGUMENT;
    return write(device, address, bytes[0], bytes + 1, n - 1);
}

// Reads n bytes without sending a command first. The packet code then covers only the read address
// before the data.
PLX_status receive(PLX_dev* device, uint8_t address, uint8_t* bytes, size_t n) {
    plx_dev_smbus& bus = self(device);
    if (bus.pec + n > max_read(bus) || !n || !bytes)
        return PLX_BAD_ARGUMENT;
    const uint8_t r = address_byte(address) | 1;
    plx_smbus_program p;
    p.push(W::start_read(address_byte(address)));
    p.push(W::read_then_stop(static_cast<uint32_t>(n + bus.pec)));
    transaction t(bus);
    if (t.status)
        return t.status;
    // The packet code arrives through the same FIFO and is counted: 4 bytes with a code make 5.
    bus.expected = static_cast<uint32_t>(n + bus.pec);
    t.send(p);
    if (PLX_status status = t.wait())
        return status;
    return t.take(bytes, n, std::span<const uint8_t>(&r, 1));
}

// Sends the command, then starts again for reading without a STOP between. All three bytes sent,
// with the address appearing twice, enter the packet code.
PLX_status read_command(PLX_dev* device, uint8_t address, uint8_t command, uint8_t* bytes,
                        size_t n) {
    plx_dev_smbus& bus = self(device);
    if (bus.pec + n > max_read(bus) || !n || !bytes)
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    const uint8_t wire[] = {a, command, static_cast<uint8_t>(a | 1)};
    plx_smbus_program p;
    p.push(W::start_write(a));
    p.push(command);
    p.push(W::start_read(a));
    p.push(W::read_then_stop(static_cast<uint32_t>(n + bus.pec)));
    transaction t(bus);
    if (t.status)
        return t.status;
    bus.expected = static_cast<uint32_t>(n + bus.pec);
    t.send(p);
    if (PLX_status status = t.wait())
        return status;
    return t.take(bytes, n, wire);
}

// Moves no data, so the result rests on the status bits: a device that does not answer gives
// PLX_NOT_FOUND.
PLX_status quick(PLX_dev* device, uint8_t address, bool read) {
    plx_dev_smbus& bus = self(device);
    plx_smbus_program p;
    p.push(W::quick(address_byte(address), read));
    transaction t(bus);
    if (t.status)
        return t.status;
    t.send(p);
    return t.wait();
}

// Writes w bytes and reads r bytes in one transaction. The write part may be empty, and its
// pointer may then be null, but at least one byte must be read.
PLX_status write_read(PLX_dev* device, uint8_t address, const uint8_t* out, size_t w, uint8_t* in,
                      size_t r) {
    plx_dev_smbus& bus = self(device);
    if (bus.pec + r > max_read(bus) || w >= max_write(bus) || !r || !in || (w && !out))
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    const uint8_t ra = a | 1;
    plx_smbus_program p;
    p.push(W::start_write(a));
    for (size_t i = 0; i < w; ++i)
        p.push(out[i]);
    p.push(W::start_read(a));
    p.push(W::read_then_stop(static_cast<uint32_t>(r + bus.pec)));
    transaction t(bus);
    if (t.status)
        return t.status;
    bus.expected = static_cast<uint32_t>(r + bus.pec);
    t.send(p);
    if (PLX_status status = t.wait())
        return status;
    // The packet code covers everything on the wire: the write part, then the read address.
    uint8_t wire[plx_smbus_program::kMaxWords];
    // The list takes w + 2 bytes, one less than the words in the program, so it fits whenever the
    // program does.
    wire[0] = a;
    std::copy_n(out, w, wire + 1);
    wire[w + 1] = ra;
    return t.take(in, r, {wire, w + 2});
}

// The block read and block process call share their ending: the count, then its bytes.
PLX_status finish_block(transaction& t, uint8_t* bytes, size_t* length,
                        std::span<const uint8_t> wire) {
    plx_dev_smbus& bus = t.bus;
    // The interrupt routine has taken the count from the receive FIFO.
    const uint32_t count = bus.block_count;
    // The count byte belongs to the packet code, but came in after the caller's list was made. It
    // is added here between the sent bytes and the data.
    uint8_t head[plx_smbus_program::kMaxWords];
    std::copy(wire.begin(), wire.end(), head);
    head[wire.size()] = static_cast<uint8_t>(count);
    const std::span<const uint8_t> covered(head, wire.size() + 1);
    if (count + bus.pec > *length) {
        // Too long for the caller: drained, not stored.
        const PLX_status check = t.take(nullptr, count, covered);
        // A wrong packet code is reported ahead of the size problem, and the caller's length is
        // left as it was.
        return check ? check : PLX_TOO_SMALL;
    }
    const PLX_status check = t.take(bytes, count, covered);
    *length = count + bus.pec;
    return check;
}

// Sends a program that ends by reading one count byte, then sleeps through to the end of the whole
// block. The interrupt routine does the middle part.
PLX_status start_block_read(transaction& t, plx_smbus_program& p) {
    plx_dev_smbus& bus = t.bus;
    const RegisterBlock regs = bus.registers();
    bus.saved_enables = regs.Read(kEnables);
    regs.Write(kEnables, kEnablesBlockRead);
    // The enables, this flag and the expected count must be in place before sending, since the
    // count may arrive at once. A missing flag would make its interrupt look like the end of the
    // transaction.
    bus.block_read_pending = true;
    bus.expected = 1;
    t.send(p);
    return t.wait();
}

PLX_status block_read(PLX_dev* device, uint8_t address, uint8_t command, uint8_t* bytes,
                      size_t* length) {
    plx_dev_smbus& bus = self(device);
    if (!length || !bytes)
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    const uint8_t wire[] = {a, command, static_cast<uint8_t>(a | 1)};
    plx_smbus_program p;
    p.push(W::start_write(a));
    p.push(command);
    p.push(W::start_read(a));
    // Reads the count alone, with no STOP. The bus stays held until the interrupt routine knows
    // how many bytes to ask for.
    p.push(1 | W::kRead);
    transaction t(bus);
    if (t.status)
        return t.status;
    if (PLX_status status = start_block_read(t, p))
        return status;
    return finish_block(t, bytes, length, wire);
}

// Pushes address, command, count and data. With stop set, the data ends in STOP and needs at least
// one byte; without it, the bus stays held for the read that follows. The packet code includes the
// count byte.
void push_block_write(plx_smbus_program& p, const plx_dev_smbus& bus, uint8_t a, uint8_t command,
                      const uint8_t* bytes, size_t n, bool stop, uint8_t* crc_out) {
    p.push(W::start_write(a));
    p.push(command);
    p.push(static_cast<uint32_t>(n));
    const uint8_t head[] = {a, command, static_cast<uint8_t>(n)};
    const uint8_t crc = plx_smbus_pec({bytes, n}, plx_smbus_pec(head));
    if (crc_out)
        *crc_out = crc;
    if (stop) {
        push_data(p, bus.pec, bytes, n, crc);
    } else {
        for (size_t i = 0; i < n; ++i)
            p.push(bytes[i]);
    }
}

// An empty block is refused, because its last byte has to carry STOP.
PLX_status block_write(PLX_dev* device, uint8_t address, uint8_t command, const uint8_t* bytes,
                       size_t n) {
    plx_dev_smbus& bus = self(device);
    if (!n || !bytes || n + bus.pec >= max_write(bus))
        return PLX_BAD_ARGUMENT;
    plx_smbus_program p;
    push_block_write(p, bus, address_byte(address), command, bytes, n, true, nullptr);
    transaction t(bus);
    if (t.status)
        return t.status;
    t.send(p);
    // The result is known only once the slave has taken every byte.
    return t.wait();
}

// Sends a 16-bit value and reads two bytes back in one transaction.
PLX_status process_call(PLX_dev* device, uint8_t address, uint8_t command, uint16_t value,
                        uint8_t* out) {
    plx_dev_smbus& bus = self(device);
    if (!out)
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    // The low byte goes first, so 0x1234 is sent as 0x34, 0x12. The reply is stored in the order
    // it arrives.
    const uint8_t low = value & 0xFF, high = value >> 8;
    // The single packet code comes at the end of the reply and covers both halves, so the sent
    // bytes are listed along with both addresses.
    const uint8_t wire[] = {a, command, low, high, static_cast<uint8_t>(a | 1)};
    plx_smbus_program p;
    p.push(W::start_write(a));
    p.push(command);
    p.push(low);
    p.push(high);
    p.push(W::start_read(a));
    p.push(W::read_then_stop(2 + bus.pec));
    transaction t(bus);
    if (t.status)
        return t.status;
    bus.expected = 2 + bus.pec;
    t.send(p);
    if (PLX_status status = t.wait())
        return status;
    return t.take(out, 2, wire);
}

// Writes a block and reads one back without a STOP between. The length gives the room for the
// reply on entry, and that room and the written bytes together may not exceed 32.
PLX_status block_process_call(PLX_dev* device, uint8_t address, uint8_t command, const uint8_t* out,
                              size_t w, uint8_t* in, size_t* length) {
    plx_dev_smbus& bus = self(device);
    if (!w || !out || !length || !*length || !in || w + *length > kBlockLimit)
        return PLX_BAD_ARGUMENT;
    const uint8_t a = address_byte(address);
    plx_smbus_program p;
    // No packet code is sent after the write half; the one that closes the reply covers it.
    push_block_write(p, bus, a, command, out, w, false, nullptr);
    p.push(W::start_read(a));
    p.push(1 | W::kRead);
    // Room for address, command and count, up to 32 data bytes and the read address. As the reply
    // needs at least one byte of the limit, w is at most 31 and 35 bytes are used.
    uint8_t wire[3 + kBlockLimit + 1];
    wire[0] = a;
    wire[1] = command;
    wire[2] = static_cast<uint8_t>(w);
    std::copy_n(out, w, wire + 3);
    wire[3 + w] = a | 1;
    transaction t(bus);
    if (t.status)
        return t.status;
    if (PLX_status status = start_block_read(t, p))
        return status;
    return finish_block(t, in, length, {wire, w + 4});
}

// Reads the status directly, outside a transaction, and acknowledges nothing. Either output may be
// null.
PLX_status state_flags(PLX_dev* device, uint8_t* first, uint8_t* second) {
    const uint32_t status = device->registers().Read(kStatus);
    if (first)
        *first = (status & kFlagA) != 0;
    if (second)
        *second = (status & kFlagB) != 0;
    return PLX_OK;
}

// Writes one 32-byte record or none at all. It takes no lock, so it does not hang if the crash
// came in the middle of a transfer.
size_t crashlog_section(void* argument, std::span<std::byte> body) {
    plx_dev_smbus& bus = *static_cast<plx_dev_smbus*>(argument);
    struct {
        char name[16];
        uint32_t status, counts, counts2, enables;
    } record{};
    static_assert(sizeof(record) == 32);
    if (body.size() < sizeof(record)) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    // A shorter name is padded with zeros, while one of 16 characters or more fills the field
    // without a terminator. A bus with no name is identified by its address.
    if (bus.name)
        std::strncpy(record.name, bus.name, sizeof(record.name));
    else
        std::snprintf(record.name, sizeof(record.name), "%p", static_cast<void*>(&bus));
    // Registers are read only while the bus is powered; otherwise the record keeps its zeros.
    if (bus.power_references) {
        const RegisterBlock regs = bus.registers();
        record.status = regs.Read(kStatus);
        record.counts = regs.Read(kCounts);
        record.counts2 = regs.Read(kCounts2);
        record.enables = regs.Read(kEnables);
    }
    plx_crashlog_put(body, record);
    return sizeof(record);
}

PLX_status initialise(plx_dev_smbus& bus) {
    if (PLX_status status = PLX_dev_map_registers(&bus))
        return status;
    // A zero mode or a zero among the five timing values counts as missing configuration.
    if (!bus.mode || std::ranges::find(bus.timing, 0u) != std::end(bus.timing))
        return PLX_BAD_ARGUMENT;
    // The lock and semaphore must be ready before the handler is attached, because it signals the
    // semaphore.
    PLX_lock_init(&bus.lock);
    PLX_semaphore_init(&bus.done);
    if (!bus.poll_interval_us)
        if (PLX_status status = static_cast<plx_icu*>(interrupt_controller(bus))
                                    ->attach(bus.interrupt, interrupt, &bus))
            return status;
    // A bus with no power domain counts as powered from the start. With a domain, it holds one
    // reference if the domain is already at the powered level and none otherwise.
    bus.power_references = 1;
    if (bus.domains) {
        uint32_t level = 0;
        PLX_domain_call(bus.domains, PLX_DOMAIN_GET_STATE, bus.domain,
                        reinterpret_cast<uintptr_t>(&level));
        bus.power_references = level == kPoweredLevel;
    }
    // An unpowered bus is left alone here; the first power_up() programs it.
    if (bus.power_references)
        program(bus);
    // Stores the limits with the defaults filled in, so that the fields hold the values in force.
    bus.max_read = max_read(bus);
    bus.max_write = max_write(bus);
    PLX_crashlog_register_section(platform::FourCC("Csmb"), 0x100, crashlog_section, &bus);
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_smbus& bus = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(bus);
    case PLX_DEV_RESET:
    case PLX_DEV_WAKE:
        // A sequencer that runs this bus resets and wakes it from its own start, which may come
        // before the bus's: its registers are mapped here then.
        if (const PLX_status mapped = PLX_dev_map_registers(device))
            return mapped;
        // A reset leaves the reference count alone, while a wake adds a reference that a later
        // idle gives back.
        if (code == PLX_DEV_RESET)
            reset(bus);
        else
            power_up(bus);
        return PLX_OK;
    case PLX_DEV_IDLE:
        power_down(bus);
        return PLX_OK;
    case PLX_SMBUS_SET_MODE: {
        if (!a.value)
            return PLX_BAD_ARGUMENT;
        // The lock keeps the reset from cutting into a running transfer. The mode is stored first
        // because the reset writes it to the controller, or leaves it for the next power-up.
        plx_lock_guard guard(bus.lock);
        bus.mode = a.as<uint32_t>();
        reset(bus);
        return PLX_OK;
    }
    case PLX_SMBUS_SET_CALLBACK: {
        // Taking the lock keeps callback mode from being switched on under a transaction, whose
        // thread would then miss its signal.
        plx_lock_guard guard(bus.lock);
        bus.callback = a.as<PLX_smbus_callback>();
        bus.callback_argument = b.as<void*>();
        bus.callback_mode = bus.callback != nullptr;
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<plx_smbus_methods>(device, code, a, b);
    }
}

}  // namespace

// The read and read_command entries share one function, so both send a command byte before
// reading.
PLX_METHOD_TABLE plx_smbus_methods plx_dev_smbus_methods{
    .common = {.control = control},
    .write_bytes = write_bytes,
    .receive = receive,
    .write = write,
    .read = read_command,
    .quick = quick,
    .read_command = read_command,
    .write_read = write_read,
    .block_read = block_read,
    .block_write = block_write,
    .process_call = process_call,
    .block_process_call = block_process_call,
    .state_flags = state_flags,
};
