// The interrupt manager's kit sources: the processor timers and the wrapper lines are numbered as
// the kit's controller takes them, and the host's doorbells up to number 142 each have an entry.

#include "kfx/pelmo/platform_managers.h"

#include "kfx/core/CISRManager.h"
#include "kit/devices/icu.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

int Handled(void*) {
    return 0;
}

PELMO_TEST(InterruptManager, TimerAndWrapperNumbersAreSourcesTheKitTakes) {
    struct sCase {
        int number;
        PLX_interrupt_spec spec;
    };
    constexpr sCase kCases[] = {
        {106, PLX_INTERRUPT_TIMER | 0},   {107, PLX_INTERRUPT_TIMER | 1},
        {108, PLX_INTERRUPT_WRAPPER | 0}, {109, PLX_INTERRUPT_WRAPPER | 1},
        {110, PLX_INTERRUPT_WRAPPER | 2},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(c.number);
        const auto source = CPlatformISRManager::KitSource(c.number);
        EXPECT_EQ(source.spec, c.spec);
        EXPECT_EQ(source.argument, static_cast<uint64_t>(c.number));
        PLX_interrupt_spec checked = source.spec;
        EXPECT_EQ(plx_dev_icu_check_vector(&checked), PLX_OK);
        // The number itself beside the kind is past what the controller's timers and wrapper
        // lines have.
        PLX_interrupt_spec literal = (c.spec & ~0xFFFFu) + static_cast<uint32_t>(c.number);
        EXPECT_NE(plx_dev_icu_check_vector(&literal), PLX_OK);
    }
}

PELMO_TEST(InterruptManager, EveryDoorbellNumberTakesACallback) {
    CISRManager* manager = CISRManager::instance;
    ASSERT_NE(manager, nullptr);
    for (int number :
         {neuron_platform::kFirstDoorbellSource, 127, 128, neuron_platform::kLastSource}) {
        SCOPED_TRACE(number);
        const uint32_t handle = manager->Register(number, &Handled, nullptr);
        EXPECT_NE(handle, 0u);
        manager->Unregister(handle);
    }
}

}  // namespace
