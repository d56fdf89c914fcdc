#pragma once

// Sensor recording buffers: on the host's request the accelerometer, gyroscope and pressure
// streams are decimated, turned into fixed-point integers and delta-coded into a block each; a
// nearly full block goes to the host as 218-byte chunk reports.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/DeltaBlock.h"
#include "sensorhub/motion/QVModule.h"

struct [[gnu::packed]] QVRecordingChunkReport {
    static constexpr uint8_t kType = 25;
    static constexpr uint16_t kDataBytes = 200;
    uint8_t type;
    uint8_t chunkIndex;  // within the block, from 0
    uint32_t sequence;   // block sequence number, shared by the streams
    uint16_t count;      // data bytes in this chunk
    uint64_t lastSampleTime;
    uint8_t stream;  // QVRecordingStream
    uint8_t last;    // 1 for the block's last chunk
    uint8_t data[kDataBytes];
};
static_assert(sizeof(QVRecordingChunkReport) == 218 &&
              offsetof(QVRecordingChunkReport, lastSampleTime) == 8 &&
              offsetof(QVRecordingChunkReport, data) == 18);

enum QVRecordingStream : uint8_t {
    kQVRecordingAccelerometer = 1,
    kQVRecordingGyroscope = 2,
    kQVRecordingPressure = 5,
};

// What the recording needs of the motion service and of the sample histories.
class QVRecordingHost {
public:
    // Turns a stream's input on (from the history's newest sample, no backlog) or off.
    virtual void enableStream(QVRecordingStream stream, bool on) = 0;
    // The motion service's block sequence number, incremented for each closed block.
    virtual uint32_t nextBlockSequence() = 0;
    virtual void sendChunk(const QVRecordingChunkReport& chunk) = 0;

protected:
    ~QVRecordingHost() = default;
};

class QVSensorRecording {
public:
    static constexpr uint8_t kCommandBufferSampling = 18;  // i32 rates at 1, 5, 9

    explicit QVSensorRecording(QVRecordingHost* host) : host_(host) {}

    // A host command record; only the buffer-sampling command is acted on.
    void handleCommand(const uint8_t* command, uint32_t size);
    // The gyroscope bias record: ready byte and total bias (rad/s).
    void onBias(uint8_t ready, const float bias[3]);
    // History samples, oldest first: accelerometer g, gyroscope deg/s, pressure Pa and °C.
    void onAccelerometer(float x, float y, float z, uint64_t time);
    void onGyroscope(float x, float y, float z, uint64_t time);
    void onPressure(float pressure, float temperature, uint64_t time);

    uint8_t accelerometerDivisor() const { return accel_.divisor; }
    uint8_t gyroscopeDivisor() const { return gyro_.divisor; }
    bool pressureOn() const { return pressureOn_; }

private:
    // How one stream turns values into deltas.
    struct Coding {
        QVRecordingStream stream;
        int32_t limit;      // largest delta magnitude
        uint8_t widths[8];  // bits per delta, by width index
        uint16_t sendAt;    // bytes at which the block is sent
        int values;
    };
    struct Stream {
        QVDeltaBlock block;
        int32_t previous[4] = {};
        uint64_t counter = 0;
        uint8_t divisor = 0;
    };
    static const Coding kAccelerometer, kGyroscope, kPressure;

    void encode(Stream& s, const Coding& c, const int32_t* values, uint64_t time);
    void send(Stream& s, const Coding& c, uint64_t time);

    QVRecordingHost* host_;
    Stream accel_;
    Stream gyro_;
    Stream pressure_;
    bool pressureOn_ = false;
    uint8_t biasReady_ = 0;
    float bias_[3] = {};  // deg/s
};

// The recording as a motion module on the "qva" run loop.
class QVSensorRecordingModule final : public QVModule, QVRecordingHost {
public:
    QVSensorRecordingModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    void handleCommand(const uint8_t* command) override;

private:
    void enableStream(QVRecordingStream stream, bool on) override;
    uint32_t nextBlockSequence() override;
    void sendChunk(const QVRecordingChunkReport& chunk) override;
    void readBias();
    static uint32_t onAccelerometer(void* self);
    static uint32_t onGyroscope(void* self);
    static uint32_t onBias(void* self);
    static uint32_t onPressure(void* self);

    QVSNXService* service_ = nullptr;
    QVSensorRecording recording_;
    QVSignalListener accel_;
    QVHistoryReader accelReader_;
    QVSignalListener gyro_;
    QVHistoryReader gyroReader_;
    QVMailboxListener<73> bias_;
    QVSignalListener pressure_;
    QVHistoryReader pressureReader_;
};
