#include "camera/faces/scene/AcAttrNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The attribute network's outputs for one face, as logits and eye centres; written as the
// network's bytes with the built-in scales.
struct Outputs {
    float smile[2] = {0, -2};
    float left[3] = {2, 0, -3};
    float right[3] = {2, 0, -3};
    float pitch[4] = {0, 0, 0, 0};  // symmetric: pitch 0
    float yaw[10] = {};             // symmetric: yaw 0
    float eye[4] = {0.3f, 0.4f, 0.7f, 0.4f};
};

struct Attr {
    AcAttrHandle* handle = nullptr;
    AcAttrNodeState state{};
    AcAttrParams params{};
    std::vector<uint8_t> input, output;
    AcAttrNetBufferPointers pointers{};
    AcAttrNetInputCropControls crops{};
    AcAttrNetBuffers buffers{};
    AcAttrControl control{};
    AcResult result{};
    AcAttrNodeConfig c = kAcAttrNodeConfigDefaultRawData;

    Attr() {
        const uint8_t flag = 0;
        EXPECT_EQ(AcAttrCreate(&handle, &flag, &state), kAcOk);
        EXPECT_EQ(AcAttrGetParams(handle, &params), kAcOk);
        input.assign(params.inputBatchBytes, 0);
        output.assign(params.outputBatchBytes, 0);
        pointers.input = input.data();
        pointers.inputSize = static_cast<uint32_t>(input.size());
        pointers.output = output.data();
        pointers.outputSize = static_cast<uint32_t>(output.size());
        pointers.layout = 1;
        for (uint32_t o = 0, at = 0; o < kAcAttrOutputs; ++o) {
            pointers.outputOffset[o] = at;
            at += params.output[o].channels * 64;
        }
        control = {
            608,
            448,
            {0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{608, 608}, {304, 304}, {152, 152}}},
            0};
    }
    ~Attr() { AcAttrDestroy(handle); }

    void Write(uint32_t face, const Outputs& o) {
        const float* values[] = {o.smile, o.left, o.right, o.pitch, o.yaw, nullptr, o.eye};
        const uint32_t perFace = pointers.outputOffset[6] + 4 * 64;
        for (uint32_t k = 0; k < kAcAttrOutputs; ++k)
            for (uint32_t ch = 0; ch < params.output[k].channels; ++ch) {
                const float v = values[k] ? values[k][ch] : 0.0f;
                const long q = std::lround(v / c.outputScale[k]);
                output[face * perFace + pointers.outputOffset[k] + ch * 64] =
                    static_cast<uint8_t>(c.outputType[k] == 1 ? q : static_cast<int8_t>(q));
            }
    }
    AcFace& Run(const Outputs& o, AcFace face = FaceAt(200, 150, 100, 100)) {
        result = {};
        result.faces[0] = face;
        result.faceCount = 1;
        EXPECT_EQ(AcAttrPreProcess(handle, &control, &result, &state, &pointers, &crops, &buffers),
                  kAcOk);
        Write(0, o);
        EXPECT_EQ(AcAttrPostProcess(handle, &control, &pointers, &state, &result), kAcOk);
        return result.faces[0];
    }
    static AcFace FaceAt(float x, float y, float w, float h) {
        AcFace f{};
        f.x = x;
        f.y = y;
        f.w = w;
        f.h = h;
        f.valid = 1;
        return f;
    }
    // The logit of class 1 of a two-class output that gives probability p (class 0 at 0).
    static float Logit(double p) { return static_cast<float>(std::log(p / (1 - p))); }
};

TEST(Attributes, AnUprightFaceGetsSmileBlinksAndEyeBoxes) {
    Attr a;
    Outputs o;
    o.smile[1] = 3.0f;  // p = 0.95 after quantisation: well above 0.7
    const AcFace& f = a.Run(o);
    EXPECT_EQ(f.attrValid, 1);
    EXPECT_EQ(f.attrFlags[0], 1);
    // Oracle from the quantised logits.
    const double s1 = std::lround(3.0 / 0.0633) * double{0.0633f};
    const double p = 1 / (1 + std::exp(-s1));
    EXPECT_EQ(f.smile, static_cast<int>((p - 0.7) / 0.3 * 100 + 0.5));
    EXPECT_EQ(f.leftBlink, -1);
    EXPECT_EQ(f.rightBlink, -1);
    // Crop box: 110 pixels about the centre (250, 200): left 195, top 145. Eye 1 from the third
    // and fourth values.
    const double ax = std::lround(0.7 / 0.00337) * double{0.00337f};
    const double by = std::lround(0.4 / 0.00337) * double{0.00337f};
    EXPECT_NEAR(f.eyeBox1.x, 195 + 110 * ax - 11, 1e-3);
    EXPECT_NEAR(f.eyeBox1.y, 145 + 110 * by - 11, 1e-3);
    EXPECT_NEAR(f.eyeBox1.w, 22, 1e-3);
    EXPECT_NEAR(f.eyeBox2.x, 195 + 110 * (std::lround(0.3 / 0.00337) * double{0.00337f}) - 11,
                1e-3);
    EXPECT_STREQ(a.result.modelName[0], "attr");
    EXPECT_STREQ(a.result.modelVersion[0], "1.7.3");
}

TEST(Attributes, TurnedOrTiltedFacesAndThirdClassEyesAreNotAssessed) {
    struct Case {
        const char* story;
        void (*pose)(Outputs&);
        int smile, blink;
        bool eyes;
    } cases[] = {
        // Yaw classes centred -81 .. 81: most of the weight on 27 and 45 gives about 30.
        {"yaw 30",
         [](Outputs& o) {
             o.yaw[6] = 6;
             o.yaw[7] = 5.5f;
         },
         0, 0, false},
        // Pitch classes -33.75, -11.25, 11.25, 33.75: all on the last two gives about 25.
        {"pitch 25",
         [](Outputs& o) {
             o.pitch[2] = 5;
             o.pitch[3] = 5.6f;
         },
         0, 0, false},
        // Third class of one eye with p above 0.1: blinks 0, smile kept.
        {"eye third class", [](Outputs& o) { o.right[2] = 2.5f; }, -1, 0, false},
        {"upright", [](Outputs&) {}, -1, -1, true},
    };
    for (const Case& k : cases) {
        Attr a;
        Outputs o;
        k.pose(o);
        const AcFace& f = a.Run(o);
        EXPECT_EQ(f.smile, k.smile) << k.story;
        EXPECT_EQ(f.leftBlink, k.blink) << k.story;
        EXPECT_EQ(f.rightBlink, k.blink) << k.story;
        EXPECT_EQ(f.eyeBox1.w > 0, k.eyes) << k.story;
    }
}

TEST(Attributes, ReductionsFollowTheirThresholdsAndCentres) {
    // A smile probability exactly at the threshold reports 1; a closed eye at 0.8 reports 50.
    bool third = false;
    const float eye[3] = {0.0f, static_cast<float>(std::log(0.8 / 0.2)), -50.0f};
    EXPECT_EQ(acAttrReduceBlink(eye, 60, 10, &third), 50);
    EXPECT_FALSE(third);
    const float open[3] = {2.0f, 0.0f, -50.0f};
    EXPECT_EQ(acAttrReduceBlink(open, 60, 10, &third), -1);
    const float odd[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(acAttrReduceBlink(odd, 60, 10, &third), 0);
    EXPECT_TRUE(third);
    const float centres[4] = {-33.75f, -11.25f, 11.25f, 33.75f};
    const float logits[4] = {0, 0, 0, 50};
    EXPECT_EQ(acAttrReduceYaw(logits, centres, 4), 34) << "rounded away from zero";
    const float neg[4] = {50, 0, 0, 0};
    EXPECT_EQ(acAttrReduceYaw(neg, centres, 4), -34);
}

TEST(Attributes, EyeCentresOutsideTheCropAreClampedToItsEdge) {
    Attr a;
    // With a coarser eye scale the unsigned output reaches beyond 1.
    a.c.outputScale[kAcAttrEyeCentres] = 0.01f;
    ASSERT_EQ(a.handle->node->init(&a.c, a.state), kAcOk);
    Outputs o;
    o.eye[0] = o.eye[1] = 2.0f;  // beyond the crop's right and bottom edges
    o.eye[2] = o.eye[3] = 0.0f;  // on its left and top edges
    const AcFace& f = a.Run(o);
    EXPECT_NEAR(f.eyeBox2.x, 195 + 110 - 11, 1e-3);
    EXPECT_NEAR(f.eyeBox2.w, 11, 1e-3) << "clipped to the crop";
    EXPECT_NEAR(f.eyeBox2.h, 11, 1e-3);
    EXPECT_NEAR(f.eyeBox1.x, 195, 1e-3);
    EXPECT_NEAR(f.eyeBox1.y, 145, 1e-3);
    EXPECT_NEAR(f.eyeBox1.w, 11, 1e-3);
}

TEST(Attributes, AFaceWhoseCropCannotBeMadeIsReportedWithoutAttributes) {
    Attr a;
    Outputs o;
    // The crop box starts left of the image.
    const AcFace& f = a.Run(o, Attr::FaceAt(2, 100, 100, 100));
    EXPECT_EQ(f.attrValid, 0);
    EXPECT_EQ(f.smile, 0);
    // Eleven faces do not fit the batches.
    a.result.faceCount = 11;
    EXPECT_EQ(AcAttrPreProcess(a.handle, &a.control, &a.result, &a.state, &a.pointers, &a.crops,
                               &a.buffers),
              kAcBadArgument);
    // Offsets past the output region.
    a.result.faceCount = 1;
    a.pointers.outputOffset[6] = a.pointers.outputSize;
    EXPECT_EQ(AcAttrPostProcess(a.handle, &a.control, &a.pointers, &a.state, &a.result),
              kAcBadArgument);
}

}  // namespace
