#pragma once

// Board 172 around the Lumen chip: its rear cameras and its front colour camera on the chip's
// blocks, and the host booting
// the image with the board's platform number and SPMI description.

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/lumen_fixture.h"

namespace lumen_tests {

class Board172 : public Lumen {
protected:
    // `bootArgWords` adds blocks of the host's that boot arguments point at.
    // `bootArgs` sets boot arguments by index.
    void StartBoard(const sim::camera::ImageSensorProfile& profile = sim::camera::kImx403Profile,
                    std::map<size_t, std::vector<uint32_t>> bootArgWords = {},
                    const std::map<size_t, uint32_t>& bootArgs = {}) {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        // The caller's blocks take the place of the board's own.
        for (auto& [index, words] : bootArgWords)
            config.bootArgWords.insert_or_assign(index, std::move(words));
        for (const auto& [index, value] : bootArgs) {
            if (config.bootArgs.size() <= index)
                config.bootArgs.resize(index + 1);
            config.bootArgs[index] = value;
        }
        config.allocatorSize = sharedForFirmware;
        Start(config);
        camera = std::make_unique<sim::host::WideCamera172>(clock(), bus(), *isp, *spmi, ispGates,
                                                            ispPads, profile);
        camera->ReceiveThrough(lpdp);
        i2cWires[sim::host::WideCamera172::kFrontBus].Attach(
            sim::host::WideCamera172::kFrontAddress, camera->front());
        i2cWires[sim::host::WideCamera172::kProjectorBus].Attach(
            sim::camera::ShrikeChip::kAddress, camera->projector(), &camera->projectorSupply());
        camera->mipi().interrupt().Watch(
            [this](bool high) { controller.SetLine(sim::host::WideCamera172::kMipiLine, high); });
    }
    sim::camera::ImageSensor& sensor() { return camera->sensor(); }

    // After start-up: the host's command channel.
    void Connect() { client = std::make_unique<sim::host::LumenCommands>(*host); }
    // Sends one frame and waits for its one answer: its status, 0xFFFF when none came.
    uint16_t Ask(uint16_t id, uint32_t length, std::optional<uint16_t> channel = std::nullopt,
                 std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        return AskFor(id, length, channel, std::move(words)).status;
    }
    // The host spreads the wide camera's focus positions over its module's calibrated drive
    // codes, as a host does from the module's calibration: its status.
    uint16_t SendWideFocusLimits() {
        using Board = sim::host::WideCamera172;
        return Ask(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, 0,
                   {{12, Board::kWideInfinityCode | uint32_t{Board::kWideMacroCode} << 16}});
    }
    // The same, with the whole answer (status 0xFFFF when none came).
    sim::host::LumenCommands::Answer AskFor(uint16_t id, uint32_t length,
                                            std::optional<uint16_t> channel = std::nullopt,
                                            std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        const auto sent = client->SendAndWait(id, length, channel, words,
                                              AnswerWait(answerWithin, [this] { Serve(); }));
        EXPECT_NE(sent.address, 0u) << "id " << id;
        EXPECT_EQ(sent.answers.size(), 1u) << "id " << id;
        if (sent.answers.empty())
            return {.id = id, .status = 0xFFFF, .length = 0, .bytes = {}};
        return sent.answers.front();
    }
    // What the host does while a command waits for its answer, and how long it waits: START
    // powers and sets up each camera that discovery finds, the wide and the tele one after the
    // other.
    virtual void Serve() {}
    sim::Time answerWithin = sim::Seconds(1);
    // START's word: the channels to set up above bit 4, and bit 0.
    static constexpr uint32_t StartWord(uint32_t mask) { return mask << 4 | 1; }

    // The part of the host's shared memory that serves the firmware's requests (0: the host's
    // own share, LumenHost::Config::allocatorSize).
    uint64_t sharedForFirmware = 0;
    std::unique_ptr<sim::host::WideCamera172> camera;
    std::unique_ptr<sim::host::LumenCommands> client;
};

// Board 172 booted, with the wide camera's channels set up by START; each command's whole answer.
class Board172Started : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}).status, 0);
    }
    void TearDown() override {
        if (client)
            Ask(CISP_CMD_STOP, 12);
    }
    sim::host::LumenCommands::Answer Ask(uint16_t id, uint32_t length,
                                         std::optional<uint16_t> channel = std::nullopt,
                                         std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        return AskFor(id, length, channel, std::move(words));
    }
};

}  // namespace lumen_tests
