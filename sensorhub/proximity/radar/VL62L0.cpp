/*
 * Drives the radar chip through register transfers over a transport that it is given, and turns
 * the raw bytes into fuse data, scan frames and trim results. The decoding and trim arithmetic are
 * free functions that touch no bus, and the class methods feed them. The decoded fuses are the
 * shared state: loading the trims, threshold calibration, clock factors and oscillator trim work
 * from them, so the fuses must be read first. A scan is then configured and started, and its frame
 * is collected once the data-ready line reports it. Bus steps mostly run as a chain in which the
 * first error skips the remaining writes.
 */
#include "sensorhub/proximity/radar/VL62L0.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kFile = "VL62L0";

// Where the description's fields lie in the fuses.
constexpr uint32_t kOtpIdentity = 0x08;
// The trim block (18 bytes), the extra block (6) and the trims (20) lie back to back: 0x24 + 18 =
// 0x36 and 0x36 + 6 = 0x3c.
constexpr uint32_t kOtpTrimBlock = 0x24;
constexpr uint32_t kOtpExtraBlock = 0x36;
constexpr uint32_t kOtpTrims = 0x3c;  // 20 bytes.
// This byte lies inside the trims, at index 7 (0x3c + 7). Its top two bits are the slot and its
// low six bits the threshold base.
constexpr uint32_t kOtpSlot = 0x43;
constexpr uint32_t kOtpTrimLimitNew = 0x45;
constexpr uint32_t kOtpTrimLimitOld = 0x58;
constexpr uint32_t kOtpSerial = 0x5c;
// The packed values share bytes with the serial string: a serial character takes the low six bits
// of a byte, a packed value the top two.
constexpr uint32_t kOtpPackedA = 0x5c;
constexpr uint32_t kOtpPackedB = 0x60;
constexpr uint32_t kOtpTestWord = 0x70;
constexpr uint32_t kOtpTestByte = 0x73;
constexpr uint32_t kOtpMisc = 0x76;
constexpr uint32_t kOtpSize = 0x80;

// The characters of the serial string from fuse revision 0x21 on; the table pads with 'Z'.
constexpr char kSerialTable[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZZZ";
static_assert(sizeof kSerialTable == 37);

// The bits of the 18-byte work area that feed the fine trims, in the order they are examined.
constexpr uint8_t kTrimBitOrder[] = {83, 86, 82, 87, 81, 84, 80, 85, 77, 88, 76, 89,
                                     73, 92, 72, 93, 79, 90, 78, 91, 75, 94, 74, 95};

// Threshold calibration: the comparator's aim, its longest code and the settling pause.
constexpr uint32_t kComparatorAim = 384;
// Highest code that the search may reach. The fuse floor is a five-bit value, so at most 31, which
// leaves room for codes between the two.
constexpr uint8_t kThresholdMax = 42;
constexpr uint32_t kThresholdPauseUs = 1037;

// Oscillator trim: the pin configurations, the pulse, the wait for it, and one code's step.
constexpr uint32_t kTrimPulseUs = 1000;
// Longer than the pulse, so that the pulse has ended before its length and the cycle count are
// read.
constexpr uint32_t kTrimWaitUs = 1100;
constexpr double kTrimStep = 0.0052;
constexpr uint8_t kTrimCodeLimit = 128;

}  // namespace

// Without a lock the increment is a plain one, so counters that several threads touch need the
// lock set beforehand.
void VL62L0Status::count(Counter c) {
    if (!lock) {
        ++counters[c];
        return;
    }
    LockGuard guard(lock);
    ++counters[c];
}

char VL62L0_serial_char(uint8_t value, uint8_t revision) {
    const uint8_t v = value & 0x3F;
    if (revision < 0x21)
        return static_cast<char>(v + 0x20);
    // Six bits reach 63, the table has 36 characters: past its end the padding character stands.
    return kSerialTable[std::min<uint8_t>(v, sizeof kSerialTable - 2)];
}

// Copies at most `limit` set bits of the extra block into the fine trims, in the order of the bit
// table. The slot chooses which six bytes of the 18-byte area the block fills; slot 0 leaves the
// area and the result zero. The table's bits 72 to 95 are bytes 9 to 11, so slot 2 is the one that
// can contribute. Bit 83, for example, is byte 10, mask 0x08, and lands in fine[1][4].
void VL62L0_select_trim_bits(const uint8_t* extra, uint8_t slot, uint8_t limit,
                             uint8_t fine[3][6]) {
    uint8_t area[18] = {};
    if (slot >= 1 && slot <= 3)
        std::memcpy(area + 6 * (slot - 1), extra, 6);
    std::memset(fine, 0, 18);
    uint8_t* out = &fine[0][0];
    uint32_t copied = 0;
    for (uint8_t bit : kTrimBitOrder) {
        // Only set bits count towards the limit; clear ones are passed over without using it up.
        if (copied >= limit)
            break;
        if (area[bit / 8] & (1u << (bit % 8))) {
            out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            ++copied;
        }
    }
}

// Decodes an image indexed by fuse address, so `otp` must hold kOtpSize bytes. The revision comes
// from the identity bytes and must be known first, since it decides scales, offsets and nominal
// frequencies. The result is built in a local and copied out whole.
void VL62L0_decode_fuses(const uint8_t* otp, VL62L0Fuses* out) {
    VL62L0Fuses f;
    std::memcpy(f.identity, otp + kOtpIdentity, 4);
    const uint8_t revision = f.revision();
    const uint8_t* t = otp + kOtpTrims;
    f.rangeOffset = static_cast<int8_t>(t[8]) * (revision < 0x21 ? 0.2f : 0.5f);
    // The trim block, the extra block and the misc bits are stored inverted in the fuses.
    for (int i = 0; i < 18; ++i)
        f.trimBlock[i] = static_cast<uint8_t>(~otp[kOtpTrimBlock + i]);
    f.extraSlot = otp[kOtpSlot] >> 6;
    if (f.extraSlot)
        for (int i = 0; i < 6; ++i)
            f.extraBlock[i] = static_cast<uint8_t>(~otp[kOtpExtraBlock + i]);
    f.thresholdBase = t[7] & 0x3F;
    // Offsets into the trims, one per profile. The oscillator code is at the offset and its signed
    // correction in the next byte, so the largest offset, 18, still fits the 20 bytes. Old
    // revisions have one pair that serves all four profiles.
    static constexpr uint8_t kCodesNew[] = {14, 10, 16, 4}, kCodes25[] = {14, 16, 18, 4},
                             kCodesOld[] = {4, 4, 4, 4};
    const uint8_t* codes = revision >= 0x26 ? kCodesNew : revision == 0x25 ? kCodes25 : kCodesOld;
    for (uint32_t p = 0; p < kVL62L0Profiles; ++p) {
        f.oscillatorCodes[p] = t[codes[p]];
        f.corrections[p] = static_cast<int8_t>(t[codes[p] + 1]);
    }
    // The upper five bits hold the floor, and zero there means the default of 10. For example,
    // 0x60 gives 12.
    f.thresholdFloor = t[6] >> 3 ? static_cast<uint8_t>(t[6] >> 3) : uint8_t{10};
    f.trimBitLimit = otp[revision >= 0x27 ? kOtpTrimLimitNew : kOtpTrimLimitOld];
    VL62L0_select_trim_bits(f.extraBlock, f.extraSlot, f.trimBitLimit, f.fineTrim);
    f.misc = static_cast<uint8_t>(~otp[kOtpMisc]) & 7;
    // Gathers the top two bits of four successive bytes into one, first byte highest: 40 80 c0 00
    // (hex) gives 0x40 | 0x20 | 0x0c | 0 = 0x6c.
    const auto pack = [](const uint8_t* w) {
        return static_cast<uint8_t>((w[1] >> 2 & 0x30) | (w[0] & 0xc0) | (w[2] >> 4 & 0x0c) |
                                    (w[3] >> 6));
    };
    f.packed[0] = pack(otp + kOtpPackedB);
    f.packed[1] = pack(otp + kOtpPackedA);
    f.nominalMHz[0] = 11.91f;
    f.nominalMHz[1] = revision < 0x26 ? 12.83f : 12.09f;
    f.nominalMHz[2] = revision < 0x26 ? 12.9f : 12.83f;
    f.nominalMHz[3] = 13.09f;
    f.testWord = static_cast<uint16_t>(otp[kOtpTestWord] << 8 | otp[kOtpTestWord + 1]);
    f.testByte = otp[kOtpTestByte];
    f.testValid = true;
    for (int i = 0; i < 17; ++i)
        f.serial[i] = VL62L0_serial_char(otp[kOtpSerial + i], revision);
    f.serial[17] = 0;
    *out = f;
}

// The correction is in ten-thousandths, so 100 means a factor of 1.01. A nominal frequency of zero
// or less gives 0 instead of a division by zero.
float VL62L0_clock_factor(int8_t correction, float nominalMHz) {
    const float c = static_cast<float>(correction) / 10000.0f + 1.0f;
    return nominalMHz > 0 ? c / nominalMHz / 64.0f : 0.0f;
}

// Reads 30 bytes from `r`, all big-endian: six 32-bit sums, then two 24-bit counts. The status
// byte is passed separately because one read path delivers it in front of the result and the other
// reads it on its own.
VL62L0Frame VL62L0_decode_frame(const uint8_t* r, const uint8_t* readback, uint8_t status) {
    const auto u32 = [](const uint8_t* p) {
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    const auto u24 = [](const uint8_t* p) {
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    VL62L0Frame f;
    f.S0 = u32(r), f.S1 = u32(r + 4), f.S2 = u32(r + 8);
    f.S3 = u32(r + 12), f.S4 = u32(r + 16), f.S5 = u32(r + 20);
    // Adding one makes a raw count of 0 come out as 1, so neither count can be zero.
    f.M1 = u24(r + 24) + 1;
    f.M2 = u24(r + 27) + 1;
    f.gainHigh = readback[1];
    f.gainLow = readback[0];
    f.status = status;
    // The low stages weigh 0.1333 each and the high ones 1: low 3 and high 5 give about 5.4.
    // measureStages uses the same weights.
    f.G = static_cast<float>(f.gainLow) * 0.1333f + static_cast<float>(f.gainHigh);
    return f;
}

VL62L0TrimResult VL62L0_trim_step(uint32_t cycles, uint64_t pulseUs, double nominalHz,
                                  uint8_t code) {
    const double measured = pulseUs ? 1000000.0 / static_cast<double>(pulseUs) * cycles : 0.0;
    const double step = static_cast<double>(static_cast<uint64_t>(nominalHz * kTrimStep));
    // Three quarters of a step is more than half of one, so a step can land inside the band
    // instead of jumping back and forth over it.
    const double tolerance = 0.75 * step;
    double F = measured;
    int32_t k = 0;
    // A lower code runs the oscillator faster. The code stays within 0..127.
    if (F < nominalHz) {
        while (std::fabs(F - nominalHz) > tolerance && k < code)
            F *= 1.0 + kTrimStep, ++k;
        k = -k;
    } else {
        while (std::fabs(F - nominalHz) > tolerance && code + k + 1 < kTrimCodeLimit)
            F *= 1.0 - kTrimStep, ++k;
    }
    const float correction =
        nominalHz > 0 ? static_cast<float>((measured - k * step) / nominalHz) : 0.0f;
    return {k, correction};
}

// The one place where bus errors are logged. Direction 1 reads and 2 writes; any other value is
// refused before the bus is touched.
SNXStatus VL62L0::transfer(uint8_t reg, void* buffer, uint32_t length, uint32_t direction) {
    if (direction != 1 && direction != 2)
        return kSNXErrorUnsupported;
    const SNXStatus s = direction == 1 ? transport_.read(reg, buffer, length)
                                       : transport_.write(reg, buffer, length);
    if (s)
        SNX_log(3, kFile, __LINE__, "i2c %s to register %u returned error 0x%X",
                direction == 1 ? "read" : "write", reg, s);
    return s;
}

// Registers take the high byte first.
SNXStatus VL62L0::write16(uint8_t reg, uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return transfer(reg, bytes, 2, 2);
}

// The fuses are read in words of four bytes: select the word, pulse 0x2e from 0 to 1, then fetch
// from 0x2f. An address inside a word skips the leading bytes of the first word only: address 0x43
// is word 16, byte 3. Fuse access must already be on.
SNXStatus VL62L0::readOtp(uint32_t address, uint8_t* buffer, uint32_t length) {
    uint32_t copied = 0;
    for (uint32_t word = address / 4; copied < length; ++word) {
        uint8_t bytes[4];
        SNXStatus s = write8(0x2d, static_cast<uint8_t>(word));
        if (!s)
            s = write8(0x2e, 0);
        if (!s)
            s = write8(0x2e, 1);
        if (!s)
            s = transfer(0x2f, bytes, 4, 1);
        if (s)
            return s;
        for (uint32_t i = copied == 0 ? address % 4 : 0; i < 4 && copied < length; ++i)
            buffer[copied++] = bytes[i];
    }
    return kSNXSuccess;
}

// Any bus error, a wrong identity or a version of 0x11 or above all count as no chip. The version
// starts as 0xff, which is itself outside the accepted range.
SNXStatus VL62L0::identify() {
    uint8_t id = 0, version = 0xff;
    if (write8(0x04, 0x18) || transfer(0x00, &id, 1, 1) || id != kIdentity ||
        transfer(0x01, &version, 1, 1) || version >= 0x11)
        return kSNXErrorAbsent;
    return kSNXSuccess;
}

SNXStatus VL62L0::reset() {
    static constexpr uint8_t kSteps[][2] = {
        {0xfe, 1}, {0xfe, 0}, {0x04, 0x18}, {0x0d, 0x0c}, {0x16, 4}};
    for (const auto& s : kSteps)
        if (const SNXStatus r = write8(s[0], s[1]))
            return r;
    return kSNXSuccess;
}

SNXStatus VL62L0::clockSetup() {
    SNXStatus s = write8(0x03, 6);
    if (!s)
        s = write8(0x75, 0);
    if (!s)
        s = write8(0xc1, 0);
    return s;
}

SNXStatus VL62L0::oscillatorOn() {
    // Each step is tried; the last failure is the answer.
    SNXStatus last = kSNXSuccess;
    const auto step = [&](uint8_t reg, uint8_t value) {
        if (const SNXStatus s = write8(reg, value))
            last = s;
    };
    step(0x71, 0);
    step(0x14, 1);
    step(0x0c, 0x0e);
    step(0xc5, 1);
    transport_.pause(17);
    step(0x09, 0x1a);
    transport_.pause(75);
    return last;
}

// Switching off undoes the enables in reverse order. The pause separates the two enables and runs
// even if a write failed.
SNXStatus VL62L0::fuseAccess(bool on) {
    if (on) {
        SNXStatus s = write8(0x05, 4);
        if (!s)
            s = write8(0x27, 1);
        transport_.pause(50);
        if (!s)
            s = write8(0x26, 1);
        return s;
    }
    SNXStatus s = write8(0x26, 0);
    if (!s)
        s = write8(0x27, 0);
    if (!s)
        s = write8(0x05, 9);
    return s;
}

// Does not switch fuse access on itself, unlike readSerial. The image starts as zeros and only the
// listed pieces are filled, so a new field in the decoder also needs its address covered here. The
// cached fuses stay as they were if any piece fails.
SNXStatus VL62L0::readFuses(VL62L0Fuses* fuses) {
    uint8_t otp[kOtpSize] = {};
    struct Piece {
        uint32_t address, length;
    };
    static constexpr Piece kPieces[] = {
        {kOtpIdentity, 4},     {kOtpTrimBlock, 18},   {kOtpExtraBlock, 6}, {kOtpTrims, 20},
        {kOtpTrimLimitNew, 1}, {kOtpTrimLimitOld, 1}, {kOtpSerial, 17},    {kOtpPackedB, 4},
        {kOtpTestWord, 2},     {kOtpTestByte, 1},     {kOtpMisc, 1}};
    for (const Piece& p : kPieces)
        if (const SNXStatus s = readOtp(p.address, otp + p.address, p.length))
            return s;
    VL62L0_decode_fuses(otp, &fuses_);
    computeClockFactors();
    if (fuses)
        *fuses = fuses_;
    return kSNXSuccess;
}

// `serial` needs room for 18 characters and is written only on success. The character set depends
// on the cached revision, so readFuses has to come first.
SNXStatus VL62L0::readSerial(char* serial) {
    uint8_t bytes[17];
    SNXStatus s = oscillatorOn();
    if (!s)
        s = fuseAccess(true);
    if (!s)
        s = readOtp(kOtpSerial, bytes, sizeof bytes);
    // Access is switched off and the analog part restarted even after a failed read, so that an
    // error does not leave the chip in fuse mode. The read's error takes precedence over the one
    // from switching off.
    const SNXStatus off = fuseAccess(false);
    analogOff();
    analogOn();
    if (s || off)
        return s ? s : off;
    for (int i = 0; i < 17; ++i)
        serial[i] = VL62L0_serial_char(bytes[i], fuses_.revision());
    serial[17] = 0;
    return kSNXSuccess;
}

void VL62L0::computeClockFactors() {
    for (uint32_t p = 0; p < kVL62L0Profiles; ++p)
        clockFactors_[p] = VL62L0_clock_factor(fuses_.corrections[p], fuses_.nominalMHz[p]);
}

// The four blocks fill 0x36 to 0x59 without a gap: the trim block, then fine trim rows 1, 0 and 2.
// The block sent is the one from the fuses, so a host block has to be applied again with
// kTrimBlock afterwards.
SNXStatus VL62L0::loadTrims() {
    SNXStatus s = transfer(0x4e, fuses_.fineTrim[0], 6, 2);
    if (!s)
        s = transfer(0x48, fuses_.fineTrim[1], 6, 2);
    if (!s)
        s = transfer(0x54, fuses_.fineTrim[2], 6, 2);
    if (!s)
        s = transfer(0x36, fuses_.trimBlock, 18, 2);
    if (!s)
        s = write8(0x34, oscillatorCode());
    if (!s)
        s = write8(0x0f, 0x90);
    if (!s)
        s = write8(0x35, 7);
    return s;
}

// Fails only if bit 5 is set in both result bytes: 0x20 with 0x00 passes, 0x20 with 0x20 does not.
SNXStatus VL62L0::selfTest() {
    if (const SNXStatus s = write8(0x05, 1))
        return s;
    transport_.pause(750);
    uint8_t result[2];
    if (const SNXStatus s = transfer(0x94, result, 2, 1))
        return s;
    return (result[0] & 0x20) && (result[1] & 0x20) ? kSNXErrorDevice : kSNXSuccess;
}

SNXStatus VL62L0::analogOff() {
    static constexpr uint8_t kSteps[][2] = {{0x09, 0x18}, {0xc5, 0}, {0x0c, 0}, {0x14, 0}};
    for (const auto& s : kSteps)
        if (const SNXStatus r = write8(s[0], s[1]))
            return r;
    return kSNXSuccess;
}

SNXStatus VL62L0::analogOn() {
    static constexpr uint8_t kSteps[][2] = {{0x71, 4}, {0x0c, 0x0e}, {0xc5, 1}, {0x07, 1},
                                            {0x08, 1}, {0x5a, 1},    {0x02, 2}, {0x13, 0}};
    for (const auto& s : kSteps)
        if (const SNXStatus r = write8(s[0], s[1]))
            return r;
    return kSNXSuccess;
}

// Writes the whole scan setup and puts the cached gain and frame count back to their defaults, so
// settings chosen earlier have to be applied again after it.
SNXStatus VL62L0::configureScan() {
    if (const SNXStatus s = analogOff())
        return s;
    if (const SNXStatus s = write8(0x70, 0xff))
        return s;
    gainCode_ = 0xff;
    if (const SNXStatus s = analogOn())
        return s;
    static constexpr uint8_t kSteps[][2] = {
        {0x0e, 0x0b}, {0x06, 5}, {0x24, 3}, {0x25, 3}, {0xc4, 0x45}, {0x18, 3}, {0x17, 0x3e},
        {0x5d, 2},    {0x5e, 5}, {0x5f, 1}, {0x62, 2}, {0x63, 2},    {0x60, 5}, {0x61, 5}};
    for (const auto& s : kSteps)
        if (const SNXStatus r = write8(s[0], s[1]))
            return r;
    SNXStatus s = write16(0x6b, 0x0982);
    if (!s)
        s = write16(0x68, 0x0982);
    frameCount_ = kDefaultFrameCounts[profile_];
    if (!s)
        s = write16(0x6d, frameCount_);
    if (!s)
        s = write8(0x64, 0x0c);
    uint8_t state = 0;
    if (!s)
        s = transfer(0x94, &state, 1, 1);
    // The starting threshold is written only while bit 6 of the status is clear. It is the sum of
    // the two fuse values, for example 10 + 20 = 30.
    if (!s && !(state & 0x40)) {
        thresholdCode_ = static_cast<uint8_t>(fuses_.thresholdFloor + fuses_.thresholdBase);
        s = write8(0x66, thresholdCode_);
    }
    return s;
}

// Switches on one gain stage at a time (masks 0x01 to 0x80) and reads back how many elements each
// contributes, both as a plain count and weighted. The cached gain code is not changed, and
// startScan sends it again.
SNXStatus VL62L0::measureStages(uint8_t counts[8], float values[8]) {
    if (const SNXStatus s = write8(0x05, 9))
        return s;
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t b[2];
        SNXStatus s = write8(0x70, static_cast<uint8_t>(1u << i));
        if (!s)
            s = write8(0x16, 0);
        if (!s)
            s = write8(0x5a, 1);
        transport_.pause(5);
        if (!s)
            s = write8(0x5a, 0);
        if (!s)
            s = transfer(0xa6, b, 2, 1);
        if (s)
            return s;
        counts[i] = static_cast<uint8_t>(b[0] + b[1]);
        values[i] = static_cast<float>(b[0]) * 0.1333f + static_cast<float>(b[1]);
    }
    return kSNXSuccess;
}

// Takes the distance above the fuse floor, not the code itself. Both bytes go out in one transfer,
// as in startScan.
SNXStatus VL62L0::writeThreshold(uint8_t difference) {
    uint8_t bytes[2] = {difference, 0x16};
    return transfer(0x66, bytes, 2, 2);
}

SNXStatus VL62L0::readComparator(uint32_t* value) {
    uint8_t b[4];
    if (const SNXStatus s = transfer(0x9a, b, 4, 1))
        return s;
    *value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return kSNXSuccess;
}

// Searches for the threshold code whose comparator count is nearest above the aim, one code at a
// time, at most ten steps from the current code. With a start at 30: counts of 350 and then 390 at
// 31 give 31; counts of 500, 420 at 29 and 380 at 28 stop at 28 and give 29. The cached code
// changes only when every step succeeded.
SNXStatus VL62L0::calibrateThreshold() {
    const uint8_t floor = fuses_.thresholdFloor;
    uint8_t code = std::min(thresholdCode_, kThresholdMax);
    // Keeps the difference that is written at 1 or more.
    if (code <= floor)
        code = static_cast<uint8_t>(floor + 1);
    uint32_t v = 0;
    const auto measure = [&]() {
        SNXStatus s = writeThreshold(static_cast<uint8_t>(code - floor));
        transport_.pause(kThresholdPauseUs);
        if (!s)
            s = readComparator(&v);
        return s;
    };
    // Measures with a frame count of 21; the scan's own count is written back after the search.
    SNXStatus s = write16(0x6d, 0x0015);
    if (!s)
        s = measure();
    if (!s && v < kComparatorAim) {
        for (int i = 0; i < 10 && !s && v < kComparatorAim && code <= kThresholdMax - 1; ++i) {
            ++code;
            s = measure();
        }
    } else if (!s && v > kComparatorAim) {
        for (int i = 0; i < 10 && !s && v > kComparatorAim && code > floor + 1; ++i) {
            --code;
            s = measure();
        }
        // The last code that kept the count above the aim.
        code = std::min<uint8_t>(static_cast<uint8_t>(code + 1), kThresholdMax);
    }
    if (!s)
        s = write16(0x6d, frameCount_);
    uint8_t state = 0;
    if (!s)
        s = transfer(0x94, &state, 1, 1);
    if (!s)
        s = write8(0x66, code);
    if (s) {
        status_.count(VL62L0Status::kThreshold);
        return s;
    }
    thresholdCode_ = code;
    return kSNXSuccess;
}

// Powers down with up to three attempts, or wakes the chip and brings it back as far as a passed
// self-test. Waking does nothing unless a power-down succeeded before. On failure the flag stays
// set, so the next call starts over from the wake. It does not call configureScan.
SNXStatus VL62L0::setPower(bool off) {
    if (off) {
        SNXStatus s = kSNXSuccess;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt)
                transport_.pause(1000);
            s = write8(0x71, 0);
            if (!s)
                s = write8(0x11, 3);
            if (!s)
                break;
        }
        if (!s)
            poweredDown_ = true;
        return s;
    }
    if (!poweredDown_)
        return kSNXSuccess;
    bool awake = false;
    for (int attempt = 0; attempt < 29 && !awake; ++attempt) {
        // The result is ignored on purpose of the loop: the chip counts as awake only when its
        // identity reads back correctly. 29 attempts of at least 1070 µs make about 31 ms before
        // the chip is reported absent.
        write16(0x10, 0x0000);
        transport_.pause(70);
        uint8_t id = 0;
        if (!write8(0x04, 0x18) && !transfer(0x00, &id, 1, 1))
            awake = id == kIdentity;
        transport_.pause(1000);
    }
    if (!awake)
        return kSNXErrorAbsent;
    SNXStatus s = reset();
    if (!s)
        s = clockSetup();
    if (!s)
        s = oscillatorOn();
    if (!s)
        s = loadTrims();
    if (!s)
        s = selfTest();
    if (s)
        return kSNXErrorDevice;
    write8(0x05, 9);
    poweredDown_ = false;
    return kSNXSuccess;
}

// Sends the cached gain together with the start byte, so a gain set through applySetting reaches
// the chip here.
SNXStatus VL62L0::startScan() {
    uint8_t bytes[2] = {gainCode_, 0x16};
    return transfer(0x70, bytes, 2, 2);
}

SNXStatus VL62L0::applySetting(uint32_t setting, uint32_t value) {
    switch (setting) {
    case kGain:
        // Only cached; no bus traffic until the next scan start.
        gainCode_ = static_cast<uint8_t>(value);
        return kSNXSuccess;
    // Zero selects the default of the current profile, so a profile change has to be applied
    // before this. The cache is updated only after a successful write, which lets a failed one be
    // tried again.
    case kFrameCount: {
        const uint16_t count = value ? static_cast<uint16_t>(value) : kDefaultFrameCounts[profile_];
        if (count == frameCount_)
            return kSNXSuccess;
        const SNXStatus s = write16(0x6d, count);
        if (!s)
            frameCount_ = count;
        return s;
    }
    case kChirp:
        // The three values belong together: 1024 >> 10 = 1 and 2048 >> 8 = 8, the chirp value in
        // each case.
        if (value == 1) {
            sampleCount_ = 1024, shift_ = 10, chirpValue_ = 1;
            return write8(0x1d, 0x0a);
        }
        sampleCount_ = 2048, shift_ = 8, chirpValue_ = 8;
        return write8(0x1d, 0x38);
    case kProfile:
        profile_ = static_cast<uint8_t>(value & 3);
        computeClockFactors();
        return write8(0x34, oscillatorCode());
    case kTrimBlock:
        return transfer(0x36, trimSource ? hostTrimBlock : fuses_.trimBlock, 18, 2);
    // The value packs the enable flag in the high byte and the setting in the low one: 0x0107
    // writes 0x0707 to all three pairs. When disabled, 0x24 and 0x60 get the same bytes that
    // configureScan gives them. Unchanged requests are skipped once a write has gone through.
    case kRegisterPairs: {
        const uint8_t enabled = static_cast<uint8_t>(value >> 8), v = static_cast<uint8_t>(value);
        if (pairsWritten_ && enabled == pairEnabled_ && v == pairValue_)
            return kSNXSuccess;
        const uint16_t a = enabled ? static_cast<uint16_t>(v << 8 | v) : 0x0303;
        const uint16_t b = enabled ? a : 0x0505;
        const uint16_t c = enabled ? a : 0x0000;
        SNXStatus s = write16(0x24, a);
        if (!s)
            s = write16(0x60, b);
        if (!s)
            s = write16(0x22, c);
        if (!s)
            pairEnabled_ = enabled, pairValue_ = v, pairsWritten_ = true;
        return s;
    }
    default:
        return kSNXErrorUnsupported;
    }
}

// Reads a frame directly over the bus. At least one of status bits 1 and 3 must be set, otherwise
// the result is not fetched. `frame` is written only on success, and each failure is counted by
// its kind.
SNXStatus VL62L0::readFrame(VL62L0Frame* frame) {
    uint8_t status = 0;
    if (transfer(0x94, &status, 1, 1)) {
        status_.count(VL62L0Status::kReadFailure);
        return kSNXErrorIO;
    }
    if (!(status & 0x0a)) {
        status_.count(VL62L0Status::kBadCondition);
        return kSNXErrorDevice;
    }
    uint8_t result[31];
    uint8_t readback[2];
    if (transfer(0x76, result, sizeof result, 1) || transfer(0xa6, readback, 2, 1)) {
        status_.count(VL62L0Status::kReadFailure);
        return kSNXErrorIO;
    }
    *frame = VL62L0_decode_frame(result, readback, status);
    return kSNXSuccess;
}

// Collects the scan after the data-ready edge. On the direct path the events are switched off and
// the frame is read here, and `time` is left untouched. On the sequenced path the result was
// already read at the edge, and its time tells whether it belongs to the current scan.
SNXStatus VL62L0::onDataReady(VL62L0Frame* frame, uint64_t* time, uint64_t notBefore) {
    if (!transport_.sequenced()) {
        transport_.enableDataReady(false);
        return readFrame(frame);
    }
    uint8_t result[31];
    const bool taken = transport_.takeResult(result, time);
    // A result older than the scan's start is left over from an earlier one. The line is enabled
    // again so that the awaited edge can still arrive, and the caller just keeps waiting. A time
    // equal to `notBefore` is accepted.
    if (taken && *time < notBefore) {
        transport_.enableDataReady(true);
        return kSNXErrorNotReady;
    }
    transport_.enableDataReady(false);
    if (!taken) {
        SNX_log(3, kFile, __LINE__, "ReadOne failure");
        status_.count(VL62L0Status::kReadFailure);
        return kSNXErrorIO;
    }
    if (!(result[0] & 0x0a)) {
        SNX_log(3, kFile, __LINE__, "Bad condition");
        status_.count(VL62L0Status::kBadCondition);
        return kSNXErrorDevice;
    }
    // The sequenced result holds no gain readback, so that still takes a bus read.
    uint8_t readback[2];
    if (transfer(0xa6, readback, 2, 1)) {
        status_.count(VL62L0Status::kReadFailure);
        return kSNXErrorIO;
    }
    *frame = VL62L0_decode_frame(result + 1, readback, result[0]);
    return kSNXSuccess;
}

// Measures the oscillator against a pulse of known length on the data-ready line and moves the
// profile's code to suit. The line is an output meanwhile, so no scan can signal its end. Once the
// line has been switched, every outcome runs through the restoring steps at the end, whose own
// errors are not reported.
SNXStatus VL62L0::trimOscillator() {
    if (const SNXStatus s = transport_.trimLine(true)) {
        SNX_log(3, kFile, __LINE__,
                "Configuring GPIO on SOC for oscillator trim returned error 0x%X", s);
        status_.count(VL62L0Status::kTrimFailure);
        return s;
    }
    SNXStatus result = oscillatorOn();
    if (result)
        SNX_log(3, kFile, __LINE__, "Enabling Oscillator returned error 0x%X", result);
    // The chip counts its oscillator's cycles at 0xab while the line is high.
    if (!result)
        result = write8(0x0a, 1);
    if (!result)
        result = write8(0x0b, 1);
    transport_.pause(110);
    if (!result)
        result = write8(0x03, 7);
    if (!result)
        result = write8(0xaa, 0x40);
    uint64_t ticks = 0;
    uint8_t counted[2] = {};
    if (!result) {
        if (const SNXStatus p = transport_.startPulse(kTrimPulseUs))
            SNX_log(3, kFile, __LINE__, "Generation of Pulse returned error: 0x%X", p);
        transport_.pause(kTrimWaitUs);
        // Without a measured length the ticks become zero, which the check below turns into an
        // error, so a pulse that failed to start need not end the sequence here.
        if (!transport_.pulseTicks(&ticks))
            ticks = 0;
        result = transfer(0xab, counted, 2, 1);
    }
    const uint32_t cycles = uint32_t{counted[0]} << 8 | counted[1];
    const uint64_t rate = transport_.pulseTickRate();
    // Uses the measured length, not the requested one: 24012 ticks at 24 MHz give 1000 µs, rounded
    // down. A rate of zero gives zero and fails the check.
    const uint64_t pulseUs = rate ? ticks * 1000000 / rate : 0;
    if (!result && (cycles == 0 || pulseUs == 0)) {
        SNX_log(3, kFile, __LINE__,
                "Tambour oscillator trim attempted and failed! Invalid number of clock cycles");
        result = kSNXErrorGeneral;
    }
    if (!result) {
        // A reference into the cached fuses, so the new code replaces the one from the fuses and
        // the next trim starts from it.
        uint8_t& code = fuses_.oscillatorCodes[profile_];
        const VL62L0TrimResult t = VL62L0_trim_step(
            cycles, pulseUs, static_cast<double>(fuses_.nominalMHz[profile_]) * 1000000.0, code);
        trimCorrections_[profile_] = t.correction;
        if (t.change) {
            code = static_cast<uint8_t>(code + t.change);
            result = write8(0x34, code);
        }
    }
    if (result)
        status_.count(VL62L0Status::kTrimFailure);
    // The chip back to scanning, and the line back to its data-ready role.
    write8(0xaa, 0);
    write8(0x03, 6);
    transport_.trimLine(false);
    write8(0x0a, 0);
    write8(0x0b, 0);
    analogOff();
    analogOn();
    return result;
}
