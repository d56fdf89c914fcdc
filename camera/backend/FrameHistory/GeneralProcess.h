#pragma once

// Reprocessing requests: the host sends an image with a description of how it was captured, and
// the frame history builds the frame's metadata for it. The request and its description are host
// memory: they are read once, within their buffers, into the records below.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/general_process_commands.h"
#include "camera/abi/layout.h"

struct sMetaData;

// A general-processing request as the controller posts it to the frame history, in one buffer of
// its descriptor pool: the host's session and parameters, the request's number, the input's format
// words, then one entry an output.
struct sGeneralProcessRequestHead {
    uint16_t session;
    uint8_t reserved2[2];
    uint32_t request;    // the controller's count of requests: the frame's number
    uint32_t params[5];  // the host's; the frame's two fields are the fifth
    sCIspGeneralProcessInputWords input;
    uint8_t reserved36[12];
    uint32_t outputCount;
    uint8_t reserved52[4];
};
static_assert(sizeof(sGeneralProcessRequestHead) == 56);
ASSERT_OFFSET(sGeneralProcessRequestHead, request, 4);
ASSERT_OFFSET(sGeneralProcessRequestHead, params, 8);
ASSERT_OFFSET(sGeneralProcessRequestHead, params[4], 24);
ASSERT_OFFSET(sGeneralProcessRequestHead, input, 28);
ASSERT_OFFSET(sGeneralProcessRequestHead, input.word38, 30);
ASSERT_OFFSET(sGeneralProcessRequestHead, outputCount, 48);

// An output of the request: the host's words, whose format is the plane's kind, and the output's
// linked buffer.
struct sGeneralProcessRequestOutput {
    sCIspGeneralProcessOutputWords words;
    uint64_t buffer;
};
static_assert(sizeof(sGeneralProcessRequestOutput) == 40);
ASSERT_OFFSET(sGeneralProcessRequestOutput, buffer, 32);

struct sGeneralProcessRequestRecord {
    sGeneralProcessRequestHead head;
    sGeneralProcessRequestOutput outputs[sCIspCmdChGeneralProcess::kMaxOutputs];
};
static_assert(sizeof(sGeneralProcessRequestRecord) == 256);
ASSERT_OFFSET(sGeneralProcessRequestRecord, outputs, 56);

// The request record, as read.
struct sReprocessRequest {
    static constexpr size_t kDescriptorBytes = sizeof(sGeneralProcessRequestOutput);
    static constexpr size_t kMaxDescriptors = 6;
    uint16_t session;
    uint32_t frameWord;
    uint16_t frameFields[2];
    uint32_t frameFieldsWord;  // the two fields as one word, for the data block
    uint16_t formatCode;
    bool formatFlag;
    size_t descriptorCount;  // those that lie within the record, at most kMaxDescriptors
    uint8_t descriptors[kMaxDescriptors][kDescriptorBytes];
};

// The raw-image section of a description.
struct sReprocessRaw {
    uint32_t sensorId;
    uint32_t noise[4];
    uint16_t firstPixel;
    uint16_t blackLevel;
    uint16_t bitDepth;
    uint16_t whiteLevel;
    uint16_t gains[2];
    bool rangeExpansion;
    uint16_t copyWord;  // also the argument of the sensor's tuning table
};

// The settings section: modes 0 from the cache or defaults, 1 regenerate (not supported), 2 manual.
struct sReprocessSettings {
    uint8_t aeMode, awbMode, toneMode, ltmMode;
    uint32_t referenceFrame;
    uint16_t digitalGain;
    uint16_t awbGains[3];
    uint16_t colour[9];
};

struct sReprocessDescription {
    bool hasRaw;
    sReprocessRaw raw;
    bool hasSettings;
    sReprocessSettings settings;
};

// False when the record is too short for its fixed fields.
bool ReprocessRequestRead(std::span<const uint8_t> record, sReprocessRequest* out);
// Each section is taken only where its offset word names a place inside the block.
sReprocessDescription ReprocessDescriptionRead(std::span<const uint8_t> block);

// What the raw section gives the frame: the pedestal on a 16-bit scale, the range gain (Q8), the
// white scale, and for range expansion its slope and curve gain (Q8).
struct sRawLevels {
    uint32_t blackOffset;
    uint32_t rangeGain;
    uint32_t whiteScale;
    float slope;
    uint32_t curveGain;
};
sRawLevels RawLevelsFor(uint16_t bitDepth, uint16_t blackLevel, uint16_t whiteLevel,
                        bool rangeExpansion);

// The white-balance gains of a request from its three gains (I, J, K, 1/4096) and the two limit
// words (G, H, 1/16384): the limited red and blue, the largest over the smallest (Q12) and the
// shift that the gain words take.
struct sReprocessGains {
    uint32_t red;   // L
    uint32_t blue;  // N
    uint32_t maxGain;
    uint32_t ratio;  // P
    uint32_t shift;
};
sReprocessGains ReprocessGainsFor(const uint16_t awbGains[3], uint32_t limitG, uint32_t limitH);

// The frame's metadata from the request and its description; `channel` is the channel it goes
// out on. Unsupported modes only report, in the lines of `name` at its debug level.
void GenerateMetaData(const sReprocessRequest& request, const sReprocessDescription& description,
                      uint32_t sessionType, uint8_t channel, uint64_t now, sMetaData* meta,
                      const char* name, int dbgLevel);
