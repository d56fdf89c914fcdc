#pragma once

// The inline part of kit/boot/arch.h on the real processor.

struct plx_thread_context {
    PLX_register_frame frame;
};

// Threads run on SP_EL0, handlers on SP_EL1.
inline bool PLX_arch_in_thread_context() {
    uint64_t selector;
    asm volatile("mrs %0, spsel" : "=r"(selector));
    return selector == 0;
}

// The IRQ mask, without a call: every lock and scheduling point uses it.
inline bool plx_arch_interrupts_enabled() {
    uint64_t daif;
    asm volatile("mrs %0, daif" : "=r"(daif));
    return (daif & (1u << 7)) == 0;
}
inline void plx_arch_mask_interrupts() {
    asm volatile("msr daifset, #2" ::: "memory");
}
inline void plx_arch_unmask_interrupts() {
    asm volatile("msr daifclr, #2" ::: "memory");
}

inline void plx_arch_set_running_context(plx_thread_context* context) {
    asm volatile("msr tpidrro_el0, %0" ::"r"(context) : "memory");
}

inline void plx_arch_supervisor_call() {
    asm volatile("svc #0" ::: "memory");
}

// A plain call that keeps what the calling convention keeps (switch.S); everything else is the
// caller's to lose, as across any call.
extern "C" void _plx_arch_switch_from_thread();
inline void plx_arch_switch_from_thread() {
    _plx_arch_switch_from_thread();
}
inline void plx_arch_unmask_serror() {
    asm volatile("msr daifclr, #4" ::: "memory");
}

inline void* plx_arch_pointer(uint64_t address) {
    return reinterpret_cast<void*>(address);
}
inline void* plx_arch_pointer(uint64_t address, uint64_t) {
    return plx_arch_pointer(address);
}
inline RegisterBlock plx_arch_registers(uint64_t address) {
    return RegisterBlock(address);
}

#define PLX_ARCH_RESERVE(name, size, alignment)                                                    \
    extern "C" {                                                                                   \
    [[gnu::section(".bss." #name), gnu::used, gnu::aligned(alignment)]] char name##_storage[size]; \
    }

// kit.ld places these; the entry code reads the constants before the MMU is on.
#define PLX_ARCH_CONSTANT(type, name, value) \
    extern "C" [[gnu::used]] constinit const type name = value;

// The guarded mode's vectors (qxf_vectors.S), linked only into a firmware that has the mode.
extern "C" char _plx_arch_qxf_vectors[];
#define PLX_ARCH_GUARDED_VECTORS(guarded_stack)                                    \
    extern "C" [[gnu::used]] constinit const void* const _plx_qxf_vectors_linked = \
        (guarded_stack) != 0 ? static_cast<const void*>(_plx_arch_qxf_vectors) : nullptr;
#define PLX_ARCH_DEFINE_SECTIONS(config)                                                    \
    PLX_ARCH_RESERVE(_plx_init_stack, config.memory.init_stack, 16)                         \
    PLX_ARCH_RESERVE(_plx_irq_stack, config.memory.irq_stack, 16)                           \
    PLX_ARCH_RESERVE(_plx_qxf_stack, config.memory.guarded_stack, 16)                       \
    PLX_ARCH_RESERVE(_plx_heap, config.memory.heap_size, 16)                                \
    PLX_ARCH_RESERVE(_plx_page_tables,                                                      \
                     size_t{config.memory.page_tables} << config.memory.page_shift,         \
                     1 << config.memory.page_shift)                                         \
    PLX_ARCH_CONSTANT(uint32_t, _plx_arm_mmu_page_shift, config.memory.page_shift)          \
    PLX_ARCH_CONSTANT(uint32_t, _plx_arm_mmu_page_size, 1u << config.memory.page_shift)     \
    PLX_ARCH_CONSTANT(uint32_t, _plx_arm_mmu_bits_per_level, config.memory.page_shift - 3)  \
    PLX_ARCH_CONSTANT(uint32_t, _plx_crt_mmu_addr_space_size_log2,                          \
                      config.memory.address_space_bits)                                     \
    PLX_ARCH_CONSTANT(uint32_t, _plx_crt_mmu_ttbr_select_bitmap, config.memory.ttbr_select) \
    PLX_ARCH_CONSTANT(uint32_t, _plx_crt_mmu_num_tables, config.memory.page_tables)         \
    PLX_ARCH_CONSTANT(uint64_t, _plx_crt_init_stack_len, config.memory.init_stack)          \
    PLX_ARCH_CONSTANT(uint64_t, _plx_crt_mmu_qxf_stack_size, config.memory.guarded_stack)   \
    PLX_ARCH_GUARDED_VECTORS(config.memory.guarded_stack)                                   \
    [[gnu::section(".plx_uuid"), gnu::used]] static constexpr auto plx_image_uuid = config.uuid
