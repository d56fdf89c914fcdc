#pragma once

// Board 172's front infrared camera on channel 3 with its projector lit in turn with the dot
// pattern (mode 1, pattern code 1) and the flood (mode 5, code 0x1000), and the depth engine set
// up to match the dot-pattern frames: a distortion-free calibration, row 1's references and the
// engine's five output pools.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "tests/lumen/infrared_stream.h"
#include "tests/lumen/structured_light_files.h"

namespace lumen_tests {

class LitDepthStream : public InfraredStream {
protected:
    static constexpr uint32_t kDepthOutputBytes = 4096;
    static constexpr uint32_t kCalibrationFile = 0xFF;
    static constexpr uint32_t kDepthSection = static_cast<uint32_t>(eCISPMetaDataField::Depth);
    static constexpr uint32_t kFillerFramesProperty = 0x5A4;

    // Three distortion-free cameras 25 mm apart and a reference plane at 60 cm.
    void LoadPinholeCalibration() {
        sCIspCmdChKestrelCalibration c{};
        structured_light::Pinholes(c);
        const auto at = static_cast<uint32_t>(host->Allocate(sizeof c));
        host->Write(at, c);
        ASSERT_EQ(Load(kCalibrationFile, at, sizeof c), 0);
    }
    // Row 1's references at 20, 25, ... 45 C; `brokenReference`'s container gives a decoded
    // size its block does not decode to.
    void LoadReferences() {
        for (uint32_t index = 0; index < 6; ++index) {
            std::vector<uint8_t> file = structured_light::Reference(1, index, 20.0 + 5 * index);
            if (static_cast<int>(index) == brokenReference) {
                const uint32_t wrongSize = 4000;  // the block decodes to 4096 bytes
                std::memcpy(file.data() + 8, &wrongSize, sizeof wrongSize);
            }
            const auto size = static_cast<uint32_t>(file.size());
            const auto at = static_cast<uint32_t>(host->Allocate(size));
            for (uint32_t i = 0; i < size; ++i)
                host->Write<uint8_t>(at + i, file[i]);
            ASSERT_EQ(Load(0x100 + index, at, size), 0) << index;
        }
    }
    uint32_t Load(uint32_t kind, uint32_t address, uint32_t size) {
        return Ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, 0, {{12, kind}, {16, address}, {20, size}});
    }
    void StartLit() {
        ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        LoadPinholeCalibration();
        LoadReferences();
        // The depth output: 640 x 480, format 3.
        ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, kInfrared,
                      {{12, 3}, {16, 480u << 16 | 640}, {20, 0}}),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, kMetaBytes},
                       {0x90, 64},
                       {0x94, 1}}),
                  0);
        ASSERT_EQ(
            Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, kInfrared, {{12, kDepthSection | 1u << 16}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, kInfrared, {{12, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, 0}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        // The sensor interface writes the infrared frames to memory as packed 10-bit raw, the
        // depth engine's input.
        ASSERT_EQ(Ask(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, kInfrared, {{12, 0x0101}}), 0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
        // The depth engine's five outputs of a frame.
        for (uint32_t k = 0; k < 5; k++) {
            const uint32_t kind = static_cast<uint32_t>(eCIspPoolKind::PDEShifts0) + k;
            if (describePools)
                ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                              {{12, kind}, {16, kDepthOutputBytes}, {0x90, 64}, {0x94, 1}}),
                          0);
            infraredFrames->Give(kind, {{kDepthOutputBytes}, {0}}, 4);
        }
        // A flood frame takes a set of outputs and writes none: the pools keep it.
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, kInfrared, {{12, 1}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, kInfrared), 0);
        // Filler frames before each frame of the sequence (property 0x5A4), set before it.
        if (fillerFrames != 0)
            ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared,
                          {{12, kFillerFramesProperty}, {16, fillerFrames}}),
                      0);
        ProjectorOn();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }
    void Stop() {
        InfraredStream::Stop();
        infraredFrames->Service();
    }
    // Each frame's projector pattern code and depth section, from the frames since `from`.
    struct Seen {
        uint16_t patternCode;
        sCIspMetaDataSharedDepth depth;
    };
    std::vector<Seen> FramesSince(size_t from) {
        std::vector<Seen> seen;
        const auto& all = infraredFrames->frames();
        for (size_t i = from; i < all.size(); i++) {
            const auto& f = all[i];
            if (!f.hasMetadata)
                continue;
            const std::span<const uint8_t> block(f.metadata);
            const auto* projector = HostSectionGet<sCIspMetaDataSharedProjector>(block);
            const auto* depth = HostSectionGet<sCIspMetaDataSharedDepth>(block);
            if (projector == nullptr || depth == nullptr || !projector->fired)
                continue;
            Seen s{projector->patternCode, {}};
            std::memcpy(&s.depth, depth, sizeof s.depth);
            seen.push_back(s);
        }
        return seen;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        const std::string all = host->TerminalText();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }

    // The host describes the depth outputs' pools before it gives them buffers.
    bool describePools = true;
    // The reference of row 1 loaded broken, if any.
    int brokenReference = -1;
    // Filler frames the projector's table holds before each of its flood and dot-pattern frames.
    uint32_t fillerFrames = 0;
};

}  // namespace lumen_tests
