#pragma once

// A one-way message ring between two coprocessors in shared memory: a 192-byte header (data-area
// size, version, the read and write offsets each on a cache line of its own) and the data area of
// 64-byte aligned items. The writer notifies the reader through a register; the reader is woken
// by the matching interrupt.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

struct sIOPRingHeader {
    uint32_t size;     // of the data area
    uint32_t version;  // 0x00070000
    uint8_t reserved0[56];
    uint32_t readOffset;
    uint8_t reserved1[60];
    uint32_t writeOffset;
    uint8_t reserved2[60];
};
static_assert(sizeof(sIOPRingHeader) == 192);
static_assert(offsetof(sIOPRingHeader, readOffset) == 0x40);
static_assert(offsetof(sIOPRingHeader, writeOffset) == 0x80);

struct sIOPRingItem {
    uint32_t wordA;
    uint32_t length;
    uint32_t wordB;
    uint32_t unused;
};
static_assert(sizeof(sIOPRingItem) == 16);

struct ringbufferInfo {
    uint32_t readOffset;
    uint32_t writeOffset;
    uint32_t messagesRead;
    uint32_t messagesWritten;
    uint32_t interrupts;
};

class CIOPRingBuffer : public CObject {
public:
    static constexpr uint32_t kVersionWord = 0x00070000;
    static constexpr size_t kItemAlignment = 64;

    CIOPRingBuffer(const char* name, CObject* parent, void* region, size_t regionLength,
                   bool reader, int interrupt, long semaphore, uint64_t notifierRegister,
                   uint32_t notifierValue, bool format, uint64_t (*timestamp)());
    ~CIOPRingBuffer() override;
    void Info() const override;

    // 0, or -1 when the item does not fit.
    int WriteMessage(const void* data, size_t length, uint64_t wordB, uint64_t wordA);
    // On entry *length is the buffer's capacity; 0 with the payload's length, or -1 when nothing
    // is there, the next item is larger than the buffer, or the ring's state is not sound.
    int ReadMessage(void* buffer, size_t& length, bool wait, uint64_t* wordA, uint64_t* wordB,
                    uint32_t* version);
    void DiscardAllMessage();
    void DebugInfo(ringbufferInfo* info) const;

    static size_t ItemBytes(size_t payload);
    static int NewMessageInterruptHandler(void* ring);

private:
    volatile sIOPRingHeader* Header() const;
    uint8_t* Data() const;
    uint32_t DataSize() const;
    void Notify();
    void WriteItem(uint32_t at, const void* data, size_t length, uint32_t wordA, uint32_t wordB);

    void* m_region;
    size_t m_regionLength;
    bool m_reader;
    long m_semaphore;
    uint32_t m_isrHandle = 0;
    int m_interrupt = -1;
    uint32_t m_read = 0;
    uint32_t m_written = 0;
    uint32_t m_interrupts = 0;
    uint32_t m_longest = 0;
    uint32_t m_shortest = 0xFFFFFFFF;
    uint64_t m_lastTimestamp = 0;
    uint64_t (*m_timestamp)();
    uint64_t m_notifierRegister;
    uint32_t m_notifierValue;
};
