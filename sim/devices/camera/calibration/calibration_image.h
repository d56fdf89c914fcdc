// Builds record-format calibration images as a module would carry them: a header of record
// offsets at its revision's positions, then the records one after another. Every position here is
// written out on its own, so that an image is a check on any reader of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::calibration {

// Record kinds of the header; positions below are per header revision.
enum class Record {
    kBldInfo,
    kClrAFCal,
    kClrShade,
    kOvrdCal,
    kClrReCal,
    kMultiBld,
    kPhasePixelGain,
    kPhasePixelXtalk,
    kFPDCInfo,
    kMultiDPCTag,
    kAFCal,     // actuator position-sensor calibration
    kTvxReCal,  // stabiliser re-calibration
    kTvxCal,    // stabiliser calibration
    kExt,       // extrinsic calibration
    kDistCal,   // distortion calibration
};

// Most significant bit first, generator 0xD5 (x^8 + x^7 + x^6 + x^4 + x^2 + 1).
uint8_t Crc8(const uint8_t* data, size_t length);

struct BuildInfo {
    uint16_t project = 0;
    uint8_t version = 0;
    uint8_t plant = 0;  // five bits
    uint8_t build = 0;
    uint8_t config = 0;
    uint32_t pppyww = 0;
    uint32_t dssss = 0;  // 24 bits
    uint32_t eeeerx = 0;
    // Components in the order IR-cut filter, substrate, sensor, actuator, lens, driver, stabiliser
    // sensor, position sensor, flex, stiffener.
    uint8_t component[10] = {};
};

class RecordImage {
public:
    // Header revision 1-4; a revision-4 header carries its module id and generation.
    explicit RecordImage(uint8_t headerRevision, uint16_t moduleId = 0xFFFF,
                         uint8_t generation = 2);

    // Appends a record and points the header (or, under revision 1, the dual header) at it.
    uint16_t Add(Record kind, const std::vector<uint8_t>& record);
    // Sets a header offset to any value, for broken images.
    void SetOffset(Record kind, uint16_t offset);
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    // The header position of a record, and whether it lies in the dual header.
    size_t Position(Record kind, bool* dual) const;
    void PutU16(size_t at, uint16_t value);

    uint8_t m_revision;
    size_t m_dualHeader = 0;
    std::vector<uint8_t> m_bytes;
};

// Generation 1 (record revision 2) and generation 2 (record revision 1 or 2) build information.
std::vector<uint8_t> BuildInfoGeneration1(const BuildInfo& info);
std::vector<uint8_t> BuildInfoGeneration2(const BuildInfo& info, uint8_t revision = 2);

// A shading record: first byte, CRC over everything from byte 2 on (kept for `crc` false as 0),
// grid size and table.
std::vector<uint8_t> ColorShading(uint8_t firstByte, uint8_t width, uint8_t height,
                                  const std::vector<uint8_t>& table, bool crc = true);

// Colour and focus calibration, generation 2: four colour values, focus limits and peaks.
struct ColorAFCal {
    uint8_t revision = 1;
    uint16_t colour[4] = {};
    uint16_t afLimit[2] = {};
    uint16_t afPeak[3] = {};
};
std::vector<uint8_t> ColorAFCalGeneration2(const ColorAFCal& cal);

// Multi-camera build: configuration at byte 9, posture at a revision's own byte.
std::vector<uint8_t> MultiBuildGeneration2(uint8_t revision, uint8_t config, uint8_t posture);

// Phase-pixel defect correction: version, CRC, ten coefficients and four residual errors.
std::vector<uint8_t> FPDCInfo(uint8_t version, const float (&words)[14], bool goodCrc = true);

// The memory's small floats: sign, 5 exponent bits (bias 15) and 10 mantissa bits, or sign, 7
// exponent bits (bias 63) and 16 mantissa bits; rounded to nearest, little-endian.
uint16_t Half(float value);
uint32_t Float24(float value);

// Stabiliser calibration. Pairs are {X, Y}; stops are in the order +X, -X, +Y, -Y.
struct TorvexCal {
    uint8_t revision = 5;
    bool quadratic = false;
    bool secondLayout = false;  // revisions 8, 9, 10 and 17 keep their contact stops further on
    uint16_t biasReg = 0;       // stored high byte first
    uint8_t hallOffsetTrim[2] = {};
    float fudge = 1.0f;
    float driveGain[2] = {};
    float driveAngle[2] = {};  // degrees
    float neutral[2] = {};     // Hall codes
    float hallGain[2] = {};
    float resonanceFreq[2] = {};
    float resonanceQ[2] = {};
    float hallAngle[2] = {};
    float alignedGain[2] = {};
    float crossedGain[2] = {};
    int16_t travelHall[4][2] = {};  // Hall X, Y at each travel stop
    uint8_t spinMode = 0;
    float bzhNegative[2] = {};
    float bzhPositive[2] = {};
    // Quadratic model: F24 values.
    float quadDriveAngle[2] = {}, quadDriveGain[2] = {};
    float quadHallAngle[2] = {}, quadHallGain[2] = {};
    float b1[2] = {}, b2[2] = {}, h1x[2] = {}, h0y[2] = {};
    float h0yPartner[2] = {}, h1xPartner[2] = {};  // second layout only
    int16_t contactDrive[4][2] = {};
    int16_t contactHall[4][2] = {};
    // Suspension creep; first order writes tau1, rho1 and the temperature.
    int viscoOrder = 0;
    float tau1[2] = {}, rho1[2] = {}, tau2[2] = {}, rho2[2] = {};
    float viscoResFreq[2] = {}, viscoResQ[2] = {}, viscoTemp = 0;
};
std::vector<uint8_t> TorvexCalRecord(const TorvexCal& cal);

// The actuator position sensor's common calibration record, second generation, revision 0x13, or
// first generation, revision 0x07: the sensor's difference and linear models, the coil's
// current-height cubics, the stroke's end stops and the focus resonance. Halves and F24 values as
// the module stores them.
struct ApsCommonCal {
    uint8_t generation = 2;
    uint8_t flags = 0;
    float resonanceFreq = 0, resonanceQ = 0;
    float deltaC[3] = {}, linC[2] = {};
    float beta = 0, initialTemp = 0;
    int16_t endStopMI = 0;  // the sensor's reading at the bottom stop
    float endStopTemp = 0;
    float bottomEndStopZ = 0, topEndStopZ = 0;  // um
    float vcmMAum[4] = {}, vcmUmmA[4] = {};     // mA from um, and um from mA
    float sensitivityMAum = 0, sensitivityUmmA = 0;
    // The stabiliser's effect on the sensor: the terms at the neutral and at the macro height (the
    // module's own group) and the two drive terms.
    float oisInter[6] = {}, oisInterMacro[6] = {}, oisDrive[2] = {};
};
std::vector<uint8_t> ApsCommonCalRecord(const ApsCommonCal& cal);

// Extrinsic calibration, second generation (revisions 2 to 7). A pair is translation, then
// rotation in degrees; a revision stores the pairs it has.
struct ExtCal {
    uint8_t revision = 3;
    uint8_t model = 3;
    double teleWide[6] = {};
    double wideSuperWide[6] = {};
    float deflDt = 0, tempCorrectedEfl = 0, tempCorrectedTemp = 0, refTemp = 0;
    uint32_t serial[3] = {};  // revision 7: PPPYWW, DSSSS, EEEERX
};
std::vector<uint8_t> ExtCalGeneration2(const ExtCal& cal);

// Distortion calibration, second generation (revisions 1, 2, 3, 4, 6, 9 and 10).
struct DistCal {
    uint8_t revision = 1;
    float efl = 0, radius = 0, ocX = 0, ocY = 0, disOcX = 0, disOcY = 0;
    double baseCoef[8] = {}, dynCoef[8] = {}, baseInverseCoef[8] = {}, dynInverseCoef[8] = {};
    uint8_t baseOrder[8] = {}, dynOrder[8] = {};
    float chartPfl[4] = {};  // um
    float aux[3] = {}, sensorTemperature = 0;
    float linearM = 0, linearB = 0, opticalOffset = 0, pflMin = 0, pflMax = 0;
    float pixelSize = 0;       // 0: not given
    float scaleFactor = 0;     // revisions 9 and 10
    uint16_t distCalWord = 0;  // revision 3
    float distCalValue = 0;
};
std::vector<uint8_t> DistCalGeneration2(const DistCal& cal);

// Distortion calibration, first generation (revision 5): the fields the tests look at.
struct DistCalV5 {
    float efl = 0, ocX = 0, pixelSize = 0, linearM = 0, linearB = 0, opticalOffset = 0;
    float pflZEstimate[4][4] = {};  // focus settings 1 to 4, record chart
    int16_t dac[5][4] = {};         // focus setting, record chart
};
std::vector<uint8_t> DistCalGeneration1(const DistCalV5& cal);

// A fixed-layout image: the marker, a header of block offsets at the given header positions and
// the blocks one after another. Header positions: 6 build information, 8 colour and focus, 10
// colour override, 12 shading, 16 defect map, 18 and 20 phase-pixel tables, 22 stabiliser, 24 APS,
// 26 dual header, 28 defect-correction coefficients.
class FixedImage {
public:
    explicit FixedImage(size_t size = 4096, uint8_t revision = 1);
    // Places a block at the next free offset (or at `at`) and stores its offset at the header
    // position; returns the offset.
    uint16_t Add(size_t headerPosition, const std::vector<uint8_t>& block);
    uint16_t Place(const std::vector<uint8_t>& block);
    void PlaceAt(size_t at, const std::vector<uint8_t>& block);
    void PutU16(size_t at, uint16_t value);
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    size_t m_next = 0x40;
    std::vector<uint8_t> m_bytes;
};

// A dual header: revision, then image offsets at 2 (dual camera), 6 (colour re-calibration),
// 8 (colour override), 10 (stabiliser re-calibration), 12 (extrinsic), 14 (distortion).
std::vector<uint8_t> FixedDualHeader(uint8_t revision, uint16_t dualCamera, uint16_t colorReCal,
                                     uint16_t colorOverride, uint16_t torvexReCal,
                                     uint16_t extrinsic, uint16_t distortion);
// Build information of the fixed layouts (28 bytes).
std::vector<uint8_t> FixedBuildInfo(uint8_t revision, const BuildInfo& info);
// Colour and focus calibration: ratios A R/G, A B/G, D50 R/G, D50 B/G, focus limits and peaks,
// the stabiliser's resonance (X and Y frequency and quality) and the coil sag (62 bytes).
struct FixedColorAF {
    uint8_t revision = 6;
    uint16_t ratio[4] = {};
    uint16_t afLimit[2] = {};
    uint16_t afPeak[2] = {};
    float resonance[4] = {};
    float vcmSag = 0;
};
std::vector<uint8_t> FixedColorAFBlock(const FixedColorAF& cal);

// The stabiliser block of layouts 4 to 7 in its plain encoding. Pairs are {X, Y}; stops are in the
// order +X, -X, +Y, -Y.
struct FixedTorvex {
    uint8_t revision = 7;
    uint16_t biasReg = 0;
    uint8_t trim[2] = {};
    float fudge = 1.0f;
    float driveNumerator[2] = {};  // halves at 8, 10
    float driveAngle[2] = {};      // f32 at 12, 16
    float neutral[2] = {};         // halves at 24, 26
    float gain[2] = {};            // halves at 28, 30
    float term[4] = {};            // torvexTerm 0..3
    float angle[2] = {};           // f32 at 36, 40
    float loop[4] = {};            // halves at 48 to 54
    int16_t travelHall[4][2] = {};
    float bzh[4] = {};  // halves at 78, 80, 82, 84
    int16_t contactDrive[4][2] = {};
    int16_t contactHall[4][2] = {};
};
std::vector<uint8_t> FixedTorvexBlock(const FixedTorvex& cal);

// The APS common block of revisions 6, 7 and 17 (298 bytes): the fields the tests look at.
struct FixedApsCommon {
    uint8_t revision = 17;
    uint8_t flags = 0;
    float vcmSensitivity = 0;  // at 295
    float vcmCurrent = 0;      // at 280
    float zEstimate[2] = {};   // at 46 and 30
    float neutralHeight = 0;   // at 103
    float resonance = 0;       // at 50
    // The focus peaks' temperatures (halves at 24 and 40) and chart distances (at 18 and 34).
    float infinityTemp = 0, macroTemp = 0;
    int16_t infinityChart = 0, macroChart = 0;
};
std::vector<uint8_t> FixedApsCommonBlock(const FixedApsCommon& cal);

// The extrinsic block of layout 2 and later: translation, rotation and chart distances (80 bytes).
std::vector<uint8_t> FixedExtrinsicBlock(const double (&pose)[6], const double (&charts)[4]);

// The block a boot argument hands over: a 36-byte header with the image's length at byte 32
// (little-endian), then the image.
std::vector<uint8_t> FaccfgBlock(const std::vector<uint8_t>& image);

// Isolated-defect tags: each count is stored as given, each list holds 19 bytes.
std::vector<uint8_t> MultiDPCTag(uint8_t revision, uint8_t d50Count, uint8_t d50Fill,
                                 uint8_t darkCount, uint8_t darkFill);

}  // namespace sim::calibration
