#include "camera/flow/services/CHostMetaDataService.h"

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace {

// The DMA section: a count of records in use, then the records.
constexpr size_t kDMARecordsOffset = 4;

void Locks(kfx::os::ResourceId (&locks)[kMetaServiceChannels]) {
    for (auto& lock : locks) {
        lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
        KFX_ASSERT(lock != 0);
        kfx::os::ResourceDefine(lock, true);
    }
}

void Unlocks(kfx::os::ResourceId (&locks)[kMetaServiceChannels]) {
    for (auto& lock : locks)
        if (lock && CResourcePool::instance)
            CResourcePool::instance->Return(lock);
}

}  // namespace

// ---- CHostMetaDataService -----------------------------------------------------------------------

CHostMetaDataService::CHostMetaDataService(const char* name, CObject* parent)
    : CObject(name, parent) {
    Locks(m_lock);
    instance = this;
}

CHostMetaDataService::~CHostMetaDataService() {
    Unlocks(m_lock);
    if (instance == this)
        instance = nullptr;
}

sCIspDMAConfigSection* CHostMetaDataService::DMAConfigOneSectionGet(unsigned long channel,
                                                                    sCIspMetaDataShared* shared) {
    if (!shared || channel >= kMetaServiceChannels)
        return nullptr;
    const uint32_t offset =
        shared->sectionOffset[static_cast<size_t>(eCISPMetaDataField::DMAConfig)];
    if (offset == 0)
        return nullptr;
    auto* table = reinterpret_cast<uint8_t*>(shared) + offset;
    auto* count = reinterpret_cast<uint32_t*>(table);
    sCIspDMAConfigSection* record = nullptr;
    kfx::os::ResourceLock(m_lock[channel]);
    const uint32_t used = *count;
    if (used < kSections) {
        record = reinterpret_cast<sCIspDMAConfigSection*>(table + kDMARecordsOffset +
                                                          used * sizeof(sCIspDMAConfigSection));
        *count = used + 1;
    }
    kfx::os::ResourceUnlock(m_lock[channel]);
    return record;
}

// ---- CClassifierService -------------------------------------------------------------------------

CClassifierService::CClassifierService(const char* name, CObject* parent) : CObject(name, parent) {
    Locks(m_lock);
    instance = this;
}

CClassifierService::~CClassifierService() {
    Unlocks(m_lock);
    if (instance == this)
        instance = nullptr;
}

int CClassifierService::CClassifiersSet(size_t channel, const sCIspCmdSceneClassifierSet& set) {
    if (channel >= kMetaServiceChannels)
        return -1;
    kfx::os::ResourceLock(m_lock[channel]);
    for (size_t k = 0; k < kClasses; k++)
        m_confidence[channel][k] = set.confidence[k];
    m_aeNew = 1;
    m_awbNew = 1;
    float highest = 0, lowest = 1;
    for (size_t k = 0; k < kRankedClasses; k++) {
        const float c = set.confidence[k];
        if (c > highest)
            highest = c;
        if (c < lowest)
            lowest = c;
    }
    m_highest = highest;
    m_lowest = lowest;
    kfx::os::ResourceUnlock(m_lock[channel]);
    return 0;
}

int CClassifierService::GetSceneClassConfidenceforAE(size_t channel, float* lowest, float* highest,
                                                     float* confidence, uint8_t* isNew) {
    if (!m_aeEnabled || channel >= kMetaServiceChannels)
        return 0;
    *isNew = m_aeNew;
    m_aeNew = 0;
    *lowest = m_lowest;
    *highest = m_highest;
    *confidence = m_confidence[channel][1];
    return 1;
}

int CClassifierService::GetSceneClassConfidenceforAWB(size_t channel, float* lowest, float* highest,
                                                      float* confidenceA, float* confidenceB,
                                                      uint8_t* isNew) {
    if (channel >= kMetaServiceChannels)
        return 0;
    if (!m_awbEnabled)
        return 0;
    *isNew = m_awbNew;
    if (m_awbNew) {
        m_awbNew = 0;
        *lowest = m_lowest;
        *highest = m_highest;
        *confidenceA = m_confidence[channel][9];
        *confidenceB = m_confidence[channel][4];
    }
    return m_awbEnabled;
}
