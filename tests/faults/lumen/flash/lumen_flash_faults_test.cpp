// The host switches board 172's torch on and off while, at times that a seed picks, the rear flash
// chips stop acknowledging, latch a thermal fault or trip their input-voltage monitor. Every
// command is answered meanwhile, and once the faults are over the torch lights and idles the chips
// as it did before.

#include <cstdint>

#include "camera/abi/commands.h"
#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/lumen/lumen_stack_margin.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

using sim::Milliseconds;

class FlashFaults : public StackChecked<Board172Started> {
protected:
    sim::camera::Lm3566& flash(unsigned chip) { return camera->flash(chip); }

    void RunSeed(uint64_t seed) {
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"flash chips stop acknowledging",
                 [&] {
                     flash(0).SetNoAcknowledge(true);
                     flash(1).SetNoAcknowledge(true);
                 },
                 [&] {
                     flash(0).SetNoAcknowledge(false);
                     flash(1).SetNoAcknowledge(false);
                 }},
                {"a flash chip latches a thermal fault", [&] { flash(0).RaiseFlags(1, 0x01); }},
                {"a flash chip trips its input-voltage monitor",
                 [&] { flash(1).RaiseFlags(1, 0x04); }},
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        for (int k = 0; k < 200 && !faults.over(); k++) {
            ASSERT_NE(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0xFFFF);
            ASSERT_NE(Ask(CISP_CMD_CH_LED_NTC_STATUS_GET, 16, 0).status, 0xFFFF);
            ASSERT_NE(Ask(CISP_CMD_CH_LED_TORCH_OFF, 12, 0).status, 0xFFFF);
        }
        ASSERT_TRUE(faults.over());

        ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, 0, {{12, 255}}).status, 0);
        ASSERT_TRUE(RunFor(Milliseconds(2)));
        for (unsigned chip = 0; chip < 2; chip++) {
            EXPECT_EQ(flash(chip)[0x05], 0x22) << "chip " << chip;
            EXPECT_EQ(flash(chip)[0x01], 0x19) << "chip " << chip;
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_OFF, 12, 0).status, 0);
        ASSERT_TRUE(RunFor(Milliseconds(2)));
        for (unsigned chip = 0; chip < 2; chip++) {
            EXPECT_EQ(flash(chip)[0x01], 0x20) << "chip " << chip;
            EXPECT_FALSE(flash(chip).TorchLit(1));
        }
        ExpectStacksWithin();
    }
};

FAULT_SEED_CASE(FlashFaults, 1)
FAULT_SEED_CASE(FlashFaults, 2)
FAULT_SEED_CASE(FlashFaults, 3)

FAULT_SEED_FROM_ENVIRONMENT(FlashFaults);

}  // namespace
}  // namespace lumen_tests
