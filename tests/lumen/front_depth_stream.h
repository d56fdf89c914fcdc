#pragma once

// Board 172's front pair on the depth engine: the infrared camera on channel 3, lit with the dot
// pattern and the flood in turn, and the colour camera on channel 2 run in step on the colour
// sensor's sync line, with the depth output on for both, a calibration whose colour camera sits
// 12 mm beside the infrared one, row 1's references and the engine's six output pools.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "tests/lumen/lit_depth_stream.h"
#include "tests/lumen/structured_light_files.h"

namespace lumen_tests {

class FrontDepthStream : public LitDepthStream {
protected:
    static constexpr uint32_t kFront = 2;
    // The IMX514's binned 2016 x 1136 configuration.
    static constexpr uint32_t kFrontConfig = 3;
    static constexpr uint32_t kFrontSync = 0x533;

    void SetUp() override {
        LitDepthStream::SetUp();
        frontFrames = std::make_unique<sim::host::LumenFrames>(*host, kFront);
        frontFrames->SetKeepMetadata(true);
    }
    void Serve() override {
        LitDepthStream::Serve();
        frontFrames->Service();
    }

    // The pinhole cameras with the colour camera 12 mm beside the infrared one: the stereo passes
    // need a baseline.
    void LoadFrontCalibration() {
        sCIspCmdChKestrelCalibration c{};
        structured_light::Pinholes(c);
        c.position2[0] = 12;
        const auto at = static_cast<uint32_t>(host->Allocate(sizeof c));
        host->Write(at, c);
        ASSERT_EQ(Load(kCalibrationFile, at, sizeof c), 0);
    }

    void StartPair() {
        const uint32_t both = 1u << kFront | 1u << kInfrared;
        ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(both)}}), 0);
        LoadFrontCalibration();
        LoadReferences();
        // The colour sensor is the frame-sync master (mode 1); the infrared one follows it.
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kFront, {{12, kFrontSync}, {16, 3}}), 0);
        // The depth output of channel 3, 640 x 480, format 3, which the pair shares.
        ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, kInfrared,
                      {{12, 3}, {16, 480u << 16 | 640}, {20, 0}}),
                  0);
        for (const uint32_t channel : {kFront, kInfrared}) {
            ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel,
                          {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                           {16, kMetaBytes},
                           {0x90, 64},
                           {0x94, 1}}),
                      0);
            ASSERT_EQ(
                Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, channel, {{12, kDepthSection | 1u << 16}}),
                0);
            // Each channel's preview with depth: its frames leave the video flow in order, on
            // its synchronised output.
            ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, channel, {{12, 1}}), 0);
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kFront, {{12, kFrontConfig}}), 0);
        for (const uint32_t channel : {kFront, kInfrared})
            ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel,
                          sim::host::Nv12OutputWords(kWidth, kHeight)),
                      0);
        // The infrared frames in memory as packed 10-bit raw, the depth engine's input.
        ASSERT_EQ(Ask(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, kInfrared, {{12, 0x0101}}), 0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
        frontFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
        // The depth engine's outputs of a pair: the structured-light job's five and the stereo
        // depth.
        for (uint32_t k = 0; k < 6; k++) {
            const uint32_t kind = static_cast<uint32_t>(eCIspPoolKind::PDEShifts0) + k;
            ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                          {{12, kind}, {16, kDepthOutputBytes}, {0x90, 64}, {0x94, 1}}),
                      0);
            infraredFrames->Give(kind, {{kDepthOutputBytes}, {0}}, 4);
        }
        // A flood frame takes a set of outputs and writes none: the pools keep it.
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, kInfrared, {{12, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, kInfrared), 0);
        ProjectorOn();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kFront), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }
    void StopPair() {
        const uint32_t both = 1u << kFront | 1u << kInfrared;
        frontFrames->SetRecycling(false);
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(both)}}), 0);
        Serve();
    }

    // The engine's read channels 0 and 1 as a job saw them: descriptor slots 0 and 1, each with
    // its buffer's address at +0x10; 0x40 starts a job, after 0x3C when both channels read.
    struct Job {
        bool bothReads;
        uint32_t read0, read1;
    };
    std::vector<Job> Jobs() const {
        constexpr uint64_t kRead0 = 0x1E050, kRead1 = 0x1E078, kKick0 = 0x3C, kKick1 = 0x40;
        std::vector<Job> jobs;
        Job now{};
        for (const auto& w : depthEngine->writes()) {
            if (w.offset == kRead0)
                now.read0 = w.value;
            else if (w.offset == kRead1)
                now.read1 = w.value;
            else if (w.offset == kKick0 && w.value == 1)
                now.bothReads = true;
            else if (w.offset == kKick1 && w.value == 1) {
                jobs.push_back(now);
                now.bothReads = false;
            }
        }
        return jobs;
    }
    // The read DMA takes 64-byte aligned addresses.
    static constexpr uint32_t kDmaAlign = ~0x3Fu;

    // The calibration read-back's shift parameters, packed at byte 13148 of the answer: the
    // prediction offsets x and y (i16), the view scale and the disparity-to-depth line (f64).
    struct Shift {
        int16_t predOffsetX, predOffsetY;
        double viewScale, s2dIntercept, s2dSlope;
    };
    static Shift ShiftOf(std::span<const uint8_t> answer) {
        constexpr size_t kShiftAt = 13148;
        Shift s{};
        if (answer.size() < kShiftAt + 28)
            return s;
        const uint8_t* at = answer.data() + kShiftAt;
        std::memcpy(&s.predOffsetX, at, 2);
        std::memcpy(&s.predOffsetY, at + 2, 2);
        std::memcpy(&s.viewScale, at + 4, 8);
        std::memcpy(&s.s2dIntercept, at + 12, 8);
        std::memcpy(&s.s2dSlope, at + 20, 8);
        return s;
    }

    std::unique_ptr<sim::host::LumenFrames> frontFrames;
};

}  // namespace lumen_tests
