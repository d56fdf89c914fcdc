/*
 * Finds the calibration blocks in a sensor module's memory image and turns them into the driver's
 * records. The constructor follows offset words in the image header and in a second header for
 * dual cameras, fills one member per block, and parses distortion and extrinsic data at once into
 * m_distortion and m_extrinsic. Most other getters decode their block when called, and answer
 * kCalNotAvailable if it is missing. Projects 23 (wide) and 24 (tele) get their own offsets, axes
 * and signs. The printing methods show the blocks and the parsed records.
 */
#include "camera/drivers/NVMParser/CNVMParserV1.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "camera/drivers/NVMParser/RecordParsers.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

using calibration::OneOf;
using calibration::Put;
using calibration::Radians;

namespace {

constexpr size_t kBuildInfoLength = 28;
constexpr size_t kColorAFCalLength = 20;
// Ends with the macro limit at 12. There are no peak limits in this block, so GetAFPeakLimits has
// no override to look at.
constexpr size_t kOverrideLength = 14;
constexpr size_t kShadingLength = 4 + CNVMParserV1::kShadingTableLength;
// Reaches the end of the last corner reading: 62 + 4 * 3 = 74, plus two bytes.
constexpr size_t kTorvexLength = 76;
// Reaches the end of linC1 in the wide arrangement, a three-byte field at 0x105.
constexpr size_t kApsLength = 0x108;
constexpr size_t kDualHeaderLength = 16;
constexpr size_t kDualCameraLength = 26;
constexpr size_t kReCalLength = 8;
// Reaches the end of the last field, the four-byte one at 413.
constexpr size_t kDistortionLength = 417;
constexpr size_t kExtrinsicLength = 5;
constexpr size_t kFixedExtrinsicOffset = 0x45C;
constexpr size_t kPostureOffset = 25;
constexpr int32_t kMinStop = kOisMinHardStop;

// The APS block of layout 1 in its two arrangements; 0 marks a field the arrangement lacks.
struct sApsLayout1 {
    // Each member is a byte offset into the block, not a value. The two tables below are
    // initialised by position, so their entries must follow this order of declaration.
    uint16_t afeOffsetReg2, linC0, linC1, coilInitialRes, apsInitialTemp, coilInitTemp;
    uint16_t alpha, beta, a1, a2, rho, linearCode0, linearCode1, endstopCoilRes, endstopTemp;
    uint16_t linearTemp0, linearTemp1, bzP, bzN, b1, b2, c, cM, tele, teleM, vcm;
    uint16_t vcmSensitivity, bottomEndStopDac;
};
// The tele arrangement keeps its two three-byte linC fields at 0x38, while the wide one has them
// at the end, at 0x102. That is why the offsets both tables hold from coilInitialRes on are 6
// higher here, as with alpha at 0x5A against 0x54.
constexpr sApsLayout1 kApsTele = {0x10, 0x38, 0x3B, 0x3E, 0x40, 0,    0x5A, 0x5D, 0x60, 0x63,
                                  0x66, 0x75, 0x77, 0x7B, 0x7D, 0x81, 0x84, 0x99, 0x9C, 0x9F,
                                  0xA2, 0xA5, 0xB7, 0xC9, 0xDB, 0xED, 0xF9, 0xFC};
// The wide arrangement has one temperature at 0x3A, which fills both apsInitialTemp and
// coilInitTemp.
constexpr sApsLayout1 kApsWide = {0,    0x102, 0x105, 0x38, 0x3A, 0x3A, 0x54, 0x57, 0x5A, 0x5D,
                                  0x60, 0x6F,  0x71,  0x75, 0x77, 0x7B, 0x7E, 0x93, 0x96, 0x99,
                                  0x9C, 0x9F,  0xB1,  0xC3, 0xD5, 0xE7, 0xF3, 0xF6};

}  // namespace

// Least-squares line through four of the five focus points, the one at index 3 being left out; the
// result is its height at a DAC value of dacBias. For DAC values 100, 101, 102 and 104, a bias of
// 100 and estimates 3, 5, 7 and 11, the sums are 7, 26, 21 and 63, the determinant is 35 and the
// intercept (546 - 441) / 35 = 3.
bool FocusLineIntercept(const sApsCalData& cal, int dacBias, float* intercept) {
    float sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const size_t i : {0u, 1u, 2u, 4u}) {
        const float x = static_cast<float>(cal.focusDac[i] - dacBias);
        const float y = cal.zEstimate[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // Zero when the four x values are equal, as no single line fits then. The caller's intercept
    // is left unwritten in that case, and also when the sums overflow.
    const float determinant = 4.0f * sxx - sx * sx;
    if (determinant == 0.0f || !std::isfinite(determinant))
        return false;
    *intercept = (sy * sxx - sx * sxy) / determinant;
    return true;
}

CNVMParserV1::CNVMParserV1(std::span<const uint8_t> image) : m_image(image) {
    // The size test must come first, since it guards the reads of the two marker bytes.
    m_marked = image.size() >= kHeaderLength && image[0] >= 0xFE && image[1] == 0;
    // Without the marker the header words mean nothing, so the block members stay unset. A derived
    // parser can still set its own, as the U47 one does.
    if (!m_marked) {
        CLogger::Print("%s:  NVM is old format\n", "CNVMParserV1");
        return;
    }
    m_buildInfo = HeaderBlock(6, kBuildInfoLength);
    m_colorAFCal = HeaderBlock(8, kColorAFCalLength);
    m_overrideColorAFCal = HeaderBlock(10, kOverrideLength);
    m_colorShading = HeaderBlock(12, kShadingLength);
    // One byte is asked for here and in the next two lines, so these blocks say where the data
    // starts but not how long it is.
    m_defectMap = HeaderBlock(16, 1);
    m_fpcGainTable = HeaderBlock(18, 1);
    m_fpcXTalkMap = HeaderBlock(20, 1);
    m_torvexCal = HeaderBlock(22, kTorvexLength);
    m_apsCal = HeaderBlock(24, kApsLength);
    m_fpdc = LayoutBlock(eLayoutBlock::Fpdc1);
    // The dual camera header has a fixed place, and its words locate the blocks that follow. It
    // must be set before those lines read it.
    m_dualHeader = ImageBlock(kDualHeaderOffset, kDualHeaderLength);
    m_dualCamera = OffsetBlock(m_dualHeader.U16(2), kDualCameraLength);
    m_torvexReCal = OffsetBlock(m_dualHeader.U16(6), kReCalLength);

    const uint8_t build = m_buildInfo.U8(5);
    // These two builds get no distortion block, whatever the header word holds.
    if (build != 0x42 && build != 0x31) {
        if (m_dualHeader.U16(10) == 0)
            CLogger::Print("Distortion Calibration Data not available.\n");
        else
            m_distCal = OffsetBlock(m_dualHeader.U16(10), kDistortionLength);
    }
    if (build == 0x40) {
        // This build's extrinsic block sits at a fixed place; a first revision there is read as
        // the second, whose layout it has.
        const CalibrationBlock fixed = ImageBlock(kFixedExtrinsicOffset, kExtrinsicLength);
        if (fixed.U8(0) == 1 || fixed.U8(0) == 2) {
            m_extCal = fixed;
            m_extAsRevision2 = true;
        }
    } else if (build != 0x42 && m_dualHeader.U16(8) != 0) {
        // Build 0x42 has no extrinsic block, and a zero offset word means that none was stored.
        m_extCal = OffsetBlock(m_dualHeader.U16(8), kExtrinsicLength);
    }
    // When the build information is of revision 1, the other blocks must be of revision 1 too, and
    // a mismatch drops the block. With a later build information revision, a block that is not of
    // revision 1 stays located but is not parsed here.
    const bool buildInfoRevision1 = m_buildInfo.U8(0) == 1;
    if (m_extCal) {
        if (ExtRevision() == 1) {
            ParseExtBaseCalData();
        } else if (buildInfoRevision1) {
            // The debug level governs the message alone; the block is dropped either way.
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Extrinsic data revision not match V1! %d(%x)", ExtRevision(),
                               m_dualHeader.U16(8));
            m_extCal = {};
        }
    }
    if (m_distCal) {
        if (m_distCal.U8(0) == 1) {
            ParseDistCalData();
        } else if (buildInfoRevision1) {
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Distortion data revision not match V1! %d(%x)", m_distCal.U8(0),
                               m_dualHeader.U16(10));
            m_distCal = {};
        }
    }
}

// Turns a header word into a block. The marker test keeps an unmarked image from having its
// ordinary data taken for offsets.
CalibrationBlock CNVMParserV1::HeaderBlock(size_t headerOffset, size_t length) const {
    if (!m_marked)
        return {};
    return OffsetBlock(m_image.U16(headerOffset), length);
}

namespace {

// Passes the block on when the masked first byte lies in the row's revision range, both ends
// included, and otherwise answers an empty block. With a mask of 0x0F and a range of 1 to 2, a
// first byte of 0x12 is accepted as revision 2.
CalibrationBlock Accepted(const CalibrationBlock& block, const sLayoutBlockRow& row) {
    const uint8_t revision = block.U8(0) & row.mask;
    return revision >= row.low && revision <= row.high ? block : CalibrationBlock{};
}

}  // namespace

// The enum value is the row's index, so kLayoutBlocks has to keep the order of eLayoutBlock. In
// this overload the row's word is an offset in the image header.
CalibrationBlock CNVMParserV1::LayoutBlock(eLayoutBlock which) const {
    const sLayoutBlockRow& row = kLayoutBlocks[static_cast<size_t>(which)];
    return Accepted(HeaderBlock(row.word, row.length), row);
}

// Here the row's word is an offset in the given dual camera header.
CalibrationBlock CNVMParserV1::LayoutBlock(const CalibrationBlock& dual, eLayoutBlock which) const {
    const sLayoutBlockRow& row = kLayoutBlocks[static_cast<size_t>(which)];
    return Accepted(OffsetBlock(dual.U16(row.word), row.length), row);
}

void CNVMParserV1::StorePosture(sDistortionCalData& cal) const {
    if (m_dualCamera)
        cal.dual_info_CalibrationPosture = m_dualCamera.U8(kPostureOffset);
}

// Reads the byte-packed layout 1, where offsets follow from the field sizes and many are odd. It
// fills m_distortion in place, so fields this layout lacks keep their earlier values.
void CNVMParserV1::ParseDistCalData() {
    const CalibrationBlock& r = m_distCal;
    if (!r) {
        if (m_debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Distortion Calibration Data parse failed.\n");
        return;
    }
    sDistortionCalData& out = m_distortion;
    out.version = kDistortionCalLayout1;
    sDistortionCalClassic& d = out.classic;
    d.error_reprojection_mean = r.F16(2);
    d.error_reprojection_max = r.F16(4);
    d.efl = r.F32(6);
    d.radius = r.F24(10);
    // Here the dis_oc pair is stored before the oc pair, the reverse of the U47 block.
    d.dis_oc_x = r.F24(13);
    d.dis_oc_y = r.F24(16);
    d.oc_x = r.F24(19);
    d.oc_y = r.F24(22);
    // Four runs of seven 8-byte doubles, 56 bytes apart, from 25 up to 249. The approx arrays have
    // room for an eighth coefficient, which this layout does not store and this loop leaves alone.
    for (size_t i = 0; i < 7; i++) {
        d.base_approx_coef_order[i] = r.F64(25 + 8 * i);
        d.dynamic_approx_coef_order[i] = r.F64(81 + 8 * i);
        d.base_approx_inverse_coef_order[i] = r.F64(137 + 8 * i);
        d.dynamic_approx_inverse_coef_order[i] = r.F64(193 + 8 * i);
    }
    // The per-chart fields are stored as separate runs: centres from 249, focal lengths from 279,
    // estimates from 379 and temperatures from 394. For chart 2 and focus 2 the focal length is at
    // 279 + 40 + 8 = 327, an offset GetAPSCalData uses directly.
    for (size_t k = 0; k < kDistortionChartCount; k++) {
        sDistortionChartC3& c = d.chart[k];
        c.mag_oc_x = r.F24(249 + 6 * k);
        c.mag_oc_y = r.F24(252 + 6 * k);
        for (size_t j = 0; j < kDistortionFocusCount; j++)
            c.focus_pfl[j] = r.F32(279 + 20 * k + 4 * j);
        c.focus_pfl_zestimate[2] = r.F24(379 + 3 * k);
        c.focus_sensor_temp[2] = r.F24(394 + 3 * k);
    }
    d.aps_model_linear_m = r.F32(409);
    d.aps_model_linear_b = r.F32(413);
    // Taken from the third chart, so the loop has to run first.
    out.temperature = d.chart[2].focus_sensor_temp[2];
    // Relies on m_dualCamera, which the constructor locates before it parses.
    StorePosture(out);
}

void CNVMParserV1::ParseExtBaseCalData() {
    m_extrinsic.version = kExtCalLayout1;
    m_extrinsic.classic.transX = m_extCal.F24(2);
}

// Reading through the layout's table lets parsers with other byte positions share the build
// getters.
uint32_t CNVMParserV1::Field(eBuildInfoField field) const {
    return BuildInfoField(BuildInfo(), *m_layout->buildInfo, field);
}

int CNVMParserV1::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) const {
    if (info == nullptr || !BuildInfo())
        return kCalNotAvailable;
    info->moduleIntegrator = static_cast<uint16_t>(GetBuildInfoIntegratorPlantCode());
    info->actuatorId = static_cast<uint16_t>(GetBuildInfoActuator());
    info->moduleLensID = static_cast<uint16_t>(GetBuildInfoLens());
    info->moduleIRFilterID = static_cast<uint16_t>(GetBuildInfoIRCF());
    info->actuatorDriverId = static_cast<uint16_t>(GetBuildInfoDriver());
    info->moduleBuild = static_cast<uint16_t>(GetBuildInfoCameraBuild());
    return kCalOk;
}

// Bit 0 of the override block switches all four ratios together, so values from the two blocks are
// never mixed.
int CNVMParserV1::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    const bool useOverride = (m_overrideColorAFCal.U8(0) & 1) != 0;
    const CalibrationBlock& r = useOverride ? m_overrideColorAFCal : m_colorAFCal;
    if (!r)
        return kCalNotAvailable;
    // Stored values are scaled by 8: 512 becomes 4096. The cast keeps 16 bits, so a stored value
    // of 0x2000 or more loses its top bits.
    Put(bgA, static_cast<uint16_t>(r.U16(4) << 3));
    Put(bgD50, static_cast<uint16_t>(r.U16(8) << 3));
    Put(rgA, static_cast<uint16_t>(r.U16(2) << 3));
    Put(rgD50, static_cast<uint16_t>(r.U16(6) << 3));
    return kCalOk;
}

// These projects store focus positions less 1024, which the focus getters add back.
bool CNVMParserV1::OffsetCodedProject() const {
    return OneOf(Project(), {23, 24, 25, 35, 36});
}

int CNVMParserV1::AFLimitsFrom(const CalibrationBlock& block, uint16_t* infinity,
                               uint16_t* macro) const {
    if (!block)
        return kCalNotAvailable;
    // A stored 100 becomes 1124. The sum wraps at 16 bits, so a stored 0xFFF0, which is -16,
    // correctly becomes 1008.
    const uint16_t k = OffsetCodedProject() ? 1024 : 0;
    Put(infinity, static_cast<uint16_t>(block.U16(10) + k));
    Put(macro, static_cast<uint16_t>(block.U16(12) + k));
    return kCalOk;
}

// Peak limits are known for the offset-coded projects and, without the offset, for project 26. For
// any other project, or without a block, both outputs are set to 0 and the result is
// kCalNotAvailable.
int CNVMParserV1::AFPeakLimitsFrom(const CalibrationBlock& block, uint16_t* infinity,
                                   uint16_t* macro) const {
    uint16_t inf = 0, mac = 0;
    int result = kCalNotAvailable;
    if (block && OffsetCodedProject()) {
        inf = static_cast<uint16_t>(block.U16(16) + 1024);
        mac = static_cast<uint16_t>(block.U16(18) + 1024);
        result = kCalOk;
    } else if (block && Project() == 26) {
        inf = block.U16(16);
        mac = block.U16(18);
        result = kCalOk;
    }
    Put(infinity, inf);
    Put(macro, mac);
    return result;
}

int CNVMParserV1::GetAFLimits(uint16_t* infinity, uint16_t* macro) const {
    // Bit 1 of the override block replaces both limits, independently of bit 0, which governs the
    // colour ratios. The limits are at the same offsets in both blocks.
    if ((m_overrideColorAFCal.U8(0) & 2) != 0) {
        const uint16_t k = OffsetCodedProject() ? 1024 : 0;
        const uint16_t inf = static_cast<uint16_t>(m_overrideColorAFCal.U16(10) + k);
        const uint16_t mac = static_cast<uint16_t>(m_overrideColorAFCal.U16(12) + k);
        CLogger::Print("override af limits %4x %4x\n", inf, mac);
        Put(infinity, inf);
        Put(macro, mac);
        return kCalOk;
    }
    return AFLimitsFrom(m_colorAFCal, infinity, macro);
}

int CNVMParserV1::GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const {
    return AFPeakLimitsFrom(m_colorAFCal, infinity, macro);
}

// This layout has no such record, so the answer is a cleared one together with kCalOk.
int CNVMParserV1::GetDualColorReCalData(sDualColorReCalData* cal) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    *cal = {};
    return kCalOk;
}

bool CNVMParserV1::GetLSC(std::span<uint8_t> table) const {
    const std::span<const uint8_t> stored = m_colorShading.Bytes(4, kShadingTableLength);
    if (stored.empty() || table.size() < kShadingTableLength)
        return false;
    // The table is copied before it is checked, so a false result can leave unverified data in the
    // caller's buffer.
    std::memcpy(table.data(), stored.data(), kShadingTableLength);
    // A block whose low two bits are both clear is refused before the checksum is looked at.
    if ((m_colorShading.U8(0) & 0x03) == 0)
        return false;
    // The checksum is in byte 1 and covers what comes after it: two bytes and the table.
    const std::span<const uint8_t> covered = m_colorShading.Bytes(2, kShadingTableLength + 2);
    return ComputeCRC8(covered, kCalibrationCrcPolynomial) == m_colorShading.U8(1);
}

// For a marked image the answer is kCalOk even when no distortion data was parsed, so callers must
// look at the record's version. An unmarked image needs a version that a derived parser has set.
int CNVMParserV1::GetDistortionCalData(sDistortionCalData* cal) const {
    if (cal == nullptr || (!m_marked && m_distortion.version == kDistortionCalNone))
        return kCalNotAvailable;
    *cal = m_distortion;
    return kCalOk;
}

int CNVMParserV1::GetExtBaseCalData(sExtBaseCalData* cal) const {
    // A block that no layout could read is not calibration either.
    if (cal == nullptr || !m_extCal || m_extrinsic.version == kExtCalNone)
        return kCalNotAvailable;
    *cal = m_extrinsic;
    return kCalOk;
}

// The outputs are cleared, with the checksum reported as not valid. The result tells just whether
// all three pointers were given.
int CNVMParserV1::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs,
                                uint32_t* crcValid) const {
    Put(version, 0u);
    Put(crcValid, 0u);
    if (coeffs != nullptr)
        *coeffs = {};
    return version != nullptr && coeffs != nullptr && crcValid != nullptr ? kCalOk
                                                                          : kCalNotAvailable;
}

// Every project gets the flags, trims, fudge factor and actuator. Projects 23 and 24 also get
// positions, gains, angles and travel limits, each step building on the fields written before it.
// Fields that are not reached keep the caller's values.
int CNVMParserV1::GetOISCalData(sOisCalData* cal) const {
    if (cal == nullptr || !m_torvexCal)
        return kCalNotAvailable;
    const CalibrationBlock& t = m_torvexCal;
    const CalibrationBlock& r = m_torvexReCal;
    const uint8_t p = Project();
    sOisCalData& c = *cal;
    // The flags are changed bit by bit, so the caller must pass in a record with initialised
    // flags.
    c.oisFlags |= kOisNewPositionCalculation;
    c.calFudgeFactor = t.F16(6);
    c.hallOffsetTrim[0] = t.U8(4);
    c.hallOffsetTrim[1] = t.U8(5);
    if (r.U8(0) & (1 << 2))
        c.calFudgeFactor = r.F16(2);
    // Sticking detection is turned off here and on again at the end, so it stays on just for the
    // two projects that get the full set.
    c.oisFlags &= static_cast<uint8_t>(~kOisStickingDetection);
    c.focusActuatorID = static_cast<uint8_t>(GetBuildInfoActuator());
    if (p != 23 && p != 24)
        return kCalOk;

    const bool wide = p == 23;
    float first, second;
    // The original neutral position is used when the correction record has none, and for plant 2
    // with build 80 even if it has one. In both cases the fudge factor becomes 1, whatever was
    // read above.
    if ((r.U8(0) & (1 << 1)) == 0 || (Plant() == 2 && Build() == 80)) {
        first = t.F16(24);
        second = t.F16(26);
        c.calFudgeFactor = 1.0f;
    } else {
        first = r.F16(4);
        second = r.F16(6);
    }
    // The wide module takes X from the second channel, the tele module from the first, and the
    // first channel is negated in both. With 10 and 20 stored, wide gets (5120, -2560) and tele
    // (-2560, 5120).
    c.neutralHallPosition[0] = TruncateTo<int32_t>(wide ? second * 256.0f : first * -256.0f);
    c.neutralHallPosition[1] = TruncateTo<int32_t>(wide ? first * -256.0f : second * 256.0f);

    const float f = c.calFudgeFactor;
    // The pairs are chosen to match the channel crossing of the neutral position: what serves X on
    // the wide module comes from the first axis pair's neighbour on the tele one.
    const float aX = wide ? t.F16(30) : t.F16(28);
    const float bX = wide ? t.F16(52) : t.F16(48);
    const float aY = wide ? t.F16(28) : t.F16(30);
    const float bY = wide ? t.F16(50) : t.F16(54);
    const float s1 = t.F16(8), s2 = t.F16(10);
    // Result with 16 fraction bits. For a = 2, b = 1 and f = 1 it is 65536 / 2 * 1.22 = 39976.96,
    // cut to 39976.
    const auto gain = [f](float a, float b) {
        const float q = a / f;
        return TruncateTo<int32_t>(65536.0 / (double{q} * b) * 1.22);
    };
    c.hToMicrons[0] = gain(aX, bX);
    c.hToMicrons[1] = gain(aY, bY);
    c.micronsToB[0] = TruncateTo<int16_t>((s1 / f) / 1.22f * 256.0f);
    c.micronsToB[1] = TruncateTo<int16_t>((s2 / f) / 1.22f * 256.0f);
    // The coupling has opposite signs on the two axes, and the signs swap between the modules.
    const float sX = wide ? 1.0f : -1.0f;
    const float sY = -sX;
    // Also with 16 fraction bits: on the wide module aX = 2, s1 = 4, bX = 0.5 and f = 1 give 0.5 *
    // 0.5 * 65536 = 16384.
    c.emCoupling[0] = TruncateTo<int32_t>(sX * (aX / f) / (s1 / f) * (1.0f - bX) * 65536.0f);
    c.emCoupling[1] = TruncateTo<int32_t>(sY * (aY / f) / (s2 / f) * (1.0f - bY) * 65536.0f);
    const float pi = 3.14159265358979f;
    const float a1 = Radians(t.F32(36)), a2 = Radians(t.F32(40));
    // The first channel's angle is turned by half a turn, in keeping with the minus sign its
    // neutral position was given. Both changes have to stay together.
    c.radiansFromXtoH[0] = wide ? a2 : a1 - pi;
    c.radiansFromXtoH[1] = wide ? a1 - pi : a2;
    c.radiansFromXtoB[0] = Radians(t.F32(12));
    c.radiansFromXtoB[1] = Radians(t.F32(16));

    // The travel limits from the Hall readings at the four corners.
    c.hardStopPX = c.hardStopPY = kMinStop;
    c.hardStopNX = c.hardStopNY = -kMinStop;
    // Back to whole Hall units, cut toward zero, to be comparable with the raw corner readings.
    const int32_t oX = c.neutralHallPosition[0] / 256;
    const int32_t oY = c.neutralHallPosition[1] / 256;
    const double kX = c.emCoupling[0] * 1023.0 / 65536.0;
    const double kY = c.emCoupling[1] * 1023.0 / 65536.0;
    // One row per travel limit. The cosine picks the X component and the sine the Y one, and
    // maximum says which side of zero the limit is on. The signs ending in 23 are used for the
    // wide module, those ending in 24 for the tele one.
    struct {
        size_t corner;
        int32_t* target;
        bool cosine, maximum;
        int eX23, eY23, eX24, eY24;
    } const corners[] = {
        {0, &c.hardStopPX, true, true, 1, 1, 1, 1},
        {2, &c.hardStopPY, false, true, -1, 1, -1, -1},
        {1, &c.hardStopNX, true, false, -1, -1, -1, -1},
        {3, &c.hardStopNY, false, false, 1, -1, 1, 1},
    };
    for (const auto& k : corners) {
        const double u = t.S16(60 + 4 * k.corner);
        const double v = t.S16(62 + 4 * k.corner);
        // Distance of the corner from neutral. The first channel's neutral is already negated, so
        // it is added before the sign is flipped: on the tele module a reading of 110 with oX =
        // -10 gives -(110 - 10) = -100, before the coupling term.
        const double x = std::trunc(wide ? v - oX + k.eX23 * kX : -(u + oX) + k.eX24 * kX);
        const double y = std::trunc(wide ? -(u + oY) + k.eY23 * kY : v - oY + k.eY24 * kY);
        const auto fn = [&k](double a) { return k.cosine ? std::cos(a) : std::sin(a); };
        // Projects both Hall distances onto the limit's axis. Dividing the gains by 256 leaves
        // eight fraction bits.
        const double value = c.hToMicrons[0] / 256.0 * x * fn(c.radiansFromXtoH[0]) +
                             c.hToMicrons[1] / 256.0 * y * fn(c.radiansFromXtoH[1]);
        // A corner can only move its limit outward from the minimum travel, so a reading that
        // falls short of it changes nothing.
        if (k.maximum && value > kMinStop)
            *k.target = TruncateTo<int32_t>(value);
        if (!k.maximum && value < -kMinStop)
            *k.target = TruncateTo<int32_t>(value);
    }
    c.controllerVersion = wide ? 7 : 8;
    c.oisFlags |= kOisStickingDetection;
    return kCalOk;
}

// Only the build information is required. The APS fields, the distortion fields and the rest are
// filled independently, so kCalOk does not mean that the record is complete.
int CNVMParserV1::GetAPSCalData(sApsCalData* cal) const {
    if (cal == nullptr || !BuildInfo())
        return kCalNotAvailable;
    sApsCalData& a = *cal;
    const uint8_t p = Project();
    a.cameraVer = Version();
    a.cameraBuild = Build();
    a.cameraModule = p;
    a.cameraPlant = Plant();
    a.vcmAuxWord = 0;
    a.vcmAuxValue = 0;
    const CalibrationBlock& b = m_apsCal;
    if ((p == 23 || p == 24) && b) {
        // Picks the offsets of the module's arrangement. Fields read at a literal offset below use
        // the same place for both modules.
        const sApsLayout1& o = p == 24 ? kApsTele : kApsWide;
        a.oisBiasReg = m_torvexCal.BE16(2);
        a.apsCurrentBiasReg = b.BE16(0x0E);
        // Offset 0 means that the arrangement has no such field, and the caller's value is then
        // kept.
        if (o.afeOffsetReg2 != 0)
            a.afeOffsetReg2 = b.U16(o.afeOffsetReg2);
        a.afeOffsetReg = b.U16(0x12);
        a.afeGainReg = b.BE16(0x14);
        a.apsCalibrationOption = b.U8(0x0C);
        a.pflCode = b.U16(0x1A);
        // The same word is given twice, raw and as a number with eight fraction bits: 0x0180 is
        // 384 and 1.5.
        a.aps_EFL_Model_T = b.S16(0x21);
        a.EFL_Temp_Delta = static_cast<float>(b.S16(0x21)) / 256.0f;
        a.APS_Delta_C0 = b.F24(0x2C);
        a.APS_Delta_C1 = b.F24(0x2F);
        a.APS_Delta_C2 = b.F24(0x32);
        a.APS_Lin_C0 = b.F24(o.linC0);
        a.APS_Lin_C1 = b.F24(o.linC1);
        a.coilInitialRes_Delta = Fixed8_8ToFloat32(b.S16(o.coilInitialRes));
        a.ApsInitialTemp_Delta = Fixed8_8ToFloat32(b.S16(o.apsInitialTemp));
        if (o.coilInitTemp != 0)
            a.coil_init_temp = Fixed8_8ToFloat32(b.S16(o.coilInitTemp));
        a.alpha_Delta = b.F24(o.alpha);
        a.beta_Delta = b.F24(o.beta);
        a.APS_Delta_A1 = b.F24(o.a1);
        a.APS_Delta_A2 = b.F24(o.a2);
        a.rho_Delta = b.F24(o.rho);
        a.Cross_AF_emCoupling_C0 = b.F24(0x69);
        a.Cross_AF_emCoupling_C1 = b.F24(0x6C);
        a.linear_Code0 = b.U16(o.linearCode0);
        a.endstop_MI_Delta = static_cast<int16_t>(b.U16(o.linearCode0));
        a.linear_Code1 = b.U16(o.linearCode1);
        a.endstop_coil_res = static_cast<int16_t>(b.U16(o.endstopCoilRes));
        a.endstop_APS_Delta_temp = Fixed8_8ToFloat32(b.S16(o.endstopTemp));
        a.linear_Temp0 = b.F24(o.linearTemp0);
        a.linear_Temp1 = b.F24(o.linearTemp1);
        a.Bz_emCoupling_p_Delta = b.F24(o.bzP);
        a.Bz_emCoupling_n_Delta = b.F24(o.bzN);
        a.ois_inter[0].b1 = b.F24(o.b1);
        a.ois_inter[0].b2 = b.F24(o.b2);
        // Four runs of six three-byte numbers, 18 bytes each, so on the tele module c at 0xA5 is
        // followed by cM at 0xB7.
        for (size_t i = 0; i < 6; i++) {
            a.ois_inter[0].c[i] = b.F24(o.c + 3 * i);
            a.ois_inter[0].c_M[i] = b.F24(o.cM + 3 * i);
            a.ois_inter[1].c[i] = b.F24(o.tele + 3 * i);
            a.ois_inter[1].c_M[i] = b.F24(o.teleM + 3 * i);
        }
        a.aps_vcm_c0_mAum = b.F24(o.vcm);
        a.aps_vcm_c1_mAum = b.F24(o.vcm + 3);
        a.aps_vcm_c2_mAum = b.F24(o.vcm + 6);
        a.aps_vcm_c3_mAum = b.F24(o.vcm + 9);
        a.vcmSensitivityHP = b.F24(o.vcmSensitivity);
        a.vcmSensitivity = a.vcmSensitivityHP;
        a.vcmSensitivity_mAum = 1.0f / a.vcmSensitivityHP;
        a.Bottom_endStop_DAC = static_cast<int16_t>(b.U16(o.bottomEndStopDac));
        a.controllerVersion = p == 24 ? 9 : 8;
    }
    a.afResFreq = b.S16(0x16);
    // The offsets below hold for layout 1 alone, so the version is checked as well as the block.
    if (m_distCal && m_distortion.version == kDistortionCalLayout1) {
        const CalibrationBlock& d = m_distCal;
        // Focal length with 16 fraction bits: 4.25 becomes 278528.
        a.EFL = TruncateTo<int32_t>(d.F32(6) * 65536.0f);
        // The literal offsets 327, 385 and 400 are the third chart's entries in the runs that
        // ParseDistCalData reads: 385 is 379 + 3 * 2 and 400 is 394 + 3 * 2.
        a.singleModulePFL = std::bit_cast<float>(d.U32(327));
        a.dynamicDistortionFactor_m = std::bit_cast<float>(d.U32(409));
        a.dynamicDistortionFactor_b = std::bit_cast<float>(d.U32(413));
        a.pflZEstimate = d.F24(385);
        a.PFL_Temp_Delta = d.F24(400);
        // One estimate per chart; these are the heights FocusLineIntercept fits its line through.
        for (size_t k = 0; k < 5; k++)
            a.zEstimate[k] = d.F24(379 + 3 * k);
    } else {
        CLogger::Print(
            "Some APS data not updated due to distortion calibration data not "
            "available.\n");
    }
    for (size_t k = 0; k < kDistortionChartCount; k++)
        a.chartDistance[k] = kDistortionChartDistanceMm[k];
    // The result can be ignored, because both peaks are set to 0 when the project has none.
    GetAFPeakLimits(&a.infdPeak, &a.mcupPeak);
    a.apsProjectConst = p == 23 || p == 25 ? 100.0f : p == 24 || p == 26 ? 400.0f : 0.0f;
    return kCalOk;
}

void CNVMParserV1::Info() const {
    CLogger::Print("\n");
    CLogger::Print("CNVMParserV1\n");
    CLogger::Print("  FlagECC                                 0x%02X\n", m_image.U8(0));
    CLogger::Print("  NVM Type                                0x%02X\n", m_image.U8(1));
    CLogger::Print("  Revision                                0x%02X\n", m_image.U8(2));
    // The byte positions below are those of build information revision 1, so other revisions print
    // no camera lines here.
    if (m_buildInfo.U8(0) == 1) {
        CLogger::Print("  Camera Project                          0x%02X\n", m_buildInfo.U8(2));
        CLogger::Print("  Camera Version                          0x%02X\n", m_buildInfo.U8(3));
        CLogger::Print("  Camera Build                            0x%02X\n", m_buildInfo.U8(5));
        CLogger::Print("  Camera Config                           0x%02X\n", m_buildInfo.U8(6));
    }
    CLogger::Print("  NVM offsets\n");
    struct {
        const char* label;
        size_t at;
    } const words[] = {
        {"BuildInfo", 6},   {"ColorAFCal", 8},    {"ColorCalSpec", 10}, {"ColorShading", 12},
        {"DefectMap", 16},  {"FPCGainTable", 18}, {"FPCXTalkMap", 20},  {"TorvexCal", 22},
        {"APSWideCal", 24}, {"APSTeleCal", 24},   {"DualHeader", 26},
    };
    for (const auto& w : words)
        CLogger::Print("  %-19s %04x\n", w.label, m_image.U16(w.at));
    // Without a dual camera header all bits set are printed, which cannot be mistaken for a 16-bit
    // offset.
    const auto dual = [this](size_t at) {
        return m_dualHeader ? m_dualHeader.U16(at) : 0xFFFFFFFFu;
    };
    CLogger::Print("  Distortion          %04x\n", dual(10));
    CLogger::Print("  TorvexReCal         %04x\n", dual(6));
    CLogger::Print("\n");
    CLogger::Print("  NVM pointer         addresses / Revision\n");
    // The shift removes flag bits stored below a revision: two for the shading block, four for the
    // stabiliser correction. The override block and the two FPC blocks are printed by address
    // alone.
    const auto line = [](const char* format, const CalibrationBlock& b, int shift) {
        CLogger::Print(format, b.Address(), b.RevisionOrNone(shift));
    };
    line("  pBuildInfo          %p / %3d\n", m_buildInfo, 0);
    line("  pColorAFCal         %p / %3d\n", m_colorAFCal, 0);
    CLogger::Print("  pOverrideColorAFCal %p\n", m_overrideColorAFCal.Address());
    line("  pColorShading       %p / %3d\n", m_colorShading, 2);
    line("  pDefectMap          %p / %3d\n", m_defectMap, 0);
    CLogger::Print("  pFPCGainTable       %p\n", m_fpcGainTable.Address());
    CLogger::Print("  pFPCXTalkMap        %p\n", m_fpcXTalkMap.Address());
    line("  pTorvexCal          %p / %3d\n", m_torvexCal, 0);
    line("  pAPSWideCal         %p / %3d\n", m_apsCal, 0);
    line("  pAPSTeleCal         %p / %3d\n", m_apsCal, 0);
    line("  pDualCamera         %p / %3d\n", m_dualCamera, 0);
    line("  pDualHeader         %p / %3d\n", m_dualHeader, 0);
    line("  pDualColorReCal     %p / %3d\n", CalibrationBlock{}, 0);
    line("  pTorvexReCal        %p / %3d\n", m_torvexReCal, 4);
    line("  pDistCal            %p / %3d\n", m_distCal, 0);
    CLogger::Print("\n");
}

// The leading :: in the call below selects the free function of the same name; the member would
// otherwise hide it.
void CNVMParserV1::ShowExtBaseData() const {
    if (!m_extCal) {
        CLogger::Print("No extrinsic calibration data.\n");
        return;
    }
    ::ShowExtBaseData(m_extrinsic);
}

void CNVMParserV1::ShowDistortionData(const sDistortionCalData& cal, int chart) const {
    ::ShowDistortionData(cal, chart, WideModule(), kFixedLayoutDump);
}

// Prints one record when a is 0: extrinsic data for b = 0, distortion data for b = 1. The key in c
// adds byte dumps. The Show methods are virtual, so a derived parser's own printing is used from
// here, and the result is always 0.
uint64_t CNVMParserV1::SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t) const {
    if (a != 0)
        return 0;
    const bool wide = WideModule();
    const bool bytes = c == kCalibrationDumpKey;
    if (b == 0) {
        ShowExtBaseData();
        if (bytes)
            CStyleByteMapDump(
                {reinterpret_cast<const uint8_t*>(&m_extrinsic) + 4, 296},
                wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
        return 0;
    }
    if (b != 1)
        return 0;
    const uint32_t version = m_distortion.version;
    // Any version other than layouts 2 and 3 is titled V1, including a record that was never
    // parsed.
    const char* title = version == kDistortionCalLayout3   ? "V3"
                        : version == kDistortionCalLayout2 ? "V2"
                                                           : "V1";
    CLogger::Print("U83 %s - %s Distortion Calibrateion Data:\n", title, wide ? "Wide" : "Tele");
    // Chart 0 prints the values common to all charts, and the loop then prints one chart per
    // distance.
    ShowDistortionData(m_distortion, 0);
    for (const uint16_t distance : kDistortionChartDistanceMm)
        ShowDistortionData(m_distortion, distance);
    if (!bytes)
        return 0;
    // Starts 4 bytes into the record. The length is a literal and must follow any change to the
    // record's layout.
    CStyleByteMapDump({reinterpret_cast<const uint8_t*>(&m_distortion) + 4, 1664},
                      wide ? "unsigned char DistCalDataWide" : "unsigned char DistCalDataTele");
    static constexpr const char* kCharts[] = {"unsigned char Chart400", "unsigned char Chart700",
                                              "unsigned char Chart1000", "unsigned char Chart1500",
                                              "unsigned char Chart2000"};
    for (size_t k = 0; k < kDistortionChartCount; k++)
        CStyleByteMapDump({reinterpret_cast<const uint8_t*>(&m_distortion.classic.chart[k]),
                           sizeof(sDistortionChartC3)},
                          kCharts[k]);
    return 0;
}

// Unlike Info, this prints the camera lines for any build information block that is present,
// without testing its revision.
void CNVMParserV1::InfoHead(const char* name, const CalibrationBlock& buildInfo) const {
    CLogger::Print("\n");
    CLogger::Print("%s\n", name);
    if (buildInfo) {
        CLogger::Print("  Camera Project                          0x%02X\n", buildInfo.U8(2));
        CLogger::Print("  Camera Version                          0x%02X\n", buildInfo.U8(3));
        CLogger::Print("  Camera Build                            0x%02X\n", buildInfo.U8(5));
        CLogger::Print("  Camera Config                           0x%02X\n", buildInfo.U8(6));
    }
}

// The caller names the word at 10. With teleLine the word at 24 is printed a second time under the
// tele name, as both names refer to one offset.
void CNVMParserV1::InfoOffsets(const char* word10Label, bool teleLine) const {
    CLogger::Print("  NVM offsets\n");
    struct {
        const char* label;
        size_t at;
    } const words[] = {
        {"BuildInfo", 6},     {"ColorAFCal", 8}, {word10Label, 10},
        {"ColorShading", 12}, {"DefectMap", 16}, {"FPCGainTable", 18},
        {"FPCXTalkMap", 20},  {"TorvexCal", 22}, {"APSWideCal", 24},
    };
    for (const auto& w : words)
        CLogger::Print("  %-19s %04x\n", w.label, m_image.U16(w.at));
    if (teleLine)
        CLogger::Print("  APSTeleCal          %04x\n", m_image.U16(24));
}

// The label is padded to 19 characters so that the addresses line up; shift is the number of flag
// bits below the revision.
void CNVMParserV1::InfoPointer(const char* label, const CalibrationBlock& block, int shift) {
    CLogger::Print("  %-19s %p / %3d\n", label, block.Address(), block.RevisionOrNone(shift));
}

void CNVMParserV1::InfoAddress(const char* label, const CalibrationBlock& block) {
    CLogger::Print("  %-19s %p\n", label, block.Address());
}
