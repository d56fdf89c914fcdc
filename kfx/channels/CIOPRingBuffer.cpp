/*
 * Passes variable-length messages between two processors through a ring in shared memory, with one
 * writing side and one reading side. A header at the start of the region holds both offsets: the
 * writer advances writeOffset, the reader advances readOffset, and equal offsets mean an empty
 * ring. Each side invalidates its cache before reading what the peer wrote and cleans it after its
 * own writes. On the reading side an interrupt signals a semaphore, on which ReadMessage can wait
 * before it copies an item out. Nothing here locks, so callers on the same side must take turns.
 */
#include "kfx/channels/CIOPRingBuffer.h"

#include <cstring>

#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "platform/registers.h"

using namespace kfx::os;

CIOPRingBuffer::CIOPRingBuffer(const char* name, CObject* parent, void* region, size_t regionLength,
                               bool reader, int interrupt, long semaphore,
                               uint64_t notifierRegister, uint32_t notifierValue, bool format,
                               uint64_t (*timestamp)())
    : CObject(name, parent),
      m_region(region),
      m_regionLength(regionLength),
      m_reader(reader),
      m_semaphore(semaphore),
      m_timestamp(timestamp),
      m_notifierRegister(notifierRegister),
      m_notifierValue(notifierValue) {
    // Zeroing the header makes both offsets 0, so the ring starts empty. The stored size leaves
    // out the header, and the clean makes the header visible to the peer.
    if (format && regionLength >= sizeof(sIOPRingHeader)) {
        std::memset(region, 0, sizeof(sIOPRingHeader));
        Header()->size = static_cast<uint32_t>(regionLength - sizeof(sIOPRingHeader));
        Header()->version = kVersionWord;
        CMMU::CleanDCache(region, sizeof(sIOPRingHeader));
    } else if (reader) {
        CMMU::InvalidateDCache(region, sizeof(sIOPRingHeader));
        // The peer formatted it: its size is believed only as far as the region given reaches.
        const size_t size = Header()->size;
        // A smaller size shrinks this side's view, so that both ends wrap at the same offset; a
        // larger one is ignored.
        if (size + sizeof(sIOPRingHeader) < m_regionLength)
            m_regionLength = size + sizeof(sIOPRingHeader);
    }
    if (reader && interrupt != -1 && CISRManager::instance) {
        // The source stays masked while the handler is registered. The extra signal lets a waiting
        // reader find messages that arrived before there was a handler to announce them.
        CISRManager::instance->Mask(interrupt);
        m_isrHandle = CISRManager::instance->Register(interrupt, &NewMessageInterruptHandler, this);
        if (m_semaphore)
            SemaphoreSignal(m_semaphore);
        CISRManager::instance->Unmask(interrupt);
        m_interrupt = interrupt;
    }
}

CIOPRingBuffer::~CIOPRingBuffer() {
    if (m_isrHandle && CISRManager::instance) {
        // Masked first, so that the handler is not entered for a ring that is going away.
        CISRManager::instance->Mask(m_interrupt);
        CISRManager::instance->Unregister(m_isrHandle);
    }
}

// Volatile forces each access but does not refresh the cache, so callers invalidate before reading
// the peer's offset.
volatile sIOPRingHeader* CIOPRingBuffer::Header() const {
    return static_cast<volatile sIOPRingHeader*>(m_region);
}

uint8_t* CIOPRingBuffer::Data() const {
    return static_cast<uint8_t*>(m_region) + sizeof(sIOPRingHeader);
}

// A region with no room beyond the header gives 0, and the offset checks then refuse every read
// and write.
uint32_t CIOPRingBuffer::DataSize() const {
    return m_regionLength > sizeof(sIOPRingHeader)
               ? static_cast<uint32_t>(m_regionLength - sizeof(sIOPRingHeader))
               : 0;
}

// Rounds the item header plus payload up to the alignment, which keeps offsets on item boundaries.
// An empty payload still takes space.
size_t CIOPRingBuffer::ItemBytes(size_t payload) {
    return (sizeof(sIOPRingItem) + payload + kItemAlignment - 1) / kItemAlignment * kItemAlignment;
}

// Runs in interrupt context and copies no message: it writes the notifier register, if one is set,
// and wakes the reader.
int CIOPRingBuffer::NewMessageInterruptHandler(void* argument) {
    auto* ring = static_cast<CIOPRingBuffer*>(argument);
    if (ring->m_notifierRegister)
        RegisterBlock(ring->m_notifierRegister).Write(Register32{0}, ring->m_notifierValue);
    if (ring->m_timestamp) {
        const uint64_t t = ring->m_timestamp();
        // The first interrupt only sets the starting time, as there is no earlier one to measure
        // from. Intervals are capped at 32 bits.
        if (ring->m_interrupts > 0) {
            const uint64_t d = t - ring->m_lastTimestamp;
            const uint32_t capped = d > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(d);
            if (capped > ring->m_longest)
                ring->m_longest = capped;
            else if (capped < ring->m_shortest)
                ring->m_shortest = capped;
        }
        ring->m_lastTimestamp = t;
    }
    if (ring->m_semaphore)
        SemaphoreSignal(ring->m_semaphore);
    ring->m_interrupts++;
    return 1;
}

void CIOPRingBuffer::Notify() {
    if (m_notifierRegister)
        RegisterBlock(m_notifierRegister).Write(Register32{0}, m_notifierValue);
}

void CIOPRingBuffer::WriteItem(uint32_t at, const void* data, size_t length, uint32_t wordA,
                               uint32_t wordB) {
    auto* item = reinterpret_cast<sIOPRingItem*>(Data() + at);
    item->wordA = wordA;
    item->length = static_cast<uint32_t>(length);
    item->wordB = wordB;
    if (length)
        std::memcpy(item + 1, data, length);
    CMMU::CleanDCache(item, sizeof(sIOPRingItem) + length);
}

// Returns -1 without waiting when the item does not fit. Only the low 32 bits of each word travel,
// and wordB comes before wordA here, the reverse of ReadMessage.
int CIOPRingBuffer::WriteMessage(const void* data, size_t length, uint64_t wordB, uint64_t wordA) {
    const uint32_t d = DataSize();
    CMMU::InvalidateDCache(m_region, sizeof(sIOPRingHeader));
    const uint32_t rd = Header()->readOffset;
    const uint32_t wr = Header()->writeOffset;
    // The read offset is the peer's: a value that no reader could have left refuses the write.
    if (rd >= d || wr >= d || rd % kItemAlignment || wr % kItemAlignment || length > d)
        return -1;
    const auto size = static_cast<uint32_t>(ItemBytes(length));
    const auto a = static_cast<uint32_t>(wordA);
    const auto b = static_cast<uint32_t>(wordB);
    uint32_t at = 0;
    uint32_t next = 0;
    // The free space is the gap up to the read offset, and it may not be filled completely: with
    // wr 128 and rd 192, a 64-byte item would make the offsets equal and the ring look empty.
    if (rd > wr) {
        if (wr + size >= rd)
            return -1;
        at = wr;
        next = wr + size;
    } else if (wr + size < d) {
        // With 4096 data bytes and wr 3968, an item of 64 bytes goes here and leaves 4032, one of
        // 128 ends exactly at the end and next becomes 0, and one of 192 wraps to offset 0, which
        // needs rd above 192.
        at = wr;
        next = wr + size;
    } else if (wr + size == d) {
        if (rd == 0)
            return -1;  // the ring would look empty
        at = wr;
        next = 0;
    } else {
        if (size >= rd)
            return -1;
        // If not even an item header fits in the tail, no marker is written; the reader wraps by
        // itself in that case.
        if (wr + sizeof(sIOPRingItem) <= d) {
            // The reader sees from this header that the item does not fit here.
            auto* marker = reinterpret_cast<sIOPRingItem*>(Data() + wr);
            marker->wordA = a;
            marker->length = static_cast<uint32_t>(length);
            marker->wordB = b;
            CMMU::CleanDCache(marker, sizeof(sIOPRingItem));
        }
        at = 0;
        next = size;
    }
    WriteItem(at, data, length, a, b);
    // Published only after the item is written and cleaned, otherwise the peer could read an item
    // that is not there yet. The notification comes last for the same reason.
    Header()->writeOffset = next;
    CMMU::CleanDCache(const_cast<uint32_t*>(&Header()->writeOffset), 4);
    Notify();
    m_written++;
    return 0;
}

// On entry length is the buffer's capacity, on success the payload's size. Every -1 leaves both
// length and the read offset unchanged.
int CIOPRingBuffer::ReadMessage(void* buffer, size_t& length, bool wait, uint64_t* wordA,
                                uint64_t* wordB, uint32_t* version) {
    const uint32_t d = DataSize();
    CMMU::InvalidateDCache(m_region, sizeof(sIOPRingHeader));
    uint32_t rd = Header()->readOffset;
    uint32_t wr = Header()->writeOffset;
    if (rd == wr) {
        if (!wait || !m_semaphore)
            return -1;
        // Waits once only. A signal can be left over from a message already read, so the ring may
        // still be empty afterwards.
        SemaphoreWait(m_semaphore, kWaitForever);
        CMMU::InvalidateDCache(m_region, sizeof(sIOPRingHeader));
        rd = Header()->readOffset;
        wr = Header()->writeOffset;
    }
    if (rd == wr) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "IOP racing");
        return -1;
    }
    // The write offset is the peer's: it must name an item boundary of the data area.
    if (rd >= d || wr >= d || rd % kItemAlignment || wr % kItemAlignment)
        return -1;
    const uint32_t ringVersion = Header()->version >> 16 & 0xFFFF;
    // Version 6 rings carry the length in wordA, so for them the caller's wordA and wordB are left
    // untouched.
    const auto lengthOf = [&](const sIOPRingItem* item) {
        return ringVersion == 6 ? item->wordA : item->length;
    };
    uint32_t at = rd;
    // The writer has wrapped. The item is at rd if it fits before the end of the data, otherwise
    // at offset 0, which mirrors the choice in WriteMessage.
    if (rd > wr) {
        if (rd + sizeof(sIOPRingItem) > d) {
            at = 0;
        } else {
            auto* item = reinterpret_cast<const sIOPRingItem*>(Data() + rd);
            CMMU::InvalidateDCache(item, sizeof(sIOPRingItem));
            if (rd + ItemBytes(lengthOf(item)) > d)
                at = 0;
        }
    }
    auto* item = reinterpret_cast<const sIOPRingItem*>(Data() + at);
    CMMU::InvalidateDCache(item, sizeof(sIOPRingItem));
    const uint32_t payload = lengthOf(item);
    const size_t itemBytes = ItemBytes(payload);
    // An item that runs past the data area, or past what the writer has published, is not one.
    const size_t limit = at < wr ? wr : d;
    // With at 0 and wr 192, for example, an item of 256 bytes is refused.
    if (at + itemBytes > limit)
        return -1;
    if (payload > length) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "IOP Ring buffer skip item with larger size");
        return -1;
    }
    CMMU::InvalidateDCache(item + 1, payload);
    if (payload)
        std::memcpy(buffer, item + 1, payload);
    const size_t next = at + itemBytes;
    // An item ending exactly at the end of the data sends the offset to 0, as on the writing side,
    // so the two can become equal again.
    Header()->readOffset = next == d ? 0 : static_cast<uint32_t>(next);
    CMMU::CleanDCache(const_cast<uint32_t*>(&Header()->readOffset), 4);
    length = payload;
    if (ringVersion != 6) {
        if (wordA)
            *wordA = item->wordA;
        if (wordB)
            *wordB = item->wordB;
    }
    if (version)
        *version = ringVersion;
    m_read++;
    return 0;
}

// Drops everything unread by moving the read offset up to the write offset, so it belongs to the
// reading side. Clearing the interrupt count also restarts the interval measurement.
void CIOPRingBuffer::DiscardAllMessage() {
    m_read = 0;
    m_interrupts = 0;
    CMMU::InvalidateDCache(m_region, sizeof(sIOPRingHeader));
    Header()->readOffset = Header()->writeOffset;
    CMMU::CleanDCache(const_cast<uint32_t*>(&Header()->readOffset), 4);
}

// The counts are this side's own, while the offsets come from the shared header.
void CIOPRingBuffer::DebugInfo(ringbufferInfo* info) const {
    info->readOffset = Header()->readOffset;
    info->writeOffset = Header()->writeOffset;
    info->messagesRead = m_read;
    info->messagesWritten = m_written;
    info->interrupts = m_interrupts;
}

void CIOPRingBuffer::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("pBuffer is %p\n", m_region);
    out("bufLen is %lu\n", static_cast<unsigned long>(m_regionLength));
    out("reader is %d\n", m_reader ? 1 : 0);
    out("peerNotifier is %p\n", static_cast<void*>(nullptr));
    out("newMsgSema is %lu\n", static_cast<unsigned long>(m_semaphore));
    out("isrHandle is %d\n", static_cast<int>(m_isrHandle));
    out("isrNbr is %d\n", m_interrupt);
    out("regAddr is 0x%x regValue is 0x%x\n", static_cast<unsigned>(m_notifierRegister),
        m_notifierValue);
    out("count (0x%x 0x%x 0x%x)\n", m_read, m_written, m_interrupts);
    out("TC %p int (0x%x 0x%x 0x%llu)\n", reinterpret_cast<void*>(m_timestamp), m_longest,
        m_shortest, static_cast<unsigned long long>(m_lastTimestamp));
    out("Read IOP_RINGBUFFER_VERSION is 0x%x\n", static_cast<unsigned>(Header()->version));
    out("Read rdptr is 0x%x and wrptr is 0x%x\n", static_cast<unsigned>(Header()->readOffset),
        static_cast<unsigned>(Header()->writeOffset));
}
