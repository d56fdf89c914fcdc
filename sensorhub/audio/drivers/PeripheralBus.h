#pragma once

// Audio chips driven as generic peripherals reach their registers through a chain of bus links:
// each link may transform a transfer and hands it to its successor. The data transformer sends
// 32-bit addresses and words, optionally byte-swapped, in writes of a bounded number of words;
// the terminal link is the board's bus device. `Peripheral` is the node that owns a chain, and
// the AD5860 node a chip on a bus device kept in standby below 'pwrd'.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/audio/framework/AudioNode.h"

enum : uint32_t {
    kBusDirectionIn = 1,
    kBusDirectionOut = 2,
};

// A bus device of the board (bus device numbers 7 to 10): register reads and writes of bytes.
class AudioBusDevice {
public:
    virtual SNXStatus readRegisters(uint32_t reg, void* buffer, uint32_t count) = 0;
    virtual SNXStatus writeRegisters(uint32_t reg, const void* buffer, uint32_t count) = 0;

protected:
    ~AudioBusDevice() = default;
};
// The board target's bus device `number`, or none.
using AudioBusDeviceLookup = AudioBusDevice* (*)(uint32_t number);

class PeripheralBus {
public:
    explicit PeripheralBus(PeripheralBus* successor = nullptr)
        : mSuccessorPeripheralBus(successor) {
        PLX_lock_init(&mLock);
    }
    virtual ~PeripheralBus() = default;
    virtual bool isInitialized(bool deep = true);
    virtual SNXStatus setConfig(const void* config, uint32_t size);
    virtual SNXStatus init();
    virtual SNXStatus _transferData(uint32_t direction, const void* address, uint32_t addressSize,
                                    void* data, uint32_t dataSize);

protected:
    PeripheralBus* mSuccessorPeripheralBus;
    uint8_t mInitialized = 0;
    PLX_lock mLock;
};

struct BusDataTransferConfig {
    uint32_t addressIncrement;  // per word
    uint32_t maxWordsPerWrite;
    uint8_t byteSwap;  // most significant byte first on the bus
    uint8_t reserved[3];
};
static_assert(sizeof(BusDataTransferConfig) == 12);

class PeripheralBusDataTransformer final : public PeripheralBus {
public:
    using PeripheralBus::PeripheralBus;
    SNXStatus setConfig(const void* config, uint32_t size) override;
    SNXStatus _transferData(uint32_t direction, const void* address, uint32_t addressSize,
                            void* data, uint32_t dataSize) override;

private:
    BusDataTransferConfig mBusDataTransferConfig{4, 1, 0, {}};
};

class SnxIODevicePeripheralBus final : public PeripheralBus {
public:
    SnxIODevicePeripheralBus(uint32_t busDevice, AudioBusDeviceLookup lookup)
        : mBusDevice(busDevice), mLookup(lookup) {}
    SNXStatus init() override;
    SNXStatus _transferData(uint32_t direction, const void* address, uint32_t addressSize,
                            void* data, uint32_t dataSize) override;

private:
    SNXStatus registerOf(const void* address, uint32_t addressSize, uint32_t* reg);

    uint32_t mBusDevice;
    AudioBusDeviceLookup mLookup;
    AudioBusDevice* mIODevice = nullptr;
};

namespace PeripheralProperties {
enum : uint32_t {
    kDeviceReady = 200,
    kChainInitialized = 201,
};
}  // namespace PeripheralProperties

class Peripheral : public TovraVGLAudioNodeBase {
public:
    Peripheral(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
               PeripheralBus& bus, const char* name);
    SNXStatus start() override;
    using TovraVGLAudioNodeBase::getProperty;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size) override;
    const char* deviceName() const { return mName; }
    bool isDeviceReady() { return value(PeripheralProperties::kDeviceReady) != 0; }
    PeripheralBus& bus() { return mPeripheralBus; }

    // Up to `attempts` transfers, the last status returned; no read-back.
    SNXStatus _readMultipleRegisters(uint32_t address, uint32_t* data, uint32_t count,
                                     uint32_t attempts);
    SNXStatus _writeMultipleRegisters(uint32_t address, const uint32_t* data, uint32_t count,
                                      uint32_t attempts);

protected:
    SNXStatus _setDeviceReady(bool on) {
        setValue(PeripheralProperties::kDeviceReady, on ? 1 : 0);
        return kSNXSuccess;
    }
    SNXStatus _transferData(uint32_t direction, const void* address, uint32_t addressSize,
                            void* data, uint32_t dataSize) {
        return mPeripheralBus._transferData(direction, address, addressSize, data, dataSize);
    }

    PeripheralBus& mPeripheralBus;
    const char* mName;
};

// The AD5860 ('hall'): register access for its clients, standby while the graph is below 'pwrd'.
class AD5860Device final : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kRegisters = 209;
    static constexpr uint32_t kStandbyRegister = 2;

    AD5860Device(uint32_t id, TovraVGLAudioPropertyTable& table, uint32_t busDevice,
                 AudioBusDeviceLookup lookup);
    SNXStatus start() override;
    SNXStatus checkIfReadyForStateChange(uint32_t client, uint32_t state) override;
    bool configured() const { return mConfigured; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                            void* out) override;
    SNXStatus _writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                             const void* data) override;
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;

private:
    SNXStatus forceStandbyMode(bool enter);
    SNXStatus writeStandby(bool enter);
    SNXStatus checkAccess(const void* address, const void* data, uint32_t* reg);

    uint32_t mBusDevice;
    AudioBusDeviceLookup mLookup;
    AudioBusDevice* mIODevice = nullptr;
    bool mConfigured = false;
};
