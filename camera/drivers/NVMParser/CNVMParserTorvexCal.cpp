#include "camera/drivers/NVMParser/CNVMParserTorvexCal.h"

#include <cmath>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "camera/drivers/NVMParser/RecordRevisions.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

using calibration::Radians;

namespace {

// Offsets of layout T, and of T8 where it differs.
constexpr size_t kBiasReg = 0x02;
constexpr size_t kHallOffsetTrim = 0x04;
constexpr size_t kFudge = 0x06;
constexpr size_t kDriveGain = 0x08;    // F16 x 2
constexpr size_t kDriveAngle = 0x0C;   // f32 x 2
constexpr size_t kNeutral = 0x18;      // F16 x 2
constexpr size_t kHallGain = 0x1C;     // F16 x 2
constexpr size_t kTermQ = 0x20;        // F16 x 2
constexpr size_t kHallAngle = 0x24;    // f32 x 2
constexpr size_t kAlignGainXA = 0x30;  // X, aligned
constexpr size_t kAlignGainYC = 0x32;  // Y, crossed
constexpr size_t kAlignGainXC = 0x34;  // X, crossed
constexpr size_t kAlignGainYA = 0x36;  // Y, aligned
constexpr size_t kTermFreq = 0x38;     // F16 x 2
constexpr size_t kTravelHall = 0x3C;   // s16 pairs (X, Y) at +X, -X, +Y, -Y
constexpr size_t kSpinMode = 0x4D;
constexpr size_t kBzHNegativeX = 0x4E;    // then positive X, negative Y, positive Y
constexpr size_t kQuadDriveAngle = 0x56;  // F24 angle, gain, then the same for Y at +6
constexpr size_t kQuadB2 = 0x62;
constexpr size_t kQuadB1 = 0x68;
constexpr size_t kQuadHallAngle = 0x6E;  // F24 angle, gain, then the same for Y at +6
constexpr size_t kQuadH1X = 0x7A;
constexpr size_t kQuadH0Y = 0x80;
constexpr size_t kContactHallT = 0x96;
constexpr size_t kQuadH0YPartnerT8 = 0x86;
constexpr size_t kQuadH1XPartnerT8 = 0x8C;
constexpr size_t kContactDriveT8 = 0x92;
constexpr size_t kContactHallT8 = 0xA2;

constexpr int32_t kStopDrive = 1023;
constexpr uint32_t kContactStopKindDefault = 25;
constexpr uint32_t kNoController = 26;

constexpr std::span<const sRecordRevisionRow> kClasses = kTorvexCalRevisions;

}  // namespace

size_t CNVMParserTorvexCal::Length(uint8_t generation, uint8_t revision) {
    return RevisionLength(kClasses, generation, revision);
}

CNVMParserTorvexCal::CNVMParserTorvexCal(const CalibrationBlock& record, uint8_t generation)
    : CNVMParserTorvexCalBase(record), m_generation(generation) {
    if (const sRecordRevisionRow* c = FindRevision(kClasses, generation, Revision()))
        PrintRevisionChain(kClasses, *c, "pTorvexCal =", record, Revision());
    const CalibrationBlock& r = m_record;
    DetectHxBxAlignment({r.F32(kHallAngle), r.F32(kHallAngle + 4), r.F32(kDriveAngle),
                         r.F32(kDriveAngle + 4), r.F16(kAlignGainXA), r.F16(kAlignGainYA),
                         r.F16(kAlignGainXC), r.F16(kAlignGainYC)});
}

int CNVMParserTorvexCal::GetAPSCalData(sApsCalData* cal) const {
    if (cal != nullptr)
        cal->oisBiasReg = m_record.BE16(kBiasReg);
    return 0;
}

bool CNVMParserTorvexCal::ProjectRules(const sTorvexModuleBuild& build, sOisCalData& c,
                                       sProjectRules& rules) const {
    const bool actuator1 = build.actuator == 1;
    rules = {};
    if (m_generation != 1) {
        switch (build.cameraProject) {
        case 0x2C:
            c.controllerVersion = c.controllerVersionIL = 22;
            rules.scale = 1.4f;
            c.oisFlags |= kOisStickingDetection;
            return true;
        case 0x36:
            c.controllerVersion = c.controllerVersionIL = 23;
            rules.scale = 1.0f;
            rules.refinements = 2;
            c.oisFlags |= kOisStickingDetection;
            if (build.cameraBuild == 0x50) {
                rules.refinements = 0;
                c.oisFlags &= static_cast<uint8_t>(~kOisQuadraticModel);
            }
            return true;
        default:
            return false;
        }
    }
    switch (build.cameraProject) {
    case 0x23:
    case 0x2C:
        c.controllerVersion = actuator1 ? 15 : 13;
        c.controllerVersionIL = 20;
        rules.scale = 1.4f;
        c.oisFlags |= kOisStickingDetection;
        if (build.projectVersion == 0x19 && (build.cameraBuild & 0xF0) == 0x50)
            c.calFudgeFactor = 1.0f;
        return true;
    case 0x17:
        c.controllerVersion = actuator1 ? 15 : 13;
        rules.scale = 1.22f;
        c.oisFlags |= kOisStickingDetection;
        return true;
    case 0x18:
    case 0x24:
        c.controllerVersion = actuator1 ? 19 : 17;
        if (build.cameraProject == 0x24)
            c.controllerVersionIL = 21;
        rules.scale = 1.0f;
        rules.refinements = 2;
        rules.limitedRefinement = build.cameraProject == 0x18;
        c.oisFlags |= kOisStickingDetection;
        return true;
    case 0x19:
        c.controllerVersion = actuator1 ? 10 : 9;
        rules.scale = 1.22f;
        return true;
    default:
        return false;
    }
}

void CNVMParserTorvexCal::NeutralPair(float (&neutral)[2]) const {
    CheckHxSignFlip(neutral, m_record.F16(kNeutral), m_record.F16(kNeutral + 2), true);
}

void CNVMParserTorvexCal::TravelStops(sOisCalData& c, const sProjectRules& rules) const {
    float neutral[2];
    NeutralPair(neutral);
    const auto code = [](float radians, bool useCos) {
        const float v = useCos ? std::cos(radians) : std::sin(radians);
        return static_cast<float>(v >= 0 ? kStopDrive : -kStopDrive);
    };
    QuadParams drive[2];
    for (int axis = 0; axis < 2; axis++) {
        const float cs = code(c.radiansFromXtoB[axis], true);
        const float sn = code(c.radiansFromXtoB[axis], false);
        drive[axis] = {{cs, -cs, sn, -sn}};
    }
    QuadParams hallX, hallY;
    for (int k = 0; k < 4; k++) {
        hallX.stop[k] = m_record.S16(kTravelHall + 4 * k);
        hallY.stop[k] = m_record.S16(kTravelHall + 4 * k + 2);
    }
    QuadParams stops;
    ComputeHardStop(c, rules.refinements, rules.limitedRefinement, kOisMinHardStop, neutral, drive,
                    hallX, hallY, stops);
    c.hardStopPX = TruncateTo<int32_t>(stops.stop[0]);
    c.hardStopNX = TruncateTo<int32_t>(stops.stop[1]);
    c.hardStopPY = TruncateTo<int32_t>(stops.stop[2]);
    c.hardStopNY = TruncateTo<int32_t>(stops.stop[3]);
}

void CNVMParserTorvexCal::ContactStops(sOisCalData& c, const sProjectRules& rules, size_t driveAt,
                                       size_t hallAt) const {
    float neutral[2];
    NeutralPair(neutral);
    QuadParams drive[2], hallX, hallY;
    for (int k = 0; k < 4; k++) {
        drive[0].stop[k] = m_record.S16(driveAt + 4 * k);
        drive[1].stop[k] = m_record.S16(driveAt + 4 * k + 2);
        hallX.stop[k] = m_record.S16(hallAt + 4 * k);
        hallY.stop[k] = m_record.S16(hallAt + 4 * k + 2);
    }
    QuadParams stops;
    ComputeHardStop(c, rules.refinements, false, kOisMinHardStop, neutral, drive, hallX, hallY,
                    stops);
    c.contactHardStopPX = TruncateTo<int32_t>(stops.stop[0]);
    c.contactHardStopNX = TruncateTo<int32_t>(stops.stop[1]);
    c.contactHardStopPY = TruncateTo<int32_t>(stops.stop[2]);
    c.contactHardStopNY = TruncateTo<int32_t>(stops.stop[3]);
}

void CNVMParserTorvexCal::ClearViscoElastic(sOisCalData& c) const {
    c.viscoElastic[0] = {};
    c.viscoElastic[1] = {};
    c.viscoElasticOrder = 0;
    c.viscoElasticHasRes = 0;
}

void CNVMParserTorvexCal::FirstOrderViscoElastic(sOisCalData& c, size_t at) const {
    const CalibrationBlock& r = m_record;
    const float temp = r.F16(at + 16);
    c.viscoElastic[0] = {r.F32(at), 0, r.F32(at + 4), 0, 0, 0, temp};
    c.viscoElastic[1] = {r.F32(at + 8), 0, r.F32(at + 12), 0, 0, 0, temp};
    c.viscoElasticOrder = 1;
    c.viscoElasticHasRes = 0;
}

void CNVMParserTorvexCal::SecondOrderViscoElastic(sOisCalData& c, size_t at) const {
    const CalibrationBlock& r = m_record;
    const float temp = r.F16(at + 40);
    for (size_t axis = 0; axis < 2; axis++) {
        sOisViscoElastic& v = c.viscoElastic[axis];
        v.tau1 = r.F32(at + 8 * axis);
        v.rho1 = r.F32(at + 8 * axis + 4);
        v.tau2 = r.F32(at + 16 + 8 * axis);
        v.rho2 = r.F32(at + 20 + 8 * axis);
        v.resFreqHz = r.F16(at + 32 + 2 * axis);
        v.resFreqQ = r.F16(at + 36 + 2 * axis);
        v.temp = temp;
    }
    c.viscoElasticOrder = 2;
    c.viscoElasticHasRes = 1;
}

void CNVMParserTorvexCal::QuadraticPairsT8(sOisCalData& c) const {
    const CalibrationBlock& r = m_record;
    const float k = c.calFudgeFactor * 256.0f;
    c.tvx_B1_quad_y[0] = r.F24(kQuadB1) * k;
    c.tvx_B1_quad_y[1] = r.F24(kQuadB1 + 3) * k;
    c.tvx_B2_quad_x[0] = r.F24(kQuadB2) * k;
    c.tvx_B2_quad_x[1] = r.F24(kQuadB2 + 3) * k;
    struct {
        size_t a, b;
        float* toX;
        float* toY;
    } const pairs[] = {
        {kQuadH0Y, kQuadH0YPartnerT8, &c.tvx_H0_quad_y[0], &c.tvx_H1_quad_y[0]},
        {kQuadH0Y + 3, kQuadH0YPartnerT8 + 3, &c.tvx_H0_quad_y[1], &c.tvx_H1_quad_y[1]},
        {kQuadH1XPartnerT8, kQuadH1X, &c.tvx_H0_quad_x[0], &c.tvx_H1_quad_x[0]},
        {kQuadH1XPartnerT8 + 3, kQuadH1X + 3, &c.tvx_H0_quad_x[1], &c.tvx_H1_quad_x[1]},
    };
    for (const auto& p : pairs) {
        float uv[2];
        CheckHxSignFlip(uv, r.F24(p.a), r.F24(p.b), true);
        *p.toX = uv[0] * k / GainX();
        *p.toY = uv[1] * k / GainY();
    }
}

int CNVMParserTorvexCal::GetOISCalData(sOisCalData* cal, float fudge,
                                       const sTorvexModuleBuild& build) const {
    const sRecordRevisionRow* chain = FindRevision(kClasses, m_generation, Revision());
    if (cal == nullptr || chain == nullptr)
        return kCalNotAvailable;
    const CalibrationBlock& r = m_record;
    const bool generation1 = m_generation == 1;
    const bool quadraticFlag = (r.U8(0) & kQuadraticModel) != 0;
    sOisCalData c = *cal;

    // Flags, fudge factor and the controller the project's gains belong to.
    uint8_t flags = static_cast<uint8_t>(c.oisFlags & kOisCrossCouplingSwap);
    flags |= kOisNewPositionCalculation;
    if (Swapped())
        flags |= kOisHallSwap;
    if (quadraticFlag)
        flags |= generation1 ? kOisQuadraticModel : kOisMatrixDrive | kOisQuadraticModel;
    c.oisFlags = flags;
    c.signHx[0] = SignX() < 0 ? -1 : 1;
    c.signHx[1] = SignY() < 0 ? -1 : 1;
    if (!generation1)
        c.contactStopKind = kContactStopKindDefault;
    c.calFudgeFactor = fudge == -1.0f ? r.F16(kFudge) : fudge;
    c.focusActuatorID = build.actuator;
    c.controllerVersion = c.controllerVersionIL = kNoController;
    sProjectRules rules;
    if (!ProjectRules(build, c, rules)) {
        if (build.debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Unsupport project 0x%02x",
                           chain->name, "GetOISCalData", build.cameraProject);
        return kCalNotAvailable;
    }
    const float f = c.calFudgeFactor;
    if (f == 0.0f || !std::isfinite(f))
        return kCalNotAvailable;
    const float s = rules.scale;

    c.hallOffsetTrim[0] = r.U8(kHallOffsetTrim);
    c.hallOffsetTrim[1] = r.U8(kHallOffsetTrim + 1);
    c.torvexTerm[0] = r.F16(kTermFreq);
    c.torvexTerm[1] = r.F16(kTermFreq + 2);
    c.torvexTerm[2] = r.F16(kTermQ);
    c.torvexTerm[3] = r.F16(kTermQ + 2);
    c.tvx_Hall_Spin_Mode = r.U8(kSpinMode);
    if (generation1)
        ClearViscoElastic(c);

    CheckHxSignFlip(c.neutralHallPosition, TruncateTo<int32_t>(r.F16(kNeutral) * 256.0f),
                    TruncateTo<int32_t>(r.F16(kNeutral + 2) * 256.0f), true);
    CheckHxSignFlip(c.tvx_BzH_emCoupling_p, r.F16(kBzHNegativeX + 2), r.F16(kBzHNegativeX + 6),
                    true);
    CheckHxSignFlip(c.tvx_BzH_emCoupling_n, r.F16(kBzHNegativeX), r.F16(kBzHNegativeX + 4), true);
    if (generation1 && build.cameraProject == 0x18 &&
        (build.cameraBuild == 0x31 || build.cameraBuild == 0x20)) {
        c.tvx_BzH_emCoupling_p[1] = 0;
        c.tvx_BzH_emCoupling_n[0] = c.tvx_BzH_emCoupling_n[1] = 0;
    }

    // The model: gains and angles, simple or quadratic.
    float A[2], H[2], K[2], D[2];
    c.tvx_H0_quad_y[0] = c.tvx_H0_quad_y[1] = 0;
    c.tvx_H1_quad_x[0] = c.tvx_H1_quad_x[1] = 0;
    c.tvx_B1_quad_y[0] = c.tvx_B1_quad_y[1] = 0;
    c.tvx_B2_quad_x[0] = c.tvx_B2_quad_x[1] = 0;
    c.tvx_H1_quad_y[0] = c.tvx_H1_quad_y[1] = 0;
    c.tvx_H0_quad_x[0] = c.tvx_H0_quad_x[1] = 0;
    const float gX = GainX();
    const float gY = GainY();
    const float signX = SignX();
    const float signY = SignY();
    if (!Quadratic(c)) {
        CheckHxSignFlip(A, r.F16(kHallGain), r.F16(kHallGain + 2), false);
        CheckHxSignFlip(H, r.F32(kHallAngle), r.F32(kHallAngle + 4), false);
        K[0] = r.F16(kDriveGain);
        K[1] = r.F16(kDriveGain + 2);
        D[0] = r.F32(kDriveAngle);
        D[1] = r.F32(kDriveAngle + 4);
    } else {
        CheckHxSignFlip(A, r.F24(kQuadHallAngle + 3), r.F24(kQuadHallAngle + 9), false);
        CheckHxSignFlip(H, r.F24(kQuadHallAngle), r.F24(kQuadHallAngle + 6), false);
        K[0] = r.F24(kQuadDriveAngle + 3);
        K[1] = r.F24(kQuadDriveAngle + 9);
        D[0] = r.F24(kQuadDriveAngle);
        D[1] = r.F24(kQuadDriveAngle + 6);
        c.tvx_B1_quad_y[0] = r.F24(kQuadB1) * f * 256.0f;
        c.tvx_B1_quad_y[1] = r.F24(kQuadB1 + 3) * f / s * 256.0f;
        c.tvx_B2_quad_x[0] = r.F24(kQuadB2) * f * 256.0f;
        c.tvx_B2_quad_x[1] = r.F24(kQuadB2 + 3) * f / s * 256.0f;
        c.tvx_H0_quad_y[0] = r.F24(kQuadH0Y) * signX * f * 256.0f / gX;
        c.tvx_H0_quad_y[1] = r.F24(kQuadH0Y + 3) * signX * f * 256.0f / s / gX;
        c.tvx_H1_quad_x[0] = r.F24(kQuadH1X) * signY * f * 256.0f / gY;
        c.tvx_H1_quad_x[1] = r.F24(kQuadH1X + 3) * signY * f * 256.0f / s / gY;
    }
    const float g[2] = {gX, gY};
    for (int i = 0; i < 2; i++) {
        c.micronsToB[i] = TruncateTo<int16_t>(K[i] / f / s * 256.0f);
        c.hToMicrons[i] = TruncateTo<int32_t>(s * (65536.0f / ((A[i] / f) * g[i])));
        c.emCoupling[i] = TruncateTo<int32_t>(((A[i] / f) / (K[i] / f)) * (1.0f - g[i]) * 65536.0f);
        c.radiansFromXtoB[i] = Radians(D[i]);
    }
    CheckHxSignFlip(c.hToBScaling, (K[0] / A[0]) / gX, (K[1] / A[1]) / gY, false);
    CheckHxSignFlip(c.emCorrection, (1.0f - gX) * signX / gX, (1.0f - gY) * signY / gY, false);
    c.radiansFromXtoH[0] = Radians(SignX() == -1 ? H[0] - 180.0f : H[0]);
    c.radiansFromXtoH[1] = Radians(SignY() == -1 ? H[1] - 180.0f : H[1]);

    TravelStops(c, rules);
    if (generation1) {
        c.oisFlags &= static_cast<uint8_t>(~kOisContactStops);
        if (BuildsOn(kClasses, 1, Revision(), 0x05)) {
            // Contact stops, from the second revision on.
            rules.refinements = 0;
            switch (build.cameraProject) {
            case 0x23:
                c.contactStopKind = 0x23;
                break;
            case 0x2C:
                c.contactStopKind = kContactStopKindDefault;
                break;
            case 0x24:
                c.contactStopKind = kContactStopKindDefault;
                rules.refinements = 2;
                break;
            default:
                if (build.debugLevel >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: %s: Unsupport project 0x%02x", chain->name, "GetOISCalData",
                                   build.cameraProject);
                break;
            }
            ContactStops(c, rules, kTorvexContactDrive, kContactHallT);
            if (build.cameraProject == 0x23 && build.projectVersion == 0x1B &&
                build.platformId == 0xC4) {
                c.contactHardStopPX -= 0xA00;
                c.contactHardStopNX += 0x1400;
                c.contactHardStopPY -= 0xA00;
                c.contactHardStopNY += 0x1400;
                c.oisFlags |= kOisDynamicStickingBuffer;
            }
            c.oisFlags |= kOisContactStops;
        }
        *cal = c;
        return 0;
    }

    ContactStops(c, rules, kTorvexContactDrive, kContactHallT);
    c.oisFlags |= kOisContactStops;
    const uint8_t revision = Revision();
    if (BuildsOn(kClasses, 2, revision, 0x07))
        FirstOrderViscoElastic(c, kTorvexVisco);
    const bool project2C = build.cameraProject == 0x2C;
    if (BuildsOn(kClasses, 2, revision, 0x08)) {
        rules.refinements = project2C ? 0 : 2;
        if (!project2C && Quadratic(c))
            QuadraticPairsT8(c);
        TravelStops(c, rules);
        ContactStops(c, rules, kContactDriveT8, kContactHallT8);
        c.oisFlags |= kOisContactStops;
        FirstOrderViscoElastic(c, kTorvexViscoT8);
    }
    if (BuildsOn(kClasses, 2, revision, 0x09)) {
        c.controllerVersion = c.controllerVersionIL = project2C ? 24 : 25;
        SecondOrderViscoElastic(c, kTorvexViscoT8);
    }
    if (BuildsOn(kClasses, 2, revision, 0x10)) {
        c.controllerVersion = c.controllerVersionIL = project2C ? 24 : 25;
        rules.refinements = project2C ? 0 : 2;
        TravelStops(c, rules);
        ContactStops(c, rules, kTorvexContactDrive, kContactHallT);
        c.oisFlags |= kOisContactStops;
        SecondOrderViscoElastic(c, kTorvexVisco);
    }
    *cal = c;
    return 0;
}

void CNVMParserTorvexCal::Info() const {
    CLogger::Print("\n");
    CLogger::Print("  pTorvexCal          %p / %3d\n", m_record.Address(),
                   m_record.RevisionOrNone());
    const uint8_t revision = Revision();
    const CalibrationBlock& r = m_record;
    const bool firstOrder = revision == 0x07 || revision == 0x08;
    if (firstOrder || revision == 0x10) {
        const size_t at = revision == 0x08 ? kTorvexViscoT8 : kTorvexVisco;
        CLogger::Print("  tvx_ViscoElastic_tau_x = %.3f\n", r.F32(at));
        CLogger::Print("  tvx_ViscoElastic_rho_x = %.3f\n", r.F32(at + 4));
        CLogger::Print("  tvx_ViscoElastic_tau_y = %.3f\n", r.F32(at + 8));
        CLogger::Print("  tvx_ViscoElastic_rho_y = %.3f\n", r.F32(at + 12));
    }
    if (revision == 0x09 || revision == 0x10) {
        const size_t at = revision == 0x09 ? kTorvexViscoT8 : kTorvexVisco;
        CLogger::Print("  tvx_ViscoElastic_tau_x2 = %.3f\n", r.F32(at + 16));
        CLogger::Print("  tvx_ViscoElastic_rho_x2 = %.3f\n", r.F32(at + 20));
        CLogger::Print("  tvx_ViscoElastic_tau_y2 = %.3f\n", r.F32(at + 24));
        CLogger::Print("  tvx_ViscoElastic_rho_y2 = %.3f\n", r.F32(at + 28));
    }
    if (firstOrder)
        CLogger::Print("  tvx_ViscoElastic_temp  = %.1f\n",
                       r.F16((revision == 0x08 ? kTorvexViscoT8 : kTorvexVisco) + 16));
    else if (revision == 0x09 || revision == 0x10)
        CLogger::Print("  tvx_ViscoElastic_temp  = %.1f\n",
                       r.F16((revision == 0x09 ? kTorvexViscoT8 : kTorvexVisco) + 40));
}
