#pragma once

// How the algorithm-control filter's setters post their commands: the argument record goes
// after the channel and the flag byte, the setter waits, and the record comes back with any
// results the handler wrote into it.

#include <cstring>
#include <type_traits>

#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/os/kernel.h"

namespace algocontrol::post {

template <class A>
constexpr uint8_t Least() {
    if constexpr (std::is_empty_v<A>)
        return sizeof(sCmdHead);
    else
        return static_cast<uint8_t>(sizeof(sCmdHead) + sizeof(A));
}

template <class A>
A ArgsOf(const uint8_t* args) {
    A a{};
    if constexpr (!std::is_empty_v<A>)
        std::memcpy(&a, args, sizeof(A));
    return a;
}

template <class A>
void ArgsPut(uint8_t* args, const A& a) {
    if constexpr (!std::is_empty_v<A>)
        std::memcpy(args, &a, sizeof(A));
}

}  // namespace algocontrol::post

template <class A>
int CAlgoControl::PostCmd(int32_t id, size_t ch, uint8_t flag, A& args, int timeout) {
    static_assert(std::is_empty_v<A> || sizeof(A) <= algocontrol::kCmdArgBytes);
    sCIOObjectCmd frame{};
    const size_t bytes = algocontrol::post::Least<A>();
    frame.header = NextHeader(bytes);
    frame.id = id;
    algocontrol::sCmdHead head{};
    head.channel = ch;
    head.flag = flag;
    std::memcpy(frame.params, &head, sizeof(head));
    algocontrol::post::ArgsPut(frame.params + sizeof(head), args);
    // A frame that was not posted, or not taken in time, has no results to copy back.
    const int rc = Cmd(&frame, timeout);
    if (rc != 0)
        return rc;
    args = algocontrol::post::ArgsOf<A>(frame.params + sizeof(head));
    return 0;
}
