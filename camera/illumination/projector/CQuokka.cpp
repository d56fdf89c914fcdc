#include "camera/illumination/projector/CQuokka.h"

#include <cmath>
#include <cstring>

#include "camera/common/util/text.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {
constexpr uint16_t kIdentity = 0x3FE0;
constexpr uint16_t kStatus = 0x8860;
constexpr uint16_t kArming = 0x8880;
constexpr uint16_t kUnlock[2] = {0x8820, 0x8840};
constexpr uint16_t kControlA = 0x88A0;
constexpr uint16_t kControlB = 0x88C0;
constexpr uint16_t kReady = 0x88E0;
constexpr uint16_t kCount = 0x1800;
constexpr uint16_t kReference = 0x0880;
constexpr uint16_t kThresholds[3] = {0x0080, 0x00A0, 0x00C0};
constexpr uint16_t kUnusedReads[4] = {0x3FE0, 0x0000, 0x0060, 0x00E0};
constexpr uint16_t kImagePieces[4] = {0x4000, 0x4200, 0x4400, 0x4600};
constexpr uint8_t kIdentityBytes[4] = {0x01, 0x59, 0x52, 0xA0};
constexpr uint32_t kTimeout = CIOController::kWaitForever;
constexpr uint32_t kStatusMask = 0x3FF;
constexpr int kReadyPolls = 20;

constexpr bool Armed(uint32_t status) {
    return (status >> 1 & 7) != 0;
}
}  // namespace

int CQuokka::GetQuokkaStatus(CPeripheralBus* bus, uint32_t* status) {
    const uint8_t address[2] = {kStatus >> 8, kStatus & 0xFF};
    for (int attempt = 0; attempt < 2; attempt++) {
        uint8_t word[4] = {};
        if (bus->Read(kAddress, address, 2, word, 4, kTimeout) == 0) {
            *status = (uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 | uint32_t{word[2]} << 8 |
                       word[3]) &
                      kStatusMask;
            return 0;
        }
        kfx::os::TaskDelay(1);
        CLogger::Print("WRN: Read MB status FAIL %d\n", attempt);
        bus->ErrorCountAdjust(-1);
    }
    return 1;
}

CQuokka* CQuokka::IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                             const sQuokkaSettings& settings) {
    if (bus == nullptr)
        return nullptr;
    const uint8_t address[2] = {kIdentity >> 8, kIdentity & 0xFF};
    uint8_t id[4] = {};
    if (bus->Read(kAddress, address, 2, id, 4, kTimeout) == 0) {
        if (std::memcmp(id, kIdentityBytes, 4) != 0) {
            CLogger::Print("MB invalid: %x\n",
                           static_cast<unsigned>(id[0] << 24 | id[1] << 16 | id[2] << 8 | id[3]));
            return nullptr;
        }
    } else {
        bus->ErrorCountAdjust(-1);
    }
    uint32_t status = 0;
    if (GetQuokkaStatus(bus, &status) != 0) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    const uint32_t mode = status >> 1 & 7;
    if (mode != 0 && mode != 1 && mode != 2 && mode != 6)
        return nullptr;
    auto* driver = new CQuokka(name, parent, bus, status, settings);
    if (mode == 0)
        driver->GetOTPMap(false);
    if (mode == 0 || (status & 8) != 0)
        CLogger::Print("MB Cap: %u\n", static_cast<unsigned>(driver->Capacitance(kStartAndWait)));
    return driver;
}

CQuokka::CQuokka(const char* name, CObject* parent, CPeripheralBus* bus, uint32_t status,
                 const sQuokkaSettings& settings)
    : CObject(name, parent), m_bus(bus), m_status(status), m_settings(settings) {
    Reset();
}

CQuokka::~CQuokka() {
    PowerOff();
}

bool CQuokka::Read(uint16_t reg, uint8_t* buffer, size_t length) {
    const uint8_t address[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return m_bus->Read(kAddress, address, 2, buffer, length, kTimeout) == 0;
}

bool CQuokka::ReadWord(uint16_t reg, uint32_t* word) {
    uint8_t b[4] = {};
    const bool ok = Read(reg, b, 4);
    *word = ok ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3] : 0;
    return ok;
}

void CQuokka::WriteWord(uint16_t reg, uint32_t word) {
    m_bus->EnqueueQuickWrite(kAddress, reg, 2, word, 4, kTimeout);
    m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
}

uint32_t CQuokka::Status() {
    uint32_t status = 0;
    return GetQuokkaStatus(m_bus, &status) == 0 ? status : 0xFFFFFFFF;
}

int CQuokka::Reset() {
    CLogger::Print("MB %s: %x\n", Armed(m_status) ? "armed" : "unarmed",
                   static_cast<unsigned>(m_status));
    if ((m_status & 4) == 0) {
        if (ArmingMode() == 0)
            WriteWord(kArming, m_settings.armingWord);
        uint32_t unused = 0;
        for (const uint16_t reg : kUnusedReads)
            ReadWord(reg, &unused);
        uint32_t w[3] = {};
        for (int i = 0; i < 3; i++)
            ReadWord(kThresholds[i], &w[i]);
        m_thresholds[0] = w[0] & 0xFFFFF;
        m_thresholds[1] = (w[0] >> 20) | (w[1] & 0xFF) << 12;
        m_thresholds[2] = (w[1] >> 8) & 0xFFFFF;
        m_thresholds[3] = (w[1] >> 28) | (w[2] & 0xFFFF) << 4;
        CLogger::Print(
            "MB CAP thresholds: %05x %05x %05x %05x\n", static_cast<unsigned>(m_thresholds[0]),
            static_cast<unsigned>(m_thresholds[1]), static_cast<unsigned>(m_thresholds[2]),
            static_cast<unsigned>(m_thresholds[3]));
    }
    return 0;
}

int CQuokka::PowerOn() {
    m_powered = true;
    if (ArmingMode() == 0) {
        WriteWord(kArming, m_settings.armingWord);
        WriteWord(kControlA, 2);
        WriteWord(kControlB, 2);
    }
    return 0;
}

int CQuokka::PowerOff() {
    m_powered = false;
    if (ArmingMode() == 0) {
        WriteWord(kControlA, 2);
        WriteWord(kControlB, 0);
    }
    return 0;
}

uint32_t CQuokka::Capacitance(eMeasureMBCap kind) {
    if (ArmingMode() != 0 && (m_status & 8) == 0)
        return 0;
    bool ready = false;
    uint32_t word = 0;
    if (kind == kResultOnly) {
        ready = ReadWord(kReady, &word) && (word & 1) != 0;
    } else if ((m_status & 8) != 0) {
        WriteWord(kUnlock[0], m_settings.unlockWords[0]);
        WriteWord(kUnlock[1], m_settings.unlockWords[1]);
        kfx::os::TaskDelay(10);
        ready = true;
    } else {
        WriteWord(kControlA, 3);
        WriteWord(kControlB, 3);
        if (kind == kStartOnly)
            return 0;
        kfx::os::TaskDelay(3);
        for (int poll = 0; poll < kReadyPolls && !ready; poll++) {
            ready = ReadWord(kReady, &word) && (word & 1) != 0;
            if (!ready)
                kfx::os::TaskDelay(1);
        }
    }
    if (!ready) {
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "capacitance measurement timeout. Bricked? %x\n",
                           static_cast<unsigned>(word));
        return 0;
    }
    uint32_t count = 0;
    uint32_t reference = 0;
    ReadWord(kCount, &count);
    ReadWord(kReference, &reference);
    const double c = count & 0xFFFFF;
    const double d = reference & 0x3FF;
    const double e = reference >> 10 & 0x3FF;
    const double value = (0.04 * d + (0.04 * (0.989 * e - d) / 600) * 200) * 1.957842912754752 * c;
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

bool CQuokka::ImageEmpty() const {
    for (int i = 0; i < 8; i++)
        if (m_image[i] != 0)
            return false;
    return true;
}

bool CQuokka::SerialEmpty() const {
    for (int i = 0; i < 8; i++)
        if (m_serial[i] != 0)
            return false;
    return true;
}

float CQuokka::DecodeCoefficient(uint8_t first, uint8_t second, uint8_t exponent) {
    float m = static_cast<float>((first & 0x7F) << 7 | second >> 1);
    while (m > 9.0f)
        m /= 10.0f;
    for (uint8_t i = 0; i < exponent; i++)
        m /= 10.0f;
    return (first & 0x80) != 0 ? m : -m;
}

void CQuokka::ParseImage(const uint8_t (&image)[kImageSize], char (&serial)[kSerialSize + 1],
                         float (&coefficients)[3]) {
    const bool v5 = image[0] >= 5;
    Base34SNString(image + (v5 ? 0x2E : 0x27), serial, sizeof(serial));
    const size_t base = v5 ? 0x40 : 0x34;
    const uint8_t* e = image + base + 6;
    const uint8_t exponents[3] = {static_cast<uint8_t>(e[0] >> 4), static_cast<uint8_t>(e[0] & 15),
                                  static_cast<uint8_t>(e[1] >> 4)};
    for (int i = 0; i < 3; i++)
        coefficients[i] =
            DecodeCoefficient(image[base + 2 * i], image[base + 2 * i + 1], exponents[i]);
}

void CQuokka::Parse(bool force) {
    if (!SerialEmpty() && !force)
        return;
    ParseImage(m_image, m_serial, m_coefficients);
    CLogger::Print("[PLOVER] - Serial Number: %s , Build: C%x\n", m_serial, GetPloverBuild());
}

void CQuokka::GetOTPMap(bool force) {
    if (ArmingMode() == 0)
        PowerOn();
    if (ImageEmpty() || force) {
        CLogger::Print("read from EEPROM\n");
        // The layout version is the first byte: read the first piece, then as many as it has.
        Read(kImagePieces[0], m_image, 64);
        const bool v5 = NewLayout();
        Read(kImagePieces[1], m_image + 64, 64);
        Read(kImagePieces[2], m_image + 128, 64);
        if (!v5)
            Read(kImagePieces[3], m_image + 192, kImageSize - 192);
    } else {
        CLogger::Print("read from FDR Build: C%x, Version:%d\n", GetPloverBuild(), m_image[0]);
    }
    Parse(force);
}

const char* CQuokka::GetPloverSN(size_t* length) {
    GetOTPMap(false);
    if (length != nullptr)
        *length = kSerialSize;
    return m_serial;
}

uint8_t CQuokka::GetPloverBuild() const {
    return NewLayout() ? m_image[0x0B] : m_image[0x1C];
}

void CQuokka::SetPloverParams(const uint8_t* data, uint32_t length) {
    if (data == nullptr)
        return;
    std::memcpy(m_image, data, length < kImageSize ? length : kImageSize);
    Parse(false);
}

const uint8_t* CQuokka::OTPDataGet(size_t* length) {
    GetOTPMap(false);
    CLogger::Print("[PLOVER] - version %x, Integrator %02x, Plat %02x\n", m_image[0],
                   m_image[2] >> 3, m_image[2] & 7);
    CLogger::Print("[PLOVER] - Serial Number: %s\n", m_serial);
    CLogger::Print("[PLOVER] - NTC Calibration:  a %.12f, b %.12f, c %.12f\n",
                   static_cast<double>(m_coefficients[0]), static_cast<double>(m_coefficients[1]),
                   static_cast<double>(m_coefficients[2]));
    if (length != nullptr)
        *length = kImageSize;
    return m_image;
}

float CQuokka::TemperatureCal(int resistance) {
    if (SerialEmpty())
        GetOTPMap(false);
    return Curve(m_coefficients, resistance);
}

float CQuokka::Curve(const float (&coefficients)[3], int resistance) {
    if (resistance <= 0)
        return kNoCalibration;
    const double x = std::log(static_cast<double>(resistance));
    const double a = coefficients[0];
    const double b = coefficients[1];
    const double c = coefficients[2];
    const double inverse = a + b * x + c * x * x * x;
    // A curve that gives no temperature a thermistor could have is no calibration.
    if (!std::isfinite(inverse) || inverse <= 0)
        return kNoCalibration;
    const double degrees = 1.0 / inverse - 273.15;
    if (degrees < -60.0 || degrees > 250.0)
        return kNoCalibration;
    return static_cast<float>(degrees);
}

float CQuokka::TemperatureCal(float degrees) {
    const double r = 10000.0 * std::exp((1.0 / (degrees + 273.15) - 0.0033540165) * 3435.0);
    return TemperatureCal(platform::SaturateCast<int>(r));
}
