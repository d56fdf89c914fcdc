/*
 * Turns accelerometer, gyroscope and pressure samples into delta-coded blocks and sends them to
 * the host in chunks. A host command switches streams on or off and sets how many samples are
 * skipped; the module then enables the matching channels, whose callbacks read new samples from
 * the shared histories. Each sample is scaled to integers, coded against the previous one and
 * added to its stream's block, which is sent when nearly full. Gyroscope samples also depend on
 * the bias channel and are dropped until it reports ready.
 */
#include "sensorhub/motion/SensorRecording.h"

#include <cmath>
#include <cstring>

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVGyroHistory.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVSensorModules.h"
#include "sensorhub/motion/QVUtilities.h"

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr uint32_t kTimeBitsWorst = 4 + 64;  // an escaped time code

// Converting a float outside the integer's range is undefined, so such values are clamped and NaN
// becomes 0. 2147483647.0f rounds up to 2^31, the first value that does not fit, hence the >=
// test.
int32_t truncated(float v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// The limit must be the largest magnitude that the last width can hold with its sign: 0x7fffff is
// 2^23 - 1, for 24 bits. The gyroscope (20 bits) and pressure (17 bits) tables keep the same
// relation, on which encode relies.
const QVSensorRecording::Coding QVSensorRecording::kAccelerometer = {
    kQVRecordingAccelerometer, 0x7fffff, {5, 6, 7, 8, 9, 10, 13, 24}, 982, 3};
const QVSensorRecording::Coding QVSensorRecording::kGyroscope = {
    kQVRecordingGyroscope, 0x7ffff, {4, 5, 6, 7, 8, 9, 11, 20}, 981, 4};
const QVSensorRecording::Coding QVSensorRecording::kPressure = {
    kQVRecordingPressure, 0xffff, {4, 5, 6, 7, 8, 10, 13, 17}, 988, 2};

void QVSensorRecording::handleCommand(const uint8_t* command, uint32_t size) {
    // The 13 bytes are the command byte and three 32-bit rates.
    if (size < 13 || command[0] != kCommandBufferSampling)
        return;
    const int32_t accel = SNX_read<int32_t>(command, 1);
    const int32_t gyro = SNX_read<int32_t>(command, 5);
    const int32_t pressure = SNX_read<int32_t>(command, 9);

    QV_log(QV_FMT("Accel Buffer sampling,%d"), static_cast<int>(accel));
    // A rate of 1 or below 0 leaves the stream as it was; 0 turns it off. The division rounds
    // down, so a request for 30 gives divisor 3, and one above 100 keeps every sample. From 2
    // upwards the quotient is at most 50 and fits the byte.
    if (accel >= 2 || accel == 0) {
        accel_.divisor = accel == 0 ? 0 : accel <= 100 ? static_cast<uint8_t>(100 / accel) : 1;
        accel_.counter = 0;
        host_->enableStream(kQVRecordingAccelerometer, accel != 0);
    }
    QV_log(QV_FMT("Gyro Buffer sampling,%d"), static_cast<int>(gyro));
    if (gyro >= 2 || gyro == 0) {
        gyro_.divisor = gyro == 0 ? 0 : gyro <= 200 ? static_cast<uint8_t>(200 / gyro) : 1;
        // Starting again from 0 makes the next sample the first one considered.
        gyro_.counter = 0;
        host_->enableStream(kQVRecordingGyroscope, gyro != 0);
    }
    QV_log(QV_FMT("Pressure Buffer sampling,%d"), static_cast<int>(pressure));
    if (pressure >= 2 || pressure == 0) {
        pressureOn_ = pressure != 0;
        host_->enableStream(kQVRecordingPressure, pressureOn_);
    }
}

// Converted here once, so that onGyroscope can subtract the bias directly from its samples.
void QVSensorRecording::onBias(uint8_t ready, const float bias[3]) {
    biasReady_ = ready;
    for (int i = 0; i < 3; ++i)
        bias_[i] = bias[i] * kDegreesPerRadian;
}

void QVSensorRecording::send(Stream& s, const Coding& c, uint64_t time) {
    const uint16_t total = s.block.close();
    // With the previous values at zero, the next block's first sample is coded from zero and can
    // be decoded without the block before it.
    std::memset(s.previous, 0, sizeof s.previous);
    QVRecordingChunkReport chunk{};
    chunk.type = QVRecordingChunkReport::kType;
    chunk.sequence = host_->nextBlockSequence();
    chunk.lastSampleTime = time;
    chunk.stream = c.stream;
    for (uint16_t sent = 0; sent < total;) {
        const uint16_t remaining = static_cast<uint16_t>(total - sent);
        chunk.count = remaining < QVRecordingChunkReport::kDataBytes
                          ? remaining
                          : QVRecordingChunkReport::kDataBytes;
        std::memset(chunk.data, 0, sizeof chunk.data);
        std::memcpy(chunk.data, s.block.data() + sent, chunk.count);
        // A remainder that exactly fills the chunk is also the last, so no empty chunk follows.
        chunk.last = remaining <= QVRecordingChunkReport::kDataBytes ? 1 : 0;
        host_->sendChunk(chunk);
        ++chunk.chunkIndex;
        sent = static_cast<uint16_t>(sent + chunk.count);
    }
}

void QVSensorRecording::encode(Stream& s, const Coding& c, const int32_t* values, uint64_t time) {
    // The pressure threshold leaves less room than its widest sample needs: a block that could
    // not take the sample whole is sent first, so that no bits are lost past its end.
    const uint32_t worst = kTimeBitsWorst + 3 + static_cast<uint32_t>(c.values) * c.widths[7];
    // For pressure the worst case is 68 + 3 + 2·17 = 105 bits. The block goes out with its own
    // last time, since the current sample is not in it yet.
    if (static_cast<uint32_t>(s.block.size()) * 8 + 7 + worst > QVDeltaBlock::kCapacity * 8u)
        send(s, c, s.block.lastTime());

    s.block.writeTime(time);
    int32_t deltas[4];
    int32_t largest = 0;
    for (int i = 0; i < c.values; ++i) {
        // The difference of two 32-bit values can need 33 bits, so it is taken in 64.
        const int64_t d = static_cast<int64_t>(values[i]) - s.previous[i];
        // After a clamp, previous moves only by the delta sent, keeping it equal to what a decoder
        // has rebuilt. The rest follows with later samples: a pressure value going from 0 to
        // 100000 and staying there sends 65535, then 34465.
        if (d > c.limit) {
            deltas[i] = c.limit;
            s.previous[i] += c.limit;
        } else if (d < -c.limit) {
            deltas[i] = -c.limit;
            s.previous[i] -= c.limit;
        } else {
            deltas[i] = static_cast<int32_t>(d);
            s.previous[i] = values[i];
        }
        const int32_t magnitude = deltas[i] < 0 ? -deltas[i] : deltas[i];
        if (magnitude > largest)
            largest = magnitude;
    }
    uint32_t w = 0;
    // Picks the first width whose signed range holds the largest delta, shared by all values of
    // the sample. For the accelerometer 15 fits 5 bits, while 16 needs 6. Index 7 needs no test
    // because of the clamp above.
    while (w < 7 && !(largest < (1 << (c.widths[w] - 1))))
        ++w;
    s.block.writeBits(3, w);
    for (int i = 0; i < c.values; ++i)
        s.block.writeBits(c.widths[w], static_cast<uint32_t>(deltas[i]));
    if (s.block.size() >= c.sendAt)
        send(s, c, time);
}

void QVSensorRecording::onAccelerometer(float x, float y, float z, uint64_t time) {
    if (accel_.divisor == 0)
        return;
    if (accel_.counter++ % accel_.divisor != 0)
        return;
    const int32_t v[3] = {truncated(x * 4096), truncated(y * 4096), truncated(z * 4096)};
    encode(accel_, kAccelerometer, v, time);
}

void QVSensorRecording::onGyroscope(float x, float y, float z, uint64_t time) {
    if (gyro_.divisor == 0)
        return;
    // The counter is tested first, so it advances even while the bias is not ready.
    if (gyro_.counter++ % gyro_.divisor != 0 || !biasReady_)
        return;
    const int32_t v[4] = {truncated((x - bias_[0]) * 16), truncated((y - bias_[1]) * 16),
                          truncated((z - bias_[2]) * 16), 0};
    encode(gyro_, kGyroscope, v, time);
}

void QVSensorRecording::onPressure(float pressure, float temperature, uint64_t time) {
    if (!pressureOn_)
        return;
    // 101325 Pa becomes (101.325 - 90)·4096, or 46387. Taking off 90 centres the range, so a
    // block's first delta reaches roughly 74 to 106 kPa without clamping. 25 °C becomes 10240.
    const int32_t v[2] = {truncated((pressure * 0.001f - 90) * 4096),
                          truncated(temperature * 0.1f * 4096)};
    encode(pressure_, kPressure, v, time);
}

namespace {

// Positions a reader at the history's newest sample: a stream records no backlog.
template <typename T, uint32_t N>
void skipBacklog(QVSampleHistory<T, N>* history, QVHistoryReader& reader) {
    if (!history)
        return;
    LockGuard guard(&history->channel->lock);
    reader.position = history->published;
}

}  // namespace

QVSensorRecordingModule::QVSensorRecordingModule()
    : recording_(this),
      accel_(QV_channel(kQVChannelAccelHistory)),
      gyro_(QV_channel(kQVChannelGyroHistory)),
      bias_(QV_channel(kQVChannelGyroBias)),
      pressure_(QV_channel(kQVChannelPressureHistory)) {}

void QVSensorRecordingModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    accel_.setCallback(onAccelerometer, this);
    loop->addSource(&accel_.event);
    gyro_.setCallback(onGyroscope, this);
    loop->addSource(&gyro_.event);
    bias_.setCallback(onBias, this);
    loop->addSource(&bias_.event);
    pressure_.setCallback(onPressure, this);
    loop->addSource(&pressure_.event);
}

// The size passed is the fixed entry size, so command must point to at least that many readable
// bytes.
void QVSensorRecordingModule::handleCommand(const uint8_t* command) {
    recording_.handleCommand(command, kQVCommandEntrySize);
}

// Each reader is moved up before its channel is enabled, so recording starts with samples
// published from then on. Enabling a stream that already runs skips its unread samples too.
void QVSensorRecordingModule::enableStream(QVRecordingStream stream, bool on) {
    switch (stream) {
    case kQVRecordingAccelerometer:
        if (on)
            skipBacklog(gQVAccelHistory, accelReader_);
        accel_.setEnabled(on);
        return;
    case kQVRecordingGyroscope:
        if (on)
            skipBacklog(gQVGyroHistory, gyroReader_);
        gyro_.setEnabled(on);
        bias_.setEnabled(on);
        // Fetches the current bias at once; otherwise samples would wait for, or use an old value
        // until, the next bias event.
        if (on)
            readBias();
        return;
    case kQVRecordingPressure:
        if (on)
            skipBacklog(gQVPressureHistory, pressureReader_);
        pressure_.setEnabled(on);
        return;
    }
}

uint32_t QVSensorRecordingModule::nextBlockSequence() {
    return service_->nextBlockSequence();
}

void QVSensorRecordingModule::sendChunk(const QVRecordingChunkReport& chunk) {
    service_->sendReport(&chunk, sizeof chunk, 1);
}

void QVSensorRecordingModule::readBias() {
    QVGyroBiasRecord r;
    bias_.read(&r);
    const float total[3] = {r.total[0], r.total[1], r.total[2]};
    recording_.onBias(r.ready, total);
}

uint32_t QVSensorRecordingModule::onAccelerometer(void* argument) {
    auto* self = static_cast<QVSensorRecordingModule*>(argument);
    if (!gQVAccelHistory)
        return 0;
    QVAccelSample s;
    // Reads until the history has no more, so samples that gathered since the last callback are
    // all taken in order.
    while (self->accelReader_.read(*gQVAccelHistory, &s))
        self->recording_.onAccelerometer(s.x, s.y, s.z, s.timestamp);
    return 0;
}

uint32_t QVSensorRecordingModule::onGyroscope(void* argument) {
    auto* self = static_cast<QVSensorRecordingModule*>(argument);
    if (!gQVGyroHistory)
        return 0;
    QVGyroSample s;
    while (self->gyroReader_.read(*gQVGyroHistory, &s))
        self->recording_.onGyroscope(s.x, s.y, s.z, s.timestamp);
    return 0;
}

uint32_t QVSensorRecordingModule::onBias(void* argument) {
    static_cast<QVSensorRecordingModule*>(argument)->readBias();
    return 0;
}

uint32_t QVSensorRecordingModule::onPressure(void* argument) {
    auto* self = static_cast<QVSensorRecordingModule*>(argument);
    if (!gQVPressureHistory)
        return 0;
    QVPressureSample s;
    while (self->pressureReader_.read(*gQVPressureHistory, &s))
        self->recording_.onPressure(s.pressure, s.temperature, s.timestamp);
    return 0;
}
