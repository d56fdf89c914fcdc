#include "sim/devices/sensorhub/radar.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sim::sensorhub {

namespace {

constexpr uint8_t kFuseRevision = 0x26;
// The oscillator's frequency (MHz) for the trim codes that the fuses hold, by their place in the
// trim block: code, then its correction in 1/10000.
constexpr struct {
    uint8_t codeAt;
    double nominalMHz;
} kOscillator[] = {{14, 11.91}, {10, 12.09}, {16, 12.83}, {4, 13.09}};
constexpr int8_t kProfile0Correction = 25;
constexpr double kBackgroundRangeMm = 9.054;

// Registers that the chip takes writes of. The host's register window reaches any other: the chip
// ignores writes to them.
bool Writable(uint8_t a) {
    return (a >= 0x02 && a <= 0x18) || a == 0x1d || a == 0x22 || a == 0x23 ||
           (a >= 0x24 && a <= 0x27) || a == 0x2d || a == 0x2e || (a >= 0x34 && a <= 0x47) ||
           (a >= 0x48 && a <= 0x59) || a == 0x5a || (a >= 0x5d && a <= 0x67) ||
           (a >= 0x68 && a <= 0x6e) || a == 0x70 || a == 0x71 || a == 0x75 || a == 0xaa ||
           a == 0xc1 || a == 0xc4 || a == 0xc5 || a == 0xfe;
}

// Registers that the chip has: the writable ones, its identity and version, the fuse word, the
// scan's result and status, the comparator and gain counts and the trim count. Any other reads as
// 0.
bool Known(uint8_t a) {
    return Writable(a) || a <= 0x01 || (a >= 0x2f && a <= 0x32) || (a >= 0x76 && a <= 0x95) ||
           (a >= 0x9a && a <= 0x9d) || a == 0xa6 || a == 0xa7 || a == 0xab || a == 0xac;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

void Put24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16), p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

// Longer than any run: a scan of a count no run waits for still ends at a time the clock can hold.
constexpr double kLongestScanUs = 1e12;

uint32_t Clamp32(double v) {
    return v <= 0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::lround(v));
}

}  // namespace

std::array<uint8_t, 128> Vl62l0::SyntheticFuses() {
    std::array<uint8_t, 128> f{};
    f[0x08] = 0x4C, f[0x09] = 0x62, f[0x0A] = kFuseRevision, f[0x0B] = 0x01;
    for (int i = 0; i < 18; ++i)
        f[0x24 + i] = static_cast<uint8_t>(~(0x11 * (i % 15) + 3));  // Stored inverted.
    for (int i = 0; i < 6; ++i)
        f[0x36 + i] = static_cast<uint8_t>(~(0xA5 ^ (i * 0x1B)));
    uint8_t* b = f.data() + 0x3c;     // The 20-byte trim block.
    b[4] = 0x41, b[5] = 12;           // Profile 3: oscillator code, correction.
    b[6] = 10 << 3;                   // Threshold trim floor 10.
    b[7] = 0x80 | 12;                 // Extra block in slot 2; threshold trim base 12.
    b[8] = static_cast<uint8_t>(-6);  // Range offset: -6 x 0.5 mm.
    b[10] = 0x3A, b[11] = static_cast<uint8_t>(-8);                   // Profile 1.
    b[14] = 0x38, b[15] = static_cast<uint8_t>(kProfile0Correction);  // Profile 0.
    b[16] = 0x3C, b[17] = 4;                                          // Profile 2.
    f[0x58] = 9;  // Trim-bit limit below fuse revision 0x27.
    // The serial string: 6-bit values; the last is 0x3F, beyond the 36 characters of the table.
    const uint8_t serial[17] = {1, 2, 10, 11, 12, 3, 4, 5, 20, 21, 22, 30, 31, 33, 34, 35, 0x3F};
    for (int i = 0; i < 17; ++i)
        f[0x5c + i] = static_cast<uint8_t>(0x40 | serial[i]);
    f[0x70] = 0x12, f[0x71] = 0x34, f[0x73] = 0x56;
    f[0x76] = static_cast<uint8_t>(~5);
    return f;
}

Vl62l0::Vl62l0(Clock& clock, const world::RadarScene& scene, Gpio& gpio, uint32_t pin)
    : clock_(clock),
      scene_(scene),
      gpio_(gpio),
      pin_(pin),
      done_(clock, [this] { Finish(); }),
      fuses_(SyntheticFuses()) {
    registers_[0x01] = 0x10;
    registers_[0x1d] = 0x38;
    gpio_.SetInput(pin_, true);  // The data-ready line is active low.
}

double Vl62l0::GainOf(uint8_t code) {
    double g = 0;
    for (int i = 0; i < 8; ++i)
        if (code & (1u << i))
            g += (i < 5 ? 1.0 : 0.1333) * kStageCounts[i];
    return g;
}

double Vl62l0::OscillatorMHz(uint8_t code) {
    constexpr uint8_t kReferenceCode = 0x41;
    constexpr double kReferenceMHz = 13.09 * (1 - 0.012);
    return kReferenceMHz * std::pow(1.0052, static_cast<double>(kReferenceCode) - code);
}

void Vl62l0::TrimLine(bool high) {
    if (high) {
        trimCounting_ = (registers_[0xaa] & 0x40) != 0;
        trimRise_ = clock_.now();
        return;
    }
    if (!trimCounting_)
        return;
    trimCounting_ = false;
    ++trimPulses_;
    const double cycles =
        static_cast<double>(clock_.now() - trimRise_) * OscillatorMHz(registers_[0x34]) / 1000;
    const uint32_t n = static_cast<uint32_t>(std::min(std::lround(cycles), 0xFFFFl));
    registers_[0xab] = static_cast<uint8_t>(n >> 8);
    registers_[0xac] = static_cast<uint8_t>(n);
}

double Vl62l0::ClockFactor() const {
    // The oscillator runs at the frequency of the trim code in 0x34.
    const uint8_t* b = fuses_.data() + 0x3c;
    for (const auto& o : kOscillator)
        if (b[o.codeAt] == registers_[0x34])
            return (static_cast<int8_t>(b[o.codeAt + 1]) / 10000.0 + 1.0) / o.nominalMHz / 64;
    return 1.0 / 12.0 / 64;
}

bool Vl62l0::Start(bool read) {
    if (absent_)
        return false;
    if (!read)
        Begin();
    return true;
}

bool Vl62l0::WriteByte(uint8_t byte) {
    // Asleep, the chip acknowledges only the wake-up register.
    if (addressed_ && asleep_ && address_ != 0x10)
        return false;
    RegisterChip::WriteByte(byte);
    return true;
}

uint8_t Vl62l0::ReadByte() {
    return RegisterChip::ReadByte();
}

uint8_t Vl62l0::ReadRegister(uint8_t address) {
    if (!Known(address)) {
        ++strayAccesses_;
        return 0;
    }
    if (address == 0x00)
        return !asleep_ && registers_[0x04] == 0x18 ? 0xD0 : 0x00;
    if (address == 0x94)
        gpio_.SetInput(pin_, true);
    return registers_[address];
}

void Vl62l0::PutReadback(uint8_t code) {
    uint32_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i)
        if (code & (1u << i))
            (i < 5 ? high : low) += kStageCounts[i];
    registers_[0xa6] = static_cast<uint8_t>(low);
    registers_[0xa7] = static_cast<uint8_t>(high);
}

void Vl62l0::WriteRegister(uint8_t address, uint8_t value) {
    if (!Writable(address)) {
        ++strayAccesses_;
        return;
    }
    const uint8_t before = registers_[address];
    registers_[address] = value;
    switch (address) {
    case 0x10:
        asleep_ = false;
        break;
    case 0x11:
        if (value == 3) {
            asleep_ = true;
            done_.Stop();
            gpio_.SetInput(pin_, true);
            registers_[0x04] = 0;
        }
        break;
    case 0x2e:
        if (before == 0 && value == 1) {
            const uint32_t word = registers_[0x2d] & 31;
            for (int i = 0; i < 4; ++i)
                registers_[0x2f + i] = fuses_[4 * word + i];
        }
        break;
    case 0x05:
        if (value == 1) {
            const uint8_t s = failSelfTest_ ? 0x20 : 0x00;
            registers_[0x94] = s, registers_[0x95] = s;
        }
        break;
    case 0x5a:
        if (value == 1)
            PutReadback(registers_[0x70]);
        break;
    case 0x66:
    case 0x67: {
        // The comparator counts more as the trim difference in 0x66 rises.
        Put32(&registers_[0x9a], kThresholdSlope * registers_[0x66] + kThresholdBase);
        break;
    }
    case 0x71:
        // {gain code, 0x16} written to 0x70 in one transfer starts a scan.
        if (value == 0x16 && !silent_) {
            lastGainCode_ = registers_[0x70];
            scanStart_ = clock_.now();
            scanSetups_.push_back({scanStart_,
                                   lastGainCode_,
                                   registers_[0x1d],
                                   {registers_[0x24], registers_[0x25]}});
            const double frames = static_cast<double>(Frames());
            const bool short_chirp = registers_[0x1d] == 0x0a;
            const double n = short_chirp ? 1024 : 2048, shift = short_chirp ? 1024 : 256;
            const double duration = ClockFactor() * 6 * (n + shift) * frames;
            done_.Start(Microseconds(static_cast<uint64_t>(std::min(duration, kLongestScanUs))));
        }
        break;
    default:
        break;
    }
}

uint64_t Vl62l0::Frames() const {
    const uint64_t mantissa = registers_[0x6e];
    const uint8_t exponent = registers_[0x6d];
    if (mantissa == 0)
        return 1;
    // Beyond this the count no longer fits; no run lasts that long.
    if (exponent >= 56)
        return UINT64_MAX;
    return (mantissa << exponent) + 1;
}

void Vl62l0::Finish() {
    const uint64_t count = Frames();
    const double frames = static_cast<double>(count);
    const bool short_chirp = registers_[0x1d] == 0x0a;
    const double n = short_chirp ? 1024 : 2048;
    const double shift = short_chirp ? 1024 : 256;
    const double k = ClockFactor();
    const double g = GainOf(lastGainCode_);
    const world::RadarScene::Target t = scene_.TargetAt(scanStart_);
    const double background = scene_.background();
    const double strength = background + t.strength;
    const double range = (background * kBackgroundRangeMm + t.strength * t.rangeMm) / strength;
    const double a1 = g * strength;
    // The second amplitude: half of the background's return, a tenth of the target's.
    const double a2 = g * (0.5 * background + 0.1 * t.strength + t.clutter);
    const double a3 = 100;
    uint8_t* r = &registers_[0x76];
    const double s3 = 10.0 * n * frames;
    Put32(r + 0, Clamp32(s3 + range * n * frames / (k * 149852.33)));
    Put32(r + 4, Clamp32(a1 * k * 6 * n * frames / 1000));
    Put32(r + 8, Clamp32(a2 * k * 4 * shift * frames / 1000));
    Put32(r + 12, Clamp32(s3));
    Put32(r + 16, Clamp32(a3 * k * 6 * n * frames / 1000));
    Put32(r + 20, 0);
    Put24(r + 24, static_cast<uint32_t>(count - 1));
    Put24(r + 27, static_cast<uint32_t>(count - 1));
    PutReadback(lastGainCode_);
    registers_[0x94] = 0x02;
    lastAmplitude_ = a1;
    lastAmplitude2_ = a2;
    lastRange_ = range;
    ++scans_;
    scanTimes_.push_back({scanStart_, clock_.now()});
    gpio_.SetInput(pin_, false);
}

}  // namespace sim::sensorhub
