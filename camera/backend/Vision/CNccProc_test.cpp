// The NCC filter against the ISP model: key points from the detector, their matches from the
// correlation block, and the transform that the frame's metadata carries on.

#include "camera/backend/Vision/CNccProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using kfx::os::kWaitForever;

constexpr uint32_t kSide = 128;
constexpr size_t kImageBytes = size_t{2 * kSide} * kSide;
constexpr uint32_t kDetectSource = 18;
constexpr uint32_t kNccSource = 21;
constexpr uint32_t kNccResultDma = 252;
constexpr uint32_t kPointCountRegister = 0x80118;
constexpr size_t kHostBytes = 4096;
constexpr uint32_t kHostSection = 512;

uint32_t Packed(uint32_t x, uint32_t y) {
    return x | y << 11;
}

// Keeps the metadata buffers that leave the filter.
class CMetaSink : public CFilter {
public:
    CMetaSink() : CFilter("NccSink", nullptr, 55, 1, 0, 0) {}
    std::vector<std::vector<float>> transforms;
    std::vector<size_t> counts;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        counts.push_back(count);
        if (count >= 1 && buffers[0]) {
            const auto* m = static_cast<const sMetaData*>(buffers[0]->PlaneAddress(0));
            transforms.emplace_back(m->hdrWarpMatrix, m->hdrWarpMatrix + 9);
        }
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

class NccProcTest : public EngineBench {
protected:
    void SetUp() override {
        EngineBench::SetUp();
        const size_t imageSize[] = {kImageBytes};
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t hostSize[] = {kHostBytes};
        const size_t align[] = {64};
        const size_t imageBytes = CBufferPoolStatic::PoolSizeGet(4, 1, imageSize, align);
        images = new CBufferPoolStatic("nccImages", nullptr, TestMemory(imageBytes), imageBytes, 4,
                                       1, imageSize, align, nullptr);
        metas = new CBufferPoolStatic("nccMeta", nullptr, 2, 1, metaSize, align, nullptr);
        hosts = new CBufferPoolStatic("nccHost", nullptr, 2, 1, hostSize, align, nullptr);
        ncc = new CNccProcFennel("NCC", nullptr, 52, 8, 1);
        sink = new CMetaSink();
        in = new CPipe("VhdrToNcc", nullptr, 4);
        out = new CPipe("NccOut", nullptr, 4);
        ASSERT_TRUE(ncc->Valid());
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(ncc->BindInput(0, 0, 0, in), 0);
        ASSERT_EQ(ncc->BindOutput(0, 0, 0, out), 0);
        ASSERT_EQ(ncc->Start(), 0);
        ASSERT_EQ(ncc->ChannelStart(0), 0);
        // The detector reports `points` and writes them; the correlation block answers `match`
        // for every point.
        isp->onStart = [this](const sim::camera::Isp::Job& job) {
            if (job.source == kDetectSource)
                isp->bank(job.bank).Set(kPointCountRegister, reported);
        };
        isp->onComplete = [this](const sim::camera::Isp::Job& job) {
            if (job.source == kDetectSource) {
                // The register map gives the detector's point DMA no programmable block, so the
                // points go straight to the buffer that the filter gave the detector.
                uint32_t* to = ncc->Resources().pointBuf;
                const size_t n = std::min(points.size(), CNccProcFennel::kPointBufBytes / 4);
                std::copy_n(points.begin(), n, to);
            } else if (job.source == kNccSource) {
                ++nccJobs;
                auto* to = reinterpret_cast<uint32_t*>(isp->DmaAddress(job.bank, kNccResultDma));
                ASSERT_NE(to, nullptr);
                for (size_t i = 0; i < 2 * points.size() && i < 2 * CNccProcFennel::kMaxPoints; ++i)
                    to[i] = match;
            }
        };
    }
    void TearDown() override {
        isp->onStart = nullptr;
        isp->onComplete = nullptr;
        delete ncc;
        delete sink;
        delete in;
        delete out;
        delete hosts;
        delete metas;
        delete images;
        EngineBench::TearDown();
    }
    // A grid of points, as the detector packs them.
    void Grid(size_t n) {
        points.clear();
        for (size_t i = 0; i < n; ++i)
            points.push_back(Packed(24 + 16 * (i % 5), 24 + 16 * ((i / 5) % 5)));
        reported = static_cast<uint32_t>(n);
    }
    CBuffer* Filled(CBufferPoolStatic* pool) {
        CBuffer* b = pool->Get(kWaitForever);
        std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
        b->PayloadSet(0, b->PlaneSize(0));
        return b;
    }
    // Sends one frame: metadata, two images and, when asked, host metadata.
    void Send(CBuffer* host, size_t count = CNccProcFennel::kInputBuffers) {
        CBuffer* meta = Filled(metas);
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        m->vhdrOutSize = {kSide, kSide};
        CBuffer* list[] = {meta, Filled(images), Filled(images), host};
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i)
            msg.body.list.buffers[i] = list[i];
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        for (CBuffer* b : list)
            if (b)
                b->Release();
        // A frame that is refused completes nothing: the wait then runs its course.
        const uint64_t completed = ncc->Stats().completed;
        for (int i = 0; i < 50 && ncc->Stats().completed == completed; ++i)
            Wait(1);
        Wait(1);
    }
    bool PoolsFull() const {
        return images->BufferInPoolGet() == 4 && metas->BufferInPoolGet() == 2 &&
               hosts->BufferInPoolGet() == 2;
    }

    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CNccProcFennel* ncc = nullptr;
    CMetaSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
    std::vector<uint32_t> points;
    uint32_t reported = 0;
    uint32_t match = 0;
    size_t nccJobs = 0;
};

TEST_F(NccProcTest, MatchesFourPixelsRightGiveATransformShiftingXByFour) {
    Grid(20);
    match = 0x00160014;  // u = 54, v = 52: two half-steps right at full size, none down
    Send(nullptr);
    ASSERT_EQ(sink->transforms.size(), 1u);
    EXPECT_EQ(sink->counts[0], 1u) << "the metadata goes on alone";
    const std::vector<float>& t = sink->transforms[0];
    EXPECT_NEAR(t[2], 4.0f, 0.1f);
    EXPECT_NEAR(t[5], 0.0f, 0.1f);
    EXPECT_NEAR(t[0], 1.0f, 0.01f);
    EXPECT_NEAR(t[4], 1.0f, 0.01f);
    EXPECT_EQ(t[8], 1.0f);
    EXPECT_EQ(nccJobs, 1u);
    EXPECT_EQ(ncc->Stats().completed, 1u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(NccProcTest, NoPointsGiveTheIdentityWithoutACorrelationRun) {
    Grid(0);
    Send(nullptr);
    ASSERT_EQ(sink->transforms.size(), 1u);
    EXPECT_EQ(sink->transforms[0], (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(nccJobs, 0u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(NccProcTest, PointsAreCutToTheLimitAndListedInTheHostSection) {
    Grid(600);
    match = 0x00140014;  // matches in place
    CBuffer* host = Filled(hosts);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memcpy(bytes + CNccProcFennel::kHostSectionWordAt, &kHostSection, 4);
    host->Retain();
    Send(host);
    uint32_t listed = 0;
    std::memcpy(&listed, bytes + kHostSection + CNccProcFennel::kHostPointCountAt, 4);
    EXPECT_EQ(listed, CNccProcFennel::kMaxPoints);
    uint32_t last = 0;
    std::memcpy(&last, bytes + kHostSection + CNccProcFennel::kHostPointsAt + 4 * (listed - 1), 4);
    EXPECT_EQ(last, points[listed - 1]);
    ASSERT_EQ(sink->transforms.size(), 1u);
    EXPECT_NEAR(sink->transforms[0][2], 0.0f, 0.1f);
    // A host block whose section word is 0 is left as it is.
    std::memset(bytes, 0, kHostBytes);
    Send(host);
    std::memcpy(&listed, bytes + kHostSection + CNccProcFennel::kHostPointCountAt, 4);
    EXPECT_EQ(listed, 0u);
    host->Release();
    EXPECT_TRUE(PoolsFull());
}

TEST_F(NccProcTest, WrongInputIsCountedReleasedAndNotPassedOn) {
    Grid(20);
    Send(nullptr, 3);
    EXPECT_EQ(ncc->Stats().received, 1u);
    EXPECT_EQ(ncc->Stats().completed, 0u);
    EXPECT_TRUE(sink->transforms.empty());
    EXPECT_TRUE(PoolsFull());
}

TEST(NccConfiguration, CellsFollowTheImageWidth) {
    struct sCase {
        uint32_t width;
        uint16_t cell, cells;
    };
    for (const sCase& c : {sCase{5200, 40, 127}, sCase{1000, 40, 24}, sCase{10200, 80, 127}}) {
        sCIspGeneralProcessGCPrimConf_SnapperResKey config{};
        CNccProcFennel::DetectConfigure(config, c.width, 100);
        uint16_t cell = 0, cells = 0;
        std::memcpy(&cell, reinterpret_cast<uint8_t*>(&config) + 144, 2);
        std::memcpy(&cells, reinterpret_cast<uint8_t*>(&config) + 148, 2);
        EXPECT_EQ(cell, c.cell) << c.width;
        EXPECT_EQ(cells, c.cells) << c.width;
    }
}

TEST(NccConfiguration, WindowsStayInsideTheImage) {
    auto config = std::make_unique<sCIspGeneralProcessGCPrimConf_NCC>();
    // At x = 18 the search window would start at 0 and starts at 1; near the far edge the
    // template window is held inside; near the top the unsigned minimum takes the far window.
    const uint32_t list[] = {Packed(18, 40), Packed(126, 126), Packed(4, 40)};
    CNccProcFennel::NccConfigure(*config, list, 3, kSide, kSide);
    const auto& search = config->tables[0];
    const auto& templates = config->tables[1];
    EXPECT_EQ(search.setup[1], 3u);
    EXPECT_EQ(search.entries[0], 1u | 22u << 13);
    EXPECT_EQ(templates.entries[0], 10u | 32u << 13);
    EXPECT_EQ(templates.entries[1], 111u | 111u << 13);
    EXPECT_EQ(templates.entries[2] & 0x1FFF, 111u);
}

}  // namespace
