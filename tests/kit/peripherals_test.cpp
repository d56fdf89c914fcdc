// The GPIO controller and the serial port against models of their blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/devices/gpio.h"
#include "kit/devices/uart.h"
#include "kit/kernel/thread.h"
#include "sim/devices/kit/gpio.h"
#include "sim/devices/kit/uart.h"
#include "tests/kit/rig.h"

namespace {

constexpr uint64_t kGpioBase = 0x20070000;
constexpr uint64_t kUartBase = 0x20080000;
constexpr uint32_t kGroupLines = 50;

// The body fills these variables on the core and the check reads them afterwards in the same
// process. They sit at namespace scope because neither lambda captures anything.
std::unique_ptr<sim::kit::Gpio> pins;
plx_dev_gpio gpio;
int events = 0;
std::vector<PLX_status> results;
std::vector<uint32_t> registers;

const plx_gpio_methods& gpio_methods() {
    return gpio.methods_as<plx_gpio_methods>();
}

// Both edges of a pin reach its callback through the pin's interrupt group; pins of one bank share
// the group; an eleventh binding and the unsupported mode are refused and change nothing.
TEST(Gpio, EventsGroupsAndBindings) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        pins = std::make_unique<sim::kit::Gpio>("gpio", 64);
        rig.bus->Map(kGpioBase, sim::kit::Gpio::kSize, *pins);
        for (unsigned g = 0; g < sim::kit::Gpio::kGroups; ++g)
            pins->group(g).Watch(
                [&rig, g](bool high) { rig.controller->line(kGroupLines + g).Set(high); });
        // The device object starts zeroed, so its method table, register window and group
        // interrupts are set before the init request is made on it.
        gpio.methods = &plx_dev_gpio_methods.common;
        PLX_dev_configure_mmio(&gpio, kGpioBase, sim::kit::Gpio::kSize);
        for (uint32_t g = 0; g < PLX_GPIO_GROUPS; ++g)
            gpio.group_interrupts[g] = PLX_INTERRUPT_LINE | (kGroupLines + g);
        // A failed ASSERT only returns from the body. Boot still sets bodyDone, and the recorded
        // failure makes the scenario exit with 1.
        ASSERT_EQ(PLX_dev_control(&gpio, PLX_DEV_INIT), PLX_OK);

        const PLX_gpio_event event{.callback = [](void*) { ++events; }};
        // The order of the pushes matters, since the check compares the whole vector: pins 5, 6,
        // 40, 41 and 42.
        results.push_back(gpio_methods().configure(&gpio, 5, 6, &event));  // Both edges.
        results.push_back(gpio_methods().configure(&gpio, 6, 2, &event));  // Rising.
        pins->SetInput(5, true);
        pins->SetInput(6, true);
        // Gives the firmware time to take both rising edges before the inputs fall again.
        PLX_scheduler_pause(10);
        pins->SetInput(5, false);
        pins->SetInput(6, false);  // A falling edge, which pin 6 ignores.
        PLX_scheduler_pause(10);
        // The shift binds tighter than the mask, so this takes bits 16 to 18, which the check
        // compares as the pin's interrupt group.
        registers.push_back(pins->pinRegister(5) >> 16 & 7);
        registers.push_back(pins->pinRegister(6) >> 16 & 7);
        // Eight more bindings, pins 10 to 17, make ten with pins 5 and 6, so pin 40 asks for the
        // eleventh.
        for (uint32_t pin = 10; pin < 18; ++pin)
            gpio_methods().configure(&gpio, pin, 2, &event);
        const uint32_t before = pins->pinRegister(40);
        results.push_back(gpio_methods().configure(&gpio, 40, 2, &event));
        registers.push_back(pins->pinRegister(40) == before);
        // Mode 10 is the unsupported one. The bindings are used up by now, yet the answer must be
        // PLX_NOT_APPLICABLE and not the PLX_NO_MEMORY that pin 40 got.
        results.push_back(gpio_methods().configure(&gpio, 41, 10, nullptr));
        // Driving an output takes no binding, so it must still work with all ten in use.
        results.push_back(gpio_methods().set_output(&gpio, 42, true));
        registers.push_back(pins->output(42));
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(events, 3);  // Pin 5 twice, pin 6 once.
        EXPECT_EQ(results, (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_NO_MEMORY,
                                                    PLX_NOT_APPLICABLE, PLX_OK}));
        // An ASSERT, because the lines below index the vector.
        ASSERT_EQ(registers.size(), 4u);
        EXPECT_EQ(registers[0], registers[1]);  // One bank, one group.
        EXPECT_EQ(registers[2], 1u);            // The refused pin is as it was.
        EXPECT_EQ(registers[3], 1u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

std::unique_ptr<sim::kit::Uart> port;
std::string received;
size_t unblocked_count = 0;

TEST(Uart, TransfersAndTheBaudRate) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        port = std::make_unique<sim::kit::Uart>("uart");
        rig.bus->Map(kUartBase, 0x1000, *port);
        plx_dev_uart& uart = PLX_dev_samsunguart_0;
        PLX_dev_configure_mmio(&uart, kUartBase, sim::kit::Uart::kSize);
        uart.clock = 24000000;
        ASSERT_EQ(PLX_dev_control(&uart, PLX_DEV_INIT), PLX_OK);
        ASSERT_EQ(PLX_dev_control(&uart, PLX_UART_SET_BAUD, 115200), PLX_OK);
        char hello[] = "hello";
        // The count goes in as the size asked for and comes back as the size moved: the read below
        // passes 8 and comes back with 2, which cuts the buffer to "ok".
        size_t count = 5;
        PLX_dev_transfer(&uart, PLX_UART_WRITE, hello, &count);
        port->Receive('o');
        port->Receive('k');
        char in[8] = {};
        count = sizeof in;
        PLX_dev_transfer(&uart, PLX_UART_READ, in, &count);
        received.assign(in, count);
        // A stalled line: without blocking, the write stops when the FIFO is full.
        port->setStalled(true);
        char many[20] = {};
        unblocked_count = sizeof many;
        PLX_dev_transfer(&uart, PLX_UART_WRITE, many, &unblocked_count);
        port->setStalled(false);
        ASSERT_EQ(PLX_dev_control(&uart, PLX_DEV_RESET), PLX_OK);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        // The zero bytes of the stalled write can follow once the line moves again, so only the
        // first five characters are compared.
        EXPECT_EQ(port->transmitted().substr(0, 5), "hello");
        EXPECT_EQ(received, "ok");
        EXPECT_EQ(unblocked_count, sim::kit::Uart::kFifo);
        // Read after PLX_DEV_RESET, so the value must also hold once the reset is done. The shift
        // binds tighter than the or, which gives 0x3000F.
        EXPECT_EQ(port->Read(0x28), 15u | 3u << 16);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
