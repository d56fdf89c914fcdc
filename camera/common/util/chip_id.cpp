/*
 * Reads the ISP's chip id register and splits the word into a chip id, from the upper half, and a
 * revision flag judged from the lower half.
 */
#include "camera/common/util/chip_id.h"

#include "kfx/core/log.h"
#include "platform/registers.h"

namespace {

constexpr RegisterBlock kIsp{0x22B800000};
constexpr Register32 kChipIdRegister{0};
constexpr Field kGeneration{16, 16};
constexpr Field kRevision{0, 16};

constexpr uint32_t kChip9LaterRevision = 0x1C9;
constexpr uint32_t kChip10FirstRevision = 0x1D4;

}  // namespace

eChipId ChipIdOf(uint32_t word) {
    // The id is one above the field, so an upper half of 8 gives 9.
    const uint32_t id = kGeneration.Get(word) + 1;
    if (id >= kChipId9 && id <= kChipId12)
        return static_cast<eChipId>(id);
    KFX_ERROR_ALWAYS("Chips older than the supported generation are not supported (id 0x%08x)",
                     word);
    return kChipIdUnsupported;
}

eChipId ChipIDGet() {
    return ChipIdOf(kIsp.Read(kChipIdRegister));
}

uint32_t ChipRevGet() {
    return ChipRevOf(kIsp.Read(kChipIdRegister));
}

uint32_t ChipRevOf(uint32_t word) {
    // Each chip has its own test: 0x1C9 alone gives 1 on chip 9, and 0x1D4 alone gives 0 on chip
    // 10.
    switch (ChipIdOf(word)) {
    case kChipId9:
        return kRevision.Get(word) == kChip9LaterRevision;
    case kChipId10:
        return kRevision.Get(word) != kChip10FirstRevision;
    default:
        return 0;
    }
}
