// Corrections made to the stabiliser after its factory calibration: a new fudge factor and a new
// neutral Hall position, which take the place of the calibration record's own.
#pragma once

#include <cstddef>

#include "camera/drivers/NVMParser/CNVMParserTorvexCalBase.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"
#include "camera/records/sOisCalData.h"

class CNVMParserTorvexReCalBase {
public:
    static constexpr size_t kLength = kTorvexReCalRevisions[0].length;
    static constexpr uint8_t kFudgeFactorPresent = 1 << 2;
    static constexpr uint8_t kNeutralPresent = 1 << 1;

    explicit CNVMParserTorvexReCalBase(const CalibrationBlock& record) : m_record(record) {}

    // The line printed when the record is adopted.
    static void PrintCreation(uint8_t generation, const CalibrationBlock& record);

    // -1 when the record carries no fudge factor.
    float GetFudgeFactor() const;
    // Replaces the neutral Hall position, put into Hall axes by the calibration record's parser;
    // writes nothing without that parser or without a position in the record.
    int GetOISCalData(sOisCalData* cal, const CNVMParserTorvexCalBase* torvexCal) const;

private:
    CalibrationBlock m_record;
};
