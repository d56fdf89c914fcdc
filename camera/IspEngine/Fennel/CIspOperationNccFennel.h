#pragma once

// Normalised cross-correlation as an engine operation: the block's control words, two tables
// of up to 2048 entries through their fixed ports, and four DMAs, the third of them linear.

#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

struct sCIspGeneralProcessGCPrimConf_NCC {
    static constexpr uint32_t kEntries = 2048;
    uint32_t enable;  // bit 0: the two optional groups are left out
    uint16_t width;   // 13 bits
    uint16_t height;
    uint16_t templateWidth;
    uint16_t templateHeight;
    uint32_t mode;
    uint32_t groupA[4];
    uint32_t groupB[4];
    uint32_t thresholds[8];
    uint32_t more[7];
    uint32_t reserved[15];
    struct sTable {
        uint32_t setup[3];  // the second is the number of entries
        uint32_t entries[kEntries];
    } tables[2];
};
static_assert(sizeof(sCIspGeneralProcessGCPrimConf_NCC) == 16576);

class CIspOperationNccFennel : public CIspOperationFennel {
public:
    static constexpr uint32_t kType = 2;
    static constexpr uint32_t kSharedBytes = 16960;
    static constexpr uint32_t kValueBytes = 16768;

    CIspOperationNccFennel(const char* name, CObject* parent,
                           const sCIspGeneralProcessGCPrimConf_NCC* config, void* memory,
                           uint32_t bytes);
    uint32_t Type() const override { return kType; }
    uint32_t sharedMemorySize() const override { return kSharedBytes; }
    static void resetConfig(sCIspGeneralProcessGCPrimConf_NCC& config);
    void setConfig(const sCIspGeneralProcessGCPrimConf_NCC& config);
    // Buffer indices 0 to 3 select the DMA slots. 0 when done, -1 when it could not start.
    int Operate(CIspOperationRuntimeResourceFennel& resource, const _sBufferInfo* buffers,
                const uint32_t* indices, uint32_t count);

protected:
    int configDMA(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                  uint32_t count) override;
};
