#pragma once

// All framework and camera code logs through CLogger's class operations. Each kind of line goes
// through a replaceable output method: first to console functions, then to slots sent to the host
// on the TERMINAL channel (CLoggerInterProcessor), or to a ring of slots in a log buffer that the
// host provides (CLoggerSharedBuffer). Nothing is printed from an interrupt handler.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kfx/os/heap.h"

class CChannelManager;
struct sChannel;

extern "C" {
// Set by the first assertion.
extern uint32_t gCLoggerAsserted;
}

class CLogger : public CHeapAllocated {
public:
    using VPrintFunction = int (*)(const char* format, va_list args);
    using VSNPrint = int (*)(char* buffer, unsigned long size, const char* format, va_list args);
    using LineMethod = int (*)(const char* prefix, const char* file, unsigned long line,
                               const char* format, va_list args);

    // The entry kinds of the host's TERMINAL channel, in the entry's flag word.
    enum eKind : uint32_t { kPrint = 0, kDebug = 1, kError = 2, kAssert = 3, kLog = 4 };

    CLogger(VPrintFunction vprint, VSNPrint vsnprint);
    virtual ~CLogger();

    static int Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int VPrint(const char* format, va_list args);
    static int Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int Debug(const char* prefix, const char* file, unsigned long line, const char* format,
                     ...) __attribute__((format(printf, 4, 5)));
    static int Error(const char* prefix, const char* file, unsigned long line, const char* format,
                     ...) __attribute__((format(printf, 4, 5)));
    // Marks the program asserted and prepares the core dump; the caller stops afterwards.
    static int Assert(const char* prefix, const char* file, unsigned long line, const char* format,
                      ...) __attribute__((format(printf, 4, 5)));

    // The default line method: prefix, file, ", ", line, ": ", message, newline.
    static int OutputMessage(const char* prefix, const char* file, unsigned long line,
                             const char* format, va_list args);
    // The same line in memory, cut to size - 2 characters; the bytes used with newline and
    // terminator, or 0 when size is below 3.
    static size_t BuildMessageString(char* buffer, unsigned long size, const char* prefix,
                                     const char* file, unsigned long line, const char* format,
                                     va_list args);
    static int printInternal(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int snprintInternal(char* buffer, unsigned long size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    static constinit CLogger* instance;
    static constinit bool printEnabled;
    static constinit bool debugEnabled;
    static constinit bool errorEnabled;
    static constinit bool assertEnabled;
    // Prepares the core dump for the host; installed by the environment.
    static constinit void (*prepareCoreDump)();

protected:
    static constinit VPrintFunction vprint;
    static constinit VSNPrint vsnprint;
    static constinit VPrintFunction PrintOutMethod;
    static constinit VPrintFunction LogOutMethod;
    static constinit LineMethod DebugOutMethod;
    static constinit LineMethod ErrorOutMethod;
    static constinit LineMethod AssertOutMethod;

    static bool Quiet();
};

// Lines go to a ring of fixed-size slots in a log buffer that the host reads. The first slot holds
// the write and read offsets; when the ring is full the oldest unread line is dropped.
class CLoggerSharedBuffer : public CLogger {
public:
    struct sHeader {
        uint32_t writeOffset;
        uint32_t readOffset;
    };

    CLoggerSharedBuffer(VSNPrint vsnprint, void* buffer, unsigned size, unsigned slotSize);
    ~CLoggerSharedBuffer() override;

private:
    static int PrintShared(const char* format, va_list args);
    static int LineShared(const char* prefix, const char* file, unsigned long line,
                          const char* format, va_list args);
    static char* Slot();
    static void Advance();

    static constinit uint8_t* buffer;
    static constinit uint32_t size;
    static constinit uint32_t slotSize;
};

// Lines go to the host in 128-byte slots of shared memory, one slot for each entry of the
// TERMINAL channel. Until Channel is called it prints through the console function.
class CLoggerInterProcessor : public CLogger {
public:
    static constexpr size_t kSlotBytes = 128;

    CLoggerInterProcessor(VPrintFunction vprint, VSNPrint vsnprint, bool cached);
    ~CLoggerInterProcessor() override;
    // Starts sending on the channel `index` of `manager`: 0, or -1 without memory or channel.
    int Channel(CChannelManager* manager, int index);
    // The exception printer: one line into the next slot, sent at once with the channel's direct
    // doorbell. It takes no lock and waits for nothing, so it serves the crash path.
    static int ExcPrintInterProcessor(const char* format, ...)
        __attribute__((format(printf, 1, 2)));

private:
    static int Send(eKind kind, const char* text, size_t length);
    static int PrintIp(const char* format, va_list args);
    static int LogIp(const char* format, va_list args);
    static int DebugIp(const char* prefix, const char* file, unsigned long line, const char* format,
                       va_list args);
    static int ErrorIp(const char* prefix, const char* file, unsigned long line, const char* format,
                       va_list args);
    static int AssertIp(const char* prefix, const char* file, unsigned long line,
                        const char* format, va_list args);
    static int Line(eKind kind, const char* prefix, const char* file, unsigned long line,
                    const char* format, va_list args);
    static char* TakeSlot();

    static constinit CChannelManager* chanMan;
    static constinit sChannel* ch;
    static constinit uint8_t* pool;
    static constinit size_t lastentry;
    static constinit size_t index;
    static constinit bool cached;
    static constinit VPrintFunction parkedPrintOutMethod;
    static constinit VPrintFunction parkedLogOutMethod;
    static constinit LineMethod parkedDebugOutMethod;
    static constinit LineMethod parkedErrorOutMethod;
    static constinit LineMethod parkedAssertOutMethod;
};
