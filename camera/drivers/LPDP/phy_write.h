// One write of a PHY set-up list.
#pragma once

#include <cstdint>

constexpr uint32_t kPhyWholeWord = 0xFFFFFFFF;  // The row writes its value without reading first.

// The register at `offset` of a lane's PHY keeps its bits outside `mask` and takes `value` in it.
struct sPhyWrite {
    uint32_t offset;
    uint32_t mask;
    uint32_t value;
};

// The word that a row leaves in a register that held `old`.
constexpr uint32_t PhyWriteApply(const sPhyWrite& write, uint32_t old) {
    return (old & ~write.mask) | write.value;
}
