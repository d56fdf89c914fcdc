// The framework's chip revision on the kit: the loader's revision, renumbered; the boot arguments'
// revision fills in where the loader gave none and is otherwise only compared with it.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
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

char printed[256];
int Capture(const char* format, va_list args) {
    const size_t used = std::strlen(printed);
    return std::vsnprintf(printed + used, sizeof(printed) - used, format, args);
}

// The boot arguments as the handshake leaves them, and the logger's output, in the test's hands.
struct sEnvironmentAccess : CEnvironment {
    static constexpr auto kArgs = &sEnvironmentAccess::m_bootArgs;
    static constexpr auto kCount = &sEnvironmentAccess::m_bootArgCount;
};
struct sPrintSwap : CLogger {
    static VPrintFunction Swap(VPrintFunction method) {
        const VPrintFunction old = PrintOutMethod;
        PrintOutMethod = method;
        return old;
    }
};

PELMO_TEST(ChipRevision, BootArgumentsFillInOrAreCompared) {
    struct sCase {
        uint32_t loaded;
        size_t count;  // Boot-argument words.
        uint32_t word32;
        int revision;
        bool warned;  // With the loader's 3 and the arguments' 2.
    };
    constexpr sCase kCases[] = {
        {PLX_CHIP_UNKNOWN, 64, 0x02000001, 2, false},   // The loader gave none.
        {1, 64, 0x01000001, 1, false},                  // Both agree.
        {16, 64, 0x02000001, 3, true},                  // They differ: the loader's is kept.
        {16, 64, 0x02000000, 3, false},                 // Bit 0 clear: no revision given.
        {PLX_CHIP_UNKNOWN, 32, 0x02000001, -1, false},  // Word 32 is not among the arguments.
    };
    CEnvironment& environment = *CEnvironment::instance;
    uint32_t* const savedArgs = environment.*sEnvironmentAccess::kArgs;
    const size_t savedCount = environment.*sEnvironmentAccess::kCount;
    const uint32_t savedLoaded = _plx_patchbay_kit.chip_revision.value;
    uint32_t words[64] = {};
    environment.*sEnvironmentAccess::kArgs = words;
    for (const sCase& c : kCases) {
        words[32] = c.word32;
        environment.*sEnvironmentAccess::kCount = c.count;
        _plx_patchbay_kit.chip_revision.value = c.loaded;
        printed[0] = '\0';
        const auto saved = sPrintSwap::Swap(&Capture);
        const int revision = environment.ChipMinorRev();
        sPrintSwap::Swap(saved);
        EXPECT_EQ(revision, c.revision) << c.loaded << " " << c.word32;
        EXPECT_STREQ(printed, c.warned ? "WARNING: chip revision 3 from the boot loader, 2 in "
                                         "the boot arguments: keeping 3\n"
                                       : "")
            << c.loaded << " " << c.word32;
    }
    environment.*sEnvironmentAccess::kArgs = savedArgs;
    environment.*sEnvironmentAccess::kCount = savedCount;
    _plx_patchbay_kit.chip_revision.value = savedLoaded;
}

}  // namespace
