#pragma once

// The serial-audio paths as nodes: each switches its MCA pieces on and off as the node state
// crosses its thresholds. The microphone input also starts the receive shim channel and its
// SerDes at 'runn' and hands the channel's frames to the graph.

#include "sensorhub/audio/drivers/MCADriver.h"
#include "sensorhub/audio/framework/AudioNode.h"

class MCANodeDevice : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kClass = platform::FourCC("mcan");

    MCANodeDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                  const AudioNodeConnections& connections, TovraVGLAudioMCA* driver);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    bool powered() const { return mPowered != 0; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _powerUp(bool* pending) override;
    SNXStatus _powerDown(bool* pending) override;
    virtual uint32_t powerThreshold() { return AudioNodeStates::kStatePreWarm1; }

    TovraVGLAudioMCA* mMCADriver;
    uint8_t mPowered = 0;
    uint8_t mConfigA[24] = {};
    uint8_t mConfigB[48] = {};
};

// The haptics path on its clock tree, with receive and transmit data trees.
class MCAHandset12Device final : public MCANodeDevice {
public:
    MCAHandset12Device(uint32_t id, TovraVGLAudioPropertyTable& table, TovraVGLAudioMCA* driver,
                       uint8_t clockTree, const uint8_t* rx, uint32_t rxCount, const uint8_t* tx,
                       uint32_t txCount);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;

protected:
    SNXStatus _powerUp(bool* pending) override;
    SNXStatus _powerDown(bool* pending) override;
    uint32_t powerThreshold() override { return AudioNodeStates::kStatePreWarm0; }

private:
    uint8_t mMCAClockTreeNum;
    const uint8_t* mMCARxDataTreeNum;
    uint32_t mRxCount;
    const uint8_t* mMCATxDataTreeNum;
    uint32_t mTxCount;
};

// A master clock only, for external parts that need one.
class MCAHandset12MCLKDevice final : public MCANodeDevice {
public:
    MCAHandset12MCLKDevice(uint32_t id, TovraVGLAudioPropertyTable& table, TovraVGLAudioMCA* driver,
                           uint8_t clockTree)
        : MCANodeDevice(id, table, AudioNodeConnections{}, driver), mMCAClockTreeNum(clockTree) {}

protected:
    SNXStatus _powerUp(bool* pending) override;
    SNXStatus _powerDown(bool* pending) override;
    uint32_t powerThreshold() override { return AudioNodeStates::kStatePreWarm0; }

private:
    uint8_t mMCAClockTreeNum;
};

struct MCAInputParts {
    TovraVGLAudioDMAComponentShimChannel* shimChannel;
    const ChannelConfig* shimChannelConfig;
    TovraVGLAudioDMAComponentFIFO* fifo;
    const ChannelConfig* fifoConfig;
};

class MCAInputDevice : public MCANodeDevice {
public:
    MCAInputDevice(uint32_t id, TovraVGLAudioPropertyTable& table,
                   const AudioNodeConnections& connections, TovraVGLAudioMCA* driver,
                   uint8_t clockTree, uint8_t rxTree, const MCAInputParts& parts);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    bool audioStarted() const { return mAudioStarted != 0; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _startAudio(bool* pending) override;
    SNXStatus _stopAudio(bool* pending) override;
    uint32_t _getInputFramesAvailable(bool* stop) override;
    SNXStatus _readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                               uint64_t* sampleTime) override;
    virtual uint32_t audioThreshold() { return AudioNodeStates::kRunning; }

    uint8_t mMCAClockTreeNum;
    uint8_t mMCARxDataTreeNum;
    uint8_t mAudioStarted = 0;
    MCAInputParts mParts;
};

// The low-power microphone input 'mca0'.
class MCAHandset12InputDevice final : public MCAInputDevice {
public:
    using MCAInputDevice::MCAInputDevice;

protected:
    SNXStatus _powerUp(bool* pending) override;
    SNXStatus _powerDown(bool* pending) override;
    uint32_t powerThreshold() override { return AudioNodeStates::kStatePreWarm0; }
};
