// Probing-pattern detection on a synthetic scene: a calibration of parallel pinhole cameras 25 mm
// apart, offset maps that put every spot at 600 mm, and an infrared image whose lit columns show
// bright spots where the shifted spots fall. The detector must find the code word the spot
// database names, refuse what it cannot judge, and learn a dead emitter from its history.

#include "camera/depth/engine/probing_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/engine/data/probing_code_books.h"

namespace {

using depth::FaceRoi;
using depth::PpdImage;
using depth::ProbingPatternDetection;

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kMapWidth = 320, kMapHeight = 240;
constexpr uint32_t kWord0 = 5, kWord1 = 0;  // the expected words of books 0 and 1
constexpr uint32_t kSpotsPerColumn = 5;
constexpr uint16_t kBackground = 16 * 60;  // the detector's kernel sums to 1/16

// Spot j of column i, in pixels of the reference.
double SpotX(uint32_t i) {
    return 20 + 25.0 * i;
}
double SpotY(uint32_t j) {
    return 30 + 20.0 * j;
}

struct Scene {
    sCIspCmdChKestrelCalibration calibration{};
    std::vector<uint8_t> database;
    std::vector<uint16_t> image = std::vector<uint16_t>(kWidth * kHeight, kBackground);
    std::vector<uint16_t> map0 = std::vector<uint16_t>(kMapWidth * kMapHeight);
    std::vector<uint16_t> map1 = std::vector<uint16_t>(kMapWidth * kMapHeight, 0);
    double dx = 0, dy = 0;  // the shift the maps give

    Scene() {
        for (sKestrelCameraModel* m : {&calibration.model1, &calibration.model3}) {
            m->pitch = 0.0014;
            m->focalLength = 1.6;
            m->cx = 0.45;
            m->cy = 0.35;
        }
        calibration.refPlaneDistance = 600;
        calibration.refPlaneNormal[2] = 1;
        calibration.rotation3[0] = calibration.rotation3[4] = calibration.rotation3[8] = 1;
        calibration.position3[0] = 25;
        // A spot at 600 mm is shifted by f3 * t3x / (pitch3 * 600) pixels; map 0 holds that in
        // 1/32 pixel at the map's scale, after the bias of pattern type 0 (scale 0.8, -60).
        const double shift = 1.6 * 25 / (0.0014 * 600);
        const auto m0 = static_cast<uint16_t>(std::lround((shift * 0.8 + 60 + 0.5) * 32));
        std::fill(map0.begin(), map0.end(), m0);
        dx = (m0 / 32.0 - 60 - 0.5) / 0.8;
        dy = (0 - 0.5) / 0.8;

        const uint32_t codes = kProbingCodeBooks[0][kWord0] | uint32_t{kProbingCodeBooks[1][kWord1]}
                                                                  << 10;
        Put(uint32_t{1});
        Put(codes);
        Put(uint8_t{1});
        Put(uint32_t{0});  // pattern type 0
        Put(uint8_t{1});   // one reference
        constexpr uint32_t f = 20;
        Put(static_cast<uint16_t>(f * 108));
        for (uint32_t j = 0; j < 108; ++j)
            for (uint32_t i = 0; i < f; ++i) {
                const bool used = j < kSpotsPerColumn;
                Put(static_cast<uint16_t>(used ? SpotX(i) * 32 : 0xFFFF));
                Put(static_cast<uint16_t>(used ? SpotY(j) * 32 : 0));
                Put(uint16_t{0});
            }
    }
    template <typename T>
    void Put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        database.insert(database.end(), p, p + sizeof v);
    }
    // Lights the spots of emitter column `column` at `level` (a pixel value).
    void Light(uint32_t column, uint16_t level) {
        for (uint32_t j = 0; j < kSpotsPerColumn; ++j) {
            const auto px = static_cast<int>(std::lround(SpotX(column) + dx));
            const auto py = static_cast<int>(std::lround(SpotY(j) + dy));
            for (int y = py - 1; y <= py + 1; ++y)
                for (int x = px - 1; x <= px + 1; ++x)
                    image[y * kWidth + x] = level;
        }
    }
    // The columns of probing type 0 lit as word `word` of book 0 says.
    void LightWord(uint32_t word) {
        for (uint32_t e = 0; e < 10; ++e)
            if ((kProbingCodeBooks[0][word] >> (9 - e)) & 1)
                Light(10 + e, 16 * 200);
    }
    PpdImage Image() const {
        return {reinterpret_cast<const uint8_t*>(image.data()), kWidth, kHeight, 2 * kWidth};
    }
    PpdImage Map(const std::vector<uint16_t>& m) const {
        return {reinterpret_cast<const uint8_t*>(m.data()), kMapWidth, kMapHeight, 2 * kMapWidth};
    }
};

class ProbingDetection : public ::testing::Test {
protected:
    void SetUp() override {
        scene = std::make_unique<Scene>();
        detector = std::make_unique<ProbingPatternDetection>();
        ASSERT_EQ(detector->setSpotDB(scene->database.data(), scene->database.size()), 1);
        ASSERT_EQ(detector->setPceCalib(reinterpret_cast<const uint8_t*>(&scene->calibration),
                                        sizeof scene->calibration),
                  1);
    }
    int Detect(uint32_t patternType = 0, uint32_t reference = 0, uint32_t probingType = 0) {
        int result = 12345;
        const FaceRoi none{};
        detector->detect(scene->Image(), nullptr, patternType, reference, probingType,
                         scene->Map(scene->map0), scene->Map(scene->map1), none, &result);
        return result;
    }
    std::unique_ptr<Scene> scene;
    std::unique_ptr<ProbingPatternDetection> detector;
};

TEST_F(ProbingDetection, FindsTheExpectedWordAndOnlyIt) {
    scene->LightWord(kWord0);
    EXPECT_EQ(Detect(), ProbingPatternDetection::kFound);
    const double* sums = detector->ColumnSums();
    for (uint32_t e = 0; e < 10; ++e) {
        const bool lit = (kProbingCodeBooks[0][kWord0] >> (9 - e)) & 1;
        if (lit)
            EXPECT_DOUBLE_EQ(sums[e], 8.0 * kSpotsPerColumn) << e;
        else
            EXPECT_LT(sums[e], 0) << e;
    }
    EXPECT_EQ(detector->HistoryCount(0), 1u);

    // Another word lit, or the maps saying every spot is at the wrong depth: no match.
    auto other = std::make_unique<Scene>();
    scene.swap(other);
    scene->LightWord(kWord0 + 1);
    EXPECT_EQ(Detect(), ProbingPatternDetection::kNotFound);
    std::fill(scene->map0.begin(), scene->map0.end(), uint16_t{16352});
    EXPECT_EQ(Detect(), ProbingPatternDetection::kNotFound) << "map-0 values from 16352 are void";
}

TEST_F(ProbingDetection, RefusesWhatItCannotJudge) {
    EXPECT_EQ(Detect(0, 0, 2), ProbingPatternDetection::kBadProbingType);
    EXPECT_EQ(Detect(4, 0, 0), ProbingPatternDetection::kCannot);
    EXPECT_EQ(Detect(0, 1, 0), ProbingPatternDetection::kCannot) << "one reference only";
    EXPECT_EQ(Detect(1, 0, 0), ProbingPatternDetection::kCannot) << "no spots of pattern type 1";
    EXPECT_EQ(detector->setPceCalib(reinterpret_cast<const uint8_t*>(&scene->calibration),
                                    sizeof scene->calibration - 1),
              0);
    ProbingPatternDetection fresh;
    int result = 0;
    fresh.detect(scene->Image(), nullptr, 0, 0, 0, scene->Map(scene->map0), scene->Map(scene->map1),
                 FaceRoi{}, &result);
    EXPECT_EQ(result, ProbingPatternDetection::kCannot) << "no database, no calibration";
    EXPECT_EQ(detector->HistoryCount(0), 0u) << "no detection ran";
}

// A lit column whose emitter is dead stays dim: the word is missed until fifty detections are
// held, then the column is dropped from every word of the book and the word is found.
TEST_F(ProbingDetection, LearnsADeadEmitterFromFiftyDetections) {
    scene->LightWord(kWord0);
    constexpr uint32_t kDead = 4;  // element 4 of word 5 of book 0 is +1
    ASSERT_TRUE((kProbingCodeBooks[0][kWord0] >> (9 - kDead)) & 1);
    scene->Light(10 + kDead, 16 * 57);
    for (int n = 0; n < 50; ++n)
        ASSERT_EQ(Detect(), ProbingPatternDetection::kNotFound) << n;
    EXPECT_EQ(detector->DeadEmitter(0), ProbingPatternDetection::kNoDeadEmitter);
    EXPECT_EQ(Detect(), ProbingPatternDetection::kFound);
    EXPECT_EQ(detector->DeadEmitter(0), kDead);
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(detector->Element(0, k, kDead), 0) << k;
    EXPECT_EQ(detector->DeadEmitter(1), ProbingPatternDetection::kNoDeadEmitter);
}

}  // namespace
