#pragma once

// The motion log: every line of the motion library is a compact record in one ring of 512 words,
// the raw argument words followed by a header word {u8 argument count, 24-bit format id}. The
// host holds the same table of format texts and formats the lines; the motion service drains the
// ring to the host in 72-byte log packets while the host is awake.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kit/kernel/lock.h"

struct RunLoopEvent;
struct SNXServiceRecord;

// The table of format texts: one section, whose byte offsets are the format ids.
extern "C" const char __start___qva_log_string[];
// A format text placed in the table, given where a format address is wanted.
#define QV_FMT(text)                                                                             \
    ([]() -> const char* {                                                                       \
        [[gnu::section("__qva_log_string"), gnu::aligned(2), gnu::used]] static const char s[] = \
            text;                                                                                \
        return s;                                                                                \
    }())

constexpr uint32_t QV_format_id(const char* format, const char* tableStart) {
    return static_cast<uint32_t>(format - tableStart) & 0xFFFFFF;
}
uint32_t QV_format_id(const char* format);

// The 72-byte log packet that a drain sends as one data packet of "qva".
struct QVLogPacket {
    uint8_t type;   // 2.
    uint8_t flags;  // Bit 0 last packet of a drain; bit 1 words lost before this drain.
    uint16_t count;
    uint32_t sequence;
    uint32_t words[16];
};
static_assert(sizeof(QVLogPacket) == 72 && offsetof(QVLogPacket, words) == 8);

class QVLog {
public:
    static constexpr uint32_t kWords = 512;
    static constexpr uint32_t kScratchWords = 16;
    enum : uint8_t { kPacketLast = 1, kPacketOverflow = 2 };

    // Takes the lock, which stays held until commit; returns where the argument words go.
    uint32_t* reserve(uint32_t count, int level = 1);
    void commit(const char* format);
    // Moves ring words into the packet, sending each packet that fills (flags 1, now).
    void appendToPacket(QVLogPacket* packet, SNXServiceRecord* service, const uint32_t* from,
                        uint32_t count);

    PLX_lock lock;
    RunLoopEvent* flushHook = nullptr;
    uint32_t writePosition = 0;
    uint32_t flushPosition = 0;
    uint32_t packetSequence = 0;
    uint8_t overflow = 0;
    uint8_t skip = 0;
    int8_t level = 1;
    std::array<uint32_t, kWords> words = erased();
    uint32_t scratch[kScratchWords] = {};

private:
    static constexpr std::array<uint32_t, kWords> erased() {
        std::array<uint32_t, kWords> w{};
        w.fill(0xFFFFFFFF);
        return w;
    }
};

extern QVLog gQVLog;

// The filler record that pads the ring's tail when a record would not fit before its end.
uint32_t QV_log_filler();
