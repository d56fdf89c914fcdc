// What the exposure and the white-balance filter share: the channels that a use case serves, one
// state machine for each of them that a frame's flash phase drives, the channels' stop, and
// the result buffer that goes out on a channel's output as a buffer list.
//
// A derived filter names its use cases as rows of sTovraUseCase, adds each channel it serves with
// ChannelAdd (which makes the channel's machine from the filter's own table) and cleans a channel
// up in ChannelCleanUp, which runs when the channel or the whole filter stops. The first states and
// events of every such machine are the flash sequence's, numbered alike in both filters, and the
// flash sequence's states are made by TovraMachine from what the filter does at each step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/algorithms/filter/CAMFBase.h"
#include "camera/records/illumination.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"

inline constexpr size_t kTovraMaxChannels = 6;

// A use case: how many channels the filter has, and which of them it serves.
struct sTovraUseCase {
    uint8_t channelCount;
    uint8_t served[kTovraMaxChannels];
};

// The states and events that both machines begin with; each filter adds its own after them.
enum eTovraState : int {
    kTovraStateIdle = 0,
    kTovraStateNormal = 1,
    kTovraStatePreflash1 = 2,
    kTovraStatePreflash1Done = 3,
    kTovraStatePreflash2 = 4,
    kTovraStatePreflash2Done = 5,
    kTovraStateMainFlash = 6,
};

enum eTovraEvent : int {
    kTovraEventStart = 0,
    kTovraEventStop = 1,
    kTovraEventPreflash1Done = 2,
    kTovraEventPreflash1Frame = 3,
    kTovraEventPreflash2Done = 4,
    kTovraEventPreflash2Frame = 5,
    kTovraEventMainFlashFrame = 6,
    kTovraEventFrame = 7,
};

// What a filter does at each step of a flash sequence, which its normal state enters with the
// first frame of the first preflash. Each preflash runs until the filter, on entering its state
// and after each of its frames, posts that the preflash is done; a settled preflash waits for the
// next preflash or the main flash; the first frame without a flash ends the sequence, from any of
// its states.
struct sTovraFlashSteps {
    int normal;   // where the sequence ends
    int stopped;  // where a stop leads
    FsmStateCallback firstCheck;
    FsmStateCallback secondCheck;
    FsmActionCallback secondBegins;    // the first frame of the second preflash
    FsmActionCallback preflashFrame;   // each further frame of a preflash
    FsmActionCallback settledFrame;    // a settled preflash's frame, and its done posted again
    bool settledTakesPreflashFrames;   // false: a settled preflash ignores its further frames
    FsmActionCallback mainFlash;       // the first frame of the main flash
    FsmActionCallback underMainFlash;  // each further one
    FsmActionCallback restore;         // the first frame without a flash
};

// The most rows the flash sequence takes.
inline constexpr size_t kTovraFlashRows = 30;

// The rows of the flash sequence's five states, written from `at` on; the row after the last.
constexpr size_t TovraFlashRows(sCFSMElem* at, const sTovraFlashSteps& s) {
    using S = sCFSMElem;
    size_t n = 0;
    const auto preflash = [&](eTovraState state, eTovraState settled, FsmStateCallback check,
                              eTovraEvent frame, eTovraEvent done) {
        at[n++] = S::State(state, nullptr, check, nullptr);
        at[n++] = S::Transition(frame, nullptr, state, nullptr, s.preflashFrame);
        at[n++] = S::Transition(done, nullptr, settled, nullptr, nullptr);
        at[n++] = S::Transition(kTovraEventMainFlashFrame, nullptr, kTovraStateMainFlash, nullptr,
                                s.mainFlash);
        at[n++] = S::Transition(kTovraEventFrame, nullptr, s.normal, nullptr, s.restore);
        at[n++] = S::Transition(kTovraEventStop, nullptr, s.stopped, nullptr, nullptr);
    };
    const auto settledState = [&](eTovraState settled, eTovraEvent frame, eTovraEvent done,
                                  bool second) {
        at[n++] = S::State(settled, nullptr, nullptr, nullptr);
        if (s.settledTakesPreflashFrames)
            at[n++] = S::Transition(frame, nullptr, settled, nullptr, s.settledFrame);
        at[n++] = S::Transition(done, nullptr, settled, nullptr, s.settledFrame);
        if (second)
            at[n++] = S::Transition(kTovraEventPreflash2Frame, nullptr, kTovraStatePreflash2,
                                    nullptr, s.secondBegins);
        at[n++] = S::Transition(kTovraEventMainFlashFrame, nullptr, kTovraStateMainFlash, nullptr,
                                s.mainFlash);
        at[n++] = S::Transition(kTovraEventFrame, nullptr, s.normal, nullptr, s.restore);
        at[n++] = S::Transition(kTovraEventStop, nullptr, s.stopped, nullptr, nullptr);
    };
    preflash(kTovraStatePreflash1, kTovraStatePreflash1Done, s.firstCheck,
             kTovraEventPreflash1Frame, kTovraEventPreflash1Done);
    settledState(kTovraStatePreflash1Done, kTovraEventPreflash1Frame, kTovraEventPreflash1Done,
                 true);
    preflash(kTovraStatePreflash2, kTovraStatePreflash2Done, s.secondCheck,
             kTovraEventPreflash2Frame, kTovraEventPreflash2Done);
    settledState(kTovraStatePreflash2Done, kTovraEventPreflash2Frame, kTovraEventPreflash2Done,
                 false);
    at[n++] = S::State(kTovraStateMainFlash, nullptr, nullptr, nullptr);
    at[n++] = S::Transition(kTovraEventMainFlashFrame, nullptr, kTovraStateMainFlash, nullptr,
                            s.underMainFlash);
    at[n++] = S::Transition(kTovraEventFrame, nullptr, s.normal, nullptr, s.restore);
    at[n++] = S::Transition(kTovraEventStop, nullptr, s.stopped, nullptr, nullptr);
    return n;
}

// A filter's machine: its own states (`own`, state rows each followed by its transitions), then
// the flash sequence's. The rows past the machine's end are end rows too.
template <size_t N>
constexpr std::array<sCFSMElem, N + kTovraFlashRows + 2> TovraMachine(const sCFSMElem (&own)[N],
                                                                      const sTovraFlashSteps& s) {
    std::array<sCFSMElem, N + kTovraFlashRows + 2> t{};
    t[0] = sCFSMElem::Begin(nullptr);
    for (size_t i = 0; i < N; i++)
        t[1 + i] = own[i];
    for (size_t i = 1 + N + TovraFlashRows(&t[1 + N], s); i < t.size(); i++)
        t[i] = sCFSMElem::End();
    return t;
}

class CTovraBase : public CAMFBase {
public:
    static constexpr uint8_t kNoSession = 0xff;

    CTovraBase(const char* name, CObject* parent, int priority, size_t channels,
               size_t inputsPerPort, size_t outputsPerOutput, size_t poolsPerOutput);
    ~CTovraBase() override;

    // The use case's channel count; `useCase` must be one of the `count` rows.
    static size_t ChannelCountOf(const sTovraUseCase* rows, size_t count, size_t useCase);
    // Whether the use case serves `channel`; false for a use case beyond the rows.
    static bool Serves(const sTovraUseCase* rows, size_t count, size_t useCase, uint64_t channel);

    // Whether a channel was added (its lower 31 bits).
    bool ChannelInMF(uint64_t channel) const override;
    // The channel's machine's state; -1 for a channel not served or without a machine.
    int State(uint64_t channel) const;

protected:
    // The channel is served from now on, with a machine of `table` that starts in `initial` and
    // hands `context` to its actions; a channel whose machine could not be made is served without.
    void ChannelAdd(uint64_t channel, const sCFSMElem* table, void* context, int initial);
    // Deletes the channel's machine; the channel stays served until the filter goes.
    void MachineDelete(uint64_t channel);
    int MachineState(uint64_t channel) const { return MachineStateOf(machines[channel]); }
    void EventPost(uint64_t channel, int event) {
        MachineEventPost(machines[channel], channel, event);
    }
    void MachineLog(uint64_t channel, InfoOutputter out) const;

    // The flash-sequence event of a frame in `phase` (kTovraEventFrame without a flash); -1 for a
    // phase that drives no event.
    static int FlashPhaseEvent(eFlashPhase phase);

    // A stopped channel, or each channel of a stopped filter, is cleaned up.
    virtual void ChannelCleanUp(uint64_t channel) = 0;
    void ChannelStopped(size_t channel) override;
    void Stopped() override;

    // A fresh buffer of the channel's pool in `slot` (the one held there released), refused and
    // released when its plane holds less than `least` bytes. Its payload is the plane up to `most`
    // bytes, all zero; null when refused.
    void* OutputBufferRequest(uint64_t channel, CBuffer*& slot, size_t least, size_t most);
    // The message of `count` buffers, the first of them `buffer`, written back for its reader.
    void BufferListPrepare(CBuffer* buffer, size_t count);
    // Delivers the prepared message on the channel's `output`, without waiting.
    int BufferListSend(uint64_t channel, size_t output) {
        return Deliver(OutputIndex(channel, 0, output), &outputMessage, kfx::os::kNoWait);
    }

    static std::span<uint8_t> BufferPlane(CBuffer* b) {
        if (!b || !b->PlaneAddress(0))
            return {};
        return {static_cast<uint8_t*>(b->PlaneAddress(0)), b->PlaneSize(0)};
    }

    uint64_t channels;

private:
    bool served[kTovraMaxChannels] = {};
    void* machines[kTovraMaxChannels] = {};
    kfxMsg outputMessage = {};
};
