/*
 * Runs four groups of cases through one shared work space and copies each outcome into the results
 * before the next case overwrites it. Two groups drive the pixel engine, on shift maps and on
 * lagging lines; the other two exercise the calibration decoder and the AFE coefficients. The
 * family, size and byte functions depend on nothing but their arguments and constant tables, so
 * another process can rebuild the same blocks and compare decoded units.
 */
#include "tests/lumen/pdaf/program/pdaf_kernel_cases.h"

#include <cstring>

#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"

namespace {

using namespace PDAF;
using namespace PDAF::PixelEngine;

// Guard bytes before each block; the rest of the 1024-byte buffer is the guard after it, so a
// block must stay well under 960 bytes.
constexpr uint32_t kGuard = 64;

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

bool AllOf(const uint8_t* p, size_t n, uint8_t v) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != v)
            return false;
    return true;
}

void ShiftMapCases(sPdafCaseSpace& s, sPdafCaseResults& r) {
    for (int k = 0; k < kPdafShiftMapCases; k++) {
        const sPdafShiftMapCase& c = kPdafShiftMaps[k];
        const Sensor sensor = {
            &SENSORDESCR_QJ_IMX405_2X1HHC, nullptr, 0, 0, 4224, 3176, c.binning, c.binning};
        Update& u = s.update;
        std::memset(static_cast<void*>(&u), 0, sizeof u);
        u.frame.lensPosition = 300;
        // Rows are 16 bytes, 8 samples of 2 bytes, and 4 rows make the 64 bytes filled below. For
        // sample 1000, offset 512, scale 4096 and binning 1, the expected defocus is 9.25 x (-61 -
        // 0.15), about -565.6.
        u.frame.shiftMap = {16, {}, 0, 0, 320, 160, 8, 4, c.offset, c.scale};
        u.chunk = {0, 0, 2, 1};
        u.roi = {0, 0, 320, 160};
        u.tileSize = {160, 160};
        u.tileGrid = {2, 1};
        u.sensorRect = {0, 0, 320, 160};
        uint8_t* plane = s.plane[0];
        for (int at = 0; at < 64; at += 2) {
            plane[at] = static_cast<uint8_t>(c.sample);
            plane[at + 1] = static_cast<uint8_t>(c.sample >> 8);
        }
        r.shiftMapSetUp[k] = UpdateSetup(sensor, kLayoutShiftMap, 0, false, 0, s.none, u);
        Process_x1({plane, 64}, u.context);
        r.shiftMap[k][0] = u.context.output.tiles[0].flow;
        r.shiftMap[k][1] = u.context.output.tiles[1].flow;
        r.shiftMapLens[k] = u.context.output.lensPosition;
    }
}

void LagCases(sPdafCaseSpace& s, sPdafCaseResults& r) {
    Context& ctx = s.update.context;
    for (int e = 0; e < 2; e++)
        for (int k = 0; k < kPdafLagCount; k++) {
            Plane planes[2];
            PdafKernelLagBuild(kPdafLags[k], e == 0 ? SCALAR : NEON64, ctx, s.plane[0], s.plane[1],
                               planes);
            PdafKernelFrameRun(ctx, planes);
            // Both values are taken here because the next run reuses the same context. A lag of 2
            // should give about 12.5 x (-4 - 0.428) = -55.35.
            r.lag[e][k] = ctx.output.tiles[0].corr;
            r.lagPositions[e][k] = ctx.corr[0][0].count;
        }
}

void ShiftGainCases(sPdafCaseSpace& s, sPdafCaseResults& r) {
    std::memset(s.gain[0], 0xFF, 312);
    std::memset(s.xtalk[0], 0, 384);
    // The unit starts as 0x5A so that zeros found in the vertical types afterwards must have been
    // written by the decoder.
    std::memset(&r.ones, 0x5A, sizeof r.ones);
    r.onesDecoded =
        SensorUnit::Decode(SENSORDESCR_QJ_IMX405_2X1HHC, s.gain[0], 312, s.xtalk[0], 384, r.ones);
    uint32_t noise[ISP::kNoiseEntries];
    for (int i = 0; i < ISP::kNoiseEntries; i++)
        noise[i] = 32 + static_cast<uint32_t>(i);
    const SensorDescr* kinds[2] = {&SENSORDESCR_ZK_IMX403_1X1HVD, &SENSORDESCR_XJ_IMX353_2X1HHC};
    for (int i = 0; i < 2; i++) {
        // Starting from all ones shows which bits are replaced: a shift offset of 7 must leave the
        // word 0xFFFFFF07, its upper 24 bits untouched.
        std::memset(&r.afe[i], 0xFF, sizeof r.afe[i]);
        r.afe[i].GenCoefficients(*kinds[i], 0, 4096, 0, noise);
    }
}

// Decodes the family's blocks of the given sizes, each between guards of `fill`, into `unit`
// (filled with 0x5A first); true when decoded.
bool DecodeBetweenGuards(sPdafCaseSpace& s, int buffer, int family, sPdafBlockSizes sizes,
                         uint8_t fill, SensorUnit& unit) {
    uint8_t* gain = s.gain[buffer];
    uint8_t* xtalk = s.xtalk[buffer];
    std::memset(gain, fill, sizeof s.gain[buffer]);
    std::memset(xtalk, fill, sizeof s.xtalk[buffer]);
    for (uint32_t i = 0; i < sizes.gain; i++)
        gain[kGuard + i] = PdafBlockByte(family, false, i);
    for (uint32_t i = 0; i < sizes.xtalk; i++)
        xtalk[kGuard + i] = PdafBlockByte(family, true, i);
    // A refused block must leave the unit zeroed, and this fill makes a decoder that merely
    // returns early show up.
    std::memset(&unit, 0x5A, sizeof unit);
    // A missing block is passed as a null pointer with size 0, not as a pointer into the guards.
    return SensorUnit::Decode(PdafFamily(family), sizes.gain ? gain + kGuard : nullptr, sizes.gain,
                              sizes.xtalk ? xtalk + kGuard : nullptr, sizes.xtalk, unit);
}

bool GuardsKept(const sPdafCaseSpace& s, int buffer, sPdafBlockSizes sizes, uint8_t fill) {
    const uint8_t* blocks[2] = {s.gain[buffer], s.xtalk[buffer]};
    const uint32_t lengths[2] = {sizes.gain, sizes.xtalk};
    for (int b = 0; b < 2; b++) {
        // For a gain block of 312 bytes this is 376, leaving 648 bytes to check behind it. One
        // buffer size serves both blocks, since gain and crosstalk buffers are equally long.
        const uint32_t after = kGuard + lengths[b];
        if (!AllOf(blocks[b], kGuard, fill) ||
            !AllOf(blocks[b] + after, sizeof s.gain[buffer] - after, fill))
            return false;
    }
    return true;
}

void BlockCases(sPdafCaseSpace& s, sPdafCaseResults& r) {
    for (int f = 0; f < kPdafFamilies; f++)
        for (int n = 0; n < kPdafBlockCases; n++) {
            const sPdafBlockSizes sizes = PdafBlockCase(f, n);
            sPdafBlockResult& b = r.blocks[f][n];
            // The same blocks are decoded twice, in separate buffers and units, with only the
            // guards differing. A stray read that influenced the outcome would make the two
            // differ; bytes the decoder leaves alone still match, as both units start from 0x5A.
            const bool low = DecodeBetweenGuards(s, 0, f, sizes, 0x00, s.unit);
            const bool high = DecodeBetweenGuards(s, 1, f, sizes, 0xFF, s.other);
            b.decoded = low;
            b.unitCleared = AllZero(&s.unit, sizeof s.unit);
            b.guardsKept = GuardsKept(s, 0, sizes, 0x00) && GuardsKept(s, 1, sizes, 0xFF);
            b.sameUnderGuards = low == high && std::memcmp(&s.unit, &s.other, sizeof s.unit) == 0;
            // Case 0 is the family's own size; its unit is saved before the next case overwrites
            // it.
            if (n == 0)
                r.decoded[f] = s.unit;
        }
}

}  // namespace

const PDAF::SensorDescr& PdafFamily(int family) {
    const SensorDescr* families[kPdafFamilies] = {
        &SENSORDESCR_QJ_IMX405_2X1HHC, &SENSORDESCR_JX_IMX503_1X1HVD, &SENSORDESCR_ZV_IMX714_2X1HVC,
        &SENSORDESCR_VQ_VD56G0_1x1HV};
    return *families[family];
}

sPdafBlockSizes PdafBlockCase(int family, int n) {
    const SensorUnit::BlockSizes f = SensorUnit::FormatOf(PdafFamily(family));
    const sPdafBlockSizes cases[kPdafBlockCases] = {
        {f.gain, f.xtalk},     {0, f.xtalk},          {f.gain, 0},           {f.gain - 1, f.xtalk},
        {f.gain, f.xtalk - 1}, {f.gain + 1, f.xtalk}, {f.gain, f.xtalk + 1}, {1, 1},
    };
    return cases[n];
}

uint8_t PdafBlockByte(int family, bool xtalk, uint32_t at) {
    // The sum wraps to a byte: family 1, crosstalk, position 10 gives 370 + 11 + 53 + 101 = 535,
    // stored as 23. As 37 is odd, all 256 values appear before the sequence repeats.
    return static_cast<uint8_t>(at * 37 + 11 + family * 53 + (xtalk ? 101 : 0));
}

void PdafCasesRun(sPdafCaseSpace& space, sPdafCaseResults& r) {
    ShiftMapCases(space, r);
    LagCases(space, r);
    ShiftGainCases(space, r);
    BlockCases(space, r);
}
