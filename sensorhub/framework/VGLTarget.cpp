// The board target, the GPIO utilities and the lines of the board management unit.

#include "sensorhub/framework/VGLTarget.h"

#include <cstdio>
#include <cstring>

#include "kit/boot/boot.h"
#include "kit/devices/core.h"
#include "kit/devices/gpio.h"
#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/bus/I2C.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/sensors/snxaggext.h"

extern "C" [[gnu::weak]] uint8_t __start__plx_patchbay[];
extern "C" [[gnu::weak]] uint8_t __stop__plx_patchbay[];

namespace {

using platform::FourCC;

// Vigil's own loader values.
PLX_PATCHBAY PLX_patchbay_record<FourCC("nCal"), uint8_t> g_boot_calibration;
PLX_PATCHBAY PLX_patchbay_record<FourCC("aclH"), uint32_t> g_boot_accel_history;
PLX_PATCHBAY PLX_patchbay_record<FourCC("napE"), uint32_t> g_boot_nap;
PLX_PATCHBAY PLX_patchbay_record<FourCC("pBSP"), uint8_t> g_boot_board_variant;
PLX_PATCHBAY PLX_patchbay_record<FourCC("EC0p"), uint64_t> g_boot_dram_segment;
PLX_PATCHBAY PLX_patchbay_record<FourCC("dFND"), uint8_t> g_boot_no_front_module;
PLX_PATCHBAY PLX_patchbay_record<FourCC("z3PI"), uint8_t> g_boot_pressure_identity;
PLX_PATCHBAY PLX_patchbay_record<FourCC("z3LP"), uint8_t> g_boot_pressure_priority;
PLX_PATCHBAY PLX_patchbay_record<FourCC("bFST"), uint8_t> g_boot_pressure_fast;
PLX_PATCHBAY PLX_patchbay_record<FourCC("kIOD"), uint8_t> g_boot_pressure_pin;
PLX_PATCHBAY PLX_patchbay_record<FourCC("gCfg"), uint32_t> g_boot_gpio_configuration;
PLX_PATCHBAY PLX_patchbay_record<FourCC("bCfg"), uint32_t> g_boot_board_configuration;
PLX_PATCHBAY PLX_patchbay_record<FourCC("bbPr"), uint32_t> g_boot_baseband;
PLX_PATCHBAY PLX_patchbay_record<FourCC("i2cU"), uint32_t> g_boot_i2c_unlock;

constexpr VGLGpioConfig kGpioConfig0[] = {{16, 0x807}, {22, 0x807}, {29, 0x200}};
constexpr VGLGpioConfigTable kGpioConfigs[] = {{kGpioConfig0, 3}};

// The radio lines that `SNX_gpio_set` configures once as outputs.
constexpr uint32_t kRadioLines[] = {21, 35};
constexpr bool kRadioLineEnabled[] = {true, true};
bool g_outputs_ready = false;

class BoardTarget final : public VGLTarget {
public:
    void init() override {
        VGLTarget::init();
        pins[0] = 29;
        pins[1] = 28;
        pins[4] = 5;
        pins[5] = 6;
        pins[12] = 32;
        pins[14] = 33;
    }
};

StaticObject<BoardTarget> g_target;
StaticObject<SPISCMController> g_spi_controller;
StaticObject<I2CSCMController> g_i2c_controller;

const plx_gpio_methods& gpio_methods(PLX_dev* device) {
    return device->methods_as<plx_gpio_methods>();
}

}  // namespace

uint64_t VGL_boot_value(uint32_t tag) {
    if (!__start__plx_patchbay || !__stop__plx_patchbay)
        return 0;
    for (uint8_t* at = __start__plx_patchbay; at + 8 <= __stop__plx_patchbay;) {
        uint32_t recordTag, length;
        std::memcpy(&recordTag, at, 4);
        std::memcpy(&length, at + 4, 4);
        if (recordTag == tag) {
            uint64_t value = 0;
            std::memcpy(&value, at + 8, length < 8 ? length : 8);
            return value;
        }
        at += 8 + length;
    }
    return 0;
}

VGLTarget::VGLTarget() {
    for (uint16_t& p : pins)
        p = kNoPin;
}

void VGLTarget::init() {
    for (uint16_t& p : pins)
        p = kNoPin;
}

void VGLTarget::setI2CPower(uint32_t level) {
    for (I2CController* c : i2c)
        if (c)
            c->setPower(level != 0);
}

SNXStatus VGLTarget::getLineRange(uint32_t kind, uint32_t* first, uint32_t* second) {
    switch (kind) {
    case 0:
        *first = 4, *second = 0;
        return kSNXSuccess;
    case 1:
        *first = 3, *second = 1;
        return kSNXSuccess;
    case 2:
        *first = 0xffffffff, *second = 2;
        return kSNXSuccess;
    default:
        *first = *second = 0xffffffff;
        return kSNXErrorUnsupported;
    }
}

uint16_t VGLTarget::pin(uint32_t index) {
    return index >= kPins ? kNoPin : pins[index];
}

uint32_t VGLTarget::busAbsent(uint32_t index) {
    return index < 3 ? busStates[index] == 0 : 0;
}

bool VGLTarget::isValidBus(uint32_t index) {
    return index < 3;
}

uint32_t VGLTarget::busState(uint32_t index) {
    return index < 3 ? busStates[index] : 1;
}

I2CController* VGLTarget::i2cController(uint32_t index) {
    return index < 3 ? i2c[index] : nullptr;
}

I2CController* VGLTarget::slot8(uint32_t index) {
    return index < 3 ? nullptr : i2c[1];
}

PLX_dev* VGLTarget::busDevice(uint32_t index) {
    switch (index) {
    case 0:
    case 1:
    case 2:
        return &gVGLSequencer[1];
    case 3:
    case 5:
        return &gVGLSequencer[2];
    case 6:
        return &gVGLSequencer[0];
    default:
        return nullptr;
    }
}

PLX_dev* VGLTarget::sequencerDevice(uint32_t index) {
    return index == 0 ? &gVGLSequencer[1] : index == 1 ? &gVGLSequencer[2] : nullptr;
}

SnxIODevice* VGLTarget::boardObject(uint32_t index) {
    return index < 11 ? boardObjects[index] : nullptr;
}

uint32_t VGLTarget::getBusPort() {
    uint32_t first = 255, second = 255;
    getLineRange(1, &first, &second);
    return first;
}

uint32_t VGLTarget::getBusChannel() {
    uint32_t first = 255, second = 255;
    getLineRange(1, &first, &second);
    return second;
}

uint32_t VGLTarget::getInterruptProgramSlot() {
    uint32_t first = 255, second = 255;
    getLineRange(1, &first, &second);
    return first;
}

uint32_t VGLTarget::getCommandProgramSlot() {
    uint32_t first = 255, second = 255;
    getLineRange(1, &first, &second);
    return second;
}

uint32_t VGLTarget::getBoardConfigValue() {
    return static_cast<uint32_t>(VGL_boot_value(FourCC("bCfg")));
}

SCMController* VGLTarget::controllerFor(PLX_dev* sequencer) {
    if (sequencer == &gVGLSequencer[0])
        return g_spi_controller.get();
    if (sequencer == &gVGLSequencer[2] || sequencer == &gVGLSequencer[1])
        return sequencers[sequencer == &gVGLSequencer[2] ? 1 : 0];
    return nullptr;
}

bool VGLTarget::isProtectedBus(uint32_t index) {
    // The sensor buses carry the inertial, magnetic and pressure chips; the host may not touch
    // them. Bus 0 is the board's open bus.
    return index != 0;
}

uint32_t VGLTarget::busKind(uint32_t index) {
    return index == 0 ? 1 : index < 3 ? 0 : 2;
}

VGLTarget* VGL_get_target() {
    if (!g_target.built()) {
        g_target.construct();
        g_spi_controller.construct(&gVGLSequencer[0]);
        g_i2c_controller.construct(&gVGLSequencer[2]);
        // The first controller of the target is on "i2cm0"; this board wires no chip to it, so it
        // shares the "i2cm1" controller object's kind with a controller of its own.
        static StaticObject<I2CSCMController> first;
        g_target->sequencers[0] = &first.construct(&gVGLSequencer[1]);
        g_target->sequencers[1] = g_i2c_controller.get();
        g_target->init();
    }
    return g_target.get();
}

PLX_dev* SNX_gpio_controller_for_pin(uint32_t pin) {
    return &gVGLGpio[(pin & 0x8000) ? 1 : 0];
}

SNXStatus SNX_gpio_configure(uint32_t pin, uint32_t mode) {
    PLX_dev* controller = SNX_gpio_controller_for_pin(pin);
    const PLX_status status =
        gpio_methods(controller).configure(controller, SNX_gpio_pin_index(pin), mode, nullptr);
    return status & 0x80000000 ? kSNXErrorGeneral : kSNXSuccess;
}

SNXStatus SNX_gpio_set(uint32_t pin, uint32_t level) {
    if (!g_outputs_ready) {
        g_outputs_ready = true;
        for (size_t i = 0; i < 2; ++i)
            if (kRadioLineEnabled[i])
                SNX_gpio_configure(kRadioLines[i], 2060);
    }
    PLX_dev* controller = SNX_gpio_controller_for_pin(pin);
    const PLX_status status =
        gpio_methods(controller).set_output(controller, SNX_gpio_pin_index(pin), level != 0);
    return status & 0x80000000 ? kSNXErrorGeneral : kSNXSuccess;
}

SNXStatus VGL_target_set_bmu_gpio(uint32_t targetGpio, uint32_t level, VGLBmuCompletion completion,
                                  void* argument) {
    auto finish = [&](SNXStatus status) {
        if (completion)
            completion(argument, status);
        return status;
    };
    uint32_t pin;
    switch (targetGpio) {
    case 0:
        pin = 6;
        break;
    case 1:
        pin = 5;
        break;
    case 2:
        if (!VGL_boot_value(FourCC("pBSP"))) {
            const SNXStatus status = SNX_gpio_configure(32, level ? 257 : 1);
            return finish(status);
        }
        pin = 19;
        break;
    default:
        return finish(SNX_tollgate("VGL_target_init", __LINE__, kSNXErrorBadArgument));
    }
    if ((level & 0xFF) > 1 || (level & 0xE00))
        return finish(SNX_tollgate("BMU", __LINE__, kSNXErrorBadArgument));
    const uint32_t value = 0x3000000 + ((level & 0xFF) == 1 ? 1 : 0) + (level & 0x100 ? 2 : 0);
    SNXServiceRecord* bmu = SNX_service_named("bmu");
    if (!bmu)
        return finish(SNX_tollgate("BMU", __LINE__, kSNXErrorNoService));
    struct [[gnu::packed]] {
        uint64_t completion;
        uint64_t argument;
        uint32_t key;
        uint32_t write;
        uint64_t value;
        uint64_t length;
    } request{0, 0, 0, 1, value, 4};
    // The unit's answer comes with its value bytes, which a line's owner does not need.
    struct Pending {
        VGLBmuCompletion completion;
        void* argument;
    };
    Pending* pending = nullptr;
    if (completion) {
        pending = static_cast<Pending*>(PLX_calloc(1, sizeof(Pending)));
        if (!pending)
            return finish(kSNXErrorNoMemory);
        *pending = {completion, argument};
        void (*done)(void*, uint32_t, const uint8_t*, uint32_t) = [](void* p, uint32_t status,
                                                                     const uint8_t*, uint32_t) {
            auto* record = static_cast<Pending*>(p);
            const Pending copy = *record;
            PLX_free(record);
            copy.completion(copy.argument, status);
        };
        request.completion = reinterpret_cast<uintptr_t>(done);
        request.argument = reinterpret_cast<uintptr_t>(pending);
    }
    static_assert(sizeof request == 40);
    char key[5];
    std::snprintf(key, sizeof key, "gP%02x", pin);
    request.key = FourCC(key);
    const SNXStatus status =
        SNX_service_command(bmu, 32, &request, sizeof request, nullptr, nullptr, bmu);
    if (completion && status != kSNXSuccess) {
        PLX_free(pending);
        completion(argument, status);
    }
    return status;
}

void VGL_target_power_hook(uint32_t state) {
    if (state != 0 && state != 2)
        PLX_abort("unsupported %#x", state);
    PLX_dev_control(&PLX_dev_qsc_config, PLX_QSC_CONFIG_SET_ENABLE, state != 2 ? 1u : 0u, 0u);
}

PLX_status VGL_board_resource_device_control(PLX_dev*, uint32_t code, PLX_dev_argument a,
                                             PLX_dev_argument out) {
    static constexpr uint32_t kResources[] = {0, 0, 0, 0, 0, 0, 0, 0};
    switch (code) {
    case PLX_DEV_INIT:
        return PLX_OK;
    case 2:
    case 3:
    case 4:
    case 5:
        return PLX_OK;
    case 8:
        if (a.value < 8 && out.value)
            *out.as<uint32_t*>() = kResources[a.value];
        return PLX_OK;
    default:
        return PLX_UNSUPPORTED;
    }
}

const VGLGpioConfigTable* VGL_target_get_gpio_config_table(uint32_t index) {
    return index < 1 ? &kGpioConfigs[index] : nullptr;
}

void VGL_target_attach_extensions() {
    VGLTarget* target = VGL_get_target();
    target->setI2CPower(0);
    for (const char* name : {"prox", "ttw"}) {
        SNXServiceRecord* record = SNX_service_named(name);
        if (record && record->object && !(record->flags & kSNXRecordDisabled))
            record->object->appendExtension(SNXAggregateExtension::forService(name));
    }
}
