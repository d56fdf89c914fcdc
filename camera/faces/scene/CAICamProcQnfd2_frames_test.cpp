// The AI camera's frame road on the ISP bench, with the accelerator's model behind the client:
// a 1920 x 1080 frame is scaled into the detector's input on the computer-vision pipe, the
// detector and saliency programs run on their schedules, and each frame leaves with its metadata
// block on the channel's output; a stalled or refusing accelerator leaves frames without faces
// but still answered, with every buffer back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/abi/ai_camera_meta.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CProfileUtility.h"
#include "camera/common/util/proc_windows.h"
#include "camera/faces/scene/AcAlgorithmContainer.h"
#include "camera/faces/scene/AcDetNode.h"
#include "camera/faces/scene/CAICamProcQnfd2.h"
#include "camera/faces/scene/ac_det_symbols.h"
#include "camera/faces/scene/ac_meta_block.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/isp/render.h"
#include "sim/devices/neural/data/SyntheticCorrelation.h"
#include "sim/devices/neural/data/SyntheticSceneDetector.h"
#include "sim/world/camera/scene.h"
#include "tests/isp/EngineBench.h"
#include "tests/lumen/faces/ac_det_oracle.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

using Model = sim::neural::ProgramServerModel;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrames = 4;
// Level 0 to 2 of the pyramid: 960 x 540, 480 x 270, 240 x 135, 8-bit luma, interleaved chroma.
constexpr size_t kLumaSizes[3] = {960 * 540, 512 * 270, 256 * 135};
constexpr size_t kChromaSizes[4] = {64, 960 * 270, 512 * 135, 256 * 68};
constexpr size_t kLumaStrides[3] = {960, 512, 256};
constexpr size_t kChromaStrides[4] = {0, 960, 512, 256};
constexpr size_t kAlign[4] = {64, 64, 64, 64};

// The bench's RAM is taken and never given back within a test, so a test that sets up one rig
// after another has each rig's blocks in the same place: the block of `use` is kept for the next
// rig that asks for it.
class AICamFramesTest : public isp::testing::EngineBench {
public:
    void* Memory(const std::string& use, size_t bytes) {
        auto it = m_kept.find(use);
        if (it == m_kept.end() || it->second.second < bytes)
            it = m_kept.insert_or_assign(use, std::make_pair(TestMemory(bytes), bytes)).first;
        return it->second.first;
    }

private:
    std::map<std::string, std::pair<void*, size_t>> m_kept;
};

// The host's files, by name; every read is recorded.
class HostFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char* name, uint32_t, void* buffer, uint32_t size, uint32_t) override {
        reads.push_back({name, size});
        auto it = files.find(name);
        if (it == files.end() || size > it->second.size())
            return -1;
        std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    int FileWrite(const char*, uint32_t, const void*, uint32_t, bool) override { return 0; }
    int FileSizeGet(const char* name, uint32_t, uint32_t* size) override {
        auto it = files.find(name);
        if (it == files.end())
            return -1;
        *size = static_cast<uint32_t>(it->second.size());
        return 0;
    }
    struct Read {
        std::string name;
        uint32_t size;
    };
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<Read> reads;
};

struct Rig {
    Rig(AICamFramesTest& bench) {
        nxr = std::make_unique<nxr_testing::ClientRig>();
        delete nxr->host;
        nxr->host = new kfx::testing::SharedMemoryHost([this, &bench](uint32_t length) {
            void* block = bench.Memory("shared " + std::to_string(nxr->given.size()), length);
            std::memset(block, 0, length);
            nxr->given.push_back(block);
            return block;
        });
        EXPECT_EQ(nxr->Set(), 0);
        // The detector reads the 608 x 448 ARGB picture and writes its 42 outputs; the saliency
        // network writes one map.
        Describe(9, 0x01080700, 608 * 448 * 4, 2150784 + 4480);
        Describe(13, 0x01040000, 608 * 448 * 4, 7168);
        cam = new CAICamProcQnfd2("FlowAICam", nullptr, 123, 96, 6);
        in = new CPipe("frames", nullptr, 8);
        out = new CPipe("meta", nullptr, 16);
        out->AttachFilter(out);  // the test takes the blocks
        EXPECT_EQ(cam->BindInput(0, 0, 0, in), 0);
        EXPECT_EQ(cam->BindOutput(0, 0, 0, out), 0);
        const size_t metaSizes[1] = {CAICamProcQnfd2::kMetaBytes},
                     internal[1] = {sizeof(sMetaData)}, one[1] = {64}, strides[1] = {0};
        metas = new CBufferPoolStatic("aicam", nullptr, kFrames, 1, metaSizes, kAlign, strides);
        EXPECT_EQ(cam->BindBufferPool(0, 0, 0, metas), 0);
        internals = new CBufferPoolStatic("int", nullptr, kFrames, 1, internal, kAlign, strides);
        hosts = new CBufferPoolStatic("host", nullptr, kFrames, 1, one, kAlign, strides);
        const size_t yBytes = CBufferPoolStatic::PoolSizeGet(kFrames, 3, kLumaSizes, kAlign);
        const size_t cBytes = CBufferPoolStatic::PoolSizeGet(kFrames, 4, kChromaSizes, kAlign);
        lumas = new CBufferPoolStatic("y", nullptr, bench.Memory("y", yBytes), yBytes, kFrames, 3,
                                      kLumaSizes, kAlign, kLumaStrides);
        chromas = new CBufferPoolStatic("c", nullptr, bench.Memory("c", cBytes), cBytes, kFrames, 4,
                                        kChromaSizes, kAlign, kChromaStrides);
        EXPECT_EQ(cam->Start(), 0);
        EXPECT_EQ(cam->ChannelStart(0), 0);
    }
    // Channel 1 beside channel 0: its own input, output and block pool.
    void StartSecondChannel() {
        in1 = new CPipe("frames 1", nullptr, 8);
        out1 = new CPipe("meta 1", nullptr, 16);
        out1->AttachFilter(out1);
        EXPECT_EQ(cam->BindInput(1, 0, 0, in1), 0);
        EXPECT_EQ(cam->BindOutput(1, 0, 0, out1), 0);
        const size_t metaSizes[1] = {CAICamProcQnfd2::kMetaBytes}, strides[1] = {0};
        metas1 = new CBufferPoolStatic("aicam 1", nullptr, kFrames, 1, metaSizes, kAlign, strides);
        EXPECT_EQ(cam->BindBufferPool(1, 0, 0, metas1), 0);
        EXPECT_EQ(cam->ChannelStart(1), 0);
    }
    ~Rig() {
        if (in1) {
            cam->ChannelStop(1, -1);
            for (kfxMsg m{}; out1->Pend(&m, 0) == 0;)
                m.body.list.buffers[0]->Release();
        }
        cam->ChannelStop(0, -1);
        Drain();
        nxr->given.clear();  // the bench's RAM, not the heap's
        nxr.reset();
        delete cam;
        delete in;
        delete out;
        delete in1;
        delete out1;
        if (metas1) {
            EXPECT_EQ(metas1->BufferInPoolGet(), kFrames) << "every buffer came back";
            delete metas1;
        }
        for (CBufferPoolStatic* p : {metas, internals, hosts, lumas, chromas}) {
            EXPECT_EQ(p->BufferInPoolGet(), kFrames) << "every buffer came back";
            delete p;
        }
    }
    void Describe(uint32_t program, uint32_t version, uint32_t input, uint32_t output) {
        Model().DescribeProgram(
            program,
            {version,
             {{Model::kInput, input}, {Model::kOutput, output}, {Model::kIntermediate, 16384}}});
    }
    // Sends frame `frame`; `paint`, when given, writes its pyramid's luma and chroma first.
    void Send(uint32_t frame, const std::function<void(CBuffer*, CBuffer*)>& paint = {}) {
        SendTo(in, frame, paint);
    }
    void SendTo(CPipe* to, uint32_t frame,
                const std::function<void(CBuffer*, CBuffer*)>& paint = {}) {
        kfxMsg m{};
        // As the video flow sends it: its first word is not filled.
        const sFDPyramidMsgExtraInfo size{0xA5A5A5A5u, kWidth, kHeight};
        m.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof size);
        m.body.list.count = 4;
        CBuffer* b[4] = {internals->Get(0), hosts->Get(0), lumas->Get(0), chromas->Get(0)};
        auto* meta = static_cast<sMetaData*>(b[0]->PlaneAddress(0));
        std::memset(meta, 0, sizeof *meta);
        meta->frameNumber = frame;
        meta->processing.pyramidPackType = 1;
        if (paint)
            paint(b[2], b[3]);
        for (size_t i = 0; i < 4; i++)
            m.body.list.buffers[i] = b[i];
        std::memcpy(m.body.list.extra, &size, sizeof size);
        ASSERT_EQ(to->Post(&m, 0), 0);
        for (CBuffer* x : b)
            x->Release();
    }
    void Settle(uint32_t frames) {
        for (int i = 0; i < 5000 && cam->FramesDone() < frames; i++)
            kfx::os::TaskDelay(1);
    }
    struct Block {
        AcMetaBlock block;
        uint32_t payload;
        sCIspFDProcMsgExtraInfo extra;
    };
    std::vector<Block> Drain() {
        std::vector<Block> got;
        kfxMsg m{};
        while (out->Pend(&m, 0) == 0) {
            EXPECT_EQ(m.BufferSlots(), 1u);
            EXPECT_EQ(m.Size(), kKfxMsgBufferListSize + sizeof(sCIspFDProcMsgExtraInfo));
            CBuffer* b = m.body.list.buffers[0];
            Block k{};
            std::memcpy(&k.block, b->PlaneAddress(0), sizeof k.block);
            k.payload = b->Payload(0);
            std::memcpy(&k.extra, m.body.list.extra, sizeof k.extra);
            got.push_back(k);
            b->Release();
        }
        return got;
    }
    Model& Model() { return nxr->peer->model; }

    std::unique_ptr<nxr_testing::ClientRig> nxr;
    CAICamProcQnfd2* cam = nullptr;
    CPipe *in = nullptr, *out = nullptr, *in1 = nullptr, *out1 = nullptr;
    CBufferPoolStatic *metas = nullptr, *internals = nullptr, *hosts = nullptr, *lumas = nullptr,
                      *chromas = nullptr, *metas1 = nullptr;
};

// Every frame is scaled on the computer-vision pipe and leaves with its block; the saliency
// network runs every other frame, the detector when the tracker asks for it.
TEST_F(AICamFramesTest, FramesRunTheirNetworksAndLeaveWithTheirBlocks) {
    Rig r(*this);
    const size_t jobsBefore = isp->jobs().size();
    for (uint32_t f = 1; f <= 6; f++) {
        r.Send(f);
        r.Settle(f);
        ASSERT_EQ(r.cam->FramesDone(), f);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u) << "frame " << f;
        EXPECT_EQ(got[0].block.version, kAcMetaVersion);
        EXPECT_EQ(got[0].block.frameNumber, f);
        EXPECT_EQ(got[0].block.faceCount, 0u) << "the networks' outputs hold no face";
        EXPECT_EQ(got[0].payload, CAICamProcQnfd2::kMetaBytes);
        EXPECT_EQ(got[0].extra.frameNumber, f);
    }
    const Model& m = r.Model();
    EXPECT_EQ(m.callsOf(13), 3u) << "frames 1, 3 and 5";
    EXPECT_GE(m.callsOf(9), 1u);
    EXPECT_LE(m.callsOf(9), 6u);
    EXPECT_EQ(m.counts().refused, 0u);
    // One job of the vision pipe per frame that ran a network, each from level 0 (960 x 540).
    size_t cv = 0;
    for (size_t i = jobsBefore; i < isp->jobs().size(); i++)
        cv += isp->jobs()[i].source == 14;
    EXPECT_GE(cv, 3u);
    for (size_t t = 0; t < 4; t++)
        EXPECT_EQ(r.cam->Timeouts(t), 0u);
    EXPECT_EQ(r.cam->Control(0)->framesStarted, 6u);
    // The stages were timed; 0x1B0A clears the profile.
    const auto timed = [&r] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < CProfileUtility::kNodeCount; i++)
            n += r.cam->Profiler()->Node(i).count;
        return n;
    };
    ASSERT_NE(r.cam->Profiler(), nullptr);
    EXPECT_GT(timed(), 0u);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0A, 0), 0);
    EXPECT_EQ(timed(), 0u);
}

// The processing windows with window 8's output at the frame's size for every frame.
class FrameWindows final : public IProcWindows {
public:
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n == kAcMetaWindow ? &size : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect& in, sBTRect* out, uint32_t,
                        bool) const override {
        *out = in;
        return 0;
    }
    int NormalizeRawRect(size_t, const sBTRect& raw, sFloatRect* out, uint32_t) const override {
        *out = {float(raw.x) / kWidth, float(raw.y) / kHeight, float(raw.width) / kWidth,
                float(raw.height) / kHeight};
        return 0;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
    sProcWindowSizeEntry size{kWidth, kHeight};
};

// The synthetic detector writes its outputs where the detector node reads them.
sim::neural::SceneDetectorLayout DetectorLayout() {
    const AcDetNodeConfig& c = kAcDetFaceNodeConfigDefaultRawData;
    AcDetHandle* handle = nullptr;
    AcDetNodeState state{};
    AcDetParams params{};
    const int option = 0;
    EXPECT_EQ(AcDetCreate(&handle, &option, &state), kAcOk);
    EXPECT_EQ(AcDetGetParams(handle, &state, &params), kAcOk);
    EXPECT_EQ(AcDetDestroy(handle), kAcOk);
    sim::neural::SceneDetectorLayout layout{};
    for (uint32_t t = 0; t < kAcDetOutputs; t++)
        layout.tensors[t] = {kAcDetOutputSymbols[t].offset, params.output[0][t].width,
                             params.output[0][t].height, params.output[0][t].channels};
    layout.gateLevels = c.gateLevels[0];
    layout.anchorW = c.anchorWidth[0][0];
    layout.anchorH = c.anchorHeight[0][0];
    return layout;
}

// A 1920 x 1080 frame with one face planted in the scene, rendered into the pyramid: the
// computer-vision pipe scales it into the detector's input, the accelerator runs a synthetic
// detector on that input, and the frame's face lies within a pixel of the double-precision
// decoding of what the detector wrote, scaled to the frame. The detector runs every fifth frame
// and the saliency network every second; between detections the tracker's programs run on the
// face's crops (a synthetic correlation peaking at the face's shift). As the face moves, its box
// follows it within half a detector cell on every frame and the face keeps its id.
TEST_F(AICamFramesTest, APlantedFaceOnARenderedFrameMatchesTheDecodingAndKeepsItsId) {
    FrameWindows windows;
    IProcWindows::instance = &windows;
    Rig r(*this);
    const AcDetNodeConfig& c = kAcDetFaceNodeConfigDefaultRawData;
    const sim::neural::SceneDetectorLayout layout = DetectorLayout();
    std::vector<sim::neural::SceneDetection> detections;
    r.Model().Computes(9, [&](const auto& inputs, const auto& outputs) {
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_GE(inputs[0].size(), size_t{608} * 448 * 4);
        detections.push_back(sim::neural::RunSyntheticSceneDetector(inputs[0].data(), 608, 448,
                                                                    608 * 4, layout, outputs[0]));
    });
    // The cross-correlation program takes the kernels and the instance crops.
    std::vector<sim::neural::CorrelationPeak> peaks;
    r.Model().Computes(11, [&](const auto& inputs, const auto& outputs) {
        ASSERT_EQ(inputs.size(), 2u);
        ASSERT_EQ(outputs.size(), 1u);
        const auto got = sim::neural::RunSyntheticCorrelation(inputs[1], outputs[0]);
        ASSERT_FALSE(got.empty());
        peaks.push_back(got[0]);
    });

    // The face's centre moves by 6 pixels of the frame a frame, under a detector cell's width.
    const auto faceAt = [](uint32_t frame) {
        return sim::world::Scene::Face{0.40 + 0.003 * frame, 0.45, 0.045, 0.08, 0.8};
    };
    const auto paint = [&](uint32_t frame) {
        return [&, frame](CBuffer* luma, CBuffer* chroma) {
            sim::world::Scene scene;
            scene.pattern = sim::world::Scene::Flat(0.18);
            scene.mover = sim::world::Scene::Planted(faceAt(frame));
            sim::camera::RenderSettings settings{};
            settings.u1 = settings.v1 = 1;
            settings.ltmOutputGain = 1;
            const sim::camera::IspPicture picture = [&scene](double u, double v) {
                const auto radiance = scene.Radiance(u, v);
                return std::array<double, 3>{radiance[0] * 0.8, radiance[1] * 0.8,
                                             radiance[2] * 0.8};
            };
            for (uint32_t level = 0; level < 3; level++) {
                const uint32_t w = kWidth >> (level + 1), h = (kHeight >> level) / 2;
                const auto address = [](CBuffer* b, size_t plane) {
                    return static_cast<uint64_t>(
                        reinterpret_cast<uintptr_t>(b->PlaneAddress(plane)));
                };
                const sim::camera::OutputPlane y{true, address(luma, level),
                                                 static_cast<uint32_t>(luma->Stride(level)), h, w};
                const sim::camera::OutputPlane uv{true, address(chroma, level + 1),
                                                  static_cast<uint32_t>(chroma->Stride(level + 1)),
                                                  (h + 1) / 2, w};
                sim::camera::RenderPlanes(bus, settings, picture, y, uv);
            }
        };
    };
    const double scale = 1920.0 / 608;
    uint32_t id = 0;
    size_t detected = 0;
    size_t tracked = 0;
    for (uint32_t f = 1; f <= 10; f++) {
        SCOPED_TRACE(f);
        const size_t before = detections.size(), peaksBefore = peaks.size();
        r.Send(f, paint(f));
        r.Settle(f);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u);
        const AcMetaBlock& b = got[0].block;
        EXPECT_EQ(got[0].payload, 12672u);
        EXPECT_EQ(b.version, 0x20080000u);
        const sim::world::Scene::Face face = faceAt(f);
        if (detections.size() == before) {
            // A tracker frame: the crop around the face's last box found it, and the box moved
            // with it.
            ASSERT_EQ(peaks.size(), peaksBefore + 1) << "one cross-correlation call";
            ASSERT_TRUE(peaks.back().found) << "the instance crop holds the face";
            ASSERT_EQ(b.faceCount, 1u);
            tracked++;
            const AcMetaRect& box = b.faces[0].box;
            EXPECT_NEAR(box.x + box.w / 2.0, face.u * kWidth, 4 * scale);
            EXPECT_NEAR(box.y + box.h / 2.0, face.v * kHeight, 4 * scale);
            EXPECT_EQ(b.faces[0].id, id) << "the face keeps its id";
            continue;
        }
        const sim::neural::SceneDetection& d = detections.back();
        ASSERT_TRUE(d.found) << "the detector sees the planted face";
        ASSERT_EQ(b.faceCount, 1u);
        detected++;
        EXPECT_FLOAT_EQ(b.scale, 3.1578948f);
        // The oracle: anchor 0 at the detector's cell with its offsets, in double precision; a
        // face class box becomes a square of its mean side about its centre.
        const ac_det_oracle::Oracle o =
            ac_det_oracle::Decode(c, 0, d.cellX, d.cellY, sim::neural::kSceneFaceLogit, d.box);
        const double side = ((o.x1 - o.x0) + (o.y1 - o.y0)) / 2;
        const double cx = (o.x0 + o.x1) / 2, cy = (o.y0 + o.y1) / 2;
        // In the detector's input and, at the block's scale, in the frame.
        const AcMetaRect& input = b.facesInput[0].box;
        EXPECT_NEAR(input.x, cx - side / 2, 1.0);
        EXPECT_NEAR(input.y, cy - side / 2, 1.0);
        EXPECT_NEAR(input.w, side, 1.0);
        EXPECT_NEAR(input.h, side, 1.0);
        const AcMetaRect& box = b.faces[0].box;
        EXPECT_NEAR(box.x, (cx - side / 2) * scale, 1.0);
        EXPECT_NEAR(box.y, (cy - side / 2) * scale, 1.0);
        EXPECT_NEAR(box.w, side * scale, 1.0);
        EXPECT_NEAR(box.h, side * scale, 1.0);
        // The box follows the face within half a cell (4 detector pixels).
        EXPECT_NEAR(box.x + box.w / 2.0, face.u * kWidth, 4 * scale);
        EXPECT_NEAR(box.y + box.h / 2.0, face.v * kHeight, 4 * scale);
        if (id == 0)
            id = b.faces[0].id;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(b.faces[0].id, id) << "the face keeps its id";
    }
    EXPECT_EQ(detected, 2u) << "frames 1 and 6";
    EXPECT_EQ(tracked, 8u);
    EXPECT_EQ(r.Model().callsOf(10), 2u) << "a kernel from each detection";
    EXPECT_EQ(r.Model().counts().refused, 0u);
    EXPECT_EQ(r.Model().callsOf(9), detections.size());
    EXPECT_EQ(r.Model().callsOf(13), 5u) << "every second frame";
    IProcWindows::instance = nullptr;
}

// An accelerator that takes calls and answers none: the frame's detector and saliency calls run
// out of time, the frame still leaves without faces, and the next frames run again once it
// answers. One that refuses: its outputs are not read.
TEST_F(AICamFramesTest, AStalledOrRefusingAcceleratorLeavesFramesWithoutFaces) {
    Rig r(*this);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B03, 1), 0);  // the time-outs are logged at level 40
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    ASSERT_TRUE(r.cam->ModelsLoaded());
    kfx::testing::LoggedLines logged;
    r.Model().Stall(true);
    r.Send(1);
    r.Settle(1);
    ASSERT_EQ(r.cam->FramesDone(), 1u);
    EXPECT_EQ(r.cam->Timeouts(0), 1u);
    EXPECT_EQ(r.cam->Timeouts(1), 1u);
    EXPECT_NE(logged.Text().find("detNet timeout"), std::string::npos) << logged.Text();
    EXPECT_NE(logged.Text().find("salNet timeout"), std::string::npos);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].block.faceCount, 0u);

    r.Model().Stall(false);
    r.Model().Refuse(true);
    for (uint32_t f = 2; f <= 3; f++) {
        r.Send(f);
        r.Settle(f);
    }
    got = r.Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].block.faceCount, 0u);
    EXPECT_GE(r.Model().counts().refused, 1u) << "frame 3 runs the saliency network";
    EXPECT_EQ(r.cam->Timeouts(1), 1u) << "a refusal is an answer";

    r.Model().Refuse(false);
    const uint32_t calls = r.Model().counts().calls;
    for (uint32_t f = 4; f <= 5; f++) {
        r.Send(f);
        r.Settle(f);
    }
    EXPECT_EQ(r.Drain().size(), 2u);
    EXPECT_GT(r.Model().counts().calls, calls);
    EXPECT_EQ(r.cam->Timeouts(0), 1u);
    EXPECT_EQ(r.cam->Timeouts(1), 1u);
}

// A detector call that the accelerator carries out only after 1.2 s, past its frame's wait: its
// reply comes while the next detector frame (the sixth) waits for its own call. That wait goes
// on until the frame's own call is done, and the frame reads the face its call found.
TEST_F(AICamFramesTest, ALateDetectorReplyDoesNotEndALaterFramesWait) {
    Rig r(*this);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    ASSERT_TRUE(r.cam->ModelsLoaded());
    const sim::neural::SceneDetectorLayout layout = DetectorLayout();
    // A white square on black in the detector's input: a face for the synthetic detector.
    std::vector<uint8_t> picture(size_t{608} * 448 * 4, 0);
    for (uint32_t y = 200; y < 240; y++)
        std::memset(&picture[(size_t{y} * 608 + 280) * 4], 0xFF, 40 * 4);
    // The first call finds nothing, the second the square.
    uint32_t detectorCalls = 0;
    r.Model().Computes(9, [&](const auto&, const auto& outputs) {
        if (++detectorCalls == 2)
            EXPECT_TRUE(sim::neural::RunSyntheticSceneDetector(picture.data(), 608, 448, 608 * 4,
                                                               layout, outputs[0])
                            .found);
    });
    r.nxr->peer->Slow(9, {1200, 400});
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    std::vector<Rig::Block> blocks;
    for (uint32_t f = 1; f <= 6; f++) {
        r.Send(f);
        r.Settle(f);
        for (const Rig::Block& b : r.Drain())
            blocks.push_back(b);
    }
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(r.Model().callsOf(9), 2u) << "frames 1 and 6";
    EXPECT_EQ(detectorCalls, 2u);
    EXPECT_EQ(r.cam->Timeouts(0), 1u) << "frame 1's call only";
    EXPECT_EQ(blocks[0].block.faceCount, 0u);
    EXPECT_EQ(blocks[5].block.faceCount, 1u) << "frame 6 waited for its own call";
    EXPECT_NE(logged.Text().find("late reply of net 9 tag 1 (waits for net 9 tag 6)"),
              std::string::npos)
        << logged.Text();
}

// Frame 1's detector call runs out of time and is carried out only with the next detector call
// (frame 6's), just after it: its late write of a face must not reach what frame 6 reads, and its
// reply gives its output back for the next call that runs out of time.
TEST_F(AICamFramesTest, ATimedOutCallCarriedOutLateWritesIntoNoLaterFramesOutput) {
    Rig r(*this);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    ASSERT_TRUE(r.cam->ModelsLoaded());
    const sim::neural::SceneDetectorLayout layout = DetectorLayout();
    std::vector<uint8_t> picture(size_t{608} * 448 * 4, 0);
    for (uint32_t y = 200; y < 240; y++)
        std::memset(&picture[(size_t{y} * 608 + 280) * 4], 0xFF, 40 * 4);
    // Only the late call finds a face; the frames' own calls find none.
    std::vector<const uint8_t*> written;
    r.Model().Computes(9, [&](const auto&, const auto& outputs) {
        written.push_back(outputs[0].data());
        if (written.size() == 2)
            EXPECT_TRUE(sim::neural::RunSyntheticSceneDetector(picture.data(), 608, 448, 608 * 4,
                                                               layout, outputs[0])
                            .found);
    });
    r.nxr->peer->Slow(9, {nxr_testing::CAcceleratorPeer::kAfterNext});
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    std::vector<Rig::Block> blocks;
    for (uint32_t f = 1; f <= 6; f++) {
        r.Send(f);
        r.Settle(f);
        for (const Rig::Block& b : r.Drain())
            blocks.push_back(b);
    }
    ASSERT_EQ(blocks.size(), 6u);
    ASSERT_EQ(written.size(), 2u) << "frame 6's call, then frame 1's";
    EXPECT_EQ(r.cam->Timeouts(0), 1u) << "frame 1's call only";
    EXPECT_NE(written[0], written[1]) << "the late call wrote into frame 6's output";
    EXPECT_EQ(blocks[5].block.faceCount, 0u) << "frame 6 read the late call's face";
    EXPECT_NE(logged.Text().find("late reply of net 9 tag 1"), std::string::npos) << logged.Text();

    // Its reply gave its output back: the next call that runs out of time finds the spare free.
    r.nxr->peer->Slow(9, {nxr_testing::CAcceleratorPeer::kAfterNext});
    for (uint32_t f = 7; f <= 40 && written.size() < 4; f++) {
        r.Send(f);
        r.Settle(f);
        for (const Rig::Block& b : r.Drain())
            blocks.push_back(b);
    }
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(r.cam->Timeouts(0), 2u);
    // Carried out in order: the later frame's call, then the late one.
    EXPECT_EQ(written[2], written[1]) << "frame 1's output serves frames again";
    EXPECT_NE(written[3], written[2]) << "the second late call wrote into a later frame's output";
    EXPECT_EQ(logged.Text().find("given up"), std::string::npos) << logged.Text();
}

// The host takes the accelerator's link down while a frame waits for its detector: the link-down
// does not wait for the frame, the frame leaves without faces and calls nothing on the link that
// went down, and once the host sets the link again the next frame loads the networks anew.
TEST_F(AICamFramesTest, TheLinkGoesDownWhileAFrameWaitsForItsDetector) {
    Rig r(*this);
    ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B0C, 0), 0);
    r.Model().Stall(true);
    r.Send(1);
    for (int i = 0; i < 500 && r.Model().callsOf(9) == 0; i++)
        Sleep(1);
    ASSERT_EQ(r.Model().callsOf(9), 1u);
    ASSERT_EQ(r.cam->FramesDone(), 0u) << "the frame waits for the detector's reply";
    nxr_testing::OtherTask unset("UNSET",
                                 [&r] { EXPECT_EQ(r.nxr->client->IpcEndpointUnset(0), 0); });
    unset.Within(3000, "the link-down and the frame road wait on each other");
    EXPECT_EQ(r.cam->FramesDone(), 0u) << "the link went down before the detector's wait ended";
    EXPECT_TRUE(r.cam->LinkDown());
    r.Settle(1);
    ASSERT_EQ(r.cam->FramesDone(), 1u);
    auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].block.faceCount, 0u);
    EXPECT_EQ(r.Model().callsOf(13), 0u) << "the saliency network is not called on the dead link";

    r.Model().Stall(false);
    ASSERT_EQ(r.nxr->Set(), 0);
    r.Send(2);
    r.Settle(2);
    ASSERT_EQ(r.cam->FramesDone(), 2u);
    EXPECT_FALSE(r.cam->LinkDown());
    EXPECT_EQ(r.Model().counts().loads, 10u) << "the five networks loaded again";
    EXPECT_EQ(r.Model().callsOf(9), 2u);
    EXPECT_EQ(r.Model().callsOf(13), 1u);
    got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].block.frameNumber, 2u);
}

// The test mode's five corner faces give the tracker and the attribute stage faces to crop: the
// vision pipe crops them from the pyramid, and the tracker's and attribute's programs are called
// on the crops with the procedure the masks allow.
// The tracker's and attribute's programs as the algorithm container sizes their buffers, and the
// test mode's corner faces on, with masks that allow procedure 0 only.
void TrackCornerFaces(Rig& r) {
    AcTrkNetBufferPointers t{};
    uint32_t attrInput = 0;
    {
        AcAlgorithmContainer algo(0);
        ASSERT_EQ(algo.StartTrk(), 0);
        ASSERT_EQ(algo.StartAttr(), 0);
        t = algo.TrkPointers();
        attrInput = algo.AttrPointers().inputSize;
        algo.StopTrk();
        algo.StopAttr();
    }
    const auto describe = [&r](uint32_t program, uint32_t version, std::vector<Model::Buffer> b) {
        b.push_back({Model::kIntermediate, 16384});
        r.Model().DescribeProgram(program, {version, b});
    };
    describe(10, 0x01030700, {{Model::kInput, t.exemplar.size}, {Model::kOutput, t.kernel.size}});
    describe(11, 0x01030700,
             {{Model::kInput, t.kernel.size},
              {Model::kInput, t.instance.size},
              {Model::kOutput, t.score.size}});
    // The attribute program's seven outputs lie in 128 KB, the last from 98,304.
    describe(12, 0x01010703, {{Model::kInput, attrInput}, {Model::kOutput, 131072}});
    // Loading the networks allows every procedure again: the masks follow it.
    for (const auto& [id, value] : {std::pair<uint32_t, uint32_t>{0x1B0C, 0},
                                    {0x1B40, 1},
                                    {0x1B14, 1},
                                    {0x1B0E, 1},
                                    {0x1B0D, 1}})
        ASSERT_EQ(r.cam->PropertyWrite(0, id, value), 0);
}

TEST_F(AICamFramesTest, FacesAreCroppedForTheTrackerAndAttributePrograms) {
    Rig r(*this);
    TrackCornerFaces(r);
    const size_t jobsBefore = isp->jobs().size();
    uint32_t faces = 0;
    for (uint32_t f = 1; f <= 3; f++) {
        r.Send(f);
        r.Settle(f);
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 1u);
        faces += got[0].block.faceCount;
    }
    size_t cv = 0;
    for (size_t i = jobsBefore; i < isp->jobs().size(); i++)
        cv += isp->jobs()[i].source == 14;
    const Model& m = r.Model();
    EXPECT_GT(faces, 0u);
    EXPECT_GE(m.callsOf(10), 1u) << "exemplars of the new tracks";
    EXPECT_GE(m.callsOf(11), 1u) << "the tracks followed on the next frames";
    EXPECT_GE(m.callsOf(12), 1u);
    EXPECT_GT(cv, 3u) << "crops beside the detector's input";
    EXPECT_EQ(m.lastProcedure(), 0) << "masks of 1 allow procedure 0 only";
    EXPECT_EQ(m.counts().refused, 0u);
    for (size_t t = 0; t < 4; t++)
        EXPECT_EQ(r.cam->Timeouts(t), 0u);
}

// A tracker or attribute call runs out of time and is carried out only with the next call of its
// program, just after it: its late write lands in no buffer that the later call writes or reads,
// a frame whose exemplar call ran out of time follows no track on its unwritten kernel, and the
// late reply gives the buffer back for the next call that runs out of time.
TEST_F(AICamFramesTest, ALateTrackerOrAttributeCallWritesIntoNoLaterCallsBuffers) {
    constexpr uint32_t kExemplar = 10, kXcorr = 11, kAttr = 12;
    for (const uint32_t program : {kExemplar, kXcorr, kAttr}) {
        SCOPED_TRACE(program);
        Rig r(*this);
        TrackCornerFaces(r);
        const size_t stage = program == kAttr ? 3 : 2;
        // The outputs the slowed program wrote, in order, and every kernel an exemplar call
        // wrote, so that each cross-correlation's kernel can be checked as written before it.
        std::vector<const uint8_t*> written, kernels;
        size_t unwrittenReads = 0;
        for (const uint32_t p : {kExemplar, kXcorr, kAttr})
            r.Model().Computes(p, [&, p](const auto& inputs, const auto& outputs) {
                if (p == program)
                    written.push_back(outputs[0].data());
                if (p == kExemplar)
                    kernels.push_back(outputs[0].data());
                else if (p == kXcorr)
                    unwrittenReads += std::find(kernels.begin(), kernels.end(), inputs[0].data()) ==
                                      kernels.end();
            });
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        bool followedOnLateKernel = false;
        const auto frames = [&](uint32_t& f, size_t calls) {
            for (const uint32_t last = f + 40; f < last && written.size() < calls; f++) {
                const size_t xcorrs = r.Model().callsOf(kXcorr);
                const uint32_t timeouts = r.cam->Timeouts(stage);
                r.Send(f);
                r.Settle(f);
                r.Drain();
                if (program == kExemplar && r.cam->Timeouts(stage) > timeouts)
                    followedOnLateKernel |= r.Model().callsOf(kXcorr) > xcorrs;
            }
        };
        uint32_t f = 1;
        r.nxr->peer->Slow(program, {nxr_testing::CAcceleratorPeer::kAfterNext});
        frames(f, 2);
        ASSERT_EQ(written.size(), 2u) << "the next call, then the late one";
        EXPECT_EQ(r.cam->Timeouts(stage), 1u);
        EXPECT_NE(written[0], written[1]) << "the late call wrote into the later call's output";
        EXPECT_FALSE(followedOnLateKernel) << "a cross-correlation read the late kernel";
        EXPECT_EQ(unwrittenReads, 0u) << "a track was followed on a kernel no exemplar call wrote";
        EXPECT_NE(logged.Text().find("late reply of net " + std::to_string(program)),
                  std::string::npos)
            << logged.Text();

        // Its reply gave its buffer back: the next call that runs out of time finds the spare.
        r.nxr->peer->Slow(program, {nxr_testing::CAcceleratorPeer::kAfterNext});
        frames(f, 4);
        ASSERT_EQ(written.size(), 4u);
        EXPECT_EQ(r.cam->Timeouts(stage), 2u);
        EXPECT_EQ(written[2], written[1]) << "the late call's buffer serves calls again";
        EXPECT_NE(written[3], written[2]);
        EXPECT_EQ(logged.Text().find("given up"), std::string::npos) << logged.Text();
    }
}

// Two channels count their frames alike. Channel 0's exemplar call runs out of time and is
// carried out while channel 1's call of the same frame waits: that reply ends no wait but its own
// call's, so channel 1's call runs out of time in turn and its buffer goes aside until its own
// reply, rather than being read unwritten and then written late. Channel 1's next frames, sent at
// once, follow no track on the spare kernel that no call wrote, until the next detector frame's
// exemplar call writes it.
TEST_F(AICamFramesTest, ALateReplyToOneChannelsCallEndsNoOtherChannelsCall) {
    constexpr uint32_t kExemplar = 10, kXcorr = 11;
    Rig r(*this);
    TrackCornerFaces(r);
    r.StartSecondChannel();
    for (const auto& [id, value] : {std::pair<uint32_t, uint32_t>{0x1B0C, 0},
                                    {0x1B40, 1},
                                    {0x1B14, 1},
                                    {0x1B0E, 1},
                                    {0x1B0D, 1}})
        ASSERT_EQ(r.cam->PropertyWrite(1, id, value), 0);
    // The kernels in the order the accelerator touched them: written by an exemplar call, read
    // by a cross-correlation.
    struct Touch {
        bool write;
        const uint8_t* kernel;
    };
    std::vector<Touch> touched;
    std::vector<const uint8_t*> written;
    r.Model().Computes(kExemplar, [&](const auto&, const auto& outputs) {
        written.push_back(outputs[0].data());
        touched.push_back({true, outputs[0].data()});
    });
    r.Model().Computes(kXcorr, [&](const auto& inputs, const auto&) {
        touched.push_back({false, inputs[0].data()});
    });
    // Channel 0's call comes back 1,500 ticks after it went, within channel 1's wait; channel
    // 1's 1,200 ticks after, beyond its own.
    r.nxr->peer->Slow(kExemplar, {1500, 1200});
    uint32_t done = 0;
    for (CPipe* to : {r.in, r.in1}) {
        r.SendTo(to, 1);
        r.Settle(++done);
    }
    r.SendTo(r.in1, 2);
    r.Settle(++done);
    for (int i = 0; i < 5000 && written.size() < 2; i++)
        kfx::os::TaskDelay(1);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(r.cam->Timeouts(2), 2u) << "channel 0's reply ended channel 1's wait";
    const auto followed = [&] {
        return std::any_of(touched.begin(), touched.end(), [](const Touch& t) { return !t.write; });
    };
    EXPECT_FALSE(followed()) << "a track was followed on a kernel no exemplar call wrote";
    for (uint32_t f = 3; f < 16 && !followed(); f++) {
        r.SendTo(r.in1, f);
        r.Settle(++done);
    }
    // The late writes went into the buffers set aside for them: no track was followed on a
    // kernel that a call wrote only afterwards.
    EXPECT_TRUE(followed()) << "channel 1 follows its tracks again after its next exemplar call";
    for (size_t i = 0; i < touched.size(); i++)
        if (!touched[i].write)
            for (size_t j = i + 1; j < touched.size(); j++)
                EXPECT_FALSE(touched[j].write && touched[j].kernel == touched[i].kernel)
                    << "a cross-correlation read a kernel before its exemplar call wrote it";
}

// A detector input from the host's file replaces the scaled frame only when it fits the input:
// a larger file is not read and the frame runs no network on it.
TEST_F(AICamFramesTest, TheHostsDetectorInputIsTakenOnlyWhenItFits) {
    constexpr uint32_t kInput = 608 * 448 * 4;
    for (const uint32_t bytes : {kInput + 1, kInput, 4096u}) {
        SCOPED_TRACE(bytes);
        HostFiles host;
        host.files["Replay/ac-net-input-0.argb"] = std::vector<uint8_t>(bytes, 0x5A);
        CDebugUtility debug("DebugUtility", nullptr);
        Rig r(*this);
        ASSERT_EQ(r.cam->PropertyWrite(0, 0x1B20, 1), 0);
        r.Send(1);
        r.Settle(1);
        EXPECT_EQ(r.Drain().size(), 1u);
        const bool fits = bytes <= kInput;
        EXPECT_EQ(r.Model().callsOf(9), fits ? 1u : 0u);
        EXPECT_EQ(r.Model().callsOf(13), fits ? 1u : 0u);
        size_t read = 0;
        for (const HostFiles::Read& k : host.reads)
            if (k.name == "Replay/ac-net-input-0.argb") {
                EXPECT_EQ(k.size, bytes) << "the file's own size";
                read++;
            }
        EXPECT_EQ(read, fits ? 1u : 0u);
    }
}

}  // namespace
