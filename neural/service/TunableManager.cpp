/*
 * Applies masked register settings from tables, captures the resulting register words, and writes
 * those words back on request. Create maps the engine version to a table type and builds the
 * single manager; its constructor writes six tables and captures all but the first. ReloadTunables
 * later replays the capture and then reapplies the stream ids, while the engine manager's Reset
 * writes only the first table. A full restore on that manager thus takes both calls. mHasTunables
 * turns table writes, captures and reloads into logged no-ops on managers without tables.
 */
#include "neural/service/TunableManager.h"

#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "platform/registers.h"

constinit TunableManager* TunableManager::mInstance = nullptr;

namespace {

// Enough for the captured tables, which hold 13 + 51 + 216 + 9 + 34 = 323 entries.
constexpr uint32_t kCapacity = 450;

uint32_t Read32(uint64_t address) {
    return RegisterBlock(address).Read(Register32{0});
}
void Write32(uint64_t address, uint32_t value) {
    RegisterBlock(address).Write(Register32{0}, value);
}

// Keeps bits 8 and up, which the engine table sets beside the id: 0x2101 with value 0x0E becomes
// 0x210E.
void SetLowByte(uint64_t address, uint32_t value) {
    Write32(address, (Read32(address) & ~0xFFu) | (value & 0xFF));
}

class NoTunables : public TunableManager {
public:
    NoTunables() : TunableManager("dummy", nullptr, 0, false) {}
};

}  // namespace

// A result of 0 or more does not promise tables: TunableTablesOf knows 0, 3 and 4 of these but
// refuses 6, 7, 9 and 10, and the manager then runs without tunables.
int TunableTypeOf(uint32_t version) {
    switch (version) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 8:
    case 15:
        return 0;
    case 1:
    case 4:
    case 6:
    case 9:
        return 3;
    case 7:
    case 10:
        return 4;
    case 11:
        return 6;
    case 12:
        return 7;
    case 13:
        return 9;
    case 14:
        return 10;
    default:
        return -1;
    }
}

TunableManager* TunableManager::Create(uint32_t version, CObject* parent) {
    NXR_ASSERT(mInstance == nullptr);
    const int type = TunableTypeOf(version);
    // The pointer is set only after the constructor has returned, so code run from load() must not
    // rely on mInstance.
    mInstance =
        type < 0 ? new NoTunables() : GenTunableManager(parent, static_cast<uint32_t>(type));
    return mInstance;
}

TunableManager* GenTunableManager(CObject* parent, uint32_t type) {
    return new FennelTunableManager("TarponTunableMgr", type, parent);
}

TunableManager::TunableManager(const char* name, CObject* parent, uint32_t capacity,
                               bool hasTunables)
    : CObject(name, parent), mHasTunables(hasTunables), mLoadedTunablesSizeMax(capacity) {
    // Capacity 0, as NoTunables passes, leaves the array null; the mHasTunables checks keep it
    // from being used.
    if (capacity) {
        mLoadedTunables = static_cast<sLoaded*>(_kfxCalloc(capacity, sizeof(sLoaded)));
        NXR_ASSERT(mLoadedTunables != 0);
    }
}

TunableManager::~TunableManager() {
    _kfxFree(mLoadedTunables);
    if (mInstance == this)
        mInstance = nullptr;
}

void TunableManager::WriteTunables(const sTunableTable* table) {
    if (!mHasTunables) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "Current NXR doens't have tunables!");
        return;
    }
    NXR_ASSERT(table);
    NXR_TRACE("Write tunable table [%s] base_addr=%#lx tunable_cnt=%d", table->name,
              static_cast<unsigned long>(table->base), table->count);
    for (uint32_t i = 0; i < table->count; i++) {
        const sTunableEntry& e = table->entries[i];
        const uint64_t address = table->base + e.offset;
        const uint32_t old = Read32(address);
        // The value is not masked, so table values must lie within their mask. With mask 0xFF and
        // value 0x10, an old 0x1234 becomes 0x1210.
        const uint32_t value = (old & ~e.mask) | e.value;
        Write32(address, value);
        NXR_TRACE("[%d] addr=(%#lx) value=(%#x, %#x, %#x)", i, static_cast<unsigned long>(address),
                  old, value, Read32(address));
    }
}

// Captures what the registers hold now, not the table's values, so bits outside the masks are kept
// too. The tables must therefore be written first.
void TunableManager::LoadTunables(const sTunableTable* table, bool restart) {
    if (!mHasTunables) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "Current NXR doens't have tunables!");
        return;
    }
    NXR_ASSERT(table);
    NXR_TRACE("Load tunable table [%s] base_addr=%#lx tunable_cnt=%d", table->name,
              static_cast<unsigned long>(table->base), table->count);
    // Clearing mLoaded blocks ReloadTunables until CompleteLoading declares the new list whole.
    if (restart) {
        mLoadedTunablesSize = 0;
        mLoaded = false;
    }
    for (uint32_t i = 0; i < table->count; i++) {
        if (mLoadedTunablesSize >= mLoadedTunablesSizeMax) {
            CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                           "mLoadedTunablesSize=%d, mLoadedTunablesSizeMax=%d", mLoadedTunablesSize,
                           mLoadedTunablesSizeMax);
            NXR_ASSERT(mLoadedTunablesSize < mLoadedTunablesSizeMax);
        }
        const uint64_t address = table->base + table->entries[i].offset;
        mLoadedTunables[mLoadedTunablesSize] = {address, Read32(address)};
        NXR_TRACE("[%d] addr:value=(%#lx:%#x)", mLoadedTunablesSize,
                  static_cast<unsigned long>(address), mLoadedTunables[mLoadedTunablesSize].value);
        mLoadedTunablesSize++;
    }
}

void TunableManager::ReloadTunables() {
    if (!mHasTunables) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "Current NXR doens't have tunables!");
        return;
    }
    if (!mLoaded) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Tunable is not loaded!\n");
        return;
    }
    NXR_TRACE("---------- RELOAD TUNABLES ----------");
    for (uint32_t i = 0; i < mLoadedTunablesSize; i++) {
        // Whole words go back without a mask, replacing whatever the register held.
        Write32(mLoadedTunables[i].address, mLoadedTunables[i].value);
        NXR_TRACE("[%d] addr:value=(%#lx:%#x)", i,
                  static_cast<unsigned long>(mLoadedTunables[i].address), mLoadedTunables[i].value);
    }
    NXR_TRACE("-------------------------------------");
    // The replay has just restored the stream ids as they were at capture time, so the current
    // ones must be written after it.
    SetDSID(mDsid[0], mDsid[1], mDsid[2]);
}

void TunableManager::Reset() {
    ReloadTunables();
}

FennelTunableManager::FennelTunableManager(const char* name, uint32_t type, CObject* parent)
    : TunableManager(name, parent, kCapacity, true) {
    NXR_TRACE("[Tarpon] Tunable manager version %d", type);
    // On failure m_tables stays null, which is harmless to Reset because WriteTunables returns on
    // mHasTunables before it looks at the table.
    if (!TunableTablesOf(type, m_tables)) {
        // Versions whose tables this firmware does not carry run without tunables.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no tunable tables for version type %d",
                       type);
        mHasTunables = false;
        return;
    }
    load();
}

void FennelTunableManager::load() {
    for (const sTunableTable* table : m_tables)
        WriteTunables(table);
    // Table 0 is left out of the capture, since Reset writes it again from its table. The first
    // call empties the list and the rest append.
    LoadTunables(m_tables[1], true);
    for (int i = 2; i < 6; i++)
        LoadTunables(m_tables[i], false);
    CompleteLoading();
}

void FennelTunableManager::Reset() {
    WriteTunables(m_tables[0]);
}

// Puts the low byte of a into the engine's stream registers and remembers the ids for
// ReloadTunables.
void FennelTunableManager::SetDSID(uint32_t a, uint32_t b, uint32_t c) {
    constexpr uint64_t kEngine = 0x2'6BC0'0000;
    SetLowByte(kEngine + 0xD008, a);
    SetLowByte(kEngine + 0x11008, a);
    for (uint32_t k = 0; k < 8; k++) {
        SetLowByte(kEngine + 0x1400C + 0x80 * k, a);
        SetLowByte(kEngine + 0x19010 + 4 * k, a);
    }
    const uint64_t tm = kEngine + 0x1D050;
    // Here the id sits in bits 10 to 17, so 0x0E is written as 0x3800 and the surrounding bits are
    // kept.
    Write32(tm, (Read32(tm) & ~(0xFFu << 10)) | (a & 0xFF) << 10);
    mDsid[0] = a;
    mDsid[1] = b;
    mDsid[2] = c;
}
