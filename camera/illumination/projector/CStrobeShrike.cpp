/*
 * Drives the projector's strobe chip over the peripheral bus, from probe and power to fault
 * reports. ProjectorModeControl only records a request in m_context; LEDTorchControl then has
 * SetContext turn it into register values in m_script, sends them with RunScript, and releases or
 * stops the output. Script writes pass through OneByteUpdateQueue, which skips a value that its
 * shadow says the chip already holds, so whatever resets the chip must also drop the shadow. In
 * protection mode or after a thermal cut-off, requests are replaced by mostly dark ones.
 * InterruptCheck and StrobePulseCountGet collect faults and pulse counts, which ValidateConfig
 * judges together with registers read back from the chip.
 */
#include "camera/illumination/projector/CStrobeShrike.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// Registers of the chip.
constexpr uint8_t kDeviceId = 0x00;
constexpr uint8_t kDeviceStateReg = 0x07;
constexpr uint8_t kPulseCounter = 0x08;
constexpr uint8_t kThrottleA = 0x0A;
constexpr uint8_t kThrottleB = 0x0C;
constexpr uint8_t kContinuityStateReg = 0x1C;
constexpr uint8_t kClearedByReset = 0x29;
constexpr uint8_t kStandbyRelease = 0x2E;
constexpr uint8_t kOffControl = 0x31;
constexpr uint8_t kResetControl = 0x32;
constexpr uint8_t kDrive = 0x46;
constexpr uint8_t kSecondaryEnable = 0x48;
constexpr uint8_t kOutputSelectAB = 0x49;
constexpr uint8_t kOutputSelectC = 0x4A;
constexpr uint8_t kCurrentCode0 = 0x4B;
constexpr uint8_t kCurrentCode1 = 0x4C;
constexpr uint8_t kCurrentCode2 = 0x4D;
constexpr uint8_t kContextEnable = 0x54;
constexpr uint8_t kOutputStage = 0x55;
constexpr uint8_t kDelayLow = 0x57;
constexpr uint8_t kDelayMid = 0x58;
constexpr uint8_t kDelayHigh = 0x59;
constexpr uint8_t kIdleVoltageA = 0x5F;
constexpr uint8_t kIdleVoltageB = 0x60;
constexpr uint8_t kSecondCountLow = 0x61;
constexpr uint8_t kSecondCountMid = 0x62;
constexpr uint8_t kSecondCountHigh = 0x63;
constexpr uint8_t kLatchControl = 0x85;
constexpr uint8_t kTestModeKey = 0xBC;
constexpr uint8_t kTrimAccess = 0xBF;
constexpr uint8_t kCurrentCode3 = 0xE0;
constexpr uint8_t kCurrentCode4 = 0xE1;
constexpr uint8_t kContinuityStatusReg = 0xF0;

// Written to kStandbyRelease, this value also sets the driver's own `enabled`; any other value
// written there clears it.
constexpr uint8_t kReleased = 0x69;
constexpr uint8_t kOff = 0x10;
constexpr uint8_t kOutputStageNormal = 0x1F;
constexpr uint8_t kSecondary3 = 0x20;
constexpr uint8_t kSecondary4 = 0x10;

// Fault groups: the latch register and the bits that carry no fault.
struct FaultGroup {
    uint8_t reg;
    uint8_t ignored;
};
// The order matters: InterruptCheck treats index 1 (0x7E) and index 3 (0x82) specially, and
// m_faults and m_stickyFaults use the same indices.
constexpr FaultGroup kFaultGroups[5] = {{0x7C, 0x40}, {0x7E, 0}, {0x80, 0}, {0x82, 0}, {0x84, 0}};

// Indexed by the output mask: bit 0 is output 2, bit 1 output 1, bit 2 output 0. Output 1 alone
// (mask 2) gives 0x02, and both flood outputs (mask 6) give 0x03. The masks that join output 2
// with a flood output (3, 5, 7) share 0x05; SetContext logs them as unsupported.
constexpr uint8_t kOutputSelectTable[8] = {0x00, 0x04, 0x02, 0x05, 0x01, 0x05, 0x03, 0x05};

constexpr uint32_t kShortTimeout = 2;
constexpr uint32_t kLongTimeout = CIOController::kWaitForever;
// How long a write that must reach the chip is waited for, in kernel ticks: a bus that has not
// sent two bytes in this time has failed.
constexpr int kWriteEndTicks = 20;

// The flood and pattern limits keep their codes within one byte: both come out at 255. The
// secondary limit gives code 31.
constexpr uint32_t kFloodMaxUa = 2'514'300;
constexpr uint32_t kPatternMaxUa = 2'032'760;
constexpr uint32_t kSecondaryMaxUa = 163'000;

constexpr uint16_t kSupportedId = 0x01B6;
constexpr uint16_t kEarlyId = 0x00B6;
constexpr uint8_t kEarlyVersion = 0x10;

struct DefaultWrite {
    uint8_t reg;
    uint8_t value;
};
// The constructor copies this list into m_script, so it is also the order of sending. ScriptSet
// changes only registers that are listed here; a register that SetContext is to set has to have an
// entry.
constexpr DefaultWrite kDefaultScript[] = {
    {0x28, 0x00}, {0x4A, 0x00}, {0x4B, 0x00}, {0x4C, 0x09}, {0x4D, 0x00}, {0x4E, 0x00},
    {0x4F, 0x00}, {0x48, 0x00}, {0xE0, 0x00}, {0xE1, 0x00}, {0x54, 0x01}, {0x55, 0x1F},
    {0x56, 0x00}, {0x57, 0x00}, {0x58, 0x00}, {0x59, 0x00}, {0x61, 0x00}, {0x62, 0x00},
    {0x63, 0x00}, {0x5F, 0x06}, {0x60, 0x06},
};

// Output 1 comes before output 0 in the arguments, as group 0 holds output 1 and group 1 output 0.
// Currents are in milliamps, and groups 3 and 4 stay zero.
constexpr ProjectorMode Mode(uint32_t pulseWidth, uint32_t out1, uint32_t out0, uint32_t out2,
                             uint32_t floodWidth, uint32_t patternWidth) {
    ProjectorMode mode{};
    mode.pulseWidth = pulseWidth;
    mode.group[0] = {out1, 0, floodWidth};
    mode.group[1] = {out0, 0, floodWidth};
    mode.group[2] = {out2, 0, patternWidth};
    return mode;
}

// Shadow slot of a cached register, or -1.
int ShadowSlot(uint8_t reg) {
    // Registers 0x28 to 0x75 take slots 0 to 77.
    if (reg >= 0x28 && reg <= 0x75)
        return reg - 0x28;
    // The second range follows without a gap in slots 78 to 83, so 0xE1 is slot 79. The shadow
    // arrays need 84 entries.
    if (reg >= 0xE0 && reg <= 0xE5)
        return 78 + (reg - 0xE0);
    return -1;
}

uint64_t NowUs() {
    return IspTimeCodeGet() / 6;
}

}  // namespace

// Rows are picked by position: ProjectorModeControl uses 1 to 4 as plain numbers, and the
// constants below name 0, 5 and 6. A row inserted or moved changes what those places select.
constinit const ProjectorMode kShrikeDefaultModes[CStrobeShrike::kDefaultModeCount] = {
    Mode(1, 0, 0, 0, 2940, 2940),        // dark
    Mode(0, 1529, 0, 0, 2940, 2940),     // flood, output 1
    Mode(0, 1242, 0, 0, 2940, 2940),     // flood, output 1, medium
    Mode(0, 1529, 1824, 0, 2940, 2940),  // flood, both, high
    Mode(0, 828, 986, 0, 2940, 2940),    // flood, both, low
    Mode(0, 0, 0, 222, 1000, 1000),      // pattern
    Mode(0, 394, 0, 0, 2940, 2940),      // low flood
};

namespace {
constexpr size_t kDarkEntry = 0;
constexpr size_t kPatternEntry = 5;
constexpr size_t kLowFloodEntry = 6;
}  // namespace

// Rounds to the nearest step of 9860 uA, 4930 being half a step. 1529 mA gives (1529000 + 4930) /
// 9860 = 155.
uint8_t CStrobeShrike::FloodCurrentCode(uint32_t microAmps) {
    return static_cast<uint8_t>((std::min(microAmps, kFloodMaxUa) + 4930) / 9860);
}

// Steps of 8297 uA, rounded, on top of an offset of ten codes: 87118 is ten steps and a half. 222
// mA gives code 37, and a current of 0 gives 10, not 0, so an output 2 that is off still has a
// nonzero code.
uint8_t CStrobeShrike::PatternCurrentCode(uint32_t microAmps) {
    return static_cast<uint8_t>((std::min(microAmps, kPatternMaxUa) + 87'118) / 8297);
}

// Has no limit of its own: ProjectorModeControl caps these currents at kSecondaryMaxUa before they
// are stored. 58 mA gives code 11, 45 mA code 9, and 0 gives 0.
uint8_t CStrobeShrike::SecondaryCurrentCode(uint32_t microAmps) {
    return static_cast<uint8_t>((microAmps + 2627) / 5254);
}

// Finds the first code whose voltage, 850 mV plus 50 mV per code, lies strictly above the request:
// 1149 mV gives 6, but 1150 mV gives 7. From 2350 mV on there is no such code and the answer is
// -1, on which the constructor keeps the code it had.
int CStrobeShrike::IdleVoltageCode(uint32_t millivolts) {
    for (int code = 0; code <= 30; code++)
        if (850u + 50u * static_cast<uint32_t>(code) > millivolts)
            return code;
    return -1;
}

uint32_t CStrobeShrike::PulseCount(uint32_t pulseWidthUs, uint32_t frameRate, uint32_t weight) {
    // The product is formed in 64 bits because width, rate and weight together can exceed 32. When
    // one of them is 0, the division below is skipped.
    const uint64_t p = uint64_t{pulseWidthUs} * frameRate * weight;
    const uint64_t q = p == 0 ? 0 : 77'205'544'554'455ull / p;
    // q / 1000 is a fraction: integer division would undercount the pulses more than twofold.
    const double v = std::pow(static_cast<double>(q) / 1000.0, 4.0 / 3.0);
    return platform::SaturateCast<uint32_t>((frameRate * v + 128.0) / 256.0);
}

// ---------------------------------------------------------------------------------------------
// Probe, construction, power

void CStrobeShrike::PowerOnSequence(const sPowerRailInfo& rails, CSensorBoard* board) {
    if (board == nullptr)
        return;
    // Supplies first, then the shutdown line, then the clock. PowerOffSequence goes through the
    // same lines backwards, so a change of order here belongs there too. Lines the board does not
    // have are passed over.
    for (const uint16_t gpio : {rails.supply4, rails.supply5, rails.shutdown, rails.clock})
        if (gpio != kNoPowerLine)
            board->GpioSet(gpio, true);
    // The chip gets this time after its lines are raised, as the callers go on to talk to it at
    // once.
    kfx::os::TaskDelay(10);
}

void CStrobeShrike::PowerOffSequence(const sPowerRailInfo& rails, CSensorBoard* board) {
    if (board == nullptr)
        return;
    for (const uint16_t gpio : {rails.clock, rails.shutdown, rails.supply5, rails.supply4})
        if (gpio != kNoPowerLine)
            board->GpioSet(gpio, false);
}

// Powers the rails, identifies the chip and builds its driver. The caller owns the result. On null
// the rails have been switched off again.
CStrobeShrike* CStrobeShrike::IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                                         uint64_t channel, CSensorBoard* board,
                                         const sShrikeSettings& settings,
                                         ProjectorMonitorLink* monitorLink,
                                         CPeripheralBus* monitorBus) {
    sPowerRailInfo rails;
    if (board != nullptr && board->PowerRailGet(channel, POWER_RAIL_STROBE, &rails))
        PowerOnSequence(rails, board);
    // Each failure exit goes through here, so that a chip that was refused does not stay powered.
    const auto fail = [&]() -> CStrobeShrike* {
        PowerOffSequence(rails, board);
        return nullptr;
    };

    uint8_t id[3] = {};
    const uint8_t reg = kDeviceId;
    if (bus == nullptr || bus->Read(kAddress, &reg, 1, id, sizeof(id), kLongTimeout) != 0) {
        // A missing chip is an expected answer to a probe, so its failed read is taken back from
        // the bus's error count.
        if (bus != nullptr)
            bus->ErrorCountAdjust(-1);
        return fail();
    }
    // The identity is two bytes, high byte first: 01 B6 is 0x01B6. The third byte is a version,
    // which matters only for the early identity, where 0x10 alone is accepted.
    const uint16_t device = static_cast<uint16_t>(id[0] << 8 | id[1]);
    if (device == kEarlyId && id[2] != kEarlyVersion) {
        CLogger::Print("Unsupported Shrike version %02x%02x%02x\n", id[0], id[1], id[2]);
        return fail();
    }
    if (device != kSupportedId && device != kEarlyId) {
        CLogger::Print("Unrecognized Shrike DEVID %02x%02x%02x\n", id[0], id[1], id[2]);
        return fail();
    }

    auto* driver =
        new CStrobeShrike(name, parent, bus, uint32_t{device} << 16 | uint32_t{id[2]} << 8, board,
                          settings, monitorLink, monitorBus);
    if (driver == nullptr)
        return fail();
    driver->ChannelSet(channel);
    driver->PowerRailUpdate(&rails);
    const uint32_t version = driver->GetProjectorHWVersion();
    // Version 0 means that no module monitor was found; this is logged and the driver is kept.
    // With a monitor, 0x100 and 0x101 are refused, which only the early identity can give, since
    // 0x01B6 starts at 0x200.
    if (version <= 0x101) {
        CLogger::Print("%s: Unsupported PROJ HW version %x\n", name, version);
        if (version != 0) {
            // Deleted before the rails go off, because the destructor still writes registers.
            delete driver;
            return fail();
        }
    }
    return driver;
}

CStrobeShrike::CStrobeShrike(const char* name, CObject* parent, CPeripheralBus* bus,
                             uint32_t deviceWord, CSensorBoard* board,
                             const sShrikeSettings& settings, ProjectorMonitorLink* monitorLink,
                             CPeripheralBus* monitorBus)
    : CStrobeDriver(name, parent, nullptr, bus, kAddress),
      m_board(board),
      m_settings(settings),
      deviceWord(deviceWord) {
    // Has to come before Reset below, which powers the monitor on. The monitor is looked for on
    // one bus only: the named one if there is one, otherwise the projector's.
    m_quokka = CQuokka::IsAttached(monitorBus != nullptr ? monitorBus : bus, "ShrikeMB", this,
                                   m_settings.monitor);
    if (m_quokka == nullptr)
        CLogger::Print("No MB device detected.\n");
    m_wombat = CWombat::IsAttached(monitorLink, "ShrikeYG", this);
    if (m_wombat == nullptr)
        CLogger::Print("No YG device detected.\n");
    size_t i = 0;
    for (const DefaultWrite& write : kDefaultScript)
        m_script[i++] = {write.reg, write.value};
    // ScriptSet, ScriptGet and RunScript stop at this marker, so m_script needs one entry more
    // than the default list, and the marker must be in place before SetContext.
    m_script[i] = {kScriptEnd, 0};
    m_strobeKind = kStrobeKind;
    const int code = IdleVoltageCode(m_idleVoltageMv);
    if (code >= 0)
        m_idleVoltageCode = static_cast<uint8_t>(code);
    // The caller has already raised the rails, so PowerOn must not run its sequence again.
    m_powered = true;
    Reset();
    ChipInit();
    SetContext();
    std::memset(m_otp, 0, sizeof(m_otp));
    GetOTPVersion();
    Standby(false);
    // Until a real build is set, this value differs from 0x51, so ProjectorModeControl uses 58 mA
    // for the secondary outputs.
    moduleBuild = 0xFF;
}

// A null link detaches the temperature monitor. A link given while one is attached changes
// nothing: to move to another link, detach first.
void CStrobeShrike::MonitorAttach(ProjectorMonitorLink* link) {
    if (link == nullptr) {
        delete m_wombat;
        m_wombat = nullptr;
        // Its last reading says nothing of the module from now on; a held cut-off waits for a
        // monitor again or for a reset.
        m_temperature[kMonitor] = kNoTemperature;
    } else if (m_wombat == nullptr) {
        m_wombat = CWombat::IsAttached(link, "ShrikeYG", this);
    }
}

CStrobeShrike::~CStrobeShrike() {
    // Leaves the latch registers and kClearedByReset with the values that Reset gives them. The
    // writes come before the monitors are deleted.
    m_flags |= kSequence;
    QueueDirect(kLatchControl, 0x40);
    for (uint8_t reg = kLatchControl + 1; reg <= kLatchControl + 4; reg++)
        OneByteUpdateQueue(reg, 0);
    OneByteUpdateQueue(kClearedByReset, 0);
    m_flags &= ~kSequence;
    delete m_wombat;
    delete m_quokka;
}

// A chip already powered is not reset again: its shadows and its state stay what the projector's
// control made them. The powered byte is not simply set once at construction: `PowerOff` clears it,
// so that after a power-off the supply served (the earlier family's stop, a tear-down, a user of
// the rail for a while) `IsPowerOn` and `TorchOnGet` read the chip as off until the supply's next
// power-on, and that power-on runs the rail sequence and the reset; a byte kept set would make this
// guard skip them and leave the chip unpowered.
int CStrobeShrike::PowerOn() {
    if (m_powered)
        return 0;
    PowerOnSequence(m_rails, m_board);
    m_powered = true;
    return Reset();
}

int CStrobeShrike::PowerOff() {
    // The monitor is told first, while the rails are still up. The shadow may stay as it is here,
    // since the next PowerOn runs Reset, which drops it.
    if (m_quokka != nullptr)
        m_quokka->PowerOff();
    PowerOffSequence(m_rails, m_board);
    m_powered = false;
    return 0;
}

int CStrobeShrike::Reset() {
    // Must come first: after a reset the chip's registers are unknown, and with valid shadows some
    // of the writes below would be skipped as already done.
    std::memset(m_shadowValid, 0, sizeof(m_shadowValid));
    SetWDTInterval(0);
    if (m_quokka != nullptr)
        m_quokka->PowerOn();
    m_flags |= kSequence;
    constexpr DefaultWrite kResetWrites[] = {
        {kOffControl, kOff},
        {kResetControl, 0x04},
        {0x73, 0x06},
        {0x74, 0x00},
        {kOutputSelectAB, 0},
        {kOutputSelectC, 0},
        {kLatchControl, 0x40},
        {0x86, 0},
        {0x87, 0},
        {0x88, 0},
        {0x89, 0},
        {kClearedByReset, 0},
    };
    for (const DefaultWrite& write : kResetWrites)
        OneByteUpdateQueue(write.reg, write.value);
    // The driver's state goes back along with the chip's. `outputSelect`, `secondarySelect` and
    // `requestedCurrent` are what ValidateConfig expects to read back, so they are cleared with
    // the registers.
    thermalOff = false;
    overheatEvent = false;
    protectionMode = false;
    enabled = false;
    secondarySelect = 0;
    std::memset(requestedCurrent, 0, sizeof(requestedCurrent));
    outputSelect = 0;
    m_dieReadCounter = 0xFE;
    m_activeNtcAwaited = true;
    m_flags &= ~kSequence;
    // At 1 the protection cycle starts with its dark requests. EnterProtectionMode sets 0 instead,
    // which lets one request through first.
    protectionCounter = 1;
    // Tells AllowOn that the chip has just been reset and need not be reset again.
    fresh = true;
    return 0;
}

void CStrobeShrike::ChipInit() {
    if ((m_flags & kRestoreOtp) != 0)
        SetDebugEntry(1);
    if ((m_flags & kSkipContinuityDisable) == 0) {
        kfx::os::TaskDelay(1);
        m_flags |= kSequence;
        // The key goes first, then the trim access is opened, and the three values are written
        // before it is closed again. 0xE4 and 0xE5 have shadow slots and are sent twice; 0xE6 has
        // none and is sent once.
        OneByteUpdateQueue(kTestModeKey, m_settings.testModeKey);
        OneByteUpdateQueue(kTrimAccess, 0x01);
        OneByteUpdateQueue(0xE4, 0xFF);
        OneByteUpdateQueue(0xE5, 0xFF);
        OneByteUpdateQueue(0xE6, 0xE1);
        OneByteUpdateQueue(kTrimAccess, 0x00);
        kfx::os::TaskDelay(1);
        m_flags &= ~kSequence;
        CLogger::Print("SHRIKE: %s - CC disabled\n", "ChipInit");
    }
    m_dieReadCounter = 0xFE;
    // Marks each reading as absent, so that a temperature from before the initialisation is not
    // taken for a present one.
    for (float& slot : m_temperature)
        slot = kNoTemperature;
    for (float& sample : m_ntcHistory)
        sample = kNoTemperature;
    m_cutOffNtc = kNoTemperature;
}

int CStrobeShrike::Standby(bool enter) {
    // The bus sends queued writes on its own time; the caller announces the projector dark (the
    // radar beside it scans then), so the off mode and the standby must be on the chip first.
    m_awaitWrites = true;
    // An empty mode stays dark under protection as well: for a request without current,
    // ProtectionShape returns either the request itself or the dark entry.
    const ProjectorMode off{};
    ProjectorModeControl(&off);
    if (enter) {
        // Entering goes through the configure request: if switching on is allowed, the script with
        // zero currents and an empty output selection is sent. Leaving, below, takes the
        // switch-off path.
        LEDTorchControl(kConfigure);
        overheatEvent = false;
    } else {
        // Cleared before the switch-off, whose state print shows these bytes. This is where the
        // sticky faults end; InterruptCheck only replaces them.
        std::memset(m_stickyFaults, 0, sizeof(m_stickyFaults));
        LEDTorchControl(kSwitchOff);
    }
    // From here on writes are queued without waiting again; left set, it would hold up the caller
    // at each later register write.
    m_awaitWrites = false;
    return 0;
}

void CStrobeShrike::DurationGet(uint32_t* a, uint32_t* b) {
    *a = 350;
    *b = 10;
}

// ---------------------------------------------------------------------------------------------
// The register path

int CStrobeShrike::Read(uint8_t reg, uint8_t* buffer, size_t length, uint32_t timeout) {
    // 0 means success. Callers check for it before they use the buffer.
    if (m_bus == nullptr)
        return -1;
    return m_bus->Read(kAddress, &reg, 1, buffer, length, timeout);
}

// Sends one register past the shadow. True means that the write was queued and triggered, and,
// while m_awaitWrites is set on a real bus, also that its end was signalled in time.
bool CStrobeShrike::QueueDirect(uint8_t reg, uint8_t value) {
    if (m_bus == nullptr)
        return false;
    if (m_bus->EnqueueQuickWrite(kAddress, reg, 1, value, 1, kLongTimeout) != 0)
        return false;
    const bool await = m_awaitWrites && m_writeDone.Valid() && !m_bus->IsDummy();
    if (!await)
        return m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0) == 0;
    // Reset before the trigger, so that the signal of an earlier write is not taken for the end of
    // this one.
    m_writeDone.Reset();
    if (m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, m_writeDone.Id()) != 0)
        return false;
    if (m_writeDone.Wait(kWriteEndTicks) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "write %02x=%02x never ended\n", reg,
                       value);
        return false;
    }
    return true;
}

void CStrobeShrike::OneByteUpdateQueue(uint8_t reg, uint8_t value) {
    // `enabled` follows the value asked for, at the moment of the request. It is not read back
    // from the chip.
    if (reg == kStandbyRelease)
        enabled = value == kReleased;
    // Most writes are queued and not waited for: the bus reports a transfer that failed only
    // through its error count. Once it has counted one, any earlier write may not have reached
    // the chip (a silent chip takes none), and no shadow entry is trusted until it is sent again.
    // The count that only grows is the one watched: other drivers take back failures of their
    // own probes from the error count, which could bring it back to the value seen last.
    if (m_bus != nullptr) {
        const uint32_t errors = m_bus->FailuresGet();
        if (errors != m_busErrors) {
            m_busErrors = errors;
            std::memset(m_shadowValid, 0, sizeof(m_shadowValid));
        }
    }
    const int slot = ShadowSlot(reg);
    // These three lie in the shadow range but are sent each time, even with an unchanged value.
    // The off path and the drive rewrite request depend on that.
    const bool cached = slot >= 0 && reg != kStandbyRelease && reg != kOffControl && reg != kDrive;
    if (cached) {
        // A second write of 155 to 0x4C, for example, ends here without bus traffic, as long as no
        // transfer has failed since the first.
        if (m_shadowValid[slot] && m_shadow[slot] == value)
            return;
        m_shadowValid[slot] = true;
        m_shadow[slot] = value;
    }
    bool sent = QueueDirect(reg, value);
    // The secondary current codes are sent twice: the chip takes the second of two writes.
    if (cached && reg >= 0xE0)
        sent = QueueDirect(reg, value) && sent;
    // A write that did not arrive must not be skipped the next time as if the chip held it.
    if (cached && !sent)
        m_shadowValid[slot] = false;
}

// Changes the value an entry will send and sends nothing itself. A register that has no entry is
// ignored without a message.
void CStrobeShrike::ScriptSet(uint16_t reg, uint16_t value) {
    for (sScriptEntry& entry : m_script) {
        if (entry.reg == kScriptEnd)
            return;
        if (entry.reg == reg) {
            entry.value = value;
            return;
        }
    }
}

// Answers 0 for a register without an entry. SetContext uses it to keep the upper half of a
// register of which it sets only the lower.
uint16_t CStrobeShrike::ScriptGet(uint16_t reg) const {
    for (const sScriptEntry& entry : m_script) {
        if (entry.reg == kScriptEnd)
            break;
        if (entry.reg == reg)
            return entry.value;
    }
    return 0;
}

void CStrobeShrike::RunScript() {
    m_flags |= kSequence;
    for (const sScriptEntry& entry : m_script) {
        if (entry.reg == kScriptEnd)
            break;
        // Entry numbers below 0x100 are registers. kScriptWait is a pause whose value is in kernel
        // ticks, and any other number is passed over.
        if (entry.reg < 0x100)
            OneByteUpdateQueue(static_cast<uint8_t>(entry.reg), static_cast<uint8_t>(entry.value));
        else if (entry.reg == kScriptWait)
            kfx::os::TaskDelay(entry.value);
    }
    m_flags &= ~kSequence;
}

// ---------------------------------------------------------------------------------------------
// Context, currents and modes

uint8_t CStrobeShrike::GetCurrentCode(uint32_t microAmps, uint8_t output) const {
    // Output 2 has its own scale. For the others, a current above the limit is only logged here;
    // the capping is done in FloodCurrentCode.
    if (output == 2)
        return PatternCurrentCode(microAmps);
    if (microAmps > kFloodMaxUa && Verbose())
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "current (%u uA) too high!\n",
                       static_cast<unsigned>(microAmps));
    return FloodCurrentCode(microAmps);
}

// Writes the context into the script; the chip sees none of it until RunScript. The caller has to
// keep that order.
void CStrobeShrike::SetContext() {
    ScriptSet(kIdleVoltageA, m_idleVoltageCode);
    ScriptSet(kIdleVoltageB, m_idleVoltageCode);
    ScriptSet(kContextEnable, static_cast<uint16_t>(m_context.enable));
    const uint32_t mask = m_context.outputMask;
    if (m_context.enable != 0) {
        if ((mask == 3 || mask == 5 || mask == 7) && Verbose())
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: unsupported buck boost configuration on context A! %x\n",
                           "SetContext", static_cast<unsigned>(mask));
        // Clock cycles per millisecond, so that k * us / 1000 is a number of cycles. At 24 MHz a
        // delay of 350 us is 8400 cycles, 0x20D0: low 0xD0, mid 0x20, high 0.
        const uint64_t k = m_masterClockHz / 1000;
        const auto cycles = [&](uint64_t us, uint8_t low, uint8_t mid, uint8_t high) {
            const uint64_t d = k * us;
            ScriptSet(low, static_cast<uint16_t>((d / 1000) % 256));
            ScriptSet(mid, static_cast<uint16_t>((d / 256'000) % 256));
            // The count has 20 bits. Only four of them go into the high register, whose upper half
            // is kept from the script.
            ScriptSet(high,
                      static_cast<uint16_t>((ScriptGet(high) & 0xF0) | ((d / 65'536'000) & 0x0F)));
        };
        cycles(m_context.delayUs, kDelayLow, kDelayMid, kDelayHigh);
        cycles(m_context.secondCount, kSecondCountLow, kSecondCountMid, kSecondCountHigh);
        ScriptSet(kCurrentCode0, GetCurrentCode(m_context.current[0], 0));
        ScriptSet(kCurrentCode1, GetCurrentCode(m_context.current[1], 1));
        ScriptSet(kCurrentCode2, GetCurrentCode(m_context.current[2], 2));
    }
    uint8_t enable = 0;
    // True when a flood output is on. With the pattern alone or in the dark, the secondary outputs
    // stay disabled, whatever currents the context has for them.
    if (mask >= 2) {
        const uint32_t out3 = m_context.current[3];
        const uint32_t out4 = m_context.current[4];
        ScriptSet(kCurrentCode3, out3 != 0 ? SecondaryCurrentCode(out3) : 0);
        ScriptSet(kCurrentCode4, out4 != 0 ? SecondaryCurrentCode(out4) : 0);
        enable =
            static_cast<uint8_t>((out3 != 0 ? kSecondary3 : 0) | (out4 != 0 ? kSecondary4 : 0));
    }
    ScriptSet(kSecondaryEnable, enable);
    // Kept for ValidateConfig, which compares it with the register.
    secondarySelect = enable;
}

uint32_t CStrobeShrike::GetPrimaryPulseWidth(ProjectorMode* mode) {
    return mode == nullptr ? 0 : PrimaryPulseWidth(*mode);
}

int CStrobeShrike::GetProjectorDefaultLUT(ProjectorMode* table, int) {
    // The caller's table must have room for kDefaultModeCount entries; its size is not checked
    // here.
    std::memcpy(table, kShrikeDefaultModes, sizeof(kShrikeDefaultModes));
    return static_cast<int>(kDefaultModeCount);
}

const ProjectorMode& CStrobeShrike::ProtectionShape(const ProjectorMode& request) {
    // Thins requests out. At 0 the request passes unchanged; then ten requests become dark while
    // the counter goes from 1 to 11; then one lit request gives the low flood or the default
    // pattern and starts again at 1. A dark request at 11 keeps waiting, so the next lit one is
    // served at once.
    uint32_t& c = protectionCounter;
    if (c == 0) {
        c = 1;
        return request;
    }
    if (c >= 11) {
        // Flood is tested before pattern, so a request with both gives the low flood.
        if ((request.group[0].current & 0xFFFF) != 0 || (request.group[1].current & 0xFFFF) != 0) {
            c = 1;
            return kShrikeDefaultModes[kLowFloodEntry];
        }
        if ((request.group[2].current & 0xFFFF) != 0) {
            c = 1;
            return kShrikeDefaultModes[kPatternEntry];
        }
    }
    c++;
    return kShrikeDefaultModes[kDarkEntry];
}

void CStrobeShrike::WarnLimits(uint32_t out0, uint32_t out1, uint32_t out2) const {
    // Only reports: nothing here lowers a current or a width.
    if (!Verbose())
        return;
    const char* name = "ProjectorModeControl";
    if (out0 > m_maxCurrent[0])
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: iout0 %u - max0 %u\n", name,
                       static_cast<unsigned>(out0), static_cast<unsigned>(m_maxCurrent[0]));
    if (out1 > m_maxCurrent[1])
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: iout1 %u - max1 %u\n", name,
                       static_cast<unsigned>(out1), static_cast<unsigned>(m_maxCurrent[1]));
    if (out2 > m_maxCurrent[2])
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: iout2 %u - max2 %u\n", name,
                       static_cast<unsigned>(out2), static_cast<unsigned>(m_maxCurrent[2]));
    // The calibrated current is in microamps and `out2` in milliamps, with 1 mA of tolerance. A
    // calibration value of 0 means there is none, and its check is left out.
    if (m_calCurrentUa != 0 && m_calCurrentUa + 1000 < out2 * 1000)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: IOUT2 %u - calI2 %u\n", name,
                       static_cast<unsigned>(out2), static_cast<unsigned>(m_calCurrentUa));
    if (out2 != 0 && m_calWidthUs != 0 && m_context.primaryWidthUs > m_calWidthUs + 5)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: PW %u - calPW %u\n", name,
                       static_cast<unsigned>(m_context.primaryWidthUs),
                       static_cast<unsigned>(m_calWidthUs));
}

// Records what the next switch-on will send, without touching the chip. `requested` must not be
// null. In protection mode or after a thermal cut-off the recorded mode is the replacement from
// ProtectionShape.
int CStrobeShrike::ProjectorModeControl(const ProjectorMode* requested) {
    const ProjectorMode& mode =
        (protectionMode || thermalOff) ? ProtectionShape(*requested) : *requested;
    // Outputs in driver order; the groups list output 1 first.
    const uint32_t out0 = mode.group[1].current & 0xFFFF;
    const uint32_t out1 = mode.group[0].current & 0xFFFF;
    const uint32_t out2 = mode.group[2].current & 0xFFFF;
    // The delay is the one part of the context that outlives a new mode. It is kept unless group 0
    // brings its own; 0xFFFFFFFF there means none.
    const uint32_t delay = m_context.delayUs;
    m_context = {};
    m_context.delayUs = delay;
    m_context.primaryWidthUs =
        mode.flags == ProjectorMode::kPulseWidthValid ? mode.pulseWidth : PrimaryPulseWidth(mode);
    WarnLimits(out0, out1, out2);

    // In microamps, for ValidateConfig, which turns them into the codes it expects in the
    // registers.
    requestedCurrent[0] = out0 * 1000;
    requestedCurrent[1] = out1 * 1000;
    requestedCurrent[2] = out2 * 1000;
    m_context.enable = 1;
    // The same bit order that kOutputSelectTable is indexed by: output 1 and output 0 together
    // give 6.
    m_context.outputMask = (out1 != 0 ? 2u : 0u) + (out0 != 0 ? 4u : 0u) + (out2 != 0 ? 1u : 0u);
    if (mode.group[0].delay != 0xFFFFFFFFu)
        m_context.delayUs = mode.group[0].delay;
    // 0xFFFF stands for no current and becomes 0, not 65 A.
    const auto microAmps = [](uint32_t mA) { return mA == 0xFFFF ? 0u : mA * 1000; };
    m_context.current[0] = microAmps(out0);
    m_context.current[1] = microAmps(out1);
    m_context.current[2] = microAmps(out2);
    m_context.current[3] = std::min(mode.group[3].current * 1000, kSecondaryMaxUa);
    m_context.current[4] = std::min(mode.group[4].current * 1000, kSecondaryMaxUa);
    m_mode = mode;
    return 1;
}

// Builds a mode from a default entry and passes it to the overload above. `intensity` is a share
// of 255 and larger values count as 255.
int CStrobeShrike::ProjectorModeControl(eStrobeType type, uint32_t secondary, uint32_t intensity,
                                        uint32_t pulseWidth, ProjectorMode* out) {
    using namespace projector_type;
    const uint32_t kind = static_cast<uint32_t>(type);
    size_t entry = kDarkEntry;
    switch (kind) {
    case kPatternZero:
    case kPattern:
        entry = kPatternEntry;
        break;
    case kFlood:
    case kFloodAlt:
    case kFloodAlt2:
        entry = 1;
        break;
    case kFloodHigh:
        entry = 3;
        break;
    case kFloodMedium:
        entry = 2;
        break;
    case kFloodLow:
        entry = 4;
        break;
    case kDark:
        entry = kDarkEntry;
        break;
    // An unknown type is logged and goes on with the dark entry.
    default:
        if (Verbose())
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: unsupported projector pattern 0x%x\n", "ProjectorModeControl",
                           static_cast<unsigned>(kind));
        break;
    }
    ProjectorMode mode = kShrikeDefaultModes[entry];
    intensity = std::min(intensity, 255u);
    // Scales the three primary currents in whole milliamps, rounding down: 1529 mA at intensity
    // 128 gives 767 mA.
    for (int g = 0; g < 3; g++)
        mode.group[g].current = intensity * mode.group[g].current / 255;
    // The pattern's current comes from the calibration, not from the table. It is brought to
    // milliamps almost always upwards, as 221500 uA gives 222 mA, and then scaled by the
    // intensity.
    if (kind == kPattern) {
        mode.group[2].current = (m_calCurrentUa + 990) / 1000 * intensity / 255;
        if (m_calWidthUs != 0)
            mode.group[2].width = m_calWidthUs;
    } else if (kind == kPatternZero) {
        mode.group[2].current = 0;
    }
    const uint32_t secondaryMa = moduleBuild == 0x51 ? 45 : 58;
    if (secondary == 1)
        mode.group[3].current = secondaryMa;
    else if (secondary == 2)
        mode.group[4].current = secondaryMa;
    // Without the flag, the other overload would derive the width from the groups and ignore this
    // one.
    if (pulseWidth != 0) {
        mode.flags = ProjectorMode::kPulseWidthValid;
        mode.pulseWidth = pulseWidth;
    }
    ProjectorModeControl(&mode);
    // The caller gets the mode that was asked for, even when protection has recorded another in
    // its place.
    if (out != nullptr)
        *out = mode;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Switching

void CStrobeShrike::ClearModeCurrents() {
    // Clears the recorded mode only. m_context and the script stay, so a later switch-on can still
    // send them.
    m_mode.pulseWidth = 0;
    for (int g = 0; g < 3; g++)
        m_mode.group[g].current = 0;
}

void CStrobeShrike::LEDTorchControl(uint32_t request) {
    // Only a message: the request is carried out all the same.
    if ((!IsPowerOn() || thermalOff) && Verbose())
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR IS OFF.\n",
                       "LEDTorchControl");
    // These three requests each write one register and return, without regard to the watchdog or
    // to whether switching on is allowed.
    switch (request) {
    case kDriveRewrite:
        OneByteUpdateQueue(kDrive, static_cast<uint8_t>(driveValue));
        return;
    case kOutputStageOff:
        // Sent past the shadow, so it goes out whatever was written before. kOutputStageOn is the
        // request that puts the script's 0x1F back.
        QueueDirect(kOutputStage, 0);
        return;
    case kOutputStageOn:
        QueueDirect(kOutputStage, kOutputStageNormal);
        return;
    default:
        break;
    }
    // Any request other than these three and kSwitchOff counts as a wish for light. It turns into
    // a switch-off when the watchdog has expired or switching on is not allowed.
    if (!WDTExpired() && request != kSwitchOff && IsOnAllowed())
        SwitchOn(request);
    else
        SwitchOff(request);
}

void CStrobeShrike::SwitchOn(uint32_t request) {
    // The order carries the meaning: context into script, script to the chip, and only then the
    // release, so that the outputs do not start on the currents of an earlier mode.
    SetContext();
    RunScript();
    if (request == kSwitchOn || request == kSwitchOnAlt || (m_flags & kErrorRecovery) != 0) {
        OneByteUpdateQueue(kStandbyRelease, kReleased);
    } else {
        // Reached by requests that prepare without releasing. The release branch above does not
        // write the selection, so a switch-on uses the one that the last such request left in the
        // register.
        outputSelect = kOutputSelectTable[m_context.outputMask & 7];
        OneByteUpdateQueue(kOutputSelectAB, outputSelect);
    }
    // While the chip is not released nothing is lit, so the recorded mode must not claim any
    // current.
    if (!enabled)
        ClearModeCurrents();
}

void CStrobeShrike::SwitchOff(uint32_t request) {
    // The state is printed before the two writes below, to show the chip as it was while still
    // running.
    if (request == kSwitchOff)
        ProjectorState(true, nullptr);
    OneByteUpdateQueue(kStandbyRelease, 0);
    OneByteUpdateQueue(kOffControl, kOff);
    // Chooses the message only. A request for light that was allowed can get here just because the
    // watchdog expired, so it ends in the watchdog error; one that was not allowed is reported as
    // denied.
    if (request == kSwitchOff || IsOnAllowed()) {
        if (!WDTExpired())
            CLogger::Print("PROJECTOR Standby. %u @%llu\n",
                           static_cast<unsigned>(m_pulseCounter >> 2),
                           static_cast<unsigned long long>(NowUs()));
        else if (Verbose())
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR WDT EXPIRED.\n",
                           "LEDTorchControl");
    } else if (Verbose()) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR ON DENIED.\n",
                       "LEDTorchControl");
    }
    ClearModeCurrents();
}

void CStrobeShrike::LockDown() {
    // The base class is locked first, then the chip is switched off. Both registers bypass the
    // shadow's skip, so the writes go out even if the projector was already off.
    CStrobeDriver::LockDown();
    OneByteUpdateQueue(kStandbyRelease, 0);
    OneByteUpdateQueue(kOffControl, kOff);
}

void CStrobeShrike::AllowOn() {
    // Gives the chip a reset before it may light again, unless one has just been done.
    if (!fresh)
        Reset();
    CStrobeDriver::AllowOn();
}

// While set, each request that reaches SwitchOn releases the chip, even one that would otherwise
// only prepare it.
void CStrobeShrike::SetErrorRecovery(bool on) {
    if (on)
        m_flags |= kErrorRecovery;
    else
        m_flags &= ~kErrorRecovery;
}

int CStrobeShrike::EnterProtectionMode(bool on, uint32_t) {
    protectionMode = on;
    // With the counter at 0, the first request after entering passes unchanged and the dark ones
    // follow. It is also set when leaving, so each entry begins the cycle anew.
    protectionCounter = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// What the projector does

bool CStrobeShrike::IsPDECompatible(ProjectorMode* mode, eStrobeType* type, uint16_t* code,
                                    uint16_t* secondary) {
    // Translates a mode into type and code numbers; each output pointer may be null, `mode` may
    // not. True is returned for flood light only. Pattern and dark still get their numbers, but
    // with false and no secondary output.
    const bool s3 = mode->group[3].current != 0;
    const bool s4 = mode->group[4].current != 0;
    if (secondary != nullptr)
        *secondary = static_cast<uint16_t>(s3 && s4 ? 3 : s3 ? 1 : s4 ? 2 : 0);
    const uint32_t out0 = mode->group[1].current & 0xFFFF;
    const uint32_t out1 = mode->group[0].current & 0xFFFF;
    const uint32_t out2 = mode->group[2].current & 0xFFFF;
    const auto answer = [&](uint32_t t, uint16_t c) {
        if (type != nullptr)
            *type = static_cast<eStrobeType>(t);
        if (code != nullptr)
            *code = c;
    };
    const uint8_t hardware = ProjectorHardwareTypeGet();
    // On these two hardware types output 0 is reported as type 5 and judged by its own current. On
    // the others it gives type 4, and the code depends on output 1: 1529 mA there gives 2, 828 mA
    // gives 4.
    if (hardware == 100 || hardware == 101) {
        if (out0 != 0) {
            answer(5, out0 < 1001 ? 3 : 1);
            return true;
        }
    } else if (out0 != 0) {
        answer(4, out1 < 1301 ? 4 : 2);
        return true;
    }
    if (out1 != 0) {
        answer(5, out1 < 1301 ? 3 : 1);
        return true;
    }
    answer(out2 != 0 ? projector_type::kPattern : projector_type::kDark, out2 != 0 ? 0x1000 : 0);
    if (secondary != nullptr)
        *secondary = 0;
    return false;
}

int CStrobeShrike::ProjectorIsFiring(uint32_t frameRate, bool* pattern, uint32_t* count) {
    const bool out0 = m_context.current[0] != 0;
    const bool out1 = m_context.current[1] != 0;
    const bool out2 = m_context.current[2] != 0;
    // If any of these conditions fails, the answer is 0 and `pattern` and `count` are left
    // untouched, so the caller must check the result before using them.
    if (WDTExpired() || !IsOnAllowed() || !enabled || m_context.enable == 0 ||
        m_context.primaryWidthUs == 0 || !(out0 || out1 || out2))
        return 0;
    if (pattern != nullptr)
        *pattern = out2;
    if (count != nullptr) {
        if (out2 && m_ocelotVariant) {
            *count = platform::SaturateCast<uint32_t>(frameRate * 1.66 / 256);
        } else {
            // The weight depends on which outputs are lit, and a larger one gives a lower count
            // from PulseCount. Pattern light takes 439 even with flood beside it; otherwise output
            // 1 alone has 1760, output 0 alone 2091 and both 3914, plus 65 for a secondary output.
            uint32_t w = 439;
            if (!out2) {
                w = !out0 ? 1760 : !out1 ? 2091 : 3914;
                if (m_context.current[3] != 0 || m_context.current[4] != 0)
                    w += 65;
            }
            *count = PulseCount(m_context.primaryWidthUs, frameRate, w);
        }
    }
    return 1;
}

uint32_t CStrobeShrike::StrobePulseCountGet(bool read) {
    if (read) {
        // Shifted before the read, so ValidateConfig can compare the last two readings. After a
        // failed read both are equal, which it reports as a stuck count.
        m_previousPulseCounter = m_pulseCounter;
        uint8_t value = 0;
        if (Read(kPulseCounter, &value, 1, kShortTimeout) == 0)
            m_pulseCounter = value;
    }
    // The two low bits of the register are not part of the count: a raw 0x17 gives 5.
    return m_pulseCounter >> 2;
}

// ---------------------------------------------------------------------------------------------
// Faults and state

int CStrobeShrike::InterruptCheck(CStrobeDriver* drv) {
    if (drv == nullptr)
        return 0;
    // What was found last time is dropped, so after this call m_faults describes this pass alone.
    // A group that cannot be read is passed over and counts as no fault.
    std::memset(m_faults, 0, sizeof(m_faults));
    m_quokkaStatus = 0;
    m_quokkaCapacitance = 0;
    m_wombatStatus = 0;
    int first = 0;
    for (size_t g = 0; g < 5; g++) {
        uint8_t value = 0;
        if (Read(kFaultGroups[g].reg, &value, 1, kLongTimeout) != 0)
            continue;
        value &= static_cast<uint8_t>(~kFaultGroups[g].ignored);
        if (value == 0)
            continue;
        CLogger::Error("Shrike ", __FILE_NAME__, __LINE__, "ERR: @ %x = %x, timeStamp %llu\n",
                       kFaultGroups[g].reg, value,
                       static_cast<unsigned long long>(IspTimeCodeGet()));
        // A fault means that the driver no longer takes the projector as lit: ProjectorIsFiring
        // answers 0 until the next release.
        enabled = false;
        m_faults[g] = value;
        // The result names the first faulty group, register in the upper byte and bits in the
        // lower: 0x40 in register 0x7E returns 0x7E40.
        if (first == 0)
            first = kFaultGroups[g].reg << 8 | value;
        // This bit sends the driver to the module monitor, for a status and a new capacitance
        // measurement. Both go into the report of GetProjectorErrors.
        if (g == 1 && (value & 0x40) != 0 && m_quokka != nullptr) {
            m_quokkaStatus = m_quokka->Status();
            m_quokkaCapacitance = m_quokka->Capacitance(CQuokka::kStartAndWait);
            CLogger::Error("MB ", __FILE_NAME__, __LINE__, "Cap: %u\n",
                           static_cast<unsigned>(m_quokkaCapacitance));
        }
        if (g == 1 && (value & 0x80) != 0 && m_wombat != nullptr)
            m_wombatStatus = m_wombat->Status();
        uint8_t word[2] = {};
        // The two bytes come low byte first, the reverse of the chip's identity.
        if (g == 1 && (value & 0x04) != 0 && Read(kThrottleB, word, 2, kLongTimeout) == 0)
            m_throttle[1] = static_cast<uint16_t>(word[0] | word[1] << 8);
        if (g == 3 && (value & 0x10) != 0 && Read(kThrottleA, word, 2, kLongTimeout) == 0)
            m_throttle[0] = static_cast<uint16_t>(word[0] | word[1] << 8);
    }
    // The whole set is copied if any group has a fault. A pass without faults leaves the earlier
    // set standing, for ValidateConfig to find later.
    for (const uint8_t fault : m_faults) {
        if (fault != 0) {
            std::memcpy(m_stickyFaults, m_faults, sizeof(m_faults));
            break;
        }
    }
    Read(kContinuityStateReg, &m_continuityState, 1, kLongTimeout);
    Read(kContinuityStatusReg, &m_continuityStatus, 1, kLongTimeout);
    Read(kDeviceStateReg, &m_deviceState, 1, kLongTimeout);
    if (first != 0)
        CLogger::Error("CC ", __FILE_NAME__, __LINE__, "state %02x status %02x HSM %02x\n",
                       m_continuityState, m_continuityStatus, m_deviceState);
    else if ((m_flags & kVerboseInterrupt) != 0)
        CLogger::Print("No interrupt triggerred.\n");
    return first;
}

int CStrobeShrike::GetProjectorErrors(ProjectorError* errors) {
    *errors = {};
    // Hands out what is already stored, without a bus transfer. The fault bytes are those of the
    // last InterruptCheck.
    std::memcpy(errors->faults, m_faults, sizeof(m_faults));
    errors->continuityState = m_continuityState;
    errors->continuityStatus = m_continuityStatus;
    errors->deviceState = m_deviceState;
    errors->monitorStatus = static_cast<uint16_t>(m_quokkaStatus);
    errors->monitorCapacitance = m_quokkaCapacitance;
    errors->temperatureMonitorStatus = static_cast<uint8_t>(m_wombatStatus);
    errors->throttle[0] = m_throttle[0];
    errors->throttle[1] = m_throttle[1];
    return 0;
}

int CStrobeShrike::ProjectorState(bool dump, uint8_t* raw) {
    uint8_t value = 0;
    const bool read = Read(kDeviceStateReg, &value, 1, kShortTimeout) == 0;
    // 0 when the read failed, so the raw value alone does not tell a failure from an off state.
    if (raw != nullptr)
        *raw = value;
    if (!dump) {
        if (m_bus == nullptr || m_bus->IsDummy() || !IsOnAllowed())
            return kStateIdle;
        // A state that could not be read is not a state the capture filter may wait for.
        if (!read)
            return kStateUnknown;
        // The two low bits do not count. 0x00 to 0x03 is off, 0x30 to 0x37 ready, 0x38 to 0x3B
        // idle and 0x3C to 0x3F active; other values below 0x30, and 0x40 to 0x43, are starting,
        // and the rest is unknown. The order of the tests matters, as the off value is also below
        // 0x30.
        const uint8_t s = value >> 2;
        if (s == 0)
            return kStateOff;
        if (value < 0x30 || s == 0x10)
            return kStateStarting;
        if (value < 0x38)
            return kStateReady;
        if (s == 0x0E)
            return kStateIdle;
        if (s == 0x0F)
            return kStateActive;
        return kStateUnknown;
    }
    // For the printout only: the dump answers kStateUnknown whatever was read, so a caller that
    // wants the state has to pass false.
    uint8_t latch[5] = {};
    uint8_t pulses = 0;
    uint8_t cleared = 0;
    uint8_t standby = 0;
    Read(kLatchControl, latch, sizeof(latch), kShortTimeout);
    Read(kPulseCounter, &pulses, 1, kShortTimeout);
    Read(kClearedByReset, &cleared, 1, kShortTimeout);
    Read(kStandbyRelease, &standby, 1, kShortTimeout);
    CLogger::Print(
        "PROJECTOR State: {st %02x rp %02x pd %02x sd %02x}, lat {%02x %02x %02x %02x "
        "%02x}, msk {%02x %02x %02x %02x %02x} %02x\n",
        value, pulses, cleared, standby, latch[0], latch[1], latch[2], latch[3], latch[4],
        m_stickyFaults[0], m_stickyFaults[1], m_stickyFaults[2], m_stickyFaults[3],
        m_stickyFaults[4], m_deviceState);
    return kStateUnknown;
}

int CStrobeShrike::GetProjectorStatus(eProjectorComponent component, bool) {
    // The driver chip has no status of its own here and answers 0. Any other component is answered
    // by the module monitor, with -1 when there is none.
    if (component == kProjectorDriverChip)
        return 0;
    if (m_quokka == nullptr)
        return -1;
    m_quokkaStatus = m_quokka->Status();
    return static_cast<int>(m_quokkaStatus);
}

uint32_t CStrobeShrike::GetProjectorHWVersion() const {
    if (m_quokka == nullptr)
        return 0;
    // The array starts at address 0xB0, so 0xEF is index 0x3F. Its low six bits are the revision:
    // 2 on a 0x01B6 chip gives 0x202.
    const uint32_t revision = m_otp[0xEF - 0xB0] & 0x3F;
    return revision + ((deviceWord >> 24 & 1) != 0 ? 0x200 : 0x100);
}

int CStrobeShrike::ValidateConfig(int countCheck) {
    namespace check = projector_check;
    constexpr uint8_t kRegs[] = {kCurrentCode0,  kCurrentCode1,    kCurrentCode2,
                                 kCurrentCode3,  kCurrentCode4,    kOutputSelectAB,
                                 kOutputSelectC, kSecondaryEnable, kDeviceStateReg};
    uint8_t value[9] = {};
    bool ok[9] = {};
    // The registers are all read before anything is judged or printed. The checks below refer to
    // them by their index in kRegs, so the order of that list must not change alone.
    for (size_t i = 0; i < 9; i++)
        ok[i] = Read(kRegs[i], &value[i], 1, kShortTimeout) == 0;
    if (m_quokka != nullptr)
        m_quokkaStatus = m_quokka->Status();
    const char* prefix = "CStrobeShrike ValidateConfigB0 - ";
    // Collects the bits of the general checks, several of which can fail together. The register
    // comparisons further down stop at the first mismatch and return a single bit.
    uint32_t m = 0;
    if (m_wombat != nullptr) {
        m_wombatStatus = m_wombat->Status();
        if (m_wombatStatus != 0) {
            CLogger::Print("%sFailed YG Status! (0x%02x)\n", prefix,
                           static_cast<unsigned>(m_wombatStatus) & 0xFF);
            m |= check::kMonitorStatus;
        }
    }
    bool anySticky = false;
    for (const uint8_t fault : m_stickyFaults)
        anySticky |= fault != 0;
    if (anySticky) {
        CLogger::Print("%sFailed Fault State! (0x%02x 0x%02x 0x%02x 0x%02x 0x%02x)\n", prefix,
                       m_stickyFaults[0], m_stickyFaults[1], m_stickyFaults[2], m_stickyFaults[3],
                       m_stickyFaults[4]);
        m |= check::kFault;
    }
    if (m_continuityState != 0 || m_continuityStatus != 0) {
        CLogger::Print("%sFailed CC State! (0x%02x 0x%02x)\n", prefix, m_continuityState,
                       m_continuityStatus);
        m |= check::kContinuity;
    }
    if (protectionMode) {
        CLogger::Print("%sProjector is in SW protected mode! (%u)\n", prefix,
                       static_cast<unsigned>(protectionCounter));
        m |= check::kProtection;
    }
    if (overheatEvent) {
        CLogger::Print("%sProjector had an overheat event!\n", prefix);
        m |= check::kOverheat;
    }
    // Below 1, the caller asks for no pulse check. Otherwise the two last counts must differ,
    // which needs StrobePulseCountGet(true) to have been called in between.
    if (countCheck < 1) {
        CLogger::Print("%sSkipping strobe count validation! (%d)\n", prefix, countCheck);
    } else if (m_pulseCounter >> 2 == m_previousPulseCounter >> 2) {
        CLogger::Print("%sFailed strobe count validation! (%d %u %u)\n", prefix, countCheck,
                       static_cast<unsigned>(m_pulseCounter >> 2),
                       static_cast<unsigned>(m_previousPulseCounter >> 2));
        return static_cast<int>(m | check::kPulseCountStuck);
    }
    // Registers are compared only when the general checks found nothing.
    if (m != 0)
        return static_cast<int>(m);

    struct Check {
        size_t index;
        uint8_t expected;
        uint32_t bit;
        const char* format;
    };
    const Check checks[] = {
        {5, outputSelect, check::kOutputSelectAB,
         "%sFailed Context A Channel Select A/B validation! (Expected:%x Actual:%x)\n"},
        {6, 0x80, check::kOutputSelectC,
         "%sFailed Context A Channel Select C validation! (Expected:%x Actual:%x)\n"},
        {7, secondarySelect, check::kSecondarySelect,
         "%sFailed Context A Channel Select A/B 34 validation! (Expected:%x Actual:%x)\n"},
        {0, GetCurrentCode(requestedCurrent[0], 0), check::kCurrent0,
         "%sFailed Context A IOUT0 validation! (Expected:%x Actual:%x)\n"},
        {1, GetCurrentCode(requestedCurrent[1], 1), check::kCurrent1,
         "%sFailed Context A IOUT1 validation! (Expected:%x Actual:%x)\n"},
        {2, GetCurrentCode(requestedCurrent[2], 2), check::kCurrent2,
         "%sFailed Context A IOUT2 validation! (Expected:%x Actual:%x)\n"},
    };
    // A register that could not be read never matches.
    if (!ok[8] || (value[8] >> 4) != 3) {
        CLogger::Print("%sFailed Device state validation (Not Active)! (Expected:%x Actual:%x)\n",
                       prefix, 3, value[8]);
        return static_cast<int>(check::kNotActive);
    }
    for (const Check& c : checks) {
        if (!ok[c.index] || value[c.index] != c.expected) {
            CLogger::Print(c.format, prefix, c.expected, value[c.index]);
            return static_cast<int>(c.bit);
        }
    }
    // The secondary codes matter only if an output is enabled, or if the enable register could not
    // be read. An output without current is expected to hold code 0, the same value that
    // SetContext writes for it.
    if (!ok[7] || value[7] != 0) {
        const uint8_t expected3 = SecondaryCurrentCode(m_context.current[3]);
        const uint8_t expected4 = SecondaryCurrentCode(m_context.current[4]);
        if (!ok[3] || value[3] != expected3) {
            CLogger::Print(
                "%sFailed Context A IOUT3 validation! (Expected:%x Actual:%x Sel34:%d)\n", prefix,
                expected3, value[3], value[7]);
            return static_cast<int>(check::kCurrent3);
        }
        if (!ok[4] || value[4] != expected4) {
            CLogger::Print(
                "%sFailed Context A IOUT4 validation! (Expected:%x Actual:%x Sel34:%d)\n", prefix,
                expected4, value[4], value[7]);
            return static_cast<int>(check::kCurrent4);
        }
    }
    return 0;
}
