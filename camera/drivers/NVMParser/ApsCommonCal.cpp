/*
 * Decodes a binary APS record into the caller's sApsCalData. GetApsCommonCal takes the revision
 * from the record's first byte, looks up its layout and packs the record, image, build and output
 * into one sParse that the helpers share. ParseV6, ParseV or ParseH2 then runs those helpers in a
 * fixed order, each writing straight into the output. The order matters because later steps
 * overwrite earlier ones: controller defaults come before the project's choices, and the extras of
 * higher revisions come last. Members that no step writes keep the caller's values, and an unknown
 * project does not fail the call.
 */
#include "camera/drivers/NVMParser/ApsCommonCal.h"

#include <cstddef>
#include <initializer_list>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/RecordRevisions.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace {

// Marks an item that a layout does not carry. Nothing checks for it on reading, so the callers
// must keep away: items with a kNone column are read only under a test of the layout, project or
// revision.
constexpr uint16_t kNone = 0xFFFF;

// An item's offset in each of the four record layouts, chosen by each revision's row of
// kApsCommonCalRevisions: V (generation 1), H2-A (2/0x02, 2/0x07), H2-B (2/0x03, 2/0x10-0x12) and
// H2-C (2/0x13).
struct sOffsets {
    // Indexed directly by eApsLayout, so the enum's values must follow the column order V, H2-A,
    // H2-B, H2-C.
    uint16_t at[4];
};

// Offsets of each item, by layout.
namespace at {
constexpr sOffsets kOption{{0x02, 0x02, 0x02, 0x02}};
constexpr sOffsets kFlags{{0x03, 0x03, 0x03, 0x03}};
// Read as one byte or as two with the high byte first, depending on the project; see
// ReadDriverRegisters.
constexpr sOffsets kCurrentBias{{0x0A, 0x0A, 0x0A, 0x0A}};
constexpr sOffsets kAfeOffsetProject1A{{0x0C, kNone, kNone, kNone}};
constexpr sOffsets kAfeOffset{{0x0E, 0x0E, 0x0E, 0x0E}};
constexpr sOffsets kAfeGain{{0x10, 0x10, 0x10, 0x10}};
constexpr sOffsets kPflChart{{0x12, 0x12, 0x12, 0x12}};
constexpr sOffsets kSinglePfl{{0x14, 0x14, 0x14, 0x14}};
constexpr sOffsets kEflModelT{{0x18, 0x18, 0x18, 0x18}};
constexpr sOffsets kPflCode{{0x1A, 0x1A, 0x1A, 0x1A}};
constexpr sOffsets kPflTempDelta{{0x1C, 0x1C, 0x1C, 0x1C}};
constexpr sOffsets kPflAux{{0x1E, 0x1E, 0x1E, 0x1E}};
constexpr sOffsets kMacroChart{{0x22, 0x20, 0x20, 0x20}};
constexpr sOffsets kMacroTemp{{0x28, 0x26, 0x26, 0x26}};
constexpr sOffsets kResFreq{{0x32, 0x2E, 0x2E, 0x2E}};
constexpr sOffsets kResFreqQ{{0x34, 0x30, 0x30, 0x30}};
constexpr sOffsets kDeltaC0{{0x3E, 0x3A, 0x3A, 0x3A}};
constexpr sOffsets kDeltaC1{{0x41, 0x3D, 0x3D, 0x3D}};
constexpr sOffsets kDeltaC2{{0x44, 0x40, 0x40, 0x40}};
constexpr sOffsets kLinC0{{0x47, 0x43, 0x43, 0x43}};
constexpr sOffsets kLinC1{{0x4A, 0x46, 0x46, 0x46}};
constexpr sOffsets kBZPos{{0x67, 0x5B, 0x63, 0x63}};
constexpr sOffsets kBeta{{0x6D, 0x61, 0x69, 0x69}};
constexpr sOffsets kAlpha{{0x70, 0x64, 0x6C, 0x6C}};
constexpr sOffsets kDeltaA1{{0x73, 0x67, 0x6F, 0x6F}};
constexpr sOffsets kDeltaA2{{0x76, 0x6A, 0x72, 0x72}};
constexpr sOffsets kRho{{0x79, 0x6D, 0x75, 0x75}};
constexpr sOffsets kInitialTemp{{0x7C, 0x70, 0x78, 0x78}};
// Two bytes that only layout V has. The distance between V and H2-A therefore grows here, from
// 0x0C at kInitialTemp to 0x0E at kEndstopMI.
constexpr sOffsets kCoilInitialRes{{0x7E, kNone, kNone, kNone}};
constexpr sOffsets kEndstopMI{{0x80, 0x72, 0x7A, 0x7A}};
constexpr sOffsets kLinearCode0{{0x86, 0x78, 0x80, 0x80}};
constexpr sOffsets kLinearCode1{{0x88, 0x7A, 0x82, 0x82}};
constexpr sOffsets kEndstopCode2{{0x8A, 0x7C, 0x84, 0x84}};
constexpr sOffsets kEndstopTemp{{0x90, 0x82, 0x8A, 0x8A}};
constexpr sOffsets kLinearTemp0{{0x92, 0x84, 0x8C, 0x8C}};
constexpr sOffsets kLinearTemp1{{0x94, 0x86, 0x8E, 0x8E}};
constexpr sOffsets kEndstopTemp2{{0x96, 0x88, 0x90, 0x90}};
constexpr sOffsets kBottomEndStopDac{{0x98, 0x8A, 0x92, 0x92}};
constexpr sOffsets kLinearBottomDac{{0x9A, 0x8C, 0x94, 0x94}};
constexpr sOffsets kLinearTopDac{{0x9C, 0x8E, 0x96, 0x96}};
constexpr sOffsets kTopEndStopDac{{0x9E, 0x90, 0x98, 0x98}};
constexpr sOffsets kBottomEndStopZ{{0xA0, 0x92, 0x9A, 0x9A}};
constexpr sOffsets kLaserBottom{{0xA2, 0x94, 0x9C, 0x9C}};
constexpr sOffsets kLaserTop{{0xA4, 0x96, 0x9E, 0x9E}};
constexpr sOffsets kTopEndStopZ{{0xA6, 0x98, 0xA0, 0xA0}};
constexpr sOffsets kBzP{{0xA8, 0x9A, 0xA2, 0xA2}};
constexpr sOffsets kBzN{{0xAB, 0x9D, 0xA5, 0xA5}};
constexpr sOffsets kBzWord0{{0xAE, 0xA0, 0xA8, 0xA8}};
constexpr sOffsets kBzWord1{{0xB0, 0xA2, 0xAA, 0xAA}};
constexpr sOffsets kPair{{0xB8, 0xAA, 0xB2, 0xB2}};
constexpr sOffsets kBlock1{{0xC4, 0xB6, 0xBE, 0xBE}};
constexpr sOffsets kBlock1Macro{{0xD6, 0xC8, 0xD0, 0xD0}};
// H2-A and H2-C have no second block. H2-C closes the gap, so its kVcmMAum follows kBlock1Macro at
// once (0xD0 + 0x12 = 0xE2), while H2-A keeps the 0x24 bytes between them.
constexpr sOffsets kBlock2{{0xE8, kNone, 0xE2, kNone}};
constexpr sOffsets kBlock2Macro{{0xFA, kNone, 0xF4, kNone}};
constexpr sOffsets kVcmMAum{{0x10C, 0xFE, 0x106, 0xE2}};
constexpr sOffsets kValueX{{0x118, 0x10A, 0x112, 0xEE}};
constexpr sOffsets kVcmUmmA{{0x11B, 0x10D, 0x115, 0xF1}};
constexpr sOffsets kValueY{{0x127, 0x119, 0x121, 0xFD}};
constexpr sOffsets kTopLinearDac{{0x12A, 0x11C, 0x124, 0x100}};
constexpr sOffsets kBottomLinearDac{{0x12C, 0x11E, 0x126, 0x102}};
constexpr sOffsets kTopLinearAdc{{0x12E, 0x120, 0x128, 0x104}};
constexpr sOffsets kBottomLinearAdc{{0x130, 0x122, 0x12A, 0x106}};
constexpr sOffsets kTopLinearZ{{0x132, 0x124, 0x12C, 0x108}};
constexpr sOffsets kBottomLinearZ{{0x134, 0x126, 0x12E, 0x10A}};
constexpr sOffsets kQSaddle{{0x136, 0x128, 0x130, 0x10C}};
constexpr sOffsets kPhaseSaddle{{0x138, 0x12A, 0x132, 0x10E}};
constexpr sOffsets kVisco{{0x13A, 0x12C, 0x134, 0x110}};  // ten items, see ReadVisco
// Follows the 0x2A bytes that ReadVisco covers: 0x12C + 0x2A = 0x156 in H2-A and 0x134 + 0x2A =
// 0x15E in H2-B.
constexpr sOffsets kCtrlWord{{kNone, 0x156, 0x15E, kNone}};
}  // namespace at

// Image offsets of the VCM block that replaces the record's on two module builds.
constexpr size_t kImageVcmUmmA = 0x4C8;
// Directly after the four F24 values at kImageVcmUmmA: 0x4C8 + 4 * 3 = 0x4D4. The image must reach
// 0x4D7 to hold it.
constexpr size_t kImageVcmSensitivity = 0x4D4;

constexpr float kChartDistances[5] = {400, 700, 1000, 1000, 2000};

// The context of one parse, passed as const to the helpers; they still write through `cal`, which
// is a plain pointer. It holds references to the caller's objects and must not outlive the
// GetApsCommonCal call that builds it.
struct sParse {
    const CalibrationBlock& record;
    const CalibrationBlock& image;
    const sApsModuleBuild& build;
    uint8_t revision;
    eApsLayout layout;
    sApsCalData* cal;

    size_t Off(const sOffsets& o) const { return o.at[layout]; }
    uint16_t U16(const sOffsets& o) const { return record.U16(Off(o)); }
    int16_t S16(const sOffsets& o) const { return record.S16(Off(o)); }
    float F16(const sOffsets& o) const { return record.F16(Off(o)); }
    // `index` counts packed three-byte values, not bytes: F24(kPair, 1) in layout V reads at 0xB8
    // + 3 = 0xBB.
    float F24(const sOffsets& o, size_t index = 0) const { return record.F24(Off(o) + 3 * index); }
    float F32(const sOffsets& o, size_t index = 0) const { return record.F32(Off(o) + 4 * index); }
    // A fixed-point value with eight fraction bits: 1.5 becomes 384. What is left below 1/256 is
    // cut off, not rounded.
    int32_t Q8(const sOffsets& o) const { return TruncateTo<int32_t>(F16(o) * 256.0f); }
    bool Project(uint8_t project) const { return build.cameraProject == project; }
    bool LayoutV() const { return layout == kLayoutV; }
};

void ReadBuildInfo(const sParse& p) {
    sApsCalData& c = *p.cal;
    c.cameraVer = p.build.projectVersion;
    c.cameraBuild = p.build.cameraBuild;
    c.cameraModule = p.build.cameraProject;
    c.cameraPlant = p.build.plantCode;
    c.cameraConfig = p.build.configNumber;
}

void ReadDriverRegisters(const sParse& p) {
    sApsCalData& c = *p.cal;
    c.apsCalFlags = p.record.U8(p.Off(at::kFlags));
    // Project 0x1A stores the bias in one byte and has a second offset register. With bytes 0x12
    // 0x34 at 0x0A it gets 0x12, where the other projects get 0x1234. The item at 0x0E is
    // afeOffsetReg2 here but afeOffsetReg for the others, whose afeOffsetReg2 stays as the caller
    // gave it.
    if (p.LayoutV() && p.Project(0x1A)) {
        c.apsCurrentBiasReg = p.record.U8(p.Off(at::kCurrentBias));
        c.afeOffsetReg = p.U16(at::kAfeOffsetProject1A);
        c.afeOffsetReg2 = p.U16(at::kAfeOffset);
    } else {
        c.apsCurrentBiasReg = p.record.BE16(p.Off(at::kCurrentBias));
        c.afeOffsetReg = p.U16(at::kAfeOffset);
    }
    c.afeGainReg = p.U16(at::kAfeGain);
}

// Must run before ChooseControllerV or ChooseControllerH2, which set only what differs. A version
// still at 23 afterwards means that no rule for the build replaced it. ParseV6 does not call this,
// so revision 0x06 keeps the caller's options.
void SetControllerDefaults(sApsCalData& c) {
    c.controllerVersion = c.controllerVersionIL = c.controllerVersionIDOL = 23;
    c.apsCtrlGain0 = 0.8f;
    c.apsCtrlGain1 = 1.2f;
    c.apsProjectConst = 0;
    c.EFL_Temp_Delta_Offset = 0;
    c.apsCtrlFlag0 = 1;
    c.apsCtrlFlag7 = 1;
    c.apsCtrlFlag1 = c.apsCtrlFlag2 = c.apsCtrlFlag3 = 0;
    c.apsCtrlFlag4 = c.apsCtrlFlag5 = c.apsCtrlFlag6 = 0;
    c.apsCtrlWord = 0;
}

void SetVersions(sApsCalData& c, uint32_t version, uint32_t il, uint32_t idol) {
    c.controllerVersion = version;
    c.controllerVersionIL = il;
    c.controllerVersionIDOL = idol;
}

bool IsOneOf(uint8_t value, std::initializer_list<uint8_t> set) {
    for (const uint8_t v : set)
        if (v == value)
            return true;
    return false;
}

// A build whose controller is not known: the defaults stay, and the line says so.
void Unsupported(const sParse& p, const char* format, uint8_t value) {
    // The format must take a string and then an integer, in that order. The logged line number is
    // that of this function, so the message text is what tells the callers apart. Parsing goes on
    // afterwards and still returns kCalOk.
    if (p.build.debugLevel >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, format, "GetAPSCalData", value);
}

// Overrides the defaults by project. Only controllerVersion changes for most projects; the IL and
// IDOL versions stay at 23 unless a case sets them.
void ChooseControllerV(const sParse& p) {
    sApsCalData& c = *p.cal;
    const sApsModuleBuild& b = p.build;
    switch (b.cameraProject) {
    case 0x17:
        c.controllerVersion = 8;
        c.apsProjectConst = 100;
        c.apsCtrlFlag2 = 1;
        break;
    case 0x18:
        c.controllerVersion = 9;
        c.apsProjectConst = 400;
        c.apsCtrlFlag2 = 1;
        break;
    case 0x19:
        c.controllerVersion = 10;
        c.apsProjectConst = 100;
        break;
    case 0x1A:  // its driver registers were read in their own form
        c.controllerVersion = 11;
        c.apsProjectConst = 400;
        break;
    case 0x23:
    case 0x2C:
        c.apsCtrlGain0 = 0.8f;
        c.apsCtrlFlag1 = 1;
        c.apsCtrlGain1 = 1.25f;
        c.apsProjectConst = 100;
        // Build 0x51 is the one build where the actuator decides: 1 gives version 12, 2 gives 14,
        // and another value keeps 23. It is tested first and is absent from the build list of the
        // next branch.
        if (b.projectVersion == 0x19 && b.cameraBuild == 0x51) {
            if (b.actuator == 1)
                c.controllerVersion = 12;
            else if (b.actuator == 2)
                c.controllerVersion = 14;
        } else if ((b.projectVersion == 0x19 &&
                    IsOneOf(b.cameraBuild,
                            {0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41})) ||
                   b.projectVersion == 0x1B) {
            // Reached by project version 0x19 with a listed build, or by project version 0x1B with
            // any build.
            SetVersions(c, 15, 16, 18);
        } else if (b.projectVersion == 0x19) {
            Unsupported(p, "%s: Unsupport ZK build 0x%02x", b.cameraBuild);
        } else {
            Unsupported(p, "%s: Unsupport ZK project version 0x%02x", b.projectVersion);
        }
        break;
    case 0x24:
        // The IDOL version is not set here and stays at 23.
        c.controllerVersion = 9;
        c.controllerVersionIL = 17;
        c.apsProjectConst = 400;
        c.apsCtrlFlag0 = 1;
        c.apsCtrlFlag2 = 1;
        // The offset depends on both plant and build: plant 1 with build 0x31 gets 2.25, while
        // plant 1 with build 0x30 keeps the default 0.
        if (b.plantCode == 1 && IsOneOf(b.cameraBuild, {0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x31}))
            c.EFL_Temp_Delta_Offset = 2.25f;
        break;
    default:
        Unsupported(p, "%s: Unsupport project 0x%02x", b.cameraProject);
        break;
    }
}

// The generation 2 counterpart of ChooseControllerV. Project 0x2C occurs in both generations with
// different gains and versions, so a change to one function does not carry over to the other.
void ChooseControllerH2(const sParse& p) {
    sApsCalData& c = *p.cal;
    if (p.Project(0x36)) {
        c.apsCtrlFlag1 = 1;
        c.apsCtrlFlag2 = 0;
        c.apsCtrlGain1 = 1.25f;
        SetVersions(c, 15, 21, 20);
        c.apsProjectConst = 400;
        c.apsCtrlFlag4 = 1;
        c.apsCtrlFlag5 = 0;
        c.apsCtrlFlag6 = 1;
    } else if (p.Project(0x2C)) {
        c.apsCtrlFlag1 = 1;
        c.apsCtrlGain0 = 0.9f;
        c.apsCtrlGain1 = 1.2f;
        // Another project version keeps 23 for all three versions, yet the gains, flags and
        // project constant of project 0x2C are set all the same.
        if (p.build.projectVersion == 0x15 || p.build.projectVersion == 0x10)
            SetVersions(c, 15, 22, 19);
        else
            Unsupported(p, "%s: Unsupport JX project version 0x%02x", p.build.projectVersion);
        c.apsProjectConst = 100;
        c.apsCtrlFlag4 = 1;
    } else {
        Unsupported(p, "%s: Unsupport project 0x%02x", p.build.cameraProject);
    }
}

// The six F24 values of an interaction block.
void ReadBlock(const sParse& p, const sOffsets& o, float (&out)[6]) {
    // Six packed values take 0x12 bytes, so in layout V block 1 runs from 0xC4 up to 0xD6, where
    // its macro block begins.
    for (size_t i = 0; i < 6; i++)
        out[i] = p.F24(o, i);
}

void ReadPair(const sParse& p) {
    // The pair goes to the wide group whichever group block 1 belongs to.
    p.cal->ois_inter[kApsGroupWide].b1 = p.F24(at::kPair, 0);
    p.cal->ois_inter[kApsGroupWide].b2 = p.F24(at::kPair, 1);
}

// Both blocks of a two-block layout; block 1 goes to `first`.
void AssignTwoBlocks(const sParse& p, eApsInteractionGroup first, bool withMacro, bool withPair) {
    // The other group gets block 2. The layout must carry kBlock2, which holds for V and H2-B
    // alone; calling this for H2-A or H2-C would read at kNone.
    const eApsInteractionGroup second = first == kApsGroupWide ? kApsGroupTele : kApsGroupWide;
    ReadBlock(p, at::kBlock1, p.cal->ois_inter[first].c);
    ReadBlock(p, at::kBlock2, p.cal->ois_inter[second].c);
    if (withMacro) {
        ReadBlock(p, at::kBlock1Macro, p.cal->ois_inter[first].c_M);
        ReadBlock(p, at::kBlock2Macro, p.cal->ois_inter[second].c_M);
    }
    if (withPair)
        ReadPair(p);
}

// Decides by layout, revision and project which lens group each block belongs to. A project that
// is not listed for its layout gets neither blocks nor pair, and its groups keep the caller's
// values.
void AssignInteraction(const sParse& p) {
    const uint8_t project = p.build.cameraProject;
    switch (p.layout) {
    case kLayoutV:
        // Revision 0x06 leaves out projects 0x2C and 0x24, which the later revisions of this
        // layout assign.
        if (p.revision == 0x06) {
            if (IsOneOf(project, {0x17, 0x19, 0x23}))
                AssignTwoBlocks(p, kApsGroupWide, true, true);
            else if (IsOneOf(project, {0x18, 0x1A}))
                AssignTwoBlocks(p, kApsGroupTele, true, true);
        } else {
            if (IsOneOf(project, {0x17, 0x19, 0x23, 0x2C}))
                AssignTwoBlocks(p, kApsGroupWide, true, true);
            else if (IsOneOf(project, {0x18, 0x1A, 0x24}))
                AssignTwoBlocks(p, kApsGroupTele, true, true);
            // Project 0x19 was assigned wide first just above. For this build the second call
            // overwrites both groups the other way round, so it has to stay after the general
            // rule: with blocks 1.0 and 3.0, wide ends with 3.0 and tele with 1.0.
            if (project == 0x19 && p.build.cameraBuild == 0x31 && p.build.projectVersion == 0x0E)
                AssignTwoBlocks(p, kApsGroupTele, true, true);
        }
        break;
    case kLayoutH2B:
        if (project == 0x2C)
            AssignTwoBlocks(p, kApsGroupWide, true, true);
        else if (project == 0x36)
            AssignTwoBlocks(p, kApsGroupTele, true, true);
        break;
    case kLayoutH2A:
    case kLayoutH2C:
        // These layouts carry one block, so just one group is filled, wide for 0x2C and tele for
        // 0x36. The other group keeps the caller's values.
        if (project == 0x2C || project == 0x36) {
            sApsOisInteraction& group =
                p.cal->ois_inter[project == 0x2C ? kApsGroupWide : kApsGroupTele];
            ReadBlock(p, at::kBlock1, group.c);
            ReadBlock(p, at::kBlock1Macro, group.c_M);
            ReadPair(p);
        }
        break;
    }
}

// The record's VCM sensitivity block, or on two module builds the image's.
void ReadVcm(const sParse& p) {
    sApsCalData& c = *p.cal;
    const sApsModuleBuild& b = p.build;
    // The mAum coefficients come from the record in all cases, including the builds that take
    // their ummA values from the image.
    c.aps_vcm_c0_mAum = p.F24(at::kVcmMAum, 0);
    c.aps_vcm_c1_mAum = p.F24(at::kVcmMAum, 1);
    c.aps_vcm_c2_mAum = p.F24(at::kVcmMAum, 2);
    c.aps_vcm_c3_mAum = p.F24(at::kVcmMAum, 3);
    const float x = p.F24(at::kValueX);
    const float y = p.F24(at::kValueY);

    // Project 0x19 with build 0x30 uses the image in any layout V revision; project 0x23 does so
    // only in revision 0x06 with version 0x19 and build 0x50.
    const bool fromImage = p.LayoutV() && ((b.cameraProject == 0x19 && b.cameraBuild == 0x30) ||
                                           (p.revision == 0x06 && b.cameraProject == 0x23 &&
                                            b.projectVersion == 0x19 && b.cameraBuild == 0x50));
    if (fromImage) {
        float* ummA[4] = {&c.aps_vcm_c0_ummA, &c.aps_vcm_c1_ummA, &c.aps_vcm_c2_ummA,
                          &c.aps_vcm_c3_ummA};
        for (size_t i = 0; i < 4; i++)
            *ummA[i] = p.image.F24(kImageVcmUmmA + 3 * i);
        // Both sensitivities take the image's value. The record's second value is then unused, and
        // its first still fills vcmSensitivity_mAum.
        c.vcmSensitivityHP = c.vcmSensitivity = p.image.F24(kImageVcmSensitivity);
        c.vcmSensitivity_mAum = x;
        return;
    }
    c.aps_vcm_c0_ummA = p.F24(at::kVcmUmmA, 0);
    c.aps_vcm_c1_ummA = p.F24(at::kVcmUmmA, 1);
    c.aps_vcm_c2_ummA = p.F24(at::kVcmUmmA, 2);
    c.aps_vcm_c3_ummA = p.F24(at::kVcmUmmA, 3);
    // Certain builds from plant 2 store the two values in the opposite order unless bit 0x80 of
    // the flags is set. With x = 2 and y = 4, a clear bit gives mAum 4 and HP 2, a set bit gives
    // mAum 2 and HP 4. The flag is read from the record, so the result does not depend on
    // ReadDriverRegisters.
    const bool swapped = p.LayoutV() && (b.cameraProject == 0x17 || b.cameraProject == 0x18) &&
                         b.cameraBuild == 0x30 && b.plantCode == 2 &&
                         (p.record.U8(p.Off(at::kFlags)) & 0x80) == 0;
    c.vcmSensitivity_mAum = swapped ? y : x;
    c.vcmSensitivityHP = swapped ? x : y;
    // Not subject to the swap: it takes the second stored value either way.
    c.vcmSensitivity = y;
}

// The items every layout carries, besides the driver registers, the VCM block and the groups.
void ReadItems(const sParse& p) {
    sApsCalData& c = *p.cal;
    // No layout has an offset for these here, so they are zeroed instead of being left at the
    // caller's values.
    c.vcmAuxWord = 0;
    c.vcmAuxValue = 0;
    c.Cross_AF_emCoupling_C0 = c.Cross_AF_emCoupling_C1 = 0;
    c.apsCalibrationOption = p.record.U8(p.Off(at::kOption));

    c.pflChartDistance = c.APS_infinity_ChartDistance = p.S16(at::kPflChart);
    c.singleModulePFL = p.F32(at::kSinglePfl);
    // One stored temperature fills three members. The whole-degree copy below drops the fraction,
    // so 37.5 gives 37.
    c.aps_EFL_Model_T = c.EFL_Temp_Delta = c.APS_sensor_infinity_temp = p.F16(at::kEflModelT);
    c.eflTempAWhole = TruncateTo<int16_t>(c.aps_EFL_Model_T);
    c.pflCode = p.U16(at::kPflCode);
    c.PFL_Temp_Delta = p.F16(at::kPflTempDelta);
    c.pflAuxQ8 = p.Q8(at::kPflAux);
    c.APS_macro_ChartDistance = p.S16(at::kMacroChart);
    c.APS_sensor_macro_temp = p.F16(at::kMacroTemp);
    c.eflTempBWhole = TruncateTo<int16_t>(c.APS_sensor_macro_temp);
    c.afResFreq = p.F16(at::kResFreq);
    c.afResFreqQ = p.F16(at::kResFreqQ);
    c.APS_Delta_C0 = p.F24(at::kDeltaC0);
    c.APS_Delta_C1 = p.F24(at::kDeltaC1);
    c.APS_Delta_C2 = p.F24(at::kDeltaC2);
    c.APS_Lin_C0 = p.F24(at::kLinC0);
    c.APS_Lin_C1 = p.F24(at::kLinC1);
    c.pAps_B_zPos = p.F16(at::kBZPos);
    c.beta_Delta = p.F24(at::kBeta);
    c.alpha_Delta = p.F24(at::kAlpha);
    c.APS_Delta_A1 = p.F24(at::kDeltaA1);
    c.APS_Delta_A2 = p.F24(at::kDeltaA2);
    c.rho_Delta = p.F24(at::kRho);
    c.ApsInitialTemp_Delta = c.coil_init_temp = p.F16(at::kInitialTemp);
    // The H2 layouts have no such item; their offset is kNone, and the member keeps the caller's
    // value.
    if (p.LayoutV())
        c.coilInitialRes_Delta = p.F16(at::kCoilInitialRes);
    c.endstop_MI_Delta = p.S16(at::kEndstopMI);
    c.linear_Code0 = p.U16(at::kLinearCode0);
    c.linear_Code1 = p.U16(at::kLinearCode1);
    c.endstop_Code2 = p.U16(at::kEndstopCode2);
    c.endstop_APS_Delta_temp = p.F16(at::kEndstopTemp);
    c.linear_Temp0 = p.F16(at::kLinearTemp0);
    c.linear_Temp1 = p.F16(at::kLinearTemp1);
    c.endstop_Temp2 = p.F16(at::kEndstopTemp2);
    c.Bottom_endStop_DAC = p.S16(at::kBottomEndStopDac);
    c.linear_Bottom_Delta_DAC = p.S16(at::kLinearBottomDac);
    c.linear_Top_Delta_DAC = p.S16(at::kLinearTopDac);
    c.Top_endStop_DAC = p.S16(at::kTopEndStopDac);
    c.aps_bottomEndStop_zPos = p.F16(at::kBottomEndStopZ);
    c.linear_zLaser_BottomLin = p.Q8(at::kLaserBottom);
    c.linear_zLaser_TopLin = p.Q8(at::kLaserTop);
    c.aps_topEndStop_zPos = p.F16(at::kTopEndStopZ);
    c.Bz_emCoupling_p_Delta = p.F24(at::kBzP);
    c.Bz_emCoupling_n_Delta = p.F24(at::kBzN);
    // Fixed distances, the same for all layouts; the record has no part in them.
    for (size_t i = 0; i < 5; i++)
        c.chartDistance[i] = kChartDistances[i];
    // The layout test limits this to generation 1, because the generations number their revisions
    // separately. An item added below this return is not read for revision 0x06.
    if (p.revision == 0x06 && p.LayoutV())
        return;  // the first revision has neither coupling words nor a full linear region
    c.Bz_emCouplingWord0 = p.U16(at::kBzWord0);
    c.Bz_emCouplingWord1 = p.U16(at::kBzWord1);
    c.aps_topFullLinearRegionDAC = p.S16(at::kTopLinearDac);
    c.aps_bottomFullLinearRegionDAC = p.S16(at::kBottomLinearDac);
    c.aps_topFullLinearRegionADC = p.S16(at::kTopLinearAdc);
    c.aps_bottomFullLinearRegionADC = p.S16(at::kBottomLinearAdc);
    // Scaled by 256 like the Q8 items, but without their explicit truncation: a stored 3.0 gives
    // 768.
    c.aps_topFullLinearRegionZPos = 256.0f * p.F16(at::kTopLinearZ);
    c.aps_bottomFullLinearRegionZPos = 256.0f * p.F16(at::kBottomLinearZ);
}

void ReadPeakLimits(const sParse& p, const uint16_t* peakLimits) {
    // Null means the module has no limits and leaves the three members alone. ParseV6 never calls
    // this, so limits given with revision 0x06 are ignored.
    if (peakLimits == nullptr)
        return;
    p.cal->infdPeak = peakLimits[0];
    p.cal->mcupPeak = peakLimits[1];
    p.cal->afPeakLimit = peakLimits[2];
}

// The saddle of the resonance: its quality factor, phase and, where the module's project asks
// for it, the gain that compensates it. The lower bound is compared in single precision, the
// upper in double; a NaN fails both and keeps the factor at 1.
void ReadSaddle(const sParse& p, bool markValid, bool compensate, double upper, float numerator) {
    sApsCalData& c = *p.cal;
    c.afResFreqQSaddle = p.F16(at::kQSaddle);
    c.afResFreqPhaseSaddle = p.F16(at::kPhaseSaddle);
    // Written before the test, so a factor out of the band, or a project that is not compensated,
    // ends with a neutral gain instead of the caller's value.
    c.saddleGainFactor = 1.0f;
    // When not asked for, the flag is left as the caller gave it, not cleared.
    if (markValid)
        c.saddleValid = 1;
    const float q = c.afResFreqQSaddle;
    // Both bounds are exclusive, and the lower one also rules out a division by zero. With
    // numerator 0.85 a factor of 0.80 gives about 1.06, and one of 0.90 gives about 0.94, so the
    // gain can fall on either side of 1.
    if (compensate && q > 0.75f && static_cast<double>(q) < upper)
        c.saddleGainFactor = numerator / q;
}

// Reads the low and high temperature models, which have the same shape, and then three resonance
// values for high temperature. The valid flags are set without looking at the values.
void ReadVisco(const sParse& p) {
    sApsCalData& c = *p.cal;
    c.viscoLowTempValid = 1;
    c.viscoHighTempValid = 1;
    // Each model is four F32 values and one F16, 0x12 bytes in all. The second therefore starts at
    // base + 0x12 and the resonance values at base + 0x24.
    const size_t base = p.Off(at::kVisco);
    c.viscoLowTemp_tau1 = p.record.F32(base + 0x00);
    c.viscoLowTemp_tau2 = p.record.F32(base + 0x04);
    c.viscoLowTemp_rho1 = p.record.F32(base + 0x08);
    c.viscoLowTemp_rho2 = p.record.F32(base + 0x0C);
    c.viscoLowTemp = p.record.F16(base + 0x10);
    c.viscoHighTemp_tau1 = p.record.F32(base + 0x12);
    c.viscoHighTemp_tau2 = p.record.F32(base + 0x16);
    c.viscoHighTemp_rho1 = p.record.F32(base + 0x1A);
    c.viscoHighTemp_rho2 = p.record.F32(base + 0x1E);
    c.viscoHighTemp = p.record.F16(base + 0x22);
    c.afResFreqHTemp = p.record.F16(base + 0x24);
    c.afResFreqQHTemp = p.record.F16(base + 0x26);
    c.afResFreqQSaddleHTemp = p.record.F16(base + 0x28);
}

// Handles revision 0x06 of generation 1. It sets no defaults: gains, flags and the IL and IDOL
// versions stay as the caller gave them, and so does controllerVersion where no rule below
// matches.
void ParseV6(const sParse& p) {
    sApsCalData& c = *p.cal;
    const sApsModuleBuild& b = p.build;
    ReadBuildInfo(p);
    switch (b.cameraProject) {
    case 0x17:
    case 0x23:
        // Project 0x17 needs no further check. Project 0x23 is accepted only as version 0x19 with
        // build 0x50, a build that ChooseControllerV reports as unsupported for later revisions.
        if (b.cameraProject == 0x17 || (b.projectVersion == 0x19 && b.cameraBuild == 0x50))
            c.controllerVersion = 8;
        else if (b.projectVersion != 0x19)
            Unsupported(p, "%s: Unsupport ZK project version 0x%02x", b.projectVersion);
        else
            Unsupported(p, "%s: Unsupport ZK build 0x%02x", b.cameraBuild);
        break;
    case 0x18:
    case 0x24:
        c.controllerVersion = 9;
        break;
    case 0x19:
        c.controllerVersion = 10;
        break;
    case 0x1A:
        c.controllerVersion = 11;
        break;
    default:
        break;
    }
    // Project 0x24 is left out although it has a controller version above, so its register members
    // and apsCalFlags keep the caller's values.
    if (IsOneOf(b.cameraProject, {0x17, 0x18, 0x19, 0x1A, 0x23}))
        ReadDriverRegisters(p);
    ReadItems(p);
    ReadVcm(p);
    AssignInteraction(p);
    // Unlike the controller version, this is written for any project, with 0 for those not listed.
    c.apsProjectConst = IsOneOf(b.cameraProject, {0x17, 0x19, 0x23}) ? 100.0f
                        : IsOneOf(b.cameraProject, {0x18, 0x1A})     ? 400.0f
                                                                     : 0.0f;
}

// Handles generation 1 after revision 0x06. The extras build up with the revision number: 0x08
// adds the saddle, and 0x10 has the saddle and the visco-elastic model as well.
void ParseV(const sParse& p, const uint16_t* peakLimits) {
    sApsCalData& c = *p.cal;
    const uint8_t project = p.build.cameraProject;
    ReadBuildInfo(p);
    ReadDriverRegisters(p);
    SetControllerDefaults(c);
    ChooseControllerV(p);
    ReadItems(p);
    ReadVcm(p);
    AssignInteraction(p);
    ReadPeakLimits(p, peakLimits);
    if (p.revision >= 0x08) {
        c.Cross_AF_emCoupling_C0 = c.Cross_AF_emCoupling_C1 = 0;
        const bool compensated = project == 0x23 || project == 0x2C;
        // Passing the same condition twice means the other projects get the raw saddle values and
        // a gain of 1, with saddleValid untouched.
        ReadSaddle(p, compensated, compensated, 0.95, 0.85f);
    }
    if (p.revision >= 0x09) {
        if (project == 0x23 || project == 0x2C)
            AssignTwoBlocks(p, kApsGroupWide, true, false);
        else if (project == 0x24)
            AssignTwoBlocks(p, kApsGroupTele, true, false);
    }
    if (p.revision >= 0x10)
        ReadVisco(p);
}

// Handles the generation 2 layouts. The saddle and the visco-elastic model are read for all their
// revisions, not only the later ones as in ParseV.
void ParseH2(const sParse& p, const uint16_t* peakLimits) {
    sApsCalData& c = *p.cal;
    const sApsModuleBuild& b = p.build;
    ReadBuildInfo(p);
    ReadDriverRegisters(p);
    SetControllerDefaults(c);
    ChooseControllerH2(p);
    ReadItems(p);
    ReadVcm(p);
    AssignInteraction(p);
    ReadPeakLimits(p, peakLimits);
    // SetControllerDefaults has cleared the word, so the cases not listed end with 0. Revision
    // 0x13 must stay outside the range, because its layout has no offset for the word.
    if ((p.revision == 0x07 && b.cameraProject == 0x36) ||
        (p.revision >= 0x10 && p.revision <= 0x12))
        c.apsCtrlWord = p.U16(at::kCtrlWord);
    const bool project36 = b.cameraProject == 0x36;
    // Both projects use numerator 0.91, but the band of project 0x36 reaches up to 1.05. A factor
    // of 1.00 therefore gives 0.91 there and 1 on project 0x2C.
    ReadSaddle(p, true, project36 || b.cameraProject == 0x2C, project36 ? 1.05 : 0.95, 0.91f);
    ReadVisco(p);
    if (p.revision >= 0x07) {
        // Has to follow SetControllerDefaults, which clears this flag; revisions 0x02 and 0x03
        // leave it at 0.
        c.apsCtrlFlag3 = 1;
        // For this plant the record's initial temperature replaces both model temperatures. It has
        // to come after ReadVisco, which would otherwise overwrite it.
        if (b.cameraProject == 0x2C && b.projectVersion == 0x10 && b.plantCode == 0x0B)
            c.viscoLowTemp = c.viscoHighTemp = p.F16(at::kInitialTemp);
    }
}

// Writes `layout` only on success, so a caller must test the result before using it. The revision
// table stores the layout as a number that has to match eApsLayout.
bool LayoutFor(uint8_t generation, uint8_t revision, eApsLayout* layout) {
    const sRecordRevisionRow* row = FindRevision(kApsCommonCalRevisions, generation, revision);
    if (row == nullptr)
        return false;
    *layout = static_cast<eApsLayout>(row->layout);
    return true;
}

}  // namespace

size_t ApsCommonCalLength(uint8_t generation, uint8_t revision) {
    return RevisionLength(kApsCommonCalRevisions, generation, revision);
}

void PrintApsCommonCalCreation(uint8_t generation, const CalibrationBlock& record) {
    // A revision without a row prints nothing.
    if (const sRecordRevisionRow* row =
            FindRevision(kApsCommonCalRevisions, generation, record.U8(0)))
        PrintRevisionChain(kApsCommonCalRevisions, *row, "pAPSCommonCal =", record, record.U8(0));
}

bool ApsCommonCalSupported(uint8_t generation, uint8_t revision) {
    eApsLayout layout;
    return LayoutFor(generation, revision, &layout);
}

int GetApsCommonCal(const CalibrationBlock& record, const CalibrationBlock& image,
                    uint8_t generation, const sApsModuleBuild& build, const uint16_t* peakLimits,
                    sApsCalData* cal) {
    eApsLayout layout;
    // The order of the tests counts: the record must be present before its revision byte is read,
    // and `layout` is set only when LayoutFor succeeds.
    if (cal == nullptr || !record || !LayoutFor(generation, record.U8(0), &layout))
        return kCalNotAvailable;
    const sParse p{record, image, build, record.U8(0), layout, cal};
    // This revision is known but carries no items. It returns kCalOk with `cal` unchanged, so
    // success alone does not mean that anything was filled in.
    if (generation == 2 && p.revision == 0x01)
        return kCalOk;
    if (layout == kLayoutV) {
        if (p.revision == 0x06)
            ParseV6(p);
        else
            ParseV(p, peakLimits);
    } else {
        ParseH2(p, peakLimits);
    }
    return kCalOk;
}
