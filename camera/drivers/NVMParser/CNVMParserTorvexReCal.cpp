#include "camera/drivers/NVMParser/CNVMParserTorvexReCal.h"

#include <cstdint>

#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "kfx/core/CLogger.h"

void CNVMParserTorvexReCalBase::PrintCreation(uint8_t generation, const CalibrationBlock& record) {
    CLogger::Print("%s pTorvexReCal = %p version = 0x%x\n",
                   generation == 1 ? "CNVMParserTorvexReCalV4" : "CNVMParserTorvexReCal_H2V4",
                   record.Address(), static_cast<unsigned>(record.U8(0) >> 4));
}

float CNVMParserTorvexReCalBase::GetFudgeFactor() const {
    return m_record.U8(0) & kFudgeFactorPresent ? m_record.F16(2) : -1.0f;
}

int CNVMParserTorvexReCalBase::GetOISCalData(sOisCalData* cal,
                                             const CNVMParserTorvexCalBase* torvexCal) const {
    if (cal == nullptr || torvexCal == nullptr || (m_record.U8(0) & kNeutralPresent) == 0)
        return 0;
    torvexCal->CheckHxSignFlip(cal->neutralHallPosition,
                               TruncateTo<int32_t>(m_record.F16(4) * 256.0f),
                               TruncateTo<int32_t>(m_record.F16(6) * 256.0f), true);
    return 0;
}
