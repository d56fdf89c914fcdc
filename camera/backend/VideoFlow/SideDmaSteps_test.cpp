// The raw scaler's, Bayer and colour blocks' side outputs on one DMA manager.

#include "camera/backend/VideoFlow/SideDmaSteps.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CBuffer.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace fennel_dma;

class SideDmaTest : public isp::testing::EngineBench {
protected:
    static constexpr size_t kPlane = 4096;

    void SetUp() override {
        EngineBench::SetUp();
        const size_t sizes[] = {kPlane, kPlane};
        const size_t align[] = {64, 64};
        const size_t strides[] = {128, 128};
        for (size_t slot : {kPoolClrStats, kPoolRsclSide, kPoolBayer})
            pools[slot] = new CBufferPoolStatic("side", nullptr, 2, 2, sizes, align, strides);
        buffers = new CBufferPoolStatic("alg", nullptr, 4, 2, sizes, align, strides);
        manager = new CISPLogicalDMAManagerFennel("side", nullptr);
        job.manager = manager;
        job.cachedEn = cachedEn;
        job.dmaEnInfo = enInfo;
        job.input = {4, 2, 64, 16, 128, 2, 1};
        side.pools = pools;
        side.alg = &alg;
    }
    void TearDown() override {
        ReleaseSideOutputs(side);
        for (CBuffer* b : held)
            if (b)
                b->Release();
        delete manager;
        for (CBufferPool* p : pools)
            delete p;
        delete buffers;
        EngineBench::TearDown();
    }
    CBuffer* Buffer() {
        held.push_back(buffers->Get(0));
        return held.back();
    }
    const CISPLogicalDMAFennel* Dma(uint32_t id) const { return manager->Existing(id); }
    bool Enabled(uint32_t id) const { return Dma(id) && Dma(id)->enable; }
    static uint64_t At(const CBuffer* b, size_t plane = 0) {
        return reinterpret_cast<uintptr_t>(b->PlaneAddress(plane));
    }
    size_t Free(size_t slot) const { return pools[slot]->BufferInPoolGet(); }

    CBufferPool* pools[kSidePoolSlots] = {};
    CBufferPoolStatic* buffers = nullptr;
    std::vector<CBuffer*> held;
    CISPLogicalDMAManagerFennel* manager = nullptr;
    uint32_t cachedEn[kEnWords] = {};
    uint32_t enInfo[kEnWords] = {};
    sFlowBaseAlgDataInfo alg{};
    sJob job{};
    sSideOutputs side{};
};

// The auxiliary outputs take an even length; the side outputs a buffer of their pool each, of
// the algorithm data's length, and stay off where that length does not fit the buffer. Only the
// raw scalers the job's destinations select are touched.
TEST_F(SideDmaTest, RawScalerSideOutputsFollowTheirBitsAndBuffers) {
    alg.rsclAuxBuffer0 = Buffer();
    alg.rsclAuxLength0 = 1001;
    alg.rsclSideLength = 2048;
    enInfo[kEnRscl] = kRsclAux0Bit | kRsclSide0Bit | kRsclAux1Bit | kRsclSide1Bit;
    job.dstEn = kDstRscl0;
    PrepareDmaRsclSide(job, side);
    ASSERT_TRUE(Enabled(68) && Enabled(69));
    EXPECT_EQ(Dma(68)->length, 1002u);
    EXPECT_EQ(Dma(68)->baseAddress, At(alg.rsclAuxBuffer0));
    ASSERT_NE(side.rsclSideBuffer0, nullptr);
    EXPECT_EQ(Dma(69)->baseAddress, At(side.rsclSideBuffer0));
    EXPECT_EQ(Dma(69)->stride, 128u);
    EXPECT_EQ(Dma(69)->length, 2048u);
    EXPECT_EQ(Dma(73), nullptr);
    EXPECT_EQ(Dma(74), nullptr);

    job.dstEn = kDstRscl1;
    alg.rsclSideLength = kPlane + 64;
    PrepareDmaRsclSide(job, side);
    EXPECT_EQ(Dma(73), nullptr);  // no second auxiliary buffer
    ASSERT_NE(side.rsclSideBuffer1, nullptr);
    EXPECT_FALSE(Enabled(74));
    EXPECT_EQ(Free(kPoolRsclSide), 0u);
}

// The Bayer pool's output writes the input picture at its place; the second raw scaler's stream
// keeps the pool to itself, and an output programmed for the Bayer stream stays as it was.
TEST_F(SideDmaTest, BayerPoolOutputYieldsToTheSecondRawScalerStream) {
    alg.bayerPixBuffer = Buffer();
    alg.bayerPixAddress = At(alg.bayerPixBuffer);
    alg.bayerPixLength = 512;
    alg.bayerPix2Buffer = Buffer();
    alg.bayerPix2Address = At(alg.bayerPix2Buffer) + 64;
    enInfo[kEnBayer] = 1u << 1 | 1u << 2;
    CISPLogicalDMAFennel* stream = manager->GetDma(80, 0);
    stream->baseAddress = 0x1234000;
    stream->Enable(true);
    side.outSel = 1u << 1 | kSelRscl2Stream;
    PrepareDmaBayerSide(job, side);
    EXPECT_EQ(side.bayerBuffer, nullptr);
    EXPECT_EQ(Free(kPoolBayer), 2u);
    EXPECT_EQ(Dma(80)->baseAddress, 0x1234000u);
    ASSERT_TRUE(Enabled(77) && Enabled(78));
    EXPECT_EQ(Dma(77)->packType, 1u);
    EXPECT_EQ(Dma(77)->length, 512u);
    EXPECT_EQ(Dma(78)->packType, 0u);
    EXPECT_EQ(Dma(78)->baseAddress, At(alg.bayerPix2Buffer) + 64);

    side.outSel = 0;
    PrepareDmaBayerSide(job, side);
    ASSERT_NE(side.bayerBuffer, nullptr);
    ASSERT_TRUE(Enabled(80));
    EXPECT_EQ(Dma(80)->baseAddress, At(side.bayerBuffer));
    EXPECT_EQ(Dma(80)->offsetX, 4u);
    EXPECT_EQ(Dma(80)->offsetY, 2u);
    EXPECT_EQ(Dma(80)->width, 64u);
    EXPECT_EQ(Dma(80)->format, 2u);
}

// The two colour statistics share one buffer of their pool, each at its offset; the output on
// the RSM plane takes the multi-scale layout's length and compander size under a reserve check.
TEST_F(SideDmaTest, ColourStatisticsShareABufferAndTheRsmOutputFollowsTheReserve) {
    alg.clrStatsOffsetA = 256;
    alg.clrStatsLengthA = 1024;
    alg.clrStatsOffsetB = 2048;
    alg.clrStatsLengthB = 512;
    enInfo[kEnClr] = kClrStatsABit | kClrStatsBBit | kClrRsmBit;
    job.dstEn = kDstClrFe | kDstClrBe;
    CBuffer* rsm = Buffer();
    side.rsmBuffer = rsm;
    PrepareDmaClrSide(job, side);
    ASSERT_NE(side.clrStatsBuffer, nullptr);
    EXPECT_EQ(Free(kPoolClrStats), 1u);
    ASSERT_TRUE(Enabled(146) && Enabled(147));
    EXPECT_EQ(Dma(146)->baseAddress, At(side.clrStatsBuffer) + 256);
    EXPECT_EQ(Dma(146)->length, 1024u);
    EXPECT_EQ(Dma(147)->baseAddress, At(side.clrStatsBuffer) + 2048);
    EXPECT_EQ(Dma(147)->width, 64u);
    ASSERT_TRUE(Enabled(149));
    EXPECT_EQ(Dma(149)->baseAddress, At(rsm, 1));
    EXPECT_EQ(Dma(149)->length, kPlane);

    sMsMbnrConfigInfo ms{};
    ms.lineBytes[0] = 200;
    ms.lines[0] = 10;
    ms.cmpnLines[0] = 3;
    side.msMbnr = &ms;
    side.reserveCheck = true;
    PrepareDmaClrSide(job, side);
    EXPECT_EQ(Dma(149)->length, 2000u);
    EXPECT_EQ(Dma(149)->streamId, kCmpnStreamId);
    _sCmpnDmaParameterCmpn p;
    RsmCompander(p, 1, kCmpnModeClr, 200, 3);
    EXPECT_EQ(p.cmpnLength, 10u);  // (600 + 63) / 64
    EXPECT_EQ(p.mode, kCmpnModeClr);
    EXPECT_EQ(p.contextSelect, 1u);

    // Statistics that reach past their buffer are not written.
    alg.clrStatsOffsetB = kPlane - 100;
    PrepareDmaClrSide(job, side);
    EXPECT_FALSE(Enabled(147));
    EXPECT_TRUE(Enabled(146));
}

// The temporal reference is read from the reference buffer and written to the other, luma on
// plane 0 and chroma on plane 1; new settings leave the reads off; a changed noise word
// switches the block's destination off, and the raw input that lies in it is programmed again.
TEST_F(SideDmaTest, NoiseBlockReadsTheReferenceUnlessTheSettingsAreNew) {
    sCtfJob ctf{1, 1, 0, 64u | 16u << 16, 3, 1, Buffer(), Buffer()};
    PrepareDmaNoiProc(job, ctf);
    ASSERT_TRUE(Enabled(134) && Enabled(136) && Enabled(138) && Enabled(140));
    EXPECT_EQ(Dma(134)->baseAddress, At(ctf.ctfRefBuffer, 0));
    EXPECT_EQ(Dma(136)->baseAddress, At(ctf.ctfRefBuffer, 1));
    EXPECT_EQ(Dma(138)->baseAddress, At(ctf.ctfOutBuffer, 0));
    EXPECT_EQ(Dma(140)->baseAddress, At(ctf.ctfOutBuffer, 1));
    EXPECT_EQ(Dma(138)->width, 64u);
    EXPECT_EQ(Dma(138)->height, 16u);
    EXPECT_EQ(Dma(138)->format, 3u);

    ctf.ctfNoReference = 1;
    ctf.ctfChromaEn = 0;
    PrepareDmaNoiProc(job, ctf);
    EXPECT_FALSE(Enabled(134));
    EXPECT_TRUE(Enabled(138));
    EXPECT_TRUE(Enabled(136)) << "an unchanged mask leaves the chroma DMAs as they were";

    CISPLogicalDMAFennel* input = manager->GetDma(133, 0);
    input->Enable(false);
    enInfo[kEnNoi] = 0x1E;
    job.dataSource = kNoiInputSource;
    job.image = Buffer();
    PrepareDmaNoiProc(job, ctf);
    EXPECT_EQ(cachedEn[kEnNoi], 0x1Eu);
    EXPECT_FALSE(Enabled(136)) << "switched off with the changed mask";
    ASSERT_TRUE(Enabled(133));
    EXPECT_EQ(Dma(133)->baseAddress, At(job.image, 0));

    // A reference larger than its buffer is neither read nor written.
    ctf.ctfNoReference = 0;
    ctf.ctfSize = 64u | 64u << 16;  // 64 lines of 128 bytes > 4096
    PrepareDmaNoiProc(job, ctf);
    EXPECT_FALSE(Enabled(134));
    EXPECT_FALSE(Enabled(138));
}

}  // namespace
