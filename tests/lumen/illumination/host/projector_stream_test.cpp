// Board 172's front infrared camera streaming with its projector: the host's sequence and its
// switch-on reach the projector's driver chip on the chip's bus 0, each frame's projector section
// says what the chip was set to, and the module heating past its cut-off switches the light off.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class ProjectorStream : public FrameStream {
protected:
    static constexpr uint32_t kInfrared = 3;
    // The VD56G0's full 1104 x 1312 configuration.
    static constexpr uint32_t kInfraredConfig = 0;
    static constexpr size_t kHostBuffers = 4;
    static constexpr uint32_t kSequenceEnd = 64;
    static constexpr uint32_t kFloodMode = 1;
    static constexpr uint32_t kPatternMode = 5;

    void SetUp() override {
        StartFrames();
        infraredFrames = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        infraredFrames->SetKeepMetadata(true);
    }
    void Serve() override {
        frames->Service();
        infraredFrames->Service();
    }
    sim::camera::ShrikeChip& chip() { return camera->projector(); }

    // Channel 3 set up, configured and given buffers; the projector allowed on, the flood and the
    // dot pattern in turn, one frame each, and the projector switched on before the stream starts.
    void StartWithProjector() {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kInfrared), 0);
        // Modes at offset 12, two bytes each; their repeats at offset 140.
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kInfrared,
                      {{12, kFloodMode | kPatternMode << 16},
                       {16, kSequenceEnd},
                       {140, 1 | 1u << 16}}),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ON, 16, kInfrared, {{12, 1}}), 0);
        chip().ClearLog();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }
    bool InfraredStreamsFor(size_t wanted) {
        const uint64_t before = infraredFrames->received();
        return RunUntil(
            [&] {
                Serve();
                return infraredFrames->received() >= before + wanted;
            },
            camera->infrared().FramePeriod() * (2 * wanted + 20));
    }
    void Stop() {
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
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

    std::unique_ptr<sim::host::LumenFrames> infraredFrames;
};

// The flood (output 1 at 1529 mA for 2940 us) and the dot pattern (output 2 at 222 mA for
// 1000 us) take turns on the chip, and each frame's section carries the one it was lit with.
TEST_P(ProjectorStream, FloodAndDotPatternTakeTurnsOnTheChipAndInTheSections) {
    StartWithProjector();
    constexpr size_t kFrames = 12;
    ASSERT_TRUE(InfraredStreamsFor(kFrames)) << infraredFrames->received();
    Stop();
    EXPECT_FALSE(chip().Firing()) << "the stop switches the light off";

    // The output selections the driver wrote, with the current written before each.
    std::vector<std::pair<uint8_t, uint8_t>> lit;  // (select, current)
    uint8_t current = 0;
    for (const auto& w : chip().log()) {
        if (w.reg == 0x4C || w.reg == 0x4D)
            current = w.value;
        else if (w.reg == 0x49 && w.value != 0)
            lit.emplace_back(w.value, current);
    }
    ASSERT_GE(lit.size(), kFrames / 2);
    for (size_t i = 1; i < lit.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(lit[i].first, lit[i - 1].first) << "the outputs alternate";
        EXPECT_EQ(lit[i].second, lit[i].first == 2 ? 155 : 37);
        EXPECT_TRUE(lit[i].first == 2 || lit[i].first == 4) << int(lit[i].first);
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

SCENARIO_ON_BOTH_CORES(ProjectorStream);

}  // namespace
}  // namespace lumen_tests
