#pragma once

// The owner of the buffers of the kit's trace capture. Resetting it pauses the capture, turns its
// user strings off, gives the buffers back to the host and returns its mutex; ending it resets it
// and clears the pointer that held it.

#include <cstddef>

#include "kfx/os/kernel.h"

class CTraceEventBuffer {
public:
    static constexpr size_t kBuffers = 3;

    // `holder` is the pointer that will hold the object. The buffers are shared memory from the
    // host (CSharedMemory), any of them null; the object owns them.
    explicit CTraceEventBuffer(CTraceEventBuffer** holder, void* first = nullptr,
                               void* second = nullptr, void* third = nullptr);
    ~CTraceEventBuffer();
    CTraceEventBuffer(const CTraceEventBuffer&) = delete;
    CTraceEventBuffer& operator=(const CTraceEventBuffer&) = delete;

    void Reset();

    void* Buffer(size_t i) const { return m_buffers[i]; }
    kfx::os::ResourceId Mutex() const { return m_mutex; }

    // The pointer that holds the object, or null.
    static constinit CTraceEventBuffer** instance;

private:
    void* m_buffers[kBuffers];
    kfx::os::ResourceId m_mutex = 0;
};
