// Rear stereo frames through the depth filter: the first frame of a pair held until its partner
// with the same sync tag arrives, newer frames of the held camera kept waiting, older ones
// dropped, a newer frame of another camera ending the pairing, and every buffer back in its pool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "camera/depth/filter/CPCEAlgoProcessor.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/board/BoardBench.h"
#include "tests/lumen/structured_light_files.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr size_t kPoolBuffers = 40;
constexpr size_t kWide = 0, kTele = 1, kSuperWide = 4, kInfrared = 3;

// Structured-light frames stand in for the other users of the engine: each starts one job.
class RearPDEProc : public CPDEProc {
public:
    explicit RearPDEProc(CObject* parent) : CPDEProc("PDE", parent, 20) {}

protected:
    bool Dispatch(eCPDEUseCase useCase) override {
        if (useCase != CPDE_USECASE_STRUCTURED_LIGHT)
            return CPDEProc::Dispatch(useCase);
        StartJob(0, kPdeKickRead1);
        return true;
    }
};

class RearPairTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new RearPDEProc(root());
        const size_t align[1] = {64}, none[1] = {0};
        const size_t small[1] = {1024}, meta[1] = {sizeof(sMetaData)};
        frames = new CBufferPoolStatic("frames", nullptr, kPoolBuffers, 1, small, align, none);
        metas = new CBufferPoolStatic("metas", nullptr, kPoolBuffers, 1, meta, align, none);
        outputs = new CBufferPoolStatic("out", nullptr, kPoolBuffers, 1, small, align, none);
        for (size_t ch : {kWide, kTele, kSuperWide, kInfrared}) {
            pipes.push_back(new CPipe("in", nullptr, 32));
            const size_t input = ch == kInfrared ? CPDEPROC_INPUT_IR : CPDEPROC_INPUT_STEREO;
            ASSERT_EQ(pde->BindInput(ch, 0, input, pipes.back()), 0);
            inputs[ch] = pipes.back();
            ASSERT_EQ(pde->BindBufferPool(ch, 0, 0, outputs), 0);
        }
        ASSERT_EQ(pde->Start(), 0);
        for (size_t ch : {kWide, kTele, kSuperWide, kInfrared})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
    }
    void TearDown() override {
        delete pde;
        for (CPipe* p : pipes)
            delete p;
        for (CBufferPoolStatic* pool : {frames, metas, outputs}) {
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
            delete pool;
        }
        engine.reset();
        BoardBench::TearDown();
    }

    // One frame of camera `ch`: image, metadata with the sync tag, host metadata.
    void Send(size_t ch, uint32_t tag, bool multiPass = false) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 3;
        CBuffer* m = metas->Get(0);
        ASSERT_NE(m, nullptr);
        auto* md = static_cast<sMetaData*>(m->PlaneAddress(0));
        *md = {};
        md->syncWord.syncTag = tag;
        md->isMaster = multiPass;
        msg.body.list.buffers[0] = frames->Get(0);
        msg.body.list.buffers[1] = m;
        msg.body.list.buffers[2] = frames->Get(0);
        ASSERT_NE(msg.body.list.buffers[0], nullptr);
        ASSERT_NE(msg.body.list.buffers[2], nullptr);
        ASSERT_EQ(inputs[ch]->Post(&msg, 0), 0);
        for (size_t i = 0; i < 3; ++i)
            msg.body.list.buffers[i]->Release();
        Sleep(2);
    }
    size_t MetasOut() const { return kPoolBuffers - metas->BufferInPoolGet(); }
    size_t OutputsOut() const { return kPoolBuffers - outputs->BufferInPoolGet(); }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    RearPDEProc* pde = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* outputs = nullptr;
    std::vector<CPipe*> pipes;
    CPipe* inputs[CPDEProc::kChannels] = {};
};

TEST_F(RearPairTest, TheFirstFrameIsHeldUntilItsPartnerWithTheSameTagArrives) {
    struct Frame {
        size_t channel;
        uint32_t tag;
        bool multiPass;
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        bool pending;
        size_t heldChannel;
        uint32_t heldTag;
        size_t queuedWide;
        uint32_t dropped;
        size_t outputsOut;  // the held frame's output set
    };
    const Case cases[] = {
        {"tele waits", {{kTele, 5, false}}, true, kTele, 5, 0, 0, 1},
        {"single-pass wide waits without outputs", {{kWide, 5, false}}, true, kWide, 5, 0, 0, 0},
        {"tele then wide: the pair", {{kTele, 5, false}, {kWide, 5, false}}, false, 0, 0, 0, 0, 0},
        {"super-wide then multi-pass wide: the pair",
         {{kSuperWide, 9, false}, {kWide, 9, true}},
         false,
         0,
         0,
         0,
         0,
         0},
        {"tele then super-wide: the super-wide goes",
         {{kTele, 5, false}, {kSuperWide, 5, false}},
         true,
         kTele,
         5,
         0,
         0,
         1},
        {"a repeat replaces the held wide frame",
         {{kWide, 5, true}, {kWide, 5, true}},
         true,
         kWide,
         5,
         0,
         0,
         1},
        {"a newer wide frame waits",
         {{kWide, 5, false}, {kWide, 6, false}},
         true,
         kWide,
         5,
         1,
         0,
         0},
        {"an older frame is dropped",
         {{kWide, 5, false}, {kTele, 4, false}},
         true,
         kWide,
         5,
         0,
         1,
         0},
        {"a newer tele frame ends the pairing",
         {{kWide, 5, false}, {kTele, 6, false}},
         true,
         kTele,
         6,
         0,
         0,
         1},
        {"the counter wraps",
         {{kTele, 0xFFFFFF, false}, {kWide, 1, false}},
         true,
         kWide,
         1,
         0,
         0,
         0},
        {"the waiting wide frame meets the newer tele frame",
         {{kWide, 5, false}, {kWide, 6, false}, {kTele, 6, false}},
         false,
         0,
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t droppedBefore = pde->DroppedFrames();
        for (const Frame& f : c.frames)
            Send(f.channel, f.tag, f.multiPass);
        Sleep(5);
        EXPECT_EQ(pde->RearPending(), c.pending);
        if (c.pending) {
            EXPECT_EQ(pde->RearPendingChannel(), c.heldChannel);
            EXPECT_EQ(pde->RearPendingSyncTag(), c.heldTag);
        }
        EXPECT_EQ(pde->Queued(kWide), c.queuedWide);
        EXPECT_EQ(pde->DroppedFrames() - droppedBefore, c.dropped);
        // Only the held frame and the frames waiting keep buffers.
        EXPECT_EQ(MetasOut(), (c.pending ? 1u : 0u) + c.queuedWide);
        EXPECT_EQ(OutputsOut(), c.outputsOut);
        EXPECT_FALSE(pde->Busy());
        // Stopping the cameras gives back the held and the waiting frames.
        for (size_t ch : {kWide, kTele, kSuperWide})
            ASSERT_EQ(pde->ChannelStop(ch, -1), 0);
        EXPECT_FALSE(pde->RearPending());
        EXPECT_EQ(MetasOut(), 0u);
        EXPECT_EQ(OutputsOut(), 0u);
        for (size_t ch : {kWide, kTele, kSuperWide})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
    }
}

TEST_F(RearPairTest, AWaitingFrameOfTheHeldCameraDoesNotHoldUpTheOtherQueues) {
    Send(kWide, 5);
    ASSERT_TRUE(pde->RearPending());
    engine->setJobTime(sim::Milliseconds(20));
    Send(kInfrared, 0);  // a job runs
    Send(kWide, 6);      // both wait for it
    Send(kInfrared, 0);
    EXPECT_EQ(pde->Queued(kWide), 1u);
    EXPECT_EQ(pde->Queued(kInfrared), 1u);
    Sleep(100);
    EXPECT_EQ(pde->FramesCompleted(), 2u);
    EXPECT_EQ(pde->Queued(kInfrared), 0u);
    EXPECT_EQ(pde->Queued(kWide), 1u);
    EXPECT_EQ(pde->RearPendingSyncTag(), 5u);
    EXPECT_FALSE(pde->Busy());
}

// A tele/wide pair on the engine's and the PIO engine's models.
class RearDepthTest : public isp::testing::IspBench {
protected:
    static constexpr uint32_t kDepthSection = sizeof(sCIspMetaDataShared);
    // Room after the depth section for the sections a test names: the input section and the
    // stereo input area.
    static constexpr uint32_t kInputSection = kDepthSection + sizeof(sCIspMetaDataSharedDepth);
    static constexpr uint32_t kStereoArea = kInputSection + sizeof(sCIspMetaDataSharedInput);
    static constexpr uint32_t kHostBytes = kStereoArea + sizeof(sCIspMetaDataSharedDPM);
    static constexpr size_t kBuffers = 6;

    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new CPDEProc("PDE", root(), 20);
        const size_t image[1] = {64 * 1024}, meta[1] = {sizeof(sMetaData)}, host[1] = {kHostBytes};
        images = Pool("images", image);
        metas = Pool("metas", meta);
        hosts = Pool("hosts", host);
        for (size_t k : {0u, 1u, 2u, 3u, 10u, 11u})
            outputs[k] = Pool("out", image);
        for (size_t ch : {kWide, kTele, kSuperWide}) {
            for (size_t k : {0u, 1u, 2u, 3u, 10u, 11u})
                ASSERT_EQ(pde->BindBufferPool(ch, 0, k, outputs[k]), 0);
            in[ch] = new CPipe("in", nullptr, 8);
            ASSERT_EQ(pde->BindInput(ch, 0, CPDEPROC_INPUT_STEREO, in[ch]), 0);
            done[ch] = new CPipe("done", nullptr, 8);
            done[ch]->AttachFilter(done[ch]);
            ASSERT_EQ(pde->BindOutput(ch, 0, CPDEPROC_OUTPUT_FRAME, done[ch]), 0);
        }
        notices = new CPipe("ic", nullptr, 4);
        notices->AttachFilter(notices);
        requests = new CPipe("pcealgo", nullptr, 1);
        requests->AttachFilter(requests);
        ASSERT_EQ(pde->BindOutput(kSuperWide, 0, CPDEPROC_OUTPUT_PCE_ALGO, requests), 0);
        answers = new CPipe("answers", nullptr, 4);
        ASSERT_EQ(pde->BindInput(kSuperWide, 0, CPDEPROC_INPUT_GMS_RESULT, answers), 0);
        ASSERT_EQ(pde->Start(), 0);
        for (size_t ch : {kWide, kTele, kSuperWide})
            ASSERT_EQ(pde->ChannelStart(ch), 0);
        // The rear cameras as made-up distortion-free pinholes, in place of the record the
        // frames' metadata would build.
        ASSERT_NE(pde->RearRecord(), nullptr);
        auto& record = *const_cast<sCIspCmdChKestrelCalibration*>(pde->RearRecord());
        structured_light::Pinholes(record);
        // The wide camera 12 mm from the super-wide one along both axes, so that a baseline
        // remains whichever way a board's presets turn the cameras.
        record.position2[0] = record.position2[1] = 12;
    }
    void TearDown() override {
        Take();
        TakeRequests();
        delete pde;
        for (CPipe* p : {in[kWide], in[kTele], in[kSuperWide], done[kWide], done[kTele],
                         done[kSuperWide], notices, requests, answers})
            delete p;
        for (CBufferPoolStatic* pool : pools) {
            EXPECT_EQ(pool->BufferInPoolGet(), kBuffers) << pool->Name();
            delete pool;
        }
        engine.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    CBufferPoolStatic* Pool(const char* name, const size_t* bytes) {
        const size_t align[1] = {64}, none[1] = {0};
        pools.push_back(new CBufferPoolStatic(name, nullptr, kBuffers, 1, bytes, align, none));
        return pools.back();
    }
    // One rear frame: its image, metadata with the sync tag and host metadata with a depth
    // block. The image's first word says which camera it is.
    void Send(size_t ch, uint32_t tag, bool multiPass = false, uint32_t focus = 0) {
        SendFrame(ch, tag, multiPass, focus, nullptr);
    }
    // The same with the frame's records edited: its metadata and its host block, whose depth
    // section alone is named until the edit names others.
    using Edit = std::function<void(size_t ch, sMetaData&, uint8_t* host)>;
    void SendFrame(size_t ch, uint32_t tag, bool multiPass, uint32_t focus, const Edit& edit) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 3;
        CBuffer* b[3] = {images->Get(0), metas->Get(0), hosts->Get(0)};
        for (CBuffer* x : b)
            ASSERT_NE(x, nullptr);
        imageOf[ch] = b[0];
        auto* m = static_cast<sMetaData*>(b[1]->PlaneAddress(0));
        std::memset(m, 0, sizeof *m);
        m->syncWord.syncTag = tag;
        m->isMaster = multiPass;
        m->af.focusStatus = focus;
        m->distortion.cropWindow = {static_cast<uint16_t>(ch), 2, 640, 480};  // line-fit scale 1
        auto* header = static_cast<sCIspMetaDataShared*>(b[2]->PlaneAddress(0));
        std::memset(header, 0xEE, kHostBytes);
        std::memset(header, 0, sizeof *header);
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Depth)] = kDepthSection;
        hostOf[ch] = b[2];
        if (edit) {
            // The image's bytes say which camera it is.
            std::memset(b[0]->PlaneAddress(0), 0x10 + static_cast<int>(ch), b[0]->PlaneSize(0));
            edit(ch, *m, static_cast<uint8_t*>(b[2]->PlaneAddress(0)));
        }
        for (size_t i = 0; i < 3; ++i)
            msg.body.list.buffers[i] = b[i];
        ASSERT_EQ(in[ch]->Post(&msg, 0), 0);
        for (CBuffer* x : b)
            x->Release();
        Sleep(20);
    }
    // The frame-done messages since the last call; their buffers go back.
    std::vector<kfxMsg> Take() {
        std::vector<kfxMsg> got;
        for (size_t ch : {kWide, kTele, kSuperWide}) {
            kfxMsg m;
            while (done[ch]->Pend(&m, 0) == 0) {
                got.push_back(m);
                for (size_t i = 0; i < m.BufferSlots(); ++i)
                    if (m.body.list.buffers[i])
                        m.body.list.buffers[i]->Release();
            }
        }
        return got;
    }
    // The fitting requests since the last call; their buffers go back.
    std::vector<kfxMsg> TakeRequests() {
        std::vector<kfxMsg> got;
        kfxMsg m;
        while (requests->Pend(&m, 0) == 0) {
            got.push_back(m);
            for (size_t i = 0; i < m.BufferSlots(); ++i)
                if (m.body.list.buffers[i])
                    m.body.list.buffers[i]->Release();
        }
        return got;
    }
    // The fitting filter's answer to the request of `tag`.
    void Answer(uint32_t tag, uint16_t calibId) {
        const sPDE_GMSOutputConfig answer{0.5, -0.25, 1.0, calibId, {}, tag};
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof answer));
        msg.body.list.count = 0;
        std::memcpy(msg.body.list.extra, &answer, sizeof answer);
        ASSERT_EQ(answers->Post(&msg, 0), 0);
        Sleep(5);
    }
    // Whether the register was given the value since the writes were last cleared.
    bool Wrote(uint32_t offset, uint64_t value) const {
        for (const auto& w : engine->writes())
            if (w.offset == offset && w.value == static_cast<uint32_t>(value))
                return true;
        return false;
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    CPDEProc* pde = nullptr;
    std::vector<CBufferPoolStatic*> pools;
    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CBufferPoolStatic* outputs[12] = {};
    CPipe* in[CPDEProc::kChannels] = {};
    CPipe* done[CPDEProc::kChannels] = {};
    CPipe* notices = nullptr;   // the capture filter's, bound where a test reads it
    CPipe* requests = nullptr;  // the fitting filter's requests, one at a time
    CPipe* answers = nullptr;   // and its answers
    CBuffer* imageOf[CPDEProc::kChannels] = {};
    CBuffer* hostOf[CPDEProc::kChannels] = {};
};

// The tele frame waits for its wide partner; the pair runs on the tele/wide preset in one pass,
// or with output flag bit 2 in two (the second reading the first's maps back), with the tele
// image on read channel 0. The rear output gets the seven buffers: the tele frame's host
// metadata with the reference offset in its depth block, then the maps and the matched points'
// count.
TEST_F(RearDepthTest, ATeleWidePairRunsItsPassesAndPostsItsMaps) {
    struct Case {
        uint32_t flags;
        uint32_t points;  // the engine's count
        unsigned jobs;
        uint32_t lastKind, lastPreset;
        uint16_t count;  // what the fitting buffer holds
    };
    // A count beyond the fitting buffer is cut to what the buffer holds.
    constexpr uint16_t kFitCapacity = (64 * 1024 - 64) / 8;
    for (const Case& c : {Case{0, 100, 1, 1, 12, 100}, Case{4, 100, 2, 8, 18, 100},
                          Case{0, 100000, 1, 1, 12, kFitCapacity}}) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, c.flags}), 0);
        engine->setPlane({4096, c.points, 0});
        const unsigned jobsBefore = engine->jobs();
        const uint32_t pairsBefore = pde->RearPairsFinished();
        Send(kTele, 5);
        EXPECT_EQ(engine->jobs(), jobsBefore);
        EXPECT_TRUE(pde->RearPending());
        engine->clearWrites();
        Send(kWide, 5);
        EXPECT_EQ(engine->jobs() - jobsBefore, c.jobs);
        EXPECT_EQ(pde->JobKind(), c.lastKind);
        EXPECT_EQ(pde->RegsType(), c.lastPreset);
        EXPECT_TRUE(Wrote(depth::regs::Rma(0) + depth::regs::kRmaAddress,
                          IspDmaAddress(imageOf[kTele]->PlaneAddress(0))));
        EXPECT_TRUE(Wrote(depth::regs::Rma(1) + depth::regs::kRmaAddress,
                          IspDmaAddress(imageOf[kWide]->PlaneAddress(0))));
        const auto* block = reinterpret_cast<const sCIspMetaDataSharedDepth*>(
            static_cast<const uint8_t*>(hostOf[kTele]->PlaneAddress(0)) + kDepthSection);
        EXPECT_EQ(block->referenceOffset, -56);
        EXPECT_EQ(block->disparity[0], 0.0);
        EXPECT_EQ(pde->RearPairsFinished() - pairsBefore, 1u);
        EXPECT_FALSE(pde->Busy());
        EXPECT_FALSE(pde->RearPending());

        const std::vector<kfxMsg> got = Take();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].body.list.count, 7u);
        EXPECT_EQ(got[0].body.list.buffers[0], hostOf[kTele]);
        for (size_t k : {1u, 2u, 3u, 4u})
            EXPECT_NE(got[0].body.list.buffers[k], nullptr) << k;
        uint16_t count = 0;
        std::memcpy(&count, got[0].body.list.buffers[3]->PlaneAddress(0), sizeof count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(pde->RearFitting().gmsPointCount, c.count);
    }
}

// The pair's matched points reach the line fit: 3000 points with a vertical error of 4 rows
// give the capture filter a notice of the first correction step.
TEST_F(RearDepthTest, ATeleWidePairsPointsCorrectTheWideCameraThroughTheLineFit) {
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
    ASSERT_EQ(pde->BindOutput(kWide, 0, CPDEPROC_OUTPUT_IC, notices), 0);
    // Whichever fitting buffer the pair takes holds the engine's points.
    std::vector<CBuffer*> held;
    while (CBuffer* b = outputs[11]->Get(0))
        held.push_back(b);
    for (CBuffer* b : held) {
        auto* p = reinterpret_cast<sCIspGMSPoint*>(static_cast<uint8_t*>(b->PlaneAddress(0)) + 64);
        for (uint32_t j = 0, n = 0; j < 50; ++j)
            for (uint32_t i = 0; i < 60; ++i, ++n) {
                const uint32_t r = 5 + 9 * j, c = 8 + 10 * i;
                const uint32_t dy = static_cast<uint32_t>(std::lround((4 + 0.5) * 32));
                p[n] = {uint64_t{c} | uint64_t{r} << 16 | uint64_t{32 * 56 + 16} << 28 |
                        uint64_t{dy} << 42};
            }
        b->Release();
    }
    engine->setPlane({4096, 3000, 0});
    Send(kTele, 5);
    Send(kWide, 5);
    ASSERT_EQ(engine->jobs(), 1u);
    kfxMsg notice{};
    ASSERT_EQ(notices->Pend(&notice, 0), 0);
    EXPECT_EQ(KfxHeaderSequence(notice.header), 32u);
    sPDE_GMSOutputConfig body{};
    std::memcpy(&body, notice.body.list.extra, sizeof body);
    EXPECT_NEAR(body.ppyShift, 2.4, 0.03);
    EXPECT_EQ(body.calibId, 1);
    EXPECT_EQ(pde->RearFitting().rearCalibId, 1);
    EXPECT_NE(notices->Pend(&notice, 0), 0);
}

// Without an output configuration from the host the pair cannot run: both frames and the output
// set go back at once.
TEST_F(RearDepthTest, APairWithoutTheHostsOutputConfigurationIsFinishedAtOnce) {
    Send(kTele, 7);
    Send(kWide, 7);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_FALSE(pde->RearPending());
    EXPECT_TRUE(Take().empty());
    for (CBufferPoolStatic* pool : pools)
        EXPECT_EQ(pool->BufferInPoolGet(), kBuffers) << pool->Name();
}

// A wide/super-wide pair runs the passes of its board: one to three jobs, the last programming
// the preset that ends the pair. Its maps reach the wide frame's output with the wide frame's
// host metadata, whose depth block carries the engine's disparity factors and the reference
// offset of the shift parameters in force; its matched points go to the fitting filter.
TEST_F(RearDepthTest, AWideSuperWidePairRunsThePassesOfItsBoard) {
    struct Case {
        uint32_t device, flags;
        bool superWideFirst;
        unsigned jobs;
        uint32_t lastKind, lastPreset;
    };
    uint32_t tag = 20;
    for (const Case& c : {Case{172, 0, true, 3, 11, 21}, Case{173, 4, false, 3, 14, 24},
                          Case{175, 0, true, 1, 15, 25}, Case{175, 4, false, 2, 17, 27}}) {
        SCOPED_TRACE(testing::Message() << c.device << " flags " << c.flags);
        pde->SetDevice(c.device);
        ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, c.flags}), 0);
        engine->setPlane({4096, 100, 0});
        const unsigned jobsBefore = engine->jobs();
        const uint32_t pairsBefore = pde->RearPairsFinished();
        ++tag;
        engine->clearWrites();
        if (c.superWideFirst) {
            Send(kSuperWide, tag);
            Send(kWide, tag, true);
        } else {
            Send(kWide, tag, true);
            EXPECT_EQ(engine->jobs(), jobsBefore) << "the wide frame waits";
            Send(kSuperWide, tag);
        }
        EXPECT_EQ(engine->jobs() - jobsBefore, c.jobs);
        EXPECT_EQ(pde->JobKind(), c.lastKind);
        EXPECT_EQ(pde->RegsType(), c.lastPreset);
        EXPECT_TRUE(Wrote(depth::regs::Rma(0) + depth::regs::kRmaAddress,
                          IspDmaAddress(imageOf[kWide]->PlaneAddress(0))));
        EXPECT_TRUE(Wrote(depth::regs::Rma(1) + depth::regs::kRmaAddress,
                          IspDmaAddress(imageOf[kSuperWide]->PlaneAddress(0))));
        EXPECT_EQ(pde->RearPairsFinished() - pairsBefore, 1u);
        EXPECT_FALSE(pde->Busy());
        EXPECT_FALSE(pde->RearPending());

        const auto* block = reinterpret_cast<const sCIspMetaDataSharedDepth*>(
            static_cast<const uint8_t*>(hostOf[kWide]->PlaneAddress(0)) + kDepthSection);
        // The factors of the pass that programmed them, over the host's fill.
        uint64_t fill = 0;
        std::memset(&fill, 0xEE, sizeof fill);
        for (double factor : block->disparity) {
            EXPECT_TRUE(std::isfinite(factor));
            EXPECT_NE(std::memcmp(&factor, &fill, sizeof fill), 0);
        }
        const int16_t shift = pde->Driver()->GetShiftParams()->predOffsetX;
        EXPECT_EQ(shift, pde->Driver()->Calculator().getShiftParams().predOffsetX);
        EXPECT_EQ(block->referenceOffset, shift);

        const std::vector<kfxMsg> got = Take();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].body.list.count, 7u);
        EXPECT_EQ(got[0].body.list.buffers[0], hostOf[kWide]);
        uint16_t count = 0;
        std::memcpy(&count, got[0].body.list.buffers[3]->PlaneAddress(0), sizeof count);
        EXPECT_EQ(count, 100u) << "the matched points' count";

        const std::vector<kfxMsg> sent = TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].body.list.count, 2u);
        const auto* request =
            static_cast<const uint8_t*>(sent[0].body.list.buffers[0]->PlaneAddress(0));
        uint32_t sentTag = 0, height = 0;
        int16_t sentShift = 0;
        std::memcpy(&sentTag, request + sGmsRequestLayout::kSyncTag, 4);
        std::memcpy(&height, request + sGmsRequestLayout::kHeight, 4);
        std::memcpy(&sentShift, request + sGmsRequestLayout::kShift, 2);
        EXPECT_EQ(sentTag, tag);
        EXPECT_EQ(height, 480u) << "640 x 480 is under 1.5 wide";
        EXPECT_EQ(sentShift, shift);
        EXPECT_EQ(std::memcmp(request + sGmsRequestLayout::kCalibration, pde->RearRecord(),
                              sizeof(sCIspCmdChKestrelCalibration)),
                  0);
        std::memcpy(&count, sent[0].body.list.buffers[1]->PlaneAddress(0), sizeof count);
        EXPECT_EQ(count, 100u) << "the points go with it";
        EXPECT_EQ(pde->RearFitting().gmsSentTag, tag);
        Answer(tag, 0);
        EXPECT_EQ(pde->RearFitting().gmsResultTag, tag);
    }
}

// Only the boards with the wide/super-wide presets run the pair; elsewhere it is refused and
// every buffer goes back.
TEST_F(RearDepthTest, AWideSuperWidePairOnAnotherBoardIsRefused) {
    pde->SetDevice(161);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
    Send(kSuperWide, 9);
    Send(kWide, 9, true);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_FALSE(pde->RearPending());
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(TakeRequests().empty());
}

// The fitting loop sends one request at a time: a pair while the last request is unanswered
// sends none, nor does a pair whose super-wide lens moves. A request the fitting filter never
// got is not waited for.
TEST_F(RearDepthTest, TheFittingFilterGetsOneRequestAtATime) {
    pde->SetDevice(172);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 360, 0}), 0);
    engine->setPlane({4096, 10, 0});
    auto pair = [&](uint32_t tag, uint32_t focus = 0) {
        Send(kSuperWide, tag, false, focus);
        Send(kWide, tag, true);
        Take();
    };
    pair(1);
    std::vector<kfxMsg> sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    uint32_t height = 0;
    std::memcpy(&height,
                static_cast<const uint8_t*>(sent[0].body.list.buffers[0]->PlaneAddress(0)) +
                    sGmsRequestLayout::kHeight,
                4);
    EXPECT_EQ(height, 360u) << "640 x 360 is 1.5 wide or more";
    pair(2);
    pair(3);
    EXPECT_TRUE(TakeRequests().empty()) << "request 1 is unanswered";
    EXPECT_EQ(pde->RearFitting().gmsMissed, 2u);
    Answer(1, 7);
    EXPECT_EQ(pde->RearFitting().rearCalibId, 7);
    pair(4, 3);
    EXPECT_TRUE(TakeRequests().empty()) << "the super-wide lens moves";
    EXPECT_EQ(pde->RearFitting().gmsMissed, 0u);

    // The fitting filter's pipe is full: the request is lost, and the next pair sends again.
    kfxMsg filler{};
    filler.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    ASSERT_EQ(requests->Post(&filler, 0), 0);
    pair(5);
    EXPECT_EQ(pde->RearFitting().gmsSentTag, 1u);
    ASSERT_EQ(TakeRequests().size(), 1u) << "only the filler";
    pair(6);
    sent = TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    uint32_t tag = 0;
    std::memcpy(&tag, sent[0].body.list.buffers[0]->PlaneAddress(0), 4);
    EXPECT_EQ(tag, 6u);
}

// Host files the dumps write, by name.
struct HostFiles final : CHostFiles {
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
    int FileWrite(const char* name, uint32_t, const void* data, uint32_t size, bool) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        written[name].assign(bytes, bytes + size);
        return 0;
    }
    int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
    std::map<std::string, std::vector<uint8_t>> written;
};

// Every rear frame's image goes into the stereo input area its host block names, up to where the
// area keeps the rear record; the wide frame's area of a wide/super-wide pair gets the record the
// pair runs on.
TEST_F(RearDepthTest, RearFramesCopyTheirImagesAndTheRecordIntoTheStereoInputArea) {
    pde->SetDevice(172);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
    engine->setPlane({4096, 10, 0});
    const Edit NameStereoArea = [](size_t, sMetaData&, uint8_t* host) {
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(host);
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::DPM)] = kStereoArea;
    };
    const auto area = [&](size_t ch) {
        return static_cast<const uint8_t*>(hostOf[ch]->PlaneAddress(0)) + kStereoArea;
    };
    constexpr size_t kImage = 64 * 1024, kRecordAt = 1438212;
    SendFrame(kSuperWide, 3, false, 0, NameStereoArea);
    SendFrame(kWide, 3, true, 0, NameStereoArea);
    ASSERT_EQ(engine->jobs(), 3u);
    for (size_t ch : {kWide, kSuperWide}) {
        SCOPED_TRACE(ch);
        const uint8_t* a = area(ch);
        EXPECT_EQ(a[4], 0x10 + ch);
        EXPECT_EQ(a[4 + kImage - 1], 0x10 + ch);
        EXPECT_EQ(a[4 + kImage], 0xEE) << "no more than the image";
    }
    EXPECT_EQ(std::memcmp(area(kWide) + kRecordAt, pde->RearRecord(),
                          sizeof(sCIspCmdChKestrelCalibration)),
              0);
    EXPECT_EQ(area(kSuperWide)[kRecordAt], 0xEE) << "the record goes with the wide frame";
    Take();
    TakeRequests();

    // A tele frame copies its image too; a block that names no area is left as it is.
    SendFrame(kTele, 4, false, 0, NameStereoArea);
    EXPECT_EQ(area(kTele)[4], 0x10 + kTele);
    Send(kWide, 4);
    EXPECT_EQ(area(kWide)[4], 0xEE);
}

// The rear record is the filter's own: each model is generated once, the wide camera's with the
// relative pose from the distortion driver (here there is none, so the pose stays zero and the
// missing driver is logged), then every rear frame sets its camera's model from its metadata:
// the focal length from the host's input section, the principal point and the pitch from the
// lens geometry, the height from the rear output's shape.
TEST_F(RearDepthTest, RearFramesBuildTheirCamerasModelsInTheRearRecord) {
    auto& record = *const_cast<sCIspCmdChKestrelCalibration*>(pde->RearRecord());
    std::memset(&record, 0, sizeof record);
    pde->SetDevice(172);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 1280, 960, 0}), 0);
    const Edit lens = [](size_t ch, sMetaData& m, uint8_t* host) {
        m.distortion.cropWindow = {100, 50, 2304, 1728};
        m.distortion.distortionCentre = {1252.5f, 914.25f};
        m.distortion.pixelSizeMm = 0.0014f;
        for (size_t i = 0; i < 256; ++i) {
            m.pdeGdcExport.table[0][i] = static_cast<float>(i);
            m.pdeGdcExport.table[1][i] = 1.01f * static_cast<float>(i);
        }
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(host);
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputSection;
        auto* input = reinterpret_cast<sCIspMetaDataSharedInput*>(host + kInputSection);
        input->focalLength = static_cast<int32_t>((ch == kWide ? 4.25 : 2.5) * 65536);
    };
    ::testing::internal::CaptureStdout();
    SendFrame(kSuperWide, 3, false, 0, lens);
    SendFrame(kWide, 3, true, 0, lens);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("PDE: GetDistortionStatic: Pair 1 WideSWide not instantiated Type 0"),
              std::string::npos)
        << log;
    EXPECT_EQ(record.version, 5u);
    EXPECT_EQ(record.width2, 1152u);
    EXPECT_EQ(record.width3, 1224u);
    EXPECT_EQ(record.height2, 864u) << "1280 x 960 is under 1.5 wide";
    EXPECT_EQ(record.height3, 936u);
    EXPECT_EQ(record.marginLeft, 20u);
    EXPECT_EQ(record.marginRight, 20u);
    for (double r : record.rotation2)
        EXPECT_EQ(r, 0.0);
    // The same quantities worked out in double precision from the metadata.
    const double p = 0.0014;
    struct Model {
        const sKestrelCameraModel& m;
        double width, height, focal;
    };
    for (const Model& c :
         {Model{record.model2, 1152, 864, 4.25}, Model{record.model3, 1224, 936, 2.5}}) {
        SCOPED_TRACE(c.width);
        const double gx = c.width / 2304, gy = c.height / 1728;
        const double pitch = (gx + gy) * p / (2 * gx * gy);
        EXPECT_NEAR(c.m.pitch, pitch, pitch * 1e-6);
        EXPECT_NEAR(c.m.undistorted[200], 200 * pitch, 200 * pitch * 1e-6);
        EXPECT_NEAR(c.m.distorted[255], 255 * 1.01 * pitch, pitch * 1e-3);
        EXPECT_NEAR(c.m.focalLength, c.focal, 1e-12);
        EXPECT_NEAR(c.m.cx, 1152.5 * p, 1e-6);
        EXPECT_NEAR(c.m.cy, 864.25 * p, 1e-6);
    }
    Take();
    TakeRequests();
}

// With out-of-bound depth asked for the tele camera, the tele and wide frames' own host metadata
// goes back at once. A multi-pass tele frame's depth then goes with a compact copy in the pool-9
// output: the header and its table, the input section and the depth section, only those two
// named; without a pool-9 output the frame keeps its own. A single-pass pair goes without host
// metadata.
TEST_F(RearDepthTest, OutOfBoundDepthGoesWithACompactCopyOfTheHostMetadata) {
    struct Case {
        const char* what;
        size_t flagChannel;
        bool asked;
        bool multiPass;  // the tele frame's
        bool pool9;
        enum { Own, Compact, None } meta;
    };
    const Case cases[] = {
        {"multi-pass tele without pool 9", 1, true, true, false, Case::Own},
        {"multi-pass tele with pool 9", 1, true, true, true, Case::Compact},
        {"single-pass tele", 1, true, false, true, Case::None},
        {"the wide camera's flag", 0, true, true, true, Case::Own},
        {"not asked", 1, false, true, true, Case::Own},
    };
    engine->setPlane({4096, 10, 0});
    const Edit input = [](size_t, sMetaData&, uint8_t* host) {
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(host);
        header->frameNumber = 77;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputSection;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)] = kStereoArea;
        reinterpret_cast<sCIspMetaDataSharedInput*>(host + kInputSection)->focalLength = 12345;
    };
    uint32_t tag = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pool9 && outputs[9] == nullptr) {
            const size_t bytes[1] = {64 * 1024};
            outputs[9] = Pool("out9", bytes);
            for (size_t ch : {kWide, kTele, kSuperWide})
                ASSERT_EQ(pde->BindBufferPool(ch, 0, 9, outputs[9]), 0);
        }
        ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
        for (size_t ch : {size_t{0}, size_t{1}})
            ASSERT_EQ(pde->EnableOutOfBoundDepth(ch, c.asked && ch == c.flagChannel), 0);
        Sleep(5);
        ++tag;
        ::testing::internal::CaptureStdout();
        SendFrame(kWide, tag, false, 0, input);
        SendFrame(kTele, tag, c.multiPass, 0, input);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("No output Depth Meta Buffer") != std::string::npos,
                  c.asked && c.flagChannel == 1 && c.multiPass && !c.pool9)
            << log;
        const std::vector<kfxMsg> got = Take();
        ASSERT_EQ(got.size(), 1u) << log;
        ASSERT_EQ(got[0].body.list.count, 7u);
        CBuffer* meta = got[0].body.list.buffers[0];
        if (c.meta == Case::None) {
            EXPECT_EQ(meta, nullptr);
        } else if (c.meta == Case::Own) {
            EXPECT_EQ(meta, hostOf[kTele]);
        } else {
            EXPECT_EQ(meta, got[0].body.list.buffers[6]) << "the pool-9 output";
            const auto* bytes = static_cast<const uint8_t*>(meta->PlaneAddress(0));
            const auto* header = reinterpret_cast<const sCIspMetaDataShared*>(bytes);
            const uint32_t n = kHostSectionCount;
            EXPECT_EQ(header->frameNumber, 77u);
            EXPECT_EQ(header->sectionCount, n);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t want = i == 0 ? 20 + 4 * n : i == 44 ? 20 + 4 * n + 760 : 0;
                EXPECT_EQ(header->sectionOffset[i], want) << i;
            }
            EXPECT_EQ(
                reinterpret_cast<const sCIspMetaDataSharedInput*>(bytes + 20 + 4 * n)->focalLength,
                12345);
            // The pair's depth fields land in the copy.
            const auto* block =
                reinterpret_cast<const sCIspMetaDataSharedDepth*>(bytes + 20 + 4 * n + 760);
            EXPECT_EQ(block->referenceOffset, -56);
            EXPECT_EQ(meta->Payload(0), 20 + 4 * n + 760 + sizeof(sCIspMetaDataSharedDepth));
        }
    }
}

// The wide camera's flag does the same for a wide/super-wide pair: the multi-pass wide frame's
// depth goes with the compact copy, which the pair's passes write into.
TEST_F(RearDepthTest, AMultiPassWideFramesOutOfBoundDepthGoesWithTheCompactCopy) {
    const size_t bytes[1] = {64 * 1024};
    outputs[9] = Pool("out9", bytes);
    for (size_t ch : {kWide, kTele, kSuperWide})
        ASSERT_EQ(pde->BindBufferPool(ch, 0, 9, outputs[9]), 0);
    pde->SetDevice(172);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
    ASSERT_EQ(pde->EnableOutOfBoundDepth(0, true), 0);
    engine->setPlane({4096, 10, 0});
    Send(kSuperWide, 9);
    Send(kWide, 9, true);
    ASSERT_EQ(engine->jobs(), 3u);
    const std::vector<kfxMsg> got = Take();
    ASSERT_EQ(got.size(), 1u);
    CBuffer* meta = got[0].body.list.buffers[0];
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta, got[0].body.list.buffers[6]) << "the pool-9 output";
    const auto* header = static_cast<const sCIspMetaDataShared*>(meta->PlaneAddress(0));
    const uint32_t depthAt = header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Depth)];
    EXPECT_EQ(depthAt, 20 + 4 * kHostSectionCount + 760);
    const auto* block = reinterpret_cast<const sCIspMetaDataSharedDepth*>(
        static_cast<const uint8_t*>(meta->PlaneAddress(0)) + depthAt);
    EXPECT_EQ(block->referenceOffset, pde->Driver()->GetShiftParams()->predOffsetX);
    for (double factor : block->disparity)
        EXPECT_TRUE(std::isfinite(factor));
    TakeRequests();
    Answer(9, 0);
}

// The dumps the host asks for (property 0x4013) reach its files under the pair's sync tag: the
// inputs as they arrive, the internal buffers after the first passes and the results when the
// pair ends; a result period (0x4014) of 3 dumps every third pair from the first.
TEST_F(RearDepthTest, TheRearDumpsReachTheHostsFiles) {
    HostFiles files;
    pde->SetDevice(172);
    ASSERT_EQ(pde->OutputConfig(kWide, {3, 640, 480, 0}), 0);
    engine->setPlane({4096, 10, 0});
    ASSERT_EQ(pde->PropertyWrite(kWide, 0x4013, 0x7FFF), 0);
    Send(kSuperWide, 0x21);
    Send(kWide, 0x21, true);
    ASSERT_EQ(engine->jobs(), 3u);
    const std::map<std::string, size_t> wsw = {
        {"PDE-SDOF-00000021-Wide.raw", 64 * 1024},
        {"PDE-SDOF-00000021-SuperWide.raw", 64 * 1024},
        {"PDE-SDOF-00000021-DR0.raw", 153600},
        {"PDE-SDOF-00000021-DR1.raw", 181632},
        {"PDE-SDOF-00000021-WSW_NORMDX.raw", 153600},
        {"PDE-SDOF-00000021-NormDX.raw", 64 * 1024},
        {"PDE-SDOF-00000021-GMC.raw", 64 + 10 * 8},
        {"PDE-SDOF-00000021-PCECalib.raw", sizeof(sCIspCmdChKestrelCalibration)},
        {"PDE-SDOF-00000021-ShiftParams.raw", 28},
        {"PDE-SDOF-00000021-GMS.txt", 0},
    };
    for (const auto& [name, bytes] : wsw) {
        ASSERT_EQ(files.written.count(name), 1u) << name;
        if (bytes)
            EXPECT_EQ(files.written[name].size(), bytes) << name;
    }
    EXPECT_EQ(std::memcmp(files.written["PDE-SDOF-00000021-PCECalib.raw"].data(), pde->RearRecord(),
                          sizeof(sCIspCmdChKestrelCalibration)),
              0);
    Take();
    TakeRequests();
    Answer(0x21, 0);

    // A tele/wide pair with its times and the correction in force.
    files.written.clear();
    ASSERT_EQ(pde->PropertyWrite(kWide, 0x4013, 0x66), 0);  // tele, meta, DX and DY
    ASSERT_EQ(pde->PropertyWrite(kWide, 0x4014, 3), 0);
    ASSERT_EQ(pde->PropertyWrite(kWide, 0x401A, 1), 0);
    for (uint32_t tag = 0x30; tag < 0x37; ++tag) {
        Send(kTele, tag);
        Send(kWide, tag);
        Take();
    }
    // The finished-pair counter runs from 1 here: pairs 3 and 6 are tags 0x32 and 0x35.
    for (uint32_t tag = 0x30; tag < 0x37; ++tag) {
        char name[40];
        std::snprintf(name, sizeof name, "PDE-SDOF-%08x-DX.raw", tag);
        EXPECT_EQ(files.written.count(name), tag == 0x32 || tag == 0x35 ? 1u : 0u) << name;
        std::snprintf(name, sizeof name, "PDE-SDOF-%08x-Tele.raw", tag);
        EXPECT_EQ(files.written.count(name), 1u) << "the input period is 1: " << name;
        std::snprintf(name, sizeof name, "PDE-SDOF-%08x-Wide.raw", tag);
        EXPECT_EQ(files.written.count(name), 0u) << name;
    }
    const std::vector<uint8_t>& text = files.written["PDE-SDOF-00000030-Meta.txt"];
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "TS=0,0 CID=0 PPX=0.000000 PPY=0.000000 EFL=1.000000 CROP=1,2,640,480 FOCUS=0,0, "
              "SyncTagWide=48, SyncTagTele=48\n");
}

}  // namespace
