/*
 * Plays the host opposite a coprocessor's firmware: it answers a two-step boot handshake, then
 * serves the message rings that the firmware describes. The first write of the handshake word
 * makes it hand over a boot block in shared memory; the second makes it read the channel table and
 * release the firmware. From then on a firmware doorbell selects the channels of that number,
 * whose rings are emptied, answered or merely watched. Until the second handshake there are no
 * channels, so sends throw and doorbells find nothing.
 */
#include "sim/host/lumen/lumen_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kfx/abi/handshake.h"

namespace sim::host {
namespace {

// Aligns the extra heap and the pool inside the region, and is the unit of the handles given out
// with shared memory: a block at 0x80008000 gets the handle 0x20002.
constexpr uint32_t kGranule = 0x4000;
constexpr uint64_t kExtraHeapDefault = 0x0500'0000;
// Bit 0 of an entry's control word says whose turn it is: 0 once the side that starts the exchange
// has written the entry, 1 once the entry is handed back.
constexpr uint32_t kOwner = 1;

uint32_t ModeOf(uint32_t firmwareType) {
    // The host starts the exchanges of host-to-target channels; it answers the others, and only
    // takes the one-way ones.
    return firmwareType == kChannelHostToTarget ? 1 : 0;
}

class LumenDoorbells : public HostDoorbells {
public:
    explicit LumenDoorbells(lumen::DoorbellBlock& block) : block_(block) {}
    void RingFirmware(unsigned doorbell) override { block_.RingFirmware(doorbell); }
    uint32_t Shared(unsigned index) const override { return block_.Shared(index); }
    void SetShared(unsigned index, uint32_t value) override { block_.SetShared(index, value); }
    void Connect(std::function<void(unsigned)> onFirmwareDoorbell,
                 std::function<void(unsigned, uint32_t)> onSharedWrite) override {
        block_.onFirmwareDoorbell = std::move(onFirmwareDoorbell);
        block_.onSharedWrite = std::move(onSharedWrite);
    }

private:
    lumen::DoorbellBlock& block_;
};

}  // namespace

// ownDoorbells_ is declared before doorbells_ and so is built first; the reference needs it to
// exist when it binds.
LumenHost::LumenHost(Bus& view, lumen::DoorbellBlock& doorbells, Config config)
    : ownDoorbells_(std::make_unique<LumenDoorbells>(doorbells)),
      memory_(view),
      doorbells_(*ownDoorbells_),
      config_(std::move(config)),
      arena_("lumen host", config_.sharedBase, config_.sharedSize),
      backChannel_(std::make_unique<LumenBackChannel>(memory_, files)) {
    doorbells_.Connect([this](unsigned manager) { FirmwareDoorbell(manager); },
                       [this](unsigned index, uint32_t value) { SharedWrite(index, value); });
}

// The doorbells belong to the caller here and must outlive the host. backChannel_ stays null, so
// messages on IO_T2H are answered with length 0.
LumenHost::LumenHost(Bus& view, HostDoorbells& doorbells, Config config)
    : memory_(view),
      doorbells_(doorbells),
      config_(std::move(config)),
      arena_("lumen host", config_.sharedBase, config_.sharedSize) {
    doorbells_.Connect([this](unsigned manager) { FirmwareDoorbell(manager); },
                       [this](unsigned index, uint32_t value) { SharedWrite(index, value); });
}

uint64_t LumenHost::Allocate(uint64_t size, uint64_t alignment) {
    return arena_.Allocate(size, alignment);
}

// ---- Boot handshake -----------------------------------------------------------------------------

void LumenHost::SharedWrite(unsigned index, uint32_t value) {
    if (index == kSharedHandshake && value == kHandshakeWord) {
        // The increment has already happened when the second test runs, so the second write sees 2
        // there. Further writes are counted and otherwise ignored.
        if (handshakes_++ == 0)
            FirstHandshake();
        else if (handshakes_ == 2)
            SecondHandshake();
    }
}

void LumenHost::FirstHandshake() {
    // Copied before anything is written back, because the host's answer below goes into shared
    // registers too.
    for (unsigned i = 0; i < announced_.size(); i++)
        announced_[i] = doorbells_.Shared(i);
    const uint32_t tableBytes = announced_[kSharedTableSize];
    const uint64_t table = arena_.Allocate(tableBytes, 16);
    // The register read here as the wanted heap size is the one that later carries the release
    // word; a size of 0 selects the default.
    extraHeapSize_ = announced_[kSharedRelease] ? announced_[kSharedRelease] : kExtraHeapDefault;
    extraHeapBase_ = arena_.Allocate(extraHeapSize_, kGranule);
    // A part of the region serves the firmware's shared-memory requests; the host's own buffers
    // come from what lies beyond it.
    const uint64_t left = config_.sharedBase + config_.sharedSize - extraHeapBase_ - extraHeapSize_;
    // Relies on the extra heap being the latest arena block, so that what lies beyond it is free.
    // With 0x0800'0000 bytes left, the pool gets 0x0600'0000 and the rest stays for buffers. With
    // an allocatorBase, the pool takes nothing from the arena.
    const uint64_t pool = config_.allocatorSize ? config_.allocatorSize : left / 4 * 3;
    allocator_.Reset(
        config_.allocatorBase ? config_.allocatorBase : arena_.Allocate(pool, kGranule), pool);
    uint64_t logBuffer = 0;
    if (config_.logBufferSize)
        logBuffer = arena_.Allocate(config_.logBufferSize, 64);
    // These lists settle the final argument count, so they come before the boot block is sized. An
    // index past the end widens the array with zeros: index 3 on one argument gives four, with 1
    // and 2 zero.
    for (const auto& [index, words] : config_.bootArgWords) {
        const uint64_t at = arena_.Allocate(4 * words.size(), 16);
        for (size_t i = 0; i < words.size(); i++)
            memory_.Write(at + 4 * i, words[i]);
        if (config_.bootArgs.size() <= index)
            config_.bootArgs.resize(index + 1);
        config_.bootArgs[index] = static_cast<uint32_t>(at);
    }
    const uint64_t blockAddress =
        arena_.Allocate(sizeof(sBootBlock) + 4 * config_.bootArgs.size(), 64);
    sBootBlock block{};
    block.physicalBase = config_.physicalBase;
    block.tableWindow = static_cast<uint32_t>(table);
    block.sharedBase = static_cast<uint32_t>(config_.sharedBase);
    block.sharedSize = static_cast<uint32_t>(config_.sharedSize);
    block.extraHeapBase = static_cast<uint32_t>(extraHeapBase_);
    block.extraHeapSize = static_cast<uint32_t>(extraHeapSize_);
    block.platformId = config_.platformId;
    block.logBuffer = static_cast<uint32_t>(logBuffer);
    block.logBufferSize = config_.logBufferSize;
    block.logSlotSize = config_.logSlotSize;
    block.tableWindowLength = tableBytes;
    block.bootArgCount = static_cast<uint32_t>(config_.bootArgs.size());
    memory_.Write(blockAddress, block);
    for (size_t i = 0; i < config_.bootArgs.size(); i++)
        memory_.Write(blockAddress + sizeof(sBootBlock) + 4 * i, config_.bootArgs[i]);
    // The block's address goes out before the complemented word, so a firmware that waits for that
    // answer finds the address in place. The complement fails the test in SharedWrite and cannot
    // count as a handshake.
    doorbells_.SetShared(kSharedChannel, static_cast<uint32_t>(blockAddress));
    doorbells_.SetShared(kSharedHandshake, ~kHandshakeWord);
}

std::vector<kfxIOPChannelDescriptor> LumenHost::Table() {
    std::vector<kfxIOPChannelDescriptor> table;
    if (!tableBase_)
        return table;
    for (size_t i = 0; i < kChannelCount; i++)
        table.push_back(memory_.Read<kfxIOPChannelDescriptor>(tableBase_ +
                                                              i * sizeof(kfxIOPChannelDescriptor)));
    return table;
}

void LumenHost::SecondHandshake() {
    tableBase_ = doorbells_.Shared(kSharedChannel);
    for (const auto& d : Table()) {
        Channel c{};
        c.name.assign(d.name, strnlen(d.name, sizeof(d.name)));
        c.type = d.type;
        c.manager = d.manager;
        c.count = d.entryCount;
        c.ring = d.ring;
        c.mode = ModeOf(d.type);
        // On rings the host sends on, each entry is first marked as the host's own, with nothing
        // outstanding (-1) and slot 0 free. On the others the host waits at slot 0 and has nothing
        // to hand back yet.
        if (c.mode == 1) {
            for (uint32_t i = 0; i < c.count; i++)
                PutEntry(c, static_cast<int32_t>(i), c.mode, 0, 0);
            c.nextToReceive = -1;
            c.nextToSend = 0;
        } else {
            c.nextToReceive = 0;
            c.nextToSend = -1;
        }
        channels_.push_back(std::move(c));
    }
    // Comes after channels_ is filled, since the firmware's doorbells are looked up there.
    doorbells_.SetShared(kSharedRelease, kHandshakeWord);
    released_ = true;
}

// ---- Entries ------------------------------------------------------------------------------------

kfxIOPMessageEntry LumenHost::EntryAt(const Channel& c, int32_t index) {
    return memory_.Read<kfxIOPMessageEntry>(c.ring + static_cast<uint64_t>(index) * 64);
}

void LumenHost::PutEntry(Channel& c, int32_t index, uint32_t control, uint32_t length,
                         uint32_t flags) {
    const uint64_t at = c.ring + static_cast<uint64_t>(index) * 64;
    // The control word last: it hands the entry over.
    memory_.Write<uint32_t>(at + 4, length);
    memory_.Write<uint32_t>(at + 8, flags);
    memory_.Write<uint32_t>(at, control);
}

LumenHost::Channel& LumenHost::Find(const std::string& name) {
    for (auto& c : channels_)
        if (c.name == name)
            return c;
    throw std::runtime_error("the firmware's table has no channel " + name);
}

// Puts an entry into the next free slot, passes it to the firmware and rings. Returns false on a
// full ring, where nextToSend is -1. With 4 slots and no answers, the fourth send wraps nextToSend
// from 3 to 0, meets nextToReceive there and becomes -1.
bool LumenHost::SendTwoWay(Channel& c, Entry entry) {
    if (c.nextToSend == -1)
        return false;
    // The low two bits of the control word are kept for ownership, so the address must leave them
    // clear.
    if (entry.address & 3)
        throw std::runtime_error("entry addresses are 4-byte aligned");
    PutEntry(c, c.nextToSend, ((c.mode ^ 1) & 3) | entry.address, entry.length, entry.flags);
    if (c.nextToReceive == -1)
        c.nextToReceive = c.nextToSend;
    c.nextToSend = (c.nextToSend + 1) % static_cast<int32_t>(c.count);
    if (c.nextToSend == c.nextToReceive)
        c.nextToSend = -1;
    doorbells_.RingFirmware(c.manager);
    return true;
}

// The mirror of SendTwoWay: takes the oldest outstanding entry if its owner bit shows that it is
// the host's turn; otherwise the ring and *entry stay untouched. Each entry taken frees its slot
// for sending. When nextToReceive catches up with nextToSend, nothing is outstanding and it
// becomes -1.
bool LumenHost::ReceiveTwoWay(Channel& c, Entry* entry) {
    if (c.nextToReceive == -1)
        return false;
    const kfxIOPMessageEntry e = EntryAt(c, c.nextToReceive);
    if ((e.control & kOwner) != (c.mode & kOwner))
        return false;
    *entry = {e.control & kEntryAddressMask, e.length, e.flags};
    if (c.nextToSend == -1)
        c.nextToSend = c.nextToReceive;
    c.nextToReceive = (c.nextToReceive + 1) % static_cast<int32_t>(c.count);
    if (c.nextToReceive == c.nextToSend)
        c.nextToReceive = -1;
    return true;
}

void LumenHost::DrainTerminal(Channel& c) {
    for (;;) {
        const kfxIOPMessageEntry e = EntryAt(c, c.nextToReceive);
        if ((e.control & kOwner) != 0)
            return;  // still the firmware's
        const uint32_t address = e.control & kEntryAddressMask;
        std::string text;
        if (e.length) {
            const auto bytes = memory_.Bytes(address, e.length);
            text.assign(reinterpret_cast<const char*>(bytes.data()),
                        strnlen(reinterpret_cast<const char*>(bytes.data()), e.length));
        }
        // Appended before the move below empties text.
        terminalText_ += text;
        terminal_.push_back({e.flags, std::move(text)});
        // Hands the slot back only after the text is copied, as the firmware may then reuse it.
        memory_.Write<uint32_t>(c.ring + static_cast<uint64_t>(c.nextToReceive) * 64, 1);
        c.nextToReceive = (c.nextToReceive + 1) % static_cast<int32_t>(c.count);
    }
}

uint32_t LumenHost::SharedAllocate(uint32_t length, uint32_t flags) {
    const SharedAllocator::Block named = SharedAllocator::DecodeFlags(flags);
    return static_cast<uint32_t>(allocator_.Allocate(length, named.tag, named.cacheMode));
}

void LumenHost::SharedFree(uint32_t address) {
    if (!allocator_.Free(address))
        throw std::runtime_error("the firmware released shared memory it did not have");
}

void LumenHost::AddRemappable(uint32_t identifier, uint64_t address, uint32_t length) {
    remappable_[identifier] = {address, length};
}

// One ring carries three kinds of request. A nonzero address releases that block; address 0 with a
// length allocates; both 0 asks to remap the block whose identifier or handle is in the flags. A
// request that cannot be met is answered with address 0.
void LumenHost::ServeShared(Channel& c) {
    Entry request{};
    while (ReceiveTwoWay(c, &request)) {
        sharedRequests_.push_back({request.address, request.length, request.flags});
        Entry answer{0, 0, 0};
        if (request.address != 0) {
            // Remapped memory is known by its identifier and given back by its address.
            bool remapped = remappable_.count(request.address) != 0;
            for (const auto& [identifier, block] : remappable_)
                remapped = remapped || block.first == request.address;
            // The other coprocessor's block stays its own: only the mapping ends.
            if (const auto mapping = remappedElsewhere_.find(request.address);
                mapping != remappedElsewhere_.end()) {
                // Erasing by iterator drops one mapping only; a block remapped twice has to be
                // given back twice.
                remappedElsewhere_.erase(mapping);
                remapped = true;
            }
            if (!remapped)
                SharedFree(request.address);
            answer.address = request.address;
        } else if (request.length != 0) {
            answer.address = SharedAllocate(request.length, request.flags);
            answer.flags = answer.address ? answer.address / kGranule : 0;  // the handle
        } else {
            // Identifiers registered here are tried before handles of the other coprocessor.
            auto found = remappable_.find(request.flags);
            if (found != remappable_.end()) {
                answer.address = static_cast<uint32_t>(found->second.first);
                answer.length = found->second.second;
            } else if (sharedElsewhere) {
                if (const auto block = sharedElsewhere(request.flags)) {
                    answer.address = static_cast<uint32_t>(block->address);
                    answer.length = block->length;
                    remappedElsewhere_.insert(block->address);
                }
            }
        }
        SendTwoWay(c, answer);
    }
}

void LumenHost::AnswerAll(Channel& c) {
    Entry entry{};
    while (ReceiveTwoWay(c, &entry)) {
        c.taken.push_back(entry);
        if (onReceived)
            onReceived(c.name, entry);
        // The host has read the entry and hands it back with the same buffer, answered in place
        // where it serves the request.
        const uint32_t answered =
            backChannel_ && c.name == "IO_T2H"
                ? backChannel_->Serve(entry.address, entry.length, entry.flags)
                : 0;
        SendTwoWay(c, {entry.address, answered, 0x80000000});
    }
    // The count is relative to nextToReceive, which may have moved, so the next hold starts
    // counting afresh.
    c.seen = 0;
}

// Reports entries without taking them: neither the ring nor nextToReceive changes. The seen count
// keeps the place between doorbells, so nothing is shown twice in one hold; with 8 slots,
// nextToReceive 6 and seen 3, the next look is at slot 1.
void LumenHost::ShowHeld(Channel& c) {
    if (c.nextToReceive == -1)
        return;
    for (; c.seen < c.count; c.seen++) {
        const int32_t at =
            static_cast<int32_t>((static_cast<uint32_t>(c.nextToReceive) + c.seen) % c.count);
        const kfxIOPMessageEntry e = EntryAt(c, at);
        if ((e.control & kOwner) != (c.mode & kOwner))
            return;
        if (onHeldWritten)
            onHeldWritten(c.name, {e.control & kEntryAddressMask, e.length, e.flags});
    }
}

void LumenHost::FirmwareDoorbell(unsigned manager) {
    for (auto& c : channels_) {
        if (c.manager != manager)
            continue;
        if (c.type == kChannelOneWay) {
            DrainTerminal(c);
        } else if (c.type == kChannelHostToTarget) {
            Entry answer{};
            while (ReceiveTwoWay(c, &answer)) {
                c.taken.push_back(answer);
                if (onAnswered)
                    onAnswered(c.name, answer);
            }
        } else if (c.name == "SHAREDMALLOC") {
            ServeShared(c);
        } else if (!c.held) {
            AnswerAll(c);
        } else {
            ShowHeld(c);
        }
    }
}

void LumenHost::Hold(const std::string& channel, bool held) {
    Channel& c = Find(channel);
    c.held = held;
    // Messages already in the ring are taken now, without waiting for another doorbell. The kinds
    // left out are served whether held or not.
    if (!held && c.type != kChannelOneWay && c.type != kChannelHostToTarget &&
        c.name != "SHAREDMALLOC")
        AnswerAll(c);
}

// ---- What tests use -----------------------------------------------------------------------------

uint32_t LumenHost::Send(const std::string& channel, std::span<const uint8_t> bytes,
                         uint32_t flags) {
    // An empty message still gets 4 bytes and thus an address to send. The 64-byte alignment keeps
    // the low address bits clear, as SendTwoWay demands.
    const uint64_t address = arena_.Allocate(bytes.size() ? bytes.size() : 4, 64);
    if (!bytes.empty())
        std::memcpy(memory_.Bytes(address, bytes.size()).data(), bytes.data(), bytes.size());
    if (!SendEntry(channel,
                   {static_cast<uint32_t>(address), static_cast<uint32_t>(bytes.size()), flags}))
        return 0;
    return static_cast<uint32_t>(address);
}

bool LumenHost::SendEntry(const std::string& channel, Entry entry) {
    Channel& c = Find(channel);
    if (c.mode != 1)
        throw std::runtime_error(channel + " is not a channel that the host sends on");
    return SendTwoWay(c, entry);
}

std::deque<LumenHost::Entry>& LumenHost::answers(const std::string& channel) {
    return Find(channel).taken;
}

std::deque<LumenHost::Entry>& LumenHost::received(const std::string& channel) {
    return Find(channel).taken;
}

std::vector<uint8_t> LumenHost::Copy(uint32_t address, uint32_t length) {
    const auto bytes = memory_.Bytes(address, length);
    return {bytes.begin(), bytes.end()};
}

void LumenHost::Fill(uint32_t address, uint32_t length, uint8_t value) {
    const auto bytes = memory_.Bytes(address, length);
    std::fill(bytes.begin(), bytes.end(), value);
}

void LumenHost::RequestCoreDump() {
    // The word is in place before the ring, so the firmware finds it when the doorbell arrives.
    doorbells_.SetShared(kSharedStatus, kHandshakeWord);
    doorbells_.RingFirmware(0);
}

}  // namespace sim::host
