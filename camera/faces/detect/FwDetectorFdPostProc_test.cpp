/*
 * Drives FwDetectorFdPostProc end to end with synthetic network outputs and checks the record it
 * fills. Each test builds a Rig, starts it, plants face cells in the 8-bit planes and processes
 * frames at chosen times. Accuracy is measured against a separate double-precision computation;
 * the other tests cover track continuity, checkpoints, distance customisation and refusals. The
 * time codes matter as much as the planted cells, because the tracker carries state from one
 * process call to the next.
 */
#include "camera/faces/detect/FwDetectorFdPostProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/faces/detect/data/SyntheticFaceConfig.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/faces/fd_oracle.h"

namespace {

constexpr uint32_t kRowBytes = 8;  // one spare byte after the 7 used columns of a plane's row
// 128 planes of 8 rows of 8 bytes, one plane after another: 8192 bytes.
constexpr uint32_t kNetBytes = kFdFeatureChannels * kFdCellRows * kRowBytes;
constexpr SysPlatformId kPlatform = 2;
constexpr sCIspFwDetectorFdFov kNoFov{0, 0, 0};

// The large configuration and state blob live on the heap. `post` is declared after them and after
// `net`, so it is destroyed first, while the buffers it was given still exist.
struct Rig {
    std::unique_ptr<FwDetectorFdPostProcConfig> config =
        std::make_unique<FwDetectorFdPostProcConfig>();
    std::unique_ptr<FwDetectorFdPostProcState> state =
        std::make_unique<FwDetectorFdPostProcState>();
    std::vector<uint8_t> net = std::vector<uint8_t>(kNetBytes);
    FwDetectorFdPostProc post;
    sCIspFwDetectorFDResults results{};

    Rig() { SyntheticFaceConfigFill(*config); }
    bool Start(bool singleFrame = false, FwDetectorOcStorage* oc = nullptr) {
        return post.start(*config, oc, *state, singleFrame, kNoFov, kPlatform);
    }
    void Plant(std::initializer_list<SyntheticFaceCell> cells) {
        std::vector<SyntheticFaceCell> v(cells);
        SyntheticFaceNetOutput(net.data(), kRowBytes, v.data(), uint32_t(v.size()));
    }
    // The planes are stacked as rows: 128 x 8 = 1024 rows of 7 used columns, 8 bytes apart. The
    // view only borrows `net`, so it holds as long as the vector is not resized.
    FwDetectorBuffer View() const {
        return {reinterpret_cast<uint64_t>(net.data()),
                kFdFeatureChannels * kFdCellRows,
                kFdCellColumns,
                kRowBytes,
                kFwDetectorFormatU8,
                1.0f,
                0.0f};
    }
    bool Process(uint64_t time = 0, uint32_t sensitivity = kFdSensitivityNormal) {
        return post.process(View(), time, sensitivity, results);
    }
};

TEST(FdPostProc, PlantedFacesMatchTheDoublePrecisionOracle) {
    Rig rig;
    ASSERT_TRUE(rig.Start(true));
    // Three faces of distinct strength; the weakest lies below the 480-line image (the network
    // sees 758 lines at this scale), so it is found but does not qualify.
    rig.Plant({{2, 1, 200}, {4, 5, 255}, {6, 2, 230}});
    ASSERT_TRUE(rig.Process());
    const auto want = fd_oracle::Faces(*rig.config, rig.net.data(), kRowBytes);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(rig.results.faceCount, want.size());
    // Faces are compared index by index, so the order of the results is tested along with their
    // values.
    for (size_t i = 0; i < want.size(); ++i) {
        const sCIspFwDetectorFace& f = rig.results.faces[i];
        EXPECT_NEAR(f.box.x, want[i].x, 0.05) << i;
        EXPECT_NEAR(f.box.y, want[i].y, 0.05) << i;
        EXPECT_NEAR(f.box.w, want[i].w, 0.05) << i;
        EXPECT_NEAR(f.box.h, want[i].h, 0.05) << i;
        EXPECT_NEAR(f.score, want[i].score, 1e-4) << i;
        EXPECT_NEAR(f.pitch, want[i].pitch, 1e-3) << i;
        EXPECT_NEAR(f.yaw, want[i].yaw, 1e-3) << i;
        EXPECT_NEAR(f.roll, want[i].roll, 1e-3) << i;
        EXPECT_NEAR(f.distance, want[i].distance, 1e-3) << i;
    }
    // The first face in score order is the one followed; single-frame mode starts it afresh.
    EXPECT_EQ(rig.results.faces[0].valid, 1);
    EXPECT_EQ(rig.results.faces[0].newTrack, 1);
    EXPECT_EQ(rig.results.faces[1].valid, 0);
    EXPECT_GT(rig.results.faces[0].box.y + rig.results.faces[0].box.h, 0.0f);
    // The weakest face starts below the last image line, so it counts in faceCount (3) but not in
    // qualifyingFaceCount (2).
    EXPECT_GT(rig.results.faces[1].box.y, float(kSyntheticFaceHeight));
    EXPECT_EQ(rig.results.qualifyingFaceCount, 2u);
    EXPECT_STREQ(rig.results.libraryVersion, "2644325");
    EXPECT_EQ(std::memcmp(rig.results.configVersion, "SYN-0001", 8), 0);
}

TEST(FdPostProc, AFrameWithoutFacesClearsTheTrack) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(1000));
    ASSERT_EQ(rig.results.faceCount, 1u);
    ASSERT_TRUE(rig.Process(2000));
    // The record carries the state before its frame: the face of the first frame.
    const uint64_t previousTime = rig.results.checkpoint.previousTime;
    EXPECT_EQ(rig.results.checkpoint.previousFaceValid, 1);
    EXPECT_EQ(previousTime, 1000u);
    EXPECT_EQ(rig.results.faces[0].newTrack, 0);

    // The frame at 3000 finds no face, yet its own record still shows the state before it. The
    // cleared track can be seen only in the record of the frame at 4000.
    rig.Plant({});
    ASSERT_TRUE(rig.Process(3000));
    EXPECT_EQ(rig.results.faceCount, 0u);
    ASSERT_TRUE(rig.Process(4000));
    EXPECT_EQ(rig.results.checkpoint.previousFaceValid, 0);
    EXPECT_EQ(rig.results.checkpoint.pitch.state, 0u);
}

TEST(FdPostProc, TrackRestartsAfterTheTimeoutAndResumesFromACheckpoint) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(0));
    // A gap of exactly 600000 still continues the track. The next gap is 1200001 - 600000 =
    // 600001, which starts a new one.
    ASSERT_TRUE(rig.Process(600000));
    EXPECT_EQ(rig.results.faces[0].newTrack, 0);
    const float smoothed = rig.results.faces[0].pitch;
    ASSERT_TRUE(rig.Process(1200001));
    EXPECT_EQ(rig.results.faces[0].newTrack, 1);

    // A second post-processing resumed from the first's exported state continues its track.
    Rig other;
    ASSERT_TRUE(other.Start());
    other.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(1200002));
    // This checkpoint was recorded before the frame at 1200002 was applied, so `other` resumes one
    // frame behind. Both rigs see the same planted face on every frame, which is why the smoothed
    // pitches still agree.
    other.post.resumeFromCheckpoint(rig.results.checkpoint);
    ASSERT_TRUE(rig.Process(1200003));
    ASSERT_TRUE(other.Process(1200003));
    EXPECT_EQ(other.results.faces[0].newTrack, 0);
    EXPECT_FLOAT_EQ(other.results.faces[0].pitch, rig.results.faces[0].pitch);
    (void)smoothed;
}

TEST(FdPostProc, OnlineCustomisationScalesEveryDistance) {
    Rig plain, custom;
    // Zero initialisation leaves the marker at 0, so setting the version to 0x200 is enough for
    // Valid().
    FwDetectorOcStorage oc{};
    oc.version = 0x200;
    oc.distanceScale = 2.0f;
    oc.distanceOffset = -5.0f;
    ASSERT_TRUE(plain.Start(true));
    ASSERT_TRUE(custom.Start(true, &oc));
    for (Rig* r : {&plain, &custom}) {
        r->Plant({{1, 1}, {6, 5}});
        ASSERT_TRUE(r->Process());
    }
    ASSERT_EQ(custom.results.faceCount, 2u);
    // A plain distance of 40 has to come out as -5 + 2 * 40 = 75.
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ(custom.results.faces[i].distance,
                        -5.0f + 2.0f * plain.results.faces[i].distance);
    EXPECT_FLOAT_EQ(custom.results.distanceScale, 2.0f);

    // A storage without its marker is not taken.
    oc.version = 0x100;
    // Version 0x100 fails Valid() although the marker is still 0, and the running post-processing
    // goes back to unscaled distances without a restart.
    custom.post.setOnlineCustomization(&oc);
    ASSERT_TRUE(custom.Process());
    EXPECT_FLOAT_EQ(custom.results.faces[0].distance, plain.results.faces[0].distance);
}

// Each refusal answers false after its one error line.
TEST(FdPostProc, RefusesWhatItCannotRead) {
    // A null `configure` or `view` leaves the synthetic configuration or the rig's own view
    // unchanged. `starts` tells which call refuses: a wrong output format in the configuration
    // passes start and is refused only when a frame is processed.
    struct Case {
        const char* line;
        void (*configure)(FwDetectorFdPostProcConfig&);
        bool starts;
        SysPlatformId platform;
        void (*view)(FwDetectorBuffer&);
    } cases[] = {
        {"ERR: Unknown platform ID!\n", nullptr, false, 0, nullptr},
        {"ERR: FD decoder start failed!\n",
         [](FwDetectorFdPostProcConfig& c) { c.groupSizes[kFdGroupPitch] = 100; }, false, kPlatform,
         nullptr},
        {"ERR: FD decoder start failed!\n",
         [](FwDetectorFdPostProcConfig& c) { c.groupSizes[kFdGroupBox] = 5; }, false, kPlatform,
         nullptr},
        {"ERR: Unsupported net output pixel format (6)!\n",
         [](FwDetectorFdPostProcConfig& c) { c.outputFormat = 6; }, true, kPlatform, nullptr},
        {"ERR: Unexpected net output pixel format (6)!\n", nullptr, true, kPlatform,
         [](FwDetectorBuffer& v) { v.pixelFormat = kFwDetectorFormatF32; }},
        // One plane where 128 are read.
        {"ERR: Unexpected net output size (8 x 8)!\n", nullptr, true, kPlatform,
         [](FwDetectorBuffer& v) { v.rows = 8; }},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.configure != nullptr)
            c.configure(*rig.config);
        // Capturing begins before start, so the exact comparison at the end also fails on an extra
        // line from either call.
        kfx::testing::LoggedLines logged;
        const bool started =
            rig.post.start(*rig.config, nullptr, *rig.state, false, kNoFov, c.platform);
        EXPECT_EQ(started, c.starts) << c.line;
        if (started) {
            // View() returns a new descriptor each time, so a case alters a copy and not the rig.
            FwDetectorBuffer view = rig.View();
            if (c.view != nullptr)
                c.view(view);
            EXPECT_FALSE(rig.post.process(view, 0, 0, rig.results)) << c.line;
        }
        EXPECT_EQ(logged.Text(), c.line);
    }
}

}  // namespace
