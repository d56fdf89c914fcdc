/*
 * Merges tables of offset, mask and value into the registers of the two ISP cores and the blocks
 * around them, and keeps a running account of real-time DMA bandwidth. The base class does the
 * masked loads and checks, records register values per slot, and runs a polling task for
 * performance counters. The derived class picks the tables by mode: its constructor loads
 * everything once, and LoadTunables later switches one core at a time. Both cores share m_mode, so
 * a change of mode marks both as not loaded. Loading a mode selects the expected DMA table, while
 * the bandwidth sums read the live table m_rtDma, which InitRTDmaConfig and ConfigRTDma fill.
 */
#include "camera/board/tunables/TunableManager.h"

#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/board/power_domains.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/registers.h"

using tunable_data::sTriple;
using tunable_data::sTriple64;

namespace {

constexpr uint64_t kIspCore0 = 0x2'2B80'0000;
constexpr uint64_t kIspCore1 = 0x2'2B90'0000;
constexpr uint64_t kKestrel0 = 0x2'2BA0'0000;
constexpr uint64_t kKestrel1 = 0x2'2BA4'0000;
constexpr uint64_t kAxiBridgeBase = 0x2'2A00'0000;
constexpr uint64_t kQscGneissBase = 0x2'2B00'0000;
constexpr uint64_t kQscWrapBase = 0x2'2B40'0000;
constexpr uint64_t kPioDma0 = 0x2'2BAC'4000;
constexpr uint64_t kPioDma1 = 0x2'2BAC'6000;
constexpr uint64_t kSmb0 = 0x2'2BAF'0000;
// Four buses are loaded at this spacing from kSmb0, so bus 3 lies at 0x2'2BAF'3000.
constexpr uint64_t kSmbStride = 0x1000;
constexpr uint64_t kMipiCsi2_0 = 0x2'2BAF'8000;
constexpr uint64_t kMipiCsi2_1 = 0x2'2BAF'A000;
constexpr uint64_t kCtrlR1UBase = 0x2'2BAE'4000;
constexpr uint64_t kCpuDpeBase = 0x2'2BF0'8000;
constexpr uint64_t kDpe0 = 0x2'2BF0'0000;
constexpr uint64_t kDpe1 = 0x2'2BF0'4000;

// DumpDmaInfo tells DMA configuration registers from the other rows of the default table by this
// exact mask, so a row with another mask is not counted as a DMA.
constexpr uint32_t kDmaConfigMask = 0x0F0000F0;
constexpr int kMonitorPriority = 64;
constexpr size_t kMonitorStack = 1024;

// Any number but 1 gives core 0, so callers reduce the number to a valid core first.
constexpr uint64_t CoreBase(uint32_t core) {
    return core == 1 ? kIspCore1 : kIspCore0;
}

// Takes an absolute address: the block is built right on the register, which is then at offset 0
// within it.
uint32_t Read32(uint64_t address) {
    return RegisterBlock(address).Read(Register32{0});
}
void Write32(uint64_t address, uint32_t value) {
    RegisterBlock(address).Write(Register32{0}, value);
}

// The real-time DMAs of the default mode: channel, enabled, read, MB/s.
constexpr RTDmaTable mRTDmaConfigDefault{{
    {0, true, false, 2981}, {1, true, false, 2289}, {2, true, false, 1290}, {3, true, false, 229},
    {4, true, false, 2981}, {0, true, false, 33},   {1, true, false, 33},   {2, true, false, 10},
    {3, true, false, 10},   {0, false, true, 68},   {0, true, true, 1},     {0, false, true, 36},
    {0, false, true, 68},   {1, false, true, 52},   {1, true, true, 1},     {1, false, true, 28},
    {1, false, true, 68},   {0, false, false, 26},  {0, true, false, 5},    {0, false, false, 852},
    {0, false, false, 80},  {0, false, false, 80},  {0, true, false, 105},  {0, true, false, 22},
    {0, true, false, 144},  {0, true, false, 1},    {0, false, false, 1},   {0, false, false, 160},
    {0, false, false, 160}, {0, false, false, 516}, {1, false, false, 20},  {1, true, false, 4},
    {1, false, false, 654}, {1, false, false, 61},  {1, false, false, 61},  {1, true, false, 81},
    {1, true, false, 17},   {1, true, false, 88},   {1, true, false, 1},    {1, false, false, 1},
    {1, false, false, 123}, {1, false, false, 490}, {1, false, false, 516}, {0, true, false, 595},
    {1, true, false, 198},
}};

// Copies the default table and changes the enabled flag of the listed entries; channel, direction
// and bandwidth stay. The numbers are positions in the table, so inserting a row above shifts
// their meaning. As the tables are built at compile time, a position past the end fails the build.
constexpr RTDmaTable Switched(std::initializer_list<size_t> entries, bool enabled) {
    RTDmaTable table = mRTDmaConfigDefault;
    for (size_t entry : entries) {
        table[entry].enabled = enabled;
    }
    return table;
}

// Entry 29 is a write on channel 0 that is off by default; here it adds 516 MB/s to that channel.
constexpr RTDmaTable mRTDmaConfigZID = Switched({29}, true);
// This list is the union of the two lists below: 10, 18 and 22 to 25 are on channel 0, and 14, 31
// and 35 to 38 on channel 1. On channel 0 that takes away 1 + 5 + 105 + 22 + 144 + 1 = 278 MB/s. A
// change to one list usually concerns the others.
constexpr RTDmaTable mRTDmaConfigM2M =
    Switched({10, 14, 18, 22, 23, 24, 25, 31, 35, 36, 37, 38}, false);
constexpr RTDmaTable mRTDmaConfigM2MStats0 = Switched({10, 18, 22, 23, 24, 25}, false);
constexpr RTDmaTable mRTDmaConfigM2MStats1 = Switched({14, 31, 35, 36, 37, 38}, false);

}  // namespace

// The base.

TunableManager* TunableManager::Create(eChipId chip, uint32_t slots, CObject* parent) {
    // An existing manager is returned as it is, whatever chip, slot count or parent this call
    // names.
    if (mpInstance != nullptr) {
        return mpInstance;
    }
    switch (static_cast<uint32_t>(chip)) {
    case 6:
    case kChipId9:
    case kChipId10:
    case kChipId11:
    case kChipId12:
        // The pointer is not stored here, because the base constructor publishes the object in
        // mpInstance.
        return new FennelTunableManager(parent, slots);
    default:
        // Callers must be ready for null on a chip that has no manager.
        return nullptr;
    }
}

// Each slot's record gets its full capacity here, so TunableRegisterRead never allocates. The
// instance is published before the derived constructor's body runs its first load.
TunableManager::TunableManager(const char* name, CObject* parent, uint32_t slots, uint32_t capacity)
    : CObject(name, parent), m_slots(slots), m_capacity(capacity) {
    for (sSlot& slot : m_slots) {
        slot.items = HeapArray<sItem>(capacity);
    }
    mpInstance = this;
}

TunableManager::~TunableManager() {
    Abort();
    // The pointer is cleared only by the object it names, so destroying another manager leaves it
    // in place.
    if (mpInstance == this) {
        mpInstance = nullptr;
    }
}

// Reads the register in any case, and notes address and value while the slot exists, is not
// complete and has room. Callers read before they write, so the record holds what the register
// contained before the tunable was merged in.
uint32_t TunableManager::TunableRegisterRead(uint64_t slot, uint64_t base, uint64_t offset) {
    const uint32_t value = Read32(base + offset);
    if (slot < m_slots.size()) {
        sSlot& s = m_slots[slot];
        if (!s.complete && s.count < s.items.size()) {
            s.items[s.count++] = {base + offset, value};
        }
    }
    return value;
}

// Freezes the slot's record: later loads still read through TunableRegisterRead but no longer add
// to it.
void TunableManager::CompleteLoading(uint64_t slot) {
    if (slot < m_slots.size()) {
        m_slots[slot].complete = true;
    }
}

// Writes the recorded words back in the order they were read. No mask is needed, since each was
// recorded whole. A slot that is out of range or not yet complete is left alone.
void TunableManager::RestoreTunables(uint64_t slot) {
    if (slot >= m_slots.size() || !m_slots[slot].complete) {
        return;
    }
    const sSlot& s = m_slots[slot];
    for (size_t i = 0; i < s.count; i++) {
        Write32(s.items[i].address, s.items[i].value);
    }
}

// Changes the bits under each row's mask and keeps the rest. With a register at 0xF0F0, mask
// 0x00FF and value 0x0012, the result is 0xF012. Rows are applied in order, so a later row wins
// where two cover the same bits.
void TunableManager::LoadStaticTunables(uint64_t base, std::span<const sTriple> table) {
    for (const sTriple& t : table) {
        const uint32_t old = Read32(base + t.offset);
        Write32(base + t.offset, (old & ~t.mask) | (t.mask & t.value));
    }
}

// Same merge for 64-bit registers, each done with one 64-bit read and one 64-bit write.
void TunableManager::LoadStaticTunables(uint64_t base, std::span<const sTriple64> table) {
    for (const sTriple64& t : table) {
        const RegisterBlock block(base + t.offset);
        const uint64_t old = block.Read(Register64{0});
        block.Write(Register64{0}, (old & ~t.mask) | (t.mask & t.value));
    }
}

// Goes on after a mismatch, so one call prints every differing row. The printed pair is the
// table's value first, then the register's bits under the mask.
bool TunableManager::CheckStaticTunableTable(uint64_t base, std::span<const sTriple> table) {
    bool matched = true;
    for (const sTriple& t : table) {
        const uint32_t held = Read32(base + t.offset) & t.mask;
        if (held != t.value) {
            CLogger::Print("Mismatch @ %#lx: %#x vs. %#x\n",
                           static_cast<unsigned long>(base + t.offset), t.value, held);
            matched = false;
        }
    }
    return matched;
}

bool TunableManager::CheckStaticTunableTable(uint64_t base, std::span<const sTriple64> table) {
    bool matched = true;
    for (const sTriple64& t : table) {
        const uint64_t held = RegisterBlock(base + t.offset).Read(Register64{0}) & t.mask;
        if (held != t.value) {
            CLogger::Print(
                "Mismatch @ %#lx: %#llx vs. %#llx\n", static_cast<unsigned long>(base + t.offset),
                static_cast<unsigned long long>(t.value), static_cast<unsigned long long>(held));
            matched = false;
        }
    }
    return matched;
}

// This overload and the next leave both references untouched, so a caller that prints them must
// set them beforehand, as Info does.
uint32_t TunableManager::GetRTBWR(uint64_t, uint32_t&, uint32_t&) {
    return 2408;
}

uint32_t TunableManager::GetRTBWR(uint32_t&, uint32_t&) {
    return 0;
}

// The bodies from here to DisablePerfMonitorCounters only log an error. A monitor task running on
// them keeps going and logs at each pass.
void TunableManager::ReadSifQStat(uint32_t) {
    KFX_ERROR("This function should be override in child class");
}
void TunableManager::SelectDma(uint32_t) {
    KFX_ERROR("This function should be override in child class");
}
void TunableManager::ReadDmaStallCnt() {
    KFX_ERROR("This function should be override in child class");
}
void TunableManager::DumpDmaInfo(bool) {
    KFX_ERROR("This function should be override in child class");
}
void TunableManager::EnablePerfMonitorCounters(uint32_t) {
    KFX_ERROR("This function should be override in child class");
}
void TunableManager::DisablePerfMonitorCounters(uint32_t) {
    KFX_ERROR("This function should be override in child class");
}

void TunableManager::Info() const {
    CObject::Info();
    // The per-channel overload is not const because it writes through its references; neither
    // version of it changes the manager.
    auto* self = const_cast<TunableManager*>(this);
    CLogger::Print("tunableMode =%d, BWR=%d\n", m_mode, GetRTBWR());
    // The mode tables use channels 0 and 1 only; in the derived class the others show zero unless
    // ConfigRTDma has moved an entry there.
    for (uint64_t channel = 0; channel < 6; channel++) {
        uint32_t read = 0;
        uint32_t write = 0;
        const uint32_t total = self->GetRTBWR(channel, read, write);
        CLogger::Print("  ch=%ld, BWR=%d, rBWR=%d, wBWR=%d\n", static_cast<long>(channel), total,
                       read, write);
        DumpRTDmaConfig(channel);
    }
}

// The request packs two numbers: the low 8 bits choose what to monitor and the top 16 give the
// delay between passes, while bits 8 to 15 are ignored. 0x00640003 means selection 3 with a delay
// of 100. One task runs at a time, so a second request is refused and leaves the first one's
// settings alone.
void TunableManager::Spawn(uint32_t request) {
    if (m_monitorTask != 0) {
        CLogger::Print("trying to spawn a perf monitor task where there is one alrea!!.\n");
        return;
    }
    m_selection = static_cast<uint8_t>(request & 0xFF);
    m_period = request >> 16;
    if (CTaskPool::instance == nullptr) {
        return;
    }
    // Counters are enabled and the abort flag is cleared before the task exists, since its loop
    // tests the flag on entry and reads the counters at once.
    EnablePerfMonitorCounters(m_selection);
    m_abort = false;
    m_monitorTask = CTaskPool::instance->Spawn("PerfMonitor", kMonitorPriority, kMonitorStack,
                                               &PerfMonitorTask, this, false);
}

// Raises the flag and returns without waiting. The task sees it after its current delay, and it is
// the task that disables the counters and clears m_monitorTask so that Spawn works again.
void TunableManager::Abort() {
    if (m_monitorTask != 0) {
        m_abort = true;
    }
}

// The pool takes a plain function, so the manager travels as the task argument that Spawn passed.
void TunableManager::PerfMonitorTask() {
    static_cast<TunableManager*>(CTaskPool::Argument())->PerfMonitorRun();
}

void TunableManager::PerfMonitorRun() {
    while (!m_abort) {
        ReadSifQStat(m_selection);
        ReadDmaStallCnt();
        // A period of 0 becomes 1, so the loop always delays between passes.
        kfx::os::TaskDelay(static_cast<int>(m_period > 0 ? m_period : 1));
    }
    m_abort = false;
    m_monitorTask = 0;
    DisablePerfMonitorCounters(m_selection);
    CTaskPool::instance->Terminate(0);
}

// The current generation.

FennelTunableManager::FennelTunableManager(CObject* parent, uint32_t slots)
    : TunableManager("FennelTunableMgr", parent, slots, kSlotCapacity),
      mRTDmaConfig(&mRTDmaConfigDefault) {
    // Construction already writes hardware, so the ISP's blocks must be reachable when Create is
    // called.
    ReLoadAllTunables();
    // The live table starts empty: loading a mode adds no bandwidth until InitRTDmaConfig or
    // ConfigRTDma enables entries.
    m_rtDma = {};
}

// Null marks an unsupported mode, and LoadTunables relies on that. A new mode therefore needs a
// case both here and in GetTunableTable. The tables are static, so the pointer may be kept.
const RTDmaTable* FennelTunableManager::RTDmaTableOf(eTunableMode mode) {
    switch (mode) {
    case TUNABLE_MODE_DEFAULT:
    case TUNABLE_MODE_DEFAULT_LARGE:
        return &mRTDmaConfigDefault;
    case TUNABLE_MODE_M2M:
    case TUNABLE_MODE_M2M_LARGE:
        return &mRTDmaConfigM2M;
    case TUNABLE_MODE_ZID:
        return &mRTDmaConfigZID;
    case TUNABLE_MODE_M2M_STATS0:
        return &mRTDmaConfigM2MStats0;
    case TUNABLE_MODE_M2M_STATS1:
        return &mRTDmaConfigM2MStats1;
    default:
        return nullptr;
    }
}

std::span<const sTriple> FennelTunableManager::GetTunableTable(eTunableMode mode) const {
    switch (mode) {
    case TUNABLE_MODE_DEFAULT:
    case TUNABLE_MODE_DEFAULT_LARGE:
        return tunable_data::mTunableTableDefault;
    case TUNABLE_MODE_M2M:
    case TUNABLE_MODE_M2M_LARGE:
        return tunable_data::mTunableTableM2M;
    case TUNABLE_MODE_ZID:
        return tunable_data::mTunableTableZID;
    case TUNABLE_MODE_M2M_STATS0:
        return tunable_data::mTunableTableM2MStats0;
    case TUNABLE_MODE_M2M_STATS1:
        return tunable_data::mTunableTableM2MStats1;
    default:
        KFX_ERROR("unsupported tunableMode=%d", mode);
        // An empty span lets the callers' loops run zero times without a check of their own.
        return {};
    }
}

void FennelTunableManager::LoadTunables(uint32_t core, eTunableMode mode) {
    // A number past the last core wraps round instead of being refused. The reduced number also
    // serves as the record slot.
    core %= kIspCores;
    // Both conditions matter. After both cores run the default mode, loading M2M on core 0 clears
    // both flags; the call for core 1 then finds the mode equal but its flag clear, and still
    // writes its registers.
    if (m_loaded[core] && mode == m_mode) {
        return;
    }
    if (mode != m_mode) {
        m_loaded = {};
        // The image that the ISP engine starts from follows the mode too.
        CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
        const std::span<const sTriple> table = GetTunableTable(mode);
        if (image != nullptr) {
            for (const sTriple& t : table) {
                uint32_t old = 0;
                image->ReadRegValue(t.offset, old);
                image->WriteRegValue(t.offset, (old & ~t.mask) | (t.mask & t.value));
            }
        }
    }
    const RTDmaTable* dma = RTDmaTableOf(mode);
    if (dma != nullptr) {
        // Changes just the expected figures; entries already live in m_rtDma keep theirs until
        // they are released and initialised again.
        mRTDmaConfig = dma;
        m_mode = mode;
        // Some of the registers lie in the warp processor's domain: it stays on for the writes.
        CPowerDomains* power = CPowerDomains::Provider();
        // True only when the domain was off and this call switched it on, so a domain that was
        // already on is left on afterwards. If the status is 0 because the service refuses,
        // PowerControl returns 0 as well and nothing is switched off later.
        const bool poweredHere = power != nullptr && power->GetPowerStatus(kPowerDomainWarp) == 0 &&
                                 power->PowerControl(kPowerDomainWarp, true) == 1;
        for (const sTriple& t : GetTunableTable(mode)) {
            // Reads through the recorder so that the slot's first load keeps the earlier values.
            const uint32_t old = TunableRegisterRead(core, CoreBase(core), t.offset);
            Write32(CoreBase(core) + t.offset, (old & ~t.mask) | (t.mask & t.value));
        }
        if (poweredHere) {
            power->PowerControl(kPowerDomainWarp, false);
        }
    } else {
        KFX_ERROR("unsupported tunableMode=%d", mode);
        // The mode is stored though no register was written, so the next supported mode counts as
        // a change and is loaded in full.
        m_mode = mode;
    }
    m_loaded[core] = true;
    CompleteLoading(core);
}

// Here the slot is taken as a core number, and restoring means going back to the default mode
// rather than replaying recorded words. Nothing is written if that core already has the default
// loaded.
void FennelTunableManager::RestoreTunables(uint64_t slot) {
    LoadTunables(static_cast<uint32_t>(slot), TUNABLE_MODE_DEFAULT);
}

// Order matters: the cores' static tables come before the mode tables, so where both cover a bit
// the mode's value stands.
void FennelTunableManager::ReLoadAllTunables() {
    LoadStaticTunables(kIspCore0, tunable_data::mTunableTableStatic);
    LoadStaticTunables(kIspCore1, tunable_data::mTunableTableStatic);
    LoadStaticTunables(kKestrel0, tunable_data::mTunableTableKestrel);
    LoadStaticTunables(kKestrel1, tunable_data::mTunableTableKestrel);
    LoadStaticTunables(kAxiBridgeBase, tunable_data::mTunableTableIspAXIBRG);
    LoadStaticTunables(kQscGneissBase, tunable_data::mTunableTableQscGneiss);
    LoadStaticTunables(kQscWrapBase, tunable_data::mTunableTableQSCWrap);
    LoadStaticTunables(kPioDma0, tunable_data::mTunableTablePIODMA);
    LoadStaticTunables(kPioDma1, tunable_data::mTunableTablePIODMA);
    for (uint64_t bus = 0; bus < 4; bus++) {
        LoadStaticTunables(kSmb0 + bus * kSmbStride, tunable_data::mTunableTableSMB);
    }
    LoadStaticTunables(kMipiCsi2_0, tunable_data::mTunableTableMIPICSI2ISP);
    LoadStaticTunables(kMipiCsi2_1, tunable_data::mTunableTableMIPICSI2ISP);
    LoadStaticTunables(kCtrlR1UBase, tunable_data::mTunableTableISPCtrlR1U);
    LoadStaticTunables(kCpuDpeBase, tunable_data::mTunableTableIspCpuDpe);
    // Follows the table of the CPU DPE block, so no row there can clear the enable bits set now.
    EnableDPE();
    // Without this reset the two loads below would return early whenever the default mode was
    // already in place.
    m_loaded = {};
    m_mode = TUNABLE_MODE_DEFAULT;
    LoadTunables(0, TUNABLE_MODE_DEFAULT);
    LoadTunables(1, TUNABLE_MODE_DEFAULT);
}

// Rewrites one group of static tables and leaves m_mode and the load flags as they are, so the
// mode tables are not written again.
void FennelTunableManager::ReLoadStaticTunables(eStaticTunables which) {
    switch (which) {
    case STATIC_TUNABLES_ISP:
        LoadStaticTunables(kIspCore0, tunable_data::mTunableTableStatic);
        LoadStaticTunables(kIspCore1, tunable_data::mTunableTableStatic);
        break;
    case STATIC_TUNABLES_KESTREL:
        LoadStaticTunables(kKestrel0, tunable_data::mTunableTableKestrel);
        LoadStaticTunables(kKestrel1, tunable_data::mTunableTableKestrel);
        break;
    default:
        KFX_ERROR("unsupported staticTunable=%d", which);
        break;
    }
}

// Sets the enable bits by read and write back, which keeps the other bits that the static load put
// there.
void FennelTunableManager::EnableDPE() {
    Write32(kDpe0, Read32(kDpe0) | 0x1);
    Write32(kDpe1, Read32(kDpe1) | 0x1);
    Write32(kCpuDpeBase, Read32(kCpuDpeBase) | 0x3);
}

// Covers the blocks around the cores; the cores' own static table and the Kestrel table are not
// compared.
void FennelTunableManager::CheckStaticTunables() {
    // The table parameter is generic so that rows of either width reach the matching overload.
    const auto check = [](const char* line, uint64_t base, auto table) -> void {
        CLogger::Print("%s", line);
        if (CheckStaticTunableTable(base, table)) {
            CLogger::Print("Matched!\n");
        }
    };
    check("Checking ISPAXIBRG tunable table\n", kAxiBridgeBase,
          tunable_data::mTunableTableIspAXIBRG);
    check("Checking QSC Gneiss tunable table\n", kQscGneissBase,
          tunable_data::mTunableTableQscGneiss);
    check("Checking QSCWRAP tunable table\n", kQscWrapBase, tunable_data::mTunableTableQSCWrap);
    check("Checking PIODMA0 tunable table\n", kPioDma0, tunable_data::mTunableTablePIODMA);
    check("Checking PIODMA1 tunable table\n", kPioDma1, tunable_data::mTunableTablePIODMA);
    static constexpr const char* kSmbLines[] = {
        "Checking ISP SMB0 tunable table\n", "Checking ISP SMB1 tunable table\n",
        "Checking ISP SMB2 tunable table\n", "Checking ISP SMB3 tunable table\n"};
    for (uint64_t bus = 0; bus < 4; bus++) {
        check(kSmbLines[bus], kSmb0 + bus * kSmbStride, tunable_data::mTunableTableSMB);
    }
    check("Checking ISP MIPICSI2ISP0 tunable table\n", kMipiCsi2_0,
          tunable_data::mTunableTableMIPICSI2ISP);
    check("Checking ISP MIPICSI2ISP1 tunable table\n", kMipiCsi2_1,
          tunable_data::mTunableTableMIPICSI2ISP);
    check("Checking ISPCTRL_R1U tunable table\n", kCtrlR1UBase,
          tunable_data::mTunableTableISPCtrlR1U);
    check("Checking ISP CPU DPE tunable table\n", kCpuDpeBase,
          tunable_data::mTunableTableIspCpuDpe);
}

// Sums enabled entries of the live table. After InitRTDmaConfig(0, false) on an empty table in the
// default mode, channel 0 gives read 1 and write 3886, so 3887 is returned. The references are
// reset first, so callers need not clear them.
uint32_t FennelTunableManager::GetRTBWR(uint64_t channel, uint32_t& read, uint32_t& write) {
    read = 0;
    write = 0;
    for (const sRTDmaEntry& e : m_rtDma) {
        if (e.enabled && e.channel == channel) {
            (e.read ? read : write) += e.bandwidth;
        }
    }
    return read + write;
}

uint32_t FennelTunableManager::GetRTBWR(uint32_t& read, uint32_t& write) {
    read = 0;
    write = 0;
    for (const sRTDmaEntry& e : m_rtDma) {
        if (e.enabled) {
            (e.read ? read : write) += e.bandwidth;
        }
    }
    return read + write;
}

// Gives the same total as the overload above, without the split by direction.
uint32_t FennelTunableManager::GetRTBWR() const {
    uint32_t total = 0;
    for (const sRTDmaEntry& e : m_rtDma) {
        if (e.enabled) {
            total += e.bandwidth;
        }
    }
    return total;
}

// The index picks the entry and must be below kRTDmaCount. Direction cannot be set here; it stays
// as it was, normally as copied by InitRTDmaConfig.
void FennelTunableManager::ConfigRTDma(uint64_t channel, bool enabled, uint32_t index,
                                       uint32_t bandwidth) {
    KFX_ASSERT(index < kRTDmaCount);
    sRTDmaEntry& e = m_rtDma[index];
    if (e.channel != channel || e.enabled != enabled) {
        e.channel = static_cast<uint32_t>(channel);
        e.enabled = enabled;
    }
    // Zero means keep the present figure, so an entry can be switched off and on without restating
    // its bandwidth.
    if (bandwidth != 0) {
        e.bandwidth = bandwidth;
    }
}

// Entries are chosen by the channel in the mode's table, not by the live entry's. An entry that is
// already enabled is left alone, so figures set through ConfigRTDma survive a repeated call.
void FennelTunableManager::InitRTDmaConfig(uint64_t channel, bool release) {
    for (size_t i = 0; i < kRTDmaCount; i++) {
        const sRTDmaEntry& mode = (*mRTDmaConfig)[i];
        if (mode.channel != channel) {
            continue;
        }
        sRTDmaEntry& live = m_rtDma[i];
        if (release) {
            // The bandwidth stays behind on release, and the next initialisation compares it with
            // the expected figure.
            live.enabled = false;
        } else if (!live.enabled) {
            // If entry 18 was set to 9 MB/s and then released, the default mode's 5 triggers the
            // warning, and the entry goes back to 5.
            if (live.bandwidth > mode.bandwidth) {
                KFX_WARN("ch=%ld, actual BWR=%d is bigger than expected BWR=%d",
                         static_cast<long>(channel), live.bandwidth, mode.bandwidth);
            }
            // Copies the enabled flag too, so an entry that the mode has off stays off.
            live = mode;
        }
    }
}

void FennelTunableManager::DumpRTDmaConfig(uint64_t channel) const {
    for (size_t i = 0; i < kRTDmaCount; i++) {
        if (m_rtDma[i].enabled && m_rtDma[i].channel == channel) {
            CLogger::Print("    RTDmaId=%ld: BWR=%d\n", static_cast<long>(i), m_rtDma[i].bandwidth);
        }
    }
}

// Reports what the hardware holds, not the live table m_rtDma.
void FennelTunableManager::DumpDmaInfo(bool verbose) {
    // Another mode is logged but does not stop the dump, which still walks the default table's
    // offsets.
    if (m_mode != TUNABLE_MODE_DEFAULT) {
        KFX_ERROR("unsupported tunableMode=%d", m_mode);
    }
    int enabled = 0;
    for (const sTriple& t : tunable_data::mTunableTableDefault) {
        const uint32_t core0 = Read32(kIspCore0 + t.offset);
        const uint32_t core1 = Read32(kIspCore1 + t.offset);
        // Bit 0 on either core is enough, and a DMA enabled on both cores counts once.
        const bool on = t.mask == kDmaConfigMask && ((core0 | core1) & 1) != 0;
        if (verbose) {
            CLogger::Print("%#x: %#x, %#x\n", t.offset, core0, core1);
        } else if (on) {
            CLogger::Print("DMACfg=%#x:\t(%#x,%#x)\n", t.offset, core0, core1);
        }
        // Counted in both forms of the dump, though the verbose one prints every row, enabled or
        // not.
        enabled += on ? 1 : 0;
    }
    CLogger::Print("%d DMA Chanels Enabled\n", enabled);
}
