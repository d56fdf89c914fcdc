#include "sensorhub/proximity/light/ALSService.h"

#include <cstring>

#include "kit/endpoints/statreport.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/VGLTarget.h"

namespace {

constexpr const char* kFile = "ALSService";

SNXStatus reply_bytes(void* out, uint32_t* size, const void* value, uint32_t length) {
    if (!out || !size || *size < length)
        return kSNXErrorBadArgument;
    std::memcpy(out, value, length);
    *size = length;
    return kSNXSuccess;
}

}  // namespace

ALSService::ALSService(uint8_t address8, uint16_t commandChannel, uint16_t readChannel,
                       uint16_t pin)
    : bus_(&gVGLSequencer[2], address8, commandChannel, readChannel, pin, 0) {}

SNXStatus ALSService::init(RunLoop* loop) {
    loop_ = loop ? loop : &gMainRunLoop;
    bus_.configureDefault(0, nullptr);
    bus_.configureDefault(1, nullptr);
    PLX_lock_init(&residency_.lock);
    residency_.state = 0;
    residency_.last = 0;
    residency_.time[0] = residency_.time[1] = 0;
    residency_.entries[0] = residency_.entries[1] = 0;
    rememberedOn_ = false;
    return ALSVGLDriver::init(loop);
}

void ALSService::systemReady(RunLoop*) {
    if (logLevel_ >= 7)
        SNX_log(7, kFile, __LINE__, "%s", "systemReady");
    SNXServiceRecord* wakehint = nullptr;
    if (SNX_service_find_by_name("wakehint", &wakehint))
        SNX_service_register_data_callback(wakehint, wakeHintCallback,
                                           reinterpret_cast<SNXArg>(this),
                                           reinterpret_cast<SNXArg>(record));
    wake_.init(wakeHintEvent, this);
    loop_->addSource(&wake_);
    updateResidency();
    static constexpr const char* kStates[] = {"OFF", "ON"};
    const PLX_status s = PLX_statreport_add_channel(
        {.id = reinterpret_cast<uintptr_t>(record),
         .name = "als",
         .group = "VGL Sensors",
         .descriptor = 0x0100007900000000,
         .entry_count = 2,
         .kind = PLX_STATREPORT_STATES,
         .value =
             [](void* self, uint32_t state, uint64_t* entries) {
                 return static_cast<ALSService*>(self)->residency(state, entries);
             },
         .argument = this,
         .state_names = kStates});
    if (s != PLX_OK)
        SNX_log(3, kFile, __LINE__, "Couldn't register statreporters");
}

void ALSService::wakeHintCallback(SNXArg argument, SNXServiceRecord*, const void*, uint32_t,
                                  const void*, uint32_t, uint32_t) {
    auto* self = reinterpret_cast<ALSService*>(argument);
    if (self->wake_.enabled())
        self->wake_.signal();
}

uint32_t ALSService::wakeHintEvent(void* self) {
    static_cast<ALSService*>(self)->wakeHint();
    return 0;
}

SNXStatus ALSService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 10:
        return reply_bytes(out, size, &rawMode_, 1);
    case 13:
        return reply_bytes(out, size, &testMode_, 1);
    case 15:
        return reply_bytes(out, size, deviceName_,
                           static_cast<uint32_t>(std::strlen(deviceName_) + 1));
    case 17:
        return reply_bytes(out, size, &chipId_, 4);
    case 30:
        return SNX_reply_u32(out, size, 1);
    case 46:
        return SNX_reply_u32(out, size, 5);
    case 69: {
        // The bus device's 24 bytes of information (all zero for this one), then the name.
        uint8_t info[32] = {};
        std::strncpy(reinterpret_cast<char*>(info + 24), name() ? name() : "", 7);
        return reply_bytes(out, size, info, sizeof info);
    }
    case 215:
        return reply_bytes(out, size, &rangeMode_, 1);
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus ALSService::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    if (!value || size == 0)
        return kSNXErrorBadArgument;
    const uint8_t byte = SNX_read<uint8_t>(value);
    const auto word = [&](uint32_t* out) {
        if (size < 4)
            return false;
        *out = SNX_read<uint32_t>(value);
        return true;
    };
    uint32_t v = 0;
    switch (id) {
    case 10:
        rawMode_ = byte;
        return kSNXSuccess;
    case 11:
        SNX_log(6, kFile, __LINE__, "%s: Recieve calibration data.", partName_);
        return LoadALSCalibrationData(value, size);
    case 69:
        return kSNXSuccess;
    case 215:
        SNX_log(6, kFile, __LINE__, "%s: AP requested mode %d, current = %d", partName_, byte,
                rangeMode_);
        rangeMode_ = byte;
        return kSNXSuccess;
    case 217:
        autoGain_ = byte;
        return kSNXSuccess;
    case 218:
    case 219:
    case 220:
    case 221:
    case 222:
    case 223:
        if (!word(&v))
            return kSNXErrorBadArgument;
        // Key 223 names a sixth channel, which this sensor does not have.
        if (id - 218 < kLightChannels) {
            overrides_[id - 218] = v;
            overridden_[id - 218] = true;
        }
        return kSNXSuccess;
    case 224:
        for (bool& mark : overridden_)
            mark = byte != 0;
        SNX_log(6, kFile, __LINE__, "%s: channel override turned %s ", partName_,
                byte ? "on" : "off");
        return kSNXSuccess;
    case 225:
        if (!word(&v))
            return kSNXErrorBadArgument;
        logLevel_ = v;
        SNX_log(6, kFile, __LINE__, "%s Setting log level = %d", partName_, static_cast<int>(v));
        return kSNXSuccess;
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

bool ALSService::matches(uint32_t usagePage, uint32_t usage) {
    return usagePage == 0xFF00 && usage == 4;
}

SNXStatus ALSService::handleMessage279(uint32_t value) {
    if (value == 0) {
        rememberedOn_ = powerOn_;
        if (powerOn_)
            SetSensorEnabled(false);
    } else if (rememberedOn_) {
        SetSensorEnabled(true);
    }
    return kSNXSuccess;
}

SNXStatus ALSService::readReg(uint32_t reg, void* buffer, uint32_t length) {
    const SNXStatus s = bus_.readRegisters(reg, buffer, length);
    if (s)
        SNX_log(3, kFile, __LINE__, "%s: Failed with result = %x", partName_, s);
    return s;
}

SNXStatus ALSService::writeReg(uint32_t reg, const void* data, uint32_t length) {
    const SNXStatus s = bus_.writeRegisters(reg, data, length);
    if (s)
        SNX_log(3, kFile, __LINE__, "%s: Failed with result = %x", partName_, s);
    return s;
}

void ALSService::setDeviceInfo(uint32_t chipId, const char* device, const char* part,
                               const char* revision) {
    chipId_ = chipId;
    deviceName_ = device;
    partName_ = part;
    revision_ = revision;
}

void ALSService::updateResidency() {
    LockGuard guard(&residency_.lock);
    const uint64_t now = SNX_get_current_timestamp();
    const uint32_t state = powerOn_ ? 1 : 0;
    if (residency_.last)
        residency_.time[residency_.state] += now - residency_.last;
    if (state != residency_.state)
        ++residency_.entries[state];
    residency_.last = now;
    residency_.state = state;
}

uint64_t ALSService::residency(uint32_t state, uint64_t* entries) {
    if (state > 1) {
        if (entries)
            *entries = 0;
        return 0;
    }
    updateResidency();
    LockGuard guard(&residency_.lock);
    if (entries)
        *entries = residency_.entries[state];
    return residency_.time[state];
}
