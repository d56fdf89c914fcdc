// Board 172's front infrared camera streaming with its projector: the host's sequence and its
// switch-on reach the projector's driver chip on the chip's bus 0, each frame's projector section
// says what the chip was set to, and the module heating past its cut-off switches the light off.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/illumination/projector/data/shrike_settings.h"
#include "tests/lumen/infrared_stream.h"

namespace lumen_tests {
namespace {

class ProjectorStream : public InfraredStream {
protected:
    static constexpr size_t kHostBuffers = 4;

    sim::camera::ShrikeChip& chip() { return camera->projector(); }

    // Channel 3 set up, configured and given buffers; the projector allowed on, the flood and the
    // dot pattern in turn, one frame each, and the projector switched on before the stream starts.
    void StartWithProjector(bool patternToo = true) {
        ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
        ProjectorOn(patternToo);
        chip().ClearLog();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }
    // The projector sections of the frames the host got, in order.
    std::vector<sCIspMetaDataSharedProjector> Sections() {
        std::vector<sCIspMetaDataSharedProjector> sections;
        for (const auto& frame : infraredFrames->frames()) {
            if (!frame.hasMetadata || frame.metadata.size() < sizeof(sCIspMetaDataShared))
                continue;
            sCIspMetaDataShared header;
            std::memcpy(&header, frame.metadata.data(), sizeof header);
            const uint32_t at =
                header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Projector)];
            if (at == 0 || at + sizeof(sCIspMetaDataSharedProjector) > frame.metadata.size())
                continue;
            sCIspMetaDataSharedProjector section;
            std::memcpy(&section, frame.metadata.data() + at, sizeof section);
            sections.push_back(section);
        }
        return sections;
    }
};

// The flood (output 1 at 1529 mA for 2940 us) and the dot pattern (output 2 at 222 mA for
// 1000 us) take turns on the chip, and each frame's section carries the one it was lit with.
TEST_P(ProjectorStream, FloodAndDotPatternTakeTurnsOnTheChipAndInTheSections) {
    StartWithProjector();
    constexpr size_t kFrames = 12;
    ASSERT_TRUE(InfraredStreamsFor(kFrames)) << infraredFrames->received();
    Stop();
    EXPECT_FALSE(chip().Firing()) << "the stop switches the light off";

    // Each output selection the driver wrote, with the current that its output held then: output
    // 1 (select 2) takes its code from 0x4C, output 2 (select 4) from 0x4D.
    std::vector<std::pair<uint8_t, uint8_t>> lit;  // (select, current code)
    uint8_t codes[2] = {};
    for (const auto& w : chip().log()) {
        if (w.reg == 0x4C || w.reg == 0x4D)
            codes[w.reg - 0x4C] = w.value;
        else if (w.reg == 0x49 && w.value != 0)
            lit.emplace_back(w.value, w.value == 2 ? codes[0] : codes[1]);
    }
    ASSERT_GE(lit.size(), kFrames / 2);
    for (size_t i = 0; i < lit.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lit[i].first == 2 || lit[i].first == 4) << int(lit[i].first);
        EXPECT_EQ(lit[i].second, lit[i].first == 2 ? 155 : 37);
        if (i > 0)
            EXPECT_NE(lit[i].first, lit[i - 1].first) << "the outputs alternate";
    }

    const std::vector<sCIspMetaDataSharedProjector> sections = Sections();
    ASSERT_GE(sections.size(), kFrames / 2);
    size_t fired = 0;
    for (size_t i = 0; i < sections.size(); i++) {
        SCOPED_TRACE(i);
        const auto& s = sections[i];
        EXPECT_EQ(s.header, 0x100a);
        if (!s.fired)
            continue;
        fired++;
        EXPECT_TRUE((s.patternCode == 1 && s.pulseWidth == 2940) ||
                    (s.patternCode == 0x1000 && s.pulseWidth == 1000))
            << s.patternCode << " " << s.pulseWidth;
        if (i > 0 && sections[i - 1].fired)
            EXPECT_NE(s.patternCode, sections[i - 1].patternCode) << "the codes alternate";
    }
    EXPECT_GE(fired, kFrames / 2);
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u);
}

// A second stream on the same set-up lights the projector as the first did: the chip, on the
// supply the board raised, takes the driver's writes again, and the outputs take turns.
TEST_P(ProjectorStream, ASecondStreamOnTheSameSetUpLightsTheProjectorAgain) {
    StartWithProjector();
    const sim::Time within = camera->infrared().FramePeriod() * 40;
    ASSERT_TRUE(InfraredStreamsFor(4)) << infraredFrames->received();
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    EXPECT_FALSE(chip().Firing()) << "the stop switches the light off";
    ASSERT_TRUE(camera->projectorSupply().high()) << "the board's supply stays up";
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                  sim::host::Nv12OutputWords(kWidth, kHeight)),
              0);
    infraredFrames->GiveBackHeld();
    ProjectorOn();
    chip().ClearLog();
    const size_t firstStream = Sections().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    ASSERT_TRUE(RunUntil(
        [&] {
            Serve();
            return Sections().size() >= firstStream + 6;
        },
        within))
        << infraredFrames->received();
    Stop();
    std::vector<uint8_t> selects;
    for (const auto& w : chip().log())
        if (w.reg == 0x49 && w.value != 0)
            selects.push_back(w.value);
    ASSERT_GE(selects.size(), 3u) << "the second stream's writes reach the chip";
    for (size_t i = 1; i < selects.size(); i++)
        EXPECT_NE(selects[i], selects[i - 1]) << i;
    const std::vector<sCIspMetaDataSharedProjector> sections = Sections();
    size_t fired = 0;
    for (size_t i = firstStream; i < sections.size(); i++)
        fired += sections[i].fired;
    EXPECT_GE(fired, 3u) << "the second stream's frames were lit";
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u);
}

// The stream's first projector frame runs on the projector's timer, 11 ms after the sensor
// starts and before the sensor's first frame: the first frame the host gets was lit with the
// sequence's first entry (the flood) and its section says so.
TEST_P(ProjectorStream, TheFirstFrameIsLitByTheProjectorsTimerBeforeTheSensorsFirstFrame) {
    StartWithProjector();
    ASSERT_TRUE(InfraredStreamsFor(4)) << infraredFrames->received();
    Stop();
    const std::vector<sCIspMetaDataSharedProjector> sections = Sections();
    ASSERT_GE(sections.size(), 4u);
    EXPECT_EQ(sections[0].fired, 1u);
    EXPECT_EQ(sections[0].patternCode, 1u);
    EXPECT_EQ(sections[0].pulseWidth, 2940u);
    // Then the sequence runs on, one entry a frame.
    for (size_t i = 1; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sections[i].fired, 1u);
        EXPECT_EQ(sections[i].patternCode, i % 2 == 0 ? 1u : 0x1000u);
    }
}

// The module's emitter heated to 75 C: the projector goes dark within three frames and the host
// hears of it (notice 8 on channel 3). Cooled under 60 C it stays held while the module's second
// temperature monitor gives no reading: one of the conditions for coming back is unmet.
TEST_P(ProjectorStream, AHotEmitterGoesDarkWithinThreeFramesAndTheHostHearsOfIt) {
    StartWithProjector(/*patternToo=*/false);
    ASSERT_TRUE(InfraredStreamsFor(4));
    const sim::Time period = camera->infrared().FramePeriod();
    ASSERT_TRUE(RunUntil(
        [&] {
            Serve();
            return chip().Firing();
        },
        period * 4))
        << "the flood fires";
    const auto& notices = host->backChannel()->notifications();
    const size_t noticesBefore = notices.size();
    sim::world::EmitterTemperature& emitter = camera->emitter();
    emitter.ambient = emitter.degrees = 75.0;
    // Three frames and the poll that carries the temperature to the chip's converter.
    EXPECT_TRUE(RunUntil(
        [&] {
            Serve();
            return !chip().Firing();
        },
        period * 3 + sim::Milliseconds(1)))
        << "still firing three frames after the cut-off";
    ASSERT_TRUE(InfraredStreamsFor(3));
    bool heard = false;
    for (size_t i = noticesBefore; i < notices.size(); i++)
        heard |= notices[i].id == CISP_CMD_CH_ERROR_NOTIFICATION && notices[i].words[0] == 8 &&
                 notices[i].words[2] == kInfrared;
    EXPECT_TRUE(heard) << "notice 8 reaches the host";
    EXPECT_NE(host->TerminalText().find("NTC overheated"), std::string::npos)
        << "the NTC's reading, not a failed one, cut the light";

    emitter.ambient = emitter.degrees = 55.0;
    uint32_t brightest = 0;
    for (int frame = 0; frame < 8; frame++) {
        ASSERT_TRUE(InfraredStreamsFor(1));
        if (chip().Firing())
            brightest = std::max(brightest, chip().OutputCurrentUa(1));
    }
    EXPECT_LT(brightest, 400'000u) << "no full-current flood with a condition unmet";
    Stop();
    EXPECT_FALSE(chip().Firing());
}

// The host's proximity-off request closes the radar's quiet window around the projector's pulses
// on the channel's capture, and a request of 0 opens it again.
TEST_P(ProjectorStream, TheProximityRequestSwitchesTheQuietWindow) {
    StartWithProjector(/*patternToo=*/false);
    ASSERT_TRUE(InfraredStreamsFor(2));
    ASSERT_EQ(Ask(CISP_CMD_CH_PROX_OFF, 16, kInfrared, {{12, 1}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(1));
    const std::string text = host->TerminalText();
    const size_t off = text.find("disable tambour window");
    EXPECT_NE(off, std::string::npos);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROX_OFF, 16, kInfrared, {{12, 0}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(1));
    EXPECT_NE(host->TerminalText().find("enable tambour window", off), std::string::npos);
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u);
}

// The host's debug request (property 0x10D) carries no key of its own: the capture hands the
// projector driver the key that the board configured for its maximum-current command, so output
// 0's maximum becomes the request's 1000 mA, the other ratings stay, and no test register of the
// chip is opened on the way.
TEST_P(ProjectorStream, TheHostsDebugRequestOpensOnlyTheCommandItsBoardKeyed) {
    constexpr uint32_t kDebugRequest = 0x10D;
    constexpr uint8_t kTestModeKeyRegister = 0xBC;
    constexpr uint32_t kRequestedMaximumUa = 1'000'000;
    StartWithProjector(/*patternToo=*/false);
    ASSERT_TRUE(InfraredStreamsFor(2));
    const auto before = AskFor(CISP_CMD_CH_PROJECTOR_SPEC_GET, 80, kInfrared);
    ASSERT_EQ(before.status, 0);
    ASSERT_NE(before.Word(16), kRequestedMaximumUa) << "the rating read from the module";
    chip().ClearLog();
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, kDebugRequest}, {16, 1}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(2));
    const auto after = AskFor(CISP_CMD_CH_PROJECTOR_SPEC_GET, 80, kInfrared);
    ASSERT_EQ(after.status, 0);
    EXPECT_EQ(after.Word(16), kRequestedMaximumUa) << "output 0's maximum";
    for (uint32_t at = 20; at < 36; at += 4)
        EXPECT_EQ(after.Word(at), before.Word(at)) << "maximum current at " << at;
    for (const auto& w : chip().log())
        EXPECT_NE(w.reg, kTestModeKeyRegister) << "the test registers were opened";
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u);
}

// The host's test-mode command opens the chip's test registers with the board's key and closes
// them with 0; the key is the board's setting, never a word from the host.
TEST_P(ProjectorStream, TheTestModeCommandWritesTheBoardsKeyAndZeroClosesIt) {
    constexpr uint8_t kTestModeKeyRegister = 0xBC;
    StartWithProjector(/*patternToo=*/false);
    ASSERT_TRUE(InfraredStreamsFor(2));
    const auto keyWrites = [&] {
        std::vector<uint8_t> values;
        for (const auto& w : chip().log())
            if (w.reg == kTestModeKeyRegister)
                values.push_back(w.value);
        return values;
    };
    for (const uint32_t on : {1u, 0u}) {
        SCOPED_TRACE(on);
        chip().ClearLog();
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ENABLE_TEST_MODE, 16, kInfrared, {{12, on}}), 0);
        ASSERT_TRUE(InfraredStreamsFor(2));
        EXPECT_EQ(keyWrites(), std::vector<uint8_t>{on ? kShrikeTestModeKeyDefault : uint8_t{0}});
    }
    Stop();
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u);
}

SCENARIO_ON_BOTH_CORES(ProjectorStream);

}  // namespace
}  // namespace lumen_tests
