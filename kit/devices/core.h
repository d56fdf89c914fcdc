#pragma once

// The devices that look after the coprocessor core itself.

#include "kit/abi/crashlog.h"
#include "kit/devices/device.h"
#include "kit/kernel/interrupt.h"

struct plx_qsc_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    void (*set_option)(PLX_dev*, uint32_t value);
    uint32_t (*get_option)(PLX_dev*);
    void (*set_first_setting)(PLX_dev*, uint64_t value);
    uint64_t (*get_first_setting)(PLX_dev*);
    void (*set_second_setting)(PLX_dev*, uint64_t value);
    uint64_t (*get_second_setting)(PLX_dev*);
    void (*set_enable)(PLX_dev*, bool on);
    bool (*get_enable)(PLX_dev*);
    void (*read_faults)(PLX_dev*, PLX_core_fault_record* out);
    PLX_dev_method unused12[2] = {_plx_dev_bad_method, _plx_dev_bad_method};
};

// The core's own register block, and the settings in it that a power-down loses.
struct plx_dev_qsc : PLX_dev {
    uint32_t option = 0;
    uint64_t first_setting = 0;
    uint64_t second_setting = 0;
    bool enable = false;
    plx_guard_word guard = {};
};
extern plx_dev_qsc PLX_dev_qsc;
// The kit's start-up gives both core devices their method tables before anything else.
void plx_dev_qsc_install_methods();

enum : uint32_t {
    PLX_QSC_CONFIG_SET_ENABLE = 20,  // a: on; b: 0 the first flag, odd the second.
    PLX_QSC_CONFIG_SET_FIELD_A = 21,
    PLX_QSC_CONFIG_NO_OPERATION = 22,
    PLX_QSC_CONFIG_SET_FIELD_B = 23,
};

// The core's control registers in the processor wrapper.
struct plx_dev_qsc_config : PLX_dev {
    uint32_t field_a = 0;
    uint32_t field_b = 0;
    bool enable = false;
    bool second_enable = false;
    bool flag_c = false;
};
extern plx_dev_qsc_config PLX_dev_qsc_config;

// Keeps the local timebase in step with a reference across sleep, and re-arms the timer after it.
struct plx_dev_timesync : PLX_dev {
    static constexpr uint32_t kOffsetMode = 1;  // Follow the reference's progress, not its value.

    PLX_dev* reference = nullptr;
    PLX_dev* wake_timer = nullptr;
    uint32_t mode = 0;
    PLX_dev* timebase = nullptr;
    PLX_dev* timer = nullptr;
    int64_t local_at_idle = 0;  // All times in microseconds.
    int64_t deadline = 0;
    int64_t local_at_sync = 0;
    int64_t reference_at_sync = 0;
};
extern plx_dev_timesync PLX_dev_timesync_0;
