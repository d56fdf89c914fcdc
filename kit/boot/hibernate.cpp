#include "kit/boot/hibernate.h"

#include "kit/boot/arch.h"
#include "kit/boot/guarded.h"
#include "kit/devices/platform.h"
#include "platform/core.h"
#include "platform/system_registers.h"

// The power area and what every target shares of hibernation and idling. The area lies in the
// image's initialised data, so that the host's fresh load of an image clears it, while a reset
// that keeps RAM keeps it for the entry code to find.

#define PLX_POWER_AREA [[gnu::section(".data.plx_power_area")]] constinit

extern "C" {
PLX_POWER_AREA arm_hb_context* arm_hb_context_addr[PLX_ARCH_CORES] = {};
PLX_POWER_AREA arm_fp_context* arm_fp_context_addr[PLX_ARCH_CORES] = {};
PLX_POWER_AREA uint32_t arm_hb_sleep_count[PLX_ARCH_CORES] = {};
PLX_POWER_AREA uint32_t arm_hb_wake_count[PLX_ARCH_CORES] = {};
PLX_POWER_AREA uint64_t arm_resume_flag[PLX_ARCH_CORES] = {};
PLX_POWER_AREA uint64_t arm_resume_address[PLX_ARCH_CORES] = {};
// A firmware of the upper region only: the entry code's lower table that maps the code turning the
// MMU on where it lies, which a resume needs as the boot did (physical; 0 for other firmwares).
PLX_POWER_AREA uint64_t arm_boot_lower_table = 0;
}

namespace {

constexpr platform::SystemRegister kTableBase0{3, 0, 2, 0, 0};   // TTBR0_EL1
constexpr platform::SystemRegister kAuxiliaryId{3, 1, 0, 0, 7};  // AIDR_EL1
constexpr platform::SystemRegister kPrefetchControl{3, 0, 15, 10, 0};
constexpr uint64_t kPrefetchBit = uint64_t{1} << 37;
constexpr uint64_t kRetentionSupport = 0xC;

}  // namespace

uint32_t plx_arch_core_number() {
    return static_cast<uint32_t>(platform::ReadSystemRegister<platform::kMultiprocessorId>() &
                                 0xFF);
}

uint32_t plx_arch_sleep_count() {
    return arm_hb_sleep_count[plx_arch_core_number() % PLX_ARCH_CORES];
}

uint32_t plx_arch_wake_count() {
    return arm_hb_wake_count[plx_arch_core_number() % PLX_ARCH_CORES];
}

void plx_arch_hibernate_with(void (*power_down)(void* argument), void* argument) {
    plx_arch_save_and_call(power_down, argument);
}

// A core that prefetches through stale translations wants its walker nudged before it sleeps.
int _plx_arch_wait_for_interrupt_hwp_workaround() {
    platform::WriteSystemRegister<kTableBase0>(platform::ReadSystemRegister<kTableBase0>());
    platform::InstructionBarrier();
    const uint64_t prefetch = platform::ReadSystemRegister<kPrefetchControl>();
    platform::WriteSystemRegister<kPrefetchControl>(prefetch | kPrefetchBit);
    platform::WriteSystemRegister<kPrefetchControl>(prefetch);
    platform::DataBarrier();
    platform::InstructionBarrier();
    platform::WaitForInterrupt();
    return 1;
}

bool plx_arch_supports_retention() {
    return (platform::ReadSystemRegister<kAuxiliaryId>() & kRetentionSupport) != 0;
}

void _plx_arch_dead_loop() {
    platform::InstructionBarrier();
    platform::DataBarrier();
    platform::Halt(PLX_HALT_POWERED_DOWN);
}

void plx_power_off_stop() {
    plx_mmu_guarded_translator_idle();
    _plx_arch_dead_loop();
}
