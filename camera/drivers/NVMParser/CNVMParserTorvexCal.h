// The stabiliser (Torvex) calibration record, TvxCal: Hall sensor and drive coil angles and gains,
// the neutral Hall position, the Hall readings at the travel and contact stops, an optional
// quadratic model and, in later revisions, a model of the suspension's creep. Each revision builds
// on an earlier one; the chain is followed here by revision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/drivers/NVMParser/CNVMParserTorvexCalBase.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sOisCalData.h"

// The build information and platform that choose the controller and the record's special cases.
struct sTorvexModuleBuild {
    uint8_t cameraProject;
    uint8_t projectVersion;
    uint8_t cameraBuild;
    uint8_t actuator;
    uint32_t platformId;
    int debugLevel = 0;  // the memory parser's: its errors print from kDbgLevelError on
};

class CNVMParserTorvexCal : public CNVMParserTorvexCalBase {
public:
    // The record revision is the first byte without its top bit, the quadratic-model flag.
    static constexpr uint8_t kRevisionMask = 0x7F;
    static constexpr uint8_t kQuadraticModel = 0x80;

    // The bytes a record of this generation and revision must hold; 0 without a parser.
    static size_t Length(uint8_t generation, uint8_t revision);

    // Prints the creation lines, one for each class of the revision's chain, and finds how the
    // record's Hall axes line up with its drive axes.
    CNVMParserTorvexCal(const CalibrationBlock& record, uint8_t generation);

    uint8_t Generation() const { return m_generation; }
    uint8_t Revision() const { return m_record.U8(0) & kRevisionMask; }

    // Fills the stabiliser calibration. A fudge factor of exactly -1 takes the record's own.
    // kCalNotAvailable, with `cal` untouched, for a camera project without known gains and for a
    // fudge factor of 0 or beyond range, which every derived member is divided by.
    int GetOISCalData(sOisCalData* cal, float fudge, const sTorvexModuleBuild& build) const;
    // The stabiliser's bias register value.
    int GetAPSCalData(sApsCalData* cal) const;
    // The record's place and revision, and its creep model.
    void Info() const;

private:
    struct sProjectRules {
        float scale;          // s: the project's gain scale
        uint8_t refinements;  // n
        bool limitedRefinement;
    };
    bool ProjectRules(const sTorvexModuleBuild& build, sOisCalData& cal,
                      sProjectRules& rules) const;
    void ClearViscoElastic(sOisCalData& cal) const;
    void FirstOrderViscoElastic(sOisCalData& cal, size_t at) const;
    void SecondOrderViscoElastic(sOisCalData& cal, size_t at) const;
    void QuadraticPairsT8(sOisCalData& cal) const;
    // Offsets of the four drive-code pairs and Hall-reading pairs; the stops in Q8 um.
    void TravelStops(sOisCalData& cal, const sProjectRules& rules) const;
    void ContactStops(sOisCalData& cal, const sProjectRules& rules, size_t driveAt,
                      size_t hallAt) const;
    void NeutralPair(float (&neutral)[2]) const;
    bool Quadratic(const sOisCalData& cal) const {
        return (cal.oisFlags & kOisQuadraticModel) != 0;
    }

    uint8_t m_generation;
};
