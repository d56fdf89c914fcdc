/*
 * Decodes register accesses by offset and width: 32-bit ones fetch the command, drive the timer
 * and interrupt or report the result, 64-bit writes store values, and the rest are refused.
 */
#include "tests/probe/device/probe_device.h"

namespace probe {

uint32_t ProbeDevice::Read(uint64_t offset) {
    switch (offset) {
    case 0x00:
        return 0x50524F42;  // "PROB"
    case 0x04:
        return command_;
    case 0x28:
        return shared_;
    }
    Refuse(offset);
}

void ProbeDevice::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case 0x08:
        timer_.Start(sim::Microseconds(value));
        return;
    case 0x0C:
        // Any value written, even zero, lowers the line.
        interrupt_.Lower();
        return;
    case 0x10:
        // Hosts poll for nonzero, so the 64-bit values must be stored before this.
        result_ = value;
        return;
    }
    Refuse(offset);
}

uint64_t ProbeDevice::Read64(uint64_t offset) {
    Refuse(offset, "write-only");
}

void ProbeDevice::Write64(uint64_t offset, uint64_t value) {
    switch (offset) {
    case 0x18:
        value0_ = value;
        return;
    case 0x20:
        value1_ = value;
        return;
    case 0x30:
        value2_ = value;
        return;
    }
    Refuse(offset);
}

}  // namespace probe
