/*
 * Drives the two PIO DMA engines, which apply register packets, read registers back and copy
 * memory, and builds the packets they consume. The public transfers do the cache work and then go
 * through Queue, which issues one command at a time under a lock. A command that must report back
 * leaves a slot in a ring; the interrupt handler takes the slots out in the same order, runs their
 * callbacks and signals the semaphore. The packet builders touch no engine state and can be used
 * apart from the transfers.
 */
#include "camera/IspEngine/Fennel/CPIODMA.h"

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "platform/arithmetic.h"

namespace {

constexpr Register32 kInterruptStatus{0x04};
constexpr Register32 kInterruptEnable{0x08};
constexpr Register32 kStatus{0x0C};
constexpr Field kQueueState{0, 6};
constexpr Field kCompletionCount{16, 6};
constexpr Register32 kWindowBase[4] = {{0x24}, {0x28}, {0x2C}, {0x30}};
constexpr Register32 kReservedFirst{0x34};
constexpr Register32 kDestinationLow{0x44};
constexpr Register32 kDestinationHigh{0x48};
constexpr Register32 kSourceLow{0x4C};
constexpr Register32 kSourceHigh{0x50};
constexpr Register32 kCommand{0x54};
constexpr uint32_t kGo = 1;
constexpr uint32_t kNotify = 1u << 4;
constexpr uint32_t kAllCauses = 63;
constexpr uint32_t kIdle = 2;  // queue state: nothing outstanding

// Window bases: a physical address shifted right by 4.
constexpr uint32_t kWindows[4] = {0x22B80000, 0x22B90000, 0x22BA0000, 0x22B40000};

// Register offsets as packets give them: relative to bank 0, the second window at 0x100000.
constexpr uint64_t kWindow1 = 0x100000;
constexpr uint64_t kWindow2 = 0x200000;
// Bits 2 to 17: word-aligned offsets below 0x40000.
constexpr uint32_t kClassicOffsetMask = 0x3FFFC;

}  // namespace

constinit CPIODMA* CPIODMA::pInstance = nullptr;
constinit CPIODMA* CPIODMA::pInstance2 = nullptr;

CPIODMA::CPIODMA(const char* name, CObject* owner, uint64_t registerBase)
    : CDeviceDriver(name, owner, RegisterBlock(registerBase)),
      m_second(registerBase != kEngine1Base),
      m_line(registerBase != kEngine1Base ? kEngine2Line : kEngine1Line) {
    KFX_ASSERT(m_lock.Valid() && m_semaphore.Valid());
    Init(false);
}

CPIODMA::~CPIODMA() {
    if (CISRManager::instance) {
        // Masked before it is unregistered, so that no interrupt reaches an object that is going
        // away.
        CISRManager::instance->Mask(m_line);
        CISRManager::instance->Unregister(m_handle);
    }
    (m_second ? pInstance2 : pInstance) = nullptr;
}

// Brings the engine to an empty state, at construction and again later; it is also the only way
// out of a stall. The old handler is unregistered only when again is true, because the first call
// has no handle yet.
void CPIODMA::Init(bool again) {
    // Starting from the hardware's current count keeps completions from before this point from
    // being matched with new slots.
    m_lastCount = m_registers.Read(kStatus, kCompletionCount);
    m_read = 0;
    m_write = 0;
    m_pending = false;
    m_stalled = false;
    m_semaphore.Reset();
    if (CISRManager::instance) {
        if (again) {
            CISRManager::instance->Unregister(m_handle);
        }
        m_handle = CISRManager::instance->Register(m_line, &CPIODMA::isrHandler, this);
        CISRManager::instance->Unmask(m_line);
    }
    m_registers.Write(kInterruptEnable, kAllCauses);
    for (unsigned w = 0; w < 4; w++) {
        m_registers.Write(kWindowBase[w], kWindows[w]);
    }
    for (uint64_t r = kReservedFirst.offset; r < kDestinationLow.offset; r += 4) {
        m_registers.Write(Register32{r}, 0);
    }
    (m_second ? pInstance2 : pInstance) = this;
}

void CPIODMA::Info() const {
    CDeviceDriver::Info();
    InfoOut()("  PIO DMA %d: outstanding %u, pending %d, stalled %d, last count %u\n",
              m_second ? 2 : 1, Outstanding(), m_pending, m_stalled, m_lastCount);
}

// Issues one command and returns 0, or -1 when the engine has stalled or refuses it. The length
// field is in words for updates and readbacks but in bytes for copies. The lock is held through
// the waits, so other callers line up behind a slow command.
int CPIODMA::Queue(eKind kind, uint64_t source, uint64_t destination, uint32_t lengthField,
                   void* context, Callback callback, bool copyWait) {
    CScopedLock lock(m_lock);
    if (m_stalled) {
        return -1;
    }
    // The command issued with the signal flag must have finished before the next is given. The
    // wait comes first, so that a stalled engine is found before anything more is issued to it.
    if (m_pending && !WaitForSignal()) {
        return -1;
    }
    m_pending = false;
    const uint32_t state = m_registers.Read(kStatus, kQueueState);
    // Nothing has been issued or put in the ring yet, so the caller can try again.
    if (state == 0) {
        return -1;
    }
    // A command given to an idle engine always signals. On a busy engine only a copy that the
    // caller waits for does.
    const bool signal = kind == kCopy ? (state != kIdle ? copyWait : true) : state == kIdle;
    // Bit 0 starts the engine, the kind follows from bit 1, and 22 bits of length start at bit 8:
    // a copy of 4 words has 16 there, adding 0x1000.
    uint32_t command = kGo | kind << 1 | (lengthField & 0x3FFFFF) << 8;
    if (callback || signal) {
        // One slot stays free, because equal read and write indices mean an empty ring.
        KFX_ASSERT(Outstanding() < kRingSlots - 1);
        // The slot is filled before the command is written, since the completion interrupt may
        // come at once. Each notifying command needs exactly one slot, or later completions would
        // be paired with the wrong callbacks.
        m_ring[m_write] = {callback, context, signal};
        m_write = (m_write + 1) % kRingSlots;
        command |= kNotify;
    }
    m_registers.Write(kSourceLow, static_cast<uint32_t>(source));
    // The source is passed as 32 bits, so it has to lie below 4 GiB; the destination keeps its
    // upper half.
    m_registers.Write(kSourceHigh, 0);
    m_registers.Write(kDestinationLow, static_cast<uint32_t>(destination));
    m_registers.Write(kDestinationHigh, static_cast<uint32_t>(destination >> 32));
    // Written last, because this write starts the transfer with the addresses set above.
    m_registers.Write(kCommand, command);
    if (kind == kCopy && copyWait) {
        // The signal is used up here, and m_pending stays false so that the next call does not
        // wait for it again.
        return WaitForSignal() ? 0 : -1;
    }
    m_pending = signal;
    return 0;
}

bool CPIODMA::WaitForSignal() {
    // A stalled engine must not hold its callers for ever. After the limit it takes no more
    // commands until Init, so that a late completion cannot be taken for a new one.
    if (m_semaphore.Wait(kStallTicks) != 0) {
        m_stalled = true;
        KFX_ERROR("PIO DMA %d stalled with %u commands outstanding\n", m_second ? 2 : 1,
                  Outstanding());
        return false;
    }
    return true;
}

// The destination is 0 because each packet carries its own register offset. With flush false, the
// caller must already have written the packets back to memory, or the engine may read stale data.
int CPIODMA::UpdatePIO(const void* packets, uint32_t words, void* context, Callback callback,
                       bool flush) {
    if (flush) {
        CMMU::CleanDCache(packets, words * 4u);
    }
    return Queue(kUpdate, IspDmaAddress(packets), 0, words, context, callback, false);
}

int CPIODMA::ReadbackPIO(const void* packets, uint32_t words, void* destination,
                         uint32_t destinationWords, void* context, Callback callback, bool flush,
                         bool invalidate) {
    if (flush) {
        CMMU::CleanDCache(packets, words * 4u);
    }
    if (invalidate) {
        // Dirty lines left in the cache could later be written over the engine's data. The caller
        // should also leave the destination alone until the command has completed.
        CMMU::CleanInvalidateDCache(destination, destinationWords * 4u);
    }
    return Queue(kReadback, IspDmaAddress(packets), IspDmaAddress(destination), words, context,
                 callback, false);
}

int CPIODMA::Memcpy(const void* source, void* destination, uint32_t words, void* context,
                    Callback callback, bool flushSource, bool cleanDestination, bool wait) {
    if (flushSource) {
        CMMU::CleanDCache(source, words * 4u);
    }
    if (cleanDestination) {
        CMMU::CleanInvalidateDCache(destination, words * 4u);
    }
    // The byte count must fit in 22 bits, which allows at most 1048575 words.
    return Queue(kCopy, IspDmaAddress(source), IspDmaAddress(destination), words * 4u, context,
                 callback, wait);
}

int CPIODMA::isrHandler(void* engine) {
    static_cast<CPIODMA*>(engine)->Completions();
    return 0;
}

// Runs in the interrupt, so callbacks must not block. One interrupt may stand for several
// completions.
void CPIODMA::Completions() {
    m_lastStatus = m_registers.Read(kInterruptStatus);
    m_registers.Write(kInterruptStatus, m_lastStatus);
    uint32_t count = m_registers.Read(kStatus, kCompletionCount);
    if (count < m_lastCount) {
        // The hardware count has six bits and wraps: from 62 to 1 it becomes 65, the loop handles
        // three completions, and 1 is stored again.
        count += 64;
    }
    for (uint32_t n = m_lastCount; n < count; n++) {
        if (m_read == m_write) {
            break;  // a completion that no slot waits for: the engine was set up again
        }
        const sSlot slot = m_ring[m_read];
        m_read = (m_read + 1) % kRingSlots;
        if (slot.callback) {
            // The callback comes before the signal, so a waiting task finds its work already done.
            slot.callback(slot.context);
        }
        if (slot.signal) {
            m_semaphore.Signal();
        }
    }
    m_lastCount = count % 64;
}

// Builds the one-word header of a classic packet. Three words at 0x100040 with advance set give
// window bit 30, offset 0x40 and a count field of 2, hence 0x40080041.
void CPIODMA::GeneratebackPIO(uint32_t count, uint32_t offset, bool advance, bool flag2,
                              uint32_t& header, uint32_t base) {
    KFX_ASSERT(count >= 1 && count <= kMaxPacketWords);
    uint32_t window = 0;
    if (base == 1) {
        window = 1u << 31;
    } else if (offset >= kWindow1 && offset < kWindow2) {
        window = 1u << 30;
        offset -= kWindow1;
    } else if (offset >= kWindow2) {
        // Beyond both windows the offset is lost. ClassicReaches returns false for such offsets,
        // so ask it first.
        offset = 0;
    }
    KFX_ASSERT((offset & ~kClassicOffsetMask) == 0);
    header = (advance ? 1u : 0u) | (flag2 ? 2u : 0u) | (offset & kClassicOffsetMask) |
             (count - 1) << 18 | window;
}

// Builds the four-word header, which joins two sides that can each be a register or memory, with
// 36-bit addresses.
void CPIODMA::GeneratebackGenericPIO(uint32_t header[4], bool advanceA, bool advanceB,
                                     bool aIsRegister, bool bIsRegister, uint64_t addressA,
                                     uint64_t addressB, uint32_t bytes, uint32_t base) {
    // Window codes: 0 bank 0, 1 window 1, 2 window 2, 4 memory.
    auto window = [base](bool isRegister, uint64_t& address, bool sideB) -> uint32_t {
        if (!isRegister) {
            return 4;
        }
        if (base == 1) {
            if (sideB) {
                // With base 1 a register on side B is given from 0x200000 upwards: 0x200040
                // becomes 0x40. Side A is taken as it is.
                address -= kWindow2;
            }
            return 2;
        }
        if (address >= kWindow1 && address < kWindow2) {
            address -= kWindow1;
            return 1;
        }
        if (address >= kWindow2) {
            address = 0;
        }
        return 0;
    };
    // The lambda also rebases the addresses, so both calls must come before the masking and
    // packing.
    const uint32_t windowA = window(aIsRegister, addressA, false);
    const uint32_t windowB = window(bIsRegister, addressB, true);
    addressA &= 0xFFFFFFFFFull;
    addressB &= 0xFFFFFFFFFull;
    // Each address is split across words. For A = 0x123456789, the top byte here is 0x89 and the
    // next word holds 0x1234567; B puts its low four bits at the top of that word and the rest in
    // the third.
    header[0] = 7 | (advanceA ? 1u << 14 : 0) | (advanceB ? 1u << 15 : 0) |
                (aIsRegister ? 1u << 16 : 0) | (bIsRegister ? 1u << 17 : 0) | windowA << 18 |
                windowB << 21 | static_cast<uint32_t>(addressA << 24);
    header[1] =
        (static_cast<uint32_t>(addressA >> 8) & 0x0FFFFFFF) | static_cast<uint32_t>(addressB << 28);
    header[2] = static_cast<uint32_t>(addressB >> 4);
    header[3] = bytes;
}

// Tells whether a whole run fits in one classic window: four words at 0x3FFF0 end exactly at
// 0x40000 and fit, five do not.
bool CPIODMA::ClassicReaches(uint32_t offset, uint32_t count) {
    const uint64_t within = offset >= kWindow1 && offset < kWindow2 ? offset - kWindow1 : offset;
    return offset < kWindow2 && within + 4ull * count <= kClassicOffsetMask + 4;
}

void CPIODMA::PacketPIOUpdateBank(bool bank1, uint32_t& header) {
    // Replaces both window bits and keeps the rest, so 0x00080041 becomes 0x40080041 without a
    // rebuild.
    header = (header & 0x3FFFFFFF) | (bank1 ? 1u << 30 : 0);
}

// Writes a run of registers as classic packets and returns the words used, headers included. The
// buffer needs room for count words plus one header per started kMaxPacketWords; a count of 0
// writes nothing.
uint32_t CPIODMA::GenPIOOneWrite(uint32_t* out, uint32_t, const uint32_t* words, uint32_t count,
                                 uint32_t address) {
    constexpr uint32_t kBank0 = 0x2B800000;
    uint32_t written = 0;
    uint32_t offset = address - kBank0;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kMaxPacketWords ? count - done : kMaxPacketWords;
        GeneratebackPIO(n, offset, true, false, out[written], 0);
        for (uint32_t i = 0; i < n; i++) {
            out[written + 1 + i] = words[done + i];
        }
        written += n + 1;
        done += n;
        // Each further packet continues at the register after the last one written.
        offset += n * 4;
    }
    return written;
}

uint32_t CPIODMA::GenPIOTableWriteMaximumSize(uint32_t table) {
    KFX_ASSERT(table < kIspTableCount);
    const sIspTableInfo& t = kIspTables[table];
    // In bytes: per component the entries, one header per packet and two more words. Three
    // components of 256 entries, each fitting one packet, need 3 * (256 + 1 + 2) * 4 = 3108.
    return t.components * (t.entries + platform::DivideRoundUp(t.entries, kMaxPacketWords) + 2) * 4;
}
