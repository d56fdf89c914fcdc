// The parser of record-format calibration memories. It holds at most one record of each type,
// taken from the module's image and then from the system-configuration image, and answers the
// sensor drivers' questions from them in place: the images must outlive the parser.
//
// Every record is checked against the image it lies in before it is adopted: a record that would
// run past its image's end is treated as absent, so no getter ever reads outside an image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "camera/abi/sDistortionCalData.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/abi/uCIspFPDCCoeff.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/NVMParser/CNVMParserDistCal.h"
#include "camera/drivers/NVMParser/CNVMParserExtCal.h"
#include "camera/drivers/NVMParser/CNVMParserTorvexCal.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/drivers/NVMParser/RecordFormatMemory.h"
#include "camera/drivers/NVMParser/RecordParsers.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/records/sOisCalData.h"

// What the getters that answer a status return.
inline constexpr int kCalOk = 0;
inline constexpr int kCalNotAvailable = 1;

class CNVMParserDualCamera {
public:
    // Whether a sensor's modules carry the record format; some only on some boards. The caller
    // reports the verdict with the parser it made.
    static bool IsSupported(uint16_t sensorId, uint16_t boardId);

    static constexpr size_t kNameSize = 32;

    // Parses the module image as well. The parser's name, which heads its messages, is `name`
    // with a first "SensorNVM" and all after it made "NVM" ("CH0SensorNVMV2" gives "CH0NVM").
    // `boardId` is the environment's: output sizes and one module build's stabiliser stops
    // depend on it.
    explicit CNVMParserDualCamera(std::span<const uint8_t> moduleImage, const char* name = "NVM",
                                  uint32_t boardId = 0);
    const char* Name() const { return m_name; }

    // Files the module image under its header revision, then parses `image`.
    int ParseNVMData(std::span<const uint8_t> image);
    // The system-configuration image inside the block a boot argument names: a 36-byte header
    // whose 32-bit word at byte 32 gives the image's length, then the image. Empty when the block
    // is shorter than its header or than the length it states.
    static constexpr size_t kFaccfgHeaderLength = 36;
    static std::span<const uint8_t> FaccfgImage(std::span<const uint8_t> block);
    // A second image, whose records override or complete those of the module.
    int ParseFaccfgData(std::span<const uint8_t> image);
    int ParseFdrData(std::span<const uint8_t> image) { return ParseFaccfgData(image); }
    int ParseData(std::span<const uint8_t> image);

    // True when the module image's header could be read.
    bool ModuleImageValid() const;
    // True when a record of the type was adopted with a layout that fits its image.
    bool Holds(eCalRecord type) const { return Slot(type).row != nullptr; }

    // 0 when there is no build information.
    uint32_t GetBuildInfo(eBuildInfoField field) const;
    uint32_t GetBuildInfoCameraProject() const {
        return GetBuildInfo(eBuildInfoField::kCameraProject);
    }
    uint32_t GetBuildInfoCameraBuild() const { return GetBuildInfo(eBuildInfoField::kCameraBuild); }
    // Copies the integrator/plant code, actuator, lens, IR-cut filter, driver and camera build
    // into the sensor's module information.
    int UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) const;
    uint8_t GetMultiCameraConfig() const;
    // 0xFF when no MultiBld record is held.
    uint8_t GetCalibrationPosture() const;

    int GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) const;
    int GetAFLimits(uint16_t* first, uint16_t* second) const;
    int GetAFPeakLimits(uint16_t* first, uint16_t* second, uint16_t* third) const;
    // The actuator position-sensor calibration of `source`: the AFCal record for the automatic
    // and the bracket calibration, then what the stabiliser and distortion records add (also for
    // the single calibration) and, after an AFCal record, the ClrAFCal and Ext records' share.
    // Members that no record carries keep the caller's values. kCalNotAvailable without an AFCal
    // record, for the single calibration (no module carries one) and for an unknown source.
    int GetAPSCalData(sApsCalData* cal,
                      eLensApsCalibrationSource source = kApsCalSourceAutomatic) const;
    // The stabiliser calibration: the TvxCal record, with the fudge factor and neutral Hall
    // position of a TvxReCal record when there is one, and the focus actuator's resonance from the
    // ClrAFCal record. kCalNotAvailable, with `cal` as it was, without a usable TvxCal record.
    int GetOISCalData(sOisCalData* cal) const;
    // Copies of the distortion and extrinsic calibration as the host receives them;
    // kCalNotAvailable, with the output as it was, when no such record was adopted.
    int GetDistortionCalData(sDistortionCalData* cal) const;
    int GetExtBaseCalData(sExtBaseCalData* cal) const;
    // True when the record overrides the colour ratios and the outputs were written.
    bool GetColorCalOverride(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) const;
    int GetDualColorReCalData(sDualColorReCalData* cal) const;

    // Copies the shading table when it fits the buffer, leaving the buffer unchanged otherwise;
    // true only for a copied table whose CRC matches.
    bool GetLSC(std::span<uint8_t> buffer) const;
    // The length GetLSC copies; 0 without a shading record.
    size_t LSCTableLength() const;
    int GetLSCRevision(uint8_t* revision) const;

    // Fills every output given: without a record, with zeros. kCalOk when all three were given;
    // `crcValid` tells whether the coefficients are the module's.
    int GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs, uint32_t* crcValid) const;

    // Isolated defects. A count is as stored and may exceed the list, which holds
    // kHermitDefectListSize bytes; without a record the counts are 0 and nothing is copied.
    uint8_t GetD50HermitDefectCount() const;
    uint8_t GetDarkHermitDefectCount() const;
    bool GetD50HermitDefecList(std::span<uint8_t, kHermitDefectListSize> list) const;
    bool GetDarkHermitDefecList(std::span<uint8_t, kHermitDefectListSize> list) const;

    // Errors print from kDbgLevelError on, warnings from kDbgLevelWarning; 0 at first.
    int DbgLevelSet(int level) {
        m_debugLevel = level;
        return 0;
    }
    int DbgLevelGet() const { return m_debugLevel; }

    // Debug output. SpecialFn (a, kind, key): with a 0, kind 1 dumps the distortion calibration and
    // kind 0 the extrinsic one, with their bytes when the key is kCalibrationDumpKey.
    void Info() const;
    uint64_t SpecialFn(uint64_t a, uint64_t kind, uint64_t key, uint64_t unused) const;
    void ShowExtBaseData() const;
    void ShowDistortionData(const sDistortionCalData& cal, int chart) const;

    std::span<const uint8_t> GetPhasePixelGainMap() const { return m_phasePixelGain.Bytes(); }
    std::span<const uint8_t> GetPhasePixelXtalk() const { return m_phasePixelXtalk.Bytes(); }
    uint16_t GetPhasePixelXtalkAddress() const;

private:
    struct sSlot {
        CalibrationBlock record;  // where the adopted record lies
        uint8_t generation = 0;
        const sRecordParserRow* row = nullptr;  // null: no usable layout
    };
    enum class eRule : uint8_t { kKeepFirst, kReplace };

    const sSlot& Slot(eCalRecord type) const { return m_slots[static_cast<size_t>(type)]; }
    sSlot& Slot(eCalRecord type) { return m_slots[static_cast<size_t>(type)]; }
    void Adopt(const CRecordFormatMemory& memory, eCalRecord type, eRule rule);
    // The layout for a record, provided the whole record lies in its image.
    const sRecordParserRow* Lookup(const CRecordFormatMemory& memory, eCalRecord type) const;
    void ReportSensorCalAddress(const CRecordFormatMemory& memory) const;
    void ReportNoParser(eCalRecord type) const;
    // The message of a record's layout once it is found; the layouts that have none print nothing.
    void PrintCreation(eCalRecord type, const sRecordParserRow& row,
                       const CalibrationBlock& record) const;
    void InfoBuildInfo(const sSlot& slot) const;
    void InfoMultiBuildInfo(const sSlot& slot) const;
    void InfoFPDC(const sSlot& slot) const;
    sTorvexModuleBuild TorvexBuild() const;
    bool WideModule() const;
    sExtModuleBuild ExtBuild() const;
    sDistModuleBuild DistBuild() const;
    void AdoptExtCal(const CalibrationBlock& record, uint8_t generation,
                     const sRecordParserRow* row);
    void AdoptDistCal(const CalibrationBlock& record, uint8_t generation,
                      const sRecordParserRow* row);
    // The straight line through four chart points that gives the coil's sag.
    void ApsFromColorAFCal(sApsCalData* cal) const;
    sShadingExtent Shading() const;
    bool HermitList(size_t offset, std::span<uint8_t, kHermitDefectListSize> list) const;

    char m_name[kNameSize] = {};
    std::span<const uint8_t> m_moduleImage;
    std::span<const uint8_t> m_filed[4];  // the module image, under its header revision
    sSlot m_slots[kCalRecordCount];
    bool m_dualHeaderSeen = false;
    uint32_t m_boardId = 0;
    int m_debugLevel = 0;
    std::optional<CNVMParserTorvexCal> m_torvexCal;
    std::optional<CNVMParserExtCal> m_extCal;
    std::optional<CNVMParserDistCal> m_distCal;
    sDistortionCalData m_distortion{};
    sExtBaseCalData m_extrinsic{};
    CalibrationBlock m_phasePixelGain;
    CalibrationBlock m_phasePixelXtalk;
};
