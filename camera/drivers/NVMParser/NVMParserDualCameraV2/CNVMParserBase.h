#pragma once

#include "camera/drivers/NVMParser/CNVMParser.h"

// What a record-format calibration memory offers beyond the fixed layouts.
class CNVMParserBase : public CNVMParser {
public:
    static constexpr size_t kHermitDefectListSize = 19;

    virtual int GetLSCRevision(uint8_t* revision) const = 0;
    // True when the module overrides its colour ratios and the outputs were written.
    virtual bool GetColorCalOverride(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA,
                                     uint16_t* rgD50) const = 0;

    // Isolated defect pixels. The counts are as stored and may exceed what a list holds; a list
    // has kHermitDefectListSize bytes, or none when the module has no such record.
    virtual uint8_t GetD50HermitDefectCount() const = 0;
    virtual uint8_t GetDarkHermitDefectCount() const = 0;
    virtual std::span<const uint8_t> GetD50HermitDefecList() const = 0;
    virtual std::span<const uint8_t> GetDarkHermitDefecList() const = 0;

    // The records of a further image override or complete those of the module. They are read in
    // place whenever a getter is called, so that image too must stay mapped while the parser lives.
    virtual int ParseNVMData(std::span<const uint8_t> image) = 0;
    virtual int ParseFaccfgData(std::span<const uint8_t> image) = 0;
    virtual int ParseFdrData(std::span<const uint8_t> image) = 0;

protected:
    using CNVMParser::CNVMParser;
};
