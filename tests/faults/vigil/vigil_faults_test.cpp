// Vigil streams the accelerometer, the gyroscope, the compass and the pressure sensor to the host
// while, at times that a seed picks, a sensor falls silent, runs on its buses fail, a bus loses
// its interrupt, the mailbox loses its interrupt, and the host stops reading its mailbox or a
// sensor's ring, the microphones fall silent, the bottom speaker's amplifier refuses transfers or
// the codec's oscillator sticks. Once the faults are over every sensor must deliver again, each
// one's samples in the order of their times, the microphones' audio must reach the host again,
// and Vigil must answer as before. A second run mixes in the host's commands in odd orders.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/abi/status.h"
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
        audioId = id;
        return id;
    }
    uint32_t audioId = 0;
    size_t LiveAudio() {
        host->Drain(kAudio);
        return host->ReportsOf(kAudio, kAudioRecordLive).size();
    }

    size_t Count(const Stream& s) {
        host->Drain(s.endpoint);
        return host->ReportsOf(s.endpoint, s.code).size();
    }

    void RunSeed(uint64_t seed) {
        RunJob(seed, [] {}, nullptr);
    }

    // The job, with `up` run once Vigil is up and before the host subscribes, and `between`,
    // when given, every 10 ms until the faults are over and it has nothing more to do.
    void RunJob(uint64_t seed, const std::function<void()>& up,
                const std::function<bool()>& between) {
        Start();
        ASSERT_TRUE(BootUp());
        ASSERT_NO_FATAL_FAILURE(up());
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
        if (!between) {
            ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(500))) << LogText();
        } else {
            for (int waited = 0, busy = 1; !faults.over() || busy; waited += 10) {
                ASSERT_LT(waited, 1000) << "the faults and the host's commands are over";
                ASSERT_TRUE(RunFor(Milliseconds(10))) << LogText();
                ASSERT_NO_FATAL_FAILURE(busy = between());
            }
        }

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

// Before Vigil streams, the host stops the accelerometer it never started; while the faults come
// and go, at times the seed picks, it subscribes the gyroscope again at the interval it has,
// stops the compass and starts it again before the first answer, asks the accelerometer for a
// property it lacks, asks the audio service to power a chain that does not exist, to run again
// the chain that runs and to stop the low-power chain and run it again before the first answer,
// and sends the accelerometer a second command before the first is answered. Each command gets one
// answer, with its status; the streams and the audio deliver as in the other runs, the gyroscope no
// faster than asked.
class VigilHostOrderFaults : public VigilFaults {
protected:
    // Sends the commands at once and waits for all their answers.
    std::vector<sim::host::sensorhub::Response> Burst(
        const std::vector<std::function<uint16_t()>>& commands) {
        std::vector<uint16_t> tags;
        std::vector<uint32_t> endpoints;
        for (const auto& send : commands) {
            tags.push_back(send());
            endpoints.push_back(lastEndpoint);
        }
        // The host reads the rings as it waits: a doorbell rung while it did not read them may
        // be the only one.
        const auto answered = [&] {
            for (size_t i = 0; i < tags.size(); ++i) {
                host->Drain(endpoints[i]);
                if (!host->ResponseTo(endpoints[i], tags[i]))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(RunUntil(answered, Milliseconds(500))) << LogText();
        std::vector<sim::host::sensorhub::Response> out;
        for (size_t i = 0; i < tags.size(); ++i) {
            sent.push_back({endpoints[i], tags[i]});
            if (auto r = host->ResponseTo(endpoints[i], tags[i]))
                out.push_back(*r);
        }
        return out;
    }
    std::function<uint16_t()> Property(uint32_t endpoint, uint32_t client, uint32_t id,
                                       std::vector<uint8_t> value = {}) {
        return [=, this] {
            lastEndpoint = endpoint;
            return value.empty() ? host->GetProperty(endpoint, client, id)
                                 : host->SetProperty(endpoint, client, id, value);
        };
    }
    std::function<uint16_t()> Power(const char* chain, const char* state = "runn") {
        return [=, this] {
            ClientPowerRequest r{};
            r.target = platform::FourCC(chain);
            r.state = platform::FourCC(state);
            lastEndpoint = kAudio;
            return host->Command(kAudio, audioId, kAudioClientPowerRequest, Bytes(r));
        };
    }

    void Serve(int which) {
        SCOPED_TRACE(testing::Message() << "odd order " << which);
        served++;
        switch (which) {
        case 0: {
            const auto r = Burst({Property(kGyro, kGyroId, 0, U32(10000))});
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].status, 0u);
            break;
        }
        case 1: {
            const auto r = Burst({Property(kCompass, kCompassId, 0, U32(0)),
                                  Property(kCompass, kCompassId, 0, U32(20000))});
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[0].status, 0u);
            // A start that came while the stop was in hand is refused as busy; the host asks
            // again.
            if (r[1].status == kSNXErrorBusy) {
                const auto again = Burst({Property(kCompass, kCompassId, 0, U32(20000))});
                ASSERT_EQ(again.size(), 1u);
                EXPECT_EQ(again[0].status, 0u);
            } else {
                EXPECT_EQ(r[1].status, 0u);
            }
            break;
        }
        case 2: {
            const auto r = Burst({Property(kAccel, kAccelId, 0x7777)});
            ASSERT_EQ(r.size(), 1u);
            EXPECT_NE(r[0].status, 0u);
            break;
        }
        case 3: {
            const auto r = Burst({Power("zzzz")});
            ASSERT_EQ(r.size(), 1u);
            EXPECT_NE(r[0].status, 0u);
            break;
        }
        case 4: {
            const auto r = Burst({Power("lai ")});
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].status, 0u);
            break;
        }
        case 6: {
            const auto r = Burst({Power("lpai", "idle"), Power("lpai")});
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[0].status, 0u);
            if (r[1].status == kSNXErrorBusy) {
                const auto again = Burst({Power("lpai")});
                ASSERT_EQ(again.size(), 1u);
                EXPECT_EQ(again[0].status, 0u);
            } else {
                EXPECT_EQ(r[1].status, 0u);
            }
            break;
        }
        case 5: {
            const auto r = Burst({Property(kAccel, kAccelId, 59), Property(kAccel, kAccelId, 59)});
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[0].status, 0u);
            EXPECT_TRUE(r[1].status == 0 || r[1].status == kSNXErrorBusy) << r[1].status;
            break;
        }
        }
    }

    void RunSeed(uint64_t seed) {
        constexpr int kOrders = 7;
        std::vector<int> due;
        std::mt19937 random(static_cast<uint32_t>(seed));
        RunJob(
            seed,
            [&] {
                // The stop before any start.
                const auto r = Burst({Property(kAccel, kAccelId, 0, U32(0))});
                ASSERT_EQ(r.size(), 1u);
                EXPECT_EQ(r[0].status, 0u);
                for (int which = 0; which < kOrders; ++which)
                    clock().After(Milliseconds(10 + random() % 280),
                                  [&due, which] { due.push_back(which); });
            },
            [&] {
                std::vector<int> now;
                now.swap(due);
                for (const int which : now)
                    Serve(which);
                return served < kOrders;
            });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(served, kOrders) << "every odd order was sent";
        for (const auto& [endpoint, tag] : sent)
            EXPECT_EQ(host->ResponsesTo(endpoint, tag), 1u)
                << "endpoint " << endpoint << " tag " << tag;
        // The gyroscope, subscribed twice at one interval, samples at that interval.
        const size_t gyro = Count(kStreams[1]);
        ASSERT_TRUE(RunFor(Milliseconds(200)));
        EXPECT_LE(Count(kStreams[1]) - gyro, 200000u / kStreams[1].interval + 2);
    }

    int served = 0;
    uint32_t lastEndpoint = 0;
    std::vector<std::pair<uint32_t, uint16_t>> sent;
};

FAULT_SEED_CASE(VigilFaults, 1)
FAULT_SEED_CASE(VigilFaults, 2)
FAULT_SEED_CASE(VigilFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(VigilFaults);

FAULT_SEED_CASE(VigilHostOrderFaults, 2)
FAULT_SEED_CASE(VigilHostOrderFaults, 3)
FAULT_SEED_CASE(VigilHostOrderFaults, 7)
FAULT_SEED_FROM_ENVIRONMENT(VigilHostOrderFaults);

}  // namespace
}  // namespace vigil_tests
