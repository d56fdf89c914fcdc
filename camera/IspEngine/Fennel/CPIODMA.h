#pragma once

// The driver of one PIO DMA engine. An engine reads a stream of packets from memory and writes
// the ISP registers they name (an update), reads registers back into memory (a read-back), or
// copies memory, and counts the commands that asked to be told of their end. The driver encodes
// packet headers, queues commands with completion callbacks, and dispatches completions from its
// interrupt.
//
// Completion callbacks run in interrupt context. The driver waits for a command only when it has
// to: while one command with the signal flag is outstanding, the next caller waits for it first.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"
#include "kfx/os/primitives.h"

class CPIODMA : public CDeviceDriver {
public:
    using Callback = void (*)(void* context);

    static constexpr uint64_t kEngine1Base = 0x2'2BAC'4000;
    static constexpr uint64_t kEngine2Base = 0x2'2BAC'6000;
    static constexpr int kEngine1Line = 20;
    static constexpr int kEngine2Line = 21;
    static constexpr uint32_t kMaxPacketWords = 4096;
    static constexpr uint32_t kRingSlots = 128;
    // How long a caller waits for an outstanding command before it takes the engine as stalled.
    static constexpr int kStallTicks = 100;

    CPIODMA(const char* name, CObject* owner, uint64_t registerBase);
    ~CPIODMA() override;
    void Info() const override;

    virtual void Init(bool again);
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }

    // Each returns 0, or -1 when the engine accepts no command (nothing is issued and no
    // completion follows) or has stalled.
    int UpdatePIO(const void* packets, uint32_t words, void* context, Callback callback,
                  bool flush);
    int ReadbackPIO(const void* packets, uint32_t words, void* destination,
                    uint32_t destinationWords, void* context, Callback callback, bool flush,
                    bool invalidate);
    int Memcpy(const void* source, void* destination, uint32_t words, void* context,
               Callback callback, bool flushSource, bool cleanDestination, bool wait);

    // A classic packet header for `count` registers at `offset` (relative to bank 0; bank 1 is
    // the window at 0x100000). With `base` 1 the alternate window is used and the offset as it
    // is. The header holds bits 2-17 of the offset.
    static void GeneratebackPIO(uint32_t count, uint32_t offset, bool advance, bool flag2,
                                uint32_t& header, uint32_t base);
    // A generic packet: A and B each memory or a register (relative to bank 0), advancing or
    // fixed, `bytes` long.
    static void GeneratebackGenericPIO(uint32_t header[4], bool advanceA, bool advanceB,
                                       bool aIsRegister, bool bIsRegister, uint64_t addressA,
                                       uint64_t addressB, uint32_t bytes, uint32_t base);
    static void PacketPIOUpdateBank(bool bank1, uint32_t& header);
    // Whether a classic packet reaches `count` registers from `offset` (relative to bank 0): its
    // header holds bits 2-17 of an offset within a window.
    static bool ClassicReaches(uint32_t offset, uint32_t count);
    // Packets for `count` consecutive registers from `words`, at most 4096 words each; returns
    // the words written, headers included. `address` is 0x2B800000 plus the register's offset.
    static uint32_t GenPIOOneWrite(uint32_t* out, uint32_t room, const uint32_t* words,
                                   uint32_t count, uint32_t address);
    static uint32_t GenPIOOneCompOfTableWrite() { return 0; }
    // Bytes of classic packets that writing table `table` takes.
    static uint32_t GenPIOTableWriteMaximumSize(uint32_t table);

    // The interrupt handler, in interrupt context.
    static int isrHandler(void* engine);

    bool SecondEngine() const { return m_second; }
    bool Stalled() const { return m_stalled; }
    uint32_t Outstanding() const { return (m_write - m_read) % kRingSlots; }

    static constinit CPIODMA* pInstance;
    static constinit CPIODMA* pInstance2;

private:
    struct sSlot {
        Callback callback;
        void* context;
        bool signal;
    };
    enum eKind : uint32_t { kUpdate = 0, kReadback = 2, kCopy = 4 };

    int Queue(eKind kind, uint64_t source, uint64_t destination, uint32_t lengthField,
              void* context, Callback callback, bool copyWait);
    void Completions();
    bool WaitForSignal();

    bool m_second;
    int m_line;
    uint32_t m_handle = 0;
    sSlot m_ring[kRingSlots] = {};
    volatile uint32_t m_write = 0;
    volatile uint32_t m_read = 0;
    uint32_t m_lastCount = 0;
    uint32_t m_lastStatus = 0;
    bool m_pending = false;
    bool m_stalled = false;
    CMutex m_lock;
    CSemaphore m_semaphore;
};
