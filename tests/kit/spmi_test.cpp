// The SPMI controller against a model of its queue and slaves: batching, acknowledges, short
// reads and deferred writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "kit/devices/spmi.h"
#include "kit/kernel/thread.h"
#include "sim/devices/kit/spmi.h"
#include "tests/kit/rig.h"

namespace {

constexpr uint64_t kSpmiBase = 0x20050000;
constexpr uint32_t kBaseband = 3;

std::unique_ptr<sim::kit::SpmiController> controller;
plx_dev_spmi spmi;
std::vector<PLX_status> results;
std::vector<uint8_t> read_back;
std::vector<uint32_t> commands_after_first_write;

const plx_spmi_methods& methods() {
    return spmi.methods_as<plx_spmi_methods>();
}

TEST(Spmi, BatchesAcknowledgesAndShortReads) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        controller = std::make_unique<sim::kit::SpmiController>("spmi", rig.chip.clock());
        rig.bus->Map(kSpmiBase, sim::kit::SpmiController::kSize, *controller);
        controller->interrupt().Watch([&rig](bool high) { rig.controller->line(0x44).Set(high); });
        auto& slave = controller->slave(kBaseband);
        spmi.methods = &plx_dev_spmi_methods.common;
        spmi.aggregator.methods = &plx_dev_spmi_aggregator_methods.common;
        PLX_dev_configure_mmio(&spmi, kSpmiBase, 0x1000);
        spmi.parent_vector = PLX_INTERRUPT_LINE | 0x44;
        spmi.polled = true;
        spmi.timeout_us = 10000;
        spmi.recover = true;
        ASSERT_EQ(PLX_dev_control(&spmi, PLX_DEV_INIT), PLX_OK);

        std::vector<uint8_t> data(200);
        std::iota(data.begin(), data.end(), uint8_t{1});
        // 20 bytes: a command of 16 and one of 4, the second the batch's last.
        results.push_back(methods().extended_write(&spmi, kBaseband, 0x100, data.data(), 20, 0));
        commands_after_first_write = controller->commands();
        // 200 bytes back: a batch of 168 and one of 32.
        for (uint32_t i = 0; i < 200; ++i)
            slave.registers[0x200 + i] = static_cast<uint8_t>(200 - i);
        read_back.assign(200, 0);
        const uint32_t batches_before = controller->batches();
        results.push_back(
            methods().extended_read(&spmi, kBaseband, 0x200, read_back.data(), 200, 0));
        results.push_back(controller->batches() - batches_before == 2 ? PLX_OK : PLX_BAD_STATE);
        // A slave that returns two bytes fewer, and one that does not acknowledge its third.
        slave.shortBy = 2;
        uint8_t four[4] = {};
        results.push_back(methods().extended_read(&spmi, kBaseband, 0x200, four, 4, 0));
        results.push_back(four[0] == 200 && four[1] == 199 && four[2] == 0 ? PLX_OK
                                                                           : PLX_BAD_STATE);
        slave.shortBy = 0;
        slave.unacknowledged = 1u << 2;
        results.push_back(methods().extended_read(&spmi, kBaseband, 0x200, four, 4, 0));
        results.push_back(four[2] == 198 ? PLX_OK : PLX_BAD_STATE);  // Stored all the same.
        slave.unacknowledged = 1u << 0;
        uint8_t one = 0;
        results.push_back(methods().register_read(&spmi, kBaseband, 0x10, &one, 1, 0));
        slave.unacknowledged = 0;
        const uint8_t big = 0x80;
        const size_t taken = controller->commands().size();
        results.push_back(methods().register0_write(&spmi, kBaseband, 0, &big, 1, 0));
        results.push_back(controller->commands().size() == taken ? PLX_OK : PLX_BAD_STATE);
        slave.acknowledges = false;
        const uint8_t value = 0x12;
        results.push_back(methods().register_write(&spmi, kBaseband, 0x10, &value, 1, 0));
        results.push_back(methods().wakeup(&spmi, kBaseband, 0));
        slave.acknowledges = true;
        // Deferred: the write returns at once; one more before the batch is done is refused.
        spmi.deferred = true;
        results.push_back(methods().register_write(&spmi, kBaseband, 0x11, &value, 1, 0));
        results.push_back(methods().register_write(&spmi, kBaseband, 0x12, &value, 1, 0));
        PLX_scheduler_pause(100);
        results.push_back(methods().register_write(&spmi, kBaseband, 0x12, &value, 1, 0));
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        ASSERT_GE(commands_after_first_write.size(), 2u);
        const uint32_t first = commands_after_first_write[0],
                       second = commands_after_first_write[1];
        EXPECT_EQ(first & 0xFF, 0x0Fu);  // 16 bytes.
        EXPECT_EQ(first >> 16, 0x100u);
        EXPECT_FALSE(first & 0x8000);
        EXPECT_EQ(second & 0xFF, 0x03u);  // 4 bytes, 16 further on, the batch's last.
        EXPECT_EQ(second >> 16, 0x110u);
        EXPECT_TRUE(second & 0x8000);
        EXPECT_EQ(controller->slave(kBaseband).registers[0x113], 20);
        for (uint32_t i = 0; i < 200; ++i)
            ASSERT_EQ(read_back[i], 200 - i) << i;
        const std::vector<PLX_status> expected = {
            PLX_OK,
            PLX_OK,
            PLX_OK,
            PLX_OK,
            PLX_OK,  // Short: only what came is stored.
            PLX_NOT_ACKNOWLEDGED,
            PLX_OK,
            PLX_NOT_ACKNOWLEDGED,  // A register read without its acknowledge.
            PLX_BAD_ARGUMENT,
            PLX_OK,  // Refused before any command.
            PLX_NOT_READY,
            PLX_NOT_READY,  // Write and wakeup not acknowledged.
            PLX_OK,
            PLX_SPMI_PREVIOUS_PENDING,
            PLX_OK,
        };
        EXPECT_EQ(results, expected);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
