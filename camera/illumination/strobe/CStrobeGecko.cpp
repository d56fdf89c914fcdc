#include "camera/illumination/strobe/CStrobeGecko.h"

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/illumination/strobe/strobe_board.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kStrobeLineOn = 0x41;
constexpr uint32_t kUnity = 0x100;  // 8.8

bool StrobeLinePlatform(uint32_t platform) {
    return platform >= 172 && platform <= 175;
}

void StrobeLine(uint32_t word) {
    if (CStrobeBoard::instance != nullptr)
        CStrobeBoard::instance->StrobeLineSet(word);
}

double Seconds() {
    return static_cast<double>(IspTimeCodeGet()) / static_cast<double>(IspTimestampFrequency());
}

}  // namespace

uint32_t CStrobeGecko::Platform() {
    return CStrobeBoard::instance != nullptr ? CStrobeBoard::instance->StrobePlatformIdGet() : 0;
}

CStrobeDriver* CStrobeGecko::IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        unsigned long) {
    switch (Platform()) {
    case 160:
    case 161:
    case 174:
    case 175:
    case 196:
        return new CStrobeGecko(name, parent, bus);
    default:
        return nullptr;
    }
}

CStrobeGecko::CStrobeGecko(const char* name, CObject* parent, CPeripheralBus* bus)
    : CStrobeDriver(name, parent, nullptr, bus, kAddress) {
    StrobeCurrentSet(80, m_mainFlashCurrents[1]);
    SetLEDType(eFlashLEDType::DualLED, 0);
    m_externalFlash.internalEnable = 1;
}

bool CStrobeGecko::GpioSet(bool level) const {
    return CStrobeBoard::instance != nullptr && CStrobeBoard::instance->IspGpioSet(gpioPin, level);
}

int CStrobeGecko::Standby(bool) {
    GpioSet(false);
    CLogger::Print("%s:CStrobeGecko:L%d  %f/n", Name(), __LINE__, Seconds());
    if (StrobeLinePlatform(Platform())) {
        StrobeLine(0);
        CLogger::Print("%s:CStrobeGecko:L%d  %f/n", Name(), __LINE__, Seconds());
    }
    return 0;
}

int CStrobeGecko::Reset() {
    GpioSet(false);
    return Standby(true);
}

int CStrobeGecko::PowerOff() {
    GpioSet(false);
    return Standby(true);
}

void CStrobeGecko::SetStrobe(uint32_t) {
    if (StrobeLinePlatform(Platform())) {
        StrobeLine(kStrobeLineOn);
        if (m_externalFlash.externalEnable != 1)
            StrobeLine(0);
    }
    GpioSet(m_externalFlash.internalEnable != 0);
}

uint32_t CStrobeGecko::gStrLookup(uint32_t, uint32_t) {
    switch (Platform()) {
    case 160:
    case 161:
    case 196:
        return 0x354;
    case 174:
    case 175:
        if (m_externalFlash.externalEnable == 1) {
            const uint32_t ratio = ExternalRatio();
            CLogger::Print("Aux Flash Ratio:%s:L:%d R:0x%04X\n", "gStrLookup", __LINE__, ratio);
            return ratio;
        }
        return 0x2A6;
    default:
        return kUnity;
    }
}

void CStrobeGecko::LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* total, uint32_t* cool) {
    *total = *cool = m_mainFlashCurrents[0];
}

void CStrobeGecko::SetCCT(uint16_t cct, uint32_t value) {
    m_colorTemperature = cct;
    currentCCT = cct;
    m_secondValue = value;
}

void CStrobeGecko::GetWhitePointProjector(uint32_t, float* fill, float* warmShare,
                                          eFlashLEDType* type, sPerModuleLEDCalibData* cal) const {
    const uint16_t c = currentCCT < minCCT ? minCCT : currentCCT > maxCCT ? maxCCT : currentCCT;
    *fill = 1.0f;
    *warmShare = 1.0f - static_cast<float>(c - minCCT) / static_cast<float>(maxCCT - minCCT);
    *type = m_ledType;
    *cal = {};
}

CStrobeDriver* CStrobeDisplay::IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                          unsigned long) {
    return new CStrobeDisplay(name, parent, bus);
}

CStrobeDisplay::CStrobeDisplay(const char* name, CObject* parent, CPeripheralBus* bus)
    : CStrobeGecko(name, parent, bus) {
    m_externalFlash.internalEnable = 1;
    m_externalFlash.externalEnable = 0;
}

int CStrobeDisplay::Standby(bool) {
    const uint32_t platform = Platform();
    if (platform == 162)
        GpioSet(false);
    else if (StrobeLinePlatform(platform))
        StrobeLine(0);
    return 0;
}

int CStrobeDisplay::Reset() {
    if (Platform() == 162)
        GpioSet(false);
    return 0;
}

int CStrobeDisplay::PowerOff() {
    if (Platform() == 162)
        GpioSet(false);
    return Standby(true);
}

void CStrobeDisplay::SetStrobe(uint32_t) {
    const uint32_t platform = Platform();
    if (platform == 162)
        GpioSet(true);
    else if (StrobeLinePlatform(platform))
        StrobeLine(m_externalFlash.externalEnable == 1 ? kStrobeLineOn : 0);
}

uint32_t CStrobeDisplay::gStrLookup(uint32_t, uint32_t) {
    const uint32_t platform = Platform();
    if (platform == 172 || platform == 173) {
        if (m_externalFlash.externalEnable != 1)
            return kUnity;
        const uint32_t ratio = ExternalRatio();
        CLogger::Print("Aux Flash Ratio:%s:L:%d R:0x%04X\n", "gStrLookup", __LINE__, ratio);
        return ratio;
    }
    CLogger::Print("Unknown Product for flash:%s:L:%d R:0x%04X\n", "gStrLookup", __LINE__, kUnity);
    return kUnity;
}
