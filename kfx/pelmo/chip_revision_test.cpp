// The framework's chip revision on the kit: the loader's revision, renumbered.

#include <cstdint>

#include "kfx/pelmo/CEnvironment.h"
#include "kit/abi/image.h"
#include "kit/boot/boot.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

PELMO_TEST(ChipRevision, FollowsTheLoadersRevision) {
    struct sCase {
        uint32_t loaded;
        int revision;
    };
    constexpr sCase kCases[] = {{0, 0}, {1, 1}, {16, 3}, {17, 4}, {2, -1}, {PLX_CHIP_UNKNOWN, -1}};
    const uint32_t before = _plx_patchbay_kit.chip_revision.value;
    for (const sCase& c : kCases) {
        _plx_patchbay_kit.chip_revision.value = c.loaded;
        EXPECT_EQ(CEnvironment::instance->ChipMinorRev(), c.revision) << c.loaded;
    }
    _plx_patchbay_kit.chip_revision.value = before;
}

}  // namespace
