// Two small services: the DMA section records of a frame's host metadata, handed out one at a
// time to the DMA drivers that describe what they wrote, and the scene classifier's confidences
// that the host sends, read by the exposure and white-balance filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

inline constexpr size_t kMetaServiceChannels = 6;

// The host's CISP_CMD_SCENE_CLASSIFIER_SET.
struct sCIspCmdSceneClassifierSet {
    sCIspControllerCmdHdrCh header;
    float confidence[17];
};
static_assert(sizeof(sCIspCmdSceneClassifierSet) == 80);
ASSERT_OFFSET(sCIspCmdSceneClassifierSet, confidence, 12);

class CHostMetaDataService : public CObject, public CHostDMASections {
public:
    static constexpr size_t kSections = 16;

    CHostMetaDataService(const char* name, CObject* parent);
    ~CHostMetaDataService() override;

    // The next free DMA section of the block; null for no block, a block without the DMA
    // section, a full table or a channel above 5.
    sCIspDMAConfigSection* DMAConfigOneSectionGet(unsigned long channel,
                                                  sCIspMetaDataShared* shared) override;

    static inline constinit CHostMetaDataService* instance = nullptr;

private:
    kfx::os::ResourceId m_lock[kMetaServiceChannels] = {};
};

class CClassifierService : public CObject {
public:
    static constexpr size_t kClasses = 17;
    // Only these classes decide the highest and lowest confidence.
    static constexpr size_t kRankedClasses = 13;

    CClassifierService(const char* name, CObject* parent);
    ~CClassifierService() override;

    // -1 for a channel above 5.
    int CClassifiersSet(size_t channel, const sCIspCmdSceneClassifierSet& set);
    // 1 with the values, 0 (nothing written) when the exposure's use is off or the channel is
    // above 5.
    int GetSceneClassConfidenceforAE(size_t channel, float* lowest, float* highest,
                                     float* confidence, uint8_t* isNew);
    // The white-balance's use flag; the values only when new.
    int GetSceneClassConfidenceforAWB(size_t channel, float* lowest, float* highest,
                                      float* confidenceA, float* confidenceB, uint8_t* isNew);
    void EnableForAE(bool on) { m_aeEnabled = on; }
    void EnableForAWB(bool on) { m_awbEnabled = on; }

    static inline constinit CClassifierService* instance = nullptr;

private:
    kfx::os::ResourceId m_lock[kMetaServiceChannels] = {};
    float m_confidence[kMetaServiceChannels][20] = {};
    uint8_t m_aeEnabled = 1;
    uint8_t m_awbEnabled = 1;
    uint8_t m_aeNew = 0;
    uint8_t m_awbNew = 0;
    float m_highest = 0;
    float m_lowest = 0;
};
