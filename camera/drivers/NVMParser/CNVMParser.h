#pragma once

#include <cstdint>
#include <span>

#include "camera/abi/sDistortionCalData.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/abi/uCIspFPDCCoeff.h"
#include "camera/drivers/NVMParser/BuildInfo.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/records/sOisCalData.h"
#include "kfx/core/CObject.h"

struct sCImageSensorModuleInfo;

// What the getters that return a status answer.
inline constexpr int kCalOk = 0;
inline constexpr int kCalNotAvailable = 1;

// Passed as SpecialFn's third argument, it adds byte maps to the dumps.
inline constexpr uint64_t kCalByteMapKey = 0xCA11B0D5;

// A camera module's calibration, whatever the format of its memory. The record format is read by
// CNVMParserDualCamera, the fixed layouts by CNVMParserV6, CNVMParserV7 and CNVMParserU47V1.
//
// A parser points into its image, which must outlive it, and never reads outside it. Getters write
// only the members that the module supplies. Used by the sensor driver's task alone.
class CNVMParser : public CObject {
public:
    // All zero when the module has none.
    const sBuildInfo& BuildInfo() const { return m_build; }
    uint32_t GetBuildInfoCameraProject() const { return m_build.project; }
    uint32_t GetBuildInfoProjectVersion() const { return m_build.version; }
    uint32_t GetBuildInfoIntegratorPlantCode() const { return m_build.plant; }
    uint32_t GetBuildInfoCameraBuild() const { return m_build.build; }
    uint32_t GetBuildInfoConfigNumber() const { return m_build.config; }
    uint32_t GetBuildInfoIRCF() const { return m_build.ircf; }
    uint32_t GetBuildInfoSubstrate() const { return m_build.substrate; }
    uint32_t GetBuildInfoSensor() const { return m_build.sensor; }
    uint32_t GetBuildInfoActuator() const { return m_build.actuator; }
    uint32_t GetBuildInfoLens() const { return m_build.lens; }
    uint32_t GetBuildInfoDriver() const { return m_build.driver; }
    uint32_t GetBuildInfoTorvexSensor() const { return m_build.torvexSensor; }
    uint32_t GetBuildInfoAPS() const { return m_build.aps; }
    uint32_t GetBuildInfoFlex() const { return m_build.flex; }
    uint32_t GetBuildInfoStiffener() const { return m_build.stiffener; }
    uint32_t GetBuildInfoPPPYWW() const { return m_build.pppyww; }
    uint32_t GetBuildInfoDSSSS() const { return m_build.dssss; }
    uint32_t GetBuildInfoEEEERX() const { return m_build.eeeerx; }
    int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) const;

    // Colour ratios under illuminants A and D50; 16384 is 1.0.
    virtual int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) = 0;
    virtual int GetDualColorReCalData(sDualColorReCalData* cal) const = 0;

    // Focus DAC codes. Only the record format writes the third peak.
    virtual int GetAFLimits(uint16_t* infinity, uint16_t* macro) const = 0;
    virtual int GetAFPeakLimits(uint16_t* infinity, uint16_t* macro, uint16_t* third) const = 0;

    // Copies the lens-shading table if it fits; true when it did and its CRC matches.
    virtual bool GetLSC(std::span<uint8_t> table) const = 0;

    // From the start of the table to the end of the image; empty when there is none.
    std::span<const uint8_t> GetPhasePixelGainMap() const { return m_phasePixelGain.Bytes(); }
    std::span<const uint8_t> GetPhasePixelXtalk() const { return m_phasePixelXtalk.Bytes(); }
    virtual uint16_t GetPhasePixelXtalkAddress() const = 0;

    virtual int GetOISCalData(sOisCalData* cal) const = 0;
    // The fixed layouts have one calibration and ignore the source.
    virtual int GetAPSCalData(sApsCalData* cal, eLensApsCalibrationSource source) const = 0;
    virtual int GetDistortionCalData(sDistortionCalData* cal) const = 0;
    virtual int GetExtBaseCalData(sExtBaseCalData* cal) const = 0;

    // Fills the outputs that are given, with zeros when the module has no coefficients.
    // kCalOk when all three were given.
    virtual int GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs, uint32_t* crcValid) const;

    // Prints the bytes as a C array; without a title, only its items.
    void CStyleByteMapDump(std::span<const uint8_t> bytes, const char* title) const;

protected:
    CNVMParser(const char* name, CObject* parent, std::span<const uint8_t> image);

    // The dumps that SpecialFn offers for the classic views of the two records.
    void ShowDistortionRecord(bool wide, bool withByteMaps) const;
    void ShowDistortionByteMaps(bool wide) const;
    void ShowExtrinsicByteMap(bool wide, size_t length) const;
    void ShowClassicExtrinsics() const;
    virtual void ShowDistortionData() const = 0;
    virtual void ShowDistortionData(const sDistortionChartC3& chart, int distance) const = 0;

    CalibrationBlock m_image;
    CalibrationBlock m_phasePixelGain;
    CalibrationBlock m_phasePixelXtalk;
    sBuildInfo m_build{};
    sDistortionCalData m_distortion{};
    sExtBaseCalData m_extrinsics{};
};
