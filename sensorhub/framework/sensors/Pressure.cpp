// The pressure service and its acceleration compensator.

#include "sensorhub/framework/sensors/Pressure.h"

#include <cstring>

#include "kit/kernel/heap.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"

namespace {

constexpr const char* kFile = "Pressure";
constexpr const char* kControllerFile = "PressureController";
// Works out to 100000. The accelerometer queue keeps 15 samples, normally 10000 apart, so a
// pressure sample batched for longer than that history would find no earlier acceleration and go
// out uncorrected.
constexpr uint32_t kLatencyLimit = (15 - 5) * 10000;

constexpr uint8_t kDescriptor[20] = {0x06, 0x20, 0x00, 0x0A, 0x31, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0A, 0x81, 0x02, 0xC0};

PressureSample packet_of(const void* bytes) {
    return SNX_read<PressureSample>(bytes);
}

}  // namespace

// The compensator.

void PressureController::accelData(SNXArg argument, SNXServiceRecord*, const void*, uint32_t,
                                   const void* data, uint32_t length, uint32_t) {
    // The argument is the controller itself, as handed over when the callback was registered in
    // set.
    auto* self = reinterpret_cast<PressureController*>(argument);
    if (length < sizeof(AxisSample))
        return;
    const auto header = SNX_read<SNXSubPacketHeader>(data);
    if (header.code != kCodeAccelSample)
        return;
    // Samples that arrive while the compensator is stopped are counted too, then dropped, because
    // stopping does not remove the callback.
    ++self->accelReceived;
    if (!self->running)
        return;
    self->accelQueue.push(data, true);
    // The new sample may be the first one later than a waiting pressure sample, which is the
    // condition step waits for.
    self->processQueue();
}

SNXStatus PressureController::set(uint32_t selector, const void* data, uint32_t size) {
    if (selector == kConfigure) {
        if (!data || size < sizeof configuration)
            return SNX_tollgate(kControllerFile, __LINE__, kSNXErrorBadArgument);
        // A second configuration comes from outside: it is refused, the first one stays.
        if (configured)
            return SNX_tollgate(kControllerFile, __LINE__, kSNXErrorNotPermitted);
        std::memcpy(configuration, data, sizeof configuration);
        // Set before the accelerometer is looked up, so the first block of sufficient size counts
        // as the configuration even when that lookup fails.
        configured = 1;
        // The capacity is in bytes and covers one element more than the queue is meant to hold:
        // for the pressure queue 72 * (5 + 1) = 432.
        const auto allocate = [](CircularQueue& q, uint32_t element, uint32_t entries) {
            q.storage = static_cast<uint8_t*>(PLX_calloc(entries + 1, element));
            if (!q.storage)
                SNX_panic_with_location(kControllerFile, __LINE__, element);
            q.elementSize = element;
            q.capacity = element * (entries + 1);
            q.reset();
        };
        allocate(accelQueue, sizeof(AxisSample), kAccelQueue);
        allocate(pressureQueue, sizeof(Pending), kPressureQueue);
        // Bytes 4 to 15 are the factors for x, y and z that step multiplies with the acceleration.
        const int32_t* k = reinterpret_cast<const int32_t*>(configuration + 4);
        if (SNX_service_find(0xFF00, 3, &accelService)) {
            if (SNX_service_register_data_callback(accelService, accelData,
                                                   reinterpret_cast<SNXArg>(this),
                                                   reinterpret_cast<SNXArg>(this)))
                SNX_panic_with_location(kControllerFile, __LINE__, 0);
            accelQueue.reset();
            pressureQueue.reset();
            SNX_log(7, kControllerFile, __LINE__,
                    "PressureAccelCompensator initialized: %u, %u, %u", static_cast<unsigned>(k[0]),
                    static_cast<unsigned>(k[1]), static_cast<unsigned>(k[2]));
            // Only now may the compensator run: both queues have storage and the accelerometer can
            // reach accelData.
            available = 1;
        } else {
            SNX_log(5, kControllerFile, __LINE__, "PressureAccelCompensator failed to initialize");
            available = 0;
        }
        // After a failed lookup available is 0 and startCompensator returns at once, so one call
        // serves both branches.
        if (clientActive)
            startCompensator();
        return kSNXSuccess;
    }
    if (selector == kEnable) {
        if (!data || size < 4)
            return SNX_tollgate(kControllerFile, __LINE__, kSNXErrorBadArgument);
        const uint32_t v = SNX_read<uint32_t>(data);
        // Without an accelerometer the request reports success but leaves the state as it was.
        if (!available) {
            SNX_log(5, kControllerFile, __LINE__, "PrAs algorithm state : %s manually",
                    "cannot be modified");
            return kSNXSuccess;
        }
        SNX_log(5, kControllerFile, __LINE__, "PrAs algorithm state : %s manually",
                v ? "enabled" : "disabled");
        const uint8_t nowDisabled = v ? 0 : 1;
        // Only a change of state acts, so repeating the current setting neither flushes nor
        // restarts anything. Enabling also needs a client with an interval; otherwise the start is
        // left to sampleIntervalChanged.
        if (nowDisabled != disabled) {
            disabled = nowDisabled;
            if (!v)
                stopCompensator();
            else if (resolvedInterval())
                startCompensator();
        }
        return kSNXSuccess;
    }
    return kSNXErrorBadArgument;
}

// Uses both pointers unchecked: Pressure::getProperty turns null ones away before it forwards
// properties 211 and 213. On entry the size is the room in the buffer, on success the bytes
// written.
SNXStatus PressureController::get(uint32_t selector, void* data, uint32_t* size) {
    if (selector == kEnable) {
        if (*size < 4)
            return kSNXErrorBadArgument;
        SNX_write<uint32_t>(data, disabled ? 0 : 1);
        *size = 4;
        return kSNXSuccess;
    }
    if (selector == kConfigure) {
        if (*size < sizeof configuration)
            return kSNXErrorBadArgument;
        // Until compensation is available the answer is a success with zero bytes, not an error.
        if (!available) {
            *size = 0;
            return kSNXSuccess;
        }
        std::memcpy(data, configuration, sizeof configuration);
        *size = sizeof configuration;
        return kSNXSuccess;
    }
    return kSNXErrorBadArgument;
}

// Cuts the latency the clients ask for to the limit: 250000 becomes 100000, while 40000 and 0 pass
// unchanged.
uint32_t PressureController::resolvedLatency() {
    const uint32_t v = SensorController::resolvedLatency();
    return v && v > kLatencyLimit ? kLatencyLimit : v;
}

// The base handles each change first. The accelerometer then runs only while pressure is being
// sampled; going from one nonzero interval to another keeps the queues, since startCompensator
// does nothing when already running.
void PressureController::sampleIntervalChanged(uint32_t interval) {
    SensorController::sampleIntervalChanged(interval);
    if (disabled || !clientActive || !available)
        return;
    if (interval)
        startCompensator();
    else
        stopCompensator();
}

void PressureController::unitModeChanged(uint32_t mode) {
    if (disabled)
        return;
    // Mode 2 is the compensated one. Modes 0 and 1, chosen through properties 10 and 13, stop the
    // compensator, and deliver then passes packets straight to the base.
    if (mode == 2) {
        clientActive = 1;
        if (resolvedInterval())
            startCompensator();
    } else if (mode == 0 || mode == 1) {
        clientActive = 0;
        stopCompensator();
    } else {
        SNX_panic_with_location(kControllerFile, __LINE__, mode);
    }
}

void PressureController::startCompensator() {
    if (!available || running)
        return;
    // The controller is the client here and in stopCompensator, so the zero written there
    // withdraws this same request.
    if (SNX_service_set_property(accelService, 0, &accelInterval, 4, this))
        SNX_panic_with_location(kControllerFile, __LINE__, accelInterval);
    running = 1;
    SNX_log(7, kControllerFile, __LINE__, "PressureAccelCompensator started @ %llu",
            static_cast<unsigned long long>(SNX_get_current_timestamp()));
    // Samples left from an earlier run must not be paired with new ones.
    accelQueue.reset();
    pressureQueue.reset();
}

void PressureController::stopCompensator() {
    if (!available || !running)
        return;
    // Cleared first, so that from here on accelData drops what still arrives and deliver no longer
    // queues.
    running = 0;
    const uint32_t zero = 0;
    if (SNX_service_set_property(accelService, 0, &zero, 4, this))
        SNX_panic_with_location(kControllerFile, __LINE__, 0);
    accelQueue.reset();
    delayed = 0;
    Pending entry;
    // Held samples are not lost: they leave in queue order, without correction, and count in both
    // flushed and uncorrected.
    while (pressureQueue.pop(&entry)) {
        deliverUncorrected(entry);
        ++flushed;
    }
    SNX_log(7, kControllerFile, __LINE__, "PressureAccelCompensator stopped @ %llu",
            static_cast<unsigned long long>(SNX_get_current_timestamp()));
}

void PressureController::deliverPair(const PressureSample& first, const PressureSample& second,
                                     const Pending& entry) {
    // Copies are needed because dispatch takes pointers to writable packets and the arguments are
    // const. The record is the one from the latest deliver, while channel and flags are those the
    // sample came with.
    PressureSample a = first, b = second;
    void* list[2] = {&a, &b};
    dispatch(list, 2, pressureRecord, entry.eventChannel != 0, entry.flags);
}

// Sends the same pair of codes as a corrected sample, so receivers see one format; here both
// packets carry the same pressure.
void PressureController::deliverUncorrected(const Pending& entry) {
    const PressureSample stored = packet_of(entry.packet);
    PressureSample raw = stored;
    raw.header.code = kCodeRateControl;
    deliverPair(stored, raw, entry);
    ++uncorrected;
}

// Handles the oldest pressure sample. True means it has left the queue, corrected or not; false
// means there is none or it must wait for a later accelerometer sample.
bool PressureController::step() {
    if (pressureQueue.empty())
        return false;
    Pending entry;
    // Read without popping, since the entry has to stay queued if it must wait.
    std::memcpy(&entry, pressureQueue.storage + pressureQueue.read, sizeof entry);
    const PressureSample stored = packet_of(entry.packet);
    const uint64_t tp = stored.header.timestamp;
    const uint32_t n = accelQueue.count();
    if (n == 0)
        return false;
    // Counts back from the write position, 0 being the newest sample. The capacity is added first
    // so the unsigned subtraction cannot wrap: with 16 slots, write at slot 2 and fromNewest 4,
    // the result is (2 + 16 - 5) % 16 = slot 13.
    const auto sampleAt = [&](uint32_t fromNewest) {
        const uint32_t e = accelQueue.elementSize;
        const uint32_t offset =
            (accelQueue.write + accelQueue.capacity - (fromNewest + 1) * e) % accelQueue.capacity;
        return SNX_read<AxisSample>(accelQueue.storage + offset);
    };
    if (sampleAt(0).header.timestamp <= tp)
        return false;
    // Searches from new to old for the nearest sample strictly before the pressure time. With
    // accelerometer times 100, 110 and 120, a pressure time of 115 takes 110, gap 5; a pressure
    // time of 110 skips its equal and takes 100, gap 10.
    for (uint32_t i = 1; i < n; ++i) {
        const AxisSample a = sampleAt(i);
        const uint64_t ta = a.header.timestamp;
        if (ta >= tp)
            continue;
        pressureQueue.pop(nullptr);
        const uint64_t gap = tp - ta;
        smallestGap = gap < smallestGap ? gap : smallestGap;
        largestGap = gap > largestGap ? gap : largestGap;
        const int32_t* k = reinterpret_cast<const int32_t*>(configuration + 4);
        // Each factor is widened before multiplying, since a product can exceed 32 bits.
        const int64_t sum = static_cast<int64_t>(k[0]) * a.payload.x +
                            static_cast<int64_t>(k[1]) * a.payload.y +
                            static_cast<int64_t>(k[2]) * a.payload.z;
        // The division drops the fraction towards zero. Factors 0, 0, 2000 and z = 65536 give
        // 131072000 / 65536000 = 2, so a pressure of 100000 becomes 99998; a negative sum raises
        // the pressure instead.
        const int64_t correction = sum / 65536000;
        PressureSample fixed = stored;
        fixed.payload.pressure = static_cast<int32_t>(fixed.payload.pressure - correction);
        // The uncorrected value goes along as the second packet, told apart by its code.
        PressureSample raw = stored;
        raw.header.code = kCodeRateControl;
        deliverPair(fixed, raw, entry);
        ++corrected;
        return true;
    }
    // A later sample exists but no earlier one. Waiting would not help, as new samples only get
    // later, so the entry goes out as it is.
    pressureQueue.pop(nullptr);
    deliverUncorrected(entry);
    return true;
}

// One accelerometer sample can release several pressure samples. Stopping at the first that must
// wait keeps them in order.
void PressureController::processQueue() {
    while (step()) {
    }
}

void PressureController::deliver(void* packet, SNXServiceRecord* record, bool eventChannel,
                                 uint32_t flags, SensorChainNode* chain) {
    const auto header = SNX_read<SNXSubPacketHeader>(packet);
    if (header.code != kCodeDataNotification)
        SNX_panic_with_location(kControllerFile, __LINE__, header.code);
    // Stored even when not running; the pairs sent later from accelData or stopCompensator need
    // it.
    pressureRecord = record;
    if (!running) {
        SensorController::deliver(packet, record, eventChannel, flags, chain);
        return;
    }
    ++queued;
    void* slot = pressureQueue.reserve(false);
    // With five samples already held, the oldest is sent uncorrected to make room, so the new one
    // always gets a slot.
    if (!slot) {
        Pending oldest;
        pressureQueue.pop(&oldest);
        deliverUncorrected(oldest);
        slot = pressureQueue.reserve(false);
        ++delayed;
        const uint64_t now = SNX_get_current_timestamp();
        // Tested for equality so that a long blockage is logged once. The count covers consecutive
        // arrivals at a full queue; one arrival that finds room resets it, and 1800 in a row are
        // fatal.
        if (delayed == 150)
            SNX_log(5, kControllerFile, __LINE__,
                    "Pressure queue blocked log-timeout : num delayed samples = %u @ %llu", delayed,
                    static_cast<unsigned long long>(now));
        if (delayed >= 1800)
            SNX_panic_with_location(kControllerFile, __LINE__, delayed);
    } else if (delayed) {
        SNX_log(3, kControllerFile, __LINE__,
                "Pressure queue unblocked : num delayed samples = %u @ %llu", delayed,
                static_cast<unsigned long long>(SNX_get_current_timestamp()));
        delayed = 0;
    }
    // Zeroed because the sample fills only 34 of the 48 packet bytes and the whole entry is copied
    // into the queue.
    Pending entry{};
    entry.time = header.timestamp;
    entry.eventChannel = eventChannel;
    entry.flags = flags;
    entry.queued = SNX_get_current_timestamp();
    std::memcpy(entry.packet, packet, sizeof(PressureSample));
    std::memcpy(slot, &entry, sizeof entry);
    const uint32_t depth = pressureQueue.count();
    deepest = depth > deepest ? depth : deepest;
    // A sample delivered late may already have its later accelerometer sample, so it need not wait
    // for the next one.
    if (!accelQueue.empty())
        processQueue();
}

// The service.

void Pressure::systemReady(RunLoop* loop) {
    componentCheck = ComponentCheck::attach("pressure", this);
    SNX_sensor_register_power_logs(this, name());
    NimbusSensor::systemReady(loop);
}

SNXStatus Pressure::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (capacity < sizeof kDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}

bool Pressure::matches(uint32_t usagePage, uint32_t usage) {
    return usagePage == 0x20 && usage == 0x31;
}

SNXStatus Pressure::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (!out || !size)
        return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
    // Calling through the member pointer still reaches the driver's override. An error from it is
    // returned and nothing is written to the reply.
    const auto value = [&](SNXStatus (Pressure::*get)(uint32_t*)) {
        uint32_t v = 0;
        const SNXStatus s = (this->*get)(&v);
        return s ? s : SNX_reply_u32(out, size, v);
    };
    switch (id) {
    case 4:
        return value(&Pressure::getValue4);
    case 10:
        return SNX_reply_u32(out, size, unitMode == 0);
    case 13:
        return SNX_reply_u32(out, size, unitMode == 1);
    case 32:
    // The id is passed on so the driver can tell the two records apart.
    case 208:
        return readCalibrationRecord(id, out, size);
    case 209:
        return value(&Pressure::getValue209);
    case 210:
        return value(&Pressure::getValue210);
    case 211:
        return controller->get(PressureController::kConfigure, out, size);
    case 213:
        return controller->get(PressureController::kEnable, out, size);
    default:
        return NimbusSensor::getProperty(id, out, size, client);
    }
}

SNXStatus Pressure::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    // Comes before any handling, so a refused write changes neither this service nor its
    // controller.
    if (const SNXStatus s = propertyWriteAllowed(id))
        return s;
    const bool has4 = value && size >= 4;
    const uint32_t v = has4 ? SNX_read<uint32_t>(value) : 0;
    switch (id) {
    case 4:
        if (!has4)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        return setValue4(v);
    case 10:
    case 13:
        if (!has4)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // A zero written to either id selects mode 2. Writing 1 to property 13 gives mode 1;
        // writing 0 to property 10 then gives mode 2, and both read back as 0.
        unitMode = v ? (id == 10 ? 0 : 1) : 2;
        controller->unitModeChanged(unitMode);
        return kSNXSuccess;
    case 11:
        if (!value)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        // No minimum size is checked here; the driver receives the length and has to judge it.
        return setCalibration(value, size);
    case 209:
        if (!has4)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        return setValue209(v);
    case 210:
        if (!has4)
            return SNX_tollgate(kFile, __LINE__, kSNXErrorBadArgument);
        return setValue210(v);
    case 211:
        return controller->set(PressureController::kConfigure, value, size);
    case 213:
        return controller->set(PressureController::kEnable, value, size);
    default:
        return NimbusSensor::setProperty(id, value, size, client);
    }
}
