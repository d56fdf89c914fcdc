// The touch controller's link against the controller's model: taps reported and acknowledged,
// commands acknowledged or retried and dropped, malformed messages dropped, and the header and
// timing arithmetic.

#include <gtest/gtest.h>

#include <vector>

#include "tests/sensorhub/touch_fixture.h"

namespace {

using namespace touch_test;

// Joins the link to the controller's model and records what the callbacks deliver. Members are
// destroyed in reverse order, so the wiring goes before the link, and the link before the port and
// board it was given; a new member has to respect that.
class Link : public ::testing::Test {
protected:
    // Must run before the clock advances, since it creates the model and installs the callbacks. A
    // failed ASSERT here returns from Start alone and does not end the test that called it.
    void Start(const sim::world::TouchScene* scene = nullptr) {
        wiring = std::make_unique<Wiring>(clock, board, port, scene);
        peer = &wiring->peer;
        ASSERT_EQ(link.device().setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
        TouchSerialLink::Callbacks callbacks;
        callbacks.wakeRequest = [this] { ++wakes; };
        callbacks.position = [this](uint16_t x, uint16_t y) { positions.push_back({x, y}); };
        callbacks.stateChange = [this](uint8_t a, uint8_t v) { states.push_back({a, v}); };
        ASSERT_TRUE(link.init(nullptr, callbacks));
    }
    void RunFor(sim::Time t) { clock.AdvanceTo(clock.now() + t); }
    // Keeps the bytes and leaves out the times; the retry test needs the times and reads
    // port.writes itself.
    std::vector<std::vector<uint8_t>> Written() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& w : port.writes)
            out.push_back(w.bytes);
        return out;
    }

    Clock clock;
    Board board{clock};
    Port port{clock};
    TouchSerialLink link{ServiceConfig(), &port, &board};
    std::unique_ptr<Wiring> wiring;
    TouchController* peer = nullptr;
    std::vector<std::pair<uint16_t, uint16_t>> positions;
    std::vector<std::pair<uint8_t, uint8_t>> states;
    int wakes = 0;
};

// The link hands on coordinates as the controller sent them: y = 40000 arrives unchanged, because
// the reflection belongs to the service. The second tap covers both ends of the 16-bit range.
TEST_F(Link, ReportsATapAndAcknowledgesIt) {
    sim::world::TouchScene scene;
    scene.AddTap(sim::Milliseconds(5), 1234, 40000);
    scene.AddTap(sim::Milliseconds(40), 65535, 0);
    Start(&scene);
    RunFor(sim::Milliseconds(80));
    using P = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(positions, (std::vector<P>{{1234, 40000}, {65535, 0}}));
    EXPECT_EQ(peer->reportsSent(), 2u);
    EXPECT_EQ(peer->reportsAcknowledged(), 2u);
    // Auto-send stays off here, so the acknowledges are the only writes: one byte per tap, with a
    // single bit set and therefore of odd parity.
    EXPECT_EQ(Written(), (std::vector<std::vector<uint8_t>>{{0x02}, {0x02}}));
    EXPECT_EQ(peer->violations(), 0u);
    EXPECT_EQ(port.lost, 0u);
    // The receiver is powered from an attention edge to the end of that reception only.
    EXPECT_FALSE(port.receiverOn());
    EXPECT_TRUE(board.armed(kAttentionPin));
}

// Setting a mode only changes the stored message, 0x40 to 0x46; enabling auto-send is what lets it
// out, at a ready signal of the controller.
TEST_F(Link, SendsItsMessageAndStopsWaitingAtTheAcknowledge) {
    Start();
    link.setMode(1);
    EXPECT_TRUE(port.writes.empty()) << "auto-send is off";
    link.setAutoSend(true);
    RunFor(sim::Milliseconds(50));
    EXPECT_EQ(peer->commands(), (std::vector<uint8_t>{0x46}));
    // The 50 ms run spans several 10 ms time-outs, so a single write shows that the acknowledge
    // cancelled the retries.
    EXPECT_EQ(Written().size(), 1u);
    EXPECT_EQ(link.transmitState(), TouchSerialLink::kIdle);
    EXPECT_EQ(peer->violations(), 0u);
}

// No mode or level is set, so enabling auto-send by itself makes the initial message 0x40 due. The
// run is long enough for a further retry to show: three writes are the first attempt and two
// retries.
TEST_F(Link, RetriesTwiceTenMillisecondsApartThenDrops) {
    Start();
    peer->SetFault(TouchController::Fault::kNoAnswer);
    link.setAutoSend(true);
    RunFor(sim::Milliseconds(100));
    ASSERT_EQ(port.writes.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(port.writes[i].bytes, std::vector<uint8_t>{0x40});
        // The retry waits for the next ready signal after the 10 ms time-out.
        const sim::Time gap = port.writes[i].at - port.writes[i - 1].at;
        EXPECT_GE(gap, sim::Milliseconds(10));
        EXPECT_LE(gap, sim::Milliseconds(10) + TouchController::kReadyPeriod);
    }
    EXPECT_EQ(link.transmitState(), TouchSerialLink::kIdle);
    // Giving up also clears the pending mark; otherwise a later ready signal would start the same
    // message again.
    EXPECT_FALSE(link.pending());
}

TEST_F(Link, DropsAGarbledReportUnacknowledged) {
    sim::world::TouchScene scene;
    scene.AddTap(sim::Milliseconds(5), 100, 200);
    scene.AddTap(sim::Milliseconds(40), 300, 400);
    Start(&scene);
    // Set before the tap at 5 ms, the fault spoils that report only. The tap at 40 ms gets
    // through, which shows that the link recovers after dropping a message.
    peer->SetFault(TouchController::Fault::kGarbledReport);
    RunFor(sim::Milliseconds(80));
    using P = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(positions, (std::vector<P>{{300, 400}}));
    EXPECT_EQ(peer->reportsAcknowledged(), 1u);
    EXPECT_EQ(Written().size(), 1u);
}

// The test plays the controller itself, through parse and the ready pin, with no model attached.
// In the one-byte answers bit 1 is the acknowledge, bit 2 the wake request and bit 3 the state:
// 0x0E carries all three and has odd parity, while 0x06 has two bits set and is dropped.
TEST_F(Link, ParsesTheControllersMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool awaiting;  // The link's message waits for its acknowledge.
        int wakes;
        std::vector<std::pair<uint8_t, uint8_t>> states;
        bool heard;
        bool ackOwed;
        // Looked at only when awaiting is set; without a message under way there is nothing to
        // end.
        bool ackEnds;
    };
    const Case cases[] = {
        {"acknowledge with wake and state 1", {0x0E}, true, 1, {}, true, false, true},
        {"wake bit without acknowledge", {0x04}, true, 0, {{0, 0}}, true, false, false},
        {"even parity", {0x06}, true, 0, {}, false, false, false},
        {"class 01", {0x40}, false, 0, {}, true, false, false},
        {"class 11",
         {0xC1, 1, 2, 3, 4, static_cast<uint8_t>(-(0xC1 + 10))},
         false,
         0,
         {},
         true,
         false,
         false},
        {"class 10, bad checksum", {0x83, 1, 2, 3, 4, 0}, false, 0, {}, false, false, false},
        {"class 10, even-parity header",
         {0x82, 1, 2, 3, 4, static_cast<uint8_t>(-(0x82 + 10))},
         false,
         0,
         {},
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These locals hide the fixture's members, so each case gets a new link and no state
        // carries over from the case before.
        Clock clock;
        Board board(clock);
        Port port(clock);
        TouchSerialLink link(ServiceConfig(), &port, &board);
        ASSERT_EQ(link.device().setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
        int wakes = 0;
        std::vector<std::pair<uint8_t, uint8_t>> states;
        TouchSerialLink::Callbacks callbacks;
        callbacks.wakeRequest = [&] { ++wakes; };
        callbacks.stateChange = [&](uint8_t a, uint8_t v) { states.push_back({a, v}); };
        ASSERT_TRUE(link.init(nullptr, callbacks));
        if (c.awaiting) {
            link.setAutoSend(true);
            // The rising edge of ready sends the link's message, which puts it in the state that
            // an acknowledge can end.
            board.drive(kReadyPin, true);
            ASSERT_EQ(link.transmitState(), TouchSerialLink::kAwaitingAck);
        }
        link.parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(wakes, c.wakes);
        // The configured last state bit is 1: 0x0E keeps it, 0x04 changes it.
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(link.heard(), c.heard);
        if (c.awaiting)
            EXPECT_EQ(link.transmitState() == TouchSerialLink::kIdle, c.ackEnds);
        // One millisecond outlasts the 760 us a one-byte write occupies the port, yet falls short
        // of the 10 ms time-out. An owed acknowledge could therefore go out at the next edge, but
        // a retry could not.
        clock.AdvanceTo(sim::Milliseconds(1));
        board.drive(kReadyPin, false);
        board.drive(kReadyPin, true);
        // The one write allowed is the link's own message from before the parse.
        const size_t acks = c.awaiting ? 1 : 0;
        EXPECT_EQ(port.writes.size(), acks) << "nothing is acknowledged";
    }
}

// Bit 0 is adjusted to keep the number of set bits odd: mode 0 turns 0x40 into 0x44, which has
// two, so the result is 0x45; mode 1 gives 0x46, which has three already. A mode of 7 is treated
// as 0.
TEST(TouchHeader, ModeAndLevelKeepTheOtherBitsAndTheParity) {
    EXPECT_EQ(touch::WithMode(0x40, 1), 0x46);
    EXPECT_EQ(touch::WithMode(0x40, 0), 0x45);
    EXPECT_EQ(touch::WithMode(0x40, 7), 0x45);
    EXPECT_EQ(touch::WithLevel(0x40, 2), 0x70);
    EXPECT_EQ(touch::WithLevel(0x40, 1), 0x68);
    EXPECT_EQ(touch::WithLevel(touch::WithMode(0x40, 1), 0), 0x67);
    const uint8_t m[6] = {0xC1, 1, 2, 3, 4, 0};
    // The checksum makes the message's bytes sum to zero modulo 256: 0xC1 + 10 = 0xCB, so it is
    // 0x35.
    EXPECT_EQ(static_cast<uint8_t>(touch::Checksum(m) + 0xC1 + 10), 0);
}

// Five more bytes add 1302 us, about 260 us each, so some 500 us of the time does not depend on
// the length.
TEST_F(Link, KeepsThePortBusyForTheWireTimeOfAWrite) {
    EXPECT_EQ(TouchTransmitTimeUs(1, 1, kRate), 760u);
    EXPECT_EQ(TouchTransmitTimeUs(6, 1, kRate), 2062u);
    Start();
    const uint8_t b = 0x41;
    EXPECT_EQ(link.device().transfer(&b, 1), kSNXSuccess);
    RunFor(sim::Microseconds(759));
    EXPECT_EQ(link.device().transfer(&b, 1), TouchSerialDevice::kBusy);
    RunFor(sim::Microseconds(1));
    EXPECT_FALSE(link.device().busy());
    // The port has to be idle first, or the transfer would report busy instead of the short write.
    port.limitWrites(0);
    EXPECT_EQ(link.device().transfer(&b, 1), TouchSerialDevice::kShortWrite);
}

}  // namespace
