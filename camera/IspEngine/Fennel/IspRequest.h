#pragma once

// The records that carry a job from its client to the engine server and on to the execution loop.

#include <cstddef>
#include <cstdint>

#include "camera/abi/isp_register_map.h"

class CIspHWRegConfig;
class CISPLogicalDMAManagerFennel;

// The completion of a job: (owner, interrupt source, status, request index, tag).
using IspInterruptCallback = bool (*)(void* owner, uint32_t source, uint32_t status,
                                      uint32_t requestIndex, uint32_t tag);
using IspDoneCallback = bool (*)(void* owner, uint32_t value);

// A job as a client sends it to the engine server.
struct _sISPEngineUserRequestCmd {
    uint32_t connection;
    uint32_t requestIndex;   // in the shared request list; kIspNoRequest for an operation
    uint32_t tag;            // the sender's, handed back at completion
    uint32_t queueIndex;     // 0 to 3; index 1 of class 0 is the group queue
    uint32_t queueClass;     // 0 or 1
    uint32_t groupId;        // _sGroupID, or kIspNoGroup
    CIspHWRegConfig* image;  // a request image, or an operation (an image without storage)
    CIspHWRegConfig* secondImage;
    CISPLogicalDMAManagerFennel* manager;  // whose register action belongs to the job
    void* callerData;                      // handed to an operation's read-back
    uint32_t kind;                         // 1
    uint32_t source;                       // eDataSource
    uint32_t sectionCount;
    uint32_t extraCount;
    uint32_t cmpnCount;  // filled by the server
    uint8_t sections[kIspSectionCount];
    uint8_t extra[4];
    uint32_t cmpnIndices[kIspComponentDmaCount];
};

// A job as the server hands it to the execution loop.
struct _sIspRequest {
    uint32_t connection;  // whose owner and callbacks these are
    CIspHWRegConfig* image;
    CIspHWRegConfig* secondImage;
    void* owner;
    IspInterruptCallback interruptCallback;
    IspDoneCallback doneCallback;  // carried, not called in this generation
    uint32_t requestIndex;
    uint32_t tag;
    uint32_t queueClass;
    uint32_t queueIndex;
    uint32_t groupId;
    int32_t streamId;  // from the job's configuration actions; -1 for none
    void* callerData;
};

// The identifier that ties jobs started as one group: member number in bits 0-7, member count
// in bits 8-15, the group's index in the server's group pool above; kIspNoGroup for none.
using _sGroupID = uint32_t;

constexpr uint32_t IspGroupMember(uint32_t id) {
    return id & 0xFF;
}
constexpr uint32_t IspGroupCount(uint32_t id) {
    return (id >> 8) & 0xFF;
}
constexpr uint32_t IspGroupIndex(uint32_t id) {
    return id >> 16;
}
