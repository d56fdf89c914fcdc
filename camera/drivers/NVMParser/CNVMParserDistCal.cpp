#include "camera/drivers/NVMParser/CNVMParserDistCal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/RecordRevisions.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace {

// The four record charts of the classic block fill these chart blocks (400, 700, 1000, 2000 mm).
constexpr size_t kChartBlock[4] = {0, 1, 2, 4};

// Coefficient families of the classic block: four singles, then three doubles.
void ReadFamily(const CalibrationBlock& r, size_t singles, size_t doubles, PackedDouble* out) {
    for (size_t i = 0; i < 4; i++)
        out[i] = r.F32(singles + 4 * i);
    for (size_t i = 0; i < 3; i++)
        out[4 + i] = r.F64(doubles + 8 * i);
}

// Second generation: five singles, then three doubles.
void ReadCoefficients(const CalibrationBlock& r, size_t at, PackedDouble* out) {
    for (size_t i = 0; i < 5; i++)
        out[i] = r.F32(at + 4 * i);
    for (size_t i = 0; i < 3; i++)
        out[5 + i] = r.F64(at + 20 + 8 * i);
}

float Bits(const CalibrationBlock& r, size_t at) {
    return std::bit_cast<float>(r.U32(at));
}

constexpr std::span<const sRecordRevisionRow> kClasses = kDistCalRevisions;
static_assert(kDistGeneration1Length == kDistortionBlockC305Length);

// A revision-4 record and those built on it know one project more and keep their pixel size early.
bool FromRevision4(uint8_t revision) {
    return BuildsOn(kClasses, 2, revision, 0x04);
}

// The pixel size of a module whose record gives none; false for a project without one.
bool DefaultPixelSize(uint8_t project, bool revision4, double* pixel) {
    switch (project) {
    case 0x2C:
        *pixel = 1.4f;
        return true;
    case 0x36:
    case 0x28:
        *pixel = 1.0f;
        return true;
    case 0x35:
        if (!revision4)
            return false;
        *pixel = 0.9f;
        return true;
    default:
        return false;
    }
}

void PixelSize(const CalibrationBlock& r, size_t at, uint8_t project, bool revision4,
               sDistortionCalH2& h) {
    double pixel = 0;
    if (r.U16(at) != 0)
        h.pixSize_um = r.F16(at);
    else if (DefaultPixelSize(project, revision4, &pixel))
        h.pixSize_um = pixel;
}

}  // namespace

void ReadDistortionChartC305(const CalibrationBlock& r, size_t c, sDistortionChartC3* out) {
    if (out == nullptr || c >= 4)
        return;
    out->mag_oc_x = r.F24(185 + 6 * c);
    out->mag_oc_y = r.F24(188 + 6 * c);
    for (size_t k = 0; k < kDistortionFocusCount; k++) {
        out->focus_pfl[k] = r.F32(209 + 20 * c + 4 * k);
        out->focus_dac[k] = r.S16(289 + 10 * c + 2 * k);
    }
    out->focus_pfl_zestimate[0] = r.F16(345 + 2 * c);
    out->focus_pfl_zestimate[1] = r.F16(353 + 2 * c);
    out->focus_pfl_zestimate[2] = r.F16(361 + 2 * c);
    out->focus_pfl_zestimate[3] = r.F16(369 + 2 * c);
    out->focus_sensor_temp[2] = out->focus_pfl_zestimate[3];
    out->focus_pfl_zestimate[4] = r.F16(377 + 2 * c);
    out->torvex_b1 = r.S16(377 + 4 * c);
    out->torvex_b2 = r.S16(379 + 4 * c);
}

void ReadDistortionBlockC305(const CalibrationBlock& r, sDistortionCalData* out,
                             bool lensTemperature) {
    out->version = lensTemperature ? kDistortionCalLayout3 : kDistortionCalLayout2;
    sDistortionCalClassic& d = out->classic;
    d.error_reprojection_mean = r.F16(2);
    d.error_reprojection_max = r.F16(4);
    d.efl = r.F32(6);
    d.radius = r.F24(10);
    d.dis_oc_x = r.F24(13);
    d.dis_oc_y = r.F24(16);
    d.oc_x = r.F24(19);
    d.oc_y = r.F24(22);
    ReadFamily(r, 25, 41, d.base_approx_coef_order);
    ReadFamily(r, 65, 81, d.dynamic_approx_coef_order);
    ReadFamily(r, 105, 121, d.base_approx_inverse_coef_order);
    ReadFamily(r, 145, 161, d.dynamic_approx_inverse_coef_order);
    d.aps_model_linear_m = r.F32(393);
    d.aps_model_linear_b = r.F32(397);
    for (size_t c = 0; c < 4; c++)
        ReadDistortionChartC305(r, c, &d.chart[kChartBlock[c]]);
    out->temperature = d.chart[2].focus_sensor_temp[2];
    if (!lensTemperature)
        return;
    d.apsOpticalOffset = r.F32(401);
    d.lensTempEFLTempCo_um_degC = r.F24(405);
    d.lensTempEFLTempCo_mA_ohm = r.F24(408);
    d.lensTempEFLTempCo_um_ohm = r.F24(411);
    d.lensTempT1EFLmm = r.F32(414);
    d.lensTempT1Bz_mA = r.F16(418);
    d.lensTempT1AFRESohm = r.F16(420);
    d.lensTempT1ze_um = r.F24(422);
    d.lensTempT1degC = r.F16(425);
    d.lensTempChangeEFLmm = r.F32(427);
    d.lensTempChangeBz_mA = r.F16(431);
    d.lensTempChangeAFRESohm = r.F16(433);
    d.lensTempChangeze_um = r.F24(435);
    d.lensTempChangedegC = r.F16(438);
    d.pixSize_um = r.F16(440);
    out->pixSize_nm = d.pixSize_um * 1000.0;
}

size_t CNVMParserDistCal::Length(uint8_t generation, uint8_t revision) {
    return RevisionLength(kClasses, generation, revision);
}

CNVMParserDistCal::CNVMParserDistCal(const CalibrationBlock& record, uint8_t generation)
    : m_record(record), m_generation(generation) {
    if (const sRecordRevisionRow* c = FindRevision(kClasses, generation, Revision()))
        PrintRevisionChain(kClasses, *c, "pDistCal =", record, record.U8(0));
}

void CNVMParserDistCal::ParseDistCalData(sDistortionCalData* out,
                                         const sDistModuleBuild& build) const {
    if (!m_record) {
        if (build.debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Distortion Calibration Data parse failed.\n");
        return;
    }
    if (out == nullptr || FindRevision(kClasses, m_generation, Revision()) == nullptr)
        return;
    if (m_generation == 1)
        ReadDistortionBlockC305(m_record, out);
    else
        ParseGeneration2(out, build);
}

void CNVMParserDistCal::ParseGeneration2(sDistortionCalData* out,
                                         const sDistModuleBuild& build) const {
    const CalibrationBlock& r = m_record;
    const uint8_t revision = Revision();
    const bool revision4 = FromRevision4(revision);
    const bool boardC4 = build.boardId == 0xC4;
    using Sizes = uint16_t[3][2];
    static constexpr Sizes kSmall = {{640, 640}, {512, 512}, {400, 400}};
    static constexpr Sizes kWide = {{672, 1152}, {480, 864}, {360, 648}};
    static constexpr Sizes k36 = {{640, 640}, {480, 480}, {360, 360}};
    static constexpr Sizes kLarge = {{1224, 1224}, {936, 936}, {720, 720}};
    const Sizes* sizes = nullptr;
    switch (build.cameraProject) {
    case 0x2C:
        sizes = boardC4 ? &kSmall : &kWide;
        break;
    case 0x36:
        sizes = &k36;
        break;
    case 0x28:
        sizes = boardC4 ? &kSmall : &kLarge;
        break;
    case 0x35:
        if (revision4)
            sizes = &kLarge;
        break;
    default:
        break;
    }
    if (sizes != nullptr) {
        for (size_t i = 0; i < 3; i++) {
            out->sizeTable[i][0] = (*sizes)[i][0];
            out->sizeTable[i][1] = (*sizes)[i][1];
        }
    } else if (build.debugLevel >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Unsupport project 0x%02x",
                       "ParseDistCalData", build.cameraProject);
    }

    out->version = kDistortionCalH2;
    sDistortionCalH2& h = out->h2;
    h.efl = r.F32(11);
    h.radius = r.F24(15);
    h.oc_x = r.F24(24);
    h.oc_y = r.F24(27);
    h.dis_oc_x = r.F24(18);
    h.dis_oc_y = r.F24(21);
    if (m_modelNumber == 1) {
        h.oc_x = -h.oc_x;
        h.dis_oc_x = -h.dis_oc_x;
    }
    ReadCoefficients(r, 30, h.baseCoef);
    ReadCoefficients(r, 74, h.dynCoef);
    ReadCoefficients(r, 118, h.baseInverseCoef);
    ReadCoefficients(r, 162, h.dynInverseCoef);
    for (size_t i = 0; i < 8; i++) {
        h.basePolynomialOrder[i] = r.U8(206 + i);
        h.dynPolynomialOrder[i] = r.U8(214 + i);
    }
    for (size_t i = 0; i < 4; i++)
        h.chartPfl[i] = r.F16(222 + 2 * i);
    h.aux0 = r.F16(230);
    h.aux1 = r.F16(232);
    h.sensorTemperature = r.F16(234);
    out->temperature = h.sensorTemperature;
    h.aux2 = r.F16(236);
    h.apsModelLinearM = r.F32(238);
    h.apsModelLinearB = r.F32(242);
    h.apsOpticalOffset = r.F32(246);
    h.focusPFLChartMin = r.F32(250);
    h.focusPFLChartMax = r.F32(254);
    PixelSize(r, revision4 ? kDistPixelSizeRevision4 : kDistPixelSize, build.cameraProject,
              revision4, h);
    out->pixSize_nm = h.pixSize_um * 1000.0;
    h.scaleFactor = build.cameraProject == 0x28 ? 0.5 : 1.0;
    if (BuildsOn(kClasses, 2, revision, 0x09)) {
        PixelSize(r, kDistPixelSizeRevision9, build.cameraProject, true, h);
        out->pixSize_nm = h.pixSize_um * 1000.0;
        h.scaleFactor = r.F16(kDistScaleFactorRevision9);
    }
}

int CNVMParserDistCal::GetAPSCalData(sApsCalData* cal, const sDistModuleBuild& build) const {
    if (cal == nullptr || !m_record || FindRevision(kClasses, m_generation, Revision()) == nullptr)
        return 1;
    const CalibrationBlock& r = m_record;
    if (m_generation == 1) {
        cal->dynamicDistortionFactor_m = Bits(r, 393);
        cal->dynamicDistortionFactor_b = Bits(r, 397);
        if (cal->cameraModule == 25 && cal->cameraVer == 14) {
            cal->EFL_Model_Temp_COE = r.F24(405);
        } else if (cal->cameraModule == 35 && cal->cameraVer == 27) {
            cal->dynamicDistortionFactor_m = 0.0014017592184245586f;
            cal->dynamicDistortionFactor_b = 4.138919830322266f;
        }
        cal->EFL = TruncateTo<int32_t>(r.F32(6) * 65536.0f);
        cal->pflZEstimate = r.F16(349);
        const size_t charts[5] = {0, 1, 2, 2, 3};
        for (size_t i = 0; i < 5; i++) {
            cal->zEstimate[i] = r.F16(345 + 2 * charts[i]);
            cal->focusDac[i] = r.S16(293 + 10 * charts[i]);
        }
        cal->distortionWord = Bits(r, 401);
        return 0;
    }

    cal->EFL = TruncateTo<int32_t>(r.F32(11) * 65536.0f);
    cal->dynamicDistortionFactor_m = Bits(r, 238);
    cal->dynamicDistortionFactor_b = Bits(r, 242);
    cal->pflZEstimate = r.F16(226);
    const size_t charts[5] = {222, 224, 226, 226, 228};
    for (size_t i = 0; i < 5; i++)
        cal->zEstimate[i] = r.F16(charts[i]);
    cal->distortionWord = Bits(r, 246);
    if (r.U32(246) == 0 && (build.cameraProject == 0x2C || build.cameraProject == 0x36) &&
        build.cameraBuild == 0x50) {
        // The optical offset from the focal length and the charts' estimates, in mm.
        const float f = r.F32(11);
        const float inv = 1.0f / f;
        const float e = 1.0f / inv;
        float p[5];
        for (size_t i = 0; i < 5; i++)
            p[i] = cal->zEstimate[i] / 1000.0f;
        float offset;
        if (r.U16(228) != 0) {
            constexpr double kC = -0.008189136291795305;
            const float t = static_cast<float>(1.0 / (static_cast<double>(inv) + kC) - p[0]);
            offset = 0.25f * ((e - p[4]) + ((e - p[2]) + ((e - p[1]) + t)));
        } else {
            offset = (((e - p[0]) + (e - p[1])) + (e - p[2])) / 3.0f;
        }
        cal->distortionWord = offset;
    }
    if (Revision() == 0x03) {
        cal->distCalWord = r.U16(433);
        cal->distCalValue = r.F16(435);
    }
    return 0;
}

void CNVMParserDistCal::Info() const {
    CLogger::Print("\n");
    CLogger::Print("  pDistCal            %p / %3d\n", m_record.Address(),
                   m_record.RevisionOrNone());
}

uint64_t CNVMParserDistCal::SpecialFn(const char* name, uint64_t a, uint64_t b, uint64_t c,
                                      uint64_t d, const sDistModuleBuild& build) const {
    if (m_generation == 1 || a != 0 || b != 0 || c != 0)
        return 0;
    if (d == 0) {
        RecordParserHelp(name);
        return 0;
    }
    if (d != 1)
        return 0;
    sDistortionCalData scratch{};
    ParseDistCalData(&scratch, build);
    const sDistortionCalH2& h = scratch.h2;
    const uint8_t revision = Revision();
    const bool precise = revision <= 0x03;  // the first revisions print every digit
    struct {
        const char* name;
        const PackedDouble* values;
        const uint8_t* orders;
    } const families[] = {
        {"baseCoef", h.baseCoef, nullptr},
        {"baseInverseCoef", h.baseInverseCoef, nullptr},
        {"basePolynomialOrder", nullptr, h.basePolynomialOrder},
        {"dynCoef", h.dynCoef, nullptr},
        {"dynInverseCoef", h.dynInverseCoef, nullptr},
        {"dynPolynomialOrder", nullptr, h.dynPolynomialOrder},
    };
    for (const auto& f : families) {
        for (unsigned i = 0; i < 8; i++) {
            if (f.orders != nullptr)
                CLogger::Print("  %s[%u] %u\n", f.name, i, unsigned{f.orders[i]});
            else if (precise)
                CLogger::Print("  %s[%u] %.15lf\n", f.name, i, double{f.values[i]});
            else
                CLogger::Print("  %s[%u] %f\n", f.name, i, double{f.values[i]});
        }
    }
    CLogger::Print("  Optical Center: X %f, Y %f, model number %u (1 for OC_X flipped)\n",
                   double{h.oc_x}, double{h.oc_y}, unsigned{m_modelNumber});
    CLogger::Print("  focuslPFLChart: Min %f Max %f\n", double{h.focusPFLChartMin},
                   double{h.focusPFLChartMax});
    CLogger::Print("  pixelSize:      %f um\n", double{h.pixSize_um});
    if (precise)
        CLogger::Print("  radius:      %f mm\n", double{h.radius});
    // A revision without a row dumps the first revisions' record.
    const sRecordRevisionRow* row = FindRevision(kClasses, m_generation, revision);
    const size_t length = row != nullptr ? row->dumpLength : kDistPixelSize + 2;
    const std::span<const uint8_t> bytes = m_record.Bytes();
    char title[48];
    std::snprintf(title, sizeof title, "unsigned char RCAM_DISTORTION_H2V%u", unsigned{revision});
    CStyleByteMapDump(bytes.first(std::min(length, bytes.size())), title);
    return 0;
}
