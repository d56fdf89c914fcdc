#pragma once

// The defaults that a channel's exposure, white balance, focus, lens shading and tone curve take
// at the channel's set-up, before it streams, and the pipeline decimation's duty-cycle entries.
// Each call goes to the channel's filter where the channel has one.

#include <cstddef>
#include <cstdint>

#include "camera/controller/duty_cycle_config.h"

class CIspController;
class CPipelineDecimationService;

int DefaultSetupAE(CIspController& c, size_t channel);
int DefaultSetupAWB(CIspController& c, size_t channel);
int DefaultSetupAF(CIspController& c, size_t channel);
int DefaultSetupLSC(CIspController& c, size_t channel);
int DefaultSetupToneCurve(CIspController& c, size_t channel);
// All of them, in that order; the first failure's status.
int DefaultSetup3A(CIspController& c, size_t channel);

// The channel's control loop after a reset: the exposure's digital gain capped at 1.0, the
// white balance told the sensor's clock, and the colour calibration given again.
int ControlLoopInit(CIspController& c, size_t channel);

// Gives the channel's decimation the entries in order, then, once the host set a preview frame
// rate (Q8; 0xFFFF until then), the preview entry that thins the table's rate down to it. A
// failed entry is logged and the others still go. 0, or -1 when any entry failed.
int PipelineDutyCyclControlInit(CPipelineDecimationService& decimation, size_t channel,
                                const sDSCProcessingDutyCycleConfig* entries, size_t count,
                                int dutyCycleId, uint16_t previewFrameRate);
