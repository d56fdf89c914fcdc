#pragma once

// The detector's working memory: a bump allocator over section F of the configuration image,
// open only while a detector is being built. Requests are rounded up to 16 bytes; one that does
// not fit gets null, and the build that asked fails.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class TriggerArena {
public:
    void Open(std::span<uint8_t> memory) {
        std::memset(memory.data(), 0, memory.size());
        mMemory = memory;
        mUsed = 0;
        mOpen = true;
    }
    void Close() { mOpen = false; }
    bool IsOpen() const { return mOpen; }
    size_t Used() const { return mUsed; }

    void* Allocate(size_t bytes) {
        // Section F may start anywhere; the first request is aligned inside it.
        const uintptr_t base = reinterpret_cast<uintptr_t>(mMemory.data());
        const size_t skew = (16 - base % 16) % 16;
        const size_t rounded = (bytes + 15) & ~size_t{15};
        if (!mOpen || rounded < bytes || skew + mUsed > mMemory.size() ||
            mMemory.size() - skew - mUsed < rounded)
            return nullptr;
        void* block = mMemory.data() + skew + mUsed;
        mUsed += rounded;
        return block;
    }
    template <typename T>
    T* AllocateArray(size_t count) {
        if (count > SIZE_MAX / sizeof(T))
            return nullptr;
        return static_cast<T*>(Allocate(count * sizeof(T)));
    }

private:
    std::span<uint8_t> mMemory;
    size_t mUsed = 0;
    bool mOpen = false;
};
