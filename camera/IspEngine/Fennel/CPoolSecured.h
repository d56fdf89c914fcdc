#pragma once

// A pool of fixed entries carved from one zeroed allocation, from which the engine hands out
// request indices, connections and register slots. Get and Return are each one indivisible step,
// so that several tasks may share a pool. A pool of 4-byte entries with alignment 1 serves as a
// pool of indices: IndexOf gives an entry's number.

#include <cstddef>
#include <cstdint>

#include "kfx/core/containers.h"

class CPoolSecured : public CFifo {
public:
    CPoolSecured(size_t count, size_t entrySize, size_t alignment);
    ~CPoolSecured() override;

    // An entry, or null when all are out.
    void* Get();
    void Return(void* entry);

    size_t IndexOf(const void* entry) const;
    void* EntryAt(size_t index) const;
    size_t Out() const { return m_out; }
    size_t Stride() const { return m_stride; }

private:
    uint8_t* m_memory = nullptr;
    uint8_t* m_first = nullptr;
    size_t m_stride;
    size_t m_count;
    size_t m_out = 0;
};
