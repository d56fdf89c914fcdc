// The synchronising sink: a frame's buffers reach the host together, once no one else holds
// them, in arrival order.

#include "camera/backend/SyncSink/CSyncSink.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/common/util/CRC16Truncated.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

using kfx::os::kWaitForever;

// Records what the host is given.
class CHostStandIn : public CBufferPoolDynamicManager {
public:
    CHostStandIn()
        : CBufferPoolDynamicManager("hostStandIn", nullptr, 40, nullptr, 0, nullptr, 0, 4, false) {}
    struct sDelivery {
        uint32_t input;
        size_t count;
        uint32_t frame;
    };
    std::vector<sDelivery> deliveries;
    void GiveAccessToHost(uint32_t pin, size_t count, CBuffer* const*, size_t extraLength,
                          const void* extra) override {
        uint32_t frame = 0;
        if (extra && extraLength >= sizeof frame)
            std::memcpy(&frame, extra, sizeof frame);
        deliveries.push_back({pin, count, frame});
    }
    void ProcessH2T(void*, uint32_t, uint32_t) override {}
};

// A pool with the host's pool id.
class CIdPool : public CBufferPoolStatic {
public:
    CIdPool(int64_t id, size_t count, const size_t* sizes, const size_t* align)
        : CBufferPoolStatic("idPool", nullptr, count, 1, sizes, align, nullptr) {
        m_dynamicId = id;
    }
};

class SyncSinkTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        const size_t sizes[] = {512};
        const size_t align[] = {64};
        image = new CIdPool(1, kImages, sizes, align);  // channel 0, kind 1
        hostMeta = new CIdPool(0, 8, sizes, align);
        host = new CHostStandIn();
        sink = new CSyncSink("SyncSink", nullptr, 56, 1, host);
        ASSERT_TRUE(sink->Valid());
        for (size_t i = 0; i < 4; ++i) {
            pipes[i] = new CPipe("toSink", nullptr, 16);
            ASSERT_EQ(sink->BindInput(0, 0, kInputs[i], pipes[i]), 0);
        }
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(sink->ChannelStart(0), 0);
    }
    void TearDown() override {
        delete sink;
        for (CPipe* p : pipes)
            delete p;
        delete host;
        delete hostMeta;
        delete image;
        FrameworkTest::TearDown();
    }
    // Posts the buffers on input `k` with frame number `frame`.
    void Post(size_t pipe, uint32_t frame, std::initializer_list<CBuffer*> buffers) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof frame));
        for (CBuffer* b : buffers)
            msg.body.list.buffers[msg.body.list.count++] = b;
        std::memcpy(msg.body.list.extra, &frame, sizeof frame);
        ASSERT_EQ(pipes[pipe]->Post(&msg, kWaitForever), 0);
        RunOthers();
    }
    bool PoolsFull() const {
        return image->BufferInPoolGet() == kImages && hostMeta->BufferInPoolGet() == 8;
    }

    static constexpr size_t kImages = 16;
    static constexpr size_t kInputs[4] = {0, 2, 1, 6};  // synchronised, synchronised, at once, sync
    CIdPool* image = nullptr;
    CIdPool* hostMeta = nullptr;
    CHostStandIn* host = nullptr;
    CSyncSink* sink = nullptr;
    CPipe* pipes[4] = {};
};

TEST_F(SyncSinkTest, FrameIsDeliveredWholeOnceOnlyTheSinkHoldsIt) {
    CBuffer* a = image->Get(0);
    CBuffer* meta = hostMeta->Get(0);
    Post(0, 7, {a});
    Post(1, 7, {a, meta});  // the image again, on another synchronised input: joins once
    EXPECT_TRUE(host->deliveries.empty());
    a->Release();
    Sleep(1);
    EXPECT_TRUE(host->deliveries.empty());
    meta->Release();
    Sleep(1);
    ASSERT_EQ(host->deliveries.size(), 1u);
    EXPECT_EQ(host->deliveries[0].count, 2u);
    EXPECT_EQ(host->deliveries[0].frame, 7u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(SyncSinkTest, RecordsLeaveInArrivalOrderAndImmediateInputsDoNotWait) {
    CBuffer* first = image->Get(0);
    CBuffer* second = image->Get(0);
    Post(0, 1, {first});
    Post(0, 2, {second});
    second->Release();  // complete, but behind an incomplete head
    Sleep(1);
    EXPECT_TRUE(host->deliveries.empty());
    CBuffer* now = image->Get(0);
    Post(2, 3, {now});
    now->Release();
    Sleep(1);
    ASSERT_EQ(host->deliveries.size(), 1u);
    EXPECT_EQ(host->deliveries[0].frame, 3u);
    first->Release();
    Sleep(1);
    ASSERT_EQ(host->deliveries.size(), 3u);
    EXPECT_EQ(host->deliveries[1].frame, 1u);
    EXPECT_EQ(host->deliveries[2].frame, 2u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(SyncSinkTest, FullQueueDropsTheOldestAndStopDeliversTheRest) {
    std::vector<CBuffer*> held;
    kfx::testing::LoggedLines lines;
    const std::string& logged = lines.Text();
    for (uint32_t n = 0; n <= CSyncSink::kRecordsPerChannel; ++n) {
        held.push_back(image->Get(0));
        ASSERT_NE(held.back(), nullptr);
        Post(0, n, {held.back()});
    }
    // The full queue is told as it stands, before its oldest record goes.
    EXPECT_NE(logged.find("ch=0 SyncBufQSize=14\n"), std::string::npos) << logged;
    EXPECT_EQ(sink->Pending(0), CSyncSink::kRecordsPerChannel);
    EXPECT_EQ(sink->Drops(0), 1u);
    EXPECT_EQ(sink->WaterMark(0), CSyncSink::kRecordsPerChannel);
    EXPECT_EQ(held[0]->GetRetain(), 1);  // the dropped record gave its reference back
    ASSERT_EQ(sink->ChannelStop(0), 0);
    Sleep(1);
    EXPECT_EQ(sink->Pending(0), 0u);
    ASSERT_EQ(host->deliveries.size(), CSyncSink::kRecordsPerChannel);
    EXPECT_EQ(host->deliveries.front().frame, 1u);  // frame 0 was the one dropped
    EXPECT_EQ(host->deliveries.back().frame, CSyncSink::kRecordsPerChannel);
    for (CBuffer* b : held)
        b->Release();
    EXPECT_TRUE(PoolsFull());
}

TEST_F(SyncSinkTest, LoneMetaDataRecordIsNotDelivered) {
    CBuffer* meta = hostMeta->Get(0);
    Post(0, 4, {meta});
    meta->Release();
    Sleep(1);
    EXPECT_TRUE(host->deliveries.empty());
    EXPECT_EQ(sink->Pending(0), 0u);
    EXPECT_TRUE(PoolsFull());
}

TEST_F(SyncSinkTest, MetaDataChecksumStaysInsideTheBlock) {
    CBuffer* meta = hostMeta->Get(0);
    auto* bytes = static_cast<uint8_t*>(meta->PlaneAddress(0));
    std::memset(bytes, 0, 512);
    for (size_t i = 256; i < 320; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const auto set = [&](uint32_t blockAt, uint32_t fieldAt, uint16_t length) {
        std::memcpy(bytes + 20, &blockAt, 4);
        std::memcpy(bytes + 208, &fieldAt, 4);
        const uint16_t field[2] = {0, length};
        if (fieldAt + 4 <= 512)
            std::memcpy(bytes + fieldAt, field, sizeof field);
    };
    const auto sum = [&](uint32_t fieldAt) {
        uint16_t v = 0;
        std::memcpy(&v, bytes + fieldAt, 2);
        return v;
    };
    set(256, 240, 64);
    CSyncSink::MetaDataChecksum(meta);
    EXPECT_EQ(sum(240), CRC16Truncated(reinterpret_cast<const uint32_t*>(bytes + 256), 64, 512));
    // A length or offsets past the block, from the host, change nothing.
    set(256, 240, 300);
    CSyncSink::MetaDataChecksum(meta);
    EXPECT_EQ(sum(240), 0u);
    set(256, 510, 64);
    CSyncSink::MetaDataChecksum(meta);
    set(4096, 240, 64);
    CSyncSink::MetaDataChecksum(meta);
    EXPECT_EQ(sum(240), 0u);
    meta->Release();
}

// The delivery statistics take a host block's frame number from the 24-bit counter of the route
// word in its input section, and the block's own frame word when that counter is 0; a block too
// small for its header gives none.
TEST_F(SyncSinkTest, TheStatisticsFrameIsTheRouteCounterOrElseTheFrameWord) {
    const size_t sizes[] = {2048};
    const size_t align[] = {64};
    CIdPool blocks(0, 1, sizes, align);
    CBuffer* meta = blocks.Get(0);
    auto* bytes = static_cast<uint8_t*>(meta->PlaneAddress(0));
    std::memset(bytes, 0, 2048);
    sCIspMetaDataShared header{};
    header.frameNumber = 9;
    header.timestamp = 0x123456789;
    header.sectionCount = kHostSectionCount;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 512;
    std::memcpy(bytes, &header, sizeof header);
    const auto route = [&](uint32_t word) {
        std::memcpy(bytes + 512 + offsetof(sCIspMetaDataSharedInput, syncWord), &word, 4);
    };
    struct sCase {
        uint32_t route;
        uint32_t frame;
    } cases[] = {{0x05000123, 0x123}, {0x02000000, 9}, {0, 9}};
    for (const sCase& c : cases) {
        route(c.route);
        CSyncSink::sFrameStamp stamp{};
        ASSERT_TRUE(CSyncSink::FrameStampGet(meta, stamp));
        EXPECT_EQ(stamp.frame, c.frame) << std::hex << c.route;
        EXPECT_EQ(stamp.timestamp, 0x123456789u);
    }
    // Without an input section: the frame word.
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = 0;
    std::memcpy(bytes, &header, sizeof header);
    CSyncSink::sFrameStamp stamp{};
    ASSERT_TRUE(CSyncSink::FrameStampGet(meta, stamp));
    EXPECT_EQ(stamp.frame, 9u);
    meta->Release();
    const size_t tinySizes[] = {256};
    CIdPool tiny(0, 1, tinySizes, align);
    CBuffer* small = tiny.Get(0);  // no room for the header
    EXPECT_FALSE(CSyncSink::FrameStampGet(small, stamp));
    small->Release();
}

}  // namespace
