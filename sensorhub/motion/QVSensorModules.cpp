/*
 * Feeds the pressure and fast accelerometer histories of the motion library and sets the sensors'
 * sampling intervals by the demand for them. Service samples reach static callbacks, which recover
 * their module from the opaque argument, convert 16.16 fixed point to float and push to a history.
 * A watcher on the history's channel counts active readers and drives the interval. Classifier
 * outputs move pressure between its fast and slow rate, and a bias fit updates its correction.
 * Configuration can also trigger two register sequences for the full-scale ranges. Both attach
 * methods use the current run loop, so they must run on the one that serves the callbacks.
 */
#include "sensorhub/motion/QVSensorModules.h"

#include <cmath>
#include <cstring>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/motion/QVSNXService.h"

// The two pressure pointers stay null until the module is attached, and are set even if no
// pressure service is found; the fast accelerometer pointer is set on construction.
QVPressureHistory* gQVPressureHistory = nullptr;
QVPressureHistory* gQVPressureBatchHistory = nullptr;
QVFastAccelHistory* gQVFastAccelHistory = nullptr;

namespace {

constexpr uint32_t kFastInterval = 40000;    // µs
constexpr uint32_t kSlowInterval = 1000000;  // µs
constexpr uint64_t kSlowToFast = 2000001;    // µs without a rest-class output.
// Bits 0, 1, 8 and 9. The slow rate tests all four, the fast rate only bits 0 and 1.
constexpr uint32_t kRestBits = 0x303;
constexpr float kPascalPerUnit = 0.015258789f;  // 1000 / 65536: 16.16 kPa to Pa.
constexpr uint8_t kExtendedPage[6] = {0x3E, 0x91, 0x07, 0xC4, 0x6B, 0x19};

// Shared by all instances and never cleared, so each range sequence is attempted once per run of
// the program.
uint8_t g_gyro_range_done;
uint8_t g_accel_range_done;

}  // namespace

// The temperature term stops growing at tmax. With b and k at 0, a raw 6640435 (101.325 kPa in
// 16.16) gives about 101325 Pa.
float QV_corrected_pressure(float raw, float t, float k, float b, float tmax) {
    return b + raw * kPascalPerUnit - k * std::fmin(t, tmax);
}

// The pressure module.

QVPressureModule::QVPressureModule()
    : history_(QV_channel(kQVChannelPressureHistory)),
      batch_(QV_channel(kQVChannelPressureResult)),
      classifier_(QV_channel(kQVChannelClassifierOutput)),
      watcher_(QV_channel(kQVChannelPressureHistory)),
      biasFit_(QV_channel(kQVChannelPressureBiasFit)) {}

void QVPressureModule::attach(RunLoop*, QVSNXService*) {
    gQVPressureHistory = &history_;
    gQVPressureBatchHistory = &batch_;
    // Without a service nothing below is subscribed, so the callbacks that use pressure_ are never
    // hooked up.
    if (!QV_service_register_data(&pressure_, 0x20, 0x31, sample, reinterpret_cast<SNXArg>(this)))
        return;
    char name[64] = {};
    uint32_t size = sizeof name;
    if (const SNXStatus s = SNX_service_get_property(pressure_, 16, name, &size, this))
        QV_log(QV_FMT("SNX_service_get_property(%x, %d, ...) = %d."), pressure_->id, 16, s);
    else if (std::strncmp(name, "Bosch-Z3", 8) == 0)
        toggling_ = 0;
    RunLoop* loop = RunLoop::current();
    watcher_.setCallback(onDemand, this);
    loop->addSource(&watcher_.event);
    classifier_.setCallback(onClassifier, this);
    loop->addSource(&classifier_.event);
    classifier_.enable();
    // Called once by hand to take in readers that were active before the callback was set.
    onDemand(this);
    biasFit_.setCallback(onBiasFit, this);
    loop->addSource(&biasFit_.event);
    biasFit_.enable();
}

void QVPressureModule::handleCommand(const uint8_t* command) {
    if (command[0] != kQVCommandConfigure)
        return;
    const uint8_t on = command[47];
    QV_log(QV_FMT("fAlwaysOnPressureSensor=%u"), on);
    alwaysOn_ = on;
    // How long the fast rate must see rest before slowing down: 60 s with the flag, 5 s without.
    fastHold_ = on ? 60000000 : 5000000;
}

void QVPressureModule::setInterval(uint32_t v) {
    QV_set_property(pressure_, 0, v, this);
    const SNXStatus s = QV_set_property(pressure_, 22, v, this);
    // The interval is read back for the log line alone; a failed read is logged as 0.
    uint32_t back = 0, size = 4;
    if (SNX_service_get_property(pressure_, 22, &back, &size, this) != kSNXSuccess)
        back = 0;
    QV_log(QV_FMT("togglePressureRate,ExpectedPressureInterval,%u,ErrorSetBatchInterval,%d,"
                  "ReturnedBatchIntervalMicroseconds,%u,timestamp,%llu"),
           v, s, back, SNX_get_current_timestamp());
}

void QVPressureModule::sample(SNXArg argument, SNXServiceRecord*, const void* header,
                              uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVPressureModule*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    // The data begins with the header, so offsets count from headerLength: two bytes skipped, four
    // of pressure, four of temperature, ten in all. Data notifications go to the live history,
    // rate-control packets to the batch one.
    if ((h.code != kCodeDataNotification && h.code != kCodeRateControl) ||
        length < headerLength + 10)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const float t = static_cast<float>(SNX_read<int32_t>(bytes, headerLength + 6)) / 65536;
    const float raw = static_cast<float>(SNX_read<int32_t>(bytes, headerLength + 2));
    const QVPressureSample s{QV_corrected_pressure(raw, t, self->k_, self->b_, self->tmax_), t,
                             h.timestamp};
    (h.code == kCodeDataNotification ? self->history_ : self->batch_).push(s);
}

uint32_t QVPressureModule::onDemand(void* argument) {
    auto* self = static_cast<QVPressureModule*>(argument);
    // Counts readers of the live history only; readers of the batch channel do not start the
    // sensor.
    const uint8_t wanted = self->watcher_.countActive() != 0;
    if (wanted == self->demand_)
        return 0;
    self->demand_ = wanted;
    if (wanted) {
        self->rate_ = kFast;
        // Zero means unset: the next classifier output supplies the start time, so time spent
        // switched off does not count towards the hold.
        self->reference_ = 0;
        self->setInterval(kFastInterval);
    } else {
        self->rate_ = kOff;
        self->setInterval(0);
    }
    return 0;
}

uint32_t QVPressureModule::onClassifier(void* argument) {
    auto* self = static_cast<QVPressureModule*>(argument);
    uint8_t record[120];
    self->classifier_.read(record);
    if ((!self->toggling_ && !self->alwaysOn_) || self->rate_ == kOff)
        return 0;
    const uint32_t activity = SNX_read<uint32_t>(record, 8);
    const uint64_t time = SNX_read<uint64_t>(record, 24);
    if (!self->reference_)
        self->reference_ = time;
    if (self->rate_ == kSlow) {
        // At the slow rate, reference_ is the time of the last rest output. If that was at 10 s,
        // an output without rest bits at 12 s (2000000 µs) changes nothing, while one a
        // microsecond later selects the fast rate.
        if (activity & kRestBits)
            self->reference_ = time;
        if (time - self->reference_ >= kSlowToFast) {
            self->rate_ = kFast;
            self->reference_ = time;
            self->setInterval(kFastInterval);
            QV_log(QV_FMT("[Pressure] fast rate"));
        }
    } else {
        // At the fast rate the roles reverse: an output with neither bit 0 nor bit 1 restarts the
        // hold, so only unbroken rest longer than fastHold_ slows the sensor. An output with just
        // bit 8 or 9 therefore prolongs either rate.
        if (!(activity & 3))
            self->reference_ = time;
        if (time - self->reference_ > self->fastHold_) {
            self->rate_ = kSlow;
            self->reference_ = time;
            self->setInterval(kSlowInterval);
            QV_log(QV_FMT("[Pressure] slow rate"));
        }
    }
    return 0;
}

uint32_t QVPressureModule::onBiasFit(void* argument) {
    auto* self = static_cast<QVPressureModule*>(argument);
    uint8_t fit[16];
    // The first four bytes of the fit are not used. New coefficients apply to later samples; those
    // already in the histories keep their values.
    self->biasFit_.read(fit);
    self->k_ = SNX_read<float>(fit, 4);
    self->b_ = SNX_read<float>(fit, 8);
    self->tmax_ = SNX_read<float>(fit, 12);
    return 0;
}

// The range sequences.

namespace {

bool open_page(QVRegisterPort& port, uint8_t page) {
    // The bytes go to one register in table order, and the page is selected only after all six
    // were accepted.
    for (uint8_t b : kExtendedPage)
        if (!port.write(0x7E, b))
            return false;
    return port.write(0x7F, page);
}

bool close_page(QVRegisterPort& port) {
    return port.write(0x7F, 0);
}

// A read that fails leaves the page: nothing of its reply is written anywhere.
bool read_or_close(QVRegisterPort& port, uint16_t reg, uint8_t* out, uint8_t count) {
    if (port.read(reg, out, count))
        return true;
    close_page(port);
    return false;
}

}  // namespace

bool QV_set_gyro_4k_range(QVRegisterPort& port) {
    uint8_t r[5] = {};
    if (!open_page(port, 0xD0) || !read_or_close(port, 0x0C, r, 5))
        return false;
    // On an extended page the register's own value starts at index 4 of the reply, hence five
    // bytes read for one used. Setting a bit by OR makes this step harmless to repeat.
    port.write(0x0C, r[4] | 0x40);
    return close_page(port);
}

// Unlike the gyro sequence, this one is not repeatable: a second run would step the range fields
// and halve the stored values again. The caller's done flag prevents that.
bool QV_set_accel_32g_range(QVRegisterPort& port) {
    uint8_t r[10] = {};
    if (!port.read(0x19, r, 1))
        return false;
    port.write(0x19, r[0] & 0xFC);
    if (!open_page(port, 0xD3) || !read_or_close(port, 0x00, r, 5))
        return false;
    const uint8_t v = r[4];
    // Adds one to each of three two-bit fields, at bits 0, 2 and 4, and keeps bits 6 and 7: 0x15
    // becomes 0x2A. This presumes no field already holds 3, as its carry would spill over.
    port.write(0x00,
               static_cast<uint8_t>(((v & ~0x3C) + 1) | ((v & 0x0C) + 4) | ((v & 0x30) + 16)));
    // Moves straight to the next page; the opening sequence is not sent again until the page is
    // closed.
    port.write(0x7F, 0xD2);
    if (!read_or_close(port, 0x10, r, 10))
        return false;
    for (int i = 0; i < 3; ++i) {
        const uint8_t low = r[4 + 2 * i], high = r[5 + 2 * i];
        // Halves an 11-bit signed value and keeps the upper five bits of the high byte. Low 0x38
        // and high 0xAF give 0x738, or -200; half is -100, written back as 0x9C and 0xAF.
        int32_t value = low | (high & 7) << 8;
        if (value & 0x400)
            value -= 0x800;
        value /= 2;
        port.write(static_cast<uint16_t>(0x10 + 2 * i), static_cast<uint8_t>(value));
        port.write(static_cast<uint16_t>(0x11 + 2 * i),
                   static_cast<uint8_t>(((value >> 8) & 7) | (high & 0xF8)));
    }
    port.write(0x7F, 0xD1);
    if (!read_or_close(port, 0x13, r, 7))
        return false;
    // These are plain signed bytes, halved towards zero: 0xFB (-5) becomes 0xFE (-2).
    for (int i = 0; i < 3; ++i)
        port.write(static_cast<uint16_t>(0x13 + i),
                   static_cast<uint8_t>(static_cast<int8_t>(r[4 + i]) / 2));
    return close_page(port);
}

// The full-scale switching module.

class QVFullScaleModule::ServicePort final : public QVRegisterPort {
public:
    explicit ServicePort(SNXServiceRecord* accel) : accel_(accel) {}
    bool read(uint16_t reg, uint8_t* out, uint8_t count) override {
        uint8_t request[3];
        SNX_write(request, reg);
        request[2] = count;
        uint32_t size = count;
        // A reply of another length counts as failure, so callers never use a partly filled
        // buffer.
        return SNX_service_command(accel_, 2, request, sizeof request, out, &size) == kSNXSuccess &&
               size == count;
    }
    bool write(uint16_t reg, uint8_t value) override {
        // The request is sent at its full 131 bytes with a count of 1; the bytes after the value
        // stay zero.
        uint8_t request[131] = {};
        SNX_write(request, reg);
        request[2] = 1;
        request[3] = value;
        return SNX_service_command(accel_, 3, request, sizeof request) == kSNXSuccess;
    }

private:
    SNXServiceRecord* accel_;
};

QVFullScaleModule::QVFullScaleModule()
    : configure_(QV_channel(kQVChannelConfigure)),
      history_(QV_channel(kQVChannelFastAccelHistory)),
      watcher_(QV_channel(kQVChannelFastAccelHistory)) {
    gQVFastAccelHistory = &history_;
}

void QVFullScaleModule::attach(RunLoop*, QVSNXService*) {
    if (!QV_service_register_data(&accel_, 0xff00, 3, sample, reinterpret_cast<SNXArg>(this)))
        return;
    RunLoop* loop = RunLoop::current();
    configure_.setCallback(onConfigure, this);
    loop->addSource(&configure_.event);
    configure_.enable();
    watcher_.setCallback(onDemand, this);
    loop->addSource(&watcher_.event);
}

void QVFullScaleModule::sample(SNXArg argument, SNXServiceRecord*, const void* header,
                               uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVFullScaleModule*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    if (h.code != kCodeLocalAccelSample || length < headerLength + sizeof(AxisSamplePayload))
        return;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    // Only channel 0 is kept. Its axes are 16.16 g, so -32768 becomes -0.5.
    if (s.channel != 0)
        return;
    constexpr float kUnit = 1.0f / 65536;
    self->history_.push({static_cast<float>(s.x) * kUnit, static_cast<float>(s.y) * kUnit,
                         static_cast<float>(s.z) * kUnit, h.timestamp});
}

uint32_t QVFullScaleModule::onDemand(void* argument) {
    auto* self = static_cast<QVFullScaleModule*>(argument);
    // 1250 µs is 800 samples a second. Unlike the pressure module, this writes the property on
    // every watcher event, changed or not.
    QV_set_property(self->accel_, 0, self->watcher_.countActive() ? 1250 : 0, self);
    return 0;
}

uint32_t QVFullScaleModule::onConfigure(void* argument) {
    auto* self = static_cast<QVFullScaleModule*>(argument);
    uint8_t c[52];
    self->configure_.read(c);
    // Indexed by configuration byte 38; entry 0 is a placeholder that the range check keeps out of
    // use.
    constexpr uint32_t kFallStatsSetting[4] = {0, 190, 400, 48};
    if (c[38] >= 1 && c[38] <= 3)
        QV_set_property(self->accel_, 4, kFallStatsSetting[c[38]], self);
    if (!c[43])
        return 0;
    ServicePort port(self->accel_);
    if (!g_gyro_range_done) {
        // Set before the attempt, so a failed sequence is not tried again by a later
        // configuration. The gyro registers are reached through the accelerometer's service.
        g_gyro_range_done = 1;
        QV_log(QV_FMT("Set Gyro4k FSR"));
        QV_set_gyro_4k_range(port);
    }
    if (!g_accel_range_done) {
        g_accel_range_done = 1;
        QV_log(QV_FMT("Set Acc32g FSR v2"));
        QV_set_accel_32g_range(port);
    }
    return 0;
}
