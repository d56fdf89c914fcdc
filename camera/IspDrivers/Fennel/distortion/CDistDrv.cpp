// The lens pair's calibration intake, sizes, centres and correction tables.

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"

#include <cmath>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"

using namespace lensdist;

namespace {

// Indexed by lens: 1.0 um for lens 0 and 1.4 um for lens 1, until a calibration record gives its
// own.
constexpr float kDefaultPixSizeMM[2] = {0.001f, 0.0014f};
constexpr float kDefaultRadiusRange = 4080;
// An aspect above this counts as wide: 4:3 (1.333) stays narrow, 16:9 (1.778) is wide.
constexpr float kNarrowAspectLimit = 1.4f;
constexpr float kDefaultAspect = 1.333f;

// Spaces the samples evenly with both ends included: entry 0 is 0 and the last entry is range
// itself.
void FillRadiusSamples(float* samples, float range) {
    for (uint32_t i = 0; i < kTableEntries; i++)
        samples[i] = static_cast<float>(i) * range / (kTableEntries - 1);
}

// C4 is tested by itself, next to the range C3 to H2. SetCalibrationData turns down what fails
// here, and BasicsOf reads a version that passes, other than H2 and C4, through the classic
// layout.
bool KnownCalibration(uint32_t version) {
    return (version >= kDistortionCalC3 && version <= kDistortionCalH2) ||
           version == kDistortionCalC4;
}

// What every format gives of the lens: focal length and image radius (mm), pixel size (um).
struct sLensBasics {
    double efl, radius, pixSizeUm;
};
// Leaves out untouched when it returns false, so the caller must check the result before using it.
bool BasicsOf(const sDistortionCalData& cal, sLensBasics& out) {
    switch (cal.version) {
    case kDistortionCalH2:
        out = {cal.h2.efl, cal.h2.radius, cal.h2.pixSize_um};
        return true;
    case kDistortionCalC4:
        out = {cal.c4.efl, cal.c4.radius, cal.classic.pixSize_um};
        // The C4 focal length and radius come from its own layout, but the pixel size is read
        // through the classic member.
        return true;
    default:
        if (!KnownCalibration(cal.version))
            return false;
        out = {cal.classic.efl, cal.classic.radius, cal.classic.pixSize_um};
        return true;
    }
}

uint32_t Platform() {
    return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
}

}  // namespace

// With ownCopies each lens gets a zeroed buffer that TakeCalibration copies into. Without it the
// driver keeps the caller's pointer, and that record must then outlive the driver.
CDistDrv::CDistDrv(const char* name, CObject* parent, eLensPair pair, bool ownCopies)
    : CObject(name, parent),
      m_ownCopies(ownCopies),
      m_pair(pair),
      m_platform(Platform()),
      m_scratch(kTableScratchFloats) {
    static constexpr const char* kNames[2] = {"src", "dst"};
    for (uint32_t i = 0; i < 2; i++) {
        sLens& lens = m_lens[i];
        lens.dist.version = kDistortionParamsVersion;
        std::strncpy(lens.dist.name, kNames[i], sizeof(lens.dist.name) - 1);
        lens.dist.ratio = 1;
        lens.dist.focalScale = 1;
        lens.pixSizeMM = kDefaultPixSizeMM[i];
        lens.stat.pixSizeMM = kDefaultPixSizeMM[i];
        if (ownCopies)
            lens.owned =
                static_cast<sDistortionCalData*>(_kfxCalloc(1, sizeof(sDistortionCalData)));
    }
    // Only lens 0 starts with an identity matrix and a valid mark.
    for (uint32_t i = 0; i < 3; i++)
        m_lens[0].stat.extrinsicMatrix[i][i] = 1;
    m_lens[0].stat.valid = 1;
    if (pair == kLensPairWideSWide) {
        // An identity map over the radii 0 to 1 until the destination has tables of its own.
        m_lens[1].radial[0][kTableEntries - 1] = 1;
        m_lens[1].radial[1][kTableEntries - 1] = 1;
    }
    // A plain assignment: no calibration, pose or size counts as known until its setter has raised
    // the flag.
    m_flags = kFlagTablesStale;
    FillRadiusSamples(m_radiusSamples, kDefaultRadiusRange);
    // The narrow window serves as the start value; UpdateOutputSize replaces it once calibration
    // or an image size is known.
    if (!OutputWindowByPlatform(m_platform, pair, false, m_window))
        KFX_ERROR("Unsurpported platform %d! Please update the OUTPUT WINDOW CONFIG.\n",
                  static_cast<int>(m_platform));
}

// Frees just the driver's own copies. A record kept by pointer belongs to the caller and is not
// touched.
CDistDrv::~CDistDrv() {
    for (sLens& lens : m_lens)
        _kfxFree(lens.owned);
}

// Puts back only the values that UpdatePrincipalOffsetAndPFLScale changes. Calibration, sizes,
// flags and tables stay. With focalScale at 1 the scaled focal length equals focalPix, and only
// lens 1 ever gets a principal offset.
void CDistDrv::Reset() {
    for (sLens& lens : m_lens) {
        lens.dist.focalScale = 1;
        lens.dist.scaledFocalPix = lens.stat.focalPix;
        lens.dist.lensPosition = 0;
    }
    m_lens[1].dist.principalOffset[0] = m_lens[1].dist.principalOffset[1] = 0;
}

// ---- Calibration --------------------------------------------------------------------------------

void CDistDrv::TakeExtrinsic(uint32_t lens, const sExtBaseCalData& ext) {
    // Kept beyond this call: Coefficients chooses the polynomial layout by it, and PostureOffsets
    // the posture handling.
    m_extVersion = ext.version;
    // Generic because the layouts are separate types with the same field names. The order is
    // fixed, translation in 0 to 2 and rotation in 3 to 5, since CalcExtrinsicMatrix below is
    // given the two halves by position.
    auto take = [this](const auto& values) {
        const double v[6] = {values.transX, values.transY, values.transZ,
                             values.rotX,   values.rotY,   values.rotZ};
        std::memcpy(m_extrinsic, v, sizeof(v));
    };
    switch (ext.version) {
    case kExtCalU47:
    case kExtCalLayout1:
    case kExtCalLayout2:
        take(ext.classic);
        break;
    case kExtCalWithPosture:
        take(ext.withPosture);
        m_extPosture = ext.withPosture.posture;
        break;
    case kExtCalSingle:
        take(ext.single);
        break;
    // This branch reads ext.h2, so a record kind with another layout needs its own case above.
    default: {
        // A record of both pairs: the destination lens alias reads the second pair, the others
        // the pair of this driver.
        if (lens > kDistLensDstAlias) {
            // No pose for an unknown lens, so that a later record of a known one still counts.
            KFX_WARN("%s: ERROR - unsupported lens type!\n", Name());
            return;
        }
        // The pair's enumerator doubles as the index into the record; a pair beyond
        // kLensPairWideSWide reads set 0.
        const uint32_t set =
            lens == kDistLensDstAlias ? 1 : (m_pair <= kLensPairWideSWide ? m_pair : 0);
        // Returning here leaves kFlagExtrinsic clear, so a later SetCalibrationData call can still
        // supply the pose.
        if (!ext.h2.pairValid[set]) {
            KFX_WARN("%s: %s: Extrinsic missing from lens %u calibration", Name(),
                     "SetCalibrationData", lens);
            return;
        }
        const double v[6] = {ext.h2.transX[set], ext.h2.transY[set], ext.h2.transZ[set],
                             ext.h2.rotX[set],   ext.h2.rotY[set],   ext.h2.rotZ[set]};
        std::memcpy(m_extrinsic, v, sizeof(v));
        break;
    }
    }
    // Reached only with a pose stored. The flag then stops SetCalibrationData from taking another
    // one.
    CalcExtrinsicMatrix(m_extrinsic, m_extrinsic + 3, m_pairMatrix);
    m_flags |= kFlagExtrinsic;
}

// Expects a lens number already folded to 0 or 1 and a version that KnownCalibration accepts;
// SetCalibrationData sees to both.
void CDistDrv::TakeCalibration(uint32_t lens, const sDistortionCalData* cal) {
    sLens& l = m_lens[lens];
    if (m_ownCopies) {
        if (!l.owned) {
            KFX_ERROR("%s: %s: No calibration buffer for lens %u", Name(), "SetCalibrationData",
                      lens);
            return;
        }
        // From here on the lens points at the driver's copy, so the caller may drop its record
        // after the call.
        std::memcpy(l.owned, cal, sizeof(*l.owned));
        cal = l.owned;
    }
    l.cal = cal;
    // Exactly one of the three views is non-null afterwards. UpdateMiscStaticData and Coefficients
    // choose the layout by testing them, so a new layout must keep this rule.
    l.h2 = cal->version == kDistortionCalH2 ? &cal->h2 : nullptr;
    l.c4 = cal->version == kDistortionCalC4 ? &cal->c4 : nullptr;
    l.classic = !l.h2 && !l.c4 ? &cal->classic : nullptr;
    // A record with a pixel size of 0 fails here and raises no flag, so the next
    // SetCalibrationData call for this lens tries again.
    if (InitalizeDistortionData(cal, &l.stat, &l.dist, &l.focus, &l.pixSizeMM)) {
        m_flags |= kFlagCalibration[lens];
        RefreshRatio();  // the record's neutral ratio gives way to the sizes already known
    }
}

void CDistDrv::SetCalibrationData(uint32_t lens, const sDistortionCalData* cal,
                                  const sExtBaseCalData* ext) {
    // Runs before LensOf folds the number, because TakeExtrinsic must still tell the destination
    // alias from the destination to pick the right pair. It also comes before the checks on cal,
    // so a pose is taken even when cal is null.
    if (ext && !(m_flags & kFlagExtrinsic))
        TakeExtrinsic(lens, *ext);
    if (lens > kDistLensDstAlias) {
        KFX_ERROR("%s: ERROR - unsupported lens type!\n", Name());
        return;
    }
    lens = LensOf(lens);
    if (!cal) {
        KFX_ERROR("%s: %s: Invalid NULL distorition calibration param", Name(),
                  "SetCalibrationData");
        return;
    }
    if (!KnownCalibration(cal->version)) {
        KFX_WARN("NVM Distortion data version unsupported - %x please fix it!!!\n", cal->version);
        return;
    }
    // A lens's calibration is taken once; later calls only refresh what follows from it.
    if (!(m_flags & kFlagCalibration[lens]))
        TakeCalibration(lens, cal);
    UpdateMiscStaticData(lens);
    // An aspect of 0 asks for the one of image 0. This runs on every accepted call because the
    // second lens's calibration may complete the size table.
    UpdateOutputSize(0);
}

// Returns 1 on success and 0 on failure, the reverse of the Get methods. Each output is optional,
// and none is written when the record is null, of an unknown version or without a pixel size.
int CDistDrv::InitalizeDistortionData(const sDistortionCalData* cal, sDistStatic* stat,
                                      sDistortion* dist, int* focus, float* pixSize) {
    sLensBasics basics;
    if (!cal || !BasicsOf(*cal, basics))
        return 0;
    if (basics.pixSizeUm == 0) {
        CLogger::Print("BAD NVM data for pixSize_um field, USING DEFAULTS\n");
        return 0;
    }
    // Micrometres to millimetres, the unit of efl: 1.4 um becomes 0.0014 mm, and a focal length of
    // 4.2 mm is then 3000 pixels.
    const float pixSizeMM = static_cast<float>(basics.pixSizeUm / 1000);
    if (stat) {
        std::memcpy(&stat->calibration, cal, sizeof(stat->calibration));
        stat->pixSizeMM = pixSizeMM;
        stat->focalPix = static_cast<float>(basics.efl / pixSizeMM);
    }
    if (dist) {
        dist->radius = static_cast<float>(basics.radius);
        dist->pixSizeMM = pixSizeMM;
        dist->ratio = 1;
    }
    if (pixSize)
        *pixSize = pixSizeMM;
    if (focus)
        *focus = FocusValueOf(basics.efl);
    return 1;
}

// ---- Sizes and centres --------------------------------------------------------------------------

void CDistDrv::UpdateMiscStaticData(uint32_t lens) {
    // Turns the calibrated centre offsets from millimetres into pixel positions on the sensor. It
    // returns quietly while the lens is incomplete, so the calibration and sensor-size setters can
    // both call it in either order.
    lens = LensOf(lens);
    if (lens > 1 || !Has(kFlagsLensComplete[lens]))
        return;
    sLens& l = m_lens[lens];
    double oc[2], dis[2];
    if (l.h2) {
        oc[0] = l.h2->oc_x, oc[1] = l.h2->oc_y, dis[0] = l.h2->dis_oc_x, dis[1] = l.h2->dis_oc_y;
    } else if (l.classic) {
        oc[0] = l.classic->oc_x, oc[1] = l.classic->oc_y;
        dis[0] = l.classic->dis_oc_x, dis[1] = l.classic->dis_oc_y;
    } else {
        oc[0] = l.c4->oc_x, oc[1] = l.c4->oc_y, dis[0] = l.c4->dis_oc_x, dis[1] = l.c4->dis_oc_y;
    }
    // Half the sensor size, rounded up: a width of 4033 gives 2017.
    const float half[2] = {static_cast<float>((l.dist.sizeX + 1) >> 1),
                           static_cast<float>((l.dist.sizeY + 1) >> 1)};
    for (int a = 0; a < 2; a++) {
        // With 0.0014 mm pixels and a half width of 2016, an offset of 0.014 mm is 10 pixels and
        // puts the centre at 2026.
        l.dist.optical_cxy[a] = static_cast<float>(oc[a]) / l.pixSizeMM + half[a];
        l.dist.optical_disCXY[a] = static_cast<float>(dis[a]) / l.pixSizeMM + half[a];
    }
    l.dist.scaledFocalPix = l.stat.focalPix * l.dist.focalScale;
    m_flags |= kFlagCentres[lens];
}

void CDistDrv::UpdateOutputSize(float aspect) {
    // Zero or less means the aspect of image 0, or the narrow default while that size is unknown.
    if (aspect <= 0)
        aspect = m_image0Width && m_image0Height
                     ? static_cast<float>(m_image0Width) / static_cast<float>(m_image0Height)
                     : kDefaultAspect;
    const bool wide = aspect > kNarrowAspectLimit;
    const uint32_t column = m_pair == kLensPairWideSWide ? 1 : 0;
    // In the size table row 0 holds the width, row 1 the narrow height and row 2 the wide height;
    // the column belongs to the lens pair.
    const uint32_t height = wide ? 2 : 1;
    // Calibration that carries the window of both lenses wins over the platform's.
    if (Has(kFlagCalibration[0] | kFlagCalibration[1])) {
        const auto& src = m_lens[0].cal->sizeTable;
        const auto& dst = m_lens[1].cal->sizeTable;
        // All three rows must be filled for both lenses, although only two are used for a given
        // aspect. One zero sends the choice to the platform's window.
        bool complete = true;
        for (uint32_t row = 0; row < 3; row++)
            complete = complete && src[row][column] != 0 && dst[row][column] != 0;
        if (complete) {
            m_window = {dst[0][column], dst[height][column], src[0][column], src[height][column]};
            return;
        }
    }
    // Without an image size the window stays as it was.
    if (!m_image0Width || !m_image0Height)
        return;
    if (!OutputWindowByPlatform(m_platform, m_pair, wide, m_window))
        KFX_ERROR("Unsurpported platform! Please update the OUTPUT WINDOW CONFIG.\n");
}

void CDistDrv::SetSensorSize(uint32_t lens, uint16_t width, uint16_t height) {
    if (lens > 1) {
        KFX_ERROR("%s: ERROR - unsupported lens type!\n", Name());
        return;
    }
    sLens& l = m_lens[lens];
    l.sensorWidth = width;
    l.sensorHeight = height;
    l.dist.sizeX = width;
    l.dist.sizeY = height;
    // Only lens 0's crop window follows the full sensor size.
    if (lens == 0) {
        l.dist.cropWindow.width = width;
        l.dist.cropWindow.height = height;
    }
    // Zero marks the static table as absent, so GetStaticGDCMemTable computes it again for the new
    // size.
    l.staticMaxRadius = 0;
    m_flags |= kFlagSensorSize[lens];
    if (lens == 1)
        RefreshRatio();
    // The centres are measured from the middle of the sensor and must follow its size.
    UpdateMiscStaticData(lens);
}

// Both lenses' ratio is the destination's sensor width over its image width, whichever of the
// two came last.
void CDistDrv::RefreshRatio() {
    // Guards the division and keeps the present ratio until both widths are known; each setter of
    // either width calls this.
    if (m_image1Width == 0 || m_lens[1].sensorWidth == 0)
        return;
    // A sensor 4032 wide with an image 2016 wide gives a ratio of 2.
    const float ratio = static_cast<float>(m_lens[1].sensorWidth) / m_image1Width;
    m_lens[0].dist.ratio = m_lens[1].dist.ratio = ratio;
}

void CDistDrv::SetImageSize(uint32_t lens, uint16_t width, uint16_t height) {
    if (lens == 0) {
        if (width != m_image0Width || height != m_image0Height) {
            m_image0Width = width;
            m_image0Height = height;
            // The size of image 0 matters only through its aspect, which picks the output window.
            UpdateOutputSize(0);
        }
    } else if (lens == 1) {
        // Only a new width counts as a new image size.
        if (width != m_image1Width) {
            m_image1Width = width;
            m_image1Height = height;
            RefreshRatio();
            const float halfDiagonal =
                std::sqrt(static_cast<float>(width) * width + static_cast<float>(height) * height) /
                2;
            float range = 0;
            // The limits rise, so the first match is the smallest range that covers the image
            // corner. For 1920 x 1080 the half diagonal is about 1101, which gives 2040.
            for (float limit : {1020.0f, 2040.0f, 4080.0f}) {
                if (halfDiagonal <= limit) {
                    range = limit;
                    break;
                }
            }
            if (range != 0)
                FillRadiusSamples(m_radiusSamples, range);
            else
                CLogger::Print("Not supported size radius %f\n", static_cast<double>(halfDiagonal));
            m_flags |= kFlagTablesStale;
        }
    } else {
        KFX_ERROR("%s: ERROR - unsupported lens type!\n", Name());
        return;
    }
    // Checked on every call for lens 0 or 1, even with an unchanged size. It must follow the
    // refill of the radius samples, which the tables are computed from.
    if ((m_flags & 0xFF) == 0xFF)
        ComputeStaticTables();
}

// ---- Correction tables --------------------------------------------------------------------------

bool CDistDrv::Coefficients(uint32_t lens, float g, float out[kPolynomialTerms]) const {
    // Each coefficient is a base value plus g times a dynamic one, summed in double before
    // narrowing. False means that the lens's calibration layout does not match the kind of the
    // extrinsic record.
    const sLens& l = m_lens[lens];
    const double gd = g;
    // The extrinsic record's kind tells which form of the lens's polynomial to read.
    if (m_extVersion == kExtCalTwoPairs) {
        if (!l.h2)
            return false;
        for (uint32_t n = 0; n < kPolynomialTerms; n++)
            out[n] = static_cast<float>(l.h2->baseInverseCoef[n] + gd * l.h2->dynInverseCoef[n]);
    } else if (m_extVersion == kExtCalSingle) {
        if (!l.c4)
            return false;
        for (uint32_t n = 0; n < kPolynomialTerms; n++)
            out[n] = static_cast<float>(static_cast<double>(l.c4->base_inverse_order[n]) +
                                        gd * static_cast<double>(l.c4->dynamic_inverse_order[n]));
    } else {
        if (!l.classic)
            return false;
        // The classic record starts at the square term.
        out[0] = 0;
        // Term n comes from record entry n - 1, so out[1] reads entry 0.
        for (uint32_t n = 1; n < kPolynomialTerms; n++)
            out[n] = static_cast<float>(l.classic->base_approx_inverse_coef_order[n - 1] +
                                        gd * l.classic->dynamic_approx_inverse_coef_order[n - 1]);
    }
    return true;
}

// Returns 0 on success, -2 for a bad lens and -1 for other failures. Every call works in the
// shared m_scratch, so two calls on one driver must not overlap.
int CDistDrv::GetGDCMemTable(int16_t* out, uint32_t lens, int32_t focus, uint32_t* maxRadius,
                             bool useCorrected) {
    if (!out || !Has(kFlagsComplete) || m_scratch.empty()) {
        KFX_ERROR("%s: ERROR - data not ready or null input.\n", "GetGDCMemTable");
        return -1;
    }
    if (lens > 1) {
        KFX_ERROR("%s: ERROR - invalid lens type %d.\n", "GetGDCMemTable", static_cast<int>(lens));
        return -2;
    }
    float k[kPolynomialTerms];
    // A focus of 128000 gives g = 0.5, half of the dynamic part.
    if (!Coefficients(lens, static_cast<float>(focus) / 256000.0f, k)) {
        KFX_ERROR(
            "%s: ERROR - lens %u calibration has no coefficients for extrinsic "
            "version %#x.\n",
            "GetGDCMemTable", lens, m_extVersion);
        return -1;
    }
    const sDistortion& d = m_lens[lens].dist;
    // disCXY is filled by CentreWithCorrection, so asking for the corrected centre needs an
    // earlier CenterXYAdjust.
    const float* centre = useCorrected ? d.disCXY : d.optical_cxy;
    const sTableGeometry geometry{centre[0], centre[1], d.sizeX,    d.sizeY,
                                  d.ratio,   d.radius,  d.pixSizeMM};
    const uint32_t corner = CorrectionTable(k, geometry, m_radiusSamples, m_scratch.data(), out);
    if (maxRadius)
        *maxRadius = corner;
    return 0;
}

void CDistDrv::ComputeStaticTables() {
    // The destination first; a lens whose table cannot be computed gets no pending flag.
    for (uint32_t lens : {1u, 0u}) {
        sLens& l = m_lens[lens];
        if (GetGDCMemTable(l.staticTable, lens, l.focus, &l.staticMaxRadius, false) == 0)
            m_flags |= kFlagNewTable[lens];
    }
    // Cleared whatever the two results were; the kFlagNewTable bits alone tell which lens has a
    // fresh table.
    m_flags &= ~kFlagTablesStale;
}

// One half of a handshake: ComputeStaticTables raises the flag, the reader polls it here, fetches
// the table, then calls StaticGDCTableDone. Fetching alone does not clear it. Any lens number but
// 1 means lens 0.
bool CDistDrv::NewStaticGDCTable(uint32_t lens) const {
    return (m_flags & kFlagNewTable[lens == 1 ? 1 : 0]) != 0;
}

void CDistDrv::StaticGDCTableDone(uint32_t lens) {
    m_flags &= ~kFlagNewTable[lens == 1 ? 1 : 0];
}

int CDistDrv::GetStaticGDCMemTable(int16_t* out, uint32_t lens, uint32_t* maxRadius) {
    if (lens > 1)
        return 0;
    if (!out) {
        KFX_ERROR("%s: ERROR - data not ready or null input.\n", "GetStaticGDCMemTable");
        return -2;
    }
    sLens& l = m_lens[lens];
    if (!Has(kFlagsLensComplete[lens]))
        return -1;
    // Computes the table on first use, or again after SetSensorSize zeroed the radius; otherwise
    // the stored table is reused.
    if (l.staticMaxRadius == 0 &&
        GetGDCMemTable(l.staticTable, lens, l.focus, &l.staticMaxRadius, false) != 0)
        return -1;
    std::memcpy(out, l.staticTable, sizeof(l.staticTable));
    if (maxRadius)
        *maxRadius = l.staticMaxRadius;
    return 0;
}

// ---- Posture ------------------------------------------------------------------------------------

void CDistDrv::PostureOffsets(const _sVector3d* gravity) {
    // The caller's vector wins over gravitySource, which reports success with 0. With neither,
    // offsets and gravity are zeroed so that no earlier posture lingers.
    _sVector3d g{};
    bool known = false;
    if (gravity) {
        g = *gravity;
        known = true;
    } else if (gravitySource) {
        known = gravitySource(&g) == 0;
    }
    for (uint32_t i = 0; i < 2; i++) {
        sDistortion& d = m_lens[i].dist;
        if (!known) {
            d.postureOffset[0] = d.postureOffset[1] = 0;
            d.gravity[0] = d.gravity[1] = d.gravity[2] = 0;
            continue;
        }
        const sDistortionCalData* cal = m_lens[i].cal;
        // Either record can say face up: the extrinsic one if its kind carries a posture, or the
        // lens's calibration. The latter is read only from kDistortionCalLayout1 on, and cal may
        // still be null.
        const bool faceUp = (m_extVersion == kExtCalWithPosture && m_extPosture == 1) ||
                            (cal && cal->version >= kDistortionCalLayout1 &&
                             cal->dual_info_CalibrationPosture == 1);
        const sPostureInput in{i, m_extVersion == kExtCalSingle, faceUp, m_lens[i].pixSizeMM};
        PostureOffset(in, g.x, g.y, g.z, d.postureOffset);
        d.gravity[0] = g.x, d.gravity[1] = g.y, d.gravity[2] = g.z;
    }
}

// The correction is in micrometres: 14 um on 1.4 um pixels shifts the centre by 10 pixels. The
// posture offset is subtracted from both centres, while uncorrectedCxy leaves the correction out.
void CDistDrv::CentreWithCorrection(sLens& lens, const sCenterCorrection& corr) {
    sDistortion& d = lens.dist;
    const float micronsPerPixel = lens.pixSizeMM * 1000;
    const float shift[2] = {corr.x / micronsPerPixel, corr.y / micronsPerPixel};
    for (int a = 0; a < 2; a++) {
        d.uncorrectedCxy[a] = d.optical_cxy[a] - d.postureOffset[a];
        d.cxy[a] = shift[a] + d.uncorrectedCxy[a];
        d.disCXY[a] = shift[a] + d.optical_disCXY[a] - d.postureOffset[a];
    }
}

void CDistDrv::CenterXYAdjust(const sCenterCorrection* corr0, const sCenterCorrection* corr1,
                              const _sVector3d* gravity) {
    // Must come first, since the centres below subtract the offsets it stores.
    PostureOffsets(gravity);
    if (corr0)
        CentreWithCorrection(m_lens[0], *corr0);
    // Without any correction both lenses are still recomputed, to take in the new posture. With
    // only one given, the other lens keeps its earlier centres.
    if (!corr0 && !corr1) {
        for (sLens& lens : m_lens)
            CentreWithCorrection(lens, {0, 0});
    }
    if (corr1)
        CentreWithCorrection(m_lens[1], *corr1);
}

// ---- Records ------------------------------------------------------------------------------------

int CDistDrv::GetDistortionStatic(uint32_t lens, sDistStatic* out) {
    if (!out) {
        KFX_ERROR("%s: %s: NULL input!", Name(), "GetDistortionStatic");
        return 1;
    }
    // Any one of the three flags is enough to go on.
    if (!(m_flags & (kFlagExtrinsic | kFlagCalibration[0] | kFlagCalibration[1]))) {
        KFX_ERROR("%s: %s: None of pair calibration data set %#x!", Name(), "GetDistortionStatic",
                  m_flags);
        out->valid = 0;
        return 1;
    }
    if (lens > kDistLensDstAlias) {
        KFX_ERROR("%s: %s: Unsupported lens type!", Name(), "GetDistortionStatic");
        return 1;
    }
    lens = LensOf(lens);
    if (!(m_flags & kFlagCalibration[lens])) {
        KFX_WARN("%s: %s: Lens %u cal data not set %#x!", Name(), "GetDistortionStatic", lens,
                 m_flags);
        // With only the pose known the caller still receives the record, but the result stays 1.
        if (m_flags & kFlagExtrinsic)
            *out = m_lens[lens].stat;
        return 1;
    }
    *out = m_lens[lens].stat;
    return 0;
}

// Fills out for every accepted lens number. A result of 1 can thus come with a copied record, when
// neither calibration nor sensor size is set for that lens.
int CDistDrv::GetDistortionParams(uint32_t lens, sDistortion* out) {
    if (!out || lens > kDistLensDstAlias) {
        KFX_ERROR(out ? "%s: %s: Unsupported lens type!" : "%s: %s: NULL input!", Name(),
                  "GetDistortionParams");
        return 1;
    }
    lens = LensOf(lens);
    *out = m_lens[lens].dist;
    return m_flags & (kFlagCalibration[lens] | kFlagSensorSize[lens]) ? 0 : 1;
}

// The offset and scale apply to lens 1 only, while the lens position goes to both. Lens 0 is
// recomputed with its own focalScale.
void CDistDrv::UpdatePrincipalOffsetAndPFLScale(float x, float y, float scale,
                                                uint16_t lensPosition) {
    sDistortion& dst = m_lens[1].dist;
    dst.principalOffset[0] = x;
    dst.principalOffset[1] = y;
    dst.focalScale = scale;
    for (sLens& lens : m_lens) {
        // A pixel size of 0 means that no calibration has filled this record, so there is no focal
        // length to scale.
        if (lens.dist.pixSizeMM != 0)
            lens.dist.scaledFocalPix = lens.stat.focalPix * lens.dist.focalScale;
        lens.dist.lensPosition = lensPosition;
    }
}

// Each argument packs two 16-bit values, high half first: 0x00640032 stores 100 and 50. All ones
// leaves that pair as it is, so position and size can be set separately.
void CDistDrv::DbgFixedCropWindow(uint32_t position, uint32_t size) {
    constexpr uint32_t kUnchanged = 0xFFFFFFFF;
    if (position != kUnchanged) {
        m_dbgCrop[0] = position >> 16;
        m_dbgCrop[1] = position & 0xFFFF;
    }
    if (size != kUnchanged) {
        m_dbgCrop[2] = size >> 16;
        m_dbgCrop[3] = size & 0xFFFF;
    }
}
