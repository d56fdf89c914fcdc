// A camera module's own phase-detection calibration, decoded from the two blocks of its
// calibration memory (a gain map per phase-pixel type and the crosstalk into the four neighbours)
// and resampled onto fixed lattices: 17 x 17 gain nodes and 9 x 9 crosstalk nodes per type. The
// decoder is chosen by the sensor's descriptor; each family packs its blocks its own way.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/engine/pdaf_geometry.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF {

enum Neighbour : int32_t { kAbove = 0, kLeft = 1, kRight = 2, kBelow = 3 };
inline constexpr int kNeighbours = 4;
inline constexpr int kXtalkNodes = 9;

struct SensorUnit {
    // Gain of node (row i, column k) at x = k * step x, y = i * step y of the full array.
    int16_t gain[kPixelTypes][kLattice][kLattice];
    // Crosstalk into ABOVE, LEFT, RIGHT, BELOW at x = k * ceil(sizeX / 8), y = i * ceil(sizeY / 8).
    int16_t xtalk[kPixelTypes][kNeighbours][kXtalkNodes][kXtalkNodes];
    int16_t scratch[kLattice][kLattice];  // the decoders' work space; zero between decodes

    // The bytes each family's blocks hold.
    struct BlockSizes {
        uint32_t gain;
        uint32_t xtalk;
    };
    // Of the descriptor's decoder; {0, 0} for a descriptor that is not one of the tables.
    static BlockSizes FormatOf(const SensorDescr& descr);

    // Decodes the module's two blocks with the descriptor's decoder. The calibration memory is
    // outside input: a missing block, or one whose size is not the family's format, is refused
    // before a byte of it is read, and the unit is left cleared. True when decoded.
    static bool Decode(const SensorDescr& descr, const uint8_t* gainBlock, uint32_t gainSize,
                       const uint8_t* xtalkBlock, uint32_t xtalkSize, SensorUnit& unit);

    // Widen src.countX x src.countY values into `work` and resample them onto dst into `out`:
    // signed bytes, 5-bit two's-complement values from value number `start` of the first 5-byte
    // group, or signed bytes stored last node first.
    static void DecodeXtalk0(Grid src, Grid dst, const uint8_t* bytes, int16_t* work, int16_t* out);
    static void DecodeXtalk1(Grid src, Grid dst, const uint8_t* bytes, int16_t* work, int16_t* out,
                             int32_t start);
    static void DecodeXtalk3(Grid src, Grid dst, const uint8_t* bytes, int16_t* work, int16_t* out);

    void log(uint64_t channel) const;

    // The VQ module's four gain tables and its first four crosstalk tables, decoded as the unit's
    // and resampled onto the 17 x 17 gain lattice, in full resolution (not in eighths). The blocks
    // must hold the family's 384 and 72 bytes.
    static void FamilyDLattice(const uint8_t* gainBlock, const uint8_t* xtalkBlock,
                               int16_t gain[kPixelTypes][kLattice * kLattice],
                               int16_t xtalk[kPixelTypes][kLattice * kLattice]);
};
static_assert(sizeof(SensorUnit) == 5482);

// The decoders, in the order of `SensorID`. Each clears the unit first; the blocks hold at least
// the family's format (Decode checks it).
void DecodeUnit_QZ_IMX343_1x1HVC(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);
void DecodeUnit_XJ_IMX353_2x1HHC(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);
void DecodeUnit_VQ_VD56G0_1x1HV(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                uint32_t, SensorUnit&);
void DecodeUnit_ZK_IMX403_1x1HVD(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);
void DecodeUnit_QJ_IMX405_2x1HHC(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);
void DecodeUnit_XJ_IMX353_2x1HHC_Dogwood(const SensorDescr&, const uint8_t*, uint32_t,
                                         const uint8_t*, uint32_t, SensorUnit&);
void DecodeUnit_JX_IMX503_1x1HVD(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);
void DecodeUnit_ZV_IMX714_2x1HVC(const SensorDescr&, const uint8_t*, uint32_t, const uint8_t*,
                                 uint32_t, SensorUnit&);

}  // namespace PDAF
