// Sensor recording: the host's rates, and blocks decoded again from the chunks sent.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sensorhub/motion/SensorRecording.h"

namespace {

struct Host final : QVRecordingHost {
    std::vector<QVRecordingChunkReport> chunks;
    std::vector<std::pair<int, bool>> switches;
    uint32_t sequence = 0;
    void enableStream(QVRecordingStream s, bool on) override { switches.push_back({s, on}); }
    uint32_t nextBlockSequence() override { return ++sequence; }
    void sendChunk(const QVRecordingChunkReport& c) override { chunks.push_back(c); }
};

std::vector<uint8_t> Rates(int32_t accel, int32_t gyro, int32_t pressure) {
    std::vector<uint8_t> c(13);
    c[0] = QVSensorRecording::kCommandBufferSampling;
    std::memcpy(&c[1], &accel, 4);
    std::memcpy(&c[5], &gyro, 4);
    std::memcpy(&c[9], &pressure, 4);
    return c;
}

void Command(QVSensorRecording& r, const std::vector<uint8_t>& c) {
    r.handleCommand(c.data(), static_cast<uint32_t>(c.size()));
}

TEST(SensorRecording, RatesSetTheDecimation) {
    struct Case {
        int32_t rate;
        uint8_t accelDivisor, gyroDivisor;
    };
    for (const Case c : {Case{2, 50, 100}, Case{100, 1, 2}, Case{150, 1, 1}, Case{200, 1, 1}}) {
        Host host;
        QVSensorRecording r(&host);
        Command(r, Rates(c.rate, c.rate, c.rate));
        EXPECT_EQ(r.accelerometerDivisor(), c.accelDivisor) << c.rate;
        EXPECT_EQ(r.gyroscopeDivisor(), c.gyroDivisor) << c.rate;
        EXPECT_TRUE(r.pressureOn());
    }
    Host host;
    QVSensorRecording r(&host);
    Command(r, Rates(10, 0, 5));
    Command(r, Rates(1, -3, 1));  // 1 and negative rates change nothing
    EXPECT_EQ(r.accelerometerDivisor(), 10);
    EXPECT_EQ(r.gyroscopeDivisor(), 0);
    EXPECT_TRUE(r.pressureOn());
    Command(r, Rates(0, 0, 0));
    EXPECT_EQ(r.accelerometerDivisor(), 0);
    EXPECT_FALSE(r.pressureOn());
    EXPECT_TRUE(host.chunks.empty());
    // A short command is not read.
    auto c = Rates(10, 10, 10);
    r.handleCommand(c.data(), 12);
    EXPECT_EQ(r.accelerometerDivisor(), 0);
}

// Reads what the encoder wrote: the first bit of a block is bit 7 of its first byte; values go
// least significant bit first.
struct BitReader {
    std::vector<uint8_t> bytes;
    size_t bit = 0;
    bool overrun = false;  // a value went past the last byte: the block was cut short
    bool more(size_t n) const { return bit + n <= bytes.size() * 8; }
    uint64_t read(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= bytes.size()) {
                overrun = true;
                return v;
            }
            v |= static_cast<uint64_t>((bytes[bit / 8] >> (7 - bit % 8)) & 1) << i;
        }
        return v;
    }
    int64_t readSigned(int n) {
        const uint64_t v = read(n);
        return static_cast<int64_t>(v << (64 - n)) >> (64 - n);
    }
};

struct Decoded {
    uint64_t time;
    std::vector<int32_t> values;
};

std::vector<Decoded> Decode(std::vector<uint8_t> bytes, const std::vector<int>& widths, int values,
                            bool* cut = nullptr) {
    BitReader in{std::move(bytes)};
    std::vector<Decoded> out;
    uint64_t last = 0, step = 0;
    std::vector<int32_t> previous(values, 0);
    const size_t smallest = 4 + 3 + static_cast<size_t>(values) * widths[0];
    while (in.more(smallest)) {
        const int64_t dd = in.readSigned(4);
        uint64_t t;
        if (dd == -8) {
            t = in.read(64);
        } else {
            t = last + step + static_cast<uint64_t>(dd);
        }
        step = t - last;
        last = t;
        const int w = widths[in.read(3)];
        Decoded d{t, {}};
        for (int i = 0; i < values; ++i) {
            previous[i] += static_cast<int32_t>(in.readSigned(w));
            d.values.push_back(previous[i]);
        }
        if (in.overrun)
            break;
        out.push_back(d);
    }
    if (cut)
        *cut = in.overrun;
    return out;
}

TEST(SensorRecording, AFullBlockGoesOutInChunksThatDecodeToTheSamples) {
    Host host;
    QVSensorRecording r(&host);
    Command(r, Rates(100, 0, 0));
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.05f);
    std::vector<Decoded> sent;
    uint64_t t = 1000000;
    while (host.chunks.empty()) {
        const float x = noise(random), y = noise(random), z = 1 + noise(random);
        sent.push_back({t, {int32_t(x * 4096), int32_t(y * 4096), int32_t(z * 4096)}});
        r.onAccelerometer(x, y, z, t);
        t += 10000 + (sent.size() % 7 == 0 ? 3 : 0);  // a jitter of 3 µs now and then
    }
    std::vector<uint8_t> data;
    size_t total = 0;
    for (size_t i = 0; i < host.chunks.size(); ++i) {
        const auto& c = host.chunks[i];
        EXPECT_EQ(c.type, 25);
        EXPECT_EQ(size_t{c.chunkIndex}, i);
        EXPECT_EQ(uint32_t{c.sequence}, 1u);
        EXPECT_EQ(c.stream, kQVRecordingAccelerometer);
        EXPECT_EQ(uint64_t{c.lastSampleTime}, sent.back().time);
        EXPECT_EQ(c.last, i + 1 == host.chunks.size() ? 1 : 0);
        if (i + 1 < host.chunks.size())
            EXPECT_EQ(uint16_t{c.count}, 200);
        data.insert(data.end(), c.data, c.data + c.count);
        total += c.count;
    }
    EXPECT_EQ(host.chunks.size(), 5u);
    EXPECT_GE(total, 982u);
    const auto decoded = Decode(data, {5, 6, 7, 8, 9, 10, 13, 24}, 3);
    ASSERT_EQ(decoded.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(decoded[i].time, sent[i].time) << i;
        EXPECT_EQ(decoded[i].values, sent[i].values) << i;
    }
    // The next block starts from zero again: its first sample carries its full values.
    r.onAccelerometer(0.5f, 0, 0, t);
    EXPECT_EQ(host.chunks.size(), 5u);
}

TEST(SensorRecording, ADeltaPastTheLimitMovesThePreviousValueByTheLimitOnly) {
    Host host;
    QVSensorRecording r(&host);
    Command(r, Rates(100, 0, 0));
    const float big = 0x800000 / 4096.0f;  // 2048 g: one more than the accelerometer's limit
    r.onAccelerometer(big, 0, 0, 10000);
    r.onAccelerometer(big, 0, 0, 20000);
    // Force the block out with large samples and decode the first two.
    uint64_t t = 30000;
    for (int i = 0; host.chunks.empty(); ++i, t += 10000)
        r.onAccelerometer(i % 2 ? big : -big, 0, 0, t);
    std::vector<uint8_t> data;
    for (const auto& c : host.chunks)
        data.insert(data.end(), c.data, c.data + c.count);
    BitReader in{data};
    in.read(4);
    in.read(64);
    ASSERT_EQ(in.read(3), 7u);
    EXPECT_EQ(in.readSigned(24), 0x7fffff);
    in.read(48);
    EXPECT_EQ(in.readSigned(4), 0);  // second sample: the same step as the first
    const uint64_t w = in.read(3);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(in.readSigned(5), 1);  // the rest of the first delta
}

TEST(SensorRecording, GyroscopeWaitsForTheBiasAndSubtractsIt) {
    Host host;
    QVSensorRecording r(&host);
    Command(r, Rates(0, 100, 0));   // every second sample of 200 Hz
    r.onGyroscope(5, 5, 5, 5000);   // counter 0: kept, but no bias yet
    r.onGyroscope(5, 5, 5, 10000);  // counter 1: dropped
    const float bias[3] = {0.1f, 0, -0.1f};
    r.onBias(1, bias);
    uint64_t t = 15000;
    for (; host.chunks.empty(); t += 5000)
        r.onGyroscope(10, 20, 30, t);
    std::vector<uint8_t> data;
    for (const auto& c : host.chunks)
        data.insert(data.end(), c.data, c.data + c.count);
    const auto decoded = Decode(data, {4, 5, 6, 7, 8, 9, 11, 20}, 4);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded[0].time, 15000u);  // counter 2 kept
    EXPECT_EQ(decoded[1].time, 25000u);
    EXPECT_EQ(decoded[0].values, (std::vector<int32_t>{int32_t((10 - 0.1f * 57.29578f) * 16), 320,
                                                       int32_t((30 + 0.1f * 57.29578f) * 16), 0}));
}

TEST(SensorRecording, PressureBlocksNeverLoseTheirWidestSamples) {
    // Alternating extremes at irregular times are the widest samples there are; quiet ones
    // among them, at random, vary where the block fills, so that some block nears its end with
    // less room than a sample needs.
    for (unsigned seed = 0; seed < 16; ++seed) {
        std::mt19937 random(seed);
        Host host;
        QVSensorRecording r(&host);
        Command(r, Rates(0, 0, 2));
        std::vector<Decoded> sent;
        uint64_t t = 1;
        for (int i = 0; i < 300; ++i, t += 40000 + 100 * (i % 3)) {
            // Deltas just within the pressure stream's limit.
            const bool high = random() % 2;
            const float p = high ? 105000.0f : 90500.0f;
            const float temperature = high ? -40.0f : 85.0f;
            sent.push_back(
                {t, {int32_t((p * 0.001f - 90) * 4096), int32_t(temperature * 0.1f * 4096)}});
            r.onPressure(p, temperature, t);
        }
        std::vector<Decoded> decoded;
        std::vector<uint8_t> block;
        for (const auto& c : host.chunks) {
            block.insert(block.end(), c.data, c.data + c.count);
            if (!c.last)
                continue;
            EXPECT_LE(block.size(), 1000u);
            bool cut = false;
            const auto part = Decode(block, {4, 5, 6, 7, 8, 10, 13, 17}, 2, &cut);
            ASSERT_FALSE(cut) << seed;
            decoded.insert(decoded.end(), part.begin(), part.end());
            block.clear();
        }
        ASSERT_GT(host.sequence, 2u);
        ASSERT_LE(decoded.size(), sent.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            ASSERT_EQ(decoded[i].time, sent[i].time) << seed << " " << i;
            ASSERT_EQ(decoded[i].values, sent[i].values) << seed << " " << i;
        }
    }
}

}  // namespace
