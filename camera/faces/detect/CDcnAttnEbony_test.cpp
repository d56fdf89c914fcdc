// The attention filter on channel 3 with the ISP model's vision pipe and the accelerator's model
// behind the client: a frame without a face runs the camera-occlusion network, a frame with one
// the attention pair, and every frame reaches its attention section and the exposure filter's
// pipe with every context and buffer back.

#include "camera/faces/detect/CDcnAttnEbony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/isp/EngineBench.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

constexpr size_t kCh = CDcnAttnEbony::kChannel;
constexpr size_t kFrames = 6;
constexpr uint32_t kImageBytes = 216 * 2 * 256;
constexpr uint32_t kFacesAt = sizeof(sCIspMetaDataShared);
constexpr uint32_t kAttnAt = kFacesAt + sizeof(sCIspMetaDataSharedFDDCN);
constexpr uint32_t kDepthAt = kAttnAt + sizeof(sCIspMetaDataSharedAttention);
constexpr uint32_t kHostBytes = kDepthAt + sizeof(sCIspMetaDataSharedDepth);
constexpr uint32_t kChipWithOcclusion = 167;  // platform 5
constexpr uint32_t kChipWithout = 172;        // platform 2

class AttentionFilterTest : public isp::testing::EngineBench {};

// The filter, its pipes and pools and the client with the accelerator's model. The host's shared
// blocks lie in the bench's RAM, where the vision pipe reaches them.
struct Rig {
    Rig(isp::testing::IspBench& bench, uint32_t chip) {
        rig = std::make_unique<nxr_testing::ClientRig>();
        delete rig->host;
        rig->host = new kfx::testing::SharedMemoryHost([this, &bench](uint32_t length) {
            void* block = bench.TestMemory(length);
            std::memset(block, 0, length);
            rig->given.push_back(block);
            return block;
        });
        ad = new CDcnAttnEbony("FDDcnADDcn", nullptr, 30, 0, 6);
        ad->PlatformSet(chip);
        in = new CPipe("FD2AD", nullptr, 8);
        depth = new CPipe("depth", nullptr, 8);
        ae = new CPipe("AD2AE", nullptr, 16);
        EXPECT_EQ(ad->BindInput(kCh, 0, 0, in), 0);
        EXPECT_EQ(ad->BindInput(kCh, 0, 1, depth), 0);
        EXPECT_EQ(ad->BindOutput(kCh, 0, 1, ae), 0);
        ae->AttachFilter(ae);  // the exposure filter's place: the test takes the buffers
        const size_t imageSizes[1] = {kImageBytes}, metaSizes[1] = {sizeof(sMetaData)},
                     hostSizes[1] = {kHostBytes}, align[1] = {64}, strides[1] = {0};
        const size_t imagePool = CBufferPoolStatic::PoolSizeGet(2 * kFrames, 1, imageSizes, align);
        images = new CBufferPoolStatic("img", nullptr, bench.TestMemory(imagePool), imagePool,
                                       2 * kFrames, 1, imageSizes, align, strides);
        metas = new CBufferPoolStatic("meta", nullptr, kFrames, 1, metaSizes, align, strides);
        hosts = new CBufferPoolStatic("host", nullptr, kFrames, 1, hostSizes, align, strides);
        EXPECT_EQ(ad->Start(), 0);
        EXPECT_EQ(ad->ChannelStart(kCh), 0);
    }
    ~Rig() {
        ad->ChannelStop(kCh, -1);
        Drain();
        rig->given.clear();  // the bench's RAM, not the heap's
        rig.reset();
        delete ad;
        delete in;
        delete depth;
        delete ae;
        EXPECT_EQ(images->BufferInPoolGet(), 2 * kFrames) << "every image came back";
        EXPECT_EQ(metas->BufferInPoolGet(), kFrames);
        EXPECT_EQ(hosts->BufferInPoolGet(), kFrames);
        delete images;
        delete metas;
        delete hosts;
    }
    struct Frame {
        uint32_t number = 1;
        bool face = false;  // the face section holds one face
        bool nullImage = false;
        size_t input = 0;
        uint16_t depthPasses = 1;
        float faceSide = 400;
    };
    void Send(const Frame& f) {
        CBuffer* b[4] = {images->Get(0), metas->Get(0), hosts->Get(0),
                         f.nullImage ? nullptr : images->Get(0)};
        auto* meta = static_cast<sMetaData*>(b[1]->PlaneAddress(0));
        std::memset(meta, 0, sizeof *meta);
        meta->frameNumber = f.number;
        meta->faceId.biometricId = 255;
        auto* host = static_cast<uint8_t*>(b[2]->PlaneAddress(0));
        std::memset(host, 0, kHostBytes);
        auto* h = reinterpret_cast<sCIspMetaDataShared*>(host);
        h->frameNumber = f.number;
        h->sectionCount = kHostSectionCount;
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Faces)] = kFacesAt;
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Attention)] = kAttnAt;
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Depth)] = kDepthAt;
        // Marks that the filter must clear.
        Attn(host).occlusionScore = -5.0f;
        auto& faces = *reinterpret_cast<sCIspMetaDataSharedFDDCN*>(host + kFacesAt);
        faces.head.header = kFDSectionWritten | 16;
        faces.mode = kFDModeProcessed;
        if (f.face) {
            faces.faceCount = 1;
            faces.faces[0] = {kFDFaceValid | 1u << kFDFaceOrientationShift,
                              0,
                              0,
                              0,
                              400,
                              300,
                              400,
                              f.faceSide,
                              f.faceSide,
                              0.99f,
                              0};
        }
        auto& d = *reinterpret_cast<sCIspMetaDataSharedDepth*>(host + kDepthAt);
        d.written = 1;
        d.probingPassed = f.depthPasses;
        if (b[3]) {
            std::memset(b[3]->PlaneAddress(0), 0x11, kImageBytes);
            b[3]->PayloadSet(0, kImageBytes);
        }
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        m.body.list.count = 4;
        for (size_t i = 0; i < 4; i++)
            m.body.list.buffers[i] = b[i];
        ASSERT_EQ((f.input == 0 ? in : depth)->Post(&m, 0), 0);
        for (CBuffer* x : b)
            if (x)
                x->Release();
        host_ = host;
    }
    static sCIspMetaDataSharedAttention& Attn(uint8_t* host) {
        return *reinterpret_cast<sCIspMetaDataSharedAttention*>(host + kAttnAt);
    }
    // The attention sections of the frames handed to the exposure filter, copied.
    std::vector<sCIspMetaDataSharedAttention> Drain() {
        std::vector<sCIspMetaDataSharedAttention> got;
        kfxMsg m{};
        while (ae->Pend(&m, 0) == 0) {
            EXPECT_EQ(m.BufferSlots(), 1u);
            got.push_back(Attn(static_cast<uint8_t*>(m.body.list.buffers[0]->PlaneAddress(0))));
            m.body.list.buffers[0]->Release();
        }
        return got;
    }
    sim::neural::ProgramServerModel& Model() { return rig->peer->model; }

    std::unique_ptr<nxr_testing::ClientRig> rig;
    CDcnAttnEbony* ad = nullptr;
    CPipe *in = nullptr, *depth = nullptr, *ae = nullptr;
    CBufferPoolStatic *images = nullptr, *metas = nullptr, *hosts = nullptr;
    uint8_t* host_ = nullptr;
};

// Show: on a platform with the occlusion network, a covered camera with no face in view runs
// program 8, whose all +127 output says obstructed: the section reports it with feedback 64.
TEST_F(AttentionFilterTest, ACoveredCameraWithoutAFaceIsReportedObstructed) {
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Model().Script(CDcnAttnEbony::kOcclusionProgram, std::vector<uint8_t>(1, 127));
    r.Send({.number = 4});
    Sleep(50);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    const sCIspMetaDataSharedAttention& s = got[0];
    EXPECT_NE(s.header & kAttentionObstructed, 0u);
    EXPECT_NE(s.header & kAttentionWritten, 0u);
    EXPECT_EQ(s.header & 0xFFFF, kAttentionSectionVersion);
    EXPECT_EQ(s.engagementStatus, uint32_t{kEngagementNoFace | kEngagementCameraObstructed});
    EXPECT_EQ(s.feedbackCode, 64u);
    EXPECT_EQ(s.occlusionScore, 1.0f);
    const uint64_t status = s.frameStatus;
    EXPECT_EQ(status,
              uint64_t{CDcnAttnEbony::ctxValid | CDcnAttnEbony::odValid | CDcnAttnEbony::noFace});
    const uint64_t arrival = s.arrivalTime, done = s.doneTime;
    EXPECT_NE(arrival, 0u);
    EXPECT_GE(done, arrival);
    EXPECT_EQ(r.Model().counts().calls, 1u);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
    EXPECT_TRUE(r.ad->NetInitialised());
}

// Where each frame goes by platform, face and forced occlusion, and what reaches the section.
TEST_F(AttentionFilterTest, FramesAreRoutedByPlatformAndFace) {
    struct Case {
        const char* what;
        uint32_t chip;
        bool face, forceOd;
        uint32_t calls;
        uint64_t status;
        uint32_t processed;
        bool refuse = false;
    };
    using F = CDcnAttnEbony;
    const Case cases[] = {
        {"no face, no occlusion network", kChipWithout, false, false, 0,
         F::ctxValid | F::adPreFailed | F::noFace, 0},
        {"no face, occlusion forced", kChipWithout, false, true, 1,
         F::ctxValid | F::odValid | F::noFace, 0},
        {"a face: the attention pair", kChipWithout, true, false, 2, F::ctxValid | F::attnValid, 1},
        {"a face on an occlusion platform", kChipWithOcclusion, true, false, 2,
         F::ctxValid | F::attnValid, 1},
        {"a refused occlusion call", kChipWithOcclusion, false, false, 1,
         F::ctxValid | F::odPostFailed | F::noFace, 0, true},
        {"a refused attention call", kChipWithout, true, false, 2, F::ctxValid | F::adPostFailed, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(*this, c.chip);
        ASSERT_EQ(r.rig->Set(), 0);
        if (c.forceOd)
            ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1912, 1), 0);
        r.Model().Refuse(c.refuse);
        r.Send({.number = 2, .face = c.face});
        Sleep(50);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u);
        const uint64_t status = got[0].frameStatus;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(got[0].attentionProcessed, c.processed);
        EXPECT_NE(got[0].header & kAttentionWritten, 0u);
        EXPECT_NE(got[0].occlusionScore, -5.0f) << "the section was cleared";
        EXPECT_EQ(r.Model().counts().calls, c.calls);
        EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
    }
}

// A face whose crop cannot be made gets its engagement from the face alone: no network looked
// at it, so it is neither attentive nor engaged.
TEST_F(AttentionFilterTest, AFaceWhoseCropFailsIsNotEngaged) {
    Rig r(*this, kChipWithout);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 3, .face = true, .faceSide = 0});
    Sleep(50);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    const uint64_t status = got[0].frameStatus;
    EXPECT_NE(status & CDcnAttnEbony::adPreFailed, 0u);
    EXPECT_EQ(got[0].header & kAttentionEngaged, 0u);
    EXPECT_EQ(got[0].flags & 1u, 0u) << "not attentive";
    EXPECT_EQ(r.Model().counts().calls, 0u);
}

// Bad buffer sets and depth frames take no context and their buffers come back; a depth frame
// whose probing did not pass marks the section, and the next infrared frame names it.
TEST_F(AttentionFilterTest, InvalidSetsAndDepthFramesTakeNoContext) {
    kfx::testing::LoggedLines logged;
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 5, .nullImage = true});
    Sleep(20);
    EXPECT_NE(logged.Text().find("AD frSkip: invalid input buffers"), std::string::npos)
        << logged.Text();
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_EQ(r.Model().counts().calls, 0u);

    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1911, 1), 0);
    r.Send({.number = 6, .input = 1, .depthPasses = 0});
    Sleep(20);
    EXPECT_TRUE(r.Drain().empty()) << "a depth frame goes no further";
    const sCIspMetaDataSharedAttention& d = Rig::Attn(r.host_);
    EXPECT_EQ(d.header & ((1u << 16) | (1u << 20)), (1u << 16) | (1u << 20));
    EXPECT_EQ(d.feedbackCode, 256u);
    EXPECT_EQ(d.depthFrame, 6u);
    EXPECT_EQ(r.Model().counts().calls, 0u);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);

    r.Send({.number = 7});
    Sleep(50);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].depthFrame, 6u);
}

// With the accelerator stalled the four contexts fill up: the fifth frame still reaches its
// section, marked without a context, and the channel's stop frees the four.
TEST_F(AttentionFilterTest, FramesBeyondTheContextsStillReachTheirSection) {
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 1});
    Sleep(50);
    ASSERT_EQ(r.Drain().size(), 1u) << "the networks are up";
    r.Model().Stall(true);
    for (uint32_t n = 2; n <= 6; n++) {
        r.Send({.number = n});
        Sleep(20);
    }
    EXPECT_EQ(r.ad->ContextsOutstanding(), 4);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    const uint64_t status = got[0].frameStatus;
    EXPECT_EQ(status & (CDcnAttnEbony::noContext | CDcnAttnEbony::ctxValid),
              uint64_t{CDcnAttnEbony::noContext});
    r.ad->ChannelStop(kCh, -1);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
}

// An accelerator that stops answering while every context waits on it, and no further frame
// comes (the frames hold the host's buffers): the calls expire on the filter's own time, each
// frame reaches its section marked failed, every context comes back, and once the accelerator
// answers again the next frame gets its network's result.
TEST_F(AttentionFilterTest, FramesWhoseCallsNeverComeBackEndAndGiveTheirContextsBack) {
    struct Case {
        const char* what;
        uint32_t chip;
        bool face;
        uint64_t failed, valid;
    };
    const Case cases[] = {
        {"the occlusion network", kChipWithOcclusion, false, CDcnAttnEbony::odPostFailed,
         CDcnAttnEbony::odValid},
        {"the attention pair", kChipWithout, true, CDcnAttnEbony::adPostFailed,
         CDcnAttnEbony::attnValid},
    };
    for (const Case& c : cases) {
        Rig r(*this, c.chip);
        ASSERT_EQ(r.rig->Set(), 0);
        r.Send({.number = 1, .face = c.face});
        Sleep(50);
        ASSERT_EQ(r.Drain().size(), 1u) << c.what << ": the networks are up";
        r.Model().Stall(true);
        for (uint32_t n = 2; n <= 5; n++) {
            r.Send({.number = n, .face = c.face});
            Sleep(10);
        }
        EXPECT_EQ(r.ad->ContextsOutstanding(), 4) << c.what;
        EXPECT_TRUE(r.Drain().empty()) << c.what;
        Sleep(CDcnAttnEbony::kCallExpiryMs + 100);
        EXPECT_EQ(r.ad->ContextsOutstanding(), 0) << c.what;
        const auto ended = r.Drain();
        ASSERT_EQ(ended.size(), 4u) << c.what;
        for (const sCIspMetaDataSharedAttention& s : ended) {
            const uint64_t status = s.frameStatus;
            EXPECT_EQ(status & (c.failed | c.valid | CDcnAttnEbony::ctxValid),
                      c.failed | CDcnAttnEbony::ctxValid)
                << c.what;
        }
        r.Model().Stall(false);
        r.Send({.number = 6, .face = c.face});
        Sleep(50);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << c.what;
        const uint64_t status = got[0].frameStatus;
        EXPECT_EQ(status & (c.failed | c.valid), c.valid) << c.what;
        EXPECT_EQ(r.ad->ContextsOutstanding(), 0) << c.what;
    }
}

// A slow accelerator answers a frame's attention call after the frame went on: until then the
// call's buffers are the accelerator's, so no later frame's call is given them, and the late
// answer only frees its context.
TEST_F(AttentionFilterTest, AnOverdueCallKeepsItsBuffersUntilItsLateAnswer) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    Rig r(*this, kChipWithout);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 1, .face = true});
    Sleep(50);
    ASSERT_EQ(r.Drain().size(), 1u) << "the networks are up";
    std::vector<const uint8_t*> outputs;  // each attention call's output, as carried out
    r.Model().Computes(CDcnAttnEbony::kAttentionProgram, [&outputs](const auto&, const auto& out) {
        ASSERT_FALSE(out.empty());
        outputs.push_back(out[0].data());
    });
    r.rig->peer->Slow(CDcnAttnEbony::kAttentionProgram, {600});
    r.Send({.number = 2, .face = true});
    Sleep(CDcnAttnEbony::kCallExpiryMs + 50);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u) << "the overdue frame goes on";
    EXPECT_NE(got[0].frameStatus & CDcnAttnEbony::adPostFailed, 0u);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
    EXPECT_EQ(r.ad->CallsHeld(), 1u);
    // More frames than contexts go through while the call is out: the contexts go round, and
    // none of them is given the held call's buffers.
    const uint32_t rounds = CDcnProcEbony::kContexts + 1;
    for (uint32_t n = 3; n < 3 + rounds; n++) {
        r.Send({.number = n, .face = true});
        Sleep(30);
        got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0].frameStatus & CDcnAttnEbony::adPostFailed, 0u) << n;
    }
    ASSERT_EQ(r.rig->peer->Held(), 1u) << "the call of frame 2 is still with the accelerator";
    ASSERT_EQ(outputs.size(), rounds);
    Sleep(500);
    ASSERT_EQ(outputs.size(), rounds + 1);
    const uint8_t* late = outputs.back();
    for (uint32_t i = 0; i < rounds; i++)
        EXPECT_NE(outputs[i], late) << "frame " << 3 + i << " was given the held call's output";
    EXPECT_EQ(r.ad->CallsHeld(), 0u) << "the late answer frees its context";
    EXPECT_TRUE(r.Drain().empty()) << "the late answer is not taken as a frame's";
    EXPECT_NE(logged.Text().find("AD: late answer of fr 2 dropped"), std::string::npos);
    // Every context serves frames again, the freed one included.
    for (uint32_t n = 3 + rounds; n < 3 + 2 * rounds; n++) {
        r.Send({.number = n, .face = true});
        Sleep(30);
        ASSERT_EQ(r.Drain().size(), 1u) << n;
    }
    EXPECT_EQ(outputs.size(), 2 * rounds + 1);
    EXPECT_NE(std::find(outputs.begin() + rounds + 1, outputs.end(), late), outputs.end());
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
}

// Every context waits on calls that the accelerator still carries out: the next frame takes the
// longest unanswered back, and when those calls are carried out at last they write into buffers
// that no frame since was given. With every spare set of buffers still out as well, the set of
// the calls out longest is given up: frames keep their networks when calls are lost.
TEST_F(AttentionFilterTest, ATakenBackContextsLateCallsWriteIntoNoLaterFramesBuffers) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    Rig r(*this, kChipWithout);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 1, .face = true});
    Sleep(50);
    ASSERT_EQ(r.Drain().size(), 1u) << "the networks are up";
    std::vector<const uint8_t*> outputs;  // each attention call's output, as carried out
    r.Model().Computes(CDcnAttnEbony::kAttentionProgram, [&outputs](const auto&, const auto& out) {
        ASSERT_FALSE(out.empty());
        outputs.push_back(out[0].data());
    });
    constexpr uint64_t kLate = 1200;
    const uint32_t contexts = CDcnProcEbony::kContexts;
    const auto holdEveryContext = [&](uint32_t first) {
        r.rig->peer->Slow(CDcnAttnEbony::kAttentionProgram, std::vector<uint64_t>(contexts, kLate));
        for (uint32_t n = first; n < first + contexts; n++) {
            r.Send({.number = n, .face = true});
            Sleep(10);
        }
        Sleep(CDcnAttnEbony::kCallExpiryMs + 100);
        EXPECT_EQ(r.Drain().size(), contexts) << "the overdue frames go on";
    };
    holdEveryContext(2);
    ASSERT_EQ(r.ad->CallsHeld(), contexts);
    ASSERT_TRUE(outputs.empty());
    for (uint32_t n = 6; n < 6 + contexts; n++) {
        r.Send({.number = n, .face = true});
        Sleep(30);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0].frameStatus & (CDcnAttnEbony::adPostFailed | CDcnAttnEbony::noContext), 0u)
            << n;
    }
    EXPECT_NE(logged.Text().find("taken back, the calls of fr 2 never answered"),
              std::string::npos);
    const std::vector<const uint8_t*> given = outputs;
    ASSERT_EQ(given.size(), contexts);
    Sleep(kLate + 200);
    ASSERT_EQ(r.rig->peer->Held(), 0u);
    ASSERT_EQ(outputs.size(), 2 * contexts) << "the late calls were carried out";
    for (size_t i = contexts; i < outputs.size(); i++)
        EXPECT_EQ(std::find(given.begin(), given.end(), outputs[i]), given.end())
            << "a late call wrote into the buffers of a frame after the take-back";
    EXPECT_EQ(r.ad->CallsHeld(), 0u) << "the late answers free what they held";
    EXPECT_NE(logged.Text().find("AD: late answer of fr 2 dropped"), std::string::npos);
    EXPECT_TRUE(r.Drain().empty()) << "the late answers are not taken as frames'";

    // Four frames take the four spare sets while the first four calls are still out; once
    // those frames are overdue too, the next take-back gives up the set of frame 10's calls.
    holdEveryContext(10);
    r.rig->peer->Slow(CDcnAttnEbony::kAttentionProgram, std::vector<uint64_t>(contexts, kLate));
    for (uint32_t n = 14; n < 14 + contexts; n++) {
        r.Send({.number = n, .face = true});
        Sleep(10);
    }
    Sleep(CDcnAttnEbony::kCallExpiryMs + 100);
    EXPECT_EQ(r.Drain().size(), contexts);
    ASSERT_EQ(r.ad->CallsHeld(), 2 * contexts);
    const size_t carried = outputs.size();
    r.Send({.number = 18, .face = true});
    Sleep(30);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frameStatus & (CDcnAttnEbony::adPostFailed | CDcnAttnEbony::noContext), 0u);
    EXPECT_EQ(outputs.size(), carried + 1) << "the frame runs its networks";
    EXPECT_NE(logged.Text().find("AD: buffers of fr 10 given up, its calls never answered"),
              std::string::npos);
    EXPECT_EQ(r.ad->CallsHeld(), 2 * contexts - 1);
    // Once every call is answered, the frames run their networks again.
    Sleep(kLate + 200);
    EXPECT_EQ(r.ad->CallsHeld(), 0u);
    for (uint32_t n = 19; n < 19 + 2 * contexts; n++) {
        r.Send({.number = n, .face = true});
        Sleep(30);
        got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0].frameStatus & CDcnAttnEbony::adPostFailed, 0u) << n;
    }
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
}

// A reply that names a context by its index but carries an earlier frame's tag (a call answered
// after its frame was given up) leaves the frame the context holds now waiting; its own reply
// ends it.
TEST_F(AttentionFilterTest, ALateReplyDoesNotEndTheFrameThatHoldsItsContext) {
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 1});
    Sleep(50);
    ASSERT_EQ(r.Drain().size(), 1u) << "the networks are up";
    r.Model().Stall(true);
    r.Send({.number = 2});
    Sleep(20);
    ASSERT_EQ(r.ad->ContextsOutstanding(), 1);
    const auto reply = [&](uint32_t tag) {
        for (uint32_t index = 0; index < CDcnProcEbony::kContexts; index++) {
            sNxrIpcProgramCallParam p{};
            p.subPacket.builtinProgramId = CDcnAttnEbony::kOcclusionProgram;
            p.subPacket.cookie = tag | index << 16;
            CDcnProcEbony::NetProcDone(&p, sizeof p, r.ad);
        }
        Sleep(20);
    };
    reply(1);
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_EQ(r.ad->ContextsOutstanding(), 1);
    reply(2);
    EXPECT_EQ(r.Drain().size(), 1u);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
}

// The link goes down with frames waiting for the accelerator: they still reach the exposure
// filter, their sections cleared and holding no result, their contexts come back, and once the link
// is up again the next frame runs its network. Down and up again per frame leaves nothing taken.
TEST_F(AttentionFilterTest, FramesInFlightWhenTheLinkGoesDownEndAndTheNextFramesRun) {
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 1});
    Sleep(50);
    ASSERT_EQ(r.Drain().size(), 1u) << "the networks are up";
    r.Model().Stall(true);
    r.Send({.number = 2});
    r.Send({.number = 3});
    Sleep(30);
    ASSERT_EQ(r.ad->ContextsOutstanding(), 2);
    ASSERT_EQ(r.rig->client->IpcEndpointUnset(0), 0);
    Sleep(30);
    EXPECT_FALSE(r.ad->NetInitialised());
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& s : got) {
        EXPECT_EQ(s.header & kAttentionWritten, 0u) << "no result";
        EXPECT_NE(s.occlusionScore, -5.0f) << "the section was cleared";
    }
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);

    r.Model().Stall(false);
    for (uint32_t n = 4; n < 10; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(r.rig->Set(), 0);
        r.Send({.number = n});
        Sleep(30);
        got = r.Drain();
        ASSERT_EQ(got.size(), 1u);
        const uint64_t status = got[0].frameStatus;
        EXPECT_NE(status & CDcnAttnEbony::odValid, 0u);
        EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
        r.Model().Stall(n % 2 == 0);
        r.Send({.number = n + 100});
        ASSERT_EQ(r.rig->client->IpcEndpointUnset(0), 0);
        Sleep(30);
        r.Model().Stall(false);
        EXPECT_EQ(r.Drain().size(), 1u);
        EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
    }
}

// The host takes the link down while the filter waits for a program's description from an
// accelerator that answers nothing: the link-down does not wait for the set-up, the frame is passed
// on without the networks, and the first frame after the link is set again sets them up.
TEST_F(AttentionFilterTest, TheLinkGoesDownWhileTheNetworksAreSetUp) {
    Rig r(*this, kChipWithOcclusion);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Model().Stall(true);
    r.Send({.number = 1});
    Sleep(20);
    ASSERT_EQ(r.Model().counts().descriptions, 1u) << "the set-up waits for its reply";
    nxr_testing::OtherTask unset("UNSET",
                                 [&r] { EXPECT_EQ(r.rig->client->IpcEndpointUnset(0), 0); });
    unset.Within(2000, "the link-down and the networks' set-up wait on each other");
    Sleep(1000);
    EXPECT_FALSE(r.ad->NetInitialised());
    r.Model().Stall(false);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send({.number = 2});
    Sleep(50);
    EXPECT_TRUE(r.ad->NetInitialised());
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].frameStatus & CDcnAttnEbony::odValid, 0u);
    EXPECT_EQ(r.ad->ContextsOutstanding(), 0);
}

// The property writes' settings, and the channels that may write them.
TEST_F(AttentionFilterTest, PropertiesSetTheFiltersModes) {
    kfx::testing::LoggedLines logged;
    Rig r(*this, kChipWithout);
    const CDcnAttnEbony::ControlBlock& cb = r.ad->Control();
    EXPECT_EQ(cb.noPassThrough, 1);
    EXPECT_EQ(cb.skipWhenLatched, 1);
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1909, 0), 0);
    EXPECT_EQ(cb.skipAttentionNets, 1);
    ASSERT_EQ(r.ad->PropertyWrite(0, 0x1909, 7), 0);
    EXPECT_EQ(cb.skipAttentionNets, 0) << "channel 0 is taken too";
    ASSERT_EQ(r.ad->PropertyWrite(1, 0x1909, 0), 0);
    EXPECT_EQ(cb.skipAttentionNets, 0);
    EXPECT_NE(logged.Text().find("DCN Propertywrite only for ch. 3"), std::string::npos);
    struct Level {
        uint32_t value;
        int level;
    };
    for (const Level& l : {Level{1, 30}, Level{3, 40}, Level{3 | 1u << 10, 20}}) {
        ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x18B1, l.value), 0);
        EXPECT_EQ(r.ad->DbgLevelGet(), l.level) << l.value;
    }
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x18B0, 1u | 1u << 3 | 1u << 8), 0);
    EXPECT_EQ(cb.singleFrameMode, 1);
    EXPECT_EQ(cb.skipAttentionNets, 1);
    EXPECT_EQ(cb.forceUsability, 1);
    EXPECT_EQ(cb.bypassNxr, 0);
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x190C, 3), 0);
    EXPECT_EQ(cb.flowType, 3u);
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1913, 0), 0);
    EXPECT_EQ(cb.disablePdp, 1);
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1913, 1), 0);
    EXPECT_EQ(cb.disablePdp, 0);
}

// The vision pipe's self-test (property 0x1930) runs a 512 by 512 resize three times. The pipe's
// stage words surround the phase-pixel table's control and port: the resize is programmed and the
// table keeps every entry.
TEST_F(AttentionFilterTest, TheVisionPipesSelfTestProgramsTheResizeAndLeavesThePhasePixelTable) {
    constexpr uint32_t kTable = 136;
    Rig r(*this, kChipWithout);
    const sIspTableInfo& table = kIspTables[kTable];
    ASSERT_EQ(table.controlPort, 0x7C048u);
    for (unsigned b = 0; b < 2; b++) {
        for (uint32_t e = 0; e < table.entries; e++) {
            isp->bank(b).SetTableEntry(kTable, 0, e, 0xA000'0000u | b << 16 | e);
        }
    }
    const size_t before = isp->jobs().size();
    ASSERT_EQ(r.ad->PropertyWrite(kCh, 0x1930, 0), 0);
    ASSERT_EQ(isp->jobs().size(), before + 3) << "three rounds, each one resize";
    for (size_t j = before; j < isp->jobs().size(); j++) {
        const auto& job = isp->jobs()[j];
        EXPECT_EQ(job.source, 17u);
        auto& bank = isp->bank(job.bank);
        EXPECT_EQ(bank.Get(0x7C034), 512u | 512u << 16) << "the input size";
        EXPECT_EQ(bank.Get(0x7C034 + 4 * 4), 512u) << "the output width";
        EXPECT_EQ(bank.Get(0x7C034 + 4 * 7), 512u) << "the output height";
    }
    for (unsigned b = 0; b < 2; b++) {
        for (uint32_t e = 0; e < table.entries; e++) {
            ASSERT_EQ(isp->bank(b).TableEntry(kTable, 0, e), 0xA000'0000u | b << 16 | e)
                << "bank " << b << " entry " << e;
        }
    }
}

}  // namespace
