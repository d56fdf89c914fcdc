#pragma once

// The vision pipe (resizers, a multi-scale stage, a phase-detection stage and a look-up table)
// as an engine operation, for the face-detection filter. It always runs vision pipe 1.

#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

struct sCIspGeneralProcessVisPipeHalf {
    uint32_t stageMode;  // low four bits
    uint32_t untouched;
    uint32_t stageReset;
    uint32_t downscaleX, downscaleY;
    uint32_t outWidth, outHeight;
    uint32_t cropX, cropY;  // fixed point, 3 fraction bits
    uint32_t stepX, stepY;  // 16.16
    uint32_t invStepX, invStepY;
    uint32_t mms0, mms1, mms2;
    uint32_t stageFlags;  // bit 0 the multi-scale stage, bit 1 a second output, bit 2 the LUT
    uint32_t settings[254];
    uint32_t lut[1156];
};
static_assert(sizeof(sCIspGeneralProcessVisPipeHalf) == 1427 * 4);

struct sCIspGeneralProcessGCPrimConf_VisPipesKey {
    uint32_t stageSelect;  // bits 0-1
    uint32_t inputWidth;
    uint32_t inputHeight;
    sCIspGeneralProcessVisPipeHalf half[2];
    uint32_t further[55];
};
static_assert(sizeof(sCIspGeneralProcessGCPrimConf_VisPipesKey) == 11648);

struct ResizeUserConfig {
    uint16_t inWidth, inHeight, outWidth, outHeight;
    float cropX, cropY, cropWidth, cropHeight;
};

struct ResizeConfig {
    uint16_t inWidth, inHeight, outWidth, outHeight;
    uint32_t cropX, cropY;  // 3 fraction bits
    uint32_t stepX, stepY;  // 16.16
    uint32_t invStepX, invStepY;
    bool downscaleX, downscaleY;
};

struct sCIspGeneralProcessParamVisPipeMMS {
    uint32_t mms0, mms1, mms2;
};

class CIspOperationVisPipeFennel : public CIspOperationFennel {
public:
    static constexpr uint32_t kType = 3;
    static constexpr uint32_t kValueBytes = 5760;
    static constexpr uint32_t kPacketBytes = 256;

    struct sResult {
        uint32_t first;
        uint16_t low, high;
        uint64_t second;
        uint64_t third;
    };

    CIspOperationVisPipeFennel(const char* name, CObject* parent,
                               const sCIspGeneralProcessGCPrimConf_VisPipesKey* config,
                               void* memory, uint32_t bytes);
    uint32_t Type() const override { return kType; }
    uint32_t sharedMemorySize() const override { return kValueBytes + kPacketBytes; }
    static void configReset(sCIspGeneralProcessGCPrimConf_VisPipesKey& config);
    static void configRes(sCIspGeneralProcessGCPrimConf_VisPipesKey& config,
                          const ResizeConfig& resize, bool secondHalf);
    static void configMms(sCIspGeneralProcessGCPrimConf_VisPipesKey& config,
                          const sCIspGeneralProcessParamVisPipeMMS& mms, bool secondHalf);
    static void getResizeConfig(ResizeConfig& out, const ResizeUserConfig& in);
    void setConfig(const sCIspGeneralProcessGCPrimConf_VisPipesKey& config);
    // 0 when done, 1 on a time-out (logged with the pipe's state), -1 when it could not start.
    int Operate(CIspOperationRuntimeResourceFennel& resource, const _sBufferInfo& input,
                const _sBufferInfo* outputs, uint32_t outputCount, void* result);
    void ReadAllResultFromHW(uint32_t bank, void* result) override;

protected:
    int configDMA(CISPLogicalDMAManagerFennel* manager, const _sBufferInfo* infos,
                  uint32_t count) override;

private:
    void LogTimeout(int status) const;
};
