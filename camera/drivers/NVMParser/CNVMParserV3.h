// Fixed calibration layouts 2 and 3: newer build-information, colour and stabiliser blocks, an
// APS common block, a dual header that may move, a dual colour re-calibration and distortion and
// extrinsic blocks with more members.
#pragma once

#include "camera/drivers/NVMParser/CNVMParserV1.h"

class CNVMParserV2 : public CNVMParserV1 {
public:
    explicit CNVMParserV2(std::span<const uint8_t> image);

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) override;
    int GetAFLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetDualColorReCalData(sDualColorReCalData* cal) const override;
    int GetOISCalData(sOisCalData* cal) const override;
    int GetAPSCalData(sApsCalData* cal) const override;
    void Info() const override;

protected:
    const CalibrationBlock& BuildInfo() const override {
        return m_buildInfo2 ? m_buildInfo2 : m_buildInfo;
    }
    // The stabiliser calibration of layouts 2 and 3, which differ in the re-calibration block
    // they read and in a few rules.
    int TorvexOis(sOisCalData* cal, const CalibrationBlock& recal, bool layout3) const;
    // The APS calibration of layouts 2 and 3 from their APS common and distortion blocks.
    int CommonAps(sApsCalData* cal, const CalibrationBlock& common,
                  const CalibrationBlock& distortion, bool layout3) const;
    void ParseExtBaseCalData2();
    // The pointer lines of layouts 2 and 3, which show their own APS common, re-calibration and
    // distortion blocks.
    void InfoPointers(const CalibrationBlock& apsCommon, const CalibrationBlock& recal,
                      const char* distLabel, const CalibrationBlock& dist) const;
    // The coil sag as these layouts give it: a focus line for one project, the image elsewhere.
    void VcmSag(sApsCalData& cal) const;

    CalibrationBlock m_buildInfo2, m_dualHeader2, m_colorAFCal2, m_apsCommon2, m_torvexCal2;
    CalibrationBlock m_torvexReCal2, m_dualColorReCal2, m_distCal2;
};

class CNVMParserV3 : public CNVMParserV2 {
public:
    explicit CNVMParserV3(std::span<const uint8_t> image);

    int GetOISCalData(sOisCalData* cal) const override;
    int GetAPSCalData(sApsCalData* cal) const override;
    // The coil sag and the sensor's temperatures and chart distances at infinity and macro.
    virtual int GetAPSCalFromColorAFCal(sApsCalData* cal) const;
    void Info() const override;

protected:
    // The distortion block of layout 3 and later into the distortion calibration.
    void ParseDistCalData3();

    CalibrationBlock m_apsCommon3, m_torvexReCal3, m_distCal3;
};
