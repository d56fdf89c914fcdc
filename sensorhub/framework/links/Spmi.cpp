// The SPMI links to the radio chips.

#include "sensorhub/framework/links/Spmi.h"

#include <cstdio>
#include <cstring>

#include "kit/devices/platform.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"

// Carries packets between the host's services and two radio chips through SPMI register reads and
// writes. A sent packet passes from the service through the endpoint, which wakes the chip first
// and holds packets meanwhile, to a transport, whose run-loop events move it window by window.
// Receiving runs the other way: an interrupt signals an event, the transport gathers a whole
// packet, and the endpoint hands it to its adapter. Interrupt handlers just change state, count
// and signal; the register transfers happen in the events. A transport must be started before its
// first send, since start() sets up those events and the timeouts. Small helpers for radio pins,
// pulses and a byte ring follow at the end.
const SpmiTransportConfig kBasebandSpmi{0x43,   0x45,   0xFF, 0x0E, 0x0A, 0x0B,
                                        0x1040, 0x00A0, 0,    100,  100};
const SpmiTransportConfig kBluetoothSpmi{0x63,   0xFF,   0x0F, 0xFF, 0xFF, 0xFF,
                                         0x0000, 0x1000, 0,    20,   20};

namespace {

constexpr const char* kTransportFile = "SpmiTransport";
constexpr const char* kEndpointFile = "SpmiEndpoint";
constexpr const char* kBasebandFile = "Baseband";
// The most bytes written before the chip must take them. A 150-byte packet goes as 64, 64 and 22,
// with a doorbell after each.
constexpr uint32_t kWindow = 64;

// A response has the value of its question plus 128: 0 is answered by 128, and 32 by 160. Motion
// context has no response type.
enum BasebandType : uint8_t {
    kPing = 0,
    kPingResponse = 128,
    kRequest = 32,
    kRequestResponse = 160,
    kMotionContext = 196,
};

}  // namespace

// Kit errors 0x80000001 to 0x80000014 index the table from 0, so 0x80000006 takes entry 5 and
// becomes kSNXErrorBusy. The transports choose their error counters by the result, so a changed
// entry also changes the statistics.
SNXStatus SNX_spmi_translate(PLX_status status) {
    static constexpr SNXStatus kMap[20] = {
        kSNXErrorBadArgument, kSNXErrorNoDevice, kSNXErrorGeneral,     kSNXErrorGeneral,
        kSNXErrorGeneral,     kSNXErrorBusy,     kSNXErrorNotReady,    kSNXErrorGeneral,
        kSNXErrorGeneral,     kSNXErrorDevice,   kSNXErrorUnsupported, kSNXErrorNoService,
        kSNXErrorGeneral,     kSNXErrorOverrun,  kSNXErrorTimeout,     kSNXErrorGeneral,
        kSNXErrorAborted,     kSNXErrorGeneral,  kSNXErrorGeneral,     kSNXErrorPreempted};
    if (status == 0)
        return kSNXSuccess;
    // The bounds match the table's 20 entries; a longer table needs a higher upper bound.
    if (status >= 0x80000001 && status <= 0x80000014)
        return kMap[status - 0x80000001];
    // Outside the table, a status with bit 31 or bit 28 set is a general error. Other non-zero
    // values, such as 5, count as success.
    if (status & 0x90000000)
        return kSNXErrorGeneral;
    return kSNXSuccess;
}

// Works bit by bit, lowest bit first, from 0xFFFF and with no final inversion. No bytes give
// 0xFFFF; the single byte 0xFF leaves 0xFF00 after the XOR, and eight plain shifts make that
// 0x00FF.
uint16_t SNX_crc16_modbus(const uint8_t* bytes, uint32_t length) {
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = crc & 1 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                          : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Lays out a packet as three marker bytes, the type, the 16-bit total length at 4, the flags at 6,
// the sequence number at 7, the payload from 8 and the CRC last. Returns the total length, or 0
// when the payload does not fit, in which case nothing is written. The buffer must have room for
// the total.
uint32_t SNX_baseband_build(uint8_t type, uint8_t flags, const void* payload, uint32_t length,
                            uint8_t* out) {
    // Shared by all callers, hence atomic. The first packet gets 1, and the low byte alone is
    // sent, so 255 is followed by 0.
    static std::atomic<uint32_t> sequence{0};
    if (length + kBasebandOverhead > kBasebandMaxPacket)
        return 0;
    const uint32_t total = length + kBasebandOverhead;
    out[0] = 'O';
    out[1] = 'C';
    out[2] = 'P';
    out[3] = type;
    SNX_write<uint16_t>(out, static_cast<uint16_t>(total), 4);
    out[6] = flags;
    out[7] = static_cast<uint8_t>(sequence.fetch_add(1) + 1);
    // An empty payload may come with a null pointer, so the copy is skipped.
    if (length)
        std::memcpy(out + 8, payload, length);
    // The CRC covers the header too, so it must be computed after the length, flags and sequence
    // number are in place.
    SNX_write<uint16_t>(out, SNX_crc16_modbus(out, 8 + length), 8 + length);
    return total;
}

// The kit's port.

SNXStatus KitSpmiPort::read(uint32_t address, uint8_t* buffer, uint32_t length) {
    // The extended SPMI command has an 8-bit register address, so addresses from 256 on need the
    // long form. A read at 0xFF uses the first and one at 0x100 the second.
    const auto& m = controller_->methods_as<plx_spmi_methods>();
    const PLX_status s =
        address < 256 ? m.extended_read(controller_, slave_, address, buffer, length, 0)
                      : m.extended_read_long(controller_, slave_, address, buffer, length, 0);
    return SNX_spmi_translate(s);
}

SNXStatus KitSpmiPort::write(uint32_t address, const uint8_t* buffer, uint32_t length) {
    const auto& m = controller_->methods_as<plx_spmi_methods>();
    const PLX_status s =
        address < 256 ? m.extended_write(controller_, slave_, address, buffer, length, 0)
                      : m.extended_write_long(controller_, slave_, address, buffer, length, 0);
    return SNX_spmi_translate(s);
}

// Writes to register 0 have a short SPMI command of their own that carries no register address.
// The transports use it for doorbells and for the power requests.
SNXStatus KitSpmiPort::writeRegister0(uint8_t value) {
    return SNX_spmi_translate(controller_->methods_as<plx_spmi_methods>().register0_write(
        controller_, slave_, 0, &value, 1, 0));
}

SNXStatus KitSpmiPort::attach(uint32_t line, void (*handler)(void*), void* argument) {
    auto& aggregator = controller_->aggregator;
    const auto& m = aggregator.methods_as<plx_spmi_aggregator_methods>();
    const PLX_status s = m.attach(&aggregator, line, handler, argument);
    if (s) {
        SNX_tollgate("SpmiDevice", 25, SNX_spmi_translate(s));
        return SNX_spmi_translate(s);
    }
    // The line is enabled after the handler is attached, so no interrupt arrives without one. A
    // failed attach leaves the line as it was.
    m.enable(&aggregator, line, true);
    return kSNXSuccess;
}

// Transports.

void SpmiTransport::trace(uint32_t point, uint32_t a, uint32_t b, uint32_t c) {
    // Costs little when tracing is off: without a profiler, or with bit 0 of this transport's mask
    // clear, nothing is built or sent.
    Profiler* p = ProfileService::getProfiler(13);
    if (!p || !(p->mask(id_) & 1))
        return;
    const uint32_t arguments[6] = {point, 0, a, b, c, 0};
    // The transport's id sits from bit 16 up, which keeps the records of several transports apart:
    // id 2 gives 0x0D020003.
    p->emit(0x0D000003 | id_ << 16, Profile_next_sequence(), ProfileService::timestamp(), 6,
            arguments);
}

SNXStatus SpmiTransport::regRead(uint32_t address, uint8_t* buffer, uint32_t length) {
    const SNXStatus s = port_->read(address, buffer, length);
    trace(15, s, address);
    if (s) {
        uint8_t packed[40];
        binlog_pack_str_u32_u32_u32(packed, "regRead", s, id_, address);
        // From address 256 on the access was an extended long read, and the record says so.
        if (address < 256)
            VGL_binlog_log(
                5, PLX_BINLOG_FORMAT("SNX SPMI:%s: 0x%x error on read from ID 0x%x addr 0x%x\n"),
                packed);
        else
            VGL_binlog_log(
                5,
                PLX_BINLOG_FORMAT("SNX SPMI:%s: 0x%x error on long read from ID 0x%x addr 0x%x\n"),
                packed);
        // The port's translated status picks the counter: a not-ready read counts as a parity
        // error. Other errors are logged but leave these counters alone.
        if (s == kSNXErrorTimeout)
            count(kReadTimeouts);
        else if (s == kSNXErrorNotReady)
            count(kReadParity);
    }
    return s;
}

// Leaves tracing to the caller, unlike regRead(): pump() traces each window write together with
// its length.
SNXStatus SpmiTransport::regWrite(uint32_t address, const uint8_t* buffer, uint32_t length) {
    const SNXStatus s = port_->write(address, buffer, length);
    if (s) {
        uint8_t packed[40];
        binlog_pack_str_u32_u32_u32(packed, "regWrite", s, id_, address);
        if (address < 256)
            VGL_binlog_log(5,
                           PLX_BINLOG_FORMAT(
                               "SNX SPMI:%s: received 0x%x error on write to ID 0x%x addr 0x%x\n"),
                           packed);
        else
            VGL_binlog_log(
                5,
                PLX_BINLOG_FORMAT(
                    "SNX SPMI:%s: received 0x%x error on long write to ID 0x%x addr 0x%x\n"),
                packed);
        // Here not-ready counts as a NACK, where a read counts it as a parity error.
        if (s == kSNXErrorTimeout)
            count(kWriteTimeouts);
        else if (s == kSNXErrorNotReady)
            count(kWriteNacks);
    }
    return s;
}

SNXStatus SpmiTransport::reg0Write(uint8_t value) {
    const SNXStatus s = port_->writeRegister0(value);
    trace(14, s, value);
    if (s) {
        uint8_t packed[40];
        VGL_binlog_log(
            5, PLX_BINLOG_FORMAT("SNX SPMI:%s: received 0x%x error on reg0 write to ID 0x%x\n"),
            binlog_pack_str_u32_u32(packed, "reg0Write", s, id_));
        if (s == kSNXErrorTimeout)
            count(kReg0Timeouts);
        else if (s == kSNXErrorNotReady)
            count(kReg0Nacks);
    }
    return s;
}

// Sets up interrupts, events, timeouts and statistics for this transport; a null loop means the
// main run loop. A failed attach returns before any event source or channel is added.
SNXStatus SpmiTransport::start(RunLoop* loop) {
    loop_ = loop ? loop : &gMainRunLoop;
    // 0xFF stands for a line the chip does not have, so nothing is attached for it.
    if (config_.dataReadyLine != 0xFF)
        if (const SNXStatus s = port_->attach(config_.dataReadyLine, dataReadyInterrupt, this))
            return SNX_tollgate(kTransportFile, 44, s);
    if (config_.readyToReceiveLine != 0xFF)
        if (const SNXStatus s =
                port_->attach(config_.readyToReceiveLine, readyToReceiveInterrupt, this))
            return SNX_tollgate(kTransportFile, 51, s);
    txEvent_.init(txEvent, this);
    rxEvent_.init(rxEvent, this);
    loop_->addSource(&txEvent_);
    loop_->addSource(&rxEvent_);
    SNX_timer_init(&txTimeout_);
    txTimeout_.init(txTimeoutExpired, this);
    SNX_timer_init(&rxTimeout_);
    rxTimeout_.init(rxTimeoutExpired, this);
    loop_->addSource(&txTimeout_);
    loop_->addSource(&rxTimeout_);
    // The configuration is in milliseconds and the timers run in microseconds: 100 becomes 100000.
    // Widening before the multiplication keeps a large value from overflowing 32 bits.
    rxTimeoutUs_ = uint64_t{config_.receiveTimeoutMs} * 1000;
    txTimeoutUs_ = uint64_t{config_.transmitTimeoutMs} * 1000;
    // The order is fixed by the indexes: first the counters_ entries, then the four of power_ in
    // the order that countPower() uses, which are assert, assert error, release and release error.
    // A new counter needs its name at the same place and a higher loop bound below.
    static constexpr const char* kNames[] = {
        "Packets Sent", "Packets Received", "TX Errors",        "RX Errors",       "Write Timeouts",
        "Write NACKs",  "Read Timeouts",    "Read Parity Errs", "Reg0 W Timeouts", "Reg0 NACKs",
        "Pwr Asserts",  "Pwr Assert Err",   "Pwr Release",      "Pwr Release Err"};
    char* group = static_cast<char*>(PLX_calloc(1, 16));
    // The buffer leaves six characters for the transport's name; snprintf cuts a longer one. If
    // the allocation failed, the channels use the plain group name.
    if (group)
        std::snprintf(group, 16, "VGL_SPMI_%s", name_);
    for (uint32_t i = 0; i < 14; ++i) {
        uint16_t* word = i < kCounters ? &counters_[i] : &power_[i - kCounters];
        // The channel's id is the address of the counter, which makes it unique, and its callback
        // reads the counter through that address when a report is made. The transport must
        // therefore live as long as its channels.
        PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(word),
                                    .name = kNames[i],
                                    .group = group ? group : "VGL_SPMI",
                                    .kind = PLX_STATREPORT_SIMPLE,
                                    .value = [](void* w, uint32_t, uint64_t*) -> uint64_t {
                                        return *static_cast<uint16_t*>(w);
                                    },
                                    .argument = word});
    }
    static constexpr const char* kTimes[] = {"Last RX Pkt", "Last RX Err", "Last RX Irq"};
    uint64_t* times[] = {&lastRxPacket_, &lastRxError_, &lastRxInterrupt_};
    for (uint32_t i = 0; i < 3; ++i)
        PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(times[i]),
                                    .name = kTimes[i],
                                    .group = group ? group : "VGL_SPMI",
                                    .kind = PLX_STATREPORT_SIMPLE,
                                    .value = [](void* t, uint32_t, uint64_t*) -> uint64_t {
                                        return *static_cast<uint64_t*>(t);
                                    },
                                    .argument = times[i]});
    return kSNXSuccess;
}

// Claims the transmitter, prepares the packet and leaves the sending to the run loop. Success
// means accepted, not sent; sendDone() reports the end, whether the packet went or failed.
// txState_ is 0 when idle, 1 when claimed, 2 while writing and 3 while the chip takes a window.
SNXStatus SpmiTransport::send(const SNXIovec* pieces, uint32_t count) {
    uint32_t idle = 0;
    // The exchange lets just one of two concurrent senders in; the other gets busy and its packet
    // is not kept here.
    if (!txState_.compare_exchange_strong(idle, 1))
        return kSNXErrorBusy;
    if (const SNXStatus s = prepare(pieces, count)) {
        SNX_tollgate(kTransportFile, 186, s);
        // The claim must be given back, or each later send would find the transport busy. The
        // client gets no sendDone() for a packet refused here.
        txState_ = 0;
        return s;
    }
    txEvent_.signal();
    return kSNXSuccess;
}

uint32_t SpmiTransport::txEvent(void* argument) {
    static_cast<SpmiTransport*>(argument)->transmit();
    return 0;
}

uint32_t SpmiTransport::rxEvent(void* argument) {
    static_cast<SpmiTransport*>(argument)->receive();
    return 0;
}

void SpmiTransport::transmitFinished(bool error) {
    // Cancelled first, so that this packet's timeout can't end the next one.
    SNX_timer_cancel(&txTimeout_);
    count(error ? kTxErrors : kSent);
    trace(error ? 3 : 2);
    // The state goes back to idle before the client hears of it, because sendDone() may start the
    // next packet at once and send() would otherwise refuse it as busy.
    txState_ = 0;
    if (client_)
        client_->sendDone();
}

// Runs once for each window. The timeout starts on the first run alone, so it covers the whole
// packet and not a single window.
void SpmiTransport::transmit() {
    trace(0, txState_.load());
    if (txState_ == 1) {
        txTimeout_.interval = txTimeoutUs_;
        txTimeout_.periodic = 0;
        SNX_timer_start(&txTimeout_);
        txState_ = 2;
    }
    // An event can still be pending when a timeout has already set the state to 0; it must not
    // write anything then.
    if (txState_ != 2)
        return;
    const uint32_t result = pump();
    trace(1, result);
    switch (result) {
    case kComplete:
        return transmitFinished(false);
    case kError:
        return transmitFinished(true);
    case kMore:
        txEvent_.signal();
        return;
    // While waiting, the state is 3 and the next signal comes from readyToReceiveInterrupt(), or
    // the timeout ends the packet.
    default:
        return;
    }
}

void SpmiTransport::readyToReceiveInterrupt(void* argument) {
    auto* self = static_cast<SpmiTransport*>(argument);
    self->trace(12, self->txState_.load());
    uint32_t waiting = 3;
    // Just a transport waiting in state 3 goes on. After a timeout the state is 0, so a late
    // interrupt is logged and can't restart the dropped packet.
    if (self->txState_.compare_exchange_strong(waiting, 2)) {
        self->txEvent_.signal();
    } else {
        uint8_t none[2];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("Unexpected ReadyToRcv int"), binlog_pack_empty(none));
        SNX_tollgate(kTransportFile, 313, kSNXErrorGeneral);
    }
}

void SpmiTransport::txTimeoutExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<SpmiTransport*>(argument);
    self->trace(4);
    self->count(kTxErrors);
    // The rest of the packet is dropped and the transport is free again. The client gets the same
    // sendDone() as after a success, so it goes on with its next packet.
    self->txState_ = 0;
    if (self->client_)
        self->client_->sendDone();
}

void SpmiTransport::dataReadyInterrupt(void* argument) {
    auto* self = static_cast<SpmiTransport*>(argument);
    self->lastRxInterrupt_ = SNX_get_current_timestamp();
    self->trace(13, self->rxState_);
    // Counts interrupts that no read has served yet. It is raised before the state is looked at,
    // so an interrupt that comes in an unexpected state still makes receiveFinished() start
    // another round.
    self->unserved_.fetch_add(1);
    // rxState_ is 0 when idle, 1 when a packet is announced and 2 while one is being read. In
    // state 2 the interrupt means more bytes of the same packet, so the event is signalled without
    // a restart.
    if (self->rxState_ == 0) {
        self->rxState_ = 1;
        self->rxEvent_.signal();
    } else if (self->rxState_ == 2) {
        self->rxEvent_.signal();
    } else {
        uint8_t packed[8];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("Unexpected RX state %d"),
                       binlog_pack_u32(packed, self->rxState_));
    }
}

// Ends a packet for read results and for the timeout alike. The client is called while the state
// is still 2, so an interrupt during the callback can't announce a new packet in place of the one
// being delivered.
void SpmiTransport::receiveFinished(uint32_t status) {
    SNX_timer_cancel(&rxTimeout_);
    const uint64_t now = SNX_get_current_timestamp();
    if (status == kComplete) {
        count(kReceived);
        lastRxPacket_ = now;
        if (client_)
            client_->packetReceived(packetData(), packetLength());
    } else {
        count(kRxErrors);
        lastRxError_ = now;
        trace(9);
    }
    rxState_ = 0;
    // One interrupt is used up by the packet that just ended. With 2 unserved, 1 remains and a new
    // packet starts at once; with 1, the transport goes idle. Without this, a packet announced
    // during the last read would wait for another interrupt.
    if (unserved_.load() > 0) {
        unserved_.fetch_sub(1);
        if (unserved_.load() > 0) {
            rxState_ = 1;
            rxEvent_.signal();
        }
    }
}

// The first run for a packet clears the buffer and starts one timeout for the whole packet. Later
// runs, in state 2, carry on where the last read stopped.
void SpmiTransport::receive() {
    trace(6, rxState_);
    if (rxState_ == 1) {
        resetReceive();
        rxTimeout_.interval = rxTimeoutUs_;
        rxTimeout_.periodic = 0;
        SNX_timer_start(&rxTimeout_);
        rxState_ = 2;
    }
    if (rxState_ != 2)
        return;
    const uint32_t status = read();
    trace(7, status, unserved_.load());
    switch (status) {
    case kComplete:
    case kError:
        return receiveFinished(status);
    case kMore:
        rxEvent_.signal();
        return;
    default:
        // The bytes announced by this interrupt are read but the packet is not whole, so the
        // interrupt is spent here. The state stays 2 and the timeout goes on running until more
        // bytes are announced.
        if (unserved_.load() > 0)
            unserved_.fetch_sub(1);
        return;
    }
}

void SpmiTransport::rxTimeoutExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<SpmiTransport*>(argument);
    self->trace(10);
    self->receiveFinished(kError);
}

// The baseband's transport.

SNXStatus BasebandSpmiTransport::prepare(const SNXIovec* pieces, uint32_t count) {
    // Starts the packet from clean counters and gathers the pieces in tx_, so the caller's buffers
    // are not needed once send() returns.
    txFill_ = 0;
    txSent_ = 0;
    window_ = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (txFill_ + pieces[i].length > sizeof tx_)
            continue;
        std::memcpy(tx_ + txFill_, pieces[i].base, pieces[i].length);
        txFill_ += static_cast<uint32_t>(pieces[i].length);
    }
    // An empty packet is refused here, because pump() would report it complete without writing
    // anything.
    return txFill_ ? kSNXSuccess : kSNXErrorBadArgument;
}

uint32_t BasebandSpmiTransport::pump() {
    // The chip took the last window.
    if (txSent_ >= txFill_)
        return kComplete;
    // Each call starts with an empty window and writes the smaller of its room and what is left.
    // With 150 bytes, the first three calls write 64, 64 and 22, and the fourth, after the chip
    // took the last window, returns kComplete.
    while (window_ < kWindow && txSent_ < txFill_) {
        const uint32_t room = kWindow - window_;
        const uint32_t chunk = txFill_ - txSent_ < room ? txFill_ - txSent_ : room;
        if (!chunk)
            SNX_panic_with_location("BasebandSpmiTransport", 45, 0);
        const SNXStatus s = regWrite(config_.transmitWindow + window_, tx_ + txSent_, chunk);
        trace(16, s, config_.transmitWindow + window_, chunk);
        if (s) {
            SNX_tollgate("BasebandSpmiTransport", 48, s);
            return kError;
        }
        window_ = static_cast<uint8_t>(window_ + chunk);
        txSent_ += chunk;
    }
    trace(24, window_, txFill_ - txSent_);
    // Must be set before the doorbell: the chip may answer at once, and an interrupt that doesn't
    // find state 3 is taken as unexpected, which would leave the packet to its timeout.
    txState_ = 3;
    if (const SNXStatus s = reg0Write(config_.doorbell)) {
        SNX_tollgate("BasebandSpmiTransport", 65, s);
        return kError;
    }
    window_ = 0;
    // The chip takes the window and says, by its ready-to-receive line, when it has.
    return kWait;
}

void BasebandSpmiTransport::resetReceive() {
    rxFill_ = 0;
    waiting_ = 0;
    readOffset_ = 0;
}

// The first receive register holds the number of bytes waiting and the data starts at the one
// after it. A packet may come in several portions: rxFill_ lasts from call to call, while waiting_
// and readOffset_ belong to the current portion.
uint32_t BasebandSpmiTransport::read() {
    if (!waiting_) {
        uint8_t n = 0;
        if (regRead(config_.receiveRegister, &n, 1)) {
            SNX_tollgate("BasebandSpmiTransport", 97, kSNXErrorGeneral);
            return kError;
        }
        waiting_ = n;
        readOffset_ = 0;
        if (!waiting_)
            return kWait;
    }
    while (waiting_) {
        // The first 8 bytes are read alone, since the length is at offset 4. A 40-byte packet is
        // thus read as 8 and then 32. A bad length can make this subtraction wrap, so the check
        // below has to come before the value is used.
        const uint32_t needed = rxFill_ < 8 ? 8 - rxFill_ : SNX_read<uint16_t>(rx_, 4) - rxFill_;
        // The length comes from the chip: one that no packet can have ends this one as an error.
        if (rxFill_ >= 8 && (SNX_read<uint16_t>(rx_, 4) > kBasebandMaxPacket ||
                             SNX_read<uint16_t>(rx_, 4) < kBasebandOverhead)) {
            SNX_tollgate("BasebandSpmiPacket", 107, kSNXErrorTooLarge);
            return kError;
        }
        // Limited by the packet and by the portion, so a read goes neither past the packet's end
        // nor past what the chip has offered.
        const uint32_t n = needed < waiting_ ? needed : waiting_;
        if (!n) {
            SNX_tollgate("BasebandSpmiTransport", 104, kSNXErrorGeneral);
            return kError;
        }
        if (regRead(config_.receiveRegister + 1 + readOffset_, rx_ + rxFill_, n)) {
            SNX_tollgate("BasebandSpmiTransport", 110, kSNXErrorGeneral);
            return kError;
        }
        rxFill_ += n;
        readOffset_ = static_cast<uint8_t>(readOffset_ + n);
        waiting_ = static_cast<uint8_t>(waiting_ - n);
        if (rxFill_ >= 8 && rxFill_ == SNX_read<uint16_t>(rx_, 4)) {
            if (rxFill_ < 3) {
                SNX_tollgate("BasebandSpmiTransport", 122, kSNXErrorGeneral);
                return kError;
            }
            // Tells the chip that the packet has been read. It is written before the CRC check, so
            // a corrupt packet is released as well.
            reg0Write(config_.afterRead);
            const uint16_t crc = SNX_read<uint16_t>(rx_, rxFill_ - 2);
            // A wrong CRC counts as a receive error and the client doesn't see the packet.
            return crc == SNX_crc16_modbus(rx_, rxFill_ - 2) ? kComplete : kError;
        }
    }
    return kWait;
}

// Counts the attempt before the write, so the assert counter includes the failed ones.
SNXStatus BasebandSpmiTransport::powerAssert() {
    countPower(0);
    const SNXStatus s = reg0Write(config_.assert);
    if (s) {
        countPower(1);
        uint8_t none[2];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("Baseband(SPMI) power assert failed"),
                       binlog_pack_empty(none));
    }
    return s;
}

// Tries up to three times and returns the last error. The release counter rises once per call,
// while reg0Write() counts each failed try by its kind.
SNXStatus BasebandSpmiTransport::powerRelease() {
    countPower(2);
    SNXStatus s = kSNXSuccess;
    for (int attempt = 0; attempt < 3; ++attempt)
        if (!(s = reg0Write(config_.release)))
            return kSNXSuccess;
    countPower(3);
    uint8_t none[2];
    VGL_binlog_log(5, PLX_BINLOG_FORMAT("Baseband(SPMI) power release failed"),
                   binlog_pack_empty(none));
    return s;
}

// The Bluetooth chip's transport.

void BluetoothSpmiTransport::resetReceive() {
    rxFill_ = 0;
    readOffset_ = 0;
}

uint32_t BluetoothSpmiTransport::read() {
    for (;;) {
        // The header is 3 bytes and its second byte is the length of what follows: a 5 there makes
        // 8 in all, read as 3 and then 5. Until the header is in, the total is just the header.
        // There is no CRC, and a call ends in complete or error, never in a wait.
        const uint32_t total = rxFill_ >= 3 ? rx_[1] + 3u : 3u;
        if (total > sizeof rx_)
            return kError;
        if (rxFill_ >= 3 && rxFill_ == total) {
            reg0Write(config_.afterRead);
            return kComplete;
        }
        const uint32_t n = total - rxFill_;
        if (readOffset_ + n >= sizeof rx_) {
            SNX_tollgate("BluetoothSpmiTransport", 26, kSNXErrorGeneral);
            return kError;
        }
        if (!n) {
            SNX_tollgate("BluetoothSpmiTransport", 25, kSNXErrorGeneral);
            return kError;
        }
        if (regRead(config_.receiveRegister + readOffset_, rx_ + rxFill_, n)) {
            SNX_tollgate("BluetoothSpmiTransport", 32, kSNXErrorGeneral);
            return kError;
        }
        rxFill_ += n;
        readOffset_ = static_cast<uint8_t>(readOffset_ + n);
    }
}

// The endpoint.

SNXStatus SpmiEndpoint::init(RunLoop* loop, uint32_t argument) {
    const SNXStatus status = SharedMemoryEndpoint::init(loop, argument);
    // The chip sleeps until a packet is to go.
    setState(kPeerAsleep);
    SNX_timer_init(&wake_);
    wake_.init(wakeExpired, this);
    // The time a chip gets to wake after a power assert; one shot, started again by each send that
    // finds the chip asleep.
    wake_.interval = kWakeTime;
    wake_.periodic = 0;
    (loop ? loop : &gMainRunLoop)->addSource(&wake_);
    return status;
}

void SpmiEndpoint::start(RunLoop* loop) {
    loop_ = loop;
    // A transport that can't start is fatal. The adapter is told afterwards, when ready_ is set
    // and packets can go.
    if (transport_->start(loop))
        SNX_panic_with_location(kEndpointFile, 50, 0);
    ready_ = true;
    if (adapter_)
        adapter_->started();
}

// Returns the number of packets taken, 1 or 0. Busy sets held, which lets the caller keep the
// packet for later; with an unsupported transport the packet is just logged and dropped.
uint32_t SpmiEndpoint::transmitNow(const SNXIovec* pieces, uint32_t count, bool* held) {
    *held = false;
    const SNXStatus s = transport_->send(pieces, count);
    if (s == kSNXSuccess)
        return 1;
    if (s == kSNXErrorBusy) {
        *held = true;
        return 0;
    }
    if (s == kSNXErrorUnsupported) {
        uint8_t none[2];
        VGL_binlog_log(5, PLX_BINLOG_FORMAT("TX unsupported on Spmi endpoint"),
                       binlog_pack_empty(none));
        return 0;
    }
    // Other results abort, so a transport's prepare() must not return a new error without a case
    // here. An empty packet on the baseband's transport, a bad argument, ends here too.
    PLX_abort("Unhandled result %d", static_cast<int>(s));
}

// Sends at once when the chip is awake, and otherwise wakes it and keeps the packet. The lock
// makes two senders agree on who wakes the chip.
uint32_t SpmiEndpoint::send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                            uint32_t value) {
    LockGuard guard(&lock_);
    const auto hold = [&] {
        // Without a history there is nowhere to keep a packet, so it is dropped and the result is
        // 0.
        return history_ ? history_->hold(this, 0, client, pieces, count, flags, value) : 0u;
    };
    switch (state_) {
    case kPeerAsleep:
        // If the assert fails, the state stays asleep and the packet is not held; the next send
        // tries the assert again.
        if (transport_->powerAssert()) {
            SNX_tollgate(kEndpointFile, 134, kSNXErrorOffline);
            return 0;
        }
        setState(kPeerWaking);
        SNX_timer_start(&wake_);
        return hold();
    case kPeerWaking:
        return hold();
    case kPeerAwake: {
        bool held = false;
        const uint32_t sent = transmitNow(pieces, count, &held);
        // The chip is awake but still busy with another packet, so this one waits in the history
        // until sendDone().
        return held ? hold() : sent;
    }
    default:
        PLX_abort("Unhandled power state %d", static_cast<int>(state_));
    }
}

uint32_t SpmiEndpoint::pushHistorical(uint32_t, uint32_t, const SNXIovec* pieces, uint32_t count,
                                      uint32_t, uint32_t) {
    // The busy flag is ignored here: the result 0 says that the packet was not taken, and it isn't
    // put in the history again.
    bool held = false;
    return transmitNow(pieces, count, &held);
}

void SpmiEndpoint::wakeExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<SpmiEndpoint*>(argument);
    // The chip gives no sign that it is awake; it is taken to be so once the wake time has passed.
    // One held packet is sent then, and sendDone() brings out the others.
    self->setState(kPeerAwake);
    if (self->history_)
        self->history_->store()->sendToHistorical(self, 1);
}

// Sends the held packets one at a time, each end starting the next. The chip is released once the
// history is empty, so a burst needs a single wake.
void SpmiEndpoint::sendDone() {
    if (history_ && !history_->store()->empty()) {
        history_->store()->sendToHistorical(this, 1);
        return;
    }
    if (const SNXStatus s = transport_->powerRelease())
        SNX_tollgate(kEndpointFile, 149, s);
    // Set even when the release failed, so the next send asserts power again and waits out the
    // wake time.
    setState(kPeerAsleep);
}

void SpmiEndpoint::packetReceived(const uint8_t* data, uint32_t length) {
    if (adapter_)
        adapter_->receive(0, data, length, 0);
}

// The baseband service.

SNXStatus BasebandService::probe(RunLoop*, uint32_t*) {
    const bool present = VGL_boot_value(platform::FourCC("bbPr")) != 0;
    uint8_t packed[12];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("BasebandService start: baseband %s present"),
                   binlog_pack_str(packed, present ? "is" : "isn't"));
    return present ? kSNXSuccess : kSNXErrorAbsent;
}

void BasebandService::systemReady(RunLoop*) {
    // The motion service sends the radio's motion-context records to its clients.
    client_ = SNX_service_named("qva");
    // A record without an object counts as absent. With client_ null, requests from the radio go
    // unanswered and handleData() refuses its callers.
    if (client_ && !client_->object)
        client_ = nullptr;
    if (client_ &&
        SNX_service_register_data_callback(client_, motionContext, reinterpret_cast<SNXArg>(this),
                                           reinterpret_cast<SNXArg>(this)))
        SNX_tollgate(kBasebandFile, 42, kSNXErrorGeneral);
    uint8_t packed[12];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("%s ready!!"), binlog_pack_str(packed, "BasebandService"));
}

void BasebandService::endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event,
                                                   SNXArg a, SNXArg b) {
    // The endpoint of a non-zero kind is kept for sendPacket(), which reports not-ready until this
    // event has come. Other events take the normal path.
    if (event == 0 && target && target->kind() != 0) {
        spmi_ = target;
        return;
    }
    SNXService::endpointNotificationCallback(target, event, a, b);
}

// Success means that the packet was built and handed to the endpoint. The endpoint's count is not
// looked at, so a packet that is held or dropped there also returns success.
SNXStatus BasebandService::sendPacket(uint8_t type, uint8_t flags, const void* payload,
                                      uint32_t length) {
    if (!spmi_)
        return SNX_tollgate(kBasebandFile, 143, kSNXErrorNotReady);
    uint8_t packet[kBasebandMaxPacket];
    const uint32_t total = SNX_baseband_build(type, flags, payload, length, packet);
    if (!total) {
        SNX_tollgate("BasebandPacketBuilder", 33, kSNXErrorTooLarge);
        return SNX_tollgate(kBasebandFile, 149, kSNXErrorTooLarge);
    }
    const SNXIovec piece{packet, total};
    spmi_->send(record ? record->id : 0, &piece, 1, 0, 0);
    return kSNXSuccess;
}

// Takes a whole packet, whose own length field must equal the size given. The CRC was checked by
// the transport and is not looked at again here.
SNXStatus BasebandService::receivePacket(const uint8_t* packet, uint32_t length) {
    if (length < kBasebandOverhead || SNX_read<uint16_t>(packet, 4) != length)
        return SNX_tollgate(kBasebandFile, 172, kSNXErrorBadArgument);
    const uint8_t type = packet[3];
    const uint8_t flags = packet[6] & 1;
    const uint8_t* payload = packet + 8;
    const uint32_t n = length - kBasebandOverhead;
    switch (type) {
    case kMotionContext:
        SNX_service_notify_clients(record, kCodeRadioMotionContext, 0, SNX_get_current_timestamp(),
                                   payload, n);
        break;
    case kRequest: {
        if (!client_)
            break;
        uint8_t reply[kSNXReplyBufferSize];
        const SNXStatus s =
            SNX_service_transact_data(client_, 0, payload, n, this, reply, sizeof reply);
        const uint32_t answered = s == kSNXSuccess ? sizeof reply : 0;
        // A failed transaction still sends a response, with no payload, so the radio is not left
        // waiting. Bit 0 of the request's flags comes back as bit 2.
        sendPacket(kRequestResponse, flags ? 4 : 0, reply, answered > 246 ? 246 : answered);
        break;
    }
    case kPingResponse:
        // One answer is kept for command 33; a newer one replaces it, and one longer than the
        // buffer is cut.
        pingLength_ = n > sizeof ping_ ? sizeof ping_ : n;
        std::memcpy(ping_, payload, pingLength_);
        pingKept_ = true;
        break;
    case kRequestResponse:
        if (pending_) {
            // Fills the descriptor that handleData() stored, cut to its capacity. The pointer is
            // cleared right after, so a second response can't write to a descriptor whose owner is
            // done with it.
            const uint32_t m = n < pending_->capacity ? n : pending_->capacity;
            std::memcpy(pending_->buffer, payload, m);
            pending_->length = m;
            pending_ = nullptr;
        }
        requestPending_ = false;
        break;
    case kPing: {
        uint8_t answer[4 + 242] = {};
        // Four zero bytes and then the payload inverted: 0F 12 is answered by 00 00 00 00 F0 ED.
        // The limit of 242 leaves room for the four bytes within a 246-byte payload.
        const uint32_t m = n > 242 ? 242 : n;
        for (uint32_t i = 0; i < m; ++i)
            answer[4 + i] = static_cast<uint8_t>(~payload[i]);
        sendPacket(kPingResponse, 0, answer, 4 + m);
        break;
    }
    default:
        break;
    }
    return kSNXSuccess;
}

// Takes packets received from the radio, sends pings and returns ping answers. Command 0 returns
// once the ping is handed over; its answer is fetched later with command 33, which gives not-ready
// until it has come.
SNXStatus BasebandService::processCommand(uint32_t message, const void* data, uint32_t size,
                                          void* reply, uint32_t* replySize) {
    switch (message) {
    case kMsgSpmiData:
        *replySize = 0;
        return receivePacket(static_cast<const uint8_t*>(data), size);
    case 0:
        *replySize = 0;
        // The same limit as in the answer to a ping, which has to fit four bytes more than the
        // ping itself.
        if (size > 242)
            return SNX_tollgate(kBasebandFile, 83, kSNXErrorBadArgument);
        return sendPacket(kPing, 0, data, size);
    case 33:
        if (!reply || !replySize)
            return SNX_tollgate(kBasebandFile, 90, kSNXErrorBadArgument);
        if (!pingKept_) {
            *replySize = 0;
            return kSNXErrorNotReady;
        }
        // The answer stays kept when the buffer is too small, so the caller can ask again with a
        // larger one.
        if (*replySize < pingLength_)
            return kSNXErrorBadArgument;
        std::memcpy(reply, ping_, pingLength_);
        *replySize = pingLength_;
        // An answer is given out once; the next read needs a new ping.
        pingKept_ = false;
        return kSNXSuccess;
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}

SNXStatus BasebandService::handleData(uint32_t, const void* data, uint32_t size, void* client,
                                      SNXReplyDescriptor* reply) {
    // Just the service found in systemReady() may send requests to the radio this way.
    if (!client_ || client != client_->object)
        return kSNXErrorUnsupported;
    // One request at a time, because a response is matched to the single pending_ descriptor and
    // not to a request number.
    if (requestPending_)
        return kSNXErrorBusy;
    requestPending_ = true;
    // Filled later by receivePacket(), after this call has returned, so the descriptor and its
    // buffer must stay valid until the response comes.
    pending_ = reply;
    return sendPacket(kRequest, 0, data, size);
}

void BasebandService::motionContext(SNXArg argument, SNXServiceRecord*, const void* header,
                                    uint32_t, const void* data, uint32_t length, uint32_t flags) {
    auto* self = reinterpret_cast<BasebandService*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    if (h.code != kCodeRadioMotionContext)
        return;
    // Code 244 is passed by reference: the data is the record itself, with no header before it.
    self->sendPacket(kMotionContext, flags & 4 ? 1 : 0, data, length);
}

// Radio helpers.

SNXStatus radio_set_motion_context(uint32_t bits) {
    // Bit 0 goes to pin 21 and bit 1 to pin 35: the value 2 sets 21 low and 35 high. If the second
    // pin fails, the first keeps its new level.
    if (const SNXStatus s = SNX_gpio_set(21, bits & 1))
        return SNX_tollgate("radio", 33, s);
    if (const SNXStatus s = SNX_gpio_set(35, (bits >> 1) & 1))
        return SNX_tollgate("radio", 38, s);
    return kSNXSuccess;
}

// One pulse at a time: a second start gets busy until finished() is called. The start time is
// taken before arm(), so the measured time includes the arming.
SNXStatus PulseGenerator::start(uint32_t pulseMode, uint64_t pulseDuration) {
    if (running_)
        return kSNXErrorBusy;
    running_ = true;
    mode_ = pulseMode;
    duration_ = pulseDuration;
    startTime_ = SNX_get_current_timestamp();
    return arm(pulseDuration);
}

void PulseGenerator::finished() {
    // Stored before running_ is cleared, since getElapsed() reads the end time as soon as the
    // pulse no longer counts as running.
    endTime_ = SNX_get_current_timestamp();
    running_ = false;
}

SNXStatus PulseGenerator::getElapsed(uint64_t* out) const {
    if (running_)
        return kSNXErrorBusy;
    *out = endTime_ - startTime_;
    return kSNXSuccess;
}

// Copies the log with the oldest byte first and returns the number of bytes. The buffer must hold
// the full ring even when less has been written; a smaller one gets nothing and 0.
uint32_t RingLog::snapshot(void* out, uint32_t size) {
    LockGuard guard(&lock_);
    if (size < size_)
        return 0;
    auto* bytes = static_cast<uint8_t*>(out);
    if (!wrapped_) {
        std::memcpy(bytes, buffer_, write_);
        return write_;
    }
    // Once wrapped, write_ points at the oldest byte. With a ring of 8 and write_ at 3, bytes 3 to
    // 7 are copied first and 0 to 2 after them.
    std::memcpy(bytes, buffer_ + write_, size_ - write_);
    std::memcpy(bytes + (size_ - write_), buffer_, write_);
    return size_;
}

// Overwrites the oldest bytes when the ring is full, so data longer than the ring leaves just its
// last size_ bytes. A ring of size 0 takes nothing.
void RingLog::append(const void* data, uint32_t length) {
    LockGuard guard(&lock_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length && size_; ++i) {
        buffer_[write_++] = bytes[i];
        // Wrapping right after the write keeps write_ below size_ between calls, which snapshot()
        // relies on for its two copies.
        if (write_ == size_) {
            write_ = 0;
            wrapped_ = true;
        }
    }
}
