#include "kit/abi/bits.h"
#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/devices/platform.h"
#include "platform/system_registers.h"

// The coprocessor cores by their identification, and the per-core settings that the kit makes at
// boot and again after every wake that lost them.

namespace {

constexpr uint64_t kVariantAndRevision = 0xF0000F;

struct core_type {
    uint32_t midr;
    uint32_t type;
};
constexpr core_type kCoreTypes[] = {
    {0x610F00D0, 2}, {0x610F00F0, 2}, {0x610F0150, 3},  {0x610F2400, 4},  {0x610F2410, 4},
    {0x610F2430, 5}, {0x610F2440, 5}, {0x610F0260, 6},  {0x610F2500, 7},  {0x610F2510, 7},
    {0x610F00E0, 8}, {0x610F0140, 9}, {0x610F2420, 10}, {0x610F2450, 11}, {0x610F2520, 12},
};

using platform::SystemRegister;
constexpr SystemRegister kLoadStoreControl{3, 0, 15, 10, 1};
constexpr SystemRegister kFetchControl{3, 0, 15, 3, 1};
constexpr SystemRegister kBranchControl{3, 0, 15, 4, 1};
constexpr SystemRegister kMemoryControl{3, 0, 15, 8, 0};
constexpr SystemRegister kLaterLoadStoreControl{3, 0, 15, 1, 3};
constexpr SystemRegister kPrefetchControl{3, 0, 15, 10, 0};
constexpr SystemRegister kSimdControl{3, 5, 15, 13, 6};
constexpr SystemRegister kGranuleControl{3, 0, 15, 1, 2};

constexpr plx_bits kMemoryMode{32, 3};
constexpr plx_bits kLowerGranule{14, 2};  // TCR_EL1.TG0; 0 is 4 KB.

template <SystemRegister R>
void set_bits(uint64_t bits) {
    platform::WriteSystemRegister<R>(platform::ReadSystemRegister<R>() | bits);
}

template <SystemRegister R>
void set_field(plx_bits field, uint64_t value) {
    platform::WriteSystemRegister<R>(field.replace(platform::ReadSystemRegister<R>(), value));
}

}  // namespace

uint32_t plx_arch_get_cpu_type() {
    const uint64_t midr = platform::ReadSystemRegister<platform::kMainId>() & ~kVariantAndRevision;
    for (const core_type& row : kCoreTypes)
        if (row.midr == midr)
            return row.type;
    PLX_abort("!MIDR: 0x%llx", static_cast<unsigned long long>(midr));
}

void plx_arch_configure_cpu() {
    const uint32_t type = plx_arch_get_cpu_type();
    const bool ignore_non_temporal = _plx_patchbay_kit.ignore_non_temporal.value != 0;
    const bool single_issue_simd = _plx_patchbay_kit.single_issue_simd.value != 0;
    if (type == 2) {
        if (ignore_non_temporal)
            set_bits<kLoadStoreControl>(0x100000);
        set_bits<kFetchControl>(4);
        set_bits<kBranchControl>(0x8000000000);
        set_bits<kLoadStoreControl>(0xA0000);
        set_field<kMemoryControl>(kMemoryMode, 4);
    } else if (type == 8 || type == 9) {
        if (ignore_non_temporal)
            set_bits<kLaterLoadStoreControl>(0x400000000000);
        set_bits<kPrefetchControl>(0x4000000000000);
        set_field<kMemoryControl>(kMemoryMode, 4);
        if (type == 9 && single_issue_simd)
            set_bits<kSimdControl>(0x400);
    }
    const bool small_granule = kLowerGranule.get(plx_arch_get_translation().control) == 0;
    if (type >= 1 && type <= 11 && type != 7 && small_granule)
        set_bits<kGranuleControl>(0x400000000);
}
