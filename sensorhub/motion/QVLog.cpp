/*
 * Writes log records into the ring in two steps and packs ring words into packets. reserve takes
 * the lock, makes room and returns the place for the arguments; the caller fills them in and must
 * then call commit, which completes the header word, signals the flush hook and releases the lock.
 */
#include "sensorhub/motion/QVLog.h"

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

// Ready at load: the ring erased, level 1, every position 0.
constinit QVLog gQVLog;

uint32_t QV_format_id(const char* format) {
    return QV_format_id(format, __start___qva_log_string);
}

uint32_t QV_log_filler() {
    return QV_format_id(QV_FMT(""));
}

uint32_t* QVLog::reserve(uint32_t n, int recordLevel) {
    PLX_lock_lock(&lock);
    // Levels below 2 are always recorded. A skipped record still gets somewhere to write, so
    // callers need no test, but its arguments must fit the 16 scratch words.
    if (recordLevel >= 2 && level < recordLevel) {
        skip = 1;
        return scratch;
    }
    uint32_t w = writePosition;
    uint32_t end = w + n + 1;
    // A record never wraps, nor ends exactly at 512: with w = 508 and n = 3, words 508 to 511
    // become filler and the record takes 0 to 3. Each filler word has a zero top byte, so it reads
    // as a record without arguments.
    if (end >= kWords) {
        if (flushPosition - 1 >= w)
            overflow = 1;
        const uint32_t filler = QV_log_filler();
        for (uint32_t i = w; i < kWords; ++i)
            words[i] = filler;
        w = 0;
        end = n + 1;
    }
    // The record would run over undrained words, so the flush position moves past it: w = 100, end
    // = 104 and flushPosition = 102 give 104.
    if (w < flushPosition && flushPosition <= end) {
        overflow = 1;
        flushPosition = end;
    }
    writePosition = end;
    words[end - 1] = n << 24;
    return &words[w];
}

void QVLog::commit(const char* format) {
    if (skip) {
        skip = 0;
    } else {
        words[writePosition - 1] |= QV_format_id(format);
        if (flushHook)
            flushHook->signal();
    }
    PLX_lock_unlock(&lock);
}

void QVLog::appendToPacket(QVLogPacket* packet, SNXServiceRecord* service, const uint32_t* from,
                           uint32_t count) {
    while (count) {
        const uint32_t room = 16 - packet->count;
        const uint32_t n = count < room ? count : room;
        for (uint32_t i = 0; i < n; ++i)
            packet->words[packet->count + i] = from[i];
        packet->count = static_cast<uint16_t>(packet->count + n);
        from += n;
        count -= n;
        // Only full packets go out; a remainder stays for the caller. With 10 words present, 20
        // more send one packet and leave 14.
        if (packet->count == 16) {
            packet->sequence = packetSequence++;
            SNX_service_notify_data(service, 1, SNX_get_current_timestamp(), packet,
                                    sizeof *packet);
            packet->flags = 0;
            packet->count = 0;
        }
    }
}
