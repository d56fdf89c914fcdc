#pragma once

// The voice-trigger configuration image that the host writes into the engine's configuration
// buffer: a 48-byte header of section offsets, then the detector's parameters (A), the front
// end's (B), the normaliser's (C), the network (D), the keyword and filler models (E) and the
// working arena (F). Every offset and size is the host's: `ParseTriggerImage` checks them all
// once, and what it returns stays inside the buffer.

#include <cstddef>
#include <cstdint>
#include <span>

#include "sensorhub/abi/status.h"

struct TriggerImageHeader {
    uint8_t magic[8];  // "CBLOBv1\n"
    uint32_t version;  // 2
    uint32_t detectorOffset;
    uint32_t frontEndOffset;
    uint32_t normaliserOffset;
    uint32_t networkOffset;
    uint32_t networkSize;
    uint32_t modelsOffset;
    uint32_t modelsSize;
    uint32_t arenaOffset;
    uint32_t arenaSize;
};
static_assert(sizeof(TriggerImageHeader) == 48 && offsetof(TriggerImageHeader, arenaSize) == 44);

constexpr uint8_t kTriggerImageMagic[8] = {'C', 'B', 'L', 'O', 'B', 'v', '1', '\n'};
constexpr uint32_t kTriggerImageVersion = 2;

// Section A.
struct DetectorParameters {
    uint32_t sampleRate;  // Hz
    uint32_t keywordModel;
    int32_t fillerModel;  // Negative: the filler score is the best network output.
    uint32_t fillerSeconds;
    uint32_t endMargin;        // frames
    uint32_t frameSkip;        // The network runs on every (frameSkip + 1)-th frame.
    uint32_t checkpointState;  // 0: none
    float primaryThreshold;
    float checkpointThreshold;
    float holdOffSeconds;
    uint8_t normaliserOn;
    uint8_t reserved[3];
};
static_assert(sizeof(DetectorParameters) == 44 && offsetof(DetectorParameters, normaliserOn) == 40);

// Section B. Times are in units of 100 ns.
struct FrontEndParameters {
    float frameShift;
    float windowLength;
    float preEmphasis;
    uint8_t subtractMean;
    uint8_t hamming;
    uint8_t logFilterbank;  // Output the log energies instead of cepstra.
    uint8_t powerSpectrum;  // 0: filter the magnitude spectrum.
    uint32_t channels;
    float lowEdge;   // Hz; negative: 0
    float highEdge;  // Hz; negative: the Nyquist frequency
    float frequencyScale;
    float minimumHalfWidth;  // Hz
    uint32_t cepstra;
    uint32_t lifter;
    uint8_t withC0;
    uint8_t c0First;
    uint8_t mustBeZero;
    uint8_t reserved0;
    float floorA;
    float floorB;
    uint8_t deltas;  // Must be 0.
    uint8_t reserved1[3];
    uint32_t deltaWindow;
    uint32_t accelerationWindow;
};
static_assert(sizeof(FrontEndParameters) == 68 && offsetof(FrontEndParameters, mustBeZero) == 46 &&
              offsetof(FrontEndParameters, deltas) == 56);

// Section C.
struct NormaliserParameters {
    uint32_t window;  // frames
    uint32_t reserved;
    float decay;  // Below 1 turns the mean correction on.
};
static_assert(sizeof(NormaliserParameters) == 12);

// Section D's header; the name, padded to 4 bytes, follows, then the layer records, then the blobs.
struct NetworkHeader {
    uint8_t magic[16];  // "# DNNLb v1.00\n\n\n"
    uint8_t reserved[12];
    uint32_t inputSize;
    uint32_t outputSize;
    uint32_t layerCount;
    uint32_t contextFrames;
    uint32_t elementsPerFrame;  // 0: the whole feature vector
    uint32_t nameLength;
};
static_assert(sizeof(NetworkHeader) == 52 && offsetof(NetworkHeader, inputSize) == 28);

constexpr char kNetworkMagic[17] = "# DNNLb v1.00\n\n\n";

struct LayerRecord {
    uint32_t type;
    uint32_t outputSize;
    uint32_t blobOffset;  // From the start of the blob area.
    uint32_t blobSize;
};
static_assert(sizeof(LayerRecord) == 16);

// Section E: a count, then per model a state count and that many states.
struct ModelState {
    uint32_t outputIndex;  // Into the network's output.
    float meanDuration;    // frames
};
static_assert(sizeof(ModelState) == 8);

// The checked image: each section as a span of the configuration buffer.
struct TriggerImage {
    DetectorParameters detector;
    FrontEndParameters frontEnd;
    bool hasNormaliser;
    NormaliserParameters normaliser;
    std::span<const uint8_t> network;
    std::span<const uint8_t> models;
    std::span<uint8_t> arena;
};

// Header problems (magic, version, section order) are told apart from a buffer too short for a
// header at all, because the engine treats an image with a bad header as one that does nothing.
enum class TriggerImageError { None, TooShort, BadHeader, BadSection };

TriggerImageError ParseTriggerImage(std::span<uint8_t> buffer, TriggerImage* image);
