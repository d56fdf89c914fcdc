// The engine agent's commands, statistics and job routing, and vision jobs of key-point
// operations run through the engine on the model.

#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentVisionFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/common/util/CDebugUtility.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;

class Agent : public EngineBench {
protected:
    static constexpr size_t kBufferBytes = 4096;
    static constexpr size_t kBuffers = 16;

    void SetUp() override {
        EngineBench::SetUp();
        agent = new CIspEngineAgentFennel("FlowUserAgent", nullptr, 40, 96, 1);
        in[0] = new CPipe("toAgent0", nullptr, 4);
        in[1] = new CPipe("toAgent1", nullptr, 4);
        flow = new CPipe("toFlow", nullptr, 16);
        flowSignal.Reset();
        flow->AttachFilter(agent);  // a consumer, so that results are queued for the test
        flow->AttachSemaphore(flowSignal.Id());
        ASSERT_EQ(agent->BindInput(0, 0, 0, in[0]), 0);
        ASSERT_EQ(agent->BindInput(0, 1, 0, in[1]), 0);
        ASSERT_EQ(agent->BindOutput(0, 0, 0, flow), 0);
        agent->Start();
        agent->ChannelStart(0);
        const size_t size = kBufferBytes, alignment = 64;
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(kBuffers, 1, &size, &alignment);
        pool = new CBufferPoolStatic("buffers", nullptr, TestMemory(bytes), bytes, kBuffers, 1,
                                     &size, &alignment, nullptr);
    }
    void TearDown() override {
        agent->ChannelStop(0, kfx::os::kWaitForever);
        agent->Stop();
        Drain();
        EXPECT_EQ(pool->BufferInPoolGet(), kBuffers) << "every buffer came back";
        delete agent;
        delete pool;
        delete in[0];
        delete in[1];
        flow->AttachFilter(nullptr);
        delete flow;
        EngineBench::TearDown();
    }
    CBuffer* Take(size_t payload) {
        CBuffer* b = pool->Get(0);
        EXPECT_NE(b, nullptr);
        b->PayloadSet(payload);
        return b;
    }
    void Send(size_t port, CBuffer* buffer) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(in[port]->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    // Messages that reached the flow; their buffers go back.
    std::vector<size_t> Drain() {
        std::vector<size_t> counts;
        kfxMsg message;
        while (flow->Pend(&message, 0) == 0) {
            counts.push_back(message.BufferSlots());
            for (size_t i = 0; i < message.BufferSlots(); i++) {
                if (message.body.list.buffers[i]) {
                    message.body.list.buffers[i]->Release();
                }
            }
        }
        return counts;
    }
    // A vision job: one local key-point configuration, `steps` steps over I/O buffer 0, whose
    // descriptor asks for `lines` lines of 64 bytes.
    CBuffer* VisionJob(uint32_t steps, uint32_t lines, uint32_t globalSlot = 0xFFFFFFFF) {
        CBuffer* configs = Take(8 + 16 + sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey));
        auto* c = static_cast<uint8_t*>(configs->PlaneAddress(0));
        const uint32_t head[] = {1, 8, globalSlot, 9};
        std::memcpy(c, head, sizeof head);
        sCIspGeneralProcessGCPrimConf_SnapperResKey config;
        CIspOperationResKeyFennel::resetConfig(config);
        std::memcpy(c + 24, &config, sizeof config);
        const uint32_t stepBytes = 152 + 84;
        CBuffer* process = Take(4 + 4 * steps + steps * stepBytes);
        auto* p = static_cast<uint8_t*>(process->PlaneAddress(0));
        std::memset(p, 0, kBufferBytes);
        std::memcpy(p, &steps, 4);
        for (uint32_t k = 0; k < steps; k++) {
            const uint32_t at = 4 + 4 * steps + k * stepBytes;
            std::memcpy(p + 4 + 4 * k, &at, 4);
            const uint32_t reference = globalSlot == 0xFFFFFFFF ? 0x80000000u : globalSlot;
            const uint32_t one = 1;
            std::memcpy(p + at + 4, &reference, 4);
            std::memcpy(p + at + 144, &one, 4);
            const uint16_t geometry[4] = {64, static_cast<uint16_t>(lines), 32, 4};
            std::memcpy(p + at + 152 + 8, geometry, sizeof geometry);
        }
        CBuffer* io = Take(64 * 8);
        CBuffer* job = Take(sizeof(sIspVisionJob));
        sIspVisionJob container{};
        container.ioCount = 1;
        container.configList = configs;
        container.processList = process;
        container.io[0] = io;
        std::memcpy(job->PlaneAddress(0), &container, sizeof container);
        return job;
    }

    CIspEngineAgentFennel* agent = nullptr;
    CPipe* in[2] = {};
    CPipe* flow = nullptr;
    CSemaphore flowSignal;
    CBufferPoolStatic* pool = nullptr;
};

TEST_F(Agent, StatisticsResetAndReportNothingAfterAReset) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(agent->PropertyWrite(0, 0x5202, 0), 0);
    EXPECT_EQ(agent->PropertyWrite(0, 0x5202, 1), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Tot request 0, duration 0.000 ms"), std::string::npos) << out;
    EXPECT_EQ(agent->PropertyWrite(0, 0x52AA, 1), 0) << "other properties have no effect";
}

TEST_F(Agent, GenericCommandsGiveTheirRecordsBack) {
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(agent->OutputSizeSet(0, 640, 480, 640, eBackEndOutput{}), 0) << i;
    }
    uint8_t knob = 7;
    EXPECT_EQ(agent->ScalerSharpnessKnobGet(0, &knob), 0);
    EXPECT_EQ(knob, 0u);
    uint32_t frames = 9;
    EXPECT_EQ(agent->StripProcessingFrameCntGet(&frames), 0);
    EXPECT_EQ(frames, 0u);
}

TEST_F(Agent, AWarpJobWithoutItsWorkerIsDroppedAndStillCounted) {
    Send(0, Take(16));
    Wait(1);
    EXPECT_EQ(agent->RequestCount(), 1u);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(Agent, AVisionJobRunsItsStepsAndPassesItsBuffersOn) {
    Send(1, VisionJob(2, 8));
    Wait(20);
    EXPECT_EQ(agent->Vision()->StepsRun(), 2u);
    ASSERT_EQ(isp->jobs().size(), 2u);
    EXPECT_EQ(isp->jobs()[0].source, 18u);
    EXPECT_EQ(Drain(), (std::vector<size_t>{3, 5})) << "the lists, then the I/O buffers";
}

TEST_F(Agent, AVisionJobWhoseDescriptorRunsPastItsBufferRunsNothing) {
    Send(1, VisionJob(1, 9));  // nine lines of 64 bytes in a buffer of eight
    Wait(20);
    EXPECT_EQ(agent->Vision()->JobsRefused(), 1u);
    EXPECT_TRUE(isp->jobs().empty());
    EXPECT_EQ(Drain().size(), 2u) << "its buffers still go back to the flow";
}

TEST_F(Agent, AGlobalOperationIsMadeOnceAndConfiguredAgainByTheNextJob) {
    Send(1, VisionJob(1, 8, 3));
    Wait(20);
    CIspOperationResKeyFennel* op = agent->Vision()->Global(3);
    ASSERT_NE(op, nullptr);
    Send(1, VisionJob(1, 8, 3));
    Wait(20);
    EXPECT_EQ(agent->Vision()->Global(3), op);
    EXPECT_EQ(agent->Vision()->StepsRun(), 2u);
    Drain();
}

TEST_F(Agent, GlobalOperationsOfDifferentJobsHaveMemoryOfTheirOwn) {
    // Each job defines its slot at the first place of its configuration list.
    Send(1, VisionJob(1, 8, 3));
    Wait(20);
    Send(1, VisionJob(1, 8, 5));
    Wait(20);
    ASSERT_NE(agent->Vision()->Global(3), nullptr);
    ASSERT_NE(agent->Vision()->Global(5), nullptr);
    EXPECT_NE(agent->Vision()->Global(3)->Packets(), agent->Vision()->Global(5)->Packets());
    Drain();
}

// Back-end warp jobs: five buffers and a payload whose byte 37 is the stage.
class WarpJob : public Agent {
protected:
    static constexpr size_t kBig = 8192;
    static constexpr size_t kJobs = 4;  // jobs a test sends before it drains
    void SetUp() override {
        Agent::SetUp();
        const size_t sizes[2] = {256 * 16, 256 * 8}, strides[2] = {256, 256},
                     alignments[2] = {64, 64};
        const size_t bytes = CBufferPoolStatic::PoolSizeGet(2 * kJobs, 2, sizes, alignments);
        pictures = new CBufferPoolStatic("pictures", nullptr, TestMemory(bytes), bytes, 2 * kJobs,
                                         2, sizes, alignments, strides);
        const size_t big = kBig, align = 64;
        const size_t bigBytes = CBufferPoolStatic::PoolSizeGet(2 * kJobs, 1, &big, &align);
        large = new CBufferPoolStatic("large", nullptr, TestMemory(bigBytes), bigBytes, 2 * kJobs,
                                      1, &big, &align, nullptr);
    }
    void TearDown() override {
        Drain();
        EXPECT_EQ(pictures->BufferInPoolGet(), 2 * kJobs);
        EXPECT_EQ(large->BufferInPoolGet(), 2 * kJobs);
        delete pictures;
        delete large;
        Agent::TearDown();
    }
    // Sends a job whose description holds `tiles` (none when null) at offset 32.
    void SendWarp(const sCBesWarpPicTileInfo* tiles, uint32_t matrices, uint8_t stage,
                  uint32_t version = 1,
                  const sCIspCmdChGeneralProcessCompressConfig* compression = nullptr,
                  uint32_t recordAt = 0) {
        CBufferPoolStatic* from = wide ? wide : pictures;
        CBuffer* inPicture = from->Get(0);
        CBuffer* outPicture = from->Get(0);
        CBuffer* description = large->Get(0);
        CBuffer* books = large->Get(0);
        CBuffer* sizes = Take(32);
        ASSERT_TRUE(inPicture && outPicture && description && books && sizes);
        std::memset(sizes->PlaneAddress(0), 0, 32);
        std::memcpy(static_cast<uint8_t*>(sizes->PlaneAddress(0)) + 8, &recordAt, 4);
        lastSizes = sizes;
        lastPictures[0] = inPicture;
        lastPictures[1] = outPicture;
        auto* d = static_cast<uint8_t*>(description->PlaneAddress(0));
        std::memset(d, 0, kBig);
        const uint32_t tilesAt = tiles ? 32 : 0;
        const uint32_t compressionAt = compression ? 1024 : 0;
        std::memcpy(d + 4, &version, 4);
        std::memcpy(d + 16, &tilesAt, 4);
        std::memcpy(d + 24, &compressionAt, 4);
        if (tiles) {
            std::memcpy(d + 32, tiles, sizeof *tiles);
        }
        if (compression) {
            std::memcpy(d + compressionAt, reinterpret_cast<const uint8_t*>(compression) + 12,
                        sizeof *compression - 12);
        }
        description->PayloadSet(32 + sizeof(sCBesWarpPicTileInfo) + matrices * 36);
        if (compression) {
            description->PayloadSet(kBig);
        }
        auto* b = static_cast<uint8_t*>(books->PlaneAddress(0));
        std::memset(b, 0, kBig);
        const uint32_t frames = 12;
        std::memcpy(b + 7936, &frames, 4);
        books->PayloadSet(kBig);
        // One bookkeeping reference, as the flow keeps them.
        CBuffer* kept = Take(16);
        std::memcpy(b + 7744, &kept, sizeof kept);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + 40);
        message.body.list.count = 5;
        CBuffer* const five[5] = {inPicture, outPicture, description, books, sizes};
        std::memcpy(message.body.list.buffers, five, sizeof five);
        message.body.list.extra[37] = stage;
        ASSERT_EQ(in[0]->Post(&message, kfx::os::kWaitForever), 0);
        for (CBuffer* x : five) {
            x->Release();
        }
        Wait(5);
    }
    CBufferPoolStatic* pictures = nullptr;
    CBufferPoolStatic* large = nullptr;
    CBufferPoolStatic* wide = nullptr;  // when set, the pictures come from here
    CBuffer* lastSizes = nullptr;  // of the last job sent, valid until the flow's messages drain
    CBuffer* lastPictures[2] = {};
};

TEST_F(WarpJob, AtStageThreeAJobWithoutTilesPassesItsEightBuffersOn) {
    SendWarp(nullptr, 0, 3);
    EXPECT_EQ(Drain(), (std::vector<size_t>{8}));
    EXPECT_EQ(agent->Bes()->StripFrameCount(), 12u) << "from the bookkeeping buffer";
    uint32_t frames = 0;
    EXPECT_EQ(agent->StripProcessingFrameCntGet(&frames), 0);
    EXPECT_EQ(frames, 12u);
    SendWarp(nullptr, 0, 2);
    EXPECT_TRUE(Drain().empty()) << "only stage 3 sends";
}

TEST_F(WarpJob, TilesThatDoNotFitTheirBuffersAreRefused) {
    sCBesWarpPicTileInfo tiles{};
    tiles.tileCount = 1;
    tiles.inputFormat = 1;  // one plane, one byte a sample
    tiles.outputType = 1;
    tiles.tiles[0] = {0, 0, 64, 16, 64, 0, 64, 16, 70, 32};
    uint64_t chroma = 1;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        chroma = isp->DmaAddress(job.bank, 184);
    };
    SendWarp(&tiles, 70, 3);
    isp->onStart = nullptr;
    EXPECT_EQ(chroma, 0u) << "a one-plane output writes no chroma";
    EXPECT_EQ(agent->Bes()->JobsMalformed(), 0u);
    EXPECT_EQ(agent->Bes()->TilesRun(), 1u) << "70 matrices fit";
    tiles.tiles[0].matrixCount = 71;  // 6 x 71 + 8 words do not fit the 432 of the M3 buffer
    SendWarp(&tiles, 71, 3);
    EXPECT_EQ(agent->Bes()->JobsMalformed(), 1u);
    tiles.tiles[0] = {0, 10, 64, 7, 0, 0, 64, 16, 1, 32};  // lines 10 to 16 of a 16-line input
    SendWarp(&tiles, 1, 3);
    EXPECT_EQ(agent->Bes()->JobsMalformed(), 2u);
    tiles.tileCount = 33;
    SendWarp(&tiles, 0, 3);
    EXPECT_EQ(agent->Bes()->JobsMalformed(), 3u);
    EXPECT_EQ(Drain().size(), 4u) << "the buffers of every job went on";
    EXPECT_EQ(isp->jobs().size(), 1u) << "only the first job started";
}

TEST_F(WarpJob, ACompressionBlockReplacesTheConfigurationFromVersionFive) {
    sCIspCmdChGeneralProcessCompressConfig config{};
    config.outputCompressed = 1;
    config.output[2] = 7;
    SendWarp(nullptr, 0, 0, 5, &config);
    EXPECT_EQ(agent->Bes()->CompressConfig().outputCompressed, 1u);
    config.outputCompressed = 0;
    SendWarp(nullptr, 0, 0, 4, &config);
    EXPECT_EQ(agent->Bes()->CompressConfig().outputCompressed, 1u) << "version 4 keeps it";
    config.inputCompressed = 1;
    EXPECT_EQ(agent->StripProcessingCompressConfigSet(&config), 0);
    EXPECT_EQ(agent->Bes()->CompressConfig().inputCompressed, 1u);
}

// Each start as the agent programmed it.
struct sTileStart {
    unsigned source;
    uint64_t inLuma, inChroma, outLuma, outChroma, m3;
    uint32_t tileWord, sourceSize;
    uint64_t lumaOffset, chromaOffset;
    uint8_t continued;
};

TEST_F(WarpJob, EachTileIsProgrammedStartedAndWaitedForInTurn) {
    std::vector<sTileStart> starts;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        const auto& bank = isp->bank(job.bank);
        starts.push_back({job.source, isp->DmaAddress(job.bank, 176),
                          isp->DmaAddress(job.bank, 177), isp->DmaAddress(job.bank, 183),
                          isp->DmaAddress(job.bank, 184), isp->DmaAddress(job.bank, 178),
                          bank.Get(0x64504), bank.Get(0x64004), 0, 0, 0});
    };
    sCBesWarpPicTileInfo tiles{};
    tiles.tileCount = 2;
    tiles.inputFormat = 0;  // two planes, a byte a sample
    tiles.outputType = 0;   // two planes
    tiles.tiles[0] = {8, 2, 64, 8, 130, 4, 64, 8, 1, 32};
    tiles.tiles[1] = {64, 0, 128, 16, 0, 0, 128, 16, 2, 64};
    SendWarp(&tiles, 3, 3);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(agent->Bes()->TilesRun(), 2u);
    const auto plane = [](CBuffer* b, size_t n) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b->PlaneAddress(n)));
    };
    const uint64_t inY = plane(lastPictures[0], 0), inC = plane(lastPictures[0], 1);
    const uint64_t outY = plane(lastPictures[1], 0), outC = plane(lastPictures[1], 1);
    // Luma at x + 256 y, chroma at x + 256 y / 2, each rounded down to 64 bytes.
    EXPECT_EQ(starts[0].inLuma, (inY + 8 + 512) & ~63ull);
    EXPECT_EQ(starts[0].inChroma, (inC + 8 + 256) & ~63ull);
    EXPECT_EQ(starts[0].outLuma, (outY + 130 + 1024) & ~63ull);
    EXPECT_EQ(starts[0].outChroma, (outC + 130 + 512) & ~63ull);
    EXPECT_EQ(starts[1].inLuma, (inY + 64) & ~63ull);
    for (const sTileStart& s : starts) {
        EXPECT_EQ(s.source, 32u) << "two scalers";
        EXPECT_EQ(s.m3, reinterpret_cast<uintptr_t>(agent->Bes()->M3Buffer()));
        EXPECT_EQ(s.tileWord, 0b110u) << "two-plane output and input, uncompressed";
    }
    EXPECT_EQ(starts[0].sourceSize, 64u | 8u << 16);
    EXPECT_EQ(starts[1].sourceSize, 128u | 16u << 16);
    EXPECT_EQ(Drain(), (std::vector<size_t>{8}));
    isp->onStart = nullptr;
}

TEST_F(WarpJob, TheScalersFilterFollowsTheTilesInputWidth) {
    const size_t sizes[2] = {2368 * 2, 2368}, strides[2] = {2368, 2368}, alignments[2] = {64, 64};
    const size_t bytes = CBufferPoolStatic::PoolSizeGet(2, 2, sizes, alignments);
    wide = new CBufferPoolStatic("wide", nullptr, TestMemory(bytes), bytes, 2, 2, sizes, alignments,
                                 strides);
    std::vector<uint32_t> filters;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        filters.push_back(isp->bank(job.bank).Get(0x64000) >> 11 & 3);
    };
    sCBesWarpPicTileInfo tiles{};
    const uint16_t widths[] = {1152, 1153, 1536, 1537, 2304, 2305};
    tiles.tileCount = std::size(widths);
    for (size_t n = 0; n < std::size(widths); n++) {
        tiles.tiles[n] = {0, 0, widths[n], 2, 0, 0, 64, 2, 1, 32};
    }
    SendWarp(&tiles, std::size(widths), 3);
    EXPECT_EQ(filters, (std::vector<uint32_t>{3, 2, 2, 1, 1, 0}));
    isp->onStart = nullptr;
    Drain();
    EXPECT_EQ(wide->BufferInPoolGet(), 2u);
    delete wide;
    wide = nullptr;
}

TEST_F(WarpJob, ACompressedOutputCarriesEachTilesOffsetsIntoTheNext) {
    std::vector<sTileStart> starts;
    uint32_t finished = 0;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        CISPLogicalDMAManagerFennel* manager = agent->Bes()->Manager();
        const CISPLogicalDMAFennel* luma = manager->Existing(179);
        const CISPLogicalDMAFennel* chroma = manager->Existing(181);
        sTileStart s{};
        s.source = job.source;
        s.tileWord = isp->bank(job.bank).Get(0x64504);
        s.lumaOffset = luma->compExtra;
        s.chromaOffset = chroma->compExtra;
        s.continued = luma->compFlagB;
        starts.push_back(s);
    };
    // The block reports where its compressed output ended; the top bits are not an offset.
    isp->onComplete = [&](const sim::camera::Isp::Job& job) {
        finished++;
        isp->bank(job.bank).Set(0x94E7C, 0xF0000000u | (100 * finished));
        isp->bank(job.bank).Set(0x94ED8, 50 * finished);
    };
    sCIspCmdChGeneralProcessCompressConfig config{};
    config.outputCompressed = 1;
    sCBesWarpPicTileInfo tiles{};
    tiles.tileCount = 3;
    tiles.outputType = 0;
    for (uint16_t n = 0; n < 3; n++) {
        tiles.tiles[n] = {static_cast<uint16_t>(64 * n),
                          0,
                          64,
                          16,
                          static_cast<uint16_t>(64 * n),
                          0,
                          64,
                          16,
                          1,
                          32};
    }
    SendWarp(&tiles, 3, 3, 5, &config, 17);  // a record at an odd byte
    ASSERT_EQ(starts.size(), 3u);
    for (size_t n = 0; n < 3; n++) {
        EXPECT_EQ(starts[n].lumaOffset, 100 * n) << n;
        EXPECT_EQ(starts[n].chromaOffset, 50 * n) << n;
        EXPECT_EQ(starts[n].continued, n > 0 ? 1 : 0) << n;
        EXPECT_EQ(starts[n].tileWord, 0b111u) << "compressed output";
    }
    sCIspGeneralProcessOutputCompressedSize record{};
    std::memcpy(&record, static_cast<uint8_t*>(lastSizes->PlaneAddress(0)) + 17, sizeof record);
    EXPECT_EQ(record.luma, 300u);
    EXPECT_EQ(record.chroma, 150u);
    EXPECT_EQ(Drain(), (std::vector<size_t>{8}));
    isp->onStart = nullptr;
    isp->onComplete = nullptr;
}

// The host's files for the key-point self-test, in memory.
class HostFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char* name, uint32_t length, void* buffer, uint32_t size,
                 uint32_t offset) override {
        const auto f = files.find(std::string(name, length));
        if (f == files.end() || offset + size > f->second.size())
            return -1;
        std::memcpy(buffer, f->second.data() + offset, size);
        return 0;
    }
    int FileWrite(const char* name, uint32_t length, const void* buffer, uint32_t size,
                  bool) override {
        const auto* b = static_cast<const uint8_t*>(buffer);
        files[std::string(name, length)].assign(b, b + size);
        return 0;
    }
    int FileSizeGet(const char* name, uint32_t length, uint32_t* size) override {
        const auto f = files.find(std::string(name, length));
        if (f == files.end())
            return -1;
        *size = static_cast<uint32_t>(f->second.size());
        return 0;
    }

    std::map<std::string, std::vector<uint8_t>> files;
};

class KeyPointSelfTest : public Agent {
protected:
    void SetUp() override {
        Agent::SetUp();
        debug = new CDebugUtility("DebugUtility", nullptr);
        // The configuration 32 bytes in (16 past the offset 16), the descriptors 152 past 8.
        std::vector<uint8_t> op(32 + sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey));
        Put(op, 4, 16);
        sCIspGeneralProcessGCPrimConf_SnapperResKey config;
        CIspOperationResKeyFennel::resetConfig(config);
        config.inWidth = 32;
        config.inHeight = 8;
        std::memcpy(op.data() + 32, &config, sizeof config);
        host.files["operationbuf.bin"] = op;
        std::vector<uint8_t> action(8 + 152 + 7 * 84, 0);
        Put(action, 4, 8);
        for (uint32_t slot = 0; slot < 7; slot++)
            Put(action, Slot(slot), 0x7FFFFFFF);
        Describe(action, 0, 0, 64, 8);       // the input, from iobuf0.bin
        Describe(action, 1, 1, 64, 4, 256);  // an output, into the second half of iobuf1.bin
        host.files["actionbuf.bin"] = action;
        std::vector<uint8_t> input(64 * 8);
        for (size_t i = 0; i < input.size(); i++)
            input[i] = static_cast<uint8_t>(i * 7);
        host.files["iobuf0.bin"] = input;
        host.files["iobuf1.bin"] = std::vector<uint8_t>(64 * 8, 0xEE);
    }
    void TearDown() override {
        delete debug;
        Agent::TearDown();
    }
    static size_t Slot(uint32_t slot) { return 8 + 152 + slot * 84; }
    static void Put(std::vector<uint8_t>& file, size_t at, uint32_t value) {
        std::memcpy(file.data() + at, &value, 4);
    }
    static void Describe(std::vector<uint8_t>& action, uint32_t slot, uint32_t io, uint16_t stride,
                         uint16_t height, uint32_t offset = 0) {
        Put(action, Slot(slot), io);
        Put(action, Slot(slot) + 4, offset);
        const uint16_t geometry[4] = {stride, height, 32, 4};
        std::memcpy(action.data() + Slot(slot) + 8, geometry, sizeof geometry);
    }
    bool Saved(const std::string& name) const { return host.files.count("ref/" + name) != 0; }

    HostFiles host;
    CDebugUtility* debug = nullptr;
};

TEST_F(KeyPointSelfTest, RunsTheOperationAndSavesItsWorkingCopies) {
    const size_t shared = SharedInUse();
    EXPECT_EQ(agent->PropertyWrite(0, 0x5203, 0), 0);
    ASSERT_EQ(isp->jobs().size(), 1u);
    EXPECT_EQ(isp->jobs()[0].source, 18u) << "the key-point block";
    for (const char* name : {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin"}) {
        ASSERT_TRUE(Saved(name)) << name;
        EXPECT_EQ(host.files["ref/" + std::string(name)], host.files[name]) << name;
    }
    // The working copy of the output starts cleared; the operation's auxiliary output (slot 1)
    // writes its second half, which the ISP model fills from the job's first read, the input.
    ASSERT_TRUE(Saved("iobuf1.bin"));
    const std::vector<uint8_t>& output = host.files["ref/iobuf1.bin"];
    ASSERT_EQ(output.size(), 64u * 8);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 256),
              std::vector<uint8_t>(256, 0))
        << "the output's working copy starts cleared";
    const std::vector<uint8_t>& input = host.files["iobuf0.bin"];
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + 256, output.end()),
              std::vector<uint8_t>(input.begin(), input.begin() + 256))
        << "the operation wrote its output";
    EXPECT_FALSE(Saved("iobuf2.bin")) << "a missing file counts as empty";
    EXPECT_EQ(SharedInUse(), shared) << "every copy and the PIO memory went back";
}

TEST_F(KeyPointSelfTest, ABufferBeyondItsFileOrAFileTooShortRunsNothing) {
    const size_t shared = SharedInUse();
    host.files["iobuf1.bin"].resize(64 * 8 - 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(agent->PropertyWrite(0, 0x5203, 0), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Insufficient buf. size: Action Buffer out of bound"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Buffer 3 sz 511"), std::string::npos) << out;
    // An operation file without room for its configuration, and one that is missing.
    host.files["iobuf1.bin"].resize(64 * 8);
    host.files["operationbuf.bin"].resize(40);
    EXPECT_EQ(agent->PropertyWrite(0, 0x5203, 0), 0);
    host.files.erase("operationbuf.bin");
    EXPECT_EQ(agent->PropertyWrite(0, 0x5203, 0), 0);
    EXPECT_TRUE(isp->jobs().empty());
    EXPECT_FALSE(Saved("iobuf0.bin"));
    EXPECT_EQ(SharedInUse(), shared);
}

}  // namespace
