// Parking episodes of the audio DSP: started on the step down from 'pwrd', ended by the DSP's
// interrupt, the timeout or the climb back, with the client manager asked to hold the graph.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/drivers/QuollParking.h"
#include "sensorhub/framework/snx.h"

namespace {

using namespace QuollParkingProperties;

class HostWindow final : public DspRegion {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(16 << 20);
    HostWindow() : DspRegion(0, 16 << 20, 0x24B000000) { mMapped = memory.data(); }
    uint32_t& word(uint64_t at) { return *reinterpret_cast<uint32_t*>(memory.data() + at); }
};

// The client manager: records the states it is asked for.
class Client final : public TovraVGLAudioNodeBase {
public:
    std::vector<uint32_t> states;
    explicit Client(TovraVGLAudioPropertyTable& table)
        : TovraVGLAudioNodeBase(platform::FourCC("prkC"), platform::FourCC("clmg"), table, false) {}
    SNXStatus setProperty(uint32_t id, const void* data, uint32_t size) override {
        ClientPowerRequest r;
        EXPECT_EQ(id, 202u);
        EXPECT_EQ(size, sizeof r);
        std::memcpy(&r, data, sizeof r);
        EXPECT_EQ(r.target, platform::FourCC("prkC"));
        states.push_back(r.state);
        return kSNXSuccess;
    }
};

class Parking final : public QuollParkingDevice {
public:
    using QuollParkingDevice::QuollParkingDevice;
    uint64_t clock = 1000;
    bool timerOn = false, interruptOn = false;
    SNXStatus step(uint32_t type) {
        bool pending = false;
        return _performStateChange(type, &pending);
    }
    void interrupt() { handleParkingInt(); }
    void timeout() {
        clock += kTimeOutUs;
        handleParkingTimeout();
    }

protected:
    uint64_t now() override { return clock; }
    SNXStatus _enableTimer(bool on, uint64_t) override {
        timerOn = on;
        return kSNXSuccess;
    }
    SNXStatus _enableQuollInt(bool on) override {
        interruptOn = on;
        return kSNXSuccess;
    }
};

struct Rig {
    HostWindow window;
    TovraVGLAudioFixedPropertyTable<12> clientTable;
    Client client{clientTable};
    TovraVGLAudioFixedPropertyTable<40> table;
    Parking parking{platform::FourCC("prkN"), table, window, &client};
    uint32_t& port() { return window.word(0xF01000 + 8 * 122); }
};

TEST(QuollParking, AnEpisodeEndsOnTheDspsInterrupt) {
    Rig r;
    EXPECT_EQ(r.parking.status(), kUninitialized);
    ASSERT_EQ(r.parking.step(kDownToPreWarm1), kSNXSuccess);
    EXPECT_EQ(r.parking.status(), kParkingActive);
    EXPECT_EQ(r.port(), 1u);
    EXPECT_TRUE(r.parking.timerOn && r.parking.interruptOn);
    // A second step down while parking is refused.
    EXPECT_EQ(r.parking.step(kDownToPreWarm1), kSNXErrorInternal);

    r.window.word(0xF01000 + 8 * 124) = 0xAB;
    r.parking.clock = 6000;
    r.parking.interrupt();
    EXPECT_EQ(r.parking.status(), kParkingSuccess);
    EXPECT_EQ(r.port(), 0u);
    EXPECT_FALSE(r.parking.timerOn || r.parking.interruptOn);
    const QuollParkingStatistics& s = r.parking.statistics();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.statusRegister, 0xABu);
    EXPECT_EQ(s.end - s.start, 5000u);
    EXPECT_EQ(r.client.states,
              (std::vector<uint32_t>{AudioNodeStates::kPowered, AudioNodeStates::kStateIdle}));
    // A timeout that comes after the interrupt ended the episode counts nothing.
    r.parking.timeout();
    EXPECT_EQ(r.parking.statistics().count, 1u);
    EXPECT_EQ(r.parking.status(), kParkingSuccess);
}

TEST(QuollParking, TimeoutAndClimbBackEndTheirEpisodes) {
    Rig r;
    // The climb back without an episode changes nothing.
    ASSERT_EQ(r.parking.step(kUpToPowered), kSNXSuccess);
    EXPECT_EQ(r.parking.statistics().count, 0u);
    EXPECT_EQ(r.parking.status(), kUninitialized);

    ASSERT_EQ(r.parking.step(kDownToPreWarm1), kSNXSuccess);
    r.parking.timeout();
    EXPECT_EQ(r.parking.status(), kParkingTimerTimeout);
    EXPECT_GE(r.parking.statistics().end - r.parking.statistics().start, 77000u);

    ASSERT_EQ(r.parking.step(kDownToPreWarm1), kSNXSuccess);
    ASSERT_EQ(r.parking.step(kUpToPowered), kSNXSuccess);
    EXPECT_EQ(r.parking.status(), kParkingCancelled);
    EXPECT_EQ(r.parking.statistics().count, 2u);
    uint8_t stats[40];
    uint32_t size = sizeof stats;
    ASSERT_EQ(r.parking.getProperty(kStatistics, stats, &size), kSNXSuccess);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(SNX_read<uint64_t>(stats), 2u);
}

}  // namespace
