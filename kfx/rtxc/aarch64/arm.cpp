// The system-register primitives of the 64-bit Arm coprocessor, each a few instructions.

#include "kfx/rtxc/aarch64/arm_processor.h"

#include "kfx/rtxc/bsp.h"

namespace {
constexpr uint64_t kSctlrM = 1u << 0, kSctlrC = 1u << 2, kSctlrI = 1u << 12;

uint64_t Sctlr() {
    uint64_t v;
    asm volatile("mrs %0, sctlr_el1" : "=r"(v));
    return v;
}
void SctlrSet(uint64_t v) {
    asm volatile("dsb sy\n msr sctlr_el1, %0\n isb" ::"r"(v) : "memory");
}
}  // namespace

extern "C" {
extern char _relocated_vectors[];

void ArmEnableInterrupts() {
    asm volatile("msr daifclr, #2" ::: "memory");
}
int ArmDisableInterrupts() {
    uint64_t daif;
    asm volatile("mrs %0, daif\n msr daifset, #2" : "=r"(daif)::"memory");
    return (daif & 0x80) ? 0 : 1;
}
int ArmGetInterruptState() {
    uint64_t daif;
    asm volatile("mrs %0, daif" : "=r"(daif));
    return (daif & 0x80) ? 0 : 1;
}
void ArmEnableAsynchExceptions() {
    asm volatile("msr daifclr, #4" ::: "memory");
}
void ArmDisableAsynchExceptions() {
    asm volatile("msr daifset, #4" ::: "memory");
}
void ArmEnableMmu() {
    asm volatile("msr sctlr_el1, %0\n isb" ::"r"(Sctlr() | kSctlrM) : "memory");
}
void ArmDisableMmu() {
    asm volatile("dsb sy\n tlbi vmalle1\n dsb sy\n isb" ::: "memory");
    asm volatile("msr sctlr_el1, %0\n isb" ::"r"(Sctlr() & ~kSctlrM) : "memory");
}
void ArmInvalidateTlb() {
    asm volatile("dsb sy\n ic iallu\n tlbi vmalle1\n dsb sy\n isb" ::: "memory");
}
void ArmSetVectorBase(uint64_t base) {
    asm volatile("msr vbar_el1, %0\n isb" ::"r"(base) : "memory");
}
uint64_t ArmGetVectorBase() {
    uint64_t v;
    asm volatile("mrs %0, vbar_el1" : "=r"(v));
    return v;
}
void SetEL1MAIR(uint64_t value) {
    asm volatile("msr mair_el1, %0\n isb" ::"r"(value) : "memory");
}
void ArmSetTranslationControlRegisterEL1(uint64_t value) {
    asm volatile("msr tcr_el1, %0\n isb" ::"r"(value) : "memory");
}
uint64_t ArmGetTranslationControlRegisterEL1() {
    uint64_t v;
    asm volatile("mrs %0, tcr_el1" : "=r"(v));
    return v;
}
void ArmSetTranslationTableBaseAddress(uint64_t address) {
    asm volatile("msr ttbr0_el1, %0\n msr ttbr1_el1, xzr\n isb" ::"r"(address) : "memory");
}
uint64_t ArmGetTranslationTableBaseAddress() {
    uint64_t v;
    asm volatile("mrs %0, ttbr0_el1" : "=r"(v));
    return v;
}
void ArmEnableInstructionCache() {
    SctlrSet(Sctlr() | kSctlrI);
}
void ArmDisableInstructionCache() {
    SctlrSet(Sctlr() & ~kSctlrI);
}
void ArmEnableDataCache() {
    SctlrSet(Sctlr() | kSctlrC);
}
void ArmDisableDataCache() {
    SctlrSet(Sctlr() & ~kSctlrC);
}
void ArmInvalidateInstructionCache() {
    asm volatile("ic iallu\n dsb sy\n isb" ::: "memory");
}
void ArmEnableBranchPrediction() {}
void ArmDisableBranchPrediction() {}
void ArmInvalidateDataCacheEntryByMVA(const void* address) {
    asm volatile("dc ivac, %0" ::"r"(address) : "memory");
}
void ArmCleanDataCacheEntryByMVA(const void* address) {
    asm volatile("dc cvac, %0" ::"r"(address) : "memory");
}
void ArmCleanDataCachePAUEntryByMVA(const void* address) {
    asm volatile("dc cvau, %0" ::"r"(address) : "memory");
}
void ArmCleanInvalidateDataCacheEntryByMVA(const void* address) {
    asm volatile("dc civac, %0" ::"r"(address) : "memory");
}
void ArmInvalidateDataCacheEntryBySetWay(uint64_t setWay) {
    asm volatile("dc isw, %0" ::"r"(setWay) : "memory");
}
void ArmCleanInvalidateDataCacheEntryBySetWay(uint64_t setWay) {
    asm volatile("dc cisw, %0" ::"r"(setWay) : "memory");
}
void ArmCleanDataCacheEntryBySetWay(uint64_t setWay) {
    asm volatile("dc csw, %0" ::"r"(setWay) : "memory");
}
void ArmProcessorFeature(uint64_t* features) {
    uint64_t v;
    asm volatile("mrs %0, id_aa64pfr0_el1" : "=r"(v));
    *features = v;
}

}  // extern "C"

namespace {
template <typename Line>
const void* ByLine(const void* address, size_t length, Line line) {
    const auto start = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{63};
    const auto end = reinterpret_cast<uintptr_t>(address) + length;
    for (uintptr_t a = start; a < end; a += 64)
        line(reinterpret_cast<const void*>(a));
    asm volatile("dsb ish\n isb" ::: "memory");
    return address;
}
}  // namespace

extern "C" {
const void* WriteBackInvalidateDataCacheRange(const void* address, size_t length) {
    return ByLine(address, length, ArmCleanInvalidateDataCacheEntryByMVA);
}
const void* WriteBackDataCacheRange(const void* address, size_t length) {
    return ByLine(address, length, ArmCleanDataCacheEntryByMVA);
}
const void* InvalidateDataCacheRange(const void* address, size_t length) {
    return ByLine(address, length, ArmInvalidateDataCacheEntryByMVA);
}

void BSP_remap() {
    ArmSetVectorBase(reinterpret_cast<uint64_t>(_relocated_vectors));
}
void BSP_init() {
    BSP_remap();
}

int backtrace(uint64_t* buffer, int max) {
    extern char _stack_el1[], _stack_el0[];
    const auto low = reinterpret_cast<uint64_t>(_stack_el1);
    const auto high = reinterpret_cast<uint64_t>(_stack_el0) + 0xFFF0;
    uint64_t heapLow = 0, heapHigh = 0;
    BSP_backtrace_extra_bounds(&heapLow, &heapHigh);
    const auto fits = [&](uint64_t fp) {
        return (fp & 1) == 0 &&
               ((fp >= low && fp < high) || (heapHigh > heapLow && fp >= heapLow && fp < heapHigh));
    };
    auto fp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    // Skip the walk's own record and its caller's.
    for (int skip = 0; skip < 3 && fits(fp); skip++) {
        const uint64_t next = reinterpret_cast<const uint64_t*>(fp)[0];
        if (!fits(next) || next <= fp)
            return 0;
        fp = next;
    }
    int count = 0;
    while (count < max && fits(fp)) {
        const uint64_t* record = reinterpret_cast<const uint64_t*>(fp);
        buffer[count++] = record[1];
        const uint64_t next = record[0];
        if (next <= fp)
            break;
        fp = next;
    }
    while (count > 0 && buffer[count - 1] == 0)
        count--;
    return count;
}
}  // extern "C"
