// Fixed calibration layouts 4 to 7. Layout 4 accepts newer colour, stabiliser, APS common and
// re-calibration blocks; layout 5 a colour override; layout 6 a third dual header and a seventh
// APS common revision; layout 7 its own colour, stabiliser and APS blocks, contact stops and the
// defect-correction coefficients. The sensor drivers build layout 6 or 7.
#pragma once

#include "camera/drivers/NVMParser/CNVMParserV3.h"

class CNVMParserV4 : public CNVMParserV3 {
public:
    explicit CNVMParserV4(std::span<const uint8_t> image);

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) override;
    int GetAFLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetDualColorReCalData(sDualColorReCalData* cal) const override;
    int GetOISCalData(sOisCalData* cal) const override;
    int GetAPSCalData(sApsCalData* cal) const override;
    int GetAPSCalFromColorAFCal(sApsCalData* cal) const override;
    void Info() const override;

    // The factors of the last GetABSColorCal: A R/G, A B/G, D50 R/G, D50 B/G.
    const float (&CorrectionFactors() const)[4] { return m_factors; }

protected:
    enum class eVariant : uint8_t { kLayout4, kLayout6, kLayout7 };
    // The dump of layouts 4 to 7: their head, offsets and pointers.
    struct sInfoView {
        const char* name;
        const CalibrationBlock* dualHeader;  // the one whose offsets 14 and 10 are printed
        const CalibrationBlock& colorAFCal;
        const CalibrationBlock& torvexCal;
        const CalibrationBlock& apsCommon;
        const CalibrationBlock& shownDualHeader;
        bool fpdc;  // layout 7: the defect-correction offset and pointer, no re-calibration offset
    };
    void InfoLayout(const sInfoView& view) const;
    void InfoDualColorReCal() const;
    // Colour ratios of a revision-3 or revision-6 block, with one module's correction factors.
    int CorrectedColour(const CalibrationBlock& block, float (&factors)[4], uint16_t* bgA,
                        uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) const;
    int SagFromColour(sApsCalData* cal, const CalibrationBlock& colour) const;
    int TorvexOis4(sOisCalData* cal, const CalibrationBlock& torvex, const CalibrationBlock& colour,
                   eVariant variant) const;
    int CommonAps4(sApsCalData* cal, const CalibrationBlock& common, eVariant variant) const;

    float m_factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    CalibrationBlock m_colorAFCal4, m_torvexCal4, m_apsCommon4, m_dualColorReCal4, m_torvexReCal4;
};

class CNVMParserV5 : public CNVMParserV4 {
public:
    explicit CNVMParserV5(std::span<const uint8_t> image) : CNVMParserV4(image) {}

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) override;
    void Info() const override;
    bool ColorOverridden() const { return m_override5 != 0; }

protected:
    // The colour override block's ratios when the block behind `dualHeader` is marked valid.
    bool OverrideColour(const CalibrationBlock& dualHeader, uint16_t* bgA, uint16_t* bgD50,
                        uint16_t* rgA, uint16_t* rgD50) const;

    uint8_t m_override5 = 0;
};

class CNVMParserV6 : public CNVMParserV5 {
public:
    explicit CNVMParserV6(std::span<const uint8_t> image);

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) override;
    int GetAPSCalData(sApsCalData* cal) const override;
    void Info() const override;
    bool ColorOverridden() const { return m_override6 != 0; }

protected:
    uint8_t m_override6 = 0;
    CalibrationBlock m_apsCommon7, m_dualHeader3;
};

class CNVMParserV7 : public CNVMParserV6 {
public:
    explicit CNVMParserV7(std::span<const uint8_t> image);

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) override;
    int GetAFLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const override;
    int GetOISCalData(sOisCalData* cal) const override;
    int GetAPSCalData(sApsCalData* cal) const override;
    int GetAPSCalFromColorAFCal(sApsCalData* cal) const override;
    // The coefficients are copied whether or not their CRC matches; `crcValid` tells.
    int GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs, uint32_t* crcValid) const override;
    void Info() const override;

private:
    uint8_t m_override7 = 0;
    float m_factors7[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    CalibrationBlock m_apsCommon17, m_dualHeader4, m_colorAFCal6, m_torvexCal7;
};
