#include "camera/illumination/strobe/CStrobeLedFlash.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/illumination/strobe/strobe_board.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// The weight of the warm-share floor against a row's own share, at weightX 0, 1, 2 and 5.
struct sWeightPoint {
    float x;
    float weight;
};
constexpr sWeightPoint kWeightCurve[] = {{0, 1.0f}, {1, 0.5f}, {2, 0.25f}, {5, 0.0f}};

float Weight(uint32_t weightX) {
    const int segment = weightX == 0 ? 0 : weightX == 1 ? 1 : 2;
    const sWeightPoint& a = kWeightCurve[segment];
    const sWeightPoint& b = kWeightCurve[segment + 1];
    float t = (static_cast<float>(weightX) - a.x) / (b.x - a.x);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return (1 - t) * a.weight + t * b.weight;
}

// A float as an unsigned integer, negative values and NaN as 0, the rest saturated.
uint32_t ToUnsigned(double v) {
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint16_t ColumnOf(const sLEDColorRow& row, int column) {
    switch (column) {
    case 0:
        return row.cct;
    case 2:
        return row.strColor[1];
    case 3:
        return row.strPair;
    case 5:
        return row.preColor[1];
    case 6:
        return row.prePair;
    default:
        return 0;
    }
}

uint16_t LumaColumn(const sLEDLumaRow& row, int column) {
    return column == 0 ? row.current : row.luma[column - 1];
}

}  // namespace

CStrobeLedFlash::CStrobeLedFlash(const char* name, CObject* parent, CPeripheralBus* bus,
                                 uint16_t address, const sLEDFlashChip& chip)
    : CStrobeDriver(name, parent, nullptr, bus, address), m_chip(chip), m_address(address) {}

CStrobeBoard* CStrobeLedFlash::Board() {
    return CStrobeBoard::instance;
}

uint32_t CStrobeLedFlash::PlatformId() {
    return CStrobeBoard::instance != nullptr ? CStrobeBoard::instance->StrobePlatformIdGet() : 0;
}

void CStrobeLedFlash::WriteRegister(CPeripheralBus* bus, uint16_t device, uint8_t reg,
                                    uint32_t value, size_t length) const {
    if (bus == nullptr)
        return;
    // Write failures are not acted on: the next programming writes every register again.
    bus->EnqueueQuickWrite(device, reg, 1, value, length, 0);
    bus->Trigger(false, I2C_UPDATE_IMMEDIATE, SemaphoreId{});
}

bool CStrobeLedFlash::ReadRegisters(CPeripheralBus* bus, uint16_t device, uint8_t reg, uint8_t* out,
                                    size_t length) const {
    std::memset(out, 0, length);
    return bus != nullptr && bus->Read(device, &reg, 1, out, length, 100) == 0;
}

uint32_t CStrobeLedFlash::CurrentOf(int type, uint32_t code) const {
    const sLEDCurrentScale& s = m_chip.scale[type];
    return ToUnsigned((code & m_chip.codeMask) * double{s.slope} + double{s.offset} + 0.5);
}

float CStrobeLedFlash::WarmShare(int type, uint32_t pair) const {
    const uint32_t i1 = CurrentOf(type, pair >> 8);
    const uint32_t i2 = CurrentOf(type, pair);
    return i1 + i2 == 0 ? 0.0f : static_cast<float>(i2) / static_cast<float>(i1 + i2);
}

int CStrobeLedFlash::RowIndex(uint16_t cct) const {
    if (cctStep == 0 || colorRows == nullptr)
        return 0;
    return (static_cast<int32_t>(cct) - colorRows[0].cct + cctStep / 2) / cctStep;
}

// The row in [from, to) whose colour value, in thousandths, lies nearest 19.0.
int32_t CStrobeLedFlash::FloorRow(int32_t from, int32_t to, int column, int32_t fallback) const {
    int32_t best = fallback;
    float distance = 100.0f;
    for (int32_t k = from; k < to; k++) {
        float d = ColumnOf(colorRows[k], column) / 1000.0f - 19.0f;
        d = d < 0 ? -d : d;
        if (d < distance) {
            distance = d;
            best = k;
        }
    }
    return best;
}

int CStrobeLedFlash::LEDColorParamsConfig(uint16_t minCCT, uint16_t maxCCT, uint16_t count,
                                          const void* rows) {
    if (count == 0 || count > kMaxColorRows || rows == nullptr) {
        KFX_ERROR("%s: colour table of %u rows refused\n", Name(), count);
        return 1;
    }
    std::memcpy(m_colorStorage, rows, count * sizeof(sLEDColorRow));
    const sLEDColorRow* r = m_colorStorage;
    const int32_t n = count;
    colorRows = r;
    colorRowCount = n;
    cctRange = uint32_t{maxCCT} << 16 | minCCT;
    // A single row has no step: every temperature maps onto it.
    cctStep = n > 1 ? r[1].cct - r[0].cct : 0;
    cctLast = r[n - 1].cct;

    auto indices = [&](int column, int32_t* minIdx, int32_t* maxIdx, uint16_t* last) {
        *minIdx = n;
        for (int32_t k = 0; k < n; k++) {
            if (ColumnOf(r[k], column) != 0 && r[k].cct >= minCCT) {
                *minIdx = k;
                break;
            }
        }
        *minIdx = *minIdx > n - 1 ? n - 1 : *minIdx;
        *maxIdx = 0;
        for (int32_t k = n - 1; k >= 0; k--) {
            if (ColumnOf(r[k], column) != 0 && r[k].cct <= maxCCT) {
                *maxIdx = k;
                break;
            }
        }
        *last = 0;
        for (int32_t k = n - 1; k >= 0; k--) {
            if (ColumnOf(r[k], column) != 0) {
                *last = ColumnOf(r[k], column);
                break;
            }
        }
    };
    indices(3, &strMinIdx, &strMaxIdx, &lastStrPair);
    maxLEDCurrent = static_cast<uint16_t>(CurrentOf(kLEDMainFlash, lastStrPair >> 8));
    const int32_t strFloor = FloorRow(strMinIdx, strMaxIdx, 2, strMinIdx);
    const float cap = m_chip.warmFloorCap;
    strWarmFloor = WarmShare(kLEDMainFlash, r[strFloor].strPair);
    strWarmFloor = strWarmFloor > cap ? cap : strWarmFloor;

    indices(6, &preMinIdx, &preMaxIdx, &lastPrePair);
    const int32_t preFloor =
        preMinIdx < preMaxIdx ? FloorRow(preMinIdx, preMaxIdx, 5, preMinIdx) : strFloor;
    cPreMax = lastPrePair;
    cStrMax = lastStrPair;
    ColorTableLoaded();
    preWarmFloor = WarmShare(kLEDTorch, r[preFloor].prePair);
    preWarmFloor = preWarmFloor > cap ? cap : preWarmFloor;
    return 0;
}

int CStrobeLedFlash::LEDLumaParamsConfig(uint16_t scale2, uint16_t count, const void* rows) {
    // The lookup interpolates between two rows.
    if (count < 2 || count > kMaxLumaRows || rows == nullptr) {
        KFX_ERROR("%s: luminance table of %u rows refused\n", Name(), count);
        return 1;
    }
    std::memcpy(m_lumaStorage, rows, count * sizeof(sLEDLumaRow));
    lumaScale2 = scale2;
    lumaRowCount = count;
    lumaRows = m_lumaStorage;
    return 0;
}

uint32_t CStrobeLedFlash::LumaLookup(int s, uint32_t v, int r) const {
    int32_t k = lumaRowCount - 2;
    for (int32_t j = 0; j + 1 < lumaRowCount; j++) {
        if (LumaColumn(lumaRows[j + 1], s) >= v) {
            k = j;
            break;
        }
    }
    const int32_t lo = LumaColumn(lumaRows[k], s);
    int32_t d = LumaColumn(lumaRows[k + 1], s) - lo;
    d = d < 2 ? 1 : d;
    const int64_t t = (static_cast<int64_t>(v) - lo) * 256 / d;
    const int64_t result =
        (t * LumaColumn(lumaRows[k + 1], r) + (256 - t) * LumaColumn(lumaRows[k], r) + 128) / 256;
    return result < 0 ? 0 : static_cast<uint32_t>(result);
}

void CStrobeLedFlash::RegisterToNormalizedLuminance(int type, uint32_t pair,
                                                    uint16_t out[2]) const {
    const uint32_t codes[2] = {(pair >> 8) & 0xFF, pair & 0xFF};
    for (int led = 0; led < 2; led++) {
        const uint32_t current = CurrentOf(type, codes[led]);
        const uint32_t n =
            maxLEDCurrent == 0 ? 0 : (current * 1000 + maxLEDCurrent / 2u) / maxLEDCurrent;
        uint32_t value = n < 1000 ? LumaLookup(0, n, led + 1) : n;
        if (led == 1)
            value = (value * lumaScale2 + 500) / 1000;
        out[led] = static_cast<uint16_t>(value);
    }
}

uint32_t CStrobeLedFlash::NormalizedLuminanceToRegister(int type, const uint16_t in[2]) const {
    uint32_t normalized[2];
    normalized[0] = in[0] < 1000 ? LumaLookup(1, in[0], 0) : in[0];
    const uint32_t l2 = lumaScale2 == 0 ? 0 : (in[1] * 1000u + lumaScale2 / 2u) / lumaScale2;
    normalized[1] = l2 < 1000 ? LumaLookup(2, l2, 0) : l2;
    const sLEDCurrentScale& s = m_chip.scale[type];
    uint32_t codes[2];
    for (int led = 0; led < 2; led++) {
        const uint16_t mA = static_cast<uint16_t>((normalized[led] * maxLEDCurrent + 500) / 1000);
        double current = mA - double{s.offset};
        current = current < 0 ? 0 : current;
        // A luminance past the chip's range asks for its largest code; masking would wrap a
        // bright request into a dim flash.
        codes[led] = std::min(ToUnsigned(current / s.slope + 0.5), uint32_t{m_chip.codeMask});
    }
    return codes[1] | codes[0] << 8;
}

uint32_t CStrobeLedFlash::gStrLookup(uint32_t prePair, uint32_t strPair) {
    uint32_t mainPair = strPair;
    const double f = Fixed(m_mainFlashLimit.limit) * 65536.0 / m_chip.mainFlashReference *
                     Fixed(m_mainFlashLimit.scale);
    if (m_chip.codesRounded) {
        // The main pair as the limit scales it, before the ratio.
        const sLEDCurrentScale& s = m_chip.scale[kLEDMainFlash];
        uint32_t codes[2];
        for (int led = 0; led < 2; led++) {
            const uint32_t code = led == 0 ? strPair >> 8 : strPair;
            double mA = static_cast<double>(ToUnsigned(f * CurrentOf(kLEDMainFlash, code) + 0.5)) -
                        s.offset;
            mA = mA < 0 ? 0 : mA;
            codes[led] = ToUnsigned(mA / s.slope + 0.5) & m_chip.codeMask;
        }
        mainPair = codes[1] | codes[0] << 8;
    }
    uint16_t pre[2];
    uint16_t main[2];
    RegisterToNormalizedLuminance(kLEDTorch, prePair, pre);
    RegisterToNormalizedLuminance(kLEDMainFlash, mainPair, main);
    const uint32_t preSum = uint32_t{pre[0]} + pre[1];
    const uint16_t ratio =
        preSum == 0 ? 0 : static_cast<uint16_t>((uint32_t{main[0]} + main[1]) * 256 / preSum);
    uint32_t result = m_chip.codesRounded ? ratio : ToUnsigned(f * ratio);

    sExternalFlashParams external;
    GetExtFlashParams(&external);
    if (external.internalEnable == 0 && external.externalEnable == 1 &&
        external.preflashRatio != 0) {
        result = external.preflashRatio;
    }
    return result;
}

uint32_t CStrobeLedFlash::AdjustMainFlash(uint16_t factor, uint32_t strPair) {
    uint16_t luma[2];
    RegisterToNormalizedLuminance(kLEDMainFlash, strPair, luma);
    for (uint16_t& l : luma)
        l = static_cast<uint16_t>((uint32_t{l} * factor + 128) / 256);
    return NormalizedLuminanceToRegister(kLEDMainFlash, luma);
}

uint16_t CStrobeLedFlash::MapPair(int type, int32_t idx, float w) const {
    const bool flash = type == kLEDMainFlash;
    const int32_t lo = flash ? strMinIdx : preMinIdx;
    const int32_t hi = flash ? strMaxIdx : preMaxIdx;
    int32_t j = idx < lo ? lo : idx;
    j = j > hi ? hi : j;
    const uint16_t pair = flash ? colorRows[j].strPair : colorRows[j].prePair;
    const float m0 = WarmShare(type, flash ? colorRows[hi].strPair : colorRows[hi].prePair);
    const uint32_t i1 = CurrentOf(type, pair >> 8);
    const uint32_t i2 = CurrentOf(type, pair);
    const float total = static_cast<float>(i1 + i2);
    const float own = total == 0 ? 0 : i2 / total;
    float share = (flash ? strWarmFloor : preWarmFloor) * w + own * (1 - w);
    share = share < m0 ? m0 : share;
    const uint32_t warm = ToUnsigned(share * total + 0.5);
    const uint32_t cool = ToUnsigned(total - static_cast<float>(warm));
    const sLEDCurrentScale& s = m_chip.scale[type];
    auto code = [&](uint32_t mA) {
        double c = mA - double{s.offset};
        c = c < 0 ? 0 : c;
        return ToUnsigned(c / s.slope + 0.5) & m_chip.codeMask;
    };
    return static_cast<uint16_t>(code(warm) | code(cool) << 8);
}

void CStrobeLedFlash::MapCCT(uint16_t cct, uint32_t weightX, uint32_t* prePair,
                             uint32_t* strPair) const {
    if (colorRows == nullptr)
        return;
    const int32_t idx = RowIndex(cct);
    const float w = Weight(weightX);
    *strPair = MapPair(kLEDMainFlash, idx, w);
    *prePair = MapPair(kLEDTorch, idx, w);
}

void CStrobeLedFlash::SetColorMode(uint8_t mode, uint16_t value) {
    colorMode = mode;
    switch (mode) {
    case 0:
        return;
    case 1: {
        int32_t row = RowIndex(value);
        row = row < 0 ? 0 : row > colorRowCount - 1 ? colorRowCount - 1 : row;
        colorModePre = colorRows[row].prePair;
        colorModeStr = colorRows[row].strPair;
        if (torchOn) {
            SetCCT(value, 10000);
            LEDTorchControl(torchLevel);
        }
        return;
    }
    case 2:
    case 3:
        if (mode == 2)
            ColorModeMixture(value > 100 ? 100 : value);
        else
            ColorModeTorchPair(value);
        if (torchOn) {
            SetCCT(colorRows[0].cct, 10000);
            LEDTorchControl(torchLevel);
        }
        return;
    default:
        ColorModeUnknown(mode);
        return;
    }
}

void CStrobeLedFlash::SetCCT(uint16_t cct, uint32_t weightX) {
    if (colorMode >= 1 && colorMode <= 3) {
        cPreMax = colorModePre;
        cStrMax = colorModeStr;
    } else {
        if (colorMode != 0) {
            KFX_WARN("ColorMode (%d) unknown\n", colorMode);
        } else if (torchOn) {
            cct = m_lastCCT;
            weightX = m_lastWeight;
        }
        MapCCT(cct, weightX, &cPreMax, &cStrMax);
    }
    ActivePairsChanged();
    m_lastCCT = cct;
    m_lastWeight = static_cast<uint16_t>(weightX);
    m_colorTemperature = cct;
}

uint32_t CStrobeLedFlash::Fp2Cpre(uint8_t, uint32_t a, uint32_t b, uint32_t c, uint16_t d,
                                  uint16_t e, uint32_t) {
    const uint64_t p = b == 0 ? 0 : (uint64_t{c} * d) * a / b / 256;
    if (p >= e)
        return cPreMax;
    const uint32_t f = CurrentOf(kLEDTorch, cPreMax >> 8);
    const uint32_t g = CurrentOf(kLEDTorch, cPreMax);
    const uint32_t h = ((f * 1040 / 9380 + g * 778 / 9380) & 0xFFFF) / 1000;
    if (e >= h)
        return cPreMax;
    uint32_t l = ((((f + g) & 0xFFFF) * e / h) / 2 & 0x7FFF) / 117;
    l = (l & 0xFF) != 0 ? (l - 1) & 0xFF : 0;
    const uint32_t r = f == 0 ? 256 : g * 256 / f + 256;
    const uint32_t m = ((((l + 1) * 59904) & 0xFFFE00) / r & 0xFFFF) / 15;
    return m | l << 8;
}

void CStrobeLedFlash::GetWhitePointProjector(uint32_t strPair, float* fill, float* warmShare,
                                             eFlashLEDType* type,
                                             sPerModuleLEDCalibData* cal) const {
    const uint32_t i2 = CurrentOf(kLEDMainFlash, strPair);
    const float total = static_cast<float>(CurrentOf(kLEDMainFlash, strPair >> 8) + i2);
    const float largest = static_cast<float>(CurrentOf(kLEDMainFlash, lastStrPair >> 8) +
                                             CurrentOf(kLEDMainFlash, lastStrPair));
    float f = largest == 0 ? 0 : 2 * total / largest;
    *fill = f < 0 ? 0 : f > 1 ? 1 : f;
    *warmShare = total == 0 ? 0 : i2 / total;
    *type = m_ledType;
    *cal = m_ledCalibration;
}

void CStrobeLedFlash::LEDConvertStrobeRegisterToCurrents(uint32_t strPair, uint32_t* total,
                                                         uint32_t* cool) {
    const uint32_t n = CurrentMultiplier();
    const uint32_t i1 = CurrentOf(kLEDMainFlash, strPair >> 8);
    const uint32_t i2 = CurrentOf(kLEDMainFlash, strPair);
    *total = n * (i1 + i2);
    *cool = n * i1;
}

void CStrobeLedFlash::SetLEDPerModuleCalibData(uint8_t* data, unsigned long size) {
    // The record is twelve bytes; a shorter one is not read past its end.
    if (data == nullptr || size < 12) {
        KFX_ERROR("%s: LED calibration of %lu bytes refused\n", Name(), size);
        return;
    }
    const uint8_t version = data[0] & 0x3F;
    m_ledCalibration.version = version;
    if ((data[0] & 0x80) == 0) {
        m_ledCalibration.valid = false;
        return;
    }
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    const uint32_t v[4] = {u16(2), u16(4), u16(6), u16(8)};  // p, q, r, s
    const uint32_t check = u16(10);
    struct sRange {
        uint32_t lo, hi;
    };
    const uint32_t platform = PlatformId();
    static constexpr sRange kWide[4] = {
        {0x2000, 0x4000}, {0x0666, 0x2000}, {0x1333, 0x2CCD}, {0x1333, 0x2CCD}};
    static constexpr sRange kFront[4] = {
        {0x4619, 0x51AD}, {0x0503, 0x0C2F}, {0x1A99, 0x1EAD}, {0x1515, 0x1F95}};
    static constexpr sRange kOther[4] = {
        {0x1000, 0x6000}, {0x0400, 0x2000}, {0x0800, 0x4000}, {0x0800, 0x4000}};
    const sRange* range = platform == 194 || platform == 195 ? kWide
                          : platform == 162                  ? kFront
                                                             : kOther;
    bool valid = true;
    for (int k = 0; k < 4; k++)
        valid = valid && v[k] >= range[k].lo && v[k] <= range[k].hi;
    if (version >= 2) {
        uint32_t sum = v[0] + v[1] + v[2] + v[3];
        sum = sum > 0x10000 ? sum - 0x10000 : sum;
        const uint32_t diff = sum > check ? sum - check : check - sum;
        valid = valid && (platform >= 80 && platform <= 83 ? diff <= 1 : diff == 0);
    }
    m_ledCalibration.valid = valid;
    if (valid) {
        m_ledCalibration.led1RedOverGreen = v[2] / 16384.0f;
        m_ledCalibration.led1BlueOverGreen = v[3] / 16384.0f;
        m_ledCalibration.led2RedOverGreen = v[0] / 16384.0f;
        m_ledCalibration.led2BlueOverGreen = v[1] / 16384.0f;
    }
}
