#pragma once

// The IMX303 module's calibration memory in its packed fixed-point forms: the field conversions,
// the table-driven decoder of field maps, and the stabiliser's record computed from it. Multi-byte
// fields are big-endian.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/records/sOisCalData.h"

// One field of a map: where it lies, how wide it is, where its value goes and how it converts.
struct sNvmDataMap {
    uint32_t source;       // byte offset in the calibration memory
    uint32_t width;        // bytes: 1, 2, 4, 6 or 8
    uint32_t destination;  // byte offset of the value in the output record
    uint32_t conversion;   // 0 to 5; see ParseDataByMap
    uint32_t integerBits;
    uint32_t fractionBits;
    uint32_t exponent;  // conversions 2 and 4 divide by 2^exponent
    float scale;
    float offset;
};
static_assert(sizeof(sNvmDataMap) == 36);

namespace imx303_nvm {

// The low `high` bits of `first` followed by the top `low` bits of the 16-bit `second`, as one
// two's-complement number sign-extended to 32 bits.
int32_t ConvertWord(uint32_t first, uint32_t high, uint32_t second, uint32_t low);
// Signed fixed point: `integerBits` of two's-complement integer above `fractionBits` of fraction,
// over 2^exponent.
double ConvertQS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, uint32_t exponent);
// Sign and magnitude: a sign bit above the integer field (set: positive), and a fraction that
// counts from one below zero.
double ConvertAS(uint64_t raw, uint32_t integerBits, uint32_t fractionBits, float scale,
                 float offset);

// Decodes `map` in order into `record` (`recordSize` bytes). A field that does not lie whole in
// the memory or whose value would not lie whole in the record is skipped; an unsupported width
// keeps the previous field's raw value, and is logged from debug level 10.
void ParseDataByMap(std::span<const uint8_t> memory, uint8_t* record, size_t recordSize,
                    std::span<const sNvmDataMap> map, int debugLevel = 0);

// The stabiliser's record from the memory, with the record's fudge factor.
void OisLoad(std::span<const uint8_t> memory, sOisCalData& record);

}  // namespace imx303_nvm

struct sDistortionCalData;

namespace imx303_nvm {

// The lens-distortion calibration's two layouts: the C3 layout decodes into doubles, the C4
// layout into floats. Project 13 and 14 modules differ in the focal length's offset and in the
// four torvex words that only project 13 carries.
enum class DistortionLayout { kNone, kC3, kC4 };

// The layout of a module's distortion calibration from its camera build and project version.
DistortionLayout DistortionLayoutOf(uint8_t build, uint8_t version);
// The memory length that `layout` reads up to.
size_t DistortionExtent(DistortionLayout layout);
// Decodes the global block and the five chart blocks of `layout` for `project` into `record`;
// projects other than 13 and 14 decode nothing. Returns the number of fields decoded.
size_t DistortionLoad(std::span<const uint8_t> memory, DistortionLayout layout, int project,
                      sDistortionCalData& record);
// The name of field `index` of the global block or of a chart block, as the printouts give it.
void DistortionFieldName(DistortionLayout layout, bool chart, size_t index, char* name,
                         size_t capacity);
inline constexpr size_t kDistortionGlobalC3 = 68;
inline constexpr size_t kDistortionGlobalC4 = 40;
inline constexpr size_t kDistortionChartC3 = 26;
inline constexpr size_t kDistortionChartC4 = 51;

}  // namespace imx303_nvm

struct sApsCalData;

namespace imx303_nvm {

// Bytes of calibration memory that the focus actuator's record is read from.
inline constexpr size_t kApsExtent = 2356;

// Fills the focus actuator's record from the memory. A field that does not lie whole in the memory
// keeps its previous value.
void ApsLoad(std::span<const uint8_t> memory, sApsCalData& record);

}  // namespace imx303_nvm
