/*
 * Decodes a U47 module's distortion record and its one extrinsic field into the shared calibration
 * records, and prints them. The constructor does all the decoding: the first image byte picks the
 * tele or the wide block, and whether m_wideBlock is set then decides the focal length bias, the
 * NaN fields and the dump titles. The module must therefore be known before ParseDistCalData runs.
 * Later calls just read the stored records, with SpecialFn driving the two Show methods.
 */
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"

#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "kfx/core/CLogger.h"

#include <bit>
#include <cstdio>
#include <limits>

namespace {

constexpr size_t kTeleOffset = 0x420;
constexpr size_t kWideOffset = 0x400;
constexpr size_t kTransXLength = 4;

// A group of coefficients of orders 2 to 14, and 16 with `eight`.
void ReadGroup(const CalibrationBlock& r, size_t at, bool eight, PackedDouble* out) {
    // The first five fields take 32 bits each and the next two 48 bits each, so a group is 5 * 4 +
    // 2 * 6 = 32 bytes long, or 36 with the eighth. The group offsets in ParseDistCalData rely on
    // these lengths.
    const auto s = CNVMParserU47V1::SignMagnitude;
    out[0] = s(r, at, 8, 23);
    out[1] = s(r, at + 4, 7, 24);
    out[2] = s(r, at + 8, 6, 25);
    out[3] = s(r, at + 12, 5, 26);
    out[4] = s(r, at + 16, 2, 29);
    out[5] = s(r, at + 20, 1, 46);
    out[6] = s(r, at + 26, 1, 46);
    if (eight)
        out[7] = s(r, at + 32, 7, 24);
}

}  // namespace

// A set top bit means plus and a clear one minus. The sign multiplies the integer part alone; the
// fraction, less one unit, is then added. With 1 and 14 bits, 0xE000 gives 1 + 8191 / 16384 =
// 1.49993896, and 0x6000 gives -1 + 8191 / 16384 = -0.50006104.
double CNVMParserU47V1::SignMagnitude(const CalibrationBlock& block, size_t offset, int integerBits,
                                      int fractionBits) {
    // The three parts must add up to whole bytes, as the division by 8 drops a remainder: 1 + 7 +
    // 24 is 4 bytes, 1 + 1 + 46 is 6.
    const int bits = 1 + integerBits + fractionBits;
    const uint64_t raw = block.BigEndian(offset, static_cast<size_t>(bits / 8));
    const int sign = (raw >> (integerBits + fractionBits) & 1) != 0 ? 1 : -1;
    const uint64_t magnitude = raw >> fractionBits & ((uint64_t{1} << integerBits) - 1);
    const uint64_t fraction = raw & ((uint64_t{1} << fractionBits) - 1);
    // A 46-bit fraction needs double. Fields of up to 32 bits are worked out in float, so they
    // carry float rounding although the result is returned as a double.
    if (bits > 32) {
        return sign * static_cast<double>(magnitude) +
               (static_cast<double>(fraction) - 1.0) /
                   static_cast<double>(uint64_t{1} << fractionBits);
    }
    return sign * static_cast<float>(magnitude) +
           (static_cast<float>(fraction) - 1.0f) / static_cast<float>(uint64_t{1} << fractionBits);
}

// The base constructor runs first and looks for a first byte of at least 0xFE. The module bytes 20
// and 243 are below that, so it returns without locating anything, and the blocks are set up here
// from fixed offsets.
CNVMParserU47V1::CNVMParserU47V1(std::span<const uint8_t> image) : CNVMParserV1(image) {
    // The layout comes first because it gives the length of the build information block, and the
    // inherited build getters read through it.
    m_layout = &kU47ImageLayout;
    m_buildInfo = ImageBlock(0, m_layout->buildInfo->length);
    if (m_buildInfo.U8(0) == kTeleImage)
        m_teleBlock = ImageBlock(kTeleOffset, kTransXLength);
    else if (m_buildInfo.U8(0) == kWideImage)
        m_wideBlock = ImageBlock(kWideOffset, 1);
    m_distBlock = ImageBlock(kDistortionOffset, kDistortionLength);
    // The version is set for either module, but transX is filled for the tele one alone.
    m_extrinsic.version = kExtCalU47;
    if (m_teleBlock)
        m_extrinsic.u47.transX = SignMagnitude(m_teleBlock, 0, 7, 24);
    if (m_distBlock)
        ParseDistCalData();
}

// Fills m_distortion from the 498-byte block. The last field is the two-byte one at 496, so a new
// field cannot be added at the end without raising kDistortionLength.
void CNVMParserU47V1::ParseDistCalData() {
    const CalibrationBlock& r = m_distBlock;
    const auto s = SignMagnitude;
    // Focal lengths are stored as a difference from this bias, because one integer bit could not
    // hold the full value. An efl field of 0xC0000000 decodes to 1.0 in float, which gives 5.0 on
    // a wide module and 7.6 on any other.
    const float bias = m_wideBlock ? 4.0f : 6.6f;
    sDistortionCalClassic& d = m_distortion.classic;
    d.error_reprojection_mean = s(r, 0, 7, 24);
    d.error_reprojection_max = s(r, 4, 7, 24);
    d.efl = static_cast<float>(s(r, 8, 1, 30)) + bias;
    d.radius = static_cast<float>(s(r, 12, 1, 14)) + 2.8f;
    d.oc_x = s(r, 14, 1, 14);
    d.oc_y = s(r, 16, 1, 14);
    d.dis_oc_x = s(r, 18, 1, 14);
    d.dis_oc_y = s(r, 20, 1, 14);
    // Four groups of 32 bytes run from 22 to 149, where the first chart field follows at 150. The
    // four groups of 36 bytes run from 350 to 493, just before the linear model.
    ReadGroup(r, 22, false, d.base_inverse_order);
    ReadGroup(r, 54, false, d.dynamic_inverse_order);
    ReadGroup(r, 86, false, d.base_order);
    ReadGroup(r, 118, false, d.dynamic_order);
    ReadGroup(r, 350, true, d.base_approx_inverse_coef_order);
    ReadGroup(r, 386, true, d.dynamic_approx_inverse_coef_order);
    ReadGroup(r, 422, true, d.base_approx_coef_order);
    ReadGroup(r, 458, true, d.dynamic_approx_coef_order);
    // The two model terms are two's complement, unlike the sign-magnitude fields around them. The
    // scales are 2^22 and 2^12: a stored 0x4000 gives a slope of 0.00390625, and a stored 0x1000
    // an offset of 1.0.
    d.aps_model_linear_m = static_cast<int16_t>(r.BE16(494)) / 4194304.0f;
    d.aps_model_linear_b = static_cast<int16_t>(r.BE16(496)) / 4096.0f;
    m_distortion.version = kDistortionCalU47;
    // A quiet NaN with a fixed bit pattern. SpecialFn can dump the record byte by byte, so the
    // pattern is visible there.
    const double nan = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
    for (size_t k = 0; k < kDistortionChartCount; k++) {
        sDistortionChartC3& c = d.chart[k];
        // The two centre coordinates of a chart are two bytes each and interleaved, hence the step
        // of 4.
        c.mag_oc_x = s(r, 150 + 4 * k, 1, 14);
        c.mag_oc_y = s(r, 152 + 4 * k, 1, 14);
        for (size_t j = 0; j < kDistortionFocusCount; j++) {
            c.focus_pfl[j] = static_cast<float>(s(r, 170 + 20 * k + 4 * j, 1, 30)) + bias;
            c.focus_dac[j] = nan;  // the module measured none
        }
        // The estimate and the temperature are stored once per chart and go to the third focus
        // position; the other four entries are not written here.
        c.focus_pfl_zestimate[2] = s(r, 320 + 4 * k, 15, 16);
        // Signed with eight fraction bits: 0x1980 is 6528 / 256 = 25.5.
        c.focus_sensor_temp[2] = static_cast<int16_t>(r.BE16(340 + 2 * k)) / 256.0f;
        if (m_wideBlock)
            c.torvex_h1 = c.torvex_h2 = c.torvex_b1 = c.torvex_b2 = nan;
    }
    // The temperature of the whole record is the third chart's, so this line has to follow the
    // loop.
    m_distortion.temperature = d.chart[2].focus_sensor_temp[2];
}

namespace {

void U47Line(const char* prefix, const char* name, double value) {
    CLogger::Print("         %s%s = %.16f\n", prefix, name, value);
}

// Numbers the coefficients by their even order: index 0 prints as _2 and index 7 as _16.
void U47Family(const char* family, const PackedDouble* values, int count) {
    char name[48];
    for (int i = 0; i < count; i++) {
        std::snprintf(name, sizeof name, "%s_%d", family, 2 * i + 2);
        U47Line("", name, values[i]);
    }
}

}  // namespace

// The build information has no fixed-layout header before it, and its fields sit one byte lower
// than the ones CNVMParserV1::Info prints: project at 1, not 2.
void CNVMParserU47V1::Info() const {
    CLogger::Print("CNVMParserU47V1\n");
    if (!m_buildInfo)
        return;
    CLogger::Print("Camera Project                          0x%02X\n", m_buildInfo.U8(1));
    CLogger::Print("Camera Version                          0x%02X\n", m_buildInfo.U8(2));
    CLogger::Print("Camera Build                            0x%02X\n", m_buildInfo.U8(4));
    CLogger::Print("Camera Config                           0x%02X\n", m_buildInfo.U8(5));
}

// Chart 0 stands for the values common to all charts; any other number is a chart distance in
// millimetres. The values come from the record passed in, while the choice of the torvex lines
// depends on this parser's own module.
void CNVMParserU47V1::ShowDistortionData(const sDistortionCalData& cal, int chart) const {
    const sDistortionCalClassic& d = cal.classic;
    if (chart == 0) {
        U47Line("", "error_reprojection_mean", d.error_reprojection_mean);
        U47Line("", "error_reprojection_max", d.error_reprojection_max);
        U47Line("", "efl", d.efl);
        U47Line("", "radius", d.radius);
        U47Line("", "oc_x", d.oc_x);
        U47Line("", "oc_y", d.oc_y);
        U47Line("", "dis_oc_x", d.dis_oc_x);
        U47Line("", "dis_oc_y", d.dis_oc_y);
        U47Family("base_inverse_order", d.base_inverse_order, 7);
        U47Family("dynamic_inverse_order", d.dynamic_inverse_order, 7);
        U47Family("base_order", d.base_order, 7);
        U47Family("dynamic_order", d.dynamic_order, 7);
        U47Family("base_approx_inverse_coef_order", d.base_approx_inverse_coef_order, 8);
        U47Family("dynamic_approx_inverse_coef_order", d.dynamic_approx_inverse_coef_order, 8);
        U47Family("base_approx_coef_order", d.base_approx_coef_order, 8);
        U47Family("dynamic_approx_coef_order", d.dynamic_approx_coef_order, 8);
        U47Line("", "aps_model_linear_m", d.aps_model_linear_m);
        U47Line("", "aps_model_linear_b", d.aps_model_linear_b);
        return;
    }
    // A distance without a chart prints nothing.
    const sDistortionChartC3* c = DistortionChart(cal, chart);
    if (c == nullptr)
        return;
    // The longest prefix in use, chart2000_, takes 11 bytes with its terminator.
    char prefix[12];
    std::snprintf(prefix, sizeof prefix, "chart%d_", chart);
    U47Line(prefix, "mag_oc_x", c->mag_oc_x);
    U47Line(prefix, "mag_oc_y", c->mag_oc_y);
    struct {
        const char* name;
        const PackedDouble* values;
    } const families[] = {{"pfl", c->focus_pfl},
                          {"dac", c->focus_dac},
                          {"pfl_zestimate", c->focus_pfl_zestimate},
                          {"sensor_temp", c->focus_sensor_temp}};
    char name[32];
    for (const auto& f : families) {
        for (int j = 0; j < 5; j++) {
            std::snprintf(name, sizeof name, "focus%d_%s", j + 1, f.name);
            U47Line(prefix, name, f.values[j]);
        }
    }
    if (m_wideBlock) {
        U47Line(prefix, "torvex_h1", c->torvex_h1);
        U47Line(prefix, "torvex_h2", c->torvex_h2);
        U47Line(prefix, "torvex_b1", c->torvex_b1);
        U47Line(prefix, "torvex_b2", c->torvex_b2);
    }
}

// Prints the tele part, the wide part or neither, by the block the constructor found. This parser
// fills transX alone, so the other lines show whatever the record was initialised with.
void CNVMParserU47V1::ShowExtBaseData() const {
    const sExtCalU47& e = m_extrinsic.u47;
    if (m_teleBlock) {
        CLogger::Print("Tele ExtBase:\n");
        struct {
            const char* name;
            double value;
        } const lines[] = {
            {"transX", e.transX},
            {"transY", e.transY},
            {"transZ", e.transZ},
            {"rotX", e.rotX},
            {"rotY", e.rotY},
            {"rotZ", e.rotZ},
            {"colRotX", e.colRotX},
            {"colRotY", e.colRotY},
            {"colRotZ", e.colRotZ},
            {"disChart400", e.disChart400},
            {"disChart700", e.disChart700},
            {"disChart1000", e.disChart1000},
            {"disChart1500", e.disChart1500},
            {"disChart2000", e.disChart2000},
            {"errEuclideanMean", e.errEuclideanMean},
            {"errParallelMean", e.errParallelMean},
            {"errPerpendicularMean", e.errPerpendicularMean},
            {"errEuclideanMax", e.errEuclideanMax},
            {"errParallelMax", e.errParallelMax},
            {"errPerpendicularMax", e.errPerpendicularMax},
        };
        for (const auto& l : lines)
            U47Line("", l.name, l.value);
        char name[32];
        for (int i = 0; i < 9; i++) {
            std::snprintf(name, sizeof name, "wideThermCoefOrder%d", i);
            U47Line("", name, e.wideThermCoefOrder[i]);
        }
        for (int i = 0; i < 9; i++) {
            std::snprintf(name, sizeof name, "teleThermCoefOrder%d", i);
            U47Line("", name, e.teleThermCoefOrder[i]);
        }
        U47Line("", "teleDEFLdt", e.teleDEFLdt);
        U47Line("", "teleTempCorrectedEFL", e.teleTempCorrectedEFL);
        U47Line("", "teleTempCorrectedTemp", e.teleTempCorrectedTemp);
        U47Line("", "refTemp", e.refTemp);
    }
    if (m_wideBlock) {
        CLogger::Print("Wide ExtBase:\n");
        U47Line("", "wideDEFLdt", e.wideDEFLdt);
        U47Line("", "wideTempCorrectedEFL", e.wideTempCorrectedEFL);
        U47Line("", "wideTempCorrectedTemp", e.wideTempCorrectedTemp);
    }
}

// The arguments select the output: a must be 0, b is 1 for distortion and 0 for extrinsic data,
// and c equal to kCalibrationDumpKey adds the raw bytes as C arrays. The result is 0 in every
// case, so it tells the caller nothing about what was printed.
uint64_t CNVMParserU47V1::SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t) const {
    if (a != 0)
        return 0;
    const bool wide = static_cast<bool>(m_wideBlock);
    const bool bytes = c == kCalibrationDumpKey;
    if (b == 1) {
        CLogger::Print("U47V1 - %s Distortion Calibrateion Data:\n", wide ? "Wide" : "Tele");
        ShowDistortionData(m_distortion, 0);
        for (const uint16_t distance : kDistortionChartDistanceMm)
            ShowDistortionData(m_distortion, distance);
        if (!bytes)
            return 0;
        // The dump skips the first 4 bytes of the record and has a literal length, which must be
        // kept in step with the record's layout.
        CStyleByteMapDump({reinterpret_cast<const uint8_t*>(&m_distortion) + 4, 1664},
                          wide ? "unsigned char DistCalDataWide" : "unsigned char DistCalDataTele");
        static constexpr const char* kCharts[] = {
            "unsigned char Chart400", "unsigned char Chart700", "unsigned char Chart1000",
            "unsigned char Chart1500", "unsigned char Chart2000"};
        // The charts are part of the record dumped above and are printed again one at a time, each
        // under its own name.
        for (size_t k = 0; k < kDistortionChartCount; k++)
            CStyleByteMapDump({reinterpret_cast<const uint8_t*>(&m_distortion.classic.chart[k]),
                               sizeof(sDistortionChartC3)},
                              kCharts[k]);
    } else if (b == 0) {
        ShowExtBaseData();
        // This layout dumps 360 bytes of the extrinsic record, where the base class dumps 296.
        if (bytes)
            CStyleByteMapDump(
                {reinterpret_cast<const uint8_t*>(&m_extrinsic) + 4, 360},
                wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
    }
    return 0;
}
