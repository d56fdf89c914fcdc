#pragma once

// The computer-vision pipe (two instances of the block, pipes 0 and 1) as an engine operation.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

class CIspOperationCvPipeFennel : public CIspOperationFennel {
public:
    static constexpr uint32_t kType = 1;
    static constexpr uint32_t kValueBytes = 320;
    static constexpr uint32_t kPacketBytes = 256;

    // The pipe scales its input (a luma plane and an interleaved chroma plane) and converts it
    // to RGB: each component is (matrix row . (Y, Cb, Cr) + input offsets) in 4.12 fixed point,
    // plus its output offset, clamped to its output range.
    struct Config {
        uint8_t flags;  // bit 0 pipe 1, bit 1 extra output, bit 2 colour conversion on
        uint8_t mode;   // 3 bits
        uint16_t value14;
        uint16_t value13;
        uint16_t inWidth;   // 12 bits
        uint16_t inHeight;  // 13 bits
        // Start words (x, x of the half-width chroma, y, y of the chroma), then horizontal step
        // and initial phase, vertical step and initial phase; steps in 1/16384 source pixel.
        uint16_t scaler[8];
        int32_t inputOffset[3];   // 17 bits each, added to Y, Cb, Cr
        int32_t outputOffset[3];  // 17 bits each, added to R, G, B
        uint32_t outputMin[3];    // 17 bits each
        uint32_t outputMax[3];    // 17 bits each
        uint32_t words[3];
        uint16_t matrix[9];  // 4.12, row by row: R, G, B from Y, Cb, Cr
        uint16_t outWidth;
        uint16_t outHeight;
        uint16_t secondPairs[4];
        uint8_t reserved[42];
    };
    static_assert(sizeof(Config) == 160 && offsetof(Config, inputOffset) == 28 &&
                  offsetof(Config, matrix) == 88 && offsetof(Config, outWidth) == 106);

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
