#pragma once

#include <array>
#include <span>

#include "camera/bases/CDeviceDriver.h"
#include "camera/records/connectivity.h"

using eCLPDPIntSrc = uint32_t;  // Bits of the receiver's interrupt enable; 0 stands for all.

// Which of a channel's two side-band outputs takes a stream.
enum eImageSensorSideBandDataType : uint32_t { SIDEBAND_DATA_A = 0, SIDEBAND_DATA_B = 1 };

struct sStreamIDSel {
    uint8_t index;
    uint8_t streamId;
    uint8_t enable;
};

// The memory traffic that a side-band output may cause.
struct sSidebandTraffic {
    uint32_t qChain;
    uint32_t bandwidthA;
    uint32_t bandwidthB;
};

struct sLPDPEqualization {
    uint32_t mode = 1;
    uint32_t p1 = 10;  // The two fields of the continuous-time equaliser.
    uint32_t p2 = 12;
    uint32_t p3 = 0;  // Three feedback taps.
    uint32_t p4 = 0;
    uint32_t p5 = 0;
    uint32_t vmMode = 7;
    // A last value that the host gives with the settings; the receiver takes it and nothing
    // changes by it.
    uint16_t last = 0;
};

// What the adaptive equaliser settled on: six coefficients for each physical lane.
using LPDPCoefficients = std::array<std::array<uint32_t, kLPDPLaneCount>, 6>;

// The receiving side of the sensors' low-power DisplayPort links, by camera channel. It runs in the
// caller's task and takes no lock: two channels must not be powered or trained at the same time.
class CLPDP : public CDeviceDriver {
public:
    static constexpr size_t kPhyGroupCount = 2;

    using CDeviceDriver::CDeviceDriver;

    int Standby(bool) override { return 0; }
    virtual int Init() { return 0; }

    // Powers the channel's lanes and sets its link up. After a failure the lanes are off again.
    virtual int LinkTraining(int channel) = 0;
    // Switching a channel to the state it is in leaves the other channels' lanes as they are.
    virtual int PowerOnOff(bool on, int channel) = 0;
    // The size of the stream on links that are trained from now on.
    virtual void ResolSet(uint32_t width, uint32_t height) = 0;
    // The bit rate (bit/s) of links trained from now on, until the next Reset; 0 takes the rate
    // that the board gives the channel's wiring.
    virtual void LinkRateSet(uint64_t bitsPerSecond) = 0;
    // The symbol errors on the channel's lanes since it was trained.
    virtual uint32_t ErrorCheck(int channel) = 0;
    // The frame size that the channel's back end is set to take; false when the channel has no
    // back end.
    virtual bool StreamSizeGet(int /*channel*/, uint32_t* /*width*/, uint32_t* /*height*/) {
        return false;
    }

    virtual void InterruptEnable(eCLPDPIntSrc sources) = 0;
    virtual void InterruptDisable(eCLPDPIntSrc sources) = 0;
    virtual void FullLinkTrainingStatus() {}
    virtual void EqualizationWorkaround() {}

    // Replaces the board's equaliser settings until the next Reset.
    virtual void PHYAdaptiveEqualization(const sLPDPEqualization& settings) = 0;
    // As they were when each lane was last powered off.
    virtual const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const = 0;
    virtual void PHYCheckEqualizationBypass(int channel) = 0;
    void PHYExternalFilterEnable(bool enable) { m_externalFilter = enable; }
    // The capture filter's side-band byte for this receiver; kept, not read by the receiver.
    void SidebandSettingSet(bool on) { m_sidebandSetting = on ? 1 : 0; }
    // Sets the current trim (1 to 15) of both PHY groups, from one value or two.
    int ReceiverTuningSet(const uint32_t* values, uint32_t count);

    virtual void SidebandDataConfigure(size_t channel, eImageSensorSideBandDataType type,
                                       uint16_t streamId, bool enable,
                                       const sSidebandTraffic& traffic) = 0;
    virtual void SidebandDataConfigure(size_t channel, bool enable,
                                       eImageSensorSideBandDataType type,
                                       std::span<const sStreamIDSel> selectors,
                                       const sSidebandTraffic& traffic) = 0;
    // Returns the output port, or -1 when the board gives the channel none for that type.
    virtual int SidebandDMAConfig(size_t channel, eImageSensorSideBandDataType type, size_t size,
                                  void* buffer) = 0;
    virtual void SidebandDMAEnable(size_t channel, bool enable,
                                   eImageSensorSideBandDataType type) = 0;
    virtual void SidebandDataGo(size_t channel) = 0;

protected:
    std::array<uint32_t, kPhyGroupCount> m_iTrim{8, 8};
    bool m_externalFilter = false;
    uint8_t m_sidebandSetting = 0;
};
