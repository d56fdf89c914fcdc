// Lumen streams its rear wide camera to the host while, at times that a seed picks, the ISP's
// jobs finish late, an I2C transfer ends without its interrupt, the sensor or the focus actuator
// stops answering on its bus, the wide camera's data source takes no go, and the host withholds
// the buffers that came back or stops taking Lumen's buffer messages.
// Once the faults are over the frames must come again, in the order of their numbers, and the
// stop must give every buffer back. A run of its own loses the ISP's done interrupts for longer
// than a job may take. Another sets the face network up on the neural accelerator while the
// stream runs, and the accelerator stops answering or refuses its calls at times: the stream goes
// on, the face network is set up once it answers again, and every shared block comes back. The
// front infrared camera streams on channel 3 through the same kinds of fault, its sensor going
// silent on bridged bus 7; lit by the projector, its depth engine loses a job's done interrupt or
// stops taking jobs. The always-on coprocessor's motion ring to the camera falls silent, loses its
// doorbell and carries bad packets while the wide camera streams.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/lens/motion/vgl_messages.h"
#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/lumen/lumen_stack_margin.h"
#include "tests/lumen/faces/accelerator_peer.h"
#include "tests/lumen/frame_stream.h"
#include "tests/lumen/front_depth_stream.h"
#include "tests/lumen/lit_depth_stream.h"
#include "tests/lumen/motion/motion_peer.h"

namespace lumen_tests {
namespace {

using sim::Milliseconds;

class LumenFaults : public StackChecked<FrameStream> {
protected:
    void Serve() override {
        FrameStream::Serve();
        JobsHeldNote();
        if (peer)
            peer->Poll();
    }
    void ServiceFrames() {
        frames->Service();
        JobsHeldNote();
    }
    // Each finished ISP job whose completion waits keeps its frame under way, and the frame's
    // metadata block with it: each client notes the jobs held while its frames are out.
    void JobsHeldNote() {
        if (frames)
            frames->NoteJobsHeld(isp->held());
        for (sim::host::LumenFrames* other : heldNotedBy)
            other->NoteJobsHeld(isp->held());
    }

    static constexpr size_t kStreamBuffers = 6;
    // The rear wide camera streams to the host, five frames in.
    void StartStream() {
        StartFrames();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(kStreamBuffers);
        camera->scene().lux = 1.5e7;
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(5, sensor().FramePeriod() * 20));
    }

    // Once the faults are over: the frames come again, and the stop gives every buffer back.
    // A stream started again from frame index `anew` on numbers its frames anew.
    void ExpectRecoveryAndStop(const std::vector<size_t>& anew = {}) {
        const uint64_t before = frames->received();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                return frames->received() >= before + 10;
            },
            sensor().FramePeriod() * 60))
            << "no frames after the faults";
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ExpectFramesWhole(frames->frames(), anew, kFramesUnderWay + moreUnderWay);
        EXPECT_EQ(frames->strays(), 0u);
        EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
        ExpectStacksWithin();
    }

    // Every frame that came back carries its picture and its metadata, and the frames' numbers
    // go up, starting anew only at the frame indices in `anew` (a stream started again). A live
    // frame whose block pool is empty goes without (it does not wait for a block): that happens
    // where the host kept the blocks that came back, took no buffer messages (the blocks it
    // would give back wait in them) or was handed the blocks back, and then only when the host
    // counted no more blocks with the firmware than the frames it has under way (`underWay`, and
    // the ISP jobs held meanwhile), at some point after the frame's picture buffer went to it. A
    // frame that lacks its block with the pool full for all the host could tell lost it to
    // something else.
    static void ExpectFramesWhole(const std::deque<sim::host::LumenFrames::Frame>& got,
                                  const std::vector<size_t>& anew, size_t underWay) {
        std::optional<uint32_t> last;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(got[i].hasPicture) << "frame " << i;
            EXPECT_TRUE(got[i].hasMetadata ||
                        got[i].fewestBlocksWithFirmware <= underWay + got[i].jobsHeldMost)
                << "frame " << i << ": the host counted at least "
                << got[i].fewestBlocksWithFirmware << " blocks with the firmware, "
                << got[i].jobsHeldMost << " jobs held";
            if (std::find(anew.begin(), anew.end(), i) != anew.end())
                last.reset();
            if (!got[i].hasMetadata)
                continue;
            if (last)
                EXPECT_GT(got[i].frameNumber, *last) << "frame " << i;
            last = got[i].frameNumber;
        }
    }

    // The faults that the runs pick from.
    sim::faults::Fault HoldIspCompletions() {
        return {"ISP jobs' completions wait", [this] { isp->HoldCompletions(true); },
                [this] {
                    isp->HoldCompletions(false);
                    isp->ReleaseHeld();
                }};
    }
    sim::faults::Fault WithholdBuffers() {
        return {"host withholds the buffers that came back",
                [this] { frames->SetRecycling(false); },
                [this] {
                    frames->SetRecycling(true);
                    frames->GiveBackHeld();
                }};
    }
    // A seed may pick the hold more than once, and two holds may overlap: the host takes no
    // messages while any of them lasts.
    sim::faults::Fault HoldBufferMessages() {
        return {"host stops taking buffer messages",
                [this] {
                    if (messageHolds++ == 0)
                        host->Hold("BUF_T2H", true);
                },
                [this] {
                    if (--messageHolds == 0)
                        host->Hold("BUF_T2H", false);
                }};
    }

    void RunSeed(uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(StartStream());

        sim::faults::FaultRun faults(
            clock(), seed,
            {
                HoldIspCompletions(),
                {"an I2C transfer ends without its interrupt",
                 [&] {
                     for (auto& port : i2c)
                         port.LoseNextInterrupt();
                 }},
                {"sensor stops answering on its bus",
                 [&] { sensor().FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge); },
                 [&] { sensor().FaultSet(sim::camera::ImageSensor::Fault::None); }},
                {"the focus actuator stops answering on its bus",
                 [&] { camera->actuator().Nack(true); }, [&] { camera->actuator().Nack(false); }},
                {"the wide statistics pipe withholds its done interrupts",
                 [&] {
                     camera->statistics().Withhold(sim::host::WideCamera172::kStatisticsPipe, true);
                 },
                 [&] {
                     camera->statistics().Withhold(sim::host::WideCamera172::kStatisticsPipe,
                                                   false);
                 }},
                {"the chart comes to 0.1 m and blurs", [&] { camera->scene().subjectMetres = 0.1; },
                 [&] { camera->scene().subjectMetres = 0; }},
                WithholdBuffers(),
                HoldBufferMessages(),
                {"the wide interface's data source takes no go",
                 [&] {
                     camera->frontEnd().RefuseGo(sim::host::WideCamera172::kWideInterface, true);
                 },
                 [&] {
                     camera->frontEnd().RefuseGo(sim::host::WideCamera172::kWideInterface, false);
                 }},
                {"the wide interface's output DMA withholds one frame's done bit",
                 [&] {
                     camera->frontEnd().WithholdDmaDone(sim::host::WideCamera172::kWideInterface);
                 },
                 [&] {
                     camera->frontEnd().WithholdDmaDone(sim::host::WideCamera172::kWideInterface,
                                                        false);
                 }},
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                return faults.over();
            },
            Milliseconds(100)));

        ExpectRecoveryAndStop();
    }

    // The accelerator's end on the host's rings, announced to the camera.
    void ConnectAccelerator() {
        toCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
        fromCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
        peer = std::make_unique<AcceleratorPeer>(bus(), controller, toCamera, fromCamera);
        blocksBefore = host->allocator().outstanding();
        ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()), 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Rings() const {
        return {{12, static_cast<uint32_t>(toCamera)},
                {16, AcceleratorPeer::kRingBytes},
                {20, static_cast<uint32_t>(fromCamera)},
                {24, AcceleratorPeer::kRingBytes}};
    }

    // The host enables the face network on the streaming channel as the accelerator stops
    // answering, so that the face network's requests meet the stall (or after the faults, when
    // the seed picks none). Its description is asked again once its wait runs out.
    void RunFaceNetworkSeed(uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(StartStream());
        ASSERT_NO_FATAL_FAILURE(ConnectAccelerator());
        constexpr uint32_t kFaceNetwork = 2;
        const std::vector<std::pair<uint32_t, uint32_t>> mask = {{12, kFaceNetwork}};
        bool sent = false;
        const auto enable = [&] {
            if (!sent)
                sent = client->Send(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0, mask) != 0;
        };
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"the accelerator stops answering",
                 [&] {
                     peer->model.Stall(true);
                     enable();
                 },
                 [&] { peer->model.Stall(false); }},
                HoldIspCompletions(),
                WithholdBuffers(),
                HoldBufferMessages(),
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        bool answered = false;
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                peer->Poll();
                if (faults.over())
                    enable();
                answered = answered || (sent && !client->TakeAnswers().empty());
                return answered && faults.over();
            },
            sim::Seconds(3)))
            << "the enable is answered whatever the accelerator does";
        EXPECT_GE(peer->model.counts().stalled, 1u) << "the kept seeds stall the set-up";

        // Once the accelerator answers again, enabling the face network again sets it up.
        ASSERT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0, {{12, kFaceNetwork}}), 0);
        EXPECT_EQ(peer->model.counts().loads, 4u)
            << "the face network's program and the attention network's three, each loaded once";
        ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()), 0);
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                peer->Poll();
                return host->allocator().outstanding() == blocksBefore;
            },
            Milliseconds(100)))
            << "every shared block freed";
        peer.reset();
        ExpectRecoveryAndStop();
    }

    // The ISP's done interrupts are lost for longer than a job may take, while the engine goes on
    // finishing its jobs.
    void RunLostDoneInterrupts(uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(StartStream());
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"the ISP's done interrupts are lost", [&] { isp->LoseDoneInterrupts(true); },
                 [&] { isp->LoseDoneInterrupts(false); }},
            },
            {.count = 1,
             .span = Milliseconds(30),
             .shortest = Milliseconds(250),
             .longest = Milliseconds(700)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                return faults.over();
            },
            Milliseconds(800)));
        // While the jobs waited their frames held metadata blocks, and the frames that came
        // meanwhile were dropped in the back end and handed theirs back unused: a frame captured
        // then goes without, as when the host keeps them. The host gives what it was handed back
        // to the stream again, and the frames after it have their metadata again.
        const uint64_t before = frames->received();
        ASSERT_TRUE(RunUntil(
            [&] {
                frames->GiveBackHeld();
                return frames->received() >= before + 5;
            },
            sensor().FramePeriod() * 40));
        EXPECT_GT(frames->handedBack(), 0u) << "the dropped frames' metadata blocks came back";
        // Every frame the firmware took while its jobs waited may have held its block.
        moreUnderWay = kStreamBuffers;
        ASSERT_NO_FATAL_FAILURE(ExpectRecoveryAndStop());
        const auto& got = frames->frames();
        ASSERT_GE(got.size(), 5u);
        for (size_t i = got.size() - 5; i < got.size(); i++)
            EXPECT_TRUE(got[i].hasMetadata) << "frame " << i;
    }

    std::unique_ptr<AcceleratorPeer> peer;
    uint64_t toCamera = 0, fromCamera = 0;
    size_t blocksBefore = 0;
    int messageHolds = 0;
    // The frames of a running stream that hold their metadata blocks: the one the front end
    // writes and the one the back end still works on; and those a fault adds.
    static constexpr size_t kFramesUnderWay = 2;
    // Clients besides `frames` whose frames the held jobs may keep.
    std::vector<sim::host::LumenFrames*> heldNotedBy;
    size_t moreUnderWay = 0;
};

FAULT_SEED_CASE(LumenFaults, 1)
FAULT_SEED_CASE(LumenFaults, 2)
FAULT_SEED_CASE(LumenFaults, 3)
// A seed whose faults begin with the wide camera's data source refusing its goes.
FAULT_SEED_CASE(LumenFaults, 17)
// A seed whose ISP hold lets six frames' buffer messages meet the host's message hold, so that
// every metadata block waits in them when the next frame asks for one.
FAULT_SEED_CASE(LumenFaults, 666)
// A seed whose first message hold ends before the firmware has sent back all but the blocks of
// its frames under way: no frame may go without its block for it.
FAULT_SEED_CASE(LumenFaults, 12)

TEST_P(LumenFaults, DoneInterruptsLostForAWhile) {
    RunLostDoneInterrupts(1);
}

// Seeds whose stall meets the face network's set-up.
TEST_P(LumenFaults, FaceNetworkSeed2) {
    RunFaceNetworkSeed(2);
}
TEST_P(LumenFaults, FaceNetworkSeed3) {
    RunFaceNetworkSeed(3);
}
TEST_P(LumenFaults, FaceNetworkSeed6) {
    RunFaceNetworkSeed(6);
}

FAULT_SEED_FROM_ENVIRONMENT(LumenFaults);

// While channel 0 streams, the host sends commands out of order at times that a seed picks:
// channel 1 started before it is set up and stopped twice without a start, its pools given
// buffers before they exist, channel 0 started again while it streams, stopped and started again
// before the stop's answer, and asked for its state while it stops; the host meanwhile withholds
// buffers or stops taking buffer messages. Each command gets one answer with its status, each
// buffer given to no pool comes straight back, and the stream goes on.
class HostOrderFaults : public LumenFaults {
protected:
    static constexpr uint16_t kNotNow = 2;
    static constexpr uint16_t kIdle = 1;

    // Sends a command without waiting; its answer is checked once the faults are over. The
    // command ring holds eight commands: while all are unanswered the host keeps the others back,
    // in their order, and sends each as an answer frees an entry.
    void Send(uint16_t id, uint16_t channel, uint16_t expected, uint32_t length = 12,
              const std::vector<std::pair<uint32_t, uint32_t>>& words = {}) {
        waiting_.push_back({id, channel, length, words});
        expected_[id].push_back(expected);
        SendWaiting();
    }
    void SendWaiting() {
        while (!waiting_.empty()) {
            const Command& c = waiting_.front();
            if (client->Send(c.id, c.length, c.channel, c.words) == 0)
                return;
            waiting_.pop_front();
        }
    }
    // Each stop of the streaming channel that is answered ends its stream: the frames after it
    // are numbered anew.
    void Collect() {
        for (const auto& answer : client->TakeAnswers()) {
            got_[answer.id].push_back(answer.status);
            if (answer.id == CISP_CMD_CH_STOP && stream_ &&
                (answer.Word(8) & 0xFFFF) == streamChannel_)
                anew_.push_back(stream_->frames().size());
        }
        SendWaiting();
    }

    // The host's odd orders against channel `streaming`, which streams in its configuration
    // `config`, and channel `other`, which the host never set up (its frames' buffers in `idle`).
    std::vector<sim::faults::Fault> HostOrders(uint16_t streaming, uint32_t config,
                                               uint16_t other) {
        const auto named = [this](size_t i, std::string text) -> std::string_view {
            return names_[i] = std::move(text);
        };
        const std::string s = std::to_string(streaming), o = std::to_string(other);
        return {
            {named(0, "the host starts channel " + o + " before it is set up"),
             [this, other] { Send(CISP_CMD_CH_START, other, kNotNow); }},
            {named(1, "the host stops channel " + o + " twice, never started"),
             [this, other] {
                 Send(CISP_CMD_CH_STOP, other, 0);
                 Send(CISP_CMD_CH_STOP, other, 0);
             }},
            {named(2, "the host gives channel " + o + " buffers before its pools exist"),
             [this] { idle->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 2); }},
            {named(3, "the host starts channel " + s + " again while it streams"),
             [this, streaming] { Send(CISP_CMD_CH_START, streaming, 0); }},
            {named(4, "the host stops channel " + s +
                          " and sets it up and starts it before the stop's answer"),
             [this, streaming, config] {
                 Send(CISP_CMD_CH_STOP, streaming, 0);
                 Send(CISP_CMD_CH_CAMERA_CONFIG_SELECT, streaming, 0, 16, {{12, config}});
                 Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, streaming, 0, 56,
                      sim::host::Nv12OutputWords(kWidth, kHeight));
                 Send(CISP_CMD_CH_START, streaming, 0);
             }},
        };
    }

    void RunSeed(uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(StartStream());
        idle = std::make_unique<sim::host::LumenFrames>(*host, kIdle);
        stream_ = frames.get();
        streamChannel_ = 0;
        std::vector<sim::faults::Fault> orders = HostOrders(0, kConfig, kIdle);
        orders.push_back(WithholdBuffers());
        orders.push_back(HoldBufferMessages());
        sim::faults::FaultRun faults(
            clock(), seed, std::move(orders),
            {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                idle->Service();
                Collect();
                return faults.over();
            },
            Milliseconds(100)));
        size_t sent = 0;
        for (const auto& [id, statuses] : expected_)
            sent += statuses.size();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                idle->Service();
                Collect();
                size_t answered = 0;
                for (const auto& [id, statuses] : got_)
                    answered += statuses.size();
                return answered >= sent && idle->HeldByFirmware() == 0;
            },
            sim::Seconds(2)))
            << "every command answered, every buffer for channel 1 back";
        // A stop of channel 0 handed its buffers back; the host gives them to the stream again.
        const uint64_t before = frames->received();
        ASSERT_TRUE(RunUntil(
            [&] {
                frames->GiveBackHeld();
                return frames->received() >= before + 5;
            },
            sensor().FramePeriod() * 40));
        for (auto& [id, statuses] : expected_) {
            std::sort(statuses.begin(), statuses.end());
            std::sort(got_[id].begin(), got_[id].end());
            EXPECT_EQ(got_[id], statuses) << "answers to command " << std::hex << id;
        }
        EXPECT_EQ(idle->strays(), 0u);
        ExpectRecoveryAndStop(anew_);
    }

    struct Command {
        uint16_t id;
        uint16_t channel;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    std::unique_ptr<sim::host::LumenFrames> idle;
    sim::host::LumenFrames* stream_ = nullptr;  // the streaming channel's frames
    uint16_t streamChannel_ = 0;
    std::vector<size_t> anew_;  // where its stops ended a stream, in frame indices
    std::deque<Command> waiting_;
    std::map<uint16_t, std::vector<uint16_t>> expected_, got_;
    std::array<std::string, 5> names_;  // the host orders' names, which the run's faults view
};

FAULT_SEED_CASE(HostOrderFaults, 1)
FAULT_SEED_CASE(HostOrderFaults, 2)
FAULT_SEED_CASE(HostOrderFaults, 3)
// Seeds whose commands come faster than the stops answer them, so that the command ring fills.
FAULT_SEED_CASE(HostOrderFaults, 113)
FAULT_SEED_CASE(HostOrderFaults, 125)

FAULT_SEED_FROM_ENVIRONMENT(HostOrderFaults);

// The same odd orders on the front cameras' wrapper: channel 2, the colour camera, streams while
// the host starts it again, stops it and sets it up and starts it before the stop's answer, and
// starts, stops and gives buffers to channel 3 before it is set up; the host meanwhile withholds
// channel 2's buffers or stops taking buffer messages. Each command gets one answer, channel 3's
// buffers come straight back, and channel 2 streams on and stops with every buffer back.
class FrontHostOrderFaults : public HostOrderFaults {
protected:
    static constexpr uint16_t kFront = 2;
    static constexpr uint16_t kInfrared = 3;
    // The IMX514's binned 2016 x 1136 configuration.
    static constexpr uint32_t kFrontConfig = 3;

    void RunSeed(uint64_t seed) {
        StartFrames();
        front = std::make_unique<sim::host::LumenFrames>(*host, kFront);
        heldNotedBy.push_back(front.get());
        front->SetKeepMetadata(true);
        stream_ = front.get();
        streamChannel_ = kFront;
        idle = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        sim::camera::ImageSensor& colour = camera->front();
        const auto streamFor = [&](size_t wanted, sim::Time within) {
            const uint64_t before = front->received();
            return RunUntil(
                [&] {
                    front->Service();
                    front->GiveBackHeld();
                    return front->received() >= before + wanted;
                },
                within);
        };
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kFront)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kFront, {{12, kFrontConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kFront,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        front->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 6);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kFront), 0);
        ASSERT_TRUE(streamFor(5, colour.FramePeriod() * 40));

        std::vector<sim::faults::Fault> orders = HostOrders(kFront, kFrontConfig, kInfrared);
        orders.push_back({"host withholds channel 2's buffers that came back",
                          [&] { front->SetRecycling(false); },
                          [&] {
                              front->SetRecycling(true);
                              front->GiveBackHeld();
                          }});
        orders.push_back(HoldBufferMessages());
        sim::faults::FaultRun faults(
            clock(), seed, std::move(orders),
            {.count = 4, .span = Milliseconds(60), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        const auto serve = [&] {
            front->Service();
            idle->Service();
            Collect();
        };
        ASSERT_TRUE(RunUntil(
            [&] {
                serve();
                return faults.over();
            },
            Milliseconds(100)));
        size_t sent = 0;
        for (const auto& [id, statuses] : expected_)
            sent += statuses.size();
        ASSERT_TRUE(RunUntil(
            [&] {
                serve();
                size_t answered = 0;
                for (const auto& [id, statuses] : got_)
                    answered += statuses.size();
                return answered >= sent && idle->HeldByFirmware() == 0;
            },
            sim::Seconds(3)))
            << "every command answered, every buffer for channel 3 back";
        // A stop of channel 2 handed its buffers back; the host gives them to the stream again.
        ASSERT_TRUE(streamFor(10, colour.FramePeriod() * 60)) << "no frames after the faults";
        for (auto& [id, statuses] : expected_) {
            std::sort(statuses.begin(), statuses.end());
            std::sort(got_[id].begin(), got_[id].end());
            EXPECT_EQ(got_[id], statuses) << "answers to command " << std::hex << id;
        }
        EXPECT_EQ(idle->strays(), 0u);

        front->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
        EXPECT_FALSE(colour.Streaming());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kFront)}}), 0);
        ExpectFramesWhole(front->frames(), anew_, kFramesUnderWay);
        EXPECT_EQ(front->strays(), 0u);
        EXPECT_EQ(front->HeldByFirmware(), 0u) << "the stop gives every buffer back";
        ExpectStacksWithin();
    }

    std::unique_ptr<sim::host::LumenFrames> front;
};

// A start while channel 2 streams, then its stop, set-up and start before the stop's answer, with
// channel 3 stopped twice and given buffers.
FAULT_SEED_CASE(FrontHostOrderFaults, 6)
// Channel 3 started before it is set up and given buffers, then channel 2's stop, set-up and
// start before the stop's answer, and the host stops taking buffer messages.
FAULT_SEED_CASE(FrontHostOrderFaults, 8)

FAULT_SEED_FROM_ENVIRONMENT(FrontHostOrderFaults);

// Channel 3, the front infrared camera behind the front cameras' wrapper.
class InfraredFaults : public LumenFaults {
protected:
    static constexpr uint16_t kInfrared = 3;
    // The VD56G0's full 1104 x 1312 configuration.
    static constexpr uint32_t kInfraredConfig = 0;

    void Serve() override {
        LumenFaults::Serve();
        if (infraredFrames)
            infraredFrames->Service();
    }
    sim::camera::ImageSensor& Infrared() { return camera->infrared(); }
    bool InfraredFor(size_t wanted, sim::Time within) {
        const uint64_t before = infraredFrames->received();
        return RunUntil(
            [&] {
                infraredFrames->Service();
                return infraredFrames->received() >= before + wanted;
            },
            within);
    }

    void RunSeed(uint64_t seed) {
        StartFrames();
        infraredFrames = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        heldNotedBy.push_back(infraredFrames.get());
        infraredFrames->SetKeepMetadata(true);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 6);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
        ASSERT_TRUE(InfraredFor(5, Infrared().FramePeriod() * 20));

        sim::faults::FaultRun faults(
            clock(), seed,
            {
                HoldIspCompletions(),
                {"the infrared sensor stops answering on bridged bus 7",
                 [&] { Infrared().FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge); },
                 [&] { Infrared().FaultSet(sim::camera::ImageSensor::Fault::None); }},
                {"an I2C transfer ends without its interrupt",
                 [&] {
                     for (auto& port : i2c)
                         port.LoseNextInterrupt();
                 }},
                {"the infrared statistics pipe withholds its done interrupts",
                 [&] {
                     camera->statistics().Withhold(sim::host::WideCamera172::kStatisticsPipe, true);
                 },
                 [&] {
                     camera->statistics().Withhold(sim::host::WideCamera172::kStatisticsPipe,
                                                   false);
                 }},
                {"host withholds the buffers that came back",
                 [&] { infraredFrames->SetRecycling(false); },
                 [&] {
                     infraredFrames->SetRecycling(true);
                     infraredFrames->GiveBackHeld();
                 }},
                HoldBufferMessages(),
            },
            {.count = 3, .span = Milliseconds(80), .longest = Milliseconds(30)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                infraredFrames->Service();
                return faults.over();
            },
            Milliseconds(200)));

        ASSERT_TRUE(InfraredFor(10, Infrared().FramePeriod() * 60)) << "no frames after the faults";
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
        ExpectFramesWhole(infraredFrames->frames(), {}, kFramesUnderWay);
        EXPECT_EQ(infraredFrames->strays(), 0u);
        EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
        ExpectStacksWithin();
    }

    std::unique_ptr<sim::host::LumenFrames> infraredFrames;
};

// Seeds whose faults include the infrared sensor's silence on its bus.
FAULT_SEED_CASE(InfraredFaults, 13)
// The statistics pipe withholds its done interrupts twice, the sensor falls silent between.
FAULT_SEED_CASE(InfraredFaults, 12)
FAULT_SEED_CASE(InfraredFaults, 19)
FAULT_SEED_CASE(InfraredFaults, 20)

FAULT_SEED_FROM_ENVIRONMENT(InfraredFaults);

// While channel 0 streams, the always-on coprocessor writes a motion sample into the camera's
// motion ring every 2 ms and rings its doorbell, and at times that a seed picks it falls silent,
// its doorbell is lost, its packets arrive with a bad CRC or cut short, the ISP's jobs finish
// late and the host withholds buffers. Once the faults are over every item written into the ring
// has been read (none is left behind a lost doorbell), bad ones counted as packet errors, and the
// stream recovers and gives every buffer back.
class MotionLinkFaults : public LumenFaults {
protected:
    static constexpr unsigned kDoorbellLine = 103;

    std::vector<uint8_t> Sample(uint8_t sequence) {
        sVglNimbusPacket p{};
        p.code = kVglMotionSample;
        p.sequence = sequence;
        p.sample.length = sizeof(sVglMotionSample);
        const float attitude[4] = {0.01f * static_cast<float>(sequence % 8), 0, 0, 1};
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + offsetof(sVglNimbusPacket, sample) +
                        offsetof(sVglMotionSample, attitude),
                    attitude, sizeof attitude);
        p.crc = VglCrc16({reinterpret_cast<const uint8_t*>(&p), offsetof(sVglNimbusPacket, crc)});
        std::vector<uint8_t> m(sizeof p);
        std::memcpy(m.data(), &p, sizeof p);
        return m;
    }

    enum class Damage { kNone, kCrc, kCut };
    // One sample into the ring, and the doorbell unless it is lost; the line falls again 200 µs
    // later.
    void Feed() {
        if (clock().now() >= lineFalls)
            controller.SetLine(kDoorbellLine, false);
        if (silent || clock().now() < nextSample)
            return;
        nextSample = clock().now() + Milliseconds(2);
        std::vector<uint8_t> m = Sample(sequence);
        if (damage == Damage::kCrc) {
            m[30] ^= 0x40;
        } else if (damage == Damage::kCut) {
            m.resize(40);
            const uint16_t crc = VglCrc16({m.data(), 38});
            m[38] = static_cast<uint8_t>(crc);
            m[39] = static_cast<uint8_t>(crc >> 8);
        }
        if (!motion->Send(m)) {
            ++refused;
            return;
        }
        ++sequence;
        ++written;
        bad += damage != Damage::kNone;
        if (!doorbellLost) {
            controller.SetLine(kDoorbellLine, true);
            lineFalls = clock().now() + sim::Microseconds(200);
        }
    }

    // The camera's own count of a motion statistic, from its run-mode report.
    long Statistic(const std::string& text, const char* name) {
        const size_t at = text.rfind(name);
        if (at == std::string::npos)
            return -1;
        return std::strtol(text.c_str() + at + std::strlen(name), nullptr, 10);
    }

    void RunSeed(uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(StartStream());
        const uint64_t toCamera = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        const uint64_t fromCamera = host->Allocate(MotionPeer::kRingBytes, 0x1000);
        motion = std::make_unique<MotionPeer>(bus(), toCamera, fromCamera, kVglNimbusRingVersion);
        ASSERT_EQ(Ask(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, 44, std::nullopt,
                      {{8, 0},
                       {20, static_cast<uint32_t>(toCamera)},
                       {24, MotionPeer::kRingBytes},
                       {28, static_cast<uint32_t>(fromCamera)},
                       {32, MotionPeer::kRingBytes},
                       {36, 0},
                       {40, 0}}),
                  0);

        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"the coprocessor falls silent", [&] { silent = true; }, [&] { silent = false; }},
                {"the coprocessor's doorbell is lost", [&] { doorbellLost = true; },
                 [&] { doorbellLost = false; }},
                {"the coprocessor's packets arrive with a bad CRC", [&] { damage = Damage::kCrc; },
                 [&] { damage = Damage::kNone; }},
                {"the coprocessor's packets arrive cut short", [&] { damage = Damage::kCut; },
                 [&] { damage = Damage::kNone; }},
                HoldIspCompletions(),
                WithholdBuffers(),
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                Feed();
                return faults.over();
            },
            Milliseconds(100)));
        // A few good samples after the faults, each with its doorbell: they read whatever a
        // lost doorbell left in the ring.
        const uint64_t goal = written + 5;
        ASSERT_TRUE(RunUntil(
            [&] {
                ServiceFrames();
                Feed();
                return written >= goal;
            },
            Milliseconds(40)))
            << written << " of " << goal << " written, " << refused << " refused";
        ASSERT_TRUE(RunFor(sim::Microseconds(200)));
        controller.SetLine(kDoorbellLine, false);

        const size_t from = host->TerminalText().size();
        ASSERT_EQ(Ask(CISP_CMD_FW_RUN_MODE, 12, std::nullopt, {{8, 1}}), 0);
        ASSERT_TRUE(RunFor(Milliseconds(5)));
        const std::string report = host->TerminalText().substr(from);
        EXPECT_EQ(Statistic(report, "receivedFrames is "), static_cast<long>(written)) << report;
        // Each bad packet is dropped as a packet error (which the samples that came late count
        // too).
        if (bad)
            EXPECT_GE(Statistic(report, "packetErrStat is "), 1) << report;
        // Nothing is left in the ring.
        const size_t reader = report.rfind("IOPRingBufferReader child of FlowMotionCaptureVGL");
        ASSERT_NE(reader, std::string::npos) << report;
        const size_t ring = report.find("Read rdptr is ", reader);
        ASSERT_NE(ring, std::string::npos) << report;
        unsigned rd = 0, wr = 1;
        ASSERT_EQ(std::sscanf(report.c_str() + ring, "Read rdptr is %x and wrptr is %x", &rd, &wr),
                  2);
        EXPECT_EQ(rd, wr) << report;

        ExpectRecoveryAndStop();
    }

    std::unique_ptr<MotionPeer> motion;
    bool silent = false, doorbellLost = false;
    Damage damage = Damage::kNone;
    uint8_t sequence = 0;
    uint64_t written = 0, bad = 0, refused = 0;
    sim::Time nextSample = 0, lineFalls = 0;
};

FAULT_SEED_CASE(MotionLinkFaults, 1)
FAULT_SEED_CASE(MotionLinkFaults, 2)
FAULT_SEED_CASE(MotionLinkFaults, 3)

FAULT_SEED_FROM_ENVIRONMENT(MotionLinkFaults);

// The depth engine's faults over a stream of depth jobs: at a seeded time the engine loses the done
// interrupt of a job or takes no job for a while. That job never ends for the depth processing,
// which runs no other, and the frames behind it keep the host's buffers; the stop waits the
// power-down's 500 ms for the job and then gives every buffer back.
template <class Stream>
class DepthEngineFaultsOn : public StackChecked<Stream> {
protected:
    // Arms the fault, lets it pass and ten frames more: no job after the one that never ended,
    // and the frames behind it hold the host's buffers.
    void FaultAndHold(uint64_t seed, bool stall) {
        sim::camera::DepthEngine* engine = this->depthEngine.get();
        sim::faults::FaultRun faults(
            this->clock(), seed,
            {stall ? sim::faults::Fault{"the depth engine takes no job",
                                        [=] { engine->setStalled(true); },
                                        [=] { engine->setStalled(false); }}
                   : sim::faults::Fault{"the depth engine's done interrupt is lost",
                                        [=] { engine->setLoseInterrupts(true); },
                                        [=] { engine->setLoseInterrupts(false); }}},
            {.count = 1,
             .span = Milliseconds(30),
             .shortest = Milliseconds(80),
             .longest = Milliseconds(150)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(this->RunUntil(
            [&] {
                this->Serve();
                return faults.over();
            },
            Milliseconds(250)));
        const unsigned jobs = engine->jobs();
        this->RunUntil(
            [&] {
                this->Serve();
                return false;
            },
            this->camera->infrared().FramePeriod() * 10);
        EXPECT_EQ(engine->jobs(), jobs) << "no job after the one that never ended";
        EXPECT_GT(this->infraredFrames->HeldByFirmware(), 0u);
    }
    // Runs `stop` and checks it waited the power-down's 500 ms once.
    template <class Stop>
    void StopWaitsForTheJob(Stop stop) {
        const size_t waits = this->Count("PDEPowerDown, wait completed, total delay 500");
        stop();
        EXPECT_EQ(this->Count("PDEPowerDown, wait completed, total delay 500"), waits + 1);
    }
};

// Channel 3 lit, its dot-pattern frames running depth jobs: the channel's stop takes the engine
// down and gives every buffer back.
class DepthEngineFaults : public DepthEngineFaultsOn<LitDepthStream> {
protected:
    void RunSeed(uint64_t seed, bool stall) {
        camera->emitter().ambient = camera->emitter().degrees = 31.0;
        depthEngine->setPlane({4096, 0, 12345});
        ASSERT_NO_FATAL_FAILURE(StartLit());
        ASSERT_TRUE(InfraredStreamsFor(6)) << infraredFrames->received();
        ASSERT_GT(depthEngine->jobs(), 0u);
        ASSERT_NO_FATAL_FAILURE(FaultAndHold(seed, stall));
        StopWaitsForTheJob([&] { Stop(); });
        EXPECT_EQ(infraredFrames->strays(), 0u);
        EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
        ExpectStacksWithin();
    }
};

TEST_P(DepthEngineFaults, ALostDoneInterruptEndsInThePowerDown) {
    RunSeed(1, false);
}
TEST_P(DepthEngineFaults, AnEngineThatTakesNoJobEndsInThePowerDown) {
    RunSeed(2, true);
}

SCENARIO_ON_BOTH_CORES(DepthEngineFaults);

// The front pair in step, the fault on one of a pair's three jobs: the pair never ends and the
// infrared frame's set stays kept for it. The infrared channel's stop, while the colour camera
// still streams, gives back every buffer of both cameras, the kept frame's too.
class FrontDepthEngineFaults : public DepthEngineFaultsOn<FrontDepthStream> {
protected:
    void RunSeed(uint64_t seed, bool stall) {
        camera->emitter().ambient = camera->emitter().degrees = 31.0;
        depthEngine->setPlane({4096, 3, 12345});
        ASSERT_NO_FATAL_FAILURE(StartPair());
        ASSERT_TRUE(InfraredStreamsFor(8)) << infraredFrames->received();
        ASSERT_GT(depthEngine->jobs(), 3u);
        ASSERT_NO_FATAL_FAILURE(FaultAndHold(seed, stall));
        StopWaitsForTheJob([&] { StopPair(); });
        EXPECT_EQ(infraredFrames->strays() + frontFrames->strays(), 0u);
        EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every infrared buffer back";
        EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "every colour buffer back";
        ExpectStacksWithin();
    }
};

TEST_P(FrontDepthEngineFaults, ALostDoneInterruptOfAPairIsWaitedForAtTheStop) {
    RunSeed(3, false);
}
TEST_P(FrontDepthEngineFaults, AnEngineThatTakesNoJobOfAPairIsWaitedForAtTheStop) {
    RunSeed(4, true);
}

SCENARIO_ON_BOTH_CORES(FrontDepthEngineFaults);

}  // namespace
}  // namespace lumen_tests
