// Split phase-detection frames through the depth filter, against the depth engine's and the PIO
// engine's models: the split image fitted to the frames' geometry and sent only when it changes,
// one job per frame, the two maps and the frame's metadata to phase-detection auto-focus, and the
// frames that must not run.

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/isp/IspBench.h"

namespace {

namespace regs = depth::regs;

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr size_t kChannel = 0;
constexpr size_t kPoolBuffers = 4;
constexpr size_t kMapBytes = 512 * 1024;

class SplitPdFrameTest : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        received = CSemaphorePool::instance->ObjectAcquire();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new CPDEProc("PDE", root(), 20);

        const size_t align[1] = {64}, none[1] = {0};
        const size_t imageSizes[1] = {64 * 1024}, metaSizes[1] = {sizeof(sMetaData)};
        images = new CBufferPoolStatic("spd", nullptr, kPoolBuffers, 1, imageSizes, align, none);
        metas = new CBufferPoolStatic("meta", nullptr, kPoolBuffers, 1, metaSizes, align, none);
        const size_t mapSizes[1] = {kMapBytes};
        dx = new CBufferPoolStatic("dx", nullptr, kPoolBuffers, 1, mapSizes, align, none);
        score = new CBufferPoolStatic("score", nullptr, kPoolBuffers, 1, mapSizes, align, none);
        ASSERT_EQ(pde->BindBufferPool(kChannel, 0, 7, dx), 0);
        ASSERT_EQ(pde->BindBufferPool(kChannel, 0, 8, score), 0);
        pdaf = new CPipe("pdaf", nullptr, 16);
        pdaf->AttachFilter(pdaf);  // a consumer, so that the pipe keeps what it is given
        pdaf->AttachSemaphore(received);
        input = new CPipe("in", nullptr, 16);
        ASSERT_EQ(pde->BindInput(kChannel, 0, CPDEPROC_INPUT_SPLIT_PD, input), 0);
        ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_PDAF, pdaf), 0);
        ASSERT_EQ(pde->Start(), 0);
        ASSERT_EQ(pde->ChannelStart(kChannel), 0);
    }
    void TearDown() override {
        Take();
        delete pde;
        delete input;
        delete pdaf;
        for (CBufferPoolStatic* pool : {images, metas, dx, score}) {
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
            delete pool;
        }
        engine.reset();
        CSemaphorePool::instance->ObjectReturn(received);
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }

    struct Geometry {
        uint32_t width = 4030, height = 480, stride = 8064;
        uint8_t binW = 0, binH = 0;
    };
    // One frame: the sensor's two views and its metadata (either left out when asked).
    void Frame(const Geometry& g, uint32_t number, bool withImage = true, bool withMeta = true) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 2;
        CBuffer* image = withImage ? images->Get(0) : nullptr;
        CBuffer* meta = withMeta ? metas->Get(0) : nullptr;
        if (meta) {
            auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
            std::memset(m, 0, sizeof *m);
            m->frameNumber = number;
            m->timestamp = 5000 + number;
            m->binW = g.binW;
            m->binH = g.binH;
            m->splitPD.width = g.width;
            m->splitPD.height = g.height;
            m->splitPD.stride = g.stride;
            m->splitPD.region = {100, 40, 4030, 480};
            m->readoutStartX = 8;
            m->readoutStartY = 4;
            lastMeta = m;
        }
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        ASSERT_EQ(input->Post(&msg, 0), 0);
        for (CBuffer* b : {image, meta})
            if (b)
                b->Release();
        Sleep(5);
    }
    // The messages to phase-detection auto-focus since the last call; their buffers go back.
    std::vector<kfxMsg> Take() {
        std::vector<kfxMsg> got;
        kfxMsg m;
        while (pdaf->Pend(&m, 0) == 0) {
            got.push_back(m);
            for (size_t i = 0; i < m.BufferSlots(); ++i)
                if (m.body.list.buffers[i])
                    m.body.list.buffers[i]->Release();
        }
        return got;
    }
    // Whether the split image reached the engine since the last call: its read-channel size
    // words are written only by an image.
    bool ImageSent() {
        bool sent = false;
        for (const auto& w : engine->writes())
            sent |= w.offset == regs::Rma(0) + regs::kRmaSize;
        engine->clearWrites();
        return sent;
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    CPDEProc* pde = nullptr;
    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* dx = nullptr;
    CBufferPoolStatic* score = nullptr;
    CPipe* input = nullptr;
    CPipe* pdaf = nullptr;
    sMetaData* lastMeta = nullptr;
    long received = 0;
};

// The engine takes the split image fitted to the frame once, runs one job per frame, and phase
// detection gets both maps and the frame's metadata with the maps' geometry in it. The same
// geometry sends nothing; a binning pattern alone refits with the finer decimation.
TEST_F(SplitPdFrameTest, TheEngineIsFittedOncePerGeometryAndTheMapsGoToPhaseDetection) {
    Frame({}, 1);
    EXPECT_TRUE(ImageSent());
    EXPECT_EQ(pde->RegsType(), 16u);
    EXPECT_EQ(engine->jobs(), 1u);
    EXPECT_EQ(pde->FramesCompleted(), 1u);
    // The width snapped to 4: 4028 wide, 480 high, 8064 / 32 stride units.
    EXPECT_EQ(engine->Read(regs::Rma(0) + regs::kRmaSize), 480u << 16 | 4028);
    EXPECT_EQ(engine->Read(regs::Rma(1) + regs::kRmaStride) >> 6 & 0xFFFFFF, 252u);
    EXPECT_EQ(engine->Read(regs::kViewPre0) >> 8 & 7, 3u) << "decimation by 4";
    EXPECT_EQ(engine->Read(0x74), 5u) << "the split template";

    std::vector<kfxMsg> got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(KfxHeaderSequence(got[0].header), 40u);
    const kfxMsgBuffers& list = got[0].body.list;
    ASSERT_EQ(list.count, 3u);
    ASSERT_TRUE(list.buffers[0] && list.buffers[1] && list.buffers[2]);
    EXPECT_EQ(list.buffers[0]->Pool(), dx);
    EXPECT_EQ(list.buffers[1]->Pool(), score);
    EXPECT_EQ(list.buffers[2]->PlaneAddress(0), lastMeta);
    // a2 = 4024, F = 120: maps of (2012 - 6) x 54, strides from the output descriptors.
    const sSplitPDShiftMap& map = lastMeta->splitPD.shiftMap;
    EXPECT_EQ(map.sizeX, 2006u);
    EXPECT_EQ(map.sizeY, 54u);
    EXPECT_EQ(map.startX, 108u + 60) << "region plus offset to origin, plus the margin";
    EXPECT_EQ(map.startY, 44u + 60);
    EXPECT_EQ(map.endX, 168u + 2006 * 16);
    EXPECT_EQ(map.scale, 16u << 9);
    EXPECT_EQ(map.byteStrideDX, engine->Read(regs::Wma(8) + regs::kWmaStride) & 0xFFFF);
    EXPECT_EQ(map.byteStrideScore, engine->Read(regs::Wma(10) + regs::kWmaStride) & 0xFFFF);
    EXPECT_NE(map.byteStrideDX, 0u);
    // The maps land in the pool buffers.
    EXPECT_EQ(engine->Read(regs::Wma(8) + regs::kWmaAddress),
              static_cast<uint32_t>(IspDmaAddress(list.buffers[0]->PlaneAddress(0))) & ~63u);

    Frame({}, 2);
    EXPECT_FALSE(ImageSent()) << "the same geometry";
    EXPECT_EQ(engine->jobs(), 2u);
    EXPECT_EQ(Take().size(), 1u);

    Frame({.binH = 1}, 3);
    EXPECT_TRUE(ImageSent()) << "a binning pattern";
    EXPECT_EQ(engine->Read(regs::kViewPre0) >> 8 & 7, 1u) << "decimation by 2";
    EXPECT_EQ(engine->jobs(), 3u);
    EXPECT_EQ(Take().size(), 1u);
}

// A frame that cannot run is finished at once: no job, nothing to phase detection, every buffer
// back, and the frame counted as dropped where the engine could not take it.
TEST_F(SplitPdFrameTest, AFrameThatCannotRunIsFinishedAtOnce) {
    struct Case {
        const char* what;
        Geometry g;
        bool image, meta;
        bool dropped;
    };
    const Case cases[] = {
        {"no image", {}, false, true, false},
        {"no metadata", {}, true, false, false},
        // 16000 wide: a disparity map of 54 lines of 16000 bytes does not fit 512 KB.
        {"maps larger than their buffers", {.width = 16000}, true, true, true},
    };
    uint32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t dropped = pde->DroppedFrames();
        Frame(c.g, number++, c.image, c.meta);
        EXPECT_EQ(engine->jobs(), 0u);
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(pde->DroppedFrames() - dropped, c.dropped ? 1u : 0u);
        EXPECT_FALSE(pde->Busy());
        for (CBufferPoolStatic* pool : {images, metas, dx, score})
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
    }
    // The filter is not left stuck: a good frame runs after them.
    Frame({}, number);
    EXPECT_EQ(engine->jobs(), 1u);
    EXPECT_EQ(Take().size(), 1u);
}

// With pool 8 empty the frame does not run and its pool-7 buffer goes back.
TEST_F(SplitPdFrameTest, WithoutAScoreBufferNothingRuns) {
    std::vector<CBuffer*> taken;
    while (CBuffer* b = score->Get(0))
        taken.push_back(b);
    Frame({}, 1);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(dx->BufferInPoolGet(), kPoolBuffers);
    for (CBuffer* b : taken)
        b->Release();
}

}  // namespace
