#pragma once

// The capture filter's queued commands: those that change the exposure, the configuration or the
// streaming state. Each is copied into an entry of a fixed pool and run at once when its
// execute-now byte is set, or held until the next trigger (id 0), which runs every held command
// in arrival order. The owner gives one table of handlers; a command without a row is refused.
// Both capture generations use it.
//
// An owner may also have the commands to run wait, in order, while a frame is being captured
// (`QueuedCommandWaits`): they run when the owner calls `RunWaiting`. Their senders are answered
// at once, as a held command's are; a deferred command's sender waits for its handler as ever.
// A held command the owner cannot take yet (`QueuedCommandStaysHeld`) stays held through a
// trigger, for a later one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "camera/capture/capture_commands.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

template <typename Owner>
class CICCmdQueue {
public:
    static constexpr size_t kEntries = 12;
    static constexpr size_t kQueueDepth = 8;
    static constexpr size_t kArgBytes = 160;

    // A handler gets the id and the copy of the argument block.
    using Handler = int (Owner::*)(int32_t id, std::span<const uint8_t> args);
    struct sHandlerRow {
        int32_t id;
        Handler handler;
        // The sender stays blocked until the handler acknowledges: the owner's DeferRequest runs
        // with the command's entry when the command is taken, and QueuedEntryRunning names the
        // entry before each handler runs.
        bool deferred = false;
    };

    CICCmdQueue(Owner& owner, std::span<const sHandlerRow> handlers)
        : m_owner(owner), m_handlers(handlers) {
        for (size_t i = 0; i < kEntries; i++)
            m_free[i] = static_cast<uint8_t>(i);
        m_freeCount = kEntries;
    }

    // The handler's status when the command ran at once, 0 when it is held; -1 when it is refused:
    // an id without a handler, a block shorter than the command's frame or longer than an entry, no
    // free entry, or a full queue. A refused command has run nothing and holds nothing.
    int Process(int32_t id, const void* args, size_t size) {
        const sHandlerRow* row = Find(id);
        if (id != kICCmdTrigger && !row) {
            sICCmdArgs head{};
            if (args && size >= sizeof(head))
                std::memcpy(&head, args, sizeof(head));
            if (m_owner.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown command - ch %zu id %zu",
                               static_cast<size_t>(head.channel), static_cast<size_t>(id));
            return -1;
        }
        const sICCmdRow* frame = ICCmdRowFind(id);
        if (size > kArgBytes || (frame && size < frame->ArgBytes()) ||
            (id != kICCmdTrigger && size < sizeof(sICCmdArgs)))
            return Refuse("Command id %d: argument block of %zu bytes refused\n", id, size);
        if (id == kICCmdTrigger) {
            // What the run queue has no room for stays held for the next trigger, as does what
            // the owner cannot take at this one (`QueuedCommandStaysHeld`); the rest keep their
            // order.
            bool noRoom = false;
            for (size_t n = m_pending.count; n > 0; n--) {
                const uint8_t index = m_pending.Pop();
                if (m_owner.QueuedCommandStaysHeld(m_entries[index].id)) {
                    m_pending.Push(index);
                } else if (m_immediate.count < kQueueDepth) {
                    m_immediate.Push(index);
                } else {
                    m_pending.Push(index);
                    noRoom = true;
                }
            }
            // The sender hears that some stayed held; those moved run now all the same, rather
            // than wait in the run queue for a trigger that may not come.
            const int moved = noRoom ? -1 : 0;
            if (!m_owner.QueuedCommandWaits(id))
                EventExeCmd(kNoEntry);
            return moved;
        }
        if (m_freeCount == 0)
            return Refuse("Error, no messages, dropping this command id=%d \n", id);
        const uint8_t index = m_free[--m_freeCount];
        sEntry& entry = m_entries[index];
        entry.id = id;
        entry.size = size;
        entry.row = row;
        std::memcpy(entry.args, args, size);
        if (RunsAlone(index)) {
            // Others wait for the owner to run them: this one runs now, alone, and needs no place
            // among them, even when the run queue is full.
            entry.onRunQueue = true;
            if (row->deferred || m_owner.QueuedCommandDeferred(id))
                m_owner.DeferRequest(index);
            return RunEntry(index);
        }
        if (EventQueueCmd(index) != 0) {
            // No queue took it: the entry goes back to the pool.
            m_free[m_freeCount++] = index;
            return Refuse("Command id %d dropped: %zu commands held\n", id, size_t{kQueueDepth});
        }
        if (row->deferred || m_owner.QueuedCommandDeferred(id))
            m_owner.DeferRequest(index);
        // A held command waits for the trigger, and one the owner lets wait for the run; one that
        // finds no room among those waiting was refused above, and its sender told so.
        if (!entry.onRunQueue || m_owner.QueuedCommandWaits(id))
            return 0;
        return EventExeCmd(index);
    }

    // Runs the commands waiting to run, oldest first; how many ran.
    size_t RunWaiting() {
        const size_t waiting = m_immediate.count;
        EventExeCmd(kNoEntry);
        return waiting;
    }

    size_t Held() const { return m_pending.count; }
    size_t Waiting() const { return m_immediate.count; }
    size_t FreeEntries() const { return m_freeCount; }

    // Drops every held command.
    void Flush() {
        while (m_pending.count)
            m_free[m_freeCount++] = m_pending.Pop();
    }

private:
    struct sEntry {
        int32_t id;
        size_t size;
        const sHandlerRow* row;
        bool onRunQueue;
        uint8_t args[kArgBytes];
    };
    struct Queue {
        std::array<uint8_t, kQueueDepth> slot{};
        size_t head = 0;
        size_t count = 0;
        void Push(uint8_t index) {
            slot[(head + count) % kQueueDepth] = index;
            count++;
        }
        uint8_t Pop() {
            const uint8_t index = slot[head];
            head = (head + 1) % kQueueDepth;
            count--;
            return index;
        }
    };

    const sHandlerRow* Find(int32_t id) const {
        for (const auto& row : m_handlers)
            if (row.id == id)
                return &row;
        return nullptr;
    }

    template <typename... Args>
    int Refuse(const char* format, Args... args) {
        CLogger::Print(format, args...);
        return -1;
    }

    // Whether entry `index` is to run now while commands wait for the owner to run them: it does
    // not wait itself, so it runs ahead of them without joining their queue.
    bool RunsAlone(uint8_t index) const {
        sICCmdArgs head;
        std::memcpy(&head, m_entries[index].args, sizeof(head));
        return head.executeNow != 0 && m_immediate.count != 0 &&
               !m_owner.QueuedCommandWaits(m_entries[index].id);
    }

    // Puts entry `index` into the immediate queue when its execute-now byte is set, else into the
    // pending one; non-zero when that queue is full.
    int EventQueueCmd(uint8_t index) {
        sICCmdArgs head;
        std::memcpy(&head, m_entries[index].args, sizeof(head));
        Queue& queue = head.executeNow ? m_immediate : m_pending;
        if (queue.count == kQueueDepth)
            return 1;
        queue.Push(index);
        m_entries[index].onRunQueue = head.executeNow != 0;
        return 0;
    }

    // Runs the immediate queue in order, giving each entry back to the pool. The status of entry
    // `own`, the command being processed, is its sender's answer; 0 while it is held.
    int EventExeCmd(uint8_t own) {
        int status = 0;
        while (m_immediate.count) {
            const uint8_t index = m_immediate.Pop();
            const int result = RunEntry(index);
            if (index == own)
                status = result;
        }
        return status;
    }

    // Runs entry `index`, already off its queue, and gives it back to the pool.
    int RunEntry(uint8_t index) {
        sEntry& entry = m_entries[index];
        m_owner.QueuedEntryRunning(index);
        const int result = (m_owner.*(entry.row->handler))(
            entry.id, std::span<const uint8_t>(entry.args, entry.size));
        m_owner.QueuedEntryRunning(kEntries);
        m_free[m_freeCount++] = index;
        return result;
    }
    static constexpr uint8_t kNoEntry = 0xFF;

    Owner& m_owner;
    std::span<const sHandlerRow> m_handlers;
    std::array<sEntry, kEntries> m_entries{};
    std::array<uint8_t, kEntries> m_free{};
    size_t m_freeCount = 0;
    Queue m_immediate;
    Queue m_pending;
};
