// The face-detection filter's commands: the online customisation record and the property writes
// that set its control block, switch its test modes and print its diagnostics.

#include <cstddef>
#include <cstring>

#include "camera/abi/host_metadata_faces.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/faces/detect/CDcnZIDMetaManager.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"
#include "camera/faces/detect/CZidNetworkTest.h"
#include "camera/faces/detect/data/SyntheticAttentionVectors.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

namespace {

// The face-identification sections of the shared metadata, which only their size names here.
constexpr uint32_t kZidSection = 36;
constexpr uint32_t kZidDebugSection = 39;

constexpr size_t kOcHeadBytes = 16;
constexpr uint32_t kFlowEnrollment = 1;

}  // namespace

unsigned long CFDDcnProcEbony::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                            void* params) {
    switch (id) {
    case 0:
        // A customisation record, taken only while allowed.
        if (m_control->allowOnlineCustomization && params &&
            bytes >= kOcHeadBytes + sizeof(FwDetectorOcStorage)) {
            std::memcpy(&m_control->ocStorage, static_cast<uint8_t*>(params) + kOcHeadBytes,
                        sizeof m_control->ocStorage);
            if (m_resource && m_resource->post)
                m_resource->post->setOnlineCustomization(&m_control->ocStorage);
        }
        break;
    case 1: {
        sPropertyCmd p;
        std::memcpy(&p, params, sizeof p);
        CmdPropertyWrite(p);
        break;
    }
    case 2:
        break;
    default:
        CLogger::Print("FD unrecognized cmd %zu\n", static_cast<size_t>(id));
        break;
    }
    return 0;
}

void CFDDcnProcEbony::CmdPropertyWrite(const sPropertyCmd& p) {
    if (p.channel != kChannel && p.channel != 0) {
        CLogger::Print("FD Propertywrite only for ch. 3 (0 as well for historial reasons\n");
        return;
    }
    ControlBlock& cb = *m_control;
    const uint32_t v = p.value;
    FwDetectorFdPostProc* post = m_resource ? m_resource->post : nullptr;
    switch (p.id) {
    case 0x1800:
        cb.inputSource = v;
        CLogger::Print("FD: set input source %d \n", static_cast<int>(v));
        break;
    case 0x1801:
        cb.inputType = v;
        CLogger::Print("FD: set input type %d \n", static_cast<int>(v));
        break;
    case 0x1802:
        cb.outputDisconnected = v == 0;
        CLogger::Print("FD: output disconnected \n");
        break;
    case 0x1803:
        cb.singleFrameMode = v != 0;
        if (post)
            post->setSingleFrameMode(v != 0);
        CLogger::Print("FD: force single frame mode %s\n", v ? "True" : "False");
        break;
    case 0x1805: {
        const struct {
            const char* name;
            size_t size;
        } sizes[] = {
            {"sCIspMetaDataSharedFDDCN", sizeof(sCIspMetaDataSharedFDDCN)},
            {"sCIspMetaDataSharedAttention", sizeof(sCIspMetaDataSharedAttention)},
            {"sCIspFwDetectorADMetaData", kAdResultsMetaBytes},
            {"sCIspFwDetectorAdPostProcCheckpoint", sizeof(sCIspFwDetectorAdPostProcCheckpoint)},
            {"sCIspFwDetectorUxFeedbackMetaData", kAdResultsFeedbackBytes},
            {"sCIspFwDetectorUxFeedbackProcCheckpoint",
             sizeof(sCIspFwDetectorUxFeedbackProcCheckpoint)},
            {"sCIspFwDetectorOdMetaData", kOdResultsMetaBytes},
            {"sCIspFwDetectorOdPostProcCheckpoint",
             sizeof(sCIspFwDetectorOdResults) - offsetof(sCIspFwDetectorOdResults, previousTime)},
            {"sCIspFwDetectorTemporalFilterCheckpoint", sizeof(sCIspFwDetectorFilterState)},
        };
        for (const auto& s : sizes)
            CLogger::Print("%-40s | %zu\n", s.name, s.size);
        for (uint32_t i = 0; i < kNxrBuiltinPrograms; i++)
            CLogger::Print("net[%d] 0x%x\n", static_cast<int>(i), kNxrModelContracts::versions[i]);
        break;
    }
    case 0x1806:
        cb.perfTest = v != 0;
        CLogger::Print("FD: PerfTest %d\n", static_cast<int>(cb.perfTest));
        break;
    case 0x1807:
        cb.fakeBox = v;
        CLogger::Print("FD: fakeBox %x, (x %.3f y %.3f w %.3f h %.3f) (IR scale)\n", v,
                       static_cast<double>(v >> 24 & 0xFF) / 256.0,
                       static_cast<double>(v >> 16 & 0xFF) / 256.0,
                       static_cast<double>(v >> 8 & 0xFF) / 256.0,
                       static_cast<double>(v & 0xFF) / 256.0);
        break;
    case 0x1808:
        if (v == 1 && !cb.bypass)
            EnsureInitialized();
        CLogger::Print("FD: enabled models\n");
        break;
    case 0x180a:
        CLogger::Print("%f %.6f %.3f\n", 1.0, 0.5, 0.25);
        break;
    case 0x180b:
        cb.saveIntermediates = 1;
        CLogger::Print("FD: save intermediate results\n");
        break;
    case 0x180c: {
        cb.flowType = v;
        sCIspFwDetectorFdFov fov{0, 0, 0};
        if (v == kFlowEnrollment && !cb.disableFov)
            fov = {cb.fov[0], cb.fov[1], cb.fov[2]};
        if (post)
            post->setFov(fov);
        CLogger::Print("FD: FlowType %d\n", static_cast<int>(v));
        break;
    }
    case 0x180d:
        // Face identification stopped: frames no longer ask for detection.
        cb.flowType = ~0u;
        CLogger::Print("FD: ZID stopped\n");
        break;
    case 0x180e:
        cb.skipDepthCheckForMatch = v != 0;
        CLogger::Print("FD: skip fd3d for match %d\n", static_cast<int>(v != 0));
        break;
    case 0x1810:
        cb.bitExact = 1;
        cb.processEveryFrame = 1;
        cb.inputType = 1;
        CLogger::Print("FD: net input source %d \n", static_cast<int>(cb.inputSource));
        CLogger::Print("FD: net input type forced as %d \n", static_cast<int>(cb.inputType));
        CLogger::Print("FD: test network output %d\n", static_cast<int>(v));
        break;
    case 0x1811:
        if (v < 1000000000u) {
            cb.fov[0] = static_cast<float>(v / 1000000);
            cb.fov[1] = static_cast<float>(v % 1000000 / 1000);
            cb.fov[2] = static_cast<float>(v % 1000);
        } else {
            CLogger::Print("FD: max supported center (999, 999), Radius (999)\n");
        }
        break;
    case 0x1812:
        cb.repeatedPostTest = v != 0;
        CLogger::Print("FD: test repeated post processing %d\n", static_cast<int>(v != 0));
        break;
    case 0x1813:
        cb.testDecimation = v;
        CLogger::Print("FD: testDecimation %d\n", static_cast<int>(v));
        break;
    case 0x1814: {
        CLogger::Print("FD: testIpc \n");
        CNxrClient* client = CNxrClient::instance;
        if (!CNxrClient::Ready())
            break;
        uint32_t handle = 0;
        auto* b = static_cast<uint8_t*>(client->GetIpcSharedBuffer(4096, handle));
        if (b) {
            for (uint32_t i = 0; i < 4096; i++)
                b[i] = static_cast<uint8_t>(i % 255);
            client->ReturnIpcSharedBuffer(b, handle);
        }
        break;
    }
    case 0x1820:
        cb.processEveryFrame = v != 0;
        CLogger::Print("FD: all valid Zid Frames match %d\n", static_cast<int>(v != 0));
        break;
    case 0x18a0: {
        const size_t shared = m_resource && m_resource->allocator ? m_resource->shared.size : 0;
        auto sectionSize = [](uint32_t index) {
            return static_cast<int>(kHostSections[index].size);
        };
        CLogger::Print("FD Meta data size: %d\n",
                       static_cast<int>(sizeof(sCIspMetaDataSharedFDDCN)));
        CLogger::Print("FD Debug Meta data size: %d\n",
                       sectionSize(static_cast<uint32_t>(eCISPMetaDataField::FaceDebug)));
        CLogger::Print("ZID Meta data size: %d\n", sectionSize(kZidSection));
        CLogger::Print("ZID Debug Meta data size: %d\n", sectionSize(kZidDebugSection));
        CLogger::Print("MT Meta size: %d\n",
                       static_cast<int>(sizeof(sCIspMetaDataSharedAttention)));
        CLogger::Print("MT Meta Debug size: %d\n",
                       sectionSize(static_cast<uint32_t>(eCISPMetaDataField::AttentionDebug)));
        CLogger::Print("sCIspFwDetectorADMetaData size: %d\n",
                       static_cast<int>(kAdResultsMetaBytes));
        CLogger::Print("sCIspFwDetectorFdPostProcCheckpoint size: %d\n",
                       static_cast<int>(sizeof(sCIspFwDetectorFdPostProcCheckpoint)));
        CLogger::Print("sCIspFwDetectorAdPostProcCheckpoint size: %d\n",
                       static_cast<int>(sizeof(sCIspFwDetectorAdPostProcCheckpoint)));
        CLogger::Print("sCIspFwDetectorFDDMetaData size: %d\n",
                       static_cast<int>(kFDResultsTailBytes));
        CLogger::Print("FwDetectorFdPostProc size %zu\n", sizeof(FwDetectorFdPostProc));
        CLogger::Print("FwDetectorFdPostProcState size %zu\n", sizeof(FwDetectorFdPostProcState));
        size_t mem = 0, test = 0;
        zidMemCount(mem, "FD Filter Obj", sizeof(CFDDcnProcEbony));
        zidMemCount(mem, "FD Resource Obj", sizeof(Resource));
        zidMemCount(mem, "FD ControlBlock Obj", sizeof(ControlBlock));
        zidMemCount(mem, "FD shared memory Obj", shared);
        zidMemCount(mem, "FD Proc Obj", sizeof(FwDetectorFdPostProc));
        zidMemCount(mem, "FD Config", sizeof(FwDetectorFdPostProcConfig));
        zidMemCount(test, "FD testVector", 2 * kSyntheticFaceTestBytes);
        CLogger::Print("FD: mem %zu test %zu\n", mem, test);
        break;
    }
    case 0x18a1:
        showFrameLogs(true);
        break;
    case 0x18a2:
        cb.showFrameLogs = v != 0;
        cb.slowPrinting = v != 0;
        break;
    case 0x18a3:
        CLogger::Print("FD: test postprocessing\n");
        if (m_resource)
            RepeatedPostTest(100);
        break;
    case 0x18b0:
        CLogger::Print("FD PCSet: init FD \n");
        EnsureInitialized();
        cb.singleFrameMode = v & 1;
        if (post)
            post->setSingleFrameMode((v & 1) != 0);
        cb.allowOnlineCustomization = (v >> 1) & 1;
        cb.saveIntermediates = (v >> 2) & 1;
        cb.disableFov = (v >> 4) & 1;
        cb.fakeBox = (v & 0x40) ? kDefaultFakeBox : 0;
        cb.bypass = (v >> 7) & 1;
        CLogger::Print("FD PCSet: single frame mode %d\n", static_cast<int>(v & 1));
        CLogger::Print("FD PCSet: allow online customization %d\n", static_cast<int>(v & 2));
        CLogger::Print("FD PCSet: save intermediate outputs %d\n", static_cast<int>(v & 4));
        CLogger::Print("FD PCSet: disable fov %d\n", static_cast<int>(v & 0x10));
        CLogger::Print("FD PCSet: hardcode output %d\n", static_cast<int>(v & 0x40));
        CLogger::Print("FD PCSet: bypass NXR %d\n", static_cast<int>((v >> 7) & 1));
        break;
    case 0x18b1: {
        int level = DbgLevelGet();
        if (v & 1)
            level = 30;
        if (v & 2)
            level = 40;
        if (v & (1u << 10))
            level = 20;
        DbgLevelSet(level);
        if (CDebugUtility::instance)
            CDebugUtility::instance->DbgLevelSet(level);
        break;
    }
    case 0x18b2:
        cb.dummyFaceValid = getDummyFDResult(cb.dummyFace) == 1;
        if (!cb.dummyFaceValid)
            CLogger::Print(
                "Fail:Check if dummy result file is in device, or its format is correct\n");
        break;
    case 0x18b3: {
        auto* input = static_cast<uint8_t*>(_kfxCalloc(1, kSyntheticFaceTestBytes));
        auto* expected = static_cast<uint8_t*>(_kfxCalloc(1, kSyntheticFaceTestBytes));
        if (input && expected) {
            syntheticFaceTestVectors(input, expected);
            CZidNetworkTest test;
            m_lastSelfTest = test.verifyNet(
                this, {0, kSyntheticFaceTestBytes, input, expected, kSyntheticFaceTestBytes});
        }
        _kfxFree(input);
        _kfxFree(expected);
        break;
    }
    case 0x18b4:
        if (m_resourceLock)
            ReleaseResource();
        FreeAllContexts(kLogReleased, true);
        m_initialized = 0;
        break;
    default:
        break;
    }
}
