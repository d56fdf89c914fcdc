// The commands of an algorithm filter that wait for the next trigger message: a store of 16
// entries and the queue they wait in, in posting order. Only the filter's own task touches them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfx/core/CPipe.h"

class CDeferredCommands {
public:
    static constexpr size_t kCapacity = 16;
    // Runs one command from its entry's copy of the parameters.
    using Runner = void (*)(void* owner, uint64_t id, uint64_t length, const void* params);

    explicit CDeferredCommands(void* owner);
    ~CDeferredCommands();
    CDeferredCommands(const CDeferredCommands&) = delete;
    CDeferredCommands& operator=(const CDeferredCommands&) = delete;

    // False, and nothing kept, when every entry is taken or the parameters do not fit one.
    bool Defer(unsigned long id, unsigned long bytes, const void* params, Runner run);
    // Runs every waiting command, oldest first; those that they defer in turn wait for the next.
    void RunAll();
    size_t Pending() const { return waiting ? waiting->Count() : 0; }

private:
    CPool* entries = nullptr;
    CMsgQueue* waiting = nullptr;
    CMsgQueue* ready = nullptr;
};
