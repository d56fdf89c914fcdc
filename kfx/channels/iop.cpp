/*
 * Passes messages between two sides over a shared ring, where an owner bit in each entry's control
 * word says whose turn it is. Two-way channels use Send and Receive, which keep both cursors and
 * reuse a received entry for the next send. One-way channels use the Unidirectional calls, which
 * move a single cursor and rely on the owner bit alone. Cursor changes run under the lock hook,
 * and sends ring the doorbell once it is released.
 */
#include "kfx/channels/iop.h"

#include "platform/core.h"

// On a two-way channel nextToReceive is the oldest entry handed to the peer and nextToSend the
// next one to fill. A cursor of -1 means there is no such entry.
struct sChannel {
    IOPDoorbell doorbell;
    void* argument;
    uint32_t mode;
    uint32_t count;
    kfxIOPMessageEntry* entries;
    int32_t nextToReceive;
    int32_t nextToSend;
    uint32_t received;
    uint32_t sent;
};

namespace {

// A null hook is skipped, except allocate, without which no channel can be created.
struct sHooks {
    IOPAllocate allocate;
    IOPFree free;
    IOPLock lock;
    IOPLock unlock;
    void* lockState;
    IOPCache clean;
    IOPCache invalidate;
};
constinit sHooks hooks{};

// Holds the lock for a scope, so early returns release it too. Copying is deleted because a copy
// would unlock a second time.
class Locked {
public:
    Locked() {
        if (hooks.lock)
            hooks.lock(hooks.lockState);
    }
    ~Locked() {
        if (hooks.unlock)
            hooks.unlock(hooks.lockState);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The ring is the peer's memory too: every access to an entry is a single volatile one.
volatile kfxIOPMessageEntry& Entry(sChannel* c, int32_t index) {
    return c->entries[index];
}

// Pushes an entry out of the cache so that the peer can see it.
void Clean(sChannel* c, int32_t index) {
    if (hooks.clean)
        hooks.clean(&c->entries[index], sizeof(kfxIOPMessageEntry));
}

// Drops the cached entry, so the next read sees what the peer wrote; it has to come before Ours.
void Invalidate(sChannel* c, int32_t index) {
    if (hooks.invalidate)
        hooks.invalidate(&c->entries[index], sizeof(kfxIOPMessageEntry));
}

bool Ours(sChannel* c, int32_t index) {
    return (Entry(c, index).control & kEntryOwner) == (c->mode & kEntryOwner);
}

// Wraps at the end of the ring: with 8 entries, 7 is followed by 0.
int32_t Advance(const sChannel* c, int32_t index) {
    return index + 1 == static_cast<int32_t>(c->count) ? 0 : index + 1;
}

uint32_t AddressWord(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

void* AddressOf(uint32_t control) {
    return reinterpret_cast<void*>(uintptr_t{control & kEntryAddressMask});
}

// Fills an entry and hands it over. The control word goes last because it changes the owner: mode
// 1 writes low bits 0, mode 0 writes 1 and mode 3 writes 2. Address bits outside kEntryAddressMask
// are lost, so the address must be aligned to fit it.
void Write(sChannel* c, int32_t index, const void* address, uint32_t length, uint32_t flags) {
    volatile kfxIOPMessageEntry& e = Entry(c, index);
    e.length = length;
    e.flags = flags;
    e.control = ((c->mode ^ 1) & 3) | (AddressWord(address) & kEntryAddressMask);
    platform::DataBarrier();
    Clean(c, index);
}

void Ring(sChannel* c) {
    if (c->doorbell)
        c->doorbell(c->argument);
}

}  // namespace

extern "C" {

void IOProcessorInit(IOPAllocate allocate, IOPFree free, IOPLock lock, IOPLock unlock,
                     void* lockState, IOPCache clean, IOPCache invalidate) {
    hooks = {allocate, free, lock, unlock, lockState, clean, invalidate};
}

sChannel* IOProcessorChannelCreate(uint32_t mode, kfxIOPMessageEntry* entries, uint32_t count,
                                   IOPDoorbell doorbell, void* argument) {
    if (!hooks.allocate || count == 0 || !entries)
        return nullptr;
    auto* c = static_cast<sChannel*>(hooks.allocate(1, sizeof(sChannel)));
    if (!c)
        return nullptr;
    c->doorbell = doorbell;
    c->argument = argument;
    c->mode = mode;
    c->count = count;
    c->entries = entries;
    c->received = c->sent = 0;
    // Only the side with bit 0 set formats the ring. Writing its own mode into each control word
    // makes it the owner of all entries, so it can send at once and has nothing to receive.
    if (mode & 1) {
        for (uint32_t i = 0; i < count; i++) {
            volatile kfxIOPMessageEntry& e = Entry(c, static_cast<int32_t>(i));
            e.control = mode;
            e.length = 0;
            e.flags = 0;
            Clean(c, static_cast<int32_t>(i));
        }
        c->nextToReceive = -1;
        c->nextToSend = 0;
    } else {
        // The other side leaves the ring alone: it waits at entry 0, and on a two-way channel it
        // cannot send until it has received.
        c->nextToReceive = 0;
        c->nextToSend = -1;
    }
    return c;
}

// Frees the channel record only; the ring stays with whoever supplied it.
void IOProcessorChannelDelete(sChannel* channel) {
    if (channel && hooks.free)
        hooks.free(channel);
}

// Takes the four values under one lock so that they belong together. A cursor of -1 comes out as
// 0xFFFFFFFF.
void IOProcessorChannelStats(sChannel* c, uint32_t* sent, uint32_t* received,
                             uint32_t* nextToReceive, uint32_t* nextToSend) {
    Locked lock;
    if (sent)
        *sent = c->sent;
    if (received)
        *received = c->received;
    if (nextToReceive)
        *nextToReceive = static_cast<uint32_t>(c->nextToReceive);
    if (nextToSend)
        *nextToSend = static_cast<uint32_t>(c->nextToSend);
}

bool IOProcessorChannelMessageAvailable(sChannel* c) {
    Locked lock;
    if (c->nextToReceive == -1)
        return false;
    Invalidate(c, c->nextToReceive);
    return Ours(c, c->nextToReceive);
}

// Needs no owner check, since the cursors track what this side holds. With 2 entries, the first
// send leaves receive at 0 and send at 1; the second wraps send onto receive, so it becomes -1 and
// a third send returns -1.
int IOProcessorChannelSend(sChannel* c, void* address, uint32_t length, uint32_t flags) {
    {
        Locked lock;
        if (c->nextToSend == -1)
            return -1;
        Write(c, c->nextToSend, address, length, flags);
        // With nothing outstanding before, the peer's answer will come back in this entry.
        if (c->nextToReceive == -1)
            c->nextToReceive = c->nextToSend;
        c->nextToSend = Advance(c, c->nextToSend);
        if (c->nextToSend == c->nextToReceive)
            c->nextToSend = -1;
        c->sent++;
    }
    // Rung outside the lock, so the doorbell hook may take locks of its own.
    Ring(c);
    return 0;
}

int IOProcessorChannelReceive(sChannel* c, void** address, uint32_t* length, uint32_t* flags) {
    Locked lock;
    if (c->nextToReceive == -1)
        return -1;
    Invalidate(c, c->nextToReceive);
    if (!Ours(c, c->nextToReceive))
        return -1;
    const volatile kfxIOPMessageEntry& e = Entry(c, c->nextToReceive);
    const uint32_t control = e.control;
    if (address)
        *address = AddressOf(control);
    if (length)
        *length = e.length;
    if (flags)
        *flags = e.flags;
    // The entry just received is this side's to fill, so a sender that had run out can go on from
    // here.
    if (c->nextToSend == -1)
        c->nextToSend = c->nextToReceive;
    c->nextToReceive = Advance(c, c->nextToReceive);
    if (c->nextToReceive == c->nextToSend)
        c->nextToReceive = -1;
    c->received++;
    return 0;
}

bool IOProcessorChannelUnidirectionalReady(sChannel* c) {
    Locked lock;
    if (c->nextToSend < 0)
        return false;
    Invalidate(c, c->nextToSend);
    return Ours(c, c->nextToSend);
}

int IOProcessorChannelUnidirectionalSend(sChannel* c, void* address, uint32_t length,
                                         uint32_t flags) {
    {
        Locked lock;
        if (!(c->mode & 1) || c->nextToSend < 0)
            return -1;
        // The one-way cursor never becomes -1 when the ring is full. Fullness shows as a next
        // entry that the peer still owns, so the entry must be read afresh.
        Invalidate(c, c->nextToSend);
        if (!Ours(c, c->nextToSend))
            return -1;
        Write(c, c->nextToSend, address, length, flags);
        c->nextToSend = Advance(c, c->nextToSend);
        c->sent++;
    }
    Ring(c);
    return 0;
}

int IOProcessorChannelUnidirectionalReceive(sChannel* c, void** address, uint32_t* length,
                                            uint32_t* flags) {
    Locked lock;
    if (c->mode & 1 || c->nextToReceive < 0)
        return -1;
    Invalidate(c, c->nextToReceive);
    if (!Ours(c, c->nextToReceive))
        return -1;
    volatile kfxIOPMessageEntry& e = Entry(c, c->nextToReceive);
    const uint32_t control = e.control;
    if (address)
        *address = AddressOf(control);
    if (length)
        *length = e.length;
    if (flags)
        *flags = e.flags;
    // Gives the entry back with its address cleared, for mode 0 as control word 1. The fields are
    // copied out first because the sender may then overwrite them. No doorbell is rung.
    e.control = (c->mode ^ 1) & 3;
    Clean(c, c->nextToReceive);
    c->nextToReceive = Advance(c, c->nextToReceive);
    c->received++;
    return 0;
}

uint32_t IOProcessorChannelCount(const sChannel* channel) {
    return channel ? channel->count : 0;
}

}  // extern "C"
