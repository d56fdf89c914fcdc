#include <cstdarg>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/host_channels.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/kernel.h"

constinit CChannelManager* CLoggerInterProcessor::chanMan = nullptr;
constinit sChannel* CLoggerInterProcessor::ch = nullptr;
constinit uint8_t* CLoggerInterProcessor::pool = nullptr;
constinit size_t CLoggerInterProcessor::lastentry = 0;
constinit size_t CLoggerInterProcessor::index = 0;
constinit bool CLoggerInterProcessor::cached = false;
constinit CLogger::VPrintFunction CLoggerInterProcessor::parkedPrintOutMethod = nullptr;
constinit CLogger::VPrintFunction CLoggerInterProcessor::parkedLogOutMethod = nullptr;
constinit CLogger::LineMethod CLoggerInterProcessor::parkedDebugOutMethod = nullptr;
constinit CLogger::LineMethod CLoggerInterProcessor::parkedErrorOutMethod = nullptr;
constinit CLogger::LineMethod CLoggerInterProcessor::parkedAssertOutMethod = nullptr;

namespace {
constexpr uint32_t kLogTag = 0x4C4F47;  // "LOG"
}

CLoggerInterProcessor::CLoggerInterProcessor(VPrintFunction vprintFunction,
                                             VSNPrint vsnprintFunction, bool isCached)
    : CLogger(vprintFunction, vsnprintFunction) {
    cached = isCached;
    parkedPrintOutMethod = PrintOutMethod;
    parkedLogOutMethod = LogOutMethod;
    parkedDebugOutMethod = DebugOutMethod;
    parkedErrorOutMethod = ErrorOutMethod;
    parkedAssertOutMethod = AssertOutMethod;
}

CLoggerInterProcessor::~CLoggerInterProcessor() {
    if (pool) {
        if (CSharedMemory::instance)
            CSharedMemory::instance->FreeSynchronous(pool);
        pool = nullptr;
        PrintOutMethod = parkedPrintOutMethod;
        LogOutMethod = parkedLogOutMethod;
        DebugOutMethod = parkedDebugOutMethod;
        ErrorOutMethod = parkedErrorOutMethod;
        AssertOutMethod = parkedAssertOutMethod;
    }
    if (chanMan && ch)
        chanMan->Unregister(ch);
    chanMan = nullptr;
    ch = nullptr;
}

int CLoggerInterProcessor::Channel(CChannelManager* manager, int channelIndex) {
    if (!manager || !CSharedMemory::instance)
        return -1;
    sChannel* channel =
        manager->RegisterByIndex(static_cast<size_t>(channelIndex), nullptr, nullptr);
    const size_t entries = manager->Size(static_cast<size_t>(channelIndex));
    if (!channel || entries == 0)
        return -1;
    auto* slots = static_cast<uint8_t*>(
        CSharedMemory::instance->MallocSynchronous(entries * kSlotBytes, kLogTag));
    if (!slots) {
        manager->Unregister(channel);
        return -1;
    }
    chanMan = manager;
    ch = channel;
    pool = slots;
    lastentry = (entries - 1) * kSlotBytes;
    index = 0;
    PrintOutMethod = &PrintIp;
    LogOutMethod = &LogIp;
    DebugOutMethod = &DebugIp;
    ErrorOutMethod = &ErrorIp;
    AssertOutMethod = &AssertIp;
    return 0;
}

char* CLoggerInterProcessor::TakeSlot() {
    kfx::os::InterruptGuard guard;
    // A full ring drops the line: its next slot is still the host's.
    if (!ch || !IOProcessorChannelUnidirectionalReady(ch))
        return nullptr;
    char* slot = reinterpret_cast<char*>(pool + index);
    index = index >= lastentry ? 0 : index + kSlotBytes;
    return slot;
}

int CLoggerInterProcessor::Send(eKind kind, const char* text, size_t length) {
    if (length > kSlotBytes)
        length = kSlotBytes;
    if (cached)
        CMMU::CleanDCache(text, length);
    IOProcessorChannelUnidirectionalSend(ch, const_cast<char*>(text), static_cast<uint32_t>(length),
                                         kind);
    return static_cast<int>(length);
}

namespace {
size_t Formatted(int n) {
    if (n <= 0)
        return 0;
    // vsnprintf reports what it would have written; the slot holds 128 bytes at most.
    return static_cast<size_t>(n) < CLoggerInterProcessor::kSlotBytes
               ? static_cast<size_t>(n)
               : CLoggerInterProcessor::kSlotBytes;
}
}  // namespace

int CLoggerInterProcessor::PrintIp(const char* format, va_list args) {
    char* slot = TakeSlot();
    if (!slot || !vsnprint)
        return 0;
    const size_t length = Formatted(vsnprint(slot, kSlotBytes, format, args));
    return length ? Send(kPrint, slot, length) : 0;
}

int CLoggerInterProcessor::LogIp(const char* format, va_list args) {
    char* slot = TakeSlot();
    if (!slot || !vsnprint)
        return 0;
    const size_t length = Formatted(vsnprint(slot, kSlotBytes, format, args));
    return length ? Send(kLog, slot, length) : 0;
}

int CLoggerInterProcessor::Line(eKind kind, const char* prefix, const char* file,
                                unsigned long line, const char* format, va_list args) {
    char* slot = TakeSlot();
    if (!slot)
        return 0;
    const size_t length = BuildMessageString(slot, kSlotBytes, prefix, file, line, format, args);
    return length ? Send(kind, slot, length) : 0;
}

int CLoggerInterProcessor::DebugIp(const char* prefix, const char* file, unsigned long line,
                                   const char* format, va_list args) {
    return Line(kDebug, prefix, file, line, format, args);
}

int CLoggerInterProcessor::ErrorIp(const char* prefix, const char* file, unsigned long line,
                                   const char* format, va_list args) {
    return Line(kError, prefix, file, line, format, args);
}

int CLoggerInterProcessor::AssertIp(const char* prefix, const char* file, unsigned long line,
                                    const char* format, va_list args) {
    return Line(kAssert, prefix, file, line, format, args);
}

int CLoggerInterProcessor::ExcPrintInterProcessor(const char* format, ...) {
    char* slot = TakeSlot();
    if (!slot || !vsnprint)
        return 0;
    va_list args;
    va_start(args, format);
    const size_t length = Formatted(vsnprint(slot, kSlotBytes, format, args));
    va_end(args);
    if (!length)
        return 0;
    chanMan->DoorBellSet(&CRealChannel::DoorBellRing, chanMan);
    return Send(kPrint, slot, length);
}
