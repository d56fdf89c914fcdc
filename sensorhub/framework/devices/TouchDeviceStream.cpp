#include "sensorhub/framework/devices/TouchDeviceStream.h"

#include <cstring>

#include "kit/kernel/interrupt.h"
#include "sensorhub/framework/devices/DeviceTrace.h"

namespace {
constexpr uint32_t kTraceBit = 8;
}  // namespace

SNXStatus TouchDeviceStream::init() {
    read_ = write_ = 0;
    statsPointer_ = &stats_;
    stats_ = {};
    return kSNXSuccess;
}

void TouchDeviceStream::readStatistics(void* out) const {
    std::memcpy(out, &stats_, sizeof stats_);
}

uint32_t TouchDeviceStream::transfer(uint32_t direction, void* buffer, uint32_t length) {
    size_t n = length;
    if (!device || PLX_dev_transfer(device, direction, buffer, &n) & 0x80000000)
        return 0;
    return static_cast<uint32_t>(n);
}

void TouchDeviceStream::dropByte() {
    uint8_t discard = 0;
    transfer(1, &discard, 1);
}

SNXStatus TouchDeviceStream::enableLineEvents(uint32_t on) {
    if (on)
        return PLX_dev_control(device, 35,
                               reinterpret_cast<uint64_t>(&TouchDeviceStream::lineEvent),
                               reinterpret_cast<uint64_t>(this));
    return PLX_dev_control(device, 35, 0, 0);
}

SNXStatus TouchDeviceStream::open() {
    SNX_device_trace(streamId, kTraceBit, 61, kTraceBit, kSNXTraceContext, 1, 0);
    ++stats_.words[1];
    stats_.words[9] = 0;
    stats_.words[13] = 0;
    if (callback(kOpened))
        PLX_dev_control(device, 22, tableA[kOpened], tableB[kOpened]);
    const PLX_status opened = PLX_dev_control(device, 24, 1);
    if (Function f = callback(kOpened))
        return f(argument(kOpened));
    return opened;
}

SNXStatus TouchDeviceStream::close() {
    static const uint64_t kThousand = 1000;
    PLX_dev_control(device, 36, reinterpret_cast<uint64_t>(&kThousand));
    SNX_device_trace(streamId, kTraceBit, 61, kTraceBit, kSNXTraceContext, 0, 0);
    PLX_dev_control(device, 24, 0);
    return PLX_dev_control(device, 22, 0, 0);
}

SNXStatus TouchDeviceStream::start() {
    SNX_device_trace(streamId, kTraceBit, 60, kTraceBit, kSNXTraceContext, 1, 0);
    ++stats_.words[0];
    for (uint32_t w : {3u, 5u, 11u, 15u, 17u, 19u})
        stats_.words[w] = 0;
    if (callback(kDeviceEvent))
        PLX_dev_control(device, 31, reinterpret_cast<uint64_t>(&TouchDeviceStream::deviceEvent),
                        reinterpret_cast<uint64_t>(this));
    if (callback(kDataReceived)) {
        PLX_dev_control(device, 21, reinterpret_cast<uint64_t>(&TouchDeviceStream::dataReceived),
                        reinterpret_cast<uint64_t>(this));
        PLX_dev_control(device, 34, reinterpret_cast<uint64_t>(&TouchDeviceStream::dataReceived),
                        reinterpret_cast<uint64_t>(this));
    }
    return PLX_dev_control(device, 23, 1);
}

SNXStatus TouchDeviceStream::stop() {
    SNX_device_trace(streamId, kTraceBit, 60, kTraceBit, kSNXTraceContext, 0, 0);
    for (uint32_t code : {31u, 21u, 34u})
        PLX_dev_control(device, code, 0, 0);
    return PLX_dev_control(device, 23, 0);
}

SNXStatus TouchDeviceStream::write(const void* buffer, uint64_t* length, uint32_t byteWise) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t total = 0;
    if (!byteWise) {
        total = transfer(2, const_cast<uint8_t*>(bytes), static_cast<uint32_t>(*length));
    } else {
        while (total < *length) {
            const uint32_t n = transfer(2, const_cast<uint8_t*>(bytes + total), 1);
            if (n == 0)
                break;  // The device must take each byte: one it refuses ends the write.
            total += n;
        }
    }
    *length = total;
    count(8, static_cast<uint32_t>(total));
    return kSNXSuccess;
}

SNXStatus TouchDeviceStream::read(void* buffer, uint64_t* length) {
    plx_interrupts_off masked;
    const uint32_t end = write_ < read_ ? capacity_ : write_;
    const uint64_t available = end - read_;
    const uint32_t n = static_cast<uint32_t>(*length < available ? *length : available);
    std::memcpy(buffer, ring_ + read_, n);
    read_ += n;
    if (read_ == capacity_)
        read_ = 0;
    *length = n;
    count(2, n);
    return kSNXSuccess;
}

void TouchDeviceStream::dataReceived(void* argument) {
    auto* self = static_cast<TouchDeviceStream*>(argument);
    for (int pass = 0; pass < 3; ++pass) {
        self->count(4, 1);
        uint32_t room;
        if (self->read_ > self->write_)
            room = self->read_ - self->write_ - 1;
        else
            room = self->capacity_ - self->write_ - (self->read_ == 0 ? 1 : 0);
        if (room == 0) {
            uint8_t scratch[8];
            const uint32_t dropped = self->transfer(1, scratch, sizeof scratch);
            self->count(10, 1);
            if (dropped == 0 || dropped == 8)
                return;
            continue;
        }
        const uint32_t n = self->transfer(1, self->ring_ + self->write_, room);
        SNX_device_trace(self->streamId, kTraceBit, 51, kTraceBit, 0, self->read_, self->write_);
        self->count(6, n);
        if (n == 0)
            return;
        self->write_ += n;
        if (self->write_ == self->capacity_)
            self->write_ = 0;
        if (Function f = self->callback(kDataReceived))
            f(self->argument(kDataReceived));
        if (n == room)
            return;
    }
}

void TouchDeviceStream::deviceEvent(void* argument) {
    auto* self = static_cast<TouchDeviceStream*>(argument);
    self->count(16, 1);
    self->dropByte();
    if (Function f = self->callback(kDeviceEvent))
        f(self->argument(kDeviceEvent));
}

void TouchDeviceStream::lineEvent(uint32_t value, void* argument) {
    auto* self = static_cast<TouchDeviceStream*>(argument);
    self->count(14, 1);
    self->dropByte();
    self->lastLine_ = static_cast<uint8_t>(value);
    if (Function f = self->callback(kLineEvent))
        f(self->argument(kLineEvent));
}
