#pragma once

// The host's reading of a kit firmware's crash log: the header, each section decoded, and a
// readable report of it (message, registers, threads and their backtraces, recent mailbox
// traffic, the memory map).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/abi/crashlog.h"
#include "kit/abi/register_frame.h"

namespace sim::host::kit {

struct CrashThread {
    uint32_t id = 0;
    bool running = false;
    uint32_t basePriority = 0;
    uint32_t effectivePriority = 0;
    uint32_t state = 0;
    uint64_t waitObject = 0;
    uint64_t stackSize = 0;
    uint64_t stackUsed = 0;
    std::string name;
    std::vector<uint64_t> backtrace;
};

struct CrashSection {
    uint32_t tag = 0;
    uint32_t version = 0;
    std::vector<uint8_t> body;
};

struct CrashLog {
    PLX_crashlog_header header{};
    bool trailerMatches = false;
    std::vector<CrashSection> sections;

    // Decoded kit sections, where present.
    std::string message;
    std::string version;
    std::optional<uint64_t> timeUs;
    uint32_t registersKind = 0;
    std::optional<PLX_register_frame> frame;
    uint32_t currentThread = PLX_NO_THREAD;
    bool interruptContext = false;
    std::vector<uint64_t> callStack;
    std::vector<CrashThread> threads;
    std::vector<PLX_mbi_trace_record> mailboxTraffic;

    uint32_t kind() const { return header.flags & PLX_crashlog_header::kKindMask; }
    bool truncated() const { return header.flags & PLX_crashlog_header::kTruncated; }
    const CrashSection* Find(uint32_t tag) const;

    static constexpr uint32_t PLX_NO_THREAD = 0xFFFFFFFF;
};

// Nothing when the bytes hold no finished crash log; `why` says what is wrong.
std::optional<CrashLog> DecodeCrashLog(std::span<const uint8_t> bytes, std::string* why = nullptr);

// Turns an address into "function+offset", or returns it empty.
using Symbolizer = std::function<std::string(uint64_t address)>;
std::string FormatCrashLog(const CrashLog& log, const Symbolizer& symbolize = {});

std::string TagName(uint32_t tag);

}  // namespace sim::host::kit
