#include "camera/controller/generation/data/duty_cycle_tables.h"

namespace {

constexpr size_t kKnownRows = 6;
constexpr sDSCProcessingDutyCycleConfig kKnown[2][kKnownRows] = {
    {{5, 1, 1}, {6, 1, 1}, {7, 1, 1}, {8, 1, 1}, {3, 1, 1}, {9, 1, 1}},
    {{5, 1, 4}, {6, 1, 4}, {7, 1, 8}, {8, 2, 16}, {3, 4, 16}, {12, 8, 16}},
};
// Slots that a table leaves to others: the preview frame-rate slot, which the set-up derives from
// the host's preview rate, and the depth engine's, which the algorithm control sets.
constexpr uint32_t kPreviewSlot = 17;
constexpr uint32_t kDepthSlot = 16;

constexpr bool Listed(const DutyCycleTable& t, size_t rows, uint32_t slot) {
    for (size_t i = 0; i < rows; i++)
        if (t[i].id == slot)
            return true;
    return false;
}

// The known rows first, then the remaining slots in ascending order, each running every frame.
constexpr DutyCycleTable Table(const sDSCProcessingDutyCycleConfig* known) {
    DutyCycleTable t{};
    size_t rows = 0;
    for (; known && rows < kKnownRows; rows++)
        t[rows] = known[rows];
    for (uint32_t slot = 0; rows < kDutyCycleRowCount; slot++) {
        if (slot == kPreviewSlot || slot == kDepthSlot || Listed(t, rows, slot))
            continue;
        t[rows++] = {slot, 1, 1};
    }
    return t;
}

}  // namespace

constinit const std::array<DutyCycleTable, kDutyCycleTableCount> kDefaultDutyCycles = {
    Table(kKnown[0]), Table(kKnown[1]), Table(nullptr), Table(nullptr),
    Table(nullptr),   Table(nullptr),   Table(nullptr), Table(nullptr),
};
