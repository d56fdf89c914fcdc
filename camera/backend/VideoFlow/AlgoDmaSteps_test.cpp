// The statistics, hue-map and vision preparation steps on one DMA manager.

#include <gtest/gtest.h>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "camera/backend/VideoFlow/SideDmaSteps.h"
#include "kfx/core/CBuffer.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace fennel_dma;

class AlgoDmaStepTest : public isp::testing::EngineBench {
protected:
    static constexpr size_t kPlane = 8192;
    static constexpr size_t kBuffers = 2;

    void SetUp() override {
        EngineBench::SetUp();
        const size_t sizes[] = {kPlane};
        const size_t align[] = {64};
        for (size_t slot :
             {kPoolStats, kPoolVisionAux, kPoolVision, kPoolVisionAlt, kPoolVisionKey})
            pools[slot] =
                new CBufferPoolStatic("algoOut", nullptr, kBuffers, 1, sizes, align, nullptr);
        const size_t hueStride[] = {4000};
        hue = new CBufferPoolStatic("hue", nullptr, 2, 1, sizes, align, hueStride);
        manager = new CISPLogicalDMAManagerFennel("algoSteps", nullptr);
        job.manager = manager;
        job.cachedEn = cachedEn;
        job.dmaEnInfo = enInfo;
        job.input = {0, 0, 640, 1001, 4000, 2, 1};
        out.pools = pools;
        out.channelEn = channelEn;
    }
    void TearDown() override {
        ReleaseAlgoOutputs(out);
        delete manager;
        for (CBufferPool* p : pools)
            delete p;
        delete hue;
        EngineBench::TearDown();
    }
    const CISPLogicalDMAFennel* Dma(uint32_t id) const { return manager->Existing(id); }
    bool Enabled(uint32_t id) const { return Dma(id) && Dma(id)->enable; }
    static uint64_t Address(const CBuffer* b) {
        return reinterpret_cast<uintptr_t>(b->PlaneAddress(0));
    }

    CBufferPool* pools[kPoolSlots] = {};
    CBufferPoolStatic* hue = nullptr;
    CISPLogicalDMAManagerFennel* manager = nullptr;
    uint32_t cachedEn[kEnWords] = {};
    uint32_t enInfo[kEnWords] = {};
    uint32_t channelEn[kEnWords] = {};
    sJob job{};
    sAlgoOutputs out{};
};

TEST_F(AlgoDmaStepTest, StatisticsRegionsLandInTheirBuffersAndAChangeSwitchesTheRestOff) {
    channelEn[kEnStat] = 1u << 9 | 1u << 24;
    job.dstEn = kDstStats0 | kDstStats1;
    out.statsBuf[0].regions[0] = {256, 512};
    out.statsBuf[1].regions[0] = {1024, 512};
    // Left on by an earlier job of the slot, under another STAT word.
    manager->GetDma(55, 0)->Enable(true);
    PrepareDmaStats(job, out);
    ASSERT_NE(out.statsBuffer[0], nullptr);
    ASSERT_NE(out.statsBuffer[1], nullptr);
    EXPECT_EQ(Dma(52)->baseAddress, Address(out.statsBuffer[0]) + 256);
    EXPECT_EQ(Dma(59)->baseAddress, Address(out.statsBuffer[1]) + 1024);
    EXPECT_EQ(Dma(59)->length, 512u);
    EXPECT_TRUE(Enabled(52) && Enabled(59));
    EXPECT_FALSE(Enabled(55)) << "the STAT change switched the destinations off";
    EXPECT_EQ(cachedEn[kEnStat], channelEn[kEnStat]) << "read from the channel's words";

    // A region past the end of the buffer is not written.
    ReleaseAlgoOutputs(out);
    out.statsBuf[0].regions[0] = {kPlane - 256, 512};
    PrepareDmaStats(job, out);
    EXPECT_FALSE(Enabled(52));
    EXPECT_TRUE(Enabled(59));
}

TEST_F(AlgoDmaStepTest, EmptyStatisticsPoolLeavesItsDmasOff) {
    channelEn[kEnStat] = 1u << 9;
    job.dstEn = kDstStats0;
    CBuffer* held[kBuffers];
    for (CBuffer*& b : held)
        b = pools[kPoolStats]->Get(0);
    PrepareDmaStats(job, out);
    EXPECT_EQ(out.statsBuffer[0], nullptr);
    EXPECT_FALSE(Enabled(52));
    for (CBuffer* b : held)
        b->Release();
}

TEST_F(AlgoDmaStepTest, HueMapReadsBothPlanesOfTheSourceAndNeedsOne) {
    CBuffer* source = hue->Get(0);
    CBuffer* target = hue->Get(0);
    out.hueTarget = target;
    out.hue = {3, 1, 64u | 32u << 16};
    enInfo[kEnHueMap] = 1;
    PrepareDmaHueMap(job, out);
    EXPECT_FALSE(Dma(260) || Dma(264)) << "no hue source: nothing touched";
    out.hueSource = source;
    PrepareDmaHueMap(job, out);
    const uint64_t second = (Address(source) + 4000ull * 1001 + 63) & ~uint64_t{63};
    EXPECT_EQ(Dma(260)->baseAddress, second);
    EXPECT_EQ(Dma(261)->baseAddress, Address(source));
    EXPECT_EQ(Dma(260)->stride, 4000u);
    EXPECT_FALSE(Enabled(262) || Enabled(263));
    EXPECT_EQ(Dma(264)->width, 64u);
    EXPECT_EQ(Dma(264)->height, 32u);
    EXPECT_EQ(out.hueMapBuffer, target);
    source->Release();
    target->Release();
}

TEST_F(AlgoDmaStepTest, VisionKeyListStartsPastItsHeaderRoomAndPipeFollowsItsBit) {
    enInfo[kEnVis] = 1u << 8 | 1u << 9;
    job.dstEn = kDstVisPipe | kDstVisKey;
    out.vis.visKeySize = 128u | 1u << 16;
    out.vis.visAuxSize = 32u | 8u << 16;
    PrepareDmaVisProc(job, out);
    ASSERT_NE(out.visionKeyBuffer, nullptr);
    EXPECT_EQ(Dma(239)->baseAddress, Address(out.visionKeyBuffer) + 0xC0);
    EXPECT_EQ(Dma(239)->length, 4096u);
    EXPECT_TRUE(Enabled(239) && Enabled(240));
    EXPECT_FALSE(Enabled(234)) << "no VIS bit 6: the vision pipe is not written";
    EXPECT_EQ(out.visionBuffer, nullptr);
    // With the bit, the alternative pool gives the buffer and pack type 1.
    enInfo[kEnVis] |= 1u << 6;
    out.vis.visAltPool = 1;
    PrepareDmaVisProc(job, out);
    ASSERT_NE(out.visionAltBuffer, nullptr);
    EXPECT_EQ(Dma(234)->baseAddress, Address(out.visionAltBuffer));
    EXPECT_EQ(Dma(234)->packType, 1u);
}

TEST_F(AlgoDmaStepTest, VisionImageThroughTheScalerGoesWithoutAMissingMesh) {
    enInfo[kEnBes] = 1u << 5 | 1u << 4;
    out.vis.visViaScaler = 1;
    out.vis.visSize = 64u | 48u << 16;
    PrepareDmaVisProc(job, out);
    EXPECT_TRUE(Enabled(183));
    EXPECT_EQ(Dma(183)->height, 48u);
    EXPECT_FALSE(Enabled(178));
    EXPECT_TRUE(out.meshMissing);
}

// Bit 5 of the bes word is DMA 183 whichever step reads it: the main scaler's luma output for
// a stream of scaler 0, and the vision image when the vision configuration sends it through the
// scaler. Set by a stream alone, the vision step leaves the stream's picture where it was.
TEST_F(AlgoDmaStepTest, AMainScalerStreamKeepsItsLumaOutputFromTheVisionStep) {
    enInfo[kEnBes] = 1u << 5;
    CISPLogicalDMAFennel* luma = manager->GetDma(183, 0);
    luma->baseAddress = 0x12340000;
    luma->height = 1001;
    luma->Enable(true);
    out.vis.visSize = 64u | 48u << 16;
    PrepareDmaVisProc(job, out);
    EXPECT_TRUE(Enabled(183));
    EXPECT_EQ(Dma(183)->baseAddress, 0x12340000u);
    EXPECT_EQ(Dma(183)->height, 1001u);
    EXPECT_EQ(out.visionBuffer, nullptr) << "no vision image is written";
    // Routed through the scaler, the vision image takes the scaler's output.
    out.vis.visViaScaler = 1;
    PrepareDmaVisProc(job, out);
    ASSERT_NE(out.visionBuffer, nullptr);
    EXPECT_EQ(Dma(183)->baseAddress, Address(out.visionBuffer));
    EXPECT_EQ(Dma(183)->height, 48u);
}

// The scaler step loads the mesh as the vision image does: the whole record, linear.
TEST_F(AlgoDmaStepTest, TheMeshIsReadWholeFromItsBuffer) {
    CBuffer* mesh = hue->Get(0);
    out.meshBuffer = mesh;
    out.meshLength = 580;
    PrepareDmaMesh(job, out);
    ASSERT_TRUE(Enabled(178));
    EXPECT_EQ(Dma(178)->baseAddress, Address(mesh));
    EXPECT_EQ(Dma(178)->length, 580u);
    EXPECT_EQ(Dma(178)->format, 9u);
    EXPECT_EQ(Dma(178)->packType, 1u);
    EXPECT_EQ(Dma(178)->layoutFlag, 1u);
    EXPECT_FALSE(out.meshMissing);
    out.meshBuffer = nullptr;
    PrepareDmaMesh(job, out);
    EXPECT_FALSE(Enabled(178));
    EXPECT_TRUE(out.meshMissing);
    mesh->Release();
}

}  // namespace

namespace {

class PyramidStepTest : public AlgoDmaStepTest {
protected:
    void SetUp() override {
        AlgoDmaStepTest::SetUp();
        const size_t sizes[] = {1024, 1024, 1024, 1024};
        const size_t align[] = {64, 64, 64, 64};
        planes = new CBufferPoolStatic("pyr", nullptr, 4, 4, sizes, align, nullptr);
        p.config = {20, 1, 1921, 1081, 1, 1, 3, 0};
        p.pyrYBuf = planes->Get(0);
        p.pyrUVBuf = planes->Get(0);
    }
    void TearDown() override {
        p.pyrYBuf->Release();
        p.pyrUVBuf->Release();
        delete planes;
        AlgoDmaStepTest::TearDown();
    }
    static uint64_t Plane(const CBuffer* b, size_t k) {
        return reinterpret_cast<uintptr_t>(b->PlaneAddress(k));
    }
    CBufferPoolStatic* planes = nullptr;
    sPyramidJob p{};
};

TEST_F(PyramidStepTest, LevelSizesHalveRoundingUpAndFormatsFollowTheBitDepth) {
    sLevelSize sizes[5];
    ASSERT_EQ(PyramidLevels(p.config, sizes), 3u);
    EXPECT_EQ(sizes[0].width, 961u);
    EXPECT_EQ(sizes[0].height, 541u);
    EXPECT_EQ(sizes[1].width, 481u);
    EXPECT_EQ(sizes[1].height, 271u);
    EXPECT_EQ(sizes[2].width, 241u);
    EXPECT_EQ(sizes[2].height, 136u);
    EXPECT_EQ(PyramidLevelFormat(p.config), 22u);
    p.config.pyrFormat = 21;
    EXPECT_EQ(PyramidLevelFormat(p.config), 23u);
    EXPECT_EQ(PyramidFullFormat(p.config), 6u);
}

TEST_F(PyramidStepTest, LevelsThatAreNotWrittenUseUpNoPlane) {
    enInfo[kEnAux] = 1u << 4 | 1u << 8 | 1u << 5 | 1u << 7 | 1u << 9;
    p.cmpnFlags = kCmpnEnablePair | 1u << 2;
    PrepareDmaAuxPyrLevels(job, p);
    EXPECT_EQ(Dma(202)->baseAddress, Plane(p.pyrYBuf, 0));
    EXPECT_EQ(Dma(202)->width, 961u);
    EXPECT_FALSE(Enabled(208));
    EXPECT_EQ(Dma(214)->baseAddress, Plane(p.pyrYBuf, 1));
    EXPECT_EQ(Dma(214)->width, 481u) << "the level-1 size";
    // Chroma: planes 0, 1 and 2 at the sizes of levels 0, 1 and 2.
    EXPECT_EQ(Dma(205)->baseAddress, Plane(p.pyrUVBuf, 0));
    EXPECT_EQ(Dma(205)->width, 961u);
    EXPECT_EQ(Dma(211)->baseAddress, Plane(p.pyrUVBuf, 1));
    EXPECT_EQ(Dma(211)->width, 481u);
    EXPECT_EQ(Dma(211)->height, 271u);
    EXPECT_EQ(Dma(217)->baseAddress, Plane(p.pyrUVBuf, 2));
    EXPECT_EQ(Dma(217)->width, 241u);
    EXPECT_TRUE(Enabled(202) && Enabled(214) && Enabled(205) && Enabled(211) && Enabled(217));
    // The compander's span halves with each plane written, in bits 3-16 after the mode bits.
    for (auto [dma, span] : {std::pair{202u, 112u}, std::pair{214u, 56u}, std::pair{217u, 28u}}) {
        ASSERT_NE(Dma(dma)->frameWords, nullptr) << dma;
        EXPECT_EQ(Dma(dma)->frameWords[0], p.cmpnFlags | span << 3) << dma;
        EXPECT_EQ(Dma(dma)->frameWords[1], 0u) << dma;
    }
}

TEST_F(PyramidStepTest, ALevelWithoutAPlaneLeftIsSwitchedOff) {
    // Five luma and five chroma levels asked for; a pyramid buffer has four planes.
    enInfo[kEnAux] = 0x3FF0;
    cachedEn[kEnAux] = 0x3FF0;  // the mask is unchanged since an earlier frame of the slot...
    p.config.Levels = 5;
    for (uint32_t id : {226u, 229u})
        manager->GetDma(id, 0)->Enable(true);  // ...which left these on
    PrepareDmaAuxPyrLevels(job, p);
    for (uint32_t id : {202u, 208u, 214u, 220u})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(Dma(220)->baseAddress, Plane(p.pyrYBuf, 3));
    EXPECT_EQ(Dma(223)->baseAddress, Plane(p.pyrUVBuf, 3));
    EXPECT_FALSE(Enabled(226));
    EXPECT_FALSE(Enabled(229));
}

TEST_F(PyramidStepTest, ThePyramidsRsmInputIsThePlaneOrTheReservesPartInCompanderForm) {
    const size_t sizes[] = {1024, 2048};
    const size_t align[] = {64, 64};
    const size_t strides[] = {128, 256};
    CBufferPoolStatic rsmPool("rsm", nullptr, 1, 2, sizes, align, strides);
    p.rsmBuffer = rsmPool.Get(0);
    ASSERT_NE(p.rsmBuffer, nullptr);
    enInfo[kEnAux] = 1u << 2;
    PrepareDmaAuxPyrLevels(job, p);
    ASSERT_TRUE(Enabled(195));
    EXPECT_EQ(Dma(195)->baseAddress, Plane(p.rsmBuffer, 1));
    EXPECT_EQ(Dma(195)->stride, 256u);
    EXPECT_EQ(Dma(195)->length, 2048u);
    p.reserveCheck = true;
    p.flowIndex = 1;
    p.rsmLineBytes = 200;
    p.rsmLines = 10;
    p.rsmCmpnLines = 3;
    PrepareDmaAuxPyrLevels(job, p);
    ASSERT_TRUE(Enabled(195));
    EXPECT_EQ(Dma(195)->length, 2000u);
    EXPECT_EQ(Dma(195)->streamId, kCmpnStreamId);
    ASSERT_NE(Dma(195)->cmpnControl, nullptr);
    EXPECT_EQ(Dma(195)->cmpnControl[0] & 0x17u, 1u << 4 | kCmpnModeClr);
    EXPECT_EQ(Dma(195)->cmpnControl[1] >> 6, 10u) << "(200 x 3 + 63) / 64";
    // A reserve larger than the plane would read past it.
    p.rsmLines = 11;
    PrepareDmaAuxPyrLevels(job, p);
    EXPECT_FALSE(Enabled(195));
    p.rsmBuffer->Release();
}

TEST_F(PyramidStepTest, MultiScaleLevelsAreWrittenAndReadBackOnTheirPlanes) {
    CISPLogicalDMAManagerFennel readBack("readBack", nullptr);
    const size_t sizes[] = {1024, 1024, 1024, 1024};
    const size_t align[] = {64, 64, 64, 64};
    const size_t strides[] = {192, 192, 192, 192};
    CBufferPoolStatic msPool("ms", nullptr, 1, 4, sizes, align, strides);
    sMultiScaleJob ms{};
    CBuffer* rsm = planes->Get(0);
    CBuffer* levels = msPool.Get(0);
    ms.rsmBuffer = rsm;
    ms.msBuffer = levels;
    ms.flowIndex = 1;
    ms.lineBytes[5] = 100;
    ms.cmpnLines[5] = 2;
    ms.msLevel0Lines = 8;
    ms.lineBytes[2] = 64;
    ms.cmpnLines[2] = 3;
    ms.lines[2] = 4;
    ms.levelEn[2] = 1;
    PrepareDmaMsLevels(job, &readBack, ms);
    EXPECT_EQ(Dma(107)->baseAddress, Plane(levels, 1));
    EXPECT_EQ(readBack.Existing(123)->baseAddress, Plane(levels, 1));
    EXPECT_EQ(Dma(107)->length, 256u);
    EXPECT_EQ(Dma(107)->stride, 192u) << "the level's plane's stride";
    EXPECT_EQ(Dma(100)->stride, 128u) << "line bytes rounded up to 64";
    for (uint32_t off : {103u, 110u, 113u})
        EXPECT_FALSE(Enabled(off)) << off;
    EXPECT_TRUE(Enabled(107) && readBack.Existing(123)->enable);
    // Each level in compander mode 3 of its own size, in both jobs.
    const struct {
        const CISPLogicalDMAFennel* dma;
        uint32_t size;  // (line bytes x compander lines + 63) / 64
    } written[] = {
        {Dma(100), 4}, {readBack.Existing(116), 4}, {Dma(107), 3}, {readBack.Existing(123), 3}};
    for (const auto& w : written) {
        ASSERT_NE(w.dma->cmpnControl, nullptr) << w.dma->dmaId;
        EXPECT_EQ(w.dma->cmpnControl[0] & 0x17u, 1u << 4 | kCmpnModeMs) << w.dma->dmaId;
        EXPECT_EQ(w.dma->cmpnControl[1] >> 6, w.size) << w.dma->dmaId;
        EXPECT_EQ(w.dma->streamId, kCmpnStreamId) << w.dma->dmaId;
    }
    levels->Release();
    rsm->Release();
}

TEST_F(PyramidStepTest, APyramidReplayReadsBothPlanesOfItsPictureAtTheStreamsRectangle) {
    const sRect rect{16, 8, 320, 180, 0, 20, 0};
    PrepareDmaPyrReplayInput(job, p.pyrYBuf, rect, p.config);
    for (uint32_t plane = 0; plane < 2; ++plane) {
        const CISPLogicalDMAFennel* read = Dma(193 + plane);
        ASSERT_TRUE(read && read->enable) << plane;
        EXPECT_EQ(read->baseAddress, Plane(p.pyrYBuf, plane));
        EXPECT_EQ(read->offsetX, 16u);
        EXPECT_EQ(read->offsetY, 8u);
        EXPECT_EQ(read->width, 320u);
        EXPECT_EQ(read->height, 180u);
        EXPECT_EQ(read->format, p.config.pyrFormat);
        EXPECT_EQ(read->packType, p.config.pyrPackType);
    }
    PrepareDmaPyrReplayInput(job, nullptr, rect, p.config);
    EXPECT_FALSE(Enabled(193));
    EXPECT_FALSE(Enabled(194));
}

TEST_F(PyramidStepTest, FusionProgramsTheLevelsItHasAndSwitchesTheRestOff) {
    p.config.Levels = 2;
    sPyramidJob reference = p;
    PrepareDmaFuseLevels(job, p, reference);
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t d : {269 + 8 * k, 272 + 8 * k, 273 + 8 * k, 276 + 8 * k})
            EXPECT_TRUE(Enabled(d)) << d;
    for (uint32_t k = 2; k < 5; ++k)
        for (uint32_t d : {269 + 8 * k, 272 + 8 * k, 273 + 8 * k, 276 + 8 * k})
            EXPECT_FALSE(Enabled(d)) << d;
    EXPECT_FALSE(Enabled(265)) << "no full-resolution buffer";
}

}  // namespace
