// A structured-light frame through the depth filter, against the depth engine's and the PIO
// engine's models: the reference its temperature selects on read channel 1, one job, the depth
// block of the host metadata, the outputs, the safety notices, and the frames that must not run.

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/system_config.h"
#include "camera/depth/engine/data/probing_code_books.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "sim/devices/lumen/power_management.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/structured_light_files.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;
constexpr size_t kChannel = 3;
constexpr size_t kPoolBuffers = 8;
constexpr uint32_t kDepthSection = sizeof(sCIspMetaDataShared);
// A test that names them finds the input and output sections after the depth block.
constexpr uint32_t kInputSection = kDepthSection + sizeof(sCIspMetaDataSharedDepth);
constexpr uint32_t kOutputSection = kInputSection + sizeof(sCIspMetaDataSharedInput);
constexpr uint32_t kHostMetaBytes = kOutputSection + sizeof(sCIspMetaDataSharedOutput);

using structured_light::Pinholes;
using structured_light::Put;
using structured_light::Reference;

// The host's side of the fitting: keeps each request until the test answers it.
class FittingHost final : public CPDEFittingHost {
public:
    int SendFittingRequest(const sPdeFittingRequest& request) override {
        if (refuse)
            return -1;
        sent.push_back(request);
        return 0;
    }
    void Answer(uint32_t status) {
        ASSERT_FALSE(sent.empty());
        sent.back().completion(sent.back().context, status);
    }
    std::vector<sPdeFittingRequest> sent;
    bool refuse = false;
};

class KestrelFrameTest : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        received = CSemaphorePool::instance->ObjectAcquire();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        BeforeFilter();
        pde = new CPDEProc("PDE", root(), 20);

        const size_t frameSizes[1] = {sizeof(sMetaData)}, align[1] = {64}, stride[1] = {1280};
        images = new CBufferPoolStatic("ir", nullptr, kPoolBuffers, 1, frameSizes, align, stride);
        metas = new CBufferPoolStatic("meta", nullptr, kPoolBuffers, 1, frameSizes, align, stride);
        const size_t hostSizes[1] = {kHostMetaBytes}, none[1] = {0};
        hosts = new CBufferPoolStatic("host", nullptr, kPoolBuffers, 1, hostSizes, align, none);
        const size_t outSizes[1] = {4096};
        for (size_t k = 0; k < 5; ++k) {
            outputs[k] =
                new CBufferPoolStatic("out", nullptr, kPoolBuffers, 1, outSizes, align, stride);
            ASSERT_EQ(pde->BindBufferPool(kChannel, 0, k, outputs[k]), 0);
        }
        for (CPipe*& p : out) {
            p = new CPipe("out", nullptr, 16);
            p->AttachFilter(p);  // a consumer, so that the pipe keeps what it is given
            p->AttachSemaphore(received);
        }
        input = new CPipe("in", nullptr, 16);
        ASSERT_EQ(pde->BindInput(kChannel, 0, CPDEPROC_INPUT_IR, input), 0);
        ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_FRAME, out[0]), 0);
        ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_IC, out[1]), 0);
        ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_DEPTH, out[2]), 0);
        ASSERT_EQ(pde->Start(), 0);
        ASSERT_EQ(pde->ChannelStart(kChannel), 0);

        calibration = static_cast<sCIspCmdChKestrelCalibration*>(
            TestMemory(sizeof(sCIspCmdChKestrelCalibration)));
        std::memset(calibration, 0, sizeof *calibration);
        Pinholes(*calibration);
        for (uint32_t i = 0; i < 6; ++i)
            references.push_back(Reference(1, i, 20.0 + 5 * i));
        CPDEFittingHost::instance = &fitting;
    }
    // What the filter takes at its construction, and gives back after it.
    virtual void BeforeFilter() {}
    virtual void AfterFilter() {}
    void TearDown() override {
        CPDEFittingHost::instance = nullptr;
        Drain();
        delete pde;
        AfterFilter();
        delete input;
        for (CPipe* p : out)
            delete p;
        for (CBufferPoolStatic* pool : {images, metas, hosts})
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
        for (CBufferPoolStatic* pool : outputs)
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers);
        delete images;
        delete metas;
        delete hosts;
        for (CBufferPoolStatic* pool : outputs)
            delete pool;
        engine.reset();
        CSemaphorePool::instance->ObjectReturn(received);
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }

    void LoadAll() {
        ASSERT_EQ(pde->KestrelSetCalib(reinterpret_cast<const uint8_t*>(calibration),
                                       sizeof *calibration),
                  0);
        for (uint32_t i = 0; i < references.size(); ++i)
            ASSERT_EQ(pde->KestrelSetRef(0x100 + i, references[i].data(),
                                         static_cast<uint32_t>(references[i].size())),
                      0);
        ASSERT_EQ(pde->OutputConfig(kChannel, {3, 640, 480, 0}), 0);
    }

    // One infrared frame of sub-mode `subMode` at `temperature`, and the time for its job.
    void Frame(uint32_t subMode, float temperature, uint32_t number = 7, uint32_t probeMode = 0,
               uint32_t modeIndex = 0) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 3;
        CBuffer* image = images->Get(0);
        CBuffer* meta = metas->Get(0);
        CBuffer* host = hosts->Get(0);
        ASSERT_TRUE(image && meta && host);
        auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
        std::memset(m, 0, sizeof *m);
        m->frameNumber = number;
        m->timestamp = 1000 + number;
        m->projectorSubMode = subMode;
        m->projectorProbeMode = probeMode;
        m->projectorTemperature = temperature;
        m->ae.secondStrobeType = static_cast<eStrobeType>(modeIndex);
        m->ae.sequenceAux = flowType;
        m->ae.bracketingMode = static_cast<eAEBracketingMode>(bracketMode);
        if (metaEdit)
            metaEdit(*m);
        m->rawFormat.pixelFormat = static_cast<eFEPixelFormat>(3);
        m->rawFormat.packType = static_cast<eFEPixelPackType>(1);
        auto* header = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
        std::memset(header, 0xEE, kHostMetaBytes);
        std::memset(header, 0, sizeof *header);
        header->sectionCount = kHostSectionCount;
        header->frameNumber = number;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Depth)] = kDepthSection;
        lastHost = host;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        msg.body.list.buffers[2] = host;
        if (hostEdit)
            hostEdit(*header, msg.body.list);
        ASSERT_EQ((target ? target : input)->Post(&msg, 0), 0);
        for (size_t i = 0; i < msg.body.list.count; ++i)
            msg.body.list.buffers[i]->Release();
        Sleep(5);
    }
    const sCIspMetaDataSharedDepth& Block() const {
        return *reinterpret_cast<const sCIspMetaDataSharedDepth*>(
            static_cast<const uint8_t*>(lastHost->PlaneAddress(0)) + kDepthSection);
    }
    // The messages of output `k` since the last call; their buffers go back.
    std::vector<kfxMsg> Take(size_t k) {
        std::vector<kfxMsg> got;
        kfxMsg m;
        while (out[k]->Pend(&m, 0) == 0) {
            got.push_back(m);
            if (m.Kind() == kKfxMsgBuffers)
                for (size_t i = 0; i < m.BufferSlots(); ++i)
                    if (m.body.list.buffers[i])
                        m.body.list.buffers[i]->Release();
        }
        return got;
    }
    void Drain() {
        for (size_t k = 0; k < 3; ++k)
            Take(k);
    }
    uint32_t Notice(const kfxMsg& m) const {
        uint32_t word;
        std::memcpy(&word, m.body.data, sizeof word);
        return word;
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    CPDEProc* pde = nullptr;
    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CBufferPoolStatic* outputs[5] = {};
    CPipe* input = nullptr;
    CPipe* target = nullptr;  // where Frame sends, when not the infrared input
    CPipe* out[3] = {};       // frame, capture filter, face detection
    CBuffer* lastHost = nullptr;
    int32_t flowType = -1;  // the frames' flow type and bracket mode
    uint8_t bracketMode = 0;
    std::function<void(sMetaData&)> metaEdit;  // and anything else of their metadata
    // The host block's header and the frame's buffers, before the frame is sent.
    std::function<void(sCIspMetaDataShared&, kfxMsgBuffers&)> hostEdit;
    long received = 0;
    sCIspCmdChKestrelCalibration* calibration = nullptr;
    std::vector<std::vector<uint8_t>> references;
    FittingHost fitting;
};

TEST_F(KestrelFrameTest, AFrameRunsOnTheReferenceOfItsTemperatureAndFillsItsDepthBlock) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    Frame(1, 31.0f);
    EXPECT_EQ(engine->jobs(), 1u);
    EXPECT_EQ(pde->FramesCompleted(), 1u);
    EXPECT_EQ(pde->SelectedReference(), 2u) << "(31 - 20 + 2.5) / 5";
    EXPECT_EQ(pde->DecodedReference().Key(), 0x102u);
    EXPECT_NE(engine->Read(depth::regs::Rma(1) + depth::regs::kRmaAddress), 0u);
    EXPECT_EQ(pde->RegsType(), 2u) << "sub-mode 1, no fitting yet";

    const sCIspMetaDataSharedDepth& b = Block();
    EXPECT_EQ(b.marker, 0x11007u);
    EXPECT_EQ(b.reference, 2u);
    EXPECT_EQ(b.referenceType, 0x102u);
    EXPECT_EQ(b.preset, 2u);
    EXPECT_EQ(b.nearestBinCount, 12345u);
    EXPECT_EQ(b.safe, 1u);
    EXPECT_EQ(b.written, 1u);
    EXPECT_EQ(b.frontStereo, 0u);
    EXPECT_DOUBLE_EQ(b.focal2, 1.6);
    EXPECT_DOUBLE_EQ(b.centre3[1], 0.7 / 0.0014);
    EXPECT_EQ(b.position3[0], 25.0);
    uint32_t width = 0, height = 0;
    pde->Driver()->GetRGSize(width, height);
    EXPECT_NE(width, 0u);
    EXPECT_EQ(b.width, width);
    EXPECT_EQ(b.height, height);

    // Six buffers on the frame output: the host metadata, then pools 0 to 4; pool 2 starts with
    // the points the engine wrote on channel 5.
    const std::vector<kfxMsg> frames = Take(0);
    ASSERT_EQ(frames.size(), 1u);
    const kfxMsgBuffers& list = frames[0].body.list;
    ASSERT_EQ(list.count, 6u);
    EXPECT_EQ(list.buffers[0], lastHost);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(list.buffers[1 + k] ? list.buffers[1 + k]->Pool() : nullptr, outputs[k]) << k;
    // Face detection takes the frame's three inputs and pool 4's depth.
    const std::vector<kfxMsg> faces = Take(2);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].body.list.count, 4u);
    EXPECT_EQ(KfxHeaderSequence(faces[0].header), 40u);
}

TEST_F(KestrelFrameTest, TooCloseIsToldEveryFrameAndClearOnlyOnTheChange) {
    LoadAll();
    struct Step {
        uint32_t bin;
        std::vector<uint32_t> notices;
    };
    const Step steps[] = {
        {10000, {1 | 0x10000}},
        {10000, {1 | 0x10000}},
        {10001, {1}},
        {10001, {}},
    };
    uint32_t number = 1;
    for (const Step& s : steps) {
        engine->setPlane({4096, 0, s.bin});
        Frame(1, 31.0f, number++);
        std::vector<uint32_t> got;
        for (const kfxMsg& m : Take(1))
            got.push_back(Notice(m));
        EXPECT_EQ(got, s.notices) << "bin " << s.bin << " frame " << number - 1;
        EXPECT_EQ(Block().safe, s.bin > 10000 ? 1u : 0u);
        Drain();
    }
    EXPECT_EQ(engine->jobs(), 4u);
}

TEST_F(KestrelFrameTest, AFrameWithoutAPatternOnlyNamesItsReference) {
    LoadAll();
    Frame(0x1000, 31.0f);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_EQ(pde->DroppedFrames(), 0u);
    const sCIspMetaDataSharedDepth& b = Block();
    EXPECT_EQ(b.marker, 0x11007u);
    EXPECT_EQ(b.reference, 2u);
    EXPECT_DOUBLE_EQ(b.focal3, 1.6);
    EXPECT_EQ(b.preset, 0u);
    EXPECT_EQ(b.written, 0u) << "no depth for this frame";
    EXPECT_TRUE(Take(0).empty());
}

// A frame without a pattern names the reference of the row its projector-mode index gives.
TEST_F(KestrelFrameTest, AFrameWithoutAPatternNamesTheReferenceOfItsModesRow) {
    LoadAll();
    // Row 2 at 30, 31, 32 C (types 0x106 to 0x108), row 4 at 10 and 40 C (0x109, 0x10A).
    const std::pair<uint32_t, double> more[] = {{2, 30}, {2, 31}, {2, 32}, {4, 10}, {4, 40}};
    for (uint32_t i = 0; i < std::size(more); ++i) {
        const uint32_t index = more[i].first == 2 ? i : i - 3;
        const std::vector<uint8_t> r = Reference(more[i].first, index, more[i].second);
        ASSERT_EQ(pde->KestrelSetRef(0x106 + i, r.data(), static_cast<uint32_t>(r.size())), 0);
    }
    const struct {
        uint32_t modeIndex;
        uint32_t type;
    } cases[] = {{4, 0x107}, {5, 0x102}, {7, 0x10A}, {0, 0x102}, {8, 0x102}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modeIndex);
        Frame(0x1000, 31.0f, 7, 0, c.modeIndex);
        EXPECT_EQ(Block().referenceType, c.type);
        Drain();
    }
    EXPECT_EQ(engine->jobs(), 0u);
}

// Authentication, and coaching on its probe bracket, hand a lit frame to face detection before
// its depth and run no job unless asked to; any flow type but none makes the frame live, so it
// arms no fitting.
TEST_F(KestrelFrameTest, AFaceFlowHandsTheFrameOverBeforeItsDepth) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    // Authentication's adjacent frame (bracket 13) is not handed over: it runs its job and its
    // fitting, and the filter waits for the host's answer.
    flowType = 0;
    bracketMode = 13;
    Frame(1, 31.0f, 1);
    EXPECT_EQ(engine->jobs(), 1u);
    EXPECT_EQ(pde->CurrentKestrelUseCase(), 1u);
    ASSERT_EQ(fitting.sent.size(), 1u);
    EXPECT_EQ(pde->FittingState(), 100u);
    EXPECT_TRUE(Take(2).empty());
    EXPECT_TRUE(Take(0).empty()) << "the adjacent frame waits for its fitting";
    // Meanwhile a frame without a pattern is finished at once, the coaching flow's frames other
    // than its probe bracket are dropped, and a lit frame waits.
    bracketMode = 0;
    Frame(0x1000, 31.0f, 2);
    EXPECT_EQ(Block().marker, 0x11007u);
    EXPECT_EQ(Block().reference, 2u);
    flowType = 3;
    Frame(1, 31.0f, 3);
    EXPECT_EQ(pde->DroppedFrames(), 1u);
    EXPECT_EQ(Block().marker, 0xEEEEEEEEu) << "a dropped frame is not touched";
    flowType = 1;
    Frame(1, 31.0f, 4);
    EXPECT_EQ(engine->jobs(), 1u) << "a lit frame waits for the answer";
    fitting.Answer(0);
    Sleep(5);
    EXPECT_EQ(engine->jobs(), 2u) << "the waiting frame runs after the answer";
    Drain();

    const struct {
        int32_t flowType;
        uint8_t bracket;
        uint32_t noEarlyFaces, processAnyway;  // properties 0x4017 and 0x400D
        bool early, job;
        uint32_t useCase;
    } cases[] = {
        {0, 0, 0, 0, true, false, 1},  {3, 11, 0, 0, true, false, 1}, {3, 0, 0, 0, false, true, 1},
        {1, 11, 0, 0, false, true, 1}, {0, 0, 1, 0, false, true, 1},  {0, 0, 0, 1, true, true, 1},
        {-1, 0, 0, 0, false, true, 0},
    };
    uint32_t jobs = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "flow " << c.flowType << " bracket " << int{c.bracket} << " 0x4017 "
                     << c.noEarlyFaces << " 0x400D " << c.processAnyway);
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4017, c.noEarlyFaces), 0);
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400D, c.processAnyway), 0);
        flowType = c.flowType;
        bracketMode = c.bracket;
        Frame(1, 31.0f);
        jobs += c.job;
        EXPECT_EQ(engine->jobs(), jobs);
        EXPECT_EQ(pde->CurrentKestrelUseCase(), c.useCase);
        const sCIspMetaDataSharedDepth& b = Block();
        EXPECT_EQ(b.marker, 0x11007u);
        EXPECT_EQ(b.reference, 2u);
        EXPECT_EQ(b.written, c.job ? 1u : 0u);
        // The early hand-off and the finished frame each give face detection the frame.
        EXPECT_EQ(Take(2).size(), size_t{c.early} + size_t{c.job});
        EXPECT_EQ(Take(0).size(), c.job ? 1u : 0u);
        Drain();
    }
    EXPECT_EQ(fitting.sent.size(), 1u) << "no live frame asks for a fitting";
}

// Asked to (property 0x4015), the filter saves the infrared image of a frame that a flash, a
// bracket or a still request marks, and its capture time and sub-mode, on the host.
TEST_F(KestrelFrameTest, AMarkedFrameIsSavedOnTheHostWhenAskedTo) {
    struct Files final : CHostFiles {
        bool IsBackChannelOpen() const override { return true; }
        int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
        int FileWrite(const char* name, uint32_t, const void* data, uint32_t size, bool) override {
            const auto* bytes = static_cast<const uint8_t*>(data);
            written[name].assign(bytes, bytes + size);
            return 0;
        }
        int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
        std::map<std::string, std::vector<uint8_t>> written;
    } files;
    LoadAll();
    const struct {
        const char* mark;
        void (*set)(sMetaData&);
        uint32_t property;
        bool saved;
    } cases[] = {
        {"flash", [](sMetaData& m) { m.flash.flashFrame = 1; }, 1, true},
        {"bracket", [](sMetaData& m) { m.ae.bracketingActive = 1; }, 1, true},
        {"pre-bracket", [](sMetaData& m) { m.ae.preBracket = 1; }, 1, true},
        {"still request", [](sMetaData& m) { m.captureRequestPending = true; }, 1, true},
        {"none", [](sMetaData&) {}, 1, false},
        {"not asked", [](sMetaData& m) { m.flash.flashFrame = 1; }, 0, false},
    };
    uint32_t number = 0x20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        files.written.clear();
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4015, c.property), 0);
        metaEdit = c.set;
        Frame(1, 31.0f, ++number);
        char image[32], text[32];
        std::snprintf(image, sizeof image, "PDE-IR-%08x.raw", number);
        std::snprintf(text, sizeof text, "PDE-IR-%08x-Meta.txt", number);
        ASSERT_EQ(files.written.size(), c.saved ? 2u : 0u);
        if (c.saved) {
            EXPECT_EQ(files.written[image].size(), sizeof(sMetaData)) << "the whole image buffer";
            const std::vector<uint8_t>& t = files.written[text];
            EXPECT_EQ(std::string(t.begin(), t.end()),
                      "TS=" + std::to_string(1000 + number) + ", Submodule=1\n");
        }
        Drain();
    }
}

TEST_F(KestrelFrameTest, AFrameThatCannotRunIsFinishedWithoutAJob) {
    // Before the calibration and the output configuration: finished at once, nothing lost.
    Frame(1, 31.0f);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_EQ(pde->DroppedFrames(), 0u);

    // No reference in the row of sub-mode 2; a reference that does not decode; a register image
    // that cannot be built: each frame goes back without reaching the engine, counted lost.
    LoadAll();
    Frame(2, 31.0f);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_EQ(pde->DroppedFrames(), 1u);

    std::vector<uint8_t> broken = Reference(1, 3, 35.0);
    const uint32_t wrongSize = 4000;  // the block decodes to 4096 bytes
    std::memcpy(broken.data() + 8, &wrongSize, sizeof wrongSize);
    ASSERT_EQ(pde->KestrelSetRef(0x1F0, broken.data(), static_cast<uint32_t>(broken.size())), 0);
    Frame(1, 36.0f);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_EQ(pde->DroppedFrames(), 2u);

    calibration->refPlaneDistance = 0;
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400E, 0), 0);  // the next frame builds anew
    engine->clearWrites();
    Frame(1, 31.0f);
    EXPECT_EQ(engine->jobs(), 0u);
    EXPECT_EQ(pde->DroppedFrames(), 3u);
    EXPECT_EQ(pde->RegsType(), CPDEProc::kNoRegsType) << "no preset is in force";
    EXPECT_TRUE(Take(0).empty());
}

// The fitting of the first armed frame: the engine's points, both maps and the fitting image,
// the calibration snapshot and the parameters go to the host; the frame itself goes on at once.
// The host's edit of the snapshot with a controller status of 0 becomes the calibration, and the
// next frame runs on the fitted preset with the outcome in its depth block.
TEST_F(KestrelFrameTest, AGoodHostFitReplacesTheCalibrationAndTheNextFrameUsesIt) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    for (double d : pde->FittingResult().unset)
        EXPECT_EQ(d, -1.0) << "no answer yet";
    Frame(1, 31.0f, 1);
    ASSERT_EQ(fitting.sent.size(), 1u);
    EXPECT_EQ(pde->FittingState(), 100u);
    EXPECT_EQ(Take(0).size(), 1u) << "the frame does not wait for its fitting";
    const sPdeFittingRequest& r = fitting.sent[0];
    const sCIspPdeFittingBlock* block = pde->FittingBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(r.bufferCount, 6u);
    const uint32_t sizes[6] = {3 * 8 + 64, 13128, 1036, 797696, 797696, 236544};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(r.buffers[k].size, sizes[k]) << k;
        EXPECT_EQ(r.buffers[k].flag, k == 1 ? 0u : 1u) << k;
    }
    EXPECT_EQ(r.buffers[1].address, static_cast<uint32_t>(IspDmaAddress(&block->snapshot)));
    EXPECT_EQ(r.buffers[2].address, static_cast<uint32_t>(IspDmaAddress(&block->params)));
    EXPECT_EQ(block->params.version, 4u);
    EXPECT_EQ(block->params.row, 1u);
    EXPECT_EQ(block->params.mode, 0u);
    EXPECT_EQ(block->params.depthConfig.version, pde->Driver()->DepthConfig().version);
    EXPECT_EQ(std::memcmp(&block->snapshot, calibration, sizeof *calibration), 0);

    // The host edits the snapshot and answers success.
    auto* edit = const_cast<sCIspPdeFittingBlock*>(block);
    edit->snapshot.model2.focalLength = 1.7;
    edit->params.result.controllerStatus = 0;
    edit->params.result.score = 42.9;
    edit->params.result.words[1] = 0x1122334455667788u;
    edit->params.result.shiftA = 0.0028;
    fitting.Answer(0);
    Sleep(5);
    EXPECT_EQ(pde->FittingState(), 1u);
    EXPECT_EQ(pde->FittingResultCode(), 1u);
    EXPECT_DOUBLE_EQ(calibration->model2.focalLength, 1.7) << "the calibration is the host's edit";
    std::vector<uint8_t> reply(kPdeCalReplyBytes);
    ASSERT_EQ(pde->CalDataGet(kChannel, reply.data()), 0);
    sCIspCmdChKestrelCalibration returned;
    std::memcpy(&returned, reply.data() + kPdeCalReplyCalibration, sizeof returned);
    EXPECT_DOUBLE_EQ(returned.model2.focalLength, 1.7);

    Frame(1, 31.0f, 2);
    EXPECT_EQ(engine->jobs(), 2u);
    EXPECT_EQ(fitting.sent.size(), 1u) << "a fitted calibration is not fitted again";
    const sCIspMetaDataSharedDepth& b = Block();
    EXPECT_EQ(b.preset, 0u);
    EXPECT_EQ(b.fittingCode, 1u);
    EXPECT_EQ(b.replayedWord & 0xFFFF, 1u) << "outcome";
    EXPECT_EQ(b.replayedWord >> 16, 42u) << "score, truncated";
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&b) + 40, sizeof word);
    EXPECT_EQ(word, 0x1122334455667788u);
    double shift;
    std::memcpy(&shift, reinterpret_cast<const uint8_t*>(&b) + 56, sizeof shift);
    EXPECT_DOUBLE_EQ(shift, 2.0) << "in pixels of camera 1 (pitch 0.0014)";
    EXPECT_EQ(b.replayedHalf, 0u) << "controller status";
}

// A request the host fails (or the back channel does not take) is tried again on the next four
// frames, then the fitting waits to be re-armed; its status says the host never answered.
// The host's answer goes to the use case whose fitting it was, with a fitting-done notice on its
// AE-IR output; a structured-light use case forced to a value the filter does not know
// (property 0x4012) still has its answer processed, but there is no use case to notify.
TEST_F(KestrelFrameTest, TheFittingAnswerOfAnUnknownUseCaseIsProcessedWithoutANotice) {
    CPipe notices("aeir", nullptr, 4);
    notices.AttachFilter(&notices);
    ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_AEIR, &notices), 0);
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    const struct {
        int32_t forced;
        size_t notices;
    } cases[] = {{-1, 1}, {2, 0}, {7, 0}};
    uint32_t number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4012, static_cast<uint32_t>(c.forced)), 0);
        fitting.sent.clear();
        Frame(1, 31.0f, number++);
        ASSERT_EQ(fitting.sent.size(), 1u);
        EXPECT_EQ(pde->FittingState(), 100u);
        fitting.Answer(0);
        Sleep(5);
        EXPECT_EQ(pde->FittingState(), 1u) << "the answer was processed";
        size_t got = 0;
        kfxMsg m;
        while (notices.Pend(&m, 0) == 0)
            ++got;
        EXPECT_EQ(got, c.notices);
        Drain();
        // The next frame arms a fitting again.
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
    }
    ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_AEIR, nullptr), 0);
}

// The host loads its data files in the controller's task, which runs while the filter waits for
// the engine's register copy or for the host's fitting: a frame keeps the calibration it started
// with, and a fitting's answer is applied only to the calibration it was of.
TEST_F(KestrelFrameTest, ACalibrationLoadWhileTheFilterUsesItDoesNotPullItAway) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    const uint8_t broken[12] = {};
    // The register copy stalls: the load is refused, and forgets the calibration, meanwhile.
    isp->pio(0).Stall(true);
    isp->pio(1).Stall(true);
    Frame(1, 31.0f, 1);
    EXPECT_EQ(engine->jobs(), 0u) << "waiting for the register copy";
    EXPECT_EQ(pde->KestrelSetCalib(broken, sizeof broken), CPDEProc::kRefused);
    isp->pio(0).Stall(false);
    isp->pio(1).Stall(false);
    Sleep(5);
    EXPECT_EQ(engine->jobs(), 1u) << "the frame runs on the calibration it started with";
    EXPECT_EQ(Take(0).size(), 1u);
    Drain();

    // A fitting in flight: the host answers after a new calibration, or none, was loaded.
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4010, 0xDEAD), 0);  // a face: a poor fit scans
    auto* replacement = static_cast<sCIspCmdChKestrelCalibration*>(TestMemory(sizeof *calibration));
    const struct {
        bool reload;    // a new calibration, else a refused load
        double status;  // the host's controller status
    } cases[] = {{true, 0}, {false, 0}, {false, -5}};
    uint32_t number = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reload " << c.reload << " status " << c.status);
        LoadAll();
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
        fitting.sent.clear();
        Frame(1, 31.0f, number++);
        ASSERT_EQ(fitting.sent.size(), 1u);
        auto* block = const_cast<sCIspPdeFittingBlock*>(pde->FittingBlock());
        block->snapshot.model2.focalLength = 9.9;
        block->params.result.controllerStatus = c.status;
        std::memcpy(replacement, calibration, sizeof *calibration);
        replacement->model2.focalLength = 2.5;
        if (c.reload)
            ASSERT_EQ(pde->KestrelSetCalib(reinterpret_cast<const uint8_t*>(replacement),
                                           sizeof *replacement),
                      0);
        else
            ASSERT_EQ(pde->KestrelSetCalib(broken, sizeof broken), CPDEProc::kRefused);
        fitting.Answer(0);
        Sleep(5);
        EXPECT_FALSE(pde->FittingRequestInFlight());
        EXPECT_EQ(pde->FittingState(), 0u) << "the new calibration is fitted afresh";
        EXPECT_EQ(replacement->model2.focalLength, 2.5);
        EXPECT_EQ(calibration->model2.focalLength, 1.6) << "the old one is not edited either";
        EXPECT_EQ(calibration->rotation3[1], 0.0);
        Drain();
    }
}

TEST_F(KestrelFrameTest, AFailedFittingIsRetriedFourTimesThenGivenUp) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    const uint32_t states[] = {0, 0, 0, 0, 2};
    uint32_t number = 1;
    for (uint32_t expected : states) {
        fitting.refuse = number == 3;
        Frame(1, 31.0f, number);
        if (!fitting.refuse)
            fitting.Answer(5);
        Sleep(5);
        EXPECT_EQ(pde->FittingState(), expected) << "frame " << number;
        EXPECT_FALSE(pde->FittingRequestInFlight());
        EXPECT_EQ(pde->FittingResult().controllerStatus, -100.0);
        Drain();
        ++number;
    }
    EXPECT_EQ(pde->FittingRetries(), 5u);
    EXPECT_EQ(fitting.sent.size(), 4u);
    Frame(1, 31.0f, number);
    EXPECT_EQ(fitting.sent.size(), 4u) << "given up until re-armed";
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
    Drain();
    Frame(1, 31.0f, number + 1);
    EXPECT_EQ(fitting.sent.size(), 5u);
    fitting.Answer(1);
    Sleep(5);
}

// Many points leave the maps and the fitting image out; more than 8000 are sent as 8000.
TEST_F(KestrelFrameTest, ManyPointsAreSentWithoutTheMapsAndAtMostEightThousand) {
    LoadAll();
    const struct {
        uint32_t points;
        uint32_t buffers;
        uint32_t length;
    } cases[] = {{700, 6, 700 * 8 + 64}, {701, 3, 701 * 8 + 64}, {9000, 3, 64064}};
    uint32_t number = 1;
    for (const auto& c : cases) {
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
        engine->setPlane({4096, c.points, 12345});
        Frame(1, 31.0f, number++);
        ASSERT_EQ(fitting.sent.size(), number - 1);
        EXPECT_EQ(fitting.sent.back().bufferCount, c.buffers) << c.points;
        EXPECT_EQ(fitting.sent.back().buffers[0].size, c.length) << c.points;
        fitting.Answer(1);
        Sleep(5);
        Drain();
    }
}

// A poor fit with a face in view tries the trial rotations one answer at a time, the first the
// identity; after the fifteenth the calibration's rotation is back as it was.
TEST_F(KestrelFrameTest, APoorFitWithAFaceScansTrialRotationsAndRestoresTheRotation) {
    LoadAll();
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4010, 0xDEAD), 0);  // a fixed face
    calibration->rotation3[1] = 0.25;
    double original[9];
    std::memcpy(original, calibration->rotation3, sizeof original);
    engine->setPlane({4096, 3, 12345});
    auto answer = [&](double status) {
        auto* block = const_cast<sCIspPdeFittingBlock*>(pde->FittingBlock());
        block->params.result.controllerStatus = status;
        fitting.Answer(0);
        Sleep(5);
    };
    Frame(1, 31.0f, 1);
    // The arming frame reads its image and writes the tiled copy on channel 3; each scan step
    // reads that copy back on read channel 0.
    const uint32_t tiled = engine->Read(depth::regs::Wma(3) + depth::regs::kWmaAddress);
    const uint32_t rma0 = depth::regs::Rma(0);
    EXPECT_NE(tiled, 0u);
    EXPECT_NE(engine->Read(rma0 + depth::regs::kRmaAddress), tiled);
    answer(-5);
    EXPECT_EQ(pde->FittingState(), 3u) << "scanning";
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(calibration->rotation3[i], identity[i], 1e-15) << i;
    Drain();

    // Step 2 turns by -0.016 rad about the first axis: the second row is (0, cos, sin).
    Frame(1, 31.0f, 2);
    EXPECT_EQ(engine->Read(rma0 + depth::regs::kRmaAddress), tiled);
    EXPECT_EQ(engine->Read(rma0 + depth::regs::kRmaStride), 448u);
    EXPECT_EQ(engine->Read(depth::regs::kViewPreMode), 0x40000001u);
    answer(-5);
    EXPECT_NEAR(calibration->rotation3[4], std::cos(-0.016), 1e-12);
    EXPECT_NEAR(calibration->rotation3[5], -std::sin(-0.016), 1e-12);
    EXPECT_NEAR(calibration->rotation3[7], std::sin(-0.016), 1e-12);
    Drain();
    for (uint32_t n = 3; n <= 16; ++n) {
        Frame(1, 31.0f, n);
        answer(-5);
        Drain();
    }
    EXPECT_EQ(pde->FittingState(), 2u) << "the scan failed";
    EXPECT_EQ(std::memcmp(calibration->rotation3, original, sizeof original), 0);
    EXPECT_EQ(fitting.sent.size(), 16u);
}

// The ISP's time code, one tick a microsecond, for the age of the face regions.
class FaceClock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 1'000'000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks; }

    uint64_t now = 0;
};

// The fitting's face is the newest infrared region of the frame's camera, in the depth image's
// pixels: its fractions of the window's first output size less the origins of the first two
// crops (the second not when the front end cropped the frame). A region older than property
// 0x4010 says (µs), a region without faces, or no window gives no face. A frame that carries the
// colour camera's lens word takes the newest colour region of the colour camera's row instead,
// a face only when it is at least 400 pixels high, and the host is not sent it as the infrared
// camera's (the request's log line says which face was taken).
TEST_F(KestrelFrameTest, TheFittingTakesTheNewestInfraredFaceInDepthImagePixels) {
    LoadAll();
    FaceClock clock;
    CROIService regions("ROI", nullptr, 35, 5);
    auto* windows = new CProcWindowService("ProcWindow", nullptr, 6, 8);
    sProcWindowRect rects{};
    rects.crop[0] = {10, 20, 1200, 900};
    rects.crop[1] = {30, 40, 1100, 800};
    sProcWindowSize sizes{};
    sizes.size[0] = {1000, 800};
    ASSERT_EQ(windows->ProcWindowSet(kChannel, 0, rects, sizes, {}), 0);
    constexpr size_t kColourRow = 2;
    // An infrared region on the frame's camera, or a colour one on the colour camera's row, left
    // of the infrared ones and `height` of the picture high.
    const auto region = [&](uint64_t at, uint32_t faces, bool colour, float height) {
        _sROIInfoNode node{};
        node.camera = node.cameraIndex = colour ? kColourRow : kChannel;
        node.timestamp = at;
        node.faceCount = faces;
        node.faces[0].rect = {colour ? 0.3f : 0.5f, 0.25f, 0.2f, height};
        node.faces[0].confid = 350.0f;
        const auto kind = colour ? _eROIIndex::Faces : _eROIIndex::InfraredFaces;
        ASSERT_EQ(regions.AddROI(static_cast<uint32_t>(kind), node), 0);
    };
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4010, 20000), 0);
    engine->setPlane({4096, 3, 12345});
    const struct {
        const char* what;
        uint64_t regionAt, now;
        uint32_t faces;
        bool frontEndCrop;
        bool colour;
        float height;
        uint32_t valid, x, y, width, height_;
        const char* logged;  // what the request's log line says of the face, if anything
    } cases[] = {
        {"as old as allowed", 40'000, 60'000, 1, false, false, 0.3f, 1, 500 - 40, 200 - 60, 200,
         240, nullptr},
        {"front end cropped", 45'000, 60'000, 1, true, false, 0.3f, 1, 500 - 10, 200 - 20, 200, 240,
         nullptr},
        {"no faces", 50'000, 60'000, 0, false, false, 0.3f, 0, 0, 0, 0, 0, nullptr},
        {"stale", 55'000, 75'001, 1, false, false, 0.3f, 0, 0, 0, 0, 0, nullptr},
        {"stamped after now", 80'000, 70'000, 1, false, false, 0.3f, 1, 500 - 40, 200 - 60, 200,
         240, nullptr},
        // The infrared region of 80'000 is still fresh: the colour frame passes it over.
        {"a colour face 400 high", 84'000, 85'000, 1, false, true, 0.5f, 0, 0, 0, 0, 0,
         "Face=1(V:0,C:1, x:260, y:140, w:200, h:400)"},
        {"a colour face under 400 high", 86'000, 87'000, 1, false, true, 0.49f, 0, 0, 0, 0, 0,
         "Face=0(V:0,C:1, x:260, y:140, w:200, h:392)"},
    };
    uint32_t number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.now = c.now;
        region(c.regionAt, c.faces, c.colour, c.height);
        metaEdit = [&](sMetaData& m) {
            m.frontEndCrop = c.frontEndCrop;
            m.colourLensWord = c.colour ? 0x0100 : 0;
        };
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        Frame(1, 31.0f, number++);
        if (c.logged)
            EXPECT_NE(logged.Text().find(c.logged), std::string::npos) << logged.Text();
        const sCIspPdeFittingParams& params = pde->FittingBlock()->params;
        EXPECT_EQ(params.faceSent, c.valid);
        if (c.valid) {
            EXPECT_EQ(params.faceX, c.x);
            EXPECT_EQ(params.faceY, c.y);
            EXPECT_EQ(params.faceWidth, c.width);
            EXPECT_EQ(params.faceHeight, c.height_);
        }
        fitting.Answer(1);
        Sleep(5);
        Drain();
    }
    metaEdit = [](sMetaData& m) { m.colourLensWord = 0; };
    // Without the window service no face is taken either.
    delete windows;
    region(90'000, 1, false, 0.3f);
    clock.now = 90'000;
    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
    Frame(1, 31.0f, number++);
    EXPECT_EQ(pde->FittingBlock()->params.faceSent, 0u);
    fitting.Answer(1);
    Sleep(5);
    Drain();
    metaEdit = nullptr;
}

// A spot database of pattern type 0 with `references` entries whose spots all lie nowhere.
std::vector<uint8_t> EmptySpots(uint8_t references) {
    std::vector<uint8_t> b;
    Put(b, uint32_t{1});
    Put(b, uint32_t{kProbingCodeBooks[0][0]} | uint32_t{kProbingCodeBooks[1][0]} << 10);
    Put(b, uint8_t{1});
    Put(b, uint32_t{0});
    Put(b, references);
    for (uint8_t e = 0; e < references; ++e) {
        Put(b, uint16_t{20 * 108});
        for (uint32_t k = 0; k < 20 * 108; ++k) {
            Put(b, uint16_t{0xFFFF});
            Put(b, uint32_t{0});
        }
    }
    return b;
}

// A frame of a probing pattern runs the detection on the frame's image and maps; one that cannot
// be judged (no spots for its reference, or none measured) has not passed it.
TEST_F(KestrelFrameTest, AProbingFrameRunsThePatternDetectionIntoItsDepthBlock) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    const struct {
        uint8_t references;
        uint32_t probeMode;
        uint16_t ran;
        uint16_t result;
    } cases[] = {
        {1, 0, 0, 0},       // no probing pattern
        {1, 1, 1, 0xFFFF},  // reference 2 is not in the database: -1
        {3, 1, 1, 10},      // no spot measured: not found
        {3, 2, 1, 10},      // probing type 1
    };
    std::vector<std::vector<uint8_t>> databases;
    uint32_t number = 1;
    for (const auto& c : cases) {
        databases.push_back(EmptySpots(c.references));
        ASSERT_EQ(pde->KestrelSetSpotDB(databases.back().data(),
                                        static_cast<uint32_t>(databases.back().size())),
                  0);
        Frame(1, 31.0f, number++, c.probeMode);
        const sCIspMetaDataSharedDepth& b = Block();
        EXPECT_EQ(b.written, 1u) << number;
        EXPECT_EQ(b.probingRan, c.ran) << number;
        EXPECT_EQ(b.probingResult, c.result) << number;
        EXPECT_EQ(b.probingPassed, 0u) << number;
        fitting.sent.clear();
        Drain();
    }
    EXPECT_EQ(pde->RegsType(), 1u) << "sub-mode 1 with the detection possible";
}

// A frame the host sends back (frame source 1) with a request of valid code 9 in its output
// section is matched again into the depth buffer it sends along: one job of its own, whose
// depth goes only to face detection. Any other request is not processed; a replayed frame
// (source 2) is an ordinary one.
TEST_F(KestrelFrameTest, AFrameSentBackIsMatchedAgainIntoTheHostsDepthBuffer) {
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    const size_t sizes[1] = {4096}, align[1] = {64}, stride[1] = {1280};
    CBufferPoolStatic depths("host depth", nullptr, 2, 1, sizes, align, stride);
    const struct {
        uint32_t source;
        uint16_t validCode;
        bool depthBuffer;
        uint32_t probeMode;
        uint32_t jobKind;  // 99: no job
    } cases[] = {
        {1, 9, true, 0, 3},   {1, 9, true, 1, 3},  {1, 8, true, 0, 99},
        {1, 9, false, 0, 99}, {2, 9, false, 0, 0}, {0, 9, false, 0, 0},
    };
    uint32_t jobs = 0, number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " code " << c.validCode
                                        << " buffer " << c.depthBuffer << " probe " << c.probeMode);
        uint32_t image = 0, depth = 0;
        hostEdit = [&](sCIspMetaDataShared& header, kfxMsgBuffers& list) {
            auto* bytes = reinterpret_cast<uint8_t*>(&header);
            header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputSection;
            header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Output)] = kOutputSection;
            auto* in = reinterpret_cast<sCIspMetaDataSharedInput*>(bytes + kInputSection);
            in->frameSource = static_cast<eHostFrameSource>(c.source);
            auto* request = reinterpret_cast<sCIspMetaDataSharedOutput*>(bytes + kOutputSection);
            request->validCode = c.validCode;
            request->size = {320, 240};
            image = static_cast<uint32_t>(IspDmaAddress(list.buffers[0]->PlaneAddress(0)));
            if (c.depthBuffer) {
                list.buffers[3] = depths.Get(0);
                ASSERT_NE(list.buffers[3], nullptr);
                depth = static_cast<uint32_t>(IspDmaAddress(list.buffers[3]->PlaneAddress(0)));
                list.count = 4;
            }
        };
        Frame(1, 31.0f, number++, c.probeMode);
        const bool ran = c.jobKind != 99;
        jobs += ran;
        EXPECT_EQ(engine->jobs(), jobs);
        EXPECT_EQ(pde->ReprocessFlag(), c.source);
        const std::vector<kfxMsg> frames = Take(0);
        const std::vector<kfxMsg> faces = Take(2);
        if (c.jobKind == 3) {
            EXPECT_EQ(pde->JobKind(), 3u);
            EXPECT_EQ(pde->FittingState(), 1u);
            EXPECT_TRUE(frames.empty()) << "no frame-done post";
            ASSERT_EQ(faces.size(), 1u);
            EXPECT_EQ(KfxHeaderSequence(faces[0].header), 40u);
            ASSERT_EQ(faces[0].body.list.count, 4u);
            EXPECT_EQ(
                faces[0].body.list.buffers[3] ? faces[0].body.list.buffers[3]->Pool() : nullptr,
                &depths);
            // The engine writes the depth into the host's buffer; pattern detection reads the
            // reference on channel 0 and the frame on 1, depth the other way round.
            EXPECT_EQ(engine->Read(depth::regs::Wma(0) + depth::regs::kWmaAddress), depth);
            const uint32_t imageSlot = c.probeMode ? 1 : 0;
            EXPECT_EQ(engine->Read(depth::regs::Rma(imageSlot) + depth::regs::kRmaAddress), image);
            EXPECT_NE(engine->Read(depth::regs::Rma(1 - imageSlot) + depth::regs::kRmaAddress),
                      image);
            EXPECT_EQ(Block().preset, pde->RegsType());
        } else if (ran) {
            EXPECT_EQ(pde->JobKind(), 0u);
            EXPECT_EQ(frames.size(), 1u);
            EXPECT_EQ(Block().written, 1u);
        } else {
            EXPECT_TRUE(frames.empty());
            EXPECT_TRUE(faces.empty());
        }
        EXPECT_FALSE(pde->Busy());
        EXPECT_EQ(depths.BufferInPoolGet(), 2u) << "the host's buffer goes back with the frame";
        for (CBufferPoolStatic* pool : outputs)
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers);
    }
    hostEdit = nullptr;
}

// An engine that loses its interrupt, or never starts the job: the channel's stop waits the
// power-down's 500 ms for it, then takes the engine down and gives every buffer back, the queued
// frame's too.
class KestrelRecoveryTest : public KestrelFrameTest {
protected:
    static constexpr uint64_t kPmuBase = 0x2'2BB9'0000;
    void BeforeFilter() override {
        bus.Map(kPmuBase, sim::lumen::PowerManagementUnit::kSize, pmu);
        power = new CPowerControlServiceFennel("ServicesProcPower", nullptr);
        power->PowerServiceEnable(1);
        power->SetPMUBaseAddress(kPmuBase);
    }
    void AfterFilter() override {
        delete power;
        power = nullptr;
    }
    // Two frames, the first in an engine that never finishes it; then the channel's stop.
    void StopWhileTheEngineHangs() {
        LoadAll();
        Frame(1, 31.0f, 1);
        Frame(1, 31.0f, 2);  // waits in the queue behind the job that never ends
        ASSERT_TRUE(pde->Powered());
        EXPECT_EQ(pde->FramesCompleted(), 0u);
        EXPECT_TRUE(pde->Busy());
        EXPECT_EQ(Waiting(), 1u);
        ASSERT_EQ(pde->ChannelStop(kChannel, 2000), 0);
        Sleep(600);
        EXPECT_FALSE(pde->Powered());
        EXPECT_FALSE(pde->Busy());
        EXPECT_EQ(Waiting(), 0u);
        Drain();
        for (CBufferPoolStatic* pool : {images, metas, hosts})
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
        for (CBufferPoolStatic* pool : outputs)
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers);
    }
    size_t Waiting() const {
        size_t n = 0;
        for (size_t q = 0; q < CPDEProc::kQueues; ++q)
            n += pde->Queued(q);
        return n;
    }
    sim::lumen::PowerManagementUnit pmu;
    CPowerControlServiceFennel* power = nullptr;
};

TEST_F(KestrelRecoveryTest, ALostInterruptEndsInThePowerDown) {
    engine->setLoseInterrupts(true);
    StopWhileTheEngineHangs();
}

TEST_F(KestrelRecoveryTest, AStuckEngineEndsInThePowerDown) {
    engine->setStalled(true);
    StopWhileTheEngineHangs();
}

// The front pair: the infrared camera's frame (channel 3) runs its structured-light job and is
// kept; the colour camera's frame (channel 2) then drives a first pass over its image and a
// second pass matching the kept infrared image, whose stereo depth goes to pool 6.
class FrontStereoTest : public KestrelFrameTest {
protected:
    static constexpr size_t kColour = 2;
    void SetUp() override {
        KestrelFrameTest::SetUp();
        const size_t bytes[1] = {4096}, align[1] = {64}, stride[1] = {1280};
        stereoDepth = new CBufferPoolStatic("out6", nullptr, kPoolBuffers, 1, bytes, align, stride);
        ASSERT_EQ(pde->BindBufferPool(kChannel, 0, 6, stereoDepth), 0);
        for (size_t ch : {kColour, kChannel}) {
            stereo[ch] = new CPipe("stereo", nullptr, 8);
            ASSERT_EQ(pde->BindInput(ch, 0, CPDEPROC_INPUT_STEREO, stereo[ch]), 0);
        }
        ASSERT_EQ(pde->ChannelStart(kColour), 0);
        // The colour camera 12 mm beside the infrared one: the stereo passes need a baseline.
        calibration->position2[0] = 12;
    }
    void AfterFilter() override {
        EXPECT_EQ(stereoDepth->BufferInPoolGet(), kPoolBuffers);
        delete stereoDepth;
        for (CPipe* p : stereo)
            delete p;
    }
    // The infrared frame, then the colour frame.
    void Pair(uint16_t width, uint16_t height) {
        ASSERT_EQ(pde->OutputConfig(kChannel, {3, width, height, 0}), 0);
        target = stereo[kChannel];
        // The infrared frame's crop reaches the far corner of a sensor twice the output's size.
        metaEdit = [&](sMetaData& m) {
            m.depthCropOffset = {2 * width - 1, 2 * height - 1};
            m.syncWord.syncTag = 0x31;
        };
        Frame(1, 31.0f, 7);
        metaEdit = nullptr;
        irHost = lastHost;
        target = stereo[kColour];
        hostEdit = colourEdit;
        Frame(0, 0, 8);
        hostEdit = nullptr;
        target = nullptr;
    }
    const sCIspMetaDataSharedDepth& IrBlock() const {
        return *reinterpret_cast<const sCIspMetaDataSharedDepth*>(
            static_cast<const uint8_t*>(irHost->PlaneAddress(0)) + kDepthSection);
    }
    // Every buffer of `pool` filled by `fill` (entry index -> value) before the filter takes one.
    static void FillPool(CBufferPoolStatic* pool, const std::function<uint16_t(size_t)>& fill) {
        std::vector<CBuffer*> all;
        while (CBuffer* b = pool->Get(0)) {
            auto* v = static_cast<uint16_t*>(b->PlaneAddress(0));
            for (size_t i = 0; i < b->PlaneSize(0) / 2; ++i)
                v[i] = fill(i);
            all.push_back(b);
        }
        for (CBuffer* b : all)
            b->Release();
    }
    CBufferPoolStatic* stereoDepth = nullptr;
    CPipe* stereo[CPDEProc::kChannels] = {};
    CBuffer* irHost = nullptr;
    std::function<void(sCIspMetaDataShared&, kfxMsgBuffers&)> colourEdit;  // the colour frame's
};

// The pair runs three jobs: the infrared frame's (six buffers out), the colour frame's first
// pass on preset 13 and the second on preset 14, which posts the seven buffers with the stereo
// depth last and fills the front fields of the infrared frame's depth block.
TEST_F(FrontStereoTest, APairRunsTheInfraredJobThenTwoPassesAndPostsTheStereoDepth) {
    LoadAll();
    engine->setPlane({4096, 3, 777});
    Pair(768, 784);  // 602112 pixels: the most the pair takes
    EXPECT_EQ(engine->jobs(), 3u);
    EXPECT_EQ(pde->FramesCompleted(), 3u);
    EXPECT_EQ(pde->RegsType(), 14u);
    const std::vector<kfxMsg> frames = Take(0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].body.list.count, 6u);
    const kfxMsgBuffers& list = frames[1].body.list;
    ASSERT_EQ(list.count, 7u);
    EXPECT_EQ(list.buffers[0], irHost);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(list.buffers[1 + k] ? list.buffers[1 + k]->Pool() : nullptr, outputs[k]) << k;
    ASSERT_NE(list.buffers[6], nullptr);
    EXPECT_EQ(list.buffers[6]->Pool(), stereoDepth);
    // Pool 2 starts with the second pass's count of matched points.
    uint16_t points = 0;
    std::memcpy(&points, list.buffers[3]->PlaneAddress(0), sizeof points);
    EXPECT_EQ(points, 3u);

    const sCIspMetaDataSharedDepth& b = IrBlock();
    EXPECT_EQ(b.marker, sCIspMetaDataSharedDepth::kMarker);
    EXPECT_EQ(b.frontStereo, 1u);
    EXPECT_EQ(b.frontNearestBinCount, 777u);
    const sRegsShiftParams& shift = *pde->Driver()->GetShiftParams();
    EXPECT_EQ(b.referenceOffset, shift.predOffsetX);
    EXPECT_EQ(b.predOffsetY, shift.predOffsetY);
    EXPECT_DOUBLE_EQ(b.viewScale, shift.viewScale);
    EXPECT_DOUBLE_EQ(b.s2dSlope, shift.s2dSlope);

    // The next pair builds preset 13 again, since 14 is in force.
    engine->clearWrites();
    Pair(768, 784);
    EXPECT_EQ(engine->jobs(), 6u);
    EXPECT_EQ(Take(0).size(), 2u);
}

// A colour frame the pair cannot take is finished at once, with the infrared frame's set.
TEST_F(FrontStereoTest, AColourFrameThatCannotRunFinishesThePairWithoutAPass) {
    struct Case {
        const char* what;
        uint16_t width, height;
        bool load;
    } cases[] = {
        {"no calibration", 640, 480, false},
        {"769 x 784 is past 602112 pixels", 769, 784, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.load)
            LoadAll();
        const unsigned before = engine->jobs();
        Pair(c.width, c.height);
        const std::vector<kfxMsg> frames = Take(0);
        if (c.load) {
            EXPECT_EQ(engine->jobs(), before + 1) << "the infrared job alone";
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].body.list.count, 6u);
        } else {
            EXPECT_EQ(engine->jobs(), before);
            EXPECT_TRUE(frames.empty());
        }
        EXPECT_FALSE(pde->Busy());
        Drain();
        for (CBufferPoolStatic* pool : {images, metas, hosts})
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
        for (CBufferPoolStatic* pool : {outputs[0], outputs[3], stereoDepth})
            EXPECT_EQ(pool->BufferInPoolGet(), kPoolBuffers) << pool->Name();
    }
}

// With a scan armed (property 0x4016) the second pass runs on preset 15 and the fitting follows
// it, when the colour frame's host block asks for a scan: the offset at its byte 28 names a u32,
// 16 bytes on, that is not 0. Without that ask, or with the offset outside the block, preset 14
// and no fitting; the scan stays armed.
TEST_F(FrontStereoTest, AScanAskedByTheColourFramesHostRunsThePassOnTheScanPresetAndFits) {
    struct Case {
        const char* what;
        uint32_t offset, flag;
        uint32_t preset;
        size_t requests;
    } cases[] = {
        {"asked", kOutputSection, 1, 15, 1},
        {"not asked", kOutputSection, 0, 14, 0},
        {"offset outside the block", kHostMetaBytes - 16, 1, 14, 0},
    };
    LoadAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4016, 1), 0);
        colourEdit = [&](sCIspMetaDataShared& header, kfxMsgBuffers&) {
            auto* bytes = reinterpret_cast<uint8_t*>(&header);
            std::memcpy(bytes + 28, &c.offset, sizeof c.offset);
            if (c.offset + 20 <= kHostMetaBytes)
                std::memcpy(bytes + c.offset + 16, &c.flag, sizeof c.flag);
        };
        const size_t before = fitting.sent.size();
        Pair(640, 480);
        EXPECT_EQ(pde->RegsType(), c.preset);
        EXPECT_EQ(fitting.sent.size(), before + c.requests);
        // The pair's fitting fields are the scan request's: after the failed answer to the
        // first, its controller status says the host did not answer; the structured-light
        // fields keep the live fitting's.
        uint16_t status = 0;
        std::memcpy(&status, IrBlock().frontFitting + 44, sizeof status);
        EXPECT_EQ(static_cast<int16_t>(status), c.requests ? 0 : -100);
        if (c.requests) {
            fitting.Answer(1);
            Sleep(5);
        } else {
            EXPECT_EQ(pde->FittingState(), 4u);
        }
        EXPECT_EQ(Take(0).size(), 2u);
        Drain();
    }
}

// The pair's dumps, named with the infrared frame's sync tag: the structured-light depth (bit 3)
// and the stereo depth (bit 13), each its buffer's bytes.
TEST_F(FrontStereoTest, ThePairsDumpsReachTheHostsFiles) {
    struct Files final : CHostFiles {
        bool IsBackChannelOpen() const override { return true; }
        int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return -1; }
        int FileWrite(const char* name, uint32_t, const void* data, uint32_t size, bool) override {
            written[name] = size;
            return 0;
        }
        int FileSizeGet(const char*, uint32_t, uint32_t*) override { return -1; }
        std::map<std::string, uint32_t> written;
    } files;
    const struct {
        uint32_t bits;
        std::map<std::string, uint32_t> expected;
    } cases[] = {
        {1u << 3 | 1u << 13,
         {{"PDE-SDOF-00000031-NormDx.raw", 4096}, {"PDE-SDOF-00000031-NormDx2.raw", 4096}}},
        {1u << 13, {{"PDE-SDOF-00000031-NormDx2.raw", 4096}}},
        {0, {}},
    };
    LoadAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        files.written.clear();
        ASSERT_EQ(pde->PropertyWrite(kChannel, 0x4013, c.bits), 0);
        Pair(640, 480);
        EXPECT_EQ(files.written, c.expected);
        Drain();
    }
}

// The host's fitting answer goes to the use case that asked for it. After a pair, a frame of the
// infrared camera alone asks for a fitting of its own: the answer's notice is the structured
// light's, on channel 3's AE-IR output, not the pair's on the colour camera's channel.
TEST_F(FrontStereoTest, AFittingAskedAfterAPairIsAnsweredForTheStructuredLight) {
    CPipe colourNotices("aeir2", nullptr, 4), infraredNotices("aeir3", nullptr, 4);
    for (CPipe* p : {&colourNotices, &infraredNotices})
        p->AttachFilter(p);
    ASSERT_EQ(pde->BindOutput(kColour, 0, CPDEPROC_OUTPUT_AEIR, &colourNotices), 0);
    ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_AEIR, &infraredNotices), 0);
    const auto count = [](CPipe& p) {
        size_t n = 0;
        kfxMsg m;
        while (p.Pend(&m, 0) == 0)
            ++n;
        return n;
    };
    LoadAll();
    engine->setPlane({4096, 3, 12345});
    Pair(640, 480);
    ASSERT_EQ(fitting.sent.size(), 1u) << "the pair's infrared job asks for a fitting";
    fitting.Answer(0);
    Sleep(5);
    count(colourNotices);
    count(infraredNotices);
    Drain();

    ASSERT_EQ(pde->PropertyWrite(kChannel, 0x400F, 0), 0);
    fitting.sent.clear();
    Frame(1, 31.0f, 9);
    ASSERT_EQ(fitting.sent.size(), 1u);
    fitting.Answer(0);
    Sleep(5);
    EXPECT_EQ(count(infraredNotices), 1u);
    EXPECT_EQ(count(colourNotices), 0u);
    Drain();
    ASSERT_EQ(pde->BindOutput(kColour, 0, CPDEPROC_OUTPUT_AEIR, nullptr), 0);
    ASSERT_EQ(pde->BindOutput(kChannel, 0, CPDEPROC_OUTPUT_AEIR, nullptr), 0);
}

// With the merge word at 2 the structured-light depth takes the stereo depth where it has none
// (0x1FFF), in groups of eight up to the width's next multiple of 8, and goes out in six buffers.
TEST_F(FrontStereoTest, TheMergedOutputFillsTheStructuredLightGapsFromTheStereoDepth) {
    sSysConfig config;
    config.frontStereoMerge = 2;
    struct Board : CSysConfigSource {
        explicit Board(sSysConfig& c) : CSysConfigSource(c) {}
    } board(config);
    LoadAll();
    FillPool(outputs[3], [](size_t i) { return i == 3 ? uint16_t{5} : uint16_t{0x1FFF}; });
    FillPool(stereoDepth, [](size_t i) { return static_cast<uint16_t>(1000 + i); });
    Pair(642, 1);
    const std::vector<kfxMsg> frames = Take(0);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[1].body.list.count, 6u);
    const auto* depth =
        static_cast<const uint16_t*>(frames[1].body.list.buffers[4]->PlaneAddress(0));
    EXPECT_EQ(depth[0], 1000u);
    EXPECT_EQ(depth[3], 5u) << "only gaps change";
    EXPECT_EQ(depth[641], 1641u);
    EXPECT_EQ(depth[647], 1647u) << "642 rounds up to 648";
    EXPECT_EQ(depth[648], 0x1FFFu);
}

}  // namespace
