#pragma once

// The audio DSP's parking ('prkN'): when the graph steps down from 'pwrd' to 'pw1 ' the DSP is
// asked to park through a port of its own; the episode ends with the DSP's parking-done
// interrupt, a 77 ms timeout, or the graph climbing back to 'pwrd'. Meanwhile a client manager
// holds the graph at 'pwrd', and lets it go to 'idle' afterwards.

#include <cstdint>

#include "sensorhub/audio/drivers/DspImageLoader.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/RunLoop.h"

namespace QuollParkingProperties {
enum : uint32_t {
    kParkingStatus = 200,
    kStatistics = 201,
    kTimeOut = 202,
};
constexpr uint32_t kUninitialized = platform::FourCC("unin");
constexpr uint32_t kParkingActive = platform::FourCC("actv");
constexpr uint32_t kParkingSuccess = platform::FourCC("scss");
constexpr uint32_t kParkingTimerTimeout = platform::FourCC("time");
constexpr uint32_t kParkingCancelled = platform::FourCC("cncl");
}  // namespace QuollParkingProperties

struct QuollParkingStatistics {
    uint64_t count;
    uint32_t lastStatus;
    uint32_t zero0;
    uint64_t start;  // µs
    uint64_t end;
    uint32_t statusRegister;
    uint32_t zero1;
};
static_assert(sizeof(QuollParkingStatistics) == 40);

class QuollParkingDevice : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kPort = 122;
    static constexpr uint32_t kStatusRegister = 124;
    static constexpr uint64_t kTimeOutUs = 77000;

    QuollParkingDevice(uint32_t id, TovraVGLAudioPropertyTable& table, DspRegion& window,
                       TovraVGLAudioNodeBase* parkingClient);

    SNXStatus ready(RunLoop* loop) override;
    const QuollParkingStatistics& statistics() const { return mStatistics; }
    uint32_t status() { return value(QuollParkingProperties::kParkingStatus); }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    virtual SNXStatus _requestParkingClientState(uint32_t state);
    virtual SNXStatus _enableParking(bool on, uint32_t status);
    virtual SNXStatus _enablePort(bool on);
    virtual SNXStatus _enableQuollInt(bool on);
    virtual SNXStatus _enableTimer(bool on, uint64_t us);
    virtual SNXStatus _clearIntGetStatus();
    virtual SNXStatus _handleParkingCompletion(uint32_t status);
    virtual uint64_t now();
    void handleParkingTimeout();
    void handleParkingInt();

private:
    static void interruptHandler(void* self);
    volatile uint32_t& threadRegister(uint32_t n) {
        return *reinterpret_cast<volatile uint32_t*>(mWindow.mappedBase() + 0xF01000 + 8 * n);
    }

    DspRegion& mWindow;
    TovraVGLAudioNodeBase* mParkingClient;
    QuollParkingStatistics mStatistics{};
    uint64_t mTimeOutTimeUs = kTimeOutUs;
    uint64_t mEpisodeStart = 0;
    uint32_t mInterruptStatus = 0;
    SNXTimer mTimer;
    RunLoopCallbackEvent mInterruptEvent;
};
