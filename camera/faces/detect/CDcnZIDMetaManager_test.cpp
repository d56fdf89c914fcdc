#include "camera/faces/detect/CDcnZIDMetaManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/common/util/CRC16Truncated.h"
#include "camera/faces/detect/ZidAttnAlgoContainer.h"
#include "camera/faces/detect/face_regions.h"
#include "camera/records/sMetaData.h"
#include "kfx/testing/LoggedLines.h"

namespace {

constexpr uint32_t kFacesAt = 512;
constexpr uint32_t kAttnAt = kFacesAt + 10240;
constexpr uint32_t kCrcAt = kAttnAt + 2048;
constexpr uint32_t kDebugAt = kCrcAt + 512;
constexpr uint32_t kBlockBytes = kDebugAt + 246036 + 64;

// A shared metadata block with the face, attention, attention-debug and check-value sections.
struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlockBytes);
    explicit Block(bool withAttention = true) {
        auto* h = reinterpret_cast<sCIspMetaDataShared*>(bytes.data());
        h->frameNumber = 77;
        h->sectionCount = kHostSectionCount;
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Faces)] = kFacesAt;
        if (withAttention) {
            h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Attention)] = kAttnAt;
            h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AttentionDebug)] = kDebugAt;
        }
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::CRC)] = kCrcAt;
    }
    std::span<uint8_t> Span() { return {bytes.data(), bytes.size()}; }
    sCIspMetaDataSharedFDDCN& Faces() {
        return *reinterpret_cast<sCIspMetaDataSharedFDDCN*>(bytes.data() + kFacesAt);
    }
    sCIspMetaDataSharedAttention& Attn() {
        return *reinterpret_cast<sCIspMetaDataSharedAttention*>(bytes.data() + kAttnAt);
    }
    sCIspMetaDataSharedCRC& Crc() {
        return *reinterpret_cast<sCIspMetaDataSharedCRC*>(bytes.data() + kCrcAt);
    }
};

TEST(CDcnZIDMetaManager, ReadsTheFirstValidFaceOfAWrittenSection) {
    Block b;
    CDcnZIDMetaManager m(nullptr);
    m.initialize(nullptr, b.Span());
    sCIspFwDetectorFace face{};
    uint32_t index = 99;
    EXPECT_EQ(m.getOneFace(face, index), 0) << "not written";
    b.Faces().head.header = kFDSectionWritten | 16;
    b.Faces().faceCount = 2;
    b.Faces().faces[0].flags = 0;
    b.Faces().faces[2] = {kFDFaceValid | (3u << kFDFaceOrientationShift) | kFDFaceNewTrack,
                          -3,
                          4,
                          100,
                          420,
                          207,
                          246,
                          552,
                          656,
                          0.995f,
                          9};
    b.Faces().landmarks[2].word = 0x1234;
    ASSERT_EQ(m.getOneFace(face, index), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(face.orientation, 3u);
    EXPECT_EQ(face.newTrack, 1);
    EXPECT_EQ(face.box.w, 552.0f);
    EXPECT_EQ(face.distance, 420.0f);
    EXPECT_EQ(face.spare, 9u);
    EXPECT_EQ(face.landmarkWord, 0x1234u);
    EXPECT_EQ(m.frameId(), 77);

    face.box = {200, 240, 560, 660};
    EXPECT_EQ(m.updateFDWithLandmarkRegressor(face, 2), 1);
    EXPECT_EQ(b.Faces().faces[2].h, 660.0f);
    EXPECT_EQ(b.Faces().landmarks[2].refined, 1);
    EXPECT_TRUE(b.Faces().mode & kFDModeRefined);
    const auto& crc = b.Crc().sections[static_cast<size_t>(eCISPMetaDataField::Faces)];
    EXPECT_EQ(crc.length, 512);
    EXPECT_EQ(crc.crc, CRC16Truncated(reinterpret_cast<const uint32_t*>(&b.Faces()), 10032, 512));
}

// No face and an occlusion output of all +127 on platform 5: the camera reads as covered.
TEST(CDcnZIDMetaManager, ACoveredCameraWithoutAFaceReachesTheAttentionSection) {
    std::unique_ptr<ZidAttnAlgoContainer> c(ZidAttnAlgoContainer::build());
    ASSERT_EQ(c->initialize(5, CDcnAttnEbony::ControlBlock{}), 0);
    std::vector<int8_t> out(32 * 64, 127);
    const FwDetectorBuffer view{reinterpret_cast<uint64_t>(out.data()), 32, 32, 64, 0, 1, 0};
    sCIspFwDetectorOdResults od{};
    ASSERT_TRUE(c->odPostProc->process(&view, 1000, od));
    EXPECT_EQ(od.score, 1.0f);
    EXPECT_EQ(od.obstructed, 1);

    sCIspFwDetectorADResults ad{};
    ad.engagementStatus = kEngagementNoFace;  // what the frame without a face starts from
    sCIspFwDetectorFace none{};
    ASSERT_TRUE(c->uxFeedback->process(nullptr, 0, 1000, 0, 0, none, od, ad));
    EXPECT_EQ(ad.engagementStatus, kEngagementNoFace | kEngagementCameraObstructed);
    EXPECT_EQ(ad.feedbackCode, kFeedbackObstructed);

    Block b;
    CDcnZIDMetaManager m(nullptr);
    m.initialize(nullptr, b.Span());
    ASSERT_EQ(m.odWriteResult(od), 1);
    ASSERT_EQ(m.attnWriteResult(ad, 0x10000 | 0x1000 | 0x8), 1);
    const sCIspMetaDataSharedAttention& s = b.Attn();
    EXPECT_TRUE(s.header & kAttentionObstructed);
    EXPECT_TRUE(s.header & kAttentionWritten);
    EXPECT_EQ(s.header & 0xFFFF, 20u);
    EXPECT_FALSE(s.header & kAttentionEngaged);
    EXPECT_TRUE(s.engagementStatus & kEngagementCameraObstructed);
    EXPECT_EQ(s.feedbackCode, 64u);
    EXPECT_EQ(s.occlusionScore, 1.0f);
    const uint64_t frameStatus = s.frameStatus;
    EXPECT_EQ(frameStatus, 0x11008u);
    EXPECT_STREQ(s.occlusionResultsVersion, "3.0");
    EXPECT_STREQ(s.occlusionLibraryVersion, "2644325");
    EXPECT_EQ(std::memcmp(s.occlusionTail, &od.outputPresent, 44), 0);
    EXPECT_EQ(std::memcmp(s.postProcessingTail, &ad.singleFrameMode, 108), 0);
    EXPECT_EQ(*reinterpret_cast<const uint16_t*>(b.bytes.data() + kDebugAt), 10);
    EXPECT_EQ(b.Crc().sections[static_cast<size_t>(eCISPMetaDataField::Attention)].length, 512);
}

TEST(CDcnZIDMetaManager, AttentionResultsForAFaceTheSectionLacksKeepTheFacePartOut) {
    kfx::testing::LoggedLines logged;
    Block b;
    b.Faces().faceCount = 1;
    CDcnZIDMetaManager m(nullptr);
    m.initialize(nullptr, b.Span());
    sCIspFwDetectorADResults ad{};
    ad.attentionProcessed = 1;
    ad.attentive = 1;
    ad.attentionScore = 0.9f;
    ad.faceIndex = 1;
    ASSERT_EQ(m.attnWriteResult(ad, 0x9), 1);
    EXPECT_EQ(b.Attn().attentionScore, 0.0f);
    EXPECT_NE(logged.Text().find("faceId 1, numOfFace 1"), std::string::npos) << logged.Text();
    ad.faceIndex = 0;
    ASSERT_EQ(m.attnWriteResult(ad, 0x9), 1);
    EXPECT_EQ(b.Attn().attentionScore, 0.9f);
    EXPECT_EQ(b.Attn().flags, 1u);

    Block none(false);
    m.initialize(nullptr, none.Span());
    EXPECT_EQ(m.attnWriteResult(ad, 0x9), 0);
    EXPECT_EQ(m.odWriteResult({}), 0);
    EXPECT_NE(logged.Text().find("AD: meta data not enabled"), std::string::npos);
}

// The region-of-interest service's end, keeping what it was given.
struct Regions final : CFaceRegionSink {
    int AddFaceRegion(uint32_t kind, const _sROIInfoNode& node) override {
        kinds.push_back(kind);
        nodes.push_back(node);
        return 0;
    }
    std::vector<uint32_t> kinds;
    std::vector<_sROIInfoNode> nodes;
};

// The first valid face goes to the infrared ring with its box as fractions of the infrared
// image, engaged as the attention section says; a depth frame, a frame the face network has not
// finished and a frame without metadata add nothing.
TEST(CDcnZIDMetaManager, TheFaceBecomesAnInfraredRegion) {
    kfx::testing::LoggedLines logged;
    Regions regions;
    auto meta = std::make_unique<sMetaData>();
    std::memset(meta.get(), 0, sizeof *meta);
    meta->frameNumber = 31;
    meta->timestamp = 900;
    Block b;
    CDcnZIDMetaManager m(nullptr);
    m.initialize(meta.get(), b.Span());
    b.Faces().mode = 0;
    EXPECT_EQ(m.roiAdd(3), -1) << "face detection not finished";
    b.Faces().mode = kFDModeProcessed;
    b.Faces().head.header = kFDSectionWritten | kFDSectionDepthFrame | 16;
    EXPECT_EQ(m.roiAdd(3), -1) << "a depth frame";
    b.Faces().head.header = kFDSectionWritten | 16;
    b.Faces().faceCount = 1;
    b.Faces().faces[1] = {kFDFaceValid, 1, 2, 3, 450, 110.4f, 131.2f, 552, 656, 0.9f, 0};
    b.Attn().header = kAttentionWritten;  // written, not engaged
    ASSERT_EQ(m.roiAdd(3), 0);
    ASSERT_EQ(regions.nodes.size(), 1u);
    EXPECT_EQ(regions.kinds[0], static_cast<uint32_t>(_eROIIndex::InfraredFaces));
    const _sROIInfoNode& n = regions.nodes[0];
    EXPECT_EQ(n.cameraIndex, 3u);
    EXPECT_EQ(n.frameNumber, 31u);
    EXPECT_EQ(n.timestamp, 900u);
    EXPECT_EQ(n.faceCount, 1u);
    EXPECT_FLOAT_EQ(n.faces[0].rect.x, 0.1f);
    EXPECT_FLOAT_EQ(n.faces[0].rect.y, 0.1f);
    EXPECT_FLOAT_EQ(n.faces[0].rect.width, 0.5f);
    EXPECT_FLOAT_EQ(n.faces[0].rect.height, 0.5f);
    EXPECT_FLOAT_EQ(n.faces[0].depth, 450.0f);
    EXPECT_EQ(n.faces[0].attVld, 1);
    EXPECT_EQ(n.faces[0].engd, 0);
    b.Attn().header = 0;  // no attention result: the face counts as engaged
    ASSERT_EQ(m.roiAdd(3), 0);
    EXPECT_EQ(regions.nodes[1].faces[0].engd, 1);
    m.initialize(nullptr, b.Span());
    EXPECT_EQ(m.roiAdd(3), -1);
    EXPECT_EQ(regions.nodes.size(), 2u);
}

TEST(CDcnZIDMetaManager, ComparisonsRankTheirDifferences) {
    sCIspFwDetectorADResults a{}, b{};
    EXPECT_EQ(compareADResult(a, b), 0);
    b.occlusionGrid[143] = 0.002f;
    EXPECT_EQ(compareADResult(a, b), -5);
    b.occluded = 1;
    EXPECT_EQ(compareADResult(a, b), -4);
    b.landmarks.points[6].y = 0.0005f;
    EXPECT_EQ(compareADResult(a, b), -4) << "below the tolerance";
    b.landmarks.points[6].y = 0.01f;
    EXPECT_EQ(compareADResult(a, b), -3);
    b.glasses = 1;
    EXPECT_EQ(compareADResult(a, b), -2);
    sCIspFwDetectorOdResults o{}, p{};
    p.score = 0.0009f;
    EXPECT_EQ(compareODResult(o, p), 0);
    p.score = 0.5f;
    EXPECT_EQ(compareODResult(o, p), -2);
    p.obstructed = 1;
    EXPECT_EQ(compareODResult(o, p), -1);
}

TEST(CDcnZIDMetaManager, TheDummyFileFillsTheFaceAndTheAttentionResults) {
    const std::string text =
        "// FD\n207 246 552 656 0.995\n"
        "// ATTENTION\n0.75\n"
        "// NOTES\nanything at all\n"
        "// GLASS\n0.25\n"
        "// ANGLE\n1.5 -2 3e1 0\n"
        "// LANDMARK\n1 2 1\n3 4 1\n5 6 1\n7 8 1\n9 10 1\n11 12 1\n13 14 0\n"
        "// OCCLUSION\n0.1 0.2 0.3 0.4\n";
    sCIspFwDetectorFace face{};
    ASSERT_TRUE(zidParseDummyResults(text.data(), text.size(), &face, nullptr));
    EXPECT_EQ(face.valid, 1);
    EXPECT_EQ(face.box.w, 552.0f);
    EXPECT_FLOAT_EQ(face.score, 0.995f);
    EXPECT_EQ(face.orientation, 1u);
    sCIspFwDetectorADResults ad{};
    std::strcpy(ad.version, "11.9.2");
    ASSERT_TRUE(zidParseDummyResults(text.data(), text.size(), nullptr, &ad));
    EXPECT_EQ(ad.attentive, 1);
    EXPECT_EQ(ad.attentionScore, 0.75f);
    EXPECT_EQ(ad.glasses, 1);
    EXPECT_EQ(ad.angles[2], 30.0f);
    EXPECT_EQ(ad.landmarks.points[6].x, 13.0f);
    EXPECT_EQ(ad.landmarks.points[6].valid, 0.0f);
    EXPECT_EQ(ad.occluded, 1);
    EXPECT_FLOAT_EQ(ad.regionScores[3], 0.4f);
    EXPECT_STREQ(ad.version, "11.9.2") << "the face section leaves the results' head alone";

    const std::string longLine = "// FD\n" + std::string(256, '1') + "\n";
    std::string sixteen = "// ATTENTION\n";
    for (int i = 0; i < 16; ++i)
        sixteen += "0.5\n";
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"four values", "// FD\n1 2 3 4\n"},
        {"a real where an integer goes", "// FD\n1.5 2 3 4 0.9\n"},
        {"two spaces", "// FD\n1  2 3 4 0.9\n"},
        {"a line before any section", "1 2 3 4 0.9\n// FD\n1 2 3 4 0.9\n"},
        {"a line of 256 characters", longLine},
        {"a sixteenth line", sixteen},
        {"six landmarks", "// LANDMARK\n1 2 1\n3 4 1\n5 6 1\n7 8 1\n9 10 1\n11 12 1\n"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        sCIspFwDetectorFace f{};
        sCIspFwDetectorADResults a{};
        const bool faceOk = zidParseDummyResults(r.text.data(), r.text.size(), &f, nullptr);
        const bool adOk = zidParseDummyResults(r.text.data(), r.text.size(), nullptr, &a);
        EXPECT_FALSE(faceOk);
        EXPECT_FALSE(adOk);
    }
    EXPECT_FALSE(zidParseDummyResults("// ATTENTION\n0.5\n", 17, &face, nullptr))
        << "no face in the file";
}

}  // namespace
