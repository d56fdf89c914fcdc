/*
 * Holds the capture's buffers and a mutex, and gives both back through Reset, which the destructor
 * also calls; a second Reset finds nothing left to return.
 */
#include "kfx/pelmo/CTraceEventBuffer.h"

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "kit/kernel/tracekit.h"

constinit CTraceEventBuffer** CTraceEventBuffer::instance = nullptr;

CTraceEventBuffer::CTraceEventBuffer(CTraceEventBuffer** holder, void* first, void* second,
                                     void* third)
    : m_buffers{first, second, third} {
    if (CResourcePool::instance)
        m_mutex = CResourcePool::instance->ObjectAcquire();
    // Set before `new` has returned, so the holder itself does not point to this object until the
    // caller's assignment is done.
    instance = holder;
}

CTraceEventBuffer::~CTraceEventBuffer() {
    Reset();
    if (instance) {
        *instance = nullptr;
        instance = nullptr;
    }
}

void CTraceEventBuffer::Reset() {
    // The capture is stopped before its buffers are freed.
    PLX_tracekit_trace_buffer_pause(true);
    PLX_tracekit_trace_buffer_enable(PLX_TRACE_USER_STRINGS, false);
    // What is given back is forgotten, so that a reset before the end frees nothing twice.
    for (void*& buffer : m_buffers) {
        if (buffer && CSharedMemory::instance)
            CSharedMemory::instance->Free(buffer);
        buffer = nullptr;
    }
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    m_mutex = 0;
}
