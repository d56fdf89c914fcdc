#pragma once

// The SCM bus sequencer: runs transmit programs on an SPI or I2C controller for each of its
// channels, periodically or when triggered, and stores what the bus returns in receive rings, with
// or without a timestamp before each sample.

#include <cstddef>
#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/spi.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/semaphore.h"

constexpr uint32_t PLX_SCM_MAX_CHANNELS = 16;

enum : uint32_t {
    PLX_SCM_CONFIGURE_CHANNEL = 20,  // a: a PLX_scm_channel_parameters.
    PLX_SCM_ENABLE = 21,
    PLX_SCM_HALT = 22,  // a: 0 halts, anything else releases.
    PLX_SCM_GLOBAL_DUMP_SIZE = 23,
    PLX_SCM_CHANNEL_DUMP_SIZE = 24,
};

enum plx_scm_bus_mode : uint32_t { PLX_SCM_SPI = 0, PLX_SCM_I2C = 1 };

// Kinds of error callback.
enum : uint32_t {
    PLX_SCM_ERROR_SEQUENCER = 1,
    PLX_SCM_ERROR_SEQUENCER_BUS = 2,
    PLX_SCM_ERROR_BUS_UNKNOWN_CHANNEL = 3,
    PLX_SCM_ERROR_BUS = 4,
};

struct plx_dev_scm;

// Returns a value whose bit 0 means the error was handled.
using PLX_scm_error_callback = uint32_t (*)(plx_dev_scm* device, uint32_t channel, void* argument,
                                            uint32_t kind, PLX_status status, uint64_t detail);
using PLX_scm_channel_callback = void (*)(plx_dev_scm* device, uint32_t channel, void* argument);

struct PLX_scm_spi_target {
    uint32_t reserved[2];
    uint32_t chip_select;
    uint32_t polarity;
    uint32_t timing_us[2];  // Of the first target only: into the channel's timing register.
};
static_assert(sizeof(PLX_scm_spi_target) == 24);

struct PLX_scm_channel_parameters {
    uint32_t channel;
    uint8_t timestamped;
    uint8_t reserved0[3];
    uint32_t configuration;  // Low 16 bits into the channel's second configuration word.
    uint32_t trigger_source;
    uint8_t trigger_enable;
    uint8_t trigger_polarity;
    uint8_t reserved1[2];
    uint32_t own_trigger_value;  // When the trigger source is the channel itself.
    uint32_t target_count;       // 0 or 1 mean 1.
    uint32_t extra_word;         // Nonzero: written, and flagged in the configuration.
    PLX_scm_spi_target targets[2];
    PLX_spi_parameters spi;
};
static_assert(sizeof(PLX_scm_channel_parameters) == 120);
static_assert(offsetof(PLX_scm_channel_parameters, targets) == 0x20);
static_assert(offsetof(PLX_scm_channel_parameters, spi) == 0x50);
static_assert(offsetof(PLX_scm_channel_parameters, spi.word_size) == 0x68);

struct plx_scm_channel {
    enum : uint8_t {
        kRestartPhase = 1,
        kActive = 2,
        kConfigured = 4,
        kFrozen = 8,
        kRingSet = 16,
        kProgramSet = 32,
    };

    uint32_t* program = nullptr;
    bool program_external = false;
    uint32_t element_width = 0;
    bool timestamped = false;
    uint32_t* ring = nullptr;
    uint32_t ring_size = 0;   // Words.
    uint32_t read_index = 0;  // The last word consumed.
    bool ring_external = false;
    uint64_t write_snapshot = 0;  // Non-zero while a bus error has frozen the channel.
    uint64_t read_snapshot = 0;
    uint32_t words_per_sample = 0;
    uint32_t elements_per_sample = 0;
    uint32_t error_count = 0;
    PLX_scm_channel_callback event_b = nullptr;
    void* event_b_argument = nullptr;
    PLX_scm_channel_callback event_a = nullptr;
    void* event_a_argument = nullptr;
    PLX_scm_channel_callback bus_error = nullptr;
    void* bus_error_argument = nullptr;
    uint8_t flags = 0;
    alignas(32) PLX_spi_descriptor descriptor = {};
};

struct plx_scm_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*set_program)(PLX_dev*, uint32_t c, uint64_t physical, uint32_t words,
                              uint32_t flag, uint32_t option);
    PLX_status (*set_ring)(PLX_dev*, uint32_t c, uint32_t* ring, uint32_t words,
                           uint32_t elements_per_sample, uint32_t samples);
    PLX_status (*period)(PLX_dev*, uint32_t c, bool on, uint32_t period);
    PLX_status (*run)(PLX_dev*, uint32_t c, bool on);
    PLX_status (*triggered)(PLX_dev*, uint32_t c, bool on, bool flag);
    PLX_status (*single_run)(PLX_dev*, uint32_t c);
    uint32_t (*samples_available)(PLX_dev*, uint32_t c);
    PLX_status (*consume)(PLX_dev*, uint32_t c, uint32_t samples);
    PLX_status (*set_value)(PLX_dev*, uint32_t c, uint32_t value);
    PLX_status (*flush)(PLX_dev*, uint32_t c, uint32_t* samples);
    PLX_status (*attach)(PLX_dev*, uint32_t c, uint32_t kind, uint32_t value,
                         PLX_scm_channel_callback function, void* argument);
    PLX_status (*select_source)(PLX_dev*, uint32_t c, uint32_t source);
    PLX_status (*sources_off)(PLX_dev*, uint32_t c);
    uint64_t (*error_information)(PLX_dev*);
    PLX_status (*current_channel)(PLX_dev*, uint32_t* c);
    PLX_status (*release)(PLX_dev*, uint32_t c);
};
extern const plx_scm_methods plx_dev_scm_methods;

struct plx_dev_scm : PLX_dev {
    // Configuration.
    PLX_dev* bus = nullptr;  // The SPI controller or SMBus master behind the sequencer.
    const char* name = nullptr;
    plx_scm_bus_mode mode = PLX_SCM_SPI;
    bool power_managed = false;
    PLX_dev* domains = nullptr;
    uint32_t domain = 0;
    uint64_t timeout = 0;  // Microseconds until initialisation, timebase ticks after.
    uint32_t channel_count = 0;
    PLX_interrupt_spec event_a_interrupt = 0;
    PLX_interrupt_spec event_b_interrupt = 0;
    PLX_interrupt_spec error_interrupt = 0;
    uint32_t control_flags = 0;  // Bit 0: control bit 29.
    uint32_t global_configuration = 0;
    uint32_t bus_clock = 0;
    uint32_t second_clock = 0;

    // State.
    PLX_lock lock;
    uint32_t last_channel = ~0u;
    uint32_t active_count = 0;
    bool stopped = true;
    PLX_scm_error_callback error_callback = nullptr;
    void* error_argument = nullptr;
    plx_scm_channel** channels = nullptr;
    void* park = nullptr;
    uint64_t park_physical = 0;

    const plx_scm_methods& table() const { return methods_as<plx_scm_methods>(); }
};

// Words in the ring that hold samples not yet consumed, from the hardware's write pointer and the
// last word consumed (both byte addresses in the ring). `full` is the hardware's full flag, which
// alone tells a full ring from an empty one.
constexpr uint32_t plx_scm_words_available(uint64_t write, uint64_t read, uint32_t size,
                                           bool full) {
    if (!size)
        return 0;
    const int64_t words = (static_cast<int64_t>(write - read) / 4 - 1) % static_cast<int64_t>(size);
    const uint32_t wrapped = static_cast<uint32_t>(words < 0 ? words + size : words);
    return wrapped ? wrapped : full ? size : 0;
}

// The sequencer's bus-error routine, which an SMBus master calls (its completion callback).
void plx_scm_bus_error(void* device, PLX_status status);

// Channel operations.
PLX_status PLX_scm_channel_configure(plx_dev_scm* device, uint32_t channel, const void* elements,
                                     uint32_t count, uint32_t elements_per_sample,
                                     uint32_t samples);
PLX_status PLX_scm_channel_start(plx_dev_scm* device, uint32_t channel, const void* elements,
                                 uint32_t count, uint32_t elements_per_sample, uint32_t samples,
                                 bool trigger_flag);
// One sample at most: its elements into `data` (each of the channel's width), its timestamp.
PLX_status PLX_scm_channel_read(plx_dev_scm* device, uint32_t channel, void* data,
                                uint64_t* timestamp);
PLX_status PLX_scm_channel_stop(plx_dev_scm* device, uint32_t channel);
PLX_status PLX_scm_channel_setup(plx_dev_scm* device, uint32_t channel,
                                 const PLX_scm_channel_parameters& parameters);
PLX_status PLX_scm_attach_interrupt(plx_dev_scm* device, PLX_scm_error_callback recorder,
                                    void* argument);

// For a synchronous wait on a channel callback.
struct PLX_scm_waiter {
    PLX_semaphore* semaphore;
    PLX_status status;
};
void plx_scm_complete_ok(plx_dev_scm* device, uint32_t channel, void* waiter);
void plx_scm_complete_error(plx_dev_scm* device, uint32_t channel, void* waiter);
PLX_status plx_scm_crashlog_init(plx_dev_scm* device);

// The timestamp of a sample from its two header words.
constexpr uint64_t plx_scm_timestamp(uint32_t first, uint32_t second) {
    return uint64_t{first & 0x1FFFFFFF} << 32 | second;
}
