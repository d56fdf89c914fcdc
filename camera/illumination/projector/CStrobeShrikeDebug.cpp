// The projector driver's continuity check, OTP restore, register dumps and debug commands.

#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {
constexpr uint8_t kDeviceState = 0x07;
constexpr uint8_t kPulseCounts = 0x12;
constexpr uint8_t kOtpAccess = 0x24;
constexpr uint8_t kStandbyRelease = 0x2E;
constexpr uint8_t kOutputSelectAB = 0x49;
constexpr uint8_t kTestModeKey = 0xBC;
constexpr uint8_t kTrimAccess = 0xBF;
constexpr uint32_t kShortTimeout = 2;
constexpr uint16_t kWait = 0x100;  // a 1 ms wait in the trim script

struct Trim {
    uint16_t reg;  // kWait for a wait; 0xBC takes the board's key
    uint8_t value;
};
constexpr Trim kTrimScript[] = {
    {0xBC, 0},    {0xBF, 0x01}, {0xE0, 0x00}, {0xE2, 0x04}, {0xE3, 0xAA}, {0xE4, 0x00},
    {0xE5, 0x00}, {0xE6, 0x40}, {0xE7, 0x1C}, {0xE8, 0x13}, {0xE9, 0x1C}, {0xEA, 0x2D},
    {kWait, 1},   {0xEB, 0x02}, {0xEC, 0xAE}, {0xED, 0x3C}, {0xEE, 0x29}, {0xEF, 0xFF},
    {0xF0, 0x2C}, {0xF1, 0x1E}, {0xF2, 0x67}, {0xF3, 0x20}, {0xF4, 0x40}, {0xF5, 0x60},
    {0xF6, 0xA8}, {kWait, 1},   {0xF7, 0x61}, {0xF8, 0x96}, {0xF9, 0x00}, {0xFA, 0x00},
    {0xFB, 0x80}, {0xFC, 0x75}, {0xFD, 0xED}, {0xFE, 0x0D}, {0xFF, 0xF0}, {0xCA, 0xF0},
    {0xCB, 0x77}, {0xCC, 0xFA}, {kWait, 1},   {0xCD, 0x1B}, {0xD0, 0x60}, {0xD1, 0xC2},
    {0xD2, 0x5F}, {0xD3, 0x89}, {0xD4, 0xA5}, {0xD5, 0x1D}, {0xD6, 0x72}, {0xD7, 0xC2},
    {kWait, 1},
};

constexpr uint32_t kStatusList[] = {0x07, 0x1C, 0x1D, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x2E, 0x100};
constexpr uint32_t kContextList[] = {0x2E, 0x49, 0x4B, 0x4C, 0x4D, 0x48, 0xE0, 0xE1, 0x54, 0x100};
constexpr uint32_t kConfigList[] = {0x28, 0x6B, 0x29, 0x2A, 0x31, 0x5F, 0x60, 0x46,
                                    0x47, 0x85, 0x86, 0x87, 0x88, 0x89, 0xBC, 0x100};
}  // namespace

void CStrobeShrike::ContinuityCheck(bool read) {
    OneByteUpdateQueue(kStandbyRelease, 0);
    OneByteUpdateQueue(0x46, static_cast<uint8_t>(driveValue));
    OneByteUpdateQueue(0x5F, m_idleVoltageCode);
    OneByteUpdateQueue(0x60, m_idleVoltageCode);
    OneByteUpdateQueue(0x54, 1);
    OneByteUpdateQueue(kOutputSelectAB, 1);
    OneByteUpdateQueue(0x4B, 0);
    kfx::os::TaskDelay(1);
    OneByteUpdateQueue(kStandbyRelease, 0x69);
    kfx::os::TaskDelay(50);
    if (read) {
        uint8_t latch = 0;
        uint8_t state = 0;
        Read(0x7C, &latch, 1, kShortTimeout);
        Read(0x1E, &state, 1, kShortTimeout);
        CLogger::Print("SHRIKE - %s: Int %02x, State %02x\n", "ContinuityCheck", latch, state);
    } else {
        CLogger::Print("SHRIKE - %s\n", "ContinuityCheck");
    }
    OneByteUpdateQueue(kStandbyRelease, 0);
    OneByteUpdateQueue(kOutputSelectAB, 0);
    kfx::os::TaskDelay(1);
}

void CStrobeShrike::SetDebugEntry(uint32_t n) {
    CLogger::Print("B0 %s\n", "SetDebugEntry");
    if (n == 0 || m_bus == nullptr)
        return;
    OneByteUpdateQueue(kTestModeKey, m_settings.testModeKey);
    OneByteUpdateQueue(kOtpAccess, 1);
    // Chunks of four registers, the test-mode key's 0xBC..0xBE as three, 0xBF left alone.
    for (uint32_t reg = 0xB0; reg <= 0xFC;) {
        const size_t length = reg == 0xBC ? 3 : 4;
        const uint8_t address = static_cast<uint8_t>(reg);
        m_bus->EnqueueWrite(kAddress, &address, 1, m_otp + (reg - 0xB0), length,
                            CIOController::kWaitForever);
        m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
        kfx::os::TaskDelay(1);
        reg += 4;
    }
    OneByteUpdateQueue(kOtpAccess, 0);
    m_debugEntry = n;
}

void CStrobeShrike::RegDump(const char* title, const uint32_t* list) {
    CLogger::Print("B0 %s\n", "RegDump");
    if (title != nullptr)
        CLogger::Print("SHRIKE B0 - %s\n", title);
    const auto read = [&](uint8_t reg, uint8_t* out, size_t length) {
        if ((m_flags & kSequence) != 0)
            kfx::os::TaskDelay(3);
        if (Read(reg, out, length, kShortTimeout) != 0)
            std::memset(out, 0xFF, length);
    };
    if (list != nullptr) {
        for (; *list < 0x100; list++) {
            uint8_t value = 0;
            read(static_cast<uint8_t>(*list), &value, 1);
            CLogger::Print("SHRIKE -  %02x: %02x\n", static_cast<unsigned>(*list), value);
        }
        return;
    }
    for (unsigned block = 0; block < 0x100; block += 0x20) {
        uint8_t r[0x20];
        std::memset(r, 0xFF, sizeof(r));
        if (block == 0x60) {
            read(0x60, r, 0x1B);
            read(0x7C, r + 0x1C, 1);
            read(0x7E, r + 0x1E, 2);
        } else if (block == 0x80) {
            read(0x80, r, 1);
            read(0x82, r + 2, 1);
            read(0x84, r + 4, 0x1C);
        } else {
            read(static_cast<uint8_t>(block), r, sizeof(r));
        }
        for (unsigned i = 0; i < 0x20; i += 4)
            CLogger::Print("SHRIKE -  %02x: %02x %02x %02x %02x\n", block + i, r[i], r[i + 1],
                           r[i + 2], r[i + 3]);
    }
    GetOTPVersion();
    CLogger::Print("\nSHRIKE B0 OTP:\n");
    for (unsigned i = 0; i < sizeof(m_otp); i += 4)
        CLogger::Print("SHRIKE -  %02x: %02x %02x %02x %02x\n", 0xB0 + i, m_otp[i], m_otp[i + 1],
                       m_otp[i + 2], m_otp[i + 3]);
}

uint64_t CStrobeShrike::ErrorReport() {
    ProjectorError e{};
    GetProjectorErrors(&e);
    CLogger::Print("Fault Status: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", e.faults[0], e.faults[1],
                   e.faults[2], e.faults[3], e.faults[4]);
    CLogger::Print("CC State:     0x%02x 0x%02x\n", e.continuityState, e.continuityStatus);
    CLogger::Print("Shrike State:  0x%02x\n", e.deviceState);
    if (e.temperatureMonitorStatus != 0 && e.temperatureMonitorStatus != 0xFF)
        CLogger::Print("Wombat State:  0x%02x\n", e.temperatureMonitorStatus);
    if ((e.monitorStatus & 0x3E9) != 0)
        CLogger::Print("Quokka State:  0x%04x\n", e.monitorStatus);
    if (e.throttle[0] != 0 || e.throttle[1] != 0)
        CLogger::Print("Throttle State:  0x%02x 0x%02x\n", e.throttle[0], e.throttle[1]);
    uint64_t summary = 0;
    const uint8_t bytes[8] = {e.faults[0], e.faults[1],       e.faults[2],        e.faults[3],
                              e.faults[4], e.continuityState, e.continuityStatus, e.deviceState};
    for (const uint8_t b : bytes)
        summary = summary << 8 | b;
    return summary;
}

int CStrobeShrike::ConsistencyCheck() {
    const uint64_t now = IspTimeCodeGet();
    uint8_t standby = 0;
    if (Read(kStandbyRelease, &standby, 1, kShortTimeout) != 0) {
        CLogger::Print("Read magic# failed\n");
        return -1;
    }
    if (enabled != (standby == 0x69)) {
        CLogger::Print("standbyoff not match %x vs %x @ %llu\n", enabled ? 1u : 0u, standby,
                       static_cast<unsigned long long>(now));
        return -1;
    }
    uint8_t config[5] = {};
    if (Read(kOutputSelectAB, config, sizeof(config), kShortTimeout) != 0) {
        CLogger::Print("Read config failed\n");
        return -1;
    }
    // The output select against the one last programmed (the script holds none), the current
    // codes against the script's own value for each.
    struct Pair {
        size_t index;
        uint8_t reg;
        uint16_t expected;
    };
    const Pair pairs[] = {{0, kOutputSelectAB, outputSelect},
                          {2, 0x4B, ScriptGet(0x4B)},
                          {3, 0x4C, ScriptGet(0x4C)},
                          {4, 0x4D, ScriptGet(0x4D)}};
    for (const Pair& p : pairs) {
        const uint16_t expected = p.expected;
        if (config[p.index] != expected) {
            CLogger::Print("config not match(%d) %x vs %x @ %llu\n", p.reg, config[p.index],
                           expected, static_cast<unsigned long long>(now));
            return -1;
        }
    }
    return 0;
}

uint64_t CStrobeShrike::SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) {
    switch (command) {
    case 0:
        if (b != 0)
            m_flags |= kSkipContinuityDisable;
        else
            m_flags &= ~kSkipContinuityDisable;
        return 0;
    case 1:
        if (b == 0) {
            m_flags |= kSequence;
            for (const Trim& t : kTrimScript) {
                if (t.reg == kWait)
                    kfx::os::TaskDelay(t.value);
                else
                    OneByteUpdateQueue(static_cast<uint8_t>(t.reg),
                                       t.reg == kTestModeKey ? m_settings.testModeKey : t.value);
            }
            m_flags &= ~kSequence;
            ChipInit();
            ContinuityCheck(true);
        } else if (b == 1) {
            SetDebugEntry(1);
        } else if (b == 2) {
            m_flags |= kSequence;
            OneByteUpdateQueue(kTestModeKey, m_settings.testModeKey);
            OneByteUpdateQueue(kTrimAccess, 0x01);
            OneByteUpdateQueue(0xE4, 0x00);
            OneByteUpdateQueue(0xE5, 0x20);
            OneByteUpdateQueue(0xE6, 0x40);
            OneByteUpdateQueue(kTrimAccess, 0x00);
            kfx::os::TaskDelay(1);
            m_flags &= ~kSequence;
            CLogger::Print("SHRIKE: %s - CC disabled\n", "SpecialFn");
        } else if (b == 3) {
            m_calCurrentUa = static_cast<uint32_t>(c);
            CLogger::Print("MARTEN DL: %u uA.\n", static_cast<unsigned>(m_calCurrentUa));
        } else if (b == 4) {
            m_calWidthUs = static_cast<uint32_t>(c);
            CLogger::Print("MARTEN PW: %u uS.\n", static_cast<unsigned>(m_calWidthUs));
        } else if (b == 6) {
            PrintSerialNumber();
        } else if (Key(b, 0)) {
            if (c < 3)
                m_maxCurrent[c] = static_cast<uint32_t>(d);
            else if (c < 5)
                m_spareCurrents[c - 3] = static_cast<uint32_t>(d);
        } else if (Key(b, 1)) {
            if (c < 7)
                m_specConstants[c] = static_cast<uint32_t>(d);
        } else if (b == 0xFFFF) {
            if (m_board != nullptr && m_board->PlaceholderBusGet() != nullptr)
                BusSet(m_board->PlaceholderBusGet());
        } else if (Key(b, 2)) {
            return static_cast<uint64_t>(static_cast<int64_t>(ConsistencyCheck()));
        } else if (Key(b, 3)) {
            ProjectorModeControl(&kShrikeDefaultModes[2]);
            LEDTorchControl(kSwitchOn);
        }
        return 0;
    case 2:
        if (!enabled) {
            OneByteUpdateQueue(0x31, 0x10);
            kfx::os::TaskDelay(c == 0 ? 2 : static_cast<int>(c));
        }
        if (b != UINT64_MAX)
            GetTemperature(b != 0, nullptr, nullptr, nullptr);
        return 0;
    case 3:
        if (b == 0) {
            if (c == 4)
                ContinuityCheck(false);
            m_flags |= kVerboseInterrupt;
            InterruptCheck(this);
            m_flags &= ~kVerboseInterrupt;
        } else if (b == 1) {
            InterruptCheck(this);
            if (m_deviceState == 0x24) {
                ContinuityCheck(false);
                InterruptCheck(this);
            }
            return ErrorReport();
        } else if (b == 2) {
            if (m_deviceState == 0)
                Read(kDeviceState, &m_deviceState, 1, kShortTimeout);
            return ErrorReport();
        } else if (b == 3) {
            uint8_t counts[3] = {};
            if (Read(kPulseCounts, counts, 3, kShortTimeout) != 0) {
                CLogger::Print("Shrike Pulse count I2C read failed.\n");
                return 0;
            }
            return (counts[0] & 0x3F) + (counts[1] & 0x3F) + (counts[2] & 0x3F);
        }
        return 0;
    case 4:
        if (b == 0) {
            RegDump("Reg Map", nullptr);
        } else if (b == 1) {
            RegDump("Device Status:", kStatusList);
        } else if (b == 2) {
            RegDump("Context Settings:", kContextList);
        } else if (b == 3) {
            RegDump("Device Configuration:", kConfigList);
        } else if (b == 0x14) {
            const sContext saved = m_context;
            m_context.primaryWidthUs = static_cast<uint32_t>(c & 0xFFFF);
            m_context.enable = 1;
            for (int i = 0; i < 3; i++)
                m_context.current[i] = static_cast<uint32_t>(d >> (16 * i) & 0xFFFF);
            m_context.current[3] = static_cast<uint32_t>(d >> 48 & 0xFF);
            m_context.current[4] = static_cast<uint32_t>(d >> 56 & 0xFF);
            bool pattern = false;
            uint32_t count = 0;
            ProjectorIsFiring(static_cast<uint32_t>(c >> 16 & 0xFFFF), &pattern, &count);
            m_context = saved;
            CLogger::Print(" : %s %u pulses.\n", pattern ? "Pattern" : "Flood",
                           static_cast<unsigned>(count));
        } else if (Key(b, 0)) {
            if (m_bus != nullptr)
                m_bus->SpecialFn(1, b, 0, 0);
        } else {
            CLogger::Print("SHRIKE - %s:\n", "ShowConfig");
            CLogger::Print("SHRIKE -     Mclk @ %u Hz\n", static_cast<unsigned>(m_masterClockHz));
            CLogger::Print("SHRIKE -     Idle Volt @ %u mV\n",
                           static_cast<unsigned>(m_idleVoltageMv));
            CLogger::Print("SHRIKE -     Status: %s\n", TorchOnGet() ? "Idle" : "Standby");
            CLogger::Print("SHRIKE -     Context A : %s\n",
                           m_context.enable != 0 ? "Enabled" : "Disabled");
            CLogger::Print(
                "SHRIKE -         delay %uuS, iout0 %uuA, iout1 %uuA, iout2 %uuA, "
                "repeat %u\n\n",
                static_cast<unsigned>(m_context.delayUs),
                static_cast<unsigned>(m_context.current[0]),
                static_cast<unsigned>(m_context.current[1]),
                static_cast<unsigned>(m_context.current[2]),
                static_cast<unsigned>(m_context.secondCount));
        }
        return 0;
    case 5: {
        const uint8_t* image = m_otp;
        size_t size = sizeof(m_otp);
        if (b == 0) {
            CLogger::Print("OTP NVM:\n");
        } else if (b == 1 && m_quokka != nullptr) {
            CLogger::Print("PLOVER NVM:\n");
            image = m_quokka->OTPDataGet(&size);
        } else {
            return 0;
        }
        for (size_t i = 0; i + 4 <= size; i += 4)
            CLogger::Print("     %02x: %02x %02x %02x %02x\n", static_cast<unsigned>(i), image[i],
                           image[i + 1], image[i + 2], image[i + 3]);
        if (b == 1)
            CLogger::Print("\n    Calibrated Marten Current : %u, MARTEN PW: %u uS.\n",
                           static_cast<unsigned>(m_calCurrentUa),
                           static_cast<unsigned>(m_calWidthUs));
        return 0;
    }
    case 8:
        if (m_wombat == nullptr) {
            CLogger::Print("Wombat not available.\n");
            return 0;
        }
        if (Key(b, 4)) {
            MonitorAttach(nullptr);
        } else if (b == 5) {
            return m_wombat->SpecialFn(1, 5, 1, 0);
        } else if (b == 4) {
            return m_wombat->SpecialFn(1, 4, 0, 0);
        }
        return 0;
    case 9:
        if (b == 4)
            return static_cast<uint64_t>(
                static_cast<int64_t>(GetProjectorStatus(kProjectorModule, false)));
        if (m_quokka == nullptr) {
            CLogger::Print("Quokka not available.\n");
            return 0;
        }
        if (b == 0)
            m_quokka->PowerOff();
        else if (b == 1)
            m_quokka->PowerOn();
        else if (b == 2)
            m_quokka->Reset();
        else if (b == 3) {
            if (c == 0 || c == 2) {
                const uint32_t cap = m_quokka->Capacitance(static_cast<CQuokka::eMeasureMBCap>(c));
                CLogger::Print("Quokka Capacitance: %u\n", static_cast<unsigned>(cap));
                return cap;
            }
            if (c == 1)
                return m_quokka->Capacitance(CQuokka::kStartOnly);
            if (DbgLevelGet() >= 10)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "unknown parameter! %llu\n",
                               static_cast<unsigned long long>(c));
        }
        return 0;
    default:
        return 0;
    }
}
