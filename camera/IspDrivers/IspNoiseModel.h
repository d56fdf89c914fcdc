#pragma once

// The noise standard-deviation tables the block drivers ask for: for 33 levels of a 10-bit
// signal, the expected noise of a pixel at given analog, digital and post gains. The noise model
// service (camera/flow/services/CNoiseModel.h) answers them.

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

// K, A and B are unsigned 16.16: k converts the shot noise, b is the total noise at gain 1 and
// a the total noise at gain 8 over 8.
struct sSensorNoiseModel {
    uint32_t reserved;
    uint32_t K;
    uint32_t A;
    uint32_t B;
};
static_assert(sizeof(sSensorNoiseModel) == 16);

inline constexpr size_t kNoiseLevels = 33;
inline constexpr size_t kNoiseGains = 5;
inline constexpr uint16_t kNoiseStandardLevels[kNoiseLevels] = {
    0,  2,  4,   6,   8,   10,  12,  14,  16,  20,  24,  28,  32,  40,  48,  56,  64,
    80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1023};
inline constexpr uint32_t kNoiseTableGains[kNoiseGains] = {256, 512, 1024, 2048, 4096};

struct sNoiseStdRequest {
    bool totalGain = false;  // the gains already include the post gain
    bool alternate = false;  // model B
    bool quarterDigital = false;
    bool useTables = false;     // interpolate the precomputed gain tables
    bool keyFlag = false;       // part of the cache key only
    uint16_t key0 = 0;          // part of the cache key only
    uint16_t analogGain = 256;  // x256
    uint16_t digitalGain = 256;
    uint16_t key1 = 0;  // part of the cache key only
    uint16_t postGain = 256;
    const uint16_t* levels = nullptr;
    uint8_t levelCount = 0;
    bool forceResample = false;
};

// The noise model as the block drivers reach it.
class CIspNoiseSource : public CProvider<CIspNoiseSource> {
public:
    // 0 with `levelCount` values (33 without custom levels) in `out`, -1 for a bad camera.
    virtual int GetStdTable(uint8_t camera, const sNoiseStdRequest& request, uint32_t* out) = 0;
    virtual int GetStdTableByID(uint32_t sensorId, const sNoiseStdRequest& request,
                                uint32_t* out) = 0;

protected:
    ~CIspNoiseSource() = default;
};
