// The step rule of a position-coded focus actuator's moves (no loop in firmware): how far the next
// step goes and how long it waits, with the soft landing of voice-coil lenses that cuts a short
// move into quarter steps. Both the lens control driver and the earlier family's capture filter,
// which moves its lens itself, plan their moves with it. Positions are in 16.16 fixed point.
#pragma once

#include <cstdint>

struct CAutoFocusSoftwareSlewRateConfigGet;
class CAutoFocusDevice;

// One direction's soft-landing settings, as the host reads and writes them. Only the settling
// time, the step delay, the multistep enable and the maximum step plan a move; the other fields
// are the actuator's and are kept as it gave them.
struct sLCAfMoveSettings {
    uint16_t vcmSoftLandingStepSize;
    uint16_t vcmSoftLandingLimit;
    uint32_t vcmSoftLandingDelay;      // us, the settling time
    uint32_t vcmSoftLandingStepDelay;  // us
    uint32_t buffer;
    uint16_t slrSoftLandingStepSize;
    uint16_t slrSoftLandingLimit;
    uint32_t slrSoftLandingStepDelay;  // us
    uint8_t stepControl;               // multistep enable
    uint8_t maxStep;                   // positions
    uint8_t rate;
};

namespace focus_steps {

// Towards lower positions (infinity) and towards higher ones (macro).
inline constexpr sLCAfMoveSettings kDownDefaults{6, 0, 25000, 3000, 0, 1, 80, 2000, 0, 3, 1};
inline constexpr sLCAfMoveSettings kUpDefaults{6, 200, 5000, 1000, 0, 1, 200, 1000, 0, 3, 1};

// The delay of a step when the lens already stands at the target.
inline constexpr uint32_t kAtTargetDelayUs = 16667;

// The actuator's own settings into both blocks: its settling time, then its slew-rate settings
// for each direction.
void SettingsFromActuator(CAutoFocusDevice& actuator, sLCAfMoveSettings& down,
                          sLCAfMoveSettings& up);

struct sStepInput {
    int64_t current;    // 16.16: the actuator's position and the fraction reached
    int64_t target;     // 16.16
    int startDistance;  // |start - target| of the move, positions
    // The last focus result asked for a fast move: one step of the larger delay.
    bool fast;
    // Everything but the two enable flags and the distance allows a soft landing (ringing
    // control on the actuator, its run mode, the channel's switch).
    bool softLandingAllowed;
    const sLCAfMoveSettings& down;
    const sLCAfMoveSettings& up;
};

struct sStep {
    uint32_t position;  // integer part of the next position
    uint16_t fraction;  // 1/65536 position; 0 on the final step
    uint32_t delayUs;
    float size;  // positions, as planned
    bool softLanding;
    // The step reaches the target.
    bool final;
};

// A move of more than two positions takes the direction's maximum step and step delay, a shorter
// one quarter steps of 0.95 x 0.25 of the down step delay; at the target the step is 255 after
// 16667 us. Only a soft landing stops short of the target, never past it.
sStep NextStep(const sStepInput& in);

}  // namespace focus_steps
