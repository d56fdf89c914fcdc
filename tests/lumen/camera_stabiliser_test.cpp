// Board 172's wide module stabilising while the module turns: the always-on coprocessor's motion
// samples, the world's attitude of the module, reach the stabiliser on the camera link's ring and
// move its target; each frame reports the stabiliser's steps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/lens/motion/vgl_messages.h"
#include "sim/world/camera/module_motion.h"
#include "tests/lumen/frame_stream.h"
#include "tests/lumen/motion/motion_peer.h"

namespace lumen_tests {
namespace {

using sim::world::camera::ModuleAttitude;
using sim::world::camera::ModuleMotion;

constexpr unsigned kDoorbellLine = 103;

class WideStabiliser : public FrameStream {
protected:
    void SetUp() override {
        FrameStream::SetUp();
        if (IsSkipped())
            return;
        StartFrames();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        // The coprocessor's rings: the older fixed-size samples on endpoint 0.
        const uint64_t out = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        const uint64_t in = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        peer = std::make_unique<MotionPeer>(bus(), out, in, kVglNimbusRingVersion);
        ASSERT_EQ(Ask(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, 44, std::nullopt,
                      {{8, 0},
                       {20, static_cast<uint32_t>(peer->toCamera())},
                       {24, MotionPeer::kRingBytes},
                       {28, static_cast<uint32_t>(peer->fromCamera())},
                       {32, MotionPeer::kRingBytes},
                       {36, 0},
                       {40, 0}}),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        // The stabiliser's section outgrows the stream's usual metadata buffers.
        constexpr uint32_t kOisSection = static_cast<uint32_t>(eCISPMetaDataField::Ois);
        ASSERT_EQ(
            AskFor(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, kOisSection | 1u << 16}}).status, 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, 0,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, kLargeMetaBytes},
                       {0x90, 64},
                       {0x94, 1}}),
                  0);
        frames->SetKeepMetadata(true);
        frames->GiveStreamBuffers(kWidth, kHeight, kLargeMetaBytes, 4);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    }

    // The module's attitude as the coprocessor reports it, in its older 104-byte packet; the
    // prediction is the attitude itself.
    void SendAttitude(const ModuleAttitude& a) {
        sVglNimbusPacket p{};
        p.code = kVglMotionSample;
        p.sequence = sequence++;
        p.sample.length = sizeof(sVglMotionSample);
        p.sample.timestamp = clock().now() / 1000;
        const float q[4] = {static_cast<float>(a.x), static_cast<float>(a.y),
                            static_cast<float>(a.z), static_cast<float>(a.w)};
        std::memcpy(p.sample.attitude, q, sizeof q);
        std::memcpy(p.sample.predicted, q, sizeof q);
        const float up[3] = {0, 0, 1};
        std::memcpy(p.sample.gravity, up, sizeof up);
        p.crc = VglCrc16({reinterpret_cast<const uint8_t*>(&p), offsetof(sVglNimbusPacket, crc)});
        std::vector<uint8_t> m(sizeof p);
        std::memcpy(m.data(), &p, sizeof p);
        EXPECT_TRUE(peer->Send(m));
        controller.SetLine(kDoorbellLine, true);
        RunFor(sim::Microseconds(200));
        controller.SetLine(kDoorbellLine, false);
    }

    // Runs `ms` milliseconds with a sample of `attitude` every 5 ms (none without it), serving
    // the frames.
    void Run(const ModuleAttitude* attitude, int ms) {
        for (int k = 0; k < ms; k++) {
            const sim::Time at = clock().now() + sim::Milliseconds(1);
            if (attitude && k % 5 == 0)
                SendAttitude(*attitude);
            RunUntil(
                [&] {
                    frames->Service();
                    return clock().now() >= at;
                },
                sim::Milliseconds(5));
        }
    }

    static constexpr uint32_t kLargeMetaBytes = 128 * 1024;
    std::unique_ptr<MotionPeer> peer;
    uint8_t sequence = 0;
};

// The stabiliser's steps that the frames carry, oldest first.
template <typename Frames>
std::vector<sCIspOisDataSample> Steps(const Frames& frames) {
    std::vector<sCIspOisDataSample> steps;
    for (const auto& frame : frames) {
        std::span<const uint8_t> bytes(frame.metadata);
        const auto* section = HostSectionGet<sCIspMetaDataSharedOis>(bytes);
        if (!section)
            continue;
        auto ois = std::make_unique<sCIspMetaDataSharedOis>();
        std::memcpy(ois.get(), section, sizeof(*ois));
        steps.insert(
            steps.end(), ois->ois,
            ois->ois + std::min<size_t>(ois->oisCount, sCIspMetaDataSharedOis::kOisSamples));
    }
    return steps;
}

// With the stabiliser on (0x0743 mode 1), the module held still and then turned by 1 mrad about
// its x axis, as the world gives its attitude: the target moves by f tan(1 mrad) along x, 1689.6
// units at the nominal 6.6 mm that the stabiliser takes when the module's calibration gives no
// focal length, and stays along y; each frame carries the steps, one a millisecond. 30 ms after
// the last sample the target is back at the centre.
TEST_P(WideStabiliser, ATurnOfTheModuleMovesTheTargetByTheImagesShift) {
    ASSERT_EQ(Ask(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    const ModuleMotion world({}, {});
    const ModuleAttitude still = world.Attitude(0);
    Run(&still, 100);
    frames->frames().clear();
    Run(&still, 100);
    const std::vector<sCIspOisDataSample> held = Steps(frames->frames());
    ASSERT_GT(held.size(), 80u) << "a step a millisecond reaches the frames";

    const ModuleMotion turn({.rateRadPerS = 0, .shakeRad = 0.001, .shakeHz = 0.25}, {});
    const ModuleAttitude turned = turn.Attitude(1'000'000'000);  // a quarter turn of the shake
    frames->frames().clear();
    Run(&turned, 100);
    const std::vector<sCIspOisDataSample> moved = Steps(frames->frames());
    ASSERT_GT(moved.size(), 80u);
    // Where the image has moved (1/256 um): f tan(1 mrad) against x.
    const double shift = turn.ImageShiftUm(0, 1'000'000'000, 6.6) * 256;
    ASSERT_NEAR(shift, -1689.6, 0.1);
    const sCIspOisDataSample& a = held.back();
    const sCIspOisDataSample& b = moved.back();
    EXPECT_NEAR(b.target[0] - a.target[0], shift, 2.0);
    EXPECT_NEAR(b.target[1], a.target[1], 2.0);

    Run(nullptr, 40);
    frames->frames().clear();
    ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
    const std::vector<sCIspOisDataSample> after = Steps(frames->frames());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().target[0], 0);
    EXPECT_EQ(after.back().target[1], 0);
}

// The stabiliser's lens words of a frame's Input section: the image motion that the lens left over
// the frame, the mean |target - position| per axis (1/256 um).
std::optional<sCIspLensWords> LensWords(const std::vector<uint8_t>& metadata) {
    const auto bytes =
        HostSectionBytesGet(std::span<const uint8_t>(metadata), eCISPMetaDataField::Input);
    if (bytes.size() < sCIspLensWords::kOffset + sizeof(sCIspLensWords))
        return std::nullopt;
    sCIspLensWords w;
    std::memcpy(&w, bytes.data() + sCIspLensWords::kOffset, sizeof w);
    return w;
}

// A hand's shake of 1 mrad at 2 Hz about x and y, the world's attitude sent every 5 ms: the lens
// of the wide module follows the target (the image's shift at the nominal 6.6 mm, 6.6 um either
// way) and each frame reports what it leaves. The bound is the stabiliser law's: at 2 Hz it leaves
// 0.117 of the motion (0.77 um), the target moves up to 0.41 um between two samples, and a code and
// the sensor's noise add 0.2 um; 1.5 um. Held still afterwards, the lens rests at the centre.
TEST_P(WideStabiliser, TheLensFollowsAShakeOfTheModuleAndReportsWhatItLeaves) {
    ASSERT_EQ(Ask(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    constexpr double kFocalMm = 6.6;
    const ModuleMotion hand({.shakeRad = 0.001, .shakeHz = 2}, {.shakeRad = 0.001, .shakeHz = 2});
    auto& chip = camera->actuator();
    const uint64_t start = clock().now();
    double worstImage[2] = {}, worstStep[2] = {}, worstReport[2] = {};
    for (int k = 0; k < 1000; k++) {
        const ModuleAttitude a = hand.Attitude(clock().now() - start);
        Run(k % 5 == 0 ? &a : nullptr, 1);
        // Half a period for the stabiliser to take up the motion.
        if (k < 250)
            continue;
        for (int axis = 0; axis < 2; axis++) {
            const double moved = hand.ImageShiftUm(axis, clock().now() - start, kFocalMm) -
                                 hand.ImageShiftUm(axis, 0, kFocalMm);
            worstImage[axis] = std::max(worstImage[axis], std::fabs(moved - chip.Shift(axis)));
        }
        if (k == 250)
            frames->frames().clear();
    }
    const std::vector<sCIspOisDataSample> steps = Steps(frames->frames());
    ASSERT_GT(steps.size(), 600u);
    for (const auto& step : steps)
        for (int axis = 0; axis < 2; axis++)
            worstStep[axis] = std::max(worstStep[axis],
                                       std::fabs(step.position[axis] - step.target[axis]) / 256.0);
    for (const auto& frame : frames->frames())
        if (const auto w = LensWords(frame.metadata))
            for (int axis = 0; axis < 2; axis++)
                worstReport[axis] =
                    std::max(worstReport[axis], std::fabs(w->delayLineErrorMean[axis] / 256.0));
    // The image's travel over the shake (um): f tan(+-1 mrad).
    const double travel = 2 * kFocalMm;
    constexpr double kBoundUm = 1.5;
    for (int axis = 0; axis < 2; axis++) {
        std::printf(
            "axis %d: the lens leaves %.2f um of %.2f um, steps within %.2f um, frames "
            "report %.2f um\n",
            axis, worstImage[axis], travel, worstStep[axis], worstReport[axis]);
        EXPECT_LT(worstImage[axis], kBoundUm) << axis;
        EXPECT_LT(worstStep[axis], kBoundUm) << axis;
        EXPECT_GT(worstReport[axis], 0.0) << axis;
        EXPECT_LE(worstReport[axis], worstStep[axis]) << "a frame's mean is within its worst step";
    }

    // Held still: the target returns to the centre and the lens rests there.
    const ModuleAttitude still = ModuleMotion({}, {}).Attitude(0);
    Run(&still, 200);
    for (int axis = 0; axis < 2; axis++)
        EXPECT_LT(std::fabs(chip.Shift(axis)), 0.5) << axis;
}

SCENARIO_ON_BOTH_CORES(WideStabiliser);

}  // namespace
}  // namespace lumen_tests
