// The VIO filter against the ISP model: the host's lists run as key-point jobs into an output
// buffer with its header and image dump.

#include "camera/backend/Vision/CVioProc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kfx/core/CTimeProfiler.h"

#include <cstring>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using kfx::os::kWaitForever;

// The job source the frame test expects on the engine model when its key-point operation runs.
constexpr uint32_t kKeySource = 18;
// 64 by 16, the same two numbers Lists() writes into the image's buffer record, so record and
// plane cover the same bytes.
constexpr size_t kImageBytes = 64 * 16;
constexpr uint32_t kBlob = 1000;  // rounded up to 1024

// Grows the vector as needed, with the new bytes zeroed. A single write to an entry's last word
// therefore gives the vector room for the whole entry.
void Put(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    if (v.size() < at + 4)
        v.resize(at + 4);
    std::memcpy(v.data() + at, &value, 4);
}
// Unlike Put, this does not grow the vector, so the entry must already have its full size.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t value) {
    std::memcpy(v.data() + at, &value, 2);
}

// Stands in for the consumer of the output. It copies what the tests check out of each buffer,
// because the buffer goes back to its pool before the test looks at the result.
class COutSink : public CFilter {
public:
    COutSink() : CFilter("VioSink", nullptr, 55, 1, 0, 0) {}
    std::vector<CVioProcFennel::sOutputHeader> headers;
    std::vector<std::vector<uint8_t>> dumps;
    std::vector<size_t> counts;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        counts.push_back(count);
        if (count > 0 && buffers[0]) {
            CVioProcFennel::sOutputHeader h;
            const auto* bytes = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
            std::memcpy(&h, bytes, sizeof h);
            headers.push_back(h);
            // The header's own offset and size select the bytes, so the length of the copy also
            // shows how far the filter cut the dump.
            dumps.emplace_back(bytes + h.sections[3].offset,
                               bytes + h.sections[3].offset + h.sections[3].size);
        }
        // Releases each buffer of the message, not just the one that was read; one kept here would
        // make PoolsFull() fail.
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// Runs the filter between two pipes: Send() posts into one, and the sink takes the results from
// the other. Each pool has two buffers, so a lost reference shows in the pool's count.
class VioTest : public EngineBench {
protected:
    void SetUp() override {
        EngineBench::SetUp();
        const size_t imageSize[] = {kImageBytes};
        // Room for the largest output a frame is sent with here: 576 + 1024 + 2048 + 4096 = 7744
        // bytes, when the dump is set to 4096.
        const size_t outSize[] = {8192};
        const size_t align[] = {64};
        const size_t imageBytes = CBufferPoolStatic::PoolSizeGet(2, 1, imageSize, align);
        const size_t outBytes = CBufferPoolStatic::PoolSizeGet(2, 1, outSize, align);
        images = new CBufferPoolStatic("vioImages", nullptr, TestMemory(imageBytes), imageBytes, 2,
                                       1, imageSize, align, nullptr);
        outs = new CBufferPoolStatic("vioOut", nullptr, TestMemory(outBytes), outBytes, 2, 1,
                                     outSize, align, nullptr);
        metas = new CBufferPoolStatic("vioMeta", nullptr, 2, 1, outSize, align, nullptr);
        // 96 goes to the parameter the base class does not use; the last argument asks for one
        // channel.
        vio = new CVioProcFennel("Vio", nullptr, 50, 96, 1);
        sink = new COutSink();
        in = new CPipe("ToVio", nullptr, 4);
        out = new CPipe("VioOut", nullptr, 4);
        ASSERT_TRUE(vio->Valid());
        // The sink is running before the filter starts, so the output pipe has a reader from the
        // first frame on.
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(vio->BindInput(0, 0, 0, in), 0);
        ASSERT_EQ(vio->BindOutput(0, 0, 0, out), 0);
        ASSERT_EQ(vio->BindBufferPool(0, 0, 0, outs), 0);
        ASSERT_EQ(vio->Start(), 0);
        ASSERT_EQ(vio->ChannelStart(0), 0);
    }
    // The filters go first, since they are bound to the pipes and pools deleted after them.
    void TearDown() override {
        delete vio;
        delete sink;
        delete in;
        delete out;
        delete metas;
        delete outs;
        delete images;
        EngineBench::TearDown();
    }
    // One local key-point operation; one action that reads the image and writes the blob.
    void Lists(uint32_t bufferOffset = 0) {
        // A list starts with its entry count, then one byte offset per entry, counted from the
        // start of the list. With one entry the offset is 4 + 4 = 8.
        std::vector<uint8_t> ops;
        Put(ops, 0, 1);
        Put(ops, 4, 8);
        // Sizes the list to hold the entry whole; the filter does not accept an entry that runs
        // past the list's end.
        Put(ops, 8 + CVioProcFennel::kOpEntryBytes - 4, 0);
        Put(ops, 8, CVioProcFennel::kNoIndex);
        Put(ops, 12, CVioProcFennel::kOpKeyPoint);
        sCIspGeneralProcessGCPrimConf_SnapperResKey config;
        // Gives every field a defined start value, so only the image size has to be set below.
        CIspOperationResKeyFennel::resetConfig(config);
        config.inWidth = 32;
        config.inHeight = 16;
        std::memcpy(ops.data() + 8 + 16, &config, sizeof config);
        // The call waits until the filter's task has handled the command, and the filter keeps its
        // own copy, so the local vector may go out of scope afterwards.
        ASSERT_EQ(vio->SetConfig(0, kVioConfigOperationList, ops.data(),
                                 static_cast<uint32_t>(ops.size())),
                  0);
        std::vector<uint8_t> actions;
        Put(actions, 0, 1);
        Put(actions, 4, 8);
        Put(actions, 8 + CVioProcFennel::kActionEntryBytes - 4, 0);
        Put(actions, 8 + 4, 1u << 31);  // local operation 0
        // Matches the two buffer records filled in below, at r0 and r1.
        Put(actions, 8 + 144, 2);
        const size_t r0 = 8 + CVioProcFennel::kActionBuffersAt;
        Put(actions, r0, 0);  // the image
        Put16(actions, r0 + 8, 64);
        Put16(actions, r0 + 10, 16);
        Put16(actions, r0 + 12, 32);
        Put16(actions, r0 + 14, 4);
        const size_t r1 = r0 + CVioProcFennel::kBufferRecordBytes;
        Put(actions, r1, 0);
        // An offset into the blob. 0 lies inside it, while a value past the blob's size makes the
        // filter drop the frame.
        Put(actions, r1 + 4, bufferOffset);
        Put16(actions, r1 + 8, 64);
        Put16(actions, r1 + 10, 4);
        Put16(actions, r1 + 12, 32);
        Put16(actions, r1 + 14, 4);
        ASSERT_EQ(vio->SetConfig(0, kVioConfigActionList, actions.data(),
                                 static_cast<uint32_t>(actions.size())),
                  0);
    }
    // Posts one image with its companion buffer and gives the other tasks time to run, so that
    // callers can check results right after it returns.
    void Send(uint32_t frameId) {
        CBuffer* image = images->Get(kWaitForever);
        CBuffer* meta = metas->Get(kWaitForever);
        auto* bytes = static_cast<uint8_t*>(image->PlaneAddress(0));
        for (size_t i = 0; i < kImageBytes; ++i)
            bytes[i] = static_cast<uint8_t>(i * 3);
        kfxMsg msg{};
        // The first word comes back as frameId in the output header.
        const uint32_t data[3] = {frameId, 0, 0};  // byte 8: plane 0
        // The length covers the buffer list and the 12 bytes of extra data behind it.
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof data));
        msg.body.list.count = 2;
        msg.body.list.buffers[0] = image;
        msg.body.list.buffers[1] = meta;
        std::memcpy(msg.body.list.extra, data, sizeof data);
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        // Drops the test's own references, so the buffers' return no longer depends on the test.
        image->Release();
        meta->Release();
        Wait(5);
    }
    // True only when no buffer of the three pools is still held, which must be so for dropped
    // frames as well as finished ones.
    bool PoolsFull() const {
        return images->BufferInPoolGet() == 2 && outs->BufferInPoolGet() == 2 &&
               metas->BufferInPoolGet() == 2;
    }

    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* outs = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CVioProcFennel* vio = nullptr;
    COutSink* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
};

TEST_F(VioTest, SectionSizesAndParameters) {
    ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
    ASSERT_EQ(vio->SetReserveSize(0, 0, 0), 0);
    EXPECT_EQ(vio->GetOutputSize(0), 1024u + 2048u + 576u);
    EXPECT_EQ(vio->SetBlobSize(8, 64), -1) << "channels stop at 7";
    // The total is a 32-bit size: a size that would take it past is refused and changes nothing
    // (each wrapped would give a small total that a small buffer passes).
    const struct {
        // In the first row the blob alone gives 0xFFFF0A40, which fits. The dump's 0x10000 would
        // make it 0x100000A40, which wraps to 2624, so the dump is refused and the first total
        // stays.
        uint32_t blob, reserve, dump;
        int blobAnswer, reserveAnswer;
        uint32_t total;
    } tooLarge[] = {
        {0xFFFF'0000, 0, 0x1'0000, 0, -1, 0xFFFF'0000 + 2048 + 576},  // the dump refused
        {0xFFFF'FFC1, 0, 0, -1, 0, 1024 + 2048 + 576},                // the blob, once rounded
        {kBlob, 0xFFFF'F800, 0, 0, -1, 1024 + 2048 + 576},            // the reserve with its extra
        {kBlob, 0, 0xFFFF'FF00, 0, -1, 1024 + 2048 + 576},
    };
    for (const auto& c : tooLarge) {
        EXPECT_EQ(vio->SetBlobSize(0, c.blob), c.blobAnswer) << c.blob;
        EXPECT_EQ(vio->SetReserveSize(0, c.reserve, c.dump), c.reserveAnswer) << c.reserve;
        EXPECT_EQ(vio->GetOutputSize(0), c.total) << c.blob << " " << c.reserve << " " << c.dump;
        // Puts back the 1024-byte blob that the next row's expected total relies on if its own
        // blob is refused.
        ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
        ASSERT_EQ(vio->SetReserveSize(0, 0, 0), 0);
    }
    EXPECT_EQ(vio->GetOutputSize(0), 1024u + 2048u + 576u);
    // 0xFFFFF580 is already a multiple of 64, so rounding leaves it alone, and adding 2624 gives
    // 0xFFFFFFC0.
    ASSERT_EQ(vio->SetBlobSize(0, 0xFFFF'FFFF - 2048 - 576 - 63), 0) << "the largest that fits";
    EXPECT_EQ(vio->GetOutputSize(0), 0xFFFF'FFC0u);
    // One byte more rounds up to 0xFFFFF5C0, and the total would be 0x100000000, just past 32
    // bits.
    EXPECT_EQ(vio->SetBlobSize(0, 0xFFFF'FFFF - 2048 - 576 - 62), -1);
    ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
    sCIspCmdChVioRunTimeParam p{};
    p.frameRate = p.keyThreshold = 0xFFFFFFFF;
    ASSERT_EQ(vio->SetParameters(0, &p), 0);
    // 6 is the rate before the host sets one. The threshold's unset value is 0xFFFFFFFF itself.
    EXPECT_EQ(vio->FrameRate(0), 6u);
    EXPECT_EQ(vio->KeyThreshold(0), 0xFFFFFFFFu);
    p.frameRate = 30;
    p.keyThreshold = 120;
    ASSERT_EQ(vio->SetParameters(0, &p), 0);
    EXPECT_EQ(vio->FrameRate(0), 30u);
    EXPECT_EQ(vio->KeyThreshold(0), 120u);
}

TEST_F(VioTest, EngineResourcesLiveWhileAnyChannelIsEnabled) {
    // Later counts are compared with this one, since the index pool is shared by all engine
    // clients.
    const size_t requests = CIspEngineClientFennel::pReqIndexPool->Out();
    ASSERT_EQ(vio->SetEnable(0, 1), 0);
    EXPECT_TRUE(vio->Initialised());
    ASSERT_EQ(vio->SetEnable(2, 1), 0);
    EXPECT_EQ(CIspEngineClientFennel::pReqIndexPool->Out(), requests + 1) << "one set only";
    ASSERT_EQ(vio->SetEnable(0, 0), 0);
    // Channel 2 is still enabled, so the resources must outlive channel 0.
    EXPECT_TRUE(vio->Initialised());
    ASSERT_EQ(vio->SetEnable(2, 0), 0);
    EXPECT_FALSE(vio->Initialised());
    EXPECT_EQ(CIspEngineClientFennel::pReqIndexPool->Out(), requests);
}

TEST_F(VioTest, AFrameRunsTheActionsAndCarriesItsHeaderAndDump) {
    ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
    ASSERT_EQ(vio->SetReserveSize(0, 0, 4096), 0);  // more than the plane holds
    vio->GetOutputSize(0);
    Lists();
    // A second list of the same kind replaces the first.
    Lists();
    ASSERT_EQ(vio->SetEnable(0, 1), 0);
    const size_t jobs = isp->jobs().size();
    // The frame is marked in the time profile as it comes in.
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 8, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    // Installed only around Send() and cleared before the local profiler goes out of scope, so no
    // task is left with a dangling pointer.
    CTimeProfiler::instance = &profiler;
    profiler.ProfilingBegin();
    Send(77);
    CTimeProfiler::instance = nullptr;
    std::vector<std::string> marks;
    // The events lie in a ring, so the walk wraps at 8, the capacity given to the constructor.
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 8)
        marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks, std::vector<std::string>{"CVISOINBUFFERIN"});
    EXPECT_EQ(vio->FramesTaken(), 1u);
    ASSERT_EQ(sink->headers.size(), 1u);
    EXPECT_EQ(sink->counts[0], 2u);
    const auto& h = sink->headers[0];
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.frameId, 77u);
    EXPECT_EQ(h.sectionCount, 4u);
    // The blob follows the 64-byte header area and 512 bytes of parameters; the reserve follows
    // the blob at 576 + 1024 = 1600. It has 2048 bytes although the host asked for none.
    EXPECT_EQ(h.sections[1].offset, 576u);
    EXPECT_EQ(h.sections[1].size, 1024u);
    EXPECT_EQ(h.sections[2].offset, 1600u);
    EXPECT_EQ(h.sections[2].size, 2048u);
    EXPECT_EQ(h.sections[3].size, kImageBytes) << "the dump is cut to the plane";
    EXPECT_EQ(h.frameRate, 6u);
    ASSERT_EQ(sink->dumps[0].size(), kImageBytes);
    // Send() fills byte i with i * 3, so byte 5 is 15 if the dump really comes from the image.
    EXPECT_EQ(sink->dumps[0][5], 15u);
    // One job although the lists were sent twice: the second pair replaced the first instead of
    // adding to it.
    ASSERT_EQ(isp->jobs().size(), jobs + 1);
    EXPECT_EQ(isp->jobs().back().source, kKeySource);
    EXPECT_EQ(vio->FramesDone(), 1u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(VioTest, HostOffsetsOutsideTheBlobOrListDropTheFrame) {
    ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
    ASSERT_EQ(vio->SetReserveSize(0, 0, 0), 0);
    Lists(4096);  // past the 1024-byte blob
    ASSERT_EQ(vio->SetEnable(0, 1), 0);
    const size_t jobs = isp->jobs().size();
    Send(1);
    EXPECT_TRUE(sink->headers.empty());
    // The offset is checked before anything is submitted, so the engine sees no job at all.
    EXPECT_EQ(isp->jobs().size(), jobs);
    // An action list whose entry offset points past its end.
    const uint32_t broken[] = {1, 4000};
    // The list is only 8 bytes long, so the entry at 4000 cannot be read.
    ASSERT_EQ(vio->SetConfig(0, kVioConfigActionList, broken, sizeof broken), 0);
    Send(2);
    EXPECT_TRUE(sink->headers.empty());
    EXPECT_EQ(vio->FramesDone(), 0u);
    EXPECT_TRUE(PoolsFull());
}

// A frame keeps the sizes it started with: a blob the host enlarges while the frame's first
// action runs does not let its second action's offset past the blob the output was taken for.
TEST_F(VioTest, AFrameKeepsTheSizesItStartedWith) {
    ASSERT_EQ(vio->SetBlobSize(0, kBlob), 0);
    ASSERT_EQ(vio->SetReserveSize(0, 0, 0), 0);
    Lists();
    std::vector<uint8_t> actions;
    // With two entries the count and two offsets take 12 bytes, and the entries follow back to
    // back.
    const size_t first = 12, second = first + CVioProcFennel::kActionEntryBytes;
    Put(actions, 0, 2);
    Put(actions, 4, first);
    Put(actions, 8, second);
    Put(actions, second + CVioProcFennel::kActionEntryBytes - 4, 0);
    for (const size_t at : {first, second}) {
        Put(actions, at + 4, 1u << 31);  // local operation 0
        Put(actions, at + 144, 2);
        const size_t r0 = at + CVioProcFennel::kActionBuffersAt;
        const size_t r1 = r0 + CVioProcFennel::kBufferRecordBytes;
        for (const size_t r : {r0, r1}) {
            Put(actions, r, 0);
            Put16(actions, r + 8, 64);
            Put16(actions, r + 10, 4);
            Put16(actions, r + 12, 32);
            Put16(actions, r + 14, 4);
        }
        // Without the check against the starting size, this write would begin at 576 + 3000 =
        // 3576. That is still inside the output buffer but in its reserve section, which runs from
        // 1600 to 3648.
        Put(actions, r1 + 4, at == second ? 3000 : 0);  // inside only the enlarged blob
    }
    ASSERT_EQ(vio->SetConfig(0, kVioConfigActionList, actions.data(),
                             static_cast<uint32_t>(actions.size())),
              0);
    ASSERT_EQ(vio->SetEnable(0, 1), 0);
    const size_t jobs = isp->jobs().size();
    // Keeps the filter waiting on its first action, which opens the window for changing the size
    // in mid-frame.
    isp->HoldCompletions(true);
    Send(5);
    ASSERT_EQ(isp->jobs().size(), jobs + 1) << "the first action runs";
    // This runs in the caller's task and so takes effect at once. A posted command such as
    // SetConfig would wait for the filter's task, which is itself waiting for the held job.
    ASSERT_EQ(vio->SetBlobSize(0, 4096), 0);
    // Holding ends before the release, so a wrongly submitted second job would also complete and
    // show in the count below.
    isp->HoldCompletions(false);
    isp->ReleaseHeld();
    Wait(5);
    EXPECT_EQ(isp->jobs().size(), jobs + 1) << "the second action is refused";
    EXPECT_TRUE(sink->headers.empty());
    EXPECT_EQ(vio->FramesDone(), 0u);
    EXPECT_TRUE(PoolsFull());
}

}  // namespace
