/*
 * Serves built-in neural networks to clients on the media bus: it describes them, hands out their
 * program and process ids and runs their procedures. The host's commands first record a package
 * and then set it up, which creates a program and a process for each network in it; tear-down goes
 * in reverse, programs before package. A bus request is copied into a pooled buffer whose address
 * goes through a pipe to the server's task, where Serve answers it. A procedure call is answered
 * later, from the engine's completion, with parameters kept in a second pool. One mutex guards
 * both pools.
 */
#include "neural/server/CNxrServer.h"

#include <cstring>

#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/primitives.h"
#include "neural/common/CDebugUtility.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"
#include "neural/common/trace_post.h"
#include "neural/engine/progManager/CNxrProgramManagerEbony.h"
#include "platform/memory.h"

using namespace kfx::os;
using sCallParam = CNxrServer::sCallSlot;

constinit CNxrServer* CNxrServer::instance = nullptr;
// Both tables are indexed by built-in program id and filled while a package is loaded. ClearTables
// leaves them alone, so after an unsetup they still hold the last package's values; ProgramInfo
// therefore prints only ids that are valid.
constinit uint32_t CNxrServer::programVer[maxProgramServerSupported] = {};
constinit uint32_t CNxrServer::compilerVer[maxProgramServerSupported] = {};
// The index is the built-in program id, so the "(null)" entries hold places and must stay. The
// switches on ids 5, 6, 7, 10, 11 and 12 further down mean the tracking and attribute networks at
// those positions.
const char* const CNxrServer::kNames[maxProgramServerSupported] = {
    "k209_fd",        "(null)",    "k209_ad", "k209_lo",   "qnfd_ssd",     "qnfd_trk_ex",
    "qnfd_trk_xcorr", "qnfd_attr", "k209_od", "qnfd2_ssd", "qnfd2_trk_ex", "qnfd2_trk_xcorr",
    "qnfd2_attr",     "qnfd2_sal", "(null)",  "(null)",
};

namespace {

constexpr size_t kStack = 4096;
constexpr int kPipeDepth = 10;
// Also the offset of the sub-packet inside a command buffer: the bus message comes first and the
// sub-packet follows directly.
constexpr uint32_t kMessageBytes = sizeof(sCDMediaBusManagerRecvBufMsg);

// Several methods post an even code on entry and the next odd one only when they succeed. A 4 with
// no 5 after it is a LoadProgram that was refused.
void Trace(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    NxrTracePost(3, code, a, b, c);
}

// A window of the host's or the camera's memory, read and written only inside its size. Both
// lie in the host's shared memory; a window anywhere else is empty.
class Window {
public:
    // A zero address, a size of 1 GiB or more, or a range outside the host's window gives a null
    // pointer. The size then becomes zero too, which relies on m_data being declared, and so
    // initialised, before m_size.
    Window(uint64_t address, uint64_t size)
        : m_data(address && size < (1u << 30) && CMMU::InHostWindow(address, size)
                     ? static_cast<uint8_t*>(platform::BusPointer(address, size))
                     : nullptr),
          m_size(m_data ? size : 0) {}
    // The remaining room is found by subtraction after the offset is known to fit, so a huge
    // offset or length cannot wrap round. In a window of 100 bytes, offset 90 leaves 10, and a
    // request for 20 is refused.
    bool Holds(uint64_t offset, uint64_t bytes) const {
        return m_data && offset <= m_size && bytes <= m_size - offset;
    }
    // Copies the value out, so the offset needs no alignment. On failure the output is left as it
    // was, and the caller must not use it.
    template <typename T>
    bool Read(uint64_t offset, T* out) const {
        if (!Holds(offset, sizeof(T)))
            return false;
        std::memcpy(static_cast<void*>(out), m_data + offset, sizeof(T));
        return true;
    }
    // Makes no check of its own: the caller needs a successful Holds or Read over the bytes first.
    uint8_t* At(uint64_t offset) const { return m_data + offset; }
    uint64_t size() const { return m_size; }

private:
    uint8_t* m_data;
    uint64_t m_size;
};

// The exchange between Command and CmdProcessor. It lives on the caller's stack and only its
// address travels, so the caller has to stay blocked until the server's task has written the
// result. The id and value must stay adjacent, because a property write fills both with one 8-byte
// copy.
struct sServerCommand {
    int result;
    uint32_t id;
    uint32_t value;
    sCZneBufferDescriptor package;
};

// The reply type that answers a request, refused or not; a type the server does not serve is
// answered under its own type.
uint16_t RefusalOf(uint16_t cmd) {
    switch (cmd) {
    case CNXR_SUB_PACKET_CMD_GET_DESCRIPTION_V1:
    case CNXR_SUB_PACKET_CMD_GET_DESCRIPTION:
        return CNXR_SUB_PACKET_REPLY_DESCRIPTION;
    case CNXR_SUB_PACKET_CMD_LOAD_PROGRAM_V1:
    case CNXR_SUB_PACKET_CMD_LOAD_PROGRAM:
        return CNXR_SUB_PACKET_REPLY_LOADED;
    case CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM_V1:
    case CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM:
        return CNXR_SUB_PACKET_REPLY_UNLOADED;
    case CNXR_SUB_PACKET_CMD_PROCEDURE_CALL_V1:
    case CNXR_SUB_PACKET_CMD_PROCEDURE_CALL:
        return CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE;
    default:
        return cmd;
    }
}

}  // namespace

CNxrServer::CNxrServer(const char* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 2, 0, 0) {
    NXR_ASSERT(nullptr == instance);
    Trace(0);
    serialPollTimer = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
    NXR_ASSERT(serialPollTimer != 0);
    const bool signalAvail = CSignalPool::instance && CSignalPool::instance->Acquire();
    NXR_ASSERT(signalAvail == true);
    serialPortPoolTimeOut =
        CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(serialPortPoolTimeOut != 0);
    SemaphoreReset(serialPortPoolTimeOut);
    const long signals[] = {serialPortPoolTimeOut};
    NXR_ASSERT(Spawn(kStack, 1, signals) == 0);
    Setup();
    cmdPool = new CPool(kCmdBuffers, sizeof(sCmdBuffer), 64);
    callParaPool = new CPool(kCallBuffers, sizeof(sCallParam), 64);
    NXR_ASSERT(cmdPool != 0 && callParaPool != 0);
    // Requests are taken from the pools on the bus's task and given back on the server's, so this
    // one mutex covers each Get and Return on either pool.
    m_poolMutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    m_poolFree = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_poolMutex && m_poolFree);
    pPipe = new CPipe("CNxrServerPipe", this, kPipeDepth);
    pPipeCb = new CPipe("CNxrServerPipeCb", this, kPipeDepth);
    NXR_ASSERT(pPipe != 0 && pPipeCb != 0);
    // The input number is how DataProcessor tells what a pointer means: a command buffer on input
    // 0, a call's parameters on input 1.
    BindInput(0, pPipe);
    BindInput(1, pPipeCb);
    ClearTables();
    m_QFPPLoaded = false;
    QFPPBuf = {};
    // Published last, so that code which finds the instance finds its pools, pipes and tables in
    // place.
    instance = this;
    NXR_TRACE("%s: Created! (%p)", Name(), static_cast<void*>(this));
}

CNxrServer::~CNxrServer() {
    NXR_ASSERT(instance != nullptr);
    Trace(1);
    // The order matters: the task stops and the bus callback is withdrawn before the pipes and
    // pools they use are deleted.
    Stop();
    if (m_sapRegistered && CDMediaBusManager::instance)
        CDMediaBusManager::instance->UnRegSAP(0, 0);
    BindInput(0, nullptr);
    BindInput(1, nullptr);
    if (CNxrProgramManagerEbony* pm = CNxrProgramManagerEbony::instance)
        for (uint32_t i = 0; i < maxProgramServerSupported; i++)
            if (m_progProcInfo[i].valid) {
                // The process goes before the program it belongs to, as in DeleteProgram.
                pm->TerminateProcess(m_progProcInfo[i].progId,
                                     static_cast<uint32_t>(m_progProcInfo[i].procId));
                pm->DeleteProgram(m_progProcInfo[i].progId);
            }
    delete pPipe;
    delete pPipeCb;
    delete cmdPool;
    delete callParaPool;
    if (serialPollTimer) {
        TimerStop(serialPollTimer);
        CTimerPool::instance->Return(serialPollTimer);
    }
    if (CSignalPool::instance)
        CSignalPool::instance->Return();
    if (CResourcePool::instance)
        CResourcePool::instance->Return(m_poolMutex);
    if (CSemaphorePool::instance)
        CSemaphorePool::instance->Return(m_poolFree);
    instance = nullptr;
}

void CNxrServer::Info() const {
    CIOObject::Info();
    // The first three counters move at the end of their handlers, so refused requests do not show.
    // CallProc counts calls handed to the program manager and the last line those answered as
    // done; the difference is the calls still running plus those that failed.
    InfoOut()("  total request GetDescription = %d\n", static_cast<int>(m_counters[0]));
    InfoOut()("  total request LoadProgram = %d\n", static_cast<int>(m_counters[1]));
    InfoOut()("  total request UnloadProgram = %d\n", static_cast<int>(m_counters[2]));
    InfoOut()("  total request CallProc = %d\n", static_cast<int>(m_counters[3]));
    InfoOut()("  total process CallProc = %d\n", static_cast<int>(m_counters[4]));
}

// Forgets the programs without ending them: a caller deletes the valid ones first, or their ids
// are lost. A zeroed record would read as program id 0, so each record is marked invalid
// explicitly.
void CNxrServer::ClearTables() {
    std::memset(progIn, 0, sizeof(progIn));
    for (uint32_t i = 0; i < maxProgramServerSupported; i++) {
        reinterpret_cast<sCZneCmdProgramLoad*>(progIn[i])->programId = ECZneCmdId_Invalid;
        m_progProcInfo[i] = {ECZneCmdId_Invalid, -1, 0};
        m_callsAddress[i] = 0;
        procedureCallCmdsNum[i] = 0;
    }
}

// ---- Commands on the server's task -------------------------------------------------------------

int CNxrServer::Command(eCommand command, const void* payload, size_t bytes) {
    // The result starts as a failure, so success has to be written by CmdProcessor. The payload's
    // size tells its kind: a whole buffer descriptor, or 8 bytes that hold a property's id and
    // value.
    sServerCommand c{};
    c.result = -1;
    if (payload && bytes == sizeof(sCZneBufferDescriptor))
        std::memcpy(&c.package, payload, bytes);
    else if (payload && bytes == 8)
        std::memcpy(&c.id, payload, 8);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(8);
    frame.id = static_cast<int32_t>(command);
    frame.ParamSet(0, reinterpret_cast<uint64_t>(&c));
    // Blocks until the command has been handled, since c is on this stack. An error in the
    // delivery takes precedence over the command's own result.
    const int rc = Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : c.result;
}

int CNxrServer::ProgramSetup() {
    return Command(kSetup, nullptr, 0);
}
int CNxrServer::ProgramUnsetup() {
    return Command(kUnsetup, nullptr, 0);
}
int CNxrServer::PropertyWrite(uint32_t id, uint32_t value) {
    const uint32_t words[2] = {id, value};
    return Command(kPropertyWrite, words, 8);
}
int CNxrServer::QFPPLoad(const sCZneBufferDescriptor& package) {
    return Command(kQFPPLoad, &package, sizeof(package));
}
int CNxrServer::QFPPUnload(const sCZneBufferDescriptor& package) {
    return Command(kQFPPUnload, &package, sizeof(package));
}

// Runs one host command on the server's task, so commands and requests there do not overlap. The
// return value says whether the command was understood; its outcome goes into the caller's struct.
unsigned long CNxrServer::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                       void* params) {
    if (bytes < 8 || !params)
        return static_cast<unsigned long>(-1);
    // The parameter bytes hold the address of the caller's struct, copied out because they may not
    // be aligned for a pointer.
    uint64_t pointer;
    std::memcpy(&pointer, params, 8);
    auto* c = reinterpret_cast<sServerCommand*>(pointer);
    if (!c)
        return static_cast<unsigned long>(-1);
    bool ok = false;
    switch (id) {
    case kPropertyWrite:
        CLogger::Print("CNxrServer Property Operation(%s): id %d \n", "W", c->id);
        // Only property 2 with value 1 does something, a dump of the package. Any other write is
        // logged and reported as successful.
        ok = c->id == 2 && c->value == 1 ? DumpQFPP() : true;
        break;
    case kPropertyRead:
        CLogger::Print("CNxrServer Property Operation(%s): id %d \n", "R", c->id);
        ok = true;
        break;
    case kSetup:
        ok = CmdProgramSetup();
        break;
    case kUnsetup:
        ok = CmdProgramUnsetup();
        break;
    case kQFPPLoad:
        ok = CmdQFPPLoad(c->package);
        break;
    case kQFPPUnload:
        ok = CmdQFPPUnload(c->package);
        break;
    default:
        CLogger::Print("Got an unknown Command\n");
        c->result = -1;
        return static_cast<unsigned long>(-1);
    }
    c->result = ok ? 0 : -1;
    return 0;
}

// ---- The package -------------------------------------------------------------------------------

bool CNxrServer::CmdQFPPLoad(const sCZneBufferDescriptor& package) {
    NXR_TRACE("CmdQFPPLoad starting %d", m_QFPPLoaded);
    if (m_QFPPLoaded) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "QFPP has been loaded. reload is not allowed\n");
        return false;
    }
    if (!NXR_CHECK(!m_programSetupDone))
        return false;
    // Only the descriptor is kept; the contents are first read at set-up. The package's memory has
    // to stay in place until the unload, because the program records and the saved procedure calls
    // refer to addresses inside it.
    m_QFPPLoaded = true;
    QFPPBuf = package;
    return true;
}

bool CNxrServer::CmdQFPPUnload(const sCZneBufferDescriptor& package) {
    NXR_TRACE("CmdQFPPUnload starting %d", m_QFPPLoaded);
    if (!m_QFPPLoaded) {
        CLogger::Error(
            "ERR: ", __FILE_NAME__, __LINE__,
            "QFPP is not loaded. Should not call unload QFPP here.Please check the caller\n");
        return false;
    }
    // Programs that are set up still refer to sections inside the package, so ProgramUnsetup has
    // to come before the unload.
    if (m_programSetupDone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "QFPP unload is not allowed after program setup done\n");
        return false;
    }
    // The caller has to name the very buffer and size it loaded; a mismatch leaves the package
    // loaded.
    if (package.buffer != QFPPBuf.buffer || package.size != QFPPBuf.size) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "QFPP unload QFPPBuf(buffer 0x%x, size 0x%x) is different to the pCmd "
                       "(buffer 0x%x, size 0x%x)\n",
                       QFPPBuf.buffer, QFPPBuf.size, package.buffer, package.size);
        return false;
    }
    m_QFPPLoaded = false;
    QFPPBuf = {};
    return true;
}

// Accepts a section of procedure call records for one network and remembers where it lies. The
// records are not copied: GetProgramDescription2 reads them from the package again for each
// request.
bool CNxrServer::InitProcedureCallCmds(uint32_t id, uint32_t address, uint64_t size) {
    if (!NXR_CHECK(id < CNxrBuiltInNetworkId::NXR_NET_TOT))
        return false;
    if (!NXR_CHECK(0 == (size % sizeof(sCZneCmdProcedureCall))))
        return false;
    const uint64_t n = size / sizeof(sCZneCmdProcedureCall);
    if (!NXR_CHECK(0 < n) || !NXR_CHECK(n <= kMaxDescriptionProcedures))
        return false;
    const Window calls(address, size);
    // A record's position doubles as its procedure id, so the ids must run 0, 1, 2 and so on. A
    // section with ids 0, 2, 1 is refused at i = 1.
    for (uint32_t i = 0; i < n; i++) {
        sCZneCmdProcedureCall call;
        if (!calls.Read(uint64_t{i} * sizeof(call), &call) || !NXR_CHECK(i == call.procedureId))
            return false;
        NXR_TRACE("program %d cmdProcedureCall %lu procedureId %u\n", id,
                  static_cast<unsigned long>(i), call.procedureId);
    }
    // Stored only after every record has passed, so a refused section leaves no address or count
    // behind.
    m_callsAddress[id] = address;
    procedureCallCmdsNum[id] = static_cast<uint32_t>(n);
    return true;
}

void CNxrServer::TraceProgramHeader(const sNxrProgramHeader& program) {
    NXR_TRACE("Program magic 0x%x, size  0x%llx, builtin_program_id 0x%x, version 0x%x\n",
              program.magic, static_cast<unsigned long long>(program.size),
              program.builtin_program_id, program.version);
    NXR_TRACE("compiler_version 0x%x, program_load_version 0x%x\n", program.compiler_version,
              program.program_load_version);
    NXR_TRACE("chip_list_entry_num 0x%x\n", program.chip_list_entry_num);
    NXR_TRACE("section_offset_entry_num 0x%x\n", program.section_offset_entry_num);
}

// Every offset and size of the package is checked against the package's own bounds before it is
// followed, so that no package can take a read outside its buffer.
bool CNxrServer::LoadProgramsInQFPP() {
    if (!m_QFPPLoaded) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "QFPP is not setup yet\n");
        return false;
    }
    // Offsets nest: a program's counts from the start of the package, a section's from its program
    // header, and the data's from its section header. A program at 0x400 with a section offset of
    // 0x200 and a dataOffset of 0x40 has its data at 0x640 in the package.
    const Window package(QFPPBuf.buffer, QFPPBuf.size);
    sNxrPackageHeader header;
    if (!NXR_CHECK(package.Read(0, &header)) || !NXR_CHECK(header.magic == kPackageMagic))
        return false;
    NXR_TRACE(
        "QFPP buffer 0x%x, magic 0x%x, major 0x%x, minor 0x%x, program_offset_entry_num 0x%x\n",
        QFPPBuf.buffer, header.magic, header.major, header.minor, header.program_offset_entry_num);
    for (uint32_t p = 0; p < header.program_offset_entry_num; p++) {
        uint64_t programAt;
        sNxrProgramHeader program;
        if (!NXR_CHECK(package.Read(sizeof(header) + 8 * uint64_t{p}, &programAt)) ||
            !NXR_CHECK(package.Read(programAt, &program)) ||
            !NXR_CHECK(program.magic == kProgramMagic) ||
            !NXR_CHECK(program.builtin_program_id < maxProgramServerSupported) ||
            !NXR_CHECK(program.chip_list_entry_num <= kPackageChipListEntries))
            return false;
        TraceProgramHeader(program);
        const uint32_t id = program.builtin_program_id;
        programVer[id] = program.version;
        compilerVer[id] = program.compiler_version;
        // Reads the k-th entry of the offset table that follows the program header, then the
        // section header it points to. The comma expression sets *at before the second read uses
        // it.
        auto section = [&](uint32_t k, sNxrSectionHeader* out, uint64_t* at) {
            uint64_t offset;
            return package.Read(programAt + sizeof(program) + 8 * uint64_t{k}, &offset) &&
                   (*at = programAt + offset, package.Read(*at, out)) &&
                   out->magic == kSectionMagic;
        };
        // Turns a section's data into the 32-bit address that program records hold. The size is
        // limited to 32 bits as well, because it is narrowed when it is stored in the record.
        auto data = [&](const sNxrSectionHeader& s, uint64_t at, uint32_t* address) {
            if (!package.Holds(at + s.dataOffset, s.dataSize) || s.dataSize > 0xFFFFFFFF)
                return false;
            *address = static_cast<uint32_t>(QFPPBuf.buffer + at + s.dataOffset);
            return true;
        };
        // The load record first, wherever it is listed.
        uint32_t recordIndex = ECZneCmdId_Invalid;
        // The first load record found is used. A program that lists none, or has no sections at
        // all, leaves recordIndex invalid and is refused.
        for (uint32_t k = 0; k < program.section_offset_entry_num; k++) {
            sNxrSectionHeader s;
            uint64_t at;
            if (!NXR_CHECK(section(k, &s, &at)))
                return false;
            if (s.section_id == kPackageLoadRecord) {
                recordIndex = k;
                break;
            }
        }
        if (!NXR_CHECK((uint32_t)-1 != recordIndex))
            return false;
        {
            sNxrSectionHeader s;
            uint64_t at;
            uint32_t address;
            section(recordIndex, &s, &at);
            if (!NXR_CHECK(data(s, at, &address)))
                return false;
            // A load record shorter than the copy leaves zeros behind it, and a longer one is cut.
            // The program id inside it comes from the package and means nothing here, so it is
            // reset until InitProgrm gets a real one.
            std::memset(progIn[id], 0, kProgramRecordCopy);
            std::memcpy(progIn[id], package.At(at + s.dataOffset),
                        s.dataSize < kProgramRecordCopy ? s.dataSize : kProgramRecordCopy);
            reinterpret_cast<sCZneCmdProgramLoad*>(progIn[id])->programId = ECZneCmdId_Invalid;
        }
        auto* record = reinterpret_cast<sCZneCmdProgramLoad*>(progIn[id]);
        // This second pass has to follow the copy of the load record: it replaces the record's
        // section addresses with those of the data in this package, which the copy would otherwise
        // overwrite. Where a section type is listed twice, the later one stands.
        for (uint32_t k = 0; k < program.section_offset_entry_num; k++) {
            sNxrSectionHeader s;
            uint64_t at;
            uint32_t address;
            if (!NXR_CHECK(section(k, &s, &at)))
                return false;
            NXR_TRACE("Section magic 0x%x, size  0x%llx, section_id 0x%x, alignment 0x%x\n",
                      s.magic, static_cast<unsigned long long>(s.size), s.section_id, s.alignment);
            if (s.section_id >= kPackageSectionTypes) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "unsupported section type %d\n",
                               s.section_id);
                return false;
            }
            // Applies to every section, including types the switch below passes over, so one
            // section that reaches outside the package refuses the whole package.
            if (!NXR_CHECK(data(s, at, &address)))
                return false;
            const auto size = static_cast<uint32_t>(s.dataSize);
            switch (s.section_id) {
            case kPackageGeneric:
                record->genericSection.buffer = address;
                record->genericSection.size = size;
                break;
            case kPackageKernel:
                record->kernelSection.buffer = address;
                record->kernelSection.size = size;
                break;
            case kPackageOperation:
                record->operationSection.buffer = address;
                record->operationSection.size = size;
                break;
            case kPackageProcedure:
                record->procedureSection.buffer = address;
                record->procedureSection.size = size;
                break;
            case kPackageTdProp:
                record->tdPropSection.buffer = address;
                record->tdPropSection.size = size;
                break;
            case kPackageTd:
                record->tdSection.buffer = address;
                record->tdSection.size = size;
                break;
            case kPackageProcedureCalls:
                if (!InitProcedureCallCmds(id, address, s.dataSize))
                    return false;
                break;
            default:
                break;
            }
        }
        // A package that lists the same network twice fails here, since the id is already valid.
        // CmdProgramSetup then deletes what was created before.
        if (!InitProgrm(id))
            return false;
    }
    return true;
}

// Walks the package again, tracing its headers, and then saves it whole. Each program's version
// must match the one recorded at loading, so a package that differs from what was set up is not
// dumped.
bool CNxrServer::DumpQFPP() {
    if (!NXR_CHECK(m_QFPPLoaded) || !NXR_CHECK(0 != QFPPBuf.buffer) || !NXR_CHECK(QFPPBuf.size > 0))
        return false;
    const Window package(QFPPBuf.buffer, QFPPBuf.size);
    sNxrPackageHeader header;
    if (!NXR_CHECK(package.Read(0, &header)) || !NXR_CHECK(header.magic == kPackageMagic))
        return false;
    for (uint32_t p = 0; p < header.program_offset_entry_num; p++) {
        uint64_t programAt;
        sNxrProgramHeader program;
        if (!NXR_CHECK(package.Read(sizeof(header) + 8 * uint64_t{p}, &programAt)) ||
            !NXR_CHECK(package.Read(programAt, &program)) ||
            !NXR_CHECK(program.magic == kProgramMagic) ||
            !NXR_CHECK(program.builtin_program_id < maxProgramServerSupported) ||
            !NXR_CHECK(program.version == programVer[program.builtin_program_id]))
            return false;
        TraceProgramHeader(program);
        for (uint32_t c = 0; c < program.chip_list_entry_num && c < kPackageChipListEntries; c++)
            NXR_TRACE("chip_list[%d] 0x%x\n", c, program.chip_list[c]);
        for (uint32_t k = 0; k < program.section_offset_entry_num; k++) {
            uint64_t offset;
            sNxrSectionHeader s;
            if (!NXR_CHECK(package.Read(programAt + sizeof(program) + 8 * uint64_t{k}, &offset)) ||
                !NXR_CHECK(package.Read(programAt + offset, &s)) ||
                !NXR_CHECK(s.magic == kSectionMagic))
                return false;
            NXR_TRACE("Section magic 0x%x, size  0x%llx, section_id 0x%x, alignment 0x%x\n",
                      s.magic, static_cast<unsigned long long>(s.size), s.section_id, s.alignment);
        }
    }
    // Without the debug utility there is nowhere to save to; the headers have been traced by then,
    // and the dump counts as successful.
    if (!CDebugUtility::instance) {
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CDebugUtility null");
        return true;
    }
    // The length passed on leaves out the terminating zero: 11 characters from an array of 12.
    static constexpr char kFile[] = "./dump.qfpp";
    if (CDebugUtility::instance->saveDataFile(kFile, sizeof(kFile) - 1, package.At(0),
                                              QFPPBuf.size))
        NXR_TRACE("saved : [%s] size %d", kFile, QFPPBuf.size);
    return true;
}

// ---- Programs ----------------------------------------------------------------------------------

bool CNxrServer::CmdProgramSetup() {
    NXR_TRACE("CmdProgramSetup starting %d", m_programSetupDone);
    if (!NXR_CHECK(!m_programSetupDone))
        return false;
    // Starts from empty tables, as InitProgrm refuses an id that is still marked valid.
    ClearTables();
    const bool loaded = LoadProgramsInQFPP();
    if (!loaded) {
        // A broken package sets nothing up: what it loaded so far goes again.
        for (uint32_t i = 0; i < maxProgramServerSupported; i++)
            if (m_progProcInfo[i].valid)
                DeleteProgram(i);
        ClearTables();
        return false;
    }
    // Set only after the whole package has loaded. After a failure it stays false while the
    // package stays recorded, so the host may set up again or unload.
    m_programSetupDone = true;
    return true;
}

bool CNxrServer::CmdProgramUnsetup() {
    NXR_TRACE("CmdProgramUnsetup starting %d", m_programSetupDone);
    if (!NXR_CHECK(true == m_programSetupDone))
        return false;
    // DeleteProgram needs the ids in the table, so clearing comes after this loop.
    for (uint32_t i = 0; i < maxProgramServerSupported; i++)
        if (m_progProcInfo[i].valid)
            DeleteProgram(i);
    ClearTables();
    m_programSetupDone = false;
    return true;
}

// Makes a program, and then a process for it, from the record that LoadProgramsInQFPP prepared.
// The table entry becomes valid only when both exist, so the clean-up loops, which look at valid,
// never meet a half-made one.
bool CNxrServer::InitProgrm(uint32_t id) {
    if (!NXR_CHECK(id < maxProgramServerSupported))
        return false;
    Trace(12, id);
    CNxrProgramManagerEbony* pm = CNxrProgramManagerEbony::instance;
    if (!NXR_CHECK(!m_progProcInfo[id].valid) || !NXR_CHECK(pm != nullptr))
        return false;
    auto* record = reinterpret_cast<sCZneCmdProgramLoad*>(progIn[id]);
    const uint32_t progId = pm->AddProgram(record);
    if (!NXR_CHECK(progId != ECZneCmdId_Invalid))
        return false;
    // Kept in the record as well as in the table: LoadProgram compares the two, and
    // AdjustpProgDesc finds a network by the id in its record.
    record->programId = progId;
    m_programCount++;
    const uint32_t procId = pm->CreateProcess(progId, nullptr);
    // Undoes the step above, since an entry that never became valid would not be deleted by the
    // clean-up loops.
    if (!NXR_CHECK(procId != ECZneCmdId_Invalid)) {
        pm->DeleteProgram(progId);
        m_programCount--;
        record->programId = ECZneCmdId_Invalid;
        return false;
    }
    m_progProcInfo[id] = {progId, static_cast<int32_t>(procId), 1};
    m_processCount++;
    Trace(13, id, progId, procId);
    return true;
}

bool CNxrServer::DeleteProgram(uint32_t id) {
    if (!NXR_CHECK(id < maxProgramServerSupported) || !NXR_CHECK(m_progProcInfo[id].valid))
        return false;
    sProgProcInfo& info = m_progProcInfo[id];
    Trace(14, id, info.progId, static_cast<uint32_t>(info.procId));
    CNxrProgramManagerEbony* pm = CNxrProgramManagerEbony::instance;
    // Reverses InitProgrm: the process first, then the program. The id in the record remains,
    // which is why both callers clear the tables after their loop.
    pm->TerminateProcess(info.progId, static_cast<uint32_t>(info.procId));
    m_processCount--;
    info.procId = -1;
    pm->DeleteProgram(info.progId);
    m_programCount--;
    info.valid = 0;
    Trace(15, id);
    return true;
}

void CNxrServer::ProgramInfo() const {
    for (uint32_t i = 0; i < maxProgramServerSupported; i++)
        if (m_progProcInfo[i].valid)
            CLogger::Print("net: %16s, compiler 0x%x\n", kNames[i], compilerVer[i]);
}

int CNxrServer::RegSapService() {
    if (!NXR_CHECK(nullptr != CDMediaBusManager::instance) || !NXR_CHECK(!m_sapRegistered))
        return -1;
    // The server passes itself as the context, which the static callback turns back into an
    // object. The flag keeps a second registration out and tells the destructor that there is one
    // to withdraw.
    CDMediaBusManager::instance->RegSAP(0, 0, &SAPServiceCallBackFunc, this);
    m_sapRegistered = true;
    return 0;
}

// ---- Requests from the camera ------------------------------------------------------------------

int CNxrServer::SAPServiceCallBackFunc(sCDMediaBusManagerRecvBufMsg* message, unsigned int,
                                       void* subPacket, unsigned int subPacketSize, void* context) {
    NXR_ASSERT(context);
    Trace(11);
    if (message)
        static_cast<CNxrServer*>(context)->ProcessSubPacket(*message, subPacket, subPacketSize);
    return 0;
}

void CNxrServer::ProcessSubPacket(const sCDMediaBusManagerRecvBufMsg& message,
                                  const void* subPacket, unsigned size) {
    NXR_TRACE("sapId 0x%x with nbrOfBuf %d subPacketSize %d\n", message.sapId, message.count, size);
    // The bus message and the sub-packet share one command buffer, so the sub-packet may take what
    // the message leaves. With a buffer of 1000 bytes and a message of 200, for example, the limit
    // would be 800.
    if (!subPacket || size > maxCmdBufSize - kMessageBytes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "a request of %u bytes is dropped\n",
                       size);
        return;
    }
    sCmdBuffer* buffer;
    {
        // The lock covers just the Get, so the server's task can give buffers back while the
        // request is being copied.
        CScopedLock lock(m_poolMutex);
        buffer = static_cast<sCmdBuffer*>(cmdPool->Get());
    }
    // This runs on the media bus's task, through which the server's answers go out: waiting here
    // for the server to take a request would keep it from ever answering the one it is on. A
    // request with every command buffer taken is refused at once, its buffers handed back.
    if (!buffer) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "cmdBuf != 0: %u requests wait, a request is refused\n",
                       static_cast<unsigned>(kCmdBuffers));
        // The request may be shorter than a sub-packet. Copying no more than both hold, over a
        // zeroed struct, gives the refusal zeros for the fields that were not sent.
        sCNxrSubPacket sub{};
        std::memcpy(&sub, subPacket, size < sizeof(sub) ? size : sizeof(sub));
        Reply(message, sub, RefusalOf(sub.cmd), false);
        return;
    }
    // Serve copies a full sub-packet out of this buffer whatever size arrived, so without the
    // clearing a short request would be completed with bytes of an earlier one.
    std::memset(buffer->bytes, 0, sizeof(buffer->bytes));
    std::memcpy(buffer->bytes, &message, kMessageBytes);
    std::memcpy(buffer->bytes + kMessageBytes, subPacket, size);
    // The message carries the buffer's address, not its contents; DataProcessor accepts nothing
    // but a pointer-sized payload. Once posted, the buffer belongs to the server's task, and if
    // the post fails it goes back to the pool here.
    kfxMsg m{};
    m.header = KfxHeaderWord(kKfxMsgData, 0, sizeof(buffer));
    std::memcpy(m.body.data, &buffer, sizeof(buffer));
    if (pPipe->Post(&m, 0) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "rc == 0: a request is dropped\n");
        CScopedLock lock(m_poolMutex);
        cmdPool->Return(buffer);
    }
}

void CNxrServer::DataProcessor(size_t input, size_t size, void* data) {
    if (size != sizeof(void*) || !data)
        return;
    void* pointer;
    std::memcpy(&pointer, data, sizeof(pointer));
    if (input == 1) {
        auto* param = static_cast<sCallParam*>(pointer);
        if (!param)
            return;
        // Cleans and invalidates the cache over each buffer of the call before the answer goes
        // out, so that the client does not read memory that is behind the cache. Entries with no
        // address or size are passed over.
        for (uint32_t i = 0; i < param->bufferCount && i < kNxrIpcBuffers; i++)
            if (param->addresses[i] && param->sizes[i])
                CMMU::CleanInvalidateDCache(
                    platform::BusPointer(param->addresses[i], param->sizes[i]), param->sizes[i]);
        AnswerCall(param, true);
        return;
    }
    auto* buffer = static_cast<sCmdBuffer*>(pointer);
    if (!buffer)
        return;
    // Working on a copy lets the pooled buffer go back before the request is served, so a slow
    // request does not hold a slot that the bus's task could use for the next one.
    const sCmdBuffer copy = *buffer;
    {
        CScopedLock lock(m_poolMutex);
        cmdPool->Return(buffer);
    }
    Serve(copy);
}

// Answers a request at once, under the given type. The sub-packet is taken by value, so the
// caller's copy keeps its original command and status.
void CNxrServer::Reply(const sCDMediaBusManagerRecvBufMsg& message, sCNxrSubPacket subPacket,
                       uint16_t type, bool done) {
    subPacket.cmd = type;
    subPacket.status = done ? kSubPacketDone : kSubPacketRefused;
    // Every buffer of the request that the media bus found goes back with the reply: a buffer
    // of the peer's stays referenced until a message returns it, and an endpoint whose buffers
    // are referenced cannot close. A refused call hands back its inputs and outputs this way.
    void* buffers[kNxrIpcBuffers] = {};
    uint64_t sizes[kNxrIpcBuffers] = {};
    uint32_t references[kNxrIpcBuffers] = {};
    unsigned count = 0;
    // Entries without an address are closed up, and address, size and reference move together so
    // that each reference stays with its buffer. Addresses A, 0, B are sent as two buffers, A and
    // B.
    for (uint32_t i = 0; i < message.count && i < kNxrIpcBuffers; i++) {
        if (!message.addresses[i])
            continue;
        buffers[count] = reinterpret_cast<void*>(message.addresses[i]);
        sizes[count] = message.sizes[i];
        references[count] = message.references[i];
        count++;
    }
    // A program request carried out is answered with the 48 bytes it came with; a refusal, and
    // every call's answer, carries the whole sub-packet so that the client reads its status.
    const uint32_t length =
        done && type != CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE ? kSubPacketSent : kSubPacketCallReply;
    if (CDMediaBusManager::instance)
        CDMediaBusManager::instance->SendBufMsg(message.endpoint, message.sapId, &subPacket, length,
                                                count, buffers, sizes, references);
}

void CNxrServer::Serve(const sCmdBuffer& buffer) {
    sCDMediaBusManagerRecvBufMsg message;
    std::memcpy(&message, buffer.bytes, kMessageBytes);
    sCNxrSubPacket sub{};
    std::memcpy(&sub, buffer.bytes + kMessageBytes, sizeof(sub));
    // The count is checked before it is used, since the code below treats it as the number of
    // filled entries in the message's arrays.
    if (sub.size > kSubPacketMaximum || message.count > kNxrIpcBuffers) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "maxCmdBufSize >= sizeof(*pMsg) + pCmdHdr->size\n");
        return;
    }
    NXR_TRACE("sapId 0x%x with nbrOfBuf %d size %lu %lu subPacketSize %d cmd %d\n", message.sapId,
              message.count, static_cast<unsigned long>(message.sizes[0]),
              static_cast<unsigned long>(message.sizes[1]), sub.size, sub.cmd);
    // The first buffer is the block that holds the client's description and context. A request
    // without buffers gets an empty window, so each Holds or Read on it fails.
    const Window block(message.count ? message.addresses[0] : 0,
                       message.count ? message.sizes[0] : 0);
    const uint32_t id = sub.builtinProgramId;
    switch (sub.cmd) {
    case CNXR_SUB_PACKET_CMD_GET_DESCRIPTION_V1:
    case CNXR_SUB_PACKET_CMD_GET_DESCRIPTION: {
        const bool v2 = sub.cmd == CNXR_SUB_PACKET_CMD_GET_DESCRIPTION;
        const uint64_t bytes =
            v2 ? sizeof(sNxrProgramDescription2) : sizeof(sNxrProgramDescription);
        // The description is filled only when the client's block holds it whole.
        bool ok = NXR_CHECK(message.count == 1) && NXR_CHECK(block.Holds(0, bytes));
        if (ok && v2)
            ok =
                GetProgramDescription2(id, reinterpret_cast<sNxrProgramDescription2*>(block.At(0)));
        else if (ok)
            ok = GetProgramDescription(id, reinterpret_cast<sNxrProgramDescription*>(block.At(0)));
        if (ok) {
            // The version goes in last because both description methods begin by zeroing the
            // block. It comes from the program's header in the package, not from the load record.
            const uint32_t version = programVer[id < maxProgramServerSupported ? id : 0];
            std::memcpy(block.At(v2 ? offsetof(sNxrProgramDescription2, version)
                                    : offsetof(sNxrProgramDescription, version)),
                        &version, 4);
        }
        NXR_TRACE("GetProgramDescription rc %d %d\n", ok ? 0 : -1, id);
        return Reply(message, sub, CNXR_SUB_PACKET_REPLY_DESCRIPTION, ok);
    }
    case CNXR_SUB_PACKET_CMD_LOAD_PROGRAM_V1:
    case CNXR_SUB_PACKET_CMD_LOAD_PROGRAM:
    case CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM_V1:
    case CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM: {
        // Relies on the numbering of the commands: those of the second version start at
        // GET_DESCRIPTION, and the V1 codes lie below it.
        const bool v2 = sub.cmd >= CNXR_SUB_PACKET_CMD_GET_DESCRIPTION;
        const bool load = sub.cmd == CNXR_SUB_PACKET_CMD_LOAD_PROGRAM_V1 ||
                          sub.cmd == CNXR_SUB_PACKET_CMD_LOAD_PROGRAM;
        // The context follows the description in the block, and the two versions' descriptions
        // differ in size, so each version has its own offset.
        const uint64_t at = v2 ? kContextAfterV2 : kContextAfterV1;
        bool ok =
            NXR_CHECK(message.count == 1) && NXR_CHECK(block.Holds(at, sizeof(sNxrProgramContext)));
        // Stays null when the block is too small, and the traces below then print 0 for both ids.
        auto* context = ok ? reinterpret_cast<sNxrProgramContext*>(block.At(at)) : nullptr;
        if (ok)
            ok = load ? LoadProgram(id, context) : UnloadProgram(id, context);
        if (load)
            NXR_TRACE("LoadProgram rc %d progId %d procId %d\n", ok ? 0 : -1,
                      context ? context->programId : 0, context ? context->processId : 0);
        else
            NXR_TRACE("UnloadProgram rc %d progId %d procId %d\n", ok ? 0 : -1,
                      context ? context->programId : 0, context ? context->processId : 0);
        return Reply(message, sub,
                     load ? CNXR_SUB_PACKET_REPLY_LOADED : CNXR_SUB_PACKET_REPLY_UNLOADED, ok);
    }
    case CNXR_SUB_PACKET_CMD_PROCEDURE_CALL_V1: {
        sNxrProgramDescription description;
        sNxrProgramContext context;
        // Each step needs the one before it, and the first failure skips the rest. The last two
        // tie the counts together: the block itself is one buffer, so a description with 3 buffers
        // needs a message with 4. Keeping numIoBuffers below kNxrIpcBuffers leaves room for that
        // extra one.
        bool ok = NXR_CHECK(message.count >= 1) && block.Read(0, &description) &&
                  block.Read(kContextAfterV1, &context) &&
                  AdjustpProgDesc(context.programId, sub.procedureId, &description) &&
                  NXR_CHECK(description.numIoBuffers < kNxrIpcBuffers) &&
                  NXR_CHECK(message.count == 1 + description.numIoBuffers);
        if (ok) {
            // The client's data buffers take the place of the addresses in the description;
            // message entry 0 is the block, hence the k + 1. This changes a local copy, not the
            // client's block.
            for (uint32_t k = 0; k < description.numIoBuffers; k++)
                description.buffers[k].buffer = static_cast<uint32_t>(message.addresses[k + 1]);
            sCallParam* param = TakeCallParam();
            if (!param)
                return Reply(message, sub, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, false);
            // The message is gone by the time the call ends, so everything the answer needs is
            // saved here, the references that hand the client's buffers back among it.
            param->bufferCount = message.count;
            std::memcpy(param->addresses, message.addresses, sizeof(param->addresses));
            std::memcpy(param->sizes, message.sizes, sizeof(param->sizes));
            std::memcpy(param->handles, message.references, sizeof(param->handles));
            param->subPacket = sub;
            param->endpoint = message.endpoint;
            param->sapId = message.sapId;
            ok = CallProcedure(context, description.buffers, description.numIoBuffers,
                               sub.procedureId, param);
            // The completion answers from here on and gives param back. A reply here as well would
            // answer the call twice.
            if (ok)
                return;
        }
        return Reply(message, sub, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, false);
    }
    case CNXR_SUB_PACKET_CMD_PROCEDURE_CALL: {
        bool ok =
            NXR_CHECK(message.count >= 1) &&
            NXR_CHECK(sub.procedureId < kMaxDescriptionProcedures) &&
            NXR_CHECK(block.Holds(0, sizeof(sNxrProgramDescription2) + sizeof(sNxrProgramContext)));
        if (ok) {
            // This version works on the description in the client's block itself, so the addresses
            // written below change that block. The procedure id was checked first because it
            // indexes the array.
            auto* description = reinterpret_cast<sNxrProgramDescription2*>(block.At(0));
            sNxrProcedureDescription& procedure = description->procedures[sub.procedureId];
            sNxrProgramContext context;
            block.Read(kContextAfterV2, &context);
            // Read once, so that the count that is checked is also the one the loop and the call
            // use.
            const uint32_t n = procedure.numIoBuffers;
            ok = NXR_CHECK(n < kNxrIpcBuffers) && NXR_CHECK(message.count == 1 + n);
            NXR_TRACE(
                " CNXR_SUB_PACKET_CMD_PROCEDURE_CALL program id %d, procedureId %d, "
                "numIoBuffers %d\n",
                context.programId, sub.procedureId, n);
            if (ok) {
                for (uint32_t k = 0; k < n; k++)
                    procedure.buffers[k].buffer = static_cast<uint32_t>(message.addresses[k + 1]);
                sCallParam* param = TakeCallParam();
                if (!param)
                    return Reply(message, sub, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, false);
                param->bufferCount = message.count;
                std::memcpy(param->addresses, message.addresses, sizeof(param->addresses));
                std::memcpy(param->sizes, message.sizes, sizeof(param->sizes));
                std::memcpy(param->handles, message.references, sizeof(param->handles));
                param->subPacket = sub;
                param->endpoint = message.endpoint;
                param->sapId = message.sapId;
                ok = CallProcedure(context, procedure.buffers, n, sub.procedureId, param);
                if (ok)
                    return;
            }
        }
        return Reply(message, sub, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, false);
    }
    default:
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ERROR: NxrSever cmd %d not expected",
                           sub.cmd);
        // A request the server does not serve is answered refused under its own type.
        return Reply(message, sub, sub.cmd, false);
    }
}

// Fills a description with the buffers listed in the program's generic section. The block is
// zeroed before the program is looked up, so a network that is not loaded leaves zeros rather than
// old contents.
bool CNxrServer::GetProgramDescription(uint32_t id, sNxrProgramDescription* d) {
    if (!NXR_CHECK(id < maxProgramServerSupported) || !NXR_CHECK(d))
        return false;
    Trace(2, id);
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    if (!NXR_CHECK(m_progProcInfo[id].valid))
        return false;
    const auto* record = reinterpret_cast<const sCZneCmdProgramLoad*>(progIn[id]);
    const Window generic(record->genericSection.buffer, record->genericSection.size);
    uint32_t total = 0;
    generic.Read(offsetof(sCZneCmdProgramGenericSection, totalBufferNbr), &total);
    uint32_t select[4];
    uint32_t n;
    // For the networks with a buffer set per procedure, the description shows the set of the last
    // procedure, by the formula in AdjustpProgDesc. Id 5 ends at procedure 4, so 2 * 4 + 1 = 9 and
    // 10; id 6 gives 3 * 4 + 1 = 13 to 15; id 11 ends at procedure 9, so 3 * 9 + 1 = 28 to 30.
    // Buffer 0 is common to all procedures.
    switch (id) {
    case 5:
        n = 3;
        select[0] = 0, select[1] = 9, select[2] = 10;
        break;
    case 10:
        n = 3;
        select[0] = 0, select[1] = 19, select[2] = 20;
        break;
    case 6:
        n = 4;
        select[0] = 0, select[1] = 13, select[2] = 14, select[3] = 15;
        break;
    case 11:
        n = 4;
        select[0] = 0, select[1] = 28, select[2] = 29, select[3] = 30;
        break;
    case 7:
    case 12:
        n = 3;
        select[0] = 0, select[1] = 19, select[2] = 20;
        break;
    default:
        n = total;
        break;
    }
    if (!NXR_CHECK(n < maxNxrIpcProgCallBufNbr))
        return false;
    d->numIoBuffers = n;
    for (uint32_t k = 0; k < n; k++) {
        // The default case leaves select unset, so those networks use k directly and describe
        // their buffers in order.
        const uint32_t g =
            n == total && id != 5 && id != 6 && id != 7 && id != 10 && id != 11 && id != 12
                ? k
                : select[k];
        if (!generic.Read(kGenericBuffersAt + 40 * uint64_t{g}, &d->buffers[k]))
            return false;
    }
    m_counters[0]++;
    Trace(3, id, n);
    return true;
}

// Describes every procedure of a network from the call records saved by InitProcedureCallCmds,
// where the first version shows one set of buffers. A package without such a section yields a
// description with no procedures, which still counts as served.
bool CNxrServer::GetProgramDescription2(uint32_t id, sNxrProgramDescription2* d) {
    if (!NXR_CHECK(id < maxProgramServerSupported) || !NXR_CHECK(d))
        return false;
    Trace(2, id);
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    if (!NXR_CHECK(m_progProcInfo[id].valid))
        return false;
    const uint32_t n = procedureCallCmdsNum[id];
    d->numProcedures = n;
    const Window calls(m_callsAddress[id], uint64_t{n} * sizeof(sCZneCmdProcedureCall));
    for (uint32_t p = 0; p < n && p < kMaxDescriptionProcedures; p++) {
        sCZneCmdProcedureCall call;
        if (!calls.Read(uint64_t{p} * sizeof(call), &call))
            return false;
        // The count comes from the package and sets the length of the copy below, so it is limited
        // to what a description holds.
        const uint32_t count = call.nbfOfbuffers < maxNxrIpcProgCallBufNbr
                                   ? call.nbfOfbuffers
                                   : maxNxrIpcProgCallBufNbr;
        d->procedures[p].numIoBuffers = count;
        std::memcpy(d->procedures[p].buffers, call.buffers, sizeof(sCZneBufferDescriptor) * count);
    }
    m_counters[0]++;
    Trace(3, id, n);
    return true;
}

// Loads nothing: the program and its process exist since set-up, and the client is given their
// ids. All clients of a network therefore share one process.
bool CNxrServer::LoadProgram(uint32_t id, sNxrProgramContext* context) {
    if (!NXR_CHECK(id < maxProgramServerSupported) || !NXR_CHECK(context))
        return false;
    Trace(4, id);
    if (!NXR_CHECK(m_progProcInfo[id].valid))
        return false;
    context->programId = m_progProcInfo[id].progId;
    // The id in the table and the one in the record are set together by InitProgrm, so a
    // difference means that one of them was overwritten since.
    if (!NXR_CHECK((uint32_t)context->programId != ECZneCmdId_Invalid) ||
        !NXR_CHECK(context->programId ==
                   reinterpret_cast<const sCZneCmdProgramLoad*>(progIn[id])->programId))
        return false;
    context->processId = m_progProcInfo[id].procId;
    if (!NXR_CHECK(context->processId != -1))
        return false;
    m_counters[1]++;
    Trace(5, id, context->programId, static_cast<uint32_t>(context->processId));
    return true;
}

// The counterpart of LoadProgram, and just as light: it checks that the context names this
// network's ids and then makes the context invalid. The program itself stays until ProgramUnsetup,
// so other clients can go on using it.
bool CNxrServer::UnloadProgram(uint32_t id, sNxrProgramContext* context) {
    if (!NXR_CHECK(context))
        return false;
    Trace(6, id, context->programId, static_cast<uint32_t>(context->processId));
    if (!NXR_CHECK(id < maxProgramServerSupported) || !NXR_CHECK(m_progProcInfo[id].valid))
        return false;
    if (!NXR_CHECK(m_progProcInfo[id].progId == context->programId) ||
        !NXR_CHECK(m_progProcInfo[id].procId == context->processId))
        return false;
    context->programId = ECZneCmdId_Invalid;
    context->processId = -1;
    m_counters[2]++;
    Trace(7, id);
    return true;
}

// Picks the buffers that belong to procedure p for the networks that keep a set per procedure in
// the generic section. For a program outside kOrder it returns true and leaves the client's
// description untouched.
bool CNxrServer::AdjustpProgDesc(uint32_t programId, uint32_t p, sNxrProgramDescription* d) {
    static constexpr uint32_t kOrder[] = {7, 12, 5, 10, 6, 11};
    uint32_t id = maxProgramServerSupported;
    for (uint32_t candidate : kOrder)
        if (reinterpret_cast<const sCZneCmdProgramLoad*>(progIn[candidate])->programId ==
                programId &&
            m_progProcInfo[candidate].valid) {
            id = candidate;
            break;
        }
    if (id == maxProgramServerSupported)
        return true;
    const bool attribute = id == 7 || id == 12;
    const bool trackX = id == 6 || id == 11;
    // The highest procedure id: ids 5 and 6 have procedures 0 to 4, the other four networks 0 to
    // 9.
    const uint32_t highest = id == 5 || id == 6 ? 4 : 9;
    if (p > highest) {
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           attribute ? "qnfd attr procedureId is out of range %d"
                           : trackX  ? "qnfd trk X procedureId is out of range %d"
                                     : "qnfd trk E procedureId is out of range %d",
                           p);
        return false;
    }
    // The attribute networks keep the other fields the client sent; for the tracking networks the
    // description is rebuilt from zero.
    if (!attribute)
        std::memset(static_cast<void*>(d), 0, sizeof(*d));
    const auto* record = reinterpret_cast<const sCZneCmdProgramLoad*>(progIn[id]);
    const Window generic(record->genericSection.buffer, record->genericSection.size);
    const uint32_t n = trackX ? 4 : 3;
    // Buffer 0 is shared, and each procedure then owns the next two buffers, or three for trackX.
    // Procedure 2 selects 0, 5, 6, or 0, 7, 8, 9 for trackX. The fourth entry is computed either
    // way but not read when n is 3.
    uint32_t select[4] = {0, trackX ? 3 * p + 1 : 2 * p + 1, trackX ? 3 * p + 2 : 2 * p + 2,
                          3 * p + 3};
    d->numIoBuffers = n;
    for (uint32_t k = 0; k < n; k++)
        if (!generic.Read(kGenericBuffersAt + 40 * uint64_t{select[k]}, &d->buffers[k]))
            return false;
    return true;
}

// A call's parameters wait for its completion in one of the pool's buffers. With all of them
// taken the call is refused rather than waited for: the server's task would otherwise hold every
// later request and the host's commands (the endpoint's unset among them, which is what ends calls
// stuck in the engine), and a buffer comes free only through a completion whose answer goes out
// on the media bus's task, itself waiting for the server to take its requests.
CNxrServer::sCallSlot* CNxrServer::TakeCallParam() {
    CScopedLock lock(m_poolMutex);
    auto* p = static_cast<sCallParam*>(callParaPool->Get());
    if (!p) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "__null != callParaBuf: %u calls in flight, the call is refused\n",
                       static_cast<unsigned>(kCallBuffers));
        return nullptr;
    }
    // Slots are reused, so the clearing keeps an earlier call's addresses and references out of
    // the new one.
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    NXR_TRACE("[ipc] callProc %llu", static_cast<unsigned long long>(IspTimeCodeGet()));
    return p;
}

void CNxrServer::GiveCallParam(sCallParam* param) {
    CScopedLock lock(m_poolMutex);
    callParaPool->Return(param);
}

// Hands a call to the program manager. The caller must have limited count, which sets the length
// of the copy into the call; both callers keep it below kNxrIpcBuffers. True means that the
// completion will answer the client and release param, so the caller must do neither.
bool CNxrServer::CallProcedure(const sNxrProgramContext& context,
                               const sCZneBufferDescriptor* buffers, uint32_t count,
                               uint32_t procedureId, sCallParam* param) {
    Trace(10, context.programId, static_cast<uint32_t>(context.processId), count);
    sCZneCmdProcedureCall call{};
    call.id = CZNE_CMD_PROCEDURE_CALL;
    call.programId = context.programId;
    call.processId = static_cast<uint32_t>(context.processId);
    call.procedureId = procedureId;
    call.priority = 0;
    call.uuid = 0;
    call.nbfOfbuffers = count;
    std::memcpy(call.buffers, buffers, sizeof(sCZneBufferDescriptor) * count);
    CNxrProgramManagerEbony* pm = CNxrProgramManagerEbony::instance;
    if (!NXR_CHECK(pm != nullptr))
        return false;
    m_counters[3]++;
    // A refused call is answered from the completion with its failure, like one that fails.
    pm->RunProc2(&call, &myProcCb, this, reinterpret_cast<uint64_t>(param));
    return true;
}

// Ends a call: it sends the answer with the client's buffers and gives param back to the pool. The
// caller must not touch param afterwards, and a call may come here only once, since the slot may
// already serve another call.
void CNxrServer::AnswerCall(sCallParam* param, bool done) {
    sCNxrSubPacket sub = param->subPacket;
    sub.cmd = CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE;
    sub.status = done ? kSubPacketDone : kSubPacketRefused;
    void* buffers[kNxrIpcBuffers];
    // Addresses keep their positions, so that they still line up with the sizes and handles passed
    // straight from param.
    for (uint32_t i = 0; i < kNxrIpcBuffers; i++)
        buffers[i] = reinterpret_cast<void*>(param->addresses[i]);
    const uint32_t n = param->bufferCount < kNxrIpcBuffers ? param->bufferCount : kNxrIpcBuffers;
    if (CDMediaBusManager::instance)
        CDMediaBusManager::instance->SendBufMsg(0, 0, &sub, kSubPacketCallReply, n, buffers,
                                                param->sizes, param->handles);
    // Has to come after the send, which reads the sizes and handles out of param.
    GiveCallParam(param);
    if (done)
        m_counters[4]++;
    NXR_TRACE("NXR processCallProc+ %zu", static_cast<size_t>(m_counters[4]));
}

// The completion of a call started by CallProcedure. The server and the call's parameters come
// back through the two values given to RunProc2, the second as an integer that is turned back into
// a pointer.
void CNxrServer::myProcCb(uint32_t programId, uint32_t processId, uint32_t procedureId,
                          uint64_t uuid, uint32_t status, void* server, uint64_t callParam) {
    auto* self = static_cast<CNxrServer*>(server);
    auto* param = reinterpret_cast<sCallParam*>(callParam);
    NXR_ASSERT(self && param);
    CLogger::Log("Events Received in Server: %d %d %d %llu 0x%x\n", programId, processId,
                 procedureId, static_cast<unsigned long long>(uuid), status);
    // A started call and a reset report (the call ends later) are not answered; a call that did
    // not complete is answered too, with its failure, and its parameters go back to the pool.
    if (status != 1 && status != 2)
        return;
    // Status 1 is answered as done and status 2 as refused; both release the parameters, but only
    // the first raises the count of processed calls.
    self->AnswerCall(param, status == 1);
}
