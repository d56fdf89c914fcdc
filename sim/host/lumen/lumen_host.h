#pragma once

// The host's side of Lumen: the boot handshake through the shared registers, the seven host
// channels (log text on TERMINAL, commands on IO and DEBUG, buffers on BUF_H2T and BUF_T2H,
// shared-memory requests on SHAREDMALLOC, the firmware's own messages on IO_T2H), the memory it
// gives the firmware, and its files. It runs inside the firmware's register accesses and
// doorbells, as the host's driver runs in its interrupt handlers.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kfx/abi/channels.h"
#include "sim/core/bus.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/back_channel.h"
#include "sim/host/lumen/shared_allocator.h"
#include "sim/host/shared_memory.h"

namespace sim::host {

// The doorbells and shared registers through which the host's side reaches a coprocessor that
// runs the framework: rings towards the firmware, the shared registers, and the firmware's rings
// and register writes towards the host.
class HostDoorbells {
public:
    virtual ~HostDoorbells() = default;
    virtual void RingFirmware(unsigned doorbell) = 0;
    virtual uint32_t Shared(unsigned index) const = 0;
    virtual void SetShared(unsigned index, uint32_t value) = 0;
    virtual void Connect(std::function<void(unsigned doorbell)> onFirmwareDoorbell,
                         std::function<void(unsigned index, uint32_t value)> onSharedWrite) = 0;
};

class LumenHost {
public:
    struct Config {
        uint64_t sharedBase;  // the memory the host gives the firmware
        uint64_t sharedSize;
        uint32_t physicalBase = 0;  // where the image lies
        uint32_t platformId = 0x352;
        std::vector<uint32_t> bootArgs;
        // Boot arguments that point at words of the host's: the host places each list in the
        // shared memory and gives its address as the argument of that index.
        std::map<size_t, std::vector<uint32_t>> bootArgWords;
        uint32_t logBufferSize = 0;  // 0: no shared log buffer
        uint32_t logSlotSize = 128;
        // The part of the region that serves the firmware's shared-memory requests; 0: all that
        // the host's own buffers leave, less a quarter kept for them.
        uint64_t allocatorSize = 0;
        // Where that part lies when it is memory of the host's that another coprocessor sees too
        // (allocatorSize bytes there, in this firmware's view); 0: inside the region.
        uint64_t allocatorBase = 0;
    };

    // One entry that came back or arrived on a channel.
    struct Entry {
        uint32_t address;
        uint32_t length;
        uint32_t flags;
    };
    struct TerminalLine {
        uint32_t kind;  // 0 print, 1 debug, 2 error, 3 assertion, 4 log
        std::string text;
    };

    LumenHost(Bus& view, lumen::DoorbellBlock& doorbells, Config config);
    // The same host on another coprocessor's doorbells.
    LumenHost(Bus& view, HostDoorbells& doorbells, Config config);

    // ---- Boot handshake ---------------------------------------------------------------------
    bool released() const { return released_; }
    // Shared registers 0 to 4 as the firmware announced itself.
    const std::array<uint32_t, 5>& announced() const { return announced_; }
    uint32_t tableBase() const { return tableBase_; }
    std::vector<kfxIOPChannelDescriptor> Table();
    uint64_t extraHeapBase() const { return extraHeapBase_; }
    uint64_t extraHeapSize() const { return extraHeapSize_; }

    // ---- Channels ---------------------------------------------------------------------------
    // Sends `bytes` (copied into memory of the host's) on a host-to-target channel; the
    // address of the copy, or 0 when the ring is full.
    uint32_t Send(const std::string& channel, std::span<const uint8_t> bytes, uint32_t flags);
    // Sends an entry as it stands (address, length, flags), without copying.
    bool SendEntry(const std::string& channel, Entry entry);
    // The answers that came back on a host-to-target channel, oldest first.
    std::deque<Entry>& answers(const std::string& channel);
    // A host that stops taking the firmware's messages on `channel`, leaving them in its ring;
    // once it goes on, it takes what waits there.
    void Hold(const std::string& channel, bool held);
    // What the firmware sent on a target-to-host channel that the host has taken.
    std::deque<Entry>& received(const std::string& channel);
    // Called for each message of a target-to-host channel while its buffer is still the host's,
    // before the host hands it back.
    std::function<void(const std::string& channel, const Entry& entry)> onReceived;
    // An entry that the firmware wrote on a channel the host holds: seen once, in ring order,
    // before the host takes it (and calls `onReceived`) when the hold ends.
    std::function<void(const std::string& channel, const Entry& entry)> onHeldWritten;
    // An entry that the firmware handed back on a host-to-target channel: it has taken what the
    // host sent in it.
    std::function<void(const std::string& channel, const Entry& entry)> onAnswered;
    std::vector<uint8_t> Copy(uint32_t address, uint32_t length);
    // Sets `length` bytes from `address` to `value`.
    void Fill(uint32_t address, uint32_t length, uint8_t value);
    template <typename T>
    T Read(uint64_t address) {
        return memory_.Read<T>(address);
    }
    template <typename T>
    void Write(uint64_t address, const T& value) {
        memory_.Write(address, value);
    }

    const std::vector<TerminalLine>& terminal() const { return terminal_; }
    // Every line so far, joined. Kept as the lines arrive, since cases poll it each step.
    const std::string& TerminalText() const { return terminalText_; }

    // ---- Shared memory and files ------------------------------------------------------------
    struct Allocation {
        uint32_t address;
        uint32_t length;
        uint32_t flags;
    };
    // Every SHAREDMALLOC request in order: (address, length, flag word) as the firmware sent it.
    const std::vector<Allocation>& sharedRequests() const { return sharedRequests_; }
    size_t outstandingAllocations() const { return allocator_.outstanding(); }
    // The firmware's blocks, by address, with their tags; failures can be asked of it.
    SharedAllocator& allocator() { return allocator_; }
    // Memory that the firmware may remap by identifier.
    void AddRemappable(uint32_t identifier, uint64_t address, uint32_t length);
    // Shared memory that the host gave another coprocessor, which this firmware may remap by the
    // handle the other was given: its address in this firmware's view and its length, or nothing.
    struct Remappable {
        uint64_t address;
        uint32_t length;
    };
    std::function<std::optional<Remappable>(uint32_t handle)> sharedElsewhere;
    // Host memory for buffers and commands; never given back.
    uint64_t Allocate(uint64_t size, uint64_t alignment = 64);
    // Host files, by name, for the firmware's file requests.
    std::map<std::string, std::vector<uint8_t>> files;

    // What the camera firmware started on IO_T2H, served as its host answers it; null on another
    // coprocessor's doorbells, whose firmware speaks its own back channel.
    LumenBackChannel* backChannel() { return backChannel_.get(); }

    // ---- Core dump --------------------------------------------------------------------------
    // Asks for a core dump: the handshake word into shared register 5, doorbell 0.
    void RequestCoreDump();

private:
    struct Channel {
        std::string name;
        uint32_t type;  // the firmware's view
        uint32_t manager;
        uint32_t count;
        uint32_t ring;
        uint32_t mode;  // the host's entry mode: 1 initiator, 0 responder
        int32_t nextToReceive;
        int32_t nextToSend;
        std::deque<Entry> taken;
        bool held = false;
        uint32_t seen = 0;  // entries from nextToReceive on that a hold has shown
    };

    void SharedWrite(unsigned index, uint32_t value);
    void FirstHandshake();
    void SecondHandshake();
    void FirmwareDoorbell(unsigned manager);
    Channel& Find(const std::string& name);
    kfxIOPMessageEntry EntryAt(const Channel& c, int32_t index);
    void PutEntry(Channel& c, int32_t index, uint32_t control, uint32_t length, uint32_t flags);
    bool ReceiveTwoWay(Channel& c, Entry* entry);
    bool SendTwoWay(Channel& c, Entry entry);
    void DrainTerminal(Channel& c);
    void ServeShared(Channel& c);
    void AnswerAll(Channel& c);
    void ShowHeld(Channel& c);
    uint32_t SharedAllocate(uint32_t length, uint32_t flags);
    void SharedFree(uint32_t address);

    std::unique_ptr<HostDoorbells> ownDoorbells_;
    SharedMemory memory_;
    HostDoorbells& doorbells_;
    Config config_;
    Arena arena_;
    std::array<uint32_t, 5> announced_{};
    int handshakes_ = 0;
    bool released_ = false;
    uint32_t tableBase_ = 0;
    uint64_t extraHeapBase_ = 0;
    uint64_t extraHeapSize_ = 0;
    SharedAllocator allocator_;
    std::map<uint32_t, std::pair<uint64_t, uint32_t>> remappable_;
    // Addresses of the other coprocessor's blocks that this firmware has remapped, once for
    // each mapping.
    std::multiset<uint64_t> remappedElsewhere_;
    std::vector<Channel> channels_;
    std::vector<TerminalLine> terminal_;
    std::string terminalText_;
    std::vector<Allocation> sharedRequests_;
    std::unique_ptr<LumenBackChannel> backChannel_;
};

}  // namespace sim::host
