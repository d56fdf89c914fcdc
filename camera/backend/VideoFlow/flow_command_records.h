#pragma once

// The payloads of the flows' commands, one record a command, as they follow the channel word in a
// command's parameters. The flows' own posters fill them and their tasks read them; the packed
// ones keep the places that the generation's handlers and the flows' doubles read.

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"

// The channel word before every payload.
inline constexpr size_t kFlowCmdChannelWord = sizeof(uint64_t);

struct sFlowCmdWords {  // property write (id, value), frame companion (word, group), frame tag
    uint32_t first;
    uint32_t second;
};

struct sFlowCmdJobDone {
    uint32_t jobId;
    uint32_t failed;  // may be left out
};

struct sFlowCmdFlags {  // tile GDC (enable, two strips); one flag for the others
    uint8_t first;
    uint8_t second;
};

struct sFlowCmdWord {
    uint32_t value;
};

struct sFlowCmdHalf {  // the vision output's down-scale factor
    uint16_t value;
};

// The set-up record goes by address: it is larger than a command's parameters.
struct sFlowCmdSetup {
    const sFlowBaseSetupInfo* info;
};

#pragma pack(push, 1)
struct sFlowCmdOutStreamSelect {
    uint32_t selector;
    uint32_t pass;
    uint8_t enable;
    uint8_t toSink;  // may be left out: to the sink
};
static_assert(sizeof(sFlowCmdOutStreamSelect) == 10);

struct sFlowCmdStatsBuffer {
    uint32_t selector;
    fennel_dma::sFlowBaseStatsBufferInfo info;
};
static_assert(offsetof(sFlowCmdStatsBuffer, info) == 4);

struct sFlowCmdOutStream {
    uint32_t selector;
    sFlowBaseOutStrmConfig streams[CFlowBase::kMaxStreamsPerCommand];
    uint32_t count;
};
static_assert(offsetof(sFlowCmdOutStream, streams) == 4);

struct sFlowCmdMultiPassMultiStep {
    uint32_t mpMode;
    uint8_t passes;
    uint32_t msMode;
    uint8_t steps;
};
static_assert(sizeof(sFlowCmdMultiPassMultiStep) == 10 &&
              offsetof(sFlowCmdMultiPassMultiStep, msMode) == 5);

struct sFlowCmdEnableDma {
    uint32_t group;
    uint32_t id;
    uint8_t enable;
};
static_assert(sizeof(sFlowCmdEnableDma) == 9);

struct sFlowCmdStartCtf {
    int32_t format;
    int32_t packType;
    uint16_t width;
    uint16_t height;
    uint8_t enableA;
    uint8_t enableB;
};
static_assert(sizeof(sFlowCmdStartCtf) == 14);
#pragma pack(pop)
