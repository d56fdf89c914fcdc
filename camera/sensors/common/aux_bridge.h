// A sensor's AUX bridge to its link receiver, from the bridge's base: the receiver's DPCD address
// at +0 (three bytes, its top nibble first), the command at +3 (bit 7 starts a transaction, bit 6
// makes it a write, the low nibble is the length less one), three status bytes at +4 (1: done),
// the ready flag at +8 and the data bytes from +0x10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CPeripheralBus;

struct sAuxBridge {
    CPeripheralBus* bus;
    uint8_t device;
    uint16_t base;
    size_t dataBytes;    // the most data bytes one transaction moves
    uint32_t timeout;    // of each bus transfer
    bool byteTransfers;  // the status and data move a byte a transfer, not in one burst
};

// How a transaction ended: whether the bridge came ready again within the polls, and the status
// bytes it then held.
struct sAuxAnswer {
    bool finished;
    uint8_t status[3];
    bool dataLost;  // the bus failed the read of a read's data
    bool Done() const { return status[0] == 1; }
};

// Polls the ready flag up to `polls` times; true once it reads non-zero.
bool AuxReady(const sAuxBridge& bridge, uint32_t polls);

// One transaction on a bridge found ready: the address, the command, the data of a write (when it
// fits), the start, up to `polls` polls of the ready flag, the status; and, when the status says
// done, the data of a read (when it fits) into `data`.
sAuxAnswer AuxTransfer(const sAuxBridge& bridge, uint32_t address, std::span<uint8_t> data,
                       bool write, uint32_t polls);
