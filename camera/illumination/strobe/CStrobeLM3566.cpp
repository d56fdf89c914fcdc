/*
 * Turns requested LED currents into register codes for one LM3566 chip or a pair and writes them
 * over I2C. IsAttached probes a bus and builds the driver, and the constructor finds the second
 * bus before Reset programs the thresholds. The torch, pre-flash and strobe calls take a pair of
 * codes, output 1 in the high byte and output 2 in the low, fit it to the stored limits and write
 * the codes before the enable byte that lights the LEDs. They share ivfmReg, the last torch codes
 * and the lit flags, which PowerOn, Standby and LEDTorchCurrentsGet rely on. A new limit takes
 * effect at the next such call.
 */
#include "camera/illumination/strobe/CStrobeLM3566.h"

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/illumination/strobe/data/led_tables.h"
#include "camera/illumination/strobe/strobe_board.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

// Registers.
constexpr uint8_t kEnable = 0x01;
constexpr uint8_t kIvfm = 0x02;
constexpr uint8_t kFlashCodes = 0x03;  // 0x03 output 1, 0x04 output 2
constexpr uint8_t kTorchCodes = 0x05;  // 0x05 output 1, 0x06 output 2
constexpr uint8_t kPlatform164 = 0x07;
constexpr uint8_t kNtcControl = 0x08;  // 0x08, then the NTC byte at 0x09
constexpr uint8_t kNtc = 0x09;
constexpr uint8_t kFlags = 0x0A;  // flags 1 and flags 2
constexpr uint8_t kRevision = 0x0C;

// Reset compares the enable register with this value to tell a chip that still needs its setup
// from one already programmed.
constexpr uint8_t kPoweredOnReset = 0x80;
constexpr uint8_t kIdle = 0x20;
constexpr uint8_t kFlashArm = 0xB0;
constexpr uint8_t kLed1 = 0x01;
constexpr uint8_t kLed2 = 0x02;

// SetStrobe uses the requested codes unscaled while the limit equals this number. It is no
// multiple of 256, so a limit set through LEDMainFlashCurrentLimitSet cannot equal it: 0xF3 * 256
// is 62208, and the scaled path runs from then on.
constexpr uint32_t kMainFlashReference = 62210;

// The step and offset of each scale (11.725 and 10.9, 1.4 and 0.977) are the same numbers
// FlashCode and TorchCode divide by. Change them together, or codes and currents no longer convert
// back and forth.
const sLEDFlashChip kChip = {
    .codeMask = 0x7F,
    .scale = {{11.725f, 10.9f, {93, 93}, 1100}, {1.4f, 0.977f, {127, 127}, 179}},
    .mainFlashReference = kMainFlashReference,
    .mode3Total = 1100,
    .warmFloorCap = 0.35f,
    .codesRounded = false,
    .currentsPerChipFixed = false,
    .minCCT = 3500,
    .maxCCT = 5000,
    .colorRows = 61,
    .colorTable = led_tables::kLM3566Color.data(),
    .lumaScale2 = 523,
    .lumaRows = 41,
    .lumaTable = led_tables::kLM3566Luma.data(),
};

// Byte 0 is the high byte of what FlagsRead returns, byte 1 the low one. A mask may cover several
// bits, and any one of them set selects the name.
struct sFlagName {
    int byte;
    uint8_t bits;
    const char* name;
};
// StrobeNTCStatusGet loops over exactly six entries and its log formats hold six %s, so all three
// change together. The leading spaces separate the names when several are joined.
constexpr sFlagName kFlagNames[] = {
    {0, 0x01, "StrobeTimeout"},  {0, 0x78, " LEDShort"},  {0, 0x80, " GSMTxFault"},
    {1, 0x18, " NTCOpen_Short"}, {1, 0x04, " IVFM_Trip"}, {1, 0x01, " ThermalFault"},
};

// True outside 80 to 83, where both the IVFM byte and the NTC byte carry bit 0x40.
bool OffPlatform80s(uint32_t platform) {
    return platform < 80 || platform > 83;
}

// Without a board the voltage reads 0, which the callers turn into defaults: NTC code 4, and an
// IVFM field of 6 by the wrap in IvfmFromBoard.
uint32_t Board32(uint32_t (CStrobeBoard::*get)() const) {
    CStrobeBoard* board = CStrobeLedFlash::Board();
    return board != nullptr ? (board->*get)() : 0;
}

}  // namespace

uint32_t CStrobeLM3566::TorchCode(float mA) {
    const float whole = static_cast<float>(static_cast<int32_t>(mA < 0 ? 0 : mA));
    if (whole > 179) {
        CLogger::Print("Requested Torch Current > 179mA, val= %.1f mA\n", double{whole});
        return 127;
    }
    if (whole < 1) {
        CLogger::Print("%s: inputmAmps: 0x%08x, value is < 1mA\n",
                       "LEDConvertCurrentToTorchRegister", static_cast<unsigned>(whole * 65536));
        return 0;
    }
    return static_cast<uint32_t>((whole - 0.977) / 1.4);
}

uint32_t CStrobeLM3566::FlashCode(double amperes) {
    if (amperes > 1.5) {
        CLogger::Print("Requested Strobe Curr (per driver)  > 1.5A, val= %f A\n", amperes);
        return 127;
    }
    if (amperes < 0.0109)
        return 0;
    return static_cast<uint32_t>((amperes - 0.0109) / 0.011725) & 0x7F;
}

// Bits 1 to 3 hold the threshold code, bit 0 the enable and bit 6 the platform flag. 500 mV,
// enabled, on platform 164 gives 3 * 2 + 1 + 0x40 = 0x47.
uint8_t CStrobeLM3566::GetTEMPRegSettingVal(uint32_t ntcMv, bool ntcEnable, uint32_t platform) {
    uint8_t code = 4;
    switch (ntcMv) {
    case 200:
        code = 0;
        break;
    case 300:
        code = 1;
        break;
    case 400:
        code = 2;
        break;
    case 500:
        code = 3;
        break;
    case 700:
        code = 5;
        break;
    case 800:
        code = 6;
        break;
    case 900:
        code = 7;
        break;
    // 600 mV lands here and so does any voltage not listed; there is no rounding to the nearest
    // step, so 550 mV also gets code 4.
    default:
        break;
    }
    return static_cast<uint8_t>(code * 2 + (ntcEnable ? 1 : 0) +
                                (OffPlatform80s(platform) ? 0x40 : 0));
}

// Returns a newly allocated driver, or nullptr when there is no bus, no answer at the address or a
// revision below 3.
CStrobeDriver* CStrobeLM3566::IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                         unsigned long index) {
    CStrobeBoard* board = Board();
    const uint32_t platform = PlatformId();
    CSMBusController* chosen = bus;
    if (board != nullptr) {
        const int32_t entry = board->StrobeBusNumberGet(index, I2C_FLASH_STROBE0);
        // On these platforms the board's table entry names the bus. If the entry is -1 or its bus
        // does not exist, the bus passed in stays chosen.
        const bool byEntry = (platform >= 80 && platform <= 83) ||
                             (platform >= 167 && platform <= 170) || platform == 175;
        if (platform == 175)
            CLogger::Print("CStrobeLM3566::IsAttached I2C_FLASH_STROBE0: %d\n", entry);
        if (byEntry && entry != -1 && board->StrobeBusGet(static_cast<size_t>(entry)) != nullptr)
            chosen = board->StrobeBusGet(static_cast<size_t>(entry));
        // This runs after the table lookup and replaces its choice, even with a null bus.
        if ((platform >= 160 && platform <= 162) || platform == 164 ||
            (platform >= 194 && platform <= 196))
            chosen = board->StrobeBusGet(3);
    }
    // Catches a null bus argument as well as a board without bus 3.
    if (chosen == nullptr)
        return nullptr;
    uint8_t revision = 0;
    const uint8_t reg = kRevision;
    if (chosen->Read(kAddress, &reg, 1, &revision, 1, 100) != 0) {
        // No chip at the address is no bus fault.
        chosen->ErrorCountAdjust(-1);
        return nullptr;
    }
    if (revision < 3) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CStrobeLM3566 Rev: %02x\n", revision);
        return nullptr;
    }
    CLogger::Print("CStrobeLM3566::IsAttached Rev: %02x\n", revision);
    return new CStrobeLM3566(name, parent, index, chosen);
}

CStrobeLM3566::CStrobeLM3566(const char* name, CObject* parent, unsigned long index,
                             CPeripheralBus* bus)
    : CStrobeLedFlash(name, parent, bus, kAddress, kChip), m_index(index) {
    LEDColorParamsConfig(kChip.minCCT, kChip.maxCCT, kChip.colorRows, kChip.colorTable);
    LEDLumaParamsConfig(kChip.lumaScale2, kChip.lumaRows, kChip.lumaTable);
    uint8_t revision;
    ReadRegisters(m_bus, kAddress, kRevision, &revision, 1);

    // Limits and scales are 16.16 fixed point, the pre-flash, torch and flashlight limits in mA.
    // The main flash limit is used only as a ratio to kMainFlashReference.
    m_preFlashLimit = {50 * kOne, kOne};
    m_mainFlashLimit = {kMainFlashReference, kOne};
    m_torchLimit = {50 * kOne, kOne};
    m_flashlightLimit = {100 * kOne, kOne};
    m_enableFlag = true;
    m_flashModeMask = true;
    m_overrides[0] = m_overrides[1] = 0;

    // strobe2Bus stays null when the board has no entry or no such bus, and that null is what each
    // later method tests to skip the second chip.
    if (CStrobeBoard* board = Board()) {
        const int32_t second = board->StrobeBusNumberGet(index, I2C_FLASH_STROBE1);
        if (second != -1)
            strobe2Bus = board->StrobeBusGet(static_cast<size_t>(second));
    }
    if (strobe2Bus == nullptr)
        KFX_ERROR("%s: second strobe module not found\n", Name());

    // strobe2Bus must be settled by now, since Reset programs the second chip through it. If Reset
    // did its setup it also set powerOn, which makes PowerOff write the idle mode.
    Reset();
    PowerOff();
    SetLEDType(eFlashLEDType::Default, 0);
    m_externalFlash.internalEnable = 1;
    m_externalFlash.externalEnable = 1;
}

void CStrobeLM3566::Info() const {
    CStrobeDriver::Info();
    CLogger::Print("  PowerOn = %s\n", powerOn ? "YES" : "NO");
}

void CStrobeLM3566::WriteBoth(uint8_t reg, uint32_t value, size_t length) {
    WriteRegister(m_bus, kAddress, reg, value, length);
    if (strobe2Bus != nullptr)
        WriteRegister(strobe2Bus, strobe2Address, reg, value, length);
}

uint8_t CStrobeLM3566::IvfmFromBoard() const {
    const uint32_t mv = Board32(&CStrobeBoard::StrobeIVFMVoltageGet);
    // The field in bits 3 to 5 is (mv / 100 + 6) modulo 8, so 2600 to 3399 mV map to 0 to 7 and
    // other voltages wrap. 2900 mV gives 29 + 6 = 35, field 3, so 0x18 | 0x01 = 0x19, or 0x59 with
    // the platform bit.
    return static_cast<uint8_t>((((mv / 100) * 8 + 48) & 0x38) | 0x01 |
                                (OffPlatform80s(PlatformId()) ? 0x40 : 0));
}

// Updates only the cached byte; the caller's register sequence writes it to the chips afterwards.
void CStrobeLM3566::IvfmRefresh(const char* operation) {
    const uint32_t override = IvfmOverride();
    if (override != 0) {
        // The mask 0xC7 clears bits 3 to 5 and keeps the rest of the byte. Only the low three bits
        // of the override count, so 8 acts as field 0 here, whereas Reset ignores values above 7.
        ivfmReg = static_cast<uint8_t>((ivfmReg & 0xC7) | ((override & 7) * 8));
        CLogger::Print("%s: IVFMThreshold Override: reg: 0x%x\n", operation, ivfmReg);
    } else {
        ivfmReg = IvfmFromBoard();
    }
}

// An override of 0 means none, and 1 or anything above 9 leaves the byte unchanged.
uint8_t CStrobeLM3566::NtcWithOverride(uint8_t ntc, bool log) const {
    const uint32_t n = NtcOverride();
    if (n >= 2 && n <= 9) {
        // The override counts in steps of 100 mV and lands on the codes of GetTEMPRegSettingVal: 2
        // gives 16 & 0x0E = 0, the code of 200 mV, and 9 gives 30 & 0x0E = 14, code 7 of 900 mV.
        // The enable and platform bits are kept.
        ntc = static_cast<uint8_t>((ntc & ~0x0E) | ((n * 2 + 12) & 0x0E));
        if (log)
            CLogger::Print("NTCThreshold Override: reg value: 0x%x\n", ntc);
    } else if (n != 0 && log) {
        CLogger::Print("NTCThreshold Override value must be between 2-9: %d\n",
                       static_cast<int>(n));
    }
    return ntc;
}

// Flags 1 goes to the high byte and flags 2 to the low one, the layout StrobeNTCStatusGet splits
// again.
uint16_t CStrobeLM3566::FlagsRead(CPeripheralBus* bus, uint16_t device) {
    uint8_t flags[2];
    ReadRegisters(bus, device, kFlags, flags, 2);
    return static_cast<uint16_t>(flags[0] << 8 | flags[1]);
}

int CStrobeLM3566::Reset() {
    uint8_t enable;
    // The early return also leaves powerOn and numDrivers as they were and reports 0 like a full
    // run. This lets PowerOn and LEDIndicatorContrl call Reset at any time without disturbing a
    // programmed chip.
    if (!ReadRegisters(m_bus, kAddress, kEnable, &enable, 1) || enable != kPoweredOnReset)
        return 0;
    FlagsRead(m_bus, kAddress);
    numDrivers = 1;
    ReadRegisters(m_bus, kAddress, kEnable, &enable, 1);
    // The thresholds are rewritten only while nothing is lit, because the sequence writes 0 to the
    // enable register first.
    if (!torchOn && (enable & (kLed1 | kLed2)) == 0) {
        WriteRegister(m_bus, kAddress, kEnable, 0x00);
        ivfmReg = IvfmFromBoard();
        const uint32_t override = IvfmOverride();
        if (override >= 1 && override <= 7) {
            ivfmReg = static_cast<uint8_t>((ivfmReg & 0xC7) | override << 3);
            CLogger::Print("IVFMThreshold Override: voltage value: %f V\n", override + 2.6);
        }
        // Enable 0 and the IVFM byte in one write.
        WriteRegister(m_bus, kAddress, kEnable, ivfmReg, 2);
        const uint32_t ntcMv = Board32(&CStrobeBoard::StrobeNTCVoltageGet);
        CLogger::Print("%s: ntcVoltage: %d mV\n", "Reset", static_cast<int>(ntcMv));
        ntcReg = NtcWithOverride(GetTEMPRegSettingVal(ntcMv, m_enableFlag, PlatformId()), true);
        // Two bytes in one write: 0x0E goes to register 0x08 and the NTC byte to 0x09.
        WriteRegister(m_bus, kAddress, kNtcControl, 0x0E00u + ntcReg, 2);
        // The idle mode goes in last, once both thresholds are set.
        WriteRegister(m_bus, kAddress, kEnable, kIdle);
        if (strobe2Bus != nullptr) {
            FlagsRead(strobe2Bus, strobe2Address);
            // CurrentMultiplier hands this count to the base class, so it becomes 2 only once the
            // second chip is being programmed too.
            numDrivers = 2;
            WriteRegister(strobe2Bus, strobe2Address, kEnable, ivfmReg, 2);
            WriteRegister(strobe2Bus, strobe2Address, kNtcControl, 0x0E00u + ntcReg, 2);
            WriteRegister(strobe2Bus, strobe2Address, kEnable, kIdle);
        }
    }
    powerOn = true;
    StrobeNTCStatusGet();
    if (PlatformId() == 164)
        WriteBoth(kPlatform164, 0x0D);
    return 0;
}

// With enter false the enable register is left alone, but the lit flags are still cleared. powerOn
// is unchanged in both cases.
int CStrobeLM3566::Standby(bool enter) {
    if (enter)
        WriteBoth(kEnable, kIdle);
    // Undoes the 0x41 that SetPreFlash puts on the line on this platform.
    if (PlatformId() == 174 && Board() != nullptr)
        Board()->StrobeLineSet(0);
    torchOn = false;
    for (bool& on : flashlightOn)
        on = false;
    return 0;
}

// The reset does nothing unless the chip reads its power-on value, so a chip powered again outside
// the driver is set up whatever the driver last knew of it. Standby is entered only with nothing
// lit: a module's power-on at a stream's start, or at a recovery's restart, leaves a torch or a
// flashlight the host lit alight.
int CStrobeLM3566::PowerOn() {
    // Set here because Reset returns before setting it when the chip is already programmed.
    powerOn = true;
    Reset();
    bool lit = torchOn;
    for (const bool on : flashlightOn)
        lit = lit || on;
    if (!lit)
        Standby(true);
    return 0;
}

int CStrobeLM3566::PowerOff() {
    // A repeated call writes nothing to the chips; the lit flags below are cleared either way.
    if (powerOn) {
        Standby(true);
        powerOn = false;
    }
    torchOn = false;
    for (bool& on : flashlightOn)
        on = false;
    return 0;
}

// The codes are written before the mode byte, so an LED that was dark comes on at its new current.
// The NTC register is held at 0 while the mode changes and gets its real value last, with a 1 in
// between for the second chip or a pre-flash.
void CStrobeLM3566::WriteTorchRegisters(CPeripheralBus* bus, uint16_t device, uint16_t pair,
                                        uint8_t mode, uint8_t ntc, bool second, bool preFlash) {
    WriteRegister(bus, device, kTorchCodes, pair, 2);
    WriteRegister(bus, device, kNtc, 0);
    WriteRegister(bus, device, kIvfm, ivfmReg);
    WriteRegister(bus, device, kEnable, mode);
    if (second || preFlash)
        WriteRegister(bus, device, kNtc, 1);
    WriteRegister(bus, device, kNtc, ntc);
}

// The pair sets the ratio between the two LEDs, while the torch limit sets their total current.
void CStrobeLM3566::SetTorch(uint32_t pair) {
    powerOn = true;
    IvfmRefresh("SetTorch");
    const uint32_t ntcMv = Board32(&CStrobeBoard::StrobeNTCVoltageGet);
    const uint32_t i1 = CurrentOf(kLEDTorch, pair >> 8);
    const uint32_t i2 = CurrentOf(kLEDTorch, pair);
    uint16_t codes;
    uint8_t leds;
    // With the default 50 mA limit and a pair that already adds up to it, the codes go out as
    // given and skip the rounding of a conversion to mA and back.
    if (m_torchLimit.limit == 50 * kOne && i1 + i2 == 50 && m_torchLimit.scale == kOne) {
        const uint32_t high = (pair >> 8) & 0xFF;
        // The high code is clamped and the low one masked, so 0x85 becomes 127 in the high byte
        // but 5 in the low.
        codes = static_cast<uint16_t>((high > 127 ? 127 : high) << 8 | (pair & 0x7F));
        // A current of 0 or 1 mA counts as unlit.
        leds = i2 < 2 ? kLed1 : i1 > 1 ? kLed1 | kLed2 : kLed2;
    } else {
        // The sum of the two currents becomes the limit times the scale; their ratio stays.
        const double f = Fixed(m_torchLimit.limit) * Fixed(m_torchLimit.scale) / (i1 + i2);
        // For currents of 30 and 20 mA with a 50 mA limit at scale 0.5, f is 0.5, which gives 15
        // and 10 mA and codes 10 and 6.
        const uint32_t j1 = static_cast<uint32_t>(f * i1);
        const uint32_t j2 = static_cast<uint32_t>(f * i2);
        codes = static_cast<uint16_t>(TorchCode(static_cast<float>(j1)) << 8 |
                                      TorchCode(static_cast<float>(j2)));
        leds = j2 == 0 && j1 != 0 ? kLed1 : j1 == 0 && j2 != 0 ? kLed2 : kLed1 | kLed2;
    }
    const uint8_t ntc = GetTEMPRegSettingVal(ntcMv, m_enableFlag, PlatformId());
    WriteTorchRegisters(m_bus, kAddress, codes, TorchMode(leds), ntc, false, false);
    if (strobe2Bus != nullptr)
        WriteTorchRegisters(strobe2Bus, strobe2Address, codes, TorchMode(leds), ntc, true, false);
    torchOn = true;
    // LEDTorchCurrentsGet reports an output only if one of its flags is set, so a torch on both
    // outputs sets all four.
    for (bool& on : flashlightOn)
        on = true;
    torchCodes1 = codes;
    if (strobe2Bus != nullptr)
        torchCodes2 = codes;
    // LEDTorchControl feeds this pair back into SetTorch. It may already be dimmed, but SetTorch
    // rescales the sum to the limit, so only the ratio matters, apart from rounding.
    cPreMax = codes;
}

void CStrobeLM3566::SetPreFlash(uint32_t pair) {
    powerOn = true;
    IvfmRefresh("SetPreFlash");
    const uint32_t ntcMv = Board32(&CStrobeBoard::StrobeNTCVoltageGet);
    uint16_t codes;
    uint8_t leds;
    if (m_preFlashOverride != 0) {
        // Each half of the override is a current in mA with 8 fraction bits: 0x1900 is 25 mA,
        // which gives 24.023 / 1.4 = 17.2, so code 17. The override bypasses both the pair and the
        // pre-flash limit.
        const float mA1 = (m_preFlashOverride >> 16) / 256.0f;
        const float mA2 = (m_preFlashOverride & 0xFFFF) / 256.0f;
        const uint32_t c1 = mA1 < 1     ? 0
                            : mA1 > 179 ? 127
                                        : static_cast<uint32_t>((mA1 - 0.977) / 1.4);
        const uint32_t c2 = mA2 < 1     ? 0
                            : mA2 > 179 ? 127
                                        : static_cast<uint32_t>((mA2 - 0.977) / 1.4);
        codes = static_cast<uint16_t>(c1 << 8 | c2);
        const bool off1 = mA1 < 1;
        const bool off2 = mA2 < 1;
        // If both halves are below 1 mA, the first test wins and LED 2 is selected.
        leds = off1 ? kLed2 : off2 ? kLed1 : kLed1 | kLed2;
    } else {
        const uint32_t i1 = CurrentOf(kLEDTorch, pair >> 8);
        const uint32_t i2 = CurrentOf(kLEDTorch, pair);
        // Same shortcut as in SetTorch, tested against the pre-flash limit.
        if (m_preFlashLimit.limit == 50 * kOne && i1 + i2 == 50 && m_preFlashLimit.scale == kOne) {
            const uint32_t high = (pair >> 8) & 0xFF;
            codes = static_cast<uint16_t>((high > 127 ? 127 : high) << 8 | (pair & 0x7F));
            leds = i2 < 2 ? kLed1 : i1 > 1 ? kLed1 | kLed2 : kLed2;
        } else {
            const double f =
                Fixed(m_preFlashLimit.limit) * Fixed(m_preFlashLimit.scale) / (i1 + i2);
            const uint32_t j1 = static_cast<uint32_t>(f * i1);
            const uint32_t j2 = static_cast<uint32_t>(f * i2);
            codes = static_cast<uint16_t>(TorchCode(static_cast<float>(j1)) << 8 |
                                          TorchCode(static_cast<float>(j2)));
            leds = j2 == 0 ? kLed1 : j1 == 0 ? kLed2 : kLed1 | kLed2;
        }
    }
    const uint8_t ntc =
        NtcWithOverride(GetTEMPRegSettingVal(ntcMv, m_enableFlag, PlatformId()), true);
    WriteTorchRegisters(m_bus, kAddress, codes, TorchMode(leds), ntc, false, true);
    if (strobe2Bus != nullptr)
        WriteTorchRegisters(strobe2Bus, strobe2Address, codes, TorchMode(leds), ntc, true, true);
    if (PlatformId() == 174 && Board() != nullptr)
        Board()->StrobeLineSet(0x41);
    torchOn = true;
    torchCodes1 = codes;
    if (strobe2Bus != nullptr)
        torchCodes2 = codes;
    cPreMax = codes;
}

void CStrobeLM3566::SetStrobe(uint32_t pair) {
    // This pair tells SetStrobe to leave the flash codes in the chip as they are and rewrite only
    // the mode and IVFM registers. An override turns the code write back on.
    constexpr uint32_t kKeepCodes = 0xFFFE;
    if (PlatformId() == 164)
        WriteBoth(kPlatform164, 0x0D);
    bool writeCodes = pair != kKeepCodes;
    uint16_t codes;
    uint8_t leds;
    if (m_mainFlashOverride != 0) {
        // Unlike the pre-flash override, the halves are in amperes with 8 fraction bits: 0x0080 is
        // 0.5 A, which gives code 41.
        const double a1 = (m_mainFlashOverride >> 16) / 256.0;
        const double a2 = (m_mainFlashOverride & 0xFFFF) / 256.0;
        const uint32_t c1 = FlashCode(a1);
        const uint32_t c2 = FlashCode(a2);
        codes = static_cast<uint16_t>(c1 << 8 | c2);
        writeCodes = true;
        leds = c1 == 0 ? kLed2 : c2 == 0 ? kLed1 : kLed1 | kLed2;
    } else if (m_mainFlashLimit.limit == kMainFlashReference && m_mainFlashLimit.scale == kOne) {
        // Keeps the 7 code bits of each byte. Both LEDs are enabled on this path whatever their
        // codes are.
        codes = static_cast<uint16_t>(pair & 0x7F7F);
        leds = kLed1 | kLed2;
    } else {
        // With the default limit and a scale of 0.5, f is 0.5, so an LED at 800 mA is asked for
        // 400 mA and gets code 33.
        const double f = static_cast<double>(m_mainFlashLimit.limit) / kMainFlashReference *
                         Fixed(m_mainFlashLimit.scale);
        uint32_t c[2];
        for (int led = 0; led < 2; led++) {
            const uint32_t mA = CurrentOf(kLEDMainFlash, led == 0 ? pair >> 8 : pair);
            // 16 bits of mA; a host scale past them asks more than the chip gives anyway.
            const uint16_t scaled = platform::SaturateCast<uint16_t>(f * mA);
            // Truncated to 1/65536 A as the chip's 16.16 arithmetic does.
            const double amperes = static_cast<uint32_t>(scaled / 1000.0 * 65536.0) / 65536.0;
            c[led] = FlashCode(amperes);
        }
        codes = static_cast<uint16_t>(c[0] << 8 | c[1]);
        // An LED asked for 1113 mA or more fires alone.
        leds = c[0] >= 94 ? kLed1 : c[1] >= 94 ? kLed2 : kLed1 | kLed2;
    }
    // Both LEDs with the enable flag set give 0xB3, and the mask below drops the top bit to leave
    // 0x33.
    uint8_t mode = static_cast<uint8_t>((m_enableFlag ? 0xB0 : 0xA0) | leds);
    if (m_flashModeMask)
        mode &= 0x33;
    auto program = [&](CPeripheralBus* bus, uint16_t device) {
        if (writeCodes)
            WriteRegister(bus, device, kFlashCodes, codes, 2);
        // The arm value carries no LED bits, so the LEDs are selected only by the mode write that
        // follows it.
        WriteRegister(bus, device, kEnable, kFlashArm);
        WriteRegister(bus, device, kEnable, mode);
        // This is the byte cached by the last Reset, SetTorch or SetPreFlash; SetStrobe does not
        // refresh it.
        WriteRegister(bus, device, kIvfm, ivfmReg);
    };
    program(m_bus, kAddress);
    if (strobe2Bus != nullptr)
        program(strobe2Bus, strobe2Address);
    if (m_mainFlashOverride != 0) {
        CLogger::Print("LM3566 Main Flash Override (per driver), cool: %.3f A, warm: %.3f A\n",
                       (m_mainFlashOverride >> 16) / 256.0, (m_mainFlashOverride & 0xFFFF) / 256.0);
    }
}

void CStrobeLM3566::LEDTorchControl(uint32_t level) {
    StrobeNTCStatusGet();
    if (level == 0) {
        Standby(true);
        for (bool& on : flashlightOn)
            on = false;
    } else if (level < 255) {
        const uint32_t scale = m_torchLimit.scale;
        // The level replaces the host's scale for this one call: 128 gives 128 * 65536 / 255 =
        // 32896, about 0.502. The old scale is put back afterwards, so repeated calls do not
        // compound.
        m_torchLimit.scale = static_cast<uint32_t>(uint64_t{level} * 65536 / 255);
        SetTorch(cPreMax);
        m_torchLimit.scale = scale;
    } else {
        SetTorch(cPreMax);
    }
    torchLevel = static_cast<uint16_t>(level);
}

void CStrobeLM3566::LEDIndividualFlashlightControl(uint32_t levels) {
    const uint32_t status = StrobeNTCStatusGet();
    CLogger::Print("torchIndv levels 0x%08x maxFlashlightCurrent %d mA, NTC status %d\n", levels,
                   static_cast<int>(m_flashlightLimit.limit >> 16), static_cast<int>(status));
    powerOn = true;
    // From the top byte down: outputs 1 and 2 of the first chip, then outputs 1 and 2 of the
    // second.
    const uint32_t level[4] = {levels >> 24, (levels >> 16) & 0xFF, (levels >> 8) & 0xFF,
                               levels & 0xFF};
    // All four LEDs share twice the flashlight limit, 200 mA by default. One level of 128 alone
    // gets 200 * 128 / 255 = 100 mA, code 70.
    const double budget = 2 * Fixed(m_flashlightLimit.limit);
    uint32_t divisor = 255;
    const uint32_t sum = level[0] + level[1] + level[2] + level[3];
    if (sum >= 256) {
        CLogger::Print(
            "Total Individual LED Flashlight currents > 100%%.  Forcing reduction in "
            "overall torch current to compensate.\n");
        // Dividing by the sum keeps the total at the budget and the ratios intact: four levels of
        // 64 add up to 256, so each LED gets 200 * 64 / 256 = 50 mA, code 35.
        divisor = sum;
    }
    uint32_t code[4];
    for (int k = 0; k < 4; k++) {
        code[k] = TorchCode(static_cast<float>(budget * level[k] / divisor));
        // The flag follows the requested level and not the code, since a small level can round
        // down to code 0 and still be lit.
        flashlightOn[k] = level[k] != 0;
    }
    if (sum != 0)
        torchOn = true;
    const uint8_t ntc = GetTEMPRegSettingVal(Board32(&CStrobeBoard::StrobeNTCVoltageGet),
                                             m_enableFlag, PlatformId());
    // Writes one chip's half of the levels, with the mode byte last so the LEDs switch on with
    // codes and NTC byte in place. The returned pair is kept for LEDTorchCurrentsGet.
    auto program = [&](CPeripheralBus* bus, uint16_t device, int first) {
        const uint16_t pair = static_cast<uint16_t>(code[first] << 8 | code[first + 1]);
        const uint8_t mode = TorchMode(static_cast<uint8_t>((level[first] != 0 ? kLed1 : 0) |
                                                            (level[first + 1] != 0 ? kLed2 : 0)));
        WriteRegister(bus, device, kNtc, 0);
        WriteRegister(bus, device, kTorchCodes, pair, 2);
        WriteRegister(bus, device, kNtc, 1);
        WriteRegister(bus, device, kNtc, ntc);
        WriteRegister(bus, device, kEnable, mode);
        return pair;
    };
    torchCodes1 = program(m_bus, kAddress, 0);
    if (strobe2Bus != nullptr)
        torchCodes2 = program(strobe2Bus, strobe2Address, 2);
}

void CStrobeLM3566::LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) {
    const uint32_t a1 = CurrentOf(kLEDTorch, torchCodes1 >> 8);
    const uint32_t b1 = CurrentOf(kLEDTorch, torchCodes1);
    const uint32_t a2 = CurrentOf(kLEDTorch, torchCodes2 >> 8);
    const uint32_t b2 = CurrentOf(kLEDTorch, torchCodes2);
    const bool two = strobe2Bus != nullptr;
    // Adds the two chips per output and caps the sum at 358 mA, twice the 179 mA one output can
    // give.
    auto sums = [&](uint32_t* s1, uint32_t* s2) {
        *s1 = two ? (a1 + a2 > 358 ? 358 : a1 + a2) : a1;
        *s2 = two ? (b1 + b2 > 358 ? 358 : b1 + b2) : b1;
    };
    uint32_t s1;
    uint32_t s2;
    if (!torchOn) {
        const bool any = flashlightOn[0] || flashlightOn[1] || flashlightOn[2] || flashlightOn[3];
        sums(&s1, &s2);
        *led1 = any ? static_cast<uint16_t>(s1) : 0;
        *led2 = any ? static_cast<uint16_t>(s2) : 0;
    } else if (m_preFlashOverride != 0) {
        // The override has 8 fraction bits, so a shift of 8 gives whole mA and a shift of 7
        // doubles it for two chips: 0x1900 reads as 25 or 50 mA.
        const uint32_t shift = two ? 7 : 8;
        *led1 = static_cast<uint16_t>((m_preFlashOverride >> 16) >> shift);
        *led2 = static_cast<uint16_t>((m_preFlashOverride & 0xFFFF) >> shift);
    } else {
        // Flags 0 and 2 belong to output 1 of the two chips, flags 1 and 3 to output 2. The check
        // on the total only logs and does not lower the result.
        sums(&s1, &s2);
        if (s1 + s2 >= 358)
            CLogger::Print("Max current of %d mA per driver exceeded.\n", 179);
        *led1 = flashlightOn[0] || flashlightOn[2] ? static_cast<uint16_t>(s1) : 0;
        *led2 = flashlightOn[1] || flashlightOn[3] ? static_cast<uint16_t>(s2) : 0;
    }
}

// Logs the flags of each chip that has any set and returns flags 2 of both chips ORed, so a fault
// on either one shows. Flags 1 appears in the log alone: bytes 0x01 and 0x04 print "StrobeTimeout
// IVFM_Trip" and return 0x04.
uint32_t CStrobeLM3566::StrobeNTCStatusGet() {
    struct sReport {
        const char* error;
        const char* log;
        unsigned line;
    };
    static constexpr sReport kFirst{"Strobe Error: 0x%02X%02x\n",
                                    "Strobe Error: 0x%02X%02X %s%s%s%s%s%s\n", 480};
    static constexpr sReport kSecond{"Strobe2 Error: 0x%02X%02x\n",
                                     "Strobe2 Error: 0x%02X%02X %s%s%s%s%s%s\n", 495};
    auto report = [&](CPeripheralBus* bus, uint16_t device, const sReport& r) {
        const uint16_t flags = FlagsRead(bus, device);
        const uint8_t f[2] = {static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
        if (flags != 0) {
            if (DbgLevelGet() >= 10)
                CLogger::Error("ERR: ", "drivers/STROBE/CStrobeLM3566", r.line, r.error, f[0],
                               f[1]);
            const char* names[6];
            for (int k = 0; k < 6; k++)
                names[k] =
                    (f[kFlagNames[k].byte] & kFlagNames[k].bits) != 0 ? kFlagNames[k].name : "";
            CLogger::Print(r.log, f[0], f[1], names[0], names[1], names[2], names[3], names[4],
                           names[5]);
        }
        return f[1];
    };
    uint8_t status = report(m_bus, kAddress, kFirst);
    if (strobe2Bus != nullptr)
        status |= report(strobe2Bus, strobe2Address, kSecond);
    return status;
}

// A which of 0 sets the limit in mA with 8 fraction bits, so 0x3200 is 50 mA; any other value sets
// the scale, where 0x100 is 1.0. Values above the preset are logged but still stored. The scale
// survives a new limit here, unlike in the other three setters.
int CStrobeLM3566::LEDPreFlashCurrentLimitSet(uint16_t which, uint16_t value) {
    if (which == 0) {
        if (value > 0x3200)
            CLogger::Print("LEDPreFlashCurrentLimitSet: Exceeding preset Max: 0x%x\n", value);
        m_preFlashLimit.limit = uint32_t{value} * 256;
    } else {
        if (value > 0x100)
            CLogger::Print("LEDPreFlashCurrentLimitSet: Exceeding preset 100%%: 0x%x\n", value);
        m_preFlashLimit.scale = uint32_t{value} * 256;
    }
    return value;
}

int CStrobeLM3566::LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value) {
    const char* op = "LEDMainFlashCurrentLimitSet";
    if (which == 0) {
        if (value > 0xF3)
            CLogger::Print("%s: Exceeding preset Max: 0x%x\n", op, value);
        m_mainFlashLimit.limit = uint32_t{value} * 256;
        // A new limit puts the scale back to 1, so a host that wants both has to send the limit
        // first.
        m_mainFlashLimit.scale = kOne;
    } else if (value < 0x11) {
        CLogger::Print("%s: level too low: 0x%04x, ignoring value.\n", op, value);
    } else {
        if (value > 0x100)
            CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", op, value);
        m_mainFlashLimit.scale = uint32_t{value} * 256;
    }
    // Only the low byte is returned, also for an ignored level; 0x100 comes back as 0.
    return value & 0xFF;
}

int CStrobeLM3566::LEDTorchCurrentLimitSet(uint16_t which, uint16_t value) {
    const char* op = "LEDTorchCurrentLimitSet";
    if (which == 0) {
        if (value > 0x3200)
            CLogger::Print("%s: Exceeding preset Max: 0x%x\n", op, value);
        // Replaces limit and scale together, so an earlier scale is lost.
        m_torchLimit = {uint32_t{value} * 256, kOne};
    } else {
        if (value > 0x100)
            CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", op, value);
        m_torchLimit.scale = uint32_t{value} * 256;
    }
    return value;
}

int CStrobeLM3566::LEDFlashlightCurrentLimitSet(uint16_t which, uint16_t value) {
    const char* op = "LEDFlashlightCurrentLimitSet";
    if (which == 0) {
        if (value > 0x6400)
            CLogger::Print("%s: Exceeding preset Max: 0x%x\n", op, value);
        // 0x6400 stands for 100 mA, and as with the torch a new limit resets the scale.
        m_flashlightLimit = {uint32_t{value} * 256, kOne};
    } else {
        if (value > 0x100)
            CLogger::Print("%s: Exceeding preset 100%%: 0x%x\n", op, value);
        m_flashlightLimit.scale = uint32_t{value} * 256;
    }
    return value;
}

// The value is the percentage for output 2, and output 1 gets the rest. It must lie within 0 to
// 100, since a negative remainder has no valid unsigned conversion. 25 gives torch codes 95 and 31
// (0x5F1F) and flash codes 70 and 23 (0x4617).
void CStrobeLM3566::ColorModeMixture(uint16_t value) {
    constexpr double kTorchFull = 127.65928571428572;  // the torch code of 179.7 mA, plus 0.5
    constexpr double kFlashFull = 93.38699360341151;   // the flash code of 1100 mA, plus 0.5
    colorModePre = static_cast<uint32_t>(value * kTorchFull / 100) |
                   static_cast<uint32_t>((100 - value) * kTorchFull / 100) << 8;
    colorModeStr = static_cast<uint32_t>(value * kFlashFull / 100) |
                   static_cast<uint32_t>((100 - value) * kFlashFull / 100) << 8;
}

// Keeps the torch pair as given and derives a flash pair with the same current ratio and a total
// of 1100 mA. Torch currents of 30 and 20 mA become 660 and 440 mA, which round to codes 55 and
// 37, or 0x3725.
void CStrobeLM3566::ColorModeTorchPair(uint16_t value) {
    colorModePre = value;
    const uint32_t i1 = CurrentOf(kLEDTorch, value >> 8);
    const uint32_t i2 = CurrentOf(kLEDTorch, value);
    const double k = 1100.0 / (i1 + i2);
    double f1 = static_cast<uint32_t>(k * i1 + 0.5) - 10.9;
    double f2 = static_cast<uint32_t>(k * i2 + 0.5) - 10.9;
    // An LED whose share is below the 10.9 mA offset would go negative, which cannot be converted
    // to unsigned; clamping gives it code 0.
    f1 = f1 < 0 ? 0 : f1;
    f2 = f2 < 0 ? 0 : f2;
    colorModeStr =
        static_cast<uint32_t>(f2 / 11.725 + 0.5) | static_cast<uint32_t>(f1 / 11.725 + 0.5) << 8;
}

// The color mode pairs keep their previous values; the call does no more than log, and only from
// debug level 20 up.
void CStrobeLM3566::ColorModeUnknown(uint8_t mode) {
    if (DbgLevelGet() >= 20)
        CLogger::Error("WRN: ", "drivers/STROBE/CStrobeLM3566", 1087, "Unknown ColorMode: %d\n",
                       mode);
}
