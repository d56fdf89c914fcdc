#pragma once

// A row's handler for the host's record `Payload`, which begins the frame. The row's least length
// is what the request must carry (the record's size, or the header alone where the record is only
// the answer): the controller serves every frame with room for its longest answer, so the handler
// reads the record and answers in it, in place. The host lays its fields out unaligned: the records
// are packed.

#include <cstdint>
#include <span>

#include "camera/abi/commands.h"

class CIspController;

template <class Payload, auto Handle>
int Typed(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    static_assert(alignof(Payload) == 1, "a host record is packed");
    return Handle(c, *reinterpret_cast<Payload*>(frame), length, replyLength);
}

// What follows a record of a variable-length command, up to the frame's `length`.
template <class Payload>
std::span<uint8_t> TailOf(Payload& p, uint32_t length) {
    return {reinterpret_cast<uint8_t*>(&p) + sizeof p, length > sizeof p ? length - sizeof p : 0};
}
