/*
 * Turns a board description into the live objects that the camera code works with: channel tables,
 * I2C controllers, GPIO drivers, a power supply and tunables. The constructor builds them in order
 * of need, because the channel wiring decides which buses are real and a GPIO expander sits on one
 * of those buses; the destructor removes the GPIO drivers before the buses for the same reason.
 * The channel tables are published through static pointers, which the static lookups read. A board
 * GPIO number is an index into a map that leads to a driver and a pin, and lines listed as shared
 * are counted so that one user cannot switch them off under another. Clock and tunable requests
 * are passed on to the config driver and the tunable manager when those exist.
 */
#include "camera/board/CSystemConfigurator.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/bases/CGPIODriver.h"
#include "camera/board/data/connectivity_types.h"
#include "camera/board/stats_engines.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "camera/common/util/CMemoryDump.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/illumination/projector/projector_probe.h"
#include "camera/illumination/strobe/CStrobeGecko.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/illumination/strobe/CStrobeLM3567.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

// Controller n has its registers at base + n * stride, so bus 2 starts at 0x2'2BAF'2000.
constexpr uint64_t kIspI2CBase = 0x2'2BAF'0000;
constexpr uint64_t kIspI2CStride = 0x1000;
constexpr size_t kMemoryDumpBytes = 1536;
// The debug level at which every change of a board GPIO is printed.
constexpr int kGpioTraceLevel = 21;

// The codes that SpecialFn acts on. It ignores other codes.
constexpr uint64_t kSpecialAuxSet = 1010;
constexpr uint64_t kSpecialGpioSet = 9910;
constexpr uint64_t kSpecialGpioRead = 9911;
constexpr uint64_t kSpecialGpioDump = 9918;
// The first argument of the dump code must be one of these two values; with another value nothing
// is printed.
constexpr uint64_t kGpioDumpOverview = 0x20180323;
constexpr uint64_t kGpioDumpLevels = 0x20180322;

// Stands in for the wiring of a channel that does not exist, so that ConnectivitiesGet can hand
// out a valid pointer for whatever number it is given.
constexpr sConnectivity kUnwired{};
constexpr int kJackalSettleTicks = 10;

// The boot arguments that describe the board.
constexpr size_t kBootArgTestVariable = 0;
constexpr size_t kBootArgBoardRevision = 12;
constexpr size_t kBootArgOpticalCard = 13;
// The strobe line control word of platforms 172 to 175.
constexpr RegisterBlock kStrobeLineControl{0x2'2BAE'800C};

// The device registers that a 32-bit bus address reaches: above the host's shared memory and below
// the power processor's doorbell window.
constexpr uint64_t kDeviceRegistersStart = 0x2000'0000;
constexpr uint64_t kDeviceRegistersEnd = 0xF000'0000;
// The other processors' registers, reached by a 32-bit address with bits 28 to 31 set: the image
// maps the window from the shared memory's place in it to the top megabyte, which it leaves out.
constexpr uint64_t kPeerWindow = 0xF000'0000;
constexpr uint64_t kPeerWindowEnd = 0xFFF0'0000;
// A DSID-clear block: one 32-bit register for each DSID from 1 to 255.
constexpr uint64_t kDsIdClrRegBlockBytes = 4 * 255;

}  // namespace

// Tells whether a whole block of 1020 bytes may lie at this base: aligned to 4, inside the device
// registers and clear of both the image and the shared memory. The sums are made in 64 bits, so a
// base near the top of the 32-bit range gives an end above the limit instead of wrapping to a
// small one. The highest base that passes the range check is 0xEFFF'FC04.
bool CSystemConfigurator::DsIdClrRegBlockFits(uint32_t base) {
    const uint64_t start = base, end = start + kDsIdClrRegBlockBytes;
    uintptr_t shared = 0, imageStart = 0, imageEnd = 0, alias = 0;
    size_t sharedSize = 0;
    _kfxMMUWindows(&shared, &sharedSize, &imageStart, &imageEnd, &alias);
    // Both ranges leave out their end, so a block that stops exactly where a window starts does
    // not touch it, and a window left at zero touches nothing.
    const auto touches = [&](uint64_t from, uint64_t to) { return start < to && from < end; };
    return start % 4 == 0 && start >= kDeviceRegistersStart && end <= kDeviceRegistersEnd &&
           !touches(imageStart, imageEnd) && !touches(shared, uint64_t{shared} + sharedSize);
}

// Accepts a 32-bit, word-aligned address whose place in the peer window lies at or above the
// shared memory's place there and below the top megabyte. The last register that passes is at
// 0xFFEF'FFFC.
bool CSystemConfigurator::PeerRegisterFits(uint64_t address) {
    uintptr_t shared = 0, imageStart = 0, imageEnd = 0, alias = 0;
    size_t sharedSize = 0;
    _kfxMMUWindows(&shared, &sharedSize, &imageStart, &imageEnd, &alias);
    // Setting the top four bits makes 0x0123'4560 and 0xF123'4560 the same register. The start of
    // the shared memory is lifted in the same way below, so that like is compared with like.
    const uint64_t forced = address | kPeerWindow;
    return address >> 32 == 0 && address % 4 == 0 && forced >= (uint64_t{shared} | kPeerWindow) &&
           forced + sizeof(uint32_t) <= kPeerWindowEnd;
}

// All or nothing: every base is checked before the first is stored, so a refused set leaves the
// earlier bases in force. A zero entry passes unchecked.
bool CSystemConfigurator::DsIdClrRegBaseSet(const std::array<uint32_t, 4>& bases) {
    for (uint32_t base : bases) {
        if (base != 0 && !DsIdClrRegBlockFits(base)) {
            return false;
        }
    }
    m_dsIdClearBases = bases;
    return true;
}

sBoardIdentity sBoardIdentity::FromEnvironment() {
    sBoardIdentity identity;
    const CEnvironment* environment = CEnvironment::instance;
    // Without an environment the caller gets the default identity, not an error.
    if (environment == nullptr) {
        return identity;
    }
    identity.platform = environment->PlatformId();
    // An argument that the host left out keeps its default: nothing is written then.
    environment->BootArg(kBootArgTestVariable, &identity.testECCvar);
    environment->BootArg(kBootArgBoardRevision, &identity.boardRev);
    environment->BootArg(kBootArgOpticalCard, &identity.opticalBdId);
    return identity;
}

// The order of the steps matters: the channel tables come before the buses, the buses before the
// GPIO drivers and the GPIO drivers before the power supply. m_status becomes 0 as the last step.
CSystemConfigurator::CSystemConfigurator(const char* name, CObject* parent, bool restoreTunables,
                                         const sBoard& board)
    : CObject(name, parent),
      CSysConfigSource(m_sysConfig),
      CDriverBoardView(restoreTunables),
      m_board(board) {
    // Published before anything is built, so that code called from the steps below can already
    // find the configurator. The board description is in place by then, as the initialiser list
    // has set it.
    instance = this;
    m_memoryDump = new CMemoryDump("MemDump", this, kMemoryDumpBytes);
    m_configDrv = CConfigDrv::Instance(parent);
    TraceEvent(380);
    m_tunables = TunableManager::Create(ChipIDGet(), TunableManager::kIspCores, this);
    TraceEvent(381);
    m_sysConfig.keepPoweredChannels = m_board.keepPoweredChannels;
    m_sysConfig.multiCameraChannels = m_board.multiCameraChannels;
    // Must come before SmbChannelInit, which collects the bus numbers from the table published
    // here.
    ChannelMappingInit();
    SmbChannelInit();
    m_dummyBus = new CSMBusControllerDummy("DummySmb", this);
    TraceEvent(382);
    TraceEvent(383);
    // From here on the drivers reach the board's lines through the configurator.
    CSensorBoard::instance = this;
    CStrobeBoard::instance = this;
    GeneralGpioInit();
    m_powerSupply = PowerDiscoverSMB("PowerSupplyDrv", this);  // The generation's class does.
    ResetParams();
    if (restoreTunables) {
        TunablesRestore();
    }
    AlgoMisc::CreateInstance();
    m_status = 0;
}

// Marks are dropped while no profiler exists, so boot steps can be marked without a test at each
// call.
void CSystemConfigurator::TraceEvent(uint32_t event) {
    if (CTimeProfiler::instance != nullptr) {
        CTimeProfiler::instance->Profiling(FwMarkEventLabel(event));
    }
}

CSystemConfigurator::~CSystemConfigurator() {
    // The power hardware must have finished what it was doing before the objects around it start
    // to go.
    if (m_powerSupply != nullptr) {
        m_powerSupply->WaitHWReady();
    }
    // The static pointers lead into these two arrays, so they and their counts are cleared along
    // with them. Left set, the static lookups would read freed memory.
    m_channels.Reset();
    m_groups.Reset();
    vcList = nullptr;
    totVCs = 0;
    multiChannelList = nullptr;
    totMultiChannels = 0;
    // Needs the tunable manager, so it must stay ahead of the deletion further down.
    TunablesRestore();
    for (sTimerSlot& slot : m_timers) {
        delete slot.timer;
        slot = {};
    }
    // Has to run before the buses are deleted, because the expander's driver was given one of them
    // and is deinitialised here.
    GeneralGpioDeinit();
    delete m_powerSupply;
    m_powerSupply = nullptr;
    delete m_lpdp;
    m_lpdp = nullptr;
    // Cleared only while it still names this object, so a board published in the meantime keeps
    // its place. The strobe board and the configurator's own instance pointer are handled alike.
    if (CSensorBoard::instance == this) {
        CSensorBoard::instance = nullptr;
    }
    if (CStrobeBoard::instance == this) {
        CStrobeBoard::instance = nullptr;
    }
    for (CSMBusController*& bus : m_ispBuses) {
        delete bus;
        bus = nullptr;
    }
    delete m_dummyBus;
    m_dummyBus = nullptr;
    delete m_tunables;
    m_tunables = nullptr;
    // The driver came from a static accessor and was created under the parent, not under this
    // object. It is deleted only while the static pointer still names it; otherwise just the
    // pointer here is dropped.
    if (m_configDrv != nullptr && CConfigDrv::instance == m_configDrv) {
        delete m_configDrv;
    }
    m_configDrv = nullptr;
    delete m_memoryDump;
    m_memoryDump = nullptr;
    delete AlgoMisc::mpInstance;
    AlgoMisc::mpInstance = nullptr;
    m_status = 0;
    // Comes last, so that code reached from the destructor can still find the configurator.
    if (instance == this) {
        instance = nullptr;
    }
}

// Puts back the tunables of both cores, 0 and 1. It runs at construction when the board asks for
// it, at destruction, and for raw reprocessing.
void CSystemConfigurator::TunablesRestore() {
    if (m_tunables != nullptr) {
        m_tunables->RestoreTunables(0);
        m_tunables->RestoreTunables(1);
    }
}

// The board's channel tables.

void CSystemConfigurator::ChannelMappingInit() {
    const sBoardIdentity& id = m_board.identity;
    CLogger::Print("%s: testECCvar %#x boardRev %#x opticalBdId %#x\n", "ChannelMappingInit",
                   id.testECCvar, id.boardRev, id.opticalBdId);
    const sChannelTable& table = m_board.channelTable;
    if (table.warning != nullptr) {
        CLogger::Print(table.warning, "ChannelMappingInit");
    }
    if (table.announcement != nullptr) {
        // The announcement is itself a format string from the table. With a card suffix it is
        // given the function name, the part number and the suffix, without one only the name, so
        // the text in a table must match the fields filled in beside it.
        if (table.cardSuffix != nullptr) {
            CLogger::Print(table.announcement, "ChannelMappingInit", table.cardPartNumber,
                           table.cardSuffix);
        } else {
            CLogger::Print(table.announcement, "ChannelMappingInit");
        }
    }
    m_channels = HeapArray<sVirtualChannel>(table.channels.size());
    m_groups = HeapArray<sMultiChannel>(m_board.groups.size());
    // A size that differs from the one asked for means the allocation failed. Both tables are then
    // dropped together, so that no channel refers to a group that is not there; the loops below
    // run zero times and the board has no channels.
    if (m_channels.size() != table.channels.size() || m_groups.size() != m_board.groups.size()) {
        KFX_ERROR_ALWAYS("%s: no memory for the channel tables\n", "ChannelMappingInit");
        m_channels.Reset();
        m_groups.Reset();
    }
    for (size_t vc = 0; vc < m_channels.size(); vc++) {
        // The channel's own number, then -1 for no group, then a copy of the wiring. The copy is
        // what SifInterfaceUpdate and SpecialFn change later, so the board description stays as it
        // was.
        m_channels[vc] = {static_cast<int32_t>(vc), -1, table.channels[vc]};
        // Follows from the channel's position and replaces whatever the table row held.
        m_channels[vc].connectivity.connectivityType = board_data::ConnectivityTypeOf(vc);
    }
    // Copies each group and writes its number back into its members, so that a channel finds its
    // group without a search. A channel listed in two groups ends up with the later one.
    for (size_t group = 0; group < m_groups.size(); group++) {
        m_groups[group] = m_board.groups[group];
        for (size_t i = 0; i < m_groups[group].count; i++) {
            // A negative member turns into a huge number here, so the one range check below drops
            // it as well.
            const auto member = static_cast<size_t>(m_groups[group].members[i]);
            if (member < m_channels.size()) {
                m_channels[member].multiC = static_cast<int32_t>(group);
            }
        }
    }
    // Published after the tables are filled, so a reader of the static pointers does not meet
    // half-made rows.
    vcList = m_channels.data();
    totVCs = m_channels.size();
    multiChannelList = m_groups.data();
    totMultiChannels = m_groups.size();
}

// Does not return null: a channel that does not exist gets the default wiring, so callers may read
// fields without a test.
const sConnectivity* CSystemConfigurator::ConnectivitiesGet(size_t vc) {
    return HasChannel(vc) ? &vcList[vc].connectivity : &kUnwired;
}

// An unknown channel is ignored without a message.
void CSystemConfigurator::SifInterfaceUpdate(size_t vc, size_t sif) {
    if (HasChannel(vc)) {
        vcList[vc].connectivity.SIF = static_cast<int32_t>(sif);
    }
}

namespace {

// Finds the group through the channel's back link. It gives null for a missing channel, for the -1
// of an ungrouped one and for a number beyond the group table, and callers treat all three as
// ungrouped.
sMultiChannel* GroupOf(size_t vc) {
    if (!CSystemConfigurator::HasChannel(vc)) {
        return nullptr;
    }
    const int32_t group = CSystemConfigurator::vcList[vc].multiC;
    if (group < 0 || static_cast<size_t>(group) >= CSystemConfigurator::totMultiChannels) {
        return nullptr;
    }
    return &CSystemConfigurator::multiChannelList[group];
}

}  // namespace

// Sets the master of the whole group, not just of this channel. A master that is negative as a
// 32-bit number, such as -1 passed through size_t, means that there is none. The mask follows
// along: for channel 3 a master of 0 sets bit 3, and a master of -1 clears it.
void CSystemConfigurator::MasterChannelSet(size_t vc, size_t master) {
    if (sMultiChannel* group = GroupOf(vc)) {
        group->master = static_cast<int32_t>(master);
    }
    // The mask has 32 bits, and a shift by 32 or more would be undefined.
    if (vc < 32) {
        const bool grouped = GroupOf(vc) != nullptr && static_cast<int32_t>(master) >= 0;
        groupedChannelMask =
            grouped ? groupedChannelMask | 1u << vc : groupedChannelMask & ~(1u << vc);
    }
}

// A channel without a group, or in a group without a master, is its own master, so the answer can
// be used without a test.
size_t CSystemConfigurator::MasterChannelGet(size_t vc) {
    const sMultiChannel* group = GroupOf(vc);
    return group == nullptr || group->master < 0 ? vc : static_cast<size_t>(group->master);
}

// Works like MasterChannelSet, but leaves groupedChannelMask alone and does nothing for an
// ungrouped channel.
void CSystemConfigurator::Master3AChannelSet(size_t vc, size_t master3A) {
    if (sMultiChannel* group = GroupOf(vc)) {
        group->master3A = static_cast<int32_t>(master3A);
    }
}

size_t CSystemConfigurator::Master3AChannelGet(size_t vc) {
    const sMultiChannel* group = GroupOf(vc);
    return group == nullptr || group->master3A < 0 ? vc : static_cast<size_t>(group->master3A);
}

// Also works before a configurator exists: the identity is then read straight from the boot
// arguments. A mask of 0b100 makes bus 2 the one in use. The range check comes first because the
// shift needs a number below 32.
bool CSystemConfigurator::SpmiBusUsed(size_t bus) {
    const sBoardIdentity identity =
        instance != nullptr ? instance->m_board.identity : sBoardIdentity::FromEnvironment();
    return bus < 32 && (SpmiBusMask(identity) >> bus & 1) != 0;
}

// A bus number out of range stops at the assertion here, while SMBSetupGet answers false for it
// and also accepts a null target.
void CSystemConfigurator::GetDeviceSMBRegisterMap(size_t bus, sSMBSetupRegs* registers) const {
    KFX_ASSERT(bus < kIspI2CBusCount);
    *registers = m_board.i2cTiming[bus];
}

bool CSystemConfigurator::SMBSetupGet(size_t bus, sSMBSetupRegs* registers) {
    if (bus >= kIspI2CBusCount || registers == nullptr) {
        return false;
    }
    *registers = m_board.i2cTiming[bus];
    return true;
}

uint32_t CSystemConfigurator::GetDeviceSensorResetMap(size_t) const {
    CLogger::Print("%s: %s: Fennel support deprecated, use new GPIODrv\n", Name(),
                   "GetDeviceSensorResetMap");
    return 0;
}

uint32_t CSystemConfigurator::GetDeviceSensorClockMap(size_t) const {
    CLogger::Print("%s: %s: Fennel support deprecated, use new GPIODrv\n", Name(),
                   "GetDeviceSensorClockMap");
    return 0;
}

// Without a configurator the answer is the default of a freshly made sBoard, so callers still get
// the usual figure. The voltage below follows the same rule.
uint32_t CSystemConfigurator::GetDeviceStrobeNTCVoltageMap() {
    return instance != nullptr ? instance->m_board.strobeNtcMv : sBoard{}.strobeNtcMv;
}

uint32_t CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap() {
    return instance != nullptr ? instance->m_board.strobeIvfmMv : sBoard{}.strobeIvfmMv;
}

// An argument that the host left out reads as 0, so a caller cannot tell it from one that was
// given as 0.
uint32_t CSystemConfigurator::BootArgGet(size_t index) const {
    uint32_t value = 0;
    if (CEnvironment::instance != nullptr)
        CEnvironment::instance->BootArg(index, &value);
    return value;
}

// Any entry other than I2C_FLASH_STROBE0 gives the second strobe bus. The value may be -1 for a
// bus that is not wired, so check it before using it as an index.
int32_t CSystemConfigurator::StrobeBusNumberGet(size_t channel, eStrobeI2CEntry entry) const {
    const sConnectivity* c = ConnectivitiesGet(channel);
    return entry == I2C_FLASH_STROBE0 ? c->strobeABus : c->strobeBBus;
}

void CSystemConfigurator::StrobeLineSet(uint32_t word) {
    kStrobeLineControl.Write(Register32{0}, word);
}

bool CSystemConfigurator::IspGpioSet(uint32_t pin, bool level) {
    CGPIODriverISP* gpio = CGPIODriverISP::Instance();
    return gpio != nullptr && gpio->GpioSet(pin, level) == 0;
}

// Picks the strobe parts to look for by the sensor they are fitted with, probes for them on the
// given bus and returns the driver found. Null means that nothing answered or that the sensor is
// not known here.
CStrobeDriver* CSystemConfigurator::StrobeConfiguratorGet(CSMBusController* bus, const char* name,
                                                          uint16_t sensorId, size_t vc) {
    using Probe = CStrobeDriver* (*)(CSMBusController*, const char*, CObject*, unsigned long);
    // Tries the probes in the order given and stops at the first that yields a driver, whose LED
    // type is set before it is handed out. Later probes do not run then.
    auto first = [&](std::initializer_list<Probe> probes, eFlashLEDType type) -> CStrobeDriver* {
        for (Probe probe : probes) {
            if (CStrobeDriver* strobe = probe(bus, name, this, vc)) {
                strobe->SetLEDType(type, 0);
                return strobe;
            }
        }
        return nullptr;
    };
    switch (sensorId) {
    case 0x337:
    case 0x343:
    case 0x353:
    case 0x356:
    case 0x372:
    case 0x403:
    case 0x405:
    case 0x503:
        // The order counts: the LM3567 is asked only when the LM3566 probe has found nothing.
        return first({&CStrobeLM3566::IsAttached, &CStrobeLM3567::IsAttached},
                     static_cast<eFlashLEDType>(10));
    case 0x590: {
        CStrobeDriver* laser = TofLaserProbe(bus, name, this, vc, this);
        if (laser)
            laser->SetLEDType(static_cast<eFlashLEDType>(12), 0);
        return laser;
    }
    case 0xD56: {
        // The projector module's optics monitor answers on the bus of the channel's second
        // strobe entry, when the wiring names one.
        const int32_t monitorEntry = StrobeBusNumberGet(vc, I2C_FLASH_STROBE1);
        // The monitor bus is null when the entry is -1, and also when the number lies beyond the
        // last bus, as SMBInstanceGet says. The projector is probed in either case, so the probe
        // must accept a null monitor bus.
        CSMBusController* monitorBus =
            monitorEntry == -1 ? nullptr : SMBInstanceGet(static_cast<size_t>(monitorEntry));
        CStrobeDriver* projector = ProjectorProbe(bus, name, this, vc, this, monitorBus);
        if (projector)
            projector->SetLEDType(static_cast<eFlashLEDType>(4), 0);
        return projector;
    }
    case 0x190:
    case 0x314:
    case 0x354:
    case 0x414:
    case 0x514:
        // For these sensors the sensor number does not settle the flash, so the board description
        // decides. A board without a front flash leaves this switch and ends in the error below.
        switch (m_board.frontFlash) {
        case eFrontFlash::kGecko:
            return first({&CStrobeGecko::IsAttached}, static_cast<eFlashLEDType>(11));
        case eFrontFlash::kDisplay:
            return first({&CStrobeDisplay::IsAttached}, static_cast<eFlashLEDType>(11));
        case eFrontFlash::kNone:
            break;
        }
        KFX_ERROR("Unknown Sensor: 0x%x\n", sensorId);
        return nullptr;
    default:
        CLogger::Print("Unknown Strobe combination, 0x%x\n", sensorId);
        return nullptr;
    }
}

// A power key with all marker bits set carries the module number in its module bits; with any
// other key the channel number serves as the module number. A missing channel gives back its own
// number, so the result can lie outside the module table and callers must check it.
size_t CSystemConfigurator::PowerModuleOf(size_t vc) {
    if (!HasChannel(vc)) {
        return vc;
    }
    const uint32_t key = vcList[vc].connectivity.powerKey;
    constexpr uint32_t marker = sConnectivity::kPowerKeyMarker;
    return (key & marker) == marker ? key & sConnectivity::kPowerKeyModuleMask : vc;
}

// Translates one module's rail list into the fields of sPowerRailInfo. It answers false, and
// writes nothing, for a module out of range, a null target, an unknown kind or a module without a
// list.
bool CSystemConfigurator::PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) {
    const size_t module = PowerModuleOf(channel);
    if (module >= kPowerModuleCount || rails == nullptr) {
        return false;
    }
    const sPowerModule& place = m_board.power.modules[module];
    const sPowerRailDescr* list = kind == POWER_RAIL_FOCUS ? place.focusRails : place.sensorRails;
    // The choice above gives the sensor rails for every kind that is not focus, so an unknown kind
    // has to be thrown out here.
    if (kind != POWER_RAIL_SENSOR && kind != POWER_RAIL_SENSOR2 && kind != POWER_RAIL_FOCUS) {
        list = nullptr;
    }
    if (list == nullptr) {
        return false;
    }
    *rails = {};
    // The list has no length and runs to RAIL_TOKEN_END, so each rail table must finish with that
    // token. The target was cleared first, which leaves rails that are not listed at their
    // defaults; a token that occurs twice keeps its last GPIO.
    for (; list->token != RAIL_TOKEN_END; list++) {
        // Narrowed to 16 bits: a GPIO of -1 would arrive in the field as 0xFFFF.
        const auto gpio = static_cast<uint16_t>(list->gpio);
        switch (list->token) {
        case RAIL_TOKEN_CLOCK:
            rails->clock = gpio;
            break;
        case RAIL_TOKEN_SHUTDOWN:
            rails->shutdown = gpio;
            break;
        case RAIL_TOKEN_AVDD:
            rails->avdd = gpio;
            break;
        case RAIL_TOKEN_AVDD2:
            rails->avdd2 = gpio;
            break;
        case RAIL_TOKEN_DVDD:
            rails->dvdd = gpio;
            break;
        case RAIL_TOKEN_SUPPLY4:
            rails->supply4 = gpio;
            break;
        case RAIL_TOKEN_SUPPLY5:
            rails->supply5 = gpio;
            break;
        case RAIL_TOKEN_AF_SUPPLY:
            rails->afSupply = gpio;
            break;
        case RAIL_TOKEN_PMU_ENABLE:
            rails->pmuEnable = gpio;
            break;
        case RAIL_TOKEN_SUPPLY8:
            rails->supply8 = gpio;
            break;
        // An unknown token is passed over, so the rest of the list is still read.
        default:
            break;
        }
    }
    return true;
}

// The power supply thinks in modules, so the channel is translated first. False also stands for
// having no power supply yet.
bool CSystemConfigurator::MiscOutputSet(uint32_t output, float level, int flag, uint64_t channel) {
    if (CPowerSupply::instance == nullptr) {
        return false;
    }
    return CPowerSupply::instance->MiscOutputSet(static_cast<ePowerOutputSrc>(output), level, flag,
                                                 PowerModuleOf(channel));
}

uint16_t CSystemConfigurator::LpdpOutputLevelGet(uint64_t channel) const {
    return static_cast<uint16_t>(ConnectivitiesGet(channel)->outputLevelMv);
}

uint32_t CSystemConfigurator::LpdpLaneSwapGet(uint64_t channel) const {
    return ConnectivitiesGet(channel)->laneSwapMask;
}

// Gives an explicit -1 for a missing channel, unlike its two neighbours, which read the default
// wiring.
int32_t CSystemConfigurator::LpdpPortGet(uint64_t channel) const {
    return HasChannel(channel) ? vcList[channel].connectivity.lpdpPort : -1;
}

uint32_t CSystemConfigurator::BoardIdGet() const {
    // The board's platform number, as the host gave it at boot.
    return m_board.identity.platform;
}

// The I2C controllers.

void CSystemConfigurator::SmbChannelInit() {
    SmbDeviceAppend();
    // Adds each bus that a channel names to the mask; buses 0 and 2 alone make it 5. Bits are only
    // added here, so a bus marked earlier stays in.
    for (size_t vc = 0; vc < totVCs; vc++) {
        const sConnectivity& c = vcList[vc].connectivity;
        for (int32_t bus : {c.sensorBus, c.focusBus, c.strobeABus, c.strobeBBus}) {
            // Leaves out the negative number of an unwired bus as well as numbers that the 32-bit
            // mask cannot hold.
            if (bus >= 0 && bus < 32) {
                m_i2cBusMask |= 1u << bus;
            }
        }
    }
    // Every slot is filled, with a real controller for a bus in the mask and a dummy for the
    // others. A caller with a valid number therefore gets an object, and must ask IsDummy to learn
    // whether there is a bus behind it.
    for (size_t bus = 0; bus < kIspI2CBusCount; bus++) {
        if ((m_i2cBusMask >> bus & 1) != 0) {
            char name[8];
            std::snprintf(name, sizeof(name), "Smb%zu", bus);
            m_ispBuses[bus] =
                new CSMBusController(name, this, RegisterBlock(kIspI2CBase + bus * kIspI2CStride),
                                     static_cast<uint32_t>(bus), kBusTaskPriority);
            m_ispBuses[bus]->SetSMBRegisters(bus, false);
        } else {
            m_ispBuses[bus] = new CSMBusControllerDummy("DummySmb10", this);
        }
    }
}

// Null means a number beyond the last controller; a bus that is merely unused gives its dummy.
CSMBusController* CSystemConfigurator::SMBInstanceGet(size_t bus) {
    return bus < kIspI2CBusCount ? m_ispBuses[bus] : nullptr;
}

// Timers.

CISPTimer* CSystemConfigurator::ISPTimerGet() {
    // Hands out the first free slot's timer and marks it taken. The caller must give it back
    // through ISPTimerReturn, or the slot stays taken; when none is free the answer is null.
    for (sTimerSlot& slot : m_timers) {
        if (slot.free) {
            slot.free = false;
            return slot.timer;
        }
    }
    KFX_ERROR("ISPTimerGet: NULL");
    return nullptr;
}

void CSystemConfigurator::ISPTimerReturn(CISPTimer* timer) {
    // Needed beyond mere caution: a slot without a timer holds null, so the search below would
    // match it and mark it free.
    if (timer == nullptr) {
        return;
    }
    for (sTimerSlot& slot : m_timers) {
        if (slot.timer == timer) {
            slot.free = true;
            return;
        }
    }
}

// Board GPIOs.

CSystemConfigurator::sPin CSystemConfigurator::GpioResolve(uint32_t gpio) const {
    // Three checks lead from a board number to a line: the number is in the map, its entry has a
    // driver, and the driver knows the pin. A failure is logged and gives an sPin with a null
    // driver, which is what callers test.
    if (gpio >= m_gpio.map.size()) {
        KFX_ERROR("gpio %d not exist!", gpio);
        return {};
    }
    const sGPIOMapEntry& entry = m_gpio.map[gpio];
    CGPIODriver* driver = entry.Driver();
    if (driver == nullptr) {
        KFX_ERROR("gpio %d not exist!", gpio);
        return {};
    }
    if (!driver->IsPinValid(entry.pin)) {
        KFX_ERROR("%s invalid gpio index %d", driver->Name(), entry.pin);
        return {};
    }
    return {driver, entry.pin};
}

// Checks the number alone. The entry returned may still have no driver or an invalid pin;
// GpioResolve finds that out.
const sGPIOMapEntry* CSystemConfigurator::GpioEntryGet(uint32_t gpio) const {
    if (gpio >= m_gpio.map.size()) {
        KFX_ERROR("gpio %d not exist!", gpio);
        return nullptr;
    }
    return &m_gpio.map[gpio];
}

bool CSystemConfigurator::IsSharedGpio(uint32_t gpio) const {
    for (uint32_t shared : m_gpio.shared) {
        if (shared == gpio) {
            return true;
        }
    }
    return false;
}

// Drives a shared line on its first ON and its last OFF, and just counts in between. With two
// users the count goes 1, 2, then 1 after the first OFF with the line still on, and at 0 the line
// goes off.
bool CSystemConfigurator::SharedGpioSet(uint32_t gpio, sPin line, bool on) {
    // Covers the count and the drive together, so that another user's ON cannot come between an
    // OFF reaching zero and the line going low.
    CScopedLock lock(m_gpioLock);
    uint8_t& count = m_gpioRefCounts[gpio];
    // Stays true when only the count changes, since the line already has the level it should have.
    bool driven = true;
    if (on) {
        if (count == 0) {
            driven = line.driver->GpioSet(line.pin, true) != 0;
        }
        // The 8-bit count stops at 255. Wrapping to 0 would make the next ON look like the first.
        if (count < UINT8_MAX) {
            count++;
        }
    } else {
        if (count > 0) {
            count--;
        } else {
            KFX_WARN("gpio %d unbalanced ON/OFF", gpio);
        }
        // Reached by the last OFF and by an OFF without a matching ON. In the second case the
        // count stays at 0 and the line is driven off once more.
        if (count == 0) {
            driven = line.driver->GpioSet(line.pin, false) != 0;
        }
    }
    return driven;
}

bool CSystemConfigurator::GpioSet(uint32_t gpio, bool on) {
    const sPin line = GpioResolve(gpio);
    if (line.driver == nullptr) {
        return false;
    }
    // A shared line also needs its place in the counts. When the array is shorter than the map,
    // the line is driven directly, as an unshared one is.
    const bool shared = IsSharedGpio(gpio) && gpio < m_gpioRefCounts.size();
    const bool driven =
        shared ? SharedGpioSet(gpio, line, on) : line.driver->GpioSet(line.pin, on) != 0;
    // Printed at exactly this debug level, not at higher ones.
    if (DbgLevelGet() == kGpioTraceLevel) {
        CLogger::Print("POWERRAIL %02d: {%s.%02d %c %42s}, %s  ts: %lld\n", gpio,
                       line.driver->Name(), line.pin, shared ? 's' : ' ', m_gpio.map[gpio].name,
                       on ? "ON " : "OFF", static_cast<long long>(IspTimeCodeGet() / 6));
    }
    return driven;
}

// A line that cannot be resolved reads as 0, the same as a low level, and shows only in the error
// log.
int CSystemConfigurator::GpioRead(uint32_t gpio) {
    const sPin line = GpioResolve(gpio);
    if (line.driver == nullptr) {
        return 0;
    }
    if (IsSharedGpio(gpio)) {
        // Waits for a SharedGpioSet under way, so the level read belongs to a settled count.
        CScopedLock lock(m_gpioLock);
        return line.driver->GpioRead(line.pin);
    }
    return line.driver->GpioRead(line.pin);
}

// The three interrupt calls pass the driver's own result on, and answer 1 when the line cannot be
// resolved.
int CSystemConfigurator::GpioIsrRegister(uint32_t gpio, SemaphoreId semaphore) {
    const sPin line = GpioResolve(gpio);
    return line.driver ? line.driver->GpioInterruptRegister(line.pin, static_cast<long>(semaphore))
                       : 1;
}

int CSystemConfigurator::GpioIsrUnregister(uint32_t gpio, SemaphoreId semaphore) {
    const sPin line = GpioResolve(gpio);
    return line.driver
               ? line.driver->GpioInterruptUnregister(line.pin, static_cast<long>(semaphore))
               : 1;
}

int CSystemConfigurator::GpioIsrClear(uint32_t gpio) {
    const sPin line = GpioResolve(gpio);
    return line.driver ? line.driver->GpioInterruptClear(line.pin) : 1;
}

void CSystemConfigurator::GpioInfo() {
    for (uint32_t gpio = 0; gpio < m_gpio.map.size(); gpio++) {
        const sGPIOMapEntry& entry = m_gpio.map[gpio];
        CGPIODriver* driver = entry.Driver();
        // Entries without a driver are skipped before the read, which would otherwise log an error
        // for each of them.
        if (driver == nullptr) {
            continue;
        }
        int first = -1;
        int second = -1;
        // Some pins have converter channels besides their level: the first is read as millivolts,
        // the second as microamperes. A channel of -1 does not exist and is printed as -1.
        const bool adc = driver->GetAdcChannel(entry.pin, first, second);
        const int level = GpioRead(gpio);
        const char* sharing = IsSharedGpio(gpio) ? "shared" : "alone ";
        if (adc) {
            const int a = first == -1 ? -1 : static_cast<int>(driver->GetOutputs(first, false));
            const int b = second == -1 ? -1 : static_cast<int>(driver->GetOutputs(second, false));
            CLogger::Print("%02d: {%s.%02d %s}, %42s   %d    <%d mV, %d uA>\n", gpio,
                           driver->Name(), entry.pin, sharing, entry.name, level, a, b);
        } else {
            CLogger::Print("%02d: {%s.%02d %s}, %42s   %d\n", gpio, driver->Name(), entry.pin,
                           sharing, entry.name, level);
        }
    }
}

// Sets up the ISP's own GPIO driver, then the map, the shared list and the counts, then raises the
// lines that must be on from the start, and last adds the expander. A board with an empty map gets
// no ISP driver.
void CSystemConfigurator::GeneralGpioInit() {
    m_gpio = {};
    if (!m_board.gpioMap.empty()) {
        auto* isp = new CGPIODriverISP("GPIODrvISP", this);
        GpioDriverAdd(isp);
        CLogger::Print("%s %d\n", isp->Name(), isp->PinCountGet());
    }
    m_gpio.map = m_board.gpioMap;
    m_gpio.shared = m_board.sharedGpios;
    // One count for each map entry, indexed by the board GPIO number and not by the driver's pin.
    m_gpioRefCounts = HeapArray<uint8_t>(m_gpio.map.size());
    // Goes through GpioSet, so it needs the map and the counts set just above. A shared line
    // raised here holds a count of its own and stays on when its other users have let go.
    for (int32_t gpio : m_board.gpioRaisedAtInit) {
        GpioSet(static_cast<uint32_t>(gpio), true);
    }
    // An expander behind a companion chip's bridge joins when the bridges exist.
    if (m_board.jackal.bus >= 0 && static_cast<size_t>(m_board.jackal.bus) < kIspI2CBusCount) {
        JackalAppend();
    }
}

int CSystemConfigurator::JackalAppend() {
    const auto bus = static_cast<size_t>(m_board.jackal.bus);
    CSMBusController* smb = SMBInstanceGet(bus);
    // The slot holds a dummy when the bus was not in the mask in SmbChannelInit. The expander
    // cannot be reached then, and the board goes on without it.
    if (smb == nullptr || smb->IsDummy()) {
        KFX_ERROR("%s: I2C bus %zu missing, JACKAL init failed", "GpioMapAppend", bus);
        return 1;
    }
    auto* jackal = new CGPIODriverJackal("GPIODrvJackal", this, smb);
    // Takes its place in the table before it is initialised, so its pins follow those of the
    // drivers added earlier.
    const size_t place = GpioDriverAdd(jackal);
    CLogger::Print("%s %d\n", jackal->Name(), jackal->PinCountGet());
    // Its one-time configuration.
    if (m_board.jackal.raisedBeforeInit != kNoGpio) {
        GpioSet(static_cast<uint32_t>(m_board.jackal.raisedBeforeInit), true);
    }
    // Initialize must not start before the line raised above has had these ticks to settle. The
    // wait is made even when the board names no such line.
    kfx::os::TaskDelay(kJackalSettleTicks);
    jackal->Initialize(false);
    CLogger::Print("%s %ld %p %d %p %d %d %p\n", "GpioMapAppend", static_cast<long>(place),
                   static_cast<const void*>(m_gpio.map.data()), static_cast<int>(m_gpio.map.size()),
                   static_cast<const void*>(m_gpio.shared.data()),
                   static_cast<int>(m_gpio.shared.size()), m_gpio.pinTotal,
                   static_cast<const void*>(m_gpioRefCounts.data()));
    return 0;
}

CPowerSupply* CSystemConfigurator::PowerDiscoverSPMI(CObject* parent) {
    // The board description brings the function that makes its power supply. Without one the
    // answer is null, which the other methods here allow for.
    if (m_board.powerSupplyCreate == nullptr) {
        KFX_ERROR("ERROR: Fennel %s unsupported platformID %x", "PowerDiscoverSPMI",
                  m_board.identity.platform);
        return nullptr;
    }
    CPowerSupply* supply = m_board.powerSupplyCreate(parent, m_board.power, m_board.gpioMap,
                                                     m_board.identity.opticalBdId);
    CLogger::Print(
        "%s: %p, TS: %f \n", "PowerDiscoverSPMI", static_cast<void*>(supply),
        static_cast<double>(ClockToSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()))));
    return supply;
}

// Puts the driver in the first empty place and gives it the next run of pin numbers: after a first
// driver with 200 pins, the second would start at 200. A result of kDriverPlaces means that the
// table was full and the driver was not entered.
size_t CSystemConfigurator::GpioDriverAdd(CGPIODriver* driver) {
    for (size_t place = 0; place < sGPIOConfig::kDriverPlaces; place++) {
        if (m_gpio.drivers[place] == nullptr) {
            m_gpio.drivers[place] = driver;
            m_gpio.driverBase[place] = m_gpio.pinTotal;
            m_gpio.pinTotal = static_cast<uint16_t>(m_gpio.pinTotal + driver->PinCountGet());
            return place;
        }
    }
    return sGPIOConfig::kDriverPlaces;
}

// Shared by suspend and tear-down; destroy decides whether the driver objects go as well. A driver
// that fails to deinitialise is logged, and the others still get their turn.
void CSystemConfigurator::GpioDriversDeinit(const char* caller, bool destroy) {
    // Runs backwards, so an expander added later goes before the ISP's own driver. The test lowers
    // place after comparing it, which lets an unsigned counter reach 0 and stop.
    for (size_t place = sGPIOConfig::kDriverPlaces; place-- > 0;) {
        CGPIODriver*& driver = m_gpio.drivers[place];
        if (driver == nullptr) {
            continue;
        }
        if (driver->DeInitialize() != 0) {
            KFX_ERROR("%s: %s GPIO %lu deinit failed!", Name(), caller,
                      static_cast<unsigned long>(place));
        }
        if (destroy) {
            delete driver;
            driver = nullptr;
        }
    }
    // The lines are no longer held after this, so the counts start over and the next ON of a
    // shared line drives it again.
    for (uint8_t& count : m_gpioRefCounts) {
        count = 0;
    }
}

// Keeps the drivers, the map and the places, unlike GeneralGpioDeinit.
void CSystemConfigurator::GpioSuspend() {
    GpioDriversDeinit("GpioSuspend", false);
}

void CSystemConfigurator::GeneralGpioDeinit() {
    GpioDriversDeinit("GeneralGpioDeinit", true);
    m_gpioRefCounts.Reset();
    // Empties the map too, so a later GPIO request ends in the range check of GpioResolve and not
    // at a deleted driver.
    m_gpio = {};
}

// Resets the drivers in the order they were added. The counts of shared lines are not changed.
void CSystemConfigurator::GpioReset() {
    for (CGPIODriver* driver : m_gpio.drivers) {
        if (driver != nullptr) {
            driver->Reset();
        }
    }
}

// Clocks.

void CSystemConfigurator::IspClockInit() {
    IspSensorInputClockInit(0, 18, false);
    IspSensorInputClockInit(1, 18, false);
}

// Answers 0 even when there is no config driver and nothing was switched, so the result does not
// show that the clock runs. The last argument is ignored.
int CSystemConfigurator::IspSensorInputClockInit(uint32_t port, uint32_t frequency, bool) {
    if (m_configDrv != nullptr) {
        m_configDrv->SensorClockEnable(port, true, frequency);
    }
    return 0;
}

// A frequency of 0 means that there is no config driver, so check it before dividing by it. The
// timer and SMB frequencies below behave alike.
uint32_t CSystemConfigurator::IspTimestampFrequency() {
    return m_configDrv != nullptr ? m_configDrv->IspTimestampFrequency() : 0;
}

uint32_t CSystemConfigurator::IspTimerFrequency() {
    return m_configDrv != nullptr ? m_configDrv->IspTimerFrequency() : 0;
}

uint32_t CSystemConfigurator::SmbReferenceClockGet() {
    return m_configDrv != nullptr ? m_configDrv->IspSMBFrequency() : 0;
}

void CSystemConfigurator::IspClockOff() {
    if (m_configDrv != nullptr) {
        m_configDrv->IspClockOff();
    }
}

// Without a config driver each duration converts to 0.
uint32_t CSystemConfigurator::ClockToMicroSecondConvert(uint32_t ticks) {
    return m_configDrv != nullptr ? m_configDrv->ClockToMicroSecondConvert(ticks) : 0;
}

// Warden.

void CSystemConfigurator::WardenControlSetup(const sCIspWardenControlDescriptor* clock,
                                             const sCIspWardenControlDescriptor* bandwidth) {
    // Both descriptors are copied, so the pointers must not be null but need not outlive the call.
    m_wardenClock = *clock;
    m_wardenBandwidth = *bandwidth;
    m_wardenEnabled = true;
    WardenFrequencyRequest(ISP_CLOCK_LOW);
}

void CSystemConfigurator::WardenBandWidthRequest(int32_t, int32_t) {
    CLogger::Print("%s: %s not implemented!", "CSystemConfigurator", "WardenBandWidthRequest");
}

void CSystemConfigurator::WardenFrequencyRequest(eISPClock) {
    CLogger::Print("%s: %s not implemented!", "CSystemConfigurator", "WardenFrequencyRequest");
}

void CSystemConfigurator::WardenFrequencyRequestDefault() {
    // A frequency in MHz takes precedence over the clock level; 0 means that none was set.
    if (m_params.defaultMhz != 0) {
        WardenFrequencyRequest(m_params.defaultMhz);
    } else {
        WardenFrequencyRequest(m_params.defaultClock);
    }
}

// Stores the new default and applies it at once. Passing 0 for mhz makes the clock level count.
void CSystemConfigurator::DefaultISPClkControlSet(eISPClock clock, uint32_t mhz) {
    m_params.defaultClock = clock;
    m_params.defaultMhz = mhz;
    WardenFrequencyRequestDefault();
}

// An undefined level is logged and gives 0, which callers must not take for a real frequency.
uint32_t CSystemConfigurator::ISPClockToMHzConvert(eISPClock clock) {
    switch (clock) {
    case ISP_CLOCK_LOW:
        return 300;
    case ISP_CLOCK_HIGH:
        return 533;
    default:
        KFX_ERROR("ISP_CLOCK_UNDEFINED - eISPClock 0x%x", clock);
        return 0;
    }
}

// The ISP.

void CSystemConfigurator::CreateISPEngine(int32_t) {}

void CSystemConfigurator::DeleteISPEngine() {
    CLogger::Print("%s: %s not implemented!", "CSystemConfigurator", "DeleteISPEngine");
}

// Diagnostics.

uint64_t CSystemConfigurator::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t) {
    // What a and b mean depends on the code: a channel and its new AUX value, a GPIO and its
    // level, or the choice of dump. The result is 0 for each code, so success shows only in the
    // log.
    switch (code) {
    case kSpecialAuxSet:
        CLogger::Print("vcList[%d].connectivity.AUX = %d\n", static_cast<int>(a),
                       static_cast<int>(b));
        // The line above is printed even for a channel that does not exist; the write is what
        // needs the check.
        if (HasChannel(a)) {
            vcList[a].connectivity.AUX = static_cast<int32_t>(b);
        }
        break;
    case kSpecialGpioSet:
        // Goes through the counted path, so on a shared line an OFF from here can leave the line
        // on while others hold it.
        GpioSet(static_cast<uint32_t>(a), b != 0);
        break;
    case kSpecialGpioRead:
        CLogger::Print("gpio(%d) = %d\n", static_cast<int>(a), GpioRead(static_cast<uint32_t>(a)));
        break;
    case kSpecialGpioDump:
        if (a == kGpioDumpOverview) {
            GpioInfo();
        } else if (a == kGpioDumpLevels) {
            for (uint32_t gpio = 0; gpio < m_gpio.map.size(); gpio++) {
                CLogger::Print("gpio(%02d) = %d\n", gpio, GpioRead(gpio));
            }
        }
        break;
    default:
        break;
    }
    return 0;
}

void CSystemConfigurator::Info() const {
    CObject::Info();
    CLogger::Print("statsMS=%d,IR-RGB=%d,rBWR=%d,wBWR=%d MBs,WardenCtrlEn=%d\n",
                   m_params.statsMaster, m_params.irRgb, m_params.sentReadBandwidth,
                   m_params.sentWriteBandwidth, m_wardenEnabled);
    for (size_t vc = 0; vc < totVCs; vc++) {
        const sVirtualChannel& channel = vcList[vc];
        const sConnectivity& c = channel.connectivity;
        CLogger::Print(
            "   VC (%d) %-12sI2C(sensor %2d focus %2d strobeA %2d strobeB %2d), MultiC %2d, SIF "
            "%2d, MIPI %2d\n",
            channel.vc, c.name, c.sensorBus, c.focusBus, c.strobeABus, c.strobeBBus, channel.multiC,
            c.SIF, c.MIPI);
    }
    for (size_t group = 0; group < totMultiChannels; group++) {
        const sMultiChannel& g = multiChannelList[group];
        // The members are gathered into one buffer so that each group takes a single log line.
        char line[256];
        int used =
            std::snprintf(line, sizeof(line), "MultiC (#%zu): tot %zu, Master %d Master3A %d ( ",
                          group, g.count, g.master, g.master3A);
        // snprintf returns the length it wanted, which may exceed the room left. Stopping once
        // used reaches the buffer's size keeps the subtraction in the next line from wrapping to a
        // huge number.
        for (size_t i = 0; i < g.count && used > 0 && static_cast<size_t>(used) < sizeof(line);
             i++) {
            used += std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "%d, ",
                                  g.members[i]);
        }
        // A line that has filled the buffer goes out without its closing bracket and line end.
        if (used > 0 && static_cast<size_t>(used) < sizeof(line)) {
            std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used), ")\n");
        }
        CLogger::Print("   %s", line);
    }
}

// Tunables.

uint32_t CSystemConfigurator::TunableModeForProfile(uint32_t profile, size_t channel,
                                                    eImageFlowStreamingMode mode, bool raw) {
    // The choices are made in order of rank: raw beats the profile, and a listed profile beats the
    // streaming mode.
    if (raw) {
        return TUNABLE_MODE_ZID;
    }
    switch (profile) {
    case 7:
    case 11:
    case 13:
    case 14:
        return TUNABLE_MODE_PROFILE;
    case 15:
        return TUNABLE_MODE_PROFILE15;
    default:
        break;
    }
    // Channels 0, 1 and 4 use the plain sets and the others the large ones. Streaming through
    // memory, channel 4 gets TUNABLE_MODE_M2M and channel 2 gets TUNABLE_MODE_M2M_LARGE.
    const bool small = channel < 2 || channel == 4;
    switch (mode) {
    case IMAGE_FLOW_STREAMING_ON_THE_FLY:
        return small ? TUNABLE_MODE_DEFAULT : TUNABLE_MODE_DEFAULT_LARGE;
    case IMAGE_FLOW_STREAMING_THROUGH_MEMORY:
        return small ? TUNABLE_MODE_M2M : TUNABLE_MODE_M2M_LARGE;
    default:
        return TUNABLE_MODE_DEFAULT;
    }
}

// The flags name the engines that run on the fly, while the modes name the one that goes through
// memory. With stats0 on the fly and stats1 not, the result is TUNABLE_MODE_M2M_STATS1.
uint32_t CSystemConfigurator::TunableModeForStats(bool stats0OnTheFly, bool stats1OnTheFly,
                                                  bool raw) {
    if (raw) {
        return TUNABLE_MODE_ZID;
    }
    if (stats0OnTheFly && stats1OnTheFly) {
        return TUNABLE_MODE_DEFAULT;
    }
    if (stats0OnTheFly) {
        return TUNABLE_MODE_M2M_STATS1;
    }
    return stats1OnTheFly ? TUNABLE_MODE_M2M_STATS0 : TUNABLE_MODE_M2M;
}

// Both cores get the same mode. Without a manager the request is dropped.
void CSystemConfigurator::TunablesLoad(uint32_t mode) {
    if (m_tunables != nullptr) {
        m_tunables->LoadTunables(0, static_cast<eTunableMode>(mode));
        m_tunables->LoadTunables(1, static_cast<eTunableMode>(mode));
    }
}

void CSystemConfigurator::IspHPerfBlockInit(size_t channel, bool, eImageFlowStreamingMode mode,
                                            bool raw) {
    // The choice by profile holds for raw streams, and also when there is no provider of engine
    // modes or it reports a static mode. Otherwise it is replaced below, where neither the profile
    // nor the channel counts.
    uint32_t tunable = TunableModeForProfile(m_sysConfig.tunableProfile, channel, mode, raw);
    const CStatsEngineModes* resources = CStatsEngineModes::Provider();
    if (!raw && resources != nullptr && !resources->StaticMode()) {
        // Only the current front end's manager runs statistics engines of its own.
        const bool s0 = resources->StatsEngineModeGet(0) == 1;
        const bool s1 = resources->StatsEngineModeGet(1) == 1;
        // A true flag here means that the engine goes through memory, the opposite sense of the
        // flags in TunableModeForStats: s0 alone gives TUNABLE_MODE_M2M_STATS0.
        tunable = s0 && s1 ? TUNABLE_MODE_M2M
                  : s0     ? TUNABLE_MODE_M2M_STATS0
                  : s1     ? TUNABLE_MODE_M2M_STATS1
                           : TUNABLE_MODE_DEFAULT;
    }
    TunablesLoad(tunable);
}

// This overload goes by the two engine flags and raw; the channel and the profile play no part.
void CSystemConfigurator::IspHPerfBlockInit(size_t, bool stats0OnTheFly, bool stats1OnTheFly,
                                            bool raw) {
    TunablesLoad(TunableModeForStats(stats0OnTheFly, stats1OnTheFly, raw));
}

// Like the first overload, but it stays with the choice by profile and does not ask for the engine
// modes.
void CSystemConfigurator::IspHPerfBlockInitDual(size_t channel, bool, eImageFlowStreamingMode mode,
                                                bool raw) {
    TunablesLoad(TunableModeForProfile(m_sysConfig.tunableProfile, channel, mode, raw));
}

void CSystemConfigurator::IspHPerfBlockReset() {
    if (m_tunables != nullptr) {
        m_tunables->ReLoadAllTunables();
    }
}

// Loads no set of its own: both cores go back to their restored values, whichever channel is
// given.
void CSystemConfigurator::LoadRawReprocessingTunables(size_t) {
    TunablesRestore();
}

void CSystemConfigurator::StaticTunablesCheck() {
    if (m_tunables != nullptr) {
        m_tunables->CheckStaticTunables();
    }
}

uint32_t CSystemConfigurator::ChannelRTBWRGet(size_t channel, uint32_t& read, uint32_t& write) {
    // Cleared first, so the caller reads zeros and not leftovers when there is no manager.
    // TotalRTBWRGet does the same.
    read = write = 0;
    return m_tunables != nullptr ? m_tunables->GetRTBWR(channel, read, write) : 0;
}

uint32_t CSystemConfigurator::TotalRTBWRGet(uint32_t& read, uint32_t& write) {
    read = write = 0;
    return m_tunables != nullptr ? m_tunables->GetRTBWR(read, write) : 0;
}

void CSystemConfigurator::RTDmaConfigure(size_t channel, uint32_t index, uint32_t width,
                                         uint32_t bitsPerPixel, float lineTimeUs) {
    // The bytes of one line; over its time in microseconds they give megabytes a second. Adding
    // 0.99 before the cut rounds up: 4000 pixels of 10 bits are 5000 bytes, and in 12 us that is
    // 416.67, which becomes 417. The line time must be above zero, since the quotient has to fit
    // the 32-bit result.
    const float bytes = static_cast<float>(width * bitsPerPixel >> 3);
    const auto bandwidth = static_cast<uint32_t>(bytes / lineTimeUs + 0.99f);
    if (m_tunables != nullptr) {
        m_tunables->ConfigRTDma(channel, true, index, bandwidth);
    }
}
