#include "camera/drivers/NVMParser/CalibrationDump.h"

#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"

namespace {

void Line(int indent, const char* prefix, const char* name, double value) {
    CLogger::Print("%*s%s%s = %.16f\n", indent, "", prefix, name, value);
}

void Orders(int indent, const char* prefix, const char* family, const PackedDouble* values) {
    char name[64];
    for (int i = 0; i < 7; i++) {
        std::snprintf(name, sizeof name, "%s_%d", family, 2 * i + 2);
        Line(indent, prefix, name, values[i]);
    }
}

}  // namespace

void CStyleByteMapDump(std::span<const uint8_t> bytes, const char* title) {
    if (title != nullptr)
        CLogger::Print("\n%s[%d] = {\n", title, static_cast<int>(bytes.size()));
    char line[80];
    size_t used = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        used +=
            static_cast<size_t>(std::snprintf(line + used, sizeof line - used, " %02x,", bytes[i]));
        if (i % 16 == 15 || i + 1 == bytes.size()) {
            CLogger::Print("%s\n", line);
            used = 0;
        }
    }
    if (title != nullptr)
        CLogger::Print("};\n");
}

void RecordParserHelp(const char* name) {
    CLogger::Print("%s: %s Help [param] [arg1] [arg2] [arg3]\n", name, "SpecialFn");
    CLogger::Print("    [0] [0] [0] [0]: Print help\n");
    CLogger::Print("    [0] [0] [0] [1]: Print calibration data\n");
}

void ShowExtBaseData(const sExtBaseCalData& ext) {
    const sExtCalClassic& c = ext.classic;
    CLogger::Print("Extrinsic calibration data(ver %04x):\n", ext.version);
    struct {
        const char* name;
        double value;
    } const lines[] = {
        {"transX", c.transX},
        {"transY", c.transY},
        {"transZ", c.transZ},
        {"rotX", c.rotX},
        {"rotY", c.rotY},
        {"rotZ", c.rotZ},
        {"disChart400", c.disChart400},
        {"disChart700", c.disChart700},
        {"disChart1000", c.disChart1000},
        {"disChart1500", c.disChart1500},
        {"disChart2000", c.disChart2000},
        {"errEuclideanMean", c.errEuclideanMean},
        {"errParallelMean", c.errParallelMean},
        {"errPerpendicularMean", c.errPerpendicularMean},
        {"errEuclideanMax", c.errEuclideanMax},
        {"errParallelMax", c.errParallelMax},
        {"errPerpendicularMax", c.errPerpendicularMax},
        {"wideThermCoefOrder0", c.wideThermCoefOrder[0]},
        {"wideThermCoefOrder1", c.wideThermCoefOrder[1]},
        {"wideThermCoefOrder2", c.wideThermCoefOrder[2]},
        {"wideThermCoefOrder3", c.wideThermCoefOrder[3]},
        {"wideThermCoefOrder4", c.wideThermCoefOrder[4]},
        {"teleThermCoefOrder0", c.teleThermCoefOrder[0]},
        {"teleThermCoefOrder1", c.teleThermCoefOrder[1]},
        {"teleThermCoefOrder2", c.teleThermCoefOrder[2]},
        {"teleThermCoefOrder3", c.teleThermCoefOrder[3]},
        {"teleDEFLdt", c.teleDEFLdt},
        {"teleTempCorrectedEFL", c.teleTempCorrectedEFL},
        {"teleTempCorrectedTemp", c.teleTempCorrectedTemp},
        {"refTemp", c.refTemp},
        {"wideDEFLdt", c.wideDEFLdt},
        {"wideTempCorrectedEFL", c.wideTempCorrectedEFL},
        {"wideTempCorrectedTemp", c.wideTempCorrectedTemp},
        {"wideAPSEFL", c.wideAPSEFL},
        {"wideAPSOffset", c.wideAPSOffset},
        {"teleAPSEFL", c.teleAPSEFL},
        {"teleAPSOffset", c.teleAPSOffset},
    };
    for (const auto& l : lines)
        Line(9, "", l.name, l.value);
}

const sDistortionChartC3* DistortionChart(const sDistortionCalData& cal, int chart) {
    for (size_t k = 0; k < kDistortionChartCount; k++) {
        if (kDistortionChartDistanceMm[k] == chart)
            return &cal.classic.chart[k];
    }
    return nullptr;
}

void ShowDistortionData(const sDistortionCalData& cal, int chart, bool wide,
                        const sDistortionDumpStyle& style) {
    char prefix[24];
    if (chart != 0) {
        std::snprintf(prefix, sizeof prefix, "%schart%d_", wide ? "wide_" : "tele_", chart);
        const sDistortionChartC3* c = DistortionChart(cal, chart);
        if (c == nullptr)
            return;
        Line(9, prefix, "mag_oc_x", c->mag_oc_x);
        Line(9, prefix, "mag_oc_y", c->mag_oc_y);
        char name[32];
        for (int j = 0; j < 5; j++) {
            std::snprintf(name, sizeof name, "focus%d_pfl", j + 1);
            Line(9, prefix, name, c->focus_pfl[j]);
        }
        Line(9, prefix, "focus3_pfl_zestimate", c->focus_pfl_zestimate[2]);
        Line(9, prefix, "focus3_sensor_temp", c->focus_sensor_temp[2]);
        for (int j = 0; j < 5; j++) {
            std::snprintf(name, sizeof name, "focus%dDAC", j + 1);
            Line(9, prefix, name, c->focus_dac[j]);
        }
        return;
    }
    std::snprintf(prefix, sizeof prefix, "%s", wide ? "wide_" : "tele_");
    const int n = style.recordIndent;
    if (style.postureAlways || !wide)
        CLogger::Print("%*s%sdual_info_CalibrationPosture = 0x%02x\n", n, "", prefix,
                       cal.dual_info_CalibrationPosture);
    const sDistortionCalClassic& d = cal.classic;
    Line(n, prefix, "error_reprojection_mean", d.error_reprojection_mean);
    Line(n, prefix, "error_reprojection_max", d.error_reprojection_max);
    Line(n, prefix, "efl", d.efl);
    Line(n, prefix, "radius", d.radius);
    Line(n, prefix, "oc_x", d.oc_x);
    Line(n, prefix, "oc_y", d.oc_y);
    Line(n, prefix, "dis_oc_x", d.dis_oc_x);
    Line(n, prefix, "dis_oc_y", d.dis_oc_y);
    Orders(n, prefix, "base_approx_inverse_coef_order", d.base_approx_inverse_coef_order);
    Orders(n, prefix, "dynamic_approx_inverse_coef_order", d.dynamic_approx_inverse_coef_order);
    Orders(n, prefix, "base_approx_coef_order", d.base_approx_coef_order);
    Orders(n, prefix, "dynamic_approx_coef_order", d.dynamic_approx_coef_order);
    Line(n, prefix, "aps_model_linear_m", d.aps_model_linear_m);
    Line(n, prefix, "aps_model_linear_b", d.aps_model_linear_b);
    if (!style.lensAlways && cal.version != kDistortionCalLayout3)
        return;
    struct {
        const char* name;
        double value;
    } const lens[] = {
        {"apsOpticalOffset", d.apsOpticalOffset},
        {"lensTempEFLTempCo_um_degC", d.lensTempEFLTempCo_um_degC},
        {"lensTempEFLTempCo_mA_ohm", d.lensTempEFLTempCo_mA_ohm},
        {"lensTempEFLTempCo_um_ohm", d.lensTempEFLTempCo_um_ohm},
        {"lensTempT1EFLmm", d.lensTempT1EFLmm},
        {"lensTempT1Bz_mA", d.lensTempT1Bz_mA},
        {"lensTempT1AFRESohm", d.lensTempT1AFRESohm},
        {"lensTempT1ze_um", d.lensTempT1ze_um},
        {"lensTempT1degC", d.lensTempT1degC},
        {"lensTempChangeEFLmm", d.lensTempChangeEFLmm},
        {"lensTempChangeBz_mA", d.lensTempChangeBz_mA},
        {"lensTempChangeAFRESohm", d.lensTempChangeAFRESohm},
        {"lensTempChangeze_um", d.lensTempChangeze_um},
        {"lensTempChangedegC", d.lensTempChangedegC},
        {"pixSize_um", d.pixSize_um},
    };
    for (const auto& l : lens)
        Line(n, prefix, l.name, l.value);
}
