/*
 * Keeps register images in memory and moves them to and from the hardware banks by PIO DMA. Init
 * carves one shared block into table pools, an image pool and packet areas, then builds the two
 * banks and a default image; it must run before any image is made, and Destroy undoes it. A
 * software image imitates the table ports over its own buffers, while a hardware image passes
 * register accesses straight to the device. Software images share table buffers by reference count
 * and part before a change. Version stamps on tables and parts let copies skip what the
 * destination already holds.
 */
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/Fennel/CIspUUId.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspBoard.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/core/log.h"
#include "kfx/memory/CBundle.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kOneComponent = 0x10000;      // index 0, auto-increment
constexpr uint32_t kFirstOfSeveral = 0x1010000;  // component 0 selected, auto-increment
constexpr uint32_t kImageAlignment = 64;
constexpr uint32_t kPacketAreaBytes = 128;  // a packet and a read-back area
constexpr uint32_t kCriticalPathWords = 16;
// Packets address registers relative to bank 0; bank 1 is the window at 0x100000.
constexpr uint64_t kBankWindow = 0x100000;

// The packet areas of the images that copy to or from hardware, in the shared block.
constinit uint8_t* packetAreas = nullptr;
constinit CIndexPool* packetPool = nullptr;

// The image pool's images and each table pool's buffers.
uint32_t TableBufferBytes(uint32_t table) {
    const sIspTableInfo& t = kIspTables[table];
    // Each component takes its entries as 32-bit words plus 16 bytes ahead of them, and the sum is
    // rounded up to 64. Three components of 256 entries need 3 * (1024 + 16) = 3120 bytes, so the
    // buffer is 3136.
    return platform::AlignUp<uint32_t>(t.components * (t.entries * 4 + 16), 64);
}

// `component` counts from 1 here, because select 0 means all components on a write. Component 2 of
// a larger table gives 0x02010000; a table with a single component has no select and gets 0x10000.
uint32_t ControlWord(uint32_t table, uint32_t component) {
    const sIspTableInfo& t = kIspTables[table];
    if (t.components == 1) {
        return kOneComponent;
    }
    return component << 24 | kOneComponent;
}

// Result words of the back-end blocks that lie outside their result groups.
struct sIspBackEndResultWords {
    uint32_t section;
    uint32_t offsets[4];
};
constexpr sIspBackEndResultWords kIspBackEndResultWords[] = {
    {35, {0x94FF0, 0x94FF4, 0x9506C, 0x95070}},
    {36, {0x94E78, 0x94E7C, 0x94ED4, 0x94ED8}},
    {37, {0x95150, 0x95154, 0x951AC, 0x951B0}},
};

// The tables by control port, for the register accesses that must find whether an offset is a
// table's port: every access of a software image asks, most of them for a plain register.
struct sTablePort {
    uint32_t controlPort;
    uint32_t table;
};
constexpr std::array<sTablePort, kIspTableCount> kTablesByPort = [] {
    std::array<sTablePort, kIspTableCount> ports{};
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        ports[t] = {kIspTables[t].controlPort, t};
    }
    std::sort(ports.begin(), ports.end(), [](const sTablePort& a, const sTablePort& b) {
        return a.controlPort < b.controlPort;
    });
    return ports;
}();
// A port is one table's control or data port, never both: no two control ports lie closer than
// a control and its data port.
static_assert([] {
    for (uint32_t i = 1; i < kIspTableCount; i++) {
        if (kTablesByPort[i].controlPort - kTablesByPort[i - 1].controlPort < 8) {
            return false;
        }
    }
    return true;
}());

// Which 64-byte blocks of the register space hold a port, one bit each, so that most accesses,
// to plain registers, are told so without the search.
constexpr uint32_t kPortBlockShift = 6;
constexpr uint32_t kPortBlocks = kIspRegisterSpaceBytes >> kPortBlockShift;
constexpr std::array<uint64_t, (kPortBlocks + 63) / 64> kPortBlockMap = [] {
    std::array<uint64_t, (kPortBlocks + 63) / 64> map{};
    for (const sIspTableInfo& t : kIspTables) {
        for (uint32_t port : {t.controlPort, t.controlPort + 4}) {
            // Offset 0x1044 lies in block 0x1044 >> 6 = 65, which is bit 1 of word 1. Both ports
            // are entered, since a control port at the end of a block has its data port in the
            // next.
            const uint32_t block = port >> kPortBlockShift;
            map[block / 64] |= uint64_t{1} << (block % 64);
        }
    }
    return map;
}();

// The table whose control port (data false) or data port (data true) `offset` is.
struct sPortOfTable {
    uint32_t table;
    bool data;
};
constexpr uint32_t kNoTable = kIspTableCount;
sPortOfTable TableOfPort(uint32_t offset) {
    const uint32_t block = offset >> kPortBlockShift;
    // The bounds test comes first because the map ends with the register space. A clear bit proves
    // that no port is in the block; a set bit only means that the search below must decide.
    if (block >= kPortBlocks || !(kPortBlockMap[block / 64] >> (block % 64) & 1)) {
        return {kNoTable, false};
    }
    const auto* end = kTablesByPort.end();
    // Finds the first control port above the offset, so the entry before it is the only candidate.
    // With ports at 0x100 and 0x200, offset 0x104 stops at 0x200, steps back to 0x100 and matches
    // its data port.
    const auto* next =
        std::upper_bound(kTablesByPort.begin(), end, offset,
                         [](uint32_t o, const sTablePort& p) { return o < p.controlPort; });
    if (next == kTablesByPort.begin()) {
        return {kNoTable, false};
    }
    const sTablePort& port = *(next - 1);
    if (port.controlPort == offset) {
        return {port.table, false};
    }
    if (port.controlPort + 4 == offset) {
        return {port.table, true};
    }
    return {kNoTable, false};
}

void CheckSection(uint32_t section) {
    KFX_ASSERT(section < kIspSectionCount);
}
void CheckTable(uint32_t table) {
    KFX_ASSERT(table < kIspTableCount);
}

}  // namespace

constinit CIspHWRegConfig* CIspHWRegConfig::pHWBank[2] = {};
constinit CIspHWRegConfig* CIspHWRegConfig::pDefaultHWRegValue = nullptr;

constinit CPIODMA* CIspHWRegConfigFennel::pPioDma = nullptr;
constinit CPIODMA* CIspHWRegConfigFennel::pPioDma2 = nullptr;
constinit CIspUUId* CIspHWRegConfigFennel::pUUId = nullptr;
constinit CBufferPoolStatic** CIspHWRegConfigFennel::ppTablePool = nullptr;
constinit void** CIspHWRegConfigFennel::ppMemroyTablePool = nullptr;
constinit size_t* CIspHWRegConfigFennel::pMemoryTableSize = nullptr;
constinit CBufferPoolStatic* CIspHWRegConfigFennel::pRegPool = nullptr;
constinit void* CIspHWRegConfigFennel::pMemroyRegPool = nullptr;
constinit size_t CIspHWRegConfigFennel::memoryRegSize = 0;
constinit size_t CIspHWRegConfigFennel::shareMemorySize = 0;
constinit void* CIspHWRegConfigFennel::pSharedMemory = nullptr;
constinit CBundle* CIspHWRegConfigFennel::pDumpBundle = nullptr;
constinit bool CIspHWRegConfigFennel::staticInit = false;

bool CIspHWRegConfig::WriteAndVerify(uint32_t offset, uint32_t value) {
    if (IsMemConfigReg(offset)) {
        WriteRegValue(offset, value);
    }
    uint32_t read = 0;
    ReadRegValue(offset, read);
    if (read != value) {
        CLogger::Print("offset 0x%x : curValue 0x%x inputValue 0x%x\n", offset, read, value);
        return false;
    }
    return true;
}

// Measured from the first entry of component 0, where record.data points: the header ahead of that
// component is left out and only those between components count.
uint32_t CIspHWRegConfigFennel::TableSpan(uint32_t table) {
    const sIspTableInfo& t = kIspTables[table];
    return t.components * t.entries * 4 + kComponentHeader * (t.components - 1);
}

// ---- Building and tearing down the store ------------------------------------------------------

int CIspHWRegConfigFennel::Init(uint32_t tableBuffers, uint32_t images) {
    KFX_ASSERT(!staticInit);
    pPioDma = new CPIODMA("myPIODMA", CRoot::Instance(), CPIODMA::kEngine1Base);
    pPioDma2 = new CPIODMA("myPIODMA2", CRoot::Instance(), CPIODMA::kEngine2Base);
    char name[CObject::kNameLength];
    std::snprintf(name, sizeof name, "%s", "IspFennelUUId");
    pUUId = new CIspUUId(name, CRoot::Instance());

    ppTablePool = new CBufferPoolStatic*[kIspTableCount]();
    ppMemroyTablePool = new void*[kIspTableCount]();
    pMemoryTableSize = new size_t[kIspTableCount]();
    const size_t alignment = kImageAlignment;
    shareMemorySize = 0;
    // First pass: adds up the space of every pool, each rounded up to the alignment. The carving
    // pass below must use the same order of steps and the same rounding, or the last areas would
    // run past the block.
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        const size_t bytes = TableBufferBytes(t);
        pMemoryTableSize[t] = CBufferPoolStatic::PoolSizeGet(tableBuffers, 1, &bytes, &alignment);
        shareMemorySize += platform::AlignUp<size_t>(pMemoryTableSize[t], alignment);
    }
    const size_t imageBytes = kIspRegisterSpaceBytes;
    memoryRegSize = CBufferPoolStatic::PoolSizeGet(images, 1, &imageBytes, &alignment);
    shareMemorySize += platform::AlignUp<size_t>(memoryRegSize, alignment);
    // One packet area for each image of the pool and one for each bank, as both kinds issue
    // transfers of their own. Images without storage take none.
    const uint32_t packetAreaCount = images + kIspBankCount;
    shareMemorySize += packetAreaCount * kPacketAreaBytes;

    pSharedMemory = IspSharedMalloc(shareMemorySize, IspTag("CONF"), __FILE_NAME__, __LINE__);
    if (!pSharedMemory) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "no shared memory for the register store\n");
        // Destroy copes with a half-built store: the pools not yet made are null, and the pointer
        // arrays were created zeroed, so deleting their elements does nothing.
        Destroy();
        return -1;
    }
    uint8_t* at = static_cast<uint8_t*>(pSharedMemory);
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        std::snprintf(name, sizeof name, "%s_%03u", "IspFennelTablePool", t);
        const size_t bytes = TableBufferBytes(t);
        ppMemroyTablePool[t] = at;
        ppTablePool[t] = new CBufferPoolStatic(name, CRoot::Instance(), at, pMemoryTableSize[t],
                                               tableBuffers, 1, &bytes, &alignment, nullptr);
        at += platform::AlignUp<size_t>(pMemoryTableSize[t], alignment);
    }
    pMemroyRegPool = at;
    pRegPool = new CBufferPoolStatic("IspFennelRegPool", CRoot::Instance(), at, memoryRegSize,
                                     images, 1, &imageBytes, &alignment, nullptr);
    at += platform::AlignUp<size_t>(memoryRegSize, alignment);
    packetAreas = at;
    packetPool = new CIndexPool(packetAreaCount);
    size_t dumpBytes = kIspRegisterSpaceBytes;
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        dumpBytes += TableBufferBytes(t);
    }
    pDumpBundle = new CBundle(1, kIspTableCount + 1, static_cast<unsigned>(dumpBytes), "Config", 6);
    // Set before the images below are built, because CommonInit asserts it; by now all the pools
    // they draw from exist.
    staticInit = true;

    pHWBank[0] = new CIspHWRegConfigFennel("DefaultFennelHWBank0", CRoot::Instance(), 0, 1);
    pHWBank[1] = new CIspHWRegConfigFennel("DefaultFennelHWBank1", CRoot::Instance(), 1, 1);
    // The default image starts as the hardware's registers at start-up.
    pDefaultHWRegValue = pHWBank[0];
    // CommonInit fills a software image from pDefaultHWRegValue, which for the moment is bank 0,
    // so this constructor reads the device itself. The image and its tables come from the same
    // pools as every other image, so it uses up one buffer of each.
    CIspHWRegConfig* defaults =
        new CIspHWRegConfigFennel("DefaultFennelHWRegValue", CRoot::Instance(), 0, 0);
    pDefaultHWRegValue = defaults;

    uint32_t words = 0;
    const sIspTunable* tunables = IspBoardTunables(words);
    if (words == 0 && tunables != nullptr) {
        return 0;  // the board's table is empty: the defaults stay as read from bank 0
    }
    // A null table selects the built-in one, unlike a table that is present but empty. The
    // built-in size is in bytes, hence the division to get words.
    if (tunables == nullptr) {
        tunables = mTunableTableDefault;
        words = mTunableTableDefaultSize / 4;
    }
    for (uint32_t i = 0; i < words / 3; i++) {
        const sIspTunable& t = tunables[i];
        uint32_t word = 0;
        defaults->ReadRegValue(t.offset, word);
        // Only the bits in the mask change: word 0x1234 with mask 0xFF and value 0xAB becomes
        // 0x12AB. An entry is three words long, so an incomplete one at the end is ignored.
        defaults->WriteRegValue(t.offset, (word & ~t.mask) | (t.mask & t.value));
    }
    return 0;
}

void CIspHWRegConfigFennel::Destroy() {
    // The images go before the pools, because their destructors release table and image buffers
    // and return packet areas. The pools in turn go before the shared block that they lie in.
    delete pDefaultHWRegValue;
    pDefaultHWRegValue = nullptr;
    for (CIspHWRegConfig*& bank : pHWBank) {
        delete bank;
        bank = nullptr;
    }
    delete pUUId;
    pUUId = nullptr;
    if (ppTablePool) {
        for (uint32_t t = 0; t < kIspTableCount; t++) {
            delete ppTablePool[t];
        }
    }
    delete[] ppTablePool;
    delete[] ppMemroyTablePool;
    delete[] pMemoryTableSize;
    ppTablePool = nullptr;
    ppMemroyTablePool = nullptr;
    pMemoryTableSize = nullptr;
    delete pRegPool;
    pRegPool = nullptr;
    delete packetPool;
    packetPool = nullptr;
    delete pDumpBundle;
    pDumpBundle = nullptr;
    packetAreas = nullptr;
    if (pSharedMemory) {
        // Written back and dropped from the cache while the block is still owned, so that no dirty
        // line reaches the memory after it has been freed.
        CMMU::CleanInvalidateDCache(pSharedMemory, shareMemorySize);
        IspSharedFree(pSharedMemory);
        pSharedMemory = nullptr;
    }
    delete pPioDma;
    delete pPioDma2;
    pPioDma = pPioDma2 = nullptr;
    staticInit = false;
}

// ---- Images -------------------------------------------------------------------------------------

CIspHWRegConfigFennel::CIspHWRegConfigFennel(const char* name, CObject* owner, uint32_t bank,
                                             uint32_t hardwareFlag)
    : CIspHWRegConfig(name, owner, bank, hardwareFlag) {
    CommonInit(bank, hardwareFlag, false);
}

CIspHWRegConfigFennel::CIspHWRegConfigFennel(const char* name, CObject* owner, uint32_t bank,
                                             uint32_t hardwareFlag, bool noStorage)
    : CIspHWRegConfig(name, owner, bank, hardwareFlag) {
    CommonInit(bank, hardwareFlag, noStorage);
}

CIspHWRegConfigFennel::CIspHWRegConfigFennel(const char* name, CObject* owner, bool noStorage)
    : CIspHWRegConfig(name, owner, 0, 0) {
    CommonInit(0, 0, noStorage);
}

void CIspHWRegConfigFennel::CommonInit(uint32_t bank, uint32_t hardwareFlag, bool noStorage) {
    // Shared by all constructors. It sets up one of three kinds: a hardware image works on a
    // bank's registers, a software image owns a register copy and table buffers, and one without
    // storage has just its records and reads as 0.
    KFX_ASSERT(staticInit);
    m_noStorage = noStorage;
    if (CSignalPool::instance) {
        // Both or neither: a lone one taken from a short pool goes back.
        const bool first = CSignalPool::instance->Acquire();
        m_signalsTaken = first && CSignalPool::instance->Acquire();
        if (first && !m_signalsTaken)
            CSignalPool::instance->Return();
    }
    KFX_ASSERT(m_updateDone.Valid() && m_readbackDone.Valid());
    if (!noStorage) {
        const size_t area = packetPool->Get();
        KFX_ASSERT(area != CIndexPool::kNone);
        m_packet = reinterpret_cast<uint32_t*>(packetAreas + area * kPacketAreaBytes);
        // The 128-byte area is split in half: 16 words (64 bytes) for the packet, then the
        // read-back area.
        m_readback = m_packet + 16;
    }

    if (hardwareFlag) {
        m_registers = RegisterBlock(IspBankAddress(bank));
    } else if (!noStorage) {
        // Waits until another image is released if the pool is empty, so a thread that holds all
        // the images itself would never get past this call.
        m_imageBuffer = pRegPool->Get(kfx::os::kWaitForever);
        KFX_ASSERT(m_imageBuffer != nullptr);
        m_imageBuffer->PayloadSet(kIspRegisterSpaceBytes);
        m_image = static_cast<uint8_t*>(m_imageBuffer->PlaneAddress(0));
        m_words = reinterpret_cast<uint32_t*>(m_image);
    }
    // The ranges below are stored as full addresses: in the bank for a hardware image, in memory
    // for a software one. Whoever needs a register offset must take this base off again, as
    // CopySectionFrom and HWCriticalPathCopy do.
    const uint64_t base =
        hardwareFlag ? IspBankAddress(bank) : reinterpret_cast<uintptr_t>(m_image);

    m_sections = new sSectionRecord[kIspSectionCount]();
    for (uint32_t s = 0; s < kIspSectionCount; s++) {
        sSectionRecord& record = m_sections[s];
        record.section = s;
        record.version = Stamp();
        record.dirtyLow = kEmptyLow;
        record.dirtyHigh = 0;
        const sIspSectionRanges raw = IspSectionRawRanges(s);
        record.rawCount = raw.count;
        for (uint32_t i = 0; i < raw.count; i++) {
            record.raw[i] = {base + raw.ranges[i].start, raw.ranges[i].length};
        }
        sIspSectionRanges write;
        KFX_ASSERT(IspSectionWriteRanges(s, write));
        record.writeCount = write.count;
        for (uint32_t i = 0; i < write.count; i++) {
            record.write[i] = {base + write.ranges[i].start, write.ranges[i].length};
        }
    }
    m_tables = new sTableRecord[kIspTableCount]();
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        sTableRecord& record = m_tables[t];
        record.table = t;
        record.version = Stamp();
        if (!hardwareFlag && !noStorage) {
            // A software image briefly takes a buffer from every table pool, even though copying
            // the software defaults below swaps it for a shared one. The pools therefore need a
            // free buffer whenever an image is built.
            record.buffer = ppTablePool[t]->Get(kfx::os::kWaitForever);
            KFX_ASSERT(record.buffer != nullptr);
            record.data = reinterpret_cast<uint32_t*>(
                static_cast<uint8_t*>(record.buffer->PlaneAddress(0)) + kComponentHeader);
        }
    }
    m_parts = new sPartRecord[kIspPartCount]();
    for (uint32_t p = 0; p < kIspPartCount; p++) {
        m_parts[p] = {p, Stamp()};
    }
    if (noStorage) {
        return;
    }
    if (!hardwareFlag && pDefaultHWRegValue) {
        for (uint32_t s = 0; s < kIspSectionCount; s++) {
            // Forced, because the stamps just given say nothing about contents. From the software
            // defaults the tables are only shared, so a new image costs table memory when it first
            // writes to one.
            CopySectionFrom(pDefaultHWRegValue, s, true, true, true);
        }
    }
    for (uint32_t s = 0; s < kIspSectionCount; s++) {
        const sIspSectionInfo& info = kIspSections[s];
        for (uint32_t i = 0; i < info.pipeSelectCount; i++) {
            const uint32_t index = info.pipeSelect[i];
            // Takes the pipe selects as they now stand in the registers or the image, so that
            // WritePipeSelToHW has a value for each even if nobody sets one.
            m_pipeSelect[index] = Get(kIspPipeSelectRegisters[index]);
        }
    }
}

CIspHWRegConfigFennel::~CIspHWRegConfigFennel() {
    if (m_tables) {
        for (uint32_t t = 0; t < kIspTableCount; t++) {
            if (m_tables[t].buffer) {
                m_tables[t].buffer->Release();
            }
        }
    }
    if (m_imageBuffer) {
        m_imageBuffer->Release();
    }
    delete[] m_sections;
    delete[] m_tables;
    delete[] m_parts;
    // The pool is tested because Destroy may already have removed it.
    if (m_packet && packetPool) {
        // The area number follows from the address: a packet 384 bytes into the areas belongs to
        // area 384 / 128 = 3.
        packetPool->Return(static_cast<size_t>(reinterpret_cast<uint8_t*>(m_packet) - packetAreas) /
                           kPacketAreaBytes);
    }
    if (m_signalsTaken && CSignalPool::instance) {
        CSignalPool::instance->Return();
        CSignalPool::instance->Return();
    }
}

uint32_t CIspHWRegConfigFennel::Stamp() {
    // Every stamp of every image comes from this one source, which is what makes stamps of
    // different images comparable.
    return pUUId->Take();
}

const CIspHWRegConfigFennel::sSectionRecord& CIspHWRegConfigFennel::Section(uint32_t s) const {
    CheckSection(s);
    return m_sections[s];
}
const CIspHWRegConfigFennel::sTableRecord& CIspHWRegConfigFennel::Table(uint32_t t) const {
    CheckTable(t);
    return m_tables[t];
}
const CIspHWRegConfigFennel::sPartRecord& CIspHWRegConfigFennel::Part(uint32_t p) const {
    KFX_ASSERT(p < kIspPartCount);
    return m_parts[p];
}

uint32_t CIspHWRegConfigFennel::Get(uint32_t offset) const {
    // Offsets must be word-aligned and inside the register space; the assertion guards the array
    // access below. An image without storage answers 0.
    KFX_ASSERT(offset < kIspRegisterSpaceBytes && offset % 4 == 0);
    if (IsHardware()) {
        return m_registers.Read(Register32{offset});
    }
    return m_words ? m_words[offset / 4] : 0;
}

void CIspHWRegConfigFennel::Put(uint32_t offset, uint32_t value) {
    KFX_ASSERT(offset < kIspRegisterSpaceBytes && offset % 4 == 0);
    if (IsHardware()) {
        m_registers.Write(Register32{offset}, value);
    } else if (m_words) {
        m_words[offset / 4] = value;
    }
}

uint32_t* CIspHWRegConfigFennel::Component(const sTableRecord& record, uint32_t k) const {
    const sIspTableInfo& t = kIspTables[record.table];
    // record.data is already past the first header, so each further component lies its entries
    // plus one header on, counted in words.
    return record.data + k * (t.entries + kComponentHeader / 4);
}

uint32_t CIspHWRegConfigFennel::TableEntry(uint32_t table, uint32_t component,
                                           uint32_t entry) const {
    CheckTable(table);
    const sTableRecord& record = m_tables[table];
    KFX_ASSERT(record.data && component < kIspTables[table].components &&
               entry < kIspTables[table].entries);
    return Component(record, component)[entry];
}

// Call before changing a table: it gives this image a buffer that no other image sees. With `keep`
// the old contents move along; without it the new buffer is zeroed, for callers that fill the
// whole table. A buffer that already has one holder is left alone and keeps its stamp, so such
// callers must take a new stamp themselves.
void CIspHWRegConfigFennel::MakePrivate(sTableRecord& record, bool keep) {
    if (!record.buffer || record.buffer->GetRetain() == 1) {
        return;
    }
    // The new buffer is taken while the old one is still held, so the pool needs a spare one;
    // until there is one, this waits.
    CBuffer* fresh = ppTablePool[record.table]->Get(kfx::os::kWaitForever);
    KFX_ASSERT(fresh != nullptr);
    auto* data = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(fresh->PlaneAddress(0)) +
                                             kComponentHeader);
    std::memset(fresh->PlaneAddress(0), 0, TableBufferBytes(record.table));
    if (keep) {
        std::memcpy(data, record.data, TableSpan(record.table));
    }
    record.buffer->Release();
    record.buffer = fresh;
    record.data = data;
    record.version = Stamp();
}

// ---- Description lookups ----------------------------------------------------------------------

uint32_t CIspHWRegConfigFennel::GetSectionIdFromOffset(uint32_t offset) {
    return IspSectionOfOffset(offset);
}

bool CIspHWRegConfigFennel::IsMemConfigReg(uint32_t offset) {
    const sPortOfTable port = TableOfPort(offset);
    return port.table != kNoTable && !port.data;
}

uint64_t CIspHWRegConfigFennel::GetTableBaseAddress(uint32_t table) {
    CheckTable(table);
    // The two kinds of image return different things: a bank gives the address of the table's
    // control port, a software image the address of the first entry in memory.
    if (IsHardware()) {
        return IspBankAddress(m_bank) + kIspTables[table].controlPort;
    }
    return reinterpret_cast<uintptr_t>(m_tables[table].data);
}

int CIspHWRegConfigFennel::PartOf(uint32_t offset) const {
    // Searches the parts in order and returns the first one with a range around the offset, or -1
    // if there is none.
    for (uint32_t p = 0; p < kIspPartCount; p++) {
        for (uint32_t i = 0; i < kIspParts[p].rangeCount; i++) {
            if (kIspParts[p].ranges[i].Contains(offset)) {
                return static_cast<int>(p);
            }
        }
    }
    return -1;
}

// ---- Register access ----------------------------------------------------------------------------

uint32_t CIspHWRegConfigFennel::PortWord(const sTableRecord& record, bool data) const {
    if (!data) {
        // Rebuilds the control word from the port state: index 5 with auto-increment and select 2
        // reads 0x02010005.
        return (record.index & 0xFFFF) | (record.autoIncrement & 1) << 16 | record.select << 24;
    }
    const sIspTableInfo& t = kIspTables[record.table];
    // Select counts components from 1. Select 0 has no single component to read, so it falls back
    // to the first.
    const uint32_t component = t.components == 1 || record.select == 0 ? 0 : record.select - 1;
    return Component(record, component)[record.index];
}

// Imitates a write to the data port. Index and select must have been set through the control port,
// which also checks the index against the table's length.
void CIspHWRegConfigFennel::WritePort(sTableRecord& record, uint32_t value) {
    const sIspTableInfo& t = kIspTables[record.table];
    if (!record.buffer) {
        return;
    }
    if (record.buffer->GetRetain() != 1) {
        MakePrivate(record, true);
    } else {
        // The hardware copy is skipped where stamps match, so every change takes a new one.
        record.version = Stamp();
    }
    // With select 0 the value goes into every component; select 2 writes only the component at
    // index 1.
    if (t.components == 1) {
        Component(record, 0)[record.index] = value;
    } else if (record.select != 0) {
        Component(record, record.select - 1)[record.index] = value;
    } else {
        for (uint32_t k = 0; k < t.components; k++) {
            Component(record, k)[record.index] = value;
        }
    }
    // Wraps at the end of the table, so after entry 255 of 256 the next access is to entry 0. This
    // also keeps the index valid for the unchecked array accesses.
    record.index = record.index + 1 >= t.entries ? 0 : record.index + 1;
}

uint32_t CIspHWRegConfigFennel::ReadPort(sTableRecord& record) {
    const sIspTableInfo& t = kIspTables[record.table];
    if (!record.data) {
        return 0;
    }
    const uint32_t value = PortWord(record, true);
    // Reading moves the port on as well, so two reads in a row return neighbouring entries.
    record.index = record.index + 1 >= t.entries ? 0 : record.index + 1;
    return value;
}

// On a bank this is a plain register write. A software image sorts the offset first: pipe selects
// are recorded in addition to being stored, table ports act on the table's buffer, and anything
// else is a word of the image.
void CIspHWRegConfigFennel::WriteRegValue(uint32_t offset, uint32_t value) {
    if (IsHardware()) {
        Put(offset, value);
        return;
    }
    for (uint32_t i = 0; i < kIspPipeSelectCount; i++) {
        if (kIspPipeSelectRegisters[i] == offset) {
            // Kept apart from the image words, because WritePipeSelToHW later sends this copy to a
            // bank.
            m_pipeSelect[i] = value;
            Put(offset, value);
            return;
        }
    }
    if (const sPortOfTable port = TableOfPort(offset); port.table != kNoTable) {
        const uint32_t t = port.table;
        sTableRecord& record = m_tables[t];
        if (!port.data) {
            // Checked here because WritePort and ReadPort use the stored index without testing it
            // again.
            KFX_ASSERT((value & 0xFFFF) < kIspTables[t].entries);
            record.index = value & 0xFFFF;
            record.autoIncrement = (value >> 16) & 1;
            record.select = value >> 24;
            return;
        }
        WritePort(record, value);
        // The write may have changed entry 0, whose value is mirrored in the image's data port
        // word.
        SyncTableValueToRegSpace(t);
        return;
    }
    Put(offset, value);
}

// On a software image, reading a table's data port is not free of effects: it advances the port's
// index. Reading the control port leaves the state as it is.
void CIspHWRegConfigFennel::ReadRegValue(uint32_t offset, uint32_t& value) {
    if (!IsHardware()) {
        if (const sPortOfTable port = TableOfPort(offset); port.table != kNoTable) {
            value =
                port.data ? ReadPort(m_tables[port.table]) : PortWord(m_tables[port.table], false);
            return;
        }
    }
    value = Get(offset);
}

void CIspHWRegConfigFennel::LoadRegisterSettings(const uint32_t* pairs, uint32_t bytes) {
    // The input is a list of offset and value words. A length of 20 bytes is five words, so two
    // pairs are loaded and the odd word at the end is ignored.
    for (uint32_t i = 0; i + 1 < bytes / 4; i += 2) {
        WriteRegValue(pairs[i], pairs[i + 1]);
    }
}

// Sets the image's two port words to "first component, index 0" and the value of that entry. Where
// a section's words are copied to a bank with the ports among them, the write then puts entry 0's
// own value into entry 0 rather than a stale one.
void CIspHWRegConfigFennel::SyncTableValueToRegSpace(uint32_t table) {
    CheckTable(table);
    if (IsHardware() || !m_words) {
        return;
    }
    const sIspTableInfo& t = kIspTables[table];
    Put(t.controlPort, t.components == 1 ? kOneComponent : kFirstOfSeveral);
    Put(t.controlPort + 4, m_tables[table].data ? m_tables[table].data[0] : 0);
}

void CIspHWRegConfigFennel::SyncWholeSectionTableValueToRegSpace(uint32_t section) {
    CheckSection(section);
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.tableCount; i++) {
        SyncTableValueToRegSpace(info.tables[i]);
    }
}

void CIspHWRegConfigFennel::ResetTableCfg(uint32_t table) {
    SyncWholeSectionTableValueToRegSpace(table);
}

// ---- Whole tables -------------------------------------------------------------------------------

template <typename T>
void CIspHWRegConfigFennel::AccessTableOf(uint32_t table, T* buffer, uint32_t count,
                                          uint32_t component, bool write) {
    CheckTable(table);
    const sIspTableInfo& t = kIspTables[table];
    // Component 0 means all components for a write and the first one for a read; 1 up to the
    // table's count name a single one.
    KFX_ASSERT(component <= t.components);
    // A component holds `entries` elements; a longer count would run into the next one.
    if (count > t.entries) {
        count = t.entries;
    }
    sTableRecord& record = m_tables[table];
    if (IsHardware()) {
        // Selects the component and starts at entry 0 with auto-increment, so that the loop can
        // keep using the one data port address.
        Put(t.controlPort, t.components == 1 ? kOneComponent : component << 24 | kOneComponent);
        for (uint32_t i = 0; i < count; i++) {
            if (write) {
                Put(t.controlPort + 4, static_cast<uint32_t>(buffer[i]));
            } else {
                buffer[i] = static_cast<T>(Get(t.controlPort + 4));
            }
        }
        if (write) {
            // The bank's contents no longer match the image they came from. With the old stamp,
            // the next CopyTableFrom could take them for equal and skip the copy.
            record.version = Stamp();
        }
        return;
    }
    if (!record.data) {
        return;
    }
    if (write) {
        // Writing one component keeps the others: a shared buffer is copied, not cleared.
        MakePrivate(record, true);
        // MakePrivate gives a new stamp only when it has to copy, so a table with a single holder
        // needs one here.
        record.version = Stamp();
        // Turns the argument into a half-open span of components: for a table of three, component
        // 0 gives 0 to 3 and component 2 gives 1 to 2.
        const uint32_t first = component == 0 ? 0 : component - 1;
        const uint32_t last = component == 0 ? t.components : component;
        for (uint32_t k = first; k < last; k++) {
            uint32_t* entries = Component(record, k);
            for (uint32_t i = 0; i < count; i++) {
                entries[i] = static_cast<uint32_t>(buffer[i]);
            }
        }
    } else {
        const uint32_t* entries = Component(record, component == 0 ? 0 : component - 1);
        for (uint32_t i = 0; i < count; i++) {
            // The narrower overloads keep the low bits only: an entry of 0x123 read into bytes
            // becomes 0x23.
            buffer[i] = static_cast<T>(entries[i]);
        }
    }
    SyncTableValueToRegSpace(table);
}

// The three overloads differ just in the element type of the buffer. The unnamed argument has no
// effect; length and component are checked in AccessTableOf.
void CIspHWRegConfigFennel::AccessTable(uint32_t table, uint32_t* buffer, uint32_t count, uint32_t,
                                        uint32_t component, bool write) {
    AccessTableOf(table, buffer, count, component, write);
}
void CIspHWRegConfigFennel::AccessTable(uint32_t table, uint16_t* buffer, uint32_t count, uint32_t,
                                        uint32_t component, bool write) {
    AccessTableOf(table, buffer, count, component, write);
}
void CIspHWRegConfigFennel::AccessTable(uint32_t table, uint8_t* buffer, uint32_t count, uint32_t,
                                        uint32_t component, bool write) {
    AccessTableOf(table, buffer, count, component, write);
}

// ---- Copies -------------------------------------------------------------------------------------

void CIspHWRegConfigFennel::PIOCompleteNotify(void* image) {
    // Called by the DMA with the image that issued the packet. Updates and read-backs have a
    // semaphore each, so one kind cannot wake a wait for the other.
    static_cast<CIspHWRegConfigFennel*>(image)->m_updateDone.Signal();
}

void CIspHWRegConfigFennel::PIOCompleteNotify2(void* image) {
    static_cast<CIspHWRegConfigFennel*>(image)->m_readbackDone.Signal();
}

int CIspHWRegConfigFennel::Transfer(uint32_t header[4], bool update) {
    CSemaphore& done = update ? m_updateDone : m_readbackDone;
    // A packet that finished after its wait had timed out leaves a signal behind, which would end
    // this wait too early. The reset must precede the issue, or it could wipe out the new packet's
    // own signal.
    done.Reset();
    const int issued = update ? pPioDma->UpdatePIO(header, 4, this, &PIOCompleteNotify, true)
                              : pPioDma->ReadbackPIO(header, 4, m_readback, 4, this,
                                                     &PIOCompleteNotify2, true, true);
    // A packet that the engine did not take has no completion to wait for.
    if (issued != 0) {
        KFX_ERROR("PIO DMA refused %s packet\n", update ? "an update" : "a read-back");
        return -1;
    }
    if (done.Wait(kTransferTicks) != 0) {
        KFX_ERROR("PIO DMA did not finish %s packet\n", update ? "an update" : "a read-back");
        return -1;
    }
    return 0;
}

// Moves one table between a software image and a bank, one packet per component, and gives up at
// the first failure. Components moved before that stay moved, so the caller has to treat the table
// as incomplete.
int CIspHWRegConfigFennel::TransferTable(CIspHWRegConfigFennel& software,
                                         CIspHWRegConfigFennel& bank, uint32_t table,
                                         bool toHardware) {
    const sIspTableInfo& t = kIspTables[table];
    const sTableRecord& record = software.m_tables[table];
    // All entries go through the one data port. For bank 1 its address is 0x100000 plus the
    // control port plus 4.
    const uint64_t port = bank.m_bank * kBankWindow + t.controlPort + 4;
    // The packet lies in the area of the image that issues it: the bank's for an update, the
    // software image's for a read-back.
    CIspHWRegConfigFennel& issuer = toHardware ? bank : software;
    for (uint32_t k = 0; k < t.components; k++) {
        // Must come before the packet: it points the bank's port at entry 0 of component k,
        // counted from 1 in the control word.
        bank.Put(t.controlPort, ControlWord(table, t.components == 1 ? 0 : k + 1));
        uint32_t* entries = software.Component(record, k);
        // For an update this brings the entries out to memory, where the DMA reads them. For a
        // read-back it leaves no dirty line that could later be written over the new data.
        CMMU::CleanInvalidateDCache(entries, t.entries * 4u);
        CPIODMA::GeneratebackGenericPIO(issuer.m_packet, true, false, false, true,
                                        IspDmaAddress(entries), port, t.entries * 4, 0);
        if (issuer.Transfer(issuer.m_packet, toHardware) != 0) {
            return -1;
        }
        if (!toHardware) {
            // Drops lines the processor may have loaded while the DMA was writing, so that the
            // next read sees the entries from the bank.
            CMMU::InvalidateDCache(entries, t.entries * 4u);
        }
    }
    return 0;
}

void CIspHWRegConfigFennel::ShareTable(const CIspHWRegConfigFennel& source, uint32_t table) {
    sTableRecord& record = m_tables[table];
    const sTableRecord& from = source.m_tables[table];
    // Retained before the old buffer is released: if both records already hold the same buffer,
    // the other order could drop its last reference.
    if (from.buffer) {
        from.buffer->Retain();
    }
    if (record.buffer) {
        record.buffer->Release();
    }
    // Copies the whole record, so the port state and the stamp come along with the buffer, and the
    // two images count as equal for this table.
    record = from;
    const uint32_t port = kIspTables[table].controlPort;
    Put(port, source.Get(port));
    Put(port + 4, source.Get(port + 4));
}

// Picks one of three ways: a read-back from a bank into memory, sharing the buffer between two
// software images, or a DMA update of a bank. Two banks copy nothing. A read-back ignores `force`
// and the stamps, as the device may have changed its tables by itself.
int CIspHWRegConfigFennel::CopyTableFrom(CIspHWRegConfig* src, uint32_t table, bool force, bool) {
    CheckTable(table);
    auto* source = static_cast<CIspHWRegConfigFennel*>(src);
    sTableRecord& record = m_tables[table];
    const sTableRecord& from = source->m_tables[table];
    int result = 0;
    if (!IsHardware() && source->IsHardware()) {
        if (!record.data) {
            return 0;
        }
        // The read-back overwrites every entry, so the old contents need not be kept, but images
        // sharing the old buffer must not see the new data.
        MakePrivate(record, false);
        record.version = Stamp();
        result = TransferTable(*this, *source, table, false);
    } else if (!IsHardware()) {
        if (force || record.version != from.version) {
            ShareTable(*source, table);
        }
    } else if (!source->IsHardware()) {
        if (!from.data) {
            return 0;
        }
        // Equal stamps mean the bank already holds this table. If both carry 41 nothing is sent;
        // once the software image writes an entry and gets 57, the table is sent and the bank
        // takes 57 as well.
        if (force || record.version != from.version) {
            result = TransferTable(*source, *this, table, true);
            // A table whose copy failed must be copied again by the next job.
            record.version = result == 0 ? from.version : Stamp();
        }
    }
    SyncTableValueToRegSpace(table);
    return result;
}

// Copies registers and tables of one section. Into a software image, `force` overrides the part
// stamps. Into a bank, the section's write ranges are sent every time, while tables are still
// skipped on equal stamps, whatever `force` says.
int CIspHWRegConfigFennel::CopySectionFrom(CIspHWRegConfig* src, uint32_t section, bool,
                                           bool withResultTables, bool force) {
    CheckSection(section);
    auto* source = static_cast<CIspHWRegConfigFennel*>(src);
    if (section == kIspFaceDetectionSection && !IspBoardHasFaceDetection()) {
        return 0;
    }
    const sIspSectionInfo& info = kIspSections[section];
    int result = 0;
    if (!IsHardware()) {
        if (!m_words) {
            return 0;
        }
        for (uint32_t i = 0; i < info.partCount; i++) {
            const uint32_t p = info.parts[i];
            // A part with the source's stamp already has the source's values.
            if (!force && m_parts[p].version == source->m_parts[p].version) {
                continue;
            }
            for (uint32_t r = 0; r < kIspParts[p].rangeCount; r++) {
                const sIspRegisterRange& range = kIspParts[p].ranges[r];
                if (range.length < 4) {
                    continue;
                }
                if (source->IsHardware()) {
                    // From a bank the registers are read one by one by the processor; only tables
                    // use the DMA.
                    for (uint32_t o = range.start; o <= range.last; o += 4) {
                        m_words[o / 4] = source->Get(o);
                    }
                } else {
                    std::memcpy(m_words + range.start / 4, source->m_words + range.start / 4,
                                range.length & ~3u);
                }
            }
            m_parts[p].version = source->m_parts[p].version;
        }
        if (source->IsHardware()) {
            for (uint32_t i = 0; i < info.tableCount; i++) {
                // A failed table does not stop the others; the failure is kept and returned at the
                // end.
                if (CopyTableFrom(source, info.tables[i], force, false) != 0) {
                    result = -1;
                }
            }
        } else {
            // The parts now carry the source's stamps, so changes noted earlier no longer count
            // and the dirty range is emptied.
            m_sections[section].dirtyLow = kEmptyLow;
            m_sections[section].dirtyHigh = 0;
            for (uint32_t i = 0; i < info.tableCount; i++) {
                const uint32_t t = info.tables[i];
                // Images that share the buffer already have equal contents, so not even a forced
                // copy has work to do here.
                if ((withResultTables || !kIspTables[t].result) &&
                    m_tables[t].buffer != source->m_tables[t].buffer) {
                    ShareTable(*source, t);
                }
            }
        }
        for (uint32_t i = 0; i < info.pipeSelectCount; i++) {
            m_pipeSelect[info.pipeSelect[i]] = source->m_pipeSelect[info.pipeSelect[i]];
        }
        return result;
    }
    // A bank can only be filled from an image with storage; any other source leaves it untouched
    // and still counts as success.
    if (source->IsHardware() || !source->m_words) {
        return 0;
    }
    // Has to come before the transfers, since it changes port words of the source image that the
    // ranges below may include.
    source->SyncWholeSectionTableValueToRegSpace(section);
    const sSectionRecord& from = source->m_sections[section];
    const uint64_t imageBase = reinterpret_cast<uintptr_t>(source->m_image);
    for (uint32_t i = 0; i < from.writeCount; i++) {
        const sRange& range = from.write[i];
        if (range.length <= 3) {
            continue;
        }
        // The range holds a memory address, so taking off the image's base gives the register
        // offset; the bank's window is added for the packet.
        const uint64_t offset = range.address - imageBase;
        auto* memory = reinterpret_cast<void*>(range.address);
        CMMU::CleanInvalidateDCache(memory, range.length);
        // The length is cut down to whole words: 10 bytes are sent as 8.
        CPIODMA::GeneratebackGenericPIO(m_packet, true, true, false, true, IspDmaAddress(memory),
                                        m_bank * kBankWindow + offset, range.length & ~3u, 0);
        if (Transfer(m_packet, true) != 0) {
            return -1;
        }
    }
    for (uint32_t i = info.tableCount; i-- > 0;) {
        const uint32_t t = info.tables[i];
        // Result tables are filled by the hardware and are not written. If a register range fails
        // above, this loop is not reached and no table is sent.
        if (!kIspTables[t].result && CopyTableFrom(source, t, false, false) != 0) {
            result = -1;
        }
    }
    return result;
}

// Puts the section of a software image back to the defaults. Tables are copied rather than shared,
// so the image ends up with its own buffers.
void CIspHWRegConfigFennel::ResetSection(uint32_t section) {
    CheckSection(section);
    auto* defaults = static_cast<CIspHWRegConfigFennel*>(pDefaultHWRegValue);
    // Besides banks and images without storage, this leaves out the default image itself and the
    // time when the defaults are still bank 0, which has no words in memory to copy from.
    if (IsHardware() || !m_words || !defaults || defaults->IsHardware() || defaults == this) {
        return;
    }
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.segmentCount; i++) {
        const sIspSegmentInfo& segment = kIspSegments[info.segments[i]];
        // Segments marked skipOnReset keep the values they have now.
        if (!segment.skipOnReset) {
            std::memcpy(m_words + segment.start / 4, defaults->m_words + segment.start / 4,
                        segment.length & ~3u);
        }
    }
    for (uint32_t i = 0; i < info.tableCount; i++) {
        sTableRecord& record = m_tables[info.tables[i]];
        if (!record.data || !defaults->m_tables[info.tables[i]].data) {
            continue;
        }
        // Without this step the copy below would also change every image that shares the buffer.
        // Nothing is kept, since the copy covers the table's whole span.
        MakePrivate(record, false);
        std::memcpy(record.data, defaults->m_tables[info.tables[i]].data, TableSpan(record.table));
        record.version = Stamp();
    }
}

// Turns the section's dirty range into new part stamps, so that copies into other software images
// pick up just the parts that were touched.
void CIspHWRegConfigFennel::UpdatePartVer(uint32_t section) {
    CheckSection(section);
    sSectionRecord& record = m_sections[section];
    // A low end above the high end marks an empty range, the state in which the records start.
    if (record.dirtyLow > record.dirtyHigh) {
        return;
    }
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.partCount; i++) {
        const sIspPartInfo& part = kIspParts[info.parts[i]];
        for (uint32_t r = 0; r < part.rangeCount; r++) {
            // Tests for overlap: a dirty range of 0x100 to 0x10C touches a part range of 0x108 to
            // 0x1FC. One hit is enough for the part, hence the break.
            if (part.ranges[r].start <= record.dirtyHigh &&
                part.ranges[r].last >= record.dirtyLow) {
                m_parts[info.parts[i]].version = Stamp();
                break;
            }
        }
    }
    record.dirtyLow = kEmptyLow;
    record.dirtyHigh = 0;
}

void CIspHWRegConfigFennel::WritePipeSelToHW(uint32_t section, uint32_t bank) {
    CheckSection(section);
    KFX_ASSERT(bank < kIspBankCount && pHWBank[bank] != nullptr);
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.pipeSelectCount; i++) {
        const uint32_t index = info.pipeSelect[i];
        // Sends the recorded selects, not the image words, and writes them directly to the bank's
        // registers.
        pHWBank[bank]->WriteRegValue(kIspPipeSelectRegisters[index], m_pipeSelect[index]);
    }
}

// Fetches what the hardware produced for a section into a software image: the registers of its
// result groups, its result tables and, for sections 35 to 37, four more words each. Other
// registers of the image keep their values.
int CIspHWRegConfigFennel::ReadResultFromHW(uint32_t section, uint32_t bank) {
    CheckSection(section);
    KFX_ASSERT(bank < kIspBankCount && pHWBank[bank] != nullptr);
    if (IsHardware() || !m_words) {
        return 0;
    }
    auto* hardware = static_cast<CIspHWRegConfigFennel*>(pHWBank[bank]);
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t g = 0; g < info.resultGroupCount; g++) {
        const sIspResultGroup& group = kIspResultGroups[info.resultGroups[g]];
        for (uint32_t r = 0; r < group.rangeCount; r++) {
            const sIspResultRange& range = group.ranges[r];
            if (range.length < 4) {
                continue;
            }
            for (uint32_t o = range.start; o <= range.last; o += 4) {
                m_words[o / 4] = hardware->Get(o);
            }
        }
    }
    int result = 0;
    for (uint32_t i = 0; i < info.tableCount; i++) {
        const uint32_t t = info.tables[i];
        // The counterpart of CopySectionFrom, which leaves result tables out when it writes to a
        // bank. One failure is remembered while the remaining tables are still read.
        if (kIspTables[t].result && CopyTableFrom(hardware, t, true, false) != 0) {
            result = -1;
        }
    }
    for (const sIspBackEndResultWords& words : kIspBackEndResultWords) {
        if (words.section == section) {
            for (uint32_t o : words.offsets) {
                m_words[o / 4] = hardware->Get(o);
            }
        }
    }
    return result;
}

void CIspHWRegConfigFennel::HWCriticalPathCopy(CIspHWRegConfigFennel* source, uint32_t section) {
    CheckSection(section);
    // The raw ranges are held as addresses of the source, so the source's own base has to come
    // off, whichever kind of image it is.
    const sSectionRecord& record = source->m_sections[section];
    const uint64_t base = source->IsHardware() ? IspBankAddress(source->m_bank)
                                               : reinterpret_cast<uintptr_t>(source->m_image);
    for (uint32_t i = 0; i < record.rawCount; i++) {
        const uint64_t start = record.raw[i].address - base;
        const uint64_t end = start + record.raw[i].length;
        // Copies only if one range holds the whole critical path, up to the end of its last word.
        // The 16 words then cover offsets 0 to 60 from its start.
        if (start <= kIspCriticalPathStart && end >= kIspCriticalPathLast + 4) {
            for (uint32_t w = 0; w < kCriticalPathWords; w++) {
                const uint32_t offset = kIspCriticalPathStart + 4 * w;
                Put(offset, source->Get(offset));
            }
        }
    }
}

int CIspHWRegConfigFennel::WriteRegisterFromPIOPackets(const void* packets, uint32_t words,
                                                       uint32_t, uint32_t) {
    // Packets act on a bank, so a software image or an empty list has nothing to do and reports
    // success.
    if (!IsHardware() || words == 0) {
        return 0;
    }
    // Same order as in Transfer: clear the old signal, issue, and wait only if the engine took the
    // packets. A refused list would never signal, and the wait would run to its limit.
    m_updateDone.Reset();
    if (pPioDma->UpdatePIO(packets, words, this, &PIOCompleteNotify, true) != 0) {
        KFX_ERROR("PIO DMA refused %u words of packets\n", words);
        return -1;
    }
    if (m_updateDone.Wait(kTransferTicks) != 0) {
        KFX_ERROR("PIO DMA did not finish %u words of packets\n", words);
        return -1;
    }
    return 0;
}

// Switches nothing itself. It marks the bank's copy as unknown: with new stamps, no table of the
// section matches a software image any more, so the next job sends them all.
void CIspHWRegConfigFennel::PowerOffSection(uint32_t section) {
    CheckSection(section);
    m_sections[section].version = Stamp();
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.tableCount; i++) {
        m_tables[info.tables[i]].version = Stamp();
    }
}

void CIspHWRegConfigFennel::PowerOnSection(uint32_t section) {
    CLogger::Print("Section %u is Powered On now\n", section);
}

// ---- Classic packets ----------------------------------------------------------------------------

uint32_t CIspHWRegConfigFennel::GenTablePIOCfg(uint32_t table, uint32_t& packets, void* out,
                                               uint32_t) {
    // Writes the table as classic packets: for each component one packet that sets the control
    // port, then the entries in pieces. The return value is the size in bytes; `packets` is added
    // to rather than set, so that a caller can sum over several tables.
    CheckTable(table);
    const sIspTableInfo& t = kIspTables[table];
    const sTableRecord& record = m_tables[table];
    auto* words = static_cast<uint32_t*>(out);
    uint32_t n = 0;
    // Tested before anything is written, so a table out of reach leaves both the output and the
    // packet count unchanged.
    if (!CPIODMA::ClassicReaches(t.controlPort, 2)) {
        KFX_ERROR("table %u lies beyond the reach of classic packets\n", table);
        return 0;
    }
    for (uint32_t k = 0; k < t.components; k++) {
        CPIODMA::GeneratebackPIO(1, t.controlPort, false, false, words[n], 0);
        words[n + 1] = t.components == 1 ? kOneComponent : (k + 1) << 24 | kOneComponent;
        n += 2;
        packets++;
        const uint32_t* entries = record.data ? Component(record, k) : nullptr;
        for (uint32_t done = 0; done < t.entries;) {
            // Splits the entries at the packet limit. If the limit were 64, 100 entries would go
            // as 64 and 36, taking 65 + 37 words with their headers, plus 2 for the control
            // packet: 416 bytes.
            const uint32_t count = t.entries - done < CPIODMA::kMaxPacketWords
                                       ? t.entries - done
                                       : CPIODMA::kMaxPacketWords;
            CPIODMA::GeneratebackPIO(count, t.controlPort + 4, false, false, words[n], 0);
            for (uint32_t i = 0; i < count; i++) {
                // A table without a buffer is written out as zeros, so the packets have the same
                // size either way.
                words[n + 1 + i] = entries ? entries[done + i] : 0;
            }
            n += count + 1;
            done += count;
            packets++;
        }
    }
    return n * 4;
}

// Lays out the section's registers first and its tables behind them, and returns the total in
// bytes. The packet count is again added to, not reset.
uint32_t CIspHWRegConfigFennel::GenSectionPIOCfg(uint32_t section, uint32_t& packets, void* out,
                                                 uint32_t room) {
    CheckSection(section);
    const sIspSectionInfo& info = kIspSections[section];
    auto* words = static_cast<uint32_t*>(out);
    uint32_t n = 0;
    for (uint32_t i = 0; i < info.partCount; i++) {
        const sIspPartInfo& part = kIspParts[info.parts[i]];
        for (uint32_t r = 0; r < part.rangeCount; r++) {
            const sIspRegisterRange& range = part.ranges[r];
            if (range.length < 4) {
                continue;
            }
            const uint32_t count = range.length / 4;
            // A range out of reach is reported and left out, while the others are still written.
            if (!CPIODMA::ClassicReaches(range.start, count)) {
                KFX_ERROR("section %u lies beyond the reach of classic packets\n", section);
                continue;
            }
            for (uint32_t done = 0; done < count;) {
                const uint32_t take = count - done < CPIODMA::kMaxPacketWords
                                          ? count - done
                                          : CPIODMA::kMaxPacketWords;
                CPIODMA::GeneratebackPIO(take, range.start + 4 * done, true, false, words[n], 0);
                for (uint32_t w = 0; w < take; w++) {
                    // Get reads the device or the image, so this works for both kinds. A range of
                    // 40 bytes that fits one packet takes 10 words and a header, 44 bytes.
                    words[n + 1 + w] = Get(range.start + 4 * (done + w));
                }
                n += take + 1;
                done += take;
                packets++;
            }
        }
    }
    uint32_t bytes = n * 4;
    for (uint32_t i = 0; i < info.tableCount; i++) {
        // Each table starts where the last one ended; one that cannot be reached adds 0 bytes and
        // leaves no gap.
        bytes += GenTablePIOCfg(info.tables[i], packets, words + bytes / 4,
                                room > bytes ? room - bytes : 0);
    }
    return bytes;
}

// ---- Component DMAs of a bank -------------------------------------------------------------------

void CIspHWRegConfigFennel::cmpnDmaCntxtReset(uint32_t index, uint32_t bank) {
    // DMAs are reset in pairs, so an index out of range or a DMA without a partner is left alone.
    if (index >= kIspComponentDmaCount || kIspComponentDmas[index].partner == kIspNoPartner) {
        return;
    }
    const RegisterBlock registers(IspBankAddress(bank));
    const sIspComponentDmaInfo& dma = kIspComponentDmas[index];
    // Bit 0x10 of the select register picks one of two interleaved context sets. If it is set, the
    // words at contexts + 4 and + 12 are cleared, otherwise those at + 0 and + 8. The DMA's own
    // select also decides for its partner.
    const uint32_t set = registers.Read(Register32{dma.contextSelect}) & 0x10 ? 4 : 0;
    for (const sIspComponentDmaInfo* c : {&dma, &kIspComponentDmas[dma.partner]}) {
        registers.Write(Register32{c->contexts + set}, 0);
        registers.Write(Register32{c->contexts + set + 8}, 0);
    }
}

void CIspHWRegConfigFennel::cmpnDmaDsidReset(uint32_t index, uint32_t bank, uint32_t streamId) {
    KFX_ASSERT(index < kIspComponentDmaCount);
    const RegisterBlock registers(IspBankAddress(bank));
    const Register32 reg{kIspComponentDmas[index].streamId};
    constexpr Field kStreamId{8, 8};
    // Clears the id only while it is still the given one, so that an id written since then for
    // another stream stays in place.
    if (registers.Read(reg, kStreamId) == streamId) {
        registers.Modify(reg, kStreamId, 0);
    }
}
