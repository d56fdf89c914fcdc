// The host's structured-light files and depth commands on board 172, on a freshly started Lumen
// for each input whose channels are set up. A step takes a byte that picks what the host does:
//  - load a file: a byte of kind (the calibration, a reference entry, the spot database or a kind
//    of no file), a u16 size and a u16 offset, then up to 64 bytes written at that offset over a
//    well-formed calibration in the host's memory;
//  - replace the calibration (0x6005) with the frame's words, or read it back (0x6001);
//  - write or read one of the depth engine's properties (page 0x40): a byte of id, a u32 value;
//  - another depth command (reset, output configuration, version, infrared select) with words.
// Each step waits for its answer or a few milliseconds. Whatever they hold, the firmware must
// answer or refuse every frame without stopping or touching memory it was not given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/structured_light_files.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

constexpr uint32_t kFileBytes = 16384;  // room for a calibration and a reference or more
constexpr uint32_t kFileKinds[] = {0xFF, 0x100, 0x101, 0x105, 0x11A, 0x11B, 0x1FF, 19, 0};
constexpr uint16_t kOtherCommands[] = {CISP_CMD_CH_PDE_RESET, CISP_CMD_CH_PDE_OUTPUT_CONFIG,
                                       CISP_CMD_CH_PDE_VERSION_GET, CISP_CMD_CH_PDE_IR_SELECT,
                                       CISP_CMD_CH_PDE_OUTPUT_ENABLE};

struct DepthRig {
    Rig rig{Config(), false};
    std::unique_ptr<sim::host::WideCamera172> camera;
    sim::host::LumenCommands client{*rig.host};
    uint32_t file = 0;  // the host's file buffer

    DepthRig() {
        camera = std::make_unique<sim::host::WideCamera172>(rig.chip.clock(), rig.bus, *rig.isp,
                                                            *rig.spmi, rig.ispGates, rig.ispPads);
        rig.Boot();
        const std::pair<uint32_t, uint32_t> start[] = {{8, 0b1111u << 4 | 1}};
        if (client.Send(CISP_CMD_START, 12, std::nullopt, start))
            rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(400));
        file = static_cast<uint32_t>(rig.host->Allocate(kFileBytes));
    }

    static sim::host::LumenHost::Config Config() {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        return config;
    }

    void Send(uint16_t id, uint32_t length, uint16_t channel,
              const std::vector<std::pair<uint32_t, uint32_t>>& body) {
        if (!client.Send(id, length, channel, body)) {
            rig.Until([] { return false; }, sim::Milliseconds(1));
            return;
        }
        rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Milliseconds(5));
    }
};

// Up to four bytes off the front of the input, little-endian.
uint32_t Take(std::span<const uint8_t>& input, size_t bytes) {
    uint32_t value = 0;
    bytes = std::min({bytes, input.size(), sizeof value});
    std::memcpy(&value, input.data(), bytes);
    input = input.subspan(bytes);
    return value;
}

void Run(DepthRig& d, const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    sCIspCmdChKestrelCalibration base{};
    structured_light::Pinholes(base);
    for (int steps = 0; steps < 24 && input.size() >= 2; steps++) {
        const uint8_t op = input[0];
        const auto channel = static_cast<uint16_t>(input[1] % 4);
        input = input.subspan(2);
        switch (op % 6) {
        case 0: {
            const uint32_t kind = kFileKinds[Take(input, 1) % std::size(kFileKinds)];
            const uint32_t bytes = Take(input, 2) % (kFileBytes + 1);
            const uint32_t at = Take(input, 2) % kFileBytes;
            for (uint32_t i = 0; i < kFileBytes; i += 4) {
                uint32_t word = 0;
                if (i + 4 <= sizeof base)
                    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&base) + i, 4);
                d.rig.host->Write<uint32_t>(d.file + i, word);
            }
            const size_t patch = std::min<size_t>({input.size(), 64, kFileBytes - at});
            for (size_t i = 0; i < patch; ++i)
                d.rig.host->Write<uint8_t>(d.file + at + static_cast<uint32_t>(i), input[i]);
            input = input.subspan(patch);
            d.Send(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel,
                   {{12, kind}, {16, d.file}, {20, bytes}});
            break;
        }
        case 1:
        case 5: {
            const uint32_t words = Take(input, 2) % (sizeof base / 4 + 16);
            std::vector<std::pair<uint32_t, uint32_t>> body;
            for (uint32_t w = 3; w < words; w++) {
                uint32_t value = 0;
                const uint32_t at = (w - 3) * 4;
                if (at + 4 <= sizeof base)
                    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&base) + at, 4);
                if (!input.empty() && input[0] == w % 251) {
                    input = input.subspan(1);
                    value = Take(input, 4);  // an edited word
                }
                body.emplace_back(w * 4, value);
            }
            const uint16_t id = op % 6 == 1 ? uint16_t{CISP_CMD_CH_PDE_CALDATA_SET}
                                            : kOtherCommands[words % std::size(kOtherCommands)];
            d.Send(id, std::max<uint32_t>(words, 3) * 4, channel, body);
            break;
        }
        case 2:
            d.Send(CISP_CMD_CH_PDE_CALDATA_GET, 13556, channel, {});
            break;
        case 3: {
            const uint32_t id = 0x4000 | Take(input, 1);
            const uint32_t value = Take(input, 4);
            d.Send(CISP_CMD_CH_PROPERTY_WRITE, 20, channel, {{12, id}, {16, value}});
            break;
        }
        case 4:
            d.Send(CISP_CMD_CH_PROPERTY_READ, 20, channel, {{12, 0x4000 | Take(input, 1)}});
            break;
        }
    }
    d.rig.Until([] { return false; }, sim::Milliseconds(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<DepthRig>(
        {data, size},
        [](DepthRig& d, std::span<const uint8_t> input) { Run(d, input.data(), input.size()); });
    return 0;
}
