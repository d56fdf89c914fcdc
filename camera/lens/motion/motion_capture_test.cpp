// The motion capture against a coprocessor played by the framework's own ring buffers over the
// same memory: samples in both packet forms, the checks that drop bad ones, the requests and
// their replies by sequence number, and the projector messages.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/motion_capture_watch.h"
#include "camera/illumination/projector/CWombat.h"
#include "camera/lens/motion/CMotionCaptureVGL.h"
#include "camera/lens/motion/vgl_messages.h"
#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/wombat_chip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The CRC is pinned by the usual check string of nine digits, so a wrong polynomial, bit order or
// start value fails here before any packet test does. The layout half writes through the struct
// and reads single bytes, which holds field offsets and byte order to what the coprocessor sees.
TEST(VglMessages, CrcAndLayouts) {
    const char* text = "123456789";
    EXPECT_EQ(VglCrc16({reinterpret_cast<const uint8_t*>(text), 9}), 0x4B37);
    // C++ has no zero-length arrays, so one byte stands behind a span of length 0. With no input
    // the CRC stays at its start value, 0xFFFF.
    const uint8_t empty[1] = {};
    EXPECT_EQ(VglCrc16({empty, 0}), 0xFFFF);

    // A projector state 0x0102 with value 5: the state low byte first at 50, the value at 52.
    sVglProjectorStateMsg m{};
    // The header takes 40 bytes and the payload length here is 16, so the message ends at byte 56
    // and the value at 52 to 55 is its last word.
    m.header = VglHeader(kVglNotification, kVglProjectorState, 0, 16, false);
    m.two = 2;
    m.state = 0x0102;
    m.value = 5;
    const auto* b = reinterpret_cast<const uint8_t*>(&m);
    EXPECT_EQ(b[50], 0x02);
    EXPECT_EQ(b[51], 0x01);
    EXPECT_EQ(b[52], 5);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[22], 196);
}

// Time comes from the kernel's tick count, so timestamps taken through this clock move only as the
// test's own ticks do and can be compared exactly.
class Clock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    // The 64-bit time is handed over as two 32-bit halves; both come from one reading of the tick
    // count, so they can't belong to different moments.
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        const uint64_t now = kfx::os::Ticks() * kIspTicksPerMillisecond;
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return kIspTicksPerMillisecond * 1000; }
    void IspClockOff() override {}
    // The divisor is the whole number of clock ticks in a microsecond; the division drops any
    // remainder, so a part of a microsecond is lost.
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override {
        return ticks / (kIspTicksPerMillisecond / 1000);
    }
};

// The coprocessor's doorbell on line 103, and the controller's register that each reader's
// handler writes to acknowledge it.
class Doorbells final : public CISRManager, public kfx::testing::RegisterSpace {
public:
    Doorbells() : CISRManager("ISR", nullptr, 4) {}
    // Runs the handlers registered for the line directly in the caller's context. The capture's
    // task still needs a turn before it has read the ring, which the fixture's Ring() gives it.
    void Ring() { Dispatch(CMotionCaptureBase::kVglIspInterrupt); }
    // The acknowledgement is a plain write, never a read followed by a write, so a read of a
    // register fails the test.
    uint32_t Read(uint64_t) override {
        ADD_FAILURE() << "the capture reads no register";
        return 0;
    }
    void Write(uint64_t address, uint32_t value) override {
        EXPECT_EQ(address, CMotionCaptureBase::kVglIspAcknowledgeRegister);
        EXPECT_EQ(value, CMotionCaptureBase::kVglIspAcknowledgeValue);
        acknowledged++;
    }
    // Counts acknowledging writes. With one endpoint set up, each doorbell adds one.
    size_t acknowledged = 0;
};

// The coprocessor's side of one endpoint: it writes the camera's reader ring and reads the
// camera's writer ring.
struct Peer {
    static constexpr size_t kBytes = 192 + 4096;
    // The two ring objects mirror the camera's: the peer writes where the camera reads and reads
    // where the camera writes. Both lie over plain heap memory, which the camera then opens by
    // address through Rings().
    explicit Peer(uint32_t version) : version(version) {
        toCamera = _kfxMalloc(kBytes);
        fromCamera = _kfxMalloc(kBytes);
        writer = new CIOPRingBuffer("peerW", nullptr, toCamera, kBytes, false, -1, 0, 0, 0, true,
                                    nullptr);
        reader = new CIOPRingBuffer("peerR", nullptr, fromCamera, kBytes, true, -1, 0, 0, 0, true,
                                    nullptr);
        // The format number sits in the upper half of the header's version word, and is written
        // after the ring objects are built over the memory. It must be in place before the camera
        // is given the ring, since it decides how packets are parsed: adapter form or the Nimbus
        // form.
        static_cast<sIOPRingHeader*>(toCamera)->version = version << 16;
    }
    // The ring objects go before the memory under them. The capture has rings over the same memory
    // and outlives a Peer local to a test, so the tests call VGLRingBufferReset() before the Peer
    // goes out of scope.
    ~Peer() {
        delete writer;
        delete reader;
        _kfxFree(toCamera);
        _kfxFree(fromCamera);
    }
    // A ring of format 6 carries the length in the item's first word.
    void Send(const Bytes& m) {
        // For format 6 a 60-byte message passes 60 as the extra word; for other formats it passes
        // 0. ASSERT here ends only Send(), not the test that called it.
        ASSERT_EQ(writer->WriteMessage(m.data(), m.size(), 0, version == 6 ? m.size() : 0), 0);
    }
    // Empties the ring: reading goes on until a read returns non-zero. Messages are consumed, so a
    // second call gives only what the camera wrote since the first.
    std::vector<Bytes> Received() {
        std::vector<Bytes> all;
        for (;;) {
            Bytes m(256);
            // Goes in as the room in the buffer, 256 bytes, and comes back as the message's own
            // length, to which the vector is then cut. It has to be set again for each message.
            size_t length = m.size();
            if (reader->ReadMessage(m.data(), length, false, nullptr, nullptr, nullptr) != 0)
                return all;
            m.resize(length);
            all.push_back(m);
        }
    }
    sMotionRingSet Rings(uint32_t endpoint) const {
        // Named from the camera's side: its reader is the memory this peer writes, its writer the
        // memory this peer reads. The two zeros leave out a doorbell register and its value, so
        // tests look into the ring themselves.
        return {reinterpret_cast<uintptr_t>(toCamera),
                kBytes,
                reinterpret_cast<uintptr_t>(fromCamera),
                kBytes,
                0,
                0,
                endpoint};
    }
    uint32_t version;
    void* toCamera;
    void* fromCamera;
    CIOPRingBuffer* writer;
    CIOPRingBuffer* reader;
};

// Answers the next request that the camera writes on a peer's ring, from a task of its own, as
// the coprocessor would while the requester waits.
class Responder final : public CIOObject {
public:
    // The task is spawned here but does nothing until Go(). The code is that of the reply, not of
    // the request, and the value becomes the reply's second word.
    Responder(Peer& peer, Doorbells& doorbells, uint16_t code, uint32_t value)
        : CIOObject("Responder", nullptr, 70, 0, 0, 0),
          m_peer(peer),
          m_doorbells(doorbells),
          m_code(code),
          m_value(value) {
        Spawn(4096, 0, nullptr);
        Setup();
    }
    // TearDown runs here and not only in a base destructor, so the task is ended while this
    // class's CmdProcessor and the references it uses still exist.
    ~Responder() override { CIOObject::TearDown(); }
    // Has to be called before the request: the request blocks the test's task until its reply
    // comes or its time runs out, so nothing after it could start the answer.
    void Go() {
        sCIOObjectCmd frame{};
        frame.header = NextHeader(0);
        frame.id = 0;
        Cmd(&frame, 0);
    }
    // Sequence number of the last request answered, 0 while there was none.
    uint16_t answered = 0;

protected:
    unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override;

private:
    Peer& m_peer;
    Doorbells& m_doorbells;
    uint16_t m_code;
    uint32_t m_value;
};

// The values differ from field to field so that a swapped field shows up. The length is only a
// byte inside the sample: callers send the whole struct even with 81, so the acceleration, bias
// and rotation are in the message and the capture must leave them out because of the length alone.
sVglMotionSample Sample(float angle, uint8_t length = 94) {
    sVglMotionSample s{};
    s.length = length;
    s.timestamp = 1234;
    s.attitude[0] = angle;  // x
    s.attitude[3] = 1.0f;   // w
    s.predicted[3] = 1.0f;
    s.gravity[2] = 1.0f;
    s.acceleration[0] = 0.5f;
    s.bias = 0.25f;
    s.rotation[1] = 2.0f;
    return s;
}

// Builds header and payload as one message, with the payload length set to what is really carried.
// A test that needs a false length changes it in the result. Replies are the default kind; samples
// and state updates pass kVglNotification.
Bytes Adapter(uint16_t code, uint16_t sequence, const void* payload, size_t bytes,
              uint8_t kind = kVglReply) {
    sVglAdapterHeader h = VglHeader(kind, code, sequence, static_cast<uint32_t>(bytes), false);
    Bytes m(sizeof h + bytes);
    std::memcpy(m.data(), &h, sizeof h);
    std::memcpy(m.data() + sizeof h, payload, bytes);
    return m;
}

Bytes Nimbus(uint8_t sequence, const sVglMotionSample& s) {
    // Zeroed first, so bytes that are not set below have a known value when the CRC is taken over
    // them.
    sVglNimbusPacket p{};
    p.code = kVglMotionSample;
    p.sequence = sequence;
    p.sample = s;
    // Covers the first 102 bytes, with the code, sequence and sample in them, so it has to be
    // computed after those are filled in. Changing any of these bytes later makes the packet fail
    // its check.
    p.crc = VglCrc16({reinterpret_cast<const uint8_t*>(&p), 102});
    Bytes m(sizeof p);
    std::memcpy(m.data(), &p, sizeof p);
    return m;
}

// Copies at most a header's worth of bytes; when the message is shorter, the remaining fields read
// as zero instead of whatever lies behind the vector.
sVglAdapterHeader HeaderOf(const Bytes& m) {
    sVglAdapterHeader h{};
    std::memcpy(&h, m.data(), std::min(m.size(), sizeof h));
    return h;
}

unsigned long Responder::CmdProcessor(unsigned long, unsigned long, unsigned long, void*) {
    // Two ticks give the requester time to write its request and start waiting. Without the pause
    // the ring could still be empty, and this task reads it only once.
    kfx::os::TaskDelay(2);
    for (const Bytes& request : m_peer.Received()) {
        sVglAdapterHeader h{};
        std::memcpy(&h, request.data(), sizeof h);
        // Status 0 for success, then the value. The reply to a set request carries the second word
        // too, where it has no meaning.
        const uint32_t reply[2] = {0, m_value};
        // The request's own sequence number goes back in the reply; with another number the
        // capture would not match it and the requester would time out.
        m_peer.Send(Adapter(m_code, h.sequence, reply, sizeof reply));
        // Set before the doorbell, so it already holds the number when the reply lets the
        // requester go on.
        answered = h.sequence;
    }
    m_doorbells.Ring();
    return 0;
}

class MotionCaptureTest : public kfx::testing::FrameworkTest {
protected:
    // The interrupt manager, the registers and the motion service exist before the capture, which
    // uses them. If the assertion fails, the test body is skipped but TearDown() still runs.
    void SetUp() override {
        FrameworkTest::SetUp();
        doorbells = std::make_unique<Doorbells>();
        SetRegisters(doorbells.get());
        service = std::make_unique<CMotionService>("Motion", nullptr, 64, 4);
        capture = std::make_unique<CMotionCaptureVGL>("MotionCaptureVGL", nullptr, 60, 5, false);
        ASSERT_TRUE(capture->Constructed());
    }
    // Reverse of the set-up: the capture goes first, while the service and the doorbells it works
    // with are still there.
    void TearDown() override {
        capture.reset();
        service.reset();
        doorbells.reset();
        FrameworkTest::TearDown();
    }
    // Rings and then lets the other tasks run, so the capture's task has drained its rings by the
    // time the test checks the results.
    void Ring() {
        doorbells->Ring();
        RunOthers();
    }
    // The service gives a zero-based index and returns false when it holds nothing. So no sample
    // gives 0, and a latest index of 4 gives 5.
    size_t Stored() const {
        uint64_t index = 0;
        return service->GetLatestIndex(&index) ? index + 1 : 0;
    }

    Clock clock;
    std::unique_ptr<Doorbells> doorbells;
    std::unique_ptr<CMotionService> service;
    std::unique_ptr<CMotionCaptureVGL> capture;
};

TEST_F(MotionCaptureTest, AdapterSamplesReachTheServiceWithTheirFields) {
    Peer motion(7);
    ASSERT_EQ(capture->VGLRingBufferSet(motion.Rings(0)), 0);
    ASSERT_EQ(capture->StartCapture(), 0);
    const sVglMotionSample full = Sample(0.1f);
    const sVglMotionSample shortSample = Sample(0.2f, 81);
    // The first sequence number seen, 7, is only a starting point and counts as no loss; 8 then
    // follows on, which leaves frameSkipped at 0.
    motion.Send(Adapter(kVglMotionSample, 7, &full, sizeof full, kVglNotification));
    Ring();
    Sleep(5);
    motion.Send(Adapter(kVglMotionSample, 8, &shortSample, sizeof shortSample, kVglNotification));
    Ring();
    ASSERT_EQ(Stored(), 2u);
    const sMotionDataMeta* first = service->GetRawMotionDataByIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, sMotionDataMeta::kKindDecoded);
    EXPECT_EQ(first->sampleTime, 1234u);
    EXPECT_DOUBLE_EQ(first->attitude.w, 1.0);
    // The record holds the attitude in double precision, and 0.1f widened to double is not 0.1, so
    // the comparison is made after going back to float.
    EXPECT_FLOAT_EQ(static_cast<float>(first->attitude.x), 0.1f);
    EXPECT_FLOAT_EQ(first->gravity.z, 1.0f);
    EXPECT_FLOAT_EQ(first->bias, 0.25f);
    EXPECT_FLOAT_EQ(first->rotation.y, 2.0f);
    // Length 81: neither acceleration, bias nor rotation.
    const sMotionDataMeta* second = service->GetRawMotionDataByIndex(1);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(second->attitude.x), 0.2f);
    EXPECT_EQ(second->acceleration.x, 0.0f);
    EXPECT_EQ(second->bias, 0.0f);
    EXPECT_EQ(second->rotation.y, 0.0f);
    EXPECT_EQ(capture->Stats().frameSkipped, 0u);
    EXPECT_EQ(doorbells->acknowledged, 2u) << "each doorbell is acknowledged once";
    capture->StopCapture();
    capture->VGLRingBufferReset();
}

// Records what reaches its input and gives the buffers back.
struct Taker final : CFilter {
    Taker() : CFilter("Taker", nullptr, 50, 1, 0, 0) {
        Spawn(4096, 0, nullptr);
        Setup();
        Start();
    }
    ~Taker() override { CIOObject::TearDown(); }
    // The record is copied out before Release(), since a released buffer may be filled again at
    // once. Each buffer has to go back: the pool used with this filter has only four.
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++) {
            sMotionDataMeta m;
            std::memcpy(&m, buffers[i]->PlaneAddress(0), sizeof m);
            taken.push_back(m);
            buffers[i]->Release();
        }
    }
    std::vector<sMotionDataMeta> taken;
};

// Samples reach the service always, the outputs only while a capture runs and posting is not
// paused; each posted copy carries the packet error count.
TEST_F(MotionCaptureTest, PostsFollowTheCaptureAndThePause) {
    // One plane per buffer, just large enough for a motion record and aligned to 8 bytes.
    const size_t sizes[1] = {sizeof(sMotionDataMeta)}, alignments[1] = {8}, strides[1] = {0};
    auto pool =
        std::make_unique<CBufferPoolStatic>("MotionOut", nullptr, 4, 1, sizes, alignments, strides);
    auto pipe = std::make_unique<CPipe>("MotionOut0", nullptr, 3);
    auto taker = std::make_unique<Taker>();
    ASSERT_EQ(taker->BindInput(0, pipe.get()), 0);
    ASSERT_EQ(capture->BindBufferPool(0, pool.get()), 0);
    ASSERT_EQ(capture->BindOutput(0, pipe.get()), 0);
    Peer motion(7);
    ASSERT_EQ(capture->VGLRingBufferSet(motion.Rings(0)), 0);
    // Six numbers are used in this test. 0 is sent before the capture starts, 1 and 2 are posted,
    // 3 is sent during the pause, 4 is skipped and 5 is posted. That gives five stored samples,
    // all but 4, and three posts: 1, 2 and 5.
    uint16_t sequence = 0;
    const auto send = [&] {
        // The angle is worked out before the number is advanced, so it identifies the sample:
        // number 1 has 0.1, and that is the first one the outputs get.
        const sVglMotionSample s = Sample(0.1f * sequence);
        motion.Send(Adapter(kVglMotionSample, sequence++, &s, sizeof s, kVglNotification));
        Ring();
        Sleep(5);
    };
    send();  // not capturing
    // The lens control below learns whether the capture is there and started.
    EXPECT_TRUE(gMotionCaptureWatch.present);
    EXPECT_FALSE(gMotionCaptureWatch.started);
    ASSERT_EQ(capture->StartCapture(), 0);
    EXPECT_TRUE(gMotionCaptureWatch.started);
    send();
    send();
    ASSERT_EQ(capture->MotionDataPostPause(), 0);
    send();
    ASSERT_EQ(capture->MotionDataPostUnpause(), 0);
    // No doorbell follows, so these three bytes wait in the ring and are read just ahead of the
    // next sample. That sample's post then carries 2 errors: the short packet and the gap in the
    // sequence.
    motion.Send({1, 2, 3});  // a packet error, counted in the next post
    sequence++;              // and one sample lost
    send();
    RunOthers();
    EXPECT_EQ(Stored(), 5u);
    ASSERT_EQ(taker->taken.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(taker->taken[0].attitude.x), 0.1f);
    EXPECT_EQ(taker->taken[1].packetErrors, 0u);
    EXPECT_EQ(taker->taken[2].packetErrors, 2u);
    EXPECT_EQ(pool->BufferInPoolGet(), 4u) << "every buffer came back";
    capture->StopCapture();
    EXPECT_FALSE(gMotionCaptureWatch.started);
    capture->VGLRingBufferReset();
    // The pipe, pool and taker are locals and would go at the end of the test, but the capture
    // belongs to the fixture and would live until TearDown(). The reset there then finds nothing
    // left to do.
    capture.reset();  // before the pipe and the pool it holds
    EXPECT_FALSE(gMotionCaptureWatch.present);
}

TEST_F(MotionCaptureTest, BadCrcShortAndLostPacketsAreDroppedAndCounted) {
    // Rings of this format carry Nimbus packets, with their own CRC and a sequence number of one
    // byte.
    Peer motion(kVglNimbusRingVersion);
    ASSERT_EQ(capture->VGLRingBufferSet(motion.Rings(0)), 0);
    const sVglMotionSample s = Sample(0.1f);
    motion.Send(Nimbus(255, s));
    Ring();
    Sleep(5);
    // The one-byte sequence wraps, so the difference has to be taken modulo 256; a wider
    // subtraction would see a loss here.
    motion.Send(Nimbus(0, s));  // 255 then 0 is continuous
    Ring();
    EXPECT_EQ(Stored(), 2u);
    EXPECT_EQ(capture->Stats().packetErrStat, 0u);

    Bytes bad = Nimbus(1, s);
    // One flipped bit in the body while the CRC stays as it was, so this packet fails the check.
    bad[20] ^= 1;
    Bytes cut = Nimbus(1, s);
    cut.resize(60);  // a good CRC over what is left, but no whole sample
    const uint16_t crc = VglCrc16({cut.data(), 58});
    // The low byte goes first. The CRC covers bytes 0 to 57 and now matches, so only the length
    // check can drop this packet.
    cut[58] = static_cast<uint8_t>(crc);
    cut[59] = static_cast<uint8_t>(crc >> 8);
    const Bytes tiny = {0xC8, 0x00};
    motion.Send(bad);
    motion.Send(cut);
    motion.Send(tiny);
    Ring();
    EXPECT_EQ(Stored(), 2u);
    EXPECT_EQ(capture->Stats().droppedBadCrc, 1u);
    EXPECT_EQ(capture->Stats().droppedShort, 2u);
    // One bad CRC and two short packets. None of the three moved the expected sequence, which
    // still continues from 0.
    EXPECT_EQ(capture->Stats().packetErrStat, 3u);

    Sleep(5);
    // The last good number was 0, so four samples are missing, yet the gap counts once:
    // frameSkipped becomes 1 and the packet errors go from 3 to 4.
    motion.Send(Nimbus(5, s));  // 1 to 4 lost
    Ring();
    EXPECT_EQ(Stored(), 3u);
    EXPECT_EQ(capture->Stats().frameSkipped, 1u);
    EXPECT_EQ(capture->Stats().packetErrStat, 4u);
    capture->VGLRingBufferReset();
}

TEST_F(MotionCaptureTest, RateRequestsTakeOnlyTheirOwnReply) {
    Peer motion(7);
    ASSERT_EQ(capture->VGLRingBufferSet(motion.Rings(0)), 0);
    // Without a reply the request ends after its time-out.
    const uint64_t before = Now();
    // Nobody answers, so the call blocks for the whole kRateTicks, 1000 ticks, before it gives up.
    // The request itself stays in the ring for the peer.
    EXPECT_EQ(capture->motionDataRateSet(200), -1);
    EXPECT_GE(Now() - before, 1000u);
    // Also takes the unanswered request out of the ring, so that the responder below finds only
    // the next one.
    auto sent = motion.Received();
    ASSERT_EQ(sent.size(), 1u);
    // 40 bytes of header and 12 of payload.
    EXPECT_EQ(sent[0].size(), 52u);
    sVglPropertyMsg m;
    std::memcpy(&m, sent[0].data(), sizeof m);
    EXPECT_EQ(m.header.code, kVglPropertySet);
    EXPECT_EQ(m.header.payloadLength, 12u);
    EXPECT_EQ(m.header.request, 1);
    EXPECT_EQ(m.property, 213u);
    EXPECT_EQ(m.value, 200u);

    // The late reply to that request answers nothing; the next request takes its own.
    uint32_t status = 0;
    // Carries success for a request that already timed out. It must neither complete the next
    // request nor leave a reply behind for it.
    motion.Send(Adapter(kVglPropertySetReply, m.header.sequence, &status, sizeof status));
    Ring();
    {
        Responder responder(motion, *doorbells, kVglPropertyGetReply, 250);
        responder.Go();
        uint32_t rate = 0;
        EXPECT_EQ(capture->motionDataRateGet(&rate), 0);
        EXPECT_EQ(rate, 250u);
        // Get and set draw from one sequence counter, so this request has the number after the
        // timed-out one. The cast is needed because the sum is an int: after 65535 the counter
        // goes to 0, not to 65536.
        EXPECT_EQ(responder.answered, static_cast<uint16_t>(m.header.sequence + 1));
    }
    {
        // The block ends the first responder's task before this one starts, so two tasks never
        // read the same ring.
        Responder responder(motion, *doorbells, kVglPropertySetReply, 0);
        responder.Go();
        EXPECT_EQ(capture->motionDataRateSet(100), 0);
    }
    capture->VGLRingBufferReset();
}

TEST_F(MotionCaptureTest, RequestsWithoutRingsFailAtOnce) {
    // Starts at a value the capture would not return, so the last check proves that the property
    // read really wrote it.
    uint32_t rate = 7;
    EXPECT_EQ(capture->motionDataRateSet(1), -1);
    EXPECT_EQ(capture->motionDataRateGet(&rate), -1);
    EXPECT_EQ(capture->SendKestrelSignalToTambour(1, 2, 3), -1);
    // Writing this property sends a message on the projector ring, so it fails like the direct
    // call above.
    EXPECT_EQ(capture->PropertyWrite(kMcPropProjectorState, 3), -1);
    uint8_t data = 0;
    EXPECT_EQ(capture->SendI2CReadMsgToVGL(0, 0, 0x33, 1, 1, &data), -1);
    // This property is kept in the capture itself and needs no ring; 2 is its starting value.
    EXPECT_EQ(capture->PropertyRead(kMcPropOutPackType, &rate), 0);
    EXPECT_EQ(rate, 2u);
}

TEST_F(MotionCaptureTest, PingsAreAnsweredOnTheirEndpointAndProjectorStatesQueued) {
    Peer control(7), kestrel(7);
    ASSERT_EQ(capture->VGLRingBufferSet(control.Rings(1)), 0);
    ASSERT_EQ(capture->VGLRingBufferSet(kestrel.Rings(2)), 0);
    const uint8_t anything[4] = {1, 2, 3, 4};
    control.Send(Adapter(kVglPing, 9, anything, sizeof anything, kVglRequest));
    Sleep(3);
    Ring();
    auto replies = control.Received();
    ASSERT_EQ(replies.size(), 1u);
    // The answer is the 40-byte header and the ping's own 4 bytes, sent back unchanged: the last
    // of them, 4, is at index 43.
    EXPECT_EQ(replies[0].size(), 44u);
    const sVglAdapterHeader h = HeaderOf(replies[0]);
    EXPECT_EQ(h.code, kVglPingReply);
    // The message kind is in the upper four bits of its byte.
    EXPECT_EQ(h.kind >> 4, kVglReply);
    EXPECT_EQ(h.sequence, 9);
    const uint64_t stamp = h.timestamp;
    // The reply is stamped in microseconds. The exact match holds because no tick passes between
    // the answer and this line.
    EXPECT_EQ(stamp, Now() * 1000);
    EXPECT_EQ(replies[0][43], 4);

    // The two bytes join as high over low: 0x01 and 0x02 give state 0x0102. The property write
    // below takes the 16-bit state whole.
    EXPECT_EQ(capture->SendKestrelSignalToTambour(0x02, 0x01, 5), 0);
    const auto states = kestrel.Received();
    ASSERT_EQ(states.size(), 1u);
    sVglProjectorStateMsg p;
    ASSERT_EQ(states[0].size(), sizeof p);
    std::memcpy(&p, states[0].data(), sizeof p);
    EXPECT_EQ(p.state, 0x0102);
    EXPECT_EQ(p.value, 5u);
    EXPECT_EQ(capture->PropertyWrite(kMcPropProjectorState, 0x0304), 0);
    const auto written = kestrel.Received();
    ASSERT_EQ(written.size(), 1u);
    std::memcpy(&p, written[0].data(), sizeof p);
    EXPECT_EQ(p.state, 0x0304);
    // A second set-up of an endpoint with rings, and an endpoint beyond 2, are refused.
    EXPECT_EQ(capture->VGLRingBufferSet(control.Rings(1)), -1);
    EXPECT_EQ(capture->VGLRingBufferSet(control.Rings(3)), -1);
    capture->VGLRingBufferReset();
}

// The host places the rings: one off the header's word alignment, a writer too short for its
// header, a doorbell that is not one of the coprocessor's raise words, or a ring over another
// ring of the link is refused and the endpoint stays without rings.
TEST_F(MotionCaptureTest, RingsTheHostPlacesBadlyAreRefused) {
    Peer motion(7), control(7);
    // Set up first, so that the last cases have another endpoint's rings to overlap.
    ASSERT_EQ(capture->VGLRingBufferSet(control.Rings(1)), 0);
    const sMotionRingSet good = motion.Rings(0);
    const uint64_t controlReader = control.Rings(1).reader;
    struct Case {
        const char* what;
        sMotionRingSet rings;
    };
    // Changes one copy of a set that is otherwise good, so each case can be refused only for the
    // one thing it names.
    const auto with = [&](auto change) {
        sMotionRingSet r = good;
        change(r);
        return r;
    };
    // The raise words run from 0x08000900 to 0x0800090C, and the cases at 0x080008FC and
    // 0x08000910 are one word outside on either side. 0x1'0800'0900 has a good word in its lower
    // 32 bits, so a check after cutting the address to 32 bits would let it through. The writer
    // placed 64 bytes before the reader's end, at offset 4224 of 4288, shares only those bytes,
    // which a comparison of start addresses alone would miss.
    const Case cases[] = {
        {"reader off the word", with([](sMotionRingSet& r) { r.reader += 2; })},
        {"writer off the word", with([](sMotionRingSet& r) { r.writer += 1; })},
        {"writer shorter than its header", with([](sMotionRingSet& r) { r.writerSize = 4; })},
        {"doorbell register off the word",
         with([](sMotionRingSet& r) { r.notifyRegister = 0x0800'0902; })},
        {"doorbell outside the coprocessor's raise words",
         with([](sMotionRingSet& r) { r.notifyRegister = 0x0900'0000; })},
        {"doorbell just below the raise words",
         with([](sMotionRingSet& r) { r.notifyRegister = 0x0800'08FC; })},
        {"doorbell just past the raise words",
         with([](sMotionRingSet& r) { r.notifyRegister = 0x0800'0910; })},
        {"doorbell with an upper word",
         with([](sMotionRingSet& r) { r.notifyRegister = 0x1'0800'0900; })},
        {"writer over its reader", with([](sMotionRingSet& r) { r.writer = r.reader; })},
        {"writer over its reader's end",
         with([](sMotionRingSet& r) { r.writer = r.reader + r.readerSize - 64; })},
        {"reader over another endpoint's reader",
         with([&](sMotionRingSet& r) { r.reader = controlReader + 256; })},
        {"writer over another endpoint's reader",
         with([&](sMotionRingSet& r) { r.writer = controlReader; })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture->VGLRingBufferSet(c.rings), -1) << c.what;
        // Still without rings: a rate request finds no writer, and the good rings are taken.
        EXPECT_EQ(capture->SetMotionDataRate(100), -1) << c.what;
    }
    // Taken after all the refusals, which shows that a refused set leaves no ring and no claimed
    // memory behind on the endpoint.
    ASSERT_EQ(capture->VGLRingBufferSet(good), 0);
    // A tear-down gives the places back: the same rings are taken again, here with the last of
    // the coprocessor's raise words as the doorbell.
    capture->VGLRingBufferReset();
    // The reset gave up both endpoints, so the control rings can be set again below as well.
    sMotionRingSet rung = good;
    rung.notifyRegister = 0x0800'090C;
    rung.notifyValue = 1u << 7;
    EXPECT_EQ(capture->VGLRingBufferSet(rung), 0);
    EXPECT_EQ(capture->VGLRingBufferSet(control.Rings(1)), 0);
    capture->VGLRingBufferReset();
}

TEST_F(MotionCaptureTest, I2CReadReplyIsBoundedAndMatched) {
    Peer control(7);
    ASSERT_EQ(capture->VGLRingBufferSet(control.Rings(1)), 0);
    uint8_t data[4] = {};
    // No one answers, so this ends with the time-out. What matters is the request it leaves in the
    // ring, and that its sequence number is now over.
    EXPECT_EQ(capture->SendI2CReadMsgToVGL(0xFFFF, 0, 0x33, 0x12, 2, data), -1);
    auto sent = control.Received();
    ASSERT_EQ(sent.size(), 1u);
    // Only the used part of the message is sent, less than the whole struct, so the copy below is
    // limited to 53 bytes and the rest stays zero.
    ASSERT_EQ(sent[0].size(), 53u);
    sVglI2CMsg m{};
    std::memcpy(&m, sent[0].data(), 53);
    EXPECT_EQ(m.bus, 0x303u);
    EXPECT_EQ(m.device, 0x33);
    EXPECT_EQ(m.reg, 0x12);
    EXPECT_EQ(m.count, 2);
    // A reply claiming more payload than it carries is cut to what the message holds.
    struct [[gnu::packed]] {
        uint32_t status;
        uint8_t bytes[2];
    } reply{0, {0xAB, 0xCD}};
    Bytes late = Adapter(kVglI2CReadReply, m.header.sequence, &reply, sizeof reply);
    // The message carries 6 bytes of payload, 4 of status and 2 of data, but its header now claims
    // 200.
    reinterpret_cast<sVglAdapterHeader*>(late.data())->payloadLength = 200;
    control.Send(late);
    Ring();  // answers nothing: that request is over
    // A reply that came too late, even one with a false length, is not counted as a packet error.
    EXPECT_EQ(capture->Stats().packetErrStat, 0u);
    capture->VGLRingBufferReset();
}

TEST_F(MotionCaptureTest, TheInfraredFlowsFollowTheRadarsDetectionMode) {
    Peer kestrel(7);
    ASSERT_EQ(capture->VGLRingBufferSet(kestrel.Rings(2)), 0);
    // No state has come from the radar yet, which counts as nobody present.
    EXPECT_FALSE(capture->PresenceDetected());
    // The subscription's reply carries the radar's state: detection mode 3, someone present.
    struct [[gnu::packed]] {
        uint32_t status;
        sTambourState state;
    } reply{};
    reply.state.timestamp = 100;
    reply.state.messageType = 1;
    reply.state.detectionMode = 3;
    // A flow starts: command 2 goes out; its reply, with the state, answers it.
    struct KestrelResponder final : CIOObject {
        KestrelResponder(Peer& p, Doorbells& d, const void* payload, size_t bytes)
            : CIOObject("KestrelResponder", nullptr, 70, 0, 0, 0), peer(p), doorbells(d) {
            // The body is filled before the command goes out, because the task sends it from
            // there. It holds 64 bytes, so a payload must not be longer.
            std::memcpy(body, payload, bytes);
            length = bytes;
            Spawn(4096, 0, nullptr);
            Setup();
            sCIOObjectCmd frame{};
            frame.header = NextHeader(0);
            Cmd(&frame, 0);
        }
        ~KestrelResponder() override { CIOObject::TearDown(); }
        unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
            // One tick lets the test's task get from this constructor to its request. The wait
            // must stay short, since a projector command gives up after kKestrelTicks, 5 ticks.
            kfx::os::TaskDelay(1);
            for (const Bytes& request : peer.Received()) {
                const sVglAdapterHeader h = HeaderOf(request);
                codes.push_back(h.code);
                // A projector command's reply has the command's code plus 128.
                peer.Send(Adapter(static_cast<uint16_t>(h.code + 128), h.sequence, body, length));
            }
            doorbells.Ring();
            return 0;
        }
        Peer& peer;
        Doorbells& doorbells;
        uint8_t body[64] = {};
        size_t length = 0;
        std::vector<uint16_t> codes;
    };
    {
        KestrelResponder responder(kestrel, *doorbells, &reply, sizeof reply);
        EXPECT_EQ(capture->FlowStarted(), 0);
        ASSERT_EQ(responder.codes.size(), 1u);
        EXPECT_EQ(responder.codes[0], kVglKestrelCommand + kKestrelSubscribeDetection);
    }
    EXPECT_TRUE(capture->DetectionSubscribed());
    EXPECT_TRUE(capture->PresenceDetected());
    // A state update that says nobody is there.
    sTambourState later = reply.state;
    // Newer than the state that came with the reply, at 100, so this update replaces it.
    later.timestamp = 200;
    later.detectionMode = 1;
    kestrel.Send(Adapter(kVglTambourState, 5, &later, sizeof later, kVglNotification));
    Ring();
    EXPECT_FALSE(capture->PresenceDetected());
    {
        const uint32_t ok = 0;
        // Only a status this time, without a state behind it; the unsubscription takes the 4-byte
        // reply as success.
        KestrelResponder responder(kestrel, *doorbells, &ok, sizeof ok);
        EXPECT_EQ(capture->FlowStopped(), 0);
    }
    EXPECT_FALSE(capture->DetectionSubscribed());
    capture->VGLRingBufferReset();
}

}  // namespace

namespace {

// The coprocessor's I2C service on the control endpoint with the projector module's monitor on its
// open bus: each request is answered from the chip model, a failed access with a non-zero status.
class MonitorService final : public CIOObject {
public:
    // Work starts in the constructor and goes on for many requests, since the monitor's driver
    // makes several in a row and each one blocks the test's task.
    MonitorService(Peer& peer, Doorbells& doorbells, sim::camera::WombatChip& chip)
        : CIOObject("MonitorService", nullptr, 70, 0, 0, 0),
          m_peer(peer),
          m_doorbells(doorbells),
          m_chip(chip) {
        Spawn(4096, 0, nullptr);
        Setup();
        sCIOObjectCmd frame{};
        frame.header = NextHeader(0);
        Cmd(&frame, 0);
    }
    ~MonitorService() override {
        // The flag goes up first, and five ticks are more than the one tick a round sleeps, so the
        // loop has returned before the task is torn down and the members go.
        m_stop = true;
        kfx::os::TaskDelay(5);
        CIOObject::TearDown();
    }
    // Every request in the order it came, so the test can check that the driver used no other bus,
    // flags or device.
    std::vector<sVglI2CMsg> requests;

protected:
    unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
        // Looks once per tick, because an I2C read waits only kI2CReadTicks, 5 ticks, for its
        // reply. The limit of 2000 rounds ends the task even when nobody sets the flag.
        for (int round = 0; round < 2000 && !m_stop; round++) {
            kfx::os::TaskDelay(1);
            bool answered = false;
            for (const Bytes& m : m_peer.Received()) {
                sVglI2CMsg r{};
                std::memcpy(&r, m.data(), std::min(m.size(), sizeof r));
                requests.push_back(r);
                struct [[gnu::packed]] {
                    uint32_t status;
                    uint8_t bytes[kVglI2CMaxData];
                } reply{};
                size_t length = sizeof reply.status;
                const bool ours = r.bus == 0 && r.flags == 0 && r.device == 0x33;
                if (r.header.code == kVglI2CRead) {
                    // The count is tested before the chip is read, since the chip writes that many
                    // bytes into the fixed reply buffer.
                    const bool ok =
                        ours && r.count <= kVglI2CMaxData &&
                        m_chip.Read(static_cast<uint8_t>(r.reg), {reply.bytes, r.count});
                    reply.status = ok ? 0 : 0xE00002C0;
                    // A good 2-byte read sends 6 bytes, 4 of status and 2 of data; a failed one
                    // sends the status alone.
                    length += ok ? r.count : 0;
                    m_peer.Send(Adapter(kVglI2CReadReply, r.header.sequence, &reply, length));
                } else {
                    const bool ok = ours && m_chip.Write(static_cast<uint8_t>(r.reg), r.data[0]);
                    reply.status = ok ? 0 : 0xE00002C0;
                    m_peer.Send(Adapter(kVglI2CWriteReply, r.header.sequence, &reply, length));
                }
                answered = true;
            }
            // One doorbell serves all the replies of a round, and it comes after they are in the
            // ring; an idle round rings none.
            if (answered)
                m_doorbells.Ring();
        }
        return 0;
    }

private:
    Peer& m_peer;
    Doorbells& m_doorbells;
    sim::camera::WombatChip& m_chip;
    // Set by the test's task and read by this one; volatile makes each round read it again.
    volatile bool m_stop = false;
};

// A plain function, because the chip model takes its clock by address. It counts the same ticks as
// the tasks, so conversions finish as the driver waits.
uint64_t NowMs() {
    return kfx::os::Ticks();
}

// The projector module's monitor is reached only through the coprocessor's I2C requests on the
// control endpoint, bus 0, device 0x33: without the endpoint's rings there is no monitor link; with
// them the monitor's driver finds the chip, reads its temperature, and a chip that stops answering
// gives no temperature at all.
TEST_F(MotionCaptureTest, TheProjectorsMonitorIsReachedThroughTheControlEndpoint) {
    EXPECT_EQ(capture->ProjectorMonitor(), nullptr);
    Peer control(7);
    ASSERT_EQ(capture->VGLRingBufferSet(control.Rings(1)), 0);
    ProjectorMonitorLink* link = capture->ProjectorMonitor();
    ASSERT_NE(link, nullptr);
    sim::camera::WombatChip chip(&NowMs);
    chip.SetDegrees(64.0);
    {
        MonitorService service(control, *doorbells, chip);
        // The probe already sends requests through the link, so the service must be running by
        // now. The result is null when no chip answers; otherwise the pointer owns it, and it is
        // destroyed before the service declared above it.
        std::unique_ptr<CWombat> monitor(CWombat::IsAttached(link, "YG", nullptr));
        ASSERT_NE(monitor, nullptr);
        EXPECT_TRUE(monitor->Present());
        // The probe started a conversion; a waited reading starts and finishes another.
        EXPECT_EQ(chip.conversions(), 1u);
        const int degrees = monitor->GetTemperature(false);
        EXPECT_NEAR(degrees, 64, 3);
        EXPECT_GE(degrees, 60);
        EXPECT_EQ(chip.conversions(), 2u);
        ASSERT_FALSE(service.requests.empty());
        for (const sVglI2CMsg& r : service.requests) {
            EXPECT_EQ(uint32_t{r.bus}, 0u);
            EXPECT_EQ(r.flags, 0);
            EXPECT_EQ(r.device, 0x33);
        }
        chip.SetNack(true);
        // A good reading of about 64 degrees was taken just before, yet neither form of the call
        // gives it back: a failed access is reported instead of an old temperature.
        EXPECT_EQ(monitor->GetTemperature(true), CWombat::kNoTemperature);
        EXPECT_EQ(monitor->GetTemperature(false), CWombat::kNoTemperature);
        EXPECT_EQ(monitor->Status(), -1);
        // The chip answers again and the same driver object reads its status, so the failures
        // above left nothing behind that blocks it.
        chip.SetNack(false);
        chip.SetStatus(0x05);
        EXPECT_EQ(monitor->Status(), 0x05);
    }
    capture->VGLRingBufferReset();
    // The link goes with the control rings, so a driver must not keep the pointer beyond a reset.
    EXPECT_EQ(capture->ProjectorMonitor(), nullptr);
}

}  // namespace
