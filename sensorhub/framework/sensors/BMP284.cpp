// The pressure sensor's driver.

#include "sensorhub/framework/sensors/BMP284.h"

#include <cmath>
#include <cstring>

#include "kit/devices/platform.h"
#include "kit/endpoints/statreport.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"

namespace {

// Turns raw readings from a pressure chip into timed pressure and temperature samples, and paces
// the chip in one of three modes. probe() checks the identity, then start() picks the coefficient
// layout, writes the registers and fills the interval table that applyRate() searches. Results
// reach processResults(), which splits each bus entry into 6-byte measurements for
// processMeasurement(); that converts, delivers and, in firmware-timer mode, arms the next
// trigger. The shadow bytes hold what was last meant for the registers, so single bit fields can
// be changed without reading the chip back.
constexpr const char* kFile = "BMP284";
constexpr const char* kScmFile = "BMP284_scm";
constexpr uint64_t kSettle = 50000;

// Longest interval first. The code's high byte goes to 0xF4 and its low byte to 0xF5: 0x54A0 gives
// 0x54 and 0xA0. The 8000 entry is last so that a count of 7 leaves it out.
constexpr SensorIntervalPair kContinuousPairs[] = {
    {4000000, 0x54E0}, {2000000, 0x54C0}, {1000000, 0x54A0}, {500000, 0x5480},
    {200000, 0x5440},  {100000, 0x5420},  {40000, 0x5400},   {8000, 0x2800}};
// The codes are 0 because the triggered modes change the pace with a timer, not through chip
// registers. The last two entries are reached when start() sets the count to 9.
constexpr SensorIntervalPair kTriggeredPairs[] = {{4000000, 0}, {2000000, 0}, {1000000, 0},
                                                  {500000, 0},  {200000, 0},  {100000, 0},
                                                  {40000, 0},   {10000, 0},   {8333, 0}};
// Shared by the whole file: start() refills it for the mode in use and points table_ and intervals
// at it.
SensorIntervalTable g_table{kTriggeredPairs, 7};

constexpr uint8_t kRegisterList[] = {0x80, 0x81, 0xEF, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
                                     0xF4, 0xF5, 0xFD, 0xFE, 0xA3, 0xA4, 0xA4};

bool boot(const char* tag) {
    return VGL_boot_value(platform::FourCC(tag)) != 0;
}

// The counter is 32 bits wide, so it is read as such and widened for the report; reading 64 bits
// would pick up the neighbouring field.
uint64_t read_spurious(void* counter, uint32_t, uint64_t*) {
    return *static_cast<uint32_t*>(counter);
}

}  // namespace

// Coefficients and conversions.

void BMP284Calibration::parse20(const uint8_t* b) {
    // Selects the formulas in temperature() and pressure(), and the byte order that
    // processMeasurement() uses for raw values.
    layout24 = false;
    T1 = SNX_read<uint16_t>(b, 0);
    T2 = SNX_read<int16_t>(b, 2);
    T3 = SNX_read<int16_t>(b, 4);
    P1 = SNX_read<uint16_t>(b, 6);
    // P2 to P9 lie back to back as 16-bit values, P2 at offset 8 and P9 at offset 22. The single
    // signed byte P10 follows at 24.
    int16_t* p[] = {&P2, &P3, &P4, &P5, &P6, &P7, &P8, &P9};
    for (int i = 0; i < 8; ++i)
        *p[i] = SNX_read<int16_t>(b, 8 + 2 * i);
    P10 = static_cast<int8_t>(b[24]);
}

void BMP284Calibration::parse24(const uint8_t* b) {
    layout24 = true;
    // The fields are packed without padding, so some 16-bit values start at odd offsets such as 5
    // and 11. The last byte used is 20.
    t1r = SNX_read<uint16_t>(b, 0);
    t2r = SNX_read<uint16_t>(b, 2);
    t3r = static_cast<int8_t>(b[4]);
    p1r = SNX_read<int16_t>(b, 5);
    p2r = SNX_read<int16_t>(b, 7);
    p3r = static_cast<int8_t>(b[9]);
    p4r = static_cast<int8_t>(b[10]);
    p5r = SNX_read<uint16_t>(b, 11);
    p6r = SNX_read<uint16_t>(b, 13);
    p7r = static_cast<int8_t>(b[15]);
    p8r = static_cast<int8_t>(b[16]);
    p9r = SNX_read<int16_t>(b, 17);
    p10r = static_cast<int8_t>(b[19]);
    p11r = static_cast<int8_t>(b[20]);
    // The raw integers are scaled once here by powers of two, so each conversion can work with
    // plain floats. For example, t1r = 27000 gives t1 = 6912000, and p1r = 16384 gives p1 = 0.
    t1 = t1r * 0x1p8f;
    t2 = t2r / 0x1p30f;
    t3 = t3r / 0x1p48f;
    p1 = (p1r - 0x1p14f) / 0x1p20f;
    p2 = (p2r - 0x1p14f) / 0x1p29f;
    p3 = p3r / 0x1p32f;
    p4 = p4r / 0x1p37f;
    p5 = p5r * 0x1p3f;
    p6 = p6r / 0x1p6f;
    p7 = p7r / 0x1p8f;
    p8 = p8r / 0x1p15f;
    p9 = p9r / 0x1p48f;
    p10 = p10r / 0x1p48f;
    p11 = p11r / 0x1p65f;
}

double BMP284Calibration::temperature(uint32_t adc) {
    if (!layout24) {
        const double var1 = (adc / 16384.0 - T1 / 1024.0) * T2;
        const double d = adc / 131072.0 - T1 / 8192.0;
        const double var2 = d * d * T3;
        // Kept in units of 1/5120 °C for pressure(). With T1 = 27648, T2 = 25600, T3 = 0 and adc =
        // 524288, var1 is (32 - 27) * 25600 = 128000, so tFine is 128000 and the result 25 °C.
        tFine = static_cast<int32_t>(var1 + var2);
        return (var1 + var2) / 5120.0;
    }
    // A 24-bit reading fits a float's significand exactly, so nothing is lost before the
    // subtraction.
    const float d = static_cast<float>(adc) - t1;
    tLin = d * t2 + d * d * t3;
    return tLin;
}

// Depends on the tFine or tLin left by the last temperature() call, so convert the temperature of
// the same measurement first.
double BMP284Calibration::pressure(uint32_t adc) const {
    if (!layout24) {
        // Centred on 25 °C: a tFine of 128000 gives 0, which removes the P2, P3, P5 and P6 terms.
        const double var1 = tFine / 2.0 - 64000.0;
        const double var2 = (var1 * var1 * P6 / 32768.0 + 2.0 * var1 * P5) / 4.0 + P4 * 65536.0;
        const double q =
            ((P2 * var1 + P3 * var1 * var1 / 524288.0) / 524288.0 / 32768.0 + 1.0) * P1;
        // q divides the next expression. It is 0 when P1 is 0, for instance while no coefficients
        // have been parsed, and the result is then 0 Pa.
        if (q == 0)
            return 0;
        const double p = (1048576.0 - adc - var2 / 4096.0) * 6250.0 / q;
        const double c = p / 256.0;
        return p +
               (P9 * p * p / 2147483648.0 + P8 * p / 32768.0 + P10 * c * c * c / 131072.0 + P7) /
                   16.0;
    }
    // A cubic in the raw pressure x. Its constant and linear coefficients are themselves cubics in
    // temperature, the square's is linear in it, and the cube's is fixed.
    const float t = tLin;
    const float x = static_cast<float>(adc);
    return (p5 + p6 * t + p7 * t * t + p8 * t * t * t) +
           x * (p1 + p2 * t + p3 * t * t + p4 * t * t * t) + x * x * (p9 + p10 * t) +
           x * x * x * p11;
}

// The driver.

SNXStatus BMP284::probe(RunLoop*, uint32_t* priority) {
    if (const SNXStatus s = readRegisters(0x80, &identity[0], 1))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = readRegisters(0x81, &identity[1], 1))
        return SNX_tollgate(kFile, __LINE__, s);
    uint8_t a3 = 0;
    if (const SNXStatus s = readRegisters(0xA3, &a3, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    // Keeps the top two bits; start() reads the same register again for its low two.
    revision = a3 & 0xC0;
    bool found = identity[0] == 0xE4 && identity[1] == 0x28;
    if (probeOption) {
        chipName = "Bosch-Z3";
        // With this boot value set, a matching identity is not enough: the revision bits must be
        // 0x40 too. A chip turned down here gets no unknown-ID message, since its ID did match.
        if (boot("z3PI") && revision != 0x40)
            found = false;
        // Moves the caller's priority by 10 either way. The subtraction stops at 0, as the value
        // is unsigned: 25 becomes 15, and 7 becomes 0 instead of wrapping.
        if (priority)
            *priority = boot("z3LP") ? (*priority > 10 ? *priority - 10 : 0) : *priority + 10;
    } else {
        chipName = "BMP284";
    }
    if (!(identity[0] == 0xE4 && identity[1] == 0x28))
        SNX_log(5, kFile, __LINE__, "%s::probe -- Unknown device ID 0x%x", chipName,
                identity[0] << 8 | identity[1]);
    SNX_log(7, kFile, __LINE__, "%s device %sfound", chipName, found ? "" : "NOT ");
    return found ? kSNXSuccess : kSNXErrorAbsent;
}

SNXStatus BMP284::start(RunLoop* loop) {
    uint8_t a3 = 0, a4 = 0;
    if (const SNXStatus s = readRegisters(0xA3, &a3, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    if (const SNXStatus s = readRegisters(0xA4, &a4, 1))
        return SNX_tollgate(kFile, __LINE__, s);
    const uint32_t a3bits = (a3 & 3) % 4, a4bits = a4 & 3;
    uint8_t bytes[26] = {};
    // The low bits of 0xA3 and 0xA4 choose the layout. 3 and 0 mean the 20-bit one, a 1 in either
    // means the 24-bit one, and other pairs are refused before any register is written. With
    // revisionCheck off, the 20-bit layout is taken whatever the bits say.
    if (!revisionCheck || (a4bits == 0 && a3bits == 3)) {
        if (const SNXStatus s = readRegisters(0x8B, bytes, 26))
            return SNX_tollgate(kFile, __LINE__, s);
        calibrationData.parse20(bytes);
    } else if (a4bits == 1 || a3bits == 1) {
        if (const SNXStatus s = readRegisters(0x8C, bytes, 22))
            return SNX_tollgate(kFile, __LINE__, s);
        calibrationData.parse24(bytes);
    } else {
        return SNX_tollgate(kFile, __LINE__, kSNXErrorUnsupported);
    }
    readBack[0] = 19;
    readBack[1] = 16;
    readBack[2] = 0;
    const bool fast = boot("bFST");
    const bool kiod = boot("kIOD");
    shadowF5 = 0;
    // Bits 0 and 1 start measurements, so continuous mode begins with them clear; stateTimer()
    // sets them later. The triggered modes keep the shadow's low bits and replace the rest.
    shadowF4 =
        mode == kContinuous ? 0x54 : static_cast<uint8_t>((shadowF4 & 3) | (fast ? 0x24 : 0x4C));
    shadowF2 = 1;
    shadowF1 = 1;
    shadowF0 = 0;
    shadowEF = kiod ? 1 : 7;
    // Set together with 0xEF. BMP284_scm::start() passes it to the bus after this method returns.
    triggerPolarity = kiod ? 0 : 1;
    const struct {
        uint8_t reg;
        uint8_t value;
    } writes[] = {{0xF5, shadowF5}, {0xF4, shadowF4}, {0xF2, shadowF2},
                  {0xF1, shadowF1}, {0xF0, shadowF0}, {0xEF, shadowEF}};
    // Stops at the first failed write, before the interval table and the timers are set up.
    for (const auto& w : writes)
        if (const SNXStatus s = writeRegisters(w.reg, &w.value, 1))
            return SNX_tollgate(kFile, __LINE__, s);
    // Continuous mode needs both fastOption and the boot value for its extra entry; the triggered
    // modes look at the boot value alone.
    if (mode == kContinuous)
        g_table = {kContinuousPairs, static_cast<uint32_t>(fastOption && fast ? 8 : 7)};
    else
        g_table = {kTriggeredPairs, static_cast<uint32_t>(fast ? 9 : 7)};
    table_ = &g_table;
    intervals = table_;
    vendor = "Bosch";
    model = chipName;
    version = "0";
    deviceId = identity[1];
    RunLoop* l = loop ? loop : &gMainRunLoop;
    SNX_timer_init(&machineTimer_);
    machineTimer_.init(stateTimerExpired, this);
    l->addSource(&machineTimer_);
    if (mode == kFirmwareTimer) {
        SNX_timer_init(&oneShotTimer_);
        oneShotTimer_.init(oneShotExpired, this);
        l->addSource(&oneShotTimer_);
    }
    // The report keeps the counter's address as id and argument, so this object must outlive the
    // channel.
    PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(&spuriousInterrupts),
                                .name = "Spurious_ints",
                                .group = "Bosch_BMP284",
                                .kind = PLX_STATREPORT_SIMPLE,
                                .value = read_spurious,
                                .argument = &spuriousInterrupts});
    return kSNXSuccess;
}

SNXStatus BMP284::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 87)
        return SNX_reply_u32(out, size, mode);
    return Pressure::getProperty(id, out, size, client);
}

SNXStatus BMP284::readDeviceSetting(uint32_t* out) {
    uint8_t f5 = 0;
    if (const SNXStatus s = readRegisters(0xF5, &f5, 1))
        return s;
    const uint32_t period = f5 >> 5;
    // Answered before the search because the 40000 and 8000 codes also have zero period bits, and
    // the loop would report 40000.
    if (period == 0) {
        *out = 0;
        return kSNXSuccess;
    }
    // The period bits of the continuous mode's table codes.
    for (const SensorIntervalPair& p : kContinuousPairs)
        if (((p.code & 0xFF) >> 5) == period) {
            *out = p.key;
            return kSNXSuccess;
        }
    return kSNXErrorNoService;
}

void BMP284::getRegisterList(const uint8_t** registers, uint32_t* count) {
    *registers = kRegisterList;
    *count = sizeof kRegisterList;
}

SNXStatus BMP284::setCalibration(const void* data, uint32_t size) {
    if (!data || size < 4)
        return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
    const uint32_t kind = SNX_read<uint32_t>(data);
    uint32_t needed;
    // The leading word selects the record's minimum size. Kinds 5 and 7 to 10 are accepted; 6 is
    // not.
    if (kind == 5)
        needed = 56;
    else if (kind >= 7 && kind <= 10)
        needed = 80;
    else
        return kSNXErrorUnsupported;
    if (size < needed)
        return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
    // A signed value in 1/256 Pa at byte 12, later subtracted from the pressure: 512 lowers each
    // converted reading by 2 Pa.
    pressureOffset = static_cast<float>(SNX_read<int32_t>(data, 12)) / 256.0f;
    return kSNXSuccess;
}

// Time left until the current state has lasted kSettle, or 0 if it already has. Entered at 1000000
// and asked at 1020000, it returns 30000.
uint64_t BMP284::settleRemaining() const {
    const uint64_t now = SNX_get_current_timestamp();
    const uint64_t until = machine_.entered + kSettle;
    return until > now ? until - now : 0;
}

void BMP284::schedule(uint32_t next, uint64_t delay) {
    // While the state is 2, applyRate() just records a new code and leaves the timer alone, so the
    // latest request wins when the change is carried out.
    machine_.state = 2;
    machine_.next = next;
    machine_.deadline = SNX_get_current_timestamp() + delay;
    SNX_timer_stop(&machineTimer_);
    machineTimer_.interval = delay;
    machineTimer_.periodic = 0;
    SNX_timer_start(&machineTimer_);
}

void BMP284::stateTimerExpired(void* driver, RunLoopCallbackEvent*) {
    static_cast<BMP284*>(driver)->stateTimer();
}

void BMP284::stateTimer() {
    const uint64_t now = SNX_get_current_timestamp();
    // An early expiry is not taken as the deadline; the timer is armed again for the remainder.
    if (now < machine_.deadline) {
        machineTimer_.interval = machine_.deadline - now;
        SNX_timer_start(&machineTimer_);
        return;
    }
    machine_.state = machine_.next;
    machine_.entered = now;
    // 3 stands for no planned state. An expiry without a schedule() before it therefore lands in
    // the default case and aborts.
    machine_.next = 3;
    switch (machine_.state) {
    case 0: {
        shadowF4 &= 0xFC;
        writeRegisters(0xF4, &shadowF4, 1);
        // Written from a local so that shadowF2 keeps its value, which is restored next and which
        // processResults() uses as its count.
        const uint8_t zero = 0;
        writeRegisters(0xF2, &zero, 1);
        writeRegisters(0xF2, &shadowF2, 1);
        // Standby reached on the way to a new rate: after the settling time, state 1 applies the
        // code.
        if (machine_.changePending)
            schedule(1, kSettle);
        return;
    }
    case 1: {
        if (machine_.changePending) {
            // Replaces the three period bits and keeps the other five. Code 0x54A0 turns a shadow
            // of 0x00 into 0xA0, and the write is skipped when nothing changes.
            const uint8_t f5 = static_cast<uint8_t>((shadowF5 & 0x1F) | (machine_.code & 0xFF));
            if (f5 != shadowF5) {
                shadowF5 = f5;
                writeRegisters(0xF5, &shadowF5, 1);
            }
            const uint8_t f4 = static_cast<uint8_t>((shadowF4 & 3) | (machine_.code >> 8));
            if (f4 != shadowF4) {
                shadowF4 = f4;
                writeRegisters(0xF4, &shadowF4, 1);
            }
            machine_.changePending = 0;
        }
        // Comes last, so the chip starts measuring with the new settings already in place: 0x54
        // becomes 0x57.
        shadowF4 |= 3;
        writeRegisters(0xF4, &shadowF4, 1);
        return;
    }
    default:
        PLX_abort("invalid state %d", static_cast<int>(machine_.state));
    }
}

void BMP284::trigger() {
    // Allows one measurement in flight. afterMeasurement() brings the count down again and arms
    // the timer for the next.
    if (!oneShot_.interval || oneShot_.outstanding > 0)
        return;
    oneShot_.triggerTime = SNX_get_current_timestamp();
    // The start bit goes into a copy, not into shadowF4, so the shadow keeps its own low bits.
    const uint8_t v = static_cast<uint8_t>((shadowF4 & 0xFC) | 1);
    if (writeRegisters(0xF4, &v, 1)) {
        // Counts failures in a row, since a successful write clears it. The first two wait one
        // interval and try again; the third aborts.
        if (++oneShot_.writeFailures >= 3)
            PLX_abort("Z3-Bosch control channel write failures \n");
        oneShot_.retry = 1;
        oneShotTimer_.interval = oneShot_.interval;
        oneShotTimer_.periodic = 0;
        SNX_timer_start(&oneShotTimer_);
        return;
    }
    oneShot_.writeFailures = 0;
    oneShot_.sinceTrigger = 0;
    ++oneShot_.outstanding;
}

void BMP284::oneShotExpired(void* driver, RunLoopCallbackEvent*) {
    static_cast<BMP284*>(driver)->oneShotTimer();
}

void BMP284::oneShotTimer() {
    oneShot_.retry = 0;
    trigger();
}

SNXStatus BMP284::applyRate(uint32_t interval, uint32_t, uint32_t, uint32_t) {
    const SensorIntervalPair* e = nullptr;
    table_->atOrBelow(interval, &e);
    // The table's key, not the caller's interval, becomes the rate from here on.
    const uint32_t next = e->key;
    if (next != currentInterval) {
        if (mode == kSequencerTimer) {
            if (currentInterval)
                stopPeriodicTrigger();
            startPeriodicTrigger(next);
        } else if (mode == kFirmwareTimer) {
            auto& h = oneShot_.history[oneShot_.historyAt++ % 3];
            h = {next, SNX_get_current_timestamp()};
            const uint32_t before = oneShot_.interval;
            oneShot_.interval = next;
            // Coming from a stop, no timer is running, so the first measurement is started by
            // hand.
            if (!before && next) {
                trigger();
            } else if (next && next < before && oneShot_.retry) {
                // A shorter interval should not wait out the old, longer one. retry tells that the
                // timer is pending; it is cancelled and the measurement starts now.
                SNX_timer_cancel(&oneShotTimer_);
                oneShot_.retry = 0;
                trigger();
            }
        } else {
            machine_.changePending = 1;
            machine_.code = e->code;
            // From standby the change goes straight to state 1. While measuring it passes through
            // state 0 first, so the settings change with the measuring bits clear.
            if (machine_.state == 0 || machine_.state == 1)
                schedule(machine_.state == 0 ? 1 : 0, settleRemaining());
        }
        currentInterval = next;
        setSampleInterval(next, next, 1);
        spacing = next ? 100 * 10000 / (1000000 / next) : 0;
    }
    setBatchPeriod(currentInterval);
    setBatchInterval(currentInterval);
    return kSNXSuccess;
}

SNXStatus BMP284::setSensing(bool on) {
    if (on) {
        shadowF0 = 6;
        if (const SNXStatus s = writeRegisters(0xF0, &shadowF0, 1))
            return SNX_tollgate(kFile, __LINE__, s);
        return kSNXSuccess;
    }
    const uint8_t zero = 0;
    if (mode == kSequencerTimer) {
        stopPeriodicTrigger();
    } else if (mode == kFirmwareTimer) {
        SNX_timer_cancel(&oneShotTimer_);
        oneShot_.interval = 0;
        oneShot_.stopping = 1;
        oneShot_.history[oneShot_.historyAt++ % 3] = {0, SNX_get_current_timestamp()};
        // With a measurement still in flight, 0xF0 is left on, and afterMeasurement() turns it off
        // when the result arrives.
        if (oneShot_.outstanding <= 0) {
            shadowF0 = 0;
            writeRegisters(0xF0, &zero, 1);
            oneShot_.stopping = 0;
        }
    } else {
        shadowF0 = 0;
        writeRegisters(0xF0, &zero, 1);
        schedule(0, settleRemaining());
    }
    // Makes the next applyRate() see a change even when it asks for the rate used before.
    currentInterval = 0;
    return kSNXSuccess;
}

void BMP284::afterMeasurement() {
    if (mode != kFirmwareTimer)
        return;
    if (--oneShot_.outstanding > 0)
        SNX_log(5, kFile, __LINE__,
                "Additional/Missed callback _trigger_ref_count = %d, _fm_currTriggerTs = %llu",
                static_cast<int>(oneShot_.outstanding),
                static_cast<unsigned long long>(oneShot_.triggerTime));
    const uint64_t now = SNX_get_current_timestamp();
    if (oneShot_.interval) {
        // The difference below is unsigned and would wrap if the clock had not moved past the
        // trigger.
        if (now <= oneShot_.triggerTime)
            SNX_panic_with_location(kFile, __LINE__, now);
        const uint64_t passed = now - oneShot_.triggerTime;
        // Counted from the trigger, so conversion time does not lengthen the period: 12000 passed
        // out of 40000 leaves 28000, and a late result gives 0.
        oneShotTimer_.interval = passed >= oneShot_.interval ? 0 : oneShot_.interval - passed;
        oneShotTimer_.periodic = 0;
        SNX_timer_start(&oneShotTimer_);
        // Interval 0 means setSensing(false) came while this measurement was in flight, so the
        // stop is completed here.
        oneShot_.retry = 1;
    } else if (oneShot_.outstanding <= 0) {
        const uint8_t zero = 0;
        shadowF0 = 0;
        writeRegisters(0xF0, &zero, 1);
        oneShot_.stopping = 0;
    }
}

void BMP284::processMeasurement(const uint8_t* b, uint64_t t, bool first) {
    uint32_t rawP, rawT;
    if (calibrationData.layout24) {
        // Low byte first here, high byte first in the 20-bit layout, whose last byte holds 4 bits
        // in its upper half: 0x80, 0x00, 0x00 is 0x80000 there.
        rawP = b[0] | b[1] << 8 | b[2] << 16;
        rawT = b[3] | b[4] << 8 | b[5] << 16;
    } else {
        rawP = b[0] << 12 | b[1] << 4 | b[2] >> 4;
        rawT = b[3] << 12 | b[4] << 4 | b[5] >> 4;
    }
    // Returns without afterMeasurement(), so an empty reading does not count as the result of the
    // outstanding trigger.
    if (!rawP && !rawT) {
        ++spuriousInterrupts;
        return;
    }
    if (mode == kFirmwareTimer) {
        // Results that arrive after a stop, and further ones from the same entry, are dropped but
        // still counted off.
        if (!oneShot_.interval || !first) {
            afterMeasurement();
            return;
        }
        ++oneShot_.sinceTrigger;
    }
    int32_t pressure, temperature;
    if (unitMode == 0) {
        pressure = static_cast<int32_t>(rawP);
        temperature = static_cast<int32_t>(rawT);
    } else {
        // Must precede the pressure, which uses the temperature term stored by this call.
        const double celsius = calibrationData.temperature(rawT);
        const double pascal = calibrationData.pressure(rawP);
        // Both results are 16.16 fixed point, in °C and kPa: 25 °C becomes 1638400.
        temperature = static_cast<int32_t>(celsius * 65536.0);
        const int64_t whole = static_cast<int64_t>(pascal - pressureOffset);
        // The shift needs 64 bits: 101325 Pa becomes 6640435200, which no 32-bit integer holds,
        // and then 6640435 after the division. Fractions of a pascal are already gone.
        pressure = static_cast<int32_t>((whole << 16) / 1000);
    }
    if (isSampleDue(t)) {
        lastSampleTime = t;
        PressureSample sample{};
        SNX_subpacket_header_init(&sample.header, kCodeDataNotification, sizeof sample.payload,
                                  kSubPacketData, static_cast<uint16_t>(sequence[0]));
        sample.header.timestamp = t;
        sample.payload = {static_cast<uint16_t>(sequence[0]), pressure,
                          static_cast<uint32_t>(temperature)};
        if (componentCheck)
            componentCheck->sample(t);
        controller->deliver(&sample, record, false, 1, nullptr);
    }
    // Also runs when no sample was due, as firmware-timer mode would otherwise never arm its next
    // trigger.
    afterMeasurement();
}

// Register access and measurement reads through the bus sequencer.

namespace {

uint32_t data_event(void* driver) {
    static_cast<BMP284_scm*>(driver)->processResults();
    return 0;
}

uint32_t trigger_event(void* driver) {
    static_cast<BMP284_scm*>(driver)->drainTrigger();
    return 0;
}

}  // namespace

BMP284_scm::BMP284_scm(uint8_t address8, uint16_t commandChannel, uint16_t readChannel,
                       uint16_t triggerChannel, uint16_t pin)
    : bus_(SnxIOOptions{}, VGL_get_target()->controllerFor(&gVGLSequencer[2]), transactions_, 3) {
    // Drops the read/write bit from the 8-bit form of the address: 0xEC becomes 0x76.
    const uint16_t address = address8 >> 1;
    // The indices are used throughout: 0 for register access, 1 for measurement reads started by
    // the pin, 2 for the periodic trigger. Each one points back to bus_, so the object must stay
    // where it was built.
    transactions_[0] = SCMTransaction(address, commandChannel, nullptr, 0, &bus_, 7);
    transactions_[1] = SCMTransaction(address, readChannel, SNX_gpio_controller_for_pin(pin),
                                      static_cast<uint16_t>(SNX_gpio_pin_index(pin)), &bus_, 7);
    transactions_[2] = SCMTransaction(address, triggerChannel, nullptr, 0, &bus_, 7);
}

SNXStatus BMP284_scm::readRegisters(uint16_t reg, void* buffer, uint32_t count) {
    const SNXStatus s = bus_.readRegisters(reg, buffer, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

SNXStatus BMP284_scm::writeRegisters(uint16_t reg, const void* data, uint32_t count) {
    const SNXStatus s = bus_.writeRegisters(reg, data, count);
    return s ? SNX_tollgate(kScmFile, __LINE__, s) : s;
}

SNXStatus BMP284_scm::probe(RunLoop* loop, uint32_t* priority) {
    // The base probe reads registers at once, so the bus and transaction 0 have to be ready before
    // it.
    bus_.attach();
    bus_.configureDefault(0, nullptr);
    return BMP284::probe(loop, priority);
}

SNXStatus BMP284_scm::start(RunLoop* loop) {
    bus_.configureDefault(0, nullptr);
    const SNXStatus status = BMP284::start(loop);
    bus_.configureDefault(1, nullptr);
    // Follows the base start(), which decides triggerPolarity.
    bus_.arm(triggerPolarity);
    bus_.configureDefault(2, nullptr);
    RunLoop* l = loop ? loop : &gMainRunLoop;
    data_.init(data_event, this);
    l->addSource(&data_);
    triggered_.init(trigger_event, this);
    l->addSource(&triggered_);
    // Kept as members because processResults() passes the same steps again to unpack the results.
    // The 6 bytes are one measurement, pressure first, then temperature.
    readSteps_[0] = ScmStep::readAddress(0xFF);
    readSteps_[1] = ScmStep::read(6);
    // Comes after both events are on the run loop, so the first signal already finds its handler.
    bus_.startTriggered(RunLoopEvent::signalHandler, &data_, {readSteps_, 2}, 1, 1,
                        triggerPolarity);
    return status;
}

SNXStatus BMP284_scm::startPeriodicTrigger(uint32_t interval) {
    if (bus_.transactionCount() < 3)
        SNX_panic_with_location(kScmFile, __LINE__, bus_.transactionCount());
    // A member, not a local, because the step is given its address and the sequencer runs it after
    // this method has returned.
    triggerValue_ = static_cast<uint8_t>((shadowF4 & 0xFC) | 1);
    triggerSteps_[0] = ScmStep::writeAddress(0xF4);
    triggerSteps_[1] = ScmStep::write(&triggerValue_, 1);
    bus_.startPeriodic(2, RunLoopEvent::signalHandler, &triggered_, {triggerSteps_, 2}, 3, 1,
                       interval);
    triggerRunning_ = true;
    return kSNXSuccess;
}

SNXStatus BMP284_scm::stopPeriodicTrigger() {
    if (bus_.transactionCount() < 3)
        SNX_panic_with_location(kScmFile, __LINE__, bus_.transactionCount());
    // Stopping twice, or before any start, leaves the bus alone.
    if (triggerRunning_)
        bus_.stop(2);
    triggerRunning_ = false;
    return kSNXSuccess;
}

void BMP284_scm::drainTrigger() {
    uint64_t t = 0;
    uint8_t discard[16];
    // The loop body is empty because the read itself removes the result; the trigger's results
    // carry nothing the driver uses.
    while (bus_.readResults(2, {triggerSteps_, 2}, discard, sizeof discard, &t)) {
    }
    bus_.recover(2);
}

void BMP284_scm::processResults() {
    uint64_t t = 0;
    while (bus_.readResults(1, {readSteps_, 2}, entry_, sizeof entry_, &t)) {
        // A shadow of 0 still means one measurement per entry.
        const uint32_t n = shadowF2 ? shadowF2 : 1;
        // The second condition keeps reads inside entry_, whose 192 bytes hold 32 measurements.
        // Times are spread backwards from t: with n = 2 and a spacing of 40000 they are t - 80000
        // and t - 40000.
        for (uint32_t i = 0; i < n && (i + 1) * 6 <= sizeof entry_; ++i)
            processMeasurement(entry_ + 6 * i, t - uint64_t{spacing} * n + uint64_t{spacing} * i,
                               i == 0);
    }
    bus_.recover(1);
}
