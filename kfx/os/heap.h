#pragma once

// The framework heap: one general-purpose heap of the firmware, over the memory that start-up
// gives it. Objects of the framework and of the camera code come from here (CHeapAllocated,
// HeapArray); on the build machine the process's own allocator is left alone.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

extern "C" {
// Makes [base, base + size) the framework heap's only region; 0.
int _kfxHeapInit(void* base, size_t size);
// Appends a further region; blocks of different regions never merge. 0.
int _kfxHeapAddExtra(void* base, size_t size);
size_t _kfxHeapfree();
size_t _kfxHeapAllocated();
size_t _kfxHeapBlocks();
void* _kfxMalloc(size_t size);
void _kfxFree(void* pointer);
// count x size zeroed bytes, or null.
void* _kfxCalloc(size_t count, size_t size);
// An allocation whose address is a multiple of `alignment` (a power of two), freed by
// _kfxAlignedFree. A _kfxMalloc block is aligned to a cache line on Lumen's kernel but only to
// 8 bytes on the kit.
void* _kfxAlignedAlloc(size_t size, size_t alignment);
void _kfxAlignedFree(void* pointer);
// A block for an object, aligned as `operator new` promises (__STDCPP_DEFAULT_NEW_ALIGNMENT__),
// freed by _kfxFree.
void* _kfxObjectAlloc(size_t size);
}

// A base for classes whose objects live on the framework heap. A failed allocation gives null.
class CHeapAllocated {
public:
    static void* operator new(size_t size) noexcept { return _kfxObjectAlloc(size); }
    static void* operator new[](size_t size) noexcept { return _kfxObjectAlloc(size); }
    static void operator delete(void* pointer) noexcept { _kfxFree(pointer); }
    static void operator delete[](void* pointer) noexcept { _kfxFree(pointer); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    // A class aligned beyond the default (a member declared `alignas(64)`, say) gets its
    // alignment.
    static void* operator new(size_t size, std::align_val_t alignment) noexcept {
        return _kfxAlignedAlloc(size, static_cast<size_t>(alignment));
    }
    static void operator delete(void* pointer, std::align_val_t) noexcept {
        _kfxAlignedFree(pointer);
    }
};

// A fixed-length array on the framework heap, value-initialised. Empty when the allocation failed
// (check `empty()` after asking for a non-zero length).
template <typename T>
class HeapArray {
public:
    HeapArray() = default;
    explicit HeapArray(size_t count) {
        if (count == 0)
            return;
        static_assert(alignof(T) <= 64, "heap blocks are aligned to a cache line");
        if (count > SIZE_MAX / sizeof(T))
            return;
        void* memory = _kfxMalloc(count * sizeof(T));
        if (!memory)
            return;
        m_data = static_cast<T*>(memory);
        m_count = count;
        for (size_t i = 0; i < count; i++)
            new (&m_data[i]) T();
    }
    ~HeapArray() { Reset(); }
    HeapArray(HeapArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_count(std::exchange(other.m_count, 0)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            Reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;

    void Reset() {
        for (size_t i = m_count; i > 0; i--)
            m_data[i - 1].~T();
        _kfxFree(m_data);
        m_data = nullptr;
        m_count = 0;
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }
    std::span<T> span() { return {m_data, m_count}; }
    std::span<const T> span() const { return {m_data, m_count}; }

private:
    T* m_data = nullptr;
    size_t m_count = 0;
};
