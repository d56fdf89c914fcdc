// The preparation of the jobs that start from a YUV picture or from the sensor interface, on one
// DMA manager.

#include "camera/backend/VideoFlow/PipelineDmaSteps.h"

#include <gtest/gtest.h>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CBuffer.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace fennel_dma;

class PipelineDmaTest : public isp::testing::EngineBench {
protected:
    static constexpr size_t kPlane = 4096;
    static constexpr size_t kStride = 64;

    void SetUp() override {
        EngineBench::SetUp();
        const size_t sizes[] = {kPlane, kPlane / 2};
        const size_t align[] = {64, 64};
        const size_t strides[] = {kStride, kStride};
        pool = new CBufferPoolStatic("pictures", nullptr, 6, 2, sizes, align, strides);
        manager = new CISPLogicalDMAManagerFennel("pipelines", nullptr);
        image = pool->Get(0);
        main = pool->Get(0);
        second = pool->Get(0);
        ASSERT_TRUE(image && main && second);
        job.manager = manager;
        job.cachedEn = cachedEn;
        job.dmaEnInfo = enInfo;
        job.dstEn = kDstBes;
        job.dataSource = 33;
        job.image = image;
        job.mainOut = main;
        job.secondOut = second;
        job.input = {0, 0, 64, 32, kStride, 20, 0};
        job.outStream = {0, 0, 64, 32, kStride, 20, 0};
    }
    void TearDown() override {
        for (CBuffer* b : {image, main, second})
            if (b)
                b->Release();
        delete manager;
        delete pool;
        EngineBench::TearDown();
    }
    const CISPLogicalDMAFennel* Dma(uint32_t id) const { return manager->Existing(id); }
    bool Enabled(uint32_t id) const { return Dma(id) && Dma(id)->enable; }
    static uint64_t At(const CBuffer* b, size_t plane) {
        return reinterpret_cast<uintptr_t>(b->PlaneAddress(plane));
    }

    CBufferPoolStatic* pool = nullptr;
    CISPLogicalDMAManagerFennel* manager = nullptr;
    CBuffer* image = nullptr;
    CBuffer* main = nullptr;
    CBuffer* second = nullptr;
    uint32_t cachedEn[kEnWords] = {};
    uint32_t enInfo[kEnWords] = {};
    sJob job{};
    sAlgoOutputs out{};
};

// Each stream goes to the DMAs of the scaler that writes it, into its own buffer; the chroma
// input is read only when the bes word asks for it; a half-height chroma plane gets half the
// lines.
TEST_F(PipelineDmaTest, YuvToYuvWritesEachStreamThroughItsScaler) {
    sYuvJob yuv{};
    yuv.streamCount = 2;
    yuv.streams[0] = {{0, 0, 64, 32, kStride, 20, 0}, 0};
    yuv.streams[1] = {{0, 8, 32, 16, kStride, 18, 0}, 1};
    yuv.channelSource = 33;
    PrepareDmaYuv2Yuv(job, yuv, out);
    EXPECT_FALSE(job.outputRefused);
    ASSERT_TRUE(Enabled(166));
    EXPECT_EQ(Dma(166)->baseAddress, At(image, 0));
    EXPECT_EQ(Dma(166)->height, 32u);
    EXPECT_FALSE(Enabled(171));
    ASSERT_TRUE(Enabled(183) && Enabled(184) && Enabled(189) && Enabled(190));
    EXPECT_EQ(Dma(183)->baseAddress, At(main, 0));
    EXPECT_EQ(Dma(184)->baseAddress, At(main, 1));
    EXPECT_EQ(Dma(184)->height, 16u);  // format 20: chroma of half the lines
    EXPECT_EQ(Dma(189)->baseAddress, At(second, 0));
    EXPECT_EQ(Dma(189)->offsetY, 8u);
    EXPECT_EQ(Dma(190)->baseAddress, At(second, 1));
    EXPECT_EQ(Dma(190)->height, 16u);  // format 18: chroma of every line
    EXPECT_EQ(Dma(190)->offsetY, 8u);

    // The chroma input on the bes word's bit; a mask change switches the scaler's destinations
    // off first.
    enInfo[kEnBes] = kBesYuvChromaBit;
    yuv.streamCount = 1;
    PrepareDmaYuv2Yuv(job, yuv, out);
    EXPECT_EQ(cachedEn[kEnBes], kBesYuvChromaBit);
    ASSERT_TRUE(Enabled(171));
    EXPECT_EQ(Dma(171)->baseAddress, At(image, 1));
    EXPECT_EQ(Dma(171)->height, 16u);
    EXPECT_FALSE(Enabled(189));
}

// A stream larger than its buffer and a stream without a buffer are left off; the first is
// reported so that the frame is not sent with an unwritten picture.
TEST_F(PipelineDmaTest, YuvToYuvLeavesOffStreamsItsBuffersCannotHold) {
    sYuvJob yuv{};
    yuv.streamCount = 2;
    yuv.streams[0] = {{0, 0, 64, 128, kStride, 20, 0}, 0};  // 128 lines of 64 bytes > 4096
    yuv.streams[1] = {{0, 0, 64, 32, kStride, 20, 0}, 1};
    job.secondOut = nullptr;
    PrepareDmaYuv2Yuv(job, yuv, out);
    EXPECT_TRUE(job.outputRefused);
    EXPECT_FALSE(Enabled(183));
    EXPECT_FALSE(Enabled(184));
    EXPECT_FALSE(Enabled(189));
    EXPECT_FALSE(Enabled(190));
    EXPECT_TRUE(Enabled(166));
}

TEST_F(PipelineDmaTest, ReplayReadsThePictureItReplays) {
    PrepareDmaYuvReplayInput(job, main);
    ASSERT_TRUE(Enabled(176));
    EXPECT_EQ(Dma(176)->baseAddress, At(main, 0));
    EXPECT_EQ(Dma(176)->stride, kStride);
    EXPECT_FALSE(Enabled(177));
    enInfo[kEnBes] = kBesReplayChromaBit;
    PrepareDmaYuvReplayInput(job, main);
    ASSERT_TRUE(Enabled(177));
    EXPECT_EQ(Dma(177)->baseAddress, At(main, 1));
}

// The sensor interface's input of the job's source, the main output's two planes, and the side
// outputs each on its enable bit and buffer. The input is a frame reader of the source's own
// register section, so that the job's conversion writes it.
TEST_F(PipelineDmaTest, BitExactJobReadsTheSensorInterfaceOfItsSource) {
    job.dataSource = 6;
    enInfo[kEnBayer] = kBayerPixBit;  // the first Bayer pixel output only
    enInfo[kEnClr] = kClrPixBit;
    const sBitExactJob side{second, second, nullptr};
    // A stream of an earlier job of the slot left its layout word on the scaler's DMAs.
    for (uint32_t id : {183u, 184u}) {
        manager->GetDma(id, 0)->layoutFlag = 1;
        manager->GetDma(id, 0)->layoutNibble = 3;
        manager->GetDma(id, 0)->layoutValue = 0x1234;
    }
    PrepareDmaSif2BesBitPerfect(job, side);
    EXPECT_FALSE(job.outputRefused);
    ASSERT_TRUE(Enabled(25));
    EXPECT_EQ(Dma(25)->baseAddress, At(image, 0));
    EXPECT_EQ(IspDmaKind(25), eIspDmaKind::ReadFrame);
    uint8_t sections[2];
    ASSERT_EQ(CISPLogicalDMAManagerFennel::SourceSections(6, sections), 1u);
    EXPECT_EQ(IspDmaBlock(25).section, sections[0]);
    EXPECT_FALSE(Enabled(24)) << "the compression block of DMA 23";
    ASSERT_TRUE(Enabled(183) && Enabled(184));
    EXPECT_EQ(Dma(184)->baseAddress, At(main, 1));
    EXPECT_EQ(Dma(184)->height, 16u);
    for (uint32_t id : {183u, 184u}) {
        EXPECT_EQ(Dma(id)->layoutFlag, 0u) << id;
        EXPECT_EQ(Dma(id)->layoutNibble, 0u) << id;
        EXPECT_EQ(Dma(id)->layoutValue, 0u) << id;
    }
    ASSERT_TRUE(Enabled(77));
    EXPECT_EQ(Dma(77)->format, 4u);
    EXPECT_EQ(Dma(77)->packType, 1u);
    EXPECT_EQ(Dma(77)->baseAddress, At(second, 0));
    EXPECT_EQ(Dma(77)->length, second->PlaneSize(0)) << "a linear writer needs its run's length";
    EXPECT_FALSE(Enabled(78));   // its bit is clear
    EXPECT_FALSE(Enabled(145));  // no buffer
}

TEST_F(PipelineDmaTest, SingleCopyMovesTheWholeFirstPlaneOrNothing) {
    PrepareDmaCopy(job);
    ASSERT_TRUE(Enabled(166) && Enabled(183));
    EXPECT_EQ(Dma(166)->length, kPlane);
    EXPECT_EQ(Dma(183)->baseAddress, At(main, 0));
    EXPECT_EQ(Dma(183)->offsetX, 0u);
    job.mainOut = nullptr;
    PrepareDmaCopy(job);
    EXPECT_TRUE(job.outputRefused);
    EXPECT_FALSE(Enabled(166));
    EXPECT_FALSE(Enabled(183));
}

}  // namespace
