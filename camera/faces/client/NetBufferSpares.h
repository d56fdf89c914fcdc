#pragma once

// Spare sets of the buffers that a frame context's calls reach on the accelerator. A context
// taken back while its calls are still out goes on with a spare set, and its own set is kept
// aside, named by the calls' context index and tag, until every one of those calls is answered
// or the link goes down: a call carried out late then reads and writes buffers that no later
// frame was given. With every spare set aside, the set whose calls went out first, the likeliest
// lost, is given up to the next take-back: calls that are lost are never answered, and keeping
// their sets would stop every frame's networks for good.
//
// The owner serialises the calls; the sets' buffers come from the owner's allocation through
// Slot().

#include <array>
#include <cstddef>
#include <cstdint>

template <size_t Buffers, size_t Sets>
class NetBufferSpares {
public:
    // A context's buffer fields, in the order of the sets' buffers.
    using Fields = std::array<uint8_t**, Buffers>;

    // Where the allocator puts buffer `buffer` of spare set `set`.
    uint8_t** Slot(size_t set, size_t buffer) { return &m_sets[set].buffers[buffer]; }

    // The context's buffers go aside for its calls `pending` (a bit per program), sent at
    // `sent`, replaced by a spare set's. True when every set was aside and the one whose calls
    // went out first was given up for it; `gaveUp` is then that set's frame.
    bool Park(const Fields& context, uint32_t index, uint16_t tag, uint32_t frame, uint32_t pending,
              uint64_t sent, uint32_t& gaveUp) {
        Set* set = nullptr;
        for (Set& s : m_sets)
            if (!set || (set->pending && (!s.pending || s.sent < set->sent)))
                set = &s;
        const bool given = set->pending != 0;
        if (given)
            gaveUp = set->frame;
        for (size_t k = 0; k < Buffers; k++) {
            uint8_t* const kept = *context[k];
            *context[k] = set->buffers[k];
            set->buffers[k] = kept;
        }
        set->index = index;
        set->tag = tag;
        set->frame = frame;
        set->sent = sent;
        set->pending = pending;
        return given;
    }

    // A reply of `program` to context `index` with `tag`. True when it was a call of a set kept
    // aside; `freed` says whether it was that set's last, the set then a spare again, and
    // `frame` is the set's frame.
    bool Answer(uint32_t index, uint16_t tag, uint32_t program, bool& freed, uint32_t& frame) {
        const uint32_t bit = program < 32 ? 1u << program : 0;
        for (Set& s : m_sets) {
            if (!(s.pending & bit) || s.index != index || s.tag != tag)
                continue;
            s.pending &= ~bit;
            freed = s.pending == 0;
            frame = s.frame;
            return true;
        }
        return false;
    }

    // No answer can come: every set is a spare again.
    void FreeAll() {
        for (Set& s : m_sets)
            s.pending = 0;
    }

    // The buffers are gone with their allocation: no set has any, none is aside.
    void Forget() {
        for (Set& s : m_sets) {
            s.buffers.fill(nullptr);
            s.pending = 0;
        }
    }

    size_t Parked() const {
        size_t n = 0;
        for (const Set& s : m_sets)
            n += s.pending != 0;
        return n;
    }

private:
    struct Set {
        std::array<uint8_t*, Buffers> buffers{};
        uint32_t pending = 0;  // the programs whose answers the set waits for
        uint64_t sent = 0;
        uint32_t index = 0;
        uint32_t frame = 0;
        uint16_t tag = 0;
    };
    Set m_sets[Sets]{};
};
