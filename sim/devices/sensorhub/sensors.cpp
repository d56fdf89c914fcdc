/*
 * Simulates register-mapped motion, magnetic and pressure sensors whose readings come from a
 * shared world trajectory. RegisterChip handles the address byte and the stepping of the address;
 * each device adds what its registers do when read or written. Writes to the mode registers start
 * or stop timers, and each timer callback turns the world's state at that moment into raw counts,
 * stores them in a FIFO or in registers, and drives the interrupt pin. Reading the data out lowers
 * the pin again, so the pin follows what the host has fetched and not only what was measured.
 */
#include "sim/devices/sensorhub/sensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::sensorhub {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds to nearest, then pins to the 16-bit range, so 40000 becomes 32767 instead of wrapping to
// a negative count.
int16_t Saturate(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768l, 32767l));
}

// Stores in host byte order, low byte first on a little-endian host; memcpy allows odd addresses.
void Put16(uint8_t* at, int16_t v) {
    std::memcpy(at, &v, 2);
}

// The interval table of the inertial unit: rate code to µs.
constexpr uint32_t kInertialIntervals[] = {1250, 2500, 5000, 10000, 20000};

// Synthetic coefficients of the pressure sensor, in both layouts.
struct Layout20 {
    uint16_t t1 = 27504;
    int16_t t2 = 26435, t3 = -1000;
    uint16_t p1 = 36477;
    int16_t p2 = -10685, p3 = 3024, p4 = 2855, p5 = 140, p6 = -7, p7 = 15500, p8 = -14600,
            p9 = 6000;
    int8_t p10 = 3;
};
struct Layout24 {
    uint16_t t1 = 27658, t2 = 19305;
    int8_t t3 = -7;
    int16_t p1 = 1254, p2 = 3002;
    int8_t p3 = 35, p4 = 1;
    uint16_t p5 = 25148, p6 = 30000;
    int8_t p7 = 3, p8 = -5;
    int16_t p9 = 16527;
    int8_t p10 = 4, p11 = -60;
};
// The same constants fill the calibration registers and drive the conversions below, so a change
// here reaches both sides together.
constexpr Layout20 kLayout20;
constexpr Layout24 kLayout24;

// Bisection over the raw range for a conversion that is monotonic in it.
template <typename F>
uint32_t Invert(F f, double target, uint32_t limit) {
    // Finds the raw value whose conversion lies nearest the target. For f(x) = 2x, limit 8 and
    // target 6.5, the bounds go 0-8, 0-4, 2-4, 3-4, and 3 wins with an error of 0.5. A target
    // outside the range ends at 0 or at the limit.
    uint32_t lo = 0, hi = limit;
    // Temperature rises with the raw value while pressure falls, so the direction is taken from
    // the two ends.
    const bool increasing = f(hi) > f(lo);
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if ((f(mid) < target) == increasing)
            lo = mid;
        else
            hi = mid;
    }
    return std::fabs(f(lo) - target) < std::fabs(f(hi) - target) ? lo : hi;
}

}  // namespace

void RegisterChip::WriteByte(uint8_t byte) {
    // The first byte written selects the register; the bytes after it are data.
    if (!addressed_) {
        address_ = byte;
        addressed_ = true;
        return;
    }
    WriteRegister(address_, byte);
    // A port keeps its address, so a burst drains one register instead of running on into the
    // next.
    if (!IsPort(address_))
        ++address_;
}

uint8_t RegisterChip::ReadByte() {
    // Reads go on from the address left by the last write or read.
    const uint8_t v = ReadRegister(address_);
    if (!IsPort(address_))
        ++address_;
    return v;
}

// The inertial unit.

Bmi262::Bmi262(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin,
               uint8_t revision, uint8_t chip)
    : clock_(clock), trajectory_(trajectory), gpio_(gpio), pin_(pin), tick_(clock, [this] {
          // Each expiry makes one frame and then arms the next, so sampling goes on only while
          // Schedule finds the unit enabled.
          MakeFrame();
          Schedule();
      }) {
    registers_[0] = 0xE4;
    registers_[1] = chip;
    registers_[2] = revision;
    // Rate code 3, one frame every 10000 µs; with the watermark of 4 above, the pin would rise
    // every 40 ms if the host drained the FIFO each time.
    registers_[22] = 4;
    registers_[25] = 2;
    registers_[23] = 3;
}

uint32_t Bmi262::interval() const {
    const uint32_t code = registers_[23] & 0xF;
    // Codes past the table fall back to the fastest rate.
    return code < 5 ? kInertialIntervals[code] : 1250;
}

double Bmi262::countsPerG() const {
    // Revision 33: 4, 8, 16, 32 g for codes 3, 2, 1, 0.
    const uint32_t code = registers_[25] & 3;
    // Revision 16 is tested first and so wins over chip 12. In the 4 g range 1 g reads 32768 / 4 =
    // 8192 counts.
    const double range = registers_[2] == 16 ? std::array{26.0, 13.0, 6.0, 3.0}[code]
                         : (registers_[2] == 33 || registers_[2] == 49 || registers_[1] == 12)
                             ? std::array{32.0, 16.0, 8.0, 4.0}[code]
                             : std::array{16.0, 8.0, 4.0, 2.0}[code];
    return 32768.0 / range;
}

double Bmi262::countsPerDps() const {
    const uint32_t code = registers_[27] & 3;
    // Code 0 spans 2000 degrees per second, 16.384 counts for each.
    return 32768.0 / std::array{2000.0, 1000.0, 500.0, 250.0}[code];
}

void Bmi262::Select() {
    first_ = true;
    Begin();
}

uint32_t Bmi262::Transfer(uint32_t word) {
    if (absent_)
        return 0xFF;
    const uint8_t byte = static_cast<uint8_t>(word);
    if (first_) {
        first_ = false;
        // Bit 7 of the first byte marks a read, the rest is the address: 0x95 reads from register
        // 21. addressed_ is set here because WriteByte would otherwise take the first data byte
        // for an address.
        address_ = byte & 0x7F;
        addressed_ = true;
        reading_ = byte & 0x80;
        return 0;
    }
    if (reading_)
        return ReadByte();
    WriteByte(byte);
    return 0;
}

uint8_t Bmi262::ReadRegister(uint8_t address) {
    if (address != kFifo)
        return registers_[address];
    // An empty FIFO reads as 0x7F, a value that never starts an intact frame, whose first byte is
    // 0x8C.
    if (fifo_.empty())
        return 0x7F;
    const uint8_t b = fifo_.front();
    fifo_.pop_front();
    // Each byte taken can bring the fill below the watermark, so the pin is worked out again.
    UpdatePin();
    return b;
}

void Bmi262::WriteRegister(uint8_t address, uint8_t value) {
    registers_[address] = value;
    if (address == 22)
        UpdatePin();
    if (address == 23 || address == 21)
        Schedule();
}

void Bmi262::Schedule() {
    if (registers_[21] == 4 && (registers_[23] & 0x30)) {
        // A running timer is left alone: a new rate code counts from the next expiry and does not
        // cut the current interval short.
        if (!tick_.running())
            tick_.Start(Microseconds(interval()));
    } else {
        tick_.Stop();
    }
}

void Bmi262::MakeFrame() {
    // While silent_ is set no frame is made, but the callback still arms the timer, so frames
    // resume once it clears.
    if (silent_ || registers_[21] != 4 || !(registers_[23] & 0x30))
        return;
    const Time now = clock_.now();
    uint8_t frame[20] = {};
    const bool gyro = registers_[23] & 0x20;
    frame[0] = 0x8C;
    // Bit 2 tells whether the gyro data is real and bits 4-6 carry the rate code: code 3 with the
    // gyro on gives 0x37.
    frame[1] = static_cast<uint8_t>(1 | 2 | (gyro ? 4 : 0) | (registers_[23] & 7) << 4);
    if (corrupt_) {
        --corrupt_;
        frame[0] = 0x7F;
    }
    // 512 counts per degree around 25: 26.5 degrees gives 768.
    Put16(frame + 6, Saturate((trajectory_.Temperature(now) - 25) * 512));
    const world::Vector3 f = trajectory_.SpecificForce(now);
    for (int i = 0; i < 3; ++i)
        Put16(frame + 8 + 2 * i,
              Saturate(f[i] / world::Trajectory::kGravity * countsPerG() + accelNoise.Draw()));
    const world::Vector3 w = trajectory_.AngularRate(now);
    const world::Vector3 bias = trajectory_.GyroBias(now);
    // The rate goes from radians to degrees before scaling: 0.1 rad/s is 5.73 degrees per second,
    // 375 counts in the 500 range before noise. With the gyro off the fields are zero and no noise
    // is drawn.
    for (int i = 0; i < 3; ++i)
        Put16(
            frame + 14 + 2 * i,
            gyro ? Saturate((w[i] + bias[i]) * 180 / kPi * countsPerDps() + gyroNoise.Draw()) : 0);
    // When full, the oldest 20 bytes make way for the newest frame and the loss is counted.
    while (fifo_.size() + 20 > kFifoFrames * 20) {
        fifo_.erase(fifo_.begin(), fifo_.begin() + 20);
        ++lost_;
    }
    fifo_.insert(fifo_.end(), frame, frame + 20);
    ++made_;
    UpdatePin();
}

void Bmi262::UpdatePin() {
    // The pin is a level, not a pulse. At a watermark of 4 it is high from 80 bytes on and falls
    // with the first byte read below that; a watermark of zero keeps it low.
    const uint32_t watermark = registers_[22] & 0x3F;
    gpio_.SetInput(pin_, watermark && fifo_.size() >= watermark * 20);
}

// The FIFO magnetometer.

Hscdtd602a::Hscdtd602a(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin)
    : clock_(clock), trajectory_(trajectory), gpio_(gpio), pin_(pin), tick_(clock, [this] {
          MakeRecord();
          Schedule();
      }) {
    registers_[0x00] = 0xDD;
    registers_[0x01] = 0x40;
    registers_[0x02] = 0x12;
}

uint32_t Hscdtd602a::interval() const {
    constexpr uint32_t kIntervals[] = {5000, 10000, 20000, 100000};
    return kIntervals[registers_[0x17] & 3];
}

bool Hscdtd602a::Start(bool read) {
    if (absent_)
        return false;
    // Only a write start begins a new address phase. A read start keeps the address just written,
    // which lets the host select a register and then read it.
    if (!read)
        Begin();
    return true;
}

bool Hscdtd602a::WriteByte(uint8_t byte) {
    RegisterChip::WriteByte(byte);
    return true;
}

uint8_t Hscdtd602a::ReadByte() {
    return RegisterChip::ReadByte();
}

uint8_t Hscdtd602a::ReadRegister(uint8_t address) {
    if (address != kFifo)
        return registers_[address];
    if (fifo_.empty())
        return 0x7F;
    const uint8_t b = fifo_.front();
    fifo_.pop_front();
    UpdatePin();
    return b;
}

void Hscdtd602a::WriteRegister(uint8_t address, uint8_t value) {
    registers_[address] = value;
    // Bit 7 empties the FIFO. This comes before UpdatePin so that the line drops in the same
    // write.
    if (address == 0x16 && (value & 0x80))
        fifo_.clear();
    if (address == 0x16)
        UpdatePin();
    if (address == 0x17)
        Schedule();
}

void Hscdtd602a::Schedule() {
    const uint32_t mode = registers_[0x17] & 0x0C;
    if (mode) {
        // Unlike the inertial unit, this calls Start without asking whether the timer already
        // runs.
        tick_.Start(Microseconds(interval()));
    } else {
        tick_.Stop();
    }
}

void Hscdtd602a::MakeRecord() {
    if (silent_)
        return;
    const Time now = clock_.now();
    uint8_t r[16] = {};
    r[0] = 0x00;
    // The rate code goes into bits 4-5, so code 2 gives 0x23.
    r[1] = static_cast<uint8_t>(1 | 2 | (registers_[0x17] & 3) << 4);
    Put16(r + 4, static_cast<int16_t>(0xFFFF));
    Put16(r + 6, static_cast<int16_t>(0xAAAA));
    // 32 counts per degree, from zero: 25 degrees gives 800.
    Put16(r + 8, Saturate(trajectory_.Temperature(now) * 32));
    const world::Vector3 b = trajectory_.MagneticField(now);
    const world::Vector3 offset = trajectory_.MagnetometerOffset(now);
    for (int i = 0; i < 3; ++i)
        Put16(r + 10 + 2 * i, Saturate((b[i] + offset[i]) / kScale + noise.Draw()));
    // Holds 64 records, 1024 bytes; the oldest is dropped without being counted.
    if (fifo_.size() >= 64 * 16)
        fifo_.erase(fifo_.begin(), fifo_.begin() + 16);
    fifo_.insert(fifo_.end(), r, r + 16);
    ++made_;
    UpdatePin();
}

void Hscdtd602a::UpdatePin() {
    const uint32_t watermark = registers_[0x16] & 0x3F;
    // Needs the enable bit as well as a watermark: 0x44 raises the pin at 4 records, 64 bytes.
    gpio_.SetInput(pin_, (registers_[0x16] & 0x40) && watermark && fifo_.size() >= watermark * 16);
}

// The sample magnetometer.

Hscdt600a::Hscdt600a(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin)
    : clock_(clock), trajectory_(trajectory), gpio_(gpio), pin_(pin), tick_(clock, [this] {
          Sample();
      }) {
    registers_[0x00] = 0x49;
}

bool Hscdt600a::Start(bool read) {
    if (!read)
        Begin();
    return true;
}

bool Hscdt600a::WriteByte(uint8_t byte) {
    RegisterChip::WriteByte(byte);
    return true;
}

uint8_t Hscdt600a::ReadByte() {
    const uint8_t v = RegisterChip::ReadByte();
    // The address has already moved on, so this is true after register 0x0B, the last byte of a
    // sample, was read. A burst of eight from 0x04 lowers the pin on its last byte.
    if (address_ == 0x0C)
        gpio_.SetInput(pin_, false);
    return v;
}

void Hscdt600a::WriteRegister(uint8_t address, uint8_t value) {
    registers_[address] = value;
    if (address == 0x13) {
        constexpr uint32_t kIntervals[] = {100000, 20000, 10000, 5000};
        // Only mode 2 samples. 0x0A is mode 2 with rate code 2, one sample every 10000 µs; any
        // other mode stops the timer and leaves the last sample in the registers.
        if ((value & 3) == 2)
            tick_.Start(Microseconds(kIntervals[(value >> 2) & 3]));
        else
            tick_.Stop();
    }
}

void Hscdt600a::Sample() {
    const world::Vector3 b = trajectory_.MagneticField(clock_.now());
    const world::Vector3 offset = trajectory_.MagnetometerOffset(clock_.now());
    // There is no queue: a sample the host has not read is overwritten in place. A field component
    // of 30 gives 400 counts.
    for (int i = 0; i < 3; ++i)
        Put16(registers_ + 0x04 + 2 * i, Saturate((b[i] + offset[i]) / 0.075));
    Put16(registers_ + 0x0A, Saturate(trajectory_.Temperature(clock_.now()) * 16));
    gpio_.SetInput(pin_, true);
    constexpr uint32_t kIntervals[] = {100000, 20000, 10000, 5000};
    // Armed again from the register each time, so the interval follows the current rate code.
    tick_.Start(Microseconds(kIntervals[(registers_[0x13] >> 2) & 3]));
}

// The pressure sensor.

Bmp284::Bmp284(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin,
               Layout layout)
    : clock_(clock),
      trajectory_(trajectory),
      gpio_(gpio),
      pin_(pin),
      layout_(layout),
      done_(clock, [this] { Finish(); }),
      continuous_(clock, [this] { Convert(); }) {
    registers_[0x80] = 0xE4;
    registers_[0x81] = 0x28;
    if (layout == Layout::k20Bit) {
        registers_[0xA3] = 0x40 | 3;
        registers_[0xA4] = 0;
        uint8_t* c = registers_ + 0x8B;
        const Layout20& k = kLayout20;
        const uint16_t words[] = {k.t1,
                                  static_cast<uint16_t>(k.t2),
                                  static_cast<uint16_t>(k.t3),
                                  k.p1,
                                  static_cast<uint16_t>(k.p2),
                                  static_cast<uint16_t>(k.p3),
                                  static_cast<uint16_t>(k.p4),
                                  static_cast<uint16_t>(k.p5),
                                  static_cast<uint16_t>(k.p6),
                                  static_cast<uint16_t>(k.p7),
                                  static_cast<uint16_t>(k.p8),
                                  static_cast<uint16_t>(k.p9)};
        std::memcpy(c, words, sizeof words);
        c[24] = static_cast<uint8_t>(k.p10);
    } else {
        registers_[0xA3] = 0x40 | 1;
        registers_[0xA4] = 1;
        uint8_t* c = registers_ + 0x8C;
        const Layout24& k = kLayout24;
        // Each coefficient takes just its own size and the offsets leave no gaps: t3 is one byte
        // at 4, so p1 starts at 5. The struct has padding and could not be copied whole; changing
        // a type moves every offset after it.
        auto put = [&](size_t at, auto v) { std::memcpy(c + at, &v, sizeof v); };
        put(0, k.t1);
        put(2, k.t2);
        put(4, k.t3);
        put(5, k.p1);
        put(7, k.p2);
        put(9, k.p3);
        put(10, k.p4);
        put(11, k.p5);
        put(13, k.p6);
        put(15, k.p7);
        put(16, k.p8);
        put(17, k.p9);
        put(19, k.p10);
        put(20, k.p11);
    }
}

double Bmp284::Temperature(uint32_t adc) const {
    if (layout_ == Layout::k20Bit) {
        const Layout20& k = kLayout20;
        // Raw 519888 gives var1 of about 128793 and var2 of about -371, together 128422, which is
        // 25.08 degrees.
        const double var1 = (adc / 16384.0 - k.t1 / 1024.0) * k.t2;
        const double d = adc / 131072.0 - k.t1 / 8192.0;
        const double var2 = d * d * k.t3;
        return (var1 + var2) / 5120.0;
    }
    const Layout24& k = kLayout24;
    // Raw 8480448 lies 1400000 above t1 * 256 and gives about 25.12 degrees. The small negative
    // square term never turns the curve round within 24 bits, which Invert relies on.
    const double d = adc - k.t1 * 256.0;
    return d * (k.t2 / 1073741824.0) + d * d * (k.t3 / 281474976710656.0);
}

double Bmp284::PressureOf(uint32_t adcP, uint32_t adcT) const {
    if (layout_ == Layout::k20Bit) {
        const Layout20& k = kLayout20;
        const double var1t = (adcT / 16384.0 - k.t1 / 1024.0) * k.t2;
        const double dt = adcT / 131072.0 - k.t1 / 8192.0;
        // The fine temperature is cut to a whole number before the pressure terms use it.
        const double tFine = static_cast<double>(static_cast<int32_t>(var1t + dt * dt * k.t3));
        const double var1 = tFine / 2 - 64000;
        const double var2 = (var1 * var1 * k.p6 / 32768 + 2 * var1 * k.p5) / 4 + k.p4 * 65536.0;
        const double q = ((k.p2 * var1 + k.p3 * var1 * var1 / 524288) / 524288 / 32768 + 1) * k.p1;
        // q is a divisor below, so zero is caught first.
        if (q == 0)
            return 0;
        const double p = (1048576.0 - adcP - var2 / 4096) * 6250 / q;
        return p + (k.p9 * p * p / 2147483648.0 + k.p8 * p / 32768 +
                    k.p10 * std::pow(p / 256, 3) / 131072 + k.p7) /
                       16;
    }
    const Layout24& k = kLayout24;
    const double t = Temperature(adcT);
    // Scales the stored integers: p1 becomes (1254 - 16384) / 1048576, about -0.0144 per count,
    // and p5 becomes 201184, the pressure at raw zero and 0 degrees.
    const double p1 = (k.p1 - 16384.0) / 1048576.0, p2 = (k.p2 - 16384.0) / 536870912.0,
                 p3 = k.p3 / 4294967296.0, p4 = k.p4 / 137438953472.0, p5 = k.p5 * 8.0,
                 p6 = k.p6 / 64.0, p7 = k.p7 / 256.0, p8 = k.p8 / 32768.0,
                 p9 = k.p9 / 281474976710656.0, p10 = k.p10 / 281474976710656.0,
                 p11 = k.p11 / 36893488147419103232.0;
    const double x = adcP;
    return (p5 + p6 * t + p7 * t * t + p8 * t * t * t) +
           x * (p1 + p2 * t + p3 * t * t + p4 * t * t * t) + x * x * (p9 + p10 * t) +
           x * x * x * p11;
}

bool Bmp284::Start(bool read) {
    if (absent_)
        return false;
    if (!read)
        Begin();
    return true;
}

bool Bmp284::WriteByte(uint8_t byte) {
    RegisterChip::WriteByte(byte);
    return true;
}

uint8_t Bmp284::ReadByte() {
    return RegisterChip::ReadByte();
}

uint8_t Bmp284::ReadRegister(uint8_t address) {
    if (address != 0xFF)
        return registers_[address];
    // Six data bytes, pressure before temperature, come out of the one address 0xFF. The pin falls
    // after the sixth, and further reads start over at the first.
    const uint8_t v = data_[dataAt_ % 6];
    if (++dataAt_ % 6 == 0)
        gpio_.SetInput(pin_, false);
    return v;
}

void Bmp284::WriteRegister(uint8_t address, uint8_t value) {
    registers_[address] = value;
    if (address == 0xF4) {
        // Mode 1 converts once. Mode 3 goes through the timer with no delay, and writing it again
        // while that runs changes nothing. Mode 0 stops new conversions, but one under way still
        // finishes.
        if ((value & 3) == 1)
            Convert();
        else if ((value & 3) == 3 && !continuous_.running())
            continuous_.Start(Microseconds(0));
        else if ((value & 3) == 0)
            continuous_.Stop();
    }
}

void Bmp284::Convert() {
    // Returning here also skips the arming below, so continuous conversion ends until a write to
    // 0xF4 starts it again.
    if (silent_)
        return;
    done_.Start(kConversion);
    if ((registers_[0xF4] & 3) == 3) {
        constexpr uint32_t kPeriods[] = {40000,   100000,  200000,  500000,
                                         1000000, 2000000, 4000000, 8000};
        // Armed when a conversion starts, so the period runs from start to start. 0x40 in 0xF5 is
        // code 2, 200 ms; code 7 is the shortest, 8 ms.
        continuous_.Start(Microseconds(kPeriods[(registers_[0xF5] >> 5) & 7]));
    }
}

void Bmp284::Finish() {
    const Time now = clock_.now();
    const double celsius = trajectory_.Temperature(now);
    const double pascal = trajectory_.Pressure(now);
    const uint32_t limit = layout_ == Layout::k20Bit ? (1u << 20) - 1 : (1u << 24) - 1;
    // Temperature must come first: the pressure conversion depends on adcT_, and a host will
    // compensate with that same raw value.
    adcT_ = Invert([&](uint32_t a) { return Temperature(a); }, celsius, limit);
    adcP_ = Invert([&](uint32_t a) { return PressureOf(a, adcT_); }, pascal, limit);
    if (layout_ == Layout::k20Bit) {
        const uint32_t p = adcP_, t = adcT_;
        // High byte first, with the last four bits in the top of the third byte: 0x12345 goes out
        // as 12 34 50.
        const uint8_t bytes[6] = {
            static_cast<uint8_t>(p >> 12),        static_cast<uint8_t>(p >> 4),
            static_cast<uint8_t>((p & 0xF) << 4), static_cast<uint8_t>(t >> 12),
            static_cast<uint8_t>(t >> 4),         static_cast<uint8_t>((t & 0xF) << 4)};
        std::memcpy(data_, bytes, 6);
    } else {
        // This layout sends the low byte first: 0x123456 goes out as 56 34 12.
        const uint8_t bytes[6] = {
            static_cast<uint8_t>(adcP_),       static_cast<uint8_t>(adcP_ >> 8),
            static_cast<uint8_t>(adcP_ >> 16), static_cast<uint8_t>(adcT_),
            static_cast<uint8_t>(adcT_ >> 8),  static_cast<uint8_t>(adcT_ >> 16)};
        std::memcpy(data_, bytes, 6);
    }
    // A new result starts again at its first byte, even if the last one was only partly read.
    dataAt_ = 0;
    ++conversions_;
    // A single conversion falls back to mode 0 by itself, so the host can see in 0xF4 that it is
    // done.
    if ((registers_[0xF4] & 3) == 1)
        registers_[0xF4] &= ~3u;
    gpio_.SetInput(pin_, true);
}

}  // namespace sim::sensorhub
