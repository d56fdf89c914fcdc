// The U47 modules' calibration memory: no fixed-layout header, the build information at the start
// (a row of data/build_info_layouts.h, which the inherited getters read) and a distortion block of
// sign-magnitude fixed-point fields. One image describes one module of a dual camera: first byte 20
// the tele module, 243 the wide one. The image holds no colour, focus, shading, stabiliser or
// focus-sensor calibration; those getters answer not available.
#pragma once

#include "camera/drivers/NVMParser/CNVMParserV1.h"

class CNVMParserU47V1 : public CNVMParserV1 {
public:
    static constexpr uint8_t kTeleImage = 20;
    static constexpr uint8_t kWideImage = 243;
    static constexpr size_t kDistortionOffset = 0x5A0;
    static constexpr size_t kDistortionLength = 498;

    explicit CNVMParserU47V1(std::span<const uint8_t> image);

    int GetABSColorCal(uint16_t*, uint16_t*, uint16_t*, uint16_t*) override {
        return kNotAvailable;
    }
    int GetAFLimits(uint16_t*, uint16_t*) const override { return kNotAvailable; }
    int GetAFPeakLimits(uint16_t*, uint16_t*) const override { return kNotAvailable; }
    int GetOISCalData(sOisCalData*) const override { return kNotAvailable; }
    int GetAPSCalData(sApsCalData*) const override { return kNotAvailable; }

    void Info() const override;
    void ShowExtBaseData() const override;
    void ShowDistortionData(const sDistortionCalData& cal, int chart) const override;
    uint64_t SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) const override;

    // The extrinsic record as this layout fills it (version 0x6550, the tele module's transX);
    // the getter answers not available, as no extrinsic block is located.
    const sExtBaseCalData& ExtrinsicRecord() const { return m_extrinsic; }
    bool Wide() const { return static_cast<bool>(m_wideBlock); }

    // A sign-magnitude field of `integerBits` and `fractionBits` after the sign, big-endian.
    static double SignMagnitude(const CalibrationBlock& block, size_t offset, int integerBits,
                                int fractionBits);

private:
    static constexpr int kNotAvailable = 1;
    void ParseDistCalData();

    CalibrationBlock m_teleBlock, m_wideBlock, m_distBlock;
};
