#pragma once

// One Vigil on the chip: its RAM, the host memory it is given, its board of blocks and sensors
// sampling a trajectory, and the host.

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "platform/arithmetic.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/image/vigil.h"
#include "sim/devices/sensorhub/board.h"
#include "sim/host/kit/logs.h"
#include "sim/host/patch_bay.h"
#include "sim/host/sensorhub/vigil_host.h"
#include "sim/scenario/scenario.h"
#include "sim/world/trajectory.h"

namespace vigil_tests {

namespace board = vgl::board;
using sim::Microseconds;
using sim::Milliseconds;
using sim::Seconds;
using sim::host::sensorhub::Report;

// Endpoint numbers of the kit's table.
enum : uint32_t {
    kMisc = 0x20,
    kAccel = 0x21,
    kGyro = 0x22,
    kCompass = 0x23,
    kPressure = 0x24,
    kAggregate1 = 0x25,
    kProfile = 0x29,
};
constexpr size_t kEndpoints = 20;  // 0x20 to 0x33.
// Service ids: 0x10000000 plus the row.
constexpr uint32_t kAccelId = 0x10000002;
constexpr uint32_t kGyroId = 0x10000003;
constexpr uint32_t kCompassId = 0x10000011;
constexpr uint32_t kPressureId = 0x10000013;

template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}
inline std::vector<uint8_t> U32(uint32_t v) {
    return Bytes(v);
}

struct Config {
    sim::sensorhub::VigilBoard::Options board;
    uint8_t calibration = 1;
    uint32_t accelHistory = 0;
    uint32_t releaseHold = 0;
    uint32_t baseband = 0;  // Nonzero: a baseband is fitted.
    // Runs on the board before the firmware boots: to take a sensor off, for instance.
    std::function<void(sim::sensorhub::VigilBoard&)> prepare;
};

class Vigil : public sim::ScenarioTest {
protected:
    Vigil()
        : ScenarioTest(
              {.name = "vigil", .entry = &vigil_native_entry, .loadAddress = board::kRamBase}) {}

    void Start(Config config = {}) {
        // VIGIL_TRACE=1 prints every register access and host message as it happens.
        if (std::getenv("VIGIL_TRACE"))
            chip().trace().SendTo(&std::cerr);
        if (kind() == sim::CoreKind::kNative) {
            AddRam("vigil", board::kRamBase, board::kRamSize);
            AddRam("host", board::kHostMemoryBase, board::kHostMemorySize);
        } else {
            // The emulated core takes its RAM as one block: the host's part is mapped behind.
            sim::Ram& ram = chip().AddRam("ram", board::kRamSize + board::kHostMemorySize);
            bus().MapRam(board::kRamBase, ram, 0, board::kRamSize);
            bus().MapRam(board::kHostMemoryBase, ram, board::kRamSize, board::kHostMemorySize);
        }
        vigilBoard = std::make_unique<sim::sensorhub::VigilBoard>(clock(), bus(), core(),
                                                                  trajectory, config.board);
        shared = std::make_unique<sim::host::SharedMemory>(bus());
        arena = std::make_unique<sim::host::Arena>("host", board::kHostMemoryBase,
                                                   board::kHostMemorySize);
        host = std::make_unique<sim::host::sensorhub::VigilHost>(clock(), vigilBoard->mailbox,
                                                                 *shared, *arena);
        Patch([config](sim::host::PatchBay& bay) {
            bay.Set(platform::FourCC("nCal"), config.calibration);
            bay.Set(platform::FourCC("aclH"), config.accelHistory);
            bay.Set(platform::FourCC("napE"), config.releaseHold);
            bay.Set(platform::FourCC("bbPr"), config.baseband);
            std::array<uint8_t, 48> seed{};
            for (size_t i = 0; i < seed.size(); ++i)
                seed[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
            bay.Set(platform::FourCC("rSED"), seed);
        });
        if (config.prepare)
            config.prepare(*vigilBoard);
        Boot();
    }

    // Ready, and every endpoint set up with the host.
    testing::AssertionResult BootUp() {
        testing::AssertionResult result = RunUntil(
            [this] { return Ready() && host->readyEndpoints().size() == kEndpoints; }, Seconds(3));
        if (!result)
            result << "\n--- system log ---\n" << LogText();
        return result;
    }
    // The arguments of every structured-log record handed to the host, one record a line.
    std::vector<std::string> StructuredLog() const {
        std::vector<std::string> out;
        for (const auto& slot : host->kit().structuredLogSlots())
            for (const auto& record : sim::host::kit::DecodeStructuredSlot(slot)) {
                std::string text;
                for (const auto& a : record.arguments)
                    text += a + " ";
                out.push_back(text);
            }
        return out;
    }
    size_t StructuredCount(std::string_view needle) const {
        size_t n = 0;
        for (const auto& line : StructuredLog())
            n += line.find(needle) != std::string::npos;
        return n;
    }
    std::string LogText() const {
        std::string text;
        for (const auto& line : host->kit().systemLog())
            text += line.text + "\n";
        return text;
    }
    bool Ready() const {
        for (const auto& line : host->kit().systemLog())
            if (line.text.find("===( VGL IS READY )===") != std::string::npos)
                return true;
        return false;
    }

    // A command and its response, within `within`.
    std::optional<sim::host::sensorhub::Response> Ask(uint32_t endpoint, uint32_t client,
                                                      uint16_t code, std::vector<uint8_t> data,
                                                      sim::Time within = Milliseconds(200)) {
        const uint16_t tag = host->Command(endpoint, client, code, data);
        if (!RunUntil([&] { return host->ResponseTo(endpoint, tag).has_value(); }, within))
            return std::nullopt;
        return host->ResponseTo(endpoint, tag);
    }
    std::optional<sim::host::sensorhub::Response> Set(uint32_t endpoint, uint32_t client,
                                                      uint32_t id, std::vector<uint8_t> value) {
        std::vector<uint8_t> data = U32(id);
        data.insert(data.end(), value.begin(), value.end());
        return Ask(endpoint, client, 4, data);
    }
    std::optional<sim::host::sensorhub::Response> Get(uint32_t endpoint, uint32_t client,
                                                      uint32_t id) {
        return Ask(endpoint, client, 10, U32(id));
    }

    sim::world::Trajectory trajectory;
    std::unique_ptr<sim::sensorhub::VigilBoard> vigilBoard;
    std::unique_ptr<sim::host::SharedMemory> shared;
    std::unique_ptr<sim::host::Arena> arena;
    std::unique_ptr<sim::host::sensorhub::VigilHost> host;
};

}  // namespace vigil_tests
