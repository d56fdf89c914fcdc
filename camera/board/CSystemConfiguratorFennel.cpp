/*
 * Builds the ISP's timers, SPMI controllers, companion-chip GPIO drivers and bridged I2C buses at
 * construction, then passes clock, bandwidth, interrupt and back-end requests on to the hardware.
 * Bring-up is a chain: SpmiControllerInit makes a controller, GpioMapAppendSpmiDev puts a chip on
 * it, and SmbBridgeControllerInit makes that chip's buses, so m_spmi is filled before the upper
 * part of m_buses. GpioReset walks the same chain after a resume and reuses the objects that
 * exist. The Warden requests and MsBEInit keep in m_params what was sent or done, so a repeat
 * writes nothing. The register snapshots exist only between CreateISPEngine and DeleteISPEngine;
 * outside that span saving and loading do nothing.
 */
#include "camera/board/CSystemConfiguratorFennel.h"

#include <cstdio>
#include <cstring>
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/board/boards/boards.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/I2C/CSMBusControllerMerlinBridge.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/memory.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/registers.h"

namespace {

constexpr uint64_t kWardenWindow = 0xF000'0000;

// The multi-scale back end.
constexpr uint64_t kMsBEBuffer = 0x2'2B89'41E8;
constexpr uint64_t kMsBEFrame = 0x2'2B85'8000;
constexpr uint64_t kIspCore = 0x2'2B80'0000;
// Offset of each channel's registers, to which MsBEInit adds 0x3C, 0x4C and 0x50. The spacing is
// uneven (0x40, then 0x3C twice), so the offsets are listed, not computed.
constexpr std::array<uint32_t, 4> kMsBEChannelBlock{0x00, 0x40, 0x7C, 0xB8};
constexpr std::array<uint32_t, 5> kMsBEModeWords{0x1C, 0x5C, 0x98, 0xD4, 0x110};
constexpr int kMsBEPolls = 20;
constexpr size_t kBootArgSpmi = 15;
constexpr uint32_t kSpmiFirstLine = 29;
// Sections run from 0 to 57 (0x39), which stays below 0x80, so the two progress codes that
// LoadHWRegConfigs logs for a section cannot collide.
constexpr uint32_t kRegisterSections = 58;
constexpr int32_t kImagesBeyondRequests = 8;
// The environment's debug register that start-up and resume steps are logged to.
constexpr size_t kProgressRegister = 6;

}  // namespace

CSystemConfiguratorFennel::CSystemConfiguratorFennel(const char* name, CObject* parent,
                                                     bool restoreTunables, const sBoard& board)
    : CSystemConfigurator(name, parent, restoreTunables, board) {
    m_lpdp = new CLPDPFennel("LPDP", this, CLPDPFennel::kBase);
    for (size_t n = 0; n < m_timers.size(); n++) {
        char timerName[16];
        std::snprintf(timerName, sizeof(timerName), "ISPTimer%zu", n);
        m_timers[n] = {
            new CISPTimerFennel(timerName, this, RegisterBlock(kTimerBase + kTimerStride * n),
                                kTimerFirstLine + static_cast<uint32_t>(n), IspTimerFrequency()),
            true};
    }
    m_debugUtility = new CDebugUtility("DebugUtil", this);
    // These four pointers are borrowed from the base, which is why the destructor deletes only
    // from bus 4 up.
    for (size_t bus = 0; bus < kIspI2CBusCount; bus++) {
        m_buses[bus] = CSystemConfigurator::SMBInstanceGet(bus);
    }
    const uint32_t platform = m_board.identity.platform;
    if (platform == kPlatformV8xA || platform == kPlatformV8xB || platform == kPlatformQ352 ||
        platform == kPlatformK512) {
        // The result is not needed here: a bus that fails leaves its m_spmi or m_buses slot null,
        // and the users of those slots test for that.
        SpmiControllerInit();
    }
    // A bus number of 4 or more lies behind a companion chip, so this step has to follow the SPMI
    // bring-up that makes the bridged buses.
    if (m_board.jackal.bus >= static_cast<int32_t>(kIspI2CBusCount)) {
        JackalAppend();
    }
    // Discovery runs only when no supply has been set already.
    if (m_powerSupply == nullptr) {
        m_powerSupply = PowerDiscoverSPMI(this);
    }
    if (m_powerSupply != nullptr) {
        m_powerSupply->WaitTaskReady();
        m_powerSupply->Init();
    }
}

// The boot argument holds an address, not the description itself, so it is first turned into a
// pointer. The output is written only on success.
bool CSystemConfiguratorFennel::BootSpmiDescription(SpmiDescription* description) {
    uint32_t address = 0;
    if (CEnvironment::instance == nullptr ||
        CEnvironment::instance->BootArg(kBootArgSpmi, &address) != 0) {
        KFX_ERROR_ALWAYS("%s: Fail to get SOC_SPMI boot arg ", "SysConfigurator");
        return false;
    }
    // All five words: the configuration block and the three buses.
    const void* words = platform::BusPointer(address, sizeof(SpmiDescription));
    if (words == nullptr) {
        KFX_ERROR_ALWAYS("%s: Fail to wire shared SOC_SPMI boot arg ", "SysConfigurator");
        return false;
    }
    std::memcpy(description->data(), words, sizeof(SpmiDescription));
    return true;
}

// Runs at construction and again from GpioReset. The first run builds each controller and its
// chip; a later run only gives existing controllers their addresses again, and builds those still
// absent. A bus without a base address is logged and skipped, and the other buses still come up.
int CSystemConfiguratorFennel::SpmiControllerInit() {
    SpmiDescription description{};
    if (spmiDescriptionReader == nullptr || !spmiDescriptionReader(&description)) {
        return 1;
    }
    if (description[0] == 0) {
        KFX_ERROR("Invalid SOC_SPMI_CSR base address %#08zx", size_t{0});
        return 1;
    }
    int result = 0;
    for (uint32_t bus = 0; bus < kSpmiBusCount; bus++) {
        if (!SpmiBusUsed(bus)) {
            continue;
        }
        const uint32_t base = description[2 + bus];
        if (base == 0) {
            KFX_ERROR("Invalid SOC_SPMI_%u base address %#08zx", bus, size_t{0});
            continue;
        }
        // The controller is updated in place because the chip's driver was given this pointer.
        // Skipping the rest also keeps the chip from being appended twice.
        if (m_spmi[bus] != nullptr) {
            m_spmi[bus]->ConfigAndBaseAddressSet(description[0], base);
            continue;
        }
        char name[8];
        std::snprintf(name, sizeof(name), "Spmi%u", bus);
        // The slot must be filled before the chip is appended, since SmbBridgeControllerInit
        // refuses a bus whose m_spmi entry is null.
        m_spmi[bus] = new CSpmiControllerFennel(name, this, description[0], base,
                                                kSpmiFirstLine + bus, kBusTaskPriority);
        const int appended = GpioMapAppendSpmiDev(bus, m_spmi[bus]);
        if (appended != 0) {
            KFX_ERROR("GPIO map append failed for bus %u", bus);
            // The first failure is the one returned; later buses are still tried.
            result = result != 0 ? result : appended;
        }
    }
    return result;
}

int CSystemConfiguratorFennel::GpioMapAppendSpmiDev(uint32_t spmiBus, CSpmiController* controller) {
    // A null name in the board's table means that no chip is described for this SPMI bus.
    if (spmiBus >= kSpmiBusCount || m_board.merlins[spmiBus].name == nullptr) {
        KFX_ERROR("%s: Unsupported SPMI bus %u", Name(), spmiBus);
        return 1;
    }
    auto* chip = new CGPIODriverMerlinBoard(m_board.merlins[spmiBus].name, this, controller,
                                            spmiBus, m_board.merlins[spmiBus]);
    // The chip is configured before GpioDriverAdd sees it, so on failure it can simply be deleted
    // here.
    const int configured = chip->InitializeDefault();
    if (configured != 0) {
        KFX_ERROR("%s: Merlin %u one time config failed!", Name(), spmiBus);
        delete chip;
        return configured;
    }
    GpioDriverAdd(chip);
    CLogger::Print("%s %d\n", chip->Name(), chip->PinCountGet());
    int result = 0;
    // Each chip bridges four buses: SPMI bus 0 has 4 to 7, bus 1 has 8 to 11, bus 2 has 12 to 15.
    // Those outside m_i2cBusMask are left null. One that fails does not stop the others, and the
    // chip stays registered as a GPIO driver.
    for (uint32_t bus = 4 + 4 * spmiBus; bus < 8 + 4 * spmiBus; bus++) {
        if ((m_i2cBusMask >> bus & 1) == 0) {
            continue;
        }
        const int made = SmbBridgeControllerInit(bus, chip);
        if (made != 0) {
            KFX_ERROR("%s: Failed to initialize Merlin %u SMB bridge %u", Name(), spmiBus, bus);
            result = result != 0 ? result : made;
        }
    }
    return result;
}

int CSystemConfiguratorFennel::SmbBridgeControllerInit(uint32_t bus, CGPIODriver* chip) {
    if (bus < 4 || bus >= kBusCount) {
        KFX_ERROR("%s: Invalid I2C bus %u", Name(), bus);
        return 1;
    }
    // The inverse of the numbering in GpioMapAppendSpmiDev: bus 9 gives SPMI bus 9 / 4 - 1 = 1 and
    // channel 9 % 4 = 1. The range check above keeps the subtraction from wrapping for buses 0 to
    // 3.
    const uint32_t spmiBus = bus / 4 - 1;
    const auto channel = static_cast<uint8_t>(bus % 4);
    if (m_spmi[spmiBus] == nullptr) {
        KFX_ERROR("%s SPMI_%u missing, skip bus %u", Name(), spmiBus, bus);
        return 1;
    }
    if (m_buses[bus] == nullptr) {
        // The cast is unchecked, so callers must pass a Merlin driver.
        const uint8_t revision = static_cast<CGPIODriverMerlin*>(chip)->RevisionGet();
        char name[8];
        std::snprintf(name, sizeof(name), "Smb%u", bus);
        // Revisions are matched exactly, not by range, so a new chip revision gets no bridge until
        // it is listed here.
        if (revision == 0x00 || revision == 0x81) {
            m_buses[bus] = new CSMBusControllerMerlinBridge(
                name, this, channel, static_cast<uint8_t>(spmiBus), kBusTaskPriority);
        } else if (revision == 0x10 || revision == 0xC9) {
            m_buses[bus] = new CSMBusControllerMerlinBridgeB0(
                name, this, channel, static_cast<uint8_t>(spmiBus), kBusTaskPriority);
        } else {
            // No bridge driver fits: the bus stays without a controller, and is not armed.
            KFX_ERROR("%s Unsupported chip revision %#x", Name(), revision);
            return 1;
        }
    }
    // Reached for an existing controller too: the object is built once, but its channel is armed
    // on every call.
    m_buses[bus]->SetSMBRegisters(channel, false);
    return 0;
}

// The ISP engine.

void CSystemConfiguratorFennel::CreateISPEngine(int32_t count) {
    // The shared requests are the images beyond eight: fewer leaves no engine to build.
    if (count <= kImagesBeyondRequests) {
        KFX_ERROR("%s: %s %d register images are too few", Name(), "CreateISPEngine", count);
        return;
    }
    // With 20 images the store is set up for 20 and 12 shared requests are made; 9 is the smallest
    // count accepted, and gives one request.
    const auto images = static_cast<uint32_t>(count);
    // The store comes first, and a failure returns before the server, requests or snapshots are
    // built. An initialised store is kept as it is, so a second call does not resize it.
    if (!CIspHWRegConfigFennel::IsInitialised() &&
        CIspHWRegConfigFennel::Init(images, images) != 0) {
        KFX_ERROR("%s: %s register store failed", Name(), "CreateISPEngine");
        return;
    }
    CIspFDRegConfigFennel::Init();
    if (CIspEngineServer::pGlobalInstance == nullptr) {
        // It publishes itself as the global instance.
        new CIspEngineServerFennel("IspEngServerFennel", CRoot::Instance(), 46, 20, 2, 4, 10);
    }
    CIspEngineClientFennel::InitShared(images - kImagesBeyondRequests);
    TraceEvent(378);
    // One snapshot for each hardware bank, and SaveHWRegConfigs needs both. Existing ones are
    // kept, along with the registers they hold.
    if (m_snapshots[0] == nullptr) {
        m_snapshots[0] = new CIspHWRegConfigFennel("STS0", nullptr, 0, 0);
    }
    if (m_snapshots[1] == nullptr) {
        m_snapshots[1] = new CIspHWRegConfigFennel("STS1", nullptr, 1, 0);
    }
}

// Takes the engine down nearly in reverse: the shared client state before the server, and the
// snapshots, themselves register configurations, before the store. The pointers are nulled so that
// a later CreateISPEngine builds anew.
void CSystemConfiguratorFennel::DeleteISPEngine() {
    CIspEngineClientFennel::DestroyShared();
    delete CIspEngineServer::pGlobalInstance;
    CIspEngineServer::pGlobalInstance = nullptr;
    CIspFDRegConfigFennel::Destroy();
    // The loop variable is a reference to the pointer, so setting it to null clears the member
    // itself.
    for (CIspHWRegConfigFennel*& snapshot : m_snapshots) {
        delete snapshot;
        snapshot = nullptr;
    }
    CIspHWRegConfigFennel::Destroy();
}

// Copies both hardware banks into the snapshots, section by section, for LoadHWRegConfigs to put
// back. A bank that is not set is skipped and leaves its snapshot unchanged.
void CSystemConfiguratorFennel::SaveHWRegConfigs() {
    if (m_snapshots[0] == nullptr || m_snapshots[1] == nullptr) {
        return;
    }
    for (uint32_t section = 0; section < kRegisterSections; section++) {
        for (size_t bank = 0; bank < 2; bank++) {
            if (CIspHWRegConfig::pHWBank[bank] != nullptr) {
                m_snapshots[bank]->CopySectionFrom(CIspHWRegConfig::pHWBank[bank], section, true,
                                                   true, true);
            }
        }
    }
}

void CSystemConfiguratorFennel::LoadHWRegConfigs() {
    if (m_snapshots[0] == nullptr || m_snapshots[1] == nullptr) {
        return;
    }
    for (uint32_t section = 0; section < kRegisterSections; section++) {
        if (CEnvironment::instance != nullptr) {
            // Logged before the copy, so if a restore stops, the last code tells where: section 57
            // gives 0x5A060339 for bank 0 and 0x5A0603B9 for bank 1.
            CEnvironment::instance->LogToGPR(0x5A060300 | section, kProgressRegister);
        }
        if (CIspHWRegConfig::pHWBank[0] != nullptr) {
            CIspHWRegConfig::pHWBank[0]->CopySectionFrom(m_snapshots[0], section, true, true, true);
        }
        if (CEnvironment::instance != nullptr) {
            CEnvironment::instance->LogToGPR(0x5A060380 | section, kProgressRegister);
        }
        if (CIspHWRegConfig::pHWBank[1] != nullptr) {
            CIspHWRegConfig::pHWBank[1]->CopySectionFrom(m_snapshots[1], section, true, true, true);
        }
    }
}

// Returns null for a valid bus whose controller was not built. A bus number out of range is a
// caller's error and asserts, unlike in SMBInstanceGet.
CSpmiController* CSystemConfiguratorFennel::SpmiInstanceGet(size_t bus) {
    KFX_ASSERT(bus < kSpmiBusCount);
    return m_spmi[bus];
}

CSystemConfiguratorFennel::~CSystemConfiguratorFennel() {
    // This wait stays ahead of the deletions, while the buses and SPMI controllers still exist.
    if (m_powerSupply != nullptr) {
        m_powerSupply->WaitHWReady();
    }
    for (size_t bus = kIspI2CBusCount; bus < kBusCount; bus++) {
        delete m_buses[bus];
        m_buses[bus] = nullptr;
    }
    // The chips' GPIO drivers stay until the base lets them go; they no longer reach the bus.
    for (uint32_t bus = 0; bus < kSpmiBusCount; bus++) {
        // Detaching precedes the delete because the chip's driver was built with this controller's
        // pointer and outlives it.
        if (CGPIODriverMerlinBoard* chip = CGPIODriverMerlinBoard::instances[bus]) {
            chip->SpmiDetach();
        }
        delete m_spmi[bus];
        m_spmi[bus] = nullptr;
    }
    delete m_debugUtility;
    m_debugUtility = nullptr;
}

CSMBusController* CSystemConfiguratorFennel::SMBInstanceGet(size_t bus) {
    // A number can come from the host (a camera's module bus): one past the board has no bus.
    if (bus >= kBusCount)
        return nullptr;
    // An unbuilt bridged bus, say 6, answers null here. Only an ISP bus that is not cached yet
    // goes on to ask the base.
    if (m_buses[bus] != nullptr || bus >= kIspI2CBusCount) {
        return m_buses[bus];
    }
    return CSystemConfigurator::SMBInstanceGet(bus);
}

// Differs from the base in the medium clock, for which the base answers 0.
uint32_t CSystemConfiguratorFennel::ISPClockToMHzConvert(eISPClock clock) {
    switch (clock) {
    case ISP_CLOCK_LOW:
        return 300;
    case ISP_CLOCK_MEDIUM:
        return 427;
    case ISP_CLOCK_HIGH:
        return 533;
    default:
        KFX_ERROR("ISP_CLOCK_UNDEFINED - eISPClock 0x%x", clock);
        return 0;
    }
}

// The value has to be in place before the doorbell announces it, so the two writes must keep this
// order. The mask holds the shift within 32 bits: bit 35 would ring bit 3, writing 8.
void CSystemConfiguratorFennel::WardenRing(const sCIspWardenControlDescriptor& descriptor,
                                           uint32_t value) {
    RegisterBlock(descriptor.scratch | kWardenWindow).Write(Register32{0}, value);
    RegisterBlock(descriptor.Int | kWardenWindow).Write(Register32{0}, 1u << (descriptor.bit & 31));
}

void CSystemConfiguratorFennel::WardenFrequencyRequest(eISPClock clock) {
    if (!m_wardenEnabled) {
        return;
    }
    const uint32_t mhz = ISPClockToMHzConvert(clock);
    // Only a change rings the doorbell, so callers may repeat a request freely.
    if (mhz != m_params.sentMhz) {
        WardenRing(m_wardenClock, mhz);
        m_params.sentMhz = mhz;
    }
}

void CSystemConfiguratorFennel::WardenFrequencyRequest(uint32_t mhz) {
    if (!m_wardenEnabled) {
        return;
    }
    const uint16_t dither = m_params.ditherMode;
    if (mhz != m_params.sentMhz || dither != m_params.sentDitherMode) {
        // MHz go in the low half and the dither mode in the high half: 400 MHz with mode 2 is sent
        // as 0x00020190. A change in either one sends both.
        WardenRing(m_wardenClock, (mhz & 0xFFFF) | uint32_t{dither} << 16);
        m_params.sentMhz = mhz;
        m_params.sentDitherMode = dither;
    }
}

void CSystemConfiguratorFennel::WardenBandWidthRequest(int32_t readMBs, int32_t writeMBs) {
    // The total is kept even when nothing is sent, so it follows the latest request whether or not
    // Warden is enabled.
    m_params.totalBandwidth = static_cast<uint32_t>(readMBs + writeMBs);
    if (!m_wardenEnabled ||
        (readMBs == m_params.sentReadBandwidth && writeMBs == m_params.sentWriteBandwidth)) {
        return;
    }
    // Recorded only when really sent; a request made while Warden is disabled does not count as
    // sent and can go out once it is enabled. Reading 1500 and writing 800 MB/s gives the word
    // 0x032005DC.
    m_params.sentReadBandwidth = readMBs;
    m_params.sentWriteBandwidth = writeMBs;
    WardenRing(m_wardenBandwidth,
               (static_cast<uint32_t>(readMBs) & 0xFFFF) | static_cast<uint32_t>(writeMBs) << 16);
}

// Replaces the low two bits of the DSID's register in each block present and keeps the other bits.
// Registers start at DSID 1, so DSID 3 is at offset 8; DSID 0 has none, and without the early
// return its offset would wrap around.
void CSystemConfiguratorFennel::DsIdClrRegClear(uint8_t dsid, uint8_t bits) {
    if (dsid == 0) {
        return;
    }
    for (uint32_t base : m_dsIdClearBases) {
        if (base != 0) {
            const RegisterBlock block(base);
            const Register32 reg{4u * (dsid - 1u)};
            block.Write(reg, (block.Read(reg) & ~3u) | (bits & 3u));
        }
    }
}

uint8_t CSystemConfiguratorFennel::DsIdClrRegCheck(uint8_t dsid) {
    if (dsid == 0) {
        return 0;
    }
    uint8_t held = 0;
    for (uint32_t base : m_dsIdClearBases) {
        if (base != 0) {
            // The blocks are combined with OR, so a bit reads as set while at least one block
            // holds it: 1 in one block and 2 in another give 3.
            held |=
                static_cast<uint8_t>(RegisterBlock(base).Read(Register32{4u * (dsid - 1u)}) & 3);
        }
    }
    return held;
}

// Block 0 is the one that depends on a flag, which starts out false.
bool CSystemConfiguratorFennel::IsHWBlockSupported(eISPHWBlock block) {
    return block != 0 || m_block0Supported;
}

// Sets up the back end once: buffer, channels, frame, then the core, and waits for it to go idle.
// A null parameter does nothing and leaves the set-up still required. It can block the calling
// task, because it sleeps between polls.
void CSystemConfiguratorFennel::MsBEInit(const sMsBEInitParam* p) {
    if (m_params.backEndInitialized || p == nullptr) {
        return;
    }
    KFX_ASSERT(p->channelCount <= sMsBEInitParam::kMaxChannels);
    const RegisterBlock buffer(kMsBEBuffer);
    // The address loses its low six bits, so it must be 64-byte aligned to be used as given:
    // 0x12345678 would become 0x12345640. The size is written divided by 8.
    buffer.Write(Register32{0x10}, p->baseAddress & ~0x3Fu);
    buffer.Write(Register32{0x14}, p->bufferSize >> 3);
    // Bit 0 is set after the address and size are written; each channel below keeps the same
    // order.
    buffer.Write(Register32{0}, buffer.Read(Register32{0}) | 1);
    for (size_t i = 0; i < p->channelCount; i++) {
        const uint32_t block = kMsBEChannelBlock[i];
        const Register32 address{block + 0x4C};
        // The low six bits of this register are not part of the address and are carried over.
        const uint32_t low = buffer.Read(address) & 0x3F;
        buffer.Write(address, (static_cast<uint32_t>(p->channelAddress[i]) & ~0x3Fu) | low);
        // Channel 0 counts its size in units of 8 and the others in units of 4: 0x1000 is written
        // as 0x200 or 0x400.
        buffer.Write(Register32{block + 0x50}, p->channelSize[i] >> (i == 0 ? 3 : 2));
        buffer.Write(Register32{block + 0x3C}, buffer.Read(Register32{block + 0x3C}) | 1);
    }
    // All five words have their low three bits cleared, however many channels are in use.
    for (uint32_t offset : kMsBEModeWords) {
        buffer.Write(Register32{offset}, buffer.Read(Register32{offset}) & ~7u);
    }
    const RegisterBlock frame(kMsBEFrame);
    // Each dimension has 13 bits, so 8191 is the largest that fits; 1920 by 1080 is written as
    // 0x04380780. The channel count follows as count minus one, so that four fits in two bits.
    frame.Write(Register32{0}, (p->width & 0x1FFF) | (p->height & 0x1FFF) << 16);
    frame.Write(Register32{4}, (p->channelCount - 1) & 3);
    frame.Write(Register32{0x20}, 0);
    const RegisterBlock core(kIspCore);
    core.Write(Register32{0x190}, 0x80);
    core.Write(Register32{0x220}, 0);
    core.Write(Register32{0x340}, 1);
    // Both status bits must read clear in the same pass. The status is read up to 21 times with 20
    // delays between, and still being busy at the last read is the failure.
    for (int poll = 0;; poll++) {
        const bool busy = (core.Read(Register32{0x518}) >> 5 & 1) != 0 ||
                          (core.Read(Register32{0x520}) >> 7 & 1) != 0;
        if (!busy) {
            break;
        }
        if (poll == kMsBEPolls) {
            KFX_ERROR_ALWAYS("MsBE initialization fail");
            KFX_ASSERT(false);
        }
        kfx::os::TaskDelay(1);
    }
    // Set only once the core is idle, so IsMsBEInitRequried keeps answering true until then.
    m_params.backEndInitialized = true;
}

// The controller test is what lets the three Kestrel calls use m_spmi[0] without checking it. K512
// also brings up SPMI but is not among these platforms.
bool CSystemConfiguratorFennel::HasKestrel() const {
    const uint32_t platform = m_board.identity.platform;
    return (platform == kPlatformV8xA || platform == kPlatformV8xB || platform == kPlatformQ352) &&
           m_spmi[0] != nullptr;
}

bool CSystemConfiguratorFennel::KestrelInterruptCtrl(bool enable, SemaphoreId semaphore) {
    if (!HasKestrel()) {
        return false;
    }
    constexpr uint8_t kKestrelMessage = 11;
    return (enable ? m_spmi[0]->ExternalInterruptSemaRegister(CGPIODriverMerlin::kSlave,
                                                              kKestrelMessage, semaphore)
                   : m_spmi[0]->ExternalInterruptSemaUnregister(kKestrelMessage, semaphore)) == 0;
}

bool CSystemConfiguratorFennel::KestrelIntEventClear() {
    if (!HasKestrel()) {
        return false;
    }
    // The events read are cleared by writing them back.
    const uint8_t address[] = {0x1D, 0xC0};
    uint8_t events = 0;
    if (m_spmi[0]->Read(CGPIODriverMerlin::kSlave, address, 2, &events, 1, 10) != 0) {
        return false;
    }
    // Writing back just the bits that were read leaves a newer event pending: if 0x05 was read and
    // 0x02 arrives meanwhile, only 0x05 is cleared. This is the same register as the read above,
    // whose address was given high byte first.
    return m_spmi[0]->Write(CGPIODriverMerlin::kSlave, uint16_t{0x1DC0}, events, 0) == 0;
}

uint64_t CSystemConfiguratorFennel::KestrelIntTimeStamp() {
    return HasKestrel() ? m_spmi[0]->LastInterruptTimeGet() : 0;
}

void CSystemConfiguratorFennel::GpioReset() {
    const uint32_t platform = m_board.identity.platform;
    // The same platforms as in the constructor. The controllers must have their addresses again
    // before a chip is reset through them.
    if (platform == kPlatformV8xA || platform == kPlatformV8xB || platform == kPlatformQ352 ||
        platform == kPlatformK512) {
        SpmiControllerInit();
    }
    const auto progress = [](uint32_t code) {
        if (CEnvironment::instance != nullptr) {
            CEnvironment::instance->LogToGPR(code, kProgressRegister);
        }
    };
    if (m_gpio.drivers[0] != nullptr) {
        m_gpio.drivers[0]->Reset();  // The ISP's pins, which clock and release the chips.
    }
    progress(0x5A060280);
    int index = 1;
    for (uint32_t bus = 0; bus < kSpmiBusCount; bus++) {
        if (!SpmiBusUsed(bus) || m_spmi[bus] == nullptr) {
            continue;
        }
        CGPIODriverMerlinBoard* chip = CGPIODriverMerlinBoard::instances[bus];
        if (chip == nullptr) {
            KFX_ERROR("%s: GPIO driver index %d is null pointer", Name(), index);
            break;
        }
        chip->Reset();
        index++;
        // The codes stay distinct: buses 0 to 2 log 0x5A060200 to 0x5A060202, and the bridged
        // buses 4 to 15 log 0x5A060204 to 0x5A06020F.
        progress(0x5A060200 + bus);
        // The bridges lost their set-up with the chip; their tasks' state goes too.
        for (uint32_t n = 4 + 4 * bus; n < 8 + 4 * bus; n++) {
            if (m_buses[n] != nullptr) {
                m_buses[n]->Reset();
                m_buses[n]->SetSMBRegisters(n % 4, false);
                m_buses[n]->ErrorCountClear();
                progress(0x5A060200 + n);
            }
        }
    }
    // Place 0 was reset first, so the walk starts at 1. The Merlin drivers are in this list too,
    // added by GpioMapAppendSpmiDev, and are passed over: another reset would wipe the bridge
    // set-up just restored.
    for (size_t place = 1; place < sGPIOConfig::kDriverPlaces; place++) {
        CGPIODriver* driver = m_gpio.drivers[place];
        bool chip = false;
        for (CGPIODriverMerlinBoard* merlin : CGPIODriverMerlinBoard::instances) {
            chip = chip || driver == merlin;
        }
        if (driver != nullptr && !chip) {
            driver->Reset();
        }
    }
}

// The platform test comes first, so on other boards the K512 helper is not called and the answer
// is false. GannetIntEventClear works the same way.
bool CSystemConfiguratorFennel::GannetInterruptCtrl(bool enable, SemaphoreId semaphore) {
    return m_board.identity.platform == kPlatformK512 && GannetIntRegisterK512(enable, semaphore);
}

bool CSystemConfiguratorFennel::GannetIntEventClear() {
    return m_board.identity.platform == kPlatformK512 && GannetIntClearK512();
}
