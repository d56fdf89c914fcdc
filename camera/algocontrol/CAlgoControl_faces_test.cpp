// The statistics windows that follow a face: the focus window and its dense grid, and the two
// white-balance windows, from the newest face record of the region-of-interest service.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "camera/abi/statistics.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace algocontrol;

constexpr uint32_t kOut = 1000;  // The output is 1000 by 1000 pixels: a thousandth is a pixel.
constexpr uint32_t kFrame = 7;

class CFaceAlgoControl : public CAlgoControl {
public:
    CFaceAlgoControl() : CAlgoControl("AlgoCtrl", nullptr, 60, 4, 2) {}
    using CAlgoControl::ConfigAFWindow4FD;
    using CAlgoControl::ConfigAWBWindow4FD;
    using CAlgoControl::GenerateSlaveFDResult;
    using CAlgoControl::ProcessAWBFDInput;
    using CAlgoControl::UpdateAFFD;
    sDescr& D(size_t ch) { return *Descr(ch); }
    sAlgoControlStatSet& Set(size_t ch, size_t s = 0) { return Descr(ch)->statSet[s]; }
    _FE_3A_Stats_Fennel& Header(size_t ch, size_t s = 0) {
        return *reinterpret_cast<_FE_3A_Stats_Fennel*>(Set(ch, s).pStatHeader);
    }
    struct sTile {
        sBTRegion region;
        uint32_t bottom;
    };
    std::vector<sTile> tiles;

protected:
    void ConfigDenseAFTile(uint64_t, size_t, const sBTRegion& r, uint32_t bottom) override {
        tiles.push_back({r, bottom});
    }
    void StatsBuffFree(size_t, CBuffer**) override {}
    void ChannelInit(uint64_t) override {}
    void ChannelProcess(uint64_t, sEntry*) override {}
    void ChannelStatProcess(uint64_t, size_t, CBuffer**, sEntry*,
                            const sAlgoControlStatMsg&) override {}
    void ChannelStatStillProcess(uint64_t, size_t, CBuffer**, sEntry*,
                                 const sAlgoControlStatMsg&) override {}
    void SendReqToFlow(uint64_t, sEntry*) override {}
    void SendReqToStillFlow(uint64_t, sEntry*) override {}
    void ReturnIspClientReq(uint64_t, uint32_t) override {}
    void GetResource(uint64_t) override {}
    void ChannelMultiStepProcess(uint64_t, sEntry*) override {}
};

class AlgoControlFaces : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        roi = new CROIService("ROI", nullptr, 35, 5);
        windows = new CProcWindowService("pw", nullptr, 2, 4);
        sProcWindowRect rects{};
        for (sBTRect& crop : rects.crop)
            crop = {0, 0, kOut, kOut};
        sProcWindowSize sizes{};
        for (auto& size : sizes.size)
            size = {kOut, kOut};
        for (size_t ch = 0; ch < 2; ch++)
            ASSERT_EQ(windows->ProcWindowSet(ch, kFrame, rects, sizes, {}), 0);
        filter = new CFaceAlgoControl();
        for (size_t ch = 0; ch < 2; ch++) {
            sAlgoControlStatSet& s = filter->Set(ch);
            s.statInSize[0] = s.statInSize[1] = kOut;
            s.statInCrop = {0, 0, kOut, kOut};
            s.cropScaleSet = 1;
            s.af4FDEnable = 1;
            s.af4FDWindowIdx = 5;
            s.af4FDWindowArg = 4096;
            s.af4FDWindow = s.af4FDWindowPrev = {100, 100, 200, 200};
            s.statRegion[15] = {0, 0, kOut, kOut};
        }
        meta.frameNumber = kFrame;
        meta.af.captureIntent = 0;
    }
    void TearDown() override {
        CSystemConfigurator::groupedChannelMask = 0;
        delete filter;
        delete windows;
        delete roi;
        delete fsm;
        FrameworkTest::TearDown();
    }
    // A record with one face (or none, or none chosen) for a camera.
    void Faces(uint32_t camera, sFloatRect face, uint32_t count = 1, int32_t main = 0) {
        auto* r = new _sROIInfoNode{};
        r->timestamp = ++time;
        r->camera = r->cameraIndex = camera;
        r->faceCount = count;
        r->mainFace = main;
        r->faces[0].rect = face;
        ASSERT_EQ(roi->AddROI(static_cast<uint32_t>(_eROIIndex::Faces), *r), 0);
        delete r;
    }
    // A square face of `side` output pixels at the frame's centre.
    void Square(uint32_t side, uint32_t camera = 0) {
        const float f = static_cast<float>(side) / kOut;
        Faces(camera, {0.5f - f / 2, 0.5f - f / 2, f, f});
    }
    bool Followed(size_t ch = 0) {
        return !(filter->Set(ch).af4FDWindowPrev == filter->Set(ch).af4FDWindow);
    }

    CFSM* fsm = nullptr;
    CROIService* roi = nullptr;
    CProcWindowService* windows = nullptr;
    CFaceAlgoControl* filter = nullptr;
    sMetaData meta{};
    uint64_t time = 0;
};

// A face is followed only once its diagonal has reached the upper bound, and stays followed
// until it falls to the lower one; in the high-frame-rate modes the bounds are larger.
TEST_F(AlgoControlFaces, FocusFollowsAFaceWithHysteresisOnItsSize) {
    struct {
        uint32_t mode, side;  // side 120: diagonal 169.7; 136: 192.3; 112: 158.4
        bool large;
    } steps[] = {
        {0, 120, false}, {0, 136, true},  {0, 120, true}, {0, 112, false},
        {0, 120, false}, {1, 420, false},  // 593.9: between the bounds of modes 1 and 2
        {1, 436, true},                    // 616.6
        {1, 420, true},  {1, 408, false},  // 577.0
    };
    for (const auto& step : steps) {
        meta.af.captureIntent = step.mode;
        Square(step.side);
        filter->UpdateAFFD(&meta, 0, 0);
        const sAlgoControlStatSet& s = filter->Set(0);
        EXPECT_EQ(s.faceLarge, step.large) << step.mode << " " << step.side;
        EXPECT_NEAR(s.faceDiag, std::sqrt(2.0) * (step.side & ~3u), 1.0);
        EXPECT_EQ(Followed(), step.large);
        if (step.large) {
            EXPECT_EQ(s.af4FDWindowPrev.width, step.side & ~3u);
            EXPECT_EQ(s.faceRectNorm[2], static_cast<uint32_t>(step.side));
        } else {
            EXPECT_EQ(s.faceRectNorm[2], 0u);
        }
    }
    // A record without a chosen face lets the host's window back at once.
    Faces(0, {0.4f, 0.4f, 0.2f, 0.2f}, 1, -1);
    filter->UpdateAFFD(&meta, 0, 0);
    EXPECT_FALSE(Followed());
    EXPECT_EQ(filter->Set(0).faceLarge, 0);
}

TEST_F(AlgoControlFaces, AFaceOutsideTheDenseRegionOrWithFaceFocusOffIsNotFollowed) {
    meta.af.afTiles = 1;  // The face must lie in the dense region.
    filter->Set(0).statRegion[15] = {0, 600, kOut, 400};
    Faces(0, {0.4f, 0.1f, 0.3f, 0.3f});
    filter->UpdateAFFD(&meta, 0, 0);
    EXPECT_FALSE(Followed());
    Faces(0, {0.4f, 0.6f, 0.3f, 0.3f});
    filter->UpdateAFFD(&meta, 0, 0);
    EXPECT_TRUE(Followed());
    filter->Set(0).af4FDEnable = 0;
    filter->UpdateAFFD(&meta, 0, 0);
    EXPECT_FALSE(Followed());
}

// A grouped channel takes its master's faces, mapped by the ratio of the two cameras' views; a
// pair the frame has no ratio for keeps the rectangle.
TEST_F(AlgoControlFaces, AGroupedChannelMapsTheSourceCamerasFaceIntoItsOwnView) {
    CSystemConfigurator::groupedChannelMask = 1u << 1;
    meta.fovRatio[kFovRatio4To0] = 2.0f;
    meta.fovRatio[kFovRatio0To1] = 1.5f;
    sAlgoControlStatSet& s = filter->Set(1);
    s.af4FDSourceEn = 1;
    s.af4FDSource = 4;
    Faces(4, {0.2f, 0.2f, 0.6f, 0.6f});
    filter->UpdateAFFD(&meta, 1, 0);
    // Zoom 3 about the centre: x' = (x + 1) / 3, width' = width / 3.
    EXPECT_NEAR(s.faceRectNorm[0], (0.2 + 1) / 3 * 1000, 1.0);
    EXPECT_NEAR(s.faceRectNorm[2], 0.6 / 3 * 1000, 1.0);
    EXPECT_FLOAT_EQ(filter->D(1).fovRatio[kFovRatio4To0], 2.0f);
    s.af4FDSource = 2;
    Faces(2, {0.2f, 0.2f, 0.6f, 0.6f});
    filter->UpdateAFFD(&meta, 1, 0);
    EXPECT_NEAR(s.faceRectNorm[0], 200, 1.0);
    EXPECT_NEAR(s.faceRectNorm[2], 600, 1.0);
}

// The face window's index takes the face and the dense grid is drawn around it down to the
// face's end; when the face goes, the grid is set back once, its end at three quarters.
TEST_F(AlgoControlFaces, TheFaceWindowSteersTheDenseGridAndGivesItBack) {
    Faces(0, {0.4f, 0.7f, 0.3f, 0.25f});
    filter->UpdateAFFD(&meta, 0, 0);
    ASSERT_TRUE(Followed());
    filter->ConfigAFWindow4FD(0, 0, &meta);
    _FE_3A_Stats_Fennel& h = filter->Header(0);
    EXPECT_EQ(h.fdWindowIndex, 5);
    EXPECT_EQ(h.fdRectX, 400);
    EXPECT_EQ(h.fdRectSize.width, 300);
    EXPECT_EQ(h.fdWindowSize, h.afWindowSize[5]);
    EXPECT_EQ(h.fdWindowX, h.afWindowX[5]);
    const uint32_t faceEnd = h.afWindowY[5] + h.afWindowSize[5].height;
    ASSERT_EQ(filter->tiles.size(), 1u);
    EXPECT_EQ(filter->tiles[0].bottom, faceEnd);  // Below the region's three quarters (750).
    EXPECT_GT(faceEnd, 750u);
    EXPECT_EQ(h.denseAF.roiEnabled[0], 1u);
    EXPECT_EQ(h.denseAF.roiEnabled[1], 1u);
    EXPECT_EQ(h.afRoiRegion[0], (sBTRegion{250, 250, 750, 750}));
    EXPECT_EQ(filter->Set(0).faceDenseAFActive, 1);

    Faces(0, {}, 0, -1);
    filter->UpdateAFFD(&meta, 0, 0);
    filter->ConfigAFWindow4FD(0, 0, &meta);
    ASSERT_EQ(filter->tiles.size(), 2u);
    EXPECT_EQ(filter->tiles[1].bottom, 750u);
    EXPECT_EQ(h.denseAF.roiEnabled[1], 0u);
    EXPECT_EQ(h.fdRectSize.width, 0);
    EXPECT_EQ(h.fdWindowSize.width, 0);
    EXPECT_EQ(filter->Set(0).faceDenseAFActive, 0);
    filter->ConfigAFWindow4FD(0, 0, &meta);
    EXPECT_EQ(filter->tiles.size(), 2u) << "given back once";

    filter->Set(0).af4FDWindowIdx = 0xFFFF;
    filter->ConfigAFWindow4FD(0, 0, &meta);
    EXPECT_EQ(h.fdWindowIndex, 0xFFFF);
}

// White balance's face window is the face scaled about its centre and kept in the output.
TEST_F(AlgoControlFaces, TheWhiteBalanceFaceWindowIsScaledAboutTheFaceAndKeptInTheOutput) {
    struct {
        sFloatRect face;
        uint16_t factor;
        sBTRect want;
    } cases[] = {
        {{0.25f, 0.25f, 0.5f, 0.5f}, 8192, {0, 0, 1000, 1000}},
        {{0.4f, 0.4f, 0.5f, 0.5f}, 8192, {150, 150, 850, 850}},
        {{0.4f, 0.3f, 0.2f, 0.1f}, 4096, {400, 300, 200, 100}},
    };
    sAlgoControlStatSet& s = filter->Set(0);
    for (const auto& c : cases) {
        s.af4FDWindowArg = c.factor;
        Faces(0, c.face);
        filter->ProcessAWBFDInput(0, &meta);
        EXPECT_EQ(s.awbFaceWindow, c.want) << c.face.x << " " << c.factor;
    }
    // A rectangle past the frame is refused and the window stays; no face clears it.
    Faces(0, {0.4f, 1.2f, 0.2f, 0.1f});
    filter->ProcessAWBFDInput(0, &meta);
    EXPECT_EQ(s.awbFaceWindow, (sBTRect{400, 300, 200, 100}));
    Faces(0, {}, 0, -1);
    filter->ProcessAWBFDInput(0, &meta);
    EXPECT_EQ(s.awbFaceWindow.width, 0u);
}

TEST_F(AlgoControlFaces, WhiteBalanceWindowsTwoAndThreeCentreOnTheFaceOrArePutAway) {
    sAlgoControlStatSet& s = filter->Set(0);
    _FE_3A_Stats_Fennel& h = filter->Header(0);
    s.awbFaceWindow = {400, 400, 100, 100};
    filter->ConfigAWBWindow4FD(0, 0);
    EXPECT_EQ(h.awbWindowSize[2], (sStatExtent{40, 40}));
    EXPECT_EQ(h.awbWindowSize[3], (sStatExtent{60, 60}));
    s.awbFaceWindow = {};
    filter->ConfigAWBWindow4FD(0, 0);
    EXPECT_TRUE(h.awbWindowSize[2].IsEmpty());
    EXPECT_TRUE(h.awbWindowSize[3].IsEmpty());
}

// A group master's result with the given faces (thousandths of its view), as many as the buffer
// holds; the header's count may claim more.
struct sMasterResult {
    explicit sMasterResult(size_t faces)
        : pool(MakePool(sizeof(sCIspFDProcDescr) + faces * sizeof(sCIspFDProcFaceDescr))),
          buffer(pool->Get(kfx::os::kNoWait)) {
        std::memset(buffer->PlaneAddress(0), 0, buffer->PlaneSize(0));
    }
    ~sMasterResult() {
        buffer->Release();
        delete pool;
    }
    static CBufferPoolStatic* MakePool(size_t bytes) {
        const size_t sizes[1] = {bytes};
        const size_t alignments[1] = {64};
        const size_t strides[1] = {0};
        return new CBufferPoolStatic("fdres", nullptr, 1, 1, sizes, alignments, strides);
    }
    sCIspFDProcDescr& Header() { return *static_cast<sCIspFDProcDescr*>(buffer->PlaneAddress(0)); }
    sCIspFDProcFaceDescr& Face(size_t i) {
        return reinterpret_cast<sCIspFDProcFaceDescr*>(
            static_cast<uint8_t*>(buffer->PlaneAddress(0)) + sizeof(sCIspFDProcDescr))[i];
    }
    void Set(size_t i, sCIspRectNormalized n, uint16_t valid, float score, uint32_t id) {
        sCIspFDProcFaceDescr& f = Face(i);
        f.normalized[0] = f.normalized[1] = f.normalized[2] = n;
        f.valid = valid;
        f.words[0] = 0xC0 + static_cast<uint32_t>(i);
        f.attribute = std::bit_cast<uint32_t>(score);
        f.word = id;
    }
    CBufferPoolStatic* pool;
    CBuffer* buffer;
};

// Camera 1 sees the middle half of camera 0's view: the master's faces are mapped into it, those
// outside it left out, and the largest face with its flag set is the chosen one.
TEST_F(AlgoControlFaces, AGroupMastersFacesReachTheSlaveInItsOwnView) {
    filter->D(1).fovRatio[kFovRatio0To1] = 0.5f;
    sMasterResult r(5);
    r.Header().reserved0 = 0xAA;
    r.Header().sequence = kFrame;
    r.Header().timestamp = 1234;
    r.Header().count = 4;
    // Eighths, which the mapping keeps exact.
    r.Set(0, {375, 375, 125, 125}, 1, 0.9f, 11);
    r.Set(1, {0, 0, 125, 125}, 1, 0.8f, 12);  // outside the slave's view
    r.Set(2, {250, 250, 375, 375}, 1, 0.7f, 13);
    r.Set(3, {500, 500, 500, 500}, 0, 0.6f, 14);  // larger, but not a face
    CBufferPoolStatic* fresh = sMasterResult::MakePool(4096);
    CBuffer* n = fresh->Get(kfx::os::kNoWait);
    const uint32_t in[4] = {0x55, 1, 2, 3};
    uint8_t o[kSlaveFDMessageBytes];
    ASSERT_TRUE(filter->GenerateSlaveFDResult(0, 1, r.buffer, n, in, sizeof(in), o));

    uint32_t words[4];
    std::memcpy(words, o, sizeof(words));
    EXPECT_EQ(words[0], 0x55u);
    EXPECT_EQ(words[1], kOut);
    EXPECT_EQ(words[2], kOut);
    EXPECT_EQ(words[3], 3u);
    EXPECT_EQ(filter->D(1).fdFaceCount, 3u);
    const auto& h = *static_cast<const sCIspFDProcDescr*>(n->PlaneAddress(0));
    EXPECT_EQ(h.reserved0, 0xAAu);
    EXPECT_EQ(h.timestamp, 1234u);
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.largest, 1);
    const auto* faces = reinterpret_cast<const sCIspFDProcFaceDescr*>(
        static_cast<const uint8_t*>(n->PlaneAddress(0)) + sizeof(sCIspFDProcDescr));
    const struct {
        sCIspRectNormalized n;
        uint32_t id;
    } expected[] = {{{250, 250, 250, 250}, 11}, {{0, 0, 750, 750}, 13}, {{500, 500, 500, 500}, 14}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(faces[i].normalized[0], expected[i].n) << i;
        EXPECT_EQ(faces[i].normalized[2], expected[i].n) << i;
        // The output is 1000 pixels wide: a thousandth is a pixel.
        EXPECT_EQ(faces[i].rect[0], expected[i].n.x) << i;
        EXPECT_EQ(faces[i].thirdRect[2], expected[i].n.width) << i;
        EXPECT_EQ(faces[i].word, expected[i].id) << i;
    }
    EXPECT_EQ(faces[1].words[0], 0xC2u) << "the face's words come along";
    EXPECT_EQ(n->Payload(0), sizeof(sCIspFDProcDescr) + 3 * sizeof(sCIspFDProcFaceDescr));

    auto* record = new _sROIInfoNode{};
    ASSERT_EQ(roi->GetByIndex(static_cast<uint32_t>(_eROIIndex::Faces), 0, record, 1, false), 0);
    EXPECT_EQ(record->camera, 0u);
    EXPECT_EQ(record->cameraIndex, 1u);
    EXPECT_EQ(record->frameNumber, kFrame);
    EXPECT_EQ(record->faceCount, 3u);
    EXPECT_EQ(record->mainFace, 1);
    EXPECT_EQ(record->faces[1].Id, 13u);
    EXPECT_FLOAT_EQ(record->faces[1].rect.width, 0.75f);
    EXPECT_FLOAT_EQ(record->faces[1].confid, 0.7f);
    EXPECT_EQ(record->faces[2].engd, 0) << "not a face";
    delete record;

    // A buffer too small for the kept faces is not filled; the sink gets no result.
    CBufferPoolStatic* tiny = sMasterResult::MakePool(sizeof(sCIspFDProcDescr));
    CBuffer* t = tiny->Get(kfx::os::kNoWait);
    EXPECT_FALSE(filter->GenerateSlaveFDResult(0, 1, r.buffer, t, in, sizeof(in), o));
    t->Release();
    n->Release();
    delete tiny;
    delete fresh;
}

// A result whose header claims more faces than its buffer holds is read as far as the buffer
// goes; more faces than the sink's record holds are left out.
TEST_F(AlgoControlFaces, ASlavesFaceResultIsBoundedByTheMastersBufferAndItsOwnRecord) {
    filter->D(1).fovRatio[kFovRatio0To1] = 1.0f;
    sMasterResult few(2);
    few.Header().count = 40;
    few.Set(0, {100, 100, 50, 50}, 1, 0.5f, 1);
    few.Set(1, {200, 200, 50, 50}, 1, 0.5f, 2);
    uint8_t o[kSlaveFDMessageBytes];
    filter->GenerateSlaveFDResult(0, 1, few.buffer, nullptr, nullptr, 0, o);
    EXPECT_EQ(filter->D(1).fdFaceCount, 2u);

    sMasterResult many(kSlaveFDFaces + 3);
    many.Header().count = kSlaveFDFaces + 3;
    many.Header().timestamp = 99;
    for (size_t i = 0; i < kSlaveFDFaces + 3; i++)
        many.Set(i, {static_cast<uint16_t>(10 + 50 * i), 100, 40, 40}, 1, 0.5f,
                 static_cast<uint32_t>(i));
    filter->GenerateSlaveFDResult(0, 1, many.buffer, nullptr, nullptr, 0, o);
    EXPECT_EQ(filter->D(1).fdFaceCount, kSlaveFDFaces);
}

}  // namespace
