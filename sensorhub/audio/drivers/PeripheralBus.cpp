#include "sensorhub/audio/drivers/PeripheralBus.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "PeripheralBus";
constexpr uint32_t kMaxWords = 64;  // per transformed write; the transformer's scratch copy

uint32_t Swap(uint32_t v) {
    return __builtin_bswap32(v);
}

// The AD5860's log names an unknown transition "???".
const char* TransitionName(uint32_t type) {
    return AudioStateChangeTarget(type) == AudioNodeStates::kStateUndefined
               ? "???"
               : AudioStateChangeName(type);
}

}  // namespace

bool PeripheralBus::isInitialized(bool deep) {
    if (deep && mInitialized && mSuccessorPeripheralBus)
        return mSuccessorPeripheralBus->isInitialized(false);
    return mInitialized != 0;
}

SNXStatus PeripheralBus::setConfig(const void*, uint32_t) {
    LockGuard guard(&mLock);
    return kSNXSuccess;
}

SNXStatus PeripheralBus::init() {
    LockGuard guard(&mLock);
    if (mSuccessorPeripheralBus)
        if (const SNXStatus s = mSuccessorPeripheralBus->init())
            return AUDIO_EXP("mSuccessorPeripheralBus->init()", s);
    mInitialized = 1;
    return kSNXSuccess;
}

SNXStatus PeripheralBus::_transferData(uint32_t direction, const void* address,
                                       uint32_t addressSize, void* data, uint32_t dataSize) {
    LockGuard guard(&mLock);
    if (!mSuccessorPeripheralBus)
        return kSNXSuccess;
    return mSuccessorPeripheralBus->_transferData(direction, address, addressSize, data, dataSize);
}

SNXStatus PeripheralBusDataTransformer::setConfig(const void* config, uint32_t size) {
    if (!config)
        return AUDIO_NULL("inConfigData", kSNXErrorBadArgument);
    if (size != sizeof mBusDataTransferConfig)
        return AUDIO_COND("sizeof(mBusDataTransferConfig) == inConfigDataSize",
                          kSNXErrorBadArgument);
    BusDataTransferConfig c;
    std::memcpy(&c, config, sizeof c);
    // A write of no words would never advance.
    if (c.maxWordsPerWrite == 0)
        return AUDIO_COND("mBusDataTransferConfig.maxWordsPerWrite >= 1", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    mBusDataTransferConfig = c;
    return kSNXSuccess;
}

SNXStatus PeripheralBusDataTransformer::_transferData(uint32_t direction, const void* address,
                                                      uint32_t addressSize, void* data,
                                                      uint32_t dataSize) {
    LockGuard guard(&mLock);
    if (direction != kBusDirectionIn && direction != kBusDirectionOut)
        return kSNXSuccess;
    if (!address)
        return AUDIO_NULL("inAddressBuffer", kSNXErrorBadArgument);
    if (!data)
        return AUDIO_NULL("inDataBuffer", kSNXErrorBadArgument);
    if (addressSize != 4)
        return AUDIO_COND("!(inAddressSize != sizeof(AddressType))", kSNXErrorBadArgument);
    const bool swap = mBusDataTransferConfig.byteSwap != 0;
    uint32_t a = SNX_read<uint32_t>(address);
    if (direction == kBusDirectionIn) {
        const uint32_t words = dataSize / 4;
        if (words == 0)
            return AUDIO_COND("!(inDataSize / sizeof(DataType) == 0)", kSNXErrorBadArgument);
        const uint32_t sent = swap ? Swap(a) : a;
        const SNXStatus s = PeripheralBus::_transferData(direction, &sent, 4, data, words * 4);
        if (s == kSNXSuccess && swap)
            for (uint32_t i = 0; i < words; i++)
                SNX_write<uint32_t>(data, Swap(SNX_read<uint32_t>(data, 4 * i)), 4 * i);
        return s;
    }
    if (dataSize == 0)
        return AUDIO_COND("!(inDataSize == 0)", kSNXErrorBadArgument);
    if (dataSize % 4 != 0)
        return AUDIO_COND("!((inDataSize % sizeof(DataType)) != 0)", kSNXErrorBadArgument);
    const uint8_t* words = static_cast<const uint8_t*>(data);
    uint32_t scratch[kMaxWords];
    const uint32_t most = mBusDataTransferConfig.maxWordsPerWrite < kMaxWords
                              ? mBusDataTransferConfig.maxWordsPerWrite
                              : kMaxWords;
    for (uint32_t left = dataSize / 4; left > 0;) {
        const uint32_t k = left < most ? left : most;
        for (uint32_t i = 0; i < k; i++) {
            const uint32_t w = SNX_read<uint32_t>(words, 4 * i);
            scratch[i] = swap ? Swap(w) : w;
        }
        const uint32_t sent = swap ? Swap(a) : a;
        if (const SNXStatus s = PeripheralBus::_transferData(direction, &sent, 4, scratch, 4 * k))
            return s;
        a += mBusDataTransferConfig.addressIncrement * k;
        words += 4 * k;
        left -= k;
    }
    return kSNXSuccess;
}

SNXStatus SnxIODevicePeripheralBus::init() {
    LockGuard guard(&mLock);
    if (const SNXStatus s = PeripheralBus::init())
        return s;
    if (!mLookup)
        return AUDIO_NULL("VGL_get_target()", kSNXErrorAbsent);
    mIODevice = mLookup(mBusDevice);
    if (!mIODevice)
        return AUDIO_NULL("mIODevice", kSNXErrorAbsent);
    return kSNXSuccess;
}

SNXStatus SnxIODevicePeripheralBus::registerOf(const void* address, uint32_t addressSize,
                                               uint32_t* reg) {
    switch (addressSize) {
    case 1:
        *reg = SNX_read<uint8_t>(address);
        return kSNXSuccess;
    case 2:
        *reg = SNX_read<uint16_t>(address);
        return kSNXSuccess;
    case 4:
        *reg = SNX_read<uint32_t>(address);
        return kSNXSuccess;
    default:
        return AUDIO_FAIL(kSNXErrorBadArgument);
    }
}

SNXStatus SnxIODevicePeripheralBus::_transferData(uint32_t direction, const void* address,
                                                  uint32_t addressSize, void* data,
                                                  uint32_t dataSize) {
    LockGuard guard(&mLock);
    if (direction == kBusDirectionIn || direction == kBusDirectionOut) {
        if (!mIODevice)
            return AUDIO_NULL("_getIODevice()", kSNXErrorAbsent);
        if (!address)
            return AUDIO_NULL("inAddressBuffer", kSNXErrorBadArgument);
        if (!data)
            return AUDIO_NULL("ioDataBuffer", kSNXErrorBadArgument);
        uint32_t reg = 0;
        if (const SNXStatus s = registerOf(address, addressSize, &reg))
            return s;
        const SNXStatus s = direction == kBusDirectionIn
                                ? mIODevice->readRegisters(reg, data, dataSize)
                                : mIODevice->writeRegisters(reg, data, dataSize);
        if (s != kSNXSuccess)
            return s;
    }
    return PeripheralBus::_transferData(direction, address, addressSize, data, dataSize);
}

Peripheral::Peripheral(uint32_t id, uint32_t nodeClass, TovraVGLAudioPropertyTable& table,
                       PeripheralBus& bus, const char* name)
    : TovraVGLAudioNodeBase(id, nodeClass, table, true), mPeripheralBus(bus), mName(name) {
    setValue(PeripheralProperties::kDeviceReady, 0);
}

SNXStatus Peripheral::start() {
    if (const SNXStatus s = mPeripheralBus.init())
        return AUDIO_EXP("mPeripheralBus.init()", s);
    return kSNXSuccess;
}

SNXStatus Peripheral::getProperty(uint32_t id, void* out, uint32_t* size) {
    if (id == PeripheralProperties::kChainInitialized)
        setValue(id, mPeripheralBus.isInitialized(true) ? 1 : 0);
    const SNXStatus s = TovraVGLAudioNodeBase::getProperty(id, out, size);
    if (s != kSNXSuccess)
        return AUDIO_EXP("super::getProperty(inProperty, outPropertyData, inoutPropertyDataSize)",
                         s);
    return kSNXSuccess;
}

SNXStatus Peripheral::_readMultipleRegisters(uint32_t address, uint32_t* data, uint32_t count,
                                             uint32_t attempts) {
    SNXStatus s = kSNXErrorGeneral;
    for (uint32_t i = 0; i < attempts; i++) {
        s = _transferData(kBusDirectionIn, &address, 4, data, 4 * count);
        if (s == kSNXSuccess)
            break;
        AUDIO_EXP(
            "_transferData(kBusDirectionIn, &inAddress, sizeof(AddressType), ioData, "
            "sizeof(DataType) * inDataCount)",
            s);
    }
    return s;
}

SNXStatus Peripheral::_writeMultipleRegisters(uint32_t address, const uint32_t* data,
                                              uint32_t count, uint32_t attempts) {
    SNXStatus s = kSNXErrorGeneral;
    for (uint32_t i = 0; i < attempts; i++) {
        s = _transferData(kBusDirectionOut, &address, 4, const_cast<uint32_t*>(data), 4 * count);
        if (s == kSNXSuccess)
            break;
        AUDIO_EXP(
            "_transferData(kBusDirectionOut, &inAddress, sizeof(AddressType), inData, "
            "sizeof(DataType) * inDataCount)",
            s);
    }
    return s;
}

AD5860Device::AD5860Device(uint32_t id, TovraVGLAudioPropertyTable& table, uint32_t busDevice,
                           AudioBusDeviceLookup lookup)
    : TovraVGLAudioNode(id, platform::FourCC("hall"), table, true),
      mBusDevice(busDevice),
      mLookup(lookup) {
    // Not configured; the host writes only properties that a node holds.
    setValue(200, 0);
}

SNXStatus AD5860Device::start() {
    if (const SNXStatus s = TovraVGLAudioNode::start())
        return s;
    mIODevice = mLookup ? mLookup(mBusDevice) : nullptr;
    return mIODevice ? kSNXSuccess : AUDIO_NULL("mIODevice", kSNXErrorAbsent);
}

SNXStatus AD5860Device::checkIfReadyForStateChange(uint32_t client, uint32_t state) {
    if (!mConfigured)
        return kSNXErrorNotReady;
    return TovraVGLAudioNode::checkIfReadyForStateChange(client, state);
}

SNXStatus AD5860Device::checkAccess(const void* address, const void* data, uint32_t* reg) {
    if (!mIODevice)
        return AUDIO_NULL("mIODevice", kSNXErrorAbsent);
    if (!address) {
        SNX_log(3, kLogSource, __LINE__, "%s::%s", "AD5860Device", "invalid address pointer");
        return kSNXErrorBadArgument;
    }
    *reg = SNX_read<uint32_t>(address);
    if (*reg >= kRegisters) {
        SNX_log(3, kLogSource, __LINE__, "%s::%s", "AD5860Device", "invalid data address");
        return kSNXErrorBadArgument;
    }
    if (!data) {
        SNX_log(3, kLogSource, __LINE__, "%s::%s", "AD5860Device", "data pointer is invalid");
        return kSNXErrorBadArgument;
    }
    return kSNXSuccess;
}

SNXStatus AD5860Device::_readRegister(uint32_t, const void* address, uint64_t dataSize, void* out) {
    uint32_t reg = 0;
    if (const SNXStatus s = checkAccess(address, out, &reg))
        return s;
    return mIODevice->readRegisters(reg, out, static_cast<uint32_t>(dataSize));
}

SNXStatus AD5860Device::_writeRegister(uint32_t, const void* address, uint64_t dataSize,
                                       const void* data) {
    uint32_t reg = 0;
    if (const SNXStatus s = checkAccess(address, data, &reg))
        return s;
    return mIODevice->writeRegisters(reg, data, static_cast<uint32_t>(dataSize));
}

SNXStatus AD5860Device::writeStandby(bool enter) {
    if (!mIODevice)
        return AUDIO_NULL("mIODevice", kSNXErrorAbsent);
    uint8_t v = 0;
    if (const SNXStatus s = mIODevice->readRegisters(kStandbyRegister, &v, 1))
        return s;
    v = static_cast<uint8_t>((v & 0xFC) | (enter ? 1 : 0));
    return mIODevice->writeRegisters(kStandbyRegister, &v, 1);
}

SNXStatus AD5860Device::forceStandbyMode(bool enter) {
    if (!mConfigured) {
        SNX_log(3, kLogSource, __LINE__,
                "%s::cannot force standby mode because device is not configured yet\n",
                "AD5860Device");
        return kSNXErrorNotReady;
    }
    const SNXStatus s = writeStandby(enter);
    if (s != kSNXSuccess)
        SNX_log(3, kLogSource, __LINE__, "%s::failed to %s standby mode: %x\n", "AD5860Device",
                enter ? "enter" : "exit", s);
    return s;
}

SNXStatus AD5860Device::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (id == 200 && data && size >= 4) {
        const bool configured = SNX_read<uint32_t>(data) != 0;
        if (configured != mConfigured) {
            const SNXStatus s = writeStandby(true);
            if (s != kSNXSuccess) {
                SNX_log(3, kLogSource, __LINE__, "%s::force standby mode failed: %x\n",
                        "AD5860Device", s);
                return s;
            }
            mConfigured = configured;
        }
    }
    return TovraVGLAudioNode::_setProperty(id, data, size);
}

SNXStatus AD5860Device::_performStateChange(uint32_t type, bool* pending) {
    if (pending)
        *pending = false;
    SNXStatus s = kSNXSuccess;
    if (type == kUpToPowered)
        s = forceStandbyMode(false);
    else if (type == kDownToPreWarm1)
        s = forceStandbyMode(true);
    if (s != kSNXSuccess) {
        SNX_log(3, kLogSource, __LINE__, "%s::failed set state: %s, ret = %x\n", "AD5860Device",
                TransitionName(type), s);
        return s;
    }
    return TovraVGLAudioNode::_performStateChange(type, pending);
}
