#include "camera/faces/scene/AcDetNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/lumen/faces/ac_det_oracle.h"

namespace {

// The network's outputs for the built-in image, laid out as the accelerator writes them: every
// tensor rows = height x channels, 64-byte rows, one after another. Everything starts far below
// every threshold: objectness and classes -8, boxes, poses 0.
struct NetOutputs {
    AcDetParams params{};
    std::vector<uint8_t> bytes;
    uint32_t offsets[kAcDetOutputs];
    std::vector<uint8_t> map;
    uint32_t mapOffset = 0;

    explicit NetOutputs(const AcDetParams& p) : params(p) {
        uint32_t at = 0;
        for (uint32_t t = 0; t < kAcDetOutputs; ++t) {
            offsets[t] = at;
            at += Rows(t) * Stride(t);
        }
        bytes.assign(at, 0);
        for (uint32_t t = 0; t < kAcDetOutputs; ++t)
            if (t < 6 || t >= 24)
                std::memset(bytes.data() + offsets[t], static_cast<uint8_t>(-128),
                            Rows(t) * Stride(t));
        const AcNetOutputDesc& m = params.output[2][0];
        map.assign(m.height * m.channels * RoundUp64(m.width), 0);
    }
    uint32_t Rows(uint32_t t) const {
        return params.output[0][t].height * params.output[0][t].channels;
    }
    uint32_t Stride(uint32_t t) const { return RoundUp64(params.output[0][t].width); }
    // Channel `ch` at (x, y) of output t.
    void Set(uint32_t t, uint32_t ch, uint32_t x, uint32_t y, int8_t v) {
        const uint32_t h = params.output[0][t].height;
        bytes[offsets[t] + (ch * h + y) * Stride(t) + x] = static_cast<uint8_t>(v);
    }
    AcDetNetOutputs Outputs(bool withMap) const {
        AcDetNetOutputs o{};
        o.net[0] = {bytes.data(), static_cast<uint32_t>(bytes.size()), offsets, kAcDetOutputs};
        if (withMap)
            o.net[2] = {map.data(), static_cast<uint32_t>(map.size()), &mapOffset, 1};
        return o;
    }
};

struct Detector : ::testing::Test {
    AcDetHandle* handle = nullptr;
    AcDetNodeState state{};
    AcDetParams params{};
    AcResult result{};
    const AcDetNodeConfig& c = kAcDetFaceNodeConfigDefaultRawData;

    void SetUp() override {
        const int option = 0;
        ASSERT_EQ(AcDetCreate(&handle, &option, &state), kAcOk);
        ASSERT_EQ(AcDetGetParams(handle, &state, &params), kAcOk);
    }
    void TearDown() override { EXPECT_EQ(AcDetDestroy(handle), kAcOk); }

    int32_t Run(const NetOutputs& net, uint32_t w = 608, uint32_t h = 448, bool withMap = false) {
        const AcDetControl control{w, h, 0};
        const AcDetNetOutputs outputs = net.Outputs(withMap);
        return AcDetPostProcess(handle, &control, &outputs, &state, &result);
    }

    // One anchor of scale 0 at (x, y) passing every objectness level, its class logit channel
    // `cls` (of seven) at `q` sixteenths, the others at -4, box deltas and pose bins as given.
    void Plant(NetOutputs& net, uint32_t anchor, uint32_t x, uint32_t y, uint32_t cls, int8_t q,
               const int8_t box[4], uint32_t rollBin, uint32_t yawBin) {
        for (uint32_t level = 0; level < c.gateLevels[0]; ++level)
            net.Set(24 + level, anchor, x >> level, y >> level, 0);
        for (uint32_t ch = 0; ch < 7; ++ch)
            net.Set(0, anchor * 7 + ch, x, y, ch == cls ? q : -64);
        for (uint32_t i = 0; i < 4; ++i)
            net.Set(6, anchor * 4 + i, x, y, box[i]);
        net.Set(12, anchor / 5 * 12 + rollBin, x, y, 100);
        net.Set(18, anchor / 5 * 5 + yawBin, x, y, 100);
    }
};

using ac_det_oracle::Decode;
using ac_det_oracle::Oracle;

int32_t Reported(double p, double t) {
    const int32_t v = static_cast<int32_t>((p - t) / (1 - t) * 1000 + 0.5);
    return v > 1000 ? 1000 : (v < 2 ? 1 : v);
}

TEST_F(Detector, APlantedFaceMatchesTheDoublePrecisionDecoding) {
    NetOutputs net(params);
    const int8_t box[4] = {8, -8, 4, 0};
    Plant(net, 0, 20, 10, 1, 40, box, 7, 1);  // roll bin 7 is -30 degrees, yaw bin 1 -45
    // Reported in an original image twice the network input.
    ASSERT_EQ(Run(net, 1216, 896), kAcOk);
    ASSERT_EQ(result.faceCount, 1u);
    EXPECT_EQ(result.objectCount, 0u);
    const Oracle o = Decode(c, 0, 20, 10, 40, box);
    const AcFace& f = result.faces[0];
    // Class 1: a square of the mean side, centred on the box.
    const double side = ((o.x1 - o.x0) + (o.y1 - o.y0)) / 2;
    EXPECT_NEAR(f.x, 2 * ((o.x0 + o.x1) / 2 - side / 2), 0.05);
    EXPECT_NEAR(f.y, 2 * ((o.y0 + o.y1) / 2 - side / 2), 0.05);
    EXPECT_NEAR(f.w, 2 * side, 0.05);
    EXPECT_NEAR(f.h, 2 * side, 0.05);
    EXPECT_EQ(f.square, 1);
    EXPECT_EQ(f.category, 0u);
    EXPECT_EQ(f.id, 1u);
    // The container keeps the low thresholds off unless it asks; the strong face's angles wrap.
    EXPECT_NEAR(f.score, Reported(o.p, 0.59), 1);
    EXPECT_EQ(f.roll, 330);
    EXPECT_EQ(f.yaw, 315);
    EXPECT_EQ(result.frameNumber, 0xDE7u);
    EXPECT_EQ(result.numModels, 1);
    EXPECT_STREQ(result.modelName[0], "det");
    EXPECT_STREQ(result.modelVersion[0], "8.7.2");
    EXPECT_EQ(std::string(result.commitHash, 8), "1ccfab15");
    // The next frame takes the next number.
    ASSERT_EQ(Run(net, 1216, 896), kAcOk);
    EXPECT_EQ(result.frameNumber, 0xDE8u);
}

TEST_F(Detector, WithLowThresholdsAWeakFaceIsReportedWithoutWrappingItsAngles) {
    NetOutputs net(params);
    const int8_t box[4] = {0, 0, 0, 0};
    // Logit -35/16 gives p = 0.5046, between the low 0.4 and the normal 0.59.
    Plant(net, 0, 30, 30, 1, -35, box, 7, 2);
    ASSERT_EQ(Run(net), kAcOk);
    EXPECT_EQ(result.faceCount, 0u) << "below the normal threshold";
    ASSERT_EQ(AcDetUseLowThresholds(handle, true), kAcOk);
    ASSERT_EQ(Run(net), kAcOk);
    ASSERT_EQ(result.faceCount, 1u);
    const Oracle o = Decode(c, 0, 30, 30, -35, box);
    EXPECT_EQ(result.faces[0].score, Reported(o.p, 0.4));
    EXPECT_EQ(result.faces[0].roll, -30);
}

TEST_F(Detector, ClassesBecomeFacesObjectsOrNothingByTheirIds) {
    NetOutputs net(params);
    const int8_t box[4] = {0, 0, 0, 0};
    Plant(net, 2, 10, 10, 2, 40, box, 0, 0);   // class id 2: a face that keeps its own shape
    Plant(net, 0, 50, 40, 3, 40, box, 0, 0);   // class id 3: an object of category 1
    Plant(net, 0, 60, 20, 6, 127, box, 0, 0);  // class id 9: threshold 1.0, never reported
    ASSERT_EQ(Run(net), kAcOk);
    ASSERT_EQ(result.faceCount, 1u);
    const Oracle o = Decode(c, 2, 10, 10, 40, box);
    EXPECT_EQ(result.faces[0].square, 0);
    EXPECT_NEAR(result.faces[0].w, o.x1 - o.x0, 0.05);
    EXPECT_NEAR(result.faces[0].h, o.y1 - o.y0, 0.05);
    EXPECT_EQ(result.faces[0].roll, 0) << "only class 1 on a square anchor has a pose";
    ASSERT_EQ(result.objectCount, 1u);
    EXPECT_EQ(result.objects[0].category, 1u);
    EXPECT_EQ(result.objects[0].score, static_cast<uint32_t>(Reported(o.p, 0.62)));
}

TEST_F(Detector, ACrowdOfCandidatesYieldsNoFaces) {
    for (uint32_t planted : {500u, 501u}) {
        NetOutputs net(params);
        const int8_t box[4] = {0, 0, 0, 0};
        // Far-apart faces would survive suppression; here they sit on a grid of one cell.
        for (uint32_t i = 0; i < planted; ++i)
            Plant(net, 0, i % 76, i / 76, 1, 40, box, 0, 0);
        ASSERT_EQ(Run(net), kAcOk);
        EXPECT_EQ(result.frameNumber != 0, true);
        if (planted == 500)
            EXPECT_GT(result.faceCount, 0u) << "exactly 500 candidates: no crowd test";
        else
            EXPECT_EQ(result.faceCount, 0u) << "candidate 500 scores 0.4 or more";
    }
}

TEST_F(Detector, RefusesWhatItCannotRead) {
    NetOutputs net(params);
    const AcDetControl control{608, 448, 0};
    AcDetNetOutputs outputs = net.Outputs(false);
    EXPECT_EQ(AcDetPostProcess(nullptr, &control, &outputs, &state, &result), kAcBadArgument);
    outputs.net[0].count = 5;
    EXPECT_EQ(AcDetPostProcess(handle, &control, &outputs, &state, &result), kAcBadArgument);
    outputs = net.Outputs(false);
    outputs.net[1] = {nullptr, 10, nullptr, 0};
    EXPECT_EQ(AcDetPostProcess(handle, &control, &outputs, &state, &result), kAcBadArgument);
    outputs = net.Outputs(false);
    const AcDetControl empty{0, 448, 0};
    EXPECT_EQ(AcDetPostProcess(handle, &empty, &outputs, &state, &result), kAcBadArgument);
    // A tensor ending past the output: refused, result cleared.
    result.faceCount = 3;
    outputs.net[0].length -= 1;
    EXPECT_EQ(AcDetPostProcess(handle, &control, &outputs, &state, &result), kAcBadArgument);
    outputs = net.Outputs(false);
    AcDetNodeState wrong = state;
    wrong.det.version = 2;
    EXPECT_EQ(AcDetPostProcess(handle, &control, &outputs, &wrong, &result), kAcBadState);
    wrong = state;
    wrong.saliency.tag = 0x1234;
    EXPECT_EQ(AcDetPostProcess(handle, &control, &outputs, &wrong, &result), kAcBadArgument);
}

TEST(DetectorConfig, RefusesImagesItCannotUse) {
    AcDetNode node;
    AcNodeStateWords state{1, kAcNodeCreated, 0};
    EXPECT_EQ(node.init(nullptr, state, 1), kAcBadDefault) << "the object network's image";
    struct Case {
        const char* story;
        void (*spoil)(AcDetNodeConfig&);
    } cases[] = {
        {"name without its end", [](AcDetNodeConfig& c) { c.outputName[7][30] = 'x'; }},
        {"one class", [](AcDetNodeConfig& c) { c.numClasses = 1; }},
        {"eleven detections", [](AcDetNodeConfig& c) { c.maxDetections = 11; }},
        {"seven scales", [](AcDetNodeConfig& c) { c.numScales = 7; }},
        {"split heads beyond the scales", [](AcDetNodeConfig& c) { c.splitHeadScales = 7; }},
        {"thirteen roll bins", [](AcDetNodeConfig& c) { c.rollBins = 13; }},
        {"a class id past the thresholds", [](AcDetNodeConfig& c) { c.classId[2] = 10; }},
        {"gate levels past the gate maps", [](AcDetNodeConfig& c) { c.gateLevels[5] = 2; }},
        {"no input width", [](AcDetNodeConfig& c) { c.input.inputWidth = 0; }},
    };
    for (const Case& k : cases) {
        AcDetNodeConfig config = kAcDetFaceNodeConfigDefaultRawData;
        k.spoil(config);
        AcNodeStateWords fresh{1, kAcNodeCreated, 0};
        EXPECT_EQ(node.init(&config, fresh, 0), kAcBadArgument) << k.story;
        EXPECT_EQ(fresh.tag, kAcNodeCreated) << k.story;
    }
    AcNodeStateWords old{2, kAcNodeCreated, 0};
    EXPECT_EQ(node.init(nullptr, old, 0), kAcBadState);
}

TEST_F(Detector, TheSaliencyMapIsWrittenAndItsRegionBroughtToTheImage) {
    NetOutputs net(params);
    // A 10 x 6 blob of 0.9 at (20, 12) of the 76 x 56 map, 0.2 elsewhere.
    for (uint32_t r = 0; r < 56; ++r)
        for (uint32_t col = 0; col < 76; ++col) {
            const bool blob = col >= 20 && col < 30 && r >= 12 && r < 18;
            net.map[r * 128 + col] = static_cast<uint8_t>(static_cast<int8_t>(blob ? 118 : 26));
        }
    ASSERT_EQ(AcDetSetRunSaliencyObjectDetection(handle, true), kAcOk);
    ASSERT_EQ(Run(net, 1216, 896, true), kAcOk);
    EXPECT_EQ(result.mapValid, 1);
    EXPECT_EQ(result.mapStride, 80);
    // 76 / 1216 = 0.0625 = 56 / 896: the map covers the frame.
    EXPECT_EQ(result.mapWidth, 76);
    EXPECT_EQ(result.mapHeight, 56);
    // 0.2 is below the display floor 0.5; 118 x 0.007647 = 0.9024 shows as 205.
    EXPECT_EQ(result.saliencyMap[0], 0);
    EXPECT_EQ(result.saliencyMap[12 * 80 + 20],
              static_cast<uint8_t>(255 * (0.9023460 - 0.5) / 0.5));
    ASSERT_EQ(result.salientCount, 1u);
    EXPECT_EQ(result.salient.category, 6u);
    // Squared densities: blob (230 / 255)^2 = 0.8136, background (50 / 255)^2 = 0.0384. The blob's
    // edges lie 0.69 above the reference 0.15 x mean, beyond the dead band 0.1 x mean, so each
    // moves out one pixel; then the background edges lie 0.06 below the reference, inside the
    // band (about 0.068), and the box rests one pixel larger all round.
    EXPECT_FLOAT_EQ(result.salient.x, 19 * 16.0f);
    EXPECT_FLOAT_EQ(result.salient.y, 11 * 16.0f);
    EXPECT_FLOAT_EQ(result.salient.w, 12 * 16.0f);
    EXPECT_FLOAT_EQ(result.salient.h, 8 * 16.0f);
    // All 96 of its pixels exceed 40 (the background shows 50.7).
    EXPECT_EQ(result.salient.score,
              static_cast<uint32_t>(1000.0 * std::pow(96.0 / (76.0 * 56.0), double{0.2f})));
    // The region search off: map written, no region.
    ASSERT_EQ(AcDetSetRunSaliencyObjectDetection(handle, false), kAcOk);
    ASSERT_EQ(Run(net, 1216, 896, true), kAcOk);
    EXPECT_EQ(result.mapValid, 1);
    EXPECT_EQ(result.salientCount, 0u);
}

}  // namespace
