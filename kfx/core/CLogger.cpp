/*
 * Routes formatted messages through static function pointers, so constructing a logger decides
 * where the whole program's output goes. The public calls check an enable flag, interrupt context
 * and the method pointer, then pass a va_list to that method. The base logger prints through
 * vprint, while CLoggerSharedBuffer installs methods that format each message into one slot of a
 * ring in shared memory and then advance the write offset. kfxAssertStop reports through Assert
 * and never returns.
 */
#include "kfx/core/CLogger.h"

#include <cstdio>
#include <cstring>

#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

extern "C" {
uint32_t gCLoggerAsserted = 0;
}

// Before the first logger is constructed the method pointers are null, so an early call prints
// nothing and returns 0.
constinit CLogger* CLogger::instance = nullptr;
constinit bool CLogger::printEnabled = true;
constinit bool CLogger::debugEnabled = true;
constinit bool CLogger::errorEnabled = true;
constinit bool CLogger::assertEnabled = true;
constinit CLogger::VPrintFunction CLogger::vprint = nullptr;
constinit CLogger::VSNPrint CLogger::vsnprint = nullptr;
constinit CLogger::VPrintFunction CLogger::PrintOutMethod = nullptr;
constinit CLogger::VPrintFunction CLogger::LogOutMethod = nullptr;
constinit CLogger::LineMethod CLogger::DebugOutMethod = nullptr;
constinit CLogger::LineMethod CLogger::ErrorOutMethod = nullptr;
constinit CLogger::LineMethod CLogger::AssertOutMethod = nullptr;
constinit void (*CLogger::prepareCoreDump)() = nullptr;

CLogger::CLogger(VPrintFunction vprintFunction, VSNPrint vsnprintFunction) {
    printEnabled = debugEnabled = errorEnabled = assertEnabled = true;
    vprint = vprintFunction;
    vsnprint = vsnprintFunction;
    PrintOutMethod = LogOutMethod = vprintFunction;
    DebugOutMethod = ErrorOutMethod = AssertOutMethod = &OutputMessage;
    gCLoggerAsserted = 0;
    instance = this;
}

CLogger::~CLogger() {
    // The pointer is cleared before the delete because the other logger's destructor runs this
    // same code; it would otherwise find a foreign instance and delete in turn.
    if (instance && instance != this) {
        CLogger* other = instance;
        instance = nullptr;
        delete other;
    }
    instance = nullptr;
}

bool CLogger::Quiet() {
    // Output from interrupt handlers is dropped, not queued: the public calls then return 0.
    return kfx::os::InInterrupt();
}

int CLogger::VPrint(const char* format, va_list args) {
    if (!printEnabled || Quiet() || !PrintOutMethod)
        return 0;
    return PrintOutMethod(format, args);
}

int CLogger::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = VPrint(format, args);
    va_end(args);
    return n;
}

int CLogger::Log(const char* format, ...) {
    if (!printEnabled || Quiet() || !LogOutMethod)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = LogOutMethod(format, args);
    va_end(args);
    return n;
}

int CLogger::Debug(const char* prefix, const char* file, unsigned long line, const char* format,
                   ...) {
    if (!debugEnabled || Quiet() || !DebugOutMethod)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = DebugOutMethod(prefix, file, line, format, args);
    va_end(args);
    return n;
}

int CLogger::Error(const char* prefix, const char* file, unsigned long line, const char* format,
                   ...) {
    if (!errorEnabled || Quiet() || !ErrorOutMethod)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = ErrorOutMethod(prefix, file, line, format, args);
    va_end(args);
    return n;
}

int CLogger::Assert(const char* prefix, const char* file, unsigned long line, const char* format,
                    ...) {
    // The flag and the core dump hook come before the checks, so they take effect even when
    // assertion output is disabled or the assertion fires in an interrupt.
    gCLoggerAsserted = 1;
    if (prepareCoreDump)
        prepareCoreDump();
    if (!assertEnabled || Quiet() || !AssertOutMethod)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = AssertOutMethod(prefix, file, line, format, args);
    va_end(args);
    return n;
}

namespace {
// Turns a variable argument list into the va_list that a VPrintFunction takes.
int Call(CLogger::VPrintFunction print, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = print(format, args);
    va_end(args);
    return n;
}
}  // namespace

int CLogger::OutputMessage(const char* prefix, const char* file, unsigned long line,
                           const char* format, va_list args) {
    if (!vprint)
        return 0;
    // With a file the prefix brings its own separator: "ASSERT: ", "a.cpp" and 12 give "ASSERT:
    // a.cpp, 12: ". Without one, the colon is added here.
    int sum = file ? Call(vprint, "%s%s, %zu: ", prefix, file, static_cast<size_t>(line))
                   : Call(vprint, "%s: ", prefix);
    sum += vprint(format, args);
    sum += Call(vprint, "%s", "\n");
    return sum;
}

size_t CLogger::BuildMessageString(char* buffer, unsigned long size, const char* prefix,
                                   const char* file, unsigned long line, const char* format,
                                   va_list args) {
    if (size < 3 || !vsnprint)
        return 0;
    // For a size of 16, room is 14: at most 14 characters of text, the newline at index 14 and the
    // terminator at 15, with 16 returned. The result thus counts the terminator.
    const unsigned long room = size - 2;  // leaves the newline and the terminator
    int used = file ? snprintInternal(buffer, room + 1, "%s%s, %zu: ", prefix, file,
                                      static_cast<size_t>(line))
                    : snprintInternal(buffer, room + 1, "%s: ", prefix);
    if (used < 0)
        used = 0;
    // The formatter may report the length it wanted instead of what fitted, so both results are
    // clamped to the room. A prefix that fills the room leaves no space for the message itself.
    size_t length = static_cast<size_t>(used) < room ? static_cast<size_t>(used) : room;
    if (length < room) {
        const int more = vsnprint(buffer + length, room - length + 1, format, args);
        if (more > 0)
            length += static_cast<size_t>(more) < room - length ? static_cast<size_t>(more)
                                                                : room - length;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return length + 2;
}

// Goes straight to vprint, bypassing printEnabled and the interrupt check.
int CLogger::printInternal(const char* format, ...) {
    if (!vprint)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = vprint(format, args);
    va_end(args);
    return n;
}

int CLogger::snprintInternal(char* buffer, unsigned long size, const char* format, ...) {
    if (!vsnprint)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = vsnprint(buffer, size, format, args);
    va_end(args);
    return n;
}

// ---- CLoggerSharedBuffer ------------------------------------------------------------------------

constinit uint8_t* CLoggerSharedBuffer::buffer = nullptr;
constinit uint32_t CLoggerSharedBuffer::size = 0;
constinit uint32_t CLoggerSharedBuffer::slotSize = 0;

CLoggerSharedBuffer::CLoggerSharedBuffer(VSNPrint vsnprintFunction, void* memory, unsigned bytes,
                                         unsigned slot)
    : CLogger(nullptr, vsnprintFunction) {
    buffer = static_cast<uint8_t*>(memory);
    size = bytes;
    slotSize = slot;
    // The first slot holds the header, so a slot must be large enough for it and at least one more
    // must follow. Otherwise the base constructor's methods stay in place, and with a null vprint
    // they output nothing.
    if (!buffer || slot < sizeof(sHeader) || bytes < 2 * slot)
        return;
    auto* header = reinterpret_cast<volatile sHeader*>(buffer);
    header->writeOffset = slot;
    header->readOffset = slot;
    PrintOutMethod = LogOutMethod = &PrintShared;
    DebugOutMethod = ErrorOutMethod = AssertOutMethod = &LineShared;
}

CLoggerSharedBuffer::~CLoggerSharedBuffer() {
    // The method pointers still lead to PrintShared and LineShared after this; the null buffer
    // makes them return 0. The memory itself is not freed.
    buffer = nullptr;
}

char* CLoggerSharedBuffer::Slot() {
    auto* header = reinterpret_cast<volatile sHeader*>(buffer);
    uint32_t offset = header->writeOffset;
    // The host may have written anything there: keep to whole slots inside the buffer.
    if (offset < slotSize || offset + slotSize > size || offset % slotSize != 0)
        offset = slotSize;
    return reinterpret_cast<char*>(buffer + offset);
}

void CLoggerSharedBuffer::Advance() {
    auto* header = reinterpret_cast<volatile sHeader*>(buffer);
    // Steps to the next slot and wraps past the header: with 256-byte slots in 1024 bytes the
    // offsets run 256, 512, 768, 256.
    const auto next = [](uint32_t offset) {
        offset += slotSize;
        return offset + slotSize > size ? slotSize : offset;
    };
    const uint32_t write = next(static_cast<uint32_t>(Slot() - reinterpret_cast<char*>(buffer)));
    header->writeOffset = write;
    // Equal offsets are the starting, empty state, so a write offset that catches up pushes the
    // read offset on and gives up the oldest message. In that 1024-byte ring the third unread
    // message does this, moving the read offset to 512.
    if (write == header->readOffset)
        header->readOffset = next(write);
}

int CLoggerSharedBuffer::PrintShared(const char* format, va_list args) {
    if (!buffer || !vsnprint)
        return 0;
    const int n = vsnprint(Slot(), slotSize, format, args);
    // The offset moves only after the text is in the slot, so it does not pass a message still
    // being formatted.
    Advance();
    return n;
}

int CLoggerSharedBuffer::LineShared(const char* prefix, const char* file, unsigned long line,
                                    const char* format, va_list args) {
    if (!buffer)
        return 0;
    const size_t n = BuildMessageString(Slot(), slotSize, prefix, file, line, format, args);
    if (n != 0)
        Advance();
    return static_cast<int>(n);
}

// ---- Assertions ---------------------------------------------------------------------------------

void kfxAssertStop(const char* file, unsigned long line, const char* text) {
    // The text is passed as an argument, not as the format, so a percent sign in a failed
    // expression is printed as it stands.
    CLogger::Assert("ASSERT: ", file, line, "%s", text);
    // The task stops here for good; the others go on, so that the host can collect the dump.
    for (;;)
        kfx::os::TaskSuspend(0);
}
