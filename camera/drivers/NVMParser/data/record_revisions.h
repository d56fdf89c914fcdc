// The revisions of the actuator position-sensor, stabiliser, distortion and extrinsic calibration
// records that have a reader, one row a revision (RecordRevisions.h): its class name, the revision
// it builds on, the bytes it must hold and those its dump shows. A revision that reads the fields
// of one already here at other places is a row here and, for the extrinsic record, a row of its
// field list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/drivers/NVMParser/RecordRevisions.h"

// AFCal: the four field layouts (ApsCommonCal.cpp's offset lists have a column each), and each
// revision's length through the last item it reads.
enum eApsLayout : uint8_t { kLayoutV, kLayoutH2A, kLayoutH2B, kLayoutH2C };

inline constexpr sRecordRevisionRow kApsCommonCalRevisions[] = {
    {1, 0x06, "CNVMParserAPSComCalV6", 0, eRevisionNote::kNone, 0x12A, 0, kLayoutV},  // value Y
    {1, 0x07, "CNVMParserAPSComCalV7", 0, eRevisionNote::kNone, 0x136, 0,
     kLayoutV},  // linear region
    {1, 0x08, "CNVMParserAPSComCalV8", 0x07, eRevisionNote::kExtendsOn, 0x13A, 0,
     kLayoutV},  // saddle
    {1, 0x09, "CNVMParserAPSComCalV9", 0x08, eRevisionNote::kOnlyNameChangeTo, 0x13A, 0, kLayoutV},
    {1, 0x10, "CNVMParserAPSComCalV16", 0x09, eRevisionNote::kExtendsOn, 0x164, 0,
     kLayoutV},  // visco-elastic model
    // Revision 1 carries nothing the readers read, and has no creation line.
    {2, 0x01, nullptr, 0, eRevisionNote::kNone, 1, 0, kLayoutH2A},
    {2, 0x02, "CNVMParserAPSComCal_H2V2", 0, eRevisionNote::kNone, 0x156, 0, kLayoutH2A},
    {2, 0x07, "CNVMParserAPSComCal_H2V7", 0x02, eRevisionNote::kExtendsOn, 0x158, 0, kLayoutH2A},
    {2, 0x03, "CNVMParserAPSComCal_H2V3", 0, eRevisionNote::kNone, 0x15E, 0, kLayoutH2B},
    {2, 0x10, "CNVMParserAPSComCal_H2V16", 0x03, eRevisionNote::kExtendsOn, 0x160, 0, kLayoutH2B},
    {2, 0x11, "CNVMParserAPSComCal_H2V17", 0x03, eRevisionNote::kExtendsOn, 0x160, 0, kLayoutH2B},
    {2, 0x12, "CNVMParserAPSComCal_H2V18", 0x03, eRevisionNote::kExtendsOn, 0x160, 0, kLayoutH2B},
    {2, 0x13, "CNVMParserAPSComCal_H2V19", 0, eRevisionNote::kNone, 0x13A, 0, kLayoutH2C},
};

// TvxCal: where the blocks that decide a revision's length start. Revision 8 and those built on
// it move the contact stops and the creep model behind two more quadratic pairs.
inline constexpr size_t kTorvexContactDrive = 0x86;
inline constexpr size_t kTorvexVisco = 0xA6;
inline constexpr size_t kTorvexViscoT8 = 0xB2;
inline constexpr size_t kTorvexViscoFirstOrderLength = 20;
inline constexpr size_t kTorvexViscoSecondOrderLength = 42;

inline constexpr sRecordRevisionRow kTorvexCalRevisions[] = {
    {1, 0x04, "CNVMParserTorvexCalV4", 0, eRevisionNote::kNone, kTorvexContactDrive, 0},
    {1, 0x05, "CNVMParserTorvexCalV5", 0x04, eRevisionNote::kExtendsOn, kTorvexVisco, 0},
    {1, 0x06, "CNVMParserTorvexCalV6", 0x05, eRevisionNote::kOnlyNameChange, kTorvexVisco, 0},
    {2, 0x05, "CNVMParserTorvexCal_H2V5", 0, eRevisionNote::kNone, kTorvexVisco, 0},
    {2, 0x06, "CNVMParserTorvexCal_H2V6", 0x05, eRevisionNote::kBasedOn, kTorvexVisco, 0},
    {2, 0x07, "CNVMParserTorvexCal_H2V7", 0x06, eRevisionNote::kExtendsOn,
     kTorvexVisco + kTorvexViscoFirstOrderLength, 0},
    {2, 0x08, "CNVMParserTorvexCal_H2V8", 0x07, eRevisionNote::kExtendsOn,
     kTorvexViscoT8 + kTorvexViscoFirstOrderLength, 0},
    {2, 0x09, "CNVMParserTorvexCal_H2V9", 0x08, eRevisionNote::kExtendsOn,
     kTorvexViscoT8 + kTorvexViscoSecondOrderLength, 0},
    {2, 0x0A, "CNVMParserTorvexCal_H2V10", 0x09, eRevisionNote::kExtendsOn,
     kTorvexViscoT8 + kTorvexViscoSecondOrderLength, 0},
    {2, 0x10, "CNVMParserTorvexCal_H2V16", 0x07, eRevisionNote::kExtendsOn,
     kTorvexVisco + kTorvexViscoSecondOrderLength, 0},
    {2, 0x11, "CNVMParserTorvexCal_H2V17", 0x09, eRevisionNote::kExtendsOn,
     kTorvexViscoT8 + kTorvexViscoSecondOrderLength, 0},
};

// TvxReCal: one layout of 8 bytes in both generations; the creation line shows the first byte's
// top four bits.
inline constexpr sRecordRevisionRow kTorvexReCalRevisions[] = {
    {1, 0x04, "CNVMParserTorvexReCalV4", 0, eRevisionNote::kNone, 8, 0},
    {2, 0x04, "CNVMParserTorvexReCal_H2V4", 0, eRevisionNote::kNone, 8, 0},
};

// DistCal: the second generation keeps its pixel size at byte 437; revision 4 and those built on
// it keep it at 275, and revision 9 and those built on it at 271, with the scale factor at 281.
inline constexpr size_t kDistPixelSize = 437;
inline constexpr size_t kDistPixelSizeRevision4 = 275;
inline constexpr size_t kDistPixelSizeRevision9 = 271;
inline constexpr size_t kDistScaleFactorRevision9 = 281;
// The first generation is the distortion block the fixed layouts share.
inline constexpr size_t kDistGeneration1Length = 442;

inline constexpr sRecordRevisionRow kDistCalRevisions[] = {
    {1, 0x05, "CNVMParserDistCalV5", 0, eRevisionNote::kNone, kDistGeneration1Length, 0},
    {2, 0x01, "CNVMParserDistCal_H2V1", 0, eRevisionNote::kNone, kDistPixelSize + 2, 439},
    {2, 0x02, "CNVMParserDistCal_H2V2", 0x01, eRevisionNote::kExtendsOn, kDistPixelSize + 2, 439},
    {2, 0x03, "CNVMParserDistCal_H2V3", 0x02, eRevisionNote::kExtendsOn, kDistPixelSize + 2, 439},
    {2, 0x04, "CNVMParserDistCal_H2V4", 0, eRevisionNote::kNone, kDistPixelSizeRevision4 + 2, 288},
    {2, 0x06, "CNVMParserDistCal_H2V6", 0, eRevisionNote::kNone, kDistPixelSize + 2, 447},
    {2, 0x09, "CNVMParserDistCal_H2V9", 0x04, eRevisionNote::kExtendsOn,
     kDistScaleFactorRevision9 + 2, 288},
    {2, 0x0A, "CNVMParserDistCal_H2V10", 0x09, eRevisionNote::kExtendsOn,
     kDistScaleFactorRevision9 + 2, 288},
};

// Ext: the first generation is the 80-byte extrinsic block the fixed layouts share. Of the second
// generation, revisions 3 and 7 are dumped whole (kExtFieldRows' dumpSize).
inline constexpr sRecordRevisionRow kExtCalRevisions[] = {
    {1, 0x02, "CNVMParserExtCalV2", 0, eRevisionNote::kNone, 80, 0},
    {2, 0x02, "CNVMParserExtCal_H2V2", 0, eRevisionNote::kNone, 77, 77},
    {2, 0x03, "CNVMParserExtCal_H2V3", 0, eRevisionNote::kNone, 62, 62},
    {2, 0x04, "CNVMParserExtCal_H2V4", 0, eRevisionNote::kNone, 50, 50},
    {2, 0x05, "CNVMParserExtCal_H2V5", 0, eRevisionNote::kNone, 44, 72},
    {2, 0x06, "CNVMParserExtCal_H2V6", 0x05, eRevisionNote::kNone, 44, 72},
    {2, 0x07, "CNVMParserExtCal_H2V7", 0x03, eRevisionNote::kSameWithSerial, 73, 73},
};

// Where a second-generation extrinsic revision keeps its fields.
inline constexpr size_t kExtNoPair = 0;
struct sExtFieldRow {
    uint8_t revision;
    size_t teleWide, wideSuperWide;  // pairs; kExtNoPair when absent
    size_t deflDt, tempCorrectedEfl, tempCorrectedTemp, refTemp;
    uint32_t dumpSize;  // the record size of a revision that is dumped whole; 0 for the others
    bool serial;        // the module serial follows, and must be the build information's
};

inline constexpr sExtFieldRow kExtFieldRows[] = {
    {2, kExtNoPair, 30, 51, 54, 58, 75, 0, false}, {3, 12, 30, 51, 54, 58, 60, 62, false},
    {4, 12, kExtNoPair, 33, 36, 40, 48, 0, false}, {5, 12, kExtNoPair, 33, 36, 40, 42, 0, false},
    {6, 12, kExtNoPair, 33, 36, 40, 42, 0, false}, {7, 12, 30, 51, 54, 58, 60, 73, true},
};
inline constexpr size_t kExtSerialPPPYWW = 62;
inline constexpr size_t kExtSerialDSSSS = 66;
inline constexpr size_t kExtSerialEEEERX = 69;
