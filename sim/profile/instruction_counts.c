// Counts, inside QEMU, how often each instruction of a firmware image runs, and how many
// instructions each call runs before it returns, into a file that the simulator maps (see
// counts_layout.h). Loaded with -plugin file=<this>,counts=<file>.
//
// Self counts are exact: every instruction of the image adds one to its own slot as it runs.
// Counts with callees follow calls on a shadow stack: a BL or BLR pushes its return address, and
// the first block that starts at a return address on the stack pops that frame, and any above it
// that never returned, crediting each with the instructions run since it was pushed. A thread
// switch or an exception breaks that pairing; see docs/performance.md.

#include <fcntl.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/monitor/qemu_plugin.h"
#include "sim/profile/counts_layout.h"

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static struct profile_counts_header* header;
static uint64_t* self_counts;
static uint64_t* callee_counts;

// The shadow stack. A table of how many frames hold each return address (by a hash) lets most
// blocks skip the search.
enum { kDepth = 512, kReturnTable = 4096 };
struct frame {
    uint64_t return_address;
    uint64_t entry;       // The called function's first instruction.
    uint64_t total_then;  // header->total when the call was made.
};
static struct frame stack[kDepth];
static unsigned depth;
static uint16_t returns_held[kReturnTable];
static bool call_pending;
static uint64_t pending_return;
static uint64_t pending_total;

static unsigned hash_of(uint64_t address) {
    return (unsigned)((address >> 2) ^ (address >> 14)) % kReturnTable;
}

static bool in_image(uint64_t address) {
    return address >= header->base && (address - header->base) / 4 < header->slots;
}

// The frames from the top down to `bottom` end now.
static void pop_to(unsigned bottom) {
    while (depth > bottom) {
        const struct frame* f = &stack[--depth];
        --returns_held[hash_of(f->return_address)];
        // A function that is still active further down is credited once, by its outermost call.
        bool outer = true;
        for (unsigned i = 0; i < depth && outer; ++i)
            outer = stack[i].entry != f->entry;
        if (outer && in_image(f->entry))
            callee_counts[(f->entry - header->base) / 4] += header->total - f->total_then;
    }
}

static void push(uint64_t return_address, uint64_t entry, uint64_t total_then) {
    if (depth == kDepth) {
        // Deeper than any real call chain: a pairing broke. Start over.
        pop_to(0);
    }
    stack[depth++] = (struct frame){return_address, entry, total_then};
    ++returns_held[hash_of(return_address)];
}

static void on_block(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    const uint64_t pc = (uint64_t)(uintptr_t)userdata;
    if (call_pending) {
        call_pending = false;
        push(pending_return, pc, pending_total);
        return;
    }
    if (!returns_held[hash_of(pc)])
        return;
    for (unsigned i = depth; i-- > 0;) {
        if (stack[i].return_address == pc) {
            pop_to(i);
            return;
        }
    }
}

static void on_call(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    call_pending = true;
    pending_return = (uint64_t)(uintptr_t)userdata;
    pending_total = header->total;
}

static bool is_call(uint32_t instruction) {
    return (instruction & 0xFC000000u) == 0x94000000u ||  // BL
           (instruction & 0xFFFFFC1Fu) == 0xD63F0000u;    // BLR
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t count = qemu_plugin_tb_n_insns(tb);
    const uint64_t start = qemu_plugin_tb_vaddr(tb);
    if (!in_image(start)) {
        for (size_t i = 0; i < count; ++i) {
            qemu_plugin_register_vcpu_insn_exec_inline(
                qemu_plugin_tb_get_insn(tb, i), QEMU_PLUGIN_INLINE_ADD_U64, &header->outside, 1);
        }
        return;
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS,
                                         (void*)(uintptr_t)start);
    for (size_t i = 0; i < count; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint64_t address = qemu_plugin_insn_vaddr(insn);
        uint64_t* slot =
            in_image(address) ? &self_counts[(address - header->base) / 4] : &header->outside;
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, slot, 1);
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &header->total,
                                                   1);
        uint32_t word = 0;
        if (qemu_plugin_insn_size(insn) == 4)
            memcpy(&word, qemu_plugin_insn_data(insn), 4);
        if (is_call(word)) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_call, QEMU_PLUGIN_CB_NO_REGS,
                                                   (void*)(uintptr_t)(address + 4));
        }
    }
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
    (void)info;
    const char* path = NULL;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "counts=", 7) == 0)
            path = argv[i] + 7;
    }
    if (!path) {
        fprintf(stderr, "instruction_counts: no counts=<file>\n");
        return -1;
    }
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size < sizeof(*header)) {
        fprintf(stderr, "instruction_counts: cannot open %s\n", path);
        return -1;
    }
    void* p = mmap(NULL, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        fprintf(stderr, "instruction_counts: cannot map %s\n", path);
        return -1;
    }
    header = p;
    if (header->magic != PROFILE_COUNTS_MAGIC ||
        (size_t)st.st_size < sizeof(*header) + 16 * header->slots) {
        fprintf(stderr, "instruction_counts: %s is not a counts file of its size\n", path);
        return -1;
    }
    self_counts = (uint64_t*)(header + 1);
    callee_counts = self_counts + header->slots;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
    return 0;
}
