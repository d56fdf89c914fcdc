#include "neural/service/CPowerControlService.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/heap.h"
#include "kit/kernel/thread.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"
#include "platform/registers.h"

// Create asserts that this is null and the destructor clears it, so a second service can be
// created only after the first is destroyed.
constinit CPowerControlService* CPowerControlService::instance = nullptr;

namespace {
// Both bounds stay zero until SetRegisterWindow runs, and until then PMUBaseInRegisterWindow
// refuses every base. The end is exclusive.
constinit uint64_t registerWindowBase = 0;
constinit uint64_t registerWindowEnd = 0;
}  // namespace

void CPowerControlService::SetRegisterWindow(uint64_t base, uint64_t end) {
    registerWindowBase = base;
    registerWindowEnd = end;
}

bool CPowerControlService::PMUBaseInRegisterWindow(uint64_t base) {
    // Domain d's register is the word at base + 8 * d.
    constexpr uint64_t kSpan = 8 * (PowerDomain_Id_Fennel_NXR_END - 1) + 4;
    // The room left is found by subtraction, since base + kSpan could wrap for a huge base. kSpan
    // is 8 * 4 + 4 = 36 bytes: with a window ending at 0x2000, base 0x1FDC leaves exactly 36 and
    // passes, while 0x1FE0 leaves 32 and fails.
    return base >= registerWindowBase && base < registerWindowEnd &&
           registerWindowEnd - base >= kSpan;
}

namespace {

using sRange = CPowerControlServiceNxrFennel::sRange;
using sDpeBlock = CPowerControlServiceNxrFennel::sDpeBlock;

// Block 0 has a control word followed by 4 data words. Eight more blocks, kRetainedStride apart,
// have a control word and 10 data words each, so 4 + 8 * 10 gives the 84 words of m_retained.
constexpr uint64_t kRetainedBlock0 = 0x2'6BC0'5054;
constexpr uint64_t kRetainedBlocks = 0x2'6BC0'9050;
constexpr uint64_t kRetainedStride = 0x300;
constexpr uint32_t kRestoreControl = 5;

constexpr uint64_t kDpeBase = 0x2'6B8E'C000;
constexpr uint64_t kSysDpeBase = 0x2'6B8F'0000;
constexpr uint64_t kDpeControl = 0x2'6B8F'0000;
constexpr uint64_t kPptControl = 0x2'6B8F'0004;
constexpr uint64_t kQoxControl = 0x2'6B8F'4000;

constexpr sRange kEstPerf[] = {{0x2F8, 2},  {0x300, 2},  {0x308, 2}, {0x310, 2},
                               {0x318, 16}, {0x358, 16}, {0x398, 16}};
constexpr sRange kEstPerfNz[] = {{0x3DC, 2},  {0x3E4, 2},  {0x3EC, 2}, {0x3F4, 2},
                                 {0x3FC, 16}, {0x43C, 16}, {0x47C, 16}};
constexpr sRange kPptPerf[] = {{0x594, 2}, {0x59C, 2}, {0x5A4, 2}, {0x5AC, 2}};
constexpr sRange kSysEstPerf[] = {{0x140, 2},  {0x148, 2},  {0x150, 2},  {0x158, 2},  {0x160, 16},
                                  {0x1A0, 16}, {0x1E0, 16}, {0x220, 2},  {0x228, 2},  {0x230, 2},
                                  {0x238, 2},  {0x240, 16}, {0x280, 16}, {0x2C0, 16}, {0x300, 2},
                                  {0x308, 2},  {0x310, 2},  {0x318, 2},  {0x320, 2}};
// The order here fixes the layout of mDPECounter_table: est_perf takes indexes 0 to 55,
// est_perf_nz 56 to 111, ppt_perf 112 to 119 and sys_est_perf 120 to 241. The sum must stay equal
// to kDpeCounters.
constexpr sDpeBlock kDpeBlocks[] = {
    {"est_perf", kDpeBase, 0x2F4, 0x7F, kEstPerf, 7, 56},
    {"est_perf_nz", kDpeBase, 0x3D8, 0x7F, kEstPerfNz, 7, 56},
    {"ppt_perf", kDpeBase, 0x590, 0xF, kPptPerf, 4, 8},
    {"sys_est_perf", kSysDpeBase, 0xC, 0x1, kSysEstPerf, 19, 122},
};

uint32_t Read32(uint64_t address) {
    return RegisterBlock(address).Read(Register32{0});
}
void Write32(uint64_t address, uint32_t value) {
    RegisterBlock(address).Write(Register32{0}, value);
}

// Lets callers use the same interface on chips without the domains: power requests report success.
// Passing created as false also makes SetPMUBaseAddress return at once and leaves m_mutex at 0.
class StandbyService : public CPowerControlService {
public:
    StandbyService() : CPowerControlService("dummy", nullptr, false) {}
    void Reset() override {}
    bool PowerUp() override { return true; }
    bool PowerDown() override { return true; }
};

}  // namespace

CPowerControlService::CPowerControlService(const char* name, CObject* parent, bool created)
    : CObject(name, parent), mPowerControlServiceCreated(created) {
    if (created) {
        // The resource pool has to exist before a working service is built; without it the id is 0
        // and the assertion below fires.
        m_mutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
        NXR_ASSERT(m_mutex != 0);
    }
}

CPowerControlService::~CPowerControlService() {
    NXR_ASSERT(instance);
    instance = nullptr;
    // The pool may already be gone at teardown, in which case the id is not handed back.
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
}

CPowerControlService* CPowerControlService::Create(uint32_t chipId, uint32_t chipRevision,
                                                   CObject* parent) {
    NXR_ASSERT(instance == nullptr);
    if (chipId == 12 || chipId == 13 || (chipId == 10 && chipRevision != 0))
        instance = PowerControlManager(parent, chipRevision);
    else
        instance = new StandbyService();
    return instance;
}

CPowerControlService* PowerControlManager(CObject* parent, uint32_t) {
    return new CPowerControlServiceNxrFennel("PowerControl_Fennel", parent);
}

void CPowerControlService::SetPMUBaseAddress(uint64_t address) {
    if (!mPowerControlServiceCreated)
        return;
    if (!address) {
        NXR_TRACE("pmusAdress is NULL");
        return;
    }
    m_pmuSets++;
    // A second address is logged as an error but still replaces the first one.
    if (m_pmuBase)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "PMU address already set %d", m_pmuSets);
    m_pmuBase = address;
    NXR_TRACE("PowerControlSet: pAddr=%p", reinterpret_cast<void*>(m_pmuBase));
    PLX_scheduler_pause(1000);
    NXR_TRACE("PowerControlSet: Delay 1ms, pPMUAddress %p", reinterpret_cast<void*>(m_pmuBase));
}

void CPowerControlService::Reset() {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "should be overloaded!");
    NXR_ASSERT(false);
}

bool CPowerControlService::PowerUp() {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "should be overloaded!");
    NXR_ASSERT(false);
}

bool CPowerControlService::PowerDown() {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "should be overloaded!");
    NXR_ASSERT(false);
}

// ---- The engine's domains ----------------------------------------------------------------------

CPowerControlServiceNxrFennel::CPowerControlServiceNxrFennel(const char* name, CObject* parent)
    : CPowerControlService(name, parent, true) {
    // The engine is taken to be powered when the service starts, so the first transition has to be
    // a power-down.
    for (bool& on : m_domainOn)
        on = true;
    // Zero-filled, and kept for the life of the service; the destructor frees it.
    mDPECounter_table = static_cast<uint32_t*>(_kfxCalloc(kDpeCounters, sizeof(uint32_t)));
    NXR_ASSERT(mDPECounter_table);
}

CPowerControlServiceNxrFennel::~CPowerControlServiceNxrFennel() {
    _kfxFree(mDPECounter_table);
}

uint32_t CPowerControlServiceNxrFennel::Pmu(uint32_t domain) {
    return Read32(m_pmuBase + 8 * uint64_t{domain});
}

// Returns the recorded state, not the register's, after asserting that the two agree: the low
// status byte must be 0xFF for on and 0x00 for off. Without a PMU base it returns false, which
// looks the same as off.
bool CPowerControlServiceNxrFennel::GetPowerStatus(uint32_t domain) {
    NXR_ASSERT(mPowerControlServiceCreated);
    if (!m_pmuBase)
        return false;
    NXR_ASSERT(domain < PowerDomain_Id_Fennel_NXR_END);
    const uint32_t status = Pmu(domain);
    if (m_domainOn[domain])
        NXR_ASSERT(0xFF == (status & 0xFF));
    else
        NXR_ASSERT(0x00 == (status & 0xFF));
    NXR_TRACE("PowerControlGet: Domain: %d status %s", domain, m_domainOn[domain] ? "on" : "off");
    return m_domainOn[domain];
}

// Brings one domain to the requested state and returns once the hardware reports it. Asking for
// the state it already has writes nothing and still returns true.
bool CPowerControlServiceNxrFennel::PowerControl(uint32_t domain, bool on) {
    NXR_ASSERT(mPowerControlServiceCreated);
    if (!m_pmuBase)
        return false;
    NXR_ASSERT(domain < PowerDomain_Id_Fennel_NXR_END);
    const uint32_t before = Pmu(domain);
    NXR_TRACE("PowerControlSet: Pre-set status: 0x%x, Target %s", before, on ? "True" : "False");
    if (m_domainOn[domain])
        NXR_ASSERT(0xFF == (before & 0xFF));
    else
        NXR_ASSERT(0x00 == (before & 0xFF));
    const uint64_t start = IspTimeCodeGet();
    const uint64_t address = m_pmuBase + 8 * uint64_t{domain};
    if (m_domainOn[domain] != on) {
        if (on) {
            // One count covers all domains and rises only on a real change, so a full PowerUp adds
            // four.
            m_powerOns++;
            // Only the low status byte is polled: it must reach 0xFF here and 0x00 after the 0x3F0
            // written for off.
            Write32(address, 0x3FF);
            while ((Read32(address) & 0xFF) != 0xFF) {
            }
        } else {
            m_powerOffs++;
            Write32(address, 0x3F0);
            while ((Read32(address) & 0xFF) != 0x00) {
            }
        }
        // Updated only after the poll has succeeded, so the record keeps matching what the next
        // status check reads.
        m_domainOn[domain] = on;
    }
    NXR_TRACE("PowerControlSet: Base %p index %d : 0x%x using %d ms",
              reinterpret_cast<void*>(m_pmuBase), domain, Read32(address),
              ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet() - start)) / 1000);
    if (on)
        NXR_TRACE("PowerControlSet: Domain: %d On %d times, Used %d", domain, m_powerOns, 1);
    else
        NXR_TRACE("PowerControlSet: Domain: %d Off %d times, Used %d", domain, m_powerOffs, 1);
    return true;
}

// Fills m_retained block by block, zeroing each control word before its data words are read.
// RestoreRetained must walk the blocks in the same order, because only the running index ties a
// word to its register: word i = 2 of block k = 3 lands at 4 + 20 + 2 = 26.
void CPowerControlServiceNxrFennel::SaveRetained() {
    uint32_t w = 0;
    Write32(kRetainedBlock0, 0);
    for (uint32_t i = 0; i < 4; i++)
        m_retained[w++] = Read32(kRetainedBlock0 + 4 + 4 * i);
    for (uint32_t k = 1; k <= 8; k++) {
        const uint64_t control = kRetainedBlocks + kRetainedStride * (k - 1);
        Write32(control, 0);
        for (uint32_t i = 0; i < 10; i++)
            m_retained[w++] = Read32(control + 4 + 4 * i);
    }
}

void CPowerControlServiceNxrFennel::RestoreRetained() {
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; i++)
        Write32(kRetainedBlock0 + 4 + 4 * i, m_retained[w++]);
    // Written after the data words, the reverse of the order used when saving.
    Write32(kRetainedBlock0, kRestoreControl);
    for (uint32_t k = 1; k <= 8; k++) {
        const uint64_t control = kRetainedBlocks + kRetainedStride * (k - 1);
        for (uint32_t i = 0; i < 10; i++)
            Write32(control + 4 + 4 * i, m_retained[w++]);
        Write32(control, kRestoreControl);
    }
}

bool CPowerControlServiceNxrFennel::PowerUp() {
    NXR_ASSERT(mPowerControlServiceCreated);
    if (!m_pmuBase) {
        NXR_TRACE("PMU address is not set");
        return false;
    }
    // These calls are preconditions, not queries: each also asserts that the hardware really reads
    // as off.
    NXR_ASSERT(false == GetPowerStatus(PowerDomain_Id_Fennel_NXR_BASE));
    NXR_ASSERT(false == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET1));
    NXR_ASSERT(false == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET2));
    NXR_ASSERT(false == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET3));
    for (uint32_t d = PowerDomain_Id_Fennel_NXR_BASE; d <= PowerDomain_Id_Fennel_NXR_SET3; d++)
        PowerControl(d, true);
    // The saved values can go back only once the domains are on. The main DPE control registers
    // are not rewritten here; TurnOnDPE does that.
    RestoreRetained();
    Write_DPE_counters();
    return true;
}

bool CPowerControlServiceNxrFennel::PowerDown() {
    NXR_ASSERT(mPowerControlServiceCreated);
    if (!m_pmuBase) {
        NXR_TRACE("PMU address is not set");
        return false;
    }
    NXR_ASSERT(true == GetPowerStatus(PowerDomain_Id_Fennel_NXR_BASE));
    NXR_ASSERT(true == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET1));
    NXR_ASSERT(true == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET2));
    NXR_ASSERT(true == GetPowerStatus(PowerDomain_Id_Fennel_NXR_SET3));
    // Both copies must be taken while the domains still have power, as the registers do not hold
    // their contents once it is gone.
    SaveRetained();
    Read_DPE_counters();
    Write32(kDpeControl, 0x10);
    Write32(kPptControl, 0);
    Write32(kQoxControl, 0);
    // Domains go down in the same ascending order in which PowerUp raises them.
    for (uint32_t d = PowerDomain_Id_Fennel_NXR_BASE; d <= PowerDomain_Id_Fennel_NXR_SET3; d++)
        PowerControl(d, false);
    return true;
}

// Forces the record to on so that PowerDown's checks and PowerControl's writes apply. The domains
// must really be on, or the assertions fire; the earlier saved registers and counters are
// overwritten.
void CPowerControlServiceNxrFennel::Reset() {
    for (bool& on : m_domainOn)
        on = true;
    PowerDown();
}

void CPowerControlServiceNxrFennel::TurnOnDPE() {
    Write32(kDpeControl, 0x11);
    Write32(kPptControl, 1);
    // Only bit 0 is added, because the first entry of the Qox tunable table sets bits 1 to 4 of
    // this same register.
    Write32(kQoxControl, Read32(kQoxControl) | 1);
    NXR_TRACE("[DPE enabled] DPE (0x%lx) 0x%x", static_cast<unsigned long>(kDpeControl),
              Read32(kDpeControl));
    NXR_TRACE("[DPE enabled] PPT (0x%lx) 0x%x", static_cast<unsigned long>(kPptControl),
              Read32(kPptControl));
    NXR_TRACE("[DPE enabled] QoxControl (0x%lx) 0x%x", static_cast<unsigned long>(kQoxControl),
              Read32(kQoxControl));
    // Same enable registers and values as the est_perf and ppt_perf rows of kDpeBlocks.
    Write32(kDpeBase + 0x2F4, 0x7F);
    Write32(kDpeBase + 0x590, 0xF);
}

void CPowerControlServiceNxrFennel::Read_DPE_counters() {
    uint32_t n = 0;
    for (const sDpeBlock& block : kDpeBlocks) {
        // Counting is disabled before the block is copied, so its values do not move between
        // reads.
        Write32(block.base + block.enableOffset, 0);
        NXR_TRACE("\x1b[33m[%s] total_size %d\x1b[39m", block.name, block.rangeCount);
        for (uint16_t r = 0; r < block.rangeCount; r++) {
            const sRange& range = block.ranges[r];
            NXR_TRACE("\x1b[35m[%d] size %d\x1b[39m", r, range.words);
            // n runs on across ranges and blocks, and the bound keeps it inside the table. In
            // sys_est_perf the range at 0x160 starts at index 120 + 8 = 128, so its word j = 3, at
            // 0x16C, goes to index 131.
            for (uint16_t j = 0; j < range.words && n < mDPECounter_tableLength; j++) {
                mDPECounter_table[n] = Read32(block.base + range.offset + 4u * j);
                NXR_TRACE("[DPE counter][%d] (0x%x) 0x%x", j, range.offset + 4u * j,
                          mDPECounter_table[n]);
                n++;
            }
        }
    }
    // Catches block tables that describe fewer words than the counter table holds.
    if (n != kDpeCounters) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "total DPE counter # does not match!\n");
        NXR_ASSERT(false);
    }
}

// Walks kDpeBlocks exactly as Read_DPE_counters does, so each saved value returns to the register
// it came from.
void CPowerControlServiceNxrFennel::Write_DPE_counters() {
    uint32_t n = 0;
    for (const sDpeBlock& block : kDpeBlocks) {
        NXR_TRACE("\x1b[33m[%s] total_size %d\x1b[39m", block.name, block.rangeCount);
        NXR_TRACE("\x1b[33m[%s] enable (0x%x) 0x%x\x1b[39m", block.name, block.enableOffset,
                  block.enableValue);
        for (uint16_t r = 0; r < block.rangeCount; r++) {
            const sRange& range = block.ranges[r];
            NXR_TRACE("\x1b[35m[%d] size %d\x1b[39m", r, range.words);
            for (uint16_t j = 0; j < range.words && n < mDPECounter_tableLength; j++) {
                Write32(block.base + range.offset + 4u * j, mDPECounter_table[n]);
                NXR_TRACE("[DPE counter][%d] (0x%x) 0x%x", j, range.offset + 4u * j,
                          mDPECounter_table[n]);
                n++;
            }
        }
        // Enabled last, so that counting resumes from the restored values and not from
        // half-written ones.
        Write32(block.base + block.enableOffset, block.enableValue);
    }
    if (n != kDpeCounters) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "total DPE counter # does not match!\n");
        NXR_ASSERT(false);
    }
}
