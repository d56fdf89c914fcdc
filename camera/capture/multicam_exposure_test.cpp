/*
 * Checks that slave lists stay within the result's arrays and that applying a slave's values
 * changes the exposure fields and nothing else. Each test gives the master and the slave different
 * values, so a field that was missed, or one overwritten by mistake, shows up.
 */
#include "camera/capture/multicam_exposure.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(SlaveExposure, ListsNoMoreEntriesThanTheResultHolds) {
    auto result = std::make_unique<sAEMetaDataExt>();
    result->slaveCount = 1;
    EXPECT_EQ(SlaveExposureList(*result).size(), 1u);
    result->slaveCount = 0xFFFFFFFF;  // A producer's bad count reads no further than the array.
    EXPECT_EQ(SlaveExposureList(*result).size(), kAEMaxSlaves);
    // The same address proves that the list is a view into the result and not a copy.
    EXPECT_EQ(SlaveExposureList(*result).data(), result->slaves);
}

TEST(SlaveExposure, TheSlaveGetsItsOwnExposureAndTheMastersRest) {
    auto result = std::make_unique<sAEMetaDataExt>();
    result->updateFlags = 0x8001;
    result->bracketingMode = static_cast<eAEBracketingMode>(3);
    // Starts at 1 so that the clearing shows; the slave entry has no such field to copy from.
    result->splitPDActive = 1;
    result->exposure = 1000;
    // The values differ from field to field, so a copy from the wrong member fails.
    const sAESlaveExposure slave{.channel = 1,
                                 .vFrameSize = 2250,
                                 .exposure = 2000,
                                 .analogGain = 512,
                                 .digitalGain = 300,
                                 .ispGain = 260,
                                 .sifrExposure = 40,
                                 .sifrAnalogGain = 700,
                                 .sifrDigitalGain = 257,
                                 .sifrBlend = 0.25f,
                                 .sifrReadoutOffset = 12,
                                 .sifrEnabled = 2,
                                 .sifrTurningOff = 1,
                                 .eit = 123456789012};
    SlaveExposureApply(*result, slave);
    EXPECT_EQ(result->vFrameSize, 2250u);
    EXPECT_EQ(result->exposure, 2000u);
    EXPECT_EQ(result->analogGain, 512);
    EXPECT_EQ(result->digitalGain, 300);
    EXPECT_EQ(result->ispGain, 260u);
    EXPECT_EQ(result->sifrExposure, 40u);
    EXPECT_EQ(result->sifrAnalogGain, 700);
    EXPECT_EQ(result->sifrDigitalGain, 257);
    EXPECT_EQ(result->sifrBlend, 0.25f);
    EXPECT_EQ(result->sifrReadoutOffset, 12u);
    EXPECT_EQ(result->sifrEnabled, 2u);
    EXPECT_EQ(result->sifrTurningOff, 1);
    // Too large for 32 bits, so a narrowing copy would be noticed.
    EXPECT_EQ(result->eit, 123456789012u);
    EXPECT_EQ(result->splitPDActive, 0);
    EXPECT_EQ(result->updateFlags, 0x8001);  // The request stays the master's.
    EXPECT_EQ(static_cast<int>(result->bracketingMode), 3);
}

TEST(SlaveExposure, ASlavesBracketListTakesThePlaceOfTheMastersBracketsItHas) {
    auto result = std::make_unique<sAEMetaDataExt>();
    // Fewer than the list holds, so that entries beyond the count can be seen to stay.
    result->bracketCount = 2;
    for (auto& entry : result->table.single.brackets) {
        entry.exposure = 1000;
        // The slave's entries carry no bracketIndex, so 9 has to survive the copy.
        entry.bracketIndex = 9;
    }
    // Fills list 1 and not list 0, so that an ignored index would show. Entry i has exposure 2000
    // + i and gain 300 + i.
    for (size_t i = 0; i < kAEMaxBrackets; i++)
        result->slaveBrackets[1][i] = {.channel = 4,
                                       .exposure = static_cast<uint32_t>(2000 + i),
                                       .analogGain = static_cast<uint16_t>(300 + i)};
    const auto list = SlaveBracketList(*result, 1);
    EXPECT_EQ(list[0].channel, 4u);
    // The source lies inside the record being written, which works because the brackets and the
    // slave lists are separate arrays.
    SlaveBracketApply(*result, list);
    EXPECT_EQ(result->table.single.brackets[0].exposure, 2000u);
    EXPECT_EQ(result->table.single.brackets[1].analogGain, 301);
    EXPECT_EQ(result->table.single.brackets[1].bracketIndex, 9) << "the bracket's place stays";
    EXPECT_EQ(result->table.single.brackets[2].exposure, 1000u) << "beyond the bracket's count";
}

}  // namespace
