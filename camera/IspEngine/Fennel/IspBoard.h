#pragma once

// What the engine reads of the board: whether the face-detection block exists, the board's
// tunable register triples, the stream identifiers that component DMAs take, and the registers
// that tell whether a stream still has traffic to clear. The system configurator (through
// `CIspBoardView`) and the tunable manager hold these; before the board is configured there is no
// configurator, and the engine then uses its own default tunables, no face-detection block and no
// stream identifiers.

#include <cstdint>

#include "camera/abi/isp_register_map.h"
#include "camera/common/util/CProvider.h"

inline constexpr uint32_t kIspFaceDetectionSection = 43;

enum eISPHWBlock : uint32_t { ISP_HW_BLOCK_FACE_DETECTION = 0 };

// The board as the engine sees it; the system configurator is it.
class CIspBoardView : public CProvider<CIspBoardView> {
public:
    virtual bool IsHWBlockSupported(eISPHWBlock block) = 0;
    // Clears `bits` of stream `dsid`'s traffic register.
    virtual void DsIdClrRegClear(uint8_t dsid, uint8_t bits) = 0;
    // Non-zero while stream `dsid` still has traffic to clear.
    virtual uint8_t DsIdClrRegCheck(uint8_t dsid) = 0;

protected:
    ~CIspBoardView() = default;
};

// The board's tunable table, as the tunable manager gives it for mode 0.
class CIspTunableSource : public CProvider<CIspTunableSource> {
public:
    // The table and its length in words; null for none.
    virtual const sIspTunable* GetTunableTable(uint32_t& words, uint32_t mode) = 0;

protected:
    ~CIspTunableSource() = default;
};

// The configurator's stream identifiers: up to three that rotate, each serving two calls in a
// row, and a fixed one for each of the kinds 2 to 4.
struct sIspStreamIds {
    uint8_t counter = 0;
    uint8_t rotating = 0;
    uint8_t ids[3] = {};
    uint8_t fixed[3] = {};
};

bool IspBoardHasFaceDetection();
// Null when the board has none: the register store then uses its defaults.
const sIspTunable* IspBoardTunables(uint32_t& words);
sIspStreamIds& IspBoardStreamIds();
// Non-zero while stream `id` still has traffic to clear (0 for identifier 0).
uint32_t IspBoardStreamIdCheck(uint32_t id);
void IspBoardStreamIdClear(uint32_t id, uint32_t value);
