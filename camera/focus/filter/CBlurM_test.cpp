// The blur-metric filter with its own task: frames of a 1920 x 1080 pyramid with one vertical step,
// run here or on a stand-in host, and the record the focus filter receives.

#include "camera/focus/filter/CBlurM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/focus/blur/BlurMContext.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kLevelW[3] = {960, 480, 240}, kLevelH[3] = {540, 270, 135};

size_t FirstDifference(const sBlurMOutput& a, const sBlurMOutput& b) {
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    size_t i = 0;
    while (i < sizeof a && x[i] == y[i])
        i++;
    return i;
}

// The host's side: records what it is sent; runs the metric on the context when told to answer.
class Host final : public CBlurMHost {
public:
    uint32_t RpcEnableMask() const override { return mask; }
    int FileWrite(const char* name, const void*, uint32_t size) override {
        files.push_back(std::string(name) + ":" + std::to_string(size));
        return 0;
    }
    int SendUserRequest(const sBlurMHostRequest& request) override {
        requests.push_back(request);
        if (refuse)
            return -1;
        if (!request.asynchronous)
            Run(request);
        return 0;
    }
    // The host's answer to the last asynchronous request.
    void Answer(uint32_t status) {
        const sBlurMHostRequest r = requests.back();
        if (status == 0)
            Run(r);
        r.completion(r.context, r.cookie, status);
    }

    uint32_t mask = CBlurMHost::kBlurMRequestsBit;
    bool refuse = false;  // the back channel takes no request
    std::vector<sBlurMHostRequest> requests;
    std::vector<std::string> files;
    CBlurM* filter = nullptr;  // where the request's context lies
    const uint8_t* levels[3] = {};

private:
    void Run(const sBlurMHostRequest& r) {
        BlurM::Context* context = filter->InFlightContext();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)),
                  r.buffers[0].address);
        BlurM::Process(*context, levels);
    }
};

class BlurMFilter : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        if (!CFSM::instance)
            machines = std::make_unique<CFSM>("FSMMan", nullptr);
        inPipe = std::make_unique<CPipe>("VFlowBlurMOut", nullptr, 1);
        outPipe = std::make_unique<CPipe>("BlurM2CAF", nullptr, 3);
        consumer = std::make_unique<CObject>("CAF", nullptr);  // the focus filter's place
        outPipe->AttachFilter(consumer.get());
        const size_t align[] = {0, 0, 0};
        const size_t sizes[] = {kLevelW[0] * kLevelH[0], kLevelW[1] * kLevelH[1],
                                kLevelW[2] * kLevelH[2]};
        const size_t strides[] = {kLevelW[0], kLevelW[1], kLevelW[2]};
        pyramids =
            std::make_unique<CBufferPoolStatic>("Pyramids", nullptr, 2, 3, sizes, align, strides);
        const size_t metaSizes[] = {sizeof(sMetaData)};
        metas =
            std::make_unique<CBufferPoolStatic>("Metas", nullptr, 2, 1, metaSizes, align, nullptr);
        filter = new CBlurM("CH0BlurM", nullptr, 123, 0);
        ASSERT_TRUE(filter->Valid());
        host.filter = filter;
        ASSERT_EQ(filter->BindInput(0, inPipe.get()), 0);
        ASSERT_EQ(filter->BindOutput(0, outPipe.get()), 0);
    }
    void TearDown() override {
        CBlurMHost::instance = nullptr;
        if (filter) {
            filter->Stop();
            filter->BindInput(0, nullptr);
            filter->BindOutput(0, nullptr);
        }
        kfxMsg m{};
        while (outPipe->Pend(&m, kfx::os::kNoWait) == 0)
            m.body.list.buffers[0]->Release();
        delete filter;
        metas.reset();
        pyramids.reset();
        outPipe.reset();
        inPipe.reset();
        consumer.reset();
        machines.reset();
        FrameworkTest::TearDown();
    }

    void Begin() { ASSERT_EQ(filter->Start(), 0); }

    // Long enough for a frame's metric under the sanitizers.
    static constexpr int kFrameTicks = 20000;

    // Waits until `done` holds, or a frame's time has passed.
    template <typename Done>
    static bool WaitUntil(Done done) {
        for (int i = 0; i < kFrameTicks && !done(); i++)
            Sleep(1);
        return done();
    }

    // A frame: a vertical step at column 270 of level 0, the lens at `lens`.
    void Send(uint32_t frame, uint16_t lens) {
        CBuffer* p = pyramids->Get(kfx::os::kNoWait);
        CBuffer* m = metas->Get(kfx::os::kNoWait);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(m, nullptr);
        auto* l0 = static_cast<uint8_t*>(p->PlaneAddress(0));
        for (size_t r = 0; r < kLevelH[0]; r++)
            for (size_t c = 0; c < kLevelW[0]; c++)
                l0[r * kLevelW[0] + c] = c < 270 ? 0 : 255;
        for (size_t k = 1; k < 3; k++)
            std::memset(p->PlaneAddress(k), 0, p->PlaneSize(k));
        auto* meta = static_cast<sMetaData*>(m->PlaneAddress(0));
        std::memset(meta, 0, sizeof *meta);
        meta->frameNumber = frame;
        meta->af.lensPos = lens;
        meta->ae.luxEstimate = 3;
        kfxMsg msg{};
        struct {
            uint32_t frameNumber;
            uint16_t width, height;
        } info{frame, kWidth, kHeight};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
        msg.body.list.count = 2;
        msg.body.list.buffers[0] = p;
        msg.body.list.buffers[1] = m;
        std::memcpy(msg.body.list.extra, &info, sizeof info);
        for (size_t k = 0; k < 3; k++)
            host.levels[k] = static_cast<const uint8_t*>(p->PlaneAddress(k));
        ASSERT_EQ(inPipe->Post(&msg, kfx::os::kWaitForever), 0);
        Sleep(2);
        p->Release();
        m->Release();
    }

    // The result record posted for the frame, or none.
    std::unique_ptr<sBlurMOutput> Received(int timeout = kFrameTicks) {
        kfxMsg m{};
        if (outPipe->Pend(&m, timeout) != 0)
            return nullptr;
        auto r = std::make_unique<sBlurMOutput>();
        CBuffer* b = m.body.list.buffers[0];
        EXPECT_EQ(b->Payload(0), sizeof(sBlurMOutput));
        std::memcpy(r.get(), b->PlaneAddress(0), sizeof *r);
        b->Release();
        return r;
    }

    // What the metric gives on the same frame, run directly.
    static std::unique_ptr<sBlurMOutput> Expected(uint32_t frame, uint16_t lens) {
        auto ctx = std::make_unique<BlurM::Context>();
        std::memset(ctx.get(), 0, sizeof *ctx);
        for (size_t k = 0; k < 3; k++)
            ctx->inputs[k] = {static_cast<uint8_t>(k),
                              {},
                              static_cast<uint32_t>(kLevelW[k]),
                              static_cast<uint32_t>(kLevelH[k]),
                              static_cast<uint32_t>(kLevelW[k] * kLevelH[k]),
                              static_cast<uint32_t>(kLevelW[k])};
        ctx->inputCount = 3;
        ctx->imageWidth = kWidth;
        ctx->imageHeight = kHeight;
        ctx->frameNumber = frame;
        ctx->lensPosition = lens;
        ctx->lux = 3;
        BlurM::Prepare(*ctx);
        std::vector<uint8_t> l0(kLevelW[0] * kLevelH[0]), l1(kLevelW[1] * kLevelH[1]),
            l2(kLevelW[2] * kLevelH[2]);
        for (size_t r = 0; r < kLevelH[0]; r++)
            for (size_t c = 270; c < kLevelW[0]; c++)
                l0[r * kLevelW[0] + c] = 255;
        const uint8_t* planes[3] = {l0.data(), l1.data(), l2.data()};
        BlurM::Process(*ctx, planes);
        auto r = std::make_unique<sBlurMOutput>();
        BlurM::CopyOutput(*ctx, *r);
        return r;
    }

    std::unique_ptr<CFSM> machines;
    std::unique_ptr<CObject> consumer;
    std::unique_ptr<CPipe> inPipe, outPipe;
    std::unique_ptr<CBufferPoolStatic> pyramids, metas;
    CBlurM* filter = nullptr;
    Host host;
};

TEST_F(BlurMFilter, AFrameRunHerePostsTheMetricOfItsPyramid) {
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 0, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    Send(123, 77);
    const auto got = Received();
    ASSERT_NE(got, nullptr);
    const auto want = Expected(123, 77);
    EXPECT_EQ(FirstDifference(*got, *want), sizeof *got);
    EXPECT_GT(got->results[0].sharpnessL1[0], 0.0f);
    EXPECT_EQ(got->frameNumber, 123u);
    EXPECT_EQ(got->lensPosition, 77);
    EXPECT_EQ(filter->State(), CBlurM::BLURM_STATE_READY);
    EXPECT_EQ(pyramids->BufferInPoolGet(), 2u);
    EXPECT_EQ(metas->BufferInPoolGet(), 2u);
}

struct sRouteCase {
    const char* name;
    uint32_t mode;
    uint32_t mask;
    size_t requests;  // sent to the host for one frame
};

TEST_F(BlurMFilter, TheHostRunsTheMetricOnlyWhenItAcceptsBlurRequests) {
    const sRouteCase cases[] = {
        {"default mode, host accepts", CBlurM::kRpcAsynchronous, CBlurMHost::kBlurMRequestsBit, 1},
        {"blocking mode, host accepts", CBlurM::kRpcBlocking, CBlurMHost::kBlurMRequestsBit, 1},
        {"host without the blur bit", CBlurM::kRpcAsynchronous, 1u << 3, 0},
        {"firmware mode", CBlurM::kRpcLocal, CBlurMHost::kBlurMRequestsBit, 0},
    };
    const auto want = Expected(123, 77);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delete filter;
        filter = new CBlurM("CH0BlurM", nullptr, 123, 0);
        host.filter = filter;
        ASSERT_EQ(filter->BindInput(0, inPipe.get()), 0);
        ASSERT_EQ(filter->BindOutput(0, outPipe.get()), 0);
        host.requests.clear();
        host.mask = c.mask;
        CBlurMHost::instance = &host;
        uint32_t mode = 9;
        ASSERT_EQ(filter->PropertyRead(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, &mode), 0);
        EXPECT_EQ(mode, 0u) << "the builder, not the filter, sets the host mode";
        ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, c.mode, -1), 0);
        ASSERT_NO_FATAL_FAILURE(Begin());
        Send(123, 77);
        if (c.requests)
            ASSERT_TRUE(WaitUntil([&] { return !host.requests.empty(); }));
        ASSERT_EQ(host.requests.size(), c.requests);
        if (c.requests) {
            const sBlurMHostRequest& r = host.requests[0];
            EXPECT_EQ(r.type, 0x12u);
            ASSERT_EQ(r.bufferCount, 4u);
            EXPECT_EQ(r.buffers[0].size, sizeof(BlurM::Context));
            EXPECT_EQ(r.buffers[0].flags, 0u);
            for (size_t k = 0; k < 3; k++) {
                EXPECT_EQ(r.buffers[k + 1].size, kLevelW[k] * kLevelH[k]);
                EXPECT_EQ(r.buffers[k + 1].flags, 1u);
            }
            EXPECT_EQ(r.asynchronous, c.mode == CBlurM::kRpcAsynchronous);
        }
        if (c.mode == CBlurM::kRpcAsynchronous && c.requests) {
            EXPECT_EQ(Received(kfx::os::kNoWait), nullptr) << "nothing before the host answers";
            EXPECT_EQ(filter->State(), CBlurM::BLURM_STATE_PROCESSING);
            Send(124, 78);  // dropped: one frame at a time
            EXPECT_EQ(host.requests.size(), 1u);
            host.Answer(0);
            Sleep(2);
        }
        const auto got = Received();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(FirstDifference(*got, *want), sizeof *got);
        EXPECT_EQ(Received(kfx::os::kNoWait), nullptr);
        EXPECT_EQ(filter->State(), CBlurM::BLURM_STATE_READY);
        EXPECT_EQ(filter->Stop(), 0);
        filter->BindInput(0, nullptr);
        filter->BindOutput(0, nullptr);
    }
}

// A request that the back channel does not take is never answered: the frame ends at once without
// output, its buffers go back, and the next frame runs.
TEST_F(BlurMFilter, ARequestTheBackChannelRefusesEndsItsFrame) {
    CBlurMHost::instance = &host;
    host.refuse = true;
    for (const uint32_t mode : {CBlurM::kRpcAsynchronous, CBlurM::kRpcBlocking}) {
        SCOPED_TRACE(mode);
        host.requests.clear();
        ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, mode, -1), 0);
        ASSERT_NO_FATAL_FAILURE(Begin());
        Send(200, 10);
        ASSERT_TRUE(WaitUntil([&] { return filter->State() == CBlurM::BLURM_STATE_READY; }));
        EXPECT_EQ(Received(kfx::os::kNoWait), nullptr);
        EXPECT_EQ(pyramids->BufferInPoolGet(), 2u);
        EXPECT_EQ(metas->BufferInPoolGet(), 2u);
        Send(201, 10);
        ASSERT_TRUE(WaitUntil([&] { return host.requests.size() == 2; }));
        ASSERT_TRUE(WaitUntil([&] { return filter->State() == CBlurM::BLURM_STATE_READY; }));
        EXPECT_EQ(filter->Stop(), 0);
    }
}

TEST_F(BlurMFilter, AHostTearDownStopsTheFilterWithoutOutput) {
    CBlurMHost::instance = &host;
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 2, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    Send(5, 10);
    ASSERT_TRUE(WaitUntil([&] { return host.requests.size() == 1; }));
    // A property written while the frame is on the host waits for the frame.
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_LOG, 0x100, 0), 0);
    host.Answer(CBlurM::kRunErrorIspTearDown);
    ASSERT_TRUE(WaitUntil([&] { return filter->State() == CBlurM::BLURM_STATE_STANDBY; }));
    EXPECT_EQ(Received(kfx::os::kNoWait), nullptr);
    EXPECT_EQ(filter->State(), CBlurM::BLURM_STATE_STANDBY);
    uint32_t log = 0;
    ASSERT_EQ(filter->PropertyRead(CBlurM::ISP_PROPERTY_BLURM_LOG, &log), 0);
    EXPECT_EQ(log, 0x100u);
    EXPECT_EQ(pyramids->BufferInPoolGet(), 2u);
}

TEST_F(BlurMFilter, PropertiesRefuseABadModeAndAnUnknownId) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors |
                                     kfx::testing::LoggedLines::kPrints);
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 2, -1), 0);
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, 3, -1), 0);
    uint32_t mode = 0;
    ASSERT_EQ(filter->PropertyRead(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE, &mode), 0);
    EXPECT_EQ(mode, 2u);
    const std::string text = logged.Text();
    EXPECT_NE(text.find("BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = 3\n"
                        "BlurM: invalid RPC mode (3), property ISP_PROPERTY_BLURM_RPC_MODE not "
                        "set\n"),
              std::string::npos)
        << text;
    uint32_t value = 0xABCD;
    EXPECT_NE(filter->PropertyRead(0x6709, &value), 0);
    EXPECT_EQ(value, 0xABCDu);
    EXPECT_EQ(filter->PropertyWrite(0x6709, 1, -1), 0);
    EXPECT_NE(logged.Text().find("unexpected property with id = 0x00006709"), std::string::npos);
}

TEST_F(BlurMFilter, AWriteCountDumpsThatManyFrames) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    host.mask = 0;  // files only: the metric runs here
    CBlurMHost::instance = &host;
    ASSERT_EQ(filter->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_WRITE, 2, -1), 0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    for (uint32_t f : {123u, 124u, 125u}) {
        Send(f, 512);
        EXPECT_NE(Received(), nullptr);
    }
    const std::vector<std::string> want = {
        "CH0-00000123-pos512.1920x1080.0.960x540-960.pyr:518400",
        "CH0-00000123-pos512.1920x1080.1.480x270-480.pyr:129600",
        "CH0-00000123-pos512.1920x1080.2.240x135-240.pyr:32400",
        "CH0-00000123-pos512.ctx:591796",
        "CH0-00000124-pos512.1920x1080.0.960x540-960.pyr:518400",
        "CH0-00000124-pos512.1920x1080.1.480x270-480.pyr:129600",
        "CH0-00000124-pos512.1920x1080.2.240x135-240.pyr:32400",
        "CH0-00000124-pos512.ctx:591796",
    };
    EXPECT_EQ(host.files, want);
    const std::string text = logged.Text();
    EXPECT_NE(text.find("BlurM: CH0 finished writing #00000123 (1 to go)"), std::string::npos);
    EXPECT_NE(text.find("BlurM: CH0 finished writing #00000124 (done)"), std::string::npos);
    EXPECT_EQ(text.find("#00000125 ("), std::string::npos);
}

}  // namespace
