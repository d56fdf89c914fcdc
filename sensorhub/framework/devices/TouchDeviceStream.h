#pragma once

// The touch controller's byte stream over a kit device: open and start, a receive ring that the
// device's notifications fill, reads from the ring and writes to the device, line and device
// events passed to callbacks, trace points and an 80-byte statistics block.

#include <cstdint>

#include "sensorhub/framework/devices/GpioPowerController.h"

class TouchDeviceStream final : public GpioPowerController {
public:
    enum Callback : uint32_t { kLineEvent = 0, kDeviceEvent = 1, kDataReceived = 2, kOpened = 3 };
    struct Statistics {
        uint32_t words[20];
    };

    TouchDeviceStream(uint8_t* ring, uint32_t capacity) : ring_(ring), capacity_(capacity) {}

    SNXStatus init();
    void readStatistics(void* out) const;
    SNXStatus enableLineEvents(uint32_t on);
    SNXStatus open();
    SNXStatus close();
    SNXStatus write(const void* buffer, uint64_t* length, uint32_t byteWise);
    SNXStatus start();
    SNXStatus stop();
    SNXStatus read(void* buffer, uint64_t* length);

    uint8_t lastLineEvent() const { return lastLine_; }
    uint32_t readPosition() const { return read_; }
    uint32_t writePosition() const { return write_; }
    void setPositions(uint32_t read, uint32_t write) {
        read_ = read;
        write_ = write;
    }
    const Statistics& statistics() const { return stats_; }

    static void dataReceived(void* self);
    static void deviceEvent(void* self);
    static void lineEvent(uint32_t value, void* self);

private:
    using Function = uint32_t (*)(void* argument);
    Function callback(uint32_t index) const { return reinterpret_cast<Function>(tableA[index]); }
    void* argument(uint32_t index) const { return reinterpret_cast<void*>(tableB[index]); }
    void count(uint32_t pair, uint32_t amount) {
        stats_.words[pair] += amount;
        stats_.words[pair + 1] += amount;
    }
    uint32_t transfer(uint32_t direction, void* buffer, uint32_t length);
    void dropByte();

    uint8_t lastLine_ = 0;
    Statistics* statsPointer_ = nullptr;
    uint8_t* ring_;
    uint32_t capacity_;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
    Statistics stats_{};
};
