#include "sensorhub/audio/drivers/MCANodes.h"

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "MCANodes";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;
using Driver = TovraVGLAudioMCA;

}  // namespace

// A sequence of driver calls that stops at the first failure.
#define RUN(call)                        \
    do {                                 \
        if (const SNXStatus s_ = (call)) \
            return AUDIO_EXP(#call, s_); \
    } while (0)

MCANodeDevice::MCANodeDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                             const AudioNodeConnections& connections, TovraVGLAudioMCA* driver)
    : TovraVGLAudioNode(id, kClass, table, true, connections), mMCADriver(driver) {
    mPropertyTable[121].setData(mConfigA, sizeof mConfigA, PropertyDescriptor::kReadWrite);
    mPropertyTable[122].setData(mConfigB, sizeof mConfigB, PropertyDescriptor::kReadWrite);
}

SNXStatus MCANodeDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    RUN(TovraVGLAudioNode::init(provider, loop));
    if (!mMCADriver)
        return AUDIO_NULL("mMCADriver", kSNXErrorBadArgument);
    RUN(mMCADriver->init());
    RUN(mMCADriver->mapAll());
    return kSNXSuccess;
}

SNXStatus MCANodeDevice::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorUnsupported);
    RUN(TovraVGLAudioNode::_setProperty(id, data, size));
    return kSNXSuccess;
}

SNXStatus MCANodeDevice::_performStateChange(uint32_t type, bool* pending) {
    const uint32_t target = AudioStateChangeTarget(type);
    if (AudioStateOrdinal(target) >= AudioStateOrdinal(powerThreshold())) {
        if (!mPowered) {
            RUN(_powerUp(pending));
            mPowered = 1;
        }
    } else if (mPowered) {
        RUN(_powerDown(pending));
        mPowered = 0;
    }
    return TovraVGLAudioNode::_performStateChange(type, pending);
}

SNXStatus MCANodeDevice::_powerUp(bool*) {
    Driver& d = *mMCADriver;
    RUN(d.powerOn(true));
    RUN(d.forEachClockTree(&Driver::configureClockTreeComponentMCLK));
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentMCLK, true));
    RUN(d.forEachClockTree(&Driver::configureClockTreeComponentI2S));
    RUN(d.forEachDataTree(&Driver::configureDataTreeComponentI2S));
    RUN(d.forEachClockTree(&Driver::configureClockTreeComponentClockGen));
    RUN(d.forEachClockTree(&Driver::configureClockTreeComponentSyncGen));
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentClockGen, true));
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentSyncGen, true));
    RUN(d.forEachDataTree(&Driver::configureDataTreeComponentSerDes));
    RUN(d.enableDataTreeComponentRxSerDes(true));
    RUN(d.enableDataTreeComponentTxSerDes(true));
    return kSNXSuccess;
}

SNXStatus MCANodeDevice::_powerDown(bool*) {
    Driver& d = *mMCADriver;
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentSyncGen, false));
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentClockGen, false));
    RUN(d.forEachClockTree(&Driver::enableClockTreeComponentMCLK, false));
    RUN(d.enableDataTreeSerDes(false));
    RUN(d.powerOn(false));
    return kSNXSuccess;
}

// The haptics path.

MCAHandset12Device::MCAHandset12Device(uint32_t id, TovraVGLAudioPropertyTable& table,
                                       TovraVGLAudioMCA* driver, uint8_t clockTree,
                                       const uint8_t* rx, uint32_t rxCount, const uint8_t* tx,
                                       uint32_t txCount)
    : MCANodeDevice(id, table, AudioNodeConnections{}, driver),
      mMCAClockTreeNum(clockTree),
      mMCARxDataTreeNum(rx),
      mRxCount(rxCount),
      mMCATxDataTreeNum(tx),
      mTxCount(txCount) {}

SNXStatus MCAHandset12Device::init(AudioNodeProvider* provider, RunLoop* loop) {
    RUN(MCANodeDevice::init(provider, loop));
    if ((mRxCount && !mMCARxDataTreeNum) || (mTxCount && !mMCATxDataTreeNum))
        return AUDIO_NULL("mMCARxDataTreeNum", kSNXErrorBadArgument);
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum;
    RUN(d.powerOnClockTreeMCAs(true, c));
    RUN(d.configureClockTreeComponentI2S(c));
    for (const auto& [trees, n] :
         {std::pair{mMCARxDataTreeNum, mRxCount}, std::pair{mMCATxDataTreeNum, mTxCount}})
        for (uint32_t i = 0; i < n; ++i) {
            RUN(d.powerOnDataTreeMCAs(true, trees[i]));
            RUN(d.configureDataTreeComponentI2S(trees[i]));
            RUN(d.powerOnDataTreeMCAs(false, trees[i]));
        }
    RUN(d.powerOnClockTreeMCAs(false, c));
    return kSNXSuccess;
}

SNXStatus MCAHandset12Device::_powerUp(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum;
    RUN(d.powerOnClockTreeMCAs(true, c));
    RUN(d.configureClockTreeComponentI2S(c));
    RUN(d.configureClockTreeComponentSyncGen(c));
    RUN(d.enableClockTreeComponentSyncGen(true, c));
    for (const auto& [trees, n] :
         {std::pair{mMCARxDataTreeNum, mRxCount}, std::pair{mMCATxDataTreeNum, mTxCount}})
        for (uint32_t i = 0; i < n; ++i) {
            RUN(d.powerOnDataTreeMCAs(true, trees[i]));
            RUN(d.configureDataTreeComponentI2S(trees[i]));
            RUN(d.configureDataTreeComponentSerDes(trees[i]));
        }
    for (const auto& [trees, n] :
         {std::pair{mMCARxDataTreeNum, mRxCount}, std::pair{mMCATxDataTreeNum, mTxCount}})
        for (uint32_t i = 0; i < n; ++i)
            RUN(d.enableDataTreeComponentSerDes(true, trees[i]));
    return kSNXSuccess;
}

SNXStatus MCAHandset12Device::_powerDown(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum;
    RUN(d.enableClockTreeComponentSyncGen(false, c));
    for (const auto& [trees, n] :
         {std::pair{mMCARxDataTreeNum, mRxCount}, std::pair{mMCATxDataTreeNum, mTxCount}})
        for (uint32_t i = 0; i < n; ++i) {
            RUN(d.enableDataTreeComponentSerDes(false, trees[i]));
            RUN(d.powerOnDataTreeMCAs(false, trees[i]));
        }
    RUN(d.powerOnClockTreeMCAs(false, c));
    return kSNXSuccess;
}

// Master clocks.

SNXStatus MCAHandset12MCLKDevice::_powerUp(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum;
    RUN(d.powerOnClockTreeMCAs(true, c));
    RUN(d.configureClockTreeComponentI2S(c));
    RUN(d.configureClockTreeComponentMCLK(c));
    RUN(d.enableClockTreeComponentMCLK(true, c));
    return kSNXSuccess;
}

SNXStatus MCAHandset12MCLKDevice::_powerDown(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum;
    RUN(d.enableClockTreeComponentMCLK(false, c));
    RUN(d.powerOnClockTreeMCAs(false, c));
    return kSNXSuccess;
}

// The microphone input.

MCAInputDevice::MCAInputDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                               const AudioNodeConnections& connections, TovraVGLAudioMCA* driver,
                               uint8_t clockTree, uint8_t rxTree, const MCAInputParts& parts)
    : MCANodeDevice(id, table, connections, driver),
      mMCAClockTreeNum(clockTree),
      mMCARxDataTreeNum(rxTree),
      mParts(parts) {
    mDownstreamFormat = {kFormatPCML, 16000, 4, 2};
}

SNXStatus MCAInputDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    RUN(MCANodeDevice::init(provider, loop));
    if (!mParts.shimChannel || !mParts.shimChannelConfig || !mParts.fifo || !mParts.fifoConfig)
        return AUDIO_NULL("mShimChannelDriver", kSNXErrorBadArgument);
    RUN(mParts.shimChannel->configure(mParts.shimChannelConfig));
    return kSNXSuccess;
}

SNXStatus MCAInputDevice::_performStateChange(uint32_t type, bool* pending) {
    const uint32_t target = AudioStateChangeTarget(type);
    // Audio stops before power goes, and starts after it came.
    if (AudioStateOrdinal(target) < AudioStateOrdinal(audioThreshold()) && mAudioStarted) {
        RUN(_stopAudio(pending));
        mAudioStarted = 0;
    }
    if (AudioStateOrdinal(target) >= AudioStateOrdinal(audioThreshold()) && !mAudioStarted) {
        RUN(_startAudio(pending));
        mAudioStarted = 1;
    }
    return MCANodeDevice::_performStateChange(type, pending);
}

SNXStatus MCAInputDevice::_startAudio(bool* pending) {
    *pending = false;
    TovraVGLAudioDMAComponentShimChannel& ch = *mParts.shimChannel;
    RUN(ch.enable(true));
    RUN(ch.flush());
    RUN(ch.enable(false));
    RUN(mMCADriver->resetDataTreeComponentSerDes(mMCARxDataTreeNum));
    RUN(mParts.fifo->configure(mParts.fifoConfig));
    RUN(mParts.fifo->flush());
    if (mParts.fifo->getLevel() != 0)
        return AUDIO_COND("mShimFIFODriver->getLevel() == 0", kSNXErrorInternal);
    if (ch.getLevel() != 0)
        return AUDIO_COND("mShimChannelDriver->getLevel() == 0", kSNXErrorInternal);
    RUN(ch.enable(true));
    RUN(mMCADriver->enableDataTreeComponentSerDes(true, mMCARxDataTreeNum));
    return kSNXSuccess;
}

SNXStatus MCAInputDevice::_stopAudio(bool* pending) {
    *pending = false;
    RUN(mMCADriver->enableDataTreeComponentSerDes(false, mMCARxDataTreeNum));
    RUN(mParts.shimChannel->enable(false));
    RUN(mParts.shimChannel->reset());
    return kSNXSuccess;
}

uint32_t MCAInputDevice::_getInputFramesAvailable(bool*) {
    count(P::kIOCycleCount, 1);
    const uint32_t frame = mDownstreamFormat.frameBytes();
    return frame ? mParts.shimChannel->getLevel() / frame : 0;
}

SNXStatus MCAInputDevice::_readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                                           uint64_t* sampleTime) {
    const uint32_t bytes = frames * mDownstreamFormat.frameBytes();
    if (bytes > 0) {
        if (mParts.shimChannel->getLevel() < bytes)
            return AUDIO_COND("!(bytesAvailable < inByteCount)", kSNXErrorInternal);
        uint32_t read = bytes;
        RUN(mParts.shimChannel->readData(buffer, &read));
        count(P::kBytesRead, read);
        if (read != bytes)
            return AUDIO_COND("!(bytesRead != inByteCount)", kSNXErrorInternal);
    }
    return _advanceSampleTime(frames, time, sampleTime);
}

// 'mca0': its clock tree and its receive tree.

SNXStatus MCAHandset12InputDevice::_powerUp(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum, r = mMCARxDataTreeNum;
    RUN(d.powerOnClockTreeMCAs(true, c));
    RUN(d.powerOnDataTreeMCAs(true, r));
    RUN(d.configureClockTreeComponentI2S(c));
    RUN(d.configureDataTreeComponentI2S(r));
    RUN(d.configureClockTreeComponentClockGen(c));
    RUN(d.enableClockTreeComponentClockGen(true, c));
    RUN(d.configureClockTreeComponentSyncGen(c));
    RUN(d.enableClockTreeComponentSyncGen(true, c));
    RUN(d.configureDataTreeComponentSerDes(r));
    return kSNXSuccess;
}

SNXStatus MCAHandset12InputDevice::_powerDown(bool*) {
    Driver& d = *mMCADriver;
    const uint8_t c = mMCAClockTreeNum, r = mMCARxDataTreeNum;
    RUN(d.enableClockTreeComponentSyncGen(false, c));
    RUN(d.enableClockTreeComponentClockGen(false, c));
    RUN(d.powerOnDataTreeMCAs(false, r));
    RUN(d.powerOnClockTreeMCAs(false, c));
    return kSNXSuccess;
}
