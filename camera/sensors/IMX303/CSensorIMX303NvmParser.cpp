/*
 * Decodes a camera module's calibration bytes into the stabiliser, lens-distortion and
 * focus-actuator records. At the bottom sit converters that turn a raw bit field into a number;
 * above them ParseDataByMap runs a list of field descriptions over the memory, and the distortion
 * and focus loaders feed it one description at a time. The stabiliser loader reads bytes directly
 * and does its own arithmetic. Project, version and build bytes at the start of the memory choose
 * between source offsets. A source beyond the memory's end reads as zero or leaves the record's
 * field as it was, depending on the reader, so callers should hand in a record that already holds
 * sensible values.
 */
#include "camera/sensors/IMX303/CSensorIMX303NvmParser.h"

#include "camera/abi/sDistortionCalData.h"
#include "camera/records/sApsCalData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace imx303_nvm {

namespace {

// Built with ldexp rather than a shift, so an exponent of 64 or more still has a defined result.
double Power2(uint32_t bits) {
    return std::ldexp(1.0, static_cast<int>(bits));
}

// A module's words can put a computed value beyond the field's range: it stops at the range's end
// (and a value that is no number at 0) instead of being undefined.
template <typename T>
T Saturated(double value) {
    // Tested first because clamp lets a NaN through, and converting NaN to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits are exact as doubles for the 16-bit and 32-bit types used here. A 64-bit maximum
    // would round up to 2^63, outside its own type, so this does not extend to 64-bit fields as it
    // stands.
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    // Rounds toward zero before limiting: for int16_t, -1.9 becomes -1 and 40000.7 becomes 32767.
    return static_cast<T>(std::clamp(std::trunc(value), low, high));
}

// The low `bits` bits set: Mask(4) is 15 and Mask(0) is 0. Shifting a 64-bit value by 64 is
// undefined, hence the separate all-ones case.
uint64_t Mask(uint32_t bits) {
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

}  // namespace

// Joins the low `high` bits of `first` with the top `low` bits of the 16-bit `second`, then
// sign-extends the result. With 8 and 8 bits, 0x12 and 0x3400 give 0x1234, while 0xFF and 0xFE00
// give 0xFFFE, which is -2.
int32_t ConvertWord(uint32_t first, uint32_t high, uint32_t second, uint32_t low) {
    const uint32_t bits = high + low;
    // An empty field has no sign bit to extend and one above 32 bits does not fit the result; both
    // answer 0.
    if (bits == 0 || bits > 32) {
        return 0;
    }
    const uint64_t top = uint64_t{first} & Mask(high);
    const uint64_t bottom = low == 0 ? 0 : (uint64_t{second & 0xFFFF} >> (16 - std::min(low, 16u)));
    const uint64_t value = top << low | bottom;
    if (bits == 32) {
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    // Flipping the sign bit and subtracting its weight extends the sign without a branch: for 16
    // bits, 0xFFFE becomes 0x7FFE, and less 0x8000 that is -2.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int32_t>(static_cast<int64_t>((value ^ sign)) - static_cast<int64_t>(sign));
}

// Two's-complement fixed point, where `integerBits` includes the sign bit, divided at the end by
// 2^exponent. Raw 0xFF80 with 8 integer and 8 fraction bits has a fraction of 0.5 and an integer
// part of -1, so it gives -0.5; an exponent of 1 would make that -0.25.
double ConvertQS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, uint32_t exponent) {
    // The fraction is added as a positive amount even for negative numbers, because the whole sign
    // is carried by the integer field's top bit. With no integer bits the result is therefore
    // unsigned.
    const double fraction =
        fractionBits == 0 ? 0.0
                          : static_cast<double>(raw & Mask(fractionBits)) / Power2(fractionBits);
    double integer = 0;
    // No more integer bits than the raw value holds above its fraction.
    const uint32_t bits = fractionBits < 64 ? std::min(integerBits, 64 - fractionBits) : 0;
    if (bits > 0) {
        const uint64_t field = (raw >> fractionBits) & Mask(bits);
        // The top integer bit has negative weight, so a set one takes 2^bits off: an 8-bit field
        // of 255 counts as -1.
        const bool negative = ((field >> (bits - 1)) & 1) != 0;
        integer = static_cast<double>(field) - (negative ? Power2(bits) : 0.0);
    }
    return (fraction + integer) / Power2(exponent);
}

// A format with a separate sign bit just above the integer bits: set means plus, clear means
// minus. The stored fraction is one higher than its value, so 1 is taken off. With 1 integer and
// 14 fraction bits, scale 1 and offset 0, raw 0xC001 gives 1.0 and 0x4001 gives -1.0. A raw value
// of zero does not decode to exactly `offset`: it lands one fraction step away.
double ConvertAS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, float scale,
                 float offset) {
    const uint32_t signBit = fractionBits + integerBits;
    // A sign position of 64 or more lies outside the raw value and counts as clear, which also
    // avoids an undefined shift.
    const double sign = signBit < 64 && ((raw >> signBit) & 1) != 0 ? 1.0 : -1.0;
    const double fraction = static_cast<double>(raw & Mask(fractionBits));
    const double x = scale * (fraction - 1.0) / Power2(fractionBits);
    // Without integer bits the sign applies to the scaled fraction. With them it applies to the
    // integer alone and the fraction is added as it is: raw 0x6001 in 1.14 is 0.5 - 1 = -0.5.
    if (integerBits == 0) {
        return offset + sign * x;
    }
    const double integer =
        fractionBits < 64 ? static_cast<double>((raw >> fractionBits) & Mask(integerBits)) : 0.0;
    return offset + x + sign * integer;
}

// For each entry, assembles a big-endian raw value, converts it as `conversion` says and stores a
// float or a double at `destination`. There is no status: an entry whose source or destination
// range does not lie whole in its buffer leaves the record untouched, so the caller's earlier
// value survives.
void ParseDataByMap(std::span<const uint8_t> memory, uint8_t* record, size_t recordSize,
                    std::span<const sNvmDataMap> map, int debugLevel) {
    uint32_t raw = 0;
    uint64_t raw64 = 0;
    for (const sNvmDataMap& field : map) {
        const size_t width = field.width;
        const bool supported = width == 1 || width == 2 || width == 4 || width == 6 || width == 8;
        if (!supported) {
            if (debugLevel >= kDbgLevelError) {
                CLogger::Print("%s: unsupported data type %d\n", "ParseDataByMap",
                               static_cast<int>(width));
            }
        } else {
            // The offset is compared first, so the subtraction cannot wrap. A two-byte field
            // starting at the last byte finds one byte of room and is passed over.
            if (field.source > memory.size() || width > memory.size() - field.source) {
                continue;
            }
            const uint8_t* b = memory.data() + field.source;
            uint64_t value = 0;
            // Most significant byte first: bytes 0x12 0x34 become 0x1234.
            for (size_t k = 0; k < width; k++) {
                value = value << 8 | b[k];
            }
            // Words are sign-extended, so a description whose bits reach beyond bit 15 finds
            // copies of bit 15 there; bits 0 to 15 are unchanged.
            if (width == 2) {
                raw64 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(value)));
                raw = static_cast<uint32_t>(raw64);
            } else if (width == 6) {
                // The double conversions see all 48 bits through raw64, while the float
                // conversions, which use raw, see just the first two bytes.
                raw64 = value;
                raw = static_cast<uint32_t>(b[0] << 8 | b[1]);
            } else if (width == 8) {
                // As with six bytes, the float conversions get the leading part, here the upper 32
                // bits.
                raw64 = value;
                raw = static_cast<uint32_t>(value >> 32);
            } else {
                raw64 = value;
                raw = static_cast<uint32_t>(value);
            }
        }
        // Conversions 4 and 5 store eight bytes, the others four; the room check below depends on
        // this size.
        const bool isDouble = field.conversion == 4 || field.conversion == 5;
        const size_t size = isDouble ? sizeof(double) : sizeof(float);
        if (field.conversion > 5 || field.destination > recordSize ||
            size > recordSize - field.destination) {
            continue;
        }
        uint8_t* out = record + field.destination;
        const auto storeFloat = [out](double v) {
            // A double beyond single precision's range stops at its largest value.
            const double most = std::numeric_limits<float>::max();
            const float f = std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, -most, most));
            // Copied bytewise because `destination` is an arbitrary offset that need not be
            // aligned for a float.
            std::memcpy(out, &f, sizeof(f));
        };
        const auto storeDouble = [out](double v) { std::memcpy(out, &v, sizeof(v)); };
        const uint32_t i = field.integerBits;
        const uint32_t f = field.fractionBits;
        switch (field.conversion) {
        case 0:
            storeFloat(static_cast<double>(raw));
            break;
        case 1:
            storeFloat(ConvertAS(raw, i, f, field.scale, field.offset));
            break;
        case 2:
            storeFloat(ConvertQS(raw, i, f, field.exponent));
            break;
        // An unsigned integer plus a scaled fraction that is stored one too high, as in ConvertAS,
        // but without a sign bit, and with a stored fraction of zero meaning zero. With 4 integer
        // and 4 fraction bits, raw 0x29 is 2 + (9 - 1) / 16 = 2.5 for scale 1 and offset 0.
        case 3: {
            const double integer = f < 32 ? static_cast<double>((raw >> f) & Mask(i)) : 0.0;
            const uint64_t frac = raw & Mask(f);
            const double part =
                f > 0 && frac != 0 ? (static_cast<double>(frac) - 1.0) / Power2(f) : 0.0;
            storeFloat(field.offset + integer + field.scale * part);
            break;
        }
        // The double forms of conversions 2 and 1, working on the full 64-bit raw value.
        case 4:
            storeDouble(ConvertQS(raw64, i, f, field.exponent));
            break;
        case 5:
            storeDouble(ConvertAS(raw64, i, f, field.scale, field.offset));
            break;
        default:
            break;
        }
    }
}

// Reads `calFudgeFactor` from the record before anything else, so the caller must have set it, and
// setting a new factor means loading again. The order inside matters too: the hard stops at the
// end are computed from the conversion factors, couplings, angles and neutral positions stored
// earlier.
void OisLoad(std::span<const uint8_t> memory, sOisCalData& record) {
    // Bytes past the end read as zero, so a short memory follows the same fallback paths as a
    // blank one.
    const auto B = [memory](size_t n) -> uint32_t { return n < memory.size() ? memory[n] : 0; };
    const auto W = [&B](size_t n) -> uint32_t { return B(n) << 8 | B(n + 1); };
    const auto S = [&W](size_t n) -> int32_t { return static_cast<int16_t>(W(n)); };
    const double fudge = record.calFudgeFactor;

    // The factor is truncated to a whole number: a fudge factor of 1 gives 312. An infinite or NaN
    // factor gives 0 and so zero conversion values.
    const double k = std::isfinite(fudge) ? std::trunc(fudge * 312.32) : 0.0;
    // Words 946 and 948 are ratios in units of 1/256, so 256 leaves the span in 926 or 928 as it
    // is.
    double cx = static_cast<double>(W(926)) * W(946) / 256.0;
    double cy = static_cast<double>(W(928)) * W(948) / 256.0;
    // A zero span would divide by zero below, so 2048 stands in for it.
    cx = cx == 0 ? 2048 : cx;
    cy = cy == 0 ? 2048 : cy;
    // Stored with 8 fraction bits. With a span of 2048 and k of 312 this is 32 * 312 = 9984, which
    // the hard-stop code below divides by 256 to get 39.
    record.hToMicrons[0] = Saturated<int32_t>(65536.0 / cx * k);
    record.hToMicrons[1] = Saturated<int32_t>(65536.0 / cy * k);

    // A blank memory or a zero factor gives no coupling and no conversion rather than a
    // division by zero.
    const auto divide = [](double a, double b) { return b == 0 ? 0.0 : a / b; };
    record.micronsToB[0] = Saturated<int16_t>(divide(divide(W(896), fudge), 1.22));
    record.micronsToB[1] = Saturated<int16_t>(divide(divide(W(898), fudge), 1.22));
    // The coupling vanishes when the ratio word is 256 and changes sign around it. The X axis
    // carries an extra minus that the Y axis does not.
    record.emCoupling[0] =
        Saturated<int32_t>(divide(-static_cast<double>(W(926)), W(896)) * (256.0 - W(946)) * 256.0);
    record.emCoupling[1] = Saturated<int32_t>(divide(W(928), W(898)) * (256.0 - W(948)) * 256.0);

    // Degrees from a whole word and a byte of 1/256 degree, turned into radians: 90 and 128 are
    // 90.5 degrees, about 1.5795.
    const auto angle = [&](size_t whole, size_t fraction) {
        return static_cast<float>((W(whole) + B(fraction) / 256.0) * std::numbers::pi / 180.0);
    };
    record.radiansFromXtoH[0] = angle(935, 937);
    record.radiansFromXtoH[1] = angle(939, 941);
    record.radiansFromXtoB[0] = angle(905, 907);
    record.radiansFromXtoB[1] = angle(909, 911);

    // Modules with both bytes 13 and bit 1 of byte 986 set carry a second pair of neutral
    // positions, which replaces the pair at 920.
    if (B(1) == 13 && B(2) == 13 && (B(986) & 2) != 0) {
        record.neutralHallPosition[0] = S(987);
        record.neutralHallPosition[1] = S(989);
    } else {
        record.neutralHallPosition[0] = S(920);
        record.neutralHallPosition[1] = S(922);
    }
    // Bits 1 to 3 of byte 0 tell which block holds the start step. The sum is cut to 16 bits
    // before it is halved toward zero: a word of 200 gives 1224 / 2 = 612. ApsLoad picks its
    // source the same way but stores the step without halving.
    const int16_t start = (B(0) & 0x0E) != 0 ? static_cast<int16_t>(S(1219) + 1024) / 2
                                             : static_cast<int16_t>(S(1212) + 1024) / 2;
    record.vcmStartStepDAC = start;
    record.vcmStartStepDACValid = 1;
    record.hallOffsetTrim[0] = static_cast<int16_t>(B(924));
    record.hallOffsetTrim[1] = static_cast<int16_t>(B(925));
    record.autofocusDampingGel = 1;
    record.torvexDampingGel = (B(9) >> 3) & 1;
    record.positionSensorScale = (B(9) >> 4) == 1 ? 5.1667e-6f : 5.2313e-6f;

    // Sixteen zero bytes, or bytes that lie past the end, mean no measured stops; the limits then
    // fall back to the minimum on both sides.
    bool blank = true;
    for (size_t n = 960; n < 976; n++) {
        blank = blank && B(n) == 0;
    }
    if (blank) {
        record.hardStopPX = kOisMinHardStop;
        record.hardStopPY = kOisMinHardStop;
        record.hardStopNX = -kOisMinHardStop;
        record.hardStopNY = -kOisMinHardStop;
    } else {
        // Gain applied to the coupling before it corrects the readings: 1024 for byte 4 up to 0x3F
        // except 0x30, otherwise 818.
        const double g = B(4) <= 0x3F && B(4) != 0x30 ? 1024 : 818;
        const double hX = record.hToMicrons[0] / 256.0;
        const double hY = record.hToMicrons[1] / 256.0;
        const double eX = g * record.emCoupling[0] / 65536.0;
        const double eY = g * record.emCoupling[1] / 65536.0;
        // Brings the neutral position to the scale of the stop words. Integer division drops the
        // remainder toward zero, so -300 becomes -1.
        const int32_t nX = record.neutralHallPosition[0] / 256;
        const int32_t nY = record.neutralHallPosition[1] / 256;
        const double aH = record.radiansFromXtoH[0];
        const double bH = record.radiansFromXtoH[1];
        // One travel limit from a pair of stop readings. Each reading is taken relative to
        // neutral, corrected by the coupling with the given sign and truncated, then scaled by its
        // axis factor and projected through its Hall angle: cosine for X limits, sine for Y
        // limits. With hX of 39, qX of 10, an angle of 0 and no Y part, the limit is 390.
        const auto corner = [&](size_t x, double sx, size_t y, double sy, bool sine) {
            const double qX = std::trunc(S(x) - nX + sx * eX);
            const double qY = std::trunc(S(y) - nY + sy * eY);
            const double v = sine ? hX * qX * std::sin(aH) + hY * qY * std::sin(bH)
                                  : hX * qX * std::cos(aH) + hY * qY * std::cos(bH);
            return Saturated<int32_t>(v);
        };
        // A measured stop may widen the range but not shrink it below the minimum: positive limits
        // are raised to it and negative ones lowered to its negative.
        record.hardStopPX = std::max(corner(960, 1, 962, 1, false), kOisMinHardStop);
        record.hardStopPY = std::max(corner(968, -1, 970, 1, true), kOisMinHardStop);
        record.hardStopNX = std::min(corner(964, -1, 966, -1, false), -kOisMinHardStop);
        record.hardStopNY = std::min(corner(972, 1, 974, -1, true), -kOisMinHardStop);
    }
    // Class 2 unless byte 9 says otherwise: 32 to 63 is class 5 and 64 to 95 class 6, but just for
    // byte 4 below 64 or byte 2 equal to 10.
    uint32_t actuatorClass = 2;
    if (B(4) < 64 || B(2) == 10) {
        if (B(9) >= 32 && B(9) <= 63) {
            actuatorClass = 5;
        } else if (B(9) >= 64 && B(9) <= 95) {
            actuatorClass = 6;
        }
    }
    record.controllerVersion = actuatorClass;
    record.focusActuatorID = static_cast<uint8_t>(B(9));
}

}  // namespace imx303_nvm

// ---- Distortion calibration ------------------------------------------------------------------

namespace imx303_nvm {
namespace {

// Source offsets of the distortion calibration.
constexpr uint32_t kDistGlobal = 1504;
// Follows the 22 bytes of global fields at 1504. Both layouts fill the 128 bytes from here to the
// magnification: C3 with four 32-byte polynomials, C4 with 32 four-byte values.
constexpr uint32_t kDistCoefficients = 1526;
// The same offset as kDistCoilE: the C3 layout keeps its approximation polynomials where C4 keeps
// coil values, so the layout must be settled before this region is read.
constexpr uint32_t kDistApproxCoefficients = 1974;
constexpr uint32_t kDistMagnification = 1654;
constexpr uint32_t kDistFocusPfl = 1674;
constexpr uint32_t kDistFocusDac = 1774;
constexpr uint32_t kDistFocusZ = 1824;
// Overlaps kDistFocusZ. C3 reads 20 bytes per chart here as four-byte values; C4 splits the same
// 100 bytes into two runs of words, 10 bytes per chart each.
constexpr uint32_t kDistFocusApsE = 1824;
constexpr uint32_t kDistFocusApsW = 1874;
constexpr uint32_t kDistFocusTemp = 1924;
constexpr uint32_t kDistCoilE = 1974;
constexpr uint32_t kDistCoilW = 2024;
constexpr uint32_t kDistCoilTemp = 2074;
constexpr uint32_t kDistTorvexH = 2124;
constexpr uint32_t kDistTorvexB = 2144;
constexpr uint32_t kDistEnd = 2150;

// A polynomial's fields of 32 bytes (orders 2 to 14) or 36 (orders 2 to 16): widths and integer
// bits; the fraction takes the rest of the width's bits less the sign.
constexpr uint32_t kPolyWidth[8] = {4, 4, 4, 4, 4, 6, 6, 4};
constexpr uint32_t kPolyInteger[8] = {8, 7, 6, 5, 2, 1, 1, 7};
constexpr uint32_t kPolyFraction[8] = {23, 24, 25, 26, 29, 46, 46, 24};

// Decodes fields into a record one at a time, in record order, as doubles (C3) or floats (C4).
class FieldWriter {
public:
    // `start` is a byte offset into the record. The writer takes no destinations after that, so
    // the order of calls is the record's layout.
    FieldWriter(std::span<const uint8_t> memory, sDistortionCalData& record, bool doubles,
                size_t start)
        : m_memory(memory),
          m_record(reinterpret_cast<uint8_t*>(&record)),
          m_doubles(doubles),
          m_at(start) {}

    void As(uint32_t source, uint32_t width, uint32_t integer, uint32_t fraction,
            float offset = 0.0f, float scale = 1.0f) {
        // The description lists scale before offset, the reverse of this method's parameters.
        Put({source, width, 0, m_doubles ? 5u : 1u, integer, fraction, 0, scale, offset});
    }
    void Qs(uint32_t source, uint32_t width, uint32_t integer, uint32_t fraction) {
        Put({source, width, 0, m_doubles ? 4u : 2u, integer, fraction, 0, 1.0f, 0.0f});
    }
    // Counts the fields passed through, including those whose source lies past the end and which
    // therefore stored nothing.
    size_t count() const { return m_count; }

private:
    void Put(sNvmDataMap field) {
        field.destination = static_cast<uint32_t>(m_at);
        ParseDataByMap(m_memory, m_record, sizeof(sDistortionCalData), {&field, 1});
        // Advances even when nothing was stored, so a missing source does not shift the fields
        // after it.
        m_at += m_doubles ? sizeof(double) : sizeof(float);
        m_count++;
    }

    std::span<const uint8_t> m_memory;
    uint8_t* m_record;
    bool m_doubles;
    size_t m_at;
    size_t m_count = 0;
};

// Writes the record's global part: eight fields common to both layouts, then 32 coefficients for
// C4, or 28 and another 32 for C3, making 40 or 68 in all. DistortionFieldName relies on exactly
// this order.
void GlobalBlock(FieldWriter& w, bool c3, float eflOffset) {
    w.As(kDistGlobal, 4, 7, 24);
    w.As(kDistGlobal + 4, 4, 7, 24);
    // The memory holds the focal length as a difference from the project's nominal value, which is
    // added back as the offset.
    w.As(kDistGlobal + 8, 4, 1, 30, eflOffset);
    w.As(kDistGlobal + 12, 2, 1, 14, 2.8f);
    for (uint32_t k = 0; k < 4; k++) {
        w.As(kDistGlobal + 14 + 2 * k, 2, 1, 14);
    }
    if (!c3) {
        for (uint32_t k = 0; k < 32; k++) {
            w.As(kDistCoefficients + 4 * k, 4, 7, 24);
        }
        return;
    }
    // Seven coefficients per polynomial. The source moves by each coefficient's own width, since
    // the sixth and seventh take six bytes instead of four.
    for (uint32_t block = 0; block < 4; block++) {
        uint32_t source = kDistCoefficients + 32 * block;
        for (size_t k = 0; k < 7; k++) {
            w.As(source, kPolyWidth[k], kPolyInteger[k], kPolyFraction[k]);
            source += kPolyWidth[k];
        }
    }
    // These have eight coefficients and lie far from the others in the memory, yet follow them
    // directly in the record.
    for (uint32_t block = 0; block < 4; block++) {
        uint32_t source = kDistApproxCoefficients + 36 * block;
        for (size_t k = 0; k < 8; k++) {
            w.As(source, kPolyWidth[k], kPolyInteger[k], kPolyFraction[k]);
            source += kPolyWidth[k];
        }
    }
}

// Writes one chart's fields: 22 for C3 or 47 for C4, plus four when `torvex` is set. The writer
// must already stand at that chart's start in the record.
void ChartBlock(FieldWriter& w, bool c3, bool torvex, float pflOffset, uint32_t c) {
    w.As(kDistMagnification + 4 * c, 2, 1, 14);
    w.As(kDistMagnification + 4 * c + 2, 2, 1, 14);
    // Each chart has five consecutive words, 10 bytes, per quantity: from base 1774, chart 2 and k
    // 3 is 1774 + 20 + 6 = 1800.
    const auto five = [c](uint32_t base, uint32_t k) { return base + 10 * c + 2 * k; };
    for (uint32_t k = 0; k < 5; k++) {
        w.As(kDistFocusPfl + 20 * c + 4 * k, 4, 1, 30, pflOffset);
    }
    for (uint32_t k = 0; k < 5; k++) {
        w.Qs(five(kDistFocusDac, k), 2, 16, 0);
    }
    if (c3) {
        for (uint32_t k = 0; k < 5; k++) {
            w.As(kDistFocusZ + 20 * c + 4 * k, 4, 15, 16);
        }
        for (uint32_t k = 0; k < 5; k++) {
            w.Qs(five(kDistFocusTemp, k), 2, 8, 8);
        }
    } else {
        for (uint32_t base : {kDistFocusApsE, kDistFocusApsW}) {
            for (uint32_t k = 0; k < 5; k++) {
                w.Qs(five(base, k), 2, 16, 0);
            }
        }
        // Two one-byte temperatures share each word and are written alternately, which is why
        // DistortionFieldName tells them apart by parity. The second has a sign bit, 5 integer and
        // 2 fraction bits around -32: byte 0xC1 is -32 + 16 = -16.
        for (uint32_t k = 0; k < 5; k++) {
            w.Qs(five(kDistFocusTemp, k), 1, 8, 0);
            w.As(five(kDistFocusTemp, k) + 1, 1, 5, 2, -32.0f);
        }
        for (uint32_t base : {kDistCoilE, kDistCoilW, kDistCoilTemp}) {
            for (uint32_t k = 0; k < 5; k++) {
                w.Qs(five(base, k), 2, 8, 8);
            }
        }
    }
    // Without these four fields their places in the record keep what they held.
    if (torvex) {
        w.Qs(kDistTorvexH + 4 * c, 2, 16, 0);
        w.Qs(kDistTorvexH + 4 * c + 2, 2, 16, 0);
        w.Qs(kDistTorvexB + 4 * c, 2, 16, 0);
        w.Qs(kDistTorvexB + 4 * c + 2, 2, 16, 0);
    }
}

}  // namespace

// Version 10 means C3 whatever the build, so it is tested before the build ranges. Otherwise
// builds below 64 are C3, 64 to 79 are C4, and from 80 there is no such record.
DistortionLayout DistortionLayoutOf(uint8_t build, uint8_t version) {
    if (build < 64 || version == 10) {
        return DistortionLayout::kC3;
    }
    return build < 80 ? DistortionLayout::kC4 : DistortionLayout::kNone;
}

size_t DistortionExtent(DistortionLayout layout) {
    return layout == DistortionLayout::kNone ? 0 : kDistEnd;
}

// Answers the number of fields passed through, or 0 with the record untouched when there is no
// layout or the project is neither 13 nor 14. C3 on project 13 counts 68 global fields and 26 per
// chart. The record is not cleared first, so fields without a source keep their old values.
size_t DistortionLoad(std::span<const uint8_t> memory, DistortionLayout layout, int project,
                      sDistortionCalData& record) {
    if (layout == DistortionLayout::kNone || (project != 13 && project != 14)) {
        return 0;
    }
    const bool c3 = layout == DistortionLayout::kC3;
    const float eflOffset = project == 14 ? 6.6f : 4.0f;
    // The C4 layout keeps 4.0 here for both projects, even where the global focal length uses 6.6.
    const float pflOffset = c3 ? eflOffset : 4.0f;
    const size_t start = offsetof(sDistortionCalData, classic);
    FieldWriter w(memory, record, c3, start);
    GlobalBlock(w, c3, eflOffset);
    const size_t chartSize = c3 ? sizeof(sDistortionChartC3) : sizeof(sDistortionChartC4);
    const size_t chartStart =
        c3 ? offsetof(sDistortionCalData, classic.chart) : offsetof(sDistortionCalData, c4.chart);
    size_t count = w.count();
    for (uint32_t c = 0; c < kDistortionChartCount; c++) {
        // A fresh writer per chart, placed by the chart's size: where the last four fields are
        // left out, the next chart still starts in the right place.
        FieldWriter chart(memory, record, c3, chartStart + c * chartSize);
        ChartBlock(chart, c3, project == 13, pflOffset, c);
        count += chart.count();
    }
    return count;
}

// Maps a field's position in the writing order of GlobalBlock or ChartBlock back to a name, so a
// field added or moved there must be changed here as well. An index beyond the known fields gives
// an empty name.
void DistortionFieldName(DistortionLayout layout, bool chart, size_t index, char* name,
                         size_t capacity) {
    static constexpr const char* kGlobalNames[] = {"error_reprojection_mean",
                                                   "error_reprojection_max",
                                                   "efl",
                                                   "radius",
                                                   "oc_x",
                                                   "oc_y",
                                                   "dis_oc_x",
                                                   "dis_oc_y"};
    static constexpr const char* kPolynomials[] = {"base_inverse_order_", "dynamic_inverse_order_",
                                                   "base_order_", "dynamic_order_"};
    static constexpr const char* kApprox[] = {
        "base_approx_inverse_coef_order_", "dynamic_approx_inverse_coef_order_",
        "base_approx_coef_order_", "dynamic_approx_coef_order_"};
    static constexpr const char* kTorvex[] = {"torvex_h1", "torvex_h2", "torvex_b1", "torvex_b2"};
    const bool c3 = layout == DistortionLayout::kC3;
    // With no room for even the terminator, nothing is written.
    if (capacity == 0) {
        return;
    }
    name[0] = '\0';
    if (!chart) {
        if (index < 8) {
            snprintf(name, capacity, "%s", kGlobalNames[index]);
        } else if (c3 && index < 36) {
            // Seven even orders from 2 to 14 per polynomial: index 16 is 8 past the start, so
            // group 1 and place 1, "dynamic_inverse_order_4".
            snprintf(name, capacity, "%s%zu", kPolynomials[(index - 8) / 7],
                     2 * ((index - 8) % 7 + 1));
        } else if (c3 && index < kDistortionGlobalC3) {
            // Eight orders from 2 to 16 per group: index 45 is 9 past the start and becomes
            // "dynamic_approx_inverse_coef_order_4".
            snprintf(name, capacity, "%s%zu", kApprox[(index - 36) / 8],
                     2 * ((index - 36) % 8 + 1));
        } else if (!c3 && index < kDistortionGlobalC4) {
            // C4 polynomials begin with a constant term, so their orders run from 0 to 14: index 8
            // is "base_inverse_order_0".
            snprintf(name, capacity, "%s%zu", kPolynomials[(index - 8) / 8], 2 * ((index - 8) % 8));
        }
        return;
    }
    if (index < 2) {
        snprintf(name, capacity, "%s", index == 0 ? "mag_oc_x" : "mag_oc_y");
        return;
    }
    const size_t groups = c3 ? 4 : 9;  // groups of five after the magnification
    const size_t at = index - 2;
    if (at >= groups * 5) {
        if (at - groups * 5 < 4) {
            snprintf(name, capacity, "%s", kTorvex[at - groups * 5]);
        }
        return;
    }
    static constexpr const char* kC3Groups[] = {"pfl", "dac", "pfl_zestimate", "sensor_temp"};
    static constexpr const char* kC4Groups[] = {"pfl", "dac", "aps_e", "aps_w"};
    static constexpr const char* kC4Tail[] = {"coil_resistance_e", "coil_resistance_w",
                                              "coil_temp"};
    const size_t group = at / 5;
    if (c3) {
        snprintf(name, capacity, "focus%zu_%s", at % 5 + 1, kC3Groups[group]);
    } else if (group < 4) {
        snprintf(name, capacity, "focus%zu_%s", at % 5 + 1, kC4Groups[group]);
    } else if (group < 6) {
        // Groups 4 and 5 are one run of ten alternating fields. With `at` 23, k is 3, which gives
        // "focus2_driver_temp".
        const size_t k = at - 20;
        snprintf(name, capacity, "focus%zu_%s", k / 2 + 1,
                 k % 2 == 0 ? "sensor_temp" : "driver_temp");
    } else {
        snprintf(name, capacity, "focus%zu_%s", at % 5 + 1, kC4Tail[group - 6]);
    }
}

}  // namespace imx303_nvm

// ---- Focus actuator ----------------------------------------------------------------------------

namespace imx303_nvm {

namespace {

// Reads the memory's bytes and words into the focus actuator's record, each only when it lies
// whole in the memory; float fields go through the field-map decoder.
class ApsReader {
public:
    // Keeps a view and not a copy, so the memory must outlive the reader.
    explicit ApsReader(std::span<const uint8_t> memory) : m_memory(memory) {}

    // Written as a comparison with the remaining room, so that a large offset cannot wrap the sum.
    bool Has(size_t n, size_t width) const {
        return n <= m_memory.size() && width <= m_memory.size() - n;
    }
    // The direct readers give 0 past the end, whereas the field-filling methods below leave their
    // field alone. Use Has first where a missing value must not look like a real zero.
    uint32_t B(size_t n) const { return n < m_memory.size() ? m_memory[n] : 0; }
    uint32_t W(size_t n) const { return B(n) << 8 | B(n + 1); }
    int16_t S(size_t n) const { return static_cast<int16_t>(W(n)); }

    template <typename T>
    void Word(T& field, size_t n) const {
        if (Has(n, 2)) {
            field = static_cast<T>(W(n));
        }
    }
    // The little-endian word at n.
    template <typename T>
    void WordLE(T& field, size_t n) const {
        if (Has(n, 2)) {
            field = static_cast<T>(B(n + 1) << 8 | B(n));
        }
    }
    template <typename T>
    void Byte(T& field, size_t n) const {
        if (Has(n, 1)) {
            field = static_cast<T>(B(n));
        }
    }
    void Qs(float& field, uint32_t source, uint32_t width, uint32_t integer, uint32_t fraction,
            uint32_t exponent = 0) {
        Put(field, {source, width, 0, 2, integer, fraction, exponent, 1.0f, 0.0f});
    }
    void As(float& field, uint32_t source, uint32_t width, uint32_t integer, uint32_t fraction,
            float offset = 0.0f) {
        Put(field, {source, width, 0, 1, integer, fraction, 0, 1.0f, offset});
    }
    // QS and AS of a raw value assembled from words or bytes that do not lie side by side.
    static void QsOf(float& field, uint64_t raw, uint32_t integer, uint32_t fraction,
                     uint32_t exponent = 0) {
        // Does no range check of its own; the caller must have tested that the bytes exist before
        // assembling the raw value.
        field = Single(ConvertQS(raw, integer, fraction, exponent));
    }
    static void AsOf(float& field, uint64_t raw, uint32_t integer, uint32_t fraction) {
        field = Single(ConvertAS(raw, integer, fraction, 1.0f, 0.0f));
    }
    // A signed 16-bit word in QS 16.0, truncated to an integer field.
    void QsWhole(int16_t& field, size_t n) const {
        if (Has(n, 2)) {
            // With 16 integer bits and no fraction this is the word read as two's complement:
            // 0xFFFE gives -2.
            field = Saturated<int16_t>(ConvertQS(W(n), 16, 0, 0));
        }
    }

private:
    static float Single(double v) {
        const double most = std::numeric_limits<float>::max();
        return std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, -most, most));
    }
    // Decodes through a scratch word, so that a value on its way to an integer field, which
    // does not lie in the record, is decoded too.
    void Put(float& field, sNvmDataMap map) const {
        uint8_t scratch[sizeof(float)];
        // The scratch starts with the field's present value, so when the decoder passes over a
        // source outside the memory, copying back changes nothing.
        std::memcpy(scratch, &field, sizeof(field));
        map.destination = 0;
        ParseDataByMap(m_memory, scratch, sizeof(scratch), {&map, 1});
        std::memcpy(&field, scratch, sizeof(field));
    }

    std::span<const uint8_t> m_memory;
};

}  // namespace

// The words and values that only these modules carry: the PFL point's words, the stabiliser's
// drive and flags, the plant model, the hard stop, the focus range and the sensors' offsets.
static void ApsModuleWordsLoad(ApsReader& r, sApsCalData& a, uint32_t p, uint32_t v,
                               uint32_t build) {
    // The same test as in ApsLoad; the two must stay in step.
    const bool p13v = p == 13 && (v == 10 || v == 12 || v == 22);
    constexpr size_t kPflWords[6] = {1236, 1238, 1224, 1226, 1242, 1230};
    for (size_t k = 0; k < 6; k++) {
        r.Word(a.pflSensorWords[k], kPflWords[k]);
    }
    // Multiplying by 257 repeats the byte in both halves and spreads 0 to 255 over 0 to 65535:
    // 0x80 becomes 0x8080. Byte order is swapped here too, with 1446 feeding the first word.
    a.oisDriveWords[0] = static_cast<uint16_t>(257 * r.B(1446));
    a.oisDriveWords[1] = static_cast<uint16_t>(257 * r.B(1445));
    constexpr size_t kAdcWords[9] = {1270, 1278, 1286, 1394, 1398, 1406, 1396, 1400, 1408};
    // Entries 5 and 8 are filled here as well but replaced just below, so the loop has to come
    // first.
    for (size_t k = 0; k < 9; k++) {
        r.Word(a.adcModelWords[k], kAdcWords[k]);
    }
    // Two of them in whole units of 256.
    a.adcModelWords[5] = static_cast<int16_t>(r.W(1406) / 256);
    // W is unsigned, so the division leaves the plain high byte: 0xFF00 gives 255, not -1.
    a.adcModelWords[8] = static_cast<int16_t>(r.W(1408) / 256);

    // Which words are little-endian, and whether the first is a byte, depends on the project.
    // Entries that a project does not fill keep their incoming value.
    if (p == 13) {
        r.WordLE(a.projectWords[0], 1200);
        r.WordLE(a.projectWords[1], 1202);
        r.Word(a.projectWords[2], 1206);
    } else if (p == 14) {
        r.Byte(a.projectWords[0], 1200);
        r.WordLE(a.projectWords[1], 1202);
        r.WordLE(a.projectWords[2], 1204);
        r.WordLE(a.projectWords[3], 1206);
    } else {
        r.WordLE(a.projectWords[1], 1202);
    }
    // Builds from 80 on, except version 10, get a fixed word instead of one from the memory.
    if (build < 80 || v == 10) {
        r.WordLE(a.moduleWord, 900);
    } else {
        a.moduleWord = 6939;
    }

    if (build < 64) {
        r.As(a.eflCorrection, 1872, 4, 15, 16);
    }
    // The exponent divides by a further 256: raw 0x4000 is 1 in 2.14 and is stored as 1/256.
    r.Qs(a.actuatorQs[0], 2118, 2, 2, 14, 8);
    r.Qs(a.actuatorQs[1], 2120, 2, 4, 12);
    // Byte 2176 takes precedence; when it is zero or past the end, 1223 is used.
    r.Byte(a.oisFlagByte, r.B(2176) != 0 ? 2176 : 1223);

    // The plant model: source word, integer and fraction bits, exponent; source 0 is a zero.
    struct Term {
        uint16_t source;
        uint8_t integer, fraction, exponent;
    };
    // Sources do not simply ascend: entries 6 and 7 are crossed. Entry 10 has no source here
    // because its two bytes lie apart; it is filled after the loop.
    constexpr Term kModel[16] = {
        {2194, 10, 6, 0}, {2196, 2, 14, 0}, {2198, 12, 4, 20}, {2200, 14, 2, 30},
        {0, 0, 0, 0},     {0, 0, 0, 0},     {2204, 8, 8, 0},   {2202, 8, 8, 0},
        {2232, 8, 8, 0},  {2234, 6, 10, 0}, {0, 0, 0, 0},      {2238, 6, 10, 20},
        {0, 0, 0, 0},     {0, 0, 0, 0},     {2240, 6, 10, 10}, {0, 0, 0, 0},
    };
    for (size_t k = 0; k < 16; k++) {
        const Term& t = kModel[k];
        // Offset 0 is the project-independent start of the memory, so it can serve as the mark for
        // "no source" without hiding a real term.
        if (t.source == 0) {
            a.actuatorModel[k] = 0;
        } else {
            r.Qs(a.actuatorModel[k], t.source, 2, t.integer, t.fraction, t.exponent);
        }
    }
    // One term's word is two bytes apart.
    if (r.Has(2236, 4)) {
        // Takes bytes 2236 and 2239 and skips the two between them: 0x10 and 0x00 join to 0x1000,
        // which is 1 in 4.12 and 1/1024 after the exponent. When the four bytes are not all there,
        // the zero from the loop stays.
        r.QsOf(a.actuatorModel[10], ConvertWord(r.B(2236), 8, r.B(2239) << 8, 8), 4, 12, 10);
    }
    constexpr Term kModelExt[17] = {
        {2296, 12, 4, 0}, {2298, 8, 8, 0},  {2300, 1, 15, 0}, {2302, 8, 8, 0},  {2304, 1, 15, 0},
        {2306, 1, 15, 0}, {2292, 1, 15, 0}, {2294, 1, 15, 0}, {2308, 12, 4, 0}, {2310, 8, 8, 0},
        {2312, 1, 15, 0}, {2314, 8, 8, 0},  {2316, 1, 15, 0}, {2318, 1, 15, 0}, {2288, 1, 15, 0},
        {2290, 1, 15, 0}, {2254, 4, 12, 0},
    };
    for (size_t k = 0; k < 17; k++) {
        const Term& t = kModelExt[k];
        r.Qs(a.actuatorModelExt[k], t.source, 2, t.integer, t.fraction, t.exponent);
    }
    r.Word(a.actuatorWord0, 2208);
    r.Qs(a.actuatorValue0, 2216, 2, 8, 8);
    r.Word(a.actuatorWord1, 2272);
    r.Word(a.actuatorWord2, 2274);
    r.Qs(a.actuatorValue1, 2280, 2, 8, 8);
    r.Qs(a.actuatorValue2, 2282, 2, 8, 8);
    r.QsWhole(a.actuatorWord3, 2256);
    r.Qs(a.actuatorValue3, 2264, 2, 8, 8);

    // The hard stop; where no temperature of its own is given, the sensors' initial one.
    const float initialTemp = a.west.ApsInitialTemp / 256.0f;
    // Modules outside this group have no hard-stop record: position and temperature become zero
    // and the reference is the sensors' initial temperature.
    if (p == 14 || p13v) {
        r.Qs(a.hardStopPosition, 2178, 2, 16, 0);
        r.Qs(a.hardStopTemp, 2184, 2, 8, 8);
        a.hardStopRefTemp = initialTemp;
        // These versions have a reference temperature of their own. A word past the end leaves the
        // initial temperature in place; a word of zero is replaced by the hard stop's own
        // temperature.
        if (p13v) {
            r.Qs(a.hardStopRefTemp, 2180, 2, 8, 8);
            if (a.hardStopRefTemp == 0) {
                a.hardStopRefTemp = a.hardStopTemp;
            }
        }
    } else {
        a.hardStopPosition = a.hardStopTemp = 0;
        a.hardStopRefTemp = initialTemp;
    }

    // Added to both ends of the focus range, with the sum kept to 16 bits. Here every project but
    // 14 gets 1024, unlike the peak and start-step code in ApsLoad, which zeroes its values for
    // projects other than 13 and 14.
    const uint16_t bias = p == 14 ? 0 : 1024;
    if (r.Has(2352, 4)) {
        a.focusRangeDAC[0] = static_cast<uint16_t>(r.W(2352) + bias);
        a.focusRangeDAC[1] = static_cast<uint16_t>(r.W(2354) + bias);
    }
    for (size_t k = 0; k < 4; k++) {
        r.As(a.apsOffset[k], 1832 + 20 * k, 4, 15, 16);
    }
    // The fifth offset is split: its high word at 1892 is also the high word of the fourth offset,
    // and its low word is at 1914.
    if (r.Has(1892, 2) && r.Has(1914, 2)) {
        r.AsOf(a.apsOffset[4], uint64_t{r.W(1892)} << 16 | r.W(1914), 15, 16);
    }
}

// Reads project, version and build from bytes 1, 2 and 4 and lets them choose sources and formats.
// Most fields are written when their bytes lie whole in the memory and otherwise keep the caller's
// value, so the record should be initialised before the call.
void ApsLoad(std::span<const uint8_t> memory, sApsCalData& a) {
    ApsReader r(memory);
    const uint32_t p = r.B(1);
    const uint32_t v = r.B(2);
    const uint32_t build = r.B(4);
    const bool vStar = v == 10 || v == 12 || v == 22;
    const bool p13v = p == 13 && vStar;

    // Position-sensor model, raw words.
    for (size_t k = 0; k < 4; k++) {
        r.Word(a.west.C[k], 1248 + 2 * k);
        r.Word(a.east.C[k], 1256 + 2 * k);
    }
    a.west.C[4] = a.east.C[4] = 0;
    for (size_t k = 0; k < 3; k++) {
        r.Word(a.west.A[k], 1320 + 2 * k);
        r.Word(a.east.A[k], 1338 + 2 * k);
    }
    a.west.A[3] = a.east.A[3] = 0;
    r.Word(a.west.alpha, 1312);
    r.Word(a.east.alpha, 1330);
    r.Word(a.west.beta, 1314);
    r.Word(a.east.beta, 1332);
    r.Word(a.west.rho, 1328);
    r.Word(a.east.rho, 1346);
    for (sApsElementModel* e : {&a.west, &a.east}) {
        e->chi = e->d2 = e->lambda = 0;
    }
    // The word at 1266 counts unless both of its bytes are zero; then 1230 is used. The same
    // choice feeds `coil_init_temp_raw` further down.
    const size_t initialTemp = r.B(1266) == 0 && r.B(1267) == 0 ? 1230 : 1266;
    r.Word(a.west.ApsInitialTemp, initialTemp);
    r.Word(a.east.ApsInitialTemp, initialTemp);

    for (size_t k = 0; k < 8; k++) {
        r.Word(a.apsAdcWords[k], 1268 + 2 * k);
    }
    for (size_t k = 0; k < 6; k++) {
        r.Word(a.westNeutral.ois_inter_c[k], 1424 + 2 * k);
        r.Word(a.eastNeutral.ois_inter_c[k], 1436 + 2 * k);
        r.Word(a.westMacro.ois_inter_c[k], 1472 + 2 * k);
        r.Word(a.eastMacro.ois_inter_c[k], 1484 + 2 * k);
    }
    r.Word(a.westNeutral.B1_emCoupling, 1448);
    r.Word(a.westNeutral.B2_emCoupling, 1450);
    r.Word(a.eastNeutral.B1_emCoupling, 1452);
    r.Word(a.eastNeutral.B2_emCoupling, 1454);

    float* coupling[4] = {&a.w_Bz_emCoupling_p, &a.w_Bz_emCoupling_n, &a.e_Bz_emCoupling_p,
                          &a.e_Bz_emCoupling_n};
    for (uint32_t k = 0; k < 4; k++) {
        // One signed byte in 1.7: 0xC0 is -1 + 0.5 = -0.5.
        r.Qs(*coupling[k], 1418 + k, 1, 1, 7);
    }
    // 24-bit coil model values: integer.fraction bits and exponent of each.
    constexpr uint32_t kCoilSource[4] = {1457, 1460, 1463, 1466};
    constexpr uint32_t kCoilBits[4][3] = {{10, 14, 0}, {4, 20, 0}, {6, 18, 10}, {6, 18, 20}};
    float* coil[4] = {&a.aps_vcm_c0, &a.aps_vcm_c1, &a.aps_vcm_c2, &a.aps_vcm_c3};
    for (size_t k = 0; k < 4; k++) {
        if (r.Has(kCoilSource[k], 3)) {
            // Three bytes, most significant first, with each row of kCoilBits splitting the 24
            // bits its own way. In the second row's 4.20 format, 0x100000 is 1.0.
            const uint32_t raw = r.B(kCoilSource[k]) << 16 | r.W(kCoilSource[k] + 1);
            *coil[k] = static_cast<float>(
                ConvertQS(raw, kCoilBits[k][0], kCoilBits[k][1], kCoilBits[k][2]));
        }
    }
    for (size_t k = 0; k < 4; k++) {
        r.Word(a.endstopAuxWords[k], 1361 + 2 * k);
        r.Word(a.apsAuxWords[k], 1386 + 2 * k);
    }
    r.QsWhole(a.endstop_offset_W, 1370);
    r.QsWhole(a.endstop_offset_E, 1374);
    r.QsWhole(a.endstop_sensor_temp, 1382);
    r.QsWhole(a.endstop_coil_res, 1378);

    // Position-sensor value at the PFL point.
    if (p13v) {
        r.Word(a.aps_W_ADC_PFL, 1224);
        r.Word(a.aps_E_ADC_PFL, 1226);
    } else if (build < 80) {
        r.QsWhole(a.aps_W_ADC_PFL, 1898);
        r.QsWhole(a.aps_E_ADC_PFL, 1848);
    } else if (r.Has(1814, 3)) {
        // Sign-extends 12 bits: 0xFFF becomes 0x7FF, less 0x800 is -1.
        const auto extend = [](uint32_t x) { return static_cast<int16_t>((x ^ 0x800) - 0x800); };
        // Two 12-bit values are packed in three bytes and share the middle one: 0x12 0x34 0x56
        // gives 0x123 for west and 0x456 for east.
        a.aps_W_ADC_PFL = extend(r.B(1814) << 4 | r.B(1815) >> 4);
        a.aps_E_ADC_PFL = extend((r.B(1815) & 0x0F) << 8 | r.B(1816));
    }

    r.Byte(a.vcmSensitivityCode, 1214);
    // Coil sensitivity from the signed code at 1214, um/mA; before build 64 the focal-length
    // ratio stands in its place.
    const uint32_t plant = r.B(3) >> 3;
    // The code is a signed byte around a base value. From build 64 and outside version 10, project
    // 14 counts in 1/128 and the others in 1/100 above 2: a code of 64 gives 2.5 on project 14 and
    // 2.64 on project 13.
    if (r.Has(1214, 1)) {
        const double code = static_cast<int8_t>(r.B(1214));
        if (build < 64 || v == 10) {
            a.vcmSensitivity =
                static_cast<float>(code / 100 + (build == 0x30 && p == 13 ? 2 : 1.6));
        } else {
            a.vcmSensitivity = static_cast<float>((p == 14 ? code * 2 / 256 : code / 100) + 2);
        }
    }
    if (build < 64 && !(build == 48 && p13v) && r.Has(1469, 4)) {
        const uint32_t ratio = r.W(1469) << 16 | r.W(1470);
        a.vcmSensitivity = static_cast<float>(ratio / 1048576.0);
    }
    // Temperature of the focal-length model and of the PFL point.
    const auto fromCode = [](uint32_t b) { return static_cast<float>(b * 0.4111 - 9.7984); };
    float modelTemp = a.aps_EFL_Model_T;
    if (build < 80 || v == 10) {
        // Builds 64 to 79. Without a word of their own, these modules use byte 1948, as a code
        // when the plant field is 3 and as a plain number otherwise.
        if (build >> 4 == 4) {
            modelTemp = p13v         ? r.W(1230) / 256.0f
                        : plant == 3 ? fromCode(r.B(1948))
                                     : static_cast<float>(r.B(1948));
        } else if (p13v) {
            modelTemp = r.W(1230) / 256.0f;
            // Some of these modules took the PFL point at a second temperature, held in the word
            // at 1232. The model temperature still comes from 1230, so the two can differ.
            const bool second =
                r.B(2176) == 253 || (plant == 2 && (r.B(5) == '5' || r.B(5) == '2'));
            a.aps_PFL_T = r.W(second ? 1232 : 1230) / 256.0f;
        } else {
            modelTemp = r.W(1948) / 256.0f;
        }
    } else {
        modelTemp = fromCode(r.B(1833));
    }
    a.aps_EFL_Model_T = a.aps_PFL_temp = modelTemp;
    const size_t coilRes = r.B(1264) == 0 && r.B(1265) == 0 ? 1228 : 1264;
    r.Word(a.coil_res, coilRes);
    r.Word(a.coil_init_temp_raw, initialTemp);
    // The mode word: 4 on project 13; on 14 by the module time, 6 below 80 and 7 from it.
    if (p == 13) {
        a.controllerVersion = 4;
    } else if (p == 14 && r.Has(1208, 2)) {
        // The whole part is at 1208 and the fraction after it: bytes 79 and 128 are 79.5, which is
        // below 80 and gives 6. Other projects leave the mode word as it was.
        const double moduleTime = r.B(1209) / 256.0 + r.B(1208);
        a.controllerVersion = moduleTime < 80 ? 6 : 7;
    }

    // Effective focal length, 16.16.
    const auto fromSign = [&r](size_t n) {
        // Sign and magnitude, with a set top bit meaning plus and bit 0 dropped: 0x8064 is 100 and
        // 0x0064 is -100.
        const int32_t i = static_cast<int32_t>((r.B(n) << 8 | r.B(n + 1)) & 0x7FFE);
        return (r.B(n) & 0x80) != 0 ? i : -i;
    };
    if (p13v) {
        // Two measurements, each a coarse value (4.0 mm when blank) and a fine signed word.
        const auto pair = [&r](size_t coarse, size_t fine, int32_t& q16, float& mm) {
            if (r.Has(coarse, 2) && r.Has(fine, 2)) {
                const int32_t efl = static_cast<int32_t>(r.B(coarse + 1) << 8 | r.B(coarse) << 14);
                q16 = efl == 0 ? 0x40000 : efl;
                // The fine word counts in steps of 2/65536 mm: with a coarse value of 0x40000, a
                // fine word of 8192 makes 4.25 mm. The integer field keeps the coarse value alone.
                mm = static_cast<float>((q16 + 2.0 * r.S(fine)) / 65536.0);
            }
        };
        pair(1352, 1350, a.aps_EFL, a.aps_EFL_mm);
        pair(2246, 2244, a.aps_EFL2, a.aps_EFL2_mm);
    } else if (p == 13 && v == 13) {
        if (build < 80) {
            float efl = 0;
            // Checked here although the reader checks too: `efl` would otherwise stay 0 and
            // overwrite the record with a zero focal length.
            if (r.Has(1512, 4)) {
                r.As(efl, 1512, 4, 1, 30, 4.0f);
                a.aps_EFL = Saturated<int32_t>(double{efl} * 65536.0);
            }
        } else if (r.Has(1843, 2)) {
            a.aps_EFL = 0x40000 + fromSign(1843);
        }
    } else if (p == 14) {
        if (build < 80) {
            float efl = 0;
            if (r.Has(1512, 4)) {
                r.As(efl, 1512, 4, 1, 30, 6.6f);
                a.aps_EFL = Saturated<int32_t>(double{efl} * 65536.0);
                a.EFL = a.aps_EFL;
            }
            if (r.Has(1722, 4)) {
                float second = 0;
                r.As(second, 1722, 4, 1, 30, 6.6f);
                a.aps_EFL2 = Saturated<int32_t>(double{second} * 65536.0);
            }
        } else if (r.Has(1843, 2)) {
            // 432537.6 is 6.6 * 65536, the same nominal length that the earlier builds add as an
            // offset. The signed word moves it in steps of 1/65536 mm.
            a.aps_EFL = Saturated<int32_t>(432537.6 + fromSign(1843));
        }
    }

    // The infinity and macro charts' distances, 0.25 mm, on project 13's early versions.
    if (p13v && r.Has(1356, 2) && r.Has(2250, 2)) {
        a.APS_infinity_ChartDistance =
            static_cast<float>(static_cast<uint32_t>(int32_t{r.S(1356)}) * 0.25);
        a.APS_macro_ChartDistance =
            static_cast<float>(static_cast<uint32_t>(int32_t{r.S(2250)}) * 0.25);
    }
    // Chart distances, mm.
    constexpr float kChart[5] = {400, 700, 1000, 1500, 2000};
    // Project 14 stores each distance as a difference from the nominal one: raw 0x8501 has a plus
    // sign, 5 whole and no fraction, so the first chart is at 405 mm. Other projects use the
    // nominal distances.
    for (uint32_t k = 0; k < 5; k++) {
        if (p == 14) {
            r.As(a.chartDistance[k], 964 + 2 * k, 2, 7, 8, kChart[k]);
        } else {
            a.chartDistance[k] = kChart[k];
        }
    }

    // Peak positions, 11-bit DAC codes.
    const size_t peak = (r.B(80) & 2) != 0 ? 89 : 64;
    if (p == 13 || p == 14) {
        const uint16_t bias = p == 13 ? 1024 : 0;
        // One check covers both peaks, which are neighbouring words, so they are updated together
        // or not at all.
        if (r.Has(peak - 6, 4)) {
            a.infdPeak = static_cast<uint16_t>(r.W(peak - 6) + bias);
            a.mcupPeak = static_cast<uint16_t>(r.W(peak - 4) + bias);
        }
        a.apsProjectConst = p == 13 ? 100.0f : 400.0f;
    } else {
        a.infdPeak = a.mcupPeak = 0;
        a.apsProjectConst = 0;
    }

    // Focus start step and its end value.
    const bool startBlock = (r.B(0) & 0x0E) != 0;
    const size_t start = startBlock ? 1219 : 1212;
    // The end value comes from 2350 when byte 2347 is non-zero, otherwise from the word right
    // after the start step at 1219.
    const size_t end = r.B(2347) != 0 ? 2350 : 1221;
    if (p == 13 || p == 14) {
        const uint16_t bias = p == 13 ? 1024 : 0;
        // The end word has to exist just when the start block is in use. Without that block the
        // end value is the bias alone, so on project 13 a start word of 200 gives 1224 and an end
        // value of 1024.
        if (r.Has(start, 2) && (!startBlock || r.Has(end, 2))) {
            a.vcmStartStepDAC = static_cast<uint16_t>(r.W(start) + bias);
            a.vcmStartStepDACValid = 1;
            a.vcmEndStepDAC = static_cast<uint16_t>((startBlock ? r.W(end) : 0) + bias);
        }
    } else {
        a.vcmStartStepDAC = a.vcmStartStepDACValid = a.vcmEndStepDAC = 0;
    }
    a.vcmEndStepFlag = startBlock && (p == 13 || p == 14) ? 1 : 0;
    r.Byte(a.vcmEndStepSource, 2347);

    r.Byte(a.cameraModule, 1);
    r.Byte(a.cameraVer, 2);
    r.Byte(a.cameraBuild, 4);

    // Has to follow the sensor model above, because the hard-stop reference temperature is taken
    // from the west sensor's initial temperature.
    ApsModuleWordsLoad(r, a, p, v, build);
}

}  // namespace imx303_nvm
