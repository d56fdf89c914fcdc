// Vigil streams the accelerometer, the gyroscope, the compass and the pressure sensor to the host
// while, at times that a seed picks, a sensor falls silent, runs on its buses fail, a bus loses
// its interrupt, the mailbox loses its interrupt, and the host stops reading its mailbox or a
// sensor's ring, the microphones fall silent, the bottom speaker's amplifier refuses transfers or
// the codec's oscillator sticks. Once the faults are over every sensor must deliver again, each
// one's samples in the order of their times, the microphones' audio must reach the host again,
// and Vigil must answer as before.

#include <cstdint>
#include <functional>
#include <string>

#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/axis_sample.h"
#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

struct Stream {
    uint32_t endpoint;
    uint32_t client;
    uint16_t code;
    uint32_t interval;  // µs.
};
constexpr Stream kStreams[] = {
    {kAccel, kAccelId, kCodeAccelSample, 10000},
    {kGyro, kGyroId, kCodeGyroSample, 10000},
    {kCompass, kCompassId, kCodeCompassSample, 20000},
    {kPressure, kPressureId, kCodeDataNotification, 40000},
};

constexpr uint32_t kAudio = 0x28;

class VigilFaults : public Vigil {
protected:
    // Runs the microphone path to the host; the audio service's id, or 0.
    uint32_t StartAudio() {
        uint32_t id = 0;
        for (uint32_t i = 0x10000000; i < 0x10000021 && !id; ++i)
            if (auto r = Get(kAudio, i, 100); r && r->status == 0)
                id = i;
        for (const char* chain : {"lai ", "lpai"}) {
            ClientPowerRequest r{};
            r.target = platform::FourCC(chain);
            r.state = platform::FourCC("runn");
            const auto answer =
                Ask(kAudio, id, kAudioClientPowerRequest, Bytes(r), Milliseconds(500));
            if (!answer || answer->status != 0)
                return 0;
        }
        return id;
    }
    size_t LiveAudio() {
        host->Drain(kAudio);
        return host->ReportsOf(kAudio, kAudioRecordLive).size();
    }

    size_t Count(const Stream& s) {
        host->Drain(s.endpoint);
        return host->ReportsOf(s.endpoint, s.code).size();
    }

    void RunSeed(uint64_t seed) {
        Start();
        ASSERT_TRUE(BootUp());
        for (const Stream& s : kStreams) {
            const auto subscribed = Set(s.endpoint, s.client, 0, U32(s.interval));
            ASSERT_TRUE(subscribed.has_value());
            ASSERT_EQ(subscribed->status, 0u) << s.endpoint;
        }
        ASSERT_NE(StartAudio(), 0u) << LogText();
        sim::sensorhub::VigilBoard& b = *vigilBoard;
        sim::host::kit::KitHost& kit = host->kit();
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"inertial unit falls silent", [&] { b.inertial.setSilent(true); },
                 [&] { b.inertial.setSilent(false); }},
                {"compass falls silent", [&] { b.compass.setSilent(true); },
                 [&] { b.compass.setSilent(false); }},
                {"pressure sensor falls silent", [&] { b.pressure.setSilent(true); },
                 [&] { b.pressure.setSilent(false); }},
                {"SPI runs fail on the bus", [&] { b.spi0.setFailRuns(3); }},
                {"first I2C sequencer's runs fail", [&] { b.sequencerI2c0.setFailRuns(3); }},
                {"second I2C sequencer's runs fail", [&] { b.sequencerI2c1.setFailRuns(3); }},
                {"I2C controller raises no interrupt", [&] { b.i2c0.setLoseInterrupts(true); },
                 [&] { b.i2c0.setLoseInterrupts(false); }},
                {"mailbox raises no interrupt", [&] { b.mailbox.setLoseInterrupts(true); },
                 [&] { b.mailbox.setLoseInterrupts(false); }},
                {"host stops reading the mailbox", [&] { kit.SetStalled(true); },
                 [&] { kit.SetStalled(false); }},
                {"host stops reading the accelerometer's ring",
                 [&] { host->setReading(kAccel, false); }, [&] { host->setReading(kAccel, true); }},
                {"microphones fall silent", [&] { b.microphones.setSilent(true); },
                 [&] { b.microphones.setSilent(false); }},
                {"bottom speaker's amplifier refuses transfers",
                 [&] { b.bottomAmp.refuseTransfers(20); }},
                {"codec's oscillator sticks", [&] { b.codec.setOscillatorStuck(true); },
                 [&] { b.codec.setOscillatorStuck(false); }},
            },
            {.count = 4, .span = Milliseconds(300), .longest = Milliseconds(100)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(500))) << LogText();

        // Each stream delivers again: at least half the samples that its interval asks for.
        size_t before[std::size(kStreams)];
        for (size_t i = 0; i < std::size(kStreams); ++i)
            before[i] = Count(kStreams[i]);
        const size_t audioBefore = LiveAudio();
        constexpr uint32_t kAfter = 400000;  // µs.
        ASSERT_TRUE(RunFor(Microseconds(kAfter))) << LogText();
        // The microphones' audio comes again, once an amplifier that a fault made retry its
        // bring-up (which holds the audio run loop) is done.
        EXPECT_TRUE(RunUntil([&] { return LiveAudio() >= audioBefore + 10; }, Milliseconds(1500)))
            << LogText();
        for (size_t i = 0; i < std::size(kStreams); ++i) {
            const Stream& s = kStreams[i];
            EXPECT_GE(Count(s), before[i] + kAfter / s.interval / 2)
                << "endpoint " << s.endpoint << "\n"
                << LogText();
            const auto samples = host->ReportsOf(s.endpoint, s.code);
            for (size_t k = 1; k < samples.size(); ++k) {
                const uint64_t t = samples[k].header.timestamp;
                const uint64_t previous = samples[k - 1].header.timestamp;
                ASSERT_GT(t, previous) << "endpoint " << s.endpoint << " sample " << k;
            }
        }
        // It answers as before.
        const auto answer = Get(kAccel, kAccelId, 59);
        ASSERT_TRUE(answer.has_value()) << LogText();
        EXPECT_EQ(answer->status, 0u);
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), host->kit(), [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }
};

FAULT_SEED_CASE(VigilFaults, 1)
FAULT_SEED_CASE(VigilFaults, 2)
FAULT_SEED_CASE(VigilFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(VigilFaults);

}  // namespace
}  // namespace vigil_tests
