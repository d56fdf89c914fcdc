/*
 * Turns calls on the white-balance filter into command records and hands them to Post or, where an
 * answer is wanted, to Ask. Setters copy the caller's structure into the record, and the caller's
 * immediate flag travels along with it. Getters have the reply written to a local first and copy
 * it out only when the status is not negative, so a failed query leaves the caller's variables as
 * they were. Pointers that a call must read or write through are checked before anything is
 * posted.
 */
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"

#include <cstring>

// The three twos are the inputs, outputs and pools of each channel.
CAWBBase::CAWBBase(const char* name, CObject* parent, int priority, size_t channelCount)
    : CTovraBase(name, parent, priority, channelCount, 2, 2, 2) {}

CAWBBase::~CAWBBase() = default;

// The enumerator's value is the output's index within the channel.
int CAWBBase::OutputData(uint64_t channel, eCAWBOutput output) {
    return BufferListSend(channel, static_cast<size_t>(output));
}

int CAWBBase::MultiCamSessionSet(uint64_t channel, uint8_t count, const uint8_t* sessions) {
    sAWBSessionFields f{};
    // Bytes that the list does not reach keep 0xff: with count 2, channels 0 and 1 get a session
    // and the rest none.
    std::memset(f.sessions, 0xff, sizeof(f.sessions));
    // Must come before the copy, which would otherwise run past the field.
    if (count > sizeof(f.sessions))
        return kfx::kCmdBadSize;
    // Without a list every channel is in no session.
    if (sessions)
        std::memcpy(f.sessions, sessions, count);
    return Post(channel, awb_cmd::kMultiCamSessionSet, f, true);
}

int CAWBBase::ManualCCTSet(uint64_t channel, const sCAWBManualCCT* cct, bool immediate) {
    if (!cct)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kManualCCTSet, *cct, immediate);
}

int CAWBBase::ManualWBGainSet(uint64_t channel, const sCAWBManualWBGain* gain, bool immediate) {
    if (!gain)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kManualWBGainSet, *gain, immediate);
}

int CAWBBase::ManualColorCalGainSet(uint64_t channel, const sCAWBManualColorCalGain* gain,
                                    bool immediate) {
    if (!gain)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kManualColorCalGainSet, *gain, immediate);
}

int CAWBBase::PreflashRunCntSet(uint64_t channel, uint8_t preflash1, uint8_t preflash2,
                                bool immediate) {
    return Post(channel, awb_cmd::kPreflashRunCntSet, sAWBPreflashCounts{preflash1, preflash2},
                immediate);
}

int CAWBBase::GainsUnderFlashSet(uint64_t channel, const sBTRGB16* gains, bool immediate) {
    if (!gains)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kGainsUnderFlashSet, *gains, immediate);
}

int CAWBBase::BracketingParamsSet(uint64_t channel, const sAWBBracketingParams* params,
                                  bool immediate) {
    if (!params)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kBracketingParamsSet, *params, immediate);
}

int CAWBBase::Manual2ndGainSet(uint64_t channel, const sCAWBManual2ndGain* gain, bool immediate) {
    if (!gain)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kManual2ndGainSet, *gain, immediate);
}

int CAWBBase::HRUpdateSuspend(uint64_t channel, bool immediate) {
    return Post(channel, awb_cmd::kHRUpdateSuspend, sNoFields{}, immediate);
}

int CAWBBase::HRUpdateResume(uint64_t channel, bool immediate) {
    return Post(channel, awb_cmd::kHRUpdateResume, sNoFields{}, immediate);
}

// Sends the address itself, not what it points to. Null is allowed, because CAWBTovra's handler
// for this command does not look at the pointer.
int CAWBBase::HRParamSet(uint64_t channel, const void* params, bool immediate) {
    return Post(channel, awb_cmd::kHRParamSet, sAWBPointerFields{params}, immediate);
}

int CAWBBase::CurrentCCTGet(uint64_t channel, uint32_t* cct) {
    if (!cct)
        return kfx::kCmdBadSize;
    // The reply type is taken from the command's own constant, so it follows if the command's
    // reply changes.
    decltype(awb_cmd::kCurrentCCTGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kCurrentCCTGet, sNoFields{}, &r);
    if (status >= 0) {
        *cct = r.value;
    }
    return status;
}

int CAWBBase::ManualCCTRangeGet(uint64_t channel, uint32_t* low, uint32_t* high) {
    // Both results are needed, so one null pointer refuses the whole query.
    if (!low || !high)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kManualCCTRangeGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kManualCCTRangeGet, sNoFields{}, &r);
    if (status >= 0) {
        *low = r.first;
        *high = r.second;
    }
    return status;
}

int CAWBBase::Current2ndGainGet(uint64_t channel, uint32_t* red, uint32_t* green, uint32_t* blue) {
    if (!red || !green || !blue)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kCurrent2ndGainGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kCurrent2ndGainGet, sNoFields{}, &r);
    if (status >= 0) {
        *red = r.r;
        *green = r.g;
        *blue = r.b;
    }
    return status;
}
