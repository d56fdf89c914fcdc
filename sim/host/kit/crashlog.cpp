/*
 * Turns the raw bytes of a crash log into a CrashLog, and a CrashLog into a text report.
 * DecodeCrashLog checks the header and bounds, cuts the space between header and trailer into
 * sections and copies their bodies; DecodeKitSections then fills the named fields from those
 * copies. Both walk their input with Take, which moves a span forward as it reads. FormatCrashLog
 * works from the decoded result alone and leaves out most parts that are absent.
 */
#include "sim/host/kit/crashlog.h"

#include <cstdio>
#include <cstring>

namespace sim::host::kit {
namespace {

// Copies with memcpy, so the bytes need no alignment, but T must be trivially copyable. When too
// few bytes remain, both the span and `out` stay as they were, which lets callers use it as a loop
// condition.
template <typename T>
bool Take(std::span<const uint8_t>& bytes, T* out) {
    if (bytes.size() < sizeof(T))
        return false;
    std::memcpy(out, bytes.data(), sizeof(T));
    bytes = bytes.subspan(sizeof(T));
    return true;
}

// Stops at the first zero byte or at the end of the span, so a field filled to its last byte needs
// no terminator.
std::string Text(std::span<const uint8_t> bytes) {
    size_t n = 0;
    while (n < bytes.size() && bytes[n])
        ++n;
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string KindName(uint32_t kind) {
    switch (kind) {
    case PLX_CRASH_UNDEFINED:
        return "undefined instruction";
    case PLX_CRASH_SUPERVISOR_CALL:
        return "supervisor call";
    case PLX_CRASH_INSTRUCTION_ABORT:
        return "instruction abort";
    case PLX_CRASH_DATA_ABORT:
        return "data abort";
    case PLX_CRASH_OTHER_EXCEPTION:
        return "exception";
    case PLX_CRASH_SERROR:
        return "SError";
    case PLX_CRASH_ABORT:
        return "abort";
    case PLX_CRASH_FATAL_STOP:
        return "fatal stop";
    case PLX_CRASH_HOST_HALT:
        return "host request, halted";
    case PLX_CRASH_HOST_SNAPSHOT:
        return "host request";
    default:
        return "kind " + std::to_string(kind);
    }
}

// Sections with other tags are passed over here but stay in `log.sections`. A body too short for
// its fixed part leaves the defaults in place. If a tag occurs twice, the later message, version
// or time replaces the earlier one, while call stack, threads and mailbox records are appended.
void DecodeKitSections(CrashLog& log) {
    for (const CrashSection& s : log.sections) {
        std::span<const uint8_t> body(s.body);
        if (s.tag == PLX_SECTION_MESSAGE) {
            // The text follows a 32-bit word, which is read just to step over it.
            uint32_t marker = 0;
            if (Take(body, &marker))
                log.message = Text(body);
        } else if (s.tag == PLX_SECTION_VERSION) {
            // The text starts after 16 bytes; a body of exactly 16 leaves the version empty.
            if (body.size() > 16)
                log.version = Text(body.subspan(16));
        } else if (s.tag == PLX_SECTION_TIME) {
            uint64_t time = 0;
            if (Take(body, &time))
                log.timeUs = time;
        } else if (s.tag == PLX_SECTION_REGISTERS) {
            PLX_crashlog_registers head{};
            if (!Take(body, &head))
                continue;
            log.registersKind = head.kind_and_flags & 0xFF;
            // The frame is copied when the log says it has one, its stated length is the one known
            // here and the body really holds that much. Otherwise `frame` stays empty and the
            // report has no register part.
            if (!(head.kind_and_flags & PLX_crashlog_registers::kNoFrame) &&
                head.frame_length == PLX_REGISTER_FRAME_LENGTH &&
                body.size() >= PLX_REGISTER_FRAME_LENGTH) {
                PLX_register_frame frame{};
                std::memcpy(&frame, body.data(), PLX_REGISTER_FRAME_LENGTH);
                log.frame = frame;
            }
        } else if (s.tag == PLX_SECTION_CALL_STACK) {
            PLX_crashlog_call_stack head{};
            if (!Take(body, &head))
                continue;
            log.currentThread = head.thread_id;
            log.interruptContext = head.flags & PLX_crashlog_call_stack::kInterruptContext;
            uint64_t address;
            // A zero address ends the stack and is not stored; so does the end of the body.
            while (Take(body, &address) && address)
                log.callStack.push_back(address);
        } else if (s.tag == PLX_SECTION_THREADS) {
            PLX_crashlog_thread t{};
            // Each thread record is followed directly by its backtrace, so all of its addresses
            // must be consumed for the next record to line up. If the count promises more than is
            // there, the addresses found are kept: with a count of 3 and 20 bytes left, two are
            // read, and the 4 bytes over end the outer loop too.
            while (Take(body, &t)) {
                // The running flag shares a word with the id and is masked out of it.
                CrashThread thread{
                    .id = t.id & ~PLX_crashlog_thread::kRunning,
                    .running = (t.id & PLX_crashlog_thread::kRunning) != 0,
                    .basePriority = t.base_priority,
                    .effectivePriority = t.effective_priority,
                    .state = t.state,
                    .waitObject = t.wait_object,
                    .stackSize = t.stack_size,
                    .stackUsed = t.stack_used,
                    .name = Text({reinterpret_cast<const uint8_t*>(t.name), sizeof t.name}),
                };
                uint64_t address;
                for (uint32_t i = 0; i < t.backtrace_count && Take(body, &address); ++i)
                    thread.backtrace.push_back(address);
                log.threads.push_back(std::move(thread));
            }
        } else if (s.tag == PLX_SECTION_MAILBOX) {
            PLX_crashlog_mailbox head{};
            if (!Take(body, &head))
                continue;
            PLX_mbi_trace_record record{};
            while (Take(body, &record))
                log.mailboxTraffic.push_back(record);
        }
    }
}

// Indexed by a thread's state. FormatCrashLog compares the state with 6 before the lookup, so that
// number has to change with this table.
const char* kStateNames[] = {
    "ready", "stopped", "waiting on a word", "waiting on a semaphore", "waiting on a lock",
    "marked"};

std::string Where(uint64_t address, const Symbolizer& symbolize) {
    std::string line = Hex(address);
    if (symbolize) {
        const std::string name = symbolize(address);
        if (!name.empty())
            line += "  " + name;
    }
    return line;
}

}  // namespace

// The highest byte is the first character: 0x53544B47 gives "STKG".
std::string TagName(uint32_t tag) {
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i)
        name[i] = static_cast<char>(tag >> (24 - 8 * i));
    return name;
}

// Returns the first match or null. The pointer leads into `sections` and ends with any change that
// moves its elements.
const CrashSection* CrashLog::Find(uint32_t tag) const {
    for (const CrashSection& s : sections)
        if (s.tag == tag)
            return &s;
    return nullptr;
}

std::optional<CrashLog> DecodeCrashLog(std::span<const uint8_t> bytes, std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<CrashLog> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    CrashLog log;
    std::span<const uint8_t> rest = bytes;
    if (!Take(rest, &log.header))
        return fail("shorter than a header");
    const PLX_crashlog_header& h = log.header;
    if (h.magic != PLX_CRASHLOG_MAGIC)
        return fail("no crash-log magic");
    if (h.version != PLX_CRASHLOG_VERSION)
        return fail("unknown format version");
    if (h.incomplete || (h.flags & PLX_crashlog_header::kWriting))
        return fail("still being written");
    // There must be room for a header and a trailer. This keeps the trailer's copy inside `bytes`
    // and the subtraction for the section span from wrapping below zero.
    if (h.length < 2 * sizeof(PLX_crashlog_header) || h.length > bytes.size())
        return fail("used length out of bounds");
    PLX_crashlog_header trailer{};
    std::memcpy(&trailer, bytes.data() + h.length - sizeof trailer, sizeof trailer);
    // A differing trailer does not reject the log; the result is just recorded for the caller.
    log.trailerMatches = std::memcmp(&trailer, &h, sizeof trailer) == 0;
    std::span<const uint8_t> sections =
        bytes.subspan(sizeof(PLX_crashlog_header), h.length - 2 * sizeof(PLX_crashlog_header));
    while (!sections.empty()) {
        PLX_crashlog_section_header s{};
        // A section's length counts its own header, so it is compared with the header's size
        // before that is subtracted; a smaller value would wrap to a huge one. The body must then
        // fit in what remains, and the whole length must be a multiple of 16: 40 fails, as 8 is
        // left over. All these cases report the same reason.
        if (!Take(sections, &s) || s.length < sizeof s || s.length - sizeof s > sections.size() ||
            s.length % 16)
            return fail("a section runs past the log");
        const size_t body = s.length - sizeof s;
        log.sections.push_back({s.tag, s.version, {sections.begin(), sections.begin() + body}});
        sections = sections.subspan(body);
    }
    DecodeKitSections(log);
    return log;
}

std::string FormatCrashLog(const CrashLog& log, const Symbolizer& symbolize) {
    std::string out;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    line("Crash log: " + KindName(log.kind()) + (log.truncated() ? " (truncated)" : "") +
         (log.header.flags & PLX_crashlog_header::kSecondCrash
              ? ", then " + KindName(log.header.second_kind) + " at " + Hex(log.header.second_pc)
              : ""));
    if (!log.message.empty())
        line("Message: " + log.message);
    if (!log.version.empty())
        line("Version: " + log.version);
    if (log.timeUs)
        line("Time: " + std::to_string(*log.timeUs) + " us");
    if (log.frame) {
        const PLX_register_frame& f = *log.frame;
        line("Registers:");
        // Two registers go on a row. x30 is the last of 31 and gets a row to itself.
        for (int i = 0; i < 31; i += 2) {
            char row[96];
            if (i + 1 < 31)
                std::snprintf(row, sizeof row, "  x%-2d %s   x%-2d %s", i, Hex(f.x[i]).c_str(),
                              i + 1, Hex(f.x[i + 1]).c_str());
            else
                std::snprintf(row, sizeof row, "  x%-2d %s", i, Hex(f.x[i]).c_str());
            line(row);
        }
        line("  sp  " + Hex(f.sp) + "   pc  " + Where(f.pc, symbolize));
        line("  psr " + Hex(f.psr));
        char fault[128];
        // The class is the top six bits of the 32-bit syndrome: 0x96000045 gives 0x25.
        std::snprintf(fault, sizeof fault, "  fault address %s, syndrome 0x%08x (class 0x%02x)",
                      Hex(f.fault_address).c_str(), f.syndrome, f.syndrome >> 26);
        line(fault);
    }
    // An empty stack still gets its heading if the section exists, since the thread and the
    // interrupt context are worth showing.
    if (!log.callStack.empty() || log.Find(PLX_SECTION_CALL_STACK)) {
        line(std::string("Backtrace") +
             (log.currentThread == CrashLog::PLX_NO_THREAD
                  ? " (before the first thread)"
                  : " of thread " + std::to_string(log.currentThread)) +
             (log.interruptContext ? ", in interrupt context" : "") + ":");
        for (size_t i = 0; i < log.callStack.size(); ++i)
            line("  #" + std::to_string(i) + " " + Where(log.callStack[i], symbolize));
    }
    if (!log.threads.empty()) {
        line("Threads:");
        for (const CrashThread& t : log.threads) {
            char row[192];
            std::snprintf(row, sizeof row,
                          "  %s%u \"%s\" priority %u (base %u), %s, stack %llu of %llu bytes",
                          t.running ? "*" : "", t.id, t.name.c_str(), t.effectivePriority,
                          t.basePriority, t.state < 6 ? kStateNames[t.state] : "?",
                          static_cast<unsigned long long>(t.stackUsed),
                          static_cast<unsigned long long>(t.stackSize));
            line(row);
            for (uint64_t address : t.backtrace)
                line("      " + Where(address, symbolize));
        }
    }
    if (!log.mailboxTraffic.empty()) {
        line("Mailbox traffic, oldest first:");
        for (const PLX_mbi_trace_record& r : log.mailboxTraffic) {
            char row[128];
            // Bit 0 gives the direction, and the low two bits are cleared to get the time: 1001
            // prints as "<-" at 1000 us.
            std::snprintf(row, sizeof row, "  %s endpoint %llu payload 0x%016llx at %llu us",
                          r.time_and_direction & 1 ? "<-" : "->",
                          static_cast<unsigned long long>(r.endpoint),
                          static_cast<unsigned long long>(r.payload),
                          static_cast<unsigned long long>(r.time_and_direction & ~uint64_t{3}));
            line(row);
        }
    }
    line("Sections:");
    for (const CrashSection& s : log.sections) {
        char row[64];
        std::snprintf(row, sizeof row, "  %s version 0x%x, %zu bytes", TagName(s.tag).c_str(),
                      s.version, s.body.size());
        line(row);
    }
    return out;
}

}  // namespace sim::host::kit
