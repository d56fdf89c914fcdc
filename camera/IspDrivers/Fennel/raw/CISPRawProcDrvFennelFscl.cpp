// Demosaic, the resampler's colour conversion and gamma, and the FSCL scaler.

#include <algorithm>
#include <cmath>

#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/RawProcRegisters.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"

using namespace raw_registers;

namespace {

// Demosaic.
constexpr uint32_t kDemosaicControl = 0x48024;
constexpr uint32_t kDemosaicOptions = 0x48028;
constexpr sIspField kGnuMode{0x48034, {0, 18}};
constexpr uint32_t kGnuPoints = 0x48038;  // 17 words
constexpr uint32_t kGnuSecond = 0x4807C;  // 17 words
constexpr uint32_t kDemosaicCentre = 0x480C0;
// These three words and the three at kDemosaicValue are contiguous, which DemosaicGainAdaptiveSet
// relies on to clear both groups in one loop.
constexpr uint32_t kDemosaicStd = 0x480D0;    // three words
constexpr uint32_t kDemosaicValue = 0x480DC;  // three words

struct sRegisterValue {
    uint32_t offset;
    uint32_t value;
};
constexpr sRegisterValue kDemosaicInitWords[] = {
    {0x480E8, 0x80008000}, {0x480EC, 0},        {0x480F0, 0xFF40},
    {0x480F8, 0x04040010}, {0x480FC, 0x800080},
};

// The curve is point-symmetric about its middle entry, 512: entries k and 16 - k add up to 1024,
// for example 279 + 745. Its top value, 1024, still fits the 11 bits that DemosaicGNUMode2Config
// keeps.
constexpr uint16_t kDefaultGnuCurve[kGnuCurvePoints] = {
    0, 23, 64, 118, 179, 279, 404, 486, 512, 538, 620, 745, 845, 906, 960, 1001, 1024};

// Colour conversion.
constexpr uint32_t kCscCoefficients = 0x4C0F0;  // nine words

// FSCL.
constexpr uint32_t kCoefficientCount = 144;
// The four coefficient banks lie back to back, each 144 words or 0x240 bytes long, so a longer run
// in one bank would spill into the next.
constexpr uint32_t kYHorz = 0x4C160;
constexpr uint32_t kChHorz = 0x4C3A0;
constexpr uint32_t kYVert = 0x4C5E0;
constexpr uint32_t kChVert = 0x4C820;
constexpr uint32_t kStartX = 0x4CA64;
constexpr uint32_t kStartY = 0x4CA68;
constexpr uint32_t kRatioX = 0x4CA6C;
constexpr uint32_t kRatioY = 0x4CA70;
constexpr uint32_t kHDec = 0x4CA74;                // six words
constexpr uint32_t kDot = 0x4CA8C;                 // 33 words
constexpr uint32_t kChromaCoefficients = 0x4CB10;  // 16 words
constexpr uint32_t kGrey = 0x4CB50;
constexpr uint32_t kHfCoefficients = 0x4CB54;  // nine words
constexpr sIspField kTargetMixBank{0x4CB80, {0, 3}};
constexpr sIspField kHfBank{0x4CB8C, {0, 3}};
constexpr sIspField kLumBank{0x4CB98, {0, 3}};
// Ratios carry 16 fractional bits: 0x10000 is 1:1, and this limit is a 4:1 reduction.
constexpr uint32_t kRatioLimit = 0x40000;
constexpr uint16_t kHfBankOfProcess = 3;

constexpr int8_t kDefaultHf[3][3] = {{64, -8, 0}, {-8, -8, 0}, {0, 0, 0}};
// The first value plus twice the sum of the other five is 2730 + 2 x 2731 = 8192, so a change to
// one entry alone breaks that total.
constexpr int16_t kDefaultHDec[6] = {2730, 2175, 967, 0, -280, -131};
constexpr uint8_t kDefaultChromaSuppression[4][4] = {
    {8, 3, 3, 2}, {3, 3, 3, 2}, {3, 3, 3, 2}, {2, 2, 2, 2}};

template <typename T>
void Fill(T* out, uint32_t count, T value) {
    std::fill(out, out + count, value);
}

}  // namespace

// ---- demosaic ----

void CISPRawProcDrvFennel::DemosaicInit() {
    // Keeps bits 21 and up and replaces the 21 below them.
    m_regs.Write(kDemosaicControl, (m_regs.Read(kDemosaicControl) & 0xFFE00000) | 0x7F80);
    // Clears bit 11 and sets the low byte. Bits 8 to 10 are left alone because
    // DemosaicRadiusScaleSet owns them, so a scale set before this call survives it.
    m_regs.Write(kDemosaicOptions, (m_regs.Read(kDemosaicOptions) & ~0x800u) | 0xFF);
    for (const sRegisterValue& word : kDemosaicInitWords) {
        m_regs.Write(word.offset, word.value);
    }
}

// Points are cut to 11 bits, so a value of 2048 or more would lose its upper part; the second
// column is written without a mask. DemosaicGetSettings reads back the same layout.
void CISPRawProcDrvFennel::DemosaicGNUMode2Config(const sRGBProcGNUMode2Settings* settings) {
    m_regs.Put(kGnuMode, settings->mode);
    for (uint32_t k = 0; k < kGnuCurvePoints; k++) {
        m_regs.Write(kGnuPoints + 4 * k, settings->points[k] & 0x7FFu);
        m_regs.Write(kGnuSecond + 4 * k, settings->second[k]);
    }
}

void CISPRawProcDrvFennel::DemosaicGetSettings(sRGBProcDemosaicRegSettings* settings) {
    settings->mode = m_regs.Get(kGnuMode);
    for (uint32_t k = 0; k < kGnuCurvePoints; k++) {
        settings->points[k] = static_cast<uint16_t>(m_regs.Read(kGnuPoints + 4 * k) & 0x7FF);
        settings->second[k] = static_cast<uint16_t>(m_regs.Read(kGnuSecond + 4 * k));
    }
}

// None of the parameters is used, so each call has the same effect: the default curve is loaded
// and the noise words are cleared. The mode and the second column come from the value
// initialisation of the settings alone.
void CISPRawProcDrvFennel::DemosaicGainAdaptiveSet(uint32_t, bool, uint32_t, uint16_t, uint16_t,
                                                   uint16_t, uint32_t, uint32_t, uint16_t, bool,
                                                   bool, bool, uint16_t, const sBTRGGB16*) {
    sRGBProcGNUMode2Settings settings{};
    std::copy(std::begin(kDefaultGnuCurve), std::end(kDefaultGnuCurve), settings.points);
    DemosaicGNUMode2Config(&settings);
    // Six words, not three: the loop runs on from kDemosaicStd into kDemosaicValue, so the
    // deviations, values and shifts that DemosaicNoiseStdGet reads are all zeroed.
    for (uint32_t i = 0; i < 6; i++) {
        m_regs.Write(kDemosaicStd + 4 * i, 0);
    }
}

// The three output arrays need room for three entries each. The second word of a pair is packed: a
// value in bits 0 to 15 and a shift in bits 16 to 19, so 0x00051234 gives value 0x1234 and shift
// 5.
void CISPRawProcDrvFennel::DemosaicNoiseStdGet(uint32_t* std, uint16_t* value, uint8_t* shift) {
    for (uint32_t i = 0; i < 3; i++) {
        std[i] = m_regs.Read(kDemosaicStd + 4 * i);
        const uint32_t w = m_regs.Read(kDemosaicValue + 4 * i);
        value[i] = static_cast<uint16_t>(w);
        shift[i] = static_cast<uint8_t>((w >> 16) & 0xF);
    }
}

// The table always takes kRadialGains entries, so the caller's buffer must hold at least that
// many.
void CISPRawProcDrvFennel::DemosaicRadialGainsSet(uint16_t* gains) {
    m_image->AccessTable(kDemosaicRadialTable, gains, kRadialGains, 0, 0, true);
}

void CISPRawProcDrvFennel::DemosaicOptCenterSet(uint16_t x, uint16_t y) {
    m_regs.Put(kDemosaicCentre, {{{0, 14}, x}, {{16, 14}, y}});
}

void CISPRawProcDrvFennel::DemosaicRadiusScaleSet(uint8_t scale) {
    m_regs.Put({kDemosaicOptions, {8, 3}}, scale);
}

// ---- colour conversion ----

void CISPRawProcDrvFennel::CSCCoefficientsSet(const int16_t* coefficients) {
    for (uint32_t i = 0; i < 9; i++) {
        // The cast to uint16_t stops sign extension into the upper half of the register: -1 is
        // written as 0x0000FFFF. RsmProcCSC2Get casts back through int16_t and recovers -1.
        m_regs.Write(kCscCoefficients + 4 * i, static_cast<uint16_t>(coefficients[i]));
    }
}

void CISPRawProcDrvFennel::RsmProcCSC2Get(int16_t* coefficients) {
    for (uint32_t i = 0; i < 9; i++) {
        coefficients[i] = static_cast<int16_t>(m_regs.Read(kCscCoefficients + 4 * i));
    }
}

// ---- FSCL ----

namespace {

// Moves one bank of 144 coefficients in either direction. With write set, the data is only read,
// which is what lets SetPictureSize pass constant tables through a const_cast; with write clear,
// the buffer must be writable and hold 144 entries.
void MoveCoefficients(const IspRegisterWriter& regs, uint32_t first, int16_t* data, bool write) {
    for (uint32_t i = 0; i < kCoefficientCount; i++) {
        if (write) {
            regs.Write(first + 4 * i, static_cast<uint16_t>(data[i]));
        } else {
            data[i] = static_cast<int16_t>(regs.Read(first + 4 * i));
        }
    }
}

}  // namespace

void CISPRawProcDrvFennel::ScalerCoeffYHorzAccess(int16_t* coefficients, bool write) {
    MoveCoefficients(m_regs, kYHorz, coefficients, write);
}
void CISPRawProcDrvFennel::ScalerCoeffCHHorzAccess(int16_t* coefficients, bool write) {
    MoveCoefficients(m_regs, kChHorz, coefficients, write);
}
void CISPRawProcDrvFennel::ScalerCoeffYVertAccess(int16_t* coefficients, bool write) {
    MoveCoefficients(m_regs, kYVert, coefficients, write);
}
void CISPRawProcDrvFennel::ScalerCoeffCHVertAccess(int16_t* coefficients, bool write) {
    MoveCoefficients(m_regs, kChVert, coefficients, write);
}

// Write only, unlike the neighbouring accessors; the array must hold six values.
void CISPRawProcDrvFennel::SetFsclHDecCoeff(const int16_t* coefficients) {
    for (uint32_t i = 0; i < 6; i++) {
        m_regs.Write(kHDec + 4 * i, static_cast<uint16_t>(coefficients[i]));
    }
}

void CISPRawProcDrvFennel::FsclDotDetectLUTAccess(uint16_t* entries, bool write) {
    for (uint32_t i = 0; i < kDotEntries; i++) {
        if (write) {
            m_regs.Write(kDot + 4 * i, entries[i]);
        } else {
            entries[i] = static_cast<uint16_t>(m_regs.Read(kDot + 4 * i));
        }
    }
}

void CISPRawProcDrvFennel::FsclCSCoeffAccess(uint8_t (*coefficients)[4], bool write) {
    for (uint32_t i = 0; i < kChromaSuppression; i++) {
        // Row by row: word 6 is row 1, column 2. The reference lets one loop body serve both
        // directions.
        uint8_t& c = coefficients[i / 4][i % 4];
        if (write) {
            m_regs.Write(kChromaCoefficients + 4 * i, c);
        } else {
            c = static_cast<uint8_t>(m_regs.Read(kChromaCoefficients + 4 * i));
        }
    }
}

void CISPRawProcDrvFennel::SetFsclCCGray(uint16_t a, uint16_t b) {
    // The first argument takes the upper half: the 0x8000, 0x8000 from FsclBlockInit become
    // 0x80008000.
    m_regs.Write(kGrey, uint32_t{a} << 16 | b);
}

void CISPRawProcDrvFennel::FsclHFCoeffAccess(int8_t (*coefficients)[3], bool write) {
    for (uint32_t i = 0; i < 9; i++) {
        int8_t& c = coefficients[i / 3][i % 3];
        if (write) {
            // Through uint8_t, so that a negative coefficient fills only the low byte: -8 goes out
            // as 0xF8, and the int8_t cast on the read path restores it.
            m_regs.Write(kHfCoefficients + 4 * i, static_cast<uint8_t>(c));
        } else {
            c = static_cast<int8_t>(m_regs.Read(kHfCoefficients + 4 * i));
        }
    }
}

// The bank field is written after the transfer and in both directions, so a read also changes the
// selected bank. The HF and luminance accessors below follow the same pattern.
void CISPRawProcDrvFennel::FsclTargetMixMemAccess(uint8_t* entries, uint16_t bank, bool write) {
    m_image->AccessTable(kFsclTargetMixTable, entries, kHfEntries, 0, 0, write);
    m_regs.Put(kTargetMixBank, bank);
}

void CISPRawProcDrvFennel::FsclHFMemAccess(uint16_t* entries, uint16_t bank, bool write) {
    m_image->AccessTable(kFsclHfTable, entries, kHfEntries, 0, 0, write);
    m_regs.Put(kHfBank, bank);
}

void CISPRawProcDrvFennel::FsclLumMemAccess(uint16_t* entries, uint16_t bank, bool write) {
    m_image->AccessTable(kFsclLumTable, entries, kHfEntries, 0, 0, write);
    m_regs.Put(kLumBank, bank);
}

void CISPRawProcDrvFennel::FsclOriMemAccess(uint16_t* entries, bool write) {
    m_image->AccessTable(kFsclOriTable, entries, 32, 0, 0, write);
}

// Computes the source step per output pixel with 17 fractional bits, rounds it up to an even
// number and returns half of it, capped at kRatioLimit. For 1000 to 700 the quotient 187245
// becomes 187246, and the result is 93623, about 1.4286 x 65536. The doubled value is handed back
// without the cap. An output size of zero gives 0 for both instead of a division by zero.
uint32_t CISPRawProcDrvFennel::FsclRatio(uint32_t in, uint32_t out, uint32_t& doubled) {
    uint32_t q = out ? static_cast<uint32_t>((in << 17) / out) : 0;
    q += q & 1;
    doubled = q;
    return std::min(q / 2, kRatioLimit);
}

void CISPRawProcDrvFennel::SetPictureSize(uint16_t startX, uint16_t startY, uint16_t inWidth,
                                          uint16_t inHeight, uint16_t outWidth, uint16_t outHeight,
                                          uint32_t, bool force) {
    // The 14-bit start position goes into the integer part of a number with 16 fractional bits,
    // the same scale as the ratios.
    m_regs.Write(kStartX, (startX & 0x3FFFu) << 16);
    m_regs.Write(kStartY, (startY & 0x3FFFu) << 16);
    // A pure crop at 1:1 still counts as scaling, because a nonzero start alone needs the scaler;
    // force turns it on even for an identical picture.
    const bool scaling =
        inWidth != outWidth || inHeight != outHeight || startX != 0 || startY != 0 || force;
    FSCLModeSet(scaling ? eFSCLMode::Scaling : eFSCLMode::NoScaling);
    m_regs.Put(kFsclOutSize, {{kIspRegionX, outWidth}, {kIspRegionY, outHeight}});
    uint32_t qx, qy;
    const uint32_t rx = FsclRatio(inWidth, outWidth, qx);
    const uint32_t ry = FsclRatio(inHeight, outHeight, qy);
    m_regs.Write(kRatioX, rx);
    m_regs.Write(kRatioY, ry);
    const AlgoMisc* algo = AlgoMisc::mpInstance;
    // Without the algorithm instance the sizes and ratios are already set, but the coefficient
    // banks keep their earlier contents.
    if (!algo) {
        return;
    }
    int8_t set;
    ScalerCoeffYHorzAccess(const_cast<int16_t*>(algo->GetFSCLCoeffs(rx, set)), true);
    // Chroma is looked up at half the horizontal luma ratio, taken from the uncapped doubled
    // value: for 1000 to 700, 187246 / 4 = 46811 against 93623 for luma.
    ScalerCoeffCHHorzAccess(const_cast<int16_t*>(algo->GetFSCLCoeffs(qx / 4, set)), true);
    // Vertically, luma and chroma share one ratio, so a single lookup feeds both banks.
    int16_t* vertical = const_cast<int16_t*>(algo->GetFSCLCoeffs(ry, set));
    ScalerCoeffYVertAccess(vertical, true);
    ScalerCoeffCHVertAccess(vertical, true);
}

// Puts neutral contents into the scaler: constant luminance, orientation and mix tables and the
// default HF kernel. The HF table is not loaded here; FsclApply does that.
void CISPRawProcDrvFennel::FsclBlockInit() {
    // Keeps bit 0 and bits 11 and up, clears bits 1 to 10, then sets bits 3 and 4.
    m_regs.Write(kFsclControl, (m_regs.Read(kFsclControl) & 0xFFFFF801) | 0x18);
    int8_t hf[3][3];
    std::copy(&kDefaultHf[0][0], &kDefaultHf[0][0] + 9, &hf[0][0]);
    FsclHFCoeffAccess(hf, true);
    uint16_t lum[kHfEntries];
    Fill<uint16_t>(lum, kHfEntries, 512);
    FsclLumMemAccess(lum, 0, true);
    uint16_t ori[32];
    Fill<uint16_t>(ori, 32, 512);
    FsclOriMemAccess(ori, true);
    uint8_t mix[kHfEntries];
    Fill<uint8_t>(mix, kHfEntries, 128);
    FsclTargetMixMemAccess(mix, 0, true);
    SetFsclCCGray(0x8000, 0x8000);
}

// Prepares the members that FsclApply later sends, so it has to run first. Only the HDec
// coefficients go to the registers at once.
void CISPRawProcDrvFennel::FsclProcess(uint32_t sensorId, uint32_t setting, uint16_t, uint16_t,
                                       uint32_t, uint16_t index, uint32_t gain) {
    // Gain is in 1/256 steps, and the threshold falls with its square root: 256 gives 128, and
    // 1024 gives 64. A gain of zero is taken as 1, which avoids a division by zero and gives the
    // largest result, 2048.
    const double g = (gain == 0 ? 1 : gain) / 256.0;
    const double dot = std::min(128.0 / std::sqrt(g) + 0.5, 65535.0);
    Fill<uint16_t>(m_dotDetect, kDotEntries, static_cast<uint16_t>(dot));
    SetFsclHDecCoeff(kDefaultHDec);
    CSensorTuningSource* registry = CSensorTuningSource::Provider();
    // With no registry, or no setting for this sensor, the chroma and HF members keep their
    // earlier values; the dot thresholds have been renewed already.
    if (!registry) {
        return;
    }
    const CSensorTuningParam* tuning = registry->TuningParamsByID(sensorId);
    const sFSCLSetting* fscl = tuning ? tuning->FSCLSetting(setting, index) : nullptr;
    if (fscl) {
        std::copy(std::begin(fscl->chromaSuppression), std::end(fscl->chromaSuppression),
                  m_chromaSuppression);
        std::copy(std::begin(fscl->highFrequencyGain), std::end(fscl->highFrequencyGain), m_hf);
    }
}

void CISPRawProcDrvFennel::FsclApply(bool useDefaults) {
    FsclDotDetectLUTAccess(m_dotDetect, true);
    uint8_t chroma[4][4];
    // The defaults need both conditions: the mode field reads zero and the caller allows them.
    // They go through a local copy, so the tuned values in m_chromaSuppression remain for a later
    // call.
    const bool defaults = m_regs.Get(kFsclMode) == 0 && useDefaults;
    const uint8_t* source = defaults ? &kDefaultChromaSuppression[0][0] : m_chromaSuppression;
    std::copy(source, source + kChromaSuppression, &chroma[0][0]);
    FsclCSCoeffAccess(chroma, true);
    // Process data uses bank 3, while FsclBlockInit selects bank 0 for the luminance and mix
    // tables.
    FsclHFMemAccess(m_hf, kHfBankOfProcess, true);
}
