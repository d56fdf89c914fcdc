#pragma once

// What a host metadata block of an older format lacks, by format: the fields that later formats
// added, each given a default or the value of the field it used to be read from. A block of format
// v gets every step whose `lastFormat` is v or newer, in the order below. The upgrade's arithmetic
// (the black-level gain, the tone-table stride, the crop correction of old releases) stays in
// host_meta_convert.cpp.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"

namespace host_meta {

// A field as an upgrade step writes or reads it: its section, its byte in the section and the
// width the step gives it.
struct sFormatField {
    uint8_t section;
    uint16_t byte;
    uint8_t bytes;  // 1, 2 or 4; 0 for none
};

void FormatFieldOutsideItsRecord();  // never defined: a compile-time error where it is reached

template <typename Record, typename As>
consteval sFormatField FormatField(size_t byte) {
    static_assert(sizeof(As) == 1 || sizeof(As) == 2 || sizeof(As) == 4);
    if (byte + sizeof(As) > sizeof(Record))
        FormatFieldOutsideItsRecord();
    return {static_cast<uint8_t>(Record::kField), static_cast<uint16_t>(byte), sizeof(As)};
}

// A macro because offsetof needs the field's name.
#define FORMAT_FIELD(Record, field, As) \
    ::host_meta::FormatField<Record, As>(offsetof(Record, field))

// One field of a step: `to` gets the constant `value`, or the value of `from` where it has one.
struct sFormatWrite {
    sFormatField to;
    sFormatField from;
    uint32_t value;
};

constexpr sFormatWrite Default(sFormatField to, uint32_t value) {
    return {to, {}, value};
}
constexpr sFormatWrite Move(sFormatField to, sFormatField from) {
    return {to, from, 0};
}

struct sFormatStep {
    uint16_t lastFormat;  // the newest format that lacks these fields
    std::span<const sFormatWrite> writes;
};

namespace format_data {

using Input = sCIspMetaDataSharedInput;
using Output = sCIspMetaDataSharedOutput;
using AE = sCIspMetaDataSharedAE;
using RawProc = sCIspMetaDataSharedRawProc;
using NoiseFilter = sCIspMetaDataSharedNoiseFilter;

// The raw noise filter's gains, once read from the white balance's.
inline constexpr sFormatWrite kRnfGains[] = {
    Move(FORMAT_FIELD(RawProc, rnfGains.r, uint16_t), FORMAT_FIELD(RawProc, gains.r, uint16_t)),
    Move(FORMAT_FIELD(RawProc, rnfGains.g, uint16_t), FORMAT_FIELD(RawProc, gains.g, uint16_t)),
    Move(FORMAT_FIELD(RawProc, rnfGains.b, uint16_t), FORMAT_FIELD(RawProc, gains.b, uint16_t)),
};
inline constexpr sFormatWrite kRnfEvMinusRatio[] = {
    Default(FORMAT_FIELD(RawProc, rnfEvMinusRatio, uint32_t), 256),
};
inline constexpr sFormatWrite kRnfSecondWord[] = {
    Default(FORMAT_FIELD(RawProc, rnfSecondWord, uint32_t), 0),
};
// A 14-bit raw frame.
inline constexpr sFormatWrite kRawFormatCode[] = {
    Default(FORMAT_FIELD(Input, rawFormatCode, uint16_t), 5),
};
// At unity exposure ratio, in the formats that carried none.
inline constexpr sFormatWrite kEvMinusRatio[] = {
    Default(FORMAT_FIELD(AE, evMinusRatio, uint32_t), 256),
};
// The front end took the whole frame: its crop and output are the capture size.
inline constexpr sFormatWrite kFrontEndWindow[] = {
    Default(FORMAT_FIELD(Input, frontEndCrop, uint32_t), 0),
    Move(FORMAT_FIELD(Input, frontEndCrop.width, uint16_t),
         FORMAT_FIELD(Input, captureSize.width, uint16_t)),
    Move(FORMAT_FIELD(Input, frontEndOutputSize.width, uint16_t),
         FORMAT_FIELD(Input, captureSize.width, uint16_t)),
    Move(FORMAT_FIELD(Input, frontEndCrop.height, uint16_t),
         FORMAT_FIELD(Input, captureSize.height, uint16_t)),
    Move(FORMAT_FIELD(Input, frontEndOutputSize.height, uint16_t),
         FORMAT_FIELD(Input, captureSize.height, uint16_t)),
};
inline constexpr sFormatWrite kRnfHdrRatio[] = {
    Default(FORMAT_FIELD(RawProc, rnfHdrRatio, uint32_t), 256),
};
inline constexpr sFormatWrite kRnfSensorGains[] = {
    Move(FORMAT_FIELD(RawProc, rnfAnalogGain, uint16_t), FORMAT_FIELD(AE, analogGain, uint16_t)),
    Move(FORMAT_FIELD(RawProc, rnfSensorDigitalGain, uint16_t),
         FORMAT_FIELD(AE, sensorDigitalGain, uint16_t)),
};
inline constexpr sFormatWrite kNoiseFilterHdrRatio[] = {
    Default(FORMAT_FIELD(NoiseFilter, hdrRatio, uint16_t), 256),
};
inline constexpr sFormatWrite kBlcOffsetAdjust[] = {
    Default(FORMAT_FIELD(RawProc, blcOffsetAdjust, uint16_t), 0),
};
// The output's crop was the whole output.
inline constexpr sFormatWrite kOutputCrop[] = {
    Default(FORMAT_FIELD(Output, crop.x, uint16_t), 0),
    Default(FORMAT_FIELD(Output, crop.y, uint16_t), 0),
    Move(FORMAT_FIELD(Output, crop.width, uint16_t), FORMAT_FIELD(Output, size.width, uint16_t)),
    Move(FORMAT_FIELD(Output, crop.height, uint16_t), FORMAT_FIELD(Output, size.height, uint16_t)),
};
// Both chroma planes sampled at offset 1.
inline constexpr sFormatWrite kChromaSampleOffset[] = {
    Default(FORMAT_FIELD(Output, chromaSampleOffset, uint16_t), 257),
};
inline constexpr sFormatWrite kNoiseFilterBrightness[] = {
    Move(FORMAT_FIELD(NoiseFilter, sceneBrightness, uint32_t),
         FORMAT_FIELD(AE, sceneBrightness, uint32_t)),
    Move(FORMAT_FIELD(NoiseFilter, targetBrightness, uint32_t),
         FORMAT_FIELD(AE, targetBrightness, uint32_t)),
};
// Older formats' averaged black levels are not comparable with this firmware's.
inline constexpr sFormatWrite kBlackAveraged[] = {
    Default(FORMAT_FIELD(RawProc, blackAveraged[0], uint32_t), 0),
    Default(FORMAT_FIELD(RawProc, blackAveraged[1], uint32_t), 0),
    Default(FORMAT_FIELD(RawProc, blackAveraged[2], uint32_t), 0),
    Default(FORMAT_FIELD(RawProc, blackAveraged[3], uint32_t), 0),
};

}  // namespace format_data

// Oldest first: a block runs from the first step that its format lacks to the last.
inline constexpr sFormatStep kFormatSteps[] = {
    {23, format_data::kRnfGains},
    {29, format_data::kEvMinusRatio},
    {29, format_data::kRnfEvMinusRatio},
    {30, format_data::kRnfSecondWord},
    {256, format_data::kRawFormatCode},
    {258, format_data::kFrontEndWindow},
    {259, format_data::kRnfHdrRatio},
    {263, format_data::kRnfSensorGains},
    {282, format_data::kNoiseFilterHdrRatio},
    {290, format_data::kBlcOffsetAdjust},
    {294, format_data::kOutputCrop},
    {513, format_data::kChromaSampleOffset},
    {773, format_data::kNoiseFilterBrightness},
    {2076, format_data::kBlackAveraged},
};

// Where the replay reads a block by its format: the compand type is in the block from 2330 on,
// and from 2332 on the exposure's and the second exposure's digital gains are the ratio of the
// total gain to the ISP's gain, in place of the single gain word.
inline constexpr uint16_t kCompandFormat = 2330;
inline constexpr uint16_t kRatioGainFormat = 2332;

}  // namespace host_meta
