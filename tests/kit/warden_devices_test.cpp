// The power manager's interrupt controller and FIFO channels against models of their blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kit/devices/icu.h"
#include "kit/endpoints/fifo.h"
#include "kit/kernel/thread.h"
#include "sim/devices/kit/warden_blocks.h"
#include "tests/kit/rig.h"

namespace {

constexpr uint64_t kIcuBase = 0x20090000;
constexpr uint64_t kFifoBase = 0x200A0000;
constexpr uint64_t kChannelBase = 0x200C0000;

// The model, driver and recorded values are globals because body and check are lambdas without
// captures.
sim::Line v2_output;
std::unique_ptr<sim::kit::InterruptControllerV2> v2_model;
plx_dev_icu_v2 v2{PLX_mmio{kIcuBase, sim::kit::InterruptControllerV2::kSize}};
std::vector<std::string> seen;
// Both tests compare this vector as a whole, so it must be empty when a test starts, and the order
// of the pushes matters.
std::vector<PLX_status> results;
bool line5_enabled_after = true;

// The line number travels in the pointer value itself; it points at nothing and must not be
// dereferenced.
void line_handler(void* argument) {
    const auto n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
    seen.push_back("line " + std::to_string(n));
    if (n == 5)
        v2.set_enabled(5, false);  // The handler turns its own line off.
}

TEST(WardenInterrupts, LinesEventsAndTheirEnables) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        v2_model = std::make_unique<sim::kit::InterruptControllerV2>("icu v2", v2_output, 64);
        rig.bus->Map(kIcuBase, sim::kit::InterruptControllerV2::kSize, *v2_model);
        // INIT refuses core 32 with PLX_BAD_ARGUMENT; the same object then comes up with core 0.
        v2.core_number = 32;
        results.push_back(PLX_dev_control(&v2, PLX_DEV_INIT));
        v2.core_number = 0;
        results.push_back(PLX_dev_control(&v2, PLX_DEV_INIT));
        v2.attach(5, line_handler, reinterpret_cast<void*>(uintptr_t{5}));
        v2.attach(7, line_handler, reinterpret_cast<void*>(uintptr_t{7}));
        v2.attach(PLX_ICU_V2_IPI, [](void*) { seen.push_back("event 1"); }, nullptr);
        v2.set_enabled(5, true);
        v2.set_enabled(7, true);
        v2.set_enabled(PLX_ICU_V2_IPI, true);
        results.push_back(v2.raise(6));  // No record, not shared.
        results.push_back(v2.configure(7, 0x200 | PLX_INTERRUPT_SOFTWARE_RAISED));
        results.push_back(v2.raise(7));
        v2_model->line(5).Raise();
        v2_model->RaiseEvent(true);
        {
            plx_interrupts_off off;  // As the interrupt entry calls it.
            v2.dispatch(false);
        }
        v2_model->line(5).Lower();
        line5_enabled_after = v2_model->enabledFor(5);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(results, (std::vector<PLX_status>{PLX_BAD_ARGUMENT, PLX_OK, PLX_NOT_APPLICABLE,
                                                    PLX_OK, PLX_OK}));
        EXPECT_EQ(seen, (std::vector<std::string>{"event 1", "line 5", "line 7"}));
        EXPECT_FALSE(line5_enabled_after);  // Its handler turned it off; dispatch left it so.
        EXPECT_TRUE(v2_model->enabledFor(7));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

std::unique_ptr<sim::kit::FifoController> fifo_model;
plx_dev_fifoctl controller;
plx_dev_fifoch channel;
std::vector<uint8_t> received;

// Goes through the channel's method table, so its methods must be set first. The length is passed
// by pointer, and callers here set it again before every transfer.
PLX_status transfer(uint32_t flags, void* buffer, size_t* length, int64_t timeout) {
    return channel.methods_as<plx_fifo_methods>().transfer_timeout(&channel, flags, buffer, length,
                                                                   timeout);
}

TEST(WardenFifo, WritesReadsAndWaits) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        fifo_model = std::make_unique<sim::kit::FifoController>("fifo", 2, 4);
        rig.bus->Map(kFifoBase, sim::kit::FifoController::kSize, *fifo_model);
        rig.bus->Map(kChannelBase, sim::kit::FifoController::kChannelSize, fifo_model->channel(0));
        fifo_model->interrupt().Watch([&rig](bool high) { rig.controller->line(60).Set(high); });
        controller.methods = &plx_dev_fifoctl_methods;
        PLX_dev_configure_mmio(&controller, kFifoBase, sim::kit::FifoController::kSize);
        controller.group = 1;
        controller.interrupt = PLX_INTERRUPT_LINE | 60;
        results.push_back(PLX_dev_control(&controller, PLX_DEV_INIT));
        channel.methods = &plx_dev_fifoch_methods.common;
        PLX_dev_configure_mmio(&channel, kChannelBase, sim::kit::FifoController::kChannelSize);
        // The channel's INIT is handed the controller, which is therefore initialised first.
        results.push_back(PLX_dev_control(&channel, PLX_DEV_INIT, 0, &controller));

        uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
        size_t length = 7;
        results.push_back(transfer(PLX_FIFO_WRITE, seven, &length, 0));
        received = fifo_model->TakeSent(0);
        uint8_t in[8] = {};
        // A length of zero gives PLX_BAD_ARGUMENT, while four bytes from an empty FIFO with
        // timeout 0 give PLX_EMPTY.
        length = 0;
        results.push_back(transfer(PLX_FIFO_READ, in, &length, 0));
        length = 4;
        results.push_back(transfer(PLX_FIFO_READ, in, &length, 0));
        // The other unit sends later; a waiting read has its bytes once they are there.
        rig.chip.clock().After(sim::Microseconds(200),
                               [] { fifo_model->Send(0, {9, 8, 7, 6, 5}); });
        // The timeout must outlast the 200 microseconds before Send. The five bytes then join the
        // seven written ones in received, twelve in all.
        length = 5;
        results.push_back(transfer(PLX_FIFO_READ, in, &length, 10000));
        received.insert(received.end(), in, in + length);
        std::vector<uint8_t> full(sim::kit::FifoController::kCapacity);
        // TakeSent took the earlier seven bytes, so a write of the whole capacity fits; one byte
        // more finds no room and, with timeout 0, returns PLX_FULL.
        length = full.size();
        results.push_back(transfer(PLX_FIFO_WRITE, full.data(), &length, 0));
        length = 1;
        results.push_back(transfer(PLX_FIFO_WRITE, full.data(), &length, 0));
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(results, (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_OK, PLX_BAD_ARGUMENT,
                                                    PLX_EMPTY, PLX_OK, PLX_OK, PLX_FULL}));
        EXPECT_EQ(received, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 9, 8, 7, 6, 5}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
