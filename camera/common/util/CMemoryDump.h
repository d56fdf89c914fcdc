#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kfx/core/CObject.h"

// A zeroed block of host shared memory that debugging code can dump into. Info prints it.
class CMemoryDump : public CObject {
public:
    // Null when the host refused the block.
    static inline constinit CMemoryDump* instance = nullptr;

    CMemoryDump(const char* name, CObject* parent, size_t size);
    ~CMemoryDump() override;

    std::span<uint32_t> Words() const { return m_words; }

    using CObject::Info;
    void Info() const override;

private:
    std::span<uint32_t> m_words;
};
