#pragma once

// The lens-distortion model of one lens pair: two cameras whose fields of view overlap. It takes
// both lenses' calibration, sensor and image sizes and centre corrections, and gives the radial
// correction table of each lens for the warper, the lenses' centres corrected for the device's
// posture, the static and model records that the host and the back end read, and the crop windows
// that show one lens's view in the other.
//
// Lens 0 of the pair is the source ("src"), lens 1 the destination ("dst"). Where a lens number
// is taken, 2 stands for 1 in the operations that say so. There is no task and no lock: every
// operation runs in its caller's task.

#include <cstdint>

#include "camera/IspDrivers/Fennel/distortion/LensPairGeometry.h"
#include "camera/abi/lens_distortion.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/common/AlgoMisc/sGdcCfg.h"
#include "camera/records/motion_vectors.h"
#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"

enum eLensPair : uint32_t { kLensPairTeleWide = 0, kLensPairWideSWide = 1, kLensPairCount = 2 };
enum eDistLens : uint32_t { kDistLensSrc = 0, kDistLensDst = 1, kDistLensDstAlias = 2 };

// The size of the output window that a zoom between the lenses keeps, and the reference size that
// the window is measured against.
struct sOutputWindow {
    uint16_t width;
    uint16_t height;
    uint16_t referenceWidth;
    uint16_t referenceHeight;
    bool operator==(const sOutputWindow&) const = default;
};

namespace lensdist {

inline constexpr uint32_t kTableEntries = 256;
inline constexpr uint32_t kPolynomialTerms = 8;  // radius powers 0, 2, ... 14

// The ready flags.
inline constexpr uint32_t kFlagExtrinsic = 0x0001;
inline constexpr uint32_t kFlagCalibration[2] = {0x0002, 0x0004};
inline constexpr uint32_t kFlagSensorSize[2] = {0x0028, 0x0050};
inline constexpr uint32_t kFlagTablesStale = 0x0080;
inline constexpr uint32_t kFlagCentres[2] = {0x0100, 0x0200};
inline constexpr uint32_t kFlagNewTable[2] = {0x4000, 0x8000};
inline constexpr uint32_t kFlagsComplete = 0x007F;
inline constexpr uint32_t kFlagsLensComplete[2] = {0x002A, 0x0054};

// The output window of a platform without window values in its calibration: false for a platform
// that has none.
bool OutputWindowByPlatform(uint32_t platform, uint32_t pair, bool wide, sOutputWindow& out);

// The image distance of an object at 1 m, in millimetres times 256000, for a focal length in mm.
int32_t FocusValueOf(double eflMm);

// One lens's radial correction table: for each of the 256 sample radii (image pixels) the
// displacement of the corrected point in 1/256 image pixel. `coefficients` give the distortion in
// per cent at a sensor radius x (mm) as the polynomial in x^2; the sample radius is limited to the
// sensor's farthest corner from (cx, cy) and to the calibrated radius. Returns the corner radius.
struct sTableGeometry {
    float cx, cy;           // centre, sensor pixels
    uint32_t sizeX, sizeY;  // sensor size
    float ratio;            // sensor width / image width
    float radiusMm;         // calibrated image radius
    float pixSizeMM;
};
uint32_t CorrectionTable(const float coefficients[kPolynomialTerms], const sTableGeometry& lens,
                         const float radii[kTableEntries], float* scratch,
                         int16_t out[kTableEntries]);
inline constexpr uint32_t kTableScratchFloats = kTableEntries * (kPolynomialTerms + 2);

// The shift of a lens's optical centre that gravity causes. With `single` (an extrinsic record of
// the single-pair float form) the offset comes out in pixels directly; otherwise it is the shift
// from the reference posture (calibrated face up, or on its side), converted with the pixel size.
struct sPostureInput {
    uint32_t lens;  // 0 or 1
    bool single;
    bool faceUpReference;
    float pixSizeMM;
};
void PostureOffset(const sPostureInput& in, float gx, float gy, float gz, float out[2]);

// The warper's lens model from a lens's static data: centre offset, forward and inverse
// polynomials, pixel size, full strength and the dynamic weight of a 1 m focus. False, with a
// zero model, for a record of no known format or without a pixel size.
bool GdcConfigOf(const sDistStatic& stat, sGdcCfg& cfg);

}  // namespace lensdist

class CDistDrv : public CObject {
public:
    // With `ownCopies` the driver keeps its own copy of each calibration record it takes; without,
    // it keeps the caller's pointer, which must stay valid for the driver's life.
    CDistDrv(const char* name, CObject* parent, eLensPair pair, bool ownCopies);
    ~CDistDrv() override;

    // Debug commands: 0 switches the crop smoothing, 1 prints the poses, models or calibration,
    // 12 runs a self-test of the crop or the tables. Returns 0.
    uint64_t SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t b) override;
    void Info() const override;

    // Both focal scales 1, lens-position codes 0, the destination's principal offset cleared.
    void Reset();

    // Takes the pair's extrinsic values once, and each lens's calibration once; sizes and centres
    // follow later calls. `cal` may be null to give the extrinsic values alone.
    void SetCalibrationData(uint32_t lens, const sDistortionCalData* cal,
                            const sExtBaseCalData* ext);
    // Reads one calibration record into the outputs that are given; 0 and nothing written when
    // the record's pixel size is 0 or its version is not known.
    static int InitalizeDistortionData(const sDistortionCalData* cal, sDistStatic* stat,
                                       sDistortion* dist, int* focus, float* pixSize);
    void UpdateMiscStaticData(uint32_t lens);
    // An aspect of 0 or less takes the first lens's image size.
    void UpdateOutputSize(float aspect);
    void SetSensorSize(uint32_t lens, uint16_t width, uint16_t height);
    // A new destination image width also resamples the radius table and marks the tables stale;
    // the static tables are computed once everything they need is set.
    void SetImageSize(uint32_t lens, uint16_t width, uint16_t height);

    // 0; -1 when the pair is not complete, the table is null or the lens has no coefficients of
    // the kind its extrinsic record asks for; -2 for a lens above 1.
    int GetGDCMemTable(int16_t* out, uint32_t lens, int32_t focus, uint32_t* maxRadius,
                       bool useCorrected);
    bool NewStaticGDCTable(uint32_t lens) const;
    // 0; -1 when the lens's data is incomplete; -2 for a null table. A lens above 1 copies nothing.
    int GetStaticGDCMemTable(int16_t* out, uint32_t lens, uint32_t* maxRadius);
    void StaticGDCTableDone(uint32_t lens);

    // Moves the centres by the posture (the given gravity, else the newest from gravitySource) and
    // by the host's corrections of the lenses that are given.
    void CenterXYAdjust(const sCenterCorrection* corr0, const sCenterCorrection* corr1,
                        const _sVector3d* gravity);

    // The destination crop that shows what the source shows (and, given, the source crop) for
    // the lens-position focal values (1/256 um) and an optional zoom target in source pixels.
    // A focal override above 0 (mm) replaces the source focal length in the pair-1 mapping.
    void GetCropWindow(sBTRect* dst, sBTRect* src, int32_t dstFocal, int32_t srcFocal,
                       const sBTRect* target, float focalOverride);

    // 0 when the lens's calibration is set; else 1 (the record is still copied when the pair's
    // extrinsic values are).
    int GetDistortionStatic(uint32_t lens, sDistStatic* out);
    // 0 when any of the lens's calibration or sizes are set; else 1.
    int GetDistortionParams(uint32_t lens, sDistortion* out);
    void UpdatePrincipalOffsetAndPFLScale(float x, float y, float scale, uint16_t lensPosition);
    // x in the upper 16 bits of `position`, y in the lower; width and height alike in `size`. A
    // word of all ones leaves its pair as it is.
    void DbgFixedCropWindow(uint32_t position, uint32_t size);

    // The pair matrix and, as a side effect, the destination pose.
    void CalcExtrinsicMatrix(const double translation[3], const double angles[3], double out[3][4]);
    // The pair-0 crop of the destination (and of the source, when asked) for the window config.
    void CalcDstROINew2(const sDistortion& source, const sDistortion& destination, sBTRect* dst,
                        sBTRect* src, const lenspair::sROIParams& params);
    // A source pixel carried to the destination over the plane at `depth` (mm) with the normal,
    // which is normalised in place.
    void ApplyHomgraphyBetweenCams(float depth, float normal[3], float srcX, float srcY,
                                   float* dstX, float* dstY, float focalOverride);

    eLensPair Pair() const { return m_pair; }
    uint32_t Flags() const { return m_flags; }
    const sOutputWindow& OutputWindow() const { return m_window; }
    bool CropSmoothing() const { return m_cropWinDeNoise; }
    // The device's newest gravity vector: 0 when it is known. The motion service installs it;
    // without it the centres are taken without posture.
    using GravitySource = int (*)(_sVector3d* out);
    static inline constinit GravitySource gravitySource = nullptr;

    // The sample radii of the pair's tables, image pixels.
    const float* RadiusSamples() const { return m_radiusSamples; }

private:
    struct sLens {
        const sDistortionCalData* cal = nullptr;
        const sDistortionCalH2* h2 = nullptr;  // at most one of the three views is set
        const sDistortionCalC4* c4 = nullptr;
        const sDistortionCalClassic* classic = nullptr;
        sDistortionCalData* owned = nullptr;
        uint16_t sensorWidth = 0, sensorHeight = 0;
        float pixSizeMM = 0;
        int32_t focus = 0;
        uint32_t staticMaxRadius = 0;  // 0: the static table is not computed
        int16_t staticTable[lensdist::kTableEntries] = {};
        sDistStatic stat{};
        sDistortion dist{};
        float radial[2][lensdist::kTableEntries] = {};  // table A, table B
    };

    static uint32_t LensOf(uint32_t lens) { return lens == kDistLensDstAlias ? 1 : lens; }
    bool Has(uint32_t flags) const { return (m_flags & flags) == flags; }
    void TakeExtrinsic(uint32_t lens, const sExtBaseCalData& ext);
    void TakeCalibration(uint32_t lens, const sDistortionCalData* cal);
    bool Coefficients(uint32_t lens, float g, float out[lensdist::kPolynomialTerms]) const;
    void ComputeStaticTables();
    void RefreshRatio();
    void PostureOffsets(const _sVector3d* gravity);
    void CentreWithCorrection(sLens& lens, const sCenterCorrection& corr);
    void BuildSourceRadialTables();
    sBTRect CentredWindow() const;
    lenspair::sROIParams RoiParams() const;
    void SelfTest(uint64_t kind, uint64_t a, uint64_t b);
    void PrintTable(const char* title, const int16_t* table) const;

    bool m_ownCopies;
    eLensPair m_pair;
    uint32_t m_platform;
    uint32_t m_flags = 0;
    sLens m_lens[2];
    uint16_t m_image0Width = 0, m_image0Height = 0;
    uint32_t m_image1Width = 0, m_image1Height = 0;
    sOutputWindow m_window{};
    uint32_t m_extVersion = 0;
    double m_extrinsic[6] = {};  // translation x, y, z; rotation x, y, z in degrees
    uint32_t m_extPosture = 0;
    double m_pairMatrix[3][4] = {};
    float m_srcRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float m_srcTranslation[3] = {};
    float m_dstRotation[9] = {};
    float m_dstTranslation[3] = {};
    uint32_t m_dbgCrop[4] = {};  // x, y, width, height; a zero size: none
    bool m_cropWinDeNoise = true;
    float m_lastSmoothedY = 0;
    bool m_srcRadialBuilt = false;
    HeapArray<float> m_scratch;
    // Each pair samples its tables over the range of its own destination image, so that a pair
    // made or resized later does not move the samples of another.
    float m_radiusSamples[lensdist::kTableEntries] = {};
};
