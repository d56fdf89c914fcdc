#include "camera/illumination/strobe/CStrobeLM3567.h"

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/illumination/strobe/data/led_tables.h"
#include "camera/illumination/strobe/strobe_board.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

// Registers.
constexpr uint8_t kStatus = 0x00;
constexpr uint8_t kMode = 0x01;
constexpr uint8_t kFlashDone = 0x02;
constexpr uint8_t kFlashCodes = 0x05;  // 0x05, 0x06 cool; 0x07, 0x08 warm
constexpr uint8_t kTorchCodes = 0x09;  // 0x09, 0x0A cool; 0x0B, 0x0C warm
constexpr uint8_t kNtcEnable = 0x0E;
constexpr uint8_t kNtcThreshold = 0x0F;
constexpr uint8_t kIvfm = 0x11;
constexpr uint8_t kFlags = 0x14;  // flags 1 to 3
constexpr uint8_t kRevision = 0x1B;

constexpr uint8_t kPoweredOnReset = 0x80;
constexpr uint8_t kModeOff = 0x50;
constexpr uint8_t kCool = 0x03;
constexpr uint8_t kWarm = 0x0C;
constexpr uint32_t kMainFlashReference = 0x28000;  // 2.5 A

constexpr uint8_t kResetTable[][2] = {
    {0x00, 0x7A}, {0x01, 0x50}, {0x02, 0x00}, {0x03, 0x0F}, {0x04, 0x0A},
    {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x00}, {0x08, 0x00}, {0x09, 0x00},
    {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00}, {0x0D, 0xE1}, {0x0E, 0x0F},
    {0x0F, 0x04}, {0x11, 0x92}, {0x12, 0x39}, {0x13, 0x0B},
};

const sLEDFlashChip kChip = {
    .codeMask = 0xFF,
    .scale = {{7.8f, 7.325f, {255, 255}, 2000}, {1.41f, 0.525f, {127, 127}, 180}},
    .mainFlashReference = kMainFlashReference,
    .mode3Total = 1248,
    .warmFloorCap = 0.1f,
    .codesRounded = true,
    .currentsPerChipFixed = true,
    .minCCT = 3500,
    .maxCCT = 5000,
    .colorRows = 61,
    .colorTable = led_tables::kLM3567Color.data(),
    .lumaScale2 = 832,
    .lumaRows = 40,
    .lumaTable = led_tables::kLM3567Luma.data(),
};

struct sFlagName {
    int byte;
    uint8_t bits;
    const char* name;
};
constexpr sFlagName kFlagNames[] = {
    {0, 0x20, "GSMTxFault"}, {0, 0x10, " IndCurrLmt"},   {0, 0x0F, " StrobeTimeout"},
    {1, 0x80, " ULVO"},      {1, 0x40, " OVP"},          {1, 0x20, " BoostShort"},
    {1, 0x10, " IVFM_Trip"}, {1, 0x08, " LED4Short"},    {1, 0x04, " LED3Short"},
    {1, 0x02, " LED2Short"}, {1, 0x01, " LED1Short"},    {2, 0x40, " NTCShort"},
    {2, 0x10, " NTCOpen"},   {2, 0x04, " ThermalFault"}, {2, 0x02, " TSB"},
    {2, 0x01, " TSD"},
};

bool StrobeLinePlatform(uint32_t platform) {
    return platform == 172 || platform == 173 || platform == 175;
}

void StrobeLine(uint32_t word) {
    if (StrobeLinePlatform(CStrobeLedFlash::PlatformId()) && CStrobeLedFlash::Board() != nullptr)
        CStrobeLedFlash::Board()->StrobeLineSet(word);
}

}  // namespace

uint32_t CStrobeLM3567::TorchCode(double mA) {
    if (mA > 180)
        return 0xFF;
    if (mA < 0.525)
        return 0;
    return static_cast<uint32_t>((mA - 0.525) / 1.41 + 0.5) & 0xFF;
}

uint32_t CStrobeLM3567::FlashCode(double mA) {
    if (mA > 2000)
        return 0xFF;
    if (mA < 7.325)
        return 0;
    return static_cast<uint32_t>((mA - 7.325) / 7.8 + 0.5) & 0xFF;
}

CStrobeDriver* CStrobeLM3567::IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                         unsigned long index) {
    CStrobeBoard* board = Board();
    CSMBusController* chosen = bus;
    if (board != nullptr && StrobeLinePlatform(PlatformId())) {
        const int32_t entry = board->StrobeBusNumberGet(index, I2C_FLASH_STROBE0);
        if (entry != -1 && board->StrobeBusGet(static_cast<size_t>(entry)) != nullptr)
            chosen = board->StrobeBusGet(static_cast<size_t>(entry));
    }
    if (chosen == nullptr)
        return nullptr;
    uint8_t revision = 0;
    const uint8_t reg = kRevision;
    if (chosen->Read(kAddress, &reg, 1, &revision, 1, 100) != 0) {
        chosen->ErrorCountAdjust(-1);
        return nullptr;
    }
    auto* driver = new CStrobeLM3567(name, parent, chosen, revision);
    driver->Reset();
    return driver;
}

CStrobeLM3567::CStrobeLM3567(const char* name, CObject* parent, CPeripheralBus* bus,
                             uint8_t revision)
    : CStrobeLedFlash(name, parent, bus, kAddress, kChip), m_revision(revision) {
    LEDColorParamsConfig(kChip.minCCT, kChip.maxCCT, kChip.colorRows, kChip.colorTable);
    LEDLumaParamsConfig(kChip.lumaScale2, kChip.lumaRows, kChip.lumaTable);
    m_preFlashLimit = {100 * kOne, kOne};
    m_mainFlashLimit = {kMainFlashReference, kOne};
    m_torchLimit = {100 * kOne, kOne};
    m_flashlightLimit = {144 * kOne, kOne};
    m_enableFlag = true;
    m_flashModeMask = false;
    m_overrides[0] = m_overrides[1] = 0;
    m_externalFlash.internalEnable = 1;
    m_externalFlash.externalEnable = 1;
    SetLEDType(eFlashLEDType::Default, 0);
}

void CStrobeLM3567::Info() const {
    CStrobeDriver::Info();
    CLogger::Print("  PowerOn = %s\n", powerOn ? "YES" : "NO");
}

bool CStrobeLM3567::IsPowerOn() const {
    uint8_t status;
    return m_bus != nullptr && ReadRegisters(m_bus, kAddress, kStatus, &status, 1) &&
           status != kPoweredOnReset;
}

void CStrobeLM3567::UpdateStrobeOverrides() {
    CStrobeBoard* board = Board();
    const uint32_t boardNtc = board != nullptr ? board->StrobeNTCVoltageGet() : 0;
    const uint32_t boardIvfm = board != nullptr ? board->StrobeIVFMVoltageGet() : 0;
    uint8_t status = 0;
    ReadRegisters(m_bus, kAddress, kStatus, &status, 1);
    if (!powerOn && status != kPoweredOnReset)
        return;
    WriteRegister(m_bus, kAddress, kNtcEnable, m_enableFlag ? 0x0F : 0x00);
    modeBase = m_flashModeMask ? kModeOff & ~0x40 : kModeOff | 0x40;

    const uint32_t n = NtcOverride();
    if (n != 0) {
        uint32_t mv = boardNtc;
        if (n >= 3 && n <= 9) {
            mv = n * 100;
        } else if (n == 2) {
            mv = 250;
        } else if (n >= 250 && n <= 1000) {
            mv = n;
        } else {
            CLogger::Print("Error: Improper NTC Override value: %d\n", static_cast<int>(n));
        }
        const int32_t code = (static_cast<int32_t>(mv) - 250) / 50;
        WriteRegister(m_bus, kAddress, kNtcThreshold, static_cast<uint8_t>(code));
    }

    const bool fineSteps = m_revision > 0x40;
    const int32_t step = fineSteps ? 50 : 100;
    const uint32_t upper = fineSteps ? 3250 : 4000;
    const uint32_t v = IvfmOverride();
    int32_t mv = 2500 + 400;
    if (v >= 1 && v <= 7) {
        mv = 2500 + step * static_cast<int32_t>(v);
    } else if (v > 7) {
        if (v >= 2500 && v <= upper) {
            mv = static_cast<int32_t>(v);
        } else {
            CLogger::Print("Error: Improper IVFM Override value: %d\n", static_cast<int>(v));
            mv = static_cast<int32_t>(boardIvfm);
        }
    }
    const uint32_t code = static_cast<uint32_t>((mv - 2500) / step) & 0x1F;
    WriteRegister(m_bus, kAddress, kIvfm, code << 2 | 0x82);
}

int CStrobeLM3567::Reset() {
    CStrobeBoard* board = Board();
    const uint32_t arg0 = board != nullptr ? board->BootArgGet(0) : 0;
    const uint32_t arg12 = board != nullptr ? board->BootArgGet(12) : 0;
    const uint32_t arg13 = board != nullptr ? board->BootArgGet(13) : 0;
    uint8_t status;
    if (!ReadRegisters(m_bus, kAddress, kStatus, &status, 1) || status != kPoweredOnReset)
        return 0;
    m_chipCount = 1;
    uint8_t mode;
    ReadRegisters(m_bus, kAddress, kMode, &mode, 1);
    if (!torchOn && (mode & 0x0F) == 0) {
        for (const auto& row : kResetTable)
            WriteRegister(m_bus, kAddress, row[0], row[1]);
        if (m_revision > 0x40)
            WriteRegister(m_bus, kAddress, kIvfm, 0xA2);
        const uint32_t platform = PlatformId();
        const bool byte2bit4 = ((arg0 >> 16) & 0x10) != 0;
        const bool unset = arg13 == 0xFFFFFFFF && arg12 == 1;
        bool twoAmps = false;
        if (platform == 175)
            twoAmps = byte2bit4 || arg13 == 8 || unset;
        else if (platform == 172 || platform == 173)
            twoAmps = byte2bit4 || arg13 == 6 || arg13 == 10 || unset;
        if (twoAmps) {
            WriteRegister(m_bus, kAddress, kStatus, 0x62);
            CLogger::Print("LM3567:%s P1 Board Rev Detected, ILIM=2A\n", "Reset");
        }
    }
    StrobeNTCStatusGet();
    powerOn = true;
    return 0;
}

int CStrobeLM3567::Standby(bool enter) {
    if (enter)
        WriteRegister(m_bus, kAddress, kMode, kModeOff);
    StrobeLine(0);
    torchOn = false;
    groupOn[0] = groupOn[1] = false;
    return 0;
}

// As the first LED driver's: the reset sets up only a chip that reads its power-on value, and
// standby is entered only with nothing lit, so that a module's power-on at a stream's start or a
// recovery's restart leaves a torch or a flashlight the host lit alight.
int CStrobeLM3567::PowerOn() {
    Reset();
    powerOn = true;
    if (!torchOn && !groupOn[0] && !groupOn[1])
        Standby(true);
    return 0;
}

int CStrobeLM3567::PowerOff() {
    Standby(true);
    powerOn = false;
    torchOn = false;
    groupOn[0] = groupOn[1] = false;
    m_ivfmTrips = 0;
    return 0;
}

void CStrobeLM3567::ProgramTorch(uint16_t codes, uint8_t mode) {
    const uint32_t cool = codes >> 8;
    const uint32_t warm = codes & 0xFF;
    WriteRegister(m_bus, kAddress, kTorchCodes, cool << 24 | cool << 16 | warm << 8 | warm, 4);
    WriteRegister(m_bus, kAddress, kMode, uint32_t{mode} << 16 | 0xAA0F, 3);
}

void CStrobeLM3567::SetTorch(uint32_t pair) {
    if (!IsPowerOn()) {
        powerOn = true;
        UpdateStrobeOverrides();
    }
    const uint32_t i1 = CurrentOf(kLEDTorch, pair >> 8);
    const uint32_t i2 = CurrentOf(kLEDTorch, pair);
    uint16_t codes;
    uint8_t mode;
    if (m_torchLimit.limit == 100 * kOne && i1 + i2 == 50 && m_torchLimit.scale == kOne) {
        codes = static_cast<uint16_t>(pair);
        mode = kModeOff | kCool | kWarm;
    } else {
        const double f = Fixed(m_torchLimit.limit) / 100.0 * Fixed(m_torchLimit.scale);
        const double j1 = static_cast<uint32_t>(f * i1);
        const double j2 = static_cast<uint32_t>(f * i2);
        const uint32_t c1 = j1 < 0.525 ? 0 : TorchCode(j1);
        const uint32_t c2 = j2 < 0.525 ? 0 : TorchCode(j2);
        codes = static_cast<uint16_t>(c1 << 8 | c2);
        mode =
            static_cast<uint8_t>(kModeOff | (j1 >= 0.525 ? kCool : 0) | (j2 >= 0.525 ? kWarm : 0));
    }
    ProgramTorch(codes, mode);
    torchCodes = codes;
    torchOn = true;
    groupOn[0] = groupOn[1] = true;
    cPreMax = codes;
}

bool CStrobeLM3567::InternalFlashEnabled() {
    sExternalFlashParams external;
    GetExtFlashParams(&external);
    return external.internalEnable != 0;
}

void CStrobeLM3567::SetPreFlash(uint32_t pair) {
    powerOn = true;
    UpdateStrobeOverrides();
    StrobeLine(0x41);
    sExternalFlashParams external;
    GetExtFlashParams(&external);
    CLogger::Print("%s: L:%d, IntFlashEnable: 0x%x, Ext: 0x%x\n", "SetPreFlash", 1511,
                   external.internalEnable, external.externalEnable);
    if (external.internalEnable == 0)
        return;
    const uint32_t i1 = CurrentOf(kLEDTorch, pair >> 8);
    const uint32_t i2 = CurrentOf(kLEDTorch, pair);
    uint16_t codes;
    uint8_t mode;
    double j1;
    double j2;
    bool direct = false;
    if (m_preFlashOverride != 0) {
        j1 = (m_preFlashOverride >> 16) / 256.0;
        j2 = (m_preFlashOverride & 0xFFFF) / 256.0;
        direct = true;
    } else if (m_preFlashLimit.limit == 100 * kOne && i1 + i2 == 50 &&
               m_preFlashLimit.scale == kOne) {
        codes = static_cast<uint16_t>(pair);
        mode = kModeOff | kCool | kWarm;
        groupOn[0] = groupOn[1] = true;
        j1 = j2 = 0;
    } else {
        const double f = Fixed(m_preFlashLimit.limit) / 100.0 * Fixed(m_preFlashLimit.scale);
        j1 = static_cast<uint32_t>(f * i1);
        j2 = static_cast<uint32_t>(f * i2);
        direct = true;
    }
    if (direct) {
        const bool lit1 = j1 >= 0.525;
        const bool lit2 = j2 >= 0.525;
        codes = static_cast<uint16_t>((lit1 ? TorchCode(j1) : 0) << 8 | (lit2 ? TorchCode(j2) : 0));
        mode = static_cast<uint8_t>(kModeOff | (lit1 ? kCool : 0) | (lit2 ? kWarm : 0));
        groupOn[0] = lit1;
        groupOn[1] = lit2;
    }
    ProgramTorch(codes, mode);
    torchCodes = codes;
    torchOn = true;
    cPreMax = codes;
}

void CStrobeLM3567::SetStrobe(uint32_t pair) {
    constexpr uint32_t kKeepCodes = 0xFFFE;
    if (!InternalFlashEnabled())
        return;
    auto writeCodes = [&](uint32_t cool, uint32_t warm) {
        WriteRegister(m_bus, kAddress, kFlashCodes, cool << 8 | cool, 2);
        WriteRegister(m_bus, kAddress, kFlashCodes + 2, warm << 8 | warm, 2);
        cStrMax = warm | cool << 8;
    };
    if (m_mainFlashOverride != 0) {
        writeCodes(FlashCode((m_mainFlashOverride >> 16) / 256.0 * 1000),
                   FlashCode((m_mainFlashOverride & 0xFFFF) / 256.0 * 1000));
        return;
    }
    uint8_t mode = kModeOff;
    const bool keep = pair == kKeepCodes;
    double f = 1.0;
    if (!(m_mainFlashLimit.limit == kMainFlashReference && m_mainFlashLimit.scale == kOne))
        f = static_cast<double>(m_mainFlashLimit.limit) / kMainFlashReference *
            Fixed(m_mainFlashLimit.scale);
    // 16 bits of mA; a host scale past them asks more than the chip gives anyway.
    const auto scaled = [f](uint32_t mA) { return platform::SaturateCast<uint16_t>(f * mA); };
    const uint32_t cool = FlashCode(scaled(CurrentOf(kLEDMainFlash, pair >> 8)));
    const uint32_t warm = FlashCode(scaled(CurrentOf(kLEDMainFlash, pair)));
    if (!keep) {
        writeCodes(cool, warm);
        mode = kModeOff | kCool | kWarm;
    } else if (f != 1.0) {
        cStrMax = warm | cool << 8;
    }
    WriteRegister(m_bus, kAddress, kMode, mode);
    WriteRegister(m_bus, kAddress, kFlashDone, 0xFF);
}

void CStrobeLM3567::LEDTorchControl(uint32_t level) {
    if (level == 0) {
        Standby(true);
        groupOn[0] = groupOn[1] = false;
        torchLevel = 0;
        return;
    }
    // The torch runs its LEDs at 1.44 times the pair's currents.
    auto boosted = [&](uint32_t code) {
        const uint32_t mA = CurrentOf(kLEDTorch, code) * 144 / 100;
        return mA > 180 ? 0xFFu : TorchCode(mA);
    };
    const uint32_t pair = boosted(torchPair >> 8) << 8 | boosted(torchPair & 0xFF);
    if (level < 255) {
        const uint32_t scale = m_torchLimit.scale;
        m_torchLimit.scale = static_cast<uint32_t>(uint64_t{level} * 65536 / 255);
        SetTorch(pair);
        m_torchLimit.scale = scale;
    } else {
        SetTorch(pair);
    }
    torchLevel = static_cast<uint16_t>(level);
}

void CStrobeLM3567::LEDIndividualFlashlightControl(uint32_t levels) {
    UpdateStrobeOverrides();
    powerOn = true;
    const uint32_t a = levels >> 24;
    const uint32_t b = (levels >> 16) & 0xFF;
    const uint32_t c = (levels >> 8) & 0xFF;
    const uint32_t d = levels & 0xFF;
    const double budget = Fixed(m_flashlightLimit.limit);
    uint32_t divisor = 255;
    if (a + b + c + d >= 256) {
        CLogger::Print(
            "Total Individual LED Flashlight currents > 100%%.  Forcing reduction in "
            "overall torch current to compensate.\n");
        divisor = a + b + c + d;
    }
    auto current = [&](uint32_t level) { return static_cast<uint32_t>(budget * level / divisor); };
    auto code = [&](uint32_t mA) { return mA < 0.525 ? 0u : TorchCode(mA); };
    const uint32_t cool = code(current(a));
    const uint32_t warm = code(current(b));
    if (levels != 0)
        torchOn = true;
    // The cool group is lit when output 1 or output 3's level gives a current, the warm group
    // when output 2 or 4's does; the codes come from outputs 1 and 2 alone.
    const bool coolLit = current(a) > 0 || current(c) > 0;
    const bool warmLit = current(b) > 0 || current(d) > 0;
    groupOn[0] = coolLit;
    groupOn[1] = warmLit;
    const uint8_t mode =
        static_cast<uint8_t>(modeBase | (coolLit ? kCool : 0) | (warmLit ? kWarm : 0));
    const uint16_t codes = static_cast<uint16_t>(cool << 8 | warm);
    ProgramTorch(codes, mode);
    torchCodes = codes;
    StrobeNTCStatusGet();
}

void CStrobeLM3567::LEDTorchCurrentsGet(uint16_t* cool, uint16_t* warm) {
    uint32_t a = CurrentOf(kLEDTorch, torchCodes >> 8);
    uint32_t b = CurrentOf(kLEDTorch, torchCodes & 0xFF);
    a = a > 180 ? 180 : a;
    b = b > 180 ? 180 : b;
    if (!torchOn) {
        const bool any = groupOn[0] || groupOn[1];
        *cool = any ? static_cast<uint16_t>(a) : 0;
        *warm = any ? static_cast<uint16_t>(b) : 0;
    } else if (m_preFlashOverride == 0) {
        *cool = groupOn[0] ? static_cast<uint16_t>(2 * a) : 0;
        *warm = groupOn[1] ? static_cast<uint16_t>(2 * b) : 0;
    } else {
        *cool = static_cast<uint16_t>((m_preFlashOverride >> 16) / 128);
        *warm = static_cast<uint16_t>((m_preFlashOverride & 0xFFFF) / 128);
    }
}

uint32_t CStrobeLM3567::StrobeNTCStatusGet() {
    uint8_t f[3];
    ReadRegisters(m_bus, kAddress, kFlags, f, 3);
    if ((f[0] & 0x3F) != 0 || f[1] != 0 || (f[2] & 0x57) != 0) {
        if ((f[1] & 0x10) != 0)
            m_ivfmTrips++;
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", "drivers/STROBE/CStrobeLM3567", 462,
                           "Strobe Error: 0x%02X%02X%02X", f[0], f[1], f[2]);
        const char* n[16];
        for (int k = 0; k < 16; k++)
            n[k] = (f[kFlagNames[k].byte] & kFlagNames[k].bits) != 0 ? kFlagNames[k].name : "";
        CLogger::Print("Strobe Error: 0x%02X%02X%02X %s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s\n", f[0],
                       f[1], f[2], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9],
                       n[10], n[11], n[12], n[13], n[14], n[15]);
    }
    return f[2];
}

int CStrobeLM3567::LEDPreFlashCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0)
        m_preFlashLimit.limit = uint32_t{value} * 256;
    else
        m_preFlashLimit.scale = uint32_t{value} * 256;
    return value;
}

int CStrobeLM3567::LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0)
        m_mainFlashLimit = {uint32_t{value} * 256, kOne};
    else if (value >= 0x11)
        m_mainFlashLimit.scale = uint32_t{value} * 256;
    return value & 0xFF;
}

int CStrobeLM3567::LEDTorchCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0)
        m_torchLimit = {uint32_t{value} * 256, kOne};
    else
        m_torchLimit.scale = uint32_t{value} * 256;
    return value;
}

int CStrobeLM3567::LEDFlashlightCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0)
        m_flashlightLimit = {uint32_t{value} * 256, kOne};
    else
        m_flashlightLimit.scale = uint32_t{value} * 256;
    return value;
}

void CStrobeLM3567::ColorModeMixture(uint16_t value) {
    const double pre = Fixed(m_preFlashLimit.limit);
    const double main = Fixed(m_mainFlashLimit.limit) * 1000;
    colorModePre = TorchCode(pre * value / 200) | TorchCode(pre * (100 - value) / 200) << 8;
    colorModeStr = FlashCode(main * value / 200) | FlashCode(main * (100 - value) / 200) << 8;
}

void CStrobeLM3567::ColorModeTorchPair(uint16_t value) {
    colorModePre = value;
    const uint32_t i1 = CurrentOf(kLEDTorch, value >> 8);
    const uint32_t i2 = CurrentOf(kLEDTorch, value);
    const double r = i1 + i2 == 0 ? 0 : static_cast<double>(i1) / (i1 + i2);
    double f1 = static_cast<uint32_t>(r * 1248 + 0.5) - 7.325;
    double f2 = static_cast<uint32_t>((1 - r) * 1248 + 0.5) - 7.325;
    f1 = f1 < 0 ? 0 : f1;
    f2 = f2 < 0 ? 0 : f2;
    colorModeStr = (static_cast<uint32_t>(f2 / 7.8 + 0.5) & 0xFF) |
                   (static_cast<uint32_t>(f1 / 7.8 + 0.5) & 0xFF) << 8;
}

void CStrobeLM3567::ActivePairsChanged() {
    if (colorMode == 0)
        colorModePre = cPreMax;
    torchPair = cPreMax;
}
