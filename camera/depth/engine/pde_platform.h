#pragma once

// What the depth engine's driver and calculator need of the ISP beneath them: memory that the
// engine's DMA and the PIO engine reach, the address they know it by, and the PIO engine that
// copies a register image into the live registers. The depth filter provides it; tests provide
// their own.

#include <cstddef>
#include <cstdint>

class CPDEPlatform {
public:
    using Callback = void (*)(void* context);

    // A block of at least `bytes` aligned to 64 bytes (tag 'MISC'), or null.
    virtual void* SharedMalloc(size_t bytes, const char* file, int line) = 0;
    virtual void SharedFree(void* block) = 0;
    // The address the engine's DMA and the PIO engine use for `pointer`.
    virtual uint64_t DmaAddress(const void* pointer) const = 0;
    // Fills one 16-byte generic register-write packet: `bytes` from memory at `source` to the
    // register `destination` relative to PIO base 1.
    virtual void GenericPacket(uint32_t header[4], uint64_t source, uint64_t destination,
                               uint32_t bytes) const = 0;
    // Hands a packet list of `words` 32-bit words to the PIO engine, which calls `callback` from
    // its interrupt once the list ran: 0, or -1 when the engine refused the list.
    virtual int UpdatePIO(const void* packets, uint32_t words, void* context,
                          Callback callback) = 0;

    // Registers the engine with the ISP's hardware-resource service under a four-letter name:
    // the user's index, or -1 when there is no service or no free slot.
    virtual int RegisterUser(uint32_t tag) = 0;
    virtual void UnregisterUser(int index) = 0;

protected:
    ~CPDEPlatform() = default;
};
