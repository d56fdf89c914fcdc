// The preparation steps' common pattern on one DMA manager.

#include "camera/backend/VideoFlow/FennelDmaSteps.h"

#include "camera/backend/VideoFlow/BesDmaSteps.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/isp_register_map.h"
#include "camera/common/util/compressed_layout.h"
#include "kfx/core/CBuffer.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace fennel_dma;

class DmaStepTest : public isp::testing::EngineBench {
protected:
    static constexpr size_t kPlane = 4096;

    void SetUp() override {
        EngineBench::SetUp();
        const size_t sizes[] = {kPlane, kPlane};
        const size_t align[] = {64, 64};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 2, sizes, align);
        pool = new CBufferPoolStatic("steps", nullptr, TestMemory(bytes), bytes, 2, 2, sizes, align,
                                     nullptr);
        manager = new CISPLogicalDMAManagerFennel("steps", nullptr);
        out = pool->Get(0);
        ASSERT_NE(out, nullptr);
        job.manager = manager;
        job.cachedEn = cachedEn;
        job.dmaEnInfo = enInfo;
        job.dstEn = kDstBes;
        job.mainOut = out;
        job.outStream = {8, 6, 32, 16, 64, 20, 0};
    }
    void TearDown() override {
        if (out)
            out->Release();
        delete manager;
        delete pool;
        EngineBench::TearDown();
    }
    // Another DMA of the colour block's destination that its output step does not program.
    uint32_t NeighbourDma() const {
        uint8_t sections[4];
        const uint32_t n = CISPLogicalDMAManagerFennel::DestinationSections(571, sections);
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t ids[kIspDmaIdCount];
            const uint32_t m = CISPLogicalDMAManagerFennel::SectionDmas(sections[i], ids);
            for (uint32_t j = 0; j < m; ++j)
                if (ids[j] != 164 && ids[j] != 165 && ids[j] != 154 && ids[j] != 159)
                    return ids[j];
        }
        return kIspDmaIdCount;
    }
    // The scaler's one stream, written by the first scaler into the job's main output.
    size_t RunBes() {
        sBesJob bes{};
        bes.streamCount = 1;
        bes.skip = 2;
        bes.streams[0] = {job.outStream, 0, false, job.mainOut};
        return PrepareDmaBesStreams(job, bes);
    }

    CBufferPoolStatic* pool = nullptr;
    CISPLogicalDMAManagerFennel* manager = nullptr;
    CBuffer* out = nullptr;
    uint32_t cachedEn[kEnWords] = {};
    uint32_t enInfo[kEnWords] = {};
    sJob job{};
};

TEST_F(DmaStepTest, DestinationIsSwitchedOffOnlyWhenTheBlockMaskChanges) {
    const uint32_t neighbour = NeighbourDma();
    ASSERT_LT(neighbour, kIspDmaIdCount);
    manager->GetDma(neighbour, 0)->Enable(true);

    job.dstEn = kDstClrBe;
    job.clrOut = out;
    job.clrStream = {8, 6, 32, 16, 64, 20, 0};

    // The mask equals the slot's cache: what an earlier job enabled stays enabled.
    EXPECT_EQ(fennel_dma::Run(kClrStep, job), 2u);
    EXPECT_TRUE(manager->Existing(neighbour)->enable);
    EXPECT_TRUE(manager->Existing(164)->enable);

    // A changed mask is cached and switches the whole destination off before programming.
    enInfo[kEnClr] = 0x10;
    EXPECT_EQ(fennel_dma::Run(kClrStep, job), 2u);
    EXPECT_EQ(cachedEn[kEnClr], 0x10u);
    EXPECT_FALSE(manager->Existing(neighbour)->enable);
    EXPECT_TRUE(manager->Existing(164)->enable);
    EXPECT_TRUE(manager->Existing(165)->enable);
}

TEST_F(DmaStepTest, PlanesAndGeometryFollowTheStreamFormat) {
    struct sCase {
        uint8_t format;
        bool chroma;
        uint32_t chromaY, chromaHeight;
    } cases[] = {
        {20, true, 3, 8},   // half-height chroma
        {19, true, 6, 16},  // full-height chroma
        {4, false, 0, 0},   // one plane
    };
    for (const sCase& c : cases) {
        manager->DisableAll();
        job.outStream.format = c.format;
        EXPECT_EQ(RunBes(), c.chroma ? 2u : 1u) << int{c.format};
        const CISPLogicalDMAFennel* luma = manager->Existing(183);
        EXPECT_EQ(luma->baseAddress, reinterpret_cast<uintptr_t>(out->PlaneAddress(0)));
        EXPECT_EQ(luma->offsetX, 8u);
        EXPECT_EQ(luma->offsetY, 6u);
        EXPECT_EQ(luma->height, 16u);
        const CISPLogicalDMAFennel* chroma = manager->Existing(184);
        EXPECT_EQ(chroma && chroma->enable, c.chroma) << int{c.format};
        if (c.chroma) {
            EXPECT_EQ(chroma->baseAddress, reinterpret_cast<uintptr_t>(out->PlaneAddress(1)));
            EXPECT_EQ(chroma->offsetX, 4u);
            EXPECT_EQ(chroma->offsetY, c.chromaY);
            EXPECT_EQ(chroma->height, c.chromaHeight);
        }
    }
}

TEST_F(DmaStepTest, OutputStreamIsWrittenWithItsPlanesStride) {
    // The stream's record gives no stride: a write with none would leave the picture unwritten.
    const size_t sizes[] = {kPlane, kPlane};
    const size_t align[] = {64, 64};
    const size_t strides[] = {128, 192};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(1, 2, sizes, align);
    CBufferPoolStatic strided("strided", nullptr, TestMemory(bytes), bytes, 1, 2, sizes, align,
                              strides);
    CBuffer* buffer = strided.Get(0);
    ASSERT_NE(buffer, nullptr);
    job.mainOut = buffer;
    job.outStream.stride = 0;
    EXPECT_EQ(RunBes(), 2u);
    EXPECT_EQ(manager->Existing(183)->stride, 128u);
    EXPECT_EQ(manager->Existing(184)->stride, 192u);
    buffer->Release();
}

TEST_F(DmaStepTest, MissingBufferLeavesItsDmasOff) {
    RunBes();
    job.mainOut = nullptr;
    EXPECT_EQ(RunBes(), 0u);
    EXPECT_FALSE(manager->Existing(183)->enable);
    EXPECT_FALSE(manager->Existing(184)->enable);
    // No image: the raw input is off too.
    job.dataSource = 5;
    EXPECT_EQ(fennel_dma::Run(kRawInputStep, job), 0u);
    EXPECT_FALSE(manager->Existing(23)->enable);
}

TEST_F(DmaStepTest, RawInputDmaFollowsTheDataSource) {
    job.image = out;
    job.input = {0, 0, 32, 16, 64, 1, 0};
    const uint32_t cases[][2] = {{5, 23}, {6, 25}, {7, 27}, {8, 29}, {9, 31}, {24, 86}, {28, 133}};
    for (const auto& [source, dma] : cases) {
        job.dataSource = source;
        EXPECT_EQ(fennel_dma::Run(kRawInputStep, job), 1u);
        ASSERT_NE(manager->Existing(dma), nullptr) << source;
        EXPECT_TRUE(manager->Existing(dma)->enable) << source;
    }
}

// The raw input shares the raw scaler's enable word: run first, it must leave the scaler's step
// to see the word change and switch the scaler's outputs off.
TEST_F(DmaStepTest, RawInputLeavesTheScalersMaskCheckToTheScaler) {
    job.image = out;
    job.dataSource = 5;
    job.dstEn = kDstRscl0;
    job.input = {0, 0, 32, 16, 64, 1, 0};
    CISPLogicalDMAFennel* side = manager->GetDma(69, 0);  // a DMA of the scaler's destination
    side->Enable(true);
    enInfo[kEnRscl] = 1u << 2;
    fennel_dma::Run(kRawInputStep, job);
    EXPECT_EQ(cachedEn[kEnRscl], 0u);
    fennel_dma::Run(kRsclStep, job);
    EXPECT_EQ(cachedEn[kEnRscl], 1u << 2);
    EXPECT_FALSE(side->enable) << "the changed word switched the destination off";
    EXPECT_TRUE(manager->Existing(23)->enable) << "the input lies outside it";
}

// The first raw scaler's output takes the input's size and is cut to its stream's window; the
// second is written at its stream's own rectangle.
TEST_F(DmaStepTest, TheRawScalersOutputsTakeTheirOwnGeometry) {
    job.image = out;
    job.dataSource = 5;
    job.dstEn = kDstRscl0 | kDstRscl1;
    job.input = {0, 0, 32, 16, 64, 1, 0};
    job.rsclOut = out;
    job.rscl2Out = out;
    job.rsclStream = {4, 2, 16, 8, 0, 1, 0};
    job.rscl2Stream = {6, 3, 20, 10, 0, 1, 0};
    EXPECT_EQ(fennel_dma::Run(kRsclStep, job), 2u);
    const CISPLogicalDMAFennel* first = manager->Existing(70);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 32u);
    EXPECT_EQ(first->height, 16u);
    EXPECT_EQ(first->offsetX, 0u);
    EXPECT_EQ(first->cropX0, 4u);
    EXPECT_EQ(first->cropY1, 10u);
    const CISPLogicalDMAFennel* second = manager->Existing(75);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->enable);
    EXPECT_EQ(second->width, 20u);
    EXPECT_EQ(second->height, 10u);
    EXPECT_EQ(second->offsetX, 6u);
    EXPECT_EQ(second->offsetY, 3u);
}

// An output stream's layout word is 0, but for the first raw scaler's output, which carries the
// low half of the scaler's register at 0x3C008 the job programs.
TEST_F(DmaStepTest, OutputStreamsCarryTheirLayoutWord) {
    job.image = out;
    job.dataSource = 5;
    job.dstEn = kDstRscl0 | kDstRscl1;
    job.input = {0, 0, 32, 16, 64, 1, 0};
    job.rsclOut = out;
    job.rscl2Out = out;
    job.rsclStream = {0, 0, 16, 8, 0, 1, 0};
    job.rscl2Stream = {0, 0, 16, 8, 0, 1, 0};
    job.rsclOutLayout = 0x2100;
    EXPECT_EQ(fennel_dma::Run(kRsclStep, job), 2u);
    for (const uint32_t id : {70u, 75u}) {
        const CISPLogicalDMAFennel* dma = manager->Existing(id);
        ASSERT_NE(dma, nullptr);
        EXPECT_EQ(dma->layoutFlag, 0u) << id;
        EXPECT_EQ(dma->layoutNibble, 0u) << id;
        EXPECT_EQ(dma->layoutValue, id == 70 ? 0x2100u : 0u) << id;
    }
    job.dstEn = kDstBes;
    EXPECT_EQ(RunBes(), 2u);
    EXPECT_EQ(manager->Existing(183)->layoutFlag, 0u);
    EXPECT_EQ(manager->Existing(184)->layoutFlag, 0u);
}

TEST_F(DmaStepTest, RawDispatchSwitchesItsDestinationOffForEveryJob) {
    uint8_t sections[4];
    uint16_t ids[kIspDmaIdCount];
    ASSERT_GT(CISPLogicalDMAManagerFennel::DestinationSections(564, sections), 0u);
    ASSERT_GT(CISPLogicalDMAManagerFennel::SectionDmas(sections[0], ids), 0u);
    for (int job_ = 0; job_ < 2; ++job_) {
        manager->GetDma(ids[0], 0)->Enable(true);
        fennel_dma::Run(kRawDispatchStep, job);
        EXPECT_FALSE(manager->Existing(ids[0])->enable) << job_;
    }
}

}  // namespace

namespace {

// Buffers whose pool describes each plane's compressed layout: plane 0 with its first region 256
// bytes in, plane 1 from its start.
class CompressedDmaStepTest : public DmaStepTest {
protected:
    void SetUp() override {
        DmaStepTest::SetUp();
        const size_t sizes[] = {kPlane, kPlane};
        const size_t align[] = {64, 64};
        compressed = new CBufferPoolDiscrete("compressed", nullptr, 2, 2, sizes, align, nullptr);
        sCompressBufferConfig layout[kBufferMaxPlanes] = {};
        layout[0] = CompressedLayout(1, 2, 256, 128, 2048, 2560, 1024, 3);
        layout[1] = CompressedLayout(1, 2, 0, 64, 1024, 1536, 512, 3);
        compressed->Configure(2, sizes, align, nullptr, layout);
        const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(2, sizes, align);
        compressed->Add(TestMemory(bytes), 0);
        buffer = compressed->Get(0);
        ASSERT_NE(buffer, nullptr);
    }
    void TearDown() override {
        if (buffer)
            buffer->Release();
        delete compressed;
        DmaStepTest::TearDown();
    }
    uint64_t Plane(size_t p) const { return reinterpret_cast<uintptr_t>(buffer->PlaneAddress(p)); }

    CBufferPoolDiscrete* compressed = nullptr;
    CBuffer* buffer = nullptr;
};

// A compressed scaler stream is written by the compressed DMAs at its layout's data offset, with
// the layout's modes and regions; written plainly again, the plain DMAs take over.
TEST_F(CompressedDmaStepTest, ACompressedStreamTakesItsCompressedDmasAndItsPoolsLayout) {
    job.mainOut = buffer;
    job.outStream = {8, 6, 32, 16, 64, 20, 0, true};
    EXPECT_EQ(RunBes(), 2u);
    const CISPLogicalDMAFennel* luma = manager->Existing(179);
    const CISPLogicalDMAFennel* chroma = manager->Existing(181);
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(chroma, nullptr);
    EXPECT_EQ(manager->Existing(183), nullptr);
    EXPECT_TRUE(luma->enable && luma->compEnable);
    EXPECT_EQ(luma->baseAddress, Plane(0) + 256);
    EXPECT_EQ(luma->tileMode, 1u);
    EXPECT_EQ(luma->hdrMode, 2u);
    EXPECT_EQ(luma->compFlagA, 3u);
    EXPECT_EQ(luma->hdrStride, 128u);
    EXPECT_EQ(luma->hdrSize, 2048u);
    EXPECT_EQ(luma->bodyAddress, Plane(0) + 2560);
    EXPECT_EQ(luma->bodyLength, 1024u);
    EXPECT_EQ(chroma->baseAddress, Plane(1));
    EXPECT_EQ(chroma->bodyAddress, Plane(1) + 1536);

    job.outStream.compressed = false;
    EXPECT_EQ(RunBes(), 2u);
    EXPECT_TRUE(manager->Existing(183)->enable);
    EXPECT_FALSE(manager->Existing(179)->enable);
    EXPECT_FALSE(manager->Existing(181)->enable);
}

// The colour block writes whole compressed blocks, and its length covers both regions.
TEST_F(CompressedDmaStepTest, ACompressedColourOutputIsWindowedOnWholeBlocks) {
    job.dstEn = kDstClrBe;
    job.clrOut = buffer;
    job.clrStream = {8, 2, 1000, 562, 0, 20, 0, true};
    EXPECT_EQ(fennel_dma::Run(kClrStep, job), 2u);
    const CISPLogicalDMAFennel* luma = manager->Existing(154);
    const CISPLogicalDMAFennel* chroma = manager->Existing(159);
    ASSERT_NE(luma, nullptr);
    ASSERT_NE(chroma, nullptr);
    EXPECT_EQ(std::vector<int>({luma->cropX0, luma->cropY0, luma->cropX1, luma->cropY1}),
              std::vector<int>({8, 2, 1032, 566}));
    EXPECT_EQ(std::vector<int>({chroma->cropX0, chroma->cropY0, chroma->cropX1, chroma->cropY1}),
              std::vector<int>({4, 1, 516, 285}));
    EXPECT_EQ(luma->length, 2048u + 1024u);
    EXPECT_EQ(chroma->length, 1024u + 512u);
}

// A layout that reaches past its plane would have the engine write over what follows: the
// stream is left off and the job refused.
TEST_F(CompressedDmaStepTest, ALayoutPastItsPlaneLeavesTheStreamOff) {
    const size_t sizes[] = {kPlane, kPlane};
    const size_t align[] = {64, 64};
    sCompressBufferConfig layout[kBufferMaxPlanes] = {};
    layout[0] = CompressedLayout(1, 2, 0, 128, 2048, kPlane - 512, 1024, 3);
    layout[1] = layout[0];
    buffer->Release();
    buffer = nullptr;
    compressed->Configure(2, sizes, align, nullptr, layout);  // its buffers are added again
    compressed->Add(TestMemory(CBufferPoolDiscrete::BufferSizeGet(2, sizes, align)), 0);
    buffer = compressed->Get(0);
    ASSERT_NE(buffer, nullptr);
    job.mainOut = buffer;
    job.outStream = {8, 6, 32, 16, 64, 20, 0, true};
    RunBes();
    EXPECT_TRUE(job.outputRefused);
    EXPECT_FALSE(manager->Existing(179)->enable);
}

// A compressed raw input is read with its offsets shifted and, for a paired camera's frame behind
// another, the other frame's lines left out of its first region.
TEST_F(CompressedDmaStepTest, ACompressedRawInputSkipsTheLinesAheadOfItsFrame) {
    job.image = buffer;
    job.input = {0, 0, 1000, 16, 0, 4, 0, true};
    job.inputOffsetShift = 1;
    job.inputSkipLines = 4;
    fennel_dma::Run(kRawInputStep, job);
    const CISPLogicalDMAFennel* dma = manager->Existing(SourceInputDma(job.dataSource));
    ASSERT_NE(dma, nullptr);
    EXPECT_TRUE(dma->enable && dma->compEnable);
    EXPECT_EQ(dma->stride, 4u * 8);  // four bytes for every 128 pixels
    EXPECT_EQ(dma->baseAddress, Plane(0) + 128 * 4);
    EXPECT_EQ(dma->hdrStride, 128u);
    EXPECT_EQ(dma->hdrSize, 2048u / 2 - 128 * 4);
    EXPECT_EQ(dma->bodyAddress, Plane(0) + 2560 / 2);
    EXPECT_EQ(dma->bodyLength, 1024u / 2);
    EXPECT_EQ(dma->length, kPlane);
    // More lines to skip than the region holds: not read at all.
    job.inputSkipLines = 9;
    fennel_dma::Run(kRawInputStep, job);
    EXPECT_TRUE(job.outputRefused);
    EXPECT_FALSE(dma->enable);
}

}  // namespace

namespace {

// The back-end scaler's streams, on the job's manager (A) and the manager of the second scaler (B).
class BesStreamTest : public CompressedDmaStepTest {
protected:
    void SetUp() override {
        CompressedDmaStepTest::SetUp();
        managerB = new CISPLogicalDMAManagerFennel("second", nullptr);
        bes.managerB = managerB;
        bes.skip = 2;
    }
    void TearDown() override {
        delete managerB;
        CompressedDmaStepTest::TearDown();
    }
    static bool On(const CISPLogicalDMAManagerFennel* m, uint32_t id) {
        const CISPLogicalDMAFennel* dma = m->Existing(id);
        return dma && dma->enable;
    }
    static std::vector<int> Window(const CISPLogicalDMAFennel* d) {
        return {d->cropX0, d->cropY0, d->cropX1, d->cropY1};
    }

    CISPLogicalDMAManagerFennel* managerB = nullptr;
    sBesJob bes{};
};

// A stream goes by its scaler field and its compressed flag, not by its place in the group.
TEST_F(BesStreamTest, TheScalerFieldAndTheCompressedFlagChooseTheDmasAndTheManager) {
    struct sCase {
        uint8_t scaler;
        bool compressed;
        uint32_t luma, chroma;
        bool onB;
    } cases[] = {
        {0, true, 179, 181, false}, {0, false, 183, 184, false}, {1, true, 185, 187, true},
        {1, false, 189, 190, true}, {3, false, 189, 190, true},
    };
    for (const sCase& c : cases) {
        manager->DisableAll();
        managerB->DisableAll();
        bes.streamCount = 1;
        bes.streams[0] = {
            {8, 6, 32, 16, 64, 20, 0, c.compressed}, c.scaler, false, c.compressed ? buffer : out};
        EXPECT_EQ(PrepareDmaBesStreams(job, bes), 2u) << int{c.scaler} << c.compressed;
        const CISPLogicalDMAManagerFennel* m = c.onB ? managerB : manager;
        const CISPLogicalDMAManagerFennel* other = c.onB ? manager : managerB;
        EXPECT_TRUE(On(m, c.luma) && On(m, c.chroma)) << int{c.scaler} << c.compressed;
        EXPECT_FALSE(On(other, c.luma) || On(other, c.chroma)) << int{c.scaler} << c.compressed;
        EXPECT_EQ(m->Existing(c.luma)->compEnable, c.compressed ? 1u : 0u);
    }
    // The first stream written by the second scaler: the main output's buffer on DMAs 189/190.
    EXPECT_EQ(managerB->Existing(189)->baseAddress,
              reinterpret_cast<uintptr_t>(out->PlaneAddress(0)));
}

// Field 2 is only written by replays: outside them its stream stays off, and it does not switch
// off the second scaler's stream that an earlier stream of the job wrote on the same DMAs.
TEST_F(BesStreamTest, TheSkippedScalerFieldStaysOffAndLeavesTheOthersStreams) {
    bes.streamCount = 3;
    bes.streams[0] = {{0, 0, 32, 16, 64, 20, 0}, 0, false, out};
    bes.streams[1] = {{0, 0, 16, 8, 64, 20, 0}, 1, false, buffer};
    bes.streams[2] = {{0, 0, 16, 8, 64, 20, 0}, 2, false, buffer};
    EXPECT_EQ(PrepareDmaBesStreams(job, bes), 4u);
    EXPECT_TRUE(On(manager, 183) && On(manager, 184));
    EXPECT_TRUE(On(managerB, 189) && On(managerB, 190));
    EXPECT_EQ(managerB->Existing(189)->width, 16u);

    // A replay that reads the main output's buffer leaves the first scaler off.
    bes.skip = BesSkipValue(true, 3, true);
    EXPECT_EQ(PrepareDmaBesStreams(job, bes), 4u);
    EXPECT_FALSE(On(manager, 183) || On(manager, 184));
    EXPECT_TRUE(On(managerB, 189));
    // Without a main output it reads the second's, and that scaler is left off.
    EXPECT_EQ(BesSkipValue(true, 3, false), 1u);
    EXPECT_EQ(BesSkipValue(true, 0, false), 2u);
}

// A windowed stream is written at x and y 0, cut to its rectangle (its chroma to the halved one),
// at the size the frame's metadata gives its scaler, or its own without metadata.
TEST_F(BesStreamTest, AWindowedStreamIsWrittenAtTheOriginAtItsMetadataSize) {
    bes.streamCount = 2;
    bes.streams[0] = {{8, 6, 32, 16, 64, 20, 0}, 0, true, out};
    bes.streams[1] = {{4, 2, 16, 8, 64, 19, 0}, 1, true, buffer};
    bes.hasMetaSizes = true;
    bes.metaSizes[0] = {40, 20};
    bes.metaSizes[1] = {24, 12};
    EXPECT_EQ(PrepareDmaBesStreams(job, bes), 4u);
    const CISPLogicalDMAFennel* luma = manager->Existing(183);
    const CISPLogicalDMAFennel* chroma = manager->Existing(184);
    EXPECT_EQ(std::vector<int>({int(luma->offsetX), int(luma->offsetY), luma->width, luma->height}),
              std::vector<int>({0, 0, 40, 20}));
    EXPECT_EQ(Window(luma), std::vector<int>({8, 6, 40, 22}));
    EXPECT_EQ(std::vector<int>({int(chroma->offsetX), int(chroma->offsetY), chroma->width}),
              std::vector<int>({0, 0, 40}));
    EXPECT_EQ(Window(chroma), std::vector<int>({4, 3, 20, 11}));
    // The second scaler's stream takes the size of its own field.
    const CISPLogicalDMAFennel* second = managerB->Existing(189);
    EXPECT_EQ(second->width, 24u);
    EXPECT_EQ(second->height, 12u);
    EXPECT_EQ(managerB->Existing(190)->height, 12u) << "format 19: chroma of every line";

    // Without metadata the stream's own size; without the flag its own position.
    bes.hasMetaSizes = false;
    bes.streams[0].window = false;
    PrepareDmaBesStreams(job, bes);
    EXPECT_EQ(std::vector<int>({int(luma->offsetX), int(luma->offsetY), luma->width, luma->height}),
              std::vector<int>({8, 6, 32, 16}));
    EXPECT_EQ(second->width, 16u);
    EXPECT_EQ(second->height, 8u);
}

}  // namespace
