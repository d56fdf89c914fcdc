// The engine agent's key-point self-test: one key-point operation on data files from the host,
// its five working copies saved back as "ref/<name>" for comparison.

#include <cstring>

#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"
#include "camera/abi/process_steps.h"
#include "camera/common/util/CDebugUtility.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr const char* kFiles[CIspEngineAgentFennel::kSelfTestFiles] = {
    "operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin", "iobuf2.bin"};
enum : size_t { kOperationFile = 0, kActionFile = 1, kFirstIoFile = 2 };
constexpr size_t kIoFiles = 3;
constexpr uint32_t kConfigAt = 16;  // past the operation file's offset
constexpr uint32_t kDescriptorsAt = sizeof(sCIspProcessStepHead);  // past the action file's offset
constexpr uint32_t kDescriptorBytes = sizeof(sCIspProcessBufferDescriptor);
constexpr uint32_t kUnusedSlot = 0x7FFFFFFF;

// The offset of a file's first entry, from its list head (which the caller has checked it holds).
uint32_t FirstEntryAt(const uint8_t* file) {
    sCIspCmdChGeneralProcessListHeader head;
    std::memcpy(&head, file, sizeof head);
    return head.offsets[0];
}

}  // namespace

void CIspEngineAgentFennel::KeyPointSelfTest() {
    uint8_t* work[kSelfTestFiles] = {};
    uint8_t* reference[kSelfTestFiles] = {};
    uint32_t size[kSelfTestFiles] = {};
    for (size_t i = 0; i < kSelfTestFiles; i++) {
        const size_t length = std::strlen(kFiles[i]);
        if (!CDebugUtility::getFileSize(kFiles[i], length, size[i]) || size[i] == 0) {
            size[i] = 0;
            continue;
        }
        work[i] = static_cast<uint8_t*>(
            IspSharedMalloc(size[i], IspTag("MISC"), __FILE_NAME__, __LINE__));
        reference[i] = static_cast<uint8_t*>(
            IspSharedMalloc(size[i], IspTag("MISC"), __FILE_NAME__, __LINE__));
        if (!work[i] || !reference[i] ||
            !CDebugUtility::loadDataFile(kFiles[i], length, reference[i], size[i])) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s could not be loaded\n", kFiles[i]);
            IspSharedFree(work[i]);
            IspSharedFree(reference[i]);
            work[i] = reference[i] = nullptr;
            size[i] = 0;
            continue;
        }
        std::memset(work[i], 0, size[i]);
    }
    // The operation and action files and the input; the two outputs stay cleared.
    for (size_t i : {kOperationFile, kActionFile, kFirstIoFile}) {
        if (work[i]) {
            std::memcpy(work[i], reference[i], size[i]);
        }
    }

    const uint32_t pioBytes =
        CIspOperationResKeyFennel::kValueBytes + CIspOperationResKeyFennel::kPacketBytes;
    void* pio = IspSharedMalloc(pioBytes, IspTag("MISC"), __FILE_NAME__, __LINE__);
    CIspOperationFennel::CIspOperationRuntimeResourceFennel resource;
    CIspOperationResKeyFennel* op = nullptr;
    // The configuration and the descriptors lie where the files' second words say: a file too
    // short to hold them is refused rather than read beyond its end.
    constexpr size_t kHead = sizeof(sCIspCmdChGeneralProcessListHeader);
    const uint64_t configAt = size[kOperationFile] >= kHead
                                  ? uint64_t{FirstEntryAt(work[kOperationFile])} + kConfigAt
                                  : 0;
    const uint64_t descriptorsAt =
        size[kActionFile] >= kHead ? uint64_t{FirstEntryAt(work[kActionFile])} + kDescriptorsAt : 0;
    if (!pio || size[kOperationFile] < kHead ||
        configAt + sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey) > size[kOperationFile] ||
        size[kActionFile] < kHead ||
        descriptorsAt + uint64_t{kDescriptorBytes} * CIspOperationResKeyFennel::kSlots >
            size[kActionFile]) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Key-point self-test: operation or action file too short\n");
    } else {
        resource.Acquire(0, &CIspOperationResKeyFennel::ISRKeyProcDone);
        sCIspGeneralProcessGCPrimConf_SnapperResKey config;
        std::memcpy(&config, work[kOperationFile] + configAt, sizeof config);
        op = new CIspOperationResKeyFennel("KeyOp", CRoot::Instance(), &config, pio, pioBytes);
        op->setConfig(config);

        CIspOperationFennel::_sBufferInfo infos[CIspOperationResKeyFennel::kSlots] = {};
        uint32_t indices[CIspOperationResKeyFennel::kSlots] = {};
        uint32_t count = 0;
        bool fits = true;
        for (uint32_t slot = 0; slot < CIspOperationResKeyFennel::kSlots && fits; slot++) {
            const sCIspProcessBufferDescriptor d = ProcessBufferDescriptorAt(
                work[kActionFile] + descriptorsAt + slot * kDescriptorBytes);
            const uint32_t io = d.io & kUnusedSlot;
            if (io == kUnusedSlot) {
                continue;
            }
            const uint32_t offset = d.offset;
            const uint16_t stride = d.stride, height = d.height;
            // Only three I/O files exist; any other number names no buffer.
            const size_t file = kFirstIoFile + io;
            if (io >= kIoFiles ||
                uint64_t{size[file]} < uint64_t{offset} + uint64_t{stride} * height) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Insufficient buf. size: Action Buffer out of bound\n");
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Buffer %d sz %zu\n",
                               static_cast<int>(file), io < kIoFiles ? size_t{size[file]} : 0);
                fits = false;
                break;
            }
            CIspOperationFennel::_sBufferInfo& info = infos[count];
            info.address = IspDmaAddress(work[file] + offset);
            info.width = d.width;
            info.height = height;
            info.stride = stride;
            info.format = d.format;
            info.valid = 1;
            indices[count++] = slot;
        }
        if (fits) {
            CIspOperationResKeyFennel::sResult result{};
            op->Operate(resource, infos, indices, count, &result);
            for (size_t i = 0; i < kSelfTestFiles; i++) {
                if (work[i]) {
                    CDebugUtility::saveDebugFile(work[i], size[i], "ref/%s", kFiles[i]);
                }
            }
        }
    }

    resource.Release();
    delete op;
    IspSharedFree(pio);
    for (size_t i = 0; i < kSelfTestFiles; i++) {
        IspSharedFree(work[i]);
        IspSharedFree(reference[i]);
    }
}
