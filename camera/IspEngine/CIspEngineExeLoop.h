#pragma once

// The engine server's execution loop: the base holds the hardware state it was given (none when
// the server makes it), its lock and the numbers that size its queues and records.

#include <cstdint>

#include "kfx/core/CFilter.h"
#include "kfx/os/primitives.h"

class CIspHWState;

class CIspEngineExeLoop : public CFilter {
public:
    // `a` x `b` queues of `a` x `b` x `c` records.
    CIspEngineExeLoop(const char* name, CObject* parent, int priority, CIspHWState* state,
                      uint32_t a, uint32_t b, uint32_t c)
        : CFilter(name, parent, priority, 1, 0, 0),
          m_state(state),
          m_queueCount(a * b),
          m_recordCount(a * b * c) {}

protected:
    CIspHWState* m_state;
    CMutex m_lock;
    uint32_t m_queueCount;
    uint32_t m_recordCount;
};
