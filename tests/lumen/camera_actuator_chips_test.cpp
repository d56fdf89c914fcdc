// The wide module on board 172 built with each of the actuator chips in turn: START walks the
// module's probe lists (the focus chips first, the stabilisers after them, as the module's
// information asks), the chip that answers is reset, and the host learns its identity from the
// channel's information. A chip that needs the module to name its type is not taken on a module
// that names another.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "tests/lumen/actuators/actuator_reset_writes.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

using Port = sim::host::WideCamera172::ChipPort;
namespace writes = actuator_writes;

// A chip of the actuator models, where it answers on the module, and what discovery must find.
struct Chip {
    std::string_view what;
    const sim::camera::FocusChipProfile* profile;  // null: the AD5844 model
    Port port;
    sim::camera::Ad5844ChipVariant variant;
    uint8_t base;
    uint32_t id;                // 0: not found
    writes::Writes (*reset)();  // its reset, as the model logs it
};

writes::Writes NoWrites() {
    return {};
}

// The 16-bit register writes as bytes on the wire.
template <writes::RegWrites (*List)()>
writes::Writes AsBytes() {
    writes::Writes out;
    for (const writes::RegWrite& w : List())
        out.push_back({w.reg, static_cast<uint8_t>(w.value >> 8), static_cast<uint8_t>(w.value)});
    return out;
}

// The module names the AD5843 (0x5843) and lets discovery go on to the stabilisers: the focus
// chips that look at no type are found, and the AD5816, which wants types 0 or 5, is not.
const Chip kChips[] = {
    {"SX8750", &sim::camera::kSx8750Profile, Port::kNone, {}, 0, 0x8750, &writes::Sx8750Setup},
    {"STAMFI", &sim::camera::kStamfiProfile, Port::kNone, {}, 0, 0x57AF1, &writes::StamfiReset},
    {"ROHM64303",
     &sim::camera::kRohm64303Profile,
     Port::kRohmPacked,
     {},
     0,
     0x64303,
     &writes::Rohm64303Reset},
    // Reset with its calibration only, which this module's memory does not hold for it.
    {"ROHM64305", &sim::camera::kRohm64305Profile, Port::kRohmWords, {}, 0, 0x64305, &NoWrites},
    {"AD5844 low", nullptr, Port::kNone, {}, 0x1C, 0x5844, &AsBytes<&writes::Ad5844Reset>},
    {"AD5844 high", nullptr, Port::kNone, {}, 0x3C, 0x5844, &AsBytes<&writes::Ad5844Reset>},
    {"AD5843 high", nullptr, Port::kNone, sim::camera::kAd5843Variant, 0x3C, 0x5843,
     &AsBytes<&writes::Ad5843Reset>},
    {"AD5842",
     &sim::camera::kAd5842Profile,
     Port::kHall,
     {},
     0,
     0x5842,
     &AsBytes<&writes::Ad5842Reset>},
    {"AD5841",
     &sim::camera::kAd5841Profile,
     Port::kHall,
     {},
     0,
     0x5841,
     &AsBytes<&writes::Ad5841Reset>},
    {"AD5840",
     &sim::camera::kAd5840Profile,
     Port::kHall,
     {},
     0,
     0x5840,
     &AsBytes<&writes::Ad5840Reset>},
    {"AD5816", &sim::camera::kAd5816Profile, Port::kNone, {}, 0, 0, &NoWrites},
};

class WideModuleChips : public FrameStream {
protected:
    void Serve() override {}

    // Builds the module with `what`, boots and starts the board and checks what discovery found.
    void Discover(std::string_view what) {
        const Chip* chip = nullptr;
        for (const Chip& c : kChips)
            if (c.what == what)
                chip = &c;
        ASSERT_NE(chip, nullptr) << what;
        StartBoard();
        const auto log = Fit(*chip);
        ASSERT_TRUE(BootUp());
        Connect();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        const auto info = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
        ASSERT_EQ(info.status, 0);
        const std::string text = host->TerminalText();
        const writes::Writes reset = chip->reset();
        if (chip->id == 0) {
            EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusFlags)) & 1, 0u);
            EXPECT_NE(text.find("no focus actuator answers on bus 4"), std::string::npos);
            EXPECT_TRUE(log().empty()) << "nothing is sent to a chip that is not taken";
            return;
        }
        EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusFlags)) & 1, 1u);
        EXPECT_EQ(info.Word(offsetof(sCIspCmdChInfo, focusId)), chip->id);
        char line[40];
        std::snprintf(line, sizeof line, "focus actuator 0x%x", chip->id);
        EXPECT_NE(text.find(line), std::string::npos) << line;
        // The driver's reset comes first; the channel's set-up may reset the chip again after it.
        if (reset.empty())
            EXPECT_TRUE(log().empty());
        else
            EXPECT_EQ(writes::Prefix(log(), reset.size()), reset);
    }

    // Fits the chip and answers its write log, as bytes on the wire.
    std::function<writes::Writes()> Fit(const Chip& chip) {
        if (chip.profile != nullptr) {
            sim::camera::FocusActuator& model = camera->FitWideFocusChip(*chip.profile, chip.port);
            return [&model] { return model.writes(); };
        }
        sim::camera::Ad5844Actuator& model = camera->FitWideActuator(chip.variant, chip.base);
        return [&model] {
            writes::Writes out;
            for (const auto& w : model.log())
                out.push_back(
                    {w.reg, static_cast<uint8_t>(w.value >> 8), static_cast<uint8_t>(w.value)});
            return out;
        };
    }
};

TEST_P(WideModuleChips, AnSx8750) {
    Discover("SX8750");
}
TEST_P(WideModuleChips, AStamfi) {
    Discover("STAMFI");
}
TEST_P(WideModuleChips, ARohm64303) {
    Discover("ROHM64303");
}
TEST_P(WideModuleChips, ARohm64305) {
    Discover("ROHM64305");
}
TEST_P(WideModuleChips, AnAd5844AtItsLowAddress) {
    Discover("AD5844 low");
}
TEST_P(WideModuleChips, AnAd5844AtItsHighAddress) {
    Discover("AD5844 high");
}
TEST_P(WideModuleChips, AnAd5843AtItsHighAddress) {
    Discover("AD5843 high");
}
TEST_P(WideModuleChips, AnAd5842) {
    Discover("AD5842");
}
TEST_P(WideModuleChips, AnAd5841) {
    Discover("AD5841");
}
TEST_P(WideModuleChips, AnAd5840) {
    Discover("AD5840");
}
TEST_P(WideModuleChips, AnAd5816IsNotTakenForTheAd5843) {
    Discover("AD5816");
}

SCENARIO_ON_BOTH_CORES(WideModuleChips);

}  // namespace
}  // namespace lumen_tests
