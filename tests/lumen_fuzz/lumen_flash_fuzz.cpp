// The host's torch and flash LED commands on board 172, on a freshly started Lumen for each input
// whose wide camera's channel is set up, so that its capture has found the rear flash. A command
// takes a byte that picks its identifier among the LED commands, a byte of frame length in words
// (the header's three at least), a byte of channel, and the frame's words after the header; the
// colour and luminance tables travel in those words. Each command waits for its answer or a few
// milliseconds. Whatever they hold, the firmware must answer or refuse them without stopping or
// touching memory it was not given, and the flash chips never get a current code beyond their
// seven bits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

constexpr uint16_t kLedCommands[] = {
    CISP_CMD_CH_LED_TORCH_OFF,
    CISP_CMD_CH_LED_TORCH_ON,
    CISP_CMD_CH_LED_TORCH_ON_INDICATOR,
    CISP_CMD_CH_LED_TORCH_MANUAL_SET,
    CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET,
    CISP_CMD_CH_LED_TORCH_CURRENTS_GET,
    CISP_CMD_CH_LED_NTC_STATUS_GET,
    CISP_CMD_CH_LED_NTC_STATUS_ENABLE,
    CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET,
    CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET,
    CISP_CMD_CH_STATUS_LED_DEBUG_SET,
    CISP_CMD_CH_LED_SELECT_ON,
    CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET,
    CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET,
    CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET,
    CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET,
    CISP_CMD_CH_LED_TORCH_MAX_CURR_SET,
    CISP_CMD_CH_LED_TOTAL_STROBE_OVERRIDE_SET,
    CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET,
    CISP_CMD_CH_LED_SET_EXT_STROBE_PARAMS,
    CISP_CMD_CH_LED_GET_EXT_STROBE_PARAMS,
    CISP_CMD_CH_PROPERTY_WRITE,  // the strobe's properties
};

struct FlashRig {
    Rig rig{Config(), false};
    std::unique_ptr<sim::host::WideCamera172> camera;
    sim::host::LumenCommands client{*rig.host};

    FlashRig() {
        camera = std::make_unique<sim::host::WideCamera172>(rig.chip.clock(), rig.bus, *rig.isp,
                                                            *rig.spmi, rig.ispGates, rig.ispPads);
        rig.Boot();
        const std::pair<uint32_t, uint32_t> start[] = {{8, 1u << 4 | 1}};
        if (client.Send(CISP_CMD_START, 12, std::nullopt, start))
            rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(400));
    }

    static sim::host::LumenHost::Config Config() {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        return config;
    }

    // A current code with its eighth bit set is no current of these chips.
    void CheckCodes() {
        for (unsigned chip = 0; chip < 2; chip++) {
            for (const auto& w : camera->flash(chip).log())
                if (w.reg >= 0x03 && w.reg <= 0x06 && w.value > 0x7F)
                    std::abort();
            camera->flash(chip).ClearLog();
        }
    }
};

void Run(FlashRig& f, const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    for (int steps = 0; steps < 24 && input.size() >= 3; steps++) {
        const uint16_t id = kLedCommands[input[0] % std::size(kLedCommands)];
        const uint32_t words = input[1] < 3 ? 3u : input[1];
        const uint16_t channel = input[2] % 3;
        input = input.subspan(3);
        std::vector<std::pair<uint32_t, uint32_t>> body;
        for (uint32_t w = 3; w < words && input.size() >= 4; w++, input = input.subspan(4)) {
            uint32_t value;
            std::memcpy(&value, input.data(), 4);
            body.emplace_back(w * 4, value);
        }
        if (!f.client.Send(id, words * 4, channel, body)) {
            f.rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        f.rig.Until([&] { return !f.client.TakeAnswers().empty(); }, sim::Milliseconds(5));
        f.rig.Until([] { return false; }, sim::Microseconds(500));
        f.CheckCodes();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<FlashRig>(
        {data, size},
        [](FlashRig& f, std::span<const uint8_t> input) { Run(f, input.data(), input.size()); });
    return 0;
}
