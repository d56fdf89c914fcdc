// The fixed-layout calibration memories: a header of 16-bit block offsets and blocks whose fields
// sit at places fixed by the layout. Layout 1 locates the blocks and carries what every later
// layout shares; each later layout derives from the one before, accepts newer revisions of some
// blocks and answers from them, falling back to the earlier layout's answer when its own block is
// absent.
//
// Every block is checked against the image before it is used: a block that would run past the
// image's end is absent, so no getter ever reads outside the image. The image must outlive the
// parser and is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/sDistortionCalData.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/abi/uCIspFPDCCoeff.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "camera/drivers/NVMParser/data/build_info_layouts.h"
#include "camera/drivers/NVMParser/data/layout_blocks.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/records/sOisCalData.h"

class CNVMParserV1 {
public:
    static constexpr size_t kHeaderLength = 30;
    static constexpr size_t kDualHeaderOffset = 0x3F0;
    static constexpr size_t kShadingTableLength = 660;

    explicit CNVMParserV1(std::span<const uint8_t> image);
    virtual ~CNVMParserV1() = default;
    CNVMParserV1(const CNVMParserV1&) = delete;
    CNVMParserV1& operator=(const CNVMParserV1&) = delete;

    // False for an image without the fixed-layout marker (FE 00 or FF 00) or too short for its
    // header: every block is then absent and the getters that answer a status say so.
    bool Marked() const { return m_marked; }

    // The layout revision and the build information, read where the image's layout row
    // (data/build_info_layouts.h) puts them; 0 without build information.
    uint32_t GetRevision() const { return m_image.U8(m_layout->revisionAt); }
    uint32_t GetBuildInfoSensor() const { return m_image.U8(m_layout->sensorAt); }
    uint32_t GetBuildInfoCameraProject() const { return Field(eBuildInfoField::kCameraProject); }
    uint32_t GetBuildInfoProjectVersion() const { return Field(eBuildInfoField::kProjectVersion); }
    uint32_t GetBuildInfoIntegratorPlantCode() const {
        return Field(eBuildInfoField::kIntegratorPlantCode);
    }
    uint32_t GetBuildInfoCameraBuild() const { return Field(eBuildInfoField::kCameraBuild); }
    uint32_t GetBuildInfoConfigNumber() const { return Field(eBuildInfoField::kConfigNumber); }
    uint32_t GetBuildInfoPPPYWW() const { return Field(eBuildInfoField::kPPPYWW); }
    uint32_t GetBuildInfoDSSSS() const { return Field(eBuildInfoField::kDSSSS); }
    uint32_t GetBuildInfoEEEERX() const { return Field(eBuildInfoField::kEEEERX); }
    uint32_t GetBuildInfoIRCF() const { return Field(eBuildInfoField::kIRCF); }
    uint32_t GetBuildInfoSubstrate() const { return Field(eBuildInfoField::kSubstrate); }
    uint32_t GetBuildInfoActuator() const { return Field(eBuildInfoField::kActuator); }
    uint32_t GetBuildInfoLens() const { return Field(eBuildInfoField::kLens); }
    uint32_t GetBuildInfoDriver() const { return Field(eBuildInfoField::kDriver); }
    uint32_t GetBuildInfoTorvexSensor() const { return Field(eBuildInfoField::kTorvexSensor); }
    uint32_t GetBuildInfoAPS() const { return Field(eBuildInfoField::kAPS); }
    uint32_t GetBuildInfoFlex() const { return Field(eBuildInfoField::kFlex); }
    uint32_t GetBuildInfoStiffener() const { return Field(eBuildInfoField::kStiffener); }

    // 1 without build information.
    int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) const;

    // Outputs A B/G, D50 B/G, A R/G, D50 R/G. 1, with nothing written, without colour data.
    virtual int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50);
    virtual int GetAFLimits(uint16_t* infinity, uint16_t* macro) const;
    // 1 with zeros for a project without peak limits or without colour data.
    virtual int GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const;
    virtual int GetDualColorReCalData(sDualColorReCalData* cal) const;
    // Copies the 660-byte table when the buffer takes it; true when its CRC matches.
    bool GetLSC(std::span<uint8_t> table) const;
    std::span<const uint8_t> GetPhasePixelGainMap() const { return m_fpcGainTable.Bytes(); }
    std::span<const uint8_t> GetPhasePixelXtalk() const { return m_fpcXTalkMap.Bytes(); }
    std::span<const uint8_t> GetDefectMap() const { return m_defectMap.Bytes(); }
    uint16_t GetPhasePixelXtalkAddress() const { return m_marked ? m_image.U16(20) : 0; }
    // 1, with the record as it was, without the blocks they are derived from.
    virtual int GetOISCalData(sOisCalData* cal) const;
    virtual int GetAPSCalData(sApsCalData* cal) const;
    // The whole record, all zero when no block was parsed; 1 for an unmarked image.
    int GetDistortionCalData(sDistortionCalData* cal) const;
    // 1 without an extrinsic block that was read.
    int GetExtBaseCalData(sExtBaseCalData* cal) const;
    virtual int GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs, uint32_t* crcValid) const;

    // Errors print from kDbgLevelError on; 0 at first, so that construction reports none.
    int DbgLevelSet(int level) {
        m_debugLevel = level;
        return 0;
    }

    // Debug output. SpecialFn (a, b, c): with a 0, b 0 dumps the extrinsic and b 1 the distortion
    // calibration, with their bytes when c is kCalibrationDumpKey.
    virtual void Info() const;
    virtual void ShowExtBaseData() const;
    virtual void ShowDistortionData(const sDistortionCalData& cal, int chart) const;
    virtual uint64_t SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) const;

protected:
    bool WideModule() const { return Project() == 23 || Project() == 25 || Project() == 35; }
    // The projects whose focus limits are read with 1024 added.
    bool OffsetCodedProject() const;
    // A colour and focus block's focus limits (words 10 and 12) and peak limits (words 16 and 18),
    // with 1024 added for those projects; peak limits are known for them and for
    // project 26 only. kCalNotAvailable without the block.
    int AFLimitsFrom(const CalibrationBlock& block, uint16_t* infinity, uint16_t* macro) const;
    int AFPeakLimitsFrom(const CalibrationBlock& block, uint16_t* infinity, uint16_t* macro) const;
    // Pieces of the layouts' dumps: the class line and camera lines, the header's offsets (word 10
    // under its label), and one pointer line with the block's first byte shifted right.
    void InfoHead(const char* name, const CalibrationBlock& buildInfo) const;
    void InfoOffsets(const char* word10Label, bool teleLine) const;
    static void InfoPointer(const char* label, const CalibrationBlock& block, int shift = 0);
    static void InfoAddress(const char* label, const CalibrationBlock& block);
    // The block at the image offset stored at `headerOffset`, provided `length` bytes of it lie
    // in the image. An offset of 0 names no block: the header is not one.
    CalibrationBlock HeaderBlock(size_t headerOffset, size_t length) const;
    CalibrationBlock OffsetBlock(uint16_t offset, size_t length) const {
        return offset != 0 ? m_image.At(offset, length) : CalibrationBlock{};
    }
    CalibrationBlock ImageBlock(size_t offset, size_t length) const {
        return m_image.At(offset, length);
    }
    // The block of a kLayoutBlocks row that the layout header names, or that `dual` does; absent
    // unless its revision is one the row accepts.
    CalibrationBlock LayoutBlock(eLayoutBlock which) const;
    CalibrationBlock LayoutBlock(const CalibrationBlock& dual, eLayoutBlock which) const;
    // The build information the getters read; a later layout may answer from its own block.
    virtual const CalibrationBlock& BuildInfo() const { return m_buildInfo; }
    uint32_t Field(eBuildInfoField field) const;
    uint8_t Project() const { return static_cast<uint8_t>(GetBuildInfoCameraProject()); }
    uint8_t Build() const { return static_cast<uint8_t>(GetBuildInfoCameraBuild()); }
    uint8_t Plant() const { return static_cast<uint8_t>(GetBuildInfoIntegratorPlantCode()); }
    uint8_t Version() const { return static_cast<uint8_t>(GetBuildInfoProjectVersion()); }
    // The extrinsic block's revision; one module build has its block re-read as revision 2.
    uint8_t ExtRevision() const { return m_extAsRevision2 ? 2 : m_extCal.U8(0); }
    void StorePosture(sDistortionCalData& cal) const;

    CalibrationBlock m_image;
    // Where the revision, sensor and build-information values lie; a layout without the
    // fixed-layout header names its own row.
    const sFixedImageLayout* m_layout = &kFixedImageLayout;
    bool m_marked = false;
    CalibrationBlock m_buildInfo, m_colorAFCal, m_overrideColorAFCal, m_colorShading;
    CalibrationBlock m_defectMap, m_fpcGainTable, m_fpcXTalkMap, m_torvexCal, m_apsCal;
    CalibrationBlock m_dualCamera, m_torvexReCal, m_dualHeader, m_extCal, m_distCal, m_fpdc;
    bool m_extAsRevision2 = false;
    int m_debugLevel = 0;
    sDistortionCalData m_distortion{};
    sExtBaseCalData m_extrinsic{};

private:
    void ParseDistCalData();
    void ParseExtBaseCalData();
};
