#pragma once

// Properties: numbered u32 switches of a channel that the host writes and reads
// (CISP_CMD_CH_PROPERTY_WRITE, CISP_CMD_CH_PROPERTY_READ) and that the controller writes itself.
// The controller keeps none of the values: each id is routed to the object that owns it, first by
// its own id, then by its page (bits 8-15).

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/property_commands.h"

class CIspController;

namespace property_commands {

// 0 unless the owner failed; an I2C bus beyond the last answers -1. An id that no object owns
// is printed and answers 0.
int PropertyWrite(CIspController& c, size_t channel, uint32_t id, uint32_t value);
// Leaves *value as it was where the id gives no value.
int PropertyRead(CIspController& c, size_t channel, uint32_t id, uint32_t* value);

// The host's property write and read, of the record in camera/abi/property_commands.h.
int Write(CIspController& c, sCIspCmdChProperty& r, uint32_t length, uint32_t* replyLength);
int Read(CIspController& c, sCIspCmdChProperty& r, uint32_t length, uint32_t* replyLength);

}  // namespace property_commands
