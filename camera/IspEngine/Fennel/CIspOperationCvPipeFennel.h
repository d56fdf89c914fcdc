#pragma once

// The computer-vision pipe (two instances of the block, pipes 0 and 1) as an engine operation.
// Its configuration fields beyond those named below are laid out by this record alone.

#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

class CIspOperationCvPipeFennel : public CIspOperationFennel {
public:
    static constexpr uint32_t kType = 1;
    static constexpr uint32_t kValueBytes = 320;
    static constexpr uint32_t kPacketBytes = 256;

    struct Config {
        uint8_t flags;  // bit 0 pipe 1, bit 1 extra output, bit 2 option
        uint8_t mode;   // 3 bits
        uint16_t value14;
        uint16_t value13;
        uint16_t inWidth;           // 12 bits
        uint16_t inHeight;          // 13 bits
        uint16_t pairs[8];          // four pairs of 16-bit values
        uint32_t coefficients[12];  // 17 bits each
        uint32_t words[3];
        uint16_t values[9];
        uint16_t outWidth;
        uint16_t outHeight;
        uint16_t secondPairs[4];
        uint8_t reserved[42];
    };
    static_assert(sizeof(Config) == 160);

    struct sResult {
        uint32_t a[3];
        uint16_t low[3];
        uint16_t high[3];
        uint64_t c[3];
        uint64_t d[3];
    };

    // The buffers of one run: the input and three more; the fourth goes to the start as the
    // extra output when the configuration asks for one.
    struct sBuffers {
        _sBufferInfo buffers[4];
    };

    CIspOperationCvPipeFennel(const char* name, CObject* parent, const Config* config, void* memory,
                              uint32_t bytes);
    uint32_t Type() const override { return kType; }
    uint32_t sharedMemorySize() const override { return kValueBytes + kPacketBytes; }
    static void resetConfig(Config& config);
    void setConfig(const Config& config);
    // 0 when done, 1 on a time-out (logged), -1 when it could not start.
    int Operate(CIspOperationRuntimeResourceFennel& resource, const sBuffers& buffers,
                uint32_t packType);
    void ReadAllResultFromHW(uint32_t bank, void* result) override;

protected:
    int configDMA(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                  uint32_t count) override;

private:
    uint32_t Block() const { return opFlags & 1 ? 0x38490 : 0x2C000; }
    uint32_t m_packType = 0;
};
