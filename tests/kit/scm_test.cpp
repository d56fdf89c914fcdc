// The SCM sequencer in front of an SMBus master: a periodic read of a sensor, taken one sample at
// a time by the channel operations, comes back complete and in order while the ring wraps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "kit/devices/scm.h"
#include "kit/devices/smbus.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "sim/devices/kit/i2c.h"
#include "sim/devices/kit/scm.h"
#include "tests/kit/rig.h"

namespace {

constexpr uint64_t kSmbusBase = 0x20020000;
constexpr uint64_t kScmBase = 0x20030000;
constexpr uint8_t kSensor = 0x48;

// The board: an SMBus master with a sensor that counts its reads, behind the sequencer.
struct SensorBoard {
    // The sequencer does not reach the bus itself: it hands each program to the lambda, which has
    // smbus execute it. That lambda and the sensor's callback capture this, so a board must not
    // move once built.
    explicit SensorBoard(kit_testing::Rig& rig)
        : smbus("i2cm0", rig.chip.clock()),
          scm(
              "scm i2cm0", rig.chip.clock(), *rig.bus,
              [&rig] { return rig.core->CounterAt(rig.chip.clock().now()); },
              [this](std::span<const uint32_t> program, std::vector<uint32_t>* out) {
                  return smbus.Execute(program, out);
              },
              8) {
        rig.bus->Map(kSmbusBase, sim::kit::SmbusMaster::kSize, smbus);
        rig.bus->Map(kScmBase, sim::kit::Scm::kSize, scm);
        smbus.Attach(kSensor, sensor);
        smbus.interrupt().Watch([&rig](bool high) { rig.controller->line(6).Set(high); });
        scm.eventA().Watch([&rig](bool high) { rig.controller->line(32).Set(high); });
        scm.eventB().Watch([&rig](bool high) { rig.controller->line(34).Set(high); });
        scm.error().Watch([&rig](bool high) { rig.controller->line(36).Set(high); });
        // Only a read of register 0 advances the count, so both bytes of one sample belong to the
        // same number. At count 258, register 0 holds 2 and register 1 holds 1. The check wants 1
        // as the first value, so the count must rise before the byte is delivered.
        sensor.OnRead([this](uint8_t index) {
            if (index != 0)
                return;
            ++count;
            sensor.reg(0) = static_cast<uint8_t>(count);
            sensor.reg(1) = static_cast<uint8_t>(count >> 8);
        });
    }

    sim::kit::SmbusMaster smbus;
    sim::kit::Scm scm;
    sim::kit::RegisterSlave sensor;
    uint16_t count = 0;
};

plx_dev_smbus i2c;
plx_dev_scm sequencer;

// Sets up the master before the sequencer, which refers to it through its bus field. The function
// returns void because ASSERT_EQ needs that.
void bring_up_bus() {
    i2c.methods = &plx_dev_smbus_methods.common;
    PLX_dev_configure_mmio(&i2c, kSmbusBase, 0x1000);
    i2c.name = "i2cm0";
    i2c.interrupt = PLX_INTERRUPT_LINE | 6;
    i2c.mode = 1;
    for (uint32_t& t : i2c.timing)
        t = 1;
    i2c.timeout_us = 50000;
    ASSERT_EQ(PLX_dev_control(&i2c, PLX_DEV_INIT), PLX_OK);

    sequencer.methods = &plx_dev_scm_methods.common;
    PLX_dev_configure_mmio(&sequencer, kScmBase, 0x1000);
    sequencer.bus = &i2c;
    sequencer.name = "i2cm0";
    sequencer.mode = PLX_SCM_I2C;
    sequencer.channel_count = 8;
    sequencer.timeout = 50000;
    sequencer.event_a_interrupt = PLX_INTERRUPT_LINE | 32;
    sequencer.event_b_interrupt = PLX_INTERRUPT_LINE | 34;
    sequencer.error_interrupt = PLX_INTERRUPT_LINE | 36;
    sequencer.bus_clock = 24000000;
    ASSERT_EQ(PLX_dev_control(&sequencer, PLX_DEV_INIT), PLX_OK);
}

struct Sample {
    uint16_t value;
    uint64_t timestamp;
};
std::vector<Sample> samples;
// Runs parallel to samples: entry i is the status of the read that gave sample i. Empty polls are
// not recorded.
std::vector<PLX_status> statuses;

TEST(Scm, PeriodicReadComesBackInOrderAcrossTheRingsWrap) {
    // Static, so that both lambdas can use it without a capture and the models stay mapped after
    // the body returns, when the check asks for the run count.
    static std::unique_ptr<SensorBoard> board;
    const auto body = [] {
        board = std::make_unique<SensorBoard>(kit_testing::CurrentRig());
        bring_up_bus();
        PLX_scm_channel_parameters parameters{};
        parameters.timestamped = 1;
        ASSERT_EQ(PLX_scm_channel_setup(&sequencer, 0, parameters), PLX_OK);
        // Read two bytes from register 0 of the sensor: the SMBus master's own command words.
        constexpr uint8_t a = kSensor << 1;
        auto* program = static_cast<uint32_t*>(PLX_aligned_alloc(4096, 4096));
        // The address 0x48 shifted left is 0x90, so the words are 0x190, 0x00, 0x191 and 0x602:
        // address for writing, register index, address again with the low bit set for reading,
        // then a read of two bytes.
        const uint32_t words[] = {a | 0x100u, 0x00, a | 0x101u, 2 | 0x600u};
        std::copy(std::begin(words), std::end(words), program);
        const plx_scm_methods& m = sequencer.table();
        ASSERT_EQ(m.set_program(&sequencer, 0, reinterpret_cast<uintptr_t>(program), 4, 0, 0),
                  PLX_OK);
        // A ring of three timestamped samples of two elements.
        ASSERT_EQ(PLX_scm_channel_configure(&sequencer, 0, nullptr, 0, 2, 3), PLX_OK);
        // The channel is started last, once its program, ring and period are in place.
        ASSERT_EQ(m.period(&sequencer, 0, true, 1000), PLX_OK);
        ASSERT_EQ(m.run(&sequencer, 0, true), PLX_OK);
        // If samples never came, this loop would go on until Run's time limit, and the check would
        // fail on bodyDone.
        while (samples.size() < 10) {
            uint8_t data[2];
            uint64_t timestamp = 0;
            const PLX_status status = PLX_scm_channel_read(&sequencer, 0, data, &timestamp);
            // An empty ring is no failure, just a sample not yet taken; the pause lets the
            // sequencer get on. Any other status, errors included, is stored and counts towards
            // the ten, so the loop still ends and the check reports it.
            if (status == PLX_EMPTY) {
                PLX_scheduler_pause(300);
                continue;
            }
            statuses.push_back(status);
            // Low byte first, as the sensor stores it: bytes 2 and 1 give 2 | 1 << 8 = 258.
            samples.push_back({static_cast<uint16_t>(data[0] | data[1] << 8), timestamp});
            PLX_scheduler_pause(700);
        }
        PLX_scm_channel_stop(&sequencer, 0);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        ASSERT_EQ(samples.size(), 10u);
        for (size_t i = 0; i < samples.size(); ++i) {
            // The sensor counts from 1, so sample 0 must be 1 and sample 9 must be 10. A lost,
            // repeated or swapped sample breaks the sequence, also from the fourth on, where the
            // ring of three reuses its slots.
            EXPECT_EQ(samples[i].value, i + 1) << i;
            EXPECT_EQ(statuses[i], PLX_OK) << i;
            if (i)
                EXPECT_GT(samples[i].timestamp, samples[i - 1].timestamp) << i;
        }
        // Ten samples through a ring of three.
        EXPECT_GE(board->scm.runs(0), 10u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
