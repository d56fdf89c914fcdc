/*
 * Programs the multi-scale block by writing absolute register offsets into a register image.
 * Construction loads a default register list; the Set methods then replace whole control words,
 * while the Bypass methods change only bit 0. MsMBNRSetup does the per-frame work: it turns the
 * frame's noise figures into an inverse-noise table and the per-level sigmas into filter
 * coefficients, and picks thresholds by tuning id. It also rewrites part of the control word that
 * SetMsProcMsMBNRConfig fills, so the later of the two calls decides those bits.
 */
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"

#include <algorithm>

#include "camera/IspDrivers/Fennel/data/MSProcDefaults.h"
#include "camera/IspDrivers/IspNoise.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "camera/records/sMetaData.h"
#include "platform/arithmetic.h"

namespace {

// The frame size and the mode each have two registers, one at 0x54000 and one at 0x58000, and the
// setters write the same value to both.
constexpr uint32_t kSrcFrame[2] = {0x54000, 0x58000};
constexpr uint32_t kMode[2] = {0x54004, 0x58004};
constexpr uint32_t kPyrControl = 0x54030;
constexpr uint32_t kMbnrControl = 0x540B8;
constexpr uint32_t kCsc1 = 0x540C8;
constexpr uint32_t kCsc2 = 0x54104;
constexpr uint32_t kThresholdA = 0x54134;
constexpr uint32_t kThresholdB = 0x54148;
constexpr uint32_t kFilter = 0x54160;  // 36 bytes per level
// The 144 words written from here end at 0x5445C, exactly where kCentre starts, so a longer table
// would overwrite the centre.
constexpr uint32_t kScaleTables = 0x5421C;
constexpr uint32_t kCentre = 0x5445C;
constexpr uint32_t kBands = 0x54460;
constexpr uint32_t kSbsControl = 0x54470;
constexpr uint32_t kSbmControl = 0x58020;
constexpr uint32_t kInvStdTable = 99;

// The inverse-noise scale tables: five of 24 words from 0x5421C, then 24 from 0x543FC, in
// address order. Each word is an exponent from bit 16 and a mantissa in bits 0-6.
constexpr uint32_t kScaleWords[6 * 24] = {
    0x1001B, 0x72,    0x1001A, 0x10008, 0x6B,    0x70,    0x6B,    0x63,    0x1001C, 0x7F,
    0x1001C, 0x1000C, 0x7C,    0x7F,    0x7C,    0x78,    0x1001B, 0x71,    0x1001B, 0x10008,
    0x6B,    0x72,    0x6C,    0x63,    0x20003, 0x1004F, 0x20003, 0x10067, 0x1004B, 0x1004F,
    0x1004B, 0x10046, 0x2001D, 0x20000, 0x2001D, 0x2000D, 0x1007D, 0x20000, 0x1007D, 0x10079,
    0x20003, 0x1004F, 0x20004, 0x10068, 0x1004B, 0x10050, 0x1004C, 0x10047, 0x2006A, 0x2003C,
    0x2006B, 0x20051, 0x2003A, 0x2003D, 0x2003A, 0x20037, 0x3001D, 0x30000, 0x3001D, 0x3000D,
    0x2007D, 0x30001, 0x2007E, 0x20079, 0x2006C, 0x2003E, 0x2006C, 0x20053, 0x2003B, 0x2003E,
    0x2003B, 0x20038, 0x3005F, 0x30035, 0x30060, 0x30049, 0x30034, 0x30036, 0x30034, 0x30031,
    0x4001D, 0x3007F, 0x4001E, 0x4000D, 0x3007D, 0x40000, 0x3007D, 0x30079, 0x3005F, 0x30034,
    0x30060, 0x30049, 0x30033, 0x30035, 0x30033, 0x3002F, 0x40059, 0x40032, 0x40059, 0x40042,
    0x4002F, 0x40030, 0x4002F, 0x4002C, 0x5001A, 0x4007B, 0x5001A, 0x50009, 0x40076, 0x4007A,
    0x40076, 0x40071, 0x40051, 0x40029, 0x40054, 0x4003D, 0x40028, 0x4002D, 0x4002A, 0x40026,
    0x20049, 0x20016, 0x2004F, 0x20017, 0x2004A, 0x20016, 0x3002B, 0x2007D, 0x30051, 0x30018,
    0x3002C, 0x2007E, 0x4001B, 0x30063, 0x40051, 0x40018, 0x4001C, 0x30065, 0x50015, 0x4005B,
    0x50051, 0x50019, 0x50015, 0x4005B,
};

// Per-level thresholds by tuning id: {id, A and B with neither flag, A and B with either}.
struct sThresholdRow {
    uint32_t tuningId;
    // Indexed by the mode flag: element 0 without it, element 1 with it. Tuning id 835 therefore
    // gives A = 0xC059A without the flag and 0xC0B33 with it.
    uint32_t a[2];
    uint32_t b[2];
};
constexpr sThresholdRow kThresholdRows[] = {
    {835, {0xC059A, 0xC0B33}, {0xE1000, 0xE1666}},
    {852, {0xC0666, 0xC0800}, {0xE1000, 0xE1000}},
};
constexpr uint32_t kThresholdDefaultA = 0xC0800;
constexpr uint32_t kThresholdDefaultB = 0xE1000;

void WriteCoefficients(const IspRegisterWriter& regs, uint32_t first, const int16_t* c) {
    for (uint32_t i = 0; i < 9; i++) {
        // The cast to 16 bits stops a negative coefficient from spreading its sign into the upper
        // half: -1 is written as 0x0000FFFF.
        regs.Write(first + 4 * i, static_cast<uint16_t>(c[i]));
    }
}

}  // namespace

CISPMSProcDrvFennel::CISPMSProcDrvFennel(const char* name, CObject* owner,
                                         CIspHWRegConfigFennel* image)
    : CISPDriver(name, owner),
      m_image(image),
      m_section(image->GetSectionIdFromOffset(kSrcFrame[0])),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    // Reset writes through m_image, so it can run only once the initialisers are done. Called from
    // a constructor, it resolves to this class's version.
    Reset();
}

int CISPMSProcDrvFennel::Reset() {
    m_image->LoadRegisterSettings(isp_defaults::ms::kList.data(), sizeof(isp_defaults::ms::kList));
    return 0;
}

void CISPMSProcDrvFennel::SetMsProcSrcFrame(uint32_t width, uint32_t height) {
    for (uint32_t offset : kSrcFrame) {
        // Each dimension keeps 13 bits, so the largest is 8191 and 8192 would be stored as 0.
        m_regs.Write(offset, (width & 0x1FFF) | (height & 0x1FFF) << 16);
    }
}

void CISPMSProcDrvFennel::SetMsProcConfig(sMsProcConfig& config) {
    for (uint32_t offset : kMode) {
        m_regs.Write(offset, config.mode & 3);
    }
}

void CISPMSProcDrvFennel::SetMsProcMsPYRConfig(sMsProcMsPYRConfig& c, bool bypass) {
    // The fields go in reverse order: f[3] lowest at bits 1-2, f[0] highest at bits 7-8. With
    // bypass set and f = {1, 0, 0, 2} the word is 1 | 2 << 1 | 1 << 7 = 0x85. The whole word is
    // replaced, so bypass must be passed each time.
    m_regs.Write(kPyrControl, uint32_t{bypass} | (c.f[3] & 3u) << 1 | (c.f[2] & 3u) << 3 |
                                  (c.f[1] & 3u) << 5 | (c.f[0] & 3u) << 7);
}

void CISPMSProcDrvFennel::SetMsProcMsMBNRConfig(sMsProcMsMBNRConfig& c, bool bypass) {
    const uint8_t* f = c.f;
    // f[5] takes bits 6-8 and f[6] bits 14-21; the other fields are single bits, and f[0] sits
    // above f[1].
    m_regs.Write(kMbnrControl, uint32_t{bypass} | (f[11] & 1u) << 1 | (f[10] & 1u) << 2 |
                                   (f[9] & 1u) << 3 | (f[8] & 1u) << 4 | (f[7] & 1u) << 5 |
                                   (f[5] & 7u) << 6 | (f[4] & 1u) << 9 | (f[3] & 1u) << 10 |
                                   (f[2] & 1u) << 11 | (f[1] & 1u) << 12 | (f[0] & 1u) << 13 |
                                   uint32_t{f[6]} << 14);
}

void CISPMSProcDrvFennel::SetMsProcMsSBSConfig(sMsProcMsSBSConfig& c, bool bypass) {
    m_regs.Write(kSbsControl, uint32_t{bypass} | (c.f[1] & 1u) << 1 | (c.f[0] & 1u) << 2);
}

void CISPMSProcDrvFennel::SetMsProcMsSBMConfig(sMsProcMsSBMConfig& c, bool bypass) {
    m_regs.Write(kSbmControl, uint32_t{bypass} | (c.f0 & 1u) << 1);
}

void CISPMSProcDrvFennel::MsProcMsPYRBypass(bool bypass) {
    m_regs.Put({kPyrControl, {0, 1}}, bypass);
}
void CISPMSProcDrvFennel::MsProcMsMBNRBypass(bool bypass) {
    m_regs.Put({kMbnrControl, {0, 1}}, bypass);
}
void CISPMSProcDrvFennel::MsProcMsSBSBypass(bool bypass) {
    m_regs.Put({kSbsControl, {0, 1}}, bypass);
}
void CISPMSProcDrvFennel::MsProcMsSBMBypass(bool bypass) {
    m_regs.Put({kSbmControl, {0, 1}}, bypass);
}

void CISPMSProcDrvFennel::MsMBNROptCenterSet(uint16_t x, uint16_t y) {
    m_regs.Write(kCentre, (x & 0x3FFFu) | (y & 0x3FFFu) << 16);
}

void CISPMSProcDrvFennel::MsProcMsMBNRCSC1CoeffSet(const int16_t* c) {
    WriteCoefficients(m_regs, kCsc1, c);
}

void CISPMSProcDrvFennel::MsProcMsMBNRCSC2CoeffSet(const int16_t* c) {
    WriteCoefficients(m_regs, kCsc2, c);
}

void CISPMSProcDrvFennel::MsMBNRInvStdScaleSetup(float) {
    // The words come straight from the constant table, whatever the argument.
    for (uint32_t i = 0; i < std::size(kScaleWords); i++) {
        m_regs.Write(kScaleTables + 4 * i, kScaleWords[i]);
    }
}

uint8_t CISPMSProcDrvFennel::InverseGain(uint16_t scale, float scaleGain) {
    // Adding 0.5 before truncation rounds to nearest: 10 x 1.26 + 0.5 = 13.1 gives 13. The cap is
    // applied while the value is still a float, before it is narrowed to eight bits.
    return platform::SaturateCast<uint8_t>(std::min(scale * scaleGain + 0.5f, 255.0f));
}

void CISPMSProcDrvFennel::Thresholds(uint32_t tuningId, bool modeFlag, uint32_t& a, uint32_t& b) {
    // The defaults stand for an id that has no row.
    a = kThresholdDefaultA;
    b = kThresholdDefaultB;
    for (const sThresholdRow& row : kThresholdRows) {
        if (row.tuningId == tuningId) {
            a = row.a[modeFlag];
            b = row.b[modeFlag];
        }
    }
}

void CISPMSProcDrvFennel::MsMBNRSetup(sMetaData* meta, uint16_t scale, uint16_t* sigmaA,
                                      uint16_t* sigmaB, float scaleGain, float gainDivisor,
                                      uint8_t mode, uint16_t u, uint16_t v, bool, bool) {
    m_regs.Put(kBands, {{{0, 8}, u}, {{16, 8}, v}});
    // Keeps bit 0, the bypass, and bits 16-31; sets bits 1-5 and 15, puts mode in bits 6-8 and
    // clears the rest. Mode 3 gives 0x80FE in the low half. Of an earlier f[6], the upper six bits
    // survive and the lower two become binary 10.
    m_regs.Write(kMbnrControl,
                 (m_regs.Read(kMbnrControl) & 0xFFFF0001u) | 0x803Eu | (mode & 7u) << 6);

    const sIspNoiseFrame frame = IspNoiseFrameOf(*meta);
    // A zero divisor leaves the value as it is rather than dividing by zero.
    const uint16_t third = static_cast<uint16_t>(
        gainDivisor != 0 ? platform::SaturateCast<uint32_t>(frame.x[3] / gainDivisor) : frame.x[3]);
    uint32_t sigma[kNoiseLevels];
    IspFrameNoiseStd(frame, third, kNoiseStandardLevels, sigma);
    // Starts at zero because the table is written even when there is no AlgoMisc instance to fill
    // it.
    uint32_t inverse[kNoiseLevels] = {};
    if (AlgoMisc::mpInstance) {
        AlgoMisc::mpInstance->CalcMsMBNRinvStdMemValue(sigma, inverse,
                                                       InverseGain(scale, scaleGain));
    }
    m_image->AccessTable(kInvStdTable, inverse, kNoiseLevels, 0, 0, true);
    MsMBNRInvStdScaleSetup(1.0f);

    uint32_t a = 0;
    uint32_t b = 0;
    Thresholds(frame.sensorId, frame.modeFlag, a, b);
    for (uint32_t l = 0; l < kLevels; l++) {
        // A zero sigma counts as 1: 1/128 x 0.9 = 0.00703125 and 1/128 x 1.4 = 0.0109375. The
        // coefficient calculation thus never gets a zero from an unset level. A sigmaA of 64 gives
        // 0.45.
        const float sa = sigmaA[l] ? sigmaA[l] / 128.0f * 0.9f : 0.00703125f;
        const float sb = sigmaB[l] ? sigmaB[l] / 128.0f * 1.4f : 0.0109375f;
        int8_t first[9] = {};
        int8_t second[9] = {};
        if (AlgoMisc::mpInstance) {
            AlgoMisc::mpInstance->Calc5x5Coeff(sa, sb, true, first, second, true);
        }
        // Each level has nine words, hence the stride of 36 bytes. A word holds two six-bit two's
        // complement coefficients, at bits 0 and 16; -1 becomes 0x3F, and values outside -32..31
        // would lose their upper bits.
        for (uint32_t j = 0; j < 9; j++) {
            m_regs.Write(kFilter + 36 * l + 4 * j, (static_cast<uint8_t>(first[j]) & 0x3Fu) |
                                                       (static_cast<uint8_t>(second[j]) & 0x3Fu)
                                                           << 16);
        }
        // All five levels get the same pair of thresholds, limited to 21 bits.
        m_regs.Write(kThresholdA + 4 * l, a & 0x1FFFFF);
        m_regs.Write(kThresholdB + 4 * l, b & 0x1FFFFF);
    }
}
