// How the cameras of one unit sit relative to each other, as the host receives it.
// Rotations are Euler angles in degrees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/sDistortionCalData.h"

// Tells which view of sExtBaseCalData is filled.
enum eExtCalVersion : uint32_t {
    kExtCalNone = 0,
    kExtCalU47 = 0x6550,          // u47
    kExtCalLayout1 = 0x9010,      // classic, transX only
    kExtCalLayout2 = 0x9020,      // classic
    kExtCalTwoPairs = 0x9030,     // h2
    kExtCalWithPosture = 0xC300,  // withPosture; comes from the host only
    kExtCalSingle = 0xC400,       // single; comes from the host only
};

enum eExtCalPair : uint8_t { kExtCalTeleWide = 0, kExtCalWideSuperWide = 1, kExtCalPairCount = 2 };

struct sExtCalClassic {
    PackedDouble transX, transY, transZ;
    PackedDouble rotX, rotY, rotZ;
    PackedDouble disChart400, disChart700, disChart1000, disChart1500, disChart2000;
    PackedDouble errEuclideanMean, errParallelMean, errPerpendicularMean;
    PackedDouble errEuclideanMax, errParallelMax, errPerpendicularMax;
    PackedDouble wideThermCoefOrder[5];
    PackedDouble teleThermCoefOrder[4];
    PackedDouble teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
    PackedDouble wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
    PackedDouble refTemp;
    PackedDouble wideAPSEFL, wideAPSOffset;
    PackedDouble teleAPSEFL, teleAPSOffset;
};

struct sExtCalU47 {
    PackedDouble transX, transY, transZ;
    PackedDouble rotX, rotY, rotZ;
    PackedDouble colRotX, colRotY, colRotZ;
    PackedDouble disChart400, disChart700, disChart1000, disChart1500, disChart2000;
    PackedDouble errEuclideanMean, errParallelMean, errPerpendicularMean;
    PackedDouble errEuclideanMax, errParallelMax, errPerpendicularMax;
    PackedDouble wideThermCoefOrder[9];
    PackedDouble teleThermCoefOrder[9];
    PackedDouble teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
    PackedDouble wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
    PackedDouble refTemp;
};

// The arrays are indexed by eExtCalPair.
struct sExtCalH2 {
    PackedDouble transX[kExtCalPairCount], transY[kExtCalPairCount], transZ[kExtCalPairCount];
    PackedDouble rotX[kExtCalPairCount], rotY[kExtCalPairCount], rotZ[kExtCalPairCount];
    uint8_t pairValid[kExtCalPairCount];
    uint8_t reserved[2];
    PackedDouble DEFLdt;
    PackedDouble tempCorrectedEFL;
    PackedDouble tempCorrectedTemp;
    PackedDouble refTemp;
    uint8_t modelNumber;  // coordinate convention of the stored pairs: always 3
};

struct sExtCalWithPosture {
    PackedDouble transX, transY, transZ;
    PackedDouble rotX, rotY, rotZ;
    uint8_t reserved[56];
    uint32_t posture;
};

struct sExtCalSingle {
    float transX, transY, transZ;
    float rotX, rotY, rotZ;
};

struct sExtBaseCalData {
    uint32_t version;  // eExtCalVersion
    union {
        uint8_t bytes[380];
        sExtCalClassic classic;
        sExtCalU47 u47;
        sExtCalH2 h2;
        sExtCalWithPosture withPosture;
        sExtCalSingle single;
    };
};
static_assert(sizeof(sExtBaseCalData) == 384);
static_assert(offsetof(sExtBaseCalData, classic.disChart400) == 52);
static_assert(offsetof(sExtBaseCalData, classic.wideThermCoefOrder) == 140);
static_assert(offsetof(sExtBaseCalData, classic.teleDEFLdt) == 212);
static_assert(offsetof(sExtBaseCalData, classic.refTemp) == 260);
static_assert(offsetof(sExtBaseCalData, classic.teleAPSOffset) == 292);
static_assert(offsetof(sExtBaseCalData, u47.disChart400) == 76);
static_assert(offsetof(sExtBaseCalData, u47.teleThermCoefOrder) == 236);
static_assert(offsetof(sExtBaseCalData, u47.refTemp) == 356);
static_assert(offsetof(sExtBaseCalData, h2.rotX) == 52);
static_assert(offsetof(sExtBaseCalData, h2.pairValid) == 100);
static_assert(offsetof(sExtBaseCalData, h2.DEFLdt) == 104);
static_assert(offsetof(sExtBaseCalData, h2.modelNumber) == 136);
static_assert(offsetof(sExtBaseCalData, withPosture.posture) == 108);
