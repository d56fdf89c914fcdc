#pragma once

// A firmware thread on the build machine: a stack of its own and a saved set of registers, made
// and switched by Boost.Context, and announced to AddressSanitizer as a fibre so that it follows
// the switches. Stacks are larger than on the processor: sanitized, unoptimised code needs more.

#include <cstddef>

namespace platform::native {

class Fibre {
public:
    using Entry = void (*)(void* argument);

    static constexpr size_t kMinimumStack = 256 * 1024;
    // The stack to give a thread that has `firmwareBytes` on the processor.
    static constexpr size_t StackFor(size_t firmwareBytes) {
        return firmwareBytes * 8 > kMinimumStack ? firmwareBytes * 8 : kMinimumStack;
    }

    // A fibre that will run `entry(argument)` on a fresh stack, with a guard page below it, once
    // something switches to it. When `entry` returns, the fibre ends and control goes to the
    // fibre that first switched to it.
    Fibre(Entry entry, void* argument, size_t stackBytes = kMinimumStack);
    // Frees the stack. The fibre must not be the running one; one that never ended is abandoned.
    ~Fibre();
    Fibre(const Fibre&) = delete;
    Fibre& operator=(const Fibre&) = delete;

    // Suspends the running fibre and runs this one until something switches back.
    void SwitchTo();

    // The running fibre; the thread's own stack counts as one.
    static Fibre& Current();

    bool finished() const { return finished_; }

private:
    struct Adopt {};
    explicit Fibre(Adopt);
    friend struct FibreSwitch;

    Entry entry_ = nullptr;
    void* argument_ = nullptr;
    void* mapping_ = nullptr;  // Guard page and stack, or null for the thread's own stack.
    size_t mappingBytes_ = 0;
    void* context_ = nullptr;  // Where it was suspended.
    const void* stackBottom_ = nullptr;
    size_t stackBytes_ = 0;
    void* fakeStack_ = nullptr;  // AddressSanitizer's, while suspended.
    Fibre* returnTo_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace platform::native
