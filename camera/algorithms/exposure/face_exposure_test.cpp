// Face-weighted metering and its tracker, frame by frame without tasks: a dark face on a bright
// background appears, moves, is hidden for a moment and leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/CAEAFEFDAssistFennel.h"
#include "camera/algorithms/exposure/CAEAFEFDv2Assist.h"
#include "camera/algorithms/exposure/face_detections.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/records/statistics_areas.h"
#include "tests/camera/closed_loop/closed_loop.h"

namespace {

constexpr uint32_t kBackground = 200;
constexpr uint32_t kFace = 40;
constexpr uint32_t kFaceId = 7;

// The built-in tuning of the engine.
constexpr sCAEFDExposureParameters kParams = {184, 614, 716, 512, 2048, 20,
                                              51,  225, 768, 10,  665,  972};

struct Scene {
    uint32_t tiles[16][32] = {};
    uint32_t weights[16][32] = {};
    uint16_t objectWeights[16][16] = {};
    uint32_t histogram[256] = {};

    // A 4 x 4-tile dark face with its top-left tile at (6, column); column -1 for none.
    void Set(int column) {
        std::memset(histogram, 0, sizeof(histogram));
        for (int r = 0; r < 16; r++) {
            for (int c = 0; c < 16; c++) {
                const bool face = column >= 0 && r >= 6 && r < 10 && c >= column && c < column + 4;
                tiles[r][c] = face ? kFace : kBackground;
                weights[r][c] = 64;  // 16384 over the grid.
                objectWeights[r][c] = 256;
                histogram[tiles[r][c]] += 1000;
            }
        }
    }
};

// The detector's output for one frame, already in metering-grid coordinates.
void Detections(_sROIInfoNode* node, int column, uint32_t frame) {
    std::memset(node, 0, sizeof(*node));
    node->frameNumber = frame;
    node->timestamp = 1000 + frame;
    node->selectedObject = 0xFFFFFFFF;
    if (column < 0)
        return;
    node->faceCount = 1;
    node->faces[0].Id = kFaceId;
    node->faces[0].rect = {column / 16.0f, 6 / 16.0f, 4 / 16.0f, 4 / 16.0f};
    node->faces[0].frontal = 1;
}

struct Phase {
    const char* what;
    int frames;
    int detected;  // Face column reported by the detector, -1 none.
    int scene;     // Face column in the scene, -1 none.
};

// Trimmed mean of the scene with the face at any column: of the 16 face tiles (64 weight units
// each) the first 4 fall below the dark trim (20 x 16 units), 13 background tiles lie above the
// bright trim (16384 - 51 x 16), so (12 x 40 + 227 x 200) / 239 = 191.97.
constexpr uint32_t kSceneAverageWithFace = 192;

class FaceWeightedExposure : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<sCAEFDExposureState>();
        *state = {};
        node = std::make_unique<_sROIInfoNode>();
        reset = true;
    }

    sFDAEOutputs Run(const Phase& p, bool first, uint8_t channel = 0) {
        scene.Set(p.scene);
        Detections(node.get(), p.detected, frame);
        sFDAEInputs in = {};
        in.sceneTiles = scene.tiles;
        in.tileWeights = scene.weights;
        in.objectWeights = scene.objectWeights;
        in.histogram = scene.histogram;
        in.node = node.get();
        in.EIT = 1000;
        in.statsWidth = 1024;
        in.statsHeight = 768;
        in.firstFrame = first;
        in.sceneTargetNF = 184;
        in.prevKeyScale = static_cast<int>(debug.keyScale);
        in.sceneLux = 400;
        in.bdaeEnabled = 1;
        in.channel = channel;
        sFDAEOutputs out = {};
        out.debugParams = &debug;
        out.bodyDebug = &body;
        out.deepShadowOut = &shadow;
        computeExposureParameters(in, &reset, state.get(), &kParams, &out);
        frame++;
        return out;
    }

    Scene scene;
    std::unique_ptr<sCAEFDExposureState> state;
    std::unique_ptr<_sROIInfoNode> node;
    sFDAEExposureDebugParams debug = {};
    sBodyDebug body = {};
    sCAEFDDeepShadowOutput shadow = {};
    bool reset = true;
    uint32_t frame = 0;
};

TEST_F(FaceWeightedExposure, FaceAppearsMovesIsHiddenAndLeaves) {
    const Phase phases[] = {
        {"before the detector sees it", 3, -1, 6},
        {"detected", 30, 6, 6},
        {"moving right by a tile", 10, 7, 7},
        {"hidden for five frames", 5, -1, 7},
        {"seen again", 5, 7, 7},
        {"gone", 80, -1, -1},
    };
    const CQNFDAETracking* tracker = getQNFDTrackerForChannel(0);
    ASSERT_NE(tracker, nullptr);
    bool first = true;
    uint32_t previousAe = 0;
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        for (int i = 0; i < p.frames; i++) {
            const sFDAEOutputs out = Run(p, first);
            first = false;
            int faces = 0, bodies = 0;
            tracker->getFaceAndBodyCounts(&faces, &bodies);
            EXPECT_LE(debug.blend, uint32_t(kParams.maxFaceWeight));
            EXPECT_EQ(debug.aeAverage, out.aeAverage);

            if (std::strcmp(p.what, "before the detector sees it") == 0) {
                EXPECT_EQ(state->status, FD_STATUS_INIT);
                EXPECT_EQ(out.aeAverage, kSceneAverageWithFace);
                EXPECT_EQ(out.aeTarget, debug.sceneTarget);
                EXPECT_EQ(faces, 0);
            } else if (std::strcmp(p.what, "detected") == 0) {
                EXPECT_EQ(state->status, i == 0   ? FD_STATUS_NEW
                                         : i < 23 ? FD_STATUS_TRACKING
                                                  : FD_STATUS_STABLE)
                    << i;
                EXPECT_EQ(debug.faceAverage, kFace);
                // The dark face pulls the metered brightness below the scene's, more each frame
                // as the weight grows.
                EXPECT_LT(out.aeAverage, kSceneAverageWithFace);
                if (i > 0 && i < 23)
                    EXPECT_LE(out.aeAverage, previousAe);
                EXPECT_EQ(faces, 1);
            } else if (std::strcmp(p.what, "moving right by a tile") == 0 ||
                       std::strcmp(p.what, "seen again") == 0) {
                EXPECT_EQ(faces, 1) << "the moved face keeps its record";
                EXPECT_EQ(tracker->Object(0).id, kFaceId);
                EXPECT_EQ(tracker->Object(0).disappearedMs, 0);
                EXPECT_EQ(debug.faceAverage, kFace);
                EXPECT_EQ(state->status, FD_STATUS_STABLE);
                // A stable face moves the metered brightness at most 2.5 % a frame.
                EXPECT_NEAR(double(out.aeAverage), double(previousAe), previousAe * 0.025 + 1);
            } else if (std::strcmp(p.what, "hidden for five frames") == 0) {
                // A face out of view is kept and predicted: its average follows the (unchanged)
                // exposure while its area fades.
                EXPECT_EQ(faces, 1);
                EXPECT_GT(tracker->Object(0).disappearedMs, 0);
                EXPECT_EQ(state->status, FD_STATUS_STABLE);
                EXPECT_NEAR(double(debug.faceAverage), double(kFace), 1.0);
                EXPECT_LT(tracker->Filtered().surface, 16.0f);
            }
            previousAe = out.aeAverage;
        }
    }
    // Gone: the record was removed once its predicted area had faded, the weight decayed to 0
    // and the metering is the scene's alone.
    int faces = 0, bodies = 0;
    tracker->getFaceAndBodyCounts(&faces, &bodies);
    EXPECT_EQ(faces, 0);
    EXPECT_EQ(state->status, FD_STATUS_INIT);
    EXPECT_EQ(state->faceSceneWeight, 0);
    EXPECT_EQ(debug.aeAverage, kBackground);
    EXPECT_EQ(debug.faceAverage, 0u);
}

TEST_F(FaceWeightedExposure, LostAndFadingBeforeTheStatusReturnsToInit) {
    Phase seen = {"seen", 30, 6, 6};
    Phase gone = {"gone", 1, -1, -1};
    bool first = true;
    for (int i = 0; i < seen.frames; i++, first = false)
        Run(seen, first);
    uint16_t previousWeight = state->faceSceneWeight;
    bool lost = false;
    bool fading = false;
    for (int i = 0; i < 200 && state->status != FD_STATUS_INIT; i++) {
        Run(gone, false);
        lost |= state->status == FD_STATUS_LOST;
        fading |= state->status == FD_STATUS_FADING;
        if (state->status == FD_STATUS_FADING) {
            // Without a face the weight decays by an eighth a frame.
            EXPECT_EQ(state->faceSceneWeight, (7 * previousWeight) >> 3);
        }
        previousWeight = state->faceSceneWeight;
    }
    EXPECT_TRUE(lost);
    EXPECT_TRUE(fading);
    EXPECT_EQ(state->status, FD_STATUS_INIT);
    EXPECT_EQ(state->faceSceneWeight, 0);
}

TEST_F(FaceWeightedExposure, ChannelsWithoutATrackerMeterTheSceneAlone) {
    const Phase seen = {"seen", 5, 6, 6};
    for (int i = 0; i < seen.frames; i++) {
        const sFDAEOutputs out = Run(seen, i == 0, 3);
        EXPECT_EQ(state->status, FD_STATUS_INIT);
        EXPECT_EQ(out.aeAverage, kSceneAverageWithFace);
        EXPECT_EQ(out.aeTarget, debug.sceneTarget);
    }
}

TEST(FaceTracker, BlendLimitsEachStep) {
    CQNFDAETracking tracker(2);
    tracker.reset();
    struct Case {
        float exposureChange, prev, target, expected;
        uint8_t flags;
    } cases[] = {
        {1.0f, 100, 200, 100 * std::exp2(0.67f), 0x04},
        {1.0f, 100, 150, 150, 0},
        {1.0f, 100, 50, 100 * std::exp2(-0.67f), 0x02},
        {2.0f, 100, 200, 200, 0},  // The exposure doubled: the face is twice as bright.
        {1.0f, 30, 10, 25, 0x01},  // Dark averages move 5 at a time.
    };
    for (const Case& c : cases) {
        tracker.SetExposureChange(c.exposureChange);
        uint8_t flags = 0;
        const ts_object_average r =
            tracker.blendFaceAverageAndWeight({c.prev, 4, 0, 0}, {c.target, 4, 0, 0}, &flags);
        EXPECT_NEAR(r.average, c.expected, 0.05) << c.prev << " -> " << c.target;
        EXPECT_EQ(flags, c.flags) << c.prev << " -> " << c.target;
        EXPECT_FLOAT_EQ(r.surface, 4);
    }
    // Areas grow by at most 1.4375 and shrink by at most 0.9 a step.
    uint8_t flags = 0;
    EXPECT_FLOAT_EQ(
        tracker.blendFaceAverageAndWeight({100, 4, 0, 0}, {100, 16, 0, 0}, &flags).surface, 5.75f);
    EXPECT_EQ(flags, 0x20);
    EXPECT_FLOAT_EQ(
        tracker.blendFaceAverageAndWeight({100, 16, 0, 0}, {100, 4, 0, 0}, &flags).surface, 14.4f);
    EXPECT_EQ(flags, 0x10);
}

TEST(FaceTracker, MeasuresCoverageAndCore) {
    CQNFDAETracking tracker(2);
    tracker.reset();
    uint32_t tiles[16][32] = {};
    uint16_t weights[16][16] = {};
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            tiles[r][c] = 10 * c;
            weights[r][c] = 256;
        }
    // Two full tiles (columns 2 and 3) and half of column 4 on row 0.
    const ts_object_average a =
        tracker.computeObjectAverage(tiles, weights, {2 / 16.0f, 0, 2.5f / 16, 1 / 16.0f}, 'f');
    EXPECT_FLOAT_EQ(a.surface, 2.5f);
    EXPECT_NEAR(a.average, (20 + 30 + 0.5 * 40) / 2.5, 1e-4);
    EXPECT_EQ(a.coreTiles, 2);
    EXPECT_FLOAT_EQ(a.core, 25);
    EXPECT_EQ(tracker.TileMap()[0][2], 'f');
    EXPECT_EQ(tracker.CoverageMap()[0][4], 128);
    // A tile covered by 99.5 % counts into the core, one covered by 98 % does not; the sliver of
    // the next row neither.
    const float edge = 1 / 16.0f;
    EXPECT_EQ(
        tracker.computeObjectAverage(tiles, weights, {5 * edge, 5.005f * edge, edge, edge}, 'B')
            .coreTiles,
        1);
    EXPECT_EQ(
        tracker.computeObjectAverage(tiles, weights, {5 * edge, 5.02f * edge, edge, edge}, 'B')
            .coreTiles,
        0);
    // Wholly left of the grid: nothing.
    EXPECT_FLOAT_EQ(
        tracker.computeObjectAverage(tiles, weights, {-0.5f, 0, 0.25f, 0.25f}, 'f').surface, 0);
}

TEST(FaceTracker, AssociatesByIdPositionOrNewRecord) {
    CQNFDAETracking tracker(2);
    tracker.reset();
    uint32_t tiles[16][32] = {};
    uint16_t weights[16][16] = {};
    for (auto& row : weights)
        for (auto& w : row)
            w = 256;
    for (auto& row : tiles)
        for (int c = 0; c < 16; c++)
            row[c] = 100;
    _sROIItem faces[2] = {};
    faces[0].rect = {0.1f, 0.1f, 0.2f, 0.2f};
    faces[0].frontal = 1;
    faces[1].rect = {0.6f, 0.6f, 0.2f, 0.2f};
    faces[1].frontal = 1;
    // Detector ids 0: generated ids from 101.
    tracker.Process(2, 0, 0, tiles, weights, faces, 2, nullptr, 0, false);
    EXPECT_EQ(tracker.Object(0).id, 101u);
    EXPECT_EQ(tracker.Object(1).id, 102u);
    // A new detector id on a face nearly where one was: found by position and renamed.
    faces[0].Id = 55;
    faces[0].rect.x = 0.11f;
    tracker.Process(2, 33, 1, tiles, weights, faces, 1, nullptr, 0, false);
    EXPECT_EQ(tracker.Object(0).id, 55u);
    // A body holding the face is linked to it; an object of another category makes no record.
    _sROIItemObject objects[2] = {};
    objects[0].id = 900;
    objects[0].category = 1;
    objects[0].rect = {0.0f, 0.05f, 0.4f, 0.6f};
    objects[1].id = 901;
    objects[1].category = 4;
    objects[1].rect = {0.5f, 0.5f, 0.1f, 0.1f};
    tracker.Process(2, 66, 2, tiles, weights, faces, 1, objects, 2, false);
    int f = 0, b = 0;
    EXPECT_EQ(tracker.getFaceAndBodyCounts(&f, &b), 3);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(tracker.Object(0).associatedId, 900u);
    EXPECT_EQ(tracker.Object(2).associatedId, 55u);
    EXPECT_EQ(CQNFDAETracking::rectInclusionScore({0, 0, 0.1f, 0.1f}, {0.5f, 0.5f, 0.1f, 0.1f}), 0);
}

TEST(FaceTracker, OnlyChannelsWithATracker) {
    for (int ch : {0, 1, 2, 4})
        EXPECT_NE(getQNFDTrackerForChannel(ch), nullptr) << ch;
    for (int ch : {-1, 3, 5})
        EXPECT_EQ(getQNFDTrackerForChannel(ch), nullptr) << ch;
}

// The image flow's services as the mapping sees them: one output size and two crops.
class FakeServices final : public IAEFaceServices {
public:
    int LatestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) override {
        lastCamera = camera;
        if (!haveRecord)
            return -3;
        *out = record;
        return 0;
    }
    bool OutputSize(size_t, size_t n, uint32_t, uint32_t* w, uint32_t* h) const override {
        if (n != 0)
            return false;
        *w = 2000;
        *h = 1000;
        return true;
    }
    bool AbsoluteCrop(size_t, size_t k, uint32_t, sBTRect* out) const override {
        *out = k == 0 ? crop0 : crop1;
        return true;
    }
    int DisplaySetNode(size_t, size_t, const sROIDisplayNode&) override { return 0; }
    void DisplayEnable(size_t, bool) override {}
    size_t MasterChannel(size_t channel) const override { return channel == 1 ? 0 : channel; }
    size_t Master3AChannel(size_t channel) const override { return channel; }
    uint32_t SynchronisedChannels() const override { return 0b11; }
    bool SceneClassForAE(size_t, float*, bool*) override { return false; }

    sBTRect crop0 = {};
    sBTRect crop1 = {};
    _sROIInfoNode record = {};
    bool haveRecord = true;
    size_t lastCamera = 99;
};

class FaceDetections : public ::testing::Test {
protected:
    void SetUp() override { IAEFaceServices::instance = &services; }
    void TearDown() override { IAEFaceServices::instance = nullptr; }
    FakeServices services;
};

TEST_F(FaceDetections, MapsOutputRectanglesIntoTheMeteringGrid) {
    const _sWindowtem whole = {0, 0, 1, 1};
    _sWindowtem out = {};
    MapObjectAbsoluteRectToStats(0, 0, 2000, 1000, 0, true, 1, 0, 0, 65536, 65536, &whole, &out);
    EXPECT_FLOAT_EQ(out.x, 0);
    EXPECT_FLOAT_EQ(out.y, 0);
    EXPECT_FLOAT_EQ(out.width, 1);
    EXPECT_FLOAT_EQ(out.height, 1);
    // Crops move the rectangle; with baseCropOnly only the first.
    services.crop0 = {100, 50, 1800, 900};
    services.crop1 = {200, 100, 1400, 700};
    const _sWindowtem r = {0.5f, 0.5f, 0.1f, 0.1f};
    MapObjectAbsoluteRectToStats(0, 0, 1000, 500, 0, true, 1, 1, 1, 65536, 65536, &r, &out);
    EXPECT_FLOAT_EQ(out.x, (0.5f * (1000 - 100)) / 1000);
    EXPECT_FLOAT_EQ(out.y, (0.5f * (500 - 50)) / 500);
    EXPECT_FLOAT_EQ(out.width, 0.5f * 200 / 1000);
    MapObjectAbsoluteRectToStats(0, 0, 1000, 500, 0, false, 1, 1, 1, 65536, 65536, &r, &out);
    EXPECT_FLOAT_EQ(out.x, (0.5f * (1000 - 100 - 200)) / 1000);
}

TEST_F(FaceDetections, TakesTheMastersDetectionsInItsFieldOfView) {
    services.record.faceCount = 1;
    services.record.faces[0].rect = {0.25f, 0.25f, 0.5f, 0.5f};
    auto node = std::make_unique<_sROIInfoNode>();
    // Channel 1 is synchronised with master 0: its detections, seen through zoom10.
    ASSERT_EQ(getDpmNode(node.get(), 1, -1, 2.0f, 0.5f, 1, 1), 0);
    EXPECT_EQ(services.lastCamera, 0u);
    EXPECT_FLOAT_EQ(node->faces[0].rect.width, 1.0f);
    EXPECT_FLOAT_EQ(node->faces[0].rect.x, (0.25f - 0.25f) / 0.5f);
    // A channel outside the group reads its own, unconverted.
    services.record.faces[0].rect = {0.25f, 0.25f, 0.5f, 0.5f};
    ASSERT_EQ(getDpmNode(node.get(), 2, -1, 2.0f, 0.5f, 1, 1), 0);
    EXPECT_EQ(services.lastCamera, 2u);
    EXPECT_FLOAT_EQ(node->faces[0].rect.width, 0.5f);
    // A failed look-up clears the node and passes the error on.
    services.haveRecord = false;
    EXPECT_EQ(getDpmNode(node.get(), 2, -1, 2.0f, 0.5f, 1, 1), -3);
    EXPECT_EQ(node->faceCount, 0u);
    // Between cameras 1 and 4 through camera 0, in either order.
    _sWindowtem a = {0.3f, 0.2f, 0.2f, 0.3f};
    _sWindowtem b = a;
    normalizeWindow(&a, 1, 4, 2.0f, 0.5f, 3.0f, 1 / 3.0f);
    normalizeWindow(&b, 1, 0, 2.0f, 0.5f, 3.0f, 1 / 3.0f);
    normalizeWindow(&b, 0, 4, 2.0f, 0.5f, 3.0f, 1 / 3.0f);
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.width, b.width, 1e-6);
}

// The detector sees one face in the middle of the picture; the processing windows map the
// picture onto the metering grid one to one.
class OneFaceServices final : public IAEFaceServices {
public:
    int LatestRegions(uint32_t, size_t, _sROIInfoNode* out) override {
        std::memset(out, 0, sizeof(*out));
        out->selectedObject = 0xFFFFFFFF;
        out->frameNumber = ++frame;
        out->timestamp = frame;
        out->faceCount = 1;
        out->faces[0].Id = 3;
        out->faces[0].rect = {0.375f, 0.375f, 0.25f, 0.25f};
        out->faces[0].frontal = 1;
        return 0;
    }
    bool OutputSize(size_t, size_t, uint32_t, uint32_t* w, uint32_t* h) const override {
        *w = width;
        *h = height;
        return true;
    }
    bool AbsoluteCrop(size_t, size_t k, uint32_t, sBTRect* out) const override {
        *out = k == 0 ? crop0 : sBTRect{};
        return true;
    }
    int DisplaySetNode(size_t, size_t, const sROIDisplayNode&) override { return 0; }
    void DisplayEnable(size_t, bool) override {}
    size_t MasterChannel(size_t channel) const override { return channel; }
    size_t Master3AChannel(size_t channel) const override { return channel; }
    uint32_t SynchronisedChannels() const override { return 0; }
    bool SceneClassForAE(size_t, float*, bool*) override { return false; }

    uint32_t width = 0;
    uint32_t height = 0;
    sBTRect crop0 = {};
    uint32_t frame = 0;
};

// A dark face (4 % reflectance) in the middle of a bright picture (50 %).
sim::world::Scene::Pattern DarkFace() {
    return [](double u, double v) {
        const double r = u >= 0.375 && u < 0.625 && v >= 0.375 && v < 0.625 ? 0.04 : 0.5;
        return sim::world::Rgb{r, r, r};
    };
}

// Metering mode 3 closes the loop through the simulated sensor: the face gets more exposure than
// the scene's own metering gives it, and the loop settles.
TEST(FaceMetering, ClosedLoopExposesTheDarkFace) {
    algorithms::testing::FrameworkHeapInit();
    getQNFDTrackerForChannel(0)->reset();
    algorithms::testing::ExposureLoop scene;
    scene.scene.pattern = DarkFace();
    scene.Run(120);
    const uint64_t sceneEIT = scene.engine->CurrentEIT();

    algorithms::testing::ExposureLoop faces;
    faces.scene.pattern = DarkFace();
    ASSERT_TRUE(faces.engine->SetMeteringMode(MeteringMode::Faces));
    EXPECT_FALSE(faces.engine->SetMeteringMode(static_cast<MeteringMode>(4)));
    faces.Step();
    const _FE_3A_Stats_Fennel& stats =
        faces.sensor.Statistics(faces.scene, faces.frame, faces.colour, faces.meta);
    OneFaceServices services;
    const uint32_t sx = stats.scaleX >> stats.shiftX;
    const uint32_t sy = stats.scaleY >> stats.shiftY;
    ASSERT_NE(sx, 0u);
    ASSERT_NE(sy, 0u);
    services.width = static_cast<uint32_t>(uint64_t{stats.tileRegionWidth} * 65536 / sx);
    services.height = static_cast<uint32_t>(uint64_t{stats.tileRegionHeight} * 65536 / sy);
    services.crop0 = {-static_cast<int32_t>(uint64_t{stats.tileRegionX} * 65536 / sx),
                      -static_cast<int32_t>(uint64_t{stats.tileRegionY} * 65536 / sy), 0, 0};
    IAEFaceServices::instance = &services;
    faces.Run(150);
    IAEFaceServices::instance = nullptr;

    const sCAEFDExposureState* st = faces.engine->FaceExposureState();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->status, FD_STATUS_STABLE);
    EXPECT_GT(st->faceSceneWeight, 0);
    // The host sees the step's summary and its face words: the status and the face's area.
    auto host = std::make_unique<sCIspMetaDataSharedAE>();
    faces.engine->GetHostMetaData(&faces.meta, host.get());
    EXPECT_EQ(host->faceExposureSummary[7], st->summary[7]);
    EXPECT_GT(host->faceExposureSummary[7], 0u) << "blend";
    EXPECT_EQ(host->faceExposureDetail[0], uint32_t{FD_STATUS_STABLE});
    EXPECT_GT(faces.engine->CurrentEIT(), sceneEIT * 3 / 2)
        << "scene alone " << sceneEIT << ", with the face " << faces.engine->CurrentEIT();
    // Settled: the metered brightness of the last frames stays within a few percent.
    const auto& b = faces.brightness;
    ASSERT_GE(b.size(), 20u);
    for (size_t i = b.size() - 10; i < b.size(); i++)
        EXPECT_NEAR(double(b[i]), double(b.back()), b.back() * 0.05 + 1) << i;
}

TEST(FaceMetering, FaceListKeepsTheLargestCountDuringAFlashSequence) {
    algorithms::testing::FrameworkHeapInit();
    auto engine = std::make_unique<algorithms::testing::ExposureLoop>();
    CAEAFE& e = *engine->engine;
    engine->Run(2);
    const auto list = [&e](uint32_t count) {
        sCIspFDProcDescr d = {};
        d.count = count;
        d.width = 1920;
        d.height = 1080;
        sCIspFDProcFaceDescr faces[3] = {};
        for (uint32_t i = 0; i < 3; i++) {
            faces[i].rect[0] = 100 * (i + 1);
            faces[i].rect[2] = 50;
        }
        e.SetFaceData(&d, faces, 3);
    };
    auto host = std::make_unique<sCIspMetaDataSharedAE>();
    list(2);
    e.StoreAEParamsWithFlashOff();  // the flash sequence starts with two faces
    list(1);                        // fewer faces during the sequence: kept at two
    e.GetHostMetaData(&engine->meta, host.get());
    EXPECT_EQ(host->faceCount, 2u);
    EXPECT_EQ(host->flashOffFaceCount, 2u);
    list(3);
    e.GetHostMetaData(&engine->meta, host.get());
    EXPECT_EQ(host->faceCount, 3u);
    EXPECT_EQ(e.FaceExposureState()->faceListRects[2][0], 300u);
    EXPECT_EQ(e.FaceExposureState()->faceListSize[0], 1920u);
}

}  // namespace
