#include "camera/drivers/NVMParser/CNVMParserU47V1.h"

#include <bit>
#include <limits>

namespace {

constexpr size_t kBuildInfoLength = 30;
constexpr size_t kTeleOffset = 0x420;
constexpr size_t kWideOffset = 0x400;
constexpr size_t kTransXLength = 4;

// A group of coefficients of orders 2 to 14, and 16 with `eight`.
void ReadGroup(const CalibrationBlock& r, size_t at, bool eight, PackedDouble* out) {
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

double CNVMParserU47V1::SignMagnitude(const CalibrationBlock& block, size_t offset, int integerBits,
                                      int fractionBits) {
    const int bits = 1 + integerBits + fractionBits;
    const uint64_t raw = block.BigEndian(offset, static_cast<size_t>(bits / 8));
    const int sign = (raw >> (integerBits + fractionBits) & 1) != 0 ? 1 : -1;
    const uint64_t magnitude = raw >> fractionBits & ((uint64_t{1} << integerBits) - 1);
    const uint64_t fraction = raw & ((uint64_t{1} << fractionBits) - 1);
    if (bits > 32) {
        return sign * static_cast<double>(magnitude) +
               (static_cast<double>(fraction) - 1.0) /
                   static_cast<double>(uint64_t{1} << fractionBits);
    }
    return sign * static_cast<float>(magnitude) +
           (static_cast<float>(fraction) - 1.0f) / static_cast<float>(uint64_t{1} << fractionBits);
}

CNVMParserU47V1::CNVMParserU47V1(std::span<const uint8_t> image) : CNVMParserV1(image) {
    m_buildInfo = ImageBlock(0, kBuildInfoLength);
    if (m_buildInfo.U8(0) == kTeleImage)
        m_teleBlock = ImageBlock(kTeleOffset, kTransXLength);
    else if (m_buildInfo.U8(0) == kWideImage)
        m_wideBlock = ImageBlock(kWideOffset, 1);
    m_distBlock = ImageBlock(kDistortionOffset, kDistortionLength);
    m_extrinsic.version = kExtCalU47;
    if (m_teleBlock)
        m_extrinsic.u47.transX = SignMagnitude(m_teleBlock, 0, 7, 24);
    if (m_distBlock)
        ParseDistCalData();
}

void CNVMParserU47V1::ParseDistCalData() {
    const CalibrationBlock& r = m_distBlock;
    const auto s = SignMagnitude;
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
    ReadGroup(r, 22, false, d.base_inverse_order);
    ReadGroup(r, 54, false, d.dynamic_inverse_order);
    ReadGroup(r, 86, false, d.base_order);
    ReadGroup(r, 118, false, d.dynamic_order);
    ReadGroup(r, 350, true, d.base_approx_inverse_coef_order);
    ReadGroup(r, 386, true, d.dynamic_approx_inverse_coef_order);
    ReadGroup(r, 422, true, d.base_approx_coef_order);
    ReadGroup(r, 458, true, d.dynamic_approx_coef_order);
    d.aps_model_linear_m = static_cast<int16_t>(r.BE16(494)) / 4194304.0f;
    d.aps_model_linear_b = static_cast<int16_t>(r.BE16(496)) / 4096.0f;
    m_distortion.version = kDistortionCalU47;
    const double nan = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
    for (size_t k = 0; k < kDistortionChartCount; k++) {
        sDistortionChartC3& c = d.chart[k];
        c.mag_oc_x = s(r, 150 + 4 * k, 1, 14);
        c.mag_oc_y = s(r, 152 + 4 * k, 1, 14);
        for (size_t j = 0; j < kDistortionFocusCount; j++) {
            c.focus_pfl[j] = static_cast<float>(s(r, 170 + 20 * k + 4 * j, 1, 30)) + bias;
            c.focus_dac[j] = nan;  // the module measured none
        }
        c.focus_pfl_zestimate[2] = s(r, 320 + 4 * k, 15, 16);
        c.focus_sensor_temp[2] = static_cast<int16_t>(r.BE16(340 + 2 * k)) / 256.0f;
        if (m_wideBlock)
            c.torvex_h1 = c.torvex_h2 = c.torvex_b1 = c.torvex_b2 = nan;
    }
    m_distortion.temperature = d.chart[2].focus_sensor_temp[2];
}
