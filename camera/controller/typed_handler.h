#pragma once

// A host command table row's handler for the host's record `Record`, which begins the frame. The
// row's least length is the record's size, so the frame holds all of it; the handler reads the
// record and answers in it, in place. The host lays its fields out unaligned: the records are
// packed.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

template <class Record, auto Handle>
int TypedHandler(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    static_assert(alignof(Record) == 1, "a host record is packed");
    return Handle(c, *reinterpret_cast<Record*>(frame), length, replyLength);
}
