// The face-detection filter on channel 3 with the client and the program server's model: frames
// that ask for faces go through the network and come out with their face section written; the
// accelerator's failures and bad inputs give frames without faces, and no context is left taken.

#include "camera/faces/detect/CFDDcnProcEbony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/faces/detect/data/SyntheticAttentionVectors.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

constexpr size_t kCh = CFDDcnProcEbony::kChannel;
constexpr size_t kFrames = 4;
constexpr uint32_t kImagePitch = 216 * 2;
constexpr uint32_t kImageBytes = kImagePitch * 256;
constexpr uint32_t kFacesAt = sizeof(sCIspMetaDataShared);
constexpr uint32_t kCrcAt = kFacesAt + sizeof(sCIspMetaDataSharedFDDCN);
constexpr uint32_t kDepthAt = kCrcAt + sizeof(sCIspMetaDataSharedCRC);
constexpr uint32_t kHostBytes = kDepthAt + sizeof(sCIspMetaDataSharedDepth);

class FaceFilterTest : public kfx::testing::FrameworkTest {};

// The filter, its pipes and pools, and the client with the accelerator's model, made in the test
// body so that everything goes while tasks still run.
struct Rig {
    Rig() {
        rig = std::make_unique<nxr_testing::ClientRig>();
        fd = new CFDDcnProcEbony("FDDcn", nullptr, 30, 96, 6);
        fd->PlatformSet(172);
        in = new CPipe("in", nullptr, 8);
        depth = new CPipe("depth", nullptr, 8);
        out = new CPipe("FD2AD", nullptr, 16);
        EXPECT_EQ(fd->BindInput(kCh, 0, 0, in), 0);
        EXPECT_EQ(fd->BindInput(kCh, 0, 1, depth), 0);
        EXPECT_EQ(fd->BindOutput(kCh, 0, 0, out), 0);
        out->AttachFilter(out);  // the attention filter's place: the test takes the frames
        depthOut = new CPipe("FD2ADDepth", nullptr, 8);
        EXPECT_EQ(fd->BindOutput(kCh, 0, 1, depthOut), 0);
        depthOut->AttachFilter(depthOut);
        const size_t imageSizes[1] = {kImageBytes + 0x4000}, metaSizes[1] = {sizeof(sMetaData)},
                     hostSizes[1] = {kHostBytes}, align[1] = {64}, strides[1] = {0};
        images = new CBufferPoolStatic("img", nullptr, 2 * kFrames, 1, imageSizes, align, strides);
        metas = new CBufferPoolStatic("meta", nullptr, kFrames, 1, metaSizes, align, strides);
        hosts = new CBufferPoolStatic("host", nullptr, kFrames, 1, hostSizes, align, strides);
        EXPECT_EQ(fd->Start(), 0);
        EXPECT_EQ(fd->ChannelStart(kCh), 0);
    }
    ~Rig() {
        fd->ChannelStop(kCh, -1);
        Drain();
        DrainDepth();
        for (CBuffer* b : kept)
            b->Release();
        // The endpoint goes down first, as the filter's down call-back expects it alive.
        rig.reset();
        delete fd;
        delete in;
        delete depth;
        delete out;
        delete depthOut;
        EXPECT_EQ(images->BufferInPoolGet(), 2 * kFrames) << "every image came back";
        EXPECT_EQ(metas->BufferInPoolGet(), kFrames);
        EXPECT_EQ(hosts->BufferInPoolGet(), kFrames);
        delete images;
        delete metas;
        delete hosts;
    }
    // A frame on input 0 (or 1) with the face and check-value sections (or none).
    void Send(uint32_t frame, bool withFaces = true, uint32_t imageBytes = kImageBytes,
              uint32_t projector = 0, size_t input = 0) {
        CBuffer* b[4] = {images->Get(0), metas->Get(0), hosts->Get(0), images->Get(0)};
        for (CBuffer* x : b)
            ASSERT_NE(x, nullptr);
        auto* meta = static_cast<sMetaData*>(b[1]->PlaneAddress(0));
        std::memset(meta, 0, sizeof *meta);
        meta->frameNumber = frame;
        meta->projectorSubMode = projector;
        meta->strobeMode = strobe;
        auto* host = static_cast<uint8_t*>(b[2]->PlaneAddress(0));
        std::memset(host, 0, kHostBytes);
        auto* h = reinterpret_cast<sCIspMetaDataShared*>(host);
        h->frameNumber = frame;
        h->sectionCount = kHostSectionCount;
        if (withFaces) {
            h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Faces)] = kFacesAt;
            h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::CRC)] = kCrcAt;
        }
        if (withFaces && staleFace) {
            auto* s = reinterpret_cast<sCIspMetaDataSharedFDDCN*>(host + kFacesAt);
            s->head.header = 16 | kFDSectionWritten;
            s->mode = kFDModeProcessed;
            s->faceCount = 1;
            s->head.qualifyingFaceCount = 1;
            s->faces[0].flags = kFDFaceValid;
            s->faces[0].x = s->faces[0].y = s->faces[0].w = s->faces[0].h = 100;
        }
        if (staleFace) {
            b[2]->Retain();
            kept.push_back(b[2]);
        }
        if (depthPass >= 0) {
            h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Depth)] = kDepthAt;
            auto* d = reinterpret_cast<sCIspMetaDataSharedDepth*>(host + kDepthAt);
            d->written = 1;
            d->probingPassed = static_cast<uint16_t>(depthPass);
        }
        // An image of mid-grey with one bright row.
        auto* px = static_cast<uint16_t*>(b[3]->PlaneAddress(0));
        for (uint32_t i = 0; i < kImageBytes / 2; i++)
            px[i] = i / 216 == 10 ? 9000 : 1600;
        b[3]->PayloadSet(0, imageBytes);
        kfxMsg m{};
        m.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        m.body.list.count = 4;
        for (size_t i = 0; i < 4; i++)
            m.body.list.buffers[i] = b[i];
        ASSERT_EQ((input == 0 ? in : depth)->Post(&m, 0), 0);
        for (CBuffer* x : b)
            x->Release();
    }
    // The frames handed on: their face sections, copied, and the buffers back to their pools.
    std::vector<sCIspMetaDataSharedFDDCN> Drain() {
        std::vector<sCIspMetaDataSharedFDDCN> got;
        kfxMsg m{};
        while (out->Pend(&m, 0) == 0) {
            const auto* host = static_cast<const uint8_t*>(m.body.list.buffers[2]->PlaneAddress(0));
            sCIspMetaDataSharedFDDCN s{};
            std::memcpy(&s, host + kFacesAt, sizeof s);
            got.push_back(s);
            for (size_t i = 0; i < m.BufferSlots(); i++)
                m.body.list.buffers[i]->Release();
        }
        return got;
    }
    // The frames handed on as depth frames, their buffers back to their pools.
    size_t DrainDepth() {
        size_t n = 0;
        kfxMsg m{};
        for (; depthOut->Pend(&m, 0) == 0; n++)
            for (size_t i = 0; i < m.BufferSlots(); i++)
                m.body.list.buffers[i]->Release();
        return n;
    }
    // The face section of the `kept` block sent `i`-th, as the filter left it.
    sCIspMetaDataSharedFDDCN Kept(size_t i) const {
        sCIspMetaDataSharedFDDCN s{};
        std::memcpy(&s, static_cast<const uint8_t*>(kept.at(i)->PlaneAddress(0)) + kFacesAt,
                    sizeof s);
        return s;
    }
    // With `staleFace`, a frame's face section goes out holding an older frame's face, written,
    // as a recycled block would, and its block is kept to look at once the filter let it go.
    bool staleFace = false;
    std::vector<CBuffer*> kept;
    // The depth section of the frames sent: absent below 0, else written with this pass count.
    int depthPass = -1;
    eStrobeMode strobe = eStrobeMode::Flash;
    std::unique_ptr<nxr_testing::ClientRig> rig;
    CFDDcnProcEbony* fd = nullptr;
    CPipe* in = nullptr;
    CPipe* depth = nullptr;
    CPipe* out = nullptr;
    CPipe* depthOut = nullptr;
    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
};

// With the accelerator's endpoint set, face identification started and the fixed face switched
// on, a frame's face section holds that one face, processed.
TEST_F(FaceFilterTest, AFrameOfFaceIdentificationCarriesTheFixedFace) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    EXPECT_EQ(r.fd->showFrameLogs(false), -1) << "no frame since the channel started";
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    r.Send(7);
    Sleep(20);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    const sCIspMetaDataSharedFDDCN& s = got[0];
    EXPECT_EQ(s.mode, kFDModeProcessed);
    EXPECT_EQ(s.head.header & 0xFFFF, 16u);
    EXPECT_NE(s.head.header & kFDSectionWritten, 0u);
    ASSERT_EQ(s.faceCount, 1u);
    EXPECT_EQ(s.head.qualifyingFaceCount, 1u);
    EXPECT_NE(s.faces[0].flags & kFDFaceValid, 0u);
    EXPECT_FLOAT_EQ(s.faces[0].x, 207.0f);
    EXPECT_FLOAT_EQ(s.faces[0].y, 246.0f);
    EXPECT_FLOAT_EQ(s.faces[0].w, 552.0f);
    EXPECT_FLOAT_EQ(s.faces[0].h, 656.0f);
    EXPECT_FLOAT_EQ(s.faces[0].score, 0.995f);
    EXPECT_FLOAT_EQ(s.fov[0], 520.0f);
    EXPECT_EQ(r.rig->peer->model.counts().calls, 1u);
    EXPECT_EQ(r.rig->peer->model.lastCookie() & 0xFFFF, 7u) << "frame number in the cookie";
    EXPECT_EQ(r.fd->ContextsInUse(), 0u);
    EXPECT_EQ(r.fd->showFrameLogs(false), 0);
    // Without the fixed face the synthetic network's zero output finds nothing.
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0), 0);
    r.Send(8);
    Sleep(20);
    const auto none = r.Drain();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].mode, kFDModeProcessed);
    EXPECT_EQ(none[0].faceCount, 0u);
}

// What the accelerator or the input gets wrong gives a frame without faces, and every context
// comes back.
TEST_F(FaceFilterTest, FailuresGiveFramesWithoutFaces) {
    struct Case {
        const char* what;
        bool refuse, stall, withFaces;
        uint32_t imageBytes;
        uint32_t calls;  // that reach the accelerator
    };
    const Case cases[] = {
        {"a refused call", true, false, true, kImageBytes, 1},
        {"a stalled accelerator", false, true, true, kImageBytes, 1},
        {"an image over the network's limit", false, false, true, 114688 + 2, 0},
        {"a frame without a face section", false, false, false, kImageBytes, 1},
    };
    uint32_t frame = 1;
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.rig->Set(), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
        r.rig->peer->model.Refuse(c.refuse);
        r.Send(frame++, c.withFaces, c.imageBytes);
        Sleep(20);
        if (c.stall) {
            // The first frame ran; the accelerator stalls from the second on.
            r.Drain();
            r.rig->peer->model.Stall(true);
            r.Send(frame++);
            Sleep(300);
            r.Send(frame++);  // finds the stalled call overdue and frees its context
            Sleep(5);
            r.rig->peer->model.Stall(false);
            Sleep(20);
        }
        const auto got = r.Drain();
        ASSERT_FALSE(got.empty()) << c.what;
        if (c.withFaces && !c.stall)
            EXPECT_EQ(got[0].faceCount, 0u) << c.what;
        if (c.stall)
            EXPECT_EQ(got[0].faceCount, 0u) << c.what << ": the overdue frame has no faces";
        EXPECT_EQ(r.rig->peer->model.counts().calls >= c.calls, true) << c.what;
        if (c.imageBytes > 114688)
            EXPECT_EQ(r.rig->peer->model.counts().calls, 0u) << c.what;
        EXPECT_EQ(r.fd->ContextsInUse(), c.stall ? 1u : 0u) << c.what;
    }
}

// An accelerator that refuses the face program for 20 frames: each frame tries the set-up again
// and goes on without it. Once the program is there the network loads with the next frame, and
// the client's call-back table still has room for the other network filters.
TEST_F(FaceFilterTest, ANetworkRefusedForManyFramesLoadsOnceTheProgramIsThere) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    r.rig->peer->model.Forget(0);
    for (uint32_t frame = 1; frame <= 20; frame++) {
        r.Send(frame);
        Sleep(40);
    }
    EXPECT_FALSE(r.fd->Initialized());
    EXPECT_TRUE(r.Drain().empty()) << "frames without the network are let go";
    EXPECT_GE(r.rig->peer->model.counts().descriptions, 20u) << "every frame asked again";
    using Model = sim::neural::ProgramServerModel;
    r.rig->peer->model.DescribeProgram(
        0, {0x020d0000,
            {{Model::kInput, 65536}, {Model::kOutput, 65536}, {Model::kIntermediate, 16384}}});
    r.Send(21);
    Sleep(40);
    EXPECT_TRUE(r.fd->Initialized());
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].faceCount, 1u);
    // The attention filter's three programs and the scene analysis's five, each a registration
    // of its own.
    static int others[8];
    const CNxrClient::DataCallBack ignore = [](void*, uint32_t, void*) {};
    for (int& other : others)
        EXPECT_EQ(r.rig->client->RegIpcSapCallBack(0x61747465, 0, ignore, &other, nullptr), 0);
}

// The network's input: the frame's image in 8 bits, or in the test modes the stored test image.
TEST_F(FaceFilterTest, TheTestModesFeedTheNetworkTheStoredTestImage) {
    struct Case {
        const char* what;
        uint32_t id, value;
        bool stored;
    };
    const Case cases[] = {
        {"the frame's own image", 0x1800, 0, false},
        {"input source 2", 0x1800, 2, true},
        {"the performance test", 0x1806, 1, true},
        {"the bit-exact test", 0x1810, 0, true},
    };
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.rig->Set(), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, c.id, c.value), 0);
        std::vector<uint8_t> input;
        r.rig->peer->model.Computes(0, [&input](const auto& inputs, const auto&) {
            ASSERT_EQ(inputs.size(), 1u);
            input.assign(inputs[0].begin(), inputs[0].end());
        });
        r.Send(5);
        Sleep(20);
        EXPECT_EQ(r.Drain().size(), 1u) << c.what;
        ASSERT_EQ(input.size(), kSyntheticFaceTestBytes) << c.what;
        if (c.stored) {
            EXPECT_EQ(std::memcmp(input.data(), syntheticFaceTestImage(), input.size()), 0)
                << c.what;
            continue;
        }
        // Mid-grey 1600 is 50, the bright row 255; each row's last 40 bytes are not the image's.
        EXPECT_EQ(input[0], 50u);
        EXPECT_EQ(input[10 * 256 + 100], 255u);
        EXPECT_EQ(input[216], 0u);
    }
}

// An accelerator that stops answering for good: the frames that wait on it hold every host
// buffer, so no further frame comes. Their calls expire on the filter's own time and the frames
// go on without faces.
TEST_F(FaceFilterTest, FramesWaitingOnAStalledAcceleratorGoOnWhenTheirCallsExpire) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    r.Send(1);  // sets the network up
    Sleep(20);
    ASSERT_EQ(r.Drain().size(), 1u);
    r.rig->peer->model.Stall(true);
    for (uint32_t frame = 2; frame <= kFrames + 1; frame++) {
        r.Send(frame);
        Sleep(10);
    }
    EXPECT_EQ(r.hosts->BufferInPoolGet(), 0u) << "the frames hold every host buffer";
    Sleep(150);
    EXPECT_TRUE(r.Drain().empty()) << "no call is overdue yet";
    Sleep(100);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), kFrames);
    for (const sCIspMetaDataSharedFDDCN& s : got)
        EXPECT_EQ(s.faceCount, 0u);
    EXPECT_EQ(r.fd->ContextsInUse(), 0u);
    EXPECT_EQ(r.hosts->BufferInPoolGet(), kFrames);
    EXPECT_EQ(r.fd->Control().stats.expired, kFrames);
    r.rig->peer->model.Stall(false);
}

// A slow accelerator answers a call after its frame went on: until that answer the call's
// network buffers are the accelerator's, so no later frame's call is given them, and the late
// answer only frees its context.
TEST_F(FaceFilterTest, AnExpiredCallKeepsItsBuffersUntilItsLateAnswer) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    std::vector<const uint8_t*> outputs;  // each call's output, in the order they were carried out
    r.rig->peer->model.Computes(0, [&outputs](const auto&, const auto& out) {
        ASSERT_EQ(out.size(), 1u);
        outputs.push_back(out[0].data());
    });
    r.rig->peer->Slow(0, {600});
    r.Send(2);
    Sleep(250);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u) << "the overdue frame goes on";
    EXPECT_EQ(got[0].faceCount, 0u);
    EXPECT_EQ(r.fd->Control().stats.expired, 1u);
    EXPECT_EQ(r.fd->ContextsInUse(), 0u);
    EXPECT_EQ(r.fd->CallsHeld(), 1u);
    // More frames than contexts go through while the first call is still out: the contexts go
    // round, and none of them is given the held call's buffers.
    const uint32_t rounds = CFDDcnProcEbony::kContexts + 1;
    for (uint32_t frame = 3; frame < 3 + rounds; frame++) {
        r.Send(frame);
        Sleep(15);
        got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << frame;
        EXPECT_EQ(got[0].faceCount, 1u) << frame;
    }
    ASSERT_EQ(r.rig->peer->Held(), 1u) << "the first call is still with the accelerator";
    ASSERT_EQ(outputs.size(), rounds);
    Sleep(400);
    ASSERT_EQ(outputs.size(), rounds + 1);
    const uint8_t* late = outputs.back();
    for (uint32_t i = 0; i < rounds; i++)
        EXPECT_NE(outputs[i], late) << "call " << i << " was given the held call's output";
    EXPECT_EQ(r.fd->CallsHeld(), 0u) << "the late answer frees its context";
    EXPECT_TRUE(r.Drain().empty()) << "the late answer is not taken as a frame's";
    EXPECT_EQ(r.fd->Control().stats.postProcessed, rounds);
    // Every context serves frames again, the freed one included.
    for (uint32_t frame = 3 + rounds; frame < 3 + 2 * rounds; frame++) {
        r.Send(frame);
        Sleep(15);
        ASSERT_EQ(r.Drain().size(), 1u) << frame;
    }
    EXPECT_EQ(outputs.size(), 2 * rounds + 1);
    EXPECT_NE(std::find(outputs.begin() + rounds + 1, outputs.end(), late), outputs.end());
}

// Every context waits on a call that the accelerator still carries out: the next frame takes
// the longest unanswered back, and when those calls are carried out at last they write into
// buffers that no frame since was given. With every spare set of buffers still out as well, the
// set of the call out longest is given up: frames keep their networks when calls are lost.
TEST_F(FaceFilterTest, ATakenBackContextsLateCallWritesIntoNoLaterFramesBuffers) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    std::vector<const uint8_t*> outputs;  // each call's output, in the order they were carried out
    r.rig->peer->model.Computes(0, [&outputs](const auto&, const auto& out) {
        ASSERT_EQ(out.size(), 1u);
        outputs.push_back(out[0].data());
    });
    constexpr uint64_t kLate = 1500;
    constexpr uint32_t contexts = CFDDcnProcEbony::kContexts;
    // The rig has buffers for four frames at a time: the late frames go in rounds of four,
    // each round handed on once overdue.
    const auto sendLate = [&](uint32_t first, uint32_t count) {
        r.rig->peer->Slow(0, std::vector<uint64_t>(count, kLate));
        for (uint32_t n = first; n < first + count; n += kFrames) {
            for (uint32_t f = n; f < n + kFrames && f < first + count; f++) {
                r.Send(f);
                Sleep(10);
            }
            Sleep(CFDDcnProcEbony::kCallExpiryMs + 100);
            EXPECT_EQ(r.Drain().size(), std::min<size_t>(kFrames, first + count - n))
                << "the overdue frames go on";
        }
    };
    sendLate(2, contexts);
    ASSERT_EQ(r.fd->CallsHeld(), contexts);
    ASSERT_TRUE(outputs.empty());
    for (uint32_t n = 10; n < 10 + kFrames; n++) {
        r.Send(n);
        Sleep(30);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0].faceCount, 1u) << n;
    }
    EXPECT_NE(logged.Text().find("taken back, the call of fr 2 never answered"), std::string::npos);
    const std::vector<const uint8_t*> given = outputs;
    ASSERT_EQ(given.size(), kFrames);
    Sleep(kLate + 200);
    ASSERT_EQ(r.rig->peer->Held(), 0u);
    ASSERT_EQ(outputs.size(), kFrames + contexts) << "the late calls were carried out";
    for (size_t i = kFrames; i < outputs.size(); i++)
        EXPECT_EQ(std::find(given.begin(), given.end(), outputs[i]), given.end())
            << "a late call wrote into the buffers of a frame after the take-back";
    EXPECT_EQ(r.fd->CallsHeld(), 0u) << "the late answers free what they held";
    EXPECT_NE(logged.Text().find("FD: late answer of fr 2 dropped"), std::string::npos);
    EXPECT_TRUE(r.Drain().empty()) << "the late answers are not taken as frames'";

    // Frames whose own calls are late take the spare sets while the calls they took back from
    // are still out; the next take-back gives up the set of the first of those calls.
    sendLate(20, contexts + CFDDcnProcEbony::kSpareSets);
    ASSERT_EQ(r.fd->CallsHeld(), contexts + CFDDcnProcEbony::kSpareSets);
    const size_t carried = outputs.size();
    r.Send(40);
    Sleep(30);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].faceCount, 1u) << "the frame runs its network";
    EXPECT_EQ(outputs.size(), carried + 1);
    EXPECT_NE(logged.Text().find("FD: buffers of fr 20 given up, its call never answered"),
              std::string::npos);
    EXPECT_EQ(r.fd->CallsHeld(), contexts + CFDDcnProcEbony::kSpareSets - 1);
    // Once every call is answered, every context and set serves frames again.
    Sleep(kLate + 200);
    ASSERT_EQ(r.rig->peer->Held(), 0u);
    EXPECT_EQ(r.fd->CallsHeld(), 0u);
    for (uint32_t n = 41; n < 41 + 2 * contexts; n++) {
        r.Send(n);
        Sleep(15);
        got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0].faceCount, 1u) << n;
    }
    EXPECT_EQ(r.fd->ContextsInUse(), 0u);
}

TEST_F(FaceFilterTest, FramesThatDoNotAskAreReleasedAndBadInputsDropped) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send(1);
    Sleep(10);
    EXPECT_TRUE(r.Drain().empty()) << "face identification is not running";
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    r.Send(2, true, kImageBytes, 3);
    Sleep(10);
    EXPECT_TRUE(r.Drain().empty()) << "an infrared frame with the dot projector on";
    r.Send(3, true, kImageBytes, 0, 1);
    Sleep(10);
    EXPECT_TRUE(r.Drain().empty()) << "a depth frame with the projector off";
    EXPECT_EQ(r.rig->peer->model.counts().calls, 0u);
}

// An infrared frame needs the projector off and no depth; a depth frame the projector on and the
// depth writer's depth, and it goes on as a depth frame without a network call.
TEST_F(FaceFilterTest, EachInputTakesOnlyFramesOfItsLightAndDepth) {
    struct Case {
        const char* what;
        size_t input;
        uint32_t projector;
        int depthPass;
        size_t infrared, depth;  // frames handed on as either
        const char* line;
    };
    const Case cases[] = {
        {"an infrared frame", 0, 0, -1, 1, 0, "LOG: fr 4 N Face 0/0"},
        {"an infrared frame with depth", 0, 0, 1, 0, 0,
         "FD: invalid IR input prj mode 0 validPDE 1"},
        {"a depth frame", 1, 3, 1, 0, 1, "LOG: fr 4 D Valid 1 fpdPass 1"},
        {"a depth frame that did not pass", 1, 3, 0, 0, 1, "LOG: fr 4 D Valid 1 fpdPass 0"},
        {"a depth frame without depth", 1, 3, -1, 0, 0,
         "FD: invalid depth input prj mode 3 validPDE 0"},
    };
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.rig->Set(), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints |
                                         kfx::testing::LoggedLines::kLogs);
        r.depthPass = c.depthPass;
        r.Send(4, true, kImageBytes, c.projector, c.input);
        Sleep(20);
        EXPECT_EQ(r.Drain().size(), c.infrared) << c.what;
        EXPECT_EQ(r.DrainDepth(), c.depth) << c.what;
        EXPECT_EQ(r.rig->peer->model.counts().calls, c.infrared) << c.what;
        EXPECT_NE(logged.Text().find(c.line), std::string::npos) << c.what << "\n" << logged.Text();
    }
}

// A post-processed frame's line names its illumination, and goes to the print log for replays.
TEST_F(FaceFilterTest, APostProcessedFramesLineNamesItsLightAndGoesToItsLog) {
    struct Case {
        uint32_t flow;
        eStrobeMode strobe;
        const char* line;
    };
    const Case cases[] = {
        {0, eStrobeMode::Flash, "LOG: fr 1 N Face 1/1, Q 1, (   0/0), [BK   0, 0:0] Fl 0 Rsv "},
        {0, eStrobeMode::TimeOfFlight, "LOG: fr 2 I Face 1/1, Q 1, (   0/3), [BK   0, 0:0] Fl 0"},
        {2, eStrobeMode::Projector, "\nfr 3 D Face 1/1, Q 1, (   0/1), [BK   0, 0:0] Fl 2 Rsv "},
    };
    uint32_t frame = 1;
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.rig->Set(), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, c.flow), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints |
                                         kfx::testing::LoggedLines::kLogs);
        r.strobe = c.strobe;
        r.Send(frame++);
        Sleep(20);
        EXPECT_EQ(r.Drain().size(), 1u);
        EXPECT_NE(logged.Text().find(c.line), std::string::npos) << c.line << "\n" << logged.Text();
    }
}

// The settings table: values that set fields, values refused, and the switches of 0x18b0.
TEST_F(FaceFilterTest, PropertiesSetTheControlBlock) {
    Rig r;
    CFDDcnProcEbony& fd = *r.fd;
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1811, 520 * 1000000 + 656 * 1000 + 330), 0);
    EXPECT_FLOAT_EQ(fd.Control().fov[0], 520.0f);
    EXPECT_FLOAT_EQ(fd.Control().fov[2], 330.0f);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1811, 123 * 1000000 + 456 * 1000 + 78), 0);
    EXPECT_FLOAT_EQ(fd.Control().fov[1], 456.0f);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1811, 1000000000), 0);
    EXPECT_FLOAT_EQ(fd.Control().fov[0], 123.0f) << "refused";
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1802, 1), 0);
    EXPECT_EQ(fd.Control().outputDisconnected, 0) << "1 connects the output";
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1802, 0), 0);
    EXPECT_EQ(fd.Control().outputDisconnected, 1);
    ASSERT_EQ(fd.PropertyWrite(2, 0x1807, 5), 0);
    EXPECT_EQ(fd.Control().fakeBox, 0u) << "channel 2 is refused";
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x18b0, 0x40), 0);
    EXPECT_EQ(fd.Control().fakeBox, 0x30308080u);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x18b0, 0), 0);
    EXPECT_EQ(fd.Control().fakeBox, 0u);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x18b0, 0x80), 0);
    EXPECT_EQ(fd.Control().bypass, 1);
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(fd.PropertyWrite(kCh, 0x1808, 1), 0);
    EXPECT_FALSE(fd.Initialized()) << "the bypass initialises nothing";
    r.Send(4);
    Sleep(10);
    EXPECT_TRUE(r.Drain().empty()) << "the bypass drops every frame";
}

// The accelerator's endpoint goes down mid-stream and comes back: the frames in flight come
// back, and detection resumes.
TEST_F(FaceFilterTest, DetectionResumesAfterTheEndpointComesBack) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
    r.Send(1);
    Sleep(20);
    ASSERT_EQ(r.Drain().size(), 1u);
    r.rig->peer->model.Stall(true);
    r.Send(2);
    Sleep(5);
    EXPECT_EQ(r.fd->ContextsInUse(), 1u);
    ASSERT_EQ(r.rig->client->IpcEndpointUnset(0), 0);
    Sleep(5);
    EXPECT_FALSE(r.fd->Initialized());
    EXPECT_EQ(r.fd->ContextsInUse(), 0u) << "the frame in flight was let go";
    r.Drain();
    r.rig->peer->model.Stall(false);
    ASSERT_EQ(r.rig->Set(), 0);
    r.Send(3);
    Sleep(20);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].faceCount, 1u);
    EXPECT_TRUE(r.fd->Initialized());
}

// A frame dropped before the network could run, as when the filter cannot set itself up, goes
// back with its face section emptied: never with what its block held, an older frame's face. A
// replayed frame keeps what was recorded, only marked not written.
TEST_F(FaceFilterTest, AFrameDroppedBeforeTheNetworkCarriesNoOlderFace) {
    struct Case {
        const char* what;
        bool set, forget, downAfterOne;
        uint32_t flowType;
        bool decimated;
    };
    const Case cases[] = {
        {"the endpoint never set", false, false, false, 0, false},
        {"the face program refused", true, true, false, 0, false},
        {"the endpoint gone down", true, false, true, 0, false},
        {"a replayed frame without the network", false, false, false, 2, false},
        {"a bit-exact frame the decimation skips", true, false, false, 0, true},
    };
    for (const Case& c : cases) {
        Rig r;
        if (c.set)
            ASSERT_EQ(r.rig->Set(), 0) << c.what;
        if (c.forget)
            r.rig->peer->model.Forget(0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, c.flowType), 0);
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1807, 0x30308080), 0);
        if (c.decimated) {
            ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1810, 0), 0);
            ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1813, 1), 0);
        }
        if (c.downAfterOne) {
            r.Send(2);
            Sleep(20);
            ASSERT_EQ(r.Drain().size(), 1u) << c.what;
            ASSERT_EQ(r.rig->client->IpcEndpointUnset(0), 0);
            Sleep(5);
        }
        r.staleFace = true;
        r.Send(3);
        Sleep(20);
        EXPECT_TRUE(r.Drain().empty()) << c.what << ": the frame is not handed on";
        ASSERT_EQ(r.kept.size(), 1u);
        ASSERT_EQ(r.kept[0]->GetRetain(), 1) << c.what << ": only the test holds the block";
        const sCIspMetaDataSharedFDDCN s = r.Kept(0);
        EXPECT_EQ(s.head.header & kFDSectionWritten, 0u) << c.what;
        EXPECT_EQ(s.head.header & 0xFFFF, 16u) << c.what;
        // The clear stops before the results' tail: past it, the count and mode of an unwritten
        // section mean nothing.
        if (c.flowType == 2) {
            EXPECT_EQ(s.faces[0].flags, kFDFaceValid) << c.what << ": the recording stays";
        } else {
            EXPECT_EQ(s.head.qualifyingFaceCount, 0u) << c.what;
            EXPECT_EQ(s.faces[0].flags, 0u) << c.what;
            EXPECT_EQ(s.faces[0].x, 0.0f) << c.what;
        }
    }
}

// The host takes the link down while the filter waits for the program's description from an
// accelerator that answers nothing: the link-down does not wait for the set-up, the set-up ends
// without the network, and the next enable on a set link loads it.
TEST_F(FaceFilterTest, TheLinkGoesDownWhileTheNetworkIsSetUp) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    r.rig->peer->model.Stall(true);
    nxr_testing::OtherTask enable("ENABLE", [&r] { (void)r.fd->PropertyWrite(kCh, 0x1808, 1); });
    Sleep(20);
    ASSERT_EQ(r.rig->peer->model.counts().descriptions, 1u) << "the set-up waits for its reply";
    nxr_testing::OtherTask unset("UNSET",
                                 [&r] { EXPECT_EQ(r.rig->client->IpcEndpointUnset(0), 0); });
    unset.Within(2000, "the link-down and the network's set-up wait on each other");
    enable.Within(2000, "the set-up waits for a link that went down");
    EXPECT_FALSE(r.fd->Initialized());
    r.rig->peer->model.Stall(false);
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1808, 1), 0);
    EXPECT_TRUE(r.fd->Initialized());
}

}  // namespace

namespace {

// The host's side of the file service, holding one file.
class OneHostFile final : public CHostFiles {
public:
    explicit OneHostFile(std::string text) : m_text(std::move(text)) {}
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void* buffer, uint32_t size, uint32_t offset) override {
        if (offset + size > m_text.size())
            return -1;
        std::memcpy(buffer, m_text.data() + offset, size);
        return 0;
    }
    int FileWrite(const char*, uint32_t, const void*, uint32_t, bool) override { return -1; }
    int FileSizeGet(const char*, uint32_t, uint32_t* size) override {
        *size = static_cast<uint32_t>(m_text.size());
        return 0;
    }

private:
    std::string m_text;
};

TEST_F(FaceFilterTest, TheDummyFaceFromTheHostReplacesTheNetworksFaces) {
    Rig r;
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    {
        OneHostFile bad("// FD\n100 200 300\n");
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b2, 0), 0);
        EXPECT_EQ(r.fd->Control().dummyFaceValid, 0);
    }
    {
        // A file larger than the reading buffer is refused, however good its first lines.
        OneHostFile large("// FD\n120 240 360 480 0.875\n// NOTES\n" + std::string(1024, 'x'));
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b2, 0), 0);
        EXPECT_EQ(r.fd->Control().dummyFaceValid, 0);
    }
    OneHostFile good("// FD\n120 240 360 480 0.875\n// ATTENTION\n0.5\n");
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b2, 0), 0);
    EXPECT_EQ(r.fd->Control().dummyFaceValid, 1);
    ASSERT_EQ(r.rig->Set(), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    r.Send(3);
    Sleep(20);
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].faceCount, 1u);
    EXPECT_FLOAT_EQ(got[0].faces[0].x, 120.0f);
    EXPECT_FLOAT_EQ(got[0].faces[0].h, 480.0f);
    EXPECT_FLOAT_EQ(got[0].faces[0].score, 0.875f);
    EXPECT_NE(got[0].faces[0].flags & kFDFaceValid, 0u);
    delete utility;
}

// The host's file service, keeping what it is given.
class KeptHostFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
    int FileWrite(const char* name, uint32_t length, const void* buffer, uint32_t size,
                  bool) override {
        lastName.assign(name, length);
        const auto* b = static_cast<const uint8_t*>(buffer);
        written.assign(b, b + size);
        return 0;
    }
    int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
    std::string lastName;
    std::vector<uint8_t> written;
};

// The host's file service keeping every file, and its trace.
class HostFilesAndTrace final : public CHostFiles, public CHostNotifications {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
    int FileWrite(const char* name, uint32_t length, const void* buffer, uint32_t size,
                  bool) override {
        const auto* b = static_cast<const uint8_t*>(buffer);
        files[std::string(name, length)].assign(b, b + size);
        return 0;
    }
    int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
    int ErrorNotification(unsigned, unsigned, unsigned) override { return 0; }
    void TracePost2Host(unsigned long, int, unsigned event, unsigned, unsigned, unsigned) override {
        events.push_back(event);
    }
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<unsigned> events;
};

// A frame asking for detection is marked in the host's trace and the time profile; with the
// intermediate results switched on, its infrared image, the network's input and its output go
// to the host's files, named by the channel start and the frame.
TEST_F(FaceFilterTest, AFramesRequestIsTracedAndItsIntermediatesWrittenOut) {
    Rig r;
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    HostFilesAndTrace host;
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    ASSERT_EQ(r.rig->Set(), 0);
    const std::vector<uint8_t> output = {1, 2, 3, 4, 5};
    r.rig->peer->model.Script(0, output);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180c, 0), 0);
    r.Send(7);
    Sleep(20);
    EXPECT_EQ(r.Drain().size(), 1u);
    EXPECT_EQ(host.events, std::vector<unsigned>{0x113});
    EXPECT_NE(profiler.Next(), profiler.Oldest()) << "the request is in the time profile";
    EXPECT_TRUE(host.files.empty()) << "nothing is written unless asked";

    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x180b, 1), 0);
    r.Send(8);
    Sleep(20);
    EXPECT_EQ(r.Drain().size(), 1u);
    const std::string folder =
        "FD-" + std::to_string(static_cast<unsigned long long>(r.fd->Control().channelStartUs));
    const auto& image = host.files[folder + "/fd-resout-008.raw"];
    ASSERT_EQ(image.size(), kImageBytes);
    EXPECT_EQ(image[0] | image[1] << 8, 1600) << "the infrared image as it came";
    const auto& in = host.files[folder + "/fd-netin-008.raw"];
    ASSERT_EQ(in.size(), 65536u);
    EXPECT_EQ(in[0], 50u) << "the network's 8-bit input";
    const auto& out = host.files[folder + "/fd-netout-008.raw"];
    ASSERT_EQ(out.size(), 65536u);
    EXPECT_EQ(out[6], 2u) << "the network's output";
    EXPECT_EQ(host.files.size(), 3u);
    delete utility;
}

TEST_F(FaceFilterTest, TheNetworkSelfTestRunsTheFaceProgramOnceAndWritesItsOutput) {
    Rig r;
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    KeptHostFiles host;
    // Without the accelerator nothing is called.
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b3, 0), 0);
    EXPECT_FALSE(r.fd->LastSelfTest().called);
    EXPECT_TRUE(host.written.empty());

    ASSERT_EQ(r.rig->Set(), 0);
    std::vector<uint8_t> input(kSyntheticFaceTestBytes), expected(kSyntheticFaceTestBytes);
    syntheticFaceTestVectors(input.data(), expected.data());
    expected[100] = static_cast<uint8_t>(expected[100] + 1);  // the answer differs in one byte
    r.rig->peer->model.Script(0, expected);
    expected[100] = static_cast<uint8_t>(expected[100] - 1);
    const uint32_t callsBefore = r.rig->peer->model.counts().calls;
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b3, 0), 0);
    const auto& outcome = r.fd->LastSelfTest();
    EXPECT_TRUE(outcome.called);
    EXPECT_EQ(r.rig->peer->model.counts().calls, callsBefore + 1);
    EXPECT_TRUE(outcome.outputWritten);
    EXPECT_EQ(host.lastName, "output.raw");
    ASSERT_FALSE(host.written.empty());
    const size_t compared = std::min<size_t>(host.written.size(), kSyntheticFaceTestBytes);
    EXPECT_EQ(outcome.counts.differing, compared > 100 ? 1u : 0u);
    delete utility;
}

// A program with more buffers than one call carries is not called.
TEST_F(FaceFilterTest, TheSelfTestLeavesAProgramOfTooManyBuffersUncalled) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    sim::neural::ProgramServerModel::Program wide{0x020d0000, {}};
    for (int i = 0; i < 8; ++i)
        wide.buffers.push_back({i == 0 ? sim::neural::ProgramServerModel::kInput
                                       : sim::neural::ProgramServerModel::kOutput,
                                4096});
    r.rig->peer->model.DescribeProgram(0, wide);
    kfx::testing::LoggedLines logged;
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b3, 0), 0);
    EXPECT_FALSE(r.fd->LastSelfTest().called);
    EXPECT_EQ(r.rig->peer->model.counts().calls, 0u);
    EXPECT_NE(logged.Text().find("more than a call carries"), std::string::npos) << logged.Text();
}

// The debug levels go to the filter and to the debug utility alike; the last set bit wins.
TEST_F(FaceFilterTest, TheDebugLevelIsTheFiltersAndTheDebugUtilitys) {
    Rig r;
    auto* utility = new CDebugUtility("DebugUtil", nullptr);
    struct Level {
        uint32_t value;
        int level;
    };
    for (const Level& l : {Level{1, 30}, Level{3, 40}, Level{3 | 1u << 10, 20}, Level{2, 40}}) {
        ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b1, l.value), 0);
        EXPECT_EQ(r.fd->DbgLevelGet(), l.level) << l.value;
        EXPECT_EQ(utility->DbgLevelGet(), l.level) << l.value;
    }
    delete utility;
}

// The accelerator describes the program's input: one larger than the test's vector is not run.
TEST_F(FaceFilterTest, TheSelfTestLeavesAProgramOfALargerInputUncalled) {
    Rig r;
    ASSERT_EQ(r.rig->Set(), 0);
    sim::neural::ProgramServerModel::Program large{0x020d0000, {}};
    large.buffers.push_back(
        {sim::neural::ProgramServerModel::kInput, kSyntheticFaceTestBytes + 64});
    large.buffers.push_back({sim::neural::ProgramServerModel::kOutput, 4096});
    r.rig->peer->model.DescribeProgram(0, large);
    kfx::testing::LoggedLines logged;
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18b3, 0), 0);
    EXPECT_FALSE(r.fd->LastSelfTest().called);
    EXPECT_EQ(r.rig->peer->model.counts().calls, 0u);
    EXPECT_NE(logged.Text().find("Net 0 input of 65600 bytes, the test has 65536"),
              std::string::npos)
        << logged.Text();
}

TEST_F(FaceFilterTest, TheSizeReportsNameTheSectionsAndRecords) {
    Rig r;
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x1805, 0), 0);
    ASSERT_EQ(r.fd->PropertyWrite(kCh, 0x18a0, 0), 0);
    for (const char* line :
         {"sCIspFwDetectorUxFeedbackProcCheckpoint  | 76",
          "sCIspFwDetectorOdPostProcCheckpoint      | 28",
          "sCIspFwDetectorADMetaData                | 48", "ZID Meta data size: 4212",
          "ZID Debug Meta data size: 695440", "MT Meta Debug size: 246036",
          "sCIspFwDetectorFDDMetaData size: 116", "[mem] FD Config, 1433528"})
        EXPECT_NE(logged.Text().find(line), std::string::npos) << line << "\n" << logged.Text();
}

}  // namespace
