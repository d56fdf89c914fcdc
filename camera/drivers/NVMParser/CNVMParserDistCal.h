// The lens distortion calibration record, DistCal: focal length, image radius, optical and
// distortion centres, the distortion polynomials and their inverses, and what the focus charts
// measured. The first generation fills the classic view of the distortion calibration, the
// second generation the h2 view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/sDistortionCalData.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sApsCalData.h"

// The build information and board that choose output sizes, default pixel sizes and the optical
// offset's fallback.
struct sDistModuleBuild {
    uint8_t cameraProject;
    uint8_t cameraBuild;
    uint32_t boardId;
    int debugLevel = 0;  // the memory parser's: its errors print from kDbgLevelError on
};

// The distortion block that the first-generation record and the later fixed layouts share: 442
// bytes that fill the classic view, its four record charts going to chart blocks 0, 1, 2 and 4.
// Without the lens temperature members and the pixel size (the last 41 bytes) it is the older
// version 0xC304.
inline constexpr size_t kDistortionBlockC305Length = 442;
inline constexpr size_t kDistortionBlockC304Length = 401;
void ReadDistortionBlockC305(const CalibrationBlock& block, sDistortionCalData* out,
                             bool lensTemperature = true);
// Chart c (0 to 3) of that block.
void ReadDistortionChartC305(const CalibrationBlock& block, size_t chart, sDistortionChartC3* out);

class CNVMParserDistCal {
public:
    // The bytes a record of this generation and revision must hold; 0 without a parser.
    static size_t Length(uint8_t generation, uint8_t revision);

    // Prints the creation lines of the revision's chain.
    CNVMParserDistCal(const CalibrationBlock& record, uint8_t generation);

    uint8_t Revision() const { return m_record.U8(0); }
    // The extrinsic record's coordinate model: model 1 runs the optical centre the other way.
    void ModelNumberSet(uint8_t model) { m_modelNumber = model; }

    void ParseDistCalData(sDistortionCalData* out, const sDistModuleBuild& build) const;
    // Focal length, the dynamic distortion model, the charts' focus estimates and the optical
    // offset. `cal` already holds the actuator record's module, which one revision's rules read.
    int GetAPSCalData(sApsCalData* cal, const sDistModuleBuild& build) const;

    // The help text, and with d = 1 the parsed calibration and the record's bytes; `name` heads
    // the help. The first generation dumps nothing. Returns 0.
    uint64_t SpecialFn(const char* name, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                       const sDistModuleBuild& build) const;
    void Info() const;

private:
    void ParseGeneration2(sDistortionCalData* out, const sDistModuleBuild& build) const;

    CalibrationBlock m_record;
    uint8_t m_generation;
    uint8_t m_modelNumber = 0;
};
