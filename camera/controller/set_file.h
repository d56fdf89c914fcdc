#pragma once

// The host's set files: the sensor's set-file location and a list of channel commands that the
// controller replays on the channel, in order, as if the host had sent them.
//
//   +0x00 u32, +0x04 u32  the set-file descriptor words that the capture filter takes
//   +0x10 u32             the number of commands
//   +0x14                 per command: u32 length L, then a whole command frame of L bytes

#include <cstddef>
#include <cstdint>
#include <span>

class CIspController;

struct sSetFileHeader {
    uint32_t descriptor[2];
    uint8_t reserved8[8];
    uint32_t commandCount;
};
static_assert(sizeof(sSetFileHeader) == 20);

// Replays the set file on the channel: the capture filter takes its descriptor, then each
// command runs through the channel's command dispatch. 0 after the last command; with none,
// the capture filter's status. -1 at the first command that fails, or one that does not lie
// whole within the file (nothing after it runs).
int SetFileLoad(CIspController& c, size_t channel, std::span<const uint8_t> file);
