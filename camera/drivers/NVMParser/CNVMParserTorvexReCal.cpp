/*
 * Reads a small correction record whose byte 0 holds flag bits for the half-float values that
 * follow. A missing fudge factor is reported as -1, and a missing neutral position is simply not
 * written. The neutral is handed to the calibration record's parser, which turns it into Hall
 * axes.
 */
#include "camera/drivers/NVMParser/CNVMParserTorvexReCal.h"

#include <cstdint>

#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/RecordRevisions.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"

void CNVMParserTorvexReCalBase::PrintCreation(uint8_t generation, const CalibrationBlock& record) {
    // Both generations have the one layout; the line names the generation's.
    const sRecordRevisionRow& row = kTorvexReCalRevisions[generation == 1 ? 0 : 1];
    // The revision sits in the high four bits of byte 0, above the flags.
    PrintRevisionChain(kTorvexReCalRevisions, row, "pTorvexReCal =", record,
                       static_cast<unsigned>(record.U8(0) >> 4));
}

float CNVMParserTorvexReCalBase::GetFudgeFactor() const {
    return m_record.U8(0) & kFudgeFactorPresent ? m_record.F16(2) : -1.0f;
}

int CNVMParserTorvexReCalBase::GetOISCalData(sOisCalData* cal,
                                             const CNVMParserTorvexCalBase* torvexCal) const {
    if (cal == nullptr || torvexCal == nullptr || (m_record.U8(0) & kNeutralPresent) == 0)
        return 0;
    // Fixed point with eight fraction bits: 10.0 is passed as 2560.
    torvexCal->CheckHxSignFlip(cal->neutralHallPosition,
                               TruncateTo<int32_t>(m_record.F16(4) * 256.0f),
                               TruncateTo<int32_t>(m_record.F16(6) * 256.0f), true);
    return 0;
}
