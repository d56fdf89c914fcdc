// The extrinsic calibration record, Ext: how the cameras of a multi-camera module sit relative to
// each other, and the temperature model of the focal length. The second generation stores its
// pairs in one of three coordinate conventions; they are turned into the third, the one every
// stored pair is in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/sExtBaseCalData.h"
#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sApsCalData.h"

// The build information that the records' module rules and serial check read.
struct sExtModuleBuild {
    uint8_t cameraProject;
    uint8_t projectVersion;
    uint8_t cameraBuild;
    uint8_t lens;
    uint32_t pppyww;
    uint32_t dssss;
    uint32_t eeeerx;
    int debugLevel = 0;  // the memory parser's: its errors print from kDbgLevelError on
};

// The first generation's record and the fixed layouts' extrinsic block share one layout of 80
// bytes, which fills the classic view (version 0x9020).
inline constexpr size_t kExtrinsicBlock9020Length = 80;
void ReadExtrinsicBlock9020(const CalibrationBlock& block, sExtBaseCalData* out);

class CNVMParserExtCalBase {
public:
    struct Coordinate3D {
        double x, y, z;
    };
    static constexpr uint8_t kStoredModel = 3;

    // Turns a translation and a rotation (degrees) of coordinate model 1 or 2 into model 3. False,
    // with both left as given, for a model that is none of the three.
    static bool CoordinateConvertByModel(uint8_t model, Coordinate3D& translation,
                                         Coordinate3D& rotation, int debugLevel = 0);
    // (Rz x Ry) x Rx of the three angles (radians), with single-precision sines and cosines.
    static void Euler2Rot(const Coordinate3D& angles, double (&m)[3][3]);
};

class CNVMParserExtCal : public CNVMParserExtCalBase {
public:
    // The bytes a record of this generation and revision must hold; 0 without a parser.
    static size_t Length(uint8_t generation, uint8_t revision);

    // Prints the creation lines of the revision's chain.
    CNVMParserExtCal(const CalibrationBlock& record, uint8_t generation);

    uint8_t Revision() const { return m_record.U8(0); }
    // False only for a record that carries a module serial other than the build information's.
    bool Valid(const sExtModuleBuild& build) const;
    // The record's own coordinate model; 0 for the first generation, which has none.
    uint8_t GetModelNumber() const;
    // The record length of the revisions that are dumped whole; 0 for the others.
    uint32_t GetRecordSize() const;

    void ParseExtBaseCalData(sExtBaseCalData* ext, const sExtModuleBuild& build) const;
    // The focal length's temperature model, and for the first generation the chart distances.
    int GetAPSCalData(sApsCalData* cal, const sExtModuleBuild& build) const;

    // The help text, and with d = 1 the converted pairs and the record's bytes; `name` heads the
    // help. The first generation dumps nothing. Returns 0.
    uint64_t SpecialFn(const char* name, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                       const sExtModuleBuild& build) const;
    void Info() const;

private:
    CalibrationBlock m_record;
    uint8_t m_generation;
};
