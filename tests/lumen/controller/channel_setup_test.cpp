// The host prepares a channel on board 172: the defaults its exposure takes at set-up, the
// geometry of a pool, what one buffer of an output type holds, and the set files whose commands
// the firmware replays.

#include <cstring>
#include <vector>

#include "camera/abi/back_channel.h"
#include "camera/abi/commands.h"
#include "camera/common/util/fw_mark_event.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

class ChannelSetup : public Board172Started {
protected:
    // A set file in the host's memory: its descriptor words, its command count and the given
    // command frames, each a length and the frame's bytes.
    uint32_t SetFile(uint32_t count, const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<uint8_t> file(20, 0);
        const uint32_t header[5] = {0x11, 0x22, 0, 0, count};
        std::memcpy(file.data(), header, sizeof header);
        for (const auto& f : frames) {
            const auto length = static_cast<uint32_t>(f.size());
            file.insert(file.end(), reinterpret_cast<const uint8_t*>(&length),
                        reinterpret_cast<const uint8_t*>(&length) + 4);
            file.insert(file.end(), f.begin(), f.end());
        }
        file.resize((file.size() + 3) & ~size_t{3});
        const uint64_t address = host->Allocate(file.size());
        for (size_t i = 0; i < file.size(); i += 4) {
            uint32_t word;
            std::memcpy(&word, file.data() + i, 4);
            host->Write(address + i, word);
        }
        fileBytes = static_cast<uint32_t>(file.size());
        return static_cast<uint32_t>(address);
    }
    // A channel frame of `length` bytes: its id and one word at +12.
    static std::vector<uint8_t> Frame(uint16_t id, uint32_t length, uint32_t word) {
        std::vector<uint8_t> f(length, 0);
        std::memcpy(f.data() + 4, &id, 2);
        std::memcpy(f.data() + 12, &word, 4);
        return f;
    }
    uint32_t fileBytes = 0;
};

TEST_P(ChannelSetup, TheExposureTakesItsDefaultsWithTheChannelsSetUp) {
    // A convergence speed of 128 in both directions, leaving the stable band at 8, and the
    // exposure's EV-minus range of 2083 to 7692 us.
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_2WAYSPEED_GET, 16, 0).Word(12) & 0xFFFF, 128u | 128u << 8);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_STABILITY_GET, 16, 0).Word(12), 8u);
    const auto ev = Ask(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16, 0);
    ASSERT_EQ(ev.status, 0);
    EXPECT_EQ(ev.Word(12), 2083u | 7692u << 16);
}

TEST_P(ChannelSetup, PoolGeometryReachesTheChannelsPoolsOnly) {
    constexpr uint32_t kLength = 156;
    // The preview pool (kind 1): two planes of a 1920 x 1080 NV12 frame, with a compression type
    // the firmware does not know; it is taken as plain and the answer says so.
    const auto set = Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kLength, 0,
                         {{12, 1},
                          {16, 1920 * 1080},
                          {20, 1920},
                          {48, 1920 * 540},
                          {52, 1920},
                          {0x90, 64},
                          {0x94, 2},
                          {0x98, 7}});
    ASSERT_EQ(set.status, 0);
    EXPECT_EQ(set.length, kLength);
    EXPECT_EQ(set.Word(0x98), 0u) << "written back as CISP_COMPRESS_TYPE_NONCOMP";
    // Kind 4 is never made, and channel 4 has no sensor and so no pools.
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kLength, 0, {{12, 4}, {0x94, 1}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kLength, 4, {{12, 1}, {0x94, 1}}).status, 1);
    // A record without a plane is refused; one a byte short never reaches the pool.
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kLength, 0, {{12, 1}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kLength - 1, 0, {{12, 1}, {0x94, 1}}).status,
              1);
}

TEST_P(ChannelSetup, BufferInformationFollowsTheSelectedConfiguration) {
    // Without a configuration there is no picture to divide.
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_BUFFER_INFO_SET_GET, 32, 0, {{12, 5}}).status, 1);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 0}}).status, 0);
    // Configuration 0 of the wide camera's sensor is its full 4224 x 3176 picture.
    const auto tiles = Ask(CISP_CMD_TOVRA_BUFFER_INFO_SET_GET, 32, 0, {{12, 5}});
    ASSERT_EQ(tiles.status, 0);
    EXPECT_EQ(tiles.Word(0x10), 4u | 4u << 16) << "divisors";
    EXPECT_EQ(tiles.Word(0x14) & 0xFFFF, 4u) << "bytes per element";
    EXPECT_EQ(tiles.Word(0x14) >> 16, 4224u / 4);
    EXPECT_EQ(tiles.Word(0x18) & 0xFFFF, 3176u / 4);
    EXPECT_EQ(tiles.Word(0x1C), 64u);
    // A type whose size the host derives reports none.
    const auto own = Ask(CISP_CMD_TOVRA_BUFFER_INFO_SET_GET, 32, 0, {{12, 17}});
    EXPECT_EQ(own.Word(0x14) >> 16, 0u);
    EXPECT_EQ(own.Word(0x18) & 0xFFFF, 0u);
}

TEST_P(ChannelSetup, ASetFileReplaysItsCommandsUpToTheFirstThatFails) {
    const uint32_t clip = Ask(CISP_CMD_CH_AE_CLIP_GET, 16, 0).Word(12);
    // The second command asks for more sensor settings than its frame holds, so it fails and
    // the third never runs.
    const uint32_t file =
        SetFile(3, {Frame(CISP_CMD_CH_AE_TARGET_SET, 16, 1234),
                    Frame(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 14 + 3 * 64, 65),
                    Frame(CISP_CMD_CH_AE_CLIP_SET, 16, clip + 1)});
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, file}, {16, fileBytes}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_TARGET_GET, 16, 0).Word(12), 1234u);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_CLIP_GET, 16, 0).Word(12), clip);

    // Two commands announced, one there: the first runs, the file is refused.
    const uint32_t shortFile = SetFile(2, {Frame(CISP_CMD_CH_AE_TARGET_SET, 16, 999)});
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, shortFile}, {16, fileBytes}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_TARGET_GET, 16, 0).Word(12), 999u);
    // A command longer than what is left of the file runs not at all.
    const uint32_t longFile = SetFile(1, {Frame(CISP_CMD_CH_AE_TARGET_SET, 16, 555)});
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, longFile}, {16, fileBytes - 4}}).status,
              1);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_TARGET_GET, 16, 0).Word(12), 999u);

    // All of them: done.
    const uint32_t good = SetFile(2, {Frame(CISP_CMD_CH_AE_TARGET_SET, 16, 1500),
                                      Frame(CISP_CMD_CH_AE_CLIP_SET, 16, clip + 2)});
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, good}, {16, fileBytes}}).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_TARGET_GET, 16, 0).Word(12), 1500u);
    EXPECT_EQ(Ask(CISP_CMD_CH_AE_CLIP_GET, 16, 0).Word(12), clip + 2);
    // Outside shared memory, or on a channel without a sensor: refused.
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 0, {{12, 0x100}, {16, fileBytes}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_SET_FILE_LOAD, 20, 4, {{12, good}, {16, fileBytes}}).status, 1);
}

SCENARIO_ON_BOTH_CORES(ChannelSetup);

// Board 172 booted with the host's trace of firmware steps open before START.
class ChannelSetupTraced : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
    }
    void TearDown() override { Ask(CISP_CMD_STOP, 12); }
};

// Each channel whose flows START initialises tells the host when its block drivers exist: a step
// record of kind 8 with the event's code 271, one for each hand-over to the algorithm control.
TEST_P(ChannelSetupTraced, EachChannelsBlockDriversAreTracedToTheHost) {
    constexpr uint32_t kDriversCreated = 271;
    ASSERT_EQ(Ask(CISP_CMD_TRACE_ENABLE, 12, std::nullopt, {{8, 1u << 8}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    RunUntil([] { return false; }, sim::Milliseconds(30));
    size_t created = 0, handedOver = 0;
    for (const sCIspTraceRecord& r : host->backChannel()->traceRecords()) {
        if (r.event == FWMARK_EVENT_ALGO_DOWNSTREAMINIT)
            handedOver++;
        if (r.event == kDriversCreated) {
            EXPECT_EQ(r.kindClass, 0x0808);
            created++;
        }
    }
    EXPECT_GE(handedOver, 1u) << host->TerminalText();
    EXPECT_EQ(created, handedOver);
}

SCENARIO_ON_BOTH_CORES(ChannelSetupTraced);

}  // namespace
}  // namespace lumen_tests
