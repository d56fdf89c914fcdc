#include "kit/devices/core.h"

#include <cstring>

#include "kit/boot/boot.h"
#include "kit/boot/hibernate.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/management.h"
#include "kit/kernel/exception.h"
#include "platform/system_registers.h"

// The coprocessor core's own control block, and the core-control registers in the processor
// wrapper. Both lose their settings when the core powers down, so idle saves them and wake puts
// them back.

namespace {

// The core block.
constexpr uint64_t kCoreWindow = 0x400000;
constexpr Register64 kPowerControl{0x150000};
constexpr unsigned kOptionBit = 44;
constexpr unsigned kSleepPreparationBit = 37;
constexpr Register64 kFirstSetting{0x120010};
constexpr Register64 kSecondSetting{0x120008};
constexpr Register64 kFaultStatus[3] = {{0x140008}, {0x140010}, {0x140018}};
struct revision_registers {
    Register64 enable;
    unsigned enable_bit;
    Register64 errors[3];  // An offset of 0 reads as 0.
};
constexpr revision_registers kEarlyRevisions{{0x51838}, 20, {{0x52038}, {0x52058}, {0x52068}}};
constexpr revision_registers kLateRevisions{{0x51C18}, 46, {{0x52138}, {0x52158}, {0}}};
constexpr uint32_t kMidrWithOwnWait = 0x610F00E0;
constexpr uint32_t kHostWantsBusErrorsFatal = 1;

// The implementation's error status register.
constexpr platform::SystemRegister kErrorStatus{3, 3, 15, 8, 0};
constexpr uint64_t kErrorPending = 1u << 2;
constexpr uint64_t kErrorUncontained = 1u << 4;

// Chip revision classes follow the core types.
const revision_registers* revision() {
    const uint32_t type = plx_arch_get_cpu_type();
    if ((type >= 1 && type <= 5) || type == 7)
        return &kEarlyRevisions;
    if (type >= 8 && type <= 12)
        return &kLateRevisions;
    return nullptr;
}

plx_dev_qsc& qsc_of(PLX_dev* device) {
    return *static_cast<plx_dev_qsc*>(device);
}

uint64_t with_bit(uint64_t word, unsigned bit, bool on) {
    return on ? word | uint64_t{1} << bit : word & ~(uint64_t{1} << bit);
}

void set_power_control_bit(plx_dev_qsc& qsc, unsigned bit, bool on) {
    plx_interrupt_guard guard(qsc.guard);
    const RegisterBlock registers = qsc.registers();
    registers.Write(kPowerControl, with_bit(registers.Read(kPowerControl), bit, on));
}

void set_option(PLX_dev* device, uint32_t value) {
    set_power_control_bit(qsc_of(device), kOptionBit, value != ~0u && (value & 1));
}
uint32_t get_option(PLX_dev* device) {
    return qsc_of(device).registers().Read(kPowerControl) >> kOptionBit & 1;
}
void set_first_setting(PLX_dev* device, uint64_t value) {
    qsc_of(device).first_setting = value;
    qsc_of(device).registers().Write(kFirstSetting, value);
}
uint64_t get_first_setting(PLX_dev* device) {
    return qsc_of(device).registers().Read(kFirstSetting);
}
void set_second_setting(PLX_dev* device, uint64_t value) {
    qsc_of(device).second_setting = value;
    qsc_of(device).registers().Write(kSecondSetting, value);
}
uint64_t get_second_setting(PLX_dev* device) {
    return qsc_of(device).registers().Read(kSecondSetting);
}
void set_enable(PLX_dev* device, bool on) {
    const revision_registers* r = revision();
    if (!r)
        return;
    const RegisterBlock registers = qsc_of(device).registers();
    registers.Write(r->enable, with_bit(registers.Read(r->enable), r->enable_bit, on));
}
bool get_enable(PLX_dev* device) {
    const revision_registers* r = revision();
    return r && (qsc_of(device).registers().Read(r->enable) >> r->enable_bit & 1);
}

void read_faults(PLX_dev* device, PLX_core_fault_record* out) {
    const RegisterBlock registers = qsc_of(device).registers();
    for (unsigned i = 0; i < 3; ++i)
        out->cache_error[i] = registers.Read(kFaultStatus[i]);
    const revision_registers* r = revision();
    for (unsigned i = 0; i < 3; ++i)
        out->core_error[i] = r && r->errors[i].offset ? registers.Read(r->errors[i]) : 0;
}

size_t write_fault_section(void* argument, std::span<std::byte> body) {
    if (body.size() < sizeof(PLX_core_fault_record)) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    PLX_core_fault_record record;
    read_faults(static_cast<PLX_dev*>(argument), &record);
    std::memcpy(body.data(), &record, sizeof record);
    return sizeof record;
}

// A contained bus error is cleared and survived, unless the host asked in its hello reply for
// such errors to be fatal.
PLX_status bus_error_handler(PLX_register_frame* frame, uint32_t) {
    if (PLX_SYNDROME_CLASS.get(frame->syndrome) != PLX_EXCEPTION_CLASS_SERROR)
        return PLX_EXCEPTION_NOT_HANDLED;
    const uint64_t status = platform::ReadSystemRegister<kErrorStatus>();
    if (!(status & kErrorPending) || (status & kErrorUncontained))
        return PLX_EXCEPTION_NOT_HANDLED;
    const plx_management* host = management_endpoint;
    if (host && host->state >= plx_mgmt_state::announcing &&
        host->state != plx_mgmt_state::version_refused &&
        (host->host_value & kHostWantsBusErrorsFatal))
        return PLX_EXCEPTION_NOT_HANDLED;
    platform::WriteSystemRegister<kErrorStatus>(status & ~kErrorPending);
    return PLX_EXCEPTION_RESUME;
}

void save_settings(plx_dev_qsc& qsc) {
    qsc.option = get_option(&qsc);
    qsc.first_setting = get_first_setting(&qsc);
    qsc.second_setting = get_second_setting(&qsc);
    qsc.enable = get_enable(&qsc);
}

void restore_settings(plx_dev_qsc& qsc) {
    set_option(&qsc, qsc.option);
    set_first_setting(&qsc, qsc.first_setting);
    set_second_setting(&qsc, qsc.second_setting);
    set_enable(&qsc, qsc.enable);
}

bool wake_redoes_configuration(uint64_t state) {
    return state < 9 || (state < 32 && state != 16);
}

PLX_status qsc_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_qsc& qsc = qsc_of(device);
    switch (code) {
    case PLX_DEV_INIT: {
        qsc.mmio.size = kCoreWindow;
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        if (PLX_status status = PLX_exception_add_handler(bus_error_handler))
            return status;
        if (PLX_status status = PLX_crashlog_register_section(PLX_SECTION_CORE_FAULTS, 0x100,
                                                              write_fault_section, device))
            return status;
        save_settings(qsc);
        set_option(device, 1);
        set_power_control_bit(qsc, kSleepPreparationBit, false);
        if ((platform::ReadSystemRegister<platform::kMainId>() & ~uint64_t{0xF0000F}) ==
            kMidrWithOwnWait)
            _plx_arch_wait_for_interrupt = _plx_arch_wait_for_interrupt_hwp_workaround;
        qsc.guard = {};
        return PLX_OK;
    }
    case PLX_DEV_IDLE:
        if (a.value <= 8) {
            set_power_control_bit(qsc, kOptionBit, false);
            set_power_control_bit(qsc, kSleepPreparationBit, true);
        }
        return PLX_OK;
    case PLX_DEV_WAKE:
        if (wake_redoes_configuration(a.value))
            plx_arch_configure_cpu();
        restore_settings(qsc);
        set_power_control_bit(qsc, kSleepPreparationBit, false);
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_qsc_methods>(device, code, a, b);
    }
}

PLX_METHOD_TABLE plx_qsc_methods kQscMethods{
    .common = {.control = qsc_control},
    .set_option = set_option,
    .get_option = get_option,
    .set_first_setting = set_first_setting,
    .get_first_setting = get_first_setting,
    .set_second_setting = set_second_setting,
    .get_second_setting = get_second_setting,
    .set_enable = set_enable,
    .get_enable = get_enable,
    .read_faults = read_faults,
};

// The core-control registers of the wrapper.
constexpr Register32 kControl{0x40};
constexpr Field kEnable{0, 1};
constexpr Field kFieldA{8, 8};
constexpr Field kFieldB{16, 4};
constexpr Register32 kSecondControl{0x80};
constexpr Register32 kModeControl{0x400};
constexpr Field kFlagC{10, 1};
constexpr Register32 kProgrammed{0x80C};
constexpr uint32_t kProgrammedBits = 0x60000001;

void program(plx_dev_qsc_config& control) {
    const RegisterBlock registers = control.registers();
    uint32_t word = registers.Read(kControl);
    word = static_cast<uint32_t>(kEnable.Replace(word, control.enable));
    word = static_cast<uint32_t>(kFieldA.Replace(word, control.field_a));
    word = static_cast<uint32_t>(kFieldB.Replace(word, control.field_b));
    registers.Write(kControl, word);
    registers.Modify(kModeControl, kFlagC, control.flag_c);
    registers.Set(kProgrammed, kProgrammedBits);
}

PLX_status control_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    auto& control = *static_cast<plx_dev_qsc_config*>(device);
    const RegisterBlock registers = control.registers();
    switch (code) {
    case PLX_DEV_INIT:
    case PLX_DEV_WAKE:
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        program(control);
        return PLX_OK;
    case PLX_DEV_IDLE: {
        const uint32_t word = registers.Read(kControl);
        control.enable = kEnable.Get(word);
        control.field_a = static_cast<uint32_t>(kFieldA.Get(word));
        control.field_b = static_cast<uint32_t>(kFieldB.Get(word));
        return PLX_OK;
    }
    case PLX_QSC_CONFIG_SET_ENABLE:
        if (b.value == 0)
            registers.Modify(kControl, kEnable, a.value != 0);
        else if (b.value & 1)
            registers.Modify(kSecondControl, kEnable, a.value != 0);
        return PLX_OK;
    case PLX_QSC_CONFIG_SET_FIELD_A:
        registers.Modify(kControl, kFieldA, a.as<uint32_t>());
        return PLX_OK;
    case PLX_QSC_CONFIG_SET_FIELD_B:
        registers.Modify(kControl, kFieldB, a.as<uint32_t>());
        return PLX_OK;
    case PLX_QSC_CONFIG_NO_OPERATION:
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

PLX_METHOD_TABLE PLX_dev_method_table kControlMethods{.control = control_control};

}  // namespace

plx_dev_qsc PLX_dev_qsc{};
plx_dev_qsc_config PLX_dev_qsc_config{};

void plx_dev_qsc_install_methods() {
    PLX_dev_qsc.methods = &kQscMethods.common;
    PLX_dev_qsc_config.methods = &kControlMethods;
}
