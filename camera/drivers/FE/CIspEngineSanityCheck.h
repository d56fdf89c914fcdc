#pragma once

// The check, before a data source starts, that every DMA that the register space enables for the
// source and its destinations points into memory that the firmware has wired. The front-end
// configuration driver asks it at every start; the current generation's class does the work.

#include <cstdint>

#include "kfx/core/CObject.h"

class CIspEngineSanityCheck : public CObject {
public:
    CIspEngineSanityCheck(const char* name, CObject* parent) : CObject(name, parent) {
        instance = this;
    }
    ~CIspEngineSanityCheck() override {
        if (instance == this) {
            instance = nullptr;
        }
    }

    // 0 when the check is off or found no enabled DMA, 1 when every DMA checked is good, -1 when
    // one is not. `registerBase` is the bus address of bank 0's register space.
    virtual int DMASanityCheck(uint32_t source, uint32_t bank, uint32_t secondBank,
                               uint32_t destinationMask, uint64_t registerBase) = 0;

    // Whether [address, address + length) lies in a wired mapping of the memory map: 1 when it
    // does, with the mapping's base and size; 1 also when there is no memory map to ask.
    static int CheckAgainstCMMU(uint64_t address, uint32_t length, uint64_t& base, uint32_t& size);

    static inline constinit CIspEngineSanityCheck* instance = nullptr;
};
