#pragma once

// Resize and key points as an engine operation, run by the vision agent for the back-end vision
// flows: the block's control words, its table, six DMAs (the third linear) and the 5 x 5 result
// matrix read back at completion.

#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

struct sCIspGeneralProcessGCPrimConf_SnapperResKey {
    uint32_t mode;                                    // 20 bits; bit 9 set leaves the table out
    uint32_t mode2;                                   // 19 bits
    uint32_t flags;                                   // bits 0 and 1 clear after a reset
    uint32_t control;                                 // 1 after a reset
    uint16_t inWidth, inHeight, outWidth, outHeight;  // 13 bits each
    uint16_t pairA[2];                                // 11 and 12 bits
    uint16_t pairB[2];                                // 9 and 10 bits
    uint32_t word20;                                  // 20 bits
    int16_t coefficients[25];
    uint16_t table[65];
    uint8_t reserved[40];
};
static_assert(sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey) == 256);

class CIspOperationResKeyFennel : public CIspOperationFennel {
public:
    static constexpr uint32_t kType = 9;
    static constexpr uint32_t kValueBytes = 704;
    static constexpr uint32_t kPacketBytes = 256;
    static constexpr uint32_t kSlots = 7;  // six DMAs; the seventh buffer is the start's extra

    struct sResult {
        uint32_t words[2];   // 0x80118 and 0x80104
        int16_t matrix[25];  // column by column
    };

    CIspOperationResKeyFennel(const char* name, CObject* parent,
                              const sCIspGeneralProcessGCPrimConf_SnapperResKey* config,
                              void* memory, uint32_t bytes);
    uint32_t Type() const override { return kType; }
    uint32_t sharedMemorySize() const override { return kValueBytes + kPacketBytes; }
    static void GetPIOMemroySize(uint32_t& first, uint32_t& second) {
        first = kValueBytes;
        second = kPacketBytes;
    }
    static void resetConfig(sCIspGeneralProcessGCPrimConf_SnapperResKey& config);
    void setConfig(const sCIspGeneralProcessGCPrimConf_SnapperResKey& config);
    // Applies a configuration again (with new PIO memory when it is given).
    void CommonInit(const sCIspGeneralProcessGCPrimConf_SnapperResKey* config, void* memory,
                    uint32_t bytes);
    void InfoKeyConfig(const sCIspGeneralProcessGCPrimConf_SnapperResKey*, uint32_t) {}
    // Buffer index k (0 to 6) goes to slot k. 0 when done, -1 when it could not start.
    int Operate(CIspOperationRuntimeResourceFennel& resource, const _sBufferInfo* buffers,
                const uint32_t* indices, uint32_t count, void* result);
    void ReadAllResultFromHW(uint32_t bank, void* result) override;
    // The completion callback of a run-time resource that runs key-point operations: it raises
    // the resource's done semaphore when the key-point block's done bit is in a job's status.
    static int ISRKeyProcDone(void* resource, uint32_t status, uint32_t source,
                              uint32_t requestIndex, uint32_t tag);

protected:
    int configDMA(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                  uint32_t count) override;
};
