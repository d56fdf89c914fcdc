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
    while (m >= 10.0f)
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

namespace {

// One sub-part's identity byte: vendor bits 5-7, version bits 2-4, variant bits 0-1.
void PrintIdentity(const char* format, uint8_t byte) {
    CLogger::Print(format, byte >> 5, byte >> 2 & 7, byte & 3);
}

// Two BCD digits.
unsigned Bcd(uint8_t byte) {
    return (byte >> 4) * 10u + (byte & 15);
}

}  // namespace

const uint8_t* CQuokka::OTPDataGet(size_t* length) {
    GetOTPMap(false);
    const uint8_t* m = m_image;
    const bool v5 = NewLayout();
    CLogger::Print("[PLOVER] - version %x, Integrator %02x, Plat %02x\n", m[0], m[2] >> 3,
                   m[2] & 7);
    constexpr const char* kParts[7] = {
        "[PLOVER] - Emitter vendor %02x, Emitter version %02x, Emitter variant %02x\n",
        "[PLOVER] - Diffuser vendor %02x, Diffuser version %02x, Diffuser variant %02x\n",
        "[PLOVER] - Lens vendor %02x, Lens version %02x, Lens variant %02x\n",
        "[PLOVER] - Substrate vendor %02x, Substrate version %02x, Substrate variant %02x\n",
        "[PLOVER] - Driver vendor %02x, Driver version %02x, Driver variant %02x\n",
        "[PLOVER] - Flex vendor %02x, Flex version %02x, Flex variant %02x\n",
        "[PLOVER] - Stiffener vendor %02x, Stiffener version %02x, Stiffener variant %02x\n",
    };
    constexpr size_t kOld[7] = {3, 0x10, 8, 0x18, 0x19, 0x1A, 0x1B};
    constexpr size_t kNew[7] = {3, 5, 4, 6, 7, 8, 9};
    for (int i = 0; i < 7; i++)
        PrintIdentity(kParts[i], m[v5 ? kNew[i] : kOld[i]]);
    if (m[0] >= 6) {
        char lot[kSerialSize + 1] = {};
        if (Base34SNString(m + 0x14, lot, sizeof(lot)) != 0) {
            CLogger::Print("[PLOVER] - FOL Number: %s\n", lot);
        } else if (DbgLevelGet() >= 20) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "[PLOVER] folVal incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x"
                           "%02x\n",
                           m[0x14], m[0x15], m[0x16], m[0x17], m[0x18], m[0x19], m[0x1A], m[0x1B],
                           m[0x1C], m[0x1D], m[0x1E]);
        }
        CLogger::Print("[PLOVER] - Station ID: %03x\n", m[0x3D]);
    } else {
        // The lot's last part: four base-34 characters of the value at 0xAA..0xAC (24 bits) or,
        // from layout 5, at 0x16..0x19 (32 bits).
        uint32_t value = 0;
        if (v5)
            value = uint32_t{m[0x16]} << 24 | uint32_t{m[0x17]} << 16 | uint32_t{m[0x18]} << 8 |
                    m[0x19];
        else
            value = uint32_t{m[0xAA]} << 16 | uint32_t{m[0xAB]} << 8 | m[0xAC];
        char tail[5] = {};
        for (int i = 3; i >= 0; i--, value /= 34)
            tail[i] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"[value % 34];
        if (v5)
            CLogger::Print("[PLOVER] - FOL Number: %03x%02x%02x%sABCDE\n", m[0x14], m[0x15],
                           m[0x3D], tail);
        else
            CLogger::Print("[PLOVER] - FOL Number: %03x%02x%02x%sABCDEF\n", m[7], m[0xA8], m[0xA9],
                           tail);
    }
    CLogger::Print("[PLOVER] - Serial Number: %s\n", m_serial);
    if (v5)
        CLogger::Print("[PLOVER] - Config Name: C%02x%02x\n", m[0x0B], m[0x0C]);
    else
        CLogger::Print("[PLOVER] - Config Name: C%02x%02x%c\n", m[0x1C], m[0x1D],
                       m[0x25] == 0 ? ' ' : static_cast<char>(64 + (m[0x25] & 31)));
    CLogger::Print("[PLOVER] - Dead Emitter Sparse: %02x, %02x, %02x\n", m[0xA0], m[0xA1], m[0xA2]);
    CLogger::Print("[PLOVER] - Dead Emitter Dense:  %02x, %02x, %02x\n", m[0xA3], m[0xA4], m[0xA5]);
    CLogger::Print("[PLOVER] - NTC Calibration:  a %.12f, b %.12f, c %.12f\n",
                   static_cast<double>(m_coefficients[0]), static_cast<double>(m_coefficients[1]),
                   static_cast<double>(m_coefficients[2]));
    constexpr const char* kOldLabels[12] = {"LHD", "LHS", "LCD", "LCS", "MHD", "MHS",
                                            "MCD", "MCS", "HHD", "HHS", "HCD", "HCS"};
    constexpr const char* kNewLabels[4] = {"LHD", "LCD", "HHD", "HCD"};
    const int records = v5 ? 4 : 12;
    for (int i = 0; i < records; i++) {
        const uint8_t* e = m + (v5 ? 0x50 + 8 * i : 0x3C + 8 * i);
        CLogger::Print(
            "[PLOVER] - %s:  PTOT %04u mW, CWL 9%02u.%02u nm, TEMP %02u.%02u C, SPW "
            "%01u.%03u nm\n",
            v5 ? kNewLabels[i] : kOldLabels[i], Bcd(e[6]) * 100 + Bcd(e[7]), Bcd(e[0]), Bcd(e[1]),
            Bcd(e[4]), Bcd(e[5]), e[2] >> 4, (e[2] & 15) * 100 + Bcd(e[3]));
    }
    if (length != nullptr)
        *length = kImageSize;
    return m_image;
}

uint64_t CQuokka::SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) {
    switch (command) {
    case 0:
        Reset();
        CLogger::Print("Quokka Capacitance: %u\n",
                       static_cast<unsigned>(Capacitance(kStartAndWait)));
        break;
    case 1:
        GetOTPMap(false);
        break;
    case 2:
        if (b == 0) {
            for (const float degrees : {51.0f, 15.0f, 40.0f, 50.0f})
                CLogger::Print("Example ntc temp cal: %f\n",
                               static_cast<double>(TemperatureCal(degrees)));
        } else if (b == 1) {
            CLogger::Print("Example ntc R temp cal: %f\n",
                           static_cast<double>(TemperatureCal(static_cast<int>(c))));
        } else {
            CLogger::Print("Example ntc temp cal: %f\n",
                           static_cast<double>(TemperatureCal(
                               static_cast<float>(static_cast<int64_t>(c) - 10000) / 100.0f)));
        }
        break;
    case 3:
        m_coefficients[0] = static_cast<float>(static_cast<int64_t>(b)) / 1e8f;
        m_coefficients[1] = static_cast<float>(static_cast<int64_t>(c)) / 1e8f;
        m_coefficients[2] = static_cast<float>(static_cast<int64_t>(d)) / 1e8f;
        CLogger::Print("[PLOVER] - NTC Calibration:  a %f, b %f, c %f\n",
                       static_cast<double>(m_coefficients[0]),
                       static_cast<double>(m_coefficients[1]),
                       static_cast<double>(m_coefficients[2]));
        break;
    case 4: {
        uint8_t packed[16];
        for (int i = 0; i < 8; i++) {
            packed[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
            packed[8 + i] = static_cast<uint8_t>(c >> (56 - 8 * i));
        }
        char text[kSerialSize + 1] = {};
        if (Base34SNString(packed, text, sizeof(text)) != 0)
            CLogger::Print("base34 SN: %s\n", text);
        else if (DbgLevelGet() >= 20)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "base34 input incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
                           packed[0], packed[1], packed[2], packed[3], packed[4], packed[5],
                           packed[6], packed[7], packed[8], packed[9], packed[10]);
        break;
    }
    default:
        break;
    }
    return 0;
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
