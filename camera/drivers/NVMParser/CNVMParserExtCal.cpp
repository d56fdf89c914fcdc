#include "camera/drivers/NVMParser/CNVMParserExtCal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/common/math/matrix.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "camera/drivers/NVMParser/RecordRevisions.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr size_t kModelNumber = 11;
constexpr std::span<const sRecordRevisionRow> kClasses = kExtCalRevisions;
static_assert(kExtCalRevisions[0].length == kExtrinsicBlock9020Length);

// Every generation but the first reads the second's layouts; the first has one revision, whose
// creation line it prints whatever the record's first byte.
const sRecordRevisionRow* RevisionRow(uint8_t generation, uint8_t revision) {
    if (generation == 1)
        return revision == kExtCalRevisions[0].revision ? &kExtCalRevisions[0] : nullptr;
    return FindRevision(kClasses, 2, revision);
}

// The second generation's field list of a revision.
const sExtFieldRow* Layout(uint8_t revision) {
    for (const sExtFieldRow& l : kExtFieldRows) {
        if (l.revision == revision)
            return &l;
    }
    return nullptr;
}

constexpr uint8_t kWideProjects[] = {13, 25, 23, 35, 44, 49, 57, 88};
constexpr uint8_t kTeleProjects[] = {14, 26, 24, 36, 54, 60, 63};

template <size_t N>
bool Contains(const uint8_t (&list)[N], uint8_t value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

void ParseGeneration1(const CalibrationBlock& r, const sExtModuleBuild& build,
                      sExtBaseCalData* ext) {
    ReadExtrinsicBlock9020(r, ext);
    sExtCalClassic& c = ext->classic;
    // Modules whose record is known to be wrong.
    if (build.cameraProject == 35 && build.projectVersion == 27) {
        c.wideTempCorrectedTemp = 0.0;
    } else if (build.cameraProject == 35 && build.projectVersion == 25 && build.cameraBuild == 48) {
        if (build.lens == 1)
            c.wideDEFLdt = 0.0008f;
        else if (build.lens == 2)
            c.wideDEFLdt = 0.0009f;
    }
}

}  // namespace

void ReadExtrinsicBlock9020(const CalibrationBlock& r, sExtBaseCalData* out) {
    out->version = kExtCalLayout2;
    sExtCalClassic& c = out->classic;
    c.transX = r.F24(2);
    c.transY = r.F24(5);
    c.transZ = r.F24(8);
    c.rotX = r.F24(0x0B);
    c.rotY = r.F24(0x0E);
    c.rotZ = r.F24(0x11);
    c.disChart400 = r.F24(0x14);
    c.disChart700 = r.F24(0x17);
    c.disChart1000 = r.F24(0x1A);
    c.disChart2000 = r.F24(0x1D);
    c.errEuclideanMean = r.F16(0x20);
    c.errParallelMean = r.F16(0x22);
    c.errPerpendicularMean = r.F16(0x24);
    c.errEuclideanMax = r.F16(0x26);
    c.errParallelMax = r.F16(0x28);
    c.errPerpendicularMax = r.F16(0x2A);
    c.wideDEFLdt = r.F24(0x2C);
    c.teleDEFLdt = r.F24(0x2F);
    c.wideTempCorrectedEFL = r.F32(0x32);
    c.wideTempCorrectedTemp = r.F16(0x36);
    c.teleTempCorrectedEFL = r.F32(0x38);
    c.teleTempCorrectedTemp = r.F16(0x3C);
    c.refTemp = r.F16(0x3E);
    c.wideAPSEFL = r.F32(0x40);
    c.teleAPSEFL = r.F32(0x44);
    c.wideAPSOffset = r.F32(0x48);
    c.teleAPSOffset = r.F32(0x4C);
}

void CNVMParserExtCalBase::Euler2Rot(const Coordinate3D& a, double (&m)[3][3]) {
    const double cx = std::cos(static_cast<float>(a.x));
    const double sx = std::sin(static_cast<float>(a.x));
    const double cy = std::cos(static_cast<float>(a.y));
    const double sy = std::sin(static_cast<float>(a.y));
    const double cz = std::cos(static_cast<float>(a.z));
    const double sz = std::sin(static_cast<float>(a.z));
    double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    double rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    double zy[9] = {};
    const dMatrix mx{3, 3, rx}, my{3, 3, ry}, mz{3, 3, rz};
    dMatrix mzy{3, 3, zy}, out{3, 3, &m[0][0]};
    dMatrixMult(&mz, &my, &mzy);
    dMatrixMult(&mzy, &mx, &out);
}

bool CNVMParserExtCalBase::CoordinateConvertByModel(uint8_t model, Coordinate3D& t, Coordinate3D& r,
                                                    int debugLevel) {
    Coordinate3D a;
    switch (model) {
    case kStoredModel:
        return true;
    case 1:
        a = {-r.x, -r.y, -r.z};
        t = {-t.x, t.y, t.z};
        break;
    case 2:
        a = {-r.x, r.y, -r.z};
        t = {t.x, t.y, -t.z};
        break;
    default:
        if (debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: unsupported model number %u",
                           "CNVMParserExtCalBase", "CoordinateConvertByModel", unsigned{model});
        return false;
    }
    constexpr double k = kRadiansPerDegree;
    a = {a.x * k, a.y * k, a.z * k};
    double m[3][3];
    Euler2Rot(a, m);
    const float sum = static_cast<float>(m[1][2] * m[1][2] + m[2][2] * m[2][2]);
    const double s = std::sqrt(sum);
    r.x = std::atan2(m[1][2], m[2][2]) / k;
    r.y = std::atan2(-m[0][2], s) / -k;
    r.z = std::atan2(m[0][1], m[0][0]) / -k;
    return true;
}

size_t CNVMParserExtCal::Length(uint8_t generation, uint8_t revision) {
    const sRecordRevisionRow* row = RevisionRow(generation, revision);
    return row != nullptr ? row->length : 0;
}

CNVMParserExtCal::CNVMParserExtCal(const CalibrationBlock& record, uint8_t generation)
    : m_record(record), m_generation(generation) {
    const sRecordRevisionRow* c =
        generation == 1 ? &kExtCalRevisions[0] : RevisionRow(generation, Revision());
    if (c != nullptr)
        PrintRevisionChain(kClasses, *c, "pExtCal =", record, record.U8(0));
}

bool CNVMParserExtCal::Valid(const sExtModuleBuild& build) const {
    const sExtFieldRow* l = m_generation == 1 ? nullptr : Layout(Revision());
    if (l == nullptr || !l->serial)
        return true;
    const uint32_t pppyww = m_record.BE32(kExtSerialPPPYWW);
    const uint32_t dssss = m_record.BE24(kExtSerialDSSSS);
    const uint32_t eeeerx = m_record.BE32(kExtSerialEEEERX);
    if (pppyww == build.pppyww && dssss == build.dssss && eeeerx == build.eeeerx)
        return true;
    if (build.debugLevel >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: inval %#08x%06x%08x != %#08x%06x%08x (BldInf)",
                       RevisionRow(m_generation, Revision())->name, pppyww, dssss, eeeerx,
                       build.pppyww, build.dssss, build.eeeerx);
    return false;
}

uint8_t CNVMParserExtCal::GetModelNumber() const {
    return m_generation == 1 ? 0 : m_record.U8(kModelNumber);
}

uint32_t CNVMParserExtCal::GetRecordSize() const {
    const sExtFieldRow* l = m_generation == 1 ? nullptr : Layout(Revision());
    return l != nullptr ? l->dumpSize : 0;
}

void CNVMParserExtCal::ParseExtBaseCalData(sExtBaseCalData* ext,
                                           const sExtModuleBuild& build) const {
    if (ext == nullptr)
        return;
    if (m_generation == 1) {
        ParseGeneration1(m_record, build, ext);
        return;
    }
    const sExtFieldRow* l = Layout(Revision());
    if (l == nullptr)
        return;
    if (l->serial)
        std::memset(ext, 0, sizeof *ext);
    const CalibrationBlock& r = m_record;
    ext->version = kExtCalTwoPairs;
    sExtCalH2& h = ext->h2;
    const size_t pairs[kExtCalPairCount] = {l->teleWide, l->wideSuperWide};
    for (size_t i = 0; i < kExtCalPairCount; i++) {
        if (pairs[i] == kExtNoPair) {
            h.pairValid[i] = 0;
            continue;
        }
        const size_t at = pairs[i];
        Coordinate3D t{r.F24(at), r.F24(at + 3), r.F24(at + 6)};
        Coordinate3D rot{r.F24(at + 9), r.F24(at + 12), r.F24(at + 15)};
        // A pair in an unknown convention cannot be put into the stored one: it is not used.
        if (!CoordinateConvertByModel(GetModelNumber(), t, rot, build.debugLevel)) {
            h.pairValid[i] = 0;
            continue;
        }
        h.transX[i] = t.x;
        h.transY[i] = t.y;
        h.transZ[i] = t.z;
        h.rotX[i] = rot.x;
        h.rotY[i] = rot.y;
        h.rotZ[i] = rot.z;
        h.pairValid[i] = 1;
    }
    h.modelNumber = kStoredModel;
    h.DEFLdt = r.F24(l->deflDt);
    h.tempCorrectedEFL = r.F32(l->tempCorrectedEfl);
    h.tempCorrectedTemp = r.F16(l->tempCorrectedTemp);
    h.refTemp = r.F16(l->refTemp);
}

int CNVMParserExtCal::GetAPSCalData(sApsCalData* cal, const sExtModuleBuild& build) const {
    if (cal == nullptr || !m_record)
        return 0;
    if (m_generation != 1) {
        const sExtFieldRow* l = Layout(Revision());
        if (l == nullptr)
            return 0;
        cal->aps_EFL_Model_T = m_record.F16(l->tempCorrectedTemp);
        cal->EFL_Temp_Delta = cal->aps_EFL_Model_T;
        cal->EFL_Model_Temp_COE = m_record.F24(l->deflDt) * 1000.0f;
        return 0;
    }
    sExtBaseCalData ext{};
    ParseGeneration1(m_record, build, &ext);
    const sExtCalClassic& c = ext.classic;
    cal->chartDistance[0] = static_cast<float>(c.disChart400);
    cal->chartDistance[1] = static_cast<float>(c.disChart700);
    cal->chartDistance[2] = static_cast<float>(c.disChart1000);
    cal->chartDistance[3] = static_cast<float>(c.disChart2000);
    if (build.cameraProject == 35 && build.projectVersion == 27) {
        cal->EFL_Model_Temp_COE = static_cast<float>(c.wideDEFLdt * 1000.0);
    } else if (Contains(kWideProjects, build.cameraProject)) {
        cal->aps_EFL_Model_T = static_cast<float>(c.wideTempCorrectedTemp);
        cal->EFL_Temp_Delta = cal->aps_EFL_Model_T;
        cal->EFL_Model_Temp_COE = static_cast<float>(c.wideDEFLdt * 1000.0);
    } else if (Contains(kTeleProjects, build.cameraProject)) {
        cal->aps_EFL_Model_T = static_cast<float>(c.teleTempCorrectedTemp);
        cal->EFL_Temp_Delta = cal->aps_EFL_Model_T;
        cal->EFL_Model_Temp_COE = static_cast<float>(c.teleDEFLdt * 1000.0);
    }
    return 0;
}

void CNVMParserExtCal::Info() const {
    CLogger::Print("\n");
    CLogger::Print("  pExtCal             %p / %3d\n", m_record.Address(),
                   m_record.RevisionOrNone());
}

uint64_t CNVMParserExtCal::SpecialFn(const char* name, uint64_t a, uint64_t b, uint64_t c,
                                     uint64_t d, const sExtModuleBuild& build) const {
    const sExtFieldRow* l = m_generation == 1 ? nullptr : Layout(Revision());
    if (l == nullptr || a != 0 || b != 0 || c != 0)
        return 0;
    if (d == 0) {
        RecordParserHelp(name);
        return 0;
    }
    if (d != 1)
        return 0;
    sExtBaseCalData scratch{};
    ParseExtBaseCalData(&scratch, build);
    const sExtCalH2& h = scratch.h2;
    CLogger::Print("  Distortion model number %u converted to %u\n", unsigned{GetModelNumber()},
                   unsigned{h.modelNumber});
    const char* labels[kExtCalPairCount] = {"TELE_WIDE", "WIDE_SWIDE"};
    for (size_t i = 0; i < kExtCalPairCount; i++) {
        if (h.pairValid[i] != 1)
            continue;
        CLogger::Print("  %s transX %f\n", labels[i], double{h.transX[i]});
        CLogger::Print("  %s transY %f\n", labels[i], double{h.transY[i]});
        CLogger::Print("  %s transZ %f\n", labels[i], double{h.transZ[i]});
        CLogger::Print("  %s rotX   %f\n", labels[i], double{h.rotX[i]});
        CLogger::Print("  %s rotY   %f\n", labels[i], double{h.rotY[i]});
        CLogger::Print("  %s rotZ   %f\n", labels[i], double{h.rotZ[i]});
    }
    CLogger::Print("  refTemp %f\n", double{h.refTemp});
    const bool second = Revision() == 2;
    CLogger::Print(second ? "  DEFLdt %f\n" : "  DEFLdt  %f\n", double{h.DEFLdt});
    CLogger::Print(second ? "  tempCorrectedEFL %f\n" : "  tempCorrectedEFL  %f\n",
                   double{h.tempCorrectedEFL});
    CLogger::Print("  tempCorrectedTemp %f\n", double{h.tempCorrectedTemp});
    const std::span<const uint8_t> bytes = m_record.Bytes();
    char title[48];
    std::snprintf(title, sizeof title, "unsigned char EXTRINSIC_CAL_H2V%u", unsigned{Revision()});
    CStyleByteMapDump(bytes.first(std::min<size_t>(
                          RevisionRow(m_generation, Revision())->dumpLength, bytes.size())),
                      title);
    return 0;
}
