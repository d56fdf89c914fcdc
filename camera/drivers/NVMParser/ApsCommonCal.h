// The actuator position-sensor (APS) calibration record, AFCal: its layouts by generation and
// revision, and the rules by which each revision fills the shared APS calibration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sApsCalData.h"

// The build information that chooses the controller and the record's special cases.
struct sApsModuleBuild {
    uint8_t cameraProject;
    uint8_t projectVersion;
    uint8_t cameraBuild;
    uint8_t plantCode;
    uint8_t configNumber;
    uint8_t actuator;
    int debugLevel = 0;  // the memory parser's: unknown builds are reported from kDbgLevelError on
};

// The lines a parser of this record prints when it is made: one for each class in its chain.
void PrintApsCommonCalCreation(uint8_t generation, const CalibrationBlock& record);

// True for a generation and revision that has a parser.
bool ApsCommonCalSupported(uint8_t generation, uint8_t revision);

// The bytes a record of this generation and revision must hold from its first byte; 0 without a
// parser.
size_t ApsCommonCalLength(uint8_t generation, uint8_t revision);

// Fills `cal` from the record; `image` is the whole module image, which two module builds read at
// fixed offsets. `peakLimits` (infinity face down, macro face up, infinity face up) is null when
// the module holds no peak limits; those members are then left as given. Members this revision
// does not carry keep the caller's values. kCalNotAvailable for an absent record or a revision
// without a parser, with `cal` untouched.
int GetApsCommonCal(const CalibrationBlock& record, const CalibrationBlock& image,
                    uint8_t generation, const sApsModuleBuild& build, const uint16_t* peakLimits,
                    sApsCalData* cal);
