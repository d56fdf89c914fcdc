#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"

// Settings that the controller and the filters share.
struct sSysConfig {
    bool dmaEventPath = true;
    uint32_t toneMappingAlgorithm = 0;
    uint32_t syncedChannels = 0;  // Bit n: channel n runs in a synchronised group.
    uint32_t tunableProfile = 0;
    uint32_t keepPoweredChannels = 0;  // Bit n: channel n's rails stay on at power-on.
    uint32_t multiCameraChannels = 0;  // The board's, for the multi-camera session set-up.
    // Bit n: channel n's statistics also go to the finger-occlusion detector, which compares the
    // two rear cameras 0 and 1.
    uint32_t fingerOcclusionChannels = 0x3;
    // Bit n: phase-detection focus on channel n also takes the objects found by the other
    // cameras of its group.
    uint32_t multiCameraObjectChannels = 0;
    // 2: the front pair's structured-light depth takes the stereo depth where it found none, and
    // goes out without the stereo depth beside it.
    uint32_t frontStereoMerge = 0;
};

// Where the filters below the board find the shared settings: the system configurator holds them,
// from the board's configuration on.
class CSysConfigSource : public CProvider<CSysConfigSource> {
public:
    sSysConfig* SysConfigGet() { return m_config; }

protected:
    explicit CSysConfigSource(sSysConfig& config) : m_config(&config) {}
    ~CSysConfigSource() = default;

private:
    sSysConfig* m_config;
};
