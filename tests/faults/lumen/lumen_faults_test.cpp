// Lumen streams its rear wide camera to the host while, at times that a seed picks, the ISP's
// jobs finish late, an I2C transfer ends without its interrupt, the sensor stops answering on its
// bus, and the host withholds the buffers that came back or stops taking Lumen's buffer messages.
// Once the faults are over the frames must come again, in the order of their numbers, and the
// stop must give every buffer back.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "sim/faults/fault_run.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/faults/fault_seeds.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

// The sensor's 2112 x 1188 configuration and a main output of 1920 x 1080.
using sim::Milliseconds;

constexpr uint32_t kConfig = 4;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kMetaBytes = 64 * 1024;

class LumenFaults : public Board172 {
protected:
    void TearDown() override {
        if (HasFailure() && host)
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
        Board172::TearDown();
    }
    uint16_t Command(uint16_t id, uint32_t length, std::optional<uint16_t> channel = std::nullopt,
                     std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        EXPECT_NE(client->Send(id, length, channel, words), 0u);
        std::vector<sim::host::LumenCommands::Answer> got;
        EXPECT_TRUE(RunUntil(
            [&] {
                frames->Service();
                for (auto& a : client->TakeAnswers())
                    got.push_back(std::move(a));
                return !got.empty();
            },
            sim::Seconds(2)))
            << "id " << id;
        return got.empty() ? 0xFFFF : got.front().status;
    }
    bool StreamFor(size_t wanted, sim::Time within) {
        const uint64_t before = frames->received();
        return RunUntil(
            [&] {
                frames->Service();
                return frames->received() >= before + wanted;
            },
            within);
    }

    void RunSeed(uint64_t seed) {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Command(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(Command(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0,
                          {{12, kWidth},
                           {16, kHeight},
                           {24, 0},
                           {28, kWidth},
                           {32, kWidth},
                           {44, kHeight},
                           {52, kWidth}}),
                  0);
        using Kind = eCIspPoolKind;
        frames->Give(static_cast<uint32_t>(Kind::Preview),
                     {{kWidth * kHeight, kWidth * kHeight / 2}, {kWidth, kWidth}}, 6);
        frames->Give(static_cast<uint32_t>(Kind::Meta), {{kMetaBytes}, {0}}, 6);
        camera->scene().lux = 1.5e7;
        ASSERT_EQ(Command(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(5, sensor().FramePeriod() * 20));

        bool withheld = false;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"ISP jobs' completions wait", [&] { isp->HoldCompletions(true); },
                 [&] {
                     isp->HoldCompletions(false);
                     isp->ReleaseHeld();
                 }},
                {"an I2C transfer ends without its interrupt",
                 [&] {
                     for (auto& port : i2c)
                         port.LoseNextInterrupt();
                 }},
                {"sensor stops answering on its bus",
                 [&] { sensor().FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge); },
                 [&] { sensor().FaultSet(sim::camera::ImageSensor::Fault::None); }},
                {"host withholds the buffers that came back",
                 [&] {
                     frames->SetRecycling(false);
                     withheld = true;
                 },
                 [&] {
                     frames->SetRecycling(true);
                     frames->GiveBackHeld();
                 }},
                {"host stops taking buffer messages", [&] { host->Hold("BUF_T2H", true); },
                 [&] { host->Hold("BUF_T2H", false); }},
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                frames->Service();
                return faults.over();
            },
            Milliseconds(100)));

        // The frames come again.
        ASSERT_TRUE(StreamFor(10, sensor().FramePeriod() * 60)) << "no frames after the faults";
        frames->SetRecycling(false);
        ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        const auto& got = frames->frames();
        // Every frame that came back carries its picture and, unless the host had kept the
        // metadata buffers from the firmware, its metadata; the frames' numbers go up.
        uint32_t last = 0;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(got[i].hasPicture) << "frame " << i;
            EXPECT_TRUE(got[i].hasMetadata || withheld) << "frame " << i;
            if (!got[i].hasMetadata)
                continue;
            if (i > 0)
                EXPECT_GT(got[i].frameNumber, last) << "frame " << i;
            last = got[i].frameNumber;
        }
        EXPECT_EQ(frames->strays(), 0u);
        EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    }

    std::unique_ptr<sim::host::LumenFrames> frames;
};

FAULT_SEED_CASE(LumenFaults, 1)
FAULT_SEED_CASE(LumenFaults, 2)
FAULT_SEED_CASE(LumenFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(LumenFaults);

}  // namespace
}  // namespace lumen_tests
