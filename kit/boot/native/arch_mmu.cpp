#include "kit/boot/arch.h"

// The build machine has no translation hardware: the kit's tables are walked by the kit itself
// wherever an address must be translated, and there is no TLB to keep in step.

void plx_arch_invalidate_tlb(uint64_t) {}
void plx_arch_invalidate_whole_tlb() {}
