// The text dumps of the calibration parsers, for the host's debug tools.
#pragma once

#include <cstdint>
#include <span>

#include "camera/abi/sDistortionCalData.h"
#include "camera/abi/sExtBaseCalData.h"

// The value a dump request must carry for the raw bytes to be dumped as well. It is shared with the
// host tools that send the request; the one here is the project's own.
inline constexpr uint64_t kCalibrationDumpKey = 0x0CA1'D0B5'0000'2514;

// "\n<title>[<n>] = {\n", the bytes as " %02x," sixteen to a line, "};\n"; without a title the
// byte lines only.
void CStyleByteMapDump(std::span<const uint8_t> bytes, const char* title);

// The record parsers' answer to a debug call's request for help (`name` is the caller's): the
// calls they take.
void RecordParserHelp(const char* name);

// The classic view of the extrinsic record, one member a line.
void ShowExtBaseData(const sExtBaseCalData& ext);

// How the two families of parsers lay out a distortion dump.
struct sDistortionDumpStyle {
    int recordIndent;    // spaces in front of the record's lines
    bool postureAlways;  // otherwise only for tele modules
    bool lensAlways;     // otherwise only for the version that has those members
};
inline constexpr sDistortionDumpStyle kRecordFormatDump = {8, true, true};
inline constexpr sDistortionDumpStyle kFixedLayoutDump = {7, false, false};

// `chart` 0: the record's members; otherwise the chart block of that distance in mm.
void ShowDistortionData(const sDistortionCalData& cal, int chart, bool wide,
                        const sDistortionDumpStyle& style);
// The chart block of a distance, or null.
const sDistortionChartC3* DistortionChart(const sDistortionCalData& cal, int chart);
