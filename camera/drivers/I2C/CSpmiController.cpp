/*
 * Drives a bus master through memory-mapped queues: a request goes out as a header word plus
 * optional data words, and its answer comes back as a response or fault word. Transaction cuts a
 * read or write into requests from a fixed pool, and RequestProcess queues them and can wait on a
 * semaphore. The interrupt handler wakes TaskRun, which matches responses to requests in flight,
 * copies read data and signals the caller. Locks nest in the order m_apiLock, m_busLock,
 * m_listLock; the last guards both the pool flags and the in-flight list. ConfigAndBaseAddressSet
 * must map the registers before any traffic can pass.
 */
#include "camera/drivers/I2C/CSpmiController.h"

#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kTaskStack = 2048;
// Bits 14 and 15 of a request header lie just above the id fields, which take bits 8 to 11 for a
// slave and 12 to 13 for a master.
constexpr uint32_t kFlagBit = 1u << 14;
constexpr uint32_t kNotifyBit = 1u << 15;
// A slave id has four bits in the header, so 15 is the highest that fits.
constexpr uint8_t kMaxId = 16;

// The block's registers; the queue block and the vector words are master 0's, and move by 0x100
// for each master.
constexpr uint32_t kMasterEnable = 0x00;
constexpr uint32_t kMasterReset = 0x08;
constexpr uint32_t kMasterRouting = 0x28;
constexpr uint32_t kExternalEnable = 0x40;
constexpr uint32_t kClockPause = 0x50;
constexpr uint32_t kConfigured = 0x90;
constexpr uint32_t kQueueStatus = 0x400;
constexpr uint32_t kRequestQueue = 0x404;
constexpr uint32_t kResponseQueue = 0x408;
constexpr uint32_t kVectorEnable = 0x420;
constexpr uint32_t kVectorStatus = 0x460;
constexpr uint32_t kFaultStatus = 0xD00;
constexpr uint32_t kFaultQueue = 0xD04;
// Where each generation's configuration words start in the configuration window.
constexpr uint32_t kEbonyConfigWords = 0x34;
constexpr uint32_t kFennelConfigWords = 0x24;
// The routing word of a master number the block does not have.
constexpr uint32_t kNoMasterRouting = 0x400;
// Nine words of 32 bits hold vectors 0 to 287; a vector's word is its number divided by 32 and its
// bit is the remainder.
constexpr size_t kVectorWords = 9;
// Word 6 holds vectors 192 to 223. These have no entry in m_external, which is why the interrupt
// handler steps over that range when it turns a vector into a table index.
constexpr uint32_t kFaultVectorsWord = 6;

constexpr uint32_t kRequestQueueFull = 1u << 9;

bool IsCommand(uint32_t c) {
    switch (c) {
    case SPMI_EXT_WRITE:
    case SPMI_RESET:
    case SPMI_SLEEP:
    case SPMI_SHUTDOWN:
    case SPMI_WAKEUP:
    case SPMI_AUTHENTICATE:
    case SPMI_MASTER_READ:
    case SPMI_MASTER_WRITE:
    case SPMI_EXT_READ:
    case SPMI_EXT_WRITE_LONG:
    case SPMI_EXT_READ_LONG:
    case SPMI_REG_WRITE:
    case SPMI_REG_READ:
    case SPMI_REG0_WRITE:
        return true;
    default:
        return false;
    }
}

// The command that a header's low byte names; the low bits of the extended and register
// commands carry a count or an address.
uint32_t CommandOfHeader(uint8_t c) {
    // The ranges follow the bus's opcode layout. For example 0x23 is an extended read whose low
    // four bits mean 3 + 1 = 4 bytes, and 0x65 is a register read of address 5. Codes from 0x10 to
    // 0x1F carry nothing in their low bits and pass through unchanged, so the caller still has to
    // check the result with IsCommand.
    if (c < 0x10) {
        return SPMI_EXT_WRITE;
    }
    if (c >= 0x20 && c < 0x30) {
        return SPMI_EXT_READ;
    }
    if (c >= 0x30 && c < 0x38) {
        return SPMI_EXT_WRITE_LONG;
    }
    if (c >= 0x38 && c < 0x40) {
        return SPMI_EXT_READ_LONG;
    }
    if (c >= 0x40 && c < 0x60) {
        return SPMI_REG_WRITE;
    }
    if (c >= 0x60 && c < 0x80) {
        return SPMI_REG_READ;
    }
    if (c >= 0x80) {
        return SPMI_REG0_WRITE;
    }
    return c;
}

// Decides where the id sits in a header word: bits 12 to 13 for these two commands, bits 8 to 11
// for the others.
bool IsMasterCommand(eSpmiCommand c) {
    return c == SPMI_MASTER_READ || c == SPMI_MASTER_WRITE;
}

bool IsRead(eSpmiCommand c) {
    return c == SPMI_MASTER_READ || c == SPMI_EXT_READ || c == SPMI_EXT_READ_LONG ||
           c == SPMI_REG_READ;
}

constexpr const char* kRequestName = "SpmiRequest";
constexpr const char* kResponseName = "SpmiResponse";

// Requests and responses have no controller to ask for a debug level, so these messages depend on
// one level shared by the whole program.
#define SPMI_MESSAGE_ERROR(...) \
    KFX_LINE_IF(spmiMessageDebugLevel, kDbgLevelError, "ERR: ", __VA_ARGS__)

}  // namespace

// Requests.

size_t CSpmiRequest::MaxBytes(eSpmiCommand c) {
    // The limits come from the count fields: four bits holding bytes - 1 reach 16, three bits
    // reach 8. Zero means that the command carries no data, and SizeCheck turns it into an error.
    switch (c) {
    case SPMI_EXT_WRITE:
    case SPMI_EXT_READ:
        return 16;
    case SPMI_EXT_WRITE_LONG:
    case SPMI_EXT_READ_LONG:
        return 8;
    case SPMI_MASTER_READ:
    case SPMI_MASTER_WRITE:
    case SPMI_REG_WRITE:
    case SPMI_REG_READ:
    case SPMI_REG0_WRITE:
        return 1;
    default:
        return 0;
    }
}

// Builds the header from scratch: command code in bits 0 to 7, id from bit 8 or 12, the two flags
// in bits 14 and 15. AddressSet and the InitializeRead/Write methods then OR their fields in, so
// this has to run first each time a pooled request is used again, or bits of its previous use
// would remain.
int CSpmiRequest::Initialize(eSpmiCommand c, uint8_t id, bool flag, bool withNotify,
                             SemaphoreId sem) {
    *this = {};
    if (id >= kMaxId) {
        if (IsMasterCommand(c)) {
            SPMI_MESSAGE_ERROR("%s: Invalid Master Id param out of range %u", kRequestName, id);
        } else {
            SPMI_MESSAGE_ERROR("%s: Invalid Slave Id param out of range %u", kRequestName, id);
        }
        return 1;
    }
    if (!IsCommand(c)) {
        SPMI_MESSAGE_ERROR("%s: Unsupported cmdId %#02x", kRequestName, c);
        return 1;
    }
    // Register Write goes out with its own code, which carries its address in the low bits as
    // the bus defines it, so that it cannot be taken for an extended write of one byte.
    header = (c & 0xFF) | (IsMasterCommand(c) ? uint32_t{id} << 12 : uint32_t{id} << 8) |
             (flag ? kFlagBit : 0) | (withNotify ? kNotifyBit : 0);
    command = c;
    slave = id;
    notify = withNotify;
    semaphore = sem;
    return 0;
}

// The bits are ORed in, so call it once per Initialize. The 8-bit commands fill bits 16 to 23 and
// leave 24 to 31 for a data byte; the long commands use the whole upper half for a 16-bit address.
int CSpmiRequest::AddressSet(uint16_t a) {
    switch (command) {
    case SPMI_EXT_WRITE:
    case SPMI_EXT_READ:
    case SPMI_MASTER_READ:
    case SPMI_MASTER_WRITE:
        header |= uint32_t{static_cast<uint8_t>(a)} << 16;
        break;
    case SPMI_EXT_WRITE_LONG:
    case SPMI_EXT_READ_LONG:
        header |= uint32_t{a} << 16;
        break;
    case SPMI_REG_WRITE:
    case SPMI_REG_READ:
        // Register commands have a five-bit address, placed both in bits 16 to 20 and in the low
        // bits of the command code. Address 0x05 thus adds 0x00050005 to the header.
        header |= uint32_t{a & 0x1Fu} << 16 | (a & 0x1Fu);
        break;
    default:
        SPMI_MESSAGE_ERROR("%s: No address for cmdId %#02x", kRequestName, command);
        return 1;
    }
    address = a;
    return 0;
}

namespace {

// 0 when `bytes` suits the command's data.
int SizeCheck(eSpmiCommand command, size_t bytes) {
    const size_t most = CSpmiRequest::MaxBytes(command);
    if (most == 0) {
        SPMI_MESSAGE_ERROR("%s: No size for cmdId %#02x", kRequestName, command);
        return 1;
    }
    if (bytes == 0 || bytes > most) {
        SPMI_MESSAGE_ERROR("%s: Data size invalid, cmdId %#02x, expected %u, got %u", kRequestName,
                           command, static_cast<unsigned>(most), static_cast<unsigned>(bytes));
        return 1;
    }
    return 0;
}

}  // namespace

// Keeps the caller's pointer without copying. ResponseProcess writes through it later from another
// task, so the buffer has to live until the request is answered or released.
int CSpmiRequest::InitializeReadInternal(uint16_t a, uint8_t* into, size_t bytes) {
    // AddressSet stands last because it changes the header; a wrong size or a write command is
    // refused before that.
    if (SizeCheck(command, bytes) != 0 || !IsRead(command) || AddressSet(a) != 0) {
        return 1;
    }
    if (command == SPMI_EXT_READ) {
        // The count goes out as bytes - 1, so 16 bytes become 0xF. SizeCheck has already refused
        // zero, which would wrap here.
        header |= static_cast<uint32_t>(bytes - 1) & 0xF;
    } else if (command == SPMI_EXT_READ_LONG) {
        header |= static_cast<uint32_t>(bytes - 1) & 0x7;
    }
    buffer = into;
    size = static_cast<uint8_t>(bytes);
    return 0;
}

// Copies the data into the request, so unlike a read the caller's buffer is not needed after this
// returns.
int CSpmiRequest::InitializeWriteInternal(uint16_t a, const uint8_t* data, size_t bytes) {
    if (SizeCheck(command, bytes) != 0 || IsRead(command)) {
        return 1;
    }
    // Register 0 Write has its address implied by the command, and AddressSet would refuse it, so
    // it is left out.
    if (command != SPMI_REG0_WRITE && AddressSet(a) != 0) {
        return 1;
    }
    switch (command) {
    case SPMI_EXT_WRITE:
        header |= static_cast<uint32_t>(bytes - 1) & 0xF;
        std::memcpy(extended.data(), data, bytes);
        break;
    case SPMI_EXT_WRITE_LONG:
        header |= static_cast<uint32_t>(bytes - 1) & 0x7;
        std::memcpy(extended.data(), data, bytes);
        break;
    case SPMI_REG0_WRITE:
        // This command has room for seven data bits. Transaction picks it only for values below
        // 0x80, so the mask loses nothing there.
        header |= uint32_t{data[0] & 0x7Fu} << 24;
        extended[0] = data[0];
        break;
    default:
        // Register and master writes carry their single byte in the top byte of the header and
        // need no data words in the queue.
        header |= uint32_t{data[0]} << 24;
        extended[0] = data[0];
        break;
    }
    size = static_cast<uint8_t>(bytes);
    return 0;
}

const uint8_t* CSpmiRequest::DataGet(size_t* bytes) const {
    *bytes = 0;
    if (command == SPMI_COMMAND_NONE) {
        SPMI_MESSAGE_ERROR("%s: Not initialized", kRequestName);
        return nullptr;
    }
    if (IsRead(command) || MaxBytes(command) == 0) {
        SPMI_MESSAGE_ERROR("%s: No data for cmdId %#02x", kRequestName, command);
        return nullptr;
    }
    *bytes = size;
    return extended.data();
}

// Counts the bytes that must follow the header as separate queue words. Single-byte writes give 0
// because their data is already inside the header.
size_t CSpmiRequest::ExtDataSizeGet() const {
    return command == SPMI_EXT_WRITE || command == SPMI_EXT_WRITE_LONG ? size : 0;
}

// Responses and faults.

int CSpmiResponse::Initialize(uint32_t word) {
    *this = {};
    header = word;
    const uint32_t c = word & 0xFF;
    // The low byte is folded to its base command first, since a response such as 0x3A (long read,
    // 3 bytes) is not itself a listed command code.
    const uint32_t base = CommandOfHeader(c);
    if (!IsCommand(base)) {
        SPMI_MESSAGE_ERROR("%s: Unsupported cmdId %#02x", kResponseName, c);
        return 1;
    }
    command = static_cast<eSpmiCommand>(base);
    id = static_cast<uint8_t>(IsMasterCommand(command) ? word >> 12 & 0x3 : word >> 8 & 0xF);
    switch (command) {
    case SPMI_EXT_WRITE:
    case SPMI_EXT_READ:
        length = static_cast<uint8_t>((c & 0xF) + 1);
        break;
    case SPMI_EXT_WRITE_LONG:
    case SPMI_EXT_READ_LONG:
        length = static_cast<uint8_t>((c & 0x7) + 1);
        break;
    case SPMI_REG_WRITE:
    case SPMI_REG_READ:
        address = c & 0x1F;
        length = 1;
        break;
    case SPMI_MASTER_READ:
    case SPMI_MASTER_WRITE:
    case SPMI_REG0_WRITE:
        length = 1;
        break;
    default:
        length = 0;
        break;
    }
    if (command == SPMI_REG0_WRITE) {
        data[0] = c & 0x7F;
    }
    // A write's response repeats the length of the write but brings no data words, so length and
    // dataBytes differ there. ResponseDequeue reads as many words as dataBytes calls for, while
    // the matching against requests uses length.
    dataBytes = IsRead(command) ? length : 0;
    return 0;
}

// Accepts exactly the number of bytes announced by the header, and only after Initialize has found
// a read. Setting dataSet is what lets ResponseProcess copy to the caller.
int CSpmiResponse::DataSet(const uint8_t* bytes, size_t n) {
    if (command == SPMI_COMMAND_NONE) {
        SPMI_MESSAGE_ERROR("%s: Not initialized", kResponseName);
        return 1;
    }
    if (dataBytes == 0) {
        SPMI_MESSAGE_ERROR("%s: No data cmdId %#02x", kResponseName, command);
        return 1;
    }
    if (n != dataBytes || n > data.size()) {
        SPMI_MESSAGE_ERROR("%s: data size mismatch, cmdId %#02x, expected %u, got %u",
                           kResponseName, command, static_cast<unsigned>(dataBytes),
                           static_cast<unsigned>(n));
        return 1;
    }
    std::memcpy(data.data(), bytes, n);
    dataSet = true;
    return 0;
}

int CSpmiResponse::DataGet(uint8_t* buffer, size_t n) const {
    if (!dataSet) {
        SPMI_MESSAGE_ERROR("%s: Data not set", kResponseName);
        return 1;
    }
    // Copies the smaller of the two sizes, so a short buffer gets the first n bytes and a longer
    // one keeps its tail unchanged.
    std::memcpy(buffer, data.data(), n < dataBytes ? n : dataBytes);
    return 0;
}

// The top two bits give the type. Types 2 and 3 have no command in them, so the whole word is kept
// as the error. Types 0 and 1 repeat a request header's command, id and address; type 1 has its
// error in bits 24 to 26, while type 0 gets it from a second word that FaultDequeue reads.
int CSpmiFault::Initialize(uint32_t w) {
    *this = {};
    word = w;
    type = w >> 30;
    if (type >= 2) {
        error = w;
        return 0;
    }
    // word and type are set before this return, because FaultDequeue looks at the type of a
    // refused fault to decide whether a second word must be taken with it.
    if (!IsCommand(CommandOfHeader(w & 0xFF))) {
        return 1;
    }
    command = w & 0xFF;
    master = (w & kFlagBit) != 0;
    id = static_cast<uint8_t>(master ? w >> 12 & 0x3 : w >> 8 & 0xF);
    address = static_cast<uint8_t>(w >> 16);
    if (type == 1) {
        error = w >> 24 & 0x7;
    }
    return 0;
}

// The controller.

CSpmiController::CSpmiController(const char* name, CObject* parent, uint64_t config, uint64_t base,
                                 uint32_t line, int taskPriority)
    : CDeviceDriver(name, parent, RegisterBlock(base)), m_line(line) {
    // true marks a pool slot as free. Transaction clears the flag when it takes a slot;
    // ResponseProcess, RequestsRelease and InFlightClear set it again.
    m_requestFree.fill(true);
    spmiMessageDebugLevel = DbgLevelGet();
    // Without both addresses no task is started, so nothing would take responses from the queue
    // later on.
    if (config == 0 || base == 0) {
        return;
    }
    // The task may start before the derived constructor has run. It touches the hardware methods
    // only after m_workSem is signalled, and the interrupt handler signals nothing until m_mapped
    // is set.
    if (CTaskPool::instance != nullptr) {
        m_task =
            CTaskPool::instance->Spawn(Name(), taskPriority, kTaskStack, &SpmiTask, this, false);
    }
}

// The interrupt line is masked and its handler removed before the task ends, because the handler
// signals that task's semaphore and both work on this object.
CSpmiController::~CSpmiController() {
    if (CISRManager::instance != nullptr) {
        CISRManager::instance->Mask(static_cast<int>(m_line));
        if (m_isrHandle != 0) {
            CISRManager::instance->Unregister(m_isrHandle);
        }
    }
    if (m_task != 0 && CTaskPool::instance != nullptr) {
        CTaskPool::instance->Terminate(m_task);
    }
}

void CSpmiController::Info() const {
    CDeviceDriver::Info();
    CLogger::Print("  line = %d\n", m_line);
    CLogger::Print("  m_faultCount = %d\n", m_faultCount);
}

uint64_t CSpmiController::SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) {
    CLogger::Print("  spmiDumpAddrs = %llx, %d\n", 0ull, DbgLevelGet());
    return 0;
}

// Reset ends by setting m_driverState to 0, so the new state must be stored after it. Reset also
// takes m_apiLock, which is already held here and in Suspend, so that lock has to let the same
// task take it again.
int CSpmiController::Standby(bool standby) {
    CScopedLock lock(m_apiLock);
    Reset();
    m_driverState = standby ? 1 : 2;
    return 0;
}

// Static entry point for the task pool; the argument is the `this` pointer that the constructor
// gave to Spawn.
void CSpmiController::SpmiTask() {
    static_cast<CSpmiController*>(CTaskPool::Argument())->TaskRun();
}

// The handler is registered from the task itself, then the loop sleeps until the handler signals
// work. One wake-up looks at both queues, so the handler need not say which vector fired, and a
// wake-up that finds both empty does no harm.
void CSpmiController::TaskRun() {
    m_faultCount = 0;
    if (CISRManager::instance != nullptr) {
        m_isrHandle = CISRManager::instance->Register(static_cast<int>(m_line), &SpmiISR, this);
    }
    for (;;) {
        m_workSem.Wait();
        // An empty queue ends the drain: the responses it held are all taken.
        CSpmiResponse response;
        // ResponseWaiting is asked first because ResponseDequeue logs an error when the queue is
        // empty, which is the normal end of this loop.
        while (ResponseWaiting() && ResponseDequeue(&response) == 0) {
            ResponseProcess(response);
        }
        CSpmiFault fault;
        while (FaultDequeue(&fault) == 0) {
            FaultProcess(fault);
        }
    }
}

// Runs in interrupt context: it sorts pending vectors and signals semaphores, and leaves the queue
// registers to the task. Before the registers are mapped it returns at once, since a vector could
// neither be read nor cleared.
int CSpmiController::SpmiISR(void* argument) {
    auto* self = static_cast<CSpmiController*>(argument);
    if (!self->m_mapped) {
        return 1;
    }
    self->m_lastInterruptTime = IspTimeCodeGet() / 6;
    for (;;) {
        const uint32_t vector = self->IRQGetVector();
        if (vector >= kNoVector) {
            break;
        }
        self->m_lastVector = vector;
        // Cleared before it is acted on. An event that arrives after this sets the bit again and
        // is found on a later turn, whereas clearing at the end could wipe it out unseen. The loop
        // also relies on this to reach kNoVector.
        self->IRQClearVector(vector);
        if (vector == kResponseVector) {
            // The task takes every response that is waiting; one that comes meanwhile raises the
            // vector again.
            self->m_workSem.Signal();
        } else if (vector >= kFirstFaultVector && vector <= kLastFaultVector) {
            self->m_faultCount++;
            self->m_workSem.Signal();
        } else if (vector < 192 || vector >= 224) {
            const sVectorEntry& entry = self->m_external[vector < 192 ? vector : vector - 32];
            for (SemaphoreId sem : entry.semaphores) {
                if (sem != 0) {
                    kfx::os::SemaphoreSignal(sem);
                }
            }
        }
    }
    return 1;
}

// Appends at the end, so the list stays in the order in which requests were queued;
// ResponseProcess depends on that. The caller holds m_listLock.
bool CSpmiController::InFlightPut(CSpmiRequest* request) {
    if (m_inFlightCount >= m_inFlight.size()) {
        return false;
    }
    m_inFlight[m_inFlightCount++] = request;
    return true;
}

// Drops the requests without signalling their semaphores and gives their slots back. The caller
// holds m_listLock.
void CSpmiController::InFlightClear() {
    for (size_t i = 0; i < m_inFlightCount; i++) {
        // The slot number is the pointer's distance from the start of m_requests, so the list may
        // hold only pointers into that pool.
        m_requestFree[static_cast<size_t>(m_inFlight[i] - m_requests.data())] = true;
    }
    m_inFlightCount = 0;
}

// A response carries no sequence number, so command, length and id are all there is to compare,
// plus the five-bit address for register commands. Two extended reads of equal length from one
// slave look the same here; their order in the list tells them apart.
bool CSpmiController::RequestResponseHeaderCompare(const CSpmiRequest& request,
                                                   const CSpmiResponse& response) {
    if (request.command > SPMI_REG0_WRITE || !IsCommand(request.command)) {
        SPMI_MESSAGE_ERROR("%s:%s Unsupported cmd Id %#02x", kRequestName,
                           "RequestResponseHeaderCompare", request.command);
        return false;
    }
    if (request.command != response.command || request.size != response.length) {
        return false;
    }
    if (IsMasterCommand(request.command)) {
        return (request.header >> 12 & 0x3) == response.id;
    }
    if (request.command == SPMI_REG_WRITE || request.command == SPMI_REG_READ) {
        return request.slave == response.id && (request.address & 0x1F) == response.address;
    }
    return request.slave == response.id;
}

// Runs in the driver's task, or in the caller's when it comes through PollWait. m_busLock keeps it
// out while RequestProcess is putting a batch into the queue.
int CSpmiController::ResponseProcess(CSpmiResponse& response) {
    CScopedLock bus(m_busLock);
    CSpmiRequest* matched = nullptr;
    {
        CScopedLock list(m_listLock);
        // The oldest request in flight that this response answers.
        for (size_t i = 0; i < m_inFlightCount; i++) {
            if (RequestResponseHeaderCompare(*m_inFlight[i], response)) {
                matched = m_inFlight[i];
                // Closes the gap by shifting, not by moving the last entry into it, because the
                // remaining requests must stay oldest first. A 20-byte long read is queued as 8, 8
                // and 4 bytes, and the two 8-byte answers can be placed only by that order.
                for (size_t j = i + 1; j < m_inFlightCount; j++) {
                    m_inFlight[j - 1] = m_inFlight[j];
                }
                m_inFlightCount--;
                break;
            }
        }
        if (matched != nullptr) {
            // The compare has shown that the request's size equals the response's length, so the
            // copy fits the part of the buffer given to this request. Writes have no buffer and
            // skip it.
            if (matched->buffer != nullptr && response.dataSet) {
                response.DataGet(matched->buffer, matched->size);
            }
            // Signalled after the copy, because the woken caller reads its buffer straight away.
            if (matched->notify && matched->semaphore != 0) {
                kfx::os::SemaphoreSignal(matched->semaphore);
            }
            // The slot is given back last: once free, Transaction may hand it out and overwrite
            // its buffer and semaphore. m_listLock is still held, so that cannot happen in
            // between.
            m_requestFree[static_cast<size_t>(matched - m_requests.data())] = true;
        }
    }
    if (matched == nullptr) {
        KFX_ERROR("%s:%s Unexpected response! cmdId 0x%02x", Name(), "ResponseProcess",
                  response.header & 0xFF);
        return 1;
    }
    return 0;
}

// Only logs. The request that caused the fault stays in flight until a response matches it or
// RequestsRelease or InFlightClear removes it.
void CSpmiController::FaultProcess(const CSpmiFault& fault) {
    if (fault.type >= 2) {
        CLogger::Print("%s:%s Fault! Type %#01x err %#08x\n", Name(), "FaultProcess", fault.type,
                       fault.error);
    } else if (fault.type == 1) {
        CLogger::Print(
            "%s:%s FAULT! Type %#01x cmdId %#02x %sId %#02x addr %#02x err %#02x qId "
            "%01x\n",
            Name(), "FaultProcess", fault.type, fault.command, fault.master ? "master" : "slave",
            fault.id, fault.address, fault.error, fault.word >> 27 & 0x7);
    } else {
        CLogger::Print("%s:%s FAULT! Type %#01x cmdId %#02x %sId %#02x addr %#02x err %#02x\n",
                       Name(), "FaultProcess", fault.type, fault.command,
                       fault.master ? "master" : "slave", fault.id, fault.address, fault.error);
    }
}

// Takes back a batch in whatever state it is: requests still in flight are cut out of the list
// with the order of the rest kept, and those that were not queued simply get their free flag back.
void CSpmiController::RequestsRelease(CSpmiRequest** requests, size_t count) {
    CScopedLock list(m_listLock);
    for (size_t i = 0; i < count; i++) {
        for (size_t j = 0; j < m_inFlightCount; j++) {
            if (m_inFlight[j] == requests[i]) {
                for (size_t k = j + 1; k < m_inFlightCount; k++) {
                    m_inFlight[k - 1] = m_inFlight[k];
                }
                m_inFlightCount--;
                break;
            }
        }
        m_requestFree[static_cast<size_t>(requests[i] - m_requests.data())] = true;
    }
}

// Queues the batch in order and, when the last request uses m_defaultSem, waits for its answer.
// Returns 0 on success, 2 on timeout and 1 when the batch is refused. count must be at least 1, as
// the last entry is read; Transaction ensures it by rejecting an empty transfer. The null check
// comes first so that a bad batch fails before anything is queued.
int CSpmiController::RequestProcess(CSpmiRequest** requests, size_t count, uint32_t timeout) {
    for (size_t i = 0; i < count; i++) {
        if (requests[i] == nullptr) {
            KFX_ERROR("%s:%s Invalid nullptr request entry %u", Name(), "RequestProcess",
                      static_cast<unsigned>(i));
            return 1;
        }
    }
    // Held through the wait as well. m_defaultSem is shared by the blocking calls, so two of them
    // at once could wake on each other's answer; it also keeps Reset from emptying the list under
    // a waiting caller.
    CScopedLock api(m_apiLock);
    size_t next = 0;
    int pass = 0;
    int refused = 0;
    while (next < count && pass < kPasses) {
        pass++;
        {
            // Released before the delay below, since ResponseProcess needs this lock to take
            // answers out of the in-flight list and make room for the next pass.
            CScopedLock bus(m_busLock);
            // Throws away a signal left by an earlier transfer that timed out. Doing it on later
            // passes loses nothing: only the last request signals, and while this loop still runs
            // that one has not been queued.
            m_defaultSem.Reset();
            // Reset rewrites the vector enable words, so the response vector is switched on again
            // for each batch.
            IRQEnableVector(kResponseVector, true);
            // next keeps its value between passes, so a batch that was stopped halfway goes on
            // with the refused request and queues none twice.
            for (; next < count; next++) {
                refused = RequestEnqueue(requests[next]);
                if (refused != 0) {
                    break;
                }
            }
        }
        if (next < count) {
            kfx::os::TaskDelay(1);  // The queue is full: let the bus drain it.
        }
    }
    if (next < count) {
        // Part of the batch may already be on the bus, so both the queued and the refused requests
        // are released together.
        RequestsRelease(requests, count);
        return refused != 0 ? refused : 1;
    }
    const CSpmiRequest& last = *requests[count - 1];
    // With a semaphore of the caller's own, 0 means queued, not finished. The caller must wait
    // itself and keep a read buffer alive until then.
    if (last.semaphore != m_defaultSem.Id()) {
        return 0;
    }
    // A timeout of 0 is raised to one tick, so the wait is short but still gives the answer a
    // chance.
    const int timeoutTicks = timeout == 0 ? 1 : static_cast<int>(timeout);
    if (m_defaultSem.Wait(timeoutTicks) != 0) {
        KFX_ERROR(
            "%s:%s TS: %f timed out after %u ms!", Name(), "RequestProcess",
            static_cast<double>(ClockToSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()))),
            timeout);
        // Logged before the release below, after which the slots may be taken and refilled by
        // another transfer.
        for (size_t i = 0; i < count; i++) {
            KFX_ERROR("%s:%s TS: %f cmd %#02x (%#02x, %#04x), tries %d.", Name(), "RequestProcess",
                      0.0, requests[i]->command, requests[i]->slave, requests[i]->address, pass);
        }
        // Whatever the bus still answers for them is dropped as unexpected.
        RequestsRelease(requests, count);
        return 2;
    }
    return 0;
}

// Picks the command from the address length and data size, reserves the pool slots for the whole
// transfer, fills them and hands them to RequestProcess. For a 2-byte address and 20 bytes, count
// is (20 + 7) / 8 = 3, giving requests of 8, 8 and 4 bytes; from 0x0100 with increment they go to
// 0x0100, 0x0108 and 0x0110, without it all three go to 0x0100.
int CSpmiController::Transaction(bool read, bool flag, SemaphoreId sem, uint32_t timeout,
                                 uint16_t slave, const uint8_t* addr, size_t addrLen, uint8_t* data,
                                 const uint8_t* writeData, size_t dataLen, bool increment) {
    if (addr == nullptr || (read ? data == nullptr : writeData == nullptr) || dataLen == 0) {
        KFX_ERROR("%s:%s Slave %#01x invalid nullptr param", Name(),
                  read ? "ReadInternal" : "WriteInternal", slave);
        return 1;
    }
    // A read without a semaphore would leave the caller no way to tell when its buffer has been
    // filled.
    if (read && sem == 0) {
        KFX_ERROR("%s:%s Read must have notification SEMA", Name(), "ReadInternal");
        return 1;
    }
    uint16_t address = 0;
    eSpmiCommand command;
    size_t perRequest = 0;
    if (addrLen == 2) {
        // The address arrives most significant byte first, so bytes 0x12 and 0x34 make 0x1234.
        address = static_cast<uint16_t>(addr[0] << 8 | addr[1]);
        command = read ? SPMI_EXT_READ_LONG : SPMI_EXT_WRITE_LONG;
        perRequest = 8;
    } else if (addrLen == 1) {
        address = addr[0];
        // The shortest command that fits is chosen. One byte 0x45 to address 0 goes out as
        // Register 0 Write; 0x90 needs eight bits and becomes a register write. Address 32 no
        // longer fits five bits, so it takes the extended command even for one byte.
        if (!read && dataLen == 1 && address == 0 && writeData[0] < 0x80) {
            command = SPMI_REG0_WRITE;
        } else if (dataLen == 1 && address < 32) {
            command = read ? SPMI_REG_READ : SPMI_REG_WRITE;
        } else {
            command = read ? SPMI_EXT_READ : SPMI_EXT_WRITE;
        }
        perRequest = CSpmiRequest::MaxBytes(command);
    } else {
        KFX_ERROR("%s:%s Slave %#01x invalid addrLen %zu or dataLen %zu", Name(),
                  read ? "ReadInternal" : "WriteInternal", slave, addrLen, dataLen);
        return 1;
    }
    // Checked here while the number still has 16 bits. Initialize gets it cast to eight, where
    // slave 0x103 would pass as slave 3.
    if (slave >= kMaxId) {
        KFX_ERROR("%s: Invalid Slave Id param out of range %u", Name(), slave);
        return 1;
    }
    const size_t count = (dataLen + perRequest - 1) / perRequest;
    std::array<CSpmiRequest*, kPoolSize> taken{};
    // A transfer larger than the pool could not succeed however long one waited, so it is refused
    // before any slot is touched.
    if (count > kPoolSize) {
        KFX_ERROR("%s:%s request list full, wait for pending requests", Name(), "Transaction");
        return 1;
    }
    {
        // The slots are taken all or none under the lock. If too few are free, those already taken
        // go back at once, so two large transfers cannot each hold half the pool and block one
        // another.
        CScopedLock list(m_listLock);
        size_t got = 0;
        for (size_t i = 0; i < kPoolSize && got < count; i++) {
            if (m_requestFree[i]) {
                m_requestFree[i] = false;
                taken[got++] = &m_requests[i];
            }
        }
        if (got < count) {
            for (size_t i = 0; i < got; i++) {
                m_requestFree[static_cast<size_t>(taken[i] - m_requests.data())] = true;
            }
            KFX_ERROR("%s:%s request list full, wait for pending requests", Name(), "Transaction");
            return 1;
        }
    }
    for (size_t i = 0; i < count; i++) {
        const size_t offset = i * perRequest;
        // All requests are full size except perhaps the last, which takes what remains: 20 - 16 =
        // 4 bytes in the example above.
        const size_t bytes = i + 1 < count ? perRequest : dataLen - offset;
        const bool lastOne = i + 1 == count;
        // Every request is answered; only the last one's answer wakes the caller.
        const bool notify = lastOne && sem != 0;
        const auto at = static_cast<uint16_t>(increment ? address + offset : address);
        int failed = taken[i]->Initialize(command, static_cast<uint8_t>(slave), flag, notify,
                                          notify ? sem : 0);
        if (failed == 0) {
            failed = read ? taken[i]->InitializeReadInternal(at, data + offset, bytes)
                          : taken[i]->InitializeWriteInternal(at, writeData + offset, bytes);
        }
        if (failed != 0) {
            KFX_ERROR("%s:%s Slave %#01x request init failed", Name(), "Transaction", slave);
            // Nothing has been queued yet, so this just frees the reserved slots, including those
            // not filled in so far.
            RequestsRelease(taken.data(), count);
            return 1;
        }
    }
    // From here the slots are no longer this method's to free: ResponseProcess returns them one by
    // one as answers come, and RequestProcess releases them when it fails.
    const int result = RequestProcess(taken.data(), count, timeout);
    if (result != 0) {
        KFX_ERROR(read ? "%s:%s Slave %#01x reg read failed, cmdId %#02x"
                       : "%s:%s Slave %#01x reg write failed, cmdId %#02x",
                  Name(), read ? "ReadInternal" : "WriteInternal", slave, command);
    }
    return result;
}

int CSpmiController::ReadInternal(bool flag, SemaphoreId sem, uint32_t timeout, uint16_t slave,
                                  const uint8_t* addr, size_t addrLen, uint8_t* data,
                                  size_t dataLen, bool increment) {
    return Transaction(true, flag, sem, timeout, slave, addr, addrLen, data, nullptr, dataLen,
                       increment);
}

int CSpmiController::WriteInternal(bool flag, SemaphoreId sem, uint32_t timeout, uint16_t slave,
                                   const uint8_t* addr, size_t addrLen, const uint8_t* data,
                                   size_t dataLen, bool increment) {
    return Transaction(false, flag, sem, timeout, slave, addr, addrLen, nullptr, data, dataLen,
                       increment);
}

// Blocks until the data has arrived or the timeout ends, because it passes the controller's own
// semaphore. Successive requests move on through the slave's addresses.
int CSpmiController::Read(uint16_t slave, const uint8_t* addr, size_t addrLen, uint8_t* data,
                          size_t dataLen, uint32_t timeout) {
    return ReadInternal(true, m_defaultSem.Id(), timeout, slave, addr, addrLen, data, dataLen,
                        true);
}

int CSpmiController::Write(uint16_t slave, const uint8_t* addr, size_t addrLen, const uint8_t* data,
                           size_t dataLen, uint32_t timeout) {
    return WriteInternal(true, m_defaultSem.Id(), timeout, slave, addr, addrLen, data, dataLen,
                         true);
}

// Sends the register number high byte first, as Transaction expects for a 2-byte address, and
// waits with a fixed timeout of 10. The two overloads below work the same way.
int CSpmiController::Write(uint16_t slave, uint16_t reg, uint8_t value, uint32_t) {
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return Write(slave, address, 2, &value, 1, 10);
}

// The value's high byte goes to reg and its low byte to reg + 1, so 0xABCD at 0x0100 puts 0xAB at
// 0x0100 and 0xCD at 0x0101.
int CSpmiController::Write(uint16_t slave, uint16_t reg, uint16_t value, uint32_t) {
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    const uint8_t data[] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Write(slave, address, 2, data, 2, 10);
}

// Four bytes, highest first, which fit the 8-byte limit of a long write and so travel in a single
// request.
int CSpmiController::Write(uint16_t slave, uint16_t reg, uint32_t value, uint32_t) {
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    const uint8_t data[] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return Write(slave, address, 2, data, 4, 10);
}

// Adds a semaphore that the interrupt handler signals when the entry's vector fires; several can
// share one entry. Registering the same one again succeeds without using a second slot. Reset
// empties the table, so registrations have to be repeated after it.
int CSpmiController::ExternalInterruptSemaRegister(uint8_t tag, uint8_t entryIndex,
                                                   SemaphoreId sem) {
    sVectorEntry& entry = m_external[entryIndex];
    entry.tag = tag;
    for (SemaphoreId held : entry.semaphores) {
        if (held == sem) {
            CLogger::Print("%s: %s dup IRQ %u SEMA %u\n", Name(), "ExternalInterruptSemaRegister",
                           entryIndex, static_cast<unsigned>(sem));
            return 0;
        }
    }
    for (SemaphoreId& slot : entry.semaphores) {
        if (slot == 0) {
            // Stored before the vector is enabled, so that the first interrupt already finds
            // someone to signal.
            slot = sem;
            IRQEnableVector(EntryVector(entryIndex), true);
            return 0;
        }
    }
    KFX_ERROR("%s: %s IRQ %u SEMA list full!", Name(), "ExternalInterruptSemaRegister", entryIndex);
    return 1;
}

// Removes one match and moves the others to the front. Writing into the list while walking it
// works because kept never gets ahead of the element being read. Returns 1 when the semaphore was
// not in the list.
int CSpmiController::ExternalInterruptSemaUnregister(uint8_t entryIndex, SemaphoreId sem) {
    sVectorEntry& entry = m_external[entryIndex];
    bool found = false;
    size_t kept = 0;
    for (SemaphoreId held : entry.semaphores) {
        if (held == sem && !found) {
            found = true;
        } else if (held != 0) {
            entry.semaphores[kept++] = held;
        }
    }
    for (; kept < entry.semaphores.size(); kept++) {
        entry.semaphores[kept] = 0;
    }
    entry.tag = 0;
    // After the move to the front, an empty first slot means an empty list, so the vector can be
    // switched off; otherwise others still depend on it.
    if (entry.semaphores[0] == 0) {
        IRQEnableVector(EntryVector(entryIndex), false);
    }
    return found ? 0 : 1;
}

// The hardware.

CSpmiControllerEbony::CSpmiControllerEbony(const char* name, CObject* parent, uint8_t master,
                                           uint64_t config, uint64_t base, uint32_t line,
                                           int taskPriority)
    : CSpmiController(name, parent, config, base, line, taskPriority), m_master(master) {}

// The level for request and response messages is shared by all controllers, so setting it on one
// changes it for the others too.
int CSpmiControllerEbony::DbgLevelSet(int level) {
    spmiMessageDebugLevel = level;
    return CSpmiController::DbgLevelSet(level);
}

CSpmiControllerEbony::~CSpmiControllerEbony() {
    CScopedLock list(m_listLock);
    InFlightClear();
}

// Gives 0 while the registers are unmapped, which the callers read as empty queues and no pending
// vectors.
uint32_t CSpmiControllerEbony::RegRead(uint32_t offset) const {
    if (!m_mapped) {
        KFX_ERROR("%s: %s SPMI unmapped, skip! %#x", Name(), "RegRead", offset);
        return 0;
    }
    return m_block.Read(Register32{offset});
}

void CSpmiControllerEbony::RegWrite(uint32_t offset, uint32_t value) const {
    if (!m_mapped) {
        KFX_ERROR("%s: %s SPMI unmapped, skip! %#x %#08x", Name(), "RegWrite", offset, value);
        return;
    }
    m_block.Write(Register32{offset}, value);
}

int CSpmiControllerEbony::ConfigAndBaseAddressSet(uint64_t config, uint64_t base) {
    return MapWindows(config, base, kEbonyConfigWords, "Ebony");
}

// Maps both windows and brings the master up; the generations differ in where their configuration
// words start. Returning 0 means that the windows are mapped, while m_hwOK tells whether the reset
// worked.
int CSpmiControllerEbony::MapWindows(uint64_t config, uint64_t base, uint32_t configWords,
                                     const char* generation) {
    if (config == 0 || base == 0) {
        KFX_ERROR("%s:%s Invalid nullptr address param", Name(), "ConfigAndBaseAddressSet");
        return 1;
    }
    m_config = RegisterBlock(config);
    m_block = RegisterBlock(base);
    // Must be set before the first RegWrite below, which is skipped while it is false.
    m_mapped = true;
    CLogger::Print("%s: %s %s conf %#llx base %#llx\n", Name(), "ConfigAndBaseAddressSet",
                   generation, static_cast<unsigned long long>(config),
                   static_cast<unsigned long long>(base));
    // 255 stands for no configuration word. Otherwise, with words starting at 0x24, index and bit
    // 1 and master 0, the value 1 << 4 = 0x10 is written at 0x28.
    if (m_configIndex != 255) {
        m_config.Write(Register32{configWords + 4u * m_configIndex},
                       1u << (m_master + 4u * m_configBit));
    }
    // Master 2 gets routing 0x202, its number in both low bytes, and enable 1 << 8, as each master
    // has four bits in the enable word.
    if (m_master <= kMaxMaster) {
        RegWrite(kMasterRouting, 0x101u * m_master);
        RegWrite(kMasterEnable, 1u << (4 * m_master));
    } else {
        // The block has no queues for this master: nothing past the shared words is touched, and
        // the controller reports itself unusable.
        KFX_ERROR("%s:%s Invalid ISP master number", Name(), "ConfigAndBaseAddressSet");
        RegWrite(kMasterRouting, kNoMasterRouting);
        RegWrite(kMasterEnable, 0);
        m_hwOK = false;
        return 1;
    }
    RegWrite(kConfigured, 1);
    m_hwOK = Reset() == 0;
    // The line is opened last, when Reset has cleared old vector status and the queues are set up.
    // A master number that was refused above never gets here.
    if (CISRManager::instance != nullptr) {
        CISRManager::instance->Unmask(static_cast<int>(m_line));
    }
    return 0;
}

// Brings block and driver state back to empty together. Requests in flight are dropped without a
// signal and external registrations are lost, so their owners must set them up again. A caller
// blocked in RequestProcess holds m_apiLock, so this waits until that call is over.
int CSpmiControllerEbony::Reset() {
    CScopedLock api(m_apiLock);
    // Old faults are logged before the hardware reset, and the counter is cleared afterwards
    // because the drain adds to it.
    DrainFaultQueue(true);
    m_faultCount = 0;
    RegWrite(kMasterReset + 4u * m_master, 1);
    for (uint32_t word = 0; word < kVectorWords; word++) {
        // Everything is off except vectors 196 to 223 in the fault word; the response vector and
        // external ones are enabled when they are needed.
        RegWrite(MasterOffset(kVectorEnable + 4 * word),
                 word == kFaultVectorsWord ? 0xFFFFFFF0 : 0);
        // Status bits are cleared by writing ones, so this drops whatever was pending in the word.
        RegWrite(MasterOffset(kVectorStatus + 4 * word), 0xFFFFFFFF);
    }
    RegWrite(kExternalEnable, 0);
    m_groupCount = 0;
    // Cleared in place: a whole empty table as a temporary would take 10 KiB of the caller's stack,
    // more than the start-up task has.
    m_external.fill({});
    {
        CScopedLock list(m_listLock);
        InFlightClear();
    }
    m_driverState = 0;
    return 0;
}

int CSpmiControllerEbony::Suspend() {
    CScopedLock api(m_apiLock);
    {
        CScopedLock list(m_listLock);
        InFlightClear();
    }
    return Reset();
}

// Returns the lowest vector that is both pending and enabled: word 6 with bit 5 set gives 6 * 32 +
// 5 = 197. Disabled vectors are masked out, or the interrupt handler would act on sources that
// nobody has switched on. The test for zero also guards __builtin_ctz, whose result is undefined
// for 0.
uint32_t CSpmiControllerEbony::IRQGetVector() {
    for (uint32_t word = 0; word < kVectorWords; word++) {
        const uint32_t pending = RegRead(MasterOffset(kVectorStatus + 4 * word)) &
                                 RegRead(MasterOffset(kVectorEnable + 4 * word));
        if (pending != 0) {
            return 32 * word + static_cast<uint32_t>(__builtin_ctz(pending));
        }
    }
    return kNoVector;
}

// Changes one bit and keeps its 31 neighbours, which belong to other vectors. The result is the
// new state, and false for a number out of range.
bool CSpmiControllerEbony::IRQEnableVector(uint32_t vector, bool on) {
    if (vector >= kNoVector) {
        return false;
    }
    const uint32_t reg = MasterOffset(kVectorEnable + 4 * (vector / 32));
    const uint32_t bit = 1u << (vector % 32);
    RegWrite(reg, on ? RegRead(reg) | bit : RegRead(reg) & ~bit);
    return on;
}

void CSpmiControllerEbony::IRQClearVector(uint32_t vector) {
    if (vector < kNoVector) {
        // Written without reading first: a one clears its bit, so writing back the value read
        // would also clear other vectors still waiting.
        RegWrite(MasterOffset(kVectorStatus + 4 * (vector / 32)), 1u << (vector % 32));
    }
}

// Puts one request in the hardware queue, or returns 1 and leaves the queue untouched.
// RequestProcess holds m_busLock around it, which keeps the header and data words of one request
// together.
int CSpmiControllerEbony::RequestEnqueue(CSpmiRequest* request) {
    if (request == nullptr) {
        KFX_ERROR("%s:%s Invalid nullptr request entry %u", Name(), "RequestEnqueue", 0u);
        return 1;
    }
    const uint32_t status = RegRead(MasterOffset(kQueueStatus));
    if ((status & kRequestQueueFull) != 0) {
        KFX_ERROR("%s:%s RO_QUEUE full! queue status %#08x", Name(), "RequestEnqueue", status);
        return 1;
    }
    {
        CScopedLock list(m_listLock);
        // Entered in the list before the header is written, because the answer may come at once
        // and would be unexpected if the request were not there yet.
        if (!InFlightPut(request)) {
            KFX_ERROR("%s:%s request list put failed", Name(), "RequestEnqueue");
            return 1;
        }
    }
    RegWrite(MasterOffset(kRequestQueue), request->header);
    const size_t bytes = request->ExtDataSizeGet();
    // Data bytes are packed four to a word, the first in the lowest byte, and the last word is
    // filled with zeros. Six bytes 11 22 33 44 55 66 (hex) go out as 0x44332211 and 0x00006655.
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4 && i + j < bytes; j++) {
            word |= uint32_t{request->extended[i + j]} << (8 * j);
        }
        RegWrite(MasterOffset(kRequestQueue), word);
    }
    return 0;
}

// Takes one response with its data words and returns 1 if the queue is empty or the entry cannot
// be used.
int CSpmiControllerEbony::ResponseDequeue(CSpmiResponse* response) {
    if (response == nullptr) {
        KFX_ERROR("%s:%s Invalid nullptr param", Name(), "ResponseDequeue");
        return 1;
    }
    const uint32_t status = RegRead(MasterOffset(kQueueStatus));
    // Counts words, not responses, and is read before the header is taken, so it includes the
    // header itself.
    const uint32_t waiting = status >> 16 & 0x7F;
    if (waiting == 0) {
        KFX_ERROR("%s:%s Response queue empty", Name(), "ResponseDequeue");
        return 1;
    }
    const uint32_t header = RegRead(MasterOffset(kResponseQueue));
    if (response->Initialize(header) != 0) {
        KFX_ERROR("%s:%s Resp init failed %#08x", Name(), "ResponseDequeue", header);
        return 1;
    }
    const uint32_t words = (response->dataBytes + 3u) / 4u;
    if (words == 0) {
        return 0;
    }
    // A 6-byte read needs two data words, so at least three words must have been waiting. Reading
    // on with fewer would take data from an empty queue.
    if (waiting <= words) {
        KFX_ERROR("%s: %s ext word missing! header %#08x rsp_ent %u expected %u", Name(),
                  "ResponseDequeue", header, waiting, words + 1);
        return 1;
    }
    // Sixteen bytes hold the four data words of the longest read. Whole words are unpacked here,
    // and DataSet then takes only the bytes that count.
    std::array<uint8_t, 16> bytes{};
    for (uint32_t w = 0; w < words; w++) {
        const uint32_t word = RegRead(MasterOffset(kResponseQueue));
        for (uint32_t j = 0; j < 4; j++) {
            bytes[4 * w + j] = static_cast<uint8_t>(word >> (8 * j));
        }
    }
    return response->DataSet(bytes.data(), response->dataBytes);
}

// The fault queue has no per-master offset, so it is the same one whichever master asks. An empty
// queue returns 1 without a message because the drain loops end that way.
int CSpmiControllerEbony::FaultDequeue(CSpmiFault* fault) {
    if (fault == nullptr) {
        KFX_ERROR("%s:%s Invalid nullptr param", Name(), "FaultDequeue");
        return 1;
    }
    const uint32_t waiting = RegRead(kFaultStatus) >> 16 & 0x7;
    if (waiting == 0) {
        return 1;
    }
    const uint32_t word = RegRead(kFaultQueue);
    if (fault->Initialize(word) != 0) {
        // Its extension word, if any, goes with it, so that the next fault starts on its own word.
        if (fault->type == 0 && waiting >= 2) {
            RegRead(kFaultQueue);
        }
        KFX_ERROR("%s: %s Fault init failed %#08x", Name(), "FaultDequeue", word);
        return 1;
    }
    if (fault->type == 0) {
        // The count was read before the first word was taken, so two or more means that the second
        // word is there. Without it the fault is still reported, with its error left as Initialize
        // set it.
        if (waiting >= 2) {
            fault->extension = RegRead(kFaultQueue);
            fault->error = fault->extension & 0x7F;
        } else {
            KFX_ERROR("%s: %s ext word missing! header %#08x fault_ent %u", Name(), "FaultDequeue",
                      fault->word, waiting);
        }
    }
    return 0;
}

// Empties the queue in the calling task. With log false the faults are thrown away unlogged and
// uncounted.
int CSpmiControllerEbony::DrainFaultQueue(bool log) {
    if (!m_mapped) {
        return 0;
    }
    CSpmiFault fault;
    while (FaultDequeue(&fault) == 0) {
        if (log) {
            FaultProcess(fault);
            m_faultCount++;
        }
    }
    return 0;
}

// A single source has its own bit, chosen by n modulo 16. The group form switches bits 16 to 19
// together for all its users and counts them, so each group enable needs one matching disable.
void CSpmiControllerEbony::ExternalInterruptEnable(uint8_t n, bool single) {
    uint32_t word = RegRead(kExternalEnable);
    if (single) {
        word |= 1u << (n & 15);
    } else {
        m_groupCount++;
        word |= 0xFu << 16;
    }
    RegWrite(kExternalEnable, word);
}

void CSpmiControllerEbony::ExternalInterruptDisable(uint8_t n, bool single) {
    uint32_t word = RegRead(kExternalEnable);
    if (single) {
        word &= ~(1u << (n & 15));
    } else if (m_groupCount > 0 && --m_groupCount == 0) {
        word &= ~(0xFu << 16);
    }
    RegWrite(kExternalEnable, word);
}

void CSpmiControllerEbony::SetClockPause(uint8_t n, uint8_t value) {
    RegWrite(kClockPause + 4u * n, value);
}

// Handles one response without interrupts, doing in the caller's task what TaskRun does in its
// own, then empties the fault queue. An error from the response takes precedence over the drain's
// result.
int CSpmiControllerEbony::PollWait(int tries) {
    constexpr int kReportedTries = 100;
    int polls = 0;
    // The delay between looks gives the bus and other tasks time to run; a response that is
    // already waiting is taken without any delay.
    while (polls < tries && !ResponseWaiting()) {
        kfx::os::TaskDelay(1);
        polls++;
    }
    if (polls == kReportedTries && !ResponseWaiting()) {
        KFX_ERROR("%s:%s Exceeds maximum tries while waiting!", Name(), "PollWait");
        return 2;
    }
    int result = 0;
    CSpmiResponse response;
    if (ResponseDequeue(&response) == 0) {
        result = ResponseProcess(response);
    } else {
        result = 1;
    }
    const int drained = DrainFaultQueue(true);
    return result != 0 ? result : drained;
}

bool CSpmiControllerEbony::ResponseWaiting() {
    return (RegRead(MasterOffset(kQueueStatus)) >> 16 & 0x7F) != 0;
}

void CSpmiControllerEbony::ShowQueueStatus() {
    CScopedLock api(m_apiLock);
    CLogger::Print("%s: queue status %#08x fault status %#08x\n", Name(),
                   RegRead(MasterOffset(kQueueStatus)), RegRead(kFaultStatus));
}

CSpmiControllerFennel::CSpmiControllerFennel(const char* name, CObject* parent, uint64_t config,
                                             uint64_t base, uint32_t line, int taskPriority)
    : CSpmiControllerEbony(name, parent, 0, config, base, line, taskPriority) {
    m_configIndex = line >= 29 && line <= 31 ? static_cast<uint8_t>(line - 29) : 255;
    m_configBit = m_configIndex;
    if (config != 0 && base != 0) {
        ConfigAndBaseAddressSet(config, base);
    }
}

CSpmiControllerFennel::~CSpmiControllerFennel() = default;

int CSpmiControllerFennel::ConfigAndBaseAddressSet(uint64_t config, uint64_t base) {
    return MapWindows(config, base, kFennelConfigWords, "Fennel");
}
