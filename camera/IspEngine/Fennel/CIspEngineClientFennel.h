#pragma once

// The engine client of this generation, and the shared request list. A requester takes a request
// index from the shared pool, writes its blocks into that request's image, sets the source's
// destinations, sets up its logical DMAs in one of the client's register slots and calls
// SourceGo; the completion reaches the callbacks registered for the source's done interrupt.

#include <cstdint>

#include "camera/IspEngine/CIspEngineClient.h"
#include "camera/IspEngine/Fennel/CPoolSecured.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/isp_register_map.h"

class CIspHWRegConfig;
class CIspHWRegConfigFennel;
class CISPLogicalDMAManagerFennel;
class CIspEngineServerFennel;
class CIspOperationFennel;
class CBundle;

class CIspEngineClientFennel : public CIspEngineClient {
public:
    static constexpr uint32_t kNoManager = 0xFFFFFFFF;
    static constexpr uint32_t kExtraSlots = 8;

    // Which sections each data source's job uses and where its output goes.
    struct sRequestInfo {
        uint32_t destinationA[kDataSourceCount];     // bits 4-28: destination bits 0-24
        uint32_t destinationB[kDataSourceCount];     // bits 0-15: destination bits 25-40
        uint32_t (*sectionFlags)[kIspSectionCount];  // per source, 1 when the section is used
    };

    // `count` + 8 register slots; an image of its own with `ownImage`.
    CIspEngineClientFennel(const char* name, CObject* owner, uint32_t count, bool ownImage);
    ~CIspEngineClientFennel() override;

    // The shared request list: `count` request images and their information records.
    static void InitShared(uint32_t count);
    static void DestroyShared();

    int SourceGo(uint32_t source, uint32_t requestIndex, uint32_t managerIndex, uint32_t tag,
                 uint32_t queueClass, uint32_t queueIndex, bool dump);
    int SourceGo(uint32_t source, uint32_t groupId, uint32_t requestIndex, uint32_t managerIndex,
                 uint32_t tag, uint32_t queueClass, uint32_t queueIndex, bool dump);
    int SourceGoGroup(const uint32_t* sources, const uint32_t* requestIndices,
                      const uint32_t* managerIndices, const uint32_t* tags, uint32_t count,
                      uint32_t queueClass);
    // Adds a destination to, or (code 0) clears the destinations of, a source of a request.
    void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t requestIndex);
    int CheckProcessingDestinations() { return 0; }
    uint32_t DataDestinationsGet() { return 0xFFFFFFFF; }
    CIspHWRegConfigFennel* OwnImage() const { return m_image; }
    int StartAnOperatoin(CIspOperationFennel* operation, uint32_t managerIndex, uint32_t tag,
                         void* data, uint32_t queueClass, uint32_t queueIndex, bool unused);
    CIspHWRegConfig* SecondImage() const { return nullptr; }

    // A register slot: its index into the managers, or kNoManager when all are taken.
    uint32_t SlotGet();
    void SlotReturn(uint32_t index);
    CISPLogicalDMAManagerFennel* Manager(uint32_t index) const;
    int Connection() const { return m_connection; }

    // A request index from the shared pool, or kIspNoRequest.
    static uint32_t RequestGet();
    static void RequestReturn(uint32_t index);

    static inline constinit uint32_t nbrOfReq = 0;
    static inline constinit CIspHWRegConfigFennel** ppReqList = nullptr;
    static inline constinit CIspHWRegConfig** ppFDReqList = nullptr;
    static inline constinit CPoolSecured* pReqIndexPool = nullptr;
    static inline constinit sRequestInfo* pReqInfo = nullptr;
    static inline constinit uint32_t maxSectionPerSource = 0;
    static inline constinit bool staticInit = false;

    // The sections that a source's job uses after its destinations were cleared.
    static void DefaultSectionsSet(sRequestInfo& info, uint32_t source);

private:
    // The job's DMAs, register action, image and sections into a fresh dump bundle.
    void Dump(uint32_t source, uint32_t request, CISPLogicalDMAManagerFennel* manager,
              const uint8_t* sections, uint32_t count, uint64_t dmaBytes);
    int Send(uint32_t source, uint32_t groupId, uint32_t requestIndex, uint32_t managerIndex,
             uint32_t tag, uint32_t queueClass, uint32_t queueIndex, bool dump);

    uint32_t m_managerCount;
    CISPLogicalDMAManagerFennel** m_managers = nullptr;
    CPoolSecured* m_managerPool = nullptr;
    CIspHWRegConfigFennel* m_image = nullptr;
    CIspEngineServerFennel* m_server = nullptr;
    int m_connection = -1;
    CBundle* m_dump = nullptr;
    char m_text[256] = {};
};
