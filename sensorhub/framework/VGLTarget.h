#pragma once

// The board target: the bus controllers, bus-sequencer controllers and pins that drivers ask for
// instead of hard-coding the board, and the GPIO utilities.

#include <cstdint>

#include "kit/devices/device.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/framework/snx.h"

class I2CController;
class SCMController;
class SnxIODevice;

class VGLTarget {
public:
    static constexpr uint32_t kPins = 21;
    static constexpr uint16_t kNoPin = 255;

    VGLTarget();
    virtual void init();
    virtual void setI2CPower(uint32_t level);
    virtual SNXStatus getLineRange(uint32_t kind, uint32_t* first, uint32_t* second);
    virtual uint16_t pin(uint32_t index);
    virtual uint32_t busAbsent(uint32_t index);
    virtual bool isValidBus(uint32_t index);
    virtual uint32_t busState(uint32_t index);
    virtual I2CController* i2cController(uint32_t index);
    virtual I2CController* slot8(uint32_t index);
    virtual PLX_dev* busDevice(uint32_t index);
    virtual PLX_dev* sequencerDevice(uint32_t index);
    virtual SnxIODevice* boardObject(uint32_t index);

    uint32_t getBusPort();
    uint32_t getBusChannel();
    uint32_t getBoardConfigValue();
    uint32_t getInterruptProgramSlot();
    uint32_t getCommandProgramSlot();
    // The controller of a bus-sequencer device, or null for another device.
    SCMController* controllerFor(PLX_dev* sequencer);
    // Whether host requests may reach a bus (the I2C service's permission check).
    bool isProtectedBus(uint32_t index);
    // 0 bus sequencer, 1 controller, 2 a bus object.
    uint32_t busKind(uint32_t index);

    uint16_t pins[kPins];
    I2CController* i2c[3] = {};
    SCMController* sequencers[2] = {};
    uint32_t busStates[3] = {1, 1, 1};
    SnxIODevice* boardObjects[11] = {};

protected:
    ~VGLTarget() = default;
};

// The target; created on first use.
VGLTarget* VGL_get_target();

// GPIO: bit 15 of a pin specification selects the second controller, bits 0-11 are the pin.
PLX_dev* SNX_gpio_controller_for_pin(uint32_t pin);
constexpr uint32_t SNX_gpio_pin_index(uint32_t pin) {
    return pin & 0xFFF;
}
SNXStatus SNX_gpio_set(uint32_t pin, uint32_t level);
SNXStatus SNX_gpio_configure(uint32_t pin, uint32_t mode);

// A line that belongs to the board management unit, driven through the "bmu" service.
using VGLBmuCompletion = void (*)(void* argument, SNXStatus status);
SNXStatus VGL_target_set_bmu_gpio(uint32_t targetGpio, uint32_t level, VGLBmuCompletion completion,
                                  void* argument);

// The kit's power-transition hook of the coprocessor.
void VGL_target_power_hook(uint32_t state);
// The board's resource device: 1 init, 2-5 nothing, 8 entry a of its table into out.
PLX_status VGL_board_resource_device_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                             PLX_dev_argument out);

struct VGLGpioConfig {
    int16_t pin;
    uint32_t mode;
};
struct VGLGpioConfigTable {
    const VGLGpioConfig* entries;
    uint32_t count;
};
const VGLGpioConfigTable* VGL_target_get_gpio_config_table(uint32_t index);

void VGL_target_attach_extensions();

// Boot values from the loader's patch bay: 0 when not set.
uint64_t VGL_boot_value(uint32_t tag);
