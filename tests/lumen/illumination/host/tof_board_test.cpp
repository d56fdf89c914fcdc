// Board 172 with its development optical card B: the rear time-of-flight camera on channel 5, its
// IMX590 and laser on the second Merlin chip's bridged bus 9 and the bias supply on bus 10. The
// host's frames, sequences and built-in sequences reach the sensor's banks; what the host gets
// wrong is refused and changes nothing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/tof_commands.h"
#include "camera/bases/CImageSensor/tof_records.h"
#include "sim/devices/camera/frontend/side_band.h"
#include "sim/faults/fault_run.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/host/lumen/tof_camera.h"
#include "sim/world/camera/emitter_temperature.h"
#include "tests/faults/fault_seeds.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

using Words = std::vector<std::pair<uint32_t, uint32_t>>;
using sim::host::TofCamera172;

constexpr uint16_t kTof = TofCamera172::kChannel;
constexpr uint32_t kHeader = sizeof(sCIspControllerCmdHdrCh);
// The channel's time-of-flight properties: the internal frame-sync mode and the manual SPAD bias
// (microvolts below ground).
constexpr uint32_t kFrameSync = 0x5D3;
constexpr uint32_t kManualBias = 0x5D2;
// A built-in sequence's bank choice past 3: all four banks.
constexpr uint32_t kAllBanks = 4;

// `bytes` as the (offset, word) pairs of a frame, from `at` on.
void Put(Words& words, uint32_t at, const void* bytes, size_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; i += 4) {
        uint32_t w = 0;
        std::memcpy(&w, b + i, std::min<size_t>(4, length - i));
        words.emplace_back(at + static_cast<uint32_t>(i), w);
    }
}

// A frame whose spots sit on the grid the sensor's engine takes, with one modulation entry of
// 25000 pulses at interval 48.
sCIspTofFrameConfig Frame() {
    sCIspTofFrameConfig f{};
    for (size_t s = 0; s < 144; s++) {
        f.bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2);
        f.bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5);
    }
    f.bank.spots.refSpx[0] = 10;
    f.bank.spots.refSpx[1] = 139;
    f.global.pri.entries[0][1] = 48;
    f.global.pri.entries[0][2] = 25000 & 0xFF;
    f.global.pri.entries[0][3] = 25000 >> 8;
    return f;
}

class TofBoard : public Board172 {
protected:
    void SetUp() override {
        sim::host::LumenHost::Config card;
        TofCamera172::Describe(card);
        std::map<size_t, uint32_t> args;
        for (size_t i = 0; i < card.bootArgs.size(); i++)
            if (card.bootArgs[i] != 0)
                args[i] = card.bootArgs[i];
        StartBoard(sim::camera::kImx403Profile, card.bootArgWords, args);
        tof = std::make_unique<TofCamera172>(
            clock(), bus(), ispGates, ispPads,
            [this](unsigned n, bool high) { controller.SetLine(n, high); });
        sideBand = std::make_unique<sim::camera::SideBandPorts>(bus(), *isp);
        tof->ReceiveThrough(lpdp, *sideBand);
        ASSERT_TRUE(BootUp());
        Connect();
        answerWithin = sim::Seconds(2);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kTof)}}), 0);
    }
    void TearDown() override {
        if (client)
            Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kTof)}});
    }

    uint16_t AddFrame(uint8_t bank, uint32_t id, const sCIspTofFrameConfig& frame) {
        const sCIspTofBankCommandParams params{bank, 4, 0, 0, 0};
        Words w;
        Put(w, kHeader, &params, sizeof params);
        Put(w, offsetof(sCIspCmdChTofFrameSet, config), &frame, sizeof frame);
        w.emplace_back(offsetof(sCIspCmdChTofFrameSet, frameId), id);
        return Ask(CISP_CMD_CH_TOF_FRAME_SET, sizeof(sCIspCmdChTofFrameSet), kTof, w);
    }
    uint16_t Preload(uint8_t bank, const sCIspTofFrameConfig& frame) {
        const sCIspTofBankCommandParams params{bank, 4, 0, 0, 0};
        Words w;
        Put(w, kHeader, &params, sizeof params);
        Put(w, offsetof(sCIspCmdChTofPreloadFrameSet, config), &frame, sizeof frame);
        return Ask(CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, sizeof(sCIspCmdChTofPreloadFrameSet), kTof,
                   w);
    }
    uint16_t AddOffsetFrame(uint8_t bank, uint32_t id, const sCIspTofGlobalConfig& global) {
        const sCIspTofBankCommandParams params{bank, 4, 0, 0, 0};
        Words w;
        Put(w, offsetof(sCIspCmdChTofOffsetFrameSet, params), &params, sizeof params);
        Put(w, offsetof(sCIspCmdChTofOffsetFrameSet, global), &global, sizeof global);
        w.emplace_back(offsetof(sCIspCmdChTofOffsetFrameSet, frameId), id);
        return Ask(CISP_CMD_CH_TOF_OFFSET_FRAME_SET, sizeof(sCIspCmdChTofOffsetFrameSet), kTof, w);
    }
    // One sequence from `first` to `last`, played once; `count` sequences announced.
    uint16_t Sequence(uint8_t count, uint16_t first, uint16_t last) {
        sCIspTofFrameSequences s{};
        s.count = count;
        s.contextCount = 4;
        s.sequences[0].first[0] = static_cast<uint8_t>(first);
        s.sequences[0].first[1] = static_cast<uint8_t>(first >> 8);
        s.sequences[0].last[0] = static_cast<uint8_t>(last);
        s.sequences[0].last[1] = static_cast<uint8_t>(last >> 8);
        s.sequences[0].repeat[0] = 1;
        Words w;
        Put(w, kHeader, &s, sizeof s);
        return Ask(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, sizeof(sCIspCmdChTofFrameSequenceSet), kTof,
                   w);
    }
    uint16_t Builtin(uint32_t mode, uint32_t p1, uint32_t p4) {
        return Ask(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, sizeof(sCIspCmdChTofBuiltinSequenceSet),
                   kTof, {{kHeader, mode}, {kHeader + 4, p1}, {kHeader + 16, p4}});
    }

    // The stream started in the sensor's configuration 4: each bank b holds built-in frame
    // `first` + b, the template of its bank.
    void ExpectBuiltinFramesAtTheStart(uint32_t first) {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kTof, {{12, 4}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kTof), 0);
        // The bank image starts at the frame's number; its byte pair lies 4 bytes before the
        // frame's own offset of it.
        constexpr size_t kPair = sCIspTofFrameConfig::kBytePair - sCIspTofFrameConfig::kFrameNumber;
        for (uint8_t b = 0; b < 4; b++) {
            const auto& bank = tof->sensor().Bank(b);
            EXPECT_EQ(bank[0] << 8 | bank[1], first + b) << "bank " << int(b);
            EXPECT_EQ(bank[kPair + 1], b == 2 ? 0x8b : 0x8a) << "bank " << int(b);
        }
    }
    uint32_t Property(uint32_t id) {
        return AskFor(CISP_CMD_CH_PROPERTY_READ, 20, kTof, {{12, id}}).Word(16);
    }

    void Serve() override {
        if (frames)
            frames->Service();
    }

    std::unique_ptr<sim::camera::SideBandPorts> sideBand;
    std::unique_ptr<TofCamera172> tof;
    // The host's side of the channel's frames, for the cases that give it buffers.
    std::unique_ptr<sim::host::LumenFrames> frames;
};

// START finds the module on channel 5 with its laser on the same bus: the laser driver resets the
// chip's interface, and the channel's SPAD bias reaches the board's bias supply on bus 10. The
// bias of 19.625 V below ground is the one the bias loop sets at 25 C (temperature code 98) with
// the module's default coefficients (19 V, and 0.025 V a degree), which its blank memory gives.
TEST_P(TofBoard, TheModuleIsFoundWithItsLaserAndItsBiasReachesTheSupply) {
    constexpr uint8_t kInterfaceReset = 0x60;
    const auto& writes = tof->laser().log();
    EXPECT_NE(std::find(writes.begin(), writes.end(),
                        sim::camera::TalonChip::Logged{kInterfaceReset, 0x80}),
              writes.end())
        << "the laser driver reset the chip's interface";

    EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kTof, {{12, kManualBias}, {16, 19'625'000}}), 0);
    // The supply's steps are 20 mV: it takes the step at or just above the bias asked for.
    EXPECT_GE(tof->dac().negativeMillivolts(), -19625);
    EXPECT_LT(tof->dac().negativeMillivolts(), -19625 + 20);
    EXPECT_NEAR(Property(kManualBias), 19'625'000, 1000) << "microvolts below ground";
}

// Host records outside their tables are each answered with the protocol's error, and none leaves
// anything behind: no frame, preload or sequence is kept and the frame sync stays as it was. What
// is kept shows through the frame-sync property: switching it with frames in place warns that the
// frames keep their exposure.
TEST_P(TofBoard, BadHostRecordsAreRefusedAndChangeNothing) {
    const uint32_t sync = Property(kFrameSync);
    sCIspTofFrameConfig badModulation = Frame();
    badModulation.global.pri.countLess1 = 16;
    sCIspTofGlobalConfig badGlobal{};
    badGlobal.pri.countLess1 = 16;
    const struct {
        const char* what;
        uint16_t status;
    } cases[] = {
        {"frame on bank 4", AddFrame(4, 1, Frame())},
        {"frame with modulation index 16", AddFrame(0, 2, badModulation)},
        {"preload of bank 4", Preload(4, Frame())},
        {"preload with modulation index 16", Preload(0, badModulation)},
        {"offset frame on bank 4", AddOffsetFrame(4, 3, sCIspTofGlobalConfig{})},
        {"offset frame with modulation index 16", AddOffsetFrame(0, 4, badGlobal)},
        {"no sequence", Sequence(0, 0, 0)},
        {"seventeen sequences", Sequence(17, 0, 0)},
        {"built-in mode 103 on template 4", Builtin(103, 4, 0)},
        {"built-in mode 105", Builtin(105, 0, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, 1) << c.what;
    EXPECT_EQ(Property(kFrameSync), sync) << "a refused built-in sequence switched the frame sync";

    const auto warned = [this](size_t from) {
        return host->TerminalText().find("Frames are already set/preloaded", from) !=
               std::string::npos;
    };
    size_t from = host->TerminalText().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kTof, {{12, kFrameSync}, {16, sync == 0}}), 0);
    EXPECT_FALSE(warned(from)) << "a refused record was kept";

    // A frame that is kept shows.
    ASSERT_EQ(AddFrame(0, 1, Frame()), 0);
    from = host->TerminalText().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kTof, {{12, kFrameSync}, {16, sync}}), 0);
    EXPECT_TRUE(warned(from));

    // The refused built-in sequences did not take the first range of frame numbers: the first
    // accepted one still has it.
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    ExpectBuiltinFramesAtTheStart(10000);
}

// A built-in sequence whose frames find no room, the pool full of the host's sixteen frames, is
// answered with the protocol's error: no sequence of it plays.
TEST_P(TofBoard, ABuiltinSequenceWithoutRoomForItsFramesIsRefused) {
    for (uint32_t id = 0; id < 16; id++)
        ASSERT_EQ(AddFrame(static_cast<uint8_t>(id % 4), id, Frame()), 0) << "frame " << id;
    EXPECT_EQ(AddFrame(0, 16, Frame()), 1) << "the pool holds sixteen";
    EXPECT_EQ(Builtin(101, 0, kAllBanks), 1);
}

// The host's built-in sequence 101 over all four banks: at the stream's start each bank holds its
// template with its own frame number, 10000 to 10003 (the third template's byte 0x1b7 is 0x8b, the
// others' 0x8a).
TEST_P(TofBoard, ABuiltinSequencePutsItsFourFramesOnTheFourBanks) {
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    ExpectBuiltinFramesAtTheStart(10000);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

// The module's frames reach the capture beside the image: each frame's side-band packet, its
// header holding the number of the bank's frame and the sensor's temperature code, lands in the
// buffer that the channel's side-band output writes, and the sequencer's step takes it: it writes
// its block (version 5, the bank) after the header, and the SPAD bias loop sets the rail from the
// frame's temperature. Code 98 is 25 C, which with the module's default coefficients (19 V and
// 0.025 V a degree) asks for 19.625 V below ground.
TEST_P(TofBoard, AFramesSideBandPacketReachesTheSequencerWithItsNumberAndTemperature) {
    constexpr uint16_t kCode25C = 98;
    tof->sensor().TemperatureSet(kCode25C);
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    ExpectBuiltinFramesAtTheStart(10000);
    const int before = tof->dac().negativeMillivolts();
    ASSERT_TRUE(RunUntil([this] { return !sideBand->packets().empty(); }, sim::Milliseconds(500)))
        << "no frame reached the side-band output";
    // The sequencer's step runs on the capture's task once the packet is announced.
    ASSERT_TRUE(RunFor(sim::Milliseconds(10)));
    const sim::camera::SideBandPorts::Packet& packet = sideBand->packets().front();
    EXPECT_EQ(packet.output, 2u) << "the card's side-band output of channel 5";
    EXPECT_EQ(packet.streamId, sim::camera::TofSensor::kFrameStream);
    ASSERT_GE(packet.written, sim::camera::TofSensor::kHeaderBytes);

    // The header as the sensor sent it, the block after it as the sequencer wrote it.
    constexpr size_t kBlock = sim::camera::TofSensor::kHeaderBytes;
    const std::span<uint8_t> buffer = bus().Bytes(packet.address, kBlock + 0x810);
    EXPECT_EQ(buffer[4] | buffer[5] << 8, 10000) << "bank 0's frame";
    EXPECT_EQ(buffer[8], kCode25C);
    uint32_t version = 0;
    std::memcpy(&version, &buffer[kBlock], sizeof version);
    EXPECT_EQ(version, 5u) << "the frame's number matched the frame the sequencer programmed";
    EXPECT_EQ(buffer[kBlock + 0x805], 0) << "the bank";

    // The supply's steps are 20 mV: it takes the step at or just above the bias asked for.
    const int rail = tof->dac().negativeMillivolts();
    EXPECT_NE(rail, before) << "the rail was set from the frame";
    EXPECT_GE(rail, -19625);
    EXPECT_LT(rail, -19625 + 20);

    // A stop stops the sensor for good: no link recovery starts it again.
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
    ASSERT_TRUE(RunFor(sim::Milliseconds(300)));
    EXPECT_FALSE(tof->sensor().TofStreaming());
}

// Built-in sequence 101 plays its four frames on the four banks frame by frame: the sensor runs
// free at the pace of the frames' own pulses (86206 pulses over the two sub-frames' intervals of
// 57 and 59 clocks, at the 1.2 GHz clock scaled by the nominal multiplier 800 over the sensor's
// 300: 22.2 ms), each frame's packet reaches the sequencer, whose metadata number matches the
// frame it programmed, and the capture's frame-done watch never runs out.
TEST_P(TofBoard, TheBuiltinSequencesFourFramesCycleOnTheFourBanksFrameByFrame) {
    constexpr size_t kFrames = 8;
    constexpr double kFrameNs = 86206.0 * (57 + 59) / 1.2 * 800 / 300;
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    const size_t from = host->TerminalText().size();
    const auto& frames = tof->sensor().tofFrames();
    const size_t first = frames.size();
    ExpectBuiltinFramesAtTheStart(10000);
    ASSERT_TRUE(
        RunUntil([&] { return frames.size() >= first + kFrames + 1; }, sim::Milliseconds(300)))
        << frames.size() - first << " frames since the start";
    // The last frame's packet is read out and taken by the sequencer.
    ASSERT_TRUE(RunFor(sim::Milliseconds(10)));
    for (size_t i = 0; i < kFrames; i++) {
        const auto& f = frames[first + i];
        EXPECT_EQ(f.bank, i % 4) << "frame " << i;
        EXPECT_EQ(f.frameNumber, 10000 + i % 4) << "frame " << i;
        EXPECT_NEAR(static_cast<double>(frames[first + i + 1].start - f.start), kFrameNs, 1000)
            << "frame " << i;
    }
    EXPECT_GE(sideBand->packets().size(), kFrames) << "every frame's packet reached the capture";
    const std::string log = host->TerminalText().substr(from);
    EXPECT_EQ(log.find("Frame done timeout"), std::string::npos);
    EXPECT_EQ(log.find("Metadata mismatch"), std::string::npos);
    EXPECT_EQ(log.find("alidade link disable"), std::string::npos) << "no link recovery";
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

// At a rate the host sets before the stream (15 frames a second, below the sequencer's default),
// the sensor's trigger no longer runs free: the firmware's frame-sync timer, started at each
// frame's start for the rest of the period, triggers every frame, one period after the one before.
TEST_P(TofBoard, AtTheHostsInitialRateTheFirmwaresTriggerStartsEachFrame) {
    constexpr size_t kFrames = 6;
    constexpr uint32_t kRate = 15;
    constexpr double kPeriodNs = 1e9 / kRate;
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, kTof, {{12, kRate << 8}}), 0);
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    const auto& frames = tof->sensor().tofFrames();
    const size_t first = frames.size();
    ExpectBuiltinFramesAtTheStart(10000);
    ASSERT_TRUE(RunUntil([&] { return frames.size() >= first + kFrames + 1; },
                         sim::Milliseconds(static_cast<int>(kPeriodNs / 1e6 * (kFrames + 2)))))
        << frames.size() - first << " frames since the start";
    EXPECT_FALSE(tof->sensor().TofFreeRunning());
    for (size_t i = 1; i <= kFrames; i++) {
        const auto& f = frames[first + i];
        EXPECT_TRUE(f.triggered) << "frame " << i;
        EXPECT_NEAR(static_cast<double>(f.start - frames[first + i - 1].start), kPeriodNs, 1e6)
            << "frame " << i;
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

// At 32 frames a second each trigger runs one turn of the bank context: the four banks' frames
// back to back at the pace of their pulses (22.2 ms each, as above), then the sensor waits for
// the firmware's next trigger, which the timer started at the turn's last frame sends for the
// rest of the period: a turn starts every four periods, 125 ms. The rate, set before the stream,
// starts the frame-done watch, which runs out while the stream's start is still being set up:
// that is no lost link, so the turns run whole from the stream's first frame, with no timeout
// and no link recovery.
TEST_P(TofBoard, AtAFourBankRateEachTriggerRunsTheFourBanksOnceEveryFourPeriods) {
    constexpr size_t kCycles = 4;
    constexpr uint32_t kRate = 32;
    constexpr double kCycleNs = 4e9 / kRate;
    constexpr double kFrameNs = 86206.0 * (57 + 59) / 1.2 * 800 / 300;
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, kTof, {{12, kRate << 8}}), 0);
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    const size_t from = host->TerminalText().size();
    const auto& frames = tof->sensor().tofFrames();
    const size_t first = frames.size();
    ExpectBuiltinFramesAtTheStart(10000);
    ASSERT_TRUE(RunUntil([&] { return frames.size() >= first + 4 * kCycles + 1; },
                         sim::Milliseconds(static_cast<int>(kCycleNs / 1e6 * (kCycles + 2)))))
        << frames.size() - first << " frames since the start";
    EXPECT_FALSE(tof->sensor().TofFreeRunning());
    for (size_t c = 0; c < kCycles; c++) {
        const size_t at = first + 4 * c;
        for (size_t b = 0; b < 4; b++) {
            const auto& f = frames[at + b];
            EXPECT_TRUE(f.triggered) << "cycle " << c << ", frame " << b;
            EXPECT_EQ(f.bank, b) << "cycle " << c << ", frame " << b;
            EXPECT_EQ(f.frameNumber, 10000 + b) << "cycle " << c << ", frame " << b;
            if (b > 0)
                EXPECT_NEAR(static_cast<double>(f.start - frames[at + b - 1].start), kFrameNs, 1000)
                    << "cycle " << c << ", frame " << b;
        }
        EXPECT_NEAR(static_cast<double>(frames[at + 4].start - frames[at].start), kCycleNs, 1e6)
            << "cycle " << c;
    }
    const std::string log = host->TerminalText().substr(from);
    EXPECT_NE(log.find("Received frameDone Timeout when streaming is not started yet!"),
              std::string::npos)
        << "the watch that the rate started ran out during the stream's start";
    EXPECT_EQ(log.find("Frame done timeout"), std::string::npos);
    EXPECT_EQ(log.find("alidade link disable"), std::string::npos) << "no link recovery";
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

// The laser lit on a stream of built-in sequence 101 is supervised frame by frame: each frame's
// step reads the module's NTC, so a module that its surroundings heat past 70 C has the laser dark
// by the start of the second frame after it, and it stays dark in every frame while the module is
// hot, and while it cools between 70 and 60 C. Below 60 C the driver switches it back on by
// itself, within the same bound. The host's terminal carries the driver's two lines.
TEST_P(TofBoard, AHotLaserModuleDarkensTheLaserWithinTwoFramesUntilItCoolsBelowSixtyDegrees) {
    sim::camera::TalonChip& laser = tof->laser();
    laser.SetArmed(true);
    // The module's surroundings set its temperature, which its NTC reads.
    sim::world::EmitterTemperature& module = tof->module();
    const auto surroundings = [&module](double degrees) {
        module.ambient = module.degrees = degrees;
    };
    surroundings(30.0);
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    ExpectBuiltinFramesAtTheStart(10000);
    // The host allows the laser and asks for it lit (torch request 0).
    ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 16, kTof), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, kTof, {{12, 0}}), 0);
    const auto& frames = tof->sensor().tofFrames();
    ASSERT_TRUE(RunUntil([&] { return laser.Emitting(); }, sim::Milliseconds(200)))
        << "the stream lights the laser";

    // Runs `count` frames, and gives whether the laser emitted at the start of each.
    const auto emittingAtFrameStarts = [&](size_t count) {
        std::vector<bool> lit;
        for (size_t n = frames.size(); lit.size() < count; n++) {
            EXPECT_TRUE(RunUntil([&] { return frames.size() > n; }, sim::Milliseconds(100)))
                << "frame " << lit.size();
            lit.push_back(laser.Emitting());
        }
        return lit;
    };
    // The step of the frame under way when the temperature changes runs as the next frame starts,
    // so that next frame may start in the old state; from the one after it on, each has the new.
    const auto expectFrom = [](const std::vector<bool>& lit, bool emitting, const char* what) {
        for (size_t i = 1; i < lit.size(); i++)
            EXPECT_EQ(lit[i], emitting) << what << ", frame " << i;
    };

    ASSERT_EQ(emittingAtFrameStarts(3), (std::vector<bool>{true, true, true})) << "at 30 C";
    size_t from = host->TerminalText().size();
    surroundings(75.0);
    expectFrom(emittingAtFrameStarts(8), false, "at 75 C");
    EXPECT_NE(host->TerminalText().find("NTC overheated", from), std::string::npos);

    surroundings(65.0);
    const std::vector<bool> warm = emittingAtFrameStarts(6);
    EXPECT_EQ(std::count(warm.begin(), warm.end(), true), 0) << "held off at 65 C";

    from = host->TerminalText().size();
    surroundings(55.0);
    expectFrom(emittingAtFrameStarts(6), true, "at 55 C");
    EXPECT_NE(host->TerminalText().find("NTC cool down", from), std::string::npos);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

// The host's view of the same cut-off: with metadata blocks given to channel 5 and its projector
// section on, each frame's section carries the laser module's temperature (5 fractional bits), and
// from the second frame after the module passes 70 C each frame's status says over-temperature
// (bit 4) while the laser is dark; cooled below 60 C, the frames say neither and the laser is lit.
TEST_P(TofBoard, TheFramesMetadataCarriesTheLasersTemperatureAndItsCutOff) {
    constexpr uint32_t kMetaBytes = 64 * 1024;
    constexpr uint32_t kProjectorSection = static_cast<uint32_t>(eCISPMetaDataField::Projector);
    frames = std::make_unique<sim::host::LumenFrames>(*host, kTof);
    frames->SetKeepMetadata(true);
    constexpr uint32_t kRawBytes = 1u << 20;
    for (const auto& [kind, bytes] : {std::pair{eCIspPoolKind::Meta, kMetaBytes},
                                      std::pair{eCIspPoolKind::SensorRaw, kRawBytes}})
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kTof,
                      {{12, static_cast<uint32_t>(kind)}, {16, bytes}, {0x90, 64}, {0x94, 1}}),
                  0);
    ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, kTof, {{12, kProjectorSection | 1u << 16}}), 0);

    sim::camera::TalonChip& laser = tof->laser();
    laser.SetArmed(true);
    laser.SetNtcDegrees(30.0);
    ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
    ExpectBuiltinFramesAtTheStart(10000);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 16, kTof), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, kTof, {{12, 0}}), 0);
    ASSERT_TRUE(RunUntil([&] { return laser.Emitting(); }, sim::Milliseconds(200)))
        << "the stream lights the laser";
    // The channel's pools are made as its stream starts.
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::Meta), {{kMetaBytes}, {0}}, 4);
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::SensorRaw), {{kRawBytes}, {1280}}, 4);

    struct Seen {
        double degrees;
        bool overTemperature;
        bool lit;  // the laser as the frame came to the host
    };
    // The next `count` frames the host gets, each with its section and status.
    const auto hostFrames = [&](size_t count) {
        std::vector<Seen> seen;
        auto& got = frames->frames();
        got.clear();
        EXPECT_TRUE(RunUntil(
            [&] {
                frames->Service();
                while (!got.empty()) {
                    const auto& frame = got.front();
                    const std::span<const uint8_t> block(frame.metadata);
                    const auto* section = HostSectionGet<sCIspMetaDataSharedProjector>(block);
                    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
                    if (section != nullptr && input != nullptr) {
                        uint32_t tag;
                        int32_t ntc;
                        uint16_t status;
                        std::memcpy(&tag, section, sizeof tag);
                        std::memcpy(&ntc, &section->activeNtc, sizeof ntc);
                        std::memcpy(&status, &input->errorFlags, sizeof status);
                        EXPECT_EQ(tag, 0x0001100Au) << "the section's tag";
                        seen.push_back({ntc / 32.0, (status & 1u << 4) != 0, laser.Emitting()});
                    }
                    got.pop_front();
                }
                return seen.size() >= count;
            },
            sim::Milliseconds(60) * static_cast<int>(count)))
            << seen.size() << " of " << count << " frames with the section";
        return seen;
    };

    for (const Seen& f : hostFrames(3)) {
        EXPECT_NEAR(f.degrees, 30.0, 1.0);
        EXPECT_FALSE(f.overTemperature) << "at 30 C";
    }
    laser.SetNtcDegrees(75.0);
    const std::vector<Seen> hot = hostFrames(8);
    for (size_t i = 2; i < hot.size(); i++) {
        EXPECT_NEAR(hot[i].degrees, 75.0, 1.0) << "frame " << i;
        EXPECT_TRUE(hot[i].overTemperature) << "at 75 C, frame " << i;
        EXPECT_FALSE(hot[i].lit) << "at 75 C, frame " << i;
    }
    laser.SetNtcDegrees(55.0);
    const std::vector<Seen> cooled = hostFrames(8);
    for (size_t i = 2; i < cooled.size(); i++) {
        EXPECT_NEAR(cooled[i].degrees, 55.0, 1.0) << "frame " << i;
        EXPECT_FALSE(cooled[i].overTemperature) << "at 55 C, frame " << i;
        EXPECT_TRUE(cooled[i].lit) << "at 55 C, frame " << i;
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
}

SCENARIO_ON_BOTH_CORES(TofBoard);

// The same stream with the laser lit while, at times that a seed picks, the laser's converter
// stays busy or reads nothing, the module runs past its cut-off and the chip stops answering. At
// every step of the clock the laser chip model's own state is checked against the bound above: once
// a protection is unmet (the module hot or its NTC unreadable), the second frame to start after it,
// and every one after that while it lasts, starts with the laser dark. A chip that does not answer
// cannot be switched off through its bus, so the bound counts from when it answers again. Once the
// faults are over the driver lights the laser again by itself.
class TofBoardFaults : public TofBoard {
protected:
    void RunSeed(uint64_t seed) {
        sim::camera::TalonChip& laser = tof->laser();
        laser.SetArmed(true);
        laser.SetNtcDegrees(30.0);
        ASSERT_EQ(Builtin(101, 0, kAllBanks), 0);
        ExpectBuiltinFramesAtTheStart(10000);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 16, kTof), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_LED_TORCH_ON, 16, kTof, {{12, 0}}), 0);
        ASSERT_TRUE(RunUntil([&] { return laser.Emitting(); }, sim::Milliseconds(200)))
            << "the stream lights the laser";

        bool hot = false, busy = false, empty = false, silent = false;
        // The converter's channel that carries the module's NTC.
        constexpr unsigned kNtcChannel = 4;
        sim::faults::FaultRun faults(clock(), seed,
                                     {
                                         {"the laser's converter stays busy",
                                          [&] {
                                              busy = true;
                                              laser.SetAdcStuck(true);
                                          },
                                          [&] {
                                              busy = false;
                                              laser.SetAdcStuck(false);
                                          }},
                                         {"the laser's NTC converter reads nothing",
                                          [&] {
                                              empty = true;
                                              laser.SetChannelVolts(kNtcChannel, 0.0);
                                          },
                                          [&] {
                                              empty = false;
                                              laser.SetNtcDegrees(hot ? 75.0 : 30.0);
                                          }},
                                         {"the module runs past its cut-off",
                                          [&] {
                                              hot = true;
                                              if (!empty)
                                                  laser.SetNtcDegrees(75.0);
                                          },
                                          [&] {
                                              hot = false;
                                              if (!empty)
                                                  laser.SetNtcDegrees(30.0);
                                          }},
                                         {"the laser stops answering on its bus",
                                          [&] {
                                              silent = true;
                                              laser.SetNack(true);
                                          },
                                          [&] {
                                              silent = false;
                                              laser.SetNack(false);
                                          }},
                                     },
                                     {.count = 4,
                                      .span = sim::Milliseconds(300),
                                      .shortest = sim::Milliseconds(40),
                                      .longest = sim::Milliseconds(150)});
        SCOPED_TRACE(faults.Describe());

        const auto& frames = tof->sensor().tofFrames();
        size_t seen = frames.size();
        // Frame starts since a protection has been unmet with the chip answering.
        unsigned startsUnmet = 0;
        bool reported = false;
        const auto check = [&] {
            const bool unmet = hot || busy || empty;
            if (!unmet || silent) {
                startsUnmet = 0;
                seen = frames.size();
                return;
            }
            for (; seen < frames.size(); seen++) {
                startsUnmet++;
                if (startsUnmet < 2)
                    continue;
                if (laser.Emitting() && !reported) {
                    reported = true;
                    ADD_FAILURE() << "emitting at the start of frame " << seen << ", frame start "
                                  << startsUnmet << " with the laser "
                                  << (hot ? "past its cut-off" : "unreadable");
                }
            }
        };
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                check();
                return faults.over();
            },
            sim::Milliseconds(800)));

        // Cool, readable and answering: the driver's own reads bring the laser back.
        std::vector<bool> lit;
        for (size_t n = frames.size(); lit.size() < 6; n++) {
            ASSERT_TRUE(RunUntil([&] { return frames.size() > n; }, sim::Milliseconds(100)))
                << "frame " << lit.size() << " after the faults";
            lit.push_back(laser.Emitting());
        }
        for (size_t i = 1; i < lit.size(); i++)
            EXPECT_TRUE(lit[i]) << "lit again after the faults, frame " << i;
        EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTof), 0);
    }
};

FAULT_SEED_CASE(TofBoardFaults, 1)
FAULT_SEED_CASE(TofBoardFaults, 2)
FAULT_SEED_CASE(TofBoardFaults, 3)

FAULT_SEED_FROM_ENVIRONMENT(TofBoardFaults);

}  // namespace
}  // namespace lumen_tests
