// The front end's phase-pixel register images, generated from a sensor's phase-pixel descriptor,
// its module calibration and the frame's settings: the noise table, the crosstalk block (FPX),
// the gain-offset-clip stage and the header of the AFE processing image, and the extraction
// block's clip, shift and noise coefficients. Each generator is a pure function that writes only
// the fields it names; the other bits of a word keep their contents. The byte layouts are the
// drivers' register images and are fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"

namespace PDAF {

struct SensorUnit;

namespace ISP {

inline constexpr int kNoiseEntries = 65;

// The noise sigma of each of 65 signal levels (x 64). Coefficients in 2^16 units, gains 256 = 1.0,
// digital gain 4096 = 1.0 (capped at 1.0). A zero binning gives a zero signal term.
void GenNoise(uint32_t noiseA, uint32_t noiseB, uint32_t noiseC, int32_t binX, int32_t binY,
              uint16_t gain1, uint16_t gain2, uint16_t digitalGain, uint32_t noise[kNoiseEntries]);

// The crosstalk removal around the phase pixels.
struct FPX {
    static constexpr int kTables = 16;  // type x 4 + neighbour
    static constexpr int kNodes = 81;   // the 9 x 9 crosstalk lattice in row order
    uint32_t flags;                     // bit 0 on, bit 1 clear, bit 2 set
    uint32_t tables[kTables][kNodes];   // the value in bits 0-7, 8-15 and 16-23
    uint32_t mode;                      // bits 0-3: 10
    uint32_t stepX;                     // bits 0-25
    uint32_t stepY;
    uint32_t start;  // bits 0-13 x, 16-29 y

    struct Input {
        int32_t cropX;
        int32_t cropY;
        int32_t binX;
        int32_t binY;
        uint8_t enable;
        uint8_t tables;  // regenerate the tables from the sensor's unit
    };

    // The sixteen tables from the unit's crosstalk; a null unit clears every table word.
    void GenTables(const SensorUnit* unit);
    void Gen(const Sensor& sensor, const Input& in);
    void GenBypass();
};
static_assert(sizeof(FPX) == 5204 && offsetof(FPX, tables) == 0x0004 &&
              offsetof(FPX, mode) == 0x1444 && offsetof(FPX, start) == 0x1450);

// The phase-pixel gain correction: levels, the four 17 x 17 gain tables of the phase-pixel types
// (from the module calibration, corrected for the stabiliser shift and the object distance with
// the descriptor's focus models), the phase-pixel regions and the lattice.
struct PDP {
    static constexpr uint32_t kTableEntries = 1156;  // 4 tables x 289 nodes
    static constexpr uint32_t kWindows = 16;
    static constexpr int kTableWords = 289;

    uint32_t control;           // bit 0 bypass, bits 2-3 mode
    std::array<uint32_t, 4> p;  // -black level, black level, 0, 0xFFFF
    std::array<uint32_t, kTableEntries> table;
    std::array<uint32_t, 2> q;
    std::array<uint32_t, kWindows> a;       // region: valid, type, pitch x and y
    std::array<uint32_t, kWindows> window;  // region: first x in bits 0-12, y in bits 16-28
    std::array<uint32_t, kWindows> b;       // region: count x and y
    std::array<uint32_t, 3> t;              // lattice step x, step y, start

    struct Input {
        Rect crop;  // full-resolution pixels
        int32_t binX;
        int32_t binY;
        uint16_t phaseWeights;  // weight each type by where its pixels fall in the binning
        int16_t blackLevel;
        int16_t oisX;  // stabiliser shift, x 128
        int16_t oisY;
        int16_t distance;  // object distance of the descriptor's model; 0: none
        uint8_t enable;
        uint8_t binnedMode;
        uint8_t distanceEnable;
        uint8_t oisEnable;
    };

    // Tables stay zero without a unit; a region whose weighted slot is taken is left out.
    void Gen(const Sensor& sensor, const Input& in);
};
static_assert(sizeof(PDP) == 4856 && offsetof(PDP, table) == 0x0014 && offsetof(PDP, q) == 0x1224 &&
              offsetof(PDP, a) == 0x122C && offsetof(PDP, window) == 0x126C &&
              offsetof(PDP, b) == 0x12AC && offsetof(PDP, t) == 0x12EC);

// The PDP block of a VQ module (VD56G0 sensor) straight from its gain and crosstalk calibration
// blocks (384 and 72 bytes of the module's memory): mode 0 as its drivers use it, mode 1 the
// other region list; any other mode, or a block shorter than its format, gives only the header.
// `work` is not needed and may be null.
void GetPDPPreset_VQ_VD56G0_1x1HV(const uint8_t* gain, uint32_t gainSize, const uint8_t* xtalk,
                                  uint32_t xtalkSize, uint32_t mode, int16_t* work, PDP* pdp);

// The phase-pixel replacement: thresholds from the noise table, three 5 x 5 interpolation kernels
// (and the first transposed) balanced for the colour gains, the blend and strength by scene
// brightness, and the list of phase-pixel regions written to memory.
struct FPC {
    uint32_t words[209];
    static constexpr int kFlags = 0;
    static constexpr int kThresholds = 0x004 / 4;  // 33 words
    static constexpr int kKernel1 = 0x088 / 4;     // 25 words each, row by row
    static constexpr int kKernel2 = 0x0EC / 4;
    static constexpr int kKernel3 = 0x150 / 4;
    static constexpr int kKernel1T = 0x1B4 / 4;
    static constexpr int kBlend = 0x218 / 4;
    static constexpr int kStrength = 0x220 / 4;
    static constexpr int kListSize = 0x238 / 4;
    static constexpr size_t kListRecords = 0x258;  // byte offsets
    static constexpr size_t kListReadout = 0x338;

    struct Input {
        Rect crop;
        int32_t binX;
        int32_t binY;
        uint8_t colourPhase;
        uint32_t lux;
        uint16_t gain1;  // 256 = 1.0
        uint16_t gain2;
        uint32_t fpcScale;     // 256 = 1.0
        uint16_t colourGainR;  // 4096 = 1.0
        uint16_t colourGainG;
        uint16_t colourGainB;
        uint8_t enable;
        uint8_t regionList;
        uint8_t strengthAlways;  // the strength field for every sensor
    };

    // A sensor without a descriptor gets the bypass.
    void Gen(const Sensor& sensor, const Input& in, const uint32_t noise[kNoiseEntries]);
    void GenBypass();
    // Coefficient (row, column) of a kernel, sign-extended from its 12 bits.
    int32_t Coefficient(int kernel, int row, int column) const;
};
static_assert(sizeof(FPC) == 836);

// The extraction of the phase pixels to memory.
struct AFE {
    uint32_t words[160];
    static constexpr int kFlags = 0;
    static constexpr int kWindowTopLeft = 0x004 / 4;
    static constexpr int kWindowBottomRight = 0x008 / 4;
    static constexpr int kClipHigh = 0x018 / 4;
    static constexpr int kClipLow = 0x01C / 4;
    static constexpr int kShiftOffset[8] = {0x020 / 4, 0x024 / 4, 0x028 / 4, 0x02C / 4,
                                            0x040 / 4, 0x044 / 4, 0x048 / 4, 0x04C / 4};
    static constexpr int kShiftGain[8] = {0x030 / 4, 0x034 / 4, 0x038 / 4, 0x03C / 4,
                                          0x050 / 4, 0x054 / 4, 0x058 / 4, 0x05C / 4};
    static constexpr int kGainScale = 0x060 / 4;
    static constexpr int kNoiseInverse = 0x064 / 4;
    static constexpr int kNoiseShift = 0x068 / 4;
    static constexpr int kNoiseCurve = 0x06C / 4;
    static constexpr int kRelativeNoise = 0x070 / 4;  // 65 words
    static constexpr int kDmaSize = 0x174 / 4;

    static constexpr int kRegionFirst = 0x00C / 4;
    static constexpr int kRegionLast = 0x010 / 4;
    static constexpr int kRegionPitch = 0x014 / 4;
    static constexpr size_t kDma = 0x178;  // byte offsets of the DMA description
    static constexpr size_t kDmaFullWindow = 0x18C;
    static constexpr size_t kDmaRegions = 0x194;
    static constexpr size_t kDmaReadout = 0x274;

    struct Input {
        Rect crop;  // full-resolution pixels
        int32_t binX;
        int32_t binY;
        uint32_t lux;
        int16_t blackLevel;
        uint16_t digitalGain;
        uint8_t enable;
        uint8_t dmaEnable;
        Rect roi;  // a width or height below 1 leaves that axis unbounded
        int16_t verticalMode;
        uint16_t alignment;
        uint16_t marginX;
        uint16_t marginY;
        uint32_t bytesPerPixel;
        uint32_t dmaAlignment;
    };

    // The whole block; extraction stays off for a binned input, without `enable`, or when the
    // window does not snap to the focus cells. A sensor without a descriptor gets the bypass.
    void Gen(const Sensor& sensor, const Input& in, const uint32_t noise[kNoiseEntries]);
    // The clip levels, the shift-offset and shift-gain coefficients of the descriptor and the
    // noise words for the frame's black level (16-bit units), digital gain (4096 = 1.0) and lux.
    void GenCoefficients(const SensorDescr& descr, int16_t blackLevel, uint16_t digitalGain,
                         uint32_t lux, const uint32_t noise[kNoiseEntries]);
    // Extraction off: DMA size 0, bits 0 and 1 of the flags and the window words cleared.
    void GenBypass();
};
static_assert(sizeof(AFE) == 640);

// The AFE processing image: header, phase-pixel gain (PDP), levels, FPX, FPC, AFE and noise.
struct AFEProc {
    uint32_t header[8];
    PDP pdp;
    uint32_t levels[24];
    FPX fpx;
    FPC fpc;
    AFE afe;
    uint32_t noise[kNoiseEntries];

    struct Input {
        int32_t width;
        int32_t height;
        Rect crop;  // full-resolution pixels
        int32_t binX;
        int32_t binY;
        uint16_t pdpPhaseWeights;
        uint8_t colourPhase;
        uint32_t lux;
        uint32_t noiseA;  // 2^16 = 1.0
        uint32_t noiseB;
        uint32_t noiseC;
        uint16_t gain1;  // 256 = 1.0
        uint16_t gain2;
        uint32_t fpcScale;
        int16_t blackLevel;
        uint16_t digitalGain;  // 4096 = 1.0
        int16_t oisX;
        int16_t oisY;
        int16_t distance;
        uint16_t colourGainR;
        uint16_t colourGainG;
        uint16_t colourGainB;
        uint8_t pdpEnable;
        uint8_t pdpBinnedMode;
        uint8_t pdpDistanceEnable;
        uint8_t pdpOisEnable;
        uint8_t fpxEnable;
        uint8_t fpxTables;
        uint8_t fpcEnable;
        uint8_t afeEnable;
        uint8_t afeDmaEnable;
        Rect afeRoi;
        int16_t verticalMode;
    };

    // The complete image for phase detection.
    void Gen(const Sensor& sensor, const Input& in);
    // Header and levels for one frame, with the phase-pixel stages off. Sizes in pixels, black
    // level in 16-bit units, digital gain 4096 = 1.0.
    void GenDefault(uint8_t colourPhase, int32_t inWidth, int32_t inHeight, int32_t outX,
                    int32_t outY, int32_t outWidth, int32_t outHeight, int16_t blackLevel,
                    uint16_t digitalGain);
};
static_assert(sizeof(AFEProc) == 11924);
static_assert(offsetof(AFEProc, pdp) == 0x0020 && offsetof(AFEProc, levels) == 0x1318 &&
              offsetof(AFEProc, fpx) == 0x1378 && offsetof(AFEProc, fpc) == 0x27CC &&
              offsetof(AFEProc, afe) == 0x2B10 && offsetof(AFEProc, noise) == 0x2D90);

// The correction chain of the raw path, as one image: crosstalk, phase-pixel replacement,
// extraction and noise. (The raw scaler driver takes its crosstalk and replacement part as `PDC`.)
struct PDCImage {
    FPX fpx;
    FPC fpc;
    AFE afe;
    uint32_t noise[kNoiseEntries];

    struct Input {
        Rect crop;
        int32_t binX;
        int32_t binY;
        uint8_t colourPhase;
        uint32_t lux;
        uint32_t noiseA;
        uint32_t noiseB;
        uint32_t noiseC;
        uint16_t gain1;
        uint16_t gain2;
        uint32_t fpcScale;
        int16_t blackLevel;
        uint16_t digitalGain;
        uint16_t colourGainR;
        uint16_t colourGainG;
        uint16_t colourGainB;
        uint8_t fpxEnable;
        uint8_t fpcEnable;
        uint8_t regionList;
        uint8_t afeEnable;
        uint8_t afeDmaEnable;
        uint8_t afeGenerate;
        Rect afeRoi;
        int16_t verticalMode;
    };

    void Gen(const Sensor& sensor, const Input& in);
    void GenBypass();
};
static_assert(sizeof(PDCImage) == 6940 && offsetof(PDCImage, fpc) == 0x1454 &&
              offsetof(PDCImage, afe) == 0x1798 && offsetof(PDCImage, noise) == 0x1A18);

// The pattern factor of a descriptor's phase-pixel pattern: 1, 1, 2, 1, 2 for 0 to 4, else 0.
int32_t PatternFactor(int32_t pattern);

}  // namespace ISP
}  // namespace PDAF
