#pragma once

// A section of a program as the firmware reads it: bytes of host memory that the host described
// by address and size. Every read is checked against the size, so that no value the host wrote
// can take a read outside the section; the host may still change the bytes at any time, so a
// caller copies a value out before it checks and uses it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "neural/abi/program.h"

class SectionView {
public:
    SectionView() = default;
    SectionView(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
    // The section that a descriptor names; empty when it has no address or no size. The caller
    // has checked that it lies in the shared window.
    static SectionView Of(const sCZneBufferDescriptor& descriptor);
    static SectionView OfRange(uint32_t address, uint32_t size);

    uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0 || !m_data; }
    const uint8_t* data() const { return m_data; }
    bool Contains(uint64_t offset, uint64_t bytes) const {
        return m_data && offset <= m_size && bytes <= m_size - offset;
    }

    // False, and *out zeroed, when the value does not lie inside.
    template <typename T>
    bool Read(uint64_t offset, T* out) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!Contains(offset, sizeof(T))) {
            std::memset(static_cast<void*>(out), 0, sizeof(T));
            return false;
        }
        std::memcpy(static_cast<void*>(out), m_data + offset, sizeof(T));
        return true;
    }
    template <typename T>
    T Get(uint64_t offset) const {
        T value;
        Read(offset, &value);
        return value;
    }
    uint32_t Word(uint64_t offset) const { return Get<uint32_t>(offset); }

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};
