#include "kit/boot/guarded.h"

// On the build machine the firmware's threads already run on large stacks of their own: the
// guarded mode's requests run on the caller's.
extern "C" void _mmu_qxf_enter(plx_qxf_request* block) {
    _plx_mmu_qxf_gate(block);
}
