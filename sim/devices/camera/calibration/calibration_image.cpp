#include "sim/devices/camera/calibration/calibration_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim::calibration {

uint8_t Crc8(const uint8_t* data, size_t length) {
    unsigned crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc <<= 1;
            if (crc & 0x100)
                crc ^= 0x1D5;
        }
    }
    return static_cast<uint8_t>(crc);
}

namespace {

constexpr size_t kHeaderBytes[5] = {0, 30, 42, 46, 51};
constexpr size_t kDualHeaderBytes = 16;

void PutBE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

RecordImage::RecordImage(uint8_t headerRevision, uint16_t moduleId, uint8_t generation)
    : m_revision(headerRevision),
      m_bytes(kHeaderBytes[headerRevision >= 1 && headerRevision <= 4 ? headerRevision : 4], 0) {
    m_bytes[0] = 0xFE;
    m_bytes[1] = 0x00;
    m_bytes[2] = headerRevision;
    if (headerRevision == 4) {
        PutU16(4, moduleId);
        m_bytes[6] = generation;
    }
}

void RecordImage::PutU16(size_t at, uint16_t value) {
    m_bytes[at] = static_cast<uint8_t>(value);
    m_bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

size_t RecordImage::Position(Record kind, bool* dual) const {
    *dual = false;
    switch (m_revision) {
    case 1:
        switch (kind) {
        case Record::kBldInfo:
            return 6;
        case Record::kClrAFCal:
            return 8;
        case Record::kClrShade:
            return 12;
        case Record::kPhasePixelGain:
            return 18;
        case Record::kPhasePixelXtalk:
            return 20;
        case Record::kFPDCInfo:
            return 28;
        case Record::kAFCal:
            return 24;
        case Record::kTvxCal:
            return 22;
        default:
            break;
        }
        *dual = true;
        switch (kind) {
        case Record::kMultiBld:
            return 2;
        case Record::kClrReCal:
            return 6;
        case Record::kOvrdCal:
            return 8;
        case Record::kTvxReCal:
            return 10;
        case Record::kExt:
            return 12;
        case Record::kDistCal:
            return 14;
        default:
            return 0;
        }
    case 2:
    case 3:
        switch (kind) {
        case Record::kBldInfo:
            return 6;
        case Record::kClrAFCal:
            return 8;
        case Record::kClrShade:
            return 10;
        case Record::kClrReCal:
            return 18;
        case Record::kMultiBld:
            return 20;
        case Record::kPhasePixelGain:
            return 30;
        case Record::kPhasePixelXtalk:
            return 32;
        case Record::kOvrdCal:
            return 38;
        case Record::kMultiDPCTag:
            return 34;
        case Record::kFPDCInfo:
            return m_revision == 3 ? 44 : 0;
        case Record::kAFCal:
            return 24;
        case Record::kTvxReCal:
            return 16;
        case Record::kTvxCal:
            return 14;
        case Record::kExt:
            return 22;
        case Record::kDistCal:
            return 26;
        }
        return 0;
    default:
        switch (kind) {
        case Record::kBldInfo:
            return 9;
        case Record::kClrAFCal:
            return 11;
        case Record::kClrShade:
            return 13;
        case Record::kClrReCal:
            return 21;
        case Record::kMultiBld:
            return 23;
        case Record::kOvrdCal:
            return 39;
        case Record::kPhasePixelGain:
            return 43;
        case Record::kPhasePixelXtalk:
            return 45;
        case Record::kFPDCInfo:
            return 41;
        case Record::kMultiDPCTag:
            return 35;
        case Record::kAFCal:
            return 29;
        case Record::kTvxReCal:
            return 19;
        case Record::kTvxCal:
            return 17;
        case Record::kExt:
            return 25;
        case Record::kDistCal:
            return 31;
        }
        return 0;
    }
}

void RecordImage::SetOffset(Record kind, uint16_t offset) {
    bool dual = false;
    const size_t position = Position(kind, &dual);
    if (position == 0)
        throw std::invalid_argument("this header revision has no such record");
    if (dual && m_dualHeader == 0) {
        m_dualHeader = m_bytes.size();
        m_bytes.resize(m_bytes.size() + kDualHeaderBytes, 0);
        m_bytes[m_dualHeader] = 1;
        PutU16(26, static_cast<uint16_t>(m_dualHeader));
    }
    PutU16(dual ? m_dualHeader + position : position, offset);
}

uint16_t RecordImage::Add(Record kind, const std::vector<uint8_t>& record) {
    bool dual = false;
    Position(kind, &dual);
    if (dual && m_dualHeader == 0)
        SetOffset(kind, 0);  // places the dual header in front of the record
    const uint16_t offset = static_cast<uint16_t>(m_bytes.size());
    m_bytes.insert(m_bytes.end(), record.begin(), record.end());
    SetOffset(kind, offset);
    return offset;
}

std::vector<uint8_t> BuildInfoGeneration1(const BuildInfo& info) {
    std::vector<uint8_t> r(28, 0);
    r[0] = 0x02;
    r[2] = static_cast<uint8_t>(info.project);
    r[3] = info.version;
    r[4] = static_cast<uint8_t>(info.plant << 3);
    r[5] = info.build;
    r[6] = info.config;
    PutBE(r, 7, info.pppyww, 4);
    PutBE(r, 11, info.dssss, 3);
    PutBE(r, 14, info.eeeerx, 4);
    r[18] = info.component[0];
    r[19] = info.component[1];
    r[20] = info.component[2];
    r[21] = static_cast<uint8_t>(info.component[3] << 5);
    r[22] = static_cast<uint8_t>(info.component[4] << 5);
    for (int i = 5; i < 10; i++)
        r[18 + i] = info.component[i];
    return r;
}

std::vector<uint8_t> BuildInfoGeneration2(const BuildInfo& info, uint8_t revision) {
    std::vector<uint8_t> r(39, 0);
    r[0] = revision;
    r[2] = static_cast<uint8_t>(info.project);
    r[3] = static_cast<uint8_t>(info.project >> 8);
    r[4] = info.version;
    r[5] = static_cast<uint8_t>(info.plant << 3);
    r[6] = info.build;
    r[7] = info.config;
    PutBE(r, 8, info.pppyww, 4);
    PutBE(r, 12, info.dssss, 3);
    PutBE(r, 15, info.eeeerx, 4);
    for (int i = 0; i < 10; i++) {
        // The version sits in the top four bits of a little-endian word; the rest is noise.
        r[19 + 2 * i] = 0x5A;
        r[20 + 2 * i] = static_cast<uint8_t>(info.component[i] << 4 | 0x5);
    }
    return r;
}

std::vector<uint8_t> ColorShading(uint8_t firstByte, uint8_t width, uint8_t height,
                                  const std::vector<uint8_t>& table, bool crc) {
    std::vector<uint8_t> r(4, 0);
    r[0] = firstByte;
    r[2] = width;
    r[3] = height;
    r.insert(r.end(), table.begin(), table.end());
    if (crc)
        r[1] = Crc8(r.data() + 2, r.size() - 2);
    return r;
}

std::vector<uint8_t> ColorAFCalGeneration2(const ColorAFCal& cal) {
    std::vector<uint8_t> r(66, 0);
    auto put = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<uint8_t>(v);
        r[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    r[0] = cal.revision;
    for (int i = 0; i < 4; i++)
        put(2 + 2 * i, cal.colour[i]);
    put(14, cal.afLimit[0]);
    put(16, cal.afLimit[1]);
    for (int i = 0; i < 3; i++)
        put(20 + 2 * i, cal.afPeak[i]);
    return r;
}

std::vector<uint8_t> MultiBuildGeneration2(uint8_t revision, uint8_t config, uint8_t posture) {
    const size_t postureAt = revision == 1 ? 37 : revision == 2 ? 26 : revision == 3 ? 48 : 15;
    std::vector<uint8_t> r(postureAt + 1, 0);
    r[0] = revision;
    r[9] = config;
    r[postureAt] = posture;
    return r;
}

std::vector<uint8_t> FPDCInfo(uint8_t version, const float (&words)[14], bool goodCrc) {
    std::vector<uint8_t> r(58, 0);
    r[0] = version;
    for (int i = 0; i < 14; i++) {
        uint32_t bits = 0;
        std::memcpy(&bits, &words[i], 4);
        for (int b = 0; b < 4; b++)
            r[2 + 4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    r[1] = static_cast<uint8_t>(Crc8(r.data() + 2, 56) ^ (goodCrc ? 0 : 0xFF));
    return r;
}

std::vector<uint8_t> MultiDPCTag(uint8_t revision, uint8_t d50Count, uint8_t d50Fill,
                                 uint8_t darkCount, uint8_t darkFill) {
    std::vector<uint8_t> r(46, 0);
    r[0] = revision;
    r[4] = d50Count;
    r[26] = darkCount;
    for (int i = 0; i < 19; i++) {
        r[5 + i] = static_cast<uint8_t>(d50Fill + i);
        r[27 + i] = static_cast<uint8_t>(darkFill + i);
    }
    return r;
}

}  // namespace sim::calibration

namespace sim::calibration {

namespace {

uint32_t NarrowFloat(float value, int exponentBits, int mantissaBits) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = bits >> 31;
    const int bias = (1 << (exponentBits - 1)) - 1;
    const int maxExponent = (1 << exponentBits) - 1;
    const uint32_t signBit = sign << (exponentBits + mantissaBits);
    if (value == 0.0f)
        return signBit;
    int exponent = static_cast<int>(bits >> 23 & 0xFF) - 127 + bias;
    const int drop = 23 - mantissaBits;
    uint32_t mantissa = (bits & 0x7FFFFF) | 0x800000;
    mantissa = (mantissa + (1u << (drop - 1))) >> drop;  // round half up
    if (mantissa >> (mantissaBits + 1)) {
        mantissa >>= 1;
        exponent++;
    }
    if (exponent <= 0)
        return signBit;
    if (exponent >= maxExponent)
        return signBit | static_cast<uint32_t>(maxExponent) << mantissaBits;
    return signBit | static_cast<uint32_t>(exponent) << mantissaBits |
           (mantissa & ((1u << mantissaBits) - 1));
}

class Writer {
public:
    explicit Writer(size_t size) : bytes(size, 0) {}
    void U8(size_t at, uint8_t v) { bytes.at(at) = v; }
    void LE(size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    void S16(size_t at, int16_t v) { LE(at, static_cast<uint16_t>(v), 2); }
    void H(size_t at, float v) { LE(at, Half(v), 2); }
    void F24(size_t at, float v) { LE(at, Float24(v), 3); }
    void F64(size_t at, double v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        LE(at, static_cast<uint32_t>(bits), 4);
        LE(at + 4, static_cast<uint32_t>(bits >> 32), 4);
    }
    void BE(size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    }
    void F32(size_t at, float v) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        LE(at, bits, 4);
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

uint16_t Half(float value) {
    return static_cast<uint16_t>(NarrowFloat(value, 5, 10));
}

uint32_t Float24(float value) {
    return NarrowFloat(value, 7, 16);
}

std::vector<uint8_t> ApsCommonCalRecord(const ApsCommonCal& c) {
    // The item offsets of the first generation's layout (revision 0x07) and of the second's
    // revision 0x13.
    struct Layout {
        size_t length, resonance, deltaC, linC, beta, initialTemp, endStopMI, endStopTemp;
        size_t bottomZ, topZ, vcmMAum, sensitivityMAum, vcmUmmA, sensitivityUmmA;
        size_t oisDrive, oisInter, oisInterMacro;
    };
    constexpr Layout kFirst{0x136, 0x32,  0x3E,  0x47,  0x6D,  0x7C, 0x80, 0x90, 0xA0,
                            0xA6,  0x10C, 0x118, 0x11B, 0x127, 0xB8, 0xC4, 0xD6};
    constexpr Layout kSecond{0x140, 0x2E, 0x3A, 0x43, 0x69, 0x78, 0x7A, 0x8A, 0x9A,
                             0xA0,  0xE2, 0xEE, 0xF1, 0xFD, 0xB2, 0xBE, 0xD0};
    const Layout& at = c.generation == 1 ? kFirst : kSecond;
    Writer w(at.length);
    w.U8(0x00, c.generation == 1 ? 0x07 : 0x13);
    w.U8(0x03, c.flags);
    w.H(at.resonance, c.resonanceFreq);
    w.H(at.resonance + 2, c.resonanceQ);
    for (size_t i = 0; i < 3; i++)
        w.F24(at.deltaC + 3 * i, c.deltaC[i]);
    w.F24(at.linC, c.linC[0]);
    w.F24(at.linC + 3, c.linC[1]);
    w.F24(at.beta, c.beta);
    w.H(at.initialTemp, c.initialTemp);
    w.S16(at.endStopMI, c.endStopMI);
    w.H(at.endStopTemp, c.endStopTemp);
    w.H(at.bottomZ, c.bottomEndStopZ);
    w.H(at.topZ, c.topEndStopZ);
    for (size_t i = 0; i < 4; i++) {
        w.F24(at.vcmMAum + 3 * i, c.vcmMAum[i]);
        w.F24(at.vcmUmmA + 3 * i, c.vcmUmmA[i]);
    }
    w.F24(at.sensitivityMAum, c.sensitivityMAum);
    w.F24(at.sensitivityUmmA, c.sensitivityUmmA);
    for (size_t i = 0; i < 6; i++) {
        w.F24(at.oisInter + 3 * i, c.oisInter[i]);
        w.F24(at.oisInterMacro + 3 * i, c.oisInterMacro[i]);
    }
    w.F24(at.oisDrive, c.oisDrive[0]);
    w.F24(at.oisDrive + 3, c.oisDrive[1]);
    return w.bytes;
}

std::vector<uint8_t> TorvexCalRecord(const TorvexCal& c) {
    const size_t visco = c.secondLayout ? 0xB2 : 0xA6;
    const size_t size = visco + (c.viscoOrder == 2 ? 42 : c.viscoOrder == 1 ? 20 : 0);
    Writer w(size);
    w.U8(0x00, static_cast<uint8_t>((c.revision & 0x7F) | (c.quadratic ? 0x80 : 0)));
    w.U8(0x02, static_cast<uint8_t>(c.biasReg >> 8));
    w.U8(0x03, static_cast<uint8_t>(c.biasReg));
    w.U8(0x04, c.hallOffsetTrim[0]);
    w.U8(0x05, c.hallOffsetTrim[1]);
    w.H(0x06, c.fudge);
    w.H(0x08, c.driveGain[0]);
    w.H(0x0A, c.driveGain[1]);
    w.F32(0x0C, c.driveAngle[0]);
    w.F32(0x10, c.driveAngle[1]);
    w.H(0x18, c.neutral[0]);
    w.H(0x1A, c.neutral[1]);
    w.H(0x1C, c.hallGain[0]);
    w.H(0x1E, c.hallGain[1]);
    w.H(0x20, c.resonanceQ[0]);
    w.H(0x22, c.resonanceQ[1]);
    w.F32(0x24, c.hallAngle[0]);
    w.F32(0x28, c.hallAngle[1]);
    w.H(0x30, c.alignedGain[0]);
    w.H(0x32, c.crossedGain[1]);
    w.H(0x34, c.crossedGain[0]);
    w.H(0x36, c.alignedGain[1]);
    w.H(0x38, c.resonanceFreq[0]);
    w.H(0x3A, c.resonanceFreq[1]);
    for (int k = 0; k < 4; k++) {
        w.S16(0x3C + 4 * k, c.travelHall[k][0]);
        w.S16(0x3E + 4 * k, c.travelHall[k][1]);
    }
    w.U8(0x4D, c.spinMode);
    w.H(0x4E, c.bzhNegative[0]);
    w.H(0x50, c.bzhPositive[0]);
    w.H(0x52, c.bzhNegative[1]);
    w.H(0x54, c.bzhPositive[1]);
    w.F24(0x56, c.quadDriveAngle[0]);
    w.F24(0x59, c.quadDriveGain[0]);
    w.F24(0x5C, c.quadDriveAngle[1]);
    w.F24(0x5F, c.quadDriveGain[1]);
    w.F24(0x62, c.b2[0]);
    w.F24(0x65, c.b2[1]);
    w.F24(0x68, c.b1[0]);
    w.F24(0x6B, c.b1[1]);
    w.F24(0x6E, c.quadHallAngle[0]);
    w.F24(0x71, c.quadHallGain[0]);
    w.F24(0x74, c.quadHallAngle[1]);
    w.F24(0x77, c.quadHallGain[1]);
    w.F24(0x7A, c.h1x[0]);
    w.F24(0x7D, c.h1x[1]);
    w.F24(0x80, c.h0y[0]);
    w.F24(0x83, c.h0y[1]);
    const size_t drive = c.secondLayout ? 0x92 : 0x86;
    const size_t hall = c.secondLayout ? 0xA2 : 0x96;
    if (c.secondLayout) {
        w.F24(0x86, c.h0yPartner[0]);
        w.F24(0x89, c.h0yPartner[1]);
        w.F24(0x8C, c.h1xPartner[0]);
        w.F24(0x8F, c.h1xPartner[1]);
    }
    for (int k = 0; k < 4; k++) {
        w.S16(drive + 4 * k, c.contactDrive[k][0]);
        w.S16(drive + 4 * k + 2, c.contactDrive[k][1]);
        w.S16(hall + 4 * k, c.contactHall[k][0]);
        w.S16(hall + 4 * k + 2, c.contactHall[k][1]);
    }
    if (c.viscoOrder == 1) {
        w.F32(visco + 0, c.tau1[0]);
        w.F32(visco + 4, c.rho1[0]);
        w.F32(visco + 8, c.tau1[1]);
        w.F32(visco + 12, c.rho1[1]);
        w.H(visco + 16, c.viscoTemp);
    } else if (c.viscoOrder == 2) {
        for (int axis = 0; axis < 2; axis++) {
            w.F32(visco + 8 * axis, c.tau1[axis]);
            w.F32(visco + 8 * axis + 4, c.rho1[axis]);
            w.F32(visco + 16 + 8 * axis, c.tau2[axis]);
            w.F32(visco + 20 + 8 * axis, c.rho2[axis]);
            w.H(visco + 32 + 2 * axis, c.viscoResFreq[axis]);
            w.H(visco + 36 + 2 * axis, c.viscoResQ[axis]);
        }
        w.H(visco + 40, c.viscoTemp);
    }
    return w.bytes;
}

}  // namespace sim::calibration

namespace sim::calibration {

std::vector<uint8_t> ExtCalGeneration2(const ExtCal& c) {
    struct Layout {
        size_t teleWide, wideSuperWide, deflDt, efl, temp, ref, length;
    };
    Layout l{};
    switch (c.revision) {
    case 2:
        l = {0, 30, 51, 54, 58, 75, 77};
        break;
    case 3:
        l = {12, 30, 51, 54, 58, 60, 62};
        break;
    case 4:
        l = {12, 0, 33, 36, 40, 48, 50};
        break;
    case 5:
    case 6:
        l = {12, 0, 33, 36, 40, 42, 72};
        break;
    case 7:
        l = {12, 30, 51, 54, 58, 60, 73};
        break;
    default:
        throw std::invalid_argument("no such extrinsic revision");
    }
    Writer w(l.length);
    w.U8(0, c.revision);
    w.U8(11, c.model);
    for (int i = 0; i < 6; i++) {
        if (l.teleWide)
            w.F24(l.teleWide + 3 * i, static_cast<float>(c.teleWide[i]));
        if (l.wideSuperWide)
            w.F24(l.wideSuperWide + 3 * i, static_cast<float>(c.wideSuperWide[i]));
    }
    w.F24(l.deflDt, c.deflDt);
    w.F32(l.efl, c.tempCorrectedEfl);
    w.H(l.temp, c.tempCorrectedTemp);
    w.H(l.ref, c.refTemp);
    if (c.revision == 7) {
        w.BE(62, c.serial[0], 4);
        w.BE(66, c.serial[1], 3);
        w.BE(69, c.serial[2], 4);
    }
    return w.bytes;
}

std::vector<uint8_t> DistCalGeneration2(const DistCal& c) {
    const bool early = c.revision == 4 || c.revision == 9 || c.revision == 10;
    Writer w(early ? 288 : c.revision == 6 ? 447 : 439);
    w.U8(0, c.revision);
    w.F32(11, c.efl);
    w.F24(15, c.radius);
    w.F24(18, c.disOcX);
    w.F24(21, c.disOcY);
    w.F24(24, c.ocX);
    w.F24(27, c.ocY);
    const double* families[4] = {c.baseCoef, c.dynCoef, c.baseInverseCoef, c.dynInverseCoef};
    for (int f = 0; f < 4; f++) {
        const size_t at = 30 + 44 * f;
        for (int i = 0; i < 5; i++)
            w.F32(at + 4 * i, static_cast<float>(families[f][i]));
        for (int i = 0; i < 3; i++)
            w.F64(at + 20 + 8 * i, families[f][5 + i]);
    }
    for (int i = 0; i < 8; i++) {
        w.U8(206 + i, c.baseOrder[i]);
        w.U8(214 + i, c.dynOrder[i]);
    }
    for (int i = 0; i < 4; i++)
        w.H(222 + 2 * i, c.chartPfl[i]);
    w.H(230, c.aux[0]);
    w.H(232, c.aux[1]);
    w.H(234, c.sensorTemperature);
    w.H(236, c.aux[2]);
    w.F32(238, c.linearM);
    w.F32(242, c.linearB);
    w.F32(246, c.opticalOffset);
    w.F32(250, c.pflMin);
    w.F32(254, c.pflMax);
    if (c.revision == 9 || c.revision == 10) {
        w.H(271, c.pixelSize);
        w.H(281, c.scaleFactor);
    } else {
        w.H(early ? 275 : 437, c.pixelSize);
    }
    if (c.revision == 3) {
        w.LE(433, c.distCalWord, 2);
        w.H(435, c.distCalValue);
    }
    return w.bytes;
}

std::vector<uint8_t> DistCalGeneration1(const DistCalV5& c) {
    Writer w(442);
    w.U8(0, 5);
    w.F32(6, c.efl);
    w.F24(19, c.ocX);
    for (int chart = 0; chart < 4; chart++) {
        for (int k = 0; k < 5; k++)
            w.S16(289 + 10 * chart + 2 * k, c.dac[k][chart]);
        for (int k = 0; k < 4; k++)
            w.H(345 + 8 * k + 2 * chart, c.pflZEstimate[k][chart]);
    }
    w.F32(393, c.linearM);
    w.F32(397, c.linearB);
    w.F32(401, c.opticalOffset);
    w.H(440, c.pixelSize);
    return w.bytes;
}

}  // namespace sim::calibration

namespace sim::calibration {

FixedImage::FixedImage(size_t size, uint8_t revision) : m_bytes(size, 0) {
    m_bytes.at(0) = 0xFE;
    m_bytes.at(1) = 0x00;
    m_bytes.at(2) = revision;
}

void FixedImage::PutU16(size_t at, uint16_t value) {
    m_bytes.at(at) = static_cast<uint8_t>(value);
    m_bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void FixedImage::PlaceAt(size_t at, const std::vector<uint8_t>& block) {
    if (at + block.size() > m_bytes.size())
        throw std::invalid_argument("block does not fit the image");
    std::copy(block.begin(), block.end(), m_bytes.begin() + static_cast<ptrdiff_t>(at));
}

uint16_t FixedImage::Place(const std::vector<uint8_t>& block) {
    // Keep clear of the dual header's fixed place.
    if (m_next < 0x400 && m_next + block.size() > 0x3F0)
        m_next = 0x400;
    const size_t at = m_next;
    PlaceAt(at, block);
    m_next += block.size();
    return static_cast<uint16_t>(at);
}

uint16_t FixedImage::Add(size_t headerPosition, const std::vector<uint8_t>& block) {
    const uint16_t at = Place(block);
    PutU16(headerPosition, at);
    return at;
}

std::vector<uint8_t> FixedDualHeader(uint8_t revision, uint16_t dualCamera, uint16_t colorReCal,
                                     uint16_t colorOverride, uint16_t torvexReCal,
                                     uint16_t extrinsic, uint16_t distortion) {
    Writer w(16);
    w.U8(0, revision);
    w.LE(2, dualCamera, 2);
    w.LE(6, colorReCal, 2);
    w.LE(8, colorOverride, 2);
    w.LE(10, torvexReCal, 2);
    w.LE(12, extrinsic, 2);
    w.LE(14, distortion, 2);
    return w.bytes;
}

std::vector<uint8_t> FixedBuildInfo(uint8_t revision, const BuildInfo& info) {
    std::vector<uint8_t> r = BuildInfoGeneration1(info);
    r[0] = revision;
    return r;
}

std::vector<uint8_t> FixedColorAFBlock(const FixedColorAF& c) {
    Writer w(62);
    w.U8(0, c.revision);
    for (int i = 0; i < 4; i++)
        w.LE(2 + 2 * i, c.ratio[i], 2);
    w.LE(10, c.afLimit[0], 2);
    w.LE(12, c.afLimit[1], 2);
    w.LE(16, c.afPeak[0], 2);
    w.LE(18, c.afPeak[1], 2);
    for (int i = 0; i < 4; i++)
        w.H(52 + 2 * i, c.resonance[i]);
    w.H(60, c.vcmSag);
    return w.bytes;
}

std::vector<uint8_t> FixedTorvexBlock(const FixedTorvex& c) {
    Writer w(118);
    w.U8(0, c.revision);
    w.BE(2, c.biasReg, 2);
    w.U8(4, c.trim[0]);
    w.U8(5, c.trim[1]);
    w.H(6, c.fudge);
    w.H(8, c.driveNumerator[0]);
    w.H(10, c.driveNumerator[1]);
    w.F32(12, c.driveAngle[0]);
    w.F32(16, c.driveAngle[1]);
    w.H(24, c.neutral[0]);
    w.H(26, c.neutral[1]);
    w.H(28, c.gain[0]);
    w.H(30, c.gain[1]);
    w.H(56, c.term[0]);
    w.H(58, c.term[1]);
    w.H(32, c.term[2]);
    w.H(34, c.term[3]);
    w.F32(36, c.angle[0]);
    w.F32(40, c.angle[1]);
    for (int i = 0; i < 4; i++)
        w.H(48 + 2 * i, c.loop[i]);
    // Stops in the order +X, +Y... of the block: +X at 60, -X at 64, +Y at 68, -Y at 72.
    for (int k = 0; k < 4; k++) {
        w.S16(60 + 4 * k, c.travelHall[k][0]);
        w.S16(62 + 4 * k, c.travelHall[k][1]);
    }
    for (int i = 0; i < 4; i++)
        w.H(78 + 2 * i, c.bzh[i]);
    for (int k = 0; k < 4; k++) {
        w.S16(86 + 4 * k, c.contactDrive[k][0]);
        w.S16(88 + 4 * k, c.contactDrive[k][1]);
        w.S16(102 + 4 * k, c.contactHall[k][0]);
        w.S16(104 + 4 * k, c.contactHall[k][1]);
    }
    return w.bytes;
}

std::vector<uint8_t> FixedApsCommonBlock(const FixedApsCommon& c) {
    Writer w(298);
    w.U8(0, c.revision);
    w.U8(3, c.flags);
    w.S16(18, c.infinityChart);
    w.H(24, c.infinityTemp);
    w.H(30, c.zEstimate[1]);
    w.S16(34, c.macroChart);
    w.H(40, c.macroTemp);
    w.H(46, c.zEstimate[0]);
    w.H(50, c.resonance);
    w.H(103, c.neutralHeight);
    w.F24(280, c.vcmCurrent);
    w.F24(295, c.vcmSensitivity);
    return w.bytes;
}

std::vector<uint8_t> FixedExtrinsicBlock(const double (&pose)[6], const double (&charts)[4]) {
    Writer w(0x50);
    w.U8(0, 2);
    for (int i = 0; i < 6; i++)
        w.F24(2 + 3 * i, static_cast<float>(pose[i]));
    for (int i = 0; i < 4; i++)
        w.F24(0x14 + 3 * i, static_cast<float>(charts[i]));
    return w.bytes;
}

}  // namespace sim::calibration

namespace sim::calibration {

std::vector<uint8_t> FaccfgBlock(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> block(36, 0);
    const auto length = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; i++)
        block[32 + i] = static_cast<uint8_t>(length >> (8 * i));
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

}  // namespace sim::calibration
