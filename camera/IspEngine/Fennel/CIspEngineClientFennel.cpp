/*
 * Turns a requester's choices into jobs for the engine server. DataDestinationConfig records in a
 * shared request which sections a source uses; Send walks those flags, has the slot's manager
 * convert the logical DMAs of the flagged sections into register actions, fills one command and
 * passes it to the server. An operation takes a shorter way: it is its own image and names its own
 * sections. InitShared must run before requests are used, and the server must exist before a
 * client is built, since the constructor opens a connection to it.
 */
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"

#include <cstdio>
#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/CIspOperationFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/log.h"
#include "kfx/memory/CBundle.h"
#include "kfx/os/heap.h"

namespace {

// The highest code lands on the top destination bit: 575 - 535 = 40.
constexpr uint32_t kCodeLimit = 575;
// Destination bits 0-24 fit in destinationA; the remaining 16 go to destinationB.
constexpr uint32_t kPrimaryBits = 25;

// The destination bits of a code, as a mask over bits 0 to 40.
uint64_t DestinationBits(uint32_t code) {
    // Four codes stand outside the linear range and have fixed bits; code 16 is the one that sets
    // several. The others count from 535, so 568 gives bit 33.
    switch (code) {
    case 4:
        return 1ull << 13;
    case 8:
        return 1ull << 14;
    case 256:
        return 1ull << 37;
    case 16:
        return 1ull << 25 | 1ull << 28 | 1ull << 30;
    default:
        return 1ull << ((code - 535) % 64);
    }
}

CIspEngineClientFennel::sRequestInfo& RequestInfo(uint32_t request) {
    KFX_ASSERT(CIspEngineClientFennel::staticInit && request < CIspEngineClientFennel::nbrOfReq);
    return CIspEngineClientFennel::pReqInfo[request];
}

}  // namespace

// ---- The shared request list --------------------------------------------------------------------

void CIspEngineClientFennel::DefaultSectionsSet(sRequestInfo& info, uint32_t source) {
    // Flags are only set here, not cleared: a caller that wants nothing but the defaults has to
    // start from a zeroed row.
    uint8_t sections[2];
    const uint32_t n = CISPLogicalDMAManagerFennel::SourceSections(source, sections);
    for (uint32_t i = 0; i < n; i++) {
        info.sectionFlags[source][sections[i]] = 1;
    }
}

void CIspEngineClientFennel::InitShared(uint32_t count) {
    KFX_ASSERT(!staticInit);
    nbrOfReq = count;
    ppReqList = new CIspHWRegConfigFennel*[count];
    for (uint32_t i = 0; i < count; i++) {
        char name[CObject::kNameLength];
        std::snprintf(name, sizeof name, "IEC_Reg%u", i);
        ppReqList[i] = new CIspHWRegConfigFennel(name, nullptr, 0, 0);
    }
    ppFDReqList = new CIspHWRegConfig*[count]();
    // The pool is used for its indices: entry i stands for request i in ppReqList and pReqInfo,
    // and the entry memory itself is not touched here.
    pReqIndexPool = new CPoolSecured(count, 4, 1);
    // Zeroed memory matters: destination words are built up by OR and section flags are only
    // raised, so both need a known start.
    pReqInfo = static_cast<sRequestInfo*>(_kfxCalloc(count, sizeof(sRequestInfo)));
    KFX_ASSERT(pReqInfo != nullptr);
    for (uint32_t i = 0; i < count; i++) {
        pReqInfo[i].sectionFlags = static_cast<uint32_t(*)[kIspSectionCount]>(
            _kfxCalloc(kDataSourceCount, sizeof(uint32_t[kIspSectionCount])));
        KFX_ASSERT(pReqInfo[i].sectionFlags != nullptr);
        for (uint32_t s = 0; s < kDataSourceCount; s++) {
            DefaultSectionsSet(pReqInfo[i], s);
        }
    }
    maxSectionPerSource = kIspSectionCount;
    // Set last, because RequestInfo takes it as the sign that the arrays are complete.
    staticInit = true;
}

void CIspEngineClientFennel::DestroyShared() {
    if (!staticInit) {
        return;
    }
    for (uint32_t i = 0; i < nbrOfReq; i++) {
        delete ppReqList[i];
        _kfxFree(pReqInfo[i].sectionFlags);
    }
    delete[] ppReqList;
    delete[] ppFDReqList;
    delete pReqIndexPool;
    _kfxFree(pReqInfo);
    ppReqList = nullptr;
    ppFDReqList = nullptr;
    pReqIndexPool = nullptr;
    pReqInfo = nullptr;
    nbrOfReq = 0;
    staticInit = false;
}

// Neither this nor RequestReturn resets the request's record, so a new holder finds the section
// flags of the last one until DataDestinationConfig with code 0 restores the defaults.
uint32_t CIspEngineClientFennel::RequestGet() {
    void* entry = pReqIndexPool ? pReqIndexPool->Get() : nullptr;
    return entry ? static_cast<uint32_t>(pReqIndexPool->IndexOf(entry)) : kIspNoRequest;
}

void CIspEngineClientFennel::RequestReturn(uint32_t index) {
    if (pReqIndexPool && index < nbrOfReq) {
        pReqIndexPool->Return(pReqIndexPool->EntryAt(index));
    }
}

// ---- A client -----------------------------------------------------------------------------------

CIspEngineClientFennel::CIspEngineClientFennel(const char* name, CObject* owner, uint32_t count,
                                               bool ownImage)
    : CIspEngineClient(name, owner), m_managerCount(count + kExtraSlots) {
    m_managers = new CISPLogicalDMAManagerFennel*[m_managerCount];
    char manager[CObject::kNameLength];
    for (uint32_t i = 0; i < m_managerCount; i++) {
        std::snprintf(manager, sizeof manager, "%s_Reg%u", Name(), i);
        m_managers[i] = new CISPLogicalDMAManagerFennel(manager, this);
    }
    m_managerPool = new CPoolSecured(m_managerCount, 4, 1);
    if (ownImage) {
        m_image = new CIspHWRegConfigFennel(manager, this, 0, 0);
    }
    m_server = static_cast<CIspEngineServerFennel*>(CIspEngineServer::pGlobalInstance);
    KFX_ASSERT(m_server != nullptr);
    m_connection = m_server->CreateUserConnection(this, nullptr, &ISRCallbackWithSource);
}

CIspEngineClientFennel::~CIspEngineClientFennel() {
    // The connection is closed before the managers and the image go, since the execution loop
    // checks it before it calls a client back.
    if (m_server && m_connection >= 0) {
        m_server->DeleteUserConnection(m_connection);
    }
    delete m_dump;
    delete m_managerPool;
    for (uint32_t i = 0; i < m_managerCount; i++) {
        delete m_managers[i];
    }
    delete[] m_managers;
    delete m_image;
}

uint32_t CIspEngineClientFennel::SlotGet() {
    void* entry = m_managerPool->Get();
    return entry ? static_cast<uint32_t>(m_managerPool->IndexOf(entry)) : kNoManager;
}

void CIspEngineClientFennel::SlotReturn(uint32_t index) {
    if (index < m_managerCount) {
        m_managerPool->Return(m_managerPool->EntryAt(index));
    }
}

CISPLogicalDMAManagerFennel* CIspEngineClientFennel::Manager(uint32_t index) const {
    // kNoManager is beyond the range too and gives null, which Send takes as a job without logical
    // DMAs.
    return index < m_managerCount ? m_managers[index] : nullptr;
}

// Destinations add up over calls, because a code other than 0 sets destination bits and section
// flags and leaves those of earlier codes in place.
void CIspEngineClientFennel::DataDestinationConfig(uint32_t source, uint32_t code,
                                                   uint32_t request) {
    KFX_ASSERT(source < kDataSourceCount && code <= kCodeLimit);
    sRequestInfo& info = RequestInfo(request);
    uint32_t& a = info.destinationA[source];
    if (code == 0) {
        for (uint32_t s = 0; s < kIspSectionCount; s++) {
            info.sectionFlags[source][s] = 0;
        }
        // Clears bit 0 and bits 4-28 and keeps the rest: 0xF0000003 becomes 0xE0000002.
        a &= ~(1u | 0x1FFFFFFu << 4);
        DefaultSectionsSet(info, source);
        return;
    }
    const uint64_t bits = DestinationBits(code);
    a &= ~1u;
    // Destination bit n moves to bit n + 4: code 4 is bit 13 and sets bit 17.
    a |= static_cast<uint32_t>(bits & ((1ull << kPrimaryBits) - 1)) << 4;
    // Destination bit n moves to bit n - 25: code 16 sets bits 0, 3 and 5, which is 0x29.
    info.destinationB[source] |= static_cast<uint32_t>(bits >> kPrimaryBits) & 0xFFFF;
    uint8_t sections[4];
    const uint32_t n = CISPLogicalDMAManagerFennel::DestinationSections(code, sections);
    for (uint32_t i = 0; i < n; i++) {
        info.sectionFlags[source][sections[i]] = 1;
    }
}

void CIspEngineClientFennel::Dump(uint32_t source, uint32_t request,
                                  CISPLogicalDMAManagerFennel* manager, const uint8_t* sections,
                                  uint32_t count, uint64_t dmaBytes) {
    // One dump is kept at a time; the earlier one goes even when there is no manager and no new
    // one is made.
    delete m_dump;
    m_dump = nullptr;
    if (!manager) {
        return;
    }
    constexpr uint32_t kFiles = 500;
    m_dump = new CBundle(3, kFiles, static_cast<unsigned>(dmaBytes + 0x100000), "PipeDump", 8);
    const int dma = m_dump->CreateDir("FennelDma", 9, 0);
    if (dma >= 0) {
        for (uint32_t i = 0; i < count; i++) {
            manager->DumpDMABySection(sections[i], m_dump, static_cast<uint32_t>(dma));
        }
        manager->DumpAction(m_dump, static_cast<uint32_t>(dma));
    }
    ppReqList[request]->DumpConfig(m_dump);
    const int folder = m_dump->CreateDir("FennelSource", 12, 0);
    if (folder >= 0) {
        int n = std::snprintf(m_text, sizeof m_text, "source = %u\ndst = [", source);
        // Element 0 is the source and the distinct destination codes follow, so the array has one
        // element more than there are sections.
        uint32_t codes[kIspSectionCount + 1] = {source};
        uint32_t distinct = 0;
        // snprintf returns the length it wanted, so n at or past the buffer size means that the
        // text was cut, and the loop ends.
        for (uint32_t i = 0; i < count && n > 0 && n < static_cast<int>(sizeof m_text); i++) {
            n += std::snprintf(m_text + n, sizeof m_text - n, "%u, ", sections[i]);
            // Several sections can share a destination, so a code is stored once. Destination 568
            // gives 97 % 32 = 1.
            const uint32_t code = (IspSectionDestination(sections[i]) + 64 - 535) % 32;
            bool seen = false;
            for (uint32_t j = 0; j < distinct; j++) {
                seen = seen || codes[1 + j] == code;
            }
            if (!seen) {
                codes[1 + distinct++] = code;
            }
        }
        if (n > 0 && n < static_cast<int>(sizeof m_text)) {
            n += std::snprintf(m_text + n, sizeof m_text - n, "]\n");
        }
        // A cut text fills the buffer, so 255 characters are written, without the terminator.
        const unsigned length = n > 0 && n < static_cast<int>(sizeof m_text)
                                    ? static_cast<unsigned>(n)
                                    : sizeof m_text - 1;
        // Starts at 1 to leave the source in front; with fewer than two codes nothing is
        // exchanged.
        for (uint32_t a = 1; a < distinct; a++) {  // in increasing order
            for (uint32_t b = a + 1; b <= distinct; b++) {
                if (codes[b] < codes[a]) {
                    const uint32_t t = codes[a];
                    codes[a] = codes[b];
                    codes[b] = t;
                }
            }
        }
        const int py =
            m_dump->CreateFile("SourceGo.py", 11, length, static_cast<unsigned>(folder), 0);
        if (py >= 0) {
            m_dump->WriteFile(static_cast<unsigned>(py), length, m_text, 0, 1);
        }
        const unsigned binBytes = 4 * (1 + distinct);
        const int bin =
            m_dump->CreateFile("SourceGo.bin", 12, binBytes, static_cast<unsigned>(folder), 0);
        if (bin >= 0) {
            m_dump->WriteFile(static_cast<unsigned>(bin), binBytes,
                              reinterpret_cast<const char*>(codes), 0, 1);
        }
    }
    m_dump->FlushAll();
}

int CIspEngineClientFennel::Send(uint32_t source, uint32_t groupId, uint32_t request,
                                 uint32_t managerIndex, uint32_t tag, uint32_t queueClass,
                                 uint32_t queueIndex, bool dump) {
    KFX_ASSERT(source < kDataSourceCount);
    const sRequestInfo& info = RequestInfo(request);
    _sISPEngineUserRequestCmd command{};
    CISPLogicalDMAManagerFennel* manager = Manager(managerIndex);
    uint64_t dmaBytes = 0;
    // Section numbers enter the command in increasing order. Without a manager they are still
    // listed, but no DMA is converted.
    for (uint32_t s = 0; s < kIspSectionCount; s++) {
        if (!info.sectionFlags[source][s]) {
            continue;
        }
        command.sections[command.sectionCount++] = static_cast<uint8_t>(s);
        if (manager) {
            manager->Convert2HWActionForSection(s);
            dmaBytes += manager->GetWholeDMASizeBySection(s);
        }
    }
    // Follows the loop, which converts the actions and sums dmaBytes, and precedes the send, after
    // which the server empties the actions.
    if (dump) {
        Dump(source, request, manager, command.sections, command.sectionCount, dmaBytes);
    }
    command.connection = static_cast<uint32_t>(m_connection);
    command.requestIndex = request;
    command.tag = tag;
    command.queueIndex = queueIndex;
    command.queueClass = queueClass;
    command.groupId = groupId;
    command.image = ppReqList[request];
    command.manager = manager;
    command.kind = 1;
    command.source = source;
    return m_server->SendUserRequest(command);
}

int CIspEngineClientFennel::SourceGo(uint32_t source, uint32_t request, uint32_t managerIndex,
                                     uint32_t tag, uint32_t queueClass, uint32_t queueIndex,
                                     bool dump) {
    return Send(source, kIspNoGroup, request, managerIndex, tag, queueClass, queueIndex, dump);
}

int CIspEngineClientFennel::SourceGo(uint32_t source, uint32_t groupId, uint32_t request,
                                     uint32_t managerIndex, uint32_t tag, uint32_t queueClass,
                                     uint32_t queueIndex, bool dump) {
    return Send(source, groupId, request, managerIndex, tag, queueClass, queueIndex, dump);
}

int CIspEngineClientFennel::SourceGoGroup(const uint32_t* sources, const uint32_t* requests,
                                          const uint32_t* managers, const uint32_t* tags,
                                          uint32_t count, uint32_t queueClass) {
    uint32_t group = m_server->AllocateGroupId(count, 0);
    if (group == kIspNoGroup) {
        return -1;
    }
    int result = 0;
    // Held over the whole loop so that other requests sent under this lock do not slip between the
    // members.
    CIspEngineServer::lockCmpnReq();
    for (uint32_t i = 0; i < count; i++) {
        // A failed member does not end the loop: the others are still sent and the result tells of
        // the failure. Queue index 1 of class 0 is the queue from which the execution loop can
        // start a whole group in one pass.
        if (SourceGo(sources[i], group, requests[i], managers[i], tags[i], queueClass, 1, false) !=
            0) {
            result = -1;
        }
        // Steps the member number in the low byte alone; 0xFF goes to 0x00 without a carry into
        // the upper bits.
        group = (group & ~0xFFu) | ((group + 1) & 0xFF);
    }
    CIspEngineServer::unlockCmpnReq();
    return result;
}

// Nothing is taken from the shared request list, so no request index is needed and the sections
// come from the operation, not from flags.
int CIspEngineClientFennel::StartAnOperatoin(CIspOperationFennel* operation, uint32_t managerIndex,
                                             uint32_t tag, void* data, uint32_t queueClass,
                                             uint32_t queueIndex, bool) {
    _sISPEngineUserRequestCmd command{};
    CISPLogicalDMAManagerFennel* manager = Manager(managerIndex);
    const uint32_t n = operation->SectionCount();
    KFX_ASSERT(n <= kIspSectionCount);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t s = operation->SectionAt(i);
        command.sections[command.sectionCount++] = static_cast<uint8_t>(s);
        if (manager) {
            manager->Convert2HWActionForSection(s);
        }
    }
    command.connection = static_cast<uint32_t>(m_connection);
    command.requestIndex = kIspNoRequest;
    command.tag = tag;
    command.queueIndex = queueIndex;
    command.queueClass = queueClass;
    command.groupId = kIspNoGroup;
    command.image = operation;
    command.manager = manager;
    // Handed on to the read-back of an image without storage when the job is done.
    command.callerData = data;
    command.kind = 1;
    command.source = operation->DataSource();
    return m_server->SendUserRequest(command);
}
