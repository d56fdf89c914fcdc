/*
 * Maintains the Arm data caches either line by line over an address range or whole by set and way,
 * and makes freshly written code visible to instruction fetch. plx_cache_read_geometry fills
 * _arm_cache_info from the system registers and has to run first: until then the level of
 * coherency is 0 and the range calls return without doing anything. `range` then picks the cheaper
 * method from the recorded threshold, while dcache_op_poc reads the geometry from the registers
 * again.
 */
#include "kit/kernel/cache.h"

#include "kit/abi/bits.h"
#include "kit/boot/arch.h"
#include "platform/system_registers.h"

// Range maintenance by line to the point of coherency, and whole-cache maintenance by set and
// way. A level of coherency of 0 means there is nothing to maintain.

plx_cache_info _arm_cache_info;

namespace {

constexpr platform::SystemRegister kLevels{3, 1, 0, 0, 1};     // CLIDR_EL1
constexpr platform::SystemRegister kCacheType{3, 3, 0, 0, 1};  // CTR_EL0
constexpr platform::SystemRegister kSizes{3, 1, 0, 0, 0};      // CCSIDR_EL1
constexpr platform::SystemRegister kSelect{3, 2, 0, 0, 0};     // CSSELR_EL1
// Each pair is the lowest bit of a field and its width: kWays covers bits 3 to 12.
constexpr plx_bits kCoherency{24, 3};
constexpr plx_bits kUnification{27, 3};
constexpr plx_bits kLineShift{0, 3};
constexpr plx_bits kWays{3, 10};
constexpr plx_bits kSets{13, 15};
enum : uint64_t { kInstructionOnly = 1, kDataOnly = 2, kSeparate = 3, kUnified = 4 };

// Three bits per level, counted from 0, so level 1 sits in bits 3 to 5.
uint64_t type_of_level(uint64_t levels, unsigned level) {
    return levels >> (3 * level) & 7;
}

// kSizes describes whichever cache kSelect names, so the barrier must stand between the write and
// the read; without it the read could still describe the previous selection. The registers hold
// sets and ways less one, and a line field of 2 means 16 << 2 = 64 bytes. The selection stays
// changed, and callers put it back to 0.
plx_cache_geometry geometry(unsigned level, bool instruction) {
    platform::WriteSystemRegister<kSelect>(level << 1 | (instruction ? 1 : 0));
    platform::InstructionBarrier();
    const uint64_t sizes = platform::ReadSystemRegister<kSizes>();
    return {uint32_t(kSets.get(sizes) + 1), uint32_t(kWays.get(sizes) + 1),
            uint32_t(16u << kLineShift.get(sizes))};
}

void range(const void* address, size_t size, plx_dcache_operation operation) {
    // This also keeps a zero line size out of the loop below, which would then never advance.
    if (!_arm_cache_info.level_of_coherency || !size)
        return;
    // Invalidation stays with single lines at any size: by set and way it would discard unwritten
    // data belonging to unrelated memory.
    if (operation != PLX_DCACHE_INVALIDATE && size >= _arm_cache_info.whole_cache_threshold) {
        dcache_op_poc(operation);
        return;
    }
    const uintptr_t step = _arm_cache_info.data_minimum_line;
    const auto start = reinterpret_cast<uintptr_t>(address);
    for (uintptr_t line = start & ~(step - 1); line < start + size; line += step)
        plx_arch_data_cache_line(operation, line);
    platform::DataBarrier();
}

}  // namespace

void plx_cache_read_geometry() {
    plx_cache_info& info = _arm_cache_info;
    const uint64_t levels = platform::ReadSystemRegister<kLevels>();
    const uint64_t type = platform::ReadSystemRegister<kCacheType>();
    // The line size and the threshold below are running maxima, so values from an earlier call
    // must go.
    info = {};
    info.level_of_coherency = uint32_t(kCoherency.get(levels));
    info.level_of_unification = uint32_t(kUnification.get(levels));
    // The register holds the base-2 logarithm of the line length in 4-byte words: 4 gives 4 << 4 =
    // 64 bytes.
    info.data_minimum_line = 4u << ((type >> 16) & 0xF);
    info.instruction_line = 4u << (type & 0xF);
    info.line_size = 8;
    for (unsigned level = 0; level < 3; ++level) {
        const uint64_t kind = type_of_level(levels, level);
        if (level == 0 && (kind == kInstructionOnly || kind == kSeparate))
            info.instruction = geometry(0, true);
        if (kind == kDataOnly || kind == kSeparate || kind == kUnified) {
            const plx_cache_geometry g = geometry(level, false);
            info.data[level] = g;
            if (g.line_size > info.line_size)
                info.line_size = g.line_size;
            // The threshold becomes the size of the largest single level, not the sum: 256 sets of
            // 4 ways with 64-byte lines make 65536.
            const uint64_t bytes = uint64_t{g.sets} * g.ways * g.line_size;
            if (bytes > info.whole_cache_threshold)
                info.whole_cache_threshold = uint32_t(bytes);
        }
    }
    platform::WriteSystemRegister<kSelect>(0);
}

void dcache_op_poc(plx_dcache_operation operation) {
    platform::DataBarrier();
    const uint64_t levels = platform::ReadSystemRegister<kLevels>();
    uint64_t coherency = kCoherency.get(levels);
    // Level 2 is counted by the register but holds no cache, so only the first level is left to
    // do.
    if (coherency == 2 && type_of_level(levels, 1) == 0)
        coherency = 1;
    for (unsigned level = 0; level < coherency; ++level) {
        const uint64_t kind = type_of_level(levels, level);
        // Skips levels with no cache or with an instruction cache only.
        if (kind < kDataOnly)
            continue;
        const plx_cache_geometry g = geometry(level, false);
        const unsigned line_shift = __builtin_ctz(g.line_size);
        // The way number fills the topmost bits of a 32-bit word: 4 ways give a shift of 30. One
        // way needs no bits, and __builtin_clz(0) is undefined. With 64-byte lines, way 3, set 5,
        // level 1 becomes 0xC0000142.
        const unsigned way_shift = g.ways > 1 ? __builtin_clz(g.ways - 1) : 0;
        for (uint32_t way = 0; way < g.ways; ++way)
            for (uint32_t set = 0; set < g.sets; ++set)
                plx_arch_data_cache_set_way(operation, uint64_t{way} << way_shift |
                                                           uint64_t{set} << line_shift |
                                                           level << 1);
    }
    platform::WriteSystemRegister<kSelect>(0);
    platform::DataBarrier();
}

void arm_do_whole_dcache(bool clean, bool invalidate) {
    // The operation values work as flags, so both together give PLX_DCACHE_CLEAN_INVALIDATE and
    // neither gives 0, which does nothing.
    const uint32_t operation =
        (clean ? PLX_DCACHE_CLEAN : 0) | (invalidate ? PLX_DCACHE_INVALIDATE : 0);
    if (operation && _arm_cache_info.level_of_coherency)
        dcache_op_poc(static_cast<plx_dcache_operation>(operation));
}

void PLX_cache_clean(const void* address, size_t size) {
    range(address, size, PLX_DCACHE_CLEAN);
}
void PLX_cache_clean_invalidate(const void* address, size_t size) {
    range(address, size, PLX_DCACHE_CLEAN_INVALIDATE);
}
void PLX_dcache_invalidate(const void* address, size_t size) {
    range(address, size, PLX_DCACHE_INVALIDATE);
}
void PLX_dcache_clean_invalidate_whole() {
    arm_do_whole_dcache(true, true);
}
void plx_dcache_clean_whole_if_present() {
    arm_do_whole_dcache(true, false);
}

void PLX_cache_synchronise_code(const void* address, size_t size) {
    // The 64 stands in while the geometry has not been read, so this call works before
    // plx_cache_read_geometry.
    const uintptr_t step =
        _arm_cache_info.data_minimum_line ? _arm_cache_info.data_minimum_line : 64;
    const auto start = reinterpret_cast<uintptr_t>(address);
    for (uintptr_t line = start & ~(step - 1); line < start + size; line += step)
        plx_arch_clean_line_to_unification(line);
    // The order matters: the new bytes must have left the data cache before the instruction cache
    // is emptied, or a fetch could bring the old ones back. The last barrier discards instructions
    // already fetched.
    platform::DataBarrier();
    plx_arch_invalidate_instruction_cache();
    platform::InstructionBarrier();
}
