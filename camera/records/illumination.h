#pragma once

// What capture, exposure and white balance need to know of the flash and the projector.

#include <cstdint>

#include "camera/abi/layout.h"

// The light that a frame was taken with.
enum class eStrobeType : uint32_t {
    None = 0,
    Flash = 1,
    Torch = 2,
    ProjectorFlood = 3,
    ProjectorSparse = 4,
    ProjectorDense = 5,
    ProjectorProbe = 6,
    ProjectorSecondProbe = 7,
    NoRequest = 8,
    TimeOfFlight = 12,
};

// The host's code for the flash module's LEDs. Values without a name pass through unchanged.
enum class eFlashLEDType : uint32_t {
    Unknown = 0,
    Default = 1,
    DualLED = 6,
    TimeOfFlightEmitter = 12
};

// The step of a flash capture that a frame belongs to.
enum class eFlashPhase : uint32_t {
    Unset = 0,
    Off = 1,
    Preflash1 = 2,
    AfterPreflash1 = 3,
    Preflash2 = 4,
    AfterPreflash2 = 5,
    MainFlash = 6,
};

// The chromaticities of a flash module's two LEDs.
struct sPerModuleLEDCalibData {
    uint8_t version;
    bool valid;
    float led1RedOverGreen;
    float led1BlueOverGreen;
    float led2RedOverGreen;
    float led2BlueOverGreen;
};
static_assert(sizeof(sPerModuleLEDCalibData) == 20);
ASSERT_OFFSET(sPerModuleLEDCalibData, led1RedOverGreen, 4);

// One output of the projector driver.
struct sProjectorGroup {
    uint32_t current;  // mA
    uint32_t delay;    // us
    uint32_t width;    // us
};
static_assert(sizeof(sProjectorGroup) == 12);

// The projector's drive for one frame.
struct ProjectorMode {
    uint32_t reserved;
    uint32_t flags;
    uint32_t pulseWidth;       // us with kPulseWidthValid, else a slot of the mode sequence.
    sProjectorGroup group[5];  // Outputs 1 and 0 (flood), 2 (dot pattern), 3 and 4.

    static constexpr uint32_t kPulseWidthValid = 1u << 28;
};
// Bit 0 of a mode's flags: the frame taken with it is not sent on.
inline constexpr uint32_t kProjectorModeWithhold = 1u << 0;
static_assert(sizeof(ProjectorMode) == 72);
ASSERT_OFFSET(ProjectorMode, flags, 4);
ASSERT_OFFSET(ProjectorMode, pulseWidth, 8);
ASSERT_OFFSET(ProjectorMode, group, 12);

// A frame's place in the flash sequence. The capture filter's flash state machine writes it.
struct sFlashMetaData {
    uint32_t mainToPreflashRatio;  // Luminance ratio, Q8.
    uint16_t preflashGain;         // Q8
    uint16_t frameCount;           // Frames lit so far. Also `hostTag16`.
    // Lit by the main flash. Also `flash`, `toneResetFrame`, `strobeActive`.
    uint8_t flashFrame;
    uint32_t frameValues[2];  // From sAEFlashExposure.
    uint8_t reserved152[4];
    eFlashPhase aePhase;  // Also `aeState`, `captureKind`.
    eFlashPhase awbPhase;
    eFlashPhase afPhase;     // Off also lets a pending lens-shading table through.
    uint8_t sequenceActive;  // Also `captureHold`.
    uint8_t flashType;       // From the host's request.
    float fill;              // Share of the full LED current.
    float warmShare;         // Share of the second LED in it.
    eFlashLEDType ledType;
    sPerModuleLEDCalibData ledCalibration;
    // The request's value on lit frames, else 0. Also `flashLevel`, `flashAwbMode[0]`.
    uint32_t flashValue;
    // 1: a lit frame takes the last white balance. Also `flashAwbMode[1]`.
    uint32_t reuseAwb;
    uint32_t flashGain;     // Q8; restored from the tone-mapping section in replay.
    uint32_t minimumGapUs;  // Added to the shortest gap of a slow-sync flash.
    uint8_t reserved220[8];
};
static_assert(sizeof(sFlashMetaData) == 96);
ASSERT_OFFSET(sFlashMetaData, preflashGain, 136 - 132);
ASSERT_OFFSET(sFlashMetaData, frameCount, 138 - 132);
ASSERT_OFFSET(sFlashMetaData, flashFrame, 140 - 132);
ASSERT_OFFSET(sFlashMetaData, frameValues, 144 - 132);
ASSERT_OFFSET(sFlashMetaData, aePhase, 156 - 132);
ASSERT_OFFSET(sFlashMetaData, awbPhase, 160 - 132);
ASSERT_OFFSET(sFlashMetaData, afPhase, 164 - 132);
ASSERT_OFFSET(sFlashMetaData, sequenceActive, 168 - 132);
ASSERT_OFFSET(sFlashMetaData, flashType, 169 - 132);
ASSERT_OFFSET(sFlashMetaData, fill, 172 - 132);
ASSERT_OFFSET(sFlashMetaData, warmShare, 176 - 132);
ASSERT_OFFSET(sFlashMetaData, ledType, 180 - 132);
ASSERT_OFFSET(sFlashMetaData, ledCalibration, 184 - 132);
ASSERT_OFFSET(sFlashMetaData, flashValue, 204 - 132);
ASSERT_OFFSET(sFlashMetaData, flashGain, 212 - 132);
