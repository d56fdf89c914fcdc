// The white-balance filter's command proxy. Every poster waits for the filter's task and answers
// with the command's status: 0, the handler's refusal, or why it did not run
// (kAlgoCmdWrongChannel, kfx::kCmdUnknown, kCmdQueueFull). Setters whose `immediate` is false take
// effect at the filter's next frame; getters always run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/filter/CTovraBase.h"
#include "camera/algorithms/whitebalance/filter/awb_commands.h"

enum class eCAWBOutput : size_t { Capture = 0, Control = 1 };

class CAWBBase : public CTovraBase {
public:
    // Per channel: two inputs, two outputs and two pools.
    CAWBBase(const char* name, CObject* parent, int priority, size_t channels);
    ~CAWBBase() override;

    int ManualCCTSet(uint64_t channel, const sCAWBManualCCT* cct, bool immediate);
    int ManualWBGainSet(uint64_t channel, const sCAWBManualWBGain* gain, bool immediate);
    int ManualColorCalGainSet(uint64_t channel, const sCAWBManualColorCalGain* gain,
                              bool immediate);
    int PreflashRunCntSet(uint64_t channel, uint8_t preflash1, uint8_t preflash2, bool immediate);
    int GainsUnderFlashSet(uint64_t channel, const sBTRGB16* gains, bool immediate);
    int BracketingParamsSet(uint64_t channel, const sAWBBracketingParams* params, bool immediate);
    int Manual2ndGainSet(uint64_t channel, const sCAWBManual2ndGain* gain, bool immediate);
    int HRUpdateSuspend(uint64_t channel, bool immediate);
    int HRUpdateResume(uint64_t channel, bool immediate);
    int HRParamSet(uint64_t channel, const void* params, bool immediate);
    int CurrentCCTGet(uint64_t channel, uint32_t* cct);
    int ManualCCTRangeGet(uint64_t channel, uint32_t* low, uint32_t* high);
    int Current2ndGainGet(uint64_t channel, uint32_t* red, uint32_t* green, uint32_t* blue);
    // Sessions of channels 0 to count - 1 of the filter; the others get none.
    int MultiCamSessionSet(uint64_t channel, uint8_t count, const uint8_t* sessions);

protected:
    // Posts the prepared output message on the channel's output, without waiting.
    int OutputData(uint64_t channel, eCAWBOutput output);
};
