#pragma once

// The version counter of the register store. Every section, part and table of every image carries
// a stamp from it; a copy is skipped where source and destination carry the same stamp, and any
// write takes a new one. Stamps are only compared for equality.

#include <atomic>
#include <cstdint>

#include "kfx/core/CObject.h"

class CIspUUId : public CObject {
public:
    CIspUUId(const char* name, CObject* parent);
    ~CIspUUId() override;

    // The next stamp; from any task. A table write takes one, so it is one atomic add rather than
    // a kernel lock.
    uint32_t Take();

    static constinit CIspUUId* instance;

private:
    std::atomic<uint32_t> m_counter = 0;
};
