// Multi-band noise reduction (MBNR) and the SBS unit at the end of the resampler stage.

#include "camera/IspDrivers/Fennel/data/SbsWeights.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/RawProcRegisters.h"
#include "camera/IspDrivers/IspNoise.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "camera/records/sMetaData.h"
#include "platform/arithmetic.h"

#include <iterator>

using namespace raw_registers;

namespace {

constexpr uint32_t kMbnrControl = 0x4CBD0;
constexpr uint32_t kMbnrMode = 0x4CBD8;
constexpr uint32_t kMbnrNfCoefficients = 0x4CBE0;  // three words
constexpr uint32_t kMbnrCentre = 0x4CC10;
constexpr uint32_t kMbnrBinning = 0x4CC14;
// Reads back what MBNRNFCoeffSet wrote, so that method has to run before MBNRConfig.
constexpr sIspField kMbnrFirstCoefficient{kMbnrNfCoefficients, {0, 6}};

constexpr uint32_t kSbsInput = 0x4CBA8;
constexpr uint32_t kSbsControl = 0x4CC68;
constexpr sIspField kSbsPort{0x4CC84, {0, 6}};

// These match the l and m values in MBNRConfig packed as l | m << 16: 0 and 7 give 0x70000, and
// 0x800 and 4 give 0x40800. Change them together.
constexpr uint32_t kModeBands = 0x70000;
constexpr uint32_t kModeDefault = 0x40800;

struct sRegisterValue {
    uint32_t offset;
    uint32_t value;
};
constexpr sRegisterValue kBandConstants[] = {
    {0x4CBF4, 0x1001A}, {0x4CBF8, 0x1001A}, {0x4CBFC, 0x1000A}, {0x4CC00, 0x1000A},
    {0x4CC04, 0x1000A}, {0x4CC08, 0x2004C}, {0x4CC0C, 0x20013}, {0x4CBDC, 0},
};
constexpr sRegisterValue kSbsConstants[] = {
    {0x4CC6C, 0x2AB0555}, {0x4CC74, 1}, {0x4CC78, 12}, {0x4CC7C, 22}, {0x4CC80, 32},
};

}  // namespace

// The SBS control's bit 1 is also set while MBNR is bypassed.
void CISPRawProcDrvFennel::MBNRBypass(bool bypass) {
    m_regs.Put({kMbnrControl, {0, 1}}, bypass);
    m_regs.Put({kSbsControl, {1, 1}}, bypass);
}

void CISPRawProcDrvFennel::MBNRSetup(uint16_t bands, bool, bool) {
    // Clearing the low six bits also ends the bypass held in bit 0. Three bits of the band count
    // go to bits 3 to 5: 5 bands contribute 0x28, for 0x3AE with the constant.
    m_regs.Write(kMbnrControl, (m_regs.Read(kMbnrControl) & ~0x3Fu) | (bands & 7u) << 3 | 0x386);
}

void CISPRawProcDrvFennel::MBNRBinningModeSet(bool horizontal, bool vertical) {
    // The same register is written by MBNRConfig from w and h, so the later of the two calls
    // decides.
    m_regs.Write(kMbnrBinning, (horizontal ? 127u : 63u) | (vertical ? 127u : 63u) << 16);
}

void CISPRawProcDrvFennel::MBNROptCenterSet(uint16_t x, uint16_t y) {
    m_regs.Put(kMbnrCentre, {{{0, 14}, x}, {{16, 14}, y}});
}

void CISPRawProcDrvFennel::MBNRNFCoeffSet(const int8_t* coefficients, const int8_t*) {
    for (uint32_t i = 0; i < 3; i++) {
        // Coefficients are kept as six-bit two's complement: -2 becomes 0x3E.
        m_regs.Write(kMbnrNfCoefficients + 4 * i, static_cast<uint8_t>(coefficients[i]) & 0x3Fu);
    }
}

// Programs the band words and the table of inverse deviations for a frame. A nonzero keepMode
// leaves the mode register alone and uses l = 0 and m = 7 whatever bandFlag says.
void CISPRawProcDrvFennel::MBNRConfig(sMetaData* meta, uint8_t select, uint8_t keepMode,
                                      uint16_t* a, int16_t* b, float scale, float divisor,
                                      uint16_t w, uint16_t h, bool bandFlag) {
    m_regs.Put(kMbnrBinning, {{{0, 8}, w}, {{16, 8}, h}});
    uint32_t l = 0;
    uint32_t m = 7;
    if (keepMode == 0) {
        m_regs.Write(kMbnrMode, bandFlag ? kModeBands : kModeDefault);
        if (!bandFlag) {
            l = 0x800;
            m = 4;
        }
    }
    for (const sRegisterValue& c : kBandConstants) {
        m_regs.Write(c.offset, c.value);
    }

    const sIspNoiseFrame frame = IspNoiseFrameOf(*meta);
    // A zero divisor leaves the value as it is rather than dividing by zero.
    const uint16_t third = static_cast<uint16_t>(
        divisor != 0 ? platform::SaturateCast<int32_t>(frame.x[3] / divisor) : frame.x[3]);
    uint32_t sigma[kNoiseLevels];
    IspFrameNoiseStd(frame, third, kNoiseStandardLevels, sigma);
    float std[kNoiseLevels];
    for (uint32_t i = 0; i < kNoiseLevels; i++) {
        // Deviations come in 1/65536 units: 98304 with a scale of 2 gives 3.0.
        std[i] = static_cast<float>(sigma[i]) * (scale / 65536.0f);
    }
    // Starts at zero because the table is written even when there is no algorithm instance to fill
    // it.
    uint32_t inverse[kNoiseLevels] = {};
    if (AlgoMisc::mpInstance) {
        AlgoMisc::mpInstance->CalcMBNRinvStdMemValue(std, inverse, select, a, b);
    }
    m_image->AccessTable(kMbnrInvStdTable, inverse, kNoiseLevels, 0, 0, true);

    // The raw six bits, without sign extension, so that n << 24 stays within bits 24 to 29: a
    // coefficient of -2 with m = 7 and l = 0 packs to 0x3E070000.
    const uint32_t n = m_regs.Get(kMbnrFirstCoefficient);
    const sRegisterValue words[] = {
        {0x4CC44, 0x1000},
        {0x4CC40, 0},
        {0x4CC5C, l | m << 16 | n << 24},
        {0x4CC60, l | m << 16 | n << 24},
        {0x4CC48, l | n << 24 | 0x20000},
        {0x4CC4C, l | n << 24 | 0x20000},
        {0x4CC50, l | n << 24 | 0x20000},
        {0x4CC54, l | m << 16},
        {0x4CC58, l | m << 16},
        {0x4CC20, 0},
        {0x4CC28, 0},
        {0x4CC30, 0},
        {0x4CC38, 0},
        {0x4CC24, 0x3E00},
        {0x4CC2C, 0x3E00},
        {0x4CC34, 0x2000200},
    };
    for (const sRegisterValue& word : words) {
        m_regs.Write(word.offset, word.value);
    }
}

void CISPRawProcDrvFennel::SBSBypass(bool bypass) {
    // The bypass is held in two registers, and SBSSetup clears both.
    m_regs.Put({kSbsControl, {0, 1}}, bypass);
    m_regs.Put({kSbsInput, {0, 1}}, bypass);
}

void CISPRawProcDrvFennel::SBSSetup(bool, bool, bool option) {
    // Bit 1 is the one MBNRBypass also drives, so whichever call comes last sets it.
    m_regs.Put(kSbsControl, {{{0, 1}, 0}, {{1, 1}, option}});
    m_regs.Put({kSbsInput, {0, 1}}, 0);
    for (const sRegisterValue& c : kSbsConstants) {
        m_regs.Write(c.offset, c.value);
    }
    m_regs.Put({0x4CC70, {0, 16}}, 341);
    m_regs.Put(kSbsPort, 0);
    // The const_cast is only for the shared signature; the transfer is a write, which takes its
    // data from the array.
    m_image->AccessTable(kSbsWeightTable, const_cast<uint32_t*>(kIspSubBandWeights),
                         std::size(kIspSubBandWeights), 0, 0, true);
}
