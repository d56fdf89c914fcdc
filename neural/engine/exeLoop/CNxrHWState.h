#pragma once

// The bank and section state record that the controller keeps next to the execution loop.

#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CNxrHWState : public CObject {
public:
    static constexpr uint32_t kTag = 0x554E4B4E;
    struct sState {
        uint32_t state;
        uint32_t tag;
    };

    CNxrHWState(const char* name, CObject* parent, uint32_t banks, uint32_t sections);
    ~CNxrHWState() override;
    void Info() const override;

private:
    uint32_t m_banks;
    uint32_t m_sections;
    sState* sectionState = nullptr;
    sState* bankState = nullptr;
    kfx::os::ResourceId m_mutex = 0;
};
