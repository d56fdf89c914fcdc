// Loaded into QEMU with every emulated core: keeps the emulator's side of the monitor's round trip
// off the kernel's wake-up path. The monitor asks for its reply with a semihosting read, which
// blocks QEMU's processor thread until the simulator answers; on a quiet machine the processor
// that thread slept on halts, and waking it takes longer than most answers. Just before that read
// this polls the reply pipe for a bounded time, so that the read mostly finds its reply waiting.
//
// It runs no instruction of the guest and so changes nothing that the firmware sees: virtual time
// counts instructions, and this wait takes none. It gives the processor away while it polls, so
// that many cores on few processors do not keep each other's simulators from running.
//
// Loaded with -plugin file=<this>,at=<address of the monitor's read>,fd=<reply pipe>,spin_us=<n>.

#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sim/monitor/qemu_plugin.h"

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

// The monitor's read: hlt #0xf000 at the address the simulator gave.
static const uint32_t kSemihostingCall = 0xD45E0000u;

static uint64_t read_at;
static int reply_fd = -1;
static uint64_t spin_ns;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void before_read(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    (void)userdata;
    struct pollfd p = {.fd = reply_fd, .events = POLLIN};
    const uint64_t until = now_ns() + spin_ns;
    do {
        // Ready, closed or failed: the read itself takes it from here.
        if (poll(&p, 1, 0) != 0)
            return;
        sched_yield();
    } while (now_ns() < until);
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t count = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < count; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        if (qemu_plugin_insn_vaddr(insn) != read_at || qemu_plugin_insn_size(insn) != 4)
            continue;
        uint32_t word;
        memcpy(&word, qemu_plugin_insn_data(insn), 4);
        if (word == kSemihostingCall)
            qemu_plugin_register_vcpu_insn_exec_cb(insn, before_read, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
}

static bool number(const char* argument, const char* name, uint64_t* value) {
    const size_t n = strlen(name);
    if (strncmp(argument, name, n) != 0 || argument[n] != '=')
        return false;
    char* end;
    *value = strtoull(argument + n + 1, &end, 0);
    return end != argument + n + 1 && *end == '\0';
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
    (void)info;
    bool have_at = false, have_fd = false, have_spin = false;
    for (int i = 0; i < argc; ++i) {
        uint64_t value;
        if (number(argv[i], "at", &value)) {
            read_at = value;
            have_at = true;
        } else if (number(argv[i], "fd", &value) && value < 1024) {
            reply_fd = (int)value;
            have_fd = true;
        } else if (number(argv[i], "spin_us", &value) && value <= 10000) {
            spin_ns = value * 1000;
            have_spin = true;
        } else {
            fprintf(stderr, "reply_wait: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    if (!have_at || !have_fd || !have_spin) {
        fprintf(stderr, "reply_wait: needs at=<address>,fd=<descriptor>,spin_us=<microseconds>\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
    return 0;
}
