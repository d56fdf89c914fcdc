/*
 * Models a lock in front of two trigger registers and logs each accepted write, in order, together
 * with the halt requests that arrive as system-register writes.
 */
#include "sim/devices/lumen/debug_block.h"

namespace sim::lumen {

uint32_t DebugBlock::Read(uint64_t offset) {
    if (offset == kTrigger0 || offset == kTrigger1)
        return triggers_[offset == kTrigger1];
    if (offset == kLockStatus)
        return 1u | (locked_ ? 2u : 0u);
    Refuse(offset, offset == kLockAccess ? "write-only" : "no such register");
}

void DebugBlock::Write(uint64_t offset, uint32_t value) {
    if (offset == kLockAccess) {
        // Any other value locks the block again.
        locked_ = value != kUnlockKey;
    } else if (offset == kTrigger0 || offset == kTrigger1) {
        if (locked_)
            Refuse(offset, "trigger written while the block is locked");
        // The comparison serves as the index: false is trigger 0, true is trigger 1.
        triggers_[offset == kTrigger1] = value;
    } else {
        Refuse(offset, offset == kLockStatus ? "read-only" : "no such register");
    }
    // Refuse throws, so a refused write never gets here and leaves no entry.
    writes_.push_back({false, offset, value});
}

void DebugBlock::WriteSystemRegister(uint32_t encoding, uint64_t value) {
    haltRequest_ = value;
    writes_.push_back({true, encoding, value});
}

}  // namespace sim::lumen
